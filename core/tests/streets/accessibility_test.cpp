// Street accessibility to points against the products it is made of: the
// dense matrix's rows summed one by one, one progress call per origin, and
// values independent of the thread count.
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <random>

#include "directed_fixtures.hpp"
#include "pelmor_core/access/opportunity_sums.hpp"
#include "pelmor_core/streets/accessibility.hpp"

namespace {

using namespace pelmor_core::streets;
using namespace pelmor_core::streets::directed;
using pelmor_core::access::Decay;
using pelmor_core::access::DecayKind;

// Each of the three seeds pairs its graph with a different decay (step, linear, exponential), so
// every kind is checked once; only seed 2 uses mode 3 for its profile.
TEST(StreetAccessibility, ValuesAreTheMatrixRowsSummed) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> amount(0.0, 100.0);
  const Decay decays[] = {{DecayKind::Step, 0.0}, {DecayKind::Linear, 120.0}, {DecayKind::Exponential, 300.0}};
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    const graph::StreetNetwork g = directed_fixtures::random_directed(8, seed).build();
    const auto p = directed_fixtures::compiled(g, directed_fixtures::random_profile(rng, seed == 2 ? 3 : 0));
    std::vector<LatLon> points;
    for (int i = 0; i < 12; ++i) {
      const Snap s = directed_fixtures::random_snap(rng, g);
      const auto [lon, lat] = paths::point_at(g, s.edge, s.fraction);
      points.emplace_back(lat, lon);
    }
    points.emplace_back(10.0, 10.0);  // does not snap
    const std::size_t fields = 2;
    // Opportunities are laid out point by point with `fields` values each: 13 points times 2
    // fields gives 26 amounts.
    std::vector<double> opportunities(points.size() * fields);
    for (double& v : opportunities) v = amount(rng);
    const std::vector<double> budgets = {200.0, 600.0, 60.0};
    const Decay decay = decays[seed - 1];
    const OpportunityTable table{opportunities, fields, budgets, decay};

    std::atomic<int> calls{0};
    const PointAccessibility got =
        accessibility_to_points(g, points, points, 500.0, 50.0, p, table, [&] { calls.fetch_add(1); });
    // Thirteen calls are expected, including one for the far point that does not snap.
    EXPECT_EQ(calls.load(), int(points.size()));
    // The dense matrix with the same limits, radius and profile is the reference the values must
    // reproduce.
    const DirectedMatrix m = directed_matrix_with_progress(g, points, points, 500.0, 50.0, p, {});
    EXPECT_EQ(got.unsnapped_origins, m.unsnapped_origins);
    EXPECT_EQ(got.unsnapped_destinations, m.unsnapped_destinations);
    // Values hold origins times budgets times fields: 13 × 3 × 2 = 78 entries.
    ASSERT_EQ(got.values.size(), points.size() * budgets.size() * fields);
    EXPECT_EQ(got.unsnapped_origins, std::vector<std::uint32_t>{12});
    const auto values = got.values.span();
    // Requiring more than 12 positive values keeps the row comparisons from passing on an all-zero
    // result.
    EXPECT_GT(std::count_if(values.begin(), values.end(), [](double v) { return v > 0.0; }), 12);
    const std::size_t width = budgets.size() * fields;
    for (std::size_t o = 0; o < points.size(); ++o) {
      std::vector<double> row;
      for (std::size_t d = 0; d < points.size(); ++d) {
        const auto cell = m.seconds(o, d);
        // Cells the matrix leaves empty enter the reference row as NaN.
        row.push_back(cell ? double(*cell) : std::numeric_limits<double>::quiet_NaN());
      }
      const auto want = pelmor_core::access::opportunity_sums(row, opportunities, fields, budgets, decay);
      // Origin o owns entries o*width to o*width+width-1; with width 6, origin 2 and k 3 is entry
      // 15. Equality is exact, so both paths must produce bit-identical sums.
      for (std::size_t k = 0; k < width; ++k) EXPECT_EQ(values[o * width + k], want[k]) << o << " " << k;
    }
    // Rerunning on one thread and demanding equal values shows the result does not depend on how
    // work is scheduled.
    tbb::task_arena one(1);
    one.execute([&] {
      const auto again = accessibility_to_points(g, points, points, 500.0, 50.0, p, table, {});
      EXPECT_TRUE(std::ranges::equal(again.values.span(), values));
    });
  }
}

}  // namespace
