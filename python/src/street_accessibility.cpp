// Street accessibility to points of StreetNetwork: decay-weighted opportunity
// sums between coordinate sets over the street matrix's travel times.
#include <string>
#include <utility>
#include <vector>

#include "aggregate.hpp"
#include "errors.hpp"
#include "numpy.hpp"
#include "pelmor_network/queries/street_queries.hpp"
#include "reports.hpp"
#include "street_modes.hpp"

namespace pelmor_py::streets {

namespace {

namespace queries = pelmor_network::queries;
using namespace params;

// Registers StreetNetwork._accessibility_to_points. It converts origin and destination
// coordinates, opportunity weights, budgets, decay settings and a street mode into a
// StreetAccessibilityQuery, and runs it with its reports collected by a QueryReports. The result
// comes back as a dict of NumPy arrays. Parsing, conversion and dict building happen under the
// interpreter's control; only the engine call sits inside released, and a failed result becomes an
// exception through or_raise.
constexpr auto kAccessibility =
    method("_accessibility_to_points", kStreetOrigins, kStreetDestinations, access::kOpportunities, access::kFields,
           access::kBudgets, access::kDecay, access::kDecayParam, kMode, kMaxSeconds, kSnapDistance, kCarModel);

PyObject* accessibility_to_points(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kAccessibility.parse(args, nargs, kwnames);
    ReadAccess s(self);
    // Binding order mirrors kAccessibility's parameters. The snap-distance parameter arrives here
    // as max_snap_distance.
    auto [origins, destinations, opportunities, fields, budgets, decay, decay_param, mode, max_seconds,
          max_snap_distance, car_model] = kAccessibility.extract(a);
    // lat_lons converts the coordinate arguments into the query's point form. street_mode folds
    // the mode name and car_model into one mode value, so car_model is consumed here rather than
    // stored separately.
    const queries::StreetAccessibilityQuery query{lat_lons(origins),
                                                  lat_lons(destinations),
                                                  std::move(opportunities),
                                                  fields,
                                                  std::move(budgets),
                                                  std::move(decay),
                                                  decay_param,
                                                  street_mode(std::move(mode), car_model),
                                                  max_seconds,
                                                  max_snap_distance};
    logging::QueryReports reports;
    // `s` is held by ReadAccess across the whole released call, so the street network stays
    // readable for the search.
    auto result = released([&] { return queries::street_accessibility_to_points(*s, query, reports.reporting()); });
    auto sums = or_raise(std::move(result));
    Ref d = check(PyDict_New());
    // The values are reshaped to origins × width, where width is budget count times field count.
    // For example, 2 budgets and 3 fields give 6 columns per origin.
    set_item(d, "values", to_numpy(std::move(sums.values), {npy_intp(sums.origins), npy_intp(sums.width)}));
    // The unsnapped positions stay 1-D arrays, one per coordinate side, and are moved out of the
    // result.
    set_item(d, "unsnapped_from", to_numpy(std::move(sums.unsnapped.from)));
    set_item(d, "unsnapped_to", to_numpy(std::move(sums.unsnapped.to)));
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
