#pragma once
// Door-to-door journeys between two coordinates: the snapped ends, the metres
// walked at either end, the direct walk, and the choice and order of the
// riding journeys and the walk-only journey.
#include "pelmor_network/engine.hpp"
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "pelmor_core/journey.hpp"
#include "pelmor_network/street_walks.hpp"
#include "pelmor_core/streets/graph.hpp"
#include "pelmor_core/streets/reach.hpp"

namespace pelmor_network::door_to_door {

using journey::Journey;
using streets::WalkedStop;
using walks::WalkEnd;

// Metres walked to each access stop and from each egress stop.
struct WalkMaps {
  std::unordered_map<std::uint32_t, double> access;  // by StopIdx value
  std::unordered_map<std::uint32_t, double> egress;
};

// From the stops the origin walks to and those that walk to the destination;
// a stop listed twice keeps its later row.
WalkMaps walk_maps(std::span<const WalkedStop> access, std::span<const WalkedStop> egress);

// The two ends of a query with their snaps to the walking graph.
struct Endpoints {
  WalkEnd origin;
  WalkEnd destination;
};

// Both ends snapped within `max_snap_distance`; each must snap (the caller
// linked them already), else an invariant breaks.
Endpoints snapped_endpoints(const streets::graph::StreetNetwork& g, std::pair<double, double> origin,
                            std::pair<double, double> destination, double max_snap_distance);

struct DirectWalk {
  std::uint32_t seconds = 0;
  double meters = 0.0;
};

// Walking from the origin to the destination within `max_seconds` at `speed`
// metres per second: 0 s and 0.0 m between identical coordinates, none when
// the destination lies beyond the cutoff.
std::optional<DirectWalk> direct_walk(const streets::graph::StreetNetwork& g, const Endpoints& ends, double speed,
                                      double max_seconds);

// What the transit search found, in its order: forward, by departure then
// rides; arrive-by, latest departure first.  `walks` are the walk-only
// options (departure, arrival) of an arrive-by deadline profile.
struct Found {
  std::vector<Journey> journeys;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> walks;
};

// A journey of one walk from the origin to the destination.
struct WalkOnly {
  std::uint32_t departure = 0;
  std::uint32_t seconds = 0;
  friend bool operator==(const WalkOnly&, const WalkOnly&) = default;
};

using Option = std::variant<Journey, WalkOnly>;

// How the query was asked: `at` is the departure, or with `arrive_by` the
// deadline; `profile` is arrive-by over a window of deadlines.
struct Asked {
  std::uint32_t at = 0;
  bool arrive_by = false;
  bool profile = false;
};

// The result in order.  Without a profile, a riding journey the direct walk
// matches is dropped (forward: not strictly quicker; arrive-by: not leaving
// strictly later than the walk must), and the walk-only journey joins unless
// a kept journey rides nothing: forward first, leaving at `at`; arrive-by
// leaving at the deadline less the walk (absent when that is before 0), in
// its latest-departure place.  A profile keeps every journey and puts each
// walk-only option before the first journey leaving no later.
std::vector<Option> door_to_door_options(Found found, const std::optional<DirectWalk>& walk, const Asked& asked);

}  // namespace pelmor_network::door_to_door
