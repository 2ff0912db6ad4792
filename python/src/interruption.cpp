// Interruptions raised inside the log dispatch, kept until the method that logged returns.
#include <atomic>
#include <utility>

#include "py.hpp"

namespace pelmor_py::interruption {

namespace {

// The kept exception, touched only with the interpreter lock held; the flag
// lets a returning method skip the lookup when nothing is kept.
std::atomic<bool> g_kept{false};
PyObject* g_type = nullptr;
PyObject* g_value = nullptr;
PyObject* g_traceback = nullptr;

bool is_interruption(PyObject* type) noexcept {
  return PyExceptionClass_Check(type) && !PyErr_GivenExceptionMatches(type, PyExc_Exception);
}

}  // namespace

void keep_or_drop(PyObject* type, PyObject* value, PyObject* traceback) noexcept {
  if (type && !g_kept.load(std::memory_order_relaxed) && is_interruption(type)) {
    g_type = type;
    g_value = value;
    g_traceback = traceback;
    g_kept.store(true, std::memory_order_relaxed);
    return;
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
}

PyObject* at_return(PyObject* result) noexcept {
  if (g_kept.load(std::memory_order_relaxed)) {
    g_kept.store(false, std::memory_order_relaxed);
    PyObject* type = std::exchange(g_type, nullptr);
    PyObject* value = std::exchange(g_value, nullptr);
    PyObject* traceback = std::exchange(g_traceback, nullptr);
    Py_XDECREF(result);
    // The method's own failure, if any, becomes the interruption's context.
    PyObject *failure_type = nullptr, *failure = nullptr, *failure_traceback = nullptr;
    PyErr_Fetch(&failure_type, &failure, &failure_traceback);
    if (failure_type) {
      PyErr_NormalizeException(&failure_type, &failure, &failure_traceback);
      if (failure_traceback) PyException_SetTraceback(failure, failure_traceback);
    }
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback) PyException_SetTraceback(value, traceback);
    if (failure && failure != value) PyException_SetContext(value, std::exchange(failure, nullptr));
    Py_XDECREF(failure_type);
    Py_XDECREF(failure);
    Py_XDECREF(failure_traceback);
    PyErr_Restore(type, value, traceback);
    return nullptr;
  }
  // A signal that arrived while the lock was released: its handler runs now,
  // before the result is handed over (only ever on the main thread).
  if (result && PyErr_CheckSignals() < 0) {
    Py_DECREF(result);
    return nullptr;
  }
  return result;
}

}  // namespace pelmor_py::interruption
