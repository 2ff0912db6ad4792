// Street rows of the multimodal graph: profiles from the network's cache and
// the per-stop seconds and metres between a coordinate and the stops' links.
#include "pelmor_network/queries/street_rows.hpp"

#include <utility>

#include "pelmor_network/ids.hpp"
#include "pelmor_network/streets.hpp"
#include "pelmor_core/streets/directed.hpp"
#include "pelmor_core/streets/modes.hpp"
#include "pelmor_core/streets/products.hpp"
#include "pelmor_core/streets/profile_snap.hpp"

namespace pelmor_network::queries {

namespace {

namespace directed = streets::directed;

// Street rows snap their coordinate within this distance, whatever a caller's own snap distance.
constexpr double kRowSnapMetres = 1600.0;

QueryResult<void> needs_multimodal(const TransportNetwork& net) {
  // The graph is optional on the network; every multimodal query goes through this check first.
  if (!net.multimodal_streets) return value_error("no multimodal street graph is installed; build with street_modes=");
  return {};
}

// What one row search needs: the profile, the links of its mode and the coordinate's snap.
struct RowStart {
  // The pointer refers to a profile held in the network's profile cache.
  const CompiledStreetProfile* profile = nullptr;
  ModeLinks links;
  std::optional<streets::Snap> snap;
};

// The snap always uses `kRowSnapMetres`. A failed snap still gives a start, with an empty `snap`
// that callers have to test.
QueryResult<RowStart> row_start(const TransportNetwork& net, const StreetRowQuery& query) {
  PELMOR_TRY(const CompiledStreetProfile* p, multimodal_profile(net, query.mode));
  RowStart start{p, mode_link_targets(net, *p), std::nullopt};
  start.snap = streets::snap_for_profile(*net.multimodal_streets, *p, query.latitude, query.longitude, kRowSnapMetres);
  return start;
}

// Sets `value` at every linked stop standing exactly on the coordinate, when the budget is usable.
template <class Entry>
void place_colocated(const TransportNetwork& net, const StreetRowQuery& query, StreetRow<Entry>& row,
                     const Entry& value) {
  // With a budget that `millis_budget` rejects, no co-located stop is set, even at zero cost.
  if (!directed::millis_budget(query.max_seconds)) return;
  // The entry index is the stop index. Only linked stops whose stored coordinate equals the
  // query's exactly get `value`, which overrides any searched result.
  for (std::uint32_t i = 0; i < row.entries.size(); ++i) {
    if (!row.links[i]) continue;
    const auto at = stop_coordinate(net, timetable::StopIdx(i));
    if (at && at->first == query.latitude && at->second == query.longitude) row.entries[i] = value;
  }
}

}  // namespace

// The profile is compiled into the network's shared cache and looked up again by its index, so the
// returned pointer refers to the cache's entry.
QueryResult<const CompiledStreetProfile*> compiled_multimodal(const TransportNetwork& net,
                                                              StreetProfileDefinition definition) {
  PELMOR_CHECK(needs_multimodal(net));
  streets::modes::ProfileCache& cache = *net.multimodal_profiles;
  const auto index = cache.compiled(*net.multimodal_streets, std::move(definition));
  if (!index) return value_error(streets::profile::message(index.error()));
  return &cache.profile(*index);
}

QueryResult<const CompiledStreetProfile*> multimodal_profile(const TransportNetwork& net, std::string_view mode) {
  PELMOR_CHECK(needs_multimodal(net));
  // Car is refused by name before its definition is looked up.
  if (mode == "car")
    return value_error(
        "the car is a street-only mode; it cannot serve transit access or egress \u2014 park-and-ride rides "
        "street_policy=CarParkPolicy(...)");
  auto definition = streets::modes::profile_definition(mode);
  if (!definition) return value_error(definition.error().message());
  return compiled_multimodal(net, std::move(*definition));
}

QueryResult<std::optional<StreetRow<std::uint32_t>>> try_street_row(const TransportNetwork& net,
                                                                    const StreetRowQuery& query) {
  PELMOR_TRY(auto start, row_start(net, query));
  // An unsnapped coordinate gives no row rather than an error, so each caller decides how to
  // report it.
  if (!start.snap) return std::nullopt;
  const auto& g = *net.multimodal_streets;
  StreetRow<std::uint32_t> row;
  // In egress the search runs from the stops' links to the snapped coordinate; otherwise it runs
  // from the snap to the links.
  row.entries =
      query.egress ? directed::directed_times_from_snaps(g, start.links, *start.snap, *start.profile, query.max_seconds)
                   : directed::directed_times_to_snaps(g, *start.snap, start.links, *start.profile, query.max_seconds);
  row.links = std::move(start.links);
  // A stop standing exactly on the coordinate gets 0 seconds, whatever the search found.
  place_colocated(net, query, row, std::uint32_t{0});
  return row;
}

QueryResult<std::optional<StreetRow<MetresEntry>>> try_street_meters_row(const TransportNetwork& net,
                                                                         const StreetRowQuery& query) {
  PELMOR_TRY(auto start, row_start(net, query));
  if (!start.snap) return std::nullopt;
  const auto& g = *net.multimodal_streets;
  const streets::Snap& snap = *start.snap;
  StreetRow<MetresEntry> row;
  row.entries.resize(start.links.size());
  // A stop's total metres add the snap offset, the network distance and the stop link's own
  // distance. For example, 12 + 300 + 8 gives 320. Stops without a link stay empty.
  const auto entry = [&](std::size_t i, std::uint32_t seconds, double network_m) {
    if (start.links[i])
      row.entries[i] = MetresEntry{seconds, network_m, snap.distance + network_m + start.links[i]->distance};
  };
  if (query.egress) {
    const auto cells = directed::directed_meters_from_snaps(g, start.links, snap, *start.profile, query.max_seconds);
    for (std::size_t i = 0; i < cells.size(); ++i)
      if (cells[i]) entry(i, cells[i]->first, cells[i]->second);
  } else {
    // The access direction calls the lower-level search directly, passing a null pointer and
    // false, and reads the `seconds` and `meters` of each cell.
    const auto cells =
        directed::meters_to_snaps_impl(g, snap, start.links, *start.profile, query.max_seconds, nullptr, false);
    for (std::size_t i = 0; i < cells.size(); ++i)
      if (cells[i]) entry(i, cells[i]->seconds, cells[i]->meters);
  }
  row.links = std::move(start.links);
  // Co-located stops get a default-built entry in place of any searched value.
  place_colocated(net, query, row, MetresEntry{});
  return row;
}

QueryResult<std::vector<StopStreetSeconds>> street_row_seconds(const TransportNetwork& net,
                                                               const StreetRowQuery& query) {
  PELMOR_TRY(const auto row, try_street_row(net, query));
  // Here a missing snap is an error, unlike in `try_street_row`.
  if (!row) return value_error("coordinate too far from the multimodal street network");
  std::vector<StopStreetSeconds> out;
  // Only stops with both a reached time and a link are listed, and each one uses its public id.
  for (std::uint32_t i = 0; i < row->entries.size(); ++i)
    if (row->entries[i] && row->links[i])
      out.push_back({public_stop_id(net, timetable::StopIdx(i)), *row->entries[i], *row->links[i]});
  return out;
}

}  // namespace pelmor_network::queries
