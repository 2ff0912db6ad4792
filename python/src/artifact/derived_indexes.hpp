#pragma once
// The three id maps of a network, derived from its feed model and timetable
// by both construction paths (GTFS build and artifact load).
#include "id_maps.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_gtfs/model.hpp"

namespace pelmor_py::artifact {

struct DerivedIndexes {
  StopLookupMap stop_lookup;        // bare stop id -> single / shared
  QualifiedStopMap qualified_stops; // "{feed}:{stop_id}" -> stop (a later stop replaces an earlier one)
  TripIdMap trips;                  // public trip id -> ascending timetable trips
};

// Stop maps over the feed's stops in stop-index order; the trip map over the
// timetable trips in index order, keyed by the public id of each trip's
// source feed trip (bare with fewer than two feeds, else "{feed}:{trip_id}").
// A timetable trip whose source lies outside the feed's trips breaks an
// invariant.
DerivedIndexes derived_indexes(const pelmor_gtfs::model::Feed& feed, const pelmor_core::timetable::Timetable& timetable);

}  // namespace pelmor_py::artifact
