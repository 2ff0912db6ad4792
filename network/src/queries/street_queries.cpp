// The queries of a standalone street graph: profile choice, snapping, the
// directed street products and their results in long or matrix form.
#include "pelmor_network/queries/street_queries.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "pelmor_network/queries/aggregation_checks.hpp"
#include "pelmor_network/queries/holding.hpp"
#include "pelmor_core/geometry.hpp"
#include "pelmor_core/streets/accessibility.hpp"
#include "pelmor_core/streets/cost_rows.hpp"
#include "pelmor_core/streets/directed.hpp"
#include "pelmor_core/streets/products.hpp"
#include "pelmor_core/streets/profile_snap.hpp"

namespace pelmor_network::queries {

namespace {

namespace directed = streets::directed;
namespace profile = streets::profile;
using pelmor_core::memory::ResultBuffer;

// The label of the progress reports of every street product.
constexpr std::string_view kStreetMatrix = "street matrix";

// Positions of the absent snaps, ascending.
std::vector<std::uint32_t> unsnapped(const std::vector<std::optional<streets::Snap>>& snaps) {
  // Gives the positions of the origins or destinations that found no street within the snap
  // distance.
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < snaps.size(); ++i)
    if (!snaps[i]) out.push_back(static_cast<std::uint32_t>(i));
  return out;
}

// The long-format table of the rows, cells by origin then destination; each
// origin's row is freed once copied.
StreetCostTable cost_table(directed::CostRows& rows, bool street_edges) {
  // The first pass counts the present cells so each column can be allocated once at its exact
  // size. Uninitialised buffers are safe to use here because the second pass writes all `count`
  // slots.
  std::size_t count = 0;
  for (const auto& row : rows.rows)
    count += std::size_t(std::ranges::count_if(row, [](const auto& cell) { return cell.has_value(); }));
  StreetCostTable t;
  t.from = ResultBuffer<std::uint32_t>::uninitialised(count);
  t.to = ResultBuffer<std::uint32_t>::uninitialised(count);
  t.travel_time = ResultBuffer<std::uint32_t>::uninitialised(count);
  t.network_distance = ResultBuffer<double>::uninitialised(count);
  t.connector_distance = ResultBuffer<double>::uninitialised(count);
  std::size_t k = 0;
  // Cells go out in origin-then-destination order. For example, rows [[a, none], [none, b]] give
  // from = [0, 1] and to = [0, 1].
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    for (std::size_t j = 0; j < rows.rows[i].size(); ++j) {
      auto& cell = rows.rows[i][j];
      if (!cell) continue;
      t.from.data()[k] = static_cast<std::uint32_t>(i);
      t.to.data()[k] = static_cast<std::uint32_t>(j);
      t.travel_time.data()[k] = cell->travel_time_s;
      t.network_distance.data()[k] = cell->network_distance;
      t.connector_distance.data()[k] = cell->connector_distance;
      ++k;
      // Geometry and street-edge lists are appended only for present cells. The edge list is moved
      // out of the cell instead of being copied.
      if (cell->geometry) t.geometry.push_back(pelmor_core::geometry::wkb_line_string(*cell->geometry));
      if (street_edges) t.street_edges.push_back(std::move(cell->street_edges));
    }
    // Swapping the row with an empty vector releases its memory at once, so the rows and the table
    // are never both held whole.
    decltype(rows.rows)::value_type().swap(rows.rows[i]);
  }
  t.unsnapped = {unsnapped(rows.origin_snaps), unsnapped(rows.destination_snaps)};
  return t;
}

}  // namespace

// Both endpoints must snap before anything else, even when they coincide. Identical coordinates
// give 0 seconds if `millis_budget` accepts `max_seconds`, and no value otherwise.
QueryResult<std::optional<std::uint32_t>> street_travel_time(const StreetGraph& streets,
                                                             const StreetTravelTimeQuery& query) {
  PELMOR_TRY(const CompiledStreetProfile* p, street_profile(streets, query.mode));
  PELMOR_TRY(const auto o, snap_endpoint(streets.graph, "origin", *p, query.origin, query.max_snap_distance));
  PELMOR_TRY(const auto d, snap_endpoint(streets.graph, "destination", *p, query.destination, query.max_snap_distance));
  if (query.origin.first == query.destination.first && query.origin.second == query.destination.second)
    return directed::millis_budget(query.max_seconds) ? std::optional<std::uint32_t>(0) : std::nullopt;
  return directed::directed_travel_time(streets.graph, o, d, *p, query.max_seconds);
}

QueryResult<StreetTimeMatrix> street_travel_time_matrix(const StreetGraph& streets, const StreetMatrixQuery& query,
                                                        const WorkerPool& pool, const Reporting& reporting) {
  PELMOR_TRY(const CompiledStreetProfile* p, street_profile(streets, query.mode));
  // The description is built only when `holding` needs it, so the formatting cost is not paid on
  // every call.
  const auto what = [&] {
    return fmt::format("street travel times of {} origins x {} destinations", query.origins.size(),
                       query.destinations.size());
  };
  // The matrix is computed on the worker pool inside `holding`. Its progress report is sized by
  // the number of origins.
  PELMOR_TRY(auto m, holding(what, [&] {
               return pool.run([&] {
                 return directed::directed_matrix_with_progress(
                     streets.graph, query.origins, query.destinations, query.max_seconds, query.max_snap_distance, *p,
                     reporting.progress(kStreetMatrix, query.origins.size()));
               });
             }));
  // The cells stay flat; the origin and destination counts passed alongside give their matrix
  // shape.
  return StreetTimeMatrix{std::move(m.cells),
                          query.origins.size(),
                          query.destinations.size(),
                          {std::move(m.unsnapped_origins), std::move(m.unsnapped_destinations)}};
}

QueryResult<ReachedVertices> street_reached_vertices(const StreetGraph& streets, const ReachedVerticesQuery& query) {
  // The axis is checked first, so a bad axis is reported even when the mode is also invalid.
  if (query.axis != "time" && query.axis != "distance")
    return value_error("axis must be 'time' or 'distance', not " + debug_quote(query.axis));
  PELMOR_TRY(const CompiledStreetProfile* p, street_profile(streets, query.mode));
  ReachedVertices out;
  const auto [lat, lon] = query.origin;
  const auto& g = streets.graph;
  const auto snap = streets::snap_for_profile(g, *p, lat, lon, query.max_snap_distance);
  // An origin with no street in reach gives empty columns, not an error.
  if (!snap) return out;
  // The "time" axis reads `budget` through the time search, and "distance" reads it through the
  // metre search.
  const auto reached = query.axis == "time" ? directed::directed_reached_vertices(g, *snap, *p, query.budget)
                                            : directed::directed_reached_vertices_meters(g, *snap, *p, query.budget);
  const auto coordinates = g.vertex_coordinates();
  for (const auto& [vertex, cost] : reached) {
    const auto [vlon, vlat] = coordinates[vertex];
    // Vertices without finite coordinates are skipped, which keeps the three output columns equal
    // in length.
    if (!std::isfinite(vlon) || !std::isfinite(vlat)) continue;
    out.latitudes.push_back(vlat);
    out.longitudes.push_back(vlon);
    out.costs.push_back(cost);
  }
  return out;
}

QueryResult<StreetCostTable> street_cost_matrix(const StreetGraph& streets, const StreetCostQuery& query,
                                                const WorkerPool& pool, const Reporting& reporting) {
  PELMOR_TRY(const CompiledStreetProfile* p, street_profile(streets, query.mode));
  // Edge multipliers must first pass a check against the graph's edge count. They then produce a
  // second, weighted profile that lives only for this call.
  std::optional<CompiledStreetProfile> weighted;
  if (query.multipliers) {
    if (auto ok = streets::modes::check_edge_multipliers(*query.multipliers, streets.graph.edge_count()); !ok)
      return value_error(profile::message(ok.error()));
    auto w = profile::weighted(*p, *query.multipliers, streets.graph.arrays.slot_edges);
    if (!w) return value_error(profile::message(w.error()));
    weighted.emplace(std::move(*w));
  }
  const directed::CostRequest request{
      p, weighted ? &*weighted : p, query.max_seconds, query.max_snap_distance, query.geometries, query.street_edges};
  const auto what = [&] {
    return fmt::format("street cost rows of {} origins x {} destinations", query.origins.size(),
                       query.destinations.size());
  };
  return holding(what, [&] {
    return pool.run([&] {
      auto rows = directed::street_cost_rows(streets.graph, query.origins, query.destinations, request,
                                             reporting.progress(kStreetMatrix, query.origins.size()));
      // The long-format table is built inside the pool task, so the freeing of each row happens
      // there too.
      return cost_table(rows, query.street_edges);
    });
  });
}

QueryResult<StreetAccessibility> street_accessibility_to_points(const StreetGraph& streets,
                                                                const StreetAccessibilityQuery& query,
                                                                const Reporting& reporting) {
  // The decay, the aggregation inputs, the profile and the result shape are each checked before
  // any search starts; the first failure is the one returned.
  PELMOR_TRY(const auto decay, parse_decay(query.decay, query.decay_param));
  PELMOR_CHECK(validated_aggregation(query.destinations.size(), query.opportunities, query.fields, query.budgets));
  PELMOR_TRY(const CompiledStreetProfile* p, street_profile(streets, query.mode));
  PELMOR_TRY(const SumsShape shape, held_sums_shape(query.origins.size(), query.budgets.size(), query.fields));
  const directed::OpportunityTable table{query.opportunities, query.fields, query.budgets, decay};
  const auto what = [&] { return sums_text(query.origins.size(), query.budgets.size(), query.fields); };
  PELMOR_TRY(auto result, holding(what, [&] {
               return directed::accessibility_to_points(streets.graph, query.origins, query.destinations,
                                                        query.max_seconds, query.max_snap_distance, *p, table,
                                                        reporting.progress(kStreetMatrix, query.origins.size()));
             }));
  // The flat sums come with the origin count and `shape.width` as their shape, together with the
  // unsnapped origins and destinations.
  return StreetAccessibility{std::move(result.values),
                             query.origins.size(),
                             shape.width,
                             {std::move(result.unsnapped_origins), std::move(result.unsnapped_destinations)}};
}

}  // namespace pelmor_network::queries
