#pragma once
// A fare compared with its expected value, NaN matching NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

inline void expect_fare(double expected, double got, const std::string& label) {
  if (std::isnan(expected))
    EXPECT_TRUE(std::isnan(got)) << label << ": got " << got;
  else
    EXPECT_DOUBLE_EQ(expected, got) << label;
}
