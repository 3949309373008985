/*
 * Answers an application's questions about result columns and parameters: one attribute at a time,
 * or a whole record of name, type, size, scale and nullability. Column answers start with
 * DescribeBeforeExecution, then pick a ColumnRecord (or a bookmark record built on the stack),
 * sort its server type into a Kind, and derive sizes, names and literals from that Kind and the
 * connection's settings. Parameter answers come from the IPD records, which the server may be
 * asked to fill first. Helpers return SQL_NO_DATA for a missing record, and the ODBC entry points
 * turn it into an error where the call demands one. Dates travel inside as codes 9 to 11 and are
 * converted just before they reach the caller.
 */
#include "tdsdescribe.h"

#include <string.h>

#include "tdscolumns.h"
#include "tdsdesc.h"
#include "tdsdiag.h"
#include "tdsgetdata.h"
#include "tdsipdfill.h"
#include "tdsoptions.h"
#include "tdsprecision.h"
#include "tdsprepare.h"
#include "tdsresources.h"
#include "tdsstatement.h"
#include "tdstoken.h"
#include "tdsunistr.h"

namespace tdsw {

namespace {

// Bits of the statement's stateBits, tested here beside kPrepared. An open result lets
// IrdColumnCount report columns, and either bit lets SQLDescribeParam go ahead.
enum : uint32_t { kStResultOpen = 0x800, kStDataAtExec = 0x100 };

// A column's server type with the nullable forms resolved by their length.
enum Kind {
  // The order matters: nameOf uses the value as an index into its table, and the radix case of
  // GetIRDField tests the range kkTinyint to kkIntN. A new kind needs a name at the same position.
  kkOther, kkTinyint, kkSmallint, kkInt, kkBigint, kkIntN, kkReal, kkFloat, kkMoney, kkSmallmoney, kkDatetime,
  kkSmalldatetime, kkBit, kkDecimal, kkNumeric, kkGuid, kkImage, kkText, kkNText, kkVarbinary, kkBinary,
  kkVarchar, kkChar, kkNVarchar, kkNChar,
};

// The nullable server types share one code for several widths, so the data length decides: kIntN
// with length 4 is an int, with length 8 a bigint. An integer length other than 1, 2, 4 or 8 stays
// kkIntN, while kFltN, kMoneyN and kDateTimeN take the larger type for a length other than 4.
Kind kindOf(const ColumnRecord& r) {
  const uint32_t n = r.dataLength;
  switch (r.serverType) {
    case kInt1: return kkTinyint;
    case kInt2: return kkSmallint;
    case kInt4: return kkInt;
    case kInt8: return kkBigint;
    case kIntN: return n == 1 ? kkTinyint : n == 2 ? kkSmallint : n == 4 ? kkInt : n == 8 ? kkBigint : kkIntN;
    case kFlt4: return kkReal;
    case kFlt8: return kkFloat;
    case kFltN: return n == 4 ? kkReal : kkFloat;
    case kMoney: return kkMoney;
    case kMoney4: return kkSmallmoney;
    case kMoneyN: return n == 4 ? kkSmallmoney : kkMoney;
    case kDateTime: return kkDatetime;
    case kDateTime4: return kkSmalldatetime;
    case kDateTimeN: return n == 4 ? kkSmalldatetime : kkDatetime;
    case kBit: case kBitN: return kkBit;
    case kDecimal: case kDecimalN: return kkDecimal;
    case kNumeric: case kNumericN: return kkNumeric;
    case kGuid: return kkGuid;
    case kImage: return kkImage;
    case kText: return kkText;
    case kNText: return kkNText;
    case kVarBinary: case kBigVarBinary: return kkVarbinary;
    case kBinary: case kBigBinary: return kkBinary;
    case kVarChar: case kBigVarChar: return kkVarchar;
    case kChar: case kBigChar: return kkChar;
    case kNVarChar: return kkNVarchar;
    case kNChar: return kkNChar;
    default: return kkOther;
  }
}

// One entry for each Kind, in the order of the enum. kkOther gives an empty name and kkIntN reads
// as "int".
const char* nameOf(Kind k) {
  static const char* const names[] = {
      "",         "tinyint", "smallint", "int",       "bigint", "int",    "real",      "float",
      "money",    "smallmoney", "datetime", "smalldatetime", "bit", "decimal", "numeric", "uniqueidentifier",
      "image",    "text",    "ntext",    "varbinary", "binary", "varchar", "char",     "nvarchar",
      "nchar",
  };
  return names[k];
}

// These groups go by the server type, whereas IsWideSql goes by the SQL type; the two are used
// side by side below.
bool wideKind(Kind k) { return k == kkNText || k == kkNVarchar || k == kkNChar; }
bool narrowTextKind(Kind k) { return k == kkText || k == kkVarchar || k == kkChar; }
bool binaryKind(Kind k) { return k == kkImage || k == kkVarbinary || k == kkBinary; }
bool moneyKind(Kind k) { return k == kkMoney || k == kkSmallmoney; }
bool dateKind(Kind k) { return k == kkDatetime || k == kkSmalldatetime; }
bool decimalKind(Kind k) { return k == kkDecimal || k == kkNumeric; }

// True when the single bit at this position of the column's flags is set.
bool flag(const ColumnRecord& r, int position) { return get_bitfield16(r.columnFlags, 1, position) != 0; }

// The most bytes one character can take in the client's code page, used to size wide text that is
// reported as narrow. Without a converter it is 1, which leaves the character count unchanged.
int maxCharSize(const ConnectionRecord* c) { return c->clientConverter ? ucnv_getMaxCharSize(c->clientConverter) : 1; }

bool wideOn(const ConnectionRecord* c) { return c->enableSqlWchar != 0; }

// A user-defined type's entry in the connection's type cache (reloaded
// first when the server said types were added); null when it has none.
const UserTypeEntry* userTypeOf(ConnectionRecord* c, uint16_t userType) {
  // Numbers up to the limit (256 under TDS 7.0, otherwise 99) are not looked up. A null result
  // therefore means either such a number or a user type missing from the cache, and a caller that
  // must tell them apart has to repeat this test.
  if (userType <= (c->tdsVersion == 0x70 ? 256 : 99)) return nullptr;
  if (c->connFlags & kConnTypeCacheStale) {
    uint16_t query[100];
    RefreshUDTCache(c, query);
  }
  // The cache pointer is read only after the refresh, so that the search runs over the reloaded
  // table. An entry whose userType is 0 ends the table.
  const UserTypeEntry* e = reinterpret_cast<const UserTypeEntry*>(c->typeCache);
  for (; e && e->userType != 0; ++e)
    if (static_cast<uint16_t>(e->userType) == userType) return e;
  return nullptr;
}

// The SQL type a column reports (date-times as their internal 9 to 11).
int16_t reportedType(const ConnectionRecord* c, const ColumnRecord& r) {
  // This test comes before the general mapping, since the record's own SQL type would otherwise be
  // returned.
  if (r.serverType == kVarBinary && r.userType == 80 && (c->serverFlags & 0x1C000)) return SQL_BINARY;
  int16_t t = r.sqlType;
  // A bigint's record leaves its SQL type open (0): it is reported as one.
  if (t == 0 && kindOf(r) == kkBigint) return SQL_BIGINT;
  // With wide types switched off for the connection, the application sees the narrow counterpart,
  // for example SQL_VARCHAR for SQL_WVARCHAR. The record keeps its wide type, so size calculations
  // must test r.sqlType and not this result.
  if (!wideOn(c)) {
    if (t == SQL_WCHAR) return SQL_CHAR;
    if (t == SQL_WVARCHAR) return SQL_VARCHAR;
    if (t == SQL_WLONGVARCHAR) return SQL_LONGVARCHAR;
  }
  return t;
}

// Both forms carry 4 bytes of data; only the type and the size differ, 4 bytes as binary or 10
// digits as an integer. The other fields stay zero, so the column has no name, no flags and no
// user type.
ColumnRecord bookmarkColumn(uint16_t kind) {
  ColumnRecord r{};
  if (kind == SQL_UB_VARIABLE) {
    r.sqlType = SQL_VARBINARY;
    r.serverType = kVarBinary;
    r.columnSize = 4;
  } else {
    r.sqlType = SQL_INTEGER;
    r.serverType = kInt4;
    r.columnSize = 10;
  }
  r.dataLength = 4;
  r.transferLength = 4;
  return r;
}

uint16_t bookmarks(const StatementRecord* s) {
  return static_cast<uint16_t>(s->options[StatementOptionSlot(SQL_ATTR_USE_BOOKMARKS)]);
}

// The record of a result column, or of the bookmark column made on the
// spot: 0, SQL_NO_DATA beyond the columns, or SQL_ERROR (posted).
short describedColumn(StatementRecord* s, void* handle, unsigned column, ColumnRecord* made,
                      const ColumnRecord** out) {
  // For column 0 the result points into the caller's own made record, which must live as long as
  // the result is used. Errors go to the handle passed in, which may be a descriptor and not the
  // statement. SQL_NO_DATA is returned without a diagnostic, so the caller chooses the message.
  if (column == 0) {
    if (bookmarks(s) == SQL_UB_OFF) {
      PostSQLErrorEx(handle, kMsgBadDescriptorIndex, -2, 0);
      return SQL_ERROR;
    }
    *made = bookmarkColumn(bookmarks(s));
    *out = made;
    return 0;
  }
  *out = IrdColumn(s, column);
  return *out ? 0 : SQL_NO_DATA;
}

// The characters needed to show a value as text. A decimal adds a sign and a point to its digits,
// so precision 10 gives 12. Binary data takes two hex digits a byte, so 10 bytes give 20.
SQLLEN displaySize(const ConnectionRecord* c, const ColumnRecord& r, Kind k) {
  switch (k) {
    case kkTinyint: return 3;
    case kkSmallint: return 6;
    case kkInt: return 11;
    case kkBigint: case kkIntN: return 20;
    case kkReal: return 14;
    case kkFloat: return 24;
    case kkMoney: return 21;
    case kkSmallmoney: return 12;
    case kkDatetime: return 23;
    case kkSmalldatetime: return 19;
    case kkBit: return 1;
    case kkDecimal: case kkNumeric: return static_cast<SQLLEN>(r.columnSize) + 2;
    case kkGuid: return 36;
    case kkImage: case kkVarbinary: case kkBinary: return 2 * static_cast<SQLLEN>(r.dataLength);
    case kkText: case kkVarchar: case kkChar: return r.dataLength;
    case kkNText: case kkNVarchar: case kkNChar: {
      // Wide data is held as 2 bytes a character: 100 bytes give 50. If it is delivered as narrow
      // text, each character may need several bytes, so a converter with a maximum of 3 raises
      // that to 150.
      SQLLEN n = r.dataLength / 2;
      return wideOn(c) ? n : n * maxCharSize(c);
    }
    default: return r.dataLength;
  }
}

SQLLEN columnPrecision(const ConnectionRecord* c, const ColumnRecord& r) {
  SQLLEN size = r.columnSize;
  // The stored SQL type is tested because reportedType may already have turned it into a narrow
  // one, while columnSize still counts bytes of wide text. A size of 100 becomes 50 characters, or
  // 50 times the largest character size when wide types are off.
  if (IsWideSql(r.sqlType)) {
    size /= 2;
    if (!wideOn(c)) size *= maxCharSize(c);
  }
  return size;
}

// The part of the column's table name that a name attribute asks for.
void tableNamePart(StatementRecord* s, const ColumnRecord& r, int field, uint16_t* out, size_t units) {
  // An empty result is set first, so the early return for a column without a table leaves a valid
  // string.
  out[0] = 0;
  if (r.tableNumber && s->tableNames && r.tableNumber <= s->tableNameCount) {
    // Table numbers start at 1 and the names lie in slots of kTableNameUnits units, so table 3
    // starts at 2 * kTableNameUnits.
    const uint16_t* qualified = s->tableNames + static_cast<size_t>(r.tableNumber - 1) * kTableNameUnits;
    int length = 0;
    const uint16_t* part = FindNameInQualTable(qualified, &length, field);
    // A part too long for the buffer is cut to leave room for the terminator, which is written by
    // hand because the part is copied by length.
    if (length >= static_cast<int>(units)) length = static_cast<int>(units) - 1;
    memcpy(out, part, static_cast<size_t>(length) * 2);
    out[length] = 0;
    // An empty schema or table part is returned as it is. An empty catalog part goes on to the
    // fallback, because a name without a database refers to the connection's current one.
    if (length > 0 || field != SQL_DESC_CATALOG_NAME) return;
  } else if (field != SQL_DESC_CATALOG_NAME || !r.tableNumber) {
    return;
  }
  // Reached only for the catalog name of a column that has a table number, when the name list is
  // absent, does not reach that number or gives no catalog. The terminator is set explicitly in
  // case the name fills the buffer.
  unistrncpy(out, s->connection->currentDatabase, static_cast<int32_t>(units - 1));
  out[units - 1] = 0;
}

}  // namespace

// Widens each byte to one unit and cuts the text to fit. A null text gives an empty string. The
// terminator is written in every case, so units must be at least 1.
void AsciiText(uint16_t* out, size_t units, const char* text) {
  size_t i = 0;
  for (; text && text[i] && i + 1 < units; ++i) out[i] = static_cast<unsigned char>(text[i]);
  out[i] = 0;
}

// While a compute row is current, its columns are the ones described, not those of the ordinary
// result. Otherwise a column array alone is not enough: the statement must also have a result,
// described columns or an open result, or the count is 0.
unsigned IrdColumnCount(StatementRecord* s) {
  if (s->currentComputeId) return RowColumnCount(s);
  if (!s->columns || !(s->resultKind == 1 || s->columnsDescribed || (s->stateBits & kStResultOpen))) return 0;
  return s->visibleColumns;
}

// Column numbers start at 1; column 0 gives null here because describedColumn handles the bookmark
// itself.
const ColumnRecord* IrdColumn(StatementRecord* s, unsigned column) {
  if (column == 0 || column > IrdColumnCount(s)) return nullptr;
  return RowColumn(s, column);
}

// This must match the cases of GetIRDField that answer through textOut or asciiOut.
// SQLColAttributeWide passes a text buffer only for fields listed here, so a text field left out
// would lose its text and be answered as a number.
bool IsCharacterAttribute(int field) {
  return (field >= 14 && field <= 18) || field == 22 || field == 23 || (field >= 27 && field <= 29) ||
         field == SQL_DESC_NAME || field == 1213;
}

// The width of a numeric field, 2 or 4 bytes. SQLColAttributeWide uses it to decide which values
// to narrow to 16 bits and widen again with their sign, so that a type such as -9 stays negative.
int IrdFieldBytes(int field) {
  switch (field) {
    case SQL_DESC_CONCISE_TYPE: case SQL_DESC_TYPE: case SQL_COLUMN_SCALE: case SQL_DESC_SCALE:
    case SQL_COLUMN_NULLABLE: case SQL_DESC_NULLABLE: case SQL_DESC_UNSIGNED: case SQL_DESC_FIXED_PREC_SCALE:
    case SQL_DESC_UPDATABLE: case SQL_DESC_SEARCHABLE: case SQL_DESC_ROWVER: case SQL_DESC_UNNAMED:
    case SQL_DESC_DATETIME_INTERVAL_CODE: case SQL_DESC_COUNT:
      return 2;
    default:
      return 4;
  }
}

// Text fields fill text and textLength, numeric ones fill number; any of these pointers may be
// null. SQL_NO_DATA means that there are no columns or that the column is beyond the last, and it
// is returned without a diagnostic. Some cases also correct the column record in place, so a call
// can change what later calls report.
short GetIRDField(DescriptorRecord* ird, void* handle, unsigned column, int field, uint16_t* text, long textBytes,
                  long* textLength, SQLLEN* number, int functionCode) {
  StatementRecord* s = ird->statement;
  ConnectionRecord* c = s->connection;
  // This runs before the columns are counted, so that the count reflects whatever it leaves on the
  // statement. Code 2 means the work is still in progress and is passed on as SQL_STILL_EXECUTING;
  // another nonzero code is an error.
  if (int16_t rc = DescribeBeforeExecution(s, handle, static_cast<uint8_t>(functionCode)))
    return rc == 2 ? SQL_STILL_EXECUTING : SQL_ERROR;
  const unsigned count = IrdColumnCount(s);
  // No columns can mean two things. If the statement was neither prepared nor described, the
  // question came too early and is an error, except for the column count. Otherwise it simply has
  // no result set, which is SQL_NO_DATA.
  if (count == 0 && s->resultKind != 1) {
    if (!(s->stateBits & kPrepared) && !s->columnsDescribed && field != SQL_DESC_COUNT && field != SQL_COLUMN_COUNT) {
      PostSQLErrorEx(handle, kMsgNotPrepared, -2, static_cast<int32_t>(column));
      return SQL_ERROR;
    }
    return SQL_NO_DATA;
  }
  SQLLEN v = 0;
  auto number_ = [&](SQLLEN value) {
    if (number) *number = value;
    return static_cast<short>(SQL_SUCCESS);
  };
  // The counts belong to the statement and are answered before the column is looked up, so the
  // column number given with them does not matter.
  if (field == SQL_COLUMN_COUNT || field == SQL_DESC_COUNT) return number_(count);
  if (field == 1202) return number_(s->orderCount);
  ColumnRecord made{};
  const ColumnRecord* rp = nullptr;
  if (short rc = describedColumn(s, handle, column, &made, &rp)) return rc;
  const ColumnRecord& r = *rp;
  const Kind k = kindOf(r);
  const bool odbc2 = c->connFlags & kConnOdbc2;
  uint16_t local[260];
  const int emulated = EmulatedColumn(s, r);
  // The buffer size comes in bytes and is halved to units. When the text is cut (code 1), the
  // length reported is that of the whole text in bytes, so the caller can retry with enough room:
  // a name of 13 characters gives 26 whatever the buffer held.
  auto textOut = [&](const uint16_t* value) -> short {
    long bytes = 0;
    int rc = CopyCharsToUserBufferFunc(handle, value, SQL_NTS, text, text ? textBytes / 2 : 0, &bytes);
    if (textLength) *textLength = rc == 1 ? 2 * static_cast<long>(unistrlen(value)) : bytes;
    return rc == 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  };
  auto asciiOut = [&](const char* value) {
    AsciiText(local, 260, value);
    return textOut(local);
  };
  if (emulated >= 0) {
    // A long numeric literal the server saw as text: what it was.
    static const uint16_t kNoName[1] = {0};
    // Precision and scale lie in pairs, so entry 1 uses slots 2 and 3 of largePrecisionInfo. A
    // missing alias reads as an empty name. Fields not listed here go on to the general switch and
    // are answered from the column record.
    const uint16_t* alias = s->largePrecisionAliases[emulated];
    switch (field) {
      case SQL_DESC_CONCISE_TYPE: case SQL_DESC_TYPE:
        return number_(SQL_NUMERIC);
      case SQL_COLUMN_PRECISION: case SQL_DESC_PRECISION:
        return number_(s->largePrecisionInfo[2 * emulated]);
      case SQL_COLUMN_SCALE: case SQL_DESC_SCALE:
        return number_(s->largePrecisionInfo[2 * emulated + 1]);
      case SQL_DESC_LABEL: case SQL_DESC_NAME:
        return textOut(alias ? alias : kNoName);
      default:
        break;
    }
  }
  switch (field) {
    case SQL_DESC_CONCISE_TYPE:
    case SQL_DESC_TYPE: {
      // Under 4.2 a user type over varchar or varbinary is of the class the
      // server gives it: fixed-length character or binary.
      if (column != 0 && c->tdsVersion == 0x42 && (r.sqlType == SQL_VARCHAR || r.sqlType == SQL_VARBINARY) &&
          r.userType > 99) {
        // The corrected type is written into the column record itself, so later calls and other
        // fields see it too, and the test above no longer matches. Column 0 is kept out because
        // its record is only a local one.
        if (const UserTypeEntry* e = userTypeOf(c, r.userType)) {
          if (e->tdsType == '/') const_cast<ColumnRecord&>(r).sqlType = SQL_CHAR;
          if (e->tdsType == '-') const_cast<ColumnRecord&>(r).sqlType = SQL_BINARY;
        }
      }
      int16_t t = reportedType(c, r);
      // Both fields start from the internal code. For a timestamp, 11, the concise type is 93,
      // while SQL_DESC_TYPE gives the general SQL_DATETIME.
      if (IsDateTimeCode(t)) t = field == SQL_DESC_TYPE ? SQL_DATETIME : ConciseType(t);
      return number_(t);
    }
    case SQL_COLUMN_LENGTH:
    case SQL_DESC_OCTET_LENGTH:
      // Decimal and money columns report the length of their text form, the same values as
      // displaySize, and not the bytes they take on the wire.
      if (decimalKind(k)) return number_(static_cast<SQLLEN>(r.columnSize) + 2);
      if (k == kkMoney) return number_(21);
      if (k == kkSmallmoney) return number_(12);
      if (dateKind(k)) return number_(16);
      // A UTF-16 unit may need up to 3 bytes in UTF-8, so 100 bytes of nvarchar data are 50 units
      // and report 150. Ntext is left out and reports its plain data length.
      if ((k == kkNVarchar || k == kkNChar) && c->appWcharForm == kWcharUtf8) return number_(r.dataLength / 2 * 3);
      return number_(r.dataLength);
    case SQL_COLUMN_PRECISION:
      return number_(columnPrecision(c, r));
    case SQL_DESC_LENGTH:
    case SQL_DESC_PRECISION:
      // For a timestamp the precision is the number of digits in the fractional seconds, which the
      // record keeps as its scale. SQL_DESC_LENGTH still gives the column size.
      if (field == SQL_DESC_PRECISION && r.sqlType == SQL_TIMESTAMP) return number_(r.scale);
      // ODBC 3 applications get the precision of real and float in binary digits, in keeping with
      // the radix of 2 reported below. ODBC 2 applications get the size from the record.
      if (!odbc2 && r.sqlType == SQL_REAL) return number_(24);
      if (!odbc2 && r.sqlType == SQL_FLOAT) return number_(53);
      return number_(columnPrecision(c, r));
    case SQL_COLUMN_SCALE:
    case SQL_DESC_SCALE:
      return number_(r.scale);
    case SQL_DESC_DISPLAY_SIZE:
      return number_(displaySize(c, r, k));
    case SQL_COLUMN_NULLABLE:
    case SQL_DESC_NULLABLE:
      // The long data flag is tested first, so such a column reports unknown even when its
      // nullable flag is set.
      return number_(flag(r, kFlagLongData) ? SQL_NULLABLE_UNKNOWN : flag(r, kFlagNullable) ? 1 : 0);
    case SQL_DESC_UNSIGNED:
      return number_(UnsignedSqlType(r.sqlType));
    case SQL_DESC_FIXED_PREC_SCALE:
      return number_(moneyKind(k) ? 1 : 0);
    case SQL_DESC_UPDATABLE:
      return number_(get_bitfield16(r.columnFlags, 2, kFlagUpdatable));
    case SQL_DESC_AUTO_UNIQUE_VALUE:
      return number_(flag(r, kFlagIdentity) ? 1 : 0);
    case SQL_DESC_CASE_SENSITIVE:
      return number_(flag(r, kFlagCaseSensitive) ? 1 : 0);
    case SQL_DESC_SEARCHABLE:
      if (k == kkImage) return number_(SQL_PRED_NONE);
      if (k == kkText || k == kkNText) return number_(SQL_PRED_CHAR);
      if (k == kkVarchar || k == kkChar || k == kkNVarchar || k == kkNChar || dateKind(k))
        return number_(SQL_PRED_SEARCHABLE);
      return number_(SQL_PRED_BASIC);
    case SQL_DESC_TYPE_NAME:
    case SQL_DESC_LOCAL_TYPE_NAME: {
      // The limit is the one in userTypeOf and is repeated here on purpose: without it a built-in
      // type, for which the lookup also returns null, would have its userType cleared below. Once
      // cleared, the column no longer triggers a lookup.
      if (r.userType > (c->tdsVersion == 0x70 ? 256 : 99)) {
        if (const UserTypeEntry* e = userTypeOf(c, r.userType)) return textOut(e->name);
        // Gone from the server's types: the column reads as its base type.
        if (column != 0) const_cast<ColumnRecord&>(r).userType = 0;
      }
      // The longest result, "uniqueidentifier identity", takes 26 bytes with its terminator. The
      // copies below are not bounded, so a longer base name or suffix must be checked against this
      // size.
      char name[48];
      const char* base = nameOf(k);
      if (r.userType == 80 && (k == kkVarbinary || k == kkBinary)) base = "timestamp";
      // Keeps the name in step with reportedType: if nvarchar is reported as SQL_VARCHAR, its name
      // must be varchar.
      if (!wideOn(c) && wideKind(k)) base = k == kkNText ? "text" : k == kkNVarchar ? "varchar" : "char";
      strcpy(name, base);
      if (flag(r, kFlagIdentity)) {
        // The parentheses stand where precision and scale belong, giving "decimal() identity".
        if (decimalKind(k)) strcat(name, "()");
        strcat(name, " identity");
      }
      return asciiOut(name);
    }
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_SCHEMA_NAME:
    case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
      // The field itself selects the part of the qualified name, so the four cases share one call.
      // The shared local buffer holds the result until textOut has copied it.
      tableNamePart(s, r, field, local, 260);
      return textOut(local);
    case SQL_DESC_LABEL:
    case SQL_DESC_NAME:
      return textOut(r.columnName);
    case SQL_DESC_BASE_COLUMN_NAME:
    case 1213:
      return textOut(r.baseColumnName);
    case SQL_DESC_LITERAL_PREFIX:
      // Prefix and suffix belong together: each kind given a quote here, plain or after N, must
      // also be in the suffix test below. The 0x and $ forms have no suffix.
      if (narrowTextKind(k) || k == kkGuid || dateKind(k)) return asciiOut("'");
      if (wideKind(k)) return asciiOut(wideOn(c) ? "N'" : "'");
      if (binaryKind(k)) return asciiOut("0x");
      if (moneyKind(k)) return asciiOut("$");
      return asciiOut("");
    case SQL_DESC_LITERAL_SUFFIX:
      return asciiOut(narrowTextKind(k) || wideKind(k) || k == kkGuid || dateKind(k) ? "'" : "");
    case SQL_DESC_MAXIMUM_SCALE:
    case SQL_DESC_MINIMUM_SCALE:
      return number_(moneyKind(k) ? 4 : dateKind(k) ? 3 : decimalKind(k) ? 28 : 0);
    case SQL_DESC_NUM_PREC_RADIX:
      // Radix 2 goes with the precisions 24 and 53 above; exact numbers count decimal digits, and
      // types that are not numeric report 0.
      if (k == kkReal || k == kkFloat) return number_(2);
      if ((k >= kkTinyint && k <= kkIntN) || k == kkBit || moneyKind(k) || decimalKind(k)) return number_(10);
      return number_(0);
    case SQL_DESC_ROWVER:
      return number_(r.userType == 80 ? 1 : 0);
    case SQL_DESC_UNNAMED:
      return number_(r.columnName[0] ? SQL_NAMED : SQL_UNNAMED);
    case 1200:
      return number_(r.serverType);
    case 1201:
      return number_(r.userType);
    // A reverse lookup: the column argument is taken as an order position, and the answer is the
    // number of the row column that holds it. If column 1 has orderPosition 2, asking for 2
    // returns 1. The result is 0 when no column holds the position. Because the record was looked
    // up earlier, the position must also be a valid column number.
    case 1203: {
      unsigned rowColumns = RowColumnCount(s);
      for (unsigned i = 1; i <= rowColumns; ++i) {
        ColumnRecord* other = RowColumn(s, i);
        if (other && other->orderPosition == column) return number_(i);
      }
      return number_(0);
    }
    case 1204:
      return number_((r.serverType & 0x30) == 0x20 ? 1 : 0);
    case 1205:
      return number_(s->computeCount);
    case 1206:
      return number_(s->currentComputeId);
    case 1207:
    case 1208:
    case 1209: {
      // These fields exist only for the columns of a current compute row. The check must come
      // before the cast below, since an ordinary column or the local bookmark record does not have
      // the layout of a ComputeColumnRecord.
      ComputeRecord* compute = s->currentComputeId ? GetRequestedCompute(s, s->currentComputeId) : nullptr;
      if (!compute || column == 0) {
        PostSQLErrorEx(handle, kMsgBadDescriptorIndex, -2, static_cast<int32_t>(column));
        return SQL_ERROR;
      }
      const ComputeColumnRecord* cc = reinterpret_cast<const ComputeColumnRecord*>(rp);
      // The first element of byColumns is the count, and the numbers follow, lowest byte first. A
      // list of columns 3 and 1 gives 3 + 1 * 256 = 259. At most 8 numbers are packed; a missing
      // list gives 0.
      if (field == 1207) {
        // The BY-list's column numbers, one a byte.
        for (unsigned i = 0; compute->byColumns && i < compute->byColumns[0] && i < 8; ++i)
          v |= static_cast<SQLLEN>(compute->byColumns[i + 1] & 0xFF) << (8 * i);
        return number_(v);
      }
      return number_(field == 1208 ? cc->operand : cc->op);
    }
    case 1210:
      return number_(r.dataLength);
    case 1211:
      return number_(flag(r, kFlagHidden) ? 1 : 0);
    case 1212:
      return number_(flag(r, kFlagKey) ? 1 : 0);
    default:
      PostSQLErrorEx(handle, kMsgDescField, -2, static_cast<int32_t>(column));
      return SQL_ERROR;
  }
}

namespace {

// The nullability a column reports.
int16_t nullableOf(const ColumnRecord& r) {
  return flag(r, kFlagLongData) ? SQL_NULLABLE_UNKNOWN : flag(r, kFlagNullable) ? SQL_NULLABLE : SQL_NO_NULLS;
}

// Unlike textOut in GetIRDField, both the buffer size and the reported length count characters,
// not bytes. If the name is cut, the full length is still reported, together with
// SQL_SUCCESS_WITH_INFO. A null buffer is passed on with size 0.
short nameOut(void* handle, const uint16_t* name, SQLWCHAR* out, SQLSMALLINT bufferLength, SQLSMALLINT* lengthOut) {
  long bytes = 0;
  int rc = CopyCharsToUserBufferFunc(handle, name, SQL_NTS, reinterpret_cast<uint16_t*>(out), out ? bufferLength : 0,
                                     &bytes);
  if (lengthOut) *lengthOut = static_cast<SQLSMALLINT>(rc == 1 ? unistrlen(name) : bytes / 2);
  return rc == 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// Where a record reader puts its answers. A null pointer means the caller does not want that item.
// Types are written as internal codes, so each caller converts dates before returning them.
struct RecordOut {
  SQLWCHAR* name;
  SQLSMALLINT bufferLength;
  SQLSMALLINT* nameLength;
  SQLSMALLINT* type;
  SQLULEN* size;  // the column size or length
  SQLSMALLINT* precision;
  SQLSMALLINT* scale;
  SQLSMALLINT* nullable;
};

// The function code shapes the sizes: 14 comes from SQLDescribeColWide and 52 from
// SQLGetDescRecWide. The result of copying the name is kept and returned at the end, so a cut name
// still delivers the other items.
short getIRDRec(StatementRecord* s, void* handle, unsigned column, const RecordOut& o, int functionCode) {
  ConnectionRecord* c = s->connection;
  if (int16_t rc = DescribeBeforeExecution(s, handle, static_cast<uint8_t>(functionCode)))
    return rc == 2 ? SQL_STILL_EXECUTING : SQL_ERROR;
  ColumnRecord made{};
  const ColumnRecord* rp = nullptr;
  if (short rc = describedColumn(s, handle, column, &made, &rp)) return rc;
  const ColumnRecord& r = *rp;
  const bool odbc2 = c->connFlags & kConnOdbc2;
  const int emulated = EmulatedColumn(s, r);
  if (emulated >= 0) {
    static const uint16_t kNoName[1] = {0};
    const uint16_t* alias = s->largePrecisionAliases[emulated];
    short rc = nameOut(handle, alias ? alias : kNoName, o.name, o.bufferLength, o.nameLength);
    if (o.nullable) *o.nullable = nullableOf(r);
    if (o.type) *o.type = SQL_NUMERIC;
    if (o.size) *o.size = s->largePrecisionInfo[2 * emulated];
    if (o.precision) *o.precision = static_cast<SQLSMALLINT>(s->largePrecisionInfo[2 * emulated]);
    if (o.scale) *o.scale = static_cast<SQLSMALLINT>(s->largePrecisionInfo[2 * emulated + 1]);
    return rc;
  }
  short rc = nameOut(handle, r.columnName, o.name, o.bufferLength, o.nameLength);
  if (o.nullable) *o.nullable = nullableOf(r);
  const int16_t t = reportedType(c, r);
  if (o.type) *o.type = t;
  SQLULEN size = r.columnSize;
  if (!odbc2 && r.sqlType == SQL_REAL) {
    size = 24;
  } else if (!odbc2 && r.sqlType == SQL_FLOAT) {
    size = 53;
  } else if (IsWideSql(r.sqlType)) {
    // SQLDescribeCol wants characters, while SQLGetDescRec wants bytes. For a column size of 100
    // the first gives 50, and the second gives 100, or 150 when the application takes its wide
    // text as UTF-8.
    if (functionCode == 14)
      size = r.columnSize / 2;
    else if (c->appWcharForm == kWcharUtf8 && r.sqlType != SQL_WLONGVARCHAR)
      size = r.columnSize / 2 * 3;
    if (!wideOn(c)) size *= static_cast<SQLULEN>(maxCharSize(c));
  }
  if (o.size) *o.size = size;
  if (o.precision) {
    // For dates and intervals SQLGetDescRec reports the fractional digits, which are kept in the
    // scale; otherwise this is the size, halved to characters for wide text.
    SQLULEN p = functionCode == 14 || !(IsDateTimeCode(r.sqlType) || IsIntervalCode(r.sqlType))
                    ? (IsWideSql(r.sqlType) ? r.columnSize / 2 : r.columnSize)
                    : r.scale;
    *o.precision = static_cast<SQLSMALLINT>(p);
  }
  if (o.scale) *o.scale = static_cast<SQLSMALLINT>(r.scale);
  return rc;
}

// Function code 38 comes from SQLDescribeParam and 52 from SQLGetDescRecWide. Parameters start at
// 1 and have no bookmark, so 0 is an error here.
short getIPDRec(DescriptorRecord* d, void* handle, unsigned n, const RecordOut& o, int functionCode) {
  ConnectionRecord* c = d->connection;
  if (n == 0) {
    PostSQLErrorEx(handle, kMsgBadDescriptorIndex, -2, 0);
    return SQL_ERROR;
  }
  // The server describes the parameters when no record has a type yet.
  StatementRecord* s = d->statement;
  // SQLDescribeParam may start the fill by itself, but SQLGetDescRec does so only when automatic
  // filling is switched on. A single record with a type is enough to prevent it, so types already
  // set are left alone.
  if (s && s->markerCount && (functionCode == 38 || s->options[StatementOptionSlot(SQL_ATTR_ENABLE_AUTO_IPD)] == 1)) {
    bool typed = false;
    for (unsigned i = 1; i <= RecordCount(d); ++i) typed = typed || (IPDRecordAt(d, i) && IPDRecordAt(d, i)->type);
    if (!typed) {
      if (AutoFillIPD(handle, d) != 0) return SQL_ERROR;
      if (functionCode != 38) d->descFlags |= kDescSetByApplication;
    }
  }
  // Looked up only after the fill, so that a record the fill has just stored is found.
  IPDRecord* r = IPDRecordAt(d, n);
  if (!r) return SQL_NO_DATA;
  const bool odbc2 = c->connFlags & kConnOdbc2;
  short rc = nameOut(handle, r->name, o.name, o.bufferLength, o.nameLength);
  if (o.nullable) *o.nullable = static_cast<SQLSMALLINT>(r->nullable);
  if (o.type) *o.type = r->type;
  const bool describe = functionCode == 38;
  // Zero means there is no fixed precision and the record's own size applies.
  SQLULEN fixed = !odbc2 && r->type == SQL_REAL ? 24 : !odbc2 && r->type == SQL_FLOAT ? 53 : 0;
  // The record keeps wide sizes in bytes: 100 is described as 50 characters to SQLDescribeParam
  // and returned as 100 to SQLGetDescRec.
  SQLULEN size = fixed ? fixed : describe && IsWideSql(r->type) ? r->columnSize / 2 : r->columnSize;
  if (o.size) *o.size = size;
  if (o.precision) {
    SQLULEN p = fixed ? fixed
                : describe || !(IsDateTimeCode(r->type) || IsIntervalCode(r->type))
                    ? (IsWideSql(r->type) ? r->columnSize / 2 : r->columnSize)
                    : static_cast<SQLULEN>(r->decimalDigits);
    *o.precision = static_cast<SQLSMALLINT>(p);
  }
  if (o.scale) *o.scale = r->decimalDigits;
  return rc;
}

// Application descriptors have no names, so an empty one is returned, and nullable is not written.
// Size is the octet length of the bound buffer.
short getADRec(DescriptorRecord* d, void* handle, unsigned n, const RecordOut& o) {
  ADRecord* r;
  if (n == 0) {
    // A descriptor without a statement has no bookmark option to consult, so its bookmark record
    // can be read regardless.
    if (d->statement && bookmarks(d->statement) == SQL_UB_OFF) {
      PostSQLErrorEx(handle, kMsgBadDescriptorIndex, -2, 0);
      return SQL_ERROR;
    }
    r = &d->bookmarkRecord;
  } else {
    r = ADRecordAt(d, n);
    if (!r) return SQL_NO_DATA;
  }
  static const uint16_t empty[1] = {0};
  short rc = nameOut(handle, empty, o.name, o.bufferLength, o.nameLength);
  if (o.type) *o.type = r->type;
  if (o.size) *o.size = static_cast<SQLULEN>(r->octetLength);
  if (o.precision)
    *o.precision = static_cast<SQLSMALLINT>(IsDateTimeCode(r->type) || IsIntervalCode(r->type) ? r->scale : r->length);
  if (o.scale) *o.scale = r->scale;
  return rc;
}

// Turns a silent SQL_NO_DATA into the fitting error: either the statement has no columns at all,
// or the number is beyond the last one.
short noColumns(StatementRecord* s, unsigned column) {
  bool none = IrdColumnCount(s) == 0;
  PostSQLErrorEx(s, none ? uint16_t{kMsgNoCursorSpec} : uint16_t{kMsgBadDescriptorIndex}, -2, static_cast<int32_t>(column));
  return SQL_ERROR;
}

}  // namespace

short SQLColAttributeWide(SQLHSTMT handle, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER characterAttribute,
                          SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* numericAttribute) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  StatementEntry entry(s);
  const bool character = IsCharacterAttribute(field);
  long textLength = 0;
  SQLLEN number = 0;
  // A numeric field gets a null text buffer. The diagnostics go to the statement and not to its
  // descriptor, since the statement is the handle the application passed.
  short rc = GetIRDField(&s->ird, s, column, field, character ? static_cast<uint16_t*>(characterAttribute) : nullptr,
                         bufferLength, &textLength, &number, 47);
  // A statement without a result set has a valid column count, 0, so only the other fields become
  // an error.
  if (rc == SQL_NO_DATA) {
    if (field == SQL_DESC_COUNT || field == SQL_COLUMN_COUNT) {
      if (numericAttribute) *numericAttribute = 0;
      return SQL_SUCCESS;
    }
    return noColumns(s, column);
  }
  if (rc == SQL_ERROR) return rc;
  if (character) {
    if (stringLength) *stringLength = static_cast<SQLSMALLINT>(textLength);
    return rc;
  }
  // 16-bit attributes widen with their sign.
  if (IrdFieldBytes(field) == 2) number = static_cast<int16_t>(number);
  if (numericAttribute) *numericAttribute = number;
  // Numeric answers report a length of 4, including those held as 16 bits.
  if (stringLength) *stringLength = 4;
  return rc;
}

short SQLDescribeColWide(SQLHSTMT handle, SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT bufferLength,
                         SQLSMALLINT* nameLength, SQLSMALLINT* dataType, SQLULEN* columnSize,
                         SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  StatementEntry entry(s);
  // The precision slot is null because SQLDescribeCol has no such argument; the size carries it.
  RecordOut o{name, bufferLength, nameLength, dataType, columnSize, nullptr, decimalDigits, nullable};
  short rc = getIRDRec(s, s, column, o, 14);
  if (rc == SQL_NO_DATA) return noColumns(s, column);
  if (rc != SQL_ERROR && dataType && IsDateTimeCode(*dataType)) *dataType = ConciseType(*dataType);
  return rc;
}

short SQLGetDescRecWide(SQLHDESC handle, SQLSMALLINT record, SQLWCHAR* name, SQLSMALLINT bufferLength,
                        SQLSMALLINT* stringLength, SQLSMALLINT* type, SQLSMALLINT* subType, SQLLEN* length,
                        SQLSMALLINT* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  DescriptorRecord* d = static_cast<DescriptorRecord*>(handle);
  if (!d || (d->head.kind != kImplParamDescriptor && d->head.kind != kImplRowDescriptor &&
             d->head.kind != kAppDescriptor))
    return SQL_INVALID_HANDLE;
  // Diagnostics of the previous call on this descriptor are dropped before this one can post its
  // own.
  if (d->head.diagFlags & kDiagHasRecords) FreeErrors(d);
  // Must come before the casts to unsigned below, where -1 would become a very large record
  // number.
  if (record < 0) {
    PostSQLErrorEx(d, kMsgBadDescriptorIndex, -2, record);
    return SQL_ERROR;
  }
  // The consistency check is skipped when the descriptor is already marked consistent, and for the
  // row descriptor, which is filled from the result and not by the application.
  if (!(d->descFlags & kDescConsistent) && d->head.kind != kImplRowDescriptor && CheckDescConsistency(d, d) != 0)
    return SQL_ERROR;
  // Type and size are read into locals, so the split into type and subtype works even if the
  // caller passed null for either.
  SQLSMALLINT t = 0;
  SQLULEN size = 0;
  RecordOut o{name, bufferLength, stringLength, &t, &size, precision, scale, nullable};
  short rc;
  if (d->head.kind == kAppDescriptor) {
    o.nullable = nullptr;
    rc = getADRec(d, d, static_cast<unsigned>(record), o);
  } else if (d->head.kind == kImplParamDescriptor) {
    rc = getIPDRec(d, d, static_cast<unsigned>(record), o, 52);
  } else {
    rc = getIRDRec(d->statement, d, static_cast<unsigned>(record), o, 52);
  }
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
  if (length) *length = static_cast<SQLLEN>(size);
  SQLSMALLINT sub = 0;
  if (IsDateTimeCode(t)) {
    // The subtype must be computed before the type is overwritten. A timestamp, 11, gives subtype
    // 3 with SQL_DATETIME; an interval code from 13 to 25 gives 1 to 13 with SQL_INTERVAL.
    sub = static_cast<SQLSMALLINT>(t - 8);
    t = SQL_DATETIME;
  } else if (IsIntervalCode(t)) {
    sub = static_cast<SQLSMALLINT>(t - 12);
    t = SQL_INTERVAL;
  }
  if (type) *type = t;
  if (subType) *subType = sub;
  return rc;
}

// Reports the marker count kept on the statement without testing its state, so a statement with no
// markers succeeds with 0.
short SQLNumParams(SQLHSTMT handle, SQLSMALLINT* count) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  StatementEntry entry(s);
  if (count) *count = static_cast<SQLSMALLINT>(s->markerCount);
  return SQL_SUCCESS;
}

short SQLDescribeParam(SQLHSTMT handle, SQLUSMALLINT parameter, SQLSMALLINT* dataType, SQLULEN* parameterSize,
                       SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  StatementEntry entry(s);
  // Markers can be described only once the statement is prepared, is waiting for data, or has a
  // result; otherwise the call is out of sequence.
  if (!(s->stateBits & (kStDataAtExec | kPrepared | kStResultOpen)) && s->resultKind == 0) {
    PostSQLError(s, kMsgSequenceError);
    return SQL_ERROR;
  }
  // Only the upper bound is tested here. Parameter 0 passes and is refused in getIPDRec.
  if (parameter > s->markerCount) {
    PostSQLErrorEx(s, kMsgParamNumber, -2, parameter);
    return SQL_ERROR;
  }
  if (!(s->ipd.descFlags & kDescConsistent) && CheckDescConsistency(s, &s->ipd) != 0) return SQL_ERROR;
  RecordOut o{nullptr, 0, nullptr, dataType, parameterSize, nullptr, decimalDigits, nullable};
  short rc = getIPDRec(&s->ipd, s, parameter, o, 38);
  // The number was within the markers, yet no record exists for it even after a possible fill, so
  // this is an error and not an end of data.
  if (rc == SQL_NO_DATA) {
    PostSQLErrorEx(s, kMsgBadDescriptorIndex, -2, parameter);
    return SQL_ERROR;
  }
  if (rc != SQL_ERROR && dataType && IsDateTimeCode(*dataType)) *dataType = ConciseType(*dataType);
  return rc;
}

}  // namespace tdsw
