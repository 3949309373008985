// Statement attributes: what a connection supports, the downgrades to what
// the driver offers (warning 9), and the store of the values.
#include "basestmt.h"
#include "basewalk.h"

#include "basestr.h"
#include "zumemory.h"

namespace {
const uint32_t kMaxWord = 0xFFFFFFFFu;
const SQLULEN kParamsetLimit = 65535;
const SQLULEN kDefaultMaxRowset = 10000;
// Scroll concurrency (43) and scroll options (44) bits.
enum : uint32_t { CONCUR_READ_ONLY_BIT = 1, CONCUR_LOCK_BIT = 2, CONCUR_ROWVER_BIT = 4, CONCUR_VALUES_BIT = 8 };
enum : uint32_t { SO_FORWARD = 1, SO_KEYSET = 2, SO_DYNAMIC = 4, SO_MIXED = 8, SO_STATIC = 16 };
const uint32_t kBookmarkBits = 0x40 | 0x400000;
const uint32_t kBookmarkIsRowNumber = 0x400000;

ZuError* optionChanged() { return addOdbcWarning(BASE_ERR_OPTION_CHANGED); }

uint32_t downgradeConcurrency(uint32_t wanted, uint32_t mask) {
  uint32_t rowver = (mask & CONCUR_ROWVER_BIT) ? SQL_CONCUR_ROWVER : SQL_CONCUR_READ_ONLY;
  uint32_t values = (mask & CONCUR_VALUES_BIT) ? SQL_CONCUR_VALUES : SQL_CONCUR_READ_ONLY;
  switch (wanted) {
    case SQL_CONCUR_LOCK:
      if (mask & CONCUR_LOCK_BIT) return wanted;
      return (mask & CONCUR_ROWVER_BIT) ? SQL_CONCUR_ROWVER : values;
    case SQL_CONCUR_ROWVER:
      return (mask & CONCUR_ROWVER_BIT) ? wanted : values;
    case SQL_CONCUR_VALUES:
      return (mask & CONCUR_VALUES_BIT) ? wanted : rowver;
    default:
      return wanted;
  }
}

uint32_t downgradeCursorType(uint32_t wanted, uint32_t mask, bool staticToKeyset) {
  switch (wanted) {
    case SQL_CURSOR_DYNAMIC:
      if (mask & (SO_DYNAMIC | SO_MIXED)) return wanted;
      if (mask & SO_KEYSET) return SQL_CURSOR_KEYSET_DRIVEN;
      return (mask & SO_STATIC) ? SQL_CURSOR_STATIC : SQL_CURSOR_FORWARD_ONLY;
    case SQL_CURSOR_KEYSET_DRIVEN:
      if (mask & SO_KEYSET) return wanted;
      return (mask & SO_STATIC) ? SQL_CURSOR_STATIC : SQL_CURSOR_FORWARD_ONLY;
    case SQL_CURSOR_STATIC:
      if (mask & SO_STATIC) return wanted;
      return staticToKeyset && (mask & SO_KEYSET) ? SQL_CURSOR_KEYSET_DRIVEN : SQL_CURSOR_FORWARD_ONLY;
    default:
      return wanted;
  }
}

SQLULEN ptrValue(const void* p) { return static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(p)); }
template <typename T>
T* asPtr(SQLULEN value) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(value));
}

// A 32-bit word takes a wider value as its largest one.
uint32_t toWord(SQLULEN value) {
  if (value <= kMaxWord) return static_cast<uint32_t>(value);
  optionChanged();
  return kMaxWord;
}

void setFlag(uint32_t& flags, uint32_t bit, SQLULEN value) { flags = value == 1 ? flags | bit : flags & ~bit; }

// Attributes whose values ODBC names one by one: any other value is
// refused with error 79 and the stored one stays.
int refuseUnknownValue(SQLINTEGER attribute, SQLULEN value) {
  bool known = true;
  switch (attribute) {
    case SQL_ATTR_ASYNC_ENABLE:
    case SQL_ATTR_NOSCAN:
    case SQL_ATTR_RETRIEVE_DATA:
    case SQL_ATTR_METADATA_ID:
    case SQL_ATTR_CURSOR_SCROLLABLE:
      known = value <= 1;
      break;
    case SQL_ATTR_CURSOR_TYPE:
      known = value <= SQL_CURSOR_STATIC;
      break;
    case SQL_ATTR_CONCURRENCY:
      known = value >= SQL_CONCUR_READ_ONLY && value <= SQL_CONCUR_VALUES;
      break;
    case SQL_ATTR_SIMULATE_CURSOR:
      known = value <= SQL_SC_UNIQUE;
      break;
    case SQL_ATTR_CURSOR_SENSITIVITY:
      known = value <= SQL_SENSITIVE;
      break;
    default:
      break;
  }
  if (known) return 0;
  addOdbcError(BASE_ERR_BAD_ATTRIBUTE_VALUE);
  return 1;
}

// What a cursor type and the connection's masks allow of concurrency,
// cursor type and bookmarks; warning 9 when the value changes.
int downgradeOption(BaseConnection* c, uint32_t cursorType, SQLINTEGER attribute, SQLULEN* value) {
  uint32_t mask = 0, granted = 0;
  switch (attribute) {
    case SQL_ATTR_CONCURRENCY:
      if (c->getInfoNumber(SQL_SCROLL_CONCURRENCY, &mask)) return 1;
      if (*value > kMaxWord) return 0;
      granted = downgradeConcurrency(static_cast<uint32_t>(*value), mask);
      break;
    case SQL_ATTR_CURSOR_TYPE:
      if (c->getInfoNumber(SQL_SCROLL_OPTIONS, &mask)) return 1;
      if (*value > kMaxWord) return 0;
      granted = downgradeCursorType(static_cast<uint32_t>(*value), mask, c->staticToKeyset);
      break;
    case SQL_ATTR_USE_BOOKMARKS:
      if (!*value || (BaseStatement::cursorMaskOf(c, cursorType) & kBookmarkBits)) return 0;
      granted = SQL_UB_OFF;
      break;
    default:
      return 0;
  }
  if (granted != *value) {
    optionChanged();
    *value = granted;
  }
  return 0;
}
}  // namespace

// ---- what a connection supports ----

int BaseConnection::getStmtCanDo(SQLINTEGER attribute, SQLULEN* limit) {
  SQLULEN bound = 0;
  SQLULEN maxRowset = maxRowsetSize ? maxRowsetSize : kDefaultMaxRowset;
  bool scrollable = cursorCapabilities[BASE_CURSOR_KEYSET] || cursorCapabilities[BASE_CURSOR_DYNAMIC] ||
                    cursorCapabilities[BASE_CURSOR_STATIC];
  bool supported = true;
  switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT:
      // Every driver bounds a statement's calls by it (0: none).
      bound = queryTimeoutLimit;
      break;
    case SQL_ATTR_MAX_ROWS:
      bound = maxRowsLimit;
      break;
    case SQL_ATTR_MAX_LENGTH:
      bound = maxLengthLimit;
      break;
    case SQL_ATTR_ASYNC_ENABLE:
      supported = hasCap(capAsyncPerStatement) || hasCap(capAsyncPerConnection);
      break;
    case SQL_ROWSET_SIZE:
    case SQL_ATTR_ROW_ARRAY_SIZE:
      bound = maxRowset;
      break;
    case SQL_ATTR_SIMULATE_CURSOR:
      supported = !(hasCap(capNativePosUpdate) && hasCap(capNativePosDelete));
      break;
    case SQL_ATTR_USE_BOOKMARKS:
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
    case SQL_GET_BOOKMARK:
    case SQL_ATTR_CURSOR_SCROLLABLE:
      supported = scrollable;
      break;
    case SQL_ATTR_PARAMSET_SIZE:
      bound = kParamsetLimit;
      break;
    case SQL_ATTR_NOSCAN:
    case SQL_ATTR_ROW_BIND_TYPE:
    case SQL_ATTR_CURSOR_TYPE:
    case SQL_ATTR_CONCURRENCY:
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ATTR_RETRIEVE_DATA:
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
    case SQL_ATTR_PARAM_BIND_TYPE:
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
    case SQL_ATTR_METADATA_ID:
      break;
    default:
      supported = false;
  }
  if (supported && limit) *limit = bound;
  return supported ? 1 : 0;
}

// ---- the store ----

SQLULEN BaseStmtOptions::getOption(const BaseStatement* s, SQLINTEGER attribute) const {
  // s is null for a connection's defaults (no descriptor attributes).
  const bool extendedFetch = s && (s->stmtFlags & BaseStatement::ExtendedFetchRunning) != 0;
  switch (attribute) {
    case SQL_ATTR_MAX_LENGTH:
      return maxLength;
    case SQL_ATTR_QUERY_TIMEOUT:
      return queryTimeout;
    case SQL_ATTR_MAX_ROWS:
      return maxRows;
    case SQL_ATTR_CURSOR_TYPE:
      return cursorType;
    case SQL_ATTR_CONCURRENCY:
      return concurrency;
    case SQL_ROWSET_SIZE:
      return rowsetSize;
    case SQL_ATTR_KEYSET_SIZE:
      return keysetSize;
    case SQL_ATTR_USE_BOOKMARKS:
      return useBookmarks;
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
      return ptrValue(fetchBookmarkPtr);
    case SQL_ATTR_ASYNC_ENABLE:
      return (flags & Async) ? SQL_ASYNC_ENABLE_ON : SQL_ASYNC_ENABLE_OFF;
    case SQL_ATTR_NOSCAN:
      return (flags & NoScan) ? SQL_NOSCAN_ON : SQL_NOSCAN_OFF;
    case SQL_ATTR_RETRIEVE_DATA:
      return (flags & RetrieveData) ? SQL_RD_ON : SQL_RD_OFF;
    case SQL_ATTR_METADATA_ID:
      return (flags & MetadataId) ? SQL_TRUE : SQL_FALSE;
    case SQL_ATTR_CURSOR_SCROLLABLE:
      return cursorType != SQL_CURSOR_FORWARD_ONLY ? SQL_SCROLLABLE : SQL_NONSCROLLABLE;
    case SQL_ATTR_SIMULATE_CURSOR:
      return 0;
    case SQL_ATTR_ROW_BIND_TYPE:
      return s->currentARD->bindType;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
      return ptrValue(s->currentARD->bindOffsetPtr);
    case SQL_ATTR_ROW_OPERATION_PTR:
      return ptrValue(extendedFetch ? s->extendedFetchStatuses : s->currentARD->arrayStatusPtr);
    case SQL_ATTR_ROW_ARRAY_SIZE:
      return s->currentARD->arraySize;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
      return ptrValue(s->currentAPD->bindOffsetPtr);
    case SQL_ATTR_PARAM_BIND_TYPE:
      return s->currentAPD->bindType;
    case SQL_ATTR_PARAM_OPERATION_PTR:
      return ptrValue(extendedFetch ? s->extendedFetchStatuses : s->currentAPD->arrayStatusPtr);
    case SQL_ATTR_PARAMSET_SIZE:
      return s->currentAPD->arraySize;
    case SQL_ATTR_PARAM_STATUS_PTR:
      return ptrValue(extendedFetch ? s->extendedFetchStatuses : s->ipd->arrayStatusPtr);
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
      return ptrValue(s->ipd->rowsProcessedPtr);
    case SQL_ATTR_ROW_STATUS_PTR:
      return ptrValue(extendedFetch ? s->extendedFetchStatuses : s->ird->arrayStatusPtr);
    case SQL_ATTR_ROWS_FETCHED_PTR:
      return ptrValue(s->ird->rowsProcessedPtr);
    case SQL_ATTR_APP_ROW_DESC:
      return ptrValue(s->currentARD);
    case SQL_ATTR_APP_PARAM_DESC:
      return ptrValue(s->currentAPD);
    case SQL_ATTR_IMP_ROW_DESC:
      return ptrValue(s->ird);
    case SQL_ATTR_IMP_PARAM_DESC:
      return ptrValue(s->ipd);
    default:
      return 0;
  }
}

void BaseStmtOptions::setOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER, BaseStatement* s) {
  switch (attribute) {
    case SQL_ATTR_MAX_LENGTH:
      maxLength = toWord(value);
      break;
    case SQL_ATTR_QUERY_TIMEOUT:
      queryTimeout = toWord(value);
      break;
    case SQL_ATTR_MAX_ROWS:
      maxRows = toWord(value);
      break;
    case SQL_ATTR_CURSOR_TYPE:
      cursorType = toWord(value);
      break;
    case SQL_ATTR_CONCURRENCY:
      concurrency = toWord(value);
      break;
    case SQL_ROWSET_SIZE:
      rowsetSize = toWord(value);
      break;
    case SQL_ATTR_USE_BOOKMARKS:
      useBookmarks = toWord(value);
      break;
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
      fetchBookmarkPtr = asPtr<void>(value);
      break;
    case SQL_ATTR_ASYNC_ENABLE:
      setFlag(flags, Async, value);
      break;
    case SQL_ATTR_NOSCAN:
      setFlag(flags, NoScan, value);
      break;
    case SQL_ATTR_RETRIEVE_DATA:
      setFlag(flags, RetrieveData, value);
      break;
    case SQL_ATTR_METADATA_ID:
      setFlag(flags, MetadataId, value);
      break;
    case SQL_ATTR_KEYSET_SIZE:
      flags |= CursorChanged;
      if (value) optionChanged();
      break;
    case SQL_ATTR_SIMULATE_CURSOR:
      if (value) optionChanged();
      break;
    case SQL_ATTR_ROW_BIND_TYPE:
      s->currentARD->bindType = value;
      break;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
      s->currentARD->bindOffsetPtr = asPtr<SQLLEN>(value);
      break;
    case SQL_ATTR_ROW_OPERATION_PTR:
      s->currentARD->arrayStatusPtr = asPtr<SQLUSMALLINT>(value);
      break;
    case SQL_ATTR_ROW_ARRAY_SIZE:
      s->currentARD->arraySize = value;
      break;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
      s->currentAPD->bindOffsetPtr = asPtr<SQLLEN>(value);
      break;
    case SQL_ATTR_PARAM_BIND_TYPE:
      s->currentAPD->bindType = value;
      break;
    case SQL_ATTR_PARAM_OPERATION_PTR:
      s->currentAPD->arrayStatusPtr = asPtr<SQLUSMALLINT>(value);
      break;
    case SQL_ATTR_PARAMSET_SIZE:
      s->currentAPD->arraySize = value;
      break;
    case SQL_ATTR_PARAM_STATUS_PTR:
      s->ipd->arrayStatusPtr = asPtr<SQLUSMALLINT>(value);
      break;
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
      s->ipd->rowsProcessedPtr = asPtr<SQLULEN>(value);
      break;
    case SQL_ATTR_ROW_STATUS_PTR:
      s->ird->arrayStatusPtr = asPtr<SQLUSMALLINT>(value);
      break;
    case SQL_ATTR_ROWS_FETCHED_PTR:
      s->ird->rowsProcessedPtr = asPtr<SQLULEN>(value);
      break;
    case SQL_ATTR_APP_ROW_DESC:
      // A null handle goes back to the statement's own descriptor.
      s->currentARD = value ? asPtr<BaseAXD>(value) : s->implicitARD;
      break;
    case SQL_ATTR_APP_PARAM_DESC:
      s->currentAPD = value ? asPtr<BaseAXD>(value) : s->implicitAPD;
      break;
    default:
      break;
  }
}

// ---- hooks ----

int BaseStatement::getStmtOption(SQLINTEGER attribute, void* value, SQLINTEGER, SQLINTEGER*) {
  if (!connection->getStmtCanDo(attribute, nullptr) ||
      (attribute == SQL_ATTR_ASYNC_ENABLE && connection->hasCap(capAsyncPerConnection))) {
    addOdbcError(BASE_ERR_INVALID_ATTRIBUTE);
    return 1;
  }
  // Integers and pointers alike fill a whole SQLULEN.
  if (value) *static_cast<SQLULEN*>(value) = options.getOption(this, attribute);
  return 0;
}

int BaseStatement::setStmtOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER stringLength) {
  SQLULEN limit = 0;
  if (!connection->getStmtCanDo(attribute, &limit)) {
    addOdbcError(BASE_ERR_INVALID_ATTRIBUTE);
    return 1;
  }
  if (refuseUnknownValue(attribute, value)) return 1;
  if (limit && value > limit) {
    optionChanged();
    value = limit;
  }
  uint32_t mask = 0;
  switch (attribute) {
    case SQL_ATTR_CONCURRENCY:
    case SQL_ATTR_CURSOR_TYPE:
      if (downgradeOption(connection, options.cursorType, attribute, &value)) return 1;
      break;
    case SQL_ATTR_CURSOR_SCROLLABLE:
      if (value && options.cursorType == SQL_CURSOR_FORWARD_ONLY) {
        if (connection->getInfoNumber(SQL_SCROLL_OPTIONS, &mask)) return 1;
        uint32_t type = (mask & (SO_DYNAMIC | SO_MIXED)) ? SQL_CURSOR_DYNAMIC
                        : (mask & SO_KEYSET)             ? SQL_CURSOR_KEYSET_DRIVEN
                        : (mask & SO_STATIC)             ? SQL_CURSOR_STATIC
                                                         : SQL_CURSOR_FORWARD_ONLY;
        if (type == SQL_CURSOR_FORWARD_ONLY) {
          optionChanged();
          return 0;
        }
        return setStmtOption(SQL_ATTR_CURSOR_TYPE, type, stringLength);
      }
      if (!value && options.cursorType != SQL_CURSOR_FORWARD_ONLY)
        return setStmtOption(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY, stringLength);
      return 0;
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC: {
      BaseDescriptor* d = asPtr<BaseDescriptor>(value);
      BaseDescriptor* own = attribute == SQL_ATTR_APP_ROW_DESC ? implicitARD : implicitAPD;
      if (d && d->isImplicit() && d != own) {
        addOdbcError(BASE_ERR_IMPLICIT_DESC);
        return 1;
      }
      if (attribute == SQL_ATTR_APP_ROW_DESC) stmtFlags |= ExplicitARD;
      break;
    }
    case SQL_ATTR_USE_BOOKMARKS:
      if (value > SQL_UB_VARIABLE) {
        optionChanged();
        return 0;
      }
      if (downgradeOption(connection, options.cursorType, attribute, &value)) return 1;
      break;
    default:
      break;
  }
  options.setOption(attribute, value, stringLength, this);
  return 0;
}

int BaseStatement::setScrollOptions(uint16_t concurrency, SQLLEN keyset, uint16_t rowsetSize) {
  uint32_t concurrencyMask = 0, scrollMask = 0;
  if (connection->getInfoNumber(SQL_SCROLL_CONCURRENCY, &concurrencyMask) ||
      connection->getInfoNumber(SQL_SCROLL_OPTIONS, &scrollMask))
    return 1;
  static const uint32_t kConcurrencyBit[] = {0, CONCUR_READ_ONLY_BIT, CONCUR_LOCK_BIT, CONCUR_ROWVER_BIT,
                                             CONCUR_VALUES_BIT};
  uint32_t scrollBit = 0, cursorType = SQL_CURSOR_FORWARD_ONLY;
  switch (keyset) {
    case SQL_SCROLL_FORWARD_ONLY:
      scrollBit = SO_FORWARD;
      break;
    case SQL_SCROLL_KEYSET_DRIVEN:
      scrollBit = SO_KEYSET;
      cursorType = SQL_CURSOR_KEYSET_DRIVEN;
      break;
    case SQL_SCROLL_DYNAMIC:
      scrollBit = SO_DYNAMIC;
      cursorType = SQL_CURSOR_DYNAMIC;
      break;
    case SQL_SCROLL_STATIC:
      scrollBit = SO_STATIC;
      cursorType = SQL_CURSOR_STATIC;
      break;
    default:
      // A keyset size: mixed cursors.
      if (keyset >= 2 && static_cast<SQLULEN>(keyset) <= kMaxWord) {
        scrollBit = SO_MIXED;
        cursorType = SQL_CURSOR_KEYSET_DRIVEN;
      }
      break;
  }
  if (concurrency < 1 || concurrency > 4 || !(concurrencyMask & kConcurrencyBit[concurrency]) || !scrollBit ||
      !(scrollMask & scrollBit)) {
    addOdbcError(BASE_ERR_INVALID_ATTRIBUTE);
    return 1;
  }
  options.concurrency = concurrency;
  options.cursorType = cursorType;
  options.keysetSize = scrollBit == SO_MIXED ? static_cast<uint32_t>(keyset) : 0;
  options.rowsetSize = rowsetSize;
  currentARD->arraySize = rowsetSize;
  options.flags |= BaseStmtOptions::CursorChanged;
  return 0;
}

// ---- the ODBC entries ----

#if WD_BASE_UTF16
SQLRETURN BaseStatement::SQLGetStmtAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                         SQLINTEGER* stringLength) {
#else
SQLRETURN BaseStatement::wideGetStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                         SQLINTEGER* stringLength) {
#endif
  if (standardEntrance(SQL_API_SQLGETSTMTOPTION)) return standardExit(SQL_ERROR);
  if (attribute == SQL_GET_BOOKMARK || attribute == SQL_ROW_NUMBER) {
    if (state != STMT_CURSOR_OPEN || currentRow == 0 || currentRow == 0xFFFFFFFFu) {
      addOdbcError(BASE_ERR_CURSOR_STATE);
      return standardExit(SQL_ERROR);
    }
    uint16_t status = getRowStatus(rowInRowset);
    if (status == SQL_ROW_DELETED || status == SQL_ROW_NOROW || status == SQL_ROW_ERROR) {
      addOdbcError(BASE_ERR_CURSOR_POSITION);
      return standardExit(SQL_ERROR);
    }
  }
  SQLULEN number = 0;
  bool direct = false;
  if (attribute == SQL_GET_BOOKMARK) {
    if (options.useBookmarks == SQL_UB_OFF) {
      addOdbcError(BASE_ERR_CANNOT_SET_NOW);
      return standardExit(SQL_ERROR);
    }
    if (cursorMask() & kBookmarkIsRowNumber) {
      number = currentRow + rowInRowset;
      direct = true;
    }
  } else if (attribute == SQL_ROW_NUMBER) {
    number = (stmtFlags & RowNumberValid) ? currentRow + rowInRowset : 0;
    direct = true;
  }
  if (direct) {
    if (value) *static_cast<SQLULEN*>(value) = number;
    return standardExit(SQL_SUCCESS);
  }
  return standardExit(getStmtOption(attribute, value, bufferLength, stringLength) ? SQL_ERROR : SQL_SUCCESS);
}

#if WD_BASE_UTF16
SQLRETURN BaseStatement::SQLSetStmtAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) {
#else
SQLRETURN BaseStatement::wideSetStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) {
#endif
  if (standardEntrance(SQL_API_SQLSETSTMTATTR)) return standardExit(SQL_ERROR);
  const SQLULEN number = ptrValue(value);
  int failed = 0;
  switch (attribute) {
    case BASE_ATTR_DRIVER_1041:
    case BASE_ATTR_DRIVER_1042:
    case BASE_ATTR_DRIVER_1045:
      failed = connection->startTransactionIfNecessary() || setStmtOption(attribute, number, stringLength);
      break;
    case BASE_ATTR_NUM_ROWS: {
      // Its target is 32-bit whatever SQLULEN is.
      SQLULEN rows = 0;
      failed = getNumRowsCached(&rows);
      if (!failed && value) *static_cast<uint32_t*>(value) = static_cast<uint32_t>(rows);
      break;
    }
    case BASE_ATTR_PERSIST_XML:
    case BASE_ATTR_PERSIST_MODE:
      if (options.cursorType != SQL_CURSOR_STATIC) {
        addOdbcError(BASE_ERR_GENERAL, BASE_MSG_XML_NEEDS_STATIC);
        failed = 1;
      } else if (state != STMT_EXECUTED && state != STMT_CURSOR_OPEN) {
        addOdbcError(BASE_ERR_CURSOR_STATE);
        failed = 1;
      } else if (attribute == BASE_ATTR_PERSIST_XML) {
        // The file name is text.
        failed = baseCheckInLength(stringLength) || persistAsXML(value, stringLength);
      } else {
        xmlPersistMode = static_cast<int32_t>(number);
      }
      break;
    case SQL_ATTR_ASYNC_ENABLE:
      if (connection->hasCap(capAsyncPerConnection)) {
        addOdbcError(BASE_ERR_INVALID_ATTRIBUTE);
        failed = 1;
        break;
      }
      failed = setStmtOption(attribute, number, stringLength);
      break;
    default:
      failed = setStmtOption(attribute, number, stringLength);
      break;
  }
  return standardExit(failed ? SQL_ERROR : SQL_SUCCESS);
}

SQLRETURN BaseStatement::SQLSetScrollOptions(SQLUSMALLINT concurrency, SQLLEN keyset, SQLUSMALLINT rowsetSize) {
  if (standardEntrance(SQL_API_SQLSETSCROLLOPTIONS)) return standardExit(SQL_ERROR);
  return standardExit(setScrollOptions(concurrency, keyset, rowsetSize) ? SQL_ERROR : SQL_SUCCESS);
}

// ---- statement attributes set on a connection ----

int BaseConnection::setDefaultStmtOption(SQLINTEGER attribute, SQLULEN value) {
  SQLULEN limit = 0;
  if (!getStmtCanDo(attribute, &limit)) {
    addOdbcError(BASE_ERR_INVALID_ATTRIBUTE);
    return 1;
  }
  if (refuseUnknownValue(attribute, value)) return 1;
  if (limit && value > limit) {
    addOdbcWarning(BASE_ERR_OPTION_CHANGED, BASE_MSG_STMT_LIMIT);
    value = limit;
  }
  if (attribute == SQL_ATTR_USE_BOOKMARKS && value > SQL_UB_VARIABLE) {
    optionChanged();
    return 0;
  }
  if (downgradeOption(this, stmtDefaults.cursorType, attribute, &value)) return 1;
  stmtDefaults.setOption(attribute, value, 0, nullptr);
  if (attribute == SQL_ATTR_CONCURRENCY) defaultConcurrency = static_cast<int32_t>(stmtDefaults.concurrency);
  // Every open statement takes the stored value; the first failure counts.
  const SQLULEN stored = stmtDefaults.getOption(nullptr, attribute);
  // Each under its own lock: another thread may be using it.
  return baseVisitStatements(this, nullptr, [&](BaseStatement* s) { return s->setStmtOption(attribute, stored, 0); });
}
