// Checks of the elevation provenance record.
#include "pelmor_core/streets/elevation.hpp"

#include <cmath>

namespace pelmor_core::streets {

// Validates an elevation provenance record, checking in order that the sampling interval is
// positive and finite, that coverage is a finite share in 0..1, and that inferred edges do not
// exceed the graph's edge count; the first failure is returned, and message names each failure.
const char* message(ElevationMetaError e) {
  switch (e) {
    case ElevationMetaError::SamplingInterval: return "elevation sampling_interval must be positive and finite";
    case ElevationMetaError::Coverage: return "elevation coverage must be a share within 0..=1";
    case ElevationMetaError::InferredEdges: return "elevation inferred_edges exceeds the edge count";
  }
  return "unknown elevation metadata error";
}

std::expected<void, ElevationMetaError> check_elevation_meta(const ElevationMeta& meta, std::uint32_t edge_count) {
  // This is written as a negated conjunction so that NaN, which fails every comparison, is
  // rejected as well.
  if (!(std::isfinite(meta.sampling_interval) && meta.sampling_interval > 0.0))
    return std::unexpected(ElevationMetaError::SamplingInterval);
  if (!(std::isfinite(meta.coverage) && meta.coverage >= 0.0 && meta.coverage <= 1.0))
    return std::unexpected(ElevationMetaError::Coverage);
  // inferred_edges may equal edge_count; only a larger value fails.
  if (meta.inferred_edges > edge_count) return std::unexpected(ElevationMetaError::InferredEdges);
  return {};
}

}  // namespace pelmor_core::streets
