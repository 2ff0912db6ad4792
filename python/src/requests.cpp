// Engine requests built from the arguments of the query methods.
#include "requests.hpp"

#include <utility>

#include "ids.hpp"

namespace pelmor_py::requests {

// Resolves each (id, seconds) pair in caller order; when ids::resolve_stop raises, the loop ends
// and no partial row is returned.
std::vector<StopOffset> resolve_offsets(const TransportNetwork& net, const OffsetRow& row) {
  std::vector<StopOffset> offsets;
  offsets.reserve(row.size());
  for (const auto& [id, seconds] : row) offsets.emplace_back(ids::resolve_stop(net, id), seconds);
  return offsets;
}

// One resolved row per input row, so index i still matches origin or destination i.
std::vector<std::vector<StopOffset>> resolve_rows(const TransportNetwork& net, std::span<const OffsetRow> rows) {
  std::vector<std::vector<StopOffset>> out;
  out.reserve(rows.size());
  for (const OffsetRow& row : rows) out.push_back(resolve_offsets(net, row));
  return out;
}

Request make_request(std::vector<StopOffset> access, std::vector<StopOffset> egress, std::vector<bool> services,
                     std::vector<bool> previous_services, std::shared_ptr<const Exclusions> exclusions,
                     std::uint32_t departure, std::uint8_t max_transfers) {
  // Designated initializers must follow the declaration order of Request's fields, so that order
  // fixes the order of this function's parameters.
  return Request{.access = std::move(access),
                 .egress = std::move(egress),
                 .services = std::move(services),
                 .previous_services = std::move(previous_services),
                 .exclusions = std::move(exclusions),
                 .departure = departure,
                 .max_transfers = max_transfers};
}

}  // namespace pelmor_py::requests
