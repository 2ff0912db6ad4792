#pragma once
// Frontier tables: each journey of a cell reduced to one row of four numbers,
// a cell's rows sorted and marked as on or off its travel-time x emissions
// frontier, the whole table as eight equal-length columns.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pelmor_core/geometry.hpp"
#include "pelmor_core/journey.hpp"

namespace pelmor_network::queries {

// One journey of a frontier cell.
struct FrontierRow {
  std::uint32_t departure = 0;
  std::uint32_t arrival = 0;
  std::uint32_t rides = 0;  // transit legs
  double grams = 0.0;       // of the transit legs; NaN when a ridden trip has no factor
  friend bool operator==(const FrontierRow&, const FrontierRow&) = default;
};

// The journey's row: grams are the plain sum over its transit legs of the
// metres ridden (the difference of the trip's cumulative distances, in
// single precision) / 1000 x the trip's factor, unrounded; NaN when any
// ridden trip's factor is NaN.  `factors` holds one entry per timetable trip.
FrontierRow frontier_row(const pelmor_core::geometry::TripGeometry& distances, std::span<const double> factors,
                         const pelmor_core::journey::Journey& journey);

// The eight equal-length columns of a frontier table, filled cell by cell in
// row-major cell order.
struct FrontierColumns {
  std::vector<std::uint32_t> from_index;
  std::vector<std::uint32_t> to_index;
  std::vector<std::uint32_t> departure;
  std::vector<std::uint32_t> arrival;
  std::vector<std::uint32_t> travel_time;
  std::vector<std::uint32_t> rides;
  std::vector<double> emissions;
  std::vector<std::uint8_t> frontier;  // 0 or 1

  // Appends one cell's rows, stably sorted by travel time, then grams (NaN
  // last), each marked on the frontier unless its grams are NaN or another
  // row with grams not NaN is no slower and no dirtier and better in one.
  void push_cell(std::uint32_t origin, std::uint32_t destination, std::vector<FrontierRow> rows);

  // push_cell with one row per journey, after `lead` when given (a row no
  // journey stands for, such as a walk-only journey's).
  void push_journeys(std::uint32_t origin, std::uint32_t destination,
                     const pelmor_core::geometry::TripGeometry& distances, std::span<const double> factors,
                     std::span<const pelmor_core::journey::Journey> journeys,
                     std::optional<FrontierRow> lead = std::nullopt);
};

}  // namespace pelmor_network::queries
