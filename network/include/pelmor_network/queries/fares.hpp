#pragma once
// Fares as queries take them: the counts fare tables are checked against, the
// reader of a caller's tables, and the probe pricing one boarding sequence with given tables.
#include <cstdint>
#include <functional>
#include <span>
#include <tuple>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_core/fares/tables.hpp"

namespace pelmor_network::queries {

// The network's route and stop counts, which fare tables must cover.
struct FareBounds {
  std::uint32_t route_count = 0;
  std::uint32_t stop_count = 0;
};
FareBounds fare_bounds(const TransportNetwork& net);

// The fare tables of a query, read at their place in the check order from
// the network's bounds (checked against them).  Empty: no fares, every fare
// NaN.  The reader's own refusals leave the query as they are thrown.
using FareReader = std::function<fares::FareTables(const FareBounds&)>;

// The checks of fare tables read from a caller, ValueErrors with the check's
// text: a zone per stop of the network, each below 128 or the no-zone mark;
// rule tables' per-route arrays covering the network's routes, per-type
// arrays agreeing on the type count, route types indexing them.
QueryResult<void> check_stop_zone(std::span<const std::uint32_t> stop_zone, const FareBounds& bounds);
QueryResult<void> check_rule_fares(const fares::RuleFares& rules, const FareBounds& bounds);

// Rides as (route position, boarding time) pairs in ride order, priced by
// tables already checked against fare_bounds.
struct FareProbeQuery {
  fares::FareTables tables;
  std::vector<std::tuple<std::uint32_t, std::uint32_t>> legs;
};

// In order: the first ride naming a route beyond the network's ("legs[{}]
// names route position {}, but the network has {} routes"); zone tables on a
// network without stops ("zone fares price the legs at stop 0, but the
// network has no stops"); then the fare (NaN when the sequence cannot be
// priced), zone rides boarding and alighting at stop 0.
QueryResult<double> fare_probe(const TransportNetwork& net, const FareProbeQuery& query);

}  // namespace pelmor_network::queries
