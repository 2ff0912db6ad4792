// The one place a broken invariant is thrown.
#include "pelmor_core/invariant.hpp"

namespace pelmor_core {

void invariant_failed(const char* message) { throw InvariantError(message); }

}  // namespace pelmor_core
