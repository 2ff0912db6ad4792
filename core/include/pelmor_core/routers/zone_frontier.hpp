#pragma once
// The zone fare frontier search: labels carry the zone ticket held after the
// last ride (product, expiry, boardings it still covers, total paid), so each
// continuation is priced as the zone fares price the finished journey.  One
// engine writes into one of two folds: per target and cutoff the fastest
// journey within the cutoff, or per target the cheapest journey, warm-started
// by one the caller knows, with the node list that rebuilds its legs.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "pelmor_core/fares/tables.hpp"
#include "pelmor_core/routers/fare_frontier.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_core::routers::zone_frontier {

using fare_frontier::FrontierRow;
using fare_frontier::FrontierRows;
using fare_frontier::TargetLists;
using fares::ZoneFares;
using fares::ZoneMask;
using router::Request;
using router::StopOffset;
using timetable::PatternIdx;
using timetable::StopIdx;
using timetable::Timetable;
using timetable::TripIdx;
using transfers::Transfers;

// A node, a row or an entry without a node: a journey the caller supplied.
inline constexpr std::uint32_t kNoNode = 4294967295u;

struct ZoneFrontierQuery {
  std::optional<std::uint32_t> max_duration;
  std::optional<std::uint32_t> departure_step;
  const Timetable& timetable;
  const Transfers& footpaths;
  const ZoneFares& zones;
  // Purchases that would make the total exceed this (by more than 1e-9) are never made.
  double fare_budget = 0.0;
  // One footpath from each access stop before the first ride; journeys
  // without a ride (fare 0) are recorded.
  bool walk_seeds = false;
};

// The cheapest journey to a target.
struct ZoneRow {
  double fare = 0.0;
  std::uint32_t travel_time = 0;
  std::uint32_t node = kNoNode;  // the journey's last node; kNoNode: supplied by the caller
  std::uint32_t egress_seconds = 0;
  std::uint8_t rides = 0;  // 255 for a journey supplied by the caller
  friend bool operator==(const ZoneRow&, const ZoneRow&) = default;
};

struct CutoffFold {
  std::vector<std::optional<FrontierRow>> rows;  // target-major, one per cutoff
  std::vector<double> cutoffs;
};

struct CheapestFold {
  std::vector<std::optional<ZoneRow>> rows;  // per target
  std::vector<double> fare_budgets;          // per target; beyond the end: the query's fare_budget
};

using Fold = std::variant<CutoffFold, CheapestFold>;

// A label in a stop's bag.
struct Entry {
  bool has_product = false;  // false only before the first ride
  std::uint32_t product = 0;
  std::uint32_t expiry = 0;          // last second the product may be boarded
  std::uint32_t transfers_left = 0;  // further boardings it covers (4294967295: unlimited)
  double fare = 0.0;
  std::uint32_t arrival_time = 0;
  std::uint32_t node = kNoNode;
  std::uint8_t rides = 0;
  bool on_foot = false;  // arrived by a plain footpath: never walked again
  // When the label entered its bag: the pass (counted from 1) and round.
  std::uint8_t round = 0;
  std::uint32_t pass = 0;
};

struct Riding {
  double fare = 0.0;
  TripIdx trip;
  std::uint32_t day_shift = 0;
  std::uint32_t product = 0;
  std::uint32_t expiry = 0;
  std::uint32_t transfers_left = 0;
  std::uint32_t node = kNoNode;  // of the label that boarded
  std::uint16_t board_position = 0;
  std::uint8_t rides = 0;  // including this ride
};

// One step of a recorded journey (cheapest fold only).
struct Node {
  enum class Kind : std::uint8_t { Origin, Ride, Walk };
  Kind kind = Kind::Origin;
  // Origin: stop and departure.  Ride: board and alight positions, parent,
  // trip, day_shift.  Walk: parent, from stop, to stop.
  std::uint32_t stop = 0;
  std::uint32_t departure = 0;
  std::uint16_t board_position = 0;
  std::uint16_t alight_position = 0;
  std::uint32_t parent = kNoNode;
  std::uint32_t trip = 0;
  std::uint32_t day_shift = 0;
  std::uint32_t from = 0;
  std::uint32_t to = 0;

  static Node origin(std::uint32_t stop, std::uint32_t departure) {
    Node n;
    n.stop = stop;
    n.departure = departure;
    return n;
  }
  static Node ride(std::uint16_t board, std::uint16_t alight, std::uint32_t parent, std::uint32_t trip,
                   std::uint32_t day_shift) {
    Node n;
    n.kind = Kind::Ride;
    n.board_position = board;
    n.alight_position = alight;
    n.parent = parent;
    n.trip = trip;
    n.day_shift = day_shift;
    return n;
  }
  static Node walk(std::uint32_t parent, std::uint32_t from, std::uint32_t to) {
    Node n;
    n.kind = Kind::Walk;
    n.parent = parent;
    n.from = from;
    n.to = to;
    return n;
  }
};

struct ChainStep {
  enum class Kind : std::uint8_t { Ride, Walk };
  Kind kind = Kind::Ride;
  std::uint16_t board_position = 0;
  std::uint16_t alight_position = 0;
  std::uint32_t trip = 0;
  std::uint32_t day_shift = 0;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
};

struct Chain {
  std::uint32_t departure = 0;
  std::uint32_t origin = 0;
  std::vector<ChainStep> steps;  // in ride order
};

class ZoneFrontierSearch {
 public:
  ZoneFrontierSearch(const ZoneFrontierQuery& query, const Request& request, const TargetLists& targets, Fold fold);

  void pass(std::uint32_t departure);
  std::vector<Node> take_nodes() { return std::move(nodes_); }
  Fold into_fold() &&;

 private:
  using Bag = std::vector<Entry>;

  void rearm();
  bool worthwhile(double cost, std::uint32_t boarding) const;
  void insert_admitted(StopIdx stop, const Entry& entry);
  void collect(StopIdx stop, const Entry& entry);
  std::span<const TripIdx> running_trips(PatternIdx pattern, int day);
  void scan(PatternIdx pattern, std::uint16_t from, std::uint8_t round, std::uint32_t horizon);
  void admit_run(const Riding& label);
  void relax_footpaths(std::uint8_t round, std::uint32_t horizon);

  // An alighting or footpath arrival waiting for insertion.
  struct Pending {
    StopIdx stop;
    Entry entry;
    std::uint32_t parent = kNoNode;  // the riding label's node, or the walked entry's
    std::uint16_t board_position = 0;
    std::uint16_t alight_position = 0;
    std::uint32_t trip = 0;
    std::uint32_t day_shift = 0;
    std::uint32_t from = 0;  // a footpath's origin stop
  };

  const ZoneFrontierQuery& query_;
  const Request& request_;
  Fold fold_;
  bool cheapest_;
  std::vector<Bag> bags_;
  // Per stop, the labels its bag took in the latest round it took any,
  // still undominated: the only ones that board next round.
  std::vector<Bag> fresh_;
  std::vector<StopIdx> marked_;
  std::vector<std::uint8_t> marked_flag_;
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> targets_by_stop_;
  bool two_bag_;
  std::vector<Bag> transit_bags_;
  std::vector<StopIdx> transit_marked_;
  std::vector<std::pair<double, std::uint32_t>> thresholds_;  // descending by bound, running maximum of limits
  std::vector<double> bounds_;
  double global_bound_ = 0.0;
  std::vector<std::uint16_t> pattern_positions_;
  std::vector<Node> nodes_;
  std::uint32_t pass_departure_ = 0;
  // Labels board in the round after the one that put them in their bag:
  // from older labels every trip and purchase was tried already, under a
  // later horizon and a worth test no stricter than now.
  std::uint32_t passes_ = 0;
  std::uint8_t round_ = 0;
  bool needs_rearm_ = true;
  bool record_nodes_;
  bool runs_today_;
  bool runs_yesterday_;
  // Per pattern and day (today, the previous day) the trips that run and
  // are not excluded, filled for both days when the pattern is first
  // scanned (so spans taken after that stay valid during a scan).
  struct RunningSlice {
    bool built = false;
    std::uint32_t offset = 0;
    std::uint32_t count = 0;
  };
  std::vector<RunningSlice> running_index_;
  std::vector<TripIdx> running_;
  std::vector<std::pair<PatternIdx, std::uint16_t>> patterns_;
  std::vector<Pending> queue_;
  std::vector<Pending> walks_;
  std::vector<Riding> riding_;
  std::vector<Entry> boarders_;
};

// Runs the search over the window's departures, latest first, into `fold`;
// returns the fold (of the same kind) and the node list.
std::pair<Fold, std::vector<Node>> drive(const ZoneFrontierQuery& query, const Request& request,
                                         const TargetLists& targets, std::uint32_t window, Fold fold);

// Per target, per cutoff, the fastest journey whose fare is within the cutoff.
FrontierRows zone_frontier_cutoffs(const ZoneFrontierQuery& query, const Request& request, const TargetLists& targets,
                                   std::uint32_t window, std::span<const double> cutoffs);

// Per target the cheapest journey within its budget (ties to shorter travel,
// then fewer rides).  A target with a known travel time starts from the row
// {budget, known, kNoNode, 0, 255}.
std::pair<std::vector<std::optional<ZoneRow>>, std::vector<Node>> zone_frontier_warm(
    const ZoneFrontierQuery& query, const Request& request, const TargetLists& targets, std::uint32_t window,
    std::span<const double> budgets, std::span<const std::optional<std::uint32_t>> known);

// The steps of the journey ending at node `index`, in ride order.
Chain chain(std::span<const Node> nodes, std::uint32_t index);

}  // namespace pelmor_core::routers::zone_frontier
