// Connection attributes: the checks and slots of each, the SET statements
// some of them send at once, and statement attributes set on the
// connection, which reach its statements and the defaults of new ones.
#include <string.h>

#include <vector>

#include "tdsattr.h"
#include "tdsbuffers.h"
#include "tdsdesc.h"
#include "tdsdiag.h"
#include "tdsgetdata.h"
#include "tdsnativesql.h"
#include "tdspacket.h"
#include "tdsresources.h"
#include "tdssocket.h"
#include "tdsstatement.h"
#include "tdstransact.h"
#include "tdsunistr.h"
#include "tdsconvert.h"

namespace tdsw {

namespace {

// Bits of the connection's serverFlags that steer the checks below: the first guards the flag
// rewrite of attribute 1202, the second the resend on an autocommit change, the third limits the
// isolation levels to two.
enum : uint32_t { kSrvTds70 = 0x10000, kSrvImplicitTrans = 0x2000, kSrvOnlyTwoLevels = 0x4 };
// Counted in UTF-16 units without the terminator, so a text at the limit takes 8195 units, or
// 16390 bytes, in keepText.
enum : int { kTextUnitLimit = 8194 };

// Returns null for a null handle or a record of another kind, which the entry points turn into
// SQL_INVALID_HANDLE. The kind is read through the pointer, so the handle must still point at a
// live record.
ConnectionRecord* connectionOf(SQLHDBC handle) {
  ConnectionRecord* c = static_cast<ConnectionRecord*>(handle);
  return c && c->head.kind == kConnection ? c : nullptr;
}

// The slot holds 1 as long as there is no usable connection, so this is also false before login.
// It reads the stored state only and does not touch the socket.
bool connected(const ConnectionRecord* c) { return c->attributes[kSlotConnectionDead] != 1; }

// Serialises attribute calls on a connection whose bcp mode is on and costs nothing otherwise. The
// choice is made once in the constructor and kept in held_, because attribute 1219 can change the
// mode slot during the call; the destructor must leave exactly the lock that was entered.
class CallLock {
 public:
  explicit CallLock(ConnectionRecord* c) : c_(c), held_(c->attributes[kSlotBcpMode] == 1) {
    if (held_) CriticalSectionEnter(&c_->bcpCallLock);
  }
  ~CallLock() {
    if (held_) CriticalSectionLeave(&c_->bcpCallLock);
  }
  CallLock(const CallLock&) = delete;
  CallLock& operator=(const CallLock&) = delete;

 private:
  ConnectionRecord* c_;
  bool held_;
};

// The connection slot of an attribute, or -1.
int connectionSlot(int attribute) {
  // This number lies far above both ranges below, so its slot is given by hand.
  if (attribute == SQL_ATTR_AUTO_IPD) return 14;
  // Shares the slot of SQL_ATTR_TXN_ISOLATION, so the level set last through either number is the
  // one that stays.
  if (attribute == 1227) return kSlotTxnIsolation;
  const int slots = kConnectionSlots;
  // Two ranges fold into one slot array: 101 to 115 take slots 0 to 14 and 1200 onward starts at
  // slot 15, so 1217 gives 32. Numbers from 116 up would land on the slots of the 1200 range, but
  // setAttribute refuses them before a slot is written.
  if (attribute >= 101 && attribute < 1200) return attribute - 101 < slots ? attribute - 101 : -1;
  if (attribute >= 1200 && attribute - 1185 < slots) return attribute - 1185;
  return -1;
}

// The range 1225 to 1231 also takes in 1227, which is an isolation setting of the connection;
// SQLSetConnectAttrWide excludes it before using this answer.
bool isStatementAttribute(int attribute) {
  return (attribute >= 0 && attribute <= 27) || (attribute >= 1225 && attribute <= 1231) ||
         attribute == SQL_ATTR_METADATA_ID;
}

int statementSlot(int attribute) {
  // 10014 - 9971 gives slot 43 of the statement defaults.
  if (attribute == SQL_ATTR_METADATA_ID) return attribute - 9971;
  return static_cast<int>(StatementOptionSlot(attribute));
}

// A UTF-16 text of the application (units, or SQL_NTS) kept as an owned,
// NUL-terminated copy in a slot; null frees it. 0 or -1 (posted).
int keepText(ConnectionRecord* c, unsigned slot, const uint16_t* text, SQLINTEGER length, int limit) {
  // The old text is freed before the new one is checked, so a bad length or a failed allocation
  // leaves the slot empty. For the same reason the text passed in must not be the slot's own copy.
  SQLFreeMemory(c, reinterpret_cast<void*>(c->attributes[slot]));
  c->attributes[slot] = 0;
  if (!text) return 0;
  long n = length == SQL_NTS ? static_cast<long>(unistrlen(text)) : length;
  if (n < 0) {
    PostSQLError(c, 20165);
    return -1;
  }
  // Longer text is cut without a diagnostic. With a limit of 128, a name of 200 units is kept as
  // its first 128.
  if (n > limit) n = limit;
  uint16_t* copy = static_cast<uint16_t*>(SQLAllocateMemory(c, static_cast<size_t>(n + 1) * 2));
  if (!copy) return -1;
  memcpy(copy, text, static_cast<size_t>(n) * 2);
  copy[n] = 0;
  c->attributes[slot] = reinterpret_cast<SQLULEN>(copy);
  return 0;
}

// Runs one of the driver's texts on the connection statement; the
// diagnostics of a failure move to the connection. 0, 1 or -1.
int16_t runOnConnection(ConnectionRecord* c, const uint16_t* text) {
  StatementRecord* cs = c->connectionStatement;
  // Login timeout is attribute 103 and connection timeout 113, ten slots apart in connectionSlot,
  // so this reads the connection timeout. The cast loses nothing for values set through
  // setAttribute, which caps them at 65534.
  int16_t rc = ExecImmediate(cs, text, SQL_NTS, static_cast<uint16_t>(c->attributes[kSlotLoginTimeout + 10]));
  if (rc == -1) XferErrors(c, cs);
  return rc;
}

// Widens each byte to one unit without a code page, so it suits ASCII text only. The output must
// hold the text and its terminator; there is no bound check.
void ascii(uint16_t* out, const char* text) {
  while (*text) *out++ = static_cast<unsigned char>(*text++);
  *out = 0;
}

// SQL_ATTR_TXN_ISOLATION: the text of the level, sent at once when
// connected. 0 or the message id of the refusal (-1: posted already).
int setIsolation(ConnectionRecord* c, int attribute, SQLULEN* value) {
  // The level cannot change while a manual transaction is open.
  if (c->connFlags & kConnManualTransaction) return kMsgResetParamsPending;
  SQLULEN level = *value;
  if ((c->serverFlags & kSrvOnlyTwoLevels) && level != 2 && level != 8) return kMsgProgramType;
  if (c->serverMajor < 9 && level == 32) return kMsgProgramType;
  // Only the standard attribute is redirected from 8 to 32; a caller that uses 1227 still gets
  // level 8. The changed level goes back through value, so the slot stores 32 rather than what was
  // asked.
  if (c->serverMajor >= 9 && c->snapshotSerializable && attribute == SQL_ATTR_TXN_ISOLATION && level == 8) level = 32;
  uint16_t text[512];
  text[0] = 0;
  if (level == 1 || level == 2 || level == 4 || level == 8) {
    // The resource id follows from the level bit: levels 1, 2, 4 and 8 load texts 478, 479, 481
    // and 485. Level 32 uses 509, the same sum, but is loaded as narrow text and widened.
    LoadString(c, c->resources, static_cast<uint32_t>(477 + level), text, 512);
  } else if (level == 32) {
    char narrow[256];
    LoadStringA(c->resources, 509, narrow, sizeof narrow);
    ascii(text, narrow);
  }
  // Reached with an empty text for a value that is not exactly one known level, such as 0 or 3,
  // and when the resource could not be loaded.
  if (!text[0]) return kMsgProgramType;
  if (connected(c)) {
    if (runOnConnection(c, text) == -1) return -1;
    // The flag was clear on entry, so this drops only one raised while the batch ran; otherwise
    // the next isolation change would be refused.
    c->connFlags &= static_cast<uint16_t>(~kConnManualTransaction);
  }
  *value = level;
  return 0;
}

// SQL_ATTR_CURRENT_CATALOG. 0 or a message id (-1: posted already).
int setCatalog(ConnectionRecord* c, const uint16_t* name, SQLINTEGER length) {
  long n = !name ? 0 : length == SQL_NTS ? static_cast<long>(unistrlen(name)) : length;
  // Null, empty and negative lengths other than SQL_NTS all end here, before anything is sent or
  // freed.
  if (n <= 0) return kMsgCatalogNotChanged;
  if (n > 128) n = 128;
  uint16_t copy[129];
  memcpy(copy, name, static_cast<size_t>(n) * 2);
  copy[n] = 0;
  if (connected(c)) {
    // The database change needs the connection to itself, so it is refused while a statement still
    // owns unread network traffic.
    if (c->busyOwner && (c->netFlags & kNetBusy)) return kMsgBusyWithOwnResults;
    if (ChangeDatabase(c, copy, 1) == -1) {
      // A first diagnostic without a message id is given one and kept, and -1 tells the caller
      // that it is posted. Other diagnostics are dropped in favour of the single returned id.
      DiagnosticRecord* first = c->head.firstDiagnostic;
      if (first && first->messageId == 0) {
        first->messageId = kMsgAttrInvalidValue;
        return -1;
      }
      FreeErrors(c);
      return kMsgCatalogNotChanged;
    }
    // Keeps the name the connection record holds after the change, not the caller's spelling.
    // Without a connection the requested name is stored instead.
    return keepText(c, kSlotCurrentCatalog, c->currentDatabase, SQL_NTS, 128);
  }
  return keepText(c, kSlotCurrentCatalog, copy, SQL_NTS, 128);
}

// A statement attribute on the connection: every statement but the
// connection's own takes it, then the defaults of new ones.
int16_t setStatementDefault(ConnectionRecord* c, int attribute, SQLULEN value) {
  // The check may adjust value in place. In that case the adjusted value goes to the statements
  // and the defaults, and the change is reported at the end with return 1.
  uint16_t id = IsSetStmtOptionValid(c, nullptr, attribute, &value);
  if (id != 0 && id != kMsgOptionValueChanged) {
    PostSQLError(c, id);
    return -1;
  }
  // Collected under the list lock, each then set under its own lock.
  std::vector<StatementRecord*> statements;
  CriticalSectionEnter(&c->stateLock);
  // The list counts from 1, and entries can be null.
  for (unsigned i = 1; c->statements && i <= c->statements->used; ++i) {
    StatementRecord* s = nullptr;
    GetPl(c->statements, &s, i);
    if (s && s != c->connectionStatement) statements.push_back(s);
  }
  CriticalSectionLeave(&c->stateLock);
  for (StatementRecord* s : statements) {
    short rc = SQLSetStmtAttrWide(s, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
    if (s->head.firstDiagnostic) XferErrors(c, s);
    // A refusal stops here with the defaults untouched, but statements handled earlier in the loop
    // keep the new value.
    if (rc == SQL_ERROR) return -1;
  }
  c->statementDefaults[statementSlot(attribute)] = value;
  if (id == kMsgOptionValueChanged) {
    PostSQLError(c, id);
    return 1;
  }
  return 0;
}

// 0 or 1 (changed), or the message id of the refusal; -1 posted already.
int setAttribute(ConnectionRecord* c, int attribute, SQLULEN* value, SQLINTEGER length, bool* stored) {
  // On return, stored tells SQLSetConnectAttrWide whether to write *value into the attribute's
  // slot. Cases that keep an owned copy or a field of their own clear it, since writing the
  // caller's pointer over the slot would lose the copy.
  const bool on = connected(c);
  const uint16_t* text = reinterpret_cast<const uint16_t*>(*value);
  *stored = true;
  switch (attribute) {
    case SQL_ATTR_ACCESS_MODE:
      if (on && *value == SQL_MODE_READ_WRITE) {
        int readOnly = 0;
        IsDataBaseReadOnly(c, &readOnly);
        if (readOnly) return kMsgAttrInvalidValue;
      }
      return 0;
    case SQL_ATTR_AUTOCOMMIT:
      // Turning autocommit on with a manual transaction open commits that work first; if the
      // commit fails, the mode stays off. The posted message makes the call return
      // SQL_SUCCESS_WITH_INFO even though the result is 0.
      if (*value == SQL_AUTOCOMMIT_ON && c->attributes[kSlotAutocommit] == SQL_AUTOCOMMIT_OFF &&
          (c->connFlags & kConnManualTransaction)) {
        if (SQLTransact(nullptr, c, SQL_COMMIT) == SQL_ERROR) return -1;
        PostSQLError(c, kMsgServerInfo);
      }
      // Compares with the slot while it still holds the old mode, so the resend is requested only
      // on a real change.
      if (on && (c->serverFlags & kSrvImplicitTrans) && c->attributes[kSlotAutocommit] != *value)
        c->connFlags |= kConnResendImplicitTransactions;
      return 0;
    case SQL_ATTR_LOGIN_TIMEOUT:
    case SQL_ATTR_CONNECTION_TIMEOUT:
      if (*value > 65534) {
        *value = 65534;
        PostSQLError(c, kMsgTimeoutChanged);
        return 1;
      }
      return 0;
    case SQL_ATTR_TRACE:
    case SQL_ATTR_TRACEFILE:
    case SQL_ATTR_QUIET_MODE:
    case SQL_ATTR_ODBC_CURSORS:
    case SQL_ATTR_DISCONNECT_BEHAVIOR:
    case 1207: case 1208: case 1211: case 1212: case 1214: case 1215: case 1216:
    case SQL_ATTR_CONNECTION_DEAD:
    case SQL_ATTR_AUTO_IPD:
      return kMsgAttributeValue;
    case SQL_ATTR_TRANSLATE_LIB:
      *stored = false;
      return keepText(c, 5, text, length, kTextUnitLimit) == 0 ? 0 : -1;
    case SQL_ATTR_TRANSLATE_OPTION:
    case 1205:
    case 1206:
    case 1213:
      return 0;
    case SQL_ATTR_TXN_ISOLATION:
    case 1227:
      return setIsolation(c, attribute, value);
    case SQL_ATTR_CURRENT_CATALOG:
    case 65000:
      *stored = false;
      return setCatalog(c, text, length);
    case SQL_ATTR_PACKET_SIZE:
      if (on) return kMsgResetParamsPending;
      // Zero is accepted and means no request; the getter then reports 8192. Other values are
      // moved to the nearer bound: 100 becomes 512 and 40000 becomes 32767.
      if (*value != 0 && (*value < 512 || *value > 32767)) {
        *value = *value < 512 ? 512 : 32767;
        PostSQLError(c, kMsgPacketSizeChanged);
        return 1;
      }
      return 0;
    case 115:
      // The flag is recorded although the call then reports a refusal, so SQL_ERROR does not mean
      // that nothing changed here.
      c->ansiApp = *value == 1 ? 1 : 0;
      return kMsgAttributeValue;
    case kAttrAppWcharType:
      c->appWcharForm = *value == 1 ? kWcharUtf16 : kWcharUtf8;
      *stored = false;
      return 0;
    case 1200: case 1203: case 1210: case 1218: case 1222:
      if (on) return kMsgResetParamsPending;
      return *value > 1 ? kMsgAttrInvalidValue : 0;
    case 1201:
      if (on) return kMsgResetParamsPending;
      *stored = false;
      return keepText(c, kSlotRemotePassword, text, SQL_NTS, 255) == 0 ? 0 : -1;
    case 1202:
      if (*value > 2) return kMsgAttrInvalidValue;
      if (!(c->serverFlags & kSrvTds70)) {
        // Both bits are cleared first, so a lower value can replace a higher one: 0 leaves none, 1
        // sets 0x800 and 2 sets 0x1800. With kSrvTds70 set the flags stay as they are and only the
        // slot takes the value.
        c->serverFlags &= ~0x1800u;
        c->serverFlags |= *value == 1 ? 0x800u : *value == 2 ? 0x1800u : 0u;
      }
      return 0;
    case 1204:
      return *value > 1 ? kMsgAttrInvalidValue : 0;
    case 1217: {
      if (*value > 1) return kMsgAttrInvalidValue;
      // Before login the value is only stored. Once connected, a batch is sent only if the setting
      // differs from the slot, and a failed batch leaves the slot unchanged.
      if (!on) return 0;
      if (!(c->serverFlags & 0x1C000)) return kMsgAttrInvalidValue;
      if (c->attributes[kSlotQuotedIdentifiers] == *value) return 0;
      uint16_t batch[40];
      ascii(batch, *value ? "set quoted_identifier on" : "set quoted_identifier off");
      return runOnConnection(c, batch) == -1 ? -1 : 0;
    }
    case 1219:
      if (on) return kMsgResetParamsPending;
      if (*value > 1) return kMsgAttrInvalidValue;
      // Created only when the slot is not yet 1, so setting 1 twice does not initialise the lock
      // again. The current call did not enter it, as CallLock looked at the slot earlier.
      if (*value == 1 && c->attributes[kSlotBcpMode] != 1) CriticalSectionCreate(&c->bcpCallLock);
      return 0;
    case 1220:
      if (*value > 1) return kMsgAttrInvalidValue;
      if (*value)
        c->connFlags |= kConnTranslate;
      else
        c->connFlags &= static_cast<uint16_t>(~kConnTranslate);
      return 0;
    case 1221:
      if (on) return kMsgResetParamsPending;
      *stored = false;
      return keepText(c, kSlotAttachDbFileNameAttr, text, length, kTextUnitLimit) == 0 ? 0 : -1;
    case 37283:
    case 37286:
      if (on) return kMsgResetParamsPending;
      *stored = false;
      return keepText(c, attribute == 37283 ? kSlotLoginServerAlternate : kSlotLoginServerRemote, text, length,
                      kTextUnitLimit) == 0 ? 0 : -1;
    case 37284: {
      if (on) return kMsgResetParamsPending;
      *stored = false;
      const char* narrow = reinterpret_cast<const char*>(*value);
      if (!narrow) return keepText(c, kSlotLoginServerAlternate, nullptr, 0, 0);
      uint16_t wide[kTextUnitLimit + 1];
      long n = static_cast<long>(strnlen(narrow, kTextUnitLimit));
      // Each byte becomes one unit as it stands. The result goes to the same slot as 37283, so the
      // later of the two calls wins.
      for (long i = 0; i < n; ++i) wide[i] = static_cast<unsigned char>(narrow[i]);
      wide[n] = 0;
      return keepText(c, kSlotLoginServerAlternate, wide, SQL_NTS, kTextUnitLimit) == 0 ? 0 : -1;
    }
    case kAttrLoginClientId: {
      if (on) return kMsgResetParamsPending;
      *stored = false;
      // The value points to exactly 6 raw bytes, copied without a terminator; null only clears the
      // override. As in keepText, a failed allocation leaves no former value behind.
      SQLFreeMemory(c, reinterpret_cast<void*>(c->attributes[kSlotClientIdOverride]));
      c->attributes[kSlotClientIdOverride] = 0;
      if (!*value) return 0;
      void* copy = SQLAllocateMemory(c, 6);
      if (!copy) return -1;
      memcpy(copy, reinterpret_cast<const void*>(*value), 6);
      c->attributes[kSlotClientIdOverride] = reinterpret_cast<SQLULEN>(copy);
      return 0;
    }
    case 37287:
      // Unlike its neighbours, this one requires an open connection.
      if (!on) return kMsgResetParamsPending;
      c->serverCharsetCodePage = static_cast<int32_t>(*value);
      *stored = false;
      return 0;
    default:
      return kMsgAttributeValue;
  }
}

}  // namespace

short SQLSetConnectAttrWide(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
  ConnectionRecord* c = connectionOf(handle);
  if (!c) return SQL_INVALID_HANDLE;
  CallLock lock(c);
  SQLULEN v = reinterpret_cast<SQLULEN>(value);
  // The hook called with 1 keeps the diagnostics already on the connection and answers
  // SQL_SUCCESS_WITH_INFO; any other call starts with an empty list.
  if (!(attribute == kAttrDiagnosticHook && v == 1)) FreeErrors(c);
  if (attribute == kAttrDiagnosticHook) {
    uint16_t id = static_cast<uint16_t>(v & 0xFFFF);
    if (id == 0 || id == 1) return id == 0 ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
    PostSQLError(c, id);
    return SQL_ERROR;
  }
  int16_t rc;
  if (isStatementAttribute(attribute) && attribute != 1227) {
    rc = setStatementDefault(c, attribute, v);
  } else {
    bool stored = false;
    int result = setAttribute(c, attribute, &v, length, &stored);
    // Message ids are all above 1, which keeps them apart from 0 and 1 for success. A refusal
    // returns before the slot and the set mask are touched.
    if (result > 1) {
      PostSQLError(c, static_cast<uint16_t>(result));
      return SQL_ERROR;
    }
    if (result == -1) return SQL_ERROR;
    const int slot = connectionSlot(attribute);
    if (slot >= 0) {
      // v may differ from the caller's value by now, for example a clamped timeout. The mask bit
      // is set even when the case stored its own copy, so it records that the attribute was set,
      // not where the value lives.
      if (stored) c->attributes[slot] = v;
      c->attributeSetMask |= uint64_t{1} << slot;
    }
    rc = static_cast<int16_t>(result);
  }
  if (rc == -1) return SQL_ERROR;
  return rc == 1 || c->head.firstDiagnostic ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

short SQLGetConnectAttrWide(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER valueOut, SQLINTEGER bufferLength,
                            SQLINTEGER* lengthOut) {
  ConnectionRecord* c = connectionOf(handle);
  if (!c) return SQL_INVALID_HANDLE;
  CallLock lock(c);
  FreeErrors(c);
  const uint16_t* text = nullptr;
  SQLULEN v = 0;
  switch (attribute) {
    case SQL_ATTR_ACCESS_MODE: {
      int readOnly = 0;
      if (connected(c)) IsDataBaseReadOnly(c, &readOnly);
      // Drops whatever the read-only probe posted, so a failed probe falls back to the stored mode
      // without a diagnostic.
      FreeErrors(c);
      v = readOnly ? SQL_MODE_READ_ONLY : c->attributes[kSlotAccessMode];
      break;
    }
    case SQL_ATTR_CONNECTION_DEAD:
      // Dead only when lost or when the socket has closed: a healthy idle
      // connection has nothing to read and is alive.
      v = !connected(c) || !c->socket || ConnectionPeerClosed(c->socket) ? SQL_CD_TRUE : SQL_CD_FALSE;
      break;
    case SQL_ATTR_TRANSLATE_LIB:
      text = reinterpret_cast<const uint16_t*>(c->attributes[5]);
      if (!text) text = reinterpret_cast<const uint16_t*>(u"");
      break;
    case SQL_ATTR_CURRENT_CATALOG:
    case 65000:
      // The live database name comes first, then the name requested before login, and c->database
      // when neither is there.
      text = connected(c) ? c->currentDatabase : reinterpret_cast<const uint16_t*>(c->attributes[kSlotCurrentCatalog]);
      if (!text) text = c->database;
      break;
    case 1221:
      text = reinterpret_cast<const uint16_t*>(c->attributes[kSlotAttachDbFileNameAttr]);
      if (!text) text = reinterpret_cast<const uint16_t*>(u"");
      break;
    case SQL_ATTR_PACKET_SIZE:
      v = c->attributes[kSlotPacketSizeRequested] ? c->attributes[kSlotPacketSizeRequested] : 8192;
      break;
    case kAttrAppWcharType:
      v = c->appWcharForm;
      break;
    case SQL_ATTR_AUTO_IPD:
    case SQL_ATTR_METADATA_ID:
      v = 1;
      break;
    case SQL_ATTR_ASYNC_ENABLE:
      v = c->statementDefaults[StatementOptionSlot(SQL_ATTR_ASYNC_ENABLE)];
      break;
    case SQL_ATTR_AUTOCOMMIT:
    case SQL_ATTR_LOGIN_TIMEOUT:
    case SQL_ATTR_CONNECTION_TIMEOUT:
    case SQL_ATTR_TXN_ISOLATION:
    case SQL_ATTR_TRANSLATE_OPTION:
    case 1200: case 1202: case 1203: case 1204: case 1205: case 1206: case 1210: case 1213:
    case 1217: case 1218: case 1220: case 1222:
      v = c->attributes[connectionSlot(attribute)];
      break;
    default:
      PostSQLError(c, kMsgAttributeValue);
      return SQL_ERROR;
  }
  if (text) {
    long bytes = 0;
    // The caller counts bytes and the copy counts units. SQL_IS_POINTER is a negative marker for a
    // buffer of unknown size and must pass through unhalved.
    long capacity = bufferLength == SQL_IS_POINTER ? SQL_IS_POINTER : bufferLength / 2;
    int rc = CopyCharsToUserBufferFunc(c, text, SQL_NTS, static_cast<uint16_t*>(valueOut), capacity, &bytes);
    // The full length in bytes without the terminator, even when the copy was cut, so the caller
    // can size a second call.
    if (lengthOut) *lengthOut = static_cast<SQLINTEGER>(2 * unistrlen(text));
    return rc == 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  }
  // Connection numbers are SQLUINTEGER, but the statement default of
  // asynchronous execution, which is an SQLULEN.
  if (attribute == SQL_ATTR_ASYNC_ENABLE) {
    if (valueOut) *static_cast<SQLULEN*>(valueOut) = v;
    if (lengthOut) *lengthOut = sizeof(SQLULEN);
    return SQL_SUCCESS;
  }
  if (valueOut) *static_cast<SQLUINTEGER*>(valueOut) = static_cast<SQLUINTEGER>(v);
  if (lengthOut) *lengthOut = sizeof(SQLUINTEGER);
  return SQL_SUCCESS;
}

short SQLSetConnectOptionWide(SQLHDBC handle, SQLUSMALLINT option, SQLULEN value) {
  ConnectionRecord* c = connectionOf(handle);
  if (!c) return SQL_INVALID_HANDLE;
  if (option == 1212 || option == 1214 || option == 1221) {
    // 8-bit text in the client's code page becomes UTF-16 first.
    const char* narrow = reinterpret_cast<const char*>(value);
    if (!narrow) return SQLSetConnectAttrWide(handle, option, nullptr, SQL_NTS);
    // Input is capped at 8195 bytes and the output at two bytes less than the array, which leaves
    // room for the terminator written at wide[n].
    uint16_t wide[8196];
    uint16_t* out = wide;
    long n = 0;
    if (!convertToUnicode(c, c->clientConverter, narrow, static_cast<long>(strnlen(narrow, 8195)), &out,
                          sizeof wide - 2, &n, 0, 0))
      return SQL_ERROR;
    wide[n] = 0;
    return SQLSetConnectAttrWide(handle, option, wide, SQL_NTS);
  }
  return SQLSetConnectAttrWide(handle, option, reinterpret_cast<SQLPOINTER>(value), 0);
}

short SQLGetConnectOptionWide(SQLHDBC handle, SQLUSMALLINT option, SQLPOINTER value) {
  ConnectionRecord* c = connectionOf(handle);
  if (!c) return SQL_INVALID_HANDLE;
  if (option == 1212 || option == 1214 || option == 1221) {
    uint16_t wide[8196];
    SQLINTEGER bytes = 0;
    // The kept text has at most 8194 units and a terminator, so it fits in 8196 units and bytes /
    // 2 counts only units really copied.
    short rc = SQLGetConnectAttrWide(handle, option, wide, sizeof wide, &bytes);
    if (rc == SQL_ERROR || !value) return rc;
    int units = bytes / 2;
    // This call has no buffer size, so the caller's buffer must have room for two bytes per unit
    // and a terminator: 10 units may need 21 bytes.
    int n = FastWideCharToMultiByte(c, c, c->numericConverter, wide, units, static_cast<char*>(value), 2 * units + 1);
    if (n < 0) return SQL_ERROR;
    static_cast<char*>(value)[n] = 0;
    return rc;
  }
  return SQLGetConnectAttrWide(handle, option, value, SQL_IS_POINTER, nullptr);
}

}  // namespace tdsw
