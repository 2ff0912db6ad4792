// The exact time-by-emissions Pareto set between two stops at one departure:
// TransportNetwork.pareto_oracle.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_network/queries/pareto_oracle.hpp"

namespace pelmor_py::oracle_query {

namespace {

namespace queries = pelmor_network::queries;
using network::ReadAccess;
using namespace params;

// Parameter table of pareto_oracle. The first five parameters are required and max_transfers
// defaults to 7. This order fixes the positional order, the text signature and the order of the
// structured binding in pareto_oracle below.
constexpr auto kParetoOracle =
    method("pareto_oracle", Required<std::string>{"origin"}, Required<std::string>{"destination"}, kDate,
           Required<std::string>{"departure"}, kFactors, kMaxTransfers);

PyObject* pareto_oracle(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Arguments are parsed before the network is taken, so a wrong count or an unknown keyword is
  // refused before ReadAccess is built.
  return boundary([&] {
    const Args a = kParetoOracle.parse(args, nargs, kwnames);
    ReadAccess net(self);
    // The names bind by position to the tuple from extract, so reordering the table above without
    // reordering this binding would silently swap same-typed values such as origin and
    // destination.
    auto [origin, destination, date, departure, factors, max_transfers] = kParetoOracle.extract(a);
    // factor_pairs moves each (trip id, factor) row into the pair form the engine query takes,
    // leaving the extracted rows empty.
    const queries::ParetoOracleQuery query{std::move(origin),    std::move(destination), std::move(date),
                                           std::move(departure), params::factor_pairs(std::move(factors)), max_transfers};
    // Only the engine call runs inside released; or_raise is applied outside it, where a refusal
    // carried in the result becomes a Python exception.
    auto found = released([&] { return queries::pareto_oracle(*net, query); });
    Ref list = check(PyList_New(0));
    // Points are appended in the order the engine returns them, one (arrival, grams, rides) tuple
    // each; an empty frontier gives an empty list.
    for (const queries::ParetoPoint& p : or_raise(std::move(found))) append(list, tuple(p.arrival, p.grams, p.rides));
    return list;
  });
}

// Built once at static initialization; def keeps only this string's c_str, so it has to live as
// long as the registered class.
const std::string kParetoOracleDoc = kParetoOracle.doc(
    "The exact time-by-emissions Pareto set between two stops at one departure.\n\n"
    "Every boardable trip of the date (and of the day before, past midnight) is\n"
    "ridden from every label, with gram labels quantized to a microgram and no\n"
    "emission buckets: orders of magnitude slower than the multi-criteria\n"
    "routers, meant to check them on sampled pairs. ``factors`` is a list of\n"
    "(trip_id, grams CO2e per passenger-kilometre); trips without a resolved,\n"
    "finite factor are skipped and can never sit on an emissions frontier; a\n"
    "negative factor takes grams away. Boards at\n"
    "``origin`` itself and walks the installed footpaths after rides. Installed\n"
    "trip distances are required.\n\n"
    "Returns a list of (arrival, grams, rides) per frontier point, sorted by\n"
    "arrival (seconds of the service day), ``rides`` being the fewest transit\n"
    "legs that achieve the point.");

PyMethodDef kMethods[] = {
    kParetoOracle.def(&pareto_oracle, kParetoOracleDoc),
};
MethodTable kTable{kMethods, {}};
// Registration runs during static initialization through this initializer, before any
// TransportNetwork method is called.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::oracle_query
