// The progress reports and build phases of one query call.
#include "reports.hpp"

#include <string>
#include <utility>

namespace pelmor_py::logging {

// Each report the query opens appends a ticker under the mutex, so parallel workers may open
// reports at once; a deque keeps earlier tickers in place, so callbacks already handed out stay
// valid.
pelmor_network::queries::Reporting QueryReports::reporting() {
  return {[this](std::string_view label, std::size_t total) -> pelmor_network::queries::Progress {
    const std::lock_guard lock(mutex_);
    return tickers_.emplace_back(std::string(label), total).callback();
  }};
}

pelmor_network::queries::BuildReporting BuildPhases::reporting() {
  return {[this](std::string_view name, std::string_view start, std::string_view finish) {
            // A new phase replaces any phase left unfinished.
            phase_.emplace(PhaseTimer::start(target_, name, start, finish));
          },
          [this] { std::move(*std::exchange(phase_, std::nullopt)).finish(); },
          {},
          {}};
}

}  // namespace pelmor_py::logging
