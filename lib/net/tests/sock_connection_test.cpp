// Connection layer against real loopback listeners.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "zuconnection.h"
#include "zusock.h"
#include "loopback.h"
#include "zutestenv.h"

namespace {

using namespace zutest;

// Counts the entries of /proc/self/fd. The number includes ".", ".." and the descriptor opendir
// itself holds, so it is three above the real count. That surplus is the same on each call, so
// compare two results with each other and don't read one as an absolute number. If the directory
// can't be opened the result is 0.
int openDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) n++;
    closedir(d);
  }
  return n;
}

// Asks ConnectionError for the text alone, passing null for the other outputs, and copies it into
// a string. A null text becomes "", so a record without a message compares equal to an empty
// string.
std::string message(ConnectionObject& c) {
  const char* text = nullptr;
  ConnectionError(&c, nullptr, &text, nullptr);
  return text ? text : "";
}

// Gives each test a blank record and closes it again in TearDown, so a test may stop early at a
// failed ASSERT without leaving its client socket open.
class SockConnectionTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    ASSERT_EQ(ZuTCPIP::initSocketAPI(), 0);
    // Zeroing comes before the test body, which may then preset fields such as buffer sizes or the
    // read time-out for the open to pick up. The descriptor needs its own value because 0 is a
    // valid descriptor number, and TearDown hands the record to ConnectionClose even if no open
    // took place.
    memset(&conn, 0, sizeof conn);
    conn.descriptor = -1;
  }
  void TearDown() override {
    int32_t err = 0;
    ConnectionClose(&conn, &err);
    ZuTestEnv::TearDown();
  }
  int open(const std::string& address) {
    // Starts at -1 so that a later check for 0 proves that ConnectionOpen stored a value.
    int32_t err = -1;
    int r = ConnectionOpen(&conn, address.c_str(), &err, &zuSocketAPI);
    error = err;
    return r;
  }
  ConnectionObject conn;
  int32_t error = 0;
};

TEST_F(SockConnectionTest, OpensLoopbackAndMovesDataBothWays) {
  Listener l;
  ASSERT_TRUE(l.ok());
  ASSERT_EQ(open(l.address()), 1);
  EXPECT_EQ(error, 0);
  EXPECT_GE(conn.descriptor, 0);
  EXPECT_EQ(conn.port, l.port());
  EXPECT_EQ(conn.peer.ss_family, AF_INET);
  EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in*>(&conn.peer)->sin_port), l.port());
  int server = l.accept();
  ASSERT_GE(server, 0);

  int32_t err = -1;
  EXPECT_EQ(ConnectionWrite(&conn, reinterpret_cast<const unsigned char*>("hello"), 5, &err), 5);
  EXPECT_EQ(err, 0);
  // The zero fill ends the five received bytes with a terminator, which the string comparison
  // below relies on.
  char got[8] = {};
  ASSERT_EQ(recv(server, got, sizeof got, 0), 5);
  EXPECT_STREQ(got, "hello");

  ASSERT_EQ(send(server, "world!", 6, 0), 6);
  unsigned char buf[16];
  EXPECT_EQ(ConnectionRead(&conn, buf, sizeof buf, 0, 0, &err), 6);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), "world!");

  // Linger 0 and no Nagle delay on the client socket.
  int nodelay = 0;
  socklen_t len = sizeof nodelay;
  ASSERT_EQ(getsockopt(conn.descriptor, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
  // Compares with "not zero" because the socket option is a flag whose set value need not be 1.
  EXPECT_NE(nodelay, 0);
  EXPECT_EQ(ConnectionClose(&conn, &err), 1);
  EXPECT_EQ(conn.descriptor, -1);
  // Closing resets: the server sees a reset, not an orderly end.
  ASSERT_TRUE(waitReadable(server, 2000));
  EXPECT_EQ(recv(server, got, sizeof got, 0), -1);
  EXPECT_EQ(errno, ECONNRESET);
  close(server);
}

// Runs each bad address through the resolver path and checks that the error shows up alike in the
// output argument, errorNumber and status, and that no descriptor was left behind.
TEST_F(SockConnectionTest, MalformedAddressesFailWith11AndLeaveNoSocket) {
  const std::string longHost(1024, 'a');
  const std::string cases[] = {
      "127.0.0.1",        // no comma
      ",5000",            // empty host
      "127.0.0.1,",       // nothing after the comma
      "fe80::1%,5000",    // empty zone
      "%eth0,5000",       // empty host before the zone
      "127.0.0.1,50%00",  // percent sign after the comma
      longHost + ",5000",
  };
  for (const std::string& address : cases) {
    // The long-host case is 1029 characters (1024 + 5), so the trace shows just the first 40.
    SCOPED_TRACE(address.substr(0, 40));
    const int before = openDescriptors();
    EXPECT_EQ(open(address), 0);
    EXPECT_EQ(error, 11);
    EXPECT_EQ(conn.errorNumber, 11);
    EXPECT_EQ(conn.status, 11);
    EXPECT_EQ(conn.descriptor, -1);
    EXPECT_EQ(openDescriptors(), before);
    // Both the failing call's name and its detail are empty here, which leaves the bare "(())" in
    // the text.
    EXPECT_EQ(message(conn), "ConnectionOpen (()).");

  }
  // The IPv4-only path parses only the comma and the lengths; its failing
  // call is the whole address text.
  for (const char* address : {"127.0.0.1", ",5000", "127.0.0.1,"}) {
    SCOPED_TRACE(address);
    const int before = openDescriptors();
    int32_t err = 0;
    EXPECT_EQ(ConnectionOpenV4(&conn, address, &err), 0);
    EXPECT_EQ(err, 11);
    EXPECT_EQ(conn.descriptor, -1);
    EXPECT_EQ(message(conn), std::string("ConnectionOpen (") + address + "()).");
    EXPECT_EQ(openDescriptors(), before);
  }
}

TEST_F(SockConnectionTest, BufferSizesKeptThroughOpenAndApplied) {
  Listener l;
  ASSERT_TRUE(l.ok());
  // The sizes have to be in the record before the open, which applies them to the new socket.
  conn.receiveBufferSize = 200000;
  conn.sendBufferSize = 100000;
  ASSERT_EQ(open(l.address()), 1);
  EXPECT_EQ(conn.receiveBufferSize, 200000u);
  int rcv = 0, snd = 0;
  socklen_t len = sizeof rcv;
  getsockopt(conn.descriptor, SOL_SOCKET, SO_RCVBUF, &rcv, &len);
  len = sizeof snd;
  getsockopt(conn.descriptor, SOL_SOCKET, SO_SNDBUF, &snd, &len);
  // A lower bound and not an equality: Linux doubles the requested size for its own bookkeeping
  // and reports the doubled value.
  EXPECT_GE(rcv, 200000);
  EXPECT_GE(snd, 100000);
}

// "abc" passes the parse, since there is a host, a comma and some text after it, but it converts
// to port 0, to which no connection can be made. The result is the same error and message as for a
// malformed address.
TEST_F(SockConnectionTest, LettersAsPortGivePortZeroAndARefusedOpen) {
  EXPECT_EQ(open("127.0.0.1,abc"), 0);
  EXPECT_EQ(conn.port, 0);
  EXPECT_EQ(error, 11);
  EXPECT_EQ(message(conn), "ConnectionOpen (()).");
  EXPECT_EQ(conn.descriptor, -1);
}

TEST_F(SockConnectionTest, RefusedPortExhaustsTheAddressList) {
  int port;
  {
    // The inner block destroys the listener before the open, so the port number is one that was
    // just in use and now has nobody behind it.
    Listener l;
    ASSERT_TRUE(l.ok());
    port = l.port();
  }
  const int before = openDescriptors();
  EXPECT_EQ(open("127.0.0.1," + std::to_string(port)), 0);
  // The resolver path reports the general 11 once its last address has failed, while the IPv4-only
  // path below passes on the system's own ECONNREFUSED and names connect() in the message.
  EXPECT_EQ(error, 11);
  EXPECT_EQ(openDescriptors(), before);

  int32_t err = 0;
  EXPECT_EQ(ConnectionOpenV4(&conn, ("127.0.0.1," + std::to_string(port)).c_str(), &err), 0);
  EXPECT_EQ(err, ECONNREFUSED);
  EXPECT_EQ(message(conn), "ConnectionOpen (connect()).");
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(SockConnectionTest, IPv4OnlyPathResolvesNamesAndKeepsOnlyTheAddress) {
  Listener l;
  ASSERT_TRUE(l.ok());
  int32_t err = -1;
  conn.sendBufferSize = 12345;  // this path applies no sizes
  ASSERT_EQ(ConnectionOpenV4(&conn, ("localhost," + std::to_string(l.port())).c_str(), &err), 1);
  EXPECT_EQ(err, 0);
  // The open resets the preset 12345 to 0, unlike ConnectionOpen, which keeps the sizes.
  EXPECT_EQ(conn.sendBufferSize, 0u);
  EXPECT_EQ(conn.peer.ss_family, 0);
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(&conn.peer);
  EXPECT_EQ(raw[4], 127);
  EXPECT_EQ(raw[7], 1);
  EXPECT_EQ(conn.port, l.port());
  int server = l.accept();
  EXPECT_GE(server, 0);
  close(server);
}

TEST_F(SockConnectionTest, IPv6Loopback) {
  Listener l(AF_INET6);
  if (!l.ok()) GTEST_SKIP() << "no IPv6 loopback";
  ASSERT_EQ(open(l.address()), 1);
  EXPECT_EQ(conn.peer.ss_family, AF_INET6);
  int server = l.accept();
  EXPECT_GE(server, 0);
  close(server);
}

// Resolver stand-ins: the real resolver, refusing host names with a zone.
int resolveCalls = 0;
// Counts each call and refuses a host with a percent sign, so the number of calls tells how many
// forms of the name an open has tried.
int zoneRefusingGetAddrInfo(const char* host, const char* service, const addrinfo* hints, addrinfo** out) {
  resolveCalls++;
  if (strchr(host, '%')) return EAI_NONAME;
  return getaddrinfo(host, service, hints, out);
}
// Ignores the name asked for and answers with the index of lo.
unsigned int loopbackIndex(const char*) { return if_nametoindex("lo"); }

TEST_F(SockConnectionTest, ZoneBecomesScopeIdWhenTheResolverRefusesItAndTheChoiceHolds) {
  Listener l(AF_INET6);
  if (!l.ok() || if_nametoindex("lo") == 0) GTEST_SKIP() << "no IPv6 loopback";
  // Works on a copy of the table, because the open writes its decision about the zone form back
  // into it. Using zuSocketAPI itself would carry that decision into other tests.
  ZuSocketAPI api = zuSocketAPI;
  api.getAddrInfo = zoneRefusingGetAddrInfo;
  api.ifNameToIndex = loopbackIndex;
  api.zoneInName = 1;
  api.zoneFormDecided = 0;
  const std::string address = "::1%lo," + std::to_string(l.port());
  int32_t err = 0;
  resolveCalls = 0;
  ASSERT_EQ(ConnectionOpen(&conn, address.c_str(), &err, &api), 1);
  // The first call, with "::1%lo", is refused; the second, with the bare "::1", succeeds. The zone
  // then travels as sin6_scope_id, and the table records that the bare form is the one to use.
  EXPECT_EQ(resolveCalls, 2);
  EXPECT_EQ(api.zoneInName, 0);
  EXPECT_EQ(api.zoneFormDecided, 1);
  EXPECT_EQ(reinterpret_cast<sockaddr_in6*>(&conn.peer)->sin6_scope_id, if_nametoindex("lo"));
  close(l.accept());
  ConnectionClose(&conn, &err);

  // Decided: the bare host only, at once.
  resolveCalls = 0;
  ASSERT_EQ(ConnectionOpen(&conn, address.c_str(), &err, &api), 1);
  EXPECT_EQ(resolveCalls, 1);
  close(l.accept());
  ConnectionClose(&conn, &err);

  // Decided for the zone-in-name form: a refused name is not retried bare.
  api.zoneInName = 1;
  resolveCalls = 0;
  EXPECT_EQ(ConnectionOpen(&conn, address.c_str(), &err, &api), 0);
  EXPECT_EQ(resolveCalls, 1);
  // The output error is 0 although the open failed, so a caller has to go by the return value. The
  // resolver's reason appears in the message alone.
  EXPECT_EQ(err, 0);
  EXPECT_EQ(message(conn), std::string("ConnectionOpen (") + gai_strerror(EAI_NONAME) + "()).");
}

// A hand-made address list: an address family no TCP socket exists for, a
// loopback address nobody listens on, then the listener's.
addrinfo* madeList = nullptr;
int freeCalls = 0;
// The made-up list lives at namespace scope because the table takes plain function pointers, which
// can't carry a list of their own.
sockaddr_in madeAddrs[3];
addrinfo madeEntries[3];
int listGetAddrInfo(const char*, const char*, const addrinfo*, addrinfo** out) {
  *out = madeList;
  return 0;
}
// Releases nothing, since the entries are static arrays; it checks that the head of the list comes
// back and counts the calls.
void listFreeAddrInfo(addrinfo* list) {
  EXPECT_EQ(list, madeList);
  freeCalls++;
}

TEST_F(SockConnectionTest, FailingAddressesAreSkippedAndTheConnectedOneIsKept) {
  Listener l;
  ASSERT_TRUE(l.ok());
  memset(madeAddrs, 0, sizeof madeAddrs);
  memset(madeEntries, 0, sizeof madeEntries);
  // The first entry fails when its socket is created, the second when it connects, so both ways of
  // skipping an address are covered before the third succeeds.
  const int families[] = {AF_UNIX, AF_INET, AF_INET};
  const char* ips[] = {"127.0.0.1", "127.0.0.2", "127.0.0.1"};
  for (int i = 0; i < 3; i++) {
    madeAddrs[i].sin_family = AF_INET;
    // The port stays 0 in all three addresses and the fake resolver ignores the service it is
    // given, so the connect can succeed only if the open fills in the port itself.
    inet_pton(AF_INET, ips[i], &madeAddrs[i].sin_addr);
    madeEntries[i].ai_family = families[i];
    madeEntries[i].ai_socktype = SOCK_STREAM;
    madeEntries[i].ai_protocol = IPPROTO_TCP;
    madeEntries[i].ai_addrlen = sizeof(sockaddr_in);
    madeEntries[i].ai_addr = reinterpret_cast<sockaddr*>(&madeAddrs[i]);
    madeEntries[i].ai_next = i < 2 ? &madeEntries[i + 1] : nullptr;
  }
  madeList = &madeEntries[0];
  freeCalls = 0;
  ZuSocketAPI api = zuSocketAPI;
  api.getAddrInfo = listGetAddrInfo;
  api.freeAddrInfo = listFreeAddrInfo;
  int32_t err = 0;
  const int before = openDescriptors();
  ASSERT_EQ(ConnectionOpen(&conn, ("db1," + std::to_string(l.port())).c_str(), &err, &api), 1);
  EXPECT_EQ(freeCalls, 1);
  // One descriptor more: the connection; the skipped sockets were closed.
  EXPECT_EQ(openDescriptors(), before + 1);
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&conn.peer)->sin_addr, text, sizeof text);
  EXPECT_STREQ(text, "127.0.0.1");
  close(l.accept());
}

TEST_F(SockConnectionTest, ReadOnASilentPeerTimesOutWith110) {
  Listener l;
  ASSERT_TRUE(l.ok());
  conn.readTimeoutMs = 300;  // kept through the open
  ASSERT_EQ(open(l.address()), 1);
  int server = l.accept();
  unsigned char buf[4];
  int32_t err = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ConnectionRead(&conn, buf, sizeof buf, 0, 0, &err), 0);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // The bounds leave slack around the 300 ms set above: 250 allows for timer rounding, and 3000
  // shows that no much longer wait was used.
  EXPECT_GE(ms, 250);
  EXPECT_LT(ms, 3000);
  EXPECT_EQ(err, 110);
  EXPECT_EQ(conn.errorNumber, 110);
  EXPECT_EQ(message(conn), "ConnectionRead (recv()).");
  close(server);
}

// An orderly close by the peer is reported as a failure, with 0 bytes and error 11, and not as a
// successful read of nothing.
TEST_F(SockConnectionTest, ReadAfterPeerCloseIs11) {
  Listener l;
  ASSERT_TRUE(l.ok());
  ASSERT_EQ(open(l.address()), 1);
  close(l.accept());
  unsigned char buf[4];
  int32_t err = 0;
  EXPECT_EQ(ConnectionRead(&conn, buf, sizeof buf, 0, 0, &err), 0);
  EXPECT_EQ(err, 11);
}

TEST_F(SockConnectionTest, WriteOfNothingRecordsNothingAndWriteAfterResetSurvives) {
  Listener l;
  ASSERT_TRUE(l.ok());
  ASSERT_EQ(open(l.address()), 1);
  int32_t err = -1;
  // A write of length 0 returns 0 just as a failed write does; the error, reset from -1 to 0, is
  // what tells them apart.
  EXPECT_EQ(ConnectionWrite(&conn, reinterpret_cast<const unsigned char*>("x"), 0, &err), 0);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(message(conn), "");

  resetClose(l.accept());
  ASSERT_TRUE(waitReadable(conn.descriptor, 2000));
  // With the default action a SIGPIPE would end the test program, so getting past the writes shows
  // that the connection layer keeps the signal from being raised.
  void (*old)(int) = signal(SIGPIPE, SIG_DFL);
  std::vector<unsigned char> data(60000, 'z');
  uint16_t sent = 1;
  // A socket can report a reset once as ECONNRESET and from then on as EPIPE, so up to three
  // writes are tried and either error is accepted. The count is 16 bits wide, and 60000 fits below
  // its limit of 65535.
  for (int i = 0; i < 3 && sent; i++) sent = ConnectionWrite(&conn, data.data(), 60000, &err);
  signal(SIGPIPE, old);
  EXPECT_EQ(sent, 0);
  EXPECT_TRUE(err == EPIPE || err == ECONNRESET) << err;
  EXPECT_EQ(message(conn), "ConnectionWrite (send()).");
}

TEST_F(SockConnectionTest, TransactOutOfBandAndCheckForData) {
  Listener l;
  ASSERT_TRUE(l.ok());
  ASSERT_EQ(open(l.address()), 1);
  int server = l.accept();
  int32_t ready = -1, err = -1;
  // A return of 0 with error 0 means that nothing is waiting. The stale descriptor at the end of
  // this test also gives 0, but with error 11.
  EXPECT_EQ(ConnectionCheckForData(&conn, &ready, &err), 0);
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(err, 0);

  ASSERT_EQ(send(server, "pre", 3, 0), 3);
  // Waits for the bytes to arrive, so that the checks below don't race with their delivery.
  ASSERT_TRUE(waitReadable(conn.descriptor, 2000));
  EXPECT_EQ(ConnectionCheckForData(&conn, &ready, &err), 1);
  EXPECT_EQ(ready, 1);
  unsigned char buf[16];
  // The answer is already waiting; the request still has to reach the server.
  EXPECT_EQ(ConnectionTransact(&conn, buf, reinterpret_cast<const unsigned char*>("ask"), 3, sizeof buf, 0, 0, &err),
            3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "pre");
  char got[4] = {};
  ASSERT_EQ(recv(server, got, 3, MSG_WAITALL), 3);
  EXPECT_STREQ(got, "ask");

  EXPECT_EQ(ConnectionWriteOOB(&conn, reinterpret_cast<const unsigned char*>("!"), 1, &err), 1);
  // Urgent data is signalled by POLLPRI and fetched with MSG_OOB, apart from the normal stream.
  struct pollfd p = {server, POLLPRI, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  char oob = 0;
  EXPECT_EQ(recv(server, &oob, 1, MSG_OOB), 1);
  EXPECT_EQ(oob, '!');
  close(server);

  // A descriptor that is no longer open: poll reports it, the check fails with 11.
  int spare = socket(AF_INET, SOCK_STREAM, 0);
  // Closing at once leaves a number with no open file behind it, for which poll succeeds and flags
  // the entry with POLLNVAL.
  close(spare);
  ConnectionObject stale;
  memset(&stale, 0, sizeof stale);
  stale.descriptor = spare;
  EXPECT_EQ(ConnectionCheckForData(&stale, &ready, &err), 0);
  EXPECT_EQ(err, 11);
  EXPECT_EQ(message(stale), "ConnectionCheckForData (()).");
}

TEST_F(SockConnectionTest, SmallEntries) {
  EXPECT_EQ(ConnectionVer(), 0x7000207u);
  EXPECT_EQ(ConnectionObjectSize(), sizeof(ConnectionObject));
  int32_t err = -1;
  // Closing a record that was never opened counts as success.
  EXPECT_EQ(ConnectionClose(&conn, &err), 1);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(ConnectionError(&conn, nullptr, nullptr, nullptr), 1);
  // A non-zero start value shows that the call really stores the 0.
  uint16_t text = 0x41;
  EXPECT_EQ(ConnectionServerEnum(nullptr, nullptr, &text), 2);
  EXPECT_EQ(text, 0);
  text = 0x41;
  EXPECT_EQ(ConnectionServerEnumW(nullptr, nullptr, &text), 2);
  EXPECT_EQ(text, 0);
  EXPECT_EQ(ConnectionServerEnum(nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(ConnectionStatus(&conn), 0);
}

TEST_F(SockConnectionTest, MessageTextIsCutToItsField) {
  // A resolver message longer than the field.
  static std::string longText(700, 'm');
  ZuSocketAPI api = zuSocketAPI;
  // Lambdas without captures convert to the table's function pointers; longText can be used in the
  // next one because it is static.
  api.getAddrInfo = [](const char*, const char*, const addrinfo*, addrinfo**) { return EAI_FAIL; };
  api.gaiStrError = [](int) { return static_cast<const char*>(longText.c_str()); };
  // With the zone form already decided, the refused name is not retried bare, and the resolver's
  // message goes straight into the record.
  api.zoneFormDecided = 1;
  api.zoneInName = 1;
  int32_t err = 0;
  EXPECT_EQ(ConnectionOpen(&conn, "fe80::1%eth0,1", &err, &api), 0);
  // One byte of the field is kept for the terminator. The start of the text survives and the end
  // is cut: the first 16 characters are still "ConnectionOpen (".
  EXPECT_EQ(strlen(conn.messageText), sizeof conn.messageText - 1);
  EXPECT_EQ(std::string(conn.messageText, 16), "ConnectionOpen (");
}

TEST_F(SockConnectionTest, MapHostNameToAddress) {
  sockaddr_storage ss;
  int32_t err = -1;
  // A null result means success here, and the address comes back through the output argument.
  EXPECT_EQ(MapHostNameToAddress(&conn, "127.0.0.1", &ss, &err, &zuSocketAPI), nullptr);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(ss.ss_family, AF_INET);
  uint32_t ip = 0;
  EXPECT_EQ(MapHostNameToAddressV4(&conn, "localhost", &ip, &err), nullptr);
  // The IPv4 result is in network byte order, hence the conversion of the expected value.
  EXPECT_EQ(ip, htonl(INADDR_LOOPBACK));
}

}  // namespace
