// Column descriptions and the session's description cache: the cache key
// of a SELECT, the describe call and its reply, sharing of entries, the
// full table and the victim, describe information inside an execute reply
// and in a REF CURSOR value.
#include <gtest/gtest.h>

#include <cstring>

#include "peercursor.h"
#include "ttcstmtfixture.h"
#include "zudeadline.h"

using tnspeer::Bytes;
using tnspeer::ColumnInfo;
using tnspeer::hex;
using tnspeer::toHex;

namespace {

// Widens ASCII text. The result has no terminating zero, so callers pass its size along.
std::vector<unsigned short> wide(const char* s) { return std::vector<unsigned short>(s, s + strlen(s)); }

// One SQL text and the cache key expected from it. The name becomes part of the test name, so it
// must be unique and hold only letters, digits and underscores.
struct KeyCase {
  const char* name;
  const char* sql;
  const char* key;  // null: none
};

class Keys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(Keys, ComparisonString) {
  const KeyCase& c = GetParam();
  auto w = wide(c.sql);
  unsigned short* key = nullptr;
  // Starts at 7 so that the 0 expected for a text without a key must have been written by the
  // call.
  uint32_t length = 7;
  generateComparisonString(w.data(), static_cast<uint32_t>(w.size()), &key, &length);
  if (!c.key) {
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(length, 0u);
    return;
  }
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(narrow(key), c.key);
  EXPECT_EQ(length, strlen(c.key));
  // The key is allocated by generateComparisonString and belongs to its caller.
  ramFree(key);
}

// A key is the text up to the clause that follows the FROM list, with its case kept, because what
// follows does not alter the columns. A second SELECT rules out a key wherever it stands, even
// behind the WHERE where the text would be cut, and so does a first word other than SELECT.
INSTANTIATE_TEST_SUITE_P(
    Texts, Keys,
    ::testing::Values(KeyCase{"Whole", "SELECT a FROM t", "SELECT a FROM t"},
                      KeyCase{"CutAtWhere", "SELECT a, b FROM t WHERE x = 1", "SELECT a, b FROM t"},
                      KeyCase{"CutAtOrderBy", "select a from t order by a", "select a from t"},
                      KeyCase{"CutAtGroupBy", "SELECT a FROM t GROUP BY a", "SELECT a FROM t"},
                      KeyCase{"CutAtUnion", "SELECT a FROM t UNION SELECT b FROM u", nullptr},
                      KeyCase{"CutAtForUpdate", "SELECT a FROM t FOR UPDATE", "SELECT a FROM t"},
                      KeyCase{"SubQueryInSelectList", "SELECT (SELECT 1 FROM dual) FROM t", nullptr},
                      KeyCase{"SubQueryInFrom", "SELECT a FROM (SELECT a FROM t) x", nullptr},
                      KeyCase{"SubQueryInWhere", "SELECT a FROM t WHERE a IN (SELECT b FROM u)", nullptr},
                      KeyCase{"WithClause", "WITH x AS (SELECT 1 FROM dual) SELECT * FROM x", nullptr},
                      KeyCase{"PlsqlBlock", "BEGIN NULL; END;", nullptr},
                      KeyCase{"LongWordsPassedOver", "SELECT averyveryverylongname FROM t WHERE 1=1",
                              "SELECT averyveryverylongname FROM t"}),
    [](const ::testing::TestParamInfo<KeyCase>& i) { return i.param.name; });

// Fixture for statements that share one session's description cache. Tests feed a describe reply,
// ask for the column count and then look at the cache table, the counters and the requests
// written.
class DescTest : public CodecTest {
 protected:
  void SetUp() override {
    CodecTest::SetUp();
    stmt.cursorType = kCursorNone;
    // Two entries are the limit, so a third distinct text already meets a full table.
    server.cachedDescLimit = 2;
    server.descriptionCache = new ZuArrayPVoid;
  }
  // Preparing another text also releases the shared entry the statement held. Several tests
  // prepare a throwaway SELECT for just that effect.
  void prepare(TTCStmt& s, const char* sql) {
    auto w = wide(sql);
    ASSERT_EQ(s.stmtPrepare(w.data(), static_cast<uint32_t>(w.size())), 0);
  }
  // A describe reply of the columns.
  void describeReply(const std::vector<ColumnInfo>& columns) {
    // Feed this before getDescribeCount, which reads the reply within the call. The closing status
    // reports success and no rows.
    feed(hex("08") + tnspeer::describeInfo(server.serverVersion, columns, false) +
         tnspeer::cursorStatus(server.serverVersion, 0, 0));
  }
  int describeCalls() {
    std::vector<tnspeer::Packet> packets;
    std::string why;
    EXPECT_TRUE(tnspeer::parsePackets(sock.written, &packets, &why)) << why;
    sock.written.clear();
    int n = 0;
    // Only payloads that begin with 03 62, the describe call, are counted; other requests are
    // parsed and dropped with the log.
    for (auto& p : packets) n += p.payload().compare(0, 2, hex("03 62")) == 0;
    return n;
  }
  std::vector<ColumnInfo> twoColumns() {
    ColumnInfo a, b;
    a.type = 2;
    a.maxLength = 22;
    a.name = "A";
    a.precision = 10;
    b.type = 1;
    b.maxLength = 20;
    b.name = "NAME";
    return {a, b};
  }
};

TEST_F(DescTest, SelectsThatDifferAfterWhereShareOneEntry) {
  // The counters are globals that outlive a test, so the checks compare with the values found here
  // and not with fixed numbers.
  uint32_t hits = DescCacheHits, statements = DescCacheStatements;
  prepare(stmt, "SELECT a, name FROM t WHERE a = 1");
  describeReply(twoColumns());
  // Mode 0 asks the server when the cache has no entry and returns the number of columns. Mode 1,
  // used further down, looks only in the cache.
  ASSERT_EQ(stmt.getDescribeCount(0, nullptr, 0), 2);
  Bytes textSent;
  int32_t cursor = -1;
  std::vector<tnspeer::Packet> packets;
  std::string why;
  ASSERT_TRUE(tnspeer::parsePackets(sock.written, &packets, &why)) << why;
  ASSERT_EQ(packets.size(), 1u);
  ASSERT_TRUE(tnspeer::decodeDescribe(packets[0].payload(), &textSent, &cursor));
  // The server receives the full text including its WHERE clause; only the cache key is shortened.
  EXPECT_EQ(textSent, "SELECT a, name FROM t WHERE a = 1");
  sock.written.clear();
  EXPECT_EQ(DescCacheStatements, statements + 1);
  EXPECT_TRUE(stmt.flags & TTCStmt::descShared);

  void* d = nullptr;
  // Positions start at 1, so 2 is the column NAME and 3 is already out of range for two columns.
  ASSERT_EQ(stmt.paramGet(&d, 2), 0);
  auto* col = static_cast<TTCDesc*>(d);
  EXPECT_EQ(col->dataType, 1);
  EXPECT_EQ(col->maxLength, 20u);
  EXPECT_EQ(narrow(col->name), "NAME");
  EXPECT_EQ(col->nameLength, 4);
  EXPECT_EQ(stmt.paramGet(&d, 3), -10);
  EXPECT_EQ(lastMessage(), TTC_MSG_BAD_POSITION);

  TTCStmt other(&server);
  ASSERT_EQ(other.oOpenRefCur(), 0);
  prepare(other, "SELECT a, name FROM t WHERE a = 2");
  EXPECT_EQ(other.getDescribeCount(1, nullptr, 0), 2);
  EXPECT_EQ(describeCalls(), 0);
  EXPECT_EQ(DescCacheHits, hits + 1);
  // Equal pointers show that both statements read the same descriptions and not a copy, so neither
  // may free them while the other holds the entry. The reference count of 2 stands for these two
  // holders.
  EXPECT_EQ(other.descriptions, stmt.descriptions);
  EXPECT_EQ(static_cast<TTCDescCacheEntry*>(stmt.descCacheEntry)->refCount, 2u);

  // One letter's case in the select list: another key.
  TTCStmt third(&server);
  ASSERT_EQ(third.oOpenRefCur(), 0);
  prepare(third, "SELECT A, name FROM t WHERE a = 2");
  // Keys are compared with their case, so A does not match a. Mode 1 then fails without asking the
  // server, which is why no reply is fed.
  EXPECT_EQ(third.getDescribeCount(1, nullptr, 0), -1);
  // Released, the entry stays for the next statement.
  prepare(other, "SELECT 1 FROM dual");
  EXPECT_EQ(static_cast<TTCDescCacheEntry*>(stmt.descCacheEntry)->refCount, 1u);
}

// A detach empties the table while statements still read shared entries:
// their descriptions stay valid and the last statement frees the entry.
TEST_F(DescTest, SharedEntriesOutliveADetach) {
  prepare(stmt, "SELECT a, name FROM t WHERE a = 1");
  describeReply(twoColumns());
  ASSERT_EQ(stmt.getDescribeCount(0, nullptr, 0), 2);
  TTCStmt other(&server), idle(&server);
  ASSERT_EQ(other.oOpenRefCur(), 0);
  ASSERT_EQ(idle.oOpenRefCur(), 0);
  prepare(other, "SELECT a, name FROM t WHERE a = 2");
  ASSERT_EQ(other.getDescribeCount(1, nullptr, 0), 2);
  // A second entry that nobody holds any more.
  prepare(idle, "SELECT x FROM u");
  describeReply(twoColumns());
  ASSERT_EQ(idle.getDescribeCount(0, nullptr, 0), 2);
  // The entry for u loses its only holder but stays in the table, so the count is still 2 when the
  // detach comes.
  prepare(idle, "SELECT 1 FROM dual");
  ASSERT_EQ(server.descriptionCache->getCount(), 2u);

  // The detach meets both kinds of entry: one with a reference count of 0, and one held by stmt
  // and other that has to survive its removal from the table.
  server.serverDetach(0);
  EXPECT_EQ(server.descriptionCache->getCount(), 0u);
  void* d = nullptr;
  ASSERT_EQ(stmt.paramGet(&d, 2), 0);
  EXPECT_EQ(narrow(static_cast<TTCDesc*>(d)->name), "NAME");
  // The first holder leaves and the second must still be able to read. If release ignored the
  // remaining reference, the next paramGet would touch freed memory.
  prepare(stmt, "SELECT 2 FROM dual");
  ASSERT_EQ(other.paramGet(&d, 1), 0);
  EXPECT_EQ(narrow(static_cast<TTCDesc*>(d)->name), "A");
  prepare(other, "SELECT 3 FROM dual");
  EXPECT_EQ(other.descriptions, nullptr);
}

TEST_F(DescTest, FullTableKeepsDescriptionsPrivateAndAFreeEntryIsTheVictim) {
  uint32_t full = DescCacheFull;
  TTCStmt a(&server), b(&server);
  ASSERT_EQ(a.oOpenRefCur(), 0);
  ASSERT_EQ(b.oOpenRefCur(), 0);
  prepare(a, "SELECT x FROM a");
  describeReply(twoColumns());
  ASSERT_EQ(a.getDescribeCount(0, nullptr, 0), 2);
  prepare(b, "SELECT x FROM b");
  describeReply(twoColumns());
  ASSERT_EQ(b.getDescribeCount(0, nullptr, 0), 2);
  EXPECT_EQ(server.descriptionCache->getCount(), 2u);
  // Both entries are held by a and b, so neither can be replaced. The describe still succeeds with
  // two columns, but stmt owns its descriptions alone and the full counter rises by one.
  prepare(stmt, "SELECT x FROM c");
  describeReply(twoColumns());
  ASSERT_EQ(stmt.getDescribeCount(0, nullptr, 0), 2);
  EXPECT_EQ(DescCacheFull, full + 1);
  EXPECT_FALSE(stmt.flags & TTCStmt::descShared);
  // b lets its entry go: the next new text takes its place.
  prepare(b, "SELECT 1 FROM dual");
  prepare(stmt, "SELECT x FROM d");
  describeReply(twoColumns());
  ASSERT_EQ(stmt.getDescribeCount(0, nullptr, 0), 2);
  EXPECT_TRUE(stmt.flags & TTCStmt::descShared);
  // Index 1 was the entry of b, the only one without a holder. Its slot is reused, so the table
  // does not grow and the full counter stays where it was.
  auto* e = static_cast<TTCDescCacheEntry*>(server.descriptionCache->blockAt(1));
  EXPECT_EQ(narrow(e->key), "SELECT x FROM d");
  EXPECT_EQ(DescCacheFull, full + 1);
}

TEST_F(DescTest, WithoutTheCacheNothingIsKeptAndModeOneFindsNothing) {
  server.cachedDescLimit = 0;
  prepare(stmt, "SELECT a FROM t");
  // With a limit of 0 prepare keeps the text in cursorText and leaves sqlTextW null, the reverse
  // of what it does while descriptions are cached.
  EXPECT_EQ(stmt.sqlTextW, nullptr);
  ASSERT_NE(stmt.cursorText, nullptr);
  // Mode 1 has nowhere to look and does not fall back to the server, so it returns -1 with nothing
  // written.
  EXPECT_EQ(stmt.getDescribeCount(1, nullptr, 0), -1);
  EXPECT_TRUE(sock.written.empty());
}

TEST_F(DescTest, ZonedTimestampsAreDescribedAsTheirText) {
  ColumnInfo tz, plain;
  // Type 181 arrives with its binary length of 13, but the length reported has to fit the value as
  // text.
  tz.type = 181;
  tz.maxLength = 13;
  tz.scale = 6;
  tz.name = "TS";
  plain = tz;
  plain.scale = 0;
  for (uint32_t version : tnspeer::kCursorProfiles) {
    SCOPED_TRACE(version);
    server.serverVersion = version;
    prepare(stmt, "SELECT ts, ts0 FROM t");
    describeReply({tz, plain});
    ASSERT_EQ(stmt.getDescribeCount(2, nullptr, 0), 2);
    void* d = nullptr;
    ASSERT_EQ(stmt.paramGet(&d, 1), 0);
    // 34 is 27 plus 7: scale 6 adds the decimal point and six digits. With scale 0 both the point
    // and the digits go away, which leaves the 27 expected below.
    EXPECT_EQ(static_cast<TTCDesc*>(d)->maxLength, 34u);
    ASSERT_EQ(stmt.paramGet(&d, 2), 0);
    EXPECT_EQ(static_cast<TTCDesc*>(d)->maxLength, 27u);
    EXPECT_EQ(static_cast<TTCDesc*>(d)->scale, 0);
  }
}

TEST_F(DescTest, DescribingAnUnparsedCursorIsRefused) {
  server.cachedDescLimit = 0;
  prepare(stmt, "SELECT a FROM t");
  stmt.cursorId = 4;
  // A cursor id without an executed state is refused with -2. Once the state is 32 the same call
  // goes out and names cursor 4.
  EXPECT_EQ(stmt.getDescribeCount(0, nullptr, 0), -2);
  EXPECT_EQ(lastMessage(), TTC_MSG_NOT_PARSED);
  stmt.state = 32;
  describeReply(twoColumns());
  ASSERT_EQ(stmt.getDescribeCount(0, nullptr, 0), 2);
  Bytes text;
  int32_t cursor = 0;
  std::vector<tnspeer::Packet> packets;
  std::string why;
  ASSERT_TRUE(tnspeer::parsePackets(sock.written, &packets, &why)) << why;
  ASSERT_TRUE(tnspeer::decodeDescribe(packets.at(0).payload(), &text, &cursor));
  EXPECT_EQ(cursor, 4);
  stmt.cursorId = 0;
}

TEST_F(DescTest, ExecuteReplyDescribesTheSelectListAndItsLongColumns) {
  // This fixture leaves the switch to the test. It is needed here because the row has to come back
  // with the execute.
  server.wireOptimizations[2] = 1;
  prepare(stmt, "SELECT a, l FROM t WHERE k = 3");
  char a[8], l[64];
  int16_t ind[2][1];
  uint16_t len[2][1];
  TTCDefine *d1 = nullptr, *d2 = nullptr;
  ASSERT_EQ(stmt.defineByPos(&d1, 1, a, 8, 1, 31, 1, ind[0], len[0], nullptr), 0);
  ASSERT_EQ(stmt.defineByPos(&d2, 2, l, 64, 1, 31, 1, ind[1], len[1], nullptr), 0);
  ColumnInfo c1, c2;
  c1.type = 1;
  c1.maxLength = 8;
  c1.name = "A";
  // The column is defined as type 1 but described as type 8, a LONG. The description has to win
  // before the row is decoded.
  c2.type = 8;
  c2.maxLength = 0;
  c2.name = "L";
  // The describe message stands before the row header because it changes how the second value is
  // read and stored.
  feed(tnspeer::describeMessage(server.serverVersion, {c1, c2}) + tnspeer::rowHeader(1) +
       tnspeer::rowData(hex("01") + "x" + hex("02") + "ll" + hex("00 00")) + tnspeer::returnParameters({0, 0, 8}) +
       tnspeer::keyValueList({}) + tnspeer::cursorStatus(server.serverVersion, 1, 0));
  uint32_t fetch = 1;
  ASSERT_EQ(stmt.stmtExecuteOall8(1, 0, 1, &fetch), 0);
  EXPECT_EQ(stmt.columnCount, 2u);
  // The define was made with type 1; the describe message in the reply turned it into 8.
  EXPECT_EQ(d2->dataType, 8);
  EXPECT_EQ(Bytes(a, len[0][0]), "x");
  uint32_t n = 0;
  // A LONG is stored with a four-byte length in front of its data, so the text starts at l + 4 and
  // the buffer must have room for both.
  memcpy(&n, l, 4);
  EXPECT_EQ(Bytes(l + 4, n), "ll");
  // The description went into the cache with the execute.
  EXPECT_TRUE(stmt.flags & TTCStmt::descShared);
  stmt.cursorId = 0;
}

// A length no reply can hold (a column name, the schema name after it, a
// key/value entry of 0xFFFFFFFF bytes) fails at once, with the session
// lost, instead of waiting for bytes that never come.
TEST_F(DescTest, LengthPastItsCapFailsAtOnce) {
  ColumnInfo c;
  c.type = 1;
  c.maxLength = 5;
  c.name = "AB";
  const Bytes info = tnspeer::describeInfo(server.serverVersion, {c}, false);
  // The name's UB4 length and VCS, then the schema's UB4 length.
  const Bytes name = hex("01 02 02") + "AB", schema = hex("00");
  const size_t at = info.find(name);
  ASSERT_NE(at, std::string::npos);
  // The two describe cases cut the valid reply open and put in a length of 0xFFFFFFFF: the first
  // replaces the two bytes 01 02 of the name, the second the single 00 of the schema. The third is
  // built in the loop because it belongs to an execute reply.
  struct Case {
    const char* name;
    Bytes reply;
    bool execute;
  } cases[] = {
      {"column name", info.substr(0, at) + tnspeer::ub4(0xFFFFFFFFu) + info.substr(at + 2), false},
      {"schema name", info.substr(0, at + name.size()) + tnspeer::ub4(0xFFFFFFFFu) + info.substr(at + name.size() + schema.size()),
       false},
      {"key/value entry", Bytes(), true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The previous case left the session lost. Without this reset the next one would start on a
    // lost session and its result would prove nothing.
    server.wire.outOfStep = 0;
    const int64_t started = zuMonotonicMs();
    if (k.execute) {
      prepare(stmt, "UPDATE t SET a = 1");
      // One entry announces 0xFFFFFFFF bytes and supplies only the single byte v.
      const Bytes entries = tnspeer::ub2(0) + tnspeer::ub2(1) + tnspeer::ub4(1) + tnspeer::ub4(0xFFFFFFFFu) + hex("01") +
                            "v" + tnspeer::ub2(0);
      feed(tnspeer::returnParameters({0, 0, 8}) + entries + tnspeer::cursorStatus(server.serverVersion, 1, 0));
      uint32_t fetch = 0;
      EXPECT_NE(stmt.stmtExecuteOall8(1, 0, 0, &fetch), 0);
    } else {
      prepare(stmt, "SELECT a FROM t");
      feed(hex("08") + k.reply + tnspeer::cursorStatus(server.serverVersion, 0, 0));
      EXPECT_LT(stmt.getDescribeCount(2, nullptr, 0), 0);
    }
    // The time limit is part of the check: a decoder that trusted the length would also fail in
    // the end, but only after waiting for data.
    EXPECT_LT(zuMonotonicMs() - started, 1000);
    EXPECT_TRUE(server.lost());
    stmt.cursorId = 0;
  }
}

TEST_F(DescTest, RefCursorWithoutATargetIsConsumedAndTheReplyGoesOn) {
  // processFetch is called directly, without an execute that would have set the cursor type.
  stmt.cursorType = kCursorOall8;
  feed(tnspeer::refCursorValue(server.serverVersion, twoColumns(), 12) + hex("02") + "ok");
  uint16_t len = 0;
  int16_t ind = 5;
  // Even without a target the whole value, column descriptions included, must be read off. The
  // text ok behind it comes out intact only if the read position is exactly right.
  ASSERT_EQ(stmt.processFetch(102, nullptr, 0, &len, &ind), 0);
  EXPECT_EQ(ind, 0);
  char out[4];
  ASSERT_EQ(stmt.processFetch(1, reinterpret_cast<unsigned char*>(out), 4, &len, nullptr), 0);
  EXPECT_EQ(Bytes(out, len), "ok");
  // With a target: an executed cursor with its descriptions.
  TTCStmt target(&server);
  feed(tnspeer::refCursorValue(server.serverVersion, twoColumns(), 13));
  // For type 116 the data pointer is the target statement itself, not a byte buffer, which is why
  // the length passed is 0.
  ASSERT_EQ(stmt.processFetch(116, reinterpret_cast<unsigned char*>(&target), 0, &len, &ind), 0);
  EXPECT_EQ(target.cursorId, 13);
  EXPECT_EQ(target.state, 32u);
  EXPECT_EQ(target.columnCount, 2u);
  // Leaves the target without a cursor when it is destroyed at the end of the test.
  target.cursorId = 0;
}

}  // namespace
