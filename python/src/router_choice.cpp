// Which engine runs a time query or a multi-criteria query.
#include "router_choice.hpp"

#include "errors.hpp"

namespace pelmor_py::router_choice {

// Forwards every argument to the query layer's resolve_time_router; or_raise either returns the
// choice or raises that layer's refusal as a Python error.
RouterChoice resolve_time_router(const pelmor_network::TransportNetwork& net, std::string_view router,
                                 std::string_view date, bool has_exclusions) {
  return or_raise(pelmor_network::queries::resolve_time_router(net, router, date, has_exclusions));
}

// Returns nothing; the only effect is the raise from or_raise when the query layer's refusal check
// fails for this router and exclusion flag.
void refuse_tbtr_exclusions(std::string_view router, bool has_exclusions) {
  or_raise(pelmor_network::queries::refuse_tbtr_exclusions(router, has_exclusions));
}

// Same forwarding as resolve_time_router, plus the factors and the mcraptor_only flag passed
// through unchanged.
McRouterChoice resolve_mc_router(const pelmor_network::TransportNetwork& net, std::string_view router,
                                 std::string_view date, std::span<const double> factors, bool mcraptor_only) {
  return or_raise(pelmor_network::queries::resolve_mc_router(net, router, date, factors, mcraptor_only));
}

}  // namespace pelmor_py::router_choice
