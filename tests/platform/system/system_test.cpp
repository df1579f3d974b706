#include "platform/system/system.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/system/fake_system.h"

namespace ferrow {
namespace {

// A file of that many bytes in a fresh temporary folder.
class TempFile {
 public:
  explicit TempFile(size_t size) {
    std::string pattern = (std::filesystem::temp_directory_path() / "ferrow-system-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    path_ = dir_ + "/f";
    std::ofstream(path_, std::ios::binary) << std::string(size, 'a');
  }
  ~TempFile() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
};

// Reads stop at their limit, whether the file tells its size (a regular
// file) or not (a device with no end).
TEST(ReadFileTest, StopsAtTheLimit) {
  TempFile small(1000);
  TempFile exact(4096);
  TempFile big(4097);
  struct Case {
    std::string path;
    size_t max_size;
    std::string want_error;  // "" for success
    size_t want_size;
  } cases[] = {
      {small.path(), 4096, "", 1000},
      {exact.path(), 4096, "", 4096},
      {big.path(), 4096, "read " + big.path() + ": larger than 4 KiB", 0},
      {"/dev/zero", size_t{1} << 20, "read /dev/zero: larger than 1 MiB", 0},
      {"/dev/null", 10, "", 0},
      {small.path() + ".missing", 10, "open " + small.path() + ".missing: No such file or directory", 0},
  };
  for (const Case& c : cases) {
    Result<std::string> r = RealSystem().ReadFile(c.path, c.max_size);
    EXPECT_EQ(r.error().text(), c.want_error) << c.path;
    if (c.want_error.empty()) {
      EXPECT_EQ(r.value().size(), c.want_size) << c.path;
    }
  }
}

TEST(ReplaceFileTest, ReplacesTheWholeFileAtTheModeGiven) {
  TempFile file(10);
  ::chmod(file.path().c_str(), 0644);
  System& system = RealSystem();
  ASSERT_TRUE(system.ReplaceFile(file.path(), "refresh_token = 1//new\n", 0600).ok());
  EXPECT_EQ(system.ReadFile(file.path(), 1000).value(), "refresh_token = 1//new\n");
  EXPECT_EQ(system.FileMode(file.path()).value(), 0600u);
  // Nothing is left beside it.
  const auto folder = std::filesystem::path(file.path()).parent_path();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
  // A folder that is not there: nothing written, the step named.
  const std::string nowhere = folder.string() + "/none/f";
  EXPECT_EQ(system.ReplaceFile(nowhere, "x", 0600).text(), "create " + nowhere + ": No such file or directory");
}

TEST(RandomBytesTest, AsManyAsAskedAndNotTheSameTwice) {
  System& system = RealSystem();
  const std::string a = system.RandomBytes(32), b = system.RandomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

TEST(ReadFileTest, TheFakeKeepsToTheLimitToo) {
  FakeSystem system;
  system.files.insert_or_assign("n", std::string(11, 'x'));
  system.stdin_content = std::string(11, 'x');
  EXPECT_EQ(system.ReadFile("n", 10).error().text(), "read n: larger than 10 bytes");
  EXPECT_EQ(system.ReadStdin(10).error().text(), "read /dev/stdin: larger than 10 bytes");
  EXPECT_EQ(system.ReadFile("n", 11).value().size(), 11u);
}

}  // namespace
}  // namespace ferrow
