#pragma once
// The frame every travel-time query shares: resolving a query's arguments
// with the interpreter lock held, its engine requests, and the progress
// ticker's engine callback.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exclusions.hpp"
#include "logging.hpp"
#include "pelmor_core/network/network.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/timetable.hpp"

namespace pelmor_py::time_query {

using pelmor_core::network::TransportNetwork;
using pelmor_core::routers::router::Exclusions;
using pelmor_core::routers::router::Request;
using pelmor_core::timetable::StopIdx;

// The label of the progress reports of every forward travel-time query.
inline constexpr std::string_view kLabel = "travel_time_matrix";

// A travel-time query after every check, ready for the worker pool.  The
// door-to-door arm over ULTRA shortcuts joins here with the street network.
struct TimeQuery {
  std::vector<StopIdx> origins;         // argument order, duplicates kept
  std::vector<std::uint32_t> slots;     // departures, argument order, duplicates kept
  std::vector<bool> services;           // of the date
  std::vector<bool> previous_services;  // of the day before
  std::shared_ptr<const Exclusions> exclusions;
  std::uint8_t max_transfers = 0;
  std::optional<std::size_t> workers;

  std::size_t row_count() const { return slots.size() * origins.size(); }
};

// The arguments of a travel-time query as the Python caller gave them.
struct TimeQueryArgs {
  std::span<const std::string> origin_ids;
  std::string_view date;
  std::span<const std::uint32_t> slots;
  std::uint8_t max_transfers = 0;
  std::string_view router;
  const exclusions::ExclusionLists& excluded;
  std::optional<std::size_t> workers;
};

// Checks a query in the fixed order of the stop matrix (router text, origin
// stops, service masks, exclusions, the router choice) and returns it
// resolved.  Refusals are raised as Python exceptions.  Needs the
// interpreter lock.
TimeQuery resolve_time_query(const TransportNetwork& net, const TimeQueryArgs& args);

// The request every (slot, origin) row of the query shares, less its origin
// and departure.
Request prototype_request(const TimeQuery& query);

// The rows of the query over `prototype`: per slot, per origin, boarding at
// the origin.
pelmor_core::routers::raptor::matrices::OriginGrid origin_grid(const TimeQuery& query, const Request& prototype);

// The engine progress callback of a ticker: empty when the ticker is
// disabled, so the engine then pays nothing for progress.
pelmor_core::routers::raptor::Progress progress_of(logging::ProgressTicker& ticker);

}  // namespace pelmor_py::time_query
