// A table read piece by piece must read exactly as the whole text: same
// records, fields, positions and errors, wherever the pieces happen to end.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "pelmor_gtfs/csv/reader.hpp"
#include "pelmor_gtfs/read/source.hpp"
#include "pelmor_gtfs/read/tables.hpp"
#include "csv_transcript.hpp"
#include "read_fixtures.hpp"

using namespace std::string_literals;
namespace csv = pelmor_gtfs::csv;
namespace rd = pelmor_gtfs::read;
using pelmor_gtfs::testing::transcript;

namespace {

// The reference read takes the whole text at once, with the byte-order mark stripped beforehand.
std::vector<std::string> whole(std::string_view input, csv::ReaderOptions options) {
  return pelmor_gtfs::testing::read_whole(csv::strip_bom(input), options);
}

// Streamed `step` bytes at a time at most; records after the first as Fields.
std::vector<std::string> streamed(std::string_view input, csv::ReaderOptions options, std::size_t step) {
  // The streaming reader strips the mark itself via `skip_bom`, so both reads see the same text.
  options.skip_bom = true;
  csv::Reader reader(pelmor_gtfs::testing::in_pieces(input, step), options);
  return pelmor_gtfs::testing::read_header_then_fields(reader);
}

}  // namespace

TEST(CsvStream, PiecesOfAnySizeReadLikeTheWholeText) {
  const std::vector<std::string> inputs{
      "a,b,c\n1,2,3\n4,5,6\n",
      "a,b\r\n1,2\r\n\r\n  \t\r\n3,4",                      // CR LF, blank lines, no final line end
      "a,b\r1,2\r3,4\r",                                      // lone CR endings
      "a,b\n\"x\ny\",2\n\"q\"\"q\",\"\"\nlast, 9 \n",         // quoted line breaks and quotes
      "\xEF\xBB\xBFid,name\n1, caf\xC3\xA9 \n2,\t\n",          // byte-order mark, UTF-8, trimming
      "a,b\n1,2\n3,\"open\n4,5\n",                            // unterminated quote
      "a,b\n1,2\n3,\xFF\n",                                    // invalid UTF-8
      "a,b\n1,2\n1,2,3\n",                                     // field count (strict settings below)
      "a\nx\"y\n\"a\"b,c\n,,\n\0z\n"s,                         // quote inside, bytes after a closing quote, NUL
      "\xFF\xFE" "a\0,\0b\0\n\0"s,                                // looks UTF-16
  };
  // The two settings differ in all three options. The strict one turns the three-field row into an
  // error.
  const std::vector<csv::ReaderOptions> settings{
      {.flexible = true, .trim_header = false, .trim_fields = true},
      {.flexible = false, .trim_header = true, .trim_fields = false},
  };
  for (const auto& input : inputs) {
    for (const auto& options : settings) {
      const auto expected = whole(input, options);
      // Each step size is tried on every input. 1 << 20 is larger than any input, so it delivers
      // the text in one piece.
      for (std::size_t step : {1, 2, 3, 5, 7, 64, 1 << 20})
        EXPECT_EQ(streamed(input, options, step), expected) << "input " << input << ", pieces of " << step;
    }
  }
}

TEST(CsvStream, LongRecordsGrowTheWindow) {
  std::string input = "id,text\n";
  // The records run from 5000 to 5000 + 49 * 97 = 9753 bytes and each holds a quoted line break.
  // With pieces of 1000 bytes, every record spans several pieces.
  for (int i = 0; i < 50; ++i) input += std::to_string(i) + ",\"" + std::string(5000 + i * 97, 'x') + "\n\"\n";
  const csv::ReaderOptions options{.flexible = true, .trim_header = false, .trim_fields = true};
  EXPECT_EQ(streamed(input, options, 1000), whole(input, options));
}

TEST(StopTimeTable, StrictReadKeepsValuesAndErrorsOfTheRecordParser) {
  const std::string text =
      "trip_id,arrival_time,departure_time,stop_id,stop_sequence,shape_dist_traveled\n"
      "T1,08:00:00,08:00:30,S1,1,0.5\n"
      "T1,8:05:00,,S2,+2,\n"
      "\"T2\",,25:00:00, S1 ,007,1e3\n";
  // The dedicated stop-time parser and the generic record parser must give equal records row by
  // row.
  const auto table = rd::parse_stop_times(text, "stop_times.txt");
  ASSERT_TRUE(table.has_value());
  const auto records = rd::parse_table<rd::StopTimeRecord>(text, "stop_times.txt");
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(table->size(), records->size());
  for (std::size_t i = 0; i < records->size(); ++i) EXPECT_EQ(table->record(i), (*records)[i]) << "row " << i;
  // Two trip ids (T1 and T2) and two stop ids, so the padded " S1 " reads as the same stop as S1.
  EXPECT_EQ(table->trip_ids.size(), 2u);
  EXPECT_EQ(table->stop_ids.size(), 2u);

  const std::string bad = text + "T3,08:61:00,,S1,1,\n";
  const auto failed = rd::parse_stop_times(bad, "stop_times.txt");
  const auto failed_records = rd::parse_table<rd::StopTimeRecord>(bad, "stop_times.txt");
  ASSERT_FALSE(failed.has_value());
  ASSERT_FALSE(failed_records.has_value());
  EXPECT_EQ(failed.error(), failed_records.error());
  EXPECT_EQ(failed.error().line, 5u);
}

TEST(IdPool, NumbersIdsInOrderOfFirstAppearance) {
  rd::IdPool pool;
  EXPECT_EQ(pool.find("a"), std::nullopt);
  std::vector<std::string> ids;
  // A run of 0 to 22 'k's before the number gives 5000 distinct ids of varying lengths.
  for (int i = 0; i < 5000; ++i) ids.push_back(std::string(static_cast<std::size_t>(i % 23), 'k') + std::to_string(i));
  // The empty string is an id like any other and is numbered 5000.
  ids.push_back("");
  // `intern` numbers each new id with the next index, and a repeated id gets back its first
  // number.
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(pool.intern(ids[i]), i);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(pool.intern(ids[i]), i);
    EXPECT_EQ(pool.find(ids[i]), i);
    EXPECT_EQ(pool[static_cast<std::uint32_t>(i)], ids[i]);
  }
  EXPECT_EQ(pool.size(), ids.size());
  EXPECT_EQ(pool.find("missing"), std::nullopt);
}
