#include "pelmor_gtfs/service.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pelmor_core/invariant.hpp"

namespace pelmor_gtfs::service {

namespace {

using namespace std::chrono;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads 1..max_digits digits at `pos`; advances pos.
std::optional<int> read_number(std::string_view text, std::size_t& pos, std::size_t max_digits) {
  std::size_t start = pos;
  long value = 0;
  while (pos < text.size() && is_digit(text[pos]) && pos - start < max_digits) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  if (pos == start) return std::nullopt;
  return static_cast<int>(value);
}

// Earliest date std::chrono::year can hold.
constexpr Date kEarliest{year::min(), January, day{1}};

}  // namespace

std::expected<Date, std::string> parse_date(std::string_view text) {
  std::size_t pos = 0;
  const auto expect_number = [&](std::size_t max_digits) -> std::expected<int, std::string> {
    if (pos >= text.size()) return std::unexpected(std::string("premature end of input"));
    auto n = read_number(text, pos, max_digits);
    if (!n) return std::unexpected(std::string("input contains invalid characters"));
    return *n;
  };
  const auto expect_dash = [&]() -> std::expected<void, std::string> {
    if (pos >= text.size()) return std::unexpected(std::string("premature end of input"));
    if (text[pos] != '-') return std::unexpected(std::string("input contains invalid characters"));
    ++pos;
    return {};
  };

  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
    negative = text[pos] == '-';
    ++pos;
  }
  auto y = expect_number(5);
  if (!y) return std::unexpected(y.error());
  if (pos < text.size() && is_digit(text[pos])) return std::unexpected(std::string("input is out of range"));
  if (auto d = expect_dash(); !d) return std::unexpected(d.error());
  auto m = expect_number(2);
  if (!m) return std::unexpected(m.error());
  if (auto d = expect_dash(); !d) return std::unexpected(d.error());
  auto dd = expect_number(2);
  if (!dd) return std::unexpected(dd.error());
  if (pos != text.size()) return std::unexpected(std::string("trailing input"));

  const int yv = negative ? -*y : *y;
  if (yv < static_cast<int>(year::min()) || yv > static_cast<int>(year::max()))
    return std::unexpected(std::string("input is out of range"));
  const Date date{year{yv}, month{static_cast<unsigned>(*m)}, day{static_cast<unsigned>(*dd)}};
  if (!date.ok()) return std::unexpected(std::string("input is out of range"));
  return date;
}

std::optional<Date> parse_gtfs_date(std::string_view text) {
  if (text.size() != 8 || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
  const auto num = [&](std::size_t b, std::size_t n) {
    int v = 0;
    for (std::size_t i = b; i < b + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const Date date{year{num(0, 4)}, month{static_cast<unsigned>(num(4, 2))}, day{static_cast<unsigned>(num(6, 2))}};
  if (!date.ok()) return std::nullopt;
  return date;
}

std::string format_date(Date date) {
  const int y = static_cast<int>(date.year());
  const unsigned m = static_cast<unsigned>(date.month()), d = static_cast<unsigned>(date.day());
  if (y < 0) return fmt::format("-{:04}-{:02}-{:02}", -y, m, d);
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

std::optional<Date> previous_day(Date date) {
  if (!date.ok() || date == kEarliest) return std::nullopt;
  return Date{sys_days{date} - days{1}};
}

unsigned weekday_index(Date date) {
  // iso_encoding: Monday 1 ... Sunday 7.
  return weekday{sys_days{date}}.iso_encoding() - 1;
}

// ---- ServiceCalendar ----

ServiceCalendar ServiceCalendar::from_feed(const model::Feed& feed) {
  ServiceCalendar cal;
  for (const auto& c : feed.calendars) {
    const auto row = cal.intern(c.feed, c.service_id);
    cal.patterns[row] = WeeklyPattern{c.weekdays, c.start_date, c.end_date};
  }
  for (const auto& cd : feed.calendar_dates) {
    const auto row = cal.intern(cd.feed, cd.service_id);
    cal.exceptions[row].emplace_back(cd.date, cd.exception == model::ServiceException::Added);
  }
  for (const auto& t : feed.trips) cal.intern(t.feed, t.service_id);
  for (auto& list : cal.exceptions) std::stable_sort(list.begin(), list.end());
  return cal;
}

std::uint32_t ServiceCalendar::intern(model::FeedIndex feed, std::string_view service_id) {
  if (auto it = rows.find(ServiceKeyView{feed, service_id}); it != rows.end()) return it->second;
  const auto row = static_cast<std::uint32_t>(patterns.size());
  rows.emplace(ServiceKey{feed, std::string(service_id)}, row);
  patterns.emplace_back();
  exceptions.emplace_back();
  return row;
}

std::optional<std::uint32_t> ServiceCalendar::index(model::FeedIndex feed, std::string_view service_id) const {
  if (auto it = rows.find(ServiceKeyView{feed, service_id}); it != rows.end()) return it->second;
  return std::nullopt;
}

bool ServiceCalendar::runs_on(std::uint32_t row, Date date) const {
  pelmor_core::check_invariant(row < patterns.size() && row < exceptions.size(), "service row out of range");
  for (const auto& [d, added] : exceptions[row])
    if (d == date) return added;
  const auto& p = patterns[row];
  if (!p) return false;
  if (date < p->start || date > p->end) return false;
  if (!date.ok()) return false;
  return p->days[weekday_index(date)];
}

std::optional<std::pair<Date, Date>> ServiceCalendar::date_bounds() const {
  std::optional<std::pair<Date, Date>> bounds;
  const auto widen = [&](Date lo, Date hi) {
    if (!bounds) {
      bounds.emplace(lo, hi);
      return;
    }
    bounds->first = std::min(bounds->first, lo);
    bounds->second = std::max(bounds->second, hi);
  };
  for (const auto& p : patterns) {
    if (!p || p->start > p->end) continue;
    if (std::none_of(p->days.begin(), p->days.end(), [](bool b) { return b; })) continue;
    widen(p->start, p->end);
  }
  for (const auto& list : exceptions)
    for (const auto& [d, added] : list)
      if (added) widen(d, d);
  return bounds;
}

std::vector<bool> ServiceCalendar::active_on(Date date) const {
  std::vector<bool> out(row_count());
  for (std::uint32_t r = 0; r < row_count(); ++r) out[r] = runs_on(r, date);
  return out;
}

}  // namespace pelmor_gtfs::service
