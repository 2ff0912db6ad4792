#pragma once
// The memory a window query will hold, checked against what the process can
// still take before any of it is taken.
#include <cstddef>
#include <cstdint>

#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_network/queries/error.hpp"

namespace pelmor_network::queries {

struct WindowMemory {
  std::uint64_t marks = 0;       // minute marks of the window
  std::uint64_t per_worker = 0;  // one worker's search workspace, samples and scratch
  std::size_t workers = 0;       // workers running at once
  std::uint64_t shared = 0;      // the result and what the workers share

  // per_worker x workers + shared, saturating.
  std::uint64_t total() const;
};

// A departure window of `window` seconds read off as rows of `row_cells`
// cells: per worker a search of `workspace` bytes plus the window's samples
// and scratch, on the workers a fan-out over `requests` requests runs at once
// from the calling thread's pool; shared, the result of `cells` values.
WindowMemory departure_window_memory(std::uint32_t window, std::size_t stops, std::size_t row_cells,
                                     routers::raptor::matrices::WindowRow row, std::uint64_t workspace,
                                     std::size_t requests, std::uint64_t cells);

// An arrival window of `marks` deadlines: per worker the durations of one
// cell at every mark, on the workers a fan-out over `requests` requests runs
// at once; shared, the marks and the result of `cells` values.
WindowMemory arrival_window_memory(std::uint64_t marks, std::size_t requests, std::uint64_t cells);

// Refused with the MemoryError "a window of {marks} minute marks needs {total}
// bytes ({per_worker} per worker on {workers} workers and {shared} for the
// result), more than the {budget} bytes this process can still hold; narrow
// it or use fewer workers" when the total passes the budget.
QueryResult<void> check_window_memory(const WindowMemory& need, std::uint64_t budget);

// check_window_memory against what the process can still take now: what is
// left under each of its limits once what it holds is counted.
QueryResult<void> check_window_memory(const WindowMemory& need);

}  // namespace pelmor_network::queries
