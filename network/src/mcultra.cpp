// The McULTRA side of a network: the stored emissions-aware shortcut set.
#include "pelmor_network/mcultra.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "pelmor_core/invariant.hpp"
#include "pelmor_network/factor_keys.hpp"
#include "pelmor_network/ultra.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"
#include "pelmor_core/routers/ultra/mc_precompute.hpp"

namespace pelmor_network {

// Computes walking transfers, derives emissions-aware shortcuts from them over the departure
// window, and stores the shortcuts, window and factors together. It returns the shortcut count.
// Both failure returns come before any member of `net` is written, so an error leaves the earlier
// McULTRA state in place. Trip distances and one factor per timetable trip are preconditions.
std::expected<std::size_t, timetable::TimetableError> compute_mcultra_shortcuts(TransportNetwork& net, double speed,
                                                                                double max_transfer_time,
                                                                                std::vector<double> factors,
                                                                                std::uint32_t min_departure,
                                                                                std::uint32_t max_departure) {
  check_invariant(net.trip_distances.has_value(), "McULTRA shortcuts without trip distances");
  check_invariant(factors.size() == net.timetable().trip_count(), "one factor per timetable trip");
  auto walking = walking_transfers(net, speed, max_transfer_time);
  if (!walking) return std::unexpected(walking.error());
  // The view is built from the timetable alone, with no service masks, so the shortcuts are not
  // tied to any date.
  const auto view = routers::tbtr::view::DayView::universal(net.timetable());
  auto shortcuts = shortcut_transfers(
      net, routers::mcultra::compute_mcultra_shortcuts(view, net.timetable(), *walking, *net.trip_distances, factors,
                                                       min_departure, max_departure));
  if (!shortcuts) return std::unexpected(shortcuts.error());
  // The count is read before the move, since `*shortcuts` is moved from on the next line.
  const std::size_t count = shortcuts->size();
  net.mcultra_transfers = std::move(*shortcuts);
  net.mcultra_window = std::pair{min_departure, max_departure};
  net.mcultra_factors = std::move(factors);
  return count;
}

// All three members are reset together, because `mcultra_active_for` needs every one of them to be
// present.
void drop_mcultra(TransportNetwork& net) {
  net.mcultra_transfers.reset();
  net.mcultra_window.reset();
  net.mcultra_factors.reset();
}

// True only when shortcuts, window and factors are all stored, the window passes `whole_day`, and
// the factors match. Shortcuts computed for a partial window stay stored but are never served.
bool mcultra_active_for(const TransportNetwork& net, std::span<const double> factors) {
  if (!net.mcultra_transfers || !net.mcultra_window || !net.mcultra_factors) return false;
  if (!whole_day(*net.mcultra_window)) return false;
  return same_factors(*net.mcultra_factors, factors);
}

// Returns a reference to either the shortcuts or the base footpaths. It stays valid only while
// those members of `net` are not replaced.
const Transfers& emissions_transfers(const TransportNetwork& net, std::span<const double> factors) {
  return mcultra_active_for(net, factors) ? *net.mcultra_transfers : net.transfers;
}

// XORs each factor's raw bit pattern into the hash and multiplies by the prime, then mixes in the
// count so lists of different lengths diverge. Because it hashes bits, 0.0 and -0.0 give different
// fingerprints.
std::uint64_t factor_fingerprint(std::span<const double> factors) {
  constexpr std::uint64_t kPrime = 1099511628211ull;
  std::uint64_t h = 14695981039346656037ull;
  for (const double f : factors) h = (h ^ std::bit_cast<std::uint64_t>(f)) * kPrime;
  return (h ^ std::uint64_t(factors.size())) * kPrime;
}

}  // namespace pelmor_network
