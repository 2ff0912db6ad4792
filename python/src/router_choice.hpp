#pragma once
// Which engine runs a time query: RAPTOR, or TBTR when the caller asks for it
// or a stored TBTR transfer set matches the query exactly.
#include <string_view>

#include "network.hpp"

namespace pelmor_py::options {

enum class RouterChoice { Raptor, Tbtr };

// "raptor" -> Raptor.  "auto" -> Tbtr only when a TBTR transfer set is stored
// for exactly this date text (byte for byte) and the query has no
// exclusions, else Raptor.  "tbtr" -> ValueError "route/trip/stop exclusions
// require router='raptor'" with exclusions, else Tbtr (NotImplementedError
// while the trip-based router is not part of the module).  Any other text ->
// ValueError "router must be 'auto', 'raptor', or 'tbtr', not {}".
RouterChoice resolve_time_router(const network::TransportNetwork& net, std::string_view router,
                                 std::string_view date, bool has_exclusions);

}  // namespace pelmor_py::options
