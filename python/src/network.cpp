// The TransportNetwork class: its type object, construction from GTFS and the
// read-only getters over the feed, the timetable and the footpaths.
#include "network.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <string_view>

#include "args.hpp"
#include "artifact/derived_indexes.hpp"
#include "logging.hpp"
#include "options.hpp"
#include "pelmor_core/invariant.hpp"
#include "pelmor_gtfs/error.hpp"
#include "pelmor_gtfs/model.hpp"

namespace pelmor_py::network {

namespace model = pelmor_gtfs::model;
namespace service = pelmor_gtfs::service;

TransportNetwork::TransportNetwork(model::Feed feed_, pelmor_gtfs::timetable::TimetableBuild build,
                                   Transfers transfers_, artifact::DerivedIndexes indexes)
    : feed(std::move(feed_)),
      timetable_build(std::move(build)),
      transfers(std::move(transfers_)),
      stop_lookup(std::move(indexes.stop_lookup)),
      qualified_stops(std::move(indexes.qualified_stops)),
      trip_ids(std::move(indexes.trips)) {}

namespace {

PyTypeObject* g_type = nullptr;

constexpr const char* kClassDoc = "A routable public-transport network built from GTFS data.";

PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
  PyErr_Format(PyExc_TypeError, "No constructor defined for %s", _PyType_Name(type));
  return nullptr;
}

void dealloc(PyObject* self) {
  auto* obj = reinterpret_cast<PyNetwork*>(self);
  delete obj->net;
  obj->borrow.~BorrowFlag();
  PyTypeObject* tp = Py_TYPE(self);
  tp->tp_free(self);
  Py_DECREF(tp);
}

}  // namespace

Ref make_type() {
  PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
      {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc)},
      {Py_tp_doc, const_cast<char*>(kClassDoc)},
      {Py_tp_methods, collected_methods(ClassId::TransportNetwork).data()},
      {Py_tp_getset, collected_getters(ClassId::TransportNetwork).data()},
      {0, nullptr},
  };
  PyType_Spec spec{"_pelmor.TransportNetwork", static_cast<int>(sizeof(PyNetwork)), 0, Py_TPFLAGS_DEFAULT, slots};
  Ref t = check(PyType_FromSpec(&spec));
  g_type = reinterpret_cast<PyTypeObject*>(t.get());
  return t;
}

PyTypeObject* type() { return g_type; }

Ref wrap(std::unique_ptr<TransportNetwork> net) {
  PyTypeObject* tp = type();
  pelmor_core::check_invariant(tp != nullptr, "TransportNetwork type used before module creation");
  Ref obj = check(tp->tp_alloc(tp, 0));
  auto* o = reinterpret_cast<PyNetwork*>(obj.get());
  new (&o->borrow) BorrowFlag();
  o->net = net.release();
  return obj;
}

// ---- public ids ----

namespace {

using options::public_id;
using options::public_route_id;

std::string public_stop_id(const TransportNetwork& net, std::uint32_t stop) {
  return options::public_stop_id(net, StopIdx(stop));
}

Ref optional_to_py(const std::optional<double>& v) { return v ? to_py(*v) : none(); }
Ref optional_to_py(const std::optional<bool>& v) { return v ? to_py(*v) : none(); }
Ref optional_to_py(const std::optional<std::string>& v) { return v ? to_py(*v) : none(); }

Ref new_list(std::size_t n) { return check(PyList_New(Py_ssize_t(n))); }
void list_set(const Ref& list, std::size_t i, Ref item) { PyList_SET_ITEM(list.get(), Py_ssize_t(i), item.release()); }

}  // namespace

std::vector<StopRow> stop_rows(const TransportNetwork& net) {
  std::vector<StopRow> rows;
  rows.reserve(net.feed.stops.size());
  for (std::uint32_t i = 0; i < net.feed.stops.size(); ++i) {
    const auto& s = net.feed.stops[i];
    rows.push_back({public_stop_id(net, i), s.latitude, s.longitude});
  }
  return rows;
}

std::vector<StreetStopRow> street_stop_rows(const TransportNetwork& net,
                                            const std::vector<std::optional<std::uint32_t>>& seconds,
                                            const std::vector<std::optional<layers::Snap>>& snaps) {
  std::vector<StreetStopRow> rows;
  const std::size_t n = std::min({seconds.size(), snaps.size(), net.feed.stops.size()});
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!seconds[i] || !snaps[i]) continue;
    rows.push_back({public_stop_id(net, i), *seconds[i], snaps[i]->edge, snaps[i]->fraction, snaps[i]->distance});
  }
  return rows;
}

// ---- construction from GTFS ----

std::vector<FrequencyReportGroup> frequency_report_groups(const std::vector<model::SkippedFrequency>& notes) {
  struct Group {
    std::uint16_t feed;
    std::string trip_id;
    std::optional<std::string> first_window;
    std::string reason;
    std::uint32_t count;
  };
  std::vector<Group> groups;
  for (const auto& note : notes) {
    std::optional<std::string> window;
    std::string reason;
    const std::string_view text = note.text;
    constexpr std::string_view kRow = "row ";
    std::size_t sep = std::string_view::npos;
    if (text.starts_with(kRow)) sep = text.find(": ", kRow.size());
    if (sep != std::string_view::npos) {
      window = std::string(text.substr(0, sep));
      reason = std::string(text.substr(sep + 2));
    } else {
      reason = std::string(text);
    }
    if (!groups.empty()) {
      Group& last = groups.back();
      if (last.feed == note.feed && last.trip_id == note.trip_id && last.reason == reason && last.first_window &&
          window) {
        ++last.count;
        continue;
      }
    }
    groups.push_back({note.feed, note.trip_id, std::move(window), std::move(reason), 1});
  }
  std::vector<FrequencyReportGroup> out;
  out.reserve(groups.size());
  for (auto& g : groups) {
    std::string text;
    if (!g.first_window)
      text = std::move(g.reason);
    else if (g.count == 1)
      text = fmt::format("{}: {}", *g.first_window, g.reason);
    else
      text = fmt::format("{} row(s): {} (first: {})", g.count, g.reason, *g.first_window);
    out.push_back({std::move(g.trip_id), std::move(text), g.feed});
  }
  return out;
}

namespace {

// Warns through the log bridge and Python's warnings; a raising warning ends
// the build with that exception.
void warn_or_raise(std::string_view message) {
  if (!logging::build_warning(message)) raise();
}

void info(std::string_view message) {
  logging::emit_full(logging::kBuild, logging::kInfo, [&] { return std::string(message); });
}

// The path a note came from, exactly as the caller wrote it.
const std::string& note_path(const std::vector<std::string>& paths, std::uint16_t feed) {
  pelmor_core::check_invariant(feed < paths.size(), "feed note names a feed index outside the paths");
  return paths[feed];
}

void report_feed_notes(const model::Feed& feed, const std::vector<std::string>& paths) {
  for (const auto& note : feed.skipped_files) {
    const std::string text = model::report_text(note, note_path(paths, note.feed));
    if (note.quiet)
      info(text);
    else
      warn_or_raise(text);
  }
  for (const auto& note : feed.dropped_rows) warn_or_raise(model::report_text(note, note_path(paths, note.feed)));
  for (const auto& note : feed.blank_defaults) info(model::report_text(note, note_path(paths, note.feed)));
  for (const auto& group : frequency_report_groups(feed.skipped_frequencies))
    warn_or_raise(fmt::format("{}: frequencies.txt, trip {}: {}", note_path(paths, group.feed), group.trip_id,
                              group.text));
  for (const auto& note : feed.frequency_repairs) warn_or_raise(model::report_text(note, note_path(paths, note.feed)));
  for (const auto& note : feed.frequency_notes) info(model::report_text(note, note_path(paths, note.feed)));
}

PyObject* from_gtfs(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    Args a("from_gtfs", {"paths"}, 1, args, nargs, kwnames);
    const auto paths = a.get<std::vector<std::string>>(0);

    auto read = logging::PhaseTimer::start(logging::kBuild, "build.gtfs.read", "reading the GTFS feed",
                                           "read the GTFS feed");
    auto merged = model::Feed::from_paths(paths);
    if (!merged) options::to_py_error(merged.error());
    model::Feed feed = std::move(*merged);
    std::move(read).finish();

    report_feed_notes(feed, paths);

    auto timetable = logging::PhaseTimer::start(logging::kBuild, "build.gtfs.timetable", "building the timetable",
                                                "built the timetable");
    auto built = pelmor_gtfs::timetable::build_timetable(feed);
    if (!built) options::to_py_error(built.error());
    pelmor_gtfs::timetable::TimetableBuild build = std::move(*built);
    std::move(timetable).finish();

    if (!build.quarantined.empty())
      warn_or_raise(fmt::format("quarantined {} trip(s) with data-quality problems; routing excludes them",
                                build.quarantined.size()));
    if (!build.interpolated.empty())
      warn_or_raise(fmt::format("interpolated blank stop times on {} trip(s)", build.interpolated.size()));

    Transfers footpaths = Transfers::empty(build.timetable.stop_count);

    auto indexes = logging::PhaseTimer::start(logging::kBuild, "build.gtfs.indexes", "deriving the routing indexes",
                                              "derived the routing indexes");
    artifact::DerivedIndexes maps = artifact::derived_indexes(feed, build.timetable);
    std::move(indexes).finish();

    return wrap(std::make_unique<TransportNetwork>(std::move(feed), std::move(build), std::move(footpaths),
                                                   std::move(maps)));
  });
}

// ---- getters ----

PyObject* get_stop_count(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess net(self);
    return to_py(net->timetable().stop_count);
  });
}

PyObject* get_pattern_count(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess net(self);
    return to_py(net->timetable().pattern_count());
  });
}

PyObject* get_trip_count(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess net(self);
    return to_py(net->timetable().trip_count());
  });
}

PyObject* get_transfer_count(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess net(self);
    return to_py(static_cast<unsigned long long>(net->transfers.size()));
  });
}

PyObject* get_stops(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess net(self);
    const auto& stops = net->feed.stops;
    Ref list = new_list(stops.size());
    for (std::uint32_t i = 0; i < stops.size(); ++i)
      list_set(list, i,
               tuple(public_stop_id(*net, i), optional_to_py(stops[i].latitude), optional_to_py(stops[i].longitude)));
    return list;
  });
}

PyObject* get_stop_names(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess net(self);
    const auto& stops = net->feed.stops;
    Ref list = new_list(stops.size());
    for (std::size_t i = 0; i < stops.size(); ++i) list_set(list, i, optional_to_py(stops[i].name));
    return list;
  });
}

PyObject* get_route_names(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess net(self);
    const auto& routes = net->feed.routes;
    Ref list = new_list(routes.size());
    for (std::size_t i = 0; i < routes.size(); ++i)
      list_set(list, i, tuple(optional_to_py(routes[i].short_name), optional_to_py(routes[i].long_name)));
    return list;
  });
}

PyObject* get_routes(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess net(self);
    const auto& feed = net->feed;
    // Per feed index: how many agencies it has and the first one's id.
    struct FeedAgencies {
      std::size_t count = 0;
      const std::optional<std::string>* first = nullptr;
    };
    std::vector<FeedAgencies> per_feed;
    for (const auto& agency : feed.agencies) {
      if (agency.feed >= per_feed.size()) per_feed.resize(std::size_t(agency.feed) + 1);
      auto& f = per_feed[agency.feed];
      if (f.count++ == 0) f.first = &agency.agency_id;
    }
    Ref list = new_list(feed.routes.size());
    for (std::uint32_t i = 0; i < feed.routes.size(); ++i) {
      const auto& route = feed.routes[i];
      const std::optional<std::string>* agency = &route.agency_id;
      if (!route.agency_id) {
        agency = nullptr;
        if (route.feed < per_feed.size() && per_feed[route.feed].count == 1) agency = per_feed[route.feed].first;
      }
      Ref agency_py = (agency && *agency) ? to_py(public_id(*net, route.feed, **agency)) : none();
      list_set(list, i, tuple(public_route_id(*net, i), std::move(agency_py), int(route.route_type.code())));
    }
    return list;
  });
}

PyObject* get_trip_ids(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess net(self);
    Ref list = new_list(net->trip_ids.size());
    std::size_t i = 0;
    for (const auto& entry : net->trip_ids) list_set(list, i++, to_py(entry.first));
    return list;
  });
}

PyObject* get_trips(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess net(self);
    const auto& tt = net->timetable();
    const auto& feed = net->feed;
    Ref list = new_list(net->trip_ids.size());
    std::size_t i = 0;
    for (const auto& [id, trips] : net->trip_ids) {
      pelmor_core::check_invariant(!trips.empty() && trips.front().value < tt.trip_count(),
                                   "trip-id map entry without a timetable trip");
      const std::uint32_t source = tt.trip_source[trips.front()];
      pelmor_core::check_invariant(source < feed.trips.size(), "timetable trip source outside the feed's trips");
      const std::uint32_t route = feed.trips[source].route;
      pelmor_core::check_invariant(route < feed.routes.size(), "feed trip names a route outside the feed's routes");
      list_set(list, i++, tuple(id, public_route_id(*net, route)));
    }
    return list;
  });
}

PyObject* get_stop_wheelchair_boarding(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess net(self);
    const auto& stops = net->feed.stops;
    Ref list = new_list(stops.size());
    for (std::uint32_t i = 0; i < stops.size(); ++i)
      list_set(list, i, tuple(public_stop_id(*net, i), optional_to_py(stops[i].wheelchair_boarding)));
    return list;
  });
}

PyObject* get_trip_wheelchair_accessible(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess net(self);
    const auto& trips = net->feed.trips;
    Ref list = new_list(trips.size());
    for (std::size_t i = 0; i < trips.size(); ++i)
      list_set(list, i,
               tuple(public_id(*net, trips[i].feed, trips[i].trip_id), optional_to_py(trips[i].wheelchair_accessible)));
    return list;
  });
}

PyObject* trip_bikes_allowed(PyObject* self, PyObject*) {
  return boundary([&] {
    ReadAccess net(self);
    const auto& tt = net->timetable();
    const auto& trips = net->feed.trips;
    Ref list = new_list(tt.trip_count());
    for (std::uint32_t t = 0; t < tt.trip_count(); ++t) {
      const std::uint32_t source = tt.trip_source[pelmor_core::timetable::TripIdx(t)];
      pelmor_core::check_invariant(source < trips.size(), "timetable trip source outside the feed's trips");
      list_set(list, t, optional_to_py(trips[source].bikes_allowed));
    }
    return list;
  });
}

PyObject* get_streets_generation(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess net(self);
    return to_py(static_cast<unsigned long long>(net->streets_generation));
  });
}

PyObject* get_transfers_generation(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess net(self);
    return to_py(static_cast<unsigned long long>(net->transfers_generation));
  });
}

}  // namespace

// ---- service calendar summary ----

std::optional<ServiceDays> service_days(const TransportNetwork& net) {
  const auto& calendar = net.calendar();
  const auto bounds = calendar.date_bounds();
  if (!bounds) return std::nullopt;
  using std::chrono::sys_days;
  const sys_days lo{bounds->first}, hi{bounds->second};
  const std::int64_t days = (hi - lo).count() + 1;
  if (days <= 0) return std::nullopt;

  // Trips per service row.
  const auto& tt = net.timetable();
  const std::uint32_t rows = calendar.row_count();
  std::vector<std::uint64_t> per_row(rows, 0);
  for (std::uint32_t t = 0; t < tt.trip_count(); ++t) {
    const std::uint32_t row = tt.trip_tag[pelmor_core::timetable::TripIdx(t)].value;
    pelmor_core::check_invariant(row < rows, "timetable trip tagged with an unknown service row");
    ++per_row[row];
  }

  // Weekly patterns: one difference array per weekday over the bounds, so a
  // pattern costs O(1) however long it runs.
  const auto day_of = [&](sys_days d) { return (d - lo).count(); };
  std::vector<std::int64_t> weekly(std::size_t(7) * std::size_t(days + 1), 0);
  const auto wk = [&](unsigned w, std::int64_t d) -> std::int64_t& { return weekly[std::size_t(w) * std::size_t(days + 1) + std::size_t(d)]; };
  // Whether the pattern of `row` alone covers `date` (exceptions aside).
  const auto pattern_runs = [&](std::uint32_t row, sys_days date) {
    const auto& p = calendar.patterns[row];
    if (!p) return false;
    if (date < sys_days{p->start} || date > sys_days{p->end}) return false;
    return p->days[service::weekday_index(service::Date{date})];
  };
  std::vector<std::int64_t> count(std::size_t(days), 0);
  for (std::uint32_t row = 0; row < rows; ++row) {
    const std::int64_t c = static_cast<std::int64_t>(per_row[row]);
    if (c == 0) continue;
    if (const auto& p = calendar.patterns[row]) {
      sys_days s{p->start}, e{p->end};
      if (s < lo) s = lo;
      if (e > hi) e = hi;
      if (s <= e)
        for (unsigned w = 0; w < 7; ++w)
          if (p->days[w]) {
            wk(w, day_of(s)) += c;
            wk(w, day_of(e) + 1) -= c;
          }
    }
    // The first exception of a date decides it; correct the pattern's answer.
    const auto& exceptions = calendar.exceptions[row];
    for (std::size_t k = 0; k < exceptions.size(); ++k) {
      if (k > 0 && exceptions[k].first == exceptions[k - 1].first) continue;
      const sys_days d{exceptions[k].first};
      if (d < lo || d > hi) continue;
      const bool base = pattern_runs(row, d);
      const bool runs = exceptions[k].second;
      if (runs != base) count[std::size_t(day_of(d))] += runs ? c : -c;
    }
  }
  const unsigned first_weekday = service::weekday_index(service::Date{lo});
  std::int64_t running[7] = {0, 0, 0, 0, 0, 0, 0};
  for (std::int64_t d = 0; d < days; ++d) {
    for (unsigned w = 0; w < 7; ++w) running[w] += wk(w, d);
    count[std::size_t(d)] += running[(first_weekday + d) % 7];
  }

  std::int64_t first = 0;
  while (first < days && count[std::size_t(first)] == 0) ++first;
  if (first == days) return std::nullopt;
  std::int64_t last = days - 1;
  while (count[std::size_t(last)] == 0) --last;

  ServiceDays out;
  out.first = service::Date{lo + std::chrono::days(first)};
  out.last = service::Date{lo + std::chrono::days(last)};
  out.trips.reserve(std::size_t(last - first + 1));
  for (std::int64_t d = first; d <= last; ++d) out.trips.push_back(static_cast<std::uint64_t>(count[std::size_t(d)]));
  return out;
}

namespace {

PyObject* service_calendar(PyObject* self, PyObject*) {
  return boundary([&] {
    ReadAccess net(self);
    const auto days = service_days(*net);
    if (!days) return none();
    Ref counts = new_list(days->trips.size());
    for (std::size_t i = 0; i < days->trips.size(); ++i)
      list_set(counts, i, to_py(static_cast<unsigned long long>(days->trips[i])));
    return tuple(service::format_date(days->first), service::format_date(days->last), std::move(counts));
  });
}

// ---- method table ----

PyMethodDef kMethods[] = {
    static_kw("from_gtfs", &from_gtfs,
              "from_gtfs(paths)\n--\n\n"
              "Build a network from one or several GTFS zip archives.\n\n"
              "Parameters\n"
              "----------\n"
              "paths : list of str\n"
              "    Paths to GTFS zip files or directories. Several feeds are merged;\n"
              "    a stop id occurring in more than one feed must then be qualified\n"
              "    as \"<feed_index>:<stop_id>\", with feeds numbered in input order."),
    method_noargs("_service_calendar", &service_calendar,
                  "_service_calendar($self)\n--\n\n"
                  "The resolved service calendar for the metadata properties:\n"
                  "the first and last date any service actually runs (candidate\n"
                  "bounds trimmed to running days) and the scheduled trip count\n"
                  "of every day between them, inclusive and consecutive. ``None``\n"
                  "when the resolution yields no running date at all (a feed of\n"
                  "removals answers \"never\"). Internal."),
    method_noargs("_trip_bikes_allowed", &trip_bikes_allowed,
                  "_trip_bikes_allowed($self)\n--\n\n"
                  "Per-trip GTFS ``bikes_allowed`` tri-state by trip index:\n"
                  "``True``/``False``/``None`` (unknown). Internal."),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kGetters[] = {
    getter("stop_count", &get_stop_count, "Number of stops in the network."),
    getter("pattern_count", &get_pattern_count, "Number of stop-sequence patterns in the network."),
    getter("trip_count", &get_trip_count, "Number of trips in the network."),
    getter("transfer_count", &get_transfer_count, "Number of installed stop-to-stop transfers."),
    getter("stops", &get_stops,
           "The network's stops as `(stop_id, latitude, longitude)` tuples,\n"
           "with identifiers in their public form (feed-qualified when several\n"
           "feeds are merged) and coordinates `None` where the feed has none."),
    getter("_stop_names", &get_stop_names,
           "Per-stop GTFS ``stop_name`` values, aligned with ``stops``'\n"
           "order; ``None`` where the feed omits the name. Internal \xe2\x80\x94 the\n"
           "``stops_gdf`` property joins them."),
    getter("_route_names", &get_route_names,
           "Per-route ``(route_short_name, route_long_name)`` pairs,\n"
           "aligned with ``routes``' order. Internal \xe2\x80\x94 the ``routes_gdf``\n"
           "property joins them."),
    getter("_streets_generation", &get_streets_generation,
           "How many walking or multimodal street graphs have been installed\n"
           "on this network; equal values prove two calls read the same graph."),
    getter("_transfers_generation", &get_transfers_generation,
           "How many footpath sets and rental-mode transfer sets have been\n"
           "installed on this network; equal values prove two calls read the\n"
           "same transfers."),
    getter("stop_wheelchair_boarding", &get_stop_wheelchair_boarding,
           "Per-stop GTFS ``wheelchair_boarding`` as ``(stop_id, flag)``\n"
           "tuples: ``True`` = accessible, ``False`` = not accessible,\n"
           "``None`` = the feed says nothing. A stop without a value\n"
           "inherits its parent station's known value at ingest."),
    getter("trip_wheelchair_accessible", &get_trip_wheelchair_accessible,
           "Per-trip GTFS ``wheelchair_accessible`` as ``(trip_id, flag)``\n"
           "tuples: ``True`` = accessible, ``False`` = not accessible,\n"
           "``None`` = the feed says nothing."),
    getter("trip_ids", &get_trip_ids, "The public identifiers of the network's routable trips."),
    getter("trips", &get_trips,
           "The network's routable trips as `(trip_id, route_id)` tuples,\n"
           "with identifiers in their public form."),
    getter("routes", &get_routes,
           "The network's routes as `(route_id, agency_id, route_type)`\n"
           "tuples, with identifiers in their public form (feed-qualified\n"
           "when several feeds are merged) and the GTFS route_type as its\n"
           "numeric code. A route without an explicit agency in a\n"
           "single-agency feed carries that feed's one agency."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

MethodTable kTable{kMethods, kGetters};
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::network
