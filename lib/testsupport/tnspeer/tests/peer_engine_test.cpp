// The SQL mode's conversation spoken to in bare TTC: statements run on the
// engine, binds become its values, engine errors come back as ORA numbers,
// and every call's cursor id is checked against the session's own.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "peerengine.h"
#include "peernumber.h"
#include "tnsclient.h"

namespace {

using tnspeer::Bytes;
using tnspeer::Peer;
using tnstest::Bind;
using tnstest::Status;

class EngineConversationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(engine.ok()) << engine.error();
    peer = std::make_unique<Peer>(std::vector<Peer::Step>{engine.conversation()});
    ASSERT_TRUE(peer->ok());
    client = std::make_unique<tnstest::Client>(peer->port());
    ASSERT_TRUE(client->ok());
  }
  void TearDown() override {
    client.reset();  // the peer sees the end of the session
    if (peer) {
      EXPECT_TRUE(peer->finish()) << peer->error();
    }
  }
  Status run(const Bytes& call, Bytes* reply = nullptr) {
    Bytes r;
    Status s;
    EXPECT_TRUE(client->call(call, &r));
    EXPECT_TRUE(tnstest::lastStatus(r, &s)) << tnspeer::toHex(r);
    if (reply) *reply = r;
    return s;
  }
  tnspeer::PeerEngine engine;
  std::unique_ptr<Peer> peer;
  std::unique_ptr<tnstest::Client> client;
};

TEST_F(EngineConversationTest, StatementsRowCountsAndErrors) {
  const Bytes num = tnspeer::numberBytes("42"), date = tnspeer::dateBytes("2024-03-05 10:20:30", false);
  struct Case {
    const char* what;
    std::string sql;
    std::vector<Bind> binds;
    uint32_t code;
    uint32_t rows;
  };
  const Case cases[] = {
      {"create", "create table t1 (id NUMBER(10) primary key, name VARCHAR2(20), d DATE)", {}, 0, 0},
      {"insert with binds", "insert into t1 values (:V1, :V2, :V3)", {{6, 22, num}, {1, 20, "alpha"}, {12, 7, date}}, 0, 1},
      {"second row", "insert into t1 values (2, 'beta', NULL)", {}, 0, 1},
      {"duplicate key", "insert into t1 values (:V1, 'x', NULL)", {{6, 22, num}}, 1, 0},
      {"update of two", "update t1 set name = name || '!'", {}, 0, 2},
      {"no table", "select * from missing", {}, 942, 0},
      {"syntax", "selec 1", {}, 900, 0},
      {"no column", "select nocolumn from t1", {}, 904, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Status s = run(tnstest::executeCall(c.sql, 0, c.binds, false));
    EXPECT_EQ(s.code, c.code) << s.text;
    if (c.code) {
      char ora[16];
      snprintf(ora, sizeof ora, "ORA-%05u", c.code);
      EXPECT_EQ(s.text.rfind(ora, 0), 0u) << s.text;
    } else {
      EXPECT_EQ(s.rows, c.rows);
      EXPECT_GT(s.cursor, 0);
    }
  }
  // The bound values are engine values: a number, a text, a date. The
  // engine's own connection sees what the session committed.
  Bytes committed;
  ASSERT_TRUE(client->call(tnspeer::hex("03 0E 00"), &committed));
  std::string why;
  EXPECT_TRUE(engine.run("create table seen as select typeof(id) || ',' || name || ',' || d as v from t1 where id = 42",
                         &why))
      << why;
  Bytes reply;
  Status s = run(tnstest::executeCall("select v from seen", 0, {}, true, 10), &reply);
  EXPECT_EQ(s.code, 1403u) << s.text;
  EXPECT_EQ(s.rows, 1u);
  EXPECT_NE(reply.find("integer,alpha!,2024-03-05 10:20:30"), std::string::npos) << tnspeer::toHex(reply);
}

// A fetch that meets an error sends the rows before it, then the error
// with their count, whether the rows come with the execute or a fetch.
TEST_F(EngineConversationTest, RowsBeforeAnErrorComeFirst) {
  ASSERT_EQ(run(tnstest::executeCall("create table e (id NUMBER, x NUMBER)", 0, {}, false)).code, 0u);
  ASSERT_EQ(run(tnstest::executeCall("insert into e values (1, 1), (2, 2), (3, 3), (4, -9223372036854775807 - 1), "
                                     "(5, 5)",
                                     0, {}, false))
                .rows,
            5u);
  // In the table's order: each row is computed as it is fetched.
  const std::string query = "select 'row' || id, abs(x) from e";
  Bytes reply;
  Status s = run(tnstest::executeCall(query, 0, {}, true, 10), &reply);
  EXPECT_EQ(s.code, 900u) << s.text;
  EXPECT_EQ(s.rows, 3u);
  for (const char* row : {"row1", "row2", "row3"}) EXPECT_NE(reply.find(tnspeer::vcs(row)), std::string::npos) << row;
  EXPECT_EQ(reply.find(tnspeer::vcs("row4")), std::string::npos);

  const Status opened = run(tnstest::executeCall(query, 0, {}, true, 0));
  ASSERT_EQ(opened.code, 0u) << opened.text;
  s = run(tnstest::fetchCall(opened.cursor, 2), &reply);
  EXPECT_EQ(s.code, 0u) << s.text;
  s = run(tnstest::fetchCall(opened.cursor, 10), &reply);
  EXPECT_EQ(s.code, 900u) << s.text;
  EXPECT_EQ(s.rows, 3u);
  EXPECT_NE(reply.find(tnspeer::vcs("row3")), std::string::npos) << tnspeer::toHex(reply);
}

// Cursor calls are recorded (and traced): the open of each new cursor, and
// its cancel and close with their ids.
TEST_F(EngineConversationTest, CursorCallsAreRecordedWithTheirIds) {
  ASSERT_EQ(run(tnstest::executeCall("create table k (v NUMBER)", 0, {}, false)).code, 0u);
  ASSERT_EQ(run(tnstest::executeCall("insert into k values (1), (2), (3)", 0, {}, false)).rows, 3u);
  const Status opened = run(tnstest::executeCall("select v from k", 0, {}, true, 1));
  ASSERT_EQ(opened.code, 0u) << opened.text;
  const std::string id = std::to_string(opened.cursor);
  Bytes reply;
  ASSERT_TRUE(client->call(tnspeer::hex("03 14 00") + tnspeer::sb4(opened.cursor), &reply));
  ASSERT_TRUE(client->call(tnstest::closeCall(opened.cursor), &reply));
  const std::vector<std::string> calls = engine.cursorCalls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 3], "1: open " + id);
  EXPECT_EQ(calls[calls.size() - 2], "1: cancel " + id);
  EXPECT_EQ(calls[calls.size() - 1], "1: close " + id);
}

// Ids are the session's: a new cursor per parse on id 0, fetches and
// closes on an id the session never handed out (or closed) get ORA-01001.
TEST_F(EngineConversationTest, CursorIdsAreCheckedOnEveryCall) {
  ASSERT_EQ(run(tnstest::executeCall("create table n (v NUMBER)", 0, {}, false)).code, 0u);
  ASSERT_EQ(run(tnstest::executeCall("insert into n values (1), (2), (3)", 0, {}, false)).rows, 3u);
  const Status opened = run(tnstest::executeCall("select v from n order by v", 0, {}, true, 0));
  ASSERT_EQ(opened.code, 0u) << opened.text;
  const int32_t id = opened.cursor;
  ASSERT_GT(id, 0);
  struct Case {
    const char* what;
    Bytes call;
    uint32_t code;
  };
  const Case cases[] = {
      {"fetch of an unknown id", tnstest::fetchCall(id + 50, 2), 1001},
      {"fetch of the query", tnstest::fetchCall(id, 2), 0},
      {"the rest and the end", tnstest::fetchCall(id, 2), 1403},
      {"close of an unknown id", tnstest::closeCall(id + 50), 1001},
      {"close of the query", tnstest::closeCall(id), 0},
      {"fetch after the close", tnstest::fetchCall(id, 2), 1001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes reply;
    ASSERT_TRUE(client->call(c.call, &reply));
    Status s;
    if (c.code == 0 && reply == tnspeer::callStatus(true)) continue;  // the close's answer
    ASSERT_TRUE(tnstest::lastStatus(reply, &s)) << tnspeer::toHex(reply);
    EXPECT_EQ(s.code, c.code) << s.text;
    if (c.code == 1001) {
      EXPECT_EQ(s.text, "ORA-01001: invalid cursor");
    }
  }
}

// The older family: an open gives the cursor, an execute parses and runs
// on it, and a query's rows come in the defined types, each value followed
// by its indicator (-1 for NULL).
TEST_F(EngineConversationTest, OlderCallsOpenExecuteAndFetchInTheDefinedTypes) {
  Bytes reply;
  ASSERT_TRUE(client->call(tnstest::openCall(), &reply));
  tnspeer::Reader r(reply);
  uint8_t code = 0;
  int32_t id = 0;
  ASSERT_TRUE(r.byte(&code) && code == 8 && r.sb(&id, 2)) << tnspeer::toHex(reply);
  ASSERT_GT(id, 0);
  for (const char* sql : {"create table o (v NUMBER(10), s VARCHAR2(5))", "insert into o values (7, 'ab'), (NULL, NULL)"}) {
    const Status s = run(tnstest::olderExecuteCall(sql, id));
    EXPECT_EQ(s.code, 0u) << sql << ": " << s.text;
    EXPECT_EQ(s.cursor, id);
  }
  // The number defined as text, the text as it is.
  const Status s = run(tnstest::olderExecuteCall("select v, s from o order by v desc", id, {{1, 40}, {1, 5}}, 10), &reply);
  EXPECT_EQ(s.code, 1403u) << s.text;
  EXPECT_EQ(s.rows, 2u);
  const Bytes present = tnspeer::sb2(0), null = tnspeer::sb2(-1);
  EXPECT_NE(reply.find(tnspeer::rowData(tnspeer::vcs("7") + present + tnspeer::vcs("ab") + present)), std::string::npos)
      << tnspeer::toHex(reply);
  EXPECT_NE(reply.find(tnspeer::rowData(tnspeer::u8(0) + null + tnspeer::u8(0) + null)), std::string::npos)
      << tnspeer::toHex(reply);
  // The same column defined as a NUMBER goes in its bytes.
  run(tnstest::olderExecuteCall("select v from o where v = 7", id, {{2, 22}}, 10), &reply);
  EXPECT_NE(reply.find(tnspeer::rowData(tnspeer::vcs(tnspeer::numberBytes("7")) + present)), std::string::npos)
      << tnspeer::toHex(reply);
}

// Malformed older calls are refused with ORA-03115 and the session goes on.
TEST_F(EngineConversationTest, MalformedOlderCallsAreRefused) {
  const Bytes whole = tnstest::olderExecuteCall("select 1 from dual", 5, {{2, 22}}, 1);
  Bytes badVector = whole;
  badVector[14] = '\x09';  // inside the middle vector
  struct Case {
    const char* what;
    Bytes call;
  };
  const Case cases[] = {
      {"the code alone", tnspeer::hex("03 47 00")},
      {"cut in the counts", whole.substr(0, 20)},
      {"cut in the text", whole.substr(0, 30)},
      {"cut in the define metadata", whole.substr(0, whole.size() - 4)},
      {"another middle vector", badVector},
      {"a length pointer of 2", tnspeer::hex("03 47 00") + tnspeer::ub4(0x8021) + tnspeer::sb4(5) + tnspeer::hex("02 01 05")},
      {"a minimal fetch cut short", tnspeer::hex("03 05 00 01 05")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Status s = run(c.call);
    EXPECT_EQ(s.code, 3115u) << s.text;
  }
  EXPECT_EQ(run(tnstest::executeCall("create table still (v NUMBER)", 0, {}, false)).code, 0u);
}

// An error ends the call of a cursor and carries that cursor's id; a parse
// that fails on a new cursor leaves none behind (id 0).
TEST_F(EngineConversationTest, ErrorsCarryTheStatementsCursor) {
  ASSERT_EQ(run(tnstest::executeCall("create table e (id NUMBER(10) primary key)", 0, {}, false)).code, 0u);
  const Bytes one = tnspeer::numberBytes("1");
  const Status first = run(tnstest::executeCall("insert into e values (:V1)", 0, {{6, 22, one}}, false));
  ASSERT_EQ(first.code, 0u) << first.text;
  ASSERT_GT(first.cursor, 0);
  const Status again = run(tnstest::executeCall("insert into e values (:V1)", first.cursor, {{6, 22, one}}, false));
  EXPECT_EQ(again.code, 1u) << again.text;
  EXPECT_EQ(again.cursor, first.cursor);
  const Status fresh = run(tnstest::executeCall("selec 1", 0, {}, false));
  EXPECT_EQ(fresh.code, 900u);
  EXPECT_EQ(fresh.cursor, 0);
  const Status reparsed = run(tnstest::executeCall("selec 1", first.cursor, {}, false));
  EXPECT_EQ(reparsed.code, 900u);
  EXPECT_EQ(reparsed.cursor, first.cursor);
}

// Transactions: the session's commit keeps, its rollback drops, and a
// session that ends without either leaves nothing.
TEST_F(EngineConversationTest, CommitAndRollback) {
  ASSERT_EQ(run(tnstest::executeCall("create table k (v NUMBER)", 0, {}, false)).code, 0u);
  ASSERT_EQ(run(tnstest::executeCall("insert into k values (1)", 0, {}, false)).code, 0u);
  Bytes reply;
  ASSERT_TRUE(client->call(tnspeer::hex("03 0E 00"), &reply));  // commit
  EXPECT_EQ(tnspeer::toHex(reply), tnspeer::toHex(tnspeer::callStatus(true)));
  ASSERT_EQ(run(tnstest::executeCall("insert into k values (2)", 0, {}, false)).code, 0u);
  // The session's settings commit nothing, unlike data definition.
  ASSERT_EQ(run(tnstest::executeCall("alter session set TIME_ZONE = '+02:00'", 0, {}, false)).code, 0u);
  ASSERT_TRUE(client->call(tnspeer::hex("03 0F 00"), &reply));  // rollback
  ASSERT_EQ(run(tnstest::executeCall("insert into k values (3)", 0, {}, false)).code, 0u);
  client.reset();
  ASSERT_TRUE(peer->finish()) << peer->error();
  peer.reset();
  std::string why;
  ASSERT_TRUE(engine.run("create table total as select group_concat(v) as s from k", &why)) << why;
  Peer again({engine.conversation()});
  tnstest::Client second(again.port());
  ASSERT_TRUE(second.call(tnstest::executeCall("select s from total", 0, {}, true, 5), &reply));
  EXPECT_NE(reply.find(tnspeer::vcs("1")), std::string::npos) << tnspeer::toHex(reply);
  EXPECT_EQ(reply.find(tnspeer::vcs("1,2")), std::string::npos);
  EXPECT_EQ(reply.find(tnspeer::vcs("1,3")), std::string::npos);
  EXPECT_EQ(engine.counts().commits, 1);
  EXPECT_EQ(engine.counts().rollbacks, 1);
}

// A break is answered as a server does: its own break, the client's reset,
// its reset, then the error of the cancelled call; the session goes on. A
// break that comes while a statement runs stops it, and that call gets no
// reply of its own.
class EngineBreakTest : public EngineConversationTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EngineBreakTest, BreakIsAnsweredWithBreakResetAndTheError) {
  if (GetParam()) {
    ASSERT_TRUE(client->send(tnspeer::dataPacket(tnstest::executeCall(
        "with recursive c(x) as (select 1 union all select x + 1 from c where x < 20000000) select count(*) from c", 0,
        {}, true, 1))));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(client->send(tnspeer::marker(1, tnspeer::MARKER_BREAK)));
  tnspeer::Packet p;
  ASSERT_TRUE(client->readPacket(&p));
  EXPECT_EQ(p.type, tnspeer::MARKER);
  EXPECT_EQ(tnspeer::toHex(p.body), "01 00 01");
  ASSERT_TRUE(client->send(tnspeer::marker(1, tnspeer::MARKER_RESET)));
  ASSERT_TRUE(client->readPacket(&p));
  EXPECT_EQ(p.type, tnspeer::MARKER);
  EXPECT_EQ(tnspeer::toHex(p.body), "01 00 02");
  ASSERT_TRUE(client->readPacket(&p));
  ASSERT_EQ(p.type, tnspeer::DATA);
  Status s;
  ASSERT_TRUE(tnstest::lastStatus(p.payload(), &s)) << tnspeer::toHex(p.payload());
  EXPECT_EQ(s.code, 1013u) << s.text;
  EXPECT_EQ(run(tnstest::executeCall("create table after_break (v NUMBER)", 0, {}, false)).code, 0u);
}

INSTANTIATE_TEST_SUITE_P(Calls, EngineBreakTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return std::string(i.param ? "Running" : "Idle"); });

// Sessions are served at once, each on a connection of its own to the one
// database: the second is answered while the first is open, sees only what
// the first committed, and its write waits for the first's commit.
TEST(ConcurrentSessionsTest, ServedAtOnceOverOneDatabase) {
  tnspeer::PeerEngine engine;
  ASSERT_TRUE(engine.ok()) << engine.error();
  Peer peer([&engine] { return std::vector<Peer::Step>{engine.conversation()}; }, 0);
  ASSERT_TRUE(peer.ok());
  tnstest::Client a(peer.port()), b(peer.port());
  ASSERT_TRUE(a.ok() && b.ok());
  auto run = [](tnstest::Client& c, const Bytes& call, Bytes* reply = nullptr) {
    Bytes r;
    Status s;
    EXPECT_TRUE(c.call(call, &r));
    EXPECT_TRUE(tnstest::lastStatus(r, &s)) << tnspeer::toHex(r);
    if (reply) *reply = r;
    return s;
  };
  const Bytes commit = tnspeer::hex("03 0E 00");
  const Bytes count = tnstest::executeCall("select 'n=' || count(*) from c", 0, {}, true, 5);
  ASSERT_EQ(run(a, tnstest::executeCall("create table c (v NUMBER)", 0, {}, false)).code, 0u);
  ASSERT_EQ(run(a, tnstest::executeCall("insert into c values (1)", 0, {}, false)).code, 0u);
  Bytes reply;
  run(b, count, &reply);
  EXPECT_NE(reply.find(tnspeer::vcs("n=0")), std::string::npos) << tnspeer::toHex(reply);
  ASSERT_TRUE(a.call(commit, &reply));
  run(b, count, &reply);
  EXPECT_NE(reply.find(tnspeer::vcs("n=1")), std::string::npos) << tnspeer::toHex(reply);
  // a holds the write lock; b's insert is answered once a commits.
  ASSERT_EQ(run(a, tnstest::executeCall("insert into c values (2)", 0, {}, false)).code, 0u);
  Status second;
  std::thread writer([&] { second = run(b, tnstest::executeCall("insert into c values (3)", 0, {}, false)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Not fatal: the writer must be joined whatever the commit gives.
  EXPECT_TRUE(a.call(commit, &reply));
  writer.join();
  EXPECT_EQ(second.code, 0u) << second.text;
  ASSERT_TRUE(b.call(commit, &reply));
  run(a, count, &reply);
  EXPECT_NE(reply.find(tnspeer::vcs("n=3")), std::string::npos) << tnspeer::toHex(reply);
  EXPECT_EQ(engine.counts().sessions, 2);
}

// A writer blocked by another session's lock fails at the end of one wait
// of the engine's 5 s, and a break ends the wait at once: the session goes on.
TEST(ConcurrentSessionsTest, BlockedWriterWaitsOnceAndABreakEndsTheWait) {
  tnspeer::PeerEngine engine;
  ASSERT_TRUE(engine.ok()) << engine.error();
  Peer peer([&engine] { return std::vector<Peer::Step>{engine.conversation()}; }, 0);
  ASSERT_TRUE(peer.ok());
  tnstest::Client a(peer.port()), b(peer.port(), 15);
  ASSERT_TRUE(a.ok() && b.ok());
  auto run = [](tnstest::Client& c, const Bytes& call) {
    Bytes r;
    Status s;
    EXPECT_TRUE(c.call(call, &r));
    EXPECT_TRUE(tnstest::lastStatus(r, &s)) << tnspeer::toHex(r);
    return s;
  };
  ASSERT_EQ(run(a, tnstest::executeCall("create table w (v NUMBER)", 0, {}, false)).code, 0u);
  ASSERT_EQ(run(a, tnstest::executeCall("insert into w values (1)", 0, {}, false)).code, 0u);
  using clock = std::chrono::steady_clock;
  auto start = clock::now();
  const Status blocked = run(b, tnstest::executeCall("insert into w values (2)", 0, {}, false));
  const double waited = std::chrono::duration<double>(clock::now() - start).count();
  EXPECT_EQ(blocked.code, 54u) << blocked.text;
  EXPECT_GE(waited, 4.5);
  EXPECT_LT(waited, 7.5);

  start = clock::now();
  ASSERT_TRUE(b.send(tnspeer::dataPacket(tnstest::executeCall("insert into w values (3)", 0, {}, false))));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(b.send(tnspeer::marker(1, tnspeer::MARKER_BREAK)));
  tnspeer::Packet p;
  ASSERT_TRUE(b.readPacket(&p));
  EXPECT_EQ(p.type, tnspeer::MARKER);
  ASSERT_TRUE(b.send(tnspeer::marker(1, tnspeer::MARKER_RESET)));
  ASSERT_TRUE(b.readPacket(&p));
  EXPECT_EQ(p.type, tnspeer::MARKER);
  ASSERT_TRUE(b.readPacket(&p));
  ASSERT_EQ(p.type, tnspeer::DATA);
  Status s;
  ASSERT_TRUE(tnstest::lastStatus(p.payload(), &s)) << tnspeer::toHex(p.payload());
  EXPECT_EQ(s.code, 1013u) << s.text;
  EXPECT_LT(std::chrono::duration<double>(clock::now() - start).count(), 2.0);
  const Status next = run(b, tnstest::executeCall("select 'n=' || count(*) from w", 0, {}, true, 5));
  EXPECT_EQ(next.code, 1403u) << next.text;
}

// The values of each declared type as they travel, and the type the
// describe gives them.
TEST(EngineTypesTest, DeclaredTypesAndValues) {
  struct Case {
    const char* declared;
    uint8_t type;
    int32_t maxLength;
    uint8_t precision;
    int16_t scale;
  };
  for (const Case& c : {Case{"NUMBER(10)", 2, 22, 10, 0}, Case{"NUMBER(12,2)", 2, 22, 12, 2}, Case{"NUMBER", 2, 22, 0, -127},
                        Case{"INTEGER", 2, 22, 38, 0}, Case{"VARCHAR2(20)", 1, 20, 0, 0}, Case{"CHAR(3)", 96, 3, 0, 0},
                        Case{"DATE", 12, 7, 0, 0}, Case{"RAW(16)", 23, 16, 0, 0}, Case{"CLOB", 112, 86, 0, 0},
                        Case{"BLOB", 113, 86, 0, 0}, Case{"", 1, 4000, 0, 0}}) {
    SCOPED_TRACE(c.declared);
    const tnspeer::DeclaredType t = tnspeer::declaredType(c.declared);
    EXPECT_EQ(t.type, c.type);
    EXPECT_EQ(t.maxLength, c.maxLength);
    EXPECT_EQ(t.precision, c.precision);
    EXPECT_EQ(t.scale, c.scale);
  }
  for (const char* n : {"0", "1", "-1", "42", "100", "-100", "1.25", "-1.25", "0.001", "123456789012345678", "0.5"}) {
    const Bytes b = tnspeer::numberBytes(n);
    ASSERT_FALSE(b.empty()) << n;
    EXPECT_EQ(tnspeer::numberText(b), n);
  }
  EXPECT_EQ(tnspeer::dateText(tnspeer::dateBytes("1999-12-31 23:59:59", false)), "1999-12-31 23:59:59");
  EXPECT_EQ(tnspeer::dateText(tnspeer::dateBytes("2024-01-02", false)), "2024-01-02 00:00:00");
  EXPECT_EQ(tnspeer::dateText(tnspeer::dateBytes("2024-01-02 03:04:05.25", true)), "2024-01-02 03:04:05.25");
  EXPECT_TRUE(tnspeer::dateBytes("2024-13-01", false).empty());
}

}  // namespace
