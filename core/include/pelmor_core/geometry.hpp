#pragma once
// Optional per-trip geometry layers of a network and the WKB writers that
// every geometry-returning method uses.
//
// - TripGeometry: cumulative travel distance (meters) at each stop of every
//   trip, plus the provenance tier of those distances.
// - LegGeometry: deduplicated polylines (longitude, latitude, non-decreasing
//   measure per vertex) and, per trip, its polyline and the measure of each
//   of its stops.
// - wkb_line_string / wkb_multi_line_string: little-endian 2D ISO WKB.
//
// Both layers are built complete or not at all: every timetable trip must be
// covered, and the constructors validate every value against the timetable.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelmor_core/timetable.hpp"

namespace pelmor_core::geometry {

using timetable::Timetable;
using timetable::TripIdx;

// A coordinate pair as written by the WKB writers: (x, y). Every producer in
// this system supplies (longitude, latitude).
using Point = std::pair<double, double>;

// Where a trip's distances came from. The underlying value is the code that
// persistence stores (the variant index).
enum class DistanceProvenance : std::uint8_t {
  ShapeDist = 0,
  ShapeLinref = 1,
  OsmRelation = 2,
  MapMatched = 3,
  CrowFly = 4,
};

inline constexpr std::uint32_t kDistanceProvenanceCount = 5;

// Text form seen by Python: "shape_dist", "shape_linref", "osm_relation",
// "map_matched", "crow_fly".
std::string_view provenance_name(DistanceProvenance p);
// Exact, case-sensitive inverse of provenance_name.
std::optional<DistanceProvenance> provenance_from_name(std::string_view name);
// The variant of a stored code; nothing for 5 and above.
std::optional<DistanceProvenance> provenance_from_code(std::uint32_t code);

// Errors of TripGeometry::from_trips.
struct GeometryError {
  enum class Kind : std::uint8_t {
    TripOutOfRange,     // {trip, trips}
    DuplicateTrip,      // {trip}
    MissingTrips,       // {count}
    StopCountMismatch,  // {trip, distances, stops}
    BadDistance,        // {trip, position}
  };
  Kind kind = Kind::TripOutOfRange;
  std::uint32_t trip = 0;
  std::uint32_t trips = 0;
  std::uint32_t count = 0;
  std::size_t distances = 0;
  std::size_t stops = 0;
  std::size_t position = 0;

  static GeometryError trip_out_of_range(std::uint32_t trip, std::uint32_t trips);
  static GeometryError duplicate_trip(std::uint32_t trip);
  static GeometryError missing_trips(std::uint32_t count);
  static GeometryError stop_count_mismatch(std::uint32_t trip, std::size_t distances, std::size_t stops);
  static GeometryError bad_distance(std::uint32_t trip, std::size_t position);

  std::string message() const;  // display text (reaches Python as is)
  friend bool operator==(const GeometryError&, const GeometryError&) = default;
};

// Errors of LegGeometry::make.
struct LegGeometryError {
  enum class Kind : std::uint8_t {
    MalformedPolyline,     // {polyline}
    PolylineOutOfRange,    // {trip, polylines}
    TripOutOfRange,        // {trip, trips}
    DuplicateTrip,         // {trip}
    MissingTrips,          // {count}
    InvalidStopPositions,  // {trip}
  };
  Kind kind = Kind::MalformedPolyline;
  std::uint32_t polyline = 0;
  std::uint32_t polylines = 0;
  std::uint32_t trip = 0;
  std::uint32_t trips = 0;
  std::uint32_t count = 0;

  static LegGeometryError malformed_polyline(std::uint32_t polyline);
  static LegGeometryError polyline_out_of_range(std::uint32_t trip, std::uint32_t polylines);
  static LegGeometryError trip_out_of_range(std::uint32_t trip, std::uint32_t trips);
  static LegGeometryError duplicate_trip(std::uint32_t trip);
  static LegGeometryError missing_trips(std::uint32_t count);
  static LegGeometryError invalid_stop_positions(std::uint32_t trip);

  std::string message() const;  // display text (reaches Python as is)
  friend bool operator==(const LegGeometryError&, const LegGeometryError&) = default;
};

// One input row of TripGeometry::from_trips.
struct TripDistances {
  TripIdx trip;
  std::vector<float> distances;  // cumulative meters, one per stop of the trip's pattern
  DistanceProvenance provenance = DistanceProvenance::ShapeDist;
};

struct TripGeometry {
  // Fields in persistence order.
  std::vector<std::uint32_t> trip_offsets{0};       // trip count + 1 entries, first 0
  std::vector<float> cumulative_meters;             // per stop of each trip, TripIdx order
  std::vector<DistanceProvenance> provenance;       // per trip

  // Rows in any order; every timetable trip must be covered exactly once.
  // The rows are consumed whether or not the call succeeds.
  static std::expected<TripGeometry, GeometryError> from_trips(const Timetable& timetable,
                                                               std::vector<TripDistances> rows);

  std::uint32_t trip_count() const { return static_cast<std::uint32_t>(provenance.size()); }
  // The trip's cumulative distances, one per stop position.
  std::span<const float> distances_of(TripIdx trip) const;
  DistanceProvenance provenance_of(TripIdx trip) const;
  // Meters ridden from stop position `from` to stop position `to` (negative
  // when to < from). Out-of-range trips or positions are an invariant failure.
  float leg_distance(TripIdx trip, std::uint16_t from, std::uint16_t to) const;
};

// One input polyline of LegGeometry::make: three parallel lists.
struct Polyline {
  std::vector<double> longitudes;
  std::vector<double> latitudes;
  std::vector<double> measures;
};

// One input row of LegGeometry::make.
struct TripPositions {
  TripIdx trip;
  std::uint32_t polyline = 0;     // index into the polyline list
  std::vector<double> positions;  // measure of each stop along the polyline
};

struct LegGeometry {
  // Fields in persistence order.
  std::vector<std::uint32_t> polyline_offsets{0};  // polyline count + 1 entries, first 0
  std::vector<double> longitudes;                  // per vertex
  std::vector<double> latitudes;                   // per vertex
  std::vector<double> measures;                    // per vertex, non-decreasing within a polyline
  std::vector<std::uint32_t> trip_polylines;       // per trip
  std::vector<std::uint32_t> position_offsets{0};  // trip count + 1 entries, first 0
  std::vector<double> stop_positions;              // per stop of each trip, TripIdx order

  // Polylines are indexed from 0 in list order; rows in any order, every
  // timetable trip covered exactly once. Rows are consumed either way.
  static std::expected<LegGeometry, LegGeometryError> make(const Timetable& timetable,
                                                           std::span<const Polyline> polylines,
                                                           std::vector<TripPositions> rows);

  std::uint32_t trip_count() const { return static_cast<std::uint32_t>(trip_polylines.size()); }
  std::uint32_t polyline_count() const {
    return polyline_offsets.empty() ? 0 : static_cast<std::uint32_t>(polyline_offsets.size() - 1);
  }
  std::span<const double> polyline_longitudes(std::uint32_t polyline) const;
  std::span<const double> polyline_latitudes(std::uint32_t polyline) const;
  std::span<const double> polyline_measures(std::uint32_t polyline) const;
  std::span<const double> positions_of(TripIdx trip) const;

  // Shape of the ride between two stop positions of a trip, as (longitude,
  // latitude) pairs; always at least two points. Out-of-range trips or
  // positions are an invariant failure.
  std::vector<Point> leg_coordinates(TripIdx trip, std::uint16_t from, std::uint16_t to) const;

  // Point at measure `at` along the polyline whose first vertex is
  // `first_vertex` and whose measures are `polyline_measures` (length >= 2).
  // Before the first vertex gives the first vertex, beyond the last gives the
  // last; on a run of equal measures the first vertex of the run is used.
  Point interpolate(std::size_t first_vertex, std::span<const double> polyline_measures, double at) const;
};

// Little-endian WKB LineString of the points in the given order:
// 9 + 16 * n bytes.
std::vector<std::uint8_t> wkb_line_string(std::span<const Point> points);
// Little-endian WKB MultiLineString whose members are complete LineString
// records: 9 + sum(9 + 16 * n_i) bytes.
std::vector<std::uint8_t> wkb_multi_line_string(std::span<const std::vector<Point>> lines);

}  // namespace pelmor_core::geometry
