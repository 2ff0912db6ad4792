// The precompute, installer and view queries of a network from C++: the first
// of two faults, the phases they report, results equal to the engine's own
// installs, and the views' public-id rows on the fixture network.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "network_fixtures.hpp"
#include "pelmor_network/queries/installers.hpp"
#include "pelmor_network/queries/network_views.hpp"
#include "pelmor_network/queries/shortcuts.hpp"
#include "pelmor_network/trip_based.hpp"

namespace {

namespace queries = pelmor_network::queries;
using namespace pelmor_test::network;
using queries::ErrorKind;
using queries::QueryError;

template <class T>
QueryError error_of(const queries::QueryResult<T>& result) {
  // When the result holds a value, the failure is recorded and a default error is returned, so the
  // comparison that follows fails as well.
  EXPECT_FALSE(result.has_value());
  return result ? QueryError{} : result.error();
}

const std::string kNoStreets = "no street network installed; build the network with an OSM extract";

TEST(ShortcutQueries, FirstOfTwoFaultsWins) {
  auto net = make_network(one_feed());
  struct Case {
    queries::ShortcutQuery query;
    std::string message;
  };
  // Every case also lacks the walking graph (and trip distances), checked last.
  const std::vector<Case> cases = {
      {{0.0, -1.0, 5, 1}, "walking_speed_kmph must be a positive, finite number"},
      {{4.5, -1.0, 5, 1}, "max_transfer_time must be a non-negative, finite number"},
      {{4.5, 600.0, 5, 1}, "min_departure must not exceed max_departure"},
      {{4.5, 600.0, 0, 4294967294u}, kNoStreets},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(queries::compute_ultra_shortcuts(*net, c.query)), (QueryError{ErrorKind::Value, c.message}));
  }
  // The multi-criteria form checks trip distances before the street graph; the last case passes
  // every argument check.
  EXPECT_EQ(
      error_of(queries::compute_mcultra_shortcuts(*net, cases.back().query, {})),
      (QueryError{ErrorKind::Value, "no trip distances installed; build the network with trip distances enabled"}));
  // Missing trip distances are reported before the date text is read.
  EXPECT_EQ(error_of(queries::compute_mctbtr_transfers(*net, "not a date", {}, {})).message,
            "no trip distances installed; build the network with trip distances enabled");
}

// PhaseLog records the name of each started phase, and each finish; the other two callbacks are
// left empty.
struct PhaseLog {
  std::vector<std::string> events;
  queries::BuildReporting reporting() {
    return {[this](std::string_view phase, std::string_view, std::string_view) {
              events.push_back("start " + std::string(phase));
            },
            [this] { events.push_back("finish"); },
            {},
            {}};
  }
};

TEST(ShortcutQueries, TbtrSetEqualsTheEngineInstallAndReportsItsPhase) {
  auto net = make_network(one_feed());
  PhaseLog refused;
  // An invalid date is refused before any phase starts, and no transfer set is stored.
  const auto bad = queries::compute_tbtr_transfers(*net, "2024-13-01", refused.reporting());
  EXPECT_EQ(error_of(bad).kind, ErrorKind::Value);
  EXPECT_TRUE(refused.events.empty());
  EXPECT_FALSE(net->tbtr_time_transfers);

  PhaseLog log;
  ASSERT_TRUE(queries::compute_tbtr_transfers(*net, "2024-03-04", log.reporting()));
  // A successful build reports exactly one phase, build.tbtr, and then finishes.
  EXPECT_EQ(log.events, (std::vector<std::string>{"start build.tbtr", "finish"}));

  auto direct = make_network(one_feed());
  const auto m = masks(*direct, "2024-03-04");
  // The engine is called directly on a fresh network with the same day masks; the query must store
  // the same transfer count and date.
  ASSERT_TRUE(pelmor_network::compute_tbtr_transfers(*direct, "2024-03-04", m.date, m.previous));
  ASSERT_TRUE(net->tbtr_time_transfers && direct->tbtr_time_transfers);
  EXPECT_EQ(net->tbtr_time_transfers->set.transfers.size(), direct->tbtr_time_transfers->set.transfers.size());
  EXPECT_EQ(net->tbtr_time_transfers->date, direct->tbtr_time_transfers->date);
}

TEST(FootpathInstallers, FirstOfTwoFaultsWins) {
  auto net = make_network(one_feed());
  // transfers_generation is read again at the end, to show that no refusal installed anything.
  const std::uint64_t generation = net->transfers_generation;
  // Rows are checked in order. Row 0's length is valid, so its unknown ZZ is reported, before row
  // 1's negative length.
  EXPECT_EQ(error_of(queries::set_transfers(*net, {{"S1", "ZZ", 60, 80.0}, {"S1", "S2", 60, -1.0}})),
            (QueryError{ErrorKind::Key, "unknown stop_id 'ZZ'"}));
  // Within one row the length is checked before the stop ids, so this reports the length instead
  // of ZZ.
  EXPECT_EQ(error_of(queries::set_transfers(*net, {{"ZZ", "S2", 60, -1.0}})),
            (QueryError{ErrorKind::Value, "footpath 0 has a negative or non-finite length"}));

  queries::TransferArraysQuery arrays{{"S1", "ZZ"}, std::nullopt};
  EXPECT_EQ(error_of(queries::set_transfer_arrays(*net, arrays)).kind, ErrorKind::Key);
  arrays.stop_ids = {"S1", "S2"};
  // With the ids resolved, absent columns are refused as ErrorKind::Type.
  EXPECT_EQ(error_of(queries::set_transfer_arrays(*net, arrays)),
            (QueryError{ErrorKind::Type, "The given array is not contiguous"}));
  arrays.columns = queries::FootpathColumns{{0, 1}, {1}, {60, 60}, {80.0, 80.0}};
  EXPECT_EQ(error_of(queries::set_transfer_arrays(*net, arrays)).message,
            "footpath arrays must all have the same length");
  arrays.columns = queries::FootpathColumns{{0, 1}, {1, 2}, {60, 60}, {80.0, -1.0}};
  EXPECT_EQ(error_of(queries::set_transfer_arrays(*net, arrays)).message,
            "footpath 1 has a negative or non-finite length");
  EXPECT_EQ(net->transfers_generation, generation);  // nothing installed on refusal
}

TEST(FootpathInstallers, BothFormsInstallWhatTheEngineInstalls) {
  using pelmor_core::timetable::StopIdx;
  auto direct = make_network(one_feed());
  const std::vector<pelmor_core::transfers::Edge> edges = {{StopIdx(0), StopIdx(1), 60, 80.0},
                                                           {StopIdx(3), StopIdx(1), 90, 120.5}};
  ASSERT_TRUE(pelmor_network::install_footpaths(*direct, edges));

  auto rows = make_network(one_feed());
  ASSERT_TRUE(queries::set_transfers(*rows, {{"S1", "S2", 60, 80.0}, {"S4", "S2", 90, 120.5}}));
  auto arrays = make_network(one_feed());
  // In the array form, column entries index the given stop_ids list, not the timetable: from {1,2}
  // is S1 and S4, and to {0,0} is S2. These are the same two edges as the direct install.
  ASSERT_TRUE(queries::set_transfer_arrays(
      *arrays, {{"S2", "S1", "S4"}, queries::FootpathColumns{{1, 2}, {0, 0}, {60, 90}, {80.0, 120.5}}}));

  for (const auto* net : {rows.get(), arrays.get()}) {
    ASSERT_EQ(net->transfers.size(), direct->transfers.size());
    // Each stop's outgoing footpaths must match in order, target, seconds and metres.
    for (std::uint32_t s = 0; s < direct->transfers.stop_count(); ++s) {
      const auto got = net->transfers.from_stop(StopIdx(s));
      const auto want = direct->transfers.from_stop(StopIdx(s));
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].to, want[k].to);
        EXPECT_EQ(got[k].seconds, want[k].seconds);
        EXPECT_EQ(got[k].meters, want[k].meters);
      }
    }
  }
}

TEST(NetworkViews, RowsCarryPublicIds) {
  auto net = make_network(one_feed());
  // stop_rows gives one row per stop in index order.
  const auto stops = queries::stop_rows(*net);
  ASSERT_EQ(stops.size(), 6u);
  EXPECT_EQ(stops[0].stop_id, "S1");
  EXPECT_EQ(stops[0].latitude, 52.50);
  EXPECT_EQ(stops[2].stop_id, "S3");
  // S3 has no coordinates, so both optionals are empty.
  EXPECT_FALSE(stops[2].latitude || stops[2].longitude);

  auto trips = queries::trip_rows(*net);  // in the trip-id map's order
  // Sorting by trip_id makes the checks independent of the map's iteration order.
  std::ranges::sort(trips, {}, &queries::TripRow::trip_id);
  ASSERT_EQ(trips.size(), 2u);
  EXPECT_EQ(trips[0].trip_id, "T1");
  EXPECT_EQ(trips[0].route_id, "R1");
  EXPECT_EQ(trips[1].trip_id, "T2");
  EXPECT_EQ(trips[1].route_id, "R2");

  const auto routes = queries::route_rows(*net);
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[1].route_id, "R2");

  const auto wheelchair = queries::stop_wheelchair_rows(*net);
  ASSERT_EQ(wheelchair.size(), 6u);
  // S4 has no wheelchair value, so its flag row holds nullopt.
  EXPECT_EQ(wheelchair[3], (queries::FlagRow{"S4", std::nullopt}));
  EXPECT_EQ(queries::trip_wheelchair_rows(*net)[1].first, "T2");
  EXPECT_EQ(queries::trip_bikes_allowed(*net).size(), 2u);

  // Weekday trips from Monday 1 January to Tuesday 31 December 2024, the
  // Saturday trip on Saturdays; nothing on Sundays.
  const auto calendar = queries::service_calendar(*net);
  ASSERT_TRUE(calendar);
  EXPECT_EQ(calendar->first, "2024-01-01");
  EXPECT_EQ(calendar->last, "2024-12-31");
  // One entry per day from first to last inclusive; 2024 is a leap year, hence 366.
  ASSERT_EQ(calendar->trips.size(), 366u);
  // Each entry counts the trips running that day: index 0 is Monday 1 January with one weekday
  // trip, index 5 is Saturday 6 January, and index 6 is Sunday 7 January, with none.
  EXPECT_EQ(calendar->trips[0], 1u);
  EXPECT_EQ(calendar->trips[5], 1u);
  EXPECT_EQ(calendar->trips[6], 0u);
}

}  // namespace
