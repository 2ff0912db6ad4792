#pragma once
// The time-only trip-based router (TBTR) of one service date: a day view, its
// trip transfer set, the timetable and the footpaths, with the one-to-all
// search, its parallel product, departure-window samples and percentile
// matrices.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pelmor_core/routers/common/progress.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/routers/tbtr/lines.hpp"
#include "pelmor_core/routers/tbtr/set.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_core::routers::tbtr::engine {

using common::Progress;
using router::StopOffset;
using set::TransferSet;
using timetable::StopIdx;
using timetable::Timetable;
using transfers::Transfers;
using view::DayView;
using view::ViewTrip;

// How a segment was boarded: from a seed (stop, access seconds, the search's
// departure), or after leaving segment `parent` at `parent_position`.
struct SegmentOrigin {
  enum class Kind : std::uint8_t { Seeded, Chained };
  Kind kind = Kind::Seeded;
  std::uint16_t parent_position = 0;
  std::uint32_t stop_or_parent = 0;
  std::uint32_t access_seconds = 0;
  std::uint32_t departure = 0;

  static constexpr SegmentOrigin seeded(StopIdx stop, std::uint32_t access_seconds, std::uint32_t departure) {
    return {Kind::Seeded, 0, stop.value, access_seconds, departure};
  }
  static constexpr SegmentOrigin chained(std::uint32_t parent, std::uint16_t parent_position) {
    return {Kind::Chained, parent_position, parent, 0, 0};
  }
  StopIdx stop() const { return StopIdx(stop_or_parent); }
  std::uint32_t parent() const { return stop_or_parent; }
  friend bool operator==(const SegmentOrigin&, const SegmentOrigin&) = default;
};

// One boarded trip segment: view trip `trip` boarded at `position`.
struct Segment {
  SegmentOrigin origin;
  std::uint32_t trip = 0;
  std::uint16_t position = 0;
};

// A queued segment and the last position its scan reads.
struct QueueEntry {
  std::uint32_t segment = 0;
  std::uint16_t scan_end = 0;
};

// Per stop the best footpath arrival of the current round with the segment
// and alighting position whose ride began the walk, and the stops touched.
struct WalkedScratch {
  struct Entry {
    std::uint32_t arrival = common::UNREACHED;
    std::uint32_t segment = 0;
    std::uint16_t position = 0;
  };
  std::vector<Entry> entries;
  std::vector<std::uint32_t> touched;

  void size_for(std::uint32_t stop_count) {
    entries.assign(stop_count, Entry{});
    touched.clear();
  }
  void clear() {
    for (std::uint32_t s : touched) entries[s].arrival = common::UNREACHED;
    touched.clear();
  }
  void record(std::uint32_t stop, std::uint32_t arrival, std::uint32_t segment, std::uint16_t position) {
    Entry& e = entries[stop];
    if (e.arrival == common::UNREACHED) touched.push_back(stop);
    e = Entry{arrival, segment, position};
  }
};

// Why a trip-based computation could not run.
struct TbtrError {
  enum class Kind : std::uint8_t { OutOfMemory };
  Kind kind = Kind::OutOfMemory;
  std::size_t bytes = 0;  // what the failed step needed, when known
  std::string message() const;
  friend bool operator==(const TbtrError&, const TbtrError&) = default;
};

template <class T>
using TbtrResult = std::expected<T, TbtrError>;

// One search of TbtrEngine::one_to_all_each: its departure, seeds and
// transfer limit.
struct SeededSearch {
  std::uint32_t departure = 0;
  std::span<const StopOffset> seeds;
  std::uint8_t limit = 0;
  bool rides_apart = false;  // Workspace::run
};
// Receives search i's earliest arrival per stop (common::UNREACHED where
// unreached), on the worker that ran it; the span is valid during the call.
using ArrivalRowSink = std::function<void(std::size_t, std::span<const std::uint32_t>)>;

class Workspace;

// A day view with its line table: what an engine reads besides its transfer
// set.  An engine owns it or shares it with the other engines of one view
// (the network keeps the one of its stored set's date).  The table points
// into the timetable it was built from.
struct DayLines {
  DayView view;
  lines::LineTable lines;
  static DayLines build(const Timetable& timetable, DayView view);
};

class TbtrEngine {
 public:
  // The transfer set of one date (over no footpaths: transfers at the
  // alighting stop only; walks are taken at query time), kept by its caller:
  // the heap memory its generation took is handed back to the kernel.
  static TbtrResult<TransferSet> transfers_for_date(const Timetable& timetable, const std::vector<bool>& date_services,
                                                    const std::vector<bool>& previous_services,
                                                    set::Reduction reduction = set::Reduction::Reduce);
  // An engine owning a transfer set computed for the date.
  static TbtrResult<TbtrEngine> for_date(const Timetable& timetable, const Transfers& footpaths,
                                         const std::vector<bool>& date_services,
                                         const std::vector<bool>& previous_services,
                                         set::Reduction reduction = set::Reduction::Reduce);
  // An engine around `view` owning `set`, or borrowing it (the set must
  // outlive the engine and belong to a view built the same way).
  static TbtrEngine build_engine(const Timetable& timetable, const Transfers& footpaths, DayView view,
                                 TransferSet&& set);
  static TbtrEngine build_engine(const Timetable& timetable, const Transfers& footpaths, DayView view,
                                 const TransferSet& borrowed);
  // An engine around a shared day view and its line table, borrowing `set`.
  static TbtrEngine build_engine(const Timetable& timetable, const Transfers& footpaths,
                                 std::shared_ptr<const DayLines> day, const TransferSet& borrowed);

  TbtrEngine(TbtrEngine&&) noexcept = default;
  TbtrEngine& operator=(TbtrEngine&&) noexcept = default;
  ~TbtrEngine();

  // Earliest arrival per stop leaving at `departure` from the seeds with at
  // most limit + 1 rides; absent when unreached.  Plain footpaths are walked
  // from a stop when a ride improves its arrival; a shortcut set
  // (Transfers::shortcuts) from every ride's earliest arrival at the stop in
  // each round, as RAPTOR walks each kind.
  std::vector<std::optional<std::uint32_t>> one_to_all(std::uint32_t departure, std::span<const StopOffset> seeds,
                                                       std::uint8_t limit) const;
  // one_to_all for every seed list in parallel on the current task arena, in
  // input order; `progress` once per finished list.
  TbtrResult<std::vector<std::vector<std::optional<std::uint32_t>>>> one_to_all_many_with_progress(
      std::uint32_t departure, std::span<const std::vector<StopOffset>> seed_lists, std::uint8_t limit,
      const Progress& progress) const;
  // One one_to_all search per index of [0, count), `search(i)` giving its
  // departure, seeds and limit, in parallel on the current task arena with
  // one workspace per worker; `row` takes each search's arrivals, `progress`
  // is called once per finished search.
  TbtrResult<void> one_to_all_each(std::size_t count, const std::function<SeededSearch(std::size_t)>& search,
                                   const ArrivalRowSink& row, const Progress& progress) const;
  // Travel times (arrival - departure, common::UNREACHED where unreached) of
  // every row of the grid (its prototype's transfer limit; no exclusions
  // reach a trip-based search), row after row of stop_count cells into `cells`.
  TbtrResult<void> travel_time_rows_into(const raptor::matrices::OriginGrid& grid, std::span<std::uint32_t> cells,
                                         const Progress& progress) const;
  // Per request (access, departure, limit) the egress fold of its earliest
  // arrivals over every destination's egress pairs (raptor::matrices::egress_fold).
  TbtrResult<std::vector<std::vector<std::optional<std::uint32_t>>>> egress_matrix(
      std::span<const router::Request> requests, std::span<const std::vector<StopOffset>> egress,
      const Progress& progress) const;

  // The request run at every minute mark of [departure, departure + window),
  // latest first on one state; samples ascend by departure.
  std::vector<raptor::matrices::Sample> window_samples(const router::Request& request, std::uint32_t window) const;
  // window_samples on a workspace the caller keeps from request to request.
  std::vector<raptor::matrices::Sample> window_samples(Workspace& ws, const router::Request& request,
                                                       std::uint32_t window) const;

  // Per request stop_count x percentiles travel times (stop-major) over the
  // minute marks of the window.
  TbtrResult<std::vector<std::vector<std::uint32_t>>> percentile_matrix_with_progress(
      std::span<const router::Request> requests, std::uint32_t window, std::size_t stop_count,
      std::span<const double> percentiles, const Progress& progress) const;
  // The rows of percentile_matrix_with_progress (stop_count x percentiles
  // each) of every row of the grid, one after another into `cells`, each
  // worker writing the rows it computed.
  TbtrResult<void> percentile_rows_into(const raptor::matrices::OriginGrid& grid, std::uint32_t window,
                                        std::span<const double> percentiles, std::span<std::uint32_t> cells,
                                        const Progress& progress) const;
  // Per request points x percentiles travel times (point-major).
  TbtrResult<std::vector<std::vector<std::uint32_t>>> percentile_matrix_to_points_with_progress(
      std::span<const router::Request> requests, std::uint32_t window, std::size_t stop_count,
      std::span<const raptor::matrices::EgressTable> egress, std::span<const double> percentiles,
      const Progress& progress) const;

  // The initial reached table for `rounds` rounds: per view trip, `rounds`
  // copies of its pattern's stop count.
  std::vector<std::uint16_t> horizons(std::size_t rounds) const;

  // Bytes one worker's workspace takes for a search with `limit` transfers:
  // one-to-all, and window samples of `samples` marks.
  std::size_t one_to_all_bytes() const;
  std::size_t window_bytes(std::uint8_t limit, std::size_t samples) const;

  const DayView& view() const { return day_->view; }
  const TransferSet& transfer_set() const { return *set_; }
  const Timetable& timetable() const { return *timetable_; }
  const Transfers& footpaths() const { return *footpaths_; }
  const lines::LineTable& lines() const { return day_->lines; }

 private:
  TbtrEngine(const Timetable& timetable, const Transfers& footpaths, std::shared_ptr<const DayLines> day);
  void adopt(const TransferSet* set);

  friend class Workspace;
  const Timetable* timetable_;
  const Transfers* footpaths_;
  std::shared_ptr<const DayLines> day_;
  std::unique_ptr<TransferSet> owned_;
  const TransferSet* set_ = nullptr;
};

// What the scan of one queued segment reads: its trip's line, stops, stored
// times and transfer slots, and the positions it covers, [from, to).
struct SegmentScan {
  const lines::LineInfo* line = nullptr;
  const StopIdx* stops = nullptr;
  const timetable::StopTime* times = nullptr;
  const std::uint32_t* slots = nullptr;  // slot offsets from the trip's first slot
  std::uint32_t from = 0;
  std::uint32_t to = 0;

  static SegmentScan of(const TbtrEngine& engine, const Segment& segment, std::uint16_t scan_end) {
    const lines::LineTable& L = engine.lines();
    const ViewTrip t(segment.trip);
    const lines::LineInfo& line = L.lines[engine.view().trip_line[t]];
    const TransferSet& set = engine.transfer_set();
    return {&line,
            L.line_stops(line),
            L.trip_times(t),
            set.slot_offsets.data() + set.trip_offsets[segment.trip],
            std::uint32_t(segment.position) + 1,
            std::min<std::uint32_t>(line.stops, std::uint32_t(scan_end) + 1)};
  }
};

}  // namespace pelmor_core::routers::tbtr::engine
