#pragma once
// A street graph standing on its own (the StreetNetwork class wraps one):
// the graph with the profiles compiled on it, how one is built from street
// arrays, the mode a street query names and the snapping of an endpoint that
// must snap.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pelmor_network/engine.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_core/artifact/source.hpp"
#include "pelmor_core/streets/elevation.hpp"
#include "pelmor_core/streets/graph.hpp"
#include "pelmor_core/streets/linking.hpp"
#include "pelmor_core/streets/modes.hpp"
#include "pelmor_core/streets/multimodal.hpp"
#include "pelmor_core/streets/profile.hpp"
#include "pelmor_core/streets/snap.hpp"

namespace pelmor_network::queries {

using streets::profile::CompiledStreetProfile;

// A street graph with its cache of compiled profiles and its elevation
// provenance.  Queries read it through a shared view from any number of
// threads at once; the cache they extend guards itself.
struct StreetGraph {
  streets::graph::StreetNetwork graph;
  mutable streets::modes::ProfileCache profiles;
  std::optional<streets::ElevationMeta> elevation_metadata;
  // The artifact file a loaded graph came from (kept for its checksum) and
  // the street-section bytes its load read.
  std::optional<pelmor_core::artifact::ArtifactSource> artifact_source;
  std::uint64_t streets_bytes_read = 0;
};

// build_multimodal_core of `arrays`; a refusal is a ValueError with its text.
QueryResult<StreetGraph> build_street_graph(streets::MultimodalArrays arrays);

// (latitude, longitude) in degrees.
using streets::LatLon;

// The mode of a street query with the car delay model it may add.
struct StreetMode {
  std::string mode;
  std::optional<streets::modes::CarModelInput> car_model;
};

// The cached profile serving the mode, compiled on first use (safe from
// several threads at once; the profile stays put for the graph's lifetime);
// an unknown mode or a refused car model is a ValueError with the mode's or profile's text.
QueryResult<const CompiledStreetProfile*> street_profile(const StreetGraph& streets, const StreetMode& mode);

// The snap of a point that must snap; else ValueError "the {role} ({lat},
// {lon}) is farther than {max_snap_distance} m from any street '{mode}' can
// use", numbers in shortest decimal form.
QueryResult<streets::Snap> snap_endpoint(const streets::graph::StreetNetwork& g, std::string_view role,
                                         const CompiledStreetProfile& p, LatLon point, double max_snap_distance);

}  // namespace pelmor_network::queries
