#pragma once
// Where a query runs its parallel work: on the pool the caller chose, entered
// only once every argument has been checked.
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace pelmor_network::queries {

struct WorkerPool {
  // Runs the job on the chosen pool and returns when it is done, re-throwing
  // what it threw.  Empty: the job runs on the calling thread.
  std::function<void(const std::function<void()>&)> enter;

  template <class Job>
  auto run(Job&& job) const -> decltype(job()) {
    using Result = decltype(job());
    if (!enter) return job();
    if constexpr (std::is_void_v<Result>) {
      enter([&] { job(); });
    } else {
      std::optional<Result> result;
      enter([&] { result.emplace(job()); });
      return std::move(*result);
    }
  }
};

}  // namespace pelmor_network::queries
