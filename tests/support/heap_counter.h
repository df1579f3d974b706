// Counts the bytes a test program holds on the heap: include it in exactly
// one file of a program of its own (ferrow_test ... OWN_PROGRAM), which then
// replaces the global allocation functions. Each block carries its size in a
// header in front of it.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace ferrow::testing {
namespace heap_counter {

inline size_t live = 0;
constexpr size_t kHeader = alignof(std::max_align_t);

inline void* Allocate(size_t size) {
  auto* block = static_cast<char*>(std::malloc(kHeader + size));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<size_t*>(block) = size;
  live += size;
  return block + kHeader;
}

inline void Free(void* p) noexcept {
  if (p == nullptr) return;
  char* block = static_cast<char*>(p) - kHeader;
  live -= *reinterpret_cast<size_t*>(block);
  std::free(block);
}

}  // namespace heap_counter

// Bytes allocated through operator new and not yet freed.
inline size_t LiveHeapBytes() { return heap_counter::live; }

}  // namespace ferrow::testing

void* operator new(size_t size) { return ferrow::testing::heap_counter::Allocate(size); }
void* operator new[](size_t size) { return ferrow::testing::heap_counter::Allocate(size); }
void operator delete(void* p) noexcept { ferrow::testing::heap_counter::Free(p); }
void operator delete[](void* p) noexcept { ferrow::testing::heap_counter::Free(p); }
void operator delete(void* p, size_t) noexcept { ferrow::testing::heap_counter::Free(p); }
void operator delete[](void* p, size_t) noexcept { ferrow::testing::heap_counter::Free(p); }
