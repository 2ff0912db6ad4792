// McTBTR statistics: probe classes, the MCTBTR-STATS line and when it is
// printed, and which counters the passes fill with and without operation
// counting.
#include "pelmor_core/routers/mctbtr/stats.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "pelmor_core/routers/mctbtr/engine.hpp"
#include "routers/mc/mc_networks.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::routers::mc::bag::BagProbe;
using pelmor_core::routers::mctbtr::engine::McTbtrEngine;
using pelmor_core::routers::mctbtr::stats::SearchStats;

// Worked numbers: the two refused probes examine 1 and 5 entries, 6 in all. Only the one refused
// at the front counts as a front rejection; the other counts one swap of distance 5 - 1 = 4.
// Depths 1 and 5 fall in the first and fourth depth buckets. Lengths 40 and 100 share the eighth
// length bucket and 3 lands in the fourth. The admitted probe adds 3 to both the admit and the
// retain counts.
TEST(McTbtrStats, ProbesCountFrontRejectionsSwapsAndLengthClasses) {
  SearchStats s;
  s.count_probe(BagProbe{1, 0, 40}, false);   // refused by the first entry
  s.count_probe(BagProbe{5, 0, 100}, false);  // refused by the fifth
  s.count_probe(BagProbe{3, 3, 3}, true);
  EXPECT_EQ(s.closure_bag_calls, 3u);
  EXPECT_EQ(s.closure_bag_rejections, 2u);
  EXPECT_EQ(s.closure_mtf_front_rejections, 1u);
  EXPECT_EQ(s.closure_mtf_swaps, 1u);
  EXPECT_EQ(s.closure_mtf_swap_distance, 4u);
  EXPECT_EQ(s.closure_bag_reject_entries_examined, 6u);
  EXPECT_EQ(s.closure_bag_reject_depth_histogram, (pelmor_core::routers::mc::stats::Histogram{1, 0, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(s.closure_bag_length_histogram, (pelmor_core::routers::mc::stats::Histogram{0, 0, 0, 1, 0, 0, 0, 2, 0}));
  EXPECT_EQ(s.closure_bag_admit_entries_examined, 3u);
  EXPECT_EQ(s.closure_bag_retain_entries_examined, 3u);
}

TEST(McTbtrStats, LinePrintsEveryCounterAndWholeMilliseconds) {
  SearchStats s;
  s.closure_edge_records_loaded = 7;
  s.segments_scanned_live = 3;
  s.closure_bag_length_histogram[8] = 2;
  s.direct_scan = 1999999;
  s.walk_board = 2000000;
  // absorb adds counter by counter, so every value in twice is doubled: 7 becomes 14, 3 becomes 6
  // and the bucket's 2 becomes 4.
  SearchStats twice = s;
  twice.absorb(s);
  const std::string line = twice.line("frontier_matrix");
  EXPECT_EQ(line.rfind("MCTBTR-STATS frontier_matrix closure_edge_records_loaded=14 ", 0), 0u) << line;
  EXPECT_NE(line.find(" segments_scanned_live=6 "), std::string::npos);
  EXPECT_NE(line.find(" closure_bag_length_histogram=0,0,0,0,0,0,0,0,4 "), std::string::npos);
  // The doubled times, 3999998 and 4000000, print as 3 and 4: each is divided by a million and
  // truncated to a whole number. The line ends in a newline.
  EXPECT_NE(line.find(" direct_scan_ms=3 closure_ms=0 expand_ms=0 walk_board_ms=4\n"), std::string::npos) << line;
  EXPECT_NE(SearchStats{}.line("x").find(" direct_scan_ms=0 "), std::string::npos);

  ::unsetenv("PELMOR_MCTBTR_PROF");
  testing::internal::CaptureStderr();
  s.report("frontier_matrix");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ::setenv("PELMOR_MCTBTR_PROF", "", 1);
  testing::internal::CaptureStderr();
  s.report("frontier_matrix");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), s.line("frontier_matrix"));
  ::unsetenv("PELMOR_MCTBTR_PROF");
}

TEST(McTbtrStats, OperationCountsOnlyWithTheirSwitch) {
  const McNetwork m = mc_network(5);
  std::mt19937_64 rng(5);
  const DayMasks days = random_days(rng, m.net);
  const McTbtrEngine e =
      McTbtrEngine::for_date(m.net.timetable, m.net.transfers, m.distances, m.factors, days.date, days.previous);
  // Both accumulate over the same 20 requests; each request runs twice, and the two runs differ
  // only in the PELMOR_MCTBTR_PROF_OPS switch.
  SearchStats plain, counted;
  for (int k = 0; k < 20; ++k) {
    const Request r = random_mc_request(m, rng, days);
    const std::uint32_t d = r.departure;
    ::unsetenv("PELMOR_MCTBTR_PROF_OPS");
    (void)e.passes(r, std::span(&d, 1), {}, 25.0, nullptr, nullptr, plain);
    ::setenv("PELMOR_MCTBTR_PROF_OPS", "", 1);
    (void)e.passes(r, std::span(&d, 1), {}, 25.0, nullptr, nullptr, counted);
  }
  ::unsetenv("PELMOR_MCTBTR_PROF_OPS");
  // Non-zero counts keep the equalities below from holding trivially.
  EXPECT_GT(plain.closure_target_admissions, 0u);
  EXPECT_GT(plain.segments_scanned_live, 0u);
  // Every segment is taken by its round once: scanned, or skipped once cancelled.
  EXPECT_EQ(plain.segments_enqueued, plain.segments_scanned_live + plain.segments_skipped_cancelled);
  // Every segment cancelled while pending is later met and skipped, never dropped unseen.
  EXPECT_EQ(plain.segments_cancelled_pending, plain.segments_skipped_cancelled);
  // Without the switch no bag operation is counted at all: no calls, no examined entries and no
  // lengths.
  EXPECT_EQ(plain.closure_bag_calls + plain.closure_bag_admit_entries_examined, 0u);
  EXPECT_EQ(plain.closure_bag_length_histogram, pelmor_core::routers::mc::stats::Histogram{});
  // Counting changes no search: the same work, now with its bag operations.
  EXPECT_EQ(counted.closure_target_admissions, plain.closure_target_admissions);
  EXPECT_EQ(counted.segments_enqueued, plain.segments_enqueued);
  // Each counted bag call lands in exactly one length bucket, so the buckets sum to the calls, and
  // each call either admits a target or is rejected.
  std::uint64_t probed = 0;
  for (const auto c : counted.closure_bag_length_histogram) probed += c;
  EXPECT_EQ(counted.closure_bag_calls, probed);
  EXPECT_EQ(counted.closure_bag_calls, counted.closure_target_admissions + counted.closure_bag_rejections);
}

}  // namespace
