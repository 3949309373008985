// Request deadlines of the plain socket and the connection record: the open
// against a listener that never completes a connect, sends to a peer that
// never reads, reads from a peer that never answers.
#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "faultpeer.h"
#include "loopback.h"
#include "zuconnection.h"
#include "zudeadline.h"
#include "zusock.h"
#include "zutestenv.h"

namespace {

using namespace zutest;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A port nobody listens on: connects to it are refused at once.
int refusedPort() {
  // The listener is destroyed on return, and its port number is all that remains.
  Listener l(AF_INET, false);
  return l.port();
}

// Holds one client socket and the accepted server side. A server of -1 means that there is none to
// close, and tests that close it themselves must set it back to -1.
class SockDeadlineTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    sock = static_cast<ZuTCPIP*>(ZuSock::createSocket(ZU_PROTOCOL_TCPIP));
    ASSERT_NE(sock, nullptr);
    oldPipe = signal(SIGPIPE, SIG_DFL);  // a SIGPIPE that gets through ends the program
  }
  void TearDown() override {
    // The signal action belongs to the whole process, so it is put back for the tests that follow.
    signal(SIGPIPE, oldPipe);
    delete sock;
    if (server >= 0) close(server);
    ZuTestEnv::TearDown();
  }
  // Opens sock to l with a deadline of 1 s and accepts the server side.
  void connect(Listener& l) {
    // A failed ASSERT leaves this helper only; the calling test carries on, possibly with server
    // still at -1.
    ASSERT_TRUE(l.ok());
    // The deadline is a fixed point in time and stays in sock after the open. Tests therefore set
    // a new one before they time a read or write, or this one would cut it short.
    sock->deadlineMs = zuDeadlineAfterMs(1000);
    ASSERT_EQ(sock->openPipe(U(l.address().c_str())), ZU_NET_OK) << errorNumbers();
    server = l.accept();
    ASSERT_GE(server, 0);
  }
  ZuTCPIP* sock = nullptr;
  int server = -1;
  void (*oldPipe)(int) = SIG_DFL;
};

TEST_F(SockDeadlineTest, OpenEndsByItsDeadline) {
  FullBacklogListener full;
  ASSERT_TRUE(full.ok());
  Listener live;
  ASSERT_TRUE(live.ok());
  const std::string refused = "127.0.0.1," + std::to_string(refusedPort());
  // A passed deadline and a refused port differ in what they leave behind: the first gives
  // ETIMEDOUT and raises no numbered error, the second gives ECONNREFUSED and raises 7505.
  struct Case {
    const char* name;
    std::string address;
    int64_t deadlineFromNowMs;  // 0: none
    int result;
    int systemError;
    const char* errors;
    double atLeast, below;  // seconds
  } cases[] = {
      {"full accept queue", full.address(), 1000, ZU_NET_TIMEOUT, ETIMEDOUT, "", 0.9, 2.5},
      {"deadline already passed", full.address(), -1, ZU_NET_TIMEOUT, ETIMEDOUT, "", 0.0, 0.5},
      {"refused port", refused, 1000, ZU_NET_ERROR, ECONNREFUSED, "7505", 0.0, 0.5},
      {"refused port, no deadline", refused, 0, ZU_NET_ERROR, ECONNREFUSED, "7505", 0.0, 0.5},
      {"live listener", live.address(), 1000, ZU_NET_OK, 0, "", 0.0, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Computed right before the open, because earlier rows have used up time. A row with 1000 gets
    // a point one second ahead, -1 gives one a millisecond in the past, and 0 stays 0, which means
    // no deadline.
    sock->deadlineMs = c.deadlineFromNowMs ? zuMonotonicMs() + c.deadlineFromNowMs : 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sock->openPipe(U(c.address.c_str())), c.result);
    double seconds = secondsSince(start);
    EXPECT_GE(seconds, c.atLeast);
    EXPECT_LT(seconds, c.below);
    EXPECT_EQ(sock->lastSystemError(), c.systemError);
    EXPECT_EQ(errorNumbers(), c.errors);
    EXPECT_EQ(sock->isConnected(), c.result == ZU_NET_OK);
    if (c.result != ZU_NET_OK) {
      EXPECT_EQ(sock->socketDescriptor(), -1);
    } else {
      // Takes the finished connection off the live listener, so that its server side doesn't stay
      // open.
      close(live.accept());
    }
    sock->closePipe();
    // Without this the next row would also see the error numbers of this one.
    errors().clear();
  }
}

// Both opens of the connection layer record the passed deadline as 110.
TEST_F(SockDeadlineTest, ConnectionOpensRecordTheDeadlineAsTimeOut) {
  ASSERT_EQ(ZuTCPIP::initSocketAPI(), 0);
  FullBacklogListener full;
  ASSERT_TRUE(full.ok());
  using Open = std::function<int(ConnectionObject*, int32_t*)>;
  const std::string address = full.address();
  struct Case {
    const char* name;
    Open open;
  } cases[] = {
      {"resolver",
       [&](ConnectionObject* c, int32_t* e) { return ConnectionOpen(c, address.c_str(), e, &zuSocketAPI); }},
      {"IPv4 only", [&](ConnectionObject* c, int32_t* e) { return ConnectionOpenV4(c, address.c_str(), e); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record for each open, so that errors and text left by the first can't satisfy the
    // checks on the second.
    ConnectionObject conn;
    memset(&conn, 0, sizeof conn);
    conn.descriptor = -1;
    conn.deadlineMs = zuDeadlineAfterMs(1000);
    // Remembered because an open resets some fields of the record, and the deadline must not be
    // one of them.
    const int64_t deadline = conn.deadlineMs;
    int32_t err = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.open(&conn, &err), 0);
    EXPECT_LT(secondsSince(start), 2.5);
    EXPECT_EQ(err, ZU_CONN_ERR_TIMEOUT);
    EXPECT_EQ(conn.errorNumber, ZU_CONN_ERR_TIMEOUT);
    EXPECT_EQ(conn.systemError, ETIMEDOUT);
    EXPECT_EQ(conn.deadlineMs, deadline);  // kept through the open
    EXPECT_STREQ(conn.messageText, "ConnectionOpen (connect()).");
    EXPECT_EQ(conn.descriptor, -1);
  }
}

TEST_F(SockDeadlineTest, RefusedAddressKeepsError11AndRecordsTheSystemError) {
  ASSERT_EQ(ZuTCPIP::initSocketAPI(), 0);
  ConnectionObject conn;
  memset(&conn, 0, sizeof conn);
  conn.deadlineMs = zuDeadlineAfterMs(1000);
  int32_t err = 0;
  EXPECT_EQ(ConnectionOpen(&conn, ("127.0.0.1," + std::to_string(refusedPort())).c_str(), &err, &zuSocketAPI), 0);
  // The connection error stays the general one, and the actual cause, the refusal, can be read
  // from systemError alone.
  EXPECT_EQ(err, ZU_CONN_ERR_GENERAL);
  EXPECT_EQ(conn.systemError, ECONNREFUSED);
}

TEST_F(SockDeadlineTest, WritesEndByTheDeadline) {
  struct Case {
    const char* name;
    bool resetPeer;
    int result;
    const char* errors;
  } cases[] = {
      {"peer never reads", false, ZU_NET_TIMEOUT, ""},
      {"peer reset", true, ZU_NET_LOST, "7503"},
  };
  // 32 << 20 is 33554432 bytes, meant to be far more than the socket buffers on both sides take,
  // so a write to a peer that doesn't read has to block.
  std::vector<unsigned char> data(32 << 20, 'w');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Listener l;
    connect(l);
    if (c.resetPeer) {
      resetClose(server);
      server = -1;
      // The reset must have arrived before the write starts, so that the write meets a connection
      // already lost.
      ASSERT_TRUE(waitReadable(sock->socketDescriptor(), 2000));
    }
    sock->deadlineMs = zuDeadlineAfterMs(1000);
    auto start = std::chrono::steady_clock::now();
    int rc = sock->writePipe(data.data(), static_cast<uint32_t>(data.size()), 0);
    double seconds = secondsSince(start);
    EXPECT_EQ(rc, c.result);
    EXPECT_LT(seconds, 3.0);
    if (!c.resetPeer) {
      EXPECT_GE(seconds, 0.9);
      EXPECT_EQ(sock->lastSystemError(), ETIMEDOUT);
    } else {
      // Which of the two is reported depends on whether the pending reset has already been
      // delivered as an error.
      EXPECT_TRUE(sock->lastSystemError() == EPIPE || sock->lastSystemError() == ECONNRESET)
          << sock->lastSystemError();
    }
    EXPECT_EQ(errorNumbers(), c.errors);
    sock->closePipe();
    if (server >= 0) close(server);
    // Keeps TearDown from closing the same number again, which by then may belong to another
    // descriptor.
    server = -1;
    errors().clear();
  }
}

// The wait ends at whichever limit comes first. With 5 s and a deadline 1000 ms ahead it ends
// after about 1 s; with 300000 microseconds and a deadline 5000 ms ahead, after about 0.3 s. A
// time-out of 0 and 0 leaves the deadline as the limit.
TEST_F(SockDeadlineTest, ReadsEndAtTheEarlierOfTimeOutAndDeadline) {
  struct Case {
    const char* name;
    int32_t timeoutSec, timeoutUsec;
    int64_t deadlineFromNowMs;  // 0: none
    double atLeast, below;
  } cases[] = {
      {"deadline before the read time-out", 5, 0, 1000, 0.9, 3.0},
      {"deadline without read time-out", 0, 0, 1000, 0.9, 3.0},
      {"read time-out before the deadline", 0, 300000, 5000, 0.25, 2.0},
      {"deadline already passed", 5, 0, -1, 0.0, 0.5},
  };
  Listener l;
  connect(l);
  unsigned char buf[16];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sock->readTimeoutSec = c.timeoutSec;
    sock->readTimeoutUsec = c.timeoutUsec;
    sock->deadlineMs = c.deadlineFromNowMs ? zuMonotonicMs() + c.deadlineFromNowMs : 0;
    // Starts at 99 to show that a timed-out read sets the count to 0.
    uint32_t received = 99;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sock->readPipe(buf, sizeof buf, &received, 0), ZU_NET_TIMEOUT);
    double seconds = secondsSince(start);
    EXPECT_GE(seconds, c.atLeast);
    EXPECT_LT(seconds, c.below);
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(errorNumbers(), "");
    // A time-out doesn't drop the connection, which is why one connection can serve all the rows.
    EXPECT_TRUE(sock->isConnected());
  }
  // Data already there is read even after the deadline, and a short wait stays short.
  ASSERT_EQ(send(server, "abc", 3, 0), 3);
  ASSERT_TRUE(waitReadable(sock->socketDescriptor(), 2000));
  sock->readTimeoutSec = 0;
  // One millisecond in the past. A deadline limits the waiting, not the fetching of bytes that
  // have already arrived.
  sock->deadlineMs = zuMonotonicMs() - 1;
  uint32_t received = 0;
  EXPECT_EQ(sock->readPipe(buf, sizeof buf, &received, 0), ZU_NET_OK);
  EXPECT_EQ(received, 3u);
  sock->deadlineMs = zuDeadlineAfterMs(5000);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sock->readPipe(buf, sizeof buf, &received, 1), ZU_NET_SHORTWAIT);
  EXPECT_LT(secondsSince(start), 0.5);
}

TEST_F(SockDeadlineTest, RecordWriteAndReadTakeTheRecordsDeadline) {
  Listener l;
  connect(l);
  // The record belongs to sock, so the test neither closes nor frees it. The deadlines below are
  // set in the record itself and not through sock.
  ConnectionObject* conn = sock->connectionRecord();
  ASSERT_NE(conn, nullptr);
  int32_t err = 0;
  // Read: the default wait of 10 s is cut to the deadline.
  unsigned char buf[16];
  conn->deadlineMs = zuDeadlineAfterMs(1000);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ConnectionRead(conn, buf, sizeof buf, 0, 0, &err), 0);
  double seconds = secondsSince(start);
  EXPECT_GE(seconds, 0.9);
  EXPECT_LT(seconds, 3.0);
  EXPECT_EQ(err, ZU_CONN_ERR_TIMEOUT);
  EXPECT_EQ(conn->systemError, ETIMEDOUT);

  // Write: blocks of 60000 bytes to a peer that never reads, until one ends by the deadline.
  std::vector<unsigned char> data(60000, 'r');
  conn->deadlineMs = zuDeadlineAfterMs(1000);
  start = std::chrono::steady_clock::now();
  uint16_t sent = 1;
  // The first blocks disappear into the socket buffers; once these are full a write blocks until
  // the deadline and returns 0, which ends the loop. The limit of 4000 blocks, 240000000 bytes,
  // stops the loop if no write ever fails.
  for (int i = 0; i < 4000 && sent; i++) sent = ConnectionWrite(conn, data.data(), 60000, &err);
  seconds = secondsSince(start);
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(err, ZU_CONN_ERR_TIMEOUT);
  EXPECT_EQ(conn->errorNumber, ZU_CONN_ERR_TIMEOUT);
  EXPECT_STREQ(conn->messageText, "ConnectionWrite (send()).");
  // The lower bound shows that the last write really waited for the deadline and didn't fail
  // early.
  EXPECT_GE(seconds, 0.9);
  EXPECT_LT(seconds, 3.0);
}

}  // namespace
