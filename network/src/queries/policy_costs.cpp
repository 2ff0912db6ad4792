// The street-policy cost matrix: its checks in their order, the transit cost
// rows from the reduced access rows toward the reduced egress rows, the
// street attribution and the fold of the direct street alternative.
#include "pelmor_network/queries/policy_costs.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <limits>
#include <utility>

#include "pelmor_network/queries/cost_matrix.hpp"
#include "pelmor_network/queries/holding.hpp"
#include "pelmor_network/queries/street_rows.hpp"
#include "pelmor_core/geometry.hpp"
#include "pelmor_core/routers/common/walk_cells.hpp"
#include "pelmor_core/routers/raptor/cost_products.hpp"
#include "pelmor_core/streets/products.hpp"
#include "pelmor_core/streets/profile_snap.hpp"

namespace pelmor_network::queries {

namespace {

namespace cp = routers::raptor::cost_products;
namespace directed = streets::directed;
using routers::common::PolicyCostRow;
using routers::common::ShareMap;
using routers::raptor::costs::AccessMetres;
using routers::raptor::costs::CostRow;
using routers::raptor::costs::EgressEntry;
using streets::search::WalkCell;

// The direct street alternative snaps every point within this distance.
constexpr double kDirectSnapMetres = 1600.0;

// The stop of each row in order, its seconds, and its share kept by stop
// (a stop listed twice keeps the later share).
struct ResolvedRows {
  std::vector<std::pair<StopIdx, std::uint32_t>> seconds;
  ShareMap shares;
};

// Every row's stop id is resolved in order, and the first id that fails to resolve returns its
// error for the whole list. An empty list gives empty seconds and shares.
QueryResult<ResolvedRows> resolve_reduced(const TransportNetwork& net, const std::vector<ReducedStreetRow>& rows) {
  ResolvedRows out;
  // Duplicates stay in `seconds`: a stop listed twice yields two offsets, even though the share
  // map keeps only the later share.
  out.seconds.reserve(rows.size());
  for (const ReducedStreetRow& row : rows) {
    PELMOR_TRY(const StopIdx stop, resolve_stop(net, row.stop_id));
    out.seconds.emplace_back(stop, row.seconds);
    out.shares.insert_or_assign(stop.value, row.share);
  }
  return out;
}

// The direct street alternative of the cells: the points snapped for the
// mode's profile, and per origin the walk to every destination.
struct DirectStreets {
  // These are borrowed pointers: the graph points into the network and the profile is the
  // caller's, so both must outlive this struct.
  const streets::graph::StreetNetwork* graph = nullptr;
  const CompiledStreetProfile* profile = nullptr;
  // This is the query's walk budget. It bounds both the per-origin search and the geometry leg.
  double budget = 0.0;
  // There is one entry per query point, in query order. An entry is empty when that point found no
  // street within kDirectSnapMetres for the profile.
  std::vector<std::optional<streets::Snap>> origins, destinations;
};

// The multimodal street network is dereferenced directly, so it is expected to be installed
// whenever a direct mode is asked for.
DirectStreets snap_points(const TransportNetwork& net, const CompiledStreetProfile& p, const PolicyCostQuery& q) {
  DirectStreets out{&*net.multimodal_streets, &p, q.walk_budget, {}, {}};
  const auto snap_all = [&](const std::vector<std::pair<double, double>>& points) {
    // The vector is sized before the parallel loop, so each task writes only its own indices and
    // needs no lock.
    std::vector<std::optional<streets::Snap>> snaps(points.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, points.size()), [&](const auto& r) {
      for (std::size_t i = r.begin(); i < r.end(); ++i)
        snaps[i] = streets::snap_for_profile(*out.graph, p, points[i].first, points[i].second, kDirectSnapMetres);
    });
    return snaps;
  };
  // Origins and destinations are snapped with the same profile and radius, so two equal
  // coordinates get the same snap result.
  out.origins = snap_all(q.origins);
  out.destinations = snap_all(q.destinations);
  return out;
}

// This returns the ascending indices of the points whose snap failed. Used for unsnapped_from and
// unsnapped_to.
std::vector<std::uint32_t> unsnapped(const std::vector<std::optional<streets::Snap>>& snaps) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < snaps.size(); ++i)
    if (!snaps[i]) out.push_back(i);
  return out;
}

// Origin i's direct walk to every destination: none unless both snapped; 0
// seconds and 0.0 metres between equal coordinates; else the profile
// search's seconds and network metres plus both snap distances, within the
// budget.  One search for the row.
std::vector<std::optional<WalkCell>> direct_walks(const DirectStreets& d, const PolicyCostQuery& q, std::size_t i) {
  // Every cell starts empty, so an unsnapped origin or destination simply leaves its cells empty.
  std::vector<std::optional<WalkCell>> walks(q.destinations.size());
  const auto& from = d.origins[i];
  if (!from) return walks;
  // A single search runs from this origin to every destination snap. Its result is indexed like
  // d.destinations, so cells[j] belongs to destination j.
  const auto cells =
      directed::meters_to_snaps_impl(*d.graph, *from, d.destinations, *d.profile, d.budget, nullptr, false);
  for (std::size_t j = 0; j < walks.size(); ++j) {
    const auto& to = d.destinations[j];
    if (!to) continue;
    // Equal coordinates are tested before the search result, so such a cell is 0 seconds even when
    // the search found nothing.
    if (q.origins[i] == q.destinations[j])
      walks[j] = WalkCell{0, 0.0};
    else if (cells[j])
      walks[j] = WalkCell{cells[j]->seconds, cells[j]->meters + from->distance + to->distance};
  }
  return walks;
}

// The WKB MultiLineString of the walk from origin i to destination j: the
// point twice between equal coordinates, else the street leg between the
// snaps within the budget; none without a leg.
std::optional<std::vector<std::uint8_t>> walk_geometry(const DirectStreets& d, const PolicyCostQuery& q, std::size_t i,
                                                       std::uint32_t j) {
  // The query points are (latitude, longitude) pairs, but geometry points take longitude first.
  const auto [olat, olon] = q.origins[i];
  if (q.origins[i] == q.destinations[j]) {
    // The point is written twice so that the single line has two vertices.
    const std::vector<geometry::Point> line[] = {{{olon, olat}, {olon, olat}}};
    return geometry::wkb_multi_line_string(line);
  }
  // Both snaps are dereferenced unchecked, so this is only meaningful for a pair where origin and
  // destination both snapped.
  auto leg = directed::directed_leg(*d.graph, *d.origins[i], *d.destinations[j], *d.profile, q.origins[i],
                                    q.destinations[j], d.budget);
  // No leg within the budget means no geometry, rather than an empty line.
  if (!leg) return std::nullopt;
  const std::vector<geometry::Point> line[] = {std::move(leg->coordinates)};
  return geometry::wkb_multi_line_string(line);
}

// One origin's rows as columns, with its street and rental columns.
struct OriginColumns {
  CostColumns columns;
  std::vector<double> street_distance;
  // These columns run parallel to `columns`: entry k of each describes row k.
  std::vector<std::uint32_t> access_stop, egress_stop, rental_transfers, rental_minutes;
};

// The rows as columns, entry k of every column describing row k; the rows are consumed.
OriginColumns origin_columns(std::vector<PolicyCostRow>&& rows, const cp::CostInputs& inputs) {
  // The cost columns are built from the same inputs as the transit search, so they share its
  // factors, geometry and fare settings.
  OriginColumns out{CostColumns(inputs), {}, {}, {}, {}, {}};
  const std::size_t n = rows.size();
  out.columns.reserve(n);
  out.street_distance.reserve(n);
  out.access_stop.reserve(n);
  out.egress_stop.reserve(n);
  out.rental_transfers.reserve(n);
  out.rental_minutes.reserve(n);
  for (PolicyCostRow& r : rows) {
    out.street_distance.push_back(r.street_distance);
    out.access_stop.push_back(r.row.access_stop);
    out.egress_stop.push_back(r.row.egress_stop);
    out.rental_transfers.push_back(r.row.rental_transfers);
    out.rental_minutes.push_back(r.row.rental_minutes);
    // This move comes last because the scalar fields above are read from r.row before it is given
    // up.
    out.columns.push_back(std::move(r.row));
  }
  // Swapping with an empty vector releases the rows' capacity now, not when the caller's vector
  // dies. This keeps peak memory down inside the per-origin loop.
  std::vector<PolicyCostRow>().swap(rows);
  return out;
}

template <class T>
void append(std::vector<T>& to, std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
  std::vector<T>().swap(from);
}

// The origins' columns as one table, origin after origin.
PolicyCostTable policy_table(std::vector<OriginColumns>&& parts) {
  // The total row count across origins sizes every scalar column once, avoiding regrowth.
  std::size_t n = 0;
  for (const OriginColumns& p : parts) n += p.street_distance.size();
  PolicyCostTable out;
  out.street_distance.reserve(n);
  out.access_stop.reserve(n);
  out.egress_stop.reserve(n);
  out.rental_transfers.reserve(n);
  out.rental_minutes.reserve(n);
  std::vector<CostColumns> columns;
  columns.reserve(parts.size());
  for (OriginColumns& p : parts) {
    append(out.street_distance, p.street_distance);
    append(out.access_stop, p.access_stop);
    append(out.egress_stop, p.egress_stop);
    append(out.rental_transfers, p.rental_transfers);
    append(out.rental_minutes, p.rental_minutes);
    columns.push_back(std::move(p.columns));
  }
  // The cost columns are merged in the same origin order as the scalar columns, so row k lines up
  // across the whole table.
  out.table = gather_columns(std::move(columns), false);
  return out;
}

}  // namespace

// The checks run in a fixed order, and the first failure is returned: row alignment, transfer-mode
// guard, exclusions, trip distances, leg geometries, points, factors, departure, then date. The
// transfer lookup and direct profile come after the rows resolve.
QueryResult<PolicyCostTable> cost_matrix_with_access(const TransportNetwork& net, const PolicyCostQuery& q,
                                                     const WorkerPool& pool, const Reporting& reporting,
                                                     const PolicyTransferLookup& transfers) {
  // There must be one access row list per origin and one egress row list per destination, or
  // shares and cost rows would index the wrong point.
  if (q.access_rows.size() != q.origins.size() || q.egress_rows.size() != q.destinations.size())
    return value_error("reduced rows and coordinates must align");
  std::optional<TransferMode> mode;
  if (q.transfer_mode) mode = TransferMode{q.transfer_mode->mode, q.transfer_mode->budget};
  // This guard sees the raw excluded stop ids, before the exclusion masks are built from them.
  PELMOR_CHECK(transfer_mode_guard(mode, q.excluded.stops));
  PELMOR_TRY(const auto excluded, exclusion_masks(net, q.excluded));
  if (!net.trip_distances)
    return value_error("no trip distances installed; build the network with trip distances enabled");
  if (q.geometries && !net.leg_geometry)
    return value_error("no leg geometries installed; build the network with leg geometries enabled");
  PELMOR_CHECK(validate_points(q.origins));
  PELMOR_CHECK(validate_points(q.destinations));
  const std::vector<double> factors = per_trip_values(net, q.factors);
  PELMOR_TRY(const std::uint32_t at, parse_clock_time("departure", q.departure));
  PELMOR_TRY(const ServiceMasks masks, service_masks(net, q.date));

  std::vector<Request> requests;
  std::vector<ShareMap> origin_shares;
  requests.reserve(q.origins.size());
  origin_shares.reserve(q.origins.size());
  for (const auto& rows : q.access_rows) {
    PELMOR_TRY(ResolvedRows resolved, resolve_reduced(net, rows));
    std::vector<StopOffset> access;
    access.reserve(resolved.seconds.size());
    for (const auto& [stop, seconds] : resolved.seconds) access.push_back({stop, seconds});
    // Each origin's request carries only access offsets. The destinations reach the search through
    // `egress` instead.
    requests.push_back(make_request(std::move(access), {}, masks, excluded, at, q.max_transfers));
    // origin_shares[i] stays aligned with requests[i], because a failed resolve returns before
    // either list is pushed.
    origin_shares.push_back(std::move(resolved.shares));
  }
  // There is one default-constructed entry per origin, since the reduced rows supply seconds and
  // shares but no access metres here.
  const std::vector<AccessMetres> access_metres(q.origins.size());
  std::vector<std::vector<EgressEntry>> egress;
  std::vector<ShareMap> destination_shares;
  egress.reserve(q.destinations.size());
  destination_shares.reserve(q.destinations.size());
  for (const auto& rows : q.egress_rows) {
    PELMOR_TRY(ResolvedRows resolved, resolve_reduced(net, rows));
    auto& entries = egress.emplace_back();
    entries.reserve(resolved.seconds.size());
    // Each egress entry takes 0.0 in its third field, taking its seconds from the reduced row
    // alone.
    for (const auto& [stop, seconds] : resolved.seconds) entries.push_back({stop, seconds, 0.0});
    destination_shares.push_back(std::move(resolved.shares));
  }
  PELMOR_TRY(const transfers::Transfers* closure, transfers(net, mode));
  // The rental factor is 0.0 without a transfer mode. The same value reaches attribute_street
  // below.
  const double rental_factor = q.transfer_mode ? q.transfer_mode->rental_factor : 0.0;
  std::optional<fares::FareTables> fare_tables;
  // The fare callback is given the network's fare bounds and is only called when the query
  // supplies it.
  if (q.fares) fare_tables = q.fares(fare_bounds(net));
  const CompiledStreetProfile* direct = nullptr;
  if (q.direct_mode) {
    PELMOR_TRY(direct, multimodal_profile(net, *q.direct_mode));
  }

  // The rental rides inside the transfers of the stored rental set.
  std::optional<routers::raptor::costs::RentalCosts> rental;
  // The rental costs apply only when the lookup returned exactly the stored mode-transfer set,
  // which is checked by address. Any other closure gets no rental costing.
  if (q.transfer_mode && net.mode_transfers && closure == &net.mode_transfers->transfers)
    rental = routers::raptor::costs::RentalCosts{&net.mode_transfers->tokens, rental_factor};
  const cp::CostInputs inputs{factors,
                              q.geometries ? &*net.leg_geometry : nullptr,
                              fare_tables ? &*fare_tables : nullptr,
                              &*net.trip_distances,
                              q.geometries,
                              false,
                              rental ? &*rental : nullptr};
  // With fare tables, a direct walk costs 0.0 fare; without them its fare is NaN.
  const double walk_fare = fare_tables ? 0.0 : std::numeric_limits<double>::quiet_NaN();

  const auto compute = [&]() -> PolicyCostTable {
    const auto progress = reporting.progress(kCostLabel, requests.size());
    // This yields one list of cost rows per request, and so per origin, each row naming its
    // destination in `to`.
    auto found = cp::cost_matrix_to_points_with_progress<std::vector<CostRow>>(net.timetable(), *closure, requests,
                                                                               access_metres, egress, inputs, progress);
    check_invariant(found.size() == requests.size(), "one row list per origin");
    std::optional<DirectStreets> streets;
    // Snapping happens only when a direct mode was given, and only after the transit search.
    if (direct) streets = snap_points(net, *direct, q);
    // Origins are independent from here on: each is attributed, then folded
    // with its direct walks, then turned into columns.
    std::vector<OriginColumns> parts(found.size());
    // A grain of 1 lets every origin be scheduled on its own, since rows per origin can differ
    // widely.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, found.size(), 1), [&](const auto& range) {
      for (std::size_t i = range.begin(); i < range.end(); ++i) {
        std::vector<PolicyCostRow> rows;
        rows.reserve(found[i].size());
        for (CostRow& r : found[i]) {
          // This checks that `to` indexes destination_shares before it is used.
          check_invariant(r.to < destination_shares.size(), "a cost row's destination lies outside the destinations");
          const ShareMap& at_destination = destination_shares[r.to];
          // Each row is split over the street shares of its origin and destination, using the same
          // rental factor as the costing.
          rows.push_back(
              routers::common::attribute_street(std::move(r), origin_shares[i], at_destination, rental_factor));
        }
        // The origin's raw rows are freed once attributed, so only the columns stay alive.
        std::vector<CostRow>().swap(found[i]);
        if (streets) {
          const auto walks = direct_walks(*streets, q, i);
          routers::common::WalkGeometry geometry;
          // The callback captures i by value and builds a geometry on demand. Without q.geometries
          // it stays empty.
          if (q.geometries) geometry = [&streets, &q, i](std::uint32_t j) { return walk_geometry(*streets, q, i, j); };
          routers::common::merge_policy_walk_cells(rows, walks, walk_fare, geometry);
        }
        // Each iteration writes only parts[i], so the table's order is origin order whatever the
        // scheduling.
        parts[i] = origin_columns(std::move(rows), inputs);
      }
    });
    PolicyCostTable out = policy_table(std::move(parts));
    if (streets) {
      // The unsnapped lists are filled only with a direct mode; otherwise no point was snapped and
      // both stay empty.
      out.unsnapped_from = unsnapped(streets->origins);
      out.unsnapped_to = unsnapped(streets->destinations);
    }
    return out;
  };
  // The description is a callable, so the text is only built if holding asks for it.
  const auto what = [&] {
    return fmt::format("cost rows of {} origins x {} destinations", q.origins.size(), q.destinations.size());
  };
  return holding(what, [&] { return pool.run(compute); });
}

}  // namespace pelmor_network::queries
