#pragma once
// The round-by-round state of a trip-based earliest-arrival search: one
// worker's workspace, reused from query to query.  One-to-all searches keep
// one best arrival per stop and one reached cell per (line, position); window
// samples keep them per round, so that later departures' results bound the
// earlier ones' round by round.
// The reached table is the one set::enqueue keeps: one cell per (line,
// position), which answers for every trip of the line at once and is lowered
// along the pattern's positions instead of the line's trips.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/routers/tbtr/engine.hpp"

namespace pelmor_core::routers::tbtr::engine {

class Workspace {
 public:
  // Makes the workspace fresh for `engine` and `rounds` rounds (limit + 1):
  // every stop unreached, every trip reached nowhere.  With `per_round` the
  // best arrivals and reached positions are kept per round.
  void prepare(const TbtrEngine& engine, std::size_t rounds, bool per_round);
  // One search from `departure`; keeps every result of earlier runs that it
  // cannot strictly beat.  With `rides_apart` the walks to the seeds are not
  // arrivals: the best arrivals are those after a ride, and a seed stop
  // records the rides that reach it even after the walk there.
  void run(std::uint32_t departure, std::span<const router::StopOffset> seeds, bool rides_apart = false);
  // The earliest arrival per stop with at most `rounds` rides.
  void best_into(std::vector<std::uint32_t>& out) const;
  std::uint32_t best(StopIdx s) const { return best_[std::size_t(s.value) * best_stride_ + best_stride_ - 1]; }
  std::size_t rounds() const { return rounds_; }
  // Bytes the workspace holds.
  std::size_t capacity_bytes() const;
  // Bytes a workspace needs for `engine` at `rounds` rounds.
  static std::size_t bytes_for(const TbtrEngine& engine, std::size_t rounds, bool per_round);

 private:
  template <bool PerRound>
  void run_as(std::uint32_t departure, std::span<const router::StopOffset> seeds, bool rides_apart);
  template <bool PerRound>
  void board(StopIdx stop, std::uint32_t time, SegmentOrigin origin, std::size_t round);
  template <bool PerRound>
  bool improve(std::uint32_t x, std::size_t k, std::uint32_t z);

  const TbtrEngine* engine_ = nullptr;
  std::size_t rounds_ = 0;
  std::size_t best_stride_ = 1;     // rounds when kept per round, else 1
  std::size_t reached_stride_ = 1;  // the same for reached cells
  std::vector<std::uint32_t> best_;
  std::vector<std::uint32_t> reached_;  // per (line, position) cell x stride
  std::vector<Segment> segments_;
  std::vector<QueueEntry> current_;
  std::vector<QueueEntry> next_;
  WalkedScratch walked_;
  std::vector<std::uint32_t> ride_arrival_;
  std::vector<std::uint32_t> ride_touched_;
};

}  // namespace pelmor_core::routers::tbtr::engine
