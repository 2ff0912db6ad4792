// McTBTR statistics: combining records, counting probed inserts and the
// MCTBTR-STATS line.
#include "pelmor_core/routers/mctbtr/stats.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace pelmor_core::routers::mctbtr::stats {

namespace {

// Timings are kept in nanoseconds and printed in whole milliseconds; integer division truncates,
// so 1,999,999 ns prints as 1.
constexpr std::uint64_t NANOS_PER_MS = 1000000;

// Whether `text` is well-formed UTF-8.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = 0;
    unsigned min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, min = 0x10000;
    } else {
      // Continuation bytes (10xxxxxx) and the 0xF8 and above lead bytes land here when no lead
      // byte is pending.
      return false;
    }
    // The last byte of the sequence sits at i + n, so it must be below size; a sequence cut off by
    // the end of the text fails.
    if (i + n >= text.size()) return false;
    // The lead byte keeps 5, 4 or 3 payload bits for n = 1, 2 or 3.
    unsigned code = c & (0x3F >> n);
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// Prints histogram buckets comma-separated with no brackets, e.g. "3,0,1".
std::string joined(const Histogram& h) { return fmt::format("{}", fmt::join(h, ",")); }

}  // namespace

// Only whether the variable is present counts; any value, including one that is not UTF-8, enables
// counting.
bool counting_enabled() { return std::getenv("PELMOR_MCTBTR_PROF_OPS") != nullptr; }

// Adds every counter, timing and histogram bucket of `o` into this record, so per-worker records
// can be combined in any order.
void SearchStats::absorb(const SearchStats& o) {
  closure_edge_records_loaded += o.closure_edge_records_loaded;
  closure_label_edge_relaxations += o.closure_label_edge_relaxations;
  closure_points_offered += o.closure_points_offered;
  closure_points_live += o.closure_points_live;
  closure_points_batch_evicted += o.closure_points_batch_evicted;
  closure_source_batches += o.closure_source_batches;
  closure_target_admissions += o.closure_target_admissions;
  walk_boards_recorded += o.walk_boards_recorded;
  segments_enqueued += o.segments_enqueued;
  segments_cancelled_pending += o.segments_cancelled_pending;
  segments_skipped_cancelled += o.segments_skipped_cancelled;
  segments_scanned_live += o.segments_scanned_live;
  suffix_context_evaluations += o.suffix_context_evaluations;
  closure_bag_calls += o.closure_bag_calls;
  closure_bag_rejections += o.closure_bag_rejections;
  closure_bag_reject_entries_examined += o.closure_bag_reject_entries_examined;
  closure_mtf_front_rejections += o.closure_mtf_front_rejections;
  closure_mtf_swaps += o.closure_mtf_swaps;
  closure_mtf_swap_distance += o.closure_mtf_swap_distance;
  // One loop covers both histograms using the reject-depth histogram's size, so the two histograms
  // must have equal length.
  for (std::size_t i = 0; i < closure_bag_reject_depth_histogram.size(); ++i) {
    closure_bag_reject_depth_histogram[i] += o.closure_bag_reject_depth_histogram[i];
    closure_bag_length_histogram[i] += o.closure_bag_length_histogram[i];
  }
  closure_bag_admit_entries_examined += o.closure_bag_admit_entries_examined;
  closure_bag_retain_entries_examined += o.closure_bag_retain_entries_examined;
  direct_scan += o.direct_scan;
  closure += o.closure;
  expand += o.expand;
  walk_board += o.walk_board;
}

// Every probe is counted once and bucketed by the bag length before the probe. Admitted probes add
// only to the examined totals. Rejections also add a depth bucket and an MTF tally.
void SearchStats::count_probe(const mc::bag::BagProbe& probe, bool admitted) {
  ++closure_bag_calls;
  ++closure_bag_length_histogram[mc::stats::bag_length_bucket(probe.len_before)];
  if (admitted) {
    closure_bag_admit_entries_examined += probe.examined;
    closure_bag_retain_entries_examined += probe.retain_examined;
    return;
  }
  ++closure_bag_rejections;
  closure_bag_reject_entries_examined += probe.examined;
  ++closure_bag_reject_depth_histogram[mc::stats::reject_depth_bucket(probe.examined)];
  // A rejection on the first entry examined counts as a front rejection. Otherwise it counts one
  // swap whose distance is examined - 1, so examined = 4 adds 3.
  if (probe.examined == 1) {
    ++closure_mtf_front_rejections;
  } else {
    ++closure_mtf_swaps;
    closure_mtf_swap_distance += probe.examined - 1;
  }
}

// Builds one newline-terminated line: the label comes first, then each counter as key=value in a
// fixed order, then the four timings in milliseconds. Keep the keys and the argument list in the
// same order.
std::string SearchStats::line(std::string_view label) const {
  return fmt::format(
      "MCTBTR-STATS {} closure_edge_records_loaded={} closure_label_edge_relaxations={} closure_points_offered={} "
      "closure_points_live={} closure_points_batch_evicted={} closure_source_batches={} "
      "closure_target_admissions={} walk_boards_recorded={} segments_enqueued={} segments_cancelled_pending={} "
      "segments_skipped_cancelled={} segments_scanned_live={} suffix_context_evaluations={} closure_bag_calls={} "
      "closure_bag_rejections={} closure_bag_reject_entries_examined={} closure_mtf_front_rejections={} "
      "closure_mtf_swaps={} closure_mtf_swap_distance={} closure_bag_reject_depth_histogram={} "
      "closure_bag_admit_entries_examined={} closure_bag_retain_entries_examined={} closure_bag_length_histogram={} "
      "direct_scan_ms={} closure_ms={} expand_ms={} walk_board_ms={}\n",
      label, closure_edge_records_loaded, closure_label_edge_relaxations, closure_points_offered, closure_points_live,
      closure_points_batch_evicted, closure_source_batches, closure_target_admissions, walk_boards_recorded,
      segments_enqueued, segments_cancelled_pending, segments_skipped_cancelled, segments_scanned_live,
      suffix_context_evaluations, closure_bag_calls, closure_bag_rejections, closure_bag_reject_entries_examined,
      closure_mtf_front_rejections, closure_mtf_swaps, closure_mtf_swap_distance,
      joined(closure_bag_reject_depth_histogram), closure_bag_admit_entries_examined,
      closure_bag_retain_entries_examined, joined(closure_bag_length_histogram), direct_scan / NANOS_PER_MS,
      closure / NANOS_PER_MS, expand / NANOS_PER_MS, walk_board / NANOS_PER_MS);
}

// Writes only when PELMOR_MCTBTR_PROF is set and its value is valid UTF-8. The line is built whole
// before writing and then flushed, so it goes out as one write.
void SearchStats::report(std::string_view label) const {
  const char* value = std::getenv("PELMOR_MCTBTR_PROF");
  if (value == nullptr || !valid_utf8(value)) return;
  const std::string text = line(label);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace pelmor_core::routers::mctbtr::stats
