#pragma once
// Parameters of the Python methods declared once: each method's table of
// parameters (name, C++ type, default) gives its text signature, its
// positional and keyword parsing and its typed extraction.  The parameters
// shared by the query methods are declared here.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <array>
#include <utility>
#include <vector>

#include "args.hpp"
#include "classes.hpp"

namespace pelmor_py::params {

// A parameter without a default.
template <class T>
struct Required {
  using type = T;
  const char* name;
};

// A parameter with a default.  The text signature shows the default as
// Python writes it: True/False, integers and floats in their repr, strings
// in double quotes.
template <class T>
struct Default {
  using type = T;
  const char* name;
  T value;
};
template <>
struct Default<std::string> {
  using type = std::string;
  const char* name;
  std::string_view value;
};

// A parameter with a default too long to show: its text signature writes "...".
template <class T>
struct ElidedDefault {
  using type = T;
  const char* name;
  T value;
};

// A parameter whose default is None; None and a missing argument both give
// nullopt.
template <class T>
struct NoneDefault {
  using type = std::optional<T>;
  const char* name;
};

// A list parameter defaulting to the empty list, shown as "...".
template <class T>
struct EmptyList {
  using type = std::vector<T>;
  const char* name;
};

// A required parameter taken as the object passed, unconverted (borrowed for
// the call).
struct RequiredObject {
  using type = PyObject*;
  const char* name;
};

// How a default reads in a text signature.
std::string shown(bool value);
std::string shown(std::int64_t value);
std::string shown(double value);
std::string shown(std::string_view value);

template <class T>
std::string default_text(const Default<T>& p) {
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double> || std::is_same_v<T, std::string>)
    return shown(p.value);
  else
    return shown(static_cast<std::int64_t>(p.value));
}
template <class T>
std::string default_text(const NoneDefault<T>&) {
  return "None";
}
template <class T>
std::string default_text(const EmptyList<T>&) {
  return "...";
}
template <class T>
std::string default_text(const ElidedDefault<T>&) {
  return "...";
}

template <class P>
inline constexpr bool kRequired = false;
template <class T>
inline constexpr bool kRequired<Required<T>> = true;
template <>
inline constexpr bool kRequired<RequiredObject> = true;

// One parameter's value from the parsed arguments.
template <class T>
T extract(const Args& a, std::size_t i, const Required<T>&) {
  return a.get<T>(i);
}
inline PyObject* extract(const Args& a, std::size_t i, const RequiredObject&) { return a.raw(i); }
template <class T>
T extract(const Args& a, std::size_t i, const Default<T>& p) {
  return a.get_or<T>(i, T(p.value));
}
template <class T>
T extract(const Args& a, std::size_t i, const ElidedDefault<T>& p) {
  return a.get_or<T>(i, p.value);
}
template <class T>
std::optional<T> extract(const Args& a, std::size_t i, const NoneDefault<T>&) {
  return a.maybe<T>(i);
}
template <class T>
std::vector<T> extract(const Args& a, std::size_t i, const EmptyList<T>&) {
  return a.get_or<std::vector<T>>(i, {});
}

// What a parameter table belongs to.
enum class Callable { Method, StaticMethod, Function };

// The parameter table of one method or static method of a class, or of one
// module function.
template <class... P>
struct Signature {
  const char* function;
  Callable kind;
  std::tuple<P...> params;

  static constexpr std::size_t kCount = sizeof...(P);
  static constexpr std::size_t kRequiredCount = (std::size_t(kRequired<P>) + ... + 0);

  // Positional and keyword arguments matched to the parameters, with the
  // interpreter's refusals for a wrong count or an unknown name.
  Args parse(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) const {
    const std::array<const char*, kCount> names = std::apply([](const auto&... p) { return std::array{p.name...}; },
                                                             params);
    return Args(function, names, kRequiredCount, args, nargs, kwnames);
  }

  // Every parameter converted to its C++ type, in declaration order (the
  // first refusal ends the call).
  std::tuple<typename P::type...> extract(const Args& a) const {
    return extract_all(a, std::index_sequence_for<P...>{});
  }

  // "name($self, a, b=7)\n--\n\n" followed by the docstring body.
  std::string doc(std::string_view body) const {
    std::string out = function;
    const bool bound = kind == Callable::Method;
    out += bound ? "($self" : "(";
    bool first = !bound;
    std::apply([&](const auto&... p) { (append(out, first, p), ...); }, params);
    out += ")\n--\n\n";
    out += body;
    return out;
  }

  // The method table entry; `doc` (from doc()) must outlive the class or module.
  PyMethodDef def(FastKw f, const std::string& doc) const {
    return kind == Callable::StaticMethod ? static_kw(function, f, doc.c_str()) : method_kw(function, f, doc.c_str());
  }

 private:
  template <std::size_t... I>
  std::tuple<typename P::type...> extract_all(const Args& a, std::index_sequence<I...>) const {
    return std::tuple<typename P::type...>{params::extract(a, I, std::get<I>(params))...};
  }

  template <class Q>
  static void append(std::string& out, bool& first, const Q& p) {
    if (!first) out += ", ";
    first = false;
    out += p.name;
    if constexpr (!kRequired<Q>) {
      out += '=';
      out += default_text(p);
    }
  }
};

template <class... P>
constexpr Signature<P...> method(const char* function, P... params) {
  return {function, Callable::Method, {params...}};
}
template <class... P>
constexpr Signature<P...> static_method(const char* function, P... params) {
  return {function, Callable::StaticMethod, {params...}};
}
template <class... P>
constexpr Signature<P...> module_function(const char* function, P... params) {
  return {function, Callable::Function, {params...}};
}

// ---- parameters shared by the query methods ----

inline constexpr Required<std::string> kDate{"date"};
inline constexpr Required<std::string> kDeadline{"deadline"};
inline constexpr Required<std::string> kArrival{"arrival"};
inline constexpr Required<std::uint32_t> kWindow{"window"};
inline constexpr Required<std::vector<double>> kPercentiles{"percentiles"};
inline constexpr Default<std::uint8_t> kMaxTransfers{"max_transfers", 7};
inline constexpr Required<std::uint8_t> kMaxTransfersRequired{"max_transfers"};
inline constexpr EmptyList<std::string> kExcludeRoutes{"exclude_routes"};
inline constexpr EmptyList<std::string> kExcludeTrips{"exclude_trips"};
inline constexpr EmptyList<std::string> kExcludeStops{"exclude_stops"};
inline constexpr Default<double> kWalkingSpeed{"walking_speed_kmph", 3.6};
inline constexpr Default<double> kMaxWalkingTime{"max_walking_time", 7200.0};
inline constexpr Default<double> kMaxSnapDistance{"max_snap_distance", 1600.0};
inline constexpr Default<std::string> kRouter{"router", "auto"};
inline constexpr NoneDefault<std::size_t> kWorkers{"workers"};
inline constexpr Default<bool> kArriveBy{"arrive_by", false};
// (trip id, grams CO2e per passenger-kilometre) rows of the emissions queries.
using FactorRow = std::tuple<std::string, double>;
inline constexpr Required<std::vector<FactorRow>> kFactors{"factors"};
// The factor rows as the engine's queries take them: (trip id, factor) pairs.
inline std::vector<std::pair<std::string, double>> factor_pairs(std::vector<FactorRow> rows) {
  std::vector<std::pair<std::string, double>> pairs;
  pairs.reserve(rows.size());
  for (auto& [trip_id, factor] : rows) pairs.emplace_back(std::move(trip_id), factor);
  return pairs;
}

// ---- parameters of the multi-criteria queries ----

inline constexpr Default<double> kBucket{"bucket", 25.0};
inline constexpr NoneDefault<std::uint32_t> kMaxSlower{"max_slower"};
inline constexpr NoneDefault<std::uint32_t> kOptionalWindow{"window"};
inline constexpr Default<double> kSlack{"slack", 0.0};
inline constexpr NoneDefault<std::uint64_t> kMaxOptions{"max_options"};
inline constexpr EmptyList<std::string> kBannedRoutes{"banned_routes"};
// (route id, penalty seconds) rows.
using PenaltyRow = std::tuple<std::string, std::uint64_t>;
inline constexpr EmptyList<PenaltyRow> kRoutePenalties{"route_penalties"};

}  // namespace pelmor_py::params
