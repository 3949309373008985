// tdspeer: the TDS test peer as a program, serving table mode on 127.0.0.1
// with a free port until SIGINT or SIGTERM.
//   tdspeer [--user U --password P] [--packet-size N] [--database D]
//           [--port-file FILE] [--stream-bytes N] [--narrow-rows N]
//           [--cursor-rows N] [--text-bytes N] [--quiet]
//           [--profile 9.0|8.0|7.0|7.0-old|6.5|6.0|4.2] [--refuse-tds70]
//           [--refuse-database D] [--listen-delay-ms N] [--sql DB]
// With --sql, batches and RPCs run against an embedded SQL engine (DB a
// file, or :memory: for a database that lives as long as the program):
// tables made, filled and queried for real, in place of the canned table.
// With --stream-bytes, a language request "stream" is answered with N bytes
// of fixed-length tokens in 8192-byte packets (for the benchmarks).
// On exit it lists the requests it served (never a password).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tdspeer.h"

namespace {

int usage() {
  fprintf(stderr,
          "usage: tdspeer [--user U --password P] [--packet-size N] [--database D]\n"
          "               [--port-file FILE] [--stream-bytes N] [--narrow-rows N]\n"
          "               [--cursor-rows N] [--text-bytes N] [--quiet]\n"
          "               [--profile 9.0|8.0|7.0|7.0-old|6.5|6.0|4.2] [--refuse-tds70]\n"
          "               [--refuse-database D] [--listen-delay-ms N] [--sql FILE|:memory:]\n"
          "  --sql: SQL mode, requests run against an embedded SQL engine\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  tdspeer::Options o;
  o.tableMode = true;
  o.ioTimeoutSeconds = 0;
  std::string portFile;
  bool quiet = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--quiet") {
      quiet = true;
      continue;
    }
    if (a == "--refuse-tds70") {
      o.refuseTds70 = true;
      continue;
    }
    if (!(v = value())) return usage();
    if (a == "--user")
      o.user = v;
    else if (a == "--password")
      o.password = v;
    else if (a == "--packet-size")
      o.packetSize = static_cast<unsigned>(strtoul(v, nullptr, 10));
    else if (a == "--database")
      o.database = v;
    else if (a == "--port-file")
      portFile = v;
    else if (a == "--stream-bytes")
      o.streamBytes = strtoull(v, nullptr, 10);
    else if (a == "--profile") {
      if (!tdspeer::profileNamed(v, &o.profile)) return usage();
    } else if (a == "--refuse-database")
      o.refuseDatabase = v;
    else if (a == "--listen-delay-ms")
      o.listenDelayMs = atoi(v);
    else if (a == "--narrow-rows")
      o.narrowRows = strtoull(v, nullptr, 10);
    else if (a == "--cursor-rows")
      o.cursorBenchRows = strtoull(v, nullptr, 10);
    else if (a == "--text-bytes")
      o.textBytes = strtoull(v, nullptr, 10);
    else if (a == "--sql") {
      o.sqlDatabase = v;
      o.tableMode = false;
    }
    else
      return usage();
  }
  // The signals are taken by sigwait below, not by the serving threads.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  tdspeer::Peer peer({}, o);
  if (!peer.ok()) {
    fprintf(stderr, "tdspeer: cannot listen on 127.0.0.1\n");
    return 1;
  }
  if (!portFile.empty()) {
    FILE* f = fopen(portFile.c_str(), "w");
    if (!f) {
      fprintf(stderr, "tdspeer: cannot write %s\n", portFile.c_str());
      return 1;
    }
    fprintf(f, "%d\n", peer.port());
    fclose(f);
  }
  printf("tdspeer listening on 127.0.0.1 port %d\n", peer.port());
  fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  peer.stop();
  if (!quiet) {
    for (const tdspeer::Request& r : peer.requests())
      printf("connection %d: %s %s\n", r.connection, tdspeer::kindName(r.kind), r.text.c_str());
    for (const std::string& e : peer.errors()) printf("%s\n", e.c_str());
  }
  return 0;
}
