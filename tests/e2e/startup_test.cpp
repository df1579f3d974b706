// Start-up of the ferrow binary: help, version, legal notices, the
// configuration file, the required options, the removal policy and refused
// command lines, with standard output, standard error and exit status apart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string_view>

#include "ferrow_process.h"
#include "run_output.h"

namespace ferrow {
namespace {

using testing::RunFerrow;

// The exact text expected on standard error for help and for refused command lines. Options come
// in alphabetical order, and a one-letter option (-h, -v) keeps its text on the same line after a
// tab. Its size less the terminating NUL is used elsewhere as the length of the usage prefix.
const char kUsage[] =
    "Usage of ferrow:\n"
    "  -alarms string\n"
    "    \t(keep|drop|DURATION) keep the feed's alarms, drop them, or put one that long before the start (15m). "
    "(default \"keep\")\n"
    "  -allow-empty\n"
    "    \tLet a feed without events empty a calendar that holds events (-remove=unknown or all).\n"
    "  -busy-only\n"
    "    \tWrite every event as \"Busy\", without its details and alarms.\n"
    "  -cal string\n"
    "    \tName of CalDAV calendar to overwrite. (required)\n"
    "  -caldav string\n"
    "    \tURL to CalDAV server. (required)\n"
    "  -config string\n"
    "    \tFile path to configuration.\n"
    "  -dry-run\n"
    "    \tRead and triage but make no changes.\n"
    "  -exclude string\n"
    "    \tFIELD=REGEX: leave out events whose FIELD matches (RE2; repeatable).\n"
    "  -full\n"
    "    \tRead and compare the feed and the whole calendar even when the calendar's run record says nothing "
    "changed.\n"
    "  -future duration\n"
    "    \tMirror only events that begin at most this long after the run (365d, 52w).\n"
    "  -h\tShow this help message and exit. (shorthand)\n"
    "  -help\n"
    "    \tShow this help message and exit.\n"
    "  -ics string\n"
    "    \tPath or URL to iCalendar (.ics) file to import; stdin if empty.\n"
    "  -include string\n"
    "    \tFIELD=REGEX: mirror only events whose FIELD matches (RE2; repeatable; FIELD: summary, description, "
    "location, categories, class, status or any).\n"
    "  -jobs int\n"
    "    \tWrites and deletions sent to the server at a time (1 to 16; 1: one after another). (default \"4\")\n"
    "  -legal\n"
    "    \tShow legal notices and exit.\n"
    "  -login string\n"
    "    \tLog in once with OAuth 2.0 in a browser and keep the refresh token in this file; then exit.\n"
    "  -metrics string\n"
    "    \tWrite the run's metrics to this file at its end, in the Prometheus text format.\n"
    "  -name string\n"
    "    \tName of this mirror: it changes only the events it wrote, so that several feeds can share one calendar "
    "(letters, digits, '-', '_', '.').\n"
    "  -netrc string\n"
    "    \tPath to netrc file for CalDAV authentication.\n"
    "  -oauth string\n"
    "    \tPath to OAuth 2.0 token file (made by -login): the server is sent a bearer token, not the netrc login.\n"
    "  -past duration\n"
    "    \tMirror only events that end at most this long before the run (30d, 8w).\n"
    "  -prefix string\n"
    "    \tText put before every event's title.\n"
    "  -quiet\n"
    "    \tQuieten non-critical output.\n"
    "  -remove string\n"
    "    \t(all|unknown|error) events before writing. (default \"error\")\n"
    "  -timeout duration\n"
    "    \tLongest time for each request, and for waiting on another run's lock (90s, 10m, 1h30m). (default "
    "\"5m0s\")\n"
    "  -transp string\n"
    "    \t(keep|opaque|transparent) show events as busy (opaque) or free (transparent). (default \"keep\")\n"
    "  -v\tShow version details and exit. (shorthand)\n"
    "  -version\n"
    "    \tShow version details and exit.\n";

// Whether text is one line of the standard logger: the local date and time
// ("2025/01/02 15:04:05 "), then the message and a line feed. An empty
// message stands for any.
bool IsLogLine(std::string_view text, std::string_view message = {}) {
  // A template of the stamp: each '0' stands for any digit, and every other character must match
  // exactly. It is 20 characters long, so "2025/01/02 15:04:05 " passes and "2025-01-02 ..." does
  // not.
  static constexpr std::string_view kStamp = "0000/00/00 00:00:00 ";
  // The shortest text that can pass is the stamp plus the final line feed; anything shorter, or
  // anything not ending in a line feed, is refused here.
  if (text.size() < kStamp.size() + 1 || text.back() != '\n') return false;
  for (size_t i = 0; i < kStamp.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (kStamp[i] == '0' ? !digit : text[i] != kStamp[i]) return false;
  }
  // The message is what lies between the stamp and the final line feed.
  std::string_view rest = text.substr(kStamp.size(), text.size() - kStamp.size() - 1);
  // With no message given, any non-empty message passes, but only on one line. A line feed inside
  // it means standard error held more than one line, and the check fails.
  if (message.empty()) return !rest.empty() && rest.find('\n') == std::string_view::npos;
  // A given message must match exactly, with nothing before or after it.
  return rest == message;
}

// The last line of text, with its line feed.
std::string_view LastLine(std::string_view text) {
  // Empty text has no last line and comes back empty.
  if (text.empty()) return text;
  // The search starts at the second-to-last character so that the last line's own line feed is
  // skipped. For "a\nb\n" (size 4) it starts at index 2, finds the line feed at 1 and gives "b\n".
  // With no earlier line feed, the whole text is the last line.
  size_t start = text.rfind('\n', text.size() - 2);
  return start == std::string_view::npos ? text : text.substr(start + 1);
}

// This process's own scratch folder, removed at its end: no fixed name in the
// shared temporary folder, where another test run could meet it.
const testing::TempFiles& Scratch() {
  // A function-local static, built on the first call and destroyed at the process's end, so every
  // test of this file writes into the same folder.
  static const testing::TempFiles files;
  return files;
}

// Gives back the path of the written file, which is what the binary is pointed at with -config or
// -netrc.
std::string ConfigFile(const std::string& name, const std::string& content) { return Scratch().Write(name, content); }

TEST(StartupTest, HelpPrintsUsageAndExitsZero) {
  std::string config = ConfigFile("help.conf", "# from the file\nhelp = true\n");
  // Help wins however it is asked for: with two dashes, from the file's "help = true", over
  // -version, and over a remove value that would otherwise be refused.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-h"}, {"-help"}, {"--help"}, {"-config", config}, {"-help", "-version"}, {"-help", "-remove=ALL"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    testing::FerrowResult r = RunFerrow(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage);
  }
}

TEST(StartupTest, UsageShowsArgumentZero) {
  testing::FerrowRun run;
  // The usage heading names the program by its argument zero as the process was started, not by a
  // fixed name.
  run.argv0 = "./bin/ferrow";
  testing::FerrowResult r = RunFerrow({"-h"}, run);
  // Only the first line, up to and including its line feed, is compared.
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "Usage of ./bin/ferrow:\n");
}

TEST(StartupTest, VersionPrintsVersionAndExitsZero) {
  std::string config = ConfigFile("version.conf", "version = true\n");
  // Version wins over -legal, and "version = true" in the file works just as well. The
  // -config=PATH form is taken as well as the two-word form.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-version"}, {"-v"}, {"-v", "-legal"}, {"-config=" + config}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    testing::FerrowResult r = RunFerrow(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "1.2.4\n");
  }
}

TEST(StartupTest, LegalListsEveryNoticeLicenceFirst) {
  testing::FerrowResult r = RunFerrow({"-legal"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // The licence is read as raw bytes so that it can be compared byte for byte with what the binary
  // prints.
  std::ifstream notice(FERROW_SOURCE_DIR "/legal-notices/LICENSE.txt", std::ios::binary);
  std::string licence((std::istreambuf_iterator<char>(notice)), std::istreambuf_iterator<char>());
  // The 16 extra characters are the 15 of "# LICENSE.txt\n\n" plus the line feed after the
  // licence's bytes.
  EXPECT_EQ(r.err.substr(0, licence.size() + 16), "# LICENSE.txt\n\n" + licence + "\n");
  std::vector<std::string> headings;
  // Each "\n# " is a candidate heading, and it counts only when a blank line follows it. A line
  // starting with "# " inside a licence text, with text right after it, is therefore not taken for
  // a heading. The first heading sits at offset 0 with no line feed before it, so LICENSE.txt is
  // not in the list.
  for (size_t at = 0; (at = r.err.find("\n# ", at)) != std::string::npos; ++at) {
    size_t end = r.err.find('\n', at + 1);
    // The heading text starts past the three characters "\n# " and runs to its line's end.
    if (r.err.compare(end, 2, "\n\n") == 0) headings.push_back(r.err.substr(at + 3, end - at - 3));
  }
  // After the first one, each heading follows the previous file's bytes and line feed.
  EXPECT_EQ(headings, (std::vector<std::string>{
                          "gcc.gnu.org/libstdc++/LICENSE",
                          "third-party/github.com/curl/curl/LICENSE",
                          "third-party/github.com/google/cctz/LICENSE",
                          "third-party/github.com/google/re2/LICENSE",
                          "third-party/github.com/libexpat/libexpat/LICENSE",
                          "third-party/github.com/libical/libical/LICENSE",
                          "third-party/github.com/nlohmann/json/LICENSE",
                      }));
}

// An option that is missing, or given as empty like "-caldav=", gives the usage text first and
// then one fatal log line, with status 1.
TEST(StartupTest, MissingRequiredOptionPrintsUsageThenFatalLine) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {},
           {"-caldav", "https://dav.example.com/"},
           {"-cal", "Work"},
           {"-cal", "Work", "-caldav="},
       }) {
    SCOPED_TRACE(::testing::PrintToString(args));
    testing::FerrowResult r = RunFerrow(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // This is an ASSERT because the check that follows takes what comes after the usage text, and
    // that is only meaningful when the prefix matched.
    ASSERT_EQ(r.err.substr(0, sizeof kUsage - 1), kUsage);
    EXPECT_TRUE(IsLogLine(r.err.substr(sizeof kUsage - 1), "missing required flag")) << r.err;
  }
}

// The policy is matched by case: "ALL" and "All" are refused, as are an empty value and any word
// other than all, unknown and error. This gives a single log line with no usage text, unlike a
// refused command line.
TEST(StartupTest, UnsupportedRemovePolicy) {
  for (std::string remove : {"ALL", "All", "", "none"}) {
    testing::FerrowResult r = RunFerrow({"-caldav", "https://dav.example.com/", "-cal", "Work", "-remove=" + remove});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(IsLogLine(r.err, "unsupported remove flag: \"" + remove + "\"")) << r.err;
  }
}

// A refused command line gives status 2, then the bare message without a timestamp, then the usage
// text. Among the cases below: -help does not save a line that holds an undefined option. A
// boolean option takes a value only after '=', so "-quiet true" leaves "true" as a stray word. The
// days unit accepted elsewhere is over the 24h limit of -timeout, and "2D" is not a unit at all.
TEST(StartupTest, RefusedCommandLinePrintsMessageAndUsageExitsTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-dry-rum"}, "flag provided but not defined: -dry-rum"},
      {{"-cal", "Work", "-caldav"}, "flag needs an argument: -caldav"},
      {{"---cal"}, "bad flag syntax: ---cal"},
      {{"-quiet=maybe"}, "invalid boolean value \"maybe\" for -quiet: parse error"},
      {{"-help", "-nope"}, "flag provided but not defined: -nope"},
      {{"-timeout", "10"}, "invalid value \"10\" for flag -timeout: not a duration such as 90s, 10m or 1h30m"},
      {{"-timeout=0s"}, "invalid value \"0s\" for flag -timeout: must be more than 0s"},
      {{"-timeout=2d"}, "invalid value \"2d\" for flag -timeout: must be at most 24h"},
      {{"-timeout=2D"}, "invalid value \"2D\" for flag -timeout: not a duration such as 90s, 10m or 1h30m"},
      {{"-include=title=x"}, "invalid value \"title=x\" for flag -include: unknown field \"title\": one of summary, "
                             "description, location, categories, class, status, any"},
      {{"-exclude", "summary=(a"}, "invalid value \"summary=(a\" for flag -exclude: bad pattern: missing ): (a"},
      {{"-past=30"}, "invalid value \"30\" for flag -past: not a duration such as 90s, 10m or 1h30m"},
      {{"-jobs", "0"}, "invalid value \"0\" for flag -jobs: must be from 1 to 16"},
      {{"-jobs=17"}, "invalid value \"17\" for flag -jobs: must be from 1 to 16"},
      {{"-jobs", "four"}, "invalid value \"four\" for flag -jobs: not a whole number"},
      {{"-allow-empty=no"}, "invalid boolean value \"no\" for -allow-empty: parse error"},
      {{"-name", "club house"},
       "invalid value \"club house\" for flag -name: must be at most 64 letters, digits, '-', '_' and '.'"},
      {{"-name=" + std::string(65, 'a')},
       "invalid value \"" + std::string(65, 'a') + "\" for flag -name: must be at most 64 letters, digits, '-', '_' and '.'"},
      // No word is left after the options: a stray one is refused before
      // anything runs, the dry run it hid included.
      {{"-ics", "feed.ics", "stray", "-dry-run", "-caldav", "https://dav.example.com/", "-cal", "Work"},
       "unexpected argument \"stray\""},
      {{"-cal", "Work", "extra", "-caldav", "https://dav.example.com/"}, "unexpected argument \"extra\""},
      {{"-quiet", "true"}, "unexpected argument \"true\""},
      {{"-help", "--", "-dry-run"}, "unexpected argument \"-dry-run\""},
      {{"-version", "-"}, "unexpected argument \"-\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    testing::FerrowResult r = RunFerrow(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // Standard error must hold exactly the message and the usage, with nothing else before or
    // after them.
    EXPECT_EQ(r.err, c.message + "\n" + kUsage);
  }
}

// The file is read before -help is acted on, so any fault in it ends the run with status 1 and one
// log line. Comments and blank lines are accepted, while a line with no '=' is not.
TEST(StartupTest, ConfigurationErrorsEndTheRun) {
  std::string missing = Scratch().Path("missing.conf");
  std::string no_equals = ConfigFile("no_equals.conf", "# comment\n\ncal = Work\ncaldav\n");
  std::string no_flag = ConfigFile("no_flag.conf", "calendar = Work\n");
  std::string bad_switch = ConfigFile("bad_switch.conf", "quiet = yes\n");
  struct Case {
    std::string path, message;
  } cases[] = {
      {missing, "open " + missing + ": No such file or directory"},
      {no_equals, "missing equals: caldav"},
      {no_flag, "no such flag -calendar"},
      {bad_switch, "parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    testing::FerrowResult r = RunFerrow({"-config", c.path, "-help"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(IsLogLine(r.err, c.message)) << r.err;
  }
}

// Each option is set on the command line to a value that can be told apart
// from the file's by what the run does next: a value given on the command
// line wins, even one equal to the option's default.
TEST(StartupTest, CommandLineWinsOverTheConfigurationFile) {
  // Every value in the file leads to a failure of its own: a timeout that is no duration, a remove
  // policy that is refused, a feed file that does not exist, and a server at port 1 that cannot be
  // reached.
  std::string file = ConfigFile("precedence.conf",
                                "caldav = http://127.0.0.1:1/\ncal = Work\nics = " + Scratch().Path("no.ics") +
                                    "\nremove = ALL\nquiet = true\ntimeout = soon\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string fatal;  // "" for the later failure of a run that got past start-up
    // Standard output is expected to be empty exactly when this is true.
    bool quiet;
  } cases[] = {
      {"file alone", {}, "not a duration such as 90s, 10m or 1h30m", true},
      {"file's remove and quiet", {"-timeout", "5m"}, "unsupported remove flag: \"ALL\"", true},
      {"every default given", {"-timeout=300s", "-remove", "error", "-quiet=false"}, "", false},
      {"quiet given as the file says", {"-timeout=1m", "-remove=unknown", "-quiet"}, "", true},
  };
  // The file alone fails on the timeout, so the timeout is checked before the remove policy. Once
  // the timeout is given, the file's remove policy is what fails. Giving every default explicitly,
  // "-quiet=false" among them, overrides the file and lets the run fail later, with progress shown
  // on standard output.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-config", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testing::FerrowRun run;
    run.timeout = std::chrono::seconds(60);
    testing::FerrowResult r = RunFerrow(args, run);
    EXPECT_EQ(r.status, 1);
    // Only the last line is checked, because a run that gets past start-up can print earlier
    // lines. An empty fatal matches any one-line message.
    EXPECT_TRUE(IsLogLine(LastLine(r.err), c.fatal)) << r.err;
    if (c.fatal.empty()) {
      // Even then, no trace of the file's "ALL" may appear, which shows that the command line's
      // value replaced the file's.
      EXPECT_EQ(r.err.find("unsupported remove flag"), std::string::npos) << r.err;
      EXPECT_EQ(r.out.empty(), c.quiet) << r.out;
    } else {
      EXPECT_EQ(r.out, "");
    }
  }
}

// The netrc file is read before the server is reached (here: nowhere to
// reach), so its warning or its syntax error shows on its own.
TEST(StartupTest, NetrcFileModeAndSyntaxErrors) {
  struct Case {
    const char* name;
    std::string content;
    mode_t mode;
    std::string first_line;  // the first line on standard error
  } cases[] = {
      {"private", "machine 127.0.0.1:1 login al password pw\n", 0600, ""},
      {"read-only for its owner", "machine 127.0.0.1:1 login al password pw\n", 0400, ""},
      {"readable by others", "machine 127.0.0.1:1 login al password pw\n", 0644,
       "warning: netrc file \"PATH\" can be read or written by group or others (mode 0644); chmod 600 it"},
      {"writable by the group", "machine 127.0.0.1:1 login al password pw\n", 0660,
       "warning: netrc file \"PATH\" can be read or written by group or others (mode 0660); chmod 600 it"},
      {"password with a space", "machine 127.0.0.1:1\nlogin al\npassword open sesame\n", 0600,
       "netrc file \"PATH\": line 3: a word where a keyword is due (a value with white space in it?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case writes to the same name and then sets the mode under test on the file.
    std::string path = ConfigFile("netrc", c.content);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    testing::FerrowRun run;
    run.timeout = std::chrono::seconds(60);
    // -ics is not given, so the feed is read from standard input; here it is an empty calendar.
    run.stdin_data = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
    testing::FerrowResult r = RunFerrow({"-caldav", "http://127.0.0.1:1/", "-cal", "Work", "-netrc", path}, run);
    EXPECT_EQ(r.status, 1);
    std::string first = r.err.substr(0, r.err.find('\n') + 1);
    std::string want = c.first_line;
    // The "PATH" placeholder is replaced by the real path of the file.
    if (size_t at = want.find("PATH"); at != std::string::npos) want.replace(at, 4, path);
    if (want.empty()) {
      // A private file produces no word about netrc, only the failure of the connection.
      EXPECT_EQ(r.err.find("netrc"), std::string::npos) << r.err;  // the connection's failure alone
    } else {
      EXPECT_TRUE(IsLogLine(first, want)) << r.err;
    }
    // The password must not appear anywhere, not even in the syntax error that points at its line.
    EXPECT_EQ(r.err.find("sesame"), std::string::npos) << r.err;
    // The mode goes back to 0600 so that the next case, which writes into the same file, is not
    // blocked by a read-only mode such as 0400.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  }
}

// Files with no end: reading stops at the limit with a clear error, long
// before memory runs out.
TEST(StartupTest, EndlessLocalFilesStopAtTheirLimit) {
  // /dev/zero never reaches an end, so only the reader's own limit can stop the reading.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-netrc", "/dev/zero", "-caldav", "http://127.0.0.1:1/", "-cal", "Work"},
       "read /dev/zero: larger than 1 MiB"},
      // The feed's error goes into the error event; the unreachable server
      // then ends the run.
      {{"-ics", "/dev/zero", "-caldav", "http://127.0.0.1:1/", "-cal", "Work"},
       "…encountered calendar errors, appending error event"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    testing::FerrowRun run;
    run.timeout = std::chrono::seconds(60);
    testing::FerrowResult r = RunFerrow(c.args, run);
    // The run is not stopped by the test's timeout, which shows that it ended through the binary's
    // own limit.
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    // Both streams are searched together, because the feed's message is a progress line rather
    // than a log line on standard error.
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
  }
}

// The run cannot go on past start-up yet in every build: whatever step ends it,
// it ends with a fatal line and status 1, never with a pretend success.
TEST(StartupTest, RequiredOptionsFromTheConfigurationFilePassTheCheck) {
  std::string config = ConfigFile("required.conf",
                                  "caldav = http://127.0.0.1:1/\ncal = Work\nnetrc = " + Scratch().Path("no.netrc") +
                                      "\nremove = unknown\n");
  testing::FerrowRun run;
  run.timeout = std::chrono::seconds(60);
  testing::FerrowResult r = RunFerrow({"-config", config}, run);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  // The options from the file satisfy the required-option check, so the usage text never appears.
  EXPECT_EQ(r.err.find("missing required flag"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Usage of"), std::string::npos) << r.err;
  // Whatever step stopped the run, the last line on standard error is a single fatal log line.
  EXPECT_TRUE(IsLogLine(LastLine(r.err))) << r.err;
}

}  // namespace
}  // namespace ferrow
