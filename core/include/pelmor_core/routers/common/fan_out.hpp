#pragma once
// The parallel fan-out over requests shared by every router's products.
#include <algorithm>
#include <cstddef>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "pelmor_core/routers/common/progress.hpp"

namespace pelmor_core::routers::common {

// How many workers a fan-out over `count` requests runs on at once from here:
// the width of the current task arena, at most one per request.
inline std::size_t fan_out_width(std::size_t count) {
  return std::min(count, static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()));
}

// Splits [0, count) over the current task arena and calls `body(index,
// workspace)` once per request with a default-constructed Workspace owned by
// the running worker for the whole call, then `progress` once.  The body
// prepares the workspace for its request and writes its own result, so
// results never depend on the schedule.
template <class Workspace, class Body>
void for_each_request(std::size_t count, const Progress& progress, Body&& body) {
  if (count == 0) return;
  tbb::enumerable_thread_specific<Workspace> workspaces;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count), [&](const tbb::blocked_range<std::size_t>& range) {
    Workspace& workspace = workspaces.local();
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      body(i, workspace);
      if (progress) progress();
    }
  });
}

}  // namespace pelmor_core::routers::common
