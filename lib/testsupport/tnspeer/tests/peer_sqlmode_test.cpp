// The SQL mode through the real module as unixODBC loads it: isql and
// pyodbc create a table, insert with parameters, read typed columns back,
// see row counts, key and table errors, commit and rollback, LOB columns
// and the catalog functions answered from the engine's schema.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "peerdes.h"
#include "peerengine.h"
#include "zutestenv.h"

// Drives real ODBC programs as child processes against a peer that runs inside the test process.
// The fixture starts the peer, writes the ODBC configuration with the peer's port into the test's
// home directory, and lets spawn() feed a program from a file and collect what it prints. The
// tests then search that text and, in some cases, the engine's own counters. One engine lives as
// long as one test, so tables outlast a reconnect within a test but never reach the next one. The
// test parameter picks the data source lines and the form of the ACCEPT.
extern char** environ;

namespace {

using tnspeer::Peer;

// A file that can't be opened reads as an empty string, so the searches of the callers then fail
// with no text to show.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The data source as a newcomer writes it (the driver's default wire
// protocol mode, the older calls) or with WireProtocolMode=2 (the combined
// call); the ACCEPT whole or in its short form.
struct SqlModeCase {
  const char* name;
  // Appended as they stand at the end of the [ora] section, so a non-empty value must bring its
  // own newline.
  const char* dsnLines;
  bool shortAccept;
};
// googletest finds this by argument lookup and prints the case's name instead of the bytes of the
// struct.
void PrintTo(const SqlModeCase& c, std::ostream* os) { *os << c.name; }

class SqlModeTest : public ZuTestEnv, public ::testing::WithParamInterface<SqlModeCase> {
 protected:
  // The order matters: the peer must be listening before .odbc.ini is written, since the file
  // carries its port.
  void SetUp() override {
    ZuTestEnv::SetUp();
    // A skip leaves SetUp at once, but TearDown still runs; the peer is then null, which its reset
    // accepts.
    if (!tnspeer::haveDes()) GTEST_SKIP() << "no single-DES entry points in libcrypto.so.3";
    ASSERT_TRUE(engine.ok()) << engine.error();
    const bool shortForm = shortAccept();
    // The peer asks this function for the steps of a session, which lets a script connect more
    // than once. It captures the fixture, so the engine must outlive the peer.
    peer = std::make_unique<Peer>([this, shortForm] { return engine.session(shortForm); }, 0);
    ASSERT_TRUE(peer->ok());
    const std::string drivers = "[ORAWIRE23]\nDriver=" ORAWIRE23_PATH "\n";
    // The same driver section goes under the plain and the dotted name, for the system and the
    // user form of the file. Each temporary stream closes at the end of its statement, so the text
    // is on disk before a child starts.
    std::ofstream(home() + "/odbcinst.ini") << drivers;
    std::ofstream(home() + "/.odbcinst.ini") << drivers;
    std::ofstream(home() + "/.odbc.ini") << "[ora]\nDriver=ORAWIRE23\nHostName=127.0.0.1\nPortNumber=" << peer->port()
                                         << "\nSID=ORCL\nLoginTimeout=2\n" << GetParam().dsnLines;
    const std::string dir = home() + "/locale/en_US/LC_MESSAGES";
    // The message catalogue goes into the usual locale layout. The && makes a failure of either
    // command fail the set-up here, not later as missing message texts.
    ASSERT_EQ(system(("mkdir -p " + dir + " && cp " ORAWIRE23_CATALOGUE " " + dir).c_str()), 0);
  }
  bool shortAccept() const { return GetParam().shortAccept; }
  void TearDown() override {
    // The peer goes first, while the engine that its function refers to still exists and before
    // the base class ends its environment.
    peer.reset();
    ZuTestEnv::TearDown();
  }
  // A program with the module's sanitizer runtime preloaded, its output in
  // *output; killed after 20 s (it then fails the test).
  int spawn(const std::vector<std::string>& args, const std::string& input, std::string* output) {
    // The inherited settings of both variables are dropped, so that the ones added below are the
    // only ones the child sees. The lengths 11 and 13 are those of the two prefixes with their
    // equals signs.
    std::vector<std::string> env;
    for (char** e = environ; *e; e++)
      if (strncmp(*e, "LD_PRELOAD=", 11) && strncmp(*e, "ASAN_OPTIONS=", 13)) env.push_back(*e);
    // The programs are not built with the sanitizer, and its runtime has to be loaded ahead of a
    // module that needs it. An empty macro means no preload.
    if (*WD_ASAN_RUNTIME) env.push_back(std::string("LD_PRELOAD=") + WD_ASAN_RUNTIME);
    // isql copies strings onto themselves; the interpreter's leaks are not the module's.
    env.push_back("ASAN_OPTIONS=detect_leaks=0:replace_str=0:intercept_strlen=0:intercept_strchr=0:intercept_strndup=0");
    std::vector<char*> envp, argv;
    // These pointers lead into the strings of env, so nothing may be added to env from here on: a
    // reallocation could leave them dangling. The same holds for a and argv below.
    for (std::string& s : env) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    // posix_spawn takes pointers to non-const characters, hence a copy of the caller's arguments.
    std::vector<std::string> a = args;
    for (std::string& s : a) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    const std::string in = home() + "/input", out = home() + "/output";
    // Files stand in for pipes on both sides, so a child that prints a lot can't block on a full
    // pipe while the parent only waits for it to end.
    std::ofstream(in) << input;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in the order they were added. Output must already lead to the file when it
    // is duplicated for errors; the other way round, errors would go to the test's own output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid;
    // No search of PATH takes place, so the first argument must be a path. A failure comes back as
    // an error number in rc, not through errno.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // On Linux -1 doesn't count as a normal exit in WIFEXITED, so callers that check it fail here
    // too. The output stays untouched.
    if (rc) return -1;
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // With WNOHANG a result of 0 means the child is still running, which keeps the polling going
    // every 20 ms.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid, SIGKILL);
        // This wait blocks to collect the killed child. The status then tells of a signal, so
        // WIFEXITED is false and the caller's check fails even if the output looked complete.
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *output = readFile(out);
    // This is the raw wait status, not the exit code: callers take it apart with WIFEXITED and
    // WEXITSTATUS.
    return status;
  }
  // Declared before the peer, and so destroyed after it, because the peer's session function uses
  // the engine.
  tnspeer::PeerEngine engine;
  std::unique_ptr<Peer> peer;
};

using SqlModeIsqlTest = SqlModeTest;

// What an application does through pyodbc.
class SqlModePyodbcTest : public SqlModeTest {
 protected:
  // A skip in the base SetUp returns only from that function, so the code below runs even then; it
  // needs neither the engine nor the peer.
  void SetUp() override {
    SqlModeTest::SetUp();
    if (access("/usr/bin/python3", X_OK) != 0 ||
        system("/usr/bin/python3 -c 'import pyodbc' > /dev/null 2>&1") != 0)
      GTEST_SKIP() << "no python3 with pyodbc";
  }
  // The script's output; it must end with status 0.
  std::string python(const char* script) {
    std::string output;
    // The lone dash makes the interpreter read its program from standard input, so a script needs
    // no quoting for a shell.
    const int status = spawn({"/usr/bin/python3", "-"}, script, &output);
    // An EXPECT, since an ASSERT can't be used in a function that returns a value. The output
    // still reaches the caller, whose own checks add to the report. An uncaught Python exception
    // gives a nonzero status and fails here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    return output;
  }
};

TEST_P(SqlModeIsqlTest, CreatesInsertsAndSelects) {
  std::string output;
  // isql takes one statement per line from its input. -b turns prompting off and -v asks for full
  // error texts.
  const int status = spawn({"/usr/bin/isql", "-b", "-v", "ora", "appuser", "secret"},
                           "create table t1 (id NUMBER(10) primary key, name VARCHAR2(20), d DATE)\n"
                           "insert into t1 values (1, 'alpha', '2024-03-05 10:20:30')\n"
                           "insert into t1 values (2, 'beta', NULL)\n"
                           "update t1 set name = name || '!'\n"
                           "select * from t1 order by id\n",
                           &output);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  // Each insert reports one row and the update reports both. The exclamation marks in the selected
  // names show that the update reached the rows.
  for (const char* v : {"SQLRowCount returns 1", "SQLRowCount returns 2", "| ID", "| NAME", "alpha!",
                        "2024-03-05 10:20:30", "beta!", "2 rows fetched"})
    EXPECT_NE(output.find(v), std::string::npos) << v << "\n" << output;
  EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
  // All five statements must have gone over a single connection.
  EXPECT_EQ(engine.counts().sessions, 1);
}

// Both suites share these two cases, which differ only in the wire protocol line.
const SqlModeCase kDefaults = {"Defaults", "", false}, kCombined = {"Mode2", "WireProtocolMode=2\n", false};
// googletest builds test names from this, so each case's name must be unique within its suite and
// hold only letters, digits and underscores.
std::string caseName(const ::testing::TestParamInfo<SqlModeCase>& i) { return i.param.name; }

// Two wire protocol modes times two forms of the ACCEPT give the four cases.
INSTANTIATE_TEST_SUITE_P(Accepts, SqlModeIsqlTest,
                         ::testing::Values(kDefaults, kCombined, SqlModeCase{"DefaultsShort", "", true},
                                           SqlModeCase{"Mode2Short", "WireProtocolMode=2\n", true}),
                         caseName);

// What an application does through pyodbc, each line of the script's
// output checked whole.
TEST_P(SqlModePyodbcTest, PyodbcParametersRowCountsErrorsTransactionsAndCatalog) {
  // The py delimiter is needed because the script itself holds a closing parenthesis followed by a
  // quote, which would end a plain raw string. The script commits two rows, then provokes two
  // errors, and rolls back a third row, so the last count must be 2.
  const char kScript[] = R"py(import pyodbc, datetime
c = pyodbc.connect('DSN=ora;UID=appuser;PWD=secret', autocommit=False)
k = c.cursor()
k.execute("create table items (id NUMBER(10) primary key, name VARCHAR2(20), amount NUMBER(12,2), d DATE, "
          "code CHAR(3), raw RAW(8), doc CLOB, pic BLOB)")
k.execute("insert into items (id, name, amount, d, code, doc) values (?, ?, ?, ?, ?, ?)",
          1, 'alpha', 12.5, datetime.datetime(2024, 3, 5, 10, 20, 30), 'ab', 'x' * 3000)
print('inserted', k.rowcount)
k.execute("insert into items (id, name, amount, d, code, raw, pic) values "
          "(2, 'beta', -3.25, '1999-12-31 23:59:59', 'xyz', X'0102', X'FF00')")
k.execute("update items set name = name || '!'")
print('updated', k.rowcount)
c.commit()
k.execute("select id, name, amount, d, code, raw, length(doc), pic from items order by id")
for r in k.fetchall():
    print('row', repr(tuple(r)))
k.execute("select doc from items where id = ?", 1)
print('clob', len(k.fetchone()[0]))
for sql in ("insert into items (id) values (1)", "select * from missing"):
    try:
        k.execute(sql)
        print('no error')
    except pyodbc.Error as e:
        print('error', e.args[0], [n for n in ('ORA-00001', 'ORA-00942') if n in str(e)])
k.execute("insert into items (id, name) values (3, 'gamma')")
c.rollback()
k.execute("select count(*) from items")
print('count', k.fetchone()[0])
print('tables', [t.table_name for t in k.tables(table='ITEMS')])
print('columns', [(col.column_name, col.type_name) for col in k.columns(table='ITEMS')])
c.close()
)py";
  const std::string output = python(kScript);
  // The newline at the end of each text keeps "count 2" from matching "count 20". Declared types
  // shape the values: 12.5 in NUMBER(12,2) returns as 12.50 and 'ab' in CHAR(3) as 'ab' with one
  // blank. The doubled backslashes look for the escapes that Python's repr prints, not for raw
  // bytes.
  for (const char* line : {
           "inserted 1\n", "updated 2\n",
           "row (Decimal('1'), 'alpha!', Decimal('12.50'), datetime.datetime(2024, 3, 5, 10, 20, 30), 'ab ', None, "
           "Decimal('3000'), None)\n",
           "row (Decimal('2'), 'beta!', Decimal('-3.25'), datetime.datetime(1999, 12, 31, 23, 59, 59), 'xyz', "
           "b'\\x01\\x02', None, b'\\xff\\x00')\n",
           "clob 3000\n", "error 23000 ['ORA-00001']\n", "error 42S02 ['ORA-00942']\n", "count 2\n",
           "tables ['ITEMS']\n",
           "columns [('ID', 'NUMBER'), ('NAME', 'VARCHAR2'), ('AMOUNT', 'NUMBER'), ('D', 'DATE'), ('CODE', 'CHAR'), "
           "('RAW', 'RAW'), ('DOC', 'CLOB'), ('PIC', 'BLOB')]\n"})
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  const tnspeer::PeerEngine::Counts n = engine.counts();
  // Autocommit is off, so the one explicit commit() is all that may be counted; the create table
  // must not add to it.
  EXPECT_EQ(n.commits, 1);
  EXPECT_GE(n.rollbacks, 1);  // and the one of the close
  // At least one LOB call must have been made, so the large values did not all travel as ordinary
  // column data.
  EXPECT_GT(n.lobCalls, 0);
}

// The DB-API checks an application relies on, in the manner of the
// interface's compliance suite: module globals, descriptions (names, types,
// sizes, nullability), row counts, the fetch family at and past the end,
// parameters of every common Python type, NULL, transactions across a
// reconnect, the exception classes, closed cursors and connections. Every
// check prints one line; none may fail.
TEST_P(SqlModePyodbcTest, PyodbcDbApiChecks) {
  const char kScript[] = R"py(import datetime, decimal, pyodbc
checks = 0
def check(name, cond, extra=''):
    global checks
    checks += 1
    print(('ok   ' if cond else 'FAIL ') + name + ('' if cond else ' ' + repr(extra)))
def raises(name, kind, f):
    try:
        f()
        check(name, False, 'no error')
    except kind:
        check(name, True)
    except pyodbc.Error as e:
        check(name, False, e)
check('globals', (pyodbc.apilevel, pyodbc.threadsafety, pyodbc.paramstyle) == ('2.0', 1, 'qmark'))
c = pyodbc.connect('DSN=ora;UID=appuser;PWD=secret', autocommit=False)
k = c.cursor()
check('arraysize default', k.arraysize == 1, k.arraysize)
k.execute("create table booze (name VARCHAR2(20), n NUMBER(10) not null, price NUMBER(8,2), made DATE, "
          "raw RAW(8), code CHAR(4))")
check('no description after DDL', k.description is None, k.description)
check('execute returns the cursor',
      k.execute("insert into booze values (?, ?, ?, ?, ?, ?)", 'Victoria Bitter', 1, decimal.Decimal('3.50'),
                datetime.datetime(2020, 1, 2, 3, 4, 5), b'\x01\x02', 'vb') is k)
check('rowcount of an insert', k.rowcount == 1, k.rowcount)
k.executemany("insert into booze (name, n) values (?, ?)", [('Cooper', 2), ('Boag', 3), ('Crown Lager', 4)])
k.execute("insert into booze (n, name) values (?, ?)", 5, None)
k.execute("select name, n, price, made, raw, code from booze order by n")
d = k.description
check('description names', [x[0].lower() for x in d] == ['name', 'n', 'price', 'made', 'raw', 'code'], d)
check('description types',
      [x[1] for x in d] == [str, decimal.Decimal, decimal.Decimal, datetime.datetime, bytearray, str], d)
check('description sizes', (d[0][3], d[2][4], d[2][5], d[5][3]) == (20, 8, 2, 4), d)
check('description nullability', [x[6] for x in d] == [True, False, True, True, True, True], d)
check('rowcount of a select', k.rowcount in (-1, 0, 5), k.rowcount)
r = k.fetchone()
check('fetchone', tuple(r) == ('Victoria Bitter', 1, decimal.Decimal('3.50'), datetime.datetime(2020, 1, 2, 3, 4, 5),
                               b'\x01\x02', 'vb  '), tuple(r))
k.arraysize = 2
m = k.fetchmany()
check('fetchmany by arraysize', [x[1] for x in m] == [2, 3], m)
m = k.fetchmany(5)
check('fetchmany past the end', [x[1] for x in m] == [4, 5] and m[1][0] is None, m)
check('fetchone at the end', k.fetchone() is None)
check('fetchmany at the end', k.fetchmany() == [])
check('fetchall at the end', k.fetchall() == [])
k.execute("select n from booze where n > ? order by n", 2)
check('fetchall', [x[0] for x in k.fetchall()] == [3, 4, 5])
k.execute("select count(*) from booze where name is null")
check('a None parameter is NULL', k.fetchval() == 1)
k.execute("update booze set price = ? where n >= ?", 1.25, 2)
check('rowcount of an update', k.rowcount == 4, k.rowcount)
k.execute("delete from booze where n = ?", 99)
check('rowcount of a delete of nothing', k.rowcount == 0, k.rowcount)
check('no next set', not k.nextset())
k.setinputsizes([])
k.setoutputsize(1000)
c.rollback()
k.execute("select count(*) from booze")
check('rollback', k.fetchval() == 0)
k.executemany("insert into booze (n, name, price) values (?, ?, ?)",
              [(i, 'n%d' % i, decimal.Decimal('%d.25' % i)) for i in range(300)])
text = 'h\u00e9llo \u20ac'
k.execute("update booze set name = ? where n = 7", text)
c.commit()
c.close()
c = pyodbc.connect('DSN=ora;UID=appuser;PWD=secret', autocommit=False)
k = c.cursor()
k.execute("select n, name, price from booze order by n")
rows = list(k)
check('commit kept across a reconnect, 300 rows iterated',
      len(rows) == 300 and rows[299][0] == 299 and rows[137][2] == decimal.Decimal('137.25'), len(rows))
check('text beyond ASCII', rows[7][1] == text, rows[7][1])
k.execute("select name from booze where name like ? order by n", 'n29%')
check('pattern parameter', len(k.fetchall()) == 11)
k.execute("select n from booze where n < 0")
check('empty result', k.fetchall() == [] and k.description[0][0].lower() == 'n')
raises('missing table', pyodbc.ProgrammingError, lambda: k.execute("select * from nosuchtable"))
k.execute("create table u (id NUMBER(10) primary key)")
k.execute("insert into u values (1)")
raises('duplicate key', pyodbc.IntegrityError, lambda: k.execute("insert into u values (1)"))
raises('fetch after an insert', pyodbc.ProgrammingError, lambda: k.execute("insert into u values (2)").fetchone())
k.close()
raises('closed cursor', pyodbc.ProgrammingError, lambda: k.execute("select 1 from u"))
k = c.cursor()
k.execute("select id from u")
k.execute("select count(*) from u")
check('a second execute replaces the first', k.fetchval() == 2)
c.close()
raises('closed connection', pyodbc.ProgrammingError, lambda: c.cursor())
print('checks', checks)
)py";
  const std::string output = python(kScript);
  EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
  // The total catches a script that stopped early or skipped a check, which the search for FAIL
  // would miss. A check added to or removed from the script needs this number changed too.
  EXPECT_NE(output.find("checks 32\n"), std::string::npos) << output;
}

// A prepared insert that met a key error runs again on its own cursor: the
// error carried the statement's cursor id, which the driver adopts.
TEST_P(SqlModePyodbcTest, PreparedStatementRunsAgainAfterAKeyError) {
  // The SQL text stays the same through the loop, so pyodbc keeps its prepared statement and runs
  // it again with each value. The list also looks for ORA-01001, so a lost cursor would show by
  // name in the output.
  const char kScript[] = R"py(import pyodbc
c = pyodbc.connect('DSN=ora;UID=appuser;PWD=secret', autocommit=True)
k = c.cursor()
k.execute("create table u (id NUMBER(10) primary key)")
for v in (1, 1, 2, 2, 3):
    try:
        k.execute("insert into u (id) values (?)", v)
        print('inserted', v)
    except pyodbc.Error as e:
        print('error', v, [n for n in ('ORA-00001', 'ORA-01001') if n in str(e)])
k.execute("select count(*) from u")
print('count', k.fetchone()[0])
)py";
  const std::string output = python(kScript);
  // One unbroken text checks the order as well: each duplicate fails and the next new value still
  // goes in, which leaves 1, 2 and 3.
  EXPECT_NE(output.find("inserted 1\nerror 1 ['ORA-00001']\ninserted 2\nerror 2 ['ORA-00001']\ninserted 3\ncount 3\n"),
            std::string::npos)
      << output;
}

// A str past 2000 characters into a VARCHAR2 goes the long way through
// SQLPutData; the collected value must outlive the bind that converts it.
TEST_P(SqlModePyodbcTest, PyodbcLongStringIntoVarchar2) {
  // The lengths sit at the 2000 character border, just past it, and just under the column's 4000.
  // The length is read back from the table, so a value cut short on its way would show.
  const char kScript[] = R"py(import pyodbc
c = pyodbc.connect('DSN=ora;UID=appuser;PWD=secret', autocommit=True)
k = c.cursor()
k.execute("create table notes (id NUMBER(10), body VARCHAR2(4000))")
for n in (2000, 2001, 3999):
    try:
        k.execute("insert into notes (id, body) values (?, ?)", n, 'y' * n)
        k.execute("select length(body) from notes where id = ?", n)
        print('stored', n, k.fetchone()[0])
    except pyodbc.Error as e:
        print('error', n, e.args[0])
c.close()
)py";
  const std::string output = python(kScript);
  // At 2000 characters only a full store passes; the two outcomes allowed below don't apply to it.
  EXPECT_NE(output.find("stored 2000 2000\n"), std::string::npos) << output;
  for (const char* n : {"2001", "3999"}) {
    // A longer string may be stored whole or refused with HY104. A cut value such as "stored 2001
    // 2000" or another error state matches neither text and fails.
    const std::string stored = std::string("stored ") + n + " " + n + "\n", refused = std::string("error ") + n + " HY104\n";
    EXPECT_TRUE(output.find(stored) != std::string::npos || output.find(refused) != std::string::npos) << n << "\n" << output;
  }
}

// The Python tests run in both wire protocol modes but only with the whole ACCEPT; the short form
// is left to the isql suite.
INSTANTIATE_TEST_SUITE_P(Modes, SqlModePyodbcTest, ::testing::Values(kDefaults, kCombined), caseName);

}  // namespace
