#pragma once
// A network built from GTFS feeds, the feeds' notes and the build's phases
// reported to the caller as they come.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/queries/error.hpp"

namespace pelmor_network::queries {

// One feed path: the bytes the file system is handed, and the text messages
// show for it.
struct FeedPath {
  std::string native;
  std::string shown;
};

// What a build reports, in order: each phase started with its name and two
// messages (a phase that fails is never finished), warnings and information
// notes.  `warning` returns false when the caller wants the build stopped;
// the build then ends with an Interrupted error and the caller's own reason
// stands.  Empty members report nothing (and a warning never stops).
struct BuildReporting {
  std::function<void(std::string_view phase, std::string_view start_message, std::string_view finish_message)>
      phase_start;
  std::function<void()> phase_finish;
  std::function<bool(std::string_view message)> warning;
  std::function<void(std::string_view message)> info;
};

// Reads and merges the feeds ("build.gtfs.read"), reports their notes,
// builds the timetable ("build.gtfs.timetable"), warns of quarantined trips,
// interpolated stop times and a calendar on which nothing runs, and derives
// the routing indexes ("build.gtfs.indexes").  The network starts without
// footpaths.  A feed that cannot be read or built is a ValueError with the
// whole cause chain.
QueryResult<std::unique_ptr<TransportNetwork>> from_gtfs(const std::vector<FeedPath>& paths,
                                                         const BuildReporting& reporting);

}  // namespace pelmor_network::queries
