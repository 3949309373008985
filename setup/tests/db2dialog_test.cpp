// The DB2 data-source dialog on a private X server: filling and saving,
// names the installer refuses, file data sources, Test Connect through the
// recording stub driver and Bind through the package stand-in. Timers of
// the test act inside the dialog's modal loop.
#include "xtest.h"

#include <Xm/MessageB.h>
#include <Xm/ToggleB.h>
#include <odbcinst.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <vector>

#include "db2dialog.h"
#include "scrambled.h"
#include "securitytab.h"
#include "setupdialogs.h"
#include "setupwidgets.h"
#include "stubfiles.h"
#include "unixodbcfiles.h"
#include "wwhelp.h"
#include "zumemory.h"

namespace {


// Finds a key's widget through the dialog's own table. The match is case-sensitive, and the table
// points at the widget variable, so the result is the widget of the dialog open now. An unknown
// key gives null.
Widget field(const char* key) {
  for (size_t i = 0; i < kDb2KeyCount; i++)
    if (!strcmp(kDb2Keys[i].key, key)) return *kDb2Keys[i].widget;
  return nullptr;
}

// Tries a direct child of the shell first, then the "*name" form, which matches at any depth and
// so reaches buttons on the notebook pages. A failed ASSERT here leaves this helper but not the
// calling test.
void click(const char* name) {
  Widget b = XtNameToWidget(shellDB2Config, name);
  if (!b) b = XtNameToWidget(shellDB2Config, (std::string("*") + name).c_str());
  ASSERT_NE(b, nullptr) << name;
  // The callbacks run before this returns, so a step can check the outcome on its next line.
  XtCallCallbacks(b, XmNactivateCallback, nullptr);
}

std::string shownMessage() { return dialog && XtIsManaged(dialog) ? xmString(dialog, XmNmessageString) : "<none>"; }

class Db2DialogTest : public XTest {
 protected:
  void SetUp() override {
    XTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone; this check stops the
    // rest from running without a display.
    ASSERT_FALSE(HasFatalFailure());
    useStableSystemIniPath();
    driver(WD_RECDRIVER_PATH);
    // [old] is the existing data source that most tests open with "DSN=old". Its IpAddress, h,
    // differs from the dialog's default, so a test can tell a section left alone from one that was
    // saved.
    std::ofstream(home() + "/.odbc.ini") << "[ODBC Data Sources]\nold=DB2 Desc\n\n[old]\nDriver=/x.so\nIpAddress=h\n";
    // unixODBC caches what it reads from the ini files, so the flush has to come after the writes.
    ASSERT_TRUE(flushUnixOdbcReadCache(home()));
    XtRealizeWidget(shell_);
  }
  // The stubs take their orders from the environment, which outlives a test; a variable left set
  // would script the next one.
  void TearDown() override {
    for (const char* v : {"WD_RECDRIVER_LOG", "WD_RECDRIVER_CONNECT", "WD_PKGSTUB_LOG", "WD_PKGSTUB_OUTPUT",
                          "WD_PKGSTUB_RESULT"})
      unsetenv(v);
    XTest::TearDown();
  }
  // Replaces odbcinst.ini as a whole, so "DB2 Desc" is its one driver afterwards.
  void driver(const char* path) {
    std::ofstream(home() + "/odbcinst.ini") << "[DB2 Desc]\nDriver=" << path << "\n";
    flushUnixOdbcReadCache(home());
  }
  // Runs the dialog over the attributes with steps run in its loop; the
  // result of invokeBackend, -2 when the dialog did not end in time.
  int run(std::initializer_list<std::string> pairs, std::function<void()> steps, int fileDsn = 0,
          const char* path = nullptr, const char* library = nullptr) {
    driverDSNName* r = PopulateDriverDSNStruct("DB2 Desc", nullptr, ODBC_CONFIG_DSN, nullptr, nullptr, fileDsn, path);
    if (!r) return -3;
    if (library) snprintf(r->driverLibraryPath, sizeof r->driverLibraryPath, "%s", library);
    std::string a;
    for (const std::string& p : pairs) a += p + '\0';
    // The attribute string ends in a second NUL: "DSN=old" and "Database=D1" become
    // DSN=old\0Database=D1\0\0.
    a += '\0';
    nd* list = nullptr;
    if (convertAttributeStringToLinkedList(&list, a.c_str())) return -3;
    bool ran = false;
    // Set before invokeBackend because that call stays in the dialog's modal loop; the timer is
    // the way for the steps to act inside it.
    after(100, [&] {
      steps();
      ran = true;
      // Whatever the steps left, the dialog ends.
      if (shellDB2Config && XtIsManaged(shellDB2Config)) after(50, [] { click("btnCancel"); });
    });
    // Ends the loop if the dialog hangs. When it fires before the steps have finished, ran is
    // still false and the caller gets -2; -3 means the record or the list could not be made.
    XtIntervalId guard = after(8000, [] { exit_dialog_loop(); });
    // Hands over both record and list, so neither is used or freed here afterwards.
    int rc = invokeBackend(shell_, r, list);
    cancel(guard);
    return ran ? rc : -2;
  }
  // Lists a section's key names joined by commas in the order they are stored, so a comparison
  // checks order as well as content. A missing section gives an empty string.
  std::string keys(const char* section, const char* file = "odbc.ini") {
    flushUnixOdbcReadCache(home());
    char names[8192] = {};
    SQLGetPrivateProfileString(section, nullptr, "", names, sizeof names, file);
    std::string out;
    // With a null key the call returns the names one after another, each ended by NUL and the last
    // followed by an empty one: A\0B\0\0 becomes "A,B".
    for (const char* k = names; *k; k += strlen(k) + 1) out += std::string(out.empty() ? "" : ",") + k;
    return out;
  }
};

// The keys a save writes, in the order it writes them. DSN is absent because it becomes the
// section name, and Driver is added by the tests since it follows any extra keys.
const char kTableKeys[] =
    "Description,IpAddress,TcpPort,Location,Database,Collection,AddStringToCreateTable,AlternateID,CatalogSchema,"
    "LogonID,CharsetFor65535,GSSClient,DefaultIsolationLevel,ReportCodePageConversionErrors,AuthenticationMethod,"
    "XMLDescribeType,ApplicationUsingThreads,UseCurrentSchema,WithHold,IANAAppCodePage,PackageNamePrefix,"
    "GrantAuthid,DynamicSections,PackageCollection,PackageOwner,GrantExecute,ConnectionRetryDelay,"
    "AlternateServers,ConnectionRetryCount,LoadBalancing,TrustStore,TrustStorePassword,HostNameInCertificate,"
    "ValidateServerCertificate,EncryptionMethod";

TEST_F(Db2DialogTest, FillRenameAndSave) {
  std::string stored = scrambledValue("tp");
  int rc = run({"DSN=old", "DefaultIsolationLevel=7", "GrantExecute=0", "TrustStorePassword=" + stored,
                "KeyStore=/k/ks.p12", "SSLLibName=libssl.so.3"},
               [&] {
                 Widget iso = field("DefaultIsolationLevel");
                 // The stored 7 is not taken over: the list shows item 1, and "1" is what the save
                 // writes below.
                 EXPECT_EQ(setupSelectedItem(iso), "1 - READ COMMITED");
                 EXPECT_FALSE(XtIsSensitive(field("GrantAuthid")));
                 EXPECT_FALSE(XmToggleButtonGetState(field("GrantExecute")));
                 ASSERT_NE(truststorePasssword, nullptr);
                 // The stored form has been decoded by now; the global holds the clear text while
                 // the dialog is open.
                 EXPECT_STREQ(truststorePasssword, "tp");
                 EXPECT_EQ(setupFieldText(field("DSN")), "old");
                 EXPECT_STREQ(XtName(XtParent(field("DSN"))), "formGeneral");
                 setupSetFieldText(field("DSN"), "new");
                 setupSetFieldText(field("Description"), "my source");
                 click("btnOK");
               });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(driDsnNameL, nullptr);
  EXPECT_EQ(keyValNodeHeadL, nullptr);
  // Changing the name is a rename: the old section and its entry in the list of data sources are
  // both gone.
  EXPECT_EQ(keys("old"), "");
  EXPECT_EQ(iniValue("ODBC Data Sources", "old"), "<none>");
  // KeyStore and SSLLibName have no place in the dialog's table, yet they survive the save, after
  // the table's own keys and before Driver.
  EXPECT_EQ(keys("new"), std::string(kTableKeys) + ",KeyStore,SSLLibName,Driver");
  // Keys that were neither handed in nor edited are expected with the dialog's defaults, for
  // example TcpPort 50000 and DynamicSections 200.
  const char* expected[][2] = {{"Description", "my source"}, {"IpAddress", "localhost"}, {"TcpPort", "50000"},
                               {"Location", ""}, {"GSSClient", "native"}, {"DefaultIsolationLevel", "1"},
                               {"ReportCodePageConversionErrors", "0"}, {"AuthenticationMethod", "0"},
                               {"XMLDescribeType", "-10"}, {"ApplicationUsingThreads", "1"},
                               {"UseCurrentSchema", "0"}, {"WithHold", "1"}, {"IANAAppCodePage", "4"},
                               {"PackageNamePrefix", "KW"}, {"GrantAuthid", "PUBLIC"}, {"DynamicSections", "200"},
                               {"PackageCollection", "NULLID"}, {"GrantExecute", "0"},
                               {"ConnectionRetryDelay", "3"}, {"ConnectionRetryCount", "0"},
                               {"LoadBalancing", "0"}, {"ValidateServerCertificate", "1"},
                               {"EncryptionMethod", "0"}, {"KeyStore", "/k/ks.p12"},
                               {"SSLLibName", "libssl.so.3"}, {"Driver", WD_RECDRIVER_PATH}};
  for (auto& e : expected) EXPECT_EQ(iniValue("new", e[0]), e[1]) << e[0];
  EXPECT_EQ(iniValue("new", "TrustStorePassword"), stored);
  EXPECT_EQ(iniValue("ODBC Data Sources", "new"), "DB2 Desc");
}

// Toggles are on unless "0"; a stored number selects its item and runs the
// page's sensitivity, also one the kind's list lacks.
TEST_F(Db2DialogTest, FillTogglesAndSelections) {
  // WithHold=off is saved as "1", because any value but "0" counts as on. The two keys in lower
  // case show that names are matched without regard to case and saved in the table's spelling.
  int rc = run({"DSN=old", "WithHold=off", "UseCurrentSchema=yes", "LoadBalancing=0", "AuthenticationMethod=4",
                "EncryptionMethod=1", "XMLDescribeType=-4", "reportcodepageconversionerrors=2", "ipaddress=db.host"},
               [&] {
                 EXPECT_TRUE(XtIsSensitive(txtGssLibSectab));
                 EXPECT_TRUE(XtIsSensitive(txtTrustStoreSectab));
                 EXPECT_EQ(setupFieldText(field("IpAddress")), "db.host");
                 click("btnOK");
               });
  EXPECT_EQ(rc, 0);
  const char* expected[][2] = {{"WithHold", "1"},          {"UseCurrentSchema", "1"},
                               {"LoadBalancing", "0"},     {"AuthenticationMethod", "4"},
                               {"EncryptionMethod", "1"},  {"XMLDescribeType", "-4"},
                               {"ReportCodePageConversionErrors", "2"}, {"IpAddress", "db.host"}};
  for (auto& e : expected) EXPECT_EQ(iniValue("old", e[0]), e[1]) << e[0];
  EXPECT_EQ(keys("old"), std::string(kTableKeys) + ",Driver");
}

// OK with a name the installer refuses keeps the dialog; Apply and OK then
// save from the widgets, and the list is freed once.
TEST_F(Db2DialogTest, RefusedNameKeepsTheDialog) {
  // The whole file is kept so that a refused save can be shown to have changed nothing, not even
  // its layout.
  std::string before = stubReadAll(home() + "/.odbc.ini");
  int rc = run({"DSN=old"}, [&] {
    setupSetFieldText(field("DSN"), "a[b");
    click("btnOK");
    EXPECT_EQ(shownMessage(), "24049");
    EXPECT_TRUE(XtIsManaged(shellDB2Config));
    // The record has to outlive the refusal, since the dialog goes on working with it.
    EXPECT_NE(driDsnNameL, nullptr);
    EXPECT_EQ(stubReadAll(home() + "/.odbc.ini"), before);
    setupSetFieldText(field("DSN"), "");
    click("btnApply");
    EXPECT_EQ(shownMessage(), "24049");
    setupSetFieldText(field("DSN"), "good");
    click("btnApply");
    // Apply must leave the list in place: the OK that follows saves from it again, and the list is
    // released once, when the dialog ends.
    EXPECT_NE(keyValNodeHeadL, nullptr);
    click("btnOK");
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(iniValue("new", "TcpPort"), "<none>");
  EXPECT_EQ(iniValue("good", "TcpPort"), "50000");
  // Apply already renamed old to good, so OK found the data source under its new name.
  EXPECT_EQ(keys("old"), "");
}

// A save the glue refuses says what it refused and keeps the dialog; a
// name handed in invalid and corrected saves as a new data source.
TEST_F(Db2DialogTest, RefusedSaveSaysWhy) {
  std::string before = stubReadAll(home() + "/.odbc.ini");
  int rc = run({"DSN=bad[x]"}, [&] {
    setupSetFieldText(field("DSN"), "good");
    // 1000 characters are more than the save accepts for a value; the message is expected to name
    // the key at fault.
    setupSetFieldText(field("Description"), std::string(1000, 'd').c_str());
    click("btnOK");
    EXPECT_EQ(shownMessage(), "7334 Description");
    EXPECT_TRUE(XtIsManaged(shellDB2Config));
    EXPECT_EQ(stubReadAll(home() + "/.odbc.ini"), before);
    setupSetFieldText(field("Description"), "short");
    click("btnOK");
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(iniValue("good", "Description"), "short");
  EXPECT_EQ(iniValue("ODBC Data Sources", "good"), "DB2 Desc");
  // The name handed in was not an existing data source, so correcting it is no rename and [old]
  // keeps its contents.
  EXPECT_EQ(iniValue("old", "IpAddress"), "h");
}

// Every page fits the notebook with the catalogue's texts: no widget past
// its page or over another, no label cut, every tab shown.
TEST_F(Db2DialogTest, EveryPageFits) {
  // With the catalogue the labels have their real texts and widths instead of bare numbers, which
  // is what the layout check needs.
  setenv("KW_INSTALLDIR", WD_BUILD_DIR, 1);
  run({"DSN=old"}, [&] {
    Widget notebook = XtNameToWidget(shellDB2Config, "*tabManager1");
    // Inside the lambda a failed ASSERT leaves the steps alone; run still goes on to cancel the
    // dialog.
    ASSERT_NE(notebook, nullptr);
    EXPECT_EQ(notebookFaults(notebook, "db2-layout"), "");
  });
  unsetenv("KW_INSTALLDIR");
}

TEST_F(Db2DialogTest, FileDataSource) {
  std::string path = home() + "/x.dsn";
  int rc = run({"DSN=ignored", "Database=D1"}, [&] {
    // For a file data source the name field shows the path and is locked, and the DSN attribute
    // handed in is disregarded.
    EXPECT_EQ(setupFieldText(field("DSN")), path);
    EXPECT_FALSE(XtIsSensitive(field("DSN")));
    click("btnOK");
  }, 1, path.c_str());
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(iniValue("ODBC", "Database", path.c_str()), "D1");
  EXPECT_EQ(iniValue("ODBC", "TcpPort", path.c_str()), "50000");
  // In a file data source Driver holds the driver's description, where odbc.ini holds the path of
  // its library.
  EXPECT_EQ(iniValue("ODBC", "Driver", path.c_str()), "DB2 Desc");
  EXPECT_EQ(iniValue("ignored", "Database"), "<none>");
}

// An undecodable stored password names its key; the rest is still read.
TEST_F(Db2DialogTest, UndecodableStoredPassword) {
  // The literal is split after \xff because a hex escape takes in every hex digit that follows;
  // unsplit, it would swallow "12" as well.
  int rc = run({"DSN=old", "TrustStorePassword=\xff" "12G4", "Database=after"}, [&] {
    EXPECT_EQ(shownMessage(), "24300 TrustStorePassword");
    // Shown over the dialog, not beneath it.
    EXPECT_GT(stackPosition(dialog), stackPosition(shellDB2Config));
    EXPECT_STREQ(truststorePasssword ? truststorePasssword : "", "");
    EXPECT_EQ(setupFieldText(field("Database")), "after");
    click("btnCancel");
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(Db2DialogTest, LocationCollectionDatabase) {
  run({"DSN=old"}, [&] {
    Widget loc = field("Location"), col = field("Collection"), db = field("Database");
    EXPECT_TRUE(XtIsSensitive(loc) && XtIsSensitive(col) && XtIsSensitive(db));
    // A Database locks both Location and Collection, while a Collection, further down, locks
    // Database and leaves Location open. Clearing Database first is what frees the Collection
    // field for the second half.
    setupSetFieldText(db, "D");
    EXPECT_FALSE(XtIsSensitive(loc));
    EXPECT_FALSE(XtIsSensitive(col));
    setupSetFieldText(db, "");
    setupSetFieldText(col, "C");
    EXPECT_TRUE(XtIsSensitive(loc));
    EXPECT_FALSE(XtIsSensitive(db));
    // The last argument asks for the value-changed callbacks; with False there the toggle would
    // flip and GrantAuthid would keep its old state.
    XmToggleButtonSetState(field("GrantExecute"), False, True);
    EXPECT_FALSE(XtIsSensitive(field("GrantAuthid")));
    XmToggleButtonSetState(field("GrantExecute"), True, True);
    EXPECT_TRUE(XtIsSensitive(field("GrantAuthid")));
  });
}

// Memory that runs out while the stored password is read: the
// out-of-memory dialog, whose OK ends the dialog with 1.
TEST_F(Db2DialogTest, MemoryFailureWhileFilling) {
  std::string stored = scrambledValue("tp");
  // Built by hand instead of through run, because record and list must exist before allocations
  // start to fail.
  driverDSNName* r = PopulateDriverDSNStruct("DB2 Desc", nullptr, ODBC_CONFIG_DSN, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(r, nullptr);
  std::string a = "DSN=old";
  a += '\0';
  a += "TrustStorePassword=" + stored;
  a += '\0';
  a += '\0';
  nd* list = nullptr;
  ASSERT_EQ(convertAttributeStringToLinkedList(&list, a.c_str()), 0);
  std::string shown;
  after(100, [&] {
    // Allocation has to work again before the message is read and its OK callback runs. Pressing
    // that OK ends the modal loop, so invokeBackend can return.
    zuAllocSeam::reset();
    shown = shownMessage();
    if (dialog) XtCallCallbacks(dialog, XmNokCallback, nullptr);
  });
  XtIntervalId guard = after(5000, [] { exit_dialog_loop(); });
  // Every allocation of the library's own fails from here on.
  zuAllocSeam::failAfter(0);
  int rc = invokeBackend(shell_, r, list);
  zuAllocSeam::reset();
  cancel(guard);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(shown, "7312");
  EXPECT_EQ(driDsnNameL, nullptr);
}

// A library without createPackage is said so; the logon dialog stays for
// another try.
TEST_F(Db2DialogTest, LibraryWithoutCreatePackage) {
  run({"DSN=old"}, [&] {
    // User and password are both filled in because the logon checks them first; BindTest shows
    // 24250 and 24251 when one is missing.
    setupSetFieldText(txtUserNameSectab, "u");
    click("btndb2modBind");
    ASSERT_NE(shellModBindLogon, nullptr);
    setupSetFieldText(XtNameToWidget(shellModBindLogon, "*txtModPassword"), "pw");
    XtCallCallbacks(XtNameToWidget(shellModBindLogon, "btnModLogin"), XmNactivateCallback, nullptr);
    EXPECT_EQ(shownMessage(), "24122");
    // Here the logon dialog stays open, unlike in the rows of BindTest, where it is gone after the
    // login button. It therefore takes a Cancel to close it, which also clears the password.
    EXPECT_NE(shellModBindLogon, nullptr);
    XtCallCallbacks(XtNameToWidget(shellModBindLogon, "btnModCancel"), XmNactivateCallback, nullptr);
    EXPECT_EQ(shellModBindLogon, nullptr);
    EXPECT_EQ(passwd, nullptr);
  }, 0, nullptr, WD_RECDRIVER_PATH);
}

// Each page's help opens its topic of the driver's help.
TEST_F(Db2DialogTest, HelpTopics) {
  std::ofstream(home() + "/.odbcinst.ini") << "[DB2 Desc]\nDriver=/x.so\nHelpRootDirectory=/h\n";
  wwHelpForget();
  run({"DSN=old"}, [&] {
    for (const char* page : {"formGeneral", "formAdvanced", "formSecurityTab", "formBind", "formFailover"}) {
      Widget help = XtNameToWidget(shellDB2Config, (std::string("*") + page + ".btnHelp").c_str());
      // The Security page names its help button differently from the other pages, hence the second
      // lookup.
      if (!help) help = XtNameToWidget(shellDB2Config, (std::string("*") + page + ".btnSectabHelp").c_str());
      ASSERT_NE(help, nullptr) << page;
      XtCallCallbacks(help, XmNactivateCallback, nullptr);
    }
  });
  std::string calls = wwHelpCalls();
  for (const char* topic : {"db2general", "db2advanced", "db2security", "db2bind", "db2fail"})
    EXPECT_NE(calls.find(std::string("DisplayHelp(ODBC,") + topic + ")"), std::string::npos) << calls;
}

// No timer is needed: without a parent the call returns 1 before any loop starts.
TEST_F(Db2DialogTest, NoParent) {
  driverDSNName* r = PopulateDriverDSNStruct("DB2 Desc", nullptr, ODBC_ADD_DSN, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(invokeBackend(nullptr, r, nullptr), 1);
}

// ---- the Test Connect string ----

struct StringRow {
  const char* name;
  std::vector<std::string> pairs;
  // The text "<null>" stands for a null result, meaning that no string could be built.
  const char* expected;
};

class ConnectionStringTest : public ZuTestEnv, public ::testing::WithParamInterface<StringRow> {};

TEST_P(ConnectionStringTest, Built) {
  std::string a;
  for (const std::string& p : GetParam().pairs) a += p + '\0';
  a += '\0';
  nd* list = nullptr;
  ASSERT_EQ(convertAttributeStringToLinkedList(&list, a.c_str()), 0);
  char* s = createConnectionString("DB2 Desc", list);
  EXPECT_EQ(s ? std::string(s) : "<null>", GetParam().expected);
  // Also reached with null in the Undecodable row, so freeConnectionString has to accept it.
  freeConnectionString(s);
  FreeLinkedList(list);
}

// A Location drops Database; without one, Database wins over Collection. The failover keys get
// fixed values whatever was set, so a retry count of 9 turns into 0, and other empty values are
// left out. Values with a brace or with a blank at either end are put in braces and a closing
// brace is doubled: x}y becomes {x}}y}. A semicolon also forces braces, as in {t;p}, but a key
// that contains one is left out whole, since it would split the string. A password that cannot be
// decoded yields no string.
const StringRow kStringRows[] = {
    {"AllThree", {"DSN=d", "Location=L", "Database=D", "Collection=C", "TcpPort=1"},
     "DRIVER={DB2 Desc};DSN=d;Location=L;Collection=C;TcpPort=1;"},
    {"NoLocation", {"DSN=d", "Location=", "Database=D", "Collection=C"}, "DRIVER={DB2 Desc};DSN=d;Database=D;"},
    {"Fixed",
     {"AlternateServers=(a:1)", "LoadBalancing=1", "ConnectionRetryCount=9", "ConnectionRetryDelay=7", "Empty="},
     "DRIVER={DB2 Desc};AlternateServers=;LoadBalancing=0;ConnectionRetryCount=0;ConnectionRetryDelay=3;"},
    {"PasswordInClear", {"TrustStorePassword=" + scrambledValue("t;p"), "LogonID=u"},
     "DRIVER={DB2 Desc};TrustStorePassword={t;p};LogonID=u;"},
    {"EmptyPasswordLeftOut", {"TrustStorePassword="}, "DRIVER={DB2 Desc};"},
    {"Braced", {"A=x}y", "B= lead", "C=tail ", "D={z", "E=plain"},
     "DRIVER={DB2 Desc};A={x}}y};B={ lead};C={tail };D={{z};E=plain;"},
    {"KeyThatWouldSplit", {"K;X=1", "L=2"}, "DRIVER={DB2 Desc};L=2;"},
    {"Undecodable", {"TrustStorePassword=\xff" "ZZ"}, "<null>"},
};

// The row name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Strings, ConnectionStringTest, ::testing::ValuesIn(kStringRows),
                         [](const ::testing::TestParamInfo<StringRow>& i) { return std::string(i.param.name); });

// ---- Test Connect through the manager ----

struct OutcomeRow {
  const char* name;
  const char* script;  // WD_RECDRIVER_CONNECT
  const char* shown;
};

class TestConnectOutcome : public Db2DialogTest, public ::testing::WithParamInterface<OutcomeRow> {};

TEST_P(TestConnectOutcome, Shown) {
  std::string log = home() + "/driver.log";
  // Set before the dialog runs, because the stub driver is called during the click and reads its
  // orders from the environment.
  setenv("WD_RECDRIVER_LOG", log.c_str(), 1);
  if (GetParam().script) setenv("WD_RECDRIVER_CONNECT", GetParam().script, 1);
  run({"DSN=old"}, [&] {
    setupSetFieldText(field("DSN"), "tc");
    setupSetFieldText(field("Location"), "L");
    setupSetFieldText(field("Collection"), "C");
    setupSetFieldText(field("Database"), "D");
    setupSetFieldText(txtTrustStorePwdSecTab, "tp");
    click("btnTestConnect");
    std::string shown = shownMessage();
    // A substring search, because a refusal's text may come with prefixes added by the driver
    // manager around the driver's own words.
    EXPECT_NE(shown.find(GetParam().shown), std::string::npos) << shown;
  });
  std::string seen = stubReadAll(log);
  EXPECT_NE(seen.find("DRIVER={DB2 Desc};DSN=tc;IpAddress=localhost;TcpPort=50000;Location=L;Collection=C;"),
            std::string::npos)
      << seen;
  // The Database field was filled, but the Location is not empty and takes its place, the same
  // rule as in the AllThree row above.
  EXPECT_EQ(seen.find("Database="), std::string::npos) << seen;
  EXPECT_NE(seen.find("AlternateServers=;"), std::string::npos) << seen;
  EXPECT_NE(seen.find("TrustStorePassword=tp;"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("PackageOwner="), std::string::npos) << seen;
  // Saved first.
  EXPECT_EQ(iniValue("tc", "Location"), "L");
}

// A null script lets the stub connect, which shows 24094. "nodata" is what a cancelled logon
// prompt returns: no connection, and no message either.
INSTANTIATE_TEST_SUITE_P(Outcomes, TestConnectOutcome,
                         ::testing::Values(OutcomeRow{"Connected", nullptr, "24094"},
                                           OutcomeRow{"Refused", "error:no such host", "no such host"},
                                           OutcomeRow{"Cancelled", "nodata", "<none>"}),
                         [](const ::testing::TestParamInfo<OutcomeRow>& i) { return std::string(i.param.name); });

// ---- Bind ----

struct BindRow {
  const char* name;
  const char* user;      // Security page user name
  const char* password;  // typed, null for none
  const char* result;    // WD_PKGSTUB_RESULT
  bool library;          // the stand-in, else a missing file
  const char* shown;
  const char* title;
  // Whether createPackage is reached. For the rows with false the log must stay empty.
  bool called;
};

class BindTest : public Db2DialogTest, public ::testing::WithParamInterface<BindRow> {};

TEST_P(BindTest, Outcome) {
  const BindRow& r = GetParam();
  std::string log = home() + "/pkg.log";
  setenv("WD_PKGSTUB_LOG", log.c_str(), 1);
  setenv("WD_PKGSTUB_OUTPUT", "Packages created and bound.\nsecond line\n", 1);
  if (r.result) setenv("WD_PKGSTUB_RESULT", r.result, 1);
  // A file data source: its name (the path) is past 128 bytes, which the
  // installer would refuse for a DSN.
  std::string dsn = home() + "/" + std::string(140, 'd') + ".dsn";
  std::string missing = home() + "/none.so";
  run({"DSN=old"}, [&] {
    setupSetFieldText(txtUserNameSectab, r.user);
    click("btndb2modBind");
    ASSERT_NE(shellModBindLogon, nullptr);
    EXPECT_STREQ(XtName(shellModBindLogon), "dbrowse");
    Widget user = XtNameToWidget(shellModBindLogon, "*txtModUserName");
    // The logon dialog offers the Security page's user in capitals: dbUser appears as DBUSER and
    // is passed on that way.
    std::string upper = r.user;
    for (char& c : upper) c = static_cast<char>(toupper(c));
    EXPECT_EQ(setupFieldText(user), upper);
    if (r.password) setupSetFieldText(XtNameToWidget(shellModBindLogon, "*txtModPassword"), r.password);
    XtCallCallbacks(XtNameToWidget(shellModBindLogon, "btnModLogin"), XmNactivateCallback, nullptr);
    EXPECT_EQ(shellModBindLogon, nullptr);
    EXPECT_EQ(shownMessage(), r.shown);
    if (dialog) {
      // The title tells success from failure: Created and Failed show the same text, and the
      // stub's result of -1 alone changes 24186 to 7308.
      EXPECT_EQ(xmString(dialog, XmNdialogTitle), r.title);
    }
    // The typed password must not outlive the login, whichever way it ended.
    EXPECT_EQ(passwd, nullptr);
  }, 1, dsn.c_str(), r.library ? WD_PKGSTUB_PATH : missing.c_str());
  std::string seen = stubReadAll(log);
  if (!r.called) {
    EXPECT_EQ(seen, "");
    return;
  }
  std::vector<std::string> lines;
  // Each newline ends one entry, so empty entries are kept and text after the last newline is
  // dropped: "a\n\n" gives "a" and "".
  for (size_t at = 0, next; (next = seen.find('\n', at)) != std::string::npos; at = next + 1)
    lines.push_back(seen.substr(at, next - at));
  ASSERT_EQ(lines.size(), 9u) << seen;
  EXPECT_EQ(lines[0], "createPackage");
  // The path is longer than 128 characters, and createPackage gets its first 128.
  EXPECT_EQ(lines[1], dsn.substr(0, 128));
  EXPECT_EQ(lines[2], "-uid");
  EXPECT_EQ(lines[3], "DBUSER");
  EXPECT_EQ(lines[4], "-pwd");
  EXPECT_EQ(lines[5], r.password);
  EXPECT_EQ(lines[6], "-output");
  // The output file lies under home() and must be gone by now, since its text has already been
  // moved into the message.
  EXPECT_EQ(lines[7].compare(0, home().size(), home()), 0) << lines[7];
  struct stat st;
  EXPECT_NE(stat(lines[7].c_str(), &st), 0) << "left behind: " << lines[7];
  EXPECT_EQ(lines[8], "");
}

// NoUser and NoPassword stop before the library is called; NoLibrary names a file that does not
// exist and ends with the same message, 24122, as a library that lacks createPackage.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, BindTest,
    ::testing::Values(BindRow{"Created", "dbUser", "pw", nullptr, true, "Packages created and bound.", "24186", true},
                      BindRow{"Failed", "dbUser", "pw", "-1", true, "Packages created and bound.", "7308", true},
                      BindRow{"NoUser", "", "pw", nullptr, true, "24250", "7308", false},
                      BindRow{"NoPassword", "dbUser", nullptr, nullptr, true, "24251", "7308", false},
                      BindRow{"NoLibrary", "dbUser", "pw", nullptr, false, "24122", "7308", false}),
    [](const ::testing::TestParamInfo<BindRow>& i) { return std::string(i.param.name); });

}  // namespace
