// One-origin travel times from a coordinate:
// TransportNetwork.travel_times_from_coordinate.
#include <string>
#include <tuple>
#include <utility>

#include "errors.hpp"
#include "journeys.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/queries/coordinate_routes.hpp"

namespace pelmor_py::coordinate_times {

namespace {

namespace queries = pelmor_network::queries;
using network::ReadAccess;
using namespace params;

// The parameter order here fixes both the positional order of the Python call and the element
// order of extract's result, which the structured binding below follows.
constexpr auto kTravelTimesFromCoordinate =
    method("travel_times_from_coordinate", Required<std::tuple<double, double>>{"origin"}, kDate,
           Required<std::string>{"departure"}, kMaxTransfers, kExcludeRoutes, kExcludeTrips, kExcludeStops,
           kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance, kArriveBy);

PyObject* travel_times_from_coordinate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    // Arguments are parsed before ReadAccess is constructed, so a conversion error raises without
    // having taken access to the network.
    const Args a = kTravelTimesFromCoordinate.parse(args, nargs, kwnames);
    // `net` lives until the lambda returns, which covers both the released search and the building
    // of the dict.
    ReadAccess net(self);
    auto [origin, date, departure, max_transfers, exclude_routes, exclude_trips, exclude_stops, walking_speed_kmph,
          max_walking_time, max_snap_distance, arrive_by] = kTravelTimesFromCoordinate.extract(a);

    // Exclusions and walking options are nested aggregates in the order shown. The strings are
    // moved because the bindings are not read again.
    const queries::CoordinateTimesQuery query{
        origin,
        std::move(date),
        std::move(departure),
        max_transfers,
        {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
        {walking_speed_kmph, max_walking_time, max_snap_distance},
        arrive_by};
    // The lambda captures `net` and `query` by reference, so both must outlive the released call,
    // as they do here.
    auto times = released([&] { return queries::travel_times_from_coordinate(*net, query); });
    return journeys::stop_times_dict(or_raise(std::move(times)));
  });
}

// The doc string is a namespace-scope std::string declared before kMethods, so it is constructed
// first and outlives the PyMethodDef that points at its text.
const std::string kTravelTimesFromCoordinateDoc = kTravelTimesFromCoordinate.doc(
    "Earliest-arrival travel times from a coordinate to every reachable stop.\n\n"
    "The coordinate is linked to the walking street network (the stops within\n"
    "``max_walking_time`` on foot) and one RAPTOR run starts from those stops\n"
    "with their walking times; stops within walking reach appear with their\n"
    "walking time even without riding. Under whole-day ULTRA shortcuts, with\n"
    "nothing excluded, rides change over the shortcuts and every stop takes\n"
    "its best final walk from the stops around it. With ``arrive_by`` the\n"
    "coordinate is the destination, ``departure`` the arrival deadline, and\n"
    "every stop maps to the duration of its latest-departure journey arriving\n"
    "by it; arrive-by runs walk the base footpaths.\n\n"
    "Returns a dict {stop_id: seconds}; unreachable stops are absent. Raises\n"
    "ValueError without a street network (set_street_network), for invalid\n"
    "walking options, and\n"
    "for a coordinate that is not finite or lies farther than\n"
    "``max_snap_distance`` from the walking network.");

// The array holds one entry and no sentinel: collected() appends the sentinel when the class's
// tables are joined.
PyMethodDef kMethods[] = {kTravelTimesFromCoordinate.def(&travel_times_from_coordinate, kTravelTimesFromCoordinateDoc)};
MethodTable kTable{kMethods, {}};
// Runs during static initialisation, before make_class collects the tables of TransportNetwork.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::coordinate_times
