// The ODBC catalog columns from the select-list values of a dictionary
// row. Malformed rows (a text where a number belongs, a missing column)
// read as NULL or as the digits they hold, never past a cell.
#include "or8catalogrows.h"

#include <cstring>

#include "baseodbc.h"
#include "or8bind.h"
#include "zunumtext.h"
#include "zustrcmp.h"
#include "zustrcopy.h"

namespace {
using Value = Or8CatalogValue;

// It has static life because cell() returns it by reference for a column the row does not have.
const Or8CatalogCell kNullCell;
const unsigned short kEmptyWide[] = {0};

// n counts from 1, as in the select list. With 9 cells, 0 and 10 both give the NULL cell, so the
// value functions can name a column without testing the count.
const Or8CatalogCell& cell(const Or8CatalogCell* cells, uint16_t count, uint16_t n) {
  return cells && n >= 1 && n <= count ? cells[n - 1] : kNullCell;
}

// A missing pointer is accepted only with length 0, which is an empty text. With another length
// the cell is malformed and is no text.
bool isText(const Or8CatalogCell& c) { return !c.isNull && !c.isNumber && (c.text || !c.length); }

// A number read from a cell: its value, or the leading digits of its text
// (cut to the 32-bit range); 0 for NULL or anything else.
int32_t numberOf(const Or8CatalogCell& c) {
  // The limit is tested after each digit, so n never passes 2147483647 * 10 + 9 and the 64-bit sum
  // cannot overflow.
  const int64_t high = 2147483647;
  if (c.isNull) return 0;
  if (c.isNumber) return c.number;
  if (!c.text) return 0;
  // Leading blanks, one sign and then digits are taken, and the first other character ends the
  // number: "  -12x" gives -12 and "x12" gives 0.
  uint32_t i = 0;
  while (i < c.length && c.text[i] == ' ') i++;
  bool negative = false;
  if (i < c.length && (c.text[i] == '-' || c.text[i] == '+')) negative = c.text[i++] == '-';
  int64_t n = 0;
  for (; i < c.length && c.text[i] >= '0' && c.text[i] <= '9'; i++) {
    n = n * 10 + (c.text[i] - '0');
    // The cut is applied before the sign, so a text far below the range yields -2147483647 and not
    // the lowest 32-bit value.
    if (n > high) {
      n = high;
      break;
    }
  }
  return static_cast<int32_t>(negative ? -n : n);
}

// The comparison is exact in case and length, so "CHAR " with a trailing blank does not equal
// "CHAR". memcmp is skipped for an empty literal because the cell may then have no pointer.
bool equals(const Or8CatalogCell& c, const char* literal) {
  const size_t n = strlen(literal);
  return isText(c) && c.length == n && (n == 0 || memcmp(c.text, literal, n) == 0);
}

// The length is tested first so that memcmp stays within the cell.
bool startsWith(const Or8CatalogCell& c, const char* literal) {
  const size_t n = strlen(literal);
  return isText(c) && c.length >= n && memcmp(c.text, literal, n) == 0;
}

// The search goes through strFind with the row's code page, since the text may hold multi-byte
// characters.
bool contains(const Or8CatalogRowContext& x, const Or8CatalogCell& c, const char* part) {
  if (!isText(c) || !c.length) return false;
  return strFind(c.text, c.length, reinterpret_cast<const unsigned char*>(part), static_cast<ZUSIZE_T>(strlen(part)),
                 x.codePage) != nullptr;
}

void setNull(Value* v) { v->kind = Value::Null; }

// Values outside the 32-bit range are cut to its ends. The wider parameter lets callers add to a
// number first, as in 2147483647 + 1, without overflow.
void setNumber(Value* v, Value::Kind kind, int64_t n) {
  v->kind = kind;
  v->number = n > 2147483647 ? 2147483647 : n < -2147483647 - 1 ? -2147483647 - 1 : static_cast<int32_t>(n);
}

// Only the pointer is stored. A value made from a cell is therefore valid no longer than the
// fetched row.
void setText(Value* v, const unsigned char* p, uint32_t n) {
  v->kind = Value::Text;
  v->text = p;
  v->length = n;
}

void setText(Value* v, const char* literal) {
  setText(v, reinterpret_cast<const unsigned char*>(literal), static_cast<uint32_t>(strlen(literal)));
}

// A null pointer becomes an empty string, not NULL, and the length counts UTF-16 units, not bytes.
void setWide(Value* v, const unsigned short* p) {
  v->kind = Value::WideText;
  v->wide = p ? p : kEmptyWide;
  v->length = strLen(v->wide);
}

// The select column as it is: an INTEGER column as a number, else its text.
void setCell(Value* v, const Or8CatalogCell& c) {
  if (c.isNull) return setNull(v);
  if (c.isNumber) return setNumber(v, Value::Integer, c.number);
  // A length without a pointer would make the reader follow nothing, so it becomes NULL. An empty
  // text goes on as an empty text.
  if (!c.text && c.length) return setNull(v);
  setText(v, c.text, c.length);
}

// An INTEGER select column: the number (or the digits of a text), NULL
// when NULL.
void setInteger(Value* v, const Or8CatalogCell& c) {
  // The test is needed because numberOf turns NULL into 0, which would look like a real number to
  // the application.
  if (c.isNull) return setNull(v);
  setNumber(v, Value::Integer, numberOf(c));
}

// Trimming only shortens the reported length; the row buffer is unchanged. Numbers and NULL pass
// through.
void setTrimmed(const Or8CatalogRowContext& x, Value* v, const Or8CatalogCell& c) {
  setCell(v, c);
  if (v->kind == Value::Text && v->length) v->length = strRightTrimBlanks(v->text, v->length, x.codePage);
}

// TABLE_CAT: the catalog name unless absent or "%", else empty; never NULL.
void setCatalog(const Or8CatalogRowContext& x, Value* v) {
  const unsigned short* c = x.catalog;
  setWide(v, c && !(c[0] == '%' && c[1] == 0) ? c : kEmptyWide);
}

// In character modes 2 and 3 the plain character types are reported as wide ones, but not when the
// NCHAR support is on; the wide codes are then left to the N types.
bool unicodeNames(const Or8CatalogRowContext& x) {
  return (x.characterMode == 2 || x.characterMode == 3) && !x.enableNcharSupport;
}

// The reported DATA_TYPE of a row type.
int16_t reportedType(int16_t rowType) { return rowType == -888 ? 12 : rowType == -998 ? 0 : rowType; }

// The meaning of the cells depends on listKind: a schema or catalog list has its one name in cell
// 1, while a table list holds owner, name, type and remark in cells 1 to 4.
void tablesValue(const Or8CatalogRowContext& x, const Or8CatalogCell* q, uint16_t count, uint16_t column, Value* v) {
  auto Q = [&](uint16_t n) -> const Or8CatalogCell& { return cell(q, count, n); };
  if (x.listKind == BASE_LIST_SCHEMAS) return column == 2 ? setTrimmed(x, v, Q(1)) : setNull(v);
  if (x.listKind == BASE_LIST_CATALOGS) {
    if (column != 1) return setNull(v);
    // A NULL catalog name is given as an empty string, while the other columns of a catalog list
    // are NULL.
    if (Q(1).isNull) return setText(v, "");
    return setCell(v, Q(1));
  }
  if (x.listKind != BASE_LIST_TABLES) return setNull(v);
  switch (column) {
    case 1: return setCatalog(x, v);
    case 2: return setTrimmed(x, v, Q(1));
    case 3: return setTrimmed(x, v, Q(2));
    case 4: {
      // The owner is trimmed before it is compared, so a blank-padded "SYS" still matches.
      Value owner;
      setTrimmed(x, &owner, Q(1));
      const bool system = owner.kind == Value::Text &&
                          ((owner.length == 3 && !memcmp(owner.text, "SYS", 3)) ||
                           (owner.length == 6 && !memcmp(owner.text, "SYSTEM", 6)));
      // Only types beginning with "T" change: a TABLE of SYS becomes "SYSTEM TABLE", and a VIEW of
      // SYS stays "VIEW".
      if (system && startsWith(Q(3), "T")) return setText(v, "SYSTEM TABLE");
      return setCell(v, Q(3));
    }
    case 5: return setCell(v, Q(4));
    default: return setNull(v);
  }
}

// Column 5 maps the type and stores it in x.rowType; columns 6, 7, 9 and 16 then choose by it.
// They need column 5 of the same row to have been asked for first.
void columnsValue(Or8CatalogRowContext& x, const Or8CatalogCell* q, uint16_t count, uint16_t column, Value* v) {
  auto Q = [&](uint16_t n) -> const Or8CatalogCell& { return cell(q, count, n); };
  const int16_t t = x.rowType;
  switch (column) {
    case 1: return setCatalog(x, v);
    case 2: return setCell(v, Q(1));
    case 3: return setCell(v, Q(2));
    case 4: return setCell(v, Q(3));
    case 5:
      // The internal code is kept and only its public form is delivered: -888 is reported as 12,
      // yet the size columns can still recognise it.
      x.rowType = mapOraNameToSqlType(x, q, count, 4, 6, 7);
      return setNumber(v, Value::SqlType, reportedType(x.rowType));
    case 6:
      // FLOAT and a NUMBER without precision and scale also map to SQL_DOUBLE, and both are named
      // "NUMBER".
      if (t == SQL_DOUBLE) return setText(v, equals(Q(4), "BINARY_DOUBLE") ? "BINARY_DOUBLE" : "NUMBER");
      if (t == -998) return setText(v, "XMLTYPE");
      if (t == 0) return setText(v, "UNKNOWN");
      // DATE has the same SQL type, so the name is tested too; a DATE falls through to its own
      // name.
      if (t == SQL_TYPE_TIMESTAMP && startsWith(Q(4), "TIMESTAMP")) {
        if (contains(x, Q(4), "WITH"))
          return setText(v, contains(x, Q(4), "LOCAL") ? "TIMESTAMP WITH LOCAL TIMEZONE" : "TIMESTAMP WITH TIMEZONE");
        return setText(v, "TIMESTAMP");
      }
      return setCell(v, Q(4));
    case 7:
      switch (t) {
        case SQL_LONGVARBINARY:
        case SQL_WLONGVARCHAR:
        case SQL_LONGVARCHAR:
          return setNumber(v, Value::Long, 2147483647);
        case -998: return setNumber(v, Value::Long, 0);
        case -888: return setNumber(v, Value::Long, 36);
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_WCHAR:
        case SQL_WVARCHAR:
        case SQL_VARBINARY: {
          const int32_t n = numberOf(Q(5));
          // A missing or zero length is reported as 128, so the application never sees a character
          // column of size 0.
          return setNumber(v, Value::Long, n ? n : 128);
        }
        // A NUMBER with a scale but no precision still maps to SQL_DECIMAL; its size is then 38.
        case SQL_DECIMAL: return setNumber(v, Value::Long, Q(6).isNull ? 38 : numberOf(Q(6)));
        case SQL_TYPE_TIMESTAMP: {
          const int32_t scale = numberOf(Q(7));
          // The text yyyy-mm-dd hh:mm:ss has 19 characters. A fraction adds the point and its
          // digits, so scale 6 gives 20 + 6 = 26.
          return setNumber(v, Value::Long, scale ? 20 + static_cast<int64_t>(scale) : 19);
        }
        default: return setNull(v);
      }
    case 9:
      if (t == SQL_DECIMAL || t == SQL_TYPE_TIMESTAMP) return setInteger(v, Q(7));
      return setNull(v);
    // Anything but exactly "Y", NULL included, is reported as 0.
    case 11: return setNumber(v, Value::Short, equals(Q(8), "Y") ? 1 : 0);
    case 12: return setCell(v, Q(9));
    case 13: return setCell(v, Q(10));
    case 16:
      switch (t) {
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_WCHAR:
        case SQL_WVARCHAR:
        case SQL_BINARY:
        case SQL_VARBINARY:
          return setInteger(v, Q(12));
        case -998: return setNumber(v, Value::Long, 0);
        case -888: return setNumber(v, Value::Long, 36);
        default: return setNull(v);
      }
    case 17: return setInteger(v, Q(11));
    default: return setNull(v);
  }
}

// The remark of an overloaded procedure: the message with its first "%d"
// replaced by the digits, cut to the value's room.
void setRemark(const Or8CatalogRowContext& x, Value* v, int32_t overloads) {
  const unsigned short* m = x.overloadRemark ? x.overloadRemark : kEmptyWide;
  // One unit is held back for the terminator, so a message longer than the room is cut and still
  // ends properly.
  const uint32_t room = sizeof v->scratch / sizeof v->scratch[0] - 1;
  uint32_t n = 0;
  bool replaced = false;
  for (const unsigned short* p = m; *p && n < room; p++) {
    if (!replaced && p[0] == '%' && p[1] == 'd') {
      // The digits get only the room that is left. "%d versions" with 3 becomes "3 versions"; a
      // second "%d" is copied as it stands.
      n += convert(v->scratch + n, room - n, overloads);
      replaced = true;
      // This step passes the 'd'; the continue then reaches the loop's own step, which passes the
      // '%'.
      p++;
      continue;
    }
    v->scratch[n++] = *p;
  }
  v->scratch[n] = 0;
  // The value now points into its own scratch buffer, so it must be read in place: a copy would
  // still refer to the first object.
  setWide(v, v->scratch);
}

void proceduresValue(const Or8CatalogRowContext& x, const Or8CatalogCell* q, uint16_t count, uint16_t column,
                     Value* v) {
  auto Q = [&](uint16_t n) -> const Or8CatalogCell& { return cell(q, count, n); };
  switch (column) {
    case 1: return setCatalog(x, v);
    case 2: return setCell(v, Q(1));
    case 3: return setCell(v, Q(2));
    case 7: {
      const int32_t overloads = numberOf(Q(4));
      // A single version, a NULL and a text without digits all give no remark; only a count from 2
      // up is worth one.
      if (overloads > 1) return setRemark(x, v, overloads);
      return setNull(v);
    }
    case 8: {
      const int32_t kind = numberOf(Q(3));
      // A kind that is NULL or 0 is reported as a function.
      return setNumber(v, Value::Long, kind ? kind : SQL_PT_FUNCTION);
    }
    default: return setNull(v);
  }
}

// As with table columns, column 6 sets x.rowType, and columns 7, 8 and 9 rely on it, so column 6
// has to be read before them in each row.
void procColumnsValue(Or8CatalogRowContext& x, const Or8CatalogCell* q, uint16_t count, uint16_t column, Value* v) {
  auto Q = [&](uint16_t n) -> const Or8CatalogCell& { return cell(q, count, n); };
  const int16_t t = x.rowType;
  switch (column) {
    case 1: return setCatalog(x, v);
    case 2: return setCell(v, Q(1));
    case 3: return setCell(v, Q(2));
    case 4: return setCell(v, Q(3));
    case 5: return setNumber(v, Value::Short, static_cast<int16_t>(numberOf(Q(4))));
    case 6:
      x.rowType = mapOraNameToSqlType(x, q, count, 5, 6, 8);
      return setNumber(v, Value::SqlType, reportedType(x.rowType));
    case 7:
      if (t == 0) return setText(v, "UNKNOWN");
      return setCell(v, Q(5));
    case 8:
      if (t == -888) return setNumber(v, Value::Long, 36);
      if (t == -998) return setNumber(v, Value::Long, 0);
      // Cell 6 is passed as the size and cell 7 as the precision; or8DescribedPrecision decides by
      // type which of them counts.
      return setNumber(v, Value::Long,
                       or8ProcedurePrecision(x, t, numberOf(Q(6)), static_cast<int16_t>(numberOf(Q(7)))));
    case 9:
      switch (t) {
        case SQL_VARCHAR:
        case SQL_WVARCHAR:
          // With this setting the length is a fixed 999, whatever the dictionary holds in cell 7.
          if (x.smallProcColVarchar) return setNumber(v, Value::Long, 999);
          return setInteger(v, Q(7));
        case -998: return setNumber(v, Value::Long, 0);
        case -888: return setNumber(v, Value::Long, 36);
        case SQL_DECIMAL: {
          // Without a precision the length is 0. Otherwise room for the sign is added, and for the
          // point when there is a scale: precision 10 with scale 2 gives 12, with scale 0 it gives
          // 11.
          if (Q(6).isNull) return setNumber(v, Value::Long, 0);
          return setNumber(v, Value::Long,
                           static_cast<int64_t>(numberOf(Q(6))) + 1 + (numberOf(Q(8)) > 0 ? 1 : 0));
        }
        case SQL_TYPE_TIMESTAMP: {
          int64_t n = Q(6).isNull ? 19 : numberOf(Q(6));
          // Only a size of 20 or more with a scale above 0 is raised, so 26 with scale 6 gives 27,
          // while the default of 19 stays.
          if (n >= 20 && numberOf(Q(8)) > 0) n++;
          return setNumber(v, Value::Long, n);
        }
        default: return setInteger(v, Q(7));
      }
    case 10: return setInteger(v, Q(8));
    case 11: return setInteger(v, Q(9));
    case 12: return setNumber(v, Value::Short, SQL_NULLABLE);
    // The number is not a dictionary value: or8KeepProcedureColumnRow counted it when the row was
    // fetched.
    case 18: return setNumber(v, Value::Short, x.ordinal);
    default: return setNull(v);
  }
}

void statisticsValue(const Or8CatalogRowContext& x, const Or8CatalogCell* q, uint16_t count, uint16_t column,
                     Value* v) {
  auto Q = [&](uint16_t n) -> const Or8CatalogCell& { return cell(q, count, n); };
  switch (column) {
    case 1: return setCatalog(x, v);
    case 2: return setCell(v, Q(1));
    case 3: return setCell(v, Q(2));
    case 4: return setInteger(v, Q(3));
    case 6: return setCell(v, Q(5));
    case 7: return setInteger(v, Q(6));
    case 8: return setInteger(v, Q(7));
    case 9: return setCell(v, Q(8));
    case 10:
      setCell(v, Q(9));
      // Only the first byte of the text is delivered; an empty text or NULL stays as it is.
      if (v->kind == Value::Text && v->length) v->length = 1;
      return;
    default: return setNull(v);
  }
}

void foreignValue(const Or8CatalogRowContext& x, const Or8CatalogCell* q, uint16_t count, uint16_t column, Value* v) {
  auto Q = [&](uint16_t n) -> const Or8CatalogCell& { return cell(q, count, n); };
  switch (column) {
    case 1:
    // Both sides carry the same catalog name, as a query covers one catalog only. It is given as
    // passed, so a "%" is not emptied as setCatalog would do.
    case 5: return setWide(v, x.catalog);
    case 2: return setCell(v, Q(1));
    case 3: return setCell(v, Q(2));
    case 4: return setCell(v, Q(3));
    case 6: return setCell(v, Q(4));
    case 7: return setCell(v, Q(5));
    case 8: return setCell(v, Q(6));
    case 9: return setInteger(v, Q(7));
    case 11: {
      const Or8CatalogCell& rule = Q(8);
      if (!isText(rule)) return setNull(v);
      if (strEqualCi(rule.text, rule.length, reinterpret_cast<const unsigned char*>("CASCADE"), 7))
        return setNumber(v, Value::Short, SQL_CASCADE);
      // ODBC 2 applications get SQL_RESTRICT for this rule, later ones SQL_NO_ACTION. A rule other
      // than the two tested, such as "SET NULL", gives NULL.
      if (strEqualCi(rule.text, rule.length, reinterpret_cast<const unsigned char*>("NO ACTION"), 9))
        return setNumber(v, Value::Short, x.odbcVersion >= 3 ? SQL_NO_ACTION : SQL_RESTRICT);
      return setNull(v);
    }
    case 12: return setCell(v, Q(9));
    case 13: return setCell(v, Q(10));
    default: return setNull(v);
  }
}

// The columns of each result.
uint16_t columnsOf(const Or8CatalogRowContext& x) {
  // or8CatalogValue uses these counts as its upper limit. An unknown kind has 0 columns, so every
  // column number is refused.
  switch (x.kind) {
    case DD_TABLES: return NUM_FIELDS_TABLES;
    case DD_COLUMNS: return NUM_FIELDS_COLUMNS;
    case DD_COLUMN_PRIVILEGES: return NUM_FIELDS_COLPRIV;
    case DD_TABLE_PRIVILEGES: return NUM_FIELDS_TABLEPRIV;
    case DD_PRIMARY_KEYS: return NUM_FIELDS_PRIMARY;
    case DD_FOREIGN_KEYS: return NUM_FIELDS_FOREIGN;
    case DD_PROCEDURES: return 8;
    case DD_PROCEDURE_COLUMNS: return 19;
    case DD_STATISTICS: return 13;
    case DD_SPECIAL_COLUMNS: return NUM_FIELDS_SPECIAL;
    default: return 0;
  }
}

}  // namespace

// The caller names the cells because the dictionary queries differ: 4, 6 and 7 for table columns,
// 5, 6 and 8 for procedure columns. Besides ODBC codes it returns the internal -888, -998 and
// -999, which must not reach the application unmapped; 0 means an unknown type.
int16_t mapOraNameToSqlType(const Or8CatalogRowContext& x, const Or8CatalogCell* cells, uint16_t count,
                            uint16_t typeColumn, uint16_t precisionColumn, uint16_t scaleColumn) {
  const Or8CatalogCell& name = cell(cells, count, typeColumn);
  if (!isText(name)) return 0;
  const bool unicode = unicodeNames(x);
  if (equals(name, "BFILE") || equals(name, "BLOB") || equals(name, "LONG RAW")) return SQL_LONGVARBINARY;
  if (equals(name, "CHAR")) return unicode ? SQL_WCHAR : SQL_CHAR;
  if (equals(name, "CLOB") || equals(name, "LONG")) return unicode ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR;
  if (equals(name, "VARCHAR2")) return unicode ? SQL_WVARCHAR : SQL_VARCHAR;
  if (equals(name, "ROWID")) return SQL_VARCHAR;
  if (equals(name, "DATE")) return SQL_TYPE_TIMESTAMP;
  // The test is on the beginning because the name may carry a precision. "TIMESTAMP(6) WITH TIME
  // ZONE" gives -888, while the LOCAL form and the plain one are ordinary timestamps.
  if (startsWith(name, "TIMESTAMP"))
    return contains(x, name, "WITH") && !contains(x, name, "LOCAL") ? -888 : SQL_TYPE_TIMESTAMP;
  if (equals(name, "FLOAT") || equals(name, "BINARY_DOUBLE")) return SQL_DOUBLE;
  if (equals(name, "BINARY_FLOAT")) return SQL_REAL;
  if (equals(name, "RAW")) return SQL_VARBINARY;
  if (equals(name, "NUMBER")) {
    // One of the two is enough: NUMBER(10,2) is SQL_DECIMAL, and a NUMBER with neither is
    // SQL_DOUBLE.
    const bool sized = !cell(cells, count, precisionColumn).isNull || !cell(cells, count, scaleColumn).isNull;
    return sized ? SQL_DECIMAL : SQL_DOUBLE;
  }
  if (equals(name, "REF CURSOR")) return -999;
  if (equals(name, "XMLTYPE")) return -998;
  // Without the setting these names fall through to 0, and the type is then reported as unknown.
  if (x.enableNcharSupport) {
    if (equals(name, "NVARCHAR2")) return SQL_WVARCHAR;
    if (equals(name, "NCHAR")) return SQL_WCHAR;
    if (equals(name, "NCLOB")) return SQL_WLONGVARCHAR;
  }
  return 0;
}

int32_t or8ProcedurePrecision(const Or8CatalogRowContext& x, int16_t sqlType, int32_t size, int16_t precision) {
  // The type table's sizes as stored.
  return static_cast<int32_t>(
      or8DescribedPrecision(sqlType, size, precision, x.smallProcColVarchar, x.reportBinaryPrecision, 4000, 2000));
}

// x is changed by the DATA_TYPE columns, so the caller has to keep x.rowType for the next call. A
// return of 1 means a column or kind that does not exist; a NULL value returns 0.
int or8CatalogValue(Or8CatalogRowContext& x, const Or8CatalogCell* cells, uint16_t count, uint16_t column,
                    Or8CatalogValue* out) {
  setNull(out);
  if (column == 0 || column > columnsOf(x)) return 1;
  switch (x.kind) {
    case DD_TABLES: tablesValue(x, cells, count, column, out); break;
    case DD_COLUMNS: columnsValue(x, cells, count, column, out); break;
    case DD_COLUMN_PRIVILEGES:
    case DD_TABLE_PRIVILEGES:
    case DD_PRIMARY_KEYS:
      // These queries select their columns in the order of the ODBC result without the catalog, so
      // result column 2 is cell 1.
      if (column == 1)
        setCatalog(x, out);
      else
        setCell(out, cell(cells, count, static_cast<uint16_t>(column - 1)));
      break;
    case DD_FOREIGN_KEYS: foreignValue(x, cells, count, column, out); break;
    case DD_PROCEDURES: proceduresValue(x, cells, count, column, out); break;
    case DD_PROCEDURE_COLUMNS: procColumnsValue(x, cells, count, column, out); break;
    case DD_STATISTICS: statisticsValue(x, cells, count, column, out); break;
    case DD_SPECIAL_COLUMNS: return or8SpecialColumnValue(column, out);
    default: return 1;
  }
  return 0;
}

bool or8KeepProcedureColumnRow(Or8CatalogRowContext& x, const Or8CatalogCell* cells, uint16_t count) {
  const uint16_t position = static_cast<uint16_t>(numberOf(cell(cells, count, 10)) & 0xFFFF);
  // A position that does not rise above the count starts a new procedure or overload. Positions 0,
  // 1, 2, 1 give the ordinals 0, 1, 2, 1.
  if (position <= x.ordinal) x.ordinal = 0;
  // REF CURSOR arguments are dropped after the reset and before the count, so no gap appears: if
  // position 2 of 1, 2, 3 is one, the rows left are numbered 1 and 2.
  if (mapOraNameToSqlType(x, cells, count, 5, 6, 8) == -999) return false;
  // Position 0 is not counted and keeps the ordinal 0.
  if (position != 0) x.ordinal++;
  return true;
}

// The row is constant and needs no context: the ROWID pseudo-column as a VARCHAR of 18 characters.
// Column 7 stays NULL from the first line, and a column past 8 returns 1.
int or8SpecialColumnValue(uint16_t column, Or8CatalogValue* v) {
  setNull(v);
  switch (column) {
    case 1: setNumber(v, Value::Short, SQL_SCOPE_TRANSACTION); break;
    case 2:
    case 4: setText(v, "ROWID"); break;
    case 3: setNumber(v, Value::SqlType, SQL_VARCHAR); break;
    case 5:
    case 6: setNumber(v, Value::Long, 18); break;
    case 7: break;
    case 8: setNumber(v, Value::Short, SQL_PC_PSEUDO); break;
    default: return 1;
  }
  return 0;
}
