#pragma once
// Installers of a network's trip layers and footpaths from caller rows: the
// per-trip distances and leg geometries, and the footpath set given as stop-id
// tuples or as position arrays into a list of stop ids.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pelmor_network/geometry_layers.hpp"
#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_core/geometry.hpp"

namespace pelmor_network::queries {

// The layer's own refusal is a ValueError; on refusal nothing changes.
QueryResult<void> set_trip_distances(TransportNetwork& net, const std::vector<TripDistanceRow>& rows);
QueryResult<void> set_leg_geometries(TransportNetwork& net, const std::vector<geometry::Polyline>& polylines,
                                     const std::vector<TripPositionRow>& rows);

// (from stop id, to stop id, seconds, metres).
using FootpathRow = std::tuple<std::string, std::string, std::uint32_t, double>;

// Told, before the install, when the new set is not transitively closed (the
// routers walk one edge between rides, so such a set makes some answers later
// than its walks allow).  Returning false stops the install: the call ends
// with an Interrupted error, the caller's own reason standing, and nothing
// changes.  Empty: no warning.
using FootpathWarning = std::function<bool(std::string_view message)>;

// Per footpath in order: its metres ("footpath {} has a negative or
// non-finite length"), then its two stop ids (KeyErrors); then the set's own
// refusal; then the closure warning.  On refusal nothing changes.
QueryResult<void> set_transfers(TransportNetwork& net, const std::vector<FootpathRow>& footpaths,
                                const FootpathWarning& warning = {});

// The four footpath columns; none when the caller's arrays are not all contiguous.
struct FootpathColumns {
  std::vector<std::uint32_t> from_index, to_index, seconds;
  std::vector<double> meters;
};

struct TransferArraysQuery {
  std::vector<std::string> stop_ids;
  std::optional<FootpathColumns> columns;
};

// Checks in order: the stop ids (KeyErrors), contiguous columns (TypeError
// "The given array is not contiguous"), equal lengths, then per footpath its
// metres and its positions; then the set's own refusal and the closure
// warning, as set_transfers.
QueryResult<void> set_transfer_arrays(TransportNetwork& net, const TransferArraysQuery& query,
                                      const FootpathWarning& warning = {});

}  // namespace pelmor_network::queries
