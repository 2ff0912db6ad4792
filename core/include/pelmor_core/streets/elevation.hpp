#pragma once
// What a street graph's sampled elevations mean (source, sampling step,
// no-data policy, coverage, inferred edges) and the checks of that record.
#include <cstdint>
#include <expected>
#include <string>

namespace pelmor_core::streets {

struct ElevationMeta {
  std::string source;
  double sampling_interval = 0.0;
  std::string nodata_policy;
  double coverage = 0.0;
  std::uint32_t inferred_edges = 0;
  friend bool operator==(const ElevationMeta&, const ElevationMeta&) = default;
};

enum class ElevationMetaError : std::uint8_t { SamplingInterval, Coverage, InferredEdges };

const char* message(ElevationMetaError e);

// In order: sampling_interval finite and above 0; coverage finite within
// 0..=1; inferred_edges at most `edge_count`.
std::expected<void, ElevationMetaError> check_elevation_meta(const ElevationMeta& meta, std::uint32_t edge_count);

}  // namespace pelmor_core::streets
