// Building footpath sets from edges and grouping them by destination.
#include "pelmor_core/transfers.hpp"

#include <algorithm>
#include <bit>
#include <numeric>

#include "pelmor_core/invariant.hpp"

namespace pelmor_core::transfers {

namespace {

// IEEE 754 total order of doubles (negative zero before positive zero).
std::int64_t total_order_key(double d) {
  // For a negative double, the arithmetic shift gives all ones, and the unsigned shift by one
  // turns that into a mask that flips every bit but the sign, which reverses the order of
  // negatives. Non-negative values keep their bits. Example: -0.0 has only the sign bit set and
  // becomes -1, below +0.0's key of 0.
  auto bits = std::bit_cast<std::int64_t>(d);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

}  // namespace

// Every endpoint is checked before anything is built, so one bad edge rejects the whole set.
std::expected<Transfers, TimetableError> Transfers::from_edges(std::uint32_t stop_count, std::span<const Edge> edges) {
  for (const Edge& e : edges) {
    if (e.from.value >= stop_count) return std::unexpected(TimetableError::stop_out_of_range(e.from.value, stop_count));
    if (e.to.value >= stop_count) return std::unexpected(TimetableError::stop_out_of_range(e.to.value, stop_count));
  }
  std::vector<Edge> sorted(edges.begin(), edges.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const Edge& a, const Edge& b) {
    if (a.from != b.from) return a.from < b.from;
    if (a.to != b.to) return a.to < b.to;
    if (a.seconds != b.seconds) return a.seconds < b.seconds;
    return total_order_key(a.meters) < total_order_key(b.meters);
  });
  // The sort puts the fastest edge first in each (from, to) run, breaking ties by the smaller
  // distance in total order, and unique keeps only that first edge. Duplicate footpaths therefore
  // collapse to the quickest one.
  sorted.erase(std::unique(sorted.begin(), sorted.end(),
                           [](const Edge& a, const Edge& b) { return a.from == b.from && a.to == b.to; }),
               sorted.end());
  Transfers t;
  // Compressed rows: stop s's footpaths are entries offsets[s] to offsets[s + 1] of transfers,
  // counted at s + 1 and then prefix-summed.
  t.offsets.assign(std::size_t(stop_count) + 1, 0);
  for (const Edge& e : sorted) ++t.offsets[e.from.value + 1];
  std::partial_sum(t.offsets.begin(), t.offsets.end(), t.offsets.begin());
  t.transfers.reserve(sorted.size());
  for (const Edge& e : sorted) t.transfers.push_back(Transfer{e.to, e.seconds, e.meters});
  t.pristine = true;
  return t;
}

Transfers Transfers::empty(std::uint32_t stop_count) {
  Transfers t;
  t.offsets.assign(std::size_t(stop_count) + 1, 0);
  t.pristine = true;
  return t;
}

ReversedTransfers ReversedTransfers::build(const Transfers& transfers) {
  ReversedTransfers r;
  const std::size_t n = transfers.offsets.size();
  // A set with no offsets yields an empty reverse set.
  if (n == 0) return r;
  r.offsets.assign(n, 0);
  for (const Transfer& t : transfers.transfers) {
    check_invariant(std::size_t(t.to.value) + 1 < n, "footpath destination stop out of range");
    ++r.offsets[t.to.value + 1];
  }
  std::partial_sum(r.offsets.begin(), r.offsets.end(), r.offsets.begin());
  r.incoming.resize(transfers.transfers.size());
  // next[s] is the next free slot among the footpaths arriving at s. Origins are visited in order,
  // so each destination's incoming list is sorted by origin.
  std::vector<std::uint32_t> next(r.offsets.begin(), r.offsets.end() - 1);
  for (const StopIdx s : transfers.stops())
    for (const Transfer& t : transfers.from_stop(s)) r.incoming[next[t.to.value]++] = Incoming{s, t.seconds};
  return r;
}

}  // namespace pelmor_core::transfers
