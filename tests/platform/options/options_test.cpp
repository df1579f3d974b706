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
