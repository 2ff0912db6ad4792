// Construction of the street graph from caller arrays, attribute checks and
// the graph's once-only caches.
#include "pelmor_core/streets/checked.hpp"
#include "pelmor_core/streets/graph.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <numeric>
#include <unordered_set>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/streets/geo.hpp"
#include "pelmor_core/streets/numeric.hpp"

namespace pelmor_core::streets::graph {

// Builds the street graph from caller arrays and serves lazily built views of it. build_network
// validates the input, orders edges along a Hilbert curve of their first coordinates with content
// tie-breaks, and renumbers vertices by first appearance. It then densifies the polylines, lays
// out two adjacency slots per edge in offset-indexed arrays, and builds a packed spatial index.
// new_multimodal checks attribute and elevation shapes before calling it. GraphCaches holds
// results computed at most once under std::call_once: vertex coordinates, the reverse adjacency
// and the symmetry flag.
struct GraphCaches {
  // Each once_flag guards the field after it; that field is written only inside its call_once.
  std::once_flag coordinates_once;
  std::vector<std::pair<double, double>> coordinates;
  std::once_flag reverse_once;
  ReverseAdjacency reverse;
  std::once_flag symmetric_once;
  bool symmetric = false;
};

// std::once_flag can be neither copied nor moved, so the caches sit behind a unique_ptr and the
// defaulted moves transfer the pointer.
StreetNetwork::StreetNetwork() : caches_(std::make_unique<GraphCaches>()) {}
StreetNetwork::StreetNetwork(StreetNetwork&&) noexcept = default;
StreetNetwork& StreetNetwork::operator=(StreetNetwork&&) noexcept = default;
StreetNetwork::~StreetNetwork() = default;

// Reads a vertex's position off the edge of its first slot: the polyline's first point when the
// vertex is that edge's from end, otherwise its last point. A vertex with no slots has no
// position.
std::optional<std::pair<double, double>> StreetNetwork::vertex_coordinate(std::uint32_t v) const {
  check_invariant(v < vertex_count(), "vertex outside the street graph");
  const auto [first, end] = checked_slots(*this, v);
  if (first == end) return std::nullopt;
  const std::uint32_t e = checked_edge(*this, arrays.slot_edges[first]);
  const auto [first_coordinate, end_coordinate] = checked_polyline(*this, e);
  const std::uint32_t c = edge_from(e) == v ? first_coordinate : end_coordinate - 1;
  return std::pair{fixed_to_degrees(arrays.longitudes[c]), fixed_to_degrees(arrays.latitudes[c])};
}

std::span<const std::pair<double, double>> StreetNetwork::vertex_coordinates() const {
  std::call_once(caches_->coordinates_once, [this] {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Vertices that no edge touches keep NaN pairs. The returned span stays valid while the
    // network lives, since the vector is written only inside this call_once.
    std::vector<std::pair<double, double>> out(vertex_count(), {nan, nan});
    for (std::uint32_t v = 0; v < vertex_count(); ++v)
      if (auto c = vertex_coordinate(v)) out[v] = *c;
    caches_->coordinates = std::move(out);
  });
  return caches_->coordinates;
}

// Groups slots by target with a counting sort. Per-target counts go into offsets shifted by one, a
// prefix sum turns them into starts, and next hands out positions. With targets [1, 2, 1] on three
// vertices the counts are [0, 0, 2, 1] and the sums [0, 0, 2, 3], so vertex 1's two sources fill
// positions 0 and 1.
const ReverseAdjacency& StreetNetwork::reverse_adjacency() const {
  std::call_once(caches_->reverse_once, [this] {
    const std::uint32_t n = vertex_count();
    ReverseAdjacency r;
    r.offsets.assign(std::size_t{n} + 1, 0);
    for (std::uint32_t t : arrays.slot_targets) ++r.offsets[std::size_t{checked_vertex(t, n)} + 1];
    for (std::uint32_t v = 0; v < n; ++v) r.offsets[v + 1] += r.offsets[v];
    r.sources.resize(arrays.slot_targets.size());
    r.slots.resize(arrays.slot_targets.size());
    // next is offsets without its final total; with no vertices it keeps a single zero that no
    // slot uses.
    std::vector<std::uint32_t> next(r.offsets.begin(), r.offsets.end() - (n > 0 ? 1 : 0));
    // Scanning sources in order makes each target's run ascend by source and then by slot.
    for (std::uint32_t v = 0; v < n; ++v) {
      const auto [first, end] = checked_slots(*this, v);
      for (std::uint32_t s = first; s < end; ++s) {
        const std::uint32_t pos = next[arrays.slot_targets[s]]++;
        check_invariant(pos < r.sources.size(), "street adjacency offsets disagree with the slots");
        r.sources[pos] = v;
        r.slots[pos] = s;
      }
    }
    caches_->reverse = std::move(r);
  });
  return caches_->reverse;
}

namespace {

// Lengths are compared by bit pattern, so equality is exact: 0.0 and -0.0 differ, and identical
// NaN patterns match.
struct SlotKey {
  std::uint32_t source, target;
  std::uint64_t bits;
  friend bool operator==(const SlotKey&, const SlotKey&) = default;
};
struct SlotKeyHash {
  std::size_t operator()(const SlotKey& k) const noexcept {
    // Mixes source and target into one 64-bit word, then folds in the length bits; the hash only
    // spreads keys, and operator== decides equality.
    std::uint64_t h = (std::uint64_t{k.source} << 32 | k.target) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h ^ (k.bits + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2)));
  }
};

}  // namespace

// True when every (source, target, length) triple has its mirror (target, source, same length
// bits). The set ignores multiplicity, so two parallel edges one way against one edge back still
// count as symmetric, and a self-loop mirrors itself.
bool StreetNetwork::is_symmetric() const {
  std::call_once(caches_->symmetric_once, [this] {
    std::unordered_set<SlotKey, SlotKeyHash> keys;
    keys.reserve(arrays.slot_targets.size());
    for (std::uint32_t v = 0; v < vertex_count(); ++v)
      for (std::uint32_t s = checked_slots(*this, v).first; s < end_slot(v); ++s)
        keys.insert({v, arrays.slot_targets[s], std::bit_cast<std::uint64_t>(arrays.slot_lengths[s])});
    bool symmetric = true;
    for (const SlotKey& k : keys)
      if (!keys.contains({k.target, k.source, k.bits})) {
        symmetric = false;
        break;
      }
    caches_->symmetric = symmetric;
  });
  return caches_->symmetric;
}

// Lists (vertex, link index) for each link's from and to vertex, once when the two are equal.
// Sorting puts each vertex's links in one contiguous run ordered by link index.
std::vector<std::pair<std::uint32_t, std::uint32_t>> build_vertex_links(std::span<const StoredLink> links) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  out.reserve(2 * links.size());
  for (std::size_t n = 0; n < links.size(); ++n) {
    out.emplace_back(links[n].from, static_cast<std::uint32_t>(n));
    if (links[n].to != links[n].from) out.emplace_back(links[n].to, static_cast<std::uint32_t>(n));
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// Every shape and code failure uses this error with a zero payload, so the failing array is not
// reported.
StreetError shape_error() { return {StreetErrorKind::AttributeShape, 0, 0}; }

template <class T>
bool all_at_most(std::span<const T> values, unsigned max) {
  return std::all_of(values.begin(), values.end(), [max](T v) { return v <= max; });
}

// The float is read as IEEE 754 bits. +0.0 is 0, every pattern with the sign bit set lies above
// the bound, and the bound is one below +infinity's pattern. So only positive finite values pass,
// subnormals included, while infinities and NaN fail.
bool valid_speed(float s) {
  const auto bits = std::bit_cast<std::uint32_t>(s);
  return bits >= 1 && bits <= 2139095039u;
}

// Only infinities are rejected; NaN passes.
bool no_infinite(std::span<const float> values) {
  return std::none_of(values.begin(), values.end(), [](float v) { return std::isinf(v); });
}

}  // namespace

// Per-slot arrays need 2E entries and per-edge arrays E. Class codes must index into their tables,
// so a code equal to the table size fails.
std::expected<void, StreetError> check_street_attributes(const StreetAttributes& a, std::size_t edge_count) {
  if (a.adj_access.size() != 2 * edge_count || a.adj_facility.size() != 2 * edge_count ||
      a.edge_highway.size() != edge_count || a.edge_surface.size() != edge_count ||
      a.edge_smoothness.size() != edge_count || a.edge_flags.size() != edge_count)
    return std::unexpected(shape_error());
  if (!all_at_most<std::uint8_t>(a.edge_highway, kHighwayCodes - 1) ||
      !all_at_most<std::uint8_t>(a.edge_surface, kSurfaceCodes - 1) ||
      !all_at_most<std::uint8_t>(a.edge_smoothness, kSmoothnessCodes - 1))
    return std::unexpected(shape_error());
  return {};
}

// Speeds and junctions are per slot; every speed must be positive and finite, and every junction
// at most kMaxJunction.
std::expected<void, StreetError> check_car_attributes(const CarAttributes& c, std::size_t edge_count) {
  if (c.speeds.size() != 2 * edge_count || c.junctions.size() != 2 * edge_count)
    return std::unexpected(shape_error());
  if (!std::all_of(c.speeds.begin(), c.speeds.end(), valid_speed) ||
      !all_at_most<std::uint8_t>(c.junctions, kMaxJunction))
    return std::unexpected(shape_error());
  return {};
}

namespace {

// Checks run in a fixed order and the first failure is returned, so a payload with several faults
// reports the earliest one.
std::expected<void, StreetError> check_input(std::uint32_t vertex_count, std::uint32_t stop_count,
                                             std::span<const InputEdge> edges,
                                             std::span<const std::uint32_t> offsets, std::span<const double> lons,
                                             std::span<const double> lats, std::span<const StopLink> links) {
  const std::size_t e_count = edges.size();
  // The size test comes first, so offsets has at least one entry before offsets[0] and back() are
  // read.
  if (offsets.size() != e_count + 1 || offsets[0] != 0 || lons.size() != lats.size() ||
      offsets.back() != static_cast<std::uint32_t>(lons.size()))
    return std::unexpected(StreetError{StreetErrorKind::CoordinateOffsetsMismatch, 0, 0});
  const std::size_t c_count = lons.size();
  for (std::size_t i = 0; i < e_count; ++i) {
    const std::uint32_t start = offsets[i], end = offsets[i + 1];
    // Offsets must not decrease and must stay within the coordinate arrays.
    if (end < start || end > c_count)
      return std::unexpected(StreetError{StreetErrorKind::CoordinateOffsetsMismatch, 0, 0});
    // Every edge needs two coordinates, because densify and build_network read its first and last.
    if (end - start < 2) return std::unexpected(StreetError{StreetErrorKind::TooFewCoordinates, i, 0});
    for (std::uint32_t c = start; c < end; ++c)
      if (!std::isfinite(lons[c]) || !std::isfinite(lats[c]))
        return std::unexpected(StreetError{StreetErrorKind::NonFiniteCoordinate, i, 0});
    if (edges[i].from >= vertex_count || edges[i].to >= vertex_count)
      return std::unexpected(StreetError{StreetErrorKind::EndpointOutOfRange, i, vertex_count});
    if (!std::isfinite(edges[i].length) || edges[i].length < 0.0)
      return std::unexpected(StreetError{StreetErrorKind::InvalidLength, i, 0});
  }
  for (std::size_t j = 0; j < links.size(); ++j) {
    const StopLink& l = links[j];
    if (l.edge >= e_count)
      return std::unexpected(
          StreetError{StreetErrorKind::LinkEdgeOutOfRange, j, static_cast<std::uint32_t>(e_count)});
    // Unlike the other link errors, this one carries the stop index rather than the link index.
    if (l.stop >= stop_count) return std::unexpected(StreetError{StreetErrorKind::StopOutOfRange, l.stop, stop_count});
    // Written so that a NaN fraction fails both comparisons and is rejected.
    if (!(l.fraction >= 0.0 && l.fraction <= 1.0) || !std::isfinite(l.connector) || l.connector < 0.0)
      return std::unexpected(StreetError{StreetErrorKind::InvalidLink, j, 0});
  }
  // Checked before anything is sized by the vertex count.  The count cannot
  // pass the bound with 2^31 edges or more, so the edge count fits the payload.
  if (vertex_count > 2 * std::uint64_t{e_count} + kMaxUntouchedVertices)
    return std::unexpected(
        StreetError{StreetErrorKind::TooManyVertices, vertex_count, static_cast<std::uint32_t>(e_count)});
  return {};
}

// Three-way comparison helper: first difference decides.
template <class T>
int cmp(const T& a, const T& b) {
  // Uses only operator<, so it works for any ordered type, returning -1, 1 or 0.
  return a < b ? -1 : (b < a ? 1 : 0);
}

// An edge's primary sort key: Hilbert key, first and last fixed-point coordinates, length bits,
// and the caller's endpoint numbers, compared in that order by compare_records.
struct SortRecord {
  std::uint64_t key;
  std::int32_t x0, y0, x1, y1;
  std::uint64_t length_bits;
  std::uint32_t from, to;
};

int compare_records(const SortRecord& a, const SortRecord& b) {
  if (int c = cmp(a.key, b.key)) return c;
  if (int c = cmp(a.x0, b.x0)) return c;
  if (int c = cmp(a.y0, b.y0)) return c;
  if (int c = cmp(a.x1, b.x1)) return c;
  if (int c = cmp(a.y1, b.y1)) return c;
  if (int c = cmp(a.length_bits, b.length_bits)) return c;
  if (int c = cmp(a.from, b.from)) return c;
  return cmp(a.to, b.to);
}

}  // namespace

// Validation runs before any array is sized by the vertex count. Edges are sorted and vertices
// renumbered before slots, links and attributes are laid out, since all of those use the new
// numbers.
std::expected<StreetNetwork, StreetError> build_network(StreetPayload payload) {
  const std::uint32_t vertex_count = payload.vertex_count;
  const std::span<const InputEdge> edges = payload.edges;
  const std::span<const std::uint32_t> offsets = payload.coordinate_offsets;
  const std::span<const double> lons = payload.longitudes, lats = payload.latitudes;
  const MultimodalInput* attrs = payload.attributes;
  const std::optional<std::span<const float>> elevations = payload.elevations;
  if (auto ok = check_input(vertex_count, payload.stop_count, edges, offsets, lons, lats, payload.stop_links); !ok)
    return std::unexpected(ok.error());
  const std::size_t e_count = edges.size();
  // Slot and edge numbers are u32: 2E slots must not wrap.
  check_invariant(e_count <= 2147483647u, "street graph has more edges than u32 slot numbers allow");

  // Fixed-point coordinates and their bounding box.
  std::vector<std::int32_t> xs(lons.size()), ys(lats.size());
  // The bounds start inverted so the first coordinate sets them; with no coordinates they stay
  // inverted, but no record reads them.
  std::int32_t min_x = std::numeric_limits<std::int32_t>::max(), min_y = min_x;
  std::int32_t max_x = std::numeric_limits<std::int32_t>::min(), max_y = max_x;
  for (std::size_t c = 0; c < xs.size(); ++c) {
    xs[c] = degrees_to_fixed(lons[c]);
    ys[c] = degrees_to_fixed(lats[c]);
    min_x = std::min(min_x, xs[c]);
    min_y = std::min(min_y, ys[c]);
    max_x = std::max(max_x, xs[c]);
    max_y = std::max(max_y, ys[c]);
  }

  // Hilbert order of the edges' first coordinates, ties broken by content.
  std::vector<SortRecord> records(e_count);
  for (std::size_t i = 0; i < e_count; ++i) {
    const std::uint32_t b = offsets[i], l = offsets[i + 1] - 1;
    // The first coordinate is quantised against the bounding box and mapped to a Hilbert key, so
    // edges that start near each other tend to get nearby numbers.
    records[i] = {index::hilbert_key(index::quantise(xs[b], min_x, max_x), index::quantise(ys[b], min_y, max_y)),
                  xs[b],
                  ys[b],
                  xs[l],
                  ys[l],
                  std::bit_cast<std::uint64_t>(edges[i].length),
                  edges[i].from,
                  edges[i].to};
  }
  // Compares whole polylines point by point and then by point count, so a polyline that is a
  // prefix of another sorts first.
  auto compare_polylines = [&](std::size_t a, std::size_t b) {
    const std::uint32_t na = offsets[a + 1] - offsets[a], nb = offsets[b + 1] - offsets[b];
    for (std::uint32_t k = 0; k < std::min(na, nb); ++k) {
      if (int c = cmp(xs[offsets[a] + k], xs[offsets[b] + k])) return c;
      if (int c = cmp(ys[offsets[a] + k], ys[offsets[b] + k])) return c;
    }
    return cmp(na, nb);
  };
  // Consulted only when attributes are supplied; car speeds are compared as bits so the order
  // stays total.
  auto compare_attributes = [&](std::size_t a, std::size_t b) {
    const MultimodalInput& m = *attrs;
    if (int c = cmp(m.edge_highway[a], m.edge_highway[b])) return c;
    if (int c = cmp(m.edge_surface[a], m.edge_surface[b])) return c;
    if (int c = cmp(m.edge_smoothness[a], m.edge_smoothness[b])) return c;
    if (int c = cmp(m.edge_flags[a], m.edge_flags[b])) return c;
    if (int c = cmp(m.access_forward[a], m.access_forward[b])) return c;
    if (int c = cmp(m.access_reverse[a], m.access_reverse[b])) return c;
    if (int c = cmp(m.facility_forward[a], m.facility_forward[b])) return c;
    if (int c = cmp(m.facility_reverse[a], m.facility_reverse[b])) return c;
    if (!m.car) return 0;
    const CarInput& car = *m.car;
    if (int c = cmp(std::bit_cast<std::uint32_t>(car.speeds_forward[a]), std::bit_cast<std::uint32_t>(car.speeds_forward[b])))
      return c;
    if (int c = cmp(std::bit_cast<std::uint32_t>(car.speeds_reverse[a]), std::bit_cast<std::uint32_t>(car.speeds_reverse[b])))
      return c;
    if (int c = cmp(car.junctions_forward[a], car.junctions_forward[b])) return c;
    return cmp(car.junctions_reverse[a], car.junctions_reverse[b]);
  };
  // Treating elevation bits as unsigned integers gives a total order even with NaN, which
  // new_multimodal lets through.
  auto compare_elevations = [&](std::size_t a, std::size_t b) {
    const std::span<const float> el = *elevations;
    const std::uint32_t na = offsets[a + 1] - offsets[a], nb = offsets[b + 1] - offsets[b];
    for (std::uint32_t k = 0; k < std::min(na, nb); ++k)
      if (int c = cmp(std::bit_cast<std::uint32_t>(el[offsets[a] + k]), std::bit_cast<std::uint32_t>(el[offsets[b] + k])))
        return c;
    return cmp(na, nb);
  };
  std::vector<std::uint32_t> order(e_count);
  std::iota(order.begin(), order.end(), 0u);
  // Two edges compare equal only when their records, polylines and any supplied attributes and
  // elevations all match; the order among such ties is whatever std::sort leaves.
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (int c = compare_records(records[a], records[b])) return c < 0;
    if (int c = compare_polylines(a, b)) return c < 0;
    if (attrs)
      if (int c = compare_attributes(a, b)) return c < 0;
    if (elevations)
      if (int c = compare_elevations(a, b)) return c < 0;
    return false;
  });
  std::vector<std::uint32_t> old_to_new(e_count);
  // This is the inverse of order: with order [2, 0, 1], old edge 2 becomes 0, edge 0 becomes 1 and
  // edge 1 becomes 2.
  for (std::uint32_t k = 0; k < e_count; ++k) old_to_new[order[k]] = k;

  // Vertices numbered by first appearance along the internal edges.
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  // Take 6 vertices and sorted edges 5→3 then 3→0: vertices 5, 3 and 0 get 0, 1 and 2, and the
  // untouched 1, 2 and 4 get 3, 4 and 5. The from end is numbered before the to end.
  std::vector<std::uint32_t> new_vertex(vertex_count, kNone);
  std::uint32_t next_vertex = 0;
  for (std::uint32_t i : order) {
    if (new_vertex[edges[i].from] == kNone) new_vertex[edges[i].from] = next_vertex++;
    if (new_vertex[edges[i].to] == kNone) new_vertex[edges[i].to] = next_vertex++;
  }
  for (std::uint32_t v = 0; v < vertex_count; ++v)
    if (new_vertex[v] == kNone) new_vertex[v] = next_vertex++;

  // Internal edges and their polylines.
  std::vector<std::uint32_t> endpoints(2 * e_count);
  std::vector<double> lengths(e_count);
  std::vector<std::uint32_t> sorted_offsets{0};
  sorted_offsets.reserve(e_count + 1);
  std::vector<std::int32_t> sorted_xs, sorted_ys;
  sorted_xs.reserve(xs.size());
  sorted_ys.reserve(ys.size());
  std::vector<float> sorted_elevations;
  if (elevations) sorted_elevations.reserve(xs.size());
  // Copies each polyline in sorted edge order; sorted_offsets grows as a running prefix, so edge
  // k's points are [sorted_offsets[k], sorted_offsets[k + 1]).
  for (std::uint32_t k = 0; k < e_count; ++k) {
    const std::uint32_t i = order[k];
    endpoints[2 * k] = new_vertex[edges[i].from];
    endpoints[2 * k + 1] = new_vertex[edges[i].to];
    lengths[k] = edges[i].length;
    for (std::uint32_t c = offsets[i]; c < offsets[i + 1]; ++c) {
      sorted_xs.push_back(xs[c]);
      sorted_ys.push_back(ys[c]);
      if (elevations) sorted_elevations.push_back((*elevations)[c]);
    }
    sorted_offsets.push_back(static_cast<std::uint32_t>(sorted_xs.size()));
  }

  StreetNetwork g;
  g.stop_links.links.reserve(payload.stop_links.size());
  // Links keep their stop, fraction and connector, take the new edge number, and carry that edge's
  // renumbered endpoints.
  for (const StopLink& l : payload.stop_links) {
    const std::uint32_t k = old_to_new[l.edge];
    g.stop_links.links.push_back({l.stop, k, l.fraction, l.connector, endpoints[2 * k], endpoints[2 * k + 1]});
  }

  // The stored coordinates, measures and index come from the densified polylines, while edge
  // lengths stay as the caller gave them.
  geo::Densified dense =
      geo::densify(sorted_offsets, sorted_xs, sorted_ys,
                   elevations ? std::optional<std::span<const float>>(sorted_elevations) : std::nullopt);

  // Adjacency: each edge's forward slot at its from vertex, then its reverse slot at its to vertex.
  std::vector<std::uint32_t> adjacency(std::size_t{vertex_count} + 1, 0);
  for (std::uint32_t k = 0; k < e_count; ++k) {
    ++adjacency[std::size_t{endpoints[2 * k]} + 1];
    ++adjacency[std::size_t{endpoints[2 * k + 1]} + 1];
  }
  for (std::uint32_t v = 0; v < vertex_count; ++v) adjacency[v + 1] += adjacency[v];
  std::vector<std::uint32_t> next(adjacency.begin(), adjacency.end() - 1);
  std::vector<std::uint32_t> slot_targets(2 * e_count), slot_edges(2 * e_count);
  std::vector<double> slot_lengths(2 * e_count);
  std::vector<std::uint8_t> adj_access, adj_facility, junctions;
  std::vector<float> speeds;
  if (attrs) {
    adj_access.resize(2 * e_count);
    adj_facility.resize(2 * e_count);
    if (attrs->car) {
      speeds.resize(2 * e_count);
      junctions.resize(2 * e_count);
    }
  }
  // dir 0 is the forward slot at from pointing to to, and dir 1 is the reverse slot at to pointing
  // back; forward attributes go to dir 0. As k ascends, each vertex's slots are ordered by edge
  // number, and a self-loop's forward slot precedes its reverse slot.
  for (std::uint32_t k = 0; k < e_count; ++k) {
    const std::uint32_t i = order[k];
    for (int dir = 0; dir < 2; ++dir) {
      const std::uint32_t at = endpoints[2 * k + dir];
      const std::uint32_t pos = next[at]++;
      slot_targets[pos] = endpoints[2 * k + 1 - dir];
      slot_lengths[pos] = lengths[k];
      slot_edges[pos] = k;
      if (attrs) {
        adj_access[pos] = dir == 0 ? attrs->access_forward[i] : attrs->access_reverse[i];
        adj_facility[pos] = dir == 0 ? attrs->facility_forward[i] : attrs->facility_reverse[i];
        if (attrs->car) {
          speeds[pos] = dir == 0 ? attrs->car->speeds_forward[i] : attrs->car->speeds_reverse[i];
          junctions[pos] = dir == 0 ? attrs->car->junctions_forward[i] : attrs->car->junctions_reverse[i];
        }
      }
    }
  }

  // The spatial index covers the densified polylines.
  index::PackedIndex packed = index::build_index(dense.offsets, dense.xs, dense.ys);

  if (attrs) {
    StreetAttributes a;
    a.adj_access = std::move(adj_access);
    a.adj_facility = std::move(adj_facility);
    a.edge_highway.resize(e_count);
    a.edge_surface.resize(e_count);
    a.edge_smoothness.resize(e_count);
    a.edge_flags.resize(e_count);
    // Per-edge attributes are gathered into the new edge order.
    for (std::uint32_t k = 0; k < e_count; ++k) {
      a.edge_highway[k] = attrs->edge_highway[order[k]];
      a.edge_surface[k] = attrs->edge_surface[order[k]];
      a.edge_smoothness[k] = attrs->edge_smoothness[order[k]];
      a.edge_flags[k] = attrs->edge_flags[order[k]];
    }
    // Class codes are checked here, after reordering; new_multimodal checks those arrays only for
    // size, so an out-of-table code first fails at this point.
    if (auto ok = check_street_attributes(a, e_count); !ok) return std::unexpected(ok.error());
    g.attributes = std::move(a);
    if (attrs->car) g.car_attributes = CarAttributes{std::move(speeds), std::move(junctions)};
  }

  g.stop_links.vertex_links = build_vertex_links(g.stop_links.links);
  // Arrays move into owned storage, and the caches stay empty until first requested.
  g.arrays.adjacency_offsets = FlatArray<std::uint32_t>::owned(std::move(adjacency));
  g.arrays.slot_targets = FlatArray<std::uint32_t>::owned(std::move(slot_targets));
  g.arrays.slot_lengths = FlatArray<double>::owned(std::move(slot_lengths));
  g.arrays.slot_edges = FlatArray<std::uint32_t>::owned(std::move(slot_edges));
  g.arrays.edge_endpoints = FlatArray<std::uint32_t>::owned(std::move(endpoints));
  g.arrays.edge_lengths = FlatArray<double>::owned(std::move(lengths));
  g.arrays.coordinate_offsets = FlatArray<std::uint32_t>::owned(std::move(dense.offsets));
  g.arrays.longitudes = FlatArray<std::int32_t>::owned(std::move(dense.xs));
  g.arrays.latitudes = FlatArray<std::int32_t>::owned(std::move(dense.ys));
  g.arrays.coordinate_measures = FlatArray<float>::owned(std::move(dense.measures));
  g.arrays.index_boxes = FlatArray<index::Box>::owned(std::move(packed.boxes));
  g.arrays.index_ids = FlatArray<std::uint32_t>::owned(std::move(packed.ids));
  g.level_starts = std::move(packed.level_starts);
  if (dense.elevations) g.coordinate_elevations = std::move(*dense.elevations);
  return g;
}

// Checks that each input attribute array has one entry per edge, with forward and reverse in
// separate arrays. Car speeds must be positive and finite and junctions at most kMaxJunction.
// Elevations need one value per input coordinate and no infinity, though NaN passes. build_network
// then validates the rest.
std::expected<StreetNetwork, StreetError> new_multimodal(StreetPayload payload) {
  const MultimodalInput* attrs = payload.attributes;
  const std::size_t e_count = payload.edges.size();
  if (attrs) {
    const MultimodalInput& m = *attrs;
    for (std::size_t size : {m.edge_highway.size(), m.edge_surface.size(), m.edge_smoothness.size(),
                             m.edge_flags.size(), m.access_forward.size(), m.access_reverse.size(),
                             m.facility_forward.size(), m.facility_reverse.size()})
      if (size != e_count) return std::unexpected(shape_error());
    if (m.car) {
      const CarInput& c = *m.car;
      if (c.speeds_forward.size() != e_count || c.speeds_reverse.size() != e_count ||
          c.junctions_forward.size() != e_count || c.junctions_reverse.size() != e_count)
        return std::unexpected(shape_error());
      if (!std::all_of(c.speeds_forward.begin(), c.speeds_forward.end(), valid_speed) ||
          !std::all_of(c.speeds_reverse.begin(), c.speeds_reverse.end(), valid_speed) ||
          !all_at_most(c.junctions_forward, kMaxJunction) || !all_at_most(c.junctions_reverse, kMaxJunction))
        return std::unexpected(shape_error());
    }
  }
  if (payload.elevations &&
      (payload.elevations->size() != payload.longitudes.size() || !no_infinite(*payload.elevations)))
    return std::unexpected(shape_error());
  return build_network(std::move(payload));
}

}  // namespace pelmor_core::streets::graph
