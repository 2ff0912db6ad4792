#pragma once
// The parallel loop both shortcut precomputes share: one search per station
// representative, one reusable search state per work piece, and the lists
// joined in source order.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "pelmor_core/routers/ultra/search.hpp"

namespace pelmor_core::routers::ultra {

// `make()` builds a search state on a work piece's first source;
// `state.run(source)` gives one source's shortcuts.  The join does not
// depend on which worker ran which source.
template <class Make, class Run>
std::vector<Shortcut> shortcuts_from_representatives(std::span<const StopIdx> station, Make&& make, Run&& run) {
  std::vector<StopIdx> sources;
  for (std::uint32_t s = 0; s < station.size(); ++s)
    if (station[s].value == s) sources.push_back(StopIdx(s));

  using State = decltype(make());
  std::vector<std::vector<Shortcut>> per_source(sources.size());
  tbb::enumerable_thread_specific<std::optional<State>> states;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, sources.size()), [&](const tbb::blocked_range<std::size_t>& r) {
    std::optional<State>& state = states.local();
    if (!state) state.emplace(make());
    for (std::size_t i = r.begin(); i != r.end(); ++i) per_source[i] = run(*state, sources[i]);
  });

  std::size_t total = 0;
  for (const auto& list : per_source) total += list.size();
  std::vector<Shortcut> out;
  out.reserve(total);
  for (auto& list : per_source) {
    out.insert(out.end(), list.begin(), list.end());
    list = {};
  }
  return out;
}

}  // namespace pelmor_core::routers::ultra
