// File-system path arguments encoded as Python's own file functions encode them.
#include "paths.hpp"

#include <fmt/format.h>

#include <cstring>

namespace pelmor_py {

namespace {

std::string bytes_of(const Ref& bytes) {
  return std::string(PyBytes_AS_STRING(bytes.get()), std::size_t(PyBytes_GET_SIZE(bytes.get())));
}

}  // namespace

FsPath Converter<FsPath>::from(PyObject* given, std::string_view param) {
  // A path object (pathlib.Path, os.DirEntry) stands for the str it gives.
  Ref spelled;
  PyObject* o = given;
  if (!PyUnicode_Check(o) && !PyBytes_Check(o) && PyObject_HasAttrString(o, "__fspath__")) {
    spelled = check(PyOS_FSPath(o));
    o = spelled.get();
  }
  if (!PyUnicode_Check(o))
    argument_error(PyExc_TypeError, param, fmt::format("'{}' object is not an instance of 'str'", type_name(o)));
  const Ref native = check(PyUnicode_EncodeFSDefault(o));
  FsPath path{bytes_of(native), {}};
  if (std::memchr(path.native.data(), '\0', path.native.size())) value_error("embedded null byte");
  Py_ssize_t n = 0;
  if (const char* text = PyUnicode_AsUTF8AndSize(o, &n)) {
    path.shown.assign(text, std::size_t(n));
  } else {
    PyErr_Clear();
    path.shown = bytes_of(check(PyUnicode_AsEncodedString(o, "utf-8", "backslashreplace")));
  }
  return path;
}

}  // namespace pelmor_py
