// The `departure` argument of the query methods: one time text or a list.
#include "departures.hpp"

#include <fmt/format.h>

namespace pelmor_py {

namespace {

// The message of the pending Python error, which is cleared; a leading
// "argument '{param}': " is dropped.
std::string take_error_reason(std::string_view param) {
  std::string text = "unknown error";
#if PY_VERSION_HEX >= 0x030C0000
  Ref value = Ref::steal(PyErr_GetRaisedException());
#else
  PyObject *type = nullptr, *raw = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &raw, &tb);
  PyErr_NormalizeException(&type, &raw, &tb);
  Ref value = Ref::steal(raw);
  Py_XDECREF(type);
  Py_XDECREF(tb);
#endif
  if (value) {
    Ref s = Ref::steal(PyObject_Str(value.get()));
    if (s) {
      Py_ssize_t n = 0;
      if (const char* p = PyUnicode_AsUTF8AndSize(s.get(), &n)) text.assign(p, std::size_t(n));
    }
  }
  PyErr_Clear();
  const std::string prefix = fmt::format("argument '{}': ", param);
  if (std::string_view(text).starts_with(prefix)) text.erase(0, prefix.size());
  return text;
}

}  // namespace

Departures Converter<Departures>::from(PyObject* o, std::string_view param) {
  if (PyUnicode_Check(o)) {
    Py_ssize_t n = 0;
    if (const char* s = PyUnicode_AsUTF8AndSize(o, &n)) return Departures{std::string(s, std::size_t(n))};
    // A str is One whatever it holds: text UTF-8 cannot hold is refused as such.
    not_utf8();
  }
  if (!PyList_Check(o) && !PyTuple_Check(o))
    argument_error(PyExc_TypeError, param,
                   fmt::format("expected a time of day 'HH:MM:SS' (str) or a list of them, not '{}'", type_name(o)));
  std::string many_failed;
  try {
    return Departures{convert<std::vector<std::string>>(o, param)};
  } catch (const PyErrSet&) {
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) throw;
    many_failed = take_error_reason(param);
  }
  argument_error(PyExc_TypeError, param,
                 fmt::format("expected a time of day 'HH:MM:SS' (str) or a list of them: {}", many_failed));
}

}  // namespace pelmor_py
