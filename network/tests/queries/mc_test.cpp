// The multi-criteria queries from C++: which of two faults a query reports,
// frontiers equal to the McRAPTOR product run by hand, the engine choice and
// the progress report of the frontier queries.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "network_fixtures.hpp"
#include "pelmor_network/mctbtr.hpp"
#include "pelmor_network/queries/mc_frontiers.hpp"
#include "pelmor_network/queries/mc_points.hpp"
#include "pelmor_network/queries/mc_routes.hpp"
#include "pelmor_network/queries/pareto_oracle.hpp"
#include "pelmor_core/routers/mc/products.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"

namespace {

using namespace pelmor_test::network;
using namespace pelmor_network::queries;
namespace mc = pelmor_core::routers::mc;

// 5 January 2024 is a Friday.
constexpr const char* kFriday = "2024-01-05";

// one_feed() and T4 (R2, weekdays) from S1 straight to S4, leaving after T1
// and arriving after it.  Every trip covers 1 km between consecutive calls;
// T1 is dirty, T4 clean: two journeys S1 -> S4 on the frontier.
std::unique_ptr<TransportNetwork> tradeoff_network(bool distances = true) {
  auto feed = one_feed();
  add_trip(feed, 0, "T4", 1, "WK", {0, 3}, 29700);
  auto net = make_network(std::move(feed));
  // Without distances, the network serves the cases where missing trip distances must be reported.
  if (!distances) return net;
  std::vector<pelmor_core::geometry::TripDistances> rows;
  for (const auto t : net->timetable().trips()) {
    std::vector<float> metres;
    // Each call on a trip's pattern gets cumulative metres 0, 1000, 2000 and so on, so consecutive
    // calls are 1 km apart.
    for (std::uint32_t i = 0; i < net->timetable().pattern_stop_count(net->timetable().trip_pattern[t]); ++i)
      metres.push_back(1000.0f * static_cast<float>(i));
    rows.push_back({t, metres});
  }
  net->trip_distances = *pelmor_core::geometry::TripGeometry::from_trips(net->timetable(), std::move(rows));
  return net;
}

// Grams per passenger-kilometre. With 1 km per hop, T1 from S1 to S4 (three hops) costs 300 g, and
// T4 (one hop) costs 10 g.
const std::vector<FactorRow> kFactors = {{"T1", 100.0}, {"T2", 50.0}, {"T4", 10.0}};

// Two origins by two targets, within a 3600 s window from 07:50:00, with a bucket of 1 gram.
McFrontierQuery frontier_query() {
  McFrontierQuery q;
  q.from_stops = {"S1", "S2"};
  q.to_stops = {"S4", "S6"};
  q.date = kFriday;
  q.departure = "07:50:00";
  q.factors = kFactors;
  q.window = 3600;
  q.max_transfers = 3;
  q.bucket = 1.0;
  q.router = "raptor";
  return q;
}

McRouteOptions route_options() {
  McRouteOptions o;
  o.date = kFriday;
  o.departure = "07:50:00";
  o.factors = kFactors;
  o.max_transfers = 3;
  o.bucket = 1.0;
  o.walking = {4.8, 900.0, 200.0};
  o.router = "raptor";
  return o;
}

// A journey as one line: times, rides and each leg's stops and trip.
std::string line(const JourneyRecord& j) {
  std::string out = std::to_string(j.departure) + "-" + std::to_string(j.arrival) + " r" + std::to_string(j.rides);
  for (const LegRecord& leg : j.legs) out += " [" + leg.from_stop + ">" + leg.to_stop + " " + leg.trip_id + "]";
  return out;
}
std::vector<std::string> lines(const std::vector<JourneyRecord>& journeys) {
  std::vector<std::string> out;
  for (const JourneyRecord& j : journeys) out.push_back(line(j));
  return out;
}

template <class T>
void expect_refusal(const QueryResult<T>& result, ErrorKind kind, const std::string& message, const char* name) {
  // ASSERT stops the check when a value is present, so error() is never called on a success.
  ASSERT_FALSE(result.has_value()) << name;
  EXPECT_EQ(result.error(), (QueryError{kind, message})) << name;
}

TEST(McQueries, TwoFaultsReportTheFirst) {
  const auto net = tradeoff_network();
  const auto bare = tradeoff_network(false);
  const std::string invalid_x = "router must be 'auto', 'raptor', or 'tbtr', not \"x\"";
  const std::string no_distances = "no trip distances installed; build the network with trip distances enabled";

  struct StopCase {
    const char* name;
    const TransportNetwork* net;
    McStopRouteQuery query;
    ErrorKind kind;
    std::string message;
  };
  auto stops = [&](auto edit) {
    McStopRouteQuery q{"S1", "S4", route_options()};
    edit(q);
    return q;
  };
  // Each case sets two faults through a comma expression; the expected message names the one
  // checked first.
  const std::vector<StopCase> stop_cases = {
      {"bucket before router", &*net, stops([](auto& q) { q.options.bucket = 0.0, q.options.router = "x"; }),
       ErrorKind::Value, "bucket must be a positive number of grams"},
      {"router before slack", &*net, stops([](auto& q) { q.options.router = "x", q.options.slack = -1.0; }),
       ErrorKind::Value, invalid_x},
      {"slack before max_options", &*net, stops([](auto& q) { q.options.slack = -1.0, q.options.max_options = 0; }),
       ErrorKind::Value, "slack must be a non-negative number of seconds"},
      {"tbtr: slack before bans", &*net,
       stops([](auto& q) { q.options.router = "tbtr", q.options.slack = 5.0, q.options.banned_routes = {"R1"}; }),
       ErrorKind::Value, "relaxed candidates (slack > 0) require router='raptor'"},
      {"tbtr: bans before exclusions", &*net, stops([](auto& q) {
         q.options.router = "tbtr", q.options.banned_routes = {"R1"}, q.options.exclusions.stops = {"S2"};
       }),
       ErrorKind::Value, "route bans/penalties (diverse candidates) require router='raptor'"},
      {"an unknown excluded stop before tbtr with exclusions", &*net,
       stops([](auto& q) { q.options.router = "tbtr", q.options.exclusions.stops = {"NOPE"}; }), ErrorKind::Key,
       "unknown stop_id 'NOPE'"},
      {"max_slower before the trip distances", &*bare,
       stops([](auto& q) { q.options.max_slower = 60, q.options.slack = 5.0; }), ErrorKind::Value,
       "max_slower requires strict pareto candidates"},
      {"trip distances before the stop ids", &*bare, stops([](auto& q) { q.from_stop = "NOPE"; }), ErrorKind::Value,
       no_distances},
      {"origin before destination", &*net, stops([](auto& q) { q.from_stop = "A", q.to_stop = "B"; }), ErrorKind::Key,
       "unknown stop_id 'A'"},
      {"stop ids before the departure", &*net, stops([](auto& q) { q.to_stop = "B", q.options.departure = "8"; }),
       ErrorKind::Key, "unknown stop_id 'B'"},
      {"departure before the date", &*net,
       stops([](auto& q) { q.options.departure = "8", q.options.date = "2024-13-01"; }), ErrorKind::Value,
       "invalid time '8': expected HH:MM:SS"},
  };
  for (const StopCase& c : stop_cases)
    expect_refusal(mc_route_between_stops(*c.net, c.query), c.kind, c.message, c.name);

  // The coordinate query words the tbtr refusal its own way and needs a
  // street graph after the trip distances.
  McCoordinateRouteQuery coords{{52.50, 13.40}, {52.53, 13.43}, route_options()};
  coords.options.router = "tbtr";
  coords.options.slack = 5.0;
  // With coordinates, tbtr plus a slack gets its own wording, not the stop query's slack message.
  expect_refusal(mc_route_between_coordinates(*net, coords), ErrorKind::Value,
                 "route slacks, bans and penalties require router='raptor'", "coordinates: tbtr with a slack");
  coords.options.router = "raptor";
  coords.options.slack = 0.0;
  coords.options.walking.walking_speed_kmph = -1.0;
  // On the network without distances, the missing trip distances are reported even though the
  // walking speed is also negative.
  expect_refusal(mc_route_between_coordinates(*bare, coords), ErrorKind::Value, no_distances,
                 "coordinates: distances before the street graph");
  // With distances present, the missing street graph is reported before the negative walking
  // speed.
  expect_refusal(mc_route_between_coordinates(*net, coords), ErrorKind::Value,
                 "no street network installed; build the network with an OSM extract",
                 "coordinates: the street graph before the walking arguments");

  struct FrontierCase {
    const char* name;
    const TransportNetwork* net;
    McFrontierQuery query;
    ErrorKind kind;
    std::string message;
  };
  auto frontier = [&](auto edit) {
    McFrontierQuery q = frontier_query();
    edit(q);
    return q;
  };
  const std::vector<FrontierCase> frontier_cases = {
      {"window before the trip distances", &*bare, frontier([](auto& q) { q.window = 0; }), ErrorKind::Value,
       "window must be a positive number of seconds"},
      {"trip distances before leg geometries", &*bare, frontier([](auto& q) { q.geometries = true; }), ErrorKind::Value,
       no_distances},
      {"leg geometries before the stop ids", &*net,
       frontier([](auto& q) { q.geometries = true, q.from_stops = {"NOPE"}; }), ErrorKind::Value,
       "no leg geometries installed; build the network with leg geometries enabled"},
      {"origins before targets", &*net, frontier([](auto& q) {
         q.from_stops = {"S1", "A"}, q.to_stops = {"B"};
       }),
       ErrorKind::Key, "unknown stop_id 'A'"},
      {"targets before exclusions", &*net, frontier([](auto& q) { q.to_stops = {"B"}, q.exclusions.stops = {"C"}; }),
       ErrorKind::Key, "unknown stop_id 'B'"},
      {"tbtr with exclusions before the departure", &*net,
       frontier([](auto& q) { q.router = "tbtr", q.exclusions.routes = {"R2"}, q.departure = "x"; }), ErrorKind::Value,
       "route/trip/stop exclusions require router='raptor'"},
  };
  for (const FrontierCase& c : frontier_cases) {
    expect_refusal(mc_frontier_matrix(*c.net, c.query, {}), c.kind, c.message, c.name);
    // The table is checked on the same cases, except the one that asks for leg geometries.
    if (!c.query.geometries) expect_refusal(mc_frontier_table(*c.net, c.query, {}), c.kind, c.message, c.name);
  }

  McPointFrontierQuery points;
  points.origins = {{52.50, 13.40}};
  points.destinations = {{std::numeric_limits<double>::quiet_NaN(), 13.43}};
  points.date = kFriday;
  points.departure = "07:50:00";
  points.window = 60;
  points.bucket = 1.0;
  points.walking = {4.8, 900.0, 200.0};
  points.router = "auto";
  // The NaN destination is never reached, because the missing street graph is refused first.
  expect_refusal(mc_frontier_table_from_points(*net, points, {}), ErrorKind::Value,
                 "no street network installed; build the network with an OSM extract",
                 "points: the street graph before the points");

  // The oracle reports missing distances before its unknown stops and its bad departure "x".
  expect_refusal(pareto_oracle(*bare, {"A", "B", kFriday, "x", kFactors, 3}), ErrorKind::Value, no_distances,
                 "oracle: distances first");
  // With distances present, the unknown destination B is refused before the departure "x" is read.
  expect_refusal(pareto_oracle(*net, {"S1", "B", kFriday, "x", kFactors, 3}), ErrorKind::Key, "unknown stop_id 'B'",
                 "oracle: the destination before the departure");
}

TEST(McQueries, FrontiersEqualTheMcRaptorProduct) {
  const auto net = tradeoff_network();
  const McFrontierQuery q = frontier_query();

  // The product by hand on the same inputs.
  const auto factors = per_trip_values(*net, q.factors);
  const Masks friday = masks(*net, kFriday);
  const auto view = pelmor_core::routers::tbtr::view::DayView::for_date(net->timetable(), friday.date, friday.previous);
  const mc::products::Inputs in{view, net->timetable(), net->transfers, *net->trip_distances, factors, q.bucket};
  const std::vector<StopIdx> origins = *resolve_stops(*net, q.from_stops);
  const std::vector<StopIdx> targets = *resolve_stops(*net, q.to_stops);
  std::vector<Request> requests;
  for (const StopIdx origin : origins)
    requests.push_back(make_request({{origin, 0}}, {}, {friday.date, friday.previous}, nullptr, 28200, 3));
  const auto direct = mc::products::frontier_matrix_with_progress(
      in, requests, mc::products::Destinations{targets, {}, false, targets.size()}, q.window, std::nullopt, {});
  ASSERT_TRUE(direct.has_value());

  const auto matrix = mc_frontier_matrix(*net, q, {});
  const auto table = mc_frontier_table(*net, q, {});
  ASSERT_TRUE(matrix.has_value());
  ASSERT_TRUE(table.has_value());
  FrontierColumns expected_columns;
  ASSERT_EQ(matrix->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_EQ((*matrix)[i].size(), 2u);
    for (std::size_t j = 0; j < 2; ++j) {
      std::vector<JourneyRecord> expected;
      for (const auto& journey : (*direct)[i][j])
        expected.push_back(journey_record(*net, journey, nullptr, false, net->transfers));
      EXPECT_EQ(lines((*matrix)[i][j]), lines(expected)) << i << "," << j;
      // The expected table columns are filled from the same hand-run journeys, cell by cell.
      expected_columns.push_journeys(std::uint32_t(i), std::uint32_t(j), *net->trip_distances, factors,
                                     (*direct)[i][j]);
    }
  }
  EXPECT_EQ(table->departure, expected_columns.departure);
  EXPECT_EQ(table->arrival, expected_columns.arrival);
  EXPECT_EQ(table->emissions, expected_columns.emissions);
  EXPECT_EQ(table->frontier, expected_columns.frontier);
  EXPECT_EQ(table->to_index, expected_columns.to_index);

  // S1 -> S4: the dirty T1 and the clean, later T4, both Pareto-optimal over
  // departure, arrival and grams; T4 is also quicker, so the table's
  // travel-time x emissions frontier marks it alone.
  EXPECT_EQ(lines((*matrix)[0][0]), (std::vector<std::string>{"28830-29700 r1 [>S1 ] [S1>S4 T1] [S4> ]",
                                                              "29730-30000 r1 [>S1 ] [S1>S4 T4] [S4> ]"}));
  std::vector<std::pair<double, std::uint8_t>> s1_s4;
  for (std::size_t r = 0; r < table->from_index.size(); ++r)
    if (table->from_index[r] == 0 && table->to_index[r] == 0)
      s1_s4.emplace_back(table->emissions[r], table->frontier[r]);
  // T4 travels 270 s (29730 to 30000) for 10 g, against T1's 870 s (28830 to 29700) for 300 g, so
  // T4 alone gets frontier flag 1.
  EXPECT_EQ(s1_s4, (std::vector<std::pair<double, std::uint8_t>>{{10.0, 1}, {300.0, 0}}));
}

TEST(McQueries, RouterChoiceFollowsTheStoredSetAndTheQuery) {
  auto net = tradeoff_network();
  const auto factors = per_trip_values(*net, kFactors);
  const Masks friday = masks(*net, kFriday);
  // No stored set exists yet, so "auto" picks McRAPTOR.
  EXPECT_EQ(*resolve_mc_router(*net, "auto", kFriday, factors, false), McRouter::McRaptor) << "no stored set";
  // This stores a transfer set keyed by the date text kFriday, which "auto" looks for.
  pelmor_network::compute_mctbtr_transfers(*net, kFriday, factors, friday.date, friday.previous);
  EXPECT_EQ(*resolve_mc_router(*net, "auto", kFriday, factors, false), McRouter::McTbtr);
  EXPECT_EQ(*resolve_mc_router(*net, "auto", kFriday, factors, true), McRouter::McRaptor) << "McRAPTOR-only asks";
  EXPECT_EQ(*resolve_mc_router(*net, "auto", "2024-1-5", factors, false), McRouter::McRaptor) << "other date text";
  EXPECT_EQ(*resolve_mc_router(*net, "raptor", kFriday, factors, false), McRouter::McRaptor);
  // An explicit "tbtr" wins over both the McRAPTOR-only flag and a date with no stored set.
  EXPECT_EQ(*resolve_mc_router(*net, "tbtr", "2024-01-08", factors, true), McRouter::McTbtr);

  // Every engine a route query may pick gives the same journeys; exclusions
  // keep "auto" on McRAPTOR where "tbtr" is refused.
  McStopRouteQuery q{"S1", "S4", route_options()};
  q.options.window = 3600;
  std::vector<std::vector<std::string>> answers;
  for (const char* router : {"raptor", "tbtr", "auto"}) {
    q.options.router = router;
    const auto found = mc_route_between_stops(*net, q);
    ASSERT_TRUE(found.has_value()) << router;
    answers.push_back(lines(*found));
  }
  EXPECT_EQ(answers[0].size(), 2u);
  EXPECT_EQ(answers[1], answers[0]);
  EXPECT_EQ(answers[2], answers[0]);
  // Excluding R2 removes T4, leaving only the T1 journey.
  q.options.exclusions.routes = {"R2"};
  const auto without_r2 = mc_route_between_stops(*net, q);
  ASSERT_TRUE(without_r2.has_value());
  EXPECT_EQ(lines(*without_r2), (std::vector<std::string>{"28830-29700 r1 [>S1 ] [S1>S4 T1] [S4> ]"}));
  q.options.router = "tbtr";
  // "tbtr" is refused when exclusions are given, while "auto" above stays on McRAPTOR.
  EXPECT_FALSE(mc_route_between_stops(*net, q).has_value());
  q.options.exclusions.stops = {"S1"};
  q.options.router = "raptor";
  // An excluded origin gives an empty answer, not an error.
  EXPECT_TRUE(mc_route_between_stops(*net, q)->empty()) << "an excluded origin";
}

TEST(McQueries, FrontiersReportOneTickPerOrigin) {
  const auto net = tradeoff_network();
  std::vector<std::pair<std::string, std::size_t>> opened;
  std::size_t ticks = 0;
  // The query opens one report with a label and a total, and ticks the returned callback as it
  // goes.
  const Reporting reporting{[&](std::string_view label, std::size_t total) -> Progress {
    opened.emplace_back(std::string(label), total);
    return [&ticks] { ++ticks; };
  }};
  McFrontierQuery q = frontier_query();
  q.from_stops = {"S1", "S2", "S3"};
  ASSERT_TRUE(mc_frontier_table(*net, q, reporting).has_value());
  EXPECT_EQ(opened, (std::vector<std::pair<std::string, std::size_t>>{{"journey frontiers", 3}}));
  // One tick for each of the three origins.
  EXPECT_EQ(ticks, 3u);
  // An unreadable departure makes the query fail before any report is opened.
  q.departure = "x";
  EXPECT_FALSE(mc_frontier_table(*net, q, reporting).has_value());
  EXPECT_EQ(opened.size(), 1u) << "a refused query opens no report";
}

}  // namespace
