#pragma once
// Service calendar: does the service of a trip run on a given date?
//
// Every (feed index, service id) pair gets a dense row; each row keeps the
// weekly pattern of calendar.txt and the dated exceptions of
// calendar_dates.txt.  The timetable tags each trip with its row.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pelmor_gtfs/model.hpp"

namespace pelmor_gtfs::service {

using Date = model::Date;

// ---- Civil dates ----

// Parses a query date written exactly "YYYY-MM-DD" (four-digit year,
// two-digit month and day) that names a real day.  The error is the reason
// shown after "invalid date '{}': ".
std::expected<Date, std::string> parse_date(std::string_view text);
// Parses a GTFS date "YYYYMMDD" (exactly eight digits); nothing when the text
// is not a valid date.
std::optional<Date> parse_gtfs_date(std::string_view text);
// "YYYY-MM-DD" (years below 0 or above 9999 written with a sign / more digits).
std::string format_date(Date date);
// The day before; nothing for the earliest representable date (or an invalid date).
std::optional<Date> previous_day(Date date);
// Weekday index: 0 Monday ... 6 Sunday.
unsigned weekday_index(Date date);

// ---- Calendar ----

struct WeeklyPattern {
  std::array<bool, 7> days{};  // Monday first
  Date start{};                // first day of validity
  Date end{};                  // last day of validity, inclusive
  friend bool operator==(const WeeklyPattern&, const WeeklyPattern&) = default;
};

// Exception of one row: (date, added); added false removes the service.
using ServiceDateException = std::pair<Date, bool>;

struct ServiceKey {
  model::FeedIndex feed = 0;
  std::string service_id;
  friend bool operator==(const ServiceKey&, const ServiceKey&) = default;
};

struct ServiceKeyView {
  model::FeedIndex feed = 0;
  std::string_view service_id;
};

struct ServiceKeyHash {
  using is_transparent = void;
  std::size_t operator()(const ServiceKey& k) const noexcept { return (*this)(ServiceKeyView{k.feed, k.service_id}); }
  std::size_t operator()(const ServiceKeyView& k) const noexcept {
    return std::hash<std::string_view>{}(k.service_id) * 31u + k.feed;
  }
};

struct ServiceKeyEq {
  using is_transparent = void;
  static ServiceKeyView view(const ServiceKey& k) { return {k.feed, k.service_id}; }
  static ServiceKeyView view(const ServiceKeyView& k) { return k; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    const auto x = view(a), y = view(b);
    return x.feed == y.feed && x.service_id == y.service_id;
  }
};

struct ServiceCalendar {
  // Key -> row; rows numbered 0, 1, 2, ... in order of first appearance.
  std::unordered_map<ServiceKey, std::uint32_t, ServiceKeyHash, ServiceKeyEq> rows;
  // Per row.
  std::vector<std::optional<WeeklyPattern>> patterns;
  // Per row, ascending by date; for one date removals before additions.
  std::vector<std::vector<ServiceDateException>> exceptions;

  // Rows from calendars, then calendar dates, then every trip's service.
  static ServiceCalendar from_feed(const model::Feed& feed);

  // Row of the key, adding an empty row when the key is new.
  std::uint32_t intern(model::FeedIndex feed, std::string_view service_id);
  // Row of the key, or nothing.
  std::optional<std::uint32_t> index(model::FeedIndex feed, std::string_view service_id) const;
  // Whether the service of `row` runs on `date`; row must be below row_count().
  bool runs_on(std::uint32_t row, Date date) const;
  // Whether the service of `row` runs on at least one date.
  bool runs_on_some_date(std::uint32_t row) const;
  // Earliest and latest dates on which any service may run.
  std::optional<std::pair<Date, Date>> date_bounds() const;

  std::uint32_t row_count() const { return static_cast<std::uint32_t>(patterns.size()); }
  // One flag per row: runs on `date`.
  std::vector<bool> active_on(Date date) const;
};

}  // namespace pelmor_gtfs::service
