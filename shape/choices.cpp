#include "shape/choices.h"

#include <array>
#include <memory>
#include <utility>

#include "platform/options/value.h"
#include "platform/text/format.h"

namespace ferrow::shape {
namespace {

constexpr std::array<std::pair<std::string_view, Field>, 7> kFields = {{
    {"summary", Field::kSummary},
    {"description", Field::kDescription},
    {"location", Field::kLocation},
    {"categories", Field::kCategories},
    {"class", Field::kClass},
    {"status", Field::kStatus},
    {"any", Field::kAny},
}};

// A repeatable -include or -exclude: each use adds one filter.
class FilterListValue final : public options::Value {
 public:
  explicit FilterListValue(std::vector<Filter>* target) : target_(target) {}
  std::string String() const override {
    std::string out;
    for (const Filter& f : *target_) out += (out.empty() ? "" : " ") + f.text;
    return out;
  }
  Error Set(std::string_view text) override {
    Result<Filter> filter = ParseFilter(text);
    if (!filter.ok()) return filter.error();
    target_->push_back(std::move(filter).value());
    return Error();
  }
  std::string_view Kind() const override { return "string"; }

 private:
  std::vector<Filter>* target_;
};

// -past and -future: a duration, or none (the window open on that side).
class SpanValue final : public options::Value {
 public:
  explicit SpanValue(std::optional<std::chrono::milliseconds>* target) : target_(target) {}
  std::string String() const override { return *target_ ? DurationText(**target_) : ""; }
  Error Set(std::string_view text) override {
    Result<std::chrono::milliseconds> span = options::ParseDuration(text, kLongest);
    if (!span.ok()) return span.error();
    *target_ = span.value();
    return Error();
  }
  std::string_view Kind() const override { return "duration"; }

 private:
  std::optional<std::chrono::milliseconds>* target_;
};

// -alarms keep|drop|DURATION.
class AlarmsValue final : public options::Value {
 public:
  explicit AlarmsValue(Choices* target) : target_(target) {}
  std::string String() const override {
    switch (target_->alarms) {
      case Alarms::kKeep:
        return "keep";
      case Alarms::kDrop:
        return "drop";
      case Alarms::kReplace:
        return DurationText(target_->alarm_lead);
    }
    return "";
  }
  Error Set(std::string_view text) override {
    if (text == "keep" || text == "drop") {
      target_->alarms = text == "keep" ? Alarms::kKeep : Alarms::kDrop;
      return Error();
    }
    Result<std::chrono::milliseconds> lead = options::ParseDuration(text, kLongest);
    if (!lead.ok()) return Errorf("not keep, drop or a duration such as 15m or 1d: %s", lead.error().text());
    target_->alarms = Alarms::kReplace;
    target_->alarm_lead = lead.value();
    return Error();
  }
  std::string_view Kind() const override { return "string"; }

 private:
  Choices* target_;
};

// -transp keep|opaque|transparent.
class TranspValue final : public options::Value {
 public:
  explicit TranspValue(Transp* target) : target_(target) {}
  std::string String() const override {
    return *target_ == Transp::kKeep ? "keep" : *target_ == Transp::kOpaque ? "opaque" : "transparent";
  }
  Error Set(std::string_view text) override {
    if (text == "keep") {
      *target_ = Transp::kKeep;
    } else if (text == "opaque") {
      *target_ = Transp::kOpaque;
    } else if (text == "transparent") {
      *target_ = Transp::kTransparent;
    } else {
      return Error::Of("not keep, opaque or transparent");
    }
    return Error();
  }
  std::string_view Kind() const override { return "string"; }

 private:
  Transp* target_;
};

}  // namespace

bool Choices::Any() const {
  return !includes.empty() || !excludes.empty() || past || future || busy_only || alarms != Alarms::kKeep ||
         !prefix.empty() || transp != Transp::kKeep;
}

Result<Filter> ParseFilter(std::string_view text) {
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos) return Error::Of("not FIELD=REGEX");
  const std::string_view name = text.substr(0, equals);
  Filter filter;
  bool known = false;
  for (const auto& [field_name, field] : kFields) {
    if (name == field_name) {
      filter.field = field;
      known = true;
    }
  }
  if (!known) {
    return Errorf("unknown field %q: one of summary, description, location, categories, class, status, any", name);
  }
  Result<regex::Pattern> pattern = regex::Pattern::Compile(text.substr(equals + 1));
  if (!pattern.ok()) return Errorf("bad pattern: %s", pattern.error().text());
  filter.pattern = std::move(pattern).value();
  filter.text = std::string(text);
  return filter;
}

void RegisterOptions(options::FlagSet& set, Choices& c) {
  set.Var(std::make_unique<FilterListValue>(&c.includes), "include",
          "FIELD=REGEX: mirror only events whose FIELD matches (RE2; repeatable; FIELD: summary, description, "
          "location, categories, class, status or any).");
  set.Var(std::make_unique<FilterListValue>(&c.excludes), "exclude",
          "FIELD=REGEX: leave out events whose FIELD matches (RE2; repeatable).");
  set.Var(std::make_unique<SpanValue>(&c.past), "past",
          "Mirror only events that end at most this long before the run (30d, 8w).");
  set.Var(std::make_unique<SpanValue>(&c.future), "future",
          "Mirror only events that begin at most this long after the run (365d, 52w).");
  set.BoolVar(&c.busy_only, "busy-only", false, "Write every event as \"Busy\", without its details and alarms.");
  set.Var(std::make_unique<AlarmsValue>(&c), "alarms",
          "(keep|drop|DURATION) keep the feed's alarms, drop them, or put one that long before the start (15m).");
  set.StringVar(&c.prefix, "prefix", "", "Text put before every event's title.");
  set.Var(std::make_unique<TranspValue>(&c.transp), "transp",
          "(keep|opaque|transparent) show events as busy (opaque) or free (transparent).");
}

}  // namespace ferrow::shape
