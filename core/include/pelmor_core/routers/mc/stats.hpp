#pragma once
// McRAPTOR search statistics: the per-search record of phase timers and
// operation counters, its combination, and the diagnostic lines printed on
// standard error when PELMOR_MCRAPTOR_PROF is set.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelmor_core::routers::mc::stats {

// Nine counters of one distribution (bucket bounds: see the bucket functions).
using Histogram = std::array<std::uint64_t, 9>;

// Counters of one search, all zero when it starts.  Fields marked "ops" are
// counted only when PELMOR_MCRAPTOR_PROF_OPS was set at the search's start.
// absorb() adds every field, except the two maxima, which keep the larger.
struct McRaptorStats {
  // Phase timers, nanoseconds.
  std::uint64_t access = 0;
  std::uint64_t queue_collect = 0;
  std::uint64_t route_scan = 0;
  std::uint64_t footpath = 0;
  std::uint64_t sink = 0;
  std::uint64_t departure_passes = 0;
  std::uint64_t rounds_entered = 0;
  std::uint64_t rounds_ended_empty = 0;
  std::uint32_t max_round_reached = 0;  // maximum
  std::uint64_t access_offers = 0;
  std::uint64_t access_admissions = 0;
  std::uint64_t queue_labels = 0;
  std::uint64_t queue_entries = 0;
  std::uint64_t lines_touched = 0;
  std::uint64_t line_positions = 0;
  std::uint64_t rider_evaluations = 0;
  std::uint64_t route_bag_calls = 0;
  std::uint64_t route_bag_admissions = 0;
  std::uint64_t rode_labels = 0;
  std::uint64_t footpath_edge_records_loaded = 0;
  std::uint64_t footpath_label_edge_relaxations = 0;
  std::uint64_t footpath_cutoff_pruned = 0;
  std::uint64_t footpath_target_pruned = 0;
  std::uint64_t footpath_bag_calls = 0;
  std::uint64_t footpath_bag_rejections = 0;
  std::uint64_t footpath_target_admissions = 0;
  std::uint64_t footpath_reject_entries_examined = 0;  // ops
  std::uint64_t footpath_admit_entries_examined = 0;   // ops
  std::uint64_t footpath_retain_entries_examined = 0;  // ops
  Histogram footpath_reject_depth_histogram{};        // ops, by reject_depth_bucket
  Histogram footpath_bag_length_histogram{};          // ops, by bag_length_bucket
  std::uint64_t rode_represented = 0;                 // ops
  std::uint64_t rode_stale = 0;                       // ops
  std::uint64_t batch_points_offered = 0;
  std::uint64_t batch_points_rejected = 0;
  std::uint64_t batch_points_evicted = 0;
  std::uint64_t batch_points_live = 0;
  std::uint64_t batch_source_stops = 0;
  std::uint64_t labels_created = 0;                  // written at each pass end
  std::uint64_t total_bag_entries_at_round_end = 0;  // ops
  std::uint64_t maximum_stop_bag_length = 0;         // ops, maximum

  // Adds `other` field by field (sums wrap around).
  void absorb(const McRaptorStats& other);
  // Writes line(label) to standard error when PELMOR_MCRAPTOR_PROF is set.
  void report(std::string_view label) const;
  // "MCRAPTOR-STATS {label} access_ms=... maximum_stop_bag_length=...\n":
  // the fields in declaration order, timers in whole milliseconds,
  // histograms as their nine counters joined by commas.
  std::string line(std::string_view label) const;

  friend bool operator==(const McRaptorStats&, const McRaptorStats&) = default;
};

// Histogram buckets.  Rejected footpath inserts by entries examined: 0-1, 2,
// 3-4, 5-8, 9-16, 17-32, 33-64, 65-128, 129 and more.
std::size_t reject_depth_bucket(std::uint64_t entries_examined);
// Probed footpath inserts by the bag length before the insert: 0, 1, 2, 3-4,
// 5-8, 9-16, 17-32, 33-128, 129 and more.
std::size_t bag_length_bucket(std::uint64_t length);

// Whether the variable is present (any value, the empty one included).
bool printing_enabled();   // PELMOR_MCRAPTOR_PROF
bool counting_enabled();   // PELMOR_MCRAPTOR_PROF_OPS

// The timing lines of a frontier matrix, one request per entry of the three
// spans (its record, its wall-clock nanoseconds, its journeys over all its
// destinations): per request "MCRAPTOR-ORIGIN ...\n", then one
// "MCRAPTOR-ORIGINS ...\n" (minimum, median, 90th percentile and maximum
// times, max over median, the slowest request's share of the footpath
// relaxations).  None without requests.
std::vector<std::string> frontier_matrix_lines(std::span<const McRaptorStats> records,
                                               std::span<const std::uint64_t> nanoseconds,
                                               std::span<const std::size_t> journeys);
// When PELMOR_MCRAPTOR_PROF is set and there are requests: writes the timing
// lines to standard error one at a time, then reports the records absorbed in
// request order under "frontier_matrix".
void report_frontier_matrix(std::span<const McRaptorStats> records, std::span<const std::uint64_t> nanoseconds,
                            std::span<const std::size_t> journeys);
// Absorbs every record, in order, into a zeroed one and reports it under
// `label` (a call without records reports zeros).
void report_absorbed(std::span<const McRaptorStats> records, std::string_view label);

}  // namespace pelmor_core::routers::mc::stats
