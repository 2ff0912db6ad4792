#include "py.hpp"

#include <exception>
#include <new>
#include <stdexcept>

#include "pelmor_core/invariant.hpp"

namespace pelmor_py {

void raise(PyObject* type, std::string_view message) {
  Ref text = Ref::steal(PyUnicode_FromStringAndSize(message.data(), Py_ssize_t(message.size())));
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
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "unexpected failure in _pelmor");
  }
  return nullptr;
}

}  // namespace pelmor_py
