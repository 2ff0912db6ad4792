// Batched multi-criteria journeys between two lists of stops:
// TransportNetwork.mc_frontier_table and mc_frontier_matrix.
#include <optional>
#include <string>
#include <vector>

#include "errors.hpp"
#include "exclusions.hpp"
#include "frontier_columns.hpp"
#include "ids.hpp"
#include "journeys.hpp"
#include "logging.hpp"
#include "mc_queries.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/mctbtr.hpp"
#include "pelmor_core/routers/mc/products.hpp"
#include "pelmor_core/routers/mctbtr/matrices.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"
#include "requests.hpp"

namespace pelmor_py::mc_frontiers {

namespace {

using network::ReadAccess;
using network::TransportNetwork;
using pelmor_core::journey::Journey;
using pelmor_core::routers::router::Request;
using pelmor_core::routers::tbtr::view::DayView;
using pelmor_core::timetable::StopIdx;
using namespace params;
namespace mc = pelmor_core::routers::mc;

inline constexpr Required<std::vector<std::string>> kFromStops{"from_stops"};
inline constexpr Required<std::vector<std::string>> kToStops{"to_stops"};

constexpr auto kTable = method("mc_frontier_table", kFromStops, kToStops, kDate, Required<std::string>{"departure"},
                               kFactors, kWindow, kMaxTransfers, kBucket, kExcludeRoutes, kExcludeTrips,
                               kExcludeStops, kMaxSlower, kRouter);
constexpr auto kMatrix = method("mc_frontier_matrix", kFromStops, kToStops, kDate, Required<std::string>{"departure"},
                                kFactors, kWindow, kMaxTransfers, kBucket, Default<bool>{"geometries", false},
                                kExcludeRoutes, kExcludeTrips, kExcludeStops, kMaxSlower, kRouter);

// A validated query and the engine's journeys per origin and target.
struct Frontiers {
  std::vector<double> factors;
  std::vector<std::vector<std::vector<Journey>>> journeys;
};

// Validates the query in the documented order, then runs the engine with the
// interpreter lock released.
Frontiers run(const TransportNetwork& net, const std::vector<std::string>& from_stops,
              const std::vector<std::string>& to_stops, const std::string& date, const std::string& departure_text,
              const std::vector<FactorRow>& factor_rows, std::uint32_t window, std::uint8_t max_transfers,
              double bucket, bool geometries, const exclusions::ExclusionLists& excluded,
              std::optional<std::uint32_t> max_slower, const std::string& router) {
  const auto& distances = mc_queries::frontier_checks(net, bucket, router, window, geometries);
  std::vector<StopIdx> origins, targets;
  for (const std::string& id : from_stops) origins.push_back(ids::resolve_stop(net, id));
  for (const std::string& id : to_stops) targets.push_back(ids::resolve_stop(net, id));
  mc_queries::FrontierFrame frame =
      mc_queries::frontier_frame(net, factor_rows, excluded, router, departure_text, date);
  std::vector<Request> requests;
  requests.reserve(origins.size());
  for (const StopIdx origin : origins)
    requests.push_back(
        requests::make_request({{origin, 0}}, {}, frame.services, frame.previous, frame.masks, frame.departure,
                               max_transfers));

  Frontiers out{std::move(frame.factors), {}};
  logging::ProgressTicker ticker("journey frontiers", requests.size());
  std::optional<mc::products::McResult<std::vector<std::vector<std::vector<Journey>>>>> result;
  {
    NoGil released;
    if (frame.mctbtr) {
      const auto engine = pelmor_network::mctbtr_engine(net, net.transfers, distances, out.factors, date,
                                                              frame.services, frame.previous);
      result = pelmor_core::routers::mctbtr::matrices::frontier_matrix_with_progress(
          engine, requests, targets, bucket, {}, false, targets.size(), window, max_slower, ticker.callback());
    } else {
      const DayView view = DayView::for_date(net.timetable(), frame.services, frame.previous);
      const mc::products::Inputs in{view, net.timetable(), net.transfers, distances, out.factors, bucket};
      const mc::products::Destinations stops{targets, {}, false, targets.size()};
      result = mc::products::frontier_matrix_with_progress(in, requests, stops, window, max_slower,
                                                           ticker.callback());
    }
  }
  out.journeys = or_raise(std::move(*result));
  return out;
}

PyObject* mc_frontier_table(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kTable.parse(args, nargs, kwnames);
    ReadAccess net(self);
    const auto [from_stops, to_stops, date, departure, factor_rows, window, max_transfers, bucket, exclude_routes,
                exclude_trips, exclude_stops, max_slower, router] = kTable.extract(a);
    const Frontiers f = run(*net, from_stops, to_stops, date, departure, factor_rows, window, max_transfers, bucket,
                            false, {exclude_routes, exclude_trips, exclude_stops}, max_slower, router);
    const auto& distances = *net->trip_distances;
    frontiers::FrontierColumns columns;
    for (std::size_t i = 0; i < f.journeys.size(); ++i)
      for (std::size_t j = 0; j < f.journeys[i].size(); ++j)
        columns.push_journeys(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j), distances, f.factors,
                              f.journeys[i][j]);
    return std::move(columns).into_dict();
  });
}

PyObject* mc_frontier_matrix(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kMatrix.parse(args, nargs, kwnames);
    ReadAccess net(self);
    const auto [from_stops, to_stops, date, departure, factor_rows, window, max_transfers, bucket, geometries,
                exclude_routes, exclude_trips, exclude_stops, max_slower, router] = kMatrix.extract(a);
    const Frontiers f = run(*net, from_stops, to_stops, date, departure, factor_rows, window, max_transfers, bucket,
                            geometries, {exclude_routes, exclude_trips, exclude_stops}, max_slower, router);
    Ref matrix = check(PyList_New(0));
    for (const auto& lists : f.journeys) {
      Ref row = check(PyList_New(0));
      for (const auto& cell : lists) {
        Ref journeys = check(PyList_New(0));
        for (const Journey& journey : cell)
          append(journeys, journeys::journey_to_dict(*net, journey, nullptr, geometries, net->transfers));
        append(row, std::move(journeys));
      }
      append(matrix, std::move(row));
    }
    return matrix;
  });
}

constexpr const char* kShared =
    "For every (origin, destination) pair the journeys that are Pareto-optimal\n"
    "over departure, arrival and emissions (compared in buckets of ``bucket``\n"
    "grams) for departures in [departure, departure + window), one\n"
    "multi-criteria window profile per origin, run in parallel. Journeys board\n"
    "at the origin stop and walk the installed footpaths after rides.\n"
    "``factors`` is a list of (trip_id, grams CO2e per passenger-kilometre);\n"
    "trips without a resolved factor are never ridden. With ``max_slower``\n"
    "(seconds) only journeys arriving at most that much after the fastest one\n"
    "of their departure are kept. Installed trip distances are required.\n"
    "``router`` 'raptor' runs multi-criteria RAPTOR and 'tbtr' multi-criteria\n"
    "TBTR, which first computes the day's McTBTR transfer set unless the one\n"
    "stored by ``compute_mctbtr_transfers`` has this ``date`` and these\n"
    "factors; both give the same journeys. 'auto' runs McTBTR when the\n"
    "stored set matches and there are no exclusions, else McRAPTOR.\n\n";

const std::string kTableDoc = kTable.doc(
    std::string("Pareto frontiers between two stop lists as flat columns.\n\n") + kShared +
    "Returns a dict of equal-length NumPy arrays \"from_index\", \"to_index\",\n"
    "\"departure_s\", \"arrival_s\", \"travel_time_s\", \"rides\", \"emissions\"\n"
    "and \"frontier\": one row per journey, cells in row-major order, each\n"
    "cell sorted by travel time then emissions, \"frontier\" marking the rows\n"
    "no other row of the cell beats on both.");
const std::string kMatrixDoc = kMatrix.doc(
    std::string("Pareto frontiers between two stop lists as journey dicts.\n\n") + kShared +
    "Returns ``result[i][j]``, the journeys from ``from_stops[i]`` to\n"
    "``to_stops[j]`` sorted by departure, arrival and rides; with\n"
    "``geometries`` transit legs carry WKB geometries (leg geometries must be\n"
    "installed).");

PyMethodDef kMethods[] = {
    kTable.def(&mc_frontier_table, kTableDoc),
    kMatrix.def(&mc_frontier_matrix, kMatrixDoc),
};
MethodTable kMethodTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::TransportNetwork, kMethodTable);

}  // namespace

}  // namespace pelmor_py::mc_frontiers
