// The network record: construction and footpath installation.
#include "pelmor_network/network.hpp"

#include <utility>

namespace pelmor_network {

// `reversed_transfers` is built from the `transfers` member, not from the moved-from parameter.
// Members initialise in declaration order, so `transfers` must be declared before
// `reversed_transfers`.
TransportNetwork::TransportNetwork(pelmor_gtfs::model::Feed feed_, pelmor_gtfs::timetable::TimetableBuild build,
                                   Transfers transfers_, DerivedIndexes indexes)
    : feed(std::move(feed_)),
      timetable_build(std::move(build)),
      transfers(std::move(transfers_)),
      reversed_transfers(ReversedTransfers::build(transfers)),
      stop_lookup(std::move(indexes.stop_lookup)),
      qualified_stops(std::move(indexes.qualified_stops)),
      trip_ids(std::move(indexes.trips)) {}

// The edges are checked against the timetable's stop count. On failure the error is returned and
// `net` is left untouched.
std::expected<void, timetable::TimetableError> install_footpaths(TransportNetwork& net,
                                                                 std::span<const transfers::Edge> edges) {
  auto built = Transfers::from_edges(net.timetable().stop_count, edges);
  if (!built) return std::unexpected(built.error());
  install_footpaths(net, std::move(*built));
  return {};
}

// The reverse index is built before `built` is moved from. The mode and carriage transfer variants
// are reset so none outlives the footpaths it came from, and the generation counter is bumped on
// every install.
void install_footpaths(TransportNetwork& net, Transfers built) {
  built.pristine = false;
  net.reversed_transfers = ReversedTransfers::build(built);
  net.transfers = std::move(built);
  net.mode_transfers.reset();
  net.carriage_transfers.reset();
  ++net.transfers_generation;
}

}  // namespace pelmor_network
