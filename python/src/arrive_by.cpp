// Arrive-by travel-time matrices between stops:
// TransportNetwork._arrive_by_time_matrix, _arrive_by_time_percentiles and
// _arrive_by_time_matrix_with_access, with the column folds they share
// (arrive_by.hpp).
#include "arrive_by.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "args.hpp"
#include "logging.hpp"
#include "network.hpp"
#include "numpy.hpp"
#include "options.hpp"
#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/transfers.hpp"
#include "routes.hpp"
#include "time_matrices.hpp"
#include "workers.hpp"

namespace pelmor_py::arrive_by {

namespace reverse = pelmor_core::routers::reverse::search;
using pelmor_core::check_invariant;
using pelmor_core::routers::router::Exclusions;
using pelmor_core::routers::router::Request;
using pelmor_core::routers::router::UNREACHED;
using pelmor_core::transfers::ReversedTransfers;

namespace {

std::span<const StateEntry> entries_of(const StateLists& states, StopIdx stop) {
  check_invariant(stop.value < states.size(), "stop index out of range of the state lists");
  return states[stop.value];
}

Journey as_journey(const StateEntry& e) { return Journey{e.departure, e.round, e.arrival}; }

std::uint32_t duration(const std::optional<Journey>& best) {
  return best ? best->arrival - best->departure : UNREACHED;
}

}  // namespace

// ---- folds ----

std::vector<std::uint32_t> matrix_column(const StateLists& states, std::span<const StopIdx> origins,
                                         StopIdx destination, bool destination_excluded, std::uint32_t deadline) {
  std::vector<std::uint32_t> column;
  column.reserve(origins.size());
  for (const StopIdx origin : origins) {
    std::optional<Journey> best;
    for (const StateEntry& e : entries_of(states, origin)) {
      const Journey x = as_journey(e);
      if (!best || beats(x, *best)) best = x;
    }
    if (origin == destination && !destination_excluded) {
      const Journey stay{deadline, 0, deadline};
      if (!best || beats(stay, *best)) best = stay;
    }
    column.push_back(duration(best));
  }
  return column;
}

std::vector<std::uint32_t> percentile_row(const StateLists& states, std::span<const StopIdx> origins,
                                          StopIdx destination, bool destination_excluded,
                                          std::span<const std::uint32_t> marks, std::span<const std::size_t> ranks) {
  const std::size_t n = marks.size();
  check_invariant(n > 0, "an arrival window has at least one mark");
  std::vector<std::uint32_t> row;
  row.reserve(origins.size() * ranks.size());
  // Scratch reused across the origins of this destination.
  std::vector<StateEntry> by_arrival;
  std::vector<std::uint32_t> durations(n);
  for (const StopIdx origin : origins) {
    // At a mark the candidates are the entries arriving by it; the marks
    // ascend, so one sweep over the entries by arrival keeps the running
    // winner of every prefix.  (Per round the latest-departing entry of the
    // prefix is that round's profile entry at the mark; the winner over
    // those is the winner over the whole prefix.)
    const auto entries = entries_of(states, origin);
    by_arrival.assign(entries.begin(), entries.end());
    std::sort(by_arrival.begin(), by_arrival.end(),
              [](const StateEntry& a, const StateEntry& b) { return a.arrival < b.arrival; });
    const bool stays = origin == destination && !destination_excluded;
    std::optional<Journey> running;
    std::size_t next = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint32_t mark = marks[k];
      for (; next < by_arrival.size() && by_arrival[next].arrival <= mark; ++next) {
        const Journey x = as_journey(by_arrival[next]);
        if (!running || beats(x, *running)) running = x;
      }
      std::optional<Journey> best = running;
      if (stays) {
        const Journey stay{mark, 0, mark};
        if (!best || beats(stay, *best)) best = stay;
      }
      durations[k] = duration(best);
    }
    std::sort(durations.begin(), durations.end());
    for (const std::size_t r : ranks) row.push_back(durations[r]);
  }
  return row;
}

std::vector<std::optional<AccessWinner>> access_column(const StateLists& states,
                                                       std::span<const std::vector<StopOffset>> access_rows,
                                                       std::span<const StopOffset> egress_row,
                                                       const Exclusions* exclusions, std::uint32_t deadline) {
  // The egress row by stop, each stop with its shortest seconds; excluded
  // stops are left out.
  std::vector<StopOffset> egress;
  egress.reserve(egress_row.size());
  for (const StopOffset& pair : egress_row)
    if (!exclusions || !exclusions->stop_excluded(pair.first)) egress.push_back(pair);
  std::sort(egress.begin(), egress.end(), [](const StopOffset& a, const StopOffset& b) {
    return a.first.value != b.first.value ? a.first.value < b.first.value : a.second < b.second;
  });
  egress.erase(std::unique(egress.begin(), egress.end(),
                           [](const StopOffset& a, const StopOffset& b) { return a.first == b.first; }),
               egress.end());
  const auto egress_seconds = [&](StopIdx stop) -> std::optional<std::uint32_t> {
    const auto it = std::lower_bound(egress.begin(), egress.end(), stop,
                                     [](const StopOffset& p, StopIdx s) { return p.first.value < s.value; });
    if (it == egress.end() || it->first != stop) return std::nullopt;
    return it->second;
  };

  std::vector<std::optional<AccessWinner>> column;
  column.reserve(access_rows.size());
  for (const auto& row : access_rows) {
    std::optional<AccessWinner> best;
    const auto offer = [&](const AccessWinner& x) {
      if (!best || beats(x, *best)) best = x;
    };
    for (const auto& [stop, access] : row) {
      for (const StateEntry& e : entries_of(states, stop)) {
        if (e.departure < access) continue;
        offer(AccessWinner{e.departure - access, e.round, e.arrival, stop.value});
      }
      if (const auto walk = egress_seconds(stop)) {
        const std::uint64_t both = std::uint64_t(access) + *walk;
        if (both <= deadline)
          offer(AccessWinner{deadline - static_cast<std::uint32_t>(both), 0, deadline, stop.value});
      }
    }
    column.push_back(best);
  }
  return column;
}

// ---- Python methods ----

namespace {

using network::ReadAccess;
using network::TransportNetwork;
using options::or_raise;

std::vector<StopIdx> resolve_stops(const TransportNetwork& net, std::span<const std::string> ids) {
  std::vector<StopIdx> out;
  out.reserve(ids.size());
  for (const std::string& id : ids) out.push_back(options::resolve_stop(net, id));
  return out;
}

// One request per destination: seeded from the stop, the deadline as
// departure, boarding nothing on the access side.
std::vector<Request> stop_requests(std::span<const StopIdx> destinations, const std::vector<bool>& services,
                                   const std::vector<bool>& previous_services,
                                   const std::shared_ptr<const Exclusions>& exclusions, std::uint32_t deadline,
                                   std::uint8_t max_transfers) {
  std::vector<Request> requests;
  requests.reserve(destinations.size());
  for (const StopIdx d : destinations)
    requests.push_back(
        routes::make_request({}, {{d, 0}}, services, previous_services, exclusions, deadline, max_transfers));
  return requests;
}

bool excluded(const std::shared_ptr<const Exclusions>& exclusions, StopIdx stop) {
  return exclusions && exclusions->stop_excluded(stop);
}

// Runs one reverse search per request on the current pool and folds each
// into a column; the columns come back in request order.  Every fold here
// reads, per stop, only the best entry under the complete-journey order
// among those arriving by a mark or departing at or after an access walk,
// so the searches may be pruned by earlier rounds (same cells, far fewer
// labels).
template <class Fold>
auto fold_columns(const TransportNetwork& net, std::span<const Request> requests, Fold&& fold) {
  const ReversedTransfers reversed = ReversedTransfers::build(net.transfers);
  logging::ProgressTicker ticker(std::string(kProgressLabel), requests.size());
  return reverse::reverse_one_to_all_best_fold_with_progress(net.timetable(), reversed, requests,
                                                        std::forward<Fold>(fold),
                                                        time_matrices::progress_of(ticker));
}

// Columns of `width` cells each, one per destination, as an origin-major
// buffer of origins x destinations x width cells.
std::vector<std::uint32_t> transpose(std::vector<std::vector<std::uint32_t>>& columns, std::size_t origins,
                                     std::size_t width) {
  const std::size_t destinations = columns.size();
  std::vector<std::uint32_t> cells(origins * destinations * width, UNREACHED);
  for (std::size_t j = 0; j < destinations; ++j) {
    check_invariant(columns[j].size() == origins * width, "arrive-by column length differs from the origins");
    for (std::size_t i = 0; i < origins; ++i)
      std::copy_n(columns[j].begin() + static_cast<std::ptrdiff_t>(i * width), width,
                  cells.begin() + static_cast<std::ptrdiff_t>((i * destinations + j) * width));
    std::vector<std::uint32_t>().swap(columns[j]);
  }
  return cells;
}

PyObject* arrive_by_time_matrix(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    Args a("_arrive_by_time_matrix",
           {"from_stops", "to_stops", "date", "deadline", "max_transfers", "exclude_routes", "exclude_trips",
            "exclude_stops", "workers"},
           4, args, nargs, kwnames);
    ReadAccess net(self);
    const auto from_stops = a.get<std::vector<std::string>>(0);
    const auto to_stops = a.get<std::vector<std::string>>(1);
    const auto date = a.get<std::string>(2);
    const auto deadline_text = a.get<std::string>(3);
    const auto max_transfers = a.get_or<std::uint8_t>(4, 7);
    const auto [exclude_routes, exclude_trips, exclude_stops] = options::exclusion_lists(a, 5);
    const auto workers = a.maybe<std::size_t>(8);

    const std::vector<StopIdx> origins = resolve_stops(*net, from_stops);
    const std::vector<StopIdx> destinations = resolve_stops(*net, to_stops);
    const std::uint32_t deadline = or_raise(parse_time(deadline_text));
    const std::vector<bool> services = options::active_services(*net, date);
    const std::vector<bool> previous = options::active_services_previous(*net, date);
    const auto exclusions = options::exclusion_masks(*net, exclude_routes, exclude_trips, exclude_stops);
    const std::vector<Request> requests =
        stop_requests(destinations, services, previous, exclusions, deadline, max_transfers);

    std::vector<std::uint32_t> cells;
    {
      NoGil released;
      cells = workers::with_workers("arrive_by_time_matrix", workers, [&] {
        auto columns = fold_columns(*net, requests, [&](std::size_t j, const StateLists& states) {
          const StopIdx d = destinations[j];
          return matrix_column(states, origins, d, excluded(exclusions, d), deadline);
        });
        return transpose(columns, origins.size(), 1);
      });
    }
    return to_numpy(std::move(cells),
                    {static_cast<npy_intp>(origins.size()), static_cast<npy_intp>(destinations.size())});
  });
}

PyObject* arrive_by_time_percentiles(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    Args a("_arrive_by_time_percentiles",
           {"from_stops", "to_stops", "date", "arrival", "window", "percentiles", "max_transfers", "exclude_routes",
            "exclude_trips", "exclude_stops", "workers"},
           6, args, nargs, kwnames);
    ReadAccess net(self);
    const auto from_stops = a.get<std::vector<std::string>>(0);
    const auto to_stops = a.get<std::vector<std::string>>(1);
    const auto date = a.get<std::string>(2);
    const auto arrival_text = a.get<std::string>(3);
    const auto window = a.get<std::uint32_t>(4);
    const auto percentiles = a.get<std::vector<double>>(5);
    const auto max_transfers = a.get_or<std::uint8_t>(6, 7);
    const auto [exclude_routes, exclude_trips, exclude_stops] = options::exclusion_lists(a, 7);
    const auto workers = a.maybe<std::size_t>(10);

    or_raise(validate_window(window, percentiles));
    const std::vector<StopIdx> origins = resolve_stops(*net, from_stops);
    const std::vector<StopIdx> destinations = resolve_stops(*net, to_stops);
    const std::uint32_t arrival = or_raise(parse_time(arrival_text));
    const std::vector<std::uint32_t> marks = or_raise(arrival_marks(arrival, window));
    check_invariant(!marks.empty(), "a validated window has at least one mark");
    const std::vector<bool> services = options::active_services(*net, date);
    const std::vector<bool> previous = options::active_services_previous(*net, date);
    const auto exclusions = options::exclusion_masks(*net, exclude_routes, exclude_trips, exclude_stops);
    const std::vector<Request> requests =
        stop_requests(destinations, services, previous, exclusions, marks.back(), max_transfers);

    std::vector<std::size_t> ranks;
    ranks.reserve(percentiles.size());
    for (const double p : percentiles)
      ranks.push_back(pelmor_core::routers::raptor::matrices::percentile_rank(p, marks.size()));

    std::vector<std::uint32_t> cells;
    {
      NoGil released;
      cells = workers::with_workers("arrive_by_time_percentiles", workers, [&] {
        auto rows = fold_columns(*net, requests, [&](std::size_t j, const StateLists& states) {
          const StopIdx d = destinations[j];
          return percentile_row(states, origins, d, excluded(exclusions, d), marks, ranks);
        });
        return transpose(rows, origins.size(), ranks.size());
      });
    }
    return to_numpy(std::move(cells),
                    {static_cast<npy_intp>(origins.size()), static_cast<npy_intp>(destinations.size()),
                     static_cast<npy_intp>(ranks.size())});
  });
}

using routes::OffsetRow;
using routes::resolve_rows;

PyObject* arrive_by_time_matrix_with_access(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                            PyObject* kwnames) {
  return boundary([&] {
    Args a("_arrive_by_time_matrix_with_access",
           {"access_rows", "egress_rows", "date", "deadline", "max_transfers", "exclude_routes", "exclude_trips",
            "exclude_stops", "workers"},
           4, args, nargs, kwnames);
    ReadAccess net(self);
    const auto access_ids = a.get<std::vector<OffsetRow>>(0);
    const auto egress_ids = a.get<std::vector<OffsetRow>>(1);
    const auto date = a.get<std::string>(2);
    const auto deadline_text = a.get<std::string>(3);
    const auto max_transfers = a.get_or<std::uint8_t>(4, 7);
    const auto [exclude_routes, exclude_trips, exclude_stops] = options::exclusion_lists(a, 5);
    const auto workers = a.maybe<std::size_t>(8);

    const auto exclusions = options::exclusion_masks(*net, exclude_routes, exclude_trips, exclude_stops);
    const std::uint32_t deadline = or_raise(parse_time(deadline_text));
    const std::vector<bool> services = options::active_services(*net, date);
    const std::vector<bool> previous = options::active_services_previous(*net, date);
    const auto access_rows = resolve_rows(*net, access_ids);
    const auto egress_rows = resolve_rows(*net, egress_ids);

    const std::size_t origins = access_rows.size();
    const std::size_t destinations = egress_rows.size();
    const std::size_t cells = origins * destinations;
    std::vector<std::uint32_t> departure(cells, UNREACHED), matrix(cells, UNREACHED), rounds(cells, UNREACHED),
        access_stop(cells, UNREACHED);
    {
      NoGil released;
      workers::with_workers("arrive_by_time_matrix_with_access", workers, [&] {
        std::vector<Request> requests;
        requests.reserve(destinations);
        for (const auto& row : egress_rows)
          requests.push_back(routes::make_request({}, row, services, previous, exclusions, deadline, max_transfers));
        auto columns = fold_columns(*net, requests, [&](std::size_t d, const StateLists& states) {
          return access_column(states, access_rows, egress_rows[d], exclusions.get(), deadline);
        });
        for (std::size_t d = 0; d < destinations; ++d) {
          check_invariant(columns[d].size() == origins, "access column length differs from the origins");
          for (std::size_t o = 0; o < origins; ++o) {
            const auto& w = columns[d][o];
            if (!w) continue;
            const std::size_t cell = o * destinations + d;
            departure[cell] = w->departure;
            matrix[cell] = w->arrival - w->departure;
            rounds[cell] = w->rounds;
            access_stop[cell] = w->access_stop;
          }
        }
      });
    }
    const std::initializer_list<npy_intp> shape = {static_cast<npy_intp>(origins),
                                                   static_cast<npy_intp>(destinations)};
    Ref dict = check(PyDict_New());
    set_item(dict, "departure", to_numpy(std::move(departure), shape));
    set_item(dict, "matrix", to_numpy(std::move(matrix), shape));
    set_item(dict, "rounds", to_numpy(std::move(rounds), shape));
    set_item(dict, "access_stop", to_numpy(std::move(access_stop), shape));
    return dict;
  });
}

PyMethodDef kMethods[] = {
    method_kw("_arrive_by_time_matrix", &arrive_by_time_matrix,
              "_arrive_by_time_matrix($self, from_stops, to_stops, date, deadline, max_transfers=7, "
              "exclude_routes=..., exclude_trips=..., exclude_stops=..., workers=None)\n--\n\n"
              "The arrive-by stop-matrix core: one reverse one-to-all per\n"
              "destination stop fills a column \u2014 per cell the latest-departure\n"
              "journey arriving by the deadline (fewest rides, then earliest\n"
              "arrival, breaking ties), holding its own duration; the\n"
              "destination itself at 0. The reverse rides the closure \u2014 a\n"
              "whole-day ULTRA set is never claimed \u2014 and the Python wrapper\n"
              "owns axis validation and destination chunking. Internal until\n"
              "the arrive-by surface stabilises."),
    method_kw("_arrive_by_time_percentiles", &arrive_by_time_percentiles,
              "_arrive_by_time_percentiles($self, from_stops, to_stops, date, arrival, window, percentiles, "
              "max_transfers=7, exclude_routes=..., exclude_trips=..., exclude_stops=..., workers=None)\n--\n\n"
              "The windowed arrive-by stop-matrix core: deadlines profile at\n"
              "every minute mark in `[arrival, arrival + window)` from ONE\n"
              "reverse run per destination at the final mark \u2014 the frontier IS\n"
              "the deadline profile \u2014 and each cell holds nearest-rank\n"
              "percentiles of its per-mark durations (each mark's\n"
              "latest-departure journey's own duration; `2**32 - 1` where a\n"
              "mark is unreachable, sorting after every reachable mark).\n"
              "Internal."),
    method_kw("_arrive_by_time_matrix_with_access", &arrive_by_time_matrix_with_access,
              "_arrive_by_time_matrix_with_access($self, access_rows, egress_rows, date, deadline, "
              "max_transfers=7, exclude_routes=..., exclude_trips=..., exclude_stops=..., workers=None)\n--\n\n"
              "The arrive-by twin of `_time_matrix_with_access`: caller-supplied\n"
              "per-origin access tables and per-destination egress tables, one\n"
              "reverse run per destination at a single deadline. Returns, per\n"
              "cell, the complete-journey winner's departure clock\n"
              "(`departure`), its own duration (`matrix`), its round\n"
              "(`rounds`), and the access stop it composed through\n"
              "(`access_stop`), `2**32 - 1` where unreachable; the walking\n"
              "alternative is the caller's to fold, with the same\n"
              "latest-departure rule. Internal until the policy surface\n"
              "stabilises."),
};
MethodTable kTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::arrive_by
