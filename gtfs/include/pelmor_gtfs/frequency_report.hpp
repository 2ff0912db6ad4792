#pragma once
// Skipped-frequency notes of a feed grouped into one warning per run of
// consecutive notes of one trip.
#include <cstdint>
#include <string>
#include <vector>

#include "pelmor_gtfs/model.hpp"

namespace pelmor_gtfs::model {

// One warning made from consecutive skipped-frequency notes of one trip.
struct FrequencyReportGroup {
  std::string trip_id;
  std::string text;  // the warning text after "trip {}: "
  std::uint16_t feed = 0;
  friend bool operator==(const FrequencyReportGroup&, const FrequencyReportGroup&) = default;
};

// Notes "row {window}: {reason}" of one feed and trip with the same reason
// fold into "{n} row(s): {reason} (first: row {window})"; a single one stays
// as written, as does a note without a row window.
std::vector<FrequencyReportGroup> frequency_report_groups(const std::vector<SkippedFrequency>& notes);

}  // namespace pelmor_gtfs::model
