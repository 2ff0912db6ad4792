// The running days of a calendar and their trip counts, checked against
// asking every service about every day on random calendars.
#include "pelmor_gtfs/service_days.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pelmor_gtfs/model.hpp"

namespace {

namespace m = pelmor_gtfs::model;
namespace svc = pelmor_gtfs::service;
using std::chrono::sys_days;

// Offsets passed to day() count from here, so day(-5) is 2023-12-27.
const sys_days kBase{std::chrono::year{2024} / std::chrono::January / 1};

svc::Date day(int offset) { return svc::Date{kBase + std::chrono::days(offset)}; }

// Trips per day over the calendar's bounds, trimmed to days with trips.
std::optional<svc::ServiceDays> brute_force(const svc::ServiceCalendar& calendar,
                                            const pelmor_core::timetable::Timetable& tt) {
  // With no bounds there are no days to count, matching a calendar where nothing can run.
  const auto bounds = calendar.date_bounds();
  if (!bounds) return std::nullopt;
  std::vector<std::uint64_t> counts;
  // Walks every day of the inclusive bounds and counts the trips running that day. runs_on's bool
  // adds 0 or 1.
  for (sys_days d{bounds->first}; d <= sys_days{bounds->second}; d += std::chrono::days(1)) {
    std::uint64_t n = 0;
    for (const auto tag : tt.trip_tag) n += calendar.runs_on(tag.value, svc::Date{d});
    counts.push_back(n);
  }
  // Drops zero-count days from both ends. When every day is zero, first meets last and the result
  // is empty even though bounds exist.
  std::size_t first = 0, last = counts.size();
  while (first < last && counts[first] == 0) ++first;
  while (last > first && counts[last - 1] == 0) --last;
  if (first == last) return std::nullopt;
  svc::ServiceDays out;
  // Trimmed indices become dates again by offsetting from the lower bound; last is one past the
  // final kept day.
  out.first = svc::Date{sys_days{bounds->first} + std::chrono::days(first)};
  out.last = svc::Date{sys_days{bounds->first} + std::chrono::days(last - 1)};
  out.trips.assign(counts.begin() + std::ptrdiff_t(first), counts.begin() + std::ptrdiff_t(last));
  return out;
}

TEST(ServiceDays, MatchesAskingEveryServiceAboutEveryDay) {
  // A fixed seed makes any failing round reproducible from the round number in the message.
  std::mt19937 rng(7);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 300; ++round) {
    m::Feed feed;
    const int services = pick(1, 5);
    for (int s = 0; s < services; ++s) {
      const std::string id(1, char('A' + s));
      // About one service in four gets no calendar record and lives only on its calendar dates.
      if (pick(0, 3) > 0) {
        m::Calendar c;
        c.service_id = id;
        for (auto& w : c.weekdays) w = pick(0, 1) == 1;
        const int start = pick(0, 40);
        c.start_date = day(start);
        // The end offset of -3 to 60 sometimes puts the end before the start, which gives a
        // pattern that matches no day.
        c.end_date = day(start + pick(-3, 60));  // sometimes ends before it starts
        feed.calendars.push_back(c);
      }
      // Exception dates run from day -5 to 110, so some fall outside every calendar range.
      for (int k = pick(0, 4); k > 0; --k)
        feed.calendar_dates.push_back({0, id, day(pick(-5, 110)),
                                       pick(0, 1) ? m::ServiceException::Added : m::ServiceException::Removed});
    }
    const auto calendar = svc::ServiceCalendar::from_feed(feed);
    pelmor_core::timetable::Timetable tt;
    // Trips are added only when rows exist; otherwise pick(0, -1) would have an empty range.
    if (calendar.row_count() > 0) {
      for (int t = pick(0, 8); t > 0; --t) {
        tt.trip_tag.push_back(pelmor_core::timetable::ServiceIdx(std::uint32_t(pick(0, int(calendar.row_count()) - 1))));
        // Each tag gets a pattern entry so the two per-trip vectors stay the same length.
        tt.trip_pattern.push_back(pelmor_core::timetable::PatternIdx(0));
      }
    }
    const auto expected = brute_force(calendar, tt);
    const auto got = svc::service_days(calendar, tt);
    ASSERT_EQ(got.has_value(), expected.has_value()) << "round " << round;
    if (!got) continue;
    EXPECT_EQ(got->first, expected->first) << "round " << round;
    EXPECT_EQ(got->last, expected->last) << "round " << round;
    EXPECT_EQ(got->trips, expected->trips) << "round " << round;
  }
}

}  // namespace
