#pragma once
// The fold of the arrive-by nearest destination: per origin the least
// duration offered over the destinations and the lowest destination index
// that has it, filled by the per-destination runs from several threads at once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <tbb/enumerable_thread_specific.h>

namespace pelmor_core::routers::reverse::nearest {

// One origin's nearest destination: its duration and its index.
struct Nearest {
  std::uint32_t duration = 0;
  std::uint32_t destination = 0;
  friend bool operator==(const Nearest&, const Nearest&) = default;
};

// Per origin the least (duration, destination) pair offered.  The pairs
// compare as one 64-bit key, so the outcome depends neither on the order of
// the offers nor on the threads that make them.  Each thread offers into a
// share of its own (no cache line passes between the threads while the
// runs go on); the shares are folded once at the end.
class NearestFold {
 public:
  class Share {
   public:
    // Keeps (duration, destination) for `origin` when it is less than what
    // the share holds: a shorter duration, or the same one at a lower index.
    // A duration of 4294967295 (nothing reached) is no offer.
    void offer(std::size_t origin, std::uint32_t duration, std::uint32_t destination) {
      if (duration == std::numeric_limits<std::uint32_t>::max()) return;
      std::uint64_t& held = best_[origin];
      held = std::min(held, (std::uint64_t(duration) << 32) | destination);
    }

   private:
    friend class NearestFold;
    std::vector<std::uint64_t> best_;
  };

  explicit NearestFold(std::size_t origins)
      : origins_(origins), shares_([origins] {
          Share s;
          s.best_.assign(origins, EMPTY);
          return s;
        }) {}

  std::size_t size() const { return origins_; }

  // The calling thread's share.
  Share& local() { return shares_.local(); }

  // Per origin the least pair over every share; none without an offer.
  std::vector<std::optional<Nearest>> result() const {
    std::vector<std::uint64_t> best(origins_, EMPTY);
    for (const Share& s : shares_)
      for (std::size_t o = 0; o < origins_; ++o) best[o] = std::min(best[o], s.best_[o]);
    std::vector<std::optional<Nearest>> out(origins_);
    for (std::size_t o = 0; o < origins_; ++o)
      if (best[o] != EMPTY) out[o] = Nearest{static_cast<std::uint32_t>(best[o] >> 32), static_cast<std::uint32_t>(best[o])};
    return out;
  }

 private:
  static constexpr std::uint64_t EMPTY = std::numeric_limits<std::uint64_t>::max();
  std::size_t origins_;
  tbb::enumerable_thread_specific<Share> shares_;
};

}  // namespace pelmor_core::routers::reverse::nearest
