// A 100 MiB CLOB written through the LOB sink of a statement to the TNS
// peer running as its own process (the tnspeer program serving LOB calls
// from its own storage), in MB/s, beside a plain send of the same bytes
// over loopback to a reader that drops them. One run; figures only.
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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

double seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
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

// Plain sends of the text to a thread that reads and drops it.
double plainSend(const std::vector<unsigned char>& text) {
  zutest::Listener listener;
  std::thread reader([&listener] {
    int fd = listener.accept();
    std::vector<char> sink(1 << 16);
    while (fd >= 0 && recv(fd, sink.data(), sink.size(), 0) > 0) {
    }
    if (fd >= 0) close(fd);
  });
  ZuTCPIP tcp;
  double s = -1;
  if (tcp.openPipe(reinterpret_cast<const unsigned char*>(listener.address().c_str())) == 0) {
    auto start = std::chrono::steady_clock::now();
    bool ok = true;
    for (size_t at = 0; ok && at < text.size(); at += kPiece)
      ok = tcp.writePipe(text.data() + at, static_cast<uint32_t>(kPiece), 0) == ZU_NET_OK;
    s = ok ? seconds(start) : -1;
    tcp.closePipe();
  }
  reader.join();
  return s;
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
  if (!startPeer(&pid, &port, appends + 2)) {
    fprintf(stderr, "lob_bench: the peer program did not start\n");
    return 2;
  }

  BaseEnv* env = nullptr;
  if (BaseEnv::allocate(7, "oradriver", &env) != SQL_SUCCESS) return 2;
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
  if (tcp.openPipe(reinterpret_cast<const unsigned char*>(address.c_str())) != 0) return 2;
  server->socket = nullptr;
  server->readBuffer.converter = &cc;
  server->readBuffer.conversion = &cache;
  server->socket = &tcp;
  BaseStatement* s = nullptr;
  if (conn->allocStatement(&s) || static_cast<Or8Statement*>(s)->initialize()) return 2;
  auto* st = static_cast<Or8Statement*>(s);
  auto* cursor = new TTCStmt(server);
  if (cursor->oOpenRefCur()) return 2;
  st->curCursor = cursor;

  auto* sink = static_cast<ZuLobSink*>(conn->getSink(ZU_SINK_DRIVER));
  unsigned char locator[kTTCLocatorRoom];
  const double cpuBefore = cpuSeconds(RUSAGE_THREAD);
  auto start = std::chrono::steady_clock::now();
  bool ok = sink && sink->reset(st, 1, 873, nullptr, locator) == 0;
  for (size_t at = 0; ok && at < kTotal; at += kPiece)
    ok = sink->writeData(text.data() + at, static_cast<ZUSIZE_T>(kPiece), 1) == 0;
  ok = ok && sink->writeData("", 0, 0) == 0 && sink->lobFreeTemporary() == 0;
  const double sinkSeconds = seconds(start);
  const double sinkCpu = cpuSeconds(RUSAGE_THREAD) - cpuBefore;
  tcp.closePipe();
  int status = 0;
  waitpid(pid, &status, 0);
  const double peerCpu = cpuSeconds(RUSAGE_CHILDREN);
  const double sendSeconds = plainSend(text);

  if (!ok) fprintf(stderr, "lob_bench: the LOB stream failed (%u diagnostics)\n", errors.getCount());
  printf("100 MiB CLOB (UTF-16, UB2 form) through ZuLobSink to the peer process: %.1f MB/s (%.2f s)\n",
         mbPerSecond(kTotal, sinkSeconds), sinkSeconds);
  printf("  the driver's own CPU time for it: %.2f s (%.1f MB/s); the peer process's: %.2f s\n", sinkCpu,
         mbPerSecond(kTotal, sinkCpu), peerCpu);
  printf("plain send of the same bytes over loopback:                        %.1f MB/s (%.2f s)\n",
         mbPerSecond(kTotal, sendSeconds), sendSeconds);
  printf("peer program %s\n", WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ended as scripted" : "failed");

  conn->freeSink(sink, ZU_SINK_DRIVER);
  st->curCursor = nullptr;
  delete cursor;
  delete st;
  conn->server = nullptr;
  server->connected = 0;
  server->socket = nullptr;
  delete server;
  delete conn;
  BaseEnv::release(env);
  cache.clearCache();
  ZuErrorKeeper::giveUpErrorList();
  rmdir(home);
  return ok ? 0 : 1;
}
