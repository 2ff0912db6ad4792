// Grouping of a feed's skipped-frequency notes into warnings.
#include "pelmor_gtfs/frequency_report.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>

namespace pelmor_gtfs::model {

// Splits each note at the first ": " after a leading "row " into a window and a reason; any other
// text is a reason alone. Adjacent notes with the same feed, trip and reason, when both have a
// window, merge into one counted group that keeps the first window. E.g. "row 3: bad headway"
// followed by "row 5: bad headway" for one trip become "2 row(s): bad headway (first: row 3)".
// Matching notes that are not adjacent stay separate.
std::vector<FrequencyReportGroup> frequency_report_groups(const std::vector<SkippedFrequency>& notes) {
  struct Group {
    std::uint16_t feed;
    std::string trip_id;
    std::optional<std::string> first_window;
    std::string reason;
    std::uint32_t count;
  };
  std::vector<Group> groups;
  for (const auto& note : notes) {
    std::optional<std::string> window;
    std::string reason;
    const std::string_view text = note.text;
    constexpr std::string_view kRow = "row ";
    std::size_t sep = std::string_view::npos;
    if (text.starts_with(kRow)) sep = text.find(": ", kRow.size());
    if (sep != std::string_view::npos) {
      window = std::string(text.substr(0, sep));
      reason = std::string(text.substr(sep + 2));
    } else {
      reason = std::string(text);
    }
    if (!groups.empty()) {
      Group& last = groups.back();
      if (last.feed == note.feed && last.trip_id == note.trip_id && last.reason == reason && last.first_window &&
          window) {
        ++last.count;
        continue;
      }
    }
    groups.push_back({note.feed, note.trip_id, std::move(window), std::move(reason), 1});
  }
  std::vector<FrequencyReportGroup> out;
  out.reserve(groups.size());
  for (auto& g : groups) {
    std::string text;
    if (!g.first_window)
      text = std::move(g.reason);
    else if (g.count == 1)
      text = fmt::format("{}: {}", *g.first_window, g.reason);
    else
      text = fmt::format("{} row(s): {} (first: {})", g.count, g.reason, *g.first_window);
    out.push_back({std::move(g.trip_id), std::move(text), g.feed});
  }
  return out;
}

}  // namespace pelmor_gtfs::model
