// The Oracle data-source dialog on a private X server: the 47-key table,
// the drop-down rules of its keys, the connection groups that exclude each
// other, the three keys kept in stored form and Test Connect through the
// recording stub driver.
#include "tabledialog_fixture.h"

#include <Xm/ToggleB.h>

#include "oracledialog.h"
#include "scrambled.h"
#include "securitytab.h"
#include "setupwidgets.h"
#include "stubfiles.h"
#include "wwhelp.h"
#include "zumemory.h"

namespace {

// Plugs the Oracle table and entry point into the shared fixture, whose run() shows the dialog,
// calls the test's action on it and returns the result. The description is registered with the
// recording stub as its driver, so Test Connect can be checked from the stub's log.
class OracleDialogTest : public TableDialogTest {
 protected:
  const TableDialog& dialogUnderTest() override { return kOracleDialog; }
  const char* description() override { return "ORA Desc"; }
  const char* driverPath() override { return WD_RECDRIVER_PATH; }
  int invoke(Widget parent, driverDSNName* record, nd* list) override { return invokeBackend(parent, record, list); }
};

// These are 46 names in the order they are written. DSN has a field in the dialog but is missing
// here, because it names the section and is not a key in it. The order counts, as the whole string
// is compared.
const char kWritten[] =
    "Description,HostName,PortNumber,ServerName,TNSNamesFile,LogonID,LocalTimeZoneOffset,"
    "EnableTimestampWithTimeZone,DefaultLongDataBuffLen,ApplicationUsingThreads,CatalogOptions,EnableDescribeParam,"
    "ProcedureRetResults,DescribeAtPrepare,EnableNcharSupport,ReportRecycleBin,TimestampEscapeMapping,"
    "ReportCodePageConversionErrors,ServerType,ArraySize,LockTimeOut,WireProtocolMode,UseCurrentSchema,"
    "CatalogIncludesSynonyms,EnableScrollableCursors,EnableStaticCursorsForLongData,CachedCursorLimit,"
    "CachedDescLimit,LoadBalancing,AlternateServers,ConnectionRetryCount,ConnectionRetryDelay,SID,ServiceName,"
    "IANAAppCodePage,AuthenticationMethod,GSSClient,EncryptionMethod,ValidateServerCertificate,TrustStore,"
    "TrustStorePassword,HostNameInCertificate,KeyStore,KeyStorePassword,KeyPassword,InitializationString";

TEST_F(OracleDialogTest, TableShape) {
  // Ties the tables to 47 keys, with 50 bytes for a name and 4 for a type. A key added to one
  // table but not to the other shows up here.
  EXPECT_EQ(sizeof iniids, 47u * 50u);
  EXPECT_EQ(sizeof idtype, 47u * 4u);
  run({"DSN=old"}, [&] {
    EXPECT_STREQ(XtName(shell()), "oraclewp");
    for (const char* n : {"*frmorawp", "*tabMorawp", "*General", "*frmowpadv", "*formSecurityTab", "*frmowpperf",
                          "*frmowpfailover", "*AboutForm", "*frameStdCon", "*frametnsname"})
      EXPECT_NE(XtNameToWidget(shell(), n), nullptr) << n;
    for (size_t i = 0; i < 47; i++) EXPECT_NE(iddlgname[i], nullptr) << iniids[i];
    Dimension w = 0, h = 0;
    // The size is read from the parent of shell(), the window around the dialog's form.
    XtVaGetValues(XtParent(shell()), XmNwidth, &w, XmNheight, &h, nullptr);
    // Wide enough for its six tabs, tall enough for the Security page.
    EXPECT_EQ(w, 580);
    EXPECT_EQ(h, 580);
  });
  // The widget table is global, so it must be emptied when the dialog closes. Otherwise the next
  // dialog could start with pointers to destroyed widgets.
  for (Widget w : iddlgname) EXPECT_EQ(w, nullptr);
}

// A stored password that does not decode is said over the dialog, once it
// is up, not beneath it.
TEST_F(OracleDialogTest, UnreadableStoredValueShownOverTheDialog) {
  int rc = run({"DSN=x", "KeyPassword=\xff" "ZZ"}, [&] {
    // rfind with position 0 is a test for "starts with": the message may go on after its number.
    EXPECT_EQ(shownMessage().rfind("24300", 0), 0u) << shownMessage();
    // A higher stack position is nearer the top, so the message must lie above the dialog it
    // belongs to.
    EXPECT_GT(stackPosition(dialog), stackPosition(shell()));
    click("btnCancel");
  });
  // Closing with Cancel gives 0 too, so the result alone does not tell that anything was saved.
  EXPECT_EQ(rc, 0);
}

TEST_F(OracleDialogTest, EveryPageFits) { expectEveryPageFits("tabMorawp", "oracle-layout"); }

TEST_F(OracleDialogTest, DefaultsInIndexOrder) {
  int rc = run({}, [&] {
    EXPECT_EQ(setupSelectedItem(field("AuthenticationMethod")), "1 - Encrypt Password");
    // No attributes were given, so the name must be typed before OK can save under it.
    setupSetFieldText(field("DSN"), "fresh");
    click("btnOK");
  });
  EXPECT_EQ(rc, 0);
  // Driver comes last, after the keys of the table.
  EXPECT_EQ(keys("fresh"), std::string(kWritten) + ",Driver");
  // What is stored is the bare number, not the text of the list: "1 - Encrypt Password" is shown
  // above and "1" is written.
  const char* expected[][2] = {
      {"DefaultLongDataBuffLen", "1024"}, {"ApplicationUsingThreads", "1"}, {"CatalogOptions", "0"},
      {"TimestampEscapeMapping", "0"}, {"ReportCodePageConversionErrors", "0"}, {"ServerType", "0"},
      {"ArraySize", "60000"}, {"LockTimeOut", "-1"}, {"WireProtocolMode", "1"}, {"UseCurrentSchema", "1"},
      {"CatalogIncludesSynonyms", "1"}, {"EnableScrollableCursors", "1"}, {"EnableStaticCursorsForLongData", "0"},
      {"CachedCursorLimit", "32"}, {"CachedDescLimit", "0"}, {"LoadBalancing", "0"}, {"AlternateServers", ""},
      {"ConnectionRetryCount", "0"}, {"ConnectionRetryDelay", "3"}, {"IANAAppCodePage", "4"},
      {"AuthenticationMethod", "1"}, {"GSSClient", "native"}, {"EncryptionMethod", "0"},
      {"ValidateServerCertificate", "1"}, {"TrustStorePassword", ""}, {"KeyPassword", ""}};
  for (auto& e : expected) EXPECT_EQ(value("fresh", e[0]), e[1]) << e[0];
}

struct ValueRow {
  const char* name;
  // Serves three times: as the incoming attribute, as the name of the dialog field and as the key
  // read back after OK.
  const char* key;
  const char* incoming;
  const char* shown;    // the selected item after the fill
  const char* items;    // the list's items, each followed by '\n' (null: not checked)
  const char* written;  // after OK
};

class OracleValueTest : public OracleDialogTest, public ::testing::WithParamInterface<ValueRow> {};

TEST_P(OracleValueTest, ReadAndWritten) {
  const ValueRow& row = GetParam();
  int rc = run({"DSN=old", std::string(row.key) + "=" + row.incoming}, [&] {
    // The selection is checked before OK, so a wrong fill and a wrong save fail at different
    // lines.
    EXPECT_EQ(setupSelectedItem(field(row.key)), row.shown);
    if (row.items) {
      EXPECT_EQ(setupItems(field(row.key)), row.items);
    }
    click("btnOK");
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(value("old", row.key), row.written);
}

// An unknown value falls back to a default item and that default is saved: EncryptionMethod 9
// shows "0 - No Encryption" and writes 0. Two keys extend their list instead: AuthenticationMethod
// 2 is appended after the four usual items, and WireProtocolMode 7 becomes an item of its own. The
// lower-case key in the last row shows that an attribute need not match the table's case.
const ValueRow kValueRows[] = {
    {"EncryptionSsl3", "EncryptionMethod", "3", "3 - SSL3", nullptr, "3"},
    {"EncryptionUnknown", "EncryptionMethod", "9", "0 - No Encryption", nullptr, "0"},
    {"AuthAdded", "AuthenticationMethod", "2", "2 - Encrypt UserID and Password",
     "1 - Encrypt Password\n3 - Client\n4 - Kerberos\n5 - Kerberos with UID & PWD\n2 - Encrypt UserID and Password\n",
     "2"},
    {"AuthUnknown", "AuthenticationMethod", "x", "1 - Encrypt Password", nullptr, "1"},
    {"WireModeOwnItem", "WireProtocolMode", "7", "7", "1\n2\n7\n", "7"},
    {"EscapeNotOne", "TimestampEscapeMapping", "2", "0 - Version Specific", nullptr, "0"},
    {"EscapeOne", "TimestampEscapeMapping", "1", "1 - 8i Compatible", nullptr, "1"},
    {"ServerTypeText", "ServerType", "x", "0 - Server Default", nullptr, "0"},
    {"ServerTypeDedicated", "ServerType", "2", "2 - Dedicated", nullptr, "2"},
    {"CodePageErrors", "reportcodepageconversionerrors", "1", "1 - Return Errors", nullptr, "1"},
};

INSTANTIATE_TEST_SUITE_P(Values, OracleValueTest, ::testing::ValuesIn(kValueRows),
                         [](const ::testing::TestParamInfo<ValueRow>& i) { return std::string(i.param.name); });

// Saving "3 - SSL3" stores 3, and the next dialog selects it again.
TEST_F(OracleDialogTest, EncryptionSurvivesReopening) {
  run({"DSN=old"}, [&] {
    ASSERT_TRUE(setupSelectItem(field("EncryptionMethod"), "3 - SSL3"));
    click("btnOK");
  });
  EXPECT_EQ(value("old", "EncryptionMethod"), "3");
  // The saved value is fed back as an incoming attribute, so the number written must be one that
  // the fill can turn into the same item.
  run({"DSN=old", "EncryptionMethod=" + value("old", "EncryptionMethod")}, [&] {
    EXPECT_EQ(setupSelectedItem(field("EncryptionMethod")), "3 - SSL3");
    // With an encryption method selected, the trust store field must be enabled as soon as the
    // dialog opens, without a change by the user.
    EXPECT_TRUE(XtIsSensitive(field("TrustStore")));
  });
}

// Toggles are on unless exactly "0".
TEST_F(OracleDialogTest, Toggles) {
  // "yes" and even "NO" switch a toggle on, since neither is "0". On saving, the text is reduced
  // to 1 or 0, so "yes" comes back as "1".
  run({"DSN=old", "CatalogOptions=yes", "ApplicationUsingThreads=0", "UseCurrentSchema=NO"}, [&] {
    EXPECT_TRUE(XmToggleButtonGetState(field("CatalogOptions")));
    EXPECT_FALSE(XmToggleButtonGetState(field("ApplicationUsingThreads")));
    EXPECT_TRUE(XmToggleButtonGetState(field("UseCurrentSchema")));
    click("btnOK");
  });
  EXPECT_EQ(value("old", "CatalogOptions"), "1");
  EXPECT_EQ(value("old", "ApplicationUsingThreads"), "0");
}

TEST_F(OracleDialogTest, ConnectionGroups) {
  run({"DSN=old"}, [&] {
    Widget host = field("HostName"), port = field("PortNumber"), sid = field("SID"), svc = field("ServiceName"),
           server = field("ServerName"), tns = field("TNSNamesFile");
    // Checks the six fields at once. The neutral state, with all of them enabled, must return
    // whenever the deciding field is emptied again.
    auto all = [&](bool on) {
      for (Widget w : {host, port, sid, svc, server, tns}) EXPECT_EQ(XtIsSensitive(w), on) << XtName(w);
    };
    all(true);
    // A SID shuts out the service name and the pair of server name and TNS file, but host and port
    // stay in use with it. Setting the text is enough to trigger the change, with no OK needed.
    setupSetFieldText(sid, "ORCL");
    EXPECT_FALSE(XtIsSensitive(svc));
    EXPECT_FALSE(XtIsSensitive(server));
    EXPECT_FALSE(XtIsSensitive(tns));
    // The label is greyed along with its field.
    EXPECT_FALSE(XtIsSensitive(XtNameToWidget(shell(), "*lbtxtservname")));
    setupSetFieldText(sid, "");
    all(true);
    setupSetFieldText(svc, "svc");
    EXPECT_FALSE(XtIsSensitive(sid));
    EXPECT_TRUE(XtIsSensitive(host));
    setupSetFieldText(svc, "");
    setupSetFieldText(server, "tnsalias");
    // A server name shuts out host, port, SID and service name together, while the TNS file stays
    // open because it belongs to the same group.
    for (Widget w : {host, port, sid, svc}) EXPECT_FALSE(XtIsSensitive(w)) << XtName(w);
    EXPECT_TRUE(XtIsSensitive(server));
    EXPECT_TRUE(XtIsSensitive(tns));
    setupSetFieldText(server, "");
    all(true);
  });
}

// Kind 2: "5 - Kerberos with UID & PWD" keeps the GSS library off, "4 -
// Kerberos" turns it on.
TEST_F(OracleDialogTest, SecurityPage) {
  run({"DSN=old", "AuthenticationMethod=5"}, [&] {
    EXPECT_EQ(setupSelectedItem(field("AuthenticationMethod")), "5 - Kerberos with UID & PWD");
    EXPECT_FALSE(XtIsSensitive(field("GSSClient")));
    ASSERT_TRUE(setupSelectItem(field("AuthenticationMethod"), "4 - Kerberos"));
    // The test calls the handler itself after selecting the item. Null arguments will do, because
    // it works from the dialog's state and not from its parameters.
    authMethodChanged(nullptr, nullptr, nullptr);
    EXPECT_TRUE(XtIsSensitive(field("GSSClient")));
  });
}

// A clear incoming password is shown as given and written back stored; a
// stored one is read back to clear text.
TEST_F(OracleDialogTest, StoredPasswords) {
  // Three kinds of input: a clear value, one in stored form and an empty one that is typed over
  // later.
  int rc = run({"DSN=old", "TrustStorePassword=clear1", "KeyStorePassword=" + scrambledValue("ks;2"),
                "KeyPassword="},
               [&] {
                 ASSERT_NE(truststorePasssword, nullptr);
                 EXPECT_STREQ(truststorePasssword, "clear1");
                 // Six asterisks for the six characters of "clear1". The clear text is kept in the
                 // buffer checked above, not in the widget.
                 EXPECT_EQ(setupFieldText(field("TrustStorePassword")), "******");
                 ASSERT_NE(keystorePasssword, nullptr);
                 EXPECT_STREQ(keystorePasssword, "ks;2");
                 setupSetFieldText(field("KeyPassword"), "kp");
                 click("btnOK");
               });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(value("old", "TrustStorePassword"), scrambledValue("clear1"));
  EXPECT_EQ(value("old", "KeyStorePassword"), scrambledValue("ks;2"));
  EXPECT_EQ(value("old", "KeyPassword"), scrambledValue("kp"));
  // The clear buffer must be gone once the dialog has closed.
  EXPECT_EQ(truststorePasssword, nullptr);
  std::string file = stubReadAll(home() + "/.odbc.ini");
  // The raw file is searched, so a clear value under any key would be found. "=kp" carries the
  // equals sign because the two letters alone could turn up elsewhere in the file.
  for (const char* secret : {"clear1", "ks;2", "=kp"}) EXPECT_EQ(file.find(secret), std::string::npos) << secret;
}

TEST_F(OracleDialogTest, TestConnectString) {
  std::string log = home() + "/driver.log";
  // Must be set before the dialog connects, as this is how the stub learns where to record the
  // connection string.
  setenv("WD_RECDRIVER_LOG", log.c_str(), 1);
  // The four load-balancing and retry values given here are not the ones sent: the string below
  // must carry LoadBalancing=0, no alternate servers, a count of 0 and a delay of 3. The test thus
  // tries the named server and no other.
  run({"DSN=old", "HostName=h", "PortNumber=1521", "SID=ORCL", "LogonID=scott", "AlternateServers=(a:1)",
       "LoadBalancing=1", "ConnectionRetryCount=4", "ConnectionRetryDelay=9", "KeyPassword=" + scrambledValue("k p ")},
      [&] {
        // Typed and not saved, so its presence in the log proves that the string is built from the
        // dialog's current state and not from the ini file.
        setupSetFieldText(field("TrustStorePassword"), "tp");
        click("btnTestConnect");
        EXPECT_EQ(shownMessage(), "24094");
      });
  std::string seen = stubReadAll(log);
  EXPECT_NE(seen.find("DRIVER={ORA Desc};DSN=old;HostName=h;PortNumber=1521;LogonID=scott;"
                      "EnableTimestampWithTimeZone=0;DefaultLongDataBuffLen=1024;ApplicationUsingThreads=1;"
                      "CatalogOptions=0;"),
            std::string::npos)
      << seen;
  // Passwords go to the driver in clear form. "k p " is put in braces because of its trailing
  // blank, while "tp" needs none.
  for (const char* part :
       {";LoadBalancing=0;AlternateServers=;ConnectionRetryCount=0;ConnectionRetryDelay=3;SID=ORCL;",
                           ";TrustStorePassword=tp;", ";KeyPassword={k p };", ";AuthenticationMethod=1;"})
    EXPECT_NE(seen.find(part), std::string::npos) << part << "\n" << seen;
  // Keys with an empty value are left out, such as ServiceName here. IANAAppCodePage is missing as
  // well, though a new data source is saved with 4.
  for (const char* absent : {"IANAAppCodePage", "KeyStorePassword", "ServiceName=", "InitializationString"})
    EXPECT_EQ(seen.find(absent), std::string::npos) << absent << "\n" << seen;
}

TEST_F(OracleDialogTest, RefusedConnectShowsTheDriversText) {
  // Makes the stub refuse the connection with the text after the colon, which must reach the user
  // within the message.
  setenv("WD_RECDRIVER_CONNECT", "error:listener refused", 1);
  run({"DSN=old"}, [&] {
    click("btnTestConnect");
    EXPECT_NE(shownMessage().find("listener refused"), std::string::npos) << shownMessage();
  });
}

TEST_F(OracleDialogTest, FileDataSource) {
  std::string path = home() + "/o.dsn";
  int rc = run({"DSN=ignored", "HostName=fh"}, [&] {
    // For a file data source the path takes the place of the incoming DSN, and the field is locked
    // so that it cannot be changed.
    EXPECT_EQ(setupFieldText(field("DSN")), path);
    EXPECT_FALSE(XtIsSensitive(field("DSN")));
    click("btnOK");
  }, 1, path.c_str());
  EXPECT_EQ(rc, 0);
  // In a file data source the keys go to the section ODBC of that file. Defaults are written as
  // well, as the array size below shows.
  EXPECT_EQ(value("ODBC", "HostName", path.c_str()), "fh");
  EXPECT_EQ(value("ODBC", "ArraySize", path.c_str()), "60000");
}

TEST_F(OracleDialogTest, HelpTopics) {
  // The kit is called only when the driver's entry has a help directory, so the test must supply
  // one.
  std::ofstream(home() + "/.odbcinst.ini") << "[ORA Desc]\nDriver=/x.so\nHelpRootDirectory=/h\n";
  // Clears the calls recorded so far, so that those found below come from this dialog.
  wwHelpForget();
  run({"DSN=old"}, [&] {
    for (const char* page : {"General", "frmowpadv", "formSecurityTab", "frmowpperf", "frmowpfailover"}) {
      Widget help = XtNameToWidget(shell(), (std::string("*") + page + ".btnHelp").c_str());
      // The Security page names its button differently, so a second lookup follows when the first
      // finds nothing.
      if (!help) help = XtNameToWidget(shell(), (std::string("*") + page + ".btnSectabHelp").c_str());
      ASSERT_NE(help, nullptr) << page;
      XtCallCallbacks(help, XmNactivateCallback, nullptr);
    }
  });
  std::string calls = wwHelpCalls();
  for (const char* topic : {"orawpgeneral", "orawpadvanced", "orawpsecurity", "orawpperform", "orawpfail"})
    EXPECT_NE(calls.find(std::string("DisplayHelp(ODBC,") + topic + ")"), std::string::npos) << calls;
}

TEST_F(OracleDialogTest, NoParentFreesWhatItWasGiven) {
  // The record and the list pass to invokeBackend() even when it refuses to run. The test
  // therefore frees neither of them afterwards.
  driverDSNName* r = PopulateDriverDSNStruct("ORA Desc", nullptr, ODBC_ADD_DSN, nullptr, nullptr, 0, nullptr);
  nd* list = nullptr;
  // Attributes are separated by a zero byte and the list ends with an empty one, hence the two
  // zeros at the end.
  ASSERT_EQ(convertAttributeStringToLinkedList(&list, "DSN=x\0HostName=h\0\0"), 0);
  EXPECT_EQ(invokeBackend(nullptr, r, list), 1);
}

// Memory that runs out while a stored password is read: the out-of-memory
// dialog, whose OK ends the dialog with 1.
TEST_F(OracleDialogTest, MemoryFailureWhileFilling) {
  // The record and the list are built by hand, before the allocation failure is armed, so that the
  // failure hits the dialog and not the preparation.
  driverDSNName* r = PopulateDriverDSNStruct("ORA Desc", nullptr, ODBC_CONFIG_DSN, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(r, nullptr);
  std::string a = "DSN=old";
  // The zero bytes are appended as single characters, because appending a C string would stop at
  // the first zero.
  a += '\0';
  a += "KeyPassword=" + scrambledValue("kp");
  a += '\0';
  a += '\0';
  nd* list = nullptr;
  ASSERT_EQ(convertAttributeStringToLinkedList(&list, a.c_str()), 0);
  std::string shown;
  after(100, [&] {
    // Allocation must work again before the message is read and its OK is run, since both may need
    // memory.
    zuAllocSeam::reset();
    shown = shownMessage();
    if (dialog) XtCallCallbacks(dialog, XmNokCallback, nullptr);
  });
  // Ends the dialog's loop after five seconds should the message not appear, so the test fails on
  // its checks and does not hang.
  XtIntervalId guard = after(5000, [] { exit_dialog_loop(); });
  // Armed as the last step before the call, so that no allocation of the test itself runs into the
  // failure.
  zuAllocSeam::failAfter(0);
  int rc = invokeBackend(shell_, r, list);
  zuAllocSeam::reset();
  cancel(guard);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(shown, "7312");
  EXPECT_EQ(driDsnNameL, nullptr);
  // The data source still has just its Driver key: a fill that breaks off must not save anything.
  EXPECT_EQ(keys("old"), "Driver");
}

TEST(OracleStringTest, BracedAndDoubled) {
  // A closing brace is doubled and the value wrapped, so a}b becomes {a}}b}. A leading blank or a
  // semicolon also calls for braces, a plain "s" does not, and the empty password is dropped.
  EXPECT_EQ(tableString(kOracleDialog.table, kOracleDialog.braces, "ORA}Desc",
                        {"HostName=a}b", "LogonID= u", "TNSNamesFile=x;y", "TrustStorePassword=", "SID=s"}),
            "DRIVER={ORA}}Desc};HostName={a}}b};LogonID={ u};TNSNamesFile={x;y};SID=s;");
  // One stored password that cannot be decoded gives no string at all, rather than a string with
  // that key left out.
  EXPECT_EQ(tableString(kOracleDialog.table, kOracleDialog.braces, "D", {"KeyPassword=\xff" "ZZ"}), "<null>");
}

}  // namespace
