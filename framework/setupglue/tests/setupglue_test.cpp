// The setup bridge through unixODBC's installer library, on private
// configuration files: the attribute list, the ConfigDSN request switch,
// the setup library found from the caller's name, and applyChanges.
#include <dlfcn.h>
#include <odbcinst.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "boscatalog.h"
#include "setupglue.h"

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
#include "zutestenv.h"
#include "stubfiles.h"
#include "unixodbcfiles.h"

// Key writes of the installer, failing one on request: how a full disk or
// a lost file shows half-way through a save.
int failKeyWrite = 0;
int keyWrites = 0;
extern "C" BOOL INSTAPI SQLWritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  using Write = BOOL (*)(LPCSTR, LPCSTR, LPCSTR, LPCSTR);
  static Write real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "SQLWritePrivateProfileString"));
  if (key && value && ++keyWrites == failKeyWrite) return FALSE;
  return real(section, key, value, file);
}

namespace {

// What the stand-in setup library saw (its exported record).
struct SetupStubState {
  int calls;
  void* parent;
  driverDSNName record;
  char pairs[4096];
};

std::string attributes(std::initializer_list<std::string> pairs) {
  std::string s;
  for (auto& p : pairs) s += p + '\0';
  return s + '\0';
}

class SetupGlueTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    useStableSystemIniPath();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(flushUnixOdbcReadCache(home()));
    setupGlueForget();
    failKeyWrite = 0;
    keyWrites = 0;
    log_ = home() + "/loads.log";
    setenv("WD_STUB_LOAD_LOG", log_.c_str(), 1);
    zu_ = home() + "/zu";
    mkdir(zu_.c_str(), 0700);
    setenv("ZU", zu_.c_str(), 1);
    unsetenv("WD_SETUP_STUB_RESULT");
    std::ofstream(home() + "/odbcinst.ini") << "[WdDriver]\nDriver=/opt/wd/libwd.so\n";
    // The installer's own errors start empty. unixODBC keeps those an
    // earlier test posted; each installer call but SQLInstallerError drops
    // only the newest one.
    for (int i = 0; i < 64 && installerError() != 0; i++) SQLSetConfigMode(ODBC_BOTH_DSN);
    ASSERT_EQ(installerError(), 0u);
  }
  void TearDown() override {
    unsetenv("ZU");
    ZuTestEnv::TearDown();
  }
  // A setup library planted under the name the caller's base name gives.
  void plant(const char* variant, const char* as) {
    stubCopyFile(std::string(WD_STUBS_DIR) + "/wdsetup_" + variant + ".so", zu_ + "/" + as);
  }
  SetupStubState* seen(const char* as) {
    void* h = dlopen((zu_ + "/" + as).c_str(), RTLD_NOW | RTLD_NOLOAD);
    return h ? static_cast<SetupStubState*>(dlsym(h, "wdSetupStub")) : nullptr;
  }
  std::string loads() { return stubReadAll(log_); }
  static DWORD installerError() {
    DWORD code = 0;
    char message[512];
    WORD length = 0;
    return SQLInstallerError(1, &code, message, sizeof message, &length) == SQL_SUCCESS ? code : 0;
  }
  std::string ini() { return stubReadAll(home() + "/.odbc.ini"); }
  static std::string value(const char* section, const char* key, const char* file = "odbc.ini") {
    char buffer[2048];
    SQLGetPrivateProfileString(section, key, "<none>", buffer, sizeof buffer, file);
    return buffer;
  }
  static std::string keys(const char* section, const char* file = "odbc.ini") {
    char buffer[4096] = {};
    int n = SQLGetPrivateProfileString(section, nullptr, "", buffer, sizeof buffer, file);
    std::string out;
    for (const char* k = buffer; n > 0 && *k; k += strlen(k) + 1) out += std::string(out.empty() ? "" : ",") + k;
    return out;
  }
  static std::string run(const char* command) {
    std::string out;
    if (FILE* p = popen(command, "r")) {
      char buffer[256];
      while (fgets(buffer, sizeof buffer, p)) out += buffer;
      pclose(p);
    }
    return out;
  }
  std::string log_, zu_;
};

// ---- the attribute list ----

TEST_F(SetupGlueTest, AttributeList) {
  nd* list = nullptr;
  std::string a = attributes({"DSN=x", "UID=y"});
  ASSERT_EQ(convertAttributeStringToLinkedList(&list, a.c_str()), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->key, "DSN");
  EXPECT_STREQ(list->value, "x");
  ASSERT_NE(list->next, nullptr);
  EXPECT_STREQ(list->next->key, "UID");
  EXPECT_EQ(list->next->next, nullptr);
  EXPECT_STREQ(getValueOfKey(list, "UID"), "y");
  EXPECT_EQ(getValueOfKey(list, "uid"), nullptr);
  FreeLinkedList(list);
  // Only the first '=' splits.
  a = attributes({"A=b=c"});
  ASSERT_EQ(convertAttributeStringToLinkedList(&list, a.c_str()), 0);
  EXPECT_STREQ(getValueOfKey(list, "A"), "b=c");
  FreeLinkedList(list);
  EXPECT_EQ(convertAttributeStringToLinkedList(&list, nullptr), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(convertAttributeStringToLinkedList(&list, "\0"), 0);
  EXPECT_EQ(list, nullptr);
}

struct MalformedRow {
  const char* name;
  std::string attributes;
  bool accepted;
};

class SetupMalformedTest : public SetupGlueTest, public ::testing::WithParamInterface<MalformedRow> {};

// The list built before a bad pair is freed (the leak check sees it), and
// no dialog is shown for a refused string.
TEST_P(SetupMalformedTest, RefusedBeforeTheDialog) {
  plant("entry", "orawire23r.so");
  const MalformedRow& r = GetParam();
  nd* list = reinterpret_cast<nd*>(1);
  EXPECT_EQ(convertAttributeStringToLinkedList(&list, r.attributes.c_str()), r.accepted ? 0 : 1);
  if (r.accepted) {
    FreeLinkedList(list);
  } else {
    EXPECT_EQ(list, nullptr);
  }
  EXPECT_EQ(setupConfigDSN(reinterpret_cast<void*>(1), ODBC_ADD_DSN, "WdDriver", r.attributes.c_str(),
                           U("orawire23"), nullptr),
            r.accepted ? TRUE : FALSE);
  EXPECT_EQ(installerError(), r.accepted ? 0u : static_cast<DWORD>(ODBC_ERROR_INVALID_KEYWORD_VALUE));
  EXPECT_EQ(!loads().empty(), r.accepted);
}

const MalformedRow kMalformedRows[] = {
    {"NoEquals", attributes({"DSN=x", "UID"}), false},
    {"OnlyEquals", attributes({"DSN=x", "=y"}), false},
    {"Key512", attributes({"DSN=x", std::string(512, 'k') + "=v"}), false},
    {"Value1024", attributes({"DSN=x", "K=" + std::string(1024, 'v')}), false},
    {"Key511", attributes({"DSN=x", std::string(511, 'k') + "=v"}), true},
    {"Value1023", attributes({"DSN=x", "K=" + std::string(1023, 'v')}), true},
};

INSTANTIATE_TEST_SUITE_P(Pairs, SetupMalformedTest, ::testing::ValuesIn(kMalformedRows),
                         [](const ::testing::TestParamInfo<MalformedRow>& i) { return std::string(i.param.name); });

// ---- the setup library ----

struct NameRow {
  const char* caller;
  const char* library;
};

class SetupNameTest : public SetupGlueTest, public ::testing::WithParamInterface<NameRow> {};

TEST_P(SetupNameTest, DialogGetsTheRecordAndTheList) {
  plant("entry", GetParam().library);
  std::string a = attributes({"DSN=x", "UID=y"});
  void* parent = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(setupConfigDSN(parent, ODBC_CONFIG_DSN, "WdDriver", a.c_str(), U(GetParam().caller), nullptr), TRUE);
  SetupStubState* s = seen(GetParam().library);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->calls, 1);
  EXPECT_EQ(s->parent, parent);
  EXPECT_STREQ(s->record.driverDescription, "WdDriver");
  EXPECT_STREQ(s->record.driverLibraryPath, "/opt/wd/libwd.so");
  EXPECT_EQ(s->record.request, ODBC_CONFIG_DSN);
  EXPECT_EQ(s->record.fileDsnFlag, 0);
  EXPECT_STREQ(s->record.dsnName, "");
  EXPECT_STREQ(s->pairs, "DSN=x;UID=y;");
  // The library is loaded once and kept.
  EXPECT_EQ(setupConfigDSN(parent, ODBC_ADD_DSN, "WdDriver", a.c_str(), U(GetParam().caller), nullptr), TRUE);
  EXPECT_EQ(s->calls, 2);
  EXPECT_EQ(loads(), zu_ + "/" + GetParam().library + "\n");
}

const NameRow kNameRows[] = {
    {"orawire23", "orawire23r.so"}, {"tdswire23s", "tdswire23r.so"}, {"drdawire23", "drdawire23r.so"}};

INSTANTIATE_TEST_SUITE_P(Callers, SetupNameTest, ::testing::ValuesIn(kNameRows),
                         [](const ::testing::TestParamInfo<NameRow>& i) { return std::string(i.param.caller); });

// Configuring a stored data source hands the dialog its stored keys, the
// attribute string's overriding them (whatever their case) and its new
// keys after them; an add, or a name with no section, gets the string alone.
TEST_F(SetupGlueTest, ConfigureStartsFromTheStoredSection) {
  plant("entry", "orawire23r.so");
  std::ofstream(home() + "/.odbc.ini") << "[ODBC Data Sources]\nold=WdDriver\n\n[old]\nDriver=/opt/wd/libwd.so\n"
                                          "UID=a\nHOST=hostA\nNoField=kept ; {x}\n";
  ASSERT_TRUE(flushUnixOdbcReadCache(home()));
  struct Row {
    uint16_t request;
    std::string attributes, seen;
  };
  for (const Row& r : {Row{ODBC_CONFIG_DSN, attributes({"DSN=old"}), "DSN=old;UID=a;HOST=hostA;NoField=kept ; {x};"},
                       Row{ODBC_CONFIG_DSN, attributes({"DSN=old", "host=hostB", "PORT=1"}),
                           "DSN=old;UID=a;host=hostB;NoField=kept ; {x};PORT=1;"},
                       Row{ODBC_CONFIG_DSN, attributes({"DSN=other", "UID=y"}), "DSN=other;UID=y;"},
                       Row{ODBC_ADD_DSN, attributes({"DSN=old", "UID=y"}), "DSN=old;UID=y;"}}) {
    SCOPED_TRACE(r.seen);
    EXPECT_EQ(setupConfigDSN(nullptr, r.request, "WdDriver", r.attributes.c_str(), U("orawire23"), nullptr), TRUE);
    ASSERT_NE(seen("orawire23r.so"), nullptr);
    EXPECT_EQ(std::string(seen("orawire23r.so")->pairs), r.seen);
  }
}

// Every installer error queued, oldest first: "code text;" each.
std::string queued() {
  std::string all;
  for (WORD i = 1; i <= 8; i++) {
    DWORD code = 0;
    char text[512] = {};
    WORD length = 0;
    if (SQLInstallerError(i, &code, text, sizeof text, &length) != SQL_SUCCESS) break;
    all += std::to_string(code) + " " + text + ";";
  }
  return all;
}

// A stored key too long for the dialog's list: the installer is told which
// key (cut) and how long, and no dialog opens; one byte less is handed over.
TEST_F(SetupGlueTest, ConfigureNamesAStoredKeyTooLong) {
  plant("entry", "orawire23r.so");
  struct Case {
    size_t length;
    bool opens;
  };
  for (const Case& c : {Case{600, false}, Case{512, false}, Case{511, true}}) {
    SCOPED_TRACE(c.length);
    const std::string key = "Long" + std::string(c.length - 4, 'k');
    std::ofstream(home() + "/.odbc.ini") << "[ODBC Data Sources]\nold=WdDriver\n\n[old]\nDriver=/opt/wd/libwd.so\n"
                                            "UID=a\n" << key << "=v\n";
    ASSERT_TRUE(flushUnixOdbcReadCache(home()));
    std::string a = attributes({"DSN=old"});
    const int calls = seen("orawire23r.so") ? seen("orawire23r.so")->calls : 0;
    int widget = 0;
    EXPECT_EQ(driverConfigDSN(&widget, ODBC_CONFIG_DSN, "WdDriver", a.c_str(), U("orawire23"), 0, nullptr),
              c.opens ? TRUE : FALSE);
    const std::string all = queued();
    if (c.opens) {
      EXPECT_EQ(all, "");
      ASSERT_NE(seen("orawire23r.so"), nullptr);
      EXPECT_EQ(seen("orawire23r.so")->calls, calls + 1);
      EXPECT_NE(std::string(seen("orawire23r.so")->pairs).find(key + "=v;"), std::string::npos);
      continue;
    }
    EXPECT_EQ(all, std::to_string(ODBC_ERROR_REQUEST_FAILED) + " the stored data source \"old\" holds the key \"" +
                       key.substr(0, 48) + "...\" of " + std::to_string(c.length) +
                       " bytes: a key of 512 bytes or more cannot be configured here; shorten or remove it in "
                       "odbc.ini;");
    EXPECT_EQ(seen("orawire23r.so") ? seen("orawire23r.so")->calls : 0, calls);
    for (int i = 0; i < 64 && installerError() != 0; i++) SQLSetConfigMode(ODBC_BOTH_DSN);
  }
}

TEST_F(SetupGlueTest, DialogFailureIsFalse) {
  plant("entry", "orawire23r.so");
  setenv("WD_SETUP_STUB_RESULT", "3", 1);
  std::string a = attributes({"DSN=x"});
  EXPECT_EQ(setupConfigDSN(nullptr, ODBC_ADD_DSN, "WdDriver", a.c_str(), U("orawire23"), nullptr), FALSE);
  unsetenv("WD_SETUP_STUB_RESULT");
  ASSERT_NE(seen("orawire23r.so"), nullptr);
  EXPECT_EQ(seen("orawire23r.so")->calls, 1);
}

// The record and the list never reached a dialog: freed here (the leak
// check would see them otherwise).
TEST_F(SetupGlueTest, SetupLibraryWithoutEntry) {
  plant("noentry", "orawire23r.so");
  std::string a = attributes({"DSN=x", "UID=y"});
  EXPECT_EQ(setupConfigDSN(nullptr, ODBC_ADD_DSN, "WdDriver", a.c_str(), U("orawire23"), nullptr), FALSE);
  ASSERT_EQ(errors().getCount(), 1u);
  EXPECT_EQ(errors().errorAt(0)->nativeError, SETUP_MSG_NO_ENTRY);
  EXPECT_FALSE(errors().errorAt(0)->isWarning());
}

TEST_F(SetupGlueTest, SetupLibraryMissing) {
  std::string a = attributes({"DSN=x"});
  EXPECT_EQ(setupConfigDSN(nullptr, ODBC_ADD_DSN, "WdDriver", a.c_str(), U("orawire23"), nullptr), FALSE);
  EXPECT_EQ(errorNumbers(), "");
  EXPECT_EQ(loads(), "");
}

// ---- the drivers' ConfigDSN ----

// A setup library that is missing leaves no record: the installer is told
// the request failed, naming the library the caller's name gives.
TEST_P(SetupNameTest, DriverEntryNamesTheMissingSetupLibrary) {
  std::string a = attributes({"DSN=x"});
  const std::string library = std::string(GetParam().library).substr(0, strlen(GetParam().library) - 3);
  for (uint16_t request : {ODBC_ADD_DSN, ODBC_CONFIG_DSN}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(driverConfigDSN(nullptr, request, "WdDriver", a.c_str(), U(GetParam().caller), 0, nullptr), FALSE);
    EXPECT_EQ(queued(), std::to_string(ODBC_ERROR_REQUEST_FAILED) + " the setup library " + library +
                            " was not found in the configured library directories, lacks its entry, or its dialog "
                            "did not complete;");
  }
  EXPECT_EQ(errorNumbers(), "");
}

// A setup library without its entry leaves a record of its own, so the
// request is not also reported as failed; the caller's list is current
// again afterwards.
TEST_F(SetupGlueTest, DriverEntryKeepsItsErrorsOffTheCallersList) {
  plant("noentry", "orawire23r.so");
  std::string a = attributes({"DSN=x"});
  EXPECT_EQ(driverConfigDSN(nullptr, ODBC_ADD_DSN, "WdDriver", a.c_str(), U("orawire23"), 1, nullptr), FALSE);
  const std::string all = queued();
  EXPECT_EQ(all.find(std::to_string(ODBC_ERROR_REQUEST_FAILED) + " "), std::string::npos) << all;
  EXPECT_EQ(errors().getCount(), 0u);
  addDatabaseError(1, 1, reinterpret_cast<const unsigned char*>("after"), ZU_ERROR, zuCPUTF8);
  EXPECT_EQ(errors().getCount(), 1u);
}

// A setup library the loader refuses or that lacks its entry: its record
// reaches the installer under a code unixODBC takes, as its number and the
// catalogue's text with its arguments (the library's path, the loader's
// reason), and the request is not also reported as a missing library. The
// entry opens the catalogues itself, as in a process where nothing else
// set the install directory.
TEST_F(SetupGlueTest, DriverEntryPostsItsRecordsToTheInstaller) {
  struct Case {
    const char* what;
    std::string text;
  };
  const std::string junk = zu_ + "/orawire23r.so";
  useModuleCatalogue("uxmfront", WD_FRONTEND_MESSAGES);
  useModuleCatalogue("orawire23", nullptr);
  bosFreeResourceDLL(nullptr, nullptr);
  bosSetInstallDir("");
  // The junk first: a library still mapped is never written over.
  for (const Case& c : {Case{"junk", "1523: Cannot load the shared library " + junk + ": " + junk + ": "},
                        Case{"noentry", "7453: The library has no entry point invokeBackend."}}) {
    SCOPED_TRACE(c.what);
    setupGlueForget();
    if (std::string(c.what) == "junk")
      std::ofstream(junk) << "not a shared object\n";
    else
      plant(c.what, "orawire23r.so");
    std::string a = attributes({"DSN=x"});
    EXPECT_EQ(driverConfigDSN(nullptr, ODBC_ADD_DSN, "WdDriver", a.c_str(), U("orawire23"), 0, nullptr), FALSE);
    const std::string all = queued();
    const std::string lead = std::to_string(ODBC_ERROR_GENERAL_ERR) + " " + c.text;
    EXPECT_EQ(all.compare(0, lead.size(), lead), 0) << all;
    EXPECT_EQ(all.find("the setup library"), std::string::npos) << all;
    for (int i = 0; i < 64 && installerError() != 0; i++) SQLSetConfigMode(ODBC_BOTH_DSN);
  }
}

// A dialog that refuses without a record: without a window handle the
// installer is told that (ODBC_ERROR_INVALID_HWND), never that the setup
// library is missing; with one, the request failed.
TEST_F(SetupGlueTest, DriverEntryNamesAMissingWindow) {
  plant("entry", "orawire23r.so");
  setenv("WD_SETUP_STUB_RESULT", "1", 1);
  int widget = 0;
  struct Case {
    void* parent;
    std::string lead;
  };
  for (const Case& c : {Case{nullptr, std::to_string(ODBC_ERROR_INVALID_HWND) + " no window handle: "},
                        Case{&widget, std::to_string(ODBC_ERROR_REQUEST_FAILED) + " the setup library orawire23r "}}) {
    SCOPED_TRACE(c.lead);
    std::string a = attributes({"DSN=x"});
    EXPECT_EQ(driverConfigDSN(c.parent, ODBC_ADD_DSN, "WdDriver", a.c_str(), U("orawire23"), 0, nullptr), FALSE);
    const std::string all = queued();
    EXPECT_EQ(all.compare(0, c.lead.size(), c.lead), 0) << all;
    EXPECT_EQ(std::count(all.begin(), all.end(), ';'), 1) << all;
    for (int i = 0; i < 64 && installerError() != 0; i++) SQLSetConfigMode(ODBC_BOTH_DSN);
  }
  unsetenv("WD_SETUP_STUB_RESULT");
}

// A catalogue the process already had open (an environment's) is still
// open after the entry, and its records read with it.
TEST_F(SetupGlueTest, DriverEntryKeepsAnOpenCatalogue) {
  useModuleCatalogue("orawire23", nullptr);
  plant("noentry", "orawire23r.so");
  std::string a = attributes({"DSN=x"});
  EXPECT_EQ(driverConfigDSN(nullptr, ODBC_ADD_DSN, "WdDriver", a.c_str(), U("orawire23"), 0, nullptr), FALSE);
  EXPECT_TRUE(bosResourceDLLOpen());
  unsigned char text[ZU_MAX_MESSAGE];
  LoadString(nullptr, 1523, text, sizeof text);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "Cannot load the shared library %s1: %s2");
}

// An attribute string the glue refuses is that one error, never also a
// setup library said to be missing.
TEST_F(SetupGlueTest, DriverEntryRefusedAttributesAreOneError) {
  std::string a = attributes({"DSN=x", "novalue"});
  EXPECT_EQ(driverConfigDSN(nullptr, ODBC_ADD_DSN, "WdDriver", a.c_str(), U("orawire23"), 0, nullptr), FALSE);
  EXPECT_EQ(queued(), std::to_string(ODBC_ERROR_INVALID_KEYWORD_VALUE) +
                          " attribute without '=', key of 512 bytes or more, or value of 1024 bytes or more;");
}

TEST_F(SetupGlueTest, RecordReadsTheDriverPath) {
  char name[] = "x";
  driverDSNName* r = PopulateDriverDSNStruct("WdDriver", nullptr, 2, name, nullptr, 1, "/f.dsn");
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->driverLibraryPath, "/opt/wd/libwd.so");
  EXPECT_STREQ(r->dsnName, "x");
  EXPECT_STREQ(r->fileDsnPath, "/f.dsn");
  EXPECT_STREQ(r->previousDsnName, "");
  FreeDriverDsnStruct(r);
  r = PopulateDriverDSNStruct("NoSuchDriver", nullptr, 1, nullptr, nullptr, 0, "/ignored");
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->driverLibraryPath, "");
  EXPECT_STREQ(r->fileDsnPath, "");
  FreeDriverDsnStruct(r);
  // Names that would be cut are refused.
  std::string longName(1024, 'd');
  EXPECT_EQ(PopulateDriverDSNStruct(longName.c_str(), nullptr, 1, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(PopulateDriverDSNStruct("WdDriver", nullptr, 1, &longName[0], nullptr, 0, nullptr), nullptr);
  FreeDriverDsnStruct(nullptr);
}

// ---- the request switch ----

TEST_F(SetupGlueTest, RemoveRequestNeedsNoDialog) {
  plant("entry", "orawire23r.so");
  std::ofstream(home() + "/.odbc.ini") << "[ODBC Data Sources]\nx=WdDriver\n\n[x]\nDriver=/opt/wd/libwd.so\n";
  std::string a = attributes({"DSN=x"});
  EXPECT_EQ(setupConfigDSN(nullptr, ODBC_REMOVE_DSN, "WdDriver", a.c_str(), U("orawire23"), nullptr), TRUE);
  EXPECT_EQ(keys("x"), "");
  EXPECT_EQ(value("ODBC Data Sources", "x"), "<none>");
  EXPECT_EQ(loads(), "");
  for (uint16_t request : {0, 4, 5, 6, 7}) {
    EXPECT_EQ(setupConfigDSN(nullptr, request, "WdDriver", a.c_str(), U("orawire23"), nullptr), FALSE) << request;
    EXPECT_EQ(installerError(), static_cast<DWORD>(ODBC_ERROR_INVALID_REQUEST_TYPE));
  }
  EXPECT_EQ(loads(), "");
}

// ---- applyChanges ----

class ApplyTest : public SetupGlueTest {
 protected:
  void SetUp() override {
    SetupGlueTest::SetUp();
    std::ofstream(home() + "/.odbc.ini") << "[ODBC Data Sources]\nold=WdDriver\n\n[old]\nDriver=/opt/wd/libwd.so\n"
                                            "UID=a\nHOST=hostA\n";
  }
  void TearDown() override {
    FreeLinkedList(list);
    FreeDriverDsnStruct(record);
    SetupGlueTest::TearDown();
  }
  void build(const char* previous, const char* dsn, std::initializer_list<std::string> pairs, int fileDsn = 0,
             const char* path = nullptr) {
    record = PopulateDriverDSNStruct("WdDriver", nullptr, ODBC_CONFIG_DSN, nullptr, nullptr, fileDsn, path);
    ASSERT_NE(record, nullptr);
    snprintf(record->previousDsnName, sizeof record->previousDsnName, "%s", previous);
    snprintf(record->dsnName, sizeof record->dsnName, "%s", dsn);
    std::string a = attributes(pairs);
    ASSERT_EQ(convertAttributeStringToLinkedList(&list, a.c_str()), 0);
  }
  driverDSNName* record = nullptr;
  nd* list = nullptr;
};

TEST_F(ApplyTest, Renamed) {
  build("old", "new", {"DSN=new", "UID=u", "HOST=h"});
  EXPECT_NE(applyChanges(&list, &record), 0);
  EXPECT_EQ(keys("old"), "");
  EXPECT_EQ(value("ODBC Data Sources", "old"), "<none>");
  EXPECT_EQ(keys("new"), "UID,HOST,Driver");
  EXPECT_EQ(value("new", "UID"), "u");
  EXPECT_EQ(value("new", "HOST"), "h");
  EXPECT_EQ(value("new", "Driver"), "/opt/wd/libwd.so");
  EXPECT_EQ(value("ODBC Data Sources", "new"), "WdDriver");
  EXPECT_STREQ(record->previousDsnName, "new");
  std::string listed = run("odbcinst -q -s 2>&1");
  EXPECT_NE(listed.find("[new]"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("[old]"), std::string::npos) << listed;
}

TEST_F(ApplyTest, SameNameReplacesTheSection) {
  build("old", "old", {"DSN=old", "UID=u"});
  EXPECT_NE(applyChanges(&list, &record), 0);
  EXPECT_EQ(keys("old"), "UID,Driver");
  EXPECT_EQ(value("old", "UID"), "u");
  EXPECT_EQ(value("ODBC Data Sources", "old"), "WdDriver");
}

TEST_F(ApplyTest, OtherRequestsChangeNothing) {
  build("old", "new", {"UID=u"});
  std::string before = ini();
  record->request = 5;
  EXPECT_NE(applyChanges(&list, &record), 0);
  EXPECT_EQ(ini(), before);
  driverDSNName* none = nullptr;
  EXPECT_EQ(applyChanges(&list, &none), 0);
  EXPECT_EQ(applyChanges(&list, nullptr), 0);
}

TEST_F(ApplyTest, NamesThatWouldCorruptTheFile) {
  const char* names[] = {"a]b", "a[b", "a\nb", "a\rb", ""};
  for (const char* name : names) {
    build("old", name, {"UID=u"});
    std::string before = ini();
    SetupRefusal why = SETUP_WRITE_FAILED;
    char what[SETUP_KEY_SIZE] = "?";
    EXPECT_EQ(applyChanges(&list, &record, &why, what), 0) << name;
    EXPECT_EQ(why, SETUP_REFUSED_NAME) << name;
    EXPECT_STREQ(what, name);
    EXPECT_EQ(ini(), before) << name;
    FreeLinkedList(list);
    list = nullptr;
    FreeDriverDsnStruct(record);
    record = nullptr;
  }
  // Keys and values that would add lines of their own: the refusal names
  // the key.
  struct Row {
    std::string pair;
    SetupRefusal why;
    const char* key;
  };
  for (const Row& r : {Row{"UID=u\n[evil]", SETUP_REFUSED_LINE_BREAK, "UID"},
                       Row{"K\nX=v", SETUP_REFUSED_NAME, "K\nX"}, Row{"K]=v", SETUP_REFUSED_NAME, "K]"},
                       Row{"LONG=" + std::string(995, 'v'), SETUP_REFUSED_LONG_VALUE, "LONG"},
                       Row{"LONG=" + std::string(1000, 'v'), SETUP_REFUSED_LONG_VALUE, "LONG"},
                       Row{"LONG=" + std::string(1023, 'v'), SETUP_REFUSED_LONG_VALUE, "LONG"}}) {
    build("old", "new", {"HOST=h", r.pair});
    std::string before = ini();
    SetupRefusal why = SETUP_WRITE_FAILED;
    char what[SETUP_KEY_SIZE] = "?";
    EXPECT_EQ(applyChanges(&list, &record, &why, what), 0) << r.pair;
    EXPECT_EQ(why, r.why) << r.pair;
    EXPECT_STREQ(what, r.key);
    EXPECT_EQ(ini(), before);
    FreeLinkedList(list);
    list = nullptr;
    FreeDriverDsnStruct(record);
    record = nullptr;
  }
}

// The name handed in was invalid and the user corrected it: no section had
// the old name, so the save is a plain add.
TEST_F(ApplyTest, RenameAwayFromAnInvalidName) {
  for (const char* previous : {"bad[x]", "bad]x", "a\nb"}) {
    build(previous, "good", {"DSN=good", "UID=u"});
    EXPECT_NE(applyChanges(&list, &record), 0) << previous;
    EXPECT_EQ(value("good", "UID"), "u");
    EXPECT_EQ(value("ODBC Data Sources", "good"), "WdDriver");
    EXPECT_EQ(keys("old"), "Driver,UID,HOST");
    EXPECT_STREQ(record->previousDsnName, "good");
    FreeLinkedList(list);
    list = nullptr;
    FreeDriverDsnStruct(record);
    record = nullptr;
  }
}

// The longest lines the configuration files keep whole, first in the
// section or not.
TEST_F(ApplyTest, LongestValueIsWritten) {
  for (const char* key : {"K", "LONG", "KEYOFTENXX"}) {
    const std::string v(998 - strlen(key), 'v');
    build("old", "old", {"DSN=old", std::string(key) + "=" + v, "NEXT=" + std::string(994, 'n')});
    EXPECT_NE(applyChanges(&list, &record), 0) << key;
    EXPECT_EQ(value("old", key), v);
    EXPECT_EQ(value("old", "NEXT"), std::string(994, 'n'));
    FreeLinkedList(list);
    list = nullptr;
    FreeDriverDsnStruct(record);
    record = nullptr;
  }
}

TEST_F(ApplyTest, FileDsn) {
  std::string path = home() + "/f.dsn";
  std::ofstream(path) << "[ODBC]\nSTALE=1\n";
  build("", "f", {"DSN=f", "UID=u", "HOST=h"}, 1, path.c_str());
  EXPECT_NE(applyChanges(&list, &record), 0);
  EXPECT_EQ(keys("ODBC", path.c_str()), "UID,HOST,Driver");
  EXPECT_EQ(value("ODBC", "Driver", path.c_str()), "WdDriver");
  EXPECT_EQ(value("ODBC", "UID", path.c_str()), "u");
}

struct FailRow {
  const char* name;
  const char* dsn;
  int failAt;
};

class ApplyFailureTest : public ApplyTest, public ::testing::WithParamInterface<FailRow> {};

// The stored data source survives a save that fails half-way.
TEST_P(ApplyFailureTest, OldSectionKept) {
  std::string before = keys("old");
  build("old", GetParam().dsn, {"DSN=x", "UID=u", "HOST=h"});
  failKeyWrite = GetParam().failAt;
  EXPECT_EQ(applyChanges(&list, &record), 0);
  failKeyWrite = 0;
  EXPECT_EQ(keys("old"), before);
  EXPECT_EQ(value("old", "UID"), "a");
  EXPECT_EQ(value("old", "HOST"), "hostA");
  EXPECT_EQ(value("old", "Driver"), "/opt/wd/libwd.so");
  EXPECT_EQ(value("ODBC Data Sources", "old"), "WdDriver");
  EXPECT_STREQ(record->previousDsnName, "old");
  if (strcmp(GetParam().dsn, "old") != 0) {
    EXPECT_EQ(keys(GetParam().dsn), "");
    EXPECT_EQ(value("ODBC Data Sources", GetParam().dsn), "<none>");
  }
}

const FailRow kFailRows[] = {{"RenamedSecondKey", "new", 2},
                             {"RenamedDataSourceEntry", "new", 3},
                             {"RenamedDriverKey", "new", 4},
                             {"SameNameSecondKey", "old", 2}};

INSTANTIATE_TEST_SUITE_P(Writes, ApplyFailureTest, ::testing::ValuesIn(kFailRows),
                         [](const ::testing::TestParamInfo<FailRow>& i) { return std::string(i.param.name); });

// A data-source file that is not there yet is made private before the
// first value (a stored password among them) goes in; an existing file
// keeps its mode.
struct ModeRow {
  const char* name;
  bool fileDsn;
  int existing;  // the mode of a file there before, 0 for none
  int expected;
};

class ApplyModeTest : public ApplyTest, public ::testing::WithParamInterface<ModeRow> {};

TEST_P(ApplyModeTest, TargetMode) {
  const ModeRow& r = GetParam();
  std::string target = r.fileDsn ? home() + "/new.dsn" : home() + "/.odbc.ini";
  ::remove(target.c_str());
  if (r.existing) {
    std::ofstream(target) << "[ODBC Data Sources]\n";
    chmod(target.c_str(), static_cast<mode_t>(r.existing));
  }
  ASSERT_TRUE(flushUnixOdbcReadCache(home()));
  const mode_t previous = umask(022);
  build("", "new", {"DSN=new", "TrustStorePassword=\xff" "F4C76A"}, r.fileDsn ? 1 : 0,
        r.fileDsn ? target.c_str() : nullptr);
  EXPECT_NE(applyChanges(&list, &record), 0);
  umask(previous);
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, static_cast<mode_t>(r.expected));
  EXPECT_NE(stubReadAll(target).find("TrustStorePassword"), std::string::npos);
}

TEST_F(ApplyTest, BareFileDsnNameRefused) {
  std::ofstream(home() + "/odbcinst.ini", std::ios::app) << "\n[ODBC]\nFILEDSNPATH=" << home() << "\n";
  const std::string before = stubReadAll(home() + "/.odbc.ini");
  ASSERT_TRUE(flushUnixOdbcReadCache(home()));
  build("", "new", {"DSN=new", "TrustStorePassword=\xff" "F4C76A"}, 1, "new");
  EXPECT_EQ(applyChanges(&list, &record), 0);
  struct stat st;
  EXPECT_NE(stat((home() + "/new.dsn").c_str(), &st), 0);
  EXPECT_NE(stat((home() + "/new").c_str(), &st), 0);
  EXPECT_EQ(stubReadAll(home() + "/.odbc.ini"), before);
}

INSTANTIATE_TEST_SUITE_P(Targets, ApplyModeTest,
                         ::testing::Values(ModeRow{"MissingDataSources", false, 0, 0600},
                                           ModeRow{"ExistingDataSources", false, 0604, 0604},
                                           ModeRow{"MissingFileDsn", true, 0, 0600},
                                           ModeRow{"ExistingFileDsn", true, 0640, 0640}),
                         [](const ::testing::TestParamInfo<ModeRow>& i) { return std::string(i.param.name); });

}  // namespace
