// Messages of the street graph's errors.
#include "pelmor_core/streets/error.hpp"

#include <fmt/format.h>

namespace pelmor_core::streets {

// Turns a StreetError into text by its kind and fills in the two payload numbers. For most kinds
// first is the edge, link or stop index and second the count it was checked against. For
// TooManyVertices, first is the vertex count and second the edge count. Kinds without indices
// ignore both numbers.
std::string StreetError::message() const {
  switch (kind) {
    case StreetErrorKind::CoordinateOffsetsMismatch:
      return "coordinate offsets do not match the coordinate arrays";
    case StreetErrorKind::TooFewCoordinates:
      return fmt::format("edge {} has fewer than two geometry coordinates", first);
    case StreetErrorKind::NonFiniteCoordinate:
      return fmt::format("edge {} has a non-finite coordinate", first);
    case StreetErrorKind::EndpointOutOfRange:
      return fmt::format("edge {} has an endpoint out of range ({} vertices)", first, second);
    case StreetErrorKind::InvalidLength:
      return fmt::format("edge {} has a negative or non-finite length", first);
    case StreetErrorKind::LinkEdgeOutOfRange:
      return fmt::format("stop link {} references an edge out of range ({} edges)", first, second);
    case StreetErrorKind::StopOutOfRange:
      return fmt::format("stop index {} is out of range ({} stops)", first, second);
    case StreetErrorKind::InvalidLink:
      return fmt::format("stop link {} has a fraction outside [0, 1] or an invalid connector", first);
    case StreetErrorKind::MappedArray:
      return "a mapped street array is out of bounds or misaligned";
    case StreetErrorKind::TooManyVertices:
      // The limit is recomputed in 64 bits so that 2 * second cannot wrap; with 3 edges it reads 6
      // plus kMaxUntouchedVertices, the same bound check_input applies.
      return fmt::format(
          "vertex_count {} exceeds {} for {} edges: at most two endpoints per edge and {} vertices no edge touches",
          first, 2 * std::uint64_t{second} + kMaxUntouchedVertices, second, kMaxUntouchedVertices);
    case StreetErrorKind::AttributeShape:
      return "a multimodal attribute or elevation array does not match the graph shape, or a class code is outside "
             "its table";
  }
  // Reached only for a value outside the enumerators, since every case above returns.
  return "unknown street error";
}

}  // namespace pelmor_core::streets
