#pragma once
// Cost rows of finished round searches: the aggregated cost of the journey
// that reached a target (time, rides, metres ridden and walked, emissions,
// fare, optionally its ridden shape and its non-riding pieces), the fastest
// journey to a point, and the window folds that keep per target the row best
// for an objective.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "pelmor_core/fares/tables.hpp"
#include "pelmor_core/geometry.hpp"
#include "pelmor_core/mode_transfers.hpp"
#include "pelmor_core/routers/raptor/search.hpp"

namespace pelmor_core::routers::raptor::costs {

using search::LabelView;
using search::Search;
using timetable::StopIdx;

inline constexpr std::uint32_t NO_STOP = 4294967295u;

// A non-riding piece of a journey.  The kind values reach Python unchanged.
struct JourneyPiece {
  enum class Kind : std::uint32_t { Access = 0, Egress = 1, Transfer = 2, Wait = 3 };
  Kind kind = Kind::Access;
  // Access, Egress, Wait: (stop, seconds); Transfer: (from stop, to stop, seconds).
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  std::uint32_t third = 0;

  static JourneyPiece access(StopIdx stop, std::uint32_t seconds) { return {Kind::Access, stop.value, seconds, 0}; }
  static JourneyPiece egress(StopIdx stop, std::uint32_t seconds) { return {Kind::Egress, stop.value, seconds, 0}; }
  static JourneyPiece transfer(StopIdx from, StopIdx to, std::uint32_t seconds) {
    return {Kind::Transfer, from.value, to.value, seconds};
  }
  static JourneyPiece wait(StopIdx stop, std::uint32_t seconds) { return {Kind::Wait, stop.value, seconds, 0}; }
  friend bool operator==(const JourneyPiece&, const JourneyPiece&) = default;
};

// One reached target.  The rental fields count the rental rides inside the
// journey's transfers (0 without rental costs).
struct CostRow {
  std::uint32_t to = 0;            // a StopIdx for stop targets, a point position for point targets
  std::uint32_t access_stop = 0;   // where the journey enters the transit network
  std::uint32_t egress_stop = NO_STOP;  // the stop a point target is walked to from
  std::uint32_t travel_time = 0;
  std::uint32_t rides = 0;
  std::uint32_t rental_transfers = 0;
  std::uint32_t rental_minutes = 0;
  double transit_distance = 0.0;  // metres ridden
  double walk_distance = 0.0;     // access, footpath and egress metres
  double rental_distance = 0.0;
  double emissions = 0.0;  // grams CO2e; NaN when a ridden trip has no finite factor
  double fare = 0.0;       // NaN without fare tables or when the rides cannot be priced
  std::optional<std::vector<std::uint8_t>> geometry;  // WKB MultiLineString of the rides
  std::optional<std::vector<JourneyPiece>> pieces;
};

// What turns a label chain into a row; built once per query, read by every worker.
// The rental rides inside transfers: the token of each rental edge and the
// rental mode's grams per metre of network ride.
struct RentalCosts {
  const mode_transfers::TokenMap* tokens = nullptr;
  double factor = 0.0;
};

struct CostInputs {
  std::span<const double> trip_factors;  // grams per passenger-km, per TripIdx; non-finite: none
  const geometry::LegGeometry* leg_geometry = nullptr;
  const fares::FareTables* fares = nullptr;
  const geometry::TripGeometry* trip_geometry = nullptr;  // ridden distances; required
  bool geometries = false;
  bool pieces = false;
  const RentalCosts* rental = nullptr;  // none: transfers carry no rental rides
};

enum class CostObjective : std::uint8_t { Emissions = 0, Fare = 1 };

// Metres walked from an origin point to each access stop.
using AccessMetres = std::unordered_map<StopIdx, double>;

// Whether `maps` access maps serve `requests` requests: one per request, or
// one per origin repeated over departures (origins inner), request i taking
// map i % maps.
constexpr bool access_maps_fit(std::size_t maps, std::size_t requests) {
  return maps == requests || (maps != 0 && requests % maps == 0);
}

// One way from a stop to a destination point on foot.
struct EgressEntry {
  StopIdx stop;
  std::uint32_t seconds = 0;
  double metres = 0.0;
};

struct ProfileTriple {
  std::uint32_t departure = 0;
  std::uint32_t arrival = 0;
  std::uint16_t rides = 0;
  friend bool operator==(const ProfileTriple&, const ProfileTriple&) = default;
};

// Only arrivals no later than `ceiling` that equal one of the target's triples are costed.
struct ProfileFilter {
  std::span<const std::vector<ProfileTriple>> triples;  // per target
  std::uint32_t ceiling = 0;
};

// The network a search ran on.
struct ChainSource {
  const timetable::Timetable& timetable;
  const transfers::Transfers& transfers;
};

// The costs of the chain stored at (round, stop), walked back to its access
// label.  `to` = stop, egress_stop NO_STOP, travel_time 0 (callers set them).
// The label there must be reached.
CostRow walk_costs(const LabelView& labels, const ChainSource& net, StopIdx stop, std::size_t round,
                   const CostInputs& inputs, const AccessMetres* access);

// The fastest journey to one destination point after a single run from
// `departure`: the best stop arrival plus egress (earlier entry on ties),
// costed at the fewest-rides round of that arrival (from round 1 when the
// search keeps rides apart).
std::optional<CostRow> costs_to_point(const Search& search, const ChainSource& net, std::uint32_t point,
                                      std::span<const EgressEntry> egress, std::uint32_t departure,
                                      const CostInputs& inputs, const AccessMetres* access);

// Keeps in `incumbent` the better of the two rows for `objective`: a NaN
// candidate never wins, a lower value wins, an equal value wins with a
// shorter travel time.
void fold_better(std::optional<CostRow>& incumbent, CostRow&& candidate, CostObjective objective);

// After one run of a window (latest departure first, search not cleared):
// folds every arrival that improves a target's best-arrival cell into that
// target's row.  `best` holds targets x round_count cells, target-major.
void fold_best(const Search& search, const ChainSource& net, std::uint32_t departure, std::span<const StopIdx> targets,
               std::optional<std::uint32_t> budget, const CostInputs& inputs, const AccessMetres* access,
               CostObjective objective, const ProfileFilter* filter, std::span<std::uint32_t> best,
               std::span<std::optional<CostRow>> rows);

// The same for destination points reached on foot (rounds with a ride only).
void fold_best_points(const Search& search, const ChainSource& net, std::uint32_t departure,
                      std::span<const std::vector<EgressEntry>> egress, std::optional<std::uint32_t> budget,
                      const CostInputs& inputs, const AccessMetres* access, CostObjective objective,
                      const ProfileFilter* filter, std::span<std::uint32_t> best,
                      std::span<std::optional<CostRow>> rows);

}  // namespace pelmor_core::routers::raptor::costs
