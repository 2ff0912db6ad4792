// The parallel cost products on random timetables: fastest rows against the
// round-by-round reference, the same rows on one worker and on eight, columns
// holding exactly the rows, and the window products' budget and objective.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <tbb/task_arena.h>

#include "pelmor_core/geometry.hpp"
#include "pelmor_core/routers/raptor/cost_products.hpp"
#include "test_timetables.hpp"

namespace {

using namespace pelmor_test;
using namespace pelmor_core::routers::raptor::cost_products;
using pelmor_core::geometry::TripDistances;
using pelmor_core::geometry::TripGeometry;
using pelmor_core::routers::raptor::costs::JourneyPiece;

// Roughly one trip in ten gets this factor (uni(0, 9) == 0), so some rows carry unknown emissions.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using RowLists = std::vector<std::vector<CostRow>>;

// NaN never equals itself, so plain equality would fail rows whose emissions or fare are unknown
// on both sides.
bool same_value(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Compares request by request and then field by field; the size assertions stop the loops before
// they index past the shorter list.
void expect_same_rows(const RowLists& a, const RowLists& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].size(), b[i].size()) << "request " << i;
    for (std::size_t k = 0; k < a[i].size(); ++k) {
      const CostRow &x = a[i][k], &y = b[i][k];
      EXPECT_EQ(x.to, y.to);
      EXPECT_EQ(x.travel_time, y.travel_time);
      EXPECT_EQ(x.rides, y.rides);
      EXPECT_EQ(x.access_stop, y.access_stop);
      EXPECT_EQ(x.egress_stop, y.egress_stop);
      EXPECT_EQ(x.transit_distance, y.transit_distance);
      EXPECT_EQ(x.walk_distance, y.walk_distance);
      EXPECT_TRUE(same_value(x.emissions, y.emissions));
      EXPECT_TRUE(same_value(x.fare, y.fare));
      EXPECT_EQ(x.pieces, y.pieces);
    }
  }
}

// A random network with distances and factors, and requests from its origins
// at random departures; `restricted` percent of its positions forbid boarding
// or alighting.
struct Case {
  // A network of 25 stops and 10 patterns built from the seed, so the same seed rebuilds the same
  // case.
  RandomNetwork net;
  Transfers tr;
  TripGeometry distances;
  std::vector<double> factors;
  std::vector<Request> requests;
  std::vector<StopIdx> targets;

  // The generator is seeded from the seed too, so distances, factors, requests and targets repeat
  // with the network.
  explicit Case(std::uint64_t seed, int restricted = 0)
      : net(random_network(seed, RandomOptions{.stops = 25, .patterns = 10, .restricted_percent = restricted})),
        tr(footpaths(net.stop_count, net.edges)) {
    std::mt19937_64 rng(seed * 31 + 7);
    auto uni = [&](std::uint32_t lo, std::uint32_t hi) {
      return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
    };
    const Timetable& tt = net.timetable;
    std::vector<TripDistances> rows;
    // Each trip's distances start at 0 and grow by 1 to 4000 metres per stop, so they strictly
    // increase; steps of 1200 and 300 give {0, 1200, 1500}.
    for (std::uint32_t t = 0; t < tt.trip_count(); ++t) {
      std::vector<float> d;
      float at = 0.0f;
      for (std::uint32_t i = 0; i < tt.pattern_stop_count(tt.trip_pattern[TripIdx(t)]); ++i) {
        d.push_back(at);
        at += float(uni(1, 4000));
      }
      rows.push_back(TripDistances{TripIdx(t), std::move(d)});
      factors.push_back(uni(0, 9) == 0 ? kNaN : double(uni(0, 200)));
    }
    // The result of from_trips is dereferenced directly, so a rejected set of rows ends the case
    // here.
    distances = *TripGeometry::from_trips(tt, std::move(rows));
    std::vector<bool> services(net.service_count, true);
    // Forty requests from random origins, departing between 0 and 20 hours, with 0 to 4 transfers
    // allowed.
    for (int k = 0; k < 40; ++k) {
      const StopIdx origin(net.origins[uni(0, std::uint32_t(net.origins.size() - 1))]);
      requests.push_back(request({{origin, 0}}, uni(0, 20 * 3600), std::uint8_t(uni(0, 4)), services));
    }
    // Each stop becomes a target with chance three in four, since uni(0, 3) returns one of four
    // values.
    for (std::uint32_t s = 0; s < net.stop_count; ++s)
      if (uni(0, 3) != 0) targets.push_back(StopIdx(s));
    targets.push_back(targets.front());  // a repeated target is answered twice
  }

  // Positionally: no leg shapes, no fare tables, no geometries; pieces are on unless turned off,
  // and fastest always keeps them on.
  CostInputs inputs(bool pieces = true) const { return CostInputs{factors, nullptr, nullptr, &distances, false, pieces}; }

  // Runs the whole matrix inside an arena of `threads` workers, which bounds the parallel work to
  // that count. Rows picks the output form: a vector of CostRow or CostColumns.
  template <class Rows>
  std::vector<Rows> fastest(int threads) const {
    tbb::task_arena arena(threads);
    return arena.execute(
        [&] { return cost_matrix_with_progress<Rows>(net.timetable, tr, requests, targets, inputs(), {}); });
  }
};

// The reference gives an arrival per round. A target's best is the earliest arrival over all
// rounds, and its ride count is the first round reaching it, because the comparison is strict. The
// product must list reached targets in target order and skip unreached ones.
TEST(CostProducts, FastestRowsMatchTheRoundReference) {
  for (const int restricted : {0, 20})
    for (std::uint64_t seed = 1; seed <= 30; ++seed) {
      const Case c(seed, restricted);
      SCOPED_TRACE("restricted " + std::to_string(restricted));
      const RowLists rows = c.fastest<std::vector<CostRow>>(4);
      ASSERT_EQ(rows.size(), c.requests.size());
      for (std::size_t i = 0; i < c.requests.size(); ++i) {
        const Request& rq = c.requests[i];
        // max_transfers + 2 rounds cover rounds 0 to max_transfers + 1; for example, 2 transfers
        // give 4 rounds and at most 3 rides.
        const auto reference = round_reference(c.net.timetable, c.tr, rq, std::size_t(rq.max_transfers) + 2);
        std::size_t k = 0;
        for (const StopIdx s : c.targets) {
          std::uint32_t best = INF, rides = 0;
          for (std::size_t r = 0; r < reference.size(); ++r)
            if (reference[r][s.value] < best) best = reference[r][s.value], rides = std::uint32_t(r);
          // An unreached target has no row, so k does not advance for it.
          if (best == INF) continue;
          ASSERT_LT(k, rows[i].size()) << "seed " << seed << " request " << i << " misses stop " << s.value;
          const CostRow& row = rows[i][k++];
          EXPECT_EQ(row.to, s.value) << "seed " << seed << " request " << i;
          // Travel time counts from the request's departure; for example, departure 3600 and
          // arrival 4500 give 900.
          EXPECT_EQ(row.travel_time, best - rq.departure) << "seed " << seed << " request " << i;
          EXPECT_EQ(row.rides, rides) << "seed " << seed << " request " << i << " stop " << s.value;
          EXPECT_EQ(row.access_stop, rq.access.front().first.value);
          // Stop targets have no egress walk, so the egress stop holds INF.
          EXPECT_EQ(row.egress_stop, INF);
          ASSERT_TRUE(row.pieces.has_value());
        }
        // Every row must have been matched, so any row for an unreached stop is caught here.
        EXPECT_EQ(k, rows[i].size()) << "seed " << seed << " request " << i << " has rows of unreached stops";
      }
    }
}

// One worker and eight must give identical rows, down to the exact floating-point sums, with no
// tolerance allowed.
TEST(CostProducts, RowsDoNotDependOnTheWorkerCount) {
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    const Case c(seed);
    expect_same_rows(c.fastest<std::vector<CostRow>>(1), c.fastest<std::vector<CostRow>>(8));
  }
}

// Columns hold the same fields as the rows. Pieces of all rows are concatenated, and piece_end[k]
// is the running piece count after row k; rows with 2 and 3 pieces give piece_end {2, 5}. A
// transfer piece keeps its second stop in piece_other and its seconds in third. Other kinds keep
// their seconds in second and put 0 in piece_other.
TEST(CostProducts, ColumnsHoldTheRowsInOrder) {
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    const Case c(seed);
    const RowLists rows = c.fastest<std::vector<CostRow>>(4);
    const std::vector<CostColumns> columns = c.fastest<CostColumns>(4);
    ASSERT_EQ(columns.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const CostColumns& col = columns[i];
      ASSERT_EQ(col.size(), rows[i].size());
      ASSERT_EQ(col.piece_end.size(), rows[i].size());
      EXPECT_TRUE(col.has_geometry.empty());  // geometries were not asked for
      std::size_t piece = 0;
      for (std::size_t k = 0; k < rows[i].size(); ++k) {
        const CostRow& row = rows[i][k];
        EXPECT_EQ(col.to[k], row.to);
        EXPECT_EQ(col.travel_time[k], row.travel_time);
        EXPECT_EQ(col.rides[k], row.rides);
        EXPECT_EQ(col.access_stop[k], row.access_stop);
        EXPECT_EQ(col.transit_distance[k], row.transit_distance);
        EXPECT_EQ(col.walk_distance[k], row.walk_distance);
        EXPECT_TRUE(same_value(col.emissions[k], row.emissions));
        EXPECT_TRUE(same_value(col.fare[k], row.fare));
        for (const JourneyPiece& p : *row.pieces) {
          ASSERT_LT(piece, col.piece_kind.size());
          const bool transfer = p.kind == JourneyPiece::Kind::Transfer;
          EXPECT_EQ(col.piece_kind[piece], std::uint8_t(p.kind));
          EXPECT_EQ(col.piece_stop[piece], p.first);
          EXPECT_EQ(col.piece_other[piece], transfer ? p.second : 0u);
          EXPECT_EQ(col.piece_seconds[piece], transfer ? p.third : p.second);
          ++piece;
        }
        EXPECT_EQ(col.piece_end[k], piece);
      }
    }
  }
}

// Route 0: A 08:00 -> B 08:10 (1000 m, 100 g/pkm); route 1: A 08:05 -> B 08:30
// (1000 m, 10 g/pkm).  The window from 07:59 holds both.
struct TwoTrips {
  // Both trips ride stop 0 to stop 1; they differ only in times and factors.
  Timetable tt = build(2, {{{0, 1}, 0, {{at({hms(8, 0), hms(8, 10)})}}}, {{0, 1}, 1, {{at({hms(8, 5), hms(8, 30)})}}}});
  Transfers tr = footpaths(2, {});
  TripGeometry distances = *TripGeometry::from_trips(
      tt, {TripDistances{TripIdx(0), {0.0f, 1000.0f}}, TripDistances{TripIdx(1), {0.0f, 1000.0f}}});
  std::vector<double> factors = {100.0, 10.0};
  std::vector<Request> requests = {request({{StopIdx(0), 0}}, hms(7, 59))};
  std::vector<StopIdx> targets = {StopIdx(1)};

  TwoTrips() {
    // Factors follow the trip indices the timetable gave the two trips.
    factors[trip_with_source(tt, 0).value] = 100.0;
    factors[trip_with_source(tt, 1).value] = 10.0;
  }
  // Uses a 600 s window from the 07:59 departure, so departures at 08:00 and 08:05 both fall
  // inside it. The budget caps travel time, and the objective picks the quantity minimised. Pieces
  // and geometries are off.
  RowLists least(std::optional<std::uint32_t> budget, CostObjective objective) const {
    const CostInputs inputs{factors, nullptr, nullptr, &distances, false, false};
    return least_cost_matrix_with_progress<std::vector<CostRow>>(tt, tr, requests, 600, targets, budget, inputs,
                                                                  objective, {});
  }
};

// Emissions are 1000 m at 10 or 100 g/pkm, giving 10 g and 100 g. The budget is inclusive: 1500
// still admits the slow trip, 1499 leaves only the fast one, and 599 admits neither.
TEST(CostProducts, LeastEmissionsWithinTheBudget) {
  const TwoTrips f;
  struct Expect {
    std::optional<std::uint32_t> budget;
    std::optional<std::uint32_t> travel_time;  // of the kept row; none: no row
  };
  // Leaving at 08:05 the slow trip takes 1500 s with 10 g; leaving at 08:00
  // the fast trip takes 600 s with 100 g.
  for (const Expect& e : {Expect{std::nullopt, 1500}, Expect{1500, 1500}, Expect{1499, 600}, Expect{600, 600},
                          Expect{599, std::nullopt}}) {
    const RowLists rows = f.least(e.budget, CostObjective::Emissions);
    ASSERT_EQ(rows.size(), 1u);
    if (!e.travel_time) {
      EXPECT_TRUE(rows[0].empty());
      continue;
    }
    ASSERT_EQ(rows[0].size(), 1u) << "budget " << e.budget.value_or(0);
    EXPECT_EQ(rows[0][0].travel_time, *e.travel_time) << "budget " << e.budget.value_or(0);
  }
  // Without fare tables every fare is NaN: no candidate counts.
  EXPECT_TRUE(f.least(std::nullopt, CostObjective::Fare)[0].empty());
}

// One request with two points of egress but no access map must throw. With one access map the
// request departs 07:59, boards at 08:00 and arrives at 08:10, which is 660 s. The 30 s egress
// adds to that, and 25 m of access plus 40 m of egress make the walk.
TEST(CostProducts, PointProductsNeedOneAccessMapPerRequest) {
  const TwoTrips f;
  const CostInputs inputs{f.factors, nullptr, nullptr, &f.distances, false, false};
  const std::vector<std::vector<EgressEntry>> egress = {{EgressEntry{StopIdx(1), 30, 40.0}}, {}};
  EXPECT_ANY_THROW((cost_matrix_to_points_with_progress<std::vector<CostRow>>(f.tt, f.tr, f.requests, {}, egress,
                                                                               inputs, {})));
  const std::vector<AccessMetres> access = {AccessMetres{{StopIdx(0), 25.0}}};
  const RowLists rows =
      cost_matrix_to_points_with_progress<std::vector<CostRow>>(f.tt, f.tr, f.requests, access, egress, inputs, {});
  ASSERT_EQ(rows[0].size(), 1u);  // the unsnapped second point has no row
  EXPECT_EQ(rows[0][0].to, 0u);
  EXPECT_EQ(rows[0][0].egress_stop, 1u);
  EXPECT_EQ(rows[0][0].travel_time, 660u + 30u);
  EXPECT_EQ(rows[0][0].walk_distance, 25.0 + 40.0);
}

}  // namespace
