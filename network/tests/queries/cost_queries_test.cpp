// The cost matrix and fare probe queries from C++: which refusal comes first
// (the fare tables read at their place), and results equal to the engine's
// cost products and fare tables called directly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "network_fixtures.hpp"
#include "pelmor_network/queries/cost_matrix.hpp"
#include "pelmor_network/queries/fares.hpp"
#include "pelmor_core/routers/raptor/cost_products.hpp"

namespace {

using namespace pelmor_network::queries;
using pelmor_network::TransportNetwork;
using pelmor_test::network::make_network;
using pelmor_test::network::one_feed;
namespace fares = pelmor_core::fares;
namespace cp = pelmor_core::routers::raptor::cost_products;

// Runs travel_cost_matrix, travel_cost_matrix_from_points and fare_probe on one_feed networks. It
// checks the order in which refusals come, counting fare reads to show where the fares are read,
// and it checks that successful results equal the raptor cost products and FareTables called
// directly. Probe supplies a query whose fare reader records each FareBounds it receives, and a
// WorkerPool that counts the jobs it runs. So each refusal can be shown to come before any routing
// job starts.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// one_feed() with every trip 1 km between stops.
std::unique_ptr<TransportNetwork> distanced() {
  auto net = make_network(one_feed());
  std::vector<pelmor_core::geometry::TripDistances> rows;
  for (const auto t : net->timetable().trips()) {
    std::vector<float> metres;
    for (std::uint32_t i = 0; i < net->timetable().pattern_stop_count(net->timetable().trip_pattern[t]); ++i)
      metres.push_back(1000.0f * static_cast<float>(i));
    rows.push_back({t, metres});
  }
  // With trip distances installed, the cost matrix passes its distance check; the bare network in
  // the first test lacks them.
  net->trip_distances = *pelmor_core::geometry::TripGeometry::from_trips(net->timetable(), std::move(rows));
  return net;
}

// Two routes priced 2.5 and 4.0, and one transfer rule that allows neither unlimited transfers nor
// a repeat of the same route. The pair fare and the fare cap are NaN.
fares::FareTables two_route_rules() {
  fares::RuleFares rules;
  rules.route_type = {0, 0};
  rules.route_fare = {2.5, 4.0};
  rules.unlimited_transfers = {false};
  rules.allow_same_route = {false};
  rules.pair_fare = {kNaN};
  rules.fare_cap = kNaN;
  return fares::FareTables{rules};
}

// A query from S1 on Monday 8 January 2024 at 07:59, with a fare reader that
// records the bounds it was handed.
struct Probe {
  std::vector<FareBounds> reads;
  int entries = 0;
  CostMatrixQuery query() {
    // The query has origin S1 and no destination list. Its options include the date, one departure
    // at 07:59:00, a factor of 40 for trip T1, walking limits, and the fare reader below.
    return {{"S1"},
            std::nullopt,
            {"2024-01-08",
             Departures{std::string("07:59:00")},
             {{"T1", 40.0}},
             3,
             "auto",
             {},
             {3.6, 7200.0, 1600.0},
             false,
             [this](const FareBounds& bounds) {
               // Records the bounds the query derived, then returns the same two-route tables each
               // time.
               reads.push_back(bounds);
               return two_route_rules();
             },
             false}};
  }
  WorkerPool pool() {
    // Runs each job inline on the calling thread and counts it, so entries stays 0 when a query
    // refuses before scheduling.
    return {[this](const std::function<void()>& job) {
      ++entries;
      job();
    }};
  }
};

TEST(CostMatrixQuery, RefusesInTheStopMatrixOrderReadingTheFaresInTheirPlace) {
  const auto bare = make_network(one_feed());
  const auto net = distanced();
  // Each case changes a valid query. The router text and the missing trip distances or leg
  // geometries are refused before any fare read; on the bare network the missing distances are
  // reported ahead of the unknown stop 'nope'. Unknown stops, a bad time and exclusions under tbtr
  // are refused after exactly one read.
  const struct Case {
    const TransportNetwork* net;
    void (*change)(CostMatrixQuery&);
    ErrorKind kind;
    std::string message;
    std::size_t reads;
  } cases[] = {
      {bare.get(), [](CostMatrixQuery& q) { q.options.router = "fast"; }, ErrorKind::Value,
       "router must be 'auto', 'raptor', or 'tbtr', not \"fast\"", 0},
      {bare.get(), [](CostMatrixQuery& q) { q.from_stops = {"nope"}; }, ErrorKind::Value,
       "no trip distances installed; build the network with trip distances enabled", 0},
      {net.get(),
       [](CostMatrixQuery& q) {
         q.options.geometries = true;
         q.from_stops = {"nope"};
       },
       ErrorKind::Value, "no leg geometries installed; build the network with leg geometries enabled", 0},
      {net.get(),
       [](CostMatrixQuery& q) {
         q.from_stops = {"S1", "nope"};
       },
       ErrorKind::Key, "unknown stop_id 'nope'", 1},
      {net.get(),
       [](CostMatrixQuery& q) {
         // An unknown destination and a malformed departure together: the stop is reported first.
         q.to_stops = std::vector<std::string>{"S2", "gone"};
         q.options.departure = Departures{std::string("8:00")};
       },
       ErrorKind::Key, "unknown stop_id 'gone'", 1},
      {net.get(),
       [](CostMatrixQuery& q) {
         // A malformed departure and a bad date together: the time is reported, so departures are
         // parsed before the date is looked at.
         q.options.departure = Departures{std::string("8:00")};
         q.options.date = "bad";
       },
       ErrorKind::Value, "invalid time '8:00': expected HH:MM:SS", 1},
      {net.get(),
       [](CostMatrixQuery& q) {
         q.options.router = "tbtr";
         q.options.excluded.trips = {"T2"};
       },
       ErrorKind::Value, "route/trip/stop exclusions require router='raptor'", 1},
  };
  for (const Case& c : cases) {
    Probe probe;
    CostMatrixQuery query = probe.query();
    c.change(query);
    const auto t = travel_cost_matrix(*c.net, query, probe.pool(), {});
    ASSERT_FALSE(t.has_value()) << c.message;
    EXPECT_EQ(t.error(), (QueryError{c.kind, c.message}));
    EXPECT_EQ(probe.reads.size(), c.reads) << c.message;
    // An entries count of 0 shows that no job reached the pool in any refusal.
    EXPECT_EQ(probe.entries, 0) << c.message;
  }
}

// Copies count values of T out of the table's block, starting at the offset that a CostTable
// column field holds. With count 0 nothing is copied.
template <class T>
std::vector<T> column(const CostTable& t, std::size_t offset, std::size_t count) {
  std::vector<T> out(count);
  if (count) std::memcpy(out.data(), t.block->data() + offset, count * sizeof(T));
  return out;
}

TEST(CostMatrixQuery, RowsAreTheRaptorCostProductGathered) {
  const auto net = distanced();
  Probe probe;
  std::vector<std::pair<std::string, std::size_t>> reports;
  const Reporting reporting{[&](std::string_view label, std::size_t total) -> Progress {
    reports.emplace_back(std::string(label), total);
    return {};
  }};
  // One origin and one departure give one pool job, and one progress report labelled
  // travel_cost_matrix with a total of 1.
  const auto got = travel_cost_matrix(*net, probe.query(), probe.pool(), reporting);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(probe.entries, 1);
  ASSERT_EQ(probe.reads.size(), 1u);
  EXPECT_EQ(probe.reads[0].route_count, 2u);
  EXPECT_EQ(probe.reads[0].stop_count, 6u);
  EXPECT_EQ(reports, (std::vector<std::pair<std::string, std::size_t>>{{"travel_cost_matrix", 1}}));

  // Rebuilds the same request by hand. It uses the date's service masks, the T1 factor spread per
  // trip, the same tables and trip distances, and every stop as a target. The departure is 7 *
  // 3600 + 59 * 60 = 28740 s, with the same trailing 3 as the query.
  const auto masks = *service_masks(*net, "2024-01-08");
  const auto tables = two_route_rules();
  const std::vector<std::pair<std::string, double>> factor_rows{{"T1", 40.0}};
  const std::vector<double> factors = pelmor_network::per_trip_values(*net, factor_rows);
  const cp::CostInputs inputs{factors, nullptr, &tables, &*net->trip_distances, false, false};
  std::vector<StopIdx> targets;
  for (std::uint32_t s = 0; s < net->timetable().stop_count; ++s) targets.push_back(StopIdx(s));
  const std::vector<Request> requests{
      make_request({{*resolve_stop(*net, "S1"), 0}}, {}, masks, nullptr, 7 * 3600 + 59 * 60, 3)};
  auto direct = gather_columns(
      cp::cost_matrix_with_progress<cp::CostColumns>(net->timetable(), net->transfers, requests, targets, inputs, {}),
      false);

  // Columns are compared one by one, because each column sits at its own offset in the table's
  // block.
  ASSERT_EQ(got->rows, direct.rows);
  EXPECT_GE(got->rows, 5u);  // S1 and the stops T1 reaches after it
  EXPECT_EQ(column<std::uint32_t>(*got, got->to, got->rows), column<std::uint32_t>(direct, direct.to, direct.rows));
  EXPECT_EQ(column<std::uint32_t>(*got, got->travel_time, got->rows),
            column<std::uint32_t>(direct, direct.travel_time, direct.rows));
  EXPECT_EQ(column<double>(*got, got->transit_distance, got->rows),
            column<double>(direct, direct.transit_distance, direct.rows));
  EXPECT_EQ(column<double>(*got, got->emissions, got->rows), column<double>(direct, direct.emissions, direct.rows));
  EXPECT_EQ(column<double>(*got, got->fare, got->rows), column<double>(direct, direct.fare, direct.rows));
}

TEST(PointCostMatrixQuery, RefusesTheRouterTextThenTheMissingStreetsBeforeTheCosting) {
  const auto bare = make_network(one_feed());
  Probe probe;
  PointCostMatrixQuery query{{{52.5, 13.4}}, {{52.5, 13.4}}, probe.query().options};
  query.options.router = "fast";
  // The router text is checked before the street network; neither refusal reads fares or runs a
  // job.
  auto t = travel_cost_matrix_from_points(*bare, query, probe.pool(), {});
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().message, "router must be 'auto', 'raptor', or 'tbtr', not \"fast\"");
  query.options.router = "auto";
  t = travel_cost_matrix_from_points(*bare, query, probe.pool(), {});
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error(),
            (QueryError{ErrorKind::Value, "no street network installed; build the network with an OSM extract"}));
  EXPECT_TRUE(probe.reads.empty());
  EXPECT_EQ(probe.entries, 0);
}

TEST(FareProbeQuery, RefusesARouteBeyondTheNetworkAndPricesLikeTheTables) {
  const auto net = make_network(one_feed());
  const auto tables = two_route_rules();
  // Route positions must be below the network's 2 routes. legs[1] holds position 2 and is named,
  // and the 7 after it is not reported.
  const auto bad = fare_probe(*net, {tables, {{1, 100}, {2, 200}, {7, 300}}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(),
            (QueryError{ErrorKind::Value, "legs[1] names route position 2, but the network has 2 routes"}));

  const std::vector<fares::FareLeg> legs{{0, {}, {}, 100}, {1, {}, {}, 4000}};
  const auto price = fare_probe(*net, {tables, {{0, 100}, {1, 4000}}});
  ASSERT_TRUE(price.has_value());
  // fare_probe must equal tables.price on legs with the same routes and times. 6.5 is 2.5 + 4.0,
  // each route's fare counted once.
  EXPECT_EQ(*price, tables.price(legs));
  EXPECT_EQ(*price, 6.5);
}

}  // namespace

namespace {

// A pool whose work cannot be held: every allocation inside fails.
WorkerPool starved_pool() {
  return {[](const std::function<void()>&) { throw std::bad_alloc(); }};
}

TEST(CostMatrixQuery, ATableThatCannotBeHeldIsANamedMemoryError) {
  const auto net = distanced();
  Probe probe;
  // The bad_alloc from the pool becomes a Memory error whose message gives the table's shape: 1
  // departure, 1 origin and 6 destinations.
  const auto got = travel_cost_matrix(*net, probe.query(), starved_pool(), {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::Memory);
  EXPECT_EQ(got.error().message, "cost rows of 1 departures x 1 origins x 6 destinations cannot be held");
}

}  // namespace
