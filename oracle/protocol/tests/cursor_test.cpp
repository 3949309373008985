// The cursor calls of the combined family against scripted replies: the
// execute request field by field (read back by the peer's own decoder), the
// fetch, rows with bit vectors, out binds, the deferral of long binds, and
// close through the session's cursor cache and cancel.
#include <gtest/gtest.h>

#include <cstring>

#include "peercursor.h"
#include "ttcstmtfixture.h"

using tnspeer::Bytes;
using tnspeer::hex;
using tnspeer::toHex;

namespace {


// Fixture for calls on one statement. A test queues a scripted reply with feed, makes the call,
// then reads the bytes it wrote through requests(). The defined column's storage lives in the
// fixture, so the pointers handed to the statement stay good for the whole test.
class CursorTest : public CodecTest {
 protected:
  void SetUp() override {
    // The base set-up runs first, so the cursor type and switches set here are the ones the test
    // starts with. Tests that want an execute without rows clear switch 2 again.
    CodecTest::SetUp();
    stmt.cursorType = kCursorNone;
    server.wireOptimizations[2] = 1;
    server.wireOptimizations[3] = 1;
  }
  // Widens char by char, which is right for ASCII text only. A failed ASSERT in here leaves just
  // this helper; the calling test carries on.
  void prepare(const char* sql) {
    std::vector<unsigned short> w(sql, sql + strlen(sql));
    ASSERT_EQ(stmt.stmtPrepare(w.data(), static_cast<uint32_t>(w.size())), 0);
  }
  // The payloads of the requests written since the last call.
  std::vector<Bytes> requests() {
    std::vector<tnspeer::Packet> packets;
    std::string why;
    EXPECT_TRUE(tnspeer::parsePackets(sock.written, &packets, &why)) << why;
    // Clearing the log makes the next call see later requests only. Some tests call requests() and
    // ignore the result just to drop what has been sent so far.
    sock.written.clear();
    std::vector<Bytes> out;
    for (auto& p : packets) out.push_back(p.payload());
    return out;
  }
  // The third parameter is the cursor id that the statement takes over: rpa(7) ends with
  // stmt.cursorId at 7.
  Bytes rpa(int16_t cursor) { return tnspeer::returnParameters({0, 0, cursor}) + tnspeer::keyValueList({}); }
  // Code 0 reports success and says nothing about the end of the rows; the tests pass 1403, no
  // data found, to announce that end.
  Bytes status(uint32_t rows, uint16_t code = 0, int16_t cursor = 0) {
    return tnspeer::cursorStatus(server.serverVersion, rows, code, cursor);
  }
  // One defined text column of rows slots of room bytes.
  void defineText(uint32_t room, uint32_t rows) {
    // Slots lie at multiples of four bytes: a room of 10 would take 12, while 20 and 8 stay as
    // they are. value() repeats this rounding, so the two must change together.
    column.assign(rows * ((room + 3) & ~3u), '\0');
    // The indicators start at 9, which is neither the 0 of a value nor the -1 of a null, so a slot
    // the decoder has not written can be told apart.
    ind.assign(rows, 9);
    len.assign(rows, 0);
    TTCDefine* d = nullptr;
    // The define points straight into column, ind and len. Resizing them after this call would
    // leave it with stale pointers, and rows must be above zero for column[0] to exist.
    ASSERT_EQ(stmt.defineByPos(&d, 1, &column[0], static_cast<int32_t>(room), 1, 31, 1, ind.data(), len.data(),
                               nullptr),
              0);
  }
  std::string value(uint32_t row, uint32_t room) {
    return ind[row] == -1 ? "(null)" : column.substr(row * ((room + 3) & ~3u), len[row]);
  }

  std::string column;
  std::vector<int16_t> ind;
  std::vector<uint16_t> len;
};

TEST_F(CursorTest, QueryWithParseBindExecuteAndFetchInOneRoundTrip) {
  // The layout depends on the server version, both in the row data of the reply and in the zero
  // run of the request, so the whole exchange is repeated for the profiles in the list.
  for (uint32_t version : tnspeer::kCursorProfiles) {
    SCOPED_TRACE(version);
    server.serverVersion = version;
    prepare("SELECT a FROM t WHERE b = :1");
    char bound[4] = "abc";
    TTCBind* b = nullptr;
    ASSERT_EQ(stmt.bindByPos(&b, 1, bound, 3, 1, nullptr, nullptr, nullptr), 0);
    defineText(20, 5);
    // Below 92000 a text value is followed by two further zero bytes. If they were not consumed,
    // the second row would be read from the wrong place.
    Bytes row1 = version < 92000 ? hex("03") + "xyz" + hex("00 00") : hex("03") + "xyz";
    Bytes row2 = version < 92000 ? hex("02") + "pq" + hex("00 00") : hex("02") + "pq";
    feed(tnspeer::rowHeader(2) + tnspeer::rowData(row1) + tnspeer::rowData(row2) + rpa(7) + status(2));
    uint32_t fetch = 5;
    ASSERT_EQ(stmt.stmtExecuteOall8(1, 0, 1, &fetch), 0);
    // The count passed back is the number of rows asked for, not the number received: 5 stays 5
    // although two rows came. rowsProcessed holds the 2.
    EXPECT_EQ(fetch, 5u);
    EXPECT_EQ(stmt.state, 32u);
    EXPECT_EQ(stmt.cursorId, 7);
    EXPECT_EQ(stmt.rowsProcessed, 2u);
    // Two rows for five slots do not mean the end. Rows count as pending because the status
    // carried code 0 and not 1403.
    EXPECT_TRUE(stmt.flags & TTCStmt::rowsPending);
    EXPECT_TRUE(stmt.flags & TTCStmt::bindsSent);
    EXPECT_EQ(value(0, 20), "xyz");
    EXPECT_EQ(value(1, 20), "pq");

    std::vector<Bytes> sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& p = sent[0];
    // The fixed front, byte for byte.
    Bytes front = hex("03 5E 00 02 80 69 00 01") + tnspeer::sb4(28) + hex("01 01 0D 00 00 00 00 04 7F FF FF FF") +
                  hex("01 01 01") + Bytes(version >= 90000 ? 7 : 5, '\0') + "SELECT a FROM t WHERE b = :1" +
                  hex("01 01 01 05") + hex("00 00 00 00 00 01 01 00 00 00 00 00");
    // Only the front is compared as bytes; the bind metadata and values behind it are checked
    // through the decoder.
    EXPECT_EQ(toHex(p.substr(0, front.size())), toHex(front));
    tnspeer::Oall8Call call;
    std::string why;
    ASSERT_TRUE(tnspeer::decodeOall8(p, version, false, &call, &why)) << why;
    EXPECT_EQ(call.options, 0x8069u);
    EXPECT_TRUE(call.parse);
    EXPECT_EQ(call.sql, "SELECT a FROM t WHERE b = :1");
    EXPECT_EQ(call.rows, 5);
    EXPECT_TRUE(call.queryTail);
    ASSERT_EQ(call.binds.size(), 1u);
    EXPECT_EQ(call.binds[0].type, 1);
    EXPECT_EQ(call.binds[0].flags, 1);
    EXPECT_EQ(call.binds[0].maxLength, 3);
    EXPECT_EQ(call.binds[0].charSetId, 31);
    // 07 opens the row of bind values, and each value has its length in front: 03, then abc.
    EXPECT_EQ(toHex(call.bindRows), toHex(hex("07 03") + "abc"));

    // The next execute of the same text: no text, no metadata.
    feed(tnspeer::rowHeader(0) + rpa(7) + status(0, 1403));
    // Text and bind metadata went with the first execute, so the option word drops from 0x8069 to
    // 0x8060, losing 0x0001 and 0x0008. The bind values are sent again, since they may have
    // changed in the caller's buffer.
    ASSERT_EQ(stmt.stmtExecuteOall8(1, 0, 1, &fetch), 0);
    sent = requests();
    ASSERT_TRUE(tnspeer::decodeOall8(sent.at(0), version, false, &call, &why)) << why;
    EXPECT_EQ(call.options, 0x8060u);
    EXPECT_FALSE(call.parse);
    EXPECT_FALSE(call.hasBindCount);
    EXPECT_TRUE(call.binds.empty());
    EXPECT_EQ(toHex(call.bindRows), toHex(hex("07 03") + "abc"));
    EXPECT_FALSE(stmt.flags & TTCStmt::rowsPending);
    // Leaves no cursor for the next version's round to inherit.
    stmt.cursorId = 0;
  }
}

TEST_F(CursorTest, WithoutTheFetchOptionTheRowCountSentIsZero) {
  // With this switch off the execute carries no fetch. The caller learns it from fetch, which
  // comes back as 0 instead of 2, and has to fetch the rows in a call of its own.
  server.wireOptimizations[2] = 0;
  prepare("SELECT 1 FROM dual");
  defineText(8, 2);
  feed(rpa(3) + status(0));
  uint32_t fetch = 2;
  ASSERT_EQ(stmt.stmtExecuteOall8(1, 32, 1, &fetch), 0);
  EXPECT_EQ(fetch, 0u);
  EXPECT_EQ(stmt.state, 32u);
  EXPECT_EQ(stmt.cursorId, 3);
  tnspeer::Oall8Call call;
  std::string why;
  ASSERT_TRUE(tnspeer::decodeOall8(requests().at(0), server.serverVersion, false, &call, &why)) << why;
  // 0x8121 lacks 0x0040, the bit found both in the fetching executes (0x8069, 0x8060) and in the
  // plain fetch request (0x8040).
  EXPECT_EQ(call.options, 0x8121u);
  EXPECT_EQ(call.rows, 0);
}

TEST_F(CursorTest, FirstFetchAnsweredWithNoDataIsASuccess) {
  prepare("SELECT a FROM t");
  defineText(8, 4);
  // The reply is a bare status with 1403. Execute reports success for it, whereas a fetch that
  // meets the same code returns 100. The pending flag stays set here, unlike after the repeated
  // execute in the first test.
  feed(status(0, 1403));
  uint32_t fetch = 4;
  EXPECT_EQ(stmt.stmtExecuteOall8(1, 0, 1, &fetch), 0);
  EXPECT_EQ(stmt.state, 32u);
  EXPECT_EQ(stmt.rowsProcessed, 0u);
  EXPECT_TRUE(stmt.flags & TTCStmt::rowsPending);
}

TEST_F(CursorTest, BindsOverTheInlineLimitGoAfterTheOthersOfTheirRow) {
  // Twenty bytes exceed the limit of 10, so the first bind is deferred; the two-byte text and the
  // number stay inline.
  server.charInlineMax = 10;
  prepare("INSERT INTO t VALUES (:1, :2, :3)");
  Bytes longValue(20, 'L');
  char shortValue[3] = "ab";
  int32_t number = 5;
  TTCBind *b1 = nullptr, *b2 = nullptr, *b3 = nullptr;
  ASSERT_EQ(stmt.bindByPos(&b1, 1, &longValue[0], 20, 1, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(stmt.bindByPos(&b2, 2, shortValue, 2, 1, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(stmt.bindByPos(&b3, 3, &number, 4, 3, nullptr, nullptr, nullptr), 0);
  feed(rpa(4) + status(1));
  ASSERT_EQ(stmt.stmtExecuteOall8(1, 0, 0, nullptr), 0);
  EXPECT_EQ(stmt.rowsProcessed, 1u);
  tnspeer::Oall8Call call;
  std::string why;
  ASSERT_TRUE(tnspeer::decodeOall8(requests().at(0), server.serverVersion, false, &call, &why)) << why;
  ASSERT_EQ(call.binds.size(), 3u);
  // The four-byte integer bound as type 3 is announced as type 6 with room for 22 bytes, the
  // longest NUMBER. Metadata keeps the bind positions, so the third bind is still at index 2; only
  // the values are reordered.
  EXPECT_EQ(call.binds[2].type, 6);
  EXPECT_EQ(call.binds[2].maxLength, 22);
  EXPECT_FALSE(call.queryTail);
  // Bind 2 comes first, then bind 3, then the deferred bind 1 with its length 14 hex, which is 20.
  // The number 5 is C1 06: an exponent byte and one base-100 digit stored plus one.
  EXPECT_EQ(toHex(call.bindRows), toHex(hex("07 02") + "ab" + hex("02 C1 06") + hex("14") + longValue));
}

TEST_F(CursorTest, UnchangedColumnOfTheFirstRowComesFromTheLastSlot) {
  prepare("SELECT a, b FROM t");
  defineText(8, 3);
  Bytes second(3 * 8, '\0');
  std::vector<int16_t> ind2(3, 0);
  std::vector<uint16_t> len2(3, 0);
  TTCDefine* d = nullptr;
  ASSERT_EQ(stmt.defineByPos(&d, 2, &second[0], 8, 1, 31, 1, ind2.data(), len2.data(), nullptr), 0);
  // State and cursor id are set by hand, so the fetch can run without an execute before it.
  stmt.state = 32;
  stmt.cursorId = 9;
  // The previous batch's last row in slot 2.
  memcpy(&column[16], "old", 3);
  len[2] = 3;
  ind[2] = 0;
  // Bit 0 stands for column a and bit 1 for b; a set bit means the value is in the row. Vector 02
  // sends only B, so a is copied from slot 2. The second row has no vector and carries both
  // columns. Vector 01 sends only a2, and b repeats b1 from the row before.
  feed(tnspeer::rowHeader(3) + tnspeer::bitVector(hex("02"), 2) + tnspeer::rowData(hex("01") + "B") +
       tnspeer::rowData(hex("02") + "a1" + hex("02") + "b1") + tnspeer::bitVector(hex("01"), 2) +
       tnspeer::rowData(hex("02") + "a2") + status(3));
  ASSERT_EQ(stmt.stmtFetchOall8(3, 0), 0);
  // This copy must happen before the third row is stored, because that row overwrites slot 2,
  // where the old value lies.
  EXPECT_EQ(value(0, 8), "old");
  EXPECT_EQ(Bytes(&second[0], len2[0]), "B");
  EXPECT_EQ(value(1, 8), "a1");
  EXPECT_EQ(value(2, 8), "a2");
  EXPECT_EQ(Bytes(&second[16], len2[2]), "b1");
  EXPECT_EQ(stmt.rowsProcessed, 3u);
  std::vector<Bytes> sent = requests();
  // The fetch uses the same function 5E as the execute, with options 0x8040, cursor 9, no SQL text
  // and a row count of 3.
  EXPECT_EQ(toHex(sent.at(0)), toHex(hex("03 5E 00 02 80 40 01 09") + hex("00 00 01 01 0D 00 00 00 00 04 7F FF FF FF") +
                                     Bytes(10, '\0') + hex("01 03") + hex("00 00 00 00 00 01 01 00 00 00 00 00")));
}

TEST_F(CursorTest, RowsBeyondThoseAskedForAreRefused) {
  prepare("SELECT a FROM t");
  defineText(8, 2);
  stmt.state = 32;
  stmt.cursorId = 9;
  feed(tnspeer::rowHeader(3) + tnspeer::rowData(hex("01") + "a") + tnspeer::rowData(hex("01") + "b") +
       tnspeer::rowData(hex("01") + "c") + status(3));
  // Two slots are defined and three rows arrive. Storing the third would run past the column
  // buffer, so the call fails with -5, while the two rows already stored remain.
  EXPECT_EQ(stmt.stmtFetchOall8(2, 0), -5);
  EXPECT_EQ(value(1, 8), "b");
}

// The checks have an order that the messages depend on: an unexecuted statement is reported before
// a missing cursor, and missing defines come last, after a bad option. Each step repairs one
// condition to reach the next check.
TEST_F(CursorTest, FetchPreconditions) {
  EXPECT_EQ(stmt.stmtFetchOall8(1, 0), -1);
  EXPECT_EQ(lastMessage(), TTC_MSG_NOT_EXECUTED);
  stmt.state = 32;
  EXPECT_EQ(stmt.stmtFetchOall8(1, 0), -10);
  EXPECT_EQ(lastMessage(), TTC_MSG_CODE_2);
  stmt.cursorId = 4;
  EXPECT_EQ(stmt.stmtFetchOall8(1, 1), -10);
  EXPECT_EQ(lastMessage(), TTC_MSG_BAD_OPTION);
  EXPECT_EQ(stmt.stmtFetchOall8(1, 0), -1);
  EXPECT_EQ(lastMessage(), TTC_MSG_NO_DEFINES);
  EXPECT_EQ(stmt.stmtExecuteOall8(1, 1, 0, nullptr), -10);
  // Refusals are made before anything is written, so the connection stays in step with the server.
  EXPECT_TRUE(sock.written.empty());
  stmt.cursorId = 0;
}

TEST_F(CursorTest, OutBindsOfARowAreDecodedIntoTheirItems) {
  char in[4] = "in", out[2][12] = {};
  int16_t ind[2] = {};
  uint16_t len[2] = {};
  TTCBind *b1 = nullptr, *b2 = nullptr;
  ASSERT_EQ(stmt.bindByPos(&b1, 1, in, 2, 1, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(stmt.bindByPos(&b2, 2, out, 12, 1, ind, len, nullptr), 0);
  // Direction 0x20 marks an input bind and 0x10 an output bind. The row therefore holds one value
  // for two binds, and hello must go to the second.
  b1->direction = 0x20;
  b2->direction = 0x10;
  feed(tnspeer::rowData(hex("05") + "hello" + hex("00")) + rpa(0) + status(1));
  unsigned char code = 0;
  // oall8Results expects the first message code to have been read by its caller. It works through
  // the messages from there and passes back the last code in the same variable.
  ASSERT_EQ(stmt.readBuffer.getByte(&code), 0);
  ASSERT_EQ(stmt.oall8Results(0, &code), 0);
  EXPECT_EQ(code, 4);
  EXPECT_EQ(Bytes(out[0], len[0]), "hello");
  EXPECT_EQ(ind[0], 0);
  EXPECT_EQ(stmt.cursorType, kCursorOall8);
}

TEST_F(CursorTest, PlsqlExecuteTakesTheDirectionsAndTheOutValues) {
  prepare("BEGIN p(:1, :2); END;");
  // The test marks the statement as PL/SQL itself; this is what makes the request carry the PL/SQL
  // vector checked below.
  stmt.flags |= TTCStmt::plsql;
  char in[3] = "in", out[12] = {};
  int16_t ind[1] = {7};
  uint16_t len[1] = {};
  TTCBind *b1 = nullptr, *b2 = nullptr;
  ASSERT_EQ(stmt.bindByPos(&b1, 1, in, 2, 1, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(stmt.bindByPos(&b2, 2, out, 12, 1, ind, len, nullptr), 0);
  // The I/O vector: a row header of two binds, their directions.
  feed(hex("0B") + hex("00") + tnspeer::ub2(2) + tnspeer::ub2(0) + tnspeer::ub2(0) + tnspeer::ub2(0) +
       tnspeer::ub2(0) + tnspeer::ub2(0) + hex("20 10") + tnspeer::rowData(hex("05") + "hello" + hex("00")) + rpa(5) +
       status(1, 0, 5));
  ASSERT_EQ(stmt.stmtExecuteOall8(1, 0, 0, nullptr), 0);
  EXPECT_EQ(b1->direction, 0x20);
  EXPECT_EQ(b2->direction, 0x10);
  EXPECT_EQ(Bytes(out, len[0]), "hello");
  EXPECT_EQ(ind[0], 0);
  EXPECT_EQ(stmt.state, 32u);
  tnspeer::Oall8Call call;
  std::string why;
  ASSERT_TRUE(tnspeer::decodeOall8(requests().at(0), server.serverVersion, false, &call, &why)) << why;
  // 0x0429 holds 0x0001 for the text, 0x0008 for the bind metadata and the 0x0020 seen in the
  // other executes. The fetch bit 0x0040 is absent.
  EXPECT_EQ(call.options, 0x0429u);
  EXPECT_TRUE(call.plsqlVector);
  stmt.cursorId = 0;
}

TEST_F(CursorTest, ClosedCursorsWaitInTheSessionsCacheLastInFirstOut) {
  // Without a cache every close goes to the server.
  server.cachedCursorLimit = 0;
  stmt.cursorId = 5;
  feed(hex("09"));
  ASSERT_EQ(stmt.oClose(), 0);
  EXPECT_EQ(stmt.cursorId, 0);
  std::vector<Bytes> sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  int32_t id = 0;
  EXPECT_TRUE(tnspeer::decodeCursorCall(sent[0], 0x08, &id));
  EXPECT_EQ(id, 5);

  server.cachedCursorLimit = 32;
  tnspeer::CursorBook book;
  for (int i = 0; i < 33; i++) {
    TTCStmt s(&server);
    ASSERT_EQ(s.oOpenRefCur(), 0);
    s.cursorId = book.handOut();
    // The first 32 closes only fill the cache and need no reply. The 33rd finds it full and goes
    // to the server, so a reply has to be waiting for it.
    if (i == 32) sock.give(tnspeer::dataPacket(hex("09")));
    ASSERT_EQ(s.oClose(), 0);
  }
  EXPECT_EQ(server.cursorCache.getCount(), 32u);
  sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(tnspeer::decodeCursorCall(sent[0], 0x08, &id));
  // The book hands out 1 to 33 in order. Ids 1 to 32 are cached and 33 is closed, which makes 32
  // the next one to be taken out.
  EXPECT_EQ(id, 33);

  // The next execute without a cursor takes the last one cached.
  prepare("UPDATE t SET a = 1");
  feed(rpa(32) + status(4, 0, 32));
  ASSERT_EQ(stmt.stmtExecuteOall8(1, 0, 0, nullptr), 0);
  EXPECT_EQ(stmt.cursorId, 32);
  EXPECT_EQ(server.cursorCache.getCount(), 31u);
  tnspeer::Oall8Call call;
  std::string why;
  ASSERT_TRUE(tnspeer::decodeOall8(requests().at(0), server.serverVersion, false, &call, &why)) << why;
  EXPECT_EQ(call.cursor, 32);
  stmt.cursorId = 0;
  // Empties the cache by its count alone, without close calls for the 31 ids left in it.
  server.cursorCache.count = 0;
}

TEST_F(CursorTest, CancelOnlyWhileRowsArePending) {
  stmt.cursorId = 6;
  // A cursor id alone is not enough for a cancel: without pending rows the call succeeds and sends
  // nothing.
  EXPECT_EQ(stmt.oCancel(), 0);
  EXPECT_TRUE(sock.written.empty());
  stmt.state = 32;
  stmt.flags |= TTCStmt::rowsPending;
  stmt.rowsProcessed = 10;
  feed(hex("09"));
  ASSERT_EQ(stmt.oCancel(), 0);
  // Cancel takes the statement back to state 1 and resets the row count, but the cursor itself is
  // not closed; call 0x14 differs from the 0x08 of a close.
  EXPECT_EQ(stmt.state, 1u);
  EXPECT_EQ(stmt.rowsProcessed, 0u);
  EXPECT_FALSE(stmt.flags & TTCStmt::rowsPending);
  int32_t id = 0;
  EXPECT_TRUE(tnspeer::decodeCursorCall(requests().at(0), 0x14, &id));
  EXPECT_EQ(id, 6);
  stmt.cursorId = 0;
}

// An execute that fetches nothing (the second protocol mode) leaves the
// first fetch to find out whether rows remain: while they do, closing the
// cursor cancels it.
TEST_F(CursorTest, FetchThatLeavesRowsMakesTheCursorNeedACancel) {
  server.wireOptimizations[2] = 0;
  prepare("SELECT a FROM t");
  defineText(8, 2);
  feed(rpa(5) + status(0));
  uint32_t fetch = 2;
  ASSERT_EQ(stmt.stmtExecuteOall8(1, 32, 1, &fetch), 0);
  EXPECT_FALSE(stmt.flags & TTCStmt::rowsPending);
  requests();
  // Two rows fill the two slots and the status has code 0, so the server may hold more and the
  // pending flag goes up.
  feed(tnspeer::rowHeader(2) + tnspeer::rowData(hex("01") + "a") + tnspeer::rowData(hex("01") + "b") + status(2));
  ASSERT_EQ(stmt.stmtFetchOall8(2, 0), 0);
  EXPECT_TRUE(stmt.flags & TTCStmt::rowsPending);
  requests();
  feed(hex("09"));
  ASSERT_EQ(stmt.oCancel(), 0);
  int32_t id = 0;
  EXPECT_TRUE(tnspeer::decodeCursorCall(requests().at(0), 0x14, &id));
  EXPECT_EQ(id, 5);

  // Read to the end: nothing left to cancel.
  stmt.state = 32;
  feed(tnspeer::rowHeader(1) + tnspeer::rowData(hex("01") + "c") + status(1, 1403));
  // A return of 100 reports the end of the rows even though this same fetch delivered one, so a
  // caller must still look at rowsProcessed.
  EXPECT_EQ(stmt.stmtFetchOall8(2, 0), 100);
  EXPECT_FALSE(stmt.flags & TTCStmt::rowsPending);
  requests();
  EXPECT_EQ(stmt.oCancel(), 0);
  EXPECT_TRUE(sock.written.empty());
  stmt.cursorId = 0;
}

TEST_F(CursorTest, TextIsKeptAsGivenWhileDescriptionsAreCached) {
  server.cachedDescLimit = 4;
  prepare("SELECT x FROM y");
  EXPECT_EQ(stmt.cursorText, nullptr);
  ASSERT_NE(stmt.sqlTextW, nullptr);
  // The length counts characters without the terminating zero, which sits at index 15.
  EXPECT_EQ(stmt.sqlLengthW, 15u);
  EXPECT_EQ(stmt.sqlTextW[15], 0);
  feed(rpa(2) + status(0));
  server.wireOptimizations[2] = 0;
  ASSERT_EQ(stmt.stmtExecuteOall8(1, 0, 0, nullptr), 0);
  tnspeer::Oall8Call call;
  std::string why;
  ASSERT_TRUE(tnspeer::decodeOall8(requests().at(0), server.serverVersion, false, &call, &why)) << why;
  EXPECT_EQ(call.sql, "SELECT x FROM y");
  EXPECT_EQ(stmt.stmtPrepare(nullptr, 3), -1);
  EXPECT_EQ(lastMessage(), TTC_MSG_NO_TEXT);
  stmt.cursorId = 0;
}

TEST_F(CursorTest, OlderExecuteOpensACursorAndFetchesWithIt) {
  server.wireOptimizations[0] = 1;
  server.wireOptimizations[1] = 1;
  prepare("SELECT a FROM t");
  defineText(8, 3);
  // Two round trips need two replies in this order: the open is answered with cursor id 6, then
  // the execute with its rows.
  feed(hex("08") + tnspeer::sb2(6) + hex("09"));
  feed(tnspeer::rowHeader(2) + tnspeer::rowData(hex("03") + "xyz" + hex("00")) +
       tnspeer::rowData(hex("02") + "pq" + hex("00")) + tnspeer::returnParameters({0, 0, 6}) + status(2));
  uint32_t fetch = 3;
  ASSERT_EQ(stmt.stmtExecute(1, 0, &fetch), 0);
  EXPECT_EQ(stmt.cursorId, 6);
  EXPECT_EQ(stmt.state, 32u);
  EXPECT_EQ(stmt.rowsProcessed, 2u);
  EXPECT_EQ(value(0, 8), "xyz");
  EXPECT_EQ(value(1, 8), "pq");
  EXPECT_TRUE(stmt.flags & TTCStmt::definesSent);
  std::vector<Bytes> sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  uint8_t function = 0;
  uint32_t options = 0;
  int32_t cursor = -1;
  ASSERT_TRUE(tnspeer::decodeOlderCall(sent[0], &function, &options, &cursor));
  EXPECT_EQ(function, 0x02);
  ASSERT_TRUE(tnspeer::decodeOlderCall(sent[1], &function, &options, &cursor));
  EXPECT_EQ(function, 0x47);
  // Compared with the combined call, 0x8071 has the extra bit 0x0010, and the column definition
  // follows the text. It goes with the definesSent flag, which lets later fetches leave the
  // definition out.
  EXPECT_EQ(options, 0x8071u);
  EXPECT_EQ(cursor, 6);
  // 06 is the cursor from the open, 0F the 15 characters of text, 03 the rows asked for and the
  // last 08 the room of the defined column.
  Bytes front = hex("03 47 00 02 80 71 01 06 01 01 0F 00 00") + hex("01 01 07 01 01 02 00") + hex("01 01 01") +
                hex("00 00") + "SELECT a FROM t" + hex("01 01 01 03 00 00 00 00 00") + hex("01 01 00 00 01 08");
  EXPECT_EQ(toHex(sent[1].substr(0, front.size())), toHex(front));

  // Defines sent: the minimal fetch of 9 bytes.
  feed(tnspeer::rowHeader(1) + tnspeer::rowData(hex("01") + "z" + hex("00")) + tnspeer::returnParameters({}) +
       status(3, 1403));
  EXPECT_EQ(stmt.stmtFetch(3, 0), 100);
  EXPECT_EQ(value(0, 8), "z");
  EXPECT_FALSE(stmt.flags & TTCStmt::rowsPending);
  sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(toHex(sent[0]), toHex(hex("03 05 00 01 06 01 03")));
  ASSERT_TRUE(tnspeer::decodeOlderCall(sent[0], &function, &options, &cursor));
  EXPECT_EQ(function, 0x05);
  EXPECT_EQ(cursor, 6);
  // For function 05 the decoder returns the row count in its options argument, hence 3.
  EXPECT_EQ(options, 3u);
  EXPECT_EQ(stmt.stmtExecute(1, 5, nullptr), -10);
  EXPECT_EQ(lastMessage(), TTC_MSG_BAD_OPTION);
  stmt.cursorId = 0;
}

TEST_F(CursorTest, OlderOpenTakesACachedCursor) {
  server.cursorCache.addValue(17);
  ASSERT_EQ(stmt.oOpen(), 0);
  // A cached id saves the round trip: 17 leaves the cache and no open request is written.
  EXPECT_EQ(stmt.cursorId, 17);
  EXPECT_EQ(server.cursorCache.getCount(), 0u);
  EXPECT_TRUE(sock.written.empty());
  // A reply whose cursor id is not followed by the call status.
  stmt.cursorId = 0;
  feed(hex("08") + tnspeer::sb2(6) + hex("07"));
  // The same reply closing with 09 is accepted in the test above. With 07 the open fails and must
  // not keep id 6, or the statement would hold a cursor from a failed call.
  EXPECT_EQ(stmt.oOpen(), -5);
  EXPECT_EQ(stmt.cursorId, 0);
}

}  // namespace
