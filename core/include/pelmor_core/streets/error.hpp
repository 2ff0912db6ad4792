#pragma once
// The street graph's error values and their messages.
#include <cstdint>
#include <string>

namespace pelmor_core::streets {

enum class StreetErrorKind : std::uint8_t {
  CoordinateOffsetsMismatch = 0,
  TooFewCoordinates = 1,
  NonFiniteCoordinate = 2,
  EndpointOutOfRange = 3,
  InvalidLength = 4,
  LinkEdgeOutOfRange = 5,
  StopOutOfRange = 6,
  InvalidLink = 7,
  MappedArray = 8,
  AttributeShape = 9,
  TooManyVertices = 10,
};

// The vertices a graph may hold beyond the two endpoints of each edge.  A
// vertex no edge touches carries nothing, yet costs memory in every
// per-vertex array and search workspace; the allowance keeps that bounded
// by the size of the caller's arrays.
inline constexpr std::uint64_t kMaxUntouchedVertices = 65536;

// `first` and `second` hold the payload in the order the message names it.
struct StreetError {
  StreetErrorKind kind = StreetErrorKind::CoordinateOffsetsMismatch;
  std::uint64_t first = 0;
  std::uint32_t second = 0;

  std::string message() const;
  friend bool operator==(const StreetError&, const StreetError&) = default;
};

}  // namespace pelmor_core::streets
