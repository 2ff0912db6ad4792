// Street footpaths: one multi-source walk per linked stop.
#include "pelmor_core/streets/footpaths.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <numeric>
#include <tuple>
#include <unordered_map>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "pelmor_core/streets/reach.hpp"
#include "pelmor_core/streets/search.hpp"

namespace pelmor_core::streets {
namespace {

// A stop's snaps without repeats: a link given again (same edge, fraction and
// connector) seeds the same walk again and changes no distance, so only its
// first copy is kept, in stored order; the walk's work is then per distinct link.
void drop_repeated(std::vector<Snap>& snaps) {
  // Computes walking transfers between stops over the street graph. The stored stop links are
  // grouped by stop and each group is deduplicated; one multi-source walk from all of a stop's
  // snaps then finds the other stops within the time limit. Groups run in parallel, and each task
  // writes only its own row vector. The rows are then joined and sorted by (from, to), so the
  // output order does not depend on scheduling. Fewer than two snaps cannot contain a repeat.
  if (snaps.size() < 2) return;
  // With the index as the last key field the order is total, so among equal snaps the earliest
  // stored one sorts first and is the copy kept.
  auto key = [&](std::uint32_t i) {
    return std::tuple(snaps[i].edge, std::bit_cast<std::uint64_t>(snaps[i].fraction),
                      std::bit_cast<std::uint64_t>(snaps[i].distance), i);
  };
  std::vector<std::uint32_t> order(snaps.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
  std::vector<char> repeated(snaps.size(), 0);
  for (std::size_t k = 1; k < order.size(); ++k) {
    const Snap& a = snaps[order[k - 1]];
    const Snap& b = snaps[order[k]];
    if (a.edge == b.edge && std::bit_cast<std::uint64_t>(a.fraction) == std::bit_cast<std::uint64_t>(b.fraction) &&
        std::bit_cast<std::uint64_t>(a.distance) == std::bit_cast<std::uint64_t>(b.distance))
      repeated[order[k]] = 1;
  }
  // Compacting in index order keeps the survivors in their stored order.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < snaps.size(); ++i)
    if (!repeated[i]) snaps[kept++] = snaps[i];
  snaps.resize(kept);
}

}  // namespace

std::vector<FootpathRow> stop_transfers(const graph::StreetNetwork& g, double speed, double max_seconds) {
  std::vector<FootpathRow> out;
  // An invalid speed or time limit yields an empty result rather than an error.
  if (!search::valid_walk(speed, max_seconds)) return out;
  std::unordered_map<std::uint32_t, std::vector<Snap>> by_stop;
  for (const graph::StoredLink& l : g.stop_links.links) by_stop[l.stop].push_back(link_snap(l));
  std::vector<std::pair<std::uint32_t, std::vector<Snap>>> groups(by_stop.begin(), by_stop.end());
  // unordered_map iteration order is unspecified, so groups are sorted by stop before rows are
  // assigned to them.
  std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& group : groups) drop_repeated(group.second);
  std::vector<std::vector<FootpathRow>> rows(groups.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, groups.size()), [&](const auto& r) {
    for (std::size_t k = r.begin(); k < r.end(); ++k) {
      const timetable::StopIdx from(groups[k].first);
      for (const WalkedStop& w : reachable_from_snaps(g, groups[k].second, speed, max_seconds))
        if (w.stop != from) rows[k].push_back({from, w.stop, w.seconds, w.meters});
    }
  });
  for (auto& group_rows : rows) out.insert(out.end(), group_rows.begin(), group_rows.end());
  std::sort(out.begin(), out.end(), [](const FootpathRow& a, const FootpathRow& b) {
    return std::pair(a.from, a.to) < std::pair(b.from, b.to);
  });
  return out;
}

}  // namespace pelmor_core::streets
