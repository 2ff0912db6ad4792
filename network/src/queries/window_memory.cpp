// The memory check of window queries.
#include "pelmor_network/queries/window_memory.hpp"

#include <fmt/format.h>

#include "pelmor_core/memory/budget.hpp"
#include "pelmor_core/routers/common/fan_out.hpp"

namespace pelmor_network::queries {

namespace {

using pelmor_core::memory::saturating_product;
using pelmor_core::memory::saturating_sum;
using pelmor_core::routers::common::fan_out_width;
namespace matrices = pelmor_core::routers::raptor::matrices;

// A result cell is one 32-bit travel time, or 4 bytes.
constexpr std::uint64_t kCell = sizeof(std::uint32_t);

}  // namespace

// Computes per_worker × workers + shared with saturating arithmetic, so an overflow clamps at the
// maximum and fails any budget.
std::uint64_t WindowMemory::total() const { return saturating_sum(saturating_product(per_worker, workers), shared); }

// Each worker needs its search workspace plus the window's working bytes, and the result needs 4
// bytes per cell. For example, 2,000,000 cells give 8,000,000 shared bytes.
WindowMemory departure_window_memory(std::uint32_t window, std::size_t stops, std::size_t row_cells,
                                     matrices::WindowRow row, std::uint64_t workspace, std::size_t requests,
                                     std::uint64_t cells) {
  const std::uint64_t marks = matrices::window_marks(window);
  const std::uint64_t working = matrices::window_working_bytes(marks, stops, row_cells, row);
  return WindowMemory{marks, saturating_sum(workspace, working), fan_out_width(requests),
                      saturating_product(cells, kCell)};
}

// Each worker holds marks × 4 bytes of durations, and the shared part counts those durations once
// more on top of the result cells.
WindowMemory arrival_window_memory(std::uint64_t marks, std::size_t requests, std::uint64_t cells) {
  const std::uint64_t durations = saturating_product(marks, kCell);
  return WindowMemory{marks, durations, fan_out_width(requests),
                      saturating_sum(durations, saturating_product(cells, kCell))};
}

QueryResult<void> check_window_memory(const WindowMemory& need, std::uint64_t budget) {
  const std::uint64_t total = need.total();
  // A total exactly equal to the budget is accepted.
  if (total <= budget) return {};
  return refuse(ErrorKind::Memory,
                fmt::format("a window of {} minute marks needs {} bytes ({} per worker on {} workers and {} for the "
                            "result), more than the {} bytes this process can still hold; narrow it or use fewer "
                            "workers",
                            need.marks, total, need.per_worker, need.workers, need.shared, budget));
}

// Checks against the budget that memory_budget() reports for this process.
QueryResult<void> check_window_memory(const WindowMemory& need) {
  return check_window_memory(need, pelmor_core::memory::memory_budget());
}

}  // namespace pelmor_network::queries
