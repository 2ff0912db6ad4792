#pragma once
// The arrive-by least-cost products of RAPTOR: per request (an origin) and
// destination, the objective-best row among the journeys of the destination's
// deadline profile, priced by running the forward search at the profile's
// departures only.
//
// Every product runs on the current oneTBB task arena, one search workspace
// per worker reused across its requests; results come back in request order,
// each request's rows in destination order, a destination without a winner
// left out.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pelmor_core/routers/common/progress.hpp"
#include "pelmor_core/routers/raptor/cost_products.hpp"
#include "pelmor_core/routers/raptor/costs.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_core::routers::raptor::cost_products {

using costs::ProfileTriple;

// The profile journeys of one request: per destination, in destination
// order, the (departure, arrival, rides) triples a forward journey must
// reproduce exactly to be priced; empty where the destination has none.
using ProfileLists = std::vector<std::vector<ProfileTriple>>;

// A reverse phase's table (per destination, one list per origin) turned
// around: per origin its lists of every destination, in destination order.
// The per-destination table is emptied on the way.
std::vector<ProfileLists> profiles_by_origin(std::vector<ProfileLists>&& by_destination, std::size_t origins);

// Per request: one forward search at each distinct departure of its profile
// lists, latest first on one search, each run folded into the objective-best
// row per destination stop among the arrivals that improve on later
// departures and fewer rides, fit `budget` (arrival - departure), arrive no
// later than `ceiling` and equal one of the destination's triples.  A request
// without triples runs no search.  `profiles` holds one set per request, each
// with one list per destination (any other count breaks an invariant).
template <class Rows>
std::vector<Rows> arrive_by_least_cost_matrix_with_progress(
    const timetable::Timetable& timetable, const transfers::Transfers& transfers, std::span<const Request> requests,
    std::span<const ProfileLists> profiles, std::span<const StopIdx> destinations, std::uint32_t ceiling,
    std::optional<std::uint32_t> budget, const CostInputs& inputs, CostObjective objective, const Progress& progress);

// The same toward destination points reached through their egress entries,
// from origins whose access walks carry the metres of `access` (one map per
// request); only journeys with a ride are priced.  `profiles` holds one list
// per destination point.
template <class Rows>
std::vector<Rows> arrive_by_least_cost_matrix_to_points_with_progress(
    const timetable::Timetable& timetable, const transfers::Transfers& transfers, std::span<const Request> requests,
    std::span<const AccessMetres> access, std::span<const std::vector<EgressEntry>> egress,
    std::span<const ProfileLists> profiles, std::uint32_t ceiling, std::optional<std::uint32_t> budget,
    const CostInputs& inputs, CostObjective objective, const Progress& progress);

}  // namespace pelmor_core::routers::raptor::cost_products
