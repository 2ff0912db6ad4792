// The log bridge's engine-side facilities (phase timer, progress ticker,
// feed warnings) inside an embedded interpreter.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <oneapi/tbb/parallel_for.h>

#include "embedded.hpp"
#include "logging.hpp"
#include "py.hpp"
#include "workers.hpp"

namespace {

using namespace pelmor_py;

// Runs Python source in __main__ and returns a global (new reference).
Ref run(const char* code, const char* result = nullptr) {
  // Snippets and lookups share __main__'s dictionary as globals and locals, so names one snippet
  // assigns stay visible to later calls.
  PyObject* main = PyImport_AddModule("__main__");
  PyObject* globals = PyModule_GetDict(main);
  Ref r = Ref::steal(PyRun_String(code, Py_file_input, globals, globals));
  // PyErr_Print also clears the error, and ADD_FAILURE marks the test failed without stopping it.
  if (!r) {
    PyErr_Print();
    ADD_FAILURE() << "python failed: " << code;
    return {};
  }
  if (!result) return {};
  // PyDict_GetItemString gives a borrowed reference, hence borrow rather than steal.
  return Ref::borrow(PyDict_GetItemString(globals, result));
}

std::string repr(const Ref& o) {
  Ref s = Ref::steal(PyObject_Repr(o.get()));
  return PyUnicode_AsUTF8(s.get());
}

// The dispatch is installed once per process: one list collects everything
// and each test clears it.
class Bridge : public ::testing::Test {
 protected:
  // Runs once per suite. __main__ gets a records list and a dispatch that appends each record
  // tuple to it. The dispatch is then passed to install_log_dispatch, called as a Python function
  // with one argument.
  static void SetUpTestSuite() {
    pelmor_test::embedded::start_interpreter();
    // warnings is imported here because later snippets use it without importing it.
    run("import warnings\nrecords = []\ndef dispatch(record):\n    records.append(record)\n");
    Ref dispatch = run("", "dispatch");
    // The definition is wrapped, with no self or module, into a temporary function object that is
    // released right after the call.
    PyObject* install = PyCFunction_NewEx(&logging::install_log_dispatch_def(), nullptr, nullptr);
    PyObject* args[] = {dispatch.get()};
    Ref done = Ref::steal(PyObject_Vectorcall(install, args, 1, nullptr));
    Py_DECREF(install);
    ASSERT_TRUE(done);
  }
  void SetUp() override { run("records.clear()"); }
  static void set_level(long level) {
    PyObject* f = PyCFunction_NewEx(&logging::set_log_level_def(), nullptr, nullptr);
    Ref lv = Ref::steal(PyLong_FromLong(level));
    PyObject* args[] = {lv.get()};
    Ref done = Ref::steal(PyObject_Vectorcall(f, args, 1, nullptr));
    Py_DECREF(f);
    // A refused level leaves no exception pending for the next Python call.
    if (!done) PyErr_Clear();
  }
  static std::string records() { return repr(run("", "records")); }
};

// At threshold 30 no phase record gets through; at 20 the finish record does; at 10 the start
// record comes first. Records are six-tuples: logger, level, message, phase, elapsed seconds,
// progress.
TEST_F(Bridge, PhaseRecordsFollowTheThreshold) {
  set_level(30);
  logging::PhaseTimer::start(logging::kBuild, "build.gtfs.read", "reading the GTFS feed", "read the GTFS feed").finish();
  EXPECT_EQ(records(), "[]");

  set_level(20);
  logging::PhaseTimer::start(logging::kBuild, "build.gtfs.read", "reading the GTFS feed", "read the GTFS feed").finish();
  run("assert len(records) == 1\n"
      "t, lvl, msg, phase, el, pr = records[0]\n"
      "assert (t, lvl, phase, pr) == ('pelmor.build', 20, 'build.gtfs.read', None)\n"
      "assert msg == 'read the GTFS feed in 0.0 s', msg\n"
      "assert isinstance(el, float) and 0.0 <= el < 0.05\n");

  run("records.clear()");
  // Start records carry only the start text; the phase and elapsed time appear only on the finish
  // record.
  set_level(10);
  logging::PhaseTimer::start(logging::kBuild, "build.gtfs.read", "reading the GTFS feed", "read the GTFS feed").finish();
  run("assert records[0] == ('pelmor.build', 10, 'reading the GTFS feed', None, None, None)\n"
      "assert records[1][3] == 'build.gtfs.read'\nassert len(records) == 2\n");
}

TEST_F(Bridge, DroppedTimerReportsOnlyItsStart) {
  set_level(10);
  { auto t = logging::PhaseTimer::start(logging::kBuild, "p", "start", "finish"); }
  run("assert records == [('pelmor.build', 10, 'start', None, None, None)], records\n");
}

TEST_F(Bridge, ElapsedIsRoundedToOneDecimalInTheMessage) {
  set_level(20);
  auto t = logging::PhaseTimer::start(logging::kBuild, "p", "start", "slept");
  // The sleep makes elapsed non-zero, e.g. 0.16 s shown as 0.2. The message must match Python's
  // one-decimal formatting of the elapsed field.
  std::this_thread::sleep_for(std::chrono::milliseconds(160));
  std::move(t).finish();
  run("import re\nmsg, el = records[0][2], records[0][4]\n"
      "assert re.fullmatch(r'slept in \\d+\\.\\d s', msg), msg\n"
      "assert msg == f'slept in {el:.1f} s'\n");
}

// Ticks total steps, one by one or across TBB threads, and returns each record's done count. It
// first checks the logger, level 20, absent phase and elapsed, and a (name, done, total) progress
// tuple. Records are cleared before returning.
std::vector<long> progress_marks(std::size_t total, bool parallel) {
  logging::ProgressTicker ticker("matrix", total);
  {
    // The GIL stays released while ticking and is retaken before any snippet runs.
    NoGil released;
    if (parallel) {
      tbb::parallel_for(std::size_t(0), total, [&](std::size_t) { ticker.tick(); });
    } else {
      for (std::size_t i = 0; i < total; ++i) ticker.tick();
    }
  }
  const std::string check = "marks = [r[5][1] for r in records]\n"
                            "for r in records:\n"
                            "    assert r[0] == 'pelmor.matrix' and r[1] == 20 and r[3] is None and r[4] is None\n"
                            "    assert r[5][0] == 'matrix' and r[5][2] == " + std::to_string(total) + "\n";
  Ref marks = run(check.c_str(), "marks");
  std::vector<long> out;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(marks.get()); ++i) out.push_back(PyLong_AsLong(PyList_GET_ITEM(marks.get(), i)));
  run("records.clear()");
  return out;
}

// Expected marks: none for 39 steps, every second step for 40, every third for 45 and every
// fiftieth for 1000.
TEST_F(Bridge, ProgressEveryFivePerCent) {
  set_level(20);
  EXPECT_TRUE(progress_marks(39, false).empty());
  std::vector<long> forty;
  for (long m = 2; m <= 40; m += 2) forty.push_back(m);
  EXPECT_EQ(progress_marks(40, false), forty);
  std::vector<long> fortyfive;
  for (long m = 3; m <= 45; m += 3) fortyfive.push_back(m);
  EXPECT_EQ(progress_marks(45, false), fortyfive);
  // From many threads the marks still arrive once each, in increasing order.
  std::vector<long> big;
  for (long m = 50; m <= 1000; m += 50) big.push_back(m);
  EXPECT_EQ(progress_marks(1000, true), big);
}

TEST_F(Bridge, ProgressMessageText) {
  set_level(20);
  logging::ProgressTicker ticker("matrix", 45);
  // 3 of 45 is 6.67 per cent, shown as 6%.
  for (int i = 0; i < 3; ++i) ticker.tick();
  run("import re\n"
      "assert re.fullmatch(r'matrix 6% \\(3/45 origins, \\d+\\.\\d s elapsed\\)', records[0][2]), records\n"
      "assert records[0][5] == ('matrix', 3, 45)\n");
}

TEST_F(Bridge, TickerDecidesOnceAtCreation) {
  // The ticker reads the threshold when it is built, so lowering the threshold afterwards changes
  // nothing.
  set_level(30);
  logging::ProgressTicker ticker("late", 40);
  set_level(20);
  for (int i = 0; i < 40; ++i) ticker.tick();
  EXPECT_EQ(records(), "[]");
}

TEST_F(Bridge, BuildWarningGoesToBothChannels) {
  set_level(30);
  run("import warnings\n");
  // The context is entered and left by hand because each snippet runs separately.
  run("ctx = warnings.catch_warnings(record=True)\ncaught = ctx.__enter__()\nwarnings.simplefilter('always')\n");
  EXPECT_TRUE(logging::build_warning("stops.txt: 2 row(s) dropped"));
  run("ctx.__exit__(None, None, None)\n"
      "assert [(w.category, str(w.message)) for w in caught] == [(UserWarning, 'stops.txt: 2 row(s) dropped')], caught\n"
      "assert records == [('pelmor.build', 30, 'stops.txt: 2 row(s) dropped', None, None, None)]\n");
}

TEST_F(Bridge, BuildWarningAsErrorIsReturned) {
  // Threshold 100 blocks the record while the error filter raises the warning. build_warning
  // returns false and leaves UserWarning pending.
  set_level(100);
  run("ctx = warnings.catch_warnings()\nctx.__enter__()\nwarnings.simplefilter('error')\n");
  EXPECT_FALSE(logging::build_warning("bad feed"));
  ASSERT_TRUE(PyErr_Occurred());
  EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_UserWarning));
  PyErr_Clear();
  run("ctx.__exit__(None, None, None)\n");
  EXPECT_EQ(records(), "[]");  // below the threshold: no record, but still the warning
}

TEST_F(Bridge, WorkerRecordComesFromThePerCallPool) {
  set_level(10);
  std::size_t width;
  {
    NoGil released;
    // with_workers returns the job's result. Inside the job the pool width is 3, and a level 10
    // record names the job and the width.
    width = workers::with_workers("rows", std::size_t(3), [] { return workers::current_width(); });
  }
  EXPECT_EQ(width, 3u);
  run("assert records == [('pelmor.matrix', 10, 'rows on 3 workers', None, None, None)], records\n");
}

TEST_F(Bridge, JobFailureReachesTheCaller) {
  NoGil released;
  EXPECT_THROW(workers::with_workers("fail", std::size_t(2), []() -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
