// Small files for tests in a folder of this test process, removed with it.
//
//   const TempFiles& files = ProcessScratch();
//   std::string path = files.Write("feed.ics", "BEGIN:VCALENDAR...");
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace ferrow::testing {

// A folder of its own under GoogleTest's temporary folder, made on
// construction and removed, with what it holds, on destruction.
class TempFiles {
 public:
  TempFiles() {
    dir_ = ::testing::TempDir() + "ferrow_test_" + std::to_string(getpid()) + "_" + std::to_string(++count_);
    std::filesystem::create_directories(dir_);
  }
  ~TempFiles() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;

  // Writes a file of that name in the folder; returns its path.
  std::string Write(const std::string& name, const std::string& content) const {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // The folder itself; ok() when it could be made.
  std::filesystem::path path() const { return dir_; }
  bool ok() const { return std::filesystem::is_directory(dir_); }

 private:
  static inline int count_ = 0;
  std::string dir_;
};

// One folder for the whole test process, removed when it exits.
inline const TempFiles& ProcessScratch() {
  static const TempFiles files;
  return files;
}

}  // namespace ferrow::testing
