// drdawire23's logon prompt end to end: SQLDriverConnect through unixODBC
// with a window and no password opens setupback's DB2 dialog; xdotool types
// the password and presses OK (connected to Derby through the proxy) or
// Cancel (SQL_NO_DATA, nothing connected).
#include "xtest.h"

#include <Xm/MessageB.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "derbyserver.h"
#include "drdaproxy.h"
#include "logonwidgets.h"

namespace {

// Registers the Derby server during static initialisation, so that gtest starts it before the
// first test's SetUp asks for its port. Each test puts its own proxy in front of that server and
// builds an install directory under home(). The test then blocks in SQLDriverConnect, while Xt
// timers armed beforehand find the dialog and operate it from inside the event loop. Control
// returns to the test body only when the dialog is finished, and the return code, the dialogShown
// flag and the proxy's counters are judged there.
testing::Environment* const kDerby = testing::AddGlobalTestEnvironment(new drdatest::DerbyEnvironment);

using drdatest::DerbyEnvironment;

class DerbyPromptTest : public XTest {
 protected:
  void SetUp() override {
    XTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so this one has to stop
    // by itself.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(DerbyEnvironment::instance(), nullptr);
    // The proxy has to run before the data source is written, because its port goes into
    // .odbc.ini.
    ASSERT_TRUE(proxy.start(DerbyEnvironment::instance()->plain.port));
    useStableSystemIniPath();
    std::ofstream(home() + "/odbcinst.ini") << "[DRDAWIRE23]\nDriver=" DRDAWIRE23_PATH "\n";
    setenv("ODBCINST", (home() + "/odbcinst.ini").c_str(), 1);
    std::ofstream(home() + "/.odbc.ini") << "[derby]\nDriver=DRDAWIRE23\nIpAddress=127.0.0.1\nTcpPort=" << proxy.port()
                                         << "\nDatabase=" << DerbyEnvironment::kDatabase << "\n";
    // The install directory is home(): the catalogues, and the back end in
    // its lib/, where the driver looks for it.
    const std::string dir = home() + "/locale/en_US/LC_MESSAGES";
    // The commands are joined with &&, so a file that cannot be copied gives a non-zero status and
    // stops the setup here, not later as a dialog that never appears.
    ASSERT_EQ(system(("mkdir -p " + dir + " " + home() + "/lib && cp " DRDAWIRE23_CATALOGUE " " WD_BUILD_DIR
                      "/locale/en_US/LC_MESSAGES/setupback.mo " WD_BUILD_DIR "/locale/en_US/LC_MESSAGES/uxmfront.mo " +
                      dir + " && cp " WD_SETUPBACK_PATH " " + home() + "/lib/")
                         .c_str()),
              0);
    XtRealizeWidget(shell_);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    // ODBC wants the version set on the environment before a connection handle can be allocated
    // from it.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  }
  // Runs even when SetUp stopped early, hence the null checks. The connection is closed and freed
  // before its environment, and the proxy stops only after the disconnect has had its chance to
  // use it.
  void TearDown() override {
    if (dbc) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    proxy.stop();
    XTest::TearDown();
  }
  // SQLDriverConnect with completion while act runs on the dialog; Cancel
  // after five seconds at the latest.
  SQLRETURN connectWith(const std::string& in, const std::function<void(Widget)>& act) {
    std::function<void()> poll;
    XtIntervalId pending = 0;
    // Looks for the dialog every 50 ms and rearms itself until the widget is both shown and
    // realized. A fired timer's id is spent, so pending is zeroed first and the cleanup after the
    // connect never cancels a stale one.
    poll = [&] {
      pending = 0;
      Widget d = shownNamed(shell_, "drda");
      if (!d || !XtIsRealized(d)) {
        pending = after(50, poll);
        return;
      }
      dialogShown = true;
      acting = true;
      // The condition never holds, so this keeps handling events for the full time and lets the
      // dialog settle before input is sent to it.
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
    // Rearms only while act is running. With act still busy, the firings at 5 to 14 seconds raise
    // extra from 1 to 10 and each adds a second; the one at 15 seconds makes it 11 and cancels the
    // dialog.
    giveUp = [&] {
      failsafe = 0;
      if (acting && ++extra <= 10) {
        failsafe = after(1000, giveUp);
        return;
      }
      if (Widget d = shownNamed(shell_, "drda")) XtCallCallbacks(d, XmNcancelCallback, nullptr);
    };
    failsafe = after(5000, giveUp);
    SQLCHAR out[1024] = {};
    SQLSMALLINT outLength = 0;
    // The shell serves as the parent window, and SQL_DRIVER_COMPLETE asks for a prompt only when
    // the connection string and data source leave something needed out, here the password.
    SQLRETURN rc = SQLDriverConnect(dbc, reinterpret_cast<SQLHWND>(shell_),
                                    reinterpret_cast<SQLCHAR*>(const_cast<char*>(in.c_str())), SQL_NTS, out,
                                    sizeof out, &outLength, SQL_DRIVER_COMPLETE);
    // Both callbacks capture locals of this function by reference, so no timer may outlive the
    // call.
    if (pending) cancel(pending);
    if (failsafe) cancel(failsafe);
    outString = reinterpret_cast<char*>(out);
    return rc;
  }
  // Gives the first diagnostic record as the SQLSTATE, a space and the message, or an empty string
  // when there is none.
  std::string diag() {
    SQLCHAR state[6] = {}, text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, text, sizeof text, &length) != SQL_SUCCESS) return "";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
  }

  drdatest::DrdaProxy proxy;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool dialogShown = false;
  bool acting = false;
  std::string outString;
};

TEST_F(DerbyPromptTest, TypedPasswordConnects) {
  const std::string in = std::string("DSN=derby;LogonID=") + DerbyEnvironment::kUser;
  SQLRETURN rc = connectWith(in, [&](Widget d) {
    Widget user = XtNameToWidget(d, "*userid");
    // A failed ASSERT leaves only this lambda; connectWith still clears acting, and the failsafe
    // then cancels the dialog.
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(fieldText(user), DerbyEnvironment::kUser);
    EXPECT_EQ(fieldText(XtNameToWidget(d, "*database")), DerbyEnvironment::kDatabase);
    screenshot("prompt-drda-derby");
    clickAndType(XtNameToWidget(d, "*password"), DerbyEnvironment::kPassword);
    // The field shows one asterisk for each typed character, so the length is checked without the
    // password being visible.
    EXPECT_EQ(fieldText(XtNameToWidget(d, "*password")), std::string(strlen(DerbyEnvironment::kPassword), '*'));
    clickAndType(XmMessageBoxGetChild(d, XmDIALOG_OK_BUTTON), nullptr);
  });
  EXPECT_TRUE(dialogShown);
  ASSERT_TRUE(SQL_SUCCEEDED(rc)) << rc << " " << diag();
  // Shows that the logon went through the proxy, and did so once.
  EXPECT_EQ(proxy.rewrittenAccrdbs(), 1);
}

// The login time-out bounds the network work, not the user at the prompt.
TEST_F(DerbyPromptTest, TimeAtThePromptIsNotLoginTime) {
  ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  const std::string in = std::string("DSN=derby;LogonID=") + DerbyEnvironment::kUser;
  SQLRETURN rc = connectWith(in, [&](Widget d) {
    // Waits 2.5 seconds at the prompt against a login time-out of one second, so a clock started
    // before the dialog would have run out by the time OK is pressed.
    runUntil([] { return false; }, 2500);
    clickAndType(XtNameToWidget(d, "*password"), DerbyEnvironment::kPassword);
    clickAndType(XmMessageBoxGetChild(d, XmDIALOG_OK_BUTTON), nullptr);
  });
  EXPECT_TRUE(dialogShown);
  ASSERT_TRUE(SQL_SUCCEEDED(rc)) << rc << " " << diag();
}

TEST_F(DerbyPromptTest, CancelIsNoData) {
  const std::string in = std::string("DSN=derby;LogonID=") + DerbyEnvironment::kUser;
  SQLRETURN rc = connectWith(in, [&](Widget d) {
    clickAndType(XtNameToWidget(d, "*password"), "typed");
    clickAndType(XmMessageBoxGetChild(d, XmDIALOG_CANCEL_BUTTON), nullptr);
  });
  EXPECT_TRUE(dialogShown);
  EXPECT_EQ(rc, SQL_NO_DATA) << diag();
  // A password was typed, yet the proxy saw no connection: nothing goes out before OK.
  EXPECT_EQ(proxy.connections(), 0);
}

}  // namespace
