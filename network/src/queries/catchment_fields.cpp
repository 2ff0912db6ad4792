// Catchment fields on the street graphs: forward walking, forward under a
// street mode's profile, and backward walking from a destination.
#include "pelmor_network/queries/catchment_fields.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "pelmor_core/streets/products.hpp"
#include "pelmor_core/streets/profile_snap.hpp"
#include "pelmor_core/streets/search.hpp"
#include "pelmor_core/streets/snap.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/street_rows.hpp"
#include "pelmor_network/streets.hpp"

namespace pelmor_network::queries {

namespace {

using streets::Snap;
namespace search = streets::search;

// Per listed stop its stored links in link order, gathered in one pass over
// the links; a listed index naming no stop has none.
template <class Listed>
std::unordered_map<std::uint32_t, std::vector<Snap>> links_of(const streets::graph::StreetNetwork& g,
                                                              std::span<const Listed> listed) {
  // `try_emplace` gives each listed stop an empty list first. Later `at()` lookups therefore find
  // every listed stop, and repeated stops share one entry while links are still gathered in a
  // single pass.
  std::unordered_map<std::uint32_t, std::vector<Snap>> out;
  for (const Listed& l : listed) out.try_emplace(l.stop);
  for (const streets::graph::StoredLink& link : g.stop_links.links)
    if (const auto it = out.find(link.stop); it != out.end()) it->second.push_back(streets::link_snap(link));
  return out;
}

// One row per (vertex, value) whose coordinates are finite.
template <class Rows, class Value>
CatchmentField with_coordinates(const streets::graph::StreetNetwork& g, const Rows& rows, Value&& value) {
  // Coordinates are stored as (longitude, latitude) pairs and are indexed by vertex.
  const auto coordinates = g.vertex_coordinates();
  CatchmentField out;
  out.latitudes.reserve(rows.size());
  out.longitudes.reserve(rows.size());
  out.seconds.reserve(rows.size());
  for (const auto& row : rows) {
    // `value` maps a row to its vertex and seconds. This lets the arrive-by field subtract slack
    // before the row is written.
    const auto [vertex, seconds] = value(row);
    const auto [lon, lat] = coordinates[vertex];
    // Vertices with non-finite coordinates are skipped. The output can therefore be shorter than
    // `rows`, while its three vectors stay parallel.
    if (!std::isfinite(lat) || !std::isfinite(lon)) continue;
    out.latitudes.push_back(lat);
    out.longitudes.push_back(lon);
    out.seconds.push_back(seconds);
  }
  return out;
}

}  // namespace

QueryResult<CatchmentField> catchment_walk_field(const TransportNetwork& net, LatLon origin,
                                                 std::span<const StopCost> stop_costs, double walking_speed,
                                                 double cutoff_seconds, double max_snap_distance) {
  PELMOR_TRY(const streets::graph::StreetNetwork* g, installed_streets(net));
  std::vector<search::FieldSeed> seeds;
  seeds.reserve(stop_costs.size() + 1);
  // The origin is seeded at zero cost only when it snaps within `max_snap_distance`. Otherwise
  // only the stop seeds start the field.
  if (const auto snap = streets::snap(*g, origin.first, origin.second, max_snap_distance))
    seeds.push_back({*snap, 0.0});
  const auto links = links_of(*g, stop_costs);
  // Every stored link of a stop becomes a seed at that stop's cost. A stop with no links adds
  // nothing.
  for (const StopCost& c : stop_costs)
    for (const Snap& s : links.at(c.stop)) seeds.push_back({s, c.seconds});
  const auto rows = search::walk_field(*g, seeds, walking_speed, cutoff_seconds);
  return with_coordinates(*g, rows, [](const auto& row) { return row; });
}

QueryResult<CatchmentField> catchment_directed_field(const TransportNetwork& net, LatLon origin,
                                                     std::span<const StopCost> stop_costs, std::string_view mode,
                                                     double cutoff_seconds, double max_snap_distance) {
  PELMOR_TRY(const CompiledStreetProfile* profile, multimodal_profile(net, mode));
  const std::vector<std::optional<Snap>> mode_links = mode_link_targets(net, *profile);
  // Stop indices are checked against the timetable's stop count before `mode_links` is indexed.
  // The first out-of-range index is refused.
  for (const StopCost& c : stop_costs)
    if (c.stop >= net.timetable().stop_count)
      return value_error(fmt::format("stop index {} is outside the network's stop range", c.stop));
  // This uses the multimodal graph directly, once the profile lookup has succeeded.
  const streets::graph::StreetNetwork& g = *net.multimodal_streets;
  std::vector<std::pair<Snap, double>> seeds;
  seeds.reserve(stop_costs.size() + 1);
  if (const auto snap = streets::snap_for_profile(g, *profile, origin.first, origin.second, max_snap_distance))
    seeds.emplace_back(*snap, 0.0);
  for (const StopCost& c : stop_costs)
    if (const auto& link = mode_links[c.stop]) seeds.emplace_back(*link, c.seconds);
  const auto rows = streets::directed::directed_field(g, seeds, *profile, cutoff_seconds);
  return with_coordinates(g, rows, [](const auto& row) { return row; });
}

QueryResult<CatchmentField> arrive_by_catchment_walk_field(const TransportNetwork& net, LatLon destination,
                                                           std::span<const StopSeed> stop_seeds, double walking_speed,
                                                           double cutoff_seconds, double max_snap_distance,
                                                           const WorkerPool& pool) {
  PELMOR_TRY(const streets::graph::StreetNetwork* g, installed_streets(net));
  const auto compute = [&] {
    std::vector<search::ArriveBySeed> seeds;
    seeds.reserve(stop_seeds.size() + 1);
    // The destination seed starts with key 0, no rides and no slack.
    if (const auto snap = streets::snap(*g, destination.first, destination.second, max_snap_distance))
      seeds.push_back({*snap, 0.0, 0, 0.0});
    const auto links = links_of(*g, stop_seeds);
    for (const StopSeed& s : stop_seeds)
      for (const Snap& snap : links.at(s.stop)) seeds.push_back({snap, s.key, s.rides, s.slack});
    const auto rows = search::arrive_by_walk_field(*g, seeds, walking_speed, cutoff_seconds);
    return with_coordinates(*g, rows, [](const search::ArriveByRow& row) {
      // Slack is subtracted and the result is clamped at zero. For example, 300 s with 120 s of
      // slack gives 180, while 300 s with 400 s of slack gives 0.
      return std::pair{row.vertex, std::max(row.seconds - row.slack, 0.0)};
    });
  };
  // Unlike the two forward fields, the whole arrive-by computation, including snapping and
  // seeding, runs on the pool.
  return pool.run(compute);
}

}  // namespace pelmor_network::queries
