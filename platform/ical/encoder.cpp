#include "platform/ical/encoder.h"

#include <algorithm>
#include <initializer_list>
#include <numeric>
#include <string_view>
#include <vector>

#include "platform/text/ascii.h"
#include "platform/text/format.h"

namespace ferrow::ical {

namespace {

Error WantExactlyOne(const Component& c, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    size_t n = c.CountProps(name);
    if (n != 1) return Errorf("ical: failed to encode %q: want exactly one %q property, got %v", c.name(), name, n);
  }
  return Error();
}

Error WantAtMostOne(const Component& c, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    size_t n = c.CountProps(name);
    if (n > 1) return Errorf("ical: failed to encode %q: want at most one %q property, got %v", c.name(), name, n);
  }
  return Error();
}

// The checks a component must pass before it is written.
Error Check(const Component& c) {
  if (c.name() == "VCALENDAR") {
    if (c.children().empty()) return Error::Of("ical: failed to encode VCALENDAR: calendar is empty");
    if (Error e = WantExactlyOne(c, {"PRODID", "VERSION"}); !e.ok()) return e;
    return WantAtMostOne(c, {"CALSCALE", "METHOD", "UID", "LAST-MODIFIED", "URL", "REFRESH-INTERVAL", "SOURCE",
                             "COLOR"});
  }
  if (c.name() == "VEVENT") {
    for (const auto& child : c.children()) {
      if (child && child->name() != "VALARM") {
        return Errorf("ical: failed to encode VEVENT: nested %q components are forbidden, only VALARM is allowed",
                      child->name());
      }
    }
    if (c.CountProps("DTEND") > 0 && c.CountProps("DURATION") > 0) {
      return Error::Of("ical: failed to encode VEVENT: only one of DTEND and DURATION can be specified");
    }
    if (Error e = WantExactlyOne(c, {"DTSTAMP", "UID"}); !e.ok()) return e;
    return WantAtMostOne(c, {"DTSTART", "CLASS", "CREATED", "DESCRIPTION", "GEO", "LAST-MODIFIED", "LOCATION",
                             "ORGANIZER", "PRIORITY", "RRULE", "SEQUENCE", "STATUS", "SUMMARY", "TRANSP", "URL",
                             "RECURRENCE-ID", "DTEND", "DURATION", "COLOR"});
  }
  return Error();
}

// Byte order of the upper-cased names.
bool UpperLess(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(ToUpper(a[i]));
    unsigned char y = static_cast<unsigned char>(ToUpper(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

class Writer {
 public:
  explicit Writer(std::string* out) : out_(*out) {}

  // Writes the tree depth first without recursion.
  Error Write(const Component& root) {
    struct Open {
      const Component* c;
      size_t next_child;
    };
    std::vector<Open> stack;
    if (Error e = Start(root); !e.ok()) return e;
    stack.push_back({&root, 0});
    while (!stack.empty()) {
      Open& top = stack.back();
      const auto& children = top.c->children();
      if (top.next_child == children.size()) {
        if (Error e = Plain("END", top.c->name()); !e.ok()) return e;
        stack.pop_back();
        continue;
      }
      const Component* child = children[top.next_child++].get();
      if (child == nullptr) continue;
      if (Error e = Start(*child); !e.ok()) return e;
      stack.push_back({child, 0});
    }
    return Error();
  }

 private:
  // Checks a component and writes its BEGIN line and its properties.
  Error Start(const Component& c) {
    if (Error e = Check(c); !e.ok()) return e;
    if (Error e = Plain("BEGIN", c.name()); !e.ok()) return e;
    const std::vector<Property>& props = c.props();
    order_.resize(props.size());
    std::iota(order_.begin(), order_.end(), size_t{0});
    std::stable_sort(order_.begin(), order_.end(),
                     [&](size_t a, size_t b) { return props[a].name() < props[b].name(); });
    for (size_t i : order_) {
      if (Error e = Write(props[i]); !e.ok()) return e;
    }
    return Error();
  }

  Error Plain(std::string_view name, std::string_view value) {
    out_ += name;
    return Value(value);
  }

  Error Write(const Property& p) {
    out_ += p.name();
    p.ParamValues(&values_);
    if (!values_.empty()) {
      // Each parameter is the run of values from one marked first.
      starts_.clear();
      for (size_t i = 0; i < values_.size(); ++i) {
        if (values_[i].first || i == 0) starts_.push_back(i);
      }
      std::stable_sort(starts_.begin(), starts_.end(),
                       [&](size_t a, size_t b) { return UpperLess(values_[a].name, values_[b].name); });
      for (size_t start : starts_) {
        out_ += ';';
        for (char c : values_[start].name) out_ += ToUpper(c);
        out_ += '=';
        for (size_t j = start; j < values_.size() && (j == start || !values_[j].first); ++j) {
          std::string_view v = values_[j].value;
          if (j > start) out_ += ',';
          if (v.find('"') != std::string_view::npos) {
            return Error::Of("ical: failed to encode param value: contains a double-quote");
          }
          if (v.find_first_of(";:,") != std::string_view::npos) {
            out_ += '"';
            out_ += v;
            out_ += '"';
          } else {
            out_ += v;
          }
        }
      }
    }
    return Value(p.value());
  }

  // Writes ":" and the value and ends the line.
  Error Value(std::string_view value) {
    if (value.find_first_of("\r\n") != std::string_view::npos) {
      return Error::Of("ical: failed to encode property value: contains a CR or LF");
    }
    out_ += ':';
    out_ += value;
    out_ += "\r\n";
    return Error();
  }

  std::string& out_;
  std::vector<size_t> order_;
  std::vector<ParamValue> values_;
  std::vector<size_t> starts_;
};

}  // namespace

// Parameters are written in ascending byte order of their names, values
// joined by ",", quoted when they hold ";", ":" or ",".
Result<std::string> Encode(const Component& calendar) {
  std::string out;
  if (Error e = Writer(&out).Write(calendar); !e.ok()) return e;
  return out;
}

}  // namespace ferrow::ical
