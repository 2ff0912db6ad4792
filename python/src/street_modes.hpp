#pragma once
// The street mode and car model arguments of StreetNetwork's queries: the
// cached compiled profile they name, and snapping an endpoint that must snap.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "arguments.hpp"
#include "params.hpp"
#include "pelmor_core/streets/profile.hpp"
#include "pelmor_core/streets/snap.hpp"
#include "streets.hpp"

namespace pelmor_py::streets {

// (group_delays, class_groups, code4_share_fast, code4_share_slow,
// free_flow_flagged, free_flow_other).
using CarModel = std::tuple<std::vector<double>, std::vector<std::uint8_t>, double, double, double, double>;
using LatLon = std::tuple<double, double>;

inline constexpr params::Required<std::vector<LatLon>> kOrigins{"origins"};
inline constexpr params::Required<std::vector<LatLon>> kDestinations{"destinations"};
inline constexpr params::Required<std::string> kMode{"mode"};
inline constexpr params::Required<double> kMaxSeconds{"max_seconds"};
inline constexpr params::Required<double> kSnapDistance{"max_snap_distance"};
inline constexpr params::NoneDefault<CarModel> kCarModel{"car_model"};

// The cache entry serving (mode, car model); ValueError with the mode's or
// the profile's text.
std::size_t compiled(StreetNetwork& s, std::string_view mode, const std::optional<CarModel>& car_model);

// The snap of a point that must snap; else the refusal naming the role
// ("origin" or "destination"), the point, the distance and the mode.
std::expected<pelmor_core::streets::Snap, ArgumentError> snap_endpoint(
    const StreetNetwork& s, std::string_view role, const pelmor_core::streets::profile::CompiledStreetProfile& p,
    double lat, double lon, double max_snap_distance);

// A (latitude, longitude) tuple as an engine point.
inline std::pair<double, double> lat_lon(const LatLon& point) { return {std::get<0>(point), std::get<1>(point)}; }

// (latitude, longitude) tuples as engine points.
std::vector<std::pair<double, double>> lat_lons(const std::vector<LatLon>& points);

}  // namespace pelmor_py::streets
