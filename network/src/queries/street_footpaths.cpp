// The walking footpaths of a street payload: the checks, a transient walking
// graph and the footpath search over its linked stops.
#include "pelmor_network/queries/street_footpaths.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "pelmor_core/streets/footpaths.hpp"

namespace pelmor_network::queries {

namespace {

// The stop count the links make: the largest position plus one.
std::optional<std::uint32_t> linked_stop_count(const std::vector<StopLink>& links) {
  // Starting at zero means an empty link list yields zero stops, and the build then sees no stop
  // positions at all.
  std::uint32_t count = 0;
  for (const StopLink& link : links) {
    // A position equal to the largest 32-bit value would make `link.stop + 1` wrap to zero, so it
    // is reported as out of range instead. Otherwise the count is the highest position plus one:
    // links at stops 0, 4 and 2 give a count of 5.
    if (link.stop == std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    count = std::max(count, link.stop + 1);
  }
  return count;
}

}  // namespace

QueryResult<StreetFootpaths> street_footpaths(StreetFootpathsQuery query) {
  // `isfinite` rejects NaN and both infinities before the sign test, so every non-number fails
  // here with the speed message.
  if (!std::isfinite(query.walking_speed) || query.walking_speed <= 0.0)
    return value_error("walking_speed must be a positive, finite number");
  if (!std::isfinite(query.max_seconds) || query.max_seconds < 0.0)
    return value_error("max_seconds must be a non-negative, finite number");
  // 4294967295.0 is the largest 32-bit unsigned value; any budget above it is refused before any
  // graph is built.
  if (query.max_seconds > 4294967295.0) return value_error("max_seconds overflows the router clock; narrow it");
  // The count has to be taken here, because the links are moved into the build payload two lines
  // later.
  const auto stop_count = linked_stop_count(query.stop_links);
  if (!stop_count) return value_error("stop link position out of range");

  // The graph is built for this one call, without attributes or elevations, and is dropped when
  // the function returns. Moving the links is possible because the query was taken by value.
  auto graph = streets::graph::build_network({.vertex_count = query.vertex_count,
                                              .stop_count = *stop_count,
                                              .edges = query.edges,
                                              .coordinate_offsets = query.coordinate_offsets,
                                              .longitudes = query.longitudes,
                                              .latitudes = query.latitudes,
                                              .stop_links = std::move(query.stop_links),
                                              .attributes = nullptr,
                                              .elevations = std::nullopt});
  // A failed build is returned as a value error that carries the builder's own message.
  if (!graph) return value_error(graph.error().message());
  const auto rows = streets::stop_transfers(*graph, query.walking_speed, query.max_seconds);

  StreetFootpaths out;
  // The four columns run in parallel: index i of each one describes the same stop-to-stop
  // footpath.
  out.from_index.resize(rows.size());
  out.to_index.resize(rows.size());
  out.seconds.resize(rows.size());
  out.meters.resize(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out.from_index[i] = rows[i].from.value;
    out.to_index[i] = rows[i].to.value;
    out.seconds[i] = rows[i].seconds;
    out.meters[i] = rows[i].meters;
  }
  return out;
}

}  // namespace pelmor_network::queries
