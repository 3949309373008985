// A request's connection state over a socket without a peer: replies are
// given as bytes, the reply buffer takes them whole.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "drdacommunication.h"
#include "drdanetreadbuffer.h"
#include "drdanetwritebuffer.h"
#include "drdapeer.h"
#include "drdarequest.h"
#include "ownedtext.h"
#include "scriptsock.h"
#include "zucharconv.h"
#include "zumemory.h"
#include "zutestenv.h"

inline drdapeer::Bytes be16(unsigned v) { return drdapeer::u16(v); }

// Reply DSSs in a chain, one payload each.
inline drdapeer::Bytes chainOf(std::vector<drdapeer::Bytes> payloads) {
  std::vector<drdapeer::Dss> dsss;
  for (drdapeer::Bytes& p : payloads) {
    drdapeer::Dss d;
    d.payload = p;
    dsss.push_back(d);
  }
  return drdapeer::chain(dsss);
}

// Counts the closes the reply walk asks for.
class ClosingSock : public ScriptSock {
 public:
  int closePipe() override {
    closes++;
    return 0;
  }
  int closes = 0;
};

// What the walk tells the owning connection.
class RecordingHooks : public DrdaConnectionHooks {
 public:
  void endUnitOfWork(int rolledBack) override { ended.push_back(rolledBack); }
  int reconnectWithAlternateSBC() override {
    reconnects++;
    return reconnectResult;
  }
  std::vector<int> ended;
  int reconnects = 0;
  int reconnectResult = 1;
};

class RequestEnv : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    ASSERT_EQ(cc.initialize(31), 0);
    r.converter = &cc;
    w.converter = &cc;
    ASSERT_EQ(r.initialize(), 0);
    ASSERT_EQ(w.initialize(), 0);
    r.socket = &sock;
    w.socket = &sock;
    // A server of Linux, UNIX and Windows at SQLAM 7 with UTF-8 texts.
    comm.serverInfoSet = 1;
    comm.serverClass = DRDA_CLASS_LINUX;
    comm.sqlamLevel = 7;
    comm.ddmCcsid = 1208;
    comm.hooks = &hooks;
    r.defaultSbcsCcsid = r.defaultMbcsCcsid = 1208;
  }
  // The texts of the layer and the test texts with server values.
  void useTestCatalogue() { useModuleCatalogue("drdaprotocol", DRDA_TEST_FRAGMENTS); }
  // Buffers a reply as if it had come off the wire.
  void reply(const drdapeer::Bytes& wire) {
    sock.steps.clear();
    sock.give(wire);
    int pending = 0;
    ASSERT_EQ(r.bufferReply(0, &pending), 0);
  }
  static std::string text(ZuError* e) { return reinterpret_cast<const char*>(e->getErrorText()); }
  // The chain the writer holds, as sent.
  std::vector<drdapeer::ParsedDss> sent() {
    sock.written.clear();
    EXPECT_EQ(w.sendRequest(1, 0, &r), 0) << errorNumbers();
    std::vector<drdapeer::ParsedDss> chain;
    size_t used = 0;
    std::string why;
    EXPECT_TRUE(drdapeer::parseChain(sock.written, &chain, &used, &why)) << why;
    return chain;
  }

  CharacterConverter cc;
  ClosingSock sock;
  DrdaNetReadBuffer r;
  DrdaNetWriteBuffer w;
  DrdaCommunication comm{nullptr, &r, &w};
  RecordingHooks hooks;
};
