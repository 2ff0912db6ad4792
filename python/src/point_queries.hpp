#pragma once
// What the point matrix methods share, as the binding's older methods still
// call it: the engine's point query inputs with their refusals raised, and
// the result dict.
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "exclusions.hpp"
#include "numpy.hpp"
#include "pelmor_network/network.hpp"
#include "pelmor_network/point_matrix.hpp"
#include "pelmor_network/queries/point_query.hpp"
#include "point_results.hpp"
#include "street_modes.hpp"

namespace pelmor_py::point_queries {

// The exclusions, the router and the walking graph of a point query.
using EngineInputs = pelmor_network::queries::PointEngine;

// pelmor_network::queries::point_engine, refusals raised.
EngineInputs engine_inputs(const pelmor_network::TransportNetwork& net, std::string_view router,
                           std::string_view date, const exclusions::ExclusionLists& excluded);

// pelmor_network::queries::point_prototype_request, refusals raised.
pelmor_network::queries::Request point_prototype(const pelmor_network::TransportNetwork& net,
                                                 std::string_view date, const EngineInputs& engine,
                                                 std::uint8_t max_transfers);

using pelmor_network::queries::on_engine;

// The walking limits and both point lists as (latitude, longitude) pairs.
using WalkInputs = pelmor_network::queries::PointWalks;

// pelmor_network::queries::point_walks, refusals raised.
WalkInputs walk_inputs(double walking_speed_kmph, double max_walking_time, double max_snap_distance,
                       const std::vector<streets::LatLon>& origins, const std::vector<streets::LatLon>& destinations);

using point_results::point_result;
using point_results::put_unsnapped;

}  // namespace pelmor_py::point_queries
