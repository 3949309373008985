// The peer against TDS clients that nobody here wrote: the system's tsql
// under 7.0 and 4.2, and the same package's ODBC driver through unixODBC's
// isql. Each run has a private client configuration file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "tdspeer.h"
#include "zuisql.h"
#include "zutestenv.h"

using namespace tdspeer;

namespace {

// Every test starts a Peer in the test's own process, runs an installed client program against its
// port and then checks two sides: what the client printed, and what the peer recorded of requests,
// packets and errors. The fixture's run writes the batch to a file, sets the environment and
// collects output and exit status; tsql and runAll build on it. The parameterized suites repeat
// one test body for several protocol versions and clients.
const char* const kTsql = "/usr/bin/tsql";
const char* const kIsql = "/usr/bin/isql";
const char* const kTdsOdbc = "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so";

// All files of a run, configuration, input and output, lie under home(), and the client is pointed
// there by its environment.
class FreeTdsTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    for (const char* p : {kTsql, kIsql, kTdsOdbc}) {
      struct stat st;
      // A fatal failure in SetUp keeps the test body from running, so a missing program is
      // reported by its path and not as odd client output.
      ASSERT_EQ(stat(p, &st), 0) << p << " is missing: scripts/install-deps.sh installs it";
    }
    // The client's configuration file is ours, never the system's.
    write("freetds.conf", "[global]\n");
  }
  void write(const std::string& name, const std::string& text) {
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before a client reads it.
    std::ofstream(home() + "/" + name) << text;
  }
  // A file that can't be opened reads as an empty string, so the checks on the output fail
  // instead.
  std::string read(const std::string& name) {
    std::ifstream f(home() + "/" + name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Runs a program with the batch as its input; its output, and its exit
  // status in *status.
  std::string run(const char* program, std::vector<const char*> args, const std::string& input,
                  const std::string& tdsVersion, int* status) {
    write("input.sql", input);
    // HOME is set as well because unixODBC looks for .odbc.ini in the user's home directory.
    std::vector<std::string> env = {"FREETDSCONF=" + home() + "/freetds.conf", "HOME=" + home()};
    // The ODBC runs pass an empty version and give it as TDS_Version in .odbc.ini instead.
    if (!tdsVersion.empty()) env.push_back("TDSVER=" + tdsVersion);
    const std::string in = home() + "/input.sql", out = home() + "/output.txt";
    // A negative result or an end by signal becomes status -1, so the tests' check for 0 catches
    // both.
    int ws = zutest::runIsql(args, env, out.c_str(), program, in.c_str(), "");
    *status = ws >= 0 && WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return read("output.txt");
  }
  std::string tsql(const Peer& peer, const std::string& version, const std::string& batch, int* status) {
    // The string needs a name of its own: the argument list holds only a pointer into it, which
    // must stay valid until the client has ended.
    const std::string port = std::to_string(peer.port());
    return run(kTsql, {"-H", "127.0.0.1", "-p", port.c_str(), "-U", "sa", "-P", "Secret1"}, batch, version, status);
  }
};

// Matches don't overlap. A pattern with a newline at both ends therefore misses every second one
// of adjacent equal lines, as they share a newline. The text looked for must not be empty, or the
// search would never move on.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
  return n;
}

std::vector<PacketRecord> packetsOfType(Peer& peer, uint8_t type) {
  std::vector<PacketRecord> out;
  for (PacketRecord& p : peer.packets())
    if (p.packet.type == type) out.push_back(p);
  return out;
}

// One list for a whole session lets a test compare the order of requests and notice extra ones in
// a single check. A login has no batch text to show, so a fixed word takes its place.
std::vector<std::string> texts(const std::vector<Request>& requests) {
  std::vector<std::string> out;
  for (const Request& r : requests) out.push_back(r.kind == Kind::Login ? "login" : r.text);
  return out;
}

TEST_F(FreeTdsTest, Tsql70LogsInAndPrintsTheScriptedRow) {
  // The reply is encoded when the step is made, so the version given here must be the one the
  // client is told to use.
  Peer peer({step(Kind::Language, "select 1", resultSet({{"", Type::Int4}}, {{"1"}}, kTds70))});
  int status;
  const std::string out = tsql(peer, "7.0", "select 1\ngo\nexit\n", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("\n1\n(1 row affected)"), std::string::npos) << out;
  std::vector<PacketRecord> login = packetsOfType(peer, kLogin7Packet);
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0].packet.status, kEndOfMessage);
  // Behind the 4-byte length of the login record comes the protocol version, low byte first:
  // 0x70000000 is sent as 00 00 00 70.
  EXPECT_EQ(login[0].packet.payload.substr(4, 4), hex("00 00 00 70"));
  std::vector<Request> r = peer.requests(Kind::Login);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].login.user, "sa");
  EXPECT_EQ(r[0].login.password, "Secret1");
  // An empty list shows that the scripted step was really used, not some default reply.
  EXPECT_TRUE(peer.unused().empty());
  // The message after the check is evaluated only when the check fails, so taking element 0 is
  // fine with an empty list.
  EXPECT_TRUE(peer.errors().empty()) << peer.errors()[0];
}

TEST_F(FreeTdsTest, Tsql42SendsItsLoginInTwoPacketsAndPrintsTheRow) {
  Peer peer({step(Kind::Language, "select 1", resultSet({{"", Type::Int4}}, {{"1"}}, kTds42))});
  int status;
  const std::string out = tsql(peer, "4.2", "select 1\ngo\nexit\n", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("\n1\n(1 row affected)"), std::string::npos) << out;
  std::vector<PacketRecord> login = packetsOfType(peer, kLogin42Packet);
  // An assertion, not an expectation, since the lines below index both packets.
  ASSERT_EQ(login.size(), 2u);
  EXPECT_EQ(login[0].packet.status, 0) << "the first login packet ends no message";
  EXPECT_EQ(login[1].packet.status, kEndOfMessage);
  std::vector<Request> r = peer.requests();
  // The client's own query is answered by the default DONE.
  EXPECT_EQ(texts(r), (std::vector<std::string>{"login", "select @@spid ", "select 1\n"}));
  // The comparison above lets the test go on after a mismatch, so the list must be known to have
  // an element before r[0] is read.
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r[0].login.version, kTds42);
  // In the 4.2 login the version stands in reading order, unlike the reversed bytes of 7.0.
  EXPECT_EQ(r[0].login.versionBytes, hex("04 02 00 00"));
  EXPECT_EQ(r[0].login.user, "sa");
  EXPECT_EQ(r[0].login.password, "Secret1");
  EXPECT_TRUE(peer.errors().empty());
}

TEST_F(FreeTdsTest, TheOdbcDriverThroughIsqlPrintsTheTable) {
  Options o;
  // No steps are scripted in this test: the rows come from the peer's own table, which this option
  // turns on.
  o.tableMode = true;
  Peer peer({}, o);
  // Three names have to agree: the section [PeerTDS] here, the Driver entry of .odbc.ini, and the
  // data source [peer] that isql gets as its argument.
  write("odbcinst.ini", std::string("[PeerTDS]\nDriver=") + kTdsOdbc + "\n");
  write(".odbc.ini", "[peer]\nDriver=PeerTDS\nServer=127.0.0.1\nPort=" + std::to_string(peer.port()) +
                         "\nTDS_Version=7.0\n");
  int status;
  const std::string out = run(kIsql, {"-v", "-b", "-e", "peer", "sa", "Secret1"}, "select * from t\n", "", &status);
  EXPECT_EQ(status, 0) << out;
  // The blank after the short numbers matters: "| 1 " can't match the cell that starts with 1999,
  // nor "| 2 " one that starts with 2024.
  for (const char* cell : {"| 1 ", "| alpha ", "| 12.50 ", "| 2024-01-02 03:04:05.000", "| 2 ", "| beta ",
                           "| 2024-02-29 23:59:59.997", "| 3 ", "| gamma ", "| -7.25 ", "| 1999-12-31 00:00:00.000"})
    EXPECT_NE(out.find(cell), std::string::npos) << cell << " in\n" << out;
  EXPECT_NE(out.find("3 rows fetched"), std::string::npos) << out;
  std::vector<Request> login = peer.requests(Kind::Login);
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0].login.versionBytes, hex("00 00 00 70"));
  EXPECT_EQ(login[0].login.password, "Secret1");
  EXPECT_TRUE(peer.errors().empty()) << peer.errors()[0];
}

// 200 rows of about 50 bytes: several packets of either size.
std::vector<Row> manyRows() {
  std::vector<Row> rows;
  // Number and text carry the same index, so a row put together wrongly from two packets would
  // show. At about 50 bytes each the rows make some 10000 bytes, or about 20 packets of 512.
  for (int i = 0; i < 200; i++) rows.push_back({std::to_string(i), "row text number " + std::to_string(i)});
  return rows;
}

TEST_F(FreeTdsTest, RepliesCutAt512AndAtTheNegotiatedSizeReadTheSame) {
  const std::vector<Column> cols = {{"n", Type::Int4}, {"t", Type::NVarChar, 40}};
  Step small = step(Kind::Language, "select small", resultSet(cols, manyRows(), kTds70));
  // Only this step has its packets cut at 512. The second one has the same rows and leaves the
  // size alone, so any difference in the output comes from the cutting.
  small.packetSize = 512;
  Peer peer({small, step(Kind::Language, "select negotiated", resultSet(cols, manyRows(), kTds70))});
  int status;
  const std::string out = tsql(peer, "7.0", "select small\ngo\nselect negotiated\ngo\nexit\n", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(count(out, "(200 rows affected)"), 2u) << out;
  // First, middle and last row, each expected once per result and so twice in all.
  for (const char* row : {"\n0\trow text number 0\n", "\n137\trow text number 137\n", "\n199\trow text number 199\n"})
    EXPECT_EQ(count(out, row), 2u) << row;
  std::vector<Request> login = peer.requests(Kind::Login);
  ASSERT_EQ(login.size(), 1u);
  // If the client had negotiated 512 as well, both replies would be cut alike and the test would
  // compare nothing.
  EXPECT_GT(login[0].login.packetSize, 512u) << "the negotiated size differs from the small one";
  EXPECT_TRUE(peer.unused().empty());
}

TEST_F(FreeTdsTest, ALongQueryArrivesInPacketsOfTheGrantedSizeAndIsRecordedWhole) {
  Options o;
  o.packetSize = 512;
  Peer peer({}, o);
  const std::string sql = "select '" + std::string(1000, 'x') + "'";
  int status;
  const std::string out = tsql(peer, "7.0", sql + "\ngo\nexit\n", &status);
  EXPECT_EQ(status, 0) << out;
  std::vector<Request> language = peer.requests(Kind::Language);
  ASSERT_EQ(language.size(), 1u);
  // tsql sends the line break of the batch along, so the recorded text is one character longer
  // than the query.
  EXPECT_EQ(language[0].text, sql + "\n");
  std::vector<PacketRecord> packets = packetsOfType(peer, kLanguagePacket);
  ASSERT_EQ(packets.size(), language[0].packets);
  // The query has 1009 characters, 1010 with its newline, which is 2020 bytes in UTF-16. A packet
  // of 512 has 504 bytes left after its 8-byte header; four hold 2016, so the rounded-up division
  // gives 5.
  EXPECT_EQ(packets.size(), (2 * (sql.size() + 1) + 503) / 504);
  // This client does not count packet numbers up: the peer does not ask it to.
  for (size_t i = 0; i < packets.size(); i++) {
    EXPECT_LE(packets[i].packet.length, 512);
    // Only the last packet may carry the end-of-message status; with it on an earlier one the
    // query would be cut short.
    EXPECT_EQ(packets[i].packet.status, i + 1 == packets.size() ? kEndOfMessage : 0);
  }
  EXPECT_TRUE(peer.errors().empty()) << peer.errors()[0];
}

// The benchmark modes in the client's own protocol version: the same rows
// and text under 7.0 and 4.2.
struct CannedCase {
  // The version goes to tsql as written here, and its first character also picks the test's name.
  const char* version;
  bool text;
};
// GoogleTest calls this to show the parameter in its messages. It is found through the type's
// namespace, so it has to stay beside the struct.
void PrintTo(const CannedCase& c, std::ostream* os) { *os << c.version << (c.text ? " text" : " rows"); }
class CannedRowsTest : public FreeTdsTest, public ::testing::WithParamInterface<CannedCase> {};

TEST_P(CannedRowsTest, ReadCorrectlyThroughTsql) {
  Options o;
  if (GetParam().text)
    o.textBytes = 40;  // not a whole number of the 16-byte units
  else
    o.narrowRows = 3;
  Peer peer({}, o);
  int status;
  const std::string out = tsql(peer, GetParam().version, "select * from t\ngo\nexit\n", &status);
  EXPECT_EQ(status, 0) << out;
  if (GetParam().text) {
    // 40 bytes are two whole units of 16 and the first 8 characters of a third, hence the
    // "01234567" at the end.
    EXPECT_NE(out.find("\n0123456789abcdef0123456789abcdef01234567\n"), std::string::npos) << out;
    EXPECT_NE(out.find("(1 row affected)"), std::string::npos) << out;
  } else {
    // The pattern has no newline at its end because the three rows are equal and adjacent; with
    // one, count would miss the second.
    EXPECT_EQ(count(out, "\n123456\tabcdefghijklmnop"), 3u) << out;
    EXPECT_NE(out.find("(3 rows affected)"), std::string::npos) << out;
  }
  // tsql prints a server message as "Msg" and its number, so this shows that no error came with
  // the rows.
  EXPECT_EQ(out.find("Msg "), std::string::npos) << out;
  EXPECT_TRUE(peer.errors().empty()) << peer.errors()[0];
}

INSTANTIATE_TEST_SUITE_P(Versions, CannedRowsTest,
                         ::testing::Values(CannedCase{"7.0", false}, CannedCase{"4.2", false}, CannedCase{"7.0", true},
                                           CannedCase{"4.2", true}),
                         [](const ::testing::TestParamInfo<CannedCase>& i) {
                           // Test names may hold only letters, digits and underscores, so "7.0"
                           // can't be used as it is. Each case must also get a different name,
                           // such as Tds42Text.
                           return std::string(i.param.version[0] == '7' ? "Tds70" : "Tds42") +
                                  (i.param.text ? "Text" : "Rows");
                         });

// SQL mode through both clients of the system and both protocol versions:
// a table made, filled and read back typed, the server's errors by number,
// a transaction rolled back, and the catalog answered from the schema.
struct SqlCase {
  const char* version;
  // True runs the batches through isql and the ODBC driver, false through tsql. The expected
  // output differs in form between the two.
  bool odbc;
};
void PrintTo(const SqlCase& c, std::ostream* os) { *os << c.version << (c.odbc ? " odbc" : " tsql"); }
class SqlModeTest : public FreeTdsTest, public ::testing::WithParamInterface<SqlCase> {
 protected:
  // The batches one by one: tsql's "go" after each, isql a line each.
  std::string runAll(Peer& peer, const std::vector<std::string>& batches, int* status) {
    std::string input;
    // isql takes each line as a statement of its own, so a batch must not contain a line break if
    // it is to work with both clients.
    for (const std::string& b : batches) input += GetParam().odbc ? b + "\n" : b + "\ngo\n";
    // The closing "exit" is for tsql only; isql stops at the end of its input.
    if (!GetParam().odbc) return tsql(peer, GetParam().version, input + "exit\n", status);
    write("odbcinst.ini", std::string("[PeerTDS]\nDriver=") + kTdsOdbc + "\n");
    write(".odbc.ini", "[peer]\nDriver=PeerTDS\nServer=127.0.0.1\nPort=" + std::to_string(peer.port()) +
                           "\nTDS_Version=" + GetParam().version + "\n");
    return run(kIsql, {"-v", "-b", "peer", "sa", "Secret1"}, input, "", status);
  }
};

TEST_P(SqlModeTest, RunsStatementsAgainstTheEngine) {
  Options o;
  // The database lives in memory, so each case begins without tables and "create table items"
  // can't meet one from an earlier run.
  o.sqlDatabase = ":memory:";
  Peer peer({}, o);
  int status;
  const std::string out = runAll(
      peer,
      {"create table items (id int primary key, name nvarchar(20) not null, amount decimal(10,2), "
       "made datetime, ratio float)",
       "insert into items values (1, N'alpha', 12.5, '2024-01-02 03:04:05', 0.25)",
       "insert dbo.items (id, name, amount) values (2, 'beta', -7.25)",
       "update items set ratio = 2 where id = 2",
       "select id, name, amount, made, ratio from items order by id",
       "insert into items values (1, 'again', 0, null, null)",
       "select * from missing",
       "select from where",
       "begin tran delete from items rollback tran",
       "select count(*) as n, max(name) as top_name from items",
       "exec sp_tables @table_name = 'item%'",
       "sp_columns items",
       "select top 1 name from [items] order by id desc"},
      &status);
  // Three batches are meant to fail: the second row with id 1, the missing table and the select
  // without a list. The client must carry on after each and still end with 0.
  EXPECT_EQ(status, 0) << out;
  const bool odbc = GetParam().odbc;
  // Typed values: the decimal keeps its scale, the date-time its form.
  for (const char* cell : {"alpha", "12.50", "-7.25", "0.25", "beta"}) EXPECT_NE(out.find(cell), std::string::npos) << cell << "\n" << out;
  // The same value in two forms: the ODBC driver gives seconds and milliseconds, while tsql prints
  // the short form with AM or PM.
  EXPECT_NE(out.find(odbc ? "2024-01-02 03:04:05.000" : "Jan  2 2024 03:04AM"), std::string::npos) << out;
  EXPECT_NE(out.find("Violation of PRIMARY KEY constraint 'PK_items'"), std::string::npos) << out;
  EXPECT_NE(out.find("Invalid object name 'missing'."), std::string::npos) << out;
  // The error numbers and the tab-separated rows are checked for tsql only; isql draws its results
  // as a table, so its checks look for cells.
  if (!odbc) {
    EXPECT_NE(out.find("Msg 2627"), std::string::npos) << out;
    EXPECT_NE(out.find("Msg 208"), std::string::npos) << out;
    EXPECT_NE(out.find("Msg 102"), std::string::npos) << out;
    // The refused insert added nothing and the delete was undone, so the count is 2 and the
    // greatest name "beta". A delete that stayed would give a count of 0.
    EXPECT_NE(out.find("\n2\tbeta\n"), std::string::npos) << "the rollback left both rows\n" << out;
    EXPECT_NE(out.find("master\tdbo\titems\tTABLE"), std::string::npos) << out;
    // sp_columns: DATA_TYPE and TYPE_NAME from the declared types.
    EXPECT_NE(out.find("items\tid\t4\tint\t10\t4\t0\t10\t0"), std::string::npos) << out;
    // decimal(10,2) shows as precision 10, length 12 and scale 2. The final 1 says that the column
    // takes nulls, where the key column id above has 0.
    EXPECT_NE(out.find("items\tamount\t3\tdecimal\t10\t12\t2\t10\t1"), std::string::npos) << out;
    // The highest id is 2, so the one row in descending order is "beta".
    EXPECT_NE(out.find("\nbeta\n(1 row affected)"), std::string::npos) << "TOP 1\n" << out;
  } else {
    EXPECT_NE(out.find("Incorrect syntax near"), std::string::npos) << out;
    EXPECT_NE(out.find("| 2          | beta"), std::string::npos) << out;
    EXPECT_NE(out.find("| master"), std::string::npos) << out;
    EXPECT_NE(out.find("| amount"), std::string::npos) << out;
  }
  EXPECT_TRUE(peer.errors().empty()) << peer.errors()[0];
}

// Both clients under both versions, four runs of the same batches, each with a Peer and a database
// of its own.
INSTANTIATE_TEST_SUITE_P(Clients, SqlModeTest,
                         ::testing::Values(SqlCase{"7.0", false}, SqlCase{"4.2", false}, SqlCase{"7.0", true},
                                           SqlCase{"4.2", true}),
                         [](const ::testing::TestParamInfo<SqlCase>& i) {
                           return std::string(i.param.version[0] == '7' ? "Tds70" : "Tds42") +
                                  (i.param.odbc ? "Odbc" : "Tsql");
                         });

}  // namespace
