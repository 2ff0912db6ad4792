// The street-policy cost matrix from C++: the order of its refusals, and a
// transfer mode's journeys over a hand-made merged transfer set with the
// street shares and the rental factor attributed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "network_fixtures.hpp"
#include "pelmor_network/queries/policy_costs.hpp"

namespace {

using namespace pelmor_network::queries;
using pelmor_network::TransportNetwork;
using pelmor_test::network::make_network;
using pelmor_test::network::one_feed;

// Quiet NaN serves two roles here: the fourth StreetShare value in walked rows, and the non-finite
// coordinate that the refusal test injects.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// one_feed() with every trip 1 km between stops.
std::unique_ptr<TransportNetwork> distanced() {
  // Starts from the fixture network and replaces its trip distances, so stop i of every trip sits
  // 1000 * i metres along it. The bare network of the refusal test lacks exactly this.
  auto net = make_network(one_feed());
  std::vector<pelmor_core::geometry::TripDistances> rows;
  for (const auto t : net->timetable().trips()) {
    std::vector<float> metres;
    // There is one entry per stop of the trip's pattern. For example, a five-stop pattern gives 0,
    // 1000, 2000, 3000 and 4000, so each hop is 1 km.
    for (std::uint32_t i = 0; i < net->timetable().pattern_stop_count(net->timetable().trip_pattern[t]); ++i)
      metres.push_back(1000.0f * static_cast<float>(i));
    rows.push_back({t, metres});
  }
  net->trip_distances = *pelmor_core::geometry::TripGeometry::from_trips(net->timetable(), std::move(rows));
  return net;
}

// A foot-only row reaching the stop after the given seconds. Only the third StreetShare value
// carries the metres, and the transfer test counts that value into walk_distance.
ReducedStreetRow walked(std::string stop, std::uint32_t seconds, double metres) {
  return {std::move(stop), seconds, StreetShare{0.0, 0.0, metres, kNaN, 0.0, 0.0, false}};
}

// Two origins and two destinations on Monday 8 January 2024 at 07:58; T1
// rides S1 08:00, S2 08:05, ... S5 08:20.
PolicyCostQuery base_query() {
  PolicyCostQuery q;
  // Rows align with origins by position: origin 0 reaches S1 in 60 s over 10 m, and origin 1
  // starts at S2 at no cost.
  q.access_rows = {{walked("S1", 60, 10.0)}, {walked("S2", 0, 0.0)}};
  // Egress rows align with destinations: destination 0 leaves from S4 after 30 s over 20 m, and
  // destination 1 leaves from S5 at no cost.
  q.egress_rows = {{walked("S4", 30, 20.0)}, {walked("S5", 0, 0.0)}};
  q.origins = {{52.50, 13.40}, {52.51, 13.41}};
  q.destinations = {{52.53, 13.43}, {52.54, 13.44}};
  q.date = "2024-01-08";
  // 07:58:00 is 28680 s after midnight, the base the travel-time expectations subtract.
  q.departure = "07:58:00";
  // 40 g per km ridden on T1, which the emission expectations multiply by the transit kilometres.
  q.factors = {{"T1", 40.0}};
  q.walk_budget = 600.0;
  q.max_transfers = 3;
  return q;
}

TEST(PolicyCostMatrix, RefusesInItsOrder) {
  const auto bare = make_network(one_feed());
  const auto net = distanced();
  struct Fault {
    // A fault either edits the query or swaps the network the call runs on.
    void (*apply)(PolicyCostQuery&, const TransportNetwork*&);
    ErrorKind kind;
    std::string message;
  };
  const TransportNetwork* bare_net = bare.get();
  // Static so that the captureless lambdas, which must convert to plain function pointers, can
  // still reach the bare network.
  static const TransportNetwork* no_distances = nullptr;
  no_distances = bare_net;
  // Listed in the order the call checks them, so index k names the check that must fire when
  // faults k and later are all present.
  const Fault faults[] = {
      {[](PolicyCostQuery& q, const TransportNetwork*&) { q.access_rows.pop_back(); }, ErrorKind::Value,
       "reduced rows and coordinates must align"},
      {[](PolicyCostQuery& q, const TransportNetwork*&) {
         q.transfer_mode = PolicyTransferMode{"bicycle", 600.0, 0.05};
         q.excluded.stops = {"S3"};
       },
       ErrorKind::Value,
       "stop exclusions do not combine with street_policy transfers= yet; a rental transfer's interior stops are not "
       "exclusion-aware"},
      {[](PolicyCostQuery& q, const TransportNetwork*&) { q.excluded.stops = {"nope"}; }, ErrorKind::Key,
       "unknown stop_id 'nope'"},
      {[](PolicyCostQuery&, const TransportNetwork*& n) { n = no_distances; }, ErrorKind::Value,
       "no trip distances installed; build the network with trip distances enabled"},
      {[](PolicyCostQuery& q, const TransportNetwork*&) { q.geometries = true; }, ErrorKind::Value,
       "no leg geometries installed; build the network with leg geometries enabled"},
      {[](PolicyCostQuery& q, const TransportNetwork*&) { q.origins[1].first = kNaN; }, ErrorKind::Value,
       "point 1 has non-finite coordinates"},
      {[](PolicyCostQuery& q, const TransportNetwork*&) { q.destinations[0].second = INFINITY; }, ErrorKind::Value,
       "point 0 has non-finite coordinates"},
      {[](PolicyCostQuery& q, const TransportNetwork*&) { q.departure = "8:00"; }, ErrorKind::Value,
       "invalid time '8:00': expected HH:MM:SS"},
      {[](PolicyCostQuery& q, const TransportNetwork*&) { q.date = "2024-13-01"; }, ErrorKind::Value, ""},
      {[](PolicyCostQuery& q, const TransportNetwork*&) { q.access_rows[1].push_back(walked("gone", 5, 0.0)); },
       ErrorKind::Key, "unknown stop_id 'gone'"},
      {[](PolicyCostQuery& q, const TransportNetwork*&) { q.egress_rows[0].push_back(walked("lost", 5, 0.0)); },
       ErrorKind::Key, "unknown stop_id 'lost'"},
      {[](PolicyCostQuery& q, const TransportNetwork*&) { q.transfer_mode = PolicyTransferMode{"walk", 600.0, 0.0}; },
       ErrorKind::Value, ""},
      {[](PolicyCostQuery& q, const TransportNetwork*&) { q.direct_mode = "walk"; }, ErrorKind::Value,
       "no multimodal street graph is installed; build with street_modes="},
  };
  const std::size_t n = std::size(faults);
  // With faults k.. n-1 in place the call fails on fault k, before the fares
  // are read and before any parallel work.
  for (std::size_t k = 0; k < n; ++k) {
    PolicyCostQuery q = base_query();
    const TransportNetwork* target = net.get();
    // Counts f down from n - 1 to k inclusive, so fault k is the earliest one present and the one
    // that must be reported.
    for (std::size_t f = n; f-- > k;) faults[f].apply(q, target);
    int reads = 0;
    // Counts fare reads, to prove every earlier refusal happens before the fares are read.
    q.fares = [&reads](const FareBounds&) {
      ++reads;
      return pelmor_core::fares::FareTables{};
    };
    int entries = 0;
    // Runs each job inline and counts entries, so any parallel work before a refusal would show
    // up.
    const WorkerPool pool{[&entries](const std::function<void()>& job) {
      ++entries;
      job();
    }};
    const auto got = cost_matrix_with_access(*target, q, pool, {});
    ASSERT_FALSE(got.has_value()) << "fault " << k;
    EXPECT_EQ(got.error().kind, faults[k].kind) << "fault " << k << ": " << got.error().message;
    // An empty expected message means only the error kind is checked.
    if (!faults[k].message.empty()) {
      EXPECT_EQ(got.error().message, faults[k].message) << "fault " << k;
    }
    // Only the last fault, direct_mode on its own, is reached after the fares are read. Every
    // other check fires before the single read.
    EXPECT_EQ(reads, k + 1 < n ? 0 : 1) << "fault " << k;
    EXPECT_EQ(entries, 0) << "fault " << k;
  }
  // The date and the transfer set say what they refuse.
  PolicyCostQuery q = base_query();
  // A walk transfer mode with no lookup passed is refused for lacking the merged set.
  q.transfer_mode = PolicyTransferMode{"walk", 600.0, 0.0};
  const auto merged = cost_matrix_with_access(*net, q, {}, {});
  ASSERT_FALSE(merged.has_value());
  EXPECT_NE(merged.error().message.find("needs the merged transfer set"), std::string::npos);
}

// A merged set bound to the transfer mode: S2 -> S5 in 120 s over 400 m,
// valid after a ride.
pelmor_core::transfers::Transfers merged_set(std::uint32_t stops) {
  // StopIdx 1 and 4 are S2 and S5: 120 s over 400 m.
  const pelmor_core::transfers::Edge edge{pelmor_core::timetable::StopIdx(1), pelmor_core::timetable::StopIdx(4), 120,
                                          400.0};
  // Built over the network's full stop count so the indices match its timetable.
  auto set = *pelmor_core::transfers::Transfers::from_edges(stops, std::span(&edge, 1));
  set.shortcuts = true;
  return set;
}

TEST(PolicyCostMatrix, TransferModeRidesTheMergedSetAndPricesRentalMetres) {
  const auto net = distanced();
  const auto merged = merged_set(net->timetable().stop_count);
  std::vector<TransferMode> asked;
  // With no mode, the lookup returns the network's own transfers. With a mode, it records the mode
  // and hands back the merged set.
  const PolicyTransferLookup lookup =
      [&](const TransportNetwork& n,
          const std::optional<TransferMode>& mode) -> QueryResult<const pelmor_core::transfers::Transfers*> {
    if (!mode) return &n.transfers;
    asked.push_back(*mode);
    return &merged;
  };
  PolicyCostQuery q = base_query();
  // Origin 0 reaches S1 by a bicycle whose choice carries a rental-bearing
  // edge; destination 1 is left from S5 on foot.
  q.access_rows[0] = {{"S1", 60, StreetShare{1000.0, 15.0, 10.0, 50.0, 800.0, 900.0, true}}};
  q.egress_rows[1] = {walked("S5", 0, 20.0)};
  // Bicycle transfers within 600 s, with 0.05 g per rental metre.
  q.transfer_mode = PolicyTransferMode{"bicycle", 600.0, 0.05};

  const auto with_set = cost_matrix_with_access(*net, q, {}, {}, lookup);
  ASSERT_TRUE(with_set.has_value()) << with_set.error().message;
  ASSERT_EQ(asked.size(), 1u);
  // The lookup sees the mode's name and limit only, not the rental factor.
  EXPECT_EQ(asked[0], (TransferMode{"bicycle", 600.0}));
  // Without a transfer mode the lookup returns the network's own set, so the trip has to ride T1
  // on to S5.
  q.transfer_mode.reset();
  const auto without = cost_matrix_with_access(*net, q, {}, {}, lookup);
  ASSERT_TRUE(without.has_value()) << without.error().message;

  // Rows of origin 0 toward destination 1, at the same position of both tables.
  const auto cell = [](const PolicyCostTable& t, std::uint32_t from, std::uint32_t to) -> std::optional<std::size_t> {
    const auto* block = t.table.block->data();
    for (std::size_t k = 0; k < t.table.rows; ++k) {
      std::uint32_t f = 0, d = 0;
      std::memcpy(&f, block + t.table.from + 4 * k, 4);
      std::memcpy(&d, block + t.table.to + 4 * k, 4);
      if (f == from && d == to) return k;
    }
    return std::nullopt;
  };
  // The type of zero picks the width read. For example, a double at row k sits at column + 8 * k.
  const auto read = [](const PolicyCostTable& t, std::size_t column, std::size_t k, auto zero) {
    decltype(zero) v{};
    std::memcpy(&v, t.table.block->data() + column + sizeof(v) * k, sizeof(v));
    return v;
  };
  const auto a = cell(*with_set, 0, 1);
  const auto b = cell(*without, 0, 1);
  ASSERT_TRUE(a && b);
  // 07:58 + 60 s to S1, T1 08:00:30 -> S2 08:05, the merged edge to S5 at 08:07.
  EXPECT_EQ(read(*with_set, with_set->table.travel_time, *a, std::uint32_t{}), 29220u - 28680u);
  // Riding T1 to S5 arrives at 08:20, which is 30000 s.
  EXPECT_EQ(read(*without, without->table.travel_time, *b, std::uint32_t{}), 30000u - 28680u);
  EXPECT_EQ(read(*with_set, with_set->table.rides, *a, std::uint32_t{}), 1u);
  // Only the S1 to S2 hop is ridden, which is 1 km.
  EXPECT_DOUBLE_EQ(read(*with_set, with_set->table.transit_distance, *a, double{}), 1000.0);
  EXPECT_DOUBLE_EQ(read(*with_set, with_set->table.walk_distance, *a, double{}), 400.0 + 10.0 + 20.0);
  // 1 km on T1 at 40 g, 1 km of bicycle at 50 g, 800 m of rental at 0.05 g.
  EXPECT_DOUBLE_EQ(read(*with_set, with_set->table.emissions, *a, double{}), 40.0 + 50.0 + 40.0);
  // 4 km on T1 at 40 g is 160 g. The bicycle access still adds 50 g, and no rental is priced.
  EXPECT_DOUBLE_EQ(read(*without, without->table.emissions, *b, double{}), 160.0 + 50.0 + 0.0);
  EXPECT_DOUBLE_EQ(with_set->street_distance[*a], 1000.0 + 15.0 + 900.0);
  // Stop index 0 is S1 and 4 is S5.
  EXPECT_EQ(with_set->access_stop[*a], 0u);
  EXPECT_EQ(with_set->egress_stop[*a], 4u);
  EXPECT_EQ(with_set->rental_transfers[*a], 0u);
  // No fare callback was given, so the fare stays NaN.
  EXPECT_TRUE(std::isnan(read(*with_set, with_set->table.fare, *a, double{})));
  // Every point had rows, so none is reported unsnapped.
  EXPECT_TRUE(with_set->unsnapped_from.empty() && with_set->unsnapped_to.empty());
}

}  // namespace
