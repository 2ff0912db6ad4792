#pragma once
// The multi-criteria trip-based engine of one service date and one factor
// vector: Pareto journeys over departure, arrival and emissions bucket (exact
// grams breaking full ties) found by scanning boarded trip segments round by
// round, changing over the multi-criteria transfer set and over footpaths.
// At the finest bucket it gives McRAPTOR's journeys.  At a wider one its stop
// labels yield to a label of another trip of their bucket only when that one
// has no more grams (the transfer set holds the changes of exact Pareto
// journeys only), so it keeps every earliest arrival, and may keep another
// journey of a bucket than McRAPTOR does.  While grams may be negative (a
// negative factor, a seed with negative grams) its stop labels compare exact
// grams and only the destination buckets, as McRAPTOR's do.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "pelmor_core/geometry.hpp"
#include "pelmor_core/journey.hpp"
#include "pelmor_core/routers/mc/bag.hpp"
#include "pelmor_core/routers/mc/destinations.hpp"
#include "pelmor_core/routers/mc/policy.hpp"
#include "pelmor_core/routers/mctbtr/scan.hpp"
#include "pelmor_core/routers/mctbtr/set.hpp"
#include "pelmor_core/routers/mctbtr/stats.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/routers/tbtr/lines.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_core::routers::mctbtr::engine {

using journey::Journey;
using mc::destinations::SlotEgress;
using mc::policy::PolicyLabels;
using router::Request;
using scan::Arrived;
using scan::Segment;
using set::CleanerChains;
using set::TransferSet;
using tbtr::view::DayView;
using timetable::Timetable;
using transfers::Transfers;

// The lowest-grams journey found to one destination slot.
struct LeastEmissionsEntry {
  enum class Kind : std::uint8_t { Direct = 0, Walked = 1, Empty = 2 };
  double grams = 0.0;
  std::uint32_t seconds = 0;            // arrival at the stop less the pass departure
  std::uint32_t segment = scan::NONE;   // none for an access label
  std::uint16_t position = 0;           // alighting position
  Kind kind = Kind::Empty;              // Direct: access or alighting there; Walked: a footpath after alighting
};

// The least-emissions fold of the matrix products, filled in place.
struct LeastEmissionsTable {
  std::optional<std::uint32_t> limit;         // longest travel seconds kept
  std::span<const std::uint32_t> slots;       // per stop: 1 + its slot, 0 for none
  std::span<LeastEmissionsEntry> entries;     // per slot, Empty at first
};

// The frontier matrix's destination bags, filled in place.
struct TripFrontierTargets {
  bool egress_mode = false;                          // false: stop_slots; true: egress_map
  std::span<const std::uint32_t> stop_slots;         // per stop: 1 + its slot, 0 for none
  std::span<const std::vector<SlotEgress>> egress_map;  // per stop (egress mode)
  std::span<std::vector<Arrived>> bags;              // per slot
};

// What one call of the passes leaves: every boarded segment and the
// destination bag of the request's own egress list.
struct PassOutput {
  std::vector<Segment> segments;
  std::vector<Arrived> destination;
};

// The search state of the passes, one per worker and reused from call to
// call: sized on first use, and at the start of each call only what the
// previous call touched is reset.
struct PassWorkspace {
  std::vector<std::vector<std::uint32_t>> queues;   // per ride level: segments to scan
  std::vector<scan::TripBag> trip_bags;             // per view trip and level
  std::vector<std::size_t> touched_trip_bags;       // trip bags holding entries
  std::vector<scan::StopBag> bags;                  // per stop
  std::vector<std::uint32_t> touched_stops;         // stops whose bag holds entries
  scan::ClosureBatch batch;
  std::vector<std::uint8_t> egress_stop;            // per stop: 1 when the request's egress leaves it
  std::vector<std::uint32_t> egress_marks;          // the stops set in egress_stop
  std::vector<scan::SegmentState> states;           // per segment
  std::vector<std::pair<std::uint32_t, std::uint16_t>> improved;
  std::vector<scan::WalkBoard> walks;
  std::vector<std::uint32_t> kept;
  scan::PruneEnvelope envelope;  // stays empty when nothing is pruned
  std::vector<std::pair<std::uint32_t, std::int64_t>> envelope_scratch;
};

class McTbtrEngine {
 public:
  // Computes the view, the chains and its own transfer set.
  static McTbtrEngine for_date(const Timetable& timetable, const Transfers& transfers,
                               const geometry::TripGeometry& geometry, std::span<const double> factors,
                               const std::vector<bool>& date_services, const std::vector<bool>& previous_services);
  // Around a stored set computed for the same date and factors (borrowed).
  static McTbtrEngine with_set(const Timetable& timetable, const Transfers& transfers,
                               const geometry::TripGeometry& geometry, std::span<const double> factors,
                               const std::vector<bool>& date_services, const std::vector<bool>& previous_services,
                               const TransferSet& set);

  // One request over `departures` (latest first) on one search state.
  // `bounds`, when not empty, holds one per-stop list per departure: an
  // arrival later than its stop's bound is dropped.  The bucket must be
  // finite and positive.  Street-policy seeds, when given, stand for the
  // request's access and egress as they do in McRAPTOR: access labels start
  // with their grams, egress adds its grams, and an access stop that is an
  // egress stop reaches the destination without a ride.
  PassOutput passes(const Request& request, std::span<const std::uint32_t> departures,
                    std::span<const std::vector<std::uint32_t>> bounds, double bucket, LeastEmissionsTable* table,
                    TripFrontierTargets* targets, stats::SearchStats& stats,
                    const PolicyLabels* policy = nullptr) const;
  // The same on a reused workspace.
  PassOutput passes(const Request& request, std::span<const std::uint32_t> departures,
                    std::span<const std::vector<std::uint32_t>> bounds, double bucket, LeastEmissionsTable* table,
                    TripFrontierTargets* targets, stats::SearchStats& stats, PassWorkspace& workspace,
                    const PolicyLabels* policy = nullptr) const;

  // The Pareto journeys of the request towards its egress list (or from and
  // to the policy's seeds, which do not combine with `max_slower`) over
  // `departures` (latest first), sorted by (departure, arrival, rides); with
  // `max_slower`, only those arriving at most that much after the earliest
  // arrival of their departure.
  std::vector<Journey> profile(const Request& request, std::span<const std::uint32_t> departures,
                               std::optional<std::uint32_t> max_slower, double bucket,
                               const PolicyLabels* policy = nullptr) const;

  // The journey of a destination arrival over the segments of its passes.
  Journey assemble(std::span<const Segment> segments, const Arrived& arrived) const;

  const DayView& view() const { return view_; }
  const CleanerChains& chains() const { return chains_; }
  const TransferSet& transfer_set() const { return owned_ ? *owned_ : *borrowed_; }
  const Timetable& timetable() const { return *timetable_; }
  const Transfers& transfers() const { return *transfers_; }
  const geometry::TripGeometry& geometry() const { return *geometry_; }
  std::span<const double> factors() const { return factors_; }
  const tbtr::lines::LineTable& lines() const { return lines_; }
  // Per view trip: its factor, and its cumulative metres (null when not rideable).
  double factor(std::uint32_t trip) const { return factor_[trip]; }
  const float* meters(std::uint32_t trip) const { return meters_[trip]; }
  // Some trip of the view has a negative factor.
  bool lowers_grams() const { return lowers_grams_; }

 private:
  static McTbtrEngine assemble_engine(const Timetable& timetable, const Transfers& transfers,
                                      const geometry::TripGeometry& geometry, std::span<const double> factors,
                                      DayView view);

  DayView view_;
  CleanerChains chains_;
  std::optional<TransferSet> owned_;
  const TransferSet* borrowed_ = nullptr;
  const Timetable* timetable_ = nullptr;
  const Transfers* transfers_ = nullptr;
  const geometry::TripGeometry* geometry_ = nullptr;
  std::span<const double> factors_;
  tbtr::lines::LineTable lines_;
  std::vector<double> factor_;
  std::vector<const float*> meters_;
  bool lowers_grams_ = false;
};

}  // namespace pelmor_core::routers::mctbtr::engine
