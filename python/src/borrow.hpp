#pragma once
// The per-object borrow flag of the module's classes and the scoped shared
// and exclusive borrows that method bodies take on it, kept true across
// fork(): in a child only the forking thread's borrows remain.
#include <atomic>
#include <cstdint>

namespace pelmor_py {

// Any number of shared borrows, or one exclusive.  Fails fast instead of
// waiting; held across GIL release.  Every live flag is known to the
// process, so that after fork() the child can set each flag to what its one
// surviving thread holds.
class BorrowFlag {
 public:
  BorrowFlag();
  ~BorrowFlag();
  BorrowFlag(const BorrowFlag&) = delete;
  BorrowFlag& operator=(const BorrowFlag&) = delete;

  bool try_shared() {
    std::int64_t cur = count_.load(std::memory_order_relaxed);
    while (cur >= 0)
      if (count_.compare_exchange_weak(cur, cur + 1, std::memory_order_acquire)) return true;
    return false;
  }
  void release_shared() { count_.fetch_sub(1, std::memory_order_release); }
  bool try_exclusive() {
    std::int64_t expected = 0;
    return count_.compare_exchange_strong(expected, -1, std::memory_order_acquire);
  }
  void release_exclusive() { count_.store(0, std::memory_order_release); }

  // The count a flag must have after fork() in the child: the sum of the
  // calling thread's own borrows of it (+1 shared, -1 exclusive).
  void reset_to_own_borrows();

 private:
  std::atomic<std::int64_t> count_{0};
};

// A shared borrow for the scope; RuntimeError "Already mutably borrowed"
// while an exclusive one is held.
class SharedBorrow {
 public:
  explicit SharedBorrow(BorrowFlag& f);
  ~SharedBorrow();
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;

 private:
  BorrowFlag* flag_;
};

// An exclusive borrow for the scope; RuntimeError "Already borrowed" while
// any borrow is held.
class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(BorrowFlag& f);
  ~ExclusiveBorrow();
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;

 private:
  BorrowFlag* flag_;
};

}  // namespace pelmor_py
