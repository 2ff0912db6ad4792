#pragma once
// Argument extraction for METH_FASTCALL | METH_KEYWORDS entry points: by
// position or by name, with the interpreter's usual refusals, and typed
// conversion whose errors name the parameter:
//   TypeError     wrong Python type (a str is refused where a sequence is expected)
//   OverflowError an integer that does not fit the parameter's width
#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "py.hpp"

namespace pelmor_py {

std::string type_name(PyObject* o);
[[noreturn]] void argument_error(PyObject* type, std::string_view param, std::string_view what);
// TypeError for a value that is not a tuple of `arity` items (kept out of
// line: building the text inline trips a false -Wrestrict in g++ 12).
[[noreturn]] void tuple_shape_error(PyObject* o, std::string_view param, std::size_t arity);

// ---- conversion of one value -------------------------------------------------

// Thrown, with no Python error set, by the conversion of a str that UTF-8
// cannot hold (a lone surrogate, as from a name decoded with
// surrogateescape).  Sequence and tuple conversions prefix `where` with the
// item's index; the argument's extraction raises it as ValueError
// "argument '{param}{where}': {reason}".
struct NotUtf8 {
  std::string where;  // "[2]", "[1][0]", or empty for the argument itself
  std::string reason;
};
// The NotUtf8 of a str whose UTF-8 conversion just failed (the pending
// Python error is taken); any other pending error is raised as it is.
[[noreturn]] void not_utf8();
[[noreturn]] void raise_not_utf8(std::string_view param, const NotUtf8& e);

template <class T>
struct Converter;  // specialised below: static T from(PyObject*, std::string_view param)

template <class T>
T convert(PyObject* o, std::string_view param) {
  return Converter<T>::from(o, param);
}

std::int64_t convert_signed(PyObject* o, std::string_view param, std::int64_t lo, std::int64_t hi,
                            std::string_view width);
std::uint64_t convert_unsigned(PyObject* o, std::string_view param, std::uint64_t hi, std::string_view width);

template <std::integral T>
  requires(!std::same_as<T, bool>)
struct Converter<T> {
  static T from(PyObject* o, std::string_view param) {
    constexpr int bits = sizeof(T) * 8;
    if constexpr (std::is_signed_v<T>) {
      static const std::string width = "a signed " + std::to_string(bits) + "-bit integer";
      return static_cast<T>(
          convert_signed(o, param, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), width));
    } else {
      static const std::string width = "an unsigned " + std::to_string(bits) + "-bit integer";
      return static_cast<T>(convert_unsigned(o, param, std::numeric_limits<T>::max(), width));
    }
  }
};

template <>
struct Converter<bool> {
  static bool from(PyObject* o, std::string_view param);
};
template <>
struct Converter<double> {
  static double from(PyObject* o, std::string_view param);
};
template <>
struct Converter<float> {
  static float from(PyObject* o, std::string_view param) {
    return static_cast<float>(Converter<double>::from(o, param));
  }
};
template <>
struct Converter<std::string> {
  static std::string from(PyObject* o, std::string_view param);
};
// Any object, borrowed for the duration of the call.
template <>
struct Converter<PyObject*> {
  static PyObject* from(PyObject* o, std::string_view) { return o; }
};
// A dict (or a subclass), borrowed for the duration of the call.
struct Dict {
  PyObject* object = nullptr;
};
template <>
struct Converter<Dict> {
  static Dict from(PyObject* o, std::string_view param);
};

template <class T>
struct Converter<std::optional<T>> {
  static std::optional<T> from(PyObject* o, std::string_view param) {
    if (o == Py_None) return std::nullopt;
    return convert<T>(o, param);
  }
};

// A Python sequence (list, tuple, ...), never a str.
Ref sequence_items(PyObject* o, std::string_view param);  // PySequence_Fast result

// Item `index` of a sequence or tuple, its NotUtf8 located at that index.
template <class T>
T convert_item(PyObject* o, std::string_view param, std::size_t index) {
  try {
    return convert<T>(o, param);
  } catch (NotUtf8& e) {
    e.where.insert(0, "[" + std::to_string(index) + "]");
    throw;
  }
}

// An argument's value: convert, a NotUtf8 raised as ValueError naming the
// argument and the item.
template <class T>
T convert_argument(PyObject* o, std::string_view param) {
  try {
    return convert<T>(o, param);
  } catch (const NotUtf8& e) {
    raise_not_utf8(param, e);
  }
}

template <class T>
struct Converter<std::vector<T>> {
  static std::vector<T> from(PyObject* o, std::string_view param) {
    Ref fast = sequence_items(o, param);
    std::vector<T> out;
    out.reserve(std::size_t(PySequence_Fast_GET_SIZE(fast.get())));
    // A list comes as itself, and converting an item may run Python code
    // (__index__, __float__) that changes it: the length is read again for
    // every item and the item is held while it is converted.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.get()); ++i) {
      const Ref item = Ref::borrow(PySequence_Fast_GET_ITEM(fast.get(), i));
      out.push_back(convert_item<T>(item.get(), param, std::size_t(i)));
    }
    return out;
  }
};

template <class... T>
struct Converter<std::tuple<T...>> {
  static std::tuple<T...> from(PyObject* o, std::string_view param) {
    if (!PyTuple_Check(o) || PyTuple_GET_SIZE(o) != Py_ssize_t(sizeof...(T))) tuple_shape_error(o, param, sizeof...(T));
    return unpack(o, param, std::index_sequence_for<T...>{});
  }

 private:
  template <std::size_t... I>
  static std::tuple<T...> unpack(PyObject* o, std::string_view param, std::index_sequence<I...>) {
    return std::tuple<T...>{convert_item<T>(PyTuple_GET_ITEM(o, Py_ssize_t(I)), param, I)...};
  }
};

// A coordinate pair: any sequence of two real numbers (a tuple, a list, a row
// of an (n, 2) array), never a str.
template <>
struct Converter<std::tuple<double, double>> {
  static std::tuple<double, double> from(PyObject* o, std::string_view param);
};

// A list of coordinate pairs: any sequence of pairs, or a buffer of float64
// values shaped (n, 2) (a NumPy array), read in place.
template <>
struct Converter<std::vector<std::tuple<double, double>>> {
  static std::vector<std::tuple<double, double>> from(PyObject* o, std::string_view param);
};

// ---- extraction by position or keyword ---------------------------------------

class Args {
 public:
  static constexpr std::size_t kMax = 40;

  // `names` in positional order; the first `required` have no default.
  Args(const char* function, std::span<const char* const> names, std::size_t required, PyObject* const* args,
       Py_ssize_t nargs, PyObject* kwnames);
  Args(const char* function, std::initializer_list<const char*> names, std::size_t required,
       PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
      : Args(function, std::span<const char* const>(names.begin(), names.size()), required, args, nargs, kwnames) {}

  // The argument as given (borrowed), or nullptr when it was not given.
  PyObject* raw(std::size_t i) const { return values_[i]; }
  bool given(std::size_t i) const { return values_[i] != nullptr; }
  const char* name(std::size_t i) const { return names_[i]; }

  // A required argument.
  template <class T>
  T get(std::size_t i) const {
    return convert_argument<T>(values_[i], names_[i]);
  }
  // An argument with a default used when it is not given.
  template <class T>
  T get_or(std::size_t i, T fallback) const {
    return values_[i] ? convert_argument<T>(values_[i], names_[i]) : std::move(fallback);
  }
  // An argument whose default is None: missing and None both give nullopt.
  template <class T>
  std::optional<T> maybe(std::size_t i) const {
    if (!values_[i] || values_[i] == Py_None) return std::nullopt;
    return convert_argument<T>(values_[i], names_[i]);
  }

 private:
  std::array<const char*, kMax> names_{};
  std::array<PyObject*, kMax> values_{};
};

}  // namespace pelmor_py
