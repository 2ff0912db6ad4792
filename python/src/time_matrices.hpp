#pragma once
// The frame every travel-time matrix query shares: validating a query with
// the interpreter lock held, choosing the arm that computes its rows (RAPTOR,
// trip-based, or door to door over ULTRA shortcuts), running the rows on the
// worker pool with the lock released, and the progress ticker's engine
// callback.  The arrive-by, point and accessibility queries reuse it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logging.hpp"
#include "network.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/timetable.hpp"

namespace pelmor_py::time_matrices {

using network::TransportNetwork;
using pelmor_core::routers::router::Exclusions;
using pelmor_core::routers::router::Request;
using pelmor_core::timetable::StopIdx;

// One row per (departure slot, origin): the earliest absolute arrival per
// stop of the timetable, absent where the stop cannot be reached.
using Row = std::vector<std::optional<std::uint32_t>>;
using Rows = std::vector<Row>;

// The label of the worker record of resolved_time_rows and of the progress
// reports of every forward travel-time query.
inline constexpr std::string_view kLabel = "travel_time_matrix";

// Which engine computes the rows of a query.
enum class TimeArm {
  Raptor,      // one RAPTOR search per (slot, origin) over the base footpaths
  Tbtr,        // a trip-based day engine, seeded once per origin and slot
  DoorToDoor,  // origins as their street coordinates, ULTRA shortcuts, final walks
};

// A travel-time query after every check, ready for the worker pool.
struct TimeQuery {
  std::vector<StopIdx> origins;         // argument order, duplicates kept
  std::vector<std::uint32_t> slots;     // departures, argument order, duplicates kept
  std::vector<bool> services;           // of the date
  std::vector<bool> previous_services;  // of the day before
  std::shared_ptr<const Exclusions> exclusions;
  TimeArm arm = TimeArm::Raptor;
  std::optional<double> ultra_speed;    // metres per second; the door-to-door arm only
  double max_walking_time = 7200.0;
  double max_snap_distance = 1600.0;
  std::uint8_t max_transfers = 7;
  std::optional<std::size_t> workers;

  std::size_t row_count() const { return slots.size() * origins.size(); }
};

// The arguments of a travel-time query as the Python caller gave them.
struct TimeQueryArgs {
  std::span<const std::string> origin_ids;
  std::string_view date;
  std::span<const std::uint32_t> slots;
  std::uint8_t max_transfers = 7;
  std::string_view router = "auto";
  std::span<const std::string> exclude_routes;
  std::span<const std::string> exclude_trips;
  std::span<const std::string> exclude_stops;
  double walking_speed_kmph = 3.6;
  double max_walking_time = 7200.0;
  double max_snap_distance = 1600.0;
  std::optional<std::size_t> workers;
};

// ---- shared gates ----

// ULTRA shortcuts computed for the whole day: present, with a recorded
// window starting at 0 and ending at 4294967294 or later.
bool whole_day_ultra(const TransportNetwork& net);

// Whether the stop has both coordinates and they snap to the installed
// walking street network within `max_snap_distance` metres.  False without
// a walking street network.
bool stop_snaps_to_walking_network(const TransportNetwork& net, StopIdx stop, double max_snap_distance);

// ---- the frame ----

// Checks a query in the fixed order of the stop matrix (router text, origin
// stops, service masks, exclusions, the door-to-door gate with its walking
// parameters, the router choice) and returns it resolved.  Refusals are
// raised as Python exceptions.  Needs the interpreter lock.
TimeQuery resolve_time_query(const TransportNetwork& net, const TimeQueryArgs& args);

// One request per (slot, origin), slot-major, boarding at the origin.
std::vector<Request> slot_requests(const TimeQuery& query);

// The engine progress callback of a ticker: empty when the ticker is
// disabled, so the engine then pays nothing for progress.
pelmor_core::routers::raptor::Progress progress_of(logging::ProgressTicker& ticker);

// The task body of resolved_time_rows: builds the ticker and runs the
// query's arm on the current task pool.  Runs without the interpreter lock.
Rows time_rows(const TransportNetwork& net, const TimeQuery& query);

// Travel times (arrival - departure of the row's slot, 4294967295 where
// unreachable) of every row, row after row in one buffer of row_count() x
// stop_count cells.  The RAPTOR arm writes each search's result straight
// into the buffer.  Runs without the interpreter lock.
std::vector<std::uint32_t> travel_time_cells(const TransportNetwork& net, const TimeQuery& query);

// The rows of a stop travel-time query: resolve_time_query, then time_rows
// inside the worker frame labelled "travel_time_matrix" with the
// interpreter lock released.  Called and returning with the lock held.
Rows resolved_time_rows(const TransportNetwork& net, const TimeQueryArgs& args);

}  // namespace pelmor_py::time_matrices
