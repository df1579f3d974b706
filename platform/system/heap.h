// The process heap of a run: one run allocates some megabytes in many small
// pieces (every event of the feed and of the calendar, decoded), and on
// machines where each page fault is dear, as in most virtual machines, the
// faults of first touching that memory cost more than the work itself.
#pragma once

#include <cstddef>

namespace ferrow {

// Grows the heap once by a pad of some megabytes and asks the kernel to back
// it with transparent huge pages where it can (a hint: nothing changes where
// it cannot), so that the run's memory comes in a few large pages rather
// than thousands of small ones; every thread allocates from that heap. Call
// once, first thing in main, before any thread is started.
void PrepareHeap();

// Touches up to bytes of the free top of the heap now, so that the page
// faults of the allocations to come are taken by the calling thread (one
// that would only wait) rather than by the thread that allocates later.
// Does nothing where PrepareHeap could do nothing.
void PrefaultHeap(size_t bytes);

// The bytes of the heap in use; 0 where PrepareHeap could do nothing.
size_t HeapInUse();

}  // namespace ferrow
