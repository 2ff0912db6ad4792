// Running days of a calendar and their scheduled trip counts.
#include "pelmor_gtfs/service_days.hpp"

#include <chrono>

#include "pelmor_core/invariant.hpp"

namespace pelmor_gtfs::service {

// Counts the trips scheduled on each day between the calendar's date bounds, then trims the
// zero-trip days at both ends. Gives nullopt when the calendar has no bounds or no day in them has
// a trip.
std::optional<ServiceDays> service_days(const ServiceCalendar& calendar,
                                        const pelmor_core::timetable::Timetable& tt) {
  const auto bounds = calendar.date_bounds();
  if (!bounds) return std::nullopt;
  using std::chrono::sys_days;
  const sys_days lo{bounds->first}, hi{bounds->second};
  // The bounds are inclusive, so lo == hi gives one day.
  const std::int64_t days = (hi - lo).count() + 1;
  if (days <= 0) return std::nullopt;

  // Trips per service row.
  const std::uint32_t rows = calendar.row_count();
  std::vector<std::uint64_t> per_row(rows, 0);
  // Counting trips per row lets each service row be added once, weighted by its trip count.
  for (const auto tag : tt.trip_tag) {
    const std::uint32_t row = tag.value;
    pelmor_core::check_invariant(row < rows, "timetable trip tagged with an unknown service row");
    ++per_row[row];
  }

  // Weekly patterns: one difference array per weekday over the bounds, so a
  // pattern costs O(1) however long it runs.
  const auto day_of = [&](sys_days d) { return (d - lo).count(); };
  // Each weekday array has days + 1 slots; the extra slot receives the -c written at day_of(e) + 1
  // when e is hi.
  std::vector<std::int64_t> weekly(std::size_t(7) * std::size_t(days + 1), 0);
  const auto wk = [&](unsigned w, std::int64_t d) -> std::int64_t& { return weekly[std::size_t(w) * std::size_t(days + 1) + std::size_t(d)]; };
  // Whether the pattern of `row` alone covers `date` (exceptions aside).
  const auto pattern_runs = [&](std::uint32_t row, sys_days date) {
    const auto& p = calendar.patterns[row];
    if (!p) return false;
    if (date < sys_days{p->start} || date > sys_days{p->end}) return false;
    return p->days[weekday_index(Date{date})];
  };
  std::vector<std::int64_t> count(std::size_t(days), 0);
  for (std::uint32_t row = 0; row < rows; ++row) {
    const std::int64_t c = static_cast<std::int64_t>(per_row[row]);
    if (c == 0) continue;
    if (const auto& p = calendar.patterns[row]) {
      sys_days s{p->start}, e{p->end};
      if (s < lo) s = lo;
      if (e > hi) e = hi;
      // For a pattern clipped to days 3 to 9 that runs on Mondays with c = 4: wk(Mon, 3) += 4 and
      // wk(Mon, 10) -= 4. The running sum is 4 on days 3 to 9, but it is added to count only on
      // Mondays.
      if (s <= e)
        for (unsigned w = 0; w < 7; ++w)
          if (p->days[w]) {
            wk(w, day_of(s)) += c;
            wk(w, day_of(e) + 1) -= c;
          }
    }
    // The first exception of a date decides it; correct the pattern's answer.
    const auto& exceptions = calendar.exceptions[row];
    for (std::size_t k = 0; k < exceptions.size(); ++k) {
      // The list is sorted, so later entries for the same date are skipped, matching runs_on.
      if (k > 0 && exceptions[k].first == exceptions[k - 1].first) continue;
      const sys_days d{exceptions[k].first};
      if (d < lo || d > hi) continue;
      const bool base = pattern_runs(row, d);
      const bool runs = exceptions[k].second;
      // Only the difference from the pattern is applied: an added exception on a day the pattern
      // already runs changes nothing.
      if (runs != base) count[std::size_t(day_of(d))] += runs ? c : -c;
    }
  }
  const unsigned first_weekday = weekday_index(Date{lo});
  std::int64_t running[7] = {0, 0, 0, 0, 0, 0, 0};
  for (std::int64_t d = 0; d < days; ++d) {
    for (unsigned w = 0; w < 7; ++w) running[w] += wk(w, d);
    // Day offset d from lo falls on weekday (first_weekday + d) % 7, which selects which running
    // sum applies.
    count[std::size_t(d)] += running[(first_weekday + d) % 7];
  }

  std::int64_t first = 0;
  while (first < days && count[std::size_t(first)] == 0) ++first;
  if (first == days) return std::nullopt;
  // This backward scan always stops, because day `first` is already known to be nonzero.
  std::int64_t last = days - 1;
  while (count[std::size_t(last)] == 0) --last;

  ServiceDays out;
  out.first = Date{lo + std::chrono::days(first)};
  out.last = Date{lo + std::chrono::days(last)};
  out.trips.reserve(std::size_t(last - first + 1));
  for (std::int64_t d = first; d <= last; ++d) out.trips.push_back(static_cast<std::uint64_t>(count[std::size_t(d)]));
  return out;
}

}  // namespace pelmor_gtfs::service
