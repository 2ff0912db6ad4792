#pragma once
// Per-thread search scratch borrowed exclusively: a second borrow on the same
// thread (for example by a task stolen while waiting in nested parallel work)
// is a broken invariant, never a silent reuse.
#include "pelmor_core/invariant.hpp"

namespace pelmor_core::streets {

template <class T>
class ScratchBorrow {
 public:
  ScratchBorrow(T& value, bool& borrowed) : value_(&value), borrowed_(&borrowed) {}
  ScratchBorrow(const ScratchBorrow&) = delete;
  ScratchBorrow& operator=(const ScratchBorrow&) = delete;
  ~ScratchBorrow() { *borrowed_ = false; }
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  T* value_;
  bool* borrowed_;
};

// The calling thread's scratch of type T, created empty on first use.
template <class T>
ScratchBorrow<T> borrow_thread_scratch() {
  thread_local T value;
  thread_local bool borrowed = false;
  check_invariant(!borrowed, "per-thread street search scratch borrowed twice on one thread");
  borrowed = true;
  return ScratchBorrow<T>(value, borrowed);
}

}  // namespace pelmor_core::streets
