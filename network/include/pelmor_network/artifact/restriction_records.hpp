#pragma once
// The stored boarding and alighting restrictions of a network in the
// artifact encoding: gathered from the network, written, read back, checked
// against the decoded timetable and feed, and moved into them.
#include "pelmor_network/engine.hpp"
#include <span>
#include <vector>

#include "pelmor_core/artifact/codec.hpp"
#include "pelmor_gtfs/model.hpp"
#include "pelmor_network/artifact/network_artifact.hpp"

namespace pelmor_network::artifact_records {

using pelmor_core::artifact::Reader;
using pelmor_core::artifact::Writer;
using network_artifact::RestrictedStopTime;
using network_artifact::StoredRestrictions;

// The feed stop times that forbid pickup or drop-off, in (trip, position) order.
std::vector<RestrictedStopTime> restricted_stop_times(const pelmor_gtfs::model::Feed& feed);

// Board bits, alight bits (u64 words), then the restricted stop times as
// (u32 trip, u32 position, u8 flags).
template <class S>
void write_restrictions(Writer<S>& w, const timetable::Timetable& t, std::span<const RestrictedStopTime> stop_times) {
  w.raw_sequence(std::span<const std::uint64_t>(t.board_bits));
  w.raw_sequence(std::span<const std::uint64_t>(t.alight_bits));
  w.u64(stop_times.size());
  for (const RestrictedStopTime& st : stop_times) {
    w.u32(st.trip);
    w.u32(st.position);
    w.value(st.flags);
  }
}

StoredRestrictions read_restrictions(Reader& r);

// One bit per pattern stop in each list and none past them; stop times in
// strictly increasing (trip, position) order inside the feed's trips, each
// forbidding something.
bool restrictions_consistent(const StoredRestrictions& s, const timetable::Timetable& t,
                             const pelmor_gtfs::model::Feed& feed);

// Moves the stored restrictions of a consistent payload into its timetable
// (deriving the per-pattern summary) and its feed's stop times.
void adopt_restrictions(network_artifact::Artifact& a);

}  // namespace pelmor_network::artifact_records
