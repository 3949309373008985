// Column binding and result description: SQLBindCol and the release of
// bindings, SQLNumResultCols and the describe step every describe path
// runs first, SQLDescribeColW, SQLColAttributeW, and the size helpers that
// the catalog results share.
#include <cstring>
#include <initializer_list>

#include "baseconn.h"
#include "basecvt.h"
#include "basestmt.h"
#include "basestr.h"

namespace {
// WORKAROUNDS2 bit: ODBC 3 applications bind date and time columns with
// the ODBC 2 codes too.
const uint32_t kOdbc2DateCodes = 0x800;
// Error of a code that is no C type.
const uint16_t kErrBadCType = 81;

// Types whose size is a length in characters or bytes.
bool isSized(int16_t t) { return baseIsCharacterType(t) || baseIsBinaryType(t) || baseIsGraphicType(t); }

bool hasText(const BaseTextTraits::Unit* t) { return t && t[0]; }

bool odbc2(const BaseConnection* c) { return c->env && c->env->odbc2Behaviour; }

// ODBC 2 applications see the date and time types by their old codes.
int16_t reportedType(const BaseConnection* c, int16_t t) {
  return odbc2(c) && baseIsDateTimeType(t) ? static_cast<int16_t>(t - 82) : t;
}

// The arguments of a describe call, in push order: the saved ones replace
// them when the call resumes an asynchronous describe.
struct SavedArgs {
  uintptr_t values[6];
  unsigned count;
  SavedArgs(BaseStatement* s, std::initializer_list<uintptr_t> args) : values{}, count(0) {
    for (uintptr_t v : args) values[count++] = v;
    if (s->stmtFlags & BaseStatement::AsyncPending)
      for (unsigned i = count; i-- > 0;) values[i] = s->popArgument();
  }
  template <typename T>
  T as(unsigned i) const {
    return (T)(values[i]);
  }
};

// The describe step of an entry point: 0 to go on with *count visible
// columns (none: error 16 where columns are needed); else the call ends
// with *rc, and a describe still pending keeps the arguments.
int describeStep(BaseStatement* s, const SavedArgs& a, bool needColumns, uint16_t* count, SQLRETURN* rc) {
  *rc = SQL_ERROR;
  if (s->getNumResultCols(count)) return 1;
  if (s->stmtFlags & BaseStatement::AsyncPending) {
    for (unsigned i = 0; i < a.count; i++)
      if (s->pushArgument(a.values[i])) return 1;
    *rc = SQL_STILL_EXECUTING;
    return 1;
  }
  if (needColumns && !*count) {
    addOdbcError(BASE_ERR_NO_RESULT_COLUMNS);
    return 1;
  }
  return 0;
}

// A column number above the visible count, or the bookmark column while
// bookmarks are off: error 19.
bool outOfRange(const BaseStatement* s, uint16_t column, uint16_t count, const BaseRecord* r) {
  if (column <= count && r && (column || s->options.useBookmarks != SQL_UB_OFF)) return false;
  addOdbcError(BASE_ERR_BAD_DESC_INDEX);
  return true;
}
}  // namespace

SQLLEN baseBoundOctetLength(int16_t cType, SQLLEN given, int16_t* code) {
  switch (cType) {
    case SQL_C_UTINYINT:
    case SQL_C_STINYINT:
    case SQL_C_BIT:
    case SQL_C_TINYINT:
      return 1;
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
    case SQL_C_SHORT:
      return 2;
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_LONG:
    case SQL_C_FLOAT:
      return 4;
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
    case SQL_C_DOUBLE:
      return 8;
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
      *code = static_cast<int16_t>(cType - 90);
      return 6;
    case SQL_C_TYPE_TIMESTAMP:
      *code = SQL_CODE_TIMESTAMP;
      return 16;
    case SQL_C_GUID:
      return 16;
    case SQL_C_NUMERIC:
      return sizeof(SQL_NUMERIC_STRUCT);
    default:
      if (baseIsIntervalType(cType)) {
        *code = static_cast<int16_t>(cType - 100);
        return 28;
      }
      return given;
  }
}

// ---- size helpers ----

int32_t deducePrecision(int16_t type, int32_t precision, uint16_t signedness, int binaryPrecision) {
  switch (type) {
    case SQL_GUID:
      return 16;
    case SQL_BIT:
      return 1;
    case SQL_TINYINT:
      return 3;
    case SQL_BIGINT:
      return signedness == 2 ? precision : signedness ? 20 : 19;
    case SQL_INTEGER:
    case SQL_TYPE_DATE:
      return 10;
    case SQL_SMALLINT:
      return 5;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return binaryPrecision ? 53 : 15;
    case SQL_REAL:
      return binaryPrecision ? 24 : 7;
    default:
      return precision;
  }
}

int32_t deduceLength(int16_t type, int32_t precision, int16_t scale, int32_t given) {
  if (isSized(type)) return precision;
  if (baseIsIntervalType(type)) return 28;
  switch (type) {
    case SQL_GUID:
      return 38;
    case SQL_BIT:
    case SQL_TINYINT:
      return 1;
    case SQL_BIGINT:
      return 20;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      if (given) return given;
      return scale > 0 ? precision + 2 : precision + 1 - scale;
    case SQL_INTEGER:
    case SQL_REAL:
      return 4;
    case SQL_SMALLINT:
      return 2;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return 8;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
      return 6;
    case SQL_TYPE_TIMESTAMP:
      return 16;
    default:
      return given;
  }
}

int32_t deduceScale(int16_t type, int16_t scale) {
  if (isSized(type)) return BASE_SIZE_NOT_APPLICABLE;
  switch (type) {
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
    case SQL_TYPE_DATE:
      return BASE_SIZE_NOT_APPLICABLE;
    case SQL_GUID:
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_INTEGER:
    case SQL_SMALLINT:
      return 0;
    default:
      return scale;
  }
}

int32_t deduceRadix(int16_t type, int16_t radix, int binaryPrecision) {
  if (isSized(type) || type == SQL_GUID || baseIsDateTimeType(type)) return BASE_SIZE_NOT_APPLICABLE;
  const int32_t r = baseTypeRadix(type, binaryPrecision);
  return r ? r : radix;
}

// ---- binding ----

SQLRETURN BaseStatement::SQLBindCol(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                                    SQLLEN* indicator) {
  if (standardEntrance(SQL_API_SQLBINDCOL)) return standardExit(SQL_ERROR);
  const BaseConnection* c = connection;
  if (!BaseIsValidCType(cType)) {
    addOdbcError(kErrBadCType);
    return standardExit(SQL_ERROR);
  }
  if (bufferLength < 0) {
    addOdbcError(BASE_ERR_INVALID_LENGTH);
    return standardExit(SQL_ERROR);
  }
  if (column == 0 && !c->cursorCapabilities[BASE_CURSOR_KEYSET] && !c->cursorCapabilities[BASE_CURSOR_DYNAMIC] &&
      !c->cursorCapabilities[BASE_CURSOR_STATIC]) {
    addOdbcError(BASE_ERR_INVALID_ATTRIBUTE);
    return standardExit(SQL_ERROR);
  }
  BaseAXD* ard = currentARD;
  if (column > ard->getCount() && ard->setCount(column)) return standardExit(SQL_ERROR);
  stmtFlags |= BindingsChanged;
  BaseAXDRecord* r = ard->axdRecord(column);
  if (!value) {
    if (unbindFlds()) return standardExit(SQL_ERROR);
    r->dataPtr = nullptr;
    uint16_t highest = ard->getCount();
    while (highest > 0 && !ard->record(highest)->dataPtr) highest--;
    highestBoundColumn = highest;
    return standardExit(SQL_SUCCESS);
  }
  if (cType >= SQL_C_DATE && cType <= SQL_C_TIMESTAMP && (odbc2(c) || (c->workarounds2 & kOdbc2DateCodes)))
    cType = static_cast<SQLSMALLINT>(cType + 82);
  int16_t code = r->intervalCode;
  const SQLLEN octets = baseBoundOctetLength(cType, bufferLength, &code);
  r->intervalCode = code;
  r->type = r->appType = cType;
  r->dataPtr = value;
  r->octetLengthPtr = r->indicatorPtr = indicator;
  r->changed = 1;
  r->octetLength = octets;
  r->precision = static_cast<int16_t>(octets);
  if (column > highestBoundColumn) highestBoundColumn = column;
  return standardExit(SQL_SUCCESS);
}

int BaseStatement::freeBindings() {
  if (literalProcDescriptor) cleanUpLiteralStoredProcIPD();
  if (unbindFlds()) return 1;
  BaseAXD* ard = currentARD;
  for (uint16_t i = 0; i < ard->getRecordCount(); i++) {
    BaseRecord* r = ard->record(i);
    r->dataPtr = nullptr;
    r->indicatorPtr = nullptr;
    r->octetLengthPtr = nullptr;
  }
  highestBoundColumn = 0;
  stmtFlags &= ~BindingsChanged;
  return 0;
}

// ---- describing ----

int BaseStatement::getNumResultCols(uint16_t* count) {
  if (!(stmtFlags & ColumnsDescribed)) {
    if (calcNumResultCols()) return 1;
    if (stmtFlags & AsyncPending) return 0;
    calcPrecisionAndScale();
  }
  *count = resultColumns > hiddenColumns ? static_cast<uint16_t>(resultColumns - hiddenColumns) : 0;
  return 0;
}

int BaseStatement::calcPrecisionAndScale() {
  const BaseConnection* c = connection;
  const bool binary = c->reportBinaryPrecision;
  const bool graphic = c->hasCap(capGraphicAsChar);
  for (uint16_t i = 1; i <= resultColumns; i++) {
    BaseRecord* r = ird->record(i);
    if (!r) break;
    const int16_t t = r->type;
    if (isSized(t) && (graphic || !baseIsGraphicType(t))) {
      r->scale = 0;
      continue;
    }
    switch (t) {
      case 0:
        r->scale = 0;
        break;
      case SQL_INTEGER:
      case SQL_TYPE_DATE:
      case SQL_SMALLINT:
      case SQL_FLOAT:
      case SQL_DOUBLE:
      case SQL_REAL:
      case SQL_GUID:
      case SQL_BIT:
      case SQL_TINYINT:
        r->precision = static_cast<int16_t>(deducePrecision(t, r->precision, 0, binary));
        r->scale = 0;
        break;
      case SQL_BIGINT:
        r->precision = (r->flags & BaseRecord::FlagUnsigned) ? 20 : 19;
        r->scale = 0;
        break;
      default:
        break;
    }
  }
  return 0;
}

SQLRETURN BaseStatement::SQLNumResultCols(SQLSMALLINT* count) {
  if (standardEntrance(SQL_API_SQLNUMRESULTCOLS)) return standardExit(SQL_ERROR);
  const SavedArgs a(this, {reinterpret_cast<uintptr_t>(count)});
  count = a.as<SQLSMALLINT*>(0);
  if (!count) return standardExit(SQL_SUCCESS);
  uint16_t n = 0;
  SQLRETURN rc;
  if (describeStep(this, a, false, &n, &rc)) return standardExit(rc);
  *count = static_cast<SQLSMALLINT>(n);
  return standardExit(SQL_SUCCESS);
}

#if WD_BASE_UTF16
SQLRETURN BaseStatement::SQLDescribeColW(SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                         SQLSMALLINT* nameLength, SQLSMALLINT* sqlType, SQLULEN* columnSize,
                                         SQLSMALLINT* digits, SQLSMALLINT* nullable) {
#else
SQLRETURN BaseStatement::wideDescribeCol(SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                         SQLSMALLINT* nameLength, SQLSMALLINT* sqlType, SQLULEN* columnSize,
                                         SQLSMALLINT* digits, SQLSMALLINT* nullable) {
#endif
  if (standardEntrance(SQL_API_SQLDESCRIBECOL)) return standardExit(SQL_ERROR);
  if (bufferLength < 0) {
    addOdbcError(BASE_ERR_INVALID_LENGTH);
    return standardExit(SQL_ERROR);
  }
  // The name's buffer is not saved: a resumed call writes into its own.
  const SavedArgs a(this, {column, reinterpret_cast<uintptr_t>(sqlType), reinterpret_cast<uintptr_t>(columnSize),
                           reinterpret_cast<uintptr_t>(digits), reinterpret_cast<uintptr_t>(nullable)});
  column = a.as<SQLUSMALLINT>(0);
  sqlType = a.as<SQLSMALLINT*>(1);
  columnSize = a.as<SQLULEN*>(2);
  digits = a.as<SQLSMALLINT*>(3);
  nullable = a.as<SQLSMALLINT*>(4);
  BaseOutString out(name, bufferLength, nameLength);
  // Bytes of the name buffer, at the full width of the argument.
  out.bufferLength = static_cast<SQLLEN>(bufferLength) * 2;
  uint16_t count = 0;
  SQLRETURN rc;
  if (describeStep(this, a, true, &count, &rc)) return standardExit(rc);
  const auto* r = static_cast<const BaseIRDRecord*>(ird->record(column));
  if (outOfRange(this, column, count, r)) return standardExit(SQL_ERROR);
  BaseWideText text;
  baseIrdName(text, r, column, BASE_NAME_ONLY, true);
  out.setValueW(text.data, text.units);
  if (sqlType) *sqlType = reportedType(connection, r->type);
  if (columnSize)
    *columnSize = static_cast<SQLULEN>(isSized(r->type) && r->length ? r->length : static_cast<SQLLEN>(r->precision));
  if (digits) *digits = r->intervalCode == SQL_CODE_TIMESTAMP && r->scale < 0 ? 0 : r->scale;
  if (nullable) *nullable = r->nullable;
  return standardExit(SQL_SUCCESS);
}

#if WD_BASE_UTF16
SQLRETURN BaseStatement::SQLColAttributeW(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER textBuffer,
                                          SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* number) {
#else
SQLRETURN BaseStatement::wideColAttribute(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER textBuffer,
                                          SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* number) {
#endif
  if (standardEntrance(SQL_API_SQLCOLATTRIBUTE)) return standardExit(SQL_ERROR);
  const SavedArgs a(this, {column, field, reinterpret_cast<uintptr_t>(textBuffer),
                           reinterpret_cast<uintptr_t>(stringLength), reinterpret_cast<uintptr_t>(number),
                           static_cast<uint16_t>(bufferLength)});
  column = a.as<SQLUSMALLINT>(0);
  field = a.as<SQLUSMALLINT>(1);
  textBuffer = a.as<SQLPOINTER>(2);
  stringLength = a.as<SQLSMALLINT*>(3);
  number = a.as<SQLLEN*>(4);
  bufferLength = static_cast<SQLSMALLINT>(a.as<uint16_t>(5));
  BaseOutString out(textBuffer, bufferLength, stringLength, zuCPUTF16);
  uint16_t count = 0;
  SQLRETURN rc;
  if (describeStep(this, a, true, &count, &rc)) return standardExit(rc);
  if (field == SQL_DESC_COUNT) {
    if (number) *number = count;
    return standardExit(SQL_SUCCESS);
  }
  const BaseConnection* c = connection;
  if (odbc2(c) && field == SQL_DESC_TYPE) field = 1902;
  auto* r = static_cast<BaseIRDRecord*>(ird->record(column));
  if (outOfRange(this, column, count, r)) return standardExit(SQL_ERROR);
  const int16_t t = r->type;
  SQLLEN value = 0;
  BaseWideText text;
  bool isText = false;
  switch (field) {
    case SQL_COLUMN_TYPE:
      value = reportedType(c, t);
      break;
    case SQL_COLUMN_LENGTH:
      if (isSized(t)) {
        value = r->length;
      } else {
        value = deduceLength(t, r->precision, r->scale, 0);
        if ((t == SQL_NUMERIC || t == SQL_DECIMAL) && (r->flags & (BaseRecord::FlagUnsigned | BaseRecord::FlagNoSign)))
          value--;
      }
      break;
    case SQL_COLUMN_PRECISION:
      value = isSized(t) ? r->length : r->precision;
      break;
    case SQL_COLUMN_SCALE:
    case SQL_DESC_SCALE:
      value = t == SQL_TYPE_TIMESTAMP && r->scale < 0 ? 0 : r->scale;
      break;
    case SQL_DESC_UPDATABLE:
      // A column without any name cannot be written back.
      if (!hasText(r->name) && !hasText(r->baseColumnName)) r->updatable = SQL_ATTR_READONLY;
      value = r->updatable;
      break;
    case SQL_DESC_LENGTH:
      if (t) baseRecordNumber(r, field, &value);
      break;
    case 1903:
      value = r->driverValue2;
      break;
    default:
      if (baseRecordNumber(r, static_cast<int16_t>(field), &value)) break;
      isText = baseRecordText(r, column, static_cast<int16_t>(field), text);
      if (!isText) return standardExit(nonStdColAttributes(column, field, &out, number) ? SQL_ERROR : SQL_SUCCESS);
      break;
  }
  if (isText)
    out.setValue(text.data, text.units * 2, 1, 2);
  else if (number)
    *number = value;
  return standardExit(SQL_SUCCESS);
}

// ---- hook defaults ----

int BaseStatement::calcNumResultCols() {
  // A positioned UPDATE or DELETE has no result columns; the driver layer
  // describes every other statement.
  if (scanPositioned) {
    resultColumns = 0;
    stmtFlags |= ColumnsDescribed;
  }
  return 0;
}

int BaseStatement::nonStdColAttributes(uint16_t, uint16_t, BaseOutString*, SQLLEN*) {
  addOdbcError(BASE_ERR_BAD_DESC_FIELD);
  return 1;
}

int BaseStatement::bindFld(uint16_t) { return 0; }
int BaseStatement::unbindFlds() { return 0; }
