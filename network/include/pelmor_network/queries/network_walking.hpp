#pragma once
// Walking answers of a network's walking street graph, without transit: the
// stops reached from one coordinate, direct walking matrices and the stops
// reached from many coordinates.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/journey_search.hpp"
#include "pelmor_network/queries/walking.hpp"
#include "pelmor_core/streets/search.hpp"

namespace pelmor_network::queries {

// Walking seconds from (lat, lon) to every stop reached on foot, in stop
// order.  Checks in order: the walking graph, the walking options, the
// coordinate.
QueryResult<StopTimes> access_stops(const TransportNetwork& net, double lat, double lon, const WalkingArgs& walking);

struct WalkMatrixQuery {
  std::vector<std::pair<double, double>> origins, destinations;  // (lat, lon)
  WalkingArgs walking;
};

// Per origin, per destination, the direct walk; none for a point that does not
// snap or a walk beyond the limit.  Checks in order: the walking graph, the
// walking options, the origins' and then the destinations' coordinates.
QueryResult<std::vector<std::vector<std::optional<streets::search::WalkCell>>>> walk_matrix(
    const TransportNetwork& net, const WalkMatrixQuery& query);

// One stop reached on foot: (public stop id, seconds, metres).
using LinkedStop = std::tuple<std::string, std::uint32_t, double>;

// Per point, none when it does not snap, else the stops it walks to.  Checks
// in order: the walking graph, the walking options, the coordinates.
QueryResult<std::vector<std::optional<std::vector<LinkedStop>>>> link_walking_stops(
    const TransportNetwork& net, const std::vector<std::pair<double, double>>& points, const WalkingArgs& walking);

}  // namespace pelmor_network::queries
