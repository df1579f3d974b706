#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "application/core/config.h"
#include "application/core/flags.h"
#include "tests/support/capture.h"
#include "tests/support/temp_files.h"
#include "platform/system/fake_system.h"

namespace ferrow::core {
namespace {

// A tool with some of ferrow's options and the standard ones, on a set whose
// output and exit are captured.
struct Tool {
  options::FlagSet set{"ferrow"};
  ferrow::testing::MemoryFile out;
  std::optional<int> exit_status;
  Flags flags;
  std::string caldav, cal, remove;
  bool quiet = false;

  Tool() {
    set.SetOutput(out.file());
    set.SetExitFunction([this](int status) { exit_status = status; });
    set.StringVar(&caldav, "caldav", "", "URL to CalDAV server. (required)");
    set.StringVar(&cal, "cal", "", "Name of CalDAV calendar to overwrite. (required)");
    set.StringVar(&remove, "remove", "error", "(all|unknown|error) events before writing.");
    set.BoolVar(&quiet, "quiet", false, "Quieten non-critical output.");
    flags.version = "1.2.4";
    EXPECT_TRUE(flags.Set(set).ok());
  }

  Error Apply(const std::string& content, ConfigError* config_error = nullptr) {
    std::FILE* stream = fmemopen(const_cast<char*>(content.data()), content.size(), "r");
    if (content.empty()) stream = std::fopen("/dev/null", "r");
    Error e = ApplyConfig(set, stream, config_error);
    std::fclose(stream);
    return e;
  }
};

std::string WriteFile(const std::string& name, const std::string& content) {
  return testing::ProcessScratch().Write("config_test_" + name, content);
}

TEST(ApplyConfigTest, Lines) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // the command line, parsed before the file when given
    std::string content;
    std::string error;  // "" for none
    int64_t line;       // of a ConfigError
    std::string cal, remove;
    bool quiet;
  } cases[] = {
      {"comment, blank and spaced line", {}, "# a comment\n\n   cal   =   Work   \n", "", 0, "Work", "error", false},
      {"fourth line without equals", {}, "# a comment\n\ncal = Work\ncaldav\n", "missing equals: caldav", 4,
       "Work", "error", false},
      {"split at the first equals", {}, "cal = a=b = c\n", "", 0, "a=b = c", "error", false},
      {"quotes removed", {}, "cal = \"My Work\"\n", "", 0, "My Work", "error", false},
      {"inner quotes stay", {}, "cal = \"a \"b\" c\"\n", "", 0, "a \"b\" c", "error", false},
      {"a single quote becomes empty", {}, "remove = \"\n", "", 0, "", "", false},
      {"one-sided quote stays", {}, "cal = \"Work\n", "", 0, "\"Work", "error", false},
      {"hash in value is no comment", {}, "cal = Work # my note\n", "", 0, "Work # my note", "error", false},
      {"indented comment", {}, "   # cal = Work\n", "", 0, "", "error", false},
      {"CRLF and no final line feed", {}, "cal = Work\r\nremove = all", "", 0, "Work", "all", false},
      {"unicode spaces trimmed", {}, "\xc2\xa0" "cal\xe3\x80\x80=\xe2\x80\x83Work\xc2\x85\n", "", 0, "Work", "error",
       false},
      {"last of a key twice wins", {}, "cal = A\ncal = B\n", "", 0, "B", "error", false},
      {"empty value", {}, "remove =\n", "", 0, "", "", false},
      {"quiet from the file", {}, "quiet = true\n", "", 0, "", "error", true},
      {"command line false, the default, still wins", {"-quiet=false"}, "quiet = true\n", "", 0, "", "error",
       false},
      {"command line differs from default, line skipped", {"-remove=unknown"}, "remove = all\n", "", 0, "",
       "unknown", false},
      {"command line equals default, still wins", {"-remove=error"}, "remove = all\n", "", 0, "", "error", false},
      {"command line wins over a key given twice", {"-remove", "error"}, "remove = all\nremove = unknown\n", "", 0,
       "", "error", false},
      {"an option the command line left alone is filled", {"-remove=unknown"}, "cal = Work\nquiet = true\n", "",
       0, "Work", "unknown", true},
      {"a skipped line is still read", {"-cal=Home"}, "cal\n", "missing equals: cal", 1, "Home", "error", false},
      {"unknown key", {}, "cal = Work\nnope = 1\nremove = all\n", "no such flag -nope", 0, "Work", "error", false},
      {"empty key", {}, "= x\n", "no such flag -", 0, "", "error", false},
      {"switch takes no other word", {}, "quiet = maybe\n", "parse error", 0, "", "error", false},
      {"spaces around the key only", {}, "  cal=Work", "", 0, "Work", "error", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tool t;
    if (!c.args.empty()) {
      ASSERT_TRUE(t.set.Parse(c.args).ok());
    }
    ConfigError config_error{"untouched", -1};
    Error e = t.Apply(c.content, &config_error);
    EXPECT_EQ(e.text(), c.error);
    EXPECT_EQ(e.ok(), c.error.empty());
    if (c.line > 0) {
      EXPECT_EQ(config_error.message, c.error);
      EXPECT_EQ(config_error.line, c.line);
    } else {
      EXPECT_EQ(config_error.line, -1);  // not a ConfigError
    }
    EXPECT_EQ(t.cal, c.cal);
    EXPECT_EQ(t.remove, c.remove);
    EXPECT_EQ(t.quiet, c.quiet);
    EXPECT_EQ(t.out.text(), "");
  }
}

TEST(ApplyConfigTest, DurationLines) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string content, error;
    std::chrono::milliseconds timeout;
  } cases[] = {
      {"from the file", {}, "timeout = 90s\n", "", std::chrono::seconds(90)},
      {"quoted", {}, "timeout = \"1m30s\"\n", "", std::chrono::seconds(90)},
      {"not a duration", {}, "timeout = soon\n", "not a duration such as 90s, 10m or 1h30m", std::chrono::minutes(5)},
      {"command line equal to the default wins", {"-timeout=300s"}, "timeout = 1h\n", "", std::chrono::minutes(5)},
      {"command line wins", {"-timeout", "10m"}, "timeout = 1h\n", "", std::chrono::minutes(10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tool t;
    std::chrono::milliseconds timeout{};
    t.set.DurationVar(&timeout, "timeout", std::chrono::minutes(5), "Longest time.");
    if (!c.args.empty()) {
      ASSERT_TRUE(t.set.Parse(c.args).ok());
    }
    EXPECT_EQ(t.Apply(c.content).text(), c.error);
    EXPECT_EQ(timeout, c.timeout);
  }
}

TEST(ApplyConfigTest, CountLines) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string content, error;
    int jobs;
  } cases[] = {
      {"from the file", {}, "jobs = 8\n", "", 8},
      {"one at a time", {}, "jobs = \"1\"\n", "", 1},
      {"too many", {}, "jobs = 17\n", "must be from 1 to 16", 4},
      {"not a number", {}, "jobs = many\n", "not a whole number", 4},
      {"command line wins", {"-jobs", "2"}, "jobs = 8\n", "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tool t;
    int jobs = 4;
    t.set.Var(std::make_unique<options::CountValue>(&jobs, 1, 16), "jobs", "At a time.");
    if (!c.args.empty()) {
      ASSERT_TRUE(t.set.Parse(c.args).ok());
    }
    EXPECT_EQ(t.Apply(c.content).text(), c.error);
    EXPECT_EQ(jobs, c.jobs);
  }
}

TEST(ApplyConfigTest, BeforeParsingEveryLineApplies) {
  Tool t;
  ASSERT_TRUE(t.set.Set("remove", "unknown").ok());  // not parsed: this does not count
  EXPECT_TRUE(t.Apply("remove = all\n").ok());
  EXPECT_EQ(t.remove, "all");
}

TEST(ApplyConfigTest, TooLongLineEndsTheReadingSilently) {
  struct Case {
    size_t length;  // of the long line, without its line end
    std::string end;
    bool fits;
  } cases[] = {
      {70000, "\n", false},
      {65535, "\n", true},   // 65,536 bytes with the line feed
      {65536, "\n", false},
      {65534, "\r\n", true},
      {65535, "\r\n", false},
      {65535, "", true},  // the last line: fits with room for the end of the stream
      {65536, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Tool t;
    std::string long_value(c.length - 6, 'x');
    std::string content = "cal = Before\ncal = " + long_value + c.end;
    if (!c.end.empty()) content += "remove = all\n";
    EXPECT_TRUE(t.Apply(content).ok());
    EXPECT_EQ(t.cal, c.fits ? long_value : "Before");
    EXPECT_EQ(t.remove, c.fits && !c.end.empty() ? "all" : "error");
  }
}

// The reading stops past 1 MiB with an error, whatever the lines; 1 MiB
// itself is read whole.
TEST(ApplyConfigTest, AStreamPastOneMebibyteIsAnError) {
  const std::string line = "# " + std::string(1021, '.') + "\n";  // 1 KiB
  std::string fits;
  for (int i = 0; i < 1023; ++i) fits += line;
  fits += "cal = " + std::string(1024 - 7, 'w') + "\n";
  ASSERT_EQ(fits.size(), size_t{1} << 20);
  {
    Tool t;
    EXPECT_TRUE(t.Apply(fits).ok());
    EXPECT_EQ(t.cal.size(), 1017u);
  }
  Tool t;
  ConfigError config_error;
  EXPECT_EQ(t.Apply(fits + "remove = all\n", &config_error).text(), "configuration larger than 1 MiB");
  EXPECT_EQ(config_error.line, 1025);
  EXPECT_EQ(t.remove, "error");
}

TEST(ApplyConfigTest, LongValueIsKept) {
  Tool t;
  std::string value(60000, 'w');
  EXPECT_TRUE(t.Apply("cal = " + value + "\n").ok());
  EXPECT_EQ(t.cal, value);
}

TEST(ApplyConfigFileTest, OpeningFailures) {
  Tool t;
  std::string missing = ::testing::TempDir() + "/config_test_does_not_exist";
  EXPECT_EQ(ApplyConfigFile(t.set, missing, "").text(), "open " + missing + ": No such file or directory");
  // Missing at exactly the default path is no error; other paths are.
  EXPECT_TRUE(ApplyConfigFile(t.set, missing, missing).ok());
  EXPECT_FALSE(ApplyConfigFile(t.set, missing, missing + "/").ok());
  // "~/" is not expanded.
  EXPECT_EQ(ApplyConfigFile(t.set, "~/x.conf", "").text(), "open ~/x.conf: No such file or directory");
}

TEST(ApplyConfigFileTest, AppliesTheFileAndKeepsTheLine) {
  Tool t;
  std::string path = WriteFile("lines.conf", "cal = Work\n\ncaldav\n");
  ConfigError config_error;
  EXPECT_EQ(ApplyConfigFile(t.set, path, "", &config_error).text(), "missing equals: caldav");
  EXPECT_EQ(config_error.line, 3);
  EXPECT_EQ(t.cal, "Work");
}

TEST(ApplyConfigFlagTest, NamedOption) {
  Tool t;
  ConfigError config_error;
  EXPECT_EQ(ApplyConfigFlag(t.set, "nope", &config_error).text(), "missing flag: nope");
  EXPECT_EQ(config_error.message, "missing flag: nope");
  EXPECT_EQ(config_error.line, 0);

  // No -config: nothing is read.
  EXPECT_TRUE(ApplyConfigFlag(t.set, "config").ok());

  std::string second = WriteFile("second.conf", "remove = all\n");
  std::string first = WriteFile("first.conf", "caldav = https://example.com/\ncal = Work\nconfig = " + second + "\n");
  ASSERT_TRUE(t.set.Parse({"-config", first}).ok());
  EXPECT_TRUE(ApplyConfigFlag(t.set, "config").ok());
  EXPECT_EQ(t.caldav, "https://example.com/");
  EXPECT_EQ(t.cal, "Work");
  EXPECT_EQ(t.remove, "error");  // the second file is not read
}

TEST(ExpandPathTest, Cases) {
  FakeSystem system;
  system.env["HOME"] = "/home/ann";
  struct Case {
    std::string in, want;
  } cases[] = {
      {"~/", "/home/ann"},
      {"~/.netrc", "/home/ann/.netrc"},
      {"~/x/../y", "/home/ann/y"},
      {"~//a/./b/", "/home/ann/a/b"},
      {"~/../../..", "/"},
      {"~", "~"},
      {"~ann/.netrc", "~ann/.netrc"},
      {"a/~/b", "a/~/b"},
      {"/etc/netrc", "/etc/netrc"},
      {"", ""},
      {"x/../y", "x/../y"},  // not cleaned when not expanded
  };
  for (const Case& c : cases) {
    Result<std::string> got = ExpandPath(system, c.in);
    ASSERT_TRUE(got.ok()) << c.in;
    EXPECT_EQ(got.value(), c.want) << c.in;
  }
  system.env["HOME"] = "/home/ann/";
  EXPECT_EQ(ExpandPath(system, "~/a").value(), "/home/ann/a");
}

TEST(ExpandPathTest, NoHome) {
  FakeSystem system;
  EXPECT_EQ(ExpandPath(system, "~/.netrc").error().text(), "$HOME is not defined");
  EXPECT_EQ(ExpandPath(system, "/etc/netrc").value(), "/etc/netrc");  // not needed, no error
  system.env["HOME"] = "";
  EXPECT_EQ(ExpandPath(system, "~/.netrc").error().text(), "$HOME is not defined");
}

TEST(CleanPathTest, Cases) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "."},       {".", "."},       {"/", "/"},         {"//a//b//", "/a/b"}, {"a/./b", "a/b"},
      {"a/../..", ".."}, {"/../a", "/a"}, {"../../a", "../../a"}, {"a/b/../../c", "c"},  {"./", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace ferrow::core
