// An Oracle connection whose session talks to the TNS peer over loopback,
// as after a logon to a server of version kPeerVersion.
#pragma once
#include <string>
#include <vector>

#include "or8test.h"
#include "peercursor.h"
#include "peersql.h"
#include "ttctestutil.h"

const uint32_t kPeerVersion = 102010;

// A select list of NAME VARCHAR2(10) and AMOUNT NUMBER(10,2) NOT NULL, and
// the describe call's reply that carries it.
inline std::vector<tnspeer::ColumnInfo> nameAndAmount() {
  tnspeer::ColumnInfo a, b;
  a.type = 1;
  a.maxLength = 10;
  a.name = "NAME";
  b.type = 2;
  b.maxLength = 22;
  b.precision = 10;
  b.scale = 2;
  b.name = "AMOUNT";
  b.nullable = 0;
  return {a, b};
}
inline tnspeer::Bytes describeReply(uint32_t version) {
  return tnspeer::dataPacket(tnspeer::hex("08") + tnspeer::describeInfo(version, nameAndAmount(), false) +
                             tnspeer::cursorStatus(version, 0, 0));
}

class PeerConnTest : public Or8Test {
 protected:
  void SetUp() override {
    Or8Test::SetUp();
    conn->errorHandler = new TTCErrorHandler(nullptr, 106, conn);
    server.errorHandler = conn->errorHandler;
    server.connected = 1;
    server.serverVersion = kPeerVersion;
    server.wireOptimizations[2] = 1;
    server.cachedCursorLimit = 8;
    conn->server = &server;
    conn->connData->serverVersion = kPeerVersion;
    conn->wireProtocolOptimizations = 31;
  }
  void TearDown() override {
    conn->server = nullptr;
    server.connected = 0;
    server.socket = nullptr;
    Or8Test::TearDown();
  }
  ::testing::AssertionResult open(tnspeer::Peer& peer) {
    ::testing::AssertionResult r = link.open(peer, server.readBuffer, server.writeBuffer, 4086);
    server.socket = &link.tcp;
    server.readBuffer.deadline = TTCNetReadBuffer::deadlineAfter(20);
    return r;
  }
  static tnspeer::Bytes error(uint16_t number, const std::string& text) { return tnspeer::serverError(number, text, true); }
  // The script's end, the connection closed first so that the peer need
  // not wait for it.
  ::testing::AssertionResult finish(tnspeer::Peer& peer) {
    link.tcp.closePipe();
    if (peer.finish()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << peer.error();
  }
  static std::vector<std::string> requests(tnspeer::Peer& peer) {
    std::vector<std::string> out;
    for (const tnspeer::Bytes& r : peer.requests()) out.push_back(tnspeer::toHex(r));
    return out;
  }

  PeerLink link;
  TTCServer server;
};
