// Travel-time matrices between stops: TransportNetwork.travel_time_matrix
// and travel_time_percentiles, and the frame they share with every other
// travel-time query (time_matrices.hpp).
#include "time_matrices.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <utility>

#include "args.hpp"
#include "numpy.hpp"
#include "options.hpp"
#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/raptor/search.hpp"
#include "router_choice.hpp"
#include "routes.hpp"
#include "workers.hpp"

namespace pelmor_py::time_matrices {

namespace raptor = pelmor_core::routers::raptor;
using pelmor_core::check_invariant;
using pelmor_core::routers::router::UNREACHED;

// ---- shared gates ----

bool whole_day_ultra(const TransportNetwork& net) {
  return net.ultra_transfers && net.ultra_window && net.ultra_window->first == 0 &&
         net.ultra_window->second >= UNREACHED - 1;
}

bool stop_snaps_to_walking_network(const TransportNetwork& net, StopIdx stop, double /*max_snap_distance*/) {
  if (!net.walking_streets) return false;
  check_invariant(stop.value < net.feed.stops.size(), "stop index out of range of the feed's stops");
  const auto& record = net.feed.stops[stop.value];
  if (!record.latitude || !record.longitude) return false;
  // The walking street layer cannot snap points yet, so no stop snaps.
  return false;
}

namespace {

// Walking speed in metres per second for the door-to-door arm, checking its
// three walking parameters in order.
double validated_walking_speed(double walking_speed_kmph, double max_walking_time, double max_snap_distance) {
  if (!std::isfinite(walking_speed_kmph) || walking_speed_kmph <= 0.0)
    value_error("walking_speed_kmph must be a positive, finite number");
  if (!std::isfinite(max_walking_time) || max_walking_time < 0.0)
    value_error("max_walking_time must be a non-negative, finite number");
  if (!std::isfinite(max_snap_distance) || max_snap_distance < 0.0)
    value_error("max_snap_distance must be a non-negative, finite number");
  return walking_speed_kmph / 3.6;
}

// The whole-day ULTRA gate of the stop matrix, without its walking checks.
bool door_to_door_open(const TransportNetwork& net, std::string_view router, bool exclusions_given,
                       std::span<const StopIdx> origins, double max_snap_distance) {
  if (router != "raptor" && router != "auto") return false;
  if (exclusions_given) return false;
  if (!whole_day_ultra(net)) return false;
  if (!net.walking_streets) return false;
  for (const StopIdx origin : origins)
    if (stop_snaps_to_walking_network(net, origin, max_snap_distance)) return true;
  return false;
}

}  // namespace

// ---- the frame ----

TimeQuery resolve_time_query(const TransportNetwork& net, const TimeQueryArgs& args) {
  if (args.router != "raptor" && args.router != "auto" && args.router != "tbtr")
    options::raise_invalid_router(args.router);

  TimeQuery query;
  query.slots.assign(args.slots.begin(), args.slots.end());
  query.origins.reserve(args.origin_ids.size());
  for (const std::string& id : args.origin_ids) query.origins.push_back(options::resolve_stop(net, id));

  query.services = options::active_services(net, args.date);
  query.previous_services = options::active_services_previous(net, args.date);

  // Any non-empty list counts as exclusions given, even one that masks nothing.
  const bool exclusions_given =
      !args.exclude_routes.empty() || !args.exclude_trips.empty() || !args.exclude_stops.empty();
  query.exclusions = options::exclusion_masks(net, args.exclude_routes, args.exclude_trips, args.exclude_stops);

  query.max_walking_time = args.max_walking_time;
  query.max_snap_distance = args.max_snap_distance;
  query.max_transfers = args.max_transfers;
  query.workers = args.workers;

  if (door_to_door_open(net, args.router, exclusions_given, query.origins, args.max_snap_distance)) {
    query.ultra_speed =
        validated_walking_speed(args.walking_speed_kmph, args.max_walking_time, args.max_snap_distance);
    query.arm = TimeArm::DoorToDoor;
    return query;
  }

  switch (options::resolve_time_router(net, args.router, args.date, exclusions_given)) {
    case options::RouterChoice::Raptor:
      query.arm = TimeArm::Raptor;
      break;
    case options::RouterChoice::Tbtr:
      options::raise_trip_based_unavailable();
  }
  return query;
}

std::vector<Request> slot_requests(const TimeQuery& query) {
  std::vector<Request> requests;
  requests.reserve(query.row_count());
  for (const std::uint32_t slot : query.slots) {
    for (const StopIdx origin : query.origins) {
      requests.push_back(routes::make_request({{origin, 0}}, {}, query.services, query.previous_services,
                                              query.exclusions, slot, query.max_transfers));
    }
  }
  return requests;
}

raptor::Progress progress_of(logging::ProgressTicker& ticker) {
  if (!ticker.enabled()) return {};
  return [&ticker] { ticker.tick(); };
}

Rows time_rows(const TransportNetwork& net, const TimeQuery& query) {
  logging::ProgressTicker ticker(std::string(kLabel), query.row_count());
  switch (query.arm) {
    case TimeArm::Raptor: {
      const std::vector<Request> requests = slot_requests(query);
      return raptor::Raptor{}.one_to_all_many_with_progress(net.timetable(), net.transfers, requests,
                                                             progress_of(ticker));
    }
    case TimeArm::Tbtr:
      pelmor_core::invariant_failed("the trip-based arm is chosen only when the trip-based router is built");
    case TimeArm::DoorToDoor:
      pelmor_core::invariant_failed("ultra_speed is set only when a street network is installed");
  }
  pelmor_core::invariant_failed("unknown travel-time arm");
}

namespace {

// The RAPTOR arm of the stop matrix: each search's best arrivals become the
// travel times of its row of the result buffer, without an intermediate row.
std::vector<std::uint32_t> raptor_cells(const TransportNetwork& net, const TimeQuery& query,
                                        const raptor::Progress& progress) {
  const auto& timetable = net.timetable();
  const std::size_t stops = timetable.stop_count;
  const std::vector<Request> requests = slot_requests(query);
  std::vector<std::uint32_t> cells(requests.size() * stops);
  raptor::matrices::for_each_request(
      requests.size(), progress, [&](std::size_t i, std::optional<raptor::search::Search>& slot) {
        const Request& request = requests[i];
        raptor::search::prepare_search(slot, timetable, net.transfers, request);
        slot->run(request.departure);
        check_invariant(slot->round_count() > 0, "search always has a round");
        const auto best = slot->best_arrivals();
        check_invariant(best.size() == stops, "search row length differs from the stop count");
        std::uint32_t* out = cells.data() + i * stops;
        const std::uint32_t departure = request.departure;
        for (std::size_t s = 0; s < stops; ++s) out[s] = best[s] == UNREACHED ? UNREACHED : best[s] - departure;
      });
  return cells;
}

}  // namespace

std::vector<std::uint32_t> travel_time_cells(const TransportNetwork& net, const TimeQuery& query) {
  if (query.arm == TimeArm::Raptor) {
    logging::ProgressTicker ticker(std::string(kLabel), query.row_count());
    return raptor_cells(net, query, progress_of(ticker));
  }
  Rows rows = time_rows(net, query);
  const std::size_t stops = net.timetable().stop_count;
  const std::size_t per_slot = std::max<std::size_t>(query.origins.size(), 1);
  std::vector<std::uint32_t> cells;
  cells.reserve(rows.size() * stops);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    check_invariant(rows[r].size() == stops, "time row length differs from the stop count");
    const std::uint32_t departure = query.slots[r / per_slot];
    for (const auto& arrival : rows[r]) cells.push_back(arrival ? *arrival - departure : UNREACHED);
    Row().swap(rows[r]);
  }
  return cells;
}

Rows resolved_time_rows(const TransportNetwork& net, const TimeQueryArgs& args) {
  const TimeQuery query = resolve_time_query(net, args);
  NoGil released;
  return workers::with_workers(kLabel, query.workers, [&] { return time_rows(net, query); });
}

// ---- Python methods ----

namespace {

using network::ReadAccess;
using options::or_raise;

PyObject* travel_time_matrix(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    Args a("travel_time_matrix",
           {"from_stops", "date", "departure", "max_transfers", "router", "exclude_routes", "exclude_trips",
            "exclude_stops", "walking_speed_kmph", "max_walking_time", "max_snap_distance", "workers"},
           3, args, nargs, kwnames);
    ReadAccess net(self);
    const auto from_stops = a.get<std::vector<std::string>>(0);
    const auto date = a.get<std::string>(1);
    const auto departure = a.get<Departures>(2);
    const auto max_transfers = a.get_or<std::uint8_t>(3, 7);
    const auto router = a.get_or<std::string>(4, "auto");
    const auto [exclude_routes, exclude_trips, exclude_stops] = options::exclusion_lists(a, 5);
    const auto walking_speed_kmph = a.get_or<double>(8, 3.6);
    const auto max_walking_time = a.get_or<double>(9, 7200.0);
    const auto max_snap_distance = a.get_or<double>(10, 1600.0);
    const auto workers = a.maybe<std::size_t>(11);

    const std::vector<std::uint32_t> slots = or_raise(departure.parsed());
    const TimeQuery query = resolve_time_query(
        *net, TimeQueryArgs{from_stops, date, slots, max_transfers, router, exclude_routes, exclude_trips,
                            exclude_stops, walking_speed_kmph, max_walking_time, max_snap_distance, workers});

    std::vector<std::uint32_t> cells;
    {
      NoGil released;
      cells = workers::with_workers(kLabel, query.workers, [&] { return travel_time_cells(*net, query); });
    }
    const auto rows = static_cast<npy_intp>(query.row_count());
    const auto stops = static_cast<npy_intp>(net->timetable().stop_count);
    return to_numpy(std::move(cells), {rows, stops});
  });
}

PyObject* travel_time_percentiles(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    Args a("travel_time_percentiles",
           {"from_stops", "date", "departure", "window", "percentiles", "max_transfers", "router", "exclude_routes",
            "exclude_trips", "exclude_stops", "workers"},
           5, args, nargs, kwnames);
    ReadAccess net(self);
    const auto from_stops = a.get<std::vector<std::string>>(0);
    const auto date = a.get<std::string>(1);
    const auto departure = a.get<std::string>(2);
    const auto window = a.get<std::uint32_t>(3);
    const auto percentiles = a.get<std::vector<double>>(4);
    const auto max_transfers = a.get_or<std::uint8_t>(5, 7);
    const auto router = a.get_or<std::string>(6, "auto");
    const auto [exclude_routes, exclude_trips, exclude_stops] = options::exclusion_lists(a, 7);
    const auto workers = a.maybe<std::size_t>(10);

    or_raise(validate_window(window, percentiles));
    const bool exclusions_given = !exclude_routes.empty() || !exclude_trips.empty() || !exclude_stops.empty();
    TimeQuery query;
    query.exclusions = options::exclusion_masks(*net, exclude_routes, exclude_trips, exclude_stops);
    switch (options::resolve_time_router(*net, router, date, exclusions_given)) {
      case options::RouterChoice::Raptor:
        query.arm = TimeArm::Raptor;
        break;
      case options::RouterChoice::Tbtr:
        options::raise_trip_based_unavailable();
    }
    query.origins.reserve(from_stops.size());
    for (const std::string& id : from_stops) query.origins.push_back(options::resolve_stop(*net, id));
    query.slots = {or_raise(parse_time(departure))};
    query.services = options::active_services(*net, date);
    query.previous_services = options::active_services_previous(*net, date);
    query.max_transfers = max_transfers;
    query.workers = workers;
    const std::vector<Request> requests = slot_requests(query);

    const std::size_t stops = net->timetable().stop_count;
    std::vector<std::uint32_t> cells;
    {
      NoGil released;
      cells = workers::with_workers("travel_time_percentiles", workers, [&] {
        logging::ProgressTicker ticker(std::string(kLabel), requests.size());
        auto rows = raptor::Raptor{}.percentile_matrix_with_progress(net->timetable(), net->transfers, requests,
                                                                     window, stops, percentiles,
                                                                     progress_of(ticker));
        std::vector<std::uint32_t> out;
        out.reserve(rows.size() * stops * percentiles.size());
        for (auto& row : rows) {
          check_invariant(row.size() == stops * percentiles.size(), "percentile row length differs from its shape");
          out.insert(out.end(), row.begin(), row.end());
          std::vector<std::uint32_t>().swap(row);
        }
        return out;
      });
    }
    return to_numpy(std::move(cells), {static_cast<npy_intp>(requests.size()), static_cast<npy_intp>(stops),
                                       static_cast<npy_intp>(percentiles.size())});
  });
}

PyMethodDef kMatrixMethods[] = {
    method_kw(
        "travel_time_matrix", &travel_time_matrix,
        "travel_time_matrix($self, from_stops, date, departure, max_transfers=7, router=\"auto\", "
        "exclude_routes=..., exclude_trips=..., exclude_stops=..., walking_speed_kmph=3.6, "
        "max_walking_time=7200.0, max_snap_distance=1600.0, workers=None)\n--\n\n"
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
        "    Unreachable pairs hold 4294967295."),
};
MethodTable kMatrixTable{kMatrixMethods, {}};
const bool kMatrixRegistered = register_table(ClassId::TransportNetwork, kMatrixTable);

PyMethodDef kPercentileMethods[] = {
    method_kw(
        "travel_time_percentiles", &travel_time_percentiles,
        "travel_time_percentiles($self, from_stops, date, departure, window, percentiles, max_transfers=7, "
        "router=\"auto\", exclude_routes=..., exclude_trips=..., exclude_stops=..., workers=None)\n--\n\n"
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
        "    Seconds; unreachable percentiles hold 4294967295."),
};
MethodTable kPercentileTable{kPercentileMethods, {}};
const bool kPercentileRegistered = register_table(ClassId::TransportNetwork, kPercentileTable);

}  // namespace

}  // namespace pelmor_py::time_matrices
