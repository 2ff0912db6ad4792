// Travel-time matrices between stops: TransportNetwork.travel_time_matrix
// and travel_time_percentiles.
#include <string>
#include <utility>
#include <vector>

#include "departures.hpp"
#include "errors.hpp"
#include "exclusions.hpp"
#include "ids.hpp"
#include "network.hpp"
#include "numpy.hpp"
#include "params.hpp"
#include "pelmor_network/ultra_rows.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "router_choice.hpp"
#include "service_masks.hpp"
#include "time_query.hpp"
#include "workers.hpp"

namespace pelmor_py::time_matrices {

namespace {

namespace raptor = pelmor_core::routers::raptor;
using network::ReadAccess;
using pelmor_core::memory::ResultBuffer;
using pelmor_network::TbtrEngine;
using pelmor_network::TbtrResult;
using pelmor_core::routers::router::Request;
using time_query::kLabel;
using time_query::TimeQuery;
using namespace params;

// The door-to-door rows of every slot, each slot reporting progress on its
// own ticker.  Runs without the interpreter lock.
ResultBuffer<std::uint32_t> door_to_door_cells(const pelmor_network::TransportNetwork& net,
                                               const TimeQuery& query, const Request& prototype) {
  const std::size_t block = query.origins.size() * net.timetable().stop_count;
  auto cells = ResultBuffer<std::uint32_t>::uninitialised(query.slots.size() * block);
  for (std::size_t k = 0; k < query.slots.size(); ++k) {
    logging::ProgressTicker ticker(std::string(kLabel), query.origins.size());
    pelmor_network::ultra_matrix_rows(net, *net.walking_streets, query.origins, query.slots[k],
                                            *query.door_to_door, prototype, cells.span().subspan(k * block, block),
                                            time_query::progress_of(ticker));
  }
  return cells;
}

constexpr auto kTravelTimeMatrix =
    method("travel_time_matrix", Required<std::vector<std::string>>{"from_stops"}, kDate,
           Required<Departures>{"departure"}, kMaxTransfers, kRouter, kExcludeRoutes, kExcludeTrips, kExcludeStops,
           kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance, kWorkers);

PyObject* travel_time_matrix(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kTravelTimeMatrix.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [from_stops, date, departure, max_transfers, router, exclude_routes, exclude_trips, exclude_stops,
          walking_speed_kmph, max_walking_time, max_snap_distance, workers] = kTravelTimeMatrix.extract(a);

    const std::vector<std::uint32_t> slots = or_raise(departure.parsed());
    for (const std::uint32_t slot : slots) or_raise(within_router_clock("departure", slot));
    const exclusions::ExclusionLists excluded{std::move(exclude_routes), std::move(exclude_trips),
                                              std::move(exclude_stops)};
    TimeQuery query = time_query::resolve_time_query(
        *net, time_query::TimeQueryArgs{from_stops, date, slots, max_transfers, router, excluded, workers});
    time_query::open_door_to_door(*net, query, router, excluded.any(),
                                  {walking_speed_kmph, max_walking_time, max_snap_distance});

    const Request prototype = time_query::prototype_request(query);
    const auto grid = time_query::origin_grid(query, prototype);
    const std::size_t stops = net->timetable().stop_count;
    TbtrResult<ResultBuffer<std::uint32_t>> cells;
    {
      NoGil released;
      cells = workers::with_workers(kLabel, query.workers, [&]() -> TbtrResult<ResultBuffer<std::uint32_t>> {
        logging::ProgressTicker ticker(std::string(kLabel), grid.size());
        const auto progress = time_query::progress_of(ticker);
        if (query.tbtr)
          return time_query::tbtr_cells(*net, query, grid.size() * stops, [&](const TbtrEngine& engine, auto out) {
            return engine.travel_time_rows_into(grid, out, progress);
          });
        if (query.door_to_door) return door_to_door_cells(*net, query, prototype);
        return raptor::matrices::travel_time_rows(net->timetable(), net->transfers, grid, progress);
      });
    }
    const auto rows = static_cast<npy_intp>(query.row_count());
    return to_numpy(or_raise(std::move(cells)), {rows, static_cast<npy_intp>(stops)});
  });
}

constexpr auto kTravelTimePercentiles =
    method("travel_time_percentiles", Required<std::vector<std::string>>{"from_stops"}, kDate,
           Required<std::string>{"departure"}, kWindow, kPercentiles, kMaxTransfers, kRouter, kExcludeRoutes,
           kExcludeTrips, kExcludeStops, kWorkers);

PyObject* travel_time_percentiles(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kTravelTimePercentiles.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [from_stops, date, departure, window, percentiles, max_transfers, router, exclude_routes, exclude_trips,
          exclude_stops, workers] = kTravelTimePercentiles.extract(a);

    or_raise(validate_window(window, percentiles));
    const bool exclusions_given = !exclude_routes.empty() || !exclude_trips.empty() || !exclude_stops.empty();
    TimeQuery query;
    query.date = date;
    query.exclusions = exclusions::exclusion_masks(*net, exclude_routes, exclude_trips, exclude_stops);
    query.tbtr = router_choice::resolve_time_router(*net, router, date, exclusions_given) ==
                 router_choice::RouterChoice::Tbtr;
    query.origins = ids::resolve_stops(*net, from_stops);
    query.slots = {or_raise(parse_clock_time("departure", departure))};
    const std::size_t stops = net->timetable().stop_count;
    or_raise(check_departure_window(query.slots.front(), window, stops));
    query.services = service_masks::active_services(*net, date);
    query.previous_services = service_masks::active_services_previous(*net, date);
    query.max_transfers = max_transfers;
    query.workers = workers;
    const Request prototype = time_query::prototype_request(query);
    const auto grid = time_query::origin_grid(query, prototype);

    TbtrResult<ResultBuffer<std::uint32_t>> cells;
    {
      NoGil released;
      cells = workers::with_workers("travel_time_percentiles", workers,
                                    [&]() -> TbtrResult<ResultBuffer<std::uint32_t>> {
        logging::ProgressTicker ticker(std::string(kLabel), grid.size());
        const auto progress = time_query::progress_of(ticker);
        if (query.tbtr)
          return time_query::tbtr_cells(*net, query, grid.size() * stops * percentiles.size(),
                                        [&](const TbtrEngine& engine, auto out) {
                                          return engine.percentile_rows_into(grid, window, percentiles, out, progress);
                                        });
        return raptor::matrices::percentile_rows(net->timetable(), net->transfers, grid, window, percentiles,
                                                 progress);
      });
    }
    return to_numpy(or_raise(std::move(cells)), {static_cast<npy_intp>(grid.size()), static_cast<npy_intp>(stops),
                                       static_cast<npy_intp>(percentiles.size())});
  });
}

const std::string kTravelTimeMatrixDoc = kTravelTimeMatrix.doc(
    "Travel times from several stops to every stop, as a matrix.\n\n"
    "One earliest-arrival search runs per origin (and per departure), fanned\n"
    "out over the worker pool with the interpreter lock released; each worker\n"
    "keeps its search state across the origins it takes. The result does not\n"
    "depend on how the work was scheduled.\n\n"
    "Parameters\n"
    "----------\n"
    "from_stops : list of str\n"
    "    Origin stop ids, plain or ``<feed_index>:<stop_id>`` when several\n"
    "    feeds were merged. Duplicates give duplicate rows.\n"
    "date : str\n"
    "    Service date ``YYYY-MM-DD``.\n"
    "departure : str or list of str\n"
    "    Departure time ``HH:MM:SS`` (hours may pass 23), or several. Several\n"
    "    departures form one grouped run sharing the resolved services, the\n"
    "    engine and the worker pool.\n"
    "max_transfers : int\n"
    "    Transfers allowed between rides (0..255).\n"
    "router : str\n"
    "    ``\"raptor\"``, ``\"tbtr\"`` or ``\"auto\"``. RAPTOR and TBTR give identical\n"
    "    results; TBTR trades a per-date precompute for faster scans and relaxes\n"
    "    the installed footpaths at query time. ``\"auto\"`` runs on TBTR when the\n"
    "    stored TBTR transfer set matches ``date`` and no whole-day ULTRA set\n"
    "    serves the query door to door, else on RAPTOR.\n"
    "exclude_routes, exclude_trips, exclude_stops : list of str\n"
    "    Routes and trips never boarded, stops never used. Any exclusion\n"
    "    requires ``router`` \"raptor\" or \"auto\".\n"
    "walking_speed_kmph, max_walking_time, max_snap_distance : float\n"
    "    Walking speed, walking limit in seconds and snapping limit in metres\n"
    "    of door-to-door walking when whole-day ULTRA shortcuts and a walking\n"
    "    street network are installed; ignored otherwise.\n"
    "workers : int or None\n"
    "    Threads of a pool built for this call; None uses the shared pool.\n\n"
    "Returns\n"
    "-------\n"
    "numpy.ndarray of uint32, shape (len(from_stops) * len(departures), stop_count)\n"
    "    Seconds from each origin to each stop; rows follow ``from_stops``,\n"
    "    several departures stacking slot-major (all origins of the first\n"
    "    departure, then of the next); columns follow the network's stops.\n"
    "    Unreachable pairs hold 4294967295.");
const std::string kTravelTimePercentilesDoc = kTravelTimePercentiles.doc(
    "Travel-time percentiles over a departure window, as a matrix.\n\n"
    "Every minute mark of [departure, departure + window) is evaluated through\n"
    "one descending range scan per origin, in parallel with the interpreter\n"
    "lock released, and the exact nearest-rank percentiles of the travel times\n"
    "across those marks are returned per origin and stop.\n\n"
    "Parameters\n"
    "----------\n"
    "from_stops : list of str\n"
    "    Origin stop ids.\n"
    "date : str\n"
    "    Service date ``YYYY-MM-DD``.\n"
    "departure : str\n"
    "    Start of the departure window, ``HH:MM:SS``.\n"
    "window : int\n"
    "    Window length in seconds (at least 1); marks every 60 seconds.\n"
    "percentiles : list of float\n"
    "    Percentiles within [0, 100], kept in the given order.\n"
    "max_transfers : int\n"
    "    Transfers allowed between rides (0..255).\n"
    "router : str\n"
    "    ``\"raptor\"``, or ``\"tbtr\"`` answering the window over a TBTR day\n"
    "    engine with the same reduced trip-transfer set the single-departure\n"
    "    matrix uses (reusing the stored set when present), with identical\n"
    "    results; ``\"auto\"`` runs on TBTR when the stored set matches ``date``,\n"
    "    else on RAPTOR.\n"
    "exclude_routes, exclude_trips, exclude_stops : list of str\n"
    "    Routes and trips never boarded, stops never used (RAPTOR only).\n"
    "workers : int or None\n"
    "    Threads of a pool built for this call; None uses the shared pool.\n\n"
    "Returns\n"
    "-------\n"
    "numpy.ndarray of uint32, shape (len(from_stops), stop_count, len(percentiles))\n"
    "    Seconds; unreachable percentiles hold 4294967295.");

PyMethodDef kMatrixMethods[] = {kTravelTimeMatrix.def(&travel_time_matrix, kTravelTimeMatrixDoc)};
MethodTable kMatrixTable{kMatrixMethods, {}};
const bool kMatrixRegistered = register_table(ClassId::TransportNetwork, kMatrixTable);

PyMethodDef kPercentileMethods[] = {kTravelTimePercentiles.def(&travel_time_percentiles, kTravelTimePercentilesDoc)};
MethodTable kPercentileTable{kPercentileMethods, {}};
const bool kPercentileRegistered = register_table(ClassId::TransportNetwork, kPercentileTable);

}  // namespace

}  // namespace pelmor_py::time_matrices
