// Derivation of a network's id maps from its feed model and timetable.
#include "pelmor_network/id_maps.hpp"

#include <fmt/format.h>

#include "pelmor_core/invariant.hpp"

namespace pelmor_network {

// Builds two stop maps from the feed's stops in index order, and a trip-id map from the
// timetable's trips.
DerivedIndexes derived_indexes(const pelmor_gtfs::model::Feed& feed, const timetable::Timetable& timetable) {
  DerivedIndexes out;
  out.stop_lookup.reserve(feed.stops.size());
  out.qualified_stops.reserve(feed.stops.size());
  for (std::size_t i = 0; i < feed.stops.size(); ++i) {
    const auto& stop = feed.stops[i];
    const StopIdx idx(static_cast<std::uint32_t>(i));
    // The key is "feed:stop_id". A repeated key within one feed keeps the later index.
    out.qualified_stops.insert_or_assign(fmt::format("{}:{}", stop.feed, stop.stop_id), idx);
    auto [it, inserted] = out.stop_lookup.try_emplace(stop.stop_id, StopLookup{StopLookup::Case::Single, idx});
    // The first occurrence stays Single with its index. Any repeat of the bare id marks it Shared
    // but keeps the first index.
    if (!inserted) it->second.kind = StopLookup::Case::Shared;
  }

  // Trip keys carry the feed prefix only when there are two or more feeds, matching public_id.
  const bool qualified = feed.feed_count >= 2;
  const std::uint32_t trip_count = timetable.trip_count();
  out.trips.reserve(trip_count);
  // One string is reused for every trip's key, so each iteration clears it rather than building a
  // new one.
  std::string key;
  for (std::uint32_t t = 0; t < trip_count; ++t) {
    const std::uint32_t source = timetable.trip_source[pelmor_core::timetable::TripIdx(t)];
    check_invariant(source < feed.trips.size(), "timetable trip source outside the feed's trips");
    const auto& trip = feed.trips[source];
    key.clear();
    if (qualified)
      fmt::format_to(std::back_inserter(key), "{}:{}", trip.feed, trip.trip_id);
    else
      key.append(trip.trip_id);
    auto it = out.trips.find(std::string_view(key));
    if (it == out.trips.end()) it = out.trips.emplace(key, std::vector<TripIdx>{}).first;
    // Timetable trips that share a key gather under it in ascending index order. For example, one
    // source trip split into trips 4 and 9 maps to [4, 9].
    it->second.push_back(TripIdx(t));
  }
  return out;
}

}  // namespace pelmor_network
