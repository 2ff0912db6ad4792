// McTBTR on the Manhattan-and-beyond subway feed with station footpaths and
// whole-gram per-trip factors (some zero, some missing): the transfer set is
// the same on one and eight workers, and frontiers between 100 random pairs,
// at one departure and over a whole day of departures, equal McRAPTOR's.
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <random>

#include "pelmor_core/routers/mc/products.hpp"
#include "pelmor_core/routers/mctbtr/engine.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "routers/tbtr/real_feeds.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::geometry::TripDistances;
using pelmor_core::geometry::TripGeometry;
using pelmor_core::journey::Journey;
using pelmor_core::routers::mctbtr::engine::McTbtrEngine;
using pelmor_core::routers::tbtr::view::DayView;
namespace products = pelmor_core::routers::mc::products;

// The same bucket width is given to both McTBTR and McRAPTOR, so both frontiers are built at the
// same resolution.
constexpr double FINEST = 1e-7;

struct Emissions {
  TripGeometry distances;
  std::vector<double> factors;
};

// 600 to 2000 metres between consecutive stops of a pattern; per trip a
// whole factor of 5 to 150 g/pkm, one trip in ten without one, one in ten 0.
Emissions subway_emissions(const Timetable& tt) {
  // A fixed seed makes every run draw the same distances and factors.
  std::mt19937_64 rng(7);
  std::vector<TripDistances> rows;
  for (const PatternIdx p : tt.patterns()) {
    // One cumulative profile per pattern, starting at 0 and growing by 600 to 2000 metres per
    // stop, is shared by every trip of the pattern.
    std::vector<float> cumulative{0.0f};
    for (std::uint32_t i = 1; i < tt.pattern_stop_count(p); ++i)
      cumulative.push_back(cumulative.back() + float(std::uniform_int_distribution<int>(600, 2000)(rng)));
    for (const TripIdx t : tt.trips_of(p)) rows.push_back(TripDistances{t, cumulative});
  }
  Emissions e{std::move(*TripGeometry::from_trips(tt, std::move(rows))), {}};
  for (std::uint32_t t = 0; t < tt.trip_count(); ++t) {
    // A draw of 0 gives a zero factor and a draw of 1 gives no factor (NaN), each one time in ten;
    // every other draw gives a whole number from 5 to 150.
    const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
    e.factors.push_back(kind == 0   ? 0.0
                        : kind == 1 ? std::numeric_limits<double>::quiet_NaN()
                                    : double(std::uniform_int_distribution<int>(5, 150)(rng)));
  }
  return e;
}

using Row = std::tuple<std::uint32_t, std::uint32_t, std::int64_t, std::size_t>;
// Turns journeys into comparable tuples. Grams are summed over transit legs as kilometres times
// factor and rounded to a millionth after each leg, then kept as whole milligrams; a 1500 m ride
// at 40 g/pkm adds 60 g, stored as 60000. Sorting makes the comparison independent of list order.
std::vector<Row> rows(const std::vector<Journey>& js, const Emissions& e) {
  std::vector<Row> out;
  for (const Journey& j : js) {
    double g = 0.0;
    for (const auto& leg : j.legs)
      if (const auto* t = std::get_if<pelmor_core::journey::Leg::Transit>(&leg.value))
        g = std::round((double(e.distances.leg_distance(t->trip, t->board, t->alight)) / 1000.0 *
                            e.factors[t->trip.value] + g) * 1e6) / 1e6;
    out.emplace_back(j.departure, j.arrival, std::llround(g * 1000.0), pelmor_core::journey::ride_count(j));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(McTbtrSubway, SetOnAnyWorkerCountAndFrontiersEqualMcRaptors) {
  const RealFeed& feed = subway_feed();
  if (!feed.ok) GTEST_SKIP() << pelmor_test_data::absent("mta-subway.zip");
  const Timetable& tt = feed.timetable;
  const Emissions e = subway_emissions(tt);
  const DayView view = DayView::for_date(tt, feed.services, feed.previous);
  // The set is built once on one worker and once on eight and must come out the same; the engine
  // then reuses it through with_set instead of building its own.
  pelmor_core::routers::tbtr::set::TransferSet sets[2];
  for (int k = 0; k < 2; ++k) {
    tbb::task_arena arena(k == 0 ? 1 : 8);
    arena.execute([&] { sets[k] = pelmor_core::routers::mctbtr::set::transfer_set(view, tt, e.distances, e.factors); });
  }
  ASSERT_EQ(sets[0], sets[1]);
  const McTbtrEngine engine =
      McTbtrEngine::with_set(tt, feed.transfers, e.distances, e.factors, feed.services, feed.previous, sets[0]);
  const products::Inputs in{view, tt, feed.transfers, e.distances, e.factors, FINEST};
  std::mt19937_64 rng(11);
  auto uni = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
  std::size_t journeys = 0;
  for (int k = 0; k < 100; ++k) {
    // A random origin with no access walk, a departure between 05:00 and 22:00 and at most 4
    // transfers; the egress stop is drawn independently and may equal the origin.
    Request r = request({{StopIdx(uni(0, tt.stop_count - 1)), 0}}, uni(5 * 3600, 22 * 3600), 4, feed.services,
                        feed.previous);
    r.egress = {{StopIdx(uni(0, tt.stop_count - 1)), 0}};
    // The first five pairs search every departure candidate up to midnight, so a departure at
    // 18:00 gives a window of 21600 s; the other 95 pairs search their single departure.
    const std::uint32_t window = k < 5 ? 86400 - r.departure : 0;
    std::vector<std::uint32_t> departures{r.departure};
    if (window) departures = pelmor_core::routers::raptor::matrices::departure_candidates(tt, r, window);
    const auto got = engine.profile(r, departures, std::nullopt, FINEST);
    const auto want = products::profile(in, r, departures, {});
    ASSERT_TRUE(want.has_value());
    ASSERT_EQ(rows(got, e), rows(*want, e)) << "pair " << k;
    journeys += got.size();
  }
  // Over the 100 pairs more than 100 journeys must be found, so the frontiers do not agree only by
  // being empty.
  EXPECT_GT(journeys, 100u);
}

}  // namespace
