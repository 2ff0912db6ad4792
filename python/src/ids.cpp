// Stop ids of the query arguments resolved against a network.
#include "ids.hpp"

#include "errors.hpp"
#include "pelmor_network/queries/inputs.hpp"

namespace pelmor_py::ids {

StopIdx resolve_stop(const TransportNetwork& net, std::string_view stop_id) {
  return or_raise(pelmor_network::queries::resolve_stop(net, stop_id));
}

std::vector<StopIdx> resolve_stops(const TransportNetwork& net, std::span<const std::string> stop_ids) {
  std::vector<StopIdx> out;
  out.reserve(stop_ids.size());
  for (const std::string& id : stop_ids) out.push_back(resolve_stop(net, id));
  return out;
}

}  // namespace pelmor_py::ids
