// Zone fares: the cheapest chain of zone products covering a journey's legs,
// a dynamic programme from the last leg back to the first.
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "pelmor_core/fares/tables.hpp"
#include "pelmor_core/invariant.hpp"

namespace pelmor_core::fares {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool within(ZoneMask set, ZoneMask zones) { return (set & ~zones) == 0; }

}  // namespace

double ZoneFares::price(std::span<const FareLeg> legs) const {
  const std::size_t n = legs.size();
  if (n == 0) return 0.0;

  // The zone set {board zone, alight zone} of every leg.
  std::vector<ZoneMask> leg_zones(n);
  for (std::size_t i = 0; i < n; ++i) {
    const StopIdx stops[2] = {legs[i].board_stop, legs[i].alight_stop};
    ZoneMask set = 0;
    for (const StopIdx s : stops) {
      check_invariant(s.value < stop_zone.size(), "fare leg stop outside the fare zones");
      const std::uint32_t zone = stop_zone[s.value];
      if (zone == kNoZone) return kNaN;
      check_invariant(zone < kZoneCount, "fare zone index out of range");
      set |= ZoneMask{1} << zone;
    }
    leg_zones[i] = set;
  }

  // best[i]: the cheapest cover of legs i.. (NaN while none is known).
  std::vector<double> best(n + 1, kNaN);
  best[n] = 0.0;
  for (std::size_t i = n; i-- > 0;) {
    for (const ZoneProduct& p : products) {
      if (!within(leg_zones[i], p.zones)) continue;
      std::size_t last = i;
      for (std::size_t j = i + 1; j < n; ++j) {
        // The validity window runs from the run's first boarding; the
        // difference wraps as unsigned 32-bit seconds.
        const std::uint32_t since = legs[j].board_time - legs[i].board_time;
        if (!within(leg_zones[j], p.zones) || !(double(since) <= p.validity) || j - i > p.transfer_limit) break;
        last = j;
      }
      for (std::size_t e = i; e <= last; ++e) {
        const double candidate = p.price + best[e + 1];
        if (std::isnan(best[i]) || candidate < best[i]) best[i] = candidate;
      }
    }
  }
  return best[0];
}

}  // namespace pelmor_core::fares
