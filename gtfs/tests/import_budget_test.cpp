// The import's memory budget: frequency runs, stop-time rows and several
// sources that would pass it end in a clear error; at the budget the feed
// reads exactly as it does without one.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "pelmor_gtfs/error.hpp"
#include "pelmor_gtfs/limits.hpp"
#include "pelmor_gtfs/model.hpp"
#include "pelmor_gtfs/read/merge.hpp"
#include "read_fixtures.hpp"

namespace {

using pelmor_gtfs::Error;
using pelmor_gtfs::kImportBytesPerRecord;
using pelmor_gtfs::kImportBytesPerRun;
using pelmor_gtfs::kImportBytesPerRunStopTime;
using pelmor_gtfs::kImportBytesPerStopTime;
using pelmor_gtfs::kImportBytesPerTrip;
using pelmor_gtfs::ReadLimits;
using pelmor_gtfs::ScopedReadLimits;
using pelmor_gtfs::testing::Files;
using pelmor_gtfs::testing::read_one;
using pelmor_gtfs::testing::small_feed;
using pelmor_gtfs::testing::TempDir;
using pelmor_gtfs::testing::write_dir;

std::uint64_t cost(std::uint64_t records, std::uint64_t trips, std::uint64_t stop_times) {
  return records * kImportBytesPerRecord + trips * kImportBytesPerTrip + stop_times * kImportBytesPerStopTime;
}

std::uint64_t run_cost(std::uint64_t runs, std::uint64_t stop_times) {
  return runs * kImportBytesPerRun + stop_times * kImportBytesPerRunStopTime;
}

// One two-stop trip run every second for `runs` seconds: six records, a
// trip and two stop times as read.
Files headway_feed(std::uint32_t runs) {
  return Files{
      {"agency.txt", "agency_name,agency_url,agency_timezone\nA,http://a.example,UTC\n"},
      {"stops.txt", "stop_id,stop_name,stop_lat,stop_lon\nA,a,0,0\nB,b,0,0\n"},
      {"routes.txt", "route_id,route_type\nR,3\n"},
      {"trips.txt", "route_id,service_id,trip_id\nR,WK,T\n"},
      {"stop_times.txt",
       "trip_id,arrival_time,departure_time,stop_id,stop_sequence\nT,00:00:00,00:00:00,A,1\nT,00:01:00,00:01:00,B,2\n"},
      {"frequencies.txt", fmt::format("trip_id,start_time,end_time,headway_secs\nT,00:00:00,00:00:{:02},1\n", runs)},
      {"calendar.txt",
       "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
       "WK,1,1,1,1,1,1,1,20240101,20241231\n"},
  };
}

// The same without frequencies: trip T calls `rows` times, alternately at
// A and B, and `extra` rows follow.
Files timed_feed(int rows, const std::string& extra = {}) {
  Files f = headway_feed(1);
  f.erase("frequencies.txt");
  std::string times = "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n";
  for (int i = 0; i < rows; ++i) times += fmt::format("T,00:{:02}:00,00:{:02}:00,{},{}\n", i, i, i % 2 ? "B" : "A", i + 1);
  f["stop_times.txt"] = times + extra;
  return f;
}

std::string chain_of(const std::expected<pelmor_gtfs::model::Feed, Error>& feed) {
  return feed ? std::string("(loaded)") : pelmor_gtfs::error_chain(feed.error());
}

TEST(ImportBudget, FrequencyRunsBeyondTheBudgetFailBeforeTheyAreMade) {
  TempDir tmp;
  const std::string dir = write_dir(tmp, "headway", headway_feed(50));
  const auto unlimited = read_one(dir);
  ASSERT_TRUE(unlimited.has_value()) << chain_of(unlimited);
  ASSERT_EQ(unlimited->trips.size(), 50u);
  const std::uint64_t needed = cost(6, 1, 2) + run_cost(50, 100);
  {
    const ScopedReadLimits limits(ReadLimits{.import_bytes = needed});
    const auto feed = read_one(dir);
    ASSERT_TRUE(feed.has_value()) << chain_of(feed);
    EXPECT_EQ(*feed, *unlimited);
  }
  const ScopedReadLimits limits(ReadLimits{.import_bytes = needed - 1});
  const auto refused = read_one(dir);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Error::import_too_large(dir, needed - 1));
  EXPECT_EQ(chain_of(refused),
            fmt::format("importing '{}' would take more than the {} bytes of memory an import may use", dir, needed - 1));
}

TEST(ImportBudget, TableRowsBeyondTheBudgetEndTheReadAtTheirLine) {
  TempDir tmp;
  // A budget of two records' worth has room for `fit` stop-time rows; a
  // table of one more fails at its last line.
  const std::uint64_t limit = cost(2, 0, 0);
  const std::uint64_t fit = limit / kImportBytesPerStopTime;
  ASSERT_LT(fit, 59u);  // the rows' minutes
  const std::string dir = write_dir(tmp, "long", timed_feed(static_cast<int>(fit) + 1));
  const ScopedReadLimits limits(ReadLimits{.import_bytes = limit});
  const auto refused = read_one(dir);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Error::Kind::FeedRead);
  EXPECT_EQ(chain_of(refused),
            fmt::format("could not read GTFS feed '{}': invalid stop_times.txt at line {}: more rows than fit the {} "
                        "bytes of memory an import may use",
                        dir, fit + 2, limit));
}

// A table whose strict read failed is repaired row by row only while its
// rows fit the budget; beyond it the strict read's error stands.
TEST(ImportBudget, RowByRowRepairStopsAtTheBudget) {
  TempDir tmp;
  const std::string dir = write_dir(tmp, "bad_row", timed_feed(3, "U,xx,xx,A,1\n"));
  const auto repaired = read_one(dir);
  ASSERT_TRUE(repaired.has_value()) << chain_of(repaired);
  ASSERT_EQ(repaired->dropped_rows.size(), 1u);
  // Room for two records' rows: the re-read of four rows is abandoned.
  const ScopedReadLimits limits(ReadLimits{.import_bytes = cost(2, 0, 0)});
  const auto refused = read_one(dir);
  ASSERT_FALSE(refused.has_value());
  ASSERT_TRUE(refused.error().parser);
  EXPECT_TRUE(refused.error().parser->is_csv());
  EXPECT_EQ(refused.error().parser->line, 5u);
}

TEST(ImportBudget, SourcesShareOneBudget) {
  TempDir tmp;
  const std::string first = write_dir(tmp, "first", small_feed());
  const std::string second = write_dir(tmp, "second", small_feed());
  // small_feed: 1 agency, 4 stops, 2 routes, 3 trips, 1 calendar row; 6 stop times.
  const std::uint64_t one = cost(8, 3, 6);
  const ScopedReadLimits limits(ReadLimits{.import_bytes = 2 * one - 1});
  EXPECT_EQ(chain_of(read_one(first)), "(loaded)");
  const std::vector<std::string> both{first, second};
  const auto refused = pelmor_gtfs::model::Feed::from_paths(both);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Error::import_too_large(second, 2 * one - 1));
}

TEST(ImportBudget, ChargesNeverWrap) {
  pelmor_gtfs::read::ImportBudget budget{.limit = 1000, .used = 0};
  EXPECT_TRUE(budget.charge(0, 1000 / kImportBytesPerStopTime));
  EXPECT_FALSE(budget.charge(1, 0));
  EXPECT_FALSE(budget.charge(std::uint64_t(-1) / kImportBytesPerRecord + 1, 0));
  EXPECT_FALSE(budget.charge(0, std::uint64_t(-1)));
  EXPECT_EQ(budget.used, 1000 / kImportBytesPerStopTime * kImportBytesPerStopTime);
  EXPECT_FALSE(budget.charge_runs(1, 0));
  EXPECT_FALSE(budget.charge_trips(1));
  EXPECT_FALSE(budget.charge_trips(std::uint64_t(-1)));
  EXPECT_FALSE(budget.charge_runs(0, std::uint64_t(-1)));
}

}  // namespace
