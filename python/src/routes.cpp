// Journeys and one-origin travel times between stops:
// TransportNetwork.route_between_stops and travel_times_from_stop, with the
// request and replay helpers they share with the other journey queries.
#include "routes.hpp"

#include <fmt/format.h>

#include "args.hpp"
#include "options.hpp"
#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "routes_reverse.hpp"
#include "time_matrices.hpp"

namespace pelmor_py::routes {

using pelmor_core::check_invariant;
using pelmor_core::routers::raptor::Raptor;
using pelmor_core::timetable::StopIdx;

std::vector<StopOffset> resolve_offsets(const TransportNetwork& net, const OffsetRow& row) {
  std::vector<StopOffset> offsets;
  offsets.reserve(row.size());
  for (const auto& [id, seconds] : row) offsets.emplace_back(options::resolve_stop(net, id), seconds);
  return offsets;
}

std::vector<std::vector<StopOffset>> resolve_rows(const TransportNetwork& net, std::span<const OffsetRow> rows) {
  std::vector<std::vector<StopOffset>> out;
  out.reserve(rows.size());
  for (const OffsetRow& row : rows) out.push_back(resolve_offsets(net, row));
  return out;
}

Request make_request(std::vector<StopOffset> access, std::vector<StopOffset> egress, std::vector<bool> services,
                     std::vector<bool> previous_services, std::shared_ptr<const Exclusions> exclusions,
                     std::uint32_t departure, std::uint8_t max_transfers) {
  return Request{.access = std::move(access),
                 .egress = std::move(egress),
                 .services = std::move(services),
                 .previous_services = std::move(previous_services),
                 .exclusions = std::move(exclusions),
                 .departure = departure,
                 .max_transfers = max_transfers};
}

Ref route_request(const TransportNetwork& net, const Request& request, std::optional<std::uint32_t> window,
                  bool geometries) {
  const auto journeys = window ? Raptor{}.route_range(net.timetable(), net.transfers, request, *window)
                               : Raptor{}.route(net.timetable(), net.transfers, request);
  Ref list = check(PyList_New(0));
  for (const auto& journey : journeys)
    append(list, options::journey_to_dict(net, journey, nullptr, nullptr, geometries, net.transfers));
  return list;
}

Ref arrivals_dict(const TransportNetwork& net, std::span<const std::optional<std::uint32_t>> arrivals,
                  std::uint32_t departure) {
  Ref dict = check(PyDict_New());
  for (std::size_t s = 0; s < arrivals.size(); ++s) {
    if (!arrivals[s]) continue;
    Ref key = to_py(options::public_stop_id(net, StopIdx(static_cast<std::uint32_t>(s))));
    Ref value = to_py(*arrivals[s] - departure);
    check_status(PyDict_SetItem(dict.get(), key.get(), value.get()));
  }
  return dict;
}

namespace {

using network::ReadAccess;
using options::or_raise;

// The request of a stop query boarding at `origin` (access [(origin, 0)]).
Request stop_request(const TransportNetwork& net, std::string_view date, std::vector<StopOffset> access,
                     std::vector<StopOffset> egress, std::shared_ptr<const options::Exclusions> exclusions,
                     std::uint32_t departure, std::uint8_t max_transfers) {
  return make_request(std::move(access), std::move(egress), options::active_services(net, date),
                      options::active_services_previous(net, date), std::move(exclusions), departure, max_transfers);
}

PyObject* route_between_stops(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    Args a("route_between_stops",
           {"from_stop", "to_stop", "date", "departure", "max_transfers", "window", "exclude_routes", "exclude_trips",
            "exclude_stops", "walking_speed_kmph", "max_walking_time", "max_snap_distance", "geometries",
            "arrive_by"},
           4, args, nargs, kwnames);
    ReadAccess net(self);
    const auto from_stop = a.get<std::string>(0);
    const auto to_stop = a.get<std::string>(1);
    const auto date = a.get<std::string>(2);
    const auto departure = a.get<std::string>(3);
    const auto max_transfers = a.get_or<std::uint8_t>(4, 7);
    const auto window = a.maybe<std::uint32_t>(5);
    const auto [exclude_routes, exclude_trips, exclude_stops] = options::exclusion_lists(a, 6);
    [[maybe_unused]] const auto walking_speed_kmph = a.get_or<double>(9, 3.6);
    [[maybe_unused]] const auto max_walking_time = a.get_or<double>(10, 7200.0);
    const auto max_snap_distance = a.get_or<double>(11, 1600.0);
    const auto geometries = a.get_or<bool>(12, true);
    const auto arrive_by = a.get_or<bool>(13, false);

    const StopIdx origin = options::resolve_stop(*net, from_stop);
    const StopIdx destination = options::resolve_stop(*net, to_stop);
    auto exclusions = options::exclusion_masks(*net, exclude_routes, exclude_trips, exclude_stops);
    if (exclusions && (exclusions->stop_excluded(origin) || exclusions->stop_excluded(destination)))
      return check(PyList_New(0));

    // Door to door between the two stops' coordinates under whole-day ULTRA
    // shortcuts, so that walking at both ends and between rides is free.
    if (net->ultra_transfers && !arrive_by && !exclusions && time_matrices::whole_day_ultra(*net) &&
        time_matrices::stop_snaps_to_walking_network(*net, origin, max_snap_distance) &&
        time_matrices::stop_snaps_to_walking_network(*net, destination, max_snap_distance))
      pelmor_core::invariant_failed("stops snap only once the walking street network can route coordinates");

    const std::uint32_t at = or_raise(parse_time(departure));
    const Request request =
        stop_request(*net, date, {{origin, 0}}, {{destination, 0}}, std::move(exclusions), at, max_transfers);
    if (arrive_by) return reverse_route_request(*net, request, window, geometries);
    return route_request(*net, request, window, geometries);
  });
}

PyObject* travel_times_from_stop(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    Args a("travel_times_from_stop",
           {"from_stop", "date", "departure", "max_transfers", "exclude_routes", "exclude_trips", "exclude_stops",
            "walking_speed_kmph", "max_walking_time", "max_snap_distance", "arrive_by"},
           3, args, nargs, kwnames);
    ReadAccess net(self);
    const auto from_stop = a.get<std::string>(0);
    const auto date = a.get<std::string>(1);
    const auto departure = a.get<std::string>(2);
    const auto max_transfers = a.get_or<std::uint8_t>(3, 7);
    const auto [exclude_routes, exclude_trips, exclude_stops] = options::exclusion_lists(a, 4);
    [[maybe_unused]] const auto walking_speed_kmph = a.get_or<double>(7, 3.6);
    [[maybe_unused]] const auto max_walking_time = a.get_or<double>(8, 7200.0);
    const auto max_snap_distance = a.get_or<double>(9, 1600.0);
    const auto arrive_by = a.get_or<bool>(10, false);

    const StopIdx stop = options::resolve_stop(*net, from_stop);
    const std::uint32_t at = or_raise(parse_time(departure));
    auto exclusions = options::exclusion_masks(*net, exclude_routes, exclude_trips, exclude_stops);

    if (arrive_by) {
      // The stop is the destination and the time its deadline; the reverse
      // search walks the base footpaths, never ULTRA shortcuts.
      const Request request = stop_request(*net, date, {}, {{stop, 0}}, std::move(exclusions), at, max_transfers);
      const StopOffset walked[] = {{stop, 0}};
      return reverse_times_dict(*net, request, walked);
    }

    // Door to door from the stop's coordinate under whole-day ULTRA shortcuts.
    if (net->ultra_transfers && !exclusions && time_matrices::whole_day_ultra(*net) &&
        time_matrices::stop_snaps_to_walking_network(*net, stop, max_snap_distance))
      pelmor_core::invariant_failed("stops snap only once the walking street network can route coordinates");

    const Request request = stop_request(*net, date, {{stop, 0}}, {}, std::move(exclusions), at, max_transfers);
    const auto arrivals = Raptor{}.one_to_all(net->timetable(), net->transfers, request);
    check_invariant(arrivals.size() == net->timetable().stop_count, "arrival row length differs from the stop count");
    return arrivals_dict(*net, arrivals, at);
  });
}

PyMethodDef kMethods[] = {
    method_kw(
        "route_between_stops", &route_between_stops,
        "route_between_stops($self, from_stop, to_stop, date, departure, max_transfers=7, window=None, "
        "exclude_routes=..., exclude_trips=..., exclude_stops=..., walking_speed_kmph=3.6, "
        "max_walking_time=7200.0, max_snap_distance=1600.0, geometries=True, arrive_by=False)\n--\n\n"
        "Pareto-optimal journeys from one stop to another.\n\n"
        "Boards at ``from_stop`` and relaxes the installed footpaths between rides.\n"
        "Without ``window`` the journeys leave at ``departure`` and form the Pareto\n"
        "set over arrival and rides. With ``window`` (seconds) they form the\n"
        "departure-window profile over [departure, departure + window): each\n"
        "journey's departure is the latest moment the origin can be left to catch\n"
        "it; a window of 0 gives no journey. Journeys come sorted by departure,\n"
        "then rides. With ``arrive_by`` the time is an arrival deadline and the\n"
        "latest-departure journeys arriving by it are returned, latest first;\n"
        "with ``window`` they are the union of those for every deadline of\n"
        "[departure, departure + window) a minute apart, each rebuilt by a\n"
        "forward search so that its legs match the forward answer.\n\n"
        "An excluded origin or destination stop gives an empty list. Under\n"
        "whole-day ULTRA shortcuts with a walking street network installed the\n"
        "query runs door to door between the two stops' coordinates, and the\n"
        "walking parameters (speed in km/h, walking limit in seconds, snapping\n"
        "limit in metres) apply; otherwise they are ignored.\n\n"
        "Returns a list of journey dicts with the keys \"departure_s\", \"arrival_s\",\n"
        "\"rides\" and \"legs\"; with ``geometries`` legs carry WKB geometries where\n"
        "the network has them."),
    method_kw(
        "travel_times_from_stop", &travel_times_from_stop,
        "travel_times_from_stop($self, from_stop, date, departure, max_transfers=7, exclude_routes=..., "
        "exclude_trips=..., exclude_stops=..., walking_speed_kmph=3.6, max_walking_time=7200.0, "
        "max_snap_distance=1600.0, arrive_by=False)\n--\n\n"
        "Earliest-arrival travel times from one stop to every reachable stop.\n\n"
        "One search serves all destinations, so a travel-time matrix can be\n"
        "assembled origin by origin from this method. Returns a dict from public\n"
        "stop id to seconds, in stop order; unreachable stops are absent and the\n"
        "origin maps to 0. With ``arrive_by`` the stop is the destination, the\n"
        "time a deadline, and every origin stop maps to the duration of its\n"
        "latest-departure journey arriving by it. The walking parameters apply\n"
        "only door to door under whole-day ULTRA shortcuts with a walking street\n"
        "network installed."),
};
MethodTable kTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::routes
