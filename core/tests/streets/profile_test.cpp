// Street profiles: validation order, per-slot cost table for walking, cycling
// and car (grades, flags, access, delays), partials, weighting, equality.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "pelmor_core/streets/directed.hpp"
#include "pelmor_core/streets/profile.hpp"
#include "street_fixtures.hpp"

namespace {

using namespace pelmor_core::streets;
using namespace pelmor_core::streets::profile;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Classes 2 and 7 fall in groups 1 and 2, with delays of 20 s and 40 s. Every other class of the
// 27 stays in group 0, with 10 s. The shares and free-flow factors feed the car partials checked
// below.
CarCostModel car_model() {
  CarCostModel m;
  m.code4_share_fast = 0.3;
  m.code4_share_slow = 0.6;
  m.free_flow_flagged = 0.9;
  m.free_flow_other = 0.8;
  m.group_delays = {10.0, 20.0, 40.0};
  m.class_groups.assign(27, 0);
  m.class_groups[2] = 1;
  m.class_groups[7] = 2;
  return m;
}

// Compiles a flat car profile with that delay model and throws on any profile error, so tests can
// use the result directly.
CompiledStreetProfile car_profile(const graph::StreetNetwork& g) {
  StreetProfileDefinition d = flat("car", 3, "", 20.0);
  d.car_model = car_model();
  auto p = compile_profile(g, d);
  if (!p) throw std::runtime_error(message(p.error()));
  return std::move(*p);
}

TEST(ProfileValidate, FirstFailureInOrder) {
  struct Case {
    const char* name;
    std::uint8_t mode;
    std::function<void(StreetProfileDefinition&)> change;
    std::optional<ProfileError> expected;
  };
  // Each case changes a flat profile and names the first error that validate must report. A case
  // with two faults shows which check runs first. For example, a NaN flagged speed together with a
  // car model on walking is reported as Speed, not CarModel.
  const Case cases[] = {
      {"flat walking", 0, [](auto&) {}, std::nullopt},
      {"zero speed", 0, [](auto& d) { d.speed = 0.0; }, ProfileError::Speed},
      {"nan flagged speed before a car model", 0, [](auto& d) { d.flagged_speed = kNaN; d.car_model = car_model(); }, ProfileError::Speed},
      {"car model on walking", 0, [](auto& d) { d.car_model = car_model(); }, ProfileError::CarModel},
      {"zero max_gradient", 1, [](auto& d) { d.max_gradient = 0.0; }, ProfileError::MaxGradient},
      {"max_gradient on a car", 3, [](auto& d) { d.max_gradient = 0.1; }, ProfileError::MaxGradient},
      {"car model with 26 groups", 3, [](auto& d) { d.car_model = car_model(); d.car_model->class_groups.pop_back(); }, ProfileError::CarModel},
      {"car model group 3", 3, [](auto& d) { d.car_model = car_model(); d.car_model->class_groups[5] = 3; }, ProfileError::CarModel},
      {"car model negative delay", 3, [](auto& d) { d.car_model = car_model(); d.car_model->group_delays[1] = -1.0; }, ProfileError::CarModel},
      {"car model negative zero passes", 3, [](auto& d) { d.car_model = car_model(); d.car_model->free_flow_other = -0.0; }, std::nullopt},
      {"car ignores the tables", 3, [](auto& d) { d.highway_multipliers.clear(); d.max_speed = 1.0; }, std::nullopt},
      {"car zero max_speed", 3, [](auto& d) { d.max_speed = 0.0; }, ProfileError::MaxSpeed},
      {"short surface table", 1, [](auto& d) { d.surface_multipliers.pop_back(); }, ProfileError::MultiplierTable},
      {"zero multiplier", 1, [](auto& d) { d.smoothness_multipliers[3] = 0.0; }, ProfileError::MultiplierTable},
      {"negative uphill", 1, [](auto& d) { d.uphill_factor = -1.0; }, ProfileError::SlopeFactor},
      {"downhill 0.3 needs speed / 0.7", 0, [](auto& d) { d.downhill_factor = 0.3; }, ProfileError::MaxSpeed},
      {"downhill 0.3 with speed / 0.7", 0, [](auto& d) { d.downhill_factor = 0.3; d.max_speed = 2.0 / 0.7; }, std::nullopt},
      {"bicycle below its flagged speed", 1, [](auto& d) { d.flagged_speed = 8.0; }, ProfileError::MaxSpeed},
      {"bicycle max_speed at its flagged speed", 1, [](auto& d) { d.flagged_speed = 8.0; d.max_speed = 8.0; }, std::nullopt},
      {"bicycle below its fastest class", 1, [](auto& d) { d.highway_multipliers[4] = 1.5; d.surface_multipliers[0] = 2.0; d.max_speed = 5.9; }, ProfileError::MaxSpeed},
      {"bicycle at its fastest class", 1, [](auto& d) { d.highway_multipliers[4] = 1.5; d.surface_multipliers[0] = 2.0; d.max_speed = 6.0; }, std::nullopt},
      {"walking takes the larger of speed and top", 0, [](auto& d) { d.highway_multipliers.assign(27, 0.5); d.max_speed = 1.9; }, ProfileError::MaxSpeed},
  };
  for (const Case& c : cases) {
    // The flat speed is 2.0. The fastest bicycle class is therefore 2.0 × 1.5 × 2.0 = 6.0, so
    // max_speed 5.9 fails and 6.0 passes. Walking with every class at 0.5 tops out at 1.0, but the
    // check uses the larger value 2.0, so 1.9 fails. A downhill factor of 0.3 needs max_speed of
    // at least 2.0 / 0.7.
    StreetProfileDefinition d = flat("p", c.mode, "", 2.0);
    c.change(d);
    const auto r = validate(d);
    if (c.expected)
      EXPECT_EQ(r.has_value() ? std::nullopt : std::optional(r.error()), c.expected) << c.name;
    else
      EXPECT_TRUE(r.has_value()) << c.name << ": " << message(r.error());
  }
}

TEST(ProfileValidate, CarModelEqualityIsFloatingEquality) {
  // Equality follows double comparison: -0.0 equals 0.0, and NaN fields make otherwise identical
  // models unequal.
  CarCostModel a = car_model(), b = car_model();
  EXPECT_EQ(a, b);
  b.free_flow_other = -0.0;
  a.free_flow_other = 0.0;
  EXPECT_EQ(a, b);
  a.code4_share_fast = kNaN;
  b.code4_share_fast = kNaN;
  EXPECT_NE(a, b);
  EXPECT_STREQ(message(ProfileError::Unrepresentable), "a profile produced an unrepresentable arc cost");
}

// Four edges with distinct lengths 100, 200, 50 and 100.5 m; classes, flags,
// access, car speeds and junctions chosen per edge, elevations optional.
struct Fixture {
  street_fixtures::Payload base;
  std::vector<std::uint8_t> highway{2, 5, 7, 4}, surface{1, 0, 0, 0}, smoothness{2, 0, 0, 0};
  // The columns follow the order in which the edges are added. The 200 m edge has flag 1, and its
  // reverse access 1 admits only walking backwards. The 50 m edge has flag bit 7 (0x80).
  std::vector<std::uint16_t> flags{0, 1, 0x80, 0};
  std::vector<std::uint8_t> access_fw{31, 31, 31, 31}, access_rv{31, 1, 31, 31}, facility{0, 0, 0, 0};
  // Car speeds are in km/h: 50 km/h over 100 m gives 7.2 s, stored as 7200 ms.
  std::vector<float> speeds_fw{50.f, 72.f, 36.f, 90.f}, speeds_rv{80.f, 72.f, 36.f, 40.f};
  std::vector<std::uint8_t> junctions_fw{1, 0, 4, 4}, junctions_rv{3, 0, 4, 0};
  // There are two elevations per edge, one per coordinate. The 100 m edge climbs 10 m, the 200 m
  // edge has none, and the 50 m and 100.5 m edges are level.
  std::vector<float> elevations{0.f, 10.f, NAN, NAN, 0.f, 0.f, 5.f, 5.f};

  Fixture() {
    base.vertex_count = 5;
    base.add(0, 1, 100.0, {{0.0, 0.0}, {0.0009, 0.0}});
    base.add(1, 2, 200.0, {{0.0009, 0.0}, {0.0027, 0.0}});
    base.add(2, 3, 50.0, {{0.0027, 0.0}, {0.00315, 0.0}});
    base.add(3, 4, 100.5, {{0.00315, 0.0}, {0.00405, 0.0}});
  }
  // The flags choose whether the graph gets street attributes, the car columns (only used with
  // attributes) and the elevations.
  graph::StreetNetwork build(bool attributes, bool car, bool with_elevations) const {
    graph::MultimodalInput in{highway, surface, smoothness, flags, access_fw, access_rv, facility, facility, {}};
    if (car) in.car = graph::CarInput{speeds_fw, speeds_rv, junctions_fw, junctions_rv};
    std::optional<std::span<const float>> elev;
    if (with_elevations) elev = std::span<const float>(elevations);
    auto g = graph::new_multimodal(base.payload(attributes ? &in : nullptr, elev));
    if (!g) throw std::runtime_error(g.error().message());
    return std::move(*g);
  }
};

// The (forward, reverse) slot of the edge with the given stored length.
std::pair<std::uint32_t, std::uint32_t> slots_of(const graph::StreetNetwork& g, double length) {
  // The fixture lengths are distinct, so the match is unique. Both slots are dereferenced and must
  // exist.
  for (std::uint32_t e = 0; e < g.edge_count(); ++e)
    if (g.arrays.edge_lengths[e] == length) {
      const auto [fw, rv] = directed::edge_slots(g, e);
      return {*fw, *rv};
    }
  throw std::runtime_error("no edge of that length");
}

// Edge measure of the 100 m edge's end (its two coordinates are 0.0009° apart).
double measured_run(const graph::StreetNetwork& g) {
  const auto [fw, rv] = slots_of(g, 100.0);
  const std::uint32_t e = g.arrays.slot_edges[fw];
  // This measure is the run under the 10 m climb of the grade cases below.
  return g.arrays.coordinate_measures[g.arrays.coordinate_offsets[e + 1] - 1];
}

TEST(ProfileCompile, PerSlotCostsTable) {
  constexpr std::uint32_t X = kForbidden;
  const Fixture fx;
  const graph::StreetNetwork plain = fx.build(false, false, false);
  const graph::StreetNetwork attributed = fx.build(true, true, false);
  const graph::StreetNetwork elevated = fx.build(true, false, true);
  const double run = measured_run(elevated);
  auto cycling = [] {
    StreetProfileDefinition d = flat("bike", 1, "", 4.0);
    d.highway_multipliers[2] = 1.5;
    d.surface_multipliers[1] = 0.5;
    d.smoothness_multipliers[2] = 2.0;
    d.flagged_speed = 5.0;
    d.max_speed = 12.0;
    return d;
  };
  auto walking = [&] {
    StreetProfileDefinition d = cycling();
    d.mode = 0;
    d.speed = 1.0;
    d.max_speed = 3.0;
    return d;
  };
  auto car = [](bool model) {
    StreetProfileDefinition d = flat("car", 3, "", 20.0);
    if (model) d.car_model = car_model();
    return d;
  };
  auto graded = [&](std::optional<double> max_gradient) {
    StreetProfileDefinition d = walking();
    d.uphill_factor = 1.0;
    d.downhill_factor = 0.5;
    d.max_speed = 6.0;
    d.max_gradient = max_gradient;
    return d;
  };
  // Walking at 1.0 m/s with class product 1.5, the uphill cost is stretched by 1 + grade (factor
  // 1), and the downhill cost is shrunk by half the grade. The grade 10 / run exceeds 0.08, which
  // is why max_gradient 0.08 closes both directions.
  const std::uint32_t up = static_cast<std::uint32_t>(std::ceil(100.0 * (1.0 + 10.0 / run) / 1.5 * 1000.0));
  const std::uint32_t down = static_cast<std::uint32_t>(std::ceil(100.0 * (1.0 - 0.5 * 10.0 / run) / 1.5 * 1000.0));
  struct Case {
    const char* name;
    const graph::StreetNetwork* g;
    StreetProfileDefinition def;
    // (forward, reverse) ms of the 100, 200, 50 and 100.5 m edges
    std::array<std::pair<std::uint32_t, std::uint32_t>, 4> costs;
  };
  // Costs are in ms, rounded up. Cycling on the 100 m edge runs at 4 × 1.5 × 0.5 × 2 = 6 m/s, so
  // 16666.7 becomes 16667. Its 200 m edge uses the flagged speed 5, giving 40000, while walking
  // has no flagged speed and takes 200000. A car takes 7200 and 4500 at 50 and 80 km/h, plus the
  // 20 s group delay once the model is set. X marks slots closed by reverse access 1.
  const Case cases[] = {
      {"walking without attributes", &plain, flat("walk", 0, "", 2.0), {{{50000, 50000}, {100000, 100000}, {25000, 25000}, {50250, 50250}}}},
      {"cycling: class product, flagged speed, access", &attributed, cycling(), {{{16667, 16667}, {40000, X}, {12500, 12500}, {25125, 25125}}}},
      {"walking: class product, no flagged speed", &attributed, walking(), {{{66667, 66667}, {200000, 200000}, {50000, 50000}, {100500, 100500}}}},
      {"car without a delay model", &attributed, car(false), {{{7200, 4500}, {10000, X}, {5000, 5000}, {4020, 9045}}}},
      {"car with delays", &attributed, car(true), {{{27200, 24500}, {8000, X}, {15000, 15000}, {7020, 15045}}}},
      {"grade factors", &elevated, graded(std::nullopt), {{{up, down}, {200000, 200000}, {50000, 50000}, {100500, 100500}}}},
      {"max_gradient 0.08", &elevated, graded(0.08), {{{X, X}, {200000, 200000}, {50000, 50000}, {100500, 100500}}}},
  };
  for (const Case& c : cases) {
    const auto p = compile_profile(*c.g, c.def);
    ASSERT_TRUE(p.has_value()) << c.name << ": " << message(p.error());
    const double lengths[] = {100.0, 200.0, 50.0, 100.5};
    for (int i = 0; i < 4; ++i) {
      const auto [fw, rv] = slots_of(*c.g, lengths[i]);
      EXPECT_EQ(std::pair(p->costs[fw], p->costs[rv]), c.costs[i]) << c.name << " edge " << lengths[i];
    }
    EXPECT_EQ(p->car_partials.has_value(), c.def.car_model.has_value()) << c.name;
    // Compiling never computes the speed bound.
    EXPECT_FALSE(p->speed_bound.get().has_value());
  }
}

TEST(ProfileCompile, CarPartialsSplitTheDelays) {
  const Fixture fx;
  const graph::StreetNetwork g = fx.build(true, true, false);
  const std::optional<CompiledStreetProfile> p = car_profile(g);
  const CarPartials& c = *p->car_partials;
  struct Row {
    double length;
    bool forward;
    std::uint32_t middle, end, start;
  };
  // End code 1 and start code 3: half the group delay at each end; flag bit 7:
  // a quarter in the running time; code 4 on a flagged class: its fast or slow share.
  const Row rows[] = {{100.0, true, 7200, 10000, 10000}, {100.0, false, 4500, 10000, 10000},
                      {50.0, true, 15000, 0, 0},         {200.0, true, 8000, 0, 0},
                      {100.5, true, 4020, 3000, 0},      {100.5, false, 9045, 0, 6000}};
  // For the 100.5 m edge, forward is 4020 ms at 90 km/h plus 0.3 × 10 s = 3000 ms at its end.
  // Reverse is 9045 ms at 40 km/h plus 0.6 × 10 s = 6000 ms at its start. The 50 m edge's 15000 is
  // 5000 + 40000 / 4.
  for (const Row& r : rows) {
    const auto [fw, rv] = slots_of(g, r.length);
    const std::uint32_t s = r.forward ? fw : rv;
    EXPECT_EQ(c.middle[s], r.middle) << r.length << r.forward;
    EXPECT_EQ(c.end_delay[s], r.end) << r.length << r.forward;
    EXPECT_EQ(c.start_delay[s], r.start) << r.length << r.forward;
    EXPECT_EQ(c.middle[s] + c.end_delay[s] + c.start_delay[s], p->costs[s]);
  }
  // On the forward 100 m slot, half the 7200 ms running time is 3600. Arriving half-way keeps the
  // 10000 ms start delay, and departing half-way gives the same 13600. A NaN fraction leaves only
  // the start delay.
  const auto [fw, rv] = slots_of(g, 100.0);
  EXPECT_EQ(arriving_partial(*p, fw, 1.0), p->costs[fw]);
  EXPECT_EQ(arriving_partial(*p, fw, 0.5), 3600u + 10000u);  // start delay, no end delay
  EXPECT_EQ(departing_partial(*p, fw, 0.5), 3600u + 10000u);
  EXPECT_EQ(departing_partial(*p, rv, 1.0), p->costs[rv]);
  EXPECT_EQ(arriving_partial(*p, fw, kNaN), 10000u);
}

TEST(ProfileCompile, FailuresAndRounding) {
  // Bicycles need street attributes, and cars also need the car columns. Walking compiles on a
  // plain graph, but a zero speed still fails.
  const Fixture fx;
  EXPECT_EQ(compile_profile(fx.build(false, false, false), flat("bike", 1, "", 4.0)).error(),
            ProfileError::NeedsAttributes);
  EXPECT_EQ(compile_profile(fx.build(true, false, false), flat("car", 3, "", 4.0)).error(),
            ProfileError::NeedsAttributes);
  EXPECT_EQ(compile_profile(fx.build(false, false, false), flat("walk", 0, "", 0.0)).error(), ProfileError::Speed);
  street_fixtures::Payload p;
  p.vertex_count = 4;
  p.add(0, 1, 0.0, {{0.0, 0.0}, {0.0, 0.0001}});
  p.add(1, 2, 0.0001, {{0.0, 0.0001}, {0.0, 0.0002}});
  // At 1 m/s, lengths 0, 0.0001 and 4294967.294 m give 0, 1 (0.1 ms rounded up) and 4294967294 ms.
  // A speed just under 1 lifts the last to 4294967295, which is reported as Unrepresentable.
  p.add(2, 3, 4294967.294, {{0.0, 0.0002}, {0.0, 0.0003}});
  const graph::StreetNetwork g = p.build();
  const auto ok = compile_profile(g, flat("walk", 0, "", 1.0));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->costs[slots_of(g, 0.0).first], 0u);
  EXPECT_EQ(ok->costs[slots_of(g, 0.0001).first], 1u);
  EXPECT_EQ(ok->costs[slots_of(g, 4294967.294).first], 4294967294u);
  EXPECT_EQ(compile_profile(g, flat("walk", 0, "", 0.9999999999)).error(), ProfileError::Unrepresentable);
}

TEST(ProfileCompile, WeightedScalesPerEdge) {
  const Fixture fx;
  const graph::StreetNetwork g = fx.build(true, true, false);
  const std::optional<CompiledStreetProfile> p = car_profile(g);
  (void)directed::speed_bound(g, *p);
  const CompiledStreetProfile copy = *p;
  EXPECT_TRUE(copy.speed_bound.get().has_value());  // a computed bound travels with a copy
  std::vector<double> m(g.edge_count(), 1.0);
  const auto [fw, rv] = slots_of(g, 100.0);
  m[g.arrays.slot_edges[fw]] = 1.5;
  // Scaling the 100 m edge by 1.5 multiplies every part: 27200 becomes 40800 forward and 24500
  // becomes 36750 reverse. The middle goes from 7200 to 10800, and the reverse end delay from
  // 10000 to 15000. Other edges keep their costs, and a factor of 1e9 overflows the cost range.
  const auto w = weighted(*p, m, g.arrays.slot_edges.span());
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->costs[fw], 40800u);
  EXPECT_EQ(w->costs[rv], 36750u);
  EXPECT_EQ(w->car_partials->middle[fw], 10800u);
  EXPECT_EQ(w->car_partials->end_delay[rv], 15000u);
  EXPECT_FALSE(w->speed_bound.get().has_value());
  const auto [bfw, brv] = slots_of(g, 200.0);
  EXPECT_EQ(w->costs[bfw], p->costs[bfw]);
  m[g.arrays.slot_edges[bfw]] = 1e9;
  EXPECT_EQ(weighted(*p, m, g.arrays.slot_edges.span()).error(), ProfileError::Unrepresentable);
}

}  // namespace
