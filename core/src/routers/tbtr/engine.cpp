// Building trip-based engines for a date and their query products: one-to-all
// rows, window samples and percentile matrices.
#include "pelmor_core/routers/tbtr/engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <new>
#include <utility>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/memory/trim.hpp"
#include "pelmor_core/routers/common/fan_out.hpp"
#include "pelmor_core/routers/tbtr/search.hpp"

namespace pelmor_core::routers::tbtr::engine {

using common::UNREACHED;

// Renders an error for callers; a nonzero byte count adds the per-worker estimate to the message.
std::string TbtrError::message() const {
  switch (kind) {
    case Kind::OutOfMemory:
      // Generation paths pass zero bytes, since they have no per-worker estimate, and get the
      // plain message.
      if (bytes) return fmt::format("out of memory: the trip-based search needs {} bytes per worker", bytes);
      return "out of memory in the trip-based router";
  }
  return "trip-based router error";
}

namespace {

TbtrError out_of_memory(std::size_t bytes) { return TbtrError{TbtrError::Kind::OutOfMemory, bytes}; }

// Runs `f`, turning an allocation failure into an error value.
template <class F>
auto guard_memory(std::size_t bytes, F&& f) -> TbtrResult<decltype(f())> {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory(bytes));
  }
}

// The window's minute marks run latest first on `ws`; samples ascend by mark.
std::vector<raptor::matrices::Sample> samples_in(Workspace& ws, const TbtrEngine& engine,
                                                 const router::Request& request, std::uint32_t window) {
  // Marks are run from the latest down to `request.departure` in steps of 60 seconds, then
  // reversed; e.g. with n = 3 and departure 28800 the runs go 28920, 28860, 28800 and the returned
  // samples ascend.
  const std::uint64_t n = raptor::matrices::window_marks(window);
  // Prepared once for every mark, with one round per allowed transfer plus the first ride.
  ws.prepare(engine, std::size_t(request.max_transfers) + 1, true);
  std::vector<raptor::matrices::Sample> samples;
  samples.reserve(n);
  for (std::uint64_t i = n; i-- > 0;) {
    const std::uint64_t mark = std::uint64_t(request.departure) + 60 * i;
    // A mark past UNREACHED cannot be stored as a time and is skipped, so fewer than n samples may
    // come back.
    if (mark > UNREACHED) continue;
    ws.run(static_cast<std::uint32_t>(mark), request.access, request.rides_apart);
    auto& sample = samples.emplace_back();
    sample.mark = static_cast<std::uint32_t>(mark);
    ws.best_into(sample.arrivals);
  }
  std::reverse(samples.begin(), samples.end());
  return samples;
}

// The largest workspace plus samples any request of `requests` needs.
std::size_t window_request_bytes(const TbtrEngine& engine, std::span<const router::Request> requests,
                                 std::uint32_t window) {
  // Any worker may take any request, so the largest single need is what each worker must afford.
  std::size_t most = 0;
  const std::uint64_t marks = raptor::matrices::window_marks(window);
  for (const auto& r : requests) most = std::max(most, engine.window_bytes(r.max_transfers, marks));
  return most;
}

}  // namespace

DayLines DayLines::build(const Timetable& timetable, DayView view) {
  // The line table is built from the view before the view is moved into the result; reversing
  // these steps would read a moved-from view.
  lines::LineTable table = lines::LineTable::build(timetable, view);
  return DayLines{std::move(view), std::move(table)};
}

// Only pointers to the timetable and footpaths are kept: both must outlive the engine, while the
// day lines are shared and kept alive by it.
TbtrEngine::TbtrEngine(const Timetable& timetable, const Transfers& footpaths, std::shared_ptr<const DayLines> day)
    : timetable_(&timetable), footpaths_(&footpaths), day_(std::move(day)) {}

TbtrEngine::~TbtrEngine() = default;

TbtrResult<TransferSet> TbtrEngine::transfers_for_date(const Timetable& timetable,
                                                       const std::vector<bool>& date_services,
                                                       const std::vector<bool>& previous_services,
                                                       set::Reduction reduction) {
  return guard_memory(0, [&] {
    const DayView view = DayView::for_date(timetable, date_services, previous_services);
    // Generated over no footpaths: transfers only at the alighting stop, with walking left to the
    // searches.
    const Transfers none = Transfers::empty(timetable.stop_count);
    TransferSet set = TransferSet::for_view(timetable, view, none, reduction);
    // The set outlives the call: what generating it took goes back to the
    // kernel, so the process holds the set and no more.
    memory::return_free_heap();
    return set;
  });
}

TbtrResult<TbtrEngine> TbtrEngine::for_date(const Timetable& timetable, const Transfers& footpaths,
                                            const std::vector<bool>& date_services,
                                            const std::vector<bool>& previous_services, set::Reduction reduction) {
  return guard_memory(0, [&] {
    DayView view = DayView::for_date(timetable, date_services, previous_services);
    // The given footpaths are not used to generate the set; the engine uses them when searching.
    TransferSet set = TransferSet::for_view(timetable, view, Transfers::empty(timetable.stop_count), reduction);
    return build_engine(timetable, footpaths, std::move(view), std::move(set));
  });
}

TbtrEngine TbtrEngine::build_engine(const Timetable& timetable, const Transfers& footpaths, DayView view,
                                    TransferSet&& set) {
  // The owned set lives on the heap behind owned_, so the pointer handed to adopt stays valid when
  // the engine is moved out.
  TbtrEngine e(timetable, footpaths, std::make_shared<const DayLines>(DayLines::build(timetable, std::move(view))));
  e.owned_ = std::make_unique<TransferSet>(std::move(set));
  e.adopt(e.owned_.get());
  return e;
}

TbtrEngine TbtrEngine::build_engine(const Timetable& timetable, const Transfers& footpaths, DayView view,
                                    const TransferSet& borrowed) {
  // The borrowed set is only pointed to and must outlive the engine.
  return build_engine(timetable, footpaths, std::make_shared<const DayLines>(DayLines::build(timetable, std::move(view))),
                      borrowed);
}

TbtrEngine TbtrEngine::build_engine(const Timetable& timetable, const Transfers& footpaths,
                                    std::shared_ptr<const DayLines> day, const TransferSet& borrowed) {
  // Engines built this way may share one DayLines and differ only in their transfer sets.
  TbtrEngine e(timetable, footpaths, std::move(day));
  e.adopt(&borrowed);
  return e;
}

void TbtrEngine::adopt(const TransferSet* set) {
  // Only the trip count is compared; a set from a different view with as many trips passes.
  check_invariant(set->trip_count() == view().trip_count(), "transfer set built for another view");
  // Nothing per transfer: a stored set is checked against its view when it
  // is loaded, and an engine around it costs no more than its view.
  set_ = set;
}

// Lays out trips × rounds entries, each filled with the stop count of its trip's line; e.g. a line
// over trips [10, 12) with 5 stops and rounds = 3 sets entries 30 through 35 to 5. Trips covered
// by no line keep 0.
std::vector<std::uint16_t> TbtrEngine::horizons(std::size_t rounds) const {
  std::vector<std::uint16_t> out(std::size_t(view().trip_count()) * rounds);
  for (const auto& line : lines().lines)
    std::fill(out.begin() + std::size_t(line.first) * rounds, out.begin() + std::size_t(line.end) * rounds,
              static_cast<std::uint16_t>(line.stops));
  return out;
}

// Sized for a single round; this figure is what out-of-memory errors for one-to-all searches
// report.
std::size_t TbtrEngine::one_to_all_bytes() const { return Workspace::bytes_for(*this, 1, false); }

std::size_t TbtrEngine::window_bytes(std::uint8_t limit, std::size_t samples) const {
  // Adds one arrival row of 4-byte times per sample; e.g. 61 samples over 10000 stops add 2440000
  // bytes.
  return Workspace::bytes_for(*this, std::size_t(limit) + 1, true) +
         samples * std::size_t(timetable_->stop_count) * sizeof(std::uint32_t);
}

std::vector<std::optional<std::uint32_t>> TbtrEngine::one_to_all(std::uint32_t departure,
                                                                 std::span<const StopOffset> seeds,
                                                                 std::uint8_t limit) const {
  // A fresh workspace per call; unreached stops come back as empty optionals.
  Workspace ws;
  ws.prepare(*this, std::size_t(limit) + 1, false);
  ws.run(departure, seeds);
  std::vector<std::optional<std::uint32_t>> row(timetable_->stop_count);
  for (const StopIdx s : timetable_->stops())
    if (const std::uint32_t b = ws.best(s); b != UNREACHED) row[s.value] = b;
  return row;
}

TbtrResult<std::vector<std::vector<std::optional<std::uint32_t>>>> TbtrEngine::one_to_all_many_with_progress(
    std::uint32_t departure, std::span<const std::vector<StopOffset>> seed_lists, std::uint8_t limit,
    const Progress& progress) const {
  return guard_memory(one_to_all_bytes(), [&] {
    std::vector<std::vector<std::optional<std::uint32_t>>> rows(seed_lists.size());
    // Each worker keeps its own workspace across requests, so prepare runs before every search to
    // size it for that request.
    common::for_each_request<Workspace>(seed_lists.size(), progress, [&](std::size_t i, Workspace& ws) {
      ws.prepare(*this, std::size_t(limit) + 1, false);
      ws.run(departure, seed_lists[i]);
      auto& row = rows[i];
      row.resize(timetable_->stop_count);
      for (const StopIdx s : timetable_->stops())
        if (const std::uint32_t b = ws.best(s); b != UNREACHED) row[s.value] = b;
    });
    return rows;
  });
}

TbtrResult<void> TbtrEngine::one_to_all_each(std::size_t count,
                                             const std::function<SeededSearch(std::size_t)>& search,
                                             const ArrivalRowSink& row, const Progress& progress) const {
  // Pairs each worker's search with a reused arrival buffer, so `best` passed to the sink is valid
  // only during that call.
  struct RowWorkspace {
    Workspace search;
    std::vector<std::uint32_t> best;
  };
  try {
    common::for_each_request<RowWorkspace>(count, progress, [&](std::size_t i, RowWorkspace& work) {
      const SeededSearch s = search(i);
      work.search.prepare(*this, std::size_t(s.limit) + 1, false);
      work.search.run(s.departure, s.seeds, s.rides_apart);
      work.search.best_into(work.best);
      row(i, work.best);
    });
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory(one_to_all_bytes()));
  }
  return {};
}

TbtrResult<void> TbtrEngine::travel_time_rows_into(const raptor::matrices::OriginGrid& grid,
                                                   std::span<std::uint32_t> cells, const Progress& progress) const {
  // Row i of the grid is slot i / n at origin i % n; e.g. with 4 origins row 9 is slot 2 at origin
  // 1, and its cells start at 9 × stops.
  const std::size_t stops = timetable_->stop_count;
  const std::size_t n = grid.origins.size();
  check_invariant(cells.size() == grid.size() * stops, "travel-time cells sized for another grid");
  std::vector<StopOffset> seeds;  // each origin boards with no access walk
  seeds.reserve(n);
  for (const StopIdx origin : grid.origins) seeds.push_back({origin, 0});
  return one_to_all_each(
      grid.size(),
      [&](std::size_t i) {
        // The one-element span points into `seeds`, which outlives every search because
        // one_to_all_each returns only when all rows are done.
        return SeededSearch{grid.slots[i / n], std::span(&seeds[i % n], 1), grid.prototype.max_transfers};
      },
      [&](std::size_t i, std::span<const std::uint32_t> best) {
        const std::uint32_t departure = grid.slots[i / n];
        std::uint32_t* out = cells.data() + i * stops;
        // Cells hold travel time from the slot's departure; unreached stops stay UNREACHED instead
        // of being subtracted.
        for (std::size_t s = 0; s < stops; ++s) out[s] = best[s] == UNREACHED ? UNREACHED : best[s] - departure;
      },
      progress);
}

TbtrResult<std::vector<std::vector<std::optional<std::uint32_t>>>> TbtrEngine::egress_matrix(
    std::span<const router::Request> requests, std::span<const std::vector<StopOffset>> egress,
    const Progress& progress) const {
  std::vector<std::vector<std::optional<std::uint32_t>>> matrix(requests.size());
  const auto done = one_to_all_each(
      requests.size(),
      [&](std::size_t i) {
        const router::Request& r = requests[i];
        return SeededSearch{r.departure, r.access, r.max_transfers};
      },
      [&](std::size_t i, std::span<const std::uint32_t> best) {
        matrix[i] = raptor::matrices::egress_fold(best, egress, requests[i].departure);
      },
      progress);
  // The partly filled matrix is dropped on failure.
  if (!done) return std::unexpected(done.error());
  return matrix;
}

std::vector<raptor::matrices::Sample> TbtrEngine::window_samples(const router::Request& request,
                                                                 std::uint32_t window) const {
  // Builds a throwaway workspace; the overload below lets a caller reuse one across calls.
  Workspace ws;
  return samples_in(ws, *this, request, window);
}

std::vector<raptor::matrices::Sample> TbtrEngine::window_samples(Workspace& ws, const router::Request& request,
                                                                 std::uint32_t window) const {
  return samples_in(ws, *this, request, window);
}

TbtrResult<std::vector<std::vector<std::uint32_t>>> TbtrEngine::percentile_matrix_with_progress(
    std::span<const router::Request> requests, std::uint32_t window, std::size_t stop_count,
    std::span<const double> percentiles, const Progress& progress) const {
  return guard_memory(window_request_bytes(*this, requests, window), [&] {
    std::vector<std::vector<std::uint32_t>> rows(requests.size());
    common::for_each_request<Workspace>(requests.size(), progress, [&](std::size_t i, Workspace& ws) {
      const auto samples = samples_in(ws, *this, requests[i], window);
      // The samples are combined with the request's access offsets before percentiles are taken.
      const auto floor = raptor::matrices::access_floor(stop_count, requests[i].access);
      rows[i] = raptor::matrices::stop_percentiles(samples, floor, stop_count, percentiles);
    });
    return rows;
  });
}

TbtrResult<void> TbtrEngine::percentile_rows_into(const raptor::matrices::OriginGrid& grid, std::uint32_t window,
                                                  std::span<const double> percentiles, std::span<std::uint32_t> cells,
                                                  const Progress& progress) const {
  const std::size_t stops = timetable_->stop_count;
  const std::size_t width = stops * percentiles.size();
  check_invariant(cells.size() == grid.size() * width, "percentile cells sized for another grid");
  struct RowWorkspace {
    Workspace search;
    router::Request request;
  };
  try {
    common::for_each_request<RowWorkspace>(grid.size(), progress, [&](std::size_t i, RowWorkspace& work) {
      // Replaces the previous row's access list with the single origin at zero offset, reusing the
      // vector.
      work.request.access.assign(1, StopOffset{grid.origins[i % grid.origins.size()], 0});
      // Same row layout as travel_time_rows_into: slot i / origins, origin i % origins.
      work.request.departure = grid.slots[i / grid.origins.size()];
      work.request.max_transfers = grid.prototype.max_transfers;
      const auto samples = samples_in(work.search, *this, work.request, window);
      const auto floor = raptor::matrices::access_floor(stops, work.request.access);
      const auto row = raptor::matrices::stop_percentiles(samples, floor, stops, percentiles);
      // Each row fills its own block of stops × percentiles cells, so workers never write the same
      // cells.
      std::copy(row.begin(), row.end(), cells.begin() + std::ptrdiff_t(i * width));
    });
  } catch (const std::bad_alloc&) {
    const std::uint64_t marks = raptor::matrices::window_marks(window);
    // Reports the need of the prototype's transfer limit, the one every row of the grid uses.
    return std::unexpected(out_of_memory(window_bytes(grid.prototype.max_transfers, marks)));
  }
  return {};
}

TbtrResult<std::vector<std::vector<std::uint32_t>>> TbtrEngine::percentile_matrix_to_points_with_progress(
    std::span<const router::Request> requests, std::uint32_t window, std::size_t stop_count,
    std::span<const raptor::matrices::EgressTable> egress, std::span<const double> percentiles,
    const Progress& progress) const {
  return guard_memory(window_request_bytes(*this, requests, window), [&] {
    std::vector<std::vector<std::uint32_t>> rows(requests.size());
    common::for_each_request<Workspace>(requests.size(), progress, [&](std::size_t i, Workspace& ws) {
      router::Request riding = requests[i];
      // A copy, so the caller's requests keep their own setting.
      riding.rides_apart = true;  // a point is reached after a ride or by the caller's direct walk
      const auto samples = samples_in(ws, *this, riding, window);
      rows[i] = raptor::matrices::propagate_point_percentiles(samples, stop_count, egress, percentiles);
    });
    return rows;
  });
}

}  // namespace pelmor_core::routers::tbtr::engine
