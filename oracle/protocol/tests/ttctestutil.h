// What the layer's tests share: record texts as plain strings, catalogue
// texts, and a buffer pair wired to a loopback connection with the peer.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "boscatalog.h"
#include "tnspeer.h"
#include "ttcnetbuffer.h"
#include "zucharconv.h"
#include "zuconvcache.h"
#include "zusock.h"

// UTF-16 text with every unit above 0x7F shown as "?"; "(null)" for none.
inline std::string narrow(const unsigned short* t) {
  std::string s;
  if (!t) return "(null)";
  for (; *t; t++) s += *t < 0x80 ? static_cast<char>(*t) : '?';
  return s;
}

// A message of the process-wide catalogue.
inline std::string catalogue(uint16_t id) {
  unsigned char buffer[2048];
  LoadString(nullptr, id, buffer, sizeof buffer);
  return reinterpret_cast<char*>(buffer);
}

// The converters and the socket of one connection with the peer.
struct PeerLink {
  PeerLink() {
    cc.initialize(31);
    cache.initialize(8);
  }
  ~PeerLink() {
    tcp.closePipe();
    cache.clearCache();
  }
  // Connects and gives both buffers the socket, the converters and a
  // packet of size bytes in ISO-8859-1.
  ::testing::AssertionResult open(tnspeer::Peer& peer, TTCNetReadBuffer& r, TTCNetWriteBuffer& w, uint16_t size) {
    if (!peer.ok()) return ::testing::AssertionFailure() << "no listener";
    if (tcp.openPipe(reinterpret_cast<const unsigned char*>(peer.address().c_str())) != 0)
      return ::testing::AssertionFailure() << "no connection";
    for (TTCNetBuffer* b : {static_cast<TTCNetBuffer*>(&r), static_cast<TTCNetBuffer*>(&w)}) {
      b->converter = &cc;
      b->conversion = &cache;
      b->socket = &tcp;
    }
    if (r.initialize(4, size) || w.initialize(4, size)) return ::testing::AssertionFailure() << "no buffers";
    return ::testing::AssertionSuccess();
  }

  CharacterConverter cc;
  ZuICUHandleCache cache{};
  ZuTCPIP tcp;
};
