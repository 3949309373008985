// SQL mode served to a bare client: DONE counts statement by statement,
// parameters of sp_executesql, sp_prepare and sp_execute, procedures of
// prepared statements per session, session values after the engine's work.
#include <chrono>
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "rawclient.h"
#include "tdspeer.h"
#include "zutestenv.h"

using namespace tdspeer;

namespace {

bool contains(const Bytes& b, const Bytes& part) { return b.find(part) != std::string::npos; }
bool endsWith(const Bytes& b, const Bytes& tail) {
  return b.size() >= tail.size() && b.compare(b.size() - tail.size(), tail.size(), tail) == 0;
}

// An RPC request's parameters as a client of the version writes them.
Bytes name(const std::string& n, uint8_t v) {
  if (v == kTds42) return u8(static_cast<unsigned>(n.size())) + n;
  return u8(static_cast<unsigned>(n.size())) + utf16le(n);
}
Bytes intParam(const std::string& n, int32_t value, uint8_t v, uint8_t status = 0) {
  return name(n, v) + u8(status) + hex("26 04 04") + le32(static_cast<uint32_t>(value));
}
Bytes textParam(const std::string& n, const std::string& value, uint8_t v) {
  if (v == kTds42) return name(n, v) + u8(0) + u8(0x27) + u8(255) + u8(static_cast<unsigned>(value.size())) + value;
  const Bytes w = utf16le(value);
  return name(n, v) + u8(0) + u8(0xE7) + le16(8000) + le16(static_cast<unsigned>(w.size())) + w;
}
Bytes rpc(const std::string& procedure, const Bytes& params, uint8_t v) {
  if (v == kTds42) return u8(static_cast<unsigned>(procedure.size())) + procedure + le16(0) + params;
  return le16(static_cast<unsigned>(procedure.size())) + utf16le(procedure) + le16(0) + params;
}

class SqlSessionTest : public ZuTestEnv, public ::testing::WithParamInterface<uint8_t> {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    Options o;
    o.sqlDatabase = ":memory:";
    peer_ = std::make_unique<Peer>(std::vector<Step>{}, o);
    ASSERT_TRUE(peer_->ok());
  }
  std::unique_ptr<RawClient> connect() {
    auto c = std::make_unique<RawClient>(peer_->port());
    Login l;
    l.user = "sa";
    l.password = "pw";
    l.packetSize = 4096;
    const bool old = GetParam() == kTds42;
    EXPECT_TRUE(c->send(packetize(old ? kLogin42Packet : kLogin7Packet, old ? login42(l) : login7(l), 512)));
    Message m;
    EXPECT_TRUE(c->read(&m));
    return c;
  }
  Bytes ask(RawClient& c, const std::string& sql) {
    EXPECT_TRUE(c.send(packetize(kLanguagePacket, GetParam() == kTds42 ? sql : utf16le(sql), 4096)));
    Message m;
    EXPECT_TRUE(c.read(&m));
    return m.payload;
  }
  Bytes call(RawClient& c, const Bytes& request) {
    EXPECT_TRUE(c.send(packetize(kRpcPacket, request, 4096)));
    Message m;
    EXPECT_TRUE(c.read(&m));
    return m.payload;
  }
  // A one-column result's row.
  Bytes intRow(int32_t v) { return u8(0xD1) + u8(4) + le32(static_cast<uint32_t>(v)); }
  std::unique_ptr<Peer> peer_;
};

TEST_P(SqlSessionTest, EachStatementsDoneCarriesItsCount) {
  auto c = connect();
  EXPECT_EQ(ask(*c, "create table t (id int primary key, name varchar(10))"), done());
  EXPECT_EQ(toHex(ask(*c, "insert into t values (1, 'a'), (2, 'b'), (3, 'c') "
                          "update t set name = 'x' where id > 1 delete from t where id = 3 select id from t where 1=0")),
            toHex(done(kDoneCount | kDoneMore, 0xC3, 3) + done(kDoneCount | kDoneMore, 0xC5, 2) +
                  done(kDoneCount | kDoneMore, 0xC4, 1) + columns({{"id", Type::IntN, 4}}, GetParam()) +
                  done(kDoneCount, 0xC1, 0)));
  // The session's values follow the engine's work.
  const Bytes values = ask(*c, "insert into t values (9, 'z') select @@rowcount, @@trancount");
  EXPECT_TRUE(contains(values, u8(0xD1) + u8(4) + le32(1) + u8(4) + le32(0))) << toHex(values);
  EXPECT_TRUE(contains(ask(*c, "begin tran select @@trancount"), u8(0xD1) + u8(4) + le32(1)));
  EXPECT_TRUE(contains(ask(*c, "rollback select count(*) from t"), intRow(3)));
}

// sp_executesql and sp_prepare are procedures of 7.0 servers.
class SqlRpcTest : public SqlSessionTest {};

// A character value is held to its declared length, as a server holds it;
// a declared length of 0 is refused.
TEST_P(SqlRpcTest, ValuesAreHeldToTheirDeclaredLength) {
  auto c = connect();
  const uint8_t v = GetParam();
  const Bytes cut = call(*c, rpc("sp_executesql",
                                 textParam("", "select @P1", v) + textParam("", "@P1 nvarchar(3)", v) +
                                     textParam("@P1", "abcdef", v),
                                 v));
  EXPECT_TRUE(contains(cut, utf16le("abc"))) << toHex(cut);
  EXPECT_FALSE(contains(cut, utf16le("abcd"))) << toHex(cut);
  const Bytes zero = call(*c, rpc("sp_executesql",
                                  textParam("", "select @P1", v) + textParam("", "@P1 nvarchar(0)", v) +
                                      textParam("@P1", "a", v),
                                  v));
  EXPECT_TRUE(contains(zero, hex("AA")) && contains(zero, le32(1001))) << toHex(zero);
}

TEST_P(SqlRpcTest, ExecuteSqlBindsNamedParameters) {
  auto c = connect();
  ask(*c, "create table t (id int primary key, name nvarchar(10))");
  const uint8_t v = GetParam();
  const Bytes insert = call(*c, rpc("sp_executesql",
                                    textParam("", "insert into t values (@P1, @P2)", v) +
                                        textParam("", "@P1 int,@P2 nvarchar(10)", v) + intParam("@P1", 5, v) +
                                        textParam("@P2", "f\xC3\xBCnf", v),
                                    v));
  EXPECT_TRUE(endsWith(insert, doneInProc(kDoneCount | kDoneMore, 0xC3, 1) + returnStatus(0) + doneProc()))
      << toHex(insert);
  const Bytes select = call(*c, rpc("sp_executesql",
                                    textParam("", "select name from t where id = @P1", v) +
                                        textParam("", "@P1 int", v) + intParam("@P1", 5, v),
                                    v));
  EXPECT_TRUE(contains(select, le16(8) + utf16le("f\xC3\xBCnf"))) << toHex(select);
  EXPECT_TRUE(contains(select, doneInProc(kDoneCount | kDoneMore, 0xC1, 1)));
  const Bytes duplicate = call(*c, rpc("sp_executesql",
                                       textParam("", "insert into t values (@P1, 'x')", v) +
                                           textParam("", "@P1 int", v) + intParam("@P1", 5, v),
                                       v));
  EXPECT_TRUE(contains(duplicate, hex("AA")) && contains(duplicate, le32(2627))) << toHex(duplicate);
}

// Money parameters (the form drivers send decimals in) arrive as their value.
TEST_P(SqlRpcTest, MoneyParametersKeepTheirValue) {
  auto c = connect();
  const uint8_t v = GetParam();
  ask(*c, "create table m (k int, a decimal(19,4))");
  struct Case {
    const char* type;  // type byte and, for MONEYN, its lengths
    Bytes value;
    const char* text;
  } cases[] = {
      {"3C", le32(0) + le32(70001000), "7000.1000"},
      {"3C", le32(0xFFFFFFFFu) + le32(static_cast<uint32_t>(-12345)), "-1.2345"},
      {"3C", le32(2) + le32(5), "858993.4597"},
      {"7A", le32(static_cast<uint32_t>(-250000)), "-25.0000"},
      {"6E 08 08", le32(0) + le32(10000), "1.0000"},
      {"6E 04 04", le32(1), "0.0001"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& t = cases[i];
    call(*c, rpc("sp_executesql",
                 textParam("", "insert into m values (@P1, @P2)", v) + textParam("", "@P1 int,@P2 money", v) +
                     intParam("@P1", static_cast<int32_t>(i), v) + name("@P2", v) + u8(0) + hex(t.type) + t.value,
                 v));
    const Bytes read = ask(*c, "select k from m where k = " + std::to_string(i) + " and a = " + t.text);
    EXPECT_TRUE(contains(read, intRow(static_cast<int32_t>(i)))) << t.text << "\n" << toHex(read);
  }
}

TEST_P(SqlRpcTest, PreparedStatementsRunByHandle) {
  auto c = connect();
  const uint8_t v = GetParam();
  ask(*c, "create table t (id int) insert into t values (4) insert into t values (5)");
  const Bytes prepared = call(*c, rpc("sp_prepare",
                                      name("@h", v) + hex("01 26 04 00") + textParam("", "@P1 int", v) +
                                          textParam("", "select id * 2 from t where id = @P1", v) +
                                          intParam("", 1, v),
                                      v));
  EXPECT_TRUE(contains(prepared, returnValueInt("@h", 1))) << toHex(prepared);
  EXPECT_TRUE(contains(call(*c, rpc("sp_execute", intParam("", 1, v) + intParam("", 5, v), v)), intRow(10)));
  EXPECT_TRUE(contains(call(*c, rpc("sp_execute", intParam("", 1, v) + intParam("", 4, v), v)), intRow(8)));
  const Bytes unknown = call(*c, rpc("sp_execute", intParam("", 7, v), v));
  EXPECT_TRUE(contains(unknown, le32(8179))) << toHex(unknown);
}

// Procedures of prepared statements: each session makes its own #odbc#s1
// and runs it with its parameters; the permanent ones are shared.
TEST_P(SqlSessionTest, TemporaryProceduresBelongToTheirSession) {
  const uint8_t v = GetParam();
  auto a = connect();
  auto b = connect();
  ask(*a, "create table t (id int, name varchar(10)) insert into t values (1, 'one') insert into t values (2, 'two')");
  const std::string create = "create proc #odbc#s1 @P1 int as select id from t where id = @P1";
  EXPECT_EQ(ask(*a, create), done());
  EXPECT_EQ(ask(*b, create), done()) << "no 2714 in the second session";
  EXPECT_TRUE(contains(ask(*a, create), le32(2714)));
  EXPECT_TRUE(contains(call(*b, rpc("#odbc#s1", intParam("@P1", 2, v), v)), intRow(2)));
  EXPECT_TRUE(contains(call(*a, rpc("#odbc#s1", intParam("", 1, v), v)), intRow(1)));
  EXPECT_EQ(ask(*a, "drop proc #odbc#s1"), done());
  EXPECT_TRUE(contains(call(*a, rpc("#odbc#s1", intParam("", 1, v), v)), le32(2812)));
  EXPECT_TRUE(contains(call(*b, rpc("#odbc#s1", intParam("", 1, v), v)), intRow(1))) << "b's is still there";
}

// A procedure's assignments reach its output parameters: a RETURNVALUE
// for each in the order of the call, in the type it was sent with, then
// the status of its RETURN and DONEPROC; an input-only parameter gets none.
TEST_P(SqlSessionTest, ProceduresAnswerTheirOutputParameters) {
  const uint8_t v = GetParam();
  auto c = connect();
  EXPECT_EQ(ask(*c, "create proc po @a int, @b int output, @c int output as "
                    "set @b = @a + @b select @c = @a * 2 return 5"),
            done());
  const Bytes reply = call(*c, rpc("po", intParam("", 3, v) + intParam("", 4, v, 1) + intParam("", 0, v, 1), v));
  auto value = [&](const std::string& n, int32_t x) {
    return u8(0xAC) + le16(static_cast<unsigned>(name(n, v).size() + 12)) + name(n, v) + u8(1) + le16(0) + le16(0) +
           hex("26 04 04") + le32(static_cast<uint32_t>(x));
  };
  if (v == kTds70)
    EXPECT_TRUE(endsWith(reply, value("@b", 7) + value("@c", 6) + returnStatus(5) + doneProc())) << toHex(reply);
  EXPECT_TRUE(contains(reply, returnStatus(5) + doneProc())) << toHex(reply);
  EXPECT_FALSE(contains(reply, le32(3) + returnStatus(5))) << "no value for the input";
}

// The schema answers the catalog procedures asked as RPCs.
TEST_P(SqlSessionTest, CatalogProceduresAnswerFromTheSchema) {
  const uint8_t v = GetParam();
  auto c = connect();
  ask(*c, "create table orders (id int primary key, note varchar(30)) create table other (x int)");
  const Bytes tables = call(*c, rpc("sp_tables", textParam("@table_name", "ord%", v), v));
  const Bytes table = v == kTds42 ? u8(6) + "orders" : le16(12) + utf16le("orders");
  const Bytes other = v == kTds42 ? u8(5) + "other" : le16(10) + utf16le("other");
  EXPECT_TRUE(contains(tables, table)) << toHex(tables);
  EXPECT_FALSE(contains(tables, other));
  EXPECT_TRUE(endsWith(tables, doneInProc(kDoneCount | kDoneMore, 0xC1, 1) + returnStatus(0) + doneProc()));
  const Bytes keys = call(*c, rpc("sp_pkeys", textParam("@table_name", "orders", v), v));
  EXPECT_TRUE(contains(keys, v == kTds42 ? u8(2) + "id" : le16(4) + utf16le("id"))) << toHex(keys);
  EXPECT_TRUE(contains(keys, doneInProc(kDoneCount | kDoneMore, 0xC1, 1)));
  const Bytes cols = call(*c, rpc("sp_columns", textParam("@table_name", "orders", v), v));
  EXPECT_TRUE(contains(cols, doneInProc(kDoneCount | kDoneMore, 0xC1, 2))) << toHex(cols);
  EXPECT_TRUE(contains(cols, v == kTds42 ? u8(7) + "varchar" : le16(14) + utf16le("varchar")));
}

// Manual commit as drivers do it: implicit transactions on, the change,
// then the conditional rollback; the rows are back.
TEST_P(SqlSessionTest, ImplicitTransactionsRollBack) {
  auto c = connect();
  ask(*c, "create table t (id int) insert into t values (1) insert into t values (2)");
  EXPECT_EQ(ask(*c, "set implicit_transactions on"), done());
  EXPECT_EQ(ask(*c, "delete from t"), done(kDoneCount, 0xC4, 2));
  EXPECT_TRUE(contains(ask(*c, "select @@trancount"), u8(0xD1) + u8(4) + le32(1)));
  ask(*c, "IF @@TRANCOUNT > 0 ROLLBACK TRAN");
  EXPECT_EQ(ask(*c, "set implicit_transactions off"), done());
  EXPECT_TRUE(contains(ask(*c, "select count(*) from t"), intRow(2)));
  // A commit with nothing open is the server's error.
  EXPECT_TRUE(contains(ask(*c, "commit tran"), le32(3902)));
}

// Catalog parameters sent without names are taken by position.
TEST_P(SqlSessionTest, UnnamedCatalogParametersGoByPosition) {
  const uint8_t v = GetParam();
  auto c = connect();
  ask(*c, "create table a (k int primary key) create table b (x int, y int, primary key (y, x))");
  const Bytes keys = call(*c, rpc("sp_pkeys", textParam("", "b", v), v));
  EXPECT_TRUE(contains(keys, doneInProc(kDoneCount | kDoneMore, 0xC1, 2))) << toHex(keys);
  const Bytes y = v == kTds42 ? u8(1) + "y" : le16(2) + utf16le("y");
  const Bytes x = v == kTds42 ? u8(1) + "x" : le16(2) + utf16le("x");
  EXPECT_LT(keys.find(y), keys.find(x)) << "in key order";
  const Bytes none = call(*c, rpc("sp_pkeys", textParam("", "missing", v), v));
  EXPECT_TRUE(contains(none, doneInProc(kDoneCount | kDoneMore, 0xC1, 0))) << toHex(none);
}

// A text column without a length carries what the version can: all of a
// long value under 7.0, 255 bytes under 4.2.
// A TEXT column is described as TEXT and carries its whole value (with a
// text pointer and a timestamp), in both versions.
TEST_P(SqlSessionTest, TextColumnsAreText) {
  auto c = connect();
  const std::string value(5000, 'q');
  ask(*c, "create table t (x text) insert into t values ('" + value + "')");
  const Bytes reply = ask(*c, "select x from t");
  EXPECT_TRUE(contains(reply, u8(0x23) + le32(0x7FFFFFFF))) << toHex(reply.substr(0, 64));
  const Bytes pointer = u8(16) + Bytes(16, '\x5A') + Bytes(8, '\x01');
  EXPECT_TRUE(contains(reply, u8(0xD1) + pointer + le32(static_cast<uint32_t>(value.size())) + value))
      << toHex(reply.substr(0, 64));
}

// The rewrites of a statement's text cost linear time: a missing table's
// name of 1 MiB is refused at once, and a statement of 1 MiB of words runs.
TEST_P(SqlSessionTest, LongWordsCostLinearTime) {
  auto c = connect();
  // 1 MiB of request either way (UTF-16 under 7.0).
  const size_t size = GetParam() == kTds42 ? 1u << 20 : 1u << 19;
  const auto began = std::chrono::steady_clock::now();
  const std::string name(size, 'w');
  // Under a loaded machine a reply may take longer than one read waits.
  auto slowAsk = [&](const std::string& sql) {
    EXPECT_TRUE(c->send(packetize(kLanguagePacket, GetParam() == kTds42 ? sql : utf16le(sql), 4096)));
    Message m;
    for (int i = 0; i < 6 && !c->read(&m);) ++i;
    return m.payload;
  };
  const Bytes refused = slowAsk("select * from dbo." + name);
  EXPECT_TRUE(contains(refused, u8(0xAA))) << toHex(refused.substr(0, 32));
  std::string words = "select 1 as a";
  while (words.size() < size) words += " -- getdate(len(isnull(top 5 dbo.x..y @@rowcount " + std::string(200, 'k') + "\n";
  const Bytes ran = slowAsk(words);
  EXPECT_TRUE(contains(ran, u8(0xD1))) << toHex(ran.substr(0, 64));
  const long ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());
  EXPECT_LT(ms, 30000);
}

// NTEXT and IMAGE columns carry their whole values, each with a text
// pointer and a timestamp; NTEXT is TEXT under 4.2.
TEST_P(SqlSessionTest, LongValuesInTheLongTypes) {
  const uint8_t v = GetParam();
  auto c = connect();
  std::string text, bytes;
  for (int k = 0; k < 20000; ++k) text += k % 100 == 0 ? "\xC3\xA9" : std::string(1, static_cast<char>('a' + k % 26));
  for (int k = 0; k < 20000; ++k) bytes += static_cast<char>(k * 13);
  std::string digits;
  for (unsigned char b : bytes) digits += "0123456789ABCDEF"[b >> 4], digits += "0123456789ABCDEF"[b & 15];
  ask(*c, "create table l (n ntext, i image) insert into l values (N'" + text + "', 0x" + digits +
              ") insert into l values (NULL, NULL)");
  const Bytes reply = ask(*c, "select n, i from l");
  const Bytes head = v == kTds42 ? u8(0x23) + le32(0x7FFFFFFF) : u8(0x63) + le32(0x7FFFFFFE);
  EXPECT_TRUE(contains(reply, head)) << toHex(reply.substr(0, 64));
  EXPECT_TRUE(contains(reply, u8(0x22) + le32(0x7FFFFFFF)));
  // Under 4.2 the batch's bytes are 8-bit text, and so is the value.
  const Bytes wantN = v == kTds42 ? text : utf16le(text);
  const Bytes pointer = u8(16) + Bytes(16, '\x5A') + Bytes(8, '\x01');
  EXPECT_TRUE(contains(reply, u8(0xD1) + pointer + le32(static_cast<uint32_t>(wantN.size())) + wantN + pointer +
                                  le32(static_cast<uint32_t>(bytes.size())) + bytes));
  EXPECT_TRUE(contains(reply, u8(0xD1) + u8(0) + u8(0) + done(kDoneCount, 0xC1, 2))) << "NULLs have no pointer";
}

// The probes drivers describe with: under FMTONLY a query gives its
// columns and no rows, a change is not made.
TEST_P(SqlSessionTest, FormatOnlyDescribesWithoutRunning) {
  const uint8_t v = GetParam();
  auto c = connect();
  ask(*c, "create table t (id bigint, name varchar(12)) insert into t values (1, 'one')");
  const std::vector<Column> cols = {{"id", v == kTds42 ? Type::DecimalN : Type::IntN, 8, 19, 0},
                                    {"name", Type::VarChar, 12}};
  EXPECT_EQ(toHex(ask(*c, "SET FMTONLY ON select id,name from t SET FMTONLY OFF")),
            toHex(columns(cols, v) + done(kDoneCount, 0xC1, 0)));
  ask(*c, "set fmtonly on delete from t set fmtonly off");
  EXPECT_TRUE(contains(ask(*c, "select count(*) from t"), intRow(1))) << "the delete was not made";
  // A probe of a statement already run: the table it made exists.
  for (const char* change : {"create table t (id int)", "drop table missing", "insert into missing values (1)"})
    EXPECT_EQ(toHex(ask(*c, std::string("SET FMTONLY ON ") + change + " SET FMTONLY OFF")), toHex(done())) << change;
}

// The catalog procedures the schema does not answer are the peer
// catalog's, called as RPCs or in batches (quoted strings of either kind).
TEST_P(SqlSessionTest, TypeTableStatisticsAndQuotedArguments) {
  const uint8_t v = GetParam();
  auto c = connect();
  auto text = [v](const std::string& s) {
    return v == kTds42 ? u8(static_cast<unsigned>(s.size())) + s : le16(static_cast<unsigned>(2 * s.size())) + utf16le(s);
  };
  const Bytes types = call(*c, rpc("sp_datatype_info", name("", v) + u8(0) + hex("34") + le16(0), v));
  for (const char* t : {"bigint", "decimal", "float", "datetime", "varchar"})
    EXPECT_TRUE(contains(types, text(t))) << t << "\n" << toHex(types);
  ask(*c, "create table s (a int, b int) create unique index s_b on s (b)");
  const Bytes stats = call(*c, rpc("sp_statistics", textParam("", "s", v), v));
  EXPECT_TRUE(contains(stats, doneInProc(kDoneCount | kDoneMore, 0xC1, 2))) << "the table's row and s_b\n" << toHex(stats);
  EXPECT_TRUE(contains(stats, text("s_b")));
  const Bytes tables = ask(*c, "exec sp_tables NULL, NULL, NULL, \"'TABLE'\"");
  EXPECT_TRUE(contains(tables, text("s"))) << toHex(tables);
  EXPECT_TRUE(endsWith(tables, doneProc(kDoneMore) + done()));
}

// A server cursor over a query of the engine: the open describes the
// result with the status column (the table's columns read/write) and counts
// its rows, fetches page through them, a change made after the open is not
// seen, the close ends it.
TEST_P(SqlRpcTest, ServerCursorsOverTheEnginesRows) {
  const uint8_t v = GetParam();
  auto c = connect();
  ask(*c, "create table t (id int, name varchar(8)) insert into t values (1, 'a'), (2, 'b'), (3, 'c')");
  auto out = [&](const std::string& n, int32_t value) { return intParam(n, value, v, 1); };
  const Bytes open = call(*c, rpc("sp_cursoropen",
                                  out("@cursor", 0) + textParam("", "select id, name from t where id >= @P1 order by id", v) +
                                      out("@scrollopt", 1) + out("@ccopt", 1) + out("@rowcount", 0) +
                                      textParam("", "@P1 int", v) + intParam("@P1", 2, v),
                                  v));
  EXPECT_TRUE(contains(open, columns({{"id", Type::IntN, 4, 18, 0, true, 0, 1}, {"name", Type::VarChar, 8, 18, 0, true, 0, 1},
                                       {"ROWSTAT", Type::Int4, 4, 18, 0, false}},
                                      v)))
      << toHex(open);
  const int32_t handle = 180150000;
  EXPECT_TRUE(contains(open, le32(handle)));
  EXPECT_TRUE(endsWith(open, hex("26 04 04") + le32(2) + returnStatus(0) + doneProc())) << "two rows\n" << toHex(open);
  ask(*c, "delete from t");
  const Bytes fetched = call(*c, rpc("sp_cursorfetch", intParam("", handle, v) + intParam("", 2, v) + intParam("", 0, v) +
                                                          intParam("", 5, v),
                                     v));
  EXPECT_TRUE(contains(fetched, u8(0xD1) + u8(4) + le32(2) + u8(1) + "b" + le32(1))) << toHex(fetched);
  EXPECT_TRUE(contains(fetched, u8(0xD1) + u8(4) + le32(3) + u8(1) + "c" + le32(1)));
  EXPECT_TRUE(contains(fetched, doneInProc(kDoneCount | kDoneMore, 0xC1, 2)));
  EXPECT_TRUE(endsWith(call(*c, rpc("sp_cursorclose", intParam("", handle, v), v)), returnStatus(0) + doneProc()));
  EXPECT_TRUE(contains(call(*c, rpc("sp_cursorclose", intParam("", handle, v), v)), le32(16909)));
  const Bytes notQuery = call(*c, rpc("sp_cursoropen", out("@cursor", 0) + textParam("", "delete from t", v) +
                                                            out("@scrollopt", 1) + out("@ccopt", 1) + out("@rowcount", 0),
                                      v));
  EXPECT_TRUE(contains(notQuery, le32(16954))) << "run directly\n" << toHex(notQuery);
  EXPECT_TRUE(contains(notQuery, doneInProc(kDoneCount | kDoneMore, 0xC4, 0)));
  const Bytes two = call(*c, rpc("sp_cursoropen", out("@cursor", 0) + textParam("", "select 1 select 2", v) +
                                                       out("@scrollopt", 1) + out("@ccopt", 1) + out("@rowcount", 0),
                                 v));
  EXPECT_TRUE(contains(two, le32(16937))) << toHex(two);
}

// Binary literals, as drivers send a value given at execution: the engine
// stores their bytes; a long one is read without recursion over its digits.
TEST_P(SqlSessionTest, BinaryLiteralsAreStoredAsTheirBytes) {
  auto c = connect();
  ask(*c, "create table b (k int, v image)");
  auto digits = [](const std::string& b) {
    std::string s = toHex(b);
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
  };
  std::string big(1u << 20, '\0');
  for (size_t k = 0; k < big.size(); ++k) big[k] = static_cast<char>(k * 7 + k / 256);
  struct Case {
    std::string literal;
    int32_t length;
    std::string middle;  // the hex digits of the two bytes from offset length / 2
  } cases[] = {
      {"0x", 0, ""},
      {"0xABC", 2, "BC"},
      {"0X00ff10", 3, "FF10"},
      {"0x" + digits(big), 1 << 20, digits(big.substr(1u << 19, 2))},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& t = cases[i];
    const std::string k = std::to_string(i);
    const Bytes insert = ask(*c, "insert into b values (" + k + ", " + t.literal + ")");
    EXPECT_EQ(toHex(insert), toHex(done(kDoneCount, 0xC3, 1))) << t.literal.substr(0, 16);
    const Bytes read = ask(*c, "select length(v), hex(substr(v, length(v) / 2 + 1, 2)) = '" + t.middle +
                                   "' from b where k = " + k);
    EXPECT_TRUE(contains(read, u8(0xD1) + u8(4) + le32(static_cast<uint32_t>(t.length)) + u8(4) + le32(1)))
        << t.literal.substr(0, 16) << "\n" << toHex(read.substr(0, 200));
  }
  // 0x inside a name is no literal.
  EXPECT_TRUE(contains(ask(*c, "create table t0xab (v int) insert into t0xab values (5) select v from t0xab"), intRow(5)));
}

// 32 connections of one peer change the schema and their tables at the
// same time: none of them meets the engine's lock time-out.
class ThreadsSqlPeerTest : public SqlSessionTest {};

TEST_P(ThreadsSqlPeerTest, ConnectionsChangeTheSchemaAtOnce) {
  const int kConnections = 32, kRounds = 2;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kConnections; ++i) clients.push_back(connect());
  std::mutex m;
  std::condition_variable cv;
  int ready = 0;
  std::vector<std::string> failures(kConnections);
  std::vector<std::thread> threads;
  for (int i = 0; i < kConnections; ++i)
    threads.emplace_back([&, i] {
      {
        std::unique_lock<std::mutex> g(m);
        ++ready;
        cv.notify_all();
        cv.wait(g, [&] { return ready == kConnections; });
      }
      RawClient& c = *clients[static_cast<size_t>(i)];
      const std::string t = "t" + std::to_string(i);
      auto expect = [&](const std::string& sql, const Bytes& want) {
        const Bytes got = ask(c, sql);
        if (failures[static_cast<size_t>(i)].empty() && got != want)
          failures[static_cast<size_t>(i)] = sql + ": " + toHex(got.substr(0, 120));
      };
      for (int r = 0; r < kRounds; ++r) {
        expect("create table " + t + " (id int primary key, v varchar(8))", done());
        for (int k = 0; k < 5; ++k)
          expect("insert into " + t + " values (" + std::to_string(k) + ", 'x')", done(kDoneCount, 0xC3, 1));
        expect("select count(*) as n from " + t,
               columns({{"n", Type::IntN, 4}}, GetParam()) + intRow(5) + done(kDoneCount, 0xC1, 1));
        expect("drop table " + t, done());
      }
    });
  for (auto& th : threads) th.join();
  for (int i = 0; i < kConnections; ++i) EXPECT_EQ(failures[static_cast<size_t>(i)], "") << "connection " << i;
  // The database's files go with the peer.
  peer_.reset();
  DIR* d = opendir(home().c_str());
  ASSERT_NE(d, nullptr);
  std::vector<std::string> left;
  while (dirent* e = readdir(d))
    if (std::string(e->d_name).rfind("tdspeer-", 0) == 0) left.push_back(e->d_name);
  closedir(d);
  EXPECT_TRUE(left.empty()) << left.front();
}

INSTANTIATE_TEST_SUITE_P(ThreadsTds70, ThreadsSqlPeerTest, ::testing::Values(kTds70));
INSTANTIATE_TEST_SUITE_P(Tds70, SqlRpcTest, ::testing::Values(kTds70));
INSTANTIATE_TEST_SUITE_P(Versions, SqlSessionTest, ::testing::Values(kTds70, kTds42),
                         [](const ::testing::TestParamInfo<uint8_t>& i) {
                           return std::string(i.param == kTds42 ? "Tds42" : "Tds70");
                         });

}  // namespace
