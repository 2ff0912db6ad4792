// Readers of the persisted feed model and service calendar.
#include "pelmor_network/artifact/feed_records.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace pelmor_network::artifact_records {

namespace {

// Reads the presence flag first and reads text only when it is set, so an absent value takes up no
// text bytes in the stream.
std::optional<std::string> opt_text(Reader& r) {
  if (!r.present()) return std::nullopt;
  return r.text();
}
// Same presence-flag layout as opt_text; bool goes through boolean() and every other type goes
// through value<T>(), so both follow whatever encoding those two calls use.
template <class T>
std::optional<T> opt(Reader& r) {
  if (!r.present()) return std::nullopt;
  if constexpr (std::is_same_v<T, bool>)
    return r.boolean();
  else
    return r.value<T>();
}
// Reads exactly seven booleans in array order, so stored flag k lands in d[k].
std::array<bool, 7> days(Reader& r) {
  std::array<bool, 7> d{};
  for (bool& b : d) b = r.boolean();
  return d;
}

}  // namespace

// Records are read in a fixed order: agencies, stops, routes, trips with their stop times,
// calendars, calendar dates, feed info, then the feed count. This order must match the writer byte
// for byte. Any read failure along the way makes the function return a default-constructed Feed
// rather than a partly filled one.
model::Feed read_feed(Reader& r) {
  model::Feed f;
  f.agencies = r.sequence<model::Agency>([](Reader& rr) {
    model::Agency a;
    a.feed = rr.u16();
    a.agency_id = opt_text(rr);
    a.name = rr.text();
    a.timezone = rr.text();
    return a;
  });
  f.stops = r.sequence<model::Stop>([](Reader& rr) {
    model::Stop s;
    s.feed = rr.u16();
    s.stop_id = rr.text();
    s.code = opt_text(rr);
    s.name = opt_text(rr);
    s.latitude = opt<double>(rr);
    s.longitude = opt<double>(rr);
    s.parent_station = opt_text(rr);
    s.wheelchair_boarding = opt<bool>(rr);
    return s;
  });
  f.routes = r.sequence<model::Route>([](Reader& rr) {
    model::Route route;
    route.feed = rr.u16();
    route.route_id = rr.text();
    route.short_name = opt_text(rr);
    route.long_name = opt_text(rr);
    // The route category is stored as a signed 16-bit code and mapped back through from_code.
    route.route_type = model::RouteCategory::from_code(rr.value<std::int16_t>());
    route.agency_id = opt_text(rr);
    return route;
  });
  // Every trip's stop times go into one packed list that the trip list
  // adopts whole, each trip a record over its run of it.
  const std::uint64_t trips = r.u64();
  std::vector<model::PackedStopTime> packed;
  std::vector<std::pair<model::Trip, std::pair<std::size_t, std::uint32_t>>> records;
  // Reserves at most one record per 16 remaining bytes, so a corrupt count cannot force a huge
  // allocation. For example, trips = 2^40 with 1600 bytes left reserves only 100 slots.
  records.reserve(std::size_t(std::min<std::uint64_t>(trips, r.remaining() / 16)));
  // Both loops stop as soon as the reader fails, so a bogus count ends the loop instead of reading
  // past the data.
  for (std::uint64_t t = 0; t < trips && r.ok(); ++t) {
    model::Trip trip;
    trip.feed = r.u16();
    trip.trip_id = r.text();
    trip.route = r.u32();
    trip.service_id = r.text();
    trip.direction = opt<std::uint8_t>(r);
    trip.shape_id = opt_text(r);
    trip.headsign = opt_text(r);
    trip.bikes_allowed = opt<bool>(r);
    trip.wheelchair_accessible = opt<bool>(r);
    const std::uint64_t n = r.u64();
    // Each trip remembers where its run starts in packed and how long it is. For example, trips
    // with 3 and then 2 stop times get runs (0,3) and (3,2).
    const std::size_t first = packed.size();
    for (std::uint64_t k = 0; k < n && r.ok(); ++k) {
      model::StopTime st;
      st.stop = r.u32();
      st.arrival = opt<std::uint32_t>(r);
      st.departure = opt<std::uint32_t>(r);
      st.stop_sequence = r.u32();
      st.shape_dist_traveled = opt<float>(r);
      packed.push_back(model::PackedStopTime::of(st));
    }
    records.push_back({std::move(trip), {first, std::uint32_t(packed.size() - first)}});
  }
  // Records join the trip list only if every read succeeded. Each run start is shifted by the
  // offset that adopt_stop_times returns for the packed list.
  if (r.ok()) {
    f.trips.reserve(records.size(), records.size(), 0);
    const std::size_t base = f.trips.adopt_stop_times(std::move(packed));
    for (auto& [trip, run] : records)
      f.trips.add_run(f.trips.add_record(std::move(trip), base + run.first, run.second), 0);
  }
  f.calendars = r.sequence<model::Calendar>([](Reader& rr) {
    model::Calendar c;
    c.feed = rr.u16();
    c.service_id = rr.text();
    c.weekdays = days(rr);
    c.start_date = rr.date();
    c.end_date = rr.date();
    return c;
  });
  f.calendar_dates = r.sequence<model::CalendarDate>([](Reader& rr) {
    model::CalendarDate c;
    c.feed = rr.u16();
    c.service_id = rr.text();
    c.date = rr.date();
    // Tag 0 decodes as Added; the other tag decodes as Removed.
    c.exception = rr.variant(2) == 0 ? model::ServiceException::Added : model::ServiceException::Removed;
    return c;
  });
  f.feed_info = r.sequence<model::FeedInfo>([](Reader& rr) {
    model::FeedInfo i;
    i.feed = rr.u16();
    i.publisher_name = rr.text();
    i.version = opt_text(rr);
    return i;
  });
  f.feed_count = r.u16();
  if (!r.ok()) return {};
  return f;
}

// Maps each (feed, service id) key to a pattern row. A repeated key overwrites the earlier row
// through insert_or_assign, so the last one wins. A key is stored only if its row read succeeded.
service::ServiceCalendar read_calendar(Reader& r) {
  service::ServiceCalendar c;
  const std::uint64_t n = r.u64();
  for (std::uint64_t k = 0; k < n && r.ok(); ++k) {
    service::ServiceKey key;
    key.feed = r.u16();
    key.service_id = r.text();
    const std::uint32_t row = r.u32();
    if (r.ok()) c.rows.insert_or_assign(std::move(key), row);
  }
  c.patterns =
      r.sequence<std::optional<service::WeeklyPattern>>([](Reader& rr) -> std::optional<service::WeeklyPattern> {
        if (!rr.present()) return std::nullopt;
        service::WeeklyPattern p;
        p.days = days(rr);
        p.start = rr.date();
        p.end = rr.date();
        return p;
      });
  // One list of dated exceptions per row, each a date and an added flag.
  // payload_records_consistent rejects a calendar whose exception list count differs from its
  // pattern count.
  c.exceptions = r.sequence<std::vector<service::ServiceDateException>>([](Reader& rr) {
    return rr.sequence<service::ServiceDateException>([](Reader& r3) {
      const model::Date d = r3.date();
      const bool added = r3.boolean();
      return service::ServiceDateException{d, added};
    });
  });
  return c;
}

}  // namespace pelmor_network::artifact_records
