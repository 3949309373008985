// The response reader on its hot path: the TDS peer program, in a process
// of its own, streams 256 MB of 8192-byte packets of five-byte tokens; the
// packet layer walks them token by token (getbytes for the token byte,
// gettokenlen, getbytes for the payload) beside a plain recv loop over the
// same bytes from the same peer. One run each; MB/s and tokens/s.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tdsbenchpeer.h"
#include "tdshandles.h"
#include "tdspacket.h"
#include "tdssocket.h"

extern char** environ;

namespace {

const unsigned long long kStreamBytes = 256ull << 20;

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The request packet "stream" in UTF-16.
std::string request() {
  std::string text;
  for (char ch : std::string("stream")) text += std::string(1, ch) + '\0';
  std::string p = {1, 1, 0, static_cast<char>(8 + text.size()), 0, 0, 1, 0};
  return p + text;
}

void driverWalk(int port) {
  SQLHENV env;
  SQLHDBC dbc;
  SQLHSTMT stmt;
  tdsw::SQLAllocEnv(&env);
  tdsw::SQLAllocConnect(env, &dbc);
  tdsw::SQLAllocStmt(dbc, &stmt);
  auto* c = static_cast<tdsw::ConnectionRecord*>(dbc);
  auto* s = static_cast<tdsw::StatementRecord*>(stmt);
  tdsw::LoadCommLayer(c);
  c->socket = static_cast<tdsw::SocketConnection*>(tdsw::SQLAllocateMemory(c, tdsw::ConnectionObjectSize()));
  c->socket->fd = -1;
  c->socket->owner = c;
  std::string address = "127.0.0.1," + std::to_string(port);
  uint32_t error = 0;
  if (!tdsw::ConnectionOpen(c->socket, address.c_str(), &error)) abort();
  c->tdsVersion = 0x70;
  c->packetSize = 8192;
  c->netFlags |= tdsw::kNetLoggedIn;
  c->attributes[tdsw::kSlotConnectionDead] = 0;
  std::string r = request();
  auto start = std::chrono::steady_clock::now();
  tdsw::queuepacket_stmt(c, s, r.data() + 8, static_cast<int32_t>(r.size() - 8), 0, 1);
  if (tdsw::sendpacket(c, s, 1, 0) != 0) abort();
  unsigned long long tokens = 0, bytes = 0;
  for (;;) {
    uint8_t b;
    uint32_t length = 0;
    unsigned char payload[8];
    if (tdsw::getbytes(c, &b, 1, nullptr, 0) != 0 || tdsw::gettokenlen(c, b, &length, 0) != 0 || length > 8 ||
        tdsw::getbytes(c, payload, length, nullptr, 0) != 0)
      abort();
    c->unitDelivered = c->unitSettled = 0;
    bytes += 1 + length;
    if (b == 0xFD) break;
    ++tokens;
  }
  double t = seconds(start);
  printf("getbytes + gettokenlen: %llu tokens, %.1f MB in %.3f s: %.1f MB/s, %.2f M tokens/s\n", tokens, bytes / 1e6,
         t, bytes / 1e6 / t, tokens / 1e6 / t);
  tdsw::ConnectionClose(c->socket, &error);
  tdsw::SQLFreeMemory(c, c->socket);
  c->socket = nullptr;
  tdsw::SQLFreeStmt(stmt, SQL_DROP);
  tdsw::SQLFreeConnect(dbc);
  tdsw::SQLFreeEnv(env);
}

void recvLoop(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) abort();
  std::string r = request();
  auto start = std::chrono::steady_clock::now();
  if (send(fd, r.data(), r.size(), 0) != static_cast<ssize_t>(r.size())) abort();
  // The packets' bytes: the tokens and the DONE, headers included.
  const unsigned long long tokenBytes = kStreamBytes / 5 * 5 + 9;
  const unsigned long long wire = tokenBytes + (tokenBytes + 8183) / 8184 * 8;
  static char buffer[65536];
  unsigned long long got = 0;
  while (got < wire) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) abort();
    got += static_cast<unsigned long long>(n);
  }
  double t = seconds(start);
  printf("plain recv loop:        %.1f MB in %.3f s: %.1f MB/s\n", got / 1e6, t, got / 1e6 / t);
  close(fd);
}

}  // namespace

int main() {
  PeerProcess peer({"--stream-bytes", std::to_string(kStreamBytes)});
  driverWalk(peer.port);
  recvLoop(peer.port);
  return 0;
}
