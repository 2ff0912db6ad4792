// Point, street mode and car model arguments as the engine's records.
#include "street_modes.hpp"

#include <utility>

namespace pelmor_py::streets {

// Without a car model, out.car_model stays nullopt. With one, the six tuple items map in order to
// group delays, class groups, the two code4 shares and the two free-flow values.
pelmor_network::queries::StreetMode street_mode(std::string mode, const std::optional<CarModel>& car_model) {
  pelmor_network::queries::StreetMode out{std::move(mode), std::nullopt};
  if (car_model) {
    const auto& [delays, groups, fast, slow, flagged, other] = *car_model;
    out.car_model = pelmor_core::streets::modes::CarModelInput{delays, groups, fast, slow, flagged, other};
  }
  return out;
}

// The output keeps input order and has one pair per point, so result index i belongs to the
// caller's point i.
std::vector<std::pair<double, double>> lat_lons(const std::vector<LatLon>& points) {
  std::vector<std::pair<double, double>> out;
  out.reserve(points.size());
  for (const auto& [lat, lon] : points) out.emplace_back(lat, lon);
  return out;
}

// Each TupleLatLon binds to const LatLon& through its base class, so the checked tuple form reuses
// the same lat_lon conversion.
std::vector<std::pair<double, double>> lat_lons(const std::vector<TupleLatLon>& points) {
  std::vector<std::pair<double, double>> out;
  out.reserve(points.size());
  for (const LatLon& point : points) out.push_back(lat_lon(point));
  return out;
}

}  // namespace pelmor_py::streets
