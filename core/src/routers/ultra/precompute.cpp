// The ULTRA precompute: one search per station representative, in parallel,
// then a stable merge.
#include "pelmor_core/routers/ultra/precompute.hpp"

#include <algorithm>

#include "pelmor_core/routers/ultra/representatives.hpp"
#include "pelmor_core/routers/ultra/stations.hpp"

namespace pelmor_core::routers::ultra {

std::vector<Shortcut> compute_shortcuts(const DayView& view, const Timetable& timetable, const Transfers& walking,
                                        std::uint32_t min_departure, std::uint32_t max_departure) {
  const std::uint32_t n = timetable.stop_count;
  const std::vector<StopIdx> station = stations(walking, n);
  std::vector<Shortcut> out = shortcuts_from_representatives(
      station, [&] { return Search(view, timetable, walking, station, n); },
      [&](Search& search, StopIdx source) { return search.run(source, min_departure, max_departure); });
  // Stable: of equal pairs the one from the smallest source stays first and is kept.
  std::stable_sort(out.begin(), out.end(), [](const Shortcut& a, const Shortcut& b) {
    return a.from != b.from ? a.from.value < b.from.value : a.to.value < b.to.value;
  });
  out.erase(std::unique(out.begin(), out.end(),
                        [](const Shortcut& a, const Shortcut& b) { return a.from == b.from && a.to == b.to; }),
            out.end());
  return out;
}

}  // namespace pelmor_core::routers::ultra
