// drdawire23's setup entry end to end: the installer loads drdawire23.so
// as the description's setup library, its ConfigDSN reaches drdawire23r
// (beside it) through the glue, xdotool fills the General page and presses
// OK. A screenshot of each page lands in test-artifacts/.
#include "xtest.h"

#include <Xm/Notebook.h>
#include <Xm/TextF.h>
#include <odbcinst.h>

#include <fstream>

#include "unixodbcfiles.h"

namespace {

std::string labelOf(Widget w) { return w ? xmString(w, XmNlabelString) : "<none>"; }

class Db2SetupEndToEnd : public XTest {
 protected:
  void SetUp() override {
    XTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    useStableSystemIniPath();
    // The built catalogue: the dialog shows its texts.
    setenv("KW_INSTALLDIR", WD_BUILD_DIR, 1);
    std::ofstream(home() + "/odbcinst.ini") << "[DB2 Desc]\nDriver=" << DRDAWIRE23_PATH << "\nSetup=" << DRDAWIRE23_PATH
                                            << "\n";
    ASSERT_TRUE(flushUnixOdbcReadCache(home()));
    XtRealizeWidget(shell_);
  }
  // SQLConfigDataSource on the test's shell; act runs once the dialog
  // shows. A dialog that never ends must not hold the test.
  BOOL configure(WORD request, const char* attributes, const std::function<void(Widget)>& act) {
    Widget shown = nullptr;
    std::function<void()> step;
    step = [&] {
      shown = XtNameToWidget(shell_, "*shDB2");
      if (!shown || !XtIsRealized(shown)) {
        after(50, step);
        return;
      }
      act(shown);
    };
    after(100, step);
    XtIntervalId guard = after(15000, [&] {
      Widget cancel = shown ? XtNameToWidget(shown, "btnCancel") : nullptr;
      if (cancel) XtCallCallbacks(cancel, XmNactivateCallback, nullptr);
    });
    BOOL ok = SQLConfigDataSource(reinterpret_cast<HWND>(shell_), request, "DB2 Desc", attributes);
    cancel(guard);
    return ok;
  }
};

TEST_F(Db2SetupEndToEnd, AddThroughTheInstaller) {
  bool filled = false;
  BOOL ok = configure(ODBC_ADD_DSN, "DSN=x\0", [&](Widget shown) {
    Widget notebook = XtNameToWidget(shown, "*tabManager1");
    Widget desc = XtNameToWidget(shown, "*txtdb2Desc");
    Widget okButton = XtNameToWidget(shown, "btnOK");
    ASSERT_NE(notebook, nullptr);
    ASSERT_NE(desc, nullptr);
    ASSERT_NE(okButton, nullptr);
    EXPECT_EQ(labelOf(XtNameToWidget(shown, "*formGeneralTab")), "General");
    EXPECT_EQ(labelOf(XtNameToWidget(shown, "*lbtxtdb2DSN")), "Data source name:");
    runUntil([] { return false; }, 300);
    EXPECT_TRUE(xdotool(desc, {"type", "--delay", "20", "typed desc"}));
    runUntil([&] {
      char* t = XmTextFieldGetString(desc);
      bool done = t && std::string(t) == "typed desc";
      XtFree(t);
      return done;
    }, 2000);
    const char* pages[] = {"general", "advanced", "security", "bind", "failover", "about"};
    for (int i = 0; i < 6; i++) {
      XtVaSetValues(notebook, XmNcurrentPageNumber, i + 1, nullptr);
      runUntil([] { return false; }, 200);
      screenshot(std::string("db2-dialog-") + pages[i]);
    }
    XtVaSetValues(notebook, XmNcurrentPageNumber, 1, nullptr);
    runUntil([] { return false; }, 100);
    filled = true;
    EXPECT_TRUE(xdotool(okButton, {}));
  });
  EXPECT_TRUE(filled);
  EXPECT_EQ(ok, TRUE);
  EXPECT_EQ(iniValue("x", "Description"), "typed desc");
  EXPECT_EQ(iniValue("x", "TcpPort"), "50000");
  EXPECT_EQ(iniValue("x", "Driver"), DRDAWIRE23_PATH);
  EXPECT_EQ(iniValue("ODBC Data Sources", "x"), "DB2 Desc");
}

// Configuring a stored data source with only its name keeps its stored
// values, a key without a field too.
TEST_F(Db2SetupEndToEnd, ConfigureKeepsTheStoredValues) {
  std::ofstream(home() + "/.odbc.ini") << "[ODBC Data Sources]\nx=DB2 Desc\n\n[x]\nDriver=" << DRDAWIRE23_PATH
                                       << "\nIpAddress=storedhost\nTcpPort=4711\nDatabase=STOREDDB\n"
                                          "LogonID=storeduser\nGrantExecute=0\nNoField=kept ; {x}\n";
  ASSERT_TRUE(flushUnixOdbcReadCache(home()));
  bool seen = false;
  BOOL ok = configure(ODBC_CONFIG_DSN, "DSN=x\0", [&](Widget shown) {
    runUntil([] { return false; }, 300);
    char* t = XmTextFieldGetString(XtNameToWidget(shown, "*txtipaddr"));
    EXPECT_EQ(std::string(t ? t : "<none>"), "storedhost");
    XtFree(t);
    seen = true;
    EXPECT_TRUE(xdotool(XtNameToWidget(shown, "btnOK"), {}));
  });
  EXPECT_TRUE(seen);
  EXPECT_EQ(ok, TRUE);
  EXPECT_EQ(iniValue("x", "IpAddress"), "storedhost");
  EXPECT_EQ(iniValue("x", "TcpPort"), "4711");
  EXPECT_EQ(iniValue("x", "Database"), "STOREDDB");
  EXPECT_EQ(iniValue("x", "LogonID"), "storeduser");
  EXPECT_EQ(iniValue("x", "GrantExecute"), "0");
  EXPECT_EQ(iniValue("x", "NoField"), "kept ; {x}");
}

// Without a window there is no dialog: FALSE, and the installer says so
// (not that the setup library is missing). Removal needs no dialog.
TEST_F(Db2SetupEndToEnd, WithoutAWindowAndRemoval) {
  EXPECT_EQ(SQLConfigDataSource(nullptr, ODBC_ADD_DSN, "DB2 Desc", "DSN=y\0"), FALSE);
  DWORD code = 0;
  char text[512] = {};
  WORD length = 0;
  EXPECT_EQ(SQLInstallerError(1, &code, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_EQ(code, static_cast<DWORD>(ODBC_ERROR_INVALID_HWND)) << text;
  EXPECT_NE(std::string(text).find("no window handle"), std::string::npos) << text;
  EXPECT_EQ(iniValue("y", "Driver"), "<none>");
  std::ofstream(home() + "/.odbc.ini") << "[ODBC Data Sources]\ngone=DB2 Desc\n\n[gone]\nDriver=/x.so\n";
  ASSERT_TRUE(flushUnixOdbcReadCache(home()));
  EXPECT_EQ(SQLConfigDataSource(nullptr, ODBC_REMOVE_DSN, "DB2 Desc", "DSN=gone\0"), TRUE);
  EXPECT_EQ(iniValue("gone", "Driver"), "<none>");
  EXPECT_EQ(iniValue("ODBC Data Sources", "gone"), "<none>");
}

}  // namespace
