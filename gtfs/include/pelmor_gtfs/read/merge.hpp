#pragma once
// Appending one parsed GTFS feed to the merged feed, and expansion of
// frequency-based trips into runs.
//
// The reader parses a source into a GtfsFeed plus its frequencies.txt rows
// (read/tables.hpp) and hands both to append_gtfs under the source's feed
// index.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pelmor_gtfs/error.hpp"
#include "pelmor_gtfs/limits.hpp"
#include "pelmor_gtfs/model.hpp"
#include "pelmor_gtfs/read/tables.hpp"

namespace pelmor_gtfs::read {

// ---- Limits ----

// Stop times that frequency expansion may create for one source.
inline constexpr std::uint64_t kFrequencyStopTimeBudget = 100'000'000;
// Sources one feed can merge: the feed index and feed_count are 16 bits wide.
inline constexpr std::size_t kMaxFeedSources = 65'535;

// What an import has charged against its memory budget (limits.hpp).
struct ImportBudget {
  std::uint64_t limit = read_limits().import_bytes;
  std::uint64_t used = 0;
  // Charges `records` records and `stop_times` stop times; false, with
  // nothing charged, when that would pass the limit.
  bool charge(std::uint64_t records, std::uint64_t stop_times);
  // The same for `trips` trips of trips.txt.
  bool charge_trips(std::uint64_t trips);
  // The same for `runs` frequency runs and the `stop_times` they make.
  bool charge_runs(std::uint64_t runs, std::uint64_t stop_times);
};

// Refuses a source list whose feed indices and count would not fit 16 bits
// (Error::TooManyFeeds); otherwise gives the feed_count to record.  The reader
// calls it before reading the first source.
std::expected<std::uint16_t, Error> checked_feed_count(std::size_t sources);

// ---- Merging ----

// "row HH:MM:SS–HH:MM:SS every N s" (EN DASH), hours not limited to 24.
std::string describe_window(const FrequencyRow& row);

// Appends one parsed source under `feed_index`: agencies, stops (with one
// level of wheelchair_boarding inheritance from parent stations), routes,
// trips (frequency templates replaced by their runs), calendars, calendar
// dates and feed info, plus the notes of frequency expansion.
// Errors: UnknownRoute, UnknownStop, FrequencyExpansionTooLarge{limit = budget},
// and ImportTooLarge when `memory` is given and its records, stop times and
// runs would pass it.
// On error the feed may hold part of this source; the caller discards it.
std::expected<void, Error> append_gtfs(model::Feed& feed, model::FeedIndex feed_index, GtfsFeed parsed,
                                       std::vector<FrequencyRow> frequencies,
                                       std::uint64_t frequency_budget = kFrequencyStopTimeBudget,
                                       ImportBudget* memory = nullptr);
// The same for a source as the reader delivers it (stop times compact);
// append_gtfs converts its feed and calls this.  A trip's stop times are
// resolved in the order of its rows, then ordered by stop_sequence (stable).
std::expected<void, Error> append_source(model::Feed& feed, model::FeedIndex feed_index, SourceFeed parsed,
                                         std::vector<FrequencyRow> frequencies,
                                         std::uint64_t frequency_budget = kFrequencyStopTimeBudget,
                                         ImportBudget* memory = nullptr);

// ---- Frequency expansion (building blocks of append_gtfs) ----

// Runs made from one frequencies.txt row.  A run is its template with the
// seconds of its shift added to every present time (a sum below 0 kept at
// 0); it departs at the template's first time plus its shift.
struct RowRuns {
  std::vector<std::int64_t> shifts;  // one per run, in departure order
  std::uint32_t clamped = 0;         // runs with a time kept at 00:00:00
  std::uint32_t dropped = 0;         // runs discarded for leaving the 32-bit clock
};

// First time of a trip: departure of its first stop time, else its arrival.
std::optional<std::uint32_t> first_time(std::span<const model::StopTime> times);

// Builds the runs of one row of a template with stop times `times`, whose
// departure count `departures` was already checked against the budget.
RowRuns expand_row(std::span<const model::StopTime> times, std::uint32_t template_first_time, const FrequencyRow& row,
                   std::uint64_t departures);

// Expands the template stored as record `record` of feed.trips by its rows
// (file order), appends its runs (sorted by first time, every one reading as
// that record) to feed.trips and its notes to the feed, and charges
// `budget`.  A template without runs leaves its record unused.  Fails with
// FrequencyExpansionTooLarge{template's trip_id, limit}, or with
// ImportTooLarge when a row's runs would pass `memory` (if given).
std::expected<void, Error> expand_frequencies(model::Feed& feed, model::FeedIndex feed_index, std::uint32_t record,
                                              std::span<const FrequencyRow> rows, std::uint64_t& budget,
                                              std::uint64_t limit, ImportBudget* memory = nullptr);

}  // namespace pelmor_gtfs::read
