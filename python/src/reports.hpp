#pragma once
// The progress reports and build phases of one query call: every report the
// engine query opens becomes a progress ticker on the log dispatch, kept until
// the call returns, and every phase a timed log record.
#include <deque>
#include <mutex>
#include <optional>

#include "logging.hpp"
#include "pelmor_network/queries/network_build.hpp"
#include "pelmor_network/queries/reporting.hpp"

namespace pelmor_py::logging {

class QueryReports {
 public:
  QueryReports() = default;
  QueryReports(const QueryReports&) = delete;
  QueryReports& operator=(const QueryReports&) = delete;

  // What the query is handed; valid while this object lives.
  pelmor_network::queries::Reporting reporting();

 private:
  std::mutex mutex_;
  std::deque<ProgressTicker> tickers_;
};

// The build phases of one call as timed log records (PhaseTimer); a phase
// left unfinished (its step failed) reports nothing more.  The records take
// the interpreter lock themselves, so the query may run without it.
class BuildPhases {
 public:
  // The records go to `target` ("pelmor.build" unless told).
  explicit BuildPhases(std::string_view target = kBuild) : target_(target) {}
  BuildPhases(const BuildPhases&) = delete;
  BuildPhases& operator=(const BuildPhases&) = delete;

  // Phases only: no warnings or notes; valid while this object lives.
  pelmor_network::queries::BuildReporting reporting();

 private:
  std::string_view target_;
  std::optional<PhaseTimer> phase_;
};

}  // namespace pelmor_py::logging
