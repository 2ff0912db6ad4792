#pragma once
// The footpaths the router tests and benchmarks add to a real feed: 120 s
// (100 m) between every two platforms of one parent station.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"
#include "pelmor_gtfs/model.hpp"

namespace pelmor_test_data {

// Edges among the first `stop_count` stops of `feed` (the timetable's stops).
inline std::vector<pelmor_core::transfers::Edge> platform_footpaths(const pelmor_gtfs::model::Feed& feed,
                                                                    std::uint32_t stop_count) {
  using pelmor_core::timetable::StopIdx;
  using pelmor_core::transfers::Edge;
  std::map<std::string, std::vector<std::uint32_t>> stations;
  for (std::uint32_t s = 0; s < feed.stops.size() && s < stop_count; ++s)
    if (feed.stops[s].parent_station) stations[*feed.stops[s].parent_station].push_back(s);
  std::vector<Edge> edges;
  for (const auto& [id, platforms] : stations)
    for (auto a : platforms)
      for (auto b : platforms)
        if (a != b) edges.push_back(Edge{StopIdx(a), StopIdx(b), 120, 100.0});
  return edges;
}

}  // namespace pelmor_test_data
