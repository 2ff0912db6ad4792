// Argument extraction of the extension's entry points and conversion of one value.
#include "args.hpp"

#include <fmt/format.h>

#include <cmath>

namespace pelmor_py {

// tp_name is copied into a string so that callers can pass it to fmt::format.
std::string type_name(PyObject* o) { return Py_TYPE(o)->tp_name; }

// Every conversion error reads "argument 'param': what". It is declared noreturn, so callers rely
// on control never coming back.
void argument_error(PyObject* type, std::string_view param, std::string_view what) {
  raise(type, fmt::format("argument '{}': {}", param, what));
}

void tuple_shape_error(PyObject* o, std::string_view param, std::size_t arity) {
  // A non-tuple is reported by its type; anything reaching the second message is a tuple of the
  // wrong length. For example, arity 2 with a 3-tuple gives "expected a tuple of length 2, got
  // length 3".
  if (!PyTuple_Check(o))
    argument_error(PyExc_TypeError, param, fmt::format("'{}' object is not an instance of 'tuple'", type_name(o)));
  argument_error(PyExc_TypeError, param,
                 fmt::format("expected a tuple of length {}, got length {}", arity, PyTuple_GET_SIZE(o)));
}

namespace {

// The object as an exact int (accepting anything with __index__, never a float).
Ref as_index(PyObject* o, std::string_view param) {
  // An int, bool included, is borrowed as it is. Anything else goes through __index__, so 3.0 is
  // refused while a NumPy integer passes.
  if (PyLong_Check(o)) return Ref::borrow(o);
  PyObject* idx = PyNumber_Index(o);
  if (!idx) {
    PyErr_Clear();
    argument_error(PyExc_TypeError, param, fmt::format("'{}' object cannot be interpreted as an integer", type_name(o)));
  }
  return Ref::steal(idx);
}

// The message shows the value's str(), falling back to the word "value" when str() or its UTF-8
// form fails. Any error those calls left is cleared before the raise.
[[noreturn]] void out_of_range(PyObject* value, std::string_view param, std::string_view width) {
  Ref text = Ref::steal(PyObject_Str(value));
  std::string shown = "value";
  if (text) {
    if (const char* s = PyUnicode_AsUTF8(text.get())) shown = s;
  }
  PyErr_Clear();
  argument_error(PyExc_OverflowError, param, fmt::format("{} does not fit {}", shown, width));
}

}  // namespace

std::int64_t convert_signed(PyObject* o, std::string_view param, std::int64_t lo, std::int64_t hi,
                            std::string_view width) {
  Ref v = as_index(o, param);
  int overflow = 0;
  // On overflow the call sets overflow to ±1 and returns -1 with no error pending, so only a real
  // error is raised here. The overflow flag is then tested together with the range.
  const long long x = PyLong_AsLongLongAndOverflow(v.get(), &overflow);
  if (x == -1 && PyErr_Occurred()) raise();
  // For an int8 parameter lo is -128 and hi is 127, so 200 fails with "does not fit a signed 8-bit
  // integer".
  if (overflow != 0 || x < lo || x > hi) out_of_range(v.get(), param, width);
  return x;
}

std::uint64_t convert_unsigned(PyObject* o, std::string_view param, std::uint64_t hi, std::string_view width) {
  Ref v = as_index(o, param);
  int overflow = 0;
  const long long small = PyLong_AsLongLongAndOverflow(v.get(), &overflow);
  if (small == -1 && PyErr_Occurred()) raise();
  // An overflow of -1 (below the long long range) and any in-range negative value are refused
  // before any unsigned read.
  if (overflow < 0 || (overflow == 0 && small < 0)) out_of_range(v.get(), param, width);
  std::uint64_t x;
  if (overflow == 0) {
    x = static_cast<std::uint64_t>(small);
  } else {
    // Only a positive overflow reaches this point: a value above 2^63-1 that may still fit 64
    // unsigned bits. Anything beyond that fails the read and is reported as out of range.
    x = PyLong_AsUnsignedLongLong(v.get());
    if (x == static_cast<std::uint64_t>(-1) && PyErr_Occurred()) out_of_range(v.get(), param, width);
  }
  // hi narrows the check to the parameter's width; for a uint8 (hi 255), 300 fails here.
  if (x > hi) out_of_range(v.get(), param, width);
  return x;
}

bool Converter<bool>::from(PyObject* o, std::string_view param) {
  // Only the two bool singletons and NumPy booleans count; an int 1 or 0 is refused.
  if (PyBool_Check(o)) return o == Py_True;
  // NumPy booleans are accepted as booleans, nothing else is.
  if (std::string_view(Py_TYPE(o)->tp_name) == "numpy.bool" || std::string_view(Py_TYPE(o)->tp_name) == "numpy.bool_") {
    // A negative result from PyObject_IsTrue means a Python error is pending, and it is raised as
    // it is.
    const int t = PyObject_IsTrue(o);
    if (t < 0) raise();
    return t != 0;
  }
  argument_error(PyExc_TypeError, param, fmt::format("'{}' object is not an instance of 'bool'", type_name(o)));
}

double Converter<double>::from(PyObject* o, std::string_view param) {
  // A float is read directly. str and bytes are refused by type up front, and anything else goes
  // through PyFloat_AsDouble, which uses __float__ or __index__.
  if (PyFloat_Check(o)) return PyFloat_AS_DOUBLE(o);
  if (PyUnicode_Check(o) || PyBytes_Check(o))
    argument_error(PyExc_TypeError, param, fmt::format("must be real number, not {}", type_name(o)));
  const double d = PyFloat_AsDouble(o);
  // -1.0 is also a valid value, so only -1.0 with a pending error counts as a failure. An int past
  // the double range becomes OverflowError; every other failure becomes a TypeError naming the
  // type.
  if (d == -1.0 && PyErr_Occurred()) {
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
      PyErr_Clear();
      argument_error(PyExc_OverflowError, param, "int too large to convert to float");
    }
    PyErr_Clear();
    argument_error(PyExc_TypeError, param, fmt::format("must be real number, not {}", type_name(o)));
  }
  return d;
}

std::string Converter<std::string>::from(PyObject* o, std::string_view param) {
  if (!PyUnicode_Check(o))
    argument_error(PyExc_TypeError, param, fmt::format("'{}' object is not an instance of 'str'", type_name(o)));
  Py_ssize_t n = 0;
  // The text is read together with its length, so embedded NUL characters are kept. A str that
  // UTF-8 cannot hold fails here, and not_utf8 turns that failure into a NotUtf8.
  const char* s = PyUnicode_AsUTF8AndSize(o, &n);
  if (!s) not_utf8();
  return std::string(s, std::size_t(n));
}

// Subclasses pass PyDict_Check, and the dict is borrowed for the call with no reference taken.
Dict Converter<Dict>::from(PyObject* o, std::string_view param) {
  if (!PyDict_Check(o))
    argument_error(PyExc_TypeError, param, fmt::format("'{}' object is not an instance of 'dict'", type_name(o)));
  return Dict{o};
}

void not_utf8() {
  // Only a UnicodeEncodeError becomes a NotUtf8; any other pending error is raised unchanged.
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) raise();
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  // Normalising yields a real exception object whose str() becomes the reason, with "not valid
  // UTF-8" as the fallback when that text cannot be had.
  PyErr_NormalizeException(&type, &value, &tb);
  const Ref owned_type = Ref::steal(type), owned_value = Ref::steal(value), owned_tb = Ref::steal(tb);
  std::string reason = "not valid UTF-8";
  if (const Ref text = owned_value ? Ref::steal(PyObject_Str(owned_value.get())) : Ref()) {
    Py_ssize_t n = 0;
    if (const char* p = PyUnicode_AsUTF8AndSize(text.get(), &n)) reason.assign(p, std::size_t(n));
  }
  // The Python error is cleared because NotUtf8 travels as a C++ exception with no error set, and
  // is raised later under the parameter's name.
  PyErr_Clear();
  throw NotUtf8{{}, std::move(reason)};
}

void raise_not_utf8(std::string_view param, const NotUtf8& e) {
  // where follows the name directly: param "names" with where "[2]" gives "argument 'names[2]':
  // …".
  raise(PyExc_ValueError, fmt::format("argument '{}{}': {}", param, e.where, e.reason));
}

Ref sequence_items(PyObject* o, std::string_view param) {
  // A str is refused first because it is itself a sequence; dicts are refused explicitly as well.
  if (PyUnicode_Check(o))
    argument_error(PyExc_TypeError, param, "a str cannot be used where a sequence is expected");
  if (!PySequence_Check(o) || PyDict_Check(o))
    argument_error(PyExc_TypeError, param, fmt::format("'{}' object is not a sequence", type_name(o)));
  // PySequence_Fast's own message is empty because any failure is replaced by the TypeError naming
  // the type.
  PyObject* fast = PySequence_Fast(o, "");
  if (!fast) {
    PyErr_Clear();
    argument_error(PyExc_TypeError, param, fmt::format("'{}' object is not a sequence", type_name(o)));
  }
  return Ref::steal(fast);
}

std::tuple<double, double> Converter<std::tuple<double, double>>::from(PyObject* o, std::string_view param) {
  // An exact 2-tuple is converted in place; every other shape falls through to the general path.
  if (PyTuple_Check(o) && PyTuple_GET_SIZE(o) == 2)
    return {convert_item<double>(PyTuple_GET_ITEM(o, 0), param, 0),
            convert_item<double>(PyTuple_GET_ITEM(o, 1), param, 1)};
  // These refusals name the pair shape instead of the generic "not a sequence" text that
  // sequence_items would give.
  if (PyUnicode_Check(o) || PyBytes_Check(o) || !PySequence_Check(o) || PyDict_Check(o))
    argument_error(PyExc_TypeError, param,
                   fmt::format("'{}' object is not a (latitude, longitude) pair", type_name(o)));
  Ref fast = sequence_items(o, param);
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.get());
  // A 3-item list, for example, gives "expected a (latitude, longitude) pair, got 3 items".
  if (n != 2)
    argument_error(PyExc_TypeError, param,
                   fmt::format("expected a (latitude, longitude) pair, got {} item{}", n, n == 1 ? "" : "s"));
  // Both items are held by a reference while they are converted, in case the conversion runs
  // Python code.
  const Ref lat = Ref::borrow(PySequence_Fast_GET_ITEM(fast.get(), 0));
  const Ref lon = Ref::borrow(PySequence_Fast_GET_ITEM(fast.get(), 1));
  return {convert_item<double>(lat.get(), param, 0), convert_item<double>(lon.get(), param, 1)};
}

std::vector<std::tuple<double, double>> Converter<std::vector<std::tuple<double, double>>>::from(
    PyObject* o, std::string_view param) {
  // Only a C-contiguous (n, 2) float64 buffer is copied straight from memory. Any other buffer is
  // released and read through the general sequence path.
  if (PyObject_CheckBuffer(o)) {
    Py_buffer view;
    if (PyObject_GetBuffer(o, &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) == 0) {
      // A missing format means unsigned bytes under the buffer protocol, so such a buffer never
      // counts as pairs.
      const std::string_view format = view.format ? view.format : "B";
      const bool pairs = view.ndim == 2 && view.shape[1] == 2 && view.itemsize == sizeof(double) &&
                         (format == "d" || format == "<d" || format == "=d");
      std::vector<std::tuple<double, double>> out;
      if (pairs) {
        const auto* values = static_cast<const double*>(view.buf);
        out.reserve(std::size_t(view.shape[0]));
        for (Py_ssize_t i = 0; i < view.shape[0]; ++i) out.emplace_back(values[2 * i], values[2 * i + 1]);
      }
      PyBuffer_Release(&view);
      if (pairs) return out;
    } else {
      // A buffer that cannot be had in this layout is no error: the error is cleared and the
      // object is read as a sequence.
      PyErr_Clear();
    }
  }
  // Each item goes through the pair converter via convert_item, and the length is read again per
  // item as in the vector converter.
  Ref fast = sequence_items(o, param);
  std::vector<std::tuple<double, double>> out;
  out.reserve(std::size_t(PySequence_Fast_GET_SIZE(fast.get())));
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.get()); ++i) {
    const Ref item = Ref::borrow(PySequence_Fast_GET_ITEM(fast.get(), i));
    out.push_back(convert_item<std::tuple<double, double>>(item.get(), param, std::size_t(i)));
  }
  return out;
}

Args::Args(const char* function, std::span<const char* const> names, std::size_t required, PyObject* const* args,
           Py_ssize_t nargs, PyObject* kwnames) {
  current_call::enter(function);
  const std::size_t count = names.size();
  std::size_t k = 0;
  // names may hold at most kMax entries; they are copied into fixed arrays of that size.
  for (const char* n : names) names_[k++] = n;
  // PyVectorcall_NARGS strips the offset flag, leaving the positional count; keyword values follow
  // the positional ones in args.
  const std::size_t positional = std::size_t(PyVectorcall_NARGS(nargs));
  if (positional > count) {
    type_error(fmt::format("{}() takes {} positional argument{} but {} {} given", function, count,
                           count == 1 ? "" : "s", positional, positional == 1 ? "was" : "were"));
  }
  // Positional values fill slots in order; every other slot stays nullptr from the arrays'
  // initialisation.
  for (std::size_t i = 0; i < positional; ++i) values_[i] = args[i];
  if (kwnames) {
    const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t j = 0; j < nkw; ++j) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, j);
      const char* kname = PyUnicode_AsUTF8(key);
      if (!kname) {
        // No parameter name lacks a UTF-8 form.
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) raise();
        PyErr_Clear();
        // A keyword with no UTF-8 form can match no parameter, so it is reported as unexpected,
        // with %U formatting the key object itself.
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, key);
        raise();
      }
      std::size_t slot = count;
      // A linear search over the names; with no match, slot stays at count.
      for (std::size_t i = 0; i < count; ++i)
        if (std::string_view(names_[i]) == kname) slot = i;
      if (slot == count) type_error(fmt::format("{}() got an unexpected keyword argument '{}'", function, kname));
      // A slot already filled, positionally or by an earlier keyword, is a duplicate, as in f(1,
      // a=2) where a is the first parameter.
      if (values_[slot])
        type_error(fmt::format("{}() got multiple values for argument '{}'", function, kname));
      // The j-th keyword's value sits right after the positional values in args.
      values_[slot] = args[Py_ssize_t(positional) + j];
    }
  }
  // Only the first `required` slots must be filled; later slots left nullptr read as not given in
  // given, get_or and maybe.
  for (std::size_t i = 0; i < required; ++i)
    if (!values_[i]) type_error(fmt::format("{}() missing required argument '{}'", function, names_[i]));
}

}  // namespace pelmor_py
