#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/options/flag_set.h"
#include "tests/support/capture.h"

namespace ferrow::options {
namespace {

// Collects what the set prints, in memory.
using Capture = ferrow::testing::MemoryFile;

// The options of a small tool, registered on a set whose output and exit are
// captured.
struct Tool {
  FlagSet set{"tool"};
  Capture out;
  std::optional<int> exit_status;
  std::string cal, remove;
  bool quiet = false, help = false;

  Tool() {
    set.SetOutput(out.file());
    set.SetExitFunction([this](int status) { exit_status = status; });
    set.StringVar(&cal, "cal", "", "Name of calendar. (required)");
    set.StringVar(&remove, "remove", "error", "(all|unknown|error) events before writing.");
    set.BoolVar(&quiet, "quiet", false, "Quieten non-critical output.");
    set.BoolVar(&help, "help", false, "Show this help message and exit.");
    set.BoolVar(&help, "h", false, "Show this help message and exit. (shorthand)");
  }
};

const char kToolUsage[] =
    "Usage of tool:\n"
    "  -cal string\n"
    "    \tName of calendar. (required)\n"
    "  -h\tShow this help message and exit. (shorthand)\n"
    "  -help\n"
    "    \tShow this help message and exit.\n"
    "  -quiet\n"
    "    \tQuieten non-critical output.\n"
    "  -remove string\n"
    "    \t(all|unknown|error) events before writing. (default \"error\")\n";

TEST(FlagSetTest, UsageListingByteForByte) {
  Tool t;
  t.set.Usage();
  EXPECT_EQ(t.out.text(), kToolUsage);
}

TEST(FlagSetTest, UsageListingDetails) {
  FlagSet set("");
  Capture out;
  set.SetOutput(out.file());
  std::string s, x;
  bool b = false;
  set.StringVar(&s, "x", "a\"b", "one-letter text option\nsecond line");
  set.BoolVar(&b, "B", true, "switch");
  set.StringVar(&x, "a", "", "");
  set.Usage();
  // Upper case sorts first; a one-letter text option still takes two lines;
  // help line feeds keep the indent; no default shown for a switch.
  EXPECT_EQ(out.text(),
            "Usage:\n"
            "  -B\tswitch\n"
            "  -a string\n"
            "    \t\n"
            "  -x string\n"
            "    \tone-letter text option\n"
            "    \tsecond line (default \"a\\\"b\")\n");
}

TEST(FlagSetTest, ParsesBothFormsAndDoubleDash) {
  struct Case {
    std::vector<std::string> args;
    std::string cal, remove;
    bool quiet;
    std::vector<std::string> rest;
  } cases[] = {
      {{}, "", "error", false, {}},
      {{"-cal", "Work"}, "Work", "error", false, {}},
      {{"-cal=Work", "-remove=all"}, "Work", "all", false, {}},
      {{"--cal", "Work", "--quiet"}, "Work", "error", true, {}},
      {{"-cal=a=b"}, "a=b", "error", false, {}},
      {{"-cal", "-quiet"}, "-quiet", "error", false, {}},  // a text option takes the next word
      {{"-remove="}, "", "", false, {}},
      {{"-cal", "Work", "extra", "-quiet"}, "Work", "error", false, {"extra", "-quiet"}},
      {{"-quiet", "--", "-cal", "x"}, "", "error", true, {"-cal", "x"}},
      {{"-", "-quiet"}, "", "error", false, {"-", "-quiet"}},
      {{"-quiet", "false"}, "", "error", true, {"false"}},  // a switch takes no next word
      {{"-cal", "a", "-cal", "b"}, "b", "error", false, {}},
  };
  for (const Case& c : cases) {
    Tool t;
    Error e = t.set.Parse(c.args);
    EXPECT_TRUE(e.ok()) << e.text();
    EXPECT_TRUE(t.set.Parsed());
    EXPECT_EQ(t.cal, c.cal);
    EXPECT_EQ(t.remove, c.remove);
    EXPECT_EQ(t.quiet, c.quiet);
    EXPECT_EQ(t.set.Args(), c.rest);
    EXPECT_EQ(t.out.text(), "");
    EXPECT_FALSE(t.exit_status.has_value());
  }
}

TEST(FlagSetTest, SwitchValues) {
  for (const char* v : {"1", "t", "T", "TRUE", "true", "True"}) {
    Tool t;
    EXPECT_TRUE(t.set.Parse({std::string("-quiet=") + v}).ok());
    EXPECT_TRUE(t.quiet) << v;
  }
  for (const char* v : {"0", "f", "F", "FALSE", "false", "False"}) {
    Tool t;
    t.quiet = true;
    EXPECT_TRUE(t.set.Parse({std::string("-quiet=") + v}).ok());
    EXPECT_FALSE(t.quiet) << v;
  }
}

TEST(FlagSetTest, TwoNamesBindOneSwitch) {
  Tool t;
  ASSERT_TRUE(t.set.Parse({"-h"}).ok());
  EXPECT_TRUE(t.help);
  EXPECT_EQ(t.set.Lookup("help")->value->String(), "true");
  EXPECT_TRUE(t.set.IsSet("h"));
  EXPECT_FALSE(t.set.IsSet("help"));
}

// A value kind whose conversion always fails, to reach the messages that the
// built-in kinds never give.
class Refusing final : public Value {
 public:
  explicit Refusing(bool is_switch) : switch_(is_switch) {}
  std::string String() const override { return ""; }
  Error Set(std::string_view) override { return Error::Of("refused"); }
  bool IsSwitch() const override { return switch_; }
  std::string_view Kind() const override { return switch_ ? "" : "value"; }

 private:
  bool switch_;
};

TEST(FlagSetTest, RefusedCommandLinesPrintMessageAndUsageThenExitTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-dry-rum"}, "flag provided but not defined: -dry-rum"},
      {{"-cal"}, "flag needs an argument: -cal"},
      {{"---cal"}, "bad flag syntax: ---cal"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-quiet=yes"}, "invalid boolean value \"yes\" for -quiet: parse error"},
      {{"-quiet="}, "invalid boolean value \"\" for -quiet: parse error"},
      {{"-sw"}, "invalid boolean flag sw: refused"},
      {{"-val", "a\tb"}, "invalid value \"a\\tb\" for flag -val: refused"},
  };
  for (const Case& c : cases) {
    Tool t;
    t.set.Var(std::make_unique<Refusing>(true), "sw", "refusing switch");
    t.set.Var(std::make_unique<Refusing>(false), "val", "refusing value");
    Error e = t.set.Parse(c.args);
    EXPECT_EQ(e.text(), c.message);
    EXPECT_EQ(t.exit_status, 2) << c.message;
    std::string text = t.out.text();
    EXPECT_EQ(text.substr(0, c.message.size() + 1), c.message + "\n");
    EXPECT_NE(text.find("Usage of tool:\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  -val value\n    \trefusing value\n"), std::string::npos) << text;
  }
}

TEST(FlagSetTest, ContinueOnErrorReturnsWithoutExit) {
  FlagSet set("tool", ErrorHandling::kContinueOnError);
  Capture out;
  set.SetOutput(out.file());
  bool called = false;
  set.SetExitFunction([&](int) { called = true; });
  EXPECT_EQ(set.Parse({"-nope"}).text(), "flag provided but not defined: -nope");
  EXPECT_FALSE(called);
  EXPECT_EQ(out.text(), "flag provided but not defined: -nope\nUsage of tool:\n");
}

TEST(FlagSetTest, UndefinedHelpRequestShowsUsageAndExitsZero) {
  FlagSet set("tool");
  Capture out;
  set.SetOutput(out.file());
  std::optional<int> status;
  set.SetExitFunction([&](int s) { status = s; });
  EXPECT_EQ(set.Parse({"-help"}).text(), kHelpRequested);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out.text(), "Usage of tool:\n");
}

TEST(FlagSetTest, LookupAndSetByName) {
  Tool t;
  EXPECT_FALSE(t.set.Parsed());
  EXPECT_EQ(t.set.Lookup("nope"), nullptr);
  const Flag* remove = t.set.Lookup("remove");
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove->value->String(), "error");
  EXPECT_EQ(remove->default_value, "error");

  EXPECT_TRUE(t.set.Set("remove", "all").ok());
  EXPECT_EQ(t.remove, "all");
  EXPECT_EQ(remove->value->String(), "all");
  EXPECT_EQ(remove->default_value, "error");
  EXPECT_TRUE(t.set.IsSet("remove"));

  EXPECT_EQ(t.set.Set("nope", "x").text(), "no such flag -nope");
  EXPECT_EQ(t.set.Set("quiet", "maybe").text(), "parse error");
  EXPECT_FALSE(t.quiet);
  EXPECT_FALSE(t.set.IsSet("quiet"));
  EXPECT_TRUE(t.set.Set("quiet", "T").ok());
  EXPECT_TRUE(t.quiet);
  EXPECT_EQ(t.out.text(), "");
}

TEST(FlagSetTest, VisitListsTheOptionsSetInByteOrder) {
  Tool t;
  std::vector<std::string> names;
  auto visited = [&] {
    names.clear();
    t.set.Visit([&](const Flag& f) { names.push_back(f.name); });
    return names;
  };
  EXPECT_TRUE(visited().empty());
  // A value equal to the default counts as set all the same.
  ASSERT_TRUE(t.set.Parse({"-remove", "error", "-quiet=false", "-h"}).ok());
  EXPECT_EQ(visited(), (std::vector<std::string>{"h", "quiet", "remove"}));
  ASSERT_TRUE(t.set.Set("cal", "Work").ok());
  EXPECT_EQ(visited(), (std::vector<std::string>{"cal", "h", "quiet", "remove"}));
}

TEST(FlagSetTest, SetWithoutOperandsRefusesLeftoverWords) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // "" when the line is taken
  } cases[] = {
      {{"-cal", "Work"}, ""},
      {{"-quiet", "--"}, ""},
      {{"-cal", "Work", "stray", "-quiet"}, "unexpected argument \"stray\""},
      {{"stray"}, "unexpected argument \"stray\""},
      {{"-quiet", "false"}, "unexpected argument \"false\""},  // a switch takes no next word
      {{"-quiet", "--", "-cal"}, "unexpected argument \"-cal\""},
      {{"-"}, "unexpected argument \"-\""},
      {{"-cal", "Work", ""}, "unexpected argument \"\""},
      {{"-cal", "Work", "a\tb"}, "unexpected argument \"a\\tb\""},
      {{"-nope", "stray"}, "flag provided but not defined: -nope"},  // the first refusal is the one shown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Tool t;
    t.set.SetTakesOperands(false);
    Error e = t.set.Parse(c.args);
    EXPECT_EQ(e.text(), c.message);
    if (c.message.empty()) {
      EXPECT_FALSE(t.exit_status.has_value());
      EXPECT_EQ(t.out.text(), "");
      continue;
    }
    EXPECT_EQ(t.exit_status, 2);
    EXPECT_EQ(t.out.text(), c.message + "\n" + kToolUsage);
  }
}

TEST(DurationValueTest, AcceptedForms) {
  using std::chrono::milliseconds;
  struct Case {
    std::string text;
    milliseconds value;
    std::string shown;
  } cases[] = {
      {"90s", std::chrono::seconds(90), "1m30s"},
      {"10m", std::chrono::minutes(10), "10m0s"},
      {"1h", std::chrono::hours(1), "1h0m0s"},
      {"1m30s", std::chrono::seconds(90), "1m30s"},
      {"1h30m", std::chrono::minutes(90), "1h30m0s"},
      {"1h0m5s", std::chrono::seconds(3605), "1h0m5s"},
      {"1500ms", milliseconds(1500), "1.5s"},
      {"1.5s", milliseconds(1500), "1.5s"},
      {"1.5m", std::chrono::seconds(90), "1m30s"},
      {"0.25h1m", std::chrono::minutes(16), "16m0s"},
      {"2.0001s", milliseconds(2000), "2s"},  // to the millisecond
      {"250ms", milliseconds(250), "250ms"},
      {"0h1s", std::chrono::seconds(1), "1s"},
      {"007s", std::chrono::seconds(7), "7s"},
      {"24h", std::chrono::hours(24), "24h0m0s"},
      {"1439m60s", std::chrono::hours(24), "24h0m0s"},
      {"1d", std::chrono::hours(24), "24h0m0s"},
      {"0.5d", std::chrono::hours(12), "12h0m0s"},
      {"0w1d", std::chrono::hours(24), "24h0m0s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    milliseconds target{};
    DurationValue value(&target);
    EXPECT_TRUE(value.Set(c.text).ok());
    EXPECT_EQ(target, c.value);
    EXPECT_EQ(value.String(), c.shown);
    // What is shown reads back the same.
    EXPECT_TRUE(value.Set(c.shown).ok());
    EXPECT_EQ(target, c.value);
  }
}

TEST(DurationValueTest, RefusedForms) {
  const std::string malformed = "not a duration such as 90s, 10m or 1h30m";
  struct Case {
    std::string text, error;
  } cases[] = {
      {"", malformed},       {"90", malformed},     {"s", malformed},
      {"1.m", malformed},    {".5s", malformed},    {"1.5.5s", malformed},
      {"1,5s", malformed},   {"-1m", malformed},    {"+1m", malformed},
      {"1 m", malformed},    {" 1m", malformed},    {"1m ", malformed},
      {"1M", malformed},     {"1D", malformed},     {"1sec", malformed},
      {"1h1d", malformed},   {"1d1w", malformed},   {"1days", malformed},
      {"30s1m", malformed},  {"1m1m", malformed},   {"1h30", malformed},
      {"1us", malformed},    {"1\xc2\xb5s", malformed},
      {"0s", "must be more than 0s"},               {"0h0m0s", "must be more than 0s"},
      {"0.5ms", "must be more than 0s"},            {"0.0000000001h", malformed},
      {"24h1ms", "must be at most 24h"},            {"25h", "must be at most 24h"},
      {"99999999999999999999s", "must be at most 24h"},
      {"1d1ms", "must be at most 24h"},             {"2d", "must be at most 24h"},
      {"1w", "must be at most 24h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::chrono::milliseconds target(42);
    DurationValue value(&target);
    EXPECT_EQ(value.Set(c.text).text(), c.error);
    EXPECT_EQ(target, std::chrono::milliseconds(42));  // unchanged
  }
}

// A longer limit, such as a span of the calendar takes: days and weeks.
TEST(DurationValueTest, LongerLimit) {
  using std::chrono::hours;
  const std::chrono::milliseconds longest = hours(24 * 36500);
  struct Case {
    std::string text;
    std::chrono::milliseconds value;  // zero when refused
    std::string error;
  } cases[] = {
      {"30d", hours(24 * 30), ""},
      {"52w", hours(24 * 7 * 52), ""},
      {"1w2d12h", hours(24 * 9 + 12), ""},
      {"1.5w", hours(24 * 7 + 84), ""},
      {"36500d", longest, ""},
      {"720h", hours(720), ""},
      {"36500d1s", {}, "must be at most 36500d"},
      {"5215w", {}, "must be at most 36500d"},
      {"9999999w", {}, "must be at most 36500d"},
      {"99999999w", {}, "must be at most 36500d"},
      {"30 d", {}, "not a duration such as 90s, 10m or 1h30m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::chrono::milliseconds target{};
    DurationValue value(&target, longest);
    EXPECT_EQ(value.Set(c.text).text(), c.error);
    EXPECT_EQ(target, c.value);
    if (!c.error.empty()) continue;
    // What is shown reads back the same.
    EXPECT_TRUE(value.Set(value.String()).ok());
    EXPECT_EQ(target, c.value);
  }
}

TEST(DurationValueTest, OnTheCommandLine) {
  FlagSet set("tool");
  Capture out;
  set.SetOutput(out.file());
  std::optional<int> status;
  set.SetExitFunction([&](int s) { status = s; });
  std::chrono::milliseconds timeout{};
  set.DurationVar(&timeout, "timeout", std::chrono::minutes(5), "Longest time.");
  EXPECT_EQ(timeout, std::chrono::minutes(5));
  EXPECT_EQ(set.Lookup("timeout")->default_value, "5m0s");
  EXPECT_EQ(set.Parse({"-timeout", "10s"}).text(), "");
  EXPECT_EQ(timeout, std::chrono::seconds(10));
  EXPECT_EQ(set.Parse({"-timeout=10"}).text(),
            "invalid value \"10\" for flag -timeout: not a duration such as 90s, 10m or 1h30m");
  EXPECT_EQ(status, 2);
  EXPECT_EQ(out.text().substr(out.text().find("Usage of tool:\n")),
            "Usage of tool:\n  -timeout duration\n    \tLongest time. (default \"5m0s\")\n");
}

TEST(FlagSetTest, OutputIsStandardErrorUnlessSet) {
  FlagSet set("tool");
  EXPECT_EQ(set.Output(), stderr);
}

TEST(FlagSetDeathTest, RedefinitionAborts) {
  FlagSet set("tool");
  std::string a;
  set.StringVar(&a, "a", "", "");
  EXPECT_DEATH(set.StringVar(&a, "a", "", ""), "tool flag redefined: a");
  EXPECT_DEATH(set.StringVar(&a, "b=c", "", ""), "contains =");
}

}  // namespace
}  // namespace ferrow::options
