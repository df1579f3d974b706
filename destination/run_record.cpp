#include "destination/run_record.h"

#include <array>
#include <cstdio>
#include <utility>

#include "build_config.h"
#include "platform/caldav/xml.h"
#include "platform/text/ascii.h"

namespace ferrow::destination {
namespace {

constexpr std::string_view kCalendarServer = "http://calendarserver.org/ns/";
constexpr std::string_view kRecordForm = "1";

std::string Namespace() { return "https://" + std::string(kPublisherDomain) + "/ns/ferrow"; }

// The bytes kept as they are in a value; every other one as %XX.
bool Plain(char c) {
  return IsAlnum(c) || std::string_view("-._~:/+").find(c) != std::string_view::npos;
}

std::string Escaped(std::string_view text, char escape) {
  std::string out;
  for (char c : text) {
    if (Plain(c) && c != escape) {
      out += c;
      continue;
    }
    char hex[4];
    std::snprintf(hex, sizeof hex, "%c%02X", escape, static_cast<unsigned char>(c));
    out += hex;
  }
  return out;
}

std::optional<std::string> Unescaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || !IsHexDigit(text[i + 1]) || !IsHexDigit(text[i + 2])) return std::nullopt;
    out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
    i += 2;
  }
  return out;
}

// The fields in their written order.
std::array<std::pair<std::string_view, std::string RunRecord::*>, 6> Fields() {
  return {{{"etag", &RunRecord::feed_etag},
           {"modified", &RunRecord::feed_modified},
           {"feed", &RunRecord::feed_digest},
           {"kind", &RunRecord::token_kind},
           {"token", &RunRecord::token},
           {"options", &RunRecord::options}}};
}

}  // namespace

std::string EncodeRecord(const RunRecord& record) {
  std::string text(kRecordForm);
  for (const auto& [name, field] : Fields()) {
    text += ' ';
    text += name;
    text += '=';
    text += Escaped(record.*field, '%');
  }
  return text;
}

std::optional<RunRecord> ParseRecord(std::string_view text) {
  const std::vector<std::string_view> words = SplitAt(Trim(text), ' ');
  const auto fields = Fields();
  if (words.size() != fields.size() + 1 || words[0] != kRecordForm) return std::nullopt;
  RunRecord record;
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string_view word = words[i + 1];
    const std::string_view name = fields[i].first;
    if (word.size() <= name.size() || !word.starts_with(name) || word[name.size()] != '=') return std::nullopt;
    std::optional<std::string> value = Unescaped(word.substr(name.size() + 1));
    if (!value) return std::nullopt;
    record.*fields[i].second = std::move(*value);
  }
  return record;
}

caldav::PropertyName RecordProperty(std::string_view mirror) {
  return caldav::PropertyName{Namespace(), mirror.empty() ? "run" : "run." + Escaped(mirror, '_')};
}

std::vector<caldav::PropertyName> LookupProperties(std::string_view mirror) {
  return {{std::string(caldav::kDav), "sync-token"}, {std::string(kCalendarServer), "getctag"},
          RecordProperty(mirror)};
}

CalendarState ReadCalendarState(const caldav::CalendarEntry& calendar) {
  CalendarState state;
  const caldav::PropertyValues& also = calendar.also;
  if (also.size() != 3) return state;
  state.sync_token = std::string(Trim(also[0].value_or("")));
  state.ctag = std::string(Trim(also[1].value_or("")));
  state.has_record = also[2].has_value();
  if (also[2]) state.record = ParseRecord(*also[2]);
  return state;
}

RecordUse UseRecord(const CalendarState& state, bool full) {
  if (full || !state.record || state.record->token.empty()) return RecordUse::kNone;
  const RunRecord& record = *state.record;
  // A sync-token the listing does not show (Cyrus shows none in its Depth 1
  // answer) is asked after all: the report of the changes since the
  // recorded one tells as much in one request.
  if (record.token_kind == "sync") {
    return state.sync_token == record.token ? RecordUse::kSameToken : RecordUse::kAskChanges;
  }
  if (record.token_kind == "ctag" && state.sync_token.empty() && !state.ctag.empty()) {
    return state.ctag == record.token ? RecordUse::kSameToken : RecordUse::kChanged;
  }
  return RecordUse::kNone;
}

bool NoMemberChanged(const caldav::Changes& changes) { return changes.paths.empty() && !changes.truncated; }

bool EndsEarly(const RunRecord& record, std::string_view options, bool not_modified,
               std::string_view bytes_digest) {
  if (record.options != options) return false;
  return not_modified || (!bytes_digest.empty() && bytes_digest == record.feed_digest);
}

Error KeepRecord(caldav::Client& client, std::string_view calendar_path, std::string_view mirror,
                 const CalendarState& found, RunRecord record) {
  const Error no_token = Error::Of("the calendar has no change token");
  if (found.sync_token.empty() && found.ctag.empty()) return no_token;
  const std::vector<caldav::PropertyName> names = LookupProperties(mirror);
  Result<caldav::PropertyValues> tokens =
      client.ReadProperties(calendar_path, {names[0], names[1]});
  if (!tokens.ok()) return tokens.error();
  const std::string sync_token(Trim(tokens.value()[0].value_or("")));
  const std::string ctag(Trim(tokens.value()[1].value_or("")));
  if (!sync_token.empty()) {
    record.token_kind = "sync";
    record.token = sync_token;
  } else if (!ctag.empty()) {
    record.token_kind = "ctag";
    record.token = ctag;
  } else {
    return no_token;
  }
  return client.SetProperty(calendar_path, names[2], EncodeRecord(record));
}

Error ClearRecord(caldav::Client& client, std::string_view calendar_path, std::string_view mirror) {
  return client.RemoveProperty(calendar_path, RecordProperty(mirror));
}

}  // namespace ferrow::destination
