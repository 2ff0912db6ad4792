#pragma once
// Canonical path keys: how equal arrivals are settled independently of the
// order in which a search visits patterns and stops.
//
// A key is (departure of the chain's access step, tokens of the chain from
// its last step back to its access step).  The later departure wins; equal
// departures compare the token sequences lexicographically, a proper prefix
// counting as smaller; equal sequences keep the incumbent.
#include <compare>
#include <cstdint>
#include <span>

namespace pelmor_core::routers::path_key {

// One step of a label chain.  Ordered by kind first (Ride < Transfer <
// Access), then by the kind's fields in declaration order, as unsigned numbers.
struct PathToken {
  enum class Kind : std::uint16_t { Ride = 0, Transfer = 1, Access = 2 };

  Kind kind = Kind::Ride;
  // Ride: trip, day_offset, board, alight.  Transfer: from, to, seconds, 0.
  // Access: stop, offset, 0, 0.
  std::uint32_t f0 = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
  std::uint32_t f3 = 0;

  static constexpr PathToken ride(std::uint32_t trip, std::uint32_t day_offset, std::uint16_t board,
                                  std::uint16_t alight) {
    return {Kind::Ride, trip, day_offset, board, alight};
  }
  static constexpr PathToken transfer(std::uint32_t from, std::uint32_t to, std::uint32_t seconds) {
    return {Kind::Transfer, from, to, seconds, 0};
  }
  static constexpr PathToken access(std::uint32_t stop, std::uint32_t offset) {
    return {Kind::Access, stop, offset, 0, 0};
  }

  friend constexpr auto operator<=>(const PathToken&, const PathToken&) = default;
  friend constexpr bool operator==(const PathToken&, const PathToken&) = default;
};

// Whether a challenger with key (key_a, tokens_a) replaces an incumbent with
// key (key_b, tokens_b).
bool challenger_wins(std::uint32_t key_a, std::span<const PathToken> tokens_a, std::uint32_t key_b,
                     std::span<const PathToken> tokens_b);

}  // namespace pelmor_core::routers::path_key
