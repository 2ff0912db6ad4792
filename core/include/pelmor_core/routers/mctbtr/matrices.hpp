#pragma once
// The McTBTR matrix products: Pareto frontier journeys and least-emissions
// cost rows for many origins, one request per task on the current task
// arena, each request's pass departures searched in one call of the passes.
// Results come back in request order whatever the schedule; an allocation
// failure fails the call with OutOfMemory.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pelmor_core/journey.hpp"
#include "pelmor_core/routers/common/progress.hpp"
#include "pelmor_core/routers/mc/destinations.hpp"
#include "pelmor_core/routers/mc/products.hpp"
#include "pelmor_core/routers/mctbtr/engine.hpp"
#include "pelmor_core/routers/raptor/costs.hpp"
#include "pelmor_core/routers/router.hpp"

namespace pelmor_core::routers::mctbtr::matrices {

using common::Progress;
using engine::McTbtrEngine;
using journey::Journey;
using mc::destinations::SlotEgress;
using mc::products::McResult;
using router::Request;
using timetable::StopIdx;

// Per request, per destination (the targets in order in stop mode, the slots
// in egress mode) the Pareto journeys over the pass departures of
// [departure, departure + window), sorted by (departure, arrival, rides).
// Stop mode takes one slot per target; egress mode one egress list per stop.
// With `max_slower`, only journeys arriving at most that much after the
// earliest arrival of their destination in their own pass.
McResult<std::vector<std::vector<std::vector<Journey>>>> frontier_matrix_with_progress(
    const McTbtrEngine& engine, std::span<const Request> requests, std::span<const StopIdx> targets, double bucket,
    std::span<const std::vector<SlotEgress>> egress_map, bool egress_mode, std::size_t slot_count,
    std::uint32_t window, std::optional<std::uint32_t> max_slower, const Progress& progress);

// frontier_matrix_with_progress handing each cell to `found` as soon as its
// request's passes are done: a worker holds its current request's passes and
// the journeys of one cell.
McResult<void> frontier_matrix_each(const McTbtrEngine& engine, std::span<const Request> requests,
                                    std::span<const StopIdx> targets, double bucket,
                                    std::span<const std::vector<SlotEgress>> egress_map, bool egress_mode,
                                    std::size_t slot_count, std::uint32_t window,
                                    std::optional<std::uint32_t> max_slower, const mc::products::FrontierSink& found,
                                    const Progress& progress);

// Per request at most one row per target, in target order: the journey with
// the fewest grams over every pass of the window (ties to the shorter
// travel time), within `budget` travel seconds when given.  Rows count no
// access or egress walk.
McResult<std::vector<std::vector<raptor::costs::CostRow>>> least_emissions_matrix_with_progress(
    const McTbtrEngine& engine, const raptor::costs::CostInputs& costing, std::span<const Request> requests,
    std::span<const StopIdx> targets, double bucket, std::uint32_t window, std::optional<std::uint32_t> budget,
    const Progress& progress);

}  // namespace pelmor_core::routers::mctbtr::matrices
