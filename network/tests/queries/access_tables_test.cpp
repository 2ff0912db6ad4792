// The transfer-mode guard of the access-table queries.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pelmor_network/queries/access_tables.hpp"

namespace {

// Checks that transfer_mode_guard passes when no transfer mode is set, when the mode is walk or
// wheelchair, or when no stops are excluded. Any other mode is refused once a stop exclusion is
// present, including the differently cased Walk.
TEST(TransferModeGuard, OnlyOtherModesWithStopExclusionsFail) {
  using pelmor_network::queries::transfer_mode_guard;
  const std::vector<std::string> one = {"nowhere"}, none;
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
