#include "platform/regex/regex.h"

#include <gtest/gtest.h>

#include <string>

namespace ferrow::regex {
namespace {

TEST(PatternTest, FindsAnywhereInTheText) {
  struct Row {
    std::string pattern, text;
    bool found;
  } rows[] = {
      {"Cancel", "Match Cancelled", true},
      {"^Cancel", "Match Cancelled", false},
      {"(?i)cancel", "CANCELLED", true},
      {"cancel", "CANCELLED", false},
      {"^$", "", true},
      {"Zürich", "FC Zürich – Basel", true},
      {"^.{3}$", "Zür", true},  // UTF-8: three characters, four bytes
      {"a|b", "xyz", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern + " in " + row.text);
    Result<Pattern> p = Pattern::Compile(row.pattern);
    ASSERT_TRUE(p.ok()) << p.error().text();
    EXPECT_EQ(p.value().Find(row.text), row.found);
    EXPECT_EQ(p.value().text(), row.pattern);
  }
}

TEST(PatternTest, RefusedPatternsSayWhy) {
  EXPECT_EQ(Pattern::Compile("(a").error().text(), "missing ): (a");
  EXPECT_EQ(Pattern::Compile("a**").error().text(), "bad repetition operator: **");
  // Back-references are not RE2's: they would need backtracking.
  EXPECT_EQ(Pattern::Compile("(a)\\1").error().text(), "invalid escape sequence: \\1");
}

TEST(PatternTest, TheEmptyPatternMatchesNothing) { EXPECT_FALSE(Pattern().Find("")); }

}  // namespace
}  // namespace ferrow::regex
