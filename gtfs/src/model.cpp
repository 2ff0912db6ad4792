/*
 * Maps GTFS route_type codes to route categories and back, and renders each kind of feed-import
 * note as one report line prefixed with its source.
 */
#include "pelmor_gtfs/model.hpp"

#include <fmt/format.h>

namespace pelmor_gtfs::model {

// Tests the basic codes 0 to 7 and the extended hundreds blocks in a fixed order, and the first
// match wins; e.g. 1204 gives hundreds 12 and so Ferry. Because integer division truncates toward
// zero, codes from -99 to -1 give hundreds 0, which no block matches, so -5 becomes Other with
// code -5.
RouteCategory RouteCategory::from_code(std::int16_t code) {
  const int c = code;
  const int hundreds = c / 100;  // truncates toward zero
  const auto is = [](Kind k) { return RouteCategory{k, 0}; };
  if (c == 0 || hundreds == 9) return is(Kind::Tram);
  if (c == 1 || hundreds == 4) return is(Kind::Subway);
  if (c == 2 || hundreds == 1) return is(Kind::Rail);
  if (c == 3 || hundreds == 7 || hundreds == 8) return is(Kind::Bus);
  if (c == 4 || hundreds == 10) return is(Kind::Ferry);
  if (hundreds == 12) return is(Kind::Ferry);
  if (c == 5) return is(Kind::CableTram);
  if (c == 6 || hundreds == 13) return is(Kind::AerialLift);
  if (c == 7 || hundreds == 14) return is(Kind::Funicular);
  if (hundreds == 2) return is(Kind::Coach);
  if (hundreds == 11) return is(Kind::Air);
  if (hundreds == 15) return is(Kind::Taxi);
  return RouteCategory{Kind::Other, code};
}

// Extended codes come back as one representative code, so the round trip loses detail: 401 becomes
// Subway and then 1, and 204 becomes Coach and then 200. Only Other keeps the code it was read
// from.
std::int16_t RouteCategory::code() const {
  switch (kind) {
    case Kind::Tram: return 0;
    case Kind::Subway: return 1;
    case Kind::Rail: return 2;
    case Kind::Bus: return 3;
    case Kind::Ferry: return 4;
    case Kind::CableTram: return 5;
    case Kind::AerialLift: return 6;
    case Kind::Funicular: return 7;
    case Kind::Coach: return 200;
    case Kind::Air: return 1100;
    case Kind::Taxi: return 1500;
    case Kind::Other: return other_code;
  }
  return other_code;
}

std::string report_text(const SkippedFile& note, std::string_view source) {
  return fmt::format("{}: skipped {} (routing does not use it): {}", source, note.file, note.reason);
}

std::string report_text(const SkippedFrequency& note, std::string_view source) {
  return fmt::format("{}: frequencies.txt, trip {}: {}", source, note.trip_id, note.text);
}

std::string report_text(const FrequencyNote& note, std::string_view source) {
  return fmt::format("{}: frequencies.txt, trip {}: {}", source, note.trip_id, note.text);
}

std::string report_text(const FrequencyRepair& note, std::string_view source) {
  return fmt::format(
      "{}: frequencies.txt, trip {}: {} row(s) with end_time equal to start_time read as one departure each", source,
      note.trip_id, note.rows);
}

// The suffix names the dropped trips when there are any; otherwise it names the lost services, and
// never both.
std::string report_text(const DroppedRows& note, std::string_view source) {
  std::string suffix;
  if (note.dropped_trips != 0)
    suffix = fmt::format(" and the {} trip(s) they belong to", note.dropped_trips);
  else if (note.lost_services != 0)
    suffix = fmt::format("; {} service(s) lost a row", note.lost_services);
  return fmt::format("{}: dropped {} row(s) of {} that failed to parse (first at line {}: {}){}", source, note.rows,
                     note.file, note.first_line, note.first_error, suffix);
}

std::string report_text(const BlankDefaults& note, std::string_view source) {
  return fmt::format("{}: {} row(s) of {} with a blank optional field read as its default", source, note.rows,
                     note.file);
}

std::string report_text(const BoardingNote& note, std::string_view source) {
  std::string text = fmt::format(
      "{}: stop_times.txt: {} stop time(s) without pickup and {} without drop-off; routing boards and alights only "
      "where allowed",
      source, note.no_pickup, note.no_drop_off);
  // The clause about unrecognised codes is added only when there are some.
  if (note.other_codes > 0)
    text +=
        fmt::format("; {} pickup_type or drop_off_type value(s) other than 0 to 3 read as allowed", note.other_codes);
  return text;
}

}  // namespace pelmor_gtfs::model
