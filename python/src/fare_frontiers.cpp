// Fare frontier tables: TransportNetwork._fare_frontier_table and
// _zone_fare_frontier_table between stops, their _from_points forms between
// coordinate points, and the columns they return.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "fare_tables.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/queries/fare_frontiers.hpp"
#include "reports.hpp"
#include "street_modes.hpp"

namespace pelmor_py::fare_frontiers {

namespace {

namespace queries = pelmor_network::queries;
using network::ReadAccess;
using namespace params;

// {"from_index", "to_index", "cutoff", "travel_time_s", "fare", "rides"}: one
// entry per present cell, by origin, destination and cutoff, as Python lists.
Ref frontier_columns(const queries::FareFrontierRows& rows) {
  // Six parallel lists grown in step, so position k in every list describes the same cell.
  Ref from = check(PyList_New(0)), to = check(PyList_New(0)), cutoff = check(PyList_New(0)),
      travel = check(PyList_New(0)), fare = check(PyList_New(0)), rides = check(PyList_New(0));
  // Rows are indexed by origin, then destination, then one optional cell per cutoff; with 2
  // origins, 3 destinations, 2 cutoffs and every cell present, each list ends with 12 entries, and
  // each absent cell shortens all six lists by one.
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = 0; j < rows[i].size(); ++j)
      for (const auto& cell : rows[i][j]) {
        if (!cell) continue;
        // The origin and destination indices are positions in rows, cast from size_t to unsigned
        // for conversion; travel time and rides are cast the same way, while cutoff and fare are
        // converted as they are.
        append(from, to_py(static_cast<unsigned>(i)));
        append(to, to_py(static_cast<unsigned>(j)));
        append(cutoff, to_py(cell->cutoff));
        append(travel, to_py(static_cast<unsigned>(cell->travel_time)));
        append(fare, to_py(cell->fare));
        append(rides, to_py(static_cast<unsigned>(cell->rides)));
      }
  Ref dict = check(PyDict_New());
  set_item(dict, "from_index", std::move(from));
  set_item(dict, "to_index", std::move(to));
  set_item(dict, "cutoff", std::move(cutoff));
  set_item(dict, "travel_time_s", std::move(travel));
  set_item(dict, "fare", std::move(fare));
  set_item(dict, "rides", std::move(rides));
  return dict;
}

// Used for the unsnapped_from and unsnapped_to lists of the point forms.
Ref index_list(const std::vector<std::uint32_t>& values) {
  Ref list = check(PyList_New(0));
  for (std::uint32_t v : values) append(list, to_py(static_cast<unsigned>(v)));
  return list;
}

// Parameter objects shared by the four method specs below, so the names and defaults are identical
// across them; exact defaults to True and max_duration and departure_step to None.
constexpr Required<std::vector<std::string>> kFromStops{"from_stops"};
constexpr Required<std::vector<std::string>> kToStops{"to_stops"};
constexpr Required<std::string> kDeparture{"departure"};
constexpr Required<Dict> kFareDict{"fares"};
constexpr Required<std::vector<double>> kCutoffs{"cutoffs"};
constexpr NoneDefault<std::uint32_t> kMaxDuration{"max_duration"};
constexpr Default<bool> kExact{"exact", true};
constexpr NoneDefault<std::uint32_t> kDepartureStep{"departure_step"};

// The rule-based table takes exact; the zone table below omits it, and its handler always passes
// true.
constexpr auto kRuleTable = method("_fare_frontier_table", kFromStops, kToStops, kDate, kDeparture, kWindow, kFareDict,
                                   kCutoffs, kMaxTransfers, kMaxDuration, kExact, kDepartureStep);
constexpr auto kZoneTable = method("_zone_fare_frontier_table", kFromStops, kToStops, kDate, kDeparture, kWindow,
                                   kFareDict, kCutoffs, kMaxTransfers, kMaxDuration, kDepartureStep);
// The point forms replace the two stop lists with origins and destinations and append the three
// walking options at the end, which their handlers gather into one braced member of the query.
constexpr auto kRulePoints = method("_fare_frontier_table_from_points", streets::kOrigins, streets::kDestinations,
                                    kDate, kDeparture, kWindow, kFareDict, kCutoffs, kMaxTransfers, kMaxDuration,
                                    kExact, kDepartureStep, kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance);
constexpr auto kZonePoints = method("_zone_fare_frontier_table_from_points", streets::kOrigins, streets::kDestinations,
                                    kDate, kDeparture, kWindow, kFareDict, kCutoffs, kMaxTransfers, kMaxDuration,
                                    kDepartureStep, kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance);

// Packs the arguments shared by all four methods, in field order; the fares dict is not read here
// but wrapped in a reader, so the engine walks it at its own point in the check order.
queries::FareFrontierOptions options(queries::FareForm form, std::string date, std::string departure,
                                     std::uint32_t window, const Dict& fares, std::vector<double> cutoffs,
                                     std::uint8_t max_transfers, std::optional<std::uint32_t> max_duration, bool exact,
                                     std::optional<std::uint32_t> departure_step) {
  return {form,
          std::move(date),
          std::move(departure),
          window,
          fare_tables::reader(std::optional<Dict>(fares)),
          std::move(cutoffs),
          max_transfers,
          max_duration,
          exact,
          departure_step};
}

// The network read access and the query reports are both created before released and outlive it,
// because the query runs with reports.reporting() as it reports.
Ref stop_table(PyObject* self, queries::FareFrontierTableQuery query) {
  ReadAccess net(self);
  logging::QueryReports reports;
  auto rows = released([&] { return queries::fare_frontier_table(*net, query, reports.reporting()); });
  return frontier_columns(or_raise(std::move(rows)));
}

// Starts from the same columns as the stop form, then adds the indices of points that could not be
// snapped to the walking network.
Ref point_table(PyObject* self, queries::PointFareFrontierQuery query) {
  ReadAccess net(self);
  logging::QueryReports reports;
  auto found = released([&] { return queries::fare_frontier_table_from_points(*net, query, reports.reporting()); });
  // A refusal is raised here, before any column is built.
  queries::PointFareFrontierRows table = or_raise(std::move(found));
  Ref dict = frontier_columns(table.rows);
  set_item(dict, "unsnapped_from", index_list(table.unsnapped_from));
  set_item(dict, "unsnapped_to", index_list(table.unsnapped_to));
  return dict;
}

PyObject* fare_frontier_table(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kRuleTable.parse(args, nargs, kwnames);
    auto [from_stops, to_stops, date, departure, window, fares, cutoffs, max_transfers, max_duration, exact,
          departure_step] = kRuleTable.extract(a);
    // The query is built from the two stop lists followed by the shared options.
    return stop_table(self, {std::move(from_stops), std::move(to_stops),
                             options(queries::FareForm::Rule, std::move(date), std::move(departure), window, fares,
                                     std::move(cutoffs), max_transfers, max_duration, exact, departure_step)});
  });
}

PyObject* zone_fare_frontier_table(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kZoneTable.parse(args, nargs, kwnames);
    auto [from_stops, to_stops, date, departure, window, fares, cutoffs, max_transfers, max_duration, departure_step] =
        kZoneTable.extract(a);
    // The exact flag is fixed to true, so the zone frontier is always computed with the exact
    // discipline whatever the caller passes.
    return stop_table(self, {std::move(from_stops), std::move(to_stops),
                             options(queries::FareForm::Zone, std::move(date), std::move(departure), window, fares,
                                     std::move(cutoffs), max_transfers, max_duration, true, departure_step)});
  });
}

PyObject* fare_frontier_table_from_points(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kRulePoints.parse(args, nargs, kwnames);
    auto [origins, destinations, date, departure, window, fares, cutoffs, max_transfers, max_duration, exact,
          departure_step, walking_speed_kmph, max_walking_time, max_snap_distance] = kRulePoints.extract(a);
    // Origins and destinations are converted by streets::lat_lons before they enter the query.
    return point_table(self, {streets::lat_lons(origins),
                              streets::lat_lons(destinations),
                              options(queries::FareForm::Rule, std::move(date), std::move(departure), window, fares,
                                      std::move(cutoffs), max_transfers, max_duration, exact, departure_step),
                              {walking_speed_kmph, max_walking_time, max_snap_distance}});
  });
}

PyObject* zone_fare_frontier_table_from_points(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                               PyObject* kwnames) {
  return boundary([&] {
    const Args a = kZonePoints.parse(args, nargs, kwnames);
    auto [origins, destinations, date, departure, window, fares, cutoffs, max_transfers, max_duration, departure_step,
          walking_speed_kmph, max_walking_time, max_snap_distance] = kZonePoints.extract(a);
    // The same layout as the rule-based point form, except that exact is fixed to true.
    return point_table(self, {streets::lat_lons(origins),
                              streets::lat_lons(destinations),
                              options(queries::FareForm::Zone, std::move(date), std::move(departure), window, fares,
                                      std::move(cutoffs), max_transfers, max_duration, true, departure_step),
                              {walking_speed_kmph, max_walking_time, max_snap_distance}});
  });
}

const std::string kRuleTableDoc = kRuleTable.doc(
    "The stop-to-stop (time, fare) frontier over a departure window:\n"
    "per (pair, cutoff) the minimum travel time with its exact fare\n"
    "and rides, flattened into columns. Rule-based fare tables only;\n"
    "each origin boards at its stop, and the direct walk joins each\n"
    "cell as the zero-fare candidate. Internal.");
const std::string kZoneTableDoc = kZoneTable.doc(
    "The stop-to-stop (time, fare) frontier under a zone fare\n"
    "structure: the exact zone-ticket state machine, the same\n"
    "product shape and departure disciplines as the rule-based\n"
    "frontier. Always exact \u2014 there is no fast discipline to trade\n"
    "down to. Internal.");
const std::string kRulePointsDoc = kRulePoints.doc(
    "The point-to-point (time, fare) frontier: walking access and\n"
    "egress over the street network, the direct walk joining each\n"
    "cell as the zero-fare candidate, unsnapped points reported.\n"
    "Internal.");
const std::string kZonePointsDoc = kZonePoints.doc(
    "The point-to-point (time, fare) frontier under a zone fare\n"
    "structure: street access and egress, the direct walk as the\n"
    "zero-fare candidate, unsnapped points reported \u2014 the zone\n"
    "engine with seed walks off, since the street rows arrive\n"
    "walk-complete. Internal.");

// All four frontier methods are registered on TransportNetwork through this one table.
PyMethodDef kMethods[] = {
    kRuleTable.def(&fare_frontier_table, kRuleTableDoc),
    kZoneTable.def(&zone_fare_frontier_table, kZoneTableDoc),
    kRulePoints.def(&fare_frontier_table_from_points, kRulePointsDoc),
    kZonePoints.def(&zone_fare_frontier_table_from_points, kZonePointsDoc),
};
MethodTable kTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::fare_frontiers
