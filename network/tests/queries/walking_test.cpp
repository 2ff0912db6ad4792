// Which street modes count as walking: exact names only.
#include "pelmor_network/queries/walking.hpp"

#include <gtest/gtest.h>

namespace {

using pelmor_network::queries::walking_class;

TEST(WalkingClass, OnlyTheExactWalkingNames) {
  EXPECT_TRUE(walking_class("walk"));
  EXPECT_TRUE(walking_class("wheelchair"));
  for (const char* mode : {"Walk", "walk ", "bicycle", "e_bike", "e_scooter", "car", ""})
    EXPECT_FALSE(walking_class(mode)) << mode;
}

}  // namespace
