// The multi-criteria RAPTOR passes: access, line scans with trip selection by
// emissions, footpaths (per label, or batched per source stop in plain mode)
// and delivery to the destination structures.
#include "pelmor_core/routers/mc/search.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/common/phase_clock.hpp"
#include "pelmor_core/routers/common/time.hpp"
#include "pelmor_core/routers/mc/grams.hpp"

namespace pelmor_core::routers::mc::search {

using common::lap;
using common::now_ns;
using common::saturating_add;
using common::UNREACHED;
using destinations::Arrived;
using timetable::TripIdx;

Context Context::build(const DayView& view, const Timetable& timetable, const Transfers& transfers,
                       const geometry::TripGeometry& distances, std::span<const double> factors) {
  Context c;
  c.view = &view;
  c.timetable = &timetable;
  c.transfers = &transfers;
  c.distances = &distances;
  c.factors = factors;
  // Line metadata comes from the timetable and this day view. The Context keeps pointers to view,
  // timetable, transfers and distances and the factors span, so all of them must outlive it.
  c.lines = tbtr::lines::LineTable::build(timetable, view);
  c.line_route.reserve(view.line_count());
  c.line_restricted.reserve(view.line_count());
  for (std::uint32_t l = 0; l < view.line_count(); ++l) {
    c.line_route.push_back(timetable.pattern_tag[view.line_pattern[l]].value);
    c.line_restricted.push_back(timetable.restricted(view.line_pattern[l]));
  }
  // Per-trip tables are indexed by view trip, while factors is indexed by timetable trip through
  // view.trips.
  const std::uint32_t n = view.trip_count();
  c.factor.resize(n);
  c.meters.resize(n, nullptr);
  c.next_rideable.resize(n);
  c.next_cleaner.resize(n);
  for (const ViewTrip v : view.trips.indices()) {
    const TripIdx trip = view.trips[v];
    check_invariant(trip.value < factors.size(), "the factors must cover every trip");
    c.factor[v] = factors[trip.value];
  }
  // The grams_may_fall check later reads this flag through policy::signed_grams.
  c.lowers_grams = some_lowers_grams(c.factor.span());
  // Trips of a line mostly share their distances: they point at one copy of
  // each distinct row, so that the scans keep few rows in cache.
  std::vector<std::span<const float>> rows;
  // Only rideable trips get a meters pointer, and the others stay nullptr. At most 8 distinct rows
  // per line are kept for comparison, so a ninth distinct row still gets its own pointer but later
  // trips are never matched against it.
  for (const tbtr::lines::LineInfo& line : c.lines.lines) {
    rows.clear();
    for (std::uint32_t t = line.first; t < line.end; ++t) {
      const ViewTrip v(t);
      if (!rideable_factor(c.factor[v])) continue;
      const std::span<const float> row = distances.distances_of(view.trips[v]);
      // Rows count as equal only when they have the same length and are byte-identical.
      const auto same = std::find_if(rows.begin(), rows.end(), [&](std::span<const float> r) {
        return r.size() == row.size() && std::memcmp(r.data(), row.data(), row.size_bytes()) == 0;
      });
      if (same != rows.end()) {
        c.meters[v] = same->data();
      } else {
        c.meters[v] = row.data();
        if (rows.size() < 8) rows.push_back(row);
      }
    }
  }
  std::vector<std::uint32_t> stack;  // rideable trips of the line, factors strictly rising towards the top
  // This walks each line from its last trip back to its first. next_rideable[t] is t itself when t
  // is rideable, and otherwise the next rideable trip after it (or line.end). For a rideable t,
  // next_cleaner[t] is the nearest later rideable trip with a strictly lower factor, found with a
  // monotone stack. Example with factors 5, 7, 3, 4: trip 3 gets end; trip 2 pops 3 and gets end;
  // trip 1 gets 2; trip 0 pops 1 and gets 2. Boarding from trip 0 therefore visits 0, then 2, then
  // stops.
  for (const tbtr::lines::LineInfo& line : c.lines.lines) {
    stack.clear();
    std::uint32_t rideable = line.end;
    for (std::uint32_t t = line.end; t-- > line.first;) {
      const double f = c.factor[ViewTrip(t)];
      if (!rideable_factor(f)) {
        c.next_rideable[ViewTrip(t)] = rideable;
        c.next_cleaner[ViewTrip(t)] = line.end;
        continue;
      }
      rideable = t;
      c.next_rideable[ViewTrip(t)] = t;
      while (!stack.empty() && c.factor[ViewTrip(stack.back())] >= f) stack.pop_back();
      c.next_cleaner[ViewTrip(t)] = stack.empty() ? line.end : stack.back();
      stack.push_back(t);
    }
  }
  return c;
}

// Settings are stored and the per-search tables are reset. Tables sized by stop, trip or line
// count are reallocated only when that count changes, and otherwise only the entries recorded as
// touched are cleared.
void Search::start(const Context& context, const Settings& settings) {
  const std::uint32_t stops = context.timetable->stop_count;
  context_ = &context;
  exclusions_ = settings.exclusions;
  policy_ = nullptr;
  merged_ = nullptr;
  penalties_ = settings.penalties;
  bucket_ = search_bucket(settings.bucket);
  label_bucket_ = bucket_;
  // The reciprocal is shrunk by one part in a billion. pass recomputes it whenever the label
  // bucket changes.
  inverse_bucket_ = (1.0 / bucket_) * (1.0 - 1e-9);
  slack_ = settings.slack;
  // Plain mode means no slack and no penalties. It turns on one rider per trip in board_trip,
  // batched footpaths in relax_batch, and the simpler bag inserts.
  plain_ = settings.slack == 0 && settings.penalties.empty();
  prune_targets_ = false;
  prof_ops_ = stats::counting_enabled();
  stats_ = stats::McRaptorStats{};
  // A pass that ended early (a broken invariant) may leave egress marks and
  // trip riders behind: only those are reset, the rest of both tables is
  // already clear.
  clear_egress_marks();
  // This must run before riders_ is cleared below, because the leftover riders name the
  // trip_rider_ slots that still hold positions.
  for (const Rider& r : riders_)
    if (r.trip < trip_rider_.size()) trip_rider_[r.trip] = UNREACHED;
  if (bags_.size() != stops) {
    bags_.clear();
    bags_.resize(stops);
    egress_stop_.assign(stops, 0);
    batch_heads_.assign(stops, UNREACHED);
    batch_tails_.assign(stops, UNREACHED);
    touched_stops_.clear();
    batch_stops_.clear();
  }
  for (const std::uint32_t s : touched_stops_) bags_[s].clear();
  touched_stops_.clear();
  for (const std::uint32_t s : batch_stops_) batch_heads_[s] = batch_tails_[s] = UNREACHED;
  batch_stops_.clear();
  batch_points_.clear();
  if (trip_rider_.size() != context.view->trip_count()) trip_rider_.assign(context.view->trip_count(), UNREACHED);
  const std::size_t lines = context.view->line_count();
  if (queues_.size() != lines) {
    queues_.clear();
    queues_.resize(lines);
  }
  // The bound check matters because queues_ may just have been resized, and touched_lines_ may
  // then name lines from a larger earlier view.
  for (const std::uint32_t l : touched_lines_)
    if (l < queues_.size()) queues_[l].clear();
  touched_lines_.clear();
  labels_.clear();
  destination_.clear();
  bounds_.clear();
  riders_.clear();
  marked_.clear();
  rode_.clear();
  next_marked_.clear();
}

std::uint32_t Search::push_label(const Label& label) {
  // Label indices are 32-bit, and UNREACHED serves as the empty-slot marker elsewhere, so the
  // store must stay below it.
  check_invariant(labels_.size() < UNREACHED, "the label store is full");
  labels_.push_back(label);
  return static_cast<std::uint32_t>(labels_.size() - 1);
}

// One departure pass at time d. It seeds access labels and marks egress stops. Then, for each
// round, it queues the marked labels on their lines, scans those lines, relaxes footpaths and
// delivers to the sinks. The next round starts from that round's labels. labels_ is cleared only
// by start, so indices from earlier passes of the same search stay valid.
void Search::pass(const Request& request, std::uint32_t d, MatrixFold* fold, FrontierTargets* targets) {
  check_invariant(context_ != nullptr, "a search pass needs a started search");
  const std::uint32_t stops = context_->timetable->stop_count;
  const bool drains = policy_ ? !policy_->egress.empty() : !request.egress.empty();
  // The policy and the merged set are handed over before the first pass, so
  // every pass of a search decides alike.
  const bool signed_grams = grams_may_fall();
  // Target pruning is used only when there are egress points, no fold or frontier consumer, and
  // grams cannot fall along a path.
  prune_targets_ = drains && fold == nullptr && targets == nullptr && !signed_grams;
  label_bucket_ = label_bucket(bucket_, signed_grams);
  inverse_bucket_ = (1.0 / label_bucket_) * (1.0 - 1e-9);
  ++stats_.departure_passes;
  std::uint64_t clock = now_ns();
  marked_.clear();
  if (policy_) {
    for (const policy::EgressPoint& e : policy_->egress) {
      check_invariant(e.stop < stops, "egress stop out of range");
      mark_egress(e.stop);
    }
    for (const policy::AccessPoint& a : policy_->access) {
      check_invariant(a.stop < stops, "access stop out of range");
      seed(a.stop, a.seconds, a.grams, a.vehicle, d, fold);
    }
    policy_walks(d);
  } else {
    for (const auto& [stop, seconds] : request.egress) {
      check_invariant(stop.value < stops, "egress stop out of range");
      mark_egress(stop.value);
    }
    for (const auto& [stop, seconds] : request.access) {
      check_invariant(stop.value < stops, "access stop out of range");
      seed(stop.value, seconds, 0.0, false, d, fold);
    }
  }

  // The cap at 255 follows from round_ being 8 bits. Example: max_transfers 3 allows 4 rides, so
  // up to 4 rounds.
  const std::uint32_t max_rides = std::min<std::uint32_t>(255, std::uint32_t(request.max_transfers) + 1);
  const tbtr::lines::LineTable& lt = context_->lines;
  lap(stats_.access, clock);
  for (std::uint32_t r = 1; r <= max_rides; ++r) {
    if (marked_.empty()) {
      ++stats_.rounds_ended_empty;
      break;
    }
    ++stats_.rounds_entered;
    stats_.max_round_reached = std::max(stats_.max_round_reached, r);
    round_ = static_cast<std::uint8_t>(r);
    stats_.queue_labels += marked_.size();
    for (const std::uint32_t index : marked_) {
      const Label& label = labels_[index];
      const std::uint32_t first = lt.stop_line_offsets[label.stop], end = lt.stop_line_offsets[label.stop + 1];
      for (std::uint32_t k = first; k < end; ++k) {
        const tbtr::lines::StopLine& sl = lt.stop_lines[k];
        // A line whose last trip has left boards nothing from this label.
        if (sl.last_departure < std::uint64_t(label.arrival) + sl.shift) continue;
        std::vector<QueueEntry>& q = queues_[sl.line];
        // A line enters touched_lines_ only with its first entry of the round, so each line is
        // scanned once per round.
        if (q.empty()) touched_lines_.push_back(sl.line);
        q.push_back(QueueEntry{sl.position, index, k});
        ++stats_.queue_entries;
      }
    }
    lap(stats_.queue_collect, clock);
    rode_.clear();
    stats_.lines_touched += touched_lines_.size();
    for (const std::uint32_t l : touched_lines_) {
      // Only restricted lines pay for the per-stop board and alight checks.
      if (context_->line_restricted[l])
        scan_line<true>(l, round_);
      else
        scan_line<false>(l, round_);
    }
    touched_lines_.clear();
    stats_.rode_labels += rode_.size();
    if (prof_ops_)
      for (const std::uint32_t index : rode_) ++(represented(labels_[index], round_) ? stats_.rode_represented
                                                                                      : stats_.rode_stale);
    lap(stats_.route_scan, clock);
    // next_marked_ starts with this round's ride labels, and walk appends the footpath labels.
    // Both reach sink and then become the next round's marked_.
    next_marked_.assign(rode_.begin(), rode_.end());
    if (plain_)
      relax_batch(round_, d);
    else
      relax_footpaths(round_);
    lap(stats_.footpath, clock);
    sink(request, d, fold, targets);
    lap(stats_.sink, clock);
    if (prof_ops_) count_round_end();
    marked_.swap(next_marked_);
  }
  // Egress marks are cleared here at the end of a normal pass. start only clears marks left by a
  // pass that ended early.
  clear_egress_marks();
  stats_.labels_created = labels_.size();
}

bool Search::grams_may_fall() const {
  return policy::signed_grams(context_->lowers_grams, merged_, policy_);
}

void Search::mark_egress(std::uint32_t stop) {
  egress_stop_[stop] = 1;
  egress_marks_.push_back(stop);
}

// The arrival is d plus the access seconds, saturating. The return value reports admission, though
// pass ignores it.
bool Search::seed(std::uint32_t s, std::uint32_t seconds, double grams, bool vehicle, std::uint32_t d,
                  MatrixFold* fold) {
  const std::uint32_t a = saturating_add(d, seconds);
  const std::int64_t bucket = label_bucket_of(grams);
  ++stats_.access_offers;
  if (stop_excluded(s) || (!bounds_.empty() && bounds_[s] < a) || target_pruned(d, bucket, a, grams)) return false;
  bag::Bag& bag = bags_[s];
  const bool fresh = bag.empty();
  if (!bag.insert_label(plain_, a, 0, bucket, 0, grams, slack_)) return false;
  // The code takes the admitted entry to be the first one in plain mode and the last one
  // otherwise, and tags it as reached by vehicle.
  if (vehicle) bag[plain_ ? 0 : bag.size() - 1].kind = 1;
  if (fresh) touched_stops_.push_back(s);
  ++stats_.access_admissions;
  const std::uint32_t index = push_label(Label::access(grams, s, a, d));
  if (fold) fold->fold(true, s, a, d, grams, index);
  marked_.push_back(index);
  return true;
}

// Runs only on the access labels, before round 1. An access stop that is also an egress stop
// reaches the destination directly, with the policy's egress seconds and grams added.
void Search::policy_walks(std::uint32_t d) {
  for (const std::uint32_t index : marked_) {
    const Label& label = labels_[index];
    if (!egress_stop_[label.stop]) continue;
    for (const policy::EgressPoint& e : policy_->egress) {
      if (e.stop != label.stop || stop_excluded(e.stop)) continue;
      const double grams = label.grams + e.grams;
      // Destination entries are bucketed with bucket_ rather than label_bucket_, here and in sink.
      destination_.insert(Arrived{emissions_bucket(grams, bucket_), grams, d, saturating_add(label.arrival, e.seconds),
                                  label.added, index},
                          slack_);
    }
  }
}

void Search::clear_egress_marks() {
  for (const std::uint32_t s : egress_marks_) egress_stop_[s] = 0;
  egress_marks_.clear();
}

// A label counts as represented if its stop's bag still holds an entry with the same arrival,
// added seconds, bucket, round and grams, where NaN matches NaN.
bool Search::represented(const Label& l, std::uint8_t round) const {
  const std::int64_t bucket = label_bucket_of(l.grams);
  for (const bag::Entry& e : bags_[l.stop].entries())
    if (e.arrival == l.arrival && e.added == l.added && e.bucket == bucket && e.round == round &&
        (e.grams == l.grams || (std::isnan(e.grams) && std::isnan(l.grams))))
      return true;
  return false;
}

// This sums bag sizes over every stop, so it costs one sweep of all stops per round. It runs only
// when counting is enabled.
void Search::count_round_end() {
  std::uint64_t entries = 0;
  for (const bag::Bag& b : bags_) {
    entries += b.size();
    stats_.maximum_stop_bag_length = std::max<std::uint64_t>(stats_.maximum_stop_bag_length, b.size());
  }
  stats_.total_bag_entries_at_round_end += entries;
}

void Search::count_probe(const bag::BagProbe& probe, bool admitted) {
  ++stats_.footpath_bag_length_histogram[stats::bag_length_bucket(probe.len_before)];
  if (admitted) {
    stats_.footpath_admit_entries_examined += probe.examined;
    stats_.footpath_retain_entries_examined += probe.retain_examined;
  } else {
    stats_.footpath_reject_entries_examined += probe.examined;
    ++stats_.footpath_reject_depth_histogram[stats::reject_depth_bucket(probe.examined)];
  }
}

template <bool Restricted>
void Search::scan_line(std::uint32_t l, std::uint8_t round) {
  std::vector<QueueEntry>& q = queues_[l];
  const std::uint32_t route = context_->line_route[l];
  // A penalty of UNREACHED bans the route. The queue is still cleared so the next round does not
  // see stale entries.
  const std::uint32_t penalty = route < penalties_.size() ? penalties_[route] : 0;
  if (penalty == UNREACHED || (exclusions_ && exclusions_->route_excluded(timetable::RouteIdx(route)))) {
    q.clear();
    return;
  }
  const tbtr::lines::LineInfo& info = context_->lines.lines[l];
  sort_queue(q, info.stops);
  stats_.line_positions += info.stops - q.front().position;
  const StopIdx* stops = context_->lines.line_stops(info);
  const std::uint32_t shift = info.shift;
  const Timetable& tt = *context_->timetable;
  riders_.clear();
  std::size_t qi = 0;
  for (std::uint32_t p = q.front().position; p < info.stops; ++p) {
    // The scan stops once nobody is riding and no queued label is left to board.
    if (riders_.empty() && qi == q.size()) break;
    const std::uint32_t s = stops[p].value;
    // Where riders may not alight the trips ride on: no label here.
    const bool alights = !Restricted || tt.may_alight_at(std::size_t(info.stop_base) + p);
    if (!riders_.empty() && !stop_excluded(s) && alights) {
      bag::Bag& bag = bags_[s];
      // Riders replaced by a cleaner one of their trip leave the list here;
      // the others keep their order.
      std::size_t kept = 0;
      // Compaction drops riders marked dead by board_trip. It rewrites each moved rider's
      // trip_rider_ slot so that plain-mode lookups keep pointing at the right position.
      for (std::size_t i = 0; i < riders_.size(); ++i) {
        if (!riders_[i].alive) continue;
        if (kept != i) {
          riders_[kept] = riders_[i];
          trip_rider_[riders_[kept].trip] = static_cast<std::uint32_t>(kept);
        }
        const Rider& rider = riders_[kept++];
        if (rider.board >= p) continue;
        ++stats_.rider_evaluations;
        // Stop times are in line time, so subtracting shift brings them back to search time.
        const std::uint32_t arrival = rider.times[p].arrival - shift;
        // Rows hold cumulative meters per stop position. Example: 1200 at boarding and 4700 here
        // gives a 3500 m ride.
        const float meters = rider.meters[p] - rider.meters[rider.board];
        // A non-negative ride only adds grams, and a bucket cheaply bounded from
        // below (no division) lets an entry that rejects every candidate from
        // that bucket on spare the exact grams arithmetic: the outcome is the
        // insert's.
        if (plain_ && !merged_ && !prune_targets_ && meters >= 0.0f && rider.factor >= 0.0 &&
            !beyond_bound(s, arrival) && bag.rejects_from(arrival, bucket_below(rider, meters), round)) {
          ++stats_.route_bag_calls;
          continue;
        }
        // Factors apply per kilometre. Example: 3500 m at 40 per km on top of 100 grams gives 240
        // before round_grams.
        const double grams = round_grams(double(meters) / 1000.0 * rider.factor + rider.grams);
        const std::int64_t bucket = label_bucket_of(grams);
        // The route penalty is added once for each ride on this route, on top of the boarding
        // label's added seconds.
        const std::uint32_t added = saturating_add(rider.added, penalty);
        if (beyond_bound(s, arrival) || target_pruned(rider.departure, bucket, saturating_add(arrival, added), grams))
          continue;
        ++stats_.route_bag_calls;
        const bool fresh = bag.empty();
        bag::TransitOutcome outcome;
        // With a merged set the bag can also answer Shadowed. Otherwise the boolean result maps
        // onto Admitted or Rejected.
        if (merged_)
          outcome = bag.insert_transit(plain_, arrival, added, bucket, round, grams, slack_);
        else
          outcome = (plain_ ? bag.insert(arrival, bucket, round, grams)
                            : bag.insert_label(false, arrival, added, bucket, round, grams, slack_))
                        ? bag::TransitOutcome::Admitted
                        : bag::TransitOutcome::Rejected;
        if (outcome == bag::TransitOutcome::Rejected) continue;
        const std::uint32_t index = push_label(Label::ride(grams, arrival, s, rider.departure, added, rider.label,
                                                           rider.trip, rider.board, static_cast<std::uint16_t>(p)));
        // A shadowed label is stored and its footpaths are relaxed later. It does not go into
        // rode_, so it neither boards next round nor reaches sink.
        if (outcome == bag::TransitOutcome::Shadowed) {
          shadowed_.push_back(index);
          continue;
        }
        if (fresh) touched_stops_.push_back(s);
        ++stats_.route_bag_admissions;
        rode_.push_back(index);
      }
      riders_.resize(kept);
    }
    const bool boards = !Restricted || tt.may_board_at(std::size_t(info.stop_base) + p);
    for (; qi < q.size() && q[qi].position == p; ++qi)
      if (boards) board(info, q[qi]);
  }
  q.clear();
  // In plain mode the slots of riders still aboard at the line's end are reset, so the next scan
  // finds every trip_rider_ slot empty.
  if (plain_)
    for (const Rider& r : riders_) trip_rider_[r.trip] = UNREACHED;
}

// Short queues use insertion sort. Longer ones use a counting sort that is linear in entries plus
// stops, and it requires every position to be below stops. Example: positions 2, 0, 2 with three
// stops give counts 0,1,0,2 and prefix sums 0,1,1,3, so the 0 lands in slot 0 and the two 2s land
// in slots 1 and 2.
void Search::sort_queue(std::vector<QueueEntry>& q, std::uint32_t stops) {
  if (q.size() <= 20) {  // insertion sort
    for (std::size_t i = 1; i < q.size(); ++i) {
      const QueueEntry e = q[i];
      std::size_t j = i;
      for (; j > 0 && q[j - 1].position > e.position; --j) q[j] = q[j - 1];
      q[j] = e;
    }
    return;
  }
  // Counting sort by position (the order among equal positions is not significant).
  position_counts_.assign(std::size_t(stops) + 1, 0);
  for (const QueueEntry& e : q) ++position_counts_[e.position + 1];
  for (std::uint32_t i = 1; i <= stops; ++i) position_counts_[i] += position_counts_[i - 1];
  sorted_.resize(q.size());
  for (const QueueEntry& e : q) sorted_[position_counts_[e.position]++] = e;
  q.swap(sorted_);
}

// Starts from the earliest trip departing at or after the label's arrival.
void Search::board(const tbtr::lines::LineInfo& info, const QueueEntry& entry) {
  const Context& c = *context_;
  const std::uint16_t p = entry.position;
  const std::uint32_t label = entry.label;
  const std::optional<ViewTrip> first = c.lines.earliest(c.lines.stop_lines[entry.stop_line], labels_[label].arrival);
  if (!first) return;
  const bool trip_masks = exclusions_ && !exclusions_->trips.empty();
  // This chain gives the same trips as the general loop below when there is no slack and no trip
  // mask, without reading any factors.
  if (slack_ == 0 && !trip_masks) {
    // The first rideable trip, then each later trip strictly cleaner than the last boarded.
    for (std::uint32_t t = c.next_rideable[*first]; t < info.end; t = c.next_cleaner[ViewTrip(t)])
      board_trip(t, c.factor[ViewTrip(t)], p, label);
    return;
  }
  // Every trip whose factor beats the best so far is boarded. With slack, a trip that is no
  // cleaner is boarded too if it departs within slack seconds of the last cleaner trip boarded.
  // Example: slack 300 and ref 28800 admit a dirtier trip departing at 28950.
  double best = std::numeric_limits<double>::infinity();
  std::uint32_t ref = 0;
  const auto departure = [&](std::uint32_t t) { return c.lines.trip_times(ViewTrip(t))[p].departure - info.shift; };
  if (slack_ > 0) ref = departure(first->value);
  for (std::uint32_t t = first->value; t < info.end; ++t) {
    const double f = c.factor[ViewTrip(t)];
    if (!rideable_factor(f) || (trip_masks && exclusions_->trip_excluded(c.view->trips[ViewTrip(t)]))) continue;
    if (f < best) {
      best = f;
      if (slack_ > 0) ref = departure(t);
      board_trip(t, f, p, label);
    } else if (slack_ > 0 && common::saturating_sub(departure(t), ref) <= slack_) {
      board_trip(t, f, p, label);
    }
  }
}

// Only rideable trips reach this point, so their meters row is non-null.
void Search::board_trip(std::uint32_t t, double factor, std::uint16_t p, std::uint32_t index) {
  const Context& c = *context_;
  const Label& from = labels_[index];
  const float* meters = c.meters[ViewTrip(t)];
  const float d0 = meters[p] - meters[0];
  // norm is the grams this rider would have had at position 0. For a given trip, grams at any
  // later stop equal norm plus distance times factor, so a lower norm means fewer grams everywhere
  // downstream. Example: 100 grams after 2000 m at 50 per km gives a norm of 0.
  const double norm = from.grams - double(d0) / 1000.0 * factor;
  const auto rider = [&] {
    const timetable::StopTime* times = c.lines.trip_times(ViewTrip(t));
    __builtin_prefetch(times + p + 1);
    return Rider{norm, from.grams, label_bucket_of(from.grams), factor, times, meters, t, index,
                 from.departure, from.added, p, true};
  };
  // Riders of a trip are compared by norm alone. A cheaper newcomer marks the old rider dead, and
  // the next compaction in scan_line removes it.
  if (plain_) {  // no added seconds: a trip has at most one rider, the one of least norm
    std::uint32_t& slot = trip_rider_[t];
    if (slot != UNREACHED) {
      if (riders_[slot].norm <= norm) return;
      riders_[slot].alive = false;
    }
    slot = static_cast<std::uint32_t>(riders_.size());
    riders_.push_back(rider());
    return;
  }
  // With added seconds a rider is dominated only when another rider of the same trip is no worse
  // in both norm and added seconds. The newcomer then removes the riders it dominates.
  for (const Rider& r : riders_)
    if (r.trip == t && r.norm <= norm && r.added <= from.added) return;
  std::erase_if(riders_, [&](const Rider& r) { return r.trip == t && r.norm >= norm && r.added >= from.added; });
  riders_.push_back(rider());
}

void Search::walk(std::uint32_t target, std::uint32_t a, std::int64_t bucket, double grams, std::uint32_t added,
                  std::uint32_t departure, std::uint8_t round, std::uint32_t parent, std::uint32_t seconds,
                  bool vehicle) {
  // Each exit updates a separate counter, so a footpath rejection is counted under exactly one of
  // the bound cut, the target cut or the bag.
  if (stop_excluded(target) || (!bounds_.empty() && bounds_[target] < a)) {
    ++stats_.footpath_cutoff_pruned;
    return;
  }
  if (target_pruned(departure, bucket, saturating_add(a, added), grams)) {
    ++stats_.footpath_target_pruned;
    return;
  }
  ++stats_.footpath_bag_calls;
  bag::Bag& bag = bags_[target];
  const bool fresh = bag.empty();
  bool admitted;
  // The three branches differ only in the bag call they make: merged inserts with vehicle tagging,
  // probed inserts for statistics, or the plain inserts.
  if (merged_) {
    admitted = bag.insert_label(plain_, a, added, bucket, round, grams, slack_);
    if (admitted && vehicle) bag[plain_ ? 0 : bag.size() - 1].kind = 1;
  } else if (prof_ops_) {
    bag::BagProbe probe;
    admitted = plain_ ? bag.insert_probed(a, bucket, round, probe, grams)
                      : bag.insert_label_probed(false, a, added, bucket, round, grams, slack_, probe);
    count_probe(probe, admitted);
  } else {
    admitted =
        plain_ ? bag.insert(a, bucket, round, grams) : bag.insert_label(false, a, added, bucket, round, grams, slack_);
  }
  if (!admitted) {
    ++stats_.footpath_bag_rejections;
    return;
  }
  if (fresh) touched_stops_.push_back(target);
  ++stats_.footpath_target_admissions;
  // Walk labels go into next_marked_, so they reach sink this round and board in the next one.
  next_marked_.push_back(push_label(Label::walk(grams, a, target, departure, added, parent, seconds)));
}

std::tuple<double, std::int64_t, bool> Search::edge_grams(std::size_t edge, double grams, std::int64_t bucket) const {
  // Only rental edges of the merged set are priced, at quantity times the merged factor plus the
  // incoming grams. Other edges pass grams and bucket through unchanged, and the flag marks
  // vehicle edges. The edge index is the offset of the edge in the transfers array.
  if (!merged_ || edge >= merged_->rental.size() || !merged_->rental[edge]) return {grams, bucket, false};
  const double priced = round_grams(merged_->quantity[edge] * merged_->factor + grams);
  return {priced, label_bucket_of(priced), true};
}

void Search::relax_footpaths(std::uint8_t round) {
  const Transfers& transfers = *context_->transfers;
  const transfers::Transfer* first = transfers.transfers.data();
  const auto relax = [&](std::uint32_t index) {
    // The label is copied rather than referenced, because walk pushes into labels_ and a
    // reallocation would leave a reference dangling.
    const Label from = labels_[index];
    const auto edges = transfers.from_stop(StopIdx(from.stop));
    stats_.footpath_edge_records_loaded += edges.size();
    stats_.footpath_label_edge_relaxations += edges.size();
    if (edges.empty()) return;
    const std::int64_t bucket = label_bucket_of(from.grams);
    for (const transfers::Transfer& e : edges) {
      const auto [grams, b, vehicle] = edge_grams(std::size_t(&e - first), from.grams, bucket);
      walk(e.to.value, saturating_add(from.arrival, e.seconds), b, grams, from.added, from.departure, round, index,
           e.seconds, vehicle);
    }
  };
  // Both the admitted ride labels and the shadowed ones are walked. shadowed_ is emptied so the
  // next round starts without them.
  for (const std::uint32_t index : rode_) relax(index);
  for (const std::uint32_t index : shadowed_) relax(index);
  shadowed_.clear();
}

void Search::batch_offer(std::uint32_t stop, std::uint32_t source, std::uint32_t arrival, std::int64_t bucket,
                         double grams) {
  // The points of one source stop are kept mutually non-dominated in arrival and bucket. A
  // newcomer is rejected by any live point that is no later and in no higher bucket, unless both
  // match exactly and the old point carries more grams. Points the newcomer covers are marked dead
  // but stay linked in the list. Example: an existing (600, 3) is evicted by an offer of (600, 2).
  for (std::uint32_t i = batch_heads_[stop]; i != UNREACHED; i = batch_points_[i].next) {
    BatchPoint& p = batch_points_[i];
    if (!p.alive) continue;
    if (p.arrival <= arrival && p.bucket <= bucket &&
        (p.arrival != arrival || p.bucket != bucket || !(p.grams > grams))) {
      ++stats_.batch_points_rejected;
      return;
    }
    if (arrival <= p.arrival && bucket <= p.bucket) {
      p.alive = false;
      ++stats_.batch_points_evicted;
    }
  }
  const auto index = static_cast<std::uint32_t>(batch_points_.size());
  batch_points_.push_back(BatchPoint{grams, bucket, source, arrival, UNREACHED, true});
  if (batch_heads_[stop] == UNREACHED) {
    batch_heads_[stop] = index;
    batch_stops_.push_back(stop);
  } else {
    batch_points_[batch_tails_[stop]].next = index;
  }
  batch_tails_[stop] = index;
}

// Used only in plain mode. Ride labels are first reduced per source stop, then each outgoing edge
// is walked from every surviving point. Labels at stops with no transfers offer nothing.
void Search::relax_batch(std::uint8_t round, std::uint32_t d) {
  const Transfers& transfers = *context_->transfers;
  const auto offer = [&](std::uint32_t index) {
    const Label& from = labels_[index];
    if (transfers.from_stop(StopIdx(from.stop)).empty()) return;
    ++stats_.batch_points_offered;
    batch_offer(from.stop, index, from.arrival, label_bucket_of(from.grams), from.grams);
  };
  for (const std::uint32_t index : rode_) offer(index);
  for (const std::uint32_t index : shadowed_) offer(index);
  shadowed_.clear();
  const transfers::Transfer* first = transfers.transfers.data();
  for (const std::uint32_t s : batch_stops_) {
    batch_live_.clear();
    for (std::uint32_t i = batch_heads_[s]; i != UNREACHED; i = batch_points_[i].next)
      if (batch_points_[i].alive) batch_live_.push_back(batch_points_[i]);
    const auto edges = transfers.from_stop(StopIdx(s));
    ++stats_.batch_source_stops;
    stats_.batch_points_live += batch_live_.size();
    stats_.footpath_edge_records_loaded += edges.size();
    stats_.footpath_label_edge_relaxations += batch_live_.size() * edges.size();
    for (const transfers::Transfer& e : edges)
      for (const BatchPoint& p : batch_live_) {
        const auto [grams, bucket, vehicle] = edge_grams(std::size_t(&e - first), p.grams, p.bucket);
        // The walk is given added seconds 0 and departure d, which the point does not carry, and
        // the point's source label becomes the parent.
        walk(e.to.value, saturating_add(p.arrival, e.seconds), bucket, grams, 0, d, round, p.source, e.seconds,
             vehicle);
      }
  }
  // The per-stop heads and tails are reset only for the stops used, which leaves the tables clear
  // for the next round.
  for (const std::uint32_t s : batch_stops_) batch_heads_[s] = batch_tails_[s] = UNREACHED;
  batch_stops_.clear();
  batch_points_.clear();
}

// Each label of this round goes to the fold and the frontier targets first. Only labels at marked
// egress stops then reach the destination. Policy egress adds its own grams, while request egress
// adds only seconds.
void Search::sink(const Request& request, std::uint32_t d, MatrixFold* fold, FrontierTargets* targets) {
  for (const std::uint32_t index : next_marked_) {
    const Label& label = labels_[index];
    if (fold) fold->fold(false, label.stop, label.arrival, label.departure, label.grams, index);
    if (targets) targets->deliver(label.stop, label.arrival, label.grams, label.added, index, d, bucket_);
    if (!egress_stop_[label.stop]) continue;
    if (policy_) {
      for (const policy::EgressPoint& e : policy_->egress) {
        if (e.stop != label.stop || stop_excluded(e.stop)) continue;
        const double grams = label.grams + e.grams;
        destination_.insert(Arrived{emissions_bucket(grams, bucket_), grams, d,
                                    saturating_add(label.arrival, e.seconds), label.added, index},
                            slack_);
      }
      continue;
    }
    for (const auto& [stop, seconds] : request.egress) {
      if (stop.value != label.stop || stop_excluded(stop.value)) continue;
      destination_.insert(Arrived{emissions_bucket(label.grams, bucket_), label.grams, d,
                                  saturating_add(label.arrival, seconds), label.added, index},
                          slack_);
    }
  }
}

// The estimate is based on reserved capacity rather than current size. egress_stop_ is counted as
// one byte per slot.
std::size_t Search::workspace_bytes() const {
  std::size_t bytes = labels_.capacity() * sizeof(Label) + bags_.capacity() * sizeof(bag::Bag);
  for (const bag::Bag& b : bags_) bytes += b.capacity_bytes();
  for (const auto& q : queues_) bytes += q.capacity() * sizeof(QueueEntry);
  bytes += sorted_.capacity() * sizeof(QueueEntry) + position_counts_.capacity() * sizeof(std::uint32_t);
  bytes += queues_.capacity() * sizeof(std::vector<QueueEntry>);
  bytes += destination_.capacity_bytes() + bounds_.capacity() * sizeof(std::uint32_t);
  bytes += (touched_stops_.capacity() + touched_lines_.capacity() + marked_.capacity() + rode_.capacity() +
            next_marked_.capacity() + batch_stops_.capacity() + batch_heads_.capacity() + batch_tails_.capacity()) *
           sizeof(std::uint32_t);
  bytes += riders_.capacity() * sizeof(Rider) + egress_stop_.capacity();
  bytes += (trip_rider_.capacity() + egress_marks_.capacity()) * sizeof(std::uint32_t);
  bytes += (batch_points_.capacity() + batch_live_.capacity()) * sizeof(BatchPoint);
  return bytes;
}

}  // namespace pelmor_core::routers::mc::search
