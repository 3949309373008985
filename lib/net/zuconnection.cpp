// Connection layer over POSIX sockets. Errors stay in the record.
#include "zuconnection.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zudeadline.h"

// The pointers start null and ConnectionOpen calls the resolver entries without checking them, so
// they must be filled in first. The last two values mean "try the zone inside the name" and "not
// decided yet"; opens given the same table share them.
ZuSocketAPI zuSocketAPI = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 0};

namespace {

const char kEmpty[] = "";
// Longest host part (host, percent sign and zone) the resolver path takes.
const size_t kMaxHostPart = 1023;
// Longest host the IPv4-only path takes.
const size_t kMaxHostV4 = 4095;

// Stores the two text pointers as they are, so what they point to must outlive their use in the
// record; only messageText holds its own copy. The status of -1 that the callers here pass becomes
// 11.
void setError(ConnectionObject* conn, const char* function, const char* call, int32_t number, int32_t status) {
  conn->errorNumber = static_cast<uint16_t>(number);
  conn->status = static_cast<uint16_t>(status == -1 ? 11 : status);
  conn->functionName = function;
  conn->failingCall = call;
  // snprintf cuts the text to the field and terminates it.
  snprintf(conn->messageText, sizeof conn->messageText, "%s (%s()).", function, call ? call : kEmpty);
}

// Skips a descriptor of -1, so a failure path can call this whether or not a socket reached the
// record.
void closeQuietly(int fd) {
  if (fd >= 0) close(fd);
}

// Linger 0 (close resets the connection) and no Nagle delay.
void setStandardOptions(int fd) {
  struct linger lg;
  lg.l_onoff = 1;
  lg.l_linger = 0;
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Raises a buffer size to the desired one. 1 when the current size cannot be read.
int applyBufferSize(int fd, int option, uint32_t desired) {
  // A wish of 0 leaves the system default alone without even asking for it.
  if (desired == 0) return 0;
  int current = 0;
  socklen_t len = sizeof current;
  if (getsockopt(fd, SOL_SOCKET, option, &current, &len) != 0) return 1;
  // Only raises, never lowers: with 212992 in place a wish of 65536 changes nothing, while with
  // 16384 in place it is set. The option takes an int, so a wish above 0x7FFFFFFF is cut to that
  // value first.
  if (current < 0 || static_cast<uint32_t>(current) < desired) {
    int value = desired > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(desired);
    setsockopt(fd, SOL_SOCKET, option, &value, sizeof value);
  }
  // Also reached when the system refuses the new size; only an unreadable current size counts as a
  // failure.
  return 0;
}

// Waits until the descriptor can take data or the deadline passes:
// 0 writable (or an error the next call reports), else the error
// (ETIMEDOUT once the deadline has passed).
int waitWritable(int fd, int64_t deadline) {
  for (;;) {
    struct pollfd p = {fd, POLLOUT, 0};
    // The wait is worked out again from the absolute deadline on each pass, so repeated signals do
    // not lengthen the total time.
    int r = poll(&p, 1, zuDeadlinePollMs(deadline));
    if (r > 0) return 0;
    if (r == 0) return ETIMEDOUT;
    if (errno != EINTR) return errno;
  }
}

// A non-blocking connect waited for until the deadline (none: until the
// system gives up); the descriptor blocks again afterwards, as the sockets
// expect. 0 connected, else the error (ETIMEDOUT when the deadline passed).
int connectWithin(int fd, const struct sockaddr* addr, socklen_t len, int64_t deadline) {
  // The flags are saved so that the descriptor can go back to exactly its former mode after the
  // connect.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  int err = 0;
  if (connect(fd, addr, len) != 0) {
    err = errno;
    // Interrupted, the connect goes on in the background like one in progress.
    if (err == EINPROGRESS || err == EINTR) {
      err = waitWritable(fd, deadline);
      if (err == 0) {
        // Writable only means that the attempt has ended. SO_ERROR tells how: 0 for connected,
        // otherwise the error the connect would have returned.
        int soError = 0;
        socklen_t sl = sizeof soError;
        err = getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &sl) != 0 ? errno : soError;
      }
    }
  }
  // The mode is restored on success only. After an error the descriptor may still be non-blocking,
  // so the caller has to close it, as both opens do.
  if (err == 0 && fcntl(fd, F_SETFL, flags) != 0) err = errno;
  return err;
}

// A connect that failed because the deadline passed, not because the system gave up.
bool deadlineEnded(int err, int64_t deadline) { return err == ETIMEDOUT && zuDeadlinePassed(deadline); }

// Reads decimal digits up to the first other character, so "1433" gives 1433; text that does not
// start as a number gives 0.
uint16_t parsePort(const char* text) { return static_cast<uint16_t>(strtol(text, nullptr, 10)); }

// Atomic access, because opens on several threads may read and change the zone flags of one shared
// ZuSocketAPI.
int loadFlag(const int* flag) { return __atomic_load_n(flag, __ATOMIC_ACQUIRE); }
void storeFlag(int* flag, int value) { __atomic_store_n(flag, value, __ATOMIC_RELEASE); }

// Without a deadline each send blocks as long as the system lets it; with
// one, a send that cannot go on waits for what is left of it.
uint16_t writeCommon(ConnectionObject* conn, const unsigned char* buffer, uint16_t count, int32_t* error,
                     int flags, const char* function) {
  *error = 0;
  // The result 0 also stands for failure, so a caller that may pass an empty buffer has to look at
  // the error, which is 0 here.
  if (count == 0) return 0;
  // One absolute deadline covers the whole buffer; partial sends share it instead of each starting
  // a new wait.
  const int64_t deadline = conn->deadlineMs;
  // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that could end the
  // process. MSG_DONTWAIT is needed only with a deadline, since the descriptor itself blocks and
  // send would otherwise overrun it.
  flags |= MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0);
  uint32_t done = 0;
  while (done < count) {
    // A send may take part of the data: of 1000 bytes it might accept 600, and the next pass then
    // offers the remaining 400 from offset 600.
    ssize_t n = send(conn->descriptor, buffer + done, count - done, flags);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    int err = n == 0 ? ZU_CONN_ERR_GENERAL : errno;
    if (err == EINTR) continue;
    // The error is replaced by the outcome of the wait. 0 means there is room again and the loop
    // goes on; a time-out or poll error falls through and is recorded as the failure of the send.
    if (deadline && (err == EAGAIN || err == EWOULDBLOCK) && (err = waitWritable(conn->descriptor, deadline)) == 0)
      continue;
    *error = err;
    conn->systemError = n == 0 ? 0 : err;
    setError(conn, function, "send", *error, -1);
    // Part of the buffer may already be on its way. The caller gets 0 all the same and cannot
    // learn how much, so it cannot simply resume the write.
    return 0;
  }
  return count;
}

}  // namespace

extern "C" {

// Lets a caller allocate the record, which it owns, without knowing the layout of the struct.
uint32_t ConnectionObjectSize() { return static_cast<uint32_t>(sizeof(ConnectionObject)); }

// Splits the address, resolves the host and tries the results in list order until one connects.
// The record must not hold an open socket on entry: it is cleared without closing the old
// descriptor. Settings the caller placed in the record beforehand are carried over the clearing.
int ConnectionOpen(ConnectionObject* conn, const char* address, int32_t* error, ZuSocketAPI* api) {
  const uint32_t sendSize = conn->sendBufferSize;
  const uint32_t receiveSize = conn->receiveBufferSize;
  const uint32_t readTimeout = conn->readTimeoutMs;
  const int64_t deadline = conn->deadlineMs;
  memset(conn, 0, sizeof *conn);
  conn->sendBufferSize = sendSize;
  conn->receiveBufferSize = receiveSize;
  conn->readTimeoutMs = readTimeout;
  conn->deadlineMs = deadline;
  // Zero is a valid descriptor, so the cleared record has to be marked as closed explicitly.
  conn->descriptor = -1;
  *error = 0;
  // Set by failed connects and time-outs only; if no address gets as far as connect, the recorded
  // system error stays 0.
  int lastConnectError = 0;

  const char* failingCall = kEmpty;
  // Stays null until the resolver has delivered a list, which is how the failure path knows
  // whether there is something to free.
  struct addrinfo* list = nullptr;
  int32_t number = 0;
  // Copies: the whole host part, the bare host, the zone. Each holds the host part.
  char hostPart[kMaxHostPart + 1];
  char host[kMaxHostPart + 1];
  char zone[kMaxHostPart + 1];

  const char* comma = address ? strchr(address, ',') : nullptr;
  const char* percent = address ? strchr(address, '%') : nullptr;
  // In "fe80::1%eth0,1433" the comma is at 12 and the percent sign at 7, so the host part has 12
  // characters, the bare host 7 and the zone 4.
  size_t partLen = comma ? static_cast<size_t>(comma - address) : 0;
  size_t hostLen = percent ? static_cast<size_t>(percent - address) : partLen;
  // These checks come before any copying: they guarantee that the host part fits the three buffers
  // and that there is text after the comma.
  bool bad = !comma || partLen == 0 || partLen > kMaxHostPart || comma[1] == 0;
  // A percent sign after the comma makes the zone "negative": rejected too.
  if (!bad && percent && (percent > comma || percent + 1 >= comma)) bad = true;
  // Catches an address such as "%eth0,1433", which has a zone but no host.
  if (!bad && hostLen == 0) bad = true;
  if (bad) {
    number = ZU_CONN_ERR_GENERAL;
    goto fail;
  }
  if (zuDeadlinePassed(deadline)) goto timedOut;
  {
    memcpy(hostPart, address, partLen);
    hostPart[partLen] = 0;
    memcpy(host, address, hostLen);
    host[hostLen] = 0;
    const bool hasZone = percent != nullptr;
    size_t zoneLen = hasZone ? static_cast<size_t>(comma - percent - 1) : 0;
    // Without a zone the length is 0, and the address merely serves as a valid source pointer for
    // the empty copy.
    memcpy(zone, hasZone ? percent + 1 : address, zoneLen);
    zone[zoneLen] = 0;

    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;

    // With the zone form still undecided, the name is tried with its zone first. If that fails but
    // the bare host resolves, the zone moves into the scope id for this and later opens using this
    // table.
    if (hasZone && loadFlag(&api->zoneInName)) {
      int rc = api->getAddrInfo(hostPart, nullptr, &hints, &list);
      if (rc == 0) {
        storeFlag(&api->zoneFormDecided, 1);
      } else {
        list = nullptr;
        // Once the form is settled, a failure is about the name itself, so there is no second
        // attempt with the bare host.
        if (loadFlag(&api->zoneFormDecided)) {
          failingCall = api->gaiStrError(rc);
          goto fail;
        }
        if (api->getAddrInfo(host, nullptr, &hints, &list) != 0) {
          list = nullptr;
          failingCall = api->gaiStrError(rc);
          goto fail;
        }
        storeFlag(&api->zoneFormDecided, 1);
        storeFlag(&api->zoneInName, 0);
      }
    } else if (api->getAddrInfo(host, nullptr, &hints, &list) != 0) {
      list = nullptr;
      failingCall = "getaddrinfo";
      goto fail;
    }
    // A resolver that reports success without a list is treated as having no address.
    if (!list) {
      number = ZU_CONN_ERR_GENERAL;
      goto fail;
    }

    conn->port = parsePort(comma + 1);
    // Read again after resolving, because the lookup above may just have switched the flag.
    // Without ifNameToIndex the scope id the resolver delivered is kept.
    const bool scopeByIndex = hasZone && !loadFlag(&api->zoneInName) && api->ifNameToIndex;
    const unsigned int scope = scopeByIndex ? api->ifNameToIndex(zone) : 0;

    for (struct addrinfo* ai = list; ai; ai = ai->ai_next) {
      // The next address only while time remains.
      if (zuDeadlinePassed(deadline)) goto timedOut;
      // SOCK_CLOEXEC keeps the connection from leaking into programs the process starts. A family
      // the system does not support fails here, and the next address gets its turn.
      int fd = socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, ai->ai_protocol);
      if (fd < 0) continue;
      setStandardOptions(fd);
      // The sizes have to be set before the connect, since TCP agrees on window scaling during the
      // handshake.
      if (applyBufferSize(fd, SO_RCVBUF, conn->receiveBufferSize) ||
          applyBufferSize(fd, SO_SNDBUF, conn->sendBufferSize)) {
        // Ends the open at once; no error text is recorded.
        close(fd);
        api->freeAddrInfo(list);
        return 0;
      }
      // Binds to the wildcard address with port 0, which lets the system pick the local port.
      struct sockaddr_storage local;
      memset(&local, 0, sizeof local);
      socklen_t localLen = 0;
      if (ai->ai_family == AF_INET) {
        auto* sin = reinterpret_cast<struct sockaddr_in*>(&local);
        sin->sin_family = AF_INET;
        sin->sin_addr.s_addr = htonl(INADDR_ANY);
        localLen = sizeof *sin;
      } else if (ai->ai_family == AF_INET6) {
        auto* sin6 = reinterpret_cast<struct sockaddr_in6*>(&local);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_addr = in6addr_any;
        if (scopeByIndex) sin6->sin6_scope_id = scope;
        localLen = sizeof *sin6;
      } else {
        // The peer code further down treats whatever is not IPv4 as IPv6, so other families must
        // be dropped here.
        close(fd);
        continue;
      }
      if (bind(fd, reinterpret_cast<struct sockaddr*>(&local), localLen) != 0) {
        close(fd);
        continue;
      }
      // A private copy of the address: the port and scope id are written into it, and it later
      // goes into the record after the list has been freed.
      struct sockaddr_storage peer;
      memset(&peer, 0, sizeof peer);
      socklen_t peerLen = ai->ai_addrlen <= sizeof peer ? ai->ai_addrlen : sizeof peer;
      memcpy(&peer, ai->ai_addr, peerLen);
      if (ai->ai_family == AF_INET) {
        reinterpret_cast<struct sockaddr_in*>(&peer)->sin_port = htons(conn->port);
      } else {
        auto* sin6 = reinterpret_cast<struct sockaddr_in6*>(&peer);
        sin6->sin6_port = htons(conn->port);
        if (scopeByIndex) sin6->sin6_scope_id = scope;
      }
      if (int err = connectWithin(fd, reinterpret_cast<struct sockaddr*>(&peer), peerLen, deadline)) {
        // Closed before the jump, because this descriptor is not in the record yet and the failure
        // path would not find it.
        close(fd);
        lastConnectError = err;
        if (deadlineEnded(err, deadline)) goto timedOut;
        continue;
      }
      // The record receives the socket only once it is connected, so an attempt that failed never
      // shows up there.
      conn->descriptor = fd;
      memcpy(&conn->peer, &peer, sizeof peer);
      api->freeAddrInfo(list);
      return 1;
    }
    // No address worked. The general number is reported, while systemError keeps the error of the
    // last connect that was tried.
    number = ZU_CONN_ERR_GENERAL;
    failingCall = kEmpty;
  }
  // Steps over the time-out block, which would replace the number and call set so far.
  goto fail;

// Reached with no socket left open: either before the next one is created or after the current one
// was closed.
timedOut:
  number = ZU_CONN_ERR_TIMEOUT;
  failingCall = "connect";
  lastConnectError = ETIMEDOUT;

fail:
  closeQuietly(conn->descriptor);
  conn->descriptor = -1;
  *error = number;
  conn->systemError = lastConnectError;
  setError(conn, "ConnectionOpen", failingCall, number, -1);
  // The list is freed only after the error is recorded; the jumps that come from a failed lookup
  // have set it to null.
  if (list) api->freeAddrInfo(list);
  return 0;
}

// The IPv4-only open. It creates and binds the socket before looking at the address, so a socket
// or bind error is reported ahead of a malformed address. The buffer sizes are neither applied nor
// kept: they are 0 afterwards.
int ConnectionOpenV4(ConnectionObject* conn, const char* address, int32_t* error) {
  const uint32_t readTimeout = conn->readTimeoutMs;
  const int64_t deadline = conn->deadlineMs;
  memset(conn, 0, sizeof *conn);
  conn->readTimeoutMs = readTimeout;
  conn->deadlineMs = deadline;
  conn->descriptor = -1;
  *error = 0;
  int32_t number = 0;
  const char* failingCall = kEmpty;
  char host[kMaxHostV4 + 1];
  uint32_t ip = 0;
  const char* comma = nullptr;
  size_t hostLen = 0;
  struct sockaddr_in local;
  struct sockaddr_in peer;
  int err = 0;

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    number = errno;
    failingCall = "socket";
    goto fail;
  }
  // Stored at once, unlike in ConnectionOpen, so that each later failure can leave the closing to
  // the common exit.
  conn->descriptor = fd;
  setStandardOptions(fd);
  memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&local), sizeof local) != 0) {
    number = errno;
    failingCall = "bind";
    goto fail;
  }

  comma = address ? strchr(address, ',') : nullptr;
  hostLen = comma ? static_cast<size_t>(comma - address) : 0;
  if (!comma || hostLen == 0 || hostLen > kMaxHostV4 || comma[1] == 0) {
    number = ZU_CONN_ERR_GENERAL;
    // The address text itself serves as the failing call. The record keeps a pointer to the
    // caller's string, while messageText has a copy, cut if it is long.
    failingCall = address ? address : kEmpty;
    goto fail;
  }
  memcpy(host, address, hostLen);
  host[hostLen] = 0;
  ip = inet_addr(host);
  if (ip == INADDR_NONE) {
    int32_t mapError = 0;
    // A non-null result means failure. The error that the lookup recorded is overwritten at the
    // common exit, where the open reports the general number with the address text.
    if (MapHostNameToAddressV4(conn, host, &ip, &mapError)) {
      number = ZU_CONN_ERR_GENERAL;
      failingCall = address;
      goto fail;
    }
  }
  conn->port = parsePort(comma + 1);
  // The lookup is not bounded by the deadline, so the time is checked once more before connecting.
  if (zuDeadlinePassed(deadline)) {
    number = ZU_CONN_ERR_TIMEOUT;
    failingCall = "connect";
    goto fail;
  }
  memset(&peer, 0, sizeof peer);
  peer.sin_family = AF_INET;
  peer.sin_port = htons(conn->port);
  peer.sin_addr.s_addr = ip;
  if ((err = connectWithin(fd, reinterpret_cast<struct sockaddr*>(&peer), sizeof peer, deadline)) != 0) {
    number = err;
    failingCall = "connect";
    goto fail;
  }
  // Only the address, where it sits in an IPv4 socket address; family stays 0.
  memcpy(reinterpret_cast<unsigned char*>(&conn->peer) + 4, &ip, 4);
  return 1;

fail:
  closeQuietly(conn->descriptor);
  conn->descriptor = -1;
  *error = number;
  // A system error, or the deadline's time-out (the same number).
  conn->systemError = number == ZU_CONN_ERR_GENERAL ? 0 : number;
  setError(conn, "ConnectionOpen", failingCall, number, -1);
  return 0;
}

// Waits for data, then makes one successful receive. It returns what has arrived, possibly fewer
// bytes than asked for, so a caller that needs a fixed length has to loop.
uint16_t ConnectionRead(ConnectionObject* conn, unsigned char* buffer, uint16_t count, uint16_t, uint16_t,
                        int32_t* error) {
  *error = 0;
  if (count == 0) return 0;
  const int64_t waitMs = conn->readTimeoutMs ? conn->readTimeoutMs : ZU_CONN_READ_TIMEOUT_MS;
  // The earlier of the read's own wait and the record's deadline.
  const int64_t deadline = zuDeadlineEarlier(zuDeadlineAfterMs(waitMs), conn->deadlineMs);
  int32_t number = 0;
  for (;;) {
    // The deadline was fixed before the loop, so a poll repeated after a signal waits only for the
    // time that is left.
    struct pollfd p = {conn->descriptor, POLLIN, 0};
    int r = poll(&p, 1, zuDeadlinePollMs(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      number = errno;
      break;
    }
    if (r == 0) {
      number = ZU_CONN_ERR_TIMEOUT;
      break;
    }
    ssize_t n;
    // After poll has reported the descriptor, this normally returns at once with data, end of
    // stream or the pending socket error.
    do n = recv(conn->descriptor, buffer, count, 0);
    while (n < 0 && errno == EINTR);
    if (n > 0) return static_cast<uint16_t>(n);
    // Zero bytes mean that the peer has closed its side. No system error exists for that, so the
    // general number stands in and systemError becomes 0.
    number = n == 0 ? ZU_CONN_ERR_GENERAL : errno;
    break;
  }
  *error = number;
  conn->systemError = number == ZU_CONN_ERR_GENERAL ? 0 : number;
  // A failed or timed-out poll is recorded under "recv" as well; the number tells the cases apart.
  setError(conn, "ConnectionRead", "recv", number, -1);
  return 0;
}

uint16_t ConnectionWrite(ConnectionObject* conn, const unsigned char* buffer, uint16_t count, int32_t* error) {
  return writeCommon(conn, buffer, count, error, 0, "ConnectionWrite");
}

// Sends with MSG_OOB; TCP marks just the last byte of such a send as urgent.
uint16_t ConnectionWriteOOB(ConnectionObject* conn, const unsigned char* buffer, uint16_t count, int32_t* error) {
  return writeCommon(conn, buffer, count, error, MSG_OOB, "ConnectionWriteOOB");
}

uint16_t ConnectionTransact(ConnectionObject* conn, unsigned char* readBuffer, const unsigned char* writeBuffer,
                            uint16_t writeCount, uint16_t readCount, uint16_t unused1, uint16_t unused2,
                            int32_t* error) {
  // The comparison is with writeCount, not with 0: an empty write returns 0, which is not less
  // than 0, and the read still takes place.
  if (ConnectionWrite(conn, writeBuffer, writeCount, error) < writeCount) return 0;
  return ConnectionRead(conn, readBuffer, readCount, unused1, unused2, error);
}

// A result of 0 covers both "nothing there" and failure; the error value separates them. The zero
// poll time-out means this never waits.
int ConnectionCheckForData(ConnectionObject* conn, int32_t* ready, int32_t* error) {
  *ready = 0;
  *error = 0;
  const short mask = POLLIN | POLLPRI | POLLRDNORM | POLLRDBAND;
  struct pollfd p = {conn->descriptor, mask, 0};
  int r;
  do r = poll(&p, 1, 0);
  while (r < 0 && errno == EINTR);
  if (r < 0) {
    *error = errno;
    setError(conn, "ConnectionCheckForData", "poll", *error, -1);
    return 0;
  }
  if (r == 0) return 0;
  // The system reports POLLERR, POLLHUP and POLLNVAL without being asked. They lie outside the
  // mask and win over readable bits set at the same time.
  if (p.revents & ~mask) {
    *error = ZU_CONN_ERR_GENERAL;
    setError(conn, "ConnectionCheckForData", kEmpty, *error, -1);
    return 0;
  }
  *ready = 1;
  return 1;
}

int ConnectionClose(ConnectionObject* conn, int32_t* error) {
  *error = 0;
  // Closing a record that is already closed succeeds, so a repeated call does no harm.
  if (conn->descriptor == -1) return 1;
  int r = close(conn->descriptor);
  // Cleared whatever close returned, so that a later call cannot close a descriptor number that
  // has since been given to something else.
  conn->descriptor = -1;
  // Linux releases the descriptor even when close is interrupted.
  if (r != 0 && errno != EINTR) {
    *error = errno;
    setError(conn, "ConnectionClose", "closesocket", *error, -1);
    return 0;
  }
  return 1;
}

// Each output may be null. The text points into the record, so it lasts as long as the record and
// changes with the next failure.
int ConnectionError(ConnectionObject* conn, int32_t* number, const char** text, int32_t* status) {
  if (number) *number = conn->errorNumber;
  if (text) *text = conn->messageText;
  if (status) *status = conn->status;
  return 1;
}

uint32_t ConnectionVer() { return ZU_CONN_VERSION; }

// Accepts any arguments and reports 0 without looking at them.
int ConnectionStatus(void*, ...) { return 0; }

void ConnectionMode(void*, ...) {}

// Offers no list: the text is set to an empty string and the result is 2, as in the W variant.
int ConnectionServerEnum(void*, void*, uint16_t* text) {
  if (text) *text = 0;
  return 2;
}

int ConnectionServerEnumW(void*, void*, uint16_t* text) {
  if (text) *text = 0;
  return 2;
}

// Looks the name up with the reentrant call. The result points into the local work buffer, so the
// address is copied out before returning, in network byte order as the socket address needs it.
const char* MapHostNameToAddressV4(ConnectionObject* conn, const char* host, uint32_t* address, int32_t* error) {
  *error = 0;
  struct hostent entry;
  struct hostent* result = nullptr;
  int resolverError = 0;
  // Room for hosts with many aliases and addresses.
  char work[16384];
  int rc = gethostbyname_r(host, &entry, work, sizeof work, &result, &resolverError);
  const char* failingCall = nullptr;
  if ((rc == 0 || rc == 1) && result) {
    if (result->h_addrtype == AF_INET && result->h_length == 4 && result->h_addr_list && result->h_addr_list[0]) {
      memcpy(address, result->h_addr_list[0], 4);
      return nullptr;
    }
    *error = ZU_CONN_ERR_GENERAL;
    failingCall = kEmpty;
  } else if (rc == 0) {
    *error = ZU_CONN_ERR_GENERAL;
    failingCall = kEmpty;
  } else {
    *error = rc;
    failingCall = "gethostbyname_r";
  }
  setError(conn, "MapHostNameToAddress", failingCall, *error, -1);
  return failingCall;
}

// Resolves without hints and uses the first result only; if that is neither IPv4 nor IPv6 the
// lookup fails, even when a later entry would fit. The port is left to the caller.
const char* MapHostNameToAddress(ConnectionObject* conn, const char* host, struct sockaddr_storage* address,
                                 int32_t* error, ZuSocketAPI* api) {
  struct addrinfo* list = nullptr;
  int rc = api->getAddrInfo(host, nullptr, nullptr, &list);
  if (rc != 0) {
    // The caller's error variable is left as it is and recorded.
    const char* message = api->gaiStrError(rc);
    setError(conn, "MapHostNameToAddress", message, *error, -1);
    return message;
  }
  const char* failingCall = nullptr;
  if (list && (list->ai_family == AF_INET || list->ai_family == AF_INET6)) {
    size_t len = list->ai_addrlen <= sizeof *address ? list->ai_addrlen : sizeof *address;
    memset(address, 0, sizeof *address);
    memcpy(address, list->ai_addr, len);
    *error = 0;
  } else {
    *error = ZU_CONN_ERR_GENERAL;
    failingCall = kEmpty;
    setError(conn, "MapHostNameToAddress", failingCall, *error, -1);
  }
  // Reached on success and on an unsuitable family alike, so the list is released either way.
  if (list) api->freeAddrInfo(list);
  return failingCall;
}

}  // extern "C"
