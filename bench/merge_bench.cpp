// Merging many tiny feeds: the time per feed of Feed::from_paths over 65,535
// copies of one two-stop feed, as a ratio to the time per feed over 8,000
// copies measured in the same process.  Appending in amortised constant
// time keeps the ratio near 1; a merge that copies everything per feed
// grows it with the count.
//
//   cmake --build build/<dir> --target merge_bench && ./build/<dir>/merge_bench [small] [large]
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pelmor_gtfs/error.hpp"
#include "pelmor_gtfs/model.hpp"

namespace {

using Clock = std::chrono::steady_clock;

void write(const std::filesystem::path& path, const char* text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A directory feed with two stops and one trip between them.
std::filesystem::path tiny_feed() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "pelmor-merge-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::exit(1);
  const std::filesystem::path dir = tmpl;
  write(dir / "agency.txt", "agency_name,agency_url,agency_timezone\nA,http://a.example,UTC\n");
  write(dir / "stops.txt", "stop_id,stop_name,stop_lat,stop_lon\nS1,One,0,0\nS2,Two,0,0\n");
  write(dir / "routes.txt", "route_id,route_type\nR,3\n");
  write(dir / "trips.txt", "route_id,service_id,trip_id\nR,WK,T\n");
  write(dir / "stop_times.txt",
        "trip_id,arrival_time,departure_time,stop_id,stop_sequence\nT,08:00:00,08:00:00,S1,1\n"
        "T,08:10:00,08:10:00,S2,2\n");
  write(dir / "calendar.txt",
        "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
        "WK,1,1,1,1,1,0,0,20240101,20241231\n");
  return dir;
}

// Seconds per feed of merging `count` copies of the feed.
double seconds_per_feed(const std::string& path, std::size_t count) {
  const std::vector<std::string> paths(count, path);
  const auto t0 = Clock::now();
  auto feed = pelmor_gtfs::model::Feed::from_paths(paths);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!feed || feed->stops.size() != 2 * count) {
    fmt::print(stderr, "merge failed: {}\n", feed ? "wrong stop count" : pelmor_gtfs::error_chain(feed.error()));
    std::exit(1);
  }
  fmt::print("{:>6} feeds  {:8.3f} s  {:8.1f} us per feed\n", count, seconds, 1e6 * seconds / double(count));
  return seconds / double(count);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t small = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 8000;
  const std::size_t large = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 65535;
  const auto dir = tiny_feed();
  const double base = seconds_per_feed(dir.string(), small);
  const double big = seconds_per_feed(dir.string(), large);
  fmt::print("time per feed, {} feeds against {}: {:.2f}x\n", large, small, big / base);
  std::filesystem::remove_all(dir);
  return 0;
}
