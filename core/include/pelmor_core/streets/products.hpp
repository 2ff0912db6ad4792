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

#include "pelmor_core/streets/legs.hpp"

namespace pelmor_core::streets::directed {

using LatLon = std::pair<double, double>;  // (latitude, longitude)

struct MetresCell {
  std::uint32_t seconds = 0;
  double meters = 0.0;
  std::vector<TimedPiece> pieces;
  friend bool operator==(const MetresCell&, const MetresCell&) = default;
};

struct DirectedMatrix {
  std::vector<std::vector<std::optional<std::uint32_t>>> rows;  // per origin, seconds per destination
  std::vector<std::uint32_t> unsnapped_origins;
  std::vector<std::uint32_t> unsnapped_destinations;
};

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

// Runs in parallel on the current task pool; `progress` is called once per
// finished origin from any worker thread.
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
