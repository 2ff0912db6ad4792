#include "workers.hpp"

#include <fmt/format.h>

#include <oneapi/tbb/info.h>

#include "args.hpp"

namespace pelmor_py::workers {

namespace {
// Larger requests are treated as a pool that cannot be built.
constexpr std::size_t kMaxPoolThreads = 4096;
}  // namespace

std::size_t current_width() noexcept {
  return static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
}

std::optional<std::size_t> pool_width(std::size_t requested) noexcept {
  if (requested == 0) return static_cast<std::size_t>(tbb::info::default_concurrency());
  if (requested > kMaxPoolThreads) return std::nullopt;
  return requested;
}

void log_entry(std::string_view label) noexcept {
  try {
    logging::emit_full(logging::kMatrix, logging::kDebug,
                       [&] { return fmt::format("{} on {} workers", label, current_width()); });
  } catch (...) {
  }
}

namespace {

PyObject* probe_workers(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    Args a("_probe_workers", {"workers"}, 0, args, nargs, kwnames);
    const auto workers = a.maybe<std::uint64_t>(0);
    std::size_t width;
    {
      NoGil released;
      width = with_workers("probe", workers, [] { return current_width(); });
    }
    return to_py(static_cast<unsigned long long>(width));
  });
}

}  // namespace

PyMethodDef& probe_workers_def() {
  static PyMethodDef def{"_probe_workers",
                         reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&probe_workers)),
                         METH_FASTCALL | METH_KEYWORDS,
                         "_probe_workers(workers=None)\n--\n\n"
                         "The width `with_workers` would run at \xe2\x80\x94 the test seam for the\n"
                         "mechanism itself."};
  return def;
}

}  // namespace pelmor_py::workers
