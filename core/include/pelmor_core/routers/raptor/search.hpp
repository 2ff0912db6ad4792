#pragma once
// The forward round-based earliest-arrival search over the flat timetable.
//
// Round k holds the arrivals reached with exactly k rides that beat every
// arrival known with at most k rides.  Round 0 holds the access arrivals;
// rounds 1 .. last_round scan the patterns touched in the previous round, then
// relax footpaths once.  Equal arrivals are settled by canonical path keys
// (path_key.hpp), never by scan order.
//
// A Search may be run several times (latest departure first) without being
// cleared: each run keeps every arrival of the earlier runs that it cannot
// strictly beat.  `reset` (or prepare_search) makes it fresh for a request.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "pelmor_core/journey.hpp"
#include "pelmor_core/routers/common/running_trips.hpp"
#include "pelmor_core/routers/common/tie_break.hpp"
#include "pelmor_core/routers/common/time.hpp"
#include "pelmor_core/routers/path_key.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_core::routers::raptor::search {

using common::DAY_SECONDS;
using path_key::PathToken;
using router::Exclusions;
using router::Request;
using router::UNREACHED;
using timetable::PatternIdx;
using timetable::StopIdx;
using timetable::Timetable;
using timetable::TripIdx;
using transfers::Transfers;

// A pattern position that does not exist ("no position").
inline constexpr std::uint16_t NO_POSITION = 65535;

// How the arrival at one stop in one round was reached.
struct Label {
  enum class Kind : std::uint16_t { Unreached = 0, Access = 1, Ride = 2, Transfer = 3, RideTransfer = 4 };

  constexpr Label() = default;
  static constexpr Label unreached() { return {}; }
  // Left the origin at `departure`, access walk of `offset` seconds.
  static constexpr Label access(std::uint32_t departure, std::uint32_t offset) {
    return Label(Kind::Access, departure, 0, offset, 0, 0, false);
  }
  // Rode `trip` from position `board` to position `alight` of its pattern.
  static constexpr Label ride(TripIdx trip, std::uint32_t day_offset, std::uint16_t board, std::uint16_t alight) {
    return Label(Kind::Ride, trip.value, 0, 0, board, alight, day_offset != 0);
  }
  // Walked a footpath of `seconds` from stop `from` (same round); the search itself
  // records every walk with the ride before it.
  static constexpr Label transfer(StopIdx from, std::uint32_t seconds) {
    return Label(Kind::Transfer, 0, from.value, seconds, 0, 0, false);
  }
  // Rode `trip`, alighted at `from`, then walked a footpath (or took a shortcut) of `seconds`.
  static constexpr Label ride_transfer(TripIdx trip, std::uint32_t day_offset, std::uint16_t board,
                                       std::uint16_t alight, StopIdx from, std::uint32_t seconds) {
    return Label(Kind::RideTransfer, trip.value, from.value, seconds, board, alight, day_offset != 0);
  }

  constexpr Kind kind() const { return kind_; }
  // Access.
  constexpr std::uint32_t departure() const { return a_; }
  constexpr std::uint32_t offset() const { return c_; }
  // Ride and RideTransfer.
  constexpr TripIdx trip() const { return TripIdx(a_); }
  constexpr std::uint32_t day_offset() const { return previous_day_ ? DAY_SECONDS : 0; }
  constexpr std::uint16_t board() const { return board_; }
  constexpr std::uint16_t alight() const { return alight_; }
  // Transfer and RideTransfer.
  constexpr StopIdx from() const { return StopIdx(b_); }
  constexpr std::uint32_t seconds() const { return c_; }

  friend constexpr bool operator==(const Label&, const Label&) = default;

 private:
  // Every field at once, so that a label is built in registers.
  constexpr Label(Kind kind, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint16_t board,
                  std::uint16_t alight, bool previous_day)
      : a_(a), b_(b), c_(c), board_(board), alight_(alight), kind_(kind), previous_day_(previous_day) {}

  std::uint32_t a_ = 0;  // trip (rides) or departure (access)
  std::uint32_t b_ = 0;  // from stop (transfers)
  std::uint32_t c_ = 0;  // seconds (transfers) or offset (access)
  std::uint16_t board_ = 0;
  std::uint16_t alight_ = 0;
  Kind kind_ = Kind::Unreached;
  bool previous_day_ = false;
};

// Read access to the labels of a search, round by round.
class LabelView {
 public:
  LabelView(const Label* data, std::size_t stops, std::size_t rounds) : data_(data), stops_(stops), rounds_(rounds) {}
  // labels[round][stop]; Unreached for a round the search has not reached.
  const Label& at(std::size_t round, StopIdx stop) const;
  std::size_t stop_count() const { return stops_; }

 private:
  const Label* data_;
  std::size_t stops_;
  std::size_t rounds_;
};

// Appends the canonical tokens of the label chain stored at (round, stop) to
// `out` (last step first) and returns the chain's departure.
std::uint32_t chain_tokens_into(const LabelView& labels, const Timetable& timetable, StopIdx stop, std::size_t round,
                                std::vector<PathToken>& out);

// The first running, unexcluded trip of `pattern` departing at `position` at
// or after `time` (trips are searched in departure order); none where riders
// may not board at `position`.
std::optional<TripIdx> earliest_active_trip(const Timetable& timetable, const std::vector<bool>& services,
                                            const Exclusions* exclusions, PatternIdx pattern, std::uint32_t position,
                                            std::uint32_t time);
// The last running, unexcluded trip of `pattern` arriving at `position` at or
// before `time`; none where riders may not alight at `position`.
std::optional<TripIdx> latest_active_trip(const Timetable& timetable, const std::vector<bool>& services,
                                          const Exclusions* exclusions, PatternIdx pattern, std::uint32_t position,
                                          std::uint32_t time);

class Search {
 public:
  // Allocates the whole workspace for `request`.  The timetable, transfers
  // and request are borrowed and must outlive the search.
  Search(const Timetable& timetable, const Transfers& transfers, const Request& request);
  Search(const Timetable&, const Transfers&, const Request&&) = delete;  // the request must outlive the search
  Search(Search&&) noexcept = default;
  Search& operator=(Search&&) noexcept = default;
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  ~Search() = default;

  // One search from `departure`; does not clear the results of earlier runs.
  void run(std::uint32_t departure);
  // Makes the search fresh for `request` (which must have the same
  // max_transfers): every round unreached, nothing marked.
  void reset(const Request& request);
  void reset(const Request&&) = delete;

  // The forward journey profile over `departures` (run in that order, without
  // reset) towards the request's egress list; consumes the search.
  std::vector<journey::Journey> profile(std::span<const std::uint32_t> departures) &&;

  const Request& request() const { return *request_; }
  // max_transfers + 1: the index of the last round.
  std::size_t last_round() const { return last_round_; }
  std::size_t round_count() const { return last_round_ + 1; }
  bool shortcut_mode() const { return shortcut_mode_; }
  std::uint32_t stop_count() const { return stops_; }

  // arrivals[round][stop]: the arrival recorded in that round, UNREACHED if none.
  std::uint32_t arrival(std::size_t round, StopIdx stop) const;
  // labels[round][stop].
  const Label& label(std::size_t round, StopIdx stop) const { return labels().at(round, stop); }
  LabelView labels() const { return LabelView(labels_.get(), stops_, std::min(materialized_, round_count())); }
  // best[round][stop]: the best arrival using at most `round` rounds.
  std::uint32_t best(std::size_t round, StopIdx stop) const;
  // best[last_round]: the earliest arrival per stop over all rounds (rounds 1
  // on when the request keeps rides apart).
  std::span<const std::uint32_t> best_arrivals() const;

  // Bytes allocated by this search (round arrays and scratch).
  std::size_t workspace_bytes() const;
  // The bytes a search over `timetable` with `rounds` rounds allocates before
  // it runs (its round arrays and per-stop and per-pattern scratch), over
  // shortcut footpaths or plain ones.
  static std::size_t bytes_for(const Timetable& timetable, std::size_t rounds, bool shortcuts);

 private:
  struct RideInfo {
    std::uint32_t trip = 0;
    std::uint16_t board = 0;
    std::uint16_t alight = 0;
    std::uint32_t day_offset = 0;
  };
  struct Source {
    StopIdx stop;
    std::uint32_t time;
    RideInfo ride;
  };

  void materialize(std::size_t round);
  void adopt_services(const Request& request);
  void clear_results();
  void mark(StopIdx s) {
    if (!is_marked_[s]) {
      is_marked_[s] = 1;
      marked_[marked_count_++] = s;  // a stop is marked at most once per round
    }
  }
  // Records an improvement to `time` at (round, s), lowering best[r][s] for r >= round.
  [[gnu::always_inline]] inline void improve(std::size_t round, StopIdx s, std::uint32_t time);
  // Equal arrivals at (round, s): whether a challenger made of `step` after
  // the chain stored at (from_round, from) replaces the stored label.
  bool wins_tie(PathToken step, StopIdx from, std::size_t from_round, std::size_t round, StopIdx s);
  // The same for a ride followed by a footpath to `s` (a ride-transfer label
  // of `round`).
  bool wins_tie(const Label& walked, std::size_t round, StopIdx s);
  // The same for an access step leaving the origin at `departure`.
  bool wins_tie(PathToken access, std::uint32_t departure, std::size_t round, StopIdx s);
  bool stop_excluded(StopIdx s) const { return exclusions_ && exclusions_->stop_excluded(s); }
  void scan_pattern(std::size_t k, PatternIdx p);
  // Per pattern the timetable figures a scan needs, in one place.
  struct PatternInfo {
    std::uint32_t stop_base = 0;  // first entry in Timetable::pattern_stops
    std::uint32_t stops = 0;      // stop count
    std::uint32_t first = 0;      // first trip
    std::uint32_t end = 0;        // one past the last trip
    std::uint32_t time_base = 0;  // Timetable::pattern_stop_time_base
    timetable::RouteIdx route;    // Timetable::pattern_tag
    // The latest departure of the last trip at a position that can be
    // boarded (0 for a pattern without trips, with one stop or where no
    // position but the last lets riders board).
    std::uint32_t latest = 0;
    // Whether some position forbids boarding or alighting.
    bool restricted = false;
  };
  // Restricted: the pattern has positions where riders may not board or
  // alight, tested bit by bit; otherwise every position allows both.
  template <bool Shortcut, bool Excluding, bool TwoDays, bool Restricted>
  void scan_pattern_as(std::size_t k, PatternIdx p, const PatternInfo& info, std::uint32_t i0);
  [[gnu::noinline]] void ride_tie(std::size_t k, StopIdx s, StopIdx board_stop, std::uint32_t trip, std::uint32_t day,
                                  std::uint16_t board, std::uint16_t alight);
  void relax_footpaths(std::size_t k);
  IdxSpan<StopIdx, std::uint32_t> arrivals_row(std::size_t k) {
    return IdxSpan<StopIdx, std::uint32_t>(arrivals_.get() + k * stops_);
  }
  IdxSpan<StopIdx, std::uint32_t> best_row(std::size_t k) { return IdxSpan<StopIdx, std::uint32_t>(best_.get() + k * stops_); }
  IdxSpan<StopIdx, Label> labels_row(std::size_t k) { return IdxSpan<StopIdx, Label>(labels_.get() + k * stops_); }

  const Timetable* timetable_;
  const Transfers* transfers_;
  const Request* request_;
  const Exclusions* exclusions_ = nullptr;
  std::size_t last_round_ = 0;
  std::uint32_t stops_ = 0;
  bool shortcut_mode_ = false;
  bool previous_day_runs_ = false;

  // Round arrays, round-major (rounds x stops).  Rounds at or beyond
  // `materialized_` are logically unreached, with best equal to the last
  // materialized round's; storage of rounds below `filled_` holds
  // UNREACHED / Unreached everywhere except at the entries listed in `dirty_`.
  std::unique_ptr<std::uint32_t[]> arrivals_;
  std::unique_ptr<std::uint32_t[]> best_;
  struct RawDelete {
    void operator()(Label* p) const noexcept { ::operator delete(static_cast<void*>(p)); }
  };
  std::unique_ptr<Label[], RawDelete> labels_;  // raw storage, filled round by round
  std::size_t materialized_ = 0;
  std::size_t filled_ = 0;
  std::vector<std::size_t> dirty_;

  // The first marked_count_ entries are the marked stops; the storage holds
  // every stop.
  std::vector<StopIdx> marked_;
  std::uint32_t marked_count_ = 0;
  IdxVector<StopIdx, std::uint8_t> is_marked_;
  IdxVector<PatternIdx, std::uint16_t> pattern_from_;
  std::vector<PatternIdx> pattern_queue_;  // storage for every pattern; the queue is a prefix
  common::TieBreak ties_;
  IdxVector<StopIdx, std::uint32_t> ride_best_;
  IdxVector<StopIdx, RideInfo> ride_info_;
  std::vector<StopIdx> ride_touched_;
  std::vector<Source> sources_;

  // Kept while the services and exclusions stay the same.
  common::RunningTrips running_;
  IdxVector<PatternIdx, PatternInfo> patterns_;
  // Per pattern whether the departures of its trips ascend at every boarding
  // position (then a trip lookup may walk instead of search).  Checked once
  // the pattern has been scanned ORDER_AFTER_SCANS times, so that a search
  // used for one query does not pay for it; until then the count of scans.
  static constexpr std::uint8_t ORDER_AFTER_SCANS = 16;
  static constexpr std::uint8_t ORDERED = 254;
  static constexpr std::uint8_t NOT_ORDERED = 255;
  IdxVector<PatternIdx, std::uint8_t> pattern_order_;
  // Per round the smallest arrival recorded in it since the last reset
  // (UNREACHED if none).
  std::vector<std::uint32_t> round_min_;
};

// The pooled-search rule: rebuild the slot when it is empty or was built for
// another max_transfers, otherwise reset it in place for `request`.  A slot is
// only ever used with the timetable and transfers it was built for.
void prepare_search(std::optional<Search>& slot, const Timetable& timetable, const Transfers& transfers,
                    const Request& request);

}  // namespace pelmor_core::routers::raptor::search
