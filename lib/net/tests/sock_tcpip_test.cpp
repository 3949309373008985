// The plain TCP socket against loopback listeners and peer threads.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zusock.h"
#include "loopback.h"
#include "zutestenv.h"

namespace {

using namespace zutest;

// Drives one plain TCP socket object through open, write, read, peek, reset and close, and plays
// the peer with raw system calls on the accepted descriptor. The tests share sock and server, the
// peer's descriptor, which is -1 while there is none. connect() has to run before a test uses
// server, and a test that closes server itself sets it back to -1, so that TearDown does not close
// that number a second time. Outcomes are checked twice over: by the code a call returns and by
// the numbers it leaves in the error list.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

class SockTcpTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    // A null result stays null through the cast, so the check on the next line still catches a
    // failed creation.
    sock = static_cast<ZuTCPIP*>(ZuSock::createSocket(ZU_PROTOCOL_TCPIP));
    ASSERT_NE(sock, nullptr);
  }
  void TearDown() override {
    // A test may delete sock itself if it then sets it to null, because deleting a null pointer
    // does nothing.
    delete sock;
    if (server >= 0) close(server);
    ZuTestEnv::TearDown();
  }
  // Opens sock to a fresh listener and accepts the server side.
  void connect(Listener& l) {
    // A failed ASSERT leaves only this helper; the calling test carries on after it.
    ASSERT_TRUE(l.ok());
    // One thread can open first and accept afterwards, because the system completes the connection
    // in the listener's queue.
    ASSERT_EQ(sock->openPipe(U(l.address().c_str())), 0);
    server = l.accept();
    ASSERT_GE(server, 0);
  }
  // The one error on the list: number, SQLSTATE and state id.
  void expectOneNetError(uint16_t number) {
    // The whole list is compared as text, so an extra error fails here too, and errorAt(0) is
    // reached only when there is an entry.
    ASSERT_EQ(errorNumbers(), std::to_string(number));
    ZuError* e = errors().errorAt(0);
    EXPECT_EQ(narrow(e->state), "08S01");
    EXPECT_EQ(e->stateId, 21);
  }
  ZuTCPIP* sock = nullptr;
  int server = -1;
};

TEST_F(SockTcpTest, CreateSocketTypes) {
  EXPECT_EQ(sock->getProtocolType(), ZU_PROTOCOL_TCPIP);
  EXPECT_FALSE(sock->isConnected());
  // 0xFFFF is the family reported while there is no connection; a lost connection goes back to it.
  EXPECT_EQ(sock->getSocketFamily(), 0xFFFF);
  EXPECT_EQ(sock->isLogging(), 0);
  for (int type : {1, 3, 7, -1}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(ZuSock::createSocket(static_cast<ZuProtocolType>(type)), nullptr);
  }
  // The TLS socket, when the library has one, carries its type.
  if (ZuSock* tls = ZuSock::createSocket(ZU_PROTOCOL_SSL)) {
    EXPECT_EQ(tls->getProtocolType(), ZU_PROTOCOL_SSL);
    delete tls;
  }
  errors().clear();
  // The allocation failure is switched on for the one call and off right after it, so that it
  // cannot spill into later steps.
  zuAllocSeam::failAfter(0);
  EXPECT_EQ(ZuSock::createSocket(ZU_PROTOCOL_TCPIP), nullptr);
  zuAllocSeam::reset();
  EXPECT_EQ(errorNumbers(), "30190*");
}

TEST_F(SockTcpTest, OpenWithoutAddressPosts7508AndAllocatesNothing) {
  EXPECT_EQ(sock->openPipe(nullptr), ZU_NET_ERROR);
  expectOneNetError(ZU_ERR_NET_NO_ADDRESS);
  EXPECT_EQ(sock->connectionRecord(), nullptr);
}

TEST_F(SockTcpTest, FailedOpenPosts7505AndKeepsTheRecordUntilClose) {
  int port;
  {
    // The inner scope ends the listener before the open, which leaves a port number that was valid
    // a moment ago but has nobody listening on it.
    Listener gone;
    port = gone.port();
  }
  EXPECT_EQ(sock->openPipe(U(("127.0.0.1," + std::to_string(port)).c_str())), ZU_NET_ERROR);
  expectOneNetError(ZU_ERR_NET_OPEN);
  EXPECT_NE(sock->connectionRecord(), nullptr);
  EXPECT_FALSE(sock->isConnected());
  errors().clear();
  // Nothing to write to: lost, not a system error.
  EXPECT_EQ(sock->writePipe(U("x"), 1, 0), ZU_NET_LOST);
  expectOneNetError(ZU_ERR_NET_LOST);
  // Closing after a failed open still succeeds, and it is this call that drops the record.
  EXPECT_EQ(sock->closePipe(), 0);
  EXPECT_EQ(sock->connectionRecord(), nullptr);

  errors().clear();
  zuAllocSeam::failAfter(0);
  // The list holds 30190 alone, without 7505, so running out of memory is not also reported as a
  // failed connect.
  EXPECT_EQ(sock->openPipe(U("127.0.0.1,1")), ZU_NET_ERROR);
  zuAllocSeam::reset();
  EXPECT_EQ(errorNumbers(), "30190*");
}

TEST_F(SockTcpTest, OpenWriteReadCloseAndReopen) {
  Listener l;
  sock->sendBufferSize = 65536;
  sock->receiveBufferSize = 65536;
  connect(l);
  EXPECT_TRUE(sock->isConnected());
  EXPECT_EQ(sock->getSocketFamily(), AF_INET);
  EXPECT_GE(sock->socketDescriptor(), 0);

  EXPECT_EQ(sock->writePipe(U("hello, world"), 12, 0), 0);
  char got[16] = {};
  // TCP may deliver the text in pieces, so MSG_WAITALL waits for all 12 bytes. The zeroed 16-byte
  // array supplies the terminator for the string comparison.
  ASSERT_EQ(recv(server, got, 12, MSG_WAITALL), 12);
  EXPECT_STREQ(got, "hello, world");

  ASSERT_EQ(send(server, "reply", 5, 0), 5);
  unsigned char buf[64];
  // The odd starting value shows whether the read really stores its count.
  uint32_t received = 99;
  sock->readTimeoutSec = 5;
  // The read returns with the 5 bytes that are there and does not wait to fill all 64.
  EXPECT_EQ(sock->readPipe(buf, sizeof buf, &received, 0), 0);
  EXPECT_EQ(received, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "reply");

  // The number has to be saved now, because the close drops the record that holds it.
  const int fd = sock->socketDescriptor();
  EXPECT_EQ(sock->closePipe(), 0);
  EXPECT_FALSE(sock->isConnected());
  EXPECT_EQ(sock->connectionRecord(), nullptr);
  // F_GETFD fails on a number that is not open. The check must come before anything opens a new
  // descriptor, since the system hands out the lowest free number again.
  EXPECT_FALSE(isOpen(fd));
  close(server);
  server = -1;

  // The same object opens a second time on the same listener, so a close must leave it fit for
  // reuse.
  connect(l);
  EXPECT_TRUE(sock->isConnected());
  EXPECT_EQ(errorNumbers(), "");
}

// A close resets the connection unless the owner asked for a normal close:
// then the peer reads the data sent and the end of the stream.
TEST_F(SockTcpTest, CloseResetsUnlessAskedToCloseNormally) {
  for (int reset : {1, 0}) {
    Listener l;
    connect(l);
    EXPECT_EQ(sock->writePipe(U("bye"), 3, 0), 0);
    // The data arrives before the close.
    char got[4] = {};
    // A reset can discard bytes the peer has not read yet, so they are taken out before the close
    // to keep the later result clear.
    ASSERT_EQ(recv(server, got, 3, MSG_WAITALL), 3);
    sock->resetOnClose = reset;
    EXPECT_EQ(sock->closePipe(), 0);
    // Both a reset and an end of stream wake the poll; the 2 second limit keeps a missing close
    // from hanging the test.
    struct pollfd p = {server, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    char more[4];
    errno = 0;
    const ssize_t n = recv(server, more, sizeof more, 0);
    // A reset shows up as -1 with ECONNRESET, an orderly close as a read of 0 bytes.
    if (reset) {
      EXPECT_EQ(n, -1);
      EXPECT_EQ(errno, ECONNRESET);
    } else {
      EXPECT_EQ(n, 0);
    }
    close(server);
    server = -1;
    sock->resetOnClose = 1;
  }
}

TEST_F(SockTcpTest, PeerCloseDuringReadIsLost7503AndReleasesTheRecord) {
  Listener l;
  connect(l);
  // Nothing is left unread on the peer's side, so this is an orderly end of stream, and the read
  // still counts it as a loss.
  close(server);
  server = -1;
  unsigned char buf[8];
  uint32_t received = 7;
  EXPECT_EQ(sock->readPipe(buf, sizeof buf, &received, 0), ZU_NET_LOST);
  EXPECT_EQ(received, 0u);
  expectOneNetError(ZU_ERR_NET_LOST);
  // A loss found by a read drops the record at once, unlike a loss found by a write, where the
  // record stays until closePipe().
  EXPECT_EQ(sock->connectionRecord(), nullptr);
  EXPECT_FALSE(sock->isConnected());
  EXPECT_EQ(sock->getSocketFamily(), 0xFFFF);
  // Not connected any more: every operation reports the loss.
  errors().clear();
  EXPECT_EQ(sock->readPipe(buf, sizeof buf, &received, 0), ZU_NET_LOST);
  EXPECT_EQ(sock->peekPipe(), ZU_NET_LOST);
  EXPECT_EQ(sock->writePipe(buf, 1, 0), ZU_NET_LOST);
  EXPECT_EQ(errorNumbers(), "7503,7503,7503");
}

TEST_F(SockTcpTest, ReportErrorsOffReturnsTheSameCodesSilently) {
  Listener l;
  // Only the posting is turned off: the loss and the missing address below still return their
  // usual codes.
  sock->reportErrors = 0;
  connect(l);
  close(server);
  server = -1;
  unsigned char buf[8];
  uint32_t received = 0;
  EXPECT_EQ(sock->readPipe(buf, sizeof buf, &received, 0), ZU_NET_LOST);
  EXPECT_EQ(sock->openPipe(nullptr), ZU_NET_ERROR);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(SockTcpTest, WriteAfterPeerResetIsLostAndTheProcessSurvives) {
  Listener l;
  connect(l);
  resetClose(server);
  server = -1;
  // The reset must have arrived before the writes start, or they could succeed into a connection
  // that still looks healthy.
  ASSERT_TRUE(waitReadable(sock->socketDescriptor(), 2000));
  // By default SIGPIPE ends the process, so getting past the writes proves that they do not let
  // the signal through.
  void (*old)(int) = signal(SIGPIPE, SIG_DFL);
  std::vector<unsigned char> data(100000, 'q');
  int r = 0;
  // The loop stops at the first failure, which may not come on the first write.
  for (int i = 0; i < 3 && r == 0; i++) r = sock->writePipe(data.data(), static_cast<uint32_t>(data.size()), 0);
  signal(SIGPIPE, old);
  EXPECT_EQ(r, ZU_NET_LOST);
  ASSERT_GE(errors().getCount(), 1u);
  // Only the last error is checked, so earlier entries are allowed.
  EXPECT_EQ(errors().errorAt(errors().getCount() - 1)->number, ZU_ERR_NET_LOST);
  EXPECT_FALSE(sock->isConnected());
  // The record stays, and closing it still closes its descriptor.
  ASSERT_NE(sock->connectionRecord(), nullptr);
  const int fd = sock->socketDescriptor();
  EXPECT_TRUE(isOpen(fd));
  sock->closePipe();
  EXPECT_FALSE(isOpen(fd));
}

TEST_F(SockTcpTest, ReadTimeOutAndShortWaits) {
  Listener l;
  connect(l);
  unsigned char buf[8];
  uint32_t received = 0;
  sock->readTimeoutSec = 0;
  // 0 s plus 200000 microseconds is 200 ms. The lower bound of 150 leaves room for timer rounding,
  // the upper one for a busy machine.
  sock->readTimeoutUsec = 200000;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sock->readPipe(buf, sizeof buf, &received, 0), ZU_NET_TIMEOUT);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(ms, 150);
  EXPECT_LT(ms, 2000);

  // Short wait: about a microsecond, whatever the read time-out.
  sock->readTimeoutSec = 30;
  start = std::chrono::steady_clock::now();
  // The last argument 1 asks for the short wait. It has its own return code, posts no error and
  // keeps the connection; ending within a second shows that the 30 second time-out was not used.
  EXPECT_EQ(sock->readPipe(buf, sizeof buf, &received, 1), ZU_NET_SHORTWAIT);
  EXPECT_EQ(sock->peekPipe(), ZU_NET_SHORTWAIT);
  ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(ms, 1000);
  EXPECT_FALSE(sock->shortWaitHasExpired());
  EXPECT_EQ(errorNumbers(), "");
  EXPECT_TRUE(sock->isConnected());

  // Data waiting: the peek reports it and leaves it for the read.
  ASSERT_EQ(send(server, "ab", 2, 0), 2);
  // A longer short wait gives the two bytes time to cross the loopback.
  sock->shortWaitSec = 2;
  EXPECT_EQ(sock->peekPipe(), 0);
  EXPECT_EQ(sock->readPipe(buf, sizeof buf, &received, 1), 0);
  // Both bytes are still there after the peek, so it took nothing from the stream.
  EXPECT_EQ(received, 2u);
}

TEST_F(SockTcpTest, ReadLimitCapsOneRead) {
  Listener l;
  sock->readLimit = 4096;
  connect(l);
  std::vector<unsigned char> out(10000, 'r');
  ASSERT_EQ(send(server, out.data(), out.size(), 0), 10000);
  std::vector<unsigned char> in(10000);
  uint32_t received = 0;
  sock->readTimeoutSec = 5;
  // Wait until all of it is here, so only the limit can shorten the read.
  for (int i = 0; i < 200; i++) {
    // MSG_PEEK leaves the bytes in place for the real read. 200 rounds of 10 ms give the data
    // about 2 seconds to arrive.
    if (recv(sock->socketDescriptor(), in.data(), in.size(), MSG_PEEK | MSG_DONTWAIT) == 10000) break;
    usleep(10000);
  }
  EXPECT_EQ(sock->readPipe(in.data(), 10000, &received, 0), 0);
  // 10000 bytes were waiting and asked for, yet one call hands over 4096 and the other 5904 stay
  // for later reads.
  EXPECT_EQ(received, 4096u);
}

// A signal handler may safely write this type, and volatile makes the test read the current value.
volatile sig_atomic_t alarms = 0;
void onAlarm(int) { alarms = alarms + 1; }

// Signals arriving mid-send cut a blocking send short; everything must
// still arrive, in order.
TEST_F(SockTcpTest, LargeWriteUnderSignalsArrivesWhole) {
  Listener l;
  connect(l);
  // 16 MiB is meant to be far more than the socket buffers hold, so the send has to block while
  // the reader drains it.
  const size_t total = 16u << 20;
  std::vector<unsigned char> data(total);
  // i * 7 alone repeats every 256 bytes; the shifted part adds 1 every 8192 bytes. Byte 0 is 0 and
  // byte 8192 is 1, so a block that goes missing or arrives out of place shows.
  for (size_t i = 0; i < total; i++) data[i] = static_cast<unsigned char>(i * 7 + (i >> 13));

  struct sigaction sa, oldSa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onAlarm;  // no SA_RESTART: interrupted calls return early
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &sa, &oldSa), 0);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &block, &oldMask);  // the peer thread inherits the block

  std::atomic<size_t> got{0};
  std::atomic<bool> same{true};
  const int peer = server;
  std::thread reader([&] {
    std::vector<unsigned char> buf(65536);
    size_t n = 0;
    while (n < total) {
      // Five seconds without data end the thread, so a stalled sender makes the byte count fall
      // short, and the join below can still finish.
      if (!waitReadable(peer, 5000)) break;
      ssize_t r = recv(peer, buf.data(), buf.size(), 0);
      if (r <= 0) break;
      if (memcmp(buf.data(), data.data() + n, static_cast<size_t>(r)) != 0) same = false;
      n += static_cast<size_t>(r);
      usleep(200);  // a slow reader keeps the sender blocked, open to the signals
    }
    got = n;
  });
  // Only now does this thread take SIGALRM again; with the reader still blocking it, the alarms
  // interrupt the sender.
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  alarms = 0;
  // The first alarm comes after 2000 microseconds and then one every 2000, about 500 a second.
  struct itimerval it = {{0, 2000}, {0, 2000}};
  setitimer(ITIMER_REAL, &it, nullptr);
  int r = sock->writePipe(data.data(), static_cast<uint32_t>(total), 0);
  struct itimerval off = {{0, 0}, {0, 0}};
  setitimer(ITIMER_REAL, &off, nullptr);
  reader.join();
  // The old action returns only after the timer is off, because an alarm under the default action
  // would end the process.
  sigaction(SIGALRM, &oldSa, nullptr);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(got.load(), total);
  EXPECT_TRUE(same.load());
  EXPECT_EQ(errorNumbers(), "");
  // The count is recorded and not checked, since it depends on how fast the machine is.
  RecordProperty("alarms", static_cast<int>(alarms));
}

TEST_F(SockTcpTest, OutOfBandWrite) {
  Listener l;
  connect(l);
  // The last argument 1 sends the byte as urgent data, which the peer sees as POLLPRI and fetches
  // with MSG_OOB.
  EXPECT_EQ(sock->writePipe(U("!"), 1, 1), 0);
  struct pollfd p = {server, POLLPRI, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  char oob = 0;
  EXPECT_EQ(recv(server, &oob, 1, MSG_OOB), 1);
  EXPECT_EQ(oob, '!');
}

TEST_F(SockTcpTest, SystemErrorsPost7500WithTheErrorNumber) {
  useLibraryCatalogue();
  Listener l;
  connect(l);
  // Swap a pipe in for the socket: send and recv fail with ENOTSOCK.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ConnectionObject* rec = sock->connectionRecord();
  // The real descriptor goes back before the pipe ends are closed, so the socket object never
  // closes a pipe end in its place.
  const int real = rec->descriptor;
  rec->descriptor = fds[0];
  EXPECT_EQ(sock->writePipe(U("x"), 1, 0), ZU_NET_ERROR);
  unsigned char buf[4];
  uint32_t received = 0;
  EXPECT_EQ(sock->readPipe(buf, sizeof buf, &received, 0), ZU_NET_ERROR);
  rec->descriptor = real;
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(errorNumbers(), "7500,7500");
  ZuError* e = errors().errorAt(0);
  EXPECT_EQ(narrow(e->state), "08S01");
  EXPECT_EQ(narrow(e->getErrorTextW()), "A network error occurred (system error " + std::to_string(ENOTSOCK) + ").");
  // A system error leaves the connection marked as open, unlike a loss.
  EXPECT_TRUE(sock->isConnected());

  errors().clear();
  EXPECT_EQ(sock->openPipe(nullptr), ZU_NET_ERROR);
  EXPECT_EQ(narrow(errors().errorAt(0)->getErrorTextW()), "No server address was given for the connection.");
}

TEST_F(SockTcpTest, ResetForgetsWithoutClosingAndDestructionCloses) {
  Listener l;
  connect(l);
  int fd = sock->socketDescriptor();
  sock->reset();
  EXPECT_FALSE(sock->isConnected());
  EXPECT_EQ(sock->connectionRecord(), nullptr);
  EXPECT_TRUE(isOpen(fd));  // the owner closes first; reset only forgets
  // After reset() the object no longer knows this descriptor, so the test has to close it.
  close(fd);
  close(server);
  server = -1;

  connect(l);
  fd = sock->socketDescriptor();
  delete sock;
  // Without this, TearDown would delete the object a second time.
  sock = nullptr;
  EXPECT_FALSE(isOpen(fd));
}

TEST_F(SockTcpTest, IPv6PeerAndLocalAddressText) {
  char text[64];
  memset(text, 'x', sizeof text);
  // With a length of 0 there is no room even for a terminator, so the call returns 1 and must
  // leave the x in place.
  EXPECT_EQ(sock->getLocalTextIPv6Address(text, 0), 1);
  EXPECT_EQ(text[0], 'x');
  EXPECT_EQ(sock->getLocalTextIPv6Address(text, sizeof text), 1);
  EXPECT_STREQ(text, "");

  Listener v4;
  connect(v4);
  // An IPv4 connection has no IPv6 address to give, so the result matches the unconnected case: 1
  // and an empty text.
  EXPECT_EQ(sock->getLocalTextIPv6Address(text, sizeof text), 1);
  EXPECT_STREQ(text, "");
  sock->closePipe();
  close(server);
  server = -1;

  Listener v6(AF_INET6);
  // The skip leaves the test here, after the IPv4 checks have already run.
  if (!v6.ok()) GTEST_SKIP() << "no IPv6 loopback";
  connect(v6);
  // 10 is the value of AF_INET6 on Linux.
  EXPECT_EQ(sock->getSocketFamily(), 10);
  EXPECT_EQ(sock->getLocalTextIPv6Address(text, sizeof text), 0);
  EXPECT_STREQ(text, "::1");
  // Too small for the text: empty and 1.
  EXPECT_EQ(sock->getLocalTextIPv6Address(text, 2), 1);
  EXPECT_STREQ(text, "");
}

}  // namespace
