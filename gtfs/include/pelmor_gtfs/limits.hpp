#pragma once
// Bounds on what a feed can make the reader hold in memory or inflate.
//
// A feed is untrusted input: a line that never ends, a quoted field that is
// never closed, a zip entry that inflates far beyond what it declares or an
// archive that declares terabytes must end in a clear error, not in memory
// exhaustion.  Every bound sits far above what real feeds need (the largest
// public feeds inflate to a few GB, their longest records to a few KB), so
// that a feed below them reads exactly as it would without them.
//
// The bounds in force are those of `read_limits()`: the defaults below,
// unless a `ScopedReadLimits` on the calling thread sets others (tests use
// small values instead of building gigabytes of input).
#include <cstddef>
#include <cstdint>

namespace pelmor_gtfs {

// One CSV record (or blank line), its line ending included.  A longer one
// is refused as a CSV error at its position as soon as more than this many
// bytes of it have been seen: a streamed reader's window never grows beyond
// about twice this.
inline constexpr std::size_t kMaxRecordBytes = std::size_t{16} << 20;  // 16 MiB

// The inflated sizes that a zip archive declares for its entries, added up.
// An archive that declares more is refused as a whole before anything is
// inflated; an entry that inflates beyond its own declared size fails as an
// archive error, so that an archive never inflates to more than it declares.
inline constexpr std::uint64_t kMaxArchiveBytes = std::uint64_t{64} << 30;  // 64 GiB

// Table bytes held whole in memory at one time: a table re-read row by row
// after its strict read failed, and the tables of a source rebuilt in memory
// for the colour retry.  A larger table is not held (it cannot be re-read;
// the rebuild is abandoned).  Streamed reads do not hold tables whole.
inline constexpr std::uint64_t kMaxHeldBytes = std::uint64_t{8} << 30;  // 8 GiB

// Reservations made on the word of a size that a source states (an entry's
// declared size, a file's size) rather than on bytes already read: never
// more than this many bytes at once ...
inline constexpr std::uint64_t kMaxReserveBytes = std::uint64_t{1} << 30;  // 1 GiB
// ... and, for rows, never more than this many times the rows already read.
inline constexpr std::size_t kReserveRowsPerRowRead = 1024;
// Whole-table buffers reserve at most this much up front and grow beyond it
// as bytes arrive.
inline constexpr std::size_t kMaxBufferReserveBytes = std::size_t{64} << 20;  // 64 MiB

// Stop times of one trip.  Pattern positions are 16-bit in the routers and
// the stored journeys, so a longer trip is quarantined at import.
inline constexpr std::size_t kMaxTripStopTimes = 65535;

// The import's memory budget.  What an import holds at its peak (the tables
// as read, the merged feed and the timetable built from it) grows with the
// stop times and the other records (trips, stops, routes, calendar rows,
// ...) it reads or makes by frequency expansion, all feeds together.  Each
// stop time, trip and other record is charged at the most it was measured
// to cost at the peak (bench/import_memory_bench.py); an import whose
// charges would pass the budget fails with a clear error before it holds
// them.
inline constexpr std::uint64_t kMaxImportBytes = std::uint64_t{16} << 30;  // 16 GiB
inline constexpr std::uint64_t kImportBytesPerStopTime = 40;
// A trip of trips.txt: its row as read and its record in the feed are both
// held while the feed is merged, besides its place in the timetable.
inline constexpr std::uint64_t kImportBytesPerTrip = 512;
inline constexpr std::uint64_t kImportBytesPerRecord = 384;
// A frequency run shares its template's record and stop times: it costs
// its slot in the feed's trip list and, like each stop time it makes, its
// place in the timetable and its builder.
inline constexpr std::uint64_t kImportBytesPerRun = 64;
inline constexpr std::uint64_t kImportBytesPerRunStopTime = 20;

struct ReadLimits {
  std::size_t record_bytes = kMaxRecordBytes;
  std::uint64_t archive_bytes = kMaxArchiveBytes;
  std::uint64_t held_bytes = kMaxHeldBytes;
  std::uint64_t import_bytes = kMaxImportBytes;
};

namespace detail {
inline constexpr ReadLimits kDefaultReadLimits{};
inline thread_local const ReadLimits* active_read_limits = nullptr;
}  // namespace detail

// The limits in force on the calling thread.
inline const ReadLimits& read_limits() {
  return detail::active_read_limits ? *detail::active_read_limits : detail::kDefaultReadLimits;
}

// Sets the limits of the calling thread for its lifetime (nestable; the
// previous ones come back when it ends).
class ScopedReadLimits {
 public:
  explicit ScopedReadLimits(const ReadLimits& limits) : limits_(limits), previous_(detail::active_read_limits) {
    detail::active_read_limits = &limits_;
  }
  ~ScopedReadLimits() { detail::active_read_limits = previous_; }
  ScopedReadLimits(const ScopedReadLimits&) = delete;
  ScopedReadLimits& operator=(const ScopedReadLimits&) = delete;

 private:
  ReadLimits limits_;
  const ReadLimits* previous_;
};

}  // namespace pelmor_gtfs
