#pragma once
// A network as an artifact: the payload record (written from the network's
// own members, read into owned values), the STREETS section of its two
// graphs, the owned and mapped loads with their checks, the network rebuilt
// from a load, and the content digest and multimodal checksum.
#include "pelmor_network/engine.hpp"
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "pelmor_core/artifact/records.hpp"
#include "pelmor_core/artifact/street_section.hpp"
#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"

namespace pelmor_network::network_artifact {

using pelmor_core::artifact::ArtifactSource;
using pelmor_core::artifact::MappingUnavailable;
using pelmor_core::artifact::StreetsMeta;
using pelmor_core::artifact::Verify;
using queries::QueryResult;

// The stored rental set: its tokens as the list written sorted by key, and
// per transfer record the token's ride metres and the rental flag.
struct PersistedModeTransfers {
  std::string mode;
  double budget = 0.0;
  transfers::Transfers transfers;
  std::vector<pelmor_core::artifact::KeyedToken> tokens;
  std::vector<double> edge_ride_meters;
  std::vector<std::uint8_t> edge_is_rental;
};

// A feed stop time that forbids pickup (1), drop-off (2) or both (3), by
// feed trip and position in the trip's stop times.
struct RestrictedStopTime {
  std::uint32_t trip = 0;
  std::uint32_t position = 0;
  std::uint8_t flags = 0;
  friend bool operator==(const RestrictedStopTime&, const RestrictedStopTime&) = default;
};
inline constexpr std::uint8_t kNoPickup = 1, kNoDropOff = 2;

// Where riders may not board or alight, stored after every other record by
// a network that has such a place: the timetable's bits per pattern stop and
// the feed's restricted stop times in (trip, position) order.
struct StoredRestrictions {
  std::vector<std::uint64_t> board_bits;
  std::vector<std::uint64_t> alight_bits;
  std::vector<RestrictedStopTime> stop_times;
};

// The decoded network payload, fields in stored order.
struct Artifact {
  pelmor_gtfs::model::Feed feed;
  timetable::Timetable timetable;
  pelmor_gtfs::service::ServiceCalendar services;
  transfers::Transfers transfers;
  std::optional<geometry::TripGeometry> geometry;
  std::optional<geometry::LegGeometry> leg_geometry;
  std::optional<StreetsMeta> streets;
  std::optional<transfers::Transfers> ultra_transfers;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> ultra_window;
  std::optional<transfers::Transfers> mcultra_transfers;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> mcultra_window;
  std::optional<std::vector<double>> mcultra_factors;
  std::optional<ch::ContractionHierarchy> walking_hierarchy;
  std::optional<StoredTbtrSet> tbtr_time_transfers;
  std::optional<StoredMcTbtrSet> mctbtr_transfers;
  std::optional<StreetsMeta> multimodal;
  std::optional<std::vector<std::string>> multimodal_modes;
  std::optional<PersistedModeTransfers> mode_transfers;
  std::optional<CarriageTransferSet> carriage_transfers;
  std::optional<StoredRestrictions> restrictions;  // in the restricted format only
};

struct LoadedArtifact {
  Artifact artifact;
  std::optional<streets::graph::StreetNetwork> walking;
  std::optional<streets::graph::StreetNetwork> multimodal;
  std::uint64_t streets_bytes_read = 0;
  ArtifactSource source;
};

struct StreetSections {
  std::optional<StreetsMeta> walking;
  std::optional<StreetsMeta> multimodal;
  std::vector<std::uint8_t> bytes;
};

// The network's STREETS section from the parts of its graphs.
StreetSections encode_street_sections(const TransportNetwork& net,
                                      const std::optional<streets::graph::StreetNetworkParts>& walking,
                                      const std::optional<streets::graph::StreetNetworkParts>& multimodal);

// What cannot be stored faithfully, refused before anything is written: a
// pattern position past 16 bits.
QueryResult<void> check_storable(const TransportNetwork& net);

// The format a save of the network writes: the restricted one when its
// timetable forbids boarding or alighting somewhere, else the plain one.
std::uint32_t artifact_version(const TransportNetwork& net);

// (payload, STREETS) of the network.
QueryResult<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>> encode_artifact(
    const TransportNetwork& net, const std::optional<streets::graph::StreetNetworkParts>& walking,
    const std::optional<streets::graph::StreetNetworkParts>& multimodal);

// The SHA-256 of what a save would write, without writing.
QueryResult<std::string> content_digest(const TransportNetwork& net,
                                        const std::optional<streets::graph::StreetNetworkParts>& walking,
                                        const std::optional<streets::graph::StreetNetworkParts>& multimodal);

QueryResult<LoadedArtifact> load_owned(const std::string& path, Verify verify);
QueryResult<std::variant<LoadedArtifact, MappingUnavailable>> load_mapped(const std::string& path, Verify verify);

// The network of a load, with its id maps derived again.
std::unique_ptr<TransportNetwork> rebuilt(LoadedArtifact loaded);

// Every offset and index the engine reads, checked across the decoded
// records; false when one is out of range.
bool payload_records_consistent(const Artifact& a);

// CRC-32 of the multimodal graph's encoded street arrays.
std::uint32_t street_arrays_checksum(const streets::graph::StreetNetworkParts& parts);

}  // namespace pelmor_network::network_artifact
