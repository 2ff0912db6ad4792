// TransportNetwork.from_gtfs: a network built from GTFS feeds, with the
// feed's notes reported as log records and warnings.
#include "network.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "args.hpp"
#include "errors.hpp"
#include "logging.hpp"
#include "params.hpp"
#include "reports.hpp"
#include "paths.hpp"
#include "pelmor_network/queries/network_build.hpp"

namespace pelmor_py::network {

namespace {

namespace queries = pelmor_network::queries;

constexpr auto kFromGtfs = params::static_method("from_gtfs", params::Required<std::vector<FsPath>>{"paths"});

PyObject* from_gtfs(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kFromGtfs.parse(args, nargs, kwnames);
    auto [paths] = kFromGtfs.extract(a);

    std::vector<queries::FeedPath> feeds;
    feeds.reserve(paths.size());
    for (FsPath& path : paths) feeds.push_back({std::move(path.native), std::move(path.shown)});
    // Phases become timed log records, warnings log records and Python
    // warnings (a warning raised as an error stops the build), notes INFO
    // records.
    logging::BuildPhases phases;
    queries::BuildReporting reporting = phases.reporting();
    reporting.warning = [](std::string_view message) { return logging::build_warning(message); };
    reporting.info = [](std::string_view message) {
      logging::emit_full(logging::kBuild, logging::kInfo, [&] { return std::string(message); });
    };
    return wrap(or_raise(queries::from_gtfs(feeds, reporting)));
  });
}

const std::string kFromGtfsDoc = kFromGtfs.doc(
    "Build a network from one or several GTFS zip archives.\n\n"
    "Parameters\n"
    "----------\n"
    "paths : list of str\n"
    "    Paths to GTFS zip files or directories. Several feeds are merged;\n"
    "    a stop id occurring in more than one feed must then be qualified\n"
    "    as \"<feed_index>:<stop_id>\", with feeds numbered in input order.");

PyMethodDef kMethods[] = {
    kFromGtfs.def(&from_gtfs, kFromGtfsDoc),
};

MethodTable kTable{kMethods, {}};
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::network
