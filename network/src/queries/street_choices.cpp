// Street choices of a policy: the time-only and Pareto reductions over its
// modes' street rows, the one-edge carry of vehicle choices, and the rows.
#include "pelmor_network/queries/street_choices.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <tuple>
#include <utility>

#include "pelmor_network/ids.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/street_rows.hpp"
#include "pelmor_network/queries/walking.hpp"

namespace pelmor_network::queries {

namespace {

using timetable::StopIdx;

// One mode's direct candidates: its metres row (all metres 0.0 in the
// time-only reduction), its links, and the stops it may serve.
struct ModeRow {
  // Entries and links are indexed by stop index, and a position is empty where the mode reaches no
  // stop.
  StreetRow<MetresEntry> row;
  std::vector<bool> eligible;  // empty: every stop
};

// Step per mode: the eligible ids, then the row; nothing when the coordinate does not snap.
QueryResult<std::optional<ModeRow>> mode_row(const TransportNetwork& net, const StreetChoiceQuery& query,
                                             const PolicyMode& mode, bool meters) {
  ModeRow out;
  if (mode.eligible_stops) {
    PELMOR_TRY(const auto stops, resolve_stops(net, *mode.eligible_stops));
    // The mask spans all stops, so direct_choice can index it by stop index.
    out.eligible.assign(net.feed.stops.size(), false);
    for (const StopIdx s : stops) out.eligible[s.value] = true;
  }
  const StreetRowQuery row_query{mode.mode, query.egress, query.latitude, query.longitude, mode.max_seconds};
  if (meters) {
    // This is the full metres row. An empty result means the coordinate did not snap for this
    // mode.
    PELMOR_TRY(auto row, try_street_meters_row(net, row_query));
    if (!row) return std::nullopt;
    out.row = std::move(*row);
  } else {
    PELMOR_TRY(auto row, try_street_row(net, row_query));
    if (!row) return std::nullopt;
    // The time-only row keeps its seconds but zeroes both metres. Positions with no entry stay
    // empty.
    out.row.entries.resize(row->entries.size());
    for (std::size_t i = 0; i < row->entries.size(); ++i)
      if (row->entries[i]) out.row.entries[i] = MetresEntry{*row->entries[i], 0.0, 0.0};
    out.row.links = std::move(row->links);
  }
  return out;
}

// The direct choice of mode `k` at stop `i`, if the row offers one there.
std::optional<Winner> direct_choice(const ModeRow& m, const PolicyMode& mode, std::uint32_t k, std::size_t i) {
  const auto& entry = m.row.entries[i];
  // A direct choice needs an entry, a link and eligibility. An empty mask admits every stop.
  if (!entry || !m.row.links[i] || (!m.eligible.empty() && !m.eligible[i])) return std::nullopt;
  Winner w;
  w.kind = ChoiceKind::Direct;
  w.mode_index = k;
  w.link = *m.row.links[i];
  w.vehicle_network_m = entry->network_m;
  w.vehicle_total_m = entry->total_m;
  // For a direct choice the total and the vehicle seconds are the same.
  w.seconds = w.vehicle_seconds = entry->seconds;
  w.paid_rentals = mode.paid_rental ? 1 : 0;
  return w;
}

void keep_better(std::optional<Winner>& slot, const Winner& candidate) {
  // An empty slot always takes the candidate. A candidate that ties on every key keeps the
  // incumbent.
  if (!slot || replaces(candidate, *slot)) slot = candidate;
}

// The excluded stops as a mask, or the KeyError of the first unknown id.
QueryResult<std::vector<bool>> excluded_mask(const TransportNetwork& net, const StreetChoiceQuery& query) {
  PELMOR_TRY(const auto stops, resolve_stops(net, query.exclude_stops));
  std::vector<bool> out(net.feed.stops.size(), false);
  for (const StopIdx s : stops) out[s.value] = true;
  return out;
}

// The transfer edges a vehicle choice is carried over, with per-edge facts
// of the rental set (empty over the base footpaths: no edge bears a rental).
struct CarryEdges {
  const transfers::Transfers* transfers = nullptr;
  std::span<const std::uint8_t> rental;
  std::span<const double> ride_meters;

  // This is false past the span, so the base footpaths, with empty spans, never bear a rental.
  bool rental_at(std::size_t p) const { return p < rental.size() && rental[p] != 0; }
};

QueryResult<CarryEdges> carry_edges(const TransportNetwork& net, const StreetChoiceQuery& query) {
  PELMOR_TRY(const transfers::Transfers* t, policy_transfers(net, query.transfer_mode));
  // Without a transfer mode the carry runs over the chosen transfers with no rental or ride facts.
  if (!query.transfer_mode) return CarryEdges{t, {}, {}};
  const ModeTransferSet& set = *net.mode_transfers;
  return CarryEdges{t, set.rental_edges, set.ride_meters};
}

// Calls visit(target, seed, edge, position) for every edge whose target is
// not excluded: on access the vehicle reaches the seed and the traveller
// takes the edge on to the target; on egress the edge leads from the target
// to the seed, where the vehicle leaves.
template <class Visit>
void for_each_carry(const CarryEdges& edges, bool egress, const std::vector<bool>& excluded, Visit&& visit) {
  const transfers::Transfers& t = *edges.transfers;
  // Pointer arithmetic against the contiguous edge array gives the edge position that indexes
  // `rental` and `ride_meters`.
  const transfers::Transfer* first = t.transfers.data();
  for (const StopIdx i : t.stops())
    for (const transfers::Transfer& e : t.from_stop(i)) {
      const StopIdx target = egress ? i : e.to;
      const StopIdx seed = egress ? e.to : i;
      if (excluded[target.value]) continue;
      visit(target, seed, e, std::size_t(&e - first));
    }
}

std::optional<std::uint32_t> carried_seconds(std::uint32_t edge, std::uint32_t seed) {
  // The sum is taken in 64 bits so it cannot wrap. For example, 4294967000 + 400 exceeds the
  // 32-bit maximum, so the candidate is dropped.
  const std::uint64_t sum = std::uint64_t(edge) + seed;
  if (sum > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(sum);
}

Winner carried(const Winner& seed_choice, StopIdx seed, const transfers::Transfer& e, std::uint32_t seconds,
               bool edge_rental) {
  // The copy keeps the seed's mode, link and vehicle metres. Only the carry fields change.
  Winner w = seed_choice;
  w.kind = ChoiceKind::Carried;
  w.via_stop = seed;
  w.transfer_m = e.meters;
  w.seconds = seconds;
  // vehicle_seconds is the time to reach the seed; seconds adds the edge on top.
  w.vehicle_seconds = seed_choice.seconds;
  // A rental picked up on the edge sticks and also adds one paid rental.
  w.transfer_rental = seed_choice.transfer_rental || edge_rental;
  w.paid_rentals = static_cast<std::uint8_t>(seed_choice.paid_rentals + (edge_rental ? 1 : 0));
  return w;
}

// A NaN grams value is ordered as infinity, so it never beats a real value.
double grams_order(double g) { return std::isnan(g) ? std::numeric_limits<double>::infinity() : g; }

// p beats c; `strict_mode` asks for a strictly lower mode index on equal paid rentals.
bool beats(const ParetoChoice& p, const ParetoChoice& c, bool strict_mode) {
  const Winner &a = p.choice, &b = c.choice;
  const double pg = grams_order(p.grams), cg = grams_order(c.grams);
  // p is beaten outright if it is worse in seconds or grams. For example, 600 s and 300 g does not
  // beat 580 s and 400 g.
  if (a.seconds > b.seconds || pg > cg) return false;
  if (a.seconds < b.seconds || pg < cg || a.paid_rentals < b.paid_rentals) return true;
  // With equal seconds and grams, fewer paid rentals wins. With equal rentals as well, the lower
  // mode index wins, and the non-strict form also lets an exact equal beat.
  return a.paid_rentals == b.paid_rentals && (strict_mode ? a.mode_index < b.mode_index : a.mode_index <= b.mode_index);
}

std::optional<std::string> via_id(const TransportNetwork& net, const Winner& w) {
  if (w.kind != ChoiceKind::Carried) return std::nullopt;
  return public_stop_id(net, w.via_stop);
}

// (vehicle network metres, vehicle connector metres, walked metres) of a choice.
std::tuple<double, double, double> metres_split(const Winner& w, const PolicyMode& mode) {
  // For a walking mode, every metre counts as walked, including the carried edge.
  if (walking_class(mode.mode)) return {0.0, 0.0, w.vehicle_total_m + w.transfer_m};
  // The connector metres are the part of the vehicle's total not on the network.
  return {w.vehicle_network_m, w.vehicle_total_m - w.vehicle_network_m, w.transfer_m};
}

}  // namespace

bool replaces(const Winner& candidate, const Winner& incumbent) {
  // The keys are compared in order: seconds, then paid rentals, then mode index. Earlier modes win
  // full ties.
  if (candidate.seconds != incumbent.seconds) return candidate.seconds < incumbent.seconds;
  if (candidate.paid_rentals != incumbent.paid_rentals) return candidate.paid_rentals < incumbent.paid_rentals;
  return candidate.mode_index < incumbent.mode_index;
}

void pareto_insert(std::vector<ParetoChoice>& points, const ParetoChoice& candidate) {
  // A candidate matched by any existing point, even an exact equal, is rejected, so duplicates
  // never enter.
  for (const ParetoChoice& p : points)
    if (beats(p, candidate, false)) return;
  // Only points the candidate strictly beats are removed, so two points with equal costs and
  // different modes cannot both be dropped.
  std::erase_if(points, [&](const ParetoChoice& q) { return beats(candidate, q, true); });
  points.push_back(candidate);
}

QueryResult<std::vector<std::optional<Winner>>> reduce_street_choices(const TransportNetwork& net,
                                                                      const StreetChoiceQuery& query, bool meters) {
  const std::size_t n = net.feed.stops.size();
  std::vector<std::optional<Winner>> best(n), vehicle(n);
  bool snapped = false;
  // Modes are tried in order, and k is the tie-break index, so an earlier mode wins equal-cost
  // ties.
  for (std::uint32_t k = 0; k < query.modes.size(); ++k) {
    const PolicyMode& mode = query.modes[k];
    PELMOR_TRY(const auto m, mode_row(net, query, mode, meters));
    // A mode that does not snap is skipped. The query fails only if no mode snaps.
    if (!m) continue;
    snapped = true;
    const bool walking = walking_class(mode.mode);
    for (std::size_t i = 0; i < n; ++i) {
      const auto candidate = direct_choice(*m, mode, k, i);
      if (!candidate) continue;
      keep_better(best[i], *candidate);
      // Only non-walking choices may seed a carry, so a walk is never followed by another transfer
      // walk.
      if (!walking) keep_better(vehicle[i], *candidate);
    }
  }
  if (!snapped) return value_error("coordinate too far from the multimodal street network for every policy mode");
  PELMOR_TRY(const auto excluded, excluded_mask(net, query));
  // Exclusion applies before the carry, so an excluded stop neither keeps a choice nor seeds one.
  for (std::size_t i = 0; i < n; ++i)
    if (excluded[i]) best[i].reset(), vehicle[i].reset();
  PELMOR_TRY(const CarryEdges edges, carry_edges(net, query));
  // The carry is one edge deep: it reads the direct vehicle choices and writes `best`. Carried
  // choices never seed further carries.
  for_each_carry(edges, query.egress, excluded,
                 [&](StopIdx target, StopIdx seed, const transfers::Transfer& e, std::size_t p) {
                   const auto& from = vehicle[seed.value];
                   if (!from) return;
                   const auto seconds = carried_seconds(e.seconds, from->seconds);
                   if (!seconds) return;
                   keep_better(best[target.value], carried(*from, seed, e, *seconds, edges.rental_at(p)));
                 });
  return best;
}

QueryResult<std::vector<std::vector<ParetoChoice>>> pareto_street_choices(const TransportNetwork& net,
                                                                          const StreetChoiceQuery& query) {
  const std::size_t n = net.feed.stops.size();
  std::vector<std::vector<ParetoChoice>> all(n), vehicle(n);
  bool snapped = false;
  for (std::uint32_t k = 0; k < query.modes.size(); ++k) {
    const PolicyMode& mode = query.modes[k];
    PELMOR_TRY(const auto m, mode_row(net, query, mode, true));
    if (!m) continue;
    snapped = true;
    const bool walking = walking_class(mode.mode);
    for (std::size_t i = 0; i < n; ++i) {
      const auto choice = direct_choice(*m, mode, k, i);
      if (!choice) continue;
      const double network_m = choice->vehicle_network_m;
      // Grams are network kilometres times the mode factor. For example, 2500 m with factor 120
      // gives 300, and walking or zero network metres gives 0.
      const ParetoChoice point{*choice, walking || network_m <= 0.0 ? 0.0 : network_m / 1000.0 * mode.factor};
      pareto_insert(all[i], point);
      if (!walking) pareto_insert(vehicle[i], point);
    }
  }
  if (!snapped) return value_error("coordinate too far from the multimodal street network for every policy mode");
  PELMOR_TRY(const auto excluded, excluded_mask(net, query));
  for (std::size_t i = 0; i < n; ++i)
    if (excluded[i]) all[i].clear(), vehicle[i].clear();
  PELMOR_TRY(const CarryEdges edges, carry_edges(net, query));
  for_each_carry(edges, query.egress, excluded,
                 [&](StopIdx target, StopIdx seed, const transfers::Transfer& e, std::size_t p) {
                   const bool rental = edges.rental_at(p);
                   const double ride_m = p < edges.ride_meters.size() ? edges.ride_meters[p] : 0.0;
                   // Only a rental edge with positive ride metres adds ride grams, at ride metres
                   // times the transfer factor.
                   const double ride_grams = rental && ride_m > 0.0 ? ride_m * query.transfer_factor : 0.0;
                   // Every Pareto vehicle point at the seed is carried, so one edge can add
                   // several points at the target.
                   for (const ParetoChoice& point : vehicle[seed.value]) {
                     const auto seconds = carried_seconds(e.seconds, point.choice.seconds);
                     if (!seconds) continue;
                     pareto_insert(all[target.value],
                                   {carried(point.choice, seed, e, *seconds, rental), point.grams + ride_grams});
                   }
                 });
  return all;
}

QueryResult<std::vector<ReducedOffset>> reduced_street_offsets(const TransportNetwork& net,
                                                               const StreetChoiceQuery& query) {
  // The time-only reduction is enough here, because offsets need only seconds, mode, link and via
  // stop.
  PELMOR_TRY(const auto best, reduce_street_choices(net, query, false));
  std::vector<ReducedOffset> out;
  for (std::uint32_t i = 0; i < best.size(); ++i) {
    if (!best[i]) continue;
    const Winner& w = *best[i];
    // The via stop id is present only for carried choices.
    out.push_back({public_stop_id(net, StopIdx(i)), w.seconds, query.modes[w.mode_index].mode, w.link, via_id(net, w)});
  }
  return out;
}

QueryResult<std::vector<ReducedRow>> reduced_street_rows(const TransportNetwork& net, const StreetChoiceQuery& query) {
  PELMOR_TRY(const auto best, reduce_street_choices(net, query, true));
  std::vector<ReducedRow> out;
  for (std::uint32_t i = 0; i < best.size(); ++i) {
    if (!best[i]) continue;
    const Winner& w = *best[i];
    const PolicyMode& mode = query.modes[w.mode_index];
    auto [network_m, connector_m, walk_m] = metres_split(w, mode);
    // A rental-bearing carried edge moves its ride's metres out of walk_m.
    double ride_network_m = 0.0, ride_total_m = 0.0;
    std::uint32_t ride_seconds = 0;
    if (net.mode_transfers && w.kind == ChoiceKind::Carried && w.transfer_rental) {
      // The token key is oriented the way the edge runs: on egress from the stop toward the via
      // stop, on access from the via stop toward the stop.
      const auto key = query.egress ? std::pair{i, w.via_stop.value} : std::pair{w.via_stop.value, i};
      const auto& tokens = net.mode_transfers->tokens;
      if (const auto it = tokens.find(key); it != tokens.end()) {
        ride_network_m = it->second.ride_network_m;
        ride_total_m = it->second.ride_total_m;
        ride_seconds = it->second.ride_seconds;
        // The ride's metres leave the walked metres, clamped at zero. For example, 300 walked and
        // 450 ride gives 0.
        walk_m = std::max(walk_m - ride_total_m, 0.0);
      }
    }
    out.push_back({public_stop_id(net, StopIdx(i)), w.seconds, mode.mode, network_m, connector_m, walk_m,
                   ride_network_m, ride_total_m, w.transfer_rental, w.vehicle_seconds, ride_seconds, via_id(net, w)});
  }
  return out;
}

QueryResult<std::vector<ParetoRow>> pareto_street_rows(const TransportNetwork& net, const StreetChoiceQuery& query) {
  PELMOR_TRY(auto all, pareto_street_choices(net, query));
  std::vector<ParetoRow> out;
  for (std::uint32_t i = 0; i < all.size(); ++i) {
    auto& points = all[i];
    // Points are listed by seconds. The sort is not stable, so points with equal seconds have no
    // fixed order.
    std::ranges::sort(points, {}, [](const ParetoChoice& p) { return p.choice.seconds; });
    for (const ParetoChoice& p : points) {
      const Winner& w = p.choice;
      const PolicyMode& mode = query.modes[w.mode_index];
      const auto [network_m, connector_m, walk_m] = metres_split(w, mode);
      out.push_back({public_stop_id(net, StopIdx(i)), w.seconds, p.grams, mode.mode, w.link, network_m, connector_m,
                     walk_m, via_id(net, w), w.transfer_rental});
    }
  }
  return out;
}

}  // namespace pelmor_network::queries
