// The multi-criteria trip-based engine: construction for a date and factors,
// and the passes of one request (access boardings, direct scans, the footpath
// closure, expansion over the transfer set and walk boardings, round by round).
#include "pelmor_core/routers/mctbtr/engine.hpp"

#include <cmath>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/common/phase_clock.hpp"
#include "pelmor_core/routers/common/time.hpp"
#include "pelmor_core/routers/mc/bag.hpp"
#include "pelmor_core/routers/mc/grams.hpp"
#include "pelmor_core/routers/mctbtr/grams.hpp"

namespace pelmor_core::routers::mctbtr::engine {

using common::lap;
using common::now_ns;
using common::saturating_add;
using common::saturating_sub;
using scan::NONE;
using scan::SegmentState;
using tbtr::view::ViewTrip;
using timetable::StopIdx;

// Shared setup of both factories. The day view is moved in first, because the cleaner chains and
// the line table are built from e.view_. Timetable, transfers and geometry are kept by pointer and
// factors as a span, so all four must outlive the engine. Each view trip gets its factor and, only
// when rideable_factor accepts it, a pointer to its distances, otherwise null. The transfer set is
// left to the caller.
McTbtrEngine McTbtrEngine::assemble_engine(const Timetable& timetable, const Transfers& transfers,
                                           const geometry::TripGeometry& geometry, std::span<const double> factors,
                                           DayView view) {
  McTbtrEngine e;
  e.view_ = std::move(view);
  e.chains_ = CleanerChains::build(e.view_, factors);
  e.timetable_ = &timetable;
  e.transfers_ = &transfers;
  e.geometry_ = &geometry;
  e.factors_ = factors;
  e.lines_ = tbtr::lines::LineTable::build(timetable, e.view_);
  e.factor_.reserve(e.view_.trip_count());
  e.meters_.reserve(e.view_.trip_count());
  for (const timetable::TripIdx trip : e.view_.trips) {
    const double f = factors[trip.value];
    e.factor_.push_back(f);
    e.meters_.push_back(mc::rideable_factor(f) ? geometry.distances_of(trip).data() : nullptr);
  }
  // Computed over the per-view-trip factors just gathered, not over the whole factor span.
  e.lowers_grams_ = mc::some_lowers_grams(e.factor_);
  return e;
}

McTbtrEngine McTbtrEngine::for_date(const Timetable& timetable, const Transfers& transfers,
                                    const geometry::TripGeometry& geometry, std::span<const double> factors,
                                    const std::vector<bool>& date_services,
                                    const std::vector<bool>& previous_services) {
  McTbtrEngine e = assemble_engine(timetable, transfers, geometry, factors,
                                   DayView::for_date(timetable, date_services, previous_services));
  // This engine builds and owns its transfer set for the date's view.
  e.owned_ = set::transfer_set(e.view_, timetable, geometry, factors);
  return e;
}

// This engine borrows the caller's set, which must outlive it.
McTbtrEngine McTbtrEngine::with_set(const Timetable& timetable, const Transfers& transfers,
                                    const geometry::TripGeometry& geometry, std::span<const double> factors,
                                    const std::vector<bool>& date_services,
                                    const std::vector<bool>& previous_services, const TransferSet& set) {
  McTbtrEngine e = assemble_engine(timetable, transfers, geometry, factors,
                                   DayView::for_date(timetable, date_services, previous_services));
  // Matching trip counts is the only check that the set fits this view.
  check_invariant(set.trip_count() == e.view_.trip_count(), "the transfer set belongs to another day view");
  e.borrowed_ = &set;
  return e;
}

namespace {

// Prepares a workspace for one call: resets what the previous call left
// (whether it finished or stopped on a broken invariant), sizes the tables
// for the engine and the transfer limit, and marks the egress stops (the
// policy's when given, else the request's).
void prepare(PassWorkspace& w, const McTbtrEngine& engine, const Request& request, std::uint32_t levels,
             const PolicyLabels* policy) {
  const std::uint32_t stops = engine.timetable().stop_count;
  // Only bags and marks recorded as touched are cleared. The reset then costs what the last call
  // used, not the size of the tables.
  for (const std::size_t b : w.touched_trip_bags) w.trip_bags[b].entries.clear();
  w.touched_trip_bags.clear();
  for (const std::uint32_t s : w.touched_stops) w.bags[s].clear();
  w.touched_stops.clear();
  for (const std::uint32_t s : w.egress_marks) w.egress_stop[s] = 0;
  w.egress_marks.clear();
  // The batch is rebuilt when the stop count differs, as with a workspace last used by another
  // engine. Otherwise it is only reset.
  if (w.batch.heads.size() != stops)
    w.batch = scan::ClosureBatch::make(stops);
  else
    w.batch.reset();
  // Trip bags are laid out trip-major with levels + 1 slots per trip, at trip * (levels + 1) +
  // level, as in offer. With levels 2 and 1,000 trips that is 3,000 bags. The vector only grows.
  const std::size_t trip_bags = std::size_t(levels + 1) * engine.view().trip_count();
  if (w.trip_bags.size() < trip_bags) w.trip_bags.resize(trip_bags);
  if (w.bags.size() != stops) w.bags.resize(stops);
  if (w.egress_stop.size() != stops) w.egress_stop.assign(stops, 0);
  // offer pushes to queue level + 1 and pass reads rounds 1..levels + 1, so levels + 2 queues are
  // needed.
  if (w.queues.size() < std::size_t(levels) + 2) w.queues.resize(std::size_t(levels) + 2);
  for (std::vector<std::uint32_t>& q : w.queues) q.clear();
  w.states.clear();
  w.improved.clear();
  w.walks.clear();
  w.kept.clear();
  w.envelope.arrivals.clear();
  w.envelope.buckets.clear();
  // Every mark is also listed in egress_marks, so the next prepare can undo it. A stop named twice
  // is simply marked twice.
  const auto mark = [&](std::uint32_t stop) {
    check_invariant(stop < w.egress_stop.size(), "egress stop out of range");
    w.egress_stop[stop] = 1;
    w.egress_marks.push_back(stop);
  };
  // With a policy, only its egress points are marked and the request's egress list is ignored.
  if (policy)
    for (const mc::policy::EgressPoint& e : policy->egress) mark(e.stop);
  else
    for (const auto& [stop, seconds] : request.egress) mark(stop.value);
}

// The steps of one call of the passes over a prepared workspace.
class Passes {
 public:
  // Construction prepares the workspace at once, so the object is ready for pass calls. The label
  // bucket is derived from the normalised search bucket and from whether grams can be negative.
  Passes(const McTbtrEngine& engine, const Request& request, double bucket, LeastEmissionsTable* table,
         TripFrontierTargets* targets, stats::SearchStats& stats, PassWorkspace& workspace, const PolicyLabels* policy)
      : e_(engine),
        request_(request),
        policy_(policy),
        bucket_(mc::search_bucket(bucket)),
        signed_grams_(mc::policy::signed_grams(engine.lowers_grams(), nullptr, policy)),
        label_bucket_(mc::label_bucket(bucket_, signed_grams_)),
        table_(table),
        targets_(targets),
        stats_(stats),
        probing_(stats::counting_enabled()),
        levels_(std::min<std::uint32_t>(request.max_transfers, 254)),
        w_(workspace) {
    prepare(w_, engine, request, levels_, policy_);
  }

  // Stop bags, trip bags, segments and the destination carry over from one pass to the next. Only
  // prepare, at construction, clears them.
  void pass(std::uint32_t departure, std::span<const std::uint32_t> bounds);
  // Moves the output out, so the object is not to be used for passes afterwards.
  PassOutput finish() {
    stats_.segments_enqueued += out_.segments.size();
    return std::move(out_);
  }

 private:
  // Without bounds nothing is beyond. With bounds, an arrival strictly later than the stop's bound
  // is.
  bool beyond(std::uint32_t stop, std::uint32_t arrival) const { return !bounds_.empty() && arrival > bounds_[stop]; }
  // Whether grams may be negative (a trip with a negative factor, a seed with
  // negative grams): labels then compare exact grams on the way, and the
  // destination prunes nothing.
  bool grams_may_fall() const { return signed_grams_; }
  // The bucket of the destinations, and that of the stop labels on the way.
  std::int64_t bucket_of(double grams) const { return mc::emissions_bucket(grams, bucket_); }
  std::int64_t label_bucket_of(double grams) const { return mc::emissions_bucket(grams, label_bucket_); }
  // The finest bucket, which the footpath batch compares: a point it drops
  // for a dirtier one of the same bucket would walk on to labels that only a
  // label of its own grams dominates (see StopBag).
  static std::int64_t exact_of(double grams) { return mc::emissions_bucket(grams, mc::FINEST_BUCKET); }
  // The stop bag's insert, probed when `probed`, noting the bag's first entry.
  [[gnu::always_inline]] inline bool admit(std::uint32_t stop, const scan::StopLabel& label, bool probed = false);
  // An access label at `stop` with `grams`, boarded from when admitted; true
  // then.  It runs once per access point and pass, out of line; the scans
  // keep admit and board inline.
  [[gnu::noinline]] bool seed(std::uint32_t stop, std::uint32_t seconds, double grams, std::uint32_t departure);
  // The policy egress at an admitted access label's stop: arrivals without a ride.
  [[gnu::noinline]] void walk_out(std::uint32_t stop, std::uint32_t seconds, double grams, std::uint32_t departure);
  // For each line at the stop, boards the trip earliest gives for the time. It then follows the
  // cleaner chain from that trip's resolved entry until NONE, offering each trip in the chain at
  // the line position.
  [[gnu::always_inline]] inline void board(std::uint32_t stop, std::uint32_t time, double grams, std::uint32_t level,
                                           const scan::Origin& origin, std::uint32_t departure);
  // Offers a boarding of trip at position for a given level. If the trip bag admits it, a new
  // segment is queued for round level + 1.
  void offer(std::uint32_t trip, std::uint16_t position, double grams, std::uint32_t level,
             const scan::Origin& origin, std::uint32_t departure);
  void scan_segment(std::uint32_t segment, std::uint32_t round);
  std::uint32_t scan_end(std::uint32_t index, const Segment& segment, std::uint32_t level, std::uint32_t stops) const;
  void closure(std::uint32_t round);
  void expand(std::uint32_t round, const scan::PruneEnvelope& envelope);
  void arrive(std::uint32_t stop, std::uint32_t segment, std::uint16_t position, std::uint32_t arrival, double grams,
              std::optional<Arrived::Walked> walk);
  void record_least(std::uint32_t stop, double grams, std::uint32_t seconds, std::uint32_t segment,
                    std::uint16_t position, LeastEmissionsEntry::Kind kind);

  const McTbtrEngine& e_;
  const Request& request_;
  const PolicyLabels* policy_;
  double bucket_;
  bool signed_grams_;
  double label_bucket_;
  LeastEmissionsTable* table_;
  TripFrontierTargets* targets_;
  stats::SearchStats& stats_;
  bool probing_;
  // Rounds run from 1 to levels_ + 1, at most 255, which fits the uint8_t round kept in a stop
  // label.
  std::uint32_t levels_;  // K: the transfer limit, at most 254
  PassWorkspace& w_;
  // Set by each pass. An empty span means no arrival bounds.
  std::span<const std::uint32_t> bounds_;
  PassOutput out_;
};

// A stop joins touched_stops only when its bag was empty and the insert succeeded. That happens
// once per stop until prepare clears the bags. Probing is done only when asked for, since it adds
// counting work.
inline bool Passes::admit(std::uint32_t stop, const scan::StopLabel& label, bool probed) {
  scan::StopBag& bag = w_.bags[stop];
  const bool fresh = bag.empty();
  bool admitted;
  if (probed) {
    mc::bag::BagProbe probe;
    admitted = bag.insert(label, &probe);
    stats_.count_probe(probe, admitted);
  } else {
    admitted = bag.insert(label);
  }
  if (admitted && fresh) w_.touched_stops.push_back(stop);
  return admitted;
}

void Passes::offer(std::uint32_t trip, std::uint16_t position, double grams, std::uint32_t level,
                   const scan::Origin& origin, std::uint32_t departure) {
  const float* meters = e_.meters(trip);
  // Grams at the trip's start equivalent to the boarding, from the distance ridden up to the
  // boarding position, the trip factor and the grams carried in.
  const double start = trip_start_grams(meters[position] - meters[0], e_.factor(trip), grams);
  const std::size_t slot = std::size_t(trip) * (levels_ + 1) + level;
  scan::TripBag& bag = w_.trip_bags[slot];
  // admits may cancel pending segments this boarding makes redundant, counting them as it does. A
  // rejected boarding leaves nothing behind.
  if (!bag.admits(position, start, w_.states, stats_.segments_cancelled_pending)) return;
  if (bag.entries.empty()) w_.touched_trip_bags.push_back(slot);
  // NONE marks "no segment", so segment indices must stay below it.
  check_invariant(out_.segments.size() < NONE, "the segment list is full");
  const auto index = static_cast<std::uint32_t>(out_.segments.size());
  bag.entries.push_back(scan::TripBagEntry{start, index, position});
  out_.segments.push_back(Segment{grams, origin, trip, departure, position});
  w_.states.push_back(SegmentState::Pending);
  // A boarding at level l is scanned in round l + 1.
  w_.queues[level + 1].push_back(index);
}

inline void Passes::board(std::uint32_t stop, std::uint32_t time, double grams, std::uint32_t level,
                          const scan::Origin& origin, std::uint32_t departure) {
  const tbtr::lines::LineTable& lt = e_.lines();
  const CleanerChains& chains = e_.chains();
  for (const tbtr::lines::StopLine& sl : lt.lines_at(StopIdx(stop))) {
    const std::optional<ViewTrip> first = lt.earliest(sl, time);
    if (!first) continue;
    for (std::uint32_t t = chains.resolved[*first]; t != NONE; t = chains.cleaner[ViewTrip(t)])
      offer(t, sl.position, grams, level, origin, departure);
  }
}

// Keeps, per destination, the label with fewest grams, breaking ties by fewer seconds. Slot 0
// means the stop is no destination, since slots are 1-based. Labels over the optional limit are
// ignored. For example, an entry of 10 g and 600 s is replaced by 10 g and 500 s, and also by 9 g
// and 900 s.
void Passes::record_least(std::uint32_t stop, double grams, std::uint32_t seconds, std::uint32_t segment,
                          std::uint16_t position, LeastEmissionsEntry::Kind kind) {
  if (!table_) return;
  const std::uint32_t slot = table_->slots[stop];
  if (slot == 0 || (table_->limit && *table_->limit < seconds)) return;
  check_invariant(slot - 1 < table_->entries.size(), "destination slot out of range");
  LeastEmissionsEntry& entry = table_->entries[slot - 1];
  if (entry.kind == LeastEmissionsEntry::Kind::Empty || entry.grams > grams ||
      (entry.grams == grams && seconds < entry.seconds))
    entry = LeastEmissionsEntry{grams, seconds, segment, position, kind};
}

void Passes::arrive(std::uint32_t stop, std::uint32_t segment, std::uint16_t position, std::uint32_t arrival,
                    double grams, std::optional<Arrived::Walked> walk) {
  // Nothing to do unless the stop is an egress stop or frontier targets are being filled.
  if (!w_.egress_stop[stop] && !targets_) return;
  const std::uint32_t departure = out_.segments[segment].departure;
  const std::int64_t bucket = bucket_of(grams);
  // Policy egress adds its own grams and seconds and buckets the total. Request egress adds only
  // seconds and uses the riding grams' bucket.
  if (w_.egress_stop[stop] && policy_) {
    for (const mc::policy::EgressPoint& e : policy_->egress)
      if (e.stop == stop) {
        const double total = grams + e.grams;
        scan::insert_arrived(out_.destination, Arrived{bucket_of(total), total, walk, departure,
                                                       saturating_add(arrival, e.seconds), segment, position});
      }
  } else if (w_.egress_stop[stop]) {
    for (const auto& [s, seconds] : request_.egress)
      if (s.value == stop)
        scan::insert_arrived(out_.destination, Arrived{bucket, grams, walk, departure,
                                                       saturating_add(arrival, seconds), segment, position});
  }
  if (!targets_) return;
  // In egress mode, every slot reachable from this stop gets the arrival plus its egress seconds.
  // Otherwise, only the stop's own 1-based slot gets the arrival itself.
  if (targets_->egress_mode) {
    for (const SlotEgress& x : targets_->egress_map[stop]) {
      check_invariant(x.slot < targets_->bags.size(), "destination slot out of range");
      scan::insert_arrived(targets_->bags[x.slot], Arrived{bucket, grams, walk, departure,
                                                           saturating_add(arrival, x.seconds), segment, position});
    }
    return;
  }
  const std::uint32_t slot = targets_->stop_slots[stop];
  if (slot == 0) return;
  check_invariant(slot - 1 < targets_->bags.size(), "destination slot out of range");
  scan::insert_arrived(targets_->bags[slot - 1], Arrived{bucket, grams, walk, departure, arrival, segment, position});
}

std::uint32_t Passes::scan_end(std::uint32_t index, const Segment& seg, std::uint32_t level, std::uint32_t stops) const {
  // Past the boarding position of another boarding of the trip, kept at this
  // level or a lower one, with no more trip-start grams, every label of this
  // segment has one of no more grams, rides or time: the scan ends there.
  const float* meters = e_.meters(seg.trip);
  const double start = trip_start_grams(meters[seg.position] - meters[0], e_.factor(seg.trip), seg.grams);
  // For example, a segment boarded at position 3 meets another entry at position 7 with no more
  // grams, so end = 8 and positions 4..7 are scanned. An entry at position 1 gives end = max(1, 3)
  // + 1 = 4, and nothing is scanned. Only smaller ends are taken.
  std::uint32_t end = stops;
  const std::size_t base = std::size_t(seg.trip) * (levels_ + 1);
  for (std::uint32_t l = 0; l <= level; ++l)
    for (const scan::TripBagEntry& e : w_.trip_bags[base + l].entries)
      if (e.segment != index && e.grams <= start && std::uint32_t(e.position) + 1 < end)
        end = std::max<std::uint32_t>(e.position, seg.position) + 1;
  return end;
}

// Rides the segment's trip from the stop after boarding up to scan_end. Admitted stop labels feed
// the destination, the least-emissions table, the expansion list and the footpath batch.
void Passes::scan_segment(std::uint32_t index, std::uint32_t round) {
  const Segment seg = out_.segments[index];
  const tbtr::lines::LineTable& lt = e_.lines();
  const tbtr::lines::LineInfo& line = lt.lines[e_.view().trip_line[ViewTrip(seg.trip)]];
  const StopIdx* stops = lt.line_stops(line);
  const timetable::StopTime* times = lt.trip_times(ViewTrip(seg.trip));
  const float* meters = e_.meters(seg.trip);
  const double f = e_.factor(seg.trip);
  const float from = meters[seg.position] - meters[0];
  const auto& footpaths = e_.transfers();
  // Counts every stop after boarding on the line, even those past the scan end.
  stats_.suffix_context_evaluations += line.stops - 1 - seg.position;
  // Round k scans boardings made at level k - 1, so trip bags up to that level bound the scan.
  const std::uint32_t end = scan_end(index, seg, round - 1, line.stops);
  for (std::uint32_t j = std::uint32_t(seg.position) + 1; j < end; ++j) {
    if (line.restricted && !lt.may_alight(line, j)) continue;  // ridden through: no label there
    const std::uint32_t s = stops[j].value;
    const std::uint32_t arrival = times[j].arrival - line.shift;
    if (beyond(s, arrival)) continue;
    const double grams = ride_grams(meters[j] - meters[0], from, f, seg.grams);
    const auto position = static_cast<std::uint16_t>(j);
    if (!admit(s, scan::StopLabel{grams, label_bucket_of(grams), arrival, seg.trip, position, std::uint8_t(round)}))
      continue;
    // Recorded for expand, which boards transfers from this position after the round's closure.
    w_.improved.emplace_back(index, position);
    arrive(s, index, position, arrival, grams, std::nullopt);
    // Seconds are measured from the pass departure the segment carries.
    record_least(s, grams, saturating_sub(arrival, seg.departure), index, position, LeastEmissionsEntry::Kind::Direct);
    // Only stops with footpaths enter the closure batch.
    if (!footpaths.from_stop(StopIdx(s)).empty()) {
      ++stats_.closure_points_offered;
      w_.batch.offer(s, index, position, arrival, exact_of(grams), grams);
    }
  }
}

// Walks every footpath from each stop the batch touched, for every point the batch kept there.
// Walked labels carry no trip, since the trip field is NONE. The batch is reset at the end for the
// next round.
void Passes::closure(std::uint32_t round) {
  const auto& footpaths = e_.transfers();
  for (const std::uint32_t s : w_.batch.touched) {
    ++stats_.closure_source_batches;
    w_.batch.gather(s);
    stats_.closure_points_live += w_.batch.active.size();
    for (const transfers::Transfer& edge : footpaths.from_stop(StopIdx(s))) {
      ++stats_.closure_edge_records_loaded;
      stats_.closure_label_edge_relaxations += w_.batch.active.size();
      const std::uint32_t s2 = edge.to.value;
      for (const scan::ActiveClosurePoint& p : w_.batch.active) {
        const std::uint32_t arrival = saturating_add(p.arrival, edge.seconds);
        if (beyond(s2, arrival)) continue;
        const scan::StopLabel label{p.grams, label_bucket_of(p.grams), arrival, NONE, 0, std::uint8_t(round)};
        if (!admit(s2, label, probing_)) continue;
        ++stats_.closure_target_admissions;
        const std::uint32_t departure = out_.segments[p.segment].departure;
        record_least(s2, p.grams, saturating_sub(arrival, departure), p.segment, p.position,
                     LeastEmissionsEntry::Kind::Walked);
        arrive(s2, p.segment, p.position, arrival, p.grams, Arrived::Walked{s2, edge.seconds});
        // Round levels_ + 1 is the last one. Boarding from its walks would need a further round,
        // so none are recorded.
        if (round <= levels_) {
          ++stats_.walk_boards_recorded;
          w_.walks.push_back(scan::WalkBoard{p.grams, p.segment, s2, arrival, edge.seconds, p.position});
        }
      }
    }
  }
  stats_.closure_points_batch_evicted += w_.batch.evicted;
  w_.batch.reset();
}

// For each improved segment position, recomputes its grams and arrival. Unless the envelope covers
// them, it offers every transfer from that position at the round's level, to be scanned next
// round.
void Passes::expand(std::uint32_t round, const scan::PruneEnvelope& envelope) {
  const tbtr::lines::LineTable& lt = e_.lines();
  const TransferSet& set = e_.transfer_set();
  std::uint32_t pruned = NONE;  // the segment whose run the envelope ended
  for (const auto& [index, j] : w_.improved) {
    // scan_segment pushes a segment's positions consecutively. Remembering one covered segment
    // therefore skips the rest of its run.
    if (index == pruned) continue;
    const Segment& seg = out_.segments[index];
    const tbtr::lines::LineInfo& line = lt.lines[e_.view().trip_line[ViewTrip(seg.trip)]];
    const float* meters = e_.meters(seg.trip);
    const double grams = ride_grams(meters[j] - meters[0], meters[seg.position] - meters[0], e_.factor(seg.trip),
                                    seg.grams);
    const std::uint32_t arrival = lt.trip_times(ViewTrip(seg.trip))[j].arrival - line.shift;
    if (envelope.covers(arrival, bucket_of(grams))) {
      pruned = index;
      continue;
    }
    const std::uint32_t trip = seg.trip, departure = seg.departure;
    for (const tbtr::set::TripTransfer& t : set.from_trip_position(trip, j))
      offer(t.trip, t.position, grams, round, scan::Transfer{index, j}, departure);
  }
}

// An access label enters round 0 with no trip. When admitted, it is recorded and boarded at level
// 0, so its trips are scanned in round 1.
bool Passes::seed(std::uint32_t s, std::uint32_t seconds, double grams, std::uint32_t departure) {
  check_invariant(s < w_.bags.size(), "access stop out of range");
  const std::uint32_t arrival = saturating_add(departure, seconds);
  if (beyond(s, arrival)) return false;
  if (!admit(s, scan::StopLabel{grams, label_bucket_of(grams), arrival, NONE, 0, 0})) return false;
  record_least(s, grams, saturating_sub(arrival, departure), NONE, 0, LeastEmissionsEntry::Kind::Direct);
  board(s, arrival, grams, 0, scan::Access{s, seconds}, departure);
  return true;
}

// Called only with a policy, for admitted access labels. It reaches a policy egress point at the
// same stop on foot, with no segment. For example, a departure of 1000 with 120 s of access and 60
// s of egress arrives at 1180.
void Passes::walk_out(std::uint32_t stop, std::uint32_t seconds, double grams, std::uint32_t departure) {
  if (!w_.egress_stop[stop]) return;
  const std::uint32_t arrival = saturating_add(departure, seconds);
  for (const mc::policy::EgressPoint& e : policy_->egress)
    if (e.stop == stop) {
      const double total = grams + e.grams;
      scan::insert_arrived(out_.destination, Arrived{bucket_of(total), total, Arrived::Walked{stop, seconds}, departure,
                                                     saturating_add(arrival, e.seconds), NONE, 0});
    }
}

// Seeds access labels, then runs rounds 1..levels_ + 1. Each round scans the pending segments,
// runs the footpath closure and, except in the last round, expands transfers and boards from
// walks.
void Passes::pass(std::uint32_t departure, std::span<const std::uint32_t> bounds) {
  bounds_ = bounds;
  if (policy_) {
    for (const mc::policy::AccessPoint& a : policy_->access)
      if (seed(a.stop, a.seconds, a.grams, departure)) walk_out(a.stop, a.seconds, a.grams, departure);
  } else {
    // Without a policy, access labels start at 0 grams and no walk-only arrivals are made.
    for (const auto& [stop, seconds] : request_.access) seed(stop.value, seconds, 0.0, departure);
  }
  // The destination envelope ends the runs it covers only while no label can
  // still lose grams on its way there.
  const bool prune = table_ == nullptr && targets_ == nullptr && !grams_may_fall();
  for (std::uint32_t k = 1; k <= levels_ + 1; ++k) {
    w_.kept.clear();
    // Only pending segments are scanned, and they are marked scanned first. Cancelled ones are
    // counted and dropped.
    for (const std::uint32_t index : w_.queues[k]) {
      SegmentState& state = w_.states[index];
      if (state == SegmentState::Pending) {
        state = SegmentState::Scanned;
        w_.kept.push_back(index);
      } else if (state == SegmentState::Cancelled) {
        ++stats_.segments_skipped_cancelled;
      }
    }
    w_.queues[k].clear();
    stats_.segments_scanned_live += w_.kept.size();
    std::uint64_t clock = now_ns();
    for (const std::uint32_t index : w_.kept) scan_segment(index, k);
    lap(stats_.direct_scan, clock);
    closure(k);
    lap(stats_.closure, clock);
    // The last round stops after closure. It clears the expansion and walk lists so the next pass
    // starts with them empty.
    if (k == levels_ + 1) {
      w_.improved.clear();
      w_.walks.clear();
      break;
    }
    // The envelope is rebuilt from the destination so far, before this round's expansion and walk
    // boarding use it.
    if (prune) w_.envelope.rebuild(out_.destination, w_.envelope_scratch);
    const scan::PruneEnvelope& envelope = w_.envelope;
    clock = now_ns();
    expand(k, envelope);
    lap(stats_.expand, clock);
    // Walk labels from this round's closure board at level k, so their trips are scanned in round
    // k + 1.
    for (const scan::WalkBoard& w : w_.walks) {
      if (envelope.covers(w.arrival, bucket_of(w.grams))) continue;
      board(w.stop, w.arrival, w.grams, k, scan::Walk{w.source, w.position, w.seconds},
            out_.segments[w.source].departure);
    }
    lap(stats_.walk_board, clock);
    w_.improved.clear();
    w_.walks.clear();
  }
}

}  // namespace

// Uses a fresh workspace for each call.
PassOutput McTbtrEngine::passes(const Request& request, std::span<const std::uint32_t> departures,
                                std::span<const std::vector<std::uint32_t>> bounds, double bucket,
                                LeastEmissionsTable* table, TripFrontierTargets* targets, stats::SearchStats& stats,
                                const PolicyLabels* policy) const {
  PassWorkspace workspace;
  return passes(request, departures, bounds, bucket, table, targets, stats, workspace, policy);
}

// Runs every departure, in order, through one Passes over the workspace, so labels accumulate
// across departures. The bucket must be finite and positive. Bounds are either empty or one list
// per departure. No departures give an empty output without touching the workspace.
PassOutput McTbtrEngine::passes(const Request& request, std::span<const std::uint32_t> departures,
                                std::span<const std::vector<std::uint32_t>> bounds, double bucket,
                                LeastEmissionsTable* table, TripFrontierTargets* targets, stats::SearchStats& stats,
                                PassWorkspace& workspace, const PolicyLabels* policy) const {
  check_invariant(std::isfinite(bucket) && bucket > 0.0, "the emissions bucket must be positive");
  if (departures.empty()) return {};
  check_invariant(bounds.empty() || bounds.size() >= departures.size(), "one bound list per pass departure");
  Passes run(*this, request, bucket, table, targets, stats, workspace, policy);
  for (std::size_t i = 0; i < departures.size(); ++i)
    run.pass(departures[i], bounds.empty() ? std::span<const std::uint32_t>{} : std::span(bounds[i]));
  return run.finish();
}

}  // namespace pelmor_core::routers::mctbtr::engine
