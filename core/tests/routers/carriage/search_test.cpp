// The carriage search against an exhaustive round-by-round relaxation over
// (stop, plane, rides), rebuilt chains, RAPTOR on the Free plane alone, and
// the rules of parking, boarding and reading results.
#include "pelmor_core/routers/carriage/search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "../../test_timetables.hpp"
#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"

namespace {

using namespace pelmor_test;
using namespace pelmor_core::routers::carriage;
using Kind = CarriageLeg::Kind;

// `ride_edge` has one flag per carrying edge, indexed as carrying.offsets[s] plus the edge's
// position. `aboard` is per trip and `park` is per stop.
struct Fixture {
  Timetable tt;
  Transfers walking, carrying;
  std::vector<std::uint8_t> ride_edge, aboard, park, order;
  std::vector<bool> services, previous;

  // The context points at this Fixture's members, so the Fixture must outlive every search that
  // uses it.
  CarriageContext context() const {
    return {&tt, &walking, &carrying, ride_edge, aboard, park, order, &services, &previous};
  }
};

// Best arrival per plane, round and stop with at most that many rides, by
// relaxing every running trip from every stop each round.  Walks after a
// park start only from a transit arrival, a ride edge or a seed without
// no_park_walk.
std::vector<std::vector<std::uint32_t>> reference(const Fixture& f, const CarriageRequest& rq, std::size_t plane_of) {
  const std::uint32_t n = f.tt.stop_count;
  // Round 0 holds the seeds alone, so `best` ends with rounds + 1 rows per plane.
  const std::size_t rounds = std::size_t(rq.max_transfers) + 1;
  // Plane 0 is carrying and plane 1 is free. `exact` holds only the arrivals made in the current
  // round.
  std::vector<std::uint32_t> exact[2] = {std::vector<std::uint32_t>(n, INF), std::vector<std::uint32_t>(n, INF)};
  std::vector<std::vector<std::uint32_t>> best[2];
  // The no_park_walk flag of the seed that set the stop's carrying time.
  std::vector<std::uint8_t> flag(n, 0);
  for (const auto& [s, o, nw] : rq.carrying_seeds)
    if (rq.departure + o < exact[0][s.value]) exact[0][s.value] = rq.departure + o, flag[s.value] = nw;
  for (const auto& [s, o] : rq.free_seeds) exact[1][s.value] = std::min(exact[1][s.value], rq.departure + o);
  const auto walk = [&](std::uint32_t s, std::uint32_t t, std::vector<std::uint32_t>& into) {
    for (const auto& e : f.walking.from_stop(StopIdx(s))) into[e.to.value] = std::min(into[e.to.value], t + e.seconds);
  };
  {
    // Walks from parked seeds collect in a separate vector, so they do not chain from one walked
    // stop to the next.
    std::vector<std::uint32_t> walked(n, INF);
    for (std::uint32_t s = 0; s < n; ++s) {
      if (!f.park[s] || exact[0][s] == INF) continue;
      // Parking at a seed stop gives a free arrival at the same time. The walk onward is skipped
      // when the seed's flag is set.
      exact[1][s] = std::min(exact[1][s], exact[0][s]);
      if (!flag[s]) walk(s, exact[0][s], walked);
    }
    for (std::uint32_t s = 0; s < n; ++s) exact[1][s] = std::min(exact[1][s], walked[s]);
  }
  for (int p = 0; p < 2; ++p) best[p].push_back(exact[p]);
  // Each round boards only from arrivals made in exactly the previous round. Earlier arrivals
  // already boarded in their own round.
  for (std::size_t k = 1; k <= rounds; ++k) {
    std::vector<std::uint32_t> ride[2] = {std::vector<std::uint32_t>(n, INF), std::vector<std::uint32_t>(n, INF)};
    for (int p = 0; p < 2; ++p)
      for (std::uint32_t t = 0; t < f.tt.trip_count(); ++t) {
        const TripIdx trip(t);
        // Trips outside the service mask never run. The carrying plane may ride only trips marked
        // aboard.
        if (!masked(f.services, f.tt.trip_tag[trip].value) || (p == 0 && !f.aboard[t])) continue;
        const auto times = f.tt.trip_stop_times(trip);
        const auto pattern = f.tt.trip_pattern[trip];
        const auto stops = f.tt.stops_of(pattern);
        bool boarded = false;
        for (std::uint32_t i = 0; i < times.size(); ++i) {
          const std::uint32_t s = stops[i].value;
          // Alighting is tested before boarding, so a trip is never left at the stop where it was
          // boarded. No trip is boarded at its last stop.
          if (boarded && f.tt.may_alight(pattern, i)) ride[p][s] = std::min(ride[p][s], times[i].arrival);
          if (!boarded && i + 1 < times.size() && exact[p][s] <= times[i].departure && f.tt.may_board(pattern, i))
            boarded = true;
        }
      }
    // This round's transit arrivals start both planes before the transfers are added.
    std::vector<std::uint32_t> next[2] = {ride[0], ride[1]};
    for (std::uint32_t s = 0; s < n; ++s) {
      if (ride[0][s] == INF) continue;
      const std::size_t base = f.carrying.offsets[s];
      const auto edges = f.carrying.from_stop(StopIdx(s));
      for (std::size_t e = 0; e < edges.size(); ++e) {
        // Only one carrying edge follows a transit arrival, because edges are read from `ride` and
        // not from `next`.
        const std::uint32_t t = ride[0][s] + edges[e].seconds;
        next[0][edges[e].to.value] = std::min(next[0][edges[e].to.value], t);
        // A carried ride edge into a park stop lets the traveller park there and walk on in the
        // free plane.
        if (f.ride_edge[base + e] && f.park[edges[e].to.value]) walk(edges[e].to.value, t, next[1]);
      }
      if (f.park[s]) walk(s, ride[0][s], next[1]);
    }
    for (std::uint32_t s = 0; s < n; ++s) {
      // Free transit arrivals take one walk. A parked carrying arrival moves into the free plane
      // at the same time.
      if (ride[1][s] != INF) walk(s, ride[1][s], next[1]);
      if (f.park[s]) next[1][s] = std::min(next[1][s], next[0][s]);
    }
    for (int p = 0; p < 2; ++p) {
      exact[p] = next[p];
      // Row k is the minimum of row k-1 and this round's arrivals.
      std::vector<std::uint32_t> row = best[p].back();
      for (std::uint32_t s = 0; s < n; ++s) row[s] = std::min(row[s], next[p][s]);
      best[p].push_back(std::move(row));
    }
  }
  return best[plane_of];
}

// Times ascend, stops join up, at most one park (then nothing carried),
// bike_aboard only on aboard trips and only before the park, one transit
// leg per round, and the last arrival is the entry's.
void expect_consistent_chain(const Fixture& f, const CarriageSearch& found, std::size_t plane, std::size_t round,
                             std::uint32_t stop) {
  // The chain for `plane`, `round` and `stop` is rebuilt from the search's stored results.
  const auto legs = found.reconstruct(f.tt, plane, round, stop);
  ASSERT_FALSE(legs.empty());
  ASSERT_EQ(legs.front().kind, Kind::Access);
  // A chain that starts on the free plane began from a free seed, which counts as already parked.
  bool parked = legs.front().plane == kFree;
  std::size_t transits = 0, parks = 0;
  // `at` and `time` track where and when the previous leg ended, so each leg must start there and
  // not earlier.
  std::uint32_t at = legs.front().stop, time = legs.front().arrival;
  for (std::size_t i = 1; i < legs.size(); ++i) {
    const CarriageLeg& l = legs[i];
    EXPECT_EQ(l.stop, at) << "leg " << i;
    EXPECT_GE(l.departure, time) << "leg " << i;
    EXPECT_GE(l.arrival, l.departure) << "leg " << i;
    switch (l.kind) {
      case Kind::Park:
        ++parks;
        EXPECT_FALSE(parked);
        EXPECT_TRUE(f.park[l.stop]);
        parked = true;
        break;
      case Kind::Transit:
        ++transits;
        // Transit legs carry the vehicle exactly while nothing has been parked.
        EXPECT_EQ(l.flag, !parked);
        if (l.flag) {
          EXPECT_TRUE(f.aboard[l.trip]);
        }
        at = l.to;
        break;
      case Kind::Transfer:
        if (l.flag) {
          EXPECT_FALSE(parked);
        }
        at = l.to;
        break;
      case Kind::Access:
        ADD_FAILURE() << "a second access leg";
    }
    time = l.arrival;
  }
  EXPECT_LE(parks, 1u);
  // Round k is reached with exactly k transit legs.
  EXPECT_EQ(transits, round);
  EXPECT_EQ(at, stop);
  // The rebuilt chain must end at the time the search stored for that round and stop.
  EXPECT_EQ(time, found.planes[plane].best_at(round, stop));
  EXPECT_EQ(parked, plane == kFree);
}

Fixture random_fixture(std::uint64_t seed, bool rides) {
  // This engine is seeded apart from random_network, so the carrying edges, the flags and the mask
  // vary on their own.
  std::mt19937_64 rng(seed * 7919);
  RandomOptions o;
  o.stops = 14;
  o.patterns = 8;
  o.trips_per_pattern = 5;
  o.footpaths = 30;
  // Every third seed sets restricted_percent to 15.
  o.restricted_percent = seed % 3 == 0 ? 15 : 0;
  RandomNetwork net = random_network(seed, o);
  Fixture f;
  f.tt = std::move(net.timetable);
  f.walking = footpaths(o.stops, net.edges);
  std::vector<Edge> carried;
  auto u = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  for (int e = 0; e < 25; ++e) {
    const std::uint32_t a = u(0, o.stops - 1), b = u(0, o.stops - 1);
    if (a != b) carried.push_back(Edge{StopIdx(a), StopIdx(b), u(1, 500), 1.0});
  }
  f.carrying = footpaths(o.stops, carried);
  // Ride-edge flags are all on or all off for a fixture.
  f.ride_edge.assign(f.carrying.size(), rides ? 1 : 0);
  // About seven in ten trips take the vehicle aboard, and each stop may allow parking with a
  // one-in-two chance.
  for (std::uint32_t t = 0; t < f.tt.trip_count(); ++t) f.aboard.push_back(u(0, 9) < 7);
  for (std::uint32_t s = 0; s < o.stops; ++s) f.park.push_back(u(0, 1));
  f.order = pattern_order(f.tt);
  f.services = random_mask(rng, o.services, 80);
  return f;
}

CarriageRequest random_request(std::uint64_t seed, const Fixture& f, bool flags) {
  std::mt19937_64 rng(seed * 104729);
  auto u = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  CarriageRequest rq;
  rq.departure = u(0, 20 * 3600);
  rq.max_transfers = static_cast<std::uint8_t>(u(0, 4));
  std::vector<std::uint8_t> used(f.tt.stop_count, 0);
  // Up to three carrying seeds at distinct stops, with repeated draws skipped. no_park_walk is set
  // only when `flags` is true.
  for (int i = 0; i < 3; ++i) {
    const std::uint32_t s = u(0, f.tt.stop_count - 1);
    if (used[s]) continue;
    used[s] = 1;
    rq.carrying_seeds.emplace_back(StopIdx(s), u(0, 1800), flags && u(0, 1) == 1);
  }
  // Free seeds may share a stop.
  for (int i = 0; i < 2; ++i) rq.free_seeds.emplace_back(StopIdx(u(0, f.tt.stop_count - 1)), u(0, 1800));
  return rq;
}

TEST(CarriageSearch, BestPerPlaneAndRoundEqualsExhaustiveRelaxation) {
  for (std::uint64_t seed = 1; seed <= 120; ++seed) {
    // Even seeds turn ride edges on and leave flags off, and odd seeds do the reverse. Each
    // walk-after-park rule is therefore checked without the other.
    const bool rides = seed % 2 == 0;
    const Fixture f = random_fixture(seed, rides);
    const CarriageRequest rq = random_request(seed, f, !rides);
    const auto found = search(f.context(), rq).value();
    ASSERT_EQ(found.rounds, std::size_t(rq.max_transfers) + 1);
    for (std::size_t plane = 0; plane < 2; ++plane) {
      const auto want = reference(f, rq, plane);
      for (std::size_t k = 0; k <= found.rounds; ++k)
        for (std::uint32_t s = 0; s < f.tt.stop_count; ++s) {
          ASSERT_EQ(found.planes[plane].best_at(k, s), want[k][s])
              << "seed " << seed << " plane " << plane << " round " << k << " stop " << s;
          // A round exists exactly when the stop is reachable by round k. The chain is checked at
          // the round found, which may come before k.
          const auto r = found.achieving_round(plane, k, s);
          ASSERT_EQ(r.has_value(), want[k][s] != INF);
          if (r) {
            SCOPED_TRACE(testing::Message()
                         << "seed " << seed << " plane " << plane << " round " << k << " stop " << s);
            expect_consistent_chain(f, found, plane, *r, s);
          }
        }
      const auto arrivals = found.arrivals(plane);
      // arrivals() must equal the last round's best.
      for (std::uint32_t s = 0; s < f.tt.stop_count; ++s) EXPECT_EQ(arrivals[s].value_or(INF), want[found.rounds][s]);
    }
  }
}

// With no trip aboard, the carrying plane cannot ride, and the free seeds alone reach stops. The
// free plane should then match RAPTOR on the same footpaths, service mask and previous-day flags.
TEST(CarriageSearch, FreeSeedsOverClosedFootpathsEqualRaptor) {
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    RandomNetwork net = random_network(seed);  // chain-free footpaths, closed
    Fixture f;
    f.tt = std::move(net.timetable);
    f.walking = footpaths(net.stop_count, net.edges);
    f.carrying = f.walking;
    f.ride_edge.assign(f.carrying.size(), 0);
    f.aboard.assign(f.tt.trip_count(), 0);
    f.park.assign(net.stop_count, 1);
    f.order = pattern_order(f.tt);
    f.services = {true, false, true};
    f.previous = {false, true, false};
    CarriageRequest rq;
    rq.departure = hms(8, 0);
    rq.max_transfers = static_cast<std::uint8_t>(seed % 5);
    rq.free_seeds = {{StopIdx(net.origins[seed % net.origins.size()]), 120}};
    const auto found = search(f.context(), rq).value();
    Request r = request({rq.free_seeds[0]}, rq.departure, rq.max_transfers, f.services, f.previous);
    const auto raptor = pelmor_core::routers::raptor::Raptor{}.one_to_all(f.tt, f.walking, r);
    EXPECT_EQ(found.arrivals(kFree), raptor) << "seed " << seed;
  }
}

// Stops 0 -> 1 -> 2 on one pattern; footpath 1 -> 3.
Fixture line_fixture(std::vector<std::uint8_t> aboard, std::vector<std::uint8_t> park) {
  Fixture f;
  // Two trips run 0->1->2: one at 8:00, 8:10 and 8:20, the other at 8:05, 8:12 and 8:30.
  f.tt = build(
      4, {{{0, 1, 2}, 0, {{at({hms(8, 0), hms(8, 10), hms(8, 20)})}, {at({hms(8, 5), hms(8, 12), hms(8, 30)})}}}});
  f.walking = footpaths(4, {Edge{StopIdx(1), StopIdx(3), 60, 50.0}});
  f.carrying = f.walking;
  f.ride_edge.assign(f.carrying.size(), 0);
  f.aboard = std::move(aboard);
  f.park = std::move(park);
  f.order = pattern_order(f.tt);
  f.services = {true};
  return f;
}

// Only the second trip takes the vehicle. The carrying plane reaches stop 1 at 8:12 and walks to
// stop 3 by 8:13. The free plane takes the first trip, reaching stop 1 at 8:10 and stop 3 at 8:11.
TEST(CarriageSearch, AboardFlagsBindOnlyTheCarryingPlane) {
  const Fixture f = line_fixture({0, 1}, {0, 0, 0, 0});
  CarriageRequest rq;
  rq.departure = hms(7, 59);
  rq.carrying_seeds = {{StopIdx(0), 0, false}};
  rq.free_seeds = {{StopIdx(0), 0}};
  const auto found = search(f.context(), rq).value();
  EXPECT_EQ(found.arrivals(kCarrying)[2], hms(8, 30));  // the later trip takes the bike
  EXPECT_EQ(found.arrivals(kFree)[2], hms(8, 20));
  EXPECT_EQ(found.arrivals(kFree)[3], hms(8, 11));      // walked on after the ride
  EXPECT_EQ(found.arrivals(kCarrying)[3], hms(8, 13));  // walked with the vehicle
}

TEST(CarriageSearch, ParkingThenWalkingRebuildsInOrder) {
  // Parking is allowed only at stop 1. The carried ride reaches it at 8:10, parks, and walks 60 s
  // to stop 3.
  Fixture f = line_fixture({1, 1}, {0, 1, 0, 0});
  CarriageRequest rq;
  rq.departure = hms(7, 59);
  rq.carrying_seeds = {{StopIdx(0), 0, false}};
  const auto found = search(f.context(), rq).value();
  ASSERT_EQ(found.arrivals(kFree)[3], hms(8, 11));
  const auto legs = found.reconstruct(f.tt, kFree, 1, 3);
  ASSERT_EQ(legs.size(), 4u);
  EXPECT_EQ(legs[0].kind, Kind::Access);
  EXPECT_EQ(legs[1].kind, Kind::Transit);
  EXPECT_TRUE(legs[1].flag);
  EXPECT_EQ(legs[2].kind, Kind::Park);
  EXPECT_EQ(legs[2].stop, 1u);
  EXPECT_EQ(legs[3].kind, Kind::Transfer);
  EXPECT_FALSE(legs[3].flag);
  // Stop 2 has no carrying arrival in round 0, so rebuilding it is refused.
  EXPECT_THROW(found.reconstruct(f.tt, kCarrying, 0, 2), pelmor_core::InvariantError);
}

TEST(CarriageSearch, SeedRulesAndNoParkWalk) {
  // Every stop allows parking. The only footpath is 0->3, taking 60 s.
  Fixture f = line_fixture({1, 1}, {1, 1, 1, 1});
  f.walking = footpaths(4, {Edge{StopIdx(0), StopIdx(3), 60, 50.0}});
  f.carrying = f.walking;
  f.ride_edge.assign(f.carrying.size(), 0);
  CarriageRequest rq;
  rq.departure = 4294967295u - 10;
  rq.carrying_seeds = {{StopIdx(0), 20, false}};  // overflows: ignored
  EXPECT_FALSE(search(f.context(), rq).value().arrivals(kCarrying)[0]);
  rq.departure = hms(7, 0);
  // With equal times the first seed keeps its no_park_walk flag, so parking at stop 0 is allowed
  // but the walk from it is not.
  rq.carrying_seeds = {{StopIdx(0), 0, true}, {StopIdx(0), 0, false}};  // the first sets the flag
  auto found = search(f.context(), rq).value();
  EXPECT_EQ(found.arrivals(kFree)[0], hms(7, 0));  // parked at the seed
  EXPECT_FALSE(found.arrivals(kFree)[3]);          // but no walk from it
  rq.carrying_seeds = {{StopIdx(0), 0, false}, {StopIdx(0), 0, true}};
  found = search(f.context(), rq).value();
  // With the clear flag first, the park at 7:00 walks on and reaches stop 3 at 7:01.
  EXPECT_EQ(found.arrivals(kFree)[3], hms(7, 1));
}

TEST(CarriageSearch, TransferLimitsAndMemoryUpFront) {
  const Fixture f = line_fixture({1, 1}, {0, 0, 0, 0});
  CarriageRequest rq;
  rq.departure = hms(7, 0);
  rq.free_seeds = {{StopIdx(0), 0}};
  // The largest value of the 8-bit limit gives 256 rounds and 257 rows, with no wrap-around.
  rq.max_transfers = 255;
  const auto found = search(f.context(), rq).value();
  EXPECT_EQ(found.rounds, 256u);
  EXPECT_EQ(found.planes[0].rows, 257u);
  // search_bytes for 4 stops grows with the round count: the 255-transfer search needs more than
  // 64 times the bytes of the one with no transfers.
  EXPECT_GT(search_bytes(4, 255), 64 * search_bytes(4, 0));
}

}  // namespace
