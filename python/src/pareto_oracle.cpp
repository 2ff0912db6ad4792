// The exact time-by-emissions Pareto set between two stops at one departure:
// TransportNetwork.pareto_oracle.
#include <string>
#include <vector>

#include "arguments.hpp"
#include "errors.hpp"
#include "ids.hpp"
#include "network.hpp"
#include "params.hpp"
#include "pelmor_core/routers/mc/oracle.hpp"
#include "pelmor_core/routers/tbtr/view.hpp"
#include "service_masks.hpp"
#include "trip_factors.hpp"

namespace pelmor_py::oracle_query {

namespace {

using network::ReadAccess;
using pelmor_core::routers::mc::oracle::ParetoPoint;
using pelmor_core::routers::router::StopOffset;
using pelmor_core::routers::tbtr::view::DayView;
using pelmor_core::timetable::StopIdx;
using namespace params;

constexpr auto kParetoOracle =
    method("pareto_oracle", Required<std::string>{"origin"}, Required<std::string>{"destination"}, kDate,
           Required<std::string>{"departure"}, kFactors, kMaxTransfers);

PyObject* pareto_oracle(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kParetoOracle.parse(args, nargs, kwnames);
    ReadAccess net(self);
    const auto [origin_id, destination_id, date, departure_text, factor_rows, max_transfers] =
        kParetoOracle.extract(a);

    const auto& distances = trip_factors::installed_trip_distances(*net);
    const StopIdx origin = ids::resolve_stop(*net, origin_id);
    const StopIdx destination = ids::resolve_stop(*net, destination_id);
    const std::vector<double> factors = trip_factors::per_trip_factors(*net, factor_rows);
    const std::uint32_t departure = or_raise(parse_time(departure_text));
    const std::vector<bool> services = service_masks::active_services(*net, date);
    const std::vector<bool> previous = service_masks::active_services_previous(*net, date);

    std::vector<ParetoPoint> points;
    {
      NoGil released;
      const DayView view = DayView::for_date(net->timetable(), services, previous);
      const StopOffset access[] = {{origin, 0}};
      const StopOffset egress[] = {{destination, 0}};
      points = pelmor_core::routers::mc::oracle::pareto_oracle(view, net->timetable(), net->transfers, distances,
                                                               factors, departure, access, egress, max_transfers);
    }

    Ref list = check(PyList_New(0));
    for (const ParetoPoint& p : points) append(list, tuple(p.arrival, p.grams, p.rides));
    return list;
  });
}

const std::string kParetoOracleDoc = kParetoOracle.doc(
    "The exact time-by-emissions Pareto set between two stops at one departure.\n\n"
    "Every boardable trip of the date (and of the day before, past midnight) is\n"
    "ridden from every label, with gram labels quantized to a microgram and no\n"
    "emission buckets: orders of magnitude slower than the multi-criteria\n"
    "routers, meant to check them on sampled pairs. ``factors`` is a list of\n"
    "(trip_id, grams CO2e per passenger-kilometre); trips without a resolved\n"
    "factor are skipped and can never sit on an emissions frontier. Boards at\n"
    "``origin`` itself and walks the installed footpaths after rides. Installed\n"
    "trip distances are required.\n\n"
    "Returns a list of (arrival, grams, rides) per frontier point, sorted by\n"
    "arrival (seconds of the service day), ``rides`` being the fewest transit\n"
    "legs that achieve the point.");

PyMethodDef kMethods[] = {
    kParetoOracle.def(&pareto_oracle, kParetoOracleDoc),
};
MethodTable kTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::oracle_query
