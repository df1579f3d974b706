#include "platform/metrics/text_format.h"

#include <gtest/gtest.h>

#include "platform/system/fake_system.h"

namespace ferrow::metrics {
namespace {

TEST(MetricsTextFormat, WritesHelpTypeAndOneLinePerSampleWithTheCommonLabelsFirst) {
  const std::vector<Family> families = {
      {"run_outcome", "How it ended.", "gauge", {{{}, 1}}},
      {"run_objects", "Objects.", "gauge", {{{{"change", "added"}}, 12}, {{{"change", "removed"}}, 0.5}}},
  };
  EXPECT_EQ(Format({{"mirror", "team"}, {"calendar", "Work"}}, families),
            "# HELP run_outcome How it ended.\n"
            "# TYPE run_outcome gauge\n"
            "run_outcome{mirror=\"team\",calendar=\"Work\"} 1\n"
            "# HELP run_objects Objects.\n"
            "# TYPE run_objects gauge\n"
            "run_objects{mirror=\"team\",calendar=\"Work\",change=\"added\"} 12\n"
            "run_objects{mirror=\"team\",calendar=\"Work\",change=\"removed\"} 0.5\n");
  EXPECT_EQ(Format({}, {{"bare", "No labels.", "counter", {{{}, 3}}}}),
            "# HELP bare No labels.\n# TYPE bare counter\nbare 3\n");
}

TEST(MetricsTextFormat, NumbersAreWholeOrShortestAndReadBackTheSame) {
  struct Case {
    double value;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{{0, "0"},
                                         {1734500000, "1734500000"},
                                         {1734500000.125, "1734500000.125"},
                                         {0.1, "0.1"},
                                         {-2, "-2"},
                                         {1e21, "1e+21"}}) {
    const std::string text = Format({}, {{"m", "h", "gauge", {{{}, c.value}}}});
    EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), "m " + c.text + "\n") << c.value;
    EXPECT_EQ(FindValue(text, "m", {}), c.value) << c.text;
  }
}

TEST(MetricsTextFormat, LabelValuesAndHelpAreEscapedAndReadBack) {
  const Labels odd = {{"calendar", "Team \"Work\" \\ calendar\nnext"}, {"mirror", ""}};
  const std::string text = Format(odd, {{"m", "A help\\text\nsecond line", "gauge", {{{}, 7}}}});
  EXPECT_EQ(text,
            "# HELP m A help\\\\text\\nsecond line\n"
            "# TYPE m gauge\n"
            "m{calendar=\"Team \\\"Work\\\" \\\\ calendar\\nnext\",mirror=\"\"} 7\n");
  EXPECT_EQ(FindValue(text, "m", odd), 7);
}

TEST(MetricsTextFormat, FindValueWantsTheSameNameAndExactlyTheSameLabels) {
  const std::string text =
      "# HELP last When.\n"
      "# TYPE last gauge\n"
      "last{mirror=\"a\",calendar=\"Work\"} 100\n"
      "last{mirror=\"b\",calendar=\"Work\"} 200\n"
      "last{calendar=\"Home\", mirror=\"a\",} 300 1734500000000\n"
      "last_other{mirror=\"a\",calendar=\"Work\"} 400\n"
      "  last{mirror=\"c\",calendar=\"Work\"}\t500\n"
      "last{mirror=\"d\",calendar=\"Work\"} not-a-number\n"
      "last{mirror=\"e\",calendar=\"Work} 1\n"
      "{mirror=\"a\"} 1\n";
  struct Case {
    std::string name;
    Labels labels;
    std::optional<double> want;
  };
  for (const Case& c : std::vector<Case>{
           {"last", {{"mirror", "a"}, {"calendar", "Work"}}, 100},
           {"last", {{"calendar", "Work"}, {"mirror", "b"}}, 200},  // any order
           {"last", {{"mirror", "a"}, {"calendar", "Home"}}, 300},  // spaces, a trailing comma, a timestamp
           {"last", {{"mirror", "c"}, {"calendar", "Work"}}, 500},  // leading blanks, a tab
           {"last_other", {{"mirror", "a"}, {"calendar", "Work"}}, 400},
           {"last", {{"mirror", "a"}}, std::nullopt},  // fewer labels
           {"last", {{"mirror", "a"}, {"calendar", "Work"}, {"x", "y"}}, std::nullopt},
           {"las", {{"mirror", "a"}, {"calendar", "Work"}}, std::nullopt},
           {"last", {{"mirror", "d"}, {"calendar", "Work"}}, std::nullopt},  // value does not parse
           {"last", {{"mirror", "e"}, {"calendar", "Work"}}, std::nullopt},  // unterminated label value
       }) {
    EXPECT_EQ(FindValue(text, c.name, c.labels), c.want) << c.name << " " << c.labels.size();
  }
  EXPECT_EQ(FindValue("", "last", {}), std::nullopt);
  EXPECT_EQ(FindValue("last 5", "last", {}), 5);
}

TEST(MetricsTextFormat, WriteFileReplacesTheFileReadableByOthers) {
  FakeSystem system;
  system.files.insert_or_assign("/var/lib/m.prom", std::string("old"));
  const std::vector<Family> families = {{"m", "h", "gauge", {{{}, 1}}}};
  ASSERT_TRUE(WriteFile(system, "/var/lib/m.prom", {{"calendar", "Work"}}, families).ok());
  EXPECT_EQ(system.files.at("/var/lib/m.prom").value(), Format({{"calendar", "Work"}}, families));
  EXPECT_EQ(system.modes.at("/var/lib/m.prom"), 0644u);

  system.replace_error = Error::Of("create /var/lib/m.prom: Permission denied");
  EXPECT_EQ(WriteFile(system, "/var/lib/m.prom", {}, families).text(), "create /var/lib/m.prom: Permission denied");
}

}  // namespace
}  // namespace ferrow::metrics
