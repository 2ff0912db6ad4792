#pragma once
// Helpers of the binding tests that run inside an embedded interpreter: its
// start as the interpreter the module is built for, the test base that starts
// it, the Python error a body raised, and small readers of Python values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "py.hpp"

namespace pelmor_test::embedded {

using pelmor_py::PyErrSet;
using pelmor_py::Ref;

// Starts the interpreter once per process as the Python the module is built
// for (its virtual environment and site packages included, NumPy among
// them), not as whatever Python the test binary was linked against.
inline void start_interpreter() {
  if (Py_IsInitialized()) return;
  PyConfig config;
  PyConfig_InitPythonConfig(&config);
#ifdef PELMOR_TEST_PYTHON
  PyStatus status = PyConfig_SetBytesString(&config, &config.program_name, PELMOR_TEST_PYTHON);
  if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
#else
  PyStatus status = Py_InitializeFromConfig(&config);
#endif
  PyConfig_Clear(&config);
  if (PyStatus_Exception(status)) Py_ExitStatusException(status);
}

class Embedded : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_interpreter(); }
};

// The pending error's type and first argument (its message); cleared.
struct Raised {
  PyObject* type = nullptr;
  std::string message;
};

template <class F>
inline Raised raised_by(F&& body) {
  try {
    body();
  } catch (const PyErrSet&) {
    Raised r;
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    r.type = type;
    Ref args = Ref::steal(PyObject_GetAttrString(value, "args"));
    if (args && PyTuple_Check(args.get()) && PyTuple_GET_SIZE(args.get()) > 0) {
      Ref s = Ref::steal(PyObject_Str(PyTuple_GET_ITEM(args.get(), 0)));
      r.message = PyUnicode_AsUTF8(s.get());
    }
    Py_XDECREF(type);  // the exception classes are immortal for our purposes
    Py_XDECREF(value);
    Py_XDECREF(tb);
    PyErr_Clear();
    return r;
  }
  ADD_FAILURE() << "no Python error raised";
  return {};
}

inline std::string repr(PyObject* o) {
  Ref s = Ref::steal(PyObject_Repr(o));
  return PyUnicode_AsUTF8(s.get());
}

inline std::vector<std::string> keys(PyObject* dict) {
  std::vector<std::string> out;
  PyObject *k, *v;
  Py_ssize_t pos = 0;
  while (PyDict_Next(dict, &pos, &k, &v)) out.emplace_back(PyUnicode_AsUTF8(k));
  return out;
}

inline PyObject* item(PyObject* dict, const char* key) { return PyDict_GetItemString(dict, key); }
inline PyObject* leg_at(const Ref& journey, Py_ssize_t i) { return PyList_GET_ITEM(item(journey.get(), "legs"), i); }

inline Ref eval(const char* expression) {
  PyObject* main = PyImport_AddModule("__main__");
  PyObject* globals = PyModule_GetDict(main);
  Ref r = Ref::steal(PyRun_String(expression, Py_eval_input, globals, globals));
  if (!r) PyErr_Print();
  return r;
}

}  // namespace pelmor_test::embedded
