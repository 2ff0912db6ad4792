// The rental and carried-vehicle transfer sets of a network: ride rows over
// the multimodal graph, the merges, the stored records and their readers.
#include "pelmor_network/queries/mode_transfers.hpp"

#include <cmath>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "pelmor_network/ids.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/street_legs.hpp"
#include "pelmor_network/queries/street_rows.hpp"
#include "pelmor_network/streets.hpp"
#include "pelmor_core/streets/legs.hpp"
#include "pelmor_core/streets/products.hpp"

namespace pelmor_network::queries {

namespace {

namespace mt = pelmor_core::mode_transfers;
namespace directed = streets::directed;
using timetable::StopIdx;

QueryResult<void> check_budget(double max_seconds) {
  // The negated test rejects zero, negatives and NaN, and std::isfinite rejects infinity.
  if (!(max_seconds > 0.0) || !std::isfinite(max_seconds))
    return value_error("max_seconds must be a positive, finite transfer budget");
  return {};
}

std::uint32_t whole_budget(double max_seconds) {
  // The budget is floored and clamped: 90.7 gives 90, 0.5 floors to 0 and gives 0, and 5e9 gives
  // 4294967295.
  const double floored = std::floor(max_seconds);
  if (!(floored > 0.0)) return 0;
  if (floored >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(floored);
}

// The profile, the mode links and the ride rows of a mode.
struct ModeRows {
  // The compiled profile, pointing into the network.
  const CompiledStreetProfile* profile = nullptr;
  // An optional link per stop, indexed by stop value.
  ModeLinks links;
};

// This fails when multimodal_profile rejects the mode; the links are then derived from that
// profile.
QueryResult<ModeRows> mode_rows(const TransportNetwork& net, const std::string& mode) {
  PELMOR_TRY(const CompiledStreetProfile* p, multimodal_profile(net, mode));
  return ModeRows{p, mode_link_targets(net, *p)};
}

QueryResult<Transfers> built(const TransportNetwork& net, const std::vector<transfers::Edge>& edges) {
  // The set spans every stop of the timetable; a build error is rewrapped as a value error with
  // its message.
  auto t = Transfers::from_edges(net.timetable().stop_count, edges);
  if (!t) return value_error(t.error().message());
  // The result is marked as not pristine.
  t->pristine = false;
  return std::move(*t);
}

// Draws the street leg between two linked stops with coordinates.
std::optional<RideLeg> drawn_leg(const TransportNetwork& net, const CompiledStreetProfile& p, const ModeLinks& links,
                                 StopIdx from, StopIdx to, double budget, bool geometries) {
  // There is no leg when either stop lacks a link or a coordinate, or when directed_leg finds none
  // within the budget.
  const auto& a = links[from.value];
  const auto& b = links[to.value];
  const auto pa = stop_coordinate(net, from);
  const auto pb = stop_coordinate(net, to);
  if (!a || !b || !pa || !pb) return std::nullopt;
  check_invariant(net.multimodal_streets.has_value(), "profile lookup checked");
  const auto leg = directed::directed_leg(*net.multimodal_streets, *a, *b, p, *pa, *pb, budget);
  if (!leg) return std::nullopt;
  return leg_parts(*leg, geometries);
}

}  // namespace

// Each stop with a link runs one search to every other link, in parallel; task i writes only
// rows[i], so the rows need no locking.
RideRows ride_rows(const TransportNetwork& net, const CompiledStreetProfile& profile, const ModeLinks& links,
                   double max_seconds) {
  check_invariant(net.multimodal_streets.has_value(), "profile lookup checked");
  const auto& g = *net.multimodal_streets;
  RideRows rows(links.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, links.size()), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      if (!links[i]) continue;
      const auto cells = directed::meters_to_snaps_impl(g, *links[i], links, profile, max_seconds, nullptr, false);
      for (std::size_t j = 0; j < cells.size(); ++j) {
        // The stop itself is skipped, as are targets left unreached or without a link.
        if (j == i || !cells[j] || !links[j]) continue;
        // Total meters add the origin stop's link distance, the network meters and the target's
        // link distance, for example 30 + 1200 + 45 = 1275.
        const double total = links[i]->distance + cells[j]->meters + links[j]->distance;
        rows[i].push_back({static_cast<std::uint32_t>(j), cells[j]->seconds, cells[j]->meters, total});
      }
    }
  });
  return rows;
}

// Wheelchair rows become transfers alone; other modes merge with the installed footpaths under the
// floored budget. The pair returned is the count of edges and of tokens.
QueryResult<std::pair<std::size_t, std::size_t>> compute_mode_transfers(TransportNetwork& net, const std::string& mode,
                                                                        double max_seconds) {
  if (mode == "walk")
    return value_error("walking transfers are the installed set; mode transfers take a shared vehicle mode");
  PELMOR_CHECK(check_budget(max_seconds));
  PELMOR_TRY(const ModeRows m, mode_rows(net, mode));
  const RideRows rows = ride_rows(net, *m.profile, m.links, max_seconds);
  const bool pure = mode == "wheelchair";
  mt::ModeEdges merged =
      pure ? mt::pure_mode_transfers(rows)
           : mt::merge_mode_transfers(net.transfers, rows, net.timetable().stop_count, whole_budget(max_seconds));
  PELMOR_TRY(Transfers t, built(net, merged.edges));
  // Travellers with a rental set change only directly after a ride.
  t.shortcuts = !pure;
  ModeTransferSet set{mode, max_seconds, std::move(t), std::move(merged.tokens), {}, {}};
  // Both per-edge arrays are zero-filled at one entry per flat transfer edge, so edges without a
  // token keep flag 0 and 0 meters.
  set.ride_meters.assign(set.transfers.size(), 0.0);
  set.rental_edges.assign(set.transfers.size(), 0);
  if (!pure) {
    for (const StopIdx i : set.transfers.stops()) {
      // Edge k of stop i sits at flat position offsets[i] + k, matching the per-edge arrays.
      const std::size_t base = set.transfers.offsets[i.value];
      const auto edges = set.transfers.from_stop(i);
      for (std::size_t k = 0; k < edges.size(); ++k) {
        // Tokens are keyed by (from, to) stop values; a match flags the edge as a rental and
        // records its network ride meters.
        const auto it = set.tokens.find({i.value, edges[k].to.value});
        if (it == set.tokens.end()) continue;
        set.rental_edges[base + k] = 1;
        set.ride_meters[base + k] = it->second.ride_network_m;
      }
    }
  }
  const std::pair<std::size_t, std::size_t> counts{set.transfers.size(), set.tokens.size()};
  // The generation is bumped before the set is replaced; only mode sets bump it, and carriage
  // replacement does not.
  ++net.transfers_generation;
  net.mode_transfers = std::move(set);
  return counts;
}

// There is no pure branch here; merged.rides maps (from, to) pairs to ridden meters. The pair
// returned is the count of edges and of ride pairs.
QueryResult<std::pair<std::size_t, std::size_t>> compute_carriage_transfers(TransportNetwork& net,
                                                                            const std::string& mode,
                                                                            double max_seconds) {
  if (mode == "walk")
    return value_error("walking needs no carriage; the carriage set takes the carried vehicle's mode");
  PELMOR_CHECK(check_budget(max_seconds));
  PELMOR_TRY(const ModeRows m, mode_rows(net, mode));
  const RideRows rows = ride_rows(net, *m.profile, m.links, max_seconds);
  mt::CarriageEdges merged = mt::merge_carriage_transfers(net.transfers, rows, net.timetable().stop_count);
  PELMOR_TRY(Transfers t, built(net, merged.edges));
  CarriageTransferSet set{mode, max_seconds, std::move(t), {}, {}};
  set.ride_edges.assign(set.transfers.size(), 0);
  set.ride_meters.assign(set.transfers.size(), 0.0);
  for (const StopIdx i : set.transfers.stops()) {
    const std::size_t base = set.transfers.offsets[i.value];
    const auto edges = set.transfers.from_stop(i);
    for (std::size_t k = 0; k < edges.size(); ++k) {
      const auto it = merged.rides.find({i.value, edges[k].to.value});
      if (it == merged.rides.end()) continue;
      set.ride_edges[base + k] = 1;
      set.ride_meters[base + k] = it->second;
    }
  }
  const std::pair<std::size_t, std::size_t> counts{set.transfers.size(), merged.rides.size()};
  net.carriage_transfers = std::move(set);
  return counts;
}

// Both ids are resolved first, so an unknown stop is an error, while a missing mode set or missing
// token gives an empty optional.
QueryResult<std::optional<TokenRow>> mode_transfer_token(const TransportNetwork& net, const std::string& from_stop,
                                                         const std::string& to_stop) {
  PELMOR_TRY(const StopIdx from, resolve_stop(net, from_stop));
  PELMOR_TRY(const StopIdx to, resolve_stop(net, to_stop));
  if (!net.mode_transfers) return std::nullopt;
  const auto it = net.mode_transfers->tokens.find({from.value, to.value});
  if (it == net.mode_transfers->tokens.end()) return std::nullopt;
  const mt::RentalToken& t = it->second;
  // Pickup and drop can differ from the asked stops, so they are reported by their own public ids.
  return TokenRow{public_stop_id(net, StopIdx(t.pickup_stop)),
                  public_stop_id(net, StopIdx(t.drop_stop)),
                  t.ride_seconds,
                  t.ride_network_m,
                  t.ride_total_m,
                  t.pre_walk_seconds,
                  t.post_walk_seconds};
}

QueryResult<std::optional<RideLeg>> mode_transfer_ride_leg(const TransportNetwork& net, const std::string& from_stop,
                                                           const std::string& to_stop) {
  PELMOR_TRY(const StopIdx from, resolve_stop(net, from_stop));
  PELMOR_TRY(const StopIdx to, resolve_stop(net, to_stop));
  if (!net.mode_transfers) return std::nullopt;
  const ModeTransferSet& set = *net.mode_transfers;
  const auto it = set.tokens.find({from.value, to.value});
  if (it == set.tokens.end()) return std::nullopt;
  PELMOR_TRY(const ModeRows m, mode_rows(net, set.mode));
  // The leg runs from the token's pickup to its drop, not between the asked stops. It always
  // carries geometry and uses the set's stored budget unfloored.
  return drawn_leg(net, *m.profile, m.links, StopIdx(it->second.pickup_stop), StopIdx(it->second.drop_stop), set.budget,
                   true);
}

// This scans from's edges for the first ride edge to `to`; walked meters are the edge's meters
// minus those ridden, for example 1500 - 1200 = 300.
QueryResult<std::optional<RideLeg>> carriage_ride_leg(const TransportNetwork& net, const std::string& from_stop,
                                                      const std::string& to_stop, bool geometries) {
  PELMOR_TRY(const StopIdx from, resolve_stop(net, from_stop));
  PELMOR_TRY(const StopIdx to, resolve_stop(net, to_stop));
  if (!net.carriage_transfers) return std::nullopt;
  const CarriageTransferSet& set = *net.carriage_transfers;
  const std::size_t base = set.transfers.offsets[from.value];
  const auto edges = set.transfers.from_stop(from);
  for (std::size_t k = 0; k < edges.size(); ++k) {
    if (edges[k].to != to || !set.ride_edges[base + k]) continue;
    const double ridden = set.ride_meters[base + k];
    RideLeg out{edges[k].seconds, ridden, edges[k].meters - ridden, std::nullopt};
    if (geometries) {
      PELMOR_TRY(const ModeRows m, mode_rows(net, set.mode));
      // Geometry is drawn only on request; when drawing fails, the leg keeps no geometry rather
      // than failing.
      const auto leg = drawn_leg(net, *m.profile, m.links, from, to, set.budget, true);
      if (leg) std::get<3>(out) = std::get<3>(*leg);
    }
    return out;
  }
  return std::nullopt;
}

std::optional<Binding> mode_transfer_binding(const TransportNetwork& net) {
  if (!net.mode_transfers) return std::nullopt;
  const ModeTransferSet& s = *net.mode_transfers;
  // The last field counts tokens.
  return Binding{s.mode, s.budget, s.transfers.size(), s.tokens.size()};
}

std::optional<Binding> carriage_transfer_binding(const TransportNetwork& net) {
  if (!net.carriage_transfers) return std::nullopt;
  const CarriageTransferSet& s = *net.carriage_transfers;
  std::size_t rides = 0;
  // The last field counts edges flagged as rides in the stored set.
  for (const std::uint8_t f : s.ride_edges) rides += f != 0;
  return Binding{s.mode, s.budget, s.transfers.size(), rides};
}

}  // namespace pelmor_network::queries
