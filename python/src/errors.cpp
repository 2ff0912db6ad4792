// Refusals of the engine's queries raised as Python exceptions.
#include "errors.hpp"

#include "py.hpp"

namespace pelmor_py {

void raise_query(const pelmor_network::queries::QueryError& error) {
  using pelmor_network::queries::ErrorKind;
  // Starting at ValueError means any kind the switch does not name still raises a ValueError.
  PyObject* type = PyExc_ValueError;
  switch (error.kind) {
    case ErrorKind::Interrupted:
      raise();  // the reporting's own error is set
    case ErrorKind::Value:
      type = PyExc_ValueError;
      break;
    case ErrorKind::Key:
      type = PyExc_KeyError;
      break;
    case ErrorKind::Type:
      type = PyExc_TypeError;
      break;
    case ErrorKind::Memory:
      type = PyExc_MemoryError;
      break;
    case ErrorKind::NotImplemented:
      type = PyExc_NotImplementedError;
      break;
    case ErrorKind::Overflow:
      type = PyExc_OverflowError;
      break;
    case ErrorKind::Runtime:
      type = PyExc_RuntimeError;
      break;
  }
  // Every kind that breaks out of the switch reaches here and raises its chosen type with the
  // refusal's message as the exception text.
  raise(type, error.message);
}

}  // namespace pelmor_py
