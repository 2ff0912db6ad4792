#pragma once
// Which engine runs a query: RAPTOR or TBTR for time queries, McRAPTOR or
// McTBTR for multi-criteria ones, the trip-based engine when the caller asks
// for it or a stored transfer set matches the query's key.
#include <span>
#include <string_view>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"

namespace pelmor_network::queries {

enum class TimeRouter { Raptor, Tbtr };

// "raptor" -> Raptor.  "tbtr" -> ValueError "route/trip/stop exclusions
// require router='raptor'" with exclusions, else Tbtr.  "auto" -> Tbtr only
// when the network stores a TBTR set for exactly the text `date` and there
// are no exclusions, else Raptor.  Any other text -> ValueError "router must
// be 'auto', 'raptor', or 'tbtr', not {}".
QueryResult<TimeRouter> resolve_time_router(const TransportNetwork& net, std::string_view router, std::string_view date,
                                            bool has_exclusions);

// ValueError "route/trip/stop exclusions require router='raptor'" for router
// "tbtr" with exclusions.
QueryResult<void> refuse_tbtr_exclusions(std::string_view router, bool has_exclusions);

enum class McRouter { McRaptor, McTbtr };

// The multi-criteria engine: "raptor" -> McRaptor; "tbtr" -> McTbtr (callers
// refuse exclusions first); "auto" -> McTbtr only when the network stores a
// multi-criteria transfer set for exactly the text `date` and factors equal
// to `factors` bit for bit, and the query asks nothing only McRAPTOR answers
// (`mcraptor_only`), else McRaptor; any other text -> the invalid-router
// refusal.
QueryResult<McRouter> resolve_mc_router(const TransportNetwork& net, std::string_view router, std::string_view date,
                                        std::span<const double> factors, bool mcraptor_only);

}  // namespace pelmor_network::queries
