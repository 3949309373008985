// The shared socket over TLS against the command-line TLS server, with a CA
// the test makes.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "drdasocket.h"
#include "tlsserver.h"
#include "zusslsock.h"
#include "zutestenv.h"

namespace {

const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.c_str()); }

class DrdaTlsTest : public zutest::TlsFilesSuite<ZuTestEnv> {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    // With the default action, writing to a connection the server has dropped ends the process
    // unless the socket code suppresses the signal.
    signal(SIGPIPE, SIG_DFL);
  }
  void TearDown() override {
    server.stop();
    ZuTestEnv::TearDown();
  }
  void startServer(const char* cert, std::vector<std::string> more = {}) {
    // With -rev the server sends back a received line with its characters reversed, which proves
    // that data went both ways.
    std::vector<std::string> args{"-cert", file(cert), "-key", file("srv.key"), "-rev"};
    args.insert(args.end(), more.begin(), more.end());
    std::string log = home() + "/server.log";
    ASSERT_TRUE(server.start(args, log)) << zutest::readFile(log);
  }
  // Opened as the connection's logon does it: TLS, stores, validation, then the open.
  int open(DrdaSocket& s, const char* hostName = nullptr) {
    EXPECT_EQ(s.initialize(ZU_PROTOCOL_SSL), 0);
    EXPECT_EQ(s.setTrustStore(U(file("ca.pem")), nullptr), 0);
    if (hostName) {
      EXPECT_EQ(s.setHostNameInCertificate(U(hostName)), 0);
    }
    EXPECT_EQ(s.setValidateServerCertificate(1), 0);
    EXPECT_EQ(s.setSSLLibNames(nullptr, nullptr), 0);
    // Five seconds bound the handshake and the reads, so a silent server gives a failed test, not
    // a hang.
    s.tlsSocket()->handshakeTimeoutSec = 5;
    s.tlsSocket()->readTimeoutSec = 5;
    return s.openPipe(U("127.0.0.1," + std::to_string(server.port)), 0, 0);
  }

  zutest::TlsServer server;
};

TEST_F(DrdaTlsTest, TrustedServerConnectsAndCarriesBytes) {
  startServer("server.pem");
  DrdaSocket s;
  ASSERT_EQ(open(s), 0) << errorNumbers();
  EXPECT_EQ(s.protocol, ZU_PROTOCOL_SSL);
  ASSERT_EQ(s.socket->writePipe(U("ping\n"), 5, 0), 0);
  std::string got;
  unsigned char buf[64];
  // A read may deliver part of the line, so pieces are joined until the newline, which stays last:
  // "ping" comes back as "gnip".
  while (got.find('\n') == std::string::npos) {
    uint32_t n = 0;
    ASSERT_EQ(s.socket->readPipe(buf, sizeof buf, &n, 0), 0);
    got.append(reinterpret_cast<char*>(buf), n);
  }
  EXPECT_EQ(got, "gnip\n");
  EXPECT_EQ(s.closePipe(), 0);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(DrdaTlsTest, UntrustedOrMisnamedServersAndOldProtocolsAreRefused) {
  struct Case {
    const char* cert;
    std::vector<std::string> args;
    const char* hostName;
    const char* errors;
  };
  // The first chain ends in a CA outside ca.pem; the second comes from the known CA but does not
  // name localhost; the third has a good certificate on a TLS 1.1 server, where security level 0
  // lets OpenSSL still use that protocol.
  const Case cases[] = {
      {"rogue.pem", {"-cert_chain", file("rogueca.pem")}, nullptr, "7551,7527"},
      {"othername.pem", {}, "localhost", "7568,7527"},
      {"server.pem", {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"}, nullptr, "7527"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cert);
    startServer(c.cert, c.args);
    DrdaSocket s;
    EXPECT_EQ(open(s, c.hostName), -1);
    EXPECT_EQ(errorNumbers(), c.errors);
    EXPECT_EQ(s.socket->isConnected(), 0);
    // The error list and the server are shared by the cases, so both are reset before the next
    // one.
    errors().clear();
    server.stop();
  }
}

}  // namespace
