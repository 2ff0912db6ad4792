// Reading a real GTFS archive end to end: the feed model (read, repair,
// merge) plus the engine timetable and service calendar, engine-only time,
// and the peak memory of that import.
//
//   cmake --build build/<dir> --target gtfs_bench && ./build/<dir>/gtfs_bench [feed.zip] [repeats]
//
// Prints the best wall time of each phase over the repeats and the
// end-to-end time as a ratio against a baseline run in the same process:
// inflating every table of the archive without parsing.
//
// Memory: a fresh process of this program (`--memory feed.zip`) notes its
// resident size, imports the feed once (Feed::from_paths, then
// build_timetable, both results kept) and reads its peak resident size
// (VmHWM).  The growth, peak minus the resident size before, is printed as a
// ratio to the feed's unzipped size: the inflated size of the tables the
// import reads (the baseline's byte count).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// A "Vm...:" line of /proc/self/status, in KiB (-1 when unavailable).
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  return -1;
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
                           "calendar_dates.txt", "frequencies.txt", "fare_attributes.txt", "fare_rules.txt",
                           "fare_products.txt", "fare_media.txt", "rider_categories.txt", "transfers.txt",
                           "pathways.txt", "feed_info.txt", "translations.txt", "ticketing_deep_links.txt",
                           "ticketing_identifiers.txt"}) {
    if (auto b = table_bytes(source, name)) bytes += b->size();
  }
  return bytes;
}

// The child: one import, then its memory figures on stdout.
int measure_memory(const std::string& path) {
  const long before = status_kib("VmRSS");
  const std::vector<std::string> paths{path};
  auto feed = pelmor_gtfs::model::Feed::from_paths(paths);
  if (!feed) {
    fmt::print(stderr, "{}\n", pelmor_gtfs::error_chain(feed.error()));
    return 1;
  }
  const long after_feed = status_kib("VmRSS");
  auto built = pelmor_gtfs::timetable::build_timetable(*feed);
  if (!built) {
    fmt::print(stderr, "{}\n", pelmor_gtfs::error_chain(built.error()));
    return 1;
  }
  const long after = status_kib("VmRSS");
  const long peak = status_kib("VmHWM");
  fmt::print("{} {} {} {}\n", before, after_feed, after, peak);
  return 0;
}

struct Memory {
  long before = -1, after_feed = -1, after = -1, peak = -1;  // KiB
};

// Runs this program again with --memory: a process that has done nothing else.
Memory memory_in_fresh_process(const std::string& path) {
  Memory m;
  int fds[2];
  if (::pipe(fds) != 0) return m;
  const pid_t pid = ::fork();
  if (pid < 0) return m;
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    const char* argv[] = {"gtfs_bench", "--memory", path.c_str(), nullptr};
    ::execv("/proc/self/exe", const_cast<char* const*>(argv));
    std::_Exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t got; (got = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(got));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    std::sscanf(out.c_str(), "%ld %ld %ld %ld", &m.before, &m.after_feed, &m.after, &m.peak);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--memory") return measure_memory(argv[2]);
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
    for (std::size_t t = 0; t < feed->trips.size(); ++t) stop_times += feed->trips.stop_time_count(t);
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

  const Memory m = memory_in_fresh_process(path);
  if (m.peak < 0 || m.before < 0) {
    fmt::print("peak memory     n/a (no /proc/self/status)\n");
    return 0;
  }
  const double mib = 1.0 / 1024.0, unzipped_mib = static_cast<double>(inflated) / (1024.0 * 1024.0);
  const double growth = static_cast<double>(m.peak - m.before) * mib;
  fmt::print("unzipped size   {:.1f} MiB  (tables the import reads)\n", unzipped_mib);
  fmt::print("resident after  {:.1f} MiB feed model, {:.1f} MiB with timetable  (growth over {:.1f} MiB before)\n",
             static_cast<double>(m.after_feed - m.before) * mib, static_cast<double>(m.after - m.before) * mib,
             static_cast<double>(m.before) * mib);
  fmt::print("peak memory     {:.1f} MiB growth  ({:.2f}x the unzipped size; fresh process, goal < 4x)\n", growth,
             growth / unzipped_mib);
  return 0;
}
