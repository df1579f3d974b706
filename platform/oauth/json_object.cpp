#include "platform/oauth/json_object.h"

#include <nlohmann/json.hpp>

#include <string>

#include "platform/text/format.h"

namespace ferrow::oauth {
namespace {

constexpr size_t kMostNesting = 32;

// Reads the events nlohmann's parser hands on (its SAX interface: no
// document is built, and nothing throws) into the members of the outermost
// object. Every handler returns false to stop the parse: at an error, past
// the nesting limit, or at a top-level value that is no object.
class Members final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::map<std::string, std::string> members;
  size_t error_at = 0;  // the byte where the parse stopped

  bool null() override { return Scalar("null"); }
  bool boolean(bool value) override { return Scalar(value ? "true" : "false"); }
  bool number_integer(number_integer_t value) override { return Scalar(std::to_string(value)); }
  bool number_unsigned(number_unsigned_t value) override { return Scalar(std::to_string(value)); }
  bool number_float(number_float_t, const string_t& written) override { return Scalar(written); }
  bool string(string_t& value) override { return Scalar(std::move(value)); }
  bool binary(binary_t&) override { return false; }  // never in JSON text
  bool start_object(std::size_t) override { return Open(); }
  bool key(string_t& name) override {
    key_ = std::move(name);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return depth_ > 0 && Open(); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    error_at = position;
    return false;
  }

 private:
  // A value: a member's when directly in the outermost object.
  bool Scalar(std::string value) {
    if (depth_ == 0) return false;
    if (depth_ == 1) members.try_emplace(key_, std::move(value));  // a name given twice keeps its first value
    return true;
  }
  bool Open() {
    if (depth_ == 1) members.try_emplace(key_, "");  // a nested object or array reads as ""
    return ++depth_ <= kMostNesting;
  }
  bool Close() {
    --depth_;
    return true;
  }

  size_t depth_ = 0;
  std::string key_;
};

}  // namespace

Result<std::map<std::string, std::string>> ParseJsonObject(std::string_view text) {
  Members reader;
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader)) {
    return Errorf("invalid JSON at byte %d", reader.error_at);
  }
  return std::move(reader.members);
}

}  // namespace ferrow::oauth
