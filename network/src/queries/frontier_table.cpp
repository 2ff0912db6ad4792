// Frontier rows of journeys, and a frontier table's cells sorted and
// Pareto-marked.
#include "pelmor_network/queries/frontier_table.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "pelmor_core/invariant.hpp"

namespace pelmor_network::queries {

using pelmor_core::journey::Journey;
using pelmor_core::journey::Leg;

FrontierRow frontier_row(const pelmor_core::geometry::TripGeometry& distances, std::span<const double> factors,
                         const Journey& journey) {
  // The row starts with the journey's times, zero rides and zero grams. Rides count transit legs
  // only, and grams sum kilometres × factor per ride.
  FrontierRow row{journey.departure, journey.arrival, 0, 0.0};
  bool unresolved = false;
  for (const Leg& leg : journey.legs) {
    const auto* ride = std::get_if<Leg::Transit>(&leg.value);
    if (!ride) continue;
    ++row.rides;
    // Factors are indexed by trip value, so the list must be at least as long as the largest trip
    // value ridden.
    pelmor_core::check_invariant(ride->trip.value < factors.size(), "the factor list must cover every ridden trip");
    const double factor = factors[ride->trip.value];
    // A NaN factor marks the ride's emissions unknown. The ride still counts, and the loop goes on
    // so that the rides total stays exact.
    if (std::isnan(factor)) {
      unresolved = true;
      continue;
    }
    const float metres = distances.leg_distance(ride->trip, ride->board, ride->alight);
    // Metres become kilometres before the factor is applied: a 2500 m ride with factor 80 adds 2.5
    // × 80 = 200 g.
    row.grams += double(metres) / 1000.0 * factor;
  }
  // One unknown ride makes the whole journey's grams NaN.
  if (unresolved) row.grams = std::nan("");
  return row;
}

namespace {

std::uint32_t seconds_travelled(const FrontierRow& r) { return r.arrival - r.departure; }

// Grams ascending, NaN after every number and equal to NaN.
bool fewer_grams(double a, double b) {
  // NaN never sorts before anything, so NaN rows fall after every number, and two NaNs count as
  // equal.
  if (std::isnan(a)) return false;
  return std::isnan(b) || a < b;
}

// Whether `other` beats `row` on the frontier: not NaN, no slower and no
// dirtier, and strictly better in one of the two.
bool beats(const FrontierRow& other, const FrontierRow& row) {
  // A NaN row never beats another. Since any comparison with a NaN row.grams is false, nothing
  // beats a NaN row either.
  if (std::isnan(other.grams)) return false;
  const std::uint32_t t = seconds_travelled(row), u = seconds_travelled(other);
  return other.grams <= row.grams && u <= t && (other.grams < row.grams || u < t);
}

}  // namespace

void FrontierColumns::push_cell(std::uint32_t origin, std::uint32_t destination, std::vector<FrontierRow> rows) {
  // Sorted by travel time, then grams. The stable sort keeps input order among ties, so a lead row
  // stays ahead of equal journeys.
  std::stable_sort(rows.begin(), rows.end(), [](const FrontierRow& a, const FrontierRow& b) {
    const std::uint32_t ta = seconds_travelled(a), tb = seconds_travelled(b);
    if (ta != tb) return ta < tb;
    return fewer_grams(a.grams, b.grams);
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const FrontierRow& row = rows[i];
    bool on = !std::isnan(row.grams);
    // Each row is compared against every other, which is quadratic per cell. Example: (600 s, 50
    // g), (600 s, 40 g), (900 s, 30 g) sort to 40, 50, 30; only the 50 g row is beaten.
    for (std::size_t j = 0; on && j < rows.size(); ++j) on = j == i || !beats(rows[j], row);
    from_index.push_back(origin);
    to_index.push_back(destination);
    departure.push_back(row.departure);
    arrival.push_back(row.arrival);
    travel_time.push_back(seconds_travelled(row));
    rides.push_back(row.rides);
    emissions.push_back(row.grams);
    frontier.push_back(on ? 1 : 0);
  }
}

void FrontierColumns::push_journeys(std::uint32_t origin, std::uint32_t destination,
                                    const pelmor_core::geometry::TripGeometry& distances,
                                    std::span<const double> factors,
                                    std::span<const pelmor_core::journey::Journey> journeys,
                                    std::optional<FrontierRow> lead) {
  std::vector<FrontierRow> rows;
  rows.reserve(journeys.size() + (lead ? 1 : 0));
  // The lead row, when given, is placed before the journeys' rows and then sorted with them.
  if (lead) rows.push_back(*lead);
  for (const pelmor_core::journey::Journey& journey : journeys)
    rows.push_back(frontier_row(distances, factors, journey));
  push_cell(origin, destination, std::move(rows));
}

}  // namespace pelmor_network::queries
