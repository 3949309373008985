// A read and a write buffer over a socket without a peer, with the
// converters the string primitives use.
#pragma once
#include <string>

#include "scriptsock.h"
#include "tnspeer.h"
#include "ttcnetbuffer.h"
#include "zucharconv.h"
#include "zuconvcache.h"
#include "zutestenv.h"

class TTCBufferTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    ASSERT_EQ(cc.initialize(31), 0);
    cache.initialize(8);
    for (TTCNetBuffer* b : {static_cast<TTCNetBuffer*>(&r), static_cast<TTCNetBuffer*>(&w)}) {
      b->converter = &cc;
      b->conversion = &cache;
      b->socket = &sock;
    }
  }
  void TearDown() override {
    cache.clearCache();
    ZuTestEnv::TearDown();
  }
  // The reader over the given wire bytes, handed out piece bytes a read.
  void feed(const std::string& wire, uint32_t piece = 0, uint16_t size = 4086, int32_t charSet = 4) {
    ASSERT_EQ(r.initialize(charSet, size), 0);
    sock.steps.clear();
    sock.asked.clear();
    sock.reads = 0;
    sock.piece = piece;
    sock.give(wire);
  }
  // The payload bytes written so far into the current packet.
  std::string built() const {
    return std::string(reinterpret_cast<const char*>(w.buffer) + 10, w.position - 10);
  }

  CharacterConverter cc;
  ZuICUHandleCache cache{};
  ScriptSock sock;
  TTCNetReadBuffer r;
  TTCNetWriteBuffer w;
};
