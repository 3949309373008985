// Extended tracing of the XA connections, their dead sessions and the
// failover of their attach.
#include "or8xatrace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "or8xa.h"
#include "zuerror.h"
#include "zuini.h"
#include "zumemory.h"

// Formats trace lines for an XA connection and hands them to a trace library loaded at run time,
// and does the work around a lost or unreachable session. The xaTrace helpers drop a line unless
// the connection's trace is active, and the lines then go through one forwarder that picks the
// library's entry point. Setup must therefore run first, since it loads the library and sets that
// active mark. The flag below is shared by the whole process and decides whether trace settings
// come from open strings or from the common trace settings. The failover walks a list of alternate
// servers with the list parser and attaches to the first that answers.
std::atomic<bool> or8XaTraceFromOpenString{false};

namespace {

// The library stores its entry points under one generic pointer type, so these signatures must
// match what the library really exports; the casts hide a mismatch from the compiler.
typedef void (*TraceLine)(unsigned char* function, const char* format, va_list args);
typedef void (*TraceInit)(int unused, const char* text);
typedef void (*TraceLevel)(int level);

enum Which { kEntry, kExit, kData };

// Does nothing without a library or when the chosen entry point is null. The caller starts and
// ends args, and the list may be consumed here, so it must not be reused afterwards.
void forward(__trcState* state, Which which, unsigned char* function, const char* format, va_list args) {
  if (!state || !state->library) return;
  BaseTraceLibrary* l = state->library;
  BaseTraceEntryPoint e = which == kEntry ? l->kwTraceEntry : which == kExit ? l->kwTraceExit : l->kwTraceData;
  if (e) reinterpret_cast<TraceLine>(e)(function, format, args);
}

__trcState* tracing(TTCXaServer* xa) { return xa && xa->trace.active ? &xa->trace : nullptr; }

unsigned char* UC(const char* t) { return reinterpret_cast<unsigned char*>(const_cast<char*>(t)); }

// Compares a slice that has no terminator, hence the length test first. Only ASCII letters are
// folded, so the result does not depend on the locale.
bool sameKey(const char* a, size_t n, const char* key) {
  if (strlen(key) != n) return false;
  for (size_t i = 0; i < n; i++) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    char k = key[i];
    if (k >= 'A' && k <= 'Z') k = static_cast<char>(k + 32);
    if (c != k) return false;
  }
  return true;
}

// A UTF-16 copy of the bytes of a slice; null after the memory error.
unsigned short* widen(const char* text, size_t n) {
  auto* w = static_cast<unsigned short*>(ramMalloc((n + 1) * sizeof(unsigned short)));
  if (!w) {
    ramAddMemoryError();
    return nullptr;
  }
  // The cast to unsigned char keeps bytes above 127 from being sign-extended into wrong UTF-16
  // units.
  for (size_t i = 0; i < n; i++) w[i] = static_cast<unsigned char>(text[i]);
  w[n] = 0;
  return w;
}

// Narrow text of a UTF-16 value for trace lines and section names.
void narrow(const unsigned short* w, char* out, size_t room) {
  size_t i = 0;
  // One place is kept for the terminator, so room must be at least 1. A null value gives empty
  // text, and longer text is cut.
  for (; w && w[i] && i + 1 < room; i++) out[i] = w[i] < 128 ? static_cast<char>(w[i]) : '?';
  out[i] = 0;
}
}  // namespace

void TraceExtendedEntry(__trcState* state, unsigned char* function, char* format, ...) {
  va_list a;
  va_start(a, format);
  forward(state, kEntry, function, format, a);
  va_end(a);
}

void TraceExtendedExit(__trcState* state, unsigned char* function, char* format, ...) {
  va_list a;
  va_start(a, format);
  forward(state, kExit, function, format, a);
  va_end(a);
}

void TraceExtendedData(__trcState* state, unsigned char* function, char* format, ...) {
  va_list a;
  va_start(a, format);
  forward(state, kData, function, format, a);
  va_end(a);
}

void xaTraceEntry(TTCXaServer* xa, const char* function, const char* format, ...) {
  __trcState* s = tracing(xa);
  if (!s) return;
  va_list a;
  va_start(a, format);
  forward(s, kEntry, UC(function), format, a);
  va_end(a);
}

void xaTraceExit(TTCXaServer* xa, const char* function, const char* format, ...) {
  __trcState* s = tracing(xa);
  if (!s) return;
  va_list a;
  va_start(a, format);
  forward(s, kExit, UC(function), format, a);
  va_end(a);
}

void xaTraceData(TTCXaServer* xa, const char* function, const char* format, ...) {
  __trcState* s = tracing(xa);
  if (!s) return;
  va_list a;
  va_start(a, format);
  forward(s, kData, UC(function), format, a);
  va_end(a);
}

void TraceExtendedInit(__trcState* state, unsigned long level, char* traceFile, unsigned long traceFileLength,
                       unsigned char* traceDll, unsigned long traceDllLength, char* initText) {
  if (!state) return;
  // Only level 2 switches tracing on. Any other level clears the active mark but leaves an already
  // loaded library in place.
  if (level != 2) {
    state->active = 0;
    return;
  }
  // The explicit load is a second step, taken only when the setup call returned 0 yet left no
  // library, and both names are present.
  if (basicTraceSetup(state, 2, traceFile, traceFileLength, traceDll, traceDllLength) == 0 && !state->library &&
      traceFile && traceDll)
    LoadTraceDll(state, traceFile, traceDll);
  state->active = state->library ? 1 : 0;
  if (!state->library) return;
  if (state->library->kwTraceInit) reinterpret_cast<TraceInit>(state->library->kwTraceInit)(0, initText);
  // The level passed to the library comes from the options of the common settings, not from this
  // function's level argument.
  if (state->library->kwSetTraceLevel) {
    BaseTraceSettings s;
    baseGetTraceSettings(&s);
    reinterpret_cast<TraceLevel>(state->library->kwSetTraceLevel)(static_cast<int16_t>(s.options));
  }
}

void xaTraceSetup(TTCXaServer* xa) {
  // Never reset here: once one open string has carried its own trace settings, later connections
  // without them get level 0 instead of the common settings.
  if (xa->traceGiven) or8XaTraceFromOpenString = true;
  if (!or8XaTraceFromOpenString) {
    BaseTraceSettings s;
    baseGetTraceSettings(&s);
    xa->traceLevel = s.level;
    ramFree(xa->traceFile);
    ramFree(xa->traceDll);
    xa->traceFile = static_cast<char*>(ramMalloc(sizeof s.file));
    xa->traceDll = static_cast<char*>(ramMalloc(sizeof s.library));
    if (!xa->traceFile || !xa->traceDll) {
      ramAddMemoryError();
      return;
    }
    memcpy(xa->traceFile, s.file, sizeof s.file);
    memcpy(xa->traceDll, s.library, sizeof s.library);
  } else if (!xa->traceGiven) {
    xa->traceLevel = 0;
  }
  // A library that is already loaded ends the setup here, so a repeated call does not initialize
  // it twice.
  if (xa->traceLevel == 0 || !xa->traceFile || !xa->traceDll || xa->trace.library) return;
  char empty[1] = {0};
  TraceExtendedInit(&xa->trace, xa->traceLevel, xa->traceFile, strlen(xa->traceFile), UC(xa->traceDll),
                    strlen(xa->traceDll), empty);
}

void or8XaMaskPassword(const char* info, char* out, size_t room) {
  if (!room) return;
  out[0] = 0;
  if (!info) return;
  size_t n = strlen(info), o = 0;
  auto put = [&](char c) {
    if (o + 1 < room) out[o++] = c;
  };
  size_t i = 0;
  while (i < n) {
    put(info[i]);
    // After "+ACC" and "=" the value up to the second "/" stays; the rest
    // of the value is the password.
    if (info[i] == '+' && i + 4 <= n && sameKey(info + i + 1, 3, "acc")) {
      size_t j = i + 1;
      for (; j < i + 4; j++) put(info[j]);
      int slashes = 0;
      for (; j < n && info[j] != '+' && slashes < 2; j++) {
        put(info[j]);
        if (info[j] == '/') slashes++;
      }
      if (slashes == 2) {
        // Eight stars are written whatever the password's length, so the trace does not reveal it.
        // An empty password gets no stars.
        bool any = false;
        while (j < n && info[j] != '+') {
          j++;
          any = true;
        }
        if (any)
          for (int k = 0; k < 8; k++) put('*');
      }
      // Resumes at the "+" that ended the value, so the next field is examined like any other.
      i = j;
      continue;
    }
    i++;
  }
  out[o] = 0;
}

void xaTraceOpenString(TTCXaServer* xa, const char* function, const char* info) {
  if (!tracing(xa)) return;
  char masked[2048];
  or8XaMaskPassword(info, masked, sizeof masked);
  xaTraceData(xa, function, "open string: %s", masked);
}

// The caller needs its own hold on xa: removing the table entry gives up the table's reference,
// and xa is still used for the exit trace.
int processDeadXaConnection(TTCXaServer* xa, int rmid) {
  xaTraceEntry(xa, "processDeadXaConnection", "rmid: %d", rmid);
  // A borrowed session is left alone here; only one that this connection owns is ended.
  if (xa->ownsServer) {
    if (xa->server) {
      xaTraceData(xa, "processDeadXaConnection", "closing server handle: %d", 1);
      xa->dropServer();
    } else {
      xaTraceData(xa, "processDeadXaConnection", "Error: Cannot find server handle");
    }
  }
  {
    // The lookup requires this lock and the removal takes it again, which works because the mutex
    // is recursive. The entry is found by rmid and calling thread, so this must run on the
    // connection's own thread.
    std::lock_guard<std::recursive_mutex> g(OraXaConnLock);
    TTCXaServer* mine = getXaConnection(rmid, or8XaThreadId());
    if (mine) removeXaConnection(mine);
  }
  xaTraceExit(xa, "processDeadXaConnection", "%s", "");
  return 0;
}

int TTCXaServer::TraceErrorLists(unsigned char* function) {
  if (!trace.active) return 0;
  const char* f = reinterpret_cast<const char*>(function);
  if (server && server->errorHandler) {
    // The chain runs newest first; the lines go oldest first.
    uint32_t n = 0;
    for (TTCError* e = server->errorHandler->getLastErrorRecord(); e; e = e->getNext()) n++;
    // The chain links only towards older records, so each line walks again from the newest. With
    // three records, k = 3 takes two steps to the oldest and k = 1 takes none.
    for (uint32_t k = n; k > 0; k--) {
      TTCError* e = server->errorHandler->getLastErrorRecord();
      for (uint32_t i = 1; i < k; i++) e = e->getNext();
      char text[512];
      narrow(e->getErrorMessage(), text, sizeof text);
      xaTraceData(this, f, "TTC: %s", text);
    }
  }
  if (ZuErrorList* l = ZuErrorKeeper::getErrorList()) {
    for (ZUSIZE_T i = 0; i < l->getCount(); i++) {
      const unsigned char* t = l->errorAt(i)->getErrorText();
      xaTraceData(this, f, "ODBC: %s", t ? reinterpret_cast<const char*>(t) : "");
    }
  }
  return 0;
}

// Reads one entry per call and returns offsets into text, not copies. *pos must start at 0, which
// also marks the call that skips the opening bracket. For "(host=a:sid=x,host=b:sid=y)" the first
// call gives host 6 and sid 12 and sets *pos to 14, the second sets it to 27, the full length, and
// the third returns 0.
int or8XaNextAlternate(const char* text, size_t length, size_t* pos, Or8XaAlternate* out) {
  size_t end = length;
  if (end && text[end - 1] == ')') end--;
  size_t p = *pos;
  if (p == 0) {
    while (p < end && (text[p] == ' ' || text[p] == '\t')) p++;
    if (p < end && text[p] == '(') p++;
  }
  if (p >= end) {
    *pos = length;
    return 0;
  }
  size_t stop = p;
  while (stop < end && text[stop] != ',') stop++;
  // The zeroed lengths double as "key not seen yet" marks for the repeat test below.
  memset(out, 0, sizeof *out);
  bool bad = false;
  for (size_t q = p; q < stop && !bad;) {
    size_t pairEnd = q;
    while (pairEnd < stop && text[pairEnd] != ':') pairEnd++;
    size_t eq = q;
    while (eq < pairEnd && text[eq] != '=') eq++;
    if (eq >= pairEnd) {
      bad = true;
      break;
    }
    const char* key = text + q;
    const size_t keyLength = eq - q;
    size_t* at = nullptr;
    size_t* len = nullptr;
    if (sameKey(key, keyLength, "hostname") || sameKey(key, keyLength, "host")) {
      at = &out->host;
      len = &out->hostLength;
    } else if (sameKey(key, keyLength, "portnumber") || sameKey(key, keyLength, "port")) {
      at = &out->port;
      len = &out->portLength;
    } else if (sameKey(key, keyLength, "servicename")) {
      at = &out->service;
      len = &out->serviceLength;
    } else if (sameKey(key, keyLength, "sid")) {
      at = &out->sid;
      len = &out->sidLength;
    }
    // An unknown or repeated key ends the entry's reading.
    if (!at || *len) {
      bad = true;
      break;
    }
    *at = eq + 1;
    *len = pairEnd - (eq + 1);
    if (!*len) {
      bad = true;
      break;
    }
    q = pairEnd < stop ? pairEnd + 1 : stop;
  }
  // The port may be absent, since the failover supplies a default. A malformed entry still returns
  // 1, so the caller can go on to the next one.
  out->wellFormed = !bad && out->hostLength && (out->sidLength || out->serviceLength);
  *pos = stop < end ? stop + 1 : length;
  return 1;
}

// Returns 0 once target is attached to an alternate, otherwise -1. connData is rewritten for each
// try and has its own address back on return, even after success, so it does not show which
// alternate was reached.
int TTCXaServer::xaFailover(TTCServer* target) {
  xaTraceEntry(this, "xaFailover", "pConn=%d", 1);
  int rc = -1;
  char path[2072] = {0};
  xaTraceData(this, "xaFailover", "checking ODBCINI32");
  // ODBCINI is consulted only when ODBCINI32 is unset; one that is set but empty yields no path
  // and ends the failover.
  const char* chosen = getenv("ODBCINI32");
  if (!chosen) {
    xaTraceData(this, "xaFailover", "checking ODBCINI");
    chosen = getenv("ODBCINI");
  }
  if (chosen) snprintf(path, sizeof path, "%s", chosen);
  char list[2048] = {0};
  if (path[0]) {
    xaTraceData(this, "xaFailover", "ODBCINI: %s", path);
    char section[256];
    narrow(dataSource, section, sizeof section);
    zuGetPrivateProfileString(section, "AlternateServers", "", list, sizeof list, path);
    xaTraceData(this, "xaFailover", "AlternateServer: %s", list);
  }
  if (!list[0]) {
    xaTraceExit(this, "xaFailover", "rc: %d", rc);
    return rc;
  }
  TTCConnData& d = connData;
  // The original pointers are moved aside and the fields nulled, so that clear() frees only the
  // strings made for an alternate.
  unsigned short* saved[4] = {d.hostName, d.portNumber, d.sid, d.serviceName};
  d.hostName = d.portNumber = d.sid = d.serviceName = nullptr;
  auto clear = [&] {
    for (unsigned short** f : {&d.hostName, &d.portNumber, &d.sid, &d.serviceName}) {
      ramFree(*f);
      *f = nullptr;
    }
  };
  const size_t length = strlen(list);
  size_t pos = 0;
  Or8XaAlternate a;
  for (int i = 0; or8XaNextAlternate(list, length, &pos, &a); i++) {
    clear();
    // Stays -1 for a malformed entry, which is then passed over like a failed attach.
    int16_t attach = -1;
    if (a.wellFormed) {
      static const char kDefaultPort[] = "1521";
      d.hostName = widen(list + a.host, a.hostLength);
      d.portNumber = a.portLength ? widen(list + a.port, a.portLength) : widen(kDefaultPort, 4);
      if (a.sidLength) d.sid = widen(list + a.sid, a.sidLength);
      if (a.serviceLength) d.serviceName = widen(list + a.service, a.serviceLength);
      // Running out of memory ends the whole search instead of moving to the next entry; strings
      // already made are freed after the loop.
      if (!d.hostName || !d.portNumber || (a.sidLength && !d.sid) || (a.serviceLength && !d.serviceName)) {
        rc = -1;
        break;
      }
      char v[256];
      narrow(d.hostName, v, sizeof v);
      xaTraceData(this, "xaFailover", "Host: %s", v);
      narrow(d.portNumber, v, sizeof v);
      xaTraceData(this, "xaFailover", "Port: %s", v);
      if (d.sid) {
        narrow(d.sid, v, sizeof v);
        xaTraceData(this, "xaFailover", "Sid: %s", v);
      }
      if (d.serviceName) {
        narrow(d.serviceName, v, sizeof v);
        xaTraceData(this, "xaFailover", "ServiceName: %s", v);
      }
      xaTraceData(this, "xaFailover", "Calling serverAttach");
      attach = target->serverAttach(&d, 0);
    } else {
      xaTraceData(this, "xaFailover", "Format wrong");
    }
    xaTraceData(this, "xaFailover", "serverAttach rc: %d", attach);
    if (attach == 0) {
      rc = 0;
      break;
    }
    xaTraceData(this, "xaFailover", "i=%d, wholeLength=%d", i, static_cast<int>(length));
  }
  // Must come before the restore: afterwards it would free the original strings and leak the last
  // alternate's.
  clear();
  d.hostName = saved[0];
  d.portNumber = saved[1];
  d.sid = saved[2];
  d.serviceName = saved[3];
  xaTraceExit(this, "xaFailover", "rc: %d", rc);
  return rc;
}
