#pragma once
// What the point matrix queries share: the exclusions, the router and the
// walking graph of a query, its request prototype, the transit engine it
// runs on, and the walking limits and both point lists after their checks.
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/streets/graph.hpp"
#include "pelmor_core/streets/linking.hpp"
#include "pelmor_network/network.hpp"
#include "pelmor_network/point_links.hpp"
#include "pelmor_network/point_matrix.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/walking.hpp"
#include "pelmor_network/trip_based.hpp"
#include "pelmor_network/ultra.hpp"

namespace pelmor_network::queries {

// The exclusions, the router and the walking graph of a point query.
struct PointEngine {
  std::shared_ptr<const Exclusions> masks;
  bool tbtr = false;  // the trip-based router runs the query, else RAPTOR
  const StreetNetwork* streets = nullptr;
};

// Refused in this order: router text, exclusions, the router choice, no
// walking graph.
QueryResult<PointEngine> point_engine(const TransportNetwork& net, std::string_view router, std::string_view date,
                                      const ExclusionLists& excluded);

// The services of `date` and the day before, the exclusions and
// max_transfers; no access, egress or departure.  A refused date is its
// ValueError.
QueryResult<Request> point_prototype_request(const TransportNetwork& net, std::string_view date,
                                             const PointEngine& engine, std::uint8_t max_transfers);

// `run(engine)` with the query's transit engine: null for RAPTOR, else the
// trip-based engine of the date (around the stored set of that date text,
// else owning one computed for the call) over the query's footpaths.
template <class Result, class Run>
TbtrResult<Result> on_engine(const TransportNetwork& net, const PointEngine& engine, std::string_view date,
                             const Request& prototype, Run&& run) {
  if (!engine.tbtr) return run(nullptr);
  const auto& footpaths = point_footpaths(net, prototype.exclusions != nullptr);
  auto tbtr = tbtr_engine(net, footpaths, date, prototype.services, prototype.previous_services);
  if (!tbtr) return std::unexpected(tbtr.error());
  return run(&*tbtr);
}

using streets::LatLon;

// The walking limits and both point lists as (latitude, longitude) pairs.
struct PointWalks {
  WalkLimits limits;
  std::vector<LatLon> from, to;
};

// Refused in this order: the walking options, the origins, the destinations
// (the first point with non-finite coordinates).
QueryResult<PointWalks> point_walks(const WalkingArgs& walking, std::vector<LatLon> origins,
                                    std::vector<LatLon> destinations);

}  // namespace pelmor_network::queries
