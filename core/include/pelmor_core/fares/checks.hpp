#pragma once
// Checks of fare tables against the network they price: the per-stop and
// per-route arrays must cover it, zones stay below 128 and route types index
// the per-type arrays.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "pelmor_core/fares/tables.hpp"

namespace pelmor_core::fares {

enum class FareTablesError : std::uint8_t {
  StopZoneCoverage,  // stop_zone length differs from the stop count
  ZoneOutOfRange,    // a zone from 128 up to 4294967294
  RouteCoverage,     // route_type or route_fare length differs from the route count
  TypeCountMismatch,  // allow_same_route or pair_fare disagree with the type count
  RouteTypeOutOfRange,  // a route type neither below the type count nor kNoFareType
};

// The refusal's text, as the Python layer raises it.
std::string message(FareTablesError error);

// The zone of every stop, in this order: one entry per stop, each below 128
// or kNoZone.
std::expected<void, FareTablesError> check_stop_zone(std::span<const std::uint32_t> stop_zone,
                                                     std::uint32_t stop_count);

// Rule tables, in this order: route arrays of route_count entries, per-type
// arrays agreeing on the type count, route types indexing them.  Fare values,
// the cap and the allowance are not checked.
std::expected<void, FareTablesError> check_rule_fares(const RuleFares& rules, std::uint32_t route_count);

}  // namespace pelmor_core::fares
