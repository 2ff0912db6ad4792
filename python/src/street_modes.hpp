#pragma once
// The point, street mode and car model arguments of StreetNetwork's queries
// (the point parameters shared with the point queries of TransportNetwork),
// and their conversion into the engine's records.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "arguments.hpp"
#include "params.hpp"
#include "streets.hpp"

namespace pelmor_py::streets {

// (group_delays, class_groups, code4_share_fast, code4_share_slow,
// free_flow_flagged, free_flow_other).
using CarModel = std::tuple<std::vector<double>, std::vector<std::uint8_t>, double, double, double, double>;
using LatLon = std::tuple<double, double>;
// StreetNetwork's points: a Python tuple of two floats and nothing else (a
// list or an array row is refused), where TransportNetwork takes any pair.
struct TupleLatLon : LatLon {
  using LatLon::LatLon;
};

inline constexpr params::Required<std::vector<LatLon>> kOrigins{"origins"};
inline constexpr params::Required<std::vector<LatLon>> kDestinations{"destinations"};
inline constexpr params::Required<std::vector<TupleLatLon>> kStreetOrigins{"origins"};
inline constexpr params::Required<std::vector<TupleLatLon>> kStreetDestinations{"destinations"};
inline constexpr params::Required<std::string> kMode{"mode"};
inline constexpr params::Required<double> kMaxSeconds{"max_seconds"};
inline constexpr params::Required<double> kSnapDistance{"max_snap_distance"};
inline constexpr params::NoneDefault<CarModel> kCarModel{"car_model"};

// The mode argument with its car model.
pelmor_network::queries::StreetMode street_mode(std::string mode, const std::optional<CarModel>& car_model);

// A (latitude, longitude) tuple as an engine point.
inline std::pair<double, double> lat_lon(const LatLon& point) { return {std::get<0>(point), std::get<1>(point)}; }

// (latitude, longitude) tuples as engine points.
std::vector<std::pair<double, double>> lat_lons(const std::vector<LatLon>& points);
std::vector<std::pair<double, double>> lat_lons(const std::vector<TupleLatLon>& points);

}  // namespace pelmor_py::streets

namespace pelmor_py {

template <>
struct Converter<streets::TupleLatLon> {
  static streets::TupleLatLon from(PyObject* o, std::string_view param) {
    if (!PyTuple_Check(o) || PyTuple_GET_SIZE(o) != 2) tuple_shape_error(o, param, 2);
    return streets::TupleLatLon(convert_item<double>(PyTuple_GET_ITEM(o, 0), param, 0),
                                convert_item<double>(PyTuple_GET_ITEM(o, 1), param, 1));
  }
};

}  // namespace pelmor_py
