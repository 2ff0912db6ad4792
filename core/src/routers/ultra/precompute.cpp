// The ULTRA precompute: one search per station representative, in parallel,
// then a stable merge.
#include "pelmor_core/routers/ultra/precompute.hpp"

#include <algorithm>
#include <optional>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "pelmor_core/routers/ultra/stations.hpp"

namespace pelmor_core::routers::ultra {

std::vector<Shortcut> compute_shortcuts(const DayView& view, const Timetable& timetable, const Transfers& walking,
                                        std::uint32_t min_departure, std::uint32_t max_departure) {
  const std::uint32_t n = timetable.stop_count;
  const std::vector<StopIdx> station = stations(walking, n);
  std::vector<StopIdx> sources;
  for (std::uint32_t s = 0; s < n; ++s)
    if (station[s].value == s) sources.push_back(StopIdx(s));

  // Each source's list lands in its own slot, so the join below does not
  // depend on which worker ran it.
  std::vector<std::vector<Shortcut>> per_source(sources.size());
  tbb::enumerable_thread_specific<std::optional<Search>> searches;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, sources.size()), [&](const tbb::blocked_range<std::size_t>& r) {
    std::optional<Search>& search = searches.local();
    if (!search) search.emplace(view, timetable, walking, station, n);
    for (std::size_t i = r.begin(); i != r.end(); ++i)
      per_source[i] = search->run(sources[i], min_departure, max_departure);
  });

  std::size_t total = 0;
  for (const auto& list : per_source) total += list.size();
  std::vector<Shortcut> out;
  out.reserve(total);
  for (auto& list : per_source) {
    out.insert(out.end(), list.begin(), list.end());
    list = {};
  }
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
