// Trace settings of [ODBC], the trace library's loading and unloading, and
// the transaction identifier written through TraceExtendedData.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <fstream>
#include <thread>

#include "basetest.h"
#include "basetrace.h"

// The recording stand-in of the driver's line writer.
std::vector<std::string> tracedLines;
// The state and the second argument are ignored, so a line is recorded whether or not a library is
// loaded. Text is cut at 1023 characters; the longest line a test checks has 204.
void TraceExtendedData(__trcState*, unsigned char*, char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  tracedLines.push_back(line);
}

namespace {

std::string stub(const char* name) { return std::string(WD_STUBS_DIR) + "/" + name + ".so"; }
// Points into the string's own storage, so the string must outlive the call and must not be
// resized meanwhile.
unsigned char* UC(std::string& s) { return reinterpret_cast<unsigned char*>(&s[0]); }

// What the stand-in trace library saw (its exported record).
struct TraceStubState {
  // The test reads these fields by casting the address dlsym returns, so their order and sizes
  // must match the record the library exports; no compiler check ties the two together.
  char logFile[1100];
  uint32_t bufferSize;
  int opens;
  int closes;
  int fd;
};

// Settings tests write an ini file under home(), construct a connection so that it is read, then
// compare the process's copy through current(). Loading tests skip the ini and pass names straight
// to the load functions.
class TraceTest : public BaseTest {
 protected:
  void SetUp() override {
    BaseTest::SetUp();
    // The vector is global and outlives each test, so lines of an earlier test would otherwise be
    // counted here.
    tracedLines.clear();
  }
  // The temporary stream is destroyed at the end of the statement, so the file is flushed and
  // closed before a following construct() reads it. A second call replaces the earlier content.
  void writeIni(const std::string& odbc) { std::ofstream(home() + "/.odbc.ini") << "[ODBC]\n" << odbc; }
  static BaseTraceSettings current() {
    BaseTraceSettings s;
    baseGetTraceSettings(&s);
    return s;
  }
  // Constructing a connection reads the settings.
  void construct() { delete new TestConnection(nullptr); }
  std::string log() { return home() + "/trace.log"; }
  // RTLD_NOLOAD yields a handle only when the library is already in the process. That handle is a
  // reference of its own, so it is given back at once; otherwise the probe would keep the library
  // loaded.
  static bool isLoaded(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
  }
};

struct SettingsRow {
  const char* name;
  const char* ini;
  // Expected values after the read, not the numbers in the ini text: Trace=1 is expected as level
  // 0.
  uint16_t level;
  uint16_t options;
};

// Options are kept even when the level is 0, as TraceOptions=2 alone shows. With Trace=2, a
// missing or unknown options value becomes 3.
const SettingsRow kSettingsRows[] = {
    {"TraceOneIsOff", "Trace=1\n", 0, 0},
    {"TraceTwoDefaultsToAllOptions", "Trace=2\n", 2, 3},
    {"OptionsOne", "Trace=2\nTraceOptions=1\n", 2, 1},
    {"OptionsTwoWithoutTrace", "TraceOptions=2\n", 0, 2},
    {"UnknownOptionsWithTrace", "Trace=2\nTraceOptions=9\n", 2, 3},
    {"NothingSet", "", 0, 0},
};

class TraceSettingsTest : public TraceTest, public ::testing::WithParamInterface<SettingsRow> {};

TEST_P(TraceSettingsTest, ReadAtConstruction) {
  writeIni(GetParam().ini);
  construct();
  // The connection is already deleted here, so the settings must outlive the connection that read
  // them.
  BaseTraceSettings s = current();
  EXPECT_EQ(s.level, GetParam().level);
  EXPECT_EQ(s.options, GetParam().options);
}

INSTANTIATE_TEST_SUITE_P(Keys, TraceSettingsTest, ::testing::ValuesIn(kSettingsRows),
                         [](const ::testing::TestParamInfo<SettingsRow>& i) { return std::string(i.param.name); });

// No configuration file: nothing on the caller's list.
TEST_F(TraceTest, MissingFilePostsNothing) {
  ::remove((home() + "/.odbc.ini").c_str());
  construct();
  EXPECT_EQ(current().level, 0);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(TraceTest, NamesAreCutAt255Bytes) {
  std::string file(300, 'f'), library(300, 'l');
  writeIni("Trace=2\nTraceFile=" + file + "\nTraceDll=" + library + "\n");
  construct();
  BaseTraceSettings s = current();
  // Building a string from the field stops at its terminator, so this checks both the cut from 300
  // to 255 bytes and that the stored name is terminated.
  EXPECT_EQ(std::string(s.file), file.substr(0, 255));
  EXPECT_EQ(std::string(s.library), library.substr(0, 255));
}

TEST_F(TraceTest, LaterConnectionReadsChangedFile) {
  writeIni("Trace=2\nTraceFile=/a.log\n");
  construct();
  EXPECT_STREQ(current().file, "/a.log");
  // A different size, so that no stamp can hide the change.
  writeIni("Trace=1\nTraceFile=/second.log\nTraceDll=/t.so\n");
  construct();
  BaseTraceSettings s = current();
  EXPECT_EQ(s.level, 0);
  EXPECT_STREQ(s.file, "/second.log");
  EXPECT_STREQ(s.library, "/t.so");
}

// A reader holding the lock never sees a half-written name: the constructor
// waits for it.
TEST_F(TraceTest, SettingsAreStoredUnderTheTraceLock) {
  writeIni("TraceFile=/old.log\n");
  construct();
  writeIni("TraceFile=/new.log\n");
  std::atomic<bool> done{false};
  // Held before the thread starts, so its constructor cannot store the new name until leave(). The
  // lock must be released before join(), or both threads would wait for ever.
  traceLock.enter();
  std::thread t([&] {
    construct();
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done);
  traceLock.leave();
  t.join();
  EXPECT_STREQ(current().file, "/new.log");
}

TEST_F(TraceTest, Version1000Loads) {
  __trcState state = {};
  std::string logFile = log(), library = stub("wdtrace1000");
  ASSERT_EQ(LoadTraceDll(&state, &logFile[0], UC(library)), 0);
  ASSERT_NE(state.library, nullptr);
  // Our own reference keeps the record readable after the unload.
  void* h = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr);
  auto* seen = static_cast<TraceStubState*>(dlsym(h, "wdTraceStub"));
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(std::string(seen->logFile), logFile);
  EXPECT_EQ(seen->bufferSize, 1000u);
  // Kept to compare after the refused second load, which must leave this same object in place.
  BaseTraceLibrary* l = state.library;
  EXPECT_NE(l->kwTraceEntry, nullptr);
  EXPECT_NE(l->kwTraceExit, nullptr);
  EXPECT_NE(l->kwTraceData, nullptr);
  EXPECT_NE(l->kwTraceInit, nullptr);
  EXPECT_NE(l->kwSetTraceLevel, nullptr);
  struct stat st;
  ASSERT_EQ(stat(logFile.c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second load while one is loaded: refused, the first kept.
  EXPECT_EQ(LoadTraceDll(&state, &logFile[0], UC(library)), 1);
  EXPECT_EQ(state.library, l);
  // Off twice: the log is closed once.
  EXPECT_EQ(BaseTraceControl(&state, nullptr, 0, nullptr, 0, 0), 0);
  EXPECT_EQ(BaseTraceControl(&state, nullptr, 0, nullptr, 0, 0), 0);
  EXPECT_EQ(seen->closes, 1);
  EXPECT_EQ(state.library, nullptr);
  // While h is open the library stays resident whatever the loader does. Only after this close
  // does isLoaded() tell whether the loader gave up its own reference.
  dlclose(h);
  EXPECT_FALSE(isLoaded(library));
  EXPECT_EQ(errorNumbers(), "");
}

struct RefusedRow {
  const char* name;
  const char* library;
  // When true, a file is put at the log path before the load. The library is then the one that
  // loads in Version1000Loads, so the existing log alone causes the refusal.
  bool logExists;
};

const RefusedRow kRefusedRows[] = {
    {"Version999", "wdtrace999", false},
    {"LogCannotBeOpened", "wdtrace1000", true},
    {"Missing", "wdtrace_none", false},
};

class TraceRefusedTest : public TraceTest, public ::testing::WithParamInterface<RefusedRow> {};

TEST_P(TraceRefusedTest, UnloadedWithoutDiagnostic) {
  std::string logFile = log(), library = stub(GetParam().library);
  if (GetParam().logExists) std::ofstream(logFile) << "x";
  __trcState state = {};
  EXPECT_EQ(LoadTraceDll(&state, &logFile[0], UC(library)), 1);
  EXPECT_EQ(state.library, nullptr);
  EXPECT_FALSE(isLoaded(library));
  EXPECT_EQ(errorNumbers(), "");
  // Through the setup: not active.
  EXPECT_EQ(basicTraceSetup(&state, 2, &logFile[0], logFile.size(), UC(library), library.size()), 0);
  EXPECT_EQ(state.active, 0);
}

INSTANTIATE_TEST_SUITE_P(Libraries, TraceRefusedTest, ::testing::ValuesIn(kRefusedRows),
                         [](const ::testing::TestParamInfo<RefusedRow>& i) { return std::string(i.param.name); });

TEST_F(TraceTest, NameLengthsOutOfRangeLoadNothing) {
  std::string logFile = log(), library = stub("wdtrace1000");
  struct {
    unsigned long logLength, libraryLength;
  } rows[] = {{0, library.size()}, {1025, library.size()}, {logFile.size(), 0}, {logFile.size(), 1025}};
  for (auto& r : rows) {
    __trcState state = {};
    EXPECT_EQ(FInitTrace(&state, UC(logFile), r.logLength, UC(library), r.libraryLength), 1);
    EXPECT_EQ(state.library, nullptr);
    EXPECT_FALSE(isLoaded(library));
  }
  __trcState state = {};
  EXPECT_EQ(FInitTrace(&state, nullptr, 5, UC(library), library.size()), 1);
  EXPECT_EQ(FInitTrace(&state, UC(logFile), logFile.size(), nullptr, 5), 1);
  EXPECT_EQ(FInitTrace(nullptr, UC(logFile), logFile.size(), UC(library), library.size()), 1);
}

TEST_F(TraceTest, NamesAreTakenAtTheirLengths) {
  std::string logFile = log() + "junk", library = stub("wdtrace1000") + "junk";
  __trcState state = {};
  // The 4 taken off is the length of "junk". The load succeeds and the log appears at the shorter
  // path only if the names end at the given lengths and not at the strings' terminators.
  EXPECT_EQ(FInitTrace(&state, UC(logFile), logFile.size() - 4, UC(library), library.size() - 4), 0);
  EXPECT_NE(state.library, nullptr);
  EXPECT_EQ(access(log().c_str(), F_OK), 0);
  FreeTraceDll(&state);
}

TEST_F(TraceTest, SetupLevelTwoActivates) {
  std::string logFile = log(), library = stub("wdtrace1000");
  __trcState off = {};
  // Level 0 also returns 0, but loads nothing and leaves the state inactive.
  EXPECT_EQ(basicTraceSetup(&off, 0, &logFile[0], logFile.size(), UC(library), library.size()), 0);
  EXPECT_EQ(off.active, 0);
  EXPECT_EQ(off.library, nullptr);
  __trcState on = {};
  EXPECT_EQ(basicTraceSetup(&on, 2, &logFile[0], logFile.size(), UC(library), library.size()), 0);
  EXPECT_EQ(on.active, 1);
  EXPECT_NE(on.library, nullptr);
  EXPECT_EQ(basicTraceSetup(nullptr, 2, &logFile[0], logFile.size(), UC(library), library.size()), 1);
  FreeTraceDll(&on);
  EXPECT_EQ(on.active, 0);
}

// ---- transaction identifiers ----

// An identifier alone on the heap, so that any read past it is caught.
struct HeapXid {
  // The lengths are stored as given, without a check against the bytes, so that tests can build
  // invalid identifiers. calloc leaves the data after the listed bytes zero.
  HeapXid(long formatID, long g, long b, std::initializer_list<int> bytes) {
    x = static_cast<xid_t*>(calloc(1, sizeof(xid_t)));
    x->formatID = formatID;
    x->gtrid_length = g;
    x->bqual_length = b;
    int i = 0;
    for (int v : bytes) x->data[i++] = static_cast<char>(v);
  }
  // x is owned through a plain pointer, so a HeapXid must not be copied: both objects would free
  // the same block.
  ~HeapXid() { free(x); }
  xid_t* x;
};

TEST_F(TraceTest, XidNeedsAnActiveState) {
  HeapXid id(1, 0, 0, {});
  __trcState state = {};
  EXPECT_EQ(traceXid(nullptr, nullptr, id.x), 1);
  EXPECT_EQ(traceXid(&state, nullptr, id.x), 1);
  EXPECT_TRUE(tracedLines.empty());
}

TEST_F(TraceTest, NullXid) {
  // Active, with no library: an active state is enough for traceXid to write its lines.
  __trcState state = {1, nullptr};
  EXPECT_EQ(traceXid(&state, nullptr, nullptr), 0);
  EXPECT_EQ(tracedLines, std::vector<std::string>{"xid: NULL"});
}

TEST_F(TraceTest, XidFieldsInOrder) {
  __trcState state = {1, nullptr};
  // The second part starts right after the first: with lengths 2 and 1, bytes 0 and 1 are gtrid
  // and byte 2 is bqual. 0x80 and 0xff are negative where char is signed, and must still print as
  // two digits.
  HeapXid id(0x1234, 2, 1, {0x80, 0xff, 0x01});
  EXPECT_EQ(traceXid(&state, nullptr, id.x), 0);
  std::vector<std::string> expected = {"xid->formatID: 0x1234 (4660)", "xid->gtrid_length: 0x0002 (2)",
                                       "xid->gtrid: 80 ff ", "xid->bqual_length: 0x0001 (1)", "xid->bqual: 01 "};
  EXPECT_EQ(tracedLines, expected);
}

TEST_F(TraceTest, XidOfFullLengths) {
  __trcState state = {1, nullptr};
  HeapXid id(1, 64, 64, {});
  // Index 127 is the last byte of 64 + 64, so the final "7f " shows that the second part is
  // written to its end. That line is 12 + 64 * 3 = 204 characters long.
  id.x->data[127] = 0x7f;
  EXPECT_EQ(traceXid(&state, nullptr, id.x), 0);
  ASSERT_EQ(tracedLines.size(), 5u);
  EXPECT_EQ(tracedLines[4].size(), strlen("xid->bqual: ") + 64 * 3);
  EXPECT_EQ(tracedLines[4].substr(tracedLines[4].size() - 3), "7f ");
}

TEST_F(TraceTest, XidWithLengthsBeyondItsData) {
  struct {
    long g, b;
  } rows[] = {{-1, 0}, {65, 0}, {0, -1}, {0, 65}, {64, 65}, {65, 64}, {0x7fffffff, 1}};
  for (auto& r : rows) {
    tracedLines.clear();
    __trcState state = {1, nullptr};
    HeapXid id(1, r.g, r.b, {});
    // An invalid identifier still returns 0, like a null one, and leaves a single line instead of
    // the five fields.
    EXPECT_EQ(traceXid(&state, nullptr, id.x), 0);
    EXPECT_EQ(tracedLines, std::vector<std::string>{"xid: invalid"}) << r.g << " " << r.b;
  }
}

}  // namespace
