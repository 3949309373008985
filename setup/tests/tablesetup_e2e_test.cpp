// The Oracle and SQL Server setup entries end to end: the installer loads
// the description's setup library (orawire23.so, tdswire23s.so), whose
// ConfigDSN reaches the dialog library beside it through the glue; xdotool
// types the description and presses OK or Cancel. A screenshot of each page
// lands in test-artifacts/.
#include "xtest.h"

#include <Xm/Notebook.h>
#include <Xm/TextF.h>
#include <odbcinst.h>

#include <fstream>
#include <vector>

#include "unixodbcfiles.h"

namespace {

struct EntryRow {
  const char* name;
  const char* description;
  const char* setup;   // Setup= of the description
  const char* driver;  // Driver=
  const char* shell;
  const char* notebook;
  const char* descriptionField;
  std::vector<const char*> pages;
  const char* attributes;  // NUL-separated, ended by a second NUL
  const char* key;         // a table key and its default
  const char* keyDefault;
  bool installerTold;  // a failure reaches SQLInstallerError
  const char* keyStored;   // a stored value of key other than its default
  const char* addressKey;  // a stored key with a field, and a value for it
  const char* addressStored;
};

class TableSetupEndToEnd : public XTest, public ::testing::WithParamInterface<EntryRow> {
 protected:
  void SetUp() override {
    XTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    useStableSystemIniPath();
    setenv("KW_INSTALLDIR", WD_BUILD_DIR, 1);
    // orawire23r is built apart from orawire23.so: the glue finds it in ZU.
    setenv("ZU", ORAWIRE23R_DIR, 1);
    const EntryRow& row = GetParam();
    std::ofstream(home() + "/odbcinst.ini") << "[" << row.description << "]\nDriver=" << row.driver
                                            << "\nSetup=" << row.setup << "\n";
    ASSERT_TRUE(flushUnixOdbcReadCache(home()));
    XtRealizeWidget(shell_);
  }
  void TearDown() override {
    unsetenv("ZU");
    XTest::TearDown();
  }
  // Runs SQLConfigDataSource on the test's shell; act runs once the
  // dialog shows (its widget given).
  BOOL configure(const std::function<void(Widget)>& act, bool* acted, WORD request = ODBC_ADD_DSN,
                 const char* attributes = nullptr) {
    const EntryRow& row = GetParam();
    Widget shown = nullptr;
    std::function<void()> step;
    step = [&] {
      shown = XtNameToWidget(shell_, (std::string("*") + row.shell).c_str());
      if (!shown || !XtIsRealized(shown)) {
        after(50, step);
        return;
      }
      runUntil([] { return false; }, 300);
      act(shown);
      *acted = true;
    };
    after(100, step);
    XtIntervalId guard = after(15000, [&] {
      Widget cancel = shown ? XtNameToWidget(shown, "btnCancel") : nullptr;
      if (cancel) XtCallCallbacks(cancel, XmNactivateCallback, nullptr);
    });
    BOOL ok = SQLConfigDataSource(reinterpret_cast<HWND>(shell_), request, row.description,
                                  attributes ? attributes : row.attributes);
    cancel(guard);
    return ok;
  }
};

TEST_P(TableSetupEndToEnd, OkWritesTheSource) {
  const EntryRow& row = GetParam();
  bool acted = false;
  BOOL ok = configure(
      [&](Widget shown) {
        Widget notebook = XtNameToWidget(shown, (std::string("*") + row.notebook).c_str());
        Widget desc = XtNameToWidget(shown, (std::string("*") + row.descriptionField).c_str());
        Widget okButton = XtNameToWidget(shown, "btnOK");
        ASSERT_NE(notebook, nullptr);
        ASSERT_NE(desc, nullptr);
        ASSERT_NE(okButton, nullptr);
        EXPECT_TRUE(xdotool(desc, {"type", "--delay", "20", "typed desc"}));
        runUntil([&] {
          char* t = XmTextFieldGetString(desc);
          bool done = t && std::string(t) == "typed desc";
          XtFree(t);
          return done;
        }, 2000);
        for (size_t i = 0; i < row.pages.size(); i++) {
          XtVaSetValues(notebook, XmNcurrentPageNumber, static_cast<int>(i + 1), nullptr);
          runUntil([] { return false; }, 200);
          screenshot(std::string(row.name) + "-dialog-" + row.pages[i]);
        }
        XtVaSetValues(notebook, XmNcurrentPageNumber, 1, nullptr);
        runUntil([] { return false; }, 100);
        EXPECT_TRUE(xdotool(okButton, {}));
      },
      &acted);
  EXPECT_TRUE(acted);
  EXPECT_EQ(ok, TRUE);
  EXPECT_EQ(iniValue("x", "Description"), "typed desc");
  EXPECT_EQ(iniValue("x", row.key), row.keyDefault);
  EXPECT_EQ(iniValue("ODBC Data Sources", "x"), row.description);
}

// Configuring a stored data source with only its name shows and keeps its
// stored values; the attribute string's keys override them, and a key the
// dialog has no field for is written back unchanged.
TEST_P(TableSetupEndToEnd, ConfigureKeepsTheStoredValues) {
  const EntryRow& row = GetParam();
  std::ofstream(home() + "/.odbc.ini") << "[ODBC Data Sources]\nx=" << row.description << "\n\n[x]\nDriver="
                                       << row.driver << "\nDescription=stored desc\n" << row.addressKey << "="
                                       << row.addressStored << "\n" << row.key << "=" << row.keyStored
                                       << "\nNoField=kept ; {x}\n";
  ASSERT_TRUE(flushUnixOdbcReadCache(home()));
  for (const char* given : {"", "given desc"}) {
    SCOPED_TRACE(given);
    const std::string attributes = std::string("DSN=x") + '\0' +
                                   (*given ? std::string("Description=") + given + '\0' : std::string()) + '\0';
    bool acted = false;
    BOOL ok = configure(
        [&](Widget shown) {
          Widget desc = XtNameToWidget(shown, (std::string("*") + row.descriptionField).c_str());
          ASSERT_NE(desc, nullptr);
          char* t = XmTextFieldGetString(desc);
          EXPECT_EQ(std::string(t ? t : ""), *given ? given : "stored desc");
          XtFree(t);
          EXPECT_TRUE(xdotool(XtNameToWidget(shown, "btnOK"), {}));
        },
        &acted, ODBC_CONFIG_DSN, attributes.c_str());
    EXPECT_TRUE(acted);
    EXPECT_EQ(ok, TRUE);
    EXPECT_EQ(iniValue("x", "Description"), *given ? given : "stored desc");
    EXPECT_EQ(iniValue("x", row.addressKey), row.addressStored);
    EXPECT_EQ(iniValue("x", row.key), row.keyStored);
    EXPECT_EQ(iniValue("x", "NoField"), "kept ; {x}");
  }
}

TEST_P(TableSetupEndToEnd, CancelWritesNothing) {
  bool acted = false;
  BOOL ok = configure(
      [&](Widget shown) { XtCallCallbacks(XtNameToWidget(shown, "btnCancel"), XmNactivateCallback, nullptr); },
      &acted);
  EXPECT_TRUE(acted);
  EXPECT_EQ(ok, TRUE);
  EXPECT_EQ(iniValue("x", "Driver"), "<none>");
  EXPECT_EQ(iniValue("ODBC Data Sources", "x"), "<none>");
}

TEST_P(TableSetupEndToEnd, WithoutAWindow) {
  const EntryRow& row = GetParam();
  EXPECT_EQ(SQLConfigDataSource(nullptr, ODBC_ADD_DSN, row.description, row.attributes), FALSE);
  DWORD code = 0;
  char text[512] = {};
  WORD length = 0;
  RETCODE rc = SQLInstallerError(1, &code, text, sizeof text, &length);
  if (row.installerTold) {
    EXPECT_EQ(rc, SQL_SUCCESS);
    EXPECT_EQ(code, static_cast<DWORD>(ODBC_ERROR_INVALID_HWND)) << text;
  }
  EXPECT_EQ(iniValue("x", "Driver"), "<none>");
}

INSTANTIATE_TEST_SUITE_P(
    Entries, TableSetupEndToEnd,
    ::testing::Values(EntryRow{"tds", "TDS Desc", TDSWIRE23S_PATH, "/opt/tds/tdswire23.so", "sqlserverwp",
                               "tabManager1", "txtDesc", {"general", "advanced", "failover", "about"},
                               "DSN=x\0Address=h,1433\0", "QuotedID", "NO", false, "YES", "Address", "stored,1"},
                      EntryRow{"oracle", "ORA Desc", ORAWIRE23_PATH, ORAWIRE23_PATH, "oraclewp", "tabMorawp",
                               "txtdesc", {"general", "advanced", "security", "performance", "failover", "about"},
                               "DSN=x\0HostName=h\0", "ArraySize", "60000", true, "1234", "HostName", "storedhost"}),
    [](const ::testing::TestParamInfo<EntryRow>& i) { return std::string(i.param.name); });

}  // namespace
