/*
 * Ends one TLS connection in front of a plain TCP peer. The constructor loads the certificate and
 * key and starts a thread; run() then accepts one client, does the handshake, connects to the
 * plain address and lets relay() copy bytes both ways until a side ends or time runs out. finish()
 * joins that thread and reports the handshake. handshake_ and error_ cross threads under mutex_;
 * the library calls come from one table filled on first use.
 */
#include "peertls.h"

#include <dlfcn.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace tnspeer {

namespace {

const int kFiletypePem = 1;

// The library's types are passed as void* and the signatures are written by hand, so each must
// match the real function: dlsym looks up just the name.
struct SslCalls {
  const void* (*serverMethod)() = nullptr;
  void* (*ctxNew)(const void*) = nullptr;
  void (*ctxFree)(void*) = nullptr;
  int (*useCertificateChain)(void*, const char*) = nullptr;
  int (*usePrivateKey)(void*, const char*, int) = nullptr;
  void* (*sslNew)(void*) = nullptr;
  void (*sslFree)(void*) = nullptr;
  int (*setFd)(void*, int) = nullptr;
  int (*accept)(void*) = nullptr;
  int (*read)(void*, void*, int) = nullptr;
  int (*write)(void*, const void*, int) = nullptr;
  int (*pending)(const void*) = nullptr;
  int (*shutdown)(void*) = nullptr;
  bool loaded = false;

  template <typename F>
  bool find(void* lib, F* f, const char* name) {
    *f = reinterpret_cast<F>(dlsym(lib, name));
    return *f != nullptr;
  }
  SslCalls() {
    // Stays loaded for the run of the program.
    void* lib = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
    loaded = lib && find(lib, &serverMethod, "TLS_server_method") && find(lib, &ctxNew, "SSL_CTX_new") &&
             find(lib, &ctxFree, "SSL_CTX_free") &&
             find(lib, &useCertificateChain, "SSL_CTX_use_certificate_chain_file") &&
             find(lib, &usePrivateKey, "SSL_CTX_use_PrivateKey_file") && find(lib, &sslNew, "SSL_new") &&
             find(lib, &sslFree, "SSL_free") && find(lib, &setFd, "SSL_set_fd") && find(lib, &accept, "SSL_accept") &&
             find(lib, &read, "SSL_read") && find(lib, &write, "SSL_write") && find(lib, &pending, "SSL_pending") &&
             find(lib, &shutdown, "SSL_shutdown");
  }
};

SslCalls& ssl() {
  static SslCalls calls;
  return calls;
}

// Splits at the last comma, so "localhost,1521" gives host localhost and port 1521, then keeps the
// first resolved address that accepts a connection; -1 if none does.
int connectTo(const std::string& address) {
  size_t comma = address.rfind(',');
  if (comma == std::string::npos) return -1;
  std::string host = address.substr(0, comma), port = address.substr(comma + 1);
  struct addrinfo hints = {};
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (struct addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

bool sendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    // send may take part of the data, hence the loop; MSG_NOSIGNAL turns a closed connection into
    // an error return instead of a SIGPIPE that could end the process.
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

}  // namespace

bool tlsAvailable() { return ssl().loaded; }

TlsFront::TlsFront(const std::string& certFile, const std::string& keyFile, const std::string& plainAddress)
    : cert_(certFile), key_(keyFile), plain_(plainAddress) {
  SslCalls& s = ssl();
  // On an early return no thread exists, so ok() stays false and finish() returns false at once.
  if (!listener_.ok() || !s.loaded) return;
  ctx_ = s.ctxNew(s.serverMethod());
  if (!ctx_ || s.useCertificateChain(ctx_, cert_.c_str()) != 1 || s.usePrivateKey(ctx_, key_.c_str(), kFiletypePem) != 1)
    return;
  ready_ = true;
  thread_ = std::thread([this] { run(); });
}

TlsFront::~TlsFront() {
  // The thread uses ctx_, so it must end before the context is freed.
  if (thread_.joinable()) thread_.join();
  if (ctx_) ssl().ctxFree(ctx_);
}

bool TlsFront::finish() {
  if (thread_.joinable()) thread_.join();
  return handshakeDone();
}

bool TlsFront::handshakeDone() {
  std::lock_guard<std::mutex> g(mutex_);
  return handshake_;
}

std::string TlsFront::error() {
  std::lock_guard<std::mutex> g(mutex_);
  return error_;
}

void TlsFront::run() {
  SslCalls& s = ssl();
  int fd = listener_.accept();
  if (fd < 0) {
    std::lock_guard<std::mutex> g(mutex_);
    error_ = "no client connected";
    return;
  }
  void* session = s.sslNew(ctx_);
  bool done = session && s.setFd(session, fd) == 1 && s.accept(session) == 1;
  {
    std::lock_guard<std::mutex> g(mutex_);
    handshake_ = done;
    if (!done) error_ = "handshake failed";
  }
  if (done && !plain_.empty()) {
    int plain = connectTo(plain_);
    if (plain >= 0) {
      relay(session, fd, plain);
      close(plain);
    } else {
      std::lock_guard<std::mutex> g(mutex_);
      error_ = "no peer behind";
    }
  }
  if (session) {
    // The close notice needs a completed handshake, and the socket must stay open until it is
    // sent.
    if (done) s.shutdown(session);
    s.sslFree(session);
  }
  close(fd);
}

void TlsFront::relay(void* session, int tls, int plain) {
  SslCalls& s = ssl();
  char buffer[16384];
  auto started = std::chrono::steady_clock::now();
  for (;;) {
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(20)) return;
    // revents start at 0, so a turn that skips poll because of pending bytes reads the TLS side
    // alone.
    struct pollfd p[2] = {{tls, POLLIN, 0}, {plain, POLLIN, 0}};
    // Bytes already decrypted inside the library no longer show on the socket, so poll alone could
    // wait while they lie there; the 200 ms limit brings an idle connection back to the time
    // check.
    if (s.pending(session) <= 0 && poll(p, 2, 200) <= 0) continue;
    if (s.pending(session) > 0 || (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      int n = s.read(session, buffer, sizeof buffer);
      if (n <= 0 || !sendAll(plain, buffer, static_cast<size_t>(n))) return;
    }
    if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = recv(plain, buffer, sizeof buffer, 0);
      if (n <= 0 || s.write(session, buffer, static_cast<int>(n)) <= 0) return;
    }
  }
}

}  // namespace tnspeer
