#pragma once
// The arguments every query shares, resolved against a network: stop ids,
// exclusion lists and their masks, the service masks of a date, access and
// egress rows, the installed street graphs, and the engine request built
// from them.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pelmor_network/masks.hpp"
#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_core/routers/router.hpp"

namespace pelmor_network::queries {

using routers::router::Exclusions;
using routers::router::Request;
using routers::router::StopOffset;
using timetable::StopIdx;

// KeyError "stop_id '{}' occurs in several feeds; qualify it as
// '<feed_index>:{}'" when more than one stop bears a bare id, KeyError
// "unknown stop_id '{}'" when none does.
QueryResult<StopIdx> resolve_stop(const TransportNetwork& net, std::string_view stop_id);
// resolve_stop of each id, in order; the first refusal ends it.
QueryResult<std::vector<StopIdx>> resolve_stops(const TransportNetwork& net, std::span<const std::string> stop_ids);

// The transfer mode of a street policy: the mode and budget (seconds) its
// merged transfer set was computed for, and the grams per metre ridden on a
// rental vehicle.
struct PolicyTransferMode {
  std::string mode;
  double budget = 0.0;
  double rental_factor = 0.0;
};

// The three exclusion-list arguments (routes, trips, stops), each empty when
// not given.
struct ExclusionLists {
  std::vector<std::string> routes, trips, stops;

  // Any list given non-empty, even one that masks nothing.  Only
  // travel_times_with_access decides its router on this; every other query
  // asks has_exclusions of the built masks.
  bool lists_given() const { return !routes.empty() || !trips.empty() || !stops.empty(); }
};

// The masks of the lists (build_exclusion_masks): null when nothing is
// excluded; an unresolvable stop id is its KeyError.
QueryResult<std::shared_ptr<const Exclusions>> exclusion_masks(const TransportNetwork& net,
                                                               const ExclusionLists& lists);

// Whether a query has exclusions: its built masks set some entry.  Lists
// that matched nothing build no masks and count exactly as no list given,
// so the trip-based router and the whole-day shortcut arms stay open.
inline bool has_exclusions(const std::shared_ptr<const Exclusions>& masks) { return masks != nullptr; }

// The services running on a date and on the day before.
struct ServiceMasks {
  std::vector<bool> services;
  std::vector<bool> previous;
};
// active_services and active_services_previous of `date`; a refused date is
// its ValueError.
QueryResult<ServiceMasks> service_masks(const TransportNetwork& net, std::string_view date);

// One access or egress row as a caller gives it: (stop id, seconds) pairs.
using OffsetRow = std::vector<std::tuple<std::string, std::uint32_t>>;

// The row as engine offsets, in caller order; the KeyError of the first id
// that names no single stop ends it.
QueryResult<std::vector<StopOffset>> resolve_offsets(const TransportNetwork& net, const OffsetRow& row);
// resolve_offsets of each row, in order.
QueryResult<std::vector<std::vector<StopOffset>>> resolve_rows(const TransportNetwork& net,
                                                               std::span<const OffsetRow> rows);

// The walking graph (the multimodal graph does not count); ValueError "no
// street network installed; build the network with an OSM extract" when
// there is none.
QueryResult<const streets::graph::StreetNetwork*> installed_streets(const TransportNetwork& net);
// The multimodal graph when one is installed, else installed_streets.
QueryResult<const streets::graph::StreetNetwork*> any_installed_streets(const TransportNetwork& net);

// (trip id, grams CO2e per passenger-kilometre) rows of the emissions
// queries and precomputes; per_trip_values turns them into one factor per
// timetable trip.  Any finite factor, negative ones included, is a factor:
// a ride on a trip with a negative one takes grams away.
using FactorRows = std::vector<std::pair<std::string, double>>;

// The rows as one factor per timetable trip for the McULTRA precompute
// (per_trip_values: the last row naming a trip wins, NaN for trips no row
// names, unknown ids ignored).  Its walking queues order grams by their bit
// patterns, which orders only grams that never fall below zero, so the first
// row, known trip or not, whose factor is finite and below zero is refused
// with ValueError "factors must not be negative: trip '{}' has {} grams per
// passenger-kilometre" (id, float_text of the factor).  0.0 and -0.0 pass;
// NaN and infinities pass too and keep marking a trip without a factor,
// which is never ridden.
QueryResult<std::vector<double>> mcultra_factors(const TransportNetwork& net,
                                                 std::span<const std::pair<std::string, double>> rows);

// A request from all its parts, in the order of Request's fields.
Request make_request(std::vector<StopOffset> access, std::vector<StopOffset> egress, ServiceMasks masks,
                     std::shared_ptr<const Exclusions> exclusions, std::uint32_t departure, std::uint8_t max_transfers);

}  // namespace pelmor_network::queries
