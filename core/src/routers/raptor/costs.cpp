// Cost rows of finished round searches: label chains walked back to their
// access, the fastest journey to a point, and the window folds keeping the
// best row per target.
#include "pelmor_core/routers/raptor/costs.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/common/cost_folds.hpp"
#include "pelmor_core/routers/common/ride_costs.hpp"
#include "pelmor_core/routers/common/time.hpp"

namespace pelmor_core::routers::raptor::costs {

namespace {

using common::admit;
using common::best_egress;
using common::footpath_metres;
using common::RiddenLeg;
using common::saturating_add;
using common::saturating_sub;
using common::UNREACHED;
using search::Label;
using timetable::PatternIdx;
using timetable::TripIdx;

// The next ride in journey order while the chain is walked backwards: where
// and when it boards, and the seconds walked since it became pending.
struct PendingRide {
  // The boarding stop of the ride later in the journey, which was met first in the backward walk.
  StopIdx board_stop;
  std::uint32_t departure = 0;
  std::uint32_t walked = 0;
};

// Walks one label chain backwards from a stop and round down to its access label, accumulating
// distances, ride costs and pieces into one row. walk is rvalue-qualified, so each walker serves
// one chain.
class ChainWalk {
 public:
  ChainWalk(const ChainSource& net, const CostInputs& inputs) : net_(net), inputs_(inputs) {}

  // Ride labels step down one round, while transfers stay in the same round. Pieces are pushed in
  // the order met, from the end of the journey back to the access.
  CostRow walk(const LabelView& labels, StopIdx stop, std::size_t round, const AccessMetres* access) && {
    row_.to = stop.value;
    if (inputs_.pieces) row_.pieces.emplace();
    StopIdx current = stop;
    std::size_t walks = 0;  // footpaths since the last ride
    for (;;) {
      const Label& label = labels.at(round, current);
      switch (label.kind()) {
        case Label::Kind::Unreached:
          invariant_failed("cost reconstruction hit an unreached label");
        case Label::Kind::Ride:
          current = ride(label, current);
          check_invariant(round > 0, "cost reconstruction hit a ride in round 0");
          --round;
          walks = 0;
          break;
        case Label::Kind::Transfer:
          row_.walk_distance += footpath_metres(net_.transfers, label.from(), current);
          walk_piece(label.from(), current, label.seconds());
          current = label.from();
          // Consecutive footpaths within one round are capped at the stop count, so a cyclic chain
          // of transfer labels fails instead of looping forever.
          check_invariant(++walks <= labels.stop_count(), "cost reconstruction walked a footpath cycle");
          break;
        // The footpath piece is recorded before ride() so its seconds count towards the already
        // pending later ride's wait, not towards the ride being opened here.
        case Label::Kind::RideTransfer: {
          const double metres =
              rental_ride(label.from(), current, footpath_metres(net_.transfers, label.from(), current));
          walk_piece(label.from(), current, label.seconds());
          current = ride(label, label.from());
          row_.walk_distance += metres;
          check_invariant(round > 0, "cost reconstruction hit a ride in round 0");
          --round;
          walks = 0;
          break;
        }
        case Label::Kind::Access:
          return std::move(*this).finish(label, current, access);
      }
    }
  }

 private:
  // The footpath metres of a transfer directly after a ride, less its rental
  // ride when the edge carries one, whose count, minutes, metres and grams
  // go to the row.
  double rental_ride(StopIdx from, StopIdx to, double metres) {
    // Without rental inputs, or when the edge has no token, the full footpath counts as walking.
    if (!inputs_.rental) return metres;
    const auto& tokens = *inputs_.rental->tokens;
    const auto it = tokens.find({from.value, to.value});
    if (it == tokens.end()) return metres;
    const mode_transfers::RentalToken& t = it->second;
    row_.rental_distance += t.ride_total_m;
    row_.rental_transfers += 1;
    // Rental minutes round up per ride: 61 seconds gives 2 minutes and 60 gives 1.
    row_.rental_minutes += (t.ride_seconds + 59) / 60;
    if (t.ride_network_m > 0.0) row_.emissions += t.ride_network_m * inputs_.rental->factor;
    // Walking metres are the footpath less the ride, floored at zero. Example: a 900 m footpath
    // with a 700 m ride leaves 200 m.
    return std::max(metres - t.ride_total_m, 0.0);
  }

  // A Transfer piece, and its seconds counted towards the pending ride's wait.
  void walk_piece(StopIdx from, StopIdx to, std::uint32_t seconds) {
    if (!inputs_.pieces) return;
    row_.pieces->push_back(JourneyPiece::transfer(from, to, seconds));
    // Transfers met after a ride became pending lie between the earlier ride's alighting and that
    // ride's boarding, so their seconds delay when the traveller is ready to board.
    if (pending_) pending_->walked = saturating_add(pending_->walked, seconds);
  }

  // Records the pending ride's wait when something arrived at its boarding
  // stop at `arrival` (before walking there).
  void close_wait(std::uint32_t arrival) {
    // Example: the earlier ride arrives at 36000, 300 s are walked, and the pending ride departs
    // at 36600, giving a 300 s wait at its boarding stop. A negative gap saturates to 0 and adds
    // no piece.
    if (!pending_) return;
    const std::uint32_t ready = saturating_add(arrival, pending_->walked);
    const std::uint32_t wait = saturating_sub(pending_->departure, ready);
    if (wait > 0) row_.pieces->push_back(JourneyPiece::wait(pending_->board_stop, wait));
  }

  // Costs the ride of `label` alighting at `alight_stop`; returns its boarding stop.
  StopIdx ride(const Label& label, StopIdx alight_stop) {
    const timetable::Timetable& tt = net_.timetable;
    const TripIdx trip = label.trip();
    check_invariant(trip.value < tt.trip_count(), "cost reconstruction hit a trip outside the timetable");
    const PatternIdx pattern = tt.trip_pattern[trip];
    const auto stops = tt.stops_of(pattern);
    check_invariant(label.board() < stops.size() && label.alight() < stops.size(),
                    "cost reconstruction hit a position outside the pattern");
    const StopIdx board_stop = stops[label.board()];
    const RiddenLeg leg{trip, label.board(), label.alight()};
    // Stop times and fare legs are read only for the columns that use them.
    if (!inputs_.fares && !inputs_.pieces) {
      rides_.add(inputs_, leg, fares::FareLeg{});
      return board_stop;
    }
    const std::uint32_t departure =
        saturating_sub(tt.stop_time(pattern, trip, label.board()).departure, label.day_offset());
    rides_.add(inputs_, leg, fares::FareLeg{tt.pattern_tag[pattern].value, board_stop, alight_stop, departure});
    if (inputs_.pieces) {
      // This ride's alighting time closes the wait of the later pending ride before the new
      // pending ride replaces it. Reversing the two steps would lose that wait.
      close_wait(saturating_sub(tt.stop_time(pattern, trip, label.alight()).arrival, label.day_offset()));
      pending_ = PendingRide{board_stop, departure, 0};
    }
    return board_stop;
  }

  // Access walking metres are added only when an access map is given and holds the stop.
  CostRow finish(const Label& access_label, StopIdx stop, const AccessMetres* access) && {
    row_.access_stop = stop.value;
    if (access) {
      if (const auto it = access->find(stop); it != access->end()) row_.walk_distance += it->second;
    }
    if (inputs_.pieces) {
      if (access_label.offset() != 0) row_.pieces->push_back(JourneyPiece::access(stop, access_label.offset()));
      // The access departure plus its offset is when the traveller reaches the access stop, which
      // closes the first ride's wait.
      close_wait(saturating_add(access_label.departure(), access_label.offset()));
    }
    std::move(rides_).finish_into(row_, inputs_);
    return std::move(row_);
  }

  const ChainSource& net_;
  const CostInputs& inputs_;
  CostRow row_;
  common::RideCosts rides_;
  std::optional<PendingRide> pending_;
};

// Any objective other than Emissions selects the fare.
double objective_value(const CostRow& row, CostObjective objective) {
  return objective == CostObjective::Emissions ? row.emissions : row.fare;
}

}  // namespace

CostRow walk_costs(const LabelView& labels, const ChainSource& net, StopIdx stop, std::size_t round,
                   const CostInputs& inputs, const AccessMetres* access) {
  // A fresh walker per call, since walk consumes it.
  return ChainWalk(net, inputs).walk(labels, stop, round, access);
}

std::optional<CostRow> costs_to_point(const Search& search, const ChainSource& net, std::uint32_t point,
                                      std::span<const EgressEntry> egress, std::uint32_t departure,
                                      const CostInputs& inputs, const AccessMetres* access) {
  // Picks the egress stop via best_egress over the search's best arrivals, then costs the journey
  // that reaches that stop earliest. Returns nothing when no egress stop is reached.
  check_invariant(search.round_count() > 0, "search always has a round");
  const std::span<const std::uint32_t> best = search.best_arrivals();
  std::uint32_t arrival = UNREACHED;
  const EgressEntry* chosen =
      best_egress(egress, [&](StopIdx s) { return best[s.value]; }, arrival);
  if (!chosen) return std::nullopt;

  // The fewest-rides round holding the stop's earliest arrival (a ride's,
  // when the search keeps rides apart).
  const std::size_t first = search.request().rides_apart ? 1 : 0;
  std::size_t round = first;
  std::uint32_t earliest = UNREACHED;
  for (std::size_t r = first; r < search.round_count(); ++r) {
    const std::uint32_t a = search.arrival(r, chosen->stop);
    // The strict comparison keeps the earliest round on ties, which is the fewest rides.
    if (a < earliest) {
      earliest = a;
      round = r;
    }
  }
  if (earliest == UNREACHED) return std::nullopt;

  CostRow row = walk_costs(search.labels(), net, chosen->stop, round, inputs, access);
  row.to = point;
  row.egress_stop = chosen->stop.value;
  // Travel time uses the arrival reported by best_egress, and the egress metres and egress piece
  // are added on top of the walked chain.
  row.travel_time = arrival - departure;
  row.walk_distance += chosen->metres;
  if (row.pieces && chosen->seconds != 0) row.pieces->push_back(JourneyPiece::egress(chosen->stop, chosen->seconds));
  return row;
}

// Keeps the row with the lower objective, breaking ties on shorter travel time; on a full tie the
// incumbent stays. Example: held fare 2.5 with 1800 s loses to a candidate at 2.5 with 1500 s. A
// NaN objective never replaces anything.
void fold_better(std::optional<CostRow>& incumbent, CostRow&& candidate, CostObjective objective) {
  const double value = objective_value(candidate, objective);
  if (std::isnan(value)) return;
  if (!incumbent) {
    incumbent = std::move(candidate);
    return;
  }
  const double held = objective_value(*incumbent, objective);
  if (held > value || (held == value && candidate.travel_time < incumbent->travel_time))
    incumbent = std::move(candidate);
}

// For each target and each round, admit decides from that target's cells whether the round's
// arrival is worth costing. Admitted arrivals are walked into rows and folded into rows[j].
// Example: 3 targets and 4 rounds need 12 cells, and target 2 uses cells 8 to 11.
void fold_best(const Search& search, const ChainSource& net, std::uint32_t departure, std::span<const StopIdx> targets,
               std::optional<std::uint32_t> budget, const CostInputs& inputs, const AccessMetres* access,
               CostObjective objective, const ProfileFilter* filter, std::span<std::uint32_t> best,
               std::span<std::optional<CostRow>> rows) {
  const std::size_t rounds = search.round_count();
  check_invariant(best.size() == targets.size() * rounds && rows.size() == targets.size(),
                  "fold buffers do not match the targets");
  for (std::size_t j = 0; j < targets.size(); ++j) {
    const StopIdx s = targets[j];
    const std::span<std::uint32_t> cells = best.subspan(j * rounds, rounds);
    for (std::size_t i = 0; i < rounds; ++i) {
      const std::uint32_t v = search.arrival(i, s);
      if (!admit(cells, i, v, departure, budget, filter, j)) continue;
      CostRow row = walk_costs(search.labels(), net, s, i, inputs, access);
      row.travel_time = v - departure;
      fold_better(rows[j], std::move(row), objective);
    }
  }
}

// The point version of fold_best: for each point and round, best_egress picks the egress stop by
// that round's arrivals. Rounds start at 1, so round-0 arrivals are never folded for points.
void fold_best_points(const Search& search, const ChainSource& net, std::uint32_t departure,
                      std::span<const std::vector<EgressEntry>> egress, std::optional<std::uint32_t> budget,
                      const CostInputs& inputs, const AccessMetres* access, CostObjective objective,
                      const ProfileFilter* filter, std::span<std::uint32_t> best,
                      std::span<std::optional<CostRow>> rows) {
  const std::size_t rounds = search.round_count();
  check_invariant(best.size() == egress.size() * rounds && rows.size() == egress.size(),
                  "fold buffers do not match the points");
  for (std::size_t p = 0; p < egress.size(); ++p) {
    const std::span<std::uint32_t> cells = best.subspan(p * rounds, rounds);
    for (std::size_t i = 1; i < rounds; ++i) {
      std::uint32_t arrival = UNREACHED;
      const EgressEntry* chosen =
          best_egress(egress[p], [&](StopIdx s) { return search.arrival(i, s); }, arrival);
      if (!chosen || !admit(cells, i, arrival, departure, budget, filter, p)) continue;
      CostRow row = walk_costs(search.labels(), net, chosen->stop, i, inputs, access);
      // Rows name the point by its index in `egress`, and the egress metres are added to the
      // chain's walking distance.
      row.to = static_cast<std::uint32_t>(p);
      row.egress_stop = chosen->stop.value;
      row.travel_time = arrival - departure;
      row.walk_distance += chosen->metres;
      fold_better(rows[p], std::move(row), objective);
    }
  }
}

}  // namespace pelmor_core::routers::raptor::costs
