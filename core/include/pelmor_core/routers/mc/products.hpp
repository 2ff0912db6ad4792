#pragma once
// The McRAPTOR products: Pareto frontier matrices (journey lists per origin
// and destination), least-emissions matrices (the lowest-grams arrival per
// destination, handed to a row builder) and one-pair profiles with slack,
// penalties, an option cap and the `max_slower` filter.
//
// Each request runs one search, one pass per departure (latest first).  The
// matrices run the requests in parallel on the current task arena with one
// reused workspace per worker; results come back in request order and never
// depend on the schedule.  A request whose work cannot be allocated fails the
// call with OutOfMemory.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pelmor_core/geometry.hpp"
#include "pelmor_core/journey.hpp"
#include "pelmor_core/routers/common/progress.hpp"
#include "pelmor_core/routers/mc/destinations.hpp"
#include "pelmor_core/routers/mc/search.hpp"
#include "pelmor_core/routers/raptor/costs.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_core::routers::mc::products {

using common::Progress;
using destinations::Arrived;
using destinations::MatrixBest;
using destinations::SlotEgress;
using journey::Journey;
using router::Request;
using timetable::StopIdx;

// Why a multi-criteria product could not run.
struct McError {
  enum class Kind : std::uint8_t { OutOfMemory };
  Kind kind = Kind::OutOfMemory;
  std::string message() const;
  friend bool operator==(const McError&, const McError&) = default;
};

template <class T>
using McResult = std::expected<T, McError>;

// The shared inputs of a product.
struct Inputs {
  const tbtr::view::DayView& view;
  const timetable::Timetable& timetable;
  const transfers::Transfers& transfers;
  const geometry::TripGeometry& distances;
  std::span<const double> factors;  // per timetable trip, NaN for none
  double bucket = 1.0;              // emissions bucket in grams: finite and > 0
};

// The destinations of a matrix: stops (`targets`, which may repeat), or, in
// egress mode, points reached on foot through `egress` (one list per stop).
struct Destinations {
  std::span<const StopIdx> targets;
  std::span<const std::vector<SlotEgress>> egress;
  bool egress_mode = false;
  std::size_t slots = 0;  // stop mode: targets.size(); egress mode: the number of points
};

// Per request, per destination (the targets in order in stop mode, the slots
// in egress mode) the Pareto journeys over departures in [departure,
// departure + window), sorted by (departure, arrival, rides).  With
// `max_slower`, only journeys arriving at most that much after the earliest
// arrival of their departure.
McResult<std::vector<std::vector<std::vector<Journey>>>> frontier_matrix_with_progress(
    const Inputs& inputs, std::span<const Request> requests, const Destinations& destinations, std::uint32_t window,
    std::optional<std::uint32_t> max_slower, const Progress& progress);

// Receives each request's cells on the worker that searched it, as soon as
// its search is done: `cell(i, k, journeys)` for every destination k in
// order, then `finished(i)`.
struct FrontierSink {
  std::function<void(std::size_t, std::size_t, std::vector<Journey>&&)> cell;
  std::function<void(std::size_t)> finished;
};

// frontier_matrix_with_progress handing each cell to `sink` instead of
// keeping it: a worker holds its current request's search and the journeys
// of one cell.
McResult<void> frontier_matrix_each(const Inputs& inputs, std::span<const Request> requests,
                                    const Destinations& destinations, std::uint32_t window,
                                    std::optional<std::uint32_t> max_slower, const FrontierSink& sink,
                                    const Progress& progress);

// Per request the walking metres from its origin to each access stop.
using AccessMetersList = std::span<const std::vector<std::pair<StopIdx, double>>>;

// The least-emissions matrix: per request one fold over every pass of the
// window, each destination keeping its lowest-grams arrival (ties to the
// shorter travel), within `cutoff` travel seconds when given, turned into a
// cost row priced with `costing` (whose trip distances and factors the
// searches use).  Rows per request in destination order: per target entry in
// stop mode (a repeated stop gives a row per entry), per reached point slot
// in egress mode.  The egress map needs one list per stop in both modes.
McResult<std::vector<std::vector<raptor::costs::CostRow>>> least_emissions_matrix_with_progress(
    const tbtr::view::DayView& view, const timetable::Timetable& timetable, const transfers::Transfers& transfers,
    const raptor::costs::CostInputs& costing, std::span<const Request> requests, double bucket,
    const Destinations& destinations, AccessMetersList access_meters, std::uint32_t window,
    std::optional<std::uint32_t> cutoff, const Progress& progress);

// The options of a one-pair profile.
struct ProfileOptions {
  std::uint32_t slack = 0;
  std::optional<std::size_t> max_options;
  std::span<const std::uint32_t> route_penalties;  // per route; empty for none
  std::optional<std::uint32_t> max_slower;
  // Street-policy seeds in place of the request's access and egress
  // (borrowed); they do not combine with `max_slower`.
  const search::PolicyLabels* policy = nullptr;
  // The rental pricing of a merged transfer set (borrowed), beside a policy.
  const search::MergedTransfers* merged = nullptr;
};

// The Pareto journeys of one request towards its own egress list (or from
// and to the policy's seeds) over the pass departures (latest first,
// distinct), on the calling thread.
McResult<std::vector<Journey>> profile(const Inputs& inputs, const Request& request,
                                       std::span<const std::uint32_t> departures, const ProfileOptions& options);

// The entries a cap keeps: every frontier entry (dominated by no other on
// departure, effective arrival and bucket), then the closest slack-admitted
// extras until `cap` entries, in that order.
std::vector<const Arrived*> cap_entries(std::span<const Arrived> entries, std::size_t cap);

}  // namespace pelmor_core::routers::mc::products
