// Door-to-door cost rows of a stop cost matrix under whole-day ULTRA shortcuts.
#include "pelmor_network/ultra_cost_rows.hpp"

#include <utility>

#include "pelmor_network/ultra.hpp"

namespace pelmor_network {

namespace {

namespace cp = routers::raptor::cost_products;
using routers::router::Request;
using routers::router::StopOffset;
using timetable::StopIdx;

}  // namespace

// Origins that snap to the walking graph walk to their nearby stops, route over whole-day
// shortcuts when stored and end on the targets' egress walks; the others start at their own stop
// and route over the plain transfers; rows come back in origin order.
std::vector<cp::CostColumns> ultra_cost_rows(const TransportNetwork& net, const streets::graph::StreetNetwork& g,
                                             std::span<const StopIdx> origins, std::span<const StopIdx> targets,
                                             std::uint32_t departure, const points::WalkLimits& limits,
                                             const Request& prototype, const routers::raptor::costs::CostInputs& inputs,
                                             const routers::common::Progress& progress) {
  const points::LocationAccess located = points::matrix_location_access(net, g, origins, limits);
  std::vector<Request> snapped, unsnapped;
  std::vector<cp::AccessMetres> access_metres;
  std::vector<std::size_t> snapped_rows, unsnapped_rows;
  for (std::size_t i = 0; i < origins.size(); ++i) {
    Request request = prototype;
    // The prototype's egress and access are cleared so each row carries only its own access.
    request.egress.clear();
    request.departure = departure;
    request.access.clear();
    if (located.snapped[i]) {
      cp::AccessMetres metres;
      for (const auto& walk : located.rows[i]) {
        // Each reached stop becomes an access offset with its walking seconds, and its metres are
        // kept per stop for the cost columns.
        request.access.emplace_back(walk.stop, walk.seconds);
        metres[walk.stop] = walk.meters;
      }
      snapped.push_back(std::move(request));
      access_metres.push_back(std::move(metres));
      snapped_rows.push_back(i);
    } else {
      // An origin that does not snap boards at its own stop with zero access time.
      request.access.assign(1, StopOffset{origins[i], 0});
      unsnapped.push_back(std::move(request));
      unsnapped_rows.push_back(i);
    }
  }

  // One default row per origin is made first, so both groups can write into their origins'
  // positions.
  std::vector<cp::CostColumns> out(origins.size(), cp::CostColumns(inputs));
  if (!snapped.empty()) {
    std::vector<std::vector<cp::EgressEntry>> egress;
    egress.reserve(targets.size());
    // One egress table per target, in target order, so an egress index is a target position.
    for (const auto& table : points::matrix_target_egress(net, g, targets, limits)) {
      auto& entries = egress.emplace_back();
      entries.reserve(table.size());
      for (const auto& e : table) entries.push_back(cp::EgressEntry{e.stop, e.seconds, e.meters});
    }
    const transfers::Transfers* shortcuts = whole_day_ultra(net);
    auto rows = cp::cost_matrix_to_points_with_progress<cp::CostColumns>(
        net.timetable(), shortcuts ? *shortcuts : net.transfers, snapped, access_metres, egress, inputs, progress);
    for (std::size_t k = 0; k < rows.size(); ++k) {
      // Point-matrix columns are numbered by position in targets and are mapped here to the
      // target's stop value; with targets {StopIdx(7), StopIdx(3)}, column 1 becomes 3.
      for (std::uint32_t& to : rows[k].to) to = targets[to].value;
      // snapped_rows[k] is the origin position of the k-th snapped request.
      out[snapped_rows[k]] = std::move(rows[k]);
    }
  }
  if (!unsnapped.empty()) {
    auto rows = cp::cost_matrix_with_progress<cp::CostColumns>(net.timetable(), net.transfers, unsnapped, targets,
                                                               inputs, progress);
    // Unsnapped rows go to their origin positions the same way, through unsnapped_rows.
    for (std::size_t k = 0; k < rows.size(); ++k) out[unsnapped_rows[k]] = std::move(rows[k]);
  }
  return out;
}

}  // namespace pelmor_network
