// The nearest destination by a deadline: TransportNetwork._arrive_by_nearest
// and _arrive_by_nearest_points.
#include <string>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "network.hpp"
#include "numpy.hpp"
#include "params.hpp"
#include "pelmor_network/queries/arrive_by_nearest.hpp"
#include "point_results.hpp"
#include "street_modes.hpp"
#include "worker_pools.hpp"

namespace pelmor_py::arrive_by_nearest {

namespace {

namespace queries = pelmor_network::queries;
using network::ReadAccess;
using namespace params;

// _arrive_by_nearest declares its three exclusion lists Required instead of using the shared
// kExcludeRoutes, kExcludeTrips and kExcludeStops, so callers must pass all three;
// kMaxTransfersRequired does the same for max_transfers.
constexpr Required<std::vector<std::string>> kRequiredExcludeRoutes{"exclude_routes"};
constexpr Required<std::vector<std::string>> kRequiredExcludeTrips{"exclude_trips"};
constexpr Required<std::vector<std::string>> kRequiredExcludeStops{"exclude_stops"};

// The structured binding in arrive_by_nearest must follow this order; from_stops and to_stops
// share a type, so a one-sided swap would go unnoticed.
constexpr auto kArriveByNearest =
    method("_arrive_by_nearest", Required<std::vector<std::string>>{"from_stops"},
           Required<std::vector<std::string>>{"to_stops"}, kDate, kDeadline, kMaxTransfersRequired,
           kRequiredExcludeRoutes, kRequiredExcludeTrips, kRequiredExcludeStops, kWorkers);

PyObject* arrive_by_nearest(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kArriveByNearest.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [from_stops, to_stops, date, deadline, max_transfers, exclude_routes, exclude_trips, exclude_stops, workers] =
        kArriveByNearest.extract(a);
    // Positional initializer: stops, date, deadline, transfers, then the routes, trips, stops
    // exclusion triple.
    const queries::ArriveByNearestQuery query{
        std::move(from_stops), std::move(to_stops),
        std::move(date),       std::move(deadline),
        max_transfers,         {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)}};
    // No QueryReports is made here; this engine call takes only the network, the query and the
    // pool.
    auto result = released(
        [&] { return queries::arrive_by_nearest(*net, query, workers::pool_of("arrive_by_nearest", workers)); });
    // nearest has one entry per origin, in from_stops order, each either empty or holding a
    // duration and a destination.
    const auto nearest = or_raise(std::move(result));
    // PyList_New leaves every slot NULL, so the loop must fill each of the nearest.size() slots
    // before the list is returned.
    Ref list = check(PyList_New(Py_ssize_t(nearest.size())));
    for (std::size_t i = 0; i < nearest.size(); ++i) {
      // Two origins where only the first reaches a destination, index 2 in 540 s, yield [(540, 2),
      // None].
      Ref item = nearest[i] ? tuple(static_cast<unsigned long>(nearest[i]->duration),
                                    static_cast<unsigned long>(nearest[i]->destination))
                            : none();
      // PyList_SET_ITEM steals the reference, hence release() so that item does not drop it as
      // well.
      PyList_SET_ITEM(list.get(), Py_ssize_t(i), item.release());
    }
    return list;
  });
}

// Unlike _arrive_by_nearest, the point form uses the shared kMaxTransfers and exclusion
// descriptors and adds the walking settings.
constexpr auto kArriveByNearestPoints =
    method("_arrive_by_nearest_points", streets::kOrigins, streets::kDestinations, kDate, kDeadline, kMaxTransfers,
           kExcludeRoutes, kExcludeTrips, kExcludeStops, kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance, kWorkers);

PyObject* arrive_by_nearest_points(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kArriveByNearestPoints.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [origins, destinations, date, deadline, max_transfers, exclude_routes, exclude_trips, exclude_stops,
          walking_speed_kmph, max_walking_time, max_snap_distance, workers] = kArriveByNearestPoints.extract(a);
    const queries::ArriveByNearestPointsQuery query{
        streets::lat_lons(origins),
        streets::lat_lons(destinations),
        std::move(date),
        std::move(deadline),
        max_transfers,
        {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
        {walking_speed_kmph, max_walking_time, max_snap_distance}};
    auto result = released([&] {
      return queries::arrive_by_nearest_points(*net, query, workers::pool_of("arrive_by_nearest_points", workers));
    });
    auto found = or_raise(std::move(result));
    // costs and seeds are parallel lists indexed by origin position; every element of
    // found.nearest is read without a check, and per the doc an unreached origin carries 2**32 - 1
    // and 0.
    Ref costs = check(PyList_New(Py_ssize_t(found.nearest.size())));
    Ref seeds = check(PyList_New(Py_ssize_t(found.nearest.size())));
    for (std::size_t i = 0; i < found.nearest.size(); ++i) {
      PyList_SET_ITEM(costs.get(), Py_ssize_t(i),
                      to_py(static_cast<unsigned long>(found.nearest[i].duration)).release());
      PyList_SET_ITEM(seeds.get(), Py_ssize_t(i),
                      to_py(static_cast<unsigned long>(found.nearest[i].destination)).release());
    }
    Ref d = check(PyDict_New());
    set_item(d, "costs", std::move(costs));
    set_item(d, "seeds", std::move(seeds));
    // put_unsnapped adds the positions of points that could not be linked to the walking network
    // beside costs and seeds.
    point_results::put_unsnapped(d, std::move(found.unsnapped_from), std::move(found.unsnapped_to));
    return d;
  });
}

const std::string kArriveByNearestDoc = kArriveByNearest.doc(
    "Internal: per origin stop, the destination stop it reaches by the\n"
    "deadline with the shortest journey, from one reverse search per\n"
    "distinct destination, run in parallel and folded per origin as each\n"
    "ends (no matrix is held). Per destination the latest departure\n"
    "wins (then fewer rides, then the earlier arrival); across destinations\n"
    "the shortest own duration, ties to the lowest index. A destination\n"
    "answers itself at 0. Returns per origin None or (duration, index).");
const std::string kArriveByNearestPointsDoc = kArriveByNearestPoints.doc(
    "Internal: the point form of `_arrive_by_nearest` between\n"
    "(latitude, longitude) points on the walking network, the direct walk\n"
    "competing as a journey arriving at the deadline. Returns a dict with\n"
    "\"costs\" (durations, `2**32 - 1` where nothing is reached), \"seeds\"\n"
    "(destination indices, 0 there) and the ascending uint32 positions\n"
    "\"unsnapped_from\" and \"unsnapped_to\".");

PyMethodDef kMethods[] = {
    kArriveByNearest.def(&arrive_by_nearest, kArriveByNearestDoc),
    kArriveByNearestPoints.def(&arrive_by_nearest_points, kArriveByNearestPointsDoc),
};
MethodTable kTable{kMethods, {}};
// Adds both nearest methods to ClassId::TransportNetwork during static initialization.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::arrive_by_nearest
