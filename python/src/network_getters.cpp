// Read-only views of TransportNetwork: the getters over the feed, the
// timetable and the footpaths, the service calendar summary and per-trip
// bike permissions.
#include "network.hpp"

#include "pelmor_network/queries/network_views.hpp"

namespace pelmor_py::network {

namespace {

namespace queries = pelmor_network::queries;

// The three overloads map an engaged optional to its converted value and an empty one to None, for
// doubles, booleans and strings.
Ref optional_to_py(const std::optional<double>& v) { return v ? to_py(*v) : none(); }
Ref optional_to_py(const std::optional<bool>& v) { return v ? to_py(*v) : none(); }
Ref optional_to_py(const std::optional<std::string>& v) { return v ? to_py(*v) : none(); }

// Creates a list of n slots that stay empty until list_set fills them.
Ref new_list(std::size_t n) { return check(PyList_New(Py_ssize_t(n))); }
// PyList_SET_ITEM takes over the item's reference, so the Ref releases ownership rather than
// dropping it.
void list_set(const Ref& list, std::size_t i, Ref item) { PyList_SET_ITEM(list.get(), Py_ssize_t(i), item.release()); }

// A list of `n` items, item(i) at position i.
template <class F>
Ref list_by_index(std::size_t n, F&& item) {
  Ref list = new_list(n);
  // The item callback receives the index as std::uint32_t, and each of the n slots is set exactly
  // once, in order.
  for (std::size_t i = 0; i < n; ++i) list_set(list, i, item(static_cast<std::uint32_t>(i)));
  return list;
}

// A list of one item per row.
template <class Row, class F>
Ref list_of(const std::vector<Row>& rows, F&& item) {
  // Adapts a row vector to list_by_index, so the output list has one entry per row, in row order.
  return list_by_index(rows.size(), [&](std::uint32_t i) { return item(rows[i]); });
}

Ref stop_count(const TransportNetwork& net) { return to_py(net.timetable().stop_count); }

Ref pattern_count(const TransportNetwork& net) { return to_py(net.timetable().pattern_count()); }

Ref trip_count(const TransportNetwork& net) { return to_py(net.timetable().trip_count()); }

// The transfer count comes from the size of net.transfers, widened to unsigned long long for
// to_py.
Ref transfer_count(const TransportNetwork& net) { return to_py(static_cast<unsigned long long>(net.transfers.size())); }

Ref stops(const TransportNetwork& net) {
  return list_of(queries::stop_rows(net), [](const queries::StopRow& row) {
    // Latitude and longitude each become None on their own when the row has no value for them.
    return tuple(row.stop_id, optional_to_py(row.latitude), optional_to_py(row.longitude));
  });
}

Ref stop_names(const TransportNetwork& net) {
  const auto& stops = net.feed.stops;
  // Reads the names straight from net.feed.stops by index, with None where a stop's name is empty.
  return list_by_index(stops.size(), [&](std::uint32_t i) { return optional_to_py(stops[i].name); });
}

Ref route_names(const TransportNetwork& net) {
  const auto& routes = net.feed.routes;
  return list_by_index(routes.size(), [&](std::uint32_t i) {
    // Each route yields a pair in which either name can be None independently of the other.
    return tuple(optional_to_py(routes[i].short_name), optional_to_py(routes[i].long_name));
  });
}

Ref routes(const TransportNetwork& net) {
  return list_of(queries::route_rows(net), [](const queries::RouteRow& row) {
    return tuple(row.route_id, optional_to_py(row.agency_id), row.route_type);
  });
}

Ref trip_ids(const TransportNetwork& net) {
  // The list is sized from net.trip_ids, and the running counter i fills one slot per entry in the
  // container's iteration order.
  Ref list = new_list(net.trip_ids.size());
  std::size_t i = 0;
  // Only entry.first, the key of each entry, is exposed; the mapped value is not read.
  for (const auto& entry : net.trip_ids) list_set(list, i++, to_py(entry.first));
  return list;
}

Ref trips(const TransportNetwork& net) {
  return list_of(queries::trip_rows(net), [](const queries::TripRow& row) { return tuple(row.trip_id, row.route_id); });
}

// Shared by both wheelchair getters: each row becomes (first, flag), with None for a missing flag.
Ref flag_rows(const std::vector<queries::FlagRow>& rows) {
  return list_of(rows, [](const queries::FlagRow& row) { return tuple(row.first, optional_to_py(row.second)); });
}

Ref stop_wheelchair_boarding(const TransportNetwork& net) { return flag_rows(queries::stop_wheelchair_rows(net)); }

Ref trip_wheelchair_accessible(const TransportNetwork& net) { return flag_rows(queries::trip_wheelchair_rows(net)); }

Ref trip_bikes_allowed(const TransportNetwork& net) {
  // Returns one tri-state value per trip index, without trip ids, so positions are the only link
  // back to the trips.
  return list_of(queries::trip_bikes_allowed(net),
                 [](const std::optional<bool>& flag) { return optional_to_py(flag); });
}

Ref streets_generation(const TransportNetwork& net) {
  // The counter is widened for to_py. Two reads that give the same number saw no new install in
  // between.
  return to_py(static_cast<unsigned long long>(net.streets_generation));
}

Ref transfers_generation(const TransportNetwork& net) {
  return to_py(static_cast<unsigned long long>(net.transfers_generation));
}

Ref service_calendar(const TransportNetwork& net) {
  // An empty result from service_calendar becomes Python None instead of a tuple.
  const auto days = queries::service_calendar(net);
  if (!days) return none();
  // Each per-day trip count becomes a Python int, in the order days->trips holds them.
  Ref counts = list_of(days->trips, [](std::uint64_t trips) { return to_py(static_cast<unsigned long long>(trips)); });
  // The returned tuple is (first, last, counts).
  return tuple(days->first, days->last, std::move(counts));
}

// ---- method table ----

PyMethodDef kMethods[] = {
    method_noargs("_service_calendar", &read_method<&service_calendar>,
                  "_service_calendar($self)\n--\n\n"
                  "The resolved service calendar for the metadata properties:\n"
                  "the first and last date any service actually runs (candidate\n"
                  "bounds trimmed to running days) and the scheduled trip count\n"
                  "of every day between them, inclusive and consecutive. ``None``\n"
                  "when the resolution yields no running date at all (a feed of\n"
                  "removals answers \"never\"). Internal."),
    method_noargs("_trip_bikes_allowed", &read_method<&trip_bikes_allowed>,
                  "_trip_bikes_allowed($self)\n--\n\n"
                  "Per-trip GTFS ``bikes_allowed`` tri-state by trip index:\n"
                  "``True``/``False``/``None`` (unknown). Internal."),
    {nullptr, nullptr, 0, nullptr},
};

// Ends with an all-null sentinel entry, as the method table above does.
PyGetSetDef kGetters[] = {
    getter("stop_count", &read_getter<&stop_count>, "Number of stops in the network."),
    getter("pattern_count", &read_getter<&pattern_count>, "Number of stop-sequence patterns in the network."),
    getter("trip_count", &read_getter<&trip_count>, "Number of trips in the network."),
    getter("transfer_count", &read_getter<&transfer_count>, "Number of installed stop-to-stop transfers."),
    getter("stops", &read_getter<&stops>,
           "The network's stops as `(stop_id, latitude, longitude)` tuples,\n"
           "with identifiers in their public form (feed-qualified when several\n"
           "feeds are merged) and coordinates `None` where the feed has none."),
    getter("_stop_names", &read_getter<&stop_names>,
           "Per-stop GTFS ``stop_name`` values, aligned with ``stops``'\n"
           "order; ``None`` where the feed omits the name. Internal \xe2\x80\x94 the\n"
           "``stops_gdf`` property joins them."),
    getter("_route_names", &read_getter<&route_names>,
           "Per-route ``(route_short_name, route_long_name)`` pairs,\n"
           "aligned with ``routes``' order. Internal \xe2\x80\x94 the ``routes_gdf``\n"
           "property joins them."),
    getter("_streets_generation", &read_getter<&streets_generation>,
           "How many walking or multimodal street graphs have been installed\n"
           "on this network; equal values prove two calls read the same graph."),
    getter("_transfers_generation", &read_getter<&transfers_generation>,
           "How many footpath sets and rental-mode transfer sets have been\n"
           "installed on this network; equal values prove two calls read the\n"
           "same transfers."),
    getter("stop_wheelchair_boarding", &read_getter<&stop_wheelchair_boarding>,
           "Per-stop GTFS ``wheelchair_boarding`` as ``(stop_id, flag)``\n"
           "tuples: ``True`` = accessible, ``False`` = not accessible,\n"
           "``None`` = the feed says nothing. A stop without a value\n"
           "inherits its parent station's known value at ingest."),
    getter("trip_wheelchair_accessible", &read_getter<&trip_wheelchair_accessible>,
           "Per-trip GTFS ``wheelchair_accessible`` as ``(trip_id, flag)``\n"
           "tuples: ``True`` = accessible, ``False`` = not accessible,\n"
           "``None`` = the feed says nothing."),
    getter("trip_ids", &read_getter<&trip_ids>, "The public identifiers of the network's routable trips."),
    getter("trips", &read_getter<&trips>,
           "The network's routable trips as `(trip_id, route_id)` tuples,\n"
           "with identifiers in their public form."),
    getter("routes", &read_getter<&routes>,
           "The network's routes as `(route_id, agency_id, route_type)`\n"
           "tuples, with identifiers in their public form (feed-qualified\n"
           "when several feeds are merged) and the GTFS route_type as its\n"
           "numeric code. A route without an explicit agency in a\n"
           "single-agency feed carries that feed's one agency."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

MethodTable kTable{kMethods, kGetters};
// Registers these getters and methods under the same ClassId as the other TransportNetwork tables.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::network
