#pragma once
// Result journeys of the transit routers: legs in travel order, the departure
// from the origin and the arrival at the destination.
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "pelmor_core/timetable.hpp"

namespace pelmor_core::journey {

using timetable::StopIdx;
using timetable::TripIdx;

struct Leg {
  enum class Kind : std::uint16_t { Access = 0, Transit = 1, Transfer = 2, Egress = 3 };

  // Walk from the origin to `stop`.
  struct Access {
    StopIdx stop;
    std::uint32_t departure = 0;
    std::uint32_t arrival = 0;
    friend bool operator==(const Access&, const Access&) = default;
  };
  // Ride `trip` from pattern position `board` (stop `from`) to `alight` (stop `to`).
  struct Transit {
    std::uint16_t board = 0;
    std::uint16_t alight = 0;
    TripIdx trip;
    StopIdx from;
    StopIdx to;
    std::uint32_t departure = 0;
    std::uint32_t arrival = 0;
    friend bool operator==(const Transit&, const Transit&) = default;
  };
  // Footpath from `from` to `to`.
  struct Transfer {
    StopIdx from;
    StopIdx to;
    std::uint32_t departure = 0;
    std::uint32_t arrival = 0;
    friend bool operator==(const Transfer&, const Transfer&) = default;
  };
  // Walk from `stop` to the destination.
  struct Egress {
    StopIdx stop;
    std::uint32_t departure = 0;
    std::uint32_t arrival = 0;
    friend bool operator==(const Egress&, const Egress&) = default;
  };

  // Alternative order equals the Kind values.
  std::variant<Access, Transit, Transfer, Egress> value;

  Leg() = default;
  Leg(Access a) : value(a) {}
  Leg(Transit t) : value(t) {}
  Leg(Transfer t) : value(t) {}
  Leg(Egress e) : value(e) {}

  Kind kind() const { return static_cast<Kind>(value.index()); }
  friend bool operator==(const Leg&, const Leg&) = default;
};

struct Journey {
  std::vector<Leg> legs;
  std::uint32_t departure = 0;
  std::uint32_t arrival = 0;
  friend bool operator==(const Journey&, const Journey&) = default;
};

// Number of rides: the transit legs of the journey.
std::size_t ride_count(const Journey& journey);

}  // namespace pelmor_core::journey
