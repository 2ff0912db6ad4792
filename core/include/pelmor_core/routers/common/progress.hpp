#pragma once
// The progress callback of the parallel products.
#include <functional>

namespace pelmor_core::routers::common {

// Called once per finished request, possibly from several threads at once.
// An empty function means "no progress reporting".
using Progress = std::function<void()>;

}  // namespace pelmor_core::routers::common
