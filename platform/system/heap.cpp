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
#if defined(MADV_COLLAPSE)
constexpr int kCollapse = MADV_COLLAPSE;
#else
constexpr int kCollapse = 25;  // Linux 6.1's value, where the C library's headers lack it
#endif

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
  // one small page at a time (a huge page must lie wholly in the heap), and
  // the run's first megabyte or two would fault in there page by page. The
  // break steps over them untouched; the allocator, finding the heap moved
  // on, starts its fresh top at the boundary (what it does whenever
  // something else has moved the break) and keeps its old top as a free
  // block.
  uintptr_t before = reinterpret_cast<uintptr_t>(sbrk(0));
  if (before != static_cast<uintptr_t>(-1) && RoundUp(before) != before &&
      sbrk(static_cast<intptr_t>(RoundUp(before) - before)) != reinterpret_cast<void*>(-1)) {
    before = RoundUp(before);
  }
  // One block larger than the free space at the top of the heap, and than
  // any freed block start-up may have left, makes it grow now, by the pad;
  // that stretch is what the hint covers.
  const size_t top = mallinfo2().keepcost;
  // (volatile: a block nobody reads may otherwise be optimised away)
  const size_t size = (top > kLargerThanFreed ? top : kLargerThanFreed) + 64;
  void* volatile block = std::malloc(size);
  const uintptr_t after = reinterpret_cast<uintptr_t>(sbrk(0));
  const uintptr_t block_end = reinterpret_cast<uintptr_t>(block) + size;
  std::free(block);
  if (before == static_cast<uintptr_t>(-1) || after <= before) return;
  const uintptr_t from = RoundUp(before);
  const uintptr_t to = RoundDown(after);
  if (to <= from) return;
  madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  // Growing wrote the block's and the top's headers, each into a small page
  // at the start of the stretch, before the hint: a huge page is only ever
  // given where no small one is yet, so the rest of those huge pages' room
  // would still fault in page by page. Collapsing them into huge pages now
  // (their bytes are kept) costs one copy. A kernel without the advice
  // refuses it, and they stay as they are.
  const uintptr_t touched_to = RoundUp(block_end + PageSize());
  madvise(reinterpret_cast<void*>(from), (touched_to < to ? touched_to : to) - from, kCollapse);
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
