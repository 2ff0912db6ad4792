// Refusals of the query methods raised as Python exceptions.
#include "errors.hpp"

#include "py.hpp"

namespace pelmor_py {

void raise_query(const pelmor_network::queries::QueryError& error) {
  using pelmor_network::queries::ErrorKind;
  PyObject* type = PyExc_ValueError;
  switch (error.kind) {
    case ErrorKind::Interrupted: raise();  // the reporting's own error is set
    case ErrorKind::Value: type = PyExc_ValueError; break;
    case ErrorKind::Key: type = PyExc_KeyError; break;
    case ErrorKind::Type: type = PyExc_TypeError; break;
    case ErrorKind::Memory: type = PyExc_MemoryError; break;
    case ErrorKind::NotImplemented: type = PyExc_NotImplementedError; break;
    case ErrorKind::Overflow: type = PyExc_OverflowError; break;
    case ErrorKind::Runtime: type = PyExc_RuntimeError; break;
  }
  raise(type, error.message);
}

void raise_argument(const ArgumentError& error) { value_error(error.message()); }

void raise_stop_id(const pelmor_network::StopIdError& error) { key_error(error.message()); }

void raise_invalid_router(std::string_view name) { raise_argument(invalid_router(name)); }

void raise_tbtr(const pelmor_core::routers::tbtr::engine::TbtrError& error) {
  raise(PyExc_MemoryError, error.message());
}

void raise_mc(const pelmor_core::routers::mc::products::McError& error) { raise(PyExc_MemoryError, error.message()); }

void to_py_error(const pelmor_gtfs::Error& error) { value_error(pelmor_gtfs::error_chain(error)); }

}  // namespace pelmor_py
