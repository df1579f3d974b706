#include "destination/calendar_lock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/system/fake_system.h"
#include "tests/support/capture.h"

namespace ferrow::destination {
namespace {

using std::chrono::milliseconds;

TEST(CalendarLockPathTest, FolderAndName) {
  const std::string url = "https://dav.example.com/calendars/al/work/";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string folder;
  } cases[] = {
      {"runtime folder", {{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"TMPDIR", "/var/tmp"}}, "/run/user/1000/"},
      {"runtime folder with a slash", {{"XDG_RUNTIME_DIR", "/run/user/1000/"}}, "/run/user/1000/"},
      {"temporary folder", {{"TMPDIR", "/var/tmp"}}, "/var/tmp/"},
      {"relative folders do not count", {{"XDG_RUNTIME_DIR", "run"}, {"TMPDIR", ""}}, "/tmp/"},
      {"nothing set", {}, "/tmp/"},
  };
  std::string name;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.env = c.env;
    std::string path = CalendarLockPath(system, url);
    ASSERT_TRUE(path.starts_with(c.folder)) << path;
    std::string file = path.substr(c.folder.size());
    ASSERT_EQ(file.size(), std::string("ferrow-0123456789abcdef.lock").size()) << file;
    EXPECT_TRUE(file.starts_with("ferrow-") && file.ends_with(".lock")) << file;
    EXPECT_EQ(file.find_first_not_of("0123456789abcdef", 7), file.size() - 5) << file;
    if (name.empty()) name = file;
    EXPECT_EQ(file, name);  // the folder changes nothing of the name
  }

  // The name follows the calendar and the user, not the password.
  auto name_of = [](const std::string& calendar_url, long uid) {
    FakeSystem system;
    system.uid = uid;
    return CalendarLockPath(system, calendar_url);
  };
  EXPECT_EQ(name_of(url, 1000), "/tmp/" + name);
  EXPECT_NE(name_of(url, 1001), name_of(url, 1000));
  EXPECT_NE(name_of("https://dav.example.com/calendars/al/home/", 1000), name_of(url, 1000));
  EXPECT_EQ(name_of("https://al:one@dav.example.com/c/", 1000), name_of("https://al:two@dav.example.com/c/", 1000));
  EXPECT_NE(name_of("https://al@dav.example.com/c/", 1000), name_of("https://bo@dav.example.com/c/", 1000));
}

class LockCalendarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "ferrow-lock-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    system.env["XDG_RUNTIME_DIR"] = dir_;
    system.uid = static_cast<long>(::geteuid());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string dir_;
  FakeSystem system;
  testing::CapturedLog progress{"ferrow: "};
};

TEST_F(LockCalendarTest, SecondRunWaitsThenGivesUp) {
  const std::string url = "https://al:secret@dav.example.com/calendars/al/work/";
  const std::string path = CalendarLockPath(system, url);
  FileLock first;
  ASSERT_TRUE(LockCalendar(system, url, milliseconds(100), progress.logger(), first).ok());
  EXPECT_TRUE(progress.Lines().empty());  // no wait, no line
  EXPECT_EQ(first.path(), path);

  FileLock second;
  Error e = LockCalendar(system, url, milliseconds(1500), progress.logger(), second);
  EXPECT_EQ(e.text(), "calendar \"https://al:xxxxx@dav.example.com/calendars/al/work/\" is in use by another run: "
                      "gave up after 1.5s waiting for \"" + path + "\"");
  EXPECT_EQ(progress.Messages(),
            (std::vector<std::string>{"…waiting for another run on this calendar: \"" + path + "\""}));
  EXPECT_EQ(second.path(), "");

  // Another calendar is not held up.
  FileLock other;
  EXPECT_TRUE(LockCalendar(system, "https://dav.example.com/calendars/al/home/", milliseconds(0), progress.logger(),
                           other).ok());

  first = FileLock();
  EXPECT_TRUE(LockCalendar(system, url, milliseconds(0), progress.logger(), second).ok());
}

TEST_F(LockCalendarTest, UnusableFolderIsAnError) {
  system.env["XDG_RUNTIME_DIR"] = dir_ + "/missing";
  FileLock lock;
  Error e = LockCalendar(system, "https://dav.example.com/c/", milliseconds(0), progress.logger(), lock);
  EXPECT_TRUE(e.text().starts_with("open " + dir_ + "/missing/ferrow-")) << e.text();
  EXPECT_TRUE(e.text().ends_with(".lock: No such file or directory")) << e.text();
}

}  // namespace
}  // namespace ferrow::destination
