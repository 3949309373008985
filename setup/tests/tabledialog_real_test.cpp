// Test Connect of the Oracle and SQL Server dialogs over the real drivers:
// xdotool types the user name and presses Test Connect; the driver finds no
// password and asks for one through its logon path (orawire23: the logon
// back end's stand-in; tdswire23: the connect dialog's stand-in), then logs
// on to its scripted peer on a free loopback port. A PNG of each page and
// of the answer lands in test-artifacts/.
// The peers first: X11's macros (Status) would rename their names.
#if defined(WD_REAL_ORACLE)
#include "peerengine.h"
#include "tnspeer.h"
#else
#include "tdspeer.h"
#endif

#include "tabledialog_fixture.h"

#include <Xm/Notebook.h>
#include <Xm/TextF.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

#include "setupwidgets.h"
#include "stubfiles.h"
#if defined(WD_REAL_ORACLE)
#include "oracledialog.h"
#else
#include "sqlserverdialog.h"
#endif


namespace {

const char kConnected[] = "Connection established.";

class RealTestConnect : public TableDialogTest {
 protected:
#if defined(WD_REAL_ORACLE)
  const TableDialog& dialogUnderTest() override { return kOracleDialog; }
  const char* description() override { return "ORA Desc"; }
  const char* driverPath() override { return ORAWIRE23_PATH; }
#else
  const TableDialog& dialogUnderTest() override { return kSqlServerDialog; }
  const char* description() override { return "TDS Desc"; }
  const char* driverPath() override { return TDSWIRE23_PATH; }
#endif
  int invoke(Widget parent, driverDSNName* record, nd* list) override { return invokeBackend(parent, record, list); }

  void SetUp() override {
    TableDialogTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    // The built catalogue: the pictures show the texts.
    setenv("KW_INSTALLDIR", WD_BUILD_DIR, 1);
#if defined(WD_REAL_ORACLE)
    // The logon back end's stand-in leaves host, port, SID, service and
    // server name empty (they keep their values) and types the peer's
    // APPUSER / secret.
    std::string zu = home() + "/zu";
    mkdir(zu.c_str(), 0700);
    stubCopyFile(std::string(WD_STUBS_DIR) + "/setupbackw_entry/libsetupbackw.so", zu + "/libsetupbackw.so");
    setenv("ZU", zu.c_str(), 1);
    setenv("WD_SETUPBACK_TEXTS", "|||APPUSER|secret||", 1);
#endif
  }
  void TearDown() override {
    for (const char* v : {"ZU", "WD_SETUPBACK_TEXTS", "WD_SETUPBACK_CANCEL", "TDSDIALOG_SCRIPT"}) unsetenv(v);
    TableDialogTest::TearDown();
  }
  // Types user into its field, shows each page, presses Test Connect (and
  // with a password, types it into the login dialog Test Connect asks it
  // in and presses Login) and returns what the dialog showed.
  std::string testConnect(const char* name, int port, const char* user, int pages, const char* password = nullptr) {
    std::string shown = "<not run>";
    run({}, [&] {
      Widget userField = field(userKey());
      ASSERT_NE(userField, nullptr);
      setupSetFieldText(field("DSN"), "real");
      fillAddress(port);
      Widget notebook = XtNameToWidget(shell(), "*XmNotebook");
      if (!notebook) notebook = XtParent(XtParent(field("DSN")));
      int userPage = pageOf(userField);
      XtVaSetValues(notebook, XmNcurrentPageNumber, userPage, nullptr);
      runUntil([] { return false; }, 300);
      EXPECT_TRUE(xdotool(userField, {"type", "--delay", "20", user}));
      runUntil([&] { return setupFieldText(userField) == user; }, 2000);
      EXPECT_EQ(setupFieldText(userField), user);
      for (int i = 1; i <= pages; i++) {
        XtVaSetValues(notebook, XmNcurrentPageNumber, i, nullptr);
        runUntil([] { return false; }, 150);
        screenshot(std::string(name) + "-page" + std::to_string(i));
      }
      Widget test = XtNameToWidget(shell(), "btnTestConnect");
      ASSERT_NE(test, nullptr);
      // The connect runs inside the button's callback, so the click is
      // made without waiting for xdotool to end.
      if (password) {
        EXPECT_TRUE(xdotool(test, {}));
        Widget login = nullptr;
        runUntil([&] { return (login = XtNameToWidget(shell(), "*dbrowse")) && XtIsManaged(login); }, 5000);
        ASSERT_NE(login, nullptr);
        runUntil([] { return false; }, 200);
        Widget field = XtNameToWidget(login, "*txtModPassword");
        EXPECT_TRUE(xdotool(field, {"type", "--delay", "20", password}));
        runUntil([&] { return setupFieldText(field).size() == strlen(password); }, 2000);
        screenshot(std::string(name) + "-login");
        test = XtNameToWidget(login, "*btnModLogin");
      }
      after(0, [&] { EXPECT_TRUE(xdotool(test, {})); });
      runUntil([&] { return dialog && XtIsManaged(dialog); }, 15000);
      runUntil([] { return false; }, 200);
      screenshot(std::string(name) + "-answer");
      shown = shownMessage();
    });
    return shown;
  }
  static int pageOf(Widget w) {
    for (Widget p = w; p; p = XtParent(p)) {
      Widget parent = XtParent(p);
      if (parent && XmIsNotebook(parent)) {
        int n = 0;
        XtVaGetValues(p, XmNpageNumber, &n, nullptr);
        return n;
      }
    }
    return 1;
  }
#if defined(WD_REAL_ORACLE)
  // What the logon back end's stand-in was handed.
  std::string handed() {
    void* h = dlopen((home() + "/zu/libsetupbackw.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    struct State {
      int calls;
      void* parent;
      char texts[7][64];
    };
    auto* s = h ? static_cast<State*>(dlsym(h, "wdSetupBackStub")) : nullptr;
    if (!s) return "(not loaded)";
    std::string out = std::to_string(s->calls) + " calls:";
    for (auto& t : s->texts) out += std::string(" ") + t;
    if (h) dlclose(h);
    return out;
  }
  const char* userKey() { return "LogonID"; }
  void fillAddress(int port) {
    setupSetFieldText(field("HostName"), "127.0.0.1");
    setupSetFieldText(field("PortNumber"), std::to_string(port).c_str());
    setupSetFieldText(field("SID"), "ORCL");
    // The mode the peer's session speaks.
    EXPECT_TRUE(setupSelectItem(field("WireProtocolMode"), "2"));
  }
#else
  const char* userKey() { return "UID"; }
  void fillAddress(int port) { setupSetFieldText(field("Address"), ("127.0.0.1," + std::to_string(port)).c_str()); }
#endif
};

#if defined(WD_REAL_ORACLE)

TEST_F(RealTestConnect, OracleLogonThroughThePrompt) {
  tnspeer::PeerEngine engine;
  ASSERT_TRUE(engine.ok()) << engine.error();
  tnspeer::Peer peer(engine.session(), 0);
  ASSERT_TRUE(peer.ok());
  std::string shown = testConnect("oracle-real", peer.port(), "scott", 6);
  EXPECT_EQ(shown, kConnected) << peer.error() << " " << handed();
}

// A cancelled prompt ends the connect with SQL_NO_DATA: no dialog, and
// never success.
TEST_F(RealTestConnect, OracleCancelledPrompt) {
  setenv("WD_SETUPBACK_CANCEL", "1", 1);
  tnspeer::PeerEngine engine;
  ASSERT_TRUE(engine.ok()) << engine.error();
  tnspeer::Peer peer(engine.session(), 0);
  ASSERT_TRUE(peer.ok());
  std::string shown = testConnect("oracle-cancelled", peer.port(), "scott", 0);
  EXPECT_EQ(shown, "<none>");
}

// The two old SSL items stay selectable (files keep their numbers); the
// driver refuses both at connect, and the dialog says so.
TEST_F(RealTestConnect, OracleOldSslItemsAreRefused) {
  for (const char* item : {"3 - SSL3", "4 - SSL2"}) {
    tnspeer::PeerEngine engine;
    ASSERT_TRUE(engine.ok()) << engine.error();
    tnspeer::Peer peer(engine.session(), 0);
    ASSERT_TRUE(peer.ok());
    std::string shown = "<not run>";
    run({}, [&] {
      setupSetFieldText(field("DSN"), "real");
      fillAddress(peer.port());
      setupSetFieldText(field("LogonID"), "APPUSER");
      ASSERT_TRUE(setupSelectItem(field("EncryptionMethod"), item));
      click("btnTestConnect");
      shown = shownMessage();
    });
    EXPECT_NE(shown, kConnected) << item;
    EXPECT_NE(shown, "<none>") << item;
    EXPECT_NE(shown, "<not run>") << item;
  }
}

#else

// The dialog asks for the password itself: the driver needs no connect
// dialog of its own, and the password is never saved.
TEST_F(RealTestConnect, SqlServerPasswordAskedByTheDialog) {
  tdspeer::Options o;
  o.user = "U";
  o.password = "P";
  tdspeer::Peer peer({}, o);
  ASSERT_TRUE(peer.ok());
  std::string shown = testConnect("tds-real", peer.port(), "U", 4, "P");
  EXPECT_EQ(shown, kConnected);
  EXPECT_EQ(value("real", "UID"), "U");
  EXPECT_EQ(value("real", "PWD"), "<none>");
}

TEST_F(RealTestConnect, SqlServerRefusedLogon) {
  tdspeer::Options o;
  o.user = "U";
  o.password = "P";
  tdspeer::Peer peer({}, o);
  ASSERT_TRUE(peer.ok());
  std::string shown = testConnect("tds-refused", peer.port(), "U", 0, "wrong");
  EXPECT_NE(shown.find("Login failed for user 'U'"), std::string::npos) << shown;
}

#endif

}  // namespace
