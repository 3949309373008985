// One TTC call against the TNS peer over loopback: listener refusals and
// accepts, break markers, the generic reply messages and their records.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tnspeer.h"
#include "ttcserver.h"
#include "ttctestutil.h"
#include "zutestenv.h"

using tnspeer::Bytes;
using tnspeer::dataPacket;
using tnspeer::Peer;
using tnspeer::Status;

namespace {

// Runs calls on one TTCServer whose buffers are joined to a scripted peer. A test builds its Peer
// first, then uses connect() and call(), and reads the outcome from the return value, the output
// fields and the handler's records. The server lasts for the whole test, so a second call meets
// what the first one left, apart from what call() resets.
class CallTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    useModuleCatalogue("ttcprotocol", TTC_FRAGMENTS);
    server.errorHandler = &handler;
    // No attach is run in these tests, so the flag is set by hand; with 0 here callBuffer returns
    // -3114 and sends nothing.
    server.connected = 1;
  }
  // ASSERT_TRUE leaves only this helper: after a failed open the test is marked failed but still
  // runs on. The tests with a 5000-character refusal pass 8192, since such a packet is larger than
  // 4086 bytes.
  void connect(Peer& peer, uint16_t size = 4086) {
    ASSERT_TRUE(link.open(peer, server.readBuffer, server.writeBuffer, size)) << errorNumbers();
  }
  // A function call with its code and sequence number, then the call.
  int16_t call(uint32_t mode, uint8_t function = 0x5E) {
    TTCNetWriteBuffer& w = server.writeBuffer;
    w.startPacket(tns::kData);
    w.insertByte(3);
    w.insertByte(function);
    w.insertByte(0);
    // Status and positions go back to zero so that leftovers of an earlier reply are not taken for
    // this one; with position and length equal, nothing counts as unread.
    server.readBuffer.status = 0;
    server.readBuffer.position = server.readBuffer.dataLength = 0;
    return server.callBuffer(mode, &rows, &rid, &cursor, &server);
  }
  std::string lastText() { return narrow(handler.getLastErrorRecord()->getErrorMessage()); }
  // Walks the chain from the newest record, so it counts whatever the handler still holds, not
  // just what the last call added.
  int records() {
    int n = 0;
    for (TTCError* e = handler.getLastErrorRecord(); e; e = e->getNext()) n++;
    return n;
  }

  PeerLink link;
  // Declared before server because members are destroyed in reverse order and server holds this
  // handler's address.
  TTCErrorHandler handler{nullptr, 106, nullptr};
  TTCServer server;
  uint32_t rows = 0;
  rowidType rid;
  int16_t cursor = 0;
};

// The number has to be found among the other fields, and the record carries code -1, not the
// listener's number. The catalogue number here is the listener's plus 600: 12514 gives 13114, just
// as 12500 gives 13100 in the vcs test.
TEST_F(CallTest, RefusalWithAKnownListenerErrorTakesTheCatalogueText) {
  Peer peer({Peer::step(Peer::any(), tnspeer::refuse(1, 0, "(DESCRIPTION=(TMP=)(VSNNUM=0)(ERR=12514)(ERROR_STACK=))"))});
  connect(peer);
  EXPECT_EQ(call(0x1), TTC_FAILED);
  ASSERT_EQ(records(), 1);
  EXPECT_EQ(handler.getLastErrorRecord()->getCode(), -1);
  EXPECT_EQ(lastText(), catalogue(13114));
}

TEST_F(CallTest, RefusalWithAnotherNumberFormatsTheListenerMessage) {
  Peer peer({Peer::step(Peer::any(), tnspeer::refuse(1, 0, "(DESCRIPTION=(ERR=1153))"))});
  connect(peer);
  EXPECT_EQ(call(0x1), TTC_FAILED);
  EXPECT_EQ(lastText(), "The listener refused the connection with error 1153.");
}

TEST_F(CallTest, RefusalWithoutANumberKeepsTheListenersText) {
  // The x after the digits spoils the number: 12 is not used, and the text is kept whole, brackets
  // included.
  Peer peer({Peer::step(Peer::any(), tnspeer::refuse(1, 0, "(ERR=12x)go away"))});
  connect(peer);
  EXPECT_EQ(call(0x1), TTC_FAILED);
  EXPECT_EQ(lastText(), "(ERR=12x)go away");
}

TEST_F(CallTest, RefusalTextAsVcs) {
  Peer peer({Peer::step(Peer::any(), tnspeer::refuse(1, 0, "(ERR=12500)", true))});
  connect(peer);
  // Set to match the last argument of refuse(); the number must still be found in text sent that
  // way.
  server.vcsStrings = 1;
  EXPECT_EQ(call(0x1), TTC_FAILED);
  EXPECT_EQ(lastText(), catalogue(13100));
}

// The SDU the peer offers in its accept, and the one the server object must hold afterwards.
struct SduCase {
  uint16_t sent, kept;
};
class AcceptTable : public CallTest, public ::testing::WithParamInterface<SduCase> {};

TEST_P(AcceptTable, SduIsClamped) {
  // The two bytes of 0x0102 differ, so a swapped read would show up as 0x0201.
  Peer peer({Peer::step(Peer::any(), tnspeer::accept(GetParam().sent, 0x0102))});
  connect(peer);
  EXPECT_EQ(call(0x1), 0);
  EXPECT_EQ(server.sdu, GetParam().kept);
  EXPECT_EQ(server.serverByteOrder, 0x0102);
  EXPECT_EQ(records(), 0);
}

// The kept value lies between 1024 and 4086. The cases sit on and around these limits: 1023 rises
// to 1024, 2048 passes unchanged, 8192 drops to 4086.
INSTANTIATE_TEST_SUITE_P(Sdu, AcceptTable,
                         ::testing::Values(SduCase{512, 1024}, SduCase{1023, 1024}, SduCase{1024, 1024},
                                           SduCase{2048, 2048}, SduCase{4086, 4086}, SduCase{8192, 4086}));

TEST_F(CallTest, ConnectReplyOfAnotherTypeIsRecorded) {
  Peer peer({Peer::step(Peer::any(), dataPacket(tnspeer::callStatus()))});
  connect(peer);
  EXPECT_EQ(call(0x2), TTC_FAILED);
  EXPECT_EQ(handler.getLastErrorRecord()->getMessageId(), 10621u);
}

// Puts three messages into one packet. The reader must use up the parameters and the key-value
// list exactly, or it would not find the 1403 status behind them.
Bytes rowsThenNoData() {
  Status s;
  s.returnCode = 1403;
  s.text = "no data found";
  return dataPacket(tnspeer::returnParameters({1, 2, 3}) + tnspeer::keyValueList({{"k", "value"}}) +
                    tnspeer::errorMessage(s));
}

TEST_F(CallTest, NoDataIsStatus100WithoutRecord) {
  Peer peer({Peer::step(Peer::call(0x5E), rowsThenNoData())});
  connect(peer);
  EXPECT_EQ(call(0x606), 100);
  EXPECT_EQ(records(), 0);
}

TEST_F(CallTest, NoDataIsAnErrorWhenTheCallSaysSo) {
  Peer peer({Peer::step(Peer::call(0x5E), rowsThenNoData())});
  connect(peer);
  // Same reply and mode as in the test before; this flag alone turns the result from 100 without a
  // record into a failure with one.
  server.noDataIsError = 1;
  EXPECT_EQ(call(0x606), TTC_FAILED);
  ASSERT_EQ(records(), 1);
  EXPECT_EQ(handler.getLastErrorRecord()->getCode(), 1403);
  EXPECT_EQ(lastText(), "no data found");
}

// All of the recovery happens inside callBuffer: it reads the break, sends a reset, reads the
// peer's reset and then takes the error message as the reply to the call.
TEST_F(CallTest, BreakFirstIsAnsweredWithResetAndTheErrorBehindItRecorded) {
  Status s;
  s.returnCode = 1013;
  s.text = "user requested cancel";
  Peer::Expect reset = Peer::any(tnspeer::MARKER);
  reset.payload = tnspeer::hex("01 00 02");
  Peer peer({Peer::step(Peer::call(0x5E), tnspeer::marker(1, tnspeer::MARKER_BREAK)),
             Peer::step(reset, tnspeer::marker(1, tnspeer::MARKER_RESET) + dataPacket(tnspeer::errorMessage(s)))});
  connect(peer);
  EXPECT_EQ(call(0x906), TTC_FAILED);
  ASSERT_TRUE(peer.finish()) << peer.error();
  ASSERT_EQ(records(), 1);
  EXPECT_EQ(handler.getLastErrorRecord()->getCode(), 1013);
  EXPECT_EQ(lastText(), "user requested cancel");
  // The reset went out as a marker packet: type, 0, 2.
  std::vector<tnspeer::Packet> p = peer.packets();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1].type, tnspeer::MARKER);
  // Eight bytes of packet header plus the three payload bytes 01 00 02.
  EXPECT_EQ(p[1].length, 11);
}

TEST_F(CallTest, CallStatusOnOlderAndNewerServers) {
  for (uint32_t version : {90000u, 100000u}) {
    // Versions above 99999 get a longer call status. The 0x77 behind it is a probe: if the reader
    // took too few or too many bytes for the version, the next byte would not be 0x77.
    Bytes reply = dataPacket(tnspeer::callStatus(version > 99999, 12345) + tnspeer::u8(0x77));
    Peer peer({Peer::step(Peer::call(0x0E), reply)});
    connect(peer);
    server.serverVersion = version;
    EXPECT_EQ(call(0x906, 0x0E), 0) << version;
    unsigned char b = 0;
    ASSERT_EQ(server.readBuffer.getByte(&b), 0);
    EXPECT_EQ(b, 0x77) << version;
    // Closes the client's end so that the next pass can open the link to its own new peer.
    link.tcp.closePipe();
  }
}

// The link is really open and call() has already put three bytes in the write buffer, so an empty
// packet list shows that they were never sent.
TEST_F(CallTest, NotConnectedRecordsAndSendsNothing) {
  Peer peer({});
  connect(peer);
  server.connected = 0;
  EXPECT_EQ(call(0x906), -3114);
  EXPECT_EQ(handler.getLastErrorRecord()->getCode(), -3114);
  EXPECT_EQ(handler.getLastErrorRecord()->getMessageId(), 11605u);
  // Closed before finish() so that the peer sees the end of the stream.
  link.tcp.closePipe();
  ASSERT_TRUE(peer.finish()) << peer.error();
  EXPECT_TRUE(peer.packets().empty());
}

TEST_F(CallTest, EmptyDataPacketBeforeTheReplyIsSkipped) {
  Peer peer({Peer::step(Peer::call(0x0E), tnspeer::emptyData() + dataPacket(tnspeer::callStatus()))});
  connect(peer);
  EXPECT_EQ(call(0x906, 0x0E), 0);
  EXPECT_EQ(records(), 0);
}

TEST_F(CallTest, ParametersThenStatusFillRowsCursorAndRowid) {
  Status s;
  s.rowCount = 5;
  s.cursorId = 7;
  // The bytes all differ, which shows up a wrong byte order, and block 300 below needs more than
  // one byte.
  s.rba = 0x01020304;
  s.partition = 9;
  s.filler = 1;
  s.block = 300;
  s.slot = 2;
  // The second pair has an empty value, which must be read without losing step before the status.
  Bytes reply = tnspeer::returnParameters({10, 20, 7, 40}) + tnspeer::keyValueList({{"a", "b"}, {"c", ""}}) +
                tnspeer::errorMessage(s);
  Peer peer({Peer::step(Peer::call(0x5E), dataPacket(reply))});
  connect(peer);
  EXPECT_EQ(call(0x40806), 0);
  EXPECT_EQ(rows, 5u);
  EXPECT_EQ(cursor, 7);
  EXPECT_EQ(rid.rba, 0x01020304u);
  EXPECT_EQ(rid.partition, 9);
  EXPECT_EQ(rid.block, 300u);
  EXPECT_EQ(rid.slot, 2);
  EXPECT_EQ(records(), 0);
}

TEST_F(CallTest, ServerErrorIsRecordedWithItsText) {
  Status s;
  s.returnCode = 942;
  s.text = "table or view missing";
  Peer peer({Peer::step(Peer::call(0x5E), dataPacket(tnspeer::errorMessage(s)))});
  connect(peer);
  EXPECT_EQ(call(0x1006), TTC_FAILED);
  EXPECT_EQ(handler.getLastErrorRecord()->getCode(), 942);
  EXPECT_EQ(lastText(), "table or view missing");
}

TEST_F(CallTest, UnexpectedMessageIsProtocolError) {
  // A message type that callBuffer does not accept here ends the call with its own return value,
  // TTC_PROTOCOL, and a record with code -5.
  Peer peer({Peer::step(Peer::call(0x5E), dataPacket(tnspeer::hex("11 00")))});
  connect(peer);
  EXPECT_EQ(call(0x906), TTC_PROTOCOL);
  EXPECT_EQ(handler.getLastErrorRecord()->getCode(), -5);
}

TEST_F(CallTest, CompiledWithErrorsIsRecorded) {
  Status s;
  // No return code or text is set; the statement type and warning flags alone lead to the record
  // 24344.
  s.statementType = 24;
  s.warningFlags = 0x21;
  Peer peer({Peer::step(Peer::call(0x5E), dataPacket(tnspeer::errorMessage(s)))});
  connect(peer);
  EXPECT_EQ(call(0x1006), TTC_FAILED);
  EXPECT_EQ(handler.getLastErrorRecord()->getCode(), 24344);
}

// Texts longer than their buffers are cut, and the next reply still reads
// in step.
TEST_F(CallTest, LongRefusalTextIsCutToItsBuffer) {
  // Nine characters of prefix plus 4991 make 5000 in all.
  std::string text = "(ERR=999)" + std::string(4991, 'r');
  Peer peer({Peer::step(Peer::any(), tnspeer::refuse(1, 0, text)),
             Peer::step(Peer::call(0x0E), dataPacket(tnspeer::callStatus()))});
  connect(peer, 8192);
  EXPECT_EQ(call(0x1), TTC_FAILED);
  // The number lies in the part kept: the formatted listener message.
  EXPECT_EQ(lastText(), "The listener refused the connection with error 999.");
  EXPECT_EQ(call(0x906, 0x0E), 0);
}

TEST_F(CallTest, LongRefusalTextWithoutNumberIsKeptCut) {
  std::string text(5000, 'r');
  Peer peer({Peer::step(Peer::any(), tnspeer::refuse(1, 0, text)),
             Peer::step(Peer::call(0x0E), dataPacket(tnspeer::callStatus()))});
  connect(peer, 8192);
  EXPECT_EQ(call(0x1), TTC_FAILED);
  // Of the 5000 characters 2047 are kept; the other 2953 must not turn up in the reply to the next
  // call.
  EXPECT_EQ(lastText(), std::string(2047, 'r'));
  EXPECT_EQ(call(0x906, 0x0E), 0);
}

TEST_F(CallTest, LongWarningTextIsCutToItsBuffer) {
  Status s;
  // The text is spread over at least three packets of up to 4086 bytes. 4096 characters are kept,
  // and the remaining 5904 must be read past to reach the status message. The warning alone makes
  // the call fail.
  Bytes reply = tnspeer::warningMessage(28002, std::string(10000, 'w')) + tnspeer::errorMessage(s);
  Peer peer({Peer::step(Peer::call(0x5E), tnspeer::dataPackets(reply, 4086)),
             Peer::step(Peer::call(0x0E), dataPacket(tnspeer::callStatus()))});
  connect(peer);
  EXPECT_EQ(call(0xF06), TTC_FAILED);
  ASSERT_EQ(records(), 1);
  EXPECT_EQ(handler.getLastErrorRecord()->getCode(), 28002);
  EXPECT_EQ(lastText(), std::string(4096, 'w'));
  EXPECT_EQ(call(0x906, 0x0E), 0);
}

TEST_F(CallTest, BreakInsideAReplyRecoversToTheServersError) {
  Status s;
  s.returnCode = 1013;
  s.text = "cancelled";
  Peer::Expect reset = Peer::any(tnspeer::MARKER);
  reset.payload = tnspeer::hex("01 00 02");
  // The reply starts with rows, then the server breaks off.
  Peer peer({Peer::step(Peer::call(0x5E), dataPacket(tnspeer::hex("06 05 61 62")) + tnspeer::marker(1, 1)),
             Peer::step(reset, tnspeer::marker(1, 2) + dataPacket(tnspeer::errorMessage(s)))});
  connect(peer);
  // Unlike a break that comes first, this one is not met yet: the call succeeds and leaves the
  // rows to be read.
  ASSERT_EQ(call(0x606), 0);
  unsigned char v[8];
  // The data packet holds four bytes in all, so a read of eight must run into the marker behind
  // it.
  int16_t rc = server.readBuffer.readBytes(v, 8);
  ASSERT_EQ(rc, TTC_BREAK);
  // Given the break code, this does the reset exchange and reads the server's error, which becomes
  // the single record.
  EXPECT_EQ(server.processTTCError(&server, rc, 0), TTC_FAILED);
  ASSERT_EQ(records(), 1);
  EXPECT_EQ(handler.getLastErrorRecord()->getCode(), 1013);
  ASSERT_TRUE(peer.finish()) << peer.error();
}

}  // namespace
