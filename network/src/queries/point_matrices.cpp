// Travel-time matrices and percentiles between coordinate points.
#include "pelmor_network/queries/point_matrices.hpp"

#include <fmt/format.h>

#include <span>
#include <utility>

#include "pelmor_core/memory/budget.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/raptor/search.hpp"
#include "pelmor_network/queries/holding.hpp"
#include "pelmor_network/queries/time_query.hpp"
#include "pelmor_network/queries/window_memory.hpp"

namespace pelmor_network::queries {

namespace {

namespace matrices = routers::raptor::matrices;
using memory::saturating_product;
using routers::raptor::search::Search;

}  // namespace

// Each departure slot must fall within the router clock. The matrix has slots times origins rows,
// so 3 departures from 4 origins give 12 rows. Both progress and the result use that same count.
QueryResult<PointTimes> travel_time_matrix_from_points(const TransportNetwork& net, const PointMatrixQuery& args,
                                                       const WorkerPool& pool, const Reporting& reporting) {
  PELMOR_TRY(const PointEngine engine, point_engine(net, args.router, args.date, args.excluded));
  PELMOR_TRY(const PointWalks walk, point_walks(args.walking, args.origins, args.destinations));
  PELMOR_TRY(const std::vector<std::uint32_t> slots, args.departure.parsed());
  for (const std::uint32_t slot : slots) PELMOR_CHECK(within_router_clock("departure", slot));
  PELMOR_TRY(const Request prototype, point_prototype_request(net, args.date, engine, args.max_transfers));
  const points::PointQuery query{walk.from, walk.to, slots, prototype, walk.limits};

  const auto compute = [&]() -> QueryResult<PointTimes> {
    const auto progress = reporting.progress(kTimeLabel, slots.size() * walk.from.size());
    PELMOR_TRY(points::PointMatrix found,
               on_engine<points::PointMatrix>(net, engine, args.date, prototype, [&](points::TripEngine tbtr) {
                 return points::travel_time_matrix_from_points(net, *engine.streets, query, tbtr, progress);
               }));
    // The last field is 0 here, because there are no percentiles. The percentile query puts its
    // percentile count in that field.
    return PointTimes{std::move(found), slots.size() * walk.from.size(), walk.to.size(), 0};
  };
  const auto what = [&] {
    return fmt::format("travel times of {} rows x {} points", slots.size() * walk.from.size(), walk.to.size());
  };
  // The computation runs on the worker pool inside holding, which receives the lazily formatted
  // description.
  return holding(what, [&] { return pool.run(compute); });
}

// Uses one departure and a time window, so there is one row per origin. Each row holds a value for
// every destination and percentile.
QueryResult<PointTimes> travel_time_percentiles_from_points(const TransportNetwork& net,
                                                            const PointPercentilesQuery& args, const WorkerPool& pool,
                                                            const Reporting& reporting) {
  PELMOR_TRY(const PointEngine engine, point_engine(net, args.router, args.date, args.excluded));
  PELMOR_CHECK(validate_window(args.window, args.percentiles));
  PELMOR_TRY(const PointWalks walk, point_walks(args.walking, args.origins, args.destinations));
  PELMOR_TRY(const std::uint32_t slot, parse_clock_time("departure", args.departure));
  PELMOR_CHECK(check_departure_window(slot, args.window));
  PELMOR_TRY(const Request prototype, point_prototype_request(net, args.date, engine, args.max_transfers));
  // The span refers to the local slot, which stays alive for as long as the query is used in this
  // function.
  const points::PointQuery query{walk.from, walk.to, std::span(&slot, 1), prototype, walk.limits};

  const std::size_t stops = net.timetable().stop_count;
  // Gives the cells per row, so 50 destinations with 3 percentiles give 150.
  const std::size_t width = walk.to.size() * args.percentiles.size();
  // The window on the workers that run it, each with a search of its
  // engine's size, and the result.
  const auto need = [&](points::TripEngine tbtr) {
    // The RAPTOR workspace depends on whether shortcuts are used, and that depends on whether the
    // request has exclusions.
    const bool shortcuts = point_footpaths(net, prototype.exclusions != nullptr).shortcuts;
    // A TBTR engine gives its own window size. RAPTOR is sized for max_transfers + 2 rounds, so 4
    // transfers means 6 rounds.
    const std::uint64_t workspace =
        tbtr ? tbtr->window_bytes(args.max_transfers, 0)
             : Search::bytes_for(net.timetable(), std::size_t(args.max_transfers) + 2, shortcuts);
    // The total result size, origins times row width, saturates so it cannot overflow. For
    // example, 10 origins with 150 cells per row give 1500.
    return departure_window_memory(args.window, stops, width, matrices::WindowRow::Points, workspace,
                                   walk.from.size(), saturating_product(walk.from.size(), width));
  };
  const auto compute = [&]() -> QueryResult<PointTimes> {
    const auto progress = reporting.progress(kTimeLabel, walk.from.size());
    // The rows on the engine given (RAPTOR when null), unless the window
    // cannot be held there.
    using Held = QueryResult<points::PointMatrix>;
    const auto rows = [&](points::TripEngine tbtr) -> TbtrResult<Held> {
      // If the window does not fit in memory for this engine, the error is returned inside Held.
      // The outer result carries only the search's own error, and the two layers are unwrapped one
      // after the other below.
      if (auto fits = check_window_memory(need(tbtr)); !fits) return Held(std::unexpected(std::move(fits.error())));
      auto found = points::travel_time_percentiles_from_points(net, *engine.streets, query, tbtr, args.window,
                                                               args.percentiles, progress);
      if (!found) return std::unexpected(std::move(found.error()));
      return Held(std::move(*found));
    };
    PELMOR_TRY(Held held, on_engine<Held>(net, engine, args.date, prototype, rows));
    PELMOR_TRY(points::PointMatrix found, std::move(held));
    return PointTimes{std::move(found), walk.from.size(), walk.to.size(), args.percentiles.size()};
  };
  const auto what = [&] {
    return fmt::format("travel time percentiles of {} rows x {} points x {} percentiles", walk.from.size(),
                       walk.to.size(), args.percentiles.size());
  };
  return holding(what, [&] { return pool.run(compute); });
}

}  // namespace pelmor_network::queries
