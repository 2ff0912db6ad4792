/*
 * Drives the CSV reader over in-memory text and the writer into a buffer, and checks their
 * behaviour. `read_all` reads until the end or the first error, keeping each record's fields, its
 * position and any error. The tests check positions across quoted line breaks and mixed line
 * endings, skipped blank lines, trimming, error kinds and texts, and UTF-8 checks. The writer
 * tests also feed the writer's bytes back through the reader to confirm they round-trip.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelmor_gtfs/csv/reader.hpp"
#include "pelmor_gtfs/csv/writer.hpp"

namespace csv = pelmor_gtfs::csv;

namespace {

// The header is kept as record 0, so `positions[i]` belongs to `records[i]`.
struct Read {
  std::vector<std::vector<std::string>> records;
  std::vector<csv::Position> positions;
  std::optional<csv::CsvError> error;
};

Read read_all(std::string_view input, csv::ReaderOptions options = {}) {
  Read out;
  csv::Reader reader(input, options);
  csv::Record rec;
  // Capping the reads at 1000 turns a reader that never reports its end into a failure rather than
  // a hang.
  for (int guard = 0; guard < 1000; ++guard) {
    auto more = reader.read(rec);
    // An error ends the read, and false means the end of input. Only true carries a record.
    if (!more) {
      out.error = more.error();
      return out;
    }
    if (!*more) return out;
    out.records.push_back(rec.to_strings());
    out.positions.push_back(rec.position());
  }
  ADD_FAILURE() << "reader did not stop";
  return out;
}

}  // namespace

TEST(CsvReader, PositionsCountRecordsLinesAndBytesAcrossQuotedLineBreaksAndLineEndings) {
  // Header (line 1), a quoted field spanning three lines with CR LF and a lone
  // CR inside, a blank line, then two records ended by CR and LF.
  const std::string input = "a,b\r\n1,\"x\r\ny\rz\"\r\n\r\n2,w\r3,\"q\"\"q\"\n";
  const auto r = read_all(input);
  ASSERT_FALSE(r.error);
  ASSERT_EQ(r.records.size(), 4u);
  EXPECT_EQ(r.records[1], (std::vector<std::string>{"1", "x\r\ny\rz"}));
  EXPECT_EQ(r.records[3], (std::vector<std::string>{"3", "q\"q"}));
  EXPECT_EQ(r.positions[0], (csv::Position{0, 1, 0}));
  // A Position is {record, line, byte}. Record 1 starts at byte 5, just after the five bytes of
  // "a,b\r\n".
  EXPECT_EQ(r.positions[1], (csv::Position{1, 2, 5}));
  // Record 1 spans lines 2-4, then line 5 is blank: record 2 starts on line 6.
  EXPECT_EQ(r.positions[2], (csv::Position{2, 6, input.find("2,w")}));
  EXPECT_EQ(r.positions[3], (csv::Position{3, 7, input.find("3,")}));
}

TEST(CsvReader, WhitespaceOnlyLinesAreSkippedAndTrailingCommaGivesEmptyField) {
  const auto r = read_all("a,b\n  \t \n1,\n\n", {.flexible = true});
  ASSERT_FALSE(r.error);
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_EQ(r.records[1], (std::vector<std::string>{"1", ""}));
  EXPECT_EQ(r.positions[1].line, 3u);
}

TEST(CsvReader, TrimsHeaderAndFieldsIndependently) {
  // With field trimming on, even the quoted " 2 " is trimmed.
  const auto both = read_all(" a , b \n 1 ,\" 2 \"\n", {.flexible = false, .trim_header = true, .trim_fields = true});
  EXPECT_EQ(both.records[0], (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(both.records[1], (std::vector<std::string>{"1", "2"}));
  const auto fields_only = read_all(" a ,b\n 1 ,2\n", {.flexible = false, .trim_header = false, .trim_fields = true});
  EXPECT_EQ(fields_only.records[0][0], " a ");
  EXPECT_EQ(fields_only.records[1][0], "1");
}

TEST(CsvReader, ErrorsCarryTheRecordPosition) {
  {
    const auto r = read_all("a,b\n1,2\n3\n");
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->kind, csv::CsvError::Kind::UnequalLengths);
    // Record 2 starts at byte 8, the two four-byte lines "a,b\n" and "1,2\n" before it.
    EXPECT_EQ(r.error->message(), "CSV error: record 2 (line: 3, byte: 8): found record with 1 fields, but the header has 2 fields");
  }
  {
    const auto r = read_all("a,b\n1,\"open\n2,3\n");
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->kind, csv::CsvError::Kind::Unterminated);
    // The error points at the record that opened the quote, not at the end of input.
    EXPECT_EQ(r.error->position, (csv::Position{1, 2, 4}));
  }
  {
    const auto r = read_all("a,b\n1,x\xff\n");
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->kind, csv::CsvError::Kind::Utf8);
    // `offset` counts bytes within the field: 'x' is at 0, so the bad byte is at 1.
    EXPECT_EQ(r.error->field, 1u);
    EXPECT_EQ(r.error->offset, 1u);
  }
  {
    // The length is given explicitly so the embedded NUL is kept in the string.
    const auto r = read_all(std::string("\xfe\xff\0a", 4));
    ASSERT_TRUE(r.error);
    EXPECT_NE(r.error->message().find("UTF-16"), std::string::npos);
  }
}

TEST(CsvReader, DeserializeErrorText) {
  csv::CsvError e;
  e.kind = csv::CsvError::Kind::Deserialize;
  e.position = {4, 7, 120};
  e.field = 2;
  e.problem = "bad";
  EXPECT_EQ(e.message(), "CSV deserialize error: record 4 (line: 7, byte: 120): field 2: bad");
  // Without a field, the "field N:" part is left out of the text.
  e.field.reset();
  EXPECT_EQ(e.message(), "CSV deserialize error: record 4 (line: 7, byte: 120): bad");
}

TEST(CsvReader, Utf8Validation) {
  EXPECT_TRUE(csv::valid_utf8("plain ⇒ Ō 😀"));
  std::size_t bad = 99;
  EXPECT_FALSE(csv::valid_utf8("ab\xc3", &bad));  // truncated
  // `bad` receives the index of the first byte of the broken sequence, 2 for "ab\xc3".
  EXPECT_EQ(bad, 2u);
  EXPECT_FALSE(csv::valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(csv::valid_utf8("\xc0\xaf"));      // overlong
  EXPECT_FALSE(csv::valid_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
}

TEST(CsvWriter, QuotesOnlyWhenNeededAndEndsRecordsWithLf) {
  csv::Writer w;
  const std::vector<std::string_view> a{"plain", "with,comma", "with \"quote\"", "two\nlines", ""};
  w.write_record(a);
  const std::vector<std::string_view> lone{""};
  w.write_record(lone);
  // Fields are quoted only for a comma, quote or line break, and inner quotes are doubled. An
  // empty field among others stays bare, but a lone empty field is written as "" so its record is
  // not a blank line.
  EXPECT_EQ(w.bytes(), "plain,\"with,comma\",\"with \"\"quote\"\"\",\"two\nlines\",\n\"\"\n");
  // What the writer writes, the reader reads back.
  const auto r = read_all(w.bytes(), {.flexible = true});
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.records[0], (std::vector<std::string>{"plain", "with,comma", "with \"quote\"", "two\nlines", ""}));
  EXPECT_EQ(r.records[1], (std::vector<std::string>{""}));
}

TEST(CsvWriter, LoneBlankFieldKeepsItsRecord) {
  csv::Writer w;
  for (std::string_view f : {"\t", " ", " \t "}) {
    const std::vector<std::string_view> lone{f};
    w.write_record(lone);
  }
  // Lone whitespace-only fields are quoted because the reader skips whitespace-only lines, and an
  // unquoted one would lose its record.
  EXPECT_EQ(w.bytes(), "\"\t\"\n\" \"\n\" \t \"\n");
  const auto r = read_all(w.bytes(), {.flexible = false});
  ASSERT_FALSE(r.error);
  ASSERT_EQ(r.records.size(), 3u);
  EXPECT_EQ(r.records[0], (std::vector<std::string>{"\t"}));
}
