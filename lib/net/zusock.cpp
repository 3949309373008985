// Plain TCP socket over the connection layer, and the wire trace.
#include "zusock.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "zudeadline.h"
#include "zuerror.h"
#include "zumemory.h"

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// EBCDIC (code page 37 letters, digits and punctuation) to ASCII; '.' elsewhere.
struct EbcdicTable {
  unsigned char map[256];
  EbcdicTable() {
    // Every code starts as '.', so those not assigned below show as a dot in the trace.
    memset(map, '.', sizeof map);
    const char* lower1 = "abcdefghi";
    const char* lower2 = "jklmnopqr";
    const char* lower3 = "stuvwxyz";
    // EBCDIC letters lie in separate runs: nine from 0x81, nine from 0x91 and eight from 0xA2,
    // with capitals 0x40 higher. For example, 0xC1 becomes 'A' and 0xE9 becomes 'Z'.
    for (int i = 0; i < 9; i++) {
      map[0x81 + i] = static_cast<unsigned char>(lower1[i]);
      map[0x91 + i] = static_cast<unsigned char>(lower2[i]);
      map[0xC1 + i] = static_cast<unsigned char>(lower1[i] - 'a' + 'A');
      map[0xD1 + i] = static_cast<unsigned char>(lower2[i] - 'a' + 'A');
    }
    for (int i = 0; i < 8; i++) {
      map[0xA2 + i] = static_cast<unsigned char>(lower3[i]);
      map[0xE2 + i] = static_cast<unsigned char>(lower3[i] - 'a' + 'A');
    }
    for (int i = 0; i < 10; i++) map[0xF0 + i] = static_cast<unsigned char>('0' + i);
    static const struct {
      unsigned char code;
      char ascii;
    } singles[] = {{0x40, ' '}, {0x4C, '<'}, {0x4D, '('}, {0x4E, '+'}, {0x4F, '|'}, {0x50, '&'},
                   {0x5A, '!'}, {0x5B, '$'}, {0x5C, '*'}, {0x5D, ')'}, {0x5E, ';'}, {0x60, '-'},
                   {0x61, '/'}, {0x6B, ','}, {0x6C, '%'}, {0x6D, '_'}, {0x6E, '>'}, {0x6F, '?'},
                   {0x7A, ':'}, {0x7B, '#'}, {0x7C, '@'}, {0x7D, '\''}, {0x7E, '='}, {0x7F, '"'},
                   {0xB9, '`'}};
    for (const auto& s : singles) map[s.code] = static_cast<unsigned char>(s.ascii);
  }
};
const EbcdicTable kEbcdic;

// Process-wide resolver state of the TCP socket.
std::once_flag socketApiOnce;
int ZUSOCKETAPI_INITIALIZED = 0;
// Set to 1 when the five required functions were found; it does not say that the host has an IPv6
// address. It is written only under socketApiOnce and read after call_once returns, so it needs no
// lock.
int ipv6IsEnabled = 0;

// Stores the pointer even when the name is missing, so *out is then null.
template <typename T>
bool lookUp(void* self, const char* name, T* out) {
  void* p = dlsym(self, name);
  *out = reinterpret_cast<T>(p);
  return p != nullptr;
}

// Looks the resolver functions up in the running process. The table is cleared first and the chain
// stops at the first missing name, so whatever was not found stays null and ipv6IsEnabled stays 0.
void fillSocketApi() {
  memset(&zuSocketAPI, 0, sizeof zuSocketAPI);
  zuSocketAPI.zoneInName = 1;
  zuSocketAPI.zoneFormDecided = 0;
  void* self = dlopen(nullptr, RTLD_LAZY);
  if (self) {
    if (lookUp(self, "getaddrinfo", &zuSocketAPI.getAddrInfo) &&
        lookUp(self, "freeaddrinfo", &zuSocketAPI.freeAddrInfo) &&
        lookUp(self, "gai_strerror", &zuSocketAPI.gaiStrError) &&
        lookUp(self, "getsockname", &zuSocketAPI.getSockName) &&
        lookUp(self, "getnameinfo", &zuSocketAPI.getNameInfo)) {
      // This one is optional: its result is ignored and the pointer may be null even when
      // ipv6IsEnabled is 1.
      lookUp(self, "if_nametoindex", &zuSocketAPI.ifNameToIndex);
      ipv6IsEnabled = 1;
    }
    // The process's own handle: closing it only drops the reference.
    dlclose(self);
  }
  ZUSOCKETAPI_INITIALIZED = 1;
}

// Expects ns >= 0, as a negative value would give a negative tv_nsec, which ppoll rejects.
// 1500000000 becomes 1 s and 500000000 ns.
struct timespec toTimespec(int64_t ns) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  return ts;
}

// End times passed to waitUntil are on this clock, which setting the system time does not move.
int64_t monotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Trace output is gathered here and written in few system calls.
class LogBuffer {
 public:
  // The descriptor is borrowed: the destructor writes what is left but does not close it.
  explicit LogBuffer(int fd) : fd_(fd) {}
  ~LogBuffer() { flush(); }
  // Copies in pieces when text exceeds the free room. The buffer is flushed as soon as it is full,
  // so there is room at the start of each pass.
  void put(const char* text, size_t len) {
    while (len) {
      size_t room = sizeof buf_ - used_;
      size_t n = len < room ? len : room;
      memcpy(buf_ + used_, text, n);
      used_ += n;
      text += n;
      len -= n;
      if (used_ == sizeof buf_) flush();
    }
  }
  void put(const char* text) { put(text, strlen(text)); }
  // Repeats after short writes and interrupted calls. Once a write has failed, later flushes of
  // this object discard their data.
  void flush() {
    size_t done = 0;
    while (done < used_ && !failed_) {
      ssize_t n = write(fd_, buf_ + done, used_ - done);
      if (n < 0 && errno == EINTR) continue;
      // A failing trace never changes the socket's result: drop the rest.
      if (n <= 0) failed_ = true;
      else done += static_cast<size_t>(n);
    }
    // Emptied after a failure too; a buffer left full would make put loop forever with no room.
    used_ = 0;
  }

 private:
  int fd_;
  bool failed_ = false;
  size_t used_ = 0;
  char buf_[8192];
};

}  // namespace

unsigned char ZuEbcdicToAscii(unsigned char byte) { return kEbcdic.map[byte]; }

// ---- ZuSock ----------------------------------------------------------------

ZuSock::ZuSock() = default;

ZuSock::~ZuSock() {
  if (logFile >= 0) close(logFile);
  logFile = -1;
}

// An unknown type returns null without posting an error.
ZuSock* ZuSock::createSocket(ZuProtocolType type) {
  ZuSock* sock = nullptr;
  switch (type) {
    case ZU_PROTOCOL_TCPIP:
      sock = new ZuTCPIP();  // null with the memory error recorded
      break;
    case ZU_PROTOCOL_SSL:
      sock = zuCreateTLSSocket();
      break;
    default:
      return nullptr;
  }
  if (sock) sock->protocolType = type;
  return sock;
}

// Level 0 closes the trace file; another level opens one unless it is already open, so changing
// the level keeps writing to the same file. If no file can be opened, the level stays set but
// logDataStream writes nothing.
void ZuSock::setLogging(uint16_t level) {
  logLevel = level;
  if (level == 0) {
    if (logFile >= 0) close(logFile);
    logFile = -1;
    return;
  }
  if (logFile >= 0) return;
  char dir[PATH_MAX];
  if (!getcwd(dir, sizeof dir)) return;
  size_t dirLen = strlen(dir);
  // Avoids a double slash when the current directory is the root.
  const char* slash = dirLen && dir[dirLen - 1] == '/' ? "" : "/";
  char name[PATH_MAX + 32];
  // The first free number; an exclusive create never follows or reuses a
  // file (or link) that someone else put there.
  for (int n = 0; n < INT_MAX; n++) {
    snprintf(name, sizeof name, "%s%s%d.out", dir, slash, n);
    // Wire data can be confidential, so mode 0600 limits the file to its owner.
    int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      logFile = fd;
      return;
    }
    if (errno == EINTR) {
      // Cancels the loop's increment, so the same number is tried again.
      n--;
      continue;
    }
    if (errno != EEXIST) return;
  }
}

// The range counts from the start of the next sent or received block. There is one mark only: a
// second call before that block replaces the first, and a length of 0 masks nothing.
void ZuSock::maskNextTrace(uint32_t offset, uint32_t length) {
  maskOffset = offset;
  maskLength = length;
}

// Writes one heading line for the event and, for sent or received data, a dump of the bytes. What
// length and extra mean depends on kind: for a read they are the bytes received and requested, for
// buffer sizes the values named in the heading.
void ZuSock::logDataStream(const unsigned char* data, uint32_t length, int kind, uint32_t extra) {
  const bool dataKind = kind == ZU_TRACE_SEND || kind == ZU_TRACE_RECEIVE;
  // A mark for the next block is spent on that block, traced or not.
  const uint64_t maskBegin = maskOffset;
  // Computed in 64 bits, so offset plus length cannot wrap. Offset 4 with length 8 hides bytes 4
  // to 11; without a mark the end is 0 and no byte matches.
  const uint64_t maskEnd = maskLength ? maskBegin + maskLength : 0;
  if (dataKind) maskOffset = maskLength = 0;
  if (logFile < 0) return;

  char line[128];
  int n = -1;
  // Only the heading is affected: dataKind was settled from the original value, so a negative kind
  // gives no dump and leaves a pending mark in place.
  if (kind < 0) kind = ZU_TRACE_RECEIVE;
  switch (kind) {
    case 0: n = snprintf(line, sizeof line, "Sending %u bytes\n", length); break;
    case 1: n = snprintf(line, sizeof line, "Reading %u bytes (requested %u)\n", length, extra); break;
    case 2: n = snprintf(line, sizeof line, "Changed SO_RCVBUF from %u to %u\n", length, extra); break;
    case 3: n = snprintf(line, sizeof line, "Failed to change SO_RCVBUF from %u to %u\n", length, extra); break;
    case 4: n = snprintf(line, sizeof line, "SO_RCVBUF is %u\n", length); break;
    case 5: n = snprintf(line, sizeof line, "Changed SO_SNDBUF from %u to %u\n", length, extra); break;
    case 6: n = snprintf(line, sizeof line, "Failed to change SO_SNDBUF from %u to %u\n", length, extra); break;
    case 7: n = snprintf(line, sizeof line, "SO_SNDBUF is %u\n", length); break;
    case 8: n = snprintf(line, sizeof line, "%u desired, SO_RCVBUF is %u, \n", length, extra); break;
    case 9: n = snprintf(line, sizeof line, "%u desired. SO_SNDBUF is %u\n", length, extra); break;
    default: break;
  }
  LogBuffer out(logFile);
  // An unknown kind leaves n at -1 and writes no heading.
  if (n > 0) out.put(line, static_cast<size_t>(n));
  if (!dataKind || (logLevel & ZU_TRACE_SUMMARY_ONLY)) return;

  out.put("HEX\t\t\t\tASCII\t\t\tEBCDIC\n");
  // Offsets 0, 8, ... while not beyond the length: a multiple of 8 ends
  // with a line of blank columns.
  for (uint64_t off = 0; off <= length; off += 8) {
    // Reuses the heading's buffer, already copied out by put. A dump line takes 24 characters of
    // hex, a tab and two columns of 17, 59 in all.
    char* p = line;
    for (int i = 0; i < 8; i++) {
      uint64_t at = off + i;
      if (at >= length || !data) {
        *p++ = ' ', *p++ = ' ', *p++ = ' ';
      } else if (maskAll || (at >= maskBegin && at < maskEnd)) {
        *p++ = '*', *p++ = '*', *p++ = ' ';
      } else {
        unsigned char b = data[at];
        *p++ = kHexDigits[b >> 4], *p++ = kHexDigits[b & 15], *p++ = ' ';
      }
    }
    *p++ = '\t';
    // The same eight bytes appear as ASCII, then as EBCDIC: 0xC1 gives '.' in the first column and
    // 'A' in the second. Masked bytes are starred here too, or the text would reveal what the hex
    // hides.
    for (int column = 0; column < 2; column++) {
      for (int i = 0; i < 8; i++) {
        uint64_t at = off + i;
        if (at >= length || !data) {
          *p++ = ' ';
        } else if (maskAll || (at >= maskBegin && at < maskEnd)) {
          *p++ = '*';
        } else {
          unsigned char b = data[at];
          *p++ = column == 0 ? static_cast<char>(b >= 0x20 && b <= 0x7F ? b : '.')
                             : static_cast<char>(ZuEbcdicToAscii(b));
        }
        *p++ = ' ';
      }
      *p++ = column == 0 ? '\t' : '\n';
    }
    out.put(line, static_cast<size_t>(p - line));
  }
  out.put("\n", 1);
}

// ---- ZuTCPIP ---------------------------------------------------------------

ZuTCPIP::ZuTCPIP() { setLogging(0); }

ZuTCPIP::~ZuTCPIP() {
  // A descriptor the owner left open is closed, not leaked.
  releaseConnection();
  connected = 0;
}

// Returns 0 when the resolver functions are available, else 1, the opposite sense of ipv6Enabled.
// Threads that arrive during the first call wait until the table is filled.
int ZuTCPIP::initSocketAPI() {
  std::call_once(socketApiOnce, fillSocketApi);
  return ipv6IsEnabled ? 0 : 1;
}

int ZuTCPIP::ipv6Enabled() {
  initSocketAPI();
  return ipv6IsEnabled;
}

// With reportErrors off nothing is posted, and callers have only the return code and systemError.
// The errno is added to the message for ZU_ERR_NET_SYSTEM alone.
void ZuTCPIP::postNetError(uint32_t number, int32_t sysErrno) {
  if (!reportErrors) return;
  ZuError* e = zuSetState(addError(static_cast<uint16_t>(number)), "08S01", ZU_NET_STATE_ID);
  if (e && !e->isStatic() && number == ZU_ERR_NET_SYSTEM) *e << sysErrno;
}

void ZuTCPIP::releaseConnection() {
  if (!connection) return;
  // Without resetOnClose, lingering is switched off, so close returns at once and the system still
  // delivers unsent data instead of resetting the connection.
  if (!resetOnClose && connection->descriptor >= 0) {
    struct linger off = {0, 0};
    setsockopt(connection->descriptor, SOL_SOCKET, SO_LINGER, &off, sizeof off);
  }
  // The close error is dropped, since the record is freed whatever the outcome.
  int32_t err = 0;
  ConnectionClose(connection, &err);
  ramFree(connection);
  connection = nullptr;
}

// With release set, the descriptor is closed and later calls find no connection. Without it the
// record stays until closePipe, openPipe, reset or the destructor, and readPipe can still reach
// the descriptor because it does not test connected.
int ZuTCPIP::connectionLost(int release) {
  if (release) releaseConnection();
  postNetError(ZU_ERR_NET_LOST);
  connected = 0;
  return ZU_NET_LOST;
}

// Turns an errno into a result code, depending on the operation that failed. A lost connection and
// an unlisted error are posted; a time-out is only returned, for the caller to judge.
int ZuTCPIP::mapSystemError(int sysErrno, MapOp op, int shortWait) {
  systemError = sysErrno;
  switch (sysErrno) {
    case EPIPE:
    case EAGAIN:
      // EAGAIN also stands for a send that returned 0, so it counts as a loss here. Sends that
      // merely found the buffer full are waited for in sendWithin.
      return connectionLost(0);
    case ECONNRESET:
      // A reset seen while reading or waiting closes the descriptor; one seen by a write or a peek
      // leaves the record in place.
      return connectionLost(op == MAP_READ || op == MAP_WAIT);
    case ETIME:
    case ETIMEDOUT:
      if (op == MAP_PEEK) return ZU_NET_SHORTWAIT;
      if (op == MAP_WAIT && shortWait) {
        shortWaitExpired = 1;
        return ZU_NET_SHORTWAIT;
      }
      return ZU_NET_TIMEOUT;
    default:
      postNetError(ZU_ERR_NET_SYSTEM, sysErrno);
      return ZU_NET_ERROR;
  }
}

int ZuTCPIP::waitReadable(int32_t sec, int32_t usec, int* sysErrno) {
  // Negative parts count as 0. The 64-bit cast comes before the multiplication, as seconds times
  // 1000000 would overflow 32 bits: 2 s and 500000 us give 2500000000 ns.
  int64_t waitNs = (static_cast<int64_t>(sec > 0 ? sec : 0) * 1000000 + (usec > 0 ? usec : 0)) * 1000;
  return waitUntil(POLLIN, monotonicNs() + waitNs, sysErrno);
}

// Gives the earlier of the wait and the overall deadline; a negative deadlineEnd sets no limit.
// waitReadable does not apply the deadline.
int64_t ZuTCPIP::waitEnd(int32_t sec, int32_t usec) const {
  int64_t waitNs = (static_cast<int64_t>(sec > 0 ? sec : 0) * 1000000 + (usec > 0 ? usec : 0)) * 1000;
  int64_t end = monotonicNs() + waitNs;
  int64_t last = deadlineEnd();
  return last >= 0 && last < end ? last : end;
}

// Returns 1 when the descriptor has an event, 0 at the end time and -1 with *sysErrno set on
// failure. A negative endNs waits without limit.
int ZuTCPIP::waitUntil(short events, int64_t endNs, int* sysErrno) {
  for (;;) {
    struct pollfd p = {socketDescriptor(), events, 0};
    int r;
    if (endNs < 0) {
      r = ppoll(&p, 1, nullptr, nullptr);
    } else {
      // The remainder is worked out anew on each pass, so signals cannot stretch the wait. An end
      // time already past still polls once, with no wait.
      int64_t waitNs = endNs - monotonicNs();
      struct timespec ts = toTimespec(waitNs > 0 ? waitNs : 0);
      r = ppoll(&p, 1, &ts, nullptr);
    }
    // Hang-ups and errors count as events too, so 1 does not promise data; the next send or recv
    // tells which it was.
    if (r > 0) return 1;
    if (r == 0) return 0;
    if (errno != EINTR) {
      *sysErrno = errno;
      return -1;
    }
  }
}

// Sends everything before the deadline: 0 when done, ZU_NET_TIMEOUT, or -1 with *sysErrno set.
// After a time-out part of the data may have gone out, and the amount is not reported.
int ZuTCPIP::sendWithin(const unsigned char* data, uint32_t length, int flags, int* sysErrno) {
  const int fd = connection->descriptor;
  uint32_t done = 0;
  while (done < length) {
    // MSG_DONTWAIT keeps a full buffer from blocking past the deadline. MSG_NOSIGNAL turns a
    // closed peer into EPIPE instead of a SIGPIPE that could end the process.
    ssize_t n = send(fd, data + done, length - done, flags | MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    // A return of 0 sets no errno, so EAGAIN is filled in. The n < 0 test below keeps this case
    // from being waited on.
    int err = n == 0 ? EAGAIN : errno;
    if (err == EINTR) continue;
    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
      // The clock is read only here, when the peer's window is full.
      int r = waitUntil(POLLOUT, deadlineEnd(), &err);
      if (r > 0) continue;  // writable, or an error that the next send reports
      if (r == 0) return ZU_NET_TIMEOUT;
    }
    *sysErrno = err;
    return -1;
  }
  return 0;
}

// Blocking counterpart of sendWithin, used when no deadline is set. If send takes 600 of 1000
// bytes, the next call starts at byte 600 with 400 left.
int ZuTCPIP::sendAll(int fd, const unsigned char* data, uint32_t length, int flags, int* sysErrno) {
  uint32_t done = 0;
  while (done < length) {
    ssize_t n = send(fd, data + done, length - done, flags | MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    *sysErrno = n == 0 ? EAGAIN : errno;
    return -1;
  }
  return 0;
}

// Replaces any current connection with a new one. On failure connected stays 0, and the record may
// remain until the next open or close.
int ZuTCPIP::openPipe(const unsigned char* address) {
  if (!address) {
    postNetError(ZU_ERR_NET_NO_ADDRESS);
    return ZU_NET_ERROR;
  }
  // A record left by an earlier failed open goes first.
  releaseConnection();
  connected = 0;
  systemError = 0;
  connection = static_cast<ConnectionObject*>(ramCalloc(1, sizeof(ConnectionObject)));
  if (!connection) {
    ramAddMemoryError();
    return ZU_NET_ERROR;
  }
  // The cleared record would hold 0, a valid descriptor; -1 marks it as not open for the checks in
  // releaseConnection, readPipe and writePipe.
  connection->descriptor = -1;
  connection->sendBufferSize = sendBufferSize > 0 ? static_cast<uint32_t>(sendBufferSize) : 0;
  connection->receiveBufferSize = receiveBufferSize > 0 ? static_cast<uint32_t>(receiveBufferSize) : 0;
  connection->deadlineMs = deadlineMs;

  int32_t err = 0;
  const char* text = reinterpret_cast<const char*>(address);
  // ConnectionOpen gets the table of resolved functions; when they are not all present, the IPv4
  // form is used, which does not take the table.
  int ok = initSocketAPI() == 0 ? ConnectionOpen(connection, text, &err, &zuSocketAPI)
                                : ConnectionOpenV4(connection, text, &err);
  if (!ok) {
    systemError = connection->systemError;
    // The deadline passed before any address connected: the owner's time-out, nothing posted.
    if (err == ZU_CONN_ERR_TIMEOUT && zuDeadlinePassed(deadlineMs)) return ZU_NET_TIMEOUT;
    postNetError(ZU_ERR_NET_OPEN);
    return ZU_NET_ERROR;
  }
  // The system may grant sizes other than those asked for, so both are traced. A size that cannot
  // be read is logged as 0.
  if (logLevel) {
    int actual = 0;
    socklen_t len = sizeof actual;
    if (getsockopt(connection->descriptor, SOL_SOCKET, SO_RCVBUF, &actual, &len) != 0) actual = 0;
    logDataStream(nullptr, static_cast<uint32_t>(receiveBufferSize), ZU_TRACE_RCVBUF_DESIRED,
                  static_cast<uint32_t>(actual));
    // getsockopt overwrites len, so it is set again before the second query.
    len = sizeof actual;
    if (getsockopt(connection->descriptor, SOL_SOCKET, SO_SNDBUF, &actual, &len) != 0) actual = 0;
    logDataStream(nullptr, static_cast<uint32_t>(sendBufferSize), ZU_TRACE_SNDBUF_DESIRED,
                  static_cast<uint32_t>(actual));
  }
  connected = 1;
  return ZU_NET_OK;
}

int ZuTCPIP::closePipe() {
  shortWaitExpired = 0;
  // Also closes a descriptor that a lost connection left open.
  releaseConnection();
  connected = 0;
  return ZU_NET_OK;
}

// Frees the record but leaves the descriptor open and sends nothing, unlike closePipe.
void ZuTCPIP::reset() {
  if (connection) ramFree(connection);
  connection = nullptr;
  connected = 0;
}

int ZuTCPIP::writePipe(const unsigned char* data, uint32_t length, int outOfBand) {
  shortWaitExpired = 0;
  if (!connection || connection->descriptor < 0) return connectionLost(0);
  // Traced before sending, so a block that then fails, or an empty one, still appears and uses up
  // a pending mask.
  if (logLevel) logDataStream(data, length, ZU_TRACE_SEND, 0);
  if (length == 0) return ZU_NET_OK;
  int err = 0;
  const int flags = outOfBand ? MSG_OOB : 0;
  int rc = deadlineMs ? sendWithin(data, length, flags, &err)
                      : sendAll(connection->descriptor, data, length, flags, &err);
  if (rc == 0) return ZU_NET_OK;
  // A time-out posts nothing and keeps the connection; the caller decides what follows.
  if (rc == ZU_NET_TIMEOUT) {
    systemError = ETIMEDOUT;
    return ZU_NET_TIMEOUT;
  }
  return mapSystemError(err, MAP_WRITE, 0);
}

// Returns after the first data that arrives, which may be less than length, so a caller needing a
// full block must call again.
int ZuTCPIP::readPipe(unsigned char* buffer, uint32_t length, uint32_t* received, int shortWait) {
  shortWaitExpired = 0;
  if (!connection || connection->descriptor < 0) return connectionLost(0);
  *received = 0;
  // With a readLimit of 512, a request for 4096 bytes asks for 512, and the trace shows 512 as
  // requested.
  if (readLimit > 0 && length > static_cast<uint32_t>(readLimit)) length = static_cast<uint32_t>(readLimit);
  // A recv of 0 bytes returns 0, which would be taken for a closed peer below.
  if (length == 0) return ZU_NET_OK;

  // With no wait and no deadline set, this part is skipped and the blocking recv below waits for
  // as long as it takes.
  if (readTimeoutSec || readTimeoutUsec || shortWait || deadlineMs) {
    // Data that is there already needs no wait: one call instead of two.
    ssize_t n;
    do {
      n = recv(connection->descriptor, buffer, length, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      *received = static_cast<uint32_t>(n);
      if (logLevel) logDataStream(buffer, static_cast<uint32_t>(n), ZU_TRACE_RECEIVE, length);
      return ZU_NET_OK;
    }
    if (n == 0) return connectionLost(1);  // the peer closed
    // Only "no data yet" goes on to the wait; other errors end the read here.
    if (errno != EAGAIN && errno != EWOULDBLOCK) return mapSystemError(errno, MAP_READ, shortWait);
    int err = 0;
    // The earlier of the wait and the deadline; the clock is read only now.
    int64_t end = shortWait                            ? waitEnd(shortWaitSec, shortWaitUsec)
                  : readTimeoutSec || readTimeoutUsec ? waitEnd(readTimeoutSec, readTimeoutUsec)
                                                      : deadlineEnd();
    int r = waitUntil(POLLIN, end, &err);
    if (r == 0) {
      // A short wait reports ZU_NET_SHORTWAIT even when the deadline was what cut it off.
      if (shortWait) return ZU_NET_SHORTWAIT;
      systemError = ETIMEDOUT;
      return ZU_NET_TIMEOUT;
    }
    if (r < 0) return mapSystemError(err, MAP_WAIT, shortWait);
  }
  for (;;) {
    ssize_t n = recv(connection->descriptor, buffer, length, 0);
    if (n > 0) {
      *received = static_cast<uint32_t>(n);
      if (logLevel) logDataStream(buffer, static_cast<uint32_t>(n), ZU_TRACE_RECEIVE, length);
      return ZU_NET_OK;
    }
    if (n == 0) return connectionLost(1);  // the peer closed
    if (errno == EINTR) continue;
    return mapSystemError(errno, MAP_READ, shortWait);
  }
}

int ZuTCPIP::peekPipe() { return peekFor(shortWaitSec, shortWaitUsec); }

// Tests for input without consuming it. ZU_NET_OK can also mean that the peer has closed, which
// the next read then reports.
int ZuTCPIP::peekFor(int32_t sec, int32_t usec) {
  if (!connection || connection->descriptor < 0) return connectionLost(0);
  int err = 0;
  int r = waitReadable(sec, usec, &err);
  if (r > 0) return ZU_NET_OK;
  if (r == 0) return ZU_NET_SHORTWAIT;
  return mapSystemError(err, MAP_PEEK, 1);
}

// 0xFFFF stands for no live connection, also after a loss that kept the record.
uint16_t ZuTCPIP::getSocketFamily() const {
  if (!connection || !connected) return 0xFFFF;
  return static_cast<uint16_t>(connection->peer.ss_family);
}

// Returns 0 with the address text, or 1 with an empty string when there is a buffer to hold it.
// The family of the peer decides, so an IPv4 connection gives 1.
int ZuTCPIP::getLocalTextIPv6Address(char* buffer, uint32_t length) {
  if (!buffer || length == 0) return 1;
  buffer[0] = 0;
  if (!connection || !connected || connection->peer.ss_family != AF_INET6) return 1;
  // Must come before the calls through zuSocketAPI, whose pointers may be null when this fails.
  if (initSocketAPI() != 0) return 1;
  struct sockaddr_storage local;
  socklen_t len = sizeof local;
  if (zuSocketAPI.getSockName(connection->descriptor, reinterpret_cast<struct sockaddr*>(&local), &len) != 0)
    return 1;
  // NI_NUMERICHOST asks for the address in digits, so no name lookup is made. A buffer too short
  // for the text makes the call fail.
  if (zuSocketAPI.getNameInfo(reinterpret_cast<struct sockaddr*>(&local), len, buffer,
                              static_cast<socklen_t>(length), nullptr, 0, NI_NUMERICHOST) != 0) {
    buffer[0] = 0;
    return 1;
  }
  return 0;
}
