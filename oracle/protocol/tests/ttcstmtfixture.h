// A statement on a session whose socket is scripted: requests are
// collected, replies handed out as given.
#pragma once
#include <gtest/gtest.h>

#include "ttcsession.h"
#include "ttcstmt.h"

// Lets a test encode values into a packet or feed reply payloads to a statement, both without a
// server, on the base fixture's session.
class CodecTest : public SessionTest {
 // Written requests: the packets in sock.written.

 protected:
  void SetUp() override {
    SessionTest::SetUp();
    server.socket = &sock;
    cache.initialize(8);
    server.readBuffer.converter = &cc;
    server.readBuffer.conversion = &cache;
    server.connData = &data;
    // Not above 99999, so callBuffer and processTTIOError expect no extra SB4 in status and error
    // replies.
    server.serverVersion = 92040;
    ASSERT_EQ(stmt.oOpenRefCur(), 0);
    stmt.writeBuffer.startPacket(tns::kData);
    stmt.cursorType = kCursorOall8;
    server.connected = 1;
  }
  void TearDown() override {
    server.connected = 0;
    // The session owns its socket, so this member must be detached before the server's destructor
    // could delete it.
    server.socket = nullptr;
    cache.clearCache();
    SessionTest::TearDown();
  }
  tnspeer::Bytes built() const {
    // Packet header and data flags fill the first 10 bytes: position 13 yields 3 bytes.
    return tnspeer::Bytes(reinterpret_cast<const char*>(stmt.writeBuffer.buffer) + 10, stmt.writeBuffer.position - 10);
  }
  tnspeer::Bytes encode(unsigned char type, const tnspeer::Bytes& slot, int32_t length, unsigned char form = 1) {
    stmt.writeBuffer.startPacket(tns::kData);
    rc = stmt.setDataToBuffer(type, form, reinterpret_cast<const unsigned char*>(slot.data()), length);
    return built();
  }
  void feed(const tnspeer::Bytes& payload) { sock.give(tnspeer::dataPacket(payload)); }
  uint32_t lastMessage() { return last() ? last()->getMessageId() : 0; }

  ScriptSock sock;
  ZuICUHandleCache cache{};
  TTCStmt stmt{&server};
  int16_t rc = 0;
};

