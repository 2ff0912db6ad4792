// The transitive-closure check of footpath sets.
#include "pelmor_core/transfers_closure.hpp"

#include <limits>
#include <vector>

namespace pelmor_core::transfers {

ClosureCheck check_closure(const Transfers& transfers) {
  constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  ClosureCheck check;
  // Fastest direct edge from the current origin to each stop; reset through
  // the origin's own edges, so each origin costs only its edges.
  std::vector<std::uint64_t> direct(transfers.stop_count(), kNone);
  for (const StopIdx a : transfers.stops()) {
    const auto out = transfers.from_stop(a);
    for (const Transfer& e : out)
      if (e.seconds < direct[e.to.value]) direct[e.to.value] = e.seconds;
    for (const Transfer& ab : out) {
      if (ab.to == a) continue;
      for (const Transfer& bc : transfers.from_stop(ab.to)) {
        if (bc.to == a || bc.to == ab.to) continue;
        const std::uint64_t chained = std::uint64_t(ab.seconds) + bc.seconds;
        if (direct[bc.to.value] <= chained) continue;
        if (!check.first) check.first = OpenChain{a, ab.to, bc.to, chained};
        ++check.open_chains;
      }
    }
    for (const Transfer& e : out) direct[e.to.value] = kNone;
  }
  return check;
}

}  // namespace pelmor_core::transfers
