#include "platform/ical/decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/text/ascii.h"
#include "platform/text/format.h"
#include "platform/text/quote.h"

namespace ferrow::ical {

namespace {

constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

// The parts of one content line: NAME, the raw parameter text ";..." and the
// value after the colon.
struct ContentLine {
  size_t name_len = 0;
  size_t params_len = 0;
  std::string_view name;
  std::string_view value;
};

// Splits a content line, checking the grammar of its name and parameters.
Error ParseContentLine(std::string_view line, ContentLine* out) {
  const size_t n = line.size();
  size_t i = 0;
  while (i < n && line[i] != ';' && line[i] != ':') ++i;
  if (i == n) return Error::Of("ical: malformed content line: missing colon");
  if (i == 0) return Error::Of("ical: malformed content line: empty property name");
  out->name_len = i;
  while (i < n && line[i] == ';') {
    ++i;
    size_t j = i;
    while (j < n && line[j] != '=' && line[j] != ';' && line[j] != ':') ++j;
    if (j == n || line[j] != '=') return Error::Of("ical: malformed param: missing equal sign");
    if (j == i) return Error::Of("ical: malformed param: empty param name");
    i = j + 1;
    for (;;) {
      if (i < n && line[i] == '"') {
        const void* close = std::memchr(line.data() + i + 1, '"', n - i - 1);
        if (close == nullptr) return Error::Of("ical: malformed param value: unterminated quoted string");
        i = static_cast<size_t>(static_cast<const char*>(close) - line.data()) + 1;
        if (i == n) return Error::Of("ical: malformed property: expected colon");
        char c = line[i];
        if (c != ',' && c != ':' && c != ';') {
          return Errorf("ical: unexpected character %q after decoding param value",
                        DecodeRune(line.substr(i)).rune);
        }
      } else {
        while (i < n && line[i] != ',' && line[i] != ';' && line[i] != ':') {
          if (line[i] == '"') return Error::Of("ical: malformed param value: illegal double-quote");
          ++i;
        }
        if (i == n) return Error::Of("ical: malformed property: expected colon");
      }
      if (line[i] == ',') {
        ++i;
        continue;
      }
      break;
    }
  }
  // line[i] is the colon that ends the name and parameters.
  out->params_len = i - out->name_len;
  out->name = line.substr(0, out->name_len);
  out->value = line.substr(i + 1);
  return Error();
}

}  // namespace

// What the components of one decoding keep alive: the input, and the blocks
// holding the lines that had to be copied (unfolded, or with a lower-case name).
class DecoderStore {
 public:
  explicit DecoderStore(std::shared_ptr<const std::string> input) : input_(std::move(input)) {}
  const std::string& input() const { return *input_; }

  // A stable copy of s; lines are packed into blocks of 64 KiB or more. The
  // copies of one decoding never add up to more than its input (an unfolded
  // line is shorter than its folded text), so a smaller input gets a single
  // block of its own size: a calendar-query decodes thousands of small objects.
  char* Copy(std::string_view s) {
    if (s.size() > left_) {
      size_t size = std::max(s.size(), std::min(kBlock, input_->size()));
      blocks_.push_back(std::make_unique<char[]>(size));
      next_ = blocks_.back().get();
      left_ = size;
    }
    char* at = next_;
    if (!s.empty()) std::memcpy(at, s.data(), s.size());
    next_ += s.size();
    left_ -= s.size();
    return at;
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;
  std::shared_ptr<const std::string> input_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

// Reads content lines from the bytes and builds the component tree without
// recursion, so that deep nesting cannot exhaust the stack.
class Decoder {
 public:
  Decoder(std::shared_ptr<const std::string> bytes, std::vector<std::string>* dropped, std::string_view bare)
      : store_(std::make_shared<DecoderStore>(std::move(bytes))),
        pos_(store_->input().data()),
        end_(store_->input().data() + store_->input().size()),
        dropped_(dropped),
        bare_(bare) {
    if (store_->input().starts_with(kByteOrderMark)) pos_ += kByteOrderMark.size();
    // White space before the first line (an indented file) is no part of it.
    for (; pos_ != end_ && (*pos_ == ' ' || *pos_ == '\t' || *pos_ == '\r' || *pos_ == '\n'); ++pos_) {
      if (*pos_ == '\n') ++physical_lines_;
    }
  }

  Result<std::shared_ptr<Component>> Run() {
    std::string_view line;
    bool first = true;
    while (NextLogicalLine(&line)) {
      ContentLine cl;
      if (Error e = ParseContentLine(line, &cl); !e.ok()) {
        if (first) return e;
        if (dropped_) dropped_->push_back(Format("ical: line %d dropped: %s", line_number_, e));
        continue;
      }
      if (first) {
        first = false;
        if (!EqualFold(cl.name, "BEGIN")) {
          return Errorf("ical: malformed component: expected BEGIN property, got %q", ToUpper(cl.name));
        }
        std::string name = ToUpper(cl.value);
        if (name != "VCALENDAR") {
          return Errorf("ical: invalid toplevel component name: expected %q, got %q", "VCALENDAR", name);
        }
        Open(std::move(name));
        continue;
      }
      if (EqualFold(cl.name, "BEGIN")) {
        if (frames_.size() + left_out_.size() >= static_cast<size_t>(kMaxComponentDepth)) {
          return Errorf("ical: malformed component: components nested deeper than %d", kMaxComponentDepth);
        }
        std::string name = ToUpper(cl.value);
        // Inside a bare component (directly under the root): what it nests is left out.
        const bool in_bare = frames_.size() == 2 && !bare_.empty() && frames_.back().component->name_ == bare_;
        if (!left_out_.empty() || in_bare) {
          left_out_.push_back(std::move(name));
        } else {
          Open(std::move(name));
        }
      } else if (EqualFold(cl.name, "END")) {
        const std::string& open = left_out_.empty() ? frames_.back().component->name_ : left_out_.back();
        if (!EqualFold(cl.value, open)) {
          return Errorf("ical: malformed component: expected END property for %q, got %q", open, cl.value);
        }
        if (!left_out_.empty()) {
          left_out_.pop_back();
          continue;
        }
        std::shared_ptr<Component> done = Close();
        if (frames_.empty()) return done;
      } else if (left_out_.empty()) {
        props_.push_back(MakeProperty(line, cl));
      }
    }
    return Error::Of("EOF");
  }

 private:
  struct Frame {
    std::shared_ptr<Component> component;
    size_t props_start;  // index of its first property in props_
  };

  void Open(std::string name) {
    auto c = std::make_shared<Component>(std::string());
    c->name_ = std::move(name);
    c->bytes_ = store_;
    if (!frames_.empty()) frames_.back().component->children_.push_back(c);
    frames_.push_back(Frame{std::move(c), props_.size()});
  }

  std::shared_ptr<Component> Close() {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    std::vector<Property>& dst = f.component->props_;
    dst.reserve(props_.size() - f.props_start);
    for (size_t i = f.props_start; i < props_.size(); ++i) dst.push_back(std::move(props_[i]));
    props_.erase(props_.begin() + static_cast<std::ptrdiff_t>(f.props_start), props_.end());
    f.component->children_.shrink_to_fit();
    return std::move(f.component);
  }

  // A property viewing the line in the input when it can, else a copy of it.
  Property MakeProperty(std::string_view line, const ContentLine& cl) {
    const bool lower = HasLower(cl.name);
    if (!joined_ && !lower) return Property::View(line.data(), cl.name_len, cl.params_len, cl.value.size());
    char* copy = store_->Copy(line);
    for (size_t i = 0; lower && i < cl.name_len; ++i) {
      copy[i] = ToUpper(copy[i]);
    }
    return Property::View(copy, cl.name_len, cl.params_len, cl.value.size());
  }

  // The next physical line without its line end, or false at the end.
  bool NextPhysicalLine(std::string_view* line) {
    if (pos_ == end_) return false;
    ++physical_lines_;
    const char* nl = static_cast<const char*>(std::memchr(pos_, '\n', static_cast<size_t>(end_ - pos_)));
    const char* stop = nl ? nl : end_;
    size_t len = static_cast<size_t>(stop - pos_);
    if (nl && len > 0 && pos_[len - 1] == '\r') --len;
    *line = std::string_view(pos_, len);
    pos_ = nl ? nl + 1 : end_;
    return true;
  }

  // The next logical line: a non-empty physical line with its continuation
  // lines joined (empty lines between them skipped). It views the input when
  // nothing was joined, else folded_.
  bool NextLogicalLine(std::string_view* line) {
    std::string_view cur;
    if (has_pending_) {
      cur = pending_;
      line_number_ = pending_number_;
      has_pending_ = false;
    } else {
      do {
        if (!NextPhysicalLine(&cur)) return false;
      } while (cur.empty());
      line_number_ = physical_lines_;
    }
    bool joined = false;
    std::string_view next;
    while (NextPhysicalLine(&next)) {
      if (next.empty()) continue;
      if (next[0] == ' ' || next[0] == '\t') {
        if (!joined) {
          folded_.assign(cur);
          joined = true;
        }
        folded_.append(next.substr(1));
        continue;
      }
      pending_ = next;
      pending_number_ = physical_lines_;
      has_pending_ = true;
      break;
    }
    joined_ = joined;
    *line = joined ? std::string_view(folded_) : cur;
    return true;
  }

  std::shared_ptr<DecoderStore> store_;
  const char* pos_;
  const char* end_;
  std::string_view pending_;
  size_t pending_number_ = 0;
  bool has_pending_ = false;
  size_t physical_lines_ = 0;  // read so far
  size_t line_number_ = 0;     // of the first physical line of the current line
  std::vector<std::string>* dropped_;
  std::string folded_;
  bool joined_ = false;  // whether the current line is in folded_
  std::vector<Frame> frames_;
  std::vector<Property> props_;  // properties of all open components, innermost last
  // The name of the components under the root kept bare ("" for none), and
  // the components being read and left out, innermost last.
  std::string_view bare_;
  std::vector<std::string> left_out_;
};

Result<std::shared_ptr<Component>> Decode(std::shared_ptr<const std::string> bytes,
                                          std::vector<std::string>* dropped, std::string_view bare) {
  if (!bytes) return Error::Of("EOF");
  return Decoder(std::move(bytes), dropped, bare).Run();
}

Result<std::shared_ptr<Component>> Decode(std::string_view bytes, std::vector<std::string>* dropped) {
  return Decode(std::make_shared<const std::string>(bytes), dropped);
}

}  // namespace ferrow::ical
