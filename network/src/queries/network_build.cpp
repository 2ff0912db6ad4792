// A network built from GTFS feeds, notes and phases reported as they come.
#include "pelmor_network/queries/network_build.hpp"

#include <fmt/format.h>

#include "pelmor_gtfs/frequency_report.hpp"
#include "pelmor_gtfs/model.hpp"

namespace pelmor_network::queries {

namespace {

namespace model = pelmor_gtfs::model;

// The reporting calls a build makes; a warning the caller refuses stops it.
struct Reporter {
  // This refers to the caller's callbacks and copies none of them, so the Reporter must not
  // outlive the BuildReporting it was made from.
  const BuildReporting& r;

  // Each callback is optional, and a callback that is not set turns its call into a no-op.
  void start(std::string_view phase, std::string_view start_message, std::string_view finish_message) const {
    if (r.phase_start) r.phase_start(phase, start_message, finish_message);
  }
  void finish() const {
    if (r.phase_finish) r.phase_finish();
  }
  // If the warning callback returns false, the build stops with an Interrupted error that carries
  // the warning text. If no callback is set, or it returns true, the build goes on.
  QueryResult<void> warn(std::string_view message) const {
    if (r.warning && !r.warning(message)) return refuse(ErrorKind::Interrupted, std::string(message));
    return {};
  }
  void info(std::string_view message) const {
    if (r.info) r.info(message);
  }
};

// The path a note came from, as the caller wrote it.
const std::string& note_path(const std::vector<FeedPath>& paths, std::uint16_t feed) {
  // The feed index must name one of the build's paths. The path comes back in its shown form, as
  // the caller wrote it, and not the native form used for reading.
  check_invariant(feed < paths.size(), "feed note names a feed index outside the paths");
  return paths[feed].shown;
}

QueryResult<void> report_feed_notes(const Reporter& report, const model::Feed& feed,
                                    const std::vector<FeedPath>& paths) {
  // Notes are reported in a fixed order: skipped files, dropped rows, blank defaults, boarding
  // notes, skipped frequencies, frequency repairs, then frequency notes. Skipped files marked
  // quiet, blank defaults, boarding notes and frequency notes go to info. The rest are warnings,
  // and the first warning the caller refuses stops the report.
  for (const auto& note : feed.skipped_files) {
    const std::string text = model::report_text(note, note_path(paths, note.feed));
    if (note.quiet)
      report.info(text);
    else
      PELMOR_CHECK(report.warn(text));
  }
  for (const auto& note : feed.dropped_rows)
    PELMOR_CHECK(report.warn(model::report_text(note, note_path(paths, note.feed))));
  for (const auto& note : feed.blank_defaults) report.info(model::report_text(note, note_path(paths, note.feed)));
  for (const auto& note : feed.boarding_notes) report.info(model::report_text(note, note_path(paths, note.feed)));
  // Skipped frequencies are grouped, and each group yields one warning that names its feed path
  // and trip id.
  for (const auto& group : model::frequency_report_groups(feed.skipped_frequencies))
    PELMOR_CHECK(report.warn(
        fmt::format("{}: frequencies.txt, trip {}: {}", note_path(paths, group.feed), group.trip_id, group.text)));
  for (const auto& note : feed.frequency_repairs)
    PELMOR_CHECK(report.warn(model::report_text(note, note_path(paths, note.feed))));
  for (const auto& note : feed.frequency_notes) report.info(model::report_text(note, note_path(paths, note.feed)));
  return {};
}

}  // namespace

// Runs the phases read, feed notes, timetable, build warnings, then indexes. Each phase with a
// start has a matching finish once it succeeds. The feed is read from the native paths, while
// every message names the shown paths.
QueryResult<std::unique_ptr<TransportNetwork>> from_gtfs(const std::vector<FeedPath>& paths,
                                                         const BuildReporting& reporting) {
  const Reporter report{reporting};
  report.start("build.gtfs.read", "reading the GTFS feed", "read the GTFS feed");
  std::vector<std::string> native;
  native.reserve(paths.size());
  for (const FeedPath& path : paths) native.push_back(path.native);
  PELMOR_TRY(model::Feed feed, model::Feed::from_paths(native));
  report.finish();

  PELMOR_CHECK(report_feed_notes(report, feed, paths));

  report.start("build.gtfs.timetable", "building the timetable", "built the timetable");
  PELMOR_TRY(pelmor_gtfs::timetable::TimetableBuild build, pelmor_gtfs::timetable::build_timetable(feed));
  report.finish();

  // Quarantined trips, interpolated stop times and a timetable with no service runs are warnings
  // the caller can refuse. Split patterns are reported only as info.
  if (!build.quarantined.empty())
    PELMOR_CHECK(report.warn(fmt::format("quarantined {} trip(s) with data-quality problems; routing excludes them",
                                         build.quarantined.size())));
  if (build.split_patterns > 0)
    report.info(
        fmt::format("{} pattern(s) added for trips that share a route and stop sequence but not where riders "
                    "may board or alight",
                    build.split_patterns));
  if (!build.interpolated.empty())
    PELMOR_CHECK(report.warn(fmt::format("interpolated blank stop times on {} trip(s)", build.interpolated.size())));
  if (pelmor_gtfs::timetable::no_service_runs(build))
    PELMOR_CHECK(report.warn(pelmor_gtfs::timetable::kNoServiceWarning));

  // The network starts with no footpaths, sized to the timetable's stop count.
  auto footpaths = transfers::Transfers::empty(build.timetable.stop_count);

  report.start("build.gtfs.indexes", "deriving the routing indexes", "derived the routing indexes");
  DerivedIndexes maps = derived_indexes(feed, build.timetable);
  report.finish();

  // The feed, the timetable build, the footpaths and the indexes are moved into the network, so
  // none of them can be used after this line.
  return std::make_unique<TransportNetwork>(std::move(feed), std::move(build), std::move(footpaths), std::move(maps));
}

}  // namespace pelmor_network::queries
