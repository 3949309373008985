// The socket layer against loopback listeners: opening by "host,port" over
// both families, reads by count and time-out, writes, out-of-band data, the
// recorded error texts and the operations table.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "faultpeer.h"
#include "loopback.h"
#include "tdshandles.h"
#include "tdssocket.h"
#include "tdsunistr.h"

using namespace tdsw;

namespace {

// Exercises the socket layer over real loopback connections, with the test itself as the far side.
// The fixture's open connects sock and leaves the accepted end in server, so a test can send,
// receive or hang up from there. Most calls report three ways, and the tests compare them
// together: the returned count or flag, the code in e, and the text kept in sock, which is wide
// and narrowed here for ASCII only. Later tests capture the trace on standard output and check the
// table of operations. The IPv6 switch is shared by all sockets, so TearDown restores it.
std::string narrowText(const uint16_t* s) {
  std::string out;
  for (; *s; ++s) out += static_cast<char>(*s);
  return out;
}

class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&sock, 0, sizeof sock);
    // Zero is a valid descriptor, so the cleared record must be marked as not open, or closing it
    // would close standard input.
    sock.fd = -1;
  }
  void TearDown() override {
    uint32_t e;
    // Closing a socket that is not open succeeds, so this also serves tests that closed it or
    // never opened it.
    ConnectionClose(&sock, &e);
    // A test that closes server itself sets it to -1; otherwise this could close a descriptor
    // reused in the meantime.
    if (server >= 0) close(server);
    DisableIpv6ForTesting(false);
  }
  // Opens to the listener and takes its server side.
  void open(zutest::Listener& l) {
    // A failed ASSERT leaves only this helper, and the calling test runs on.
    ASSERT_TRUE(l.ok());
    // The odd start value shows that success really stores 0.
    uint32_t e = 99;
    ASSERT_EQ(ConnectionOpen(&sock, l.address().c_str(), &e), 1u) << sock.errorText;
    EXPECT_EQ(e, 0u);
    // The kernel completes the connect through the listener's backlog, so accepting afterwards on
    // the same thread does not block.
    server = l.accept();
    ASSERT_GE(server, 0);
  }
  // Joins text, code and class into one string, so one comparison checks all three, as in "F
  // (call()). code 5 class 3".
  std::string error() {
    uint32_t code = 0;
    const uint16_t* text = nullptr;
    int32_t cls = 0;
    EXPECT_EQ(ConnectionErrorW(&sock, &code, &text, &cls), 1u);
    return narrowText(text) + " code " + std::to_string(code) + " class " + std::to_string(cls);
  }
  SocketConnection sock;
  int server = -1;
};

TEST_F(SocketTest, AddressWithoutACommaIsRefused) {
  // Opening takes a different path with IPv6 disabled, and both must refuse the address alike.
  for (bool v4 : {false, true}) {
    DisableIpv6ForTesting(v4);
    uint32_t e = 0;
    EXPECT_EQ(ConnectionOpen(&sock, "127.0.0.1", &e), 0u);
    EXPECT_EQ(e, 11u);
    // The address stands where the name of the failed call normally goes, hence the empty
    // parentheses after it.
    EXPECT_EQ(error(), "ConnectionOpen (127.0.0.1()). code 11 class 11") << v4;
    EXPECT_EQ(sock.fd, -1);
  }
}

TEST_F(SocketTest, MalformedAddressesAreRefused) {
  // In turn an empty host, an empty port and a zone mark with no zone after it.
  for (const char* a : {",1433", "127.0.0.1,", "fe80::1%,1433"}) {
    uint32_t e = 0;
    EXPECT_EQ(ConnectionOpen(&sock, a, &e), 0u) << a;
    EXPECT_EQ(e, 11u) << a;
  }
}

TEST_F(SocketTest, OpensOverIpv4BothWays) {
  for (bool v4 : {false, true}) {
    DisableIpv6ForTesting(v4);
    zutest::Listener l;
    open(l);
    EXPECT_EQ(sock.port, l.port());
    const sockaddr_in* peer = reinterpret_cast<const sockaddr_in*>(sock.peerAddress);
    // The recorded peer is a plain IPv4 address in both rounds, not one mapped into IPv6.
    EXPECT_EQ(peer->sin_family, AF_INET);
    EXPECT_EQ(ntohs(peer->sin_port), l.port());
    uint32_t e;
    EXPECT_EQ(ConnectionClose(&sock, &e), 1u);
    close(server);
    // The second round opens again and stores a new descriptor here.
    server = -1;
  }
}

TEST_F(SocketTest, OpensIpv6Loopback) {
  zutest::Listener l(AF_INET6);
  // A machine without IPv6 skips the test instead of failing it.
  if (!l.ok()) GTEST_SKIP() << "no IPv6 loopback";
  open(l);
  EXPECT_EQ(reinterpret_cast<const sockaddr_in6*>(sock.peerAddress)->sin6_family, AF_INET6);
  const unsigned char ping[] = {1, 2, 3};
  uint32_t e;
  EXPECT_EQ(ConnectionWrite(&sock, ping, 3, &e), 3u);
  unsigned char got[3];
  EXPECT_EQ(recv(server, got, 3, MSG_WAITALL), 3);
}

TEST_F(SocketTest, RefusedConnectRecordsTheCall) {
  int port;
  {
    // The listener is gone at the closing brace, so the port is one that was just free and a
    // connect to it is refused.
    zutest::Listener l;
    port = l.port();
  }
  std::string address = "127.0.0.1," + std::to_string(port);
  DisableIpv6ForTesting(true);
  uint32_t e = 0;
  EXPECT_EQ(ConnectionOpen(&sock, address.c_str(), &e), 0u);
  // With IPv6 disabled the system's own error comes through; the other path reports 11 once each
  // address found has failed.
  EXPECT_EQ(e, static_cast<uint32_t>(ECONNREFUSED));
  EXPECT_EQ(error(), "ConnectionOpen (connect()). code " + std::to_string(ECONNREFUSED) + " class 11");
  DisableIpv6ForTesting(false);
  EXPECT_EQ(ConnectionOpen(&sock, address.c_str(), &e), 0u);
  EXPECT_EQ(e, 11u);  // every result failed
}

// A time-out of one second waits that second: it is no poll.
TEST_F(SocketTest, ReadOnAnIdleSocketWaitsItsTimeOutThenFails) {
  zutest::Listener l;
  open(l);
  unsigned char buffer[8];
  uint32_t e = 0;
  auto began = std::chrono::steady_clock::now();
  // At least 1 byte, at most 8, waiting up to 1 second.
  EXPECT_EQ(ConnectionRead(&sock, buffer, 1, 8, 1, &e), 0u);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  // The lower bound allows for rounding of the clock, the upper one for a busy machine.
  EXPECT_GE(ms, 900);
  EXPECT_LT(ms, 3000);
  EXPECT_EQ(e, 110u);
  // Class -2 sets a time-out apart from the 11 of other failures.
  EXPECT_EQ(error(), "Timeout Expired. code 110 class -2");
}

// The deadline of the exchange bounds waits that have none of their own,
// connects and sends included, and rounds nothing down to a poll.
TEST_F(SocketTest, TheDeadlineBoundsReadsSendsAndConnects) {
  zutest::Listener l;
  open(l);
  unsigned char buffer[8];
  uint32_t e = 0;
  const struct {
    const char* what;
    // Cut to whole seconds, 600 ms would be 0 and the wait would turn into a poll.
    int64_t leftMs;
  } cases[] = {{"read", 600}, {"send", 600}, {"connect", 600}};
  // Connects to this listener have to stay pending, or the connect case would have nothing to
  // time.
  zutest::FullBacklogListener full;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The deadline is a point on the monotonic clock, not a length of time, so each case needs a
    // new one.
    sock.deadlineMs = MonotonicMs() + c.leftMs;
    auto began = std::chrono::steady_clock::now();
    if (std::string(c.what) == "read") {
      // A time-out of 0 sets no limit of its own; only the deadline ends this read.
      EXPECT_EQ(ConnectionRead(&sock, buffer, 1, 8, 0, &e), 0u);
    } else if (std::string(c.what) == "send") {
      // The listener never reads: the socket's buffers fill.
      std::string big(1 << 20, 'x');
      // Starts at 1 to enter the loop, which stops at the first write that returns 0 or after 64
      // MiB.
      uint32_t n = 1;
      for (int i = 0; i < 64 && n; ++i)
        n = ConnectionWrite(&sock, reinterpret_cast<const unsigned char*>(big.data()), big.size(), &e);
      EXPECT_EQ(n, 0u);
    } else {
      ASSERT_TRUE(full.ok());
      SocketConnection other;
      memset(&other, 0, sizeof other);
      // Both connects below share one deadline: the first uses it up, and the second must then
      // fail without a wait of its own.
      other.deadlineMs = sock.deadlineMs;
      DisableIpv6ForTesting(true);
      EXPECT_EQ(ConnectionOpen(&other, full.address().c_str(), &e), 0u);
      DisableIpv6ForTesting(false);
      EXPECT_EQ(ConnectionOpen(&other, full.address().c_str(), &e), 0u);
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(e, 110u);
    // For 600 ms the accepted span is 500 to 2200 ms, so a case may neither give up early nor
    // start the wait over many times.
    EXPECT_GE(ms, c.leftMs - 100);
    EXPECT_LT(ms, 2 * c.leftMs + 1000);
  }
  // 0 takes the deadline away again.
  sock.deadlineMs = 0;
}

TEST_F(SocketTest, ReadCountsOutsideTheBoundsFailAsATimeOut) {
  zutest::Listener l;
  open(l);
  unsigned char buffer[8];
  uint32_t e = 0;
  // A minimum of 0 asks for nothing, and 9 does not fit a maximum of 8. Both end as a time-out
  // although no data was awaited.
  EXPECT_EQ(ConnectionRead(&sock, buffer, 0, 8, 0, &e), 0u);
  EXPECT_EQ(e, 110u);
  EXPECT_EQ(ConnectionRead(&sock, buffer, 9, 8, 0, &e), 0u);
  EXPECT_EQ(e, 110u);
}

TEST_F(SocketTest, ReadGathersUntilTheCount) {
  zutest::Listener l;
  open(l);
  std::thread writer([this] {
    send(server, "abc", 3, 0);
    // The pause makes the first receive come up short, 3 bytes of 8, so the read has to go on for
    // the other 5.
    usleep(100000);
    send(server, "defgh", 5, 0);
  });
  unsigned char buffer[16] = {};
  uint32_t e = 0;
  EXPECT_EQ(ConnectionRead(&sock, buffer, 8, 16, 0, &e), 8u);
  writer.join();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), "abcdefgh");
}

TEST_F(SocketTest, ReadTakesUpToTheMaximum) {
  zutest::Listener l;
  open(l);
  send(server, "0123456789", 10, 0);
  // Gives all ten bytes time to arrive, so that the first read can reach its maximum.
  usleep(50000);
  unsigned char buffer[16] = {};
  uint32_t e = 0;
  // Two bytes would be enough, but six are waiting and allowed, so it returns 6. The four left
  // over then just meet the next read's minimum.
  EXPECT_EQ(ConnectionRead(&sock, buffer, 2, 6, 3, &e), 6u);
  EXPECT_EQ(ConnectionRead(&sock, buffer, 4, 16, 3, &e), 4u);
}

// A peer that went away is no time-out: the caller reports a lost link.
TEST_F(SocketTest, PeerCloseReadsAsALostLinkAndASecondCloseSucceeds) {
  zutest::Listener l;
  open(l);
  close(server);
  server = -1;
  unsigned char buffer[8];
  uint32_t e = 0;
  EXPECT_EQ(ConnectionRead(&sock, buffer, 8, 8, 0, &e), 0u);
  // After an orderly close recv returns 0 and sets no errno, so the layer supplies ECONNRESET
  // itself.
  EXPECT_EQ(e, static_cast<uint32_t>(ECONNRESET));
  EXPECT_EQ(error(), "ConnectionRead (recv()). code " + std::to_string(ECONNRESET) + " class 11");
  EXPECT_EQ(ConnectionClose(&sock, &e), 1u);
  EXPECT_EQ(sock.fd, -1);
  EXPECT_EQ(ConnectionClose(&sock, &e), 1u);
  EXPECT_EQ(e, 0u);
}

TEST_F(SocketTest, WriteToAClosedPeerFailsWithoutASignal) {
  zutest::Listener l;
  open(l);
  // resetClose ends the descriptor, so server is cleared to keep TearDown from closing it twice.
  zutest::resetClose(server);
  server = -1;
  usleep(50000);
  std::string big(1 << 20, 'x');
  uint32_t e = 0, n = 1;
  // An early write may still be taken into the socket's buffer, so up to four are tried before one
  // has to fail.
  for (int i = 0; i < 4 && n; ++i)
    n = ConnectionWrite(&sock, reinterpret_cast<const unsigned char*>(big.data()), big.size(), &e);
  EXPECT_EQ(n, 0u);
  // The first call to meet the reset gets ECONNRESET, a later one EPIPE.
  EXPECT_TRUE(e == EPIPE || e == ECONNRESET) << e;
  EXPECT_EQ(std::string(sock.errorText), "ConnectionWrite (send()).");
}

TEST_F(SocketTest, EmptyWriteSendsNothingAndIsNoError) {
  zutest::Listener l;
  open(l);
  // A failed write returns 0 as well, so only the code tells the two apart; the 7 shows that it is
  // really cleared.
  uint32_t e = 7;
  EXPECT_EQ(ConnectionWrite(&sock, reinterpret_cast<const unsigned char*>("x"), 0, &e), 0u);
  EXPECT_EQ(e, 0u);
  EXPECT_FALSE(zutest::waitReadable(server, 50));
}

TEST_F(SocketTest, AttentionGoesOutOfBandAndArrivesWholeInline) {
  zutest::Listener l;
  open(l);
  int one = 1;
  // Keeps the urgent byte in the normal stream. Without it recv would pass over that byte, and the
  // loop below would wait for an eighth that never comes.
  setsockopt(server, SOL_SOCKET, SO_OOBINLINE, &one, sizeof one);
  // A bare packet header: type 6, status 1, length 8 with the high byte first, and packet number
  // 1.
  const unsigned char attention[] = {6, 1, 0, 8, 0, 0, 1, 0};
  uint32_t e = 0;
  EXPECT_EQ(ConnectionWriteOOB(&sock, attention, 8, &e), 8u);
  // A read stops at the urgent mark: gather the rest.
  unsigned char got[8] = {};
  size_t have = 0;
  while (have < 8) {
    ssize_t n = recv(server, got + have, 8 - have, 0);
    ASSERT_GT(n, 0);
    have += static_cast<size_t>(n);
  }
  EXPECT_EQ(memcmp(got, attention, 8), 0);
}

TEST_F(SocketTest, CheckForDataSeesPendingBytes) {
  zutest::Listener l;
  open(l);
  uint32_t has = 9, e = 0;
  // Returning 0 with no data is no failure: e stays 0, and the answer is in has, which must be
  // overwritten either way.
  EXPECT_EQ(ConnectionCheckForData(&sock, &has, &e), 0u);
  EXPECT_EQ(has, 0u);
  send(server, "z", 1, 0);
  usleep(20000);
  EXPECT_EQ(ConnectionCheckForData(&sock, &has, &e), 1u);
  EXPECT_EQ(has, 1u);
  EXPECT_EQ(e, 0u);
}

TEST_F(SocketTest, TransactWritesThenReads) {
  zutest::Listener l;
  open(l);
  // The echo needs a thread of its own, because ConnectionTransact writes and then blocks until
  // the answer is there.
  std::thread echo([this] {
    char b[4];
    if (recv(server, b, 4, MSG_WAITALL) == 4) send(server, b, 4, 0);
  });
  unsigned char in[8] = {};
  uint32_t e = 0;
  // Sends 4 bytes, then reads at least 4 and at most 8.
  EXPECT_EQ(ConnectionTransact(&sock, in, reinterpret_cast<const unsigned char*>("ping"), 4, 4, 8, 0, &e), 4u);
  echo.join();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(in), 4), "ping");
}

TEST_F(SocketTest, ErrorWithNullOutputsAndTheFixedEntries) {
  // Each output may be left out by passing null.
  EXPECT_EQ(ConnectionErrorW(&sock, nullptr, nullptr, nullptr), 1u);
  EXPECT_EQ(ConnectionError(&sock, nullptr, nullptr, nullptr), 1u);
  uint32_t count = 5;
  EXPECT_EQ(ConnectionServerEnumW(&sock, nullptr, &count), 2u);
  // The listing returns 2 and finds no servers, but still stores the count when it is given a
  // place for it.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ConnectionServerEnumW(&sock, nullptr, nullptr), 2u);
  EXPECT_EQ(ConnectionVer(), 0x0700026Fu);
  EXPECT_EQ(ConnectionStatus(), 0u);
  EXPECT_EQ(ConnectionObjectSize(), sizeof(SocketConnection));
}

TEST_F(SocketTest, SetErrorTextsAndClasses) {
  // A class of -1 asks for the default, which is 11; a given class such as 3 is kept.
  setError(&sock, "F", "call", 5, -1);
  EXPECT_EQ(error(), "F (call()). code 5 class 11");
  setError(&sock, "F", "call", 5, 3);
  EXPECT_EQ(error(), "F (call()). code 5 class 3");
  // The time-out text is recognised by its wording: the call name is dropped and the default class
  // becomes -2.
  setError(&sock, "Timeout Expired", "recv", 110, -1);
  EXPECT_EQ(error(), "Timeout Expired. code 110 class -2");
}

TEST_F(SocketTest, HostNamesResolve) {
  uint32_t address = 0, e = 0;
  // Null means success here, unlike the 1 that the connection calls return.
  EXPECT_EQ(MapHostNameToAddressV4(&sock, "localhost", &address, &e), nullptr);
  EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
  // The .invalid domain is reserved and never resolves.
  EXPECT_NE(MapHostNameToAddressV4(&sock, "no-such-host.invalid", &address, &e), nullptr);
  EXPECT_NE(e, 0u);
  // As large as sockaddr_storage on Linux, so an address of either family fits.
  unsigned char any[128];
  EXPECT_EQ(MapHostNameToAddress(&sock, "127.0.0.1", any, &e), nullptr);
  zutest::Listener l;
  // localhost may also stand for ::1, where this listener does not listen.
  DisableIpv6ForTesting(true);
  std::string byName = "localhost," + std::to_string(l.port());
  EXPECT_EQ(ConnectionOpen(&sock, byName.c_str(), &e), 1u) << sock.errorText;
}

TEST_F(SocketTest, WideAddressOpens) {
  zutest::Listener l;
  std::string a = l.address();
  std::u16string w(a.begin(), a.end());
  uint32_t e = 0;
  // The wide form takes the same "host,port" text; the connection is never accepted, as the
  // backlog is enough for it to open.
  EXPECT_EQ(ConnectionOpenW(&sock, reinterpret_cast<const uint16_t*>(w.c_str()), &e), 1u);
}

}  // namespace

namespace {

// Traces of written login packets: the password fields never appear.
class TraceTest : public SocketTest {
 protected:
  void SetUp() override {
    SocketTest::SetUp();
    // A zeroed record stands in for a real connection; the trace finds it through sock.owner and
    // reads uxDebugging from it.
    owner = static_cast<ConnectionRecord*>(calloc(1, sizeof(ConnectionRecord)));
    owner->uxDebugging = 1;
    sock.owner = owner;
  }
  void TearDown() override {
    // The base TearDown closes sock, so the link has to go before the owner it points to is freed.
    sock.owner = nullptr;
    free(owner);
    SocketTest::TearDown();
  }
  // The search resumes one character further on, so overlapping matches count too: "aa" is found
  // twice in "aaa".
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  ConnectionRecord* owner = nullptr;
};

// Puts the eight-byte header before the payload. The length includes the header and has its high
// byte first: 504 bytes of payload give 512, stored as 02 00. Bytes not set here stay 0.
std::string packet(uint8_t type, uint8_t status, uint8_t number, const std::string& payload) {
  std::string p(8, '\0');
  p[0] = static_cast<char>(type);
  p[1] = static_cast<char>(status);
  p[2] = static_cast<char>((payload.size() + 8) >> 8);
  p[3] = static_cast<char>(payload.size() + 8);
  p[6] = static_cast<char>(number);
  return p + payload;
}

TEST_F(TraceTest, Login7PasswordIsMaskedInTheDump) {
  std::string record(100, '\x5A');
  // Offset and length are stored low byte first. Three characters of two bytes each fill bytes 94
  // to 99, the end of the record.
  record[44] = 94;  // password at 94, three characters
  record[45] = 0;
  record[46] = 3;
  record[47] = 0;
  // C3 appears nowhere else in the record, so a single " C3" in the dump is a password byte shown.
  for (int i = 94; i < 100; ++i) record[i] = '\xC3';
  std::string p = packet(16, 1, 1, record);
  testing::internal::CaptureStdout();
  TraceData(&sock, "ConnectionWrite", reinterpret_cast<const unsigned char*>(p.data()), p.size(), true);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count(out, " C3"), 0u) << out;
  EXPECT_EQ(count(out, " **"), 6u);
  // 108 bytes make 7 rows of 16, the last one partly filled; with one line before and one after
  // them that is 9.
  EXPECT_EQ(count(out, "\n"), 1u + (p.size() + 15) / 16 + 1);
}

TEST_F(TraceTest, Login42PasswordsAreMaskedAcrossItsTwoPackets) {
  std::string record(567, '\x5A');
  // The two masked ranges are bytes 62 to 92, 31 of them, and 202 to 457, 256 of them.
  for (int i = 62; i < 93; ++i) record[i] = '\xC3';
  for (int i = 202; i < 458; ++i) record[i] = '\xC3';
  // The split at 504 fills the first packet to 512 bytes and leaves 63 bytes for the second. Both
  // ranges end before the split, so the second packet must add no stars to the count.
  std::string first = packet(2, 0, 1, record.substr(0, 504)), second = packet(2, 1, 2, record.substr(504));
  testing::internal::CaptureStdout();
  TraceData(&sock, "ConnectionWrite", reinterpret_cast<const unsigned char*>(first.data()), first.size(), true);
  TraceData(&sock, "ConnectionWrite", reinterpret_cast<const unsigned char*>(second.data()), second.size(), true);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count(out, " C3"), 0u);
  EXPECT_EQ(count(out, " **"), 31u + 256u);
  // A later language packet is dumped whole.
  std::string text = packet(1, 1, 1, std::string(4, '\xC3'));
  testing::internal::CaptureStdout();
  TraceData(&sock, "ConnectionWrite", reinterpret_cast<const unsigned char*>(text.data()), text.size(), true);
  // The masking must end with the login: the same bytes in a language packet are shown as they
  // are.
  EXPECT_EQ(count(testing::internal::GetCapturedStdout(), " C3"), 4u);
}

TEST_F(TraceTest, WritesAreTracedOnlyWhenTheConnectionAsks) {
  zutest::Listener l;
  open(l);
  uint32_t e;
  testing::internal::CaptureStdout();
  ConnectionWrite(&sock, reinterpret_cast<const unsigned char*>("\x01\x02"), 2, &e);
  std::string out = testing::internal::GetCapturedStdout();
  // The line names the function and the count sent; the bytes follow in hexadecimal.
  EXPECT_NE(out.find("UxDebug: ConnectionWrite(): 2 = send("), std::string::npos) << out;
  EXPECT_NE(out.find(" 01 02"), std::string::npos);
  // The switch is read at each write, so tracing can be turned off on an open connection.
  owner->uxDebugging = 0;
  testing::internal::CaptureStdout();
  ConnectionWrite(&sock, reinterpret_cast<const unsigned char*>("\x01\x02"), 2, &e);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace

namespace {

TEST(CommLayerTest, FillsTheTableOnceAndCopiesTheLibraryName) {
  ConnectionRecord* c = static_cast<ConnectionRecord*>(calloc(1, sizeof(ConnectionRecord)));
  const char16_t name[] = u"DBMSSOCN";
  // sizeof includes the terminator, so nine units are copied.
  memcpy(c->networkLibrary, name, sizeof name);
  EXPECT_EQ(LoadCommLayer(c), 0);
  const NetworkOperations& n = c->network;
  // Checked slot by slot, since two entries of the same type could change places and still
  // compile.
  EXPECT_EQ(n.objectSize, &ConnectionObjectSize);
  EXPECT_EQ(n.read, &ConnectionRead);
  EXPECT_EQ(n.write, &ConnectionWrite);
  EXPECT_EQ(n.transact, &ConnectionTransact);
  EXPECT_EQ(n.writeOOB, &ConnectionWriteOOB);
  EXPECT_EQ(n.status, &ConnectionStatus);
  EXPECT_EQ(n.openW, &ConnectionOpenW);
  EXPECT_EQ(n.close, &ConnectionClose);
  EXPECT_EQ(n.checkForData, &ConnectionCheckForData);
  EXPECT_EQ(n.unused, nullptr);
  EXPECT_EQ(n.serverEnumW, &ConnectionServerEnumW);
  EXPECT_EQ(n.ver, &ConnectionVer);
  EXPECT_EQ(n.errorW, &ConnectionErrorW);
  // Thirteen pointers and no padding: adding or removing an entry changes the layout of the table.
  EXPECT_EQ(sizeof(NetworkOperations), 13 * sizeof(void*));
  EXPECT_EQ(narrowText(c->networkLibraryCopy), "DBMSSOCN");
  // Loaded once: a later call keeps what is there.
  c->network.read = nullptr;
  EXPECT_EQ(LoadCommLayer(c), 0);
  // The cleared slot stays empty, which shows that the second call returns 0 without filling the
  // table again.
  EXPECT_EQ(c->network.read, nullptr);
  free(c);
}

}  // namespace
