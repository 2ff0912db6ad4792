// The aggregation module functions: a cost matrix copied into rows, then
// opportunity sums or nearest destinations per row on the worker pool with
// the interpreter lock released.
#include "aggregate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "aggregation_checks.hpp"
#include "cost_rows.hpp"
#include "errors.hpp"
#include "params.hpp"
#include "pelmor_core/access/nearest.hpp"
#include "pelmor_core/access/opportunity_sums.hpp"
#include "workers.hpp"

namespace pelmor_py::access {

SumsShape held_sums_shape(std::size_t origins, std::size_t budgets, std::size_t fields) {
  // Without destinations `fields` is unbounded by the opportunities.
  const auto cells = sums_cell_count(origins, budgets, fields);
  if (!cells)
    raise(PyExc_MemoryError, fmt::format("opportunity sums of {} origins x {} budgets x {} fields cannot be held",
                                         origins, budgets, fields));
  const std::size_t width = budgets * fields;
  if (width > std::size_t(NPY_MAX_INTP)) value_error("Maximum allowed dimension exceeded");
  return {*cells, width};
}

namespace {

using pelmor_core::access::Decay;
using pelmor_core::memory::ResultBuffer;

// The sums of every row: (origins, budgets × fields) float64.
template <class T>
Ref aggregated_rows(const CostRows<T>& rows, const std::vector<double>& opportunities, std::size_t fields,
                    const std::vector<double>& budgets, std::string_view decay_name,
                    std::optional<double> decay_param, std::optional<std::size_t> workers) {
  const Decay decay = or_raise(parse_decay(decay_name, decay_param));
  or_raise(validated_aggregation(rows.destinations, opportunities, fields, budgets));
  const auto [cells, width] = held_sums_shape(rows.origins, budgets.size(), fields);

  ResultBuffer<double> sums;
  {
    NoGil released;
    sums = workers::with_workers("accessibility aggregation", workers, [&] {
      auto out = ResultBuffer<double>::uninitialised(cells);
      const std::span<double> all = out.span();
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows.origins), [&](const auto& range) {
        for (std::size_t o = range.begin(); o < range.end(); ++o) {
          const std::span<double> row = all.subspan(o * width, width);
          std::fill(row.begin(), row.end(), 0.0);
          pelmor_core::access::add_opportunity_sums(rows.row(o), opportunities, fields, budgets, decay, row);
        }
      });
      return out;
    });
  }
  return to_numpy(std::move(sums), {npy_intp(rows.origins), npy_intp(width)});
}

// The k cheapest destinations of every row: (columns, costs), both
// (origins, min(k, destinations)).
template <class T>
Ref nearest_rows(const CostRows<T>& rows, std::size_t k, std::optional<double> max_cost,
                 std::optional<std::size_t> workers) {
  or_raise(check_rank_count(k));
  const std::size_t ranks = std::min(k, rows.destinations);
  const npy_intp origins = npy_intp(rows.origins);
  if (rows.destinations == 0)
    return tuple(to_numpy(ResultBuffer<std::int64_t>{}, {origins, 0}), to_numpy(ResultBuffer<double>{}, {origins, 0}));
  const double horizon = or_raise(cost_horizon(max_cost));

  ResultBuffer<std::int64_t> columns;
  ResultBuffer<double> costs;
  {
    NoGil released;
    workers::with_workers("nearest aggregation", workers, [&] {
      columns = ResultBuffer<std::int64_t>::uninitialised(rows.origins * ranks);
      costs = ResultBuffer<double>::uninitialised(rows.origins * ranks);
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows.origins), [&](const auto& range) {
        for (std::size_t o = range.begin(); o < range.end(); ++o) {
          const auto list = pelmor_core::access::nearest(rows.row(o), ranks, horizon);
          std::int64_t* column = columns.data() + o * ranks;
          double* cost = costs.data() + o * ranks;
          for (std::size_t r = 0; r < ranks; ++r) {
            const bool shown = r < list.size();
            column[r] = shown ? std::int64_t(list[r].column) : -1;
            cost[r] = shown ? list[r].cost : std::numeric_limits<double>::quiet_NaN();
          }
        }
      });
    });
  }
  const npy_intp shown = npy_intp(ranks);
  return tuple(to_numpy(std::move(columns), {origins, shown}), to_numpy(std::move(costs), {origins, shown}));
}

template <class T>
constexpr auto sums_signature(const char* name) {
  return params::module_function(
      name, params::Required<Matrix2D<T>>{"matrix"}, kOpportunities, kFields, kBudgets, kDecay, kDecayParam,
      params::kWorkers);
}

template <class T>
constexpr auto nearest_signature(const char* name) {
  return params::module_function(name, params::Required<Matrix2D<T>>{"matrix"}, params::Required<std::size_t>{"k"},
                                 params::NoneDefault<double>{"max_cost"}, params::kWorkers);
}

constexpr auto kSums = sums_signature<std::uint32_t>("aggregate_opportunity_sums");
constexpr auto kSumsF64 = sums_signature<double>("aggregate_opportunity_sums_f64");
constexpr auto kNearest = nearest_signature<std::uint32_t>("aggregate_nearest");
constexpr auto kNearestF64 = nearest_signature<double>("aggregate_nearest_f64");

template <const auto& Sig>
PyObject* sums(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const auto [matrix, opportunities, fields, budgets, decay, decay_param, workers] =
        Sig.extract(Sig.parse(args, nargs, kwnames));
    const auto rows = cost_rows(matrix);
    return aggregated_rows(rows, opportunities, fields, budgets, decay, decay_param, workers);
  });
}

template <const auto& Sig>
PyObject* nearest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const auto [matrix, k, max_cost, workers] = Sig.extract(Sig.parse(args, nargs, kwnames));
    const auto rows = cost_rows(matrix);
    return nearest_rows(rows, k, max_cost, workers);
  });
}

constexpr const char* kFloatTwinDoc =
    "The float twin for cost axes whose cells are `f64` (grams CO2e,\n"
    "currency units, metres): a non-finite cell is unreached.";

const std::string kSumsDoc = kSums.doc(
    "Decay-weighted opportunity sums over an already-computed time\n"
    "matrix (`u32` cost cells, `u32::MAX` = unreached): row-major\n"
    "`[origin][budget * fields]`. Serves every resolution path that\n"
    "produces a cost matrix, so the weight formulas exist once.");
const std::string kSumsF64Doc = kSumsF64.doc(kFloatTwinDoc);
const std::string kNearestDoc = kNearest.doc(
    "The `k` nearest destinations per origin over an already-computed\n"
    "time matrix (`u32` cost cells, `u32::MAX` = unreached), within the\n"
    "`max_cost` horizon: padded `[origin, rank]` twins of destination\n"
    "column indices (`-1` = absent rank) and costs (`NaN` = absent).\n"
    "Ties break deterministically by (cost, column index).");
const std::string kNearestF64Doc = kNearestF64.doc(kFloatTwinDoc);

}  // namespace

PyMethodDef& aggregate_opportunity_sums_def() {
  static PyMethodDef def = kSums.def(&sums<kSums>, kSumsDoc);
  return def;
}

PyMethodDef& aggregate_opportunity_sums_f64_def() {
  static PyMethodDef def = kSumsF64.def(&sums<kSumsF64>, kSumsF64Doc);
  return def;
}

PyMethodDef& aggregate_nearest_def() {
  static PyMethodDef def = kNearest.def(&nearest<kNearest>, kNearestDoc);
  return def;
}

PyMethodDef& aggregate_nearest_f64_def() {
  static PyMethodDef def = kNearestF64.def(&nearest<kNearestF64>, kNearestF64Doc);
  return def;
}

}  // namespace pelmor_py::access
