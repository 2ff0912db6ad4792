#include "router_choice.hpp"

#include "options.hpp"
#include "py.hpp"

namespace pelmor_py::options {

RouterChoice resolve_time_router(const network::TransportNetwork& net, std::string_view router,
                                 std::string_view date, bool has_exclusions) {
  if (router == "tbtr") {
    if (has_exclusions) value_error("route/trip/stop exclusions require router='raptor'");
    raise(PyExc_NotImplementedError, "router='tbtr' is not available: the trip-based router is not built yet");
  }
  if (router == "auto") {
    const bool stored = net.tbtr_time_transfers && net.tbtr_time_transfers->first == date;
    return stored && !has_exclusions ? RouterChoice::Tbtr : RouterChoice::Raptor;
  }
  if (router == "raptor") return RouterChoice::Raptor;
  raise_invalid_router(router);
}

}  // namespace pelmor_py::options
