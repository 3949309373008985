// A session never reads one call's reply as another's: a read past its
// deadline sends the break and reads on, over the rest of the late reply,
// to the server's reset; a break no call read is answered before the next
// request; a reply or request left half done puts the session out of step,
// and then nothing more goes out.
#include <gtest/gtest.h>

#include <string>

#include "ttcsession.h"
#include "zudeadline.h"

using tnspeer::Bytes;
using tnspeer::hex;

namespace {

const Bytes kBreak = hex("00 0B 00 00 0C 00 00 00 01 00 01");
const Bytes kReset = hex("00 0B 00 00 0C 00 00 00 01 00 02");
const Bytes kCommit = tnspeer::dataPacket(hex("03 0E 00"));

Bytes cancelled() {
  return tnspeer::dataPacket(tnspeer::serverError(1013, "ORA-01013: user requested cancel of current operation", false));
}

class InSyncTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    server.socket = &sock;
    for (TTCNetBuffer* b : {static_cast<TTCNetBuffer*>(&server.readBuffer), static_cast<TTCNetBuffer*>(&server.writeBuffer)})
      b->socket = &sock;
    ASSERT_EQ(server.readBuffer.initialize(4, 4086), 0);
    ASSERT_EQ(server.writeBuffer.initialize(4, 4086), 0);
    server.connected = 1;
  }
  void TearDown() override {
    server.connected = 0;
    server.socket = nullptr;
    SessionTest::TearDown();
  }
  // A commit whose deadline passed as it was sent.
  int16_t lateCommit(int64_t graceMs) {
    server.beginRequest(zuMonotonicMs() - 1, graceMs);
    return server.endTransact(14);
  }

  ScriptSock sock;
};

TEST_F(InSyncTest, TimeOutBreaksAndReadsPastTheLateReplyToTheReset) {
  // The late reply, the server's break, then (after the driver's reset) its
  // reset and the error that ended the call.
  sock.give(tnspeer::dataPacket(tnspeer::callStatus(false)) + tnspeer::marker(1, 1) + tnspeer::marker(1, 2) +
            cancelled());
  EXPECT_EQ(lateCommit(2000), TTC_FAILED);
  EXPECT_EQ(tnspeer::toHex(sock.written), tnspeer::toHex(kCommit + kBreak + kReset));
  EXPECT_EQ(server.wire.timedOut, 1);
  EXPECT_EQ(server.wire.outOfStep, 0);
  EXPECT_EQ(server.wire.breakSent, 0);
  ASSERT_GE(records(), 1);
  EXPECT_EQ(last()->getCode(), 1013);
  // In step: the next call is answered by its own reply.
  sock.written.clear();
  sock.give(tnspeer::dataPacket(tnspeer::callStatus(false)));
  server.beginRequest(zuDeadlineAfter(5));
  EXPECT_EQ(server.endTransact(15), 0);
  EXPECT_EQ(tnspeer::toHex(sock.written), tnspeer::toHex(tnspeer::dataPacket(hex("03 0F 00"))));
}

// What leaves a reply unread puts the session out of step: the call fails,
// and the next one sends nothing and fails at once.
TEST_F(InSyncTest, ReplyLeftUnreadLosesTheSession) {
  struct Case {
    const char* name;
    Bytes reply;    // the socket's bytes
    int64_t grace;  // -1: the deadline does not pass
  };
  const Case cases[] = {
      {"time-out without a break", Bytes(), 0},
      {"connection closed mid-reply", tnspeer::dataPacket(hex("09")).substr(0, 9), -1},
      {"packet longer than the buffer", hex("FF FF 00 00 06 00 00 00"), -1},
      {"a value's length out of range", tnspeer::dataPacket(hex("04 09 01 02 03 04 05 06 07 08 09")), -1},
      {"nothing but empty packets", [] {
         Bytes b;
         for (int i = 0; i < 100; i++) b += tnspeer::emptyData();
         return b;
       }(), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.wire.outOfStep = 0;
    server.connected = 1;
    while (handler.getLastErrorRecord()) handler.removeLastErrorRecord();
    sock.steps.clear();
    sock.written.clear();
    if (!c.reply.empty()) sock.give(c.reply);
    if (c.grace >= 0) {
      EXPECT_NE(lateCommit(c.grace), 0);
    } else {
      server.beginRequest(zuDeadlineAfter(5));
      EXPECT_NE(server.endTransact(14), 0);
    }
    EXPECT_EQ(server.wire.outOfStep, 1);
    EXPECT_TRUE(server.lost());
    const size_t sent = sock.written.size();
    const int reads = sock.reads;
    sock.give(tnspeer::dataPacket(tnspeer::callStatus(false)));
    server.beginRequest(zuDeadlineAfter(5));
    EXPECT_NE(server.endTransact(15), 0);
    EXPECT_EQ(last()->getCode(), -3114);
    EXPECT_EQ(server.oBreak(), TTC_LOST);
    EXPECT_EQ(sock.written.size(), sent);
    EXPECT_EQ(sock.reads, reads);
  }
}

// A cancel's break that reached the server as its call ended: the next
// request first reads the server's answer, so that its own reply is its own.
TEST_F(InSyncTest, UnreadBreakIsAnsweredBeforeTheNextRequest) {
  sock.give(tnspeer::marker(1, 1) + tnspeer::marker(1, 2) + cancelled() +
            tnspeer::dataPacket(tnspeer::callStatus(false)));
  ASSERT_EQ(server.oBreak(), 0);
  EXPECT_EQ(server.wire.breakSent, 1);
  server.beginRequest(zuDeadlineAfter(5));
  EXPECT_EQ(server.endTransact(14), 0);
  EXPECT_EQ(tnspeer::toHex(sock.written), tnspeer::toHex(kBreak + kReset + kCommit));
  EXPECT_EQ(server.wire.breakSent, 0);
  EXPECT_EQ(server.wire.outOfStep, 0);
  EXPECT_EQ(records(), 0);
}

// A second cancel while a break is out sends no second marker: the server
// would answer each, and the second answer would stand as the next reply.
TEST_F(InSyncTest, CancelWhileABreakIsOutSendsNothing) {
  sock.give(tnspeer::marker(1, 1) + tnspeer::marker(1, 2) + cancelled() +
            tnspeer::dataPacket(tnspeer::callStatus(false)));
  ASSERT_EQ(server.oBreak(), 0);
  EXPECT_EQ(server.oBreak(), 0);
  EXPECT_EQ(tnspeer::toHex(sock.written), tnspeer::toHex(kBreak));
  EXPECT_EQ(server.wire.breakSent, 1);
  server.beginRequest(zuDeadlineAfter(5));
  EXPECT_EQ(server.endTransact(14), 0);
  EXPECT_EQ(tnspeer::toHex(sock.written), tnspeer::toHex(kBreak + kReset + kCommit));
  EXPECT_EQ(server.wire.outOfStep, 0);
  EXPECT_EQ(records(), 0);
}

// An unread break whose answer cannot be read loses the session, with one
// record of why.
TEST_F(InSyncTest, BreakAnswerUnreadableIsRecordedOnce) {
  struct Case {
    const char* name;
    Bytes reply;
  };
  const Case cases[] = {
      {"connection closed", Bytes()},
      {"marker cut short", hex("00 09 00 00 0C 00 00 00 01")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.wire.outOfStep = 0;
    server.wire.breakSent = 0;
    server.connected = 1;
    handler.removeAllErrorRecords();
    sock.steps.clear();
    sock.written.clear();
    ASSERT_EQ(server.oBreak(), 0);
    if (!c.reply.empty()) sock.give(c.reply);
    server.beginRequest(zuDeadlineAfter(5));
    EXPECT_NE(server.endTransact(14), 0);
    EXPECT_EQ(server.wire.outOfStep, 1);
    EXPECT_EQ(records(), 1);
  }
}

// A break that ends a call, first packet or in the middle of its reply,
// whose recovery then fails: the session is lost with one record of why.
TEST_F(InSyncTest, FailedBreakRecoveryIsRecordedOnce) {
  struct Case {
    const char* name;
    Bytes reply;
    int16_t code;  // the one record's
  };
  const Bytes status = tnspeer::dataPacket(hex("09"));
  const Case cases[] = {
      {"break, then closed", tnspeer::marker(1, 1), TTC_LOST},
      {"break, the reset cut short", tnspeer::marker(1, 1) + hex("00 09 00 00 0C 00 00 00 01"), TTC_LOST},
      {"mid-reply break, then closed", status + tnspeer::marker(1, 1), TTC_LOST},
      {"mid-reply break answered, no error behind it",
       status + tnspeer::marker(1, 1) + tnspeer::marker(1, 2) + hex("00 0B 00 00 06 00 00 00 00 00 08"), TTC_PROTOCOL},
      {"mid-reply break answered, then closed", status + tnspeer::marker(1, 1) + tnspeer::marker(1, 2), TTC_LOST},
      {"break inside the server's error", tnspeer::dataPacket(hex("04")) + tnspeer::marker(1, 1), TTC_PROTOCOL},
  };
  server.serverVersion = 102000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.wire.outOfStep = 0;
    server.connected = 1;
    handler.removeAllErrorRecords();
    sock.steps.clear();
    sock.written.clear();
    sock.give(c.reply);
    server.beginRequest(zuDeadlineAfter(5));
    EXPECT_NE(server.endTransact(14), 0);
    EXPECT_EQ(server.wire.outOfStep, 1);
    EXPECT_EQ(records(), 1);
    ASSERT_NE(last(), nullptr);
    EXPECT_EQ(last()->getCode(), c.code);
    if (c.reply.find(tnspeer::marker(1, 1)) == 0 || c.reply.find(status) == 0)
      EXPECT_EQ(tnspeer::toHex(sock.written), tnspeer::toHex(kCommit + kReset));
  }
}

// A request sent in part (its first packets flagged "more data") and then
// given up leaves the server waiting for the rest.
TEST_F(InSyncTest, RequestGivenUpHalfSentLosesTheSession) {
  TTCNetWriteBuffer& w = server.writeBuffer;
  ASSERT_EQ(w.initialize(4, 64), 0);
  w.startPacket(tns::kData);
  ASSERT_EQ(w.writeBytes(reinterpret_cast<const unsigned char*>(std::string(100, 'x').data()), 100), 0);
  EXPECT_GT(sock.writes, 0);
  EXPECT_FALSE(server.lost());
  w.startPacket(tns::kData);
  EXPECT_TRUE(server.lost());
}

}  // namespace
