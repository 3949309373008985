/*
 * Carries the client's byte stream over one TCP socket per SocketConnection: resolving and
 * connecting, reading, writing, polling and closing, with an optional hex trace on standard
 * output. LoadCommLayer puts the entry points into the connection's operation table; an open then
 * runs from ConnectionOpenW through ConnectionOpen to openV6 or openV4, and connectWithin makes
 * the connection. Waits on the socket in connect, read and write are cut short by the deadline in
 * the SocketConnection, when one is set. A failing open, read or write returns 0, puts a code in
 * *error and leaves its details through setError, where ConnectionErrorW and ConnectionError pick
 * them up until the next failure replaces them.
 */
#include "tdssocket.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "tdsbyteorder.h"
#include "tdshandles.h"
#include "tdsunistr.h"

namespace tdsw {

namespace {

// The IPv6 resolver functions, looked up in the program's own symbols.
struct SocketApi {
  int (*getaddrinfo)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  void (*freeaddrinfo)(struct addrinfo*);
  const char* (*gai_strerror)(int);
  // Optional: it may stay null without turning IPv6 off, so openV6 tests it before each call.
  unsigned (*if_nametoindex)(const char*);
};
SocketApi socketAPI;
std::once_flag socketApiOnce;
// Set once by initSocketAPI; while it is false, opening and name mapping take the IPv4-only path.
bool ipv6IsEnabled = false;
// Overrides ipv6IsEnabled without touching it, so clearing it brings the IPv6 path back.
bool ipv6DisabledForTesting = false;
// Scoped names: try the name with its "%" and scope first; once that
// failed where the bare name worked, pass the scope as an interface index.
int ZU_SCOPEDIPV6OK = 1;
// 0 until a lookup has shown which form of a scoped name this system's resolver takes; from then
// on openV6 no longer tries both forms.
int ZU_SCOPEDIPV6_INIT = 0;

// The call_once makes this cheap to call before each use and lets concurrent first callers wait
// for one lookup. If dlopen fails, the pointers stay null and ipv6IsEnabled stays false, which
// keeps callers away from them.
void initSocketAPI() {
  std::call_once(socketApiOnce, [] {
    memset(&socketAPI, 0, sizeof socketAPI);
    ipv6IsEnabled = false;
    // A null name gives a handle on the running program and the libraries loaded with it, so no
    // library has to be named here.
    void* self = dlopen(nullptr, RTLD_LAZY);
    if (!self) return;
    socketAPI.getaddrinfo = reinterpret_cast<decltype(socketAPI.getaddrinfo)>(dlsym(self, "getaddrinfo"));
    socketAPI.freeaddrinfo = reinterpret_cast<decltype(socketAPI.freeaddrinfo)>(dlsym(self, "freeaddrinfo"));
    socketAPI.gai_strerror = reinterpret_cast<decltype(socketAPI.gai_strerror)>(dlsym(self, "gai_strerror"));
    socketAPI.if_nametoindex = reinterpret_cast<decltype(socketAPI.if_nametoindex)>(dlsym(self, "if_nametoindex"));
    // These three are called without a null check elsewhere, so all of them must be found before
    // the IPv6 path is used.
    ipv6IsEnabled = socketAPI.getaddrinfo && socketAPI.freeaddrinfo && socketAPI.gai_strerror;
  });
}

// Accepts a null socket and a socket without an owner, both of which count as not tracing.
bool tracing(const SocketConnection* s) { return s && s->owner && s->owner->uxDebugging; }

void traceFailure(const SocketConnection* s, const char* heading, const char* call, long rc, int err) {
  if (!tracing(s)) return;
  printf("-----------------------------------\n%s\nError in %s, returnvalue = %ld, errno = %d\n"
         "-----------------------------------\n",
         heading, call, rc, err);
}

void traceRetry(const SocketConnection* s, const char* call) {
  if (!tracing(s)) return;
  printf("Error in %s, returnvalue = EINTR\nRe-issuing %s command...\n", call, call);
}

// The poll wait of one wait of timeout seconds (0: none) within the
// socket's deadline: -1 without either; 0 only once the deadline has passed.
int waitMillis(const SocketConnection* s, uint32_t timeout) {
  // The cap keeps the product inside an int: 2,000,000 seconds become 2,000,000,000 ms, below the
  // limit of 2,147,483,647.
  int64_t ms = timeout == 0 ? -1 : timeout > 2000000u ? 2000000000 : static_cast<int64_t>(timeout) * 1000;
  if (s && s->deadlineMs) {
    int64_t left = s->deadlineMs - MonotonicMs();
    if (left < 0) left = 0;
    // The shorter wait wins. With timeout 30 and 12,000 ms left the result is 12,000; with timeout
    // 0 the deadline alone decides.
    if (ms < 0 || left < ms) ms = left;
  }
  return static_cast<int>(ms);
}

// Connects within the socket's deadline: 0, or the error number (110 when
// the deadline passed first).
int connectWithin(SocketConnection* s, int fd, const sockaddr* peer, socklen_t length) {
  // Without a deadline this is a plain blocking connect, and an interruption comes back to the
  // caller as EINTR.
  if (!s->deadlineMs) return connect(fd, peer, length) == 0 ? 0 : errno;
  // The connect must not block, or the deadline could not end it; the old flags are kept to be put
  // back after success.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  int err = 0;
  if (connect(fd, peer, length) != 0) {
    err = errno;
    // An interrupted connect goes on in the background just like one in progress, so both are
    // awaited with poll and connect is not called a second time.
    while (err == EINPROGRESS || err == EINTR) {
      struct pollfd p = {fd, POLLOUT, 0};
      // Timeout 0 leaves only the deadline to bound the wait, and it is computed anew after each
      // interruption, so signals cannot stretch it.
      int rc = poll(&p, 1, waitMillis(s, 0));
      if (rc < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      if (rc == 0) {
        err = 110;
        break;
      }
      // Writable only means that the attempt is over. SO_ERROR holds its outcome and overwrites
      // err, with 0 for a connection made.
      socklen_t size = sizeof err;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0) err = errno;
      // A server that accepted and reset at once was reached, as a
      // blocking connect would have said: the first read or send tells.
      if (err == ECONNRESET || err == EPIPE) err = 0;
      break;
    }
  }
  // Blocking mode returns only on success, since both callers close the descriptor on an error. If
  // the flags cannot be restored, the connection counts as failed.
  if (err == 0 && fcntl(fd, F_SETFL, flags) != 0) err = errno;
  return err;
}

// Returns a TCP descriptor the caller must close, or -1 with *failedCall set and errno telling
// why.
int newSocket(SocketConnection* s, int family, const char** failedCall) {
  int fd;
  do {
    // SOCK_CLOEXEC keeps the descriptor out of programs the process later executes.
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  } while (fd < 0 && errno == EINTR && (traceRetry(s, "socket"), true));
  if (fd < 0) {
    *failedCall = "socket";
    return -1;
  }
  int one = 1;
  // Turns off the delay TCP puts on small segments, which would slow short requests. The result is
  // ignored because the socket works without it.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Keeps errno as the earlier failure left it, whatever close does to it.
void closeQuietly(int fd) {
  int saved = errno;
  ::close(fd);
  errno = saved;
}

// Takes "host,port": for "db1,1433" the comma is at 3, so the host is "db1" and the port 1433.
// Returns 1 with fd, port and peerAddress set, or 0 with *error set and no descriptor left open.
uint32_t openV4(SocketConnection* s, const char* address, uint32_t* error) {
  const char* comma = strchr(address, ',');
  size_t hostLength = comma ? static_cast<size_t>(comma - address) : 0;
  if (!comma || hostLength < 1 || hostLength > 4095 || comma[1] == '\0') {
    setError(s, "ConnectionOpen", address, 11, -1);
    // setError stores the pointer it is given, and address belongs to the caller (a stack buffer
    // in ConnectionOpenW). The message is already formatted, so the pointer is dropped before it
    // can dangle.
    s->errorCall = nullptr;
    *error = 11;
    return 0;
  }
  char host[4096];
  memcpy(host, address, hostLength);
  host[hostLength] = '\0';
  uint16_t port = static_cast<uint16_t>(strtoul(comma + 1, nullptr, 10));
  struct in_addr in;
  // A dotted address is taken as it stands; anything else goes to the resolver. Both yield the
  // address in network byte order, so it needs no swap.
  if (inet_pton(AF_INET, host, &in) != 1) {
    uint32_t resolved = 0;
    // A non-null result means failure. The resolver's own error details are then replaced by the
    // general code 11 with the address text.
    if (MapHostNameToAddressV4(s, host, &resolved, error)) {
      setError(s, "ConnectionOpen", address, 11, -1);
      s->errorCall = nullptr;
      *error = 11;
      return 0;
    }
    in.s_addr = resolved;
  }
  for (;;) {
    const char* failed = nullptr;
    int fd = newSocket(s, AF_INET, &failed);
    if (fd >= 0) {
      struct sockaddr_in local;
      memset(&local, 0, sizeof local);
      local.sin_family = AF_INET;
      // Binds to any local address and port 0, leaving the choice of both to the system.
      if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) failed = "bind";
    }
    struct sockaddr_in peer;
    memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr = in;
    // Holds the reason of a failed socket or bind before later calls can change errno;
    // connectWithin replaces it when neither failed.
    int err = errno;
    if (!failed) {
      err = connectWithin(s, fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
      if (err == 0) {
        s->fd = fd;
        s->port = port;
        memcpy(s->peerAddress, &peer, sizeof peer);
        return 1;
      }
      failed = "connect";
    }
    if (fd >= 0) closeQuietly(fd);
    // An interruption restarts the sequence only while time is left; past the deadline, EINTR is
    // reported like any other failure.
    if (err == EINTR && !(s->deadlineMs && MonotonicMs() >= s->deadlineMs)) {
      traceRetry(s, failed);
      continue;  // the whole sequence again, with a new socket
    }
    traceFailure(s, "ConnectionOpen", failed, -1, err);
    setError(s, "ConnectionOpen", failed, static_cast<uint32_t>(err), -1);
    *error = static_cast<uint32_t>(err);
    return 0;
  }
}

// Takes "host,port" or "host%scope,port" and tries the resolved addresses in turn, IPv4 ones
// included, until one connects. From "fe80::1%eth0,1433" come host "fe80::1", scope "eth0", scoped
// "fe80::1%eth0" and port 1433.
uint32_t openV6(SocketConnection* s, const char* address, uint32_t* error) {
  const char* comma = strchr(address, ',');
  if (!comma) {
    setError(s, "ConnectionOpen", address, 11, -1);
    s->errorCall = nullptr;
    *error = 11;
    return 0;
  }
  // The search stops at the comma, so a percent sign after it is not taken for a scope.
  const char* percent = static_cast<const char*>(memchr(address, '%', static_cast<size_t>(comma - address)));
  const char* hostEnd = percent ? percent : comma;
  size_t hostLength = static_cast<size_t>(hostEnd - address);
  // Refuses an empty or oversized host, a missing port and a percent sign with nothing between it
  // and the comma. The length limit also guarantees that the copy into host fits with its
  // terminator.
  if (hostLength < 1 || hostLength > 1023 || comma[1] == '\0' || (percent && percent + 1 == comma)) {
    setError(s, "ConnectionOpen", address, 11, -1);
    s->errorCall = nullptr;
    *error = 11;
    return 0;
  }
  char host[1024], scoped[2048], scope[1024] = "";
  memcpy(host, address, hostLength);
  host[hostLength] = '\0';
  size_t scopedLength = static_cast<size_t>(comma - address);
  if (scopedLength >= sizeof scoped) scopedLength = sizeof scoped - 1;
  memcpy(scoped, address, scopedLength);
  scoped[scopedLength] = '\0';
  if (percent) {
    size_t n = static_cast<size_t>(comma - percent - 1);
    if (n >= sizeof scope) n = sizeof scope - 1;
    memcpy(scope, percent + 1, n);
    scope[n] = '\0';
  }
  uint16_t port = static_cast<uint16_t>(strtoul(comma + 1, nullptr, 10));
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  // Asks for both address families; the port is not given to the resolver and is written into each
  // address before connecting.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  struct addrinfo* results = nullptr;
  int rc;
  unsigned scopeIndex = 0;
  if (percent && ZU_SCOPEDIPV6OK == 1) {
    rc = socketAPI.getaddrinfo(scoped, nullptr, &hints, &results);
    if (rc == 0) {
      // Once the combined form has worked, a later failure of it is put down to the name, and the
      // bare host is no longer tried.
      ZU_SCOPEDIPV6_INIT = 1;
    } else if (ZU_SCOPEDIPV6_INIT == 0) {
      rc = socketAPI.getaddrinfo(host, nullptr, &hints, &results);
      if (rc == 0) {
        ZU_SCOPEDIPV6_INIT = 1;
        // Later scoped names skip the combined form and go straight to the bare host plus
        // interface index.
        ZU_SCOPEDIPV6OK = 0;
        if (socketAPI.if_nametoindex) scopeIndex = socketAPI.if_nametoindex(scope);
      }
    }
  } else {
    rc = socketAPI.getaddrinfo(host, nullptr, &hints, &results);
    if (rc == 0 && percent && socketAPI.if_nametoindex) scopeIndex = socketAPI.if_nametoindex(scope);
  }
  if (rc != 0) {
    setError(s, "ConnectionOpen", socketAPI.gai_strerror(rc), 11, -1);
    *error = 11;
    return 0;
  }
  if (!results) {
    setError(s, "ConnectionOpen", "", 11, -1);
    *error = 11;
    return 0;
  }
  // A failure of one address moves on to the next, except an expired deadline, which ends the
  // loop. If no address connects, the general code 11 is reported and the single reasons appear
  // only in the trace.
  for (struct addrinfo* r = results; r; r = r->ai_next) {
    // peerAddress receives the address after a successful connect, so one that would not fit is
    // passed over beforehand.
    if (r->ai_addrlen > sizeof s->peerAddress) continue;
    const char* failed = nullptr;
    int fd = newSocket(s, r->ai_family, &failed);
    if (fd < 0) continue;
    struct sockaddr_storage local;
    memset(&local, 0, sizeof local);
    local.ss_family = static_cast<sa_family_t>(r->ai_family);
    socklen_t localLength = r->ai_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (r->ai_family == AF_INET6 && scopeIndex) reinterpret_cast<sockaddr_in6*>(&local)->sin6_scope_id = scopeIndex;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), localLength) != 0) {
      traceFailure(s, "ConnectionOpen", "Bind", -1, errno);
      closeQuietly(fd);
      continue;
    }
    struct sockaddr_storage peer;
    memcpy(&peer, r->ai_addr, r->ai_addrlen);
    if (r->ai_family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&peer);
      in6->sin6_port = htons(port);
      // A scope the resolver has already put into the address takes precedence over the index
      // looked up here.
      if (scopeIndex && !in6->sin6_scope_id) in6->sin6_scope_id = scopeIndex;
    } else {
      reinterpret_cast<sockaddr_in*>(&peer)->sin_port = htons(port);
    }
    if (int err = connectWithin(s, fd, reinterpret_cast<sockaddr*>(&peer), r->ai_addrlen)) {
      traceFailure(s, "ConnectionOpen", "Connect", -1, err);
      closeQuietly(fd);
      // The time is up for every address, not only for this one.
      if (err == 110) {
        socketAPI.freeaddrinfo(results);
        setError(s, "ConnectionOpen", "connect", 110, -1);
        *error = 110;
        return 0;
      }
      continue;
    }
    s->fd = fd;
    s->port = port;
    memcpy(s->peerAddress, &peer, r->ai_addrlen);
    // The list is released on each way out after a successful lookup; peer is a copy, so nothing
    // kept points into the list.
    socketAPI.freeaddrinfo(results);
    return 1;
  }
  socketAPI.freeaddrinfo(results);
  setError(s, "ConnectionOpen", "", 11, -1);
  *error = 11;
  return 0;
}

// Sends the whole buffer and returns length, or returns 0 with *error set. After a failure part of
// the buffer may already have gone out, so sending it again could repeat bytes. A zero length also
// returns 0, but with *error 0.
uint32_t writeAll(SocketConnection* s, const unsigned char* buffer, uint32_t length, uint32_t* error, int flags,
                  const char* function, const char* traceName) {
  *error = 0;
  if (length == 0) return 0;
  if (s->fd < 0) {
    setError(s, function, "send", EBADF, -1);
    *error = EBADF;
    return 0;
  }
  uint32_t sent = 0;
  while (sent < length) {
    // MSG_DONTWAIT makes just this call non-blocking, so a full send buffer leads to the bounded
    // poll below. MSG_NOSIGNAL turns a broken connection into EPIPE instead of a SIGPIPE that
    // could end the process.
    ssize_t n = ::send(s->fd, buffer + sent, length - sent, flags | MSG_NOSIGNAL | MSG_DONTWAIT);
    if (tracing(s)) printf("UxDebug: %s(): %ld = send( %d, %p, %u, 0 )\n", traceName, static_cast<long>(n), s->fd,
                           static_cast<const void*>(buffer + sent), length - sent);
    if (n > 0) {
      sent += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      traceRetry(s, "send");
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // No room: wait for it within the send's time-out and the deadline.
      struct pollfd p = {s->fd, POLLOUT, 0};
      // The time-out is loaded afresh for each wait, so a change applies from the next one. It
      // bounds a single wait, not the whole send; only the deadline bounds that.
      int rc = poll(&p, 1, waitMillis(s, __atomic_load_n(&s->sendTimeout, __ATOMIC_RELAXED)));
      if (rc > 0 || (rc < 0 && errno == EINTR)) continue;
      traceFailure(s, function, "poll", rc, rc < 0 ? errno : 0);
      setError(s, function, "send", 110, -1);
      *error = 110;
      return 0;
    }
    // A send that returns 0 sets no errno, so a general code stands in for it.
    uint32_t code = n == 0 ? 11 : static_cast<uint32_t>(errno);
    traceFailure(s, function, "send", static_cast<long>(n), static_cast<int>(code));
    setError(s, function, "send", code, -1);
    *error = code;
    return 0;
  }
  // The trace shows the buffer once, after all of it was sent, so a failed write leaves no data
  // dump.
  TraceData(s, traceName, buffer, length, true);
  return length;
}

// Masking: the record offsets of the password fields of a login packet.
struct Range {
  // Half open: from is masked, to is not.
  uint32_t from, to;
};

// Fills out, which needs room for two ranges, and returns how many were set. For a packet after
// the first, TraceData passes 0 available bytes, so a LOGIN7 continuation is masked entirely.
int loginRanges(const unsigned char* payload, uint32_t available, uint8_t type, Range* out) {
  if (type == 2) {
    out[0] = {62, 93};    // password and its length
    out[1] = {202, 458};  // remote passwords and their length
    return 2;
  }
  // LOGIN7: the Password pair (offset, characters) at record offset 44.
  if (available < 48) {
    out[0] = {0, 0xFFFFFFFFu};  // too short to tell: mask everything
    return 1;
  }
  uint32_t offset = ReadUInt16LE(payload + 44), units = ReadUInt16LE(payload + 46);
  // Characters take two bytes each: offset 94 with 8 characters gives the range 94 to 110.
  out[0] = {offset, offset + 2 * units};
  return 1;
}

}  // namespace

void DisableIpv6ForTesting(bool disabled) { ipv6DisabledForTesting = disabled; }

// The result is a point on the clock waitMillis compares with; 0 seconds gives 0, which means no
// deadline.
int64_t DeadlineAfter(uint32_t seconds) {
  return seconds ? MonotonicMs() + static_cast<int64_t>(seconds) * 1000 : 0;
}

// Dumps one buffer in hex, with masked bytes as "**". The fields traceLoginType and
// traceLoginOffset carry the position in a login record from packet to packet, so written packets
// must come here in the order sent.
void TraceData(SocketConnection* s, const char* caller, const unsigned char* data, uint32_t length, bool written) {
  if (!tracing(s)) return;
  Range ranges[2];
  int rangeCount = 0;
  uint32_t recordAt = 0;  // record offset of data[8]
  if (written && length >= 8 && (data[0] == 16 || data[0] == 2)) {
    // A login type other than the one in progress starts a new record, counted from 0.
    if (s->traceLoginType != data[0]) s->traceLoginOffset = 0;
    recordAt = s->traceLoginOffset;
    // The pair of LOGIN7 lies in the first packet; later packets reuse what
    // it said.
    rangeCount = loginRanges(data + 8, recordAt == 0 ? length - 8 : 0, data[0], ranges);
    s->traceLoginType = (data[1] & 1) ? 0 : data[0];
    // The low status bit marks the last packet of a message and ends the record. Otherwise the
    // offset grows by the payload: after a first packet of 4096 bytes, the next one starts at
    // 4088.
    s->traceLoginOffset = (data[1] & 1) ? 0 : recordAt + (length - 8);
  } else if (written) {
    // Any other written packet ends a login record in progress, so a later login starts again at
    // offset 0.
    s->traceLoginType = 0;
    s->traceLoginOffset = 0;
    if (s->traceMaskRequest && length >= 8) {
      // The flag hides the full payload of the request, packet by packet, and is cleared by the
      // packet that ends the message.
      ranges[0] = {0, 0xFFFFFFFFu};
      rangeCount = 1;
      if (data[1] & 1) s->traceMaskRequest = 0;
    }
  }
  printf("\nUxDebug: %s(): data:", caller);
  for (uint32_t i = 0; i < length; ++i) {
    if (i % 16 == 0) printf("\n");
    bool masked = false;
    // The first 8 bytes are the packet header, which is shown and not counted in record offsets:
    // data[102] of a first packet is record offset 94.
    if (i >= 8)
      for (int r = 0; r < rangeCount; ++r)
        if (recordAt + (i - 8) >= ranges[r].from && recordAt + (i - 8) < ranges[r].to) masked = true;
    if (masked)
      printf(" **");
    else
      printf(" %02X", data[i]);
  }
  printf("\n");
  fflush(stdout);
}

// Records the failure for ConnectionErrorW and ConnectionError. Both function and call are kept as
// pointers, so they must outlive the record or be cleared by the caller. Code 110 gives a text
// like "Timeout Expired.", other codes one like "ConnectionOpen (connect()).".
void setError(SocketConnection* s, const char* function, const char* call, uint32_t code, int32_t errorClass) {
  s->errorCode = static_cast<uint16_t>(code);
  s->errorFunction = function;
  s->errorCall = call;
  if (code == 110 || !call)
    snprintf(s->errorText, sizeof s->errorText, "%s.", function);
  else
    snprintf(s->errorText, sizeof s->errorText, "%s (%s()).", function, call);
  // The text is ISO-8859-1: each byte is its code point.
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = -1;
  if (s->owner && s->owner->latin1Converter) {
    n = ucnv_toUChars(s->owner->latin1Converter, reinterpret_cast<UChar*>(s->errorTextW), 264, s->errorText, -1,
                      &status);
    if (U_FAILURE(status)) n = -1;
  }
  // Without a converter, or when it fails, each byte is widened to one 16-bit unit, which gives
  // the same text for ISO-8859-1.
  if (n < 0) {
    size_t i = 0;
    for (; s->errorText[i] && i < 263; ++i) s->errorTextW[i] = static_cast<unsigned char>(s->errorText[i]);
    s->errorTextW[i] = 0;
  } else {
    // Text that exactly fills the 264 units comes back without a terminator, so the last unit is
    // given up for it.
    s->errorTextW[n < 264 ? n : 263] = 0;
  }
  // A caller's class of -1 asks for the default: -2 for a time-out, 11 for the rest.
  s->errorClass = static_cast<int16_t>(errorClass != -1 ? errorClass : code == 110 ? -2 : 11);
}

// Fills the operation table once per connection; later calls see commLayerLoaded and leave the
// table alone.
int LoadCommLayer(ConnectionRecord* c) {
  if (c->commLayerLoaded) return 0;
  NetworkOperations& n = c->network;
  n.objectSize = ConnectionObjectSize;
  n.read = ConnectionRead;
  n.write = ConnectionWrite;
  n.transact = ConnectionTransact;
  n.writeOOB = ConnectionWriteOOB;
  n.status = ConnectionStatus;
  n.openW = ConnectionOpenW;
  n.close = ConnectionClose;
  n.checkForData = ConnectionCheckForData;
  n.unused = nullptr;
  n.serverEnumW = ConnectionServerEnumW;
  n.ver = ConnectionVer;
  n.errorW = ConnectionErrorW;
  unistrcpy(c->networkLibraryCopy, c->networkLibrary);
  c->commLayerLoaded = 1;
  return 0;
}

uint32_t ConnectionObjectSize() { return sizeof(SocketConnection); }

uint32_t ConnectionOpenW(SocketConnection* s, const uint16_t* addressW, uint32_t* error) {
  *error = 0;
  char address[4097];
  UErrorCode status = U_ZERO_ERROR;
  int32_t n;
  if (s->owner && s->owner->latin1Converter) {
    n = ucnv_fromUChars(s->owner->latin1Converter, address, 4096, reinterpret_cast<const UChar*>(addressW), -1,
                        &status);
    // A result of exactly 4096 bytes is only a warning to the converter, but is refused here as
    // too long.
    if (status == U_STRING_NOT_TERMINATED_WARNING) status = U_BUFFER_OVERFLOW_ERROR;
  } else {
    n = uxUnicodeToASCII(reinterpret_cast<unsigned char*>(address), 4096, addressW) < 0 ? -1 : 0;
    if (n < 0) status = U_INVALID_CHAR_FOUND;
  }
  if (U_FAILURE(status)) {
    uint32_t code = errno ? static_cast<uint32_t>(errno) : 22;
    setError(s, "ConnectionOpenW", "convertToAnsi", code, -1);
    *error = code;
    return 0;
  }
  address[4096] = '\0';
  return ConnectionOpen(s, address, error);
}

uint32_t ConnectionOpen(SocketConnection* s, const char* address, uint32_t* error) {
  *error = 0;
  initSocketAPI();
  if (tracing(s)) printf("\nUxDebug: ConnectionOpen(): ServerIdentity=<%s>\n\n", address);
  // Marks the socket as closed before the attempt, so after a failed open reads and writes answer
  // EBADF and ConnectionClose has nothing to do.
  s->fd = -1;
  if (ipv6IsEnabled && !ipv6DisabledForTesting) return openV6(s, address, error);
  return openV4(s, address, error);
}

// Reads until at least readCount bytes are there and returns the total, which may run up to
// readMax. With 8 and 4096, a first recv of 5 bytes leads to a second for up to 4091. On failure
// it returns 0, even if some bytes have already reached the buffer.
uint32_t ConnectionRead(SocketConnection* s, unsigned char* buffer, uint32_t readCount, uint32_t readMax,
                        uint32_t timeout, uint32_t* error) {
  *error = 0;
  if (readCount == 0 || readCount > readMax) {
    setError(s, "Timeout Expired", "select", 110, -1);
    *error = 110;
    return 0;
  }
  if (s->fd < 0) {
    setError(s, "ConnectionRead", "recv", EBADF, -1);
    *error = EBADF;
    return 0;
  }
  // poll in place of select: descriptors of any number.
  uint32_t total = 0;
  while (total < readCount) {
    struct pollfd p = {s->fd, POLLIN, 0};
    // The time-out starts again for each wait, so a peer that sends slowly can take longer in
    // total; the deadline, if set, still ends the read.
    int rc = poll(&p, 1, waitMillis(s, timeout));
    if (rc < 0 && errno == EINTR) {
      traceRetry(s, "select");
      continue;
    }
    // A failed poll is reported as a time-out too; only the trace tells the two apart.
    if (rc <= 0) {
      if (tracing(s)) {
        char heading[96];
        snprintf(heading, sizeof heading, "ConnectionRead[%d]: readcount = %u, readmax = %u, timeout = %u", s->fd,
                 readCount, readMax, timeout);
        traceFailure(s, heading, "select", rc, rc < 0 ? errno : 0);
      }
      setError(s, "Timeout Expired", "select", 110, -1);
      *error = 110;
      return 0;
    }
    ssize_t n = ::recv(s->fd, buffer + total, readMax - total, 0);
    if (tracing(s)) printf("UxDebug: ConnectionRead(): %ld = recv( %d, %p, %u, 0 )\n", static_cast<long>(n), s->fd,
                           static_cast<void*>(buffer + total), readMax - total);
    if (n < 0 && errno == EINTR) {
      traceRetry(s, "recv");
      continue;
    }
    if (n <= 0) {
      if (tracing(s)) {
        char heading[96];
        snprintf(heading, sizeof heading, "ConnectionRead[%d]: readcount = %u, readmax = %u, timeout = %u", s->fd,
                 readCount, readMax, timeout);
        traceFailure(s, heading, "recv", static_cast<long>(n), n < 0 ? errno : 0);
      }
      // A peer that closed or reset is gone, which is no time-out.
      uint32_t code = n == 0 ? ECONNRESET : static_cast<uint32_t>(errno);
      setError(s, "ConnectionRead", "recv", code, -1);
      *error = code;
      return 0;
    }
    TraceData(s, "ConnectionRead", buffer + total, static_cast<uint32_t>(n), false);
    total += static_cast<uint32_t>(n);
  }
  return total;
}

uint32_t ConnectionWrite(SocketConnection* s, const unsigned char* buffer, uint32_t length, uint32_t* error) {
  return writeAll(s, buffer, length, error, 0, "ConnectionWrite", "ConnectionWrite");
}

uint32_t ConnectionWriteOOB(SocketConnection* s, const unsigned char* buffer, uint32_t length, uint32_t* error) {
  return writeAll(s, buffer, length, error, MSG_OOB, "ConnectionWriteOOB", "ConnectionWriteOOB");
}

uint32_t ConnectionTransact(SocketConnection* s, unsigned char* readBuffer, const unsigned char* writeBuffer,
                            uint32_t writeLength, uint32_t readCount, uint32_t readMax, uint32_t timeout,
                            uint32_t* error) {
  *error = 0;
  // On a write failure *error already holds its code, and no read is attempted.
  if (ConnectionWrite(s, writeBuffer, writeLength, error) != writeLength) return 0;
  return ConnectionRead(s, readBuffer, readCount, readMax, timeout, error);
}

// Waits at most a millisecond. A return of 0 means either that nothing is there or that the check
// failed, and only *error tells which.
uint32_t ConnectionCheckForData(SocketConnection* s, uint32_t* hasData, uint32_t* error) {
  *error = 0;
  if (hasData) *hasData = 0;
  struct pollfd p = {s->fd, POLLIN | POLLPRI | POLLRDBAND, 0};
  int rc;
  while ((rc = poll(&p, 1, 1)) < 0 && errno == EINTR) traceRetry(s, "poll");
  if (rc < 0) {
    traceFailure(s, "ConnectionCheckForData", "poll", rc, errno);
    setError(s, "ConnectionCheckForData", "poll", static_cast<uint32_t>(errno), -1);
    *error = s->errorCode;
    return 0;
  }
  if (rc > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
    setError(s, "ConnectionCheckForData", "", 11, -1);
    *error = 11;
    return 0;
  }
  uint32_t ready = rc > 0 && (p.revents & (POLLIN | POLLPRI | POLLRDBAND)) ? 1 : 0;
  if (hasData) *hasData = ready;
  return ready;
}

// Answers without waiting and without recording an error. A closed descriptor or a failed poll
// counts as closed, and so does a peer that has shut down its sending side, even with bytes still
// unread.
uint32_t ConnectionPeerClosed(SocketConnection* s) {
  if (s->fd < 0) return 1;
  struct pollfd p = {s->fd, POLLIN | POLLRDHUP, 0};
  int rc;
  while ((rc = poll(&p, 1, 0)) < 0 && errno == EINTR) {
  }
  if (rc < 0) return 1;
  if (rc == 0) return 0;
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL | POLLRDHUP)) return 1;
  // Readable: bytes of a reply, or the end of the stream.
  char byte;
  ssize_t n;
  // MSG_PEEK leaves the byte in the stream for the next read. A result of 0 is the end of the
  // stream, while EAGAIN means the connection is still open.
  while ((n = recv(s->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ? 1 : 0;
}

uint32_t ConnectionClose(SocketConnection* s, uint32_t* error) {
  *error = 0;
  if (s->fd == -1) return 1;
  int fd = s->fd;
  // Cleared before the close, so a repeated call returns 1 at once and cannot close a number that
  // has since been reused.
  s->fd = -1;
  // On this system a close interrupted by a signal has still released the
  // descriptor; closing it again could close another thread's new one.
  if (::close(fd) != 0 && errno != EINTR) {
    traceFailure(s, "ConnectionClose", "close", -1, errno);
    setError(s, "ConnectionClose", "closesocket", static_cast<uint32_t>(errno), -1);
    *error = s->errorCode;
    return 0;
  }
  return 1;
}

uint32_t ConnectionStatus() { return 0; }

// Lists no servers: the count is set to 0 and the buffer is left untouched.
uint32_t ConnectionServerEnumW(SocketConnection*, uint16_t*, uint32_t* count) {
  if (count) *count = 0;
  return 2;
}

uint32_t ConnectionVer() { return 0x0700026F; }

// The text is not copied out: the pointer leads into the SocketConnection, and the next setError
// overwrites what it shows. Null outputs are skipped.
uint32_t ConnectionErrorW(SocketConnection* s, uint32_t* code, const uint16_t** textW, int32_t* errorClass) {
  if (code) *code = s->errorCode;
  if (textW) *textW = s->errorTextW;
  if (errorClass) *errorClass = s->errorClass;
  return 1;
}

uint32_t ConnectionError(SocketConnection* s, uint32_t* code, const char** text, int32_t* errorClass) {
  if (code) *code = s->errorCode;
  if (text) *text = s->errorText;
  if (errorClass) *errorClass = s->errorClass;
  return 1;
}

// Returns null on success, with four bytes in network order in *address; otherwise the failed
// call's name, or an empty string when there is no IPv4 result.
const char* MapHostNameToAddressV4(SocketConnection* s, const char* host, uint32_t* address, uint32_t* error) {
  *error = 0;
  struct hostent entry, *result = nullptr;
  char work[1024];
  int resolverError = 0;
  int rc = gethostbyname_r(host, &entry, work, sizeof work, &result, &resolverError);
  if (rc != 0) {
    *error = static_cast<uint32_t>(rc);
    setError(s, "MapHostNameToAddress", "gethostbyname_r", *error, -1);
    return "gethostbyname_r";
  }
  // A name that is not found can come back with rc 0 and a null result, so the result is checked
  // separately.
  if (!result || !result->h_addr_list || !result->h_addr_list[0] || result->h_addrtype != AF_INET) {
    *error = 11;
    setError(s, "MapHostNameToAddress", "", 11, -1);
    return "";
  }
  // The entry's data lies in the local work buffer, so the address has to be copied before
  // returning.
  memcpy(address, result->h_addr_list[0], 4);
  return nullptr;
}

// Writes a whole socket address whose family field tells IPv4 from IPv6; the port is not filled
// in. The destination needs room for up to 128 bytes. The result follows MapHostNameToAddressV4:
// null means success.
const char* MapHostNameToAddress(SocketConnection* s, const char* host, void* address, uint32_t* error) {
  *error = 0;
  initSocketAPI();
  if (!ipv6IsEnabled || ipv6DisabledForTesting) {
    struct sockaddr_in in;
    memset(&in, 0, sizeof in);
    in.sin_family = AF_INET;
    const char* failed = MapHostNameToAddressV4(s, host, &in.sin_addr.s_addr, error);
    if (!failed) memcpy(address, &in, sizeof in);
    return failed;
  }
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* results = nullptr;
  int rc = socketAPI.getaddrinfo(host, nullptr, &hints, &results);
  if (rc != 0) {
    const char* text = socketAPI.gai_strerror(rc);
    *error = 11;
    setError(s, "MapHostNameToAddress", text, 11, -1);
    return text;
  }
  for (struct addrinfo* r = results; r; r = r->ai_next) {
    // The first address of either family wins; the size check keeps the copy within those 128
    // bytes.
    if ((r->ai_family == AF_INET || r->ai_family == AF_INET6) && r->ai_addrlen <= 128) {
      memcpy(address, r->ai_addr, r->ai_addrlen);
      socketAPI.freeaddrinfo(results);
      return nullptr;
    }
  }
  if (results) socketAPI.freeaddrinfo(results);
  *error = 11;
  setError(s, "MapHostNameToAddress", "", 11, -1);
  return "";
}

}  // namespace tdsw
