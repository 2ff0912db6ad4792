// Geometry layers of TransportNetwork: installing per-trip cumulative
// distances and per-trip leg geometries, counting trips per distance tier,
// and the per-route line components of the package's route layer.
#include <fmt/format.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "args.hpp"
#include "network.hpp"
#include "options_core.hpp"
#include "pelmor_core/geometry.hpp"
#include "pelmor_core/invariant.hpp"

namespace pelmor_py::network {

namespace {

namespace geo = pelmor_core::geometry;
using pelmor_core::timetable::PatternIdx;
using pelmor_core::timetable::Timetable;
using pelmor_core::timetable::TripIdx;

using DistanceEntry = std::tuple<std::string, std::vector<double>, std::string>;
using PolylineEntry = std::tuple<std::vector<double>, std::vector<double>, std::vector<double>>;
using PositionEntry = std::tuple<std::string, std::uint32_t, std::vector<double>>;

// The timetable trips built from the GTFS trip with this public id; empty for
// an id the network does not know (or one whose trips were all quarantined).
std::span<const TripIdx> trips_of(const TransportNetwork& net, std::string_view trip_id) {
  auto it = net.trip_ids.find(trip_id);
  if (it == net.trip_ids.end()) return {};
  return it->second;
}

// Round to the nearest 32-bit float as IEEE arithmetic does: values beyond
// the float range become infinite (and are then refused as non-finite)
// instead of relying on an out-of-range conversion.
float to_f32(double d) {
  constexpr double kMax = static_cast<double>(FLT_MAX);
  // Half a unit in the last place above FLT_MAX: from here on, the nearest
  // float is infinity (FLT_MAX has an odd significand, so a tie goes up).
  static const double kOverflow = kMax + std::ldexp(1.0, 103);
  if (std::isfinite(d) && std::fabs(d) > kMax) {
    const float magnitude = std::fabs(d) >= kOverflow ? INFINITY : FLT_MAX;
    return std::signbit(d) ? -magnitude : magnitude;
  }
  return static_cast<float>(d);
}

// ---- set_trip_distances --------------------------------------------------------

PyObject* set_trip_distances(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    Args a("set_trip_distances", {"distances"}, 1, args, nargs, kwnames);
    auto distances = a.get<std::vector<DistanceEntry>>(0);
    WriteAccess net(self);
    net->artifact_source.reset();

    std::vector<geo::TripDistances> rows;
    if (!net->trip_ids.empty()) {
      rows.reserve(distances.size());
      for (auto& [trip_id, meters, provenance] : distances) {
        const auto trips = trips_of(*net, trip_id);
        if (trips.empty()) continue;
        std::vector<float> cumulative;
        cumulative.reserve(meters.size());
        for (double m : meters) cumulative.push_back(to_f32(m));
        auto tier = parse_provenance(provenance);
        if (!tier) value_error(tier.error().message());
        for (TripIdx t : trips) rows.push_back(geo::TripDistances{t, cumulative, *tier});
      }
    }

    auto built = geo::TripGeometry::from_trips(net->timetable(), std::move(rows));
    if (!built) value_error(built.error().message());
    net->trip_distances = std::move(*built);
    // The two precomputations that carry emissions were made from the old
    // distances.
    net->mcultra_transfers.reset();
    net->mcultra_factors.reset();
    net->mcultra_window.reset();
    net->mctbtr_transfers.reset();
    return none();
  });
}

// ---- set_leg_geometries --------------------------------------------------------

PyObject* set_leg_geometries(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    Args a("set_leg_geometries", {"polylines", "trips"}, 2, args, nargs, kwnames);
    auto polyline_entries = a.get<std::vector<PolylineEntry>>(0);
    auto trip_entries = a.get<std::vector<PositionEntry>>(1);
    WriteAccess net(self);
    net->artifact_source.reset();

    std::vector<geo::Polyline> polylines;
    polylines.reserve(polyline_entries.size());
    for (auto& [lons, lats, measures] : polyline_entries)
      polylines.push_back(geo::Polyline{std::move(lons), std::move(lats), std::move(measures)});

    std::vector<geo::TripPositions> rows;
    if (!net->trip_ids.empty()) {
      rows.reserve(trip_entries.size());
      for (auto& [trip_id, polyline, positions] : trip_entries) {
        for (TripIdx t : trips_of(*net, trip_id)) rows.push_back(geo::TripPositions{t, polyline, positions});
      }
    }

    auto built = geo::LegGeometry::make(net->timetable(), polylines, std::move(rows));
    if (!built) value_error(built.error().message());
    net->leg_geometry = std::move(*built);
    return none();
  });
}

// ---- distance_provenance_counts ------------------------------------------------

PyObject* distance_provenance_counts(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess net(self);
    Ref counts = check(PyDict_New());
    if (!net->trip_distances) return counts;
    std::uint64_t per_tier[geo::kDistanceProvenanceCount] = {};
    // Tiers in the order they first occur, so the dict reads like the trips.
    std::vector<geo::DistanceProvenance> order;
    for (geo::DistanceProvenance p : net->trip_distances->provenance) {
      const auto code = static_cast<std::size_t>(p);
      pelmor_core::check_invariant(code < geo::kDistanceProvenanceCount, "distance provenance code out of range");
      if (per_tier[code]++ == 0) order.push_back(p);
    }
    for (geo::DistanceProvenance p : order) {
      const std::string name(geo::provenance_name(p));
      set_item(counts, name.c_str(), to_py(static_cast<unsigned long long>(per_tier[static_cast<std::size_t>(p)])));
    }
    return counts;
  });
}

// ---- _route_geometries ---------------------------------------------------------

constexpr int kShapeLine = 1;
constexpr int kStopChain = 2;
constexpr double kStopTolerance = 1e-9;  // degrees

struct Component {
  int mask = 0;
  std::span<const double> longitudes;
  std::span<const double> latitudes;
  std::vector<double> own_longitudes;  // for stop chains
  std::vector<double> own_latitudes;
};

// The route a pattern belongs to, checked against the feed's route list.
std::uint32_t route_of(const TransportNetwork& net, PatternIdx p) {
  const std::uint32_t route = net.timetable().pattern_tag[p].value;
  pelmor_core::check_invariant(route < net.feed.routes.size(), "pattern tag is not a route of the feed");
  return route;
}

// Without leg geometries: the straight chain of each pattern's stops, for
// patterns of at least two stops that all have coordinates.
std::vector<std::vector<Component>> stop_chains(const TransportNetwork& net) {
  const Timetable& tt = net.timetable();
  std::vector<std::vector<Component>> routes(net.feed.routes.size());
  for (std::uint32_t pi = 0; pi < tt.pattern_count(); ++pi) {
    const PatternIdx p{pi};
    const auto stops = tt.stops_of(p);
    if (stops.size() < 2) continue;
    Component c;
    c.mask = kStopChain;
    c.own_longitudes.reserve(stops.size());
    c.own_latitudes.reserve(stops.size());
    bool complete = true;
    for (auto s : stops) {
      const auto& stop = net.feed.stops[s.value];
      if (!stop.latitude || !stop.longitude) {
        complete = false;
        break;
      }
      c.own_longitudes.push_back(*stop.longitude);
      c.own_latitudes.push_back(*stop.latitude);
    }
    if (!complete) continue;
    routes[route_of(net, p)].push_back(std::move(c));
  }
  return routes;
}

// Whether the polyline's vertices are exactly the pattern's stops, one by one.
bool follows_stops(const TransportNetwork& net, std::span<const pelmor_core::timetable::StopIdx> stops,
                   std::span<const double> lons, std::span<const double> lats) {
  if (lons.size() != stops.size()) return false;
  for (std::size_t i = 0; i < stops.size(); ++i) {
    const auto& stop = net.feed.stops[stops[i].value];
    if (!stop.latitude || !stop.longitude) return false;
    if (!(std::fabs(lons[i] - *stop.longitude) <= kStopTolerance)) return false;
    if (!(std::fabs(lats[i] - *stop.latitude) <= kStopTolerance)) return false;
  }
  return true;
}

// With leg geometries: one component per distinct polyline a route's trips
// run along, marked as shape line, stop chain or both.
std::vector<std::vector<Component>> polyline_components(const TransportNetwork& net, const geo::LegGeometry& legs) {
  const Timetable& tt = net.timetable();
  std::vector<std::map<std::uint32_t, int>> masks(net.feed.routes.size());
  for (std::uint32_t pi = 0; pi < tt.pattern_count(); ++pi) {
    const PatternIdx p{pi};
    const std::uint32_t route = route_of(net, p);
    const auto stops = tt.stops_of(p);
    for (std::uint32_t t = tt.first_trip(p).value; t < tt.end_trip(p).value; ++t) {
      pelmor_core::check_invariant(t < legs.trip_polylines.size(), "leg geometry does not cover every trip");
      const std::uint32_t k = legs.trip_polylines[t];
      const int bit =
          follows_stops(net, stops, legs.polyline_longitudes(k), legs.polyline_latitudes(k)) ? kStopChain : kShapeLine;
      masks[route][k] |= bit;
    }
  }
  std::vector<std::vector<Component>> routes(masks.size());
  for (std::size_t r = 0; r < masks.size(); ++r) {
    for (const auto& [k, mask] : masks[r]) {
      Component c;
      c.mask = mask;
      c.longitudes = legs.polyline_longitudes(k);
      c.latitudes = legs.polyline_latitudes(k);
      routes[r].push_back(std::move(c));
    }
  }
  return routes;
}

Ref float_list(std::span<const double> values) {
  Ref list = check(PyList_New(Py_ssize_t(values.size())));
  for (std::size_t i = 0; i < values.size(); ++i)
    PyList_SET_ITEM(list.get(), Py_ssize_t(i), to_py(values[i]).release());
  return list;
}

PyObject* route_geometries(PyObject* self, PyObject*) {
  return boundary([&] {
    ReadAccess net(self);
    const auto routes = net->leg_geometry ? polyline_components(*net, *net->leg_geometry) : stop_chains(*net);
    Ref out = check(PyList_New(Py_ssize_t(routes.size())));
    for (std::size_t r = 0; r < routes.size(); ++r) {
      Ref components = check(PyList_New(0));
      for (const Component& c : routes[r]) {
        const bool own = !c.own_longitudes.empty();
        append(components, tuple(c.mask, float_list(own ? std::span<const double>(c.own_longitudes) : c.longitudes),
                                 float_list(own ? std::span<const double>(c.own_latitudes) : c.latitudes)));
      }
      PyList_SET_ITEM(out.get(), Py_ssize_t(r), components.release());
    }
    return out;
  });
}

// ---- table ---------------------------------------------------------------------

PyMethodDef kMethods[] = {
    method_kw("set_trip_distances", &set_trip_distances,
              "set_trip_distances($self, distances)\n--\n\n"
              "Install per-trip cumulative travel distances.\n\n"
              "``distances`` is a list of ``(trip_id, cumulative_meters, provenance)``\n"
              "tuples: the cumulative distance in meters at every stop of the trip,\n"
              "non-decreasing, and the distance tier (\"shape_dist\", \"shape_linref\",\n"
              "\"osm_relation\", \"map_matched\" or \"crow_fly\"). Rows for trips absent\n"
              "from the timetable (for example quarantined ones) are ignored; every\n"
              "timetable trip must be covered. Replaces earlier distances and drops\n"
              "the McULTRA shortcuts and the multi-criteria TBTR transfer set."),
    method_kw("set_leg_geometries", &set_leg_geometries,
              "set_leg_geometries($self, polylines, trips)\n--\n\n"
              "Install per-trip leg geometries.\n\n"
              "``polylines`` is a list of ``(longitudes, latitudes, measures)`` lists:\n"
              "EPSG:4326 coordinates with a non-decreasing measure at every vertex\n"
              "(for example cumulative meters). ``trips`` is a list of\n"
              "``(trip_id, polyline_index, stop_positions)`` tuples: the measure along\n"
              "the polyline at which each stop of the trip lies. Rows for trips absent\n"
              "from the timetable (for example quarantined ones) are ignored; every\n"
              "timetable trip must be covered. Replaces earlier leg geometries."),
    method_noargs("_route_geometries", &route_geometries,
                  "_route_geometries($self)\n--\n\n"
                  "Per-route geometry components for ``routes_gdf``, aligned with\n"
                  "``routes``' order. Each component is ``(tier_mask, longitudes,\n"
                  "latitudes)``: mask 1 marks a real shape line, 2 the straight chain of\n"
                  "a pattern's stops, 3 both. Internal."),
};

PyGetSetDef kGetters[] = {
    getter("distance_provenance_counts", &distance_provenance_counts,
           "Number of trips per distance-provenance tier, empty before\n"
           "``set_trip_distances``: a dict from tier name to trip count."),
};

MethodTable kTable{kMethods, kGetters};
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::network
