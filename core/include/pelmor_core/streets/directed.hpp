#pragma once
// Directed street searches in whole milliseconds: per-thread state, seeds and
// endpoints, the same-edge route, A* with its lower bound, Dijkstra both ways.
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "pelmor_core/ch/min_queue.hpp"
#include "pelmor_core/streets/graph.hpp"
#include "pelmor_core/streets/numeric.hpp"
#include "pelmor_core/streets/profile.hpp"
#include "pelmor_core/streets/scratch.hpp"
#include "pelmor_core/streets/snap.hpp"

namespace pelmor_core::streets::directed {

using profile::CompiledStreetProfile;

inline constexpr std::uint64_t kUnreached = 18446744073709551615ull;
inline constexpr std::uint32_t kNone = 4294967295u;
inline constexpr std::pair<std::uint32_t, std::uint32_t> kNoPrevious{kNone, kNone};

inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t s = a + b;
  return s < a ? kUnreached : s;
}

// A usable budget (finite, not negative) in whole milliseconds, rounded down.
inline std::optional<std::uint64_t> millis_budget(double max_seconds) {
  if (!std::isfinite(max_seconds) || max_seconds < 0.0) return std::nullopt;
  return saturate_cast<std::uint64_t>(std::floor(max_seconds * 1000.0));
}

// Milliseconds reported as whole seconds: ceil(ms / 1000 - 1e-6), clamped.
inline std::uint32_t whole_seconds(std::uint64_t ms) {
  return saturate_cast<std::uint32_t>(std::ceil(static_cast<double>(ms) / 1000.0 - 0.000001));
}

// Connectors shorter than a micrometre are a point lying on its street: the
// foot point of a coordinate on an edge comes back a rounding residue away
// (degrees differenced near 180 carry about 4e-9 m of it), while stored
// coordinates are 1e-7 degree (about a centimetre) apart.
inline constexpr double ON_STREET_METRES = 1e-6;

// The metres a connector counts: none for a point on its street.
inline double connector_metres(double metres) { return metres < ON_STREET_METRES ? 0.0 : metres; }

// Milliseconds of a connector of the given metres at the profile's connector speed.
inline std::uint64_t connector_millis(const CompiledStreetProfile& p, double metres) {
  return saturate_cast<std::uint64_t>(std::ceil(connector_metres(metres) / p.definition.connector_speed * 1000.0));
}

// An origin seed or a destination endpoint at one end vertex of a snapped edge.
struct Endpoint {
  std::uint32_t vertex = 0;
  std::uint64_t millis = 0;  // origin to vertex (seed) or vertex to destination (endpoint)
  double end = 0.0;          // 0.0 the edge's from vertex, 1.0 its to vertex
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// At most two endpoints, kept inline.
struct Endpoints {
  std::array<Endpoint, 2> items{};
  std::uint32_t count = 0;
  void push(Endpoint e) { items[count++] = e; }
  const Endpoint* begin() const { return items.data(); }
  const Endpoint* end() const { return items.data() + count; }
  bool empty() const { return count == 0; }
  std::size_t size() const { return count; }
  const Endpoint& operator[](std::size_t i) const { return items[i]; }
  operator std::span<const Endpoint>() const { return {items.data(), count}; }
};

struct AstarEntry {
  std::uint64_t estimate;
  std::uint64_t cost;
  std::uint32_t vertex;
  friend bool operator<(const AstarEntry& a, const AstarEntry& b) {
    return std::tie(a.estimate, a.cost, a.vertex) < std::tie(b.estimate, b.cost, b.vertex);
  }
};

struct DirectedState {
  std::vector<std::uint64_t> labels;
  std::vector<std::uint32_t> touched;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> previous;  // (vertex, edge)
  ch::MinQueue heap;                                               // (cost, vertex)
  ch::BasicMinQueue<AstarEntry> astar_heap;

  void prepare(std::uint32_t n);
  void prepare_with_previous(std::uint32_t n);
  // (vertex, cost) of every reached vertex in the order it was first reached.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> settled() const;
  bool reached(std::uint32_t v) const { return labels[v] != kUnreached; }
};

// The calling thread's directed search state; never borrowed twice at once.
inline ScratchBorrow<DirectedState> borrow_directed_state() { return borrow_thread_scratch<DirectedState>(); }

// (forward slot, reverse slot) of an edge, either possibly absent.
std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>> edge_slots(const graph::StreetNetwork& g,
                                                                                 std::uint32_t edge);
std::optional<std::uint32_t> slot_between(const graph::StreetNetwork& g, std::uint32_t from, std::uint32_t to,
                                          std::uint32_t edge);
// The slot of a route's arc; its absence is a broken invariant.
std::uint32_t arc_slot(const graph::StreetNetwork& g, std::uint32_t from, std::uint32_t to, std::uint32_t edge);

inline bool permitted(const CompiledStreetProfile& p, std::optional<std::uint32_t> slot) {
  return slot && p.permitted(*slot);
}

Endpoints directed_seeds(const graph::StreetNetwork& g, const Snap& origin, const CompiledStreetProfile& p);
Endpoints directed_egress(const graph::StreetNetwork& g, const Snap& destination, const CompiledStreetProfile& p);
std::optional<std::uint64_t> same_edge_millis(const graph::StreetNetwork& g, const Snap& origin,
                                              const Snap& destination, const CompiledStreetProfile& p);

// Upper bound of the speed at which any permitted slot covers its edge's chord.
double chord_speed_bound(const graph::StreetNetwork& g, const CompiledStreetProfile& p);
// The profile's cached bound, computed on first use.
double speed_bound(const graph::StreetNetwork& g, const CompiledStreetProfile& p);

// A lower bound of the remaining cost to a destination's endpoints.
struct AstarHeuristic {
  double centre_lon = 0.0;
  double centre_lat = 0.0;
  double scale_lon = 0.0;
  double scale_lat = 0.0;
  double radius = 1.0;
  double millis_per_metre = 0.0;
  std::uint64_t base_millis = 0;

  static AstarHeuristic make(const graph::StreetNetwork& g, std::span<const Endpoint> seeds, std::span<const Endpoint> endpoints,
                             double speed, std::uint64_t budget);
  std::uint64_t estimate_at(double lon, double lat) const;
  std::uint64_t estimate(const graph::StreetNetwork& g, std::uint32_t v) const {
    const auto [lon, lat] = g.vertex_coordinates()[v];
    return estimate_at(lon, lat);
  }
};

std::optional<std::uint64_t> directed_astar(const graph::StreetNetwork& g, const CompiledStreetProfile& p,
                                            std::span<const Endpoint> seeds, const Snap& destination,
                                            std::optional<std::uint64_t> initial, std::uint64_t budget,
                                            DirectedState& state);
void directed_dijkstra(const graph::StreetNetwork& g, const CompiledStreetProfile& p, std::span<const Endpoint> seeds,
                       std::uint64_t budget, DirectedState& state);
void directed_dijkstra_reverse(const graph::StreetNetwork& g, const CompiledStreetProfile& p,
                               std::span<const Endpoint> endpoints, std::uint64_t budget, DirectedState& state);

// The same searches also recording predecessors, with the (vertex, edge) tie rule.
std::optional<std::uint64_t> directed_astar_with_paths(const graph::StreetNetwork& g, const CompiledStreetProfile& p,
                                                       std::span<const Endpoint> seeds, const Snap& destination,
                                                       std::optional<std::uint64_t> initial, std::uint64_t budget,
                                                       DirectedState& state);
void directed_dijkstra_with_paths(const graph::StreetNetwork& g, const CompiledStreetProfile& p,
                                  std::span<const Endpoint> seeds, std::uint64_t budget, DirectedState& state);
void directed_dijkstra_reverse_with_paths(const graph::StreetNetwork& g, const CompiledStreetProfile& p,
                                          std::span<const Endpoint> endpoints, std::uint64_t budget, DirectedState& state);

// Cost to the destination after a forward search from the origin's seeds.
std::optional<std::uint64_t> arrival_millis(const graph::StreetNetwork& g, const Snap& origin,
                                            const Snap& destination, const CompiledStreetProfile& p,
                                            std::uint64_t budget, const DirectedState& state);
// The same with the destination's endpoints (`directed_egress`) computed once by the caller.
std::optional<std::uint64_t> arrival_millis(const graph::StreetNetwork& g, const Snap& origin,
                                            const Snap& destination, std::span<const Endpoint> endpoints,
                                            const CompiledStreetProfile& p, std::uint64_t budget,
                                            const DirectedState& state);

// The chain of the winning route from a seed vertex to a destination endpoint.
struct WinningRoute {
  std::vector<std::uint32_t> vertices;
  std::vector<std::uint32_t> edges;
  double start = 0.0;
  double finish = 0.0;
};

// None when the direct route along the shared edge wins.
std::optional<WinningRoute> winning_route(const graph::StreetNetwork& g, const Snap& origin, const Snap& destination,
                                          const CompiledStreetProfile& p, std::uint64_t cost,
                                          const DirectedState& state);

}  // namespace pelmor_core::streets::directed
