#pragma once
// The thin layer between the CPython C API and the rest of the module:
// owned references, errors as C++ exceptions inside method bodies, the
// boundary wrapper that turns them back into Python errors, and GIL release
// (borrow flags are in borrow.hpp).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace pelmor_py {

// An owned (strong) reference.  Null only when empty or moved from.
class Ref {
 public:
  Ref() = default;
  static Ref steal(PyObject* p) { return Ref(p); }
  static Ref borrow(PyObject* p) {
    Py_XINCREF(p);
    return Ref(p);
  }
  Ref(const Ref& o) : p_(o.p_) { Py_XINCREF(p_); }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit Ref(PyObject* p) : p_(p) {}
  PyObject* p_ = nullptr;
};

// Thrown inside method bodies once a Python error is set; the boundary
// returns NULL with that error in place.
struct PyErrSet {};

[[noreturn]] inline void raise() { throw PyErrSet{}; }
[[noreturn]] void raise(PyObject* type, std::string_view message);
[[noreturn]] inline void value_error(std::string_view m) { raise(PyExc_ValueError, m); }
[[noreturn]] inline void type_error(std::string_view m) { raise(PyExc_TypeError, m); }
[[noreturn]] inline void key_error(std::string_view m) { raise(PyExc_KeyError, m); }
[[noreturn]] inline void runtime_error(std::string_view m) { raise(PyExc_RuntimeError, m); }

// Takes ownership of a new reference returned by the C API; raises when it is NULL.
inline Ref check(PyObject* p) {
  if (!p) raise();
  return Ref::steal(p);
}
inline void check_status(int status) {
  if (status < 0) raise();
}

// Runs a body at the interpreter boundary: the returned Ref becomes the new
// reference handed to the interpreter; every C++ exception becomes a Python
// error (a broken invariant keeps its fixed message) and never unwinds into
// the interpreter.
PyObject* translate_current_exception() noexcept;

// The call under way on this thread: its function name, set when its
// arguments are parsed, so that a failed allocation that no query named
// still says which call could not hold its working memory.
namespace current_call {
void enter(const char* function) noexcept;
}  // namespace current_call

// Interruptions raised where no caller sees them: a KeyboardInterrupt or
// SystemExit (any exception that is not an Exception) raised inside the log
// dispatch, on whichever thread delivered the record.  The dispatch's other
// exceptions are dropped; these are kept until a method returns, which then
// raises the interruption in place of its result, as a Ctrl-C during the
// call would have without logging.
namespace interruption {
// With the lock held: keeps the exception of PyErr_Fetch (its references are
// stolen) when it is an interruption, else drops it.  The first kept wins.
void keep_or_drop(PyObject* type, PyObject* value, PyObject* traceback) noexcept;
// With the lock held, as a method returns `result` (NULL with an error set
// when it failed): the kept interruption, or a signal the interpreter has
// pending, is raised in place of the result (an error already set becomes its
// context) and NULL returned; otherwise `result` unchanged.
PyObject* at_return(PyObject* result) noexcept;
}  // namespace interruption

template <class F>
PyObject* boundary(F&& body) noexcept {
  PyObject* result = nullptr;
  current_call::enter(nullptr);
  try {
    Ref r = body();
    result = r.release();
  } catch (...) {
    result = translate_current_exception();
  }
  return interruption::at_return(result);
}

inline Ref none() { return Ref::borrow(Py_None); }

// Interpreter shutdown.  Once the interpreter has begun to shut down, a
// thread that takes its lock again is ended by the interpreter from inside
// our C++ frames, which aborts the process.  From the moment the module's
// exit hook runs (before the interpreter marks itself finalizing), threads
// other than the one shutting down no longer take the lock: a thread coming
// back from a released section parks for good, a log record is dropped.
// After the interpreter has finalized, the process's exit waits (up to a
// limit) for threads still working inside released sections, so that no
// library state they use is torn down under them.
namespace shutdown {
// Registers the exit hooks with `atexit`; called once at module creation.
void install();
// Around the work of a released section: a thread counts as working from
// `release` until `released`.
void release() noexcept;
void released() noexcept;
// Before a thread takes the lock it released or never had: false when it
// must not take it.  After true, call `leave()` once done with the lock.
bool enter() noexcept;
void leave() noexcept;
// Blocks the calling thread for good.
[[noreturn]] void park() noexcept;
}  // namespace shutdown

// Releases the interpreter lock for its scope.  Nothing Python may be touched
// inside; exceptions thrown inside propagate after the lock is taken back.
// During interpreter shutdown a thread other than the shutting-down one
// never comes back from the scope (see `shutdown`).
class NoGil {
 public:
  NoGil() : state_((shutdown::release(), PyEval_SaveThread())) {}
  ~NoGil() {
    shutdown::released();
    if (!shutdown::enter()) shutdown::park();
    PyEval_RestoreThread(state_);
    shutdown::leave();
  }
  NoGil(const NoGil&) = delete;
  NoGil& operator=(const NoGil&) = delete;

 private:
  PyThreadState* state_;
};

// The interpreter lock taken back for the scope by a thread that released it
// (or never held it).
class GilHeld {
 public:
  GilHeld() : state_(PyGILState_Ensure()) {}
  ~GilHeld() { PyGILState_Release(state_); }
  GilHeld(const GilHeld&) = delete;
  GilHeld& operator=(const GilHeld&) = delete;

 private:
  PyGILState_STATE state_;
};

// `call()` with the interpreter lock released: an engine query, whose result
// is converted once the lock is held again.
template <class Call>
auto released(Call&& call) -> decltype(call()) {
  NoGil lock_released;
  return call();
}

// Conversions from C++ values to new Python objects.
inline Ref to_py(bool v) { return Ref::borrow(v ? Py_True : Py_False); }
inline Ref to_py(int v) { return check(PyLong_FromLong(v)); }
inline Ref to_py(long v) { return check(PyLong_FromLong(v)); }
inline Ref to_py(long long v) { return check(PyLong_FromLongLong(v)); }
inline Ref to_py(unsigned v) { return check(PyLong_FromUnsignedLong(v)); }
inline Ref to_py(unsigned long v) { return check(PyLong_FromUnsignedLong(v)); }
inline Ref to_py(unsigned long long v) { return check(PyLong_FromUnsignedLongLong(v)); }
inline Ref to_py(double v) { return check(PyFloat_FromDouble(v)); }
inline Ref to_py(std::string_view s) { return check(PyUnicode_FromStringAndSize(s.data(), Py_ssize_t(s.size()))); }
inline Ref to_py(const char* s) { return to_py(std::string_view(s)); }
inline Ref to_py(const std::string& s) { return to_py(std::string_view(s)); }
inline Ref to_py(Ref r) { return r; }
inline Ref bytes_to_py(std::string_view s) { return check(PyBytes_FromStringAndSize(s.data(), Py_ssize_t(s.size()))); }

// A tuple of converted values.
template <class... T>
Ref tuple(T&&... values) {
  Ref items[] = {to_py(std::forward<T>(values))...};
  Ref t = check(PyTuple_New(sizeof...(T)));
  for (std::size_t i = 0; i < sizeof...(T); ++i) PyTuple_SET_ITEM(t.get(), Py_ssize_t(i), items[i].release());
  return t;
}

// A new list of Python floats.
inline Ref float_list(std::span<const double> values) {
  Ref list = check(PyList_New(Py_ssize_t(values.size())));
  for (std::size_t i = 0; i < values.size(); ++i)
    PyList_SET_ITEM(list.get(), Py_ssize_t(i), to_py(values[i]).release());
  return list;
}

// Appends a new reference to a list.
inline void append(const Ref& list, Ref item) { check_status(PyList_Append(list.get(), item.get())); }
inline void set_item(const Ref& dict, const char* key, Ref value) {
  check_status(PyDict_SetItemString(dict.get(), key, value.get()));
}

}  // namespace pelmor_py
