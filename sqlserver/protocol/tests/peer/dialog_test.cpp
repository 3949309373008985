// SQLDriverConnect with the connect dialog against the TDS peer: the
// dialog library's stand-in (TDSDIALOG_DIR) follows a script, records what
// it was handed and edits the entries; the library is looked for only in
// the configured directories.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tdsconnect.h"
#include "tdsdialog.h"
#include "tdslogin.h"
#include "tdsnettest.h"

using namespace tdsw;
using tdspeer::Kind;

namespace {

// Widens each byte to one UTF-16 unit without decoding, so it is right only for ASCII text such as
// the connection strings used here.
std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Each test writes a script, starts a peer if it needs one, connects through driverConnect, then
// checks three views of the outcome: what the dialog recorded, which logins the peer received, and
// the diagnostics left on conn.
class DialogTest : public TdsTest {
 protected:
  void SetUp() override {
    TdsTest::SetUp();
    useDriverCatalogue();
    ResetDialogLibraryForTesting();
    unsetenv("ZULIB");
    unsetenv("LD_RUN_PATH");
    setenv("ZU", TDSDIALOG_DIR, 1);
    scriptPath = home() + "/dialog.script";
    recordPath = home() + "/dialog.record";
    setenv("TDSDIALOG_SCRIPT", scriptPath.c_str(), 1);
  }
  void TearDown() override {
    ResetDialogLibraryForTesting();
    unsetenv("TDSDIALOG_SCRIPT");
    unsetenv("ZU");
    // A successful connect leaves the socket open, so it is closed here while the peer still
    // exists.
    if (conn->socket) CloseServerConnection(conn);
    peer.reset();
    TdsTest::TearDown();
  }
  // The peer has to be running before the data source is written, because its port is known only
  // then. ASSERT_TRUE returns from the enclosing function, so this helper must stay void.
  void start(tdspeer::Options options = tdspeer::Options()) {
    peer = std::make_unique<tdspeer::Peer>(std::vector<tdspeer::Step>{}, options);
    ASSERT_TRUE(peer->ok());
    std::ofstream(home() + "/.odbc.ini", std::ios::app)
        << "[d]\nServerIPAddress=127.0.0.1\nServerPortNumber=" << peer->port() << "\n";
  }
  // Replaces any earlier script. The temporary stream closes at the end of the statement, so the
  // whole file is on disk before the driver connects.
  void script(const std::string& lines) { std::ofstream(scriptPath) << "record " << recordPath << "\n" << lines; }
  SQLRETURN driverConnect(const std::string& text, SQLUSMALLINT completion) {
    std::u16string in = w(text);
    SQLWCHAR out[1024] = {};
    SQLSMALLINT length = 0;
    // Any non-null window will do for the stand-in.
    return SQLDriverConnectWide(dbc, reinterpret_cast<SQLHWND>(&window), reinterpret_cast<SQLWCHAR*>(&in[0]),
                                SQL_NTS, out, 1024, &length, completion);
  }
  // What the dialog was handed (empty when it was not called).
  std::string recorded() {
    // If the dialog never ran, the file does not exist, the stream fails to open and the result is
    // an empty string.
    std::ifstream in(recordPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // One element for each login request the peer received, so the size also counts the connection
  // attempts.
  std::vector<tdspeer::Login> logins() {
    std::vector<tdspeer::Login> out;
    for (const tdspeer::Request& r : peer->requests(Kind::Login)) out.push_back(r.login);
    return out;
  }
  // Padding both sides with spaces matches whole words only: 20141 is found in "01000 20141" but
  // not in "120141".
  bool has(const std::string& list, const std::string& id) {
    return (" " + list + " ").find(" " + id + " ") != std::string::npos;
  }
  int window = 0;
  std::string scriptPath, recordPath;
  std::unique_ptr<tdspeer::Peer> peer;
};

TEST(ConnectAttributesLayout, IsTheDialogsBinaryRecord) {
  EXPECT_EQ(sizeof(ConnectAttributes), 403016u);
  EXPECT_EQ(offsetof(ConnectAttributes, connection), 32u);
  // Entries start at byte 60 and take 8196 bytes each. The focus offset below leaves room for
  // exactly 48 of them: 60 + 48 * 8196 = 393468.
  EXPECT_EQ(offsetof(ConnectAttributes, entries) + sizeof(AttributeEntry) * kKeyDatabase, 60u + 8196u * kKeyDatabase);
  EXPECT_EQ(offsetof(ConnectAttributes, focus), 393468u);
  EXPECT_EQ(offsetof(ConnectAttributes, messageText), 401732u);
}

TEST_F(DialogTest, MissingLibraryUnderPromptGives20141AndItsTextOnStandardError) {
  start();
  // A library in the working directory and in a relative library directory
  // is not taken.
  // (The search also tries each directory's parent.)
  std::string empty = home() + "/a";
  ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
  // Two levels are needed: the parent of a/nolib is the empty directory a, whereas the parent of a
  // alone would be home(), where the library is copied below.
  empty += "/nolib";
  ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
  setenv("ZU", empty.c_str(), 1);
  {
    std::ifstream from(std::string(TDSDIALOG_DIR) + "/tdsdialog.so", std::ios::binary);
    std::ofstream to(home() + "/tdsdialog.so", std::ios::binary);
    to << from.rdbuf();
  }
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(home().c_str()), 0);
  setenv("ZULIB", ".", 1);
  script("return 1\n");
  testing::internal::CaptureStderr();
  SQLRETURN rc = driverConnect("DSN=d;UID=ann;PWD=pw", SQL_DRIVER_PROMPT);
  std::string err = testing::internal::GetCapturedStderr();
  // The working directory belongs to the whole process, so it is restored before the outcome is
  // checked.
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_TRUE(has(messages(conn), "20141")) << messages(conn);
  EXPECT_NE(err.find("Cannot load the dialog library tdsdialog.so: "), std::string::npos) << err;
  EXPECT_TRUE(recorded().empty());
  EXPECT_TRUE(logins().empty());
}

TEST_F(DialogTest, MissingDatabaseUnderCompleteOpensTheDialogOnTheDatabaseField) {
  tdspeer::Options o;
  o.refuseDatabase = "nodb";
  start(o);
  // The scripted dialog replaces the refused database with master and returns 1, which accepts the
  // entries and lets the driver try again.
  script("set " + std::to_string(kKeyDatabase) + " master\nreturn 1\n");
  SQLRETURN rc = driverConnect("DSN=d;UID=ann;PWD=pw;Database=nodb", SQL_DRIVER_COMPLETE);
  EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << messages(conn);
  EXPECT_NE(conn->socket, nullptr);
  std::string seen = recorded();
  EXPECT_NE(seen.find("window=yes\ndriver=tdswire23\nkind=7\nfocus=30010\ncompletion=1\n"), std::string::npos)
      << seen;
  EXPECT_NE(seen.find("08004 (4060) The database requested cannot be opened: choose another database\n"),
            std::string::npos)
      << seen;
  // The first attempt's messages went to the dialog, not to the application.
  for (DiagnosticRecord* r = conn->head.firstDiagnostic; r; r = r->next) EXPECT_NE(r->serverNumber, 4060);
  std::vector<tdspeer::Login> l = logins();
  // The first login carries the database from the connection string and is refused; the second
  // carries the one set in the dialog.
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].database, "nodb");
  EXPECT_EQ(l[1].database, "master");
}

TEST_F(DialogTest, MissingDatabaseUnderCompleteRequiredFailsWithoutTheDialog) {
  tdspeer::Options o;
  o.refuseDatabase = "nodb";
  start(o);
  script("return 1\n");
  EXPECT_EQ(driverConnect("DSN=d;UID=ann;PWD=pw;Database=nodb", SQL_DRIVER_COMPLETE_REQUIRED), SQL_ERROR);
  EXPECT_TRUE(recorded().empty());
  EXPECT_EQ(logins().size(), 1u);
  EXPECT_EQ(conn->socket, nullptr);
  bool refused = false;
  // With no dialog to take the messages, the server's 4060 must reach the application, the reverse
  // of the SQL_DRIVER_COMPLETE case.
  for (DiagnosticRecord* r = conn->head.firstDiagnostic; r; r = r->next) refused |= r->serverNumber == 4060;
  EXPECT_TRUE(refused) << messages(conn);
}

TEST_F(DialogTest, CancelledDialogIsNoDataAndLeavesTheConnectionClosed) {
  start();
  // The script's return value decides the outcome: 1 accepts, 0 cancels and gives SQL_NO_DATA, and
  // -1 is a failure giving SQL_ERROR.
  script("return 0\n");
  EXPECT_EQ(driverConnect("DSN=d", SQL_DRIVER_PROMPT), SQL_NO_DATA);
  EXPECT_NE(recorded().find("completion=2\n"), std::string::npos) << recorded();
  EXPECT_EQ(conn->socket, nullptr);
  EXPECT_TRUE(logins().empty());
  // A failing dialog is 20141.
  script("return -1\n");
  EXPECT_EQ(driverConnect("DSN=d", SQL_DRIVER_PROMPT), SQL_ERROR);
  EXPECT_TRUE(has(messages(conn), "20141")) << messages(conn);
}

TEST_F(DialogTest, EditedEntriesReachTheLogin) {
  tdspeer::Options o;
  o.user = "ann";
  o.password = "secret";
  start(o);
  // The peer is set up with ann and secret while the connection string says bob and has no
  // password, so the login depends on the edited entries.
  script("set " + std::to_string(kKeyUID) + " ann\nset " + std::to_string(kKeyPWD) + " secret\nset " +
         std::to_string(kKeyAPP) + " editor\nreturn 1\n");
  SQLRETURN rc = driverConnect("DSN=d;UID=bob", SQL_DRIVER_PROMPT);
  EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << messages(conn);
  // The dialog saw the user name the application gave.
  EXPECT_NE(recorded().find("entry" + std::to_string(kKeyUID) + "=bob\n"), std::string::npos) << recorded();
  std::vector<tdspeer::Login> l = logins();
  // A single login shows that under SQL_DRIVER_PROMPT the dialog comes before any attempt, so bob
  // is never sent to the server.
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].user, "ann");
  EXPECT_EQ(l[0].password, "secret");
  EXPECT_EQ(l[0].app, "editor");
  EXPECT_NE(conn->socket, nullptr);
}

}  // namespace
