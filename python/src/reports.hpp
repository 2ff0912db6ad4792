#pragma once
// The progress reports of one query call: every report the engine query opens
// becomes a progress ticker on the log dispatch, kept until the call returns.
#include <deque>
#include <mutex>

#include "logging.hpp"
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

}  // namespace pelmor_py::logging
