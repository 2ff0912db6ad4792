/*
 * Writes the merged feed model and the service calendar into an artifact writer, with the matching
 * reads declared at the end. Each table goes out as a u64 count followed by its rows field by
 * field, and an optional goes out as a presence flag followed by its value only when present.
 * Trips carry their stop times inline. Calendar entries are written in a fixed order so that equal
 * inputs give equal bytes. A reader must take the fields in exactly this order.
 */
#pragma once
// The merged feed model and the service calendar in the artifact encoding.
#include "pelmor_network/engine.hpp"
#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "pelmor_core/artifact/codec.hpp"
#include "pelmor_gtfs/model.hpp"
#include "pelmor_gtfs/service.hpp"

namespace pelmor_network::artifact_records {

using pelmor_core::artifact::Reader;
using pelmor_core::artifact::Writer;
namespace model = pelmor_gtfs::model;
namespace service = pelmor_gtfs::service;

// An absent string writes only the false flag, so the reader must test the flag before it reads
// any text.
template <class S>
void write_opt_text(Writer<S>& w, const std::optional<std::string>& s) {
  w.present(s.has_value());
  if (s) w.text(*s);
}
template <class S, class T>
void write_opt(Writer<S>& w, const std::optional<T>& v) {
  w.present(v.has_value());
  if (v) w.value(*v);
}
template <class S>
void write_date(Writer<S>& w, model::Date d) {
  w.text(pelmor_core::artifact::date_text(d));
}
// Exactly seven flags in array order with no count before them, so the reader must read seven.
template <class S>
void write_days(Writer<S>& w, const std::array<bool, 7>& days) {
  for (bool b : days) w.value(b);
}

template <class S>
void write(Writer<S>& w, const model::Feed& f) {
  w.u64(f.agencies.size());
  for (const model::Agency& a : f.agencies) {
    w.value(a.feed);
    write_opt_text(w, a.agency_id);
    w.text(a.name);
    w.text(a.timezone);
  }
  w.u64(f.stops.size());
  for (const model::Stop& s : f.stops) {
    w.value(s.feed);
    w.text(s.stop_id);
    write_opt_text(w, s.code);
    write_opt_text(w, s.name);
    write_opt(w, s.latitude);
    write_opt(w, s.longitude);
    write_opt_text(w, s.parent_station);
    write_opt(w, s.wheelchair_boarding);
  }
  w.u64(f.routes.size());
  for (const model::Route& r : f.routes) {
    w.value(r.feed);
    w.text(r.route_id);
    write_opt_text(w, r.short_name);
    write_opt_text(w, r.long_name);
    w.value(r.route_type.code());
    write_opt_text(w, r.agency_id);
  }
  w.u64(f.trips.size());
  // Stop times are taken per trip index through the trip list, so a frequency run that shares a
  // template writes its own shifted times. For example, a run shifted by -120 writes an arrival of
  // 100 as 0, kept at 0.
  for (std::size_t t = 0; t < f.trips.size(); ++t) {
    const model::Trip& trip = f.trips[t];
    w.value(trip.feed);
    w.text(trip.trip_id);
    w.u32(trip.route);
    w.text(trip.service_id);
    write_opt(w, trip.direction);
    write_opt_text(w, trip.shape_id);
    write_opt_text(w, trip.headsign);
    write_opt(w, trip.bikes_allowed);
    write_opt(w, trip.wheelchair_accessible);
    const std::size_t n = f.trips.stop_time_count(t);
    w.u64(n);
    for (std::size_t k = 0; k < n; ++k) {
      const model::StopTime st = f.trips.stop_time(t, k);
      w.u32(st.stop);
      write_opt(w, st.arrival);
      write_opt(w, st.departure);
      w.u32(st.stop_sequence);
      write_opt(w, st.shape_dist_traveled);
    }
  }
  w.u64(f.calendars.size());
  for (const model::Calendar& c : f.calendars) {
    w.value(c.feed);
    w.text(c.service_id);
    write_days(w, c.weekdays);
    write_date(w, c.start_date);
    write_date(w, c.end_date);
  }
  w.u64(f.calendar_dates.size());
  for (const model::CalendarDate& c : f.calendar_dates) {
    w.value(c.feed);
    w.text(c.service_id);
    write_date(w, c.date);
    // Added is stored as 0 and every other exception as 1.
    w.u32(c.exception == model::ServiceException::Added ? 0 : 1);
  }
  w.u64(f.feed_info.size());
  for (const model::FeedInfo& i : f.feed_info) {
    w.value(i.feed);
    w.text(i.publisher_name);
    write_opt_text(w, i.version);
  }
  // The feed count comes last, after every table.
  w.value(f.feed_count);
}

template <class S>
void write(Writer<S>& w, const service::ServiceCalendar& c) {
  // The map's entries in row order, so that equal calendars write equal
  // bytes in every process (a reader takes them in any order).
  std::vector<const std::pair<const service::ServiceKey, std::uint32_t>*> entries;
  entries.reserve(c.rows.size());
  for (const auto& entry : c.rows) entries.push_back(&entry);
  // Entries are ordered by row, with ties broken by feed and then service id. An entry on row 0 is
  // therefore written before one on row 2, whatever order the map iterates in.
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
    return std::tie(a->second, a->first.feed, a->first.service_id) <
           std::tie(b->second, b->first.feed, b->first.service_id);
  });
  w.u64(entries.size());
  for (const auto* entry : entries) {
    w.value(entry->first.feed);
    w.text(entry->first.service_id);
    w.u32(entry->second);
  }
  w.u64(c.patterns.size());
  for (const auto& p : c.patterns) {
    // An absent pattern still writes its false flag, so pattern indices keep their positions on
    // read.
    w.present(p.has_value());
    if (!p) continue;
    write_days(w, p->days);
    write_date(w, p->start);
    write_date(w, p->end);
  }
  w.u64(c.exceptions.size());
  // Each row writes its count and then its (date, added) pairs in the row's own iteration order.
  for (const auto& row : c.exceptions) {
    w.u64(row.size());
    for (const auto& [date, added] : row) {
      write_date(w, date);
      w.value(added);
    }
  }
}

// The feed's stored part (its notes empty) and the calendar, as written.
model::Feed read_feed(Reader& r);
service::ServiceCalendar read_calendar(Reader& r);

}  // namespace pelmor_network::artifact_records
