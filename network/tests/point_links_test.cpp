// Stops and coordinates linked to the walking graph: final walks that keep
// the arrivals of stops without a linked coordinate, street egress that
// reaches every destination, origin access, and direct walks.
#include "pelmor_network/point_links.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "network_fixtures.hpp"
#include "pelmor_network/streets.hpp"

namespace {

using namespace pelmor_test::network;
namespace points = pelmor_network::points;
using pelmor_core::timetable::StopIdx;
using points::PointWalk;

// Exercises the points helpers that tie timetable stops and free coordinates to the small walking
// graph the Fixture installs. final_egress gives each snapped stop the stops it can walk to.
// fold_final_transfers lowers arrivals along those walks but never lets a sum reach the unreached
// mark. matrix_street_egress, matrix_location_access and matrix_direct_walks build per-stop or
// per-origin tables, and a point that cannot be linked falls back to a zero-second entry for
// itself. The last test checks the list conversions on hand-made link lists.
constexpr std::uint32_t kUnreached = std::numeric_limits<std::uint32_t>::max();
// Stops 0 to 3 are named after their positions; the feed holds six stops, so indices 4 and 5 are
// used only by number.
const StopIdx S1{0}, S2{1}, S3{2}, S4{3};

// A street from S1 (52.50, 13.40) east, then north-east to S2 (52.51, 13.41);
// S3 has no coordinate and S4..S6 lie kilometres away, beyond any snap.
struct Fixture {
  std::unique_ptr<pelmor_network::TransportNetwork> net = make_network(one_feed());
  // The edge lengths add up to 67.7 + 1268.0 = 1335.7, and the first test expects the S1-to-S2
  // walk to take more than 1300 seconds.
  std::vector<pelmor_core::streets::graph::InputEdge> edges{{0, 1, 67.7}, {1, 2, 1268.0}};
  std::vector<std::uint32_t> offsets{0, 2, 4};
  std::vector<double> lons{13.40, 13.401, 13.401, 13.41};
  std::vector<double> lats{52.50, 52.50, 52.50, 52.51};
  points::WalkLimits limits{1.0, 7200.0, 1600.0};

  Fixture() {
    pelmor_core::streets::graph::StreetPayload payload{
        3, 0, edges, offsets, lons, lats, {{0, 0, 0.0, 0.0}, {1, 1, 1.0, 0.0}}, nullptr, std::nullopt};
    // The stop count comes from the timetable once the payload is built, so it always matches the
    // network the payload is installed into.
    payload.stop_count = net->timetable().stop_count;
    EXPECT_TRUE(pelmor_network::install_walking_streets(*net, std::move(payload)));
  }
  const pelmor_core::streets::graph::StreetNetwork& g() const { return *net->walking_streets; }
};

TEST(PointLinks, StopsWithoutALinkedCoordinateKeepTheirArrival) {
  Fixture f;
  const auto egress = points::final_egress(*f.net, f.g(), f.limits);
  ASSERT_EQ(egress.size(), f.net->timetable().stop_count);
  ASSERT_TRUE(egress[0] && egress[1]);
  // S1's list holds itself at zero seconds, then S2 at the length of the street walk.
  ASSERT_EQ(egress[0]->size(), 2u);
  EXPECT_EQ((*egress[0])[0], (std::pair{S1, 0u}));
  const std::uint32_t walk = (*egress[0])[1].second;
  EXPECT_EQ((*egress[0])[1].first, S2);
  EXPECT_GT(walk, 1300u);
  EXPECT_FALSE(egress[2]);  // no coordinate
  EXPECT_FALSE(egress[3]);  // a coordinate that does not snap
  EXPECT_FALSE(egress[5]);

  // Stops with no egress list (2, 3, 5) keep their given arrivals. S2's unreached entry becomes
  // S1's 100 plus the walk, and S1 keeps 100 because its own entry adds nothing.
  std::vector<std::uint32_t> arrivals{100, kUnreached, 500, 700, kUnreached, 900};
  points::fold_final_transfers(arrivals, egress);
  EXPECT_EQ(arrivals, (std::vector<std::uint32_t>{100, 100 + walk, 500, 700, kUnreached, 900}));

  // A walk onto 4294967295 or past it does not count; S2 becomes unreached.
  std::vector<std::uint32_t> late{kUnreached - 1, kUnreached, 0, 0, 0, 0};
  // S1 at 4294967294 plus the walk passes the mark, so S2 stays unreached instead of taking a
  // wrapped-around small time.
  points::fold_final_transfers(late, egress);
  EXPECT_EQ(late[0], kUnreached - 1);
  EXPECT_EQ(late[1], kUnreached);  // wraps
  // Here S1 plus the walk lands exactly on 4294967295, and that sum is refused as well.
  late = {kUnreached - walk, kUnreached, 0, 0, 0, 0};
  points::fold_final_transfers(late, egress);
  EXPECT_EQ(late[1], kUnreached);
}

TEST(PointLinks, EveryDestinationIsReachedFromSomeStop) {
  Fixture f;
  const std::vector<StopIdx> destinations{S1, S3, S4};
  // Columns are positions in destinations: S1 is 0, S3 is 1 and S4 is 2.
  const auto table = points::matrix_street_egress(*f.net, f.g(), destinations, f.limits);
  ASSERT_EQ(table.size(), f.net->timetable().stop_count);
  EXPECT_EQ(table[0], (std::vector<PointWalk>{{0, 0, 0.0}}));
  ASSERT_EQ(table[1].size(), 1u);
  EXPECT_EQ(table[1][0].position, 0u);
  // S3 and S4 cannot be walked to, so each reaches only its own position at zero seconds. Stop 4
  // is no destination and gets an empty row.
  EXPECT_EQ(table[2], (std::vector<PointWalk>{{1, 0, 0.0}}));  // no coordinate
  EXPECT_EQ(table[3], (std::vector<PointWalk>{{2, 0, 0.0}}));  // does not snap
  EXPECT_TRUE(table[4].empty());
}

TEST(PointLinks, OriginsBoardAtTheirWalkedStopsOrAtThemselves) {
  Fixture f;
  const std::vector<StopIdx> origins{S1, S4, S3};
  const auto access = points::matrix_location_access(*f.net, f.g(), origins, f.limits);
  // Only S1 snaps to the street graph; S4 and S3 board at themselves at zero seconds.
  EXPECT_EQ(access.snapped, (std::vector<bool>{true, false, false}));
  ASSERT_EQ(access.rows[0].size(), 2u);
  EXPECT_EQ(access.rows[0][1].stop, S2);
  EXPECT_EQ(access.rows[1].size(), 1u);
  EXPECT_EQ(access.rows[1][0].stop, S4);
  EXPECT_EQ(access.rows[2][0].stop, S3);
  EXPECT_EQ(access.rows[2][0].seconds, 0u);

  const std::vector<StopIdx> destinations{S2, S3, S1};
  const auto walks = points::matrix_direct_walks(*f.net, f.g(), std::vector<StopIdx>{S1, S3}, destinations, f.limits);
  ASSERT_EQ(walks.size(), 2u);
  ASSERT_EQ(walks[0].size(), 2u);
  EXPECT_EQ(walks[0][0].position, 0u);
  // The direct walk from S1 to S2 takes exactly as long as S1's access walk to S2.
  EXPECT_EQ(walks[0][0].seconds, access.rows[0][1].seconds);
  EXPECT_EQ(walks[0][1], (PointWalk{2, 0, 0.0}));
  // An origin without a coordinate (S3) gets no direct walks at all, not even to itself as a
  // destination.
  EXPECT_TRUE(walks[1].empty());
}

TEST(PointLinks, ListShapes) {
  using pelmor_core::streets::WalkedStop;
  const std::vector<pelmor_core::streets::LinkList> links{std::vector<WalkedStop>{{12.5, S2, 13}}, std::nullopt,
                                                          std::vector<WalkedStop>{}, std::nullopt};
  // unsnapped lists the positions whose link list is absent; the empty list at position 2 counts
  // as snapped.
  EXPECT_EQ(points::unsnapped(links), (std::vector<std::uint32_t>{1, 3}));
  const auto tables = points::egress_tables(links);
  ASSERT_EQ(tables.size(), 4u);
  ASSERT_EQ(tables[0].size(), 1u);
  EXPECT_EQ(tables[0][0].seconds, 13u);
  // An absent list and an empty list both give an empty table.
  EXPECT_TRUE(tables[1].empty() && tables[2].empty());
  EXPECT_EQ(points::request_offsets(*links[0]), (std::vector{std::pair{S2, 13u}}));
}

}  // namespace
