#pragma once
// Street accessibility to points: decay-weighted opportunity sums over the
// directed travel times between two coordinate sets under one profile.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "pelmor_core/access/decay.hpp"
#include "pelmor_core/memory/result_buffer.hpp"
#include "pelmor_core/streets/products.hpp"

namespace pelmor_core::streets::directed {

// What is summed: `fields` amounts per destination laid out destination-major
// (field f of destination d at d × fields + f), weighed under each budget in
// seconds by `decay`.  Validated by the caller: fields ≥ 1, budgets not empty,
// budgets positive and finite, amounts finite and non-negative.
struct OpportunityTable {
  std::span<const double> opportunities;
  std::size_t fields = 1;
  std::span<const double> budgets;
  access::Decay decay;
};

struct PointAccessibility {
  // origins × budgets × fields sums: origin o, budget b, field f at
  // (o × budgets + b) × fields + f.
  memory::ResultBuffer<double> values;
  std::vector<std::uint32_t> unsnapped_origins;       // ascending positions
  std::vector<std::uint32_t> unsnapped_destinations;  // ascending positions
};

// The travel times of directed_matrix_with_progress, each origin's row
// reduced to its sums as soon as it is found, in parallel on the current task
// pool; no row outlives its reduction.  The values are taken from the result
// cache before any search, so a result that cannot be held fails first
// (std::bad_alloc).  Unreachable and unsnapped cells add nothing.
PointAccessibility accessibility_to_points(const graph::StreetNetwork& g, std::span<const LatLon> origins,
                                           std::span<const LatLon> destinations, double max_seconds,
                                           double max_snap_distance, const CompiledStreetProfile& p,
                                           const OpportunityTable& table, const std::function<void()>& progress);

}  // namespace pelmor_core::streets::directed
