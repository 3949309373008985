// A 100 MiB CLOB written through the LOB sink of a statement and read back
// through the LOB source in 64 KiB pieces. The
// conversation is first recorded once through a relay to the TNS peer
// program (its own process, serving LOB calls from its own storage); the
// measured run then talks to a thread that answers each request with its
// recorded reply bytes, so that the peer's cost stays out of it. Beside, in
// the same run, a plain send/recv client exchanging the same bytes with the
// same replayer, for the write and for the read: the driver's CPU per byte
// against the plain exchange's.
// Medians of three measured runs; figures only.
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/tcp.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "baseenv.h"
#include "loopback.h"
#include "or8connection.h"
#include "or8lob.h"
#include "or8statement.h"
#include "zucharconv.h"
#include "zuconvcache.h"
#include "zuerror.h"
#include "zusock.h"

extern char** environ;
const char* BASEHINST = "oradriver";

namespace {

const uint32_t kVersion = 102010;
const size_t kTotal = 100u * 1048576u;  // bytes of UTF-16 text
const size_t kPiece = 65536;            // bytes per writeData
const size_t kReads = kTotal / 65536;   // the source's reads of 32,768 units

// What the client is doing: the recorder tags each exchange with it.
enum Phase { kWriting, kReading, kFreeing };
std::atomic<int> phase{kWriting};

double seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}
double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double mbPerSecond(size_t bytes, double s) { return static_cast<double>(bytes) / 1e6 / s; }
double cpuSeconds(int who) {
  struct rusage u;
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The peer program with its script on standard input; its port from the
// first line of its output.
bool startPeer(pid_t* pid, int* port, size_t calls) {
  int in[2], out[2];
  if (pipe(in) || pipe(out)) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  char* argv[] = {const_cast<char*>(TNSPEER_PATH), nullptr};
  int rc = posix_spawn(pid, TNSPEER_PATH, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  if (rc) return false;
  std::string script = "lob " + std::to_string(kVersion) + " " + std::to_string(calls) + "\n";
  bool wrote = write(in[1], script.data(), script.size()) == static_cast<ssize_t>(script.size());
  close(in[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  *port = atoi(line.c_str());
  return wrote && *port > 0;
}

// One request as the client sent it and the reply that answered it.
struct Exchange {
  std::vector<unsigned char> request, reply;
  int phase = kWriting;
};

// Without Nagle's delay, as the driver's own sockets.
void noDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool sendAll(int fd, const unsigned char* p, size_t n) {
  while (n) {
    const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}
bool recvAll(int fd, unsigned char* p, size_t n) {
  while (n) {
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Relays one client to the peer at upstream and records the conversation:
// bytes from the server after new client bytes open the next exchange's
// reply.
void record(zutest::Listener* listener, int upstreamPort, std::vector<Exchange>* log) {
  const int client = listener->accept();
  const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(upstreamPort));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (client < 0 || server < 0 || connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
    return;
  }
  std::vector<unsigned char> buffer(1 << 16);
  bool replying = true;  // a reply is being read: client bytes open a new exchange
  for (;;) {
    struct pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (poll(p, 2, 5000) <= 0) break;
    if (p[0].revents) {
      const ssize_t n = recv(client, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      if (replying || log->empty()) {
        log->emplace_back();
        log->back().phase = phase.load();
      }
      replying = false;
      log->back().request.insert(log->back().request.end(), buffer.data(), buffer.data() + n);
      if (!sendAll(server, buffer.data(), static_cast<size_t>(n))) break;
    }
    if (p[1].revents) {
      const ssize_t n = recv(server, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      if (log->empty()) log->emplace_back();
      replying = true;
      log->back().reply.insert(log->back().reply.end(), buffer.data(), buffer.data() + n);
      if (!sendAll(client, buffer.data(), static_cast<size_t>(n))) break;
    }
  }
  close(client);
  close(server);
}

// Answers one client with the recorded replies, each after its request's
// bytes arrived (checked against the recording). *same false when they
// differed.
void replay(zutest::Listener* listener, const std::vector<Exchange>* log, bool* same) {
  *same = false;
  const int fd = listener->accept();
  if (fd < 0) return;
  noDelay(fd);
  std::vector<unsigned char> got;
  bool ok = true;
  for (const Exchange& e : *log) {
    got.resize(e.request.size());
    ok = recvAll(fd, got.data(), got.size()) && got == e.request && sendAll(fd, e.reply.data(), e.reply.size());
    if (!ok) break;
  }
  *same = ok;
  close(fd);
}

// The recorded requests sent and their replies read by plain send/recv
// calls, in the same turns as the driver: the CPU seconds of this thread.
double plainExchange(const std::vector<Exchange>& log, double* wall) {
  zutest::Listener listener;
  bool same = false;
  std::thread server(replay, &listener, &log, &same);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(listener.port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  double cpu = -1;
  if (fd >= 0) noDelay(fd);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    std::vector<unsigned char> reply;
    const double before = cpuSeconds(RUSAGE_THREAD);
    auto start = std::chrono::steady_clock::now();
    bool ok = true;
    for (const Exchange& e : log) {
      // One send a TNS packet, as the driver sends them.
      for (size_t at = 0; ok && at < e.request.size();) {
        size_t n = e.request.size() - at;
        if (n >= 8) {
          const size_t packet = static_cast<size_t>(e.request[at]) << 8 | e.request[at + 1];
          if (packet >= 8 && packet < n) n = packet;
        }
        ok = sendAll(fd, e.request.data() + at, n);
        at += n;
      }
      reply.resize(e.reply.size());
      ok = ok && recvAll(fd, reply.data(), reply.size());
      if (!ok) break;
    }
    if (ok) {
      cpu = cpuSeconds(RUSAGE_THREAD) - before;
      *wall = seconds(start);
    }
  }
  if (fd >= 0) close(fd);
  server.join();
  return same ? cpu : -1;
}

// CPU and wall seconds of this thread for one phase.
struct Cost {
  double cpu = -1, wall = 0;
};

// The LOB sink of a fresh connection object over a socket to port: the
// whole text written, read back through the LOB source (compared), and the
// temporary LOB freed.
bool runClob(int port, const std::vector<unsigned char>& text, Cost* write, Cost* read) {
  BaseEnv* env = nullptr;
  if (BaseEnv::allocate(7, "oradriver", &env) != SQL_SUCCESS) return false;
  auto* conn = new Or8Connection(env);
  conn->errorHandler = new TTCErrorHandler(nullptr, 106, conn);
  TTCServer* server = new TTCServer(conn->errorHandler);
  server->connected = 1;
  server->serverVersion = kVersion;
  conn->server = server;
  conn->connData->serverVersion = kVersion;
  conn->connData->dbCodePage = 4;
  CharacterConverter cc;
  cc.initialize(31);
  ZuICUHandleCache cache{};
  cache.initialize(8);
  ZuTCPIP tcp;
  std::string address = "127.0.0.1," + std::to_string(port);
  bool ok = tcp.openPipe(reinterpret_cast<const unsigned char*>(address.c_str())) == 0;
  server->readBuffer.converter = &cc;
  server->readBuffer.conversion = &cache;
  server->socket = &tcp;
  BaseStatement* s = nullptr;
  Or8Statement* st = nullptr;
  TTCStmt* cursor = nullptr;
  if (ok && !conn->allocStatement(&s)) {
    st = static_cast<Or8Statement*>(s);
    cursor = new TTCStmt(server);
    ok = !st->initialize() && !cursor->oOpenRefCur();
    st->curCursor = cursor;
  } else {
    ok = false;
  }
  ZuLobSink* sink = ok ? static_cast<ZuLobSink*>(conn->getSink(ZU_SINK_DRIVER)) : nullptr;
  unsigned char locator[kTTCLocatorRoom];
  phase = kWriting;
  double cpuBefore = cpuSeconds(RUSAGE_THREAD);
  auto start = std::chrono::steady_clock::now();
  ok = ok && sink && sink->reset(st, 1, 873, nullptr, locator) == 0;
  for (size_t at = 0; ok && at < text.size(); at += kPiece)
    ok = sink->writeData(text.data() + at, static_cast<ZUSIZE_T>(kPiece), 1) == 0;
  ok = ok && sink->writeData("", 0, 0) == 0;
  write->wall = seconds(start);
  write->cpu = cpuSeconds(RUSAGE_THREAD) - cpuBefore;

  phase = kReading;
  ZuLobSource* source = ok ? static_cast<ZuLobSource*>(conn->getSource(ZU_SOURCE_DRIVER)) : nullptr;
  size_t got = 0;
  bool same = true;
  cpuBefore = cpuSeconds(RUSAGE_THREAD);
  start = std::chrono::steady_clock::now();
  ok = ok && source && source->reset(st, sink->lob, locator, 1014) == 0;
  for (int more = 1; ok && more;) {
    const void* data = nullptr;
    ZUSIZE_T bytes = 0;
    ok = source->getData(&data, &bytes, &more) == 0 && got + bytes <= text.size();
    if (ok && bytes) same = same && memcmp(data, text.data() + got, bytes) == 0;
    got += bytes;
  }
  read->wall = seconds(start);
  read->cpu = cpuSeconds(RUSAGE_THREAD) - cpuBefore;
  ok = ok && same && got == text.size();
  if (source) conn->freeSource(source, ZU_SOURCE_DRIVER);

  phase = kFreeing;
  ok = ok && sink->lobFreeTemporary() == 0;
  tcp.closePipe();
  if (sink) conn->freeSink(sink, ZU_SINK_DRIVER);
  if (st) st->curCursor = nullptr;
  delete cursor;
  delete st;
  conn->server = nullptr;
  server->connected = 0;
  server->socket = nullptr;
  delete server;
  delete conn;
  BaseEnv::release(env);
  cache.clearCache();
  return ok;
}

}  // namespace

int main() {
  char home[] = "/tmp/lobbench.XXXXXX";
  if (!mkdtemp(home)) return 2;
  for (const char* v : {"HOME", "ZU_TMPDIR", "KW_INSTALLDIR", "ODBCSYSINI"}) setenv(v, home, 1);
  setenv("ODBCINI", (std::string(home) + "/.odbc.ini").c_str(), 1);
  ZuErrorList errors(nullptr, 1);
  ZuErrorKeeper::setErrorList(&errors);

  // Latin-1 text in UTF-16: one UB2 value of two bytes per unit on the wire.
  std::vector<unsigned char> text(kTotal);
  for (size_t i = 0; i < kTotal; i += 2) {
    text[i] = static_cast<unsigned char>('a' + (i / 2) % 26);
    text[i + 1] = 0;
  }
  const size_t appends = kTotal / 1048576;
  pid_t pid = 0;
  int port = 0;
  if (!startPeer(&pid, &port, appends + 2 + 1 + kReads)) {
    fprintf(stderr, "lob_bench: the peer program did not start\n");
    return 2;
  }

  // Once through the relay to the peer program: the conversation recorded.
  std::vector<Exchange> log;
  Cost recordWrite, recordRead;
  bool recorded;
  {
    zutest::Listener relay;
    std::thread recorder(record, &relay, port, &log);
    recorded = runClob(relay.port(), text, &recordWrite, &recordRead);
    recorder.join();
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double peerCpu = cpuSeconds(RUSAGE_CHILDREN);
  const bool peerOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // Each phase's exchanges alone, for its plain counterpart.
  std::vector<Exchange> phases[2];
  size_t wireBytes[2] = {0, 0};
  for (const Exchange& e : log) {
    if (e.phase > kReading) continue;
    phases[e.phase].push_back(e);
    wireBytes[e.phase] += e.request.size() + e.reply.size();
  }

  // The measured runs: the same requests answered from the recording,
  // and the plain exchanges, taking turns; medians of three each.
  std::vector<double> driverCpus[2], driverWalls[2], plainCpus[2], plainWalls[2];
  bool same = recorded && peerOk, replayed = same;
  for (int round = 0; round < 3 && replayed && same; round++) {
    Cost cost[2];
    zutest::Listener replayer;
    std::thread server(replay, &replayer, &log, &same);
    replayed = runClob(replayer.port(), text, &cost[0], &cost[1]);
    server.join();
    for (int k = 0; k < 2; k++) {
      driverCpus[k].push_back(cost[k].cpu);
      driverWalls[k].push_back(cost[k].wall);
      double wall = 0;
      const double cpu = replayed && same ? plainExchange(phases[k], &wall) : -1;
      plainCpus[k].push_back(cpu);
      plainWalls[k].push_back(wall);
    }
  }

  const double mib = static_cast<double>(kTotal) / 1048576.0;
  printf("100 MiB CLOB (UTF-16, UB2 form) written through ZuLobSink, read back through ZuLobSource in %zu reads; "
         "%zu round trips\n",
         kReads, log.size());
  printf("recording run through the peer program (not measured): write %.1f MB/s, read %.1f MB/s; driver CPU %.2f s, "
         "peer CPU %.2f s; peer %s\n",
         mbPerSecond(kTotal, recordWrite.wall), mbPerSecond(kTotal, recordRead.wall), recordWrite.cpu + recordRead.cpu,
         peerCpu, peerOk ? "ended as scripted" : "failed");
  const bool plainOk = median(plainCpus[0]) >= 0 && median(plainCpus[1]) >= 0;
  if (!recorded || !peerOk || !replayed || !same || !plainOk) {
    fprintf(stderr, "lob_bench: %s (%u diagnostics)\n",
            !recorded || !peerOk ? "the recording run failed"
            : !replayed         ? "the replayed run failed"
            : !same             ? "the driver's requests differed from the recording"
                                : "the plain exchange failed",
            errors.getCount());
    ZuErrorKeeper::giveUpErrorList();
    rmdir(home);
    return 1;
  }
  printf("medians of 3, taking turns:\n");
  const char* names[2] = {"write", "read"};
  for (int k = 0; k < 2; k++) {
    const double driverCpu = median(driverCpus[k]), driverWall = median(driverWalls[k]);
    const double plainCpu = median(plainCpus[k]), plainWall = median(plainWalls[k]);
    const double bytes = static_cast<double>(wireBytes[k]);
    printf("%s, %zu wire bytes:\n", names[k], wireBytes[k]);
    printf("  driver against recorded replies: %.1f MB/s wall; CPU %.3f s = %.2f ns/wire byte, %.1f ms/MiB of text\n",
           mbPerSecond(kTotal, driverWall), driverCpu, driverCpu * 1e9 / bytes, driverCpu * 1e3 / mib);
    printf("  plain send/recv of the same bytes:  %.1f MB/s wall; CPU %.3f s = %.2f ns/wire byte, %.1f ms/MiB of text\n",
           mbPerSecond(kTotal, plainWall), plainCpu, plainCpu * 1e9 / bytes, plainCpu * 1e3 / mib);
    printf("  driver CPU / plain CPU: %.2fx\n", driverCpu / plainCpu);
  }
  ZuErrorKeeper::giveUpErrorList();
  rmdir(home);
  return 0;
}
