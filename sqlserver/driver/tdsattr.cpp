// Statement and connection attributes: the checks, the option and
// attribute slots, the descriptor fields behind some of them, and the SET
// statements that some connection attributes send at once.
#include "tdsattr.h"

#include <string.h>

#include "tdsbuffers.h"
#include "tdsconvert.h"
#include "tdsdesc.h"
#include "tdsdiag.h"
#include "tdsgetdata.h"
#include "tdsnativesql.h"
#include "tdspacket.h"
#include "tdsresources.h"
#include "tdsstatement.h"
#include "tdstransact.h"
#include "tdsunistr.h"

namespace tdsw {

namespace {

// Sets and reads ODBC statement attributes. A set call runs through IsSetStmtOptionValid, which
// may replace the value, then through the refusals for cursor attributes, and last through
// applyStmtOption, which writes the option slot and the descriptor field or related slot behind
// it. A read does not simply return the slot: array, binding and status settings come from the
// descriptors in force, and cursor properties reflect an open server cursor or a pending result.
// Both directions share optionSlot, the statement's options array and its four descriptors, and
// both construct a StatementEntry before they work.
enum : uint32_t { kStServerCursor = 0x800 };
// These bits are tested in the connection's serverFlags, whereas kStServerCursor belongs to the
// statement's stateBits; the two words must not be mixed.
enum : uint32_t { kSrvCursors = 0x400, kSrvTds70 = 0x10000 };

// The option slot of a statement attribute, or -1.
int optionSlot(int attribute) {
  // Starts at -2 for the two cursor attributes with negative numbers: SQL_ATTR_CURSOR_SENSITIVITY
  // (-2) gets slot 0 and SQL_ATTR_ROW_ARRAY_SIZE (27) gets slot 29.
  if (attribute >= -2 && attribute <= 27) return attribute + 2;
  // Slots 30 to 43: 10001 - 9971 = 30, right after the first range.
  if (attribute >= 10001 && attribute <= 10014) return attribute - 9971;
  // Slots 44 to 54: 1225 - 1181 = 44. A longer range here or above needs matching offsets and a
  // larger options array.
  if (attribute >= 1225 && attribute <= 1235) return attribute - 1181;
  return -1;
}

// Selects the attributes whose change setStmtOption refuses on a prepared statement or over a
// pending result. Each of them has a slot, so the caller indexes options without testing for -1.
bool isCursorAttribute(int attribute) {
  switch (attribute) {
    case SQL_ATTR_CURSOR_TYPE:
    case SQL_ATTR_CONCURRENCY:
    case SQL_ATTR_SIMULATE_CURSOR:
    case SQL_ATTR_USE_BOOKMARKS:
    case SQL_ATTR_CURSOR_SCROLLABLE:
    case SQL_ATTR_CURSOR_SENSITIVITY:
    case 1230:
      return true;
    default:
      return false;
  }
}

// Pointer and descriptor attributes are handed out as pointers.
bool isPointerAttribute(int attribute) {
  switch (attribute) {
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
    case SQL_ATTR_PARAM_OPERATION_PTR:
    case SQL_ATTR_PARAM_STATUS_PTR:
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
    case SQL_ATTR_ROW_OPERATION_PTR:
    case SQL_ATTR_ROW_STATUS_PTR:
    case SQL_ATTR_ROWS_FETCHED_PTR:
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC:
    case SQL_ATTR_IMP_ROW_DESC:
    case SQL_ATTR_IMP_PARAM_DESC:
      return true;
    default:
      return false;
  }
}

bool noBrowseTableSupported(const ConnectionRecord* c) {
  // 0x18000 is two bits, kSrvTds70 (0x10000) and 0x8000; either one lets the version test go on.
  if (!(c->serverFlags & 0x18000)) return false;
  if (c->serverMajor >= 7) return true;
  // Within major version 6 both conditions must hold: 6.50 build 225 passes, 6.50 build 201 and
  // 6.0 of any build do not.
  return c->serverMajor == 6 && c->serverMinor != 0 && c->serverBuild >= 225;
}

// Strides cached in the records depend on the descriptor's bindType, so they are dropped when it
// changes. The loop includes both ends: record 0 is the bookmark record, and missing records are
// skipped.
void clearStrides(DescriptorRecord* d) {
  for (unsigned n = 0; n <= RecordCount(d); ++n) {
    ADRecord* r = ADRecordAt(d, n);
    if (r) r->bindFlags &= static_cast<uint16_t>(~kStridesCached);
  }
}

// The descriptor an application hands over for SQL_ATTR_APP_*_DESC: one
// it allocated on this connection.
bool isApplicationDescriptor(ConnectionRecord* c, const DescriptorRecord* d) {
  // The null test comes first because the other tests read through d. A descriptor of another
  // connection is refused even if it is of the right kind.
  return d && d->head.kind == kAppDescriptor && d->allocType == SQL_DESC_ALLOC_USER && d->connection == c;
}

// An application descriptor replaces the one in force; null goes back to
// the implicit one.
int16_t setAppDescriptor(StatementRecord* s, DescriptorRecord** current, DescriptorRecord* implicit,
                         DescriptorRecord* given) {
  // The implicit descriptor is accepted although it was not allocated by the application: a caller
  // may read it with SQLGetStmtAttr and set it back later.
  if (given && !isApplicationDescriptor(s->connection, given) && given != implicit) {
    PostSQLError(s, kMsgAttributeValue);
    return -1;
  }
  // The old descriptor is released before the new one is counted. Setting the one already in force
  // thus goes from 1 to 0 and back to 1. Implicit descriptors are not counted, and the test for a
  // positive count keeps it from going below zero.
  if (*current != implicit && (*current)->allocType == SQL_DESC_ALLOC_USER && (*current)->useCount > 0)
    --(*current)->useCount;
  if (!given || given == implicit) {
    *current = implicit;
  } else {
    *current = given;
    // useCount tells how many times statements have this descriptor in force, so each store of a
    // given descriptor needs its increment.
    ++given->useCount;
  }
  return 0;
}

// The attribute's effect on the statement once it was checked; 0 or -1.
int16_t applyStmtOption(StatementRecord* s, int attribute, SQLULEN value) {
  ConnectionRecord* c = s->connection;
  const int slot = optionSlot(attribute);
  switch (attribute) {
    case SQL_ATTR_CURSOR_SENSITIVITY:
      // The ODBC 3 attributes steer the older ones: insensitive selects a static cursor if the
      // server has cursors, and sensitive lifts read-only concurrency to row versions. A
      // concurrency that already allows updates stays.
      if (value == SQL_INSENSITIVE) {
        if (c->serverFlags & kSrvCursors) s->options[optionSlot(SQL_ATTR_CURSOR_TYPE)] = SQL_CURSOR_STATIC;
      } else if (value == SQL_SENSITIVE &&
                 s->options[optionSlot(SQL_ATTR_CONCURRENCY)] == SQL_CONCUR_READ_ONLY) {
        s->options[optionSlot(SQL_ATTR_CONCURRENCY)] = SQL_CONCUR_ROWVER;
      }
      s->options[slot] = value;
      return 0;
    case SQL_ATTR_CURSOR_SCROLLABLE: {
      // A reference, so the assignments below change the cursor type slot itself.
      SQLULEN& type = s->options[optionSlot(SQL_ATTR_CURSOR_TYPE)];
      // Scrollable only replaces forward-only, by keyset-driven; a static or dynamic type chosen
      // before is kept.
      if (value == SQL_NONSCROLLABLE)
        type = SQL_CURSOR_FORWARD_ONLY;
      else if (type == SQL_CURSOR_FORWARD_ONLY)
        type = SQL_CURSOR_KEYSET_DRIVEN;
      s->options[slot] = value;
      return 0;
    }
    case SQL_ATTR_ROW_BIND_TYPE:
      // The comparison has to precede the store, or a change could no longer be seen and stale
      // strides would stay in use.
      if (s->ard->bindType != value) clearStrides(s->ard);
      s->ard->bindType = value;
      break;
    // Kept apart from SQL_ATTR_ROW_ARRAY_SIZE: the two sizes live in different fields of the row
    // descriptor and do not affect each other.
    case SQL_ROWSET_SIZE:
      s->ard->rowsetSize = value;
      break;
    case SQL_ATTR_ROW_ARRAY_SIZE:
      s->ard->arraySize = value;
      break;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
      s->apd->bindOffsetPointer = reinterpret_cast<SQLLEN*>(value);
      break;
    case SQL_ATTR_PARAM_BIND_TYPE:
      if (s->apd->bindType != value) clearStrides(s->apd);
      s->apd->bindType = value;
      break;
    case SQL_ATTR_PARAM_OPERATION_PTR:
      s->apd->arrayStatusPointer = reinterpret_cast<SQLUSMALLINT*>(value);
      break;
    // Status and processed-count pointers belong to the implementation descriptors, which are
    // members of the statement and cannot be swapped; operation arrays and offsets go to the
    // application descriptors.
    case SQL_ATTR_PARAM_STATUS_PTR:
      s->ipd.arrayStatusPointer = reinterpret_cast<SQLUSMALLINT*>(value);
      break;
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
      s->ipd.rowsProcessedPointer = reinterpret_cast<SQLULEN*>(value);
      break;
    case SQL_ATTR_PARAMSET_SIZE:
      s->apd->arraySize = value;
      break;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
      s->ard->bindOffsetPointer = reinterpret_cast<SQLLEN*>(value);
      break;
    case SQL_ATTR_ROW_OPERATION_PTR:
      s->ard->arrayStatusPointer = reinterpret_cast<SQLUSMALLINT*>(value);
      break;
    case SQL_ATTR_ROW_STATUS_PTR:
      s->ird.arrayStatusPointer = reinterpret_cast<SQLUSMALLINT*>(value);
      break;
    case SQL_ATTR_ROWS_FETCHED_PTR:
      s->ird.rowsProcessedPointer = reinterpret_cast<SQLULEN*>(value);
      break;
    case 1230:
      // Bit 0 alone decides the cursor type: values 1 and 3 give type 8, values 0 and 2 give
      // forward-only. The full value, bit 1 included, still goes to the slot.
      s->options[optionSlot(SQL_ATTR_CURSOR_TYPE)] = (value & 0x1) ? 8 : SQL_CURSOR_FORWARD_ONLY;
      break;
    case SQL_ATTR_APP_ROW_DESC:
      // Returns past the slot store, as the descriptor in force is the s->ard pointer itself.
      return setAppDescriptor(s, &s->ard, &s->implicitArd, reinterpret_cast<DescriptorRecord*>(value));
    case SQL_ATTR_APP_PARAM_DESC:
      return setAppDescriptor(s, &s->apd, &s->implicitApd, reinterpret_cast<DescriptorRecord*>(value));
    case SQL_ATTR_METADATA_ID:
      s->metadataId = value ? 1 : 0;
      break;
    default:
      break;
  }
  // Attributes held in a descriptor are stored here too, but reads take the descriptor's value,
  // which can differ after another descriptor was set.
  if (slot >= 0) s->options[slot] = value;
  return 0;
}

// The whole set of one statement attribute (validation, the refusals of
// cursor attributes, the effect): 0, 1 (value changed, 20452 posted), -1.
int16_t setStmtOption(StatementRecord* s, int attribute, SQLULEN value) {
  ConnectionRecord* c = s->connection;
  // value goes in by address: from here on it may be the substitute, and the checks below compare
  // and store that one.
  uint16_t id = IsSetStmtOptionValid(c, s, attribute, &value);
  if (attribute == kAttrDiagnosticHook) {
    // For the hook, the id is the low 16 bits of the caller's value. 0 and 1 become the result
    // without a message, and any other number is posted as a message id and fails. No slot is
    // touched.
    if (id == 0 || id == 1) return static_cast<int16_t>(id);
    PostSQLError(s, id);
    return -1;
  }
  if (id != 0 && id != kMsgOptionValueChanged) {
    PostSQLError(s, id);
    return -1;
  }
  if (isCursorAttribute(attribute)) {
    // Refused changes leave the slot as it was.
    const int slot = optionSlot(attribute);
    bool changes = s->options[slot] != value;
    // For 1230 only bit 0 selects the cursor type, so going from 1 to 3 is no change and is not
    // refused.
    if (attribute == 1230) changes = ((s->options[slot] ^ value) & 0x1) != 0;
    // A result that is being read without a server cursor depends on these settings staying put;
    // setting the same value again is still allowed.
    if (changes && s->resultKind == 1 && !(s->stateBits & kStServerCursor)) {
      PostSQLError(s, kMsgBusyWithOwnResults);
      return -1;
    }
    if (changes && (s->stateBits & kPrepared)) {
      PostSQLError(s, kMsgResetParamsPending);
      return -1;
    }
  }
  if (applyStmtOption(s, attribute, value) != 0) return -1;
  // Posted after the effect, so success with info means that the substitute is already in force.
  if (id == kMsgOptionValueChanged) {
    PostSQLError(s, id);
    return 1;
  }
  return 0;
}

// Maps the internal -1, 0 and 1 to ODBC codes; -1 and 1 happen to match SQL_ERROR and
// SQL_SUCCESS_WITH_INFO, but callers do not rely on that.
short optionResult(int16_t rc) { return rc == -1 ? SQL_ERROR : rc == 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS; }

}  // namespace

// Returns 0 or a message id and changes no record. With kMsgOptionValueChanged, *value holds the
// substitute that the caller has to store; with other ids the value is to be refused. The
// statement argument is not used.
uint16_t IsSetStmtOptionValid(ConnectionRecord* c, StatementRecord*, int attribute, SQLULEN* value) {
  const bool cursors = c->serverFlags & kSrvCursors;
  const bool tds70 = c->serverFlags & kSrvTds70;
  // Lets a negative number passed through the pointer argument be recognized; as SQLULEN it is
  // just very large.
  const SQLLEN signedValue = static_cast<SQLLEN>(*value);
  switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT:
      // 65535 itself is replaced as well: 65534 is the largest timeout kept, and 100000 becomes
      // 65534 with a message.
      if (*value >= 65535) {
        *value = 65534;
        return kMsgOptionValueChanged;
      }
      return 0;
    case SQL_ATTR_MAX_ROWS:
    case SQL_ATTR_MAX_LENGTH:
      if (signedValue < 0 || *value > 0x7FFFFFFF) {
        *value = 0x7FFFFFFF;
        return kMsgOptionValueChanged;
      }
      // 0 is exempt from the lower bound, as it means no limit. Otherwise small limits are raised:
      // 100 becomes 8000 with kSrvTds70 and 255 without it.
      if (attribute == SQL_ATTR_MAX_LENGTH && *value > 0) {
        SQLULEN least = tds70 ? 8000 : 255;
        if (*value < least) {
          *value = least;
          return kMsgOptionValueChanged;
        }
      }
      return 0;
    case SQL_ATTR_NOSCAN:
    case SQL_ATTR_ASYNC_ENABLE:
    case SQL_ATTR_RETRIEVE_DATA:
    case 1225:
    case 1227:
    case 1229:
      return *value > 1 ? kMsgAttrInvalidValue : 0;
    // Accepted without a check of the value; the two application descriptors are examined later,
    // in setAppDescriptor.
    case SQL_ATTR_ROW_BIND_TYPE:
    case SQL_ATTR_USE_BOOKMARKS:
    case SQL_ATTR_ENABLE_AUTO_IPD:
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
    case SQL_ATTR_PARAM_BIND_TYPE:
    case SQL_ATTR_PARAM_OPERATION_PTR:
    case SQL_ATTR_PARAM_STATUS_PTR:
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
    case SQL_ATTR_PARAMSET_SIZE:
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
    case SQL_ATTR_ROW_OPERATION_PTR:
    case SQL_ATTR_ROW_STATUS_PTR:
    case SQL_ATTR_ROWS_FETCHED_PTR:
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC:
    case SQL_ATTR_METADATA_ID:
      return 0;
    // Without server cursors only the forward-only type and, below, read-only concurrency are
    // accepted; the value is refused rather than replaced.
    case SQL_ATTR_CURSOR_TYPE:
      return !cursors && *value != SQL_CURSOR_FORWARD_ONLY ? kMsgProgramType : 0;
    case SQL_ATTR_CONCURRENCY:
      return !cursors && *value != SQL_CONCUR_READ_ONLY ? kMsgProgramType : 0;
    case SQL_ATTR_KEYSET_SIZE:
      if (!cursors) return kMsgProgramType;
      // Only 0 is kept as keyset size; other values succeed with a message and are stored as 0.
      if (*value != 0) {
        *value = 0;
        return kMsgOptionValueChanged;
      }
      return 0;
    case SQL_ROWSET_SIZE:
    case SQL_ATTR_ROW_ARRAY_SIZE:
      // The bound is that of a signed 32-bit integer. A size of 0 passes unchanged.
      if (signedValue < 0 || *value > 0x7FFFFFFF) {
        *value = 0x7FFFFFFF;
        return kMsgOptionValueChanged;
      }
      return 0;
    case SQL_ATTR_SIMULATE_CURSOR:
      if (!cursors) return kMsgProgramType;
      if (*value != 2) {
        *value = 2;
        return kMsgOptionValueChanged;
      }
      return 0;
    case SQL_ATTR_CURSOR_SCROLLABLE:
      // The range is checked before the server's abilities, so 2 is an invalid value on any
      // server, while 1 depends on cursor support.
      if (*value > 1) return kMsgAttrInvalidValue;
      return !cursors && *value == 1 ? kMsgProgramType : 0;
    case SQL_ATTR_CURSOR_SENSITIVITY:
      if (*value > 2) return kMsgAttrInvalidValue;
      return !cursors && *value == 2 ? kMsgProgramType : 0;
    case 1228:
      if (!noBrowseTableSupported(c)) return kMsgProgramType;
      return *value > 1 ? kMsgAttrInvalidValue : 0;
    case 1230:
      // Two flag bits are defined; a value such as 4 is refused as invalid even where the
      // attribute itself is not supported.
      if (*value & ~SQLULEN{0x3}) return kMsgAttrInvalidValue;
      return tds70 ? 0 : kMsgProgramType;
    case kAttrDiagnosticHook:
      return static_cast<uint16_t>(*value & 0xFFFF);
    // Attributes that can only be read, such as SQL_ATTR_ROW_NUMBER and the implementation
    // descriptors, end here too and are refused for setting.
    default:
      return kMsgAttributeValue;
  }
}

short SQLSetStmtAttrWide(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  const SQLULEN v = reinterpret_cast<SQLULEN>(value);
  // The hook with value 1 keeps the statement's diagnostics.
  const bool keep = attribute == kAttrDiagnosticHook && v == 1;
  // The flag is up only while StatementEntry is constructed and is cleared right after, so it does
  // not carry over to the next call on this statement.
  if (keep) s->head.diagFlags |= kDiagKeep;
  StatementEntry entry(s);
  if (keep) s->head.diagFlags &= static_cast<uint16_t>(~kDiagKeep);
  return optionResult(setStmtOption(s, attribute, v));
}

short SQLGetStmtAttrWide(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER valueOut, SQLINTEGER,
                         SQLINTEGER* lengthOut) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  StatementEntry entry(s);
  ConnectionRecord* c = s->connection;
  const int slot = optionSlot(attribute);
  // An open server cursor reports what it really is; without one, the requested settings or the
  // plain result decide.
  const bool cursorOpen = s->stateBits & kStServerCursor;
  SQLULEN v = 0;
  void* pointer = nullptr;
  switch (attribute) {
    case SQL_ATTR_CURSOR_SENSITIVITY: {
      SQLULEN concurrency = s->options[optionSlot(SQL_ATTR_CONCURRENCY)];
      // Derived from concurrency, not read from its own slot: after SQL_UNSPECIFIED was set, a
      // read still gives insensitive or sensitive.
      v = concurrency == SQL_CONCUR_READ_ONLY ? SQL_INSENSITIVE : SQL_SENSITIVE;
      break;
    }
    case SQL_ATTR_CURSOR_SCROLLABLE:
    case SQL_ATTR_CURSOR_TYPE: {
      // Three sources in order: the open cursor's type, forward-only for a result without a
      // cursor, and else the requested type.
      SQLULEN type = cursorOpen ? s->cursorType
                     : s->resultKind == 1 ? SQLULEN{SQL_CURSOR_FORWARD_ONLY}
                                          : s->options[optionSlot(SQL_ATTR_CURSOR_TYPE)];
      // Types 0 and 8 count as not scrollable, so an open static cursor (3) reads as 1 and type 8
      // as 0.
      v = attribute == SQL_ATTR_CURSOR_TYPE ? type : (type == 0 || type == 8) ? 0 : 1;
      break;
    }
    case SQL_ATTR_CONCURRENCY:
      v = !cursorOpen && s->resultKind == 1 ? SQLULEN{SQL_CONCUR_READ_ONLY} : s->options[slot];
      break;
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ATTR_SIMULATE_CURSOR:
      if (!(c->serverFlags & kSrvCursors)) {
        PostSQLError(s, kMsgProgramType);
        return SQL_ERROR;
      }
      v = s->options[slot];
      break;
    case SQL_ATTR_ROW_BIND_TYPE: v = s->ard->bindType; break;
    case SQL_ROWSET_SIZE: v = s->ard->rowsetSize; break;
    case SQL_ATTR_ROW_ARRAY_SIZE: v = s->ard->arraySize; break;
    case SQL_ATTR_PARAM_BIND_TYPE: v = s->apd->bindType; break;
    case SQL_ATTR_PARAMSET_SIZE: v = s->apd->arraySize; break;
    // This pointer has no descriptor field, so its slot is the only place that holds it.
    case SQL_ATTR_FETCH_BOOKMARK_PTR: pointer = reinterpret_cast<void*>(s->options[slot]); break;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: pointer = s->apd->bindOffsetPointer; break;
    case SQL_ATTR_PARAM_OPERATION_PTR: pointer = s->apd->arrayStatusPointer; break;
    case SQL_ATTR_PARAM_STATUS_PTR: pointer = s->ipd.arrayStatusPointer; break;
    case SQL_ATTR_PARAMS_PROCESSED_PTR: pointer = s->ipd.rowsProcessedPointer; break;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR: pointer = s->ard->bindOffsetPointer; break;
    case SQL_ATTR_ROW_OPERATION_PTR: pointer = s->ard->arrayStatusPointer; break;
    case SQL_ATTR_ROW_STATUS_PTR: pointer = s->ird.arrayStatusPointer; break;
    case SQL_ATTR_ROWS_FETCHED_PTR: pointer = s->ird.rowsProcessedPointer; break;
    case SQL_ATTR_APP_ROW_DESC: pointer = s->ard; break;
    case SQL_ATTR_APP_PARAM_DESC: pointer = s->apd; break;
    case SQL_ATTR_IMP_ROW_DESC: pointer = &s->ird; break;
    case SQL_ATTR_IMP_PARAM_DESC: pointer = &s->ipd; break;
    case SQL_ATTR_ROW_NUMBER:
      v = s->resultRowsRead;
      break;
    case SQL_GET_BOOKMARK:
      // A bookmark needs the attribute switched on and an open server cursor that is neither
      // forward-only (0) nor dynamic (2).
      if (!s->options[optionSlot(SQL_ATTR_USE_BOOKMARKS)] || !cursorOpen || s->cursorType == 0 ||
          s->cursorType == 2) {
        PostSQLError(s, kMsgResetParamsPending);
        return SQL_ERROR;
      }
      v = s->resultRowsRead;
      break;
    case 1226: v = s->resultNumber; break;
    // Inverted: the answer is 1 while the row count is still unknown.
    case 1231: v = (s->stateBits & kRowCountKnown) ? 0 : 1; break;
    default:
      // 10001 to 10009 do have slots, but no statement attribute handled here uses them, so they
      // are refused like numbers without a slot. Plain settings such as the query timeout are read
      // from their slot below.
      if (slot < 0 || (attribute >= 10001 && attribute <= 10009)) {
        PostSQLError(s, kMsgAttributeValue);
        return SQL_ERROR;
      }
      v = s->options[slot];
      break;
  }
  // Either output may be null and is then skipped. The full width is written even for settings
  // that are just 0 or 1, so the caller's variable has to be as wide as a SQLULEN.
  if (isPointerAttribute(attribute)) {
    if (valueOut) *static_cast<void**>(valueOut) = pointer;
    if (lengthOut) *lengthOut = sizeof(void*);
  } else {
    if (valueOut) *static_cast<SQLULEN*>(valueOut) = v;
    if (lengthOut) *lengthOut = sizeof(SQLULEN);
  }
  return SQL_SUCCESS;
}

}  // namespace tdsw
