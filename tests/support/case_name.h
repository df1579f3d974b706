// Names for the rows of a parameterised test, made from a row's own text so
// that a failing row is found by its name: the text's ASCII letters and
// digits, every run of other bytes written as one "_", none at either end
// ("DTSTART;VALUE=DATE:20240229" is "DTSTART_VALUE_DATE_20240229"); an
// empty text is "empty". GoogleTest wants every name of a table once, so a
// name that comes again gets "_2", "_3", ... after it.
//
//   INSTANTIATE_TEST_SUITE_P(Table, SomeTest, testing::ValuesIn(kRows),
//                            CaseNames([](const Row& r) { return r.text; }));
//
// A table is an array of rows given to ValuesIn rather than rows written
// inside Values(...): GoogleTest's macro compiles its generator expression
// twice, and Values makes a template of every row's type, so a long inline
// table cost its test file a fifth of its compile time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

inline std::string CaseName(std::string_view text) {
  std::string out;
  bool gap = false;
  for (char c : text) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!word) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += '_';
    gap = false;
    out += c;
  }
  return out.empty() ? "empty" : out;
}

// A name generator for INSTANTIATE_TEST_SUITE_P: text_of gives a row's text.
// GoogleTest evaluates the generator anew for every row, so the names seen
// so far are kept per table (each table's text_of has a type of its own),
// by row index, so that asking again for a row gives the same name.
template <class TextOf>
auto CaseNames(TextOf text_of) {
  return [text_of](const auto& info) {
    static std::map<std::string, std::vector<size_t>> rows_by_name;
    std::string name = CaseName(text_of(info.param));
    std::vector<size_t>& rows = rows_by_name[name];
    auto at = std::find(rows.begin(), rows.end(), info.index);
    if (at == rows.end()) at = rows.insert(rows.end(), info.index);
    const size_t n = static_cast<size_t>(at - rows.begin()) + 1;
    return n == 1 ? name : name + "_" + std::to_string(n);
  };
}

// A name generator for a table whose rows carry their own name (a member
// `name`).
inline constexpr auto RowName = [](const auto& info) { return std::string(info.param.name); };

}  // namespace ferrow
