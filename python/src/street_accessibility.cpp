// Street accessibility to points of StreetNetwork: decay-weighted opportunity
// sums between coordinate sets over the street matrix's travel times.
#include <string>
#include <utility>
#include <vector>

#include "aggregate.hpp"
#include "aggregation_checks.hpp"
#include "errors.hpp"
#include "logging.hpp"
#include "numpy.hpp"
#include "pelmor_core/streets/accessibility.hpp"
#include "street_modes.hpp"

namespace pelmor_py::streets {

namespace {

namespace directed = pelmor_core::streets::directed;
using namespace params;

constexpr auto kAccessibility =
    method("_accessibility_to_points", kOrigins, kDestinations, access::kOpportunities, access::kFields,
           access::kBudgets, access::kDecay, access::kDecayParam, kMode, kMaxSeconds, kSnapDistance, kCarModel);

PyObject* accessibility_to_points(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kAccessibility.parse(args, nargs, kwnames);
    WriteAccess s(self);
    const auto [origins, destinations, opportunities, fields, budgets, decay_name, decay_param, mode, max_seconds,
                max_snap_distance, car_model] = kAccessibility.extract(a);
    const auto decay = or_raise(access::parse_decay(decay_name, decay_param));
    or_raise(access::validated_aggregation(destinations.size(), opportunities, fields, budgets));
    const auto& p = s->profiles.profile(compiled(*s, mode, car_model));
    const auto width = access::held_sums_shape(origins.size(), budgets.size(), fields).width;
    const auto from = lat_lons(origins), to = lat_lons(destinations);
    const directed::OpportunityTable table{opportunities, fields, budgets, decay};
    directed::PointAccessibility result;
    {
      NoGil released;
      logging::ProgressTicker ticker("street matrix", from.size());
      result = directed::accessibility_to_points(s->graph, from, to, max_seconds, max_snap_distance, p, table,
                                                 ticker.callback());
    }
    Ref d = check(PyDict_New());
    set_item(d, "values", to_numpy(std::move(result.values), {npy_intp(from.size()), npy_intp(width)}));
    set_item(d, "unsnapped_from", to_numpy(std::move(result.unsnapped_origins)));
    set_item(d, "unsnapped_to", to_numpy(std::move(result.unsnapped_destinations)));
    return d;
  });
}

const std::string kAccessibilityDoc = kAccessibility.doc(
    "Internal: decay-weighted opportunity sums from coordinate origins to\n"
    "coordinate destinations under `mode`, on the time axis (seconds).\n\n"
    "The costs are exactly `travel_time_matrix`'s directed searches. Coordinates\n"
    "are `(latitude, longitude)` in EPSG:4326; `opportunities` holds `fields`\n"
    "amounts per destination, destination-major, and `budgets` the cut-offs in\n"
    "seconds. Returns a dict with \"values\" (float64, row-major\n"
    "`[origin][budget * fields]`) plus the ascending uint32 positions\n"
    "\"unsnapped_from\" and \"unsnapped_to\" of the coordinates that did not snap,\n"
    "mirroring the matrix surface.");

PyMethodDef kMethods[] = {kAccessibility.def(&accessibility_to_points, kAccessibilityDoc)};
MethodTable kTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::StreetNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::streets
