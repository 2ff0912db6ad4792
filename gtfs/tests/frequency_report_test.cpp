// Skipped-frequency notes grouped into one warning per run of consecutive
// notes of one trip with one reason.
#include "pelmor_gtfs/frequency_report.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace m = pelmor_gtfs::model;

TEST(FrequencyReport, ConsecutiveWindowedNotesOfOneTripAndReasonFold) {
  const std::vector<m::SkippedFrequency> notes = {
      {"A", "row 06:00-07:00: headway_secs is 0", 0},
      {"A", "row 07:00-08:00: headway_secs is 0", 0},  // folds into the first
      {"A", "row 08:00-09:00: end before start", 0},   // another reason
      {"A", "trip has no stop times", 0},              // no window: as written
      {"A", "trip has no stop times", 0},              // never folds
      {"B", "row 06:00-07:00: end before start", 0},   // another trip
      {"B", "row 07:00-08:00: end before start", 1},   // another feed
      {"A", "row 09:00-10:00: end before start", 0},   // not consecutive with the earlier A
  };
  const std::vector<m::FrequencyReportGroup> expected = {
      {"A", "2 row(s): headway_secs is 0 (first: row 06:00-07:00)", 0},
      {"A", "row 08:00-09:00: end before start", 0},
      {"A", "trip has no stop times", 0},
      {"A", "trip has no stop times", 0},
      {"B", "row 06:00-07:00: end before start", 0},
      {"B", "row 07:00-08:00: end before start", 1},
      {"A", "row 09:00-10:00: end before start", 0},
  };
  EXPECT_EQ(m::frequency_report_groups(notes), expected);
  EXPECT_TRUE(m::frequency_report_groups({}).empty());
}

}  // namespace
