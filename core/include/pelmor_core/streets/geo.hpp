#pragma once
// Polyline helpers of the street graph: local metres-per-degree scales,
// longitude wrapping, densification of edge polylines with per-coordinate
// measures, and removal of consecutive duplicate points.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace pelmor_core::streets::geo {

inline constexpr double kRadiansPerDegree = 0.017453292519943295;
// Segments are split into pieces no longer than this (the documented bound is 100 m).
inline constexpr double kDensifyPieceMeters = 99.95;

// Metres per degree of longitude / latitude at a latitude given in radians.
double meters_per_degree_lon(double lat_radians);
double meters_per_degree_lat(double lat_radians);

// A longitude difference brought into [-180, 180] (fmod keeps the sign of d).
double wrap_longitude(double d);

struct Densified {
  std::vector<std::uint32_t> offsets;
  std::vector<std::int32_t> xs;
  std::vector<std::int32_t> ys;
  std::vector<float> measures;
  std::optional<std::vector<float>> elevations;
};

// Splits every segment into pieces of at most about 100 m and measures every
// coordinate along its edge.  Each edge must have at least two coordinates.
Densified densify(std::span<const std::uint32_t> offsets, std::span<const std::int32_t> xs,
                  std::span<const std::int32_t> ys, std::optional<std::span<const float>> elevations);

// Drops points equal to the previously kept one; a single kept point is doubled.
std::vector<std::pair<double, double>> dedup_consecutive(std::vector<std::pair<double, double>> points);

}  // namespace pelmor_core::streets::geo
