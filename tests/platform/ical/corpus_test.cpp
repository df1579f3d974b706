// The reader on real-world feeds kept beside the repository: each one decodes
// or fails with one of the reader's errors, and agrees with the recorded
// outcome and VEVENT count where one is recorded. The record predates the
// reader's tolerances: a feed recorded as refused for a bad line, or for a
// byte-order mark or white space before its first line, is now read, with
// that line dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ical/decoder.h"
#include "platform/ical/encoder.h"

namespace ferrow::ical {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(FERROW_SOURCE_DIR) / ".." / "shared" / "corpus" / "ics";

// The beginnings of the reader's errors (the whole text where it has no operand).
const std::vector<std::string> kReaderErrors = {
    "EOF",
    "ical: malformed content line: missing colon",
    "ical: malformed content line: empty property name",
    "ical: malformed param: missing equal sign",
    "ical: malformed param: empty param name",
    "ical: malformed param value: unterminated quoted string",
    "ical: malformed param value: illegal double-quote",
    "ical: malformed property: expected colon",
    "ical: unexpected character '",
    "ical: malformed component: expected BEGIN property, got \"",
    "ical: malformed component: expected END property for \"",
    "ical: invalid toplevel component name: expected \"VCALENDAR\", got \"",
};

// The errors of one line, which the reader now drops instead.
bool IsLineError(const std::string& text) {
  return text.rfind("ical: malformed content line", 0) == 0 || text.rfind("ical: malformed param", 0) == 0 ||
         text.rfind("ical: malformed property", 0) == 0 || text.rfind("ical: unexpected character", 0) == 0;
}

bool IsReaderError(const std::string& text) {
  for (const std::string& e : kReaderErrors) {
    bool whole = e.back() != '"' && e.back() != '\'';
    if (whole ? text == e : text.rfind(e, 0) == 0) return true;
  }
  return false;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Expected {
  bool accepted;
  size_t vevents;
  std::string reason;
};

// expected.tsv: file, accepted (yes/no), vevents, reason; a header line first.
std::map<std::string, Expected> ReadExpected() {
  std::map<std::string, Expected> out;
  std::ifstream in(kCorpus / "expected.tsv");
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (header) {
      header = false;
      continue;
    }
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) cols.push_back(col);
    if (cols.size() < 3) continue;
    out[cols[0]] = Expected{cols[1] == "yes", static_cast<size_t>(std::stoul(cols[2])), cols.size() > 3 ? cols[3] : ""};
  }
  return out;
}

size_t CountEvents(const Component& calendar) {
  return static_cast<size_t>(std::count_if(calendar.children().begin(), calendar.children().end(),
                                           [](const auto& c) { return c->name() == "VEVENT"; }));
}

TEST(CorpusTest, EveryFeedDecodesOrFailsWithAReaderError) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "no corpus at " << kCorpus;
  auto expected = ReadExpected();
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(kCorpus)) {
    if (entry.path().extension() == ".ics") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  size_t compared = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string bytes = ReadAll(file);
    std::vector<std::string> dropped;
    auto r = Decode(std::string_view(bytes), &dropped);
    if (!r.ok()) {
      EXPECT_TRUE(IsReaderError(r.error().text())) << r.error().text();
    }
    auto it = expected.find(file.filename().string());
    if (it == expected.end()) continue;
    ++compared;
    const Expected& want = it->second;
    if (want.accepted) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(CountEvents(*r.value()), want.vevents);
    } else if (r.ok()) {
      const bool mark = want.reason.find("\\ufeffBEGIN") != std::string::npos && bytes.starts_with("\xef\xbb\xbf");
      const bool indented = want.reason.starts_with("ical: malformed component: expected BEGIN property, got ' ") &&
                            (bytes.starts_with(" ") || bytes.starts_with("\t"));
      EXPECT_TRUE(mark || indented || (IsLineError(want.reason) && !dropped.empty()))
          << "recorded as refused for " << want.reason;
    } else {
      if (IsLineError(want.reason)) {
        // That line is dropped now; the damage to the structure found later
        // still refuses the feed.
        EXPECT_FALSE(IsLineError(r.error().text())) << r.error().text();
      } else {
        // The recorded reason quotes its operands its own way; compare up to the first quote.
        std::string reason = want.reason.substr(0, want.reason.find_first_of("'\""));
        EXPECT_EQ(r.error().text().substr(0, reason.size()), reason);
      }
    }
    if (r.ok()) {
      // What the writer accepts reads back to the same text.
      auto first = Encode(*r.value());
      if (first.ok()) {
        auto again = Decode(std::string_view(first.value()));
        ASSERT_TRUE(again.ok()) << again.error().text();
        auto second = Encode(*again.value());
        ASSERT_TRUE(second.ok()) << second.error().text();
        EXPECT_EQ(second.value(), first.value());
      }
    }
  }
  EXPECT_GT(compared, 0u) << "expected.tsv names none of the files";
}

}  // namespace
}  // namespace ferrow::ical
