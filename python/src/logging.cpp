// The log bridge: records, thresholds, phase timers and progress tickers handed to Python's logging.
#include "logging.hpp"

#include <fmt/format.h>

#include <limits>

#include "args.hpp"
#include "params.hpp"

namespace pelmor_py::logging {

namespace {

// Starts at the largest uint32, so no level below that value passes armed until set_log_level
// stores a real threshold.
std::atomic<std::uint32_t> g_threshold{std::numeric_limits<std::uint32_t>::max()};
// Filled once under the interpreter lock, never emptied.
std::atomic<PyObject*> g_dispatch{nullptr};

}  // namespace

// Callers check this before formatting a message, so logging that is switched off costs two atomic
// loads; both a high enough level and an installed dispatch are needed.
bool armed(std::uint32_t level) noexcept {
  return level >= g_threshold.load(std::memory_order_relaxed) &&
         g_dispatch.load(std::memory_order_acquire) != nullptr;
}

void deliver(std::string_view target, std::uint32_t level, std::string_view message,
             std::optional<std::string_view> phase, std::optional<double> elapsed,
             std::optional<Progress> progress) noexcept {
  PyObject* dispatch = g_dispatch.load(std::memory_order_acquire);
  if (!dispatch) return;
  // From the module's exit hook on, only the shutting-down thread delivers:
  // any other thread taking the lock then would be ended by the interpreter.
  if (!shutdown::enter()) return;
  // Its destructor calls shutdown::leave on every way out, including the finalizing early return
  // just below.
  struct Leave {
    ~Leave() { shutdown::leave(); }
  } leave;
#if PY_VERSION_HEX >= 0x030D0000
  // Checked only after enter, so an interpreter that is already finalizing is never asked for the
  // lock.
  if (Py_IsFinalizing()) return;
#else
  if (_Py_IsFinalizing()) return;
#endif
  const PyGILState_STATE gil = PyGILState_Ensure();
  {
    // Keep whatever error the thread had pending; the record must not
    // disturb the operation that logged.
    PyObject *et, *ev, *tb;
    // Fetching empties the thread's error indicator so the dispatch call starts clean; the restore
    // further down puts back exactly what was pending.
    PyErr_Fetch(&et, &ev, &tb);
    try {
      // Building the record or calling the dispatch may throw; the catch swallows it, and any
      // Python error the call set is still collected below.
      Ref record = tuple(target, level, message, phase ? to_py(*phase) : none(),
                         elapsed ? to_py(*elapsed) : none(),
                         progress ? tuple(progress->label, progress->done, progress->total) : none());
      Ref result = Ref::steal(PyObject_CallOneArg(dispatch, record.get()));
    } catch (...) {
    }
    // A Ctrl-C met inside the dispatch is raised when the method returns;
    // anything else it raised is dropped.
    PyObject *dt, *dv, *dtb;
    PyErr_Fetch(&dt, &dv, &dtb);
    interruption::keep_or_drop(dt, dv, dtb);
    PyErr_Restore(et, ev, tb);
  }
  PyGILState_Release(gil);
}

// Splits the nanoseconds into whole seconds and a remainder before converting, keeping sub-second
// precision on large counts: 2'500'000'000 ns gives 2 + 0.5 = 2.5 s. A reading earlier than start
// gives 0.
double seconds_since(std::chrono::steady_clock::time_point start) noexcept {
  const auto now = std::chrono::steady_clock::now();
  if (now < start) return 0.0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
  return double(ns / 1'000'000'000) + double(ns % 1'000'000'000) / 1e9;
}

// The start record goes out at debug level only when armed; the returned timer is what reports the
// finish.
PhaseTimer PhaseTimer::start(std::string_view target, std::string_view phase, std::string_view start_message,
                             std::string_view finish_message) {
  if (armed(kDebug)) deliver(target, kDebug, start_message, std::nullopt, std::nullopt, std::nullopt);
  return PhaseTimer(target, phase, finish_message);
}

// Rvalue-qualified, so a timer is finished once, through std::move; elapsed is measured first and
// formatted to one decimal, as in "loaded in 3.2 s".
void PhaseTimer::finish() && {
  const double elapsed = seconds_since(start_);
  if (!armed(kInfo)) return;
  deliver(target_, kInfo, fmt::format("{} in {:.1f} s", finish_, elapsed), phase_, elapsed, std::nullopt);
}

// step_ is total divided by 20 and rounded up, about 5 % per mark: total 45 gives (45 + 19) / 20 =
// 3. Tickers for fewer than 40 items, or created while info is not armed, never report.
ProgressTicker::ProgressTicker(std::string label, std::size_t total)
    : start_(std::chrono::steady_clock::now()),
      label_(std::move(label)),
      total_(total),
      step_(std::max<std::size_t>(1, (total + 19) / 20)),
      enabled_(total >= 40 && armed(kInfo)) {}

// done counts every tick atomically; only a tick landing on a multiple of step_ takes the mutex,
// and the loop then reports every mark not yet reported up to done, in order, even when threads
// race. With total 45 and step 3, the third tick reports 3 * 100 / 45 = 6 %.
void ProgressTicker::tick() noexcept {
  if (!enabled_) return;
  const std::size_t done = done_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (done % step_ != 0) return;
  std::lock_guard lock(mark_mutex_);
  for (std::size_t mark = last_mark_ + step_; mark <= done; mark = last_mark_ + step_) {
    last_mark_ = mark;
    const std::size_t percent = mark * 100 / total_;
    const double elapsed = seconds_since(start_);
    if (armed(kInfo)) {
      try {
        deliver(kMatrix, kInfo,
                fmt::format("{} {}% ({}/{} origins, {:.1f} s elapsed)", label_, percent, mark, total_, elapsed),
                std::nullopt, std::nullopt, Progress{label_, mark, total_});
      } catch (...) {
      }
    }
  }
}

// Sends the message to the bridge when armed, then raises it as a Python UserWarning with
// stacklevel 2; returns false when warnings.warn raised.
bool build_warning(std::string_view message) {
  if (armed(kWarning)) deliver(kBuild, kWarning, message, std::nullopt, std::nullopt, std::nullopt);
  try {
    Ref warnings = check(PyImport_ImportModule("warnings"));
    Ref warn = check(PyObject_GetAttrString(warnings.get(), "warn"));
    Ref args = tuple(message, Ref::borrow(PyExc_UserWarning), 2);
    check(PyObject_Call(warn.get(), args.get(), nullptr));
    return true;
  } catch (const PyErrSet&) {
    return false;
  }
}

namespace {

constexpr auto kSetLogLevel = params::module_function("set_log_level", params::Required<std::uint32_t>{"level"});
constexpr auto kInstallLogDispatch =
    params::module_function("install_log_dispatch", params::RequiredObject{"dispatch"});

// Any uint32 is accepted; 0 lets every level through.
PyObject* set_log_level(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const auto [level] = kSetLogLevel.extract(kSetLogLevel.parse(args, nargs, kwnames));
    g_threshold.store(level, std::memory_order_relaxed);
    return none();
  });
}

// The dispatch gets a new reference before the exchange; when one is already installed the
// exchange fails and that reference is dropped, so the first registration keeps its reference for
// good.
PyObject* install_log_dispatch(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const auto [dispatch] = kInstallLogDispatch.extract(kInstallLogDispatch.parse(args, nargs, kwnames));
    PyObject* expected = nullptr;
    Py_INCREF(dispatch);
    if (!g_dispatch.compare_exchange_strong(expected, dispatch, std::memory_order_acq_rel)) Py_DECREF(dispatch);
    return none();
  });
}

const std::string kSetLogLevelDoc = kSetLogLevel.doc("Arm the bridge: records at `level` and above get delivered.");
const std::string kInstallLogDispatchDoc = kInstallLogDispatch.doc(
    "Register the Python dispatch records are delivered through; the\n"
    "first registration wins.");

}  // namespace

// Function-local static: built on the first call and kept at a stable address for the module's
// method table.
PyMethodDef& set_log_level_def() {
  static PyMethodDef def = kSetLogLevel.def(&set_log_level, kSetLogLevelDoc);
  return def;
}

PyMethodDef& install_log_dispatch_def() {
  static PyMethodDef def = kInstallLogDispatch.def(&install_log_dispatch, kInstallLogDispatchDoc);
  return def;
}

}  // namespace pelmor_py::logging
