#pragma once
// The worker pool an engine query enters for its parallel work, as the
// `workers` argument of a method chooses it (see with_workers).
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pelmor_network/queries/worker_pool.hpp"
#include "workers.hpp"

namespace pelmor_py::workers {

// The pool of with_workers(label, workers, ...), entered by the query once its
// arguments are checked.  Callers release the interpreter lock around the query.
inline pelmor_network::queries::WorkerPool pool_of(std::string_view label, std::optional<std::size_t> workers) {
  return {
      [label = std::string(label), workers](const std::function<void()>& job) { with_workers(label, workers, job); }};
}

}  // namespace pelmor_py::workers
