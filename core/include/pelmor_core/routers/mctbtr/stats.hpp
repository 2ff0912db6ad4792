#pragma once
// McTBTR search statistics: the counters and phase timers one call of the
// passes fills, their combination, and the MCTBTR-STATS line printed on
// standard error when PELMOR_MCTBTR_PROF is set.
#include <cstdint>
#include <string>
#include <string_view>

#include "pelmor_core/routers/mc/bag.hpp"
#include "pelmor_core/routers/mc/stats.hpp"

namespace pelmor_core::routers::mctbtr::stats {

using mc::stats::Histogram;

// All zero when new.  The eight closure_bag/closure_mtf counters and both
// histograms count only while PELMOR_MCTBTR_PROF_OPS is present.
struct SearchStats {
  std::uint64_t closure_edge_records_loaded = 0;
  std::uint64_t closure_label_edge_relaxations = 0;
  std::uint64_t closure_points_offered = 0;
  std::uint64_t closure_points_live = 0;
  std::uint64_t closure_points_batch_evicted = 0;
  std::uint64_t closure_source_batches = 0;
  std::uint64_t closure_target_admissions = 0;
  std::uint64_t walk_boards_recorded = 0;
  std::uint64_t segments_enqueued = 0;
  std::uint64_t segments_cancelled_pending = 0;
  std::uint64_t segments_skipped_cancelled = 0;
  std::uint64_t segments_scanned_live = 0;
  std::uint64_t suffix_context_evaluations = 0;
  std::uint64_t closure_bag_calls = 0;
  std::uint64_t closure_bag_rejections = 0;
  std::uint64_t closure_bag_reject_entries_examined = 0;
  std::uint64_t closure_mtf_front_rejections = 0;
  std::uint64_t closure_mtf_swaps = 0;
  std::uint64_t closure_mtf_swap_distance = 0;
  Histogram closure_bag_reject_depth_histogram{};
  std::uint64_t closure_bag_admit_entries_examined = 0;
  std::uint64_t closure_bag_retain_entries_examined = 0;
  Histogram closure_bag_length_histogram{};
  // Phase timers, nanoseconds.
  std::uint64_t direct_scan = 0;
  std::uint64_t closure = 0;
  std::uint64_t expand = 0;
  std::uint64_t walk_board = 0;

  // Adds every counter of `other` (sums wrap around).
  void absorb(const SearchStats& other);
  // Counts one probed closure insert.
  void count_probe(const mc::bag::BagProbe& probe, bool admitted);
  // "MCTBTR-STATS {label} closure_edge_records_loaded=... walk_board_ms=...\n".
  std::string line(std::string_view label) const;
  // Writes line(label) to standard error when PELMOR_MCTBTR_PROF is set to
  // valid text (the empty value included).
  void report(std::string_view label) const;

  friend bool operator==(const SearchStats&, const SearchStats&) = default;
};

// Whether PELMOR_MCTBTR_PROF_OPS is present (any value).
bool counting_enabled();

}  // namespace pelmor_core::routers::mctbtr::stats
