// Street mode and car model arguments: the cached compiled profile and endpoint snapping.
#include "street_modes.hpp"

#include <fmt/format.h>

#include "pelmor_core/streets/profile_snap.hpp"

namespace pelmor_py::streets {

namespace modes = pelmor_core::streets::modes;

std::size_t compiled(StreetNetwork& s, std::string_view mode, const std::optional<CarModel>& car_model) {
  std::optional<modes::CarModelInput> input;
  if (car_model) {
    const auto& [delays, groups, fast, slow, flagged, other] = *car_model;
    input = modes::CarModelInput{delays, groups, fast, slow, flagged, other};
  }
  auto index = s.profiles.compiled(s.graph, mode, input);
  if (!index) value_error(index.error().message());
  return *index;
}

std::expected<pelmor_core::streets::Snap, ArgumentError> snap_endpoint(
    const StreetNetwork& s, std::string_view role, const pelmor_core::streets::profile::CompiledStreetProfile& p,
    double lat, double lon, double max_snap_distance) {
  if (auto snap = pelmor_core::streets::snap_for_profile(s.graph, p, lat, lon, max_snap_distance)) return *snap;
  return std::unexpected(ArgumentError{fmt::format("the {} ({}, {}) is farther than {} m from any street '{}' can use",
                                                   role, shortest_decimal(lat), shortest_decimal(lon),
                                                   shortest_decimal(max_snap_distance), p.definition.name)});
}

std::vector<std::pair<double, double>> lat_lons(const std::vector<LatLon>& points) {
  std::vector<std::pair<double, double>> out;
  out.reserve(points.size());
  for (const auto& [lat, lon] : points) out.emplace_back(lat, lon);
  return out;
}

}  // namespace pelmor_py::streets
