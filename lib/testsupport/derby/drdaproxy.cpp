#include "drdaproxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace drdatest {

namespace {

const uint16_t kACCRDB = 0x2001, kPRDID = 0x112E, kPRDDTA = 0x2104;
// The two ACCRDB parameters Derby does not know.
const uint16_t kRefused[] = {0x2121, 0x2120};
// "DIVI4DI2" and "DNC10050" in CCSID 500.
const unsigned char kDriverProduct[8] = {0xC4, 0xC9, 0xE5, 0xC9, 0xF4, 0xC4, 0xC9, 0xF2};
const unsigned char kDerbyClientProduct[8] = {0xC4, 0xD5, 0xC3, 0xF1, 0xF0, 0xF0, 0xF5, 0xF0};

uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

bool sendAll(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// Small replies go out at once instead of waiting for the peer's delayed
// acknowledgement; true when the socket reads the option back as set.
bool noDelay(int fd) {
  int on = 1;
  socklen_t length = sizeof on;
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return false;
  on = 0;
  return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0 && on != 0;
}

int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The client's byte stream cut into DSS segments: each whole segment that
// starts a DSS goes through rewriteAccrdb before it is passed on.
class RequestStream {
 public:
  explicit RequestStream(std::atomic<int>* rewritten) : rewritten_(rewritten) {}
  // Appends bytes; the complete segments come back in *out.
  void take(const unsigned char* p, size_t n, std::string* out) {
    pending_.append(reinterpret_cast<const char*>(p), n);
    size_t used = 0;
    while (!broken_ && pending_.size() - used >= 2) {
      unsigned char* s = reinterpret_cast<unsigned char*>(&pending_[used]);
      uint16_t ll = be16(s);
      size_t length = ll & 0x7FFF;
      // A first segment holds at least its 6-byte header, a continuation its 2.
      if (length < (continued_ ? 2u : 6u)) {
        broken_ = true;  // not DSS framing: pass the rest on as it is
        break;
      }
      if (pending_.size() - used < length) break;
      if (!continued_ && rewriteAccrdb(s, length) > 0) ++*rewritten_;
      continued_ = (ll & 0x8000) != 0;
      used += length;
    }
    if (broken_) used = pending_.size();
    out->assign(pending_, 0, used);
    pending_.erase(0, used);
  }
  // What is left at the end of the stream, unchanged.
  std::string rest() {
    std::string r;
    r.swap(pending_);
    return r;
  }

 private:
  std::atomic<int>* rewritten_;
  std::string pending_;
  bool continued_ = false;
  bool broken_ = false;
};

// The client's side of a connection: plain, or TLS with the proxy as server.
class ClientSide {
 public:
  ClientSide(int fd, SSL_CTX* context) : fd_(fd), tls_(context != nullptr) {
    if (context) ssl_ = SSL_new(context);
  }
  ~ClientSide() {
    if (ssl_) {
      if (open_) SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    close(fd_);
  }
  // The handshake in TLS mode; a client that stalls is given up after a while
  // so that stop() is not held.
  bool accept() {
    if (!tls_) return true;
    if (!ssl_) return false;
    timeval limit = {10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (SSL_set_fd(ssl_, fd_) != 1 || SSL_accept(ssl_) != 1) return false;
    open_ = true;
    return true;
  }
  // Data already taken from the socket and decrypted but not yet read.
  bool pending() const { return ssl_ && SSL_pending(ssl_) > 0; }
  ssize_t receive(unsigned char* p, size_t n) {
    if (!ssl_) return recv(fd_, p, n, 0);
    int k = SSL_read(ssl_, p, static_cast<int>(n));
    if (k <= 0) open_ = false;  // closed or broken: no close alert is owed
    return k;
  }
  bool sendAll(const unsigned char* p, size_t n) {
    if (!ssl_) return drdatest::sendAll(fd_, p, n);
    while (n > 0) {
      int k = SSL_write(ssl_, p, static_cast<int>(n));
      if (k <= 0) return false;
      p += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  bool tls_;
  SSL* ssl_ = nullptr;
  bool open_ = false;
};

}  // namespace

int rewriteAccrdb(unsigned char* dss, size_t length) {
  // A request DSS (0xD0, type 1) whose first object is ACCRDB.
  if (length < 10 || dss[2] != 0xD0 || (dss[3] & 0x0F) != 1 || be16(dss + 8) != kACCRDB) return 0;
  size_t objectLength = be16(dss + 6);
  if (objectLength & 0x8000 || objectLength < 4) return 0;
  size_t end = 6 + objectLength < length ? 6 + objectLength : length;
  int changes = 0;
  for (size_t at = 10; at + 4 <= end;) {
    size_t ll = be16(dss + at);
    if (ll < 4 || at + ll > end) break;
    unsigned char* cp = dss + at + 2;
    uint16_t codePoint = be16(cp);
    if (codePoint == kPRDID && ll == 12 && memcmp(cp + 2, kDriverProduct, 8) == 0) {
      memcpy(cp + 2, kDerbyClientProduct, 8);
      changes++;
    }
    for (uint16_t refused : kRefused) {
      if (codePoint == refused) {
        cp[0] = kPRDDTA >> 8;
        cp[1] = kPRDDTA & 0xFF;
        changes++;
      }
    }
    at += ll;
  }
  return changes;
}

bool DrdaProxy::startTls(int targetPort, const std::string& certificateFile, const std::string& keyFile) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (!context) return false;
  tls_ = context;
  if (SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(context) != 1)
    return false;
  return start(targetPort);
}

bool DrdaProxy::start(int targetPort, const std::string& recordPrefix, int listenPort) {
  target_ = targetPort;
  prefix_ = recordPrefix;
  if (pipe2(wake_, O_CLOEXEC) != 0) return false;
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_ < 0) return false;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(listenPort));
  socklen_t len = sizeof a;
  if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0 ||
      getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return false;
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
  return true;
}

void DrdaProxy::stop() {
  if (wake_[1] >= 0) {
    // Never read: the pipe stays readable for every thread's poll.
    const char b = 0;
    ssize_t ignored = write(wake_[1], &b, 1);
    (void)ignored;
  }
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }
  for (int* fd : {&listen_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (tls_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
  tls_ = nullptr;
}

void DrdaProxy::acceptLoop() {
  for (;;) {
    pollfd p[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0 || p[1].revents) return;
    int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    int number = ++connections_;
    std::lock_guard<std::mutex> lock(mutex_);
    workers_.emplace_back([this, client, number] { forward(client, number); });
  }
}

void DrdaProxy::forward(int clientFd, int number) {
  // TLS writes to a client that has gone would raise SIGPIPE: this thread
  // keeps it blocked, so it is dropped with the thread.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  const bool clientNoDelay = noDelay(clientFd);
  ClientSide client(clientFd, static_cast<SSL_CTX*>(tls_));
  if (!client.accept()) {
    ++failedHandshakes_;
    return;
  }
  int server = connectTo(target_);
  const bool serverNoDelay = server >= 0 && noDelay(server);
  if (clientNoDelay && serverNoDelay) ++noDelayConnections_;
  std::ofstream requests, replies;
  if (!prefix_.empty()) {
    std::string base = prefix_ + "." + std::to_string(number);
    requests.open(base + ".request", std::ios::binary | std::ios::trunc);
    replies.open(base + ".reply", std::ios::binary | std::ios::trunc);
  }
  RequestStream stream(&rewritten_);
  unsigned char buffer[65536];
  std::string out;
  auto toServer = [&](const std::string& bytes) {
    requestBytes_ += static_cast<long>(bytes.size());
    return sendAll(server, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  };
  while (server >= 0) {
    pollfd p[3] = {{client.fd(), POLLIN, 0}, {server, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // Bytes TLS already decrypted do not show on the descriptor.
    if (poll(p, 3, client.pending() ? 0 : -1) < 0 || p[2].revents) break;
    if (p[0].revents || client.pending()) {
      ssize_t n = client.receive(buffer, sizeof buffer);
      if (n <= 0) {
        toServer(stream.rest());
        break;
      }
      if (requests.is_open()) requests.write(reinterpret_cast<const char*>(buffer), n).flush();
      stream.take(buffer, static_cast<size_t>(n), &out);
      if (!toServer(out)) break;
    }
    if (p[1].revents) {
      ssize_t n = recv(server, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      if (replies.is_open()) replies.write(reinterpret_cast<const char*>(buffer), n).flush();
      if (!client.sendAll(buffer, static_cast<size_t>(n))) break;
    }
  }
  if (server >= 0) close(server);
}

}  // namespace drdatest
