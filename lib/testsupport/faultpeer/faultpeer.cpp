/*
 * Puts controlled network faults between a client and a server: a listener whose queue is full,
 * and a proxy that forwards, discards, holds, delays, cuts or closes. One thread runs the proxy as
 * a poll loop over nonblocking sockets and holds the mutex except while it polls. The public
 * setters change settings under that mutex and write to a wake pipe, so that the loop builds its
 * poll set anew. Requests go from readClient through toUp to writeUpstream, replies from
 * readUpstream through timed chunks to writeClient. Callers waiting on a counter are woken by the
 * loop through a condition variable.
 */
#include "faultpeer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace zutest {

namespace {

// Small enough that a client fills it with a few hundred KiB once the proxy
// stops reading. The segment size matters as much: a client sizes its own
// send buffer from it, and loopback's 64 KiB segments give it megabytes.
const int kClientRcvBuf = 16 * 1024;
const int kClientMss = 1400;
// What the proxy holds for one connection and direction before it stops
// reading the other side.
const std::size_t kHoldCap = 256 * 1024;
const std::size_t kChunk = 64 * 1024;

// The steady clock keeps reply delays independent of changes to the system time.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// With reset, lingering for zero seconds makes close send RST and drop unsent data instead of
// ending with FIN. The descriptor becomes -1, so closing twice does nothing.
void closeFd(int& fd, bool reset = false) {
  if (fd < 0) return;
  if (reset) {
    struct linger l = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  close(fd);
  fd = -1;
}

// A loopback listener with a free port; rcvbuf > 0 is inherited by the
// accepted sockets (it must be set before the handshake fixes the window).
int listenLoopback(int backlog, int rcvbuf, int mss, int* port) {
  // Nonblocking, because Impl::accept takes connections until accept4 fails.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  if (mss > 0) setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &mss, sizeof mss);
  struct sockaddr_in sin;
  memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sin;
  // The port in sin is still 0, so bind picks a free one and getsockname reads it back. *port is
  // written only on success.
  if (bind(fd, reinterpret_cast<sockaddr*>(&sin), len) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(sin.sin_port);
  return fd;
}

// 1 connected, 0 still pending after ms, -1 failed.
int connectWithin(int fd, const sockaddr* sa, socklen_t len, int ms) {
  // Needs a nonblocking descriptor; on a blocking one connect itself would wait and ms would have
  // no effect.
  if (connect(fd, sa, len) == 0) return 1;
  if (errno != EINPROGRESS) return -1;
  struct pollfd p = {fd, POLLOUT, 0};
  int n;
  do n = poll(&p, 1, ms);
  while (n < 0 && errno == EINTR);
  if (n == 0) return 0;
  // poll reports a failed connect as an event too, so only SO_ERROR tells success from failure.
  int err = 0;
  socklen_t el = sizeof err;
  if (n < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0 || err != 0) return -1;
  return 1;
}

}  // namespace

// ---------------------------------------------------------------------------

FullBacklogListener::FullBacklogListener() {
  fd_ = listenLoopback(0, 0, 0, &port_);
  if (fd_ < 0) return;
  struct sockaddr_in sin;
  memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sin.sin_port = htons(static_cast<uint16_t>(port_));
  // Connect until one does not complete: the queue is full from there on.
  for (int i = 0; i < 64; ++i) {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (c < 0) return;
    int r = connectWithin(c, reinterpret_cast<sockaddr*>(&sin), sizeof sin, 200);
    if (r == 1) {
      // Kept open and never accepted: these connections are what fills the queue.
      fillers_.push_back(c);
      continue;
    }
    close(c);
    // Only a connect that stays pending shows a full queue; a refused one does not. If the first
    // connects and the second is still pending after 200 ms, ok_ becomes true.
    ok_ = r == 0 && !fillers_.empty();
    return;
  }
}

FullBacklogListener::~FullBacklogListener() {
  for (int& f : fillers_) closeFd(f);
  closeFd(fd_);
}

std::string FullBacklogListener::address() const { return "127.0.0.1," + std::to_string(port_); }

// ---------------------------------------------------------------------------

namespace {

// A piece of reply as one recv delivered it; due is the earliest time, on the clock of nowMs, at
// which it may go to the client.
struct Chunk {
  int64_t due;
  std::string data;
};

// One client and its upstream connection; a descriptor of -1 is closed or was never opened.
// Nothing closes them on destruction, so a Conn must pass through kill before it is dropped.
struct Conn {
  int cfd = -1;
  int ufd = -1;
  bool upConnecting = false;
  bool upEof = false;    // upstream sent FIN or failed
  bool upReset = false;  // ... with an error: the client is reset too
  // The bytes from toUpOff on are still to be sent; frontOff plays the same part for the first
  // chunk of toClient.
  std::string toUp;
  std::size_t toUpOff = 0;
  std::deque<Chunk> toClient;
  std::size_t frontOff = 0;
  std::size_t held = 0;  // bytes in toClient
  bool dead = false;
  bool resetClient = false;
  // The client closed; what it sent last still goes upstream before the end.
  bool clientEof = false;
  // Places in the poll set of the current round; -1 means that the set has no entry for that side.
  int cIdx = -1, uIdx = -1;
};

// Discard reads and counts requests but drops them. Stop leaves them in the socket, so that the
// client's sends eventually block.
enum class Req { Forward, Discard, Stop };
// Hold neither reads from upstream nor writes to the client. Cut and Close deliver repBudget more
// bytes; then Cut keeps the connections open in silence, while Close ends them all.
enum class Rep { Forward, Hold, Cut, Close };

}  // namespace

// The mutex guards settings and counters. The listener, port, wake pipe and upstream address are
// fixed before the thread starts and are read without it.
struct FaultProxy::Impl {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  // Settings, under mu.
  Req req = Req::Forward;
  bool reqLimited = false;
  // Shared by all connections, as is repBudget: with 100 bytes left, a connection that takes 60
  // leaves 40 for the rest together.
  std::size_t reqBudget = 0;
  Rep rep = Rep::Forward;
  std::size_t repBudget = 0;
  bool closeReset = false;
  int delayMs = 0;
  bool stop = false;
  // Counters, under mu.
  std::size_t requestBytes = 0, replyBytes = 0, connections = 0;

  int listenFd = -1;
  int port = 0;
  int wake[2] = {-1, -1};
  bool hasUp = false;
  sockaddr_storage up{};
  socklen_t upLen = 0;
  bool good = false;
  std::vector<std::unique_ptr<Conn>> conns;  // the loop thread's own
  std::thread thread;
  // One buffer serves every connection because only the loop thread reads, and each read is copied
  // out before the next.
  char buf[kChunk];

  // The pipe is nonblocking, so setters can call this with the mutex held. When it is full the
  // byte is lost, which does no harm: the pipe is readable already and poll returns anyway.
  void poke() {
    char c = 1;
    ssize_t r = write(wake[1], &c, 1);
    (void)r;
  }

  bool mayRead() const { return req != Req::Stop && (!reqLimited || reqBudget > 0); }
  bool mayWriteClient() const {
    return rep == Rep::Forward || ((rep == Rep::Cut || rep == Rep::Close) && repBudget > 0);
  }
  // True at once after closeRepliesAfter(0), and it stays true until the mode changes, so
  // connections accepted later are closed as well.
  bool closingAll() const { return rep == Rep::Close && repBudget == 0; }

  // Only marks the entry, because run may be walking conns; the end of the round removes it. A
  // reset concerns the client side alone.
  void kill(Conn& c, bool reset) {
    closeFd(c.cfd, reset);
    closeFd(c.ufd);
    c.dead = true;
  }

  void accept() {
    for (;;) {
      int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      // Counted before the upstream is tried, so a connection whose upstream fails counts too.
      ++connections;
      auto c = std::make_unique<Conn>();
      c->cfd = fd;
      if (hasUp) {
        c->ufd = socket(up.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (c->ufd < 0) {
          kill(*c, false);
          continue;
        }
        if (connect(c->ufd, reinterpret_cast<sockaddr*>(&up), upLen) != 0) {
          if (errno != EINPROGRESS) {
            kill(*c, false);
            continue;
          }
          // The connect goes on in the background; run learns the outcome from POLLOUT and
          // SO_ERROR. Requests read until then collect in toUp.
          c->upConnecting = true;
        }
      }
      conns.push_back(std::move(c));
    }
  }

  // Reads no more than the chunk size, the remaining budget and the free space in toUp allow. With
  // 200 KiB pending and no budget set, that is 56 KiB, the rest of the 256 KiB cap.
  void readClient(Conn& c) {
    std::size_t room = kChunk;
    if (reqLimited) room = std::min(room, reqBudget);
    bool forward = hasUp && req == Req::Forward;
    if (forward) {
      std::size_t pending = c.toUp.size() - c.toUpOff;
      if (pending >= kHoldCap) return;
      room = std::min(room, kHoldCap - pending);
    }
    // A recv of length 0 returns 0, which the code below would take for the client's close.
    if (room == 0) return;
    ssize_t n = recv(c.cfd, buf, room, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // The client has closed, but its last request is not yet upstream. The connection lives on
    // until run sees toUp sent or the upstream gone.
    if (n == 0 && c.ufd >= 0 && (c.upConnecting || c.toUpOff < c.toUp.size())) {
      c.clientEof = true;
      return;
    }
    if (n <= 0) {
      kill(c, false);
      return;
    }
    requestBytes += static_cast<std::size_t>(n);
    if (reqLimited) reqBudget -= static_cast<std::size_t>(n);
    if (forward) {
      // Reuses the buffer only once everything in it was sent, so toUpOff always fits the
      // contents.
      if (c.toUpOff > 0 && c.toUpOff == c.toUp.size()) {
        c.toUp.clear();
        c.toUpOff = 0;
      }
      c.toUp.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Leaves the client open: replies already held are delivered first, and then run closes it, with
  // a reset if upReset says so.
  void upstreamGone(Conn& c, bool reset) {
    closeFd(c.ufd);
    c.upEof = true;
    c.upReset = reset;
    c.upConnecting = false;
  }

  void writeUpstream(Conn& c) {
    while (c.ufd >= 0 && c.toUpOff < c.toUp.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error; SIGPIPE would end the whole
      // test program.
      ssize_t n = send(c.ufd, c.toUp.data() + c.toUpOff, c.toUp.size() - c.toUpOff, MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        upstreamGone(c, true);
        return;
      }
      c.toUpOff += static_cast<std::size_t>(n);
    }
  }

  void readUpstream(Conn& c, int64_t now) {
    if (c.held >= kHoldCap) return;
    ssize_t n = recv(c.ufd, buf, std::min(kChunk, kHoldCap - c.held), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
      upstreamGone(c, n < 0);
      return;
    }
    // The delay is fixed when the bytes arrive. Read at 5000 with a delay of 200, a chunk is due
    // at 5200 even if delayReplies(0) follows, and later chunks wait behind it because only the
    // front is looked at.
    c.toClient.push_back(Chunk{now + delayMs, std::string(buf, static_cast<std::size_t>(n))});
    c.held += static_cast<std::size_t>(n);
  }

  // Sends due chunks in order until the socket is full or the budget is spent. With Cut at 10 and
  // a chunk of 25 bytes, 10 go out, frontOff becomes 10 and 15 stay held; after pass() they follow
  // from that offset.
  void writeClient(Conn& c, int64_t now) {
    while (c.cfd >= 0 && !c.toClient.empty() && mayWriteClient()) {
      Chunk& f = c.toClient.front();
      if (f.due > now) return;
      std::size_t len = f.data.size() - c.frontOff;
      if (rep != Rep::Forward) len = std::min(len, repBudget);
      ssize_t n = send(c.cfd, f.data.data() + c.frontOff, len, MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        kill(c, false);
        return;
      }
      std::size_t sent = static_cast<std::size_t>(n);
      replyBytes += sent;
      c.held -= sent;
      if (rep != Rep::Forward) repBudget -= sent;
      c.frontOff += sent;
      if (c.frontOff == f.data.size()) {
        c.toClient.pop_front();
        c.frontOff = 0;
      }
    }
  }

  void run() {
    std::vector<pollfd> fds;
    std::unique_lock<std::mutex> lk(mu);
    while (!stop) {
      // What to wait for, from the settings as they are now.
      int64_t now = nowMs();
      // An upper bound in milliseconds. A held reply that is not yet due shortens it: one due in
      // 30 ms makes it 30.
      int timeout = 1000;
      fds.clear();
      // The wake pipe and the listener keep places 0 and 1; connections follow and remember
      // theirs.
      fds.push_back({wake[0], POLLIN, 0});
      fds.push_back({listenFd, POLLIN, 0});
      for (auto& cp : conns) {
        Conn& c = *cp;
        c.cIdx = c.uIdx = -1;
        short ce = 0, ue = 0;
        if (mayRead() && !c.clientEof) ce |= POLLIN;
        if (!c.toClient.empty() && mayWriteClient()) {
          int64_t due = c.toClient.front().due;
          if (due <= now)
            ce |= POLLOUT;
          else
            timeout = static_cast<int>(std::min<int64_t>(timeout, due - now));
        }
        // The entry is added even after the client closed: poll skips a negative descriptor and
        // reports no events for it.
        c.cIdx = static_cast<int>(fds.size());
        // A closed client is only waited for by its upstream side.
        fds.push_back({c.clientEof ? -1 : c.cfd, ce, 0});
        if (c.ufd >= 0) {
          if (c.upConnecting) {
            ue = POLLOUT;
          } else {
            // Once the cap is reached the data stays in the upstream socket, so the server's sends
            // come to block in turn.
            if (rep != Rep::Hold && c.held < kHoldCap) ue |= POLLIN;
            if (c.toUpOff < c.toUp.size()) ue |= POLLOUT;
          }
          c.uIdx = static_cast<int>(fds.size());
          fds.push_back({c.ufd, ue, 0});
        }
      }
      // The only stretch without the mutex, and so the moment when setters and counter queries get
      // in. Everything after it must use the settings as they are then.
      lk.unlock();
      int r = poll(fds.data(), fds.size(), timeout);
      lk.lock();
      if (stop) break;
      if (r < 0) continue;
      if (fds[0].revents & POLLIN) {
        char drain[64];
        while (read(wake[0], drain, sizeof drain) > 0) {
        }
      }
      std::size_t readBefore = requestBytes, acceptedBefore = connections;
      if (fds[1].revents & POLLIN) accept();
      // Read again after the wait, so that chunks that came due meanwhile go out in this round.
      now = nowMs();
      for (auto& cp : conns) {
        Conn& c = *cp;
        if (c.cIdx < 0 || c.dead) continue;  // accepted in this round
        short cr = fds[static_cast<std::size_t>(c.cIdx)].revents;
        short ur = c.uIdx >= 0 ? fds[static_cast<std::size_t>(c.uIdx)].revents : 0;
        if (cr & (POLLERR | POLLHUP | POLLNVAL)) {
          // A client that reset may have left its last request unread: it
          // still goes upstream.
          if ((cr & POLLIN) && mayRead()) readClient(c);
          if (c.dead) continue;
          // With no upstream, or while requests are not forwarded, there is nothing left to finish
          // for this client.
          if (c.ufd < 0 || !(hasUp && req == Req::Forward)) {
            kill(c, false);
            continue;
          }
          // Also takes the client's descriptor out of the poll set; its hangup would otherwise be
          // reported in every round and the loop would spin.
          c.clientEof = true;
          cr = 0;
        }
        if (c.ufd >= 0 && c.upConnecting && ur) {
          int err = 0;
          socklen_t el = sizeof err;
          getsockopt(c.ufd, SOL_SOCKET, SO_ERROR, &err, &el);
          if (err != 0) {
            kill(c, false);
            continue;
          }
          c.upConnecting = false;
          // These events announced the connect, not data. Requests that waited in toUp are still
          // sent below in this same round.
          ur = 0;
        }
        // Settings may have changed while polling: check them again.
        if ((cr & POLLIN) && mayRead()) readClient(c);
        if (c.dead) continue;
        if (c.ufd >= 0 && !c.upConnecting) {
          if ((ur & (POLLIN | POLLERR | POLLHUP)) && rep != Rep::Hold && c.held < kHoldCap)
            readUpstream(c, now);
          else if (ur & (POLLERR | POLLHUP | POLLNVAL)) upstreamGone(c, (ur & POLLERR) != 0);
          // Tried without asking for POLLOUT, so bytes just read go on at once; what the socket
          // refuses waits for the next poll.
          if (c.ufd >= 0) writeUpstream(c);
        }
        // Ends a closed client's connection once its requests are delivered or can no longer be.
        // Replies still held are dropped.
        if (c.clientEof && (c.ufd < 0 || (!c.upConnecting && c.toUpOff >= c.toUp.size()))) {
          kill(c, false);
          continue;
        }
        writeClient(c, now);
        if (c.dead) continue;
        // Upstream ended and all it sent was delivered: so does the client.
        if (c.upEof && c.toClient.empty() && rep != Rep::Hold && rep != Rep::Cut)
          kill(c, c.upReset);
      }
      // Comes after all connections were served, so the last bytes of the budget are sent before
      // the close.
      if (closingAll()) {
        for (auto& cp : conns)
          if (!cp->dead) kill(*cp, closeReset);
      }
      for (std::size_t i = 0; i < conns.size();) {
        if (conns[i]->dead) {
          // The last entry takes the free place, and i stays put so that it is examined too.
          conns[i] = std::move(conns.back());
          conns.pop_back();
        } else {
          ++i;
        }
      }
      if (requestBytes != readBefore || connections != acceptedBefore) cv.notify_all();
    }
  }
};

// Takes "host,port", split at the last comma; an empty string means no upstream, and requests are
// then read, counted and dropped. Each early return leaves good false and no thread running, which
// the destructor allows for.
FaultProxy::FaultProxy(const std::string& upstream) : impl_(new Impl) {
  Impl& m = *impl_;
  if (!upstream.empty()) {
    std::size_t comma = upstream.rfind(',');
    if (comma == std::string::npos) return;
    std::string host = upstream.substr(0, comma), port = upstream.substr(comma + 1);
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    struct addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res) return;
    memcpy(&m.up, res->ai_addr, res->ai_addrlen);
    m.upLen = res->ai_addrlen;
    freeaddrinfo(res);
    m.hasUp = true;
  }
  if (pipe2(m.wake, O_NONBLOCK | O_CLOEXEC) != 0) return;
  m.listenFd = listenLoopback(64, kClientRcvBuf, kClientMss, &m.port);
  if (m.listenFd < 0) return;
  // Started last, because the loop uses the pipe, the listener and the upstream address from its
  // first round.
  m.thread = std::thread([&m] { m.run(); });
  m.good = true;
}

FaultProxy::~FaultProxy() {
  Impl& m = *impl_;
  if (m.thread.joinable()) {
    {
      std::lock_guard<std::mutex> lk(m.mu);
      // Set under the mutex before the poke, so the loop cannot wake and miss it. After the join
      // nobody else touches conns, and they are closed without the lock.
      m.stop = true;
    }
    m.poke();
    m.thread.join();
  }
  for (auto& c : m.conns) m.kill(*c, false);
  closeFd(m.listenFd);
  closeFd(m.wake[0]);
  closeFd(m.wake[1]);
}

// Replies held so far are delivered now, though chunks already queued keep their due times.
void FaultProxy::pass() {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->req = Req::Forward;
  impl_->reqLimited = false;
  impl_->rep = Rep::Forward;
  impl_->delayMs = 0;
  impl_->poke();
}

// The client can go on sending and sees its connection stay open, but gets no answer. Requests
// dropped here are not sent later by pass.
void FaultProxy::silent() {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->req = Req::Discard;
  impl_->reqLimited = false;
  impl_->rep = Rep::Hold;
  impl_->poke();
}

void FaultProxy::stopReading() {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->req = Req::Stop;
  impl_->poke();
}

void FaultProxy::stopReadingAfter(std::size_t n) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  // Stop would keep the new budget from being used, so it is lifted. Discard stays: after
  // silent(), a limit of 100 drops 100 bytes and then reading ends.
  if (impl_->req == Req::Stop) impl_->req = Req::Forward;
  impl_->reqLimited = true;
  impl_->reqBudget = n;
  impl_->poke();
}

// n counts from this call over all connections together, whatever was delivered before.
void FaultProxy::cutRepliesAfter(std::size_t n) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->rep = Rep::Cut;
  impl_->repBudget = n;
  impl_->poke();
}

void FaultProxy::closeRepliesAfter(std::size_t n, bool reset) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->rep = Rep::Close;
  impl_->repBudget = n;
  impl_->closeReset = reset;
  impl_->poke();
}

void FaultProxy::delayReplies(int ms) {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->delayMs = ms < 0 ? 0 : ms;
  impl_->poke();
}

std::size_t FaultProxy::requestBytes() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->requestBytes;
}

std::size_t FaultProxy::replyBytes() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->replyBytes;
}

std::size_t FaultProxy::connections() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->connections;
}

// Clears only the counters; the budgets of the limits keep running. Call it before the traffic
// that a wait is to count.
void FaultProxy::resetCounters() {
  std::lock_guard<std::mutex> lk(impl_->mu);
  impl_->requestBytes = impl_->replyBytes = impl_->connections = 0;
}

// Returns at once when the count since the last reset is already reached, and false when ms pass
// first. The wait releases the mutex, so the loop can go on.
bool FaultProxy::waitForRequestBytes(std::size_t n, int ms) const {
  std::unique_lock<std::mutex> lk(impl_->mu);
  return impl_->cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return impl_->requestBytes >= n; });
}

bool FaultProxy::waitForConnections(std::size_t n, int ms) const {
  std::unique_lock<std::mutex> lk(impl_->mu);
  return impl_->cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return impl_->connections >= n; });
}

bool FaultProxy::ok() const { return impl_->good; }
int FaultProxy::port() const { return impl_->port; }
std::string FaultProxy::address() const { return "127.0.0.1," + std::to_string(impl_->port); }

}  // namespace zutest
