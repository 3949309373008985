// The SQL Server data-source dialog on a private X server: the 16-key table
// with toggles stored "YES" / "NO", the entry it never writes, Test Connect
// through the recording stub driver, and values the driver's parser cannot
// take.
#include "tabledialog_fixture.h"

#include <Xm/ToggleB.h>

#include "setupwidgets.h"
#include "sqlserverdialog.h"
#include "stubfiles.h"
#include "wwhelp.h"

namespace {

// Drives the SQL Server dialog through invokeBackend. Each dialog test hands run() the starting
// key=value pairs and a set of steps that work the widgets inside the modal loop; once the loop
// has ended, the test reads back the ini files or the recording driver's log. Steps that press
// neither OK nor Cancel are ended by run(), which cancels the dialog itself.
class SqlServerDialogTest : public TableDialogTest {
 protected:
  const TableDialog& dialogUnderTest() override { return kSqlServerDialog; }
  const char* description() override { return "TDS Desc"; }
  const char* driverPath() override { return WD_RECDRIVER_PATH; }
  int invoke(Widget parent, driverDSNName* record, nd* list) override { return invokeBackend(parent, record, list); }
  // Test Connect asks for the login's password: the login dialog shows the
  // user, takes password and logs in.
  void logIn(const char* user, const char* password) {
    // The ASSERT macros return from this helper only, so the calling step goes on after a failure
    // here.
    Widget login = XtNameToWidget(shell(), "*dbrowse");
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(XtIsManaged(login));
    EXPECT_EQ(setupFieldText(XtNameToWidget(login, "*txtModUserName")), user);
    Widget field = XtNameToWidget(login, "*txtModPassword");
    setupSetFieldText(field, password);
    // The field's text reads back as one asterisk per character, so the password itself can't be
    // compared here.
    EXPECT_EQ(setupFieldText(field), std::string(strlen(password), '*'));
    click("btnModLogin");
  }
};

// The 16 table keys less two: DSN, which names the section instead of being a line in it, and
// Trusted_Connection at index 9, the table's skip entry.
const char kWritten[] =
    "Description,Address,Database,APP,UID,Language,WSID,QuotedID,SnapshotSerializable,IANAAppCodePage,"
    "LoadBalancing,AlternateServers,ConnectionRetryCount,ConnectionRetryDelay";

TEST_F(SqlServerDialogTest, TableShape) {
  // Sixteen rows of 30 bytes each, so an added key or a changed row width fails here.
  EXPECT_EQ(sizeof iniids, 16u * 30u);
  EXPECT_STREQ(iniids[9], "Trusted_Connection");
  EXPECT_EQ(kSqlServerDialog.table.skip, 9);
  run({"DSN=old"}, [&] {
    EXPECT_STREQ(XtName(shell()), "sqlserverwp");
    for (const char* n : {"*form1", "*tabManager1", "*frmGen", "*frmAdv", "*frmFail", "*AboutForm"})
      EXPECT_NE(XtNameToWidget(shell(), n), nullptr) << n;
    EXPECT_EQ(XtNameToWidget(shell(), "*formSecurityTab"), nullptr);
    // Index 9 must be the one key without a widget, and every other key must have one.
    for (size_t i = 0; i < 16; i++) EXPECT_EQ(iddlgname[i] == nullptr, i == 9) << iniids[i];
  });
  // The widget table must be cleared when the dialog ends, or a later lookup would return pointers
  // to destroyed widgets.
  for (Widget w : iddlgname) EXPECT_EQ(w, nullptr);
}

// A toggle is off only for "NO" in any case; the entry without a widget is
// dropped from the saved section; the rest is written in index order.
TEST_F(SqlServerDialogTest, FillAndSave) {
  // SnapshotSerializable=0 shows that only the word NO switches a toggle off: "0" reads as on and
  // is saved as YES. The lower-case "address" must still reach the Address field.
  int rc = run({"DSN=old", "QuotedID=no", "SnapshotSerializable=0", "LoadBalancing=Yes", "Trusted_Connection=Yes",
                "address=h,1433", "UID=sa", "IANAAppCodePage=106", "Extra=kept"},
               [&] {
                 EXPECT_FALSE(XmToggleButtonGetState(field("QuotedID")));
                 EXPECT_TRUE(XmToggleButtonGetState(field("SnapshotSerializable")));
                 EXPECT_TRUE(XmToggleButtonGetState(field("LoadBalancing")));
                 EXPECT_EQ(setupFieldText(field("Address")), "h,1433");
                 EXPECT_STREQ(XtName(XtParent(field("DSN"))), "frmGen");
                 EXPECT_STREQ(XtName(XtParent(field("QuotedID"))), "frmAdv");
                 EXPECT_STREQ(XtName(XtParent(field("LoadBalancing"))), "frmFail");
                 click("btnOK");
               });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(driDsnNameL, nullptr);
  EXPECT_EQ(keyValNodeHeadL, nullptr);
  // Extra isn't in the table, yet it is kept and written after the table's keys; Driver comes
  // last.
  EXPECT_EQ(keys("old"), std::string(kWritten) + ",Extra,Driver");
  const char* expected[][2] = {{"QuotedID", "NO"},          {"SnapshotSerializable", "YES"},
                               {"LoadBalancing", "YES"},    {"Address", "h,1433"},
                               {"UID", "sa"},               {"IANAAppCodePage", "106"},
                               {"ConnectionRetryCount", "0"}, {"ConnectionRetryDelay", "3"},
                               {"Trusted_Connection", "<none>"}, {"Extra", "kept"}};
  for (auto& e : expected) EXPECT_EQ(value("old", e[0]), e[1]) << e[0];
}

TEST_F(SqlServerDialogTest, DefaultsOfANewSource) {
  int rc = run({}, [&] {
    setupSetFieldText(field("DSN"), "fresh");
    click("btnOK");
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(keys("fresh"), std::string(kWritten) + ",Driver");
  const char* expected[][2] = {{"QuotedID", "NO"},          {"SnapshotSerializable", "NO"},
                               {"LoadBalancing", "NO"},     {"IANAAppCodePage", "4"},
                               {"ConnectionRetryCount", "0"}, {"ConnectionRetryDelay", "3"},
                               {"Address", ""}};
  for (auto& e : expected) EXPECT_EQ(value("fresh", e[0]), e[1]) << e[0];
  EXPECT_EQ(value("ODBC Data Sources", "fresh"), "TDS Desc");
}

TEST_F(SqlServerDialogTest, RefusedNameKeepsTheDialog) {
  int rc = run({"DSN=old"}, [&] {
    // A refused name must neither save nor close, so the corrected name is entered in the same
    // run.
    setupSetFieldText(field("DSN"), "a[b");
    click("btnOK");
    EXPECT_EQ(shownMessage(), "24049");
    EXPECT_TRUE(XtIsManaged(shell()));
    setupSetFieldText(field("DSN"), "good");
    click("btnOK");
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(value("good", "QuotedID"), "NO");
}

TEST_F(SqlServerDialogTest, EveryPageFits) { expectEveryPageFits("tabManager1", "tds-layout"); }

TEST_F(SqlServerDialogTest, TestConnectSendsTogglesAndNoCodePage) {
  std::string log = home() + "/driver.log";
  setenv("WD_RECDRIVER_LOG", log.c_str(), 1);
  // These pairs differ on purpose from what is sent: the servers "h2,1" and the retry count 5 must
  // reach the file, but not the connection string.
  run({"DSN=old", "Address=h,1433", "AlternateServers=h2,1", "ConnectionRetryCount=5", "QuotedID=YES", "UID=sa"},
      [&] {
        click("btnTestConnect");
        logIn("sa", "pw;1");
        EXPECT_EQ(shownMessage(), "24094");
      });
  std::string seen = stubReadAll(log);
  // The saved data source named first, so that the driver reads its values;
  // the password asked goes last and is never saved.
  EXPECT_NE(seen.find("DSN=old;Address=h,1433;UID=sa;QuotedID=YES;SnapshotSerializable=NO;"
                      "LoadBalancing=0;AlternateServers=;ConnectionRetryCount=0;ConnectionRetryDelay=3;PWD={pw;1};"),
            std::string::npos)
      << seen;
  EXPECT_EQ(seen.find("DRIVER="), std::string::npos) << seen;
  EXPECT_EQ(seen.find("IANAAppCodePage"), std::string::npos) << seen;
  // No step presses OK, so this value is in the file because Test Connect saves the data source
  // before it connects.
  EXPECT_EQ(value("old", "AlternateServers"), "h2,1");
  EXPECT_EQ(value("old", "PWD"), "<none>");
  // Searching the raw file also catches the password under another key or section.
  EXPECT_EQ(stubReadAll(home() + "/.odbc.ini").find("pw;1"), std::string::npos);
}

// A login the data source keeps needs no password asked; Cancel of the
// login dialog connects nothing.
TEST_F(SqlServerDialogTest, TestConnectAsksOnlyWhenNeeded) {
  std::string log = home() + "/driver.log";
  setenv("WD_RECDRIVER_LOG", log.c_str(), 1);
  run({"DSN=old", "PWD=kept"}, [&] {
    click("btnTestConnect");
    EXPECT_EQ(XtNameToWidget(shell(), "*dbrowse"), nullptr);
    EXPECT_EQ(shownMessage(), "24094");
  });
  const std::string seen = stubReadAll(log);
  EXPECT_NE(seen.find("PWD=kept;"), std::string::npos) << seen;
  // A password already in the list must not be appended a second time.
  EXPECT_EQ(seen.find("PWD=kept;PWD"), std::string::npos) << seen;
  // The first run's log holds a connection string, which would spoil the check after the cancelled
  // login.
  unlink(log.c_str());
  run({"DSN=old"}, [&] {
    click("btnTestConnect");
    ASSERT_NE(XtNameToWidget(shell(), "*dbrowse"), nullptr);
    click("btnModCancel");
    EXPECT_EQ(XtNameToWidget(shell(), "*dbrowse"), nullptr);
  });
  EXPECT_EQ(stubReadAll(log).find("DSN="), std::string::npos);
}

// A value the driver's parser would cut at its first '}' is never sent.
TEST_F(SqlServerDialogTest, ValueWithClosingBraceIsRefused) {
  std::string log = home() + "/driver.log";
  setenv("WD_RECDRIVER_LOG", log.c_str(), 1);
  run({"DSN=old", "UID=u}x"}, [&] {
    click("btnTestConnect");
    // The login is still asked for; the refusal comes after it, and the message names the key at
    // fault.
    logIn("u}x", "pw");
    EXPECT_EQ(shownMessage(), "24302 UID");
  });
  // Both possible openings of a connection string are looked for, so neither form may have reached
  // the driver.
  EXPECT_EQ(stubReadAll(log).find("DRIVER="), std::string::npos);
  EXPECT_EQ(stubReadAll(log).find("DSN="), std::string::npos);
}

TEST_F(SqlServerDialogTest, RefusedConnectShowsTheDriversText) {
  setenv("WD_RECDRIVER_CONNECT", "error:login refused", 1);
  run({"DSN=old"}, [&] {
    click("btnTestConnect");
    // The pairs hold no UID, so the login dialog must show an empty user.
    logIn("", "pw");
    EXPECT_NE(shownMessage().find("login refused"), std::string::npos) << shownMessage();
  });
}

TEST_F(SqlServerDialogTest, HelpTopics) {
  std::ofstream(home() + "/.odbcinst.ini") << "[TDS Desc]\nDriver=/x.so\nHelpRootDirectory=/h\n";
  wwHelpForget();
  run({"DSN=old"}, [&] {
    for (const char* page : {"frmGen", "frmAdv", "frmFail"}) {
      // Each page has its own btnHelp, so the page name is part of the lookup; click() with the
      // bare name couldn't choose between them.
      Widget help = XtNameToWidget(shell(), (std::string("*") + page + ".btnHelp").c_str());
      ASSERT_NE(help, nullptr) << page;
      XtCallCallbacks(help, XmNactivateCallback, nullptr);
    }
  });
  std::string calls = wwHelpCalls();
  for (const char* topic : {"sqlserwpgeneral", "sqlserwpadvanced", "sqlserwpfail"})
    EXPECT_NE(calls.find(std::string("DisplayHelp(ODBC,") + topic + ")"), std::string::npos) << calls;
}

// Without a parent nothing is shown; what was handed over is freed (the
// leak checker sees the rest).
TEST_F(SqlServerDialogTest, NoParentFreesWhatItWasGiven) {
  driverDSNName* r = PopulateDriverDSNStruct("TDS Desc", nullptr, ODBC_ADD_DSN, nullptr, nullptr, 0, nullptr);
  nd* list = nullptr;
  // The list ends at an empty string, hence the explicit zero after the last pair.
  ASSERT_EQ(convertAttributeStringToLinkedList(&list, "DSN=x\0Address=h\0\0"), 0);
  // The call owns the record and the list even when it fails, so freeing them here would free them
  // twice.
  EXPECT_EQ(invokeBackend(nullptr, r, list), 1);
}

// The initializer_list doesn't own its strings: copies of a row still point into the arrays behind
// kStringRows, which must therefore have static lifetime.
struct StringRow {
  const char* name;
  std::initializer_list<std::string> pairs;
  const char* expected;
};

// Builds the string straight from the table, with no dialog or X server.
class SqlServerStringTest : public ZuTestEnv, public ::testing::WithParamInterface<StringRow> {};

TEST_P(SqlServerStringTest, Built) {
  EXPECT_EQ(tableString(kSqlServerDialog.table, kSqlServerDialog.braces, "TDS Desc", GetParam().pairs),
            GetParam().expected);
}

// Fixed drops the code page and turns YES into 0 and 9 into 3. In ClosingBraceRefused one bad
// value discards the whole string, including the good A=ok before it.
const StringRow kStringRows[] = {
    {"EmptyLeftOut", {"DSN=d", "Database=", "UID=u"}, "DRIVER={TDS Desc};DSN=d;UID=u;"},
    {"Fixed", {"IANAAppCodePage=4", "LoadBalancing=YES", "ConnectionRetryDelay=9"},
     "DRIVER={TDS Desc};LoadBalancing=0;ConnectionRetryDelay=3;"},
    {"Braced", {"A=x;y", "B= lead", "C={z"}, "DRIVER={TDS Desc};A={x;y};B={ lead};C={{z};"},
    {"ClosingBraceRefused", {"A=ok", "PWD=p}w"}, "<null>PWD"},
};

// Row names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Strings, SqlServerStringTest, ::testing::ValuesIn(kStringRows),
                         [](const ::testing::TestParamInfo<StringRow>& i) { return std::string(i.param.name); });

}  // namespace
