#pragma once
// A small Pareto set over a flat vector: the first entry that rejects a
// candidate is found by a linear scan, and entries a newcomer dominates are
// removed in one pass that keeps the survivors' order.  The dominance rules
// belong to the caller (label bags, destination sets).
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace pelmor_core::routers::mc {

template <class T>
class ParetoSet {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // The index of the first entry for which `rejects(entry)` holds, npos when none.
  template <class Rejects>
  std::size_t find_rejecting(Rejects&& rejects) const {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (rejects(entries_[i])) return i;
    return npos;
  }

  // Removes every entry for which `evicts(entry)` holds; the rest keep their order.
  template <class Evicts>
  void evict(Evicts&& evicts) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (evicts(entries_[i])) continue;
      if (kept != i) entries_[kept] = entries_[i];
      ++kept;
    }
    entries_.resize(kept);
  }

  void push_back(const T& entry) { entries_.push_back(entry); }
  // Swaps entry i with the first one (nothing moves when i is 0).
  void swap_to_front(std::size_t i) {
    if (i != 0) std::swap(entries_[0], entries_[i]);
  }

  std::span<const T> entries() const { return entries_; }
  T& operator[](std::size_t i) { return entries_[i]; }
  const T& operator[](std::size_t i) const { return entries_[i]; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Empties the set, keeping its storage.
  void clear() { entries_.clear(); }
  std::size_t capacity_bytes() const { return entries_.capacity() * sizeof(T); }

 private:
  std::vector<T> entries_;
};

}  // namespace pelmor_core::routers::mc
