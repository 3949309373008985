// Runs a table-driven data-source dialog (orawire23r, tdswire23r) in
// process on the private X server: the request's record and list made from
// key=value pairs, steps run inside the dialog's modal loop, the data source
// read back through the installer.
#pragma once
#include "xtest.h"

#include <Xm/MessageB.h>
#include <odbcinst.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>

#include "setupdialogs.h"
#include "tabledialog.h"
#include "unixodbcfiles.h"


inline std::string shownMessage() {
  return dialog && XtIsManaged(dialog) ? xmString(dialog, XmNmessageString) : "<none>";
}

class TableDialogTest : public XTest {
 protected:
  // The dialog under test, its driver description and the driver library
  // its odbcinst.ini section names.
  virtual const TableDialog& dialogUnderTest() = 0;
  virtual const char* description() = 0;
  virtual const char* driverPath() = 0;
  virtual int invoke(Widget parent, driverDSNName* record, nd* list) = 0;

  void SetUp() override {
    XTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    useStableSystemIniPath();
    std::ofstream(home() + "/odbcinst.ini") << "[" << description() << "]\nDriver=" << driverPath() << "\n";
    std::ofstream(home() + "/.odbc.ini") << "[ODBC Data Sources]\nold=" << description()
                                         << "\n\n[old]\nDriver=/x.so\n";
    ASSERT_TRUE(flushUnixOdbcReadCache(home()));
    XtRealizeWidget(shell_);
  }
  void TearDown() override {
    for (const char* v : {"WD_RECDRIVER_LOG", "WD_RECDRIVER_CONNECT"}) unsetenv(v);
    XTest::TearDown();
  }
  Widget shell() { return *dialogUnderTest().shell; }
  // The widget of key in the dialog's table.
  Widget field(const char* key) {
    const KeyTable& t = dialogUnderTest().table;
    int i = tableIndexOf(t, key);
    return i < 0 ? nullptr : t.iddlgname[i];
  }
  // Every page fits the notebook with the catalogue's texts: no widget
  // past its page or over another, no label cut, every tab shown.
  void expectEveryPageFits(const char* notebookName, const std::string& shots) {
    setenv("KW_INSTALLDIR", WD_BUILD_DIR, 1);
    run({"DSN=x"}, [&] {
      Widget notebook = XtNameToWidget(shell(), (std::string("*") + notebookName).c_str());
      ASSERT_NE(notebook, nullptr);
      EXPECT_EQ(notebookFaults(notebook, shots), "");
    });
    unsetenv("KW_INSTALLDIR");
  }
  void click(const char* name) {
    Widget b = XtNameToWidget(shell(), name);
    if (!b) b = XtNameToWidget(shell(), (std::string("*") + name).c_str());
    ASSERT_NE(b, nullptr) << name;
    XtCallCallbacks(b, XmNactivateCallback, nullptr);
  }
  // invokeBackend's result, -2 when the steps did not run.
  int run(std::initializer_list<std::string> pairs, std::function<void()> steps, int fileDsn = 0,
          const char* path = nullptr) {
    driverDSNName* r =
        PopulateDriverDSNStruct(description(), nullptr, ODBC_CONFIG_DSN, nullptr, nullptr, fileDsn, path);
    if (!r) return -3;
    std::string a;
    for (const std::string& p : pairs) a += p + '\0';
    a += '\0';
    nd* list = nullptr;
    if (convertAttributeStringToLinkedList(&list, a.c_str())) return -3;
    bool ran = false;
    after(100, [&] {
      steps();
      ran = true;
      if (shell() && XtIsManaged(shell())) after(50, [this] { click("btnCancel"); });
    });
    XtIntervalId guard = after(8000, [] { exit_dialog_loop(); });
    int rc = invoke(shell_, r, list);
    cancel(guard);
    return ran ? rc : -2;
  }
  std::string keys(const char* section, const char* file = "odbc.ini") {
    flushUnixOdbcReadCache(home());
    char names[8192] = {};
    SQLGetPrivateProfileString(section, nullptr, "", names, sizeof names, file);
    std::string out;
    for (const char* k = names; *k; k += strlen(k) + 1) out += std::string(out.empty() ? "" : ",") + k;
    return out;
  }
  std::string value(const char* section, const char* key, const char* file = "odbc.ini") {
    char v[2048] = {};
    SQLGetPrivateProfileString(section, key, "<none>", v, sizeof v, file);
    return v;
  }
};

// The Test Connect string of the dialog's table over pairs; "<null>" and
// the refused key when none is made.
inline std::string tableString(const KeyTable& t, TableBraces braces, const char* description,
                               std::initializer_list<std::string> pairs) {
  std::string a;
  for (const std::string& p : pairs) a += p + '\0';
  a += '\0';
  nd* list = nullptr;
  if (convertAttributeStringToLinkedList(&list, a.c_str())) return "<list>";
  std::string refused;
  char* s = tableConnectionString(t, description, list, braces, &refused);
  std::string out = s ? std::string(s) : "<null>" + refused;
  tableFreeString(s);
  FreeLinkedList(list);
  return out;
}
