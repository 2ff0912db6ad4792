#pragma once
// Saving and loading networks and street networks as artifacts: the mmap and
// verify options, the mapped load with its owned fallback, and the checksum
// that names a network or street network.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/network_build.hpp"
#include "pelmor_network/queries/street_graph.hpp"

namespace pelmor_network::queries {

struct ArtifactLoadQuery {
  std::string path;
  std::string mmap = "off";    // "off", "auto" or "require"
  std::optional<bool> verify;  // None: check the street section on a read load only
};

// Encodes the network ("artifact.save.encode") and writes it through a
// staged file renamed over `path`.
QueryResult<void> save_network(const TransportNetwork& net, const std::string& path, const BuildReporting& phases);

// Decodes ("artifact.load.decode"), mapped when asked and possible, and
// rebuilds the derived structures ("artifact.load.rebuild").
QueryResult<std::unique_ptr<TransportNetwork>> load_network(const ArtifactLoadQuery& query,
                                                            const BuildReporting& phases);

// The digest of the file the network was loaded from while it is unchanged,
// else of the content a save would write.
QueryResult<std::string> network_checksum(const TransportNetwork& net);

QueryResult<void> save_street_network(const StreetGraph& streets, const std::string& path);
QueryResult<std::unique_ptr<StreetGraph>> load_street_network(const ArtifactLoadQuery& query);
std::string street_network_checksum(const StreetGraph& streets);

}  // namespace pelmor_network::queries
