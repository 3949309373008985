// orawire23's logon prompt end to end: SQLDriverConnect through unixODBC
// with a window, a user and no password opens setupbackw's Oracle dialog;
// xdotool types the password and presses OK (the scripted TNS peer checks
// it) or Cancel (SQL_NO_DATA).
// The peer's headers before X11's macros (None, Bool) could rename their names.
#include "or8moduletest.h"
#include "xtest.h"

#include <Xm/MessageB.h>

#include "logonwidgets.h"

namespace {

// Runs the logon dialog against a scripted peer that each test creates for itself. SetUp prepares
// the driver registration, the install directory and the ODBC handles; the test then starts its
// peer and calls dataSource, since the peer's address is known only at that point. connectWith
// blocks in SQLDriverConnect while Xt timers operate the dialog from inside the event loop.
// Afterwards the test compares the return code with what the peer received.
class TnsPromptTest : public XTest {
 protected:
  void SetUp() override {
    XTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    // The skip leaves SetUp before the handles exist, and TearDown still runs, which is why it
    // tests env and dbc for null.
    if (!tnspeer::haveDes()) GTEST_SKIP() << "no single-DES entry points in libcrypto.so.3";
    setenv("ODBCINST", (home() + "/odbcinst.ini").c_str(), 1);
    std::ofstream(home() + "/odbcinst.ini") << "[ORAWIRE23]\nDriver=" ORAWIRE23_PATH "\n";
    ASSERT_TRUE(oratest::SystemIniDir::use("[ORAWIRE23]\nDriver=" ORAWIRE23_PATH "\n"));
    // The install directory is home(): the catalogues, and the back end in
    // its lib/, where the driver looks for it.
    const std::string dir = home() + "/locale/en_US/LC_MESSAGES";
    // One failed step in the && chain makes the status non-zero, so an incomplete install
    // directory is reported here.
    ASSERT_EQ(system(("mkdir -p " + dir + " " + home() + "/lib && cp " ORAWIRE23_CATALOGUE " " WD_BUILD_DIR
                      "/locale/en_US/LC_MESSAGES/setupbackw.mo " WD_BUILD_DIR
                      "/locale/en_US/LC_MESSAGES/uxmfrontw.mo " +
                      dir + " && cp " WD_SETUPBACKW_PATH " " + home() + "/lib/")
                         .c_str()),
              0);
    XtRealizeWidget(shell_);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    // Has to come before the connection handle is allocated, as ODBC refuses one on an environment
    // without a version.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  }
  void TearDown() override {
    if (dbc) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    XTest::TearDown();
  }
  // Splits the peer's address at its comma, so that "host,1521" becomes HostName=host and
  // PortNumber=1521. It must run before connectWith, because the data source is read during the
  // connect.
  void dataSource(Peer& peer) {
    const std::string a = peer.address();
    std::ofstream(home() + "/.odbc.ini") << "[ora]\nDriver=ORAWIRE23\nHostName=" << a.substr(0, a.find(','))
                                         << "\nPortNumber=" << a.substr(a.find(',') + 1)
                                         << "\nSID=ORCL\nWireProtocolMode=2\nLocalTimeZoneOffset=-01:00\n";
  }
  SQLRETURN connectWith(const std::string& in, const std::function<void(Widget)>& act) {
    std::function<void()> poll;
    XtIntervalId pending = 0;
    // Rearms itself every 50 ms until the dialog is shown and realized, then runs act once.
    // Zeroing pending on entry keeps the cleanup below from cancelling a timer that has already
    // fired.
    poll = [&] {
      pending = 0;
      Widget d = shownNamed(shell_, "oracle");
      if (!d || !XtIsRealized(d)) {
        pending = after(50, poll);
        return;
      }
      dialogShown = true;
      // Tells giveUp that the dialog is in use; it covers the settling time as well as act itself.
      acting = true;
      runUntil([] { return false; }, 200);
      act(d);
      acting = false;
    };
    pending = after(50, poll);
    // Cancel after five seconds at the latest; while the test's tools run,
    // a second more each time (at most ten).
    XtIntervalId failsafe = 0;
    int extra = 0;
    std::function<void()> giveUp;
    // A dialog that nobody is working on is cancelled at the first firing. While acting holds, ten
    // firings each grant another second and the eleventh, 15 seconds after the start, cancels, so
    // a stuck act cannot rearm it for ever.
    giveUp = [&] {
      failsafe = 0;
      if (acting && ++extra <= 10) {
        failsafe = after(1000, giveUp);
        return;
      }
      if (Widget d = shownNamed(shell_, "oracle")) XtCallCallbacks(d, XmNcancelCallback, nullptr);
    };
    failsafe = after(5000, giveUp);
    SQLCHAR out[1024] = {};
    SQLSMALLINT outLength = 0;
    SQLRETURN rc = SQLDriverConnect(dbc, reinterpret_cast<SQLHWND>(shell_),
                                    reinterpret_cast<SQLCHAR*>(const_cast<char*>(in.c_str())), SQL_NTS, out,
                                    sizeof out, &outLength, SQL_DRIVER_COMPLETE);
    // The timers refer to locals of this function, so whichever is still armed must go before it
    // returns.
    if (pending) cancel(pending);
    if (failsafe) cancel(failsafe);
    return rc;
  }
  // Only the first record is read; the text is meant for failure messages, and no record gives an
  // empty string.
  std::string diag() {
    SQLCHAR state[6] = {}, text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, text, sizeof text, &length) != SQL_SUCCESS) return "";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
  }

  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool dialogShown = false;
  bool acting = false;
};

TEST_F(TnsPromptTest, TypedPasswordLogsOn) {
  Served served;
  ASSERT_TRUE(served.peer.ok());
  // Needs the running peer, whose address it writes, and must precede the connect that looks up
  // the DSN.
  dataSource(served.peer);
  SQLRETURN rc = connectWith("DSN=ora;UID=appuser", [&](Widget d) {
    EXPECT_EQ(fieldText(XtNameToWidget(d, "*sid")), "ORCL");
    EXPECT_EQ(fieldText(XtNameToWidget(d, "*userid")), "appuser");
    screenshot("prompt-oraclewp-tnspeer");
    clickAndType(XtNameToWidget(d, "*password"), "secret");
    // Six typed characters appear as six asterisks; the clear text is checked further down, on the
    // peer's side.
    EXPECT_EQ(fieldText(XtNameToWidget(d, "*password")), "******");
    clickAndType(XmMessageBoxGetChild(d, XmDIALOG_OK_BUTTON), nullptr);
  });
  EXPECT_TRUE(dialogShown);
  ASSERT_TRUE(SQL_SUCCEEDED(rc)) << rc << " " << diag();
  // Disconnecting here ends the session before the peer is asked whether its script finished.
  // TearDown disconnects again, and its result is ignored there.
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  EXPECT_TRUE(served.peer.finish()) << served.peer.error();
  // The peer recovers the password from the logon exchange, which proves that the typed text, not
  // the asterisks on display, was sent.
  EXPECT_EQ(served.logon.receivedPassword(), "secret");
}

// The login time-out bounds the network work, not the user at the prompt.
TEST_F(TnsPromptTest, TimeAtThePromptIsNotLoginTime) {
  Served served;
  ASSERT_TRUE(served.peer.ok());
  dataSource(served.peer);
  // Set on the handle before the connect, since a login time-out applies to the connection attempt
  // that follows.
  ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  SQLRETURN rc = connectWith("DSN=ora;UID=appuser", [&](Widget d) {
    // The wait of 2.5 seconds is longer than the one-second time-out, so the logon succeeds only
    // if the time at the dialog is not counted.
    runUntil([] { return false; }, 2500);
    clickAndType(XtNameToWidget(d, "*password"), "secret");
    clickAndType(XmMessageBoxGetChild(d, XmDIALOG_OK_BUTTON), nullptr);
  });
  EXPECT_TRUE(dialogShown);
  ASSERT_TRUE(SQL_SUCCEEDED(rc)) << rc << " " << diag();
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  EXPECT_TRUE(served.peer.finish()) << served.peer.error();
}

TEST_F(TnsPromptTest, CancelIsNoData) {
  Served served;
  ASSERT_TRUE(served.peer.ok());
  dataSource(served.peer);
  SQLRETURN rc = connectWith("DSN=ora;UID=appuser", [&](Widget d) {
    clickAndType(XmMessageBoxGetChild(d, XmDIALOG_CANCEL_BUTTON), nullptr);
  });
  EXPECT_TRUE(dialogShown);
  EXPECT_EQ(rc, SQL_NO_DATA) << diag();
  // Not one packet reached the peer, so the driver prompts before it starts talking to the server.
  EXPECT_TRUE(served.peer.packets().empty());
}

}  // namespace
