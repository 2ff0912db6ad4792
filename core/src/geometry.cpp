// Geometry layers: validating and laying out per-trip distances and leg
// polylines, coordinates along a ride, and the WKB writers.
#include "pelmor_core/geometry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "pelmor_core/invariant.hpp"

namespace pelmor_core::geometry {

namespace {

// Indexed by DistanceProvenance code. provenance_name and provenance_from_name both rely on this
// order matching the enum's numbering.
constexpr std::string_view kProvenanceNames[kDistanceProvenanceCount] = {
    "shape_dist", "shape_linref", "osm_relation", "map_matched", "crow_fly",
};

// Slack allowed for stop positions beyond either end of their polyline.
constexpr double kPositionSlack = 1e-6;

// Narrows sizes that will be stored as 32-bit offsets; fails the invariant instead of truncating.
std::uint32_t checked_u32(std::size_t n, const char* message) {
  check_invariant(n <= std::numeric_limits<std::uint32_t>::max(), message);
  return static_cast<std::uint32_t>(n);
}

// Every per-trip distance or position row must have this many entries, one per stop of the trip's
// pattern.
std::uint32_t pattern_stop_count_of_trip(const Timetable& tt, TripIdx trip) {
  return tt.pattern_stop_count(tt.trip_pattern[trip]);
}

}  // namespace

// ---------------------------------------------------------------------------
// DistanceProvenance

std::string_view provenance_name(DistanceProvenance p) {
  const auto code = static_cast<std::uint32_t>(p);
  // Guards against a cast value outside the named provenances before it is used as an array index.
  check_invariant(code < kDistanceProvenanceCount, "distance provenance out of range");
  return kProvenanceNames[code];
}

// Linear scan with exact, case-sensitive matching; an unknown name gives nullopt.
std::optional<DistanceProvenance> provenance_from_name(std::string_view name) {
  for (std::uint32_t code = 0; code < kDistanceProvenanceCount; ++code)
    if (kProvenanceNames[code] == name) return static_cast<DistanceProvenance>(code);
  return std::nullopt;
}

std::optional<DistanceProvenance> provenance_from_code(std::uint32_t code) {
  // Codes are range-checked before the cast, so no out-of-range enum value is produced.
  if (code >= kDistanceProvenanceCount) return std::nullopt;
  return static_cast<DistanceProvenance>(code);
}

// ---------------------------------------------------------------------------
// Errors

GeometryError GeometryError::trip_out_of_range(std::uint32_t trip, std::uint32_t trips) {
  // Each builder fills only the fields its message reads; the remaining fields keep their
  // defaults.
  return {.kind = Kind::TripOutOfRange, .trip = trip, .trips = trips};
}

GeometryError GeometryError::duplicate_trip(std::uint32_t trip) {
  return {.kind = Kind::DuplicateTrip, .trip = trip};
}

GeometryError GeometryError::missing_trips(std::uint32_t count) {
  return {.kind = Kind::MissingTrips, .count = count};
}

GeometryError GeometryError::stop_count_mismatch(std::uint32_t trip, std::size_t distances, std::size_t stops) {
  return {.kind = Kind::StopCountMismatch, .trip = trip, .distances = distances, .stops = stops};
}

GeometryError GeometryError::bad_distance(std::uint32_t trip, std::size_t position) {
  return {.kind = Kind::BadDistance, .trip = trip, .position = position};
}

std::string GeometryError::message() const {
  switch (kind) {
    case Kind::TripOutOfRange:
      return fmt::format("trip index {} is out of range ({} trips)", trip, trips);
    case Kind::DuplicateTrip:
      return fmt::format("trip index {} was given distances twice", trip);
    case Kind::MissingTrips:
      return fmt::format("{} trip(s) were given no distances", count);
    case Kind::StopCountMismatch:
      return fmt::format("trip index {} has {} distances but its pattern has {} stops", trip, distances, stops);
    case Kind::BadDistance:
      return fmt::format("trip index {} has a decreasing or non-finite distance at position {}", trip, position);
  }
  // Reached only for a kind outside the switch; it yields an empty text.
  return {};
}

LegGeometryError LegGeometryError::malformed_polyline(std::uint32_t polyline) {
  return {.kind = Kind::MalformedPolyline, .polyline = polyline};
}

LegGeometryError LegGeometryError::polyline_out_of_range(std::uint32_t trip, std::uint32_t polylines) {
  return {.kind = Kind::PolylineOutOfRange, .polylines = polylines, .trip = trip};
}

LegGeometryError LegGeometryError::trip_out_of_range(std::uint32_t trip, std::uint32_t trips) {
  return {.kind = Kind::TripOutOfRange, .trip = trip, .trips = trips};
}

LegGeometryError LegGeometryError::duplicate_trip(std::uint32_t trip) {
  return {.kind = Kind::DuplicateTrip, .trip = trip};
}

LegGeometryError LegGeometryError::missing_trips(std::uint32_t count) {
  return {.kind = Kind::MissingTrips, .count = count};
}

LegGeometryError LegGeometryError::invalid_stop_positions(std::uint32_t trip) {
  return {.kind = Kind::InvalidStopPositions, .trip = trip};
}

std::string LegGeometryError::message() const {
  switch (kind) {
    case Kind::MalformedPolyline:
      return fmt::format("polyline {} is malformed", polyline);
    case Kind::PolylineOutOfRange:
      return fmt::format("trip index {} references a polyline out of range ({} polylines)", trip, polylines);
    case Kind::TripOutOfRange:
      return fmt::format("trip index {} is out of range ({} trips)", trip, trips);
    case Kind::DuplicateTrip:
      return fmt::format("trip index {} was given positions twice", trip);
    case Kind::MissingTrips:
      return fmt::format("{} trip(s) were given no positions", count);
    case Kind::InvalidStopPositions:
      return fmt::format("trip index {} has invalid stop positions", trip);
  }
  return {};
}

// ---------------------------------------------------------------------------
// TripGeometry

std::expected<TripGeometry, GeometryError> TripGeometry::from_trips(const Timetable& timetable,
                                                                    std::vector<TripDistances> rows) {
  // Take the rows over so that they are consumed on every path.
  std::vector<TripDistances> owned = std::move(rows);
  const std::uint32_t n = timetable.trip_count();
  // Slot of each trip: index into `owned`, or none.
  constexpr std::size_t kEmpty = std::numeric_limits<std::size_t>::max();
  // Maps each trip to the index of its row in `owned`; kEmpty means no row has been seen yet.
  std::vector<std::size_t> slots(n, kEmpty);

  // Checks run per row in this order: trip range, length against the pattern, finiteness,
  // ordering, then duplicate. A duplicate is reported only after the repeated row passes its own
  // checks.
  for (std::size_t r = 0; r < owned.size(); ++r) {
    const TripDistances& row = owned[r];
    const std::uint32_t trip = row.trip.value;
    if (trip >= n) return std::unexpected(GeometryError::trip_out_of_range(trip, n));
    const std::size_t stops = pattern_stop_count_of_trip(timetable, row.trip);
    const std::vector<float>& d = row.distances;
    if (d.size() != stops) return std::unexpected(GeometryError::stop_count_mismatch(trip, d.size(), stops));
    for (std::size_t i = 0; i < d.size(); ++i)
      if (!std::isfinite(d[i])) return std::unexpected(GeometryError::bad_distance(trip, i));
    // Distances must not decrease, but equal neighbours are allowed; the reported position is the
    // later stop of the offending pair.
    for (std::size_t i = 1; i < d.size(); ++i)
      if (d[i - 1] > d[i]) return std::unexpected(GeometryError::bad_distance(trip, i));
    if (slots[trip] != kEmpty) return std::unexpected(GeometryError::duplicate_trip(trip));
    slots[trip] = r;
  }

  const auto missing = static_cast<std::uint32_t>(std::count(slots.begin(), slots.end(), kEmpty));
  // Every trip needs exactly one row; the error reports how many trips lacked one.
  if (missing > 0) return std::unexpected(GeometryError::missing_trips(missing));

  std::size_t total = 0;
  for (std::size_t slot : slots) total += owned[slot].distances.size();
  // This bound lets the offsets below be cast to uint32 without loss.
  checked_u32(total, "trip distances exceed 2^32 entries");

  TripGeometry g;
  g.trip_offsets.reserve(std::size_t(n) + 1);
  g.cumulative_meters.reserve(total);
  g.provenance.reserve(n);
  // Rows are laid out in trip order, not input order; each push records the end offset of the trip
  // just appended.
  for (std::size_t slot : slots) {
    const TripDistances& row = owned[slot];
    g.cumulative_meters.insert(g.cumulative_meters.end(), row.distances.begin(), row.distances.end());
    g.trip_offsets.push_back(static_cast<std::uint32_t>(g.cumulative_meters.size()));
    g.provenance.push_back(row.provenance);
  }
  return g;
}

// A trip's distances are the slice between two consecutive offsets. Both the index and the offsets
// are checked so that a corrupt table fails the invariant rather than reading out of bounds.
std::span<const float> TripGeometry::distances_of(TripIdx trip) const {
  check_invariant(trip.value < trip_count() && std::size_t(trip.value) + 1 < trip_offsets.size(),
                  "trip distances: trip index out of range");
  const std::uint32_t b = trip_offsets[trip.value], e = trip_offsets[trip.value + 1];
  check_invariant(b <= e && e <= cumulative_meters.size(), "trip distances: corrupt offsets");
  return {cumulative_meters.data() + b, std::size_t(e - b)};
}

DistanceProvenance TripGeometry::provenance_of(TripIdx trip) const {
  check_invariant(trip.value < trip_count(), "trip distances: trip index out of range");
  return provenance[trip.value];
}

// Distances are cumulative, so a leg's length is a difference: with d = {0, 120, 450}, from 0 to 2
// gives 450. If from is after to, the result is negative or zero.
float TripGeometry::leg_distance(TripIdx trip, std::uint16_t from, std::uint16_t to) const {
  const std::span<const float> d = distances_of(trip);
  check_invariant(from < d.size() && to < d.size(), "trip distances: stop position out of range");
  return d[to] - d[from];
}

// ---------------------------------------------------------------------------
// LegGeometry

namespace {

// Needs at least two vertices with matching array lengths, all values finite, and non-decreasing
// measures. interpolate depends on there being two or more vertices.
bool polyline_is_valid(const Polyline& p) {
  const std::size_t n = p.measures.size();
  if (p.longitudes.size() != n || p.latitudes.size() != n || n < 2) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(p.longitudes[i]) || !std::isfinite(p.latitudes[i]) || !std::isfinite(p.measures[i]))
      return false;
    if (i > 0 && p.measures[i - 1] > p.measures[i]) return false;
  }
  return true;
}

}  // namespace

std::expected<LegGeometry, LegGeometryError> LegGeometry::make(const Timetable& timetable,
                                                               std::span<const Polyline> polylines,
                                                               std::vector<TripPositions> rows) {
  std::vector<TripPositions> owned = std::move(rows);
  const std::uint32_t poly_count = checked_u32(polylines.size(), "too many polylines");

  LegGeometry g;
  std::size_t vertices = 0;
  // Every polyline is validated up front, including polylines that no trip references.
  for (std::uint32_t k = 0; k < poly_count; ++k) {
    if (!polyline_is_valid(polylines[k])) return std::unexpected(LegGeometryError::malformed_polyline(k));
    vertices += polylines[k].measures.size();
  }
  checked_u32(vertices, "polyline vertices exceed 2^32 entries");

  const std::uint32_t n = timetable.trip_count();
  constexpr std::size_t kEmpty = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> slots(n, kEmpty);
  for (std::size_t r = 0; r < owned.size(); ++r) {
    const TripPositions& row = owned[r];
    const std::uint32_t trip = row.trip.value;
    if (trip >= n) return std::unexpected(LegGeometryError::trip_out_of_range(trip, n));
    if (row.polyline >= poly_count) return std::unexpected(LegGeometryError::polyline_out_of_range(trip, poly_count));
    const std::vector<double>& pos = row.positions;
    const std::vector<double>& m = polylines[row.polyline].measures;
    // The slack admits positions a hair beyond either end: with measures 0..500, a position of
    // 500.0000005 is accepted.
    const double lo = m.front() - kPositionSlack, hi = m.back() + kPositionSlack;
    // Each later test runs only if the earlier ones passed, so range checks never run on unsorted
    // or non-finite rows.
    bool valid = pos.size() == pattern_stop_count_of_trip(timetable, row.trip);
    valid = valid && std::all_of(pos.begin(), pos.end(), [](double x) { return std::isfinite(x); });
    valid = valid && std::is_sorted(pos.begin(), pos.end());
    valid = valid && std::all_of(pos.begin(), pos.end(), [&](double x) { return x >= lo && x <= hi; });
    if (!valid) return std::unexpected(LegGeometryError::invalid_stop_positions(trip));
    if (slots[trip] != kEmpty) return std::unexpected(LegGeometryError::duplicate_trip(trip));
    slots[trip] = r;
  }

  const auto missing = static_cast<std::uint32_t>(std::count(slots.begin(), slots.end(), kEmpty));
  if (missing > 0) return std::unexpected(LegGeometryError::missing_trips(missing));

  std::size_t positions = 0;
  for (std::size_t slot : slots) positions += owned[slot].positions.size();
  checked_u32(positions, "stop positions exceed 2^32 entries");

  g.polyline_offsets.reserve(std::size_t(poly_count) + 1);
  g.longitudes.reserve(vertices);
  g.latitudes.reserve(vertices);
  g.measures.reserve(vertices);
  // Polylines are concatenated in input order so that index k keeps its meaning; polyline_offsets
  // records the end of each one. All three coordinate arrays share these offsets.
  for (const Polyline& p : polylines) {
    g.longitudes.insert(g.longitudes.end(), p.longitudes.begin(), p.longitudes.end());
    g.latitudes.insert(g.latitudes.end(), p.latitudes.begin(), p.latitudes.end());
    g.measures.insert(g.measures.end(), p.measures.begin(), p.measures.end());
    g.polyline_offsets.push_back(static_cast<std::uint32_t>(g.measures.size()));
  }

  g.trip_polylines.reserve(n);
  g.position_offsets.reserve(std::size_t(n) + 1);
  g.stop_positions.reserve(positions);
  // Trips are laid out in trip order; position_offsets records the end of each trip's positions.
  for (std::size_t slot : slots) {
    const TripPositions& row = owned[slot];
    g.trip_polylines.push_back(row.polyline);
    g.stop_positions.insert(g.stop_positions.end(), row.positions.begin(), row.positions.end());
    g.position_offsets.push_back(static_cast<std::uint32_t>(g.stop_positions.size()));
  }
  return g;
}

namespace {

// The longitude, latitude and measure arrays were appended together, so one set of offsets slices
// any of them.
std::span<const double> polyline_slice(const LegGeometry& g, const std::vector<double>& values,
                                       std::uint32_t polyline) {
  check_invariant(std::size_t(polyline) + 1 < g.polyline_offsets.size(), "leg geometry: polyline index out of range");
  const std::uint32_t b = g.polyline_offsets[polyline], e = g.polyline_offsets[polyline + 1];
  check_invariant(b <= e && e <= values.size(), "leg geometry: corrupt polyline offsets");
  return {values.data() + b, std::size_t(e - b)};
}

}  // namespace

std::span<const double> LegGeometry::polyline_longitudes(std::uint32_t polyline) const {
  return polyline_slice(*this, longitudes, polyline);
}

std::span<const double> LegGeometry::polyline_latitudes(std::uint32_t polyline) const {
  return polyline_slice(*this, latitudes, polyline);
}

std::span<const double> LegGeometry::polyline_measures(std::uint32_t polyline) const {
  return polyline_slice(*this, measures, polyline);
}

std::span<const double> LegGeometry::positions_of(TripIdx trip) const {
  check_invariant(trip.value < trip_count() && std::size_t(trip.value) + 1 < position_offsets.size(),
                  "leg geometry: trip index out of range");
  const std::uint32_t b = position_offsets[trip.value], e = position_offsets[trip.value + 1];
  check_invariant(b <= e && e <= stop_positions.size(), "leg geometry: corrupt position offsets");
  return {stop_positions.data() + b, std::size_t(e - b)};
}

// Finds the segment containing `at` and interpolates linearly along it. Positions beyond either
// end snap to the end vertex because t is clamped. With m = {0, 100, 300} and at 150, i is 2 and t
// is 0.25, a quarter of the way from vertex 1 to vertex 2.
Point LegGeometry::interpolate(std::size_t first_vertex, std::span<const double> m, double at) const {
  const std::size_t len = m.size();
  check_invariant(len >= 2 && first_vertex + len <= longitudes.size() && first_vertex + len <= latitudes.size(),
                  "leg geometry: polyline out of range");
  // Number of measures strictly smaller than `at`, clamped to 1..len-1.
  std::size_t i = static_cast<std::size_t>(std::lower_bound(m.begin(), m.end(), at) - m.begin());
  // The clamp makes the segment [i-1, i] always exist, even when `at` lies at or before the first
  // measure or past the last.
  i = std::clamp<std::size_t>(i, 1, len - 1);
  const double span = m[i] - m[i - 1];
  double t = 0.0;
  // A zero-length segment from repeated measures yields its first vertex instead of dividing by
  // zero.
  if (span > 0.0) t = std::clamp((at - m[i - 1]) / span, 0.0, 1.0);
  const double lon0 = longitudes[first_vertex + i - 1], lon1 = longitudes[first_vertex + i];
  const double lat0 = latitudes[first_vertex + i - 1], lat1 = latitudes[first_vertex + i];
  return {lon0 + t * (lon1 - lon0), lat0 + t * (lat1 - lat0)};
}

// Returns the interpolated start point, then every polyline vertex strictly between the two stop
// positions, then the interpolated end point.
std::vector<Point> LegGeometry::leg_coordinates(TripIdx trip, std::uint16_t from, std::uint16_t to) const {
  const std::span<const double> pos = positions_of(trip);
  check_invariant(from < pos.size() && to < pos.size(), "leg geometry: stop position out of range");
  const std::uint32_t k = trip_polylines[trip.value];
  const std::span<const double> m = polyline_measures(k);
  const std::size_t first = polyline_offsets[k];
  const double a = pos[from], b = pos[to];

  std::size_t inner_begin = 0, inner_end = 0;
  // upper_bound skips vertices lying exactly at a, and lower_bound excludes vertices lying exactly
  // at b, so the endpoints are never duplicated. With m = {0, 100, 200, 300}, a = 50 and b = 250,
  // vertices 1 and 2 are included, giving 4 points. When a >= b, only the two endpoints are
  // returned.
  if (a < b) {
    inner_begin = static_cast<std::size_t>(std::upper_bound(m.begin(), m.end(), a) - m.begin());
    inner_end = static_cast<std::size_t>(std::lower_bound(m.begin(), m.end(), b) - m.begin());
    if (inner_end < inner_begin) inner_end = inner_begin;
  }
  std::vector<Point> out;
  out.reserve(2 + (inner_end - inner_begin));
  out.push_back(interpolate(first, m, a));
  for (std::size_t v = inner_begin; v < inner_end; ++v)
    out.emplace_back(longitudes[first + v], latitudes[first + v]);
  out.push_back(interpolate(first, m, b));
  return out;
}

// ---------------------------------------------------------------------------
// WKB

namespace {

// The WKB type codes; the header is 1 byte-order byte, 4 type bytes and 4 count bytes, 9 in all.
constexpr std::uint32_t kWkbLineString = 2;
constexpr std::uint32_t kWkbMultiLineString = 5;
constexpr std::size_t kWkbHeader = 9;

// Writes least significant byte first, independent of the host's byte order, to match the
// little-endian flag written in the header.
std::uint8_t* put_u32(std::uint8_t* out, std::uint32_t v) {
  for (int b = 0; b < 4; ++b) *out++ = static_cast<std::uint8_t>(v >> (8 * b));
  return out;
}

std::uint8_t* put_f64(std::uint8_t* out, double v) {
  // The IEEE bit pattern of the double, written least significant byte first.
  const auto bits = std::bit_cast<std::uint64_t>(v);
  for (int b = 0; b < 8; ++b) *out++ = static_cast<std::uint8_t>(bits >> (8 * b));
  return out;
}

std::uint8_t* put_header(std::uint8_t* out, std::uint32_t type, std::uint32_t count) {
  *out++ = 1;  // little-endian
  out = put_u32(out, type);
  return put_u32(out, count);
}

// Each point takes 16 bytes, first then second coordinate, which is the size line_size assumes.
std::uint8_t* put_line(std::uint8_t* out, std::span<const Point> points) {
  out = put_header(out, kWkbLineString, checked_u32(points.size(), "WKB line string exceeds 2^32 points"));
  for (const Point& p : points) {
    out = put_f64(out, p.first);
    out = put_f64(out, p.second);
  }
  return out;
}

std::size_t line_size(std::size_t points) { return kWkbHeader + 16 * points; }

}  // namespace

std::vector<std::uint8_t> wkb_line_string(std::span<const Point> points) {
  // The buffer is sized exactly beforehand because put_line writes through a raw pointer without
  // bounds checks.
  std::vector<std::uint8_t> bytes(line_size(points.size()));
  put_line(bytes.data(), points);
  return bytes;
}

// A multi line string is a header holding the line count, followed by each line as a complete
// LineString with its own header. Two lines of 3 points take 9 + 2×(9 + 48) = 123 bytes.
std::vector<std::uint8_t> wkb_multi_line_string(std::span<const std::vector<Point>> lines) {
  std::size_t size = kWkbHeader;
  for (const auto& line : lines) size += line_size(line.size());
  std::vector<std::uint8_t> bytes(size);
  std::uint8_t* out = put_header(bytes.data(), kWkbMultiLineString,
                                 checked_u32(lines.size(), "WKB multi line string exceeds 2^32 lines"));
  for (const auto& line : lines) out = put_line(out, line);
  return bytes;
}

}  // namespace pelmor_core::geometry
