#include "platform/ical/component.h"

#include <utility>

#include "platform/text/ascii.h"

namespace ferrow::ical {

namespace {

// Walks the raw parameter text ";NAME=v1,"v2";OTHER=x" as the decoder
// accepted it. For each value calls f(name, value, first_of_param); f returns
// false to stop. Tolerates any bytes.
template <class F>
void ForEachParamValue(std::string_view raw, F f) {
  size_t i = 0;
  const size_t n = raw.size();
  while (i < n && raw[i] == ';') {
    ++i;
    size_t eq = i;
    while (eq < n && raw[eq] != '=') ++eq;
    std::string_view name = raw.substr(i, eq - i);
    i = eq + 1;
    bool first = true;
    while (i <= n) {
      std::string_view value;
      if (i < n && raw[i] == '"') {
        size_t close = raw.find('"', i + 1);
        if (close == std::string_view::npos) close = n;
        value = raw.substr(i + 1, close - i - 1);
        i = close + 1;
      } else {
        size_t end = i;
        while (end < n && raw[end] != ',' && raw[end] != ';') ++end;
        value = raw.substr(i, end - i);
        i = end;
      }
      if (!f(name, value, first)) return;
      first = false;
      if (i < n && raw[i] == ',') {
        ++i;
        continue;
      }
      break;
    }
  }
}

const std::vector<Param>& EmptyParams() {
  static const std::vector<Param> empty;
  return empty;
}

}  // namespace

struct Property::Extra {
  std::string owned;                // the bytes data_ points into, when owned
  std::vector<ical::Param> params;  // valid when parsed
  bool parsed = false;
  size_t name_len = 0;              // when name_len_ is kLong
  size_t params_len = 0;            // when params_len_ is kLong
};

size_t Property::name_len() const { return name_len_ != kLong ? name_len_ : extra_->name_len; }
size_t Property::params_len() const { return params_len_ != kLong ? params_len_ : extra_->params_len; }

Property::Property(std::string name, std::string value, std::vector<ical::Param> params) {
  extra_ = std::make_unique<Extra>();
  const size_t name_len = name.size();
  value_len_ = value.size();
  extra_->owned = ToUpper(std::move(name));
  extra_->owned += ':';
  extra_->owned += value;
  for (ical::Param& p : params) p.name = ToUpper(std::move(p.name));
  extra_->params = std::move(params);
  extra_->parsed = true;
  data_ = extra_->owned.data();
  if (name_len < kLong) {
    name_len_ = static_cast<uint32_t>(name_len);
  } else {
    name_len_ = kLong;
    extra_->name_len = name_len;
  }
  params_len_ = 0;
}

Property::Property(const Property& other) { *this = other; }

Property& Property::operator=(const Property& other) {
  if (this == &other) return *this;
  auto extra = std::make_unique<Extra>();
  extra->owned.assign(other.data_, other.name_len() + other.params_len() + 1 + other.value_len_);
  if (other.extra_) {
    if (other.extra_->parsed) {
      extra->params = other.extra_->params;
      extra->parsed = true;
    }
    extra->name_len = other.extra_->name_len;
    extra->params_len = other.extra_->params_len;
  }
  extra_ = std::move(extra);
  data_ = extra_->owned.data();
  name_len_ = other.name_len_;
  params_len_ = other.params_len_;
  value_len_ = other.value_len_;
  return *this;
}

Property::~Property() = default;
Property::Property(Property&&) noexcept = default;
Property& Property::operator=(Property&&) noexcept = default;

Property Property::View(const char* line, size_t name_len, size_t params_len, size_t value_len) {
  Property p;
  p.data_ = line;
  p.value_len_ = value_len;
  if (name_len < kLong && params_len < kLong) {
    p.name_len_ = static_cast<uint32_t>(name_len);
    p.params_len_ = static_cast<uint32_t>(params_len);
  } else {
    p.extra_ = std::make_unique<Extra>();
    p.name_len_ = p.params_len_ = kLong;
    p.extra_->name_len = name_len;
    p.extra_->params_len = params_len;
  }
  return p;
}

const std::vector<Param>& Property::params() const {
  if (extra_ && extra_->parsed) return extra_->params;
  if (params_len() == 0) return EmptyParams();
  if (!extra_) extra_ = std::make_unique<Extra>();
  std::vector<ical::Param>& out = extra_->params;
  ForEachParamValue(raw_params(), [&](std::string_view name, std::string_view value, bool first) {
    if (first) out.push_back(ical::Param{ToUpper(name), {}});
    out.back().values.emplace_back(value);
    return true;
  });
  extra_->parsed = true;
  return out;
}

std::string_view Property::Param(std::string_view name) const {
  if (extra_ && extra_->parsed) {
    for (const ical::Param& p : extra_->params) {
      if (EqualFold(p.name, name)) return p.values.empty() ? std::string_view() : p.values[0];
    }
    return {};
  }
  std::string_view found;
  ForEachParamValue(raw_params(), [&](std::string_view n, std::string_view value, bool first) {
    if (first && EqualFold(n, name)) {
      found = value;
      return false;
    }
    return true;
  });
  return found;
}

void Property::ParamValues(std::vector<ParamValue>* out) const {
  out->clear();
  if (extra_ && extra_->parsed) {
    for (const ical::Param& p : extra_->params) {
      if (p.values.empty()) out->push_back(ParamValue{p.name, {}, true});
      for (size_t i = 0; i < p.values.size(); ++i) out->push_back(ParamValue{p.name, p.values[i], i == 0});
    }
    return;
  }
  ForEachParamValue(raw_params(), [&](std::string_view name, std::string_view value, bool first) {
    out->push_back(ParamValue{name, value, first});
    return true;
  });
}

bool Property::SameAs(const Property& other) const {
  if (name() != other.name() || value() != other.value()) return false;
  // Parameters given in code have no stored text.
  const bool coded = params_len() == 0 && extra_ && !extra_->params.empty();
  const bool other_coded = other.params_len() == 0 && other.extra_ && !other.extra_->params.empty();
  if (!coded && !other_coded) return raw_params() == other.raw_params();
  return params() == other.params();
}

std::shared_ptr<Component> Component::Make(std::string name) {
  return std::make_shared<Component>(std::move(name));
}

Component::Component(std::string name) : name_(ToUpper(std::move(name))) {}

Component::~Component() {
  std::vector<std::shared_ptr<Component>> pending = std::move(children_);
  while (!pending.empty()) {
    std::shared_ptr<Component> c = std::move(pending.back());
    pending.pop_back();
    if (c.use_count() == 1) {
      for (auto& g : c->children_) pending.push_back(std::move(g));
      c->children_.clear();
    }
  }
}

std::vector<const Property*> Component::Props(std::string_view name) const {
  std::vector<const Property*> out;
  for (const Property& p : props_) {
    if (EqualFold(p.name(), name)) out.push_back(&p);
  }
  return out;
}

const Property* Component::Prop(std::string_view name) const {
  for (const Property& p : props_) {
    if (EqualFold(p.name(), name)) return &p;
  }
  return nullptr;
}

size_t Component::CountProps(std::string_view name) const {
  size_t n = 0;
  for (const Property& p : props_) n += EqualFold(p.name(), name) ? 1 : 0;
  return n;
}

void Component::AddProp(Property prop) { props_.push_back(std::move(prop)); }

void Component::RemoveProps(std::string_view name) {
  std::erase_if(props_, [&](const Property& p) { return EqualFold(p.name(), name); });
}

std::string FirstValue(const Component* component, std::string_view name) {
  const Property* prop = component ? component->Prop(name) : nullptr;
  return prop ? std::string(prop->value()) : "";
}

std::string StartText(const Component* event) {
  const Property* start = event ? event->Prop("DTSTART") : nullptr;
  if (!start) return "-";
  std::string text(start->value());
  if (std::string_view zone = start->Param("TZID"); !zone.empty()) {
    text += ' ';
    text += zone;
  }
  return text;
}

}  // namespace ferrow::ical
