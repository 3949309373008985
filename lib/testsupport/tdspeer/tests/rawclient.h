// A bare TDS client for the peer's own tests: it sends bytes as given and
// reads reply messages packet by packet.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tdscodec.h"

namespace tdspeer {

class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool send(const Bytes& b) {
    size_t at = 0;
    while (at < b.size()) {
      ssize_t n = ::send(fd_, b.data() + at, b.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }
  // The next whole reply; false when the peer closed or 5 s passed.
  bool read(Message* m, std::vector<Packet>* packets = nullptr) {
    for (;;) {
      Packet p;
      bool complete = false;
      std::string why;
      int rc = in_.next(&p, &complete, m, &why);
      if (rc < 0) return false;
      if (rc == 1) {
        if (packets) packets->push_back(p);
        if (complete) return true;
        continue;
      }
      // Generous: a request of megabytes takes seconds on a loaded machine
      // under the sanitizers.
      struct pollfd pf = {fd_, POLLIN, 0};
      if (poll(&pf, 1, 30000) != 1) return false;
      char buf[8192];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      in_.feed(buf, static_cast<size_t>(n));
    }
  }
  // True when the peer has closed the connection (within 5 s).
  bool closedByPeer() {
    char buf[4096];
    for (;;) {
      struct pollfd pf = {fd_, POLLIN, 0};
      if (poll(&pf, 1, 5000) != 1) return false;
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
    }
  }

 private:
  int fd_ = -1;
  Reassembler in_{65535};
};

}  // namespace tdspeer
