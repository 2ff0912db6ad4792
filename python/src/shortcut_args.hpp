#pragma once
// What the precompute methods of TransportNetwork hand their engine query:
// the build phases reported as timed log records, and the factor rows.
#include <optional>
#include <span>

#include "logging.hpp"
#include "params.hpp"
#include "pelmor_network/queries/network_build.hpp"
#include "pelmor_network/queries/shortcuts.hpp"

namespace pelmor_py::shortcut_args {

// The phases of one precompute as PhaseTimer records; a phase left
// unfinished (the computation failed) reports nothing more.  The records
// take the interpreter lock themselves, so the query may run without it.
class Phases {
 public:
  Phases() = default;
  Phases(const Phases&) = delete;
  Phases& operator=(const Phases&) = delete;

  pelmor_network::queries::BuildReporting reporting();

 private:
  std::optional<logging::PhaseTimer> phase_;
};

// The `factors` argument as the query's rows.
pelmor_network::queries::FactorRows factor_rows(std::span<const params::FactorRow> rows);

}  // namespace pelmor_py::shortcut_args
