#pragma once
// The fold of the arrive-by nearest destination: per origin the least
// duration offered over the destinations and the lowest destination index
// that has it, filled by the per-destination runs from several threads at once.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace pelmor_core::routers::reverse::nearest {

// One origin's nearest destination: its duration and its index.
struct Nearest {
  std::uint32_t duration = 0;
  std::uint32_t destination = 0;
  friend bool operator==(const Nearest&, const Nearest&) = default;
};

// Per origin the least (duration, destination) pair offered so far.  The
// pairs compare as one 64-bit key, so the outcome does not depend on the
// order of the offers or on the thread that makes them.
class NearestFold {
 public:
  explicit NearestFold(std::size_t origins) : best_(origins) {
    for (auto& b : best_) b.store(EMPTY, std::memory_order_relaxed);
  }

  std::size_t size() const { return best_.size(); }

  // Keeps (duration, destination) for `origin` when it is less than what the
  // origin holds: a shorter duration, or the same one at a lower index.  A
  // duration of 4294967295 (nothing reached) is no offer.
  void offer(std::size_t origin, std::uint32_t duration, std::uint32_t destination) {
    if (duration == std::numeric_limits<std::uint32_t>::max()) return;
    const std::uint64_t key = (std::uint64_t(duration) << 32) | destination;
    std::atomic<std::uint64_t>& slot = best_[origin];
    std::uint64_t held = slot.load(std::memory_order_relaxed);
    while (key < held && !slot.compare_exchange_weak(held, key, std::memory_order_relaxed)) {
    }
  }

  // What `origin` holds once every offer is made; none without an offer.
  std::optional<Nearest> at(std::size_t origin) const {
    const std::uint64_t key = best_[origin].load(std::memory_order_relaxed);
    if (key == EMPTY) return std::nullopt;
    return Nearest{static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key)};
  }

 private:
  static constexpr std::uint64_t EMPTY = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::atomic<std::uint64_t>> best_;
};

}  // namespace pelmor_core::routers::reverse::nearest
