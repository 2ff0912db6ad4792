#pragma once
// The parallel cost products of RAPTOR: per request the cost rows of the
// fastest journey, or of the objective-best journey of a departure window, to
// target stops or to destination points, kept as row lists or as columns.
//
// Every product runs on the current oneTBB task arena, one search workspace
// per worker reused across its requests; results come back in request order,
// each request's rows in target order, a target without a row left out.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pelmor_core/memory/slab.hpp"
#include "pelmor_core/routers/common/progress.hpp"
#include "pelmor_core/routers/raptor/costs.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_core::routers::raptor::cost_products {

using common::Progress;
using costs::AccessMetres;
using costs::CostInputs;
using costs::CostObjective;
using costs::CostRow;
using costs::EgressEntry;
using router::Request;
using timetable::StopIdx;

// The rows of one request column by column, in row order: the form a result
// dictionary takes over.  Geometry columns are kept only when the inputs ask
// for geometries, piece columns and access stops only when they ask for
// pieces; rental fields are not kept.
struct CostColumns {
  // A column of one request, on the worker's slabs: gathered into the final
  // result and freed request by request, its memory goes back on the way.
  // Each column has a slab stream of its own, so that gathering a column
  // frees the slabs that held it.
  template <class T, std::size_t Stream>
  using Part = std::vector<T, memory::SlabAllocator<T, Stream>>;

  bool geometries = false;
  bool pieces = false;

  Part<std::uint32_t, 0> to;
  Part<std::uint32_t, 1> travel_time;
  Part<std::uint32_t, 2> rides;
  Part<double, 3> transit_distance;
  Part<double, 4> walk_distance;
  Part<double, 5> emissions;
  Part<double, 6> fare;
  // With geometries, per row: 1 when it has one, and the end of its WKB in `geometry_bytes`.
  Part<std::uint8_t, 7> has_geometry;
  Part<std::uint64_t, 8> geometry_end;
  Part<std::uint8_t, 9> geometry_bytes;
  // With pieces, per row: its access stop and the end of its pieces in the piece columns.
  Part<std::uint32_t, 10> access_stop;
  Part<std::uint64_t, 11> piece_end;
  Part<std::uint8_t, 12> piece_kind;
  Part<std::uint32_t, 13> piece_stop;   // the stop of the piece (a transfer's origin)
  Part<std::uint32_t, 14> piece_other;  // a transfer's destination, else 0
  Part<std::uint32_t, 15> piece_seconds;

  CostColumns() = default;
  explicit CostColumns(const CostInputs& inputs) : geometries(inputs.geometries), pieces(inputs.pieces) {}

  std::size_t size() const { return to.size(); }
  // Room for `rows` more rows in the per-row columns.
  void reserve(std::size_t rows);
  void push_back(CostRow&& row);
};

// The rows of one request as columns for `inputs`, in order; the rows are consumed.
CostColumns columns_of(std::vector<CostRow>&& rows, const CostInputs& inputs);

// Row lists or columns, built empty for the inputs of a product.
template <class Rows>
Rows empty_rows(const CostInputs& inputs);

// Per request: one search from its departure; per target stop the row of the
// earliest arrival, costed at the fewest-rides round reaching it.
template <class Rows>
std::vector<Rows> cost_matrix_with_progress(const timetable::Timetable& timetable,
                                            const transfers::Transfers& transfers, std::span<const Request> requests,
                                            std::span<const StopIdx> targets, const CostInputs& inputs,
                                            const Progress& progress);

// Per request: one search from its departure; per destination point the row
// of the fastest journey through its egress entries.  `access` holds one map
// per request or one per origin (costs::access_maps_fit; any other count
// breaks an invariant).
template <class Rows>
std::vector<Rows> cost_matrix_to_points_with_progress(const timetable::Timetable& timetable,
                                                      const transfers::Transfers& transfers,
                                                      std::span<const Request> requests,
                                                      std::span<const AccessMetres> access,
                                                      std::span<const std::vector<EgressEntry>> egress,
                                                      const CostInputs& inputs, const Progress& progress);

// Per request: the candidate departures of [departure, departure + window),
// latest first on one search, each run folded into the objective-best row per
// target stop among arrivals within `budget` seconds.
template <class Rows>
std::vector<Rows> least_cost_matrix_with_progress(const timetable::Timetable& timetable,
                                                  const transfers::Transfers& transfers,
                                                  std::span<const Request> requests, std::uint32_t window,
                                                  std::span<const StopIdx> targets,
                                                  std::optional<std::uint32_t> budget, const CostInputs& inputs,
                                                  CostObjective objective, const Progress& progress);

// The same toward destination points (rounds with a ride only).
template <class Rows>
std::vector<Rows> least_cost_matrix_to_points_with_progress(
    const timetable::Timetable& timetable, const transfers::Transfers& transfers, std::span<const Request> requests,
    std::span<const AccessMetres> access, std::uint32_t window, std::span<const std::vector<EgressEntry>> egress,
    std::optional<std::uint32_t> budget, const CostInputs& inputs, CostObjective objective,
    const Progress& progress);

}  // namespace pelmor_core::routers::raptor::cost_products
