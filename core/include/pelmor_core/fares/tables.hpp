#pragma once
// The fare model: rule fares (a base fare per route, fare types with
// discounted transfer pairs, a cap) and zone fares (a zone per stop, zone
// ticket products), and the pricing of the ridden legs of one journey.
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "pelmor_core/timetable.hpp"

namespace pelmor_core::fares {

using timetable::StopIdx;

// A route without a fare type, and a stop without a fare zone.
inline constexpr std::uint32_t kNoFareType = 4294967295u;
inline constexpr std::uint32_t kNoZone = 4294967295u;
// Zone indexes stay below this; zone sets are 128-bit masks.
inline constexpr std::uint32_t kZoneCount = 128;

// Bit z set = zone z.
using ZoneMask = unsigned __int128;

// One ridden leg, in ride order.  `route` indexes the per-route arrays of the
// rule tables; `board_time` is the trip's departure at the boarding stop on
// the query's clock (a previous-day trip less 86400, not below 0).
struct FareLeg {
  std::uint32_t route = 0;
  StopIdx board_stop;
  StopIdx alight_stop;
  std::uint32_t board_time = 0;
  friend bool operator==(const FareLeg&, const FareLeg&) = default;
};

// The running rule fare of a partial journey after its last boarding.
struct RuleFareState {
  double fare = 0.0;       // total so far, uncapped
  double prev_base = 0.0;  // base fare of the last ridden route
  std::uint32_t fare_type = 0;
  std::uint32_t route = 0;
  std::uint32_t last_board = 0;  // board time of the last charged boarding
  std::uint32_t discounts_used = 0;
  friend bool operator==(const RuleFareState&, const RuleFareState&) = default;
};

// T, the number of fare types, is unlimited_transfers.size().  Every
// route_type entry is below T or kNoFareType; pair_fare holds T x T entries,
// row-major by (previous type, next type), NaN meaning no pair price.
struct RuleFares {
  std::vector<std::uint32_t> route_type;  // per route
  std::vector<double> route_fare;         // per route: base fare of one ride
  std::vector<bool> unlimited_transfers;  // per type: same-type follow-on rides are free
  std::vector<bool> allow_same_route;     // per type: a discounted transfer may re-board the route
  std::vector<double> pair_fare;          // price of two consecutive rides together
  std::uint32_t max_discounted_transfers = 0;
  double transfer_allowance = 0.0;  // seconds between boardings for a pair price
  double fare_cap = 0.0;            // NaN: no cap

  std::uint32_t type_count() const { return static_cast<std::uint32_t>(unlimited_transfers.size()); }

  // The capped fare; 0.0 for no legs, NaN when a route has no fare type.
  double price(std::span<const FareLeg> legs) const;
  // The state after a journey's first boarding; none for a route without a fare type.
  std::optional<RuleFareState> board_first(std::uint32_t route, std::uint32_t board_time) const;
  // The state after one more boarding (uncapped); none for a route without a fare type.
  std::optional<RuleFareState> board_next(const RuleFareState& state, std::uint32_t route,
                                          std::uint32_t board_time) const;
  // The final fare of a state: NaN stays NaN, otherwise capped by fare_cap
  // unless the cap is NaN.
  double capped(double fare) const;

  // Whether taking a discount never costs more than paying both base fares.
  bool discounts_are_monotone() const;
  // An upper bound on what one discount can save (0.0 at least).
  double max_discount_margin() const;
};

// A zone ticket: valid in `zones`, for `validity` seconds from the boarding
// it is first used on, covering at most transfer_limit + 1 legs.
struct ZoneProduct {
  double price = 0.0;
  ZoneMask zones = 0;
  double validity = 0.0;
  std::uint32_t transfer_limit = 0;
  friend bool operator==(const ZoneProduct&, const ZoneProduct&) = default;
};

struct ZoneFares {
  std::vector<std::uint32_t> stop_zone;  // per stop: zone below 128, or kNoZone
  std::vector<ZoneProduct> products;     // in the caller's order

  // The cheapest cover of the legs by products; 0.0 for no legs, NaN when a
  // stop has no zone or no cover exists.
  double price(std::span<const FareLeg> legs) const;
};

struct FareTables {
  std::variant<RuleFares, ZoneFares> form;

  const RuleFares* rule() const { return std::get_if<RuleFares>(&form); }
  const ZoneFares* zone() const { return std::get_if<ZoneFares>(&form); }

  double price(std::span<const FareLeg> legs) const {
    return std::visit([&](const auto& fares) { return fares.price(legs); }, form);
  }
};

}  // namespace pelmor_core::fares
