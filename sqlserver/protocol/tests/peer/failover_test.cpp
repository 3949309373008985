// Instance names through a browser responder on loopback, and the failover
// loop over listeners that drop every connection and the TDS peer.
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "faultpeer.h"
#include "loopback.h"
#include "tdsattr.h"
#include "tdsconnect.h"
#include "tdsfailover.h"
#include "tdslogin.h"
#include "tdsnettest.h"
#include "tdstransact.h"

using namespace tdsw;
using tdspeer::Kind;

namespace {

// Turns each char into one UTF-16 unit without decoding, so the text passed in has to be ASCII. A
// UTF-8 sequence would come out as several wrong units.
std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Listeners that accept and close at once, recording which was reached.
class Droppers {
 public:
  // The thread starts in the body, not in the initializer list, because run() uses stop_, mutex_
  // and order_, which are declared after thread_ and would not be constructed yet.
  explicit Droppers(int count) : listeners_(static_cast<size_t>(count)) {
    thread_ = std::thread([this] { run(); });
  }
  // The join has to come before the members go, since run() still uses the listeners and the
  // mutex. The wait is short: the poll in run() wakes after at most 50 ms and sees stop_.
  ~Droppers() {
    stop_ = true;
    thread_.join();
  }
  // The vector keeps its size after construction, so the index given here is the same number that
  // order() reports for that listener.
  std::string address(int i) const { return listeners_[static_cast<size_t>(i)].address(); }
  // Returns a copy taken under the lock, as run() may still be appending. An entry is made before
  // its connection is reset, so once the driver has seen a drop, that attempt is already in the
  // list.
  std::vector<int> order() {
    std::lock_guard<std::mutex> g(mutex_);
    return order_;
  }

 private:
  void run() {
    while (!stop_) {
      std::vector<pollfd> p;
      // Built in listener order, so p[i] and listeners_[i] belong together in the loop below.
      for (auto& l : listeners_) p.push_back({l.fd(), POLLIN, 0});
      if (poll(p.data(), p.size(), 50) <= 0) continue;
      // One round records its connections by index, not by arrival. That still gives the true
      // order, because the driver moves to the next server only after the current one has dropped
      // it.
      for (size_t i = 0; i < p.size(); i++) {
        if (!(p[i].revents & POLLIN)) continue;
        int fd = listeners_[i].accept();
        if (fd < 0) continue;
        {
          // The lock covers the append alone and ends before the reset. Recording after the reset
          // would let the test read order() without the last attempt.
          std::lock_guard<std::mutex> g(mutex_);
          order_.push_back(static_cast<int>(i));
        }
        zutest::resetClose(fd);
      }
    }
  }
  std::vector<zutest::Listener> listeners_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<int> order_;
};

// The browser service: one datagram in, the scripted reply out.
class Browser {
 public:
  // Binds and reads back the port before the thread starts, so port() is valid as soon as the
  // object exists, and a request sent before the first poll simply waits in the socket's queue.
  explicit Browser(std::string records) : records_(std::move(records)) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still zero, which lets the kernel pick a free one; getsockname
    // then tells which.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  // Joins first, so that run() never polls a closed descriptor. The close also gives up the port,
  // which NoBrowserLeavesTheAddress uses to get a port where nothing listens.
  ~Browser() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(mutex_);
    return requests_;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      // A longer datagram would be cut to 64 bytes; the request the tests expect is a single byte.
      char in[64];
      sockaddr_in from{};
      socklen_t n = sizeof from;
      ssize_t got = recvfrom(fd_, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &n);
      if (got < 0) continue;
      {
        std::lock_guard<std::mutex> g(mutex_);
        requests_.emplace_back(in, static_cast<size_t>(got));
      }
      // The length 3 is given because the header holds zero bytes, and a plain literal would end
      // at the first of them. The same reply goes to every request, whatever it asked.
      const std::string reply = std::string("\x05\x00\x00", 3) + records_;
      sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
    }
  }
  std::string records_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// Saves the global browserPort so that a test can point the look-up at its own Browser, and puts
// it back afterwards. The peer is optional: tests that need a live server call startPeer
// themselves.
class FailoverTest : public TdsTest {
 protected:
  void SetUp() override {
    TdsTest::SetUp();
    useDriverCatalogue();
    saved_ = browserPort;
  }
  // Keeps a failed look-up from costing more than a second.
  void shortLoginTimeOut() { conn->attributes[kSlotLoginTimeout] = 1; }
  void TearDown() override {
    browserPort = saved_;
    // A test that stopped halfway may leave the connection open, so the socket is closed before
    // the peer at its other end is destroyed.
    if (conn->socket) CloseServerConnection(conn);
    peer.reset();
    TdsTest::TearDown();
  }
  // The assertion returns from this helper only; a peer that failed to start marks the test as
  // failed but does not stop the caller.
  void startPeer(tdspeer::Options options = tdspeer::Options()) {
    peer = std::make_unique<tdspeer::Peer>(std::vector<tdspeer::Step>{}, options);
    ASSERT_TRUE(peer->ok());
  }
  // The copy in a local string gives the non-const pointer the ODBC signature wants, and its
  // terminator is what SQL_NTS relies on. No window and SQL_DRIVER_NOPROMPT mean that no dialog
  // can open; the completed string is dropped, as only the return code matters here.
  SQLRETURN driverConnect(const std::string& text) {
    std::u16string in = w(text);
    SQLWCHAR out[1024] = {};
    SQLSMALLINT length = 0;
    return SQLDriverConnectWide(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, out, 1024, &length,
                                SQL_DRIVER_NOPROMPT);
  }
  // Looks for the id as decimal digits in the text that messages() gives for the connection.
  bool has(uint16_t id) const { return messages(conn).find(std::to_string(id)) != std::string::npos; }
  std::string diag() {
    std::string text, state;
    firstNative(SQL_HANDLE_DBC, dbc, &text, &state);
    return messages(conn) + " " + state + " " + text;
  }
  std::unique_ptr<tdspeer::Peer> peer;
  uint16_t saved_ = 0;
};

// The reply lists OTHER on port 1 ahead of SQLEXPRESS on the peer's port, so the login works only
// if the look-up matches the name and does not take the first record. The peer starts first
// because its port goes into the reply.
TEST_F(FailoverTest, InstanceNameBecomesTheBrowsersPort) {
  startPeer();
  Browser browser("ServerName;H;InstanceName;OTHER;tcp;1;;ServerName;H;InstanceName;SQLEXPRESS;tcp;" +
                  std::to_string(peer->port()) + ";;");
  browserPort = browser.port();
  EXPECT_TRUE(SQL_SUCCEEDED(driverConnect("Address=127.0.0.1\\SQLEXPRESS;UID=bob;PWD=pw"))) << diag();
  EXPECT_TRUE(conn->netFlags & kNetLoggedIn);
  EXPECT_EQ(narrow(conn->networkAddress), "127.0.0.1," + std::to_string(peer->port()));
  // One connect sends one request, and that is the single byte 3 with no instance name in it: the
  // choice among the records is made by the driver.
  ASSERT_EQ(browser.requests().size(), 1u);
  EXPECT_EQ(browser.requests()[0], std::string("\x03", 1));
  ASSERT_EQ(tdsw::SQLDisconnect(dbc), SQL_SUCCESS);
}

TEST_F(FailoverTest, UnlistedInstanceFailsTheLogin) {
  startPeer();
  // OTHER carries the peer's real port on purpose. A driver that took the wrong record would reach
  // a live server, and its login would show up in the last check.
  Browser browser("ServerName;H;InstanceName;OTHER;tcp;" + std::to_string(peer->port()) + ";;");
  browserPort = browser.port();
  shortLoginTimeOut();
  EXPECT_EQ(driverConnect("Address=127.0.0.1\\SQLEXPRESS;UID=bob;PWD=pw"), SQL_ERROR);
  EXPECT_TRUE(has(kMsgInstanceUnresolved)) << messages(conn);
  // The comma operator runs waitIdle first, so the peer can settle before its list of logins is
  // read.
  EXPECT_TRUE((peer->waitIdle(5000), peer->requests(Kind::Login)).empty());
}

TEST_F(FailoverTest, NoBrowserLeavesTheAddress) {
  // Nothing listens on the port any more: the refusal comes back at once,
  // and a failed exchange posts nothing.
  {
    Browser gone("");
    browserPort = gone.port();
  }
  // Calls the mapping directly, without a connect, on a keyword table where only the address is
  // filled in. The text must keep its instance part when no port could be found.
  std::vector<AttributeEntry> entries(kKeywordEntries);
  entries[kKeyAddress].flags = kEntryPresent;
  setText(entries[kKeyAddress].text, "127.0.0.1\\X");
  mapInstanceNameToPort(conn, entries.data());
  EXPECT_EQ(narrow(entries[kKeyAddress].text), "127.0.0.1\\X");
  EXPECT_EQ(messages(conn), "");
}

struct OrderCase {
  const char* what;
  const char* keys;   // beyond the address and the list
  std::vector<int> order;  // droppers reached: 0 own, 1 h2, 2 h3
};

class FailoverOrderTest : public FailoverTest, public testing::WithParamInterface<OrderCase> {};

TEST_P(FailoverOrderTest, TriesTheServersInOrder) {
  Droppers d(3);
  // The value carries over from one connect to the next, so it is set here to make the balanced
  // order repeatable whatever ran before.
  FailoverLastServer = 5;  // advanced to 9906: the choices are then 0, 1, 2
  const std::string text = "Address=" + d.address(0) + ";AlternateServers=(Address=\"" + d.address(1) +
                           "\", Address=\"" + d.address(2) + "\");UID=bob;PWD=pw;" + GetParam().keys;
  EXPECT_EQ(driverConnect(text), SQL_ERROR);
  EXPECT_EQ(d.order(), GetParam().order);
  EXPECT_FALSE(has(kMsgFailedOver));
}

// Without retries and balancing the own address is tried twice before the alternates: 0, 0, 1, 2.
// One retry makes two passes over all three, and the own address is then no longer doubled. With
// no LoadBalancing keyword the balanced order applies, each server once.
INSTANTIATE_TEST_SUITE_P(
    Loops, FailoverOrderTest,
    testing::Values(OrderCase{"NoRetriesNoBalancing", "LoadBalancing=0", {0, 0, 1, 2}},
                    OrderCase{"OneRetry", "LoadBalancing=0;ConnectionRetryCount=1;ConnectionRetryDelay=1",
                              {0, 1, 2, 0, 1, 2}},
                    OrderCase{"Balanced", "", {0, 1, 2}}),
    [](const testing::TestParamInfo<OrderCase>& i) { return std::string(i.param.what); });

TEST_F(FailoverTest, ReachesTheAlternateWithAWarning) {
  startPeer();
  Droppers d(2);
  const std::string text = "Address=" + d.address(0) + ";AlternateServers=(Address=\"" + d.address(1) +
                           "\", Address=\"127.0.0.1," + std::to_string(peer->port()) +
                           "\");LoadBalancing=0;UID=bob;PWD=pw";
  EXPECT_EQ(driverConnect(text), SQL_SUCCESS_WITH_INFO) << diag();
  EXPECT_TRUE(has(kMsgFailedOver)) << messages(conn);
  // The dropper at the own address is hit twice and the first alternate once; the third server is
  // the live peer, which records no drop but one login.
  EXPECT_EQ(d.order(), (std::vector<int>{0, 0, 1}));
  ASSERT_EQ(tdsw::SQLDisconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ((peer->waitIdle(5000), peer->requests(Kind::Login)).size(), 1u);
}

// The peer answers at the own address and turns down the password. One login and an untouched
// dropper show that an answered refusal is neither repeated, as a dropped connection at the own
// address would be, nor taken to the alternate.
TEST_F(FailoverTest, AServersRefusalIsNotTriedElsewhere) {
  tdspeer::Options o;
  o.user = "bob";
  o.password = "right";
  startPeer(o);
  Droppers d(1);
  const std::string text = "Address=127.0.0.1," + std::to_string(peer->port()) + ";AlternateServers=(Address=\"" +
                           d.address(0) + "\");LoadBalancing=0;UID=bob;PWD=wrong";
  EXPECT_EQ(driverConnect(text), SQL_ERROR) << diag();
  EXPECT_EQ((peer->waitIdle(5000), peer->requests(Kind::Login)).size(), 1u);
  EXPECT_TRUE(d.order().empty());
}

TEST_F(FailoverTest, ABadListTriesNoServer) {
  startPeer();
  // An unknown keyword, a wrong separator and missing parentheses. The own address is the live
  // peer, so a connect made before the list was parsed would leave a login there.
  for (const char* list : {"(Host=x)", "(Address=a:Address=b)", "Address=a"}) {
    SCOPED_TRACE(list);
    const std::string text =
        "Address=127.0.0.1," + std::to_string(peer->port()) + ";AlternateServers=" + list + ";UID=bob;PWD=pw";
    EXPECT_EQ(driverConnect(text), SQL_ERROR);
    EXPECT_TRUE((peer->waitIdle(5000), peer->requests(Kind::Login)).empty());
  }
  std::u16string text = w("Address=127.0.0.1,1;AlternateServers=(Host=x);UID=bob;PWD=pw");
  SQLWCHAR out[256];
  SQLSMALLINT n = 0;
  ASSERT_EQ(SQLDriverConnectWide(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(&text[0]), SQL_NTS, out, 256, &n,
                                 SQL_DRIVER_NOPROMPT),
            SQL_ERROR);
  // Five characters of SQLSTATE and the terminator.
  SQLWCHAR state[6], message[256];
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQLGetDiagRecWide(SQL_HANDLE_DBC, dbc, 1, state, &native, message, 256, &length), SQL_SUCCESS);
  EXPECT_EQ(narrow(reinterpret_cast<uint16_t*>(state)), "HY000");
  EXPECT_NE(narrow(reinterpret_cast<uint16_t*>(message)).find("Unknown attribute in AlternateServers: Host"),
            std::string::npos)
      << narrow(reinterpret_cast<uint16_t*>(message));
}

// One login time-out bounds the whole connect: servers that accept and
// never answer, tried twice with a pause between the passes, end it within
// the time-out with HYT00, not within the time-out of every attempt.
TEST_F(FailoverTest, EveryAttemptSharesOneLoginTimeOut) {
  // Declared before the connect and kept to the end of the test, so both addresses stay open and
  // mute for as long as the driver tries them.
  zutest::FaultProxy own, alternate;
  own.silent();
  alternate.silent();
  ASSERT_EQ(SQLSetConnectAttrWide(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
  const std::string text = "Address=" + own.address() + ";AlternateServers=(Address=\"" + alternate.address() +
                           "\");LoadBalancing=0;ConnectionRetryCount=2;ConnectionRetryDelay=1;UID=bob;PWD=pw";
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(driverConnect(text), SQL_ERROR);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // The lower bound shows that the driver really waited; it lies a little under 2000 to allow for
  // timer rounding.
  EXPECT_GE(ms, 1900);
  // The 14 s come from three passes over two servers at 2 s each, which is 12 s, and two pauses of
  // 1 s.
  EXPECT_LT(ms, 4000);  // each attempt its own 2 s: 14 s and more
  std::string state;
  firstNative(SQL_HANDLE_DBC, dbc, nullptr, &state);
  EXPECT_EQ(state, "HYT00");
}

// Servers that cannot be reached in each way a host fails: the live
// alternate is reached within the login time-out.
enum class Dead { Refused, Silent, NeverAccepts };

struct DeadPrimaryCase {
  const char* what;
  Dead primary;
  int64_t withinMs;
};

class DeadPrimaryTest : public FailoverTest, public testing::WithParamInterface<DeadPrimaryCase> {};

TEST_P(DeadPrimaryTest, TheLiveAlternateIsReachedWithinTheLoginTimeOut) {
  startPeer();
  // Held outside the switch so that the dead host outlives its case and is still there during the
  // connect; at most one of the two is set.
  std::unique_ptr<zutest::FaultProxy> silent;
  std::unique_ptr<zutest::FullBacklogListener> full;
  std::string primary;
  switch (GetParam().primary) {
    case Dead::Refused: {
      zutest::Listener closed;
      primary = closed.address();
      break;  // closed here: nothing listens on the port
    }
    case Dead::Silent:
      silent = std::make_unique<zutest::FaultProxy>();
      silent->silent();
      primary = silent->address();
      break;
    case Dead::NeverAccepts:
      full = std::make_unique<zutest::FullBacklogListener>();
      ASSERT_TRUE(full->ok());
      primary = full->address();
      break;
  }
  ASSERT_EQ(SQLSetConnectAttrWide(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS);
  const std::string text = "Address=" + primary + ";AlternateServers=(Address=\"127.0.0.1," +
                           std::to_string(peer->port()) + "\");LoadBalancing=0;UID=bob;PWD=pw";
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(driverConnect(text), SQL_SUCCESS_WITH_INFO) << diag();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // For the hanging hosts the bound equals the 5 s login time-out, so the two tries of the own
  // address must leave enough of it for the alternate to log in.
  EXPECT_LT(ms, GetParam().withinMs);
  EXPECT_TRUE(has(kMsgFailedOver)) << messages(conn);
  EXPECT_EQ((peer->waitIdle(5000), peer->requests(Kind::Login)).size(), 1u);
  ASSERT_EQ(tdsw::SQLDisconnect(dbc), SQL_SUCCESS);
}

// The own address is tried twice (no retries, no balancing), then the
// alternate: a refused one is passed at once, a hanging one gets its share.
INSTANTIATE_TEST_SUITE_P(Hosts, DeadPrimaryTest,
                         testing::Values(DeadPrimaryCase{"Refused", Dead::Refused, 1000},
                                         DeadPrimaryCase{"Silent", Dead::Silent, 5000},
                                         DeadPrimaryCase{"NeverAccepts", Dead::NeverAccepts, 5000}),
                         [](const testing::TestParamInfo<DeadPrimaryCase>& i) { return std::string(i.param.what); });

TEST_F(FailoverTest, EveryServerSilentTimesOutWithinTheLoginTimeOut) {
  zutest::FaultProxy own, alternate;
  own.silent();
  alternate.silent();
  zutest::FullBacklogListener full;
  ASSERT_TRUE(full.ok());
  ASSERT_EQ(SQLSetConnectAttrWide(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
  const std::string text = "Address=" + own.address() + ";AlternateServers=(Address=\"" + alternate.address() +
                           "\", Address=\"" + full.address() + "\");UID=bob;PWD=pw";
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(driverConnect(text), SQL_ERROR);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 2900);
  EXPECT_LT(ms, 4000);
  std::string state;
  firstNative(SQL_HANDLE_DBC, dbc, nullptr, &state);
  EXPECT_EQ(state, "HYT00");
  // Each of the three was tried.
  EXPECT_EQ(own.connections() + alternate.connections(), 2u);
}

// The instance look-up counts against the login time-out: a browser that
// never answers leaves the rest of it to the logon.
TEST_F(FailoverTest, TheInstanceLookUpIsPartOfTheLoginTimeOut) {
  zutest::FaultProxy silent;
  silent.silent();
  // A bound port that never answers a datagram.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  // The socket stays bound, so the request is queued and never refused. The look-up has to run
  // into its own time-out, unlike with the closed port in NoBrowserLeavesTheAddress.
  browserPort = ntohs(a.sin_port);
  ASSERT_EQ(SQLSetConnectAttrWide(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(driverConnect("Address=127.0.0.1\\SQLEXPRESS;AlternateServers=(Address=\"" + silent.address() +
                          "\");LoadBalancing=0;UID=bob;PWD=pw"),
            SQL_ERROR);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  close(fd);
  EXPECT_GE(ms, 1900);
  EXPECT_LT(ms, 2800);  // the look-up's second on top of the time-out: 3 s
}

// A browser that answers without the instance: the login fails at once
// with its message, not after the login time-out.
TEST_F(FailoverTest, AnUnknownInstanceFailsAtOnce) {
  Browser browser("ServerName;H;InstanceName;OTHER;tcp;1;;");
  browserPort = browser.port();
  ASSERT_EQ(SQLSetConnectAttrWide(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(driverConnect("Address=127.0.0.1\\SQLEXPRESS;UID=bob;PWD=pw"), SQL_ERROR);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // Far below the 5 s time-out: the reply settles the question, so nothing is left to wait for.
  EXPECT_LT(ms, 1000);
  EXPECT_TRUE(has(kMsgInstanceUnresolved)) << messages(conn);
}

TEST_F(FailoverTest, AListOverItsLimitIsTooLongNotASyntaxError) {
  startPeer();
  // Every entry is well formed and names the live peer, so the length of at least 1100 characters
  // is the only thing wrong with the list.
  std::string list = "(Address=\"127.0.0.1," + std::to_string(peer->port()) + "\"";
  while (list.size() < 1100) list += ", Address=\"127.0.0.1," + std::to_string(peer->port()) + "\"";
  list += ")";
  EXPECT_EQ(driverConnect("Address=127.0.0.1,1;AlternateServers=" + list + ";UID=bob;PWD=pw"), SQL_ERROR);
  EXPECT_TRUE(has(kMsgAlternateTooLong)) << messages(conn);
  // Cutting the list to its limit and then parsing it would lose the closing parenthesis and show
  // up as a syntax error instead.
  EXPECT_FALSE(has(kMsgAlternateSyntax)) << messages(conn);
  EXPECT_TRUE((peer->waitIdle(5000), peer->requests(Kind::Login)).empty());
}

}  // namespace
