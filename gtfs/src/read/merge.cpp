/*
 * Appends one parsed transit source to a shared model::Feed, tagging every record with the
 * source's FeedIndex. append_source first charges the whole source against an ImportBudget, then
 * adds agencies, stops, routes, trips, calendars, calendar dates and feed info in a fixed sequence
 * of steps. Stops, routes and trips are sorted by id and looked up through maps from id to their
 * place in the feed, so the stop-time rows, reordered in place by permute, can point at feed
 * indices. Trips named in frequencies.txt become templates whose runs come from
 * expand_frequencies, which sizes each row against a per-source stop-time budget and lets
 * expand_row compute each run's time shift. Rows that cannot be expanded are recorded on the feed
 * as skipped frequencies or notes; only budget overruns and unknown routes or stops end the call
 * with an error.
 */
#include "pelmor_gtfs/read/merge.hpp"

#include <algorithm>
#include <iterator>
#include <numeric>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "pelmor_core/invariant.hpp"

namespace pelmor_gtfs::read {

namespace {

// Latest second of the timetable clock, held in 64 bits so that sums such as start plus k times
// headway can be compared with it without wrapping.
constexpr std::uint64_t kClockMax = std::numeric_limits<std::uint32_t>::max();

// Formats seconds as HH:MM:SS without wrapping at a day: 90000 gives 25:00:00, and hours past 99
// simply take more digits.
std::string clock_text(std::uint32_t seconds) {
  return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

// Records a frequencies.txt row that adds no runs, or only some of them, prefixed with its window
// so the note shows which of the trip's rows it was.
void skip_row(model::Feed& feed, model::FeedIndex feed_index, const std::string& trip_id, const FrequencyRow& row,
              std::string_view reason) {
  feed.skipped_frequencies.push_back(
      model::SkippedFrequency{trip_id, fmt::format("{}: {}", describe_window(row), reason), feed_index});
}

// Room for `more` elements beyond the current size, growing geometrically:
// a feed merged from many sources appends in amortised constant time.
template <class T>
void reserve_more(std::vector<T>& v, std::size_t more) {
  const std::size_t want = v.size() + more;
  // Example: size 100, capacity 100 and more 3 reserve 200 rather than 103, so repeated appends do
  // not reallocate on each call.
  if (want > v.capacity()) v.reserve(std::max(want, 2 * v.capacity()));
}

}  // namespace

namespace {

// Charges count * each + other_count * other_each bytes to `budget`.
bool charge_bytes(ImportBudget& budget, std::uint64_t count, std::uint64_t each, std::uint64_t other_count,
                  std::uint64_t other_each) {
  // Counts below 2^40 and costs below 2^16 keep every product far from
  // overflowing 64 bits.
  constexpr std::uint64_t kCountMax = std::uint64_t{1} << 40;
  // A false return charges nothing, so the budget stays as it was for any later attempt.
  if (count >= kCountMax || other_count >= kCountMax) return false;
  const std::uint64_t bytes = count * each + other_count * other_each;
  // The first test keeps limit - used from wrapping; example: limit 1000, used 900 and bytes 200
  // fail because 200 exceeds the 100 left.
  if (budget.used > budget.limit || bytes > budget.limit - budget.used) return false;
  budget.used += bytes;
  return true;
}

// Puts rows[from[j]] at place j for every j, in place: `from` must be a
// permutation of the places (it is spent).
template <class T>
void permute(std::vector<T>& rows, std::vector<std::uint32_t>& from) {
  // Example: from = {2, 0, 1} puts old rows 2, 0, 1 at places 0, 1, 2; the cycle from place 0
  // visits 2 then 1, and each visited place is marked done by setting from[at] = at so later
  // iterations skip it.
  for (std::uint32_t i = 0; i < from.size(); ++i) {
    if (from[i] == i) continue;
    // Walk the cycle through place i, each place taking its source's row.
    T first = rows[i];
    std::uint32_t at = i;
    while (from[at] != i) {
      const std::uint32_t next = from[at];
      rows[at] = rows[next];
      from[at] = at;
      at = next;
    }
    // The cycle closes at the place whose source is i, which takes the row saved from place i.
    rows[at] = first;
    from[at] = at;
  }
}

}  // namespace

// Charges one cost per parsed record and another per stop time; on failure the budget is
// unchanged.
bool ImportBudget::charge(std::uint64_t records, std::uint64_t stop_times) {
  return charge_bytes(*this, records, kImportBytesPerRecord, stop_times, kImportBytesPerStopTime);
}

bool ImportBudget::charge_trips(std::uint64_t trips) { return charge_bytes(*this, trips, kImportBytesPerTrip, 0, 0); }

// Charges the runs a frequency row will add and their copied stop times, at rates of their own.
bool ImportBudget::charge_runs(std::uint64_t runs, std::uint64_t stop_times) {
  return charge_bytes(*this, runs, kImportBytesPerRun, stop_times, kImportBytesPerRunStopTime);
}

// Rejects more sources than kMaxFeedSources before any is read; otherwise returns the count
// narrowed to 16 bits.
std::expected<std::uint16_t, Error> checked_feed_count(std::size_t sources) {
  if (sources > kMaxFeedSources) return std::unexpected(Error::too_many_feeds(sources, kMaxFeedSources));
  return static_cast<std::uint16_t>(sources);
}

// Example: start 21600, end 25200 and headway 600 give "row 06:00:00–07:00:00 every 600 s".
std::string describe_window(const FrequencyRow& row) {
  return fmt::format("row {}\u2013{} every {} s", clock_text(row.start_time), clock_text(row.end_time),
                     row.headway_secs);
}

// A template's reference time is its first row's departure, falling back to its arrival; an empty
// span, or a first row with neither time, gives nullopt.
std::optional<std::uint32_t> first_time(std::span<const model::StopTime> times) {
  if (times.empty()) return std::nullopt;
  const auto& st = times.front();
  if (st.departure) return st.departure;
  return st.arrival;
}

// Returns one shift per kept departure k, equal to s + k·h minus the template's first time, and
// counts the dropped departures and the kept runs whose earliest time falls below 0. Example:
// first time 28800, latest 30600, start 21600, headway 600 and three departures give shifts -7200,
// -6600 and -6000.
RowRuns expand_row(std::span<const model::StopTime> times, std::uint32_t template_first_time, const FrequencyRow& row,
                   std::uint64_t departures) {
  // A run leaves the clock when its latest time does and is clamped when
  // its earliest time would fall below 0.
  std::int64_t earliest = static_cast<std::int64_t>(kClockMax), latest = 0;
  // Scans every arrival and departure, not just the first time: a first arrival earlier than the
  // first departure can fall below 0 even when the shifted first time does not.
  for (const auto& st : times)
    for (const auto& t : {st.arrival, st.departure})
      if (t) {
        earliest = std::min<std::int64_t>(earliest, *t);
        latest = std::max<std::int64_t>(latest, *t);
      }
  RowRuns out;
  out.shifts.reserve(static_cast<std::size_t>(departures));  // checked against the budget: at most 10^8
  const std::uint64_t s = row.start_time, h = row.headway_secs;
  for (std::uint64_t k = 0; k < departures; ++k) {
    const std::uint64_t kh = k * h;  // k < 2^32 and h < 2^32: no 64-bit overflow
    // Since k·h only grows, once a start passes the clock every later departure is dropped too,
    // and each is counted for the note.
    if (kh > kClockMax || s + kh > kClockMax) {
      ++out.dropped;
      continue;
    }
    const std::int64_t shift = static_cast<std::int64_t>(s + kh) - static_cast<std::int64_t>(template_first_time);
    // The run's latest time, shifted, must still fit the clock, or the whole run is dropped.
    if (latest + shift > static_cast<std::int64_t>(kClockMax)) {
      ++out.dropped;
      continue;
    }
    out.shifts.push_back(shift);
    // Such a run is still kept and only counted; expand_frequencies turns the count into a note.
    if (earliest + shift < 0) ++out.clamped;
  }
  return out;
}

// Turns one template record and its frequencies.txt rows into runs. Each usable row contributes
// shifts, all shifts are sorted and added through add_run, and `budget`, the stop times still
// allowed for this source, shrinks by each accepted row's departures times the template's stop
// count. Exceeding that budget or the memory budget fails the call; an unusable row is only
// recorded as skipped.
std::expected<void, Error> expand_frequencies(model::Feed& feed, model::FeedIndex feed_index, std::uint32_t record,
                                              std::span<const FrequencyRow> rows, std::uint64_t& budget,
                                              std::uint64_t limit, ImportBudget* memory) {
  const model::Trip& tmpl = feed.trips.record(record);  // adding runs leaves the records in place
  const std::vector<model::StopTime> times = feed.trips.record_stop_times(record);
  const auto first = first_time(times);
  std::vector<std::int64_t> runs;
  std::uint32_t repaired = 0;
  for (const auto& row : rows) {
    // Without a first time, every row is still skipped one by one, so each gets its own note.
    if (!first) {
      skip_row(feed, feed_index, tmpl.trip_id, row, "the template's first stop has no time");
      continue;
    }
    if (row.headway_secs == 0) {
      skip_row(feed, feed_index, tmpl.trip_id, row, "headway_secs is 0");
      continue;
    }
    // An end equal to its start passes and becomes a single departure, counted as repaired below.
    if (row.end_time < row.start_time) {
      skip_row(feed, feed_index, tmpl.trip_id, row, "end_time is not after start_time");
      continue;
    }
    const std::uint64_t span = std::uint64_t(row.end_time) - row.start_time;
    const std::uint64_t h = row.headway_secs;
    // Departures cover [start, end) rounded up: 06:00:00 to 07:00:00 every 600 s gives 3600 / 600
    // = 6, from 06:00 to 06:50, while a span of 3601 gives 7; an empty span gives one.
    const std::uint64_t departures = span == 0 ? 1 : (span + h - 1) / h;
    std::uint64_t needed = 0;
    // Each departure copies every template stop time, so needed counts those copies; overflow or
    // more than the remaining budget fails with the per-source limit named in the error.
    if (__builtin_mul_overflow(departures, std::uint64_t(times.size()), &needed) || needed > budget)
      return std::unexpected(Error::frequency_expansion_too_large(tmpl.trip_id, limit));
    // Memory is charged for every departure before expand_row decides which ones are kept.
    if (memory && !memory->charge_runs(departures, needed))
      return std::unexpected(Error::import_too_large({}, memory->limit));

    RowRuns made = expand_row(times, *first, row, departures);
    if (made.shifts.empty()) {
      skip_row(feed, feed_index, tmpl.trip_id, row,
               fmt::format("all {} run(s) would place a stop outside the clock the timetable represents",
                           made.dropped));
      continue;
    }
    // The budget shrinks only for rows that yield runs, and by all their departures, even when
    // some of them were dropped.
    budget -= needed;
    if (made.clamped != 0)
      feed.frequency_notes.push_back(model::FrequencyNote{
          tmpl.trip_id,
          fmt::format("{}: {} run(s) start at midnight; a first-stop arrival before 00:00:00 is kept at 00:00:00",
                      describe_window(row), made.clamped),
          feed_index});
    if (made.dropped != 0)
      skip_row(feed, feed_index, tmpl.trip_id, row,
               fmt::format("{} run(s) dropped: a stop would fall outside the clock the timetable represents",
                           made.dropped));
    // The first row's shifts are taken whole; later rows are appended after them.
    if (runs.empty()) {
      runs = std::move(made.shifts);
    } else {
      reserve_more(runs, made.shifts.size());
      runs.insert(runs.end(), made.shifts.begin(), made.shifts.end());
    }
    if (row.end_time == row.start_time) ++repaired;
  }

  // One repair note per template, counting its rows whose end equalled their start.
  if (repaired != 0) feed.frequency_repairs.push_back(model::FrequencyRepair{tmpl.trip_id, repaired, feed_index});
  // The template record stays in feed.trips with no run; only the note marks it as omitted.
  if (runs.empty()) {
    feed.skipped_frequencies.push_back(
        model::SkippedFrequency{tmpl.trip_id, "omitted: none of its frequencies.txt rows could be expanded", feed_index});
    return {};
  }
  // A run's first time is the template's plus its shift: ordering the runs
  // by first time orders them by shift.  The runs of one row come in order
  // already; only several rows need the sort.
  if (!std::is_sorted(runs.begin(), runs.end())) std::stable_sort(runs.begin(), runs.end());
  // Reserves room for all the runs at once before add_run appends them in shift order.
  feed.trips.reserve(0, runs.size(), 0);
  for (const std::int64_t shift : runs) feed.trips.add_run(record, shift);
  return {};
}

// Converts a GtfsFeed to the SourceFeed form and appends it, with the same budgets and errors as
// append_source.
std::expected<void, Error> append_gtfs(model::Feed& feed, model::FeedIndex feed_index, GtfsFeed parsed,
                                       std::vector<FrequencyRow> frequencies, std::uint64_t frequency_budget,
                                       ImportBudget* memory) {
  return append_source(feed, feed_index, to_source_feed(std::move(parsed)), std::move(frequencies), frequency_budget,
                       memory);
}

// Appends one source step by step. An error in step 6 leaves the agencies, stops and routes, and
// the trips before the failing one, already in the feed.
std::expected<void, Error> append_source(model::Feed& feed, model::FeedIndex feed_index, SourceFeed parsed,
                                         std::vector<FrequencyRow> frequencies, std::uint64_t frequency_budget,
                                         ImportBudget* memory) {
  // limit only names the per-source allowance in errors; budget is what expand_frequencies draws
  // down, shared by every template of this source.
  const std::uint64_t limit = frequency_budget;
  std::uint64_t budget = frequency_budget;
  if (memory) {
    // The whole source is charged up front, so a source that is too large fails before anything is
    // appended.
    const std::uint64_t records = parsed.agencies.size() + parsed.stops.size() + parsed.routes.size() +
                                  parsed.calendars.size() + parsed.calendar_dates.size() + parsed.feed_info.size() +
                                  frequencies.size();
    if (!memory->charge(records, parsed.stop_times.size()) || !memory->charge_trips(parsed.trips.size()))
      return std::unexpected(Error::import_too_large({}, memory->limit));
  }

  // 1. frequencies.txt rows by trip_id, file order kept.
  std::unordered_map<std::string, std::vector<FrequencyRow>> frequency_map;
  for (auto& row : frequencies) {
    // operator[] creates the list for a trip_id's first row, so rows sharing an id collect into
    // one list.
    auto& list = frequency_map[row.trip_id];
    list.push_back(std::move(row));
  }

  // 2. Agencies, file order.
  for (auto& a : parsed.agencies)
    feed.agencies.push_back(
        model::Agency{feed_index, std::move(a.agency_id), std::move(a.agency_name), std::move(a.agency_timezone)});

  // 3. Stops, by stop_id.  The maps hold views of the ids in `parsed`, which
  // are not moved from and outlive every lookup of this call.
  std::sort(parsed.stops.begin(), parsed.stops.end(),
            [](const StopRecord& a, const StopRecord& b) { return a.stop_id < b.stop_id; });
  // Values are indices into feed.stops, already offset past the stops of earlier sources.
  std::unordered_map<std::string_view, std::uint32_t> stop_map;
  const std::size_t stop_base = feed.stops.size();
  stop_map.reserve(parsed.stops.size());
  reserve_more(feed.stops, parsed.stops.size());
  for (auto& s : parsed.stops) {
    // When stop_ids repeat, emplace keeps the first in sorted order; later duplicates are still
    // appended but never found by lookup.
    stop_map.emplace(s.stop_id, static_cast<std::uint32_t>(feed.stops.size()));
    feed.stops.push_back(model::Stop{feed_index, s.stop_id, std::move(s.stop_code), std::move(s.stop_name),
                                     s.stop_lat, s.stop_lon, std::move(s.parent_station),
                                     s.wheelchair_boarding ? model::tri_state(*s.wheelchair_boarding) : std::nullopt});
  }

  // 4. One level of wheelchair_boarding inheritance from the parent station.
  {
    // Values from before inheritance: if stop C has parent B, which has parent A, then C takes B's
    // own value and never one B got from A.
    std::vector<std::optional<bool>> snapshot;
    snapshot.reserve(feed.stops.size() - stop_base);
    for (std::size_t i = stop_base; i < feed.stops.size(); ++i) snapshot.push_back(feed.stops[i].wheelchair_boarding);
    for (std::size_t i = stop_base; i < feed.stops.size(); ++i) {
      auto& stop = feed.stops[i];
      if (stop.wheelchair_boarding || !stop.parent_station) continue;
      // Only parents within this source are found; an unknown parent_station leaves the stop's
      // value absent.
      if (auto it = stop_map.find(*stop.parent_station); it != stop_map.end())
        stop.wheelchair_boarding = snapshot[it->second - stop_base];
    }
  }

  // 5. Routes, by route_id.
  std::sort(parsed.routes.begin(), parsed.routes.end(),
            [](const RouteRecord& a, const RouteRecord& b) { return a.route_id < b.route_id; });
  std::unordered_map<std::string_view, std::uint32_t> route_map;
  route_map.reserve(parsed.routes.size());
  reserve_more(feed.routes, parsed.routes.size());
  for (auto& r : parsed.routes) {
    // As with stops, a repeated route_id maps to its first occurrence.
    route_map.emplace(r.route_id, static_cast<std::uint32_t>(feed.routes.size()));
    feed.routes.push_back(model::Route{feed_index, r.route_id, std::move(r.route_short_name),
                                       std::move(r.route_long_name), model::RouteCategory::from_code(r.route_type),
                                       std::move(r.agency_id)});
  }

  // 6. Trips, by trip_id; frequency templates become their runs.
  {
    // Indices of the trips sorted by trip_id; the sort is stable, so duplicate trip_ids keep their
    // file order.
    std::vector<std::uint32_t> order(parsed.trips.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return parsed.trips[a].trip_id < parsed.trips[b].trip_id;
    });
    StopTimeTable& table = parsed.stop_times;
    table.trips = {};  // the rows of each trip are known from trip_rows
    constexpr std::uint32_t kUnknown = std::numeric_limits<std::uint32_t>::max();
    // Maps each stop-id index of the table to its feed stop index; ids not among this source's
    // stops stay kUnknown.
    std::vector<std::uint32_t> stop_of(table.stop_ids.size(), kUnknown);
    for (std::uint32_t i = 0; i < table.stop_ids.size(); ++i)
      if (auto it = stop_map.find(table.stop_ids[i]); it != stop_map.end()) stop_of[i] = it->second;

    // The first trip, in trip_id order, that names an unknown route or
    // stop: the trips before it are appended (and may fail expanding), then
    // the call fails with its error.
    std::size_t bad_at = order.size();
    std::optional<Error> bad;
    // The loop stops at the first failing trip, so bad_at is that trip's position in order, or
    // order.size() when every trip resolves.
    for (std::size_t i = 0; i < order.size() && !bad; ++i) {
      const TripRecord& t = parsed.trips[order[i]];
      if (!route_map.contains(t.route_id)) {
        bad = Error::unknown_route(t.trip_id, t.route_id);
      } else {
        // trip_begin[t] to trip_begin[t + 1] bounds trip t's entries in trip_rows, and each entry
        // is a row index of the table.
        for (std::uint32_t k = parsed.trip_begin[order[i]]; k < parsed.trip_begin[order[i] + 1] && !bad; ++k) {
          const std::uint32_t stop = table.rows[parsed.trip_rows[k]].stop;
          if (stop_of[stop] == kUnknown) bad = Error::unknown_stop(t.trip_id, std::string(table.stop_ids[stop]));
        }
      }
      if (bad) bad_at = i;
    }

    // The rows move, in place, into trip_id order, each trip's ordered by
    // stop_sequence (stable), with their stops resolved, and are handed to
    // the trip list as they are.
    std::vector<std::uint32_t> from;  // from[j]: the row that goes to place j
    from.reserve(table.size());
    std::vector<std::uint32_t> block(order.size() + 1, 0);  // rows of the i-th trip in order: [block[i], block[i + 1])
    for (std::size_t i = 0; i < order.size(); ++i) {
      const auto first = from.size();
      from.insert(from.end(), parsed.trip_rows.begin() + parsed.trip_begin[order[i]],
                  parsed.trip_rows.begin() + parsed.trip_begin[order[i] + 1]);
      const auto by_sequence = [&](std::uint32_t x, std::uint32_t y) {
        return table.rows[x].stop_sequence < table.rows[y].stop_sequence;
      };
      // Rows already in stop_sequence order skip the sort; rows with equal sequences keep their
      // original order.
      if (!std::is_sorted(from.begin() + first, from.end(), by_sequence))
        std::stable_sort(from.begin() + first, from.end(), by_sequence);
      // Example: trips of 3 rows and then 2 rows give block = {0, 3, 5}.
      block[i + 1] = static_cast<std::uint32_t>(from.size());
    }
    // permute needs from to name every row exactly once; a row that belongs to no trip would leave
    // from short.
    pelmor_core::check_invariant(from.size() == table.size(), "every stop-time row belongs to one trip");
    parsed.trip_rows = {};
    model::BoardingNote boarding{.feed = feed_index};
    for (auto& row : table.rows) {
      row.stop = stop_of[row.stop];
      // The counts cover every row of this source, including the rows of trips from bad_at on.
      boarding.no_pickup += (row.present & model::PackedStopTime::kNoPickup) != 0;
      boarding.no_drop_off += (row.present & model::PackedStopTime::kNoDropOff) != 0;
      boarding.other_codes += (row.present & model::PackedStopTime::kOtherPickup) != 0;
      boarding.other_codes += (row.present & model::PackedStopTime::kOtherDropOff) != 0;
    }
    // A note is pushed only when at least one row has a restriction or another code.
    if (boarding.no_pickup + boarding.no_drop_off + boarding.other_codes > 0) feed.boarding_notes.push_back(boarding);
    // Afterwards the table's row j is the j-th row in trip_id then stop_sequence order, matching
    // block.
    permute(table.rows, from);
    from = {};
    // base is where the adopted rows begin among the trip list's stop times, so trip i's rows
    // start at base + block[i].
    const std::size_t base = feed.trips.adopt_stop_times(std::move(table.rows));
    parsed.stop_times = StopTimeTable{};

    // Room for one record and one run per trip; expand_frequencies reserves any extra runs itself.
    feed.trips.reserve(parsed.trips.size(), parsed.trips.size(), 0);
    for (std::size_t i = 0; i < bad_at; ++i) {
      TripRecord& t = parsed.trips[order[i]];
      std::optional<std::uint8_t> direction;
      // Only 0 and 1 are kept as a direction; any other value becomes absent.
      if (t.direction_id && (*t.direction_id == 0 || *t.direction_id == 1))
        direction = static_cast<std::uint8_t>(*t.direction_id);
      model::Trip trip{feed_index,
                       std::move(t.trip_id),
                       route_map.find(t.route_id)->second,
                       std::move(t.service_id),
                       direction,
                       std::move(t.shape_id),
                       std::move(t.trip_headsign),
                       t.bikes_allowed ? model::tri_state(*t.bikes_allowed) : std::nullopt,
                       t.wheelchair_accessible ? model::tri_state(*t.wheelchair_accessible) : std::nullopt};
      // Looked up before the trip, and with it its trip_id, is moved into add_record.
      auto freq = frequency_map.find(trip.trip_id);
      const std::uint32_t record = feed.trips.add_record(std::move(trip), base + block[i], block[i + 1] - block[i]);
      if (freq == frequency_map.end()) {
        // A trip without frequency rows runs once as timetabled, with shift 0.
        feed.trips.add_run(record, 0);
        continue;
      }
      const std::vector<FrequencyRow> rows = std::move(freq->second);
      // Erasing the entry means a later duplicate trip_id gets a single plain run, and step 7 sees
      // only rows whose trip never appeared.
      frequency_map.erase(freq);
      // An expansion error returns at once, leaving the trips appended so far in the feed.
      if (auto r = expand_frequencies(feed, feed_index, record, rows, budget, limit, memory); !r) return r;
    }
    // Trips from bad_at on were not appended, and their frequency rows are not reported.
    if (bad) return std::unexpected(std::move(*bad));
    parsed.trips = {};
  }

  // 7. Frequency rows of trips that trips.txt lacks.
  {
    // Views into frequency_map's keys and lists, valid while the map lives; sorting by id gives a
    // fixed report order, which the map's own iteration order does not.
    std::vector<std::pair<std::string_view, const std::vector<FrequencyRow>*>> left;
    left.reserve(frequency_map.size());
    for (const auto& [id, rows] : frequency_map) left.emplace_back(id, &rows);
    std::sort(left.begin(), left.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [id, rows] : left)
      for (const auto& row : *rows) skip_row(feed, feed_index, std::string(id), row, "no such trip in trips.txt");
  }

  // 8. Calendars, by service_id.
  std::sort(parsed.calendars.begin(), parsed.calendars.end(),
            [](const CalendarRecord& a, const CalendarRecord& b) { return a.service_id < b.service_id; });
  // Calendars that share a service_id end up in an unspecified order, since std::sort is not
  // stable.
  for (auto& c : parsed.calendars)
    feed.calendars.push_back(
        model::Calendar{feed_index, std::move(c.service_id), c.weekdays, c.start_date, c.end_date});

  // 9. Calendar dates grouped by service_id, each group in delivered order.
  std::stable_sort(parsed.calendar_dates.begin(), parsed.calendar_dates.end(),
                   [](const CalendarDateRecord& a, const CalendarDateRecord& b) { return a.service_id < b.service_id; });
  for (auto& cd : parsed.calendar_dates)
    feed.calendar_dates.push_back(model::CalendarDate{feed_index, std::move(cd.service_id), cd.date, cd.exception_type});

  // 10. Feed info, file order.
  for (auto& fi : parsed.feed_info)
    feed.feed_info.push_back(
        model::FeedInfo{feed_index, std::move(fi.feed_publisher_name), std::move(fi.feed_version)});

  return {};
}

}  // namespace pelmor_gtfs::read
