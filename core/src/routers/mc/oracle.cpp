// The exhaustive Pareto oracle: round by round, every trip boardable from a
// new label is ridden to every later stop where riders may alight, then one
// footpath is walked.
#include "pelmor_core/routers/mc/oracle.hpp"

#include <cmath>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/common/time.hpp"

namespace pelmor_core::routers::mc::oracle {

using common::saturating_add;
using timetable::PatternIdx;
using timetable::StopIdx;
using timetable::Timetable;
using timetable::TripIdx;
using tbtr::view::DayView;

// Rounds to whole micrograms so that sums built in different orders compare equal. Example:
// 1.23456789 becomes 1.234568.
double round_to_microgram(double grams) { return std::round(grams * 1000000.0) / 1000000.0; }

namespace {

using StopBags = IdxVector<StopIdx, Bag>;

// A label at the destination with the round (rides) that first reached it.
struct FrontierLabel {
  std::uint32_t arrival = 0;
  double grams = 0.0;
  std::uint32_t rides = 0;
};

// Rides every trip of `line` boardable at position `p` of `pattern` from a
// label of `labels` to every later stop where riders may alight, into
// `ridden`.
void ride_line(const DayView& view, const Timetable& timetable, const geometry::TripGeometry& distances,
               std::span<const double> factors, PatternIdx pattern, std::uint32_t p, std::uint32_t line,
               const Bag& labels, StopBags& ridden) {
  const auto stops = timetable.stops_of(pattern);
  const std::uint32_t n = static_cast<std::uint32_t>(stops.size());
  const std::uint32_t shift = view.line_shift[line];
  // The line's view trips form the range from its offset to the next line's offset.
  for (std::uint32_t v = view.line_offsets[line]; v < view.line_offsets[line + 1]; ++v) {
    const TripIdx trip = view.trips[tbtr::view::ViewTrip(v)];
    check_invariant(trip.value < factors.size(), "the factor list must cover every boarded trip");
    const double factor = factors[trip.value];
    // A non-finite factor marks the trip as unrideable, so it is skipped.
    if (!std::isfinite(factor)) continue;
    const std::uint32_t departure = timetable.stop_time(pattern, trip, p).departure;
    // A departure before the line's shift would wrap when shifted, so that trip is not boarded
    // here.
    if (departure < shift) continue;
    const std::uint32_t boarding = departure - shift;
    const std::span<const float> metres_at = distances.distances_of(trip);
    check_invariant(metres_at.size() == n, "the trip distances must cover every stop of a boarded trip");
    for (const Label& label : labels.entries) {
      // A label may board when it is at the stop no later than the boarding time, equality
      // included.
      if (label.arrival > boarding) continue;
      for (std::uint32_t m = p + 1; m < n; ++m) {
        if (!timetable.may_alight(pattern, m)) continue;
        const float metres = metres_at[m] - metres_at[p];
        // Grams are kilometres ridden times the trip's factor plus the label's grams. Example:
        // 2500 m at factor 80 adds 200 g.
        const double grams = round_to_microgram(double(metres) / 1000.0 * factor + label.grams);
        const std::uint32_t arrival = timetable.stop_time(pattern, trip, m).arrival - shift;
        // Every alighting point is offered to the stop's bag, which decides whether the label is
        // kept.
        ridden[stops[m]].insert(Label{arrival, grams});
      }
    }
  }
}

}  // namespace

// Each stop keeps two bags: current holds the labels new in the previous round, which are the only
// ones boarded from, and kept holds all labels admitted so far. A label found in a round counts
// only if kept admits it.
std::vector<ParetoPoint> pareto_oracle(const DayView& view, const Timetable& timetable,
                                       const transfers::Transfers& footpaths, const geometry::TripGeometry& distances,
                                       std::span<const double> factors, std::uint32_t departure,
                                       std::span<const StopOffset> access, std::span<const StopOffset> egress,
                                       std::uint8_t max_transfers) {
  const std::size_t stop_count = timetable.stop_count;
  for (const auto& list : {access, egress})
    for (const auto& entry : list)
      check_invariant(entry.first.value < stop_count, "access and egress stops must exist");
  StopBags current(stop_count), kept(stop_count);
  for (const auto& [stop, seconds] : access) {
    const Label seed{saturating_add(departure, seconds), 0.0};
    current[stop].insert(seed);
    kept[stop].insert(seed);
  }
  ParetoBag<FrontierLabel> frontier;

  // Each round is one ride, so max_transfers + 1 rounds allow max_transfers transfers.
  const std::uint32_t rounds = std::uint32_t(max_transfers) + 1;
  for (std::uint32_t round = 1; round <= rounds; ++round) {
    StopBags ridden(stop_count);
    for (const StopIdx s : timetable.stops()) {
      if (current[s].empty()) continue;
      for (const auto& [pattern, p] : timetable.patterns_of(s)) {
        if (p + 1 >= timetable.pattern_stop_count(pattern) || !timetable.may_board(pattern, p)) continue;
        const auto& lines = view.pattern_lines[pattern];
        for (const auto& line : {lines.date_line, lines.previous_line})
          if (line) ride_line(view, timetable, distances, factors, pattern, p, *line, current[s], ridden);
      }
    }

    StopBags accepted(stop_count);
    // accept rounds the grams, then passes the label on to this round's new labels only if kept
    // admits it, so labels from earlier rounds and seeds can shut out worse ones.
    auto accept = [&](StopIdx stop, Label label) {
      label.grams = round_to_microgram(label.grams);
      if (kept[stop].insert(label)) accepted[stop].insert(label);
    };
    for (const StopIdx y : timetable.stops())
      for (const Label& label : ridden[y].entries) accept(y, label);

    // Footpaths start only from labels accepted after riding and are all gathered before any is
    // accepted, so each round walks at most one footpath.
    std::vector<std::pair<StopIdx, Label>> walked;
    for (const StopIdx y : timetable.stops())
      for (const Label& label : accepted[y].entries)
        for (const auto& edge : footpaths.from_stop(y))
          walked.push_back({edge.to, Label{saturating_add(label.arrival, edge.seconds), label.grams}});
    for (const auto& [z, label] : walked) accept(z, label);

    // Only labels new in this round are egressed, tagged with the round as their ride count; seeds
    // never reach the frontier, so every point has at least one ride.
    for (const auto& [stop, seconds] : egress)
      for (const Label& label : accepted[stop].entries)
        frontier.insert(FrontierLabel{saturating_add(label.arrival, seconds), round_to_microgram(label.grams), round});

    // Labels accepted this round, ridden or walked, are the only boarding points of the next
    // round.
    current = std::move(accepted);
  }

  std::vector<ParetoPoint> points;
  points.reserve(frontier.entries.size());
  for (const FrontierLabel& f : frontier.entries) {
    check_invariant(!std::isnan(f.grams), "grams are finite");
    points.push_back(ParetoPoint{f.arrival, f.grams, f.rides});
  }
  // Points are ordered by arrival, then by grams.
  std::sort(points.begin(), points.end(), [](const ParetoPoint& a, const ParetoPoint& b) {
    return a.arrival != b.arrival ? a.arrival < b.arrival : a.grams < b.grams;
  });
  return points;
}

}  // namespace pelmor_core::routers::mc::oracle
