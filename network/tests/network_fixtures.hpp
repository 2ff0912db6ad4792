#pragma once
// Small networks built in code for the tests of the network module and of the
// binding helpers that read one.
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pelmor_network/network.hpp"
#include "pelmor_network/services.hpp"
#include "pelmor_gtfs/model.hpp"
#include "pelmor_gtfs/timetable.hpp"

namespace pelmor_test::network {

using namespace std::chrono;
namespace model = pelmor_gtfs::model;
using pelmor_core::transfers::Transfers;
using pelmor_network::TransportNetwork;

inline model::Stop stop(model::FeedIndex feed, std::string id, std::optional<double> lat = std::nullopt,
                        std::optional<double> lon = std::nullopt) {
  model::Stop s;
  s.feed = feed;
  s.stop_id = std::move(id);
  s.latitude = lat;
  s.longitude = lon;
  return s;
}

inline model::Route route(model::FeedIndex feed, std::string id, std::optional<std::string> short_name) {
  model::Route r;
  r.feed = feed;
  r.route_id = std::move(id);
  r.short_name = std::move(short_name);
  return r;
}

// Appends a trip calling at `stops` (feed stop indices) every five minutes from `start`.
inline void add_trip(model::Feed& f, model::FeedIndex feed, std::string id, std::uint32_t route, std::string service,
                     std::vector<std::uint32_t> stops, std::uint32_t start) {
  model::Trip t;
  t.feed = feed;
  t.trip_id = std::move(id);
  t.route = route;
  t.service_id = std::move(service);
  std::vector<model::StopTime> times;
  for (std::uint32_t i = 0; i < stops.size(); ++i) {
    model::StopTime st;
    st.stop = stops[i];
    st.arrival = start + 300 * i;
    st.departure = start + 300 * i + 30;
    st.stop_sequence = i + 1;
    times.push_back(st);
  }
  f.trips.push_back(std::move(t), times);
}

inline model::Calendar calendar(model::FeedIndex feed, std::string service, std::array<bool, 7> days) {
  model::Calendar c;
  c.feed = feed;
  c.service_id = std::move(service);
  c.weekdays = days;
  c.start_date = 2024y / January / 1;
  c.end_date = 2024y / December / 31;
  return c;
}

inline std::unique_ptr<TransportNetwork> make_network(model::Feed feed, Transfers* footpaths = nullptr) {
  auto built = pelmor_gtfs::timetable::build_timetable(feed);
  if (!built) throw std::runtime_error("fixture feed does not build: " + built.error().message());
  auto maps = pelmor_network::derived_indexes(feed, built->timetable);
  const std::uint32_t stops = built->timetable.stop_count;
  Transfers tr = footpaths ? std::move(*footpaths) : Transfers::empty(stops);
  return std::make_unique<TransportNetwork>(std::move(feed), std::move(*built), std::move(tr), std::move(maps));
}

// One feed: stops S1..S6 (S3 without a position), routes R1 (short name "1")
// and R2; T1 rides S1..S6 on weekdays, T2 S2 -> S4 on Saturdays; HOL runs
// only on 29 February 2024 and has no trips.
inline model::Feed one_feed() {
  model::Feed f;
  f.feed_count = 1;
  f.stops = {stop(0, "S1", 52.50, 13.40), stop(0, "S2", 52.51, 13.41), stop(0, "S3"),
             stop(0, "S4", 52.53, 13.43), stop(0, "S5", 52.54, 13.44), stop(0, "S6", 52.55, 13.45)};
  f.routes = {route(0, "R1", "1"), route(0, "R2", std::nullopt)};
  add_trip(f, 0, "T1", 0, "WK", {0, 1, 2, 3, 4, 5}, 28800);
  add_trip(f, 0, "T2", 1, "SAT", {1, 3}, 36000);
  f.calendars = {calendar(0, "WK", {true, true, true, true, true, false, false}),
                 calendar(0, "SAT", {false, false, false, false, false, true, false})};
  model::CalendarDate hol;
  hol.feed = 0;
  hol.service_id = "HOL";
  hol.date = 2024y / February / 29;
  hol.exception = model::ServiceException::Added;
  f.calendar_dates = {hol};
  return f;
}

// Two feeds: S1 in both, a feed-0 stop whose id reads "1:X", S2 and X only in
// feed 1; route R1 and trip T1 in both feeds.
inline model::Feed two_feeds() {
  model::Feed f;
  f.feed_count = 2;
  f.stops = {stop(0, "S1", 52.0, 13.0), stop(0, "1:X", 52.1, 13.1), stop(1, "S1", 48.0, 11.0),
             stop(1, "S2", 48.1, 11.1), stop(1, "X", 48.2, 11.2)};
  f.routes = {route(0, "R1", "A"), route(1, "R1", "B")};
  add_trip(f, 0, "T1", 0, "WK", {0, 1}, 28800);
  add_trip(f, 1, "T1", 1, "WK", {2, 3, 4}, 30000);
  f.calendars = {calendar(0, "WK", {true, true, true, true, true, false, false}),
                 calendar(1, "WK", {true, true, true, true, true, true, true})};
  return f;
}

// The active-service masks of a date and of the day before.
struct Masks {
  std::vector<bool> date, previous;
};
inline Masks masks(const TransportNetwork& net, std::string_view date) {
  return {*pelmor_network::active_services(net, date), *pelmor_network::active_services_previous(net, date)};
}

}  // namespace pelmor_test::network
