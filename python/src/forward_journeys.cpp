// Forward journeys and one-origin arrivals of a prepared request, as Python
// results.
#include "forward_journeys.hpp"

#include "ids.hpp"
#include "journeys.hpp"
#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"

namespace pelmor_py::forward_journeys {

using pelmor_core::routers::raptor::Raptor;
using pelmor_core::timetable::StopIdx;

Ref route_request(const TransportNetwork& net, const Request& request, std::optional<std::uint32_t> window,
                  bool geometries) {
  // A window selects route_range, one profile search over the window; without a window a single
  // route search at request.departure is run.
  const auto journeys = window ? Raptor{}.route_range(net.timetable(), net.transfers, request, *window)
                               : Raptor{}.route(net.timetable(), net.transfers, request);
  Ref list = check(PyList_New(0));
  // Journeys are appended in the order the router returns them; nullptr is passed as
  // journey_to_dict's third argument.
  for (const auto& journey : journeys)
    append(list, journeys::journey_to_dict(net, journey, nullptr, geometries, net.transfers));
  return list;
}

Ref arrivals_dict(const TransportNetwork& net, std::span<const std::optional<std::uint32_t>> arrivals,
                  std::uint32_t departure) {
  // A row shorter or longer than the stop count would mislabel stops, so the length is checked
  // before any key is built.
  pelmor_core::check_invariant(arrivals.size() == net.timetable().stop_count,
                               "arrival row length differs from the stop count");
  Ref dict = check(PyDict_New());
  for (std::size_t s = 0; s < arrivals.size(); ++s) {
    if (!arrivals[s]) continue;
    Ref key = to_py(ids::public_stop_id(net, StopIdx(static_cast<std::uint32_t>(s))));
    // Values are elapsed seconds: an arrival of 30600 with a departure of 28800 gives 1800.
    Ref value = to_py(*arrivals[s] - departure);
    check_status(PyDict_SetItem(dict.get(), key.get(), value.get()));
  }
  return dict;
}

}  // namespace pelmor_py::forward_journeys
