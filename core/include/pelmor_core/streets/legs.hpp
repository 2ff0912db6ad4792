#pragma once
// Directed street legs: metres, prices and timed pieces of a winning route,
// and the assembled leg with its line from origin to destination.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pelmor_core/streets/directed.hpp"
#include "pelmor_core/streets/paths.hpp"

namespace pelmor_core::streets::directed {

// (edge, share of it travelled, unrounded seconds spent on it).
struct TimedPiece {
  std::uint32_t edge = 0;
  double share = 0.0;
  double seconds = 0.0;
  friend bool operator==(const TimedPiece&, const TimedPiece&) = default;
};

struct StreetLeg {
  std::vector<paths::Point> coordinates;  // (longitude, latitude)
  std::vector<TimedPiece> edges;
  double street_meters = 0.0;
  double connector_meters = 0.0;
  std::uint32_t seconds = 0;
};

using MetresMemo = std::unordered_map<std::uint32_t, double>;
using SuffixMemo = std::unordered_map<std::uint32_t, std::pair<double, double>>;  // vertex -> (metres, finish)

// Metres along the route's edges, sharing the running sums of one search tree.
double chain_meters(const graph::StreetNetwork& g, const std::vector<std::uint32_t>& vertices,
                    const std::vector<std::uint32_t>& edges, MetresMemo& memo);

// (metres to the destination edge's entry vertex, its end) along a reverse search tree.
std::pair<double, double> suffix_meters(const graph::StreetNetwork& g, std::uint32_t v,
                                        std::span<const Endpoint> endpoints, const DirectedState& state,
                                        SuffixMemo& memo);

std::uint64_t route_millis(const graph::StreetNetwork& g, const Snap& origin, const Snap& destination,
                           const std::optional<WinningRoute>& route, const CompiledStreetProfile& p);

std::vector<TimedPiece> route_edges(const graph::StreetNetwork& g, const Snap& origin, const Snap& destination,
                                    const std::optional<WinningRoute>& route, const CompiledStreetProfile& p);

// Coordinates enter as (latitude, longitude).
StreetLeg assemble_leg(const graph::StreetNetwork& g, const Snap& origin, const Snap& destination,
                       const CompiledStreetProfile& search_profile, const CompiledStreetProfile* time_profile,
                       std::pair<double, double> origin_point, std::pair<double, double> destination_point,
                       std::uint64_t cost, const DirectedState& state, MetresMemo& memo);

std::optional<StreetLeg> directed_leg(const graph::StreetNetwork& g, const Snap& origin, const Snap& destination,
                                      const CompiledStreetProfile& p, std::pair<double, double> origin_point,
                                      std::pair<double, double> destination_point, double max_seconds);

}  // namespace pelmor_core::streets::directed
