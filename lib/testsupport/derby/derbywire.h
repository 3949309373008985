// A test's own connection to Derby: the driver's socket and buffers, opened
// on one of the environment's servers (or on a proxy in front of one).
#pragma once
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "derbyserver.h"
#include "drdanetreadbuffer.h"
#include "drdanetwritebuffer.h"
#include "drdasocket.h"
#include "zucharconv.h"
#include "zusslsock.h"
#include "zutestenv.h"

namespace drdatest {

class DerbyWireTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    ASSERT_NE(DerbyEnvironment::instance(), nullptr);
    ASSERT_EQ(cc.initialize(31), 0);
    r.converter = w.converter = &cc;
    ASSERT_EQ(r.initialize(), 0);
    ASSERT_EQ(w.initialize(), 0);
  }
  void TearDown() override {
    wire.closePipe();
    if (!oldDir_.empty()) {
      EXPECT_EQ(chdir(oldDir_.c_str()), 0);
    }
    oldDir_.clear();
    ZuTestEnv::TearDown();
  }
  // TLS trusts the environment's CA. With trace set the socket's wire trace
  // goes to <home>/N.out: the current directory is home() until the end.
  int open(int protocol, int port, bool trace = false) {
    if (wire.initialize(protocol)) return 1;
    if (protocol == ZU_PROTOCOL_SSL) {
      const std::string ca = DerbyEnvironment::instance()->caFile();
      if (wire.setTrustStore(reinterpret_cast<const unsigned char*>(ca.c_str()), nullptr)) return 1;
      wire.setValidateServerCertificate(1);
      wire.tlsSocket()->handshakeTimeoutSec = 10;
    }
    if (trace) {
      char cwd[PATH_MAX];
      if (oldDir_.empty() && getcwd(cwd, sizeof cwd)) oldDir_ = cwd;
      if (chdir(home().c_str()) != 0) return 1;
      wire.socket->setLogging(1);
    }
    wire.tcp()->readTimeoutSec = 10;
    std::string address = "127.0.0.1," + std::to_string(port);
    if (wire.openPipe(reinterpret_cast<const unsigned char*>(address.c_str()), 0, 0)) return 1;
    wire.bind(&r);
    wire.bind(&w);
    return 0;
  }
  // A parameter with an EBCDIC text.
  void text(uint16_t codePoint, const char* value) {
    uint32_t p = w.writeCodePoint(codePoint);
    ASSERT_EQ(w.writeEBCDIC(value), 0);
    ASSERT_EQ(w.writeCodePointLen(p, 0), 0);
  }

  CharacterConverter cc;
  DrdaSocket wire;
  DrdaNetReadBuffer r;
  DrdaNetWriteBuffer w;

 private:
  std::string oldDir_;
};

}  // namespace drdatest
