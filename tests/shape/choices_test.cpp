// The options of what is mirrored, as the command line gives them.
#include "shape/choices.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "application/core/config.h"
#include "tests/support/capture.h"
#include "tests/support/case_name.h"

namespace ferrow::shape {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

struct ChoiceRow {
  std::vector<std::string> args;
  std::string error;  // "" when accepted
  // What the choices show when accepted.
  std::string shown;
};

// The choices as one line: each one that differs from the default.
std::string Shown(const Choices& c) {
  std::string out;
  auto add = [&](const std::string& s) { out += (out.empty() ? "" : " ") + s; };
  for (const Filter& f : c.includes) add("include[" + f.text + "]");
  for (const Filter& f : c.excludes) add("exclude[" + f.text + "]");
  if (c.past) add("past=" + std::to_string(std::chrono::duration_cast<hours>(*c.past).count()) + "h");
  if (c.future) add("future=" + std::to_string(std::chrono::duration_cast<hours>(*c.future).count()) + "h");
  if (c.busy_only) add("busy-only");
  if (c.alarms == Alarms::kDrop) add("alarms=drop");
  if (c.alarms == Alarms::kReplace) add("alarms=" + std::to_string(c.alarm_lead.count()) + "ms");
  if (!c.prefix.empty()) add("prefix=" + c.prefix);
  if (c.transp == Transp::kOpaque) add("transp=opaque");
  if (c.transp == Transp::kTransparent) add("transp=transparent");
  return out;
}

const std::string kFields = "one of summary, description, location, categories, class, status, any";

const ChoiceRow kChoiceRows[] = {
    {{}, "", ""},
    {{"-include", "summary=Team A"}, "", "include[summary=Team A]"},
    {{"-include", "summary=A", "-include=location=(?i)home"}, "", "include[summary=A] include[location=(?i)home]"},
    {{"-exclude", "status=CANCELLED", "-exclude", "any=(?i)cancel+ed"},
     "",
     "exclude[status=CANCELLED] exclude[any=(?i)cancel+ed]"},
    {{"-include", "categories=^Sport$", "-exclude", "class=PRIVATE", "-exclude", "description="},
     "",
     "include[categories=^Sport$] exclude[class=PRIVATE] exclude[description=]"},
    {{"-include", "title=x"}, "invalid value \"title=x\" for flag -include: unknown field \"title\": " + kFields, ""},
    {{"-include", "Summary=x"},
     "invalid value \"Summary=x\" for flag -include: unknown field \"Summary\": " + kFields,
     ""},
    {{"-exclude", "summary"}, "invalid value \"summary\" for flag -exclude: not FIELD=REGEX", ""},
    {{"-exclude", "=x"}, "invalid value \"=x\" for flag -exclude: unknown field \"\": " + kFields, ""},
    {{"-include", "summary=(a"}, "invalid value \"summary=(a\" for flag -include: bad pattern: missing ): (a", ""},
    {{"-include", "summary=(a)\\1"},
     "invalid value \"summary=(a)\\\\1\" for flag -include: bad pattern: invalid escape sequence: \\1",
     ""},
    {{"-past", "30d", "-future", "52w"}, "", "past=720h future=8736h"},
    {{"-past", "1h30m"}, "", "past=1h"},
    {{"-future", "36500d"}, "", "future=876000h"},
    {{"-past", "30"}, "invalid value \"30\" for flag -past: not a duration such as 90s, 10m or 1h30m", ""},
    {{"-future", "0d"}, "invalid value \"0d\" for flag -future: must be more than 0s", ""},
    {{"-future", "36501d"}, "invalid value \"36501d\" for flag -future: must be at most 36500d", ""},
    {{"-busy-only"}, "", "busy-only"},
    {{"-alarms", "keep"}, "", ""},
    {{"-alarms", "drop"}, "", "alarms=drop"},
    {{"-alarms", "15m"}, "", "alarms=900000ms"},
    {{"-alarms", "1d"}, "", "alarms=86400000ms"},
    {{"-alarms", "drop", "-alarms", "keep"}, "", ""},
    {{"-alarms", "never"},
     "invalid value \"never\" for flag -alarms: not keep, drop or a duration such as 15m or 1d: not a duration such "
     "as 90s, 10m or 1h30m",
     ""},
    {{"-alarms", "0s"},
     "invalid value \"0s\" for flag -alarms: not keep, drop or a duration such as 15m or 1d: must be more than 0s",
     ""},
    {{"-prefix", "[Club] "}, "", "prefix=[Club] "},
    {{"-transp", "opaque"}, "", "transp=opaque"},
    {{"-transp", "transparent"}, "", "transp=transparent"},
    {{"-transp", "keep"}, "", ""},
    {{"-transp", "free"}, "invalid value \"free\" for flag -transp: not keep, opaque or transparent", ""},
};

class ShapeChoicesTest : public ::testing::TestWithParam<ChoiceRow> {};

TEST_P(ShapeChoicesTest, ParsesOrRefusesWithTheUsage) {
  const ChoiceRow& row = GetParam();
  options::FlagSet set("ferrow");
  testing::MemoryFile out;
  set.SetOutput(out.file());
  std::optional<int> status;
  set.SetExitFunction([&](int s) { status = s; });
  Choices choices;
  RegisterOptions(set, choices);
  Error e = set.Parse(row.args);
  EXPECT_EQ(e.text(), row.error);
  if (row.error.empty()) {
    EXPECT_FALSE(status.has_value());
    EXPECT_EQ(Shown(choices), row.shown);
    EXPECT_EQ(choices.Any(), !row.shown.empty());
  } else {
    // A refused command line: status 2, the message, then the usage listing.
    EXPECT_EQ(status, 2);
    EXPECT_EQ(out.text().substr(0, row.error.size() + 1), row.error + "\n");
    EXPECT_NE(out.text().find("Usage of ferrow:\n"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ShapeChoicesTest, ::testing::ValuesIn(kChoiceRows), CaseNames([](const ChoiceRow& r) {
                           std::string name;
                           for (const std::string& a : r.args) name += a + " ";
                           return name;
                         }));

}  // namespace
}  // namespace ferrow::shape

namespace ferrow::shape {
namespace {

// Every option is a key of the configuration file, a filter key may come
// more than once, and the command line wins over the file.
TEST(ShapeChoicesTest, KeysOfTheConfigurationFile) {
  const std::string file =
      "include = summary=(?i)team a\n"
      "include = location=North\n"
      "exclude = status=CANCELLED\n"
      "past = 30d\nfuture = 52w\nbusy-only = true\nalarms = 15m\n"
      "prefix = \"[Club] \"\ntransp = transparent\n";
  for (bool command_line : {false, true}) {
    SCOPED_TRACE(command_line);
    options::FlagSet set("ferrow", options::ErrorHandling::kContinueOnError);
    Choices c;
    RegisterOptions(set, c);
    std::vector<std::string> args;
    if (command_line) args = {"-include", "summary=B", "-past", "1d", "-alarms", "drop", "-prefix", ""};
    ASSERT_TRUE(set.Parse(args).ok());
    std::FILE* stream = fmemopen(const_cast<char*>(file.data()), file.size(), "r");
    ASSERT_NE(stream, nullptr);
    Error e = core::ApplyConfig(set, stream);
    std::fclose(stream);
    ASSERT_TRUE(e.ok()) << e.text();
    EXPECT_EQ(Shown(c),
              command_line ? "include[summary=B] exclude[status=CANCELLED] past=24h future=8736h busy-only alarms=drop "
                             "transp=transparent"
                           : "include[summary=(?i)team a] include[location=North] exclude[status=CANCELLED] "
                             "past=720h future=8736h busy-only alarms=900000ms prefix=[Club]  transp=transparent");
  }
}

}  // namespace
}  // namespace ferrow::shape
