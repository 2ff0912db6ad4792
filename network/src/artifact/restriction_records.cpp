// Gathering, reading, checking and adopting the stored boarding and
// alighting restrictions of a network.
#include "pelmor_network/artifact/restriction_records.hpp"

#include <tuple>
#include <utility>

namespace pelmor_network::artifact_records {

namespace {

using network_artifact::kNoDropOff;
using network_artifact::kNoPickup;

// Words of one bit per pattern stop, with no bit set past the last.
bool bits_fit(const std::vector<std::uint64_t>& bits, std::size_t pattern_stops) {
  // The word count rounds up to whole 64-bit words. For example, 65 pattern stops need 2 words, 64
  // need 1, and 0 need none.
  if (bits.size() != (pattern_stops + 63) / 64) return false;
  // When the count is not a multiple of 64, every bit above the used ones in the last word must be
  // clear. For example, 65 stops use 1 bit of the second word, so back() >> 1 must be 0. With 0
  // stops the vector is empty, and the first test returns true before back() is reached.
  return pattern_stops % 64 == 0 || (bits.back() >> (pattern_stops % 64)) == 0;
}

}  // namespace

// Walks every stop time in trip order, then position order, and keeps only those with at least one
// restriction flag. This order is the ascending (trip, position) order that
// restrictions_consistent requires.
std::vector<RestrictedStopTime> restricted_stop_times(const pelmor_gtfs::model::Feed& feed) {
  std::vector<RestrictedStopTime> out;
  for (std::size_t t = 0; t < feed.trips.size(); ++t)
    for (std::size_t k = 0; k < feed.trips.stop_time_count(t); ++k) {
      const pelmor_gtfs::model::StopTime st = feed.trips.stop_time(t, k);
      const std::uint8_t flags = (st.no_pickup ? kNoPickup : 0) | (st.no_drop_off ? kNoDropOff : 0);
      if (flags != 0) out.push_back({std::uint32_t(t), std::uint32_t(k), flags});
    }
  return out;
}

// Reads three sequences in a fixed order: boarding words, alighting words, then stop-time records
// of u32 trip, u32 position and u8 flags. The order must match the order the records were written.
StoredRestrictions read_restrictions(Reader& r) {
  StoredRestrictions s;
  s.board_bits = r.raw_sequence<std::uint64_t>();
  s.alight_bits = r.raw_sequence<std::uint64_t>();
  s.stop_times = r.sequence<RestrictedStopTime>([](Reader& rr) {
    RestrictedStopTime st;
    st.trip = rr.u32();
    st.position = rr.u32();
    st.flags = rr.u8();
    return st;
  });
  return s;
}

// Rejects records that do not fit this timetable and feed. Both bit arrays must match the
// pattern-stop count, and each stop time must carry only known flags, at least one of them, and
// must lie inside its trip.
bool restrictions_consistent(const StoredRestrictions& s, const timetable::Timetable& t,
                             const pelmor_gtfs::model::Feed& feed) {
  if (!bits_fit(s.board_bits, t.pattern_stops.size()) || !bits_fit(s.alight_bits, t.pattern_stops.size()))
    return false;
  for (std::size_t k = 0; k < s.stop_times.size(); ++k) {
    const RestrictedStopTime& st = s.stop_times[k];
    if (st.flags == 0 || (st.flags & ~(kNoPickup | kNoDropOff)) != 0) return false;
    if (st.trip >= feed.trips.size() || st.position >= feed.trips.stop_time_count(st.trip)) return false;
    // Compares (trip, position) pairs as a tuple, so they must strictly increase; this also rules
    // out a repeated stop time.
    if (k > 0 && std::tie(s.stop_times[k - 1].trip, s.stop_times[k - 1].position) >= std::tie(st.trip, st.position))
      return false;
  }
  return true;
}

// Does nothing when no restrictions are held. Otherwise it moves the bit words into the timetable
// and then writes each stop time's flags into the feed's trips.
void adopt_restrictions(network_artifact::Artifact& a) {
  if (!a.restrictions) return;
  StoredRestrictions& s = *a.restrictions;
  a.timetable.board_bits = std::move(s.board_bits);
  a.timetable.alight_bits = std::move(s.alight_bits);
  // Runs after the two moves, so it is given the timetable that already holds the adopted words.
  timetable::summarise_restrictions(a.timetable);
  for (const RestrictedStopTime& st : s.stop_times)
    a.feed.trips.set_restrictions(st.trip, st.position, (st.flags & kNoPickup) != 0, (st.flags & kNoDropOff) != 0);
  // Clears the moved-from record, so a second call returns at the first check.
  a.restrictions.reset();
}

}  // namespace pelmor_network::artifact_records
