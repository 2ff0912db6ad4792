#pragma once
// Progress of a query's parallel work as the caller wants it reported: a
// query opens one report per product it runs and ticks it once per request.
#include <cstddef>
#include <functional>
#include <string_view>

#include "pelmor_core/routers/common/progress.hpp"

namespace pelmor_network::queries {

using pelmor_core::routers::common::Progress;

struct Reporting {
  // Starts a report of `total` requests under `label` and gives the callback
  // each finished request calls; the report lasts until the query returns.
  // Empty, or returning an empty callback: nothing is reported.
  std::function<Progress(std::string_view label, std::size_t total)> open;

  Progress progress(std::string_view label, std::size_t total) const { return open ? open(label, total) : Progress{}; }
};

}  // namespace pelmor_network::queries
