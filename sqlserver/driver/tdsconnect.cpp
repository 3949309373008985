/*
 * Collects the arguments of a connect call into keyword entries, logs on with them and then
 * configures the session. SQLConnectWide and SQLDriverConnectWide keep their entries in a record
 * owned by ConnectCall, while SQLBrowseConnectWide leaves its record on the connection between
 * calls. All three reach ConnectIt, which copies the login values and runs the failover login, and
 * then FinishConnection, which needs a logged-on connection. The converters have to be open before
 * the login. ConnectIt leaves its deadline in connectDeadlineMs, and SetupDeadline takes it over
 * for the set-up statements. Internal results are 0, 1 or -1 until returned maps them to ODBC
 * codes.
 */
#include "tdsconnect.h"

#include <string.h>

#include "tdscodepage.h"
#include "tdsconvert.h"
#include "tdsdialog.h"
#include "tdsdiag.h"
#include "tdsexec.h"
#include "tdsfailover.h"
#include "tdsinfo.h"
#include "tdslogin.h"
#include "tdspacket.h"
#include "tdsresources.h"
#include "tdssocket.h"
#include "tdsstatement.h"
#include "tdstoken.h"
#include "tdstransact.h"
#include "tdsunistr.h"

namespace tdsw {

namespace {

enum : uint16_t {
  kMsgNotConnected = 20117,
  kMsgNoDialog = 20141,
  kMsgNoPromptIncomplete = 20226,
  kMsgConnectionStringUnknown = 20450,
};
// Bits of serverFlags. BuildSetupBatch lets a higher bit imply the lower ones, so a 7.0 server
// also passes the tests for 6.0 and 6.5.
enum : uint32_t { kServer60 = 0x4000, kServer65 = 0x8000, kServer70 = 0x10000 };
// The first value is the capacity of a batch buffer. The second is the resource whose text lacks
// its last word; callers add "on" or "off" behind it.
enum { kSetupBatchUnits = 632, kQuotedIdText = 420 };

const uint16_t* units(const char16_t* text) { return reinterpret_cast<const uint16_t*>(text); }

// At most n units of source and the terminator.
void copyCut(uint16_t* destination, const uint16_t* source, size_t n) {
  // The destination needs room for n + 1 units. A null source gives an empty string, so an old
  // value is cleared and not kept.
  size_t i = 0;
  for (; source && i < n && source[i]; ++i) destination[i] = source[i];
  destination[i] = 0;
}

// An argument of the connect calls: length in units or SQL_NTS.
size_t argumentUnits(const SQLWCHAR* text, SQLSMALLINT length) {
  if (!text) return 0;
  if (length == SQL_NTS) return unistrlen(reinterpret_cast<const uint16_t*>(text));
  // A negative length other than SQL_NTS counts as empty text, which keeps it from turning into a
  // huge size_t.
  return length < 0 ? 0 : static_cast<size_t>(length);
}

// The cut must stay below kEntryTextUnits, since the terminator goes to value[n]. Null text must
// come with a count of 0, as argumentUnits delivers it; the entry then becomes empty but still
// counts as present.
void setEntry(AttributeEntry* e, const SQLWCHAR* text, size_t count, size_t cut) {
  uint16_t value[kEntryTextUnits];
  size_t n = count < cut ? count : cut;
  if (text) memcpy(value, text, n * 2);
  value[n] = 0;
  storeText(e, value);
  e->flags |= kEntryPresent | kEntryFromString;
  e->flags &= static_cast<uint16_t>(~kEntryDefault);
}

bool present(const AttributeEntry& e) { return (e.flags & kEntryPresent) != 0; }
// Stricter than present: DoDlgConnection marks a server read from the data source as present
// without setting this flag.
bool given(const AttributeEntry& e) { return (e.flags & kEntryFromString) != 0; }
// A present entry that does not hold its default: a value to apply.
const uint16_t* valueOf(const AttributeEntry& e) {
  // An empty text also gives null, which the set-up takes as "leave unchanged".
  return present(e) && !(e.flags & kEntryDefault) && e.text[0] ? e.text : nullptr;
}

// A failure wins over everything, then the first non-zero result: (0, 1) and (1, 0) give 1, (1,
// -1) gives -1.
int16_t combine(int16_t first, int16_t second) {
  if (first == -1 || second == -1) return -1;
  return first != 0 ? first : second;
}

// The pointer is nulled so that a reopening that fails later does not leave a closed converter
// behind in the connection.
void closeConverter(UConverter** converter) {
  if (*converter) ucnv_close(*converter);
  *converter = nullptr;
}

UConverter* openPage(ConnectionRecord* c, int32_t page, UErrorCode* status) {
  // Page 0 passes a null name, for which ICU opens its default converter.
  UConverter* converter = ucnv_open(page ? ucnvIANAidToICUname(page) : nullptr, status);
  // U_FAILURE is true for errors only; an ICU warning leaves the converter in use.
  if (U_FAILURE(*status)) {
    if (converter) ucnv_close(converter);
    addICUError(c, *status);
    return nullptr;
  }
  return converter;
}

}  // namespace

bool openConverters(ConnectionRecord* c, bool withRecorder) {
  EnvironmentRecord* e = c->environment;
  // The environment's copy is shared by connections that connect at once.
  if (e) {
    CriticalSectionEnter(&e->lock);
    // Withdrawn before the close below, so that the environment does not keep pointing at a closed
    // converter. The comparison leaves alone a pointer that another connection has published
    // since.
    if (e->clientConverter == c->clientConverter) e->clientConverter = nullptr;
    CriticalSectionLeave(&e->lock);
  }
  closeConverter(&c->clientConverter);
  closeConverter(&c->serverConverter);
  closeConverter(&c->numericConverter);
  // This is a second name for serverConverter, which was closed just above, so it is dropped and
  // not closed again.
  c->serverCharsetConverter = nullptr;
  FreeXlatTables(c);
  UErrorCode status = U_ZERO_ERROR;
  c->clientConverter = openPage(c, c->clientCodePage, &status);
  if (!c->clientConverter) return false;
  if (e) {
    CriticalSectionEnter(&e->lock);
    e->clientConverter = c->clientConverter;
    CriticalSectionLeave(&e->lock);
  }
  c->serverConverter = openPage(c, c->serverCodePage, &status);
  // A failure here leaves the client converter open in the connection; the next call closes it
  // before opening new ones.
  if (!c->serverConverter) return false;
  c->serverCharsetConverter = c->serverConverter;
  UpdateSingleByteCodePages(c);
  // Same page as clientConverter but a separate object, because an ICU converter carries state
  // between calls. The substitution recorder below goes on the client converter alone.
  c->numericConverter = openPage(c, c->clientCodePage, &status);
  if (!c->numericConverter) return false;
  if (withRecorder) {
    if (c->clientCodePage == 18 && c->useCodePageFallback == 1) {
      // Both converters of the client's page get the same setting, so text maps alike through
      // either.
      ucnv_setFallback(c->clientConverter, 1);
      ucnv_setFallback(c->numericConverter, 1);
    }
    InstallSubstitutionRecorder(c, c->clientConverter);
  }
  return true;
}

namespace {

ConnectAttributes* newAttributes(ConnectionRecord* c) {
  ConnectAttributes* a = static_cast<ConnectAttributes*>(SQLAllocateMemory(c, sizeof(ConnectAttributes)));
  if (!a) return nullptr;
  a->head.kind = kConnectAttributes;
  a->connection = c;
  return a;
}

// What the application sees of an internal result.
short returned(int16_t rc) { return rc == -1 ? SQL_ERROR : rc == 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS; }

class CallLock {
 public:
  // Whether the lock is held is decided once, so a change of the attribute during the call cannot
  // unbalance the enter and the leave.
  explicit CallLock(ConnectionRecord* c) : c_(c), held_(c->attributes[kSlotBcpMode] == 1) {
    if (held_) CriticalSectionEnter(&c_->bcpCallLock);
  }
  ~CallLock() {
    if (held_) CriticalSectionLeave(&c_->bcpCallLock);
  }

 private:
  ConnectionRecord* c_;
  bool held_;
};

// One connect call: the bulk-copy lock, the connection's diagnostics
// cleared, and the attribute record of the call, freed at its end with the
// password wiped.
class ConnectCall {
 public:
  explicit ConnectCall(ConnectionRecord* c) : c_(c), lock_(c) {
    FreeErrors(c);
    a_ = newAttributes(c);
  }
  // The body runs before lock_ is destroyed, so the record is wiped and freed while the bulk-copy
  // lock, if taken, is still held. The wipe covers the whole array, not just the current text.
  ~ConnectCall() {
    if (!a_) return;
    memset(a_->entries[kKeyPWD].text, 0, sizeof a_->entries[kKeyPWD].text);
    SQLFreeMemory(c_, a_);
  }
  ConnectCall(const ConnectCall&) = delete;
  ConnectCall& operator=(const ConnectCall&) = delete;
  ConnectAttributes* attributes() const { return a_; }

 private:
  ConnectionRecord* c_;
  CallLock lock_;
  ConnectAttributes* a_ = nullptr;
};

// The set-up with the record's database, language and translation switch;
// its SQL_SUCCESS keeps the login's SQL_SUCCESS_WITH_INFO.
int16_t finishFromEntries(ConnectionRecord* c, AttributeEntry* entries, int16_t login) {
  int16_t setup = FinishConnection(c, valueOf(entries[kKeyDatabase]), valueOf(entries[kKeyLanguage]),
                                   textEqualCi(entries[kKeyAutoTranslate].text, units(u"Yes")));
  return setup == 0 ? login : setup;
}

bool isConnection(SQLHDBC handle) {
  // The kind is read through the handle, so a non-null handle must point at readable memory.
  return handle && static_cast<HandleHead*>(handle)->kind == kConnection;
}

void appendResource(ConnectionRecord* c, uint32_t id, uint16_t* batch, size_t* used, bool blank) {
  uint16_t text[kSetupBatchUnits];
  int n = LoadString(c, c->resources, id, text, kSetupBatchUnits);
  // A text goes in whole or not at all, with one unit kept for the terminator. With 600 units used
  // and a blank, a text of 30 ends at 631 and fits; one of 31 makes 632 and is left out.
  if (n <= 0 || *used + (blank ? 1 : 0) + static_cast<size_t>(n) >= kSetupBatchUnits) return;
  if (blank) batch[(*used)++] = ' ';
  memcpy(batch + *used, text, static_cast<size_t>(n) * 2);
  *used += static_cast<size_t>(n);
  batch[*used] = 0;
}

void appendAscii(uint16_t* batch, size_t* used, const char* text) {
  // Stops at the latest with 631 units used, so the terminator lands on the last unit of the
  // buffer.
  for (; *text && *used + 1 < kSetupBatchUnits; ++text) batch[(*used)++] = static_cast<unsigned char>(*text);
  batch[*used] = 0;
}

// "Microsoft" (any case) and, after it, "Query": the query tool that needs
// trace flag 208.
bool queryTool(const uint16_t* app) {
  static const char kMaker[] = "microsoft";
  for (int i = 0; i < 9; ++i) {
    uint16_t u = app[i];
    if (u >= 'A' && u <= 'Z') u = static_cast<uint16_t>(u + 32);
    // A name shorter than nine units fails at its own terminator, so app + 9 is reached only when
    // it lies inside the string.
    if (u != static_cast<unsigned char>(kMaker[i])) return false;
  }
  return unistrstr(app + 9, units(u"Query")) != nullptr;
}

// Runs one batch on the connection statement and leaves its diagnostics there for FinishConnection
// to transfer. readRows is for the batch whose rows describe the server. A result of ReadSetupRows
// above the execution's own is passed up as it is.
int16_t executeSetup(ConnectionRecord* c, const uint16_t* batch, bool readRows) {
  StatementRecord* cs = c->connectionStatement;
  FreeErrors(cs);
  // Run as a statement, so that each result of the batch stops for its
  // rows: they tell the server's name, version, case rule and character set.
  SQLRETURN executed = SQLExecDirectWide(cs, batch, SQL_NTS);
  int16_t rc = executed == SQL_ERROR ? -1 : executed == SQL_SUCCESS_WITH_INFO ? 1 : 0;
  c->connFlags &= static_cast<uint16_t>(~kConnManualTransaction);
  if (rc != -1 && readRows) {
    // Servers before 7.0 compare by case unless the batch's row says not.
    if (!(c->serverFlags & kServer70)) c->serverFlags |= 0x01;
    int16_t rows = ReadSetupRows(c, cs);
    if (rows == -1)
      rc = -1;
    else if (rows > rc)
      rc = rows;
  }
  // Whatever is left of the response is read away, since the connection must be free before the
  // next batch or the application's first statement goes out.
  if (!IsConnectionNotBusyWithMe(cs)) FlushInputStream(cs);
  return rc;
}

}  // namespace

// The buffer must hold kSetupBatchUnits. Pieces are appended in a fixed order, each chosen by the
// server's generation and the connection's attributes, and the result is terminated even when
// empty.
int BuildSetupBatch(ConnectionRecord* c, uint16_t* batch) {
  const uint32_t f = c->serverFlags;
  const bool speaks70 = f & kServer70;
  const bool from65 = f & (kServer65 | kServer70);
  const bool from60 = f & (kServer60 | kServer65 | kServer70);
  const bool is60 = (f & (kServer60 | kServer65 | kServer70)) == kServer60;
  size_t used = 0;
  batch[0] = 0;
  // Exactly one opening text for older servers: with only the 6.0 bit 201, with the 6.5 bit 202,
  // with neither 200. A server that speaks 7.0 gets 203 for major version 7, 204 above it, and
  // none below.
  if (!speaks70) {
    appendResource(c, is60 ? 201 : from65 ? 202 : 200, batch, &used, false);
  } else if (c->serverMajor >= 7) {
    appendResource(c, c->serverMajor == 7 ? 203 : 204, batch, &used, false);
  }
  // This changes the connection, so building a batch is not a read-only operation.
  if (speaks70) c->textSizeDefault = 0;
  if (from65 && queryTool(c->appName)) appendResource(c, 419, batch, &used, false);
  const SQLULEN isolation = c->attributes[kSlotTxnIsolation];
  // The resource number is 477 plus the ODBC value: read uncommitted (1) takes 478, repeatable
  // read (4) 481, serializable (8) 485. Read committed is the server's default and needs no
  // statement. The bound of 32 keeps other values from selecting unrelated texts.
  if (!(f & 0x04) && isolation != SQL_TXN_READ_COMMITTED && isolation <= 32)
    appendResource(c, 477 + static_cast<uint32_t>(isolation), batch, &used, true);
  const SQLULEN autocommit = c->attributes[kSlotAutocommit];
  // Off takes text 350 and on takes 351. A 7.0 server is sent only the "off" case; older ones are
  // sent either.
  if ((f & 0x2000) && (!speaks70 || autocommit == 0) && autocommit <= 1)
    appendResource(c, 350 + static_cast<uint32_t>(autocommit), batch, &used, true);
  if (from65 && c->attributes[kSlotFallbackConnect] == 1) appendResource(c, 423, batch, &used, false);
  const bool npw = c->attributes[kSlotAnsiNullsPaddingWarnings] != 0;
  if (from65 && !npw) appendResource(c, 421, batch, &used, false);
  // Switching off kSlotAnsiNullsPaddingWarnings brings both 421 and 422 on a 7.0 server; switching
  // off only kSlotConcatNull brings 422 alone.
  if (speaks70 && (!npw || c->attributes[kSlotConcatNull] == 0)) appendResource(c, 422, batch, &used, false);
  const SQLULEN quoted = c->attributes[kSlotQuotedIdentifiers];
  // From 6.5 on only "off" is sent, and to 6.0 only "on"; the remaining combinations send nothing.
  if (from60 && ((from65 && quoted == 0) || (is60 && quoted == 1))) {
    appendResource(c, kQuotedIdText, batch, &used, false);
    appendAscii(batch, &used, from65 ? "off" : "on");
  }
  return static_cast<int>(used);
}

namespace {

// The set-up statements are part of the connect: a server silent after the
// logon holds them no longer than the login time-out.
struct SetupDeadline {
  ConnectionRecord* c;
  // A zero connectDeadlineMs means that no deadline was handed over, and the set-up then gets a
  // full login time-out of its own.
  explicit SetupDeadline(ConnectionRecord* connection) : c(connection) {
    // What the logon left of the connect's login time-out.
    const int64_t deadline = c->connectDeadlineMs ? c->connectDeadlineMs
                                                  : DeadlineAfter(static_cast<uint32_t>(c->attributes[kSlotLoginTimeout]));
    if (c->socket) c->socket->deadlineMs = deadline;
  }
  // Runs on every return from FinishConnection. Without the reset, the application's later
  // statements would still be cut off by the connect's deadline.
  ~SetupDeadline() {
    if (c->socket) c->socket->deadlineMs = 0;
    c->connectDeadlineMs = 0;
  }
};

}  // namespace

int16_t FinishConnection(ConnectionRecord* c, const uint16_t* database, const uint16_t* language, int) {
  SetupDeadline bounded(c);
  int16_t result = 0;
  // 1. Old servers take the database and the language as statements.
  if (!(c->serverFlags & kServer70) || c->browseEntries) {
    // A browse takes this path on a 7.0 server too: its ConnectIt call does not copy the database
    // and language into the connection, so they are set by statement here.
    int16_t rc = 0;
    // Bit 0x01 tells ChangeDatabase whether the application insists on the database, as bit 0x02
    // does for the language; without it a failed change may end as a warning.
    if (database && database[0]) rc = ChangeDatabase(c, database, c->sessionFlags & 0x01);
    if (rc != -1 && language) rc = combine(rc, ChangeLanguage(c, language, (c->sessionFlags & 0x02) ? 1 : 0));
    result = rc;
    if (result == -1) return -1;
  }
  // 2-4. One batch of session options.
  uint16_t batch[kSetupBatchUnits];
  // With no options to send, the outcome of the database and language changes is the whole result.
  if (BuildSetupBatch(c, batch) == 0) return result;
  StatementRecord* cs = c->connectionStatement;
  int16_t rc = executeSetup(c, batch, true);
  if (rc != -1) {
    c->textSizeDefault = 0;
    // Old 6.50 builds forget the option at the first batch.
    if (rc == 0 && c->attributes[kSlotQuotedIdentifiers] == 0 && c->serverMajor == 6 && c->serverMinor == 50 &&
        c->serverBuild < 225) {
      // The buffer is reused, so its length and terminator start afresh. This runs only after a
      // first batch that ended with 0, so replacing rc loses no warning, and the rows describing
      // the server have been read already.
      size_t used = 0;
      batch[0] = 0;
      appendResource(c, kQuotedIdText, batch, &used, false);
      appendAscii(batch, &used, "off");
      rc = executeSetup(c, batch, false);
    }
  }
  // 5.
  if (rc != 0) XferErrors(c, cs);
  // The diagnostics have gone to the connection by now. Unbinding and closing leave the internal
  // statement ready for its next use.
  SQLFreeStmt(cs, SQL_UNBIND);
  SQLFreeStmt(cs, SQL_CLOSE);
  // A 2 counts as a failure here, because the callers know only 0, 1 and -1.
  return combine(result, rc == 2 ? -1 : rc);
}

// Expects filled entries and open converters. Success leaves the connection logged on but not set
// up; the caller goes on to FinishConnection.
int16_t ConnectIt(ConnectionRecord* c, AttributeEntry* entries, int copyDatabaseAndLanguage) {
  char serverList[kServerListBytes];
  int32_t retryCount = 0, retryDelay = 0, loadBalancing = 0;
  if (processConnectionFailoverLoadBalancing(serverList, &retryCount, &retryDelay, &loadBalancing, c, entries) != 0) {
    // Cleared so that the time spent on this failed attempt is not charged to the next one.
    c->instanceLookupMs = 0;
    return -1;
  }
  copyCut(c->dataSourceName, entries[kKeyDSN].text, 32);
  // The server name is replaced only by a present entry, whereas the user and password are
  // overwritten even with empty text, so nothing of an earlier attempt survives in them.
  if (present(entries[kKeyServer])) copyCut(c->serverName, entries[kKeyServer].text, 128);
  copyCut(c->userName, entries[kKeyUID].text, 128);
  copyCut(c->password, entries[kKeyPWD].text, 128);
  if (copyDatabaseAndLanguage) {
    // An absent, default or empty entry leaves the database that the connection already holds.
    if (const uint16_t* d = valueOf(entries[kKeyDatabase])) copyCut(c->database, d, 128);
    if (const uint16_t* l = valueOf(entries[kKeyLanguage])) copyCut(c->language, l, 128);
    // The attribute slot stores a pointer as an integer; it is zero while the attribute is unset.
    if (const uint16_t* a = reinterpret_cast<const uint16_t*>(c->attributes[kSlotAttachDbFileNameAttr]))
      copyCut(c->attachDbFileName, a, 4096);
  }
  // The whole connect, every failover attempt and the set-up batch after
  // it, ends by one login time-out.
  c->connectDeadlineMs = DeadlineAfter(static_cast<uint32_t>(c->attributes[kSlotLoginTimeout]));
  // Time recorded for the instance lookup counts as part of the connect: a lookup of 2000 ms moves
  // the deadline 2000 ms earlier. A zero deadline is skipped, since the subtraction would make it
  // a negative one that looks set.
  if (c->connectDeadlineMs) c->connectDeadlineMs -= c->instanceLookupMs;
  c->instanceLookupMs = 0;
  const int16_t rc = failoverLoadBalance(serverList, retryCount, retryDelay, loadBalancing, c, entries);
  // After a success the deadline stays for the set-up. After a failure it must go, or a later
  // set-up would inherit a time already past.
  if (rc == -1) c->connectDeadlineMs = 0;
  return rc;
}

int16_t DoDlgConnection(void*, ConnectAttributes* a, int copyDatabaseAndLanguage) {
  ConnectionRecord* c = a->connection;
  AttributeEntry* entries = a->entries;
  // The flag belongs to a single attempt: SQLDriverConnectWide reads it after a failure to decide
  // whether the dialog may still open.
  a->resultFlags &= static_cast<uint16_t>(~kResultFinal);
  // 2. The values of the record reach the connection.
  if (present(entries[kKeyAPP])) copyCut(c->appName, entries[kKeyAPP].text, 128);
  if (present(entries[kKeyWSID])) copyCut(c->workstationId, entries[kKeyWSID].text, 128);
  if (present(entries[kKeyNetwork])) copyCut(c->networkLibrary, entries[kKeyNetwork].text, 4096);
  if (present(entries[kKeyAddress])) copyCut(c->networkAddress, entries[kKeyAddress].text, 4096);
  if (present(entries[kKeyTrustedConnection]) && !(entries[kKeyTrustedConnection].flags & kEntryDefault))
    c->attributes[kSlotIntegratedSecurity] = 1;
  // 3.
  if (!present(entries[kKeyServer])) {
    const uint16_t* dsn = entries[kKeyDSN].text;
    uint16_t server[kEntryTextUnits];
    server[0] = 0;
    // The data source name is passed twice, as the section to read and as the fallback, so a
    // section without a Server value yields the name itself as the server.
    if (dsn[0]) DrvGetWProfileString(c, dsn, units(u"Server"), dsn, server, kEntryTextUnits);
    storeText(&entries[kKeyServer], server);
    if (server[0]) entries[kKeyServer].flags |= kEntryPresent | kEntryFromDataSource;
  }
  // 4. (The alias lookup writes networkAddress: it reads a copy.)
  uint16_t address[4097];
  copyCut(address, c->networkAddress, 4096);
  FindServerAlias(c, entries[kKeyDSN].text, address);
  int16_t rc = ConnectIt(c, entries, copyDatabaseAndLanguage);
  // 5. A database or language the data source named may fail with a
  // warning when the application did not insist on it.
  if (rc != -1 && copyDatabaseAndLanguage) {
    const bool lenient = a->completion == SQL_DRIVER_NOPROMPT || a->completion == SQL_DRIVER_COMPLETE_REQUIRED;
    // Both bits are rebuilt before the set-up reads them. Under SQL_DRIVER_NOPROMPT a database
    // flagged as coming from the data source leaves 0x01 off; one without that flag sets it.
    c->sessionFlags &= static_cast<uint8_t>(~0x03);
    if (!(lenient && (entries[kKeyDatabase].flags & kEntryFromDataSource))) c->sessionFlags |= 0x01;
    if (!(lenient && (entries[kKeyLanguage].flags & kEntryFromDataSource))) c->sessionFlags |= 0x02;
    rc = finishFromEntries(c, entries, rc);
  }
  // 6.
  if (rc == -1) {
    // The failure may have come from the set-up after a good login, so an open server connection
    // is closed here, and a further attempt starts without it.
    CloseServerConnection(c);
    ReleaseBusyOwner(c);
    return -1;
  }
  a->resultFlags |= kResultConnected;
  // After the dialog, SQLDriverConnectWide learns of a warning from this flag alone.
  if (rc == 1) a->resultFlags |= kResultWithInfo;
  return rc;
}

short SQLConnectWide(SQLHDBC handle, const SQLWCHAR* dsn, SQLSMALLINT dsnLength, const SQLWCHAR* uid,
                     SQLSMALLINT uidLength, const SQLWCHAR* pwd, SQLSMALLINT pwdLength) {
  if (!isConnection(handle)) return SQL_INVALID_HANDLE;
  ConnectionRecord* c = static_cast<ConnectionRecord*>(handle);
  ConnectCall call(c);
  ConnectAttributes* a = call.attributes();
  if (!a) return SQL_ERROR;
  AttributeEntry* entries = a->entries;
  // 1. The data source's entries, found through "DSN=" and its name.
  setEntry(&entries[kKeyDSN], dsn, argumentUnits(dsn, dsnLength), 32);
  // Four units for "DSN=", up to 32 for the name, which setEntry has cut, and one for the
  // terminator.
  uint16_t string[4 + 33];
  unistrcpy(string, units(u"DSN="));
  unistrcat(string, entries[kKeyDSN].text);
  FillAttrStr(c, a, nullptr, string, -3);
  // Starts as a failure, so converters that do not open take the same closing path as a failed
  // login.
  int16_t rc = -1;
  // 2-3. The arguments stand in for the data source's user and password.
  if (openConverters(c, true)) {
    // Set after FillAttrStr so that the arguments win. A null user name is stored as present but
    // empty text.
    setEntry(&entries[kKeyUID], uid, argumentUnits(uid, uidLength), 128);
    setEntry(&entries[kKeyPWD], pwd, argumentUnits(pwd, pwdLength), 128);
    // 4.
    c->sessionFlags = static_cast<uint8_t>((c->sessionFlags & ~0x03) |
                                           ((entries[kKeyDatabase].flags & kEntryFilled) ? 0 : 0x01));
    // 5-6.
    FindServerAlias(c, entries[kKeyDSN].text, entries[kKeyAddress].text);
    rc = ConnectIt(c, entries, 1);
    if (rc != -1) rc = finishFromEntries(c, entries, rc);
  }
  // 7.
  if (rc == -1) CloseServerConnection(c);
  return returned(rc);
}

short SQLDriverConnectWide(SQLHDBC handle, SQLHWND window, const SQLWCHAR* inString, SQLSMALLINT inLength,
                           SQLWCHAR* outString, SQLSMALLINT outMax, SQLSMALLINT* outLength, SQLUSMALLINT completion) {
  if (!isConnection(handle)) return SQL_INVALID_HANDLE;
  ConnectionRecord* c = static_cast<ConnectionRecord*>(handle);
  ConnectCall call(c);
  ConnectAttributes* a = call.attributes();
  if (!a) return SQL_ERROR;
  AttributeEntry* entries = a->entries;
  // 1-2.
  const uint16_t* in = reinterpret_cast<const uint16_t*>(inString);
  int length = static_cast<int>(argumentUnits(inString, inLength));
  // A string that is not fully understood does not stop the connect: the message is posted now,
  // and at the end a plain success becomes SQL_SUCCESS_WITH_INFO.
  const bool understood = ParseAttrStr(in, length, entries, kDriverConnectMask, kDriverConnectMaskHigh) != 0;
  if (!understood) PostSQLError(c, kMsgConnectionStringUnknown);
  FillAttrStr(c, a, window, in, length);
  int16_t rc = -1;
  bool connected = false;
  const bool integrated = c->attributes[kSlotIntegratedSecurity] == 1 ||
                          (present(entries[kKeyTrustedConnection]) &&
                           !(entries[kKeyTrustedConnection].flags & kEntryDefault));
  if (!openConverters(c, false)) return SQL_ERROR;
  // 3. Without a prompt the login needs the address and both credentials;
  // a user name from the data source or the login counts and is kept.
  if (completion == SQL_DRIVER_NOPROMPT &&
      !(present(entries[kKeyAddress]) && present(entries[kKeyUID]) && present(entries[kKeyPWD]))) {
    PostSQLError(c, kMsgNoPromptIncomplete);
    return SQL_ERROR;
  }
  // 4. A first attempt without the dialog.
  a->completion = completion;
  {
    const bool named = present(entries[kKeyDSN]) || present(entries[kKeyServer]);
    // Here the string itself must carry user and password, while the check above accepts them from
    // elsewhere. Under SQL_DRIVER_COMPLETE, a DSN and UID without PWD go straight to the dialog
    // unless the login is integrated.
    const bool credentials = given(entries[kKeyUID]) && given(entries[kKeyPWD]) && present(entries[kKeyAddress]);
    if (completion != SQL_DRIVER_PROMPT &&
        (completion == SQL_DRIVER_NOPROMPT || (integrated && named) || (credentials && named))) {
      rc = DoDlgConnection(nullptr, a, 1);
      connected = rc != -1;
      // Without leave to prompt, or with an integrated login, no dialog follows; the messages stay
      // on the connection for the application.
      if (!connected && (completion == SQL_DRIVER_NOPROMPT || integrated)) return SQL_ERROR;
      // The failure goes to the dialog, unless it is final.
      if (!connected) {
        ProcessErrors(window, a);
        if (a->resultFlags & kResultFinal) return SQL_ERROR;
      }
    }
  }
  // 5. The dialog edits the values and logs on.
  if (!connected) {
    // 0 means the user cancelled, which ODBC reports as SQL_NO_DATA; a missing window counts as no
    // dialog at all. Any other result means the dialog has logged on, with its outcome in
    // resultFlags.
    const int shown = window ? sqlserver_connect_dialog_frontend(window, a, "tdswire23") : -1;
    if (shown == 0) return SQL_NO_DATA;
    if (shown == -1) {
      PostSQLError(c, kMsgNoDialog);
      return SQL_ERROR;
    }
    rc = (a->resultFlags & kResultWithInfo) ? 1 : 0;
  }
  // 6. What the connection became, written back.
  if (!present(entries[kKeySaveFile])) {
    // What the server reports wins over what was asked: a request for "sales" that ended in
    // "master" writes "master". When both are empty the entry stays as it was.
    auto writeBack = [&](int id, const uint16_t* current, const uint16_t* asked) {
      const uint16_t* value = current[0] ? current : asked;
      if (!value[0]) return;
      storeText(&entries[id], value);
      entries[id].flags = static_cast<uint16_t>((entries[id].flags | kEntryPresent) & ~kEntryDefault);
    };
    writeBack(kKeyDatabase, c->currentDatabase, c->database);
    writeBack(kKeyLanguage, c->currentLanguage, c->language);
  }
  // The server entry was only derived: a connection string cannot carry
  // it, so the output that the application may pass back leaves it out.
  entries[kKeyServer].flags &= static_cast<uint16_t>(~kEntryPresent);
  {
    int total = 0;
    if (OutputConnString(c, entries, kKeyDSN, kKeywordEntries - 1, reinterpret_cast<uint16_t*>(outString), outMax,
                         &total, 0) &&
        rc == 0)
      rc = 1;
    // The caller's length is 16 bits signed: a total of 40000 is reported as 32767 and does not
    // wrap to -25536.
    if (outLength) *outLength = static_cast<SQLSMALLINT>(total > 32767 ? 32767 : total);
  }
  // 7.
  if (!understood && rc == 0) rc = 1;
  return returned(rc);
}

short SQLBrowseConnectWide(SQLHDBC handle, const SQLWCHAR* inString, SQLSMALLINT inLength, SQLWCHAR* outString,
                           SQLSMALLINT outMax, SQLSMALLINT* outLength) {
  if (!isConnection(handle)) return SQL_INVALID_HANDLE;
  ConnectionRecord* c = static_cast<ConnectionRecord*>(handle);
  CallLock lock(c);
  FreeErrors(c);
  // The record outlives the call, because the application supplies its values over several calls,
  // so no ConnectCall is used. It is freed after a failed login or a completed set-up.
  BrowseEntries* b = static_cast<BrowseEntries*>(c->browseEntries);
  const uint32_t mask = kBrowseMask | (1u << kKeyODBCAppCompat) | (1u << kKeyODBCQIBehavior);
  if (!b) {
    b = static_cast<BrowseEntries*>(SQLAllocateMemory(c, sizeof(BrowseEntries)));
    if (!b) return SQL_ERROR;
    b->attributes.head.kind = kConnectAttributes;
    b->attributes.connection = c;
    c->browseEntries = b;
    // 1. What the browse asks for; from APP on, all but the address may
    // be left out.
    for (int id = 0; id < 32; ++id) {
      if (!(mask & (1u << id))) continue;
      uint16_t& flags = b->attributes.entries[id].flags;
      flags = kEntryBrowseRequested;
      if (id >= kKeyAPP && id != kKeyAddress) flags |= kEntryBrowseOptional;
    }
  }
  AttributeEntry* entries = b->attributes.entries;
  auto finish = [&](short rc, int total) {
    if (rc != SQL_ERROR && outLength) *outLength = static_cast<SQLSMALLINT>(total > 32767 ? 32767 : total);
    return rc;
  };
  // 2.
  const uint16_t* in = reinterpret_cast<const uint16_t*>(inString);
  int length = static_cast<int>(argumentUnits(inString, inLength));
  // State 2 passes an empty keyword mask, since the login has already been made from these
  // entries.
  const bool understood = ParseAttrStr(in, length, entries, b->state < 2 ? mask : 0, 0) != 0;
  if (!understood) {
    PostSQLError(c, kMsgConnectionStringUnknown);
    // Values from earlier calls are dropped along with those of this string, so the browse asks
    // for them again.
    for (int id = 0; id < 32; ++id)
      if (mask & (1u << id)) entries[id].flags &= static_cast<uint16_t>(~(kEntryPresent | kEntryFromString));
  }
  if (present(entries[kKeyDSN])) SetRegConnectionOptions(c, entries);
  // 3. The login, once the address and both credentials are known.
  if (b->state < 2) {
    const int needed[] = {kKeyAddress, kKeyUID, kKeyPWD};
    // All three lead to the login. One or two post a message and the missing ones are asked for;
    // none asks without a message, as on a first call that names only a driver or data source.
    int known = 0;
    for (int id : needed) known += given(entries[id]) ? 1 : 0;
    if (known == 3) {
      FindServerAlias(c, entries[kKeyDSN].text, entries[kKeyAddress].text);
      // ConnectIt takes the server name only from a present server entry, so the address is copied
      // there first.
      storeText(&entries[kKeyServer], entries[kKeyAddress].text);
      entries[kKeyServer].flags |= kEntryPresent;
      ODBCAppCompat = false;
      // The browse reads no data source, but the text of an old server's
      // requests is translated: a connection without converters gets those
      // of the code page the string or the files name.
      if (!c->clientConverter) {
        c->clientCodePage = ucnvGetAppCodePageW(in, length, nullptr);
        c->serverCodePage = c->clientCodePage;
        if (!openConverters(c, false)) return SQL_ERROR;
      }
      if (ConnectIt(c, entries, 0) == -1) {
        // A failed login ends the browse with its messages.
        memset(entries[kKeyPWD].text, 0, sizeof entries[kKeyPWD].text);
        SQLFreeMemory(c, b);
        // The pointer is both the sign of a running browse and what FinishConnection tests, so it
        // must not outlast the freed record.
        c->browseEntries = nullptr;
        return SQL_ERROR;
      }
      // The prompts below are skipped in this state, and the set-up follows within the same call.
      b->state = 2;
    } else if (known > 0) {
      PostSQLError(c, kMsgNotConnected);
    }
  }
  int total = 0;
  uint16_t* out = reinterpret_cast<uint16_t*>(outString);
  // 4. What is still missing, with its prompt.
  if (b->state == 0) {
    const int asked[] = {kKeyAddress, kKeyUID, kKeyPWD, kKeyAPP, kKeyWSID};
    bool first = true;
    if (out && outMax > 0) out[0] = 0;
    // Builds the list in ODBC's browse form, with a star before optional keywords: two missing
    // values give keyword:prompt=?;*keyword:prompt=?. The separator goes only between items.
    for (int id : asked) {
      if (present(entries[id])) continue;
      if (!first) AddToBuffer(c, out, outMax, &total, units(u";"));
      first = false;
      if (entries[id].flags & kEntryBrowseOptional) AddToBuffer(c, out, outMax, &total, units(u"*"));
      uint16_t prompt[256];
      LoadString(c, c->resources, 20500 + id, prompt, 256);
      AddToBuffer(c, out, outMax, &total, units(KeywordText(id)));
      AddToBuffer(c, out, outMax, &total, units(u":"));
      AddToBuffer(c, out, outMax, &total, prompt);
      AddToBuffer(c, out, outMax, &total, units(u"=?"));
    }
    return finish(SQL_NEED_DATA, total);
  }
  // 6.
  if (!understood) {
    // Reached only after a login, since state 0 has returned above. The set-up waits for a later
    // call whose string is understood.
    c->connFlags &= static_cast<uint16_t>(~kConnTypeCacheStale);
    return finish(SQL_NEED_DATA, total);
  }
  // 5. The set-up, and the keywords of the connection handed back.
  c->sessionFlags |= 0x03;
  // The browse record must still be on the connection here: it makes FinishConnection send the
  // database and language as statements even to a 7.0 server.
  int16_t rc = FinishConnection(c, valueOf(entries[kKeyDatabase]), valueOf(entries[kKeyLanguage]),
                                textEqualCi(entries[kKeyAutoTranslate].text, units(u"Yes")));
  if (rc == -1) return SQL_ERROR;
  for (int id = kKeyDSN; id <= kKeyAddress; ++id)
    entries[id].flags &= static_cast<uint16_t>(~(kEntryFilled | kEntryBrowseOptional | kEntryBrowseRequested));
  b->state = 0;
  entries[kKeyServer].flags &= static_cast<uint16_t>(~kEntryPresent);
  if (OutputConnString(c, entries, kKeyDSN, kKeyAddress, out, outMax, &total, 0) && rc == 0) rc = 1;
  // Wiped only now, because the output string above is built from these entries.
  memset(entries[kKeyPWD].text, 0, sizeof entries[kKeyPWD].text);
  SQLFreeMemory(c, b);
  c->browseEntries = nullptr;
  return finish(returned(rc), total);
}

}  // namespace tdsw
