#pragma once
// The multi-criteria RAPTOR search over arrival, emissions bucket and rides on
// the day view of one date: one Search per request, one pass per departure
// (latest first) on the same labels, bags and destination bag.
//
// Emissions come from per-trip factors (grams per passenger-kilometre) over
// the trips' cumulative stop distances; trips without a finite factor are
// never boarded, and a trip is boarded and left only where its pattern lets
// riders board and alight (it rides on through the other stops).  Labels
// compare emissions by bucket, exact grams breaking full ties; while grams
// may be negative (a negative factor, rental factor or seed), the labels on
// the way compare exact grams and only the destination buckets.  Route
// penalties, a slack and per-stop arrival bounds refine dominance; without
// slack and penalties the search runs in plain mode (swap-to-front bag
// inserts and the footpath batch).
#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <vector>

#include "pelmor_core/geometry.hpp"
#include "pelmor_core/routers/mc/bag.hpp"
#include "pelmor_core/routers/mc/destinations.hpp"
#include "pelmor_core/routers/mc/grams.hpp"
#include "pelmor_core/routers/mc/policy.hpp"
#include "pelmor_core/routers/mc/stats.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/routers/tbtr/lines.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_core::routers::mc::search {

using destinations::DestinationBag;
using destinations::FrontierTargets;
using destinations::MatrixFold;
using policy::MergedTransfers;
using policy::PolicyLabels;
using router::Exclusions;
using router::Request;
using tbtr::view::DayView;
using tbtr::view::ViewTrip;
using timetable::StopIdx;
using timetable::Timetable;
using transfers::Transfers;

// The read-only inputs of every search of one call, with what the scans read
// flattened once: per line its stops, times and route; per view trip its
// factor, distances and the next strictly cleaner trip of its line.
struct Context {
  const DayView* view = nullptr;
  const Timetable* timetable = nullptr;
  const Transfers* transfers = nullptr;
  const geometry::TripGeometry* distances = nullptr;
  std::span<const double> factors;  // per timetable trip
  tbtr::lines::LineTable lines;
  std::vector<std::uint32_t> line_route;  // per line: the route of its pattern
  // Per line: 1 when its pattern forbids boarding or alighting somewhere.
  std::vector<std::uint8_t> line_restricted;
  IdxVector<ViewTrip, double> factor;     // per view trip
  IdxVector<ViewTrip, const float*> meters;  // per view trip: cumulative metres (null when not rideable)
  // Per view trip: the first trip of its line at or after it with a finite
  // factor, and the first later one strictly cleaner than it (line end when none).
  IdxVector<ViewTrip, std::uint32_t> next_rideable;
  IdxVector<ViewTrip, std::uint32_t> next_cleaner;
  // Some rideable trip of the view has a negative factor.
  bool lowers_grams = false;

  // The factors are indexed by timetable trip and must cover every trip of
  // the view; the distances must cover every trip with a finite factor.
  static Context build(const DayView& view, const Timetable& timetable, const Transfers& transfers,
                       const geometry::TripGeometry& distances, std::span<const double> factors);
};

// One record of the label store.
struct Label {
  enum class Link : std::uint8_t { Access, Ride, Footpath };
  double grams = 0.0;
  std::uint32_t arrival = 0;
  std::uint32_t stop = 0;
  std::uint32_t departure = 0;  // of the pass that created it
  std::uint32_t added = 0;      // penalty seconds
  std::uint32_t parent = 0;     // Ride: the boarding label; Footpath: the source label
  std::uint32_t trip_or_seconds = 0;  // Ride: view trip; Footpath: walking seconds
  std::uint16_t board = 0;            // Ride: board position
  std::uint16_t alight = 0;           // Ride: alight position
  Link link = Link::Access;

  static Label access(double grams, std::uint32_t stop, std::uint32_t arrival, std::uint32_t departure) {
    return Label{grams, arrival, stop, departure, 0, 0, 0, 0, 0, Link::Access};
  }
  static Label ride(double grams, std::uint32_t arrival, std::uint32_t stop, std::uint32_t departure,
                    std::uint32_t added, std::uint32_t parent, std::uint32_t trip, std::uint16_t board,
                    std::uint16_t alight) {
    return Label{grams, arrival, stop, departure, added, parent, trip, board, alight, Link::Ride};
  }
  static Label walk(double grams, std::uint32_t arrival, std::uint32_t stop, std::uint32_t departure,
                    std::uint32_t added, std::uint32_t parent, std::uint32_t seconds) {
    return Label{grams, arrival, stop, departure, added, parent, seconds, 0, 0, Link::Footpath};
  }
};

// The per-query settings of a search.
struct Settings {
  double bucket = 1.0;  // emissions bucket in grams (finite, > 0)
  std::uint32_t slack = 0;
  std::span<const std::uint32_t> penalties;  // per route; 4294967295 bans it; empty for none
  const Exclusions* exclusions = nullptr;
};

// A reusable search workspace: start() prepares it for one request, keeping
// the storage of earlier requests.
class Search {
 public:
  Search() = default;
  Search(Search&&) noexcept = default;
  Search& operator=(Search&&) noexcept = default;
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  // Makes the search fresh for a request on `context` (borrowed).
  void start(const Context& context, const Settings& settings);
  // Seeds the passes from a street policy (borrowed; none after start()):
  // its access points replace the request's access pairs, its egress points
  // the request's egress pairs, each adding its grams, and an access point
  // that is also an egress stop reaches the destination on foot.
  void set_policy(const PolicyLabels* policy) { policy_ = policy; }
  // Prices the rental edges of a merged transfer set (borrowed; none after
  // start()).  Ride arrivals dominated only by vehicle entries are then
  // walked on in their round but board nothing and reach no destination.
  void set_merged(const MergedTransfers* merged) { merged_ = merged; }
  // One pass from `departure`, after the passes before it (later departures).
  void pass(const Request& request, std::uint32_t departure, MatrixFold* fold = nullptr,
            FrontierTargets* targets = nullptr);

  // Latest admissible arrival per stop, refilled by the caller before a pass;
  // empty for no bounds.
  std::vector<std::uint32_t>& bounds() { return bounds_; }
  const DestinationBag& destination() const { return destination_; }
  std::span<const Label> labels() const { return labels_; }
  std::span<const bag::Entry> bag(StopIdx s) const { return bags_[s.value].entries(); }
  const Context& context() const { return *context_; }
  // The counters of every pass since start() (operation counts only with
  // PELMOR_MCRAPTOR_PROF_OPS present at start()).
  const stats::McRaptorStats& stats() const { return stats_; }
  bool plain() const { return plain_; }
  // Bytes held by this workspace.
  std::size_t workspace_bytes() const;

 private:
  struct QueueEntry {
    std::uint16_t position;
    std::uint32_t label;
    std::uint32_t stop_line;  // the boarding place in LineTable::stop_lines
  };
  struct Rider {
    double norm;       // grams less what the trip emits from its first stop to the boarding position
    double grams;      // grams at boarding
    std::int64_t bucket;  // label bucket of the grams at boarding
    double factor;
    const timetable::StopTime* times;
    const float* meters;
    std::uint32_t trip;  // view trip
    std::uint32_t label;
    std::uint32_t departure;
    std::uint32_t added;
    std::uint16_t board;
    bool alive;  // false once a cleaner rider of the same trip replaced it (plain mode)
  };
  struct BatchPoint {
    double grams;
    std::int64_t bucket;
    std::uint32_t source;
    std::uint32_t arrival;
    std::uint32_t next;
    bool alive;
  };

  bool stop_excluded(std::uint32_t s) const { return exclusions_ && exclusions_->stop_excluded(StopIdx(s)); }
  bool beyond_bound(std::uint32_t s, std::uint32_t arrival) const {
    return !bounds_.empty() && arrival > bounds_[s];
  }
  bool target_pruned(std::uint32_t departure, std::int64_t bucket, std::uint32_t effective, double grams) const {
    return prune_targets_ && destination_.dominates(departure, bucket, effective, grams, slack_);
  }
  std::uint32_t push_label(const Label& label);
  // Whether grams may be negative (a trip or a rental walk with a negative
  // factor, a seed with negative grams): a label may then still lose grams on
  // its way to the destination, which prunes nothing, and labels compare
  // exact grams on the way.
  bool grams_may_fall() const;
  std::int64_t label_bucket_of(double grams) const { return emissions_bucket(grams, label_bucket_); }
  // Offers an access label at stop `s`; true when admitted (and marked).
  bool seed(std::uint32_t s, std::uint32_t seconds, double grams, bool vehicle, std::uint32_t departure,
            MatrixFold* fold);
  void mark_egress(std::uint32_t stop);
  // The policy egress of the access labels admitted this pass (all marked).
  void policy_walks(std::uint32_t departure);
  // Scans one line's queue: riders alight (labels) and labels board trips,
  // each only where the pattern allows it when Restricted (the lines whose
  // pattern forbids something somewhere).
  template <bool Restricted>
  void scan_line(std::uint32_t line, std::uint8_t round);
  void board(const tbtr::lines::LineInfo& info, const QueueEntry& entry);
  void clear_egress_marks();
  void sort_queue(std::vector<QueueEntry>& q, std::uint32_t stops);
  void board_trip(std::uint32_t trip, double factor, std::uint16_t p, std::uint32_t label);
  void relax_footpaths(std::uint8_t round);
  // One footpath relaxation to `target` arriving at `arrival`, with its
  // pruning, bag offer and counters.
  void walk(std::uint32_t target, std::uint32_t arrival, std::int64_t bucket, double grams, std::uint32_t added,
            std::uint32_t departure, std::uint8_t round, std::uint32_t parent, std::uint32_t seconds,
            bool vehicle = false);
  void count_probe(const bag::BagProbe& probe, bool admitted);
  void count_round_end();
  // Whether the bag of the label's stop still holds an entry equal to it.
  bool represented(const Label& label, std::uint8_t round) const;
  // A label bucket no larger than that of the rider's grams at a stop `meters` on
  // (plain mode, non-negative factor and ride).
  std::int64_t bucket_below(const Rider& rider, float meters) const {
    // The exact grams are round_grams(meters / 1000 * factor + grams) >= the
    // sum less half a microgram; the margins cover every rounding of both forms.
    const double sum = double(meters) * rider.factor * (0.001 * (1.0 - 1e-9)) + rider.grams;
    const double lower = sum - 2e-6 - 1e-9 * sum;
    if (!(lower > 0.0)) return rider.bucket;
    const std::int64_t b = emissions_bucket_below(lower, inverse_bucket_);
    return b > rider.bucket ? b : rider.bucket;
  }
  void relax_batch(std::uint8_t round, std::uint32_t departure);
  // The footpath edge's (grams, bucket, vehicle) from a label's grams and bucket.
  std::tuple<double, std::int64_t, bool> edge_grams(std::size_t edge, double grams, std::int64_t bucket) const;
  void batch_offer(std::uint32_t stop, std::uint32_t label, std::uint32_t arrival, std::int64_t bucket, double grams);
  void sink(const Request& request, std::uint32_t departure, MatrixFold* fold, FrontierTargets* targets);

  const Context* context_ = nullptr;
  const Exclusions* exclusions_ = nullptr;
  const PolicyLabels* policy_ = nullptr;
  const MergedTransfers* merged_ = nullptr;
  std::vector<std::uint32_t> shadowed_;  // this round's shadowed ride labels
  std::span<const std::uint32_t> penalties_;
  double bucket_ = 1.0;          // of the destinations
  double label_bucket_ = 1.0;    // of the labels on the way: bucket_, or the finest with signed grams
  double inverse_bucket_ = 1.0;  // 1 / label_bucket_, rounded down by a margin
  std::uint32_t slack_ = 0;
  bool plain_ = true;
  bool prune_targets_ = false;
  bool prof_ops_ = false;
  stats::McRaptorStats stats_;

  std::vector<Label> labels_;
  std::vector<bag::Bag> bags_;                 // per stop
  std::vector<std::uint32_t> touched_stops_;   // stops whose bag is not empty
  DestinationBag destination_;
  std::vector<std::uint32_t> bounds_;
  std::vector<std::vector<QueueEntry>> queues_;  // per line
  std::vector<std::uint32_t> touched_lines_;
  std::vector<QueueEntry> sorted_;          // scratch of the queue sort
  std::vector<std::uint32_t> position_counts_;
  std::vector<Rider> riders_;
  // Plain mode, per view trip: its rider during a line scan; UNREACHED
  // between scans (a scan resets the trips of its riders).
  std::vector<std::uint32_t> trip_rider_;
  std::vector<std::uint32_t> marked_;
  std::vector<std::uint32_t> rode_;
  std::vector<std::uint32_t> next_marked_;
  std::vector<std::uint8_t> egress_stop_;    // per stop: 1 when the request's egress leaves it
  std::vector<std::uint32_t> egress_marks_;  // the stops set in egress_stop_, reset after each pass
  // The footpath batch (plain mode).
  std::vector<std::uint32_t> batch_stops_;
  std::vector<BatchPoint> batch_points_;
  std::vector<BatchPoint> batch_live_;
  std::vector<std::uint32_t> batch_heads_;  // per stop
  std::vector<std::uint32_t> batch_tails_;  // per stop
  std::uint8_t round_ = 0;
};

}  // namespace pelmor_core::routers::mc::search
