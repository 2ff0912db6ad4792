#pragma once
// Which engine runs a time query: RAPTOR, or TBTR when the caller asks for it
// or a stored trip-based transfer set matches the query's date.
#include <string_view>

#include "pelmor_core/network/network.hpp"

namespace pelmor_py::router_choice {

enum class RouterChoice { Raptor, Tbtr };

// "raptor" -> Raptor.  "tbtr" -> ValueError "route/trip/stop exclusions
// require router='raptor'" with exclusions, else Tbtr.  "auto" -> Tbtr only
// when the network stores a TBTR set for exactly the text `date` and there
// are no exclusions, else Raptor.  Any other text -> ValueError "router must
// be 'auto', 'raptor', or 'tbtr', not {}".
RouterChoice resolve_time_router(const pelmor_core::network::TransportNetwork& net, std::string_view router,
                                 std::string_view date, bool has_exclusions);

enum class McRouterChoice { McRaptor, McTbtr };

// The multi-criteria engine: "raptor" -> McRaptor; "tbtr" -> the exclusions
// refusal of resolve_time_router, else McTbtr; "auto" -> McTbtr only for a
// stored multi-criteria transfer set of this date and these factors without
// exclusions (the network stores none yet), else McRaptor; any other text ->
// the invalid-router refusal.
McRouterChoice resolve_mc_router(std::string_view router, bool has_exclusions);

}  // namespace pelmor_py::router_choice
