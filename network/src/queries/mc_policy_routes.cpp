// Street-policy multi-criteria journeys: the checks in order, the seeds from
// the caller's rows, the engine choice and the one-departure profile.
#include "pelmor_network/queries/mc_policy_routes.hpp"

#include <utility>

#include "pelmor_network/mctbtr.hpp"
#include "pelmor_network/queries/access_tables.hpp"
#include "pelmor_network/queries/arguments.hpp"
#include "pelmor_network/queries/router_choice.hpp"
#include "pelmor_core/routers/mc/policy.hpp"
#include "pelmor_core/routers/mc/products.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"

namespace pelmor_network::queries {

namespace {

namespace mc = routers::mc;
using mc::policy::PolicyLabels;

// The rows as engine seeds, access first, in the caller's order; the
// KeyError of the first id that names no single stop ends it.
QueryResult<PolicyLabels> policy_seeds(const TransportNetwork& net, const McPolicyRouteQuery& q) {
  PolicyLabels seeds;
  seeds.access.reserve(q.access.size());
  seeds.egress.reserve(q.egress.size());
  // Rows come in as id, seconds, grams, vehicle, but AccessPoint takes grams first, then stop,
  // seconds, vehicle; EgressPoint below takes stop, seconds, grams.
  for (const auto& [id, seconds, grams, vehicle] : q.access) {
    PELMOR_TRY(const StopIdx s, resolve_stop(net, id));
    seeds.access.push_back(mc::policy::AccessPoint{grams, s.value, seconds, vehicle});
  }
  for (const auto& [id, seconds, grams] : q.egress) {
    PELMOR_TRY(const StopIdx s, resolve_stop(net, id));
    seeds.egress.push_back(mc::policy::EgressPoint{s.value, seconds, grams});
  }
  return seeds;
}

}  // namespace

// Checks run in a fixed order: route arguments, then the tbtr limits, exclusions, transfer mode,
// trip distances, seeds, time and services. An unknown seed stop is reported only after the
// earlier checks pass.
QueryResult<std::vector<JourneyRecord>> mc_route_with_access(const TransportNetwork& net, const McPolicyRouteQuery& q) {
  PELMOR_CHECK(check_route_args(q.bucket, q.router, q.slack, q.max_options));
  // Only an explicit "tbtr" counts here; "auto" may still resolve to McTbtr further down.
  const bool tbtr = q.router == "tbtr";
  if (tbtr && q.slack > 0.0) return value_error("route slacks require router='raptor'");
  PELMOR_TRY(auto excluded, exclusion_masks(net, q.exclusions));
  PELMOR_CHECK(refuse_tbtr_exclusions(q.router, excluded != nullptr));
  std::optional<TransferMode> mode;
  if (q.transfer_mode) {
    if (tbtr) return value_error("street_policy transfers= multicriteria queries run on McRAPTOR");
    // A transfer mode copies mode and budget, and transfer_mode_guard is given the excluded stops.
    mode = TransferMode{q.transfer_mode->mode, q.transfer_mode->budget};
    PELMOR_CHECK(transfer_mode_guard(mode, q.exclusions.stops));
  }
  PELMOR_TRY(const auto* distances, installed_trip_distances(net));
  const std::vector<double> factors = per_trip_values(net, q.factors);
  PELMOR_TRY(const PolicyLabels seeds, policy_seeds(net, q));
  PELMOR_TRY(const std::uint32_t departure, parse_time(q.departure));
  PELMOR_TRY(ServiceMasks services, service_masks(net, q.date));
  // The seeds travel beside the request, whose own access and egress stay empty.
  const Request request = make_request({}, {}, std::move(services), std::move(excluded), departure, q.max_transfers);
  // The closure is the single transfer set both engines search and the records are drawn against.
  PELMOR_TRY(const transfers::Transfers* closure, policy_transfers(net, mode));
  McRouter router = McRouter::McRaptor;
  // With a transfer mode the router stays McRaptor whatever q.router says, since resolution is
  // skipped.
  if (!mode) {
    // Resolution is told of any positive slack or exclusions present.
    PELMOR_TRY(router, resolve_mc_router(net, q.router, q.date, factors, q.slack > 0.0 || request.exclusions));
  }

  std::vector<Journey> found;
  // A profile over exactly one departure.
  const std::uint32_t departures[] = {departure};
  if (router == McRouter::McTbtr) {
    const auto engine =
        mctbtr_engine(net, *closure, *distances, factors, q.date, request.services, request.previous_services);
    // McTBTR gets the seeds but no max_slower, slack or max_options.
    found = engine.profile(request, departures, std::nullopt, q.bucket, &seeds);
  } else {
    const routers::tbtr::view::DayView view =
        routers::tbtr::view::DayView::for_date(net.timetable(), request.services, request.previous_services);
    const mc::products::Inputs in{view, net.timetable(), *closure, *distances, factors, q.bucket};
    // The options carry no route penalties and no max_slower. The policy pointer targets seeds,
    // which lives through the profile call.
    mc::products::ProfileOptions options = profile_options(q.slack, q.max_options, {}, std::nullopt);
    options.policy = &seeds;
    std::optional<mc::search::MergedTransfers> merged;
    if (mode) {
      const ModeTransferSet& set = *net.mode_transfers;
      // The merged view refers to the mode set's per-edge ride meters and rental flags, which are
      // indexed by flat transfer edge position. It lives in an optional in this scope, so
      // options.merged stays valid through the profile.
      merged = mc::search::MergedTransfers{set.ride_meters, set.rental_edges, q.transfer_mode->rental_factor};
      options.merged = &*merged;
    }
    PELMOR_TRY(found, mc::products::profile(in, request, departures, options));
  }
  std::vector<JourneyRecord> out;
  out.reserve(found.size());
  // Records are drawn with the same closure the search used, so edge lookups match.
  for (const Journey& journey : found) out.push_back(journey_record(net, journey, nullptr, q.geometries, *closure));
  return out;
}

}  // namespace pelmor_network::queries
