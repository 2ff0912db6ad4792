#pragma once
// The street_footpaths module function: the walking footpaths between the
// stops linked to a street payload, from a graph built for the one call.
#include "py.hpp"

namespace pelmor_py::streets {

PyMethodDef& street_footpaths_def();

}  // namespace pelmor_py::streets
