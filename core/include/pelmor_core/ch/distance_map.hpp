#pragma once
// Open-addressing map from vertex to metres for hierarchy searches: iteration
// in insertion order, clearing in time proportional to what was inserted.
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace pelmor_core::ch {

class DistanceMap {
 public:
  using Entry = std::pair<std::uint32_t, double>;

  // Metres of v, +infinity when absent.
  double get(std::uint32_t v) const {
    if (slots_.empty()) return std::numeric_limits<double>::infinity();
    for (std::size_t s = home(v);; s = (s + 1) & mask_) {
      const std::uint32_t e = slots_[s];
      if (e == 0) return std::numeric_limits<double>::infinity();
      if (entries_[e - 1].first == v) return entries_[e - 1].second;
    }
  }

  // Sets v to metres when absent or when metres is smaller; true when it did.
  bool lower(std::uint32_t v, double metres) {
    if (2 * (entries_.size() + 1) > slots_.size()) grow();
    for (std::size_t s = home(v);; s = (s + 1) & mask_) {
      const std::uint32_t e = slots_[s];
      if (e == 0) {
        entries_.emplace_back(v, metres);
        slots_[s] = static_cast<std::uint32_t>(entries_.size());
        return true;
      }
      if (entries_[e - 1].first == v) {
        if (metres < entries_[e - 1].second) {
          entries_[e - 1].second = metres;
          return true;
        }
        return false;
      }
    }
  }

  void clear() {
    for (const Entry& en : entries_) {
      for (std::size_t s = home(en.first);; s = (s + 1) & mask_) {
        if (slots_[s] != 0 && entries_[slots_[s] - 1].first == en.first) {
          slots_[s] = 0;
          break;
        }
      }
    }
    entries_.clear();
  }

  std::span<const Entry> entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::size_t home(std::uint32_t v) const { return (static_cast<std::uint64_t>(v) * 0x9E3779B97F4A7C15ull >> 20) & mask_; }

  void grow() {
    const std::size_t cap = slots_.empty() ? 64 : slots_.size() * 2;
    slots_.assign(cap, 0);
    mask_ = cap - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      std::size_t s = home(entries_[i].first);
      while (slots_[s] != 0) s = (s + 1) & mask_;
      slots_[s] = static_cast<std::uint32_t>(i + 1);
    }
  }

  std::vector<std::uint32_t> slots_;
  std::vector<Entry> entries_;
  std::size_t mask_ = 0;
};

}  // namespace pelmor_core::ch
