// Car drives to car-park facilities and direct matrices of one street mode
// on a network's multimodal graph.
#include "pelmor_network/queries/multimodal_matrices.hpp"

#include <fmt/format.h>

#include <array>

#include "pelmor_network/queries/holding.hpp"
#include "pelmor_network/queries/street_rows.hpp"
#include "pelmor_core/geometry.hpp"
#include "pelmor_core/streets/profile_snap.hpp"

namespace pelmor_network::queries {

namespace directed = streets::directed;

// Street searches of the matrix snap every point within this distance.
constexpr double kMatrixSnapMetres = 1600.0;

// Computes the car drive from the query origin to each facility, in the facilities' order. It
// returns an error if the network has no multimodal car side, if the car profile fails to compile,
// or if the origin cannot be snapped to the car streets. A facility with no leg gets an empty slot
// instead of an error.
QueryResult<std::vector<std::optional<FacilityDrive>>> car_park_drive_seconds(const TransportNetwork& net,
                                                                              const CarParkQuery& query) {
  if (!net.multimodal_streets || !net.multimodal_streets->car_attributes)
    return value_error("CarParkPolicy needs the multimodal car side; build with street_modes=(..., 'car')");
  const auto& g = *net.multimodal_streets;
  streets::modes::ProfileCache& cache = *net.multimodal_profiles;
  // The car profile for the query's car model comes from the network's shared profile cache. The
  // cache returns an index, and the index then resolves to the compiled profile.
  const auto index = cache.compiled(g, "car", query.car_model);
  if (!index) return value_error(index.error().message());
  const CompiledStreetProfile& car = cache.profile(*index);
  const auto [lat, lon] = query.origin;
  const auto origin = streets::snap_for_profile(g, car, lat, lon, query.max_snap_distance);
  if (!origin) return value_error("coordinate too far from the car streets for park-and-ride access");
  // Each target keeps its own coordinates together with its snap, which is empty when the facility
  // lies beyond max_snap_distance. Targets keep the facilities' order, so legs[i] below belongs to
  // facilities[i].
  std::vector<std::pair<directed::LatLon, std::optional<streets::Snap>>> targets;
  targets.reserve(query.facilities.size());
  for (const auto& [flat, flon] : query.facilities)
    targets.emplace_back(std::pair{flat, flon}, streets::snap_for_profile(g, car, flat, flon, query.max_snap_distance));
  auto legs = directed::legs_to_snaps_impl(g, *origin, targets, car, query.origin, query.max_seconds, nullptr);
  std::vector<std::optional<FacilityDrive>> out(query.facilities.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    // A facility at exactly the origin coordinates counts as a zero drive, whatever the search
    // returned. When geometry is asked for, it is a two-point line that starts and ends at the
    // origin.
    if (query.facilities[i] == query.origin) {
      out[i] = FacilityDrive{0, 0.0, 0.0, std::nullopt};
      if (query.geometries) {
        const std::array<geometry::Point, 2> still{geometry::Point{lon, lat}, geometry::Point{lon, lat}};
        out[i]->geometry = geometry::wkb_line_string(still);
      }
    } else if (legs[i]) {
      // Seconds, street metres and connector metres are copied from the leg. The geometry is added
      // only when the query asks for it.
      out[i] = FacilityDrive{legs[i]->seconds, legs[i]->street_meters, legs[i]->connector_meters, std::nullopt};
      if (query.geometries) out[i]->geometry = geometry::wkb_line_string(legs[i]->coordinates);
    }
  }
  return out;
}

// Builds the direct street matrix of a single multimodal mode on the worker pool. Every origin and
// destination is snapped within kMatrixSnapMetres using that mode's profile. The profile lookup
// runs first, so an unknown or missing mode fails before any work starts.
QueryResult<directed::DirectedMatrix> multimodal_direct_matrix(const TransportNetwork& net,
                                                               const MultimodalMatrixQuery& query,
                                                               const WorkerPool& pool) {
  PELMOR_TRY(const CompiledStreetProfile* p, multimodal_profile(net, query.mode));
  // The description is a lambda, so the text is formatted only when holding asks for it.
  const auto what = [&] {
    return fmt::format("multimodal travel times of {} origins x {} destinations", query.origins.size(),
                       query.destinations.size());
  };
  return holding(what, [&] {
    return pool.run([&] {
      return directed::directed_matrix_with_progress(*net.multimodal_streets, query.origins, query.destinations,
                                                     query.max_seconds, kMatrixSnapMetres, *p, {});
    });
  });
}

}  // namespace pelmor_network::queries
