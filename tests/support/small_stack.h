// Runs a piece of a test on a thread with a small stack, so that a walk that
// took a stack frame per level of a deep tree ends the test program rather
// than passing on the main thread's 8 MB.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace ferrow::testing {

// Runs f on a thread of its own with stack_bytes of stack and waits for it;
// false when no such thread could be started.
inline bool RunOnSmallStack(const std::function<void()>& f, size_t stack_bytes = 64 * 1024) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  const bool sized = pthread_attr_setstacksize(&attr, stack_bytes) == 0;
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  const bool started = sized && pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&f)) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(thread, nullptr);
  return started;
}

}  // namespace ferrow::testing
