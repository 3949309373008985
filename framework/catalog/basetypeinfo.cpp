// SQLGetTypeInfo: the data source's types, made straight from the driver's
// type table or copied from the rows of its getTypeInfo query, with the
// ODBC 2 type numbers, binary precisions and the columns derived on reading.
#include <cstring>

#include "basecatalog.h"
#include "baseconn.h"
#include "basedesc.h"
#include "baseenv.h"
#include "baseerr.h"
#include "basestmt.h"
#include "basestr.h"
#include "zumemory.h"
#include "zustrcopy.h"

// An entry's place, counted from 1, is the column number that getData switches on and that the
// fetch loop hands to catalogCopyData, so entries cannot be moved without changing both.
const BaseResultColInfo BASE_TYPE_INFO_COL_INFO[NUM_FIELDS_TYPEINFO] = {
    {BASE_CATALOG_NAME("TYPE_NAME"), SQL_VARCHAR, 0, 128},
    {BASE_CATALOG_NAME("DATA_TYPE"), SQL_SMALLINT, 0, 0},
    {BASE_CATALOG_NAME("COLUMN_SIZE"), SQL_INTEGER, 1, 0},
    {BASE_CATALOG_NAME("LITERAL_PREFIX"), SQL_VARCHAR, 1, 128},
    {BASE_CATALOG_NAME("LITERAL_SUFFIX"), SQL_VARCHAR, 1, 128},
    {BASE_CATALOG_NAME("CREATE_PARAMS"), SQL_VARCHAR, 1, 128},
    {BASE_CATALOG_NAME("NULLABLE"), SQL_SMALLINT, 0, 0},
    {BASE_CATALOG_NAME("CASE_SENSITIVE"), SQL_SMALLINT, 0, 0},
    {BASE_CATALOG_NAME("SEARCHABLE"), SQL_SMALLINT, 0, 0},
    {BASE_CATALOG_NAME("UNSIGNED_ATTRIBUTE"), SQL_SMALLINT, 1, 0},
    {BASE_CATALOG_NAME("FIXED_PREC_SCALE"), SQL_SMALLINT, 0, 0},
    {BASE_CATALOG_NAME("AUTO_UNIQUE"), SQL_SMALLINT, 1, 0},
    {BASE_CATALOG_NAME("LOCAL_TYPE_NAME"), SQL_VARCHAR, 1, 128},
    {BASE_CATALOG_NAME("MINIMUM_SCALE"), SQL_SMALLINT, 1, 0},
    {BASE_CATALOG_NAME("MAXIMUM_SCALE"), SQL_SMALLINT, 1, 0},
    {BASE_CATALOG_NAME("SQL_DATA_TYPE"), SQL_SMALLINT, 0, 0},
    {BASE_CATALOG_NAME("SQL_DATETIME_SUB"), SQL_SMALLINT, 1, 0},
    {BASE_CATALOG_NAME("NUM_PREC_RADIX"), SQL_INTEGER, 1, 0},
    {BASE_CATALOG_NAME("INTERVAL_PRECISION"), SQL_SMALLINT, 1, 0}};

namespace {
// Makes rowFromEntry serve plain braces in place of the ODBC escape prefixes for dates and times.
const uint32_t kTimestampLiteralBraces = 0x200;  // WORKAROUNDS2
// Makes rows with the same reported type number sort last table entry first.
const uint32_t kReverseTypeOrder = 0x4;          // WORKAROUNDS2
// Attribute bits of a type table entry.
const uint16_t kAttrUnsigned = 0x1, kAttrCaseSensitive = 0x4, kAttrFixedPrecScale = 0x8, kAttrAutoUnique = 0x10;

// A connection without an environment counts as ODBC 3.
bool odbc2(const BaseConnection* c) { return c->env && c->env->odbc2Behaviour; }

bool isDateTime(int16_t t) { return t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP; }
bool isInterval(int16_t t) { return t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND; }

// Turns 91, 92 and 93 into the ODBC 2 numbers 9, 10 and 11. The result goes to the application and
// into the sort key; the type tests elsewhere keep working on the ODBC 3 number.
int16_t reportedType(const BaseConnection* c, int16_t t) {
  return odbc2(c) && isDateTime(t) ? static_cast<int16_t>(t - 82) : t;
}

// With binary precision, the size is the count of mantissa bits: 53 for FLOAT and DOUBLE, 24 for
// REAL. Other types keep their size.
int32_t binaryColumnSize(const BaseConnection* c, int16_t t, int32_t size) {
  if (!c->reportBinaryPrecision) return size;
  if (t == SQL_FLOAT || t == SQL_DOUBLE) return 53;
  return t == SQL_REAL ? 24 : size;
}

// The known-type set leaves out 0, 11 and -11 on purpose: SQL_GUID on a data
// source without a GUID type answers "invalid SQL data type".
bool isKnownType(const BaseConnection* c, int16_t t) {
  // The last range counts only on a data source with the graphic-as-character capability. A type
  // outside the set matters only when the result has no rows.
  return (t >= 1 && t <= 10) || t == 12 || isDateTime(t) || isInterval(t) || (t >= -10 && t <= -1) ||
         (t >= -97 && t <= -95 && c->hasCap(capGraphicAsChar));
}

// The failure flag is sticky: once set, later calls return null at once, so a caller can copy
// several texts in a row and test the flag at the end. A null text gives null without setting it.
// The copy must be freed with ramFree.
unsigned short* copyText(const unsigned short* text, int* failed) {
  if (!text || *failed) return nullptr;
  const ZUSIZE_T n = strLen(text);
  auto* out = static_cast<unsigned short*>(ramMalloc((n + 1) * sizeof(unsigned short)));
  if (!out) {
    ramAddMemoryError();
    *failed = 1;
    return nullptr;
  }
  // The extra unit carries the terminating zero along.
  memcpy(out, text, (n + 1) * sizeof(unsigned short));
  return out;
}

// An id of 0 means there is no text and gives null, which is no failure. The buffer starts zeroed,
// so it reads as an empty string if nothing is written to it.
unsigned short* resourceText(BaseConnection* c, uint16_t id, int* failed) {
  if (!id) return nullptr;
  unsigned short buffer[BASE_RESOURCE_BYTES / sizeof(unsigned short)] = {};
  c->baseGetDriverResourceStr(id, buffer);
  return copyText(buffer, failed);
}

// A text shorter than the prefix fails at its own terminating zero, so nothing behind it is read.
bool startsWith(const unsigned short* text, const char* prefix) {
  for (; *prefix; prefix++, text++)
    if (*text != static_cast<unsigned char>(*prefix)) return false;
  return true;
}

const unsigned short kOpenBrace[] = {'{', 0};
const unsigned short kCloseBrace[] = {'}', 0};

// One row straight from a type table entry.
GetTypeRowInfo* rowFromEntry(BaseConnection* c, const BaseTypeInfoW& e, uint16_t index) {
  auto* row = new GetTypeRowInfo;
  if (!row) return nullptr;
  int failed = 0;
  // Inverting the 16-bit index reverses the order without knowing the table's size: 0 becomes
  // 65535 and 1 becomes 65534, so compareKeys puts entry 1 before entry 0.
  row->typeSequence = (c->workarounds2 & kReverseTypeOrder) ? static_cast<uint16_t>(~index) : index;
  row->typeName = copyText(e.typeName, &failed);
  row->dataType = e.dataType;
  row->reportedType = reportedType(c, e.dataType);
  row->columnSize = binaryColumnSize(c, e.dataType, static_cast<int32_t>(e.columnSize));
  const unsigned short* prefix = e.literalPrefix;
  // A prefix of "{ts '" is served as "{" with the suffix "}"; a prefix that does not start in one
  // of these ways keeps the table's own pair.
  if ((c->workarounds2 & kTimestampLiteralBraces) && prefix &&
      (startsWith(prefix, "{ts '") || startsWith(prefix, "{t '") || startsWith(prefix, "{d '"))) {
    row->literalPrefix = copyText(kOpenBrace, &failed);
    row->literalSuffix = copyText(kCloseBrace, &failed);
  } else {
    row->literalPrefix = copyText(prefix, &failed);
    row->literalSuffix = copyText(e.literalSuffix, &failed);
  }
  // The flag is tested here too, so that the driver's resources are not read for a row that will
  // be thrown away.
  if (!failed) row->createParams = resourceText(c, e.createParamsId, &failed);
  if (!failed) row->localTypeName = resourceText(c, e.localTypeNameId, &failed);
  row->nullable = static_cast<int16_t>(e.nullable);
  row->searchable = static_cast<int16_t>(e.searchable);
  row->minimumScale = static_cast<int16_t>(e.minimumScale);
  row->maximumScale = static_cast<int16_t>(e.maximumScale);
  row->intervalPrecision = static_cast<int16_t>(e.intervalPrecision);
  row->caseSensitive = (e.attributeBits & kAttrCaseSensitive) ? 1 : 0;
  row->unsignedAttribute = (e.attributeBits & kAttrUnsigned) ? 1 : 0;
  row->fixedPrecScale = (e.attributeBits & kAttrFixedPrecScale) ? 1 : 0;
  row->autoUnique = (e.attributeBits & kAttrAutoUnique) ? 1 : 0;
  // getData serves a radix of 32767 as NULL, the same number that is passed in here.
  row->radix = deduceRadix(e.dataType, 32767, c->reportBinaryPrecision);
  // One test covers all the copies above; the row's destructor frees those that succeeded.
  if (failed) {
    delete row;
    return nullptr;
  }
  return row;
}

// MINIMUM_SCALE or MAXIMUM_SCALE as served; *isNull for NULL.
int16_t servedScale(const BaseConnection* c, const GetTypeRowInfo* row, int16_t stored, int* isNull) {
  const int16_t t = row->dataType;
  *isNull = 0;
  // With this capability the type rules below do not apply, and only the stored marker -32768
  // means NULL.
  if (c->hasCap(capTypeInfoScaleAsIs)) {
    *isNull = stored == -32768;
    return stored;
  }
  if (t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_TYPE_TIMESTAMP || isInterval(t)) return stored;
  // Whole-number types and -11 answer scale 0 whatever the row holds.
  if (t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_BIGINT || t == SQL_TINYINT || t == SQL_BIT || t == -11)
    return 0;
  // Both scale columns look at the maximum: with a minimum of 0 and a maximum of 6 a time type
  // serves 0 and 6, while a maximum of 0 makes both NULL.
  if (t == SQL_TYPE_TIME && row->maximumScale != 0) return stored;
  *isNull = 1;
  return 0;
}

// The types whose UNSIGNED_ATTRIBUTE and AUTO_UNIQUE apply (else NULL).
bool hasSign(int16_t t) {
  // The range runs from 2 to 8 and so takes in the exact and approximate numbers; BIGINT and
  // TINYINT have negative codes and are named apart.
  return (t >= SQL_NUMERIC && t <= SQL_DOUBLE) || t == SQL_BIGINT || t == SQL_TINYINT;
}
}  // namespace

// ---- rows and result ----

GetTypeRowInfo::~GetTypeRowInfo() {
  // The row owns its five texts, whether rowFromEntry copied them or the fetch loop received them
  // from the driver.
  ramFree(typeName);
  ramFree(literalPrefix);
  ramFree(literalSuffix);
  ramFree(createParams);
  ramFree(localTypeName);
}

// Orders by the number the application sees, so under ODBC 2 a date sorts as 9 and not as 91. Rows
// of one type keep the order given by typeSequence.
int GetTypeRowInfo::compareKeys(const BaseCatalogRow* other) const {
  const auto* o = static_cast<const GetTypeRowInfo*>(other);
  if (reportedType != o->reportedType) return reportedType < o->reportedType ? -1 : 1;
  return (typeSequence > o->typeSequence) - (typeSequence < o->typeSequence);
}

// Compares ODBC 3 numbers, as SQLGetTypeInfo has already raised an ODBC 2 request to that range.
int GetTypeRowInfo::isRowValid(const BaseGetTypesInfoW* info) const {
  return info->dataType == SQL_ALL_TYPES || info->dataType == dataType;
}

BaseGetTypesInfoW::BaseGetTypesInfoW(BaseStatement* s) : BaseCatalogInfoW(s, DD_TYPE_INFO, BASE_TYPE_INFO_COL_INFO) {}

// Text columns and the two SQL_INTEGER columns, 3 and 18, are delivered from inside the switch.
// The SMALLINT columns only set value and isNull there and share the delivery at the end.
int BaseGetTypesInfoW::getData(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage) {
  const auto* row = servedRow<GetTypeRowInfo>(column, NUM_FIELDS_TYPEINFO);
  if (!row) return 1;
  const int16_t t = row->dataType;
  int32_t value = 0;
  int isNull = 0;
  switch (column) {
    case 1:
      return deliverText(column, cType, out, wideCodePage, row->typeName);
    case 4:
      return deliverText(column, cType, out, wideCodePage, row->literalPrefix);
    case 5:
      return deliverText(column, cType, out, wideCodePage, row->literalSuffix);
    case 6:
      return deliverText(column, cType, out, wideCodePage, row->createParams);
    case 13:
      return deliverText(column, cType, out, wideCodePage, row->localTypeName);
    case 2:
      value = row->reportedType;
      break;
    case 3:
      // A size of 0 stands for "not known" and is served as NULL.
      return deliverNumber(column, cType, out, wideCodePage, row->columnSize, row->columnSize == 0, 1);
    case 7:
      value = row->nullable;
      break;
    case 8:
      value = row->caseSensitive;
      break;
    case 9:
      value = row->searchable;
      break;
    case 10:
      value = row->unsignedAttribute;
      isNull = !hasSign(t);
      break;
    case 11:
      value = row->fixedPrecScale;
      break;
    case 12:
      value = row->autoUnique;
      isNull = !hasSign(t);
      break;
    case 14:
    case 15:
      value = servedScale(statement->connection, row, column == 14 ? row->minimumScale : row->maximumScale, &isNull);
      break;
    case 16:
      // The verbose type comes from the ODBC 3 number, so it is the same under ODBC 2: types 91 to
      // 93 all give SQL_DATETIME, and the next column tells them apart.
      value = isDateTime(t) ? SQL_DATETIME : isInterval(t) ? SQL_INTERVAL : t;
      break;
    case 17:
      // The subcode is what remains of the concise number: timestamp 93 gives 3, and interval type
      // 103 gives 3 as well.
      value = isDateTime(t) ? t - 90 : isInterval(t) ? t - 100 : 0;
      isNull = !isDateTime(t) && !isInterval(t);
      break;
    case 18:
      return deliverNumber(column, cType, out, wideCodePage, row->radix, row->radix == 32767, 1);
    default:
      value = row->intervalPrecision;
      isNull = !isInterval(t);
      break;
  }
  return deliverNumber(column, cType, out, wideCodePage, value, isNull, 0);
}

BaseGetTypesInfo::BaseGetTypesInfo(BaseStatement* s) : BaseCatalogInfo(s, DD_TYPE_INFO) {}

// ---- the statement ----

BaseGetTypesInfo* BaseStatement::convertTypeInfo(BaseGetTypesInfoW* info) {
  // The narrow object carries just the requested type and no rows. It is deleted here only when
  // linking fails; once linked, it is released through catalogStmtUnlink.
  auto* narrow = new BaseGetTypesInfo(this);
  if (!narrow) return nullptr;
  narrow->dataType = info->dataType;
  if (catalogStmtLink(narrow)) {
    delete narrow;
    return nullptr;
  }
  return narrow;
}

// Runs in one of three ways. A fresh call builds its rows from the type table or starts the
// driver's query, while a repeated call after SQL_STILL_EXECUTING goes back to the pending query
// or the pending fetch. All of them meet at finish, where the rows are sorted and the result is
// described.
SQLRETURN BaseStatement::SQLGetTypeInfo(SQLSMALLINT dataType) {
  if (standardEntrance(SQL_API_SQLGETTYPEINFO) || catalogPreamble()) return standardExit(SQL_ERROR);
  BaseConnection* c = connection;
  const bool wide = c->hasCap(capUnicodeCompile);
  // 0 is a fresh call, 1 goes back to the query and 2 to the fetch loop.
  uintptr_t resume = 0;
  BaseGetTypesInfoW* info = nullptr;
  if (stmtFlags & AsyncPending) {
    resume = popArgument();
    info = static_cast<BaseGetTypesInfoW*>(catalogInfoW);
    if (!info) {
      addOdbcError(BASE_ERR_GENERAL);
      goto failure;
    }
    // The type of the call that went pending, not this call's.
    if (resume == 1) dataType = static_cast<SQLSMALLINT>(popArgument());
  } else {
    info = new BaseGetTypesInfoW(this);
    if (!info) goto failure;
    if (catalogStmtLinkW(info)) {
      delete info;
      goto failure;
    }
    catalogFunction = SQL_API_SQLGETTYPEINFO;
    // An ODBC 2 application asks with 9 to 11; 11 becomes 93, the number used by the type table
    // and the driver's rows.
    if (odbc2(c) && dataType >= SQL_DATE && dataType <= SQL_TIMESTAMP)
      dataType = static_cast<SQLSMALLINT>(dataType + 82);
    info->dataType = dataType;
    if (c->typeInfoTable) {
      for (uint16_t i = 0; i < c->typeInfoCount; i++) {
        const BaseTypeInfoW& e = c->typeInfoTable[i];
        if (dataType != SQL_ALL_TYPES && e.dataType != dataType) continue;
        GetTypeRowInfo* row = rowFromEntry(c, e, i);
        if (!row || info->appendRow(row)) goto failure;
      }
      goto finish;
    }
  }

  if (resume != 2) {
    // The columns are described on the fresh call only, but the narrow object is made again on
    // each pass, because it is unlinked after every getTypeInfo call.
    if (!wide && ((!resume && catalogInit(NUM_FIELDS_TYPEINFO, BASE_TYPE_INFO_COL_INFO, -1)) || !convertTypeInfo(info)))
      goto failure;
    const int rc = getTypeInfo(info->dataType);
    if (!wide) catalogStmtUnlink();
    if (rc) goto failure;
    if (stmtFlags & AsyncPending) {
      // Pushed in reverse of the order of reading: the marker 1 comes off first, then the type.
      // Going through 16 bits keeps negative types intact, as -5 travels as 65531 and is cast back
      // to -5.
      if (pushArgument(static_cast<uintptr_t>(static_cast<uint16_t>(info->dataType))) || pushArgument(1))
        goto failure;
      return standardExit(SQL_STILL_EXECUTING);
    }
    if (catalogDriverExecuted()) goto failure;
    // The counter lives in info and not in a local variable, so numbering goes on correctly when a
    // fetch goes pending halfway.
    info->driverRows = 0;
  }

  for (;;) {
    uint16_t status = 0;
    if (fetchRow(&status)) goto failure;
    if (stmtFlags & AsyncPending) {
      // Only the marker is needed, since the rows read so far and the requested type stay in info.
      if (pushArgument(2)) goto failure;
      return standardExit(SQL_STILL_EXECUTING);
    }
    if (status) break;
    auto* row = new GetTypeRowInfo;
    // The row joins the list before it is filled, so a failed copy below can simply leave, and a
    // rejected row is removed from the end of the list.
    if (!row || info->appendRow(row)) goto failure;
    row->typeSequence = info->driverRows++;
    // Columns 16 and 17 are not read, because getData derives them from the data type.
    if (catalogCopyData(1, &row->typeName) || catalogCopyData(2, &row->dataType) ||
        catalogCopyData(3, &row->columnSize) || catalogCopyData(4, &row->literalPrefix) ||
        catalogCopyData(5, &row->literalSuffix) || catalogCopyData(6, &row->createParams) ||
        catalogCopyData(7, &row->nullable) || catalogCopyData(8, &row->caseSensitive) ||
        catalogCopyData(9, &row->searchable) || catalogCopyData(10, &row->unsignedAttribute) ||
        catalogCopyData(11, &row->fixedPrecScale) || catalogCopyData(12, &row->autoUnique) ||
        catalogCopyData(13, &row->localTypeName) || catalogCopyData(14, &row->minimumScale) ||
        catalogCopyData(15, &row->maximumScale) || catalogCopyData(18, &row->radix) ||
        catalogCopyData(19, &row->intervalPrecision))
      goto failure;
    // Both derived values need the data type and so must follow the copying.
    row->reportedType = reportedType(c, row->dataType);
    row->columnSize = binaryColumnSize(c, row->dataType, row->columnSize);
    if (!row->isRowValid(info)) info->rows.deleteAtIndex(info->rows.getCount() - 1);
  }
  if (catalogDriverFetchComplete()) goto failure;
  if (!wide) {
    correctCatalogCodePages();
    if (catalogInfo) catalogStmtUnlink();
  }

finish:
  // No rows for a known type is a valid empty result; for an unknown type it is an error.
  // SQL_ALL_TYPES is 0 and not in the known set, so an entirely empty type list fails too.
  if (info->rows.getCount() == 0 && !isKnownType(c, info->dataType)) {
    addOdbcError(info->dataType < -99 ? BASE_ERR_NO_SUCH_NAMES : BASE_ERR_INVALID_SQL_TYPE);
    goto failure;
  }
  if (info->sortRows()) goto failure;
  if (wide) {
    if (catalogInit(NUM_FIELDS_TYPEINFO, BASE_TYPE_INFO_COL_INFO, -1)) goto failure;
  } else if (c->typeInfoTable) {
    // Rows made here are UTF-16: describe their text columns so.
    const uint8_t saved = c->driverFlags;
    // The flag is raised for this one call and put back before the result is tested, so a failure
    // cannot leave it set on the connection.
    c->driverFlags |= BASE_CAP_UNICODE_COMPILE;
    const int rc = catalogInit(NUM_FIELDS_TYPEINFO, BASE_TYPE_INFO_COL_INFO, -1);
    c->driverFlags = saved;
    if (rc) goto failure;
  }
  if (catalogDriverExecuted()) goto failure;
  return standardExit(SQL_SUCCESS);

failure:
  if (!wide && catalogInfo) catalogStmtUnlink();
  // Without this the next call would take itself for a resumed one and pop arguments that were not
  // pushed.
  stmtFlags &= ~AsyncPending;
  resetToAllocated(0, 0);
  return standardExit(SQL_ERROR);
}
