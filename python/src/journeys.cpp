// Journeys handed back to Python as dictionaries.
#include "journeys.hpp"

#include <span>
#include <string_view>
#include <utility>

namespace pelmor_py::journeys {

namespace {

using pelmor_network::queries::LegKind;
using pelmor_network::queries::LegRecord;

// Wraps the new dictionary in an owning Ref through check, the same way every Python object built
// in this file is obtained.
Ref new_dict() { return check(PyDict_New()); }

// Reinterprets the WKB bytes as chars so they become a Python bytes object of exactly the same
// length; an empty span gives empty bytes.
Ref bytes_of(std::span<const std::uint8_t> wkb) {
  return bytes_to_py(std::string_view(reinterpret_cast<const char*>(wkb.data()), wkb.size()));
}

// None when the optional is empty, else the contained value converted by to_py; used for leg
// fields that may be absent, such as the distance, its provenance or the short route name.
template <class T>
Ref optional_py(const std::optional<T>& value) {
  return value ? to_py(*value) : none();
}

// Walk breaks out of the switch and reaches the final return, which also catches any value outside
// the listed cases, so every kind gets a name.
std::string_view kind_name(LegKind kind) {
  switch (kind) {
    case LegKind::Access:
      return "access";
    case LegKind::Transit:
      return "transit";
    case LegKind::Transfer:
      return "transfer";
    case LegKind::Egress:
      return "egress";
    case LegKind::Walk:
      break;
  }
  return "walk";
}

// "type" goes in first, then the stop keys of the leg's kind, then the times, distances and
// geometry every kind shares; dict insertion order makes this the key order Python sees.
Ref leg_dict(const LegRecord& leg) {
  Ref d = new_dict();
  set_item(d, "type", to_py(kind_name(leg.kind)));
  switch (leg.kind) {
    case LegKind::Access:
      set_item(d, "to_stop", to_py(leg.to_stop));
      break;
    case LegKind::Egress:
      set_item(d, "from_stop", to_py(leg.from_stop));
      break;
    case LegKind::Transfer:
      set_item(d, "from_stop", to_py(leg.from_stop));
      set_item(d, "to_stop", to_py(leg.to_stop));
      break;
    case LegKind::Transit:
      set_item(d, "trip_id", to_py(leg.trip_id));
      set_item(d, "route_id", to_py(leg.route_id));
      set_item(d, "route_short_name", optional_py(leg.route_short_name));
      set_item(d, "board_stop", to_py(leg.from_stop));
      set_item(d, "alight_stop", to_py(leg.to_stop));
      break;
    case LegKind::Walk:
      break;
  }
  set_item(d, "departure_s", to_py(leg.departure));
  set_item(d, "arrival_s", to_py(leg.arrival));
  set_item(d, "distance_m", optional_py(leg.distance_m));
  set_item(d, "distance_provenance", optional_py(leg.distance_provenance));
  // A leg with a street path reports its own WKB plus the edges and metres it walked; without one,
  // "geometry" falls back to the leg's WKB or None, and the street keys are absent.
  if (leg.street) {
    set_item(d, "geometry", bytes_of(leg.street->wkb));
    const auto& pieces = leg.street->pieces;
    // The list is created at full length and each slot is filled with PyList_SET_ITEM, which takes
    // over the tuple's reference; release() hands that reference over so the Ref does not drop it
    // a second time.
    Ref list = check(PyList_New(Py_ssize_t(pieces.size())));
    for (std::size_t i = 0; i < pieces.size(); ++i)
      PyList_SET_ITEM(list.get(), Py_ssize_t(i), tuple(pieces[i].first, pieces[i].second).release());
    set_item(d, "street_edges", std::move(list));
    set_item(d, "street_meters", to_py(leg.street->meters));
  } else {
    set_item(d, "geometry", leg.geometry ? bytes_of(*leg.geometry) : none());
  }
  return d;
}

}  // namespace

// Journey times and ride count come first; the legs follow in the order the record holds them, one
// dictionary each.
Ref journey_dict(const JourneyRecord& journey) {
  Ref out = new_dict();
  set_item(out, "departure_s", to_py(journey.departure));
  set_item(out, "arrival_s", to_py(journey.arrival));
  set_item(out, "rides", to_py(journey.rides));
  Ref legs = check(PyList_New(0));
  for (const LegRecord& leg : journey.legs) append(legs, leg_dict(leg));
  set_item(out, "legs", std::move(legs));
  return out;
}

Ref journey_list(std::span<const JourneyRecord> journeys) {
  Ref list = check(PyList_New(0));
  for (const JourneyRecord& journey : journeys) append(list, journey_dict(journey));
  return list;
}

// Key and value stay alive in their Refs across PyDict_SetItem, which adds its own references; a
// repeated id overwrites the earlier entry, so the last seconds for that id win.
Ref stop_times_dict(const pelmor_network::queries::StopTimes& times) {
  Ref dict = check(PyDict_New());
  for (const auto& [id, seconds] : times) {
    Ref key = to_py(id);
    Ref value = to_py(seconds);
    check_status(PyDict_SetItem(dict.get(), key.get(), value.get()));
  }
  return dict;
}

}  // namespace pelmor_py::journeys
