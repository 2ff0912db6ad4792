// The travel-time queries from C++: the first of two faults is the one
// reported, the stop and arrive-by matrices equal the router products they
// wrap, and the router a time query runs on.
#include "pelmor_network/queries/time_matrices.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "network_fixtures.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/reverse/matrices.hpp"
#include "pelmor_network/queries/arrive_by.hpp"
#include "pelmor_network/queries/arrive_by_points.hpp"
#include "pelmor_network/queries/point_matrices.hpp"
#include "pelmor_network/queries/installers.hpp"
#include "pelmor_network/queries/shortcuts.hpp"
#include "pelmor_network/queries/time_query.hpp"
#include "pelmor_network/trip_based.hpp"

namespace pelmor_network::queries {
// A failing comparison shows the kind and the text.
inline void PrintTo(const QueryError& error, std::ostream* os) {
  *os << "kind " << static_cast<int>(error.kind) << ": " << error.message;
}
}  // namespace pelmor_network::queries

namespace {

using namespace pelmor_test::network;
using namespace pelmor_network::queries;
using pelmor_core::timetable::StopIdx;

// one_feed() with S7 and T3 (weekdays) from S4 to S7, leaving after T1
// reached S4: a weekday journey with one transfer.
std::unique_ptr<TransportNetwork> weekday_network() {
  auto feed = one_feed();
  feed.stops.push_back(stop(0, "S7", 52.56, 13.46));
  add_trip(feed, 0, "T3", 1, "WK", {3, 6}, 30000);
  return make_network(std::move(feed));
}

constexpr const char* kFriday = "2024-01-05";

// The reports a query opens, in order, as (label, total).
struct Opened {
  std::vector<std::pair<std::string, std::size_t>> reports;
  Reporting reporting() {
    return {[this](std::string_view label, std::size_t total) -> Progress {
      reports.emplace_back(std::string(label), total);
      return {};
    }};
  }
};

std::vector<std::uint32_t> values(const pelmor_core::memory::ResultBuffer<std::uint32_t>& cells) {
  return {cells.span().begin(), cells.span().end()};
}

template <class T>
QueryError error_of(const QueryResult<T>& result) {
  EXPECT_FALSE(result.has_value());
  return result ? QueryError{} : result.error();
}

// Each case carries two faults; the query reports the one it checks first.
TEST(TimeQueries, TheFirstOfTwoFaultsIsReported) {
  auto net = weekday_network();
  const std::string bad_date_text = pelmor_network::active_services(*net, "2024-13-01").error().message();
  const Reporting none;
  const auto matrix = [&](std::vector<std::string> from, std::string date, std::string departure, std::string router,
                          ExclusionLists excluded) {
    return error_of(travel_time_matrix(
        *net, {std::move(from), std::move(date), Departures{std::move(departure)}, 7, std::move(router), excluded, {}},
        {}, none));
  };
  const auto percentiles = [&](std::vector<std::string> from, std::uint32_t window, ExclusionLists excluded) {
    return error_of(travel_time_percentiles(
        *net, {std::move(from), kFriday, "8:00:00", window, {50.0}, 7, "raptor", std::move(excluded)}, {}, none));
  };
  const ExclusionLists unknown_stop{{}, {}, {"ZZ"}};
  const std::vector<std::pair<QueryError, QueryError>> cases = {
      // departure before the router and the stops
      {matrix({"NOPE"}, kFriday, "8:00", "bogus", {}), {ErrorKind::Value, "invalid time '8:00': expected HH:MM:SS"}},
      // router text before the stops
      {matrix({"NOPE"}, kFriday, "8:00:00", "bogus", {}),
       {ErrorKind::Value, "router must be 'auto', 'raptor', or 'tbtr', not \"bogus\""}},
      // stops before the date
      {matrix({"NOPE"}, "2024-13-01", "8:00:00", "raptor", {}), {ErrorKind::Key, "unknown stop_id 'NOPE'"}},
      // the date before the exclusions
      {matrix({"S1"}, "2024-13-01", "8:00:00", "raptor", unknown_stop), {ErrorKind::Value, bad_date_text}},
      // the matrix resolves its origins before the exclusions ...
      {matrix({"NOPE"}, kFriday, "8:00:00", "raptor", unknown_stop), {ErrorKind::Key, "unknown stop_id 'NOPE'"}},
      // ... the percentiles the exclusions first, after the window
      {percentiles({"NOPE"}, 60, unknown_stop), {ErrorKind::Key, "unknown stop_id 'ZZ'"}},
      {percentiles({"NOPE"}, 0, unknown_stop), {ErrorKind::Value, "window must be at least 1 second"}},
      {matrix({"S1"}, kFriday, "8:00:00", "tbtr", {{"R1"}, {}, {}}),
       {ErrorKind::Value, "route/trip/stop exclusions require router='raptor'"}},
      // arrive-by: origins before destinations, exclusions after the date
      {error_of(arrive_by_time_matrix(*net, {{"A?"}, {"B?"}, kFriday, "9:00:00", 7, {}}, {}, none)),
       {ErrorKind::Key, "unknown stop_id 'A?'"}},
      {error_of(arrive_by_time_matrix(*net, {{"S1"}, {"S4"}, "2024-13-01", "9:00:00", 7, unknown_stop}, {}, none)),
       {ErrorKind::Value, bad_date_text}},
      // with access rows: the exclusions come first
      {error_of(arrive_by_time_matrix_with_access(*net, {{}, {}, kFriday, "9:00", 7, unknown_stop}, {}, none)),
       {ErrorKind::Key, "unknown stop_id 'ZZ'"}},
      // points: the router, then the walking graph; the window before both
      {error_of(travel_time_matrix_from_points(
           *net, {{}, {}, kFriday, Departures{std::string("8:00:00")}, 7, "bogus", {}, {}}, {}, none)),
       {ErrorKind::Value, "router must be 'auto', 'raptor', or 'tbtr', not \"bogus\""}},
      {error_of(travel_time_matrix_from_points(
           *net, {{}, {}, kFriday, Departures{std::string("8:00")}, 7, "raptor", {}, {}}, {}, none)),
       {ErrorKind::Value, "no street network installed; build the network with an OSM extract"}},
      {error_of(
           arrive_by_time_percentiles_from_points(*net, {{}, {}, kFriday, "9:00:00", 60, {}, 7, {}, {}}, {}, none)),
       {ErrorKind::Value, "percentiles must not be empty"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].first, cases[i].second) << "case " << i;
}

TEST(TimeQueries, StopMatrixIsTheRouterProductOverTheGrid) {
  auto net = weekday_network();
  Opened opened;
  const auto result = travel_time_matrix(
      *net,
      {{"S1", "S2", "S1"}, kFriday, Departures{std::vector<std::string>{"7:55:00", "8:10:00"}}, 7, "raptor", {}, {}},
      {}, opened.reporting());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->rows, 6u);
  EXPECT_EQ(result->columns, net->timetable().stop_count);

  const Masks friday = masks(*net, kFriday);
  const Request prototype = make_request({}, {}, {friday.date, friday.previous}, nullptr, 0, 7);
  const std::vector<StopIdx> origins = *resolve_stops(*net, std::vector<std::string>{"S1", "S2", "S1"});
  const std::vector<std::uint32_t> slots = {28500, 29400};
  const auto direct = pelmor_core::routers::raptor::matrices::travel_time_rows(net->timetable(), net->transfers,
                                                                               {prototype, origins, slots}, {});
  EXPECT_EQ(values(result->cells), values(direct));
  // The transfer at S4 reaches S7 from the first departure.
  const StopIdx s7 = *resolve_stop(*net, "S7");
  EXPECT_NE(result->cells.span()[s7.value], 4294967295u);
  EXPECT_EQ(opened.reports, (std::vector<std::pair<std::string, std::size_t>>{{"travel_time_matrix", 6}}));

  // The trip-based router gives the same cells.
  const auto tbtr = travel_time_matrix(
      *net,
      {{"S1", "S2", "S1"}, kFriday, Departures{std::vector<std::string>{"7:55:00", "8:10:00"}}, 7, "tbtr", {}, {}}, {},
      {});
  ASSERT_TRUE(tbtr);
  EXPECT_EQ(values(tbtr->cells), values(direct));
}

TEST(TimeQueries, ArriveByMatrixIsTheReverseProductPerDestination) {
  auto net = weekday_network();
  Opened opened;
  const auto result = arrive_by_time_matrix(*net, {{"S1", "S2"}, {"S4", "S7", "S5"}, kFriday, "9:00:00", 7, {}}, {},
                                            opened.reporting());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->rows, 2u);
  EXPECT_EQ(result->columns, 3u);

  const Masks friday = masks(*net, kFriday);
  const std::vector<StopIdx> origins = *resolve_stops(*net, std::vector<std::string>{"S1", "S2"});
  const std::vector<StopIdx> destinations = *resolve_stops(*net, std::vector<std::string>{"S4", "S7", "S5"});
  std::vector<Request> requests;
  for (const StopIdx d : destinations)
    requests.push_back(make_request({}, {{d, 0}}, {friday.date, friday.previous}, nullptr, 32400, 7));
  const auto direct = pelmor_core::routers::reverse::matrices::arrive_by_matrix(
      net->timetable(), net->transfers, net->reversed_transfers, requests, origins, destinations, {});
  EXPECT_EQ(values(result->cells), values(direct));
  EXPECT_EQ(opened.reports,
            (std::vector<std::pair<std::string, std::size_t>>{{"travel_time_matrix (arrive-by fold)", 3}}));
}

// "auto" runs on TBTR only for the exact date text of the stored set and
// without exclusions; "tbtr" always when nothing is excluded; "raptor" never.
TEST(TimeQueries, RouterChoice) {
  auto net = weekday_network();
  const std::vector<std::string> from = {"S1"};
  const std::vector<std::uint32_t> slots = {28800};
  const auto runs_tbtr = [&](std::string_view router, std::string_view date, const ExclusionLists& excluded) {
    const auto query = resolve_time_query(*net, {from, date, slots, 7, router, excluded});
    EXPECT_TRUE(query) << query.error().message;
    return query && query->tbtr;
  };
  const ExclusionLists none;
  const ExclusionLists excluded{{}, {"T2"}, {}};
  // Lists naming nothing that exists are no exclusions at all.
  const ExclusionLists nothing{{"NOPE"}, {"nope"}, {}};
  EXPECT_FALSE(runs_tbtr("auto", kFriday, none));
  EXPECT_TRUE(runs_tbtr("tbtr", kFriday, none));
  EXPECT_TRUE(runs_tbtr("tbtr", kFriday, nothing));

  const Masks friday = masks(*net, kFriday);
  ASSERT_TRUE(pelmor_network::compute_tbtr_transfers(*net, kFriday, friday.date, friday.previous));
  EXPECT_TRUE(runs_tbtr("auto", kFriday, none));
  EXPECT_FALSE(runs_tbtr("auto", "2024-01-08", none));
  EXPECT_FALSE(runs_tbtr("auto", kFriday, excluded));
  EXPECT_TRUE(runs_tbtr("auto", kFriday, nothing));
  EXPECT_FALSE(runs_tbtr("raptor", kFriday, none));
}

}  // namespace

// The stored set is the same with closed footpaths installed before it as
// without; a matrix on its date builds no set, before or after a later
// install (which keeps the set), and answers over the footpaths installed
// last, as RAPTOR does.
TEST(TimeQueries, StoredSetServesEveryQueryOfItsDateAcrossFootpathInstalls) {
  auto bare = weekday_network();
  ASSERT_TRUE(compute_tbtr_transfers(*bare, kFriday, {}));
  const auto stored = bare->tbtr_time_transfers->set;
  auto net = weekday_network();
  ASSERT_TRUE(set_transfers(*net, {{"S4", "S5", 60, 70.0}, {"S5", "S4", 60, 70.0}}));
  ASSERT_TRUE(compute_tbtr_transfers(*net, kFriday, {}));
  EXPECT_EQ(net->tbtr_time_transfers->set, stored);
  const auto generations = pelmor_core::routers::tbtr::set::generation_count();
  const auto matrix = [&](std::string router) {
    auto result = travel_time_matrix(
        *net, {{"S1", "S2"}, kFriday, Departures{std::string("7:55:00")}, 7, std::move(router), {}, {}}, {}, {});
    EXPECT_TRUE(result);
    return result ? values(result->cells) : std::vector<std::uint32_t>{};
  };
  for (const std::uint32_t seconds : {60u, 180u}) {
    ASSERT_TRUE(set_transfers(*net, {{"S4", "S5", seconds, 70.0}, {"S5", "S4", seconds, 70.0}}));
    ASSERT_TRUE(net->tbtr_time_transfers);
    EXPECT_EQ(net->tbtr_time_transfers->set, stored);
    const auto raptor = matrix("raptor");
    EXPECT_EQ(matrix("auto"), raptor) << seconds;
    EXPECT_EQ(matrix("tbtr"), raptor) << seconds;
  }
  EXPECT_EQ(pelmor_core::routers::tbtr::set::generation_count(), generations);
}
