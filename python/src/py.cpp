// References, borrow flags, errors and conversions at the interpreter boundary.
#include "py.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <thread>

#include "pelmor_core/invariant.hpp"

namespace pelmor_py {

namespace current_call {

namespace {
thread_local const char* t_function = nullptr;
}  // namespace

void enter(const char* function) noexcept { t_function = function; }

}  // namespace current_call

void raise(PyObject* type, std::string_view message) {
  // A message may quote bytes that are not UTF-8 (a file name as the file
  // system holds it): those are shown as backslash escapes.
  Ref text = Ref::steal(PyUnicode_DecodeUTF8(message.data(), Py_ssize_t(message.size()), "backslashreplace"));
  if (text) PyErr_SetObject(type, text.get());
  throw PyErrSet{};
}

PyObject* translate_current_exception() noexcept {
  try {
    throw;
  } catch (const PyErrSet&) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without an exception set");
  } catch (const pelmor_core::InvariantError& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (const std::bad_alloc&) {
    // Naming the call needs no allocation of ours (a message that cannot be
    // made leaves the interpreter's own MemoryError).
    if (current_call::t_function) {
      PyErr_Format(PyExc_MemoryError, "the working memory of %s() cannot be held", current_call::t_function);
    } else {
      PyErr_NoMemory();
    }
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "unexpected failure in _pelmor");
  }
  return nullptr;
}

namespace shutdown {

namespace {

std::atomic<bool> g_closing{false};
// The thread that runs the exit hook, which goes on to finalize.
std::atomic<unsigned long> g_closing_thread{0};
// Threads between `enter` and `leave`: on their way to the lock, or
// delivering a log record.
std::atomic<std::int64_t> g_entering{0};
// Threads working inside released sections.
std::atomic<std::int64_t> g_working{0};

// How long the exit hook waits for threads already on their way to the lock.
constexpr auto kDrainLimit = std::chrono::seconds(10);

// Runs with the lock held, before the interpreter marks itself finalizing:
// closes the gate, then lets every thread that passed it before take the
// lock and finish what it started.
PyObject* on_exit(PyObject*, PyObject*) {
  g_closing_thread.store(PyThread_get_thread_ident());
  g_closing.store(true);
  const auto until = std::chrono::steady_clock::now() + kDrainLimit;
  while (g_entering.load() > 0 && std::chrono::steady_clock::now() < until) {
    Py_BEGIN_ALLOW_THREADS
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Py_END_ALLOW_THREADS
  }
  Py_RETURN_NONE;
}

// Runs at process exit, after the interpreter has finalized and before the
// libraries' static objects (the task pools' among them) are destroyed:
// threads still inside a query finish it, then park on their way back.
void on_process_exit() {
  const auto until = std::chrono::steady_clock::now() + kDrainLimit;
  while (g_working.load() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// In a forked child only the forking thread exists: nobody is on the way.
PyObject* on_fork_child(PyObject*, PyObject*) {
  g_entering.store(0);
  g_working.store(0);
  Py_RETURN_NONE;
}

PyMethodDef g_on_exit{"_pelmor_shutdown", &on_exit, METH_NOARGS, nullptr};
PyMethodDef g_on_fork_child{"_pelmor_after_fork", &on_fork_child, METH_NOARGS, nullptr};

}  // namespace

void install() {
  Ref atexit = check(PyImport_ImportModule("atexit"));
  Ref hook = check(PyCFunction_New(&g_on_exit, nullptr));
  check(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
  // Registered after the libraries loaded, so it runs before their static
  // objects are destroyed.
  static const bool registered = std::atexit(&on_process_exit) == 0;
  if (!registered) raise(PyExc_RuntimeError, "cannot register the process exit hook");
  Ref os = check(PyImport_ImportModule("os"));
  if (PyObject_HasAttrString(os.get(), "register_at_fork")) {
    Ref register_at_fork = check(PyObject_GetAttrString(os.get(), "register_at_fork"));
    Ref child = check(PyCFunction_New(&g_on_fork_child, nullptr));
    Ref no_args = check(PyTuple_New(0));
    Ref kwargs = check(PyDict_New());
    check_status(PyDict_SetItemString(kwargs.get(), "after_in_child", child.get()));
    check(PyObject_Call(register_at_fork.get(), no_args.get(), kwargs.get()));
  }
}

bool enter() noexcept {
  g_entering.fetch_add(1);
  if (g_closing.load() && PyThread_get_thread_ident() != g_closing_thread.load()) {
    g_entering.fetch_sub(1);
    return false;
  }
  return true;
}

void leave() noexcept { g_entering.fetch_sub(1); }

void release() noexcept { g_working.fetch_add(1); }

void released() noexcept { g_working.fetch_sub(1); }

void park() noexcept {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace shutdown

}  // namespace pelmor_py
