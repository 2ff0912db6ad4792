// The McULTRA precompute: one multi-criteria search per station
// representative, in parallel, then a stable merge keeping the fastest walk.
#include "pelmor_core/routers/ultra/mc_precompute.hpp"

#include <algorithm>

#include "pelmor_core/routers/ultra/mc_search.hpp"
#include "pelmor_core/routers/ultra/representatives.hpp"
#include "pelmor_core/routers/ultra/stations.hpp"

namespace pelmor_core::routers::mcultra {

std::vector<Shortcut> compute_mcultra_shortcuts(const DayView& view, const Timetable& timetable,
                                                const Transfers& walking, const TripGeometry& geometry,
                                                std::span<const double> factors, std::uint32_t min_departure,
                                                std::uint32_t max_departure) {
  const std::uint32_t n = timetable.stop_count;
  const std::vector<StopIdx> station = ultra::stations(walking, n);
  std::vector<Shortcut> out = ultra::shortcuts_from_representatives(
      station, [&] { return Search(view, timetable, walking, geometry, factors, station, n); },
      [&](Search& search, StopIdx source) { return search.run(source, min_departure, max_departure); });
  // Stable: of equal keys the one from the smallest source stays first and is kept.
  std::stable_sort(out.begin(), out.end(), [](const Shortcut& a, const Shortcut& b) {
    if (a.from != b.from) return a.from.value < b.from.value;
    return a.to != b.to ? a.to.value < b.to.value : a.seconds < b.seconds;
  });
  out.erase(std::unique(out.begin(), out.end(),
                        [](const Shortcut& a, const Shortcut& b) { return a.from == b.from && a.to == b.to; }),
            out.end());
  return out;
}

}  // namespace pelmor_core::routers::mcultra
