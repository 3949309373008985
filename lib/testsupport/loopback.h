// Loopback peers for socket tests and test peers: listeners with a free port
// and small helpers on raw descriptors.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace zutest {

// A listening socket on a loopback address with a free port.
class Listener {
 public:
  // With listenNow false the port is only bound (connections to it are
  // refused) until listen() is called: a server that starts late.
  explicit Listener(int family = AF_INET, bool listenNow = true) : family_(family) {
    fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    socklen_t len;
    if (family == AF_INET) {
      auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
      sin->sin_family = AF_INET;
      sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *sin;
    } else {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
      sin6->sin6_family = AF_INET6;
      sin6->sin6_addr = in6addr_loopback;
      len = sizeof *sin6;
    }
    if (bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 || (listenNow && ::listen(fd_, 8) != 0)) {
      close(fd_);
      fd_ = -1;
      return;
    }
    getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  }
  ~Listener() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  bool listen() { return fd_ >= 0 && ::listen(fd_, 8) == 0; }
  int port() const { return port_; }
  int fd() const { return fd_; }
  std::string address() const {
    return std::string(family_ == AF_INET ? "127.0.0.1" : "::1") + "," + std::to_string(port_);
  }
  // The server side of the next connection (already completed by the kernel).
  int accept() {
    struct pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return -1;
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A broken client must fail the test, not hang it.
    struct timeval tv = {5, 0};
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
  }

 private:
  int family_;
  int fd_ = -1;
  int port_ = 0;
};

inline bool waitReadable(int fd, int ms) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

// Closes with a reset instead of an orderly shutdown.
inline void resetClose(int fd) {
  struct linger lg = {1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  close(fd);
}

}  // namespace zutest
