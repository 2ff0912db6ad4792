/*
 * Encodes the engine's records through a Writer<S> and declares their readers. Each writer emits
 * its fields in a fixed positional order with no tags: contiguous arrays go out as raw sequences,
 * scalars as u32 or u64, and arrays of padded or narrowed structs element by element after a u64
 * count. Reordering, adding or dropping a field in any writer changes the encoding its reader must
 * decode.
 */
#pragma once
// The engine's persisted records in the artifact encoding: timetable,
// transfers, trip distances, leg geometries, the walking hierarchy, stored
// stop links, trip-transfer sets and keyed rental tokens.  Readers restore what was written and
// check nothing across records.
#include <cstdint>
#include <span>
#include <vector>

#include "pelmor_core/artifact/codec.hpp"
#include "pelmor_core/ch/hierarchy.hpp"
#include "pelmor_core/geometry.hpp"
#include "pelmor_core/mode_transfers.hpp"
#include "pelmor_core/routers/tbtr/set.hpp"
#include "pelmor_core/streets/graph.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_core::artifact {

// Records written as raw sequences have their layouts pinned here, so a change in any of these
// struct sizes or field offsets stops compilation instead of silently changing the persisted
// bytes.
static_assert(sizeof(timetable::StopTime) == 8 && sizeof(timetable::StopIdx) == 4);
static_assert(sizeof(transfers::Transfer) == 16 && offsetof(transfers::Transfer, meters) == 8);
static_assert(sizeof(streets::graph::StoredLink) == 32 && offsetof(streets::graph::StoredLink, to) == 28);

// Views an IdxVector of 4-byte index values as plain 32-bit words so raw_sequence can write it;
// the static_assert rejects any element type of another width.
template <class T, class Tag>
std::span<const std::uint32_t> words(const IdxVector<Tag, T>& v) {
  static_assert(sizeof(T) == 4);
  return {reinterpret_cast<const std::uint32_t*>(v.data()), v.size()};
}

template <class S>
void write(Writer<S>& w, const timetable::Timetable& t) {
  w.u32(t.stop_count);
  w.raw_sequence(std::span<const std::uint32_t>(t.pattern_stop_offsets));
  w.raw_sequence(std::span<const timetable::StopIdx>(t.pattern_stops));
  w.raw_sequence(std::span<const std::uint32_t>(t.pattern_trip_offsets));
  w.raw_sequence(words(t.pattern_stop_time_base));
  w.raw_sequence(std::span<const timetable::StopTime>(t.stop_times));
  w.raw_sequence(words(t.trip_pattern));
  w.raw_sequence(words(t.trip_source));
  w.raw_sequence(words(t.trip_tag));
  w.raw_sequence(words(t.pattern_tag));
  w.raw_sequence(std::span<const std::uint32_t>(t.stop_pattern_offsets));
  // Pattern stops go out one by one as a u64 count followed by a u32 pattern and a 16-bit position
  // for each; a position of 70000 would be stored as 4464 (70000 - 65536).
  w.u64(t.stop_patterns.size());
  for (const timetable::PatternStop& ps : t.stop_patterns) {
    w.u32(ps.pattern.value);
    w.value(std::uint16_t(ps.position));  // the caller refuses positions above 65535 before writing
  }
}

template <class S>
void write(Writer<S>& w, const transfers::Transfers& t) {
  w.raw_sequence(std::span<const std::uint32_t>(t.offsets));
  w.raw_sequence(std::span<const transfers::Transfer>(t.transfers));
}

template <class S>
void write(Writer<S>& w, const geometry::TripGeometry& g) {
  w.raw_sequence(std::span<const std::uint32_t>(g.trip_offsets));
  w.raw_sequence(std::span<const float>(g.cumulative_meters));
  // Each trip's provenance is widened from its one-byte enum to a u32 code after a u64 count; the
  // code is the variant index that provenance_from_code maps back.
  w.u64(g.provenance.size());
  for (geometry::DistanceProvenance p : g.provenance) w.u32(std::uint32_t(p));
}

template <class S>
void write(Writer<S>& w, const geometry::LegGeometry& g) {
  w.raw_sequence(std::span<const std::uint32_t>(g.polyline_offsets));
  w.raw_sequence(std::span<const double>(g.longitudes));
  w.raw_sequence(std::span<const double>(g.latitudes));
  w.raw_sequence(std::span<const double>(g.measures));
  w.raw_sequence(std::span<const std::uint32_t>(g.trip_polylines));
  w.raw_sequence(std::span<const std::uint32_t>(g.position_offsets));
  w.raw_sequence(std::span<const double>(g.stop_positions));
}

template <class S>
void write(Writer<S>& w, const ch::ContractionHierarchy& h) {
  w.raw_sequence(std::span<const std::uint32_t>(h.rank));
  w.raw_sequence(std::span<const std::uint32_t>(h.up_offsets));
  w.raw_sequence(std::span<const std::uint32_t>(h.up_heads));
  w.raw_sequence(std::span<const double>(h.up_metres));
  w.raw_sequence(std::span<const std::uint32_t>(h.up_via));
  // The fingerprint follows the five upward-graph arrays; validate_walking_hierarchy can compare
  // it with the loaded walking graph.
  w.u64(h.fingerprint);
}

template <class S>
void write(Writer<S>& w, std::span<const streets::graph::StoredLink> links) {
  w.raw_sequence(links);
}

template <class S>
void write(Writer<S>& w, const routers::tbtr::set::TransferSet& s) {
  w.raw_sequence(std::span<const std::uint32_t>(s.trip_offsets));
  w.raw_sequence(std::span<const std::uint32_t>(s.slot_offsets));
  // Trip transfers are written field by field after a u64 count: the trip as u32 and the position
  // through value at the field's own width.
  w.u64(s.transfers.size());
  for (const routers::tbtr::set::TripTransfer& t : s.transfers) {
    w.u32(t.trip);
    w.value(t.position);
  }
}

// A rental token under its (from stop, to stop) key, field by field (the
// token's memory form has padding).
template <class S>
void write(Writer<S>& w, const mode_transfers::StopPair& key, const mode_transfers::RentalToken& t) {
  w.u32(key.first);
  w.u32(key.second);
  w.u32(t.pickup_stop);
  w.u32(t.drop_stop);
  w.u32(t.ride_seconds);
  w.value(t.ride_network_m);
  w.value(t.ride_total_m);
  w.u32(t.pre_walk_seconds);
  w.u32(t.post_walk_seconds);
}

using KeyedToken = std::pair<mode_transfers::StopPair, mode_transfers::RentalToken>;

// Each reader decodes the field order its matching writer above emits and restores one record.
timetable::Timetable read_timetable(Reader& r);
// A decoded set has `pristine` false; `shortcuts` is the caller's.
transfers::Transfers read_transfers(Reader& r);
geometry::TripGeometry read_trip_geometry(Reader& r);
geometry::LegGeometry read_leg_geometry(Reader& r);
ch::ContractionHierarchy read_hierarchy(Reader& r);
std::vector<streets::graph::StoredLink> read_links(Reader& r);
routers::tbtr::set::TransferSet read_transfer_set(Reader& r);
KeyedToken read_keyed_token(Reader& r);

}  // namespace pelmor_core::artifact
