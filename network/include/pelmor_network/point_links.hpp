#pragma once
// Coordinates linked to the walking graph, in the shapes the routers and the
// result builders take: request offsets, egress tables, the final walking
// transfer of stop queries, and the street tables of stop-to-stop matrices.
#include "pelmor_network/engine.hpp"
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/streets/graph.hpp"
#include "pelmor_core/streets/linking.hpp"
#include "pelmor_core/streets/search.hpp"
#include "pelmor_core/timetable.hpp"

namespace pelmor_network::points {

using routers::raptor::matrices::EgressTable;
using routers::router::StopOffset;
using streets::LinkList;
using streets::WalkedStop;
using timetable::StopIdx;

// The walking settings every linking call shares.
struct WalkLimits {
  double speed = 1.0;  // metres per second
  double max_seconds = 0.0;
  double max_snap_distance = 0.0;
};

// One destination reached on foot: its position in the caller's list.
struct PointWalk {
  std::uint32_t position = 0;
  std::uint32_t seconds = 0;
  double meters = 0.0;
  friend bool operator==(const PointWalk&, const PointWalk&) = default;
};

// Per stop, the stops from which it is reached by a final walk; absent for a
// stop that keeps its own arrival.
using FinalEgress = std::vector<std::optional<std::vector<StopOffset>>>;

// Where an origin stop's passenger boards, and whether its coordinate linked.
struct LocationAccess {
  std::vector<EgressTable> rows;
  std::vector<bool> snapped;
};

// (stop, seconds) per walked stop, same order.
std::vector<StopOffset> request_offsets(std::span<const WalkedStop> walked);

// Both point sets of a point query snapped once, [origins, destinations]:
// their snaps serve the linking and the direct walks alike.
struct LinkedPoints {
  std::vector<streets::SnapSet> snaps;
  std::vector<std::vector<LinkList>> links;
};

// Runs on the caller's task pool.
LinkedPoints link_points(const streets::graph::StreetNetwork& g, std::span<const streets::LatLon> origins,
                         std::span<const streets::LatLon> destinations, const WalkLimits& limits);

// Per origin, the direct walk to every destination (none from an origin that
// does not snap); origins walk in parallel on the caller's task pool.
std::vector<std::vector<std::optional<streets::search::WalkCell>>> direct_walks(
    const streets::graph::StreetNetwork& g, std::span<const streets::LatLon> origins,
    std::span<const streets::LatLon> destinations, const LinkedPoints& points, const WalkLimits& limits);

// One request per (departure, origin), departure-major: `prototype` boarding
// at the origin's walked stops (none for an absent list), no egress, rides
// kept apart from the walks.
std::vector<routers::router::Request> point_requests(const routers::router::Request& prototype,
                                                     std::span<const std::uint32_t> departures,
                                                     std::span<const LinkList> origin_links);

// Ascending positions of the absent link lists.
std::vector<std::uint32_t> unsnapped(std::span<const LinkList> links);

// One row per link list (empty when absent), walked stops in list order.
std::vector<EgressTable> egress_tables(std::span<const LinkList> links);

// Per stop of the timetable, the walk to it from the stops around its own
// coordinate.  A stop without a coordinate, or whose coordinate does not
// snap, has no entry and keeps its own arrival.
FinalEgress final_egress(const TransportNetwork& net, const streets::graph::StreetNetwork& g, const WalkLimits& limits);

// Applies one final walk to `arrivals` (UNREACHED where unreached): a stop
// with an entry takes its best arrival over (s, seconds) read from the
// unfolded row; sums that wrap or equal 4294967295 do not count.
void fold_final_transfers(std::span<std::uint32_t> arrivals, const FinalEgress& egress);

// Per origin stop, the destinations (by position) reached on foot from its
// coordinate; empty for a stop without one.
std::vector<std::vector<PointWalk>> matrix_direct_walks(const TransportNetwork& net,
                                                        const streets::graph::StreetNetwork& g,
                                                        std::span<const StopIdx> origins,
                                                        std::span<const StopIdx> destinations,
                                                        const WalkLimits& limits);

// Per stop of the timetable, the destinations reached on foot after alighting
// there.  A destination without a coordinate, or whose coordinate does not
// snap, is reached only from itself with 0 seconds and 0.0 metres.
std::vector<std::vector<PointWalk>> matrix_street_egress(const TransportNetwork& net,
                                                         const streets::graph::StreetNetwork& g,
                                                         std::span<const StopIdx> destinations,
                                                         const WalkLimits& limits);

// Per destination stop (list order) the stops it is walked to from: those
// around its coordinate, and the stop itself with 0 seconds and 0.0 metres
// when it has no coordinate or its coordinate does not snap.
std::vector<EgressTable> matrix_target_egress(const TransportNetwork& net, const streets::graph::StreetNetwork& g,
                                              std::span<const StopIdx> destinations, const WalkLimits& limits);

// Per origin stop its walked stops; a stop without a linked coordinate boards
// at itself alone (flag false).
LocationAccess matrix_location_access(const TransportNetwork& net, const streets::graph::StreetNetwork& g,
                                      std::span<const StopIdx> origins, const WalkLimits& limits);

}  // namespace pelmor_network::points
