/*
 * Chooses the server a connection logs on to and moves to another when one cannot be reached. An
 * instance name is first exchanged for a port by a UDP query, which rewrites the Address entry in
 * place. The failover keywords are then turned into plain values, the server list is parsed in
 * full before the first attempt, and a loop of passes writes each choice into the connection's
 * networkAddress ahead of OpenServerConnection. The loop steers by the connection's diagnostics,
 * so it clears them between attempts, and it lends each attempt a slice of connectDeadlineMs that
 * it restores afterwards. FailoverLastServer carries the balancing position from one call to the
 * next.
 */
#include "tdsfailover.h"

#include <netdb.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tdsdiag.h"
#include "tdshandles.h"
#include "tdssocket.h"
#include "tdskeywords.h"
#include "tdslogin.h"
#include "tdsresources.h"
#include "tdspacket.h"

namespace tdsw {

uint16_t browserPort = 1434;
int32_t FailoverLastServer = -1;

namespace {

// UTF-16 to 8-bit through ISO 8859-1 (other units become '?').
std::string latin1(const uint16_t* text) {
  // A null pointer yields an empty string, the same as empty text.
  std::string out;
  for (; text && *text; text++) out.push_back(*text < 0x100 ? static_cast<char>(*text) : '?');
  return out;
}

// Reverses latin1 for units below 0x100. The text is cut to units - 1 and always terminated, so
// units must be at least 1. The unsigned char cast prevents sign extension: byte 0xE9 becomes
// 0x00E9, not 0xFFE9.
void widen(const std::string& text, uint16_t* out, size_t units) {
  size_t n = 0;
  for (; n < text.size() && n + 1 < units; n++) out[n] = static_cast<unsigned char>(text[n]);
  out[n] = 0;
}

// Folds only A to Z, independent of the locale; other bytes must match exactly. The first text is
// counted, not terminated, so lengths are compared before any byte is read.
bool equalCi(const char* a, size_t n, const char* b) {
  size_t m = strlen(b);
  if (n != m) return false;
  for (size_t i = 0; i < n; i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool equal(const char* a, size_t n, const char* b) { return strlen(b) == n && memcmp(a, b, n) == 0; }

// A catalogue text with one %s, posted with SQLSTATE HY000.
void postWithText(ConnectionRecord* c, uint16_t id, const std::string& text) {
  // A catalogue row starts with two five-character SQLSTATEs, so the message text begins at offset
  // 10. A row with nothing after them gives an empty message.
  char row[512];
  LoadStringA(c->resources, id, row, sizeof row);
  const char* format = strlen(row) > 10 ? row + 10 : "";
  // The format comes from the catalogue, so its conversions are counted before it reaches
  // snprintf. Unless there is exactly one, and it is a bare %s, the row is printed as literal
  // text; otherwise snprintf would read arguments that were not passed. A "%%" pair does not
  // count.
  int conversions = 0;
  bool plain = true;
  for (const char* p = format; *p; p++) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      p++;
      continue;
    }
    plain = plain && p[1] == 's';
    conversions++;
  }
  char out[1024];
  if (plain && conversions == 1)
    snprintf(out, sizeof out, format, text.c_str());
  else
    snprintf(out, sizeof out, "%s", format);
  uint16_t wide[1024];
  strCopyU8ToSQLTCHAR(wide, out);
  const uint16_t state[5] = {'H', 'Y', '0', '0', '0'};
  PostTextError(c, wide, state, -1, -1, 0, 0);
}

// A failure the loop may try elsewhere: a lost or refused connection or a
// time-out, not an answer of the server such as a wrong password.
bool communicationFailure(ConnectionRecord* c) {
  static const char* const kStates[] = {"08001", "08S01", "S1T00", "HYT00"};
  for (DiagnosticRecord* r = c->head.firstDiagnostic; r; r = r->next) {
    if (r->messageId == kMsgCancelled) return true;
    // Both SQLSTATEs of a catalogue row are tested, and either may match. A record without a
    // message id carries its own state; the second slot then stays zeroed and matches nothing.
    char state[2][6] = {};
    if (r->messageId) {
      char row[64];
      if (LoadStringA(c->resources, r->messageId, row, sizeof row) < 10) continue;
      memcpy(state[0], row, 5);
      memcpy(state[1], row + 5, 5);
    } else {
      for (int i = 0; i < 5; i++) state[0][i] = static_cast<char>(r->sqlState[i]);
    }
    for (const char* s : state)
      for (const char* k : kStates)
        if (memcmp(s, k, 5) == 0) return true;
  }
  return false;
}

size_t skipBlanks(const char* p, size_t at) {
  while (p[at] == ' ' || p[at] == '\t') at++;
  return at;
}

}  // namespace

// Given "ServerName;H;InstanceName;X;tcp;1433;;" and instance "x", the tokens up to the empty one
// form a record of six; token 3 matches, and the pair at 4 and 5 gives "1433". The port stays
// empty whenever 0 is returned.
int FindInstancePort(const char* text, size_t length, const char* instance, char* port) {
  port[0] = 0;
  const bool any = !instance || !*instance;
  size_t at = 0;
  while (at < length) {
    // One record: tokens up to an empty one.
    struct Token {
      const char* p;
      size_t n;
    };
    std::vector<Token> record;
    while (at < length) {
      // The text is a raw datagram without a terminating NUL, so the search is bounded by length.
      // The last token may end at the end of the text instead of at a semicolon.
      const char* semi = static_cast<const char*>(memchr(text + at, ';', length - at));
      size_t end = semi ? static_cast<size_t>(semi - text) : length;
      Token t{text + at, end - at};
      at = semi ? end + 1 : length;
      if (t.n == 0) break;
      record.push_back(t);
    }
    if (record.size() < 4 || !equal(record[0].p, record[0].n, "ServerName") ||
        !equal(record[2].p, record[2].n, "InstanceName"))
      continue;
    if (!any && !equalCi(record[3].p, record[3].n, instance)) continue;
    // After the two leading pairs, names sit at even positions with their values behind them. The
    // k + 1 bound skips a final name that has no value.
    for (size_t k = 4; k + 1 < record.size(); k += 2) {
      if (!equal(record[k].p, record[k].n, "tcp")) continue;
      const Token& v = record[k + 1];
      // A longer value, or one holding a NUL, is no port: cutting it would
      // name another.
      if (v.n > 15 || memchr(v.p, 0, v.n)) return 0;
      memcpy(port, v.p, v.n);
      port[v.n] = 0;
      return 1;
    }
    // The first matching record decides: if it has no tcp pair the search ends here, and later
    // records are not consulted.
    return 0;
  }
  return 0;
}

void mapInstanceNameToPort(ConnectionRecord* c, AttributeEntry* entries) {
  AttributeEntry& address = entries[kKeyAddress];
  // Without an Address there is nothing to resolve, and the entry is left alone. From here on,
  // slash is the length of the host part, whether or not an instance follows it.
  if (!(address.flags & kEntryPresent) || !address.text[0]) return;
  size_t slash = 0;
  while (address.text[slash] && address.text[slash] != '\\') slash++;
  uint16_t hostUnits[kEntryTextUnits];
  memcpy(hostUnits, address.text, slash * 2);
  hostUnits[slash] = 0;
  const std::string host = latin1(hostUnits);
  const std::string instance = address.text[slash] ? latin1(address.text + slash + 1) : std::string();

  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  struct addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    fprintf(stderr, "error (%d) in getaddrinfo\n", rc);
    return;
  }
  const struct addrinfo* use = nullptr;
  for (const struct addrinfo* a = found; a && !use; a = a->ai_next)
    if (a->ai_family == AF_INET || a->ai_family == AF_INET6) use = a;
  if (!use) {
    freeaddrinfo(found);
    fprintf(stderr, "error (%d) in getaddrinfo\n", EAI_NONAME);
    return;
  }
  // The chosen address lives inside the getaddrinfo list, so it is copied out before the list is
  // freed. No service was passed to getaddrinfo, so the port is filled in by hand below.
  struct sockaddr_storage server;
  memcpy(&server, use->ai_addr, use->ai_addrlen);
  const socklen_t serverLength = use->ai_addrlen;
  const int family = use->ai_family;
  freeaddrinfo(found);
  if (family == AF_INET)
    reinterpret_cast<sockaddr_in*>(&server)->sin_port = htons(browserPort);
  else
    reinterpret_cast<sockaddr_in6*>(&server)->sin6_port = htons(browserPort);

  int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fprintf(stderr, "error in opening datagram socket\n");
    return;
  }
  // Connected: only the server's own datagrams are read.
  const unsigned char request = 0x03;
  if (connect(fd, reinterpret_cast<sockaddr*>(&server), serverLength) != 0 || send(fd, &request, 1, 0) != 1) {
    fprintf(stderr, "error in sendto\n");
    close(fd);
    return;
  }
  // One second at most, and never past the login time-out, which the
  // look-up's time counts against.
  const int64_t began = MonotonicMs();
  const int64_t loginMs = static_cast<int64_t>(c->attributes[kSlotLoginTimeout]) * 1000;
  const int64_t waitMs = loginMs && loginMs < 1000 ? loginMs : 1000;
  struct pollfd p = {fd, POLLIN, 0};
  int ready;
  // The remaining time is recomputed from the start on each turn, so signals that interrupt poll
  // cannot stretch the wait.
  for (;;) {
    const int64_t left = began + waitMs - MonotonicMs();
    ready = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (ready >= 0 || errno != EINTR) break;
  }
  char reply[1025];
  ssize_t n = 0;
  if (ready > 0) {
    n = recv(fd, reply, 1024, 0);
    if (n < 0) perror("error in reading socket");
  }
  close(fd);
  c->instanceLookupMs += MonotonicMs() - began;
  char port[16];
  // The first three bytes are the reply's head. Requiring more than three leaves some text to
  // search and keeps the unsigned subtraction from wrapping.
  if (n > 3 && FindInstancePort(reply + 3, static_cast<size_t>(n) - 3, instance.c_str(), port)) {
    uint16_t value[kEntryTextUnits];
    // 17 units are reserved for the comma, up to 15 port characters (the limit FindInstancePort
    // enforces) and the NUL. A longer host is cut so that the result still fits in
    // kEntryStoredUnits.
    size_t at = slash < kEntryStoredUnits - 17 ? slash : kEntryStoredUnits - 17;
    memcpy(value, address.text, at * 2);
    value[at++] = ',';
    for (const char* q = port; *q; q++) value[at++] = static_cast<unsigned char>(*q);
    value[at] = 0;
    storeText(&address, value);
    address.flags = static_cast<uint16_t>((address.flags | kEntryPresent) & ~(kEntryDefault | kEntryFilled));
    return;
  }
  // n is still 0 after a time-out, so a silent server is reported just like a reply that lacks the
  // instance.
  if (n >= 0) PostSQLError(c, kMsgInstanceUnresolved);
}

int processConnectionFailoverLoadBalancing(char* serverList, int32_t* retryCount, int32_t* retryDelay,
                                           int32_t* loadBalancing, ConnectionRecord* c, AttributeEntry* entries) {
  const std::string list = latin1(entries[kKeyAlternateServers].text);
  // A cut list would name other servers, or fail as a syntax error at the cut.
  const bool tooLong = list.size() > kServerListBytes - 1;
  const size_t n = tooLong ? 0 : list.size();
  memcpy(serverList, list.data(), n);
  serverList[n] = 0;
  // Leading blanks are skipped and reading stops at the first non-digit: " 5x" gives 5, while "-3"
  // and empty text give 0. The limit is tested after every digit, so v cannot overflow and larger
  // numbers settle at INT32_MAX.
  auto number = [](const uint16_t* t) {
    int64_t v = 0;
    size_t i = 0;
    while (t[i] == ' ') i++;
    if (t[i] < '0' || t[i] > '9') return 0;
    for (; t[i] >= '0' && t[i] <= '9'; i++) {
      v = v * 10 + (t[i] - '0');
      if (v > INT32_MAX) return static_cast<int>(INT32_MAX);
    }
    return static_cast<int>(v);
  };
  *retryCount = number(entries[kKeyConnectionRetryCount].text);
  *retryDelay = number(entries[kKeyConnectionRetryDelay].text);
  // "NO" or 0 turns it off; empty (not given) leaves it on.
  *loadBalancing = SwitchOn(entries[kKeyLoadBalancing].text, true) ? 1 : 0;
  // The other outputs are already filled and serverList is an empty string by now, so every output
  // is defined on failure too.
  if (tooLong) {
    PostSQLError(c, kMsgAlternateTooLong);
    return -1;
  }
  return 0;
}

// Accepts "(Address=A,ADDR="B,1433")", giving A and B,1433. Names are case-sensitive. An unquoted
// value ends at a blank, colon, comma or closing parenthesis, so a port needs quotes:
// "(Address=h,1433)" reads 1433 as the name of a second entry and fails at the parenthesis. On an
// error, addresses may already hold the earlier entries.
uint16_t ParseAlternateServers(const char* list, std::vector<std::string>* addresses, std::string* offending) {
  addresses->clear();
  size_t at = skipBlanks(list, 0);
  // A syntax fault hands back the rest of the list from the faulty spot, while the other faults
  // name only the keyword.
  auto syntax = [&](size_t from) {
    *offending = list + from;
    return kMsgAlternateSyntax;
  };
  if (list[at] != '(') return syntax(at);
  at++;
  for (;;) {
    const size_t entryStart = at;
    bool seen = false;
    std::string address;
    for (;;) {
      at = skipBlanks(list, at);
      const size_t nameStart = at;
      while (list[at] && !strchr(" \t=:,()\"", list[at])) at++;
      const std::string name(list + nameStart, at - nameStart);
      if (name.empty()) return syntax(nameStart);
      at = skipBlanks(list, at);
      if (list[at] != '=') return syntax(at);
      at = skipBlanks(list, at + 1);
      std::string value;
      if (list[at] == '"') {
        const char* close = strchr(list + at + 1, '"');
        if (!close) return syntax(at);
        // Quotes do not make an empty address a server.
        if (close == list + at + 1) return syntax(at);
        value.assign(list + at + 1, close);
        at = static_cast<size_t>(close - list) + 1;
      } else {
        const size_t valueStart = at;
        while (list[at] && !strchr(" \t:,)", list[at])) at++;
        value.assign(list + valueStart, at - valueStart);
        if (value.empty()) return syntax(valueStart);
      }
      if (name != "Address" && name != "ADDR") {
        *offending = name;
        return kMsgAlternateUnknown;
      }
      if (seen) {
        *offending = name;
        return kMsgAlternateRepeated;
      }
      seen = true;
      address = value;
      at = skipBlanks(list, at);
      // A colon continues the same entry with another pair. Since both accepted names set seen,
      // "(Address=A:ADDR=B)" is refused as a repetition naming ADDR.
      if (list[at] != ':') break;
      at++;
    }
    if (!seen) {
      offending->assign(list + entryStart, at - entryStart);
      return kMsgAlternateNoAddress;
    }
    addresses->push_back(address);
    if (list[at] == ',') {
      at++;
      continue;
    }
    if (list[at] != ')') return syntax(at);
    at = skipBlanks(list, at + 1);
    // Only blanks may follow the closing parenthesis.
    if (list[at]) return syntax(at);
    return 0;
  }
}

int16_t failoverLoadBalance(const char* serverList, int32_t retryCount, int32_t retryDelay, int32_t loadBalancing,
                            ConnectionRecord* c, AttributeEntry* entries) {
  std::vector<std::string> parsed;
  const bool hasList = serverList && serverList[0];
  if (hasList) {
    std::string offending;
    if (uint16_t id = ParseAlternateServers(serverList, &parsed, &offending)) {
      postWithText(c, id, offending);
      return -1;
    }
  }
  // Entry 0 is the connection's own Address.
  std::vector<std::string> servers;
  if (hasList) {
    servers.push_back(latin1(entries[kKeyAddress].text));
    servers.insert(servers.end(), parsed.begin(), parsed.end());
  }
  int64_t counter = 0;
  if (loadBalancing && hasList) {
    // The first call seeds from the thread id, so different threads or processes tend to start at
    // different servers. Later calls step by 9901, which with 3 servers moves the start on by one.
    // Above 1000000000 the value is reduced instead, which keeps the addition within int32_t.
    if (FailoverLastServer == -1)
      FailoverLastServer = static_cast<int32_t>(syscall(SYS_gettid));
    else if (FailoverLastServer <= 1000000000)
      FailoverLastServer += 9901;
    else
      FailoverLastServer %= 9973;
    counter = FailoverLastServer;
  }
  int64_t perPass = static_cast<int64_t>(servers.size());
  // Without balancing or retries the pass has one extra turn: the first attempt uses
  // networkAddress as it stands, then the whole list follows from entry 0. One alternate therefore
  // means three attempts: own, own, alternate.
  if (!loadBalancing && retryCount == 0) perPass++;
  if (perPass < 1) perPass = 1;
  if (retryCount < 0) retryCount = 0;
  const uint32_t timeout = static_cast<uint32_t>(c->attributes[kSlotLoginTimeout]);
  // One login time-out for the whole connect: no attempt or pause starts
  // past its end.
  const int64_t deadline = c->connectDeadlineMs;
  // A deadline of 0 means there is no limit.
  auto expired = [&] { return deadline && MonotonicMs() >= deadline; };
  // Earlier diagnostics are dropped so that the time-out is the one reported.
  auto timedOut = [&] {
    FreeErrors(c);
    PostSQLError(c, kMsgTimeoutExpired);
    return int16_t{-1};
  };
  for (int32_t pass = 0; pass <= retryCount; pass++) {
    for (int64_t i = 0; i < perPass; i++) {
      const bool first = pass == 0 && i == 0;
      if (!first && expired()) return timedOut();
      if (hasList) {
        // An entry of -1 leaves networkAddress untouched, as on the first unbalanced attempt. When
        // balancing, the step 9973 is prime, so a pass visits each entry once unless the count is
        // a multiple of it: counter 5 with 3 servers gives 2, 0, 1.
        int64_t entry = -1;
        if (loadBalancing) {
          entry = (counter % perPass + perPass) % perPass;
          counter += 9973;
        } else if (!first) {
          entry = retryCount == 0 ? i - 1 : i;
        }
        if (entry >= 0 && entry < static_cast<int64_t>(servers.size()))
          widen(servers[static_cast<size_t>(entry)], c->networkAddress, 4097);
      }
      // Each server of the pass gets its share of what is left, at least a
      // second: a server that accepts and never answers, or never accepts,
      // leaves time for the others. The set-up batch after the logon still
      // has the whole connect's deadline.
      if (deadline) {
        // The time left is divided by the turns remaining in this pass: 15000 ms over three turns
        // gives 5000, and time a quick failure leaves unused goes to the later ones. With under a
        // second left, the attempt simply runs to the deadline.
        const int64_t left = deadline - MonotonicMs();
        int64_t share = left / (perPass - i);
        if (share < 1000) share = 1000;
        c->connectDeadlineMs = share < left ? MonotonicMs() + share : deadline;
      }
      // With other servers to try, a refused one is passed at once.
      int16_t rc = OpenServerConnection(c, timeout, !hasList);
      c->connectDeadlineMs = deadline;
      if (rc != -1) {
        if (first) return rc;
        // The warning must reach the application: the result says so.
        PostSQLError(c, kMsgFailedOver);
        return 1;
      }
      if (!communicationFailure(c)) return -1;
      // The last attempt returns before the clearing below, so its diagnostics reach the caller.
      if (pass == retryCount && i == perPass - 1) return -1;
      // communicationFailure scans the whole diagnostic list. A record left from this attempt
      // would make a later wrong password look like a lost connection and keep the loop going.
      FreeErrors(c);
    }
    // Reached only between passes, since the final one returns above. The delay is in seconds and
    // is cut to the time left before the deadline.
    if (retryDelay > 0) {
      int64_t pauseMs = static_cast<int64_t>(retryDelay > 65535 ? 65535 : retryDelay) * 1000;
      if (deadline) {
        const int64_t left = deadline - MonotonicMs();
        if (left < pauseMs) pauseMs = left;
      }
      if (pauseMs > 0) usleep(static_cast<useconds_t>(pauseMs) * 1000);
      if (expired()) return timedOut();
    }
  }
  return -1;
}

}  // namespace tdsw
