// Batched multi-criteria journeys between two lists of coordinate points:
// TransportNetwork.mc_frontier_table_from_points and
// mc_frontier_matrix_from_points.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "exclusions.hpp"
#include "frontier_columns.hpp"
#include "installed_streets.hpp"
#include "journeys.hpp"
#include "logging.hpp"
#include "mc_queries.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/door_to_door.hpp"
#include "pelmor_network/mc_points.hpp"
#include "pelmor_network/mctbtr.hpp"
#include "pelmor_network/mcultra.hpp"
#include "pelmor_core/routers/common/time.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"
#include "point_queries.hpp"
#include "points.hpp"
#include "requests.hpp"
#include "street_modes.hpp"

namespace pelmor_py::mc_points {

namespace {

namespace core = pelmor_network::mc_points;
namespace d2d = pelmor_network::door_to_door;
namespace mc = pelmor_core::routers::mc;
using network::ReadAccess;
using pelmor_network::TransportNetwork;
using pelmor_core::routers::tbtr::view::DayView;
using namespace params;

constexpr auto kTable = method("mc_frontier_table_from_points", streets::kOrigins, streets::kDestinations, kDate,
                               Required<std::string>{"departure"}, kFactors, kWindow, kMaxTransfers, kBucket,
                               kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance, kExcludeRoutes, kExcludeTrips,
                               kExcludeStops, kMaxSlower, kRouter);
constexpr auto kMatrix = method("mc_frontier_matrix_from_points", streets::kOrigins, streets::kDestinations, kDate,
                                Required<std::string>{"departure"}, kFactors, kWindow, kMaxTransfers, kBucket,
                                kWalkingSpeed, kMaxWalkingTime, kMaxSnapDistance, Default<bool>{"geometries", false},
                                kExcludeRoutes, kExcludeTrips, kExcludeStops, kMaxSlower, kRouter);

// The arguments both methods share after conversion.
struct PointFrontierArgs {
  const std::vector<streets::LatLon>& origins;
  const std::vector<streets::LatLon>& destinations;
  const std::string& date;
  const std::string& departure;
  const std::vector<FactorRow>& factors;
  std::uint32_t window;
  std::uint8_t max_transfers;
  double bucket;
  points::WalkingArgs walking;
  bool geometries;
  exclusions::ExclusionLists excluded;
  std::optional<std::uint32_t> max_slower;
  const std::string& router;
};

// A validated query's answer and what shaping it reads.
struct Answer {
  std::uint32_t departure = 0;
  std::vector<double> factors;
  const pelmor_core::transfers::Transfers* transfers = nullptr;
  core::McPointFrontiers found;
};

// Validates the query in the documented order, then runs it with the
// interpreter lock released.
Answer run(const TransportNetwork& net, const PointFrontierArgs& q) {
  const auto& distances = mc_queries::frontier_checks(net, q.bucket, q.router, q.window, q.geometries);
  const auto& g = network::installed_streets(net);
  const point_queries::WalkInputs walk = point_queries::walk_inputs(
      q.walking.walking_speed_kmph, q.walking.max_walking_time, q.walking.max_snap_distance, q.origins,
      q.destinations);
  mc_queries::FrontierFrame frame = mc_queries::frontier_frame(net, q.factors, q.excluded, q.router, q.departure,
                                                               q.date);
  Answer out{frame.departure, std::move(frame.factors), nullptr, {}};
  out.transfers = frame.masks ? &net.transfers : &pelmor_network::emissions_transfers(net, out.factors);
  const auto prototype = requests::make_request({}, {}, std::move(frame.services), std::move(frame.previous),
                                                frame.masks, frame.departure, q.max_transfers);
  core::McPointQuery query{walk.from, walk.to, prototype, walk.limits, q.window, q.max_slower};

  logging::ProgressTicker ticker("journey frontiers", walk.from.size());
  std::optional<mc::products::McResult<core::McPointFrontiers>> result;
  {
    NoGil released;
    const DayView view = DayView::for_date(net.timetable(), prototype.services, prototype.previous_services);
    const mc::products::Inputs in{view, net.timetable(), *out.transfers, distances, out.factors, q.bucket};
    std::optional<pelmor_network::McTbtrEngine> engine;
    if (frame.mctbtr)
      query.mctbtr = &engine.emplace(pelmor_network::mctbtr_engine(
          net, *out.transfers, distances, out.factors, q.date, prototype.services, prototype.previous_services));
    result = core::point_frontiers(g, in, query, ticker.callback());
  }
  out.found = or_raise(std::move(*result));
  return out;
}

PyObject* mc_frontier_table_from_points(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                        PyObject* kwnames) {
  return boundary([&] {
    const Args a = kTable.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [origins, destinations, date, departure, factor_rows, window, max_transfers, bucket, walking_speed_kmph,
          max_walking_time, max_snap_distance, exclude_routes, exclude_trips, exclude_stops, max_slower, router] =
        kTable.extract(a);
    Answer answer = run(*net, {origins, destinations, date, departure, factor_rows, window, max_transfers, bucket,
                               {walking_speed_kmph, max_walking_time, max_snap_distance}, false,
                               {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
                               max_slower, router});
    const auto& distances = *net->trip_distances;
    frontiers::FrontierColumns columns;
    for (std::size_t i = 0; i < answer.found.cells.size(); ++i)
      for (std::size_t j = 0; j < answer.found.cells[i].size(); ++j) {
        const core::McCell& cell = answer.found.cells[i][j];
        std::optional<frontiers::FrontierRow> walk;
        if (cell.walk)
          walk = frontiers::FrontierRow{
              answer.departure, pelmor_core::routers::common::saturating_add(answer.departure, cell.walk->seconds),
              0, 0.0};
        columns.push_journeys(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j), distances,
                              answer.factors, cell.kept, walk);
      }
    Ref dict = std::move(columns).into_dict();
    point_queries::put_unsnapped(dict, std::move(answer.found.unsnapped_from), std::move(answer.found.unsnapped_to));
    return dict;
  });
}

PyObject* mc_frontier_matrix_from_points(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                         PyObject* kwnames) {
  return boundary([&] {
    const Args a = kMatrix.parse(args, nargs, kwnames);
    ReadAccess net(self);
    auto [origins, destinations, date, departure, factor_rows, window, max_transfers, bucket, walking_speed_kmph,
          max_walking_time, max_snap_distance, geometries, exclude_routes, exclude_trips, exclude_stops, max_slower,
          router] = kMatrix.extract(a);
    Answer answer = run(*net, {origins, destinations, date, departure, factor_rows, window, max_transfers, bucket,
                               {walking_speed_kmph, max_walking_time, max_snap_distance}, geometries,
                               {std::move(exclude_routes), std::move(exclude_trips), std::move(exclude_stops)},
                               max_slower, router});
    const core::McPointFrontiers& found = answer.found;
    const auto from = streets::lat_lons(origins);
    const auto to = streets::lat_lons(destinations);
    const std::vector<pelmor_core::streets::WalkedStop> none;
    Ref matrix = check(PyList_New(0));
    for (std::size_t i = 0; i < found.cells.size(); ++i) {
      Ref row = check(PyList_New(0));
      const auto& access = found.origin_links[i] ? *found.origin_links[i] : none;
      for (std::size_t j = 0; j < found.cells[i].size(); ++j) {
        const core::McCell& cell = found.cells[i][j];
        const auto& egress = found.destination_links[j] ? *found.destination_links[j] : none;
        const d2d::WalkMaps maps = cell.kept.empty() ? d2d::WalkMaps{} : d2d::walk_maps(access, egress);
        std::optional<d2d::Endpoints> ends;
        if (found.origin_snaps[i] && found.destination_snaps[j])
          ends = d2d::Endpoints{{*found.origin_snaps[i], from[i].first, from[i].second},
                                {*found.destination_snaps[j], to[j].first, to[j].second}};
        append(row, journeys::mc_cell_journeys(*net, cell, answer.departure, maps, geometries, *answer.transfers,
                                               ends ? &*ends : nullptr));
      }
      append(matrix, std::move(row));
    }
    Ref dict = check(PyDict_New());
    set_item(dict, "journeys", std::move(matrix));
    point_queries::put_unsnapped(dict, std::move(answer.found.unsnapped_from), std::move(answer.found.unsnapped_to));
    return dict;
  });
}

constexpr const char* kShared =
    "For every (origin, destination) pair of (lat, lon) points the journeys\n"
    "of ``mc_frontier_table`` between the stops each point reaches on foot:\n"
    "one multi-criteria window profile per origin from its walked stops\n"
    "(within ``max_walking_time``), each destination reached by its walk from\n"
    "its stops, run in parallel. When the two points are joined by a walk\n"
    "within ``max_walking_time`` (0 s between equal points), a riding journey\n"
    "not strictly quicker than that walk is dropped, and the zero-emission\n"
    "walk-only journey leaving at ``departure`` joins the cell when both\n"
    "points snap (with ``max_slower``, only when it arrives at most that many\n"
    "seconds after the cell's earliest riding arrival). Without exclusions,\n"
    "rides change over the whole-day McULTRA shortcuts when they were\n"
    "computed for exactly these ``factors``, else over the installed\n"
    "footpaths. Requires trip distances and a street network.\n"
    "``router`` 'raptor' runs multi-criteria RAPTOR and 'tbtr' multi-criteria\n"
    "TBTR over the same transfers (computing the day's McTBTR set unless the\n"
    "one stored by ``compute_mctbtr_transfers`` has this ``date`` and these\n"
    "factors); both give the same journeys. 'auto' runs McTBTR when the\n"
    "stored set matches and there are no exclusions, else McRAPTOR.\n\n";

const std::string kTableDoc = kTable.doc(
    std::string("Pareto frontiers between two point lists as flat columns.\n\n") + kShared +
    "Returns the columns of ``mc_frontier_table`` (the walk-only journey a\n"
    "row of 0 rides and 0.0 grams, sorted and marked like any other) with\n"
    "\"from_index\" / \"to_index\" positions in ``origins`` / ``destinations``,\n"
    "then \"unsnapped_from\" and \"unsnapped_to\": uint32 positions of the points\n"
    "farther than ``max_snap_distance`` from the walking network.");
const std::string kMatrixDoc = kMatrix.doc(
    std::string("Pareto frontiers between two point lists as journey dicts.\n\n") + kShared +
    "Returns {\"journeys\": ``result[i][j]``, the walk-only journey first when\n"
    "it joins, then the riding journeys sorted by departure, arrival and\n"
    "rides; \"unsnapped_from\", \"unsnapped_to\": as in the table form}. With\n"
    "``geometries`` the legs carry WKB geometries (leg geometries must be\n"
    "installed).");

PyMethodDef kMethods[] = {
    kTable.def(&mc_frontier_table_from_points, kTableDoc),
    kMatrix.def(&mc_frontier_matrix_from_points, kMatrixDoc),
};
MethodTable kMethodTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::TransportNetwork, kMethodTable);

}  // namespace

}  // namespace pelmor_py::mc_points
