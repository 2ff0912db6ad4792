// Worker pools: per-call pools of exactly the requested width, the
// process-wide worker limit they need, and the `_probe_workers` test seam.
#include "workers.hpp"

#include <algorithm>
#include <exception>
#include <latch>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>

#include "args.hpp"
#include "params.hpp"

namespace pelmor_py::workers {

namespace {

std::size_t default_width() noexcept { return static_cast<std::size_t>(tbb::info::default_concurrency()); }

// The thread library never runs more worker threads than this, whatever
// limit is asked for.
std::size_t worker_ceiling() noexcept { return std::max<std::size_t>(256, 4 * default_width()); }

// The thread library caps its worker threads process-wide (by default one
// fewer than the process-wide pool's width) and, with several limit objects
// alive, obeys the smallest.  So one holder keeps a single limit sized for
// the process-wide pool plus every per-call pool alive in any thread, and
// replaces it as pools come and go.
class WorkerLimit {
 public:
  // Makes room for `width` more worker threads; false when the library
  // cannot run that many.
  bool reserve(std::size_t width) {
    std::lock_guard lock(mutex_);
    if (default_width() + reserved_ + width > worker_ceiling()) return false;
    reserved_ += width;
    apply();
    return true;
  }

  void release(std::size_t width) noexcept {
    std::lock_guard lock(mutex_);
    reserved_ -= width;
    try {
      apply();
    } catch (...) {
    }
  }

 private:
  // The new limit is built before the old one is dropped, so the effective
  // limit steps straight from the old value to the new one.
  void apply() {
    std::unique_ptr<tbb::global_control> next;
    if (reserved_ > 0)
      next = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                   default_width() + reserved_);
    limit_ = std::move(next);
  }

  std::mutex mutex_;
  std::size_t reserved_ = 0;
  std::unique_ptr<tbb::global_control> limit_;
};

// Never destroyed: queries may still be running in daemon threads while the
// process exits.
WorkerLimit& worker_limit() {
  static WorkerLimit* limit = new WorkerLimit;
  return *limit;
}

// Holds a reservation for one call.
class Reservation {
 public:
  explicit Reservation(std::size_t width) : width_(width), held_(worker_limit().reserve(width)) {}
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  ~Reservation() {
    if (held_) worker_limit().release(width_);
  }
  bool held() const { return held_; }

 private:
  std::size_t width_;
  bool held_;
};

// What the calling thread waits on; shared with the task so that the pool
// thread may finish signalling after the caller has moved on.
struct Completion {
  std::latch done{1};
  std::exception_ptr failure;
};

}  // namespace

std::size_t current_width() noexcept {
  return static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
}

std::optional<std::size_t> pool_width(std::size_t requested) noexcept {
  if (requested == 0) return default_width();
  if (requested > worker_ceiling()) return std::nullopt;
  return requested;
}

void log_entry(std::string_view label) noexcept {
  try {
    logging::emit_full(logging::kMatrix, logging::kDebug,
                       [&] { return fmt::format("{} on {} workers", label, current_width()); });
  } catch (...) {
  }
}

bool run_on_own_pool(std::size_t width, const std::function<void()>& task) {
  auto completion = std::make_shared<Completion>();
  {
    std::optional<Reservation> reservation;
    try {
      reservation.emplace(width);
    } catch (...) {
      return false;
    }
    if (!reservation->held()) return false;
    // No slot is kept for the calling thread: every one of the `width`
    // threads is a pool thread, and the caller only waits.
    tbb::task_arena arena(static_cast<int>(width), 0);
    try {
      arena.initialize();
      arena.enqueue([&task, completion] {
        try {
          task();
        } catch (...) {
          completion->failure = std::current_exception();
        }
        completion->done.count_down();
      });
    } catch (...) {
      return false;
    }
    completion->done.wait();
  }
  if (completion->failure) std::rethrow_exception(completion->failure);
  return true;
}

std::function<void(const std::function<void(bool)>&)> fare_refinement_pool(std::optional<std::size_t> fare_workers) {
  return [fare_workers](const std::function<void(bool)>& job) {
    const auto log = [](std::size_t width) noexcept {
      try {
        logging::emit_full(logging::kMatrix, logging::kDebug,
                           [&] { return fmt::format("fare refinement on {} workers", width); });
      } catch (...) {
      }
    };
    const std::size_t requested = fare_workers ? *fare_workers : std::clamp<std::size_t>(current_width(), 1, 4);
    if (const auto width = pool_width(requested)) {
      if (run_on_own_pool(*width, [&] {
            log(current_width());
            job(true);
          }))
        return;
    }
    log(1);
    job(false);
  };
}

namespace {

constexpr auto kProbeWorkers = params::module_function("_probe_workers", params::NoneDefault<std::uint64_t>{"workers"});

PyObject* probe_workers(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const auto [workers] = kProbeWorkers.extract(kProbeWorkers.parse(args, nargs, kwnames));
    std::size_t width;
    {
      NoGil released;
      width = with_workers("probe", workers, [] { return current_width(); });
    }
    return to_py(static_cast<unsigned long long>(width));
  });
}

const std::string kProbeWorkersDoc = kProbeWorkers.doc(
    "The width `with_workers` would run at \xe2\x80\x94 the test seam for the\n"
    "mechanism itself.");

}  // namespace

PyMethodDef& probe_workers_def() {
  static PyMethodDef def = kProbeWorkers.def(&probe_workers, kProbeWorkersDoc);
  return def;
}

}  // namespace pelmor_py::workers
