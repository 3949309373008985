// Fetches 1,000,000 narrow rows (NUMBER(10), VARCHAR2(20), DATE) in batches
// of 500 from the TNS peer, which runs in a child process and builds every
// batch reply as it goes, through stmtFetchOall8 into row buffers; once with
// every value in every row, once with bit vectors that leave the text and
// date columns to the previous row's. Beside it a plain recv loop over the
// same reply bytes. One run each: rows per second, client CPU per row
// (getrusage), the peer's CPU per row, and the layer's allocations per
// batch. A program, not a test: the figures are never a pass/fail gate.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "peercursor.h"
#include "peernumber.h"
#include "ttcserver.h"
#include "ttcstmt.h"
#include "zucharconv.h"
#include "zuconvcache.h"
#include "zuerror.h"
#include "zusock.h"

const char* BASEHINST = "ttcbench";

static unsigned long g_mallocs = 0;
extern "C" void* __real_malloc(size_t size);
extern "C" void* __wrap_malloc(size_t size) {
  g_mallocs++;
  return __real_malloc(size);
}

namespace {

const uint32_t kBatch = 500;
const uint32_t kBatches = 2000;
const uint32_t kVersion = 92040;

// One batch reply: a row header, kBatch rows, the status; with vectors,
// odd rows carry only the number.
tnspeer::Bytes batchReply(uint32_t batch, bool vectors) {
  tnspeer::Bytes b = tnspeer::rowHeader(static_cast<uint16_t>(kBatch));
  static const tnspeer::Bytes date = tnspeer::u8(7) + tnspeer::hex("78 7B 0C 1F 18 1F 01");
  for (uint32_t i = 0; i < kBatch; i++) {
    std::string number = tnspeer::numberBytes(std::to_string(batch * kBatch + i + 1000000000u));
    tnspeer::Bytes values = tnspeer::u8(static_cast<unsigned>(number.size())) + number;
    if (vectors && (i & 1)) {
      b += tnspeer::bitVector(tnspeer::u8(1), 3);
    } else {
      values += tnspeer::u8(20) + std::string(20, static_cast<char>('a' + i % 26)) + date;
    }
    b += tnspeer::rowData(values);
  }
  b += tnspeer::cursorStatus(kVersion, kBatch, 0);
  return tnspeer::dataPackets(b, 8192);
}

// The peer's process: one reply per request; its address goes up the pipe.
pid_t startPeer(bool vectors, std::string* address) {
  int fds[2];
  if (pipe(fds)) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::vector<tnspeer::Peer::Step> steps;
    for (uint32_t n = 0; n < kBatches; n++) {
      tnspeer::Peer::Step s;
      s.expect = tnspeer::Peer::any();
      s.custom = [n, vectors](int fd) {
        tnspeer::Bytes reply = batchReply(n, vectors);
        size_t at = 0;
        while (at < reply.size()) {
          ssize_t r = ::send(fd, reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
          if (r <= 0) return false;
          at += static_cast<size_t>(r);
        }
        return true;
      };
      steps.push_back(s);
    }
    tnspeer::Peer peer(steps);
    std::string a = peer.ok() ? peer.address() : std::string();
    a += '\n';
    if (write(fds[1], a.data(), a.size()) != static_cast<ssize_t>(a.size())) _exit(2);
    close(fds[1]);
    _exit(peer.finish() ? 0 : 1);
  }
  close(fds[1]);
  char buf[128];
  ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  if (n <= 1) return -1;
  address->assign(buf, static_cast<size_t>(n - 1));
  return pid;
}

double cpuSeconds(const rusage& r) {
  return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}
double selfCpu() {
  rusage r;
  getrusage(RUSAGE_SELF, &r);
  return cpuSeconds(r);
}
double peerCpu(pid_t pid, bool* ok) {
  int status = 0;
  rusage r{};
  wait4(pid, &status, 0, &r);
  *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return cpuSeconds(r);
}

int layerRun(bool vectors) {
  std::string address;
  pid_t pid = startPeer(vectors, &address);
  if (pid < 0 || address.empty()) return 1;
  CharacterConverter cc;
  cc.initialize(31);
  ZuICUHandleCache cache{};
  cache.initialize(8);
  TTCErrorHandler handler(nullptr, 106, nullptr);
  TTCServer server(&handler);
  auto* tcp = new ZuTCPIP;
  if (tcp->openPipe(reinterpret_cast<const unsigned char*>(address.c_str())) != 0) return 1;
  server.socket = tcp;
  server.connected = 1;
  server.serverVersion = kVersion;
  server.readBuffer.converter = &cc;
  server.readBuffer.conversion = &cache;
  server.sdu = 8192;
  TTCStmt stmt(&server);
  if (stmt.oOpenRefCur()) return 1;
  std::vector<unsigned char> number(kBatch * 24), text(kBatch * 20), date(kBatch * 8);
  std::vector<int16_t> ind(3 * kBatch);
  std::vector<uint16_t> len(3 * kBatch);
  TTCDefine *d1 = nullptr, *d2 = nullptr, *d3 = nullptr;
  if (stmt.defineByPos(&d1, 1, number.data(), 22, 2, 31, 1, &ind[0], &len[0], nullptr) ||
      stmt.defineByPos(&d2, 2, text.data(), 20, 1, 31, 1, &ind[kBatch], &len[kBatch], nullptr) ||
      stmt.defineByPos(&d3, 3, date.data(), 7, 12, 31, 1, &ind[2 * kBatch], &len[2 * kBatch], nullptr))
    return 1;
  stmt.state = 32;
  stmt.cursorId = 5;
  unsigned long mallocsBefore = g_mallocs;
  double cpu0 = selfCpu();
  auto start = std::chrono::steady_clock::now();
  uint64_t rows = 0;
  for (uint32_t n = 0; n < kBatches; n++) {
    int16_t rc = stmt.stmtFetchOall8(kBatch, 0);
    if (rc) {
      fprintf(stderr, "fetch %u: %d\n", n, rc);
      return 1;
    }
    rows += stmt.rowsProcessed;
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double cpu = selfCpu() - cpu0;
  unsigned long mallocs = g_mallocs - mallocsBefore;
  if (len[kBatch + 1] != 20 || ind[2 * kBatch + 1] != 0) {
    fprintf(stderr, "rows not decoded\n");
    return 1;
  }
  stmt.cursorId = 0;
  server.connected = 0;
  bool ok = false;
  double peer = peerCpu(pid, &ok);
  printf("stmtFetchOall8, bit vectors %s: %.0f rows/s, client CPU %.1f ns/row, peer CPU %.1f ns/row, %.2f allocations per batch\n",
         vectors ? "on " : "off", rows / wall, cpu / rows * 1e9, peer / rows * 1e9,
         static_cast<double>(mallocs) / kBatches);
  cache.clearCache();
  return ok ? 0 : 1;
}

int plainRun(bool vectors) {
  std::string address;
  pid_t pid = startPeer(vectors, &address);
  if (pid < 0) return 1;
  ZuTCPIP tcp;
  if (tcp.openPipe(reinterpret_cast<const unsigned char*>(address.c_str())) != 0) return 1;
  int fd = tcp.socketDescriptor();
  size_t replyBytes = batchReply(0, vectors).size();  // every batch's reply has this size
  tnspeer::Bytes request = tnspeer::dataPacket(tnspeer::hex("03 5E 00"));
  std::vector<char> buf(65536);
  double cpu0 = selfCpu();
  auto start = std::chrono::steady_clock::now();
  for (uint32_t n = 0; n < kBatches; n++) {
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 1;
    size_t left = replyBytes;
    while (left) {
      ssize_t r = recv(fd, buf.data(), left < buf.size() ? left : buf.size(), 0);
      if (r <= 0) return 1;
      left -= static_cast<size_t>(r);
    }
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double cpu = selfCpu() - cpu0;
  uint64_t rows = uint64_t(kBatch) * kBatches;
  tcp.closePipe();
  bool ok = false;
  double peer = peerCpu(pid, &ok);
  printf("plain recv loop,   bit vectors %s: %.0f rows/s, client CPU %.1f ns/row, peer CPU %.1f ns/row\n",
         vectors ? "on " : "off", rows / wall, cpu / rows * 1e9, peer / rows * 1e9);
  return 0;
}

}  // namespace

int main() {
  ZuErrorList list(nullptr, 1);
  ZuErrorKeeper::setErrorList(&list);
  int rc = layerRun(false) || plainRun(false) || layerRun(true) || plainRun(true);
  ZuErrorKeeper::giveUpErrorList();
  return rc;
}
