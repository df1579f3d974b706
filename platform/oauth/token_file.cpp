#include "platform/oauth/token_file.h"

#include <vector>

#include "platform/text/ascii.h"
#include "platform/text/format.h"

namespace ferrow::oauth {
namespace {

std::string* Field(TokenFile& file, std::string_view key) {
  if (key == "client_id") return &file.client_id;
  if (key == "client_secret") return &file.client_secret;
  if (key == "authorization_endpoint") return &file.authorization_endpoint;
  if (key == "token_endpoint") return &file.token_endpoint;
  if (key == "scope") return &file.scope;
  if (key == "refresh_token") return &file.refresh_token;
  return nullptr;
}

struct Line {
  std::string_view text;  // without its line end
  std::string_view key;   // "" for a blank line or a comment
  std::string_view value;
  bool has_equals = true;
};

// The lines of text, each split into key and value as the configuration
// file reader splits them.
std::vector<Line> Lines(std::string_view text) {
  std::vector<Line> out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    Line line;
    line.text = text.substr(at, end - at);
    at = end + 1;
    std::string_view body = Trim(line.text);
    if (!body.empty() && body.front() != '#') {
      const size_t equals = body.find('=');
      if (equals == std::string_view::npos) {
        line.has_equals = false;
      } else {
        line.key = Trim(body.substr(0, equals));
        line.value = Trim(body.substr(equals + 1));
        if (line.value.size() >= 2 && line.value.front() == '"' && line.value.back() == '"') {
          line.value = line.value.substr(1, line.value.size() - 2);
        }
      }
    }
    out.push_back(line);
  }
  return out;
}

}  // namespace

Result<TokenFile> ParseTokenFile(std::string_view text) {
  TokenFile file;
  std::vector<std::string_view> seen;
  int number = 0;
  for (const Line& line : Lines(text)) {
    ++number;
    if (!line.has_equals) return Errorf("line %d: missing equals", number);
    if (line.key.empty() && line.value.empty()) continue;
    std::string* field = Field(file, line.key);
    if (field == nullptr) return Errorf("line %d: unknown key", number);
    for (std::string_view key : seen) {
      if (key == line.key) return Errorf("line %d: key %q given twice", number, line.key);
    }
    seen.push_back(line.key);
    *field = std::string(line.value);
  }
  if (file.authorization_endpoint.empty() && file.token_endpoint.empty()) {
    file.authorization_endpoint = std::string(kGoogleAuthorizationEndpoint);
    file.token_endpoint = std::string(kGoogleTokenEndpoint);
    if (file.scope.empty()) file.scope = std::string(kGoogleScope);
  }
  return file;
}

std::string SetTokenFileValue(std::string_view text, std::string_view key, std::string_view value) {
  const std::string written = std::string(key) + " = " + std::string(value);
  std::string out;
  bool done = false;
  for (const Line& line : Lines(text)) {
    if (line.key == key && !done) {
      out += written;
      done = true;
    } else {
      out += line.text;
    }
    out += '\n';
  }
  if (!done) out += written + "\n";
  return out;
}

}  // namespace ferrow::oauth
