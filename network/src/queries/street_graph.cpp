// A standalone street graph: its build, its compiled profiles and the
// snapping of endpoints that must snap.
#include "pelmor_network/queries/street_graph.hpp"

#include <fmt/format.h>

#include "pelmor_core/streets/profile_snap.hpp"

namespace pelmor_network::queries {

// The build's graph and elevation metadata are moved into the result. The profile cache starts
// empty, so profiles are compiled only when `street_profile` first asks for them.
QueryResult<StreetGraph> build_street_graph(streets::MultimodalArrays arrays) {
  auto built = streets::build_multimodal_core(std::move(arrays));
  if (!built) return value_error(built.error().message());
  return StreetGraph{std::move(built->graph), {}, std::move(built->elevation_metadata), std::nullopt, 0};
}

// `compiled` gives an index into the graph's profile cache. The returned pointer refers to an
// entry in `streets.profiles`, not to a copy of it.
QueryResult<const CompiledStreetProfile*> street_profile(const StreetGraph& streets, const StreetMode& mode) {
  auto index = streets.profiles.compiled(streets.graph, mode.mode, mode.car_model);
  if (!index) return value_error(index.error().message());
  return &streets.profiles.profile(*index);
}

// The point is read as latitude then longitude. A failed snap becomes an error naming the
// endpoint's role, its rounded coordinates, the snap distance and the profile's name.
QueryResult<streets::Snap> snap_endpoint(const streets::graph::StreetNetwork& g, std::string_view role,
                                         const CompiledStreetProfile& p, LatLon point, double max_snap_distance) {
  const auto [lat, lon] = point;
  if (auto snap = streets::snap_for_profile(g, p, lat, lon, max_snap_distance)) return *snap;
  return value_error(fmt::format("the {} ({}, {}) is farther than {} m from any street '{}' can use", role,
                                 bounded_decimal(lat), bounded_decimal(lon), bounded_decimal(max_snap_distance),
                                 p.definition.name));
}

}  // namespace pelmor_network::queries
