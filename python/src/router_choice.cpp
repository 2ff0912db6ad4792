// Which engine runs a time query.
#include "router_choice.hpp"

#include "errors.hpp"
#include "pelmor_core/network/trip_based.hpp"
#include "py.hpp"

namespace pelmor_py::router_choice {

RouterChoice resolve_time_router(const pelmor_core::network::TransportNetwork& net, std::string_view router,
                                 std::string_view date, bool has_exclusions) {
  if (router == "tbtr") {
    if (has_exclusions) value_error("route/trip/stop exclusions require router='raptor'");
    return RouterChoice::Tbtr;
  }
  if (router == "auto")
    return !has_exclusions && pelmor_core::network::stored_tbtr_set(net, date) ? RouterChoice::Tbtr
                                                                                : RouterChoice::Raptor;
  if (router == "raptor") return RouterChoice::Raptor;
  raise_invalid_router(router);
}

McRouterChoice resolve_mc_router(std::string_view router, bool has_exclusions) {
  if (router == "tbtr") {
    if (has_exclusions) value_error("route/trip/stop exclusions require router='raptor'");
    return McRouterChoice::McTbtr;
  }
  if (router == "auto" || router == "raptor") return McRouterChoice::McRaptor;
  raise_invalid_router(router);
}

}  // namespace pelmor_py::router_choice
