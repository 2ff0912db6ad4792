#pragma once
// The records and small containers of the multi-criteria trip-based passes:
// the arena of boarded trip segments, per-trip boarding bags, stop label
// bags, destination arrivals, the per-round footpath batch, walk boardings
// and the prune envelope of the best destination arrivals.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "pelmor_core/routers/mc/bag.hpp"

namespace pelmor_core::routers::mctbtr::scan {

inline constexpr std::uint32_t NONE = 4294967295u;

// How a segment's trip was boarded.
struct Access {
  std::uint32_t stop = 0;  // the boarding stop, where the access walk ends
  std::uint32_t seconds = 0;
  friend bool operator==(const Access&, const Access&) = default;
};
// Over a trip transfer of the transfer set, at the parent's alighting stop.
struct Transfer {
  std::uint32_t parent = 0;
  std::uint16_t parent_position = 0;
  friend bool operator==(const Transfer&, const Transfer&) = default;
};
// After a footpath from the parent's alighting stop.
struct Walk {
  std::uint32_t parent = 0;
  std::uint16_t parent_position = 0;
  std::uint32_t seconds = 0;
  friend bool operator==(const Walk&, const Walk&) = default;
};
using Origin = std::variant<Access, Transfer, Walk>;

// One boarded trip segment, named by its index in the call's segment list.
struct Segment {
  double grams = 0.0;  // of the label at the boarding stop
  Origin origin;
  std::uint32_t trip = 0;       // view trip
  std::uint32_t departure = 0;  // of the pass whose labels led here
  std::uint16_t position = 0;   // boarding position
  friend bool operator==(const Segment&, const Segment&) = default;
};

enum class SegmentState : std::uint8_t { Pending = 0, Scanned = 1, Cancelled = 2 };

// One kept boarding of a trip at one ride level.
struct TripBagEntry {
  double grams = 0.0;  // trip-start grams
  std::uint32_t segment = NONE;
  std::uint16_t position = 0;
};

// The boardings of one trip at one level.  Grams at any stop of the trip are
// its trip-start grams plus what the trip emits from its first stop, so
// boardings compare by position and trip-start grams.
struct TripBag {
  std::vector<TripBagEntry> entries;

  // Whether a boarding at `position` with trip-start `grams` is worth
  // scanning: refused when an entry boards no later with no more grams (a
  // NaN on either side neither refuses nor is evicted).  When kept, entries
  // boarding no earlier with no fewer grams are removed and their pending
  // segments cancelled, each counted in `cancelled`.  The caller appends the
  // new entry.  Grams are compared exactly, as buckets of trip-start grams
  // would refuse a later boarding that reaches some stop in a lower bucket.
  bool admits(std::uint16_t position, double grams, std::vector<SegmentState>& states, std::uint64_t& cancelled);
};

// One label of a stop: a ride's alighting, an access walk's end or a
// footpath's end.
struct StopLabel {
  double grams = 0.0;
  std::int64_t bucket = 0;  // of the label bucket size: the request's, or the finest while grams may be negative
  std::uint32_t arrival = 0;
  std::uint32_t trip = NONE;   // the view trip alighted from; NONE for an access or footpath label
  std::uint16_t position = 0;  // the alighting position in that trip
  std::uint8_t round = 0;      // rides taken
};

// The labels of one stop that no other label there dominates.  A label
// dominates another that arrives no earlier with no fewer rides when it has
// no more grams, or, when it goes on wherever the other one may, a bucket no
// greater.  An access or footpath label boards any trip at its stop, so it
// goes on wherever any label may; a ride label changes only over the
// transfer set, whose changes are those of exact Pareto journeys, so it goes
// on only wherever a label alighting from the same trip at the same
// position may.  Comparing buckets alone would let a label of a dirtier
// trip shadow a cleaner one whose change it lacks.
class StopBag {
 public:
  // Admits `label` unless an entry dominates it (a full tie keeps the entry),
  // removing the entries it dominates.  The probe, when given, counts the
  // entries read as the label bags of the multi-criteria searches do.
  bool insert(const StopLabel& label, mc::bag::BagProbe* probe = nullptr);
  std::span<const StopLabel> entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }

  static bool dominates(const StopLabel& e, const StopLabel& c) {
    if (e.arrival > c.arrival || e.round > c.round) return false;
    if (e.grams <= c.grams) return true;
    return e.bucket <= c.bucket && (e.trip == NONE || (e.trip == c.trip && e.position == c.position));
  }

 private:
  std::vector<StopLabel> entries_;
};

// One arrival at a destination.
struct Arrived {
  struct Walked {
    std::uint32_t stop = 0;  // the footpath's target
    std::uint32_t seconds = 0;
    friend bool operator==(const Walked&, const Walked&) = default;
  };
  std::int64_t bucket = 0;
  double grams = 0.0;
  // The footpath after the last ride; for an arrival without a ride, the
  // access walk's stop and seconds.
  std::optional<Walked> walk;
  std::uint32_t departure = 0;
  std::uint32_t arrival = 0;  // egress included
  std::uint32_t segment = 0;  // the last ridden segment, NONE for an arrival without a ride
  std::uint16_t position = 0;  // alighting position in its trip
  friend bool operator==(const Arrived&, const Arrived&) = default;
};

// Keeps the destination bag Pareto-minimal over (later departure, earlier
// arrival, lower bucket), exact grams breaking full ties (a NaN refuses).
// True when the candidate was appended.
bool insert_arrived(std::vector<Arrived>& bag, const Arrived& candidate);

struct ClosurePoint {
  double grams = 0.0;
  std::int64_t bucket = 0;
  std::uint32_t segment = 0;
  std::uint32_t arrival = 0;
  std::uint32_t next = NONE;
  std::uint16_t position = 0;
  bool live = true;
};

struct ActiveClosurePoint {
  double grams = 0.0;
  std::int64_t bucket = 0;
  std::uint32_t segment = 0;
  std::uint32_t arrival = 0;
  std::uint16_t position = 0;
};

// The alighting labels of one round that are to be walked on, per stop a
// linked list of mutually non-dominated points.
struct ClosureBatch {
  std::vector<std::uint32_t> touched;
  std::vector<ClosurePoint> points;
  std::vector<ActiveClosurePoint> active;
  std::vector<std::uint32_t> heads;
  std::vector<std::uint32_t> tails;
  std::uint64_t evicted = 0;

  static ClosureBatch make(std::uint32_t stop_count);
  // True when the point was appended; live points it dominates are killed.
  bool offer(std::uint32_t stop, std::uint32_t segment, std::uint16_t position, std::uint32_t arrival,
             std::int64_t bucket, double grams);
  // Copies the live points of `stop`, in list order, to `active`.
  void gather(std::uint32_t stop);
  // Empties the batch, resetting only the touched stops.
  void reset();
};

// A stop label reached over a footpath, to board from in the next round.
struct WalkBoard {
  double grams = 0.0;
  std::uint32_t source = 0;  // the segment whose alighting was walked on
  std::uint32_t stop = 0;
  std::uint32_t arrival = 0;
  std::uint32_t seconds = 0;
  std::uint16_t position = 0;  // alighting position in the source's trip
};

// The staircase of the best destination arrivals: arrivals ascending, and
// per arrival the least bucket at or before it.
struct PruneEnvelope {
  std::vector<std::uint32_t> arrivals;
  std::vector<std::int64_t> buckets;

  static PruneEnvelope build(const std::vector<Arrived>& arrived);
  // The same staircase built in place, reusing this envelope's and the
  // scratch's storage from round to round.
  void rebuild(const std::vector<Arrived>& arrived, std::vector<std::pair<std::uint32_t, std::int64_t>>& scratch);
  // Whether some arrival no later than `arrival` has a bucket no greater.
  bool covers(std::uint32_t arrival, std::int64_t bucket) const;
};

}  // namespace pelmor_core::routers::mctbtr::scan
