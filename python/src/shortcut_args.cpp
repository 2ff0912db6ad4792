// The build phases and factor rows of the precompute methods.
#include "shortcut_args.hpp"

#include <utility>

namespace pelmor_py::shortcut_args {

// Both callbacks capture this, so the Phases object must outlive the returned reporting. Start
// stores a running timer in phase_, and finish moves it out, clears phase_ and finishes it; each
// finish needs a preceding start.
pelmor_network::queries::BuildReporting Phases::reporting() {
  return {[this](std::string_view name, std::string_view start, std::string_view finish) {
            phase_.emplace(logging::PhaseTimer::start(logging::kBuild, name, start, finish));
          },
          [this] { std::move(*std::exchange(phase_, std::nullopt)).finish(); },
          {},
          {}};
}

// Copies each (trip id, factor) pair in the same order, reserving room for all rows up front.
pelmor_network::queries::FactorRows factor_rows(std::span<const params::FactorRow> rows) {
  pelmor_network::queries::FactorRows out;
  out.reserve(rows.size());
  for (const auto& [trip_id, factor] : rows) out.emplace_back(trip_id, factor);
  return out;
}

}  // namespace pelmor_py::shortcut_args
