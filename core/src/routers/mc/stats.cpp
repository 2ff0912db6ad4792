// McRAPTOR statistics: combining records and the diagnostic lines on
// standard error.
#include "pelmor_core/routers/mc/stats.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pelmor_core/invariant.hpp"

namespace pelmor_core::routers::mc::stats {

namespace {

// Nanoseconds per millisecond. The time fields hold nanoseconds, and the lines print them as whole
// milliseconds by integer division, so 2,999,999 ns prints as 2.
constexpr std::uint64_t NANOS_PER_MS = 1000000;

// True when the variable is set at all, whatever its value, an empty value included.
bool present(const char* name) { return std::getenv(name) != nullptr; }

// Writes the buckets in order, comma-separated with no spaces, e.g. "3,0,1,0,0,0,0,0,0".
std::string joined(const Histogram& h) { return fmt::format("{}", fmt::join(h, ",")); }

// Flushes after every line, so each diagnostic line is out before any later output from the
// process.
void write(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

// Both switches read the environment on every call, so setting or clearing a variable mid-run
// takes effect at the next check.
bool printing_enabled() { return present("PELMOR_MCRAPTOR_PROF"); }
bool counting_enabled() { return present("PELMOR_MCRAPTOR_PROF_OPS"); }

// Buckets by powers of two over entries_examined - 1, with 0 or 1 going to bucket 0 and anything
// over 128 to bucket 8, so the result is always 0..8. For example, 6 entries give bit_width(5) =
// 3, so bucket 3.
std::size_t reject_depth_bucket(std::uint64_t entries_examined) {
  if (entries_examined <= 1) return 0;
  if (entries_examined > 128) return 8;
  // 2 -> 1, 3-4 -> 2, 5-8 -> 3, ..., 65-128 -> 7
  return std::size_t(std::bit_width(entries_examined - 1));
}

std::size_t bag_length_bucket(std::uint64_t length) {
  if (length <= 2) return std::size_t(length);
  if (length > 128) return 8;
  if (length > 32) return 7;
  // 3-4 -> 3, 5-8 -> 4, 9-16 -> 5, 17-32 -> 6
  return std::size_t(std::bit_width(length - 1)) + 1;
}

// Merges another record into this one. Times and counters add, while max_round_reached and
// maximum_stop_bag_length take the larger value, since a sum of maxima means nothing.
void McRaptorStats::absorb(const McRaptorStats& o) {
  access += o.access;
  queue_collect += o.queue_collect;
  route_scan += o.route_scan;
  footpath += o.footpath;
  sink += o.sink;
  departure_passes += o.departure_passes;
  rounds_entered += o.rounds_entered;
  rounds_ended_empty += o.rounds_ended_empty;
  max_round_reached = std::max(max_round_reached, o.max_round_reached);
  access_offers += o.access_offers;
  access_admissions += o.access_admissions;
  queue_labels += o.queue_labels;
  queue_entries += o.queue_entries;
  lines_touched += o.lines_touched;
  line_positions += o.line_positions;
  rider_evaluations += o.rider_evaluations;
  route_bag_calls += o.route_bag_calls;
  route_bag_admissions += o.route_bag_admissions;
  rode_labels += o.rode_labels;
  footpath_edge_records_loaded += o.footpath_edge_records_loaded;
  footpath_label_edge_relaxations += o.footpath_label_edge_relaxations;
  footpath_cutoff_pruned += o.footpath_cutoff_pruned;
  footpath_target_pruned += o.footpath_target_pruned;
  footpath_bag_calls += o.footpath_bag_calls;
  footpath_bag_rejections += o.footpath_bag_rejections;
  footpath_target_admissions += o.footpath_target_admissions;
  footpath_reject_entries_examined += o.footpath_reject_entries_examined;
  footpath_admit_entries_examined += o.footpath_admit_entries_examined;
  footpath_retain_entries_examined += o.footpath_retain_entries_examined;
  // Both histograms are indexed with the reject histogram's size. They are merged bucket by
  // bucket.
  for (std::size_t b = 0; b < footpath_reject_depth_histogram.size(); ++b) {
    footpath_reject_depth_histogram[b] += o.footpath_reject_depth_histogram[b];
    footpath_bag_length_histogram[b] += o.footpath_bag_length_histogram[b];
  }
  rode_represented += o.rode_represented;
  rode_stale += o.rode_stale;
  batch_points_offered += o.batch_points_offered;
  batch_points_rejected += o.batch_points_rejected;
  batch_points_evicted += o.batch_points_evicted;
  batch_points_live += o.batch_points_live;
  batch_source_stops += o.batch_source_stops;
  labels_created += o.labels_created;
  total_bag_entries_at_round_end += o.total_bag_entries_at_round_end;
  maximum_stop_bag_length = std::max(maximum_stop_bag_length, o.maximum_stop_bag_length);
}

// Builds one newline-terminated line of space-separated key=value pairs, tagged MCRAPTOR-STATS and
// the label. The five times are in milliseconds. The three format calls are appended in order, so
// the field order is fixed by these strings.
std::string McRaptorStats::line(std::string_view label) const {
  std::string out = fmt::format(
      "MCRAPTOR-STATS {} access_ms={} queue_collect_ms={} route_scan_ms={} footpath_ms={} sink_ms={} "
      "departure_passes={} rounds_entered={} rounds_ended_empty={} max_round_reached={} access_offers={} "
      "access_admissions={} queue_labels={} queue_entries={} lines_touched={} line_positions={} "
      "rider_evaluations={} route_bag_calls={} route_bag_admissions={} rode_labels={} ",
      label, access / NANOS_PER_MS, queue_collect / NANOS_PER_MS, route_scan / NANOS_PER_MS,
      footpath / NANOS_PER_MS, sink / NANOS_PER_MS, departure_passes, rounds_entered, rounds_ended_empty,
      max_round_reached, access_offers, access_admissions, queue_labels, queue_entries, lines_touched,
      line_positions, rider_evaluations, route_bag_calls, route_bag_admissions, rode_labels);
  out += fmt::format(
      "footpath_edge_records_loaded={} footpath_label_edge_relaxations={} footpath_cutoff_pruned={} "
      "footpath_target_pruned={} footpath_bag_calls={} footpath_bag_rejections={} footpath_target_admissions={} "
      "footpath_reject_entries_examined={} footpath_admit_entries_examined={} "
      "footpath_retain_entries_examined={} footpath_reject_depth_histogram={} footpath_bag_length_histogram={} ",
      footpath_edge_records_loaded, footpath_label_edge_relaxations, footpath_cutoff_pruned, footpath_target_pruned,
      footpath_bag_calls, footpath_bag_rejections, footpath_target_admissions, footpath_reject_entries_examined,
      footpath_admit_entries_examined, footpath_retain_entries_examined, joined(footpath_reject_depth_histogram),
      joined(footpath_bag_length_histogram));
  // Only this last part ends in '\n', so the three parts together form a single line.
  out += fmt::format(
      "rode_represented={} rode_stale={} batch_points_offered={} batch_points_rejected={} batch_points_evicted={} "
      "batch_points_live={} batch_source_stops={} labels_created={} total_bag_entries_at_round_end={} "
      "maximum_stop_bag_length={}\n",
      rode_represented, rode_stale, batch_points_offered, batch_points_rejected, batch_points_evicted,
      batch_points_live, batch_source_stops, labels_created, total_bag_entries_at_round_end, maximum_stop_bag_length);
  return out;
}

// The line is formatted only when printing is on, so with it off a report costs one getenv.
void McRaptorStats::report(std::string_view label) const {
  if (printing_enabled()) write(line(label));
}

// Returns one MCRAPTOR-ORIGIN line per request, in input order, then one MCRAPTOR-ORIGINS summary
// line. The three spans are parallel: entry i of each describes request i.
std::vector<std::string> frontier_matrix_lines(std::span<const McRaptorStats> records,
                                               std::span<const std::uint64_t> nanoseconds,
                                               std::span<const std::size_t> journeys) {
  check_invariant(records.size() == nanoseconds.size() && records.size() == journeys.size(),
                  "one record, one time and one journey count per request");
  std::vector<std::string> lines;
  const std::size_t n = records.size();
  // Empty input yields no lines. This return also keeps the front(), back() and percentile
  // indexing below away from an empty vector.
  if (n == 0) return lines;
  std::vector<std::uint64_t> sorted(nanoseconds.begin(), nanoseconds.end());
  std::sort(sorted.begin(), sorted.end());
  std::uint64_t total = 0;
  // The sum over all requests is the denominator of the slowest request's relaxation share.
  for (const McRaptorStats& r : records) total += r.footpath_label_edge_relaxations;

  double share = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const McRaptorStats& r = records[i];
    lines.push_back(fmt::format(
        "MCRAPTOR-ORIGIN index={} wall_ms={} departure_passes={} rounds={} rode_labels={} footpath_relaxations={} "
        "bag_calls={} labels_created={} rows={}\n",
        i, nanoseconds[i] / NANOS_PER_MS, r.departure_passes, r.rounds_entered, r.rode_labels,
        r.footpath_label_edge_relaxations, r.route_bag_calls + r.footpath_bag_calls, r.labels_created, journeys[i]));
    // When several requests tie for the longest time, the last of them sets the share. When no
    // relaxations were counted at all, the share stays 0.
    if (total != 0 && nanoseconds[i] == sorted.back())
      share = double(r.footpath_label_edge_relaxations) / double(total);
  }
  // Percentiles pick the sorted time at index floor(q * (n - 1)). With n = 5, p50 is index 2 and
  // p90 is floor(3.6) = 3.
  const std::uint64_t p50 = sorted[std::size_t(0.5 * double(n - 1))];
  const std::uint64_t p90 = sorted[std::size_t(0.9 * double(n - 1))];
  // The divisor is at least 1 ns, so a median of 0 cannot divide by zero.
  const double max_over_p50 = double(sorted.back()) / double(std::max<std::uint64_t>(p50, 1));
  lines.push_back(fmt::format(
      "MCRAPTOR-ORIGINS min_ms={} p50_ms={} p90_ms={} max_ms={} max_over_p50={:.2f} slowest_relaxation_share={:.3f}\n",
      sorted.front() / NANOS_PER_MS, p50 / NANOS_PER_MS, p90 / NANOS_PER_MS, sorted.back() / NANOS_PER_MS,
      max_over_p50, share));
  return lines;
}

// Prints the per-request lines and the summary, then one merged record labelled frontier_matrix.
// It prints nothing when printing is off or there are no records.
void report_frontier_matrix(std::span<const McRaptorStats> records, std::span<const std::uint64_t> nanoseconds,
                            std::span<const std::size_t> journeys) {
  if (!printing_enabled() || records.empty()) return;
  for (const std::string& line : frontier_matrix_lines(records, nanoseconds, journeys)) write(line);
  report_absorbed(records, "frontier_matrix");
}

// Merges every record into a default-constructed record and reports it under the label. With no
// records, the line shows the default record's values.
void report_absorbed(std::span<const McRaptorStats> records, std::string_view label) {
  if (!printing_enabled()) return;
  McRaptorStats total;
  for (const McRaptorStats& r : records) total.absorb(r);
  total.report(label);
}

}  // namespace pelmor_core::routers::mc::stats
