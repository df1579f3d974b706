// Capture: an in-memory stdio stream for tests, read back as a string.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace ferrow::core {

class Capture {
 public:
  Capture() { file_ = open_memstream(&buffer_, &size_); }
  ~Capture() {
    std::fclose(file_);
    std::free(buffer_);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::FILE* file() { return file_; }
  std::string text() {
    std::fflush(file_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  size_t size_ = 0;
  std::FILE* file_;
};

}  // namespace ferrow::core
