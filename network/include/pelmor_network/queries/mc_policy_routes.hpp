#pragma once
// Multi-criteria journeys seeded by a street policy: the caller's per-stop
// (seconds, grams) access and egress labels start and drain the search, so
// that street grams take part in the (arrival, emissions bucket) dominance.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/journey_records.hpp"
#include "pelmor_network/queries/mc_inputs.hpp"

namespace pelmor_network::queries {

// (stop id, seconds, grams, vehicle): the street way from the origin to a stop.
using PolicyAccessRow = std::tuple<std::string, std::uint32_t, double, bool>;
// (stop id, seconds, grams): the street way from a stop to the destination.
using PolicyEgressRow = std::tuple<std::string, std::uint32_t, double>;

struct McPolicyRouteQuery {
  std::vector<PolicyAccessRow> access;
  std::vector<PolicyEgressRow> egress;
  std::string date;
  std::string departure;
  std::vector<FactorRow> factors;
  std::uint8_t max_transfers = 0;
  double bucket = 0.0;
  double slack = 0.0;
  std::optional<std::uint64_t> max_options;
  std::string router;
  ExclusionLists exclusions;
  bool geometries = true;
  std::optional<PolicyTransferMode> transfer_mode;
};

// Checks in this order: check_route_args; with router "tbtr" "route slacks
// require router='raptor'"; the exclusions and "tbtr" with them; with a
// transfer mode, "tbtr" refused ("street_policy transfers= multicriteria
// queries run on McRAPTOR") and transfer_mode_guard; the trip distances; the
// factors (trip_factors); the access rows' then the egress rows' stop ids;
// the departure; the date; with a transfer mode, policy_transfers.  A
// transfer mode runs McRAPTOR over its merged set; otherwise the router
// choice (slack and exclusions ask for McRAPTOR) runs McRAPTOR with the slack
// and option cap, or McTBTR, over the footpaths, at the departure alone.
// Journeys in engine order; their access and egress legs carry no distances.
QueryResult<std::vector<JourneyRecord>> mc_route_with_access(const TransportNetwork& net,
                                                             const McPolicyRouteQuery& query);

}  // namespace pelmor_network::queries
