// The zone fare frontier search: ticket-state bags, purchases and
// continuations at each boarding, the worth test against the targets' bounds,
// the two folds and the node list of the cheapest one.
#include "pelmor_core/routers/zone_frontier.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/common/time.hpp"

namespace pelmor_core::routers::zone_frontier {

namespace {

using common::DAY_SECONDS;
using common::UNREACHED;
using fare_frontier::kFareTolerance;
// Starting value for running maxima, so any finite bound replaces it.
constexpr double kInf = std::numeric_limits<double>::infinity();
// Fills every slot of pattern_positions_ before gather_patterns first uses them.
constexpr std::uint16_t kUnset = 65535;

// The sum is taken in 64 bits so two large clock values cannot wrap; any sum at or above UNREACHED
// gives nullopt and the caller drops the label. Example: a = UNREACHED - 10, b = 10 gives nullopt.
std::optional<std::uint32_t> clock_sum(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t sum = std::uint64_t(a) + b;
  if (sum >= UNREACHED) return std::nullopt;
  return static_cast<std::uint32_t>(sum);
}

// True when every zone bit of `inner` is also in `outer`; an empty `inner` is contained in
// anything.
bool contains(ZoneMask outer, ZoneMask inner) { return (outer & inner) == inner; }

// The last second a product bought at `board` may still be boarded.
std::uint32_t expiry_of(std::uint32_t board, double validity) {
  // Infinite or NaN validity never expires.
  if (!std::isfinite(validity)) return UNREACHED;
  // Negative validity clamps to 0, so the expiry is the boarding second itself, and fractions are
  // truncated: board 28800 with validity 5400.7 gives 34200.
  const double v = std::trunc(std::clamp(validity, 0.0, double(UNREACHED)));
  return common::saturating_add(board, static_cast<std::uint32_t>(v));
}

// Whether label `a` is at least as good as `b` in every respect a
// continuation can use.
bool entry_dominates(const ZoneFares& zones, const Entry& a, const Entry& b) {
  // A label that arrived on foot may not walk on, so it never stands in for one that may.
  if (a.on_foot && !b.on_foot) return false;
  // A later arrival or more rides never dominates, whatever the ticket.
  if (a.arrival_time > b.arrival_time || a.rides > b.rides) return false;
  // Labels without a product are compared only with each other, by time and rides; a label with a
  // product and one without never dominate each other.
  if (!a.has_product || !b.has_product) return !a.has_product && !b.has_product;
  // Between ticket holders: cheaper within tolerance, expiring no sooner, with no fewer transfers
  // left and covering at least the other's zones.
  return a.fare <= b.fare + kFareTolerance && a.expiry >= b.expiry && a.transfers_left >= b.transfers_left &&
         (a.product == b.product || contains(zones.products[a.product].zones, zones.products[b.product].zones));
}

// Whether no label of `bag` dominates `entry`.
bool bag_admits(const ZoneFares& zones, const std::vector<Entry>& bag, const Entry& entry) {
  // An empty bag admits anything, and an equal label is dominated by its twin, so exact duplicates
  // are refused.
  for (const Entry& e : bag)
    if (entry_dominates(zones, e, entry)) return false;
  return true;
}

}  // namespace

// The cheapest fold alone records journey nodes, and the two-bag mode is chosen when the footpaths
// carry shortcuts.
ZoneFrontierSearch::ZoneFrontierSearch(const ZoneFrontierQuery& query, const Request& request,
                                       const TargetLists& targets, Fold fold)
    : query_(query),
      request_(request),
      fold_(std::move(fold)),
      cheapest_(std::holds_alternative<CheapestFold>(fold_)),
      two_bag_(query.footpaths.shortcuts),
      record_nodes_(cheapest_),
      runs_today_(router::any_service_runs(request.services)),
      runs_yesterday_(router::any_service_runs(request.previous_services)) {
  const std::uint32_t n = query.timetable.stop_count;
  bags_.resize(n);
  fresh_.resize(n);
  marked_flag_.assign(n, 0);
  targets_by_stop_.resize(n);
  // Inverts the target lists so a stop yields its (target index, egress seconds) pairs in one
  // lookup; a stop shared by several targets gets one pair per target.
  for (std::size_t t = 0; t < targets.size(); ++t)
    for (const auto& [stop, egress] : targets[t])
      targets_by_stop_[stop.value].emplace_back(static_cast<std::uint32_t>(t), egress);
  // Transit bags exist only in two-bag mode.
  if (two_bag_) transit_bags_.resize(n);
  pattern_positions_.assign(query.timetable.pattern_count(), kUnset);
  // Two slices per pattern: slot 0 for today's services, slot 1 for the previous day's.
  running_index_.resize(std::size_t(query.timetable.pattern_count()) * 2);
  if (auto* c = std::get_if<CheapestFold>(&fold_)) {
    bounds_.resize(c->rows.size());
    double largest = -kInf;
    for (std::size_t t = 0; t < c->rows.size(); ++t) {
      const double budget = t < c->fare_budgets.size() ? c->fare_budgets[t] : query.fare_budget;
      double bound = budget;
      // A known row lowers the target's bound to its fare; a NaN fare is ignored. Example: budget
      // 10, row fare 6 gives bound 6.
      if (c->rows[t] && !std::isnan(c->rows[t]->fare) && !(bound <= c->rows[t]->fare)) bound = c->rows[t]->fare;
      bounds_[t] = bound;
    }
    // The global bound is the largest per-target budget capped by the query budget; with no
    // per-target budgets it stays -infinity, and worthwhile then relies on the thresholds alone.
    for (double b : c->fare_budgets)
      if (b > largest) largest = b;
    global_bound_ = std::min(largest, query.fare_budget);
  } else {
    // The cutoff fold prunes against the query budget alone.
    global_bound_ = query.fare_budget;
  }
}

// Rebuilds the (fare bound, travel-time limit) pairs that worthwhile searches.
void ZoneFrontierSearch::rearm() {
  needs_rearm_ = false;
  thresholds_.clear();
  if (!cheapest_) {
    // The cutoff fold keeps one threshold with no time limit.
    thresholds_.emplace_back(query_.fare_budget, UNREACHED);
    return;
  }
  const CheapestFold& c = std::get<CheapestFold>(fold_);
  for (std::size_t t = 0; t < c.rows.size(); ++t) {
    const double b = t < c.fare_budgets.size() ? c.fare_budgets[t] : query_.fare_budget;
    // NaN or negative budgets make a target contribute no threshold.
    if (std::isnan(b) || b < 0.0) continue;
    // A target with a row caps its bound at the row's fare and its limit at the row's travel time;
    // a target without one has no time limit.
    if (c.rows[t])
      thresholds_.emplace_back(std::min(b, c.rows[t]->fare), c.rows[t]->travel_time);
    else
      thresholds_.emplace_back(b, UNREACHED);
  }
  // Descending by bound; strong_order gives a total order even when NaN or signed zeros appear.
  std::sort(thresholds_.begin(), thresholds_.end(), [](const auto& a, const auto& b) {
    return std::strong_order(a.first, b.first) == std::strong_ordering::greater;
  });
  // Each limit becomes the largest limit among thresholds with an equal or higher bound. Example:
  // (10,600),(8,900),(5,300) become limits 600, 900, 900.
  std::uint32_t running = 0;
  for (auto& [bound, limit] : thresholds_) {
    running = std::max(running, limit);
    limit = running;
  }
}

bool ZoneFrontierSearch::worthwhile(double cost, std::uint32_t boarding) const {
  // Below the global bound, some target can still take this cost at any boarding time.
  if (global_bound_ > cost + kFareTolerance) return true;
  // Thresholds descend by bound: count those whose bound is at least cost - tolerance.
  const double floor = cost - kFareTolerance;
  const auto it =
      std::partition_point(thresholds_.begin(), thresholds_.end(), [&](const auto& t) { return t.first >= floor; });
  // k counts the thresholds whose bound is at least cost minus tolerance; because of the running
  // maximum, threshold k-1 holds the largest limit among them.
  const std::size_t k = std::size_t(it - thresholds_.begin());
  if (k == 0) return false;
  // Example: departure 28800 and limit 900 admit boardings up to 29700; an UNREACHED limit
  // saturates and admits any boarding.
  return boarding <= common::saturating_add(pass_departure_, thresholds_[k - 1].second);
}

// Callers first check bag_admits; this removes the labels the new one beats and stamps it with the
// current pass and round.
void ZoneFrontierSearch::insert_admitted(StopIdx stop, const Entry& entry) {
  Bag& bag = bags_[stop.value];
  const auto beaten = [&](const Entry& e) { return entry_dominates(query_.zones, entry, e); };
  std::erase_if(bag, beaten);
  bag.push_back(entry);
  bag.back().pass = passes_;
  bag.back().round = round_;
  // The stop's fresh labels mirror its bag's labels of this round, in bag order.
  Bag& fresh = fresh_[stop.value];
  // Every fresh label shares one pass and round, so checking the front is enough to find a stale
  // list and reset it lazily.
  if (!fresh.empty() && (fresh.front().pass != passes_ || fresh.front().round != round_)) fresh.clear();
  // Fresh labels the new one beats were just removed from the bag too, keeping fresh a subset of
  // the bag.
  std::erase_if(fresh, beaten);
  fresh.push_back(bag.back());
  // The flag keeps each stop in marked_ once per round.
  if (!marked_flag_[stop.value]) {
    marked_flag_[stop.value] = 1;
    marked_.push_back(stop);
  }
  collect(stop, entry);
}

void ZoneFrontierSearch::collect(StopIdx stop, const Entry& entry) {
  const auto& here = targets_by_stop_[stop.value];
  if (here.empty()) return;
  // Product-less labels come only from seeds and their walks; they reach targets only when
  // walk_seeds is set, at fare 0.
  if (!entry.has_product && !query_.walk_seeds) return;
  const double fare = entry.has_product ? entry.fare : 0.0;
  if (!std::isfinite(fare)) return;
  const std::uint32_t departure = pass_departure_;
  bool changed = false;
  for (const auto& [target, egress] : here) {
    const auto time = clock_sum(entry.arrival_time, egress);
    if (!time) continue;
    // Travel is counted from the pass's departure, clamped at 0.
    const std::uint32_t travel = *time >= departure ? *time - departure : 0;
    if (query_.max_duration && travel > *query_.max_duration) continue;
    if (auto* c = std::get_if<CutoffFold>(&fold_)) {
      const std::size_t width = c->cutoffs.size();
      // The target's cells are the slice of width cutoffs.size() starting at target times width.
      fare_frontier::offer_cells(std::span(c->rows).subspan(std::size_t(target) * width, width), c->cutoffs, fare,
                                 travel, entry.rides);
      continue;
    }
    CheapestFold& c = std::get<CheapestFold>(fold_);
    auto& row = c.rows[target];
    // Lexicographic on fare, then travel time, then rides.
    const bool better = !row || fare < row->fare || (fare == row->fare && travel < row->travel_time) ||
                        (fare == row->fare && travel == row->travel_time && entry.rides < row->rides);
    if (!better) continue;
    // The node and egress seconds kept here let the journey be rebuilt later.
    row = ZoneRow{fare, travel, entry.node, egress, entry.rides};
    const double budget = target < c.fare_budgets.size() ? c.fare_budgets[target] : query_.fare_budget;
    const double bound = std::min(budget, fare);
    const double old = bounds_[target];
    if (bound < old) {
      bounds_[target] = bound;
      // The global bound only falls, and is recomputed only when the lowered target may have held
      // the maximum. Example: bounds {10, 6}, global 10; target 0 falls to 7, so the global bound
      // becomes 7.
      if (old >= global_bound_ - kFareTolerance) {
        double largest = -kInf;
        for (double b : bounds_)
          if (b > largest) largest = b;
        if (largest < global_bound_) global_bound_ = largest;
      }
    }
    changed = true;
  }
  // One rebuild of the thresholds per call, however many rows improved.
  if (changed) rearm();
}

// Keeps riding_ a Pareto set per trip and day shift; rival runs on the same trip share arrival
// times, so arrival is not compared.
void ZoneFrontierSearch::admit_run(const Riding& n) {
  const auto beats = [&](const Riding& a, const Riding& b) {
    return a.rides <= b.rides && a.fare <= b.fare + kFareTolerance &&
           contains(query_.zones.products[a.product].zones, query_.zones.products[b.product].zones) &&
           a.expiry >= b.expiry && a.transfers_left >= b.transfers_left;
  };
  for (const Riding& r : riding_)
    if (r.trip == n.trip && r.day_shift == n.day_shift && beats(r, n)) return;
  std::erase_if(riding_,
                [&](const Riding& r) { return r.trip == n.trip && r.day_shift == n.day_shift && beats(n, r); });
  riding_.push_back(n);
}

// On a pattern's first request both days' lists are built, appended to running_ and recorded as
// offset and count; trips are filtered by that day's service mask and the trip exclusions.
std::span<const TripIdx> ZoneFrontierSearch::running_trips(PatternIdx p, int day) {
  const std::size_t slot = std::size_t(p.value) * 2;
  if (!running_index_[slot].built) {
    const Timetable& tt = query_.timetable;
    const router::Exclusions* exclusions = request_.exclusions.get();
    for (int d = 0; d < 2; ++d) {
      const std::vector<bool>& mask = d == 0 ? request_.services : request_.previous_services;
      RunningSlice& slice = running_index_[slot + std::size_t(d)];
      slice.built = true;
      slice.offset = static_cast<std::uint32_t>(running_.size());
      for (TripIdx k = tt.first_trip(p); k.value < tt.end_trip(p).value; k = TripIdx(k.value + 1))
        if (router::service_runs(mask, tt.trip_tag[k]) && !(exclusions && exclusions->trip_excluded(k)))
          running_.push_back(k);
      slice.count = static_cast<std::uint32_t>(running_.size()) - slice.offset;
    }
  }
  const RunningSlice& slice = running_index_[slot + std::size_t(day)];
  return std::span<const TripIdx>(running_).subspan(slice.offset, slice.count);
}

// Walks pattern `p` from position `from`, alighting the current runs at each stop before boarding
// there, so a run bought at a stop is not alighted at that same stop.
void ZoneFrontierSearch::scan(PatternIdx p, std::uint16_t from, std::uint8_t round, std::uint32_t horizon) {
  const Timetable& tt = query_.timetable;
  const ZoneFares& zones = query_.zones;
  const auto stops = tt.stops_of(p);
  const std::uint32_t last = static_cast<std::uint32_t>(stops.size()) - 1;
  const bool boardable = !(request_.exclusions && request_.exclusions->route_excluded(tt.pattern_tag[p]));
  const std::span<const TripIdx> active[2] = {running_trips(p, 0), running_trips(p, 1)};
  riding_.clear();
  for (std::uint32_t i = from; i <= last; ++i) {
    const StopIdx s = stops[i];
    const std::uint32_t z = zones.stop_zone[s.value];
    // Alighting needs a zoned stop whose position allows it.
    if (!riding_.empty() && z < fares::kZoneCount && tt.may_alight(p, i)) {
      const ZoneMask bit = ZoneMask(1) << z;
      for (const Riding& r : riding_) {
        // A previous-day trip runs on a clock shifted by a day: its arrival at 90000 becomes 3600
        // today.
        const std::uint32_t arrival = common::saturating_sub(tt.stop_time(p, r.trip, i).arrival, r.day_shift);
        if (arrival > horizon) continue;
        // The ticket must cover the alighting zone.
        if (!contains(zones.products[r.product].zones, bit)) continue;
        // Nothing boards after the horizon, which only shrinks from pass to pass: in
        // the cutoff fold an expiry beyond it tells labels apart for nothing. (The
        // cheapest fold keeps it: a tie there may pick another journey.)
        const std::uint32_t expiry = cheapest_ ? r.expiry : std::min(r.expiry, horizon);
        const Entry e{true, r.product, expiry, r.transfers_left, r.fare, arrival, r.node, r.rides};
        // Alightings are only queued here; pass admits them after every pattern of the round has
        // been scanned.
        const bool main_ok = bag_admits(query_.zones, bags_[s.value], e);
        if (!main_ok && (!two_bag_ || !bag_admits(query_.zones, transit_bags_[s.value], e))) continue;
        queue_.push_back(
            Pending{s, e, r.node, r.board_position, static_cast<std::uint16_t>(i), r.trip.value, r.day_shift, 0});
      }
    }
    // Boarding at the last stop leads nowhere, and unzoned stops cannot be boarded.
    if (i == last || z >= fares::kZoneCount) continue;
    const ZoneMask bit = ZoneMask(1) << z;
    boarders_.clear();
    // Only labels made in the previous round of this pass, with fewer rides than this round, board
    // now.
    for (const Entry& e : fresh_[s.value])
      if (e.rides < round && e.pass == passes_ && e.round + 1 == round) boarders_.push_back(e);
    if (boarders_.empty() || !boardable || !tt.may_board(p, i)) continue;
    for (const Entry& e : boarders_) {
      for (int day = 0; day < 2; ++day) {
        const std::uint32_t shift = day == 0 ? 0 : DAY_SECONDS;
        if (!(day == 0 ? runs_today_ : runs_yesterday_)) continue;
        // Skips a label whose shifted time would pass UNREACHED.
        if (std::uint64_t(e.arrival_time) + shift > UNREACHED) continue;
        // On the previous day's clock a label at 3600 looks for departures at or after 90000.
        const std::uint32_t at = e.arrival_time + shift;
        // The running trips, in departure order at every position: the
        // first one leaving at or after `at` is the earliest boardable.
        const std::span<const TripIdx> running = active[day];
        auto from_trip = std::partition_point(running.begin(), running.end(),
                                              [&](TripIdx k) { return tt.stop_time(p, k, i).departure < at; });
        if (from_trip == running.end()) continue;
        const TripIdx t0 = *from_trip;
        std::uint32_t first_boarding = 0;
        // Later trips are visited too, until their departure passes the horizon, because a
        // purchase on a later trip yields a later expiry.
        for (; from_trip != running.end(); ++from_trip) {
          const TripIdx k = *from_trip;
          const std::uint32_t d = common::saturating_sub(tt.stop_time(p, k, i).departure, shift);
          if (d > horizon) break;
          const auto rides = static_cast<std::uint8_t>(e.rides + 1);
          const auto position = static_cast<std::uint16_t>(i);
          // The held ticket continues only on the earliest trip, while it has transfers left, is
          // unexpired at the departure, covers this zone and its fare stays worthwhile.
          if (k == t0 && e.has_product && e.transfers_left != 0 && d <= e.expiry &&
              contains(zones.products[e.product].zones, bit) && worthwhile(e.fare, d)) {
            // UNREACHED transfers left means unlimited and stays so.
            const std::uint32_t left = e.transfers_left == UNREACHED ? UNREACHED : e.transfers_left - 1;
            admit_run(Riding{e.fare, k, shift, e.product, e.expiry, left, e.node, position, rides});
          }
          if (k == t0) first_boarding = d;
          for (std::uint32_t q = 0; q < zones.products.size(); ++q) {
            const fares::ZoneProduct& product = zones.products[q];
            if (!contains(product.zones, bit) || !std::isfinite(product.price)) continue;
            // A later trip only buys a later expiry: worth nothing to a ticket
            // that covers no further boarding, or that the first trip's
            // purchase already holds up to the horizon, beyond which nothing
            // is boarded.
            if (k != t0 && (product.transfer_limit == 0 || expiry_of(first_boarding, product.validity) >= horizon))
              continue;
            // A purchase adds the product's price to the fare already paid on this journey.
            const double cost = product.price + (e.has_product ? e.fare : 0.0);
            // Purchases above the query budget, or not worthwhile at this departure, are dropped.
            if (cost > query_.fare_budget + kFareTolerance || !worthwhile(cost, d)) continue;
            admit_run(Riding{cost, k, shift, q, expiry_of(d, product.validity), product.transfer_limit, e.node,
                             position, rides});
          }
        }
      }
    }
  }
}

// Walks one footpath from this round's ride arrivals and admits the results at their destination
// stops.
void ZoneFrontierSearch::relax_footpaths(std::uint8_t round, std::uint32_t horizon) {
  walks_.clear();
  const auto walk = [&](StopIdx from, const Entry& e) {
    for (const auto& f : query_.footpaths.from_stop(from)) {
      const auto arrival = clock_sum(e.arrival_time, f.seconds);
      if (!arrival || *arrival > horizon) continue;
      Entry moved = e;
      moved.arrival_time = *arrival;
      // Two-bag walks start only from transit bags, which hold ride arrivals alone, so no on-foot
      // mark is needed to stop a second walk.
      moved.on_foot = !two_bag_;
      walks_.push_back(Pending{f.to, moved, e.node, 0, 0, 0, 0, from.value});
    }
  };
  if (!two_bag_) {
    for (StopIdx s : marked_)
      for (const Entry& e : bags_[s.value])
        // Only this round's ride arrivals walk: a label that arrived on foot (this round
        // or in an earlier pass) would make two footpaths in a row.
        if (e.rides == round && e.pass == passes_ && e.round == round) walk(s, e);
  } else {
    // Every transit label of a touched stop walks, and the transit bags are emptied for the next
    // round.
    for (StopIdx s : transit_marked_) {
      for (const Entry& e : transit_bags_[s.value]) walk(s, e);
      transit_bags_[s.value].clear();
    }
    transit_marked_.clear();
  }
  // Walks are generated before any is admitted, so a label walked to this round is not walked
  // again in it.
  for (Pending& w : walks_) {
    if (!bag_admits(query_.zones, bags_[w.stop.value], w.entry)) continue;
    if (record_nodes_) {
      w.entry.node = static_cast<std::uint32_t>(nodes_.size());
      nodes_.push_back(Node::walk(w.parent, w.from, w.stop.value));
    }
    insert_admitted(w.stop, w.entry);
  }
  walks_.clear();
}

// Runs one departure; bags persist between passes, so earlier passes' labels keep pruning this
// one.
void ZoneFrontierSearch::pass(std::uint32_t departure) {
  pass_departure_ = departure;
  ++passes_;
  round_ = 0;
  if (needs_rearm_) rearm();
  // The horizon is departure plus the maximum duration, or unbounded.
  const std::uint32_t horizon =
      query_.max_duration ? common::saturating_add(departure, *query_.max_duration) : UNREACHED;
  std::vector<std::pair<StopIdx, Entry>> seeds, walked;
  for (const auto& [stop, seconds] : request_.access) {
    const auto arrival = clock_sum(departure, seconds);
    if (!arrival || *arrival > horizon) continue;
    Entry seed{};
    seed.arrival_time = *arrival;
    if (record_nodes_) {
      seed.node = static_cast<std::uint32_t>(nodes_.size());
      nodes_.push_back(Node::origin(stop.value, departure));
    }
    seeds.emplace_back(stop, seed);
    // With walk_seeds each access stop's footpaths give extra seeds at their walked arrival times.
    if (!query_.walk_seeds) continue;
    for (const auto& f : query_.footpaths.from_stop(stop)) {
      const auto there = clock_sum(*arrival, f.seconds);
      if (!there || *there > horizon) continue;
      Entry w{};
      w.arrival_time = *there;
      if (record_nodes_) {
        w.node = static_cast<std::uint32_t>(nodes_.size());
        nodes_.push_back(Node::origin(f.to.value, departure));
      }
      walked.emplace_back(f.to, w);
    }
  }
  // Direct seeds are inserted before walked ones, so a walked seed at the same stop must beat them
  // to enter.
  for (const auto& [stop, e] : seeds)
    if (bag_admits(query_.zones, bags_[stop.value], e)) insert_admitted(stop, e);
  for (const auto& [stop, e] : walked)
    if (bag_admits(query_.zones, bags_[stop.value], e)) insert_admitted(stop, e);

  // Rounds are max_transfers plus one, capped at 255 because the round is stored in a byte.
  // Example: max_transfers 2 gives 3 rounds.
  const std::uint32_t rounds = request_.max_transfers == 255 ? 255 : std::uint32_t(request_.max_transfers) + 1;
  std::vector<StopIdx> taken;
  for (std::uint32_t r = 1; r <= rounds; ++r) {
    // Last round's marked stops feed this round, and their flags are cleared so new insertions
    // mark them again.
    taken.swap(marked_);
    marked_.clear();
    for (StopIdx s : taken) marked_flag_[s.value] = 0;
    // No new labels means no later round can change anything.
    if (taken.empty()) break;
    fare_frontier::gather_patterns(query_.timetable, taken, pattern_positions_, patterns_);
    queue_.clear();
    const auto round = static_cast<std::uint8_t>(r);
    round_ = round;
    for (const auto& [p, position] : patterns_) scan(p, position, round, horizon);
    for (Pending& q : queue_) {
      // Both bags are checked before either is changed, so a label may enter one or both.
      const bool transit_ok = two_bag_ && bag_admits(query_.zones, transit_bags_[q.stop.value], q.entry);
      const bool main_ok = bag_admits(query_.zones, bags_[q.stop.value], q.entry);
      if (!transit_ok && !main_ok) continue;
      if (record_nodes_) {
        q.entry.node = static_cast<std::uint32_t>(nodes_.size());
        nodes_.push_back(Node::ride(q.board_position, q.alight_position, q.parent, q.trip, q.day_shift));
      }
      if (transit_ok) {
        Bag& bag = transit_bags_[q.stop.value];
        std::erase_if(bag, [&](const Entry& e) { return entry_dominates(query_.zones, q.entry, e); });
        if (bag.empty()) transit_marked_.push_back(q.stop);
        bag.push_back(q.entry);
      }
      if (main_ok) insert_admitted(q.stop, q.entry);
    }
    queue_.clear();
    // Footpaths follow the rides of each round.
    relax_footpaths(round, horizon);
  }
  // Clears marks and transit bags so the next pass starts from clean per-round state.
  for (StopIdx s : marked_) marked_flag_[s.value] = 0;
  marked_.clear();
  for (StopIdx s : transit_marked_) transit_bags_[s.value].clear();
  transit_marked_.clear();
}

Fold ZoneFrontierSearch::into_fold() && { return std::move(fold_); }

// Runs one pass per candidate departure over a single search, then returns the fold and the
// recorded nodes.
std::pair<Fold, std::vector<Node>> drive(const ZoneFrontierQuery& query, const Request& request,
                                         const TargetLists& targets, std::uint32_t window, Fold fold) {
  std::vector<StopOffset> access = request.access;
  // Without a departure step, walk-seeded stops join the access list with summed seconds, so their
  // departures become candidates too.
  if (!query.departure_step && query.walk_seeds)
    for (const auto& [stop, seconds] : request.access)
      for (const auto& f : query.footpaths.from_stop(stop))
        access.emplace_back(f.to, common::saturating_add(seconds, f.seconds));
  const auto departures =
      fare_frontier::frontier_departures(query.timetable, request, access, window, query.departure_step);
  ZoneFrontierSearch search(query, request, targets, std::move(fold));
  for (std::uint32_t d : departures) search.pass(d);
  // Nodes are taken before the fold is moved out.
  std::vector<Node> nodes = search.take_nodes();
  return {std::move(search).into_fold(), std::move(nodes)};
}

FrontierRows zone_frontier_cutoffs(const ZoneFrontierQuery& query, const Request& request, const TargetLists& targets,
                                   std::uint32_t window, std::span<const double> cutoffs) {
  // One flat cell row per target, with one cell per cutoff.
  CutoffFold fold{std::vector<std::optional<FrontierRow>>(targets.size() * cutoffs.size()),
                  std::vector<double>(cutoffs.begin(), cutoffs.end())};
  auto [out, nodes] = drive(query, request, targets, window, std::move(fold));
  auto* c = std::get_if<CutoffFold>(&out);
  if (!c) invariant_failed("internal error: entered unreachable code: the cutoff fold returns the cutoff fold");
  const std::size_t width = cutoffs.size();
  FrontierRows rows(targets.size());
  // Splits the flat cells into one row per target.
  for (std::size_t t = 0; t < targets.size(); ++t)
    rows[t].assign(c->rows.begin() + std::ptrdiff_t(t * width), c->rows.begin() + std::ptrdiff_t((t + 1) * width));
  return rows;
}

std::pair<std::vector<std::optional<ZoneRow>>, std::vector<Node>> zone_frontier_warm(
    const ZoneFrontierQuery& query, const Request& request, const TargetLists& targets, std::uint32_t window,
    std::span<const double> budgets, std::span<const std::optional<std::uint32_t>> known) {
  CheapestFold fold;
  fold.rows.resize(targets.size());
  fold.fare_budgets.assign(budgets.begin(), budgets.end());
  // A known travel time seeds the row at the target's budget with no node and 255 rides, so only a
  // cheaper journey, or an equal fare arriving sooner or equally soon with fewer rides, replaces
  // it; a row still holding kNoNode means none was found.
  for (std::size_t t = 0; t < targets.size() && t < known.size(); ++t)
    if (known[t]) {
      const double budget = t < budgets.size() ? budgets[t] : query.fare_budget;
      fold.rows[t] = ZoneRow{budget, *known[t], kNoNode, 0, 255};
    }
  auto [out, nodes] = drive(query, request, targets, window, std::move(fold));
  auto* c = std::get_if<CheapestFold>(&out);
  if (!c) invariant_failed("internal error: entered unreachable code: the cheapest fold returns the cheapest fold");
  return {std::move(c->rows), std::move(nodes)};
}

// Follows parent links from `index` back to the origin node, then reverses the steps into travel
// order.
Chain chain(std::span<const Node> nodes, std::uint32_t index) {
  Chain out;
  std::uint32_t at = index;
  while (true) {
    check_invariant(at < nodes.size(), "journey node out of range");
    const Node& n = nodes[at];
    if (n.kind == Node::Kind::Origin) {
      out.departure = n.departure;
      out.origin = n.stop;
      break;
    }
    ChainStep step;
    if (n.kind == Node::Kind::Ride) {
      step.kind = ChainStep::Kind::Ride;
      step.board_position = n.board_position;
      step.alight_position = n.alight_position;
      step.trip = n.trip;
      step.day_shift = n.day_shift;
    } else {
      step.kind = ChainStep::Kind::Walk;
      step.from = n.from;
      step.to = n.to;
    }
    out.steps.push_back(step);
    at = n.parent;
  }
  std::reverse(out.steps.begin(), out.steps.end());
  return out;
}

}  // namespace pelmor_core::routers::zone_frontier
