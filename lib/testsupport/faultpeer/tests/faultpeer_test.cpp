// The fault peer against a small upstream of the test's own: each control
// seen from a raw client socket.
#include "faultpeer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using zutest::FaultProxy;
using zutest::FullBacklogListener;

namespace {

// Reads the steady clock, so a change of the wall clock can't stretch or shorten a deadline. The
// value has no meaning on its own; callers add to it or subtract two readings.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Upstream on 127.0.0.1: echoes what it reads, or, given a reply, sends that
// reply once for each connection after its first request bytes (and then
// closes it if closeAfterReply).
class Upstream {
 public:
  // Binds with port 0 left in the zeroed address, so the kernel picks a free port and getsockname
  // reads it back. The thread starts last, once the listener and the stop pipe it polls exist.
  // When a step fails the constructor returns early with no thread, which the destructor allows
  // for.
  explicit Upstream(std::string reply = "", bool closeAfterReply = false)
      : reply_(std::move(reply)), closeAfterReply_(closeAfterReply) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&sin), len) != 0 || listen(fd_, 16) != 0) return;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sin), &len);
    port_ = ntohs(sin.sin_port);
    if (pipe2(stop_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] { run(); });
  }
  // One byte in the stop pipe wakes the poll in run(). The join must come before the descriptors
  // are closed, because run() still polls and accepts on them until it returns.
  ~Upstream() {
    if (thread_.joinable()) {
      char c = 1;
      EXPECT_EQ(write(stop_[1], &c, 1), 1);
      thread_.join();
    }
    for (int fd : {fd_, stop_[0], stop_[1]})
      if (fd >= 0) close(fd);
  }
  std::string address() const { return "127.0.0.1," + std::to_string(port_); }
  size_t received() const { return received_; }

 private:
  // One thread serves the listener and its connections from a single poll. Slot 0 is the stop
  // pipe, slot 1 the listener, and conns[i] sits in slot i + 2. The two vectors run in parallel,
  // so an entry must be added to or erased from both together.
  void run() {
    std::vector<int> conns;
    std::vector<bool> answered;
    char buf[65536];
    for (;;) {
      std::vector<pollfd> fds = {{stop_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
      for (int c : conns) fds.push_back({c, POLLIN, 0});
      // A time-out returns 0 with no revents set, so the loop just starts another pass.
      if (poll(fds.data(), fds.size(), 5000) < 0) break;
      if (fds[0].revents) break;
      for (size_t i = 0; i + 2 < fds.size(); ++i) {
        // POLLHUP and POLLERR count too: the recv below then returns 0 or an error, and the
        // connection is dropped instead of waking poll again and again.
        if (!(fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = recv(conns[i], buf, sizeof buf, 0);
        if (n <= 0) {
          close(conns[i]);
          // Marks the slot instead of erasing it, since erasing here would shift the later
          // connections away from their slots in fds.
          conns[i] = -1;
          continue;
        }
        // Counted before the answer is sent, so a client that has seen its echo can rely on
        // received() including those bytes.
        received_ += static_cast<size_t>(n);
        // An empty reply_ selects echo mode, where each chunk read is sent back. Otherwise
        // answered[i] limits the reply to the first chunk of the connection.
        if (reply_.empty())
          sendAll(conns[i], buf, static_cast<size_t>(n));
        else if (!answered[i])
          sendAll(conns[i], reply_.data(), reply_.size());
        answered[i] = true;
        if (closeAfterReply_) {
          close(conns[i]);
          conns[i] = -1;
        }
      }
      // Accepting comes after the connections were served, so a new entry in conns has no slot in
      // fds until the next pass builds it.
      if (fds[1].revents & POLLIN) {
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          // A reply the proxy never takes must not hold the thread.
          struct timeval tv = {3, 0};
          setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
          conns.push_back(c);
          answered.push_back(false);
        }
      }
      // Runs from the back, so an erase moves only entries that were already visited.
      for (size_t i = conns.size(); i-- > 0;)
        if (conns[i] < 0) {
          conns.erase(conns.begin() + static_cast<long>(i));
          answered.erase(answered.begin() + static_cast<long>(i));
        }
    }
    for (int c : conns) close(c);
  }
  // Repeats after partial sends and gives up without a report on an error or time-out.
  // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
  // would end the test program.
  static void sendAll(int fd, const char* p, size_t n) {
    while (n > 0) {
      ssize_t s = send(fd, p, n, MSG_NOSIGNAL);
      if (s <= 0) return;
      p += s;
      n -= static_cast<size_t>(s);
    }
  }

  std::string reply_;
  bool closeAfterReply_;
  int fd_ = -1;
  int port_ = 0;
  // run() polls the read end [0]; the destructor writes to [1].
  int stop_[2] = {-1, -1};
  // Atomic because tests read it while the thread in run() adds to it.
  std::atomic<size_t> received_{0};
  std::thread thread_;
};

// A client socket connected to 127.0.0.1:port, or -1.
int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in sin;
  memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sin.sin_port = htons(static_cast<uint16_t>(port));
  // Success means the kernel finished the handshake, which can happen before the proxy accepts.
  // Tests that need an accepted connection call waitForConnections afterwards.
  if (connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
    close(fd);
    return -1;
  }
  // Limits how long a blocking send can wait for buffer space, so a stalled peer yields a short
  // count or an error after three seconds instead of a hang.
  struct timeval tv = {3, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

struct Client {
  explicit Client(int port) : fd(connectTo(port)) {}
  ~Client() {
    if (fd >= 0) close(fd);
  }
  // Makes a single call: a blocking socket queues the whole string before returning, so a short
  // count means the send time-out struck and gives false.
  bool send(const std::string& s) const {
    return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
  }
  // Reads until want bytes arrived, the peer ended or ms passed; err gets
  // 0, the errno of a failed read, or -1 for EOF.
  std::string recvUpTo(size_t want, int ms, int* err = nullptr) const {
    std::string out;
    // One deadline covers the whole call; each poll gets just the time that is left, so a slow
    // trickle of bytes can't extend it.
    int64_t end = nowMs() + ms;
    if (err) *err = 0;
    while (out.size() < want) {
      int64_t left = end - nowMs();
      if (left <= 0) break;
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) != 1) break;
      char buf[4096];
      // The cap leaves surplus bytes in the socket for the next call: with want 1 and "one,"
      // queued, this returns "o" and "ne," is still there to read.
      ssize_t n = recv(fd, buf, std::min(sizeof buf, want - out.size()), 0);
      if (n <= 0) {
        if (err) *err = n == 0 ? -1 : errno;
        break;
      }
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  // Nothing readable (no data, no EOF) for ms.
  bool quietFor(int ms) const {
    // poll reports a hang-up or socket error even though just POLLIN is asked for, so a reset also
    // counts as not quiet.
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) == 0;
  }
  int fd;
};

TEST(FaultProxyTest, PassForwardsBothWaysOnSeveralConnections) {
  Upstream up;
  FaultProxy proxy(up.address());
  ASSERT_TRUE(proxy.ok());
  EXPECT_EQ(proxy.address(), "127.0.0.1," + std::to_string(proxy.port()));
  EXPECT_EQ(proxy.host(), "127.0.0.1");
  Client a(proxy.port()), b(proxy.port());
  ASSERT_GE(a.fd, 0);
  ASSERT_GE(b.fd, 0);
  ASSERT_TRUE(proxy.waitForConnections(2, 2000));
  ASSERT_TRUE(a.send("first"));
  ASSERT_TRUE(b.send("second"));
  EXPECT_EQ(b.recvUpTo(6, 2000), "second");
  EXPECT_EQ(a.recvUpTo(5, 2000), "first");
  // "first" and "second" are 5 + 6 = 11 bytes, echoed unchanged, so both directions must show the
  // same sum.
  EXPECT_EQ(proxy.requestBytes(), 11u);
  EXPECT_EQ(proxy.replyBytes(), 11u);
  EXPECT_EQ(proxy.connections(), 2u);
  proxy.resetCounters();
  EXPECT_EQ(proxy.requestBytes(), 0u);
  EXPECT_EQ(proxy.replyBytes(), 0u);
  EXPECT_EQ(proxy.connections(), 0u);
}

TEST(FaultProxyTest, PassCarriesALargeTransferIntact) {
  Upstream up;
  FaultProxy proxy(up.address());
  Client c(proxy.port());
  std::string data(1 << 20, '\0');
  // The i / 251 term keeps the pattern from repeating every 256 bytes: index 0 gives 0, while
  // index 256 gives 1792 + 1, which is 1 in the low byte. A lost or doubled 256-byte block
  // therefore shows.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  // Sends from a second thread because the echo comes back during the send. If nobody read it, the
  // buffers in both directions would fill and the send would stall.
  std::thread writer([&] { EXPECT_TRUE(c.send(data)); });
  std::string back = c.recvUpTo(data.size(), 5000);
  writer.join();
  // Compares inside EXPECT_TRUE, so a failure prints the size instead of two strings of 1 MiB.
  EXPECT_TRUE(back == data) << back.size() << " bytes came back";
}

TEST(FaultProxyTest, UpstreamEndReachesTheClientAfterTheReply) {
  Upstream up("bye", true);
  FaultProxy proxy(up.address());
  Client c(proxy.port());
  ASSERT_TRUE(c.send("x"));
  int err = 0;
  // Asks for 10 bytes where 3 arrive, so the read goes on until the end of the connection and err
  // can tell EOF from a time-out.
  EXPECT_EQ(c.recvUpTo(10, 2000, &err), "bye");
  EXPECT_EQ(err, -1);
  // The proxy goes on serving new connections.
  Client d(proxy.port());
  ASSERT_TRUE(d.send("y"));
  EXPECT_EQ(d.recvUpTo(10, 2000, &err), "bye");
}

// A client that sends its last request and closes at once (a detach
// before close): the request still reaches upstream, also while the
// proxy's own connect to upstream is not yet complete.
TEST(FaultProxyTest, LastRequestBeforeTheClientsCloseReachesUpstream) {
  Upstream up;
  FaultProxy proxy(up.address());
  for (int round = 0; round < 20; ++round) {
    // The upstream's count runs on over all rounds, so each round waits for its own 6 bytes on top
    // of this value.
    const size_t before = up.received();
    {
      // The inner scope closes the socket right after the send, before the wait below begins.
      Client c(proxy.port());
      ASSERT_GE(c.fd, 0);
      ASSERT_TRUE(c.send("detach"));
      // Half the rounds end with a reset, as a socket with linger 0 does.
      if (round % 2) {
        struct linger lg = {1, 0};
        setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
      }
    }
    int64_t end = nowMs() + 2000;
    while (up.received() < before + 6 && nowMs() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(up.received(), before + 6) << "round " << round;
  }
}

TEST(FaultProxyTest, UnreachableUpstreamEndsTheClientConnection) {
  std::string gone;
  {
    Upstream up;
    // The port stops listening when up is destroyed, so the proxy's own connect has nobody to
    // reach.
    gone = up.address();
  }
  FaultProxy proxy(gone);
  ASSERT_TRUE(proxy.ok());
  Client c(proxy.port());
  int err = 0;
  c.recvUpTo(1, 2000, &err);
  // EOF and a reset both pass; 0 would mean that the client was still connected at the time-out.
  EXPECT_NE(err, 0);
}

TEST(FaultProxyTest, SilentReadsAndCountsRequestsButForwardsNothing) {
  Upstream up;
  FaultProxy proxy(up.address());
  Client c(proxy.port());
  ASSERT_TRUE(c.send("warm"));
  // The full round trip proves the path through upstream works before silent() is set, so the
  // later quiet can't come from a connect still in progress.
  ASSERT_EQ(c.recvUpTo(4, 2000), "warm");
  proxy.silent();
  ASSERT_TRUE(c.send("hello"));
  // 4 bytes of "warm" plus 5 of "hello": dropped requests still count as read.
  EXPECT_TRUE(proxy.waitForRequestBytes(9, 2000));
  EXPECT_TRUE(c.quietFor(300));
  EXPECT_EQ(up.received(), 4u);
  EXPECT_EQ(proxy.replyBytes(), 4u);
}

TEST(FaultProxyTest, WithoutUpstreamItAcceptsReadsAndNeverAnswers) {
  FaultProxy proxy;
  ASSERT_TRUE(proxy.ok());
  Client c(proxy.port());
  ASSERT_GE(c.fd, 0);
  EXPECT_TRUE(proxy.waitForConnections(1, 2000));
  // What a TLS client opens with: the answer never comes.
  ASSERT_TRUE(c.send(std::string("\x16\x03\x01\x00\x05hello", 10)));
  // The string is built with an explicit length since it holds a zero byte: 5 bytes before "hello"
  // and 5 in it.
  EXPECT_TRUE(proxy.waitForRequestBytes(10, 2000));
  EXPECT_TRUE(c.quietFor(300));
  EXPECT_FALSE(proxy.waitForRequestBytes(11, 50));
}

TEST(FaultProxyTest, StopReadingStallsALargeSendUntilPass) {
  FaultProxy proxy;
  Client c(proxy.port());
  ASSERT_TRUE(proxy.waitForConnections(1, 2000));
  proxy.stopReading();
  // Non-blocking, so the loop below can fill the buffers and see the stall as EAGAIN followed by a
  // poll that times out.
  ASSERT_EQ(fcntl(c.fd, F_SETFL, fcntl(c.fd, F_GETFL) | O_NONBLOCK), 0);
  const size_t total = 8u << 20;
  std::string data(total, 'x');
  size_t sent = 0;
  int64_t end = nowMs() + 2000;
  while (sent < total && nowMs() < end) {
    ssize_t n = send(c.fd, data.data() + sent, total - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << strerror(errno);
    struct pollfd p = {c.fd, POLLOUT, 0};
    if (poll(&p, 1, 300) == 0) break;  // stalled
  }
  EXPECT_LT(sent, total);
  // Far below the 8 MiB offered: this fails if the proxy's receive buffer is left to grow large.
  EXPECT_LT(sent, 1u << 20) << "the client filled far more than a few hundred KiB";
  EXPECT_EQ(proxy.requestBytes(), 0u);
  struct pollfd p = {c.fd, POLLOUT, 0};
  EXPECT_EQ(poll(&p, 1, 300), 0);
  // Reading again drains what was queued.
  proxy.pass();
  // Waits for exactly what the kernel took from the client, so bytes lost during the stall would
  // show as a time-out.
  EXPECT_TRUE(proxy.waitForRequestBytes(sent, 3000));
}

TEST(FaultProxyTest, StopReadingAfterReadsExactlyThatMuchMore) {
  Upstream up;
  FaultProxy proxy(up.address());
  Client c(proxy.port());
  proxy.stopReadingAfter(100);
  ASSERT_TRUE(c.send(std::string(1000, 'r')));
  EXPECT_TRUE(proxy.waitForRequestBytes(100, 2000));
  // The 100 bytes within the budget are still forwarded and echoed; the other 900 stay unread in
  // the proxy's socket.
  EXPECT_EQ(c.recvUpTo(100, 2000), std::string(100, 'r'));
  EXPECT_FALSE(proxy.waitForRequestBytes(101, 300));
  EXPECT_EQ(proxy.requestBytes(), 100u);
  EXPECT_EQ(up.received(), 100u);
}

TEST(FaultProxyTest, CutRepliesAfterHoldsTheRestWithTheConnectionOpen) {
  const std::string reply = "0123456789abcdefghij";
  Upstream up(reply);
  FaultProxy proxy(up.address());
  Client c(proxy.port());
  proxy.cutRepliesAfter(5);
  ASSERT_TRUE(c.send("q"));
  int err = 0;
  // Wants 20 bytes and gets 5, so the call ends by its 500 ms time-out and err stays 0.
  EXPECT_EQ(c.recvUpTo(reply.size(), 500, &err), "01234");
  EXPECT_EQ(err, 0) << "the connection was ended";
  EXPECT_TRUE(c.quietFor(300));
  EXPECT_EQ(proxy.replyBytes(), 5u);
  // Held back, not lost.
  proxy.pass();
  EXPECT_EQ(c.recvUpTo(15, 2000), "56789abcdefghij");
}

TEST(FaultProxyTest, CutRepliesAfterBacksUpALargeReplyWithoutLoss) {
  Upstream up;
  FaultProxy proxy(up.address());
  Client c(proxy.port());
  proxy.cutRepliesAfter(1000);
  std::string data(1 << 20, '\0');
  // 253 shares no factor with a power of two, so a buffer-sized block that is lost or moved
  // changes the content.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 253);
  std::thread writer([&] { EXPECT_TRUE(c.send(data)); });
  // The writer may already be blocked behind the held replies. This wait must stay well below the
  // 3 s send time-out of the client, or c.send would fail before pass() frees it.
  std::string got = c.recvUpTo(data.size(), 500);
  EXPECT_EQ(got.size(), 1000u);
  proxy.pass();
  got += c.recvUpTo(data.size() - got.size(), 5000);
  writer.join();
  EXPECT_TRUE(got == data) << got.size() << " bytes came back";
}

// One way of ending the connection. name becomes the test's suffix, and wantErr uses the values
// recvUpTo stores in err.
struct CloseCase {
  const char* name;
  bool reset;
  int wantErr;  // -1 EOF
};

class CloseRepliesAfterTest : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseRepliesAfterTest, DeliversNBytesThenEndsTheConnection) {
  const CloseCase& k = GetParam();
  const std::string reply = "0123456789abcdefghij";
  Upstream up(reply);
  FaultProxy proxy(up.address());
  Client c(proxy.port());
  proxy.closeRepliesAfter(5, k.reset);
  ASSERT_TRUE(c.send("q"));
  int err = 0;
  EXPECT_EQ(c.recvUpTo(reply.size(), 2000, &err), "01234");
  // err is still 0 only if the first read timed out, so this gives the close a second chance to
  // arrive.
  if (err == 0) c.recvUpTo(1, 2000, &err);
  EXPECT_EQ(err, k.wantErr) << (err > 0 ? strerror(err) : "EOF or none");
  // While the budget stays spent a new connection ends at once.
  Client d(proxy.port());
  d.recvUpTo(1, 2000, &err);
  EXPECT_EQ(err, k.wantErr);
}

INSTANTIATE_TEST_SUITE_P(Modes, CloseRepliesAfterTest,
                         ::testing::Values(CloseCase{"Close", false, -1}, CloseCase{"Reset", true, ECONNRESET}),
                         [](const ::testing::TestParamInfo<CloseCase>& i) { return std::string(i.param.name); });

TEST(FaultProxyTest, CloseRepliesAfterZeroEndsOpenConnectionsNow) {
  FaultProxy proxy;
  Client c(proxy.port());
  // Makes sure the connection is already accepted, so the test covers an open connection and not
  // the closing of a new one.
  ASSERT_TRUE(proxy.waitForConnections(1, 2000));
  // A budget of 0 is spent at once, so the close must come without any reply to trigger it.
  proxy.closeRepliesAfter(0, true);
  int err = 0;
  c.recvUpTo(1, 2000, &err);
  EXPECT_EQ(err, ECONNRESET);
}

TEST(FaultProxyTest, DelayRepliesDelaysEveryChunkAndKeepsOrder) {
  Upstream up;
  FaultProxy proxy(up.address());
  Client c(proxy.port());
  proxy.delayReplies(300);
  int64_t start = nowMs();
  ASSERT_TRUE(c.send("one,"));
  std::string first = c.recvUpTo(1, 2000);
  int64_t firstAt = nowMs() - start;
  ASSERT_EQ(first, "o");
  EXPECT_GE(firstAt, 300);
  EXPECT_LT(firstAt, 1500);
  // Several chunks in flight at once come back whole and in order.
  ASSERT_TRUE(c.send("two,"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(c.send("three,"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(c.send("four"));
  // The first read took just the "o", so 3 + 4 + 6 + 4 = 17 bytes remain. The 50 ms pauses are
  // shorter than the 300 ms delay, so the chunks wait in the proxy together.
  EXPECT_EQ(c.recvUpTo(17, 3000), "ne,two,three,four");
  proxy.pass();
  start = nowMs();
  ASSERT_TRUE(c.send("five"));
  EXPECT_EQ(c.recvUpTo(4, 2000), "five");
  // Below the former 300 ms, which shows that pass() removed the delay as well.
  EXPECT_LT(nowMs() - start, 250);
}

TEST(FaultProxyTest, ControlsFromAnotherThreadWhileTrafficFlows) {
  Upstream up;
  FaultProxy proxy(up.address());
  Client c(proxy.port());
  std::atomic<bool> done{false};
  std::thread flipper([&] {
    while (!done) {
      proxy.delayReplies(5);
      proxy.stopReadingAfter(3);
      proxy.pass();
    }
  });
  std::string want;
  for (int i = 0; i < 50; ++i) want += "msg" + std::to_string(i) + ";";
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(c.send("msg" + std::to_string(i) + ";"));
  done = true;
  // The flipper has to be finished before the final pass(), or a late stopReadingAfter(3) could
  // stall the rest of the traffic.
  flipper.join();
  proxy.pass();
  EXPECT_EQ(c.recvUpTo(want.size(), 3000), want);
}

TEST(FaultProxyTest, DestructorReturnsQuicklyWithClientsAndDataInFlight) {
  Upstream up;
  // Held by pointer so that reset() can run and time the destructor while the clients are still
  // open.
  auto proxy = std::make_unique<FaultProxy>(up.address());
  Client a(proxy->port()), b(proxy->port()), d(proxy->port());
  ASSERT_TRUE(proxy->waitForConnections(3, 2000));
  // a: a send stuck in full buffers; b: a reply held in a delay; d: idle.
  proxy->stopReading();
  ASSERT_EQ(fcntl(a.fd, F_SETFL, fcntl(a.fd, F_GETFL) | O_NONBLOCK), 0);
  std::string big(4u << 20, 'z');
  EXPECT_GT(send(a.fd, big.data(), big.size(), MSG_NOSIGNAL), 0);
  proxy->stopReadingAfter(10);
  proxy->delayReplies(5000);
  ASSERT_TRUE(b.send("late reply"));
  int64_t start = nowMs();
  proxy.reset();
  // Far below the 5000 ms delay, so the destructor can't be waiting for held replies to fall due.
  EXPECT_LT(nowMs() - start, 1000);
  for (const Client* c : {&a, &b, &d}) {
    int err = 0;
    // Asks for more than is expected to arrive, so the read runs on to the end of the connection.
    c->recvUpTo(1 << 20, 2000, &err);
    EXPECT_NE(err, 0) << "a client was left connected";
  }
}

TEST(FullBacklogListenerTest, ConnectNeverCompletes) {
  FullBacklogListener l;
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l.address(), "127.0.0.1," + std::to_string(l.port()));
  EXPECT_EQ(l.host(), "127.0.0.1");
  // The second round shows that an abandoned attempt leaves the queue as full as before.
  for (int round = 0; round < 2; ++round) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(static_cast<uint16_t>(l.port()));
    int r = connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    ASSERT_TRUE(r < 0 && errno == EINPROGRESS) << strerror(errno);
    struct pollfd p = {fd, POLLOUT, 0};
    int64_t start = nowMs();
    // POLLOUT would report a completed connect and a refused one alike, so 0 rules out both.
    EXPECT_EQ(poll(&p, 1, 1000), 0) << "connect completed or failed";
    // Checks that poll really waited, with 100 ms of slack for timer rounding.
    EXPECT_GE(nowMs() - start, 900);
    close(fd);
  }
}

}  // namespace
