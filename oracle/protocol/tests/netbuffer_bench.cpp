// Streams 256 MiB of 4086-byte DATA packets from the TNS peer over loopback,
// once through receive and a walk of the TTC primitives over every item
// (UB4s, SB4s and chunked VCS strings that cross packet boundaries), once
// through a plain recv loop over the same bytes; one run each, printed as
// MB/s of wire bytes (wall-clock), with the allocations the layer made per
// packet. A program, not a test: the figures are never a pass/fail gate.
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tnspeer.h"
#include "ttcnetbuffer.h"
#include "zucharconv.h"
#include "zuconvcache.h"
#include "zuerror.h"
#include "zusock.h"

// Benchmark programs do not link the test support library.
const char* BASEHINST = "ttcbench";

// Every malloc of this program and of the archives it links (the link wraps
// the symbol), counted.
static unsigned long g_mallocs = 0;
extern "C" void* __real_malloc(size_t size);
extern "C" void* __wrap_malloc(size_t size) {
  g_mallocs++;
  return __real_malloc(size);
}

namespace {

const uint32_t kPacket = 4086;
const uint64_t kTotal = 256ull << 20;
const uint64_t kPackets = kTotal / kPacket;

// One group of items; a packet's payload holds whole groups, then UB4 zeros.
const tnspeer::Bytes& group() {
  static const tnspeer::Bytes g = tnspeer::ub4(0x01020304) + tnspeer::sb4(-300) + tnspeer::vcs(std::string(600, 'v'));
  return g;
}
size_t groupsPerPacket() { return (kPacket - 10) / group().size(); }
size_t padding() { return kPacket - 10 - groupsPerPacket() * group().size(); }

const tnspeer::Bytes& block() {
  // 16 packets per socket write.
  static const tnspeer::Bytes b = [] {
    tnspeer::Bytes payload;
    for (size_t i = 0; i < groupsPerPacket(); i++) payload += group();
    payload += std::string(padding(), '\0');
    tnspeer::Bytes one = tnspeer::dataPacket(payload);
    tnspeer::Bytes all;
    for (int i = 0; i < 16; i++) all += one;
    return all;
  }();
  return b;
}

tnspeer::Peer::Step streamStep() {
  tnspeer::Peer::Step s;
  s.expect = tnspeer::Peer::any();
  s.custom = [](int fd) {
    const tnspeer::Bytes& b = block();
    uint64_t left = kPackets;
    while (left) {
      size_t n = (left < 16 ? left : 16) * kPacket;
      size_t at = 0;
      while (at < n) {
        ssize_t r = ::send(fd, b.data() + at, n - at, MSG_NOSIGNAL);
        if (r <= 0) return false;
        at += static_cast<size_t>(r);
      }
      left -= n / kPacket;
    }
    return true;
  };
  return s;
}

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int layerRun() {
  tnspeer::Peer peer({streamStep()});
  ZuTCPIP tcp;
  if (!peer.ok() || tcp.openPipe(reinterpret_cast<const unsigned char*>(peer.address().c_str())) != 0) {
    fprintf(stderr, "no connection\n");
    return 1;
  }
  CharacterConverter cc;
  cc.initialize(31);
  ZuICUHandleCache cache{};
  cache.initialize(8);
  TTCNetReadBuffer r;
  TTCNetWriteBuffer w;
  for (TTCNetBuffer* b : {static_cast<TTCNetBuffer*>(&r), static_cast<TTCNetBuffer*>(&w)}) {
    b->converter = &cc;
    b->conversion = &cache;
    b->socket = &tcp;
  }
  if (r.initialize(4, kPacket) || w.initialize(4, kPacket)) return 1;
  w.startPacket(tns::kData);
  w.insertByte(3);
  if (w.send()) return 1;

  unsigned long mallocsBefore = g_mallocs;
  auto start = std::chrono::steady_clock::now();
  if (r.receive()) return 1;
  r.position += 2;
  unsigned char text[600];
  uint64_t items = 0;
  for (uint64_t p = 0; p < kPackets; p++) {
    for (size_t g = 0; g < groupsPerPacket(); g++) {
      uint32_t u = 0, n = 0;
      int32_t s = 0;
      if (r.readUB4(&u) || r.readSB4(&s) || r.readVCS(text, sizeof text, &n) || u != 0x01020304 || s != -300 ||
          n != 600) {
        fprintf(stderr, "walk failed at packet %llu (status %d)\n", static_cast<unsigned long long>(p), r.status);
        return 1;
      }
      items += 3;
    }
    for (size_t i = 0; i < padding(); i++) {
      uint32_t u = 1;
      if (r.readUB4(&u) || u != 0) return 1;
      items++;
    }
  }
  double t = seconds(start);
  unsigned long mallocs = g_mallocs - mallocsBefore;
  tcp.closePipe();
  peer.finish();
  cache.clearCache();
  printf("receive + primitive walk: %.1f MB/s (%llu packets, %llu items, %.3f s)\n",
         static_cast<double>(kPackets * kPacket) / t / 1e6, static_cast<unsigned long long>(kPackets),
         static_cast<unsigned long long>(items), t);
  printf("allocations: %lu in all, %.6f per packet\n", mallocs, static_cast<double>(mallocs) / kPackets);
  return 0;
}

int plainRun() {
  tnspeer::Peer peer({streamStep()});
  ZuTCPIP tcp;
  if (!peer.ok() || tcp.openPipe(reinterpret_cast<const unsigned char*>(peer.address().c_str())) != 0) return 1;
  int fd = tcp.socketDescriptor();
  tnspeer::Bytes request = tnspeer::dataPacket(tnspeer::u8(3));
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 1;
  std::vector<char> buf(kPacket);
  auto start = std::chrono::steady_clock::now();
  uint64_t left = kPackets * kPacket;
  while (left) {
    ssize_t n = recv(fd, buf.data(), left < buf.size() ? left : buf.size(), 0);
    if (n <= 0) return 1;
    left -= static_cast<uint64_t>(n);
  }
  double t = seconds(start);
  tcp.closePipe();
  peer.finish();
  printf("plain recv loop:          %.1f MB/s (%.3f s)\n", static_cast<double>(kPackets * kPacket) / t / 1e6, t);
  return 0;
}

}  // namespace

int main() {
  ZuErrorList list(nullptr, 1);
  ZuErrorKeeper::setErrorList(&list);
  int rc = layerRun() || plainRun();
  ZuErrorKeeper::giveUpErrorList();
  return rc;
}
