// The DB2 dialog's Test Connect against Derby through the proxy, with a
// user and no stored password: drdawire23 prompts through setupback's
// dialog, xdotool types the password and presses OK (connected, success
// shown) or Cancel (nothing shown).
#include "xtest.h"

#include <Xm/MessageB.h>
#include <odbcinst.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "db2dialog.h"
#include "derbyserver.h"
#include "drdaproxy.h"
#include "logonwidgets.h"
#include "securitytab.h"
#include "setupdialogs.h"
#include "setupwidgets.h"
#include "unixodbcfiles.h"

namespace {

testing::Environment* const kDerby = testing::AddGlobalTestEnvironment(new drdatest::DerbyEnvironment);

using drdatest::DerbyEnvironment;


Widget field(const char* key) {
  for (size_t i = 0; i < kDb2KeyCount; i++)
    if (!strcmp(kDb2Keys[i].key, key)) return *kDb2Keys[i].widget;
  return nullptr;
}

void click(const char* name) {
  Widget b = XtNameToWidget(shellDB2Config, name);
  if (!b) b = XtNameToWidget(shellDB2Config, (std::string("*") + name).c_str());
  ASSERT_NE(b, nullptr) << name;
  XtCallCallbacks(b, XmNactivateCallback, nullptr);
}

class Db2DialogDerbyTest : public XTest {
 protected:
  void SetUp() override {
    XTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(DerbyEnvironment::instance(), nullptr);
    ASSERT_TRUE(proxy.start(DerbyEnvironment::instance()->plain.port));
    useStableSystemIniPath();
    std::ofstream(home() + "/odbcinst.ini") << "[DB2 Desc]\nDriver=" << DRDAWIRE23_PATH << "\n";
    std::ofstream(home() + "/.odbc.ini") << "[ODBC Data Sources]\n";
    ASSERT_TRUE(flushUnixOdbcReadCache(home()));
    // As for the driver's own prompt: home() is the install directory, with
    // the back end in its lib/ and the catalogues under locale/.
    const std::string dir = home() + "/locale/en_US/LC_MESSAGES";
    ASSERT_EQ(system(("mkdir -p " + dir + " " + home() +
                      "/lib && cp " DRDAWIRE23_CATALOGUE " " WD_BUILD_DIR
                      "/locale/en_US/LC_MESSAGES/setupback.mo " WD_BUILD_DIR "/locale/en_US/LC_MESSAGES/uxmfront.mo " +
                      dir + " && cp " WD_SETUPBACK_PATH " " + home() + "/lib/")
                         .c_str()),
              0);
    XtRealizeWidget(shell_);
  }
  void TearDown() override {
    proxy.stop();
    XTest::TearDown();
  }
  // Fills General and Security for Derby through the proxy, presses Test
  // Connect and runs act on the prompt once it is up; the prompt is
  // cancelled after five seconds at the latest (a second more each time
  // while act's tools run, at most ten). The message shown comes back.
  std::string testConnect(const std::function<void(Widget)>& act) {
    driverDSNName* r = PopulateDriverDSNStruct("DB2 Desc", nullptr, ODBC_ADD_DSN, nullptr, nullptr, 0, nullptr);
    if (!r) return "<no record>";
    std::string shown = "<not run>";
    bool acting = false;
    std::function<void()> poll;
    XtIntervalId pending = 0;
    poll = [&] {
      pending = 0;
      Widget d = shellDB2Config ? shownNamed(shellDB2Config, "drda") : nullptr;
      if (!d || !XtIsRealized(d)) {
        pending = after(50, poll);
        return;
      }
      promptShown = true;
      acting = true;
      runUntil([] { return false; }, 200);
      act(d);
      acting = false;
    };
    XtIntervalId failsafe = 0;
    int extra = 0;
    std::function<void()> giveUp;
    giveUp = [&] {
      failsafe = 0;
      if (acting && ++extra <= 10) {
        failsafe = after(1000, giveUp);
        return;
      }
      if (Widget d = shellDB2Config ? shownNamed(shellDB2Config, "drda") : nullptr)
        XtCallCallbacks(d, XmNcancelCallback, nullptr);
    };
    after(100, [&] {
      setupSetFieldText(field("DSN"), "derby");
      setupSetFieldText(field("IpAddress"), "127.0.0.1");
      setupSetFieldText(field("TcpPort"), std::to_string(proxy.port()).c_str());
      setupSetFieldText(field("Location"), "");
      setupSetFieldText(field("Database"), DerbyEnvironment::kDatabase);
      setupSetFieldText(txtUserNameSectab, DerbyEnvironment::kUser);
      pending = after(50, poll);
      failsafe = after(5000, giveUp);
      click("btnTestConnect");
      if (pending) cancel(pending);
      if (failsafe) cancel(failsafe);
      pending = failsafe = 0;
      shown = messageOf(dialog);
      if (shellDB2Config && XtIsManaged(shellDB2Config)) after(50, [] { click("btnCancel"); });
    });
    XtIntervalId guard = after(15000, [] { exit_dialog_loop(); });
    invokeBackend(shell_, r, nullptr);
    cancel(guard);
    return shown;
  }

  drdatest::DrdaProxy proxy;
  bool promptShown = false;
};

TEST_F(Db2DialogDerbyTest, TypedPasswordConnectsAndShowsSuccess) {
  std::string shown = testConnect([&](Widget d) {
    // The prompt starts from what the dialog sent.
    EXPECT_EQ(fieldText(XtNameToWidget(d, "*userid")), DerbyEnvironment::kUser);
    EXPECT_EQ(fieldText(XtNameToWidget(d, "*database")), DerbyEnvironment::kDatabase);
    clickAndType(XtNameToWidget(d, "*password"), DerbyEnvironment::kPassword);
    EXPECT_EQ(fieldText(XtNameToWidget(d, "*password")), std::string(strlen(DerbyEnvironment::kPassword), '*'));
    screenshot("db2dialog-derby-prompt");
    clickAndType(XmMessageBoxGetChild(d, XmDIALOG_OK_BUTTON), nullptr);
  });
  EXPECT_TRUE(promptShown);
  // Message 24094 from the catalogue copied into the install directory.
  EXPECT_EQ(shown, "Connection established.");
  EXPECT_EQ(proxy.rewrittenAccrdbs(), 1);
}

TEST_F(Db2DialogDerbyTest, CancelledPromptShowsNothing) {
  std::string shown = testConnect([&](Widget d) {
    clickAndType(XtNameToWidget(d, "*password"), "typed");
    clickAndType(XmMessageBoxGetChild(d, XmDIALOG_CANCEL_BUTTON), nullptr);
  });
  EXPECT_TRUE(promptShown);
  EXPECT_EQ(shown, "<none>");
  EXPECT_EQ(proxy.connections(), 0);
}

}  // namespace
