#pragma once
// Street layers of a network: installing the walking graph, the multimodal
// graph, the walking hierarchy and the walking graph's attachments, and the
// stops' links to the multimodal graph derived on first use.
#include "pelmor_network/engine.hpp"
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_core/streets/error.hpp"
#include "pelmor_core/streets/multimodal.hpp"
#include "pelmor_core/streets/profile.hpp"

namespace pelmor_network {

// Why an attachment to the walking graph failed; message() is the ValueError text.
struct WalkingLayerError {
  std::string text;
  const std::string& message() const { return text; }
};

// Builds the walking graph from `payload` (its stop count taken from the
// timetable, no attributes or elevations) and installs it, counting the
// install.  On failure nothing is changed.
std::expected<void, streets::StreetError> install_walking_streets(TransportNetwork& net,
                                                                  streets::graph::StreetPayload payload);

// Builds the multimodal graph and installs it with its elevation provenance
// and `modes`, counting the install and resetting the stops' multimodal
// links.  On failure nothing is changed.
std::expected<void, streets::MultimodalError> install_multimodal_streets(TransportNetwork& net,
                                                                         std::vector<std::string> modes,
                                                                         streets::MultimodalArrays arrays);

// Replaces the walking graph's per-coordinate elevations: one per coordinate,
// none infinite (NaN passes).
std::expected<void, WalkingLayerError> install_walking_elevations(TransportNetwork& net, std::vector<float> elevations);

std::expected<void, WalkingLayerError> install_walking_attributes(TransportNetwork& net,
                                                                  streets::graph::StreetAttributes attributes);

// Builds a contraction hierarchy over the walking graph and installs it,
// replacing an earlier one.
std::expected<void, WalkingLayerError> install_walking_hierarchy(TransportNetwork& net);

// Per stop, its snaps to the multimodal graph with the mode bits each serves;
// computed once per installed multimodal graph.  Needs a multimodal graph.
const MultimodalStopLinks& multimodal_stop_links(const TransportNetwork& net);

// Per stop, the first of its multimodal snaps serving the profile's mode.
std::vector<std::optional<streets::Snap>> mode_link_targets(const TransportNetwork& net,
                                                            const streets::profile::CompiledStreetProfile& profile);

// The stop's (latitude, longitude) when its record carries both.
std::optional<std::pair<double, double>> stop_coordinate(const TransportNetwork& net, timetable::StopIdx stop);

}  // namespace pelmor_network
