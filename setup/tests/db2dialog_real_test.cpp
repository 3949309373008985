// The DB2 dialog over the real drdawire23: Test Connect through the driver
// manager and Bind through the module's createPackage, against the
// scripted DRDA peer on a free loopback port.
#include "xtest.h"

#include <Xm/MessageB.h>
#include <Xm/ToggleB.h>
#include <odbcinst.h>

#include <fstream>
#include <memory>

#include "db2dialog.h"
#include "logonpeer.h"
#include "securitytab.h"
#include "setupdialogs.h"
#include "setupwidgets.h"
#include "unixodbcfiles.h"

namespace {

using drdapeer::Peer;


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

// Every command of a chain after the logon answered with an SQLCARD of 0.
drdapeer::Bytes answerAll(const std::vector<drdapeer::ParsedDss>& request) {
  std::vector<drdapeer::Dss> out;
  for (const drdapeer::ParsedDss& d : request) {
    if (d.type != 1) continue;
    std::vector<drdapeer::ParsedObject> objects;
    std::string why;
    if (!drdapeer::parseObjects(d.payload, &objects, &why) || objects.empty()) continue;
    if (objects[0].codePoint == 0x200E) {  // a commit: its reply message first
      drdapeer::Dss e;
      e.correlation = d.correlation;
      e.flags = 0x10;
      e.payload = drdapeer::object(0x220C, drdapeer::object(0x1149, drdapeer::u16(4)) +
                                               drdapeer::object(0x2115, std::string(1, '\1')));
      out.push_back(e);
    }
    drdapeer::Bytes b = drdapeer::Bytes(1, '\0') + drdapeer::u32(0) + drdapeer::ebcdic("00000") +
                        drdapeer::ebcdic("SQLRI01F") + "\xff\xff";
    drdapeer::Dss r;
    r.correlation = d.correlation;
    r.type = 3;
    r.payload = drdapeer::object(0x2408, b);
    out.push_back(r);
  }
  for (size_t i = 0; i + 1 < out.size(); i++)
    if (out[i].correlation != out[i + 1].correlation) out[i].flags = 0;
  return drdapeer::chain(out);
}

class Db2DialogRealTest : public XTest {
 protected:
  void SetUp() override {
    XTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    useStableSystemIniPath();
    std::ofstream(home() + "/odbcinst.ini") << "[DB2 Desc]\nDriver=" << DRDAWIRE23_PATH << "\n";
    std::ofstream(home() + "/.odbc.ini") << "[ODBC Data Sources]\n";
    ASSERT_TRUE(flushUnixOdbcReadCache(home()));
    XtRealizeWidget(shell_);
  }
  void TearDown() override {
    if (peer_ && peer_->connections() > 0) peer_->finish();
    peer_.reset();
    XTest::TearDown();
  }
  void serve(std::vector<Peer::Step> script) {
    peer_.reset(new Peer(script));
    ASSERT_TRUE(peer_->ok());
  }
  // Fills General with the peer's address and runs steps in the loop.
  int run(const std::function<void()>& steps, const char* library = nullptr) {
    driverDSNName* r = PopulateDriverDSNStruct("DB2 Desc", nullptr, ODBC_ADD_DSN, nullptr, nullptr, 0, nullptr);
    if (!r) return -3;
    if (library) snprintf(r->driverLibraryPath, sizeof r->driverLibraryPath, "%s", library);
    bool ran = false;
    after(100, [&] {
      setupSetFieldText(field("DSN"), "real");
      setupSetFieldText(field("IpAddress"), "127.0.0.1");
      setupSetFieldText(field("TcpPort"), peer_ ? logonpeer::port(*peer_).c_str() : "1");
      setupSetFieldText(field("Location"), "TESTDB");
      setupSetFieldText(field("DynamicSections"), "1");
      steps();
      ran = true;
      if (shellDB2Config && XtIsManaged(shellDB2Config)) after(50, [] { click("btnCancel"); });
    });
    XtIntervalId guard = after(10000, [] { exit_dialog_loop(); });
    int rc = invokeBackend(shell_, r, nullptr);
    cancel(guard);
    return ran ? rc : -2;
  }
  std::unique_ptr<Peer> peer_;
};

// No password and a mechanism that needs one: the driver prompts, and with
// no logon back end where it looks no dialog can be shown: the driver's
// dialog-failed error (IM008; its text 167 without a catalogue), not
// success and not a silent cancel.
TEST_F(Db2DialogRealTest, TestConnectWithoutPasswordAndNoLogonBackEndSaysTheDialogFailed) {
  std::string shown;
  run([&] {
    setupSetFieldText(txtUserNameSectab, "user1");
    click("btnTestConnect");
    shown = messageOf(dialog);
  });
  EXPECT_NE(shown.find("]167"), std::string::npos) << shown;
}

// The user ID alone (AuthenticationMethod 3): connected and disconnected.
TEST_F(Db2DialogRealTest, TestConnectUserIdOnly) {
  logonpeer::Server s;
  s.profile = drdapeer::kDb2zOS;
  std::vector<Peer::Step> script;
  // The user ID alone: the mechanism is agreed first, then checked.
  script.push_back(Peer::step({logonpeer::kEXCSAT, logonpeer::kACCSEC},
                              logonpeer::reply({logonpeer::excsatrd(s), drdapeer::accsecrd(4)})));
  script.push_back(Peer::step({logonpeer::kSECCHK}, logonpeer::reply({drdapeer::secchkrm(0)})));
  script.push_back(Peer::step({logonpeer::kACCRDB}, logonpeer::reply({logonpeer::accrdbrm(s)})));
  script.push_back(logonpeer::packageCheck(s));
  for (int i = 0; i < 4; i++) script.push_back(Peer::respondTo({}, answerAll));
  serve(script);
  std::string shown;
  run([&] {
    setupSetFieldText(txtUserNameSectab, "user1");
    ASSERT_TRUE(setupSelectItem(cbAuthMethodSectab, "3 - Client"));
    click("btnTestConnect");
    shown = messageOf(dialog);
  });
  EXPECT_EQ(shown, "24094") << peer_->error() << " after " << peer_->requests().size() << " requests";
  EXPECT_GE(peer_->connections(), 1);
}

TEST_F(Db2DialogRealTest, BindCreatesThePackages) {
  logonpeer::Server s;
  s.profile = drdapeer::kDb2zOS;
  std::vector<Peer::Step> script = logonpeer::exchanges(s);
  for (int i = 0; i < 200; i++) script.push_back(Peer::respondTo({}, answerAll));
  serve(script);
  std::string shown, title;
  run([&] {
    setupSetFieldText(txtUserNameSectab, "user1");
    XmToggleButtonSetState(XtNameToWidget(shellDB2Config, "*tggrantexec"), False, True);
    click("btndb2modBind");
    ASSERT_NE(shellModBindLogon, nullptr);
    setupSetFieldText(XtNameToWidget(shellModBindLogon, "*txtModPassword"), "pw");
    XtCallCallbacks(XtNameToWidget(shellModBindLogon, "btnModLogin"), XmNactivateCallback, nullptr);
    shown = messageOf(dialog);
  }, DRDAWIRE23_PATH);
  EXPECT_EQ(shown, "Packages created and bound.");
}

}  // namespace
