// Borrow flags, the borrows each thread holds, and the fork handlers that
// leave a child only the forking thread's borrows.
#include "borrow.hpp"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "py.hpp"

namespace pelmor_py {

namespace {

// Every live flag.  Never destroyed: flags may outlive static destruction.
struct Registry {
  std::mutex mutex;
  std::vector<BorrowFlag*> flags;
};
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

// One borrow the current thread holds.
struct Held {
  const BorrowFlag* flag;
  std::int64_t weight;  // +1 shared, -1 exclusive
};
thread_local std::vector<Held> t_held;

void hold(const BorrowFlag* flag, std::int64_t weight) { t_held.push_back({flag, weight}); }

void let_go(const BorrowFlag* flag, std::int64_t weight) {
  const auto it = std::find_if(t_held.rbegin(), t_held.rend(),
                               [&](const Held& h) { return h.flag == flag && h.weight == weight; });
  if (it != t_held.rend()) t_held.erase(std::next(it).base());
}

// fork() runs these: no flag is added or dropped while the child is made,
// and in the child every flag counts only the forking thread's borrows.
void before_fork() noexcept { registry().mutex.lock(); }
void after_fork_in_parent() noexcept { registry().mutex.unlock(); }
void after_fork_in_child() noexcept {
  for (BorrowFlag* flag : registry().flags) flag->reset_to_own_borrows();
  registry().mutex.unlock();
}

void install_fork_handlers() {
  static const bool installed = [] {
    pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child);
    return true;
  }();
  (void)installed;
}

}  // namespace

BorrowFlag::BorrowFlag() {
  install_fork_handlers();
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  r.flags.push_back(this);
}

BorrowFlag::~BorrowFlag() {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  const auto it = std::find(r.flags.begin(), r.flags.end(), this);
  if (it != r.flags.end()) {
    *it = r.flags.back();
    r.flags.pop_back();
  }
}

void BorrowFlag::reset_to_own_borrows() {
  std::int64_t count = 0;
  for (const Held& h : t_held)
    if (h.flag == this) count += h.weight;
  count_.store(count, std::memory_order_relaxed);
}

SharedBorrow::SharedBorrow(BorrowFlag& f) : flag_(&f) {
  if (!f.try_shared()) runtime_error("Already mutably borrowed");
  hold(flag_, 1);
}

SharedBorrow::~SharedBorrow() {
  let_go(flag_, 1);
  flag_->release_shared();
}

ExclusiveBorrow::ExclusiveBorrow(BorrowFlag& f) : flag_(&f) {
  if (!f.try_exclusive()) runtime_error("Already borrowed");
  hold(flag_, -1);
}

ExclusiveBorrow::~ExclusiveBorrow() {
  let_go(flag_, -1);
  flag_->release_exclusive();
}

}  // namespace pelmor_py
