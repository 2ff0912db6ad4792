// Walking answers of a network's walking street graph, without transit.
#include "pelmor_network/queries/network_walking.hpp"

#include "pelmor_network/ids.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_core/streets/linking.hpp"

namespace pelmor_network::queries {

namespace {

// The walking graph and the speed in metres per second, refused in this order.
struct WalkingInputs {
  // Not owned: it points at the graph that is installed in the network.
  const streets::graph::StreetNetwork* graph = nullptr;
  double speed = 0.0;
};
// The installed graph is checked before the speed, so a network without streets reports that error
// even when the walking arguments are also invalid.
QueryResult<WalkingInputs> walking_inputs(const TransportNetwork& net, const WalkingArgs& walking) {
  PELMOR_TRY(const auto* g, installed_streets(net));
  PELMOR_TRY(const double speed,
             validated_walking_speed(walking.walking_speed_kmph, walking.max_walking_time, walking.max_snap_distance));
  return WalkingInputs{g, speed};
}

}  // namespace

// Finds the stops that can be walked to from one coordinate within the walking time. Each one is
// returned as its public stop id with its walking seconds, in the order coordinate_links gives
// them.
QueryResult<StopTimes> access_stops(const TransportNetwork& net, double lat, double lon, const WalkingArgs& walking) {
  PELMOR_TRY(const WalkingInputs in, walking_inputs(net, walking));
  PELMOR_TRY(const auto walked,
             coordinate_links(*in.graph, "", lat, lon, in.speed, walking.max_walking_time, walking.max_snap_distance));
  StopTimes out;
  out.reserve(walked.size());
  for (const auto& w : walked) out.emplace_back(public_stop_id(net, w.stop), w.seconds);
  return out;
}

// Points are checked only after the graph and the speed, origins before destinations, and the
// matrix itself comes from the street search.
QueryResult<std::vector<std::vector<std::optional<streets::search::WalkCell>>>> walk_matrix(
    const TransportNetwork& net, const WalkMatrixQuery& query) {
  PELMOR_TRY(const WalkingInputs in, walking_inputs(net, query.walking));
  PELMOR_CHECK(validate_points(query.origins));
  PELMOR_CHECK(validate_points(query.destinations));
  return streets::search::walk_matrix(*in.graph, query.origins, query.destinations, in.speed,
                                      query.walking.max_walking_time, query.walking.max_snap_distance);
}

// Returns one slot per input point. A slot is empty when link_many found no link for that point.
// Otherwise it holds a list, which may itself be empty, of public stop ids with seconds and
// metres.
QueryResult<std::vector<std::optional<std::vector<LinkedStop>>>> link_walking_stops(
    const TransportNetwork& net, const std::vector<std::pair<double, double>>& points, const WalkingArgs& walking) {
  PELMOR_TRY(const WalkingInputs in, walking_inputs(net, walking));
  PELMOR_CHECK(validate_points(points));
  const auto links =
      streets::link_many(*in.graph, points, in.speed, walking.max_walking_time, walking.max_snap_distance);
  std::vector<std::optional<std::vector<LinkedStop>>> out(links.size());
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (!links[i]) continue;
    auto& list = out[i].emplace();
    list.reserve(links[i]->size());
    for (const auto& w : *links[i]) list.emplace_back(public_stop_id(net, w.stop), w.seconds, w.meters);
  }
  return out;
}

}  // namespace pelmor_network::queries
