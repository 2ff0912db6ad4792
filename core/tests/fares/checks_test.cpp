// Fare tables checked against the network: which refusal each broken array
// gives, in the order the checks run, and the boundary values that pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pelmor_core/fares/checks.hpp"

namespace {

using namespace pelmor_core::fares;

// NaN goes into fare fields of the valid table below, showing the checks accept NaN fare values.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Success becomes nullopt and failure its error, so EXPECT_EQ can compare both outcomes against
// one optional column and print it on mismatch.
std::optional<FareTablesError> error_of(const std::expected<void, FareTablesError>& r) {
  if (r) return std::nullopt;
  return r.error();
}

TEST(FareTablesChecks, StopZones) {
  struct Case {
    std::vector<std::uint32_t> zones;
    std::uint32_t stops;
    std::optional<FareTablesError> error;
  };
  // Zones need one entry per stop, each below 128 or kNoZone: {0, 127, kNoZone} passes, while 128
  // and 4294967294 are refused.
  const std::vector<Case> cases = {
      {{0, 127, kNoZone}, 3, std::nullopt},
      {{}, 0, std::nullopt},
      {{0, 1}, 3, FareTablesError::StopZoneCoverage},
      {{0, 1, 2, 3}, 3, FareTablesError::StopZoneCoverage},
      {{0, 128, 1}, 3, FareTablesError::ZoneOutOfRange},
      {{4294967294u}, 1, FareTablesError::ZoneOutOfRange},
      // Coverage is checked first.
      {{128}, 2, FareTablesError::StopZoneCoverage},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of(check_stop_zone(c.zones, c.stops)), c.error) << ::testing::PrintToString(c.zones);
}

TEST(FareTablesChecks, RuleArrays) {
  // Two fare types (two flags per type, a 2 x 2 pair table) and three routes of types 0, 1 and
  // kNoFareType; the NaN and -2.0 fares, NaN allowance and -1.0 cap still pass.
  const RuleFares valid{{0, 1, kNoFareType}, {1.0, kNaN, -2.0}, {false, true}, {true, false},
                        {1.0, kNaN, kNaN, 3.0}, 0, kNaN, -1.0};
  struct Case {
    std::string label;
    void (*change)(RuleFares&);
    std::uint32_t routes;
    std::optional<FareTablesError> error;
  };
  // Checks run as route coverage (route_type and route_fare sized to routes), then per-type array
  // sizes agreeing with a T x T pair_fare, then each route type below T or kNoFareType.
  const std::vector<Case> cases = {
      {"valid", [](RuleFares&) {}, 3, std::nullopt},
      {"one route too many", [](RuleFares&) {}, 2, FareTablesError::RouteCoverage},
      {"route_fare short", [](RuleFares& r) { r.route_fare.pop_back(); }, 3, FareTablesError::RouteCoverage},
      {"route_type short", [](RuleFares& r) { r.route_type.pop_back(); }, 3, FareTablesError::RouteCoverage},
      {"allow_same_route long", [](RuleFares& r) { r.allow_same_route.push_back(true); }, 3,
       FareTablesError::TypeCountMismatch},
      {"pair_fare not T x T", [](RuleFares& r) { r.pair_fare.pop_back(); }, 3, FareTablesError::TypeCountMismatch},
      {"route type equal to T", [](RuleFares& r) { r.route_type[0] = 2; }, 3, FareTablesError::RouteTypeOutOfRange},
      {"route type 4294967294", [](RuleFares& r) { r.route_type[2] = 4294967294u; }, 3,
       FareTablesError::RouteTypeOutOfRange},
      {"route coverage before type counts",
       [](RuleFares& r) {
         // Both coverage and type counts are broken here; only the coverage error is reported.
         r.route_fare.pop_back();
         r.pair_fare.clear();
       },
       3, FareTablesError::RouteCoverage},
      {"type counts before route types",
       [](RuleFares& r) {
         r.pair_fare.clear();
         r.route_type[0] = 9;
       },
       3, FareTablesError::TypeCountMismatch},
      {"no types and every route unpriced",
       [](RuleFares& r) {
         // With every per-type array empty, T is zero, which passes only because each route has
         // kNoFareType.
         r.unlimited_transfers.clear();
         r.allow_same_route.clear();
         r.pair_fare.clear();
         r.route_type = {kNoFareType, kNoFareType, kNoFareType};
       },
       3, std::nullopt},
      {"no routes",
       [](RuleFares& r) {
         r.route_type.clear();
         r.route_fare.clear();
       },
       0, std::nullopt},
  };
  for (const Case& c : cases) {
    // Each case edits its own copy, so changes never leak into later cases.
    RuleFares rules = valid;
    c.change(rules);
    EXPECT_EQ(error_of(check_rule_fares(rules, c.routes)), c.error) << c.label;
  }
}

}  // namespace
