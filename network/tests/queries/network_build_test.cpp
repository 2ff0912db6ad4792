// Building a network from feeds as one query: its phases and notes reach the
// caller in order, a warning the caller refuses stops the build, and a feed
// that cannot be read is a ValueError with its cause chain.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pelmor_network/queries/network_build.hpp"
#include "test_data.hpp"

namespace {

namespace queries = pelmor_network::queries;

// Every report as one line, in order.
struct Recorder {
  std::vector<std::string> lines;
  bool accept_warnings = true;

  queries::BuildReporting reporting() {
    return {[this](std::string_view phase, std::string_view, std::string_view) {
              lines.push_back("start " + std::string(phase));
            },
            [this] { lines.push_back("finish"); },
            [this](std::string_view m) {
              lines.push_back("warning " + std::string(m));
              return accept_warnings;
            },
            [this](std::string_view m) { lines.push_back("info " + std::string(m)); }};
  }
};

TEST(NetworkBuild, PhasesComeInOrderAroundTheNetwork) {
  const auto path = pelmor_test_data::feed("fortaleza.zip");
  if (!path) GTEST_SKIP() << pelmor_test_data::absent("fortaleza.zip");
  Recorder recorder;
  const auto net = queries::from_gtfs({{path->string(), path->string()}}, recorder.reporting());
  ASSERT_TRUE(net) << net.error().message;
  EXPECT_GT((*net)->timetable().stop_count, 0u);
  EXPECT_EQ((*net)->transfers.size(), 0u);
  std::vector<std::string> phases;
  for (const auto& line : recorder.lines)
    if (!line.starts_with("warning") && !line.starts_with("info")) phases.push_back(line);
  EXPECT_EQ(phases, (std::vector<std::string>{"start build.gtfs.read", "finish", "start build.gtfs.timetable", "finish",
                                              "start build.gtfs.indexes", "finish"}));
}

TEST(NetworkBuild, AMissingFeedIsAValueErrorInsideItsPhase) {
  Recorder recorder;
  const auto net = queries::from_gtfs({{"/nonexistent/feed.zip", "feed.zip"}}, recorder.reporting());
  ASSERT_FALSE(net);
  EXPECT_EQ(net.error().kind, queries::ErrorKind::Value);
  EXPECT_NE(net.error().message.find("feed.zip"), std::string::npos) << net.error().message;
  // The read phase started and never finished.
  EXPECT_EQ(recorder.lines, std::vector<std::string>{"start build.gtfs.read"});
}

TEST(NetworkBuild, ARefusedWarningStopsTheBuild) {
  // A feed on which nothing runs warns once the timetable is built.
  const auto dir = std::filesystem::temp_directory_path() / "pelmor_build_query_test";
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, const char* text) { std::ofstream(dir / name) << text; };
  write("agency.txt", "agency_id,agency_name,agency_url,agency_timezone\nA,A,http://a,UTC\n");
  write("stops.txt", "stop_id,stop_name,stop_lat,stop_lon\nS1,S1,0,0\nS2,S2,0,0.01\n");
  write("routes.txt", "route_id,agency_id,route_short_name,route_type\nR,A,R,3\n");
  write("trips.txt", "route_id,service_id,trip_id\nR,NEVER,T\n");
  write("stop_times.txt",
        "trip_id,arrival_time,departure_time,stop_id,stop_sequence\nT,08:00:00,08:00:00,S1,1\nT,08:10:00,08:10:00,S2,"
        "2\n");
  write("calendar.txt",
        "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
        "NEVER,0,0,0,0,0,0,0,20240101,20241231\n");
  Recorder accepting;
  ASSERT_TRUE(queries::from_gtfs({{dir.string(), dir.string()}}, accepting.reporting()));
  Recorder refusing;
  refusing.accept_warnings = false;
  const auto stopped = queries::from_gtfs({{dir.string(), dir.string()}}, refusing.reporting());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, queries::ErrorKind::Interrupted);
  ASSERT_FALSE(refusing.lines.empty());
  EXPECT_TRUE(refusing.lines.back().starts_with("warning no service runs on any date")) << refusing.lines.back();
  // Nothing follows the refused warning: the indexes phase never starts.
  for (const auto& line : refusing.lines) EXPECT_NE(line, "start build.gtfs.indexes");
  std::filesystem::remove_all(dir);
}

}  // namespace
