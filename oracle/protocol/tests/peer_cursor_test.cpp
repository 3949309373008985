// A cursor's life against the TNS peer over loopback, for each of its
// server versions: the combined execute with binds and the first fetch,
// the fetch with a bit vector, close into the session's cache, the reuse of
// the cached cursor and the close on the server once the cache is full.
// The peer reads every request with its own decoder and hands out and
// records the cursor ids.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "peercursor.h"
#include "ttcserver.h"
#include "ttcstmt.h"
#include "ttctestutil.h"
#include "zutestenv.h"

using tnspeer::Bytes;
using tnspeer::hex;
using tnspeer::Peer;

namespace {

class PeerCursorTest : public ZuTestEnv, public ::testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    useModuleCatalogue("ttcprotocol", TTC_FRAGMENTS);
    server.errorHandler = &handler;
    server.connected = 1;
    server.serverVersion = GetParam();
    server.wireOptimizations[2] = server.wireOptimizations[3] = 1;
    server.cachedCursorLimit = 1;
  }
  void TearDown() override {
    server.connected = 0;
    server.socket = nullptr;
    ZuTestEnv::TearDown();
  }
  Bytes status(uint32_t rows, uint16_t code, int16_t cursor) {
    return tnspeer::cursorStatus(GetParam(), rows, code, cursor);
  }
  // An execute the peer decodes: it must carry the text and the bind, and
  // is answered with a new cursor id.
  Peer::Step execute(const std::string& sql, const Bytes& bindRow, const Bytes& reply) {
    Peer::Expect e = Peer::call(0x5E);
    uint32_t version = GetParam();
    e.match = [this, sql, bindRow, version](const Bytes& p) -> std::string {
      tnspeer::Oall8Call c;
      std::string why;
      if (!tnspeer::decodeOall8(p, version, false, &c, &why)) return why;
      if (c.sql != sql) return "text " + c.sql;
      if (c.bindRows != bindRow) return "bind row " + tnspeer::toHex(c.bindRows);
      seenCursors.push_back(c.cursor);
      return "";
    };
    return Peer::step(e, tnspeer::dataPacket(reply));
  }
  Peer::Step closeStep(int16_t expected) {
    Peer::Expect e = Peer::call(0x08);
    e.match = [this, expected](const Bytes& p) -> std::string {
      int32_t id = 0;
      if (!tnspeer::decodeCursorCall(p, 0x08, &id)) return "not a close";
      if (id != expected) return "closed " + std::to_string(id);
      book.close(static_cast<int16_t>(id));
      return "";
    };
    return Peer::step(e, tnspeer::dataPacket(tnspeer::callStatus(GetParam() > 99999)));
  }
  Bytes rowValue(const Bytes& v) { return tnspeer::u8(static_cast<unsigned>(v.size())) + v + trailer(); }
  Bytes trailer() { return GetParam() < 92000 ? hex("00 00") : Bytes(); }

  PeerLink link;
  TTCErrorHandler handler{nullptr, 106, nullptr};
  TTCServer server;
  tnspeer::CursorBook book;
  std::vector<int32_t> seenCursors;
};

TEST_P(PeerCursorTest, ExecuteFetchCloseAndReuse) {
  int16_t first = book.handOut();
  Bytes rows1 = tnspeer::rowHeader(2) + tnspeer::rowData(rowValue("ab")) + tnspeer::rowData(rowValue("cd")) +
                tnspeer::returnParameters({0, 0, first}) + tnspeer::keyValueList({}) + status(2, 0, first);
  Bytes rows2 = tnspeer::rowHeader(2) + tnspeer::bitVector(hex("00"), 1) + tnspeer::rowData("") +
                tnspeer::rowData(rowValue("ef")) + status(4, 1403, first);
  int16_t second = book.handOut();
  Bytes noRows = tnspeer::returnParameters({0, 0, second}) + tnspeer::keyValueList({}) + status(1, 0, second);
  std::vector<Peer::Step> script = {
      execute("SELECT v FROM t WHERE k = :1", hex("07 01") + "k", rows1),
      Peer::step(Peer::call(0x5E), tnspeer::dataPacket(rows2)),
      execute("UPDATE t SET v = 1", "", noRows),  // takes the cached cursor: no new id
      closeStep(second),
  };
  Peer peer(script);
  ASSERT_TRUE(link.open(peer, server.readBuffer, server.writeBuffer, 4086));
  server.socket = &link.tcp;
  server.readBuffer.converter = &link.cc;
  server.readBuffer.conversion = &link.cache;

  {
    TTCStmt a(&server);
    ASSERT_EQ(a.oOpenRefCur(), 0);
    a.readBuffer.deadline = TTCNetReadBuffer::deadlineAfter(10);
    const char* sql = "SELECT v FROM t WHERE k = :1";
    std::vector<unsigned short> w(sql, sql + strlen(sql));
    ASSERT_EQ(a.stmtPrepare(w.data(), static_cast<uint32_t>(w.size())), 0);
    char key[2] = "k";
    TTCBind* b = nullptr;
    ASSERT_EQ(a.bindByPos(&b, 1, key, 1, 1, nullptr, nullptr, nullptr), 0);
    char column[2 * 4] = {};
    int16_t ind[2] = {};
    uint16_t len[2] = {};
    TTCDefine* d = nullptr;
    ASSERT_EQ(a.defineByPos(&d, 1, column, 4, 1, 31, 1, ind, len, nullptr), 0);
    uint32_t fetch = 2;
    int16_t rc = a.stmtExecuteOall8(1, 0, 1, &fetch);
    if (rc) {
      link.tcp.closePipe();
      peer.finish();
      FAIL() << rc << " " << peer.error();
    }
    EXPECT_EQ(a.cursorId, first);
    EXPECT_EQ(std::string(column, 2), "ab");
    EXPECT_EQ(std::string(column + 4, 2), "cd");
    ASSERT_EQ(a.stmtFetchOall8(2, 0), 100);
    EXPECT_EQ(std::string(column, 2), "cd");  // unchanged from the last row of the batch before
    EXPECT_EQ(std::string(column + 4, 2), "ef");
    ASSERT_EQ(a.oClose(), 0);  // into the cache
    EXPECT_EQ(server.cursorCache.getCount(), 1u);

    TTCStmt u(&server);
    ASSERT_EQ(u.oOpenRefCur(), 0);
    u.readBuffer.deadline = TTCNetReadBuffer::deadlineAfter(10);
    const char* upd = "UPDATE t SET v = 1";
    std::vector<unsigned short> w2(upd, upd + strlen(upd));
    ASSERT_EQ(u.stmtPrepare(w2.data(), static_cast<uint32_t>(w2.size())), 0);
    ASSERT_EQ(u.stmtExecuteOall8(1, 0, 0, nullptr), 0);
    EXPECT_EQ(server.cursorCache.getCount(), 0u);
    // The peer answered with another id; the cache holds the first again
    // when u closes, and this one no longer fits: it is closed.
    EXPECT_EQ(u.cursorId, second);
    server.cursorCache.addValue(first);
    ASSERT_EQ(u.oClose(), 0);
  }
  EXPECT_TRUE(peer.finish()) << peer.error();
  ASSERT_EQ(seenCursors.size(), 2u);
  EXPECT_EQ(seenCursors[0], 0);
  EXPECT_EQ(seenCursors[1], first);
  EXPECT_EQ(book.closed, std::vector<int16_t>{second});
  server.cursorCache.count = 0;
}

INSTANTIATE_TEST_SUITE_P(Versions, PeerCursorTest, ::testing::ValuesIn(tnspeer::kCursorProfiles));

}  // namespace
