#pragma once
// The best complete journey of one stop as the arrive-by folds choose it,
// written out plainly: the latest departure, then the fewest rides, then the
// earliest arrival.
#include <cstdint>

namespace pelmor_test_data {

struct ArriveByWinner {
  static constexpr std::uint32_t kNone = 4294967295u;
  std::uint32_t departure = kNone, rides = 0, arrival = kNone;
  bool some = false;
  void offer(std::uint32_t d, std::uint32_t r, std::uint32_t a) {
    if (!some || d > departure || (d == departure && (r < rides || (r == rides && a < arrival)))) {
      some = true;
      departure = d;
      rides = r;
      arrival = a;
    }
  }
  std::uint32_t duration() const { return some ? arrival - departure : kNone; }
};

}  // namespace pelmor_test_data
