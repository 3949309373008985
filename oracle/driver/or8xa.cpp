// The XA resource manager: the switch, the table of XA connections, the open
// string, the branch calls and recovery.
#include "or8xa.h"

#include <pthread.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "or8connection.h"
#include "or8tnsnames.h"
#include "or8xatrace.h"
#include "zudeadline.h"
#include "zuerror.h"
#include "zumemory.h"

namespace {

// Status that asks for the same call again. processStdErrors waits 10 ms when it sees it, and the
// loops in repeated and fetchXids go round until the call gives another status or callDeadline has
// passed.
const int16_t kRetry = -3123;
// Oracle external types of the branch calls.
enum : uint16_t { kInteger = 3, kVarRaw = 15, kRaw = 23 };
// Room for one VARRAW column: a 2-byte length and up to 64 bytes of identifier, the limit XA sets
// for each half of an XID.
const uint32_t kIdRoom = 66;

// Dense array of the open XA connections, with one hold per entry. Read and change it under
// OraXaConnLock, because growing and emptying it replace or free the storage. tableCount entries
// are in use out of tableRoom allocated.
TTCXaServer** table = nullptr;
uint32_t tableCount = 0;
uint32_t tableRoom = 0;

xa_switch_t myXASwitch;

// nanosleep takes less than one second in tv_nsec, so ms must stay below 1000; the 10 used by the
// retry loops becomes 10,000,000 ns.
void pause(uint16_t ms) {
  struct timespec t = {0, static_cast<long>(ms) * 1000000L};
  nanosleep(&t, nullptr);
}

unsigned char* UC(const char* text) { return reinterpret_cast<unsigned char*>(const_cast<char*>(text)); }

// A fresh error list for one XA call, the thread's current one until it ends.
struct CallList {
  ZuErrorList list{nullptr, 1};
  CallList() { ZuErrorKeeper::setErrorList(&list); }
  // Runs before the member list is destroyed, so the keeper has given the list up while it still
  // exists.
  ~CallList() { ZuErrorKeeper::giveUpErrorList(); }
  CallList(const CallList&) = delete;
  CallList& operator=(const CallList&) = delete;
};

// The XA connection a call works on, held until the call returns, so that
// a removal from the table never frees it under the call.
struct Held {
  TTCXaServer* xa = nullptr;
  Held() = default;
  // Adopts a hold the caller has already taken and adds none of its own; a null pointer is
  // accepted and releases nothing.
  explicit Held(TTCXaServer* x) : xa(x) {}
  ~Held() {
    if (xa) xa->release();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

// A branch call left unanswered for as long as a branch may stay idle on
// the server is given up; without a session time-out, after this long.
const uint32_t kXaWaitSec = 60;

// One entry point's server calls, connect included, end by one deadline;
// an enlisted session gets its own deadline back afterwards.
class Bounded {
 public:
  // Remembers the deadlines in force, then sets a new one on the record and on a session already
  // present. With a session time-out of 0 the limit is 60 seconds. Declare it after the Held of
  // the same record: locals are destroyed in reverse order, and this destructor still writes to
  // the record.
  explicit Bounded(TTCXaServer* xa) : xa_(xa), outer_(xa->callDeadline), server_(xa->server) {
    xa->callDeadline = zuDeadlineAfter(xa->sessionTimeout ? xa->sessionTimeout : kXaWaitSec);
    if (server_) {
      before_ = server_->requestDeadline;
      server_->setDeadline(xa->callDeadline);
    }
  }
  ~Bounded() {
    // The session is touched only if it is still the one seen at the start, since the call may
    // have dropped or replaced it. In a nested call, such as xa_start inside xa_end, the outer
    // call's deadline is put back rather than the session's earlier one.
    if (server_ && xa_->server == server_) server_->setDeadline(outer_ ? outer_ : before_);
    xa_->callDeadline = outer_;
  }
  Bounded(const Bounded&) = delete;
  Bounded& operator=(const Bounded&) = delete;

 private:
  TTCXaServer* xa_;
  int64_t outer_;
  TTCServer* server_;
  int64_t before_ = 0;
};

// Finds the record by rmid and calling thread, so one opened on another thread is not found.
// Lookup and hold share one lock; between two separate locks another thread could remove and free
// the record. The caller owes a release, normally through Held.
TTCXaServer* findHeld(int rmid) {
  std::lock_guard<std::recursive_mutex> g(OraXaConnLock);
  TTCXaServer* xa = getXaConnection(rmid, or8XaThreadId());
  if (xa) xa->hold();
  return xa;
}

bool sameXid(const XID& a, const XID& b) {
  // Lengths are compared first, so memcmp covers equal ranges and bytes past the used part don't
  // matter. The split counts too: 3+1 bytes and 2+2 bytes differ even when the four bytes agree.
  return a.formatID == b.formatID && a.gtrid_length == b.gtrid_length && a.bqual_length == b.bqual_length &&
         !memcmp(a.data, b.data, static_cast<size_t>(a.gtrid_length + a.bqual_length));
}

// An identifier whose lengths fit its data; nothing else is read.
bool validXid(const XID* xid) {
  // The global part needs at least one byte, the branch part may be empty. The later compares and
  // binds take their byte counts from these lengths, so each entry point taking an XID checks this
  // before using it.
  return xid && xid->gtrid_length >= 1 && xid->gtrid_length <= MAXGTRIDSIZE && xid->bqual_length >= 0 &&
         xid->bqual_length <= MAXBQUALSIZE;
}

// Folds only ASCII letters ('A' 65 becomes 97); other characters stay as they are and so must
// match exactly.
bool lower(unsigned short c, unsigned short* out) {
  *out = (c >= 'A' && c <= 'Z') ? static_cast<unsigned short>(c + 32) : c;
  return true;
}

// Tests whether key starts at position at, ignoring ASCII case. The text is bounded by n and needs
// no terminator; what follows the key is left to the caller to judge.
bool matchesAt(const unsigned short* s, uint32_t n, uint32_t at, const char* key) {
  for (uint32_t k = 0; key[k]; k++) {
    if (at + k >= n) return false;
    unsigned short a, b;
    lower(s[at + k], &a);
    lower(static_cast<unsigned char>(key[k]), &b);
    if (a != b) return false;
  }
  return true;
}

bool blank(unsigned short c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool wordChar(unsigned short c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Finds key in the text and the slice of its value: 1 found, 0 absent, -1
// malformed (no "=" after it). A longer key that starts the same
// ("+Trace" in "+TraceFile") is another key and is passed over.
int findValue(const unsigned short* s, uint32_t n, const char* key, uint32_t* from, uint32_t* to) {
  // The first usable match wins, and the value runs to the next "+" or the end of the text, so a
  // value can't contain "+". In "ORACLE_XA+Sid = orcl+K=1" the key "+Sid" is at 9, "=" at 14, and
  // the slice is 16 to 20, "orcl". Blanks before the value are skipped, those after it are kept.
  const uint32_t keyLength = static_cast<uint32_t>(strlen(key));
  for (uint32_t at = 0; at + keyLength <= n; at++) {
    if (!matchesAt(s, n, at, key)) continue;
    uint32_t p = at + keyLength;
    if (p < n && wordChar(s[p])) continue;
    while (p < n && blank(s[p])) p++;
    if (p >= n || s[p] != '=') return -1;
    p++;
    while (p < n && blank(s[p])) p++;
    uint32_t end = p;
    while (end < n && s[end] != '+') end++;
    *from = p;
    *to = end;
    return 1;
  }
  return 0;
}

// Reads decimal digits only; an empty slice, a sign or a blank gives -1, and out is written only
// on success. The limit is tested after each digit, so v can't overflow: with limit 65535, "65536"
// goes from 6553 to 65536 and is refused.
int number(const unsigned short* s, uint32_t from, uint32_t to, uint32_t limit, uint32_t* out) {
  if (from >= to) return -1;
  uint64_t v = 0;
  for (uint32_t i = from; i < to; i++) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
    if (v > limit) return -1;
  }
  *out = static_cast<uint32_t>(v);
  return 0;
}

// Replaces field with a terminated copy of the slice; an empty slice gives an empty text, not
// null. The old text is freed first, so s must not point into it, and when memory runs out field
// is left null.
int copyValue(unsigned short** field, const unsigned short* s, uint32_t from, uint32_t to) {
  if (*field) {
    memset(*field, 0, sizeof(unsigned short));
    ramFree(*field);
  }
  *field = static_cast<unsigned short*>(ramMalloc((to - from + 1) * sizeof(unsigned short)));
  if (!*field) {
    ramAddMemoryError();
    return -1;
  }
  memcpy(*field, s + from, (to - from) * sizeof(unsigned short));
  (*field)[to - from] = 0;
  return 0;
}

void wipeFree(unsigned short* p) {
  if (!p) return;
  size_t n = 0;
  while (p[n]) n++;
  memset(p, 0, n * sizeof(unsigned short));
  ramFree(p);
}

// Indexed by the state value, so the order must follow the OR8_XA_ states. A new state needs a
// name here and a wider range check in getStateString.
const char* const kStateNames[] = {"XA_NOEXIST", "XA_ACTIVE", "XA_IDLE", "XA_PREPARED", "XA_ROLLBACKONLY",
                                   "XA_HEURCOMPLETE"};

// Writes the same values on each call, so asking for the switch repeatedly does no harm. Members
// not assigned here keep the zero of static storage.
void fillSwitch() {
  xa_switch_t& s = myXASwitch;
  memset(s.name, 0, sizeof s.name);
  snprintf(s.name, sizeof s.name, "%s", "Corvane Oracle Server");
  s.xa_open_entry = xa_open;
  s.xa_close_entry = xa_close;
  s.xa_start_entry = xa_start;
  s.xa_end_entry = xa_end;
  s.xa_rollback_entry = xa_rollback;
  s.xa_prepare_entry = xa_prepare;
  s.xa_commit_entry = xa_commit;
  s.xa_recover_entry = xa_recover;
  s.xa_forget_entry = xa_forget;
  s.xa_complete_entry = xa_complete;
}

// The XA result of a branch call's status; a lost session takes the XA
// connection out of the table.
int branchResult(TTCXaServer* xa, int16_t status, bool ignoreResult) {
  // Two results meet here: status says whether the call itself worked, oraResult is what the
  // server function returned. A lost session gives XAER_RMFAIL, another failure XAER_RMERR.
  if (status) {
    // A call given up at its deadline leaves the session out of step: gone too.
    if (or8XaSessionLost(status) || (xa->server && xa->server->lost())) {
      // The callers go on to set xa->state and write the exit trace, which works after the removal
      // because they hold the record.
      processDeadXaConnection(xa, xa->rmid);
      return XAER_RMFAIL;
    }
    return XAER_RMERR;
  }
  // xa_prepare passes ignoreResult because it gives meaning to a non-zero function result itself.
  if (xa->oraResult && !ignoreResult) return XAER_RMERR;
  return XA_OK;
}

// Leaves the state as it was and yields XAER_PROTO, so callers can return it straight through
// finish.
int stateError(TTCXaServer* xa, const char* function) {
  xaTraceData(xa, function, "State error, current state: %s", getStateString(xa->state));
  return XAER_PROTO;
}

// Hands rc through so that an exit is one statement. Arguments are evaluated first, so what
// stateError or dropServer trace inside the call comes before the exit line.
int finish(TTCXaServer* xa, const char* function, int rc) {
  xaTraceExit(xa, function, "rc = %d", rc);
  return rc;
}

}  // namespace

// Recursive because functions holding it call others that take it: unEnlistInXa calls
// setXaConnection, which may call addXaConnection. An ordinary mutex would deadlock there.
std::recursive_mutex OraXaConnLock;
// Taken before OraXaConnLock in xa_prepare; keep that order, so that the two locks can't block
// each other.
std::mutex XaPrepareLock;
// The wait used between retries, held in a pointer so that it can be exchanged for another.
void (*or8XaSleep)(uint16_t ms) = pause;

const char* getStateString(int32_t state) {
  return state >= 0 && state <= 5 ? kStateNames[state] : "Unknown";
}

// The statuses after which branchResult gives up the XA connection and reports XAER_RMFAIL. A
// status not listed keeps the record in the table, unless the server object itself says it is
// lost.
bool or8XaSessionLost(int32_t status) { return status == -4 || status == 1012 || status == 28 || status == 24794; }

// Part of the key of the table. The cast needs an integral pthread_t, and an id is unique only
// among running threads: the system may give it to a new one after its thread ends.
unsigned long or8XaThreadId() { return static_cast<unsigned long>(pthread_self()); }

// ---------------------------------------------------------------- the record

TTCXaServer::TTCXaServer(int id, unsigned long thread) : threadId(thread), rmid(id) {
  // Starting code pages for reading the open string itself; "+AppCodePage" replaces both during
  // the parse.
  connData.clientCodePage = 4;
  connData.wantedCodePage = 4;
  // Points at a member of this same record, so connData doesn't own it; the destructor clears the
  // pointer again.
  connData.converter = &converter;
}

TTCXaServer::~TTCXaServer() {
  // The statement was built on the server, so it goes first; the error handler given to the server
  // goes after it.
  if (stmt) delete stmt;
  // An enlisted session belongs to its ODBC connection and must survive this record.
  if (ownsServer) delete server;
  delete errHandler;
  FreeTraceDll(&trace);
  ramFree(dataSource);
  ramFree(traceDll);
  ramFree(traceFile);
  ramFree(xids);
  ramFree(recovered);
  wipeFree(connData.password);
  connData.password = nullptr;
  connData.converter = nullptr;
}

void TTCXaServer::release() {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last hold. The
  // hold a new record starts with passes to the table when it is added, and removal gives it back.
  if (holders.fetch_sub(1) == 1) delete this;
}

// Must succeed before the open string is read, since the converter is needed to widen that string
// and to store the trace names. The protocol is fixed here because the open string has no key for
// it.
int TTCXaServer::prepare() {
  static const unsigned short kTcp[] = {'T', 'C', 'P', 0};
  if (copyValue(&connData.protocol, kTcp, 0, 3)) return XAER_RMERR;
  if (converter.initialize(31)) {
    xaTraceData(this, "xa_open", "CharConverter init failed");
    return -1;
  }
  converter.substitution.mode = rcce;
  return 0;
}

// Goes through the key table, not the text, so keys may stand in any order. Returns -1 for a
// malformed value or missing memory; fields set by then stay set, and xa_open releases a record it
// has just made. The order of the table matters: "+AppCodePage" comes before the trace names,
// which are converted with the code page it sets.
int TTCXaServer::evaluateXaInfo(const unsigned short* s, uint32_t n) {
  if (!s || !matchesAt(s, n, 0, "ORACLE_XA")) return -1;
  enum Kind { kHost, kPort, kSid, kAcc, kSesTM, kAppCodePage, kCCL, kCDL, kWPO, kService, kK, kDataSource, kRCCE,
              kServerType, kTrace, kTraceDll32, kTraceDll64, kTraceFile };
  static const struct {
    const char* key;
    Kind kind;
  } xaAttrStr[] = {{"+HostName", kHost},       {"+PortNumber", kPort},   {"+Sid", kSid},
                   {"+ACC", kAcc},             {"+SesTM", kSesTM},       {"+AppCodePage", kAppCodePage},
                   {"+CCL", kCCL},             {"+CDL", kCDL},           {"+WPO", kWPO},
                   {"+ServiceName", kService}, {"+K", kK},               {"+DataSource", kDataSource},
                   {"+RCCE", kRCCE},           {"+ServerType", kServerType}, {"+Trace", kTrace},
                   {"+TraceDll32", kTraceDll32}, {"+TraceDll64", kTraceDll64}, {"+TraceFile", kTraceFile}};
  for (const auto& a : xaAttrStr) {
    uint32_t from = 0, to = 0, v = 0;
    int found = findValue(s, n, a.key, &from, &to);
    if (found < 0) return -1;
    // An absent key leaves the field as it was.
    if (!found) continue;
    switch (a.kind) {
      case kHost:
        if (copyValue(&connData.hostName, s, from, to)) return -1;
        break;
      case kPort:
        if (copyValue(&connData.portNumber, s, from, to)) return -1;
        break;
      case kSid:
        if (copyValue(&connData.sid, s, from, to)) return -1;
        break;
      case kService:
        if (copyValue(&connData.serviceName, s, from, to)) return -1;
        break;
      case kDataSource:
        if (copyValue(&dataSource, s, from, to)) return -1;
        break;
      // Form "P/user/password", split at the first slash after the prefix: "P/ann/a/b" gives user
      // "ann" and password "a/b". "P//" gives two empty texts, which leads to session mode 2
      // later.
      case kAcc: {
        if (to - from < 2 || !matchesAt(s, to, from, "P/")) return -1;
        uint32_t slash = from + 2;
        while (slash < to && s[slash] != '/') slash++;
        if (slash >= to) return -1;
        if (copyValue(&connData.userName, s, from + 2, slash) || copyValue(&connData.password, s, slash + 1, to))
          return -1;
        break;
      }
      // Serves twice: it is sent to the server with xa_start, and it bounds how long an entry
      // point waits for answers, where 0 means 60 seconds.
      case kSesTM:
        if (number(s, from, to, 0xFFFFFFFFu, &sessionTimeout)) return -1;
        break;
      case kAppCodePage:
        if (number(s, from, to, 0x7FFFFFFF, &v)) return -1;
        connData.clientCodePage = static_cast<int32_t>(v);
        break;
      case kCCL:
      case kCDL:
      case kWPO:
      case kRCCE:
        // All four are stored in 16 bits; a larger number such as 70000 fails the whole open
        // string instead of being cut.
        if (number(s, from, to, 0xFFFF, &v)) return -1;
        (a.kind == kCCL ? cachedCursorLimit : a.kind == kCDL ? cachedDescLimit : a.kind == kWPO ? wpo : rcce) =
            static_cast<uint16_t>(v);
        break;
      case kK:
        // Only the first character counts, and anything but a digit gives 0. After 2 is folded
        // into 3, the kinds 3 to 5 put off connecting; other values connect inside xa_open.
        tmKind = from < to && s[from] >= '0' && s[from] <= '9' ? s[from] - '0' : 0;
        if (tmKind == 2) tmKind = 3;
        break;
      case kServerType:
        // Anything but exactly "1" or "2" falls back to 0 without failing the open.
        serverType = to - from == 1 && (s[from] == '1' || s[from] == '2') ? s[from] - '0' : 0;
        break;
      case kTrace:
        // Set even when the value isn't a known level, so "given with level 0" can be told from
        // "not given".
        traceGiven = true;
        traceLevel = to - from == 1 && (s[from] == '1' || s[from] == '2') ? static_cast<uint32_t>(s[from] - '0') : 0;
        break;
      case kTraceDll64:
        break;
      case kTraceDll32:
      case kTraceFile: {
        // 8-bit text of the client code page, at most 255 bytes.
        char*& field = a.kind == kTraceDll32 ? traceDll : traceFile;
        ramFree(field);
        field = static_cast<char*>(ramMalloc(256));
        if (!field) {
          ramAddMemoryError();
          return -1;
        }
        ZUSIZE_T written = 0;
        if (converter.uxUCS2ToAnsi(reinterpret_cast<unsigned char*>(field), 255, const_cast<unsigned short*>(s + from),
                                   static_cast<ZUSSIZE_T>(to - from), &written, connData.clientCodePage, 0))
          return -1;
        // The buffer has 256 bytes and the conversion may fill 255, so the terminator has a place
        // even if written came back larger.
        field[written < 255 ? written : 255] = 0;
        break;
      }
    }
  }
  // prepare set this from the default; "+RCCE" may have changed it since.
  converter.substitution.mode = rcce;
  // The wire set follows the client's code page, as for an ODBC connection.
  connData.wantedCodePage = connData.clientCodePage;
  return 0;
}

TTCServer* TTCXaServer::newServer() {
  // Made once and reused by later sessions of this record; the destructor frees it.
  if (!errHandler) errHandler = new TTCErrorHandler(const_cast<char*>(BZUHINST), 106, nullptr);
  if (!errHandler) return nullptr;
  // The low four bits of wpo become four separate switches: 5, binary 0101, turns on the first and
  // the third.
  TTCServer* s = new TTCServer(errHandler, cachedCursorLimit, cachedDescLimit, wpo & 1, (wpo >> 1) & 1,
                               (wpo >> 2) & 1, (wpo >> 3) & 1);
  if (s) s->xaOption = serverType;
  return s;
}

// Does nothing when a session is present, own or enlisted, so branch calls can ask for it each
// time. server is set only after attach and session both succeeded; a failure leaves it null and
// the next call tries again.
int TTCXaServer::createConnection() {
  if (server) return 0;
  TTCServer* s = newServer();
  if (!s) {
    xaTraceData(this, "createConnection", "Out of Memory");
    return XAER_RMERR;
  }
  xaTraceData(this, "createConnection", "Server Handle Set: %d", 1);
  s->setDeadline(callDeadline);
  // The failover is tried only when the first attach fails, and its own zero result lets the
  // connection go on.
  if (s->serverAttach(&connData, 0) && xaFailover(s)) {
    xaTraceData(this, "createConnection", "error attaching to server");
    oracleError();
    delete s;
    return XAER_RMERR;
  }
  // Mode 1 when a user name was given, mode 2 without one.
  const unsigned long mode = connData.userName && connData.userName[0] ? 1 : 2;
  if (s->sessionBegin(mode) || connData.serverVersion < 81700) {
    xaTraceData(this, "createConnection", "error beginning session");
    oracleError();
    // The attach succeeded by this point, so it is undone before the object goes.
    s->serverDetach(0);
    delete s;
    return XAER_RMERR;
  }
  server = s;
  ownsServer = 1;
  return 0;
}

// Ends and detaches only a session this record owns; an enlisted one is just let go. A failed
// session end doesn't stop the detach, and the pointers are cleared either way, so the record
// never keeps a dead server. Any failure gives XAER_RMERR.
int TTCXaServer::dropServer() {
  int rc = 0;
  if (ownsServer && server) {
    if (server->sessionEnd(0)) {
      xaTraceData(this, "dropServer", "error ending session");
      oracleError();
      rc = XAER_RMERR;
    }
    if (server->serverDetach(0)) {
      xaTraceData(this, "dropServer", "error detaching from server");
      oracleError();
      rc = XAER_RMERR;
    }
    delete server;
  }
  server = nullptr;
  ownsServer = 0;
  return rc;
}

// Empties the handler's records and returns the code of the one read last, or 0 when there was
// none. The records are gone afterwards, so call it once per failure and keep the result.
int32_t TTCXaServer::oracleError() {
  int32_t code = 0;
  // An enlisted connection's session records into the connection's handler.
  TTCErrorHandler* h = server && server->errorHandler ? server->errorHandler : errHandler;
  if (!h) return 0;
  while (TTCError* e = h->getLastErrorRecord()) {
    code = e->getCode();
    const unsigned short* m = e->getErrorMessage();
    if (m && trace.active) {
      char text[512];
      size_t k = 0;
      // Trace text is plain ASCII: other characters become "?", and a message longer than 511
      // characters is cut.
      for (; m[k] && k + 1 < sizeof text; k++) text[k] = m[k] < 128 ? static_cast<char>(m[k]) : '?';
      text[k] = 0;
      xaTraceData(this, "oracleError", "Error Message: %s", text);
    }
    h->removeLastErrorRecord();
  }
  xaTraceExit(this, "oracleError", "rc: %d", code);
  return code;
}

// Passes the listed statuses through, waits briefly on a retry, and replaces any other by the
// Oracle code found in the error records. That can be 0 when no record exists, so callers must not
// take 0 for success after a failed call.
int16_t TTCXaServer::processStdErrors(int16_t status) {
  switch (status) {
    case 0:
    case 99:
    case 100:
    case -2:
    case -24200:
      return status;
    case kRetry:
      or8XaSleep(10);
      return status;
    default:
      return static_cast<int16_t>(oracleError());
  }
}

// Closes a branch call's cursor; failures leave only their records.
static void closeStmt(TTCXaServer* xa) {
  if (!xa->stmt) return;
  // The close is attempted only if the cancel worked; the object is deleted in both cases.
  if (xa->stmt->oCancel() || xa->stmt->oClose()) xa->oracleError();
  delete xa->stmt;
  // Cleared so that the record's destructor doesn't delete the statement a second time.
  xa->stmt = nullptr;
}

template <class Call>
static int16_t repeated(TTCXaServer* xa, Call call) {
  // Repeats call while it asks for a retry. The deadline is looked at between attempts, so it ends
  // the repeating and not a call in progress.
  for (;;) {
    int16_t rc = call();
    if (!rc) return 0;
    rc = xa->processStdErrors(rc);
    if (rc == kRetry && zuDeadlinePassed(xa->callDeadline)) return TTC_TIMEOUT;
    // A failure without an error record comes back from processStdErrors as 0; TTC_FAILED keeps it
    // from reading as success.
    if (rc != kRetry) return rc ? rc : static_cast<int16_t>(TTC_FAILED);
  }
}

int16_t TTCXaServer::executeXaStmt(const char* procedure, const XID* xid, const int32_t* extras,
                                   uint32_t extraCount) {
  // With an xid, runs one JAVA_XA function: the return value tells whether the call worked, and
  // oraResult holds what the function returned. Without an xid, procedure is a complete query,
  // which is prepared and left open in stmt for fetchXids; the caller then closes it. On failure
  // the statement is already closed.
  oraResult = 0;
  if (!server) return -2;
  stmt = new TTCStmt(server);
  if (!stmt) return -2;
  if (stmt->oOpenRefCur()) {
    oracleError();
    delete stmt;
    stmt = nullptr;
    return -2;
  }
  static const char kPrefix[] = "begin :1:=JAVA_XA.";
  static const char kSuffix[] = "; END;";
  char text[256];
  // "xa_forget(:2,:3,:4)" becomes "begin :1:=JAVA_XA.xa_forget(:2,:3,:4); END;", so callers number
  // their placeholders from 2.
  snprintf(text, sizeof text, "%s%s%s", xid ? kPrefix : "", procedure, xid ? kSuffix : "");
  unsigned short wide[256];
  uint32_t n = 0;
  // Widens ASCII text unit by unit. snprintf leaves at most 255 characters, so the terminator
  // still fits in wide.
  for (; text[n]; n++) wide[n] = static_cast<unsigned char>(text[n]);
  wide[n] = 0;

  int16_t rc = repeated(this, [&] { return stmt->stmtPrepare(wide, n); });
  if (rc) {
    xaTraceData(this, "executeXaStmt", "Error preparing stmt");
    closeStmt(this);
    return rc;
  }
  // A query without binds runs when its rows are defined (fetchXids).
  if (!xid) return 0;
  // The bound variables live outside the block that binds them because the execute after it still
  // uses their storage.
  int32_t result = 0, formatId = 0;
  int32_t more[2] = {extraCount > 0 ? extras[0] : 0, extraCount > 1 ? extras[1] : 0};
  int16_t resultIndicator = -1;
  {
    stmt->flags |= TTCStmt::plsql;
    formatId = static_cast<int32_t>(xid->formatID);
    const int32_t g = static_cast<int32_t>(xid->gtrid_length), b = static_cast<int32_t>(xid->bqual_length);
    TTCBind* items[6] = {};
    rc = repeated(this, [&] { return stmt->bindByPos(&items[0], 1, &result, 4, kInteger, &resultIndicator, nullptr, nullptr); });
    if (!rc) rc = repeated(this, [&] { return stmt->bindByPos(&items[1], 2, &formatId, 4, kInteger, nullptr, nullptr, nullptr); });
    if (!rc)
      rc = repeated(this, [&] {
        // The XID data is one run of bytes: with lengths 16 and 8, placeholder 3 takes bytes 0 to
        // 15 and placeholder 4 bytes 16 to 23.
        return stmt->bindByPos(&items[2], 3, const_cast<char*>(xid->data), g, kRaw, nullptr, nullptr, nullptr);
      });
    if (!rc)
      rc = repeated(this, [&] {
        return stmt->bindByPos(&items[3], 4, const_cast<char*>(xid->data) + g, b, kRaw, nullptr, nullptr, nullptr);
      });
    // Extras follow the identifier as placeholders 5 and 6. An earlier bind failure stops the loop
    // at once, and more than two extras are not bound.
    for (uint32_t i = 0; !rc && i < extraCount && i < 2; i++)
      rc = repeated(this, [&] {
        return stmt->bindByPos(&items[4 + i], 5 + i, &more[i], 4, kInteger, nullptr, nullptr, nullptr);
      });
    if (rc) {
      xaTraceData(this, "executeXaStmt", "Error binding");
      closeStmt(this);
      return rc;
    }
    // Set after binding, since items[0] is null until then, and before the execute. It is done for
    // the function result alone.
    items[0]->direction = 0x10;
  }
  rc = repeated(this, [&] { return stmt->stmtExecuteOall8(1, 0, 0, nullptr); });
  if (rc) {
    xaTraceData(this, "executeXaStmt", "Error executing stmt");
    closeStmt(this);
    return rc;
  }
  // A NULL result counts as 0, success; otherwise the function's own code is kept, for example
  // 24767 for xa_prepare.
  oraResult = resultIndicator == -1 ? 0 : result;
  xaTraceData(this, "executeXaStmt", "response from server: ORA-%05d", oraResult);
  closeStmt(this);
  return 0;
}

// Needs the query left open by executeXaStmt and appends each row to xids. Returns 0 after the
// last row, -999 when a row can't be stored, otherwise the failing status. Closing the cursor is
// left to the caller.
int16_t TTCXaServer::fetchXids() {
  unsigned char gtrid[kIdRoom], bqual[kIdRoom];
  int32_t formatId = 0;
  int16_t indicators[3] = {};
  uint16_t lengths[3] = {};
  TTCDefine* d[3] = {};
  int16_t rc = repeated(this, [&] {
    return stmt->defineByPos(&d[0], 1, &formatId, 4, kInteger, 0, 0, &indicators[0], &lengths[0], nullptr);
  });
  if (!rc)
    rc = repeated(this, [&] {
      return stmt->defineByPos(&d[1], 2, gtrid, kIdRoom, kVarRaw, 0, 0, &indicators[1], &lengths[1], nullptr);
    });
  if (!rc)
    rc = repeated(this, [&] {
      return stmt->defineByPos(&d[2], 3, bqual, kIdRoom, kVarRaw, 0, 0, &indicators[2], &lengths[2], nullptr);
    });
  if (rc) return rc;
  uint32_t fetched = 1;
  // With this bit set the execute may bring the first row along, and fetched tells whether it did.
  // Otherwise null is passed and rows come from the fetch alone.
  uint32_t* fetch = (wpo & 4) ? &fetched : nullptr;
  rc = repeated(this, [&] {
    // Set again for each attempt, because an earlier one may have changed it.
    fetched = 1;
    return stmt->stmtExecuteOall8(1, 0, 1, fetch);
  });
  if (rc) return rc;
  // A row that came with the execute is already in the buffers and must be taken before the first
  // fetch overwrites it.
  bool have = fetch && fetched;
  for (;;) {
    if (!have) {
      int16_t f = 0;
      for (;;) {
        f = stmt->stmtFetchOall8(1, 0);
        if (f != kRetry) break;
        // Same limit as in repeated: a server that keeps asking for retries can't hold the scan
        // past the deadline.
        if (zuDeadlinePassed(callDeadline)) return TTC_TIMEOUT;
        or8XaSleep(10);
      }
      // 100 marks the end of the rows and is the normal way out.
      if (f == 100) return 0;
      if (f) {
        const int16_t rc2 = processStdErrors(f);
        return rc2 ? rc2 : static_cast<int16_t>(TTC_FAILED);
      }
    }
    have = false;
    // VARRAW slots: a 2-byte length, then the bytes.
    uint16_t g = 0, b = 0;
    memcpy(&g, gtrid, 2);
    memcpy(&b, bqual, 2);
    // For a NULL column the buffer may still hold an earlier row's bytes, so its length is forced
    // to 0.
    if (indicators[1] == -1) g = 0;
    if (indicators[2] == -1) b = 0;
    // A row whose identifier wouldn't fit an XID is passed over and the scan goes on.
    if (g > MAXGTRIDSIZE || b > MAXBQUALSIZE) continue;
    if (addToXids(indicators[0] == -1 ? 0 : formatId, gtrid + 2, g, bqual + 2, b)) return -999;
  }
}

int TTCXaServer::addToXids(int32_t formatID, const unsigned char* gtrid, uint32_t gtridLength,
                           const unsigned char* bqual, uint32_t bqualLength) {
  if (gtridLength > MAXGTRIDSIZE || bqualLength > MAXBQUALSIZE) return -1;
  // Grows by one entry. The old array is freed only after the new one exists, so a failed
  // allocation leaves the list as it was.
  auto* grown = static_cast<XID*>(ramMalloc((xidCount + 1) * sizeof(XID)));
  if (!grown) {
    ramAddMemoryError();
    return -1;
  }
  if (xidCount) memcpy(grown, xids, xidCount * sizeof(XID));
  ramFree(xids);
  xids = grown;
  XID& x = xids[xidCount++];
  // Unused data bytes become zero before the entry is later copied to the transaction manager.
  memset(&x, 0, sizeof x);
  x.formatID = formatID;
  x.gtrid_length = gtridLength;
  x.bqual_length = bqualLength;
  memcpy(x.data, gtrid, gtridLength);
  // The branch part follows the global part directly, the layout sameXid and the binds rely on.
  memcpy(x.data + gtridLength, bqual, bqualLength);
  return 0;
}

// Doesn't touch scanPos; xa_recover resets that itself wherever it clears the list.
void TTCXaServer::clearXids() {
  ramFree(xids);
  xids = nullptr;
  xidCount = 0;
}

// This list is apart from xids and outlives the scan. It lets a later commit, rollback or forget
// of a recovered branch pass although the local state doesn't fit.
bool TTCXaServer::isRecovered(const XID* xid) const {
  for (uint32_t i = 0; i < recoveredCount; i++)
    if (sameXid(recovered[i], *xid)) return true;
  return false;
}

void TTCXaServer::forgetRecovered(const XID* xid) {
  for (uint32_t i = 0; i < recoveredCount; i++)
    if (sameXid(recovered[i], *xid)) {
      // The last entry fills the gap, so order is not kept: removing A from A, B, C leaves C, B.
      recovered[i] = recovered[--recoveredCount];
      return;
    }
}

// A branch already listed isn't added again, so repeated scans don't make the list grow.
int TTCXaServer::rememberRecovered(const XID* xid) {
  if (isRecovered(xid)) return 0;
  auto* grown = static_cast<XID*>(ramMalloc((recoveredCount + 1) * sizeof(XID)));
  if (!grown) {
    ramAddMemoryError();
    return -1;
  }
  if (recoveredCount) memcpy(grown, recovered, recoveredCount * sizeof(XID));
  ramFree(recovered);
  recovered = grown;
  recovered[recoveredCount++] = *xid;
  return 0;
}

// ---------------------------------------------------------------- the table

TTCXaServer* getXaConnection(int rmid, unsigned long threadId) {
  // Takes neither lock nor hold. Call it with OraXaConnLock held and take a hold before letting
  // the lock go, or the record may be freed meanwhile.
  int32_t i = getXaConnectionIndex(rmid, threadId);
  return i < 0 ? nullptr : table[i];
}

int32_t getXaConnectionIndex(int rmid, unsigned long threadId) {
  for (uint32_t i = 0; i < tableCount; i++)
    if (table[i] && table[i]->rmid == rmid && table[i]->threadId == threadId) return static_cast<int32_t>(i);
  return -1;
}

// On success the table takes over the caller's hold; on -1 the caller still owns it and must
// release. Room grows 8, 16, 32 and so on. Duplicates aren't checked here, so look the key up
// first.
int addXaConnection(TTCXaServer* xa) {
  std::lock_guard<std::recursive_mutex> g(OraXaConnLock);
  if (tableCount == tableRoom) {
    const uint32_t room = tableRoom ? tableRoom * 2 : 8;
    auto* grown = static_cast<TTCXaServer**>(ramMalloc(room * sizeof(TTCXaServer*)));
    if (!grown) {
      ramAddMemoryError();
      return -1;
    }
    if (tableCount) memcpy(grown, table, tableCount * sizeof(TTCXaServer*));
    ramFree(table);
    table = grown;
    tableRoom = room;
  }
  table[tableCount++] = xa;
  return 0;
}

// A record that isn't in the table is left alone and not released, so xa_close can call this even
// if the record was already taken out.
void removeXaConnection(TTCXaServer* xa) {
  std::lock_guard<std::recursive_mutex> g(OraXaConnLock);
  for (uint32_t i = 0; i < tableCount; i++) {
    if (table[i] != xa) continue;
    // Closes the gap and keeps the order: removing index 1 of 5 moves three pointers down.
    memmove(table + i, table + i + 1, (tableCount - i - 1) * sizeof(TTCXaServer*));
    tableCount--;
    if (!tableCount) {
      ramFree(table);
      table = nullptr;
      tableRoom = 0;
    }
    // The table's hold goes; a call still holding it frees it when it returns.
    xa->release();
    return;
  }
}

// Binds a session, or null to unbind, to this thread's entry for rmid, making an entry when there
// is none. The session stays the property of its ODBC connection.
int setXaConnection(int rmid, TTCServer* server) {
  std::lock_guard<std::recursive_mutex> g(OraXaConnLock);
  TTCXaServer* xa = getXaConnection(rmid, or8XaThreadId());
  if (xa) {
    // A session the record opened itself is ended first; overwriting the pointer would lose it.
    if (xa->ownsServer && xa->server) xa->dropServer();
    xa->ownsServer = 0;
    xa->server = server;
    return 0;
  }
  xa = new TTCXaServer(rmid, or8XaThreadId());
  if (!xa) {
    xaTraceData(nullptr, "setXaConnection", "Out of Memory");
    return -1;
  }
  if (xa->prepare()) {
    xa->release();
    return -1;
  }
  xa->server = server;
  if (addXaConnection(xa)) {
    xa->server = nullptr;
    xa->release();
    return -1;
  }
  return 0;
}

void or8XaReleaseServer(const TTCServer* server, bool lost) {
  if (!server) return;
  std::lock_guard<std::recursive_mutex> g(OraXaConnLock);
  // Walks the entries of all threads, since the session may be bound under any of them. The index
  // moves on only when the entry stays.
  for (uint32_t i = 0; i < tableCount;) {
    TTCXaServer* xa = table[i];
    // Entries with a session of their own are skipped; only borrowed pointers to this session are
    // cleared.
    if (!xa || xa->ownsServer || xa->server != server) {
      i++;
      continue;
    }
    xa->server = nullptr;
    // Back to the kind that delays xa_start, as no enlisted session is there to run it.
    if (xa->tmKind == 5) xa->tmKind = 3;
    if (!lost) {
      i++;
      continue;
    }
    xaTraceData(xa, "or8XaReleaseServer", "enlisted session lost");
    removeXaConnection(xa);  // the next entry moves into slot i
  }
}

TTCXaServer* getXaConnByThreadID(unsigned long threadId, const unsigned short* dataSource) {
  std::lock_guard<std::recursive_mutex> g(OraXaConnLock);
  for (uint32_t i = 0; i < tableCount; i++) {
    TTCXaServer* xa = table[i];
    if (!xa || xa->threadId != threadId) continue;
    const unsigned short* mine = xa->dataSource;
    bool match;
    // Without a name, only an entry that has no data source, or an empty one, matches.
    if (!dataSource) {
      match = !mine || !mine[0];
    } else {
      match = mine != nullptr;
      size_t k = 0;
      // Runs until both texts end, so "ab" against "abc" compares the terminator with "c", fails,
      // and reads no further.
      for (; match && (dataSource[k] || mine[k]); k++) {
        unsigned short a, b;
        lower(dataSource[k], &a);
        lower(mine[k], &b);
        if (a != b) match = false;
      }
    }
    if (match) {
      // Taken while the table is locked; the caller must release it.
      xa->hold();
      return xa;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------- the exports

extern "C" {

// The switch is static storage and must not be freed. A null out is accepted.
int GetXaSwitch_(long, xa_switch_t** out) {
  fillSwitch();
  if (out) *out = &myXASwitch;
  return 0;
}

xa_switch_t* MQStart_() {
  fillSwitch();
  return &myXASwitch;
}

int xa_open(char* info, int rmid, long flags) {
  // No flags are supported on open, and rmid counts from 1.
  if (rmid < 1 || !info || flags != TMNOFLAGS) return XAER_INVAL;
  CallList call;
  TTCXaServer* made = nullptr;
  TTCXaServer* xa = findHeld(rmid);
  if (!xa) {
    made = xa = new TTCXaServer(rmid, or8XaThreadId());
    if (!xa) return XAER_RMERR;
    // A second hold for this call, besides the first one meant for the table; that is why the
    // failure below releases twice.
    xa->hold();
    if (int rc = xa->prepare()) {
      xa->release();
      xa->release();
      return rc;
    }
  }
  Held held(xa);
  // Armed once the open string's session time-out is known.
  std::optional<Bounded> bound;
  bool serverMade = false;
  // What this call made goes again, without further server calls.
  auto fail = [&](int rc) {
    // Undoes only what this call made: a session or entry that was there before stays. held still
    // has its own hold, so the record lives until the function returns.
    if (serverMade) {
      delete xa->server;
      xa->server = nullptr;
      xa->ownsServer = 0;
    }
    if (made) made->release();
    return rc;
  };
  // A reopened entry that still has a session keeps it, and its open string isn't read again.
  if (!xa->server) {
    // The open string carries the password: its UTF-16 form is wiped after the parse.
    const size_t n = strlen(info);
    auto* wide = static_cast<unsigned short*>(ramMalloc((n + 1) * sizeof(unsigned short)));
    if (!wide) {
      ramAddMemoryError();
      return fail(XAER_RMERR);
    }
    ZUSIZE_T written = 0;
    int bad = xa->converter.uxAnsiToUCS2(wide, n + 1, reinterpret_cast<unsigned char*>(info),
                                         static_cast<ZUSSIZE_T>(n), &written, xa->connData.clientCodePage, 0);
    // Keeps the count within the n units the buffer was sized for.
    if (written > n) written = n;
    if (!bad) bad = xa->evaluateXaInfo(wide, static_cast<uint32_t>(written));
    memset(wide, 0, (n + 1) * sizeof(unsigned short));
    ramFree(wide);
    if (bad) return fail(XAER_INVAL);
    bound.emplace(xa);
    xaTraceSetup(xa);
    xaTraceEntry(xa, "xa_open", "rmid: %d, flags: 0x%lx", rmid, flags);
    xaTraceOpenString(xa, "xa_open", info);
    // These kinds open no session yet. An enlisted ODBC connection supplies one later, or
    // createConnection makes it when a branch call needs it.
    if (xa->tmKind >= 3 && xa->tmKind <= 5) {
      xaTraceData(xa, "xa_open", "Transaction Manager: MQ");
      xa->startFlags = flags;
      xa->threadId = or8XaThreadId();
    } else {
      xaTraceData(xa, "xa_open", "Transaction Manager: MSDTC");
      TTCServer* s = xa->newServer();
      if (!s) {
        xaTraceData(xa, "xa_open", "Error creating TTCServer");
        return fail(finish(xa, "xa_open", XAER_RMERR));
      }
      // Stored before the attach so that oracleError finds the session's handler and fail can
      // delete it.
      xa->server = s;
      xa->ownsServer = 1;
      serverMade = true;
      // The deadline guard was set up while there was no session, so the new one has to be given
      // the deadline here.
      s->setDeadline(xa->callDeadline);
      if (s->serverAttach(&xa->connData, 0)) {
        xaTraceData(xa, "xa_open", "Error attaching to server");
        xa->oracleError();
        return fail(finish(xa, "xa_open", XAER_RMERR));
      }
      const unsigned long mode = xa->connData.userName && xa->connData.userName[0] ? 1 : 2;
      if (s->sessionBegin(mode)) {
        xaTraceData(xa, "xa_open", "Error beginning session");
        xa->oracleError();
        return fail(finish(xa, "xa_open", XAER_RMERR));
      }
    }
  }
  if (xa->server) {
    // For a session that was already there the parse was skipped, and the guard with it.
    if (!bound) bound.emplace(xa);
    if (xa->connData.serverVersion < 81700) {
      xaTraceData(xa, "xa_open", "Error: Server version must be more recent that 8.1.7");
      return fail(finish(xa, "xa_open", XAER_RMERR));
    }
    if (xa->server->setCommit(0)) {
      xa->oracleError();
      return fail(finish(xa, "xa_open", XAER_RMERR));
    }
  }
  // A new entry is listed only after all steps worked, so a failed open leaves nothing in the
  // table. A reused entry is already listed.
  if (made) {
    if (addXaConnection(made)) {
      xaTraceData(xa, "xa_open", "Error adding connection to global list");
      return fail(finish(xa, "xa_open", XAER_RMERR));
    }
  }
  return finish(xa, "xa_open", XA_OK);
}

int xa_close(char*, int rmid, long flags) {
  if (rmid < 1 || flags != TMNOFLAGS) return XAER_INVAL;
  CallList call;
  Held held(findHeld(rmid));
  TTCXaServer* xa = held.xa;
  if (!xa) return XAER_RMERR;
  Bounded bound(xa);
  xaTraceEntry(xa, "xa_close", "rmid: %d, flags: 0x%lx", rmid, flags);
  // Refused while a branch is active: the entry and its session stay, and the branch has to be
  // ended first.
  if (xa->state == OR8_XA_ACTIVE) return finish(xa, "xa_close", stateError(xa, "xa_close"));
  int rc = XA_OK;
  // An enlisted session isn't ended here; it belongs to the ODBC connection.
  if (xa->ownsServer) {
    rc = xa->server ? xa->dropServer() : XAER_RMERR;
  }
  // Done even when the disconnect failed, so the entry is gone in either case and a second close
  // returns XAER_RMERR.
  removeXaConnection(xa);
  return finish(xa, "xa_close", rc);
}

int xa_start(XID* xid, int rmid, long flags) {
  if (rmid < 1 || !validXid(xid) || (flags != TMNOFLAGS && !(flags & (TMJOIN | TMRESUME)))) return XAER_INVAL;
  CallList call;
  Held held(findHeld(rmid));
  TTCXaServer* xa = held.xa;
  if (!xa) return XAER_RMFAIL;
  Bounded bound(xa);
  xaTraceEntry(xa, "xa_start", "rmid: %d, flags: 0x%lx", rmid, flags);
  traceXid(&xa->trace, UC("xa_start"), xid);
  // Nothing is sent yet: identifier and flags are kept until enlistInXa or xa_end calls this
  // function again. Both change tmKind first, to 5 or 4, otherwise the second call would be
  // delayed as well.
  if (xa->tmKind == 3) {
    xa->savedXid = *xid;
    xa->startFlags = flags;
    xaTraceData(xa, "xa_start", "Delaying xa_start");
    return finish(xa, "xa_start", XA_OK);
  }
  if (xa->state != OR8_XA_NOEXIST && xa->state != OR8_XA_IDLE) {
    stateError(xa, "xa_start");
    xaTraceData(xa, "xa_start", "State must be 'XA_NOEXIST' or 'XA_IDLE' for xa_start");
    return finish(xa, "xa_start", XAER_PROTO);
  }
  if (!xa->server) return finish(xa, "xa_start", XAER_RMFAIL);
  int rc;
  if (int16_t st = xa->server->setCommit(0)) {
    rc = branchResult(xa, xa->processStdErrors(st), false);
  } else {
    xa->savedXid = *xid;
    // Bound as placeholders 5 and 6: the session time-out, then the flags.
    const int32_t extras[2] = {static_cast<int32_t>(xa->sessionTimeout), static_cast<int32_t>(flags)};
    rc = branchResult(xa, xa->executeXaStmt("xa_start_new(:2,:3,:4,:5,:6)", xid, extras, 2), false);
  }
  // A failed start leaves the branch fit for rollback only; xa_end then returns XA_OK without a
  // server call.
  xa->state = rc == XA_OK ? OR8_XA_ACTIVE : OR8_XA_ROLLBACKONLY;
  return finish(xa, "xa_start", rc);
}

int xa_end(XID* xid, int rmid, long flags) {
  if (rmid < 1 || !validXid(xid) || !(flags & (TMSUCCESS | TMFAIL | TMSUSPEND))) return XAER_INVAL;
  CallList call;
  Held held(findHeld(rmid));
  TTCXaServer* xa = held.xa;
  if (!xa) return XAER_RMFAIL;
  Bounded bound(xa);
  xaTraceEntry(xa, "xa_end", "rmid: %d, flags: 0x%lx", rmid, flags);
  traceXid(&xa->trace, UC("xa_end"), xid);
  // The start is still pending at this point because no enlisted session sent it. It goes out now
  // on a connection of the record's own, so that the end has a branch to close.
  if (xa->tmKind == 3) {
    if (xa->createConnection()) return finish(xa, "xa_end", XAER_RMFAIL);
    // Kind 4 only gets the nested xa_start past its delay; kind 3 is put back whatever the result.
    xa->tmKind = 4;
    xaTraceData(xa, "xa_end", "Force issue of xa_start");
    // A copy, because xa_start assigns its argument to savedXid again.
    XID saved = xa->savedXid;
    int rc = xa_start(&saved, rmid, xa->startFlags);
    xa->tmKind = 3;
    if (rc) return finish(xa, "xa_end", rc);
  }
  // Only an active branch is ended on the server. A prepared or heuristically completed one is a
  // protocol error; in the other states there is nothing to end.
  switch (xa->state) {
    case OR8_XA_ACTIVE:
      break;
    case OR8_XA_PREPARED:
    case OR8_XA_HEURCOMPLETE:
      return finish(xa, "xa_end", stateError(xa, "xa_end"));
    default:
      return finish(xa, "xa_end", XA_OK);
  }
  const int32_t extras[1] = {static_cast<int32_t>(flags)};
  int rc = branchResult(xa, xa->executeXaStmt("xa_end_new(:2,:3,:4,:5)", xid, extras, 1), false);
  xa->state = rc == XA_OK ? OR8_XA_IDLE : OR8_XA_ROLLBACKONLY;
  // Undoes the setCommit(0) of xa_start, also when the end failed but the session survived. A
  // failure here doesn't change the result.
  if (rc != XAER_RMFAIL && xa->server) {
    if (int16_t st = xa->server->setCommit(1)) xa->processStdErrors(st);
  }
  return finish(xa, "xa_end", rc);
}

int xa_prepare(XID* xid, int rmid, long flags) {
  if (rmid < 1 || !validXid(xid) || flags != TMNOFLAGS) return XAER_INVAL;
  CallList call;
  // One prepare at a time in the whole process.
  std::lock_guard<std::mutex> serial(XaPrepareLock);
  Held held(findHeld(rmid));
  TTCXaServer* xa = held.xa;
  if (!xa) return XAER_RMFAIL;
  Bounded bound(xa);
  xaTraceEntry(xa, "xa_prepare", "rmid: %d, flags: 0x%lx", rmid, flags);
  traceXid(&xa->trace, UC("xa_prepare"), xid);
  if (xa->tmKind >= 3 && xa->tmKind <= 5 && xa->createConnection()) return finish(xa, "xa_prepare", XAER_RMERR);
  int rc = branchResult(xa, xa->executeXaStmt("xa_prepare_new(:2,:3,:4)", xid, nullptr, 0), true);
  // 24767 is the read-only answer, after which no commit is needed; any other non-zero result
  // means the branch is unknown. So 0 gives XA_OK, 24767 gives XA_RDONLY, and another code
  // XAER_NOTA.
  if (rc == XA_OK) rc = xa->oraResult == 0 ? XA_OK : xa->oraResult == 24767 ? XA_RDONLY : XAER_NOTA;
  // After XAER_RMERR the branch counts as idle, so it can be prepared again or rolled back.
  // Read-only, unknown and lost branches are finished for this record.
  xa->state = rc == XA_OK ? OR8_XA_PREPARED : rc == XAER_RMERR ? OR8_XA_IDLE : OR8_XA_NOEXIST;
  return finish(xa, "xa_prepare", rc);
}

int xa_rollback(XID* xid, int rmid, long flags) {
  if (rmid < 1 || !validXid(xid) || flags != TMNOFLAGS) return XAER_INVAL;
  CallList call;
  Held held(findHeld(rmid));
  TTCXaServer* xa = held.xa;
  if (!xa) return XAER_RMFAIL;
  Bounded bound(xa);
  xaTraceEntry(xa, "xa_rollback", "rmid: %d, flags: 0x%lx", rmid, flags);
  traceXid(&xa->trace, UC("xa_rollback"), xid);
  // An in-doubt branch recovery reported goes to the server whatever the
  // local state says.
  const bool inDoubt = xa->isRecovered(xid);
  if (!inDoubt && xa->state != OR8_XA_IDLE && xa->state != OR8_XA_PREPARED && xa->state != OR8_XA_ROLLBACKONLY) {
    // XA_NOEXIST is state 0, equal to XA_OK, so rolling back where no branch exists succeeds
    // without a server call.
    xaTraceData(xa, "xa_rollback", "State error, current state: %s", getStateString(xa->state));
    // 1 is no XA result: a rollback of an active branch is out of order.
    return finish(xa, "xa_rollback", xa->state == OR8_XA_ACTIVE ? XAER_PROTO : xa->state);
  }
  if (xa->tmKind >= 3 && xa->tmKind <= 5 && xa->createConnection()) return finish(xa, "xa_rollback", XAER_RMFAIL);
  int rc = branchResult(xa, xa->executeXaStmt("xa_rollback_new(:2,:3,:4)", xid, nullptr, 0), false);
  // Dropped only after success; after a failure the branch stays listed and may be tried again
  // whatever the local state.
  if (rc == XA_OK) xa->forgetRecovered(xid);
  xa->state = rc >= 5 && rc <= 8 ? OR8_XA_HEURCOMPLETE : OR8_XA_NOEXIST;
  return finish(xa, "xa_rollback", rc);
}

int xa_commit(XID* xid, int rmid, long flags) {
  if (rmid < 1 || !validXid(xid) || (flags != TMNOFLAGS && !(flags & TMONEPHASE))) return XAER_INVAL;
  CallList call;
  Held held(findHeld(rmid));
  TTCXaServer* xa = held.xa;
  if (!xa) return XAER_RMFAIL;
  Bounded bound(xa);
  xaTraceEntry(xa, "xa_commit", "rmid: %d, flags: 0x%lx", rmid, flags);
  traceXid(&xa->trace, UC("xa_commit"), xid);
  // A recovered branch may be committed although this connection never started or prepared it.
  const bool inDoubt = xa->isRecovered(xid);
  if (!inDoubt && xa->state != OR8_XA_IDLE && xa->state != OR8_XA_PREPARED && xa->state != OR8_XA_HEURCOMPLETE)
    return finish(xa, "xa_commit", stateError(xa, "xa_commit"));
  if (xa->tmKind >= 3 && xa->tmKind <= 5 && xa->createConnection()) return finish(xa, "xa_commit", XAER_RMERR);
  // Placeholder 5: 1 for a one-phase commit, 0 for the second phase after a prepare.
  const int32_t extras[1] = {flags ? 1 : 0};
  int rc = branchResult(xa, xa->executeXaStmt("xa_commit_new(:2,:3,:4,:5)", xid, extras, 1), false);
  if (rc == XA_OK) xa->forgetRecovered(xid);
  xa->state = rc >= 5 && rc <= 8 ? OR8_XA_HEURCOMPLETE : rc == 4 ? OR8_XA_PREPARED : OR8_XA_NOEXIST;
  return finish(xa, "xa_commit", rc);
}

int xa_forget(XID* xid, int rmid, long flags) {
  if (rmid < 1 || !validXid(xid) || flags != TMNOFLAGS) return XAER_INVAL;
  CallList call;
  Held held(findHeld(rmid));
  TTCXaServer* xa = held.xa;
  if (!xa) return XAER_RMFAIL;
  Bounded bound(xa);
  xaTraceEntry(xa, "xa_forget", "rmid: %d, flags: 0x%lx", rmid, flags);
  traceXid(&xa->trace, UC("xa_forget"), xid);
  const bool inDoubt = xa->isRecovered(xid);
  if (!inDoubt && xa->state != OR8_XA_HEURCOMPLETE) return finish(xa, "xa_forget", stateError(xa, "xa_forget"));
  if (xa->tmKind >= 3 && xa->tmKind <= 5 && xa->createConnection()) return finish(xa, "xa_forget", XAER_RMERR);
  int rc = branchResult(xa, xa->executeXaStmt("xa_forget(:2,:3,:4)", xid, nullptr, 0), false);
  // A failed forget changes neither the state nor the recovered list, so the call can be repeated.
  if (rc == XA_OK) {
    xa->forgetRecovered(xid);
    xa->state = OR8_XA_NOEXIST;
  }
  return finish(xa, "xa_forget", rc);
}

int xa_recover(XID* xids, long count, int rmid, long flags) {
  if (rmid < 1 || !xids || count < 1 || (flags != TMNOFLAGS && !(flags & (TMSTARTRSCAN | TMENDRSCAN))))
    return XAER_INVAL;
  CallList call;
  Held held(findHeld(rmid));
  TTCXaServer* xa = held.xa;
  if (!xa) return XAER_RMFAIL;
  Bounded bound(xa);
  xaTraceEntry(xa, "xa_recover", "rmid: %d, count: %ld, flags: 0x%lx", rmid, count, flags);
  if (xa->tmKind >= 3 && xa->tmKind <= 5 && xa->createConnection()) return finish(xa, "xa_recover", XAER_RMERR);
  // A call without TMSTARTRSCAN continues an open scan; scanPos -1 means there is none.
  if (!(flags & TMSTARTRSCAN) && xa->scanPos == -1) {
    xaTraceData(xa, "xa_recover", "Invalid flags: Start recovery scan expected");
    return finish(xa, "xa_recover", XAER_INVAL);
  }
  if (flags & TMSTARTRSCAN) {
    xa->clearXids();
    // Reset before the query, so that a failed start leaves no scan open.
    xa->scanPos = -1;
    int16_t st = xa->executeXaStmt("select FORMATID, GLOBALID, BRANCHID from DBA_PENDING_TRANSACTIONS", nullptr,
                                   nullptr, 0);
    if (!st) {
      st = xa->fetchXids();
      closeStmt(xa);
    }
    if (st) {
      int rc = branchResult(xa, st, false);
      return finish(xa, "xa_recover", rc == XA_OK ? XAER_RMERR : rc);
    }
    xa->scanPos = 0;
  }
  uint32_t copied = 0;
  const uint32_t pos = static_cast<uint32_t>(xa->scanPos);
  // Hands out the list in portions: with 25 branches and count 10, successive calls return 10, 10,
  // 5 and then 0.
  while (pos + copied < xa->xidCount && copied < static_cast<uint64_t>(count)) {
    xids[copied] = xa->xids[pos + copied];
    // The branch must be remembered, or the later commit or rollback would fail the state check.
    // If this fails, scanPos hasn't moved and a continuing call offers the same entries again.
    if (xa->rememberRecovered(&xids[copied])) return finish(xa, "xa_recover", XAER_RMERR);
    copied++;
  }
  xaTraceData(xa, "xa_recover", "recovered xids (%d):", static_cast<int>(copied));
  for (uint32_t i = 0; i < copied; i++) traceXid(&xa->trace, UC("xa_recover"), &xids[i]);
  xa->scanPos = static_cast<int32_t>(pos + copied);
  // Drops the rest of the scan, read or not; the list of recovered branches stays for the calls
  // that settle them.
  if (flags & TMENDRSCAN) {
    xaTraceData(xa, "xa_recover", "Deleting XIDs due to TMENDRSCAN flag");
    xa->clearXids();
    xa->scanPos = -1;
  }
  // Success is the number of identifiers copied, which may be 0, and not always XA_OK.
  return finish(xa, "xa_recover", static_cast<int>(copied));
}

int xa_complete(int*, int*, int, long) { return XAER_RMERR; }

}  // extern "C"

// ---------------------------------------------------------------- enlistment

namespace {
// Stands in for a missing data source name. getXaStr writes "Default" in that case; the two agree
// because names are compared without regard to case.
const unsigned short kDefaultSource[] = {'D', 'E', 'F', 'A', 'U', 'L', 'T', 0};

bool sameText(const unsigned short* a, const unsigned short* b) {
  // A missing name matches nothing, not even another missing one, unlike getXaConnByThreadID,
  // where null matches an entry without a name.
  if (!a || !b) return false;
  size_t k = 0;
  for (; a[k] || b[k]; k++) {
    unsigned short x, y;
    lower(a[k], &x);
    lower(b[k], &y);
    if (x != y) return false;
  }
  return true;
}

// The open string under construction: appended with bounds, wiped when done.
struct OpenString {
  char text[8192];
  size_t used = 0;
  bool full = false;
  OpenString() { text[0] = 0; }
  ~OpenString() { memset(text, 0, sizeof text); }
  OpenString(const OpenString&) = delete;
  OpenString& operator=(const OpenString&) = delete;
  void add(const char* part, size_t n) {
    // Keeps one byte for the terminator: with 8000 used, 191 more fit and 192 don't. A part that
    // doesn't fit is left out whole and full stays set, so the builder needs to look at it only
    // once, at the end.
    if (used + n >= sizeof text) {
      full = true;
      return;
    }
    memcpy(text + used, part, n);
    used += n;
    text[used] = 0;
  }
  void add(const char* part) { add(part, strlen(part)); }
  void number(long v) {
    char digits[24];
    snprintf(digits, sizeof digits, "%ld", v);
    add(digits);
  }
};
}  // namespace

// Never null. The text belongs to the connection or is static, so the caller must not free it.
const unsigned short* Or8Connection::xaDataSource() const {
  return dataSourceName.data && dataSourceName.length ? dataSourceName.data : kDefaultSource;
}

// Builds the text evaluateXaInfo reads back. On 0 the caller owns both heap texts; on 1 the
// outputs are null, apart from a call that passed a null output pointer.
int Or8Connection::getXaStr(char** openString, char** libraryName) {
  if (!openString || !libraryName) return 1;
  *openString = *libraryName = nullptr;
  CharacterConverter* cc = getCharacterConverter();
  if (!cc) return 1;
  const TTCConnData& d = *connData;
  OpenString s;
  // Each value in the application code page; a "+" in one would end it
  // early and let it set further keys.
  auto value = [&](const char* key, const unsigned short* w, size_t n) -> int {
    unsigned char part[512];
    ZUSIZE_T written = 0;
    // An empty value skips the conversion and adds nothing. One that doesn't convert makes the
    // whole string fail.
    if (n && cc->uxUCS2ToAnsi(part, sizeof part - 1, const_cast<unsigned short*>(w), static_cast<ZUSSIZE_T>(n),
                              &written, appCodePage, 0))
      return 1;
    if (written > sizeof part - 1) written = sizeof part - 1;
    if (memchr(part, '+', written)) {
      memset(part, 0, sizeof part);
      *addOdbcError(OR8_ERR_GENERAL, OR8_MSG_XA_PLUS_IN_VALUE) << key;
      return 1;
    }
    s.add(reinterpret_cast<const char*>(part), written);
    memset(part, 0, sizeof part);
    return 0;
  };
  auto units = [](const unsigned short* w) {
    size_t n = 0;
    while (w && w[n]) n++;
    return n;
  };
  // The XA connection opens its own session from this string and can't do so without host and
  // port.
  if (!units(d.hostName) || !units(d.portNumber)) {
    addOdbcError(OR8_ERR_GENERAL, OR8_MSG_XA_NO_CONNECTION);
    return 1;
  }
  s.add("ORACLE_XA+HostName=");
  if (value("HostName", d.hostName, units(d.hostName))) return 1;
  s.add("+PortNumber=");
  if (value("PortNumber", d.portNumber, units(d.portNumber))) return 1;
  if (units(d.sid)) {
    s.add("+Sid=");
    if (value("Sid", d.sid, units(d.sid))) return 1;
  }
  s.add("+ACC=P/");
  if (userId.data && userId.length) {
    if (value("UserID", userId.data, userId.length)) return 1;
    s.add("/");
    if (password.data && password.length && value("Password", password.data, password.length)) return 1;
  } else {
    // Without a user the account reads "P//"; the parser turns that into an empty name, which
    // selects session mode 2.
    s.add("/");
  }
  s.add("+SesTM=0+AppCodePage=");
  s.number(appCodePage);
  s.add("+CCL=");
  s.number(cachedCursorLimit);
  s.add("+CDL=");
  s.number(cachedDescLimit);
  s.add("+WPO=");
  // Only the four bits that newServer hands on.
  s.number(wireProtocolOptimizations & 15);
  if (units(d.serviceName)) {
    s.add("+ServiceName=");
    if (value("ServiceName", d.serviceName, units(d.serviceName))) return 1;
  }
  // Kind 1 makes xa_open connect at once. The data source name is what enlistInXa later uses to
  // find this entry.
  s.add("+K=1+DataSource=");
  if (dataSourceName.data && dataSourceName.length) {
    if (value("DataSource", dataSourceName.data, dataSourceName.length)) return 1;
  } else {
    s.add("Default");
  }
  s.add("+RCCE=");
  s.number(reportCodepageConversionErrors);
  // Checked before anything is handed out, so a shortened open string never leaves here.
  if (s.full) {
    ramAddMemoryError();
    return 1;
  }
  *openString = static_cast<char*>(ramMalloc(s.used + 1));
  unsigned short dll[256] = {};
  getDllName(dll);
  size_t n = units(dll);
  *libraryName = static_cast<char*>(ramMalloc(n + 1));
  // Either allocation may have failed; both are given back so the caller never gets one without
  // the other.
  if (!*openString || !*libraryName) {
    ramFree(*openString);
    ramFree(*libraryName);
    *openString = *libraryName = nullptr;
    ramAddMemoryError();
    return 1;
  }
  memcpy(*openString, s.text, s.used + 1);
  for (size_t i = 0; i < n; i++) (*libraryName)[i] = static_cast<char>(dll[i] & 0xFF);
  (*libraryName)[n] = 0;
  return 0;
}

int Or8Connection::enlistInXa() {
  // Saved before the first step that can fail. Each failure exit puts it back, and unEnlistInXa
  // does so at the normal end.
  savedAutoCommitOption = autoCommitOption;
  autoCommitOption = 0;
  // Comes back with a hold, which held takes over below.
  TTCXaServer* xa = getXaConnByThreadID(or8XaThreadId(), xaDataSource());
  if (!xa) {
    // Not enlisted: statements commit as before.
    autoCommitOption = savedAutoCommitOption;
    addOdbcError(OR8_ERR_GENERAL, OR8_MSG_XA_NO_CONNECTION);
    return 1;
  }
  Held held(xa);
  xaTraceEntry(xa, "enlistInXa", "%s", "");
  int bound;
  {
    std::lock_guard<std::recursive_mutex> g(OraXaConnLock);
    bound = setXaConnection(xa->rmid, server);
  }
  if (bound) {
    autoCommitOption = savedAutoCommitOption;
    addOdbcError(OR8_ERR_GENERAL, OR8_MSG_XA_BIND_FAILED);
    xa->TraceErrorLists(UC("enlistInXa"));
    xaTraceData(xa, "enlistInXa", "Error associating ODBC connection with XA transaction");
    return finish(xa, "enlistInXa", 1);
  }
  // An enlisted connection: the delayed start goes out now.
  xa->tmKind = 5;
  xaTraceData(xa, "enlistInXa", "force issue of xa_start");
  // As in xa_end, a copy is passed because xa_start writes savedXid.
  XID saved = xa->savedXid;
  if (xa_start(&saved, xa->rmid, xa->startFlags)) {
    addOdbcError(OR8_ERR_GENERAL, OR8_MSG_XA_START_FAILED);
    xa->TraceErrorLists(UC("enlistInXa"));
    // Not joined: the XA connection keeps no pointer to this session, and
    // statements commit as before.
    {
      std::lock_guard<std::recursive_mutex> g(OraXaConnLock);
      if (xa->server == server) setXaConnection(xa->rmid, nullptr);
    }
    // Returns to delaying, so a later xa_start waits for the next enlistment again.
    if (xa->tmKind == 5) xa->tmKind = 3;
    autoCommitOption = savedAutoCommitOption;
    return finish(xa, "enlistInXa", 1);
  }
  return finish(xa, "enlistInXa", 0);
}

int Or8Connection::unEnlistInXa() {
  autoCommitOption = savedAutoCommitOption;
  if (!server) return 0;
  const unsigned short* source = xaDataSource();
  // Held over the whole walk, so the table can't change between finding the entry and unbinding
  // it.
  std::lock_guard<std::recursive_mutex> g(OraXaConnLock);
  const unsigned long me = or8XaThreadId();
  for (uint32_t i = 0; i < tableCount; i++) {
    TTCXaServer* xa = table[i];
    if (!xa || xa->threadId != me || !sameText(xa->dataSource, source)) continue;
    Held held(xa);
    // The hold that held gives back on return; it keeps the record alive for the final trace.
    xa->hold();
    if (setXaConnection(xa->rmid, nullptr)) {
      addOdbcError(OR8_ERR_GENERAL, OR8_MSG_XA_UNBIND_FAILED);
      xa->TraceErrorLists(UC("unEnlistInXa"));
      xaTraceData(xa, "unEnlistInXa", "Error dissociating ODBC connection with transaction");
      return finish(xa, "unEnlistInXa", 1);
    }
    // With no session enlisted, the next xa_start is delayed again. Only the first matching entry
    // is handled, as both outcomes return from inside the loop.
    if (xa->tmKind == 5) xa->tmKind = 3;
    return finish(xa, "unEnlistInXa", 0);
  }
  // No entry for this thread and data source means nothing was bound, which counts as success.
  return 0;
}
