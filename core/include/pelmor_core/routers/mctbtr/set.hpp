#pragma once
// The multi-criteria trip transfer set of one day view and one factor vector:
// the same-stop changes that some journey Pareto-optimal over arrival and
// grams uses, found by a two-ride profile scan from every stop (boarding and
// alighting only where the patterns allow it), and the
// chains of ever cleaner trips along which multi-criteria searches board.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pelmor_core/geometry.hpp"
#include "pelmor_core/index.hpp"
#include "pelmor_core/routers/tbtr/set.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"
#include "pelmor_core/timetable.hpp"

namespace pelmor_core::routers::mctbtr::set {

using tbtr::set::TransferSet;
using tbtr::set::TripTransfer;
using tbtr::view::DayView;
using tbtr::view::ViewTrip;
using timetable::StopIdx;
using timetable::Timetable;

inline constexpr std::uint32_t NONE = 4294967295u;

// Per view trip: the nearest trip of its line at or after it with a finite
// factor (`resolved`), and for a trip with a finite factor the nearest later
// trip of its line with a strictly lower factor (`cleaner`); NONE when absent.
struct CleanerChains {
  IdxVector<ViewTrip, std::uint32_t> resolved;
  IdxVector<ViewTrip, std::uint32_t> cleaner;

  static CleanerChains build(const DayView& view, std::span<const double> factors);
};

// A label of the first-ride bag: a seed (no context) or the arrival of a
// first ride on `trip` alighting at `position`.
struct OneCtx {
  struct Context {
    std::uint32_t trip = 0;
    std::uint16_t position = 0;
    friend auto operator<=>(const Context&, const Context&) = default;
  };
  double grams = 0.0;
  std::optional<Context> context;
  std::uint32_t arrival = 0;
};

// A label of the second-ride bag: a seed or one-ride arrival (no contexts),
// or the arrival of a second ride after a change from (first trip, alighting
// position) to (second trip, boarding position).
struct TwoCtx {
  struct Contexts {
    std::uint32_t first_trip = 0;
    std::uint16_t first_position = 0;
    std::uint32_t second_trip = 0;
    std::uint16_t second_position = 0;
    friend auto operator<=>(const Contexts&, const Contexts&) = default;
  };
  double grams = 0.0;
  std::optional<Contexts> contexts;
  std::uint32_t arrival = 0;
};

// One row of the set: leaving `from_trip` at `from_position`, boarding `to`.
struct Row {
  std::uint32_t from_trip = 0;
  std::uint16_t from_position = 0;
  TripTransfer to;
};

// The scratch of one worker: per stop the two bags, reset through the
// touched list, and the transfers found from the current source stop.
class SetSearch {
 public:
  SetSearch(const DayView& view, const Timetable& timetable, const geometry::TripGeometry& geometry,
            std::span<const double> factors, const CleanerChains& chains);

  bool insert_one(StopIdx stop, const OneCtx& label);
  bool insert_two(StopIdx stop, const TwoCtx& label);
  // The distinct view-time departures of the stop at positions where riders
  // may board, latest first.
  std::vector<std::uint32_t> departures_at(StopIdx stop) const;
  // The transfers that two-ride journeys from `stop` keep, deduplicated.
  std::vector<Row> scan(StopIdx stop);

 private:
  void touch(std::uint32_t stop);
  void reset();
  // Whether a ride may start at the pattern stop: not its last position, and
  // boarding allowed there.
  bool boardable(const timetable::PatternStop& ps) const;
  // Calls visit(trip) for the chain of trips of `line` boardable at
  // `position` from view time `time`: the first with a finite factor, then
  // each strictly cleaner one.
  template <class Visit>
  void chain(std::uint32_t line, std::uint16_t position, std::uint32_t time, Visit&& visit) const;

  const DayView& view_;
  const Timetable& timetable_;
  const geometry::TripGeometry& geometry_;
  std::span<const double> factors_;
  const CleanerChains& chains_;
  std::vector<std::vector<OneCtx>> one_;
  std::vector<std::vector<TwoCtx>> two_;
  std::vector<std::uint32_t> touched_;
  std::vector<std::uint8_t> is_touched_;
  std::vector<Row> found_;
};

// The whole precompute, the stops scanned in parallel on the current task
// arena; the result does not depend on the number of workers.  The factors
// hold one value per timetable trip; the geometry covers every trip.
TransferSet transfer_set(const DayView& view, const Timetable& timetable, const geometry::TripGeometry& geometry,
                         std::span<const double> factors);

}  // namespace pelmor_core::routers::mctbtr::set
