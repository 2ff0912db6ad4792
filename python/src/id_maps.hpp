#pragma once
// The id maps of a network: GTFS stop and trip ids to engine indices.  They
// are derived from the feed model and the timetable whenever a network is
// built or loaded (artifact/derived_indexes.hpp) and never stored.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pelmor_core/timetable.hpp"

namespace pelmor_py {

using pelmor_core::timetable::StopIdx;
using pelmor_core::timetable::TripIdx;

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

}  // namespace pelmor_py
