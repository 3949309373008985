// The TLS socket against the command-line TLS server, with certificates,
// an encrypted key and PKCS#12 stores made by the command-line tool.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "tlsserver.h"
#include "zucallmapper.h"
#include "zusslsock.h"
#include "zutestenv.h"

namespace {

using zutest::kKeyPassword;
using zutest::kOpenssl;
using zutest::kP12Password;
using zutest::kTrustPassword;
using zutest::readFile;
using zutest::TlsServer;

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// A loopback listener that, unless a test accepts on it, never answers: the
// kernel completes the connection and nothing more comes.
using SilentListener = zutest::Listener;

std::string address(int port, const char* host = "127.0.0.1") { return std::string(host) + "," + std::to_string(port); }

class TlsSockTest : public zutest::TlsFilesSuite<ZuTestEnv> {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    signal(SIGPIPE, SIG_DFL);  // a SIGPIPE that gets through ends the test program
  }
  void TearDown() override {
    server.stop();
    ZuTestEnv::TearDown();
  }

  std::string log() const { return home() + "/server.log"; }

  // A server with the given certificate, reversing each line it gets.
  void startServer(const char* cert, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"-cert", file(cert), "-key", file("srv.key")};
    args.insert(args.end(), more.begin(), more.end());
    ASSERT_TRUE(server.start(args, log())) << readFile(log());
  }

  std::unique_ptr<ZuSSLSock> makeSocket(const char* trust = "ca.pem") {
    ZuSock* s = ZuSock::createSocket(ZU_PROTOCOL_SSL);
    EXPECT_NE(nullptr, s);
    EXPECT_EQ(ZU_PROTOCOL_SSL, s->getProtocolType());
    std::unique_ptr<ZuSSLSock> sock(static_cast<ZuSSLSock*>(s));
    sock->handshakeTimeoutSec = 5;
    sock->readTimeoutSec = 5;  // no test waits for ever
    if (trust) {
      EXPECT_EQ(0, sock->setTrustStore(U(file(trust).c_str()), nullptr));
    }
    return sock;
  }

  int open(ZuSSLSock& sock, const char* host = "127.0.0.1") {
    return sock.openPipe(U(address(server.port, host).c_str()));
  }

  // One line through the reversing server.
  std::string roundTrip(ZuSSLSock& sock) {
    const char line[] = "ping\n";
    if (sock.writePipe(U(line), 5, 0) != 0) return "write failed";
    std::string got;
    unsigned char buf[256];
    while (got.find('\n') == std::string::npos) {
      uint32_t n = 0;
      int rc = sock.readPipe(buf, sizeof buf, &n, 0);
      if (rc != 0) return "read failed " + std::to_string(rc);
      got.append(reinterpret_cast<char*>(buf), n);
    }
    return got;
  }

  std::string state(ZUSIZE_T i) {
    ZuError* e = errors().errorAt(i);
    return e ? narrow(e->state) : "";
  }

  TlsServer server;
};


TEST_F(TlsSockTest, VerifiedServerCarriesDataBothWays) {
  startServer("server.pem", {"-rev"});
  auto sock = makeSocket();
  ASSERT_EQ(0, open(*sock)) << errorNumbers();
  EXPECT_EQ(1, sock->isConnected());
  EXPECT_EQ("gnip\n", roundTrip(*sock));
  std::string version = sock->protocolVersion();
  EXPECT_TRUE(version == "TLSv1.3" || version == "TLSv1.2") << version;
  EXPECT_EQ(0, sock->closePipe());
  EXPECT_EQ(0, sock->isConnected());
  // A second open reuses the context with a new connection.
  ASSERT_EQ(0, open(*sock)) << errorNumbers();
  EXPECT_EQ("gnip\n", roundTrip(*sock));
  sock->closePipe();
  // Another socket binds the same libraries through the mappers already made.
  uint32_t mappers = zuCallMapperCacheCount();
  auto other = makeSocket();
  ASSERT_EQ(0, open(*other)) << errorNumbers();
  EXPECT_EQ("gnip\n", roundTrip(*other));
  EXPECT_EQ(mappers, zuCallMapperCacheCount());
  EXPECT_EQ("", errorNumbers());
}

TEST_F(TlsSockTest, ValidationWithoutTrustStoreIsRefusedAndClosed) {
  SilentListener listener;
  auto sock = makeSocket(nullptr);
  EXPECT_EQ(-1, sock->openPipe(U(listener.address().c_str())));
  ASSERT_EQ("7532", errorNumbers());
  EXPECT_EQ("28000", state(0));
  EXPECT_EQ(0, sock->isConnected());
  EXPECT_EQ(-1, sock->socketDescriptor());
}

TEST_F(TlsSockTest, UntrustedServersAreRefused) {
  struct Case {
    const char* cert;
    std::vector<std::string> chain;
    const char* errors;
  } cases[] = {
      {"self.pem", {}, "7550,7527"},                                     // self-signed server certificate
      {"rogue.pem", {"-cert_chain", file("rogueca.pem")}, "7551,7527"},  // chain ends in an unknown root
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cert);
    startServer(c.cert, c.chain);
    auto sock = makeSocket();
    EXPECT_EQ(-1, open(*sock));
    EXPECT_EQ(c.errors, errorNumbers());
    // The verification's own record and the handshake's.
    EXPECT_EQ("08001", state(0));
    EXPECT_EQ("08001", state(errors().getCount() - 1));
    EXPECT_EQ(0, sock->isConnected());
    errors().clear();
    server.stop();
  }
}

TEST_F(TlsSockTest, HostNameIsAlwaysCheckedWithTheLibrarysMatching) {
  struct Case {
    const char* cert;
    const char* hostName;  // null: none set
    const char* connectTo;
    bool accepted;
  } cases[] = {
      {"server.pem", nullptr, "127.0.0.1", true},  // the host connected to, against the address names
      {"server.pem", "localhost", "127.0.0.1", true},     {"server.pem", "LOCALHOST", "127.0.0.1", true},
      {"server.pem", "#SERVERNAME#", "localhost", true},  {"server.pem", "otherhost", "127.0.0.1", false},
      {"server.pem", "local", "127.0.0.1", false},         // whole names only
      {"cnonly.pem", "localhost", "127.0.0.1", true},      // no DNS name at all: the common name counts
      {"cnonly.pem", nullptr, "127.0.0.1", false},         // and it is no address
      {"othername.pem", "localhost", "127.0.0.1", false},  // DNS names present: the common name does not count
      {"othername.pem", "otherhost", "127.0.0.1", true},
  };
  const char* running = "";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cert) + " " + (c.hostName ? c.hostName : "(none)") + " " + c.connectTo);
    if (std::string(running) != c.cert) {
      server.stop();
      startServer(c.cert, {"-rev"});
      running = c.cert;
    }
    auto sock = makeSocket();
    if (c.hostName) {
      ASSERT_EQ(0, sock->setCertificateHostName(U(c.hostName)));
    }
    int rc = open(*sock, c.connectTo);
    if (c.accepted) {
      EXPECT_EQ(0, rc) << errorNumbers();
      EXPECT_EQ("gnip\n", roundTrip(*sock));
      EXPECT_EQ("", errorNumbers());
    } else {
      EXPECT_EQ(-1, rc);
      EXPECT_EQ("7568,7527", errorNumbers());
      EXPECT_EQ("28000", state(0));
      EXPECT_EQ(0, sock->isConnected());
      // The mismatch is posted even when the owner asked for no errors.
      errors().clear();
      sock->reportErrors = 0;
      EXPECT_EQ(-1, open(*sock, c.connectTo));
      EXPECT_EQ("7568", errorNumbers());
    }
    sock->closePipe();
    errors().clear();
  }
}

TEST_F(TlsSockTest, SecondOpenWithoutCloseReplacesTheConnection) {
  startServer("server.pem", {"-rev"});
  auto sock = makeSocket();
  ASSERT_EQ(0, open(*sock)) << errorNumbers();
  EXPECT_EQ("gnip\n", roundTrip(*sock));
  // The first connection's TLS state is released (the leak checker sees it otherwise).
  ASSERT_EQ(0, open(*sock)) << errorNumbers();
  EXPECT_EQ("gnip\n", roundTrip(*sock));
  sock->closePipe();
  EXPECT_EQ("", errorNumbers());
}

TEST_F(TlsSockTest, ServerNameIsSentForNamesButNotForAddresses) {
  std::string trace = home() + "/trace.log";
  startServer("server.pem", {"-rev", "-trace", "-msgfile", trace});
  {
    auto sock = makeSocket();
    ASSERT_EQ(0, sock->setCertificateHostName(U("localhost")));
    ASSERT_EQ(0, open(*sock)) << errorNumbers();
    EXPECT_EQ("gnip\n", roundTrip(*sock));
  }
  std::string text = readFile(trace);
  EXPECT_EQ(1, countOf(text, "extension_type=server_name(0)")) << text.substr(0, 4000);
  EXPECT_NE(std::string::npos, text.find("localhost"));
  {
    auto sock = makeSocket();  // default: the address itself is checked, and no name is sent
    ASSERT_EQ(0, open(*sock)) << errorNumbers();
    EXPECT_EQ("gnip\n", roundTrip(*sock));
  }
  EXPECT_EQ(1, countOf(readFile(trace), "extension_type=server_name(0)"));
}

TEST_F(TlsSockTest, WithoutValidationAnyCertificateAndNameIsAccepted) {
  startServer("self.pem", {"-rev"});
  auto sock = makeSocket(nullptr);
  sock->validateServerCertificate = 0;
  ASSERT_EQ(0, sock->setCertificateHostName(U("otherhost")));
  ASSERT_EQ(0, open(*sock)) << errorNumbers();
  EXPECT_EQ("gnip\n", roundTrip(*sock));
  EXPECT_EQ("", errorNumbers());
}

TEST_F(TlsSockTest, SilentPeerEndsTheHandshakeAfterTheTimeOut) {
  SilentListener listener;
  auto sock = makeSocket(nullptr);
  sock->validateServerCertificate = 0;
  sock->handshakeTimeoutSec = 1;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, sock->openPipe(U(listener.address().c_str())));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ("7529", errorNumbers());
  EXPECT_EQ("08001", state(0));
  EXPECT_GE(seconds, 0.9);
  EXPECT_LT(seconds, 5.0);
  EXPECT_EQ(0, sock->isConnected());
}

TEST_F(TlsSockTest, WritesGoInPiecesOf16300Bytes) {
  std::string records = home() + "/records.log";
  startServer("server.pem", {"-msg", "-msgfile", records});
  auto sock = makeSocket();
  ASSERT_EQ(0, open(*sock)) << errorNumbers();
  // The trace shows the data once, as the caller wrote it.
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  ASSERT_EQ(0, chdir(home().c_str()));
  sock->setLogging(ZU_TRACE_SUMMARY_ONLY);
  ASSERT_EQ(0, chdir(cwd));
  std::vector<unsigned char> data(32600, 'x');
  ASSERT_EQ(0, sock->writePipe(data.data(), static_cast<uint32_t>(data.size()), 0));
  sock->setLogging(0);
  EXPECT_EQ("Sending 32600 bytes\n", readFile(home() + "/0.out"));
  // A TLS 1.3 record of 16300 bytes is 16317 long with type and tag: 0x3fbd.
  const std::string full = "17 03 03 3f bd";
  for (int i = 0; i < 150 && countOf(readFile(records), full) < 2; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::string text = readFile(records);
  EXPECT_EQ(2, countOf(text, full));
  EXPECT_EQ(0, countOf(text, "17 03 03 40 11"));  // no record of the library's own 16384-byte size
  EXPECT_EQ("", errorNumbers());
}

TEST_F(TlsSockTest, ClientCertificatesFromKeyStores) {
  struct Case {
    const char* store;
    const char* storePassword;
    const char* keyPassword;
    const char* result;  // round trip, or the errors of a refused open
  } cases[] = {
      {"client.p12", kP12Password, nullptr, "gnip\n"},     {"client-enc.pem", nullptr, kKeyPassword, "gnip\n"},
      {"client.p12", "wrong-p12-Secret", nullptr, "7566"}, {"client-enc.pem", nullptr, "wrong-key-Secret", "7566"},
      {nullptr, nullptr, nullptr, "read failed -1"},  // the server wants a certificate
  };
  useLibraryCatalogue();
  startServer("server.pem", {"-rev", "-Verify", "1", "-CAfile", file("ca.pem")});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.store ? c.store : "(none)") + " " + (c.storePassword ? c.storePassword : "") +
                 (c.keyPassword ? c.keyPassword : ""));
    auto sock = makeSocket();
    if (c.store) {
      ASSERT_EQ(0, sock->setKeyStore(U(file(c.store).c_str()), U(c.storePassword ? c.storePassword : ""),
                                     U(c.keyPassword ? c.keyPassword : "")));
    }
    int rc = open(*sock);
    if (std::string(c.result).find("7566") == 0) {
      EXPECT_EQ(-1, rc);
      EXPECT_EQ(c.result, errorNumbers());
      EXPECT_EQ("28000", state(0));
      EXPECT_EQ(0, sock->isConnected());
    } else {
      ASSERT_EQ(0, rc) << errorNumbers();
      EXPECT_EQ(c.result, roundTrip(*sock)) << errorNumbers();
    }
    for (ZUSIZE_T i = 0; i < errors().getCount(); i++) {
      std::string text = narrow(errors().errorAt(i)->getErrorTextW());
      EXPECT_FALSE(text.empty());
      EXPECT_EQ(std::string::npos, text.find("Secret")) << text;
    }
    errors().clear();
  }
}

TEST_F(TlsSockTest, TrustStores) {
  struct Case {
    const char* store;
    const char* password;
    const char* errors;
  } cases[] = {
      {"trust.p12", kTrustPassword, ""},
      {"trust.p12", "wrong-trust-Secret", "7532"},
      {"srv.key", nullptr, "7532"},  // neither PKCS#12 nor certificates
      {"rogueca.pem", nullptr, "7552,7527"},
  };
  startServer("server.pem", {"-rev"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store);
    auto sock = makeSocket(nullptr);
    ASSERT_EQ(0, sock->setTrustStore(U(file(c.store).c_str()), c.password ? U(c.password) : nullptr));
    int rc = open(*sock);
    EXPECT_EQ(c.errors, errorNumbers());
    if (!*c.errors) {
      EXPECT_EQ(0, rc);
      EXPECT_EQ("gnip\n", roundTrip(*sock));
    } else {
      EXPECT_EQ(-1, rc);
    }
    errors().clear();
  }
}

TEST_F(TlsSockTest, EveryMethodCodeMeansTls12OrLater) {
  SilentListener listener;
  for (int code : {0, 1, 7, -1}) {  // SSLv2, SSLv3, unknown
    SCOPED_TRACE(code);
    auto sock = makeSocket();
    sock->methodCode = code;
    EXPECT_EQ(-1, sock->openPipe(U(listener.address().c_str())));
    EXPECT_EQ("7531", errorNumbers());
    EXPECT_EQ("08001", state(0));
    errors().clear();
  }
  // TLS 1.0 asked for: TLS 1.2 or later is what it gets.
  startServer("server.pem", {"-rev"});
  for (int code : {2, 3, 4}) {
    SCOPED_TRACE(code);
    auto sock = makeSocket();
    sock->methodCode = code;
    ASSERT_EQ(0, open(*sock)) << errorNumbers();
    std::string version = sock->protocolVersion();
    EXPECT_TRUE(version == "TLSv1.3" || version == "TLSv1.2") << version;
  }
  // A server that offers only TLS 1.1 is refused.
  server.stop();
  startServer("server.pem", {"-rev", "-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"});
  auto sock = makeSocket();
  sock->methodCode = 2;
  EXPECT_EQ(-1, open(*sock));
  EXPECT_EQ("7527", errorNumbers());
}

TEST_F(TlsSockTest, ShortWaitAndReadTimeOutKeepTheConnectionUsable) {
  startServer("server.pem", {"-rev"});
  auto sock = makeSocket();
  ASSERT_EQ(0, open(*sock)) << errorNumbers();
  unsigned char buf[64];
  uint32_t n = 99;
  EXPECT_EQ(-3, sock->readPipe(buf, sizeof buf, &n, 1));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(1, sock->shortWaitHasExpired());
  sock->readTimeoutSec = 1;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(-2, sock->readPipe(buf, sizeof buf, &n, 0));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 0.9);
  EXPECT_EQ(0, sock->shortWaitHasExpired());
  EXPECT_EQ("gnip\n", roundTrip(*sock));
  EXPECT_EQ("", errorNumbers());
}

// A cancel writes from another thread while the statement's read waits:
// the write must not wait for the read, and the read gets the answer.
TEST_F(TlsSockTest, AWriteFromAnotherThreadGoesOutWhileAReadWaits) {
  startServer("server.pem", {"-rev"});
  auto sock = makeSocket();
  ASSERT_EQ(0, open(*sock)) << errorNumbers();
  sock->readTimeoutSec = 0;  // the read waits as long as it takes
  std::string got;
  int readResult = 99;
  std::thread reader([&] {
    unsigned char buf[64];
    while (got.find('\n') == std::string::npos) {
      uint32_t n = 0;
      if ((readResult = sock->readPipe(buf, sizeof buf, &n, 0)) != 0) return;
      got.append(reinterpret_cast<char*>(buf), n);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(0, sock->writePipe(U("abc\n"), 4, 0));
  reader.join();
  EXPECT_EQ(0, readResult);
  EXPECT_EQ("cba\n", got);
  EXPECT_EQ("gnip\n", roundTrip(*sock));
}

TEST_F(TlsSockTest, AFullPieceWithNothingAfterItIsReturnedAtOnce) {
  startServer("server.pem", {"-rev"});
  auto sock = makeSocket();
  ASSERT_EQ(0, open(*sock)) << errorNumbers();
  // The reversed line comes back as exactly one piece of 16300 bytes.
  std::string line(16299, 'a');
  line += "\n";
  ASSERT_EQ(0, sock->writePipe(U(line.c_str()), static_cast<uint32_t>(line.size()), 0));
  std::vector<unsigned char> buf(3 * ZuSSLSock::PIECE);
  std::string got;
  auto start = std::chrono::steady_clock::now();
  while (got.size() < line.size()) {
    uint32_t n = 0;
    ASSERT_EQ(0, sock->readPipe(buf.data(), static_cast<uint32_t>(buf.size()), &n, 0)) << errorNumbers();
    got.append(reinterpret_cast<char*>(buf.data()), n);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(line, got);
  EXPECT_LT(seconds, 2.0);  // no further read waited for data that never comes
}

TEST_F(TlsSockTest, PeerGoneReadsAsLost) {
  startServer("server.pem", {"-rev"});
  auto sock = makeSocket();
  ASSERT_EQ(0, open(*sock)) << errorNumbers();
  EXPECT_EQ("gnip\n", roundTrip(*sock));
  server.stop();
  unsigned char buf[64];
  uint32_t n = 0;
  EXPECT_EQ(-13, sock->readPipe(buf, sizeof buf, &n, 0));
  ASSERT_EQ("7503", errorNumbers());
  EXPECT_EQ("08S01", state(0));
  EXPECT_EQ(0, sock->isConnected());
  EXPECT_EQ(0, sock->closePipe());
}

TEST_F(TlsSockTest, WritesToAGonePeerDoNotRaiseSigpipe) {
  startServer("server.pem", {"-rev"});
  auto sock = makeSocket();
  ASSERT_EQ(0, open(*sock)) << errorNumbers();
  EXPECT_EQ("gnip\n", roundTrip(*sock));
  server.stop();
  // The first send draws the peer's reset; the sends after it fail with EPIPE,
  // which would end the process (SIGPIPE is at its default here).
  std::vector<unsigned char> data(16300, 'y');
  int rc = 0;
  for (int i = 0; i < 20 && rc == 0; i++) {
    rc = sock->writePipe(data.data(), static_cast<uint32_t>(data.size()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(-1, rc);
  EXPECT_EQ("5,7533", errorNumbers());
  EXPECT_EQ("08S01", state(1));
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  EXPECT_EQ(0, sigismember(&mask, SIGPIPE));  // the thread's mask is as it was
  EXPECT_EQ(0, sock->closePipe());
}

TEST_F(TlsSockTest, UseWithoutConnectionAndMissingLibraries) {
  auto sock = makeSocket();
  unsigned char buf[8];
  uint32_t n = 0;
  EXPECT_EQ(-13, sock->readPipe(buf, sizeof buf, &n, 0));
  EXPECT_EQ(-13, sock->writePipe(U("x"), 1, 0));
  EXPECT_EQ("7503,7503", errorNumbers());
  errors().clear();

  SilentListener listener;
  auto missing = makeSocket();
  missing->setSSLLibName(U("/nonexistent/libssl-missing.so.3"));
  EXPECT_EQ(-1, missing->openPipe(U(listener.address().c_str())));
  EXPECT_EQ("2733,7530", errorNumbers());
  EXPECT_EQ("08001", state(1));
  EXPECT_EQ(0, missing->isConnected());
}

TEST_F(TlsSockTest, OutOfMemory) {
  zuAllocSeam::failAfter(0);
  EXPECT_EQ(nullptr, ZuSock::createSocket(ZU_PROTOCOL_SSL));
  EXPECT_EQ("30190*", errorNumbers());
  zuAllocSeam::reset();
  errors().clear();
  auto sock = makeSocket(nullptr);
  zuAllocSeam::failAfter(0);
  EXPECT_EQ(1, sock->setTrustStore(U("trust.p12"), U("pw")));
  EXPECT_EQ(1, sock->setKeyStore(U("key.p12"), U("pw"), nullptr));
  EXPECT_EQ(1, sock->setCertificateHostName(U("db1")));
  EXPECT_EQ(-1, sock->openPipe(U("127.0.0.1,1")));
  EXPECT_EQ("30190*", errorNumbers());
  zuAllocSeam::reset();
}

TEST_F(TlsSockTest, VerificationCodesMapOnlySuccessToAccepted) {
  struct Case {
    long code;
    int accepted;
    uint16_t number;
  } cases[] = {{0, 1, 0},    {2, 0, 7534},  {18, 0, 7550}, {19, 0, 7551}, {28, 0, 7560}, {29, 0, 7561}, {32, 0, 7564},
               {1, 0, 7528}, {33, 0, 7528}, {50, 0, 7565}, {62, 0, 7568}, {64, 0, 7568}, {-1, 0, 7528}, {99, 0, 7528}};
  for (const Case& c : cases) {
    uint16_t number = 1;
    EXPECT_EQ(c.accepted, ZuSSLSock::process_error_code(c.code, &number)) << c.code;
    EXPECT_EQ(c.number, number) << c.code;
  }
}

// A peer on a loopback listener that takes one connection and ends the
// handshake its own way.
enum class Breaker { CloseAtOnce, CloseAfterHello, ResetAfterHello, AnswerWithoutTls };

void breakHandshake(zutest::Listener* listener, Breaker how) {
  int fd = listener->accept();
  if (fd < 0) return;
  if (how != Breaker::CloseAtOnce) {
    struct pollfd q = {fd, POLLIN, 0};
    char hello[4096];
    if (poll(&q, 1, 5000) == 1) (void)!recv(fd, hello, sizeof hello, 0);
  }
  if (how == Breaker::AnswerWithoutTls) {
    const char reply[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
    (void)!send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
  }
  if (how == Breaker::ResetAfterHello)
    zutest::resetClose(fd);
  else
    close(fd);
}

TEST_F(TlsSockTest, PeersThatBreakTheHandshakeAreRefusedAtOnce) {
  struct Case {
    const char* name;
    Breaker how;
  } cases[] = {
      {"closes at once", Breaker::CloseAtOnce},
      {"closes after the hello", Breaker::CloseAfterHello},
      {"resets after the hello", Breaker::ResetAfterHello},
      {"answers without TLS", Breaker::AnswerWithoutTls},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SilentListener listener;
    std::thread peer(breakHandshake, &listener, c.how);
    auto sock = makeSocket(nullptr);
    sock->validateServerCertificate = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, sock->openPipe(U(listener.address().c_str())));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peer.join();
    EXPECT_EQ("7527", errorNumbers());  // a handshake failure, not its time-out
    EXPECT_EQ("08001", state(0));
    EXPECT_LT(seconds, 3.0);  // the handshake time-out is 5 s
    EXPECT_EQ(0, sock->isConnected());
    EXPECT_EQ(-1, sock->socketDescriptor());
    errors().clear();
  }
}

TEST_F(TlsSockTest, AfterResetTheDescriptorIsNotTouched) {
  startServer("server.pem", {"-rev"});
  auto sock = makeSocket();
  sock->readTimeoutSec = 0;  // a read would wait on the descriptor without limit
  ASSERT_EQ(0, open(*sock)) << errorNumbers();
  EXPECT_EQ("gnip\n", roundTrip(*sock));
  int fd = sock->socketDescriptor();
  ASSERT_GE(fd, 0);
  struct timeval limit = {2, 0};  // a faulty read fails instead of hanging the test
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sock->reset();
  // The descriptor is the caller's now: the TLS socket neither reads nor writes it.
  unsigned char buf[64];
  uint32_t n = 99;
  EXPECT_EQ(-13, sock->writePipe(U("ping\n"), 5, 0));
  EXPECT_EQ(-13, sock->readPipe(buf, sizeof buf, &n, 0));
  EXPECT_EQ(0u, n);
  EXPECT_EQ("7503,7503", errorNumbers());
  EXPECT_EQ(0, sock->isConnected());
  struct pollfd p = {fd, POLLIN, 0};
  EXPECT_EQ(0, poll(&p, 1, 300));  // no line went out, so no reversed line comes back
  EXPECT_EQ(0, sock->closePipe());
  EXPECT_NE(-1, fcntl(fd, F_GETFD));  // and it is still open
  close(fd);
}

TEST_F(TlsSockTest, WritesToAGonePeerLeaveACallersBlockedSigpipeAlone) {
  startServer("server.pem", {"-rev"});
  auto sock = makeSocket();
  ASSERT_EQ(0, open(*sock)) << errorNumbers();
  EXPECT_EQ("gnip\n", roundTrip(*sock));
  server.stop();
  sigset_t pipeOnly, before, after, pending;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &before);
  std::vector<unsigned char> data(16300, 'y');
  int rc = 0;
  for (int i = 0; i < 20 && rc == 0; i++) {
    rc = sock->writePipe(data.data(), static_cast<uint32_t>(data.size()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  sigpending(&pending);
  int pipePending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, nullptr, &after);
  if (pipePending) {  // take it off before the mask returns, or it ends the test program
    struct timespec zero = {0, 0};
    sigtimedwait(&pipeOnly, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  EXPECT_EQ(-1, rc);
  EXPECT_EQ("5,7533", errorNumbers());
  EXPECT_EQ(0, pipePending);               // no SIGPIPE was raised at all
  EXPECT_EQ(1, sigismember(&after, SIGPIPE));  // the caller's mask is kept
  EXPECT_EQ(0, sock->closePipe());
}

}  // namespace
