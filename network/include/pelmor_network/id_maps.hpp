#pragma once
// The id maps of a network (GTFS stop and trip ids to engine indices) and
// their derivation from the feed model and the timetable.
#include "pelmor_network/engine.hpp"
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pelmor_core/timetable.hpp"
#include "pelmor_gtfs/model.hpp"

namespace pelmor_network {

using timetable::StopIdx;
using timetable::TripIdx;

// Value of the bare stop-id lookup: the one stop bearing the id, or the mark
// that several stops bear it (the stop index of a shared entry is that of the
// first such stop and is never read).
struct StopLookup {
  enum class Case : std::uint32_t { Single = 0, Shared = 1 };
  Case kind = Case::Single;
  StopIdx stop;

  bool shared() const { return kind == Case::Shared; }
  friend bool operator==(const StopLookup&, const StopLookup&) = default;
};

// Transparent hashing so that lookups by string_view do not allocate.
struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

template <class V>
using IdMap = std::unordered_map<std::string, V, IdHash, std::equal_to<>>;

// Bare stop id as written -> lookup.
using StopLookupMap = IdMap<StopLookup>;
// "{feed}:{stop_id}" -> stop.
using QualifiedStopMap = IdMap<StopIdx>;
// Public trip id -> ascending timetable trips built from that GTFS trip.
using TripIdMap = IdMap<std::vector<TripIdx>>;

// The three id maps, derived whenever a network is built or loaded and never
// stored.
struct DerivedIndexes {
  StopLookupMap stop_lookup;         // bare stop id -> single / shared
  QualifiedStopMap qualified_stops;  // "{feed}:{stop_id}" -> stop (a later stop replaces an earlier one)
  TripIdMap trips;                   // public trip id -> ascending timetable trips
};

// Stop maps over the feed's stops in stop-index order; the trip map over the
// timetable trips in index order, keyed by the public id of each trip's
// source feed trip (bare with fewer than two feeds, else "{feed}:{trip_id}").
// A timetable trip whose source lies outside the feed's trips breaks an
// invariant.
DerivedIndexes derived_indexes(const pelmor_gtfs::model::Feed& feed, const timetable::Timetable& timetable);

}  // namespace pelmor_network
