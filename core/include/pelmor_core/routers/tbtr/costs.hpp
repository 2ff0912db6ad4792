#pragma once
// Cost rows of trip-based matrix passes: the journey behind one (stop, ride
// count) label walked back through the pass's segments to its seed, summed
// into a row (rides, metres ridden and walked, emissions, fare, shape).
#include <cstddef>

#include "pelmor_core/routers/common/ride_costs.hpp"
#include "pelmor_core/routers/raptor/costs.hpp"
#include "pelmor_core/routers/tbtr/engine.hpp"
#include "pelmor_core/routers/tbtr/matrix.hpp"

namespace pelmor_core::routers::tbtr::costs {

using common::RideCosts;
using engine::TbtrEngine;
using matrix::MatrixState;
using raptor::costs::AccessMetres;
using raptor::costs::CostInputs;
using raptor::costs::CostRow;
using timetable::StopIdx;

// The row of the journey stored at (target, slot) of the pass `state` holds:
// `to` = target, egress_stop NO_STOP, travel_time 0 (callers set it), no
// pieces.  `access` gives the metres walked to each seed stop (none: 0).  The
// cell must be reached.
CostRow matrix_cost_row(const TbtrEngine& engine, const MatrixState& state, StopIdx target, std::size_t slot,
                        const CostInputs& inputs, const AccessMetres* access);

// The row of a journey to `target` entering the network at `access_stop`,
// with `walk_distance` metres walked and the rides gathered in `rides`.
CostRow finish_cost_row(StopIdx target, StopIdx access_stop, double walk_distance, RideCosts&& rides,
                        const CostInputs& inputs);

}  // namespace pelmor_core::routers::tbtr::costs
