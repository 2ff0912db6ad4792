/*
 * Salvages feed tables whose strict read failed with a CSV error. The table's bytes are reread
 * leniently and each row is parsed on its own: rows that parse are kept, rows that parse once
 * their blank fields are removed are kept and counted as defaulted, and the rest are recorded as
 * dropped. recover_tables runs this over seven core tables. It then removes the trips whose own
 * row, stop times, route or stops were dropped, detaches stops from dropped parent stations, and
 * records one note per repaired file. A repair replaces a table only when a row survives and
 * something was dropped or defaulted; otherwise the strict error stands.
 */
#include "pelmor_gtfs/read/lenient.hpp"

#include <array>

#include "pelmor_gtfs/csv/reader.hpp"
#include "pelmor_gtfs/limits.hpp"
#include "pelmor_gtfs/read/clean.hpp"
#include "pelmor_gtfs/read/records.hpp"

namespace pelmor_gtfs::read {

// The trimmed header minus the left_out columns defines the layout, so those columns are ignored
// in every row. A named key column must survive that filtering, or no repair is made.
template <class R>
std::optional<LenientRows<R>> lenient_rows(std::string_view text, std::span<const std::string_view> left_out,
                                           std::optional<std::string_view> key) {
  text = csv::strip_bom(text);
  csv::Reader reader(text, csv::ReaderOptions{.flexible = true, .trim_header = true, .trim_fields = true});
  csv::Record header;
  auto got = reader.read(header);
  if (!got || !*got) return std::nullopt;

  std::vector<std::size_t> kept;
  std::vector<std::string> filtered_header_owned;
  for (std::size_t i = 0; i < header.size(); ++i) {
    bool out = false;
    for (auto name : left_out) out = out || header[i] == name;
    if (!out) {
      kept.push_back(i);
      filtered_header_owned.emplace_back(header[i]);
    }
  }
  std::vector<std::string_view> filtered_header(filtered_header_owned.begin(), filtered_header_owned.end());
  std::optional<std::size_t> key_at;
  if (key) {
    for (std::size_t i = 0; i < filtered_header.size() && !key_at; ++i)
      if (filtered_header[i] == *key) key_at = i;
    if (!key_at) return std::nullopt;
  }
  const std::size_t header_width = header.size();
  const Layout layout = layout_of<R>(filtered_header);

  LenientRows<R> out;
  csv::Record rec;
  std::vector<std::string_view> row;
  // A table with more rows (kept or dropped) than the import's memory budget
  // holds is not repaired: its strict read's error stands.
  const std::uint64_t max_rows = read_limits().import_bytes / kImportBytesPerRecord;
  for (;;) {
    auto more = reader.read(rec);
    if (!more) return std::nullopt;
    if (!*more) break;
    // Kept and dropped rows both count toward the limit, which is checked before each new row.
    if (out.rows.size() + out.recovery.dropped.size() >= max_rows) return std::nullopt;
    row.clear();
    // A short record is cut at its first missing kept column, so row can be narrower than the
    // filtered header.
    for (std::size_t i : kept) {
      if (i >= rec.size()) break;
      row.push_back(rec[i]);
    }
    auto first = deserialize<R>(layout, row);
    if (first) {
      out.rows.push_back(std::move(*first));
      continue;
    }
    // The blank-field retry is tried only when some kept field is empty.
    bool any_blank = false;
    for (auto f : row) any_blank = any_blank || f.empty();
    if (any_blank) {
      if (auto retry = without_blanks<R>(filtered_header, row)) {
        out.rows.push_back(std::move(*retry));
        ++out.recovery.blank_defaults;
        continue;
      }
    }
    // A dropped row's key lets recover_tables drop the rows that depend on it. In a keyed table
    // the whole repair is abandoned if the failing record's width differs from the header's or its
    // key is missing or blank, since that row could not be tied to an id.
    std::optional<std::string> row_key;
    if (key_at) {
      if (rec.size() != header_width) return std::nullopt;
      if (*key_at >= row.size()) return std::nullopt;
      if (row[*key_at].empty()) return std::nullopt;
      row_key = std::string(row[*key_at]);
    }
    const csv::CsvError err = deserialize_error(rec.position(), std::move(first.error()));
    // The line of each dropped row is kept so the report can point at the first failure.
    out.recovery.dropped.push_back(DroppedRow{err.message(), std::move(row_key), rec.position().line});
  }
  if (out.rows.empty()) return std::nullopt;
  // If every row parses leniently and none needed defaults, the strict error is kept and nothing
  // is replaced.
  if (out.recovery.dropped.empty() && out.recovery.blank_defaults == 0) return std::nullopt;
  return out;
}

#define PELMOR_INSTANTIATE(R)                                                                                     \
  template std::optional<LenientRows<R>> lenient_rows<R>(std::string_view, std::span<const std::string_view>, \
                                                         std::optional<std::string_view>);
PELMOR_GTFS_REPAIRABLE_RECORDS(PELMOR_INSTANTIATE)
#undef PELMOR_INSTANTIATE

std::unordered_set<std::string> keys(const std::optional<Recovery>& recovery) {
  // Collects the keys of the dropped rows that have one; the set is empty when there was no
  // recovery.
  std::unordered_set<std::string> out;
  if (!recovery) return out;
  for (const auto& d : recovery->dropped)
    if (d.key) out.insert(*d.key);
  return out;
}

namespace {

// True only for a table that failed with a CSV error; other read errors, such as a missing file,
// are never repaired.
bool holds_csv_error(const auto& table) { return !table && table.error().is_csv(); }

// Repairs one table in place; gives its Recovery when it was repaired.
template <class R>
std::optional<Recovery> repair(Table<R>& table, const Source& source, std::string_view file,
                               std::span<const std::string_view> left_out, std::optional<std::string_view> key) {
  if (!holds_csv_error(table)) return std::nullopt;
  auto bytes = table_bytes(source, file);
  if (!bytes) return std::nullopt;
  auto lenient = lenient_rows<R>(*bytes, left_out, key);
  if (!lenient) return std::nullopt;
  table = std::move(lenient->rows);
  return std::move(lenient->recovery);
}

// The recovered records are pushed one by one to rebuild the columnar StopTimeTable. The raw bytes
// are released first, so they are not held while the table is built.
std::optional<Recovery> repair(std::expected<StopTimeTable, ParserError>& table, const Source& source,
                               std::string_view file, std::span<const std::string_view> left_out,
                               std::optional<std::string_view> key) {
  if (!holds_csv_error(table)) return std::nullopt;
  auto bytes = table_bytes(source, file);
  if (!bytes) return std::nullopt;
  auto lenient = lenient_rows<StopTimeRecord>(*bytes, left_out, key);
  if (!lenient) return std::nullopt;
  bytes.reset();
  StopTimeTable rows;
  rows.trips.reserve(lenient->rows.size());
  rows.rows.reserve(lenient->rows.size());
  for (const auto& r : lenient->rows) rows.push(r);
  table = std::move(rows);
  return std::move(lenient->recovery);
}

template <class R>
std::optional<Recovery> repair(OptionalTable<R>& table, const Source& source, std::string_view file,
                               std::span<const std::string_view> left_out, std::optional<std::string_view> key) {
  // An absent optional table has nothing to repair.
  if (!table) return std::nullopt;
  return repair(*table, source, file, left_out, key);
}

// Counts only the ids that name a known trip, so a dropped key that matched no trip is not
// reported as a dropped trip.
std::uint32_t count_in(const std::unordered_set<std::string>& ids, const std::unordered_set<std::string>& known) {
  std::uint32_t n = 0;
  for (const auto& id : ids) n += known.contains(id) ? 1u : 0u;
  return n;
}

}  // namespace

void recover_tables(RawFeed& raw, const Source& source, model::FeedIndex feed,
                    std::vector<model::DroppedRows>& dropped, std::vector<model::BlankDefaults>& blanks) {
  static constexpr std::array<std::string_view, 2> kColours{"route_color", "route_text_color"};
  const std::span<const std::string_view> none;

  // The slot order here must match kFiles and the trips and services arrays below.
  std::array<std::optional<Recovery>, 7> rec;
  rec[0] = repair(raw.agencies, source, "agency.txt", none, std::nullopt);
  rec[1] = repair(raw.stops, source, "stops.txt", none, "stop_id");
  rec[2] = repair(raw.routes, source, "routes.txt", kColours, "route_id");
  rec[3] = repair(raw.trips, source, "trips.txt", none, "trip_id");
  rec[4] = repair(raw.stop_times, source, "stop_times.txt", none, "trip_id");
  rec[5] = repair(raw.calendar, source, "calendar.txt", none, "service_id");
  rec[6] = repair(raw.calendar_dates, source, "calendar_dates.txt", none, "service_id");

  bool any = false;
  for (const auto& r : rec) any = any || r.has_value();
  if (!any) return;

  // Keys of the dropped rows: stop ids, route ids, trip ids from trips.txt, and trip ids from
  // stop_times.txt.
  const auto s_stops = keys(rec[1]);
  const auto s_routes = keys(rec[2]);
  const auto s_trips = keys(rec[3]);
  const auto s_times = keys(rec[4]);

  std::unordered_set<std::string> t_stop, t_route;
  // Finds the trips that visit a dropped stop, marking each interned stop id once instead of
  // hashing a string for every row.
  if (raw.stop_times && !s_stops.empty()) {
    const StopTimeTable& times = *raw.stop_times;
    std::vector<bool> stop_dropped(times.stop_ids.size(), false);
    for (std::uint32_t i = 0; i < times.stop_ids.size(); ++i)
      stop_dropped[i] = s_stops.contains(std::string(times.stop_ids[i]));
    for (std::size_t i = 0; i < times.size(); ++i)
      if (stop_dropped[times.rows[i].stop]) t_stop.insert(std::string(times.trip_ids[times.trips[i]]));
  }
  if (raw.trips && !s_routes.empty())
    for (const auto& t : *raw.trips)
      if (s_routes.contains(t.route_id)) t_route.insert(t.trip_id);

  // A trip is removed if it lost its own row or a stop time, or if it uses a dropped route or
  // stop.
  std::unordered_set<std::string> doomed = t_stop;
  doomed.insert(t_route.begin(), t_route.end());
  doomed.insert(s_trips.begin(), s_trips.end());
  doomed.insert(s_times.begin(), s_times.end());

  // Built before any trip is erased, so it holds the surviving trips and the ids of dropped
  // trips.txt rows alike.
  std::unordered_set<std::string> known = s_trips;
  if (raw.trips)
    for (const auto& t : *raw.trips) known.insert(t.trip_id);

  if (!doomed.empty()) {
    if (raw.trips) std::erase_if(*raw.trips, [&](const TripRecord& t) { return doomed.contains(t.trip_id); });
    if (raw.stop_times) {
      StopTimeTable& times = *raw.stop_times;
      std::vector<bool> trip_doomed(times.trip_ids.size(), false);
      for (std::uint32_t i = 0; i < times.trip_ids.size(); ++i)
        trip_doomed[i] = doomed.contains(std::string(times.trip_ids[i]));
      // Marks each interned trip id once, then keeps only the stop-time rows whose trip survives.
      times.keep_rows([&](std::size_t i) { return !trip_doomed[times.trips[i]]; });
    }
  }
  if (raw.stops && !s_stops.empty()) {
    for (auto& s : *raw.stops)
      if (s.parent_station && s_stops.contains(*s.parent_station)) s.parent_station.reset();
  }

  static constexpr std::array<std::string_view, 7> kFiles{"agency.txt",     "stops.txt",    "routes.txt",
                                                          "trips.txt",      "stop_times.txt", "calendar.txt",
                                                          "calendar_dates.txt"};
  // Counts per file the known trips dropped because of that file. E.g. two dropped stop_times.txt
  // rows of a trip T1 that trips.txt knows give 1 in the stop_times.txt slot. One trip can be
  // counted under several files.
  const std::array<std::uint32_t, 7> trips{0,
                                           count_in(t_stop, known),
                                           count_in(t_route, known),
                                           count_in(s_trips, known),
                                           count_in(s_times, known),
                                           0,
                                           0};
  // For calendar.txt and calendar_dates.txt, the distinct service ids of the dropped rows are
  // reported as lost services; no other rows are removed for them.
  const std::array<std::uint32_t, 7> services{0, 0, 0, 0, 0, static_cast<std::uint32_t>(keys(rec[5]).size()),
                                              static_cast<std::uint32_t>(keys(rec[6]).size())};
  // Writes at most one defaults note and one dropped-rows note per repaired file, in kFiles order.
  for (std::size_t i = 0; i < rec.size(); ++i) {
    if (!rec[i]) continue;
    const Recovery& r = *rec[i];
    if (r.blank_defaults > 0) blanks.push_back(model::BlankDefaults{std::string(kFiles[i]), r.blank_defaults, feed});
    if (!r.dropped.empty()) {
      model::DroppedRows note;
      note.file = std::string(kFiles[i]);
      note.first_error = r.dropped.front().error;
      note.first_line = r.dropped.front().line;
      note.rows = static_cast<std::uint32_t>(r.dropped.size());
      note.dropped_trips = trips[i];
      note.lost_services = services[i];
      note.feed = feed;
      dropped.push_back(std::move(note));
    }
  }
}

}  // namespace pelmor_gtfs::read
