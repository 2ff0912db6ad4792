// The interpreter-free pieces of the access-table queries: the egress fold
// and the transfer-mode guard.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "access_tables.hpp"

namespace {

using pelmor_core::timetable::StopIdx;
using pelmor_py::access_tables::StopOffset;
using Arrivals = std::vector<std::optional<std::uint32_t>>;

// This is the largest uint32; an arrival sum that lands on it counts as unreached.
constexpr std::uint32_t kMax = 4294967295u;

TEST(EgressFold, BestPairPerDestinationSkippingOverflowAndUnreached) {
  const Arrivals arrivals = {100, std::nullopt, 50, kMax - 10};
  const std::vector<std::vector<StopOffset>> egress = {
      {{StopIdx(0), 30}, {StopIdx(2), 90}},  // 130 vs 140
      {{StopIdx(1), 0}},                     // unreached stop
      {},                                    // no egress at all
      {{StopIdx(3), 10}, {StopIdx(3), 11}},  // lands on 4294967295 / overflows
      {{StopIdx(3), 9}, {StopIdx(2), 0}},    // 4294967294 beats nothing smaller: 50 wins
  };
  // The last argument is the departure subtracted from each arrival. Destination 0 takes
  // 100+30=130 over 50+90=140, giving 130-40=90. Destination 3's sums land on 4294967295 or
  // overflow, so it stays unreached. Destination 4 compares 4294967294 with 50+0 and gives
  // 50-40=10.
  const auto cells = pelmor_py::access_tables::egress_fold(arrivals, egress, 40);
  EXPECT_EQ(cells, (Arrivals{90, std::nullopt, std::nullopt, std::nullopt, 10}));
}

TEST(TransferModeGuard, OnlyOtherModesWithStopExclusionsFail) {
  using pelmor_py::access_tables::transfer_mode_guard;
  const std::vector<std::string> one = {"nowhere"}, none;
  // With no transfer mode, or with walk or wheelchair, the guard passes even with stop exclusions.
  // Another mode passes when there are no exclusions. The mode match is case-sensitive, so "Walk"
  // with an exclusion is refused.
  EXPECT_TRUE(transfer_mode_guard(std::nullopt, one));
  EXPECT_TRUE(transfer_mode_guard(std::pair<std::string, double>{"walk", 600.0}, one));
  EXPECT_TRUE(transfer_mode_guard(std::pair<std::string, double>{"wheelchair", 600.0}, one));
  EXPECT_TRUE(transfer_mode_guard(std::pair<std::string, double>{"bike_rental", 600.0}, none));
  const auto refused = transfer_mode_guard(std::pair<std::string, double>{"Walk", 600.0}, one);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "stop exclusions do not combine with street_policy transfers= yet; a rental transfer's interior stops "
            "are not exclusion-aware");
}

}  // namespace
