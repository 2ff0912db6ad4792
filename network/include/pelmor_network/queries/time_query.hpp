#pragma once
// The frame every travel-time query shares: its arguments resolved against a
// network in the order the stop matrix checks them, the door-to-door gate of
// whole-day ULTRA shortcuts, its engine requests, the trip-based cells and
// the ranks of percentiles among minute marks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pelmor_core/memory/result_buffer.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_network/network.hpp"
#include "pelmor_network/point_links.hpp"
#include "pelmor_network/queries/error.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/walking.hpp"
#include "pelmor_network/trip_based.hpp"

namespace pelmor_network::queries {

// The label of the progress reports of every forward travel-time query.
inline constexpr std::string_view kTimeLabel = "travel_time_matrix";
// The label of the progress reports of every arrive-by travel-time query.
inline constexpr std::string_view kArriveByLabel = "travel_time_matrix (arrive-by fold)";

// A travel-time query after every check.
struct TimeQuery {
  std::string date;                     // as the caller wrote it: a stored TBTR set matches this text
  bool tbtr = false;                    // the trip-based router runs the query, else RAPTOR
  std::vector<StopIdx> origins;         // argument order, duplicates kept
  std::vector<std::uint32_t> slots;     // departures, argument order, duplicates kept
  std::vector<bool> services;           // of the date
  std::vector<bool> previous_services;  // of the day before
  std::shared_ptr<const Exclusions> exclusions;
  std::uint8_t max_transfers = 0;
  // Present when the door-to-door arm over whole-day ULTRA shortcuts runs
  // the query (then on RAPTOR): the walking limits of its first and final walks.
  std::optional<points::WalkLimits> door_to_door;

  std::size_t row_count() const { return slots.size() * origins.size(); }
};

// The arguments of a travel-time query as the caller gave them.
struct TimeQueryArgs {
  std::span<const std::string> origin_ids;
  std::string_view date;
  std::span<const std::uint32_t> slots;
  std::uint8_t max_transfers = 0;
  std::string_view router;
  const ExclusionLists& excluded;
};

// The query resolved, refused in the fixed order of the stop matrix: router
// text, origin stops, service masks, exclusions, the router choice.
QueryResult<TimeQuery> resolve_time_query(const TransportNetwork& net, const TimeQueryArgs& args);

// The whole-day ULTRA gate of the stop matrix, after resolve_time_query:
// router "raptor" or "auto", no exclusions (has_exclusions of the query's
// masks), whole-day shortcuts and a
// walking graph installed, and an origin whose stop coordinate snaps.  When
// it opens, the walking options are checked (their refusal returned) and
// the query runs door to door on RAPTOR; otherwise they are ignored.
QueryResult<void> open_door_to_door(const TransportNetwork& net, TimeQuery& query, std::string_view router,
                                    const WalkingArgs& walking);

// The request every (slot, origin) row of the query shares, less its origin
// and departure.
Request prototype_request(const TimeQuery& query);

// The rows of the query over `prototype`: per slot, per origin, boarding at
// the origin.
routers::raptor::matrices::OriginGrid origin_grid(const TimeQuery& query, const Request& prototype);

// `count` cells filled by `fill(engine, cells)` on the trip-based engine of
// the query's date over the base footpaths (around the stored set of that
// date text, else owning one computed for the call).  An allocation that
// fails is an error value.
template <class Fill>
TbtrResult<memory::ResultBuffer<std::uint32_t>> tbtr_cells(const TransportNetwork& net, const TimeQuery& query,
                                                           std::size_t count, Fill&& fill) {
  auto engine = tbtr_engine(net, net.transfers, query.date, query.services, query.previous_services);
  if (!engine) return std::unexpected(engine.error());
  auto cells = memory::ResultBuffer<std::uint32_t>::uninitialised(count);
  if (auto done = fill(*engine, cells.span()); !done) return std::unexpected(done.error());
  return cells;
}

// The 0-based rank of each percentile among `marks` sorted values, in order.
std::vector<std::size_t> percentile_ranks(std::span<const double> percentiles, std::size_t marks);

}  // namespace pelmor_network::queries
