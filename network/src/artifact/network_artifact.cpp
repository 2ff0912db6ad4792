// The network payload written from the network and read back, the network's
// STREETS section, the owned and mapped loads, the rebuilt network and the
// content digest.
#include "pelmor_network/artifact/network_artifact.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "pelmor_core/artifact/crc32.hpp"
#include "pelmor_core/artifact/digest.hpp"
#include "pelmor_core/artifact/records.hpp"
#include "pelmor_network/artifact/feed_records.hpp"
#include "pelmor_network/artifact/restriction_records.hpp"
#include "pelmor_network/id_maps.hpp"
#include "pelmor_network/queries/mode_transfers.hpp"

namespace pelmor_network::network_artifact {

namespace art = pelmor_core::artifact;
namespace graph = streets::graph;
using art::ArtifactError;
using art::Reader;
using art::Writer;

namespace {

// Turns an artifact error into an unexpected value_error that carries the same message.
std::unexpected<queries::QueryError> failed(const ArtifactError& e) { return queries::value_error(e.message); }

// The payload record borrowed from the network: the same bytes an Artifact
// of its members encodes to.  A network with restrictions (`stop_times`
// lists its feed's) adds them after every other record.
template <class S>
void write_artifact(Writer<S>& w, const TransportNetwork& net, const std::optional<StreetsMeta>& walking,
                    const std::optional<StreetsMeta>& multimodal,
                    const std::optional<std::vector<RestrictedStopTime>>& stop_times) {
  using art::write;
  // The four core records come first, and then every optional section behind its own presence
  // flag. decode_artifact reads in exactly this order, so any change here must be mirrored there,
  // or every later field is read from the wrong bytes.
  artifact_records::write(w, net.feed);
  write(w, net.timetable());
  artifact_records::write(w, net.calendar());
  write(w, net.transfers);
  // The presence flag is always written; the body is written only when the value is set.
  auto optional = [&](const auto& value, auto&& body) {
    w.present(value.has_value());
    if (value) body(*value);
  };
  auto window = [&](const std::pair<std::uint32_t, std::uint32_t>& p) {
    w.u32(p.first);
    w.u32(p.second);
  };
  auto factors = [&](const std::vector<double>& f) { w.raw_sequence(std::span<const double>(f)); };
  optional(net.trip_distances, [&](const geometry::TripGeometry& g) { write(w, g); });
  optional(net.leg_geometry, [&](const geometry::LegGeometry& g) { write(w, g); });
  optional(walking, [&](const StreetsMeta& m) { write(w, m); });
  optional(net.ultra_transfers, [&](const transfers::Transfers& t) { write(w, t); });
  optional(net.ultra_window, window);
  optional(net.mcultra_transfers, [&](const transfers::Transfers& t) { write(w, t); });
  optional(net.mcultra_window, window);
  optional(net.mcultra_factors, factors);
  // The walking hierarchy is written only when walking streets exist and carry a hierarchy; in
  // every other case the flag is false. The decoder reads it into walking_hierarchy.
  const ch::ContractionHierarchy* hierarchy =
      net.walking_streets && net.walking_streets->hierarchy ? &*net.walking_streets->hierarchy : nullptr;
  w.present(hierarchy != nullptr);
  if (hierarchy) write(w, *hierarchy);
  optional(net.tbtr_time_transfers, [&](const StoredTbtrSet& s) {
    w.text(s.date);
    write(w, s.set);
  });
  optional(net.mctbtr_transfers, [&](const StoredMcTbtrSet& s) {
    w.text(s.date);
    factors(s.factors);
    write(w, s.set);
  });
  optional(multimodal, [&](const StreetsMeta& m) { write(w, m); });
  optional(net.street_modes, [&](const std::vector<std::string>& modes) {
    w.u64(modes.size());
    for (const std::string& m : modes) w.text(m);
  });
  optional(net.mode_transfers, [&](const ModeTransferSet& s) {
    w.text(s.mode);
    w.value(s.budget);
    write(w, s.transfers);
    // The token map in key order, so that the list is canonical.
    std::vector<const pelmor_core::mode_transfers::TokenMap::value_type*> tokens;
    tokens.reserve(s.tokens.size());
    for (const auto& kv : s.tokens) tokens.push_back(&kv);
    // Sorts pointers instead of copies. Since map keys are unique, the result is strictly
    // ascending, which rental_set_ok requires of the loaded tokens. It also makes the sizing pass
    // and the writing pass of encode_artifact emit identical bytes.
    std::sort(tokens.begin(), tokens.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    w.u64(tokens.size());
    for (const auto* kv : tokens) write(w, kv->first, kv->second);
    w.raw_sequence(std::span<const double>(s.ride_meters));
    w.bool_sequence(s.rental_edges);
  });
  optional(net.carriage_transfers, [&](const CarriageTransferSet& s) {
    w.text(s.mode);
    w.value(s.budget);
    write(w, s.transfers);
    w.bool_sequence(s.ride_edges);
    w.raw_sequence(std::span<const double>(s.ride_meters));
  });
  // Restrictions go after every other record and only when stop times are supplied.
  // stored_stop_times supplies them only for the restricted version, which is the only version for
  // which decode_artifact reads them.
  if (stop_times) artifact_records::write_restrictions(w, net.timetable(), *stop_times);
}

// Mirrors write_artifact field for field. Reader failures are not checked after each read but once
// at the end through r.ok().
QueryResult<Artifact> decode_artifact(const std::string& path, std::span<const std::uint8_t> payload,
                                      std::uint32_t version) {
  Reader r(payload);
  Artifact a;
  a.feed = artifact_records::read_feed(r);
  a.timetable = art::read_timetable(r);
  a.services = artifact_records::read_calendar(r);
  a.transfers = art::read_transfers(r);
  // Assigns only when the presence flag is set, so an absent section leaves the field at its
  // default.
  auto optional = [&](auto& into, auto&& read) {
    if (r.present()) into = read();
  };
  // Braced initialization evaluates its elements left to right, so the first u32 read becomes
  // first, matching how window writes them.
  auto window = [&] { return std::pair<std::uint32_t, std::uint32_t>{r.u32(), r.u32()}; };
  auto factors = [&] { return r.raw_sequence<double>(); };
  // Ultra and mcultra sets are flagged as shortcut sets on load. The base set is cleared below,
  // the rental set follows merged_rental_mode of its mode, and the carriage set is always false.
  auto shortcuts = [&] {
    transfers::Transfers t = art::read_transfers(r);
    t.shortcuts = true;
    return t;
  };
  optional(a.geometry, [&] { return art::read_trip_geometry(r); });
  optional(a.leg_geometry, [&] { return art::read_leg_geometry(r); });
  optional(a.streets, [&] { return art::read_streets_meta(r); });
  optional(a.ultra_transfers, shortcuts);
  optional(a.ultra_window, window);
  optional(a.mcultra_transfers, shortcuts);
  optional(a.mcultra_window, window);
  optional(a.mcultra_factors, factors);
  optional(a.walking_hierarchy, [&] { return art::read_hierarchy(r); });
  optional(a.tbtr_time_transfers, [&] {
    StoredTbtrSet s;
    s.date = r.text();
    s.set = art::read_transfer_set(r);
    return s;
  });
  optional(a.mctbtr_transfers, [&] {
    StoredMcTbtrSet s;
    s.date = r.text();
    s.factors = factors();
    s.set = art::read_transfer_set(r);
    return s;
  });
  optional(a.multimodal, [&] { return art::read_streets_meta(r); });
  optional(a.multimodal_modes, [&] { return r.sequence<std::string>([](Reader& rr) { return rr.text(); }); });
  optional(a.mode_transfers, [&] {
    PersistedModeTransfers s;
    s.mode = r.text();
    s.budget = r.f64();
    s.transfers = art::read_transfers(r);
    s.transfers.shortcuts = queries::merged_rental_mode(s.mode);
    s.tokens = r.sequence<art::KeyedToken>([](Reader& rr) { return art::read_keyed_token(rr); });
    s.edge_ride_meters = r.raw_sequence<double>();
    s.edge_is_rental = r.bool_sequence();
    return s;
  });
  optional(a.carriage_transfers, [&] {
    CarriageTransferSet s;
    s.mode = r.text();
    s.budget = r.f64();
    s.transfers = art::read_transfers(r);
    s.transfers.shortcuts = false;
    s.ride_edges = r.bool_sequence();
    s.ride_meters = r.raw_sequence<double>();
    return s;
  });
  // Only the restricted version carries a trailing restrictions record.
  if (version == art::kNetworkRestrictedVersion) a.restrictions = artifact_records::read_restrictions(r);
  // One check covers every read above; a failed Reader makes the whole decode fail through
  // payload_failure.
  if (!r.ok()) return failed(art::payload_failure(path, r));
  a.transfers.shortcuts = false;
  return a;
}

// Shared by encode_artifact and content_digest so that the stored payload and the hashed payload
// come from the same code.
template <class S>
void write_payload(Writer<S>& w, const TransportNetwork& net, const StreetSections& sections,
                   const std::optional<std::vector<RestrictedStopTime>>& stop_times) {
  write_artifact(w, net, sections.walking, sections.multimodal, stop_times);
}

// The feed's restricted stop times when the network is saved with its restrictions.
std::optional<std::vector<RestrictedStopTime>> stored_stop_times(const TransportNetwork& net) {
  if (artifact_version(net) != art::kNetworkRestrictedVersion) return std::nullopt;
  return artifact_records::restricted_stop_times(net.feed);
}

}  // namespace

// Walking arrays start at offset 0 of the section. The multimodal block starts at the next
// multiple of 8 and its descriptors are shifted by that base. For example, a 1001-byte walking
// block is padded to 1008, and a multimodal descriptor at offset 16 becomes 1024. block_base later
// recovers the base from the first descriptor. Elevation metadata is attached only to the
// multimodal meta.
StreetSections encode_street_sections(const TransportNetwork& net,
                                      const std::optional<graph::StreetNetworkParts>& walking,
                                      const std::optional<graph::StreetNetworkParts>& multimodal) {
  StreetSections out;
  if (walking) {
    art::EncodedStreets e = art::encode_streets(*walking);
    out.bytes = std::move(e.bytes);
    out.walking = StreetsMeta{std::uint32_t(walking->vertex_count), walking->links, std::move(e.descriptors), {}};
  }
  if (multimodal) {
    while (out.bytes.size() % 8 != 0) out.bytes.push_back(0);
    const std::uint64_t base = out.bytes.size();
    art::EncodedStreets e = art::encode_streets(*multimodal);
    for (art::ArrayDescriptor& d : e.descriptors) d.offset += base;
    out.bytes.insert(out.bytes.end(), e.bytes.begin(), e.bytes.end());
    out.multimodal = StreetsMeta{std::uint32_t(multimodal->vertex_count), multimodal->links, std::move(e.descriptors),
                                 net.elevation_metadata};
  }
  return out;
}

// Up to 65536 stops pass, since positions 0 to 65535 fit in 16 bits; the first pattern over the
// limit is reported.
QueryResult<void> check_storable(const TransportNetwork& net) {
  const timetable::Timetable& t = net.timetable();
  for (const timetable::PatternIdx p : t.patterns())
    if (t.pattern_stop_count(p) > 65536)
      return queries::value_error(
          fmt::format("pattern {} has {} stops, more than the 65536 an artifact can store (stop positions are 16-bit); "
                      "this network cannot be saved",
                      p.value, t.pattern_stop_count(p)));
  return {};
}

std::uint32_t artifact_version(const TransportNetwork& net) {
  // Any restricted stop time in the timetable switches the whole artifact to the restricted
  // version.
  return net.timetable().any_restricted() ? art::kNetworkRestrictedVersion : art::kNetworkVersion;
}

// Writes the payload twice. The SizeSink pass only measures the length so the buffer is reserved
// once, and the second pass fills it. Both passes must produce the same bytes. The payload and the
// street section bytes are returned separately; this function adds no header or checksums.
QueryResult<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>> encode_artifact(
    const TransportNetwork& net, const std::optional<graph::StreetNetworkParts>& walking,
    const std::optional<graph::StreetNetworkParts>& multimodal) {
  if (auto ok = check_storable(net); !ok) return std::unexpected(ok.error());
  StreetSections sections = encode_street_sections(net, walking, multimodal);
  const auto stop_times = stored_stop_times(net);
  art::SizeSink size;
  Writer<art::SizeSink> sized{size};
  write_payload(sized, net, sections, stop_times);
  std::vector<std::uint8_t> payload;
  payload.reserve(std::size_t(size.size));
  art::BufferSink sink{payload};
  Writer<art::BufferSink> w{sink};
  write_payload(w, net, sections, stop_times);
  return std::pair{std::move(payload), std::move(sections.bytes)};
}

// Hashes the magic, the version, the payload, an 8-byte marker, the section length and the section
// bytes. The digest therefore depends on content but not on header offsets or CRCs. Version and
// length are hashed as their raw in-memory bytes.
QueryResult<std::string> content_digest(const TransportNetwork& net,
                                        const std::optional<graph::StreetNetworkParts>& walking,
                                        const std::optional<graph::StreetNetworkParts>& multimodal) {
  if (auto ok = check_storable(net); !ok) return std::unexpected(ok.error());
  StreetSections sections = encode_street_sections(net, walking, multimodal);
  art::HashWriter hash;
  hash.write(art::kNetworkMagic.data(), 8);
  const std::uint32_t version = artifact_version(net);
  hash.write(&version, 4);
  Writer<art::HashWriter> w{hash};
  write_payload(w, net, sections, stored_stop_times(net));
  hash.write("\0STREETS", 8);
  const std::uint64_t length = sections.bytes.size();
  hash.write(&length, 8);
  hash.write(sections.bytes);
  return hash.hex_digest();
}

namespace {

// Decodes and checks the payload; the header and its CRCs are checked already.
QueryResult<Artifact> payload_of(const std::string& path, std::span<const std::uint8_t> payload,
                                 const art::ContainerHeader& header) {
  // Consistency is checked before adopt_restrictions runs. A walking street meta with an empty
  // street section is rejected after both.
  auto a = decode_artifact(path, payload, header.version);
  if (!a) return a;
  if (!payload_records_consistent(*a)) return failed(art::corrupted(path, "payload records"));
  artifact_records::adopt_restrictions(*a);
  const std::uint64_t streets_length = header.streets_length;
  if (a->streets && streets_length == 0) return failed(art::corrupted(path, "missing street section"));
  return a;
}

// The multimodal block's base: the offset of its first descriptor.
std::uint64_t block_base(const StreetsMeta& meta) {
  // A block with no descriptors gives base 0.
  return meta.descriptors.empty() ? 0 : meta.descriptors.front().offset;
}

QueryResult<void> check_multimodal_elevation(const std::string& path, const graph::StreetNetwork& g,
                                             const StreetsMeta& meta) {
  // Elevation metadata and per-coordinate elevations on the graph must be both present or both
  // absent. When present, the metadata is checked against the graph's edge count.
  if (meta.elevation.has_value() != g.coordinate_elevations.has_value() ||
      (meta.elevation && !streets::check_elevation_meta(*meta.elevation, g.edge_count())))
    return failed(art::corrupted(path, "multimodal elevation metadata"));
  return {};
}

// The walking and multimodal descriptor tables checked against the section.
struct Shapes {
  std::optional<art::StreetShape> walking, multimodal;
};

// The walking block is validated from offset 0 against the stop count, and its end is checked
// against the multimodal base when one exists. The multimodal block is validated from its own base
// with a stop count of 0 and must end exactly at the section length.
QueryResult<Shapes> check_shapes(const std::string& path, const Artifact& a, std::uint64_t streets_length) {
  Shapes out;
  if (a.streets) {
    auto shape = art::validate_street_shape(path, *a.streets, 0, streets_length, a.timetable.stop_count);
    if (!shape) return failed(shape.error());
    if (auto ok = art::check_block_boundary(path, shape->block_end, a.multimodal.has_value(),
                                            a.multimodal ? block_base(*a.multimodal) : 0, streets_length);
        !ok)
      return failed(ok.error());
    out.walking = std::move(*shape);
  }
  if (a.multimodal) {
    auto shape = art::validate_street_shape(path, *a.multimodal, block_base(*a.multimodal), streets_length, 0);
    if (!shape) return failed(shape.error());
    if (shape->block_end != streets_length) return failed(art::corrupted(path, "street array bounds"));
    out.multimodal = std::move(*shape);
  }
  return out;
}

QueryResult<void> check_hierarchy(const std::string& path, LoadedArtifact& loaded, bool verify_fingerprint) {
  // The walking graph pointer is null when no walking streets were loaded; both pointers go to the
  // shared validator.
  const ch::ContractionHierarchy* h = loaded.artifact.walking_hierarchy ? &*loaded.artifact.walking_hierarchy : nullptr;
  if (auto ok =
          art::validate_walking_hierarchy(path, h, loaded.walking ? &*loaded.walking : nullptr, verify_fingerprint);
      !ok)
    return failed(ok.error());
  return {};
}

}  // namespace

// Reads the whole file into memory. The payload checksum is always checked, and the street section
// checksum is checked unless verify is Verify::No. The hierarchy fingerprint is always verified.
// streets_bytes_read is the full section length.
QueryResult<LoadedArtifact> load_owned(const std::string& path, Verify verify) {
  auto file = art::read_file(path);
  if (!file) return failed(file.error());
  const std::span<const std::uint8_t> bytes(*file);
  auto header = art::parse_header(path, bytes, bytes.size(), art::kNetworkMagic, art::kNetworkVersions);
  if (!header) return failed(header.error());
  const auto payload = bytes.subspan(std::size_t(header->payload_offset), std::size_t(header->payload_length));
  const auto section = bytes.subspan(std::size_t(header->streets_offset), std::size_t(header->streets_length));
  if (!art::payload_intact(*header, payload)) return failed(art::corrupted(path, "checksum mismatch"));
  if (verify != Verify::No && art::crc32(section) != header->streets_crc)
    return failed(art::corrupted(path, "checksum mismatch"));
  auto artifact = payload_of(path, payload, *header);
  if (!artifact) return std::unexpected(artifact.error());
  auto shapes = check_shapes(path, *artifact, header->streets_length);
  if (!shapes) return std::unexpected(shapes.error());
  LoadedArtifact loaded;
  if (artifact->streets) {
    // Street arrays are decoded from the section using the level starts found by check_shapes.
    auto parts = art::decode_streets(path, *artifact->streets, section, shapes->walking->level_starts);
    if (!parts) return failed(parts.error());
    auto g = graph::from_parts(std::move(*parts));
    if (!g) return failed(art::corrupted(path, "street attributes"));
    loaded.walking = std::move(*g);
  }
  if (artifact->multimodal) {
    auto parts = art::decode_streets(path, *artifact->multimodal, section, shapes->multimodal->level_starts);
    if (!parts) return failed(parts.error());
    auto g = graph::from_parts(std::move(*parts));
    if (!g) return failed(art::corrupted(path, "multimodal street attributes"));
    if (auto ok = check_multimodal_elevation(path, *g, *artifact->multimodal); !ok) return std::unexpected(ok.error());
    loaded.multimodal = std::move(*g);
  }
  loaded.artifact = std::move(*artifact);
  if (auto ok = check_hierarchy(path, loaded, true); !ok) return std::unexpected(ok.error());
  loaded.streets_bytes_read = header->streets_length;
  loaded.source = ArtifactSource{art::canonical_source_path(path), header->payload_crc, header->streets_crc};
  return loaded;
}

// Unlike load_owned, the street section's CRC and the hierarchy fingerprint are checked only for
// Verify::Yes. A MappingUnavailable result comes back as the second alternative, not as an error.
QueryResult<std::variant<LoadedArtifact, MappingUnavailable>> load_mapped(const std::string& path, Verify verify) {
  auto mapped = art::map_file(path);
  if (!mapped) return failed(mapped.error());
  if (auto* unavailable = std::get_if<MappingUnavailable>(&*mapped)) return std::move(*unavailable);
  std::shared_ptr<const art::MappedArtifact> map =
      std::move(std::get<std::shared_ptr<const art::MappedArtifact>>(*mapped));
  const std::span<const std::uint8_t> bytes = map->u8();
  auto header = art::parse_header(path, bytes, bytes.size(), art::kNetworkMagic, art::kNetworkVersions);
  if (!header) return failed(header.error());
  const auto payload = bytes.subspan(std::size_t(header->payload_offset), std::size_t(header->payload_length));
  const auto section = bytes.subspan(std::size_t(header->streets_offset), std::size_t(header->streets_length));
  if (!art::payload_intact(*header, payload)) return failed(art::corrupted(path, "checksum mismatch"));
  // Counts the street bytes actually read: the whole section when its CRC was checked, otherwise
  // only the optional arrays that build decodes.
  std::uint64_t bytes_read = 0;
  if (verify == Verify::Yes) {
    if (art::crc32(section) != header->streets_crc) return failed(art::corrupted(path, "checksum mismatch"));
    bytes_read = header->streets_length;
  }
  auto artifact = payload_of(path, payload, *header);
  if (!artifact) return std::unexpected(artifact.error());
  auto shapes = check_shapes(path, *artifact, header->streets_length);
  if (!shapes) return std::unexpected(shapes.error());
  LoadedArtifact loaded;
  // The graph is built over the mapped file. The map's shared pointer is passed into mapped_parts
  // along with the decoded optional arrays.
  auto build = [&](const StreetsMeta& meta, std::string_view word) -> QueryResult<graph::StreetNetwork> {
    art::OptionalStreetArrays optional = art::decode_optional_street_arrays(section, meta.descriptors);
    if (verify != Verify::Yes) bytes_read += optional.bytes;
    auto g = graph::from_mapped(art::mapped_parts(meta, header->streets_offset, map, std::move(optional)));
    if (!g) return failed(art::corrupted(path, word));
    return std::move(*g);
  };
  if (artifact->streets) {
    auto g = build(*artifact->streets, "street array bounds");
    if (!g) return std::unexpected(g.error());
    loaded.walking = std::move(*g);
  }
  if (artifact->multimodal) {
    auto g = build(*artifact->multimodal, "multimodal street array bounds");
    if (!g) return std::unexpected(g.error());
    if (auto ok = check_multimodal_elevation(path, *g, *artifact->multimodal); !ok) return std::unexpected(ok.error());
    loaded.multimodal = std::move(*g);
  }
  loaded.artifact = std::move(*artifact);
  if (auto ok = check_hierarchy(path, loaded, verify == Verify::Yes); !ok) return std::unexpected(ok.error());
  loaded.streets_bytes_read = bytes_read;
  loaded.source = ArtifactSource{art::canonical_source_path(path), header->payload_crc, header->streets_crc};
  return loaded;
}

// Moves the loaded artifact's records into a new TransportNetwork and installs every optional
// section.
std::unique_ptr<TransportNetwork> rebuilt(LoadedArtifact loaded) {
  Artifact& a = loaded.artifact;
  // Derived indexes are computed before the feed and timetable are moved out below, since they
  // read both.
  DerivedIndexes indexes = derived_indexes(a.feed, a.timetable);
  pelmor_gtfs::timetable::TimetableBuild build;
  build.timetable = std::move(a.timetable);
  build.calendar = std::move(a.services);
  auto net = std::make_unique<TransportNetwork>(std::move(a.feed), std::move(build), std::move(a.transfers),
                                                std::move(indexes));
  // A loaded network's transfers are marked not pristine.
  net->transfers.pristine = false;
  net->trip_distances = std::move(a.geometry);
  net->leg_geometry = std::move(a.leg_geometry);
  net->ultra_transfers = std::move(a.ultra_transfers);
  net->ultra_window = a.ultra_window;
  net->mcultra_transfers = std::move(a.mcultra_transfers);
  net->mcultra_window = a.mcultra_window;
  net->mcultra_factors = std::move(a.mcultra_factors);
  net->tbtr_time_transfers = std::move(a.tbtr_time_transfers);
  net->mctbtr_transfers = std::move(a.mctbtr_transfers);
  net->walking_streets = std::move(loaded.walking);
  // A stored hierarchy is installed only when a walking graph was loaded; otherwise it is dropped.
  if (net->walking_streets && a.walking_hierarchy)
    graph::install_hierarchy_from(*net->walking_streets, std::move(*a.walking_hierarchy));
  net->multimodal_streets = std::move(loaded.multimodal);
  // Elevation metadata comes only from the multimodal meta.
  if (a.multimodal) net->elevation_metadata = std::move(a.multimodal->elevation);
  net->street_modes = std::move(a.multimodal_modes);
  if (a.mode_transfers) {
    PersistedModeTransfers& s = *a.mode_transfers;
    // The persisted token list becomes the set's token map, and the per-edge lists move into
    // ride_meters and rental_edges.
    ModeTransferSet set{std::move(s.mode), s.budget, std::move(s.transfers), {}, {}, {}};
    set.tokens.reserve(s.tokens.size());
    for (const auto& [key, token] : s.tokens) set.tokens.emplace(key, token);
    set.ride_meters = std::move(s.edge_ride_meters);
    set.rental_edges = std::move(s.edge_is_rental);
    net->mode_transfers = std::move(set);
  }
  net->carriage_transfers = std::move(a.carriage_transfers);
  net->artifact_source = std::move(loaded.source);
  net->streets_bytes_read = loaded.streets_bytes_read;
  return net;
}

// Encodes the parts as a standalone block starting at offset 0, with no multimodal padding, and
// returns the CRC of those bytes.
std::uint32_t street_arrays_checksum(const graph::StreetNetworkParts& parts) {
  return art::crc32(art::encode_streets(parts).bytes);
}

}  // namespace pelmor_network::network_artifact
