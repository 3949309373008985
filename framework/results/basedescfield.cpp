// Descriptor fields: SQLGetDescFieldW, SQLSetDescFieldW, SQLGetDescRecW and
// SQLSetDescRec by the kind of descriptor, the rules that keep type,
// concise type and interval code consistent, and the display size.
#include <cstdio>
#include <cstring>

#include "baseconn.h"
#include "basedesc.h"
#include "basestmt.h"
#include "basestr.h"
#include "zuconvert.h"
#include "zumemory.h"

namespace {
// WORKAROUNDS bit: unnamed result columns are called "C" and their number.
const uint32_t kNameUnnamedColumns = 0x40;

// The kinds a field exists on.
enum : uint8_t { App = 1, Ird = 2, Ipd = 4, Impl = Ird | Ipd, All = App | Impl };
// How a value goes out.
enum Width : uint8_t { W16, W32, WLen, WPtr, WText };

struct FieldInfo {
  int16_t id;
  uint8_t kinds;
  Width width;
  bool header;
};

const FieldInfo kFields[] = {
    {SQL_DESC_CONCISE_TYPE, All, W16, false},
    {SQL_DESC_DISPLAY_SIZE, Ird, WLen, false},
    {SQL_DESC_UNSIGNED, Impl, W16, false},
    {SQL_DESC_FIXED_PREC_SCALE, Impl, W16, false},
    {SQL_DESC_UPDATABLE, Ird, W16, false},
    {SQL_DESC_AUTO_UNIQUE_VALUE, Ird, W32, false},
    {SQL_DESC_CASE_SENSITIVE, Impl, W32, false},
    {SQL_DESC_SEARCHABLE, Ird, W16, false},
    {SQL_DESC_TYPE_NAME, Impl, WText, false},
    {SQL_DESC_TABLE_NAME, Ird, WText, false},
    {SQL_DESC_SCHEMA_NAME, Ird, WText, false},
    {SQL_DESC_CATALOG_NAME, Ird, WText, false},
    {SQL_DESC_LABEL, Ird, WText, false},
    {SQL_DESC_ARRAY_SIZE, App, WLen, true},
    {SQL_DESC_ARRAY_STATUS_PTR, All, WPtr, true},
    {SQL_DESC_BASE_COLUMN_NAME, Ird, WText, false},
    {SQL_DESC_BASE_TABLE_NAME, Ird, WText, false},
    {SQL_DESC_BIND_OFFSET_PTR, App, WPtr, true},
    {SQL_DESC_BIND_TYPE, App, W32, true},
    {SQL_DESC_DATETIME_INTERVAL_PRECISION, All, W32, false},
    {SQL_DESC_LITERAL_PREFIX, Ird, WText, false},
    {SQL_DESC_LITERAL_SUFFIX, Ird, WText, false},
    {SQL_DESC_LOCAL_TYPE_NAME, Impl, WText, false},
    {SQL_DESC_MAXIMUM_SCALE, Ird, W16, false},
    {SQL_DESC_MINIMUM_SCALE, Ird, W16, false},
    {SQL_DESC_NUM_PREC_RADIX, All, W32, false},
    {SQL_DESC_PARAMETER_TYPE, Ipd, W16, false},
    {SQL_DESC_ROWS_PROCESSED_PTR, Impl, WPtr, true},
    {SQL_DESC_ROWVER, Impl, W16, false},
    {SQL_DESC_COUNT, All, W16, true},
    {SQL_DESC_TYPE, All, W16, false},
    {SQL_DESC_LENGTH, All, WLen, false},
    {SQL_DESC_OCTET_LENGTH_PTR, App, WPtr, false},
    {SQL_DESC_PRECISION, All, W16, false},
    {SQL_DESC_SCALE, All, W16, false},
    {SQL_DESC_DATETIME_INTERVAL_CODE, All, W16, false},
    {SQL_DESC_NULLABLE, All, W16, false},
    {SQL_DESC_INDICATOR_PTR, App, WPtr, false},
    {SQL_DESC_DATA_PTR, App, WPtr, false},
    {SQL_DESC_NAME, All, WText, false},
    {SQL_DESC_UNNAMED, Impl, W16, false},
    {SQL_DESC_OCTET_LENGTH, All, WLen, false},
    {SQL_DESC_ALLOC_TYPE, All, W16, false},
    {1902, Ird, W16, false},
};

const FieldInfo* findField(SQLSMALLINT id) {
  for (const FieldInfo& f : kFields)
    if (f.id == id) return &f;
  return nullptr;
}

uint8_t kindBit(const BaseDescriptor* d) {
  if (!d->isImplementation()) return App;
  return d->rowFlag ? Ird : Ipd;
}

bool graphicAsChar(const BaseDescriptor* d) { return d->connection->hasCap(capGraphicAsChar); }

int16_t dateTimeFromCode(int16_t code) {
  return code == SQL_CODE_DATE ? SQL_TYPE_DATE : code == SQL_CODE_TIME ? SQL_TYPE_TIME : SQL_TYPE_TIMESTAMP;
}
int16_t intervalFromCode(int16_t code) {
  return code >= 1 && code <= 13 ? static_cast<int16_t>(100 + code) : SQL_INTERVAL_YEAR;
}

// TYPE or CONCISE_TYPE set to v: the concise type from the code, or the
// code from the concise type; fixed character types reset length and
// precision.
void applyType(BaseRecord* r, int16_t v, bool graphic) {
  if (v == SQL_DATETIME) {
    r->type = dateTimeFromCode(r->intervalCode);
  } else if (v == SQL_INTERVAL) {
    r->type = intervalFromCode(r->intervalCode);
  } else {
    r->type = v;
    if (baseIsDateTimeType(v)) r->intervalCode = static_cast<int16_t>(v - 90);
    if (baseIsIntervalType(v)) r->intervalCode = static_cast<int16_t>(v - 100);
    if (v == SQL_CHAR || v == SQL_VARCHAR || v == SQL_WCHAR || v == SQL_WVARCHAR || (graphic && baseIsGraphicType(v))) {
      r->length = 1;
      r->precision = 0;
    }
  }
}

// The application's view follows the type; the bindings are validated anew.
void afterTypeChange(BaseDescriptor* d, BaseRecord* r) {
  if (!d->isApplication()) return;
  static_cast<BaseAXDRecord*>(r)->appType = r->type;
  static_cast<BaseAXD*>(d)->freeStmtBound();
}

void invalidate(BaseDescriptor* d) {
  if (d->isApplication()) static_cast<BaseAXD*>(d)->freeStmtBound();
}

BaseStatement* irdStatement(const BaseDescriptor* d) {
  return d->kind == BaseDescriptor::KindIRD ? static_cast<const BaseIXD*>(d)->statement : nullptr;
}

// The IRD getters need a prepared or executed statement, described.
int describeIrd(BaseDescriptor* d) {
  if (d->kind != BaseDescriptor::KindIRD) return 0;
  BaseStatement* s = irdStatement(d);
  if (!s || s->state == STMT_ALLOCATED) {
    addOdbcError(BASE_ERR_STMT_NOT_PREPARED);
    return 1;
  }
  uint16_t count = 0;
  return s->getNumResultCols(&count);
}

SQLSMALLINT flagValue(uint32_t flags, uint32_t bit) { return (flags & bit) ? SQL_TRUE : SQL_FALSE; }

// A text field: the byte length reported; copied whole when it fits with
// its terminator, else cut to whole units. True when it was cut.
bool putTextField(const BaseWideText& text, SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
  const uint64_t bytes = static_cast<uint64_t>(text.units) * 2;
  if (stringLength) *stringLength = static_cast<SQLINTEGER>(bytes);
  if (!value) return false;
  if (bufferLength <= 0) return true;
  auto* out = static_cast<unsigned char*>(value);
  uint64_t units = text.units;
  bool cut = false;
  if (bytes + 1 >= static_cast<uint64_t>(bufferLength)) {
    cut = true;
    if (bufferLength < 2) return cut;
    units = static_cast<uint64_t>(bufferLength) / 2 - 1;
  }
  // The application's buffer need not be aligned for UTF-16 units.
  if (units) memcpy(out, text.data, units * 2);
  out[units * 2] = 0;
  out[units * 2 + 1] = 0;
  return cut;
}

template <typename T>
void putNumber(SQLPOINTER value, T n) {
  if (value) memcpy(value, &n, sizeof n);
}

int16_t smallArg(SQLPOINTER value) { return static_cast<int16_t>(reinterpret_cast<intptr_t>(value)); }
}  // namespace

// ---- texts ----

BaseWideText::~BaseWideText() { ramFree(owned); }

void BaseWideText::clear() {
  ramFree(owned);
  owned = nullptr;
  data = local;
  local[0] = 0;
  units = 0;
}

void BaseWideText::set(const unsigned short* text) {
  clear();
  if (!text) return;
  data = text;
  while (text[units]) units++;
}

#if !WD_BASE_UTF16
void BaseWideText::set(const unsigned char* text) {
  clear();
  if (!text || !*text) return;
  ZUSIZE_T need = 0;
  uxUTF8ToUTF16ReqLen(nullptr, 0, text, -1, &need, 0);
  owned = static_cast<unsigned short*>(ramMalloc((need + 1) * sizeof(unsigned short)));
  if (!owned) {
    ramAddMemoryError();
    return;
  }
  ZUSIZE_T written = 0;
  uxUTF8ToUTF16(owned, need + 1, text, -1, &written, 0);
  owned[written < need ? written : need] = 0;
  data = owned;
  while (owned[units]) units++;
}
#endif

void BaseWideText::setColumnNumber(uint16_t column) {
  clear();
  char digits[8];
  int n = snprintf(digits, sizeof digits, "C%u", static_cast<unsigned>(column));
  for (int i = 0; i < n; i++) local[i] = static_cast<unsigned char>(digits[i]);
  local[n] = 0;
  units = static_cast<uint32_t>(n);
}

void baseIrdName(BaseWideText& out, const BaseIRDRecord* r, uint16_t column, BaseNameOrder order, bool synthesize) {
  const bool hasName = r->name && r->name[0];
  const bool hasBase = r->baseColumnName && r->baseColumnName[0];
  if (order == BASE_BASE_FIRST && hasBase)
    out.set(r->baseColumnName);
  else if (hasName)
    out.set(r->name);
  else if (order == BASE_NAME_FIRST && hasBase)
    out.set(r->baseColumnName);
  else if (synthesize && !hasBase && (r->owner->connection->workarounds & kNameUnnamedColumns))
    out.setColumnNumber(column);
  else
    out.set(static_cast<const unsigned short*>(nullptr));
}

unsigned short* BaseWideText::reserve(uint32_t n) {
  clear();
  owned = static_cast<unsigned short*>(ramMalloc((static_cast<size_t>(n) + 1) * sizeof(unsigned short)));
  if (!owned) ramAddMemoryError();
  else owned[0] = 0;
  return owned;
}

void BaseWideText::takeReserved() {
  if (!owned) return;
  data = owned;
  units = 0;
  while (owned[units]) units++;
}

// ---- what both describe paths answer ----

int32_t baseTypeRadix(int16_t type, int binaryPrecision) {
  switch (type) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
      return 10;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return binaryPrecision ? 2 : 10;
    default:
      return 0;
  }
}

bool baseRecordNumber(const BaseRecord* r, int16_t field, SQLLEN* out) {
  const BaseDescriptor* d = r->owner;
  const bool irdRecord = d->kind == BaseDescriptor::KindIRD;
  const auto* ird = irdRecord ? static_cast<const BaseIRDRecord*>(r) : nullptr;
  const int16_t t = r->type;
  switch (field) {
    case SQL_DESC_DISPLAY_SIZE:
      if (!ird) return false;
      *out = ird->getDisplaySize();
      return true;
    case SQL_DESC_UNSIGNED:
      *out = t == SQL_TINYINT || t == SQL_BIGINT || (t >= SQL_NUMERIC && t <= SQL_DOUBLE)
                 ? flagValue(r->flags, BaseRecord::FlagUnsigned)
                 : SQL_TRUE;
      return true;
    case SQL_DESC_FIXED_PREC_SCALE:
      *out = flagValue(r->flags, BaseRecord::FlagFixedPrecScale);
      return true;
    case SQL_DESC_AUTO_UNIQUE_VALUE:
      *out = flagValue(r->flags, BaseRecord::FlagAutoUnique);
      return true;
    case SQL_DESC_CASE_SENSITIVE:
      *out = flagValue(r->flags, BaseRecord::FlagCaseSensitive);
      return true;
    case SQL_DESC_SEARCHABLE:
      if (!ird) return false;
      *out = ird->searchable;
      return true;
    case SQL_DESC_NUM_PREC_RADIX:
      *out = r->getPrecRadix();
      return true;
    case SQL_DESC_TYPE:
      *out = baseVerboseType(d->isApplication() ? static_cast<const BaseAXDRecord*>(r)->appType : t);
      return true;
    case SQL_DESC_LENGTH:
      // The display size of types that have one (only IRD records keep what
      // it needs; the others report their length), the length of binary types.
      if (baseIsBinaryType(t) || t == 0) {
        *out = r->length;
      } else if (baseIsCharacterType(t) || t == SQL_GUID || t == SQL_BIT || baseIsDateTimeType(t) ||
                 baseIsIntervalType(t) || (baseIsGraphicType(t) && graphicAsChar(d))) {
        *out = ird ? ird->getDisplaySize() : r->length;
      } else {
        *out = 0;
      }
      return true;
    case SQL_DESC_PRECISION:
      *out = d->isImplementation() && !irdRecord ? static_cast<const BaseIPDRecord*>(r)->paramPrecision
                                                 : r->precision;
      return true;
    case SQL_DESC_NULLABLE:
      *out = r->nullable;
      return true;
    case SQL_DESC_UNNAMED:
      if (ird)
        *out = (ird->name && ird->name[0]) || (ird->baseColumnName && ird->baseColumnName[0]) ? SQL_NAMED
                                                                                              : SQL_UNNAMED;
      else
        *out = (r->flags & BaseRecord::FlagNamed) ? SQL_NAMED : SQL_UNNAMED;
      return true;
    case SQL_DESC_OCTET_LENGTH:
      *out = r->octetLength;
      return true;
    case 1902:
      if (!ird) return false;
      *out = ird->driverFlag ? 1 : 0;
      return true;
    default:
      return false;
  }
}

bool baseRecordText(const BaseRecord* r, uint16_t column, int16_t field, BaseWideText& out) {
  const BaseDescriptor* d = r->owner;
  const auto* ixd = d->isImplementation() ? static_cast<const BaseIXDRecord*>(r) : nullptr;
  const auto* ird = d->kind == BaseDescriptor::KindIRD ? static_cast<const BaseIRDRecord*>(r) : nullptr;
  const BaseTypeInfoW* info = ixd ? ixd->typeInfo : nullptr;
  switch (field) {
    case SQL_DESC_NAME:
      if (ird)
        baseIrdName(out, ird, column, BASE_NAME_FIRST, true);
      else
        out.set(r->name);
      return true;
    case SQL_DESC_TYPE_NAME:
      out.set(info ? info->typeName : nullptr);
      return ixd != nullptr;
    case SQL_DESC_LOCAL_TYPE_NAME:
      if (!ixd) return false;
      if (unsigned short* room = out.reserve(BASE_RESOURCE_BYTES / sizeof(unsigned short))) {
        ixd->getLocalTypeName(d->connection, room);
        out.takeReserved();
      }
      return true;
    default:
      break;
  }
  if (!ird) return false;
  switch (field) {
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
      out.set(ird->tableName);
      return true;
    case SQL_DESC_SCHEMA_NAME:
      out.set(ird->schemaName);
      return true;
    case SQL_DESC_CATALOG_NAME:
      out.set(ird->catalogName);
      return true;
    case SQL_DESC_LABEL:
      out.set(ird->label && ird->label[0] ? ird->label : ird->name);
      return true;
    case SQL_DESC_BASE_COLUMN_NAME:
      out.set(ird->baseColumnName);
      return true;
    case SQL_DESC_LITERAL_PREFIX:
      out.set(info ? info->literalPrefix : nullptr);
      return true;
    case SQL_DESC_LITERAL_SUFFIX:
      out.set(info ? info->literalSuffix : nullptr);
      return true;
    default:
      return false;
  }
}

// ---- record rules ----

int32_t BaseRecord::getPrecRadix() const { return baseTypeRadix(type, 1); }

int32_t BaseIRDRecord::getDisplaySize() const {
  const bool noSign = (flags & FlagUnsigned) != 0;
  const bool signless = (flags & (FlagUnsigned | FlagNoSign)) != 0;
  const int32_t ip = intervalPrecision;
  const int32_t s = scale;
  const int32_t len = static_cast<int32_t>(length);
  if (baseIsCharacterType(type) || type == SQL_GUID) return len;
  switch (type) {
    case SQL_BIT:
      return 1;
    case SQL_TINYINT:
      return noSign ? 3 : 4;
    case SQL_SMALLINT:
      return noSign ? 5 : 6;
    case SQL_INTEGER:
      return noSign ? 10 : 11;
    case SQL_BIGINT:
      return 20;
    case SQL_REAL:
      return 13;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return 22;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return precision + (signless ? 0 : 1) + (s > 0 ? 1 : 0) + (s < 0 ? -s : 0);
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return length > 1073741823 ? 2147483647 : len * 2;
    case SQL_TYPE_DATE:
      return 10;
    case SQL_TYPE_TIME:
      return s > 0 ? 9 + s : 8;
    case SQL_TYPE_TIMESTAMP:
      return s > 0 ? 20 + s : 19;
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_DAY:
    case SQL_INTERVAL_HOUR:
    case SQL_INTERVAL_MINUTE:
      return ip;
    case SQL_INTERVAL_SECOND:
      return s > 0 ? ip + s + 1 : ip;
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_HOUR:
    case SQL_INTERVAL_HOUR_TO_MINUTE:
      return ip + 3;
    case SQL_INTERVAL_DAY_TO_MINUTE:
      return ip + 6;
    case SQL_INTERVAL_DAY_TO_SECOND:
      return s > 0 ? ip + s + 10 : ip + 9;
    case SQL_INTERVAL_HOUR_TO_SECOND:
      return s > 0 ? ip + s + 7 : ip + 6;
    case SQL_INTERVAL_MINUTE_TO_SECOND:
      return s > 0 ? ip + s + 4 : ip + 3;
    default:
      // Graphic types are as long as their text where the connection
      // treats them as characters; other types have no display size here.
      return baseIsGraphicType(type) && owner->connection->hasCap(capGraphicAsChar) ? len : 0;
  }
}

// ---- SQLGetDescFieldW ----

#if WD_BASE_UTF16
SQLRETURN BaseDescriptor::SQLGetDescFieldW(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value,
                                           SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
#else
SQLRETURN BaseDescriptor::wideGetDescField(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value,
                                           SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
#endif
  if (standardEntrance(SQL_API_SQLGETDESCFIELD, 0)) return standardExit(SQL_ERROR, 0);
  if (describeIrd(this)) return standardExit(SQL_ERROR, 0);
  if (field == SQL_DESC_ALLOC_TYPE) {
    putNumber<SQLSMALLINT>(value, allocated ? SQL_DESC_ALLOC_AUTO : SQL_DESC_ALLOC_USER);
    return standardExit(SQL_SUCCESS, 0);
  }
  if (recNumber < 0) {
    addOdbcError(BASE_ERR_BAD_DESC_INDEX);
    return standardExit(SQL_ERROR, 0);
  }
  if (recNumber > getCount()) return standardExit(SQL_NO_DATA, 0);
  const FieldInfo* f = findField(field);
  if (f && f->header && recNumber != 0) {
    addOdbcError(BASE_ERR_BAD_DESC_INDEX);
    return standardExit(SQL_ERROR, 0);
  }
  if (!f || !(f->kinds & kindBit(this))) {
    if (!f && kind == KindIRD) {
      BaseOutString out(value, bufferLength, stringLength, nullptr, zuCPUTF16);
      int failed = irdStatement(this)->nonStdColAttributes(static_cast<uint16_t>(recNumber),
                                                             static_cast<uint16_t>(field), &out,
                                                             static_cast<SQLLEN*>(value));
      return standardExit(failed ? SQL_ERROR : SQL_SUCCESS, 0);
    }
    addOdbcError(BASE_ERR_BAD_DESC_FIELD);
    return standardExit(SQL_ERROR, 0);
  }

  const uint16_t n = static_cast<uint16_t>(recNumber);
  BaseRecord* r = record(n);
  const bool ipd = isImplementation() && !rowFlag;
  SQLLEN number = 0;
  const void* pointer = nullptr;
  BaseWideText text;
  if (!baseRecordNumber(r, field, &number) && !baseRecordText(r, n, field, text)) {
    const BaseTypeInfoW* info = isImplementation() ? static_cast<const BaseIXDRecord*>(r)->typeInfo : nullptr;
    switch (field) {
      case SQL_DESC_CONCISE_TYPE:
        number = isApplication() ? static_cast<const BaseAXDRecord*>(r)->appType : r->type;
        break;
      case SQL_DESC_UPDATABLE:
        number = static_cast<const BaseIRDRecord*>(r)->updatable;
        break;
      case SQL_DESC_MAXIMUM_SCALE:
        number = info ? info->maximumScale : 0;
        break;
      case SQL_DESC_MINIMUM_SCALE:
        number = info ? info->minimumScale : 0;
        break;
      case SQL_DESC_ARRAY_SIZE:
        number = static_cast<SQLLEN>(static_cast<BaseAXD*>(this)->arraySize);
        break;
      case SQL_DESC_ARRAY_STATUS_PTR:
        pointer = arrayStatusPtr;
        break;
      case SQL_DESC_BIND_OFFSET_PTR:
        pointer = static_cast<BaseAXD*>(this)->bindOffsetPtr;
        break;
      case SQL_DESC_BIND_TYPE:
        number = static_cast<SQLLEN>(static_cast<BaseAXD*>(this)->bindType);
        break;
      case SQL_DESC_ROWS_PROCESSED_PTR:
        pointer = static_cast<BaseIXD*>(this)->rowsProcessedPtr;
        break;
      case SQL_DESC_DATETIME_INTERVAL_PRECISION:
        number = r->intervalPrecision;
        break;
      case SQL_DESC_PARAMETER_TYPE:
        number = static_cast<const BaseIPDRecord*>(r)->reportedParamType;
        break;
      case SQL_DESC_ROWVER:
        number = flagValue(r->flags, BaseRecord::FlagRowVersion);
        break;
      case SQL_DESC_COUNT:
        number = getCount();
        break;
      case SQL_DESC_OCTET_LENGTH_PTR:
        pointer = r->octetLengthPtr;
        break;
      case SQL_DESC_SCALE:
        number = ipd ? static_cast<const BaseIPDRecord*>(r)->paramScale : r->scale;
        break;
      case SQL_DESC_DATETIME_INTERVAL_CODE:
        number = r->intervalCode;
        break;
      case SQL_DESC_INDICATOR_PTR:
        pointer = r->indicatorPtr;
        break;
      case SQL_DESC_DATA_PTR:
        pointer = r->dataPtr;
        break;
    }
  }
  switch (f->width) {
    case W16:
      putNumber(value, static_cast<SQLSMALLINT>(number));
      break;
    case W32:
      putNumber(value, static_cast<SQLINTEGER>(number));
      break;
    case WLen:
      putNumber(value, number);
      break;
    case WPtr:
      putNumber(value, pointer);
      break;
    case WText:
      if (putTextField(text, value, bufferLength, stringLength)) addOdbcWarning(BASE_WARN_TRUNCATED);
      break;
  }
  return standardExit(SQL_SUCCESS, 0);
}

// ---- SQLSetDescFieldW ----

namespace {
// NAME of an IPD record: bufferLength counts bytes (or SQL_NTS); an odd or
// negative count is refused. 1 after posting.
int setNameField(BaseRecord* r, SQLPOINTER value, SQLINTEGER bufferLength) {
  if (!value) {
    addOdbcError(BASE_ERR_BAD_DESC_INDEX);
    return 1;
  }
  const auto* text = static_cast<const unsigned short*>(value);
  size_t units = 0;
  if (bufferLength == SQL_NTS) {
    while (text[units]) units++;
  } else if (bufferLength < 0 || (bufferLength & 1)) {
    addOdbcError(BASE_ERR_INVALID_LENGTH);
    return 1;
  } else {
    units = static_cast<size_t>(bufferLength) / 2;
  }
#if WD_BASE_UTF16
  auto* copy = static_cast<unsigned short*>(ramMalloc((units + 1) * sizeof(unsigned short)));
  if (!copy) {
    ramAddMemoryError();
    return 1;
  }
  if (units) memcpy(copy, text, units * sizeof(unsigned short));
  copy[units] = 0;
#else
  ZUSIZE_T need = 0;
  uxUTF16ToUTF8ReqLen(nullptr, 0, const_cast<unsigned short*>(text), static_cast<ZUSSIZE_T>(units), &need, 0);
  auto* copy = static_cast<unsigned char*>(ramMalloc(need + 1));
  if (!copy) {
    ramAddMemoryError();
    return 1;
  }
  ZUSIZE_T written = 0;
  if (units) uxUTF16ToUTF8(copy, need + 1, const_cast<unsigned short*>(text), static_cast<ZUSSIZE_T>(units), &written, 0);
  copy[written < need ? written : need] = 0;
#endif
  if (!r->nameBorrowed) ramFree(r->name);
  r->name = copy;
  r->nameBorrowed = 0;
  return 0;
}
}  // namespace

#if WD_BASE_UTF16
SQLRETURN BaseDescriptor::SQLSetDescFieldW(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value,
                                           SQLINTEGER bufferLength) {
#else
SQLRETURN BaseDescriptor::wideSetDescField(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value,
                                           SQLINTEGER bufferLength) {
#endif
  if (standardEntrance(SQL_API_SQLSETDESCFIELD, 0)) return standardExit(SQL_ERROR, 0);
  auto fail = [this](uint16_t error) {
    addOdbcError(error);
    return standardExit(SQL_ERROR, 0);
  };
  if (recNumber < 0) return fail(BASE_ERR_BAD_DESC_INDEX);
  // The records grow before the field is looked at.
  if (recNumber > getCount() && setCount(static_cast<uint16_t>(recNumber))) return standardExit(SQL_ERROR, 0);
  if (kind == KindIRD && field != SQL_DESC_ARRAY_STATUS_PTR && field != SQL_DESC_ROWS_PROCESSED_PTR)
    return fail(BASE_ERR_IRD_TARGET);
  const uint8_t k = kindBit(this);
  const bool app = k == App;
  const bool ipd = k == Ipd;
  const FieldInfo* f = findField(field);
  if (f && f->header && recNumber != 0) return fail(BASE_ERR_BAD_DESC_INDEX);
  BaseRecord* r = record(static_cast<uint16_t>(recNumber));
  const SQLLEN arg = reinterpret_cast<SQLLEN>(value);
  switch (field) {
    case SQL_DESC_ARRAY_SIZE:
      if (!app) break;
      static_cast<BaseAXD*>(this)->arraySize = static_cast<SQLULEN>(arg);
      return standardExit(SQL_SUCCESS, 0);
    case SQL_DESC_ARRAY_STATUS_PTR:
      arrayStatusPtr = static_cast<SQLUSMALLINT*>(value);
      return standardExit(SQL_SUCCESS, 0);
    case SQL_DESC_BIND_OFFSET_PTR:
      if (!app) break;
      static_cast<BaseAXD*>(this)->bindOffsetPtr = static_cast<SQLLEN*>(value);
      return standardExit(SQL_SUCCESS, 0);
    case SQL_DESC_BIND_TYPE:
      if (!app) break;
      static_cast<BaseAXD*>(this)->bindType = static_cast<SQLULEN>(arg);
      return standardExit(SQL_SUCCESS, 0);
    case SQL_DESC_ROWS_PROCESSED_PTR:
      if (app) break;
      static_cast<BaseIXD*>(this)->rowsProcessedPtr = static_cast<SQLULEN*>(value);
      return standardExit(SQL_SUCCESS, 0);
    case SQL_DESC_COUNT:
      if (arg < 0) return fail(BASE_ERR_NEGATIVE_COUNT);
      if (setCount(static_cast<uint16_t>(arg))) return standardExit(SQL_ERROR, 0);
      invalidate(this);
      return standardExit(SQL_SUCCESS, 0);
    default:
      break;
  }
  if (!r || (!app && !ipd)) return fail(BASE_ERR_BAD_DESC_FIELD);
  BaseIPDRecord* p = ipd ? static_cast<BaseIPDRecord*>(r) : nullptr;
  switch (field) {
    case SQL_DESC_CONCISE_TYPE:
    case SQL_DESC_TYPE:
      applyType(r, smallArg(value), graphicAsChar(this));
      afterTypeChange(this, r);
      break;
    case SQL_DESC_DATETIME_INTERVAL_CODE:
      r->intervalCode = smallArg(value);
      if (baseIsDateTimeType(r->type)) r->type = dateTimeFromCode(r->intervalCode);
      if (baseIsIntervalType(r->type)) r->type = intervalFromCode(r->intervalCode);
      afterTypeChange(this, r);
      break;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
      r->intervalPrecision = static_cast<int32_t>(arg);
      invalidate(this);
      break;
    case SQL_DESC_LENGTH:
      r->length = arg;
      invalidate(this);
      break;
    case SQL_DESC_OCTET_LENGTH:
      r->octetLength = arg;
      invalidate(this);
      break;
    case SQL_DESC_OCTET_LENGTH_PTR:
      if (!app) return fail(BASE_ERR_BAD_DESC_FIELD);
      r->octetLengthPtr = static_cast<SQLLEN*>(value);
      invalidate(this);
      break;
    case SQL_DESC_INDICATOR_PTR:
      r->indicatorPtr = static_cast<SQLLEN*>(value);
      invalidate(this);
      break;
    case SQL_DESC_DATA_PTR:
      // An implementation record keeps its own buffer: the call only
      // checks that the record is complete.
      if (p) {
        if (!p->isConsistent()) return fail(BASE_ERR_INCONSISTENT_DESC);
        break;
      }
      r->dataPtr = value;
      invalidate(this);
      break;
    case SQL_DESC_PRECISION:
      r->precision = smallArg(value);
      if (p) p->paramPrecision = r->precision;
      invalidate(this);
      break;
    case SQL_DESC_SCALE:
      r->scale = smallArg(value);
      if (p) p->paramScale = r->scale;
      invalidate(this);
      break;
    case SQL_DESC_NULLABLE:
      r->nullable = smallArg(value);
      break;
    case SQL_DESC_NAME:
      if (!p) return fail(BASE_ERR_BAD_DESC_FIELD);
      if (setNameField(r, value, bufferLength)) return standardExit(SQL_ERROR, 0);
      break;
    case SQL_DESC_UNNAMED:
      if (!p) return fail(BASE_ERR_BAD_DESC_FIELD);
      if (smallArg(value) == SQL_NAMED)
        r->flags |= BaseRecord::FlagNamed;
      else
        r->flags &= ~static_cast<uint32_t>(BaseRecord::FlagNamed);
      break;
    case SQL_DESC_PARAMETER_TYPE:
      if (!p) return fail(BASE_ERR_BAD_DESC_FIELD);
      p->boundParamType = p->reportedParamType = smallArg(value);
      break;
    default:
      return fail(BASE_ERR_BAD_DESC_FIELD);
  }
  return standardExit(SQL_SUCCESS, 0);
}

// ---- SQLGetDescRecW, SQLSetDescRec ----

#if WD_BASE_UTF16
SQLRETURN BaseDescriptor::SQLGetDescRecW(SQLSMALLINT recNumber, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                         SQLSMALLINT* stringLength, SQLSMALLINT* type, SQLSMALLINT* subType,
                                         SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                                         SQLSMALLINT* nullable) {
#else
SQLRETURN BaseDescriptor::wideGetDescRec(SQLSMALLINT recNumber, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                         SQLSMALLINT* stringLength, SQLSMALLINT* type, SQLSMALLINT* subType,
                                         SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                                         SQLSMALLINT* nullable) {
#endif
  if (standardEntrance(SQL_API_SQLGETDESCREC, 0)) return standardExit(SQL_ERROR, 0);
  if (describeIrd(this)) return standardExit(SQL_ERROR, 0);
  if (recNumber < 0 || recNumber > getCount()) {
    addOdbcError(BASE_ERR_BAD_DESC_INDEX);
    return standardExit(SQL_ERROR, 0);
  }
  const uint16_t n = static_cast<uint16_t>(recNumber);
  const BaseRecord* r = record(n);
  BaseWideText text;
  if (kind == KindIRD)
    baseIrdName(text, static_cast<const BaseIRDRecord*>(r), n, BASE_BASE_FIRST, false);
  else
    text.set(r->name);
  if (name && bufferLength > 0) {
    uint32_t units = text.units < static_cast<uint32_t>(bufferLength) ? text.units : static_cast<uint32_t>(bufferLength - 1);
    if (units) memcpy(name, text.data, units * sizeof(unsigned short));
    name[units] = 0;
  }
  if (name && text.units >= static_cast<uint32_t>(bufferLength > 0 ? bufferLength : 0))
    addOdbcWarning(BASE_WARN_TRUNCATED);
  if (stringLength) *stringLength = static_cast<SQLSMALLINT>(text.units);
  const bool ipd = isImplementation() && !rowFlag;
  const int16_t concise = isApplication() ? static_cast<const BaseAXDRecord*>(r)->appType : r->type;
  if (type) *type = baseVerboseType(concise);
  if (subType) *subType = r->intervalCode;
  if (length) {
    const bool octets = baseIsCharacterType(r->type) || baseIsBinaryType(r->type) || (graphicAsChar(this) && baseIsGraphicType(r->type));
    *length = octets ? r->octetLength : 0;
  }
  if (precision) *precision = ipd ? static_cast<const BaseIPDRecord*>(r)->paramPrecision : r->precision;
  if (scale) *scale = ipd ? static_cast<const BaseIPDRecord*>(r)->paramScale : r->scale;
  if (nullable) *nullable = r->nullable;
  return standardExit(SQL_SUCCESS, 0);
}

SQLRETURN BaseDescriptor::SQLSetDescRec(SQLSMALLINT recNumber, SQLSMALLINT type, SQLSMALLINT subType, SQLLEN length,
                                        SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                                        SQLLEN* stringLength, SQLLEN* indicator) {
  if (standardEntrance(SQL_API_SQLSETDESCREC, 0)) return standardExit(SQL_ERROR, 0);
  if (recNumber < 0) {
    addOdbcError(BASE_ERR_BAD_DESC_INDEX);
    return standardExit(SQL_ERROR, 0);
  }
  if (recNumber > getCount() && setCount(static_cast<uint16_t>(recNumber))) return standardExit(SQL_ERROR, 0);
  if (kind == KindIRD) {
    addOdbcError(BASE_ERR_IRD_TARGET);
    return standardExit(SQL_ERROR, 0);
  }
  if (recNumber == 0 && paramFlag && allocated) {
    addOdbcError(BASE_ERR_BAD_DESC_INDEX);
    return standardExit(SQL_ERROR, 0);
  }
  BaseRecord* r = record(static_cast<uint16_t>(recNumber));
  r->intervalCode = subType;
  applyType(r, type, graphicAsChar(this));
  r->octetLength = length;
  r->precision = precision;
  r->scale = scale;
  if (isApplication()) {
    afterTypeChange(this, r);
    r->dataPtr = data;
  } else if (isImplementation()) {
    auto* p = static_cast<BaseIPDRecord*>(r);
    p->paramPrecision = precision;
    p->paramScale = scale;
  }
  r->octetLengthPtr = stringLength;
  r->indicatorPtr = indicator;
  return standardExit(SQL_SUCCESS, 0);
}
