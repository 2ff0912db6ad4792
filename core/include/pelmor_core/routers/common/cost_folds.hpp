#pragma once
// The choices the routers' cost products share: the walk from a stop that
// reaches a destination point first, and which arrivals of a departure window
// are worth a cost row.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "pelmor_core/routers/common/time.hpp"
#include "pelmor_core/routers/raptor/costs.hpp"

namespace pelmor_core::routers::common {

using raptor::costs::EgressEntry;
using raptor::costs::ProfileFilter;

// stop arrival + egress seconds, or UNREACHED when unreached, overflowing or
// landing on UNREACHED itself.
constexpr std::uint32_t egress_arrival(std::uint32_t arrival, std::uint32_t seconds) {
  return arrival == UNREACHED ? UNREACHED : saturating_add(arrival, seconds);
}

// The earliest egress arrival over `egress` (earlier entries win ties), given
// the arrival at each stop; nullptr when none.
template <class ArrivalAt>
const EgressEntry* best_egress(std::span<const EgressEntry> egress, ArrivalAt arrival_at, std::uint32_t& best) {
  const EgressEntry* chosen = nullptr;
  best = UNREACHED;
  for (const EgressEntry& e : egress) {
    const std::uint32_t at = egress_arrival(arrival_at(e.stop), e.seconds);
    if (at < best) {
      best = at;
      chosen = &e;
    }
  }
  return chosen;
}

// Whether the candidate (target, ride count `round`) arriving at `arrival`
// after leaving at `departure` is to be costed: it must beat the target's
// best-arrival cell of its round (`cells`, one per round, lowered from that
// round on before the other tests), fit the budget and pass the filter.
bool admit(std::span<std::uint32_t> cells, std::size_t round, std::uint32_t arrival, std::uint32_t departure,
           std::optional<std::uint32_t> budget, const ProfileFilter* filter, std::size_t target);

}  // namespace pelmor_core::routers::common
