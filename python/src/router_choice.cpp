// Which engine runs a time query or a multi-criteria query.
#include "router_choice.hpp"

#include "errors.hpp"
#include "pelmor_network/mctbtr.hpp"
#include "pelmor_network/trip_based.hpp"
#include "py.hpp"

namespace pelmor_py::router_choice {

RouterChoice resolve_time_router(const pelmor_network::TransportNetwork& net, std::string_view router,
                                 std::string_view date, bool has_exclusions) {
  refuse_tbtr_exclusions(router, has_exclusions);
  if (router == "tbtr") return RouterChoice::Tbtr;
  if (router == "auto")
    return !has_exclusions && pelmor_network::stored_tbtr_set(net, date) ? RouterChoice::Tbtr
                                                                                : RouterChoice::Raptor;
  if (router == "raptor") return RouterChoice::Raptor;
  raise_invalid_router(router);
}

void refuse_tbtr_exclusions(std::string_view router, bool has_exclusions) {
  if (router == "tbtr" && has_exclusions) value_error("route/trip/stop exclusions require router='raptor'");
}

McRouterChoice resolve_mc_router(const pelmor_network::TransportNetwork& net, std::string_view router,
                                 std::string_view date, std::span<const double> factors, bool mcraptor_only) {
  if (router == "tbtr") return McRouterChoice::McTbtr;
  if (router == "auto")
    return !mcraptor_only && pelmor_network::stored_mctbtr_set(net, date, factors) ? McRouterChoice::McTbtr
                                                                                         : McRouterChoice::McRaptor;
  if (router == "raptor") return McRouterChoice::McRaptor;
  raise_invalid_router(router);
}

}  // namespace pelmor_py::router_choice
