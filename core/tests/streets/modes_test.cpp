// Street modes by name and the compiled-profile cache: the mode table, one
// entry per distinct definition (car models included), nothing kept from a
// failed compilation, lookups from many threads at once; and the multiplier
// table check.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "directed_fixtures.hpp"
#include "pelmor_core/streets/modes.hpp"

namespace {

namespace modes = pelmor_core::streets::modes;
namespace profile = pelmor_core::streets::profile;

// Models differ only in their three equal group delays, so each distinct delay is a distinct
// definition for the cache.
modes::CarModelInput car_model(double delay) {
  return {{delay, delay, delay}, std::vector<std::uint8_t>(27, 1), 0.5, 0.5, 1.0, 1.0};
}

TEST(StreetModes, TableValues) {
  struct Row {
    const char* name;
    std::uint8_t mode;
    const char* label;
    double speed, max_speed, uphill, downhill;
    bool gradient;
  };
  // Speeds are in metres per second (15 / 3.6 converts 15 km/h). The car row reports the label
  // ICE, and no row carries a car model.
  for (const Row& r : {Row{"walk", 0, "walk", 1.0, 1.0, 0.0, 0.0, false},
                       Row{"bicycle", 1, "bicycle", 4.0, 5.714285714285714, 1.0, 0.3, false},
                       Row{"e_bike", 1, "e_bike", 4.0, 4.0, 0.0, 0.0, false},
                       Row{"e_scooter", 2, "e_scooter", 15.0 / 3.6, 15.0 / 3.6, 0.0, 0.0, false},
                       Row{"wheelchair", 4, "wheelchair", 1.0, 1.0, 0.0, 0.0, true},
                       Row{"car", 3, "ICE", 1.0, 250.0 / 3.6, 0.0, 0.0, false}}) {
    const auto d = modes::profile_definition(r.name);
    ASSERT_TRUE(d) << r.name;
    EXPECT_EQ(d->name, r.name);
    EXPECT_EQ(d->mode, r.mode);
    EXPECT_EQ(d->label, r.label);
    EXPECT_DOUBLE_EQ(d->speed, r.speed);
    EXPECT_DOUBLE_EQ(d->max_speed, r.max_speed);
    EXPECT_EQ(d->uphill_factor, r.uphill);
    EXPECT_EQ(d->downhill_factor, r.downhill);
    // Only the wheelchair row has the 0.08 gradient limit.
    EXPECT_EQ(d->max_gradient == 0.08, r.gradient);
    EXPECT_FALSE(d->car_model);
  }
  // Names match exactly: a capital, a trailing space, the empty string and the alias bike are all
  // unknown.
  for (const char* bad : {"Walk", "walk ", "", "bike"})
    EXPECT_EQ(modes::profile_definition(bad).error().kind, modes::ModeErrorKind::UnknownMode);
}

TEST(StreetModes, CacheKeepsOneEntryPerDefinition) {
  const auto g = directed_fixtures::random_directed(6, 11).build();
  modes::ProfileCache cache;
  // Indices are handed out in order of first compilation. A repeated mode and model, including the
  // model-less car, returns its earlier index, so five distinct definitions leave five entries.
  EXPECT_EQ(*cache.compiled(g, "car", std::nullopt), 0u);
  EXPECT_EQ(*cache.compiled(g, "car", car_model(2.0)), 1u);
  EXPECT_EQ(*cache.compiled(g, "car", car_model(3.0)), 2u);
  EXPECT_EQ(*cache.compiled(g, "bicycle", std::nullopt), 3u);
  EXPECT_EQ(*cache.compiled(g, "e_bike", std::nullopt), 4u);
  EXPECT_EQ(*cache.compiled(g, "car", car_model(2.0)), 1u);
  EXPECT_EQ(*cache.compiled(g, "car", std::nullopt), 0u);
  EXPECT_EQ(cache.size(), 5u);
  EXPECT_TRUE(cache.profile(1).definition.car_model);
  // A model with a NaN fails in compilation and leaves nothing behind.
  auto nan_model = car_model(2.0);
  // The mode and group count are valid here, so the refusal comes from profile compilation.
  nan_model.code4_share_fast = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(cache.compiled(g, "car", nan_model).error().profile, profile::ProfileError::CarModel);
  EXPECT_EQ(cache.size(), 5u);
}

TEST(StreetModes, RefusalsAddNothing) {
  const auto g = directed_fixtures::random_directed(4, 3).build();
  modes::ProfileCache cache;
  auto bad_groups = car_model(1.0);
  // There are four group delays instead of three. The refusal reported depends on the mode: a
  // model on a non-car mode, the wrong count for car, and an unknown name for Car.
  bad_groups.group_delays.push_back(1.0);
  EXPECT_EQ(cache.compiled(g, "bicycle", bad_groups).error().kind, modes::ModeErrorKind::CarModelNotCar);
  EXPECT_EQ(cache.compiled(g, "car", bad_groups).error().kind, modes::ModeErrorKind::GroupDelayCount);
  EXPECT_EQ(cache.compiled(g, "Car", bad_groups).error().kind, modes::ModeErrorKind::UnknownMode);
  auto bad_class = car_model(1.0);
  // A class group of 3 passes the mode checks but is refused by profile compilation.
  bad_class.class_groups[4] = 3;
  EXPECT_EQ(cache.compiled(g, "car", bad_class).error().profile, profile::ProfileError::CarModel);
  // None of the five refusals added an entry.
  EXPECT_EQ(cache.size(), 0u);
}

TEST(StreetModes, CacheSharedByThreads) {
  // Eight threads race to compile 40 car models in different orders, holding
  // every profile they were handed while the cache grows: each model gets one
  // entry, and every profile held still carries its own model.
  const auto g = directed_fixtures::random_directed(6, 11).build();
  modes::ProfileCache cache;
  constexpr int kModels = 40;
  // Holds, per thread, each model index with the address of the profile it was handed. The test
  // expects these addresses to stay valid and unchanged while other threads add entries.
  std::vector<std::vector<std::pair<int, const profile::CompiledStreetProfile*>>> held(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < kModels; ++k) {
        // 7 and 40 share no factor, so each thread visits all 40 models once from its own offset:
        // thread 1 takes 13, 20, 27 and so on.
        const int m = (k * 7 + t * 13) % kModels;
        auto index = cache.compiled(g, "car", car_model(1.0 + m));
        if (index) held[t].emplace_back(m, &cache.profile(*index));
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(cache.size(), std::size_t(kModels));
  // A second cache, filled one model at a time on this thread, gives the costs each held profile
  // must equal.
  modes::ProfileCache alone;
  for (const auto& mine : held) {
    // Every lookup succeeded in every thread.
    ASSERT_EQ(mine.size(), std::size_t(kModels));
    for (const auto& [m, p] : mine) {
      ASSERT_TRUE(p->definition.car_model);
      EXPECT_EQ(p->definition.car_model->group_delays[0], 1.0 + m);
      EXPECT_EQ(p->costs, alone.profile(*alone.compiled(g, "car", car_model(1.0 + m))).costs);
    }
  }
}

TEST(StreetModes, MultiplierTable) {
  // The table must have exactly the given count of finite entries, each at least 1, and 1e9 is
  // allowed. The refused tables are too short, too long, below 1, NaN and infinite.
  EXPECT_TRUE(modes::check_edge_multipliers(std::vector<double>{1.0, 1.5, 1e9}, 3));
  for (const std::vector<double>& bad :
       {std::vector<double>{1.0, 1.0}, std::vector<double>{1.0, 1.0, 1.0, 1.0}, std::vector<double>{1.0, 0.999, 1.0},
        std::vector<double>{1.0, std::nan(""), 1.0}, std::vector<double>{1.0, INFINITY, 1.0}})
    EXPECT_EQ(modes::check_edge_multipliers(bad, 3).error(), profile::ProfileError::MultiplierTable);
}

}  // namespace
