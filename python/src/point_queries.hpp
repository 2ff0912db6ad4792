#pragma once
// What the point matrix methods share: the engine and the walking limits and
// the two point lists after their checks, and the {"matrix",
// "unsnapped_from", "unsnapped_to"} result.
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "exclusions.hpp"
#include "numpy.hpp"
#include "pelmor_network/network.hpp"
#include "pelmor_network/point_links.hpp"
#include "pelmor_network/point_matrix.hpp"
#include "pelmor_network/trip_based.hpp"
#include "pelmor_network/ultra.hpp"
#include "pelmor_core/routers/router.hpp"
#include "street_modes.hpp"

namespace pelmor_py::point_queries {

// The exclusions, the router and the walking graph of a point query.
struct EngineInputs {
  std::shared_ptr<const exclusions::Exclusions> masks;
  bool tbtr = false;  // the trip-based router runs the query, else RAPTOR
  const pelmor_core::streets::graph::StreetNetwork* streets = nullptr;
};

// Refused in this order: router text, exclusions, the router choice, no walking graph.
EngineInputs engine_inputs(const pelmor_network::TransportNetwork& net, std::string_view router,
                           std::string_view date, const exclusions::ExclusionLists& excluded);

// The services of `date` and the day before, the exclusions and max_transfers;
// no access, egress or departure.
pelmor_core::routers::router::Request point_prototype(const pelmor_network::TransportNetwork& net,
                                                      std::string_view date, const EngineInputs& engine,
                                                      std::uint8_t max_transfers);

// `run(engine)` with the query's transit engine: null for RAPTOR, else the
// trip-based engine of the date (around the stored set of that date text, else
// owning one computed for the call) over the query's footpaths.  Runs without
// the interpreter lock.
template <class Result, class Run>
pelmor_network::TbtrResult<Result> on_engine(const pelmor_network::TransportNetwork& net,
                                                   const EngineInputs& engine, std::string_view date,
                                                   const pelmor_core::routers::router::Request& prototype, Run&& run) {
  if (!engine.tbtr) return run(nullptr);
  const auto& footpaths = pelmor_network::point_footpaths(net, prototype.exclusions != nullptr);
  auto tbtr = pelmor_network::tbtr_engine(net, footpaths, date, prototype.services, prototype.previous_services);
  if (!tbtr) return std::unexpected(tbtr.error());
  return run(&*tbtr);
}

// The walking limits and both point lists as (latitude, longitude) pairs.
struct WalkInputs {
  pelmor_network::points::WalkLimits limits;
  std::vector<std::pair<double, double>> from, to;
};

// Refused in this order: the walking options, the origins, the destinations.
WalkInputs walk_inputs(double walking_speed_kmph, double max_walking_time, double max_snap_distance,
                       const std::vector<streets::LatLon>& origins, const std::vector<streets::LatLon>& destinations);

// Sets "unsnapped_from" and "unsnapped_to" of `dict`: the positions of the
// points off the walking network, as uint32 arrays.
void put_unsnapped(const Ref& dict, std::vector<std::uint32_t>&& from, std::vector<std::uint32_t>&& to);

// {"matrix": cells in `shape`, "unsnapped_from", "unsnapped_to"}.
Ref point_result(pelmor_network::points::PointMatrix&& result, std::initializer_list<npy_intp> shape);

}  // namespace pelmor_py::point_queries
