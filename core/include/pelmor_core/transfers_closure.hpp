#pragma once
// Whether a footpath set is transitively closed: every two-edge walk
// a -> b -> c has an edge a -> c of its own, no slower than the two together.
// The routers relax one footpath per round, so a set that is not closed can
// make answers later than the walks allow.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "pelmor_core/transfers.hpp"

namespace pelmor_core::transfers {

// One two-edge walk the set has no direct edge for (or only a slower one).
struct OpenChain {
  StopIdx from;
  StopIdx via;
  StopIdx to;
  std::uint64_t seconds = 0;  // of the two edges together
};

struct ClosureCheck {
  std::size_t open_chains = 0;     // every open two-edge walk, counted once per (edge, edge) pair
  std::optional<OpenChain> first;  // the first one, by origin stop, then edge order
  bool closed() const { return open_chains == 0; }
};

// Linear in the edges times the out-degree of their heads.  Self-loops and
// walks back to their own origin never count; parallel edges count by their
// fastest.
ClosureCheck check_closure(const Transfers& transfers);

}  // namespace pelmor_core::transfers
