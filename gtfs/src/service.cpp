/*
 * Parses and formats dates, and builds a ServiceCalendar that maps each (feed, service_id) pair to
 * a row holding an optional weekly pattern and a list of dated exceptions. from_feed interns
 * services from calendars, then calendar_dates, then trips, so every trip's service gets a row
 * even when it has no pattern and no exception. runs_on, runs_on_some_date, date_bounds and
 * active_on all read those rows, and the first exception of a date overrides the weekly pattern.
 */
#include "pelmor_gtfs/service.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pelmor_core/invariant.hpp"

namespace pelmor_gtfs::service {

namespace {

using namespace std::chrono;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Earliest date std::chrono::year can hold.
constexpr Date kEarliest{year::min(), January, day{1}};

}  // namespace

// Accepts exactly four, two and two digits separated by dashes, so signs and short fields are
// rejected. A day 30 in month 02 parses as digits but fails date.ok() with "input is out of
// range".
std::expected<Date, std::string> parse_date(std::string_view text) {
  // Field widths of "YYYY-MM-DD": digits, then a dash, three times over.
  constexpr std::size_t kWidths[] = {4, 2, 2};
  int values[3] = {};
  std::size_t pos = 0;
  for (std::size_t field = 0; field < 3; ++field) {
    if (field > 0) {
      if (pos >= text.size()) return std::unexpected(std::string("premature end of input"));
      if (text[pos] != '-') return std::unexpected(std::string("input contains invalid characters"));
      ++pos;
    }
    for (std::size_t i = 0; i < kWidths[field]; ++i, ++pos) {
      if (pos >= text.size()) return std::unexpected(std::string("premature end of input"));
      if (!is_digit(text[pos])) return std::unexpected(std::string("input contains invalid characters"));
      values[field] = values[field] * 10 + (text[pos] - '0');
    }
  }
  if (pos != text.size()) return std::unexpected(std::string("trailing input"));
  const Date date{year{values[0]}, month{static_cast<unsigned>(values[1])}, day{static_cast<unsigned>(values[2])}};
  if (!date.ok()) return std::unexpected(std::string("input is out of range"));
  return date;
}

std::optional<Date> parse_gtfs_date(std::string_view text) {
  // Exactly eight digits, read by position as year, month and day. An impossible calendar date
  // gives nullopt.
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
  // A negative year is written as a minus sign followed by its absolute value padded to four
  // digits, for example year -5 gives "-0005". Years above 9999 simply widen.
  if (y < 0) return fmt::format("-{:04}-{:02}-{:02}", -y, m, d);
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

std::optional<Date> previous_day(Date date) {
  // At kEarliest, subtracting a day would leave std::chrono::year's range, so nullopt is returned
  // instead.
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
    // A later calendar row for the same service replaces the earlier pattern.
    cal.patterns[row] = WeeklyPattern{c.weekdays, c.start_date, c.end_date};
  }
  for (const auto& cd : feed.calendar_dates) {
    const auto row = cal.intern(cd.feed, cd.service_id);
    cal.exceptions[row].emplace_back(cd.date, cd.exception == model::ServiceException::Added);
  }
  // Services named only by trips get no pattern and no exceptions, so runs_on is false for them on
  // every date.
  for (const auto& t : feed.trips) cal.intern(t.feed, t.service_id);
  // Pairs compare by date, then flag. On a duplicated date, the removal (false) sorts before the
  // addition (true), and runs_on then answers false.
  for (auto& list : cal.exceptions) std::stable_sort(list.begin(), list.end());
  return cal;
}

std::uint32_t ServiceCalendar::intern(model::FeedIndex feed, std::string_view service_id) {
  if (auto it = rows.find(ServiceKeyView{feed, service_id}); it != rows.end()) return it->second;
  // The new row number is the size before appending, which keeps rows, patterns and exceptions
  // aligned.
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
  // A linear scan over the sorted list; the first exception matching the date decides.
  for (const auto& [d, added] : exceptions[row])
    if (d == date) return added;
  const auto& p = patterns[row];
  if (!p) return false;
  // The pattern's start and end are inclusive.
  if (date < p->start || date > p->end) return false;
  if (!date.ok()) return false;
  return p->days[weekday_index(date)];
}

bool ServiceCalendar::runs_on_some_date(std::uint32_t row) const {
  pelmor_core::check_invariant(row < patterns.size() && row < exceptions.size(), "service row out of range");
  const auto& list = exceptions[row];
  // Each exception date goes through runs_on, so a later duplicate that is overridden by the first
  // entry for that date does not count.
  for (const auto& [d, added] : list)
    if (runs_on(row, d)) return true;
  const auto& p = patterns[row];
  if (!p || p->start > p->end || !p->start.ok() || !p->end.ok()) return false;
  // Each weekday date of the pattern that does not run is removed by an
  // exception, so at most (exceptions + 1) weeks need to be looked at.
  const sys_days last{p->end};
  sys_days d{p->start};
  // With two exceptions, at most 21 days are tried. A pattern with no running weekday scans that
  // far and finds nothing.
  for (std::size_t seen = 0; d <= last && seen < 7 * (list.size() + 1); d += days{1}, ++seen)
    if (runs_on(row, Date{d})) return true;
  return false;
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
    // Patterns with no running weekday, or with start after end, are skipped. Only added
    // exceptions widen the bounds; removals never do.
    if (std::none_of(p->days.begin(), p->days.end(), [](bool b) { return b; })) continue;
    widen(p->start, p->end);
  }
  for (const auto& list : exceptions)
    for (const auto& [d, added] : list)
      if (added) widen(d, d);
  return bounds;
}

std::vector<bool> ServiceCalendar::active_on(Date date) const {
  // One flag per row, indexed by row number.
  std::vector<bool> out(row_count());
  for (std::uint32_t r = 0; r < row_count(); ++r) out[r] = runs_on(r, date);
  return out;
}

}  // namespace pelmor_gtfs::service
