// Which engine runs a time query.
#include "router_choice.hpp"

#include "errors.hpp"
#include "py.hpp"

namespace pelmor_py::router_choice {

RouterChoice resolve_time_router(const pelmor_core::network::TransportNetwork&, std::string_view router,
                                 std::string_view, bool has_exclusions) {
  if (router == "tbtr") {
    if (has_exclusions) value_error("route/trip/stop exclusions require router='raptor'");
    raise(PyExc_NotImplementedError, "router='tbtr' is not available: the trip-based router is not built yet");
  }
  // "auto" picks the trip-based router here once a stored set can match the date.
  if (router == "auto" || router == "raptor") return RouterChoice::Raptor;
  raise_invalid_router(router);
}

}  // namespace pelmor_py::router_choice
