// The engine inputs, the checked walking inputs and the result dict of the
// point matrix methods.
#include "point_queries.hpp"

#include "errors.hpp"
#include "installed_streets.hpp"
#include "points.hpp"
#include "requests.hpp"
#include "router_choice.hpp"
#include "service_masks.hpp"

namespace pelmor_py::point_queries {

using pelmor_network::TransportNetwork;

EngineInputs engine_inputs(const TransportNetwork& net, std::string_view router, std::string_view date,
                           const exclusions::ExclusionLists& excluded) {
  if (router != "raptor" && router != "auto" && router != "tbtr") raise_invalid_router(router);
  EngineInputs out{exclusions::exclusion_masks(net, excluded), false, nullptr};
  out.tbtr =
      router_choice::resolve_time_router(net, router, date, excluded.any()) == router_choice::RouterChoice::Tbtr;
  out.streets = &network::installed_streets(net);
  return out;
}

pelmor_core::routers::router::Request point_prototype(const TransportNetwork& net, std::string_view date,
                                                      const EngineInputs& engine, std::uint8_t max_transfers) {
  return requests::make_request({}, {}, service_masks::active_services(net, date),
                                service_masks::active_services_previous(net, date), engine.masks, 0, max_transfers);
}

WalkInputs walk_inputs(double walking_speed_kmph, double max_walking_time, double max_snap_distance,
                       const std::vector<streets::LatLon>& origins, const std::vector<streets::LatLon>& destinations) {
  WalkInputs out{{or_raise(points::validated_walking_speed(walking_speed_kmph, max_walking_time, max_snap_distance)),
                  max_walking_time, max_snap_distance},
                 streets::lat_lons(origins),
                 streets::lat_lons(destinations)};
  or_raise(validate_points(out.from));
  or_raise(validate_points(out.to));
  return out;
}

void put_unsnapped(const Ref& dict, std::vector<std::uint32_t>&& from, std::vector<std::uint32_t>&& to) {
  set_item(dict, "unsnapped_from", to_numpy(std::move(from)));
  set_item(dict, "unsnapped_to", to_numpy(std::move(to)));
}

Ref point_result(pelmor_network::points::PointMatrix&& result, std::initializer_list<npy_intp> shape) {
  Ref dict = check(PyDict_New());
  set_item(dict, "matrix", to_numpy(std::move(result.cells), shape));
  put_unsnapped(dict, std::move(result.unsnapped_from), std::move(result.unsnapped_to));
  return dict;
}

}  // namespace pelmor_py::point_queries
