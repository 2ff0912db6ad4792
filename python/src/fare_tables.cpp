// The walk over a fares dictionary: one reader per key, the zone products'
// tuples and 128-bit zone masks, and the order in which keys are read and
// checked.
#include "fare_tables.hpp"

#include <fmt/format.h>

#include <string>
#include <tuple>
#include <vector>

#include "errors.hpp"

namespace pelmor_py {

namespace fares = pelmor_core::fares;

namespace {

// An int that fits 128 unsigned bits (anything with __index__, never a float).
fares::ZoneMask zone_mask(PyObject* o, std::string_view param) {
  // PyNumber_Index accepts ints and any object with __index__ and refuses floats; its own error is
  // cleared and replaced with a TypeError that names the parameter.
  Ref v = Ref::steal(PyNumber_Index(o));
  if (!v) {
    PyErr_Clear();
    argument_error(PyExc_TypeError, param, fmt::format("'{}' object cannot be interpreted as an integer", type_name(o)));
  }
  const Ref zero = check(PyLong_FromLong(0));
  // The comparison returns -1 on error, which check_status raises; otherwise it returns 1 for a
  // negative value.
  const int negative = PyObject_RichCompareBool(v.get(), zero.get(), Py_LT);
  check_status(negative);
  // bit_length decides the fit: 2**128 - 1 has 128 bits and is accepted, while 2**128 has 129 bits
  // and is refused.
  const Ref bits = check(PyObject_CallMethod(v.get(), "bit_length", nullptr));
  const long long bit_count = PyLong_AsLongLong(bits.get());
  if (bit_count == -1 && PyErr_Occurred()) raise();
  if (negative || bit_count > 128) {
    const Ref text = check(PyObject_Str(v.get()));
    const char* shown = PyUnicode_AsUTF8(text.get());
    if (!shown) raise();
    argument_error(PyExc_OverflowError, param, fmt::format("{} does not fit an unsigned 128-bit integer", shown));
  }
  // The value is split into two 64-bit halves: for 2**64 + 5, high is 1 and the low mask keeps 5,
  // giving hi=1 and lo=5.
  const Ref sixty_four = check(PyLong_FromLong(64));
  const Ref high = check(PyNumber_Rshift(v.get(), sixty_four.get()));
  const unsigned long long lo = PyLong_AsUnsignedLongLongMask(v.get());
  const unsigned long long hi = PyLong_AsUnsignedLongLongMask(high.get());
  // The mask conversions signal failure only through the error indicator, so it is checked once
  // after both calls.
  if (PyErr_Occurred()) raise();
  return (fares::ZoneMask{hi} << 64) | lo;
}

}  // namespace

// A product tuple (price, zones, validity, transfer limit).
template <>
struct Converter<fares::ZoneProduct> {
  static fares::ZoneProduct from(PyObject* o, std::string_view param) {
    if (!PyTuple_Check(o))
      argument_error(PyExc_TypeError, param, fmt::format("'{}' object is not an instance of 'tuple'", type_name(o)));
    // A wrong length is raised as a ValueError, while a non-tuple is a TypeError.
    if (PyTuple_GET_SIZE(o) != 4)
      value_error(fmt::format("expected tuple of length 4, but got tuple of length {}", PyTuple_GET_SIZE(o)));
    // The elements of a braced initialiser are evaluated left to right, so the first element of
    // the tuple that fails to convert is the one reported.
    return fares::ZoneProduct{convert<double>(PyTuple_GET_ITEM(o, 0), param), zone_mask(PyTuple_GET_ITEM(o, 1), param),
                              convert<double>(PyTuple_GET_ITEM(o, 2), param),
                              convert<std::uint32_t>(PyTuple_GET_ITEM(o, 3), param)};
  }
};

namespace fare_tables {

namespace {

// This trait marks the std::vector types of item, so only they get the str refusal below.
template <class T>
inline constexpr bool kIsList = false;
template <class T>
inline constexpr bool kIsList<std::vector<T>> = true;

Ref key_text(const char* key) { return check(PyUnicode_FromString(key)); }

}  // namespace

template <class T>
T item(PyObject* dict, const char* key) {
  const Ref name = key_text(key);
  // The function returns a borrowed reference, or null both for a missing key and for a lookup
  // error; PyErr_Occurred tells the two cases apart.
  PyObject* found = PyDict_GetItemWithError(dict, name.get());
  if (!found) {
    if (PyErr_Occurred()) raise();
    value_error(fmt::format("fare tables are missing \"{}\"", key));
  }
  // Held: converting an item may run Python code that changes the dict.
  const Ref value = Ref::borrow(found);
  if constexpr (kIsList<T>) {
    // A str is itself a sequence, so it is refused before conversion could turn it into a list of
    // characters.
    if (PyUnicode_Check(value.get())) type_error("Can't extract `str` to `Vec`");
  }
  return convert<T>(value.get(), key);
}

template std::vector<bool> item(PyObject*, const char*);
template std::vector<std::uint32_t> item(PyObject*, const char*);
template std::vector<double> item(PyObject*, const char*);
template std::vector<fares::ZoneProduct> item(PyObject*, const char*);
template std::uint32_t item(PyObject*, const char*);
template double item(PyObject*, const char*);

// The presence of "stop_zone" alone selects the zone form; in that case the rule keys are never
// looked at.
fares::FareTables read(PyObject* dict, const pelmor_network::queries::FareBounds& bounds) {
  const Ref zone_key = key_text("stop_zone");
  const int zone_form = PyDict_Contains(dict, zone_key.get());
  check_status(zone_form);
  if (zone_form) {
    fares::ZoneFares zone;
    zone.stop_zone = item<std::vector<std::uint32_t>>(dict, "stop_zone");
    // stop_zone is checked against the bounds before products is read, so an out-of-range zone
    // table is reported ahead of any error in products.
    or_raise(pelmor_network::queries::check_stop_zone(zone.stop_zone, bounds));
    zone.products = item<std::vector<fares::ZoneProduct>>(dict, "products");
    return fares::FareTables{std::move(zone)};
  }
  fares::RuleFares rules;
  // All eight rule keys are read in this order before they are checked against the bounds, so a
  // missing or badly typed key is reported before any range error.
  rules.route_type = item<std::vector<std::uint32_t>>(dict, "route_type");
  rules.route_fare = item<std::vector<double>>(dict, "route_fare");
  rules.unlimited_transfers = item<std::vector<bool>>(dict, "unlimited_transfers");
  rules.allow_same_route = item<std::vector<bool>>(dict, "allow_same_route");
  rules.pair_fare = item<std::vector<double>>(dict, "pair_fare");
  rules.max_discounted_transfers = item<std::uint32_t>(dict, "max_discounted_transfers");
  rules.transfer_allowance = item<double>(dict, "transfer_allowance");
  rules.fare_cap = item<double>(dict, "fare_cap");
  or_raise(pelmor_network::queries::check_rule_fares(rules, bounds));
  return fares::FareTables{std::move(rules)};
}

// With no dict, the reader is left empty.
pelmor_network::queries::FareReader reader(const std::optional<Dict>& fares) {
  if (!fares) return {};
  // The lambda takes the interpreter lock back because the engine calls it from inside a query run
  // under released.
  return [dict = fares->object](const pelmor_network::queries::FareBounds& bounds) {
    GilHeld held;
    return read(dict, bounds);
  };
}

}  // namespace fare_tables

}  // namespace pelmor_py
