// Travel-time matrices and percentiles between stops.
#include "pelmor_network/queries/time_matrices.hpp"

#include <utility>

#include <fmt/format.h>

#include "pelmor_core/memory/budget.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/raptor/search.hpp"
#include "pelmor_network/queries/holding.hpp"
#include "pelmor_network/queries/router_choice.hpp"
#include "pelmor_network/queries/time_query.hpp"
#include "pelmor_network/queries/window_memory.hpp"
#include "pelmor_network/trip_based.hpp"
#include "pelmor_network/ultra_rows.hpp"

namespace pelmor_network::queries {

namespace {

namespace matrices = routers::raptor::matrices;
using memory::ResultBuffer;
using memory::saturating_product;
using routers::raptor::search::Search;

// The door-to-door rows of every slot, each slot reporting progress on its
// own report.
ResultBuffer<std::uint32_t> door_to_door_cells(const TransportNetwork& net, const TimeQuery& query,
                                               const Request& prototype, const Reporting& reporting) {
  // Each departure slot owns one contiguous block of origins × stops cells, laid out slot after
  // slot. For example, 3 origins and 1000 stops give 3000 cells per slot, so slot 2 fills cells
  // 6000 to 8999.
  const std::size_t block = query.origins.size() * net.timetable().stop_count;
  // The buffer starts uninitialised, so every block must be filled in full by the loop below.
  auto cells = ResultBuffer<std::uint32_t>::uninitialised(query.slots.size() * block);
  // Each slot opens its own progress report of origins.size() steps, apart from the grid-wide
  // report that `compute` creates.
  for (std::size_t k = 0; k < query.slots.size(); ++k)
    ultra_matrix_rows(net, *net.walking_streets, query.origins, query.slots[k], *query.door_to_door, prototype,
                      cells.span().subspan(k * block, block), reporting.progress(kTimeLabel, query.origins.size()));
  return cells;
}

}  // namespace

// Parses and checks the departure slots, then resolves the shared query frame and may switch it to
// door-to-door. It then fills one matrix of row_count() rows × stop_count columns on the worker
// pool.
QueryResult<TimeMatrix> travel_time_matrix(const TransportNetwork& net, const TimeMatrixQuery& args,
                                           const WorkerPool& pool, const Reporting& reporting) {
  PELMOR_TRY(const std::vector<std::uint32_t> slots, args.departure.parsed());
  // Every slot must fall within the router clock, and the first slot that does not ends the call
  // before any resolution work.
  for (const std::uint32_t slot : slots) PELMOR_CHECK(within_router_clock("departure", slot));
  PELMOR_TRY(TimeQuery query, resolve_time_query(net, {args.from_stops, args.date, slots, args.max_transfers,
                                                       args.router, args.excluded}));
  // This must run after resolve_time_query and before `compute`, because it can set `door_to_door`
  // and clear `tbtr`, and those two fields choose the branch below.
  PELMOR_CHECK(open_door_to_door(net, query, args.router, args.walking));

  const Request prototype = prototype_request(query);
  const auto grid = origin_grid(query, prototype);
  const std::size_t stops = net.timetable().stop_count;
  // Captured by reference and handed to the pool inside `holding`, so `grid`, `query` and
  // `prototype` must outlive the run.
  const auto compute = [&]() -> QueryResult<TimeMatrix> {
    const auto progress = reporting.progress(kTimeLabel, grid.size());
    TimeMatrix out{{}, query.row_count(), stops};
    // The branches are exclusive. When door-to-door is enabled, `tbtr` has been cleared, so the
    // second branch is reachable only then.
    if (query.tbtr) {
      // tbtr_cells receives the expected cell count, grid.size() × stops, and the callback writes
      // the engine's rows into the cells it supplies.
      PELMOR_TRY(out.cells, tbtr_cells(net, query, grid.size() * stops, [&](const TbtrEngine& engine, auto cells) {
                   return engine.travel_time_rows_into(grid, cells, progress);
                 }));
    } else if (query.door_to_door) {
      // This path reports progress per slot inside door_to_door_cells, not through `progress`
      // above.
      out.cells = door_to_door_cells(net, query, prototype, reporting);
    } else {
      out.cells = matrices::travel_time_rows(net.timetable(), net.transfers, grid, progress);
    }
    return out;
  };
  // The description is built lazily, only when `holding` calls it.
  const auto what = [&] { return fmt::format("travel times of {} rows x {} stops", query.row_count(), stops); };
  return holding(what, [&] { return pool.run(compute); });
}

// Unlike the matrix query, this takes a single departure and summarises a window after it into
// percentile columns for each origin row.
QueryResult<TimePercentiles> travel_time_percentiles(const TransportNetwork& net, const TimePercentilesQuery& args,
                                                     const WorkerPool& pool, const Reporting& reporting) {
  // The window and percentile list are validated before any network lookup.
  PELMOR_CHECK(validate_window(args.window, args.percentiles));
  TimeQuery query;
  query.date = args.date;
  PELMOR_TRY(query.exclusions, exclusion_masks(net, args.excluded));
  // The router choice depends on whether exclusions exist, so the exclusion masks must be resolved
  // first.
  PELMOR_TRY(const TimeRouter router,
             resolve_time_router(net, args.router, args.date, has_exclusions(query.exclusions)));
  query.tbtr = router == TimeRouter::Tbtr;
  PELMOR_TRY(query.origins, resolve_stops(net, args.from_stops));
  PELMOR_TRY(const std::uint32_t departure, parse_clock_time("departure", args.departure));
  // There is only one slot, so each origin yields exactly one grid row.
  query.slots = {departure};
  const std::size_t stops = net.timetable().stop_count;
  PELMOR_CHECK(check_departure_window(departure, args.window));
  PELMOR_TRY(ServiceMasks masks, service_masks(net, args.date));
  query.services = std::move(masks.services);
  query.previous_services = std::move(masks.previous);
  query.max_transfers = args.max_transfers;
  const Request prototype = prototype_request(query);
  const auto grid = origin_grid(query, prototype);

  // Each row holds one cell per stop per percentile. For example, 1000 stops and 3 percentiles
  // give 3000 cells per row.
  const std::size_t width = stops * args.percentiles.size();
  // The window on the workers that run it, each with a search of
  // `workspace` bytes, and the result.
  const auto need = [&](std::uint64_t workspace) {
    // The total result cell count is a saturating product, so a huge grid clamps instead of
    // wrapping and still fails the memory check.
    return departure_window_memory(args.window, stops, width, matrices::WindowRow::Stops, workspace, grid.size(),
                                   saturating_product(grid.size(), width));
  };
  const auto compute = [&]() -> QueryResult<TimePercentiles> {
    const auto progress = reporting.progress(kTimeLabel, grid.size());
    TimePercentiles out{{}, grid.size(), stops, args.percentiles.size()};
    if (query.tbtr) {
      auto engine = tbtr_engine(net, net.transfers, query.date, query.services, query.previous_services);
      if (!engine) return std::unexpected(query_error(engine.error()));
      // The workspace size comes from the built engine, so the check runs only after construction,
      // but before the result buffer is allocated.
      PELMOR_CHECK(check_window_memory(need(engine->window_bytes(args.max_transfers, 0))));
      out.cells = ResultBuffer<std::uint32_t>::uninitialised(grid.size() * width);
      PELMOR_CHECK(engine->percentile_rows_into(grid, args.window, args.percentiles, out.cells.span(), progress));
    } else {
      // max_transfers + 2 rounds size the search workspace. For example, max_transfers 3 gives 5
      // rounds.
      const std::size_t rounds = std::size_t(args.max_transfers) + 2;
      // The workspace of a search with that many rounds feeds the same window estimate, and the
      // check refuses before percentile_rows allocates anything.
      PELMOR_CHECK(check_window_memory(need(Search::bytes_for(net.timetable(), rounds, net.transfers.shortcuts))));
      out.cells =
          matrices::percentile_rows(net.timetable(), net.transfers, grid, args.window, args.percentiles, progress);
    }
    return out;
  };
  const auto what = [&] {
    return fmt::format("travel time percentiles of {} rows x {} stops x {} percentiles", grid.size(), stops,
                       args.percentiles.size());
  };
  return holding(what, [&] { return pool.run(compute); });
}

}  // namespace pelmor_network::queries
