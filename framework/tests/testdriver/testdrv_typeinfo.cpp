// The test driver's type table: a few types in no particular order, two of
// them sharing a DATA_TYPE, so that SQLGetTypeInfo has to sort and keep the
// table order within one type. Without the table the getTypeInfo hook
// serves the same entries as the rows of a driver query.
#include "basedesc.h"
#include "basestr.h"
#include "testdrv.h"
#include "zustrcopy.h"

namespace {
// The result points at string literals, so nothing may write through it, although the cast drops
// const.
unsigned short* text(const char16_t* units) {
  return const_cast<unsigned short*>(reinterpret_cast<const unsigned short*>(units));
}

// typeName, localTypeNameId, dataType, columnSize, literalPrefix,
// literalSuffix, createParamsId, nullable, searchable, attributeBits,
// minimumScale, maximumScale, intervalPrecision.
const BaseTypeInfoW kTypes[] = {
    {text(u"VARCHAR"), 0, SQL_VARCHAR, 254, text(u"'"), text(u"'"), 0, 1, 3, 0x4, 0, 0, 0},
    {text(u"INTEGER"), 0, SQL_INTEGER, 10, nullptr, nullptr, 0, 1, 2, 0x8, 0, 0, 0},
    {text(u"FLOAT"), 0, SQL_FLOAT, 15, nullptr, nullptr, 0, 1, 2, 0, 0, 0, 0},
    {text(u"DATE"), 0, SQL_TYPE_DATE, 10, text(u"{d '"), text(u"'"), 0, 1, 2, 0, 0, 0, 0},
    {text(u"TIME"), 0, SQL_TYPE_TIME, 8, text(u"{t '"), text(u"'"), 0, 1, 2, 0, 0, 0, 0},
    {text(u"CHAR"), 0, SQL_CHAR, 254, text(u"'"), text(u"'"), 0, 1, 3, 0x4, 0, 0, 0},
    {text(u"LONG VARCHAR"), 0, SQL_VARCHAR, 32700, text(u"'"), text(u"'"), 0, 1, 0, 0x4, 0, 0, 0},
    {text(u"UNSIGNED INTEGER"), 0, SQL_INTEGER, 10, nullptr, nullptr, 0, 1, 2, 0x1 | 0x10, 0, 0, 0},
    {text(u"INTERVAL DAY"), 0, SQL_INTERVAL_DAY, 5, text(u"INTERVAL '"), text(u"' DAY"), 0, 1, 2, 0, 0, 0, 5},
};
}  // namespace

const BaseTypeInfoW* testDriverTypeTable(uint16_t* count) {
  *count = static_cast<uint16_t>(sizeof kTypes / sizeof kTypes[0]);
  return kTypes;
}

namespace {
const uint16_t kTypeCount = static_cast<uint16_t>(sizeof kTypes / sizeof kTypes[0]);

int16_t flag(uint16_t bits, uint16_t bit) { return (bits & bit) ? 1 : 0; }
}  // namespace

int TestStatement::getTypeInfo(int16_t dataType) {
  TestDriverTypeInfo& s = testDriverControl.typeInfo;
  s.executeCount++;
  // Recorded only: the rows served are the whole table, whatever type was asked for.
  s.requested = dataType;
  // A pending call returns 0 and opens no cursor; a repeated call does so once the count is used
  // up.
  if (s.pendingExecutes > 0) {
    s.pendingExecutes--;
    stmtFlags |= AsyncPending;
    return 0;
  }
  stmtFlags &= ~AsyncPending;
  // Before the first row: from here the cursor counts the rows already fetched.
  typeInfoCursor = 0;
  return 0;
}

int TestStatement::typeInfoFetchRow(uint16_t* status) {
  *status = typeInfoCursor >= kTypeCount ? 1 : 0;
  // At the end the cursor stays at kTypeCount, so a repeated fetch reports the end again.
  if (!*status) typeInfoCursor++;
  return 0;
}

int TestStatement::typeInfoGetData(uint16_t column, int16_t cType, BaseOutString* out) {
  // The cursor is one past the current row, so a successful fetch must come first; at cursor 0 the
  // index would be -1.
  const BaseTypeInfoW& e = kTypes[typeInfoCursor - 1];
  const unsigned short* textValue = nullptr;
  int32_t number = 0;
  bool isNull = false;
  // Column numbers are those of the SQLGetTypeInfo result. The ones without a case, such as 6 and
  // 13, read NULL.
  switch (column) {
    case 1: textValue = e.typeName; break;
    case 2: number = e.dataType; break;
    case 3: number = static_cast<int32_t>(e.columnSize); break;
    case 4: textValue = e.literalPrefix; isNull = !textValue; break;
    case 5: textValue = e.literalSuffix; isNull = !textValue; break;
    case 7: number = e.nullable; break;
    case 8: number = flag(e.attributeBits, 0x4); break;
    case 9: number = e.searchable; break;
    // UNSIGNED INTEGER carries 0x1 | 0x10, so it answers 1 here and in column 12, and 0 in columns
    // 8 and 11.
    case 10: number = flag(e.attributeBits, 0x1); break;
    case 11: number = flag(e.attributeBits, 0x8); break;
    case 12: number = flag(e.attributeBits, 0x10); break;
    case 14: number = e.minimumScale; break;
    case 15: number = e.maximumScale; break;
    // The radix is given for INTEGER and FLOAT types; the other rows read NULL.
    case 18: number = 10; isNull = e.dataType != SQL_INTEGER && e.dataType != SQL_FLOAT; break;
    case 19: number = e.intervalPrecision; break;
    default: isNull = true; break;
  }
  if (isNull) return out->setNull(cType == SQL_C_WCHAR ? 2 : cType == SQL_C_CHAR ? 1 : 0);
  if (textValue) {
    const ZUSIZE_T n = strLen(textValue);
    // The length is in bytes without the terminator: VARCHAR is 7 units, so 14.
    out->setValue(textValue, static_cast<uint32_t>(n * 2), 1, 2);
    return 0;
  }
  // SQL_C_SLONG gets the 4-byte value and other C types the 2-byte one. The largest number in the
  // table, 32700, fits in int16_t.
  const int16_t small = static_cast<int16_t>(number);
  if (cType == SQL_C_SLONG)
    out->setValue(&number, sizeof number, 0, 0);
  else
    out->setValue(&small, sizeof small, 0, 0);
  return 0;
}
