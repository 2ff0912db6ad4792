#pragma once
// Worker pools: the one place that turns a query's `workers` argument into
// the pool its parallel work runs on.  No count: the job runs on the calling
// thread and its parallel loops on the process-wide pool.  A count n: a pool
// of exactly n threads built for this call, the job handed to one of them,
// and the pool dropped at the call's end.
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>

#include "logging.hpp"

namespace pelmor_py::workers {

// Thread count of the pool the current thread runs in (the process-wide
// pool's size outside every pool).
std::size_t current_width() noexcept;

// Width of the per-call pool for a requested count; nullopt when it cannot
// be built.
std::optional<std::size_t> pool_width(std::size_t requested) noexcept;

void log_entry(std::string_view label) noexcept;

// Builds a pool of `width` threads, runs `task` on one of them while the
// calling thread waits outside the pool, then drops the pool.  False when
// the pool could not be built (the task has not run).  A failure thrown by
// the task is re-thrown here once the pool is dropped.
bool run_on_own_pool(std::size_t width, const std::function<void()>& task);

// Runs `job` on the chosen pool.  Callers release the interpreter lock
// first.  A failure inside the job is re-thrown on the calling thread.
template <class Job>
auto with_workers(std::string_view label, std::optional<std::size_t> workers, Job&& job) -> decltype(job()) {
  using Result = decltype(job());
  if (workers) {
    if (const auto width = pool_width(*workers)) {
      if constexpr (std::is_void_v<Result>) {
        if (run_on_own_pool(*width, [&] {
              log_entry(label);
              job();
            }))
          return;
      } else {
        std::optional<Result> result;
        if (run_on_own_pool(*width, [&] {
              log_entry(label);
              result.emplace(job());
            }))
          return std::move(*result);
      }
    }
  }
  log_entry(label);
  return job();
}

// The pool of the exact zone-fare refinement: `fare_workers` threads, or
// min(4, the width of the pool it is entered from), at least 1; built per
// call, logging "fare refinement on {} workers".  When it cannot be built
// the origins run on the calling thread ("fare refinement on 1 workers").
std::function<void(const std::function<void(bool)>&)> fare_refinement_pool(std::optional<std::size_t> fare_workers);

PyMethodDef& probe_workers_def();

}  // namespace pelmor_py::workers
