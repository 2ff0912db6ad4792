#pragma once
// Which engine runs a time query: RAPTOR, or TBTR when the caller asks for it.
#include <string_view>

#include "pelmor_core/network/network.hpp"

namespace pelmor_py::router_choice {

enum class RouterChoice { Raptor, Tbtr };

// "raptor" and "auto" -> Raptor ("auto" is to pick TBTR once a stored TBTR
// transfer set can match the date).  "tbtr" -> ValueError "route/trip/stop
// exclusions require router='raptor'" with exclusions, else
// NotImplementedError while the trip-based router is not part of the module.
// Any other text -> ValueError "router must be 'auto', 'raptor', or 'tbtr',
// not {}".
RouterChoice resolve_time_router(const pelmor_core::network::TransportNetwork& net, std::string_view router,
                                 std::string_view date, bool has_exclusions);

}  // namespace pelmor_py::router_choice
