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

extern char** environ;

namespace {

using tnspeer::Peer;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SqlModeTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    if (!tnspeer::haveDes()) GTEST_SKIP() << "no single-DES entry points in libcrypto.so.3";
    ASSERT_TRUE(engine.ok()) << engine.error();
    peer = std::make_unique<Peer>(engine.session(shortAccept()), 0);
    ASSERT_TRUE(peer->ok());
    const std::string drivers = "[ORAWIRE23]\nDriver=" ORAWIRE23_PATH "\n";
    std::ofstream(home() + "/odbcinst.ini") << drivers;
    std::ofstream(home() + "/.odbcinst.ini") << drivers;
    std::ofstream(home() + "/.odbc.ini") << "[ora]\nDriver=ORAWIRE23\nHostName=127.0.0.1\nPortNumber=" << peer->port()
                                         << "\nSID=ORCL\nWireProtocolMode=2\nLoginTimeout=2\n";
    const std::string dir = home() + "/locale/en_US/LC_MESSAGES";
    ASSERT_EQ(system(("mkdir -p " + dir + " && cp " ORAWIRE23_CATALOGUE " " + dir).c_str()), 0);
  }
  virtual bool shortAccept() const { return false; }
  void TearDown() override {
    peer.reset();
    ZuTestEnv::TearDown();
  }
  // A program with the module's sanitizer runtime preloaded, its output in
  // *output; killed after 20 s (it then fails the test).
  int spawn(const std::vector<std::string>& args, const std::string& input, std::string* output) {
    std::vector<std::string> env;
    for (char** e = environ; *e; e++)
      if (strncmp(*e, "LD_PRELOAD=", 11) && strncmp(*e, "ASAN_OPTIONS=", 13)) env.push_back(*e);
    if (*WD_ASAN_RUNTIME) env.push_back(std::string("LD_PRELOAD=") + WD_ASAN_RUNTIME);
    // isql copies strings onto themselves; the interpreter's leaks are not the module's.
    env.push_back("ASAN_OPTIONS=detect_leaks=0:replace_str=0:intercept_strlen=0:intercept_strchr=0:intercept_strndup=0");
    std::vector<char*> envp, argv;
    for (std::string& s : env) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::vector<std::string> a = args;
    for (std::string& s : a) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    const std::string in = home() + "/input", out = home() + "/output";
    std::ofstream(in) << input;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc) return -1;
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *output = readFile(out);
    return status;
  }
  tnspeer::PeerEngine engine;
  std::unique_ptr<Peer> peer;
};

// The attach answered with the whole ACCEPT and with its short form.
class SqlModeIsqlTest : public SqlModeTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool shortAccept() const override { return GetParam(); }
};

TEST_P(SqlModeIsqlTest, CreatesInsertsAndSelects) {
  std::string output;
  const int status = spawn({"/usr/bin/isql", "-b", "-v", "ora", "appuser", "secret"},
                           "create table t1 (id NUMBER(10) primary key, name VARCHAR2(20), d DATE)\n"
                           "insert into t1 values (1, 'alpha', '2024-03-05 10:20:30')\n"
                           "insert into t1 values (2, 'beta', NULL)\n"
                           "update t1 set name = name || '!'\n"
                           "select * from t1 order by id\n",
                           &output);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  for (const char* v : {"SQLRowCount returns 1", "SQLRowCount returns 2", "| ID", "| NAME", "alpha!",
                        "2024-03-05 10:20:30", "beta!", "2 rows fetched"})
    EXPECT_NE(output.find(v), std::string::npos) << v << "\n" << output;
  EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
  EXPECT_EQ(engine.counts().sessions, 1);
}

INSTANTIATE_TEST_SUITE_P(Accepts, SqlModeIsqlTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return std::string(i.param ? "Short" : "Whole"); });

// What an application does through pyodbc, each line of the script's
// output checked whole.
TEST_F(SqlModeTest, PyodbcParametersRowCountsErrorsTransactionsAndCatalog) {
  if (access("/usr/bin/python3", X_OK) != 0 ||
      system("/usr/bin/python3 -c 'import pyodbc' > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "no python3 with pyodbc";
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
  std::string output;
  const int status = spawn({"/usr/bin/python3", "-"}, kScript, &output);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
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
  EXPECT_EQ(n.commits, 1);
  EXPECT_GE(n.rollbacks, 1);  // and the one of the close
  EXPECT_GT(n.lobCalls, 0);
}

// A str past 2000 characters into a VARCHAR2 goes the long way through
// SQLPutData; the collected value must outlive the bind that converts it.
TEST_F(SqlModeTest, PyodbcLongStringIntoVarchar2) {
  if (access("/usr/bin/python3", X_OK) != 0 ||
      system("/usr/bin/python3 -c 'import pyodbc' > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "no python3 with pyodbc";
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
  std::string output;
  const int status = spawn({"/usr/bin/python3", "-"}, kScript, &output);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("stored 2000 2000\n"), std::string::npos) << output;
  for (const char* n : {"2001", "3999"}) {
    const std::string stored = std::string("stored ") + n + " " + n + "\n", refused = std::string("error ") + n + " HY104\n";
    EXPECT_TRUE(output.find(stored) != std::string::npos || output.find(refused) != std::string::npos) << n << "\n" << output;
  }
}

}  // namespace
