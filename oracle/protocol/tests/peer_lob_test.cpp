// The LOB calls against the TNS peer, for each of its LOB profiles: the
// peer decodes every request in the field order of its version with its
// own reader, keeps the LOBs itself and answers from what it holds.
#include <gtest/gtest.h>

#include <cstring>

#include "peerlob.h"
#include "ttcserver.h"
#include "ttcstmt.h"
#include "ttctestutil.h"
#include "zutestenv.h"

using tnspeer::Bytes;
using tnspeer::hex;
using tnspeer::Peer;

namespace {

// Each test runs once per profile, with GetParam as the server version. The peer keeps LOBs of its
// own, so a test can compare what the client reports with what the peer holds and with the fields
// it decoded.
class PeerLobTest : public ZuTestEnv, public ::testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    useModuleCatalogue("ttcprotocol", TTC_FRAGMENTS);
    server.errorHandler = &handler;
    server.connected = 1;
    server.serverVersion = GetParam();
    server.connData = &data;
    data.dbCodePage = 4;
  }
  void TearDown() override {
    server.connected = 0;
    // The socket belongs to link and is merely borrowed by server, so the pointer is dropped
    // before the members go away.
    server.socket = nullptr;
    ZuTestEnv::TearDown();
  }
  // The value of calls must match the number of requests that body sends, since the peer's script
  // is made for exactly that many. A failed assertion in body leaves body alone, and the test goes
  // on after run.
  void run(tnspeer::PeerLob& lobs, size_t calls, const std::function<void(TTCStmt&)>& body) {
    Peer peer(lobs.calls(calls));
    ASSERT_TRUE(link.open(peer, server.readBuffer, server.writeBuffer, 4086));
    server.socket = &link.tcp;
    {
      // The statement lives in an inner block so that it is gone before the pipe is closed and the
      // peer is finished.
      TTCStmt stmt(&server);
      ASSERT_EQ(stmt.oOpenRefCur(), 0);
      stmt.readBuffer.deadline = TTCNetReadBuffer::deadlineAfter(20);
      body(stmt);
    }
    link.tcp.closePipe();
    EXPECT_TRUE(peer.finish()) << peer.error();
  }
  // The buffers have kTTCLocatorRoom bytes, but the peer knows a LOB by the 86 bytes of its
  // locator, so just these are compared.
  static Bytes of(const unsigned char* locator) { return Bytes(reinterpret_cast<const char*>(locator), 86); }

  PeerLink link;
  TTCErrorHandler handler{nullptr, 106, nullptr};
  TTCConnData data;
  TTCServer server;
};

TEST_P(PeerLobTest, TemporaryBlobCreatedWrittenReadAndFreed) {
  tnspeer::PeerLob lobs(GetParam());
  // The two sizes lie on either side of 255, the longest chunk seen on the wire in the next test.
  Bytes written(255, 'w'), appended(256, 'a');
  unsigned char locator[kTTCLocatorRoom];
  run(lobs, 5, [&](TTCStmt& stmt) {
    TTCLob blob(&stmt);
    blob.lobType = 113;
    // The buffer is uninitialised until this call. It writes the length 0x54, which is 84, in two
    // bytes, followed by 84 zero bytes: 86 in all.
    TTCLob::setLobLocatorToEmpty(locator);
    ASSERT_EQ(stmt.lobCreateTemporary(&blob, locator, 0), 0);
    // The create call has replaced the empty locator in place, so the same buffer now names the
    // new LOB at the peer.
    EXPECT_TRUE(lobs.exists(of(locator)));
    EXPECT_EQ(blob.ub2Form, 0u);
    ASSERT_EQ(stmt.lobWrite(&blob, locator, 1, written.data(), 255), 0);
    ASSERT_EQ(stmt.lobAppend(&blob, locator, appended.data(), 256), 0);
    uint32_t length = 0;
    ASSERT_EQ(stmt.lobGetLength(&blob, locator, &length), 0);
    // This is 255 written from offset 1 plus 256 appended.
    EXPECT_EQ(length, 511u);
    ASSERT_EQ(stmt.lobFreeTemporary(&blob, locator), 0);
  });
  std::vector<tnspeer::LobCall> calls = lobs.seen();
  ASSERT_EQ(calls.size(), 5u);
  // The empty locator announces 86 bytes and the reply's 86 replace it.
  EXPECT_EQ(calls[0].locator, hex("00 54") + Bytes(84, '\0'));
  EXPECT_EQ(calls[1].locator.size(), 86u);
  EXPECT_NE(calls[1].locator, calls[0].locator);
  // On a create call the LOB type travels in the field for the destination offset; for the CLOB
  // below it is 112.
  EXPECT_EQ(calls[0].destOffset, 113);
  EXPECT_EQ(calls[0].charSetId, 1u);
  EXPECT_EQ(calls[0].amount, 10u);
  // The buffer still holds the locator after the free, which allows asking the peer whether the
  // LOB is gone.
  EXPECT_FALSE(lobs.exists(of(locator)));
  EXPECT_EQ(calls[1].data, written);
  EXPECT_EQ(calls[2].data, appended);
  EXPECT_EQ(calls[1].sourceOffset, 1);
  EXPECT_EQ(calls[2].amount, 256u);
}

// The peer is set up here and not through run, because the test needs the raw request bytes that
// peer.requests returns.
TEST_P(PeerLobTest, RawChunksOnTheWire) {
  tnspeer::PeerLob lobs(GetParam());
  // The LOB is placed at the peer beforehand, so no create call is needed and two calls suffice.
  Bytes blobLocator = lobs.place(113, "");
  Peer peer(lobs.calls(2));
  ASSERT_TRUE(link.open(peer, server.readBuffer, server.writeBuffer, 4086));
  server.socket = &link.tcp;
  {
    TTCStmt stmt(&server);
    ASSERT_EQ(stmt.oOpenRefCur(), 0);
    stmt.readBuffer.deadline = TTCNetReadBuffer::deadlineAfter(20);
    TTCLob blob(&stmt);
    blob.lobType = 113;
    unsigned char locator[kTTCLocatorRoom] = {};
    memcpy(locator, blobLocator.data(), blobLocator.size());
    Bytes a(255, 'x'), b(256, 'y');
    ASSERT_EQ(stmt.lobAppend(&blob, locator, a.data(), 255), 0);
    ASSERT_EQ(stmt.lobAppend(&blob, locator, b.data(), 256), 0);
  }
  link.tcp.closePipe();
  ASSERT_TRUE(peer.finish()) << peer.error();
  std::vector<Bytes> requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The byte FF before the data is the chunk length 255, and 00 ends the list. The 256 bytes of
  // the second request need another chunk of length 01 holding the last 'y', 79.
  const Bytes one = hex("0E FE FF") + Bytes(255, 'x') + hex("00");
  const Bytes two = hex("0E FE FF") + Bytes(255, 'y') + hex("01 79 00");
  // Just the end of each request is compared, because the fields in front of the data depend on
  // the version.
  EXPECT_EQ(requests[0].substr(requests[0].size() - one.size()), one);
  EXPECT_EQ(requests[1].substr(requests[1].size() - two.size()), two);
  EXPECT_EQ(lobs.content(blobLocator), Bytes(255, 'x') + Bytes(256, 'y'));
}

TEST_P(PeerLobTest, CharacterDataInTheFormOfTheVersion) {
  const bool raw = GetParam() == 81600 || GetParam() == 81700;
  tnspeer::PeerLob lobs(GetParam());
  unsigned char locator[kTTCLocatorRoom];
  std::u16string back16;
  std::string back8;
  // Both branches make five calls: the create, two appends, a read, and then either a second read
  // or the length call.
  run(lobs, 5, [&](TTCStmt& stmt) {
    TTCLob clob(&stmt);
    clob.lobType = 112;
    clob.charSetId = 873;
    TTCLob::setLobLocatorToEmpty(locator);
    ASSERT_EQ(stmt.lobCreateTemporary(&clob, locator, 1), 0);
    // After the create call this flag records which form the character data will take; the later
    // calls on the same clob depend on it.
    EXPECT_EQ(clob.ub2Form, raw ? 0u : 1u);
    EXPECT_EQ(clob.codePage, 1014u);
    EXPECT_EQ(clob.charSetForm, 1);
    const char16_t text[] = u"A\u00e9\u20ac";
    ASSERT_EQ(stmt.lobAppend(&clob, locator, text, 6), 0);
    if (!raw) {
      // The same characters given as UTF-8.
      clob.codePage = 106;
      // One, two, three and four bytes make 10. The UTF-16 text in the other branch is also 10
      // bytes, as five units, because the last character needs two.
      ASSERT_EQ(stmt.lobAppend(&clob, locator, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 10), 0);
    } else {
      ASSERT_EQ(stmt.lobAppend(&clob, locator, u"A\u00e9\u20ac\U0001F600", 10), 0);
    }
    back16.assign(8, u'\0');
    // Both values give the room on the way in and the amount read on the way out. The two appends
    // made 3 and 5 units, so 8 units in 16 bytes fill the buffer exactly.
    uint32_t bytes = 16, units = 8;
    ASSERT_EQ(stmt.lobRead(&clob, locator, &bytes, &units, 1, &back16[0], 1014), 0);
    EXPECT_EQ(bytes, 16u);
    EXPECT_EQ(units, 8u);
    if (!raw) {
      back8.assign(20, '\0');
      // The first read has overwritten both values, so they are set again. The UTF-8 text takes 6
      // plus 10 bytes, less than the 20 given, and the string is then cut to the length returned.
      bytes = 20;
      units = 8;
      ASSERT_EQ(stmt.lobRead(&clob, locator, &bytes, &units, 1, &back8[0], 106), 0);
      back8.resize(bytes);
      EXPECT_EQ(units, 8u);
    } else {
      uint32_t length = 0;
      ASSERT_EQ(stmt.lobGetLength(&clob, locator, &length), 0);
      EXPECT_EQ(length, 8u);
    }
  });
  std::vector<tnspeer::LobCall> calls = lobs.seen();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0].destOffset, 112);
  EXPECT_EQ(calls[0].sourceOffset, 1);
  EXPECT_EQ(calls[0].charSetId, 873u);
  if (raw) {
    // A varying-width CLOB travels raw on these versions.
    EXPECT_EQ(calls[1].data, hex("41 00 E9 00 AC 20"));
  } else {
    // A length byte stands before each unit: 41 takes one byte and 20 AC takes two. In the append
    // from UTF-8 below, E9 is sent as 02 00 E9 instead.
    EXPECT_EQ(calls[1].data, hex("01 41 01 E9 02 20 AC"));
    EXPECT_EQ(calls[2].data.substr(0, 8), hex("01 41 02 00 E9 02 20 AC"));
    // The amount counts UTF-16 units, not characters or bytes: four characters give 5, since the
    // last one is a surrogate pair.
    EXPECT_EQ(calls[2].amount, 5u);
    EXPECT_EQ(back8, "A\xC3\xA9\xE2\x82\xAC" "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  }
  EXPECT_EQ(calls[1].amount, 3u);
  EXPECT_TRUE(back16 == u"A\u00e9\u20acA\u00e9\u20ac\U0001F600");
}

TEST_P(PeerLobTest, BfileOpenModeByVersion) {
  tnspeer::PeerLob lobs(GetParam());
  Bytes file = lobs.place(114, "file bytes");
  bool openBetween = false;
  run(lobs, 3, [&](TTCStmt& stmt) {
    TTCLob bfile(&stmt);
    bfile.lobType = 114;
    unsigned char locator[kTTCLocatorRoom] = {};
    memcpy(locator, file.data(), file.size());
    ASSERT_EQ(stmt.lobFileOpen(&bfile, locator), 0);
    // The state is taken between open and close, since after run the file is closed again.
    openBetween = lobs.isOpen(file);
    uint32_t length = 0;
    ASSERT_EQ(stmt.lobGetLength(&bfile, locator, &length), 0);
    EXPECT_EQ(length, 10u);
    ASSERT_EQ(stmt.lobFileClose(&bfile, locator), 0);
  });
  EXPECT_TRUE(openBetween);
  EXPECT_FALSE(lobs.isOpen(file));
  std::vector<tnspeer::LobCall> calls = lobs.seen();
  ASSERT_EQ(calls.size(), 3u);
  // Versions below 90000 leave the amount at 0, and later ones send 11 in it; the short flag is 1
  // for both.
  EXPECT_EQ(calls[0].amount, GetParam() < 90000 ? 0u : 11u);
  EXPECT_EQ(calls[0].sb2Flag, 1);
}

INSTANTIATE_TEST_SUITE_P(Profiles, PeerLobTest, ::testing::ValuesIn(tnspeer::kLobProfiles));

}  // namespace
