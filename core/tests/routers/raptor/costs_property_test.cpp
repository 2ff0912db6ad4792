// Cost rows on random timetables against the journeys the search's profile
// reconstructs from the same labels: rides, metres, emissions, fares and
// pieces summed leg by leg in journey order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <variant>
#include <vector>

#include "fares/random_fares.hpp"
#include "pelmor_core/fares/tables.hpp"
#include "pelmor_core/geometry.hpp"
#include "pelmor_core/journey.hpp"
#include "pelmor_core/routers/raptor/costs.hpp"
#include "pelmor_core/routers/raptor/search.hpp"
#include "test_timetables.hpp"

namespace {

using namespace pelmor_test;
using namespace pelmor_core::routers::raptor::costs;
using pelmor_core::fares::FareLeg;
using pelmor_core::fares::FareTables;
using pelmor_core::geometry::TripDistances;
using pelmor_core::geometry::TripGeometry;
using pelmor_core::journey::Journey;
using pelmor_core::journey::Leg;

// Used as a trip factor to make emissions unknown.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Totals derived from a reconstructed journey, compared field by field against walk_costs's row.
struct Expected {
  std::uint32_t rides = 0;
  double transit = 0.0;
  double walk = 0.0;
  double emissions = 0.0;
  double fare = 0.0;
  std::vector<JourneyPiece> pieces;
};

// Returns the metres of the first listed footpath from `from` to `to`, or 0 when none exists.
double first_footpath_metres(const Transfers& tr, StopIdx from, StopIdx to) {
  for (const auto& t : tr.from_stop(from))
    if (t.to == to) return t.meters;
  return 0.0;
}

// Costs summed over the journey's legs in journey order; a ride's wait is
// its departure less the arrival of the leg just before it.  Pieces come in
// the order a walk back from the target finds them: footpaths as met, a
// ride's wait once the ride (or access) before it is reached, the access
// before the first ride's wait.
Expected from_journey(const Journey& j, const Timetable& tt, const Transfers& tr, const TripGeometry& distances,
                      const std::vector<double>& factors, const FareTables& fares) {
  Expected e;
  // A single non-finite factor makes the whole emissions total NaN, even when the other rides add
  // finite amounts.
  bool finite = true;
  std::vector<FareLeg> fare_legs;
  std::vector<std::uint32_t> waits(j.legs.size(), 0);
  // Every leg updates this, so a ride's wait counts from whichever leg comes just before it.
  std::uint32_t previous_arrival = 0;
  for (std::size_t i = 0; i < j.legs.size(); ++i) {
    const Leg& leg = j.legs[i];
    if (const auto* a = std::get_if<Leg::Access>(&leg.value)) {
      previous_arrival = a->arrival;
    } else if (const auto* t = std::get_if<Leg::Transfer>(&leg.value)) {
      e.walk += first_footpath_metres(tr, t->from, t->to);
      previous_arrival = t->arrival;
    } else if (const auto* r = std::get_if<Leg::Transit>(&leg.value)) {
      // Metres between the board and alight positions of the ride's trip.
      const double metres = double(distances.leg_distance(r->trip, r->board, r->alight));
      e.rides += 1;
      e.transit += metres;
      const double factor = factors[r->trip.value];
      // For example, 2500 m at a factor of 40 adds 100 g.
      if (std::isfinite(factor))
        e.emissions += metres / 1000.0 * factor;
      else
        finite = false;
      fare_legs.push_back(FareLeg{tt.pattern_tag[tt.trip_pattern[r->trip]].value, r->from, r->to, r->departure});
      // The result is clamped at 0. For example, an arrival at 08:12 and a departure at 08:20 give
      // 480.
      waits[i] = r->departure > previous_arrival ? r->departure - previous_arrival : 0;
      previous_arrival = r->arrival;
    }
  }
  if (!finite) e.emissions = kNaN;
  // All fare legs are priced together, so pricing across rides applies, not a sum of single-ride
  // prices.
  e.fare = fares.price(fare_legs);

  // Holds a ride's wait while walking backwards. The wait is emitted only when the ride or access
  // before it is reached, so footpaths in between come first. Zero-second waits are dropped in
  // close.
  std::optional<JourneyPiece> pending;
  const auto close = [&] {
    if (pending && pending->second > 0) e.pieces.push_back(*pending);
    pending.reset();
  };
  // `i-- > 0` visits size - 1 down to 0 without unsigned wraparound.
  for (std::size_t i = j.legs.size(); i-- > 0;) {
    const Leg& leg = j.legs[i];
    if (const auto* a = std::get_if<Leg::Access>(&leg.value)) {
      // An access leg of zero duration yields no piece, but it still flushes the pending wait.
      if (a->arrival != a->departure) e.pieces.push_back(JourneyPiece::access(a->stop, a->arrival - a->departure));
      close();
    } else if (const auto* t = std::get_if<Leg::Transfer>(&leg.value)) {
      e.pieces.push_back(JourneyPiece::transfer(t->from, t->to, t->arrival - t->departure));
    } else if (const auto* r = std::get_if<Leg::Transit>(&leg.value)) {
      close();
      pending = JourneyPiece::wait(r->from, waits[i]);
    }
  }
  return e;
}

// Allows a relative tolerance because sums taken in a different order can differ in the last bits;
// an expected value of 5000 allows 5e-6.
void expect_same(double expected, double got, const char* what, int seed) {
  if (std::isnan(expected))
    EXPECT_TRUE(std::isnan(got)) << what << " seed " << seed;
  else
    EXPECT_NEAR(expected, got, 1e-9 * std::max(1.0, std::abs(expected))) << what << " seed " << seed;
}

TEST(CostRowsProperty, RowsSumTheReconstructedJourneysLegs) {
  // Without and with positions that forbid boarding or alighting.
  for (const int restricted : {0, 20}) {
    // Coverage counters; the thresholds below ensure the random cases reach footpaths, multi-ride
    // journeys and rides departing at times other than their stop time.
    std::size_t compared = 0, with_footpaths = 0, multi_ride = 0, previous_day = 0;
    for (int seed = 1; seed <= 40; ++seed) {
      RandomOptions o;
      o.stops = 14;
      o.patterns = 8;
      o.restricted_percent = restricted;
      const RandomNetwork net = random_network(std::uint64_t(seed), o);
      const Timetable& tt = net.timetable;
      const Transfers tr = footpaths(net.stop_count, net.edges);
      std::mt19937_64 rng(std::uint64_t(seed) * 7919);
      auto uni = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };

      std::vector<TripDistances> rows;
      std::vector<double> factors;
      for (std::uint32_t t = 0; t < tt.trip_count(); ++t) {
        std::vector<float> d;
        // Distances start at 0 to 50 and grow in quarter-metre steps of up to 1000 m; a step can
        // be 0, so neighbouring positions may share a distance.
        float at = float(uni(0, 50));
        for (std::uint32_t i = 0; i < tt.pattern_stop_count(tt.trip_pattern[TripIdx(t)]); ++i) {
          d.push_back(at);
          at += float(uni(0, 4000)) * 0.25f;
        }
        rows.push_back(TripDistances{TripIdx(t), std::move(d)});
        factors.push_back(uni(0, 9) == 0 ? kNaN : double(uni(0, 200)));
      }
      const TripGeometry distances = *TripGeometry::from_trips(tt, std::move(rows));

      const FareTables fares = random_fares(rng, net.route_count, net.stop_count, seed % 2 == 0);
      // Fares and pieces are on; there are no leg shapes or geometries.
      const CostInputs inputs{factors, nullptr, &fares, &distances, false, true};
      const ChainSource chain{tt, tr};

      const std::uint32_t origin = net.origins[uni(0, std::uint32_t(net.origins.size() - 1))];
      const std::uint32_t departure = uni(0, 8 * 3600);
      // Half the requests have no access walk, and the rest walk 1 to 300 s.
      const std::uint32_t offset = uni(0, 1) ? 0 : uni(1, 300);
      std::vector<bool> services(net.service_count, true);
      for (std::uint32_t target = 0; target < net.stop_count; ++target) {
        Request rq = request({{StopIdx(origin), offset}}, departure, 4, services, services);
        rq.egress = {{StopIdx(target), 0}};
        // The costed search runs once at the departure. A separate Search builds the profile
        // journeys, so costed's labels stay as that single run left them.
        Search costed(tt, tr, rq);
        costed.run(departure);
        const std::vector<Journey> journeys = Search(tt, tr, rq).profile(std::vector<std::uint32_t>{departure});
        for (const Journey& j : journeys) {
          // The journey's ride count selects the round whose labels walk_costs follows back from
          // the target.
          const std::size_t round = pelmor_core::journey::ride_count(j);
          const CostRow row = walk_costs(costed.labels(), chain, StopIdx(target), round, inputs, nullptr);
          const Expected e = from_journey(j, tt, tr, distances, factors, fares);
          EXPECT_EQ(row.rides, e.rides) << "seed " << seed;
          EXPECT_EQ(row.access_stop, origin);
          expect_same(e.transit, row.transit_distance, "transit metres", seed);
          expect_same(e.walk, row.walk_distance, "walk metres", seed);
          expect_same(e.emissions, row.emissions, "emissions", seed);
          expect_same(e.fare, row.fare, "fare", seed);
          EXPECT_EQ(row.pieces, e.pieces) << "seed " << seed << " target " << target;
          ++compared;
          with_footpaths += e.walk > 0;
          multi_ride += e.rides >= 2;
          for (const Leg& leg : j.legs)
            if (const auto* r = std::get_if<Leg::Transit>(&leg.value))
              previous_day += tt.trip_stop_times(r->trip)[r->board].departure != r->departure;
        }
      }
    }
    // The random networks exercise what the rows sum.
    EXPECT_GT(compared, 200u) << "restricted " << restricted;
    // Thresholds make the test fail if the random networks stop exercising footpaths, multiple
    // rides or shifted departures.
    EXPECT_GT(with_footpaths, 20u) << "restricted " << restricted;
    EXPECT_GT(multi_ride, 20u) << "restricted " << restricted;
    EXPECT_GT(previous_day, 5u) << "restricted " << restricted;
  }
}

}  // namespace
