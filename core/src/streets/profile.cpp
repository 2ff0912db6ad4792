// Street profile validation, compilation to per-slot millisecond costs,
// per-edge weighting and the partial costs of a slot.
#include "pelmor_core/streets/checked.hpp"
#include "pelmor_core/streets/profile.hpp"

#include <algorithm>
#include <cmath>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/streets/numeric.hpp"
#include "pelmor_core/streets/slots.hpp"

namespace pelmor_core::streets::profile {

namespace {

// Validates street profile definitions and compiles them into one millisecond cost per graph slot;
// slots left at kForbidden cannot be used. compile_profile runs validate and then compile_car for
// the car mode or compile_other for every other mode, and compile_other can fold per-edge slope
// factors from grade_factors into slot lengths. Car compilation with a car model also splits each
// cost into start delay, middle and end delay. weighted scales these per edge, and
// arriving_partial and departing_partial read them to charge part of a slot. Costs at or above
// kUnrepresentable are rejected rather than stored.
constexpr double kUnrepresentable = 4294967295.0;

bool positive(double x) { return std::isfinite(x) && x > 0.0; }
// isfinite also rejects infinities, which would pass the sign comparison on their own.
bool non_negative(double x) { return std::isfinite(x) && x >= 0.0; }

bool good_table(const std::vector<double>& t, std::size_t n) {
  // A table must have exactly n entries, each finite and positive, where n is the code count of
  // the attribute it is indexed by, so lookups by code stay in range.
  return t.size() == n && std::all_of(t.begin(), t.end(), positive);
}

// Only called on tables that already passed good_table, so the range is never empty.
double largest(const std::vector<double>& t) { return *std::max_element(t.begin(), t.end()); }

// Milliseconds of a slot from a real cost; the length decides the minimum of 1.
std::expected<std::uint32_t, ProfileError> slot_millis(double ms, double slot_length) {
  // A cost at or above kUnrepresentable is reported as ProfileError::Unrepresentable instead of
  // being clamped.
  if (ms >= kUnrepresentable) return std::unexpected(ProfileError::Unrepresentable);
  std::uint32_t out = saturate_cast<std::uint32_t>(ms);
  // Only a zero cost on a slot of positive length is raised to 1 ms; zero-length slots keep a cost
  // of 0.
  if (out == 0 && slot_length > 0.0) out = 1;
  return out;
}

// Per-edge length multipliers for travel with and against the edge's coordinate order, plus the
// steepest absolute grade found on the edge.
struct GradeFactors {
  std::vector<double> forward;
  std::vector<double> reverse;
  std::vector<double> steepest;
};

// Each segment's grade is rise over run clamped to [-1, 1]; uphill grades scale by uphill_factor,
// downhill ones by downhill_factor, each factor is floored at 0.1, and the edge factor is the
// run-weighted mean. Example: a 100 m segment rising 5 m with uphill_factor 2 and downhill_factor
// 1 gives forward 1 + 0.05 * 2 = 1.1 and reverse 1 - 0.05 * 1 = 0.95.
GradeFactors grade_factors(const graph::StreetNetwork& g, const StreetProfileDefinition& d) {
  const auto& a = g.arrays;
  // Dereferenced without a check; compile_other only calls this when coordinate_elevations is set.
  const auto& elevations = *g.coordinate_elevations;
  GradeFactors f;
  f.forward.assign(g.edge_count(), 1.0);
  f.reverse.assign(g.edge_count(), 1.0);
  f.steepest.assign(g.edge_count(), 0.0);
  for (std::uint32_t e = 0; e < g.edge_count(); ++e) {
    double run_sum = 0.0, forward_sum = 0.0, reverse_sum = 0.0, steepest = 0.0;
    // Segments run from coordinate k to k + 1 within the edge's slice of coordinate_offsets; an
    // edge with fewer than two coordinates adds nothing and keeps factors of 1.
    for (std::uint32_t k = a.coordinate_offsets[e]; k + 1 < a.coordinate_offsets[std::size_t{e} + 1]; ++k) {
      const double run = static_cast<double>(a.coordinate_measures[k + 1]) - a.coordinate_measures[k];
      // Segments without a positive run, including zero-length ones and NaN measures, are skipped
      // so they neither divide by zero nor enter the mean.
      if (!(run > 0.0)) continue;
      const double rise = static_cast<double>(elevations[k + 1]) - elevations[k];
      double fw = 1.0, rv = 1.0;
      // A NaN rise keeps factors of 1 and leaves steepest unchanged, but its run still counts in
      // the weighted mean.
      if (!std::isnan(rise)) {
        const double grade = std::clamp(rise / run, -1.0, 1.0);
        steepest = std::fmax(steepest, std::fabs(grade));
        fw = std::fmax(1.0 + grade * (grade > 0.0 ? d.uphill_factor : d.downhill_factor), 0.1);
        // The reverse direction sees the negated grade, so a segment that falls along the
        // coordinate order is charged as uphill against it.
        rv = std::fmax(1.0 - grade * (grade < 0.0 ? d.uphill_factor : d.downhill_factor), 0.1);
      }
      run_sum += run;
      forward_sum += run * fw;
      reverse_sum += run * rv;
    }
    // With no usable segment the factors stay at 1 instead of dividing by zero.
    if (run_sum > 0.0) {
      f.forward[e] = forward_sum / run_sum;
      f.reverse[e] = reverse_sum / run_sum;
    }
    f.steepest[e] = steepest;
  }
  return f;
}

std::expected<CompiledStreetProfile, ProfileError> compile_other(const graph::StreetNetwork& g,
                                                                 const StreetProfileDefinition& d) {
  const auto& attrs = g.attributes;
  // Without attributes only the walking mode compiles, using d.speed on every slot and no access
  // check.
  if (!attrs && d.mode != kWalkingMode) return std::unexpected(ProfileError::NeedsAttributes);
  std::optional<GradeFactors> grades;
  // Grades are computed only with elevations and a nonzero slope factor or a gradient limit;
  // without elevations max_gradient has no effect, because the gradient test below also needs
  // grades.
  if (g.coordinate_elevations && (d.uphill_factor != 0.0 || d.downhill_factor != 0.0 || d.max_gradient))
    grades = grade_factors(g, d);
  // slot_owner[s] is the vertex that slot s leaves from.
  const std::vector<std::uint32_t> owner = slots::edge_slot_table(g).slot_owner;
  const std::uint8_t bit = permission_bit(d.mode);
  CompiledStreetProfile out{d, std::vector<std::uint32_t>(g.arrays.slot_edges.size(), kForbidden), {}, {}};
  for (std::uint32_t s = 0; s < out.costs.size(); ++s) {
    const std::uint32_t e = checked_edge(g, g.arrays.slot_edges[s]);
    // Slots whose access byte lacks this mode's bit stay kForbidden.
    if (attrs && (attrs->adj_access[s] & bit) == 0) continue;
    if (d.max_gradient && grades && grades->steepest[e] > *d.max_gradient) continue;
    double length = g.arrays.slot_lengths[s];
    // A slot leaving from any vertex other than the edge's from vertex runs against the coordinate
    // order and takes the reverse factor.
    if (grades) length *= owner[s] != g.edge_from(e) ? grades->reverse[e] : grades->forward[e];
    double speed = d.speed;
    if (attrs) {
      // The attribute speed is d.speed times the edge's highway, surface and smoothness
      // multipliers; on a non-walking profile an edge with flag bit 1 set uses flagged_speed
      // instead.
      speed = d.highway_multipliers[attrs->edge_highway[e]] * d.speed * d.surface_multipliers[attrs->edge_surface[e]] *
              d.smoothness_multipliers[attrs->edge_smoothness[e]];
      if (d.mode != kWalkingMode && (attrs->edge_flags[e] & 1u) != 0) speed = d.flagged_speed;
    }
    // The cost is length over speed in milliseconds, rounded up: 50 at speed 1.25 gives 40000.
    auto ms = slot_millis(std::ceil(length / speed * 1000.0), g.arrays.slot_lengths[s]);
    // The first unrepresentable slot aborts the whole compilation.
    if (!ms) return std::unexpected(ms.error());
    out.costs[s] = *ms;
  }
  return out;
}

// Share of the group delay charged at a slot end with the given junction code.
double end_share(std::uint8_t code, bool flagged, double kmh, const CarCostModel& m) {
  // Codes 1 and 3 take half the delay; code 4 takes a model share picked by speed at 70 km/h for
  // flagged classes and a quarter otherwise; any other code takes none.
  if (code == 1 || code == 3) return 0.5;
  if (code == 4) return flagged ? (kmh >= 70.0 ? m.code4_share_fast : m.code4_share_slow) : 0.25;
  return 0.0;
}

bool is_junction(std::uint8_t code) { return code == 1 || code == 3 || code == 4; }

std::expected<CompiledStreetProfile, ProfileError> compile_car(const graph::StreetNetwork& g,
                                                               const StreetProfileDefinition& d) {
  // Car profiles need both general and car attributes and, unlike compile_other, never fall back
  // to d.speed.
  if (!g.attributes || !g.car_attributes) return std::unexpected(ProfileError::NeedsAttributes);
  const auto& attrs = *g.attributes;
  const auto& car = *g.car_attributes;
  const std::size_t slot_count = g.arrays.slot_edges.size();
  const auto table = slots::edge_slot_table(g);
  CompiledStreetProfile out{d, std::vector<std::uint32_t>(slot_count, kForbidden), {}, {}};
  // Partials exist only with a car model; without them partial charges a plain fraction of the
  // whole cost.
  if (d.car_model)
    out.car_partials = CarPartials{std::vector<std::uint32_t>(slot_count, 0), std::vector<std::uint32_t>(slot_count, 0),
                                   std::vector<std::uint32_t>(slot_count, 0)};
  for (std::uint32_t s = 0; s < slot_count; ++s) {
    if ((attrs.adj_access[s] & permission_bit(kCarMode)) == 0) continue;
    const std::uint32_t e = checked_edge(g, g.arrays.slot_edges[s]);
    // Per-slot speed in km/h; dividing by 3.6 gives metres per second, so 100 m at 36 km/h runs 10
    // s.
    const double kmh = car.speeds[s];
    const double length = g.arrays.slot_lengths[s];
    double run = length / (kmh / 3.6), arrival = 0.0, departure = 0.0;
    if (d.car_model) {
      const CarCostModel& m = *d.car_model;
      const std::uint8_t highway = attrs.edge_highway[e];
      const double delay = m.group_delays[m.class_groups[highway]];
      const bool flagged = kFlaggedClasses[highway];
      const auto [fw, rv] = table.edge_slots[e];
      // other is the opposite-direction slot of the same edge, or kNoSlot when the edge has none;
      // its junction code serves as this slot's start code.
      const std::uint32_t other = s == fw ? rv : fw;
      const std::uint8_t end_code = car.junctions[s];
      const std::uint8_t start_code = other == slots::kNoSlot ? 0 : car.junctions[other];
      // Edges with flag 0x80 add a quarter of the group delay to the run time and get no separate
      // arrival or departure share.
      if ((attrs.edge_flags[e] & 0x80u) != 0) {
        run += 0.25 * delay;
      } else if (!is_junction(end_code) && !is_junction(start_code)) {
        if (kmh >= 70.0) run *= flagged ? m.free_flow_flagged : m.free_flow_other;
      } else {
        // Otherwise the delay is split by end_share: a 4 s delay with end code 1 and start code 0
        // gives arrival 2 s and departure 0.
        arrival = end_share(end_code, flagged, kmh, m) * delay;
        departure = end_share(start_code, flagged, kmh, m) * delay;
      }
    }
    // Example: run 10 s, arrival 2 s and departure 1 s give 13000 ms.
    auto ms = slot_millis(std::ceil((run + arrival + departure) * 1000.0), length);
    if (!ms) return std::unexpected(ms.error());
    out.costs[s] = *ms;
    if (out.car_partials) {
      CarPartials& p = *out.car_partials;
      // Delays are rounded and capped so end plus start never exceed the cost and middle takes the
      // rest, keeping the three summing to the cost: with 13000, 2000 and 1000, middle is 10000.
      p.end_delay[s] = std::min(saturate_cast<std::uint32_t>(std::round(arrival * 1000.0)), *ms);
      p.start_delay[s] = std::min(saturate_cast<std::uint32_t>(std::round(departure * 1000.0)), *ms - p.end_delay[s]);
      p.middle[s] = *ms - p.end_delay[s] - p.start_delay[s];
    }
  }
  return out;
}

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t s = a + b;
  // Unsigned overflow wraps to a smaller sum, which is caught and replaced by the maximum value.
  return s < a ? ~std::uint64_t{0} : s;
}

// Rounds up, so any positive fraction of a positive cost charges at least 1 ms.
std::uint64_t share_of(double x, std::uint32_t cost) { return saturate_cast<std::uint64_t>(std::ceil(x * cost)); }

std::uint64_t partial(const CompiledStreetProfile& p, std::uint32_t slot, double x, bool arriving) {
  // Without partials the charge is the fraction x of the whole cost.
  if (!p.car_partials) return share_of(x, p.costs[slot]);
  const CarPartials& c = *p.car_partials;
  const std::uint32_t near = arriving ? c.start_delay[slot] : c.end_delay[slot];
  const std::uint32_t far = arriving ? c.end_delay[slot] : c.start_delay[slot];
  // The near delay is charged in full for any x, the far delay only once the whole slot is
  // covered. With middle 10000, start 1000, end 2000 and x 0.5, arriving gives 6000 and departing
  // 7000; at x 1 both give 13000.
  std::uint64_t out = sat_add(share_of(x, c.middle[slot]), near);
  if (x >= 1.0) out = sat_add(out, far);
  return out;
}

}  // namespace

// Maps each error to a fixed message; the final return covers values outside the enumerators.
const char* message(ProfileError e) {
  switch (e) {
    case ProfileError::Speed: return "a profile speed is not finite and positive";
    case ProfileError::MultiplierTable: return "a profile multiplier table is malformed";
    case ProfileError::MaxSpeed: return "max_speed is below the greatest attainable speed";
    case ProfileError::SlopeFactor: return "a slope factor is not finite and non-negative";
    case ProfileError::MaxGradient: return "max_gradient is malformed or set on a car profile";
    case ProfileError::NeedsAttributes: return "a non-walk profile needs installed street attributes";
    case ProfileError::CarModel: return "the car delay model is malformed";
    case ProfileError::Unrepresentable: return "a profile produced an unrepresentable arc cost";
  }
  return "unknown profile error";
}

// Builds a profile with one speed everywhere: all multipliers are 1, max_speed equals speed, and
// connector and flagged speeds are 1.0.
StreetProfileDefinition flat(std::string name, std::uint8_t mode, std::string label, double speed) {
  StreetProfileDefinition d;
  d.name = std::move(name);
  d.mode = mode;
  d.label = std::move(label);
  d.speed = speed;
  d.connector_speed = 1.0;
  d.max_speed = speed;
  d.flagged_speed = 1.0;
  d.highway_multipliers.assign(graph::kHighwayCodes, 1.0);
  d.surface_multipliers.assign(graph::kSurfaceCodes, 1.0);
  d.smoothness_multipliers.assign(graph::kSmoothnessCodes, 1.0);
  return d;
}

// Checks run in order and the first failure is returned; car profiles skip the multiplier tables
// and slope factors and only need a positive max_speed.
std::expected<void, ProfileError> validate(const StreetProfileDefinition& d) {
  if (!positive(d.speed) || !positive(d.connector_speed) || !positive(d.flagged_speed))
    return std::unexpected(ProfileError::Speed);
  // A car model is accepted only on the car mode, and max_gradient only off it.
  if (d.car_model && d.mode != kCarMode) return std::unexpected(ProfileError::CarModel);
  if (d.max_gradient && (!positive(*d.max_gradient) || d.mode == kCarMode))
    return std::unexpected(ProfileError::MaxGradient);
  // Every delay, share and free-flow factor must be finite and non-negative, and class_groups
  // needs one group index from 0 to 2 per highway code, since compile_car looks up
  // class_groups[highway].
  if (const auto& m = d.car_model) {
    const bool ok = std::all_of(m->group_delays.begin(), m->group_delays.end(), non_negative) &&
                    non_negative(m->code4_share_fast) && non_negative(m->code4_share_slow) &&
                    non_negative(m->free_flow_flagged) && non_negative(m->free_flow_other) &&
                    m->class_groups.size() == graph::kHighwayCodes &&
                    std::all_of(m->class_groups.begin(), m->class_groups.end(), [](std::uint8_t c) { return c <= 2; });
    if (!ok) return std::unexpected(ProfileError::CarModel);
  }
  if (d.mode == kCarMode) {
    if (!positive(d.max_speed)) return std::unexpected(ProfileError::MaxSpeed);
    return {};
  }
  if (!good_table(d.highway_multipliers, graph::kHighwayCodes) || !good_table(d.surface_multipliers, graph::kSurfaceCodes) ||
      !good_table(d.smoothness_multipliers, graph::kSmoothnessCodes))
    return std::unexpected(ProfileError::MultiplierTable);
  if (!non_negative(d.uphill_factor) || !non_negative(d.downhill_factor))
    return std::unexpected(ProfileError::SlopeFactor);
  // top is the fastest speed the multiplier tables allow; walking may also run at d.speed and
  // other modes at flagged_speed, whichever is larger.
  const double top = largest(d.highway_multipliers) * d.speed * largest(d.surface_multipliers) *
                     largest(d.smoothness_multipliers);
  const double base = d.mode == kWalkingMode ? std::max(d.speed, top) : std::max(top, d.flagged_speed);
  // The steepest downhill scales length by at least max(1 - downhill_factor, 0.1), so speed can be
  // divided by that much: top 1.68 with downhill_factor 0.5 needs max_speed of at least 3.36.
  const double greatest = base / std::max(1.0 - d.downhill_factor, 0.1);
  if (!std::isfinite(d.max_speed) || d.max_speed < greatest) return std::unexpected(ProfileError::MaxSpeed);
  return {};
}

std::expected<CompiledStreetProfile, ProfileError> compile_profile(const graph::StreetNetwork& g,
                                                                   const StreetProfileDefinition& d) {
  // Invalid definitions never reach compilation.
  if (auto ok = validate(d); !ok) return std::unexpected(ok.error());
  return d.mode == kCarMode ? compile_car(g, d) : compile_other(g, d);
}

std::expected<CompiledStreetProfile, ProfileError> weighted(const CompiledStreetProfile& p,
                                                            std::span<const double> edge_multipliers,
                                                            std::span<const std::uint32_t> slot_edges) {
  // The slot count must match the compiled costs, or the invariant check fails.
  check_invariant(slot_edges.size() == p.costs.size(), "weighted profile slots match the graph");
  CompiledStreetProfile out{p.definition, p.costs, p.car_partials, {}};
  auto scale = [](std::uint32_t& value, double m) -> bool {
    // Rounds up after scaling: cost 1000 with multiplier 1.5 becomes 1500, and 1001 becomes 1502.
    const double v = std::ceil(static_cast<double>(value) * m);
    if (v >= kUnrepresentable) return false;
    value = saturate_cast<std::uint32_t>(v);
    return true;
  };
  for (std::size_t s = 0; s < out.costs.size(); ++s) {
    // Forbidden slots stay forbidden and need no multiplier.
    if (out.costs[s] == kForbidden) continue;
    check_invariant(slot_edges[s] < edge_multipliers.size(), "weighted profile has one multiplier per edge");
    const double m = edge_multipliers[slot_edges[s]];
    bool ok = scale(out.costs[s], m);
    if (out.car_partials) {
      // Each partial is scaled and rounded up on its own.
      ok = ok && scale(out.car_partials->middle[s], m) && scale(out.car_partials->end_delay[s], m) &&
           scale(out.car_partials->start_delay[s], m);
    }
    // Any unrepresentable value fails the whole weighting.
    if (!ok) return std::unexpected(ProfileError::Unrepresentable);
  }
  return out;
}

std::uint64_t arriving_partial(const CompiledStreetProfile& p, std::uint32_t slot, double x) {
  // Arriving charges the start delay in full and the end delay only at x of at least 1; departing
  // does the reverse.
  return partial(p, slot, x, true);
}

std::uint64_t departing_partial(const CompiledStreetProfile& p, std::uint32_t slot, double x) {
  return partial(p, slot, x, false);
}

}  // namespace pelmor_core::streets::profile
