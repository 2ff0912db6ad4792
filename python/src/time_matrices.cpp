// Travel-time matrices between stops: TransportNetwork.travel_time_matrix
// and travel_time_percentiles.
#include <string>
#include <utility>
#include <vector>

#include "departures.hpp"
#include "errors.hpp"
#include "network.hpp"
#include "numpy.hpp"
#include "params.hpp"
#include "pelmor_network/queries/time_matrices.hpp"
#include "reports.hpp"
#include "worker_pools.hpp"

namespace pelmor_py::time_matrices {

namespace {

namespace queries = pelmor_network::queries;
using network::ReadAccess;
using namespace params;

// One spec drives parsing, extraction, the docstring and the method entry, so the parameter order
// here is the order of the structured binding in travel_time_matrix. Here departure is parsed as
// Departures, which the docstring describes as one time or several.
constexpr auto kTravelTimeMatrix =
    method("travel_time_matrix", Required<std::vector<std::string>>{"from_stops"}, kDate,
           Required<Departures>{"departure"}, kMaxTransfers, kRouter, kExcludeRoutes, kExcludeTrips, kExcludeStops,
           kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance, kWorkers);

// Everything inside boundary runs with the interpreter lock held, except the released block. An
// exception thrown anywhere in it becomes the Python error that goes with the returned NULL.
PyObject* travel_time_matrix(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    // Arguments are checked before the network is borrowed, so a malformed call fails without
    // taking the borrow.
    const Args a = kTravelTimeMatrix.parse(args, nargs, kwnames);
    ReadAccess net(self);
    // The bound values are moved into the query below and are not read again.
    auto [from_stops, date, departure, max_transfers, router, exclude_routes, exclude_trips, exclude_stops,
          walking_speed_kmph, max_walking_time, max_snap_distance, workers] = kTravelTimeMatrix.extract(a);

    // Aggregate initialisation is positional. The inner braces build the exclusion lists (routes,
    // trips, stops) and the walking settings (speed in km/h, walking seconds, snapping metres),
    // and swapping two fields of the same type would compile silently.
    const queries::TimeMatrixQuery query{
        std::move(from_stops),
        std::move(date),
        std::move(departure),
        max_transfers,
        std::move(router),
        {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
        {walking_speed_kmph, max_walking_time, max_snap_distance}};
    // reports lives outside the released block, so the reporting handle the engine receives stays
    // valid for the whole query.
    logging::QueryReports reports;
    // The engine runs with the interpreter lock released. Its result, success or refusal, is
    // carried out of the block and is only raised by or_raise outside it.
    auto result = released([&] {
      // pool_of gives the engine a pool built for this call with exactly `workers` threads. When
      // workers is None, or that pool cannot be built, the job runs on the calling thread with the
      // shared pool. The label names the log line of the run.
      return queries::travel_time_matrix(*net, query, workers::pool_of("travel_time_matrix", workers),
                                         reports.reporting());
    });
    queries::TimeMatrix matrix = or_raise(std::move(result));
    // The flat cells become a 2-D uint32 array. For example, three origins with two departures
    // over 500 stops give shape (6, 500): rows 0-2 hold the first departure and rows 3-5 the
    // second.
    return to_numpy(std::move(matrix.cells),
                    {static_cast<npy_intp>(matrix.rows), static_cast<npy_intp>(matrix.columns)});
  });
}

// Unlike the matrix, departure here is a single time string, and window and percentiles are added.
// There are no walking parameters, so this query carries no door-to-door walking settings.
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

    // This uses the same positional construction as the matrix query, without the walking
    // settings; window and percentiles sit between departure and max_transfers.
    const queries::TimePercentilesQuery query{
        std::move(from_stops),  std::move(date),
        std::move(departure),   window,
        std::move(percentiles), max_transfers,
        std::move(router),      {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)}};
    logging::QueryReports reports;
    auto result = released([&] {
      return queries::travel_time_percentiles(*net, query, workers::pool_of("travel_time_percentiles", workers),
                                              reports.reporting());
    });
    queries::TimePercentiles cells = or_raise(std::move(result));
    // The result is 3-D: origins by stops by percentiles. Two origins, 100 stops and percentiles
    // [50, 90] give shape (2, 100, 2).
    return to_numpy(std::move(cells.cells), {static_cast<npy_intp>(cells.rows), static_cast<npy_intp>(cells.columns),
                                             static_cast<npy_intp>(cells.percentiles)});
  });
}

// These are defined before the method tables in this file, so static initialisation builds each
// docstring before the def that reads it. The strings live for the whole program.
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
    "    Walking speed in km/h, walking limit in seconds and snapping limit in metres\n"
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

// Registration runs during static initialisation. The bool exists only so that register_table is
// called, attaching this table's methods to the TransportNetwork class.
PyMethodDef kMatrixMethods[] = {kTravelTimeMatrix.def(&travel_time_matrix, kTravelTimeMatrixDoc)};
MethodTable kMatrixTable{kMatrixMethods, {}};
const bool kMatrixRegistered = register_table(ClassId::TransportNetwork, kMatrixTable);

// The percentile method is registered as its own table under the same class.
PyMethodDef kPercentileMethods[] = {kTravelTimePercentiles.def(&travel_time_percentiles, kTravelTimePercentilesDoc)};
MethodTable kPercentileTable{kPercentileMethods, {}};
const bool kPercentileRegistered = register_table(ClassId::TransportNetwork, kPercentileTable);

}  // namespace

}  // namespace pelmor_py::time_matrices
