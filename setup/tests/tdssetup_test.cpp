// tdswire23's setup entry: tdswire23s.so as the installer loads it, and the
// body of its entries under the test's own error list. The glue's stand-in
// dialog library is planted as tdswire23r in ZU; tdswire23s itself lies in
// a folder of its own (the folder of the calling library is searched first).
#include <dlfcn.h>
#include <odbcinst.h>
#include <sys/stat.h>

#include <fstream>

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#include "boscatalog.h"
#include "bosload.h"
#include "setupglue.h"
#include "stubfiles.h"
#include "tdssetup.h"
#include "unixodbcfiles.h"
#include "zutestenv.h"

namespace {

// What the stand-in dialog library saw (its exported record).
struct SetupStubState {
  int calls;
  void* parent;
  driverDSNName record;
  char pairs[4096];
};

typedef BOOL (*ConfigDSNEntry)(HWND, WORD, LPCSTR, LPCSTR);
typedef BOOL (*ConfigFileDSNEntry)(HWND, WORD, LPCSTR, LPCSTR, LPCSTR);

const char kAttributes[] = "DSN=a\0UID=b\0";  // the literal adds the last NUL

class SetupEntryTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    useStableSystemIniPath();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(flushUnixOdbcReadCache(home()));
    setupGlueForget();
    unsetenv("WD_SETUP_STUB_RESULT");
    zu_ = home() + "/zu";
    lib_ = home() + "/s";
    mkdir(zu_.c_str(), 0700);
    mkdir(lib_.c_str(), 0700);
    setenv("ZU", zu_.c_str(), 1);
    // The library's own reader and unixODBC's read the same file.
    setenv("ODBCINST", (home() + "/odbcinst.ini").c_str(), 1);
    module_ = lib_ + "/tdswire23s.so";
    stubCopyFile(TDSWIRE23S_PATH, module_);
    chmod(module_.c_str(), 0755);
    // Setup names a library that is not there: only Setup64 can work.
    std::ofstream(home() + "/odbcinst.ini") << "[Desc]\nDriver=/opt/wd/libwd.so\nSetup=" << lib_
                                            << "/missing.so\nSetup64=" << module_ << "\n";
    for (int i = 0; i < 64 && installerError() != 0; i++) SQLSetConfigMode(ODBC_BOTH_DSN);
  }
  void TearDown() override {
    unsetenv("ZU");
    unsetenv("WD_SETUP_STUB_RESULT");
    ZuTestEnv::TearDown();
  }
  void plant(const char* stub) { stubCopyFile(stub, zu_ + "/tdswire23r.so"); }
  SetupStubState* seen() {
    void* h = dlopen((zu_ + "/tdswire23r.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    return h ? static_cast<SetupStubState*>(dlsym(h, "wdSetupStub")) : nullptr;
  }
  // A fresh copy per test (its own path), so its glue has loaded nothing yet.
  void* module() {
    void* h = dlopen(module_.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(h, nullptr) << dlerror();
    return h;
  }
  static DWORD installerError() {
    DWORD code = 0;
    char message[512];
    WORD length = 0;
    return SQLInstallerError(1, &code, message, sizeof message, &length) == SQL_SUCCESS ? code : 0;
  }
  std::string zu_, lib_, module_;
};

TEST_F(SetupEntryTest, ConfigDSNHandsTheRequestToTheDialogLibrary) {
  plant(WD_SETUP_ENTRY_STUB);
  void* h = module();
  ASSERT_NE(h, nullptr);
  auto configDSN = reinterpret_cast<ConfigDSNEntry>(dlsym(h, "ConfigDSN"));
  auto configFileDSN = reinterpret_cast<ConfigFileDSNEntry>(dlsym(h, "ConfigFileDSN"));
  ASSERT_NE(configDSN, nullptr);
  ASSERT_NE(configFileDSN, nullptr);
  HWND parent = reinterpret_cast<HWND>(0x1234);
  EXPECT_EQ(configDSN(parent, ODBC_ADD_DSN, "Desc", kAttributes), TRUE);
  SetupStubState* s = seen();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->calls, 1);
  EXPECT_EQ(s->parent, parent);
  EXPECT_EQ(s->record.request, ODBC_ADD_DSN);
  EXPECT_STREQ(s->record.driverDescription, "Desc");
  EXPECT_STREQ(s->record.driverLibraryPath, "/opt/wd/libwd.so");
  EXPECT_EQ(s->record.fileDsnFlag, 0);
  EXPECT_STREQ(s->record.fileDsnPath, "");
  EXPECT_STREQ(s->pairs, "DSN=a;UID=b;");
}

TEST_F(SetupEntryTest, ConfigFileDSNPassesTheFile) {
  plant(WD_SETUP_ENTRY_STUB);
  void* h = module();
  ASSERT_NE(h, nullptr);
  auto configFileDSN = reinterpret_cast<ConfigFileDSNEntry>(dlsym(h, "ConfigFileDSN"));
  ASSERT_NE(configFileDSN, nullptr);
  EXPECT_EQ(configFileDSN(nullptr, ODBC_CONFIG_DSN, "Desc", kAttributes, "/x/f.dsn"), TRUE);
  SetupStubState* s = seen();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->record.request, ODBC_CONFIG_DSN);
  EXPECT_EQ(s->record.fileDsnFlag, 1);
  EXPECT_STREQ(s->record.fileDsnPath, "/x/f.dsn");
  EXPECT_STREQ(s->record.driverLibraryPath, "/opt/wd/libwd.so");
  EXPECT_STREQ(s->pairs, "DSN=a;UID=b;");
}

// The dialog library's answer: 0 is TRUE, anything else FALSE.
TEST_F(SetupEntryTest, DialogResultBecomesTheBool) {
  plant(WD_SETUP_ENTRY_STUB);
  void* h = module();
  ASSERT_NE(h, nullptr);
  auto configDSN = reinterpret_cast<ConfigDSNEntry>(dlsym(h, "ConfigDSN"));
  ASSERT_NE(configDSN, nullptr);
  for (auto row : {std::make_pair("0", TRUE), std::make_pair("1", FALSE), std::make_pair("7", FALSE)}) {
    setenv("WD_SETUP_STUB_RESULT", row.first, 1);
    EXPECT_EQ(configDSN(nullptr, ODBC_ADD_DSN, "Desc", kAttributes), row.second) << row.first;
  }
  ASSERT_NE(seen(), nullptr);
  EXPECT_EQ(seen()->calls, 3);
}

// The installer loads Setup64 (Setup names a missing file), hands the
// window over unchanged and maps the system requests onto 1, 2 and 3; a
// removal needs no dialog.
TEST_F(SetupEntryTest, ThroughTheInstaller) {
  plant(WD_SETUP_ENTRY_STUB);
  // The system data source the last row removes.
  std::ofstream(home() + "/odbc.ini") << "[ODBC Data Sources]\na=Desc\n\n[a]\nDriver=/opt/wd/libwd.so\n";
  HWND parent = reinterpret_cast<HWND>(0x5678);
  struct Row {
    WORD request;
    WORD seen;  // 0: no dialog
  };
  const Row rows[] = {{ODBC_ADD_DSN, 1},     {ODBC_CONFIG_DSN, 2},     {ODBC_ADD_SYS_DSN, 1},
                      {ODBC_CONFIG_SYS_DSN, 2}, {ODBC_REMOVE_SYS_DSN, 0}};
  int calls = 0;
  for (const Row& r : rows) {
    EXPECT_EQ(SQLConfigDataSource(parent, r.request, "Desc", kAttributes), TRUE) << r.request;
    SetupStubState* s = seen();
    ASSERT_NE(s, nullptr) << r.request;
    if (r.seen) calls++;
    EXPECT_EQ(s->calls, calls) << r.request;
    if (r.seen) {
      EXPECT_EQ(s->parent, parent);
      EXPECT_EQ(s->record.request, r.seen);
      EXPECT_STREQ(s->record.driverLibraryPath, "/opt/wd/libwd.so");
      EXPECT_STREQ(s->pairs, "DSN=a;UID=b;");
    }
  }
  EXPECT_EQ(stubReadAll(home() + "/odbc.ini").find("[a]"), std::string::npos) << stubReadAll(home() + "/odbc.ini");
}

// ---- the entry's body, in process: the caller's error list ----

struct ListRow {
  const char* name;
  const char* stub;  // null: no dialog library
  int expected;
};

class EntryListTest : public SetupEntryTest, public ::testing::WithParamInterface<ListRow> {};

// Whatever the glue posts (7453 for a library without the entry) goes with
// the entry's own list: the caller's list is current again and untouched.
TEST_P(EntryListTest, CallersListIsCurrentAgain) {
  if (GetParam().stub) plant(GetParam().stub);
  EXPECT_EQ(commonConfigDSN(nullptr, ODBC_ADD_DSN, "Desc", kAttributes, 0, nullptr, "tdswire23s"),
            GetParam().expected);
  EXPECT_EQ(ZuErrorKeeper::getErrorList(), &errors());
  EXPECT_EQ(errorNumbers(), "");
  if (GetParam().stub && std::string(GetParam().stub) == WD_SETUP_ENTRY_STUB) {
    ASSERT_NE(seen(), nullptr);
    EXPECT_EQ(seen()->calls, 1);
  }
}

const ListRow kListRows[] = {
    {"NoLibrary", nullptr, 0},
    {"NoEntry", WD_SETUP_NOENTRY_STUB, 0},
    {"Dialog", WD_SETUP_ENTRY_STUB, 1},
};

INSTANTIATE_TEST_SUITE_P(Libraries, EntryListTest, ::testing::ValuesIn(kListRows),
                         [](const ::testing::TestParamInfo<ListRow>& i) { return std::string(i.param.name); });

}  // namespace

// ---- the setup catalogues ----

class SetupCatalogueTest : public ZuTestEnv {};

// The texts the glue and the logon bridge read from their own catalogues,
// each "%s" taking an argument; the dialogs' catalogues hold the library's
// texts before their own.
TEST_F(SetupCatalogueTest, BuiltCataloguesAnswer) {
  ASSERT_EQ(bosSetInstallDir(WD_BUILD_DIR), 0);
  char out[512];
  for (const char* module : {"uxmfront", "uxmfrontw"}) {
    bosCatalogueText(module, SETUP_MSG_NO_ENTRY, "invokeBackend", nullptr, out, sizeof out);
    EXPECT_STREQ(out, "The library has no entry point invokeBackend.") << module;
    bosCatalogueText(module, SETUP_MSG_NOT_LOADED, "x.so", "gone", out, sizeof out);
    EXPECT_STREQ(out, "The library x.so could not be loaded: gone") << module;
  }
  unsigned char text[512];
  for (const char* module : {"setupback", "setupbackw"}) {
    ZuCatalog c = OpenStrings(module, nullptr);
    ASSERT_NE(c, ZU_NO_CATALOG) << module;
    LoadStringFromOpenFile(c, 7309, text, sizeof text);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "OK") << module;
    LoadStringFromOpenFile(c, 7312, text, sizeof text);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "Not enough memory to complete the operation.") << module;
    // A number of the library's own fragments.
    LoadStringFromOpenFile(c, 7503, text, sizeof text);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "The connection to the server was lost or is not open.") << module;
    // A missing text shows its number.
    LoadStringFromOpenFile(c, 7399, text, sizeof text);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "7399") << module;
    CloseStrings(c);
  }
  bosSetInstallDir(nullptr);
}

// ---- the dialog library's name ----

struct NameRow {
  const char* module;
  const char* library;
};

class EntryNameTest : public SetupEntryTest, public ::testing::WithParamInterface<NameRow> {};

// One trailing "s" goes, "r" is added.
TEST_P(EntryNameTest, DialogLibraryFromTheModuleName) {
  stubCopyFile(WD_SETUP_ENTRY_STUB, zu_ + "/" + GetParam().library);
  EXPECT_EQ(commonConfigDSN(nullptr, ODBC_ADD_DSN, "Desc", kAttributes, 0, nullptr, GetParam().module), 1);
  void* h = dlopen((zu_ + "/" + GetParam().library).c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr);
  auto* s = static_cast<SetupStubState*>(dlsym(h, "wdSetupStub"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->calls, 1);
}

INSTANTIATE_TEST_SUITE_P(Names, EntryNameTest,
                         ::testing::Values(NameRow{"abc", "abcr.so"}, NameRow{"xss", "xsr.so"},
                                           NameRow{"tdswire23s", "tdswire23r.so"}),
                         [](const ::testing::TestParamInfo<NameRow>& i) { return std::string(i.param.module); });
