// Timetable errors, stop-time access and the builder that sorts trips into
// non-overtaking patterns.
#include "pelmor_core/timetable.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "pelmor_core/invariant.hpp"

namespace pelmor_core::timetable {

// Each factory fills only the fields its kind reports; the other fields keep their default values,
// and message() and debug() never read them for that kind.
TimetableError TimetableError::stop_out_of_range(std::uint32_t stop, std::uint32_t stop_count) {
  return {.kind = Kind::StopOutOfRange, .stop = stop, .stop_count = stop_count};
}

TimetableError TimetableError::unknown_pattern(std::uint32_t pattern) {
  return {.kind = Kind::UnknownPattern, .pattern = pattern};
}

TimetableError TimetableError::stop_time_count_mismatch(std::uint32_t source, std::size_t given, std::size_t expected) {
  return {.kind = Kind::StopTimeCountMismatch, .source = source, .stop_times = given, .pattern_stops = expected};
}

TimetableError TimetableError::non_increasing(std::uint32_t source, std::size_t position) {
  return {.kind = Kind::NonIncreasingStopTimes, .source = source, .position = position};
}

// Gives the user-facing sentence for the kind and reads only that kind's fields. For example,
// StopOutOfRange with stop 12 and stop_count 10 gives "stop index 12 is out of range (10 stops)".
std::string TimetableError::message() const {
  switch (kind) {
    case Kind::EmptyPattern:
      return "pattern has no stops";
    case Kind::StopOutOfRange:
      return fmt::format("stop index {} is out of range ({} stops)", stop, stop_count);
    case Kind::UnknownPattern:
      return fmt::format("unknown pattern index {}", pattern);
    case Kind::StopTimeCountMismatch:
      return fmt::format("trip (source {}) has {} stop times but its pattern has {} stops", source, stop_times,
                         pattern_stops);
    case Kind::NonIncreasingStopTimes:
      return fmt::format("trip (source {}) has stop times going backwards at position {}", source, position);
  }
  // Reached only when kind holds a value outside the listed enumerators, and the result is then
  // empty.
  return {};
}

// Renders the kind and its fields like a struct. The doubled braces print as single literal
// braces, so stop 5 of 3 stops becomes "StopOutOfRange { stop: 5, stop_count: 3 }".
std::string TimetableError::debug() const {
  switch (kind) {
    case Kind::EmptyPattern:
      return "EmptyPattern";
    case Kind::StopOutOfRange:
      return fmt::format("StopOutOfRange {{ stop: {}, stop_count: {} }}", stop, stop_count);
    case Kind::UnknownPattern:
      return fmt::format("UnknownPattern {{ pattern: {} }}", pattern);
    case Kind::StopTimeCountMismatch:
      return fmt::format("StopTimeCountMismatch {{ source: {}, stop_times: {}, pattern_stops: {} }}", source,
                         stop_times, pattern_stops);
    case Kind::NonIncreasingStopTimes:
      return fmt::format("NonIncreasingStopTimes {{ source: {}, position: {} }}", source, position);
  }
  return {};
}

// Rebuilds pattern_restricted with one flag per pattern, sized by pattern_tag, which has one tag
// per pattern, and sets restricted_count to the number of flagged patterns. A pattern is flagged
// when any of its stops forbids boarding or alighting, so the board and alight bits must be filled
// before this runs.
void summarise_restrictions(Timetable& t) {
  t.pattern_restricted = IdxVector<PatternIdx, std::uint8_t>(t.pattern_tag.size(), 0);
  t.restricted_count = 0;
  for (const PatternIdx p : t.patterns()) {
    bool any = false;
    // The scan ends at the first restricted stop, since one is enough to flag the pattern.
    for (std::size_t at = t.pattern_stop_offsets[p.value]; at < t.pattern_stop_offsets[p.value + 1] && !any; ++at)
      any = !t.may_board_at(at) || !t.may_alight_at(at);
    t.pattern_restricted[p] = any;
    // The flag adds 0 or 1.
    t.restricted_count += any;
  }
}

// The stop times of one pattern's trips lie back to back, n per trip, from pattern_stop_time_base,
// and a trip's slice starts at its rank within the pattern times n. Example: base 100, 4 stops and
// the third trip of the pattern (rank 2) give entries 108 to 111. This relies on each pattern's
// trips being numbered consecutively from first_trip(p), as finish() numbers them.
std::span<const StopTime> Timetable::trip_stop_times(TripIdx t) const {
  check_invariant(trip_pattern.contains(t), "trip index out of range");
  const PatternIdx p = trip_pattern[t];
  const std::size_t n = pattern_stop_count(p);
  const std::size_t start = pattern_stop_time_base[p] + std::size_t(t.value - first_trip(p).value) * n;
  return {stop_times.data() + start, n};
}

// Same as the three-argument form with no restrictions, so every stop allows both boarding and
// alighting.
std::expected<PatternIdx, TimetableError> TimetableBuilder::add_pattern(std::span<const StopIdx> stops,
                                                                        std::uint32_t tag) {
  return add_pattern(stops, tag, {});
}

std::expected<PatternIdx, TimetableError> TimetableBuilder::add_pattern(std::span<const StopIdx> stops,
                                                                        std::uint32_t tag,
                                                                        std::span<const std::uint8_t> restrictions) {
  // Every check runs before anything is appended, so a rejected pattern leaves the builder
  // unchanged.
  if (stops.empty()) return std::unexpected(TimetableError::empty_pattern());
  check_invariant(restrictions.empty() || restrictions.size() == stops.size(), "one restriction per pattern stop");
  for (StopIdx s : stops)
    if (s.value >= stop_count_) return std::unexpected(TimetableError::stop_out_of_range(s.value, stop_count_));
  // The new pattern's index is the pattern count before it is appended.
  const PatternIdx idx(pattern_count());
  pattern_stops_.insert(pattern_stops_.end(), stops.begin(), stops.end());
  if (restrictions.empty()) {
    // Pads with zero flags so pattern_restrictions_ keeps one entry per pattern stop, parallel to
    // pattern_stops_.
    pattern_restrictions_.resize(pattern_stops_.size(), 0);
  } else {
    // Only the two known flags are kept, and any other bits in the caller's bytes are dropped.
    for (const std::uint8_t r : restrictions) pattern_restrictions_.push_back(r & (NO_BOARDING | NO_ALIGHTING));
  }
  // Entry i + 1 of pattern_offsets_ closes pattern i, so pattern i's stops lie between entries i
  // and i + 1, which is how add_trip and finish() read them.
  pattern_offsets_.push_back(static_cast<std::uint32_t>(pattern_stops_.size()));
  pattern_tags_.push_back(tag);
  return idx;
}

std::expected<void, TimetableError> TimetableBuilder::add_trip(PatternIdx pattern, std::vector<StopTime> times,
                                                               std::uint32_t source, std::uint32_t tag) {
  return add_trip(pattern, std::span<const StopTime>(times), source, tag);
}

// Appends nothing unless the pattern exists, there is one stop time per pattern stop and times
// never go backwards; equal times are allowed.
std::expected<void, TimetableError> TimetableBuilder::add_trip(PatternIdx pattern, std::span<const StopTime> times,
                                                               std::uint32_t source, std::uint32_t tag) {
  if (pattern.value >= pattern_count()) return std::unexpected(TimetableError::unknown_pattern(pattern.value));
  const std::size_t n = pattern_offsets_[pattern.value + 1] - pattern_offsets_[pattern.value];
  if (times.size() != n) return std::unexpected(TimetableError::stop_time_count_mismatch(source, times.size(), n));
  for (std::size_t i = 0; i < n; ++i) {
    // Within a stop, departure may not precede arrival, and across stops, arrival may not precede
    // the previous departure. Example: (100, 110) followed by (105, 120) fails at position 1.
    const bool bad = times[i].departure < times[i].arrival || (i > 0 && times[i].arrival < times[i - 1].departure);
    if (bad) return std::unexpected(TimetableError::non_increasing(source, i));
  }
  // first records where this trip's times begin in times_; finish() reads them back through
  // times_of.
  trips_.push_back(BuilderTrip{times_.size(), pattern, source, tag});
  times_.insert(times_.end(), times.begin(), times.end());
  return {};
}

// The counts are added to the current sizes, so they reserve room for that many more trips and
// stop times.
void TimetableBuilder::reserve(std::size_t trips, std::size_t stop_times) {
  trips_.reserve(trips_.size() + trips);
  times_.reserve(times_.size() + stop_times);
}

// Consumes the builder. Each builder pattern's trips are split into chains in which no trip
// overtakes another, and each chain becomes one timetable pattern carrying a copy of the builder
// pattern's stops, restrictions and tag.
Timetable TimetableBuilder::finish() && {
  // The trips in the order of the sort key: builder pattern, first
  // departure, then arrival and departure position by position (all equal:
  // the order added).
  std::vector<std::uint32_t> order(trips_.size());
  std::iota(order.begin(), order.end(), 0u);
  // The pointers stay valid because times_ does not change for the rest of finish().
  const auto times_of = [&](std::uint32_t t) { return times_.data() + trips_[t].first; };
  const auto stops_of = [&](PatternIdx p) {
    return std::size_t(pattern_offsets_[p.value + 1] - pattern_offsets_[p.value]);
  };
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    const BuilderTrip &a = trips_[x], &b = trips_[y];
    if (a.pattern != b.pattern) return a.pattern < b.pattern;
    const StopTime *ta = times_of(x), *tb = times_of(y);
    if (ta[0].departure != tb[0].departure) return ta[0].departure < tb[0].departure;
    const std::size_t n = stops_of(a.pattern);  // both trips have it
    for (std::size_t i = 0; i < n; ++i) {
      if (ta[i].arrival != tb[i].arrival) return ta[i].arrival < tb[i].arrival;
      if (ta[i].departure != tb[i].departure) return ta[i].departure < tb[i].departure;
    }
    return false;
  });
  // True when trip `next` arrives and departs nowhere before trip `last`.
  const auto follows_everywhere = [&](std::uint32_t last, std::uint32_t next) {
    // Equal times at a stop count as following, so two identical trips can share a chain.
    const StopTime *a = times_of(last), *b = times_of(next);
    const std::size_t n = stops_of(trips_[last].pattern);
    for (std::size_t i = 0; i < n; ++i)
      if (a[i].arrival > b[i].arrival || a[i].departure > b[i].departure) return false;
    return true;
  };

  // Deal each builder pattern's trips into non-overtaking chains.
  struct Chain {
    std::uint32_t builder_pattern;
    std::vector<std::uint32_t> trips;  // positions in trips_
  };
  std::vector<Chain> chains;
  // After the sort, each builder pattern's trips form one contiguous run [begin, end) in
  // first-departure order.
  for (std::size_t begin = 0; begin < order.size();) {
    const PatternIdx bp = trips_[order[begin]].pattern;
    std::size_t end = begin;
    while (end < order.size() && trips_[order[end]].pattern == bp) ++end;
    // Only chains opened for this builder pattern are candidates.
    const std::size_t first_chain = chains.size();
    for (std::size_t k = begin; k < end; ++k) {
      const std::uint32_t t = order[k];
      bool placed = false;
      // First fit: a trip joins the earliest chain whose last trip it follows everywhere, and
      // otherwise opens a new chain. Example: A leaves at 8:00 and arrives at 9:00, and B leaves
      // at 8:10 and arrives at 8:50, so B overtakes A and opens a second chain. C, leaving at 8:20
      // and arriving at 9:10, follows A and joins A's chain.
      for (std::size_t c = first_chain; c < chains.size() && !placed; ++c) {
        if (follows_everywhere(chains[c].trips.back(), t)) {
          chains[c].trips.push_back(t);
          placed = true;
        }
      }
      if (!placed) chains.push_back(Chain{bp.value, {t}});
    }
    begin = end;
  }
  // Releases the order's memory; from here on the chains carry the trip order.
  order = {};

  Timetable tt;
  tt.stop_count = stop_count_;
  // Both offset arrays start at 0 and gain one closing entry per chain, that is, per output
  // pattern.
  tt.pattern_stop_offsets.assign(1, 0);
  tt.pattern_trip_offsets.assign(1, 0);
  std::size_t total_stop_times = 0;
  std::uint32_t trip_total = 0;
  for (const Chain& c : chains) {
    const auto b = pattern_offsets_[c.builder_pattern], e = pattern_offsets_[c.builder_pattern + 1];
    tt.pattern_stops.insert(tt.pattern_stops.end(), pattern_stops_.begin() + b, pattern_stops_.begin() + e);
    tt.pattern_stop_offsets.push_back(static_cast<std::uint32_t>(tt.pattern_stops.size()));
    tt.pattern_tag.push_back(RouteIdx(pattern_tags_[c.builder_pattern]));
    // Each pattern's stop times start where the previous pattern's end, which is the layout
    // trip_stop_times reads.
    tt.pattern_stop_time_base.push_back(static_cast<std::uint32_t>(total_stop_times));
    trip_total += static_cast<std::uint32_t>(c.trips.size());
    tt.pattern_trip_offsets.push_back(trip_total);
    // A pattern of e - b stops with m trips takes (e - b) * m stop times; for example, 3 stops and
    // 4 trips take 12.
    total_stop_times += std::size_t(e - b) * c.trips.size();
  }
  const std::size_t pattern_stop_total = tt.pattern_stops.size();
  // One bit per pattern stop, 64 to a word, rounded up, so 130 pattern stops need 3 words. A set
  // bit means boarding or alighting is allowed there, so a cleared restriction flag sets the bit.
  tt.board_bits.assign((pattern_stop_total + 63) / 64, 0);
  tt.alight_bits.assign((pattern_stop_total + 63) / 64, 0);
  for (std::size_t p = 0; p < chains.size(); ++p) {
    const auto b = pattern_offsets_[chains[p].builder_pattern], e = pattern_offsets_[chains[p].builder_pattern + 1];
    const std::size_t base = tt.pattern_stop_offsets[p];
    for (std::uint32_t i = b; i < e; ++i) {
      const std::uint8_t r = pattern_restrictions_[i];
      // at is the stop's position in the timetable's pattern_stops. at >> 6 picks the word and at
      // & 63 the bit, so position 70 is bit 6 of word 1.
      const std::size_t at = base + (i - b);
      if (!(r & NO_BOARDING)) tt.board_bits[at >> 6] |= std::uint64_t(1) << (at & 63);
      if (!(r & NO_ALIGHTING)) tt.alight_bits[at >> 6] |= std::uint64_t(1) << (at & 63);
    }
  }
  // Runs only after both bit arrays are filled, because it reads them through may_board_at and
  // may_alight_at.
  summarise_restrictions(tt);
  tt.stop_times.reserve(total_stop_times);
  tt.trip_pattern.reserve(trip_total);
  tt.trip_source.reserve(trip_total);
  tt.trip_tag.reserve(trip_total);
  // Trips are numbered chain by chain in chain order, so each pattern's trips are consecutive and
  // line up with pattern_trip_offsets and pattern_stop_time_base.
  for (std::size_t p = 0; p < chains.size(); ++p) {
    for (std::uint32_t t : chains[p].trips) {
      const BuilderTrip& trip = trips_[t];
      const StopTime* times = times_of(t);
      tt.stop_times.insert(tt.stop_times.end(), times, times + stops_of(trip.pattern));
      tt.trip_pattern.push_back(PatternIdx(static_cast<std::uint32_t>(p)));
      tt.trip_source.push_back(trip.source);
      tt.trip_tag.push_back(ServiceIdx(trip.tag));
    }
  }

  // Inverts pattern_stops into a per-stop list of (pattern, position) entries by counting sort.
  // Each stop's occurrences are counted at s + 1, and the prefix sum then gives each stop's start.
  tt.stop_pattern_offsets.assign(std::size_t(stop_count_) + 1, 0);
  for (StopIdx s : tt.pattern_stops) ++tt.stop_pattern_offsets[s.value + 1];
  std::partial_sum(tt.stop_pattern_offsets.begin(), tt.stop_pattern_offsets.end(), tt.stop_pattern_offsets.begin());
  tt.stop_patterns.resize(tt.pattern_stops.size());
  // next[s] is the next free slot of stop s, starting at its offset.
  std::vector<std::uint32_t> next(tt.stop_pattern_offsets.begin(), tt.stop_pattern_offsets.end() - 1);
  for (const PatternIdx p : tt.patterns()) {
    const auto b = tt.pattern_stop_offsets[p.value], e = tt.pattern_stop_offsets[p.value + 1];
    // Patterns are visited in index order, so each stop's entries are sorted by pattern, and a
    // stop that occurs twice in one pattern gets two entries.
    for (std::uint32_t i = b; i < e; ++i)
      tt.stop_patterns[next[tt.pattern_stops[i].value]++] = PatternStop{p, i - b};
  }
  return tt;
}

}  // namespace pelmor_core::timetable
