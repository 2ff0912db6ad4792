#pragma once
// Directed street products: single times, one-to-many and many-to-one rows,
// the parallel matrix with progress, reached vertices and multi-source fields.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "pelmor_core/memory/result_buffer.hpp"
#include "pelmor_core/streets/legs.hpp"

namespace pelmor_core::streets::directed {

using LatLon = std::pair<double, double>;  // (latitude, longitude)

struct MetresCell {
  std::uint32_t seconds = 0;
  double meters = 0.0;
  std::vector<TimedPiece> pieces;
  friend bool operator==(const MetresCell&, const MetresCell&) = default;
};

// The seconds of a matrix cell nothing reaches.
inline constexpr std::uint32_t kUnreachedSeconds = 4294967295u;

// Origins x destinations whole seconds, row-major, kUnreachedSeconds where
// nothing reaches (unsnapped rows and columns too).
struct DirectedMatrix {
  memory::ResultBuffer<std::uint32_t> cells;
  std::size_t destinations = 0;
  std::vector<std::uint32_t> unsnapped_origins;       // ascending positions
  std::vector<std::uint32_t> unsnapped_destinations;  // ascending positions

  std::optional<std::uint32_t> seconds(std::size_t origin, std::size_t destination) const {
    const std::uint32_t s = cells.data()[origin * destinations + destination];
    return s == kUnreachedSeconds ? std::nullopt : std::optional<std::uint32_t>(s);
  }
};

// The snapping of a matrix's coordinates: absent positions ascending.
struct Unsnapped {
  std::vector<std::uint32_t> origins;
  std::vector<std::uint32_t> destinations;
};

// Where origin `i`'s row of destinations.size() cells is written, and what
// follows once it is; both are called from worker threads, the second right
// after the first on the same thread.
using RowTarget = std::function<std::span<std::uint32_t>(std::size_t)>;
using RowDone = std::function<void(std::size_t, std::span<const std::uint32_t>)>;

std::optional<std::uint32_t> directed_travel_time(const graph::StreetNetwork& g, const Snap& origin,
                                                  const Snap& destination, const CompiledStreetProfile& p,
                                                  double max_seconds);

std::vector<std::optional<std::uint32_t>> directed_times_to_snaps(const graph::StreetNetwork& g, const Snap& origin,
                                                                  std::span<const std::optional<Snap>> destinations,
                                                                  const CompiledStreetProfile& p, double max_seconds);

std::vector<std::optional<std::uint32_t>> directed_times_from_snaps(const graph::StreetNetwork& g,
                                                                    std::span<const std::optional<Snap>> origins,
                                                                    const Snap& destination,
                                                                    const CompiledStreetProfile& p,
                                                                    double max_seconds);

std::vector<std::optional<std::pair<std::uint32_t, double>>> directed_meters_from_snaps(
    const graph::StreetNetwork& g, std::span<const std::optional<Snap>> origins, const Snap& destination,
    const CompiledStreetProfile& p, double max_seconds);

std::vector<std::optional<StreetLeg>> legs_to_snaps_impl(const graph::StreetNetwork& g, const Snap& origin,
                                                         std::span<const std::pair<LatLon, std::optional<Snap>>> destinations,
                                                         const CompiledStreetProfile& p, LatLon origin_point,
                                                         double max_seconds, const CompiledStreetProfile* time_profile);

std::vector<std::optional<MetresCell>> meters_to_snaps_impl(const graph::StreetNetwork& g, const Snap& origin,
                                                            std::span<const std::optional<Snap>> destinations,
                                                            const CompiledStreetProfile& p, double max_seconds,
                                                            const CompiledStreetProfile* time_profile,
                                                            bool with_edges);

std::vector<std::optional<std::pair<std::uint32_t, double>>> directed_meters_to_snaps(
    const graph::StreetNetwork& g, const Snap& origin, std::span<const std::optional<Snap>> destinations,
    const CompiledStreetProfile& p, double max_seconds);

// Every origin's row of directed_matrix_with_progress, written where `target`
// says, every cell of it; one search per origin in parallel on the current
// task pool.
Unsnapped directed_matrix_rows(const graph::StreetNetwork& g, std::span<const LatLon> origins,
                               std::span<const LatLon> destinations, double max_seconds, double max_snap_distance,
                               const CompiledStreetProfile& p, const RowTarget& target, const RowDone& done);

// Runs in parallel on the current task pool; `progress` is called once per
// finished origin from any worker thread.  The cells are taken from the
// result cache before any search (std::bad_alloc when they cannot be held).
DirectedMatrix directed_matrix_with_progress(const graph::StreetNetwork& g, std::span<const LatLon> origins,
                                             std::span<const LatLon> destinations, double max_seconds,
                                             double max_snap_distance, const CompiledStreetProfile& p,
                                             const std::function<void()>& progress);

std::vector<std::pair<std::uint32_t, double>> directed_reached_vertices(const graph::StreetNetwork& g,
                                                                        const Snap& origin,
                                                                        const CompiledStreetProfile& p,
                                                                        double max_seconds);

std::vector<std::pair<std::uint32_t, double>> directed_reached_vertices_meters(const graph::StreetNetwork& g,
                                                                               const Snap& origin,
                                                                               const CompiledStreetProfile& p,
                                                                               double max_meters);

// Sources are (snap, start seconds).
std::vector<std::pair<std::uint32_t, double>> directed_field(const graph::StreetNetwork& g,
                                                             std::span<const std::pair<Snap, double>> sources,
                                                             const CompiledStreetProfile& p, double max_seconds);

}  // namespace pelmor_core::streets::directed
