// Street layers of a network: the installers and the stops' multimodal links.
#include "pelmor_network/streets.hpp"

#include <cmath>
#include <utility>

#include "pelmor_core/ch/hierarchy.hpp"
#include "pelmor_core/invariant.hpp"
#include "pelmor_network/mcultra.hpp"
#include "pelmor_core/streets/parts.hpp"
#include "pelmor_core/streets/profile_snap.hpp"

namespace pelmor_network {

namespace {

namespace graph = streets::graph;

// Each mode snaps a stop within 1600 m.
constexpr double kModeLinkSnapMetres = 1600.0;
// The mode number given to the wheelchair profile. Its permission bit is taken from it below.
constexpr std::uint8_t kWheelchairMode = 4;

// The returned pointer aims into the network's optional and stays valid only until the walking
// streets are reinstalled.
std::expected<graph::StreetNetwork*, WalkingLayerError> walking_graph(TransportNetwork& net) {
  if (!net.walking_streets) return std::unexpected(WalkingLayerError{"no street network is installed"});
  return &*net.walking_streets;
}

// Adds the snap to the stop's list: its bit joins an equal pair, else a new pair.
void add_mode_snap(std::vector<ModeSnap>& links, const std::optional<streets::Snap>& snap, std::uint8_t bit) {
  // A stop that fails to snap for a mode adds nothing.
  if (!snap) return;
  for (auto& [s, mask] : links)
    if (s.edge == snap->edge && s.fraction == snap->fraction) {
      mask = static_cast<std::uint8_t>(mask | bit);
      return;
    }
  links.emplace_back(*snap, bit);
}

// Dereferences multimodal_streets without a check, so callers must ensure it is installed. Stops
// are indexed by feed record.
MultimodalStopLinks compute_multimodal_stop_links(const TransportNetwork& net) {
  const graph::StreetNetwork& g = *net.multimodal_streets;
  auto definition = streets::profile::flat("wheelchair", kWheelchairMode, "wheelchair", 1.0);
  // The wheelchair profile limits edges to a gradient of 0.08.
  definition.max_gradient = 0.08;
  // When the profile fails to compile, every stop is linked for the three mode bits only.
  const auto wheelchair = streets::profile::compile_profile(g, definition);
  MultimodalStopLinks out(net.feed.stops.size());
  for (std::uint32_t i = 0; i < out.size(); ++i) {
    const auto coordinate = stop_coordinate(net, timetable::StopIdx(i));
    // A stop without coordinates keeps an empty link list.
    if (!coordinate) continue;
    const auto [lat, lon] = *coordinate;
    // Snaps are made separately for mode bits 1, 2 and 4.
    for (const std::uint8_t bit : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{4}})
      add_mode_snap(out[i], streets::snap_for_mode_bit(g, bit, lat, lon, kModeLinkSnapMetres), bit);
    if (wheelchair)
      add_mode_snap(out[i], streets::snap_for_profile(g, *wheelchair, lat, lon, kModeLinkSnapMetres),
                    streets::profile::permission_bit(kWheelchairMode));
  }
  return out;
}

}  // namespace

// Replaces the walking graph and invalidates everything derived from it. Attributes and elevations
// are dropped from the payload and can only be added later through the separate installers.
std::expected<void, streets::StreetError> install_walking_streets(TransportNetwork& net, graph::StreetPayload payload) {
  // The stop count is always taken from the timetable, whatever the payload carried.
  payload.stop_count = net.timetable().stop_count;
  payload.attributes = nullptr;
  payload.elevations = std::nullopt;
  auto built = graph::build_network(std::move(payload));
  if (!built) return std::unexpected(built.error());
  net.walking_streets = std::move(*built);
  // The generation counter advances so that holders of older street state can tell it changed.
  ++net.streets_generation;
  // The shortcuts were computed over the old walking graph.
  net.ultra_transfers.reset();
  // The ULTRA window data is also tied to the replaced graph.
  net.ultra_window.reset();
  drop_mcultra(net);
  return {};
}

std::expected<void, streets::MultimodalError> install_multimodal_streets(TransportNetwork& net,
                                                                         std::vector<std::string> modes,
                                                                         streets::MultimodalArrays arrays) {
  auto built = streets::build_multimodal_core(std::move(arrays));
  if (!built) return std::unexpected(built.error());
  // A fresh links cell and profile cache are installed so that multimodal_stop_links recomputes
  // for the new graph. The mode and carriage transfers are cleared for the same reason.
  net.multimodal_streets = std::move(built->graph);
  ++net.streets_generation;
  net.elevation_metadata = std::move(built->elevation_metadata);
  net.street_modes = std::move(modes);
  net.multimodal_links = std::make_unique<MultimodalStopLinksCell>();
  net.multimodal_profiles = std::make_unique<streets::modes::ProfileCache>();
  net.mode_transfers.reset();
  net.carriage_transfers.reset();
  return {};
}

std::expected<void, WalkingLayerError> install_walking_elevations(TransportNetwork& net,
                                                                  std::vector<float> elevations) {
  auto g = walking_graph(net);
  if (!g) return std::unexpected(g.error());
  // There must be exactly one elevation per coordinate, and infinite values reject the whole
  // array.
  bool fits = elevations.size() == (*g)->arrays.longitudes.size();
  for (const float v : elevations) fits = fits && !std::isinf(v);
  if (!fits)
    return std::unexpected(
        WalkingLayerError{streets::StreetError{.kind = streets::StreetErrorKind::AttributeShape}.message()});
  (*g)->coordinate_elevations = std::move(elevations);
  return {};
}

std::expected<void, WalkingLayerError> install_walking_attributes(TransportNetwork& net,
                                                                  graph::StreetAttributes attributes) {
  auto g = walking_graph(net);
  if (!g) return std::unexpected(g.error());
  if (auto installed = graph::install_street_attributes(**g, std::move(attributes)); !installed)
    return std::unexpected(WalkingLayerError{installed.error().message()});
  return {};
}

// Builds a contraction hierarchy from the walking graph's adjacency arrays and installs it on that
// graph. It fails only when no walking graph exists.
std::expected<void, WalkingLayerError> install_walking_hierarchy(TransportNetwork& net) {
  auto g = walking_graph(net);
  if (!g) return std::unexpected(g.error());
  const graph::GraphArrays& a = (*g)->arrays;
  graph::install_hierarchy_from(**g, ch::ContractionHierarchy::build((*g)->vertex_count(), a.adjacency_offsets.span(),
                                                                     a.slot_targets.span(), a.slot_lengths.span()));
  return {};
}

// The links are computed once per cell through std::call_once, so concurrent callers share one
// computation. A new multimodal install replaces the cell.
const MultimodalStopLinks& multimodal_stop_links(const TransportNetwork& net) {
  check_invariant(net.multimodal_streets.has_value(), "multimodal stop links without a multimodal graph");
  MultimodalStopLinksCell& cell = *net.multimodal_links;
  std::call_once(cell.once, [&] { cell.links = compute_multimodal_stop_links(net); });
  return cell.links;
}

// For each stop, takes the first linked snap whose mask carries the profile mode's bit. Stops
// without one stay empty.
std::vector<std::optional<streets::Snap>> mode_link_targets(const TransportNetwork& net,
                                                            const streets::profile::CompiledStreetProfile& profile) {
  const std::uint8_t bit = streets::profile::permission_bit(profile.definition.mode);
  const MultimodalStopLinks& links = multimodal_stop_links(net);
  std::vector<std::optional<streets::Snap>> out(links.size());
  for (std::size_t i = 0; i < links.size(); ++i)
    for (const auto& [snap, mask] : links[i])
      if ((mask & bit) != 0) {
        out[i] = snap;
        break;
      }
  return out;
}

std::optional<std::pair<double, double>> stop_coordinate(const TransportNetwork& net, timetable::StopIdx stop) {
  // The index must lie within the feed's stop records.
  check_invariant(stop.value < net.feed.stops.size(), "stop index beyond the stop records");
  const auto& s = net.feed.stops[stop.value];
  // Both latitude and longitude must be present, and they are returned as (latitude, longitude).
  if (!s.latitude || !s.longitude) return std::nullopt;
  return std::pair{*s.latitude, *s.longitude};
}

}  // namespace pelmor_network
