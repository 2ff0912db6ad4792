#pragma once
// Worker pools: the one place that turns a query's `workers` argument into
// the pool its parallel work runs on.  No count: the job runs on the calling
// thread and its parallel loops on the process-wide pool.  A count n: a pool
// of n threads built for this call and dropped at its end.
#include <cstddef>
#include <optional>
#include <string_view>

#include <oneapi/tbb/task_arena.h>

#include "logging.hpp"

namespace pelmor_py::workers {

// Thread count of the pool the current thread runs in (the process-wide
// pool's size outside every pool).
std::size_t current_width() noexcept;

// Builds the per-call pool; nullopt when it cannot be built.
std::optional<std::size_t> pool_width(std::size_t requested) noexcept;

void log_entry(std::string_view label) noexcept;

// Runs `job` on the chosen pool.  Callers release the interpreter lock
// first.  A failure inside the job is re-thrown on the calling thread.
template <class Job>
auto with_workers(std::string_view label, std::optional<std::size_t> workers, Job&& job) -> decltype(job()) {
  if (workers) {
    if (const auto width = pool_width(*workers)) {
      tbb::task_arena arena(static_cast<int>(*width));
      return arena.execute([&]() -> decltype(job()) {
        log_entry(label);
        return job();
      });
    }
  }
  log_entry(label);
  return job();
}

PyMethodDef& probe_workers_def();

}  // namespace pelmor_py::workers
