#pragma once
// Walking footpaths between the stops linked to a street graph.
#include <cstdint>
#include <vector>

#include "pelmor_core/streets/graph.hpp"
#include "pelmor_core/timetable.hpp"

namespace pelmor_core::streets {

struct FootpathRow {
  timetable::StopIdx from;
  timetable::StopIdx to;
  std::uint32_t seconds = 0;
  double meters = 0.0;
  friend bool operator==(const FootpathRow&, const FootpathRow&) = default;
};

// Every ordered pair of distinct linked stops within max_seconds on foot, sorted by (from, to).
std::vector<FootpathRow> stop_transfers(const graph::StreetNetwork& g, double speed, double max_seconds);

}  // namespace pelmor_core::streets
