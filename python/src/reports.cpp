// The progress reports of one query call.
#include "reports.hpp"

#include <string>

namespace pelmor_py::logging {

pelmor_network::queries::Reporting QueryReports::reporting() {
  return {[this](std::string_view label, std::size_t total) -> pelmor_network::queries::Progress {
    const std::lock_guard lock(mutex_);
    return tickers_.emplace_back(std::string(label), total).callback();
  }};
}

}  // namespace pelmor_py::logging
