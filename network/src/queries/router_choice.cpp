// Which engine runs a time query or a multi-criteria query.
#include "pelmor_network/queries/router_choice.hpp"

#include "pelmor_network/mctbtr.hpp"
#include "pelmor_network/queries/arguments.hpp"
#include "pelmor_network/trip_based.hpp"

namespace pelmor_network::queries {

// An explicit tbtr with exclusions is refused before the name is checked. "auto" picks Tbtr only
// without exclusions and with a stored TBTR set for the date. Any other name gives an
// invalid-router error.
QueryResult<TimeRouter> resolve_time_router(const TransportNetwork& net, std::string_view router, std::string_view date,
                                            bool has_exclusions) {
  PELMOR_CHECK(refuse_tbtr_exclusions(router, has_exclusions));
  if (router == "tbtr") return TimeRouter::Tbtr;
  if (router == "auto") return !has_exclusions && stored_tbtr_set(net, date) ? TimeRouter::Tbtr : TimeRouter::Raptor;
  if (router == "raptor") return TimeRouter::Raptor;
  return std::unexpected(query_error(invalid_router(router)));
}

QueryResult<void> refuse_tbtr_exclusions(std::string_view router, bool has_exclusions) {
  // Only an explicit "tbtr" is refused, since "auto" falls back to raptor by itself.
  if (router == "tbtr" && has_exclusions) return value_error("route/trip/stop exclusions require router='raptor'");
  return {};
}

QueryResult<McRouter> resolve_mc_router(const TransportNetwork& net, std::string_view router, std::string_view date,
                                        std::span<const double> factors, bool mcraptor_only) {
  if (router == "tbtr") return McRouter::McTbtr;
  // "auto" picks McTbtr unless mcraptor_only is set or no stored set matches the date and factors.
  if (router == "auto")
    return !mcraptor_only && stored_mctbtr_set(net, date, factors) ? McRouter::McTbtr : McRouter::McRaptor;
  if (router == "raptor") return McRouter::McRaptor;
  return std::unexpected(query_error(invalid_router(router)));
}

}  // namespace pelmor_network::queries
