// The LOB sink and source of a statement against the TNS peer, which keeps
// the LOBs and counts the calls: how pieces of parameter data become
// appends, and how reads are sized and handed out.
#include <cstring>
#include <memory>

#include "or8lob.h"
#include "or8peertest.h"
#include "or8statement.h"
#include "peerlob.h"

using tnspeer::Bytes;
using tnspeer::Peer;
using tnspeer::PeerLob;

namespace {

// Each test scripts the peer with the LOB calls it expects, runs start, takes a sink or source
// from the connection and returns it to the pool at the end. A call too many or too few breaks the
// script, so the numbers given to lobs.calls are part of what is tested.
class PeerLobStreamTest : public PeerConnTest {
 protected:
  void SetUp() override {
    PeerConnTest::SetUp();
    conn->connData->dbCodePage = 4;
    BaseStatement* s = nullptr;
    ASSERT_EQ(conn->allocStatement(&s), 0);
    st = static_cast<Or8Statement*>(s);
    ASSERT_EQ(st->initialize(), 0) << errorNumbers();
  }
  // The order matters: lob was built on cursor and goes first, and curCursor is cleared so that
  // the statement is not deleted while pointing at a cursor already gone. The check on st covers a
  // SetUp that stopped before a statement was allocated.
  void TearDown() override {
    lob.reset();
    delete cursor;
    if (st) st->curCursor = nullptr;
    delete st;
    PeerConnTest::TearDown();
  }
  // The peer serving calls LOB calls, and a cursor of the statement on it.
  ::testing::AssertionResult start(Peer& peer) {
    ::testing::AssertionResult r = open(peer);
    if (!r) return r;
    // The fixture owns this cursor; st->curCursor only borrows it. A test that calls start twice
    // must delete the first cursor itself, since the pointer is overwritten here.
    cursor = new TTCStmt(&server);
    if (cursor->oOpenRefCur()) return ::testing::AssertionFailure() << "no cursor buffers";
    cursor->readBuffer.deadline = TTCNetReadBuffer::deadlineAfter(20);
    st->curCursor = cursor;
    return ::testing::AssertionSuccess();
  }
  ZuLobSink* sink() { return static_cast<ZuLobSink*>(conn->getSink(ZU_SINK_DRIVER)); }
  ZuLobSource* source() { return static_cast<ZuLobSource*>(conn->getSource(ZU_SOURCE_DRIVER)); }
  // A source over a LOB the peer holds, read in codePage; null on failure.
  ZuLobSource* sourceOver(const Bytes& placed, uint8_t type, int32_t codePage) {
    // The source works on the fixture's lob and locator, so only one source can be in use at a
    // time. Its reset costs one call at the peer, the leading 1 in scripts such as lobs.calls(1 +
    // 2). On success the caller must hand the source back with freeSource; on failure that has
    // already been done here.
    ZuLobSource* src = source();
    if (!src) return nullptr;
    lob.reset(new TTCLob(cursor));
    lob->lobType = type;
    // This is the code page of the LOB itself; the codePage argument, passed to reset below, is
    // the one the data is delivered in.
    lob->codePage = 1014;
    memcpy(locator, placed.data(), placed.size());
    if (src->reset(st, lob.get(), locator, codePage)) {
      conn->freeSource(src, ZU_SOURCE_DRIVER);
      return nullptr;
    }
    return src;
  }
  // Keeps the order of the calls. Amounts count characters for a CLOB and bytes for a BLOB, so
  // together they add up to the length of the LOB read.
  static std::vector<uint32_t> readAmounts(const PeerLob& lobs) {
    std::vector<uint32_t> out;
    for (const tnspeer::LobCall& c : lobs.seen())
      if (c.operation == tnspeer::LOB_READ) out.push_back(c.amount);
    return out;
  }

  PeerLob lobs{kPeerVersion};
  Or8Statement* st = nullptr;
  TTCStmt* cursor = nullptr;
  // A sink's reset writes the locator of its new temporary LOB here, replacing the one before; for
  // a source, sourceOver copies the placed LOB's locator in.
  unsigned char locator[kTTCLocatorRoom] = {};
  // Used by the source tests only. A sink keeps its own TTCLob in s->lob, which the test has to
  // delete or free through the sink.
  std::unique_ptr<TTCLob> lob;
};

// The same 1048576 bytes are sent twice, once as the last piece and once announced with more to
// come. Both must cost one creation and one append, which makes the four calls of the script; an
// extra append for the empty last piece would be a fifth.
TEST_F(PeerLobStreamTest, OneMebibyteWithoutMoreIsOneDirectAppend) {
  Peer peer(lobs.calls(4));
  ASSERT_TRUE(start(peer));
  ZuLobSink* s = sink();
  ASSERT_NE(s, nullptr);
  Bytes piece(1048576, 'p');
  // With a null third-from-last choice of LOB, that is nullptr before the locator, the sink
  // creates its own TTCLob. The second argument is 0 for binary data and 1 for a CLOB, which sets
  // twoBytesPerChar.
  ASSERT_EQ(s->reset(st, 0, 0, nullptr, locator), 0) << errorNumbers();
  EXPECT_EQ(s->twoBytesPerChar, 0);
  ASSERT_EQ(s->writeData(piece.data(), 1048576, 0), 0) << errorNumbers();
  // The binding code takes each temporary LOB from the sink; here the test does.
  std::unique_ptr<TTCLob> first(s->lob);
  // Again with more, then an empty last piece: one full buffer, then nothing.
  ASSERT_EQ(s->reset(st, 0, 0, nullptr, locator), 0);
  ASSERT_EQ(s->writeData(piece.data(), 1048576, 1), 0);
  ASSERT_EQ(s->writeData("", 0, 0), 0);
  EXPECT_EQ(s->totalWritten, 1048576u);
  // The second reset has overwritten the first LOB's locator, so the content compared below is
  // that of the second LOB.
  Bytes second(reinterpret_cast<char*>(locator), 86);
  ASSERT_TRUE(finish(peer));
  std::vector<tnspeer::LobCall> calls = lobs.seen();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].operation, tnspeer::LOB_CREATE_TEMPORARY);
  EXPECT_EQ(calls[1].operation, tnspeer::LOB_APPEND);
  EXPECT_EQ(calls[1].data.size(), 1048576u);
  EXPECT_EQ(calls[2].operation, tnspeer::LOB_CREATE_TEMPORARY);  // a new temporary LOB per reset
  EXPECT_EQ(calls[3].data.size(), 1048576u);
  EXPECT_EQ(lobs.content(second), piece);
  delete s->lob;  // the binding code's to free; here nobody binds it
  conn->freeSink(s, ZU_SINK_DRIVER);
}

// The buffer holds 1048576 bytes. The first 700000 only fill part of it; the second 700000 make
// 1400000, so one full buffer is appended and 351424 bytes stay behind. The last piece adds 10 and
// flushes 351434. With the creation and the release that makes four calls.
TEST_F(PeerLobStreamTest, PiecesAreStagedUntilAFullBuffer) {
  Peer peer(lobs.calls(4));
  ASSERT_TRUE(start(peer));
  ZuLobSink* s = sink();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->reset(st, 0, 0, nullptr, locator), 0);
  Bytes a(700000, 'a'), b(700000, 'b'), c(10, 'c');
  ASSERT_EQ(s->writeData(a.data(), 700000, 1), 0);
  EXPECT_EQ(lobs.count(tnspeer::LOB_APPEND), 0);
  ASSERT_EQ(s->writeData(b.data(), 700000, 1), 0);
  ASSERT_EQ(s->writeData(c.data(), 10, 0), 0);
  // The sink releases its LOB at the server and drops its own object too, so there is no s->lob
  // left to delete before freeSink.
  ASSERT_EQ(s->lobFreeTemporary(), 0);
  EXPECT_EQ(s->lob, nullptr);
  ASSERT_TRUE(finish(peer));
  std::vector<tnspeer::LobCall> calls = lobs.seen();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].data, (a + b).substr(0, 1048576));
  EXPECT_EQ(calls[2].data, (a + b).substr(1048576) + c);
  EXPECT_EQ(calls[3].operation, tnspeer::LOB_FREE_TEMPORARY);
  conn->freeSink(s, ZU_SINK_DRIVER);
}

TEST_F(PeerLobStreamTest, ClobSinkCountsTwoBytesPerCharacter) {
  Peer peer(lobs.calls(2));
  ASSERT_TRUE(start(peer));
  ZuLobSink* s = sink();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->reset(st, 1, 873, nullptr, locator), 0);
  EXPECT_EQ(s->lob->codePage, 1014u);
  EXPECT_EQ(s->twoBytesPerChar, 1);
  // The length is in bytes, not characters: three UTF-16 units make 6.
  ASSERT_EQ(s->writeData(u"A\u00e9\u20ac", 6, 0), 0);
  Bytes clob(reinterpret_cast<char*>(locator), 86);
  ASSERT_TRUE(finish(peer));
  EXPECT_EQ(lobs.content(clob), tnspeer::hex("41 00 E9 00 AC 20"));
  // On the wire each unit is a length byte followed by its significant bytes, high byte first:
  // 0041 becomes 01 41 and 20AC becomes 02 20 AC. The peer stores the same units low byte first,
  // as the line above shows.
  EXPECT_EQ(lobs.seen()[1].data, tnspeer::hex("01 41 01 E9 02 20 AC"));
  delete s->lob;
  conn->freeSink(s, ZU_SINK_DRIVER);
}

// The read size follows from what a unit can grow to in a 65536-byte buffer. In UTF-8 a UTF-16
// unit takes up to three bytes, so 21845 units (65535 bytes) are asked for; in UTF-16 it takes
// two, so 32768. The 40000 characters are therefore read as 21845 + 18155 and then as 32768 +
// 7232.
TEST_F(PeerLobStreamTest, ReadsAskForUnitsByCodePage) {
  std::u16string text(40000, u'x');
  Bytes clob = lobs.placeText(text);
  Peer peer(lobs.calls(1 + 2 + 1 + 2));
  ASSERT_TRUE(start(peer));
  ZuLobSource* src = sourceOver(clob, 112, 106);
  ASSERT_NE(src, nullptr) << errorNumbers();
  EXPECT_EQ(src->lobLength, 40000u);
  EXPECT_EQ(src->unitsPerRead, 21845u);
  std::string utf8;
  for (int more = 1; more;) {
    const void* p = nullptr;
    ZUSIZE_T got = 0;
    ASSERT_EQ(src->getData(&p, &got, &more), 0);
    utf8.append(static_cast<const char*>(p), got);
  }
  EXPECT_EQ(utf8, std::string(40000, 'x'));
  // A reset of a source in use starts again at the beginning of the LOB and sizes its reads anew
  // for the new code page. It costs a call of its own, the second 1 in the script.
  ASSERT_EQ(src->reset(st, lob.get(), locator, 1014), 0);
  EXPECT_EQ(src->unitsPerRead, 32768u);
  const void* p = nullptr;
  ZUSIZE_T got = 0;
  int more = 0;
  ASSERT_EQ(src->getData(&p, &got, &more), 0);
  EXPECT_EQ(got, 65536u);
  EXPECT_EQ(more, 1);
  ASSERT_EQ(src->getData(&p, &got, &more), 0);
  EXPECT_EQ(got, 2u * (40000 - 32768));
  EXPECT_EQ(more, 0);
  ASSERT_TRUE(finish(peer));
  EXPECT_EQ(readAmounts(lobs), (std::vector<uint32_t>{21845, 18155, 32768, 7232}));
  conn->freeSource(src, ZU_SOURCE_DRIVER);
}

TEST_F(PeerLobStreamTest, EmptyLobEndsAtOnceWithoutARead) {
  Bytes blob = lobs.place(113, "");
  Peer peer(lobs.calls(1));
  ASSERT_TRUE(start(peer));
  ZuLobSource* src = sourceOver(blob, 113, 0);
  ASSERT_NE(src, nullptr) << errorNumbers();
  const void* p = nullptr;
  // The outputs start with wrong values, 7 and 1, so that a getData which returned success without
  // setting them would be noticed. Both forms of getData are tried, the one that hands out a
  // pointer and the one that fills the caller's room.
  ZUSIZE_T got = 7;
  int more = 1;
  ASSERT_EQ(src->getData(&p, &got, &more), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(more, 0);
  unsigned char room[4];
  got = 7;
  more = 1;
  ASSERT_EQ(src->getData(room, sizeof room, &got, &more), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(more, 0);
  ASSERT_TRUE(finish(peer));
  EXPECT_EQ(lobs.count(tnspeer::LOB_READ), 0);
  conn->freeSource(src, ZU_SOURCE_DRIVER);
}

// The reads bring 65536 + 65536 + 18928 = 150000 bytes. The first call's room takes 140000 of
// them, which leaves 10000 held in the source; these come out as 6000 and 4000 without another
// call. The flag for more must therefore follow the held bytes, not the server's position.
TEST_F(PeerLobStreamTest, HeldBytesComeOutAfterTheServerIsExhausted) {
  Bytes data;
  // Multiplying by 7 runs through all 256 byte values before repeating, so data shifted by a few
  // bytes does not compare equal.
  for (int i = 0; i < 150000; i++) data += static_cast<char>(i * 7);
  Bytes blob = lobs.place(113, data);
  Peer peer(lobs.calls(1 + 3));
  ASSERT_TRUE(start(peer));
  ZuLobSource* src = sourceOver(blob, 113, 0);
  ASSERT_NE(src, nullptr) << errorNumbers();
  // 140000 bytes of room take three reads; the last piece does not fit.
  std::vector<unsigned char> big(140000);
  ZUSIZE_T got = 0;
  int more = 1;  // no exact fit: pieces through the source's buffer
  ASSERT_EQ(src->getData(big.data(), 140000, &got, &more), 0);
  EXPECT_EQ(got, 140000u);
  EXPECT_EQ(more, 1);
  EXPECT_EQ(src->position, 150000u);  // the server has nothing more
  std::vector<unsigned char> small(6000);
  ASSERT_EQ(src->getData(small.data(), 6000, &got, &more), 0);
  EXPECT_EQ(got, 6000u);
  EXPECT_EQ(more, 1);
  ASSERT_EQ(src->getData(small.data(), 6000, &got, &more), 0);
  EXPECT_EQ(got, 4000u);
  EXPECT_EQ(more, 0);
  // The last piece starts at 146000: 140000 from the first call and 6000 from the second.
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(small.data()), 4000), data.substr(146000));
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(big.data()), 140000), data.substr(0, 140000));
  ASSERT_TRUE(finish(peer));
  EXPECT_EQ(readAmounts(lobs), (std::vector<uint32_t>{65536, 65536, 18928}));
  conn->freeSource(src, ZU_SOURCE_DRIVER);
}

// Here more is also an input: 0 on entry asks for a read straight into the caller's room. The
// amounts then match the room and not the buffer, 10 bytes first and the remaining 6 after that.
TEST_F(PeerLobStreamTest, ExactFitReadsStraightIntoTheRoom) {
  Bytes blob = lobs.place(113, "0123456789abcdef");
  Peer peer(lobs.calls(1 + 2));
  ASSERT_TRUE(start(peer));
  ZuLobSource* src = sourceOver(blob, 113, 0);
  ASSERT_NE(src, nullptr) << errorNumbers();
  unsigned char room[10];
  ZUSIZE_T got = 0;
  int more = 0;
  ASSERT_EQ(src->getData(room, 10, &got, &more), 0);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(room), got), "0123456789");
  EXPECT_EQ(more, 1);
  // The first call left 1 here, which on entry would select the path through the source's buffer.
  more = 0;
  ASSERT_EQ(src->getData(room, 10, &got, &more), 0);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(room), got), "abcdef");
  EXPECT_EQ(more, 0);
  ASSERT_TRUE(finish(peer));
  EXPECT_EQ(readAmounts(lobs), (std::vector<uint32_t>{10, 6}));
  conn->freeSource(src, ZU_SOURCE_DRIVER);
}

// The four calls are the one made by reset, the open, the read and the close. The close comes from
// freeSource, so the source has to be returned before finish for the script to be complete.
TEST_F(PeerLobStreamTest, BfileIsOpenedForTheFirstReadAndClosedForThePool) {
  Bytes file = lobs.place(114, "bfile");
  Peer peer(lobs.calls(4));
  ASSERT_TRUE(start(peer));
  ZuLobSource* src = sourceOver(file, 114, 0);
  ASSERT_NE(src, nullptr) << errorNumbers();
  const void* p = nullptr;
  ZUSIZE_T got = 0;
  int more = 0;
  ASSERT_EQ(src->getData(&p, &got, &more), 0);
  EXPECT_EQ(Bytes(static_cast<const char*>(p), got), "bfile");
  EXPECT_TRUE(lobs.isOpen(file));
  EXPECT_EQ(src->fileOpen, 1);
  conn->freeSource(src, ZU_SOURCE_DRIVER);  // closes the file before pooling
  EXPECT_FALSE(lobs.isOpen(file));
  ASSERT_TRUE(finish(peer));
  EXPECT_EQ(lobs.count(tnspeer::LOB_FILE_OPEN), 1);
  EXPECT_EQ(lobs.count(tnspeer::LOB_FILE_CLOSE), 1);
}

}  // namespace

namespace {

// The script holds nothing but the refusal of the creation. When reset fails, the sink has deleted
// the TTCLob it was given and cleared s->lob, so the caller must neither use nor delete its
// pointer afterwards.
TEST_F(PeerLobStreamTest, AFailedCreationDeletesEvenTheCallersLob) {
  std::vector<Peer::Step> script = {lobs.refuse(3123, "ORA-03123: operation would block")};
  Peer peer(script);
  ASSERT_TRUE(start(peer));
  ZuLobSink* s = sink();
  ASSERT_NE(s, nullptr);
  auto* given = new TTCLob(cursor);  // the sink deletes it: LeakSanitizer would see it otherwise
  given->lobType = 113;
  EXPECT_EQ(s->reset(st, 0, 0, given, locator), 1);
  EXPECT_EQ(s->lob, nullptr);
  EXPECT_GE(errors().getCount(), 1u);
  EXPECT_EQ(lobs.count(tnspeer::LOB_CREATE_TEMPORARY), 1);  // the sink does not retry
  ASSERT_TRUE(finish(peer));
  conn->freeSink(s, ZU_SINK_DRIVER);
}

// The first step answers the reset, the second refuses the read and the third serves it when
// repeated. The source waits once in between, and the refused read counts too, hence two LOB_READ
// calls. The sink's creation, refused with the same error, is not repeated.
TEST_F(PeerLobStreamTest, TheSourceRepeatsAReadTheServerAsksToRepeat) {
  Bytes blob = lobs.place(113, "repeat me");
  std::vector<Peer::Step> script = {lobs.call(), lobs.refuse(3123, "ORA-03123: operation would block"), lobs.call()};
  Peer peer(script);
  ASSERT_TRUE(start(peer));
  ZuLobSource* src = sourceOver(blob, 113, 0);
  ASSERT_NE(src, nullptr) << errorNumbers();
  const void* p = nullptr;
  ZUSIZE_T got = 0;
  int more = 1;
  ASSERT_EQ(src->getData(&p, &got, &more), 0) << errorNumbers();
  EXPECT_EQ(Bytes(static_cast<const char*>(p), got), "repeat me");
  EXPECT_EQ(more, 0);
  EXPECT_EQ(sleeps().size(), 1u);
  ASSERT_TRUE(finish(peer));
  EXPECT_EQ(lobs.count(tnspeer::LOB_READ), 2);
  conn->freeSource(src, ZU_SOURCE_DRIVER);
}

}  // namespace

namespace {

// The first write ends on C3, the first byte of the "é". The sink appends the 1048575 characters
// before it and holds the C3 until the second write brings A9. The last append then carries the
// "é" and ten "b", 11 characters. Cutting at the full buffer would send half a character.
TEST_F(PeerLobStreamTest, Utf8CharactersAreNotCutAtTheBufferEnd) {
  Peer peer(lobs.calls(3));
  ASSERT_TRUE(start(peer));
  ZuLobSink* s = sink();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->reset(st, 1, 873, nullptr, locator), 0);
  // This has to follow reset, which sets the LOB's code page itself.
  s->lob->codePage = 106;  // the application's UTF-8, as CODEPAGEOVERRIDE -1 makes it
  // The buffer fills one byte into the "é": the first append must stop before it.
  std::string text = std::string(1048575, 'a') + "\xC3\xA9" + std::string(10, 'b');
  ASSERT_EQ(s->writeData(text.data(), 1048576, 1), 0);
  ASSERT_EQ(s->writeData(text.data() + 1048576, static_cast<ZUSIZE_T>(text.size() - 1048576), 0), 0);
  Bytes clob(reinterpret_cast<char*>(locator), 86);
  ASSERT_TRUE(finish(peer));
  std::u16string want = tnspeer::utf16Of(text);
  Bytes le;
  for (char16_t u : want) le += Bytes{static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
  EXPECT_TRUE(lobs.content(clob) == le);
  std::vector<tnspeer::LobCall> calls = lobs.seen();
  ASSERT_EQ(calls.size(), 3u);
  // The amounts are in characters, not bytes: the 12 bytes of the last append count as 11.
  EXPECT_EQ(calls[1].amount, 1048575u);
  EXPECT_EQ(calls[2].amount, 11u);
  delete s->lob;
  conn->freeSink(s, ZU_SINK_DRIVER);
}

}  // namespace

namespace {

// Long parameter values that go to a temporary LOB: the binding code takes
// the sink, the pieces become appends at the peer and the LOB is freed when
// the parameters are unbound.
class PeerLobParamTest : public PeerLobStreamTest {
 protected:
  // A statement of n parameters on the started cursor.
  void params(uint16_t n) {
    // The marker count and both descriptors have to agree, and the records must exist before param
    // fills them in.
    st->parameterMarkers = n;
    ASSERT_EQ(st->currentAPD->setCount(n), 0);
    ASSERT_EQ(st->ipd->setCount(n), 0);
  }
  // Splits a binding the way ODBC does: the C type goes to the application descriptor, the SQL
  // type and size to the implementation descriptor. The size is also the limit a value is checked
  // against.
  Or8IPDRecord* param(uint16_t n, int16_t cType, int16_t sqlType, SQLLEN size) {
    BaseAXDRecord* a = st->currentAPD->axdRecord(n);
    a->appType = cType;
    Or8IPDRecord* p = st->ipdRecord(n);
    p->type = sqlType;
    p->length = size;
    p->octetLength = size;
    p->boundParamType = SQL_PARAM_INPUT;
    return p;
  }
  // A value comes either whole as PARAM_CHUNK_COMPLETE, or as PARAM_CHUNK_FIRST, further
  // PARAM_CHUNK_NEXT pieces and a PARAM_CHUNK_END without data. In the second case staged bytes
  // may reach the server only at the end.
  int bind(uint16_t n, const void* data, SQLLEN length, ParamBindChunkType chunk) {
    return st->bindParam(n, data, length, chunk);
  }
  Or8ParamBindInfo& info(uint16_t n) { return st->ipdRecord(n)->bindInfo; }
  // Returns a copy, so a test can still look up the LOB after the parameter has been unbound or
  // bound again.
  Bytes boundLocator(uint16_t n) { return Bytes(reinterpret_cast<const char*>(info(n).lobLocator), 86); }
  // Right for ASCII only, since each byte is simply given a zero high byte.
  static Bytes utf16le(const std::string& ascii) {
    Bytes out;
    for (char ch : ascii) out += Bytes{ch, 0};
    return out;
  }
};

TEST_F(PeerLobParamTest, PiecesOfAClobColumnValueGoToATemporaryClob) {
  Peer peer(lobs.calls(3));
  ASSERT_TRUE(start(peer));
  conn->appCodePage = 106;
  params(1);
  // No statement is prepared in this test, so the state that sends the value to a LOB is set by
  // hand.
  st->stateFlags |= Or8Statement::StateLobParam;
  st->longParamNo = 0;
  param(1, SQL_C_CHAR, SQL_LONGVARCHAR, 1000);
  const std::string value(100, 'x');
  // The pieces of 60 and 40 bytes are staged and go out in one append, so the script needs just a
  // creation, an append and the release.
  ASSERT_EQ(bind(1, value.data(), 60, PARAM_CHUNK_FIRST), 0) << errorNumbers();
  EXPECT_EQ(info(1).oraType, 112);
  ASSERT_NE(info(1).bind, nullptr);
  EXPECT_EQ(info(1).bind->dataType, 112);
  EXPECT_EQ(info(1).tempLobActive, 1);
  ASSERT_EQ(bind(1, value.data() + 60, 40, PARAM_CHUNK_NEXT), 0) << errorNumbers();
  ASSERT_EQ(bind(1, nullptr, 0, PARAM_CHUNK_END), 0) << errorNumbers();
  EXPECT_EQ(info(1).inlineIndicator, 0);
  const Bytes clob = boundLocator(1);
  EXPECT_EQ(lobs.content(clob), utf16le(value));
  // The statement's sink went back to the pool; the LOB stays bound.
  EXPECT_NE(info(1).lob, nullptr);
  // Unbinding sends the third call, LOB_FREE_TEMPORARY, and so has to come before finish.
  ASSERT_EQ(st->unbindParams(0), 0) << errorNumbers();
  EXPECT_EQ(info(1).lob, nullptr);
  ASSERT_TRUE(finish(peer));
  std::vector<tnspeer::LobCall> calls = lobs.seen();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].operation, tnspeer::LOB_CREATE_TEMPORARY);
  EXPECT_EQ(calls[1].operation, tnspeer::LOB_APPEND);
  EXPECT_EQ(calls[2].operation, tnspeer::LOB_FREE_TEMPORARY);
}

// A procedure argument: no inline VARCHAR2 even for a small complete value;
// a new execution frees the LOB of the last one first.
TEST_F(PeerLobParamTest, ClobProcedureArgumentGetsATemporaryClob) {
  Peer peer(lobs.calls(5));
  ASSERT_TRUE(start(peer));
  conn->appCodePage = 106;
  params(1);
  st->scanProcedureCall = 1;
  // p(a CLOB), described.
  st->parser = new Or8Parser();
  std::u16string text = u16("BEGIN p(:V1); END;");
  ZuStringW w;
  ASSERT_EQ(w.initialize(W(text), text.size()), 0);
  ASSERT_EQ(st->parser->initialize(&w, static_cast<ZuSqlVerb>(10)), 0);
  st->procArgs = new ProcColInfo();
  ASSERT_EQ(st->procArgs->allocArguments(1), 0);
  st->procArgs->argCount = 1;
  // The described type of the argument decides: with 112 here even the five bytes of "first" go to
  // a temporary CLOB.
  st->procArgs->args[0].oraType = 112;
  param(1, SQL_C_CHAR, SQL_LONGVARCHAR, 1000);
  ASSERT_EQ(bind(1, "first", 5, PARAM_CHUNK_COMPLETE), 0) << errorNumbers();
  EXPECT_EQ(info(1).oraType, 112);
  const Bytes first = boundLocator(1);
  EXPECT_EQ(lobs.content(first), utf16le("first"));
  // Binding again without unbinding must release the first LOB before the second is created. The
  // order in want checks this, as a late release would leave the same counts.
  ASSERT_EQ(bind(1, "second", 6, PARAM_CHUNK_COMPLETE), 0) << errorNumbers();
  EXPECT_EQ(lobs.content(boundLocator(1)), utf16le("second"));
  ASSERT_TRUE(finish(peer));
  std::vector<uint32_t> ops;
  for (const tnspeer::LobCall& c : lobs.seen()) ops.push_back(c.operation);
  const std::vector<uint32_t> want = {tnspeer::LOB_CREATE_TEMPORARY, tnspeer::LOB_APPEND, tnspeer::LOB_FREE_TEMPORARY,
                                      tnspeer::LOB_CREATE_TEMPORARY, tnspeer::LOB_APPEND};
  EXPECT_EQ(ops, want);
}

// Empty values: a BLOB is NULL, a CLOB stays an empty LOB; a value over the
// declared size is refused for an ODBC 3 application.
TEST_F(PeerLobParamTest, EmptyBlobIsNullEmptyClobIsNotAndOversizeIsRefused) {
  // Three creations and one release make the four calls. Nothing is appended: the first two values
  // are empty, and the "abc" of the third is still staged when the value is refused.
  Peer peer(lobs.calls(4));
  ASSERT_TRUE(start(peer));
  params(3);
  st->scanProcedureCall = 1;
  param(1, SQL_C_BINARY, SQL_LONGVARBINARY, 100);
  ASSERT_EQ(bind(1, "", 0, PARAM_CHUNK_FIRST), 0) << errorNumbers();
  ASSERT_EQ(bind(1, nullptr, 0, PARAM_CHUNK_END), 0) << errorNumbers();
  EXPECT_EQ(info(1).oraType, 113);
  // An indicator of -1 marks NULL. The CLOB below, given the same empty pieces, keeps 0.
  EXPECT_EQ(info(1).inlineIndicator, -1);
  param(2, SQL_C_CHAR, SQL_LONGVARCHAR, 100);
  ASSERT_EQ(bind(2, "", 0, PARAM_CHUNK_FIRST), 0) << errorNumbers();
  ASSERT_EQ(bind(2, nullptr, 0, PARAM_CHUNK_END), 0) << errorNumbers();
  EXPECT_EQ(info(2).oraType, 112);
  EXPECT_EQ(info(2).inlineIndicator, 0);
  param(3, SQL_C_BINARY, SQL_LONGVARBINARY, 4);
  ASSERT_EQ(bind(3, "abc", 3, PARAM_CHUNK_FIRST), 0) << errorNumbers();
  // The check is on the running total: neither piece exceeds the declared 4 bytes, but 3 + 2 = 5
  // does.
  EXPECT_EQ(bind(3, "de", 2, PARAM_CHUNK_NEXT), 1);
  ASSERT_GE(errors().getCount(), 1u);
  EXPECT_EQ(state(errors().getCount() - 1), "22001");
  // The refused value's LOB is gone from the server and the parameter.
  EXPECT_EQ(info(3).lob, nullptr);
  EXPECT_EQ(info(3).tempLobActive, 0);
  ASSERT_TRUE(finish(peer));
  EXPECT_EQ(lobs.count(tnspeer::LOB_CREATE_TEMPORARY), 3);
  EXPECT_EQ(lobs.count(tnspeer::LOB_APPEND), 0);
  EXPECT_EQ(lobs.count(tnspeer::LOB_FREE_TEMPORARY), 1);
}

// Wide pieces travel in the application's UTF-16; a character split
// between two pieces arrives whole.
TEST_F(PeerLobParamTest, WidePiecesReachTheClobAsGiven) {
  Peer peer(lobs.calls(2));
  ASSERT_TRUE(start(peer));
  params(1);
  st->stateFlags |= Or8Statement::StateLobParam;
  st->longParamNo = 0;
  param(1, SQL_C_WCHAR, SQL_WLONGVARCHAR, 100);
  const std::u16string text = u"h\u00E9llo \u20AC";
  Bytes le;
  for (char16_t u : text) le += Bytes{static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
  // Three bytes are the whole "h" and the low half of the "é" (68 00 E9); its high byte opens the
  // next piece. The halves must be joined before the text is turned into units for the wire.
  ASSERT_EQ(bind(1, le.data(), 3, PARAM_CHUNK_FIRST), 0) << errorNumbers();
  ASSERT_EQ(bind(1, le.data() + 3, static_cast<SQLLEN>(le.size() - 3), PARAM_CHUNK_NEXT), 0) << errorNumbers();
  ASSERT_EQ(bind(1, nullptr, 0, PARAM_CHUNK_END), 0) << errorNumbers();
  EXPECT_EQ(info(1).oraType, 112);
  EXPECT_EQ(info(1).charSetForm, 1);
  EXPECT_TRUE(lobs.content(boundLocator(1)) == le);
  ASSERT_TRUE(finish(peer));
  EXPECT_EQ(lobs.count(tnspeer::LOB_APPEND), 1);
}

}  // namespace

namespace {

// SQL_C_BINARY bytes for a CLOB whose characters travel as UB2 units,
// with UTF-8 as the parameter's code page (a Shift_JIS database under
// CODEPAGEOVERRIDE -1 and the application's UTF-8, or a UTF-8 database):
// they are read as UTF-8, so C3 A9 is one "é" at the server.
TEST_F(PeerLobParamTest, BinaryBytesForAUb2ClobReadAsTheParametersUtf8) {
  struct Case {
    int32_t dbCodePage;
    int32_t codePageOverride;
  } cases[] = {{17, -1}, {106, 0}};
  for (const Case& c : cases) {
    // Each case has a store of its own, so its script and contents start empty; the fixture's lobs
    // is not used here.
    PeerLob store{kPeerVersion};
    Peer peer(store.calls(2));
    ASSERT_TRUE(start(peer));
    conn->appCodePage = 106;
    conn->codePageOverride = c.codePageOverride;
    // Set after start, so that the values of the case are the ones in force when the parameter is
    // bound.
    conn->connData->dbCodePage = c.dbCodePage;
    conn->connData->dbCharSetId = c.dbCodePage == 106 ? 873 : 832;
    params(1);
    st->stateFlags |= Or8Statement::StateLobParam;
    st->longParamNo = 0;
    param(1, SQL_C_BINARY, SQL_LONGVARCHAR, 1000);
    ASSERT_EQ(bind(1, "\xC3\xA9x", 3, PARAM_CHUNK_FIRST), 0) << errorNumbers();
    ASSERT_EQ(bind(1, nullptr, 0, PARAM_CHUNK_END), 0) << errorNumbers();
    // The length is given because the expected bytes contain zeros, at which a plain string
    // literal would end. They are the units 00E9 and 0078, low byte first.
    EXPECT_EQ(store.content(boundLocator(1)), Bytes("\xE9\x00x\x00", 4)) << c.dbCodePage;
    ASSERT_TRUE(finish(peer));
    // The next case starts on a cursor of its own.
    delete info(1).lob;
    info(1).lob = nullptr;
    info(1).tempLobActive = 0;
    info(1).bind = nullptr;
    st->curCursor = nullptr;
    delete cursor;
    // After the last case this keeps TearDown from deleting the same cursor again.
    cursor = nullptr;
  }
}

}  // namespace
