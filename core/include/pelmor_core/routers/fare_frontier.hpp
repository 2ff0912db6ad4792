#pragma once
// The rule fare frontier search: for one origin and a departure window, per
// target and fare cutoff the shortest travel time of a journey whose capped
// rule fare stays within the cutoff.  A round-based transit search whose
// labels carry the running rule fare, kept in per-stop Pareto bags across the
// window's departures, latest first (a range search).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "pelmor_core/fares/tables.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_core::routers::fare_frontier {

using fares::RuleFares;
using fares::RuleFareState;
using router::Request;
using router::StopOffset;
using timetable::PatternIdx;
using timetable::StopIdx;
using timetable::Timetable;
using timetable::TripIdx;
using transfers::Transfers;

// Fares within this of a cutoff count as within it.
inline constexpr double kFareTolerance = 1e-9;

// One cell of a time-by-fare frontier.
struct FrontierRow {
  double cutoff = 0.0;
  double fare = 0.0;              // the journey's capped fare
  std::uint32_t travel_time = 0;  // arrival at the target with egress, less the pass's departure
  std::uint8_t rides = 0;
  friend bool operator==(const FrontierRow&, const FrontierRow&) = default;
};

// Per target, per cutoff: the cell, absent when no journey fits the cutoff.
using FrontierRows = std::vector<std::vector<std::optional<FrontierRow>>>;

// Per target the (stop, egress seconds) pairs it is reached from.
using TargetLists = std::vector<std::vector<StopOffset>>;

struct FareFrontierQuery {
  std::optional<std::uint32_t> max_duration;
  std::optional<std::uint32_t> departure_step;
  const Timetable& timetable;
  const Transfers& footpaths;
  const RuleFares& rules;
  std::span<const double> cutoffs;  // ascending, finite, non-negative
  bool exact = true;
};

// A label in a stop's bag.  No state: nothing ridden yet.
struct Entry {
  std::optional<RuleFareState> state;
  std::uint32_t arrival_time = 0;
  std::uint8_t rides = 0;
  bool on_foot = false;  // arrived by a footpath: never walked again
};

// A label aboard a trip during one pattern scan.
struct Riding {
  RuleFareState state;
  TripIdx trip;
  std::uint32_t day_shift = 0;  // 0 for a trip of the date, 86400 for one of the day before
  std::uint8_t rides = 0;       // including this ride
};

// What `dominates` compares by, fixed per search.
struct DominanceSettings {
  fares::ZoneMask unlimited_types = 0;  // fare types below 128 with unlimited transfers
  double margin = 0.0;
  std::uint32_t max_discounted = 0;
  bool monotone = false;
  bool clock_free = false;
  bool exact = true;
  bool any_unlimited = false;
};

// Whether `a` makes `b` unnecessary.
bool dominates(const Entry& a, const Entry& b, const DominanceSettings& settings);

// The departures a window samples, latest first: every `step` seconds from the
// request's departure (0 taken as 1) or, without a step, the window's
// candidate departures over `access`.
std::vector<std::uint32_t> frontier_departures(const Timetable& timetable, const Request& request,
                                               std::span<const StopOffset> access, std::uint32_t window,
                                               std::optional<std::uint32_t> step);

// Offers a journey of capped fare `fare`, `travel` seconds and `rides` rides to
// the cells of one target (one per cutoff): a cell whose cutoff admits the fare
// takes it when empty, or when it is faster, or as fast and cheaper, or as
// fast, as cheap and with fewer rides.
void offer_cells(std::span<std::optional<FrontierRow>> cells, std::span<const double> cutoffs, double fare,
                 std::uint32_t travel, std::uint8_t rides);

// Offers a zero-fare walk of `seconds` to the cells of one target: the walk
// row replaces a cell that is empty, slower, or as fast with a positive fare
// or with zero fare and rides.
void offer_direct_walk(std::span<std::optional<FrontierRow>> cells, std::span<const double> cutoffs,
                       std::uint32_t seconds);

// The patterns through a set of stops, each at its smallest position there,
// ascending by (pattern, position).  `positions` is per-pattern scratch, all
// unset (65535) before and after.
void gather_patterns(const Timetable& timetable, std::span<const StopIdx> stops, std::vector<std::uint16_t>& positions,
                     std::vector<std::pair<PatternIdx, std::uint16_t>>& out);

class FareFrontierSearch {
 public:
  FareFrontierSearch(const FareFrontierQuery& query, const Request& request, const TargetLists& targets);

  // Runs one departure on the bags kept from the later ones.
  void pass(std::uint32_t departure);
  FrontierRows into_rows() &&;

 private:
  using Bag = std::vector<Entry>;

  // Inserts into the main bag of `stop`; false when dominated there.
  bool insert(StopIdx stop, const Entry& entry, std::uint32_t departure);
  void collect(StopIdx stop, const Entry& entry, std::uint32_t departure);
  void scan(PatternIdx pattern, std::uint16_t from, std::uint8_t round, std::uint32_t horizon);
  void board(std::vector<Riding>& riding, const Riding& label) const;
  void relax_footpaths(std::uint8_t round, std::uint32_t horizon, std::uint32_t departure);

  const FareFrontierQuery& query_;
  const Request& request_;
  DominanceSettings settings_;
  double last_cutoff_;
  std::vector<Bag> bags_;
  std::vector<StopIdx> marked_;
  std::vector<std::uint8_t> marked_flag_;
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> targets_by_stop_;
  std::vector<std::optional<FrontierRow>> rows_;  // target-major, one per cutoff
  std::size_t target_count_;
  bool two_bag_;
  std::vector<Bag> transit_bags_;
  std::vector<StopIdx> transit_marked_;
  // Scratch, kept across rounds.
  std::vector<std::uint16_t> pattern_positions_;
  std::vector<std::pair<PatternIdx, std::uint16_t>> patterns_;
  std::vector<std::pair<StopIdx, Entry>> queue_;  // alightings of a round
  std::vector<std::pair<StopIdx, Entry>> walks_;  // footpath arrivals of a round
  std::vector<Riding> riding_;
  std::vector<Entry> boarders_;
};

// The frontier of one origin (the request's access list) toward `targets`
// over [departure, departure + window).
FrontierRows frontier(const FareFrontierQuery& query, const Request& request, const TargetLists& targets,
                      std::uint32_t window);

}  // namespace pelmor_core::routers::fare_frontier
