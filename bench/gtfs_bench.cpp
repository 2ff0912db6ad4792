// Reading a real GTFS archive end to end: the feed model (read, repair,
// merge) plus the engine timetable and service calendar, engine-only time.
//
//   cmake --build build/<dir> --target gtfs_bench && ./build/<dir>/gtfs_bench [feed.zip] [repeats]
//
// Prints the best wall time of each phase over the repeats, the peak RSS of
// the process, and the end-to-end time as a ratio against a baseline run in
// the same process: inflating every table of the archive without parsing.
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pelmor_gtfs/error.hpp"
#include "pelmor_gtfs/model.hpp"
#include "pelmor_gtfs/read/source.hpp"
#include "pelmor_gtfs/timetable.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // KiB on Linux
}

// Baseline: the bytes of every table, inflated, not parsed.
std::size_t inflate_all(const std::string& path) {
  using namespace pelmor_gtfs::read;
  Source source;
  source.kind = Source::Kind::Archive;
  source.path = path;
  source.archive = FileHandle(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::size_t bytes = 0;
  for (const char* name : {"agency.txt", "stops.txt", "routes.txt", "trips.txt", "stop_times.txt", "calendar.txt",
                           "calendar_dates.txt", "frequencies.txt", "transfers.txt", "feed_info.txt"}) {
    if (auto b = table_bytes(source, name)) bytes += b->size();
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : std::string(PELMOR_SHARED_DATA) + "/gtfs/mta-subway.zip";
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  if (!std::filesystem::exists(path)) {
    fmt::print(stderr, "{} is absent; nothing to measure\n", path);
    return 0;
  }

  double best_inflate = 1e300, best_read = 1e300, best_timetable = 1e300, best_total = 1e300;
  std::size_t inflated = 0, stops = 0, trips = 0, stop_times = 0, timetable_trips = 0;
  for (int r = 0; r < repeats; ++r) {
    auto t0 = Clock::now();
    inflated = inflate_all(path);
    best_inflate = std::min(best_inflate, seconds_since(t0));

    t0 = Clock::now();
    const std::vector<std::string> paths{path};
    auto feed = pelmor_gtfs::model::Feed::from_paths(paths);
    const double read_s = seconds_since(t0);
    if (!feed) {
      fmt::print(stderr, "{}\n", pelmor_gtfs::error_chain(feed.error()));
      return 1;
    }
    auto t1 = Clock::now();
    auto built = pelmor_gtfs::timetable::build_timetable(*feed);
    const double timetable_s = seconds_since(t1);
    if (!built) {
      fmt::print(stderr, "{}\n", pelmor_gtfs::error_chain(built.error()));
      return 1;
    }
    best_read = std::min(best_read, read_s);
    best_timetable = std::min(best_timetable, timetable_s);
    best_total = std::min(best_total, read_s + timetable_s);
    stops = feed->stops.size();
    trips = feed->trips.size();
    stop_times = 0;
    for (const auto& t : feed->trips) stop_times += t.stop_times.size();
    timetable_trips = built->timetable.trip_count();
  }

  fmt::print("feed            {}\n", path);
  fmt::print("records         {} stops, {} trips, {} stop times; {} timetable trips\n", stops, trips, stop_times,
             timetable_trips);
  fmt::print("baseline        {:.3f} s  inflate {} table bytes, no parsing\n", best_inflate, inflated);
  fmt::print("feed model      {:.3f} s  read, repair, merge\n", best_read);
  fmt::print("timetable       {:.3f} s  timetable + service calendar\n", best_timetable);
  fmt::print("end to end      {:.3f} s  ({:.2f}x the baseline; best of {})\n", best_total, best_total / best_inflate,
             repeats);
  fmt::print("peak RSS        {:.1f} MiB\n", peak_rss_kib() / 1024.0);
  return 0;
}
