// Streams 256 MiB of query-data reply chains from the scripted peer over
// loopback: once through bufferReply and the readCodePoint walk of every
// object, once through a plain recv loop over the same bytes, in one run.
// Each reply answers one small request and is a chain of 32 DSSs, each a
// streamed QRYDTA object of one full segment (about 1 MiB per reply).
// Bytes per second count the reply bytes, wall-clock time.
//
// The request side builds the same shape the other way: 256 chains of a
// command DSS and 32 object DSSs, each one streamed EXTDTA object of a full
// segment, through the request writer into a socket that copies what it is
// given into memory, against one memcpy of the framed chain; in turns, so
// that drift falls on both, with the ratio printed.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>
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

// One full segment of object data: the DSS header, LL and code point take
// the rest.
std::string extData(int i) { return std::string(drda::kFirstPayload - 4, static_cast<char>('A' + i % 26)); }

// The request chain as the peer's own codec frames it.
const drdapeer::Bytes& request() {
  static const drdapeer::Bytes r = [] {
    std::vector<drdapeer::Dss> dss;
    dss.push_back(drdapeer::Dss{1, 0x10, 1, drdapeer::object(0x200C, "")});
    for (int i = 0; i < kDssPerReply; i++)
      dss.push_back(drdapeer::Dss{3, 0x10, 1, drdapeer::streamed(0x146C, extData(i))});
    return drdapeer::chain(dss);
  }();
  return r;
}

// Copies every write into one preallocated chain image.
class SinkSock : public ZuSock {
 public:
  explicit SinkSock(size_t capacity) : image(capacity) {}
  int openPipe(const unsigned char*) override { return 0; }
  int closePipe() override { return 0; }
  void reset() override {}
  int writePipe(const unsigned char* data, uint32_t length, int) override {
    if (length > image.size() - used) return ZU_NET_LOST;
    memcpy(image.data() + used, data, length);
    used += length;
    return ZU_NET_OK;
  }
  int readPipe(unsigned char*, uint32_t, uint32_t* received, int) override {
    *received = 0;
    return ZU_NET_LOST;
  }
  std::vector<char> image;
  size_t used = 0;
};

// One request chain through the writer; its window holds the whole chain,
// so that the figure is framing, not spilling.
class Writer {
 public:
  Writer() : sink(request().size()) {
    w.socket = &sink;
    ok = w.initialize(static_cast<uint32_t>(request().size())) == 0;
    for (int i = 0; i < kDssPerReply; i++) data.push_back(extData(i));
  }
  bool run() {
    sink.used = 0;
    uint32_t h = w.writePacketHeader(drda::kTypeRequest, drda::kChained | drda::kSameCorrelation);
    w.writeCodePointLen(w.writeCodePoint(0x200C), 0);
    w.writeHeaderLen(h);
    for (int i = 0; i < kDssPerReply; i++) {
      h = w.writePacketHeader(drda::kTypeObject, (i + 1 < kDssPerReply ? drda::kChained : 0) | drda::kSameCorrelation);
      // Streamed: LL 0x8004, the data runs to the end of the DSS.
      w.writeCodePointLen(w.writeCodePoint(drda::kEXTDTA), 1);
      w.append(reinterpret_cast<const unsigned char*>(data[i].data()), static_cast<uint32_t>(data[i].size()));
      w.writeHeaderLen(h);
    }
    return w.sendRequest(1) == 0 && sink.used == request().size();
  }
  bool same() const { return memcmp(sink.image.data(), request().data(), request().size()) == 0; }
  bool ok = false;

 private:
  SinkSock sink;
  DrdaNetWriteBuffer w;
  std::vector<std::string> data;
};

bool writerReady(benchmark::State& state, Writer& writer) {
  if (!writer.ok) return setError(state, "no buffers"), false;
  if (!writer.run() || !writer.same()) return setError(state, "the writer's chain differs from the peer's"), false;
  return true;
}

void BM_RequestWriter(benchmark::State& state) {
  ZuErrorList list(nullptr, 1);
  ZuErrorKeeper::setErrorList(&list);
  Writer writer;
  if (writerReady(state, writer)) {
    for (auto _ : state)
      for (int i = 0; i < kReplies; i++)
        if (!writer.run()) return setError(state, "write failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(request().size()) * kReplies);
  ZuErrorKeeper::giveUpErrorList();
}

void BM_RequestMemcpy(benchmark::State& state) {
  std::vector<char> image(request().size());
  for (auto _ : state) {
    for (int i = 0; i < kReplies; i++) {
      memcpy(image.data(), request().data(), image.size());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(request().size()) * kReplies);
}

// Writer and memcpy one chain each in turn; counters in microseconds per
// chain and writer / memcpy.
void BM_RequestWriterRatio(benchmark::State& state) {
  typedef std::chrono::steady_clock Clock;
  ZuErrorList list(nullptr, 1);
  ZuErrorKeeper::setErrorList(&list);
  Writer writer;
  std::vector<char> image(request().size());
  Clock::duration writerTime{}, copyTime{};
  if (writerReady(state, writer)) {
    for (auto _ : state) {
      for (int i = 0; i < kReplies; i++) {
        Clock::time_point t0 = Clock::now();
        if (!writer.run()) return setError(state, "write failed");
        Clock::time_point t1 = Clock::now();
        memcpy(image.data(), request().data(), image.size());
        benchmark::ClobberMemory();
        Clock::time_point t2 = Clock::now();
        writerTime += t1 - t0;
        copyTime += t2 - t1;
      }
    }
    const double n = static_cast<double>(state.iterations()) * kReplies;
    const double writerUs = std::chrono::duration<double, std::micro>(writerTime).count() / n;
    const double copyUs = std::chrono::duration<double, std::micro>(copyTime).count() / n;
    state.counters["writer_us"] = writerUs;
    state.counters["memcpy_us"] = copyUs;
    state.counters["ratio"] = writerUs / copyUs;
  }
  ZuErrorKeeper::giveUpErrorList();
}

BENCHMARK(BM_BufferReplyAndWalk)->Arg(0)->Arg(262144)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainRecv)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RequestWriter)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RequestMemcpy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RequestWriterRatio)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
