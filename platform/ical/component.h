// The iCalendar model: a Component (VCALENDAR, VEVENT, VALARM, ...) holds its
// properties and its child components in order; a Property holds an upper-case
// name, its parameters and its value text exactly as stored, escapes
// unresolved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow::ical {

// One parameter of a property: its upper-case name and its values in order.
struct Param {
  std::string name;
  std::vector<std::string> values;

  bool operator==(const Param&) const = default;
};

// One value of a parameter as a view, in stored order; first marks the first
// value of each parameter. The name is as stored (compare without regard to
// case, or upper-case it).
struct ParamValue {
  std::string_view name;
  std::string_view value;
  bool first;
};

// One property: an upper-case name, its parameters and its value text.
// A decoded feed stays in memory for the whole run, so a Property made
// by the decoder is a view into the feed's bytes, and each decoded Component
// keeps those bytes alive (shared). Its parameters are parsed on first use.
// Lines unfolded from continuation lines, or whose name needed upper-casing,
// are copied once into blocks shared the same way. A Property only owns
// storage when it was built in code or copied.
class Property {
 public:
  // A property built in code. The name and the parameter names are
  // upper-cased; the value is kept as given (escape it first for TEXT).
  Property(std::string name, std::string value, std::vector<ical::Param> params = {});

  // A copy owns its bytes, so it stays valid wherever it is moved to.
  Property(const Property& other);
  Property& operator=(const Property& other);
  Property(Property&&) noexcept;
  Property& operator=(Property&&) noexcept;
  ~Property();

  // The upper-case name.
  std::string_view name() const { return {data_, name_len()}; }
  // The value text as stored, escapes unresolved.
  std::string_view value() const { return {data_ + name_len() + params_len() + 1, value_len_}; }
  // The parameters in stored order (parsed on first use and kept).
  const std::vector<ical::Param>& params() const;
  // The first value of the named parameter, or "" when it is absent.
  std::string_view Param(std::string_view name) const;
  // Every parameter value in stored order into *out (cleared first), without
  // parsing the parameters into params().
  void ParamValues(std::vector<ParamValue>* out) const;
  // Whether the two are the same property to the byte: name, value and
  // parameters (their stored text where both have one, else as parsed). A
  // quick test that parses nothing in the common case; false only says that
  // they are not written alike.
  bool SameAs(const Property& other) const;

 private:
  friend class Decoder;
  struct Extra;
  static constexpr uint32_t kLong = UINT32_MAX;  // the lengths are in extra_
  Property() = default;
  // A property whose bytes "NAME;PARAMS:VALUE" live as long as the component
  // holding it (the decoder's use).
  static Property View(const char* line, size_t name_len, size_t params_len, size_t value_len);
  size_t name_len() const;
  size_t params_len() const;
  // The raw parameter text ";A=1;B=2", as stored.
  std::string_view raw_params() const { return {data_ + name_len(), params_len()}; }

  const char* data_ = nullptr;  // "NAME;PARAMS:VALUE"
  uint32_t name_len_ = 0;
  uint32_t params_len_ = 0;     // of the raw parameter text, leading ';' included
  size_t value_len_ = 0;
  mutable std::unique_ptr<Extra> extra_;  // owned bytes, parsed parameters, long lengths
};

// One component: its name, its properties and its children, in stored order.
// Properties are kept in one flat vector in stored order; the properties of
// one name are those of that name in that order. Lookups by name compare
// without regard to ASCII case. Children are shared pointers, so an event can
// be placed into another calendar without being copied.
class Component {
 public:
  // An empty component; the name is upper-cased.
  static std::shared_ptr<Component> Make(std::string name);
  explicit Component(std::string name);
  // Tears the tree down without recursion, however deep it is.
  ~Component();
  // A copy has copies of the properties and shares the children.
  Component(const Component&) = default;
  Component& operator=(const Component&) = default;
  Component(Component&&) noexcept = default;
  Component& operator=(Component&&) noexcept = default;

  // The upper-case name.
  std::string_view name() const { return name_; }

  // All properties in stored order.
  const std::vector<Property>& props() const { return props_; }
  std::vector<Property>& props() { return props_; }
  // All properties of one name, in stored order.
  std::vector<const Property*> Props(std::string_view name) const;
  // The first property of that name, or nullptr.
  const Property* Prop(std::string_view name) const;
  // How many properties of that name there are.
  size_t CountProps(std::string_view name) const;
  // Appends a property after the others of its name.
  void AddProp(Property prop);
  // Removes every property of that name.
  void RemoveProps(std::string_view name);

  const std::vector<std::shared_ptr<Component>>& children() const { return children_; }
  std::vector<std::shared_ptr<Component>>& children() { return children_; }

 private:
  friend class Decoder;
  std::string name_;
  std::vector<Property> props_;
  std::vector<std::shared_ptr<Component>> children_;
  // The decoded bytes (and unfolded lines) that this component's properties
  // view, kept alive here.
  std::shared_ptr<const void> bytes_;
};

// Calls f on root and on every component nested in it, each before those
// nested in it and siblings in stored order, without recursion: a tree of
// any depth costs no stack. f returns false to stop the walk; the result is
// false when it stopped. Null children are passed over.
template <class C, class F>
bool ForEachComponent(C& root, F f) {
  std::vector<C*> pending = {&root};
  while (!pending.empty()) {
    C* c = pending.back();
    pending.pop_back();
    if (!f(*c)) return false;
    const auto& children = c->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      if (*it) pending.push_back(it->get());
    }
  }
  return true;
}

// The value of component's first property of that name as stored, "" when
// there is none (or no component).
std::string FirstValue(const Component* component, std::string_view name);
// An event's start as its DTSTART shows it, for listings: the value, and the
// zone its TZID names after a space; "-" without one.
std::string StartText(const Component* event);

}  // namespace ferrow::ical
