// Streams 256 MiB of query-data reply chains from the scripted peer over
// loopback: once through bufferReply and the readCodePoint walk of every
// object, once through a plain recv loop over the same bytes, in one run.
// Each reply answers one small request and is a chain of 32 DSSs, each a
// streamed QRYDTA object of one full segment (about 1 MiB per reply).
// Bytes per second count the reply bytes, wall-clock time.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "drdanetreadbuffer.h"
#include "drdanetwritebuffer.h"
#include "drdapeer.h"
#include "zuerror.h"
#include "zusock.h"

// Benchmark programs do not link the test support library.
const char* BASEHINST = "drdabench";

namespace {

const int kReplies = 256;
const int kDssPerReply = 32;

const drdapeer::Bytes& reply() {
  static const drdapeer::Bytes r = [] {
    std::vector<drdapeer::Dss> dss;
    for (int i = 0; i < kDssPerReply; i++) {
      drdapeer::Dss d;
      d.type = 3;
      d.flags = 0x10;
      d.payload = drdapeer::streamed(0x241B, std::string(32761 - 4, static_cast<char>('a' + i % 26)));
      dss.push_back(d);
    }
    return drdapeer::chain(dss);
  }();
  return r;
}

std::vector<drdapeer::Peer::Step> script() {
  auto shared = std::make_shared<const drdapeer::Bytes>(reply());
  std::vector<drdapeer::Peer::Step> steps;
  for (int i = 0; i < kReplies; i++) {
    drdapeer::Peer::Step s;
    s.expect = {0x200C};
    s.reply = shared;
    steps.push_back(s);
  }
  return steps;
}

void setError(benchmark::State& state, const char* what) { state.SkipWithError(what); }

// Argument: the socket's receive buffer size (0: the system's); above
// 16384 the reader takes half of it per read instead of 8192 bytes.
void BM_BufferReplyAndWalk(benchmark::State& state) {
  ZuErrorList list(nullptr, 1);
  ZuErrorKeeper::setErrorList(&list);
  for (auto _ : state) {
    drdapeer::Peer peer(script());
    ZuTCPIP tcp;
    tcp.receiveBufferSize = static_cast<int32_t>(state.range(0));
    if (!peer.ok() || tcp.openPipe(reinterpret_cast<const unsigned char*>(peer.address().c_str())) != 0)
      return setError(state, "no connection");
    DrdaNetWriteBuffer w;
    DrdaNetReadBuffer r;
    w.socket = r.socket = &tcp;
    if (w.initialize() || r.initialize()) return setError(state, "no buffers");
    uint64_t objects = 0;
    for (int i = 0; i < kReplies; i++) {
      uint32_t h = w.writePacketHeader(drda::kTypeRequest, 0);
      uint32_t o = w.writeCodePoint(0x200C);
      w.writeCodePointLen(o, 0);
      w.writeHeaderLen(h);
      if (w.sendRequest(1)) return setError(state, "send failed");
      int pending = 0;
      if (r.bufferReply(0, &pending)) return setError(state, "bufferReply failed");
      CodePoint cp;
      while (r.readCodePoint(&cp) == 0) {
        objects++;
        r.current->position = cp.endOffset;
      }
    }
    if (objects != static_cast<uint64_t>(kReplies) * kDssPerReply) return setError(state, "objects missing");
    tcp.closePipe();
    if (!peer.finish()) return setError(state, "peer failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply().size()) * kReplies);
  ZuErrorKeeper::giveUpErrorList();
}

void BM_PlainRecv(benchmark::State& state) {
  const std::string request = drdapeer::frame(drdapeer::Dss{1, 0, 1, drdapeer::object(0x200C, "")});
  std::vector<char> buf(65536);
  for (auto _ : state) {
    drdapeer::Peer peer(script());
    ZuTCPIP tcp;
    if (!peer.ok() || tcp.openPipe(reinterpret_cast<const unsigned char*>(peer.address().c_str())) != 0)
      return setError(state, "no connection");
    int fd = tcp.socketDescriptor();
    for (int i = 0; i < kReplies; i++) {
      if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return setError(state, "send failed");
      size_t left = reply().size();
      while (left) {
        ssize_t n = recv(fd, buf.data(), left < buf.size() ? left : buf.size(), 0);
        if (n <= 0) return setError(state, "recv failed");
        left -= static_cast<size_t>(n);
      }
    }
    tcp.closePipe();
    if (!peer.finish()) return setError(state, "peer failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply().size()) * kReplies);
}

BENCHMARK(BM_BufferReplyAndWalk)->Arg(0)->Arg(262144)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainRecv)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
