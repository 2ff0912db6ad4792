#pragma once
// The frame every travel-time query shares, as the binding's older methods
// still call it: the engine's time query with its refusals raised, and the
// progress ticker's engine callback.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "exclusions.hpp"
#include "logging.hpp"
#include "pelmor_network/queries/time_query.hpp"
#include "points.hpp"

namespace pelmor_py::time_query {

using pelmor_network::TransportNetwork;
using pelmor_network::queries::origin_grid;
using pelmor_network::queries::percentile_ranks;
using pelmor_network::queries::prototype_request;
using pelmor_network::queries::Request;
using pelmor_network::queries::tbtr_cells;
using pelmor_network::queries::StopIdx;

// The label of the progress reports of every forward travel-time query.
inline constexpr std::string_view kLabel = pelmor_network::queries::kTimeLabel;
// The label of the progress reports of every arrive-by travel-time query.
using pelmor_network::queries::kArriveByLabel;

// The engine's travel-time query with the pool its work runs on.
struct TimeQuery : pelmor_network::queries::TimeQuery {
  std::optional<std::size_t> workers;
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

// pelmor_network::queries::resolve_time_query, refusals raised as Python
// exceptions.  Needs the interpreter lock.
TimeQuery resolve_time_query(const TransportNetwork& net, const TimeQueryArgs& args);

using points::WalkingArgs;

// pelmor_network::queries::open_door_to_door, refusals raised.
void open_door_to_door(const TransportNetwork& net, TimeQuery& query, std::string_view router, bool exclusions_given,
                       const WalkingArgs& walking);

// The engine progress callback of a ticker: empty when the ticker is
// disabled, so the engine then pays nothing for progress.
pelmor_core::routers::common::Progress progress_of(logging::ProgressTicker& ticker);

// `product(progress)` under one arrive-by ticker over `count` destinations.
template <class Product>
auto with_arrive_by_progress(std::size_t count, Product&& product) {
  logging::ProgressTicker ticker(std::string(kArriveByLabel), count);
  return product(progress_of(ticker));
}

}  // namespace pelmor_py::time_query
