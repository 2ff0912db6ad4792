#pragma once
// Random fare tables for the cost-row tests: rule fares over two fare types
// (some routes without one, discounts, a cap or none) or zone fares over
// three zones and three products.
#include <cstdint>
#include <limits>
#include <random>

#include "pelmor_core/fares/tables.hpp"

namespace pelmor_test {

inline pelmor_core::fares::FareTables random_fares(std::mt19937_64& rng, std::uint32_t routes, std::uint32_t stops,
                                                   bool rule_fares) {
  auto uni = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  pelmor_core::fares::FareTables fares;
  if (rule_fares) {
    pelmor_core::fares::RuleFares r;
    for (std::uint32_t route = 0; route < routes; ++route) {
      r.route_type.push_back(uni(0, 9) == 0 ? pelmor_core::fares::kNoFareType : uni(0, 1));
      r.route_fare.push_back(double(uni(1, 8)) * 0.5);
    }
    r.unlimited_transfers = {uni(0, 1) == 1, false};
    r.allow_same_route = {false, uni(0, 1) == 1};
    r.pair_fare = {3.0, 4.0, kNaN, 2.5};
    r.max_discounted_transfers = uni(0, 2);
    r.transfer_allowance = double(uni(0, 3600));
    r.fare_cap = uni(0, 1) ? kNaN : 6.0;
    fares.form = std::move(r);
  } else {
    pelmor_core::fares::ZoneFares z;
    for (std::uint32_t s = 0; s < stops; ++s) z.stop_zone.push_back(uni(0, 2));
    z.products = {{1.0, 1, 1800.0, 1}, {2.0, 3, 3600.0, 2}, {3.5, 7, 7200.0, 9}};
    fares.form = std::move(z);
  }
  return fares;
}

}  // namespace pelmor_test
