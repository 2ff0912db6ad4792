// Trip and leg geometry layers: validation errors, flat layouts, coordinates
// along a ride and the WKB encodings.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "pelmor_core/geometry.hpp"
#include "pelmor_core/invariant.hpp"
#include "pelmor_core/timetable.hpp"

namespace {

using namespace pelmor_core;
using namespace pelmor_core::geometry;
using timetable::PatternIdx;
using timetable::StopIdx;
using timetable::StopTime;
using timetable::TimetableBuilder;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// A timetable whose trips have the given stop counts, one pattern per trip
// (distinct first departures keep the builder from reordering them).
Timetable timetable_with(std::vector<std::uint32_t> stop_counts) {
  // max_stops is the largest stop count and is at least 1 even when there are no trips.
  std::uint32_t max_stops = 1;
  for (auto n : stop_counts) max_stops = std::max(max_stops, n);
  TimetableBuilder b(max_stops);
  for (std::uint32_t t = 0; t < stop_counts.size(); ++t) {
    std::vector<StopIdx> stops;
    std::vector<StopTime> times;
    for (std::uint32_t i = 0; i < stop_counts[t]; ++i) {
      stops.push_back(StopIdx(i));
      // Trip t calls at stop i at 1000 * t + 60 * i with equal arrival and departure. This keeps
      // the first departures of the trips distinct.
      times.push_back(StopTime{1000 * t + 60 * i, 1000 * t + 60 * i});
    }
    const PatternIdx p = b.add_pattern(stops, t).value();
    EXPECT_TRUE(b.add_trip(p, std::move(times), t, t).has_value());
  }
  Timetable tt = std::move(b).finish();
  // Checks that trip t kept index t and its stop count, which the tests below rely on.
  for (std::uint32_t t = 0; t < stop_counts.size(); ++t)
    EXPECT_EQ(tt.pattern_stop_count(tt.trip_pattern[TripIdx(t)]), stop_counts[t]);
  return tt;
}

// Gives the double's eight bytes least significant first, the order WKB uses after a 0x01
// byte-order mark.
std::vector<std::uint8_t> f64_bytes(double v) {
  std::vector<std::uint8_t> out;
  const auto bits = std::bit_cast<std::uint64_t>(v);
  for (int b = 0; b < 8; ++b) out.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
  return out;
}

void append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// ---------------------------------------------------------------------------
// DistanceProvenance

TEST(DistanceProvenance, CodesAndNamesRoundTrip) {
  // Table position doubles as the expected numeric code.
  const std::vector<std::pair<DistanceProvenance, std::string>> table = {
      {DistanceProvenance::ShapeDist, "shape_dist"},     {DistanceProvenance::ShapeLinref, "shape_linref"},
      {DistanceProvenance::OsmRelation, "osm_relation"}, {DistanceProvenance::MapMatched, "map_matched"},
      {DistanceProvenance::CrowFly, "crow_fly"},
  };
  for (std::uint32_t code = 0; code < table.size(); ++code) {
    const auto& [p, name] = table[code];
    EXPECT_EQ(static_cast<std::uint32_t>(p), code);
    EXPECT_EQ(provenance_name(p), name);
    EXPECT_EQ(provenance_from_name(name), p);
    EXPECT_EQ(provenance_from_code(code), p);
  }
  // Code 5 is one past the last provenance. Names must match exactly, with no change of case or
  // separator.
  EXPECT_EQ(provenance_from_code(5), std::nullopt);
  EXPECT_EQ(provenance_from_name("Shape_Dist"), std::nullopt);
  EXPECT_EQ(provenance_from_name("crow-fly"), std::nullopt);
  EXPECT_EQ(provenance_from_name(""), std::nullopt);
}

// ---------------------------------------------------------------------------
// TripGeometry

TEST(TripGeometry, ErrorTexts) {
  struct Case {
    GeometryError error;
    std::string message;
  };
  const std::vector<Case> cases = {
      {GeometryError::trip_out_of_range(3, 3), "trip index 3 is out of range (3 trips)"},
      {GeometryError::duplicate_trip(1), "trip index 1 was given distances twice"},
      {GeometryError::missing_trips(2), "2 trip(s) were given no distances"},
      {GeometryError::stop_count_mismatch(0, 2, 3), "trip index 0 has 2 distances but its pattern has 3 stops"},
      {GeometryError::bad_distance(4, 2), "trip index 4 has a decreasing or non-finite distance at position 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

TEST(TripGeometry, RejectsBadRowsWithExactErrors) {
  const Timetable tt = timetable_with({3, 4});
  // The lambdas give fresh valid rows for trips of 3 and 4 stops, because each case's rows are
  // moved into from_trips.
  const auto ok0 = [] { return TripDistances{TripIdx(0), {0, 5, 9}, DistanceProvenance::ShapeDist}; };
  const auto ok1 = [] { return TripDistances{TripIdx(1), {0, 10, 10, 25}, DistanceProvenance::CrowFly}; };
  struct Case {
    const char* name;
    std::vector<TripDistances> rows;
    std::string message;
  };
  std::vector<Case> cases;
  // Index 2 equals the trip count, so it is rejected even between two valid rows.
  cases.push_back({"trip index equal to trip count", {ok0(), {TripIdx(2), {0, 1, 2}, {}}, ok1()},
                   "trip index 2 is out of range (2 trips)"});
  cases.push_back({"too few distances", {{TripIdx(0), {0, 5}, {}}}, "trip index 0 has 2 distances but its pattern has 3 stops"});
  // 10 then 9 is the first decrease, at position 2. Repeated values pass, as ok1's 10, 10 shows.
  cases.push_back({"decreasing", {ok0(), {TripIdx(1), {0, 10, 9, 12}, {}}},
                   "trip index 1 has a decreasing or non-finite distance at position 2"});
  cases.push_back({"nan", {{TripIdx(0), {0, kNaNf, 5}, {}}},
                   "trip index 0 has a decreasing or non-finite distance at position 1"});
  cases.push_back({"infinity", {{TripIdx(0), {0, 1, std::numeric_limits<float>::infinity()}, {}}},
                   "trip index 0 has a decreasing or non-finite distance at position 2"});
  // Non-finite values are looked for before decreasing ones.
  cases.push_back({"nan after a decrease", {ok0(), {TripIdx(1), {0, 10, 9, kNaNf}, {}}},
                   "trip index 1 has a decreasing or non-finite distance at position 3"});
  // The per-row checks of the second row pass before the duplicate is seen.
  cases.push_back({"duplicate", {ok0(), ok1(), ok0()}, "trip index 0 was given distances twice"});
  // The third row is both a duplicate of trip 0 and too short. Its own check runs first, so the
  // count mismatch is reported.
  cases.push_back({"bad duplicate reports the row fault",
                   {ok0(), ok1(), {TripIdx(0), {0, 1}, {}}},
                   "trip index 0 has 2 distances but its pattern has 3 stops"});
  cases.push_back({"missing", {ok1()}, "1 trip(s) were given no distances"});
  cases.push_back({"no rows", {}, "2 trip(s) were given no distances"});
  for (Case& c : cases) {
    const auto result = TripGeometry::from_trips(tt, std::move(c.rows));
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
  }
}

TEST(TripGeometry, MissingTripsCountsEveryUncoveredTrip) {
  // Five trips with rows only for 1 and 3 leave trips 0, 2 and 4 uncovered, so the count is 3.
  const Timetable tt = timetable_with({2, 2, 2, 2, 2});
  std::vector<TripDistances> rows;
  rows.push_back({TripIdx(1), {0, 1}, {}});
  rows.push_back({TripIdx(3), {0, 1}, {}});
  const auto result = TripGeometry::from_trips(tt, std::move(rows));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), GeometryError::missing_trips(3));
}

// Rows arrive as trips 2, 0, 1 and are laid out by trip index.
TEST(TripGeometry, LaysRowsOutInTripOrder) {
  const Timetable tt = timetable_with({3, 4, 2});
  std::vector<TripDistances> rows;
  rows.push_back({TripIdx(2), {100, 200}, DistanceProvenance::MapMatched});
  rows.push_back({TripIdx(0), {0, 5, 9}, DistanceProvenance::ShapeDist});
  rows.push_back({TripIdx(1), {0, 10, 10, 25}, DistanceProvenance::CrowFly});
  const auto g = TripGeometry::from_trips(tt, std::move(rows));
  ASSERT_TRUE(g.has_value()) << g.error().message();
  // The offsets are running sums of the stop counts 3, 4 and 2. Trip t's distances fill
  // [trip_offsets[t], trip_offsets[t + 1]).
  EXPECT_EQ(g->trip_offsets, (std::vector<std::uint32_t>{0, 3, 7, 9}));
  EXPECT_EQ(g->cumulative_meters, (std::vector<float>{0, 5, 9, 0, 10, 10, 25, 100, 200}));
  EXPECT_EQ(g->provenance, (std::vector<DistanceProvenance>{DistanceProvenance::ShapeDist,
                                                            DistanceProvenance::CrowFly,
                                                            DistanceProvenance::MapMatched}));
  EXPECT_EQ(g->trip_count(), 3u);
  EXPECT_EQ(g->provenance_of(TripIdx(2)), DistanceProvenance::MapMatched);
  EXPECT_EQ(g->distances_of(TripIdx(1)).size(), 4u);
}

TEST(TripGeometry, EmptyTimetableGivesEmptyLayer) {
  const Timetable tt = timetable_with({});
  const auto g = TripGeometry::from_trips(tt, {});
  ASSERT_TRUE(g.has_value());
  // With no trips one offset remains, 0, and the value arrays stay empty.
  EXPECT_EQ(g->trip_offsets, (std::vector<std::uint32_t>{0}));
  EXPECT_TRUE(g->cumulative_meters.empty());
  EXPECT_TRUE(g->provenance.empty());
}

TEST(TripGeometry, LegDistanceIsSignedDifference) {
  const Timetable tt = timetable_with({6});
  std::vector<TripDistances> rows;
  rows.push_back({TripIdx(0), {0, 100, 250.5f, 400, 400, 1000}, DistanceProvenance::ShapeLinref});
  const auto g = TripGeometry::from_trips(tt, std::move(rows));
  ASSERT_TRUE(g.has_value());
  // leg_distance returns the distance at the second stop position minus the one at the first,
  // negative when they are given in reverse. Position 6 of a six-stop trip and the absent trip 1
  // raise InvariantError.
  EXPECT_FLOAT_EQ(g->leg_distance(TripIdx(0), 2, 5), 1000.0f - 250.5f);
  EXPECT_FLOAT_EQ(g->leg_distance(TripIdx(0), 5, 2), 250.5f - 1000.0f);
  EXPECT_EQ(g->leg_distance(TripIdx(0), 3, 4), 0.0f);
  EXPECT_EQ(g->leg_distance(TripIdx(0), 1, 1), 0.0f);
  EXPECT_THROW(g->leg_distance(TripIdx(0), 0, 6), InvariantError);
  EXPECT_THROW(g->leg_distance(TripIdx(1), 0, 1), InvariantError);
}

// ---------------------------------------------------------------------------
// LegGeometry

Polyline line(std::vector<double> lons, std::vector<double> lats, std::vector<double> measures) {
  return Polyline{std::move(lons), std::move(lats), std::move(measures)};
}

TEST(LegGeometry, ErrorTexts) {
  struct Case {
    LegGeometryError error;
    std::string message;
  };
  const std::vector<Case> cases = {
      {LegGeometryError::malformed_polyline(7), "polyline 7 is malformed"},
      {LegGeometryError::polyline_out_of_range(2, 1), "trip index 2 references a polyline out of range (1 polylines)"},
      {LegGeometryError::trip_out_of_range(5, 5), "trip index 5 is out of range (5 trips)"},
      {LegGeometryError::duplicate_trip(0), "trip index 0 was given positions twice"},
      {LegGeometryError::missing_trips(4), "4 trip(s) were given no positions"},
      {LegGeometryError::invalid_stop_positions(3), "trip index 3 has invalid stop positions"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

TEST(LegGeometry, RejectsMalformedPolylinesByListIndex) {
  const Timetable tt = timetable_with({});
  // Each bad polyline is placed third in the list, so the error must name list index 2 whatever
  // the fault.
  const Polyline good = line({0, 1}, {0, 1}, {0, 10});
  const std::vector<std::pair<const char*, Polyline>> bad = {
      {"single vertex", line({0}, {0}, {0})},
      {"no vertex", line({}, {}, {})},
      {"lengths differ", line({0, 1, 2}, {0, 1}, {0, 1, 2})},
      {"nan longitude", line({0, kNaN}, {0, 1}, {0, 1})},
      {"infinite latitude", line({0, 1}, {kInf, 1}, {0, 1})},
      {"nan measure", line({0, 1}, {0, 1}, {0, kNaN})},
      {"decreasing measure", line({0, 1, 2}, {0, 1, 2}, {0, 5, 4})},
  };
  for (const auto& [name, poly] : bad) {
    const std::vector<Polyline> polylines = {good, good, poly, good};
    const auto result = LegGeometry::make(tt, polylines, {});
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error().message(), "polyline 2 is malformed") << name;
  }
  // Equal measures are allowed.
  const std::vector<Polyline> flat = {line({0, 1, 2}, {0, 1, 2}, {3, 3, 3})};
  // Measures only need to be non-decreasing, so a run of equal ones is accepted.
  EXPECT_TRUE(LegGeometry::make(tt, flat, {}).has_value());
}

TEST(LegGeometry, RejectsBadRowsWithExactErrors) {
  const Timetable tt = timetable_with({3, 2});
  // Trip 0 has three stops on polyline 0 (measures 0 .. 20). Trip 1 has two stops on polyline 1
  // (measures 100 .. 200).
  const std::vector<Polyline> polylines = {line({0, 1, 2}, {0, 0, 0}, {0, 10, 20}),
                                           line({5, 6}, {5, 6}, {100, 200})};
  const auto ok0 = [] { return TripPositions{TripIdx(0), 0, {0, 10, 20}}; };
  const auto ok1 = [] { return TripPositions{TripIdx(1), 1, {100, 200}}; };
  struct Case {
    const char* name;
    std::vector<TripPositions> rows;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({"trip out of range", {ok0(), {TripIdx(2), 0, {0, 1, 2}}}, "trip index 2 is out of range (2 trips)"});
  // Trip 9 and polyline 9 are both out of range. The trip is checked first, so its error wins.
  cases.push_back({"trip checked before polyline", {{TripIdx(9), 9, {}}}, "trip index 9 is out of range (2 trips)"});
  cases.push_back({"polyline out of range", {{TripIdx(1), 2, {100, 200}}},
                   "trip index 1 references a polyline out of range (2 polylines)"});
  cases.push_back({"count mismatch", {{TripIdx(0), 0, {0, 10}}}, "trip index 0 has invalid stop positions"});
  cases.push_back({"nan", {{TripIdx(0), 0, {0, kNaN, 20}}}, "trip index 0 has invalid stop positions"});
  cases.push_back({"decreasing", {{TripIdx(0), 0, {0, 11, 10}}}, "trip index 0 has invalid stop positions"});
  // 2e-6 outside the polyline's measure range is rejected, while the next test accepts 0.5e-6, so
  // the slack lies between the two.
  cases.push_back({"2e-6 below first measure", {{TripIdx(0), 0, {-2e-6, 10, 20}}},
                   "trip index 0 has invalid stop positions"});
  cases.push_back({"2e-6 above last measure", {{TripIdx(1), 1, {100, 200 + 2e-6}}},
                   "trip index 1 has invalid stop positions"});
  // 100 and 200 fit polyline 1 but lie outside polyline 0's range of 0 .. 20.
  cases.push_back({"positions outside the other polyline", {{TripIdx(1), 0, {100, 200}}},
                   "trip index 1 has invalid stop positions"});
  cases.push_back({"duplicate", {ok0(), ok1(), ok0()}, "trip index 0 was given positions twice"});
  cases.push_back({"missing", {ok1()}, "1 trip(s) were given no positions"});
  cases.push_back({"no rows", {}, "2 trip(s) were given no positions"});
  for (Case& c : cases) {
    const auto result = LegGeometry::make(tt, polylines, std::move(c.rows));
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
  }
}

TEST(LegGeometry, AcceptsPositionsWithinSlackAndLaysOutFlatArrays) {
  const Timetable tt = timetable_with({3, 2, 2});
  const std::vector<Polyline> polylines = {line({0, 1, 2}, {10, 11, 12}, {0, 10, 20}),
                                           line({5, 6}, {7, 8}, {100, 200})};
  std::vector<TripPositions> rows;
  // Trips 0 and 1 share polyline 0. Trip 2 has both stops at measure 150.
  rows.push_back({TripIdx(2), 1, {150, 150}});
  rows.push_back({TripIdx(0), 0, {-0.5e-6, 10, 20 + 0.5e-6}});
  rows.push_back({TripIdx(1), 0, {0, 20}});
  const auto g = LegGeometry::make(tt, polylines, std::move(rows));
  ASSERT_TRUE(g.has_value()) << g.error().message();
  // polyline_offsets are running sums over vertex counts 3 and 2. position_offsets are running
  // sums over stop counts 3, 2 and 2.
  EXPECT_EQ(g->polyline_offsets, (std::vector<std::uint32_t>{0, 3, 5}));
  EXPECT_EQ(g->longitudes, (std::vector<double>{0, 1, 2, 5, 6}));
  EXPECT_EQ(g->latitudes, (std::vector<double>{10, 11, 12, 7, 8}));
  EXPECT_EQ(g->measures, (std::vector<double>{0, 10, 20, 100, 200}));
  EXPECT_EQ(g->trip_polylines, (std::vector<std::uint32_t>{0, 0, 1}));
  EXPECT_EQ(g->position_offsets, (std::vector<std::uint32_t>{0, 3, 5, 7}));
  // Stop positions are stored as given, without being clamped into the measure range.
  EXPECT_EQ(g->stop_positions, (std::vector<double>{-0.5e-6, 10, 20 + 0.5e-6, 0, 20, 150, 150}));
  EXPECT_EQ(g->polyline_count(), 2u);
  EXPECT_EQ(g->trip_count(), 3u);
}

TEST(LegGeometry, EmptyTimetableAndNoPolylines) {
  const Timetable tt = timetable_with({});
  const auto g = LegGeometry::make(tt, {}, {});
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->polyline_offsets, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(g->position_offsets, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(g->polyline_count(), 0u);
}

// Two polylines: the first is a filler so that the second's vertex indices
// do not start at 0 (catches offset mistakes in the flat arrays).
class LegCoordinates : public ::testing::Test {
 protected:
  // Trip 0 rides polyline 1, whose vertices start at flat offset 2 after the two-vertex filler.
  void SetUp() override {
    tt_ = timetable_with({6});
    const std::vector<Polyline> polylines = {
        line({-50, -51}, {-50, -51}, {0, 1}),
        // measures:      0   10  20  20  30   40
        line({0, 1, 2, 3, 4, 5}, {50, 51, 52, 53, 54, 55}, {0, 10, 20, 20, 30, 40}),
    };
    std::vector<TripPositions> rows;
    // stop positions: 10, 12, 15, 20, 30, 40
    rows.push_back({TripIdx(0), 1, {10, 12, 15, 20, 30, 40}});
    auto g = LegGeometry::make(tt_, polylines, std::move(rows));
    ASSERT_TRUE(g.has_value()) << g.error().message();
    g_ = std::move(*g);
  }
  Timetable tt_;
  LegGeometry g_;
};

TEST_F(LegCoordinates, InterpolateClampsAndUsesFirstVertexOfEqualRun) {
  const auto m = g_.polyline_measures(1);
  const std::size_t first = g_.polyline_offsets[1];
  // interpolate takes a flat vertex offset and a measure list and clamps values outside the list's
  // range. Inside it interpolates linearly: 5 is halfway from 0 to 10, so it gives (0.5, 50.5),
  // and 25 is halfway between the vertices at 20 and 30.
  EXPECT_EQ(g_.interpolate(first, m, -5), (Point{0, 50}));   // before the first vertex
  EXPECT_EQ(g_.interpolate(first, m, 0), (Point{0, 50}));
  EXPECT_EQ(g_.interpolate(first, m, 5), (Point{0.5, 50.5}));
  EXPECT_EQ(g_.interpolate(first, m, 20), (Point{2, 52}));   // run 20, 20: first of the run
  EXPECT_EQ(g_.interpolate(first, m, 25), (Point{3.5, 53.5}));
  EXPECT_EQ(g_.interpolate(first, m, 40), (Point{5, 55}));
  EXPECT_EQ(g_.interpolate(first, m, 99), (Point{5, 55}));   // beyond the last vertex
  // A polyline whose measures are all equal: segment of zero length, t = 0.
  const std::vector<double> flat = {7, 7, 7};
  // The measures passed are used as they stand against the vertices from offset first onward. With
  // all of them 7, the value 7 yields the first vertex and 8 yields (1, 51).
  EXPECT_EQ(g_.interpolate(first, flat, 7), (Point{0, 50}));
  EXPECT_EQ(g_.interpolate(first, flat, 8), (Point{1, 51}));
}

TEST_F(LegCoordinates, RideInsideOneSegmentGivesTwoPoints) {
  // Stops at 12 and 15 both lie between the vertices at 10 and 20. Only the two interpolated ends
  // are returned: 1.2 and 1.5 along, with latitude 50 added.
  const auto pts = g_.leg_coordinates(TripIdx(0), 1, 2);  // 12 .. 15
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_DOUBLE_EQ(pts[0].first, 1.2);
  EXPECT_DOUBLE_EQ(pts[0].second, 51.2);
  EXPECT_DOUBLE_EQ(pts[1].first, 1.5);
  EXPECT_DOUBLE_EQ(pts[1].second, 51.5);
}

TEST_F(LegCoordinates, RideOverVerticesKeepsStrictlyInnerOnes) {
  // 10 .. 30 over vertices at 10, 20, 20, 30: the inner ones are the two at 20.
  EXPECT_EQ(g_.leg_coordinates(TripIdx(0), 0, 4),
            (std::vector<Point>{{1, 51}, {2, 52}, {3, 53}, {4, 54}}));
  // 15 .. 40: vertices 20, 20, 30 lie strictly between; 40 is the end itself.
  EXPECT_EQ(g_.leg_coordinates(TripIdx(0), 2, 5),
            (std::vector<Point>{{1.5, 51.5}, {2, 52}, {3, 53}, {4, 54}, {5, 55}}));
  // 20 .. 30: nothing strictly between (20 is not greater than 20).
  EXPECT_EQ(g_.leg_coordinates(TripIdx(0), 3, 4), (std::vector<Point>{{2, 52}, {4, 54}}));
}

TEST_F(LegCoordinates, BackwardOrEmptyRideGivesTwoInterpolatedPoints) {
  // Stop 4 at 30 to stop 0 at 10 runs backwards, so only the two ends (4, 54) and (1, 51) are
  // returned. Stop 3 to itself repeats (2, 52).
  EXPECT_EQ(g_.leg_coordinates(TripIdx(0), 4, 0), (std::vector<Point>{{4, 54}, {1, 51}}));
  EXPECT_EQ(g_.leg_coordinates(TripIdx(0), 3, 3), (std::vector<Point>{{2, 52}, {2, 52}}));
}

TEST_F(LegCoordinates, OutOfRangeIsInvariantFailure) {
  // Trip 1 does not exist, and position 6 is past the six stops of trip 0.
  EXPECT_THROW(g_.leg_coordinates(TripIdx(1), 0, 1), InvariantError);
  EXPECT_THROW(g_.leg_coordinates(TripIdx(0), 0, 6), InvariantError);
}

TEST(LegCoordinatesSimple, VerticesAtTenTwentyThirty) {
  const Timetable tt = timetable_with({2});
  const std::vector<Polyline> polylines = {line({0, 1, 2, 3}, {0, 0, 0, 0}, {0, 10, 20, 30})};
  std::vector<TripPositions> rows;
  rows.push_back({TripIdx(0), 0, {10, 30}});
  const auto g = LegGeometry::make(tt, polylines, std::move(rows));
  ASSERT_TRUE(g.has_value());
  // The stops fall exactly on the vertices at 10 and 30. The start is vertex 1, the vertex at 20
  // lies strictly between, and the end is vertex 3.
  EXPECT_EQ(g->leg_coordinates(TripIdx(0), 0, 1), (std::vector<Point>{{1, 0}, {2, 0}, {3, 0}}));
}

// ---------------------------------------------------------------------------
// WKB

TEST(Wkb, LineStringBytes) {
  const std::vector<Point> pts = {{13.4, 52.5}, {13.5, 52.6}};
  // The header is byte order 0x01 (little-endian), geometry type 2 as a uint32, then the point
  // count as a uint32. Each point is x then y as doubles, so two points take 9 + 32 = 41 bytes.
  std::vector<std::uint8_t> expected = {0x01, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};
  for (double v : {13.4, 52.5, 13.5, 52.6}) append(expected, f64_bytes(v));
  const auto bytes = wkb_line_string(pts);
  ASSERT_EQ(bytes.size(), 41u);
  EXPECT_EQ(bytes, expected);
  // 52.5 is exact in binary: its little-endian bytes, written out.
  const std::vector<std::uint8_t> lat = {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x4A, 0x40};
  // Offset 17 skips the 9-byte header and the first x, which lands on the first y, 52.5.
  EXPECT_TRUE(std::equal(lat.begin(), lat.end(), bytes.begin() + 17));
}

TEST(Wkb, EmptyLineStringIsHeaderOnly) {
  EXPECT_EQ(wkb_line_string({}), (std::vector<std::uint8_t>{0x01, 0x02, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Wkb, MultiLineStringBytes) {
  // Type 5 with a count of members. Each member is then a full line string with its own 9-byte
  // header.
  EXPECT_EQ(wkb_multi_line_string({}), (std::vector<std::uint8_t>{0x01, 0x05, 0, 0, 0, 0, 0, 0, 0}));

  const std::vector<std::vector<Point>> lines = {{{1.0, 2.0}, {3.0, 4.0}}, {}, {{-0.5, 0.25}}};
  std::vector<std::uint8_t> expected = {0x01, 0x05, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};
  append(expected, {0x01, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00});
  for (double v : {1.0, 2.0, 3.0, 4.0}) append(expected, f64_bytes(v));
  append(expected, {0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  append(expected, {0x01, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
  for (double v : {-0.5, 0.25}) append(expected, f64_bytes(v));
  const auto bytes = wkb_multi_line_string(lines);
  // The outer header is 9 bytes. The two-point member takes 9 + 32, the empty member its header
  // alone, and the one-point member 9 + 16.
  ASSERT_EQ(bytes.size(), 9u + (9 + 32) + 9 + (9 + 16));
  EXPECT_EQ(bytes, expected);
  // Each member is exactly the line-string record of its points.
  std::vector<std::uint8_t> members;
  for (const auto& l : lines) append(members, wkb_line_string(l));
  EXPECT_TRUE(std::equal(members.begin(), members.end(), bytes.begin() + 9));
}

TEST(Wkb, LongLineStoresPairsInOrder) {
  // A 300-point line: size is exact and values are stored in pair order.
  std::vector<Point> pts;
  for (int i = 0; i < 300; ++i) pts.emplace_back(i * 0.001, -i * 0.002);
  const auto bytes = wkb_line_string(pts);
  ASSERT_EQ(bytes.size(), 9u + 16 * 300);
  // The point count is little-endian. 300 is 0x012C, so the low two bytes are enough to read it.
  EXPECT_EQ(bytes[5] | (bytes[6] << 8), 300);
  double x = 0, y = 0;
  // The last pair starts at 9 + 16 * 299, and its y is the next 8 bytes. Exact equality holds
  // because the same expressions produced the stored values.
  std::memcpy(&x, bytes.data() + 9 + 16 * 299, 8);
  std::memcpy(&y, bytes.data() + 17 + 16 * 299, 8);
  EXPECT_EQ(x, 299 * 0.001);
  EXPECT_EQ(y, -299 * 0.002);
}

}  // namespace
