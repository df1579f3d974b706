#include "platform/caldav/http_date.h"

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>

#include <array>

#include "platform/text/format.h"

namespace ferrow::caldav {
namespace {

constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads the text from left to right; every step fails once one has failed.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool ok() const { return ok_; }
  bool done() const { return ok_ && s_.empty(); }

  void Lit(std::string_view lit) {
    if (ok_ && s_.substr(0, lit.size()) == lit) {
      s_.remove_prefix(lit.size());
    } else {
      ok_ = false;
    }
  }
  // Exactly n digits.
  int Digits(size_t n) {
    if (!ok_ || s_.size() < n) return Fail();
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      if (s_[i] < '0' || s_[i] > '9') return Fail();
      v = v * 10 + (s_[i] - '0');
    }
    s_.remove_prefix(n);
    return v;
  }
  // One of the names; its index.
  template <size_t N>
  int OneOf(const std::array<std::string_view, N>& names) {
    if (!ok_) return 0;
    for (size_t i = 0; i < N; ++i) {
      // Longer names first does not matter: none is a prefix of another in one list.
      if (s_.substr(0, names[i].size()) == names[i]) {
        s_.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    return Fail();
  }
  // hh:mm:ss
  void Clock(int& h, int& m, int& sec) {
    h = Digits(2);
    Lit(":");
    m = Digits(2);
    Lit(":");
    sec = Digits(2);
  }

 private:
  int Fail() {
    ok_ = false;
    return 0;
  }
  std::string_view s_;
  bool ok_ = true;
};

bool Valid(int y, int mon, int d, int h, int m, int s) {
  if (mon < 1 || mon > 12 || d < 1 || h > 23 || m > 59 || s > 60) return false;
  cctz::civil_day day(y, mon, d);
  return day.month() == mon && day.day() == d;
}

Result<ical::Instant> Make(int y, int mon, int d, int h, int m, int s) {
  // A leap second reads as the last second of its minute.
  if (s == 60) s = 59;
  auto tp = cctz::convert(cctz::civil_second(y, mon, d, h, m, s), cctz::utc_time_zone());
  return ical::Instant(std::chrono::duration_cast<std::chrono::seconds>(tp.time_since_epoch()));
}

}  // namespace

Result<ical::Instant> ParseHttpDate(std::string_view text) {
  int y = 0, mon = 0, d = 0, h = 0, m = 0, s = 0;
  {
    // Sun, 06 Nov 1994 08:49:37 GMT
    Cursor c(text);
    c.OneOf(kDays);
    c.Lit(", ");
    d = c.Digits(2);
    c.Lit(" ");
    mon = c.OneOf(kMonths) + 1;
    c.Lit(" ");
    y = c.Digits(4);
    c.Lit(" ");
    c.Clock(h, m, s);
    c.Lit(" GMT");
    if (c.done() && Valid(y, mon, d, h, m, s)) return Make(y, mon, d, h, m, s);
  }
  {
    // Sunday, 06-Nov-94 08:49:37 GMT
    Cursor c(text);
    c.OneOf(kLongDays);
    c.Lit(", ");
    d = c.Digits(2);
    c.Lit("-");
    mon = c.OneOf(kMonths) + 1;
    c.Lit("-");
    y = c.Digits(2);
    y += y < 70 ? 2000 : 1900;
    c.Lit(" ");
    c.Clock(h, m, s);
    c.Lit(" GMT");
    if (c.done() && Valid(y, mon, d, h, m, s)) return Make(y, mon, d, h, m, s);
  }
  {
    // Sun Nov  6 08:49:37 1994
    Cursor c(text);
    c.OneOf(kDays);
    c.Lit(" ");
    mon = c.OneOf(kMonths) + 1;
    c.Lit(" ");
    if (text.size() > 8 && text[8] == ' ') {
      c.Lit(" ");
      d = c.Digits(1);
    } else {
      d = c.Digits(2);
    }
    c.Lit(" ");
    c.Clock(h, m, s);
    c.Lit(" ");
    y = c.Digits(4);
    if (c.done() && Valid(y, mon, d, h, m, s)) return Make(y, mon, d, h, m, s);
  }
  return Errorf("invalid HTTP date %q", text);
}

}  // namespace ferrow::caldav
