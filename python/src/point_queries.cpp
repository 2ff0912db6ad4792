// The engine inputs and the checked walking inputs of the point matrix
// methods, refusals raised.
#include "point_queries.hpp"

#include "errors.hpp"

namespace pelmor_py::point_queries {

using pelmor_network::TransportNetwork;

EngineInputs engine_inputs(const TransportNetwork& net, std::string_view router, std::string_view date,
                           const exclusions::ExclusionLists& excluded) {
  // Each wrapper forwards to the engine function, and or_raise turns a failed result into a raised
  // Python exception, so callers only ever receive the value.
  return or_raise(pelmor_network::queries::point_engine(net, router, date, excluded));
}

pelmor_network::queries::Request point_prototype(const TransportNetwork& net, std::string_view date,
                                                 const EngineInputs& engine, std::uint8_t max_transfers) {
  return or_raise(pelmor_network::queries::point_prototype_request(net, date, engine, max_transfers));
}

WalkInputs walk_inputs(double walking_speed_kmph, double max_walking_time, double max_snap_distance,
                       const std::vector<streets::LatLon>& origins, const std::vector<streets::LatLon>& destinations) {
  // The three limits are braced in the engine's order of speed, maximum walking time and snap
  // distance, and both point lists are converted to (latitude, longitude) pairs first.
  return or_raise(pelmor_network::queries::point_walks({walking_speed_kmph, max_walking_time, max_snap_distance},
                                                       streets::lat_lons(origins), streets::lat_lons(destinations)));
}

}  // namespace pelmor_py::point_queries
