// The arguments every query shares, resolved against a network.
#include "pelmor_network/queries/inputs.hpp"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "pelmor_network/ids.hpp"
#include "pelmor_network/services.hpp"

namespace pelmor_network::queries {

QueryResult<StopIdx> resolve_stop(const TransportNetwork& net, std::string_view stop_id) {
  // lookup_stop's error is converted by as_query into a query error.
  return as_query(lookup_stop(net, stop_id));
}

QueryResult<std::vector<StopIdx>> resolve_stops(const TransportNetwork& net, std::span<const std::string> stop_ids) {
  std::vector<StopIdx> out;
  out.reserve(stop_ids.size());
  // The first unknown id stops the resolution and returns its error. Duplicate ids are kept, each
  // in its own position.
  for (const std::string& id : stop_ids) {
    PELMOR_TRY(const StopIdx stop, resolve_stop(net, id));
    out.push_back(stop);
  }
  return out;
}

QueryResult<std::shared_ptr<const Exclusions>> exclusion_masks(const TransportNetwork& net,
                                                               const ExclusionLists& lists) {
  return as_query(build_exclusion_masks(net, lists.routes, lists.trips, lists.stops));
}

// Today's mask is read before the previous day's, so a bad date reports the error for today's
// services.
QueryResult<ServiceMasks> service_masks(const TransportNetwork& net, std::string_view date) {
  ServiceMasks masks;
  PELMOR_TRY(masks.services, active_services(net, date));
  PELMOR_TRY(masks.previous, active_services_previous(net, date));
  return masks;
}

// Each (id, seconds) pair keeps its position; the first unknown id returns its error.
QueryResult<std::vector<StopOffset>> resolve_offsets(const TransportNetwork& net, const OffsetRow& row) {
  std::vector<StopOffset> offsets;
  offsets.reserve(row.size());
  for (const auto& [id, seconds] : row) {
    PELMOR_TRY(const StopIdx stop, resolve_stop(net, id));
    offsets.emplace_back(stop, seconds);
  }
  return offsets;
}

// One offset list per row, in row order; an empty row gives an empty list.
QueryResult<std::vector<std::vector<StopOffset>>> resolve_rows(const TransportNetwork& net,
                                                               std::span<const OffsetRow> rows) {
  std::vector<std::vector<StopOffset>> out;
  out.reserve(rows.size());
  for (const OffsetRow& row : rows) {
    PELMOR_TRY(auto offsets, resolve_offsets(net, row));
    out.push_back(std::move(offsets));
  }
  return out;
}

QueryResult<const streets::graph::StreetNetwork*> installed_streets(const TransportNetwork& net) {
  // Only the walking network is considered here.
  if (!net.walking_streets) return value_error("no street network installed; build the network with an OSM extract");
  return &*net.walking_streets;
}

QueryResult<const streets::graph::StreetNetwork*> any_installed_streets(const TransportNetwork& net) {
  // The multimodal network is preferred when installed. Otherwise the result falls back to the
  // walking network, whose error is the one returned when neither is installed.
  if (net.multimodal_streets) return &*net.multimodal_streets;
  return installed_streets(net);
}

QueryResult<std::vector<double>> mcultra_factors(const TransportNetwork& net,
                                              std::span<const std::pair<std::string, double>> rows) {
  // Only finite negative factors are refused, such as −1.5. NaN and infinities pass through to
  // per_trip_values unchanged.
  for (const auto& [trip_id, factor] : rows)
    if (std::isfinite(factor) && factor < 0.0)
      return value_error(fmt::format("factors must not be negative: trip '{}' has {} grams per passenger-kilometre",
                                     trip_id, float_text(factor)));
  return per_trip_values(net, rows);
}

Request make_request(std::vector<StopOffset> access, std::vector<StopOffset> egress, ServiceMasks masks,
                     std::shared_ptr<const Exclusions> exclusions, std::uint32_t departure,
                     std::uint8_t max_transfers) {
  // The service masks are moved into the request, so the ServiceMasks passed in by value is left
  // empty.
  return Request{.access = std::move(access),
                 .egress = std::move(egress),
                 .services = std::move(masks.services),
                 .previous_services = std::move(masks.previous),
                 .exclusions = std::move(exclusions),
                 .departure = departure,
                 .max_transfers = max_transfers};
}

}  // namespace pelmor_network::queries
