#include "platform/system/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace ferrow {
#if defined(__GLIBC__)
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kPad = size_t{16} << 20;
constexpr size_t kLargerThanFreed = size_t{512} << 10;

uintptr_t RoundUp(uintptr_t at) { return (at + kHugePage - 1) & ~(kHugePage - 1); }
uintptr_t RoundDown(uintptr_t at) { return at & ~(kHugePage - 1); }
uintptr_t PageSize() { return static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)); }
uintptr_t RoundUpToPage(uintptr_t at) { return (at + PageSize() - 1) & ~(PageSize() - 1); }
uintptr_t RoundDownToPage(uintptr_t at) { return at & ~(PageSize() - 1); }

// Whether PrepareHeap got glibc's allocator to take its settings.
std::atomic<bool> prepared{false};

}  // namespace

void PrepareHeap() {
  // (Under a sanitizer's allocator mallopt fails and nothing is done.)
  // Every growth of the heap adds the pad, and no free gives it back below
  // that; small blocks stay on the heap rather than in mappings of their own.
  // The run's second thread takes its memory from this heap too: an arena
  // of its own would come in small pages, one fault for every 4 KB it
  // touches.
  if (mallopt(M_TOP_PAD, kPad) != 1 || mallopt(M_TRIM_THRESHOLD, 2 * kPad) != 1 ||
      mallopt(M_MMAP_THRESHOLD, 1 << 20) != 1 || mallopt(M_ARENA_MAX, 1) != 1) {
    return;
  }
  prepared = true;
  // The heap's pages below the next huge-page boundary can only ever come
  // one small page at a time (a huge page must lie wholly in the heap). The
  // break steps over them untouched, to one page short of the boundary; the
  // allocator, finding the heap moved on, starts its fresh top there (what
  // it does whenever something else has moved the break) and keeps its old
  // top as a free block, which start-up's first small blocks go on using.
  const uintptr_t before = reinterpret_cast<uintptr_t>(sbrk(0));
  if (before == static_cast<uintptr_t>(-1)) return;
  const uintptr_t start = RoundUp(before + PageSize()) - PageSize();
  if (start != before && sbrk(static_cast<intptr_t>(start - before)) == reinterpret_cast<void*>(-1)) return;
  // One block larger than the free space at the top of the heap, and than
  // any freed block start-up may have left, makes it grow now, by the pad;
  // that stretch is what the hint covers.
  const size_t top = mallinfo2().keepcost;
  // (volatile: a block nobody reads may otherwise be optimised away)
  const size_t size = (top > kLargerThanFreed ? top : kLargerThanFreed) + 64;
  void* volatile block = std::malloc(size);
  const uintptr_t after = reinterpret_cast<uintptr_t>(sbrk(0));
  const uintptr_t block_at = reinterpret_cast<uintptr_t>(block);
  std::free(block);
  const uintptr_t from = start + PageSize();
  const uintptr_t to = RoundDown(after);
  if (after == static_cast<uintptr_t>(-1) || to <= from) return;
  madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  // Growing wrote the block's header in the page below the boundary, where
  // the top's header now is, but also the header after the block, in a small
  // page above it, before the hint: a huge page is only ever given where no
  // small one is yet. The block went back to the top, so all from the
  // boundary to the end of the huge pages the block reached is the top's
  // unused room, and is let go, small pages, page tables and all. (Only
  // when the block was the top's first: then nothing else lies there.)
  if (block_at < start || block_at > start + 64) return;
  const uintptr_t touched_to = RoundUp(block_at + size + 64);
  madvise(reinterpret_cast<void*>(from), (touched_to < to ? touched_to : to) - from, MADV_DONTNEED);
}
void PrefaultHeap(size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
  if (!prepared.load()) return;
  // The top chunk lies at the end of the heap; its memory is mapped and
  // unused, so writing it in (which leaves its bytes as they are) is safe
  // while another thread allocates from it. A kernel without the advice
  // refuses it, and nothing is done.
  const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
  const size_t top = mallinfo2().keepcost;
  if (end == static_cast<uintptr_t>(-1) || top == 0 || top > end) return;
  const uintptr_t from = RoundUpToPage(end - top);
  const uintptr_t to = RoundDownToPage(bytes < end - from ? from + bytes : end);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  static_cast<void>(bytes);
#endif
}

size_t HeapInUse() { return prepared.load() ? mallinfo2().uordblks : 0; }
#else
void PrepareHeap() {}
void PrefaultHeap(size_t) {}
size_t HeapInUse() { return 0; }
#endif

}  // namespace ferrow
