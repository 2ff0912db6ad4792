// Rule fares: a journey priced boarding by boarding (base fares, free
// same-type rides, discounted pairs within the allowance), then capped; and
// the two properties the fare frontier search relies on.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "pelmor_core/fares/tables.hpp"
#include "pelmor_core/invariant.hpp"

namespace pelmor_core::fares {

namespace {

// NaN stands for "no price": an unpriceable journey, a pair that has no discount, or an absent
// cap.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Checks the route against both route arrays, so the caller's later route_fare[route] lookup stays
// in range, and checks its type against the type arrays; a violation fails the invariant.
std::uint32_t type_of(const RuleFares& r, std::uint32_t route) {
  check_invariant(route < r.route_type.size() && route < r.route_fare.size(), "fare leg route outside the fare tables");
  const std::uint32_t t = r.route_type[route];
  check_invariant(t == kNoFareType || t < r.type_count(), "route fare type outside the fare type arrays");
  return t;
}

// Per fare type the smallest (min) or largest (max) non-NaN base fare of its
// routes; `none` where the type has no such route.
template <class Better>
std::vector<double> type_extremes(const RuleFares& r, double none, Better better) {
  std::vector<double> out(r.type_count(), none);
  // `seen` makes the first route of a type replace `none` outright. This matters when `none` is
  // NaN, since any comparison with NaN is false and `better` alone would never replace it.
  std::vector<bool> seen(r.type_count(), false);
  for (std::size_t route = 0; route < r.route_type.size(); ++route) {
    const std::uint32_t t = r.route_type[route];
    const double base = r.route_fare[route];
    if (t == kNoFareType || std::isnan(base)) continue;
    if (!seen[t] || better(base, out[t])) out[t] = base;
    seen[t] = true;
  }
  return out;
}

}  // namespace

// The first boarding always pays its base fare in full: fare and prev_base both start at base, the
// allowance clock starts at board_time, and no discounts are used yet.
std::optional<RuleFareState> RuleFares::board_first(std::uint32_t route, std::uint32_t board_time) const {
  const std::uint32_t t = type_of(*this, route);
  if (t == kNoFareType) return std::nullopt;
  const double base = route_fare[route];
  return RuleFareState{base, base, t, route, board_time, 0};
}

std::optional<RuleFareState> RuleFares::board_next(const RuleFareState& state, std::uint32_t route,
                                                   std::uint32_t board_time) const {
  const std::uint32_t t = type_of(*this, route);
  if (t == kNoFareType) return std::nullopt;
  const double base = route_fare[route];
  RuleFareState next = state;
  next.prev_base = base;
  next.fare_type = t;
  next.route = route;
  // A same-type ride under unlimited transfers adds nothing and leaves last_board alone, so a
  // later discount's allowance is still measured from the earlier paid boarding.
  if (t == state.fare_type && unlimited_transfers[t]) return next;  // free ride: no new allowance clock

  const std::size_t types = type_count();
  // The row is the previous leg's type and the column is the new leg's type, so pairs are ordered.
  const double pair = pair_fare[std::size_t(state.fare_type) * types + t];
  const bool same_route_refused = t == state.fare_type && !allow_same_route[t] && route == state.route;
  // The gap is computed in doubles, so a boarding earlier than last_board gives a negative gap
  // that is always within the allowance instead of wrapping.
  const bool discount = state.discounts_used < max_discounted_transfers && !std::isnan(pair) &&
                        transfer_allowance >= double(board_time) - double(state.last_board) && !same_route_refused;
  if (discount) {
    // The pair fare replaces the previous leg's base rather than adding this leg's base: with
    // prev_base 2.0 and pair 3.0, a fare of 2.0 becomes 3.0.
    next.fare += pair - state.prev_base;
    next.discounts_used += 1;
  } else {
    next.fare += base;
  }
  next.last_board = board_time;
  return next;
}

// A NaN cap means no cap; a NaN fare stays NaN whatever the cap.
double RuleFares::capped(double fare) const {
  if (std::isnan(fare)) return kNaN;
  return std::isnan(fare_cap) ? fare : std::min(fare, fare_cap);
}

double RuleFares::price(std::span<const FareLeg> legs) const {
  if (legs.empty()) return 0.0;
  std::optional<RuleFareState> state = board_first(legs[0].route, legs[0].board_time);
  // The loop stops as soon as a leg yields no state, so one unfareable leg makes the whole price
  // NaN.
  for (std::size_t i = 1; state && i < legs.size(); ++i) state = board_next(*state, legs[i].route, legs[i].board_time);
  return state ? capped(state->fare) : kNaN;
}

// True when no pair fare costs more than the cheapest bases of its two types together. With
// cheapest bases 2 and 3, a pair fare of 6 gives false. A type with no priced route has an
// infinite cheapest base, so its pairs always pass.
bool RuleFares::discounts_are_monotone() const {
  const std::size_t types = type_count();
  if (types == 0) return true;
  const auto cheapest = type_extremes(*this, kInf, [](double a, double b) { return a < b; });
  for (std::size_t i = 0; i < types; ++i)
    for (std::size_t j = 0; j < types; ++j) {
      const double pair = pair_fare[i * types + j];
      if (!std::isnan(pair) && pair > cheapest[i] + cheapest[j]) return false;
    }
  return true;
}

// The largest saving of any pair fare against the dearest bases of its two types, floored at zero.
// With dearest bases 2.5 and 4 and a pair fare of 5, the saving is 1.5.
double RuleFares::max_discount_margin() const {
  const std::size_t types = type_count();
  const auto dearest = type_extremes(*this, kNaN, [](double a, double b) { return a > b; });
  double margin = 0.0;
  for (std::size_t i = 0; i < types; ++i)
    for (std::size_t j = 0; j < types; ++j) {
      const double pair = pair_fare[i * types + j];
      if (std::isnan(pair)) continue;
      // A type without a priced route, or a NaN difference, saves nothing.
      const double saved = dearest[i] + dearest[j] - pair;
      if (saved > margin) margin = saved;
    }
  return margin;
}

}  // namespace pelmor_core::fares
