// Carriage queries of TransportNetwork: _carriage_travel_times,
// _carriage_route and _carriage_time_matrix, for a traveller who may take a
// vehicle along, with the street legs reduced per plane by the caller.
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/queries/carriage.hpp"
#include "reports.hpp"
#include "worker_pools.hpp"

namespace pelmor_py::carriage {

namespace {

namespace queries = pelmor_network::queries;
using network::ReadAccess;
using queries::CarryingRow;
using queries::OffsetRow;
using namespace params;

using TransferMode = std::tuple<std::string, double>;
using ParkStops = std::vector<std::string>;

// Packs the journey options shared by all three methods. transfer_mode starts empty and is set
// only when the caller passed a (name, value) tuple, so (name, 4.5) becomes TransferMode{name,
// 4.5}. The tuple comes by const reference, so its parts are copied, while the other inputs are
// moved in.
queries::CarriageOptions options_of(std::string date, std::string departure, std::uint8_t max_transfers,
                                    std::string unknown_rule, std::optional<ParkStops> park_stops,
                                    const std::optional<TransferMode>& mode) {
  queries::CarriageOptions o{std::move(date),         std::move(departure),  max_transfers,
                             std::move(unknown_rule), std::move(park_stops), std::nullopt};
  if (mode) o.transfer_mode = queries::TransferMode{std::get<0>(*mode), std::get<1>(*mode)};
  return o;
}

// Descriptors shared by the three methods. Park stops and transfer mode default to None; the rest
// are required.
constexpr Required<CarryingRow> kCarryingAccess{"carrying_access"};
constexpr Required<OffsetRow> kFreeAccess{"free_access"};
constexpr Required<std::string> kUnknownRule{"unknown_rule"};
constexpr NoneDefault<ParkStops> kParkStops{"park_stops"};
constexpr NoneDefault<TransferMode> kTransferMode{"transfer_mode"};

constexpr auto kTravelTimes =
    method("_carriage_travel_times", kCarryingAccess, kFreeAccess, kDate, Required<std::string>{"departure"},
           kMaxTransfersRequired, kUnknownRule, kParkStops, kTransferMode, kWorkers);

PyObject* travel_times(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    // Arguments are extracted before the network is borrowed. options_of then takes date,
    // departure, unknown_rule and park_stops by move.
    const Args a = kTravelTimes.parse(args, nargs, kwnames);
    auto [carrying, free, date, departure, max_transfers, unknown_rule, park_stops, transfer_mode, workers] =
        kTravelTimes.extract(a);
    ReadAccess net(self);
    const auto options = options_of(std::move(date), std::move(departure), max_transfers, std::move(unknown_rule),
                                    std::move(park_stops), transfer_mode);
    auto times = released([&] {
      return queries::carriage_travel_times(*net, carrying, free, options,
                                            workers::pool_of("carriage_travel_times", workers));
    });
    const auto rows = or_raise(std::move(times));
    Ref out = check(PyDict_New());
    // Keys are the ids as C strings, so a later row with an equal id replaces an earlier one.
    // Seconds become Python ints.
    for (const auto& [id, seconds] : rows) set_item(out, id.c_str(), to_py(static_cast<unsigned long>(seconds)));
    return out;
  });
}

// The route takes a separate egress row for each plane, next to the per-plane access rows.
constexpr auto kRoute =
    method("_carriage_route", kCarryingAccess, kFreeAccess, Required<OffsetRow>{"carrying_egress"},
           Required<OffsetRow>{"free_egress"}, kDate, Required<std::string>{"departure"}, kMaxTransfersRequired,
           kUnknownRule, Required<bool>{"geometries"}, kParkStops, kTransferMode);

template <class T>
Ref maybe(const std::optional<T>& v) {
  return v ? to_py(*v) : none();
}

// Turns one reconstructed leg into the dict Python sees. Egress records are handled before kind is
// looked at, and they carry only type, carrying, from_stop and the two times. carrying is true
// exactly when the leg is on plane 0.
Ref leg_dict(const queries::CarriageLegRecord& r) {
  using Kind = queries::carriage::CarriageLeg::Kind;
  const auto& leg = r.leg;
  Ref d = check(PyDict_New());
  // The lambda writes into d by reference. Calling it at different points decides where the time
  // keys fall in the dict's insertion order.
  const auto times = [&] {
    set_item(d, "departure_s", to_py(static_cast<unsigned long>(leg.departure)));
    set_item(d, "arrival_s", to_py(static_cast<unsigned long>(leg.arrival)));
  };
  if (r.egress) {
    set_item(d, "type", to_py("egress"));
    set_item(d, "carrying", to_py(leg.plane == 0));
    set_item(d, "from_stop", to_py(r.from_id));
    times();
    return d;
  }
  switch (leg.kind) {
    case Kind::Access:
      set_item(d, "type", to_py("access"));
      set_item(d, "carrying", to_py(leg.plane == 0));
      set_item(d, "to_stop", to_py(r.to_id));
      break;
    // Transit puts the times between the stops and its extras, so it returns early. Every other
    // kind leaves the switch and gets its times last.
    case Kind::Transit: {
      set_item(d, "type", to_py("transit"));
      set_item(d, "trip_id", to_py(r.trip_id));
      set_item(d, "route_id", to_py(r.route_id));
      set_item(d, "route_short_name", maybe(r.route_short_name));
      set_item(d, "board_stop", to_py(r.from_id));
      set_item(d, "alight_stop", to_py(r.to_id));
      times();
      // leg.flag is read as bike_aboard on a transit leg and as ride on a transfer.
      set_item(d, "bike_aboard", to_py(leg.flag));
      set_item(d, "distance_m", maybe(r.distance_m));
      set_item(d, "distance_provenance", maybe(r.distance_provenance));
      // The geometry's bytes are viewed as chars with their exact size before bytes_to_py; a
      // missing geometry gives None.
      set_item(d, "geometry",
               r.geometry ? bytes_to_py(
                                std::string_view(reinterpret_cast<const char*>(r.geometry->data()), r.geometry->size()))
                          : none());
      return d;
    }
    case Kind::Transfer:
      set_item(d, "type", to_py("transfer"));
      set_item(d, "ride", to_py(leg.flag));
      set_item(d, "from_stop", to_py(r.from_id));
      set_item(d, "to_stop", to_py(r.to_id));
      break;
    case Kind::Park:
      set_item(d, "type", to_py("park"));
      // A park leg names its stop through to_id only.
      set_item(d, "stop", to_py(r.to_id));
      break;
  }
  times();
  return d;
}

PyObject* route(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kRoute.parse(args, nargs, kwnames);
    auto [carrying, free, carrying_egress, free_egress, date, departure, max_transfers, unknown_rule, geometries,
          park_stops, transfer_mode] = kRoute.extract(a);
    ReadAccess net(self);
    const auto options = options_of(std::move(date), std::move(departure), max_transfers, std::move(unknown_rule),
                                    std::move(park_stops), transfer_mode);
    // Unlike the travel times and the matrix, the route search takes no worker pool.
    auto journeys = released([&] {
      return queries::carriage_route(*net, carrying, free, carrying_egress, free_egress, options, geometries);
    });
    const auto found = or_raise(std::move(journeys));
    // Each journey becomes a dict of departure, arrival, rides and legs. Journeys stay in the
    // order the query returned them, and legs in their chain order.
    Ref out = check(PyList_New(0));
    for (const auto& j : found) {
      Ref d = check(PyDict_New());
      set_item(d, "departure_s", to_py(static_cast<unsigned long>(j.departure)));
      set_item(d, "arrival_s", to_py(static_cast<unsigned long>(j.arrival)));
      set_item(d, "rides", to_py(static_cast<unsigned long>(j.rides)));
      Ref legs = check(PyList_New(0));
      for (const auto& leg : j.legs) append(legs, leg_dict(leg));
      set_item(d, "legs", std::move(legs));
      append(out, std::move(d));
    }
    return out;
  });
}

constexpr auto kMatrix =
    method("_carriage_time_matrix", Required<std::vector<CarryingRow>>{"carrying_rows"},
           Required<std::vector<OffsetRow>>{"free_rows"}, Required<std::vector<OffsetRow>>{"carrying_egress_rows"},
           Required<std::vector<OffsetRow>>{"free_egress_rows"}, kDate, Required<std::string>{"departure"},
           kMaxTransfersRequired, kUnknownRule, kParkStops, kTransferMode, kWorkers);

PyObject* matrix(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kMatrix.parse(args, nargs, kwnames);
    auto [carrying_rows, free_rows, carrying_egress_rows, free_egress_rows, date, departure, max_transfers,
          unknown_rule, park_stops, transfer_mode, workers] = kMatrix.extract(a);
    ReadAccess net(self);
    // The query is filled positionally: carrying rows, free rows, the two egress row lists, then
    // the shared options.
    const queries::CarriageMatrixQuery query{std::move(carrying_rows), std::move(free_rows),
                                             std::move(carrying_egress_rows), std::move(free_egress_rows),
                                             options_of(std::move(date), std::move(departure), max_transfers,
                                                        std::move(unknown_rule), std::move(park_stops), transfer_mode)};
    // reports is made before the released call and outlives it, so the reporting handed into the
    // search stays valid for the whole call.
    logging::QueryReports reports;
    auto cells = released([&] {
      return queries::carriage_time_matrix(*net, query, workers::pool_of("carriage_time_matrix", workers),
                                           reports.reporting());
    });
    const auto rows = or_raise(std::move(cells));
    Ref out = check(PyList_New(0));
    for (const auto& row : rows) {
      Ref r = check(PyList_New(0));
      // Rows keep the query's shape. An empty cell becomes None and a filled one its seconds as an
      // int, so a row [120, empty] becomes [120, None].
      for (const auto& cell : row) append(r, cell ? to_py(static_cast<unsigned long>(*cell)) : none());
      append(out, std::move(r));
    }
    return out;
  });
}

const std::string kTravelTimesDoc = kTravelTimes.doc(
    "Earliest arrival at every reachable stop under a carriage\n"
    "policy: the two-plane possession-state search, the reported\n"
    "time the cross-plane minimum. Seeds arrive pre-reduced per\n"
    "plane (Carrying from the policy reduction, Free from the\n"
    "walking-only reduction \u2014 carriage is optional). Internal.");
const std::string kRouteDoc = kRoute.doc(
    "The carriage journeys on the ``(arrival, rides)`` frontier: per\n"
    "round the planes fold their egress offsets (Carrying may cycle\n"
    "out, Free walks), a round joins the frontier when its cross-\n"
    "plane best strictly beats every earlier round, and each kept\n"
    "chain reconstructs into ``route_between_stops``-shaped legs\n"
    "plus the carriage extras (``bike_aboard`` transit flags,\n"
    "``park`` events, ``ride`` transfers in the carried mode).\n"
    "Internal.");
const std::string kMatrixDoc = kMatrix.doc(
    "The carriage time matrix core: per-origin pre-reduced plane seeds\n"
    "and per-destination pre-reduced plane egress offsets in, seconds\n"
    "from the departure out, None where unreachable. One possession-state\n"
    "search per origin runs in parallel; each destination then folds its\n"
    "carried egress over the Carrying plane only and its walking egress\n"
    "over the Free plane only. Internal.");

// All three methods join TransportNetwork through the table below, which is registered during
// static initialisation.
PyMethodDef kMethods[] = {
    kTravelTimes.def(&travel_times, kTravelTimesDoc),
    kRoute.def(&route, kRouteDoc),
    kMatrix.def(&matrix, kMatrixDoc),
};

MethodTable kTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::carriage
