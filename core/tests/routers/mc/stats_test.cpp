// McRAPTOR statistics: histogram buckets, absorbing records, the statistics
// line, the frontier matrix's timing lines and the environment switches.
#include "pelmor_core/routers/mc/stats.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace pelmor_core::routers::mc::stats;

// Each bucket above the lowest covers a run of values ending at a power of two. The reject-depth
// bucket puts 0 and 1 together in bucket 0. The bag-length bucket gives 0, 1 and 2 buckets of
// their own and merges 33 to 128 into bucket 7. Both cap at bucket 8 from 129 upwards, including
// the largest 64-bit value.
TEST(McRaptorStats, HistogramBuckets) {
  struct Case {
    std::uint64_t value;
    std::size_t reject_depth, bag_length;
  };
  // Each pair of rows holds the two ends of one range. For example, 5 and 8 both land in reject
  // bucket 3 and bag bucket 4.
  const std::vector<Case> cases = {
      {0, 0, 0},   {1, 0, 1},   {2, 1, 2},   {3, 2, 3},   {4, 2, 3},   {5, 3, 4},   {8, 3, 4},
      {9, 4, 5},   {16, 4, 5},  {17, 5, 6},  {32, 5, 6},  {33, 6, 7},  {64, 6, 7},  {65, 7, 7},
      {128, 7, 7}, {129, 8, 8}, {~std::uint64_t{0}, 8, 8},
  };
  for (const Case& c : cases) {
    // Streaming the value names the failing row in the assertion message.
    EXPECT_EQ(reject_depth_bucket(c.value), c.reject_depth) << c.value;
    EXPECT_EQ(bag_length_bucket(c.value), c.bag_length) << c.value;
  }
}

// A record whose fields are all different: timers of 1.999..., 2.999... ms
// and so on, counters 10, 11, ..., histograms 1..9 and 11..19.
McRaptorStats numbered() {
  McRaptorStats s;
  // The timers sit just below or above whole-millisecond marks. The expected line shows that
  // printing drops the remainder: 1999999 prints as 1 and 999999 as 0.
  s.access = 1999999;
  s.queue_collect = 2999999;
  s.route_scan = 3000000;
  s.footpath = 999999;
  s.sink = 5000001;
  // The counters are numbered upwards in the order the line prints them, so the expected text
  // reads 10, 11, … 43 from left to right.
  std::uint64_t v = 10;
  for (std::uint64_t* f : {&s.departure_passes, &s.rounds_entered, &s.rounds_ended_empty}) *f = v++;
  // This field is 32-bit, so it cannot join the pointer lists of 64-bit fields and takes its
  // number (13) here.
  s.max_round_reached = std::uint32_t(v++);
  for (std::uint64_t* f :
       {&s.access_offers, &s.access_admissions, &s.queue_labels, &s.queue_entries, &s.lines_touched,
        &s.line_positions, &s.rider_evaluations, &s.route_bag_calls, &s.route_bag_admissions, &s.rode_labels,
        &s.footpath_edge_records_loaded, &s.footpath_label_edge_relaxations, &s.footpath_cutoff_pruned,
        &s.footpath_target_pruned, &s.footpath_bag_calls, &s.footpath_bag_rejections, &s.footpath_target_admissions,
        &s.footpath_reject_entries_examined, &s.footpath_admit_entries_examined, &s.footpath_retain_entries_examined})
    *f = v++;
  // Both histograms have nine buckets, indices 0 to 8, matching the range the bucket functions
  // return.
  for (std::size_t b = 0; b < 9; ++b) {
    s.footpath_reject_depth_histogram[b] = b + 1;
    s.footpath_bag_length_histogram[b] = b + 11;
  }
  for (std::uint64_t* f : {&s.rode_represented, &s.rode_stale, &s.batch_points_offered, &s.batch_points_rejected,
                           &s.batch_points_evicted, &s.batch_points_live, &s.batch_source_stops, &s.labels_created,
                           &s.total_bag_entries_at_round_end, &s.maximum_stop_bag_length})
    *f = v++;
  return s;
}

TEST(McRaptorStats, LineListsEveryFieldInOrder) {
  // The line starts with "MCRAPTOR-STATS" and the label, lists every field as name=value separated
  // by single spaces, prints histograms comma-separated and ends with a newline.
  EXPECT_EQ(numbered().line("profile"),
            "MCRAPTOR-STATS profile access_ms=1 queue_collect_ms=2 route_scan_ms=3 footpath_ms=0 sink_ms=5 "
            "departure_passes=10 rounds_entered=11 rounds_ended_empty=12 max_round_reached=13 access_offers=14 "
            "access_admissions=15 queue_labels=16 queue_entries=17 lines_touched=18 line_positions=19 "
            "rider_evaluations=20 route_bag_calls=21 route_bag_admissions=22 rode_labels=23 "
            "footpath_edge_records_loaded=24 footpath_label_edge_relaxations=25 footpath_cutoff_pruned=26 "
            "footpath_target_pruned=27 footpath_bag_calls=28 footpath_bag_rejections=29 "
            "footpath_target_admissions=30 footpath_reject_entries_examined=31 footpath_admit_entries_examined=32 "
            "footpath_retain_entries_examined=33 footpath_reject_depth_histogram=1,2,3,4,5,6,7,8,9 "
            "footpath_bag_length_histogram=11,12,13,14,15,16,17,18,19 rode_represented=34 rode_stale=35 "
            "batch_points_offered=36 batch_points_rejected=37 batch_points_evicted=38 batch_points_live=39 "
            "batch_source_stops=40 labels_created=41 total_bag_entries_at_round_end=42 maximum_stop_bag_length=43\n");
  // A default record prints all nine buckets of each histogram as zeros.
  const std::string zeros = McRaptorStats{}.line("least_emissions_matrix");
  EXPECT_NE(zeros.find("footpath_reject_depth_histogram=0,0,0,0,0,0,0,0,0 "
                       "footpath_bag_length_histogram=0,0,0,0,0,0,0,0,0 "),
            std::string::npos);
}

TEST(McRaptorStats, AbsorbAddsEveryFieldAndKeepsTheLargerMaxima) {
  McRaptorStats twice = numbered();
  twice.absorb(numbered());
  // Every field doubles except the two maxima.
  const std::string line = twice.line("x");
  // Plain counters add: 10 + 10.
  EXPECT_NE(line.find("departure_passes=20 "), std::string::npos);
  EXPECT_NE(line.find("max_round_reached=13 "), std::string::npos);
  EXPECT_NE(line.find("footpath_reject_depth_histogram=2,4,6,8,10,12,14,16,18 "), std::string::npos);
  // 41 + 41.
  EXPECT_NE(line.find("labels_created=82 "), std::string::npos);
  EXPECT_NE(line.find("maximum_stop_bag_length=43\n"), std::string::npos);
  // The timer is checked on the raw field because printing would hide the sum: 2 × 1999999 ns
  // prints as 3 ms, not 2 × 1.
  EXPECT_EQ(twice.access, 2 * numbered().access);

  // The maxima take the larger value whichever side holds it: 5 beats 3, and 9 beats 2.
  McRaptorStats small, large;
  small.max_round_reached = 5;
  small.maximum_stop_bag_length = 2;
  large.max_round_reached = 3;
  large.maximum_stop_bag_length = 9;
  small.absorb(large);
  EXPECT_EQ(small.max_round_reached, 5u);
  EXPECT_EQ(small.maximum_stop_bag_length, 9u);

  // Sums are not clamped: (2^64 − 1) + 2 wraps to 1.
  McRaptorStats wraps;
  wraps.rode_labels = ~std::uint64_t{0};
  McRaptorStats one;
  one.rode_labels = 2;
  wraps.absorb(one);
  EXPECT_EQ(wraps.rode_labels, 1u);
}

// Builds a record with only the fields the origin lines read. footpath_bag_calls is twice
// route_bag_calls, so the printed bag_calls is three times the argument (5 gives 15).
McRaptorStats request(std::uint64_t relaxations, std::uint64_t bag_calls = 0) {
  McRaptorStats s;
  s.footpath_label_edge_relaxations = relaxations;
  s.route_bag_calls = bag_calls;
  s.footpath_bag_calls = 2 * bag_calls;
  s.departure_passes = 4;
  s.rounds_entered = 9;
  s.rode_labels = 6;
  s.labels_created = 8;
  return s;
}

TEST(McRaptorStats, FrontierMatrixTimingLines) {
  const std::vector<McRaptorStats> one = {request(0, 5)};
  // 7400000 ns prints as wall_ms=7 and rows comes from the journeys vector. With a single origin
  // every percentile is 7, the ratio is 1.00 and the share is 0 because there are no relaxations.
  EXPECT_EQ(frontier_matrix_lines(one, std::vector<std::uint64_t>{7400000}, std::vector<std::size_t>{3}),
            (std::vector<std::string>{
                "MCRAPTOR-ORIGIN index=0 wall_ms=7 departure_passes=4 rounds=9 rode_labels=6 footpath_relaxations=0 "
                "bag_calls=15 labels_created=8 rows=3\n",
                "MCRAPTOR-ORIGINS min_ms=7 p50_ms=7 p90_ms=7 max_ms=7 max_over_p50=1.00 "
                "slowest_relaxation_share=0.000\n"}));
  // With a zero p50 the ratio prints as 0.00.
  EXPECT_EQ(frontier_matrix_lines(one, std::vector<std::uint64_t>{0}, std::vector<std::size_t>{0}).back(),
            "MCRAPTOR-ORIGINS min_ms=0 p50_ms=0 p90_ms=0 max_ms=0 max_over_p50=0.00 slowest_relaxation_share=0.000\n");
  // No origins yields no lines at all, not even the summary.
  EXPECT_TRUE(frontier_matrix_lines({}, {}, {}).empty());

  // Ten requests taking 10, 20, ..., 100 ms in scrambled order: p50 is the
  // 5th smallest, p90 the 9th; the slowest two tie, and the later one's share
  // of the 100 relaxations counts.
  const std::vector<std::uint64_t> ms = {30, 100, 10, 50, 100, 20, 90, 40, 60, 70};
  std::vector<std::uint64_t> nanos;
  std::vector<McRaptorStats> records;
  for (std::size_t i = 0; i < ms.size(); ++i) {
    // The extra 999 ns is dropped by millisecond truncation. Relaxations total 35 + 25 + 8 × 5 =
    // 100, with 35 at index 1 and 25 at index 4, the two 100 ms requests.
    nanos.push_back(ms[i] * 1000000 + 999);
    records.push_back(request(i == 1 ? 35 : i == 4 ? 25 : 5));
  }
  const auto lines = frontier_matrix_lines(records, nanos, std::vector<std::size_t>(10, 1));
  // Ten origin lines plus one summary line.
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[4].substr(0, 34), "MCRAPTOR-ORIGIN index=4 wall_ms=10");
  // Sorted times are 10, 20, 30, 40, 50, 60, 70, 90, 100, 100. That gives p50 = 50, p90 = 100 and
  // a max/p50 of 2.00. The tie for slowest goes to index 4, so the share is 25/100.
  EXPECT_EQ(lines[10],
            "MCRAPTOR-ORIGINS min_ms=10 p50_ms=50 p90_ms=100 max_ms=100 max_over_p50=2.00 "
            "slowest_relaxation_share=0.250\n");
}

// Sets or clears an environment variable for one scope.
class Env {
 public:
  Env(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string because a later setenv may overwrite the storage
    // getenv returned.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  // When two Env objects share a scope, they are destroyed in reverse order, so the outer one
  // restores the value that existed before both.
  ~Env() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  std::string old_;
  // Separates an unset variable from one set to the empty string, so the destructor restores the
  // right state.
  bool had_ = false;
};

// Returns everything body writes to stderr while capture is active.
std::string printed(auto&& body) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

TEST(McRaptorStats, PrintingFollowsTheEnvironment) {
  const std::vector<McRaptorStats> records = {request(4), request(6)};
  const std::vector<std::uint64_t> nanos = {1000000, 3000000};
  const std::vector<std::size_t> journeys = {1, 2};
  {
    // With the variable unset, all three report functions write nothing.
    Env off("PELMOR_MCRAPTOR_PROF", nullptr);
    EXPECT_FALSE(printing_enabled());
    EXPECT_EQ(printed([&] {
                numbered().report("profile");
                report_frontier_matrix(records, nanos, journeys);
                report_absorbed(records, "least_emissions_matrix");
              }),
              "");
  }
  {
    // An empty value still enables printing, so only the variable's presence is tested.
    Env on("PELMOR_MCRAPTOR_PROF", "");
    EXPECT_TRUE(printing_enabled());
    EXPECT_EQ(printed([&] { numbered().report("profile"); }), numbered().line("profile"));
    McRaptorStats total = records[0];
    total.absorb(records[1]);
    const auto lines = frontier_matrix_lines(records, nanos, journeys);
    // The origin lines and summary come first, then the absorbed total under the label
    // frontier_matrix.
    EXPECT_EQ(printed([&] { report_frontier_matrix(records, nanos, journeys); }),
              lines[0] + lines[1] + lines[2] + total.line("frontier_matrix"));
    // An empty matrix prints nothing, while report_absorbed on no records still prints a zero
    // line.
    EXPECT_EQ(printed([&] { report_frontier_matrix({}, {}, {}); }), "");
    EXPECT_EQ(printed([&] { report_absorbed({}, "least_emissions_matrix"); }),
              McRaptorStats{}.line("least_emissions_matrix"));
  }
  {
    // A separate variable governs counting_enabled.
    Env off("PELMOR_MCRAPTOR_PROF_OPS", nullptr);
    EXPECT_FALSE(counting_enabled());
    Env on("PELMOR_MCRAPTOR_PROF_OPS", "");
    EXPECT_TRUE(counting_enabled());
  }
}

}  // namespace
