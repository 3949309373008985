// The session calls without a peer: what is refused before anything is
// sent, a detached session, and the break marker, also while another
// thread is in the middle of a request of several packets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ttcsession.h"
#include "ttcstmt.h"

using tnspeer::Bytes;
using tnspeer::hex;

namespace {

class TransactTest : public SessionTest {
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

  ScriptSock sock;
};

class BadCodes : public TransactTest, public ::testing::WithParamInterface<int> {};

TEST_P(BadCodes, EndTransactWithAnotherCodeSendsNothing) {
  EXPECT_EQ(server.endTransact(static_cast<unsigned char>(GetParam())), TTC_FAILED);
  EXPECT_TRUE(sock.written.empty());
  ASSERT_EQ(records(), 1);
  EXPECT_EQ(last()->getCode(), TTC_INVALID);
  EXPECT_EQ(last()->getMessageId(), 10717u);
  EXPECT_EQ(narrow(last()->getErrorMessage()), catalogue(10717));
}

// 13 lies between the two codes, 0x0C/0x0D and 0x09 are the other session calls.
INSTANTIATE_TEST_SUITE_P(Codes, BadCodes, ::testing::Values(13, 0, 16, 0x0C, 0x0D, 0x09, 255));

TEST_F(TransactTest, DetachedSessionSendsNoLogoffAndClosesNoCursor) {
  server.connected = 0;
  server.cursorCache.addValue(5);
  EXPECT_EQ(server.sessionEnd(), 0);
  EXPECT_EQ(server.freeCursorCache(), 0);
  EXPECT_TRUE(sock.written.empty());
  EXPECT_EQ(records(), 0);
  server.cursorCache.count = 0;
}

TEST_F(TransactTest, CommitOnADetachedSessionIsRefusedByTheExchange) {
  server.connected = 0;
  EXPECT_EQ(server.endTransact(14), TTC_FAILED);
  EXPECT_TRUE(sock.written.empty());
  ASSERT_EQ(records(), 1);
  EXPECT_EQ(last()->getCode(), ttc::kNotConnected);
}

TEST_F(TransactTest, UnchangedModeIsNotSent) {
  server.autoCommit = 0;
  EXPECT_EQ(server.setCommit(0), 0);
  server.autoCommit = 1;
  EXPECT_EQ(server.setCommit(1), 0);
  EXPECT_TRUE(sock.written.empty());
}

// The marker goes out on its own: a request half built in the session's
// buffer is left as it was.
TEST_F(TransactTest, BreakIsOneMarkerPacketFromItsOwnBuffer) {
  TTCNetWriteBuffer& w = server.writeBuffer;
  w.startPacket(tns::kData);
  w.insertByte(3);
  w.insertByte(0x0E);
  uint32_t position = w.position;
  EXPECT_EQ(server.oBreak(), 0);
  EXPECT_EQ(tnspeer::toHex(sock.written), tnspeer::toHex(hex("00 0B 00 00 0C 00 00 00 01 00 01")));
  EXPECT_EQ(w.position, position);
  EXPECT_EQ(w.packetType, tns::kData);
  EXPECT_EQ(w.buffer[10], 3);
  EXPECT_EQ(w.buffer[11], 0x0E);
  EXPECT_EQ(records(), 0);
}

TEST_F(TransactTest, BreakWithoutASocketIsRecorded) {
  server.socket = nullptr;
  EXPECT_EQ(server.oBreak(), TTC_LOST);
  ASSERT_EQ(records(), 1);
  EXPECT_EQ(last()->getCode(), TTC_LOST);
}

// A send stuck with the socket: a cancel without a deadline of its own
// gives up within its bound, sends nothing and leaves no break pending.
TEST_F(TransactTest, BreakWithoutADeadlineDoesNotWaitForAStuckSend) {
  server.sendLock.lock();
  auto started = std::chrono::steady_clock::now();
  auto cancel = std::async(std::launch::async, [&] { return server.oBreak(0, false); });
  const bool returned = cancel.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  const auto waited = std::chrono::steady_clock::now() - started;
  server.sendLock.unlock();
  ASSERT_TRUE(returned);
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_EQ(cancel.get(), TTC_NOTHING_TO_SEND);
  EXPECT_TRUE(sock.written.empty());
  EXPECT_EQ(server.wire.breakSent.load(), 0);
  EXPECT_FALSE(server.wire.outOfStep);
  EXPECT_EQ(records(), 0);
}

// A socket whose first write of a DATA packet stops halfway and lets the
// hook run before the second half goes out.
struct HaltingSock : ScriptSock {
  int writePipe(const unsigned char* data, uint32_t length, int) override {
    const char* bytes = reinterpret_cast<const char*>(data);
    bool marker = length > 4 && data[4] == tns::kMarker;
    if (!marker && hook && !hooked) {
      hooked = true;
      append(bytes, length / 2);
      hook();
      append(bytes + length / 2, length - length / 2);
    } else {
      append(bytes, length);
    }
    if (marker) markerWritten = true;
    return ZU_NET_OK;
  }
  void append(const char* b, uint32_t n) {
    std::lock_guard<std::mutex> g(mutex);
    written.append(b, n);
  }
  std::function<void()> hook;
  bool hooked = false;
  std::atomic<bool> markerWritten{false};
  std::mutex mutex;
};

// The cancelling thread's break while a statement sends a request of
// several packets: it waits for the packet being written and lands between
// two whole packets. The statement's thread goes on only once the other
// thread waits at the lock or has written, so no timing is assumed.
TEST_F(TransactTest, BreakFromAnotherThreadLandsBetweenPacketsOfARequest) {
  HaltingSock halting;
  server.socket = &halting;
  server.sdu = 512;
  TTCStmt stmt(&server);
  ASSERT_EQ(stmt.oOpenRefCur(), 0);

  std::atomic<bool> breakDone{false};
  int16_t breakResult = 1;
  std::thread canceller;
  halting.hook = [&] {
    canceller = std::thread([&] {
      breakResult = server.oBreak();
      breakDone = true;
    });
    while (server.sendLock.waiters() == 0 && !halting.markerWritten && !breakDone) std::this_thread::yield();
  };

  Bytes request = hex("03 5E 00");
  for (int i = 0; i < 1500; i++) request += static_cast<char>(i * 7);
  TTCNetWriteBuffer& w = stmt.writeBuffer;
  w.startPacket(tns::kData);
  int16_t wrote = w.writeBytes(reinterpret_cast<const unsigned char*>(request.data()), static_cast<uint32_t>(request.size()));
  int16_t sent = wrote ? wrote : w.send();
  bool started = canceller.joinable();
  if (started) canceller.join();
  ASSERT_EQ(wrote, 0);
  ASSERT_EQ(sent, 0);
  ASSERT_TRUE(started);
  EXPECT_EQ(breakResult, 0);

  std::vector<tnspeer::Packet> packets;
  std::string why;
  ASSERT_TRUE(tnspeer::parsePackets(halting.written, &packets, &why)) << why;
  Bytes joined;
  int markers = 0;
  for (const tnspeer::Packet& p : packets) {
    if (p.type == tnspeer::MARKER) {
      markers++;
      EXPECT_EQ(p.body, hex("01 00 01"));
    } else {
      ASSERT_EQ(p.type, tnspeer::DATA);
      joined += p.payload();
    }
  }
  EXPECT_EQ(markers, 1);
  EXPECT_GE(packets.size(), 4u);
  EXPECT_NE(packets.front().type, tnspeer::MARKER);  // the halted packet came first, whole
  EXPECT_EQ(joined, request);
  EXPECT_EQ(records(), 0);
  server.socket = &sock;
}

}  // namespace
