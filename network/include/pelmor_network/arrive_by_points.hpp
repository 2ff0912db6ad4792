#pragma once
// Arrive-by travel times between coordinate points: one reverse search per
// destination from its walked stops, the origins' walked stops composed over
// its state lists beside the direct walk, per deadline or per minute mark.
#include "pelmor_network/engine.hpp"
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/point_links.hpp"
#include "pelmor_network/point_matrix.hpp"
#include "pelmor_core/routers/common/progress.hpp"
#include "pelmor_core/routers/reverse/products.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/streets/graph.hpp"

namespace pelmor_network::points {

// An arrive-by point query after every check.
struct ArriveByPointQuery {
  std::span<const streets::LatLon> origins;
  std::span<const streets::LatLon> destinations;
  // The deadlines, ascending: the deadline alone, or the minute marks of an
  // arrival window.  Every reverse search runs at the last.
  std::span<const std::uint32_t> marks;
  // 0-based ranks among marks.size() sorted durations, one per result value
  // of a cell (the single rank 0 for a one-deadline matrix).
  std::span<const std::size_t> ranks;
  // Shared by every request: services, exclusions and max_transfers; its
  // access, egress and departure are replaced per destination.
  const routers::router::Request& prototype;
  WalkLimits limits;
};

// Per origin, destination and rank (origin-, then destination-major) the
// ranked value among the per-mark durations of the cell: at each mark the
// duration of the winner under the complete-journey order (later departure
// from the origin, fewer rides, earlier arrival) among the origin's access
// walks followed by a journey of the destination's search arriving by the
// mark, and the direct walk placed to arrive exactly at the mark; 4294967295
// where nothing competes.  Runs on the caller's task pool.
PointMatrix arrive_by_from_points(const TransportNetwork& net, const streets::graph::StreetNetwork& g,
                                  const ArriveByPointQuery& query, const routers::common::Progress& progress);

// The ranked per-mark durations of one cell: one origin's access rows over a
// destination's state lists, with the direct walk of `walk` seconds when
// present.  `scratch` is the caller's reusable buffer; `durations` holds
// marks.size() values on entry and is overwritten.
void point_cell(const routers::reverse::search::StateLists& states, const EgressTable& access,
                std::optional<std::uint32_t> walk, std::span<const std::uint32_t> marks,
                std::span<const std::size_t> ranks, std::vector<routers::reverse::search::StateEntry>& scratch,
                std::span<std::uint32_t> durations, std::uint32_t* out);

}  // namespace pelmor_network::points
