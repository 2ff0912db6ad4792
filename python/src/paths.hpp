#pragma once
// File-system path arguments: the str or path object a caller gives, encoded
// for the file system as Python's own file functions encode it.
#include <string>
#include <string_view>

#include "args.hpp"

namespace pelmor_py {

// A path argument.
struct FsPath {
  // The bytes handed to the file system: the text in the file-system
  // encoding with surrogate escapes (os.fsencode), never holding a NUL.
  std::string native;
  // The text as messages show it: the str itself, or, where UTF-8 cannot
  // hold it (a name decoded with surrogateescape), with the lone surrogates
  // written as backslash escapes.
  std::string shown;
};

// A str, or a path object (os.PathLike) whose __fspath__ gives one
// (TypeError naming the parameter otherwise, as for any text argument; bytes
// are refused); a text with a NUL character is refused with ValueError
// "embedded null byte", as open() refuses it.
template <>
struct Converter<FsPath> {
  static FsPath from(PyObject* o, std::string_view param);
};

}  // namespace pelmor_py
