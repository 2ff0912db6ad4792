#pragma once
// The RAPTOR engine handle, its single-request entry points, its parallel
// products over many requests, and the departure-window functions.
//
// Every parallel product runs on the current oneTBB task arena (the caller
// chooses it) and starts no threads of its own.  Each worker keeps one search
// workspace for the duration of the call, prepared afresh for every request,
// so results never depend on the schedule; they come back in request order.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/journey.hpp"
#include "pelmor_core/memory/result_buffer.hpp"
#include "pelmor_core/routers/common/fan_out.hpp"
#include "pelmor_core/routers/common/progress.hpp"
#include "pelmor_core/routers/raptor/costs.hpp"
#include "pelmor_core/routers/raptor/search.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_core::routers::raptor {

using common::Progress;

namespace matrices {

using search::Search;

// One minute-mark run of a departure window: the departure of the run and the
// earliest arrival per stop after it (UNREACHED where none).
struct Sample {
  std::uint32_t mark = 0;
  std::vector<std::uint32_t> arrivals;
};

// Minute marks a window is evaluated at: ceil(window / 60), at least 1.
std::uint64_t window_marks(std::uint32_t window);

// What a worker reads a window's row from: the travel times to every stop, or
// to destination points through their egress entries.
enum class WindowRow : std::uint8_t { Stops, Points };

// Bytes one worker holds for the window of one request besides its search
// workspace: the samples (per mark its record and one arrival per stop) and
// the scratch that reads a row of `row_cells` cells off them (for points also
// a stop-major copy of the arrivals).  Saturates instead of wrapping.
std::uint64_t window_working_bytes(std::uint64_t marks, std::size_t stop_count, std::size_t row_cells,
                                   WindowRow row);

// One way of reaching a destination point on foot from a stop.
struct PointEgress {
  timetable::StopIdx stop;
  std::uint32_t seconds = 0;
  double meters = 0.0;
};
// Per destination point its egress entries in the caller's order (empty for a
// point that did not snap).
using EgressTable = std::vector<PointEgress>;

// One entry of a destination's arrive-by profile list: (departure, arrival, rides).
using ProfileEntry = costs::ProfileTriple;

// The departures in [request.departure, request.departure + window) at which
// something can change (trip departures at access stops less the access
// offset, and the window's last second), latest first, distinct.
std::vector<std::uint32_t> departure_candidates(const timetable::Timetable& timetable,
                                                const router::Request& request, std::uint32_t window);

// The departures of all entries of the profile lists, latest first, distinct.
std::vector<std::uint32_t> candidate_departures(std::span<const std::vector<ProfileEntry>> profile_lists);

// Runs the request at every minute mark of [departure, departure + window),
// latest mark first on one search (prepared in `slot` by the pooled-search
// rule); samples ascend by mark.  A window of 0 gives one sample.
std::vector<Sample> window_samples(std::optional<Search>& slot, const timetable::Timetable& timetable,
                                   const transfers::Transfers& transfers, const router::Request& request,
                                   std::uint32_t window);

// window_samples into `samples`, whose storage is kept across calls.
void window_samples_into(std::optional<Search>& slot, const timetable::Timetable& timetable,
                         const transfers::Transfers& transfers, const router::Request& request, std::uint32_t window,
                         std::vector<Sample>& samples);

// Per stop the smallest access offset of the access list; UNREACHED elsewhere.
std::vector<std::uint32_t> access_floor(std::size_t stop_count, std::span<const router::StopOffset> access);

// Per destination point and percentile (point-major) the travel time from the
// samples through the point's egress entries; UNREACHED where a rank falls on
// marks without an arrival.  Toward a point the samples hold the arrivals
// after a ride (runs that keep rides apart); the walk-only time is the
// caller's to apply.
std::vector<std::uint32_t> propagate_point_percentiles(std::span<const Sample> samples, std::size_t stop_count,
                                                       std::span<const EgressTable> egress,
                                                       std::span<const double> percentiles);

// Per stop and percentile (stop-major) the travel time from the samples,
// bounded by the access floor.
std::vector<std::uint32_t> stop_percentiles(std::span<const Sample> samples, std::span<const std::uint32_t> floor,
                                            std::size_t stop_count, std::span<const double> percentiles);

// 0-based rank of percentile p among m sorted values: floor(p / 100 * (m - 1)
// + 0.5), saturating (negative or NaN gives 0), capped at m - 1.
std::size_t percentile_rank(double p, std::size_t m);

// Per destination, in the order of `egress`: the best arrival over its egress
// pairs (stop, walk) minus `departure`; pairs at unreached stops and sums that
// overflow or equal 4294967295 do not count; absent when no pair counts.
// `arrivals` holds UNREACHED at unreached stops.
std::vector<std::optional<std::uint32_t>> egress_fold(std::span<const std::uint32_t> arrivals,
                                                      std::span<const std::vector<router::StopOffset>> egress,
                                                      std::uint32_t departure);

// egress_fold into `out` (one cell per destination, UNREACHED where no pair
// counts).
void egress_fold_into(std::span<const std::uint32_t> arrivals, std::span<const std::vector<router::StopOffset>> egress,
                      std::uint32_t departure, std::span<std::uint32_t> out);

// The egress pairs of many destinations grouped by the stop they alight at,
// so that a fold visits only the stops a search reached.
struct EgressByStop {
  std::size_t destinations = 0;
  std::vector<timetable::StopIdx> stops;  // stops with at least one pair, ascending
  std::vector<std::uint32_t> offsets;     // per entry of `stops`, into `pairs`; one more at the end
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;  // (destination, walk seconds)
};

// `egress` (per destination its (stop, walk) pairs) grouped by stop; every
// stop must lie below stop_count.
EgressByStop egress_by_stop(std::size_t stop_count, std::span<const std::vector<router::StopOffset>> egress);

// egress_fold_into over the grouped pairs: the same cells, visiting only the
// reached stops.  `arrivals` covers every stop of the grouping.
void egress_fold_into(std::span<const std::uint32_t> arrivals, const EgressByStop& egress, std::uint32_t departure,
                      std::span<std::uint32_t> out);


// The requests of a matrix, slot-major: row slot * origins.size() + k is
// `prototype` boarding at origins[k] (offset 0) at slots[slot].  Each worker
// builds the rows it runs from its own copy of the prototype.
struct OriginGrid {
  const router::Request& prototype;
  std::span<const timetable::StopIdx> origins;
  std::span<const std::uint32_t> slots;

  std::size_t size() const { return origins.size() * slots.size(); }
};

// Travel times (arrival - departure, UNREACHED where unreachable) of every
// row of the grid, row after row of stop_count cells in one buffer; each
// search writes its own row.
memory::ResultBuffer<std::uint32_t> travel_time_rows(const timetable::Timetable& timetable,
                                                     const transfers::Transfers& transfers, const OriginGrid& grid,
                                                     const Progress& progress);

// The rows of Raptor::percentile_matrix_with_progress (stop_count x
// percentiles each) of every row of the grid, one after another in one
// buffer.
memory::ResultBuffer<std::uint32_t> percentile_rows(const timetable::Timetable& timetable,
                                                    const transfers::Transfers& transfers, const OriginGrid& grid,
                                                    std::uint32_t window, std::span<const double> percentiles,
                                                    const Progress& progress);

// Per request the egress fold of its earliest arrivals over every
// destination's egress pairs; no arrival row outlives its search.
std::vector<std::vector<std::optional<std::uint32_t>>> egress_matrix(
    const timetable::Timetable& timetable, const transfers::Transfers& transfers,
    std::span<const router::Request> requests, std::span<const std::vector<router::StopOffset>> egress,
    const Progress& progress);

// egress_matrix toward points (each request run with its rides kept apart:
// a point is reached after a ride, the caller adds the direct walk) as one
// buffer of requests x destinations cells, UNREACHED where no pair counts.
memory::ResultBuffer<std::uint32_t> egress_rows(const timetable::Timetable& timetable,
                                                const transfers::Transfers& transfers,
                                                std::span<const router::Request> requests,
                                                const EgressByStop& egress, const Progress& progress);

// The request fan-out (common::for_each_request) with one search slot per
// worker as the workspace: `body(index, slot)` prepares the slot itself
// (prepare_search or window_samples) and writes its own result.
template <class Body>
void for_each_request(std::size_t count, const Progress& progress, Body&& body) {
  common::for_each_request<std::optional<Search>>(count, progress, std::forward<Body>(body));
}

}  // namespace matrices

// The RAPTOR engine: a field-less handle, constructed wherever needed.
struct Raptor {
  // Earliest arrival per stop (absent when unreachable).
  std::vector<std::optional<std::uint32_t>> one_to_all(const timetable::Timetable& timetable,
                                                       const transfers::Transfers& transfers,
                                                       const router::Request& request) const;

  // Pareto journeys over arrival and rides for request.departure.
  std::vector<journey::Journey> route(const timetable::Timetable& timetable, const transfers::Transfers& transfers,
                                     const router::Request& request) const;

  // The journey profile over [request.departure, request.departure + window).
  std::vector<journey::Journey> route_range(const timetable::Timetable& timetable,
                                            const transfers::Transfers& transfers, const router::Request& request,
                                            std::uint32_t window) const;

  // one_to_all for every request, in request order.
  std::vector<std::vector<std::optional<std::uint32_t>>> one_to_all_many_with_progress(
      const timetable::Timetable& timetable, const transfers::Transfers& transfers,
      std::span<const router::Request> requests, const Progress& progress) const;

  // Per request a row of stop_count x percentiles travel times (stop-major)
  // over the minute marks of [departure, departure + window).
  std::vector<std::vector<std::uint32_t>> percentile_matrix_with_progress(
      const timetable::Timetable& timetable, const transfers::Transfers& transfers,
      std::span<const router::Request> requests, std::uint32_t window, std::size_t stop_count,
      std::span<const double> percentiles, const Progress& progress) const;

  // Per request a row of points x percentiles travel times (point-major).
  std::vector<std::vector<std::uint32_t>> percentile_matrix_to_points_with_progress(
      const timetable::Timetable& timetable, const transfers::Transfers& transfers,
      std::span<const router::Request> requests, std::uint32_t window, std::size_t stop_count,
      std::span<const matrices::EgressTable> egress, std::span<const double> percentiles,
      const Progress& progress) const;
};

static_assert(router::TransitRouter<Raptor>);

}  // namespace pelmor_core::routers::raptor
