#include "platform/system/file_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace ferrow {
namespace {

using std::chrono::milliseconds;

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "ferrow-lock-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

TEST_F(FileLockTest, OneHolderAtATime) {
  const std::string path = Path("a.lock");
  Result<FileLock> first = FileLock::Open(path);
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(first.value().path(), path);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(first.value().Lock(milliseconds(0)).value());

  // A second open file of the same path waits, then gives up.
  Result<FileLock> second = FileLock::Open(path);
  ASSERT_TRUE(second.ok()) << second.error().text();
  const auto start = std::chrono::steady_clock::now();
  Result<bool> taken = second.value().Lock(milliseconds(300));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(taken.ok()) << taken.error().text();
  EXPECT_FALSE(taken.value());
  EXPECT_GE(waited, milliseconds(300));
  EXPECT_FALSE(second.value().Lock(milliseconds(0)).value());

  // Another lock file is another lock.
  Result<FileLock> other = FileLock::Open(Path("b.lock"));
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(other.value().Lock(milliseconds(0)).value());

  // Destroying the holder lets go; a moved lock is still held.
  FileLock moved = std::move(first.value());
  EXPECT_FALSE(second.value().Lock(milliseconds(0)).value());
  moved = FileLock();
  EXPECT_TRUE(second.value().Lock(milliseconds(0)).value());
}

TEST_F(FileLockTest, HolderRemovesTheFileAndWaitersFollowTheNewOne) {
  const std::string path = Path("a.lock");
  auto open = [&] {
    Result<FileLock> lock = FileLock::Open(path);
    EXPECT_TRUE(lock.ok()) << lock.error().text();
    return std::move(lock.value());
  };
  FileLock holder = open();
  ASSERT_TRUE(holder.Lock(milliseconds(0)).value());
  FileLock waiter = open();  // opened while the holder has the file
  FileLock opened_only = open();
  opened_only = FileLock();  // never locked: the file stays
  EXPECT_TRUE(std::filesystem::exists(path));

  holder = FileLock();
  EXPECT_FALSE(std::filesystem::exists(path));

  // A newcomer makes a new file and takes it; the waiter, whose file was
  // removed, must not count as a holder beside it.
  FileLock newcomer = open();
  ASSERT_TRUE(newcomer.Lock(milliseconds(0)).value());
  Result<bool> taken = waiter.Lock(milliseconds(200));
  ASSERT_TRUE(taken.ok()) << taken.error().text();
  EXPECT_FALSE(taken.value());

  newcomer = FileLock();
  taken = waiter.Lock(milliseconds(0));
  ASSERT_TRUE(taken.ok()) << taken.error().text();
  EXPECT_TRUE(taken.value());
  EXPECT_TRUE(std::filesystem::exists(path));
  waiter = FileLock();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(FileLockTest, WaiterTakesTheLockWhenItIsLetGo) {
  const std::string path = Path("a.lock");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    Result<FileLock> held = FileLock::Open(path);
    if (!held.ok() || !held.value().Lock(milliseconds(0)).value()) ::_exit(1);
    char byte = 'x';
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    ::usleep(400 * 1000);
    ::_exit(0);  // the kernel lets go of the lock with the process
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);  // the child holds the lock now
  ::close(ready[0]);
  Result<FileLock> waiter = FileLock::Open(path);
  ASSERT_TRUE(waiter.ok()) << waiter.error().text();
  EXPECT_FALSE(waiter.value().Lock(milliseconds(0)).value());
  Result<bool> taken = waiter.value().Lock(std::chrono::seconds(10));
  int status = -1;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(taken.ok());
  EXPECT_TRUE(taken.value());
}

TEST_F(FileLockTest, RefusesWhatCouldStandInForTheLock) {
  std::ofstream(Path("target")) << "";
  std::filesystem::create_symlink(Path("target"), Path("link.lock"));
  std::filesystem::create_directory(Path("dir.lock"));
  ASSERT_EQ(::mkfifo(Path("fifo.lock").c_str(), 0600), 0);
  struct Case {
    std::string name, error;
  } cases[] = {
      {"link.lock", "open " + Path("link.lock") + ": Too many levels of symbolic links"},
      {"dir.lock", "open " + Path("dir.lock") + ": Is a directory"},
      {"fifo.lock", "lock file " + Path("fifo.lock") + " is not a regular file of this user"},
      {"missing/x.lock", "open " + Path("missing/x.lock") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<FileLock> lock = FileLock::Open(Path(c.name));
    EXPECT_EQ(lock.error().text(), c.error);
  }
  if (::geteuid() == 0) {
    // A file of another user: only root can make one here.
    std::ofstream(Path("theirs.lock")) << "";
    ASSERT_EQ(::chown(Path("theirs.lock").c_str(), 12345, 12345), 0);
    EXPECT_EQ(FileLock::Open(Path("theirs.lock")).error().text(),
              "lock file " + Path("theirs.lock") + " is not a regular file of this user");
  }
}

}  // namespace
}  // namespace ferrow
