// The aggregation module functions: a cost matrix copied into rows, then the
// engine's opportunity sums or nearest destinations on the worker pool with
// the interpreter lock released.
#include "aggregate.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cost_rows.hpp"
#include "errors.hpp"
#include "params.hpp"
#include "pelmor_network/queries/aggregation.hpp"
#include "worker_pools.hpp"

namespace pelmor_py::access {

namespace {

namespace queries = pelmor_network::queries;

// One signature per cell type, so the u32 and f64 sums share parameter names and order: the
// matrix, then the opportunity parameters shared with the other sums, then the worker count.
template <class T>
constexpr auto sums_signature(const char* name) {
  return params::module_function(
      name, params::Required<Matrix2D<T>>{"matrix"}, kOpportunities, kFields, kBudgets, kDecay, kDecayParam,
      params::kWorkers);
}

// k is required, while max_cost defaults to None and reaches the query as an empty optional.
template <class T>
constexpr auto nearest_signature(const char* name) {
  return params::module_function(name, params::Required<Matrix2D<T>>{"matrix"}, params::Required<std::size_t>{"k"},
                                 params::NoneDefault<double>{"max_cost"}, params::kWorkers);
}

// Each signature is a named constant because sums and nearest take it as a template reference
// parameter, giving one instantiation per entry point.
constexpr auto kSums = sums_signature<std::uint32_t>("aggregate_opportunity_sums");
constexpr auto kSumsF64 = sums_signature<double>("aggregate_opportunity_sums_f64");
constexpr auto kNearest = nearest_signature<std::uint32_t>("aggregate_nearest");
constexpr auto kNearestF64 = nearest_signature<double>("aggregate_nearest_f64");

// The matrix is turned into rows and the arguments extracted while the interpreter lock is held.
// Only the query call runs inside released, and or_raise turns a failed result into an error after
// it returns.
template <const auto& Sig>
PyObject* sums(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    auto [matrix, opportunities, fields, budgets, decay, decay_param, workers] =
        Sig.extract(Sig.parse(args, nargs, kwnames));
    // The rows are built before the lock is released and stay alive across the released call,
    // which captures them by reference.
    const auto rows = cost_rows(matrix);
    // Opportunities, budgets and decay are moved into the query because the extracted locals are
    // not used again.
    const queries::SumsQuery query{std::move(opportunities), fields, std::move(budgets), std::move(decay), decay_param};
    auto result = released(
        [&] { return queries::opportunity_sums(rows, query, workers::pool_of("accessibility aggregation", workers)); });
    auto sums = or_raise(std::move(result));
    // The flat values are shaped origins by width; per the doc string the row layout is budget
    // times fields.
    return to_numpy(std::move(sums.values), {npy_intp(sums.origins), npy_intp(sums.width)});
  });
}

template <const auto& Sig>
PyObject* nearest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const auto [matrix, k, max_cost, workers] = Sig.extract(Sig.parse(args, nargs, kwnames));
    const auto rows = cost_rows(matrix);
    auto result = released([&] {
      return queries::nearest_destinations(rows, {k, max_cost}, workers::pool_of("nearest aggregation", workers));
    });
    auto nearest = or_raise(std::move(result));
    // Both outputs share one origins-by-ranks shape, so the column indices and the costs line up
    // rank for rank.
    const npy_intp origins = npy_intp(nearest.origins), ranks = npy_intp(nearest.ranks);
    return tuple(to_numpy(std::move(nearest.columns), {origins, ranks}),
                 to_numpy(std::move(nearest.costs), {origins, ranks}));
  });
}

// Shared by both f64 twins as the whole of their extra doc text.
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

// The def is a function-local static, built on the first call and returned by reference, so
// whoever keeps the reference sees the same object for the life of the process.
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
