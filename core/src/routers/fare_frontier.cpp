// The rule fare frontier search: bags of fare-state labels, the dominance of
// both disciplines, pattern scans with fare-state boarding and the one-hop
// footpaths, run per departure of the window on the same bags.
#include "pelmor_core/routers/fare_frontier.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pelmor_core/routers/common/time.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/raptor/search.hpp"

namespace pelmor_core::routers::fare_frontier {

namespace {

using common::DAY_SECONDS;
using common::UNREACHED;
// Used as the bound when there are no cutoffs, so no fare is pruned.
constexpr double kInf = std::numeric_limits<double>::infinity();
// Marks a pattern with no recorded position in the scratch vector that gather_patterns uses.
constexpr std::uint16_t kUnset = 65535;

// Departure + seconds on the router clock; none on overflow or at UNREACHED.
std::optional<std::uint32_t> clock_sum(std::uint32_t a, std::uint32_t b) {
  // Adds in 64 bits so the sum cannot wrap. For example, a = UNREACHED − 10 and b = 20 give none
  // instead of a small time.
  const std::uint64_t sum = std::uint64_t(a) + b;
  if (sum >= UNREACHED) return std::nullopt;
  return static_cast<std::uint32_t>(sum);
}

// True when a's fare state is at least as good as b's. Fare type and route must match, a's fare
// must be no higher and its prev_base no lower. clock_free lets a later last_board stand in for an
// earlier one, otherwise they must be equal. monotone lets fewer used discounts stand in,
// otherwise the counts must match.
bool same_fare_state(const RuleFareState& a, const RuleFareState& b, const DominanceSettings& s) {
  const bool clock = s.clock_free ? a.last_board >= b.last_board : a.last_board == b.last_board;
  const bool count = s.monotone ? a.discounts_used <= b.discounts_used : a.discounts_used == b.discounts_used;
  return a.fare_type == b.fare_type && a.route == b.route && a.fare <= b.fare && clock && count &&
         a.prev_base >= b.prev_base;
}

}  // namespace

// Tries a monotone shortcut on fare first, then plain comparison on arrival, rides and fare state.
bool dominates(const Entry& a, const Entry& b, const DominanceSettings& s) {
  // A label that arrived on foot may not walk on, so it never stands in for one that may.
  if (a.on_foot && !b.on_foot) return false;
  if (s.monotone) {
    bool applies = true;
    if (b.state && s.any_unlimited) {
      const std::uint32_t t = b.state->fare_type;
      // Types from 128 up do not fit in the mask, so they are always treated as unlimited. b of an
      // unlimited type can then be dominated only by a label of the same type.
      const bool unlimited = t >= 128 || ((s.unlimited_types >> t) & 1) != 0;
      if (unlimited) applies = a.state && a.state->fare_type == t;
    }
    if (applies && a.arrival_time <= b.arrival_time && a.rides <= b.rides) {
      const double fa = a.state ? a.state->fare : 0.0;
      double fb = 0.0;
      double k = double(s.max_discounted);
      if (b.state) {
        fb = b.state->fare;
        k = b.state->discounts_used >= s.max_discounted ? 0.0 : double(s.max_discounted - b.state->discounts_used);
      }
      // b's fare minus the most its remaining discounts could still save is not below a's fare.
      // For example, fb = 5, k = 2, margin = 1 gives 3 ≥ fa = 3, so b is dominated.
      if (fb - k * s.margin >= fa) return true;
    }
  }
  if (a.arrival_time > b.arrival_time || a.rides > b.rides) return false;
  // A label with no fare state has not ridden yet. It dominates only another label without a
  // state.
  if (!a.state) return !b.state;
  if (!b.state) return false;
  const RuleFareState& x = *a.state;
  const RuleFareState& y = *b.state;
  // exact uses the full state test. Otherwise only fare type, fare, used discounts and last_board
  // are compared, and route and prev_base are ignored.
  if (s.exact) return same_fare_state(x, y, s);
  return x.fare_type == y.fare_type && x.fare <= y.fare && x.discounts_used <= y.discounts_used &&
         x.last_board >= y.last_board;
}

std::vector<std::uint32_t> frontier_departures(const Timetable& timetable, const Request& request,
                                               std::span<const StopOffset> access, std::uint32_t window,
                                               std::optional<std::uint32_t> step) {
  std::vector<std::uint32_t> out;
  if (step) {
    if (window == 0) return out;
    // A step of 0 is treated as 1. For example, departure 1000, window 600, step 300 gives last =
    // 599 / 300 = 1, so the departures are 1000 and 1300.
    const std::uint64_t s = std::max<std::uint32_t>(*step, 1);
    const std::uint64_t last = (std::uint64_t(window) - 1) / s;
    for (std::uint64_t k = 0; k <= last; ++k) {
      const std::uint64_t d = request.departure + k * s;
      // Stops before a departure would reach UNREACHED.
      if (d > UNREACHED - 1) break;
      out.push_back(static_cast<std::uint32_t>(d));
    }
    // Latest first. pass never clears bags_, so labels from later departures remain and prune
    // those of earlier passes.
    std::reverse(out.begin(), out.end());
    return out;
  }
  // When access is the request's own span, the request is used as it is. Otherwise a copy carries
  // the widened access list.
  if (access.data() == request.access.data() && access.size() == request.access.size())
    return raptor::matrices::departure_candidates(timetable, request, window);
  Request widened = request;
  widened.access.assign(access.begin(), access.end());
  return raptor::matrices::departure_candidates(timetable, widened, window);
}

void offer_cells(std::span<std::optional<FrontierRow>> cells, std::span<const double> cutoffs, double fare,
                 std::uint32_t travel, std::uint8_t rides) {
  for (std::size_t j = 0; j < cutoffs.size(); ++j) {
    // Only cutoffs that the fare fits within the tolerance take the row. A NaN fare fails every
    // test.
    if (!(fare <= cutoffs[j] + kFareTolerance)) continue;
    auto& cell = cells[j];
    // Faster travel wins. Ties go to the lower fare, then to fewer rides.
    const bool better = !cell || travel < cell->travel_time || (travel == cell->travel_time && fare < cell->fare) ||
                        (travel == cell->travel_time && fare == cell->fare && rides < cell->rides);
    if (better) cell = FrontierRow{cutoffs[j], fare, travel, rides};
  }
}

void offer_direct_walk(std::span<std::optional<FrontierRow>> cells, std::span<const double> cutoffs,
                       std::uint32_t seconds) {
  for (std::size_t j = 0; j < cutoffs.size(); ++j) {
    if (!(0.0 <= cutoffs[j] + kFareTolerance)) continue;
    auto& cell = cells[j];
    // A walk has fare 0 and no rides. On equal time it still wins over a cell that has any fare or
    // any ride.
    const bool replace = !cell || seconds < cell->travel_time ||
                         (seconds == cell->travel_time && (cell->fare > 0.0 || (cell->fare == 0.0 && cell->rides > 0)));
    if (replace) cell = FrontierRow{cutoffs[j], 0.0, seconds, 0};
  }
}

// Lists each pattern serving a marked stop once, with the lowest position among those stops.
// positions must be all kUnset on entry, and every touched entry is reset to kUnset before
// returning.
void gather_patterns(const Timetable& timetable, std::span<const StopIdx> stops, std::vector<std::uint16_t>& positions,
                     std::vector<std::pair<PatternIdx, std::uint16_t>>& out) {
  out.clear();
  for (StopIdx s : stops)
    for (const auto& ps : timetable.patterns_of(s)) {
      auto& pos = positions[ps.pattern.value];
      if (pos == kUnset) {
        out.emplace_back(ps.pattern, 0);
        pos = static_cast<std::uint16_t>(ps.position);
      } else {
        pos = std::min<std::uint16_t>(pos, static_cast<std::uint16_t>(ps.position));
      }
    }
  for (auto& [p, position] : out) {
    position = positions[p.value];
    positions[p.value] = kUnset;
  }
  // Ascending pattern order, so each scan visits patterns in a fixed order.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.first.value != b.first.value ? a.first.value < b.first.value : a.second < b.second;
  });
}

FareFrontierSearch::FareFrontierSearch(const FareFrontierQuery& query, const Request& request,
                                       const TargetLists& targets)
    : query_(query), request_(request), target_count_(targets.size()), two_bag_(query.footpaths.shortcuts) {
  const RuleFares& rules = query.rules;
  for (std::uint32_t t = 0; t < rules.type_count(); ++t) {
    if (!rules.unlimited_transfers[t]) continue;
    settings_.any_unlimited = true;
    // Only types below 128 fit in the mask. dominates handles higher types on its own.
    if (t < 128) settings_.unlimited_types |= fares::ZoneMask(1) << t;
  }
  settings_.margin = rules.max_discount_margin();
  settings_.max_discounted = rules.max_discounted_transfers;
  settings_.monotone = rules.discounts_are_monotone();
  // Clock-free comparison needs monotone discounts and a transfer limit, capped at 254, below the
  // number of discounted transfers. For example, max_transfers 2 and max_discounted 3 qualify.
  settings_.clock_free =
      settings_.monotone && std::min<std::uint32_t>(request.max_transfers, 254) < settings_.max_discounted;
  settings_.exact = query.exact;
  // The last cutoff is the bound used to prune labels and collected rows.
  last_cutoff_ = query.cutoffs.empty() ? kInf : query.cutoffs.back();

  const std::uint32_t n = query.timetable.stop_count;
  bags_.resize(n);
  marked_flag_.assign(n, 0);
  targets_by_stop_.resize(n);
  for (std::size_t t = 0; t < targets.size(); ++t)
    for (const auto& [stop, egress] : targets[t])
      targets_by_stop_[stop.value].emplace_back(static_cast<std::uint32_t>(t), egress);
  // Flat storage: target t's cells occupy [t·width, (t+1)·width), one cell per cutoff.
  rows_.assign(targets.size() * query.cutoffs.size(), std::nullopt);
  if (two_bag_) transit_bags_.resize(n);
  pattern_positions_.assign(query.timetable.pattern_count(), kUnset);
}

void FareFrontierSearch::collect(StopIdx stop, const Entry& entry, std::uint32_t departure) {
  const auto& here = targets_by_stop_[stop.value];
  if (here.empty()) return;
  const double c = entry.state ? query_.rules.capped(entry.state->fare) : 0.0;
  // A NaN capped fare, or one above the last cutoff, fits no cell, so no target at this stop is
  // tried.
  if (std::isnan(c) || c > last_cutoff_ + kFareTolerance) return;
  const std::size_t width = query_.cutoffs.size();
  for (const auto& [target, egress] : here) {
    const auto time = clock_sum(entry.arrival_time, egress);
    if (!time) continue;
    // Travel is measured from this pass's departure and clamped at 0 so it cannot go negative.
    const std::uint32_t travel = *time >= departure ? *time - departure : 0;
    if (query_.max_duration && travel > *query_.max_duration) continue;
    offer_cells(std::span(rows_).subspan(std::size_t(target) * width, width), query_.cutoffs, c, travel, entry.rides);
  }
}

// Rejects the entry if any label in the bag dominates it, and drops the labels it dominates. A
// stop is queued in marked_ once per round, and each accepted label is offered to the targets at
// once.
bool FareFrontierSearch::insert(StopIdx stop, const Entry& entry, std::uint32_t departure) {
  Bag& bag = bags_[stop.value];
  for (const Entry& e : bag)
    if (dominates(e, entry, settings_)) return false;
  std::erase_if(bag, [&](const Entry& e) { return dominates(entry, e, settings_); });
  bag.push_back(entry);
  if (!marked_flag_[stop.value]) {
    marked_flag_[stop.value] = 1;
    marked_.push_back(stop);
  }
  collect(stop, entry, departure);
  return true;
}

// Compares only labels riding the same trip on the same day shift. Labels on different trips
// always coexist.
void FareFrontierSearch::board(std::vector<Riding>& riding, const Riding& label) const {
  const auto beats = [&](const Riding& a, const Riding& b) {
    return a.rides <= b.rides && same_fare_state(a.state, b.state, settings_);
  };
  for (const Riding& r : riding)
    if (r.trip == label.trip && r.day_shift == label.day_shift && beats(r, label)) return;
  std::erase_if(riding, [&](const Riding& r) {
    return r.trip == label.trip && r.day_shift == label.day_shift && beats(label, r);
  });
  riding.push_back(label);
}

void FareFrontierSearch::scan(PatternIdx p, std::uint16_t from, std::uint8_t round, std::uint32_t horizon) {
  const Timetable& tt = query_.timetable;
  const RuleFares& rules = query_.rules;
  const auto stops = tt.stops_of(p);
  const std::uint32_t route = tt.pattern_tag[p].value;
  const std::uint32_t last = static_cast<std::uint32_t>(stops.size()) - 1;
  const router::Exclusions* exclusions = request_.exclusions.get();
  riding_.clear();
  for (std::uint32_t i = from; i <= last; ++i) {
    const StopIdx s = stops[i];
    // Alighting runs before boarding, so a label boarded at this stop cannot alight at the same
    // stop.
    if (!riding_.empty() && tt.may_alight(p, i)) {
      for (const Riding& r : riding_) {
        const std::uint32_t arrival = common::saturating_sub(tt.stop_time(p, r.trip, i).arrival, r.day_shift);
        // Arrivals are queued, not inserted, so the bags stay as they were at round start while
        // all patterns are scanned.
        if (arrival <= horizon) queue_.push_back({s, Entry{r.state, arrival, r.rides, false}});
      }
    }
    // No trip is boarded at the pattern's last stop.
    if (i == last) break;
    boarders_.clear();
    for (const Entry& e : bags_[s.value])
      if (e.rides < round) boarders_.push_back(e);
    for (const Entry& e : boarders_) {
      for (int day = 0; day < 2; ++day) {
        // Day 1 looks up yesterday's trips by shifting the clock forward by DAY_SECONDS. Times
        // read back are shifted down by the same amount.
        const std::uint32_t shift = day == 0 ? 0 : DAY_SECONDS;
        const std::vector<bool>& mask = day == 0 ? request_.services : request_.previous_services;
        if (!router::any_service_runs(mask)) continue;
        if (std::uint64_t(e.arrival_time) + shift > UNREACHED) continue;
        const auto t0 = raptor::search::earliest_active_trip(tt, mask, exclusions, p, i, e.arrival_time + shift);
        if (!t0) continue;
        const bool remain = e.state ? e.state->discounts_used < settings_.max_discounted : settings_.max_discounted > 0;
        const bool all = settings_.exact && remain;
        // With exact settings and discounts still unused, every later trip is tried, because
        // boarding time changes the fare state. Otherwise only the earliest active trip is tried.
        const TripIdx end = all ? tt.end_trip(p) : TripIdx(t0->value + 1);
        for (TripIdx k = *t0; k.value < end.value; k = TripIdx(k.value + 1)) {
          const std::uint32_t d = common::saturating_sub(tt.stop_time(p, k, i).departure, shift);
          // Stops at the first trip departing after the horizon.
          if (d > horizon) break;
          if (!router::service_runs(mask, tt.trip_tag[k])) continue;
          if (exclusions && exclusions->trip_excluded(k)) continue;
          auto state = e.state ? rules.board_next(*e.state, route, d) : rules.board_first(route, d);
          if (!state) continue;
          // Once all discounts are used, route, last board and prev_base are set to fixed values.
          // States that differ only in these fields then compare equal in dominance.
          if (state->discounts_used >= settings_.max_discounted) {
            state->prev_base = kInf;
            state->route = UNREACHED;
            state->last_board = UNREACHED;
          }
          if (std::isnan(state->fare)) continue;
          const double left = state->discounts_used >= settings_.max_discounted
                                  ? 0.0
                                  : double(settings_.max_discounted - state->discounts_used);
          // Lower bound on the final fare: the current fare minus margin for each remaining
          // discount, not below 0, then capped. For example, fare 6, 2 left and margin 1.5 give 3,
          // and a cap of 2 makes it 2.
          const double floor = std::max(state->fare - left * settings_.margin, 0.0);
          const double least = std::isnan(rules.fare_cap) ? floor : std::min(floor, rules.fare_cap);
          if (least > last_cutoff_ + kFareTolerance) continue;
          // Label rides count every boarding, one more than the label it boarded from.
          board(riding_, Riding{*state, k, shift, static_cast<std::uint8_t>(e.rides + 1)});
        }
      }
    }
  }
}

void FareFrontierSearch::relax_footpaths(std::uint8_t round, std::uint32_t horizon, std::uint32_t departure) {
  walks_.clear();
  const auto walk = [&](StopIdx from, const Entry& e) {
    for (const auto& f : query_.footpaths.from_stop(from)) {
      const auto arrival = clock_sum(e.arrival_time, f.seconds);
      if (!arrival || *arrival > horizon) continue;
      // In single-bag mode walked labels are marked on_foot so they cannot walk again. In two-bag
      // mode only transit bags feed walks, so the flag stays false.
      walks_.push_back({f.to, Entry{e.state, *arrival, e.rides, !two_bag_}});
    }
  };
  if (!two_bag_) {
    for (StopIdx s : marked_)
      for (const Entry& e : bags_[s.value])
        if (e.rides == round && !e.on_foot) walk(s, e);
  } else {
    for (StopIdx s : transit_marked_) {
      for (const Entry& e : transit_bags_[s.value]) walk(s, e);
      transit_bags_[s.value].clear();
    }
    transit_marked_.clear();
  }
  // Walks are gathered first and inserted afterwards. Labels inserted here are therefore not
  // walked again in this step.
  for (const auto& [stop, entry] : walks_) insert(stop, entry, departure);
  walks_.clear();
}

void FareFrontierSearch::pass(std::uint32_t departure) {
  const std::uint32_t horizon =
      query_.max_duration ? common::saturating_add(departure, *query_.max_duration) : UNREACHED;
  for (const auto& [stop, seconds] : request_.access) {
    const auto arrival = clock_sum(departure, seconds);
    if (!arrival || *arrival > horizon) continue;
    insert(stop, Entry{std::nullopt, *arrival, 0, false}, departure);
  }
  // 255 allows 255 rounds. Otherwise the round count is one more than the transfer limit, because
  // rides = transfers + 1.
  const std::uint32_t rounds = request_.max_transfers == 255 ? 255 : std::uint32_t(request_.max_transfers) + 1;
  std::vector<StopIdx> taken;
  for (std::uint32_t r = 1; r <= rounds; ++r) {
    taken.swap(marked_);
    marked_.clear();
    // Flags are cleared so that insert can mark stops again for the next round.
    for (StopIdx s : taken) marked_flag_[s.value] = 0;
    if (taken.empty()) break;
    gather_patterns(query_.timetable, taken, pattern_positions_, patterns_);
    queue_.clear();
    const auto round = static_cast<std::uint8_t>(r);
    for (const auto& [p, position] : patterns_) scan(p, position, round, horizon);
    for (const auto& [stop, entry] : queue_) {
      // In two-bag mode a transit arrival also goes into a transit-only bag that feeds the
      // footpath step. A stop is listed when its transit bag gains its first entry.
      if (two_bag_) {
        Bag& bag = transit_bags_[stop.value];
        bool dominated = false;
        for (const Entry& e : bag)
          if (dominates(e, entry, settings_)) {
            dominated = true;
            break;
          }
        if (!dominated) {
          std::erase_if(bag, [&](const Entry& e) { return dominates(entry, e, settings_); });
          if (bag.empty()) transit_marked_.push_back(stop);
          bag.push_back(entry);
        }
      }
      insert(stop, entry, departure);
    }
    queue_.clear();
    relax_footpaths(round, horizon, departure);
  }
  // Per-round bookkeeping is reset for the next pass. bags_ and rows_ are kept across departures.
  for (StopIdx s : marked_) marked_flag_[s.value] = 0;
  marked_.clear();
  for (StopIdx s : transit_marked_) transit_bags_[s.value].clear();
  transit_marked_.clear();
}

FrontierRows FareFrontierSearch::into_rows() && {
  const std::size_t width = query_.cutoffs.size();
  FrontierRows out(target_count_);
  for (std::size_t t = 0; t < target_count_; ++t)
    out[t].assign(rows_.begin() + std::ptrdiff_t(t * width), rows_.begin() + std::ptrdiff_t((t + 1) * width));
  return out;
}

FrontierRows frontier(const FareFrontierQuery& query, const Request& request, const TargetLists& targets,
                      std::uint32_t window) {
  const auto departures = frontier_departures(query.timetable, request, request.access, window, query.departure_step);
  FareFrontierSearch search(query, request, targets);
  // One search object runs a pass per departure, latest first, over the same bags.
  for (std::uint32_t d : departures) search.pass(d);
  return std::move(search).into_rows();
}

}  // namespace pelmor_core::routers::fare_frontier
