// The journey and one-origin queries between stops, coordinates and access
// tables: the order of their refusals and their answers against the routers.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "network_fixtures.hpp"
#include "pelmor_network/queries/access_tables.hpp"
#include "pelmor_network/queries/coordinate_routes.hpp"
#include "pelmor_network/queries/stop_routes.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"

namespace {

namespace queries = pelmor_network::queries;
using namespace pelmor_test::network;
using queries::ErrorKind;
using queries::QueryError;

// 4 March 2024 is a Monday.
constexpr const char* kMonday = "2024-03-04";

template <class T>
QueryError refusal(const queries::QueryResult<T>& result) {
  EXPECT_FALSE(result.has_value());
  return result ? QueryError{} : result.error();
}

struct StopCase {
  const char* what;
  queries::StopRouteQuery query;
  QueryError expected;
};

TEST(StopQueries, RefusalsComeInTheMethodsOrder) {
  const auto net = make_network(one_feed());
  const queries::StopRouteQuery good{"S1", "S4", kMonday, "08:00:00", 3, {}, {}, {5.0, 600.0, 100.0}, false, false};
  // Copies the valid query and applies one edit, so each case differs from it only in the fields
  // it breaks.
  auto with = [&](auto change) {
    auto q = good;
    change(q);
    return q;
  };
  // Each case breaks at least two fields; the expected error comes from whichever is checked
  // first, in the order origin, destination, exclusions, departure and date.
  const std::vector<StopCase> cases = {
      {"origin before destination and departure",
       with([](auto& q) {
         q.from_stop = "nowhere";
         q.to_stop = "S9";
         q.departure = "8 o'clock";
       }),
       {ErrorKind::Key, "unknown stop_id 'nowhere'"}},
      {"destination before exclusions",
       with([](auto& q) {
         q.to_stop = "S9";
         q.excluded.stops = {"S10"};
       }),
       {ErrorKind::Key, "unknown stop_id 'S9'"}},
      {"exclusions before departure",
       with([](auto& q) {
         q.excluded.stops = {"S10"};
         q.departure = "8";
       }),
       {ErrorKind::Key, "unknown stop_id 'S10'"}},
      {"departure before date",
       with([](auto& q) {
         q.departure = "8";
         q.date = "Monday";
       }),
       {ErrorKind::Value, "invalid time '8': expected HH:MM:SS"}},
      {"the router clock",
       with([](auto& q) { q.departure = "1193046:28:15"; }),
       {ErrorKind::Value, "departure overflows the router clock; choose an earlier time"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refusal(queries::route_between_stops(*net, c.query)), c.expected);
  }
  // An excluded end gives no journey before the departure is read.
  EXPECT_TRUE(queries::route_between_stops(*net, with([](auto& q) {
                q.excluded.stops = {"S4"};
                q.departure = "8";
              }))->empty());
}

TEST(StopQueries, JourneysAndTimesAreTheRoutersAnswers) {
  const auto net = make_network(one_feed());
  const auto journeys = queries::route_between_stops(
      *net, {"S2", "S5", kMonday, "08:00:00", 3, {}, {}, {5.0, 600.0, 100.0}, false, false});
  ASSERT_TRUE(journeys) << journeys.error().message;
  ASSERT_EQ(journeys->size(), 1u);
  const auto& j = journeys->front();
  // One ride gives three legs: access to S2, the ride on T1, and egress from S5.
  EXPECT_EQ(j.rides, 1u);
  ASSERT_EQ(j.legs.size(), 3u);
  EXPECT_EQ(j.legs[0].kind, queries::LegKind::Access);
  EXPECT_EQ(j.legs[0].to_stop, "S2");
  EXPECT_EQ(j.legs[2].kind, queries::LegKind::Egress);
  EXPECT_EQ(j.legs[2].from_stop, "S5");
  const auto& leg = j.legs[1];
  EXPECT_EQ(leg.kind, queries::LegKind::Transit);
  EXPECT_EQ(leg.trip_id, "T1");
  EXPECT_EQ(leg.route_short_name, "1");
  EXPECT_EQ(leg.from_stop, "S2");
  EXPECT_EQ(leg.to_stop, "S5");
  // T1 leaves S1 at 08:00:30, five minutes a stop: S2 at 08:05:30, S5 reached 08:20:00.
  EXPECT_EQ(leg.departure, 28800u + 330u);
  EXPECT_EQ(leg.arrival, 28800u + 1200u);

  const auto times =
      queries::travel_times_from_stop(*net, {"S1", kMonday, "08:00:00", 3, {}, {5.0, 600.0, 100.0}, false});
  ASSERT_TRUE(times) << times.error().message;
  auto masks = *queries::service_masks(*net, kMonday);
  // This is the same search run by hand: origin S1 (index 0) at offset 0, the Monday masks, no
  // exclusions, 28800 s (08:00:00) and 3 transfers.
  const auto request = queries::make_request({{pelmor_core::timetable::StopIdx(0), 0}}, {}, masks, nullptr, 28800, 3);
  const auto arrivals = pelmor_core::routers::raptor::Raptor{}.one_to_all(net->timetable(), net->transfers, request);
  // stop_times turns the arrivals into (stop_id, seconds after 28800) rows.
  EXPECT_EQ(*times, queries::stop_times(*net, arrivals, 28800));
  EXPECT_EQ(times->front(), (std::pair<std::string, std::uint32_t>{"S1", 0}));
  // S6 is reached 1500 s after 08:00:00, at 08:25:00.
  EXPECT_EQ(times->back(), (std::pair<std::string, std::uint32_t>{"S6", 1500}));
}

TEST(CoordinateQueries, ExclusionsAreCheckedBeforeTheStreetGraph) {
  const auto net = make_network(one_feed());
  queries::CoordinateRouteQuery q{{52.5, 13.4}, {52.53, 13.43},      kMonday, "08:00:00", 3, {},
                                  {},           {5.0, 600.0, 100.0}, false,   false};
  q.excluded.stops = {"S10"};
  // The unknown excluded stop is refused before the missing street graph is noticed.
  EXPECT_EQ(refusal(queries::route_between_coordinates(*net, q)),
            (QueryError{ErrorKind::Key, "unknown stop_id 'S10'"}));
  q.excluded.stops.clear();
  EXPECT_EQ(refusal(queries::route_between_coordinates(*net, q)),
            (QueryError{ErrorKind::Value, "no street network installed; build the network with an OSM extract"}));
  // The one-origin coordinate query reports the missing street graph ahead of both its negative
  // walking speed and its unknown excluded stop.
  const queries::CoordinateTimesQuery t{{52.5, 13.4},         kMonday, "08:00:00", 3, {{}, {}, {"S10"}},
                                        {-1.0, 600.0, 100.0}, false};
  EXPECT_EQ(refusal(queries::travel_times_from_coordinate(*net, t)).message,
            "no street network installed; build the network with an OSM extract");
}

TEST(AccessTableQueries, RefusalsComeInTheMethodsOrder) {
  const auto net = make_network(one_feed());
  // Access and egress rows pair a stop_id with seconds; here one origin S1 and one target S4.
  queries::AccessMatrixQuery q{{{{"S1", 0}}}, {{{"S4", 0}}}, kMonday, "08:00:00", 3, {}, std::nullopt, "raptor"};
  // The searches enter the caller's pool once, after every check.
  int entered = 0;
  // The pool counts each entry and runs the job inline.
  const queries::WorkerPool pool{[&](const std::function<void()>& job) {
    ++entered;
    job();
  }};
  const auto matrix = queries::time_matrix_with_access(*net, q, pool);
  ASSERT_TRUE(matrix) << matrix.error().message;
  // One origin row and one target row give a single cell.
  EXPECT_EQ(*matrix, (queries::CellRows{{900u}}));
  EXPECT_EQ(entered, 1);
  auto late = q;
  late.router = "fast";
  // A bad router name is refused before the pool is entered, so the count stays at 1.
  EXPECT_FALSE(queries::time_matrix_with_access(*net, late, pool));
  EXPECT_EQ(entered, 1);

  // Faults are then removed one at a time, exposing the order: date, egress stops, router, and
  // then the rule on stop exclusions with transfer modes, which comes before the departure is
  // read.
  q.router = "dijkstra";
  q.egress_rows = {{{"S9", 0}}};
  q.date = "someday";
  EXPECT_EQ(refusal(queries::time_matrix_with_access(*net, q)).message,
            "invalid date 'someday': input contains invalid characters");
  q.date = kMonday;
  EXPECT_EQ(refusal(queries::time_matrix_with_access(*net, q)), (QueryError{ErrorKind::Key, "unknown stop_id 'S9'"}));
  q.egress_rows = {{{"S4", 0}}};
  EXPECT_EQ(refusal(queries::time_matrix_with_access(*net, q)),
            (QueryError{ErrorKind::Value, "router must be 'auto', 'raptor', or 'tbtr', not \"dijkstra\""}));
  q.transfer_mode = queries::TransferMode{"bike_rental", 600.0};
  q.excluded.stops = {"S2"};
  q.departure = "late";
  EXPECT_EQ(refusal(queries::time_matrix_with_access(*net, q)).message,
            "stop exclusions do not combine with street_policy transfers= yet; a rental transfer's interior stops "
            "are not exclusion-aware");
}

TEST(AccessTableQueries, TimesThatCannotBeHeldAreANamedMemoryError) {
  const auto net = make_network(one_feed());
  // The pool throws bad_alloc; the query turns this into a Memory error that names the stop count,
  // 6.
  const queries::WorkerPool starved{[](const std::function<void()>&) { throw std::bad_alloc(); }};
  const queries::AccessTimesQuery q{{{"S1", 0}}, kMonday, "08:00:00", 3, "raptor", std::nullopt, {}};
  EXPECT_EQ(refusal(queries::travel_times_with_access(*net, q, starved)),
            (QueryError{ErrorKind::Memory, "travel times to 6 stops cannot be held"}));
}

}  // namespace
