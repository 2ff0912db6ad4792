#pragma once
// Conversion of the `departure` argument of the query methods.
#include <string_view>

#include "args.hpp"
#include "arguments.hpp"

namespace pelmor_py {

// The `departure` argument: a str is One; otherwise a sequence of str is
// Many.  Anything else is a TypeError naming Departures and why each of its
// alternatives One (str) and Many (list[str]) failed.
template <>
struct Converter<Departures> {
  static Departures from(PyObject* o, std::string_view param);
};

}  // namespace pelmor_py
