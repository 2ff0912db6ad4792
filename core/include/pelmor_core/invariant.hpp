#pragma once
// A broken internal invariant stops the current call with a fixed message.
// It is thrown as InvariantError and turned into a Python exception at the
// module boundary; it never means bad user input.
#include <stdexcept>

namespace pelmor_core {

struct InvariantError : std::logic_error {
  using std::logic_error::logic_error;
};

[[noreturn]] void invariant_failed(const char* message);

inline void check_invariant(bool ok, const char* message) {
  if (!ok) [[unlikely]]
    invariant_failed(message);
}

}  // namespace pelmor_core
