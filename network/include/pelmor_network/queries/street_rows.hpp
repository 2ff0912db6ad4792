#pragma once
// Street rows of the multimodal graph: a mode's compiled profile from the
// network's cache, and per stop the seconds (and metres) between one
// coordinate and the stop's link for that mode, by one directed search.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_core/streets/profile.hpp"
#include "pelmor_core/streets/snap.hpp"

namespace pelmor_network::queries {

using streets::profile::CompiledStreetProfile;
using streets::profile::StreetProfileDefinition;

// The profile compiled from `definition` on the multimodal graph, from the
// network's cache (compiled and kept on first use; a definition holding NaN
// never matches an entry).  A compile error is a ValueError with its text
// and caches nothing.  The profile stays put until the next multimodal
// install.  Needs a multimodal graph.
QueryResult<const CompiledStreetProfile*> compiled_multimodal(const TransportNetwork& net,
                                                              StreetProfileDefinition definition);

// The default profile of a transit-feeding street mode.  ValueErrors in
// order: no multimodal graph, the car (a street-only mode), an unknown mode
// name, a compile error.
QueryResult<const CompiledStreetProfile*> multimodal_profile(const TransportNetwork& net, std::string_view mode);

// Per stop, the first of its multimodal links serving the mode, if any.
using ModeLinks = std::vector<std::optional<streets::Snap>>;

// One stop's entry of a metres row: whole seconds, the street metres between
// the two foot points, and those plus both connector distances.
struct MetresEntry {
  std::uint32_t seconds = 0;
  double network_m = 0.0;
  double total_m = 0.0;
  friend bool operator==(const MetresEntry&, const MetresEntry&) = default;
};

// A street row in stop order, with the mode links it was computed against.
template <class Entry>
struct StreetRow {
  std::vector<std::optional<Entry>> entries;
  ModeLinks links;
};

// Where a street row starts or ends and under which mode and budget.
struct StreetRowQuery {
  std::string mode;
  bool egress = false;  // from the stops' links to the coordinate
  double latitude = 0.0;
  double longitude = 0.0;
  double max_seconds = 0.0;
};

// The seconds between the coordinate (snapped within 1600 m for the mode)
// and each stop's mode link, one search for the row; nothing when the
// coordinate does not snap.  A stop without a link stays none, every stop
// does under a negative, infinite or NaN budget.  With a usable budget a
// linked stop standing exactly on the coordinate takes 0 seconds.  Errors:
// those of multimodal_profile.
QueryResult<std::optional<StreetRow<std::uint32_t>>> try_street_row(const TransportNetwork& net,
                                                                    const StreetRowQuery& query);

// try_street_row with metres: (seconds, network metres, coordinate
// connector + network metres + link connector); a co-located stop is
// (0, 0.0, 0.0).
QueryResult<std::optional<StreetRow<MetresEntry>>> try_street_meters_row(const TransportNetwork& net,
                                                                         const StreetRowQuery& query);

// One stop of a street row with the link it was reached through.
struct StopStreetSeconds {
  std::string stop_id;  // public id
  std::uint32_t seconds = 0;
  streets::Snap link;
};

// The reached, linked stops of try_street_row in stop order; ValueError
// "coordinate too far from the multimodal street network" when the
// coordinate does not snap.
QueryResult<std::vector<StopStreetSeconds>> street_row_seconds(const TransportNetwork& net,
                                                               const StreetRowQuery& query);

}  // namespace pelmor_network::queries
