// TransportNetwork.from_gtfs: a network built from GTFS feeds, with the
// feed's notes reported as log records and warnings.
#include "network.hpp"

#include <fmt/format.h>

#include <string_view>

#include "args.hpp"
#include "params.hpp"
#include "paths.hpp"
#include "errors.hpp"
#include "logging.hpp"
#include "pelmor_core/invariant.hpp"
#include "pelmor_gtfs/frequency_report.hpp"
#include "pelmor_gtfs/model.hpp"

namespace pelmor_py::network {

namespace model = pelmor_gtfs::model;

namespace {

// Warns through the log bridge and Python's warnings; a raising warning ends
// the build with that exception.
void warn_or_raise(std::string_view message) {
  if (!logging::build_warning(message)) raise();
}

void info(std::string_view message) {
  logging::emit_full(logging::kBuild, logging::kInfo, [&] { return std::string(message); });
}

// The path a note came from, as the caller wrote it.
const std::string& note_path(const std::vector<FsPath>& paths, std::uint16_t feed) {
  pelmor_core::check_invariant(feed < paths.size(), "feed note names a feed index outside the paths");
  return paths[feed].shown;
}

void report_feed_notes(const model::Feed& feed, const std::vector<FsPath>& paths) {
  for (const auto& note : feed.skipped_files) {
    const std::string text = model::report_text(note, note_path(paths, note.feed));
    if (note.quiet)
      info(text);
    else
      warn_or_raise(text);
  }
  for (const auto& note : feed.dropped_rows) warn_or_raise(model::report_text(note, note_path(paths, note.feed)));
  for (const auto& note : feed.blank_defaults) info(model::report_text(note, note_path(paths, note.feed)));
  for (const auto& group : model::frequency_report_groups(feed.skipped_frequencies))
    warn_or_raise(fmt::format("{}: frequencies.txt, trip {}: {}", note_path(paths, group.feed), group.trip_id,
                              group.text));
  for (const auto& note : feed.frequency_repairs) warn_or_raise(model::report_text(note, note_path(paths, note.feed)));
  for (const auto& note : feed.frequency_notes) info(model::report_text(note, note_path(paths, note.feed)));
}

constexpr auto kFromGtfs = params::static_method("from_gtfs", params::Required<std::vector<FsPath>>{"paths"});

PyObject* from_gtfs(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kFromGtfs.parse(args, nargs, kwnames);
    auto [paths] = kFromGtfs.extract(a);

    auto read = logging::PhaseTimer::start(logging::kBuild, "build.gtfs.read", "reading the GTFS feed",
                                           "read the GTFS feed");
    std::vector<std::string> native;
    native.reserve(paths.size());
    for (const FsPath& path : paths) native.push_back(path.native);
    auto merged = model::Feed::from_paths(native);
    if (!merged) to_py_error(merged.error());
    model::Feed feed = std::move(*merged);
    std::move(read).finish();

    report_feed_notes(feed, paths);

    auto timetable = logging::PhaseTimer::start(logging::kBuild, "build.gtfs.timetable", "building the timetable",
                                                "built the timetable");
    auto built = pelmor_gtfs::timetable::build_timetable(feed);
    if (!built) to_py_error(built.error());
    pelmor_gtfs::timetable::TimetableBuild build = std::move(*built);
    std::move(timetable).finish();

    if (!build.quarantined.empty())
      warn_or_raise(fmt::format("quarantined {} trip(s) with data-quality problems; routing excludes them",
                                build.quarantined.size()));
    if (!build.interpolated.empty())
      warn_or_raise(fmt::format("interpolated blank stop times on {} trip(s)", build.interpolated.size()));
    if (pelmor_gtfs::timetable::no_service_runs(build)) warn_or_raise(pelmor_gtfs::timetable::kNoServiceWarning);

    auto footpaths = pelmor_core::transfers::Transfers::empty(build.timetable.stop_count);

    auto indexes = logging::PhaseTimer::start(logging::kBuild, "build.gtfs.indexes", "deriving the routing indexes",
                                              "derived the routing indexes");
    pelmor_network::DerivedIndexes maps = pelmor_network::derived_indexes(feed, build.timetable);
    std::move(indexes).finish();

    return wrap(std::make_unique<TransportNetwork>(std::move(feed), std::move(build), std::move(footpaths),
                                                   std::move(maps)));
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
