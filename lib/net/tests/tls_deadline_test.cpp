// Request deadlines of the TLS socket: the handshake against peers that never
// answer, sends to a peer that stopped reading, reads cut to the deadline.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "faultpeer.h"
#include "tlsserver.h"
#include "zudeadline.h"
#include "zusslsock.h"
#include "zutestenv.h"

namespace {

using zutest::FaultProxy;
using zutest::FullBacklogListener;
using zutest::readFile;
using zutest::TlsServer;

// Checks that open, read and write on a TLS socket end by the point in time held in deadlineMs,
// and that this outcome is told apart from other failures by ZU_NET_TIMEOUT and an empty error
// list. Each test takes a socket from makeSocket(), sets deadlineMs before the calls it should
// bound, and measures the slow ones. The peers are a live server, a proxy that can fall silent or
// stop reading, and a listener whose queue is full. Since the deadline is a moment and not a span,
// it has to be set anew for later steps.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class TlsDeadlineTest : public zutest::TlsFilesSuite<ZuTestEnv> {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    signal(SIGPIPE, SIG_DFL);  // a SIGPIPE that gets through ends the test program
  }
  void TearDown() override {
    // This also runs after tests that never started the server.
    server.stop();
    ZuTestEnv::TearDown();
  }

  // The -rev option makes the server send each line back reversed. If the start fails, its log is
  // printed with the failure.
  void startServer() {
    std::string log = home() + "/server.log";
    ASSERT_TRUE(server.start({"-cert", file("server.pem"), "-key", file("srv.key"), "-rev"}, log)) << readFile(log);
  }

  // The 5 second limits are a backstop: tests use shorter deadlines, so a call that ignores its
  // deadline runs visibly too long but still ends. The CA file lets the server's certificate be
  // verified.
  std::unique_ptr<ZuSSLSock> makeSocket() {
    std::unique_ptr<ZuSSLSock> sock(static_cast<ZuSSLSock*>(ZuSock::createSocket(ZU_PROTOCOL_SSL)));
    EXPECT_NE(nullptr, sock);
    sock->handshakeTimeoutSec = 5;
    sock->readTimeoutSec = 5;  // no test waits for ever
    EXPECT_EQ(0, sock->setTrustStore(U(file("ca.pem").c_str()), nullptr));
    return sock;
  }

  // Failures come back as text, so a caller's comparison with the expected reply also prints which
  // step failed and its code.
  std::string roundTrip(ZuSSLSock& sock) {
    if (sock.writePipe(U("ping\n"), 5, 0) != 0) return "write failed";
    std::string got;
    unsigned char buf[256];
    // The reply may arrive in several reads, so they are joined until the line end shows up.
    while (got.find('\n') == std::string::npos) {
      uint32_t n = 0;
      int rc = sock.readPipe(buf, sizeof buf, &n, 0);
      if (rc != 0) return "read failed " + std::to_string(rc);
      got.append(reinterpret_cast<char*>(buf), n);
    }
    return got;
  }

  TlsServer server;
};

TEST_F(TlsDeadlineTest, OpenEndsByTheEarlierOfDeadlineAndHandshakeTimeOut) {
  FaultProxy silent;  // accepts and reads, never answers: the handshake never ends
  ASSERT_TRUE(silent.ok());
  FullBacklogListener full;  // the TCP connect never ends
  ASSERT_TRUE(full.ok());
  struct Case {
    const char* name;
    std::string address;
    int64_t deadlineFromNowMs;  // 0: none
    int32_t handshakeSec;       // 0: none
    int result;
    const char* errors;
    double atLeast, below;
  } cases[] = {
      {"silent server, deadline first", silent.address(), 1000, 5, ZU_NET_TIMEOUT, "", 0.9, 2.5},
      {"silent server, no handshake time-out", silent.address(), 1000, 0, ZU_NET_TIMEOUT, "", 0.9, 2.5},
      {"silent server, deadline passed", silent.address(), -1, 5, ZU_NET_TIMEOUT, "", 0.0, 0.5},
      {"silent server, handshake time-out first", silent.address(), 5000, 1, ZU_NET_ERROR, "7529", 0.9, 2.5},
      {"full accept queue", full.address(), 1000, 5, ZU_NET_TIMEOUT, "", 0.9, 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sock = makeSocket();
    sock->handshakeTimeoutSec = c.handshakeSec;
    // The offset is added to the current monotonic time, so -1 gives a moment that has already
    // passed and the open must fail at once. 0 leaves the socket without a deadline.
    sock->deadlineMs = c.deadlineFromNowMs ? zuMonotonicMs() + c.deadlineFromNowMs : 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.result, sock->openPipe(U(c.address.c_str())));
    double seconds = secondsSince(start);
    // With limits of 1 and 5 seconds, ending between 0.9 and 2.5 shows that the earlier one was
    // obeyed and that the call did not give up too soon.
    EXPECT_GE(seconds, c.atLeast);
    EXPECT_LT(seconds, c.below);
    // Only the handshake time-out posts an error, 7529. A deadline leaves the list empty, though
    // the system error is ETIMEDOUT in both cases.
    EXPECT_EQ(c.errors, errorNumbers());
    EXPECT_EQ(ETIMEDOUT, sock->lastSystemError());
    EXPECT_EQ(0, sock->isConnected());
    EXPECT_EQ(-1, sock->socketDescriptor());  // closed again
    errors().clear();
  }
}

TEST_F(TlsDeadlineTest, LiveServerWithinOneSecond) {
  startServer();
  auto sock = makeSocket();
  sock->deadlineMs = zuDeadlineAfterMs(1000);
  ASSERT_EQ(ZU_NET_OK, sock->openPipe(U(("127.0.0.1," + std::to_string(server.port)).c_str()))) << errorNumbers();
  // The open has used up part of the first second, so the exchange gets a fresh one.
  sock->deadlineMs = zuDeadlineAfterMs(1000);
  EXPECT_EQ("gnip\n", roundTrip(*sock));
  EXPECT_EQ("", errorNumbers());
}

TEST_F(TlsDeadlineTest, WriteAndReadEndByTheDeadline) {
  startServer();
  FaultProxy proxy("127.0.0.1," + std::to_string(server.port));
  ASSERT_TRUE(proxy.ok());
  auto sock = makeSocket();
  // The socket connects to the proxy's address, so the name to expect in the certificate is given
  // separately.
  ASSERT_EQ(0, sock->setCertificateHostName(U("localhost")));
  sock->deadlineMs = zuDeadlineAfterMs(2000);
  ASSERT_EQ(ZU_NET_OK, sock->openPipe(U(proxy.address().c_str()))) << errorNumbers();
  EXPECT_EQ("gnip\n", roundTrip(*sock));

  // A read whose deadline comes before its time-out.
  unsigned char buf[64];
  uint32_t n = 99;
  sock->deadlineMs = zuDeadlineAfterMs(1000);
  auto start = std::chrono::steady_clock::now();
  // The server has nothing to send, so only the deadline, 1 second away, can end this read.
  // Staying below 3 seconds rules out the 5 second read time-out.
  EXPECT_EQ(ZU_NET_TIMEOUT, sock->readPipe(buf, sizeof buf, &n, 0));
  double seconds = secondsSince(start);
  EXPECT_GE(seconds, 0.9);
  EXPECT_LT(seconds, 3.0);
  EXPECT_EQ(0u, n);
  // The old deadline has passed and would stop the next exchange, so it is moved forward first.
  sock->deadlineMs = zuDeadlineAfterMs(2000);
  EXPECT_EQ("gnip\n", roundTrip(*sock));  // nothing was waiting: the connection is still in step

  // 32 MiB to a peer that stopped reading.
  proxy.stopReading();
  // This has to be more than the buffers on the way can absorb, so that the write really stalls.
  std::vector<unsigned char> data(32 << 20, 'z');
  sock->deadlineMs = zuDeadlineAfterMs(1000);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(ZU_NET_TIMEOUT, sock->writePipe(data.data(), static_cast<uint32_t>(data.size()), 0));
  seconds = secondsSince(start);
  EXPECT_GE(seconds, 0.9);
  EXPECT_LT(seconds, 3.0);
  EXPECT_EQ(ETIMEDOUT, sock->lastSystemError());
  EXPECT_EQ("", errorNumbers());
  // The close notice does not wait for the full window, whatever time is left.
  sock->deadlineMs = zuDeadlineAfterMs(3000);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, sock->closePipe());
  // The deadline is still about 3 seconds off, so finishing within 1 second shows that the close
  // does not use up the time left.
  EXPECT_LT(secondsSince(start), 1.0);
}

}  // namespace
