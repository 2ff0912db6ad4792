// The running-trip index against a scan of every trip, on random timetables
// with random services and exclusions, including a change of services.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "pelmor_core/routers/common/running_trips.hpp"
#include "test_timetables.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::routers::common::RunningTrips;
using pelmor_core::routers::router::Exclusions;
using pelmor_core::routers::router::UNREACHED;

// The trip a scan finds: the last usable trip of the pattern at or before
// `t` (step -1) or the first at or after it (step +1).
std::uint32_t scan(const Timetable& tt, const std::vector<bool>& services, const Exclusions* ex, PatternIdx p,
                   std::uint32_t t, int step) {
  const std::int64_t first = tt.first_trip(p).value, end = tt.end_trip(p).value;
  for (std::int64_t c = t; c >= first && c < end; c += step) {
    const bool runs = masked(services, tt.trip_tag[TripIdx(std::uint32_t(c))].value);
    const bool out = ex && masked(ex->trips, std::size_t(c));
    if (runs && !out) return std::uint32_t(c);
  }
  return UNREACHED;
}

void expect_matches_scan(RunningTrips& index, const Timetable& tt, const Request& rq, bool with_next) {
  for (const PatternIdx p : tt.patterns())
    for (int day = 0; day < 2; ++day) {
      index.ensure(tt, p, day);
      const auto& services = day == 0 ? rq.services : rq.previous_services;
      for (const TripIdx t : tt.trips_of(p)) {
        EXPECT_EQ(index.prev(day)[t.value], scan(tt, services, rq.exclusions.get(), p, t.value, -1))
            << "pattern " << p.value << " day " << day << " trip " << t.value;
        if (with_next) {
          EXPECT_EQ(index.next(day)[t.value], scan(tt, services, rq.exclusions.get(), p, t.value, +1))
              << "pattern " << p.value << " day " << day << " trip " << t.value;
        }
      }
    }
}

TEST(RunningTrips, MatchesScanAndFollowsServiceChanges) {
  for (std::uint64_t seed = 1; seed <= 30; ++seed) {
    const RandomNetwork net = random_network(seed, {.patterns = 10, .trips_per_pattern = 9, .services = 4});
    const Timetable& tt = net.timetable;
    std::mt19937_64 rng(seed * 7919);
    Request rq;
    rq.services = random_mask(rng, net.service_count, 60);
    rq.previous_services = random_mask(rng, net.service_count, 40);
    if (seed % 2 == 0) {
      auto ex = std::make_shared<Exclusions>();
      ex->trips = random_mask(rng, tt.trip_count(), 20);
      rq.exclusions = ex;
    }
    const bool with_next = seed % 3 != 0;
    RunningTrips index;
    index.size_for(tt, with_next);
    EXPECT_FALSE(index.serves(rq));
    index.adopt(rq);
    EXPECT_TRUE(index.serves(rq));
    expect_matches_scan(index, tt, rq, with_next);

    // Other services: the filled patterns are refilled on their next use.
    Request other = rq;
    other.services = random_mask(rng, net.service_count, 50);
    other.exclusions = nullptr;
    if (other.services == rq.services && rq.exclusions == nullptr) continue;
    EXPECT_FALSE(index.serves(other));
    index.adopt(other);
    expect_matches_scan(index, tt, other, with_next);
  }
}

}  // namespace
