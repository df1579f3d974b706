#include "platform/ical/encoder.h"

#include <algorithm>
#include <initializer_list>
#include <numeric>
#include <string_view>
#include <vector>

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
    if (Error e = WantExactlyOne(c, {"PRODID", "VERSION"})) return e;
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
    if (Error e = WantExactlyOne(c, {"DTSTAMP", "UID"})) return e;
    return WantAtMostOne(c, {"DTSTART", "CLASS", "CREATED", "DESCRIPTION", "GEO", "LAST-MODIFIED", "LOCATION",
                             "ORGANIZER", "PRIORITY", "RRULE", "SEQUENCE", "STATUS", "SUMMARY", "TRANSP", "URL",
                             "RECURRENCE-ID", "DTEND", "DURATION", "COLOR"});
  }
  return Error();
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
    if (Error e = Start(root)) return e;
    stack.push_back({&root, 0});
    while (!stack.empty()) {
      Open& top = stack.back();
      const auto& children = top.c->children();
      if (top.next_child == children.size()) {
        if (Error e = Line("END", {}, top.c->name())) return e;
        stack.pop_back();
        continue;
      }
      const Component* child = children[top.next_child++].get();
      if (child == nullptr) continue;
      if (Error e = Start(*child)) return e;
      stack.push_back({child, 0});
    }
    return Error();
  }

 private:
  // Checks a component and writes its BEGIN line and its properties.
  Error Start(const Component& c) {
    if (Error e = Check(c)) return e;
    if (Error e = Line("BEGIN", {}, c.name())) return e;
    const std::vector<Property>& props = c.props();
    order_.resize(props.size());
    std::iota(order_.begin(), order_.end(), size_t{0});
    std::stable_sort(order_.begin(), order_.end(),
                     [&](size_t a, size_t b) { return props[a].name() < props[b].name(); });
    for (size_t i : order_) {
      const Property& p = props[i];
      if (Error e = Line(p.name(), p.params(), p.value())) return e;
    }
    return Error();
  }

  Error Line(std::string_view name, const std::vector<Param>& params, std::string_view value) {
    out_ += name;
    if (!params.empty()) {
      param_order_.resize(params.size());
      std::iota(param_order_.begin(), param_order_.end(), size_t{0});
      std::stable_sort(param_order_.begin(), param_order_.end(),
                       [&](size_t a, size_t b) { return params[a].name < params[b].name; });
      for (size_t i : param_order_) {
        const Param& p = params[i];
        out_ += ';';
        out_ += p.name;
        out_ += '=';
        for (size_t j = 0; j < p.values.size(); ++j) {
          const std::string& v = p.values[j];
          if (j > 0) out_ += ',';
          if (v.find('"') != std::string::npos) {
            return Error::Of("ical: failed to encode param value: contains a double-quote");
          }
          if (v.find_first_of(";:,") != std::string::npos) {
            out_ += '"';
            out_ += v;
            out_ += '"';
          } else {
            out_ += v;
          }
        }
      }
    }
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
  std::vector<size_t> param_order_;
};

}  // namespace

Result<std::string> Encode(const Component& calendar) {
  std::string out;
  if (Error e = Writer(&out).Write(calendar)) return e;
  return out;
}

}  // namespace ferrow::ical
