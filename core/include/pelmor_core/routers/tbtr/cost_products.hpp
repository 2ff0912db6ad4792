#pragma once
// The trip-based cost matrices over many requests: per request the fastest
// journey's cost row to each target stop or destination point, or the row
// best for an objective among the departure window's Pareto journeys.
//
// Requests run in parallel on the current oneTBB task arena; each worker
// keeps one matrix state for all the requests it runs (reset between them,
// rebuilt when the transfer limit changes).  Rows come back in request order,
// each request's rows in target (or point) order, unreached targets and
// targets without a qualifying journey left out.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pelmor_core/routers/common/progress.hpp"
#include "pelmor_core/routers/raptor/costs.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/routers/tbtr/engine.hpp"

namespace pelmor_core::routers::tbtr::cost_products {

using common::Progress;
using engine::TbtrEngine;
using raptor::costs::AccessMetres;
using raptor::costs::CostInputs;
using raptor::costs::CostObjective;
using raptor::costs::CostRow;
using raptor::costs::EgressEntry;
using router::Request;
using timetable::StopIdx;

using CostMatrix = std::vector<std::vector<CostRow>>;

// Per request the fastest journey from its departure to each target stop,
// the fewest rides among equal arrivals.
CostMatrix cost_matrix_with_progress(const TbtrEngine& engine, const CostInputs& inputs,
                                     std::span<const Request> requests, std::span<const StopIdx> targets,
                                     const Progress& progress);

// Per request the fastest journey to each destination point through its
// egress entries (the earlier entry on equal arrivals); `access` holds the
// metres walked to each seed stop, one map per request or one per origin
// (raptor::costs::access_maps_fit).
CostMatrix cost_matrix_to_points_with_progress(const TbtrEngine& engine, const CostInputs& inputs,
                                               std::span<const Request> requests, std::span<const AccessMetres> access,
                                               std::span<const std::vector<EgressEntry>> points,
                                               const Progress& progress);

// Per request and target stop the journey lowest in `objective` (then
// shortest) among those of [departure, departure + window) that no later
// departure beats on arrival with as few rides, within `budget` seconds of
// travel; journeys whose objective is NaN never count.
CostMatrix least_cost_matrix_with_progress(const TbtrEngine& engine, const CostInputs& inputs,
                                           std::span<const Request> requests, std::span<const StopIdx> targets,
                                           std::uint32_t window, std::optional<std::uint32_t> budget,
                                           CostObjective objective, const Progress& progress);

// The same for destination points, through journeys with at least one ride.
CostMatrix least_cost_matrix_to_points_with_progress(const TbtrEngine& engine, const CostInputs& inputs,
                                                     std::span<const Request> requests,
                                                     std::span<const AccessMetres> access,
                                                     std::span<const std::vector<EgressEntry>> points,
                                                     std::uint32_t window, std::optional<std::uint32_t> budget,
                                                     CostObjective objective, const Progress& progress);

}  // namespace pelmor_core::routers::tbtr::cost_products
