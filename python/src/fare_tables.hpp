#pragma once
// The fares dictionary of the cost and fare queries read into the engine's
// fare tables: zone form when it holds "stop_zone", rule form otherwise.
#include <cstdint>
#include <optional>

#include "args.hpp"
#include "params.hpp"
#include "pelmor_network/queries/fares.hpp"

namespace pelmor_py::fare_tables {

// The value under `key` converted to T: a list of bool, u32, f64 or zone
// products, or one u32 or f64.  A missing key is ValueError "fare tables are
// missing \"{key}\""; a str where a list is expected is TypeError; the
// conversion's own TypeError or OverflowError otherwise.
template <class T>
T item(PyObject* dict, const char* key);

// The tables of `fares` (a dict) checked against the network's route and
// stop counts; every refusal is raised (ValueError with the check's text).
pelmor_core::fares::FareTables read(PyObject* fares, const pelmor_network::queries::FareBounds& bounds);

// The optional fares dictionary of the cost queries.
inline constexpr params::NoneDefault<Dict> kFares{"fares"};

// The fares argument as the engine reads it at its place in the check order:
// the dict walked with the interpreter lock taken back.  Empty without one.
pelmor_network::queries::FareReader reader(const std::optional<Dict>& fares);

}  // namespace pelmor_py::fare_tables
