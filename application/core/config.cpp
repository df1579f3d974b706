#include "application/core/config.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "platform/text/format.h"
#include "platform/text/quote.h"
#include "platform/text/unicode_space.h"

namespace ferrow::core {
namespace {

// The largest line, with its line end, that the configuration reader takes.
constexpr size_t kMaxLine = 0x10000;
// The most the configuration reader reads of one stream.
constexpr size_t kMaxConfigSize = size_t{1} << 20;

// Reads lines from a stream through a buffer of at most kMaxLine bytes. A
// line ends at "\n"; a "\r" before it is dropped; a last line without "\n" is
// a line too. A line that does not fit in the buffer, or a read error, ends
// the lines (a read error after the last full line gives the bytes read
// before it as a last line). Past kMaxConfigSize bytes it stops and says so
// (too_large).
class LineScanner {
 public:
  explicit LineScanner(std::FILE* stream) : stream_(stream) {}

  bool Next(std::string* line) {
    while (true) {
      size_t newline = pending_.find('\n', searched_);
      if (newline != std::string::npos) {
        Take(newline, newline + 1, line);
        return true;
      }
      searched_ = pending_.size();
      if (ended_) {
        if (pending_.empty()) return false;
        Take(pending_.size(), pending_.size(), line);
        return true;
      }
      if (pending_.size() >= kMaxLine) return false;  // too long: stop silently
      if (read_ > kMaxConfigSize) {
        too_large_ = true;
        return false;
      }
      char chunk[4096];
      size_t want = std::min({sizeof chunk, kMaxLine - pending_.size(), kMaxConfigSize + 1 - read_});
      size_t got = std::fread(chunk, 1, want, stream_);
      pending_.append(chunk, got);
      read_ += got;
      if (got < want) ended_ = true;  // end of stream or read error
    }
  }

 private:
  void Take(size_t end, size_t next, std::string* line) {
    line->assign(pending_, 0, end);
    if (!line->empty() && line->back() == '\r') line->pop_back();
    pending_.erase(0, next);
    searched_ = 0;
  }

  std::FILE* stream_;
  std::string pending_;
  size_t searched_ = 0;
  size_t read_ = 0;
  bool ended_ = false;
  bool too_large_ = false;

 public:
  bool too_large() const { return too_large_; }
};

Error Fail(ConfigError error, ConfigError* out) {
  Error e = error.AsError();
  if (out != nullptr) *out = std::move(error);
  return e;
}

}  // namespace

Error ApplyConfigFlag(options::FlagSet& set, std::string_view name, ConfigError* config_error) {
  const options::Flag* flag = set.Lookup(name);
  if (flag == nullptr) return Fail(ConfigError{"missing flag: " + std::string(name), 0}, config_error);
  std::string path = flag->value->String();
  if (path.empty()) return Error();
  return ApplyConfigFile(set, path, flag->default_value, config_error);
}

Error ApplyConfigFile(options::FlagSet& set, const std::string& path, const std::string& default_path,
                      ConfigError* config_error) {
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) {
    int err = errno;
    if (err == ENOENT && path == default_path) return Error();
    return Error::Of("open " + path + ": " + std::strerror(err));
  }
  Error e = ApplyConfig(set, file, config_error);
  std::fclose(file);
  return e;
}

Error ApplyConfig(options::FlagSet& set, std::FILE* stream, ConfigError* config_error) {
  // The options the command line gave, noted before the file sets any.
  std::set<std::string, std::less<>> given;
  if (set.Parsed()) set.Visit([&given](const options::Flag& flag) { given.insert(flag.name); });
  LineScanner scanner(stream);
  std::string text;
  int64_t number = 0;
  while (scanner.Next(&text)) {
    ++number;
    std::string_view line = TrimUnicodeSpace(text);
    if (line.empty() || line.front() == '#') continue;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      return Fail(ConfigError{"missing equals: " + std::string(line), number}, config_error);
    }
    std::string_view key = TrimUnicodeSpace(line.substr(0, equals));
    std::string_view value = TrimUnicodeSpace(line.substr(equals + 1));
    if (!value.empty() && value.front() == '"' && value.back() == '"') {
      value.remove_prefix(1);
      if (!value.empty() && value.back() == '"') value.remove_suffix(1);
    }
    if (given.contains(key)) continue;  // a value given on the command line wins
    if (Error e = set.Set(key, value); !e.ok()) return e;
  }
  if (scanner.too_large()) {
    return Fail(ConfigError{"configuration larger than " + SizeText(kMaxConfigSize), number + 1}, config_error);
  }
  return Error();
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> kept;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view element = path.substr(i, slash - i);
    i = slash + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
      }
      continue;
    }
    kept.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) out += '/';
    out += kept[k];
  }
  return out.empty() ? "." : out;
}

Result<std::string> ExpandPath(System& system, std::string_view path) {
  if (path.size() < 2 || path.substr(0, 2) != "~/") return std::string(path);
  std::optional<std::string> home = system.GetEnv("HOME");
  if (!home || home->empty()) return Error::Of("$HOME is not defined");
  return CleanPath(*home + "/" + std::string(path.substr(2)));
}

}  // namespace ferrow::core
