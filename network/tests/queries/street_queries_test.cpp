// The street, aggregation and street footpath queries from C++: which
// refusal comes first, results equal to the engine products called directly,
// the positions of the points that did not snap, and when the worker pool is
// entered.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "network_fixtures.hpp"
#include "pelmor_network/queries/aggregation.hpp"
#include "pelmor_network/queries/street_footpaths.hpp"
#include "pelmor_network/queries/street_queries.hpp"
#include "pelmor_core/streets/accessibility.hpp"
#include "pelmor_core/streets/cost_rows.hpp"
#include "pelmor_core/streets/products.hpp"
#include "pelmor_core/streets/profile_snap.hpp"

namespace {

using namespace pelmor_network::queries;
namespace directed = pelmor_core::streets::directed;

// The refusal for the unknown mode 'hover', which several tests expect word for word.
constexpr char kUnknownHover[] =
    "unknown street mode 'hover'; expected one of 'walk', 'bicycle', 'e_bike', 'e_scooter', 'wheelchair', 'car'";

// A 136 m street along latitude 52.50 from 13.400 to 13.402 in two edges,
// open to walking, cycling and e-scooters both ways.
StreetGraph line_graph() {
  // Three vertices in a line, with two points of geometry per edge.
  pelmor_core::streets::MultimodalArrays a;
  a.vertex_count = 3;
  a.edges = {{0, 1, 67.7}, {1, 2, 67.7}};
  a.coordinate_offsets = {0, 2, 4};
  a.longitudes = {13.400, 13.401, 13.401, 13.402};
  a.latitudes = {52.50, 52.50, 52.50, 52.50};
  a.edge_highway = {9, 9};
  a.edge_surface = {0, 0};
  a.edge_smoothness = {0, 0};
  a.edge_flags = {0, 0};
  // The same access bits in both directions for both edges.
  a.access_forward = a.access_reverse = {1 | 2 | 4, 1 | 2 | 4};
  a.facility_forward = a.facility_reverse = {0, 0};
  auto built = build_street_graph(std::move(a));
  // The helper returns a plain graph, so a failed build throws instead.
  if (!built) throw std::runtime_error(built.error().message);
  return std::move(*built);
}

// kFar lies far beyond every snap radius used, and kMiddle is the shared vertex.
constexpr LatLon kWest{52.50, 13.400}, kMiddle{52.50, 13.401}, kEast{52.50, 13.402}, kFar{53.0, 13.0};

// The walking profile compiled on a graph of its own, for the direct calls.
struct DirectWalk {
  StreetGraph streets = line_graph();
  // Declared after streets because it refers into streets' profiles. The profile is compiled with
  // no options, matching the {"walk", {}} the queries pass.
  const CompiledStreetProfile& p = streets.profiles.profile(*streets.profiles.compiled(streets.graph, "walk", {}));
};

// A pool that counts its entries; reports that record label and total.
struct Counted {
  int entries = 0;
  std::vector<std::pair<std::string, std::size_t>> reports;
  WorkerPool pool() {
    // Runs each job inline, counting entries.
    return {[this](const std::function<void()>& job) {
      ++entries;
      job();
    }};
  }
  Reporting reporting() {
    // Records each report's label and total and returns a default Progress.
    return {[this](std::string_view label, std::size_t total) -> Progress {
      reports.emplace_back(std::string(label), total);
      return {};
    }};
  }
};

void expect_refused(const QueryError& error, ErrorKind kind, const std::string& message) {
  EXPECT_EQ(error.kind, kind);
  EXPECT_EQ(error.message, message);
}

TEST(StreetQueries, TravelTimeRefusesTheModeThenTheOriginThenTheDestination) {
  // Each case gives the mode, origin, destination, snap radius in metres, and expected message.
  // Every point a case places after its reported fault is also bad, which proves the order.
  const std::vector<std::tuple<const char*, LatLon, LatLon, double, std::string>> cases = {
      {"hover", kFar, kFar, 50.0, kUnknownHover},
      {"walk", kFar, kFar, 50.0, "the origin (53, 13) is farther than 50 m from any street 'walk' can use"},
      {"walk",
       kWest,
       {52.5, 13.5},
       12.5,
       "the destination (52.5, 13.5) is farther than 12.5 m from any street 'walk' can use"},
      // Far and tiny magnitudes in exponent form, not hundreds of digits.
      {"walk",
       {-1e300, 2.5e-7},
       kEast,
       50.0,
       "the origin (-1e300, 2.5e-7) is farther than 50 m from any street 'walk' can use"},
  };
  for (const auto& [mode, origin, destination, snap, message] : cases) {
    auto streets = line_graph();
    // Takes the origin, the destination, the mode with empty options, a 600 s budget and the snap
    // radius.
    const auto t = street_travel_time(streets, {origin, destination, {mode, {}}, 600.0, snap});
    ASSERT_FALSE(t.has_value()) << message;
    expect_refused(t.error(), ErrorKind::Value, message);
  }
}

TEST(StreetQueries, TravelTimeIsTheDirectedSearchAndZeroAtTheSamePoint) {
  DirectWalk direct;
  // Snaps both ends with the same 50 m radius the query uses, for the direct reference call.
  const auto o = *pelmor_core::streets::snap_for_profile(direct.streets.graph, direct.p, kWest.first, kWest.second, 50);
  const auto d = *pelmor_core::streets::snap_for_profile(direct.streets.graph, direct.p, kEast.first, kEast.second, 50);
  auto streets = line_graph();
  const auto t = street_travel_time(streets, {kWest, kEast, {"walk", {}}, 600.0, 50.0});
  ASSERT_TRUE(t.has_value());
  // The outer optional reports success and the inner one reports whether the destination was
  // reached.
  ASSERT_TRUE(t->has_value());
  EXPECT_EQ(*t, directed::directed_travel_time(direct.streets.graph, o, d, direct.p, 600.0));
  EXPECT_GT(**t, 0u);
  // The same point on both ends costs 0 s, not "unreached".
  EXPECT_EQ(*street_travel_time(streets, {kMiddle, kMiddle, {"walk", {}}, 600.0, 50.0}), std::optional(0u));
}

TEST(StreetQueries, MatrixIsTheDirectedMatrixWithTheUnsnappedPositions) {
  // kFar is origin 1 and destination 0, the positions expected in unsnapped.
  const std::vector<LatLon> origins{kWest, kFar, kEast}, destinations{kFar, kMiddle};
  DirectWalk direct;
  const auto m =
      directed::directed_matrix_with_progress(direct.streets.graph, origins, destinations, 600.0, 50.0, direct.p, {});
  auto streets = line_graph();
  Counted counted;
  auto got = street_travel_time_matrix(streets, {origins, destinations, {"walk", {}}, 600.0, 50.0}, counted.pool(),
                                       counted.reporting());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->origins, 3u);
  EXPECT_EQ(got->destinations, 2u);
  EXPECT_EQ(std::vector<std::uint32_t>(got->cells.span().begin(), got->cells.span().end()),
            std::vector<std::uint32_t>(m.cells.span().begin(), m.cells.span().end()));
  EXPECT_EQ(got->unsnapped.from, std::vector<std::uint32_t>{1});
  EXPECT_EQ(got->unsnapped.to, std::vector<std::uint32_t>{0});
  // One pool entry for the whole matrix, reported as one unit of work with a total of 3, the
  // origin count.
  EXPECT_EQ(counted.entries, 1);
  EXPECT_EQ(counted.reports, (std::vector<std::pair<std::string, std::size_t>>{{"street matrix", 3}}));

  Counted refused;
  const auto bad = street_travel_time_matrix(streets, {origins, destinations, {"hover", {}}, 600.0, 50.0},
                                             refused.pool(), refused.reporting());
  ASSERT_FALSE(bad.has_value());
  expect_refused(bad.error(), ErrorKind::Value, kUnknownHover);
  // A refused mode never enters the pool.
  EXPECT_EQ(refused.entries, 0);
}

TEST(StreetQueries, CostMatrixRowsAreTheStreetCostRowsInLongForm) {
  const std::vector<LatLon> origins{kWest, kFar, kEast}, destinations{kEast, kFar, kWest};
  DirectWalk direct;
  const directed::CostRequest request{&direct.p, &direct.p, 600.0, 50.0, true, true};
  const auto rows = directed::street_cost_rows(direct.streets.graph, origins, destinations, request, {});
  // The long form keeps only reached cells, in row-major order, so unsnapped pairs yield no row.
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, double, std::size_t>> expected;
  for (std::uint32_t i = 0; i < rows.rows.size(); ++i)
    for (std::uint32_t j = 0; j < rows.rows[i].size(); ++j)
      if (const auto& cell = rows.rows[i][j])
        expected.emplace_back(i, j, cell->travel_time_s, cell->network_distance, cell->street_edges.size());

  auto streets = line_graph();
  Counted counted;
  auto t = street_cost_matrix(streets, {origins, destinations, {"walk", {}}, 600.0, 50.0, true, std::nullopt, true},
                              counted.pool(), counted.reporting());
  ASSERT_TRUE(t.has_value());
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, double, std::size_t>> got;
  for (std::size_t k = 0; k < t->from.size(); ++k)
    got.emplace_back(t->from.data()[k], t->to.data()[k], t->travel_time.data()[k], t->network_distance.data()[k],
                     t->street_edges[k].size());
  EXPECT_EQ(got, expected);
  // kFar is index 1 on both sides, leaving 2 origins times 2 destinations. The 136 m line fits in
  // 600 s on foot.
  EXPECT_EQ(expected.size(), 4u);
  EXPECT_EQ(t->geometry.size(), expected.size());
  EXPECT_EQ(t->unsnapped.from, std::vector<std::uint32_t>{1});
  EXPECT_EQ(t->unsnapped.to, std::vector<std::uint32_t>{1});
  EXPECT_EQ(counted.entries, 1);
}

TEST(StreetQueries, CostMatrixRefusesTheModeBeforeTheMultipliers) {
  const std::vector<double> one_short{1.0};
  // One multiplier for a two-edge graph is refused by this check. Its message is what the query
  // must report.
  const auto multipliers_error = pelmor_core::streets::modes::check_edge_multipliers(one_short, 2);
  ASSERT_FALSE(multipliers_error.has_value());
  const struct {
    std::string mode;
    std::string message;
  } cases[] = {{"hover", kUnknownHover}, {"walk", pelmor_core::streets::profile::message(multipliers_error.error())}};
  for (const auto& c : cases) {
    auto streets = line_graph();
    Counted counted;
    const auto t = street_cost_matrix(streets, {{kWest}, {kEast}, {c.mode, {}}, 600.0, 50.0, false, one_short, false},
                                      counted.pool(), counted.reporting());
    ASSERT_FALSE(t.has_value()) << c.message;
    expect_refused(t.error(), ErrorKind::Value, c.message);
    EXPECT_EQ(counted.entries, 0);
  }
}

TEST(StreetQueries, ReachedVerticesRefuseTheAxisBeforeTheMode) {
  auto streets = line_graph();
  // The axis is refused although the mode 'hover' is also unknown.
  const auto bad = street_reached_vertices(streets, {kWest, {"hover", {}}, 600.0, "speed", 50.0});
  ASSERT_FALSE(bad.has_value());
  expect_refused(bad.error(), ErrorKind::Value, "axis must be 'time' or 'distance', not \"speed\"");
  // A far origin is not an error. It reaches nothing, so costs come back empty.
  const auto far = street_reached_vertices(streets, {kFar, {"walk", {}}, 600.0, "distance", 50.0});
  ASSERT_TRUE(far.has_value());
  EXPECT_TRUE(far->costs.empty());
  // 1000 m of distance covers the whole 136 m line, reaching all three vertices.
  const auto near = street_reached_vertices(streets, {kWest, {"walk", {}}, 1000.0, "distance", 50.0});
  ASSERT_TRUE(near.has_value());
  EXPECT_EQ(near->costs.size(), 3u);
}

TEST(StreetQueries, AccessibilityChecksTheDecayAndSizesBeforeTheModeAndSumsLikeTheEngine) {
  const std::vector<LatLon> origins{kWest, kFar}, destinations{kMiddle, kEast};
  // One opportunity field per destination, and two budgets.
  const std::vector<double> opportunities{2.0, 3.0}, budgets{60.0, 600.0};
  const struct {
    std::string decay;
    std::vector<double> opportunities;
    std::string message;
  } cases[] = {
      {"cliff", opportunities,
       "unknown decay \"cliff\": the decay functions are step, linear, linear_cutoff, exponential, logistic"},
      {"step", {1.0}, "opportunities carries 1 values, expected destinations * fields = 2"},
      {"step", opportunities, kUnknownHover},
  };
  for (const auto& c : cases) {
    auto streets = line_graph();
    const auto r = street_accessibility_to_points(
        streets,
        {origins, destinations, c.opportunities, 1, budgets, c.decay, std::nullopt, {"hover", {}}, 600.0, 50.0}, {});
    ASSERT_FALSE(r.has_value()) << c.message;
    expect_refused(r.error(), ErrorKind::Value, c.message);
  }

  DirectWalk direct;
  // The engine's own table with step decay, to sum the same opportunities directly.
  const directed::OpportunityTable table{opportunities, 1, budgets, {pelmor_core::access::DecayKind::Step, 0.0}};
  const auto expected =
      directed::accessibility_to_points(direct.streets.graph, origins, destinations, 600.0, 50.0, direct.p, table, {});
  auto streets = line_graph();
  const auto r = street_accessibility_to_points(
      streets, {origins, destinations, opportunities, 1, budgets, "step", std::nullopt, {"walk", {}}, 600.0, 50.0}, {});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->width, 2u);
  EXPECT_EQ(std::vector<double>(r->values.span().begin(), r->values.span().end()),
            std::vector<double>(expected.values.span().begin(), expected.values.span().end()));
  // Only kFar fails to snap, and all destinations snap.
  EXPECT_EQ(r->unsnapped.from, std::vector<std::uint32_t>{1});
  EXPECT_TRUE(r->unsnapped.to.empty());
}

TEST(AggregationQueries, RefusalsComeFirstAndEmptyRowsNeverEnterThePool) {
  const CostRows<std::uint32_t> none{2, 0, {}};
  Counted counted;
  // k = 0 is refused before the rows are looked at.
  const auto zero = nearest_destinations(none, {0, -1.0}, counted.pool());
  ASSERT_FALSE(zero.has_value());
  expect_refused(zero.error(), ErrorKind::Value, "k must be at least 1");
  // Rows with no cells return zero ranks at once, even with a horizon of -1, and never enter the
  // pool.
  const auto empty = nearest_destinations(none, {3, -1.0}, counted.pool());  // the horizon is not looked at
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->ranks, 0u);
  EXPECT_EQ(counted.entries, 0);

  // One row of three costs. The 4294967295 cell never ranks, as the -1 below shows.
  const CostRows<std::uint32_t> rows{1, 3, {30, 4294967295u, 10}};
  const auto horizon = nearest_destinations(rows, {2, 0.0}, counted.pool());
  ASSERT_FALSE(horizon.has_value());
  expect_refused(horizon.error(), ErrorKind::Value, "max_cost must be a positive finite number, not 0.0");
  const auto near = nearest_destinations(rows, {5, std::nullopt}, counted.pool());
  ASSERT_TRUE(near.has_value());
  // Column 2 at 10 comes first and column 0 at 30 second. The cell that never ranks leaves a -1,
  // and the ranks stop at the row's 3 columns although k is 5.
  EXPECT_EQ(std::vector<std::int64_t>(near->columns.span().begin(), near->columns.span().end()),
            (std::vector<std::int64_t>{2, 0, -1}));
  EXPECT_EQ(counted.entries, 1);

  // An unknown decay is refused without entering the pool, so the count stays at 1 until the next
  // call.
  const auto sums = opportunity_sums(rows, {{1.0, 1.0, 1.0}, 0, {60.0}, "nope", std::nullopt}, counted.pool());
  ASSERT_FALSE(sums.has_value());
  EXPECT_EQ(sums.error().message,
            "unknown decay \"nope\": the decay functions are step, linear, linear_cutoff, exponential, logistic");
  const auto held = opportunity_sums(rows, {{1.0, 2.0, 4.0}, 1, {20.0, 60.0}, "step", std::nullopt}, counted.pool());
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(std::vector<double>(held->values.span().begin(), held->values.span().end()),
            (std::vector<double>{4.0, 5.0}));
  EXPECT_EQ(counted.entries, 2);
}

TEST(StreetFootpathsQuery, RefusesInOrder) {
  const struct {
    double speed, max_seconds;
    std::uint32_t position;
    std::string message;
  } cases[] = {
      {0.0, -1.0, 4294967295u, "walking_speed must be a positive, finite number"},
      {1.4, NAN, 4294967295u, "max_seconds must be a non-negative, finite number"},
      {1.4, 5e9, 4294967295u, "max_seconds overflows the router clock; narrow it"},
      {1.4, 600.0, 4294967295u, "stop link position out of range"},
  };
  for (const auto& c : cases) {
    const auto r = street_footpaths(
        {2, {{0, 1, 50.0}}, {0, 2}, {13.4, 13.401}, {52.5, 52.5}, {{c.position, 0, 0.5, 0.0}}, c.speed, c.max_seconds});
    ASSERT_FALSE(r.has_value()) << c.message;
    expect_refused(r.error(), ErrorKind::Value, c.message);
  }
  // A single 50 m edge walked at 1 m/s gives 50 s between the two links, one row per direction.
  const auto r = street_footpaths(
      {2, {{0, 1, 50.0}}, {0, 2}, {13.4, 13.401}, {52.5, 52.5}, {{0, 0, 0.0, 0.0}, {1, 0, 1.0, 0.0}}, 1.0, 600.0});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->from_index, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(r->to_index, (std::vector<std::uint32_t>{1, 0}));
  EXPECT_EQ(r->seconds, (std::vector<std::uint32_t>{50, 50}));
}

}  // namespace
