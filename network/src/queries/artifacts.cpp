// Saving and loading networks and street networks as artifacts.
#include "pelmor_network/queries/artifacts.hpp"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "pelmor_core/artifact/container.hpp"
#include "pelmor_core/artifact/digest.hpp"
#include "pelmor_core/artifact/street_section.hpp"
#include "pelmor_core/streets/parts.hpp"
#include "pelmor_network/artifact/network_artifact.hpp"

namespace pelmor_network::queries {

namespace {

namespace art = pelmor_core::artifact;
namespace na = network_artifact;
namespace graph = pelmor_core::streets::graph;

// `Off` loads owned data only, `Auto` maps and falls back to owned, and `Require` maps or fails.
enum class MmapMode { Off, Auto, Require };

// The match is exact and case-sensitive. Any other text is refused with the text quoted in the
// message.
QueryResult<MmapMode> mmap_mode(std::string_view text) {
  if (text == "off") return MmapMode::Off;
  if (text == "auto") return MmapMode::Auto;
  if (text == "require") return MmapMode::Require;
  return value_error(fmt::format("mmap must be 'off', 'auto', or 'require', not '{}'", text));
}

// An unset option becomes `Verify::Default`, which leaves the choice to the artifact library. Only
// an explicit true or false forces verification on or off.
art::Verify verify_of(std::optional<bool> verify) {
  if (!verify) return art::Verify::Default;
  return *verify ? art::Verify::Yes : art::Verify::No;
}

std::unexpected<QueryError> require_refusal(std::string_view path, std::string_view reason) {
  return value_error(
      fmt::format("'{}' cannot be memory-mapped ({}) and mmap='require' forbids the owned fallback", path, reason));
}

// A path the file system would read cut short at a NUL byte is refused
// before any file is touched.
QueryResult<void> checked_path(std::string_view path) {
  // The library's own message is passed through unchanged as a value error.
  if (auto ok = art::check_path(path); !ok) return value_error(ok.error().message);
  return {};
}

// A network without this street graph yields no parts, so encoding and digesting see the graph as
// absent rather than empty.
std::optional<graph::StreetNetworkParts> parts_of(const std::optional<graph::StreetNetwork>& g) {
  if (!g) return std::nullopt;
  return graph::to_parts(*g);
}

// One phase of a save or load, finished when the work succeeded.
template <class F>
auto phase(const BuildReporting& phases, std::string_view name, std::string_view start, std::string_view finish,
           F&& work) {
  // Both callbacks are optional. Finish fires only on success, so a failed phase is reported as
  // started but never finished.
  if (phases.phase_start) phases.phase_start(name, start, finish);
  auto result = std::forward<F>(work)();
  if (result && phases.phase_finish) phases.phase_finish();
  return result;
}

// The mapped load when the mode asks for it and mapping works, else the
// owned one (refused under "require").
template <class Loaded, class Mapped, class Owned>
QueryResult<Loaded> mapped_or_owned(MmapMode mode, const std::string& path, Mapped&& mapped, Owned&& owned) {
  // A mapping error returns at once without trying the owned load. Only a `MappingUnavailable`
  // result falls through to the owned load, and only under `Auto`.
  if (mode != MmapMode::Off) {
    auto m = mapped();
    if (!m) return value_error(m.error().message);
    // The mapped result is a variant of either the loaded value or the reason mapping is
    // unavailable. The `get` on the next line relies on there being no third alternative.
    if (auto* done = std::get_if<Loaded>(&*m)) return std::move(*done);
    if (mode == MmapMode::Require) return require_refusal(path, std::get<art::MappingUnavailable>(*m).reason);
  }
  auto o = owned();
  if (!o) return value_error(o.error().message);
  return std::move(*o);
}

}  // namespace

QueryResult<void> save_network(const TransportNetwork& net, const std::string& path, const BuildReporting& phases) {
  // The path is checked before encoding, so no encoding work is spent on a path that would be
  // refused.
  PELMOR_CHECK(checked_path(path));
  auto encoded =
      phase(phases, "artifact.save.encode", "encoding the artifact payload", "encoded the artifact payload",
            [&] { return na::encode_artifact(net, parts_of(net.walking_streets), parts_of(net.multimodal_streets)); });
  if (!encoded) return std::unexpected(encoded.error());
  auto written =
      art::write_container(path, art::kNetworkMagic, na::artifact_version(net), encoded->first, encoded->second);
  if (!written) return value_error(written.error().message);
  return {};
}

QueryResult<std::unique_ptr<TransportNetwork>> load_network(const ArtifactLoadQuery& query,
                                                            const BuildReporting& phases) {
  PELMOR_CHECK(checked_path(query.path));
  PELMOR_TRY(const MmapMode mode, mmap_mode(query.mmap));
  const art::Verify verify = verify_of(query.verify);
  // Follows the same mapped-or-owned rule as `mapped_or_owned`, but passes `load_mapped` and
  // `load_owned` errors through as they are instead of rewrapping their message as a value error.
  auto loaded = phase(phases, "artifact.load.decode", "decoding the artifact payload", "decoded the artifact payload",
                      [&]() -> QueryResult<na::LoadedArtifact> {
                        if (mode != MmapMode::Off) {
                          auto mapped = na::load_mapped(query.path, verify);
                          if (!mapped) return std::unexpected(mapped.error());
                          if (auto* done = std::get_if<na::LoadedArtifact>(&*mapped)) return std::move(*done);
                          if (mode == MmapMode::Require)
                            return require_refusal(query.path, std::get<art::MappingUnavailable>(*mapped).reason);
                        }
                        return na::load_owned(query.path, verify);
                      });
  if (!loaded) return std::unexpected(loaded.error());
  // The rebuild runs only after decoding succeeded and consumes the decoded artifact by move.
  return phase(phases, "artifact.load.rebuild", "rebuilding the derived structures", "rebuilt the derived structures",
               [&]() -> QueryResult<std::unique_ptr<TransportNetwork>> { return na::rebuilt(std::move(*loaded)); });
}

QueryResult<std::string> network_checksum(const TransportNetwork& net) {
  // A network loaded from an artifact is first digested from its file using the stored CRCs. If
  // that gives no digest, the code falls back to a digest of the encoded content.
  if (net.artifact_source) {
    const art::ArtifactSource& s = *net.artifact_source;
    if (auto d = art::file_digest(s.path, s.payload_crc, s.streets_crc)) return *d;
  }
  return na::content_digest(net, parts_of(net.walking_streets), parts_of(net.multimodal_streets));
}

QueryResult<void> save_street_network(const StreetGraph& streets, const std::string& path) {
  PELMOR_CHECK(checked_path(path));
  auto [payload, section] = art::encode_street_artifact(graph::to_parts(streets.graph), streets.elevation_metadata);
  auto written = art::write_container(path, art::kStreetMagic, art::kStreetVersion, payload, section);
  if (!written) return value_error(written.error().message);
  return {};
}

QueryResult<std::unique_ptr<StreetGraph>> load_street_network(const ArtifactLoadQuery& query) {
  PELMOR_CHECK(checked_path(query.path));
  PELMOR_TRY(const MmapMode mode, mmap_mode(query.mmap));
  const art::Verify verify = verify_of(query.verify);
  // The source is read before loading and may be empty. It is stored on the graph so that
  // `street_network_checksum` can later take the file-digest path.
  std::optional<art::ArtifactSource> source = art::read_source(query.path, art::kStreetMagic, art::kStreetVersion);
  PELMOR_TRY(art::StreetLoad done, mapped_or_owned<art::StreetLoad>(
                                       mode, query.path, [&] { return art::load_street_mapped(query.path, verify); },
                                       [&] { return art::load_street_owned(query.path, verify); }));
  auto streets = std::make_unique<StreetGraph>();
  streets->graph = std::move(done.graph);
  streets->elevation_metadata = std::move(done.elevation);
  streets->artifact_source = std::move(source);
  streets->streets_bytes_read = done.bytes_read;
  return streets;
}

std::string street_network_checksum(const StreetGraph& streets) {
  if (streets.artifact_source) {
    const art::ArtifactSource& s = *streets.artifact_source;
    if (auto d = art::file_digest(s.path, s.payload_crc, s.streets_crc)) return *d;
  }
  // This is reached when the graph has no artifact source or the file digest fails. The digest is
  // computed over the graph's parts and elevation metadata.
  return art::street_content_digest(graph::to_parts(streets.graph), streets.elevation_metadata);
}

}  // namespace pelmor_network::queries
