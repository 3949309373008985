// The columns of the ODBC catalog results from the columns of the catalog
// query's row: names trimmed, types through the server's type rows, sizes
// and octet lengths, and the rows that stand for several (index and key
// column lists) read at the row's repetition.
#include <cstring>

#include "basedesc.h"
#include "baseodbc.h"
#include "db2catalog.h"
#include "db2connection.h"
#include "drdatypes.h"
#include "zuerror.h"

namespace {
using Value = Db2CatalogValue;

// Default cell that cell() hands out for a column the query row does not have, so callers can hold
// a plain reference without a bounds check.
const Db2CatalogCell kNullCell;

// Column numbers are 1-based like the positions in the select list: n = 1 reads cells[0]. Both 0
// and a number past count give kNullCell instead of a read outside the row.
const Db2CatalogCell& cell(const Db2CatalogCell* cells, uint16_t count, uint16_t n) {
  return n >= 1 && n <= count ? cells[n - 1] : kNullCell;
}

void setNumber(Value* v, int64_t n) {
  v->kind = Value::Number;
  // Clamped, not wrapped: 3000000000 becomes 2147483647. The lower limit is written as a
  // subtraction because 2147483648 does not fit a 32-bit int before the minus is applied.
  v->number = n > 2147483647 ? 2147483647 : n < -2147483647 - 1 ? -2147483647 - 1 : static_cast<int32_t>(n);
}

// Keeps the pointer and copies nothing, so the bytes must stay valid for as long as the value is
// read.
void setText(Value* v, const unsigned char* p, uint32_t n, bool foreign = false) {
  v->kind = Value::Text;
  v->text = p;
  v->length = n;
  v->foreignText = foreign;
}

// For string literals: they live as long as the program, so the kept pointer stays good.
void setText(Value* v, const char* literal) {
  setText(v, reinterpret_cast<const unsigned char*>(literal), static_cast<uint32_t>(strlen(literal)));
}

// Testing n first keeps p[n - 1] from being read for an empty text; a text of blanks only ends at
// 0.
uint32_t trimmedLength(const unsigned char* p, uint32_t n) {
  while (n && p[n - 1] == ' ') n--;
  return n;
}

// The cell as it is.
void setCell(Value* v, const Db2CatalogCell& c) {
  // Writes nothing for a NULL cell. The result is NULL because db2CatalogValue sets the kind to
  // Null before any of these helpers run.
  if (c.isNull) return;
  if (c.isNumber)
    setNumber(v, c.number);
  else
    setText(v, c.text, c.length, c.foreignText);
}

// The cell without its trailing blanks.
void setTrimmed(Value* v, const Db2CatalogCell& c) {
  setCell(v, c);
  // Shortens the length alone; the cell's bytes are not touched, and a number passes through as it
  // is.
  if (v->kind == Value::Text) v->length = trimmedLength(v->text, v->length);
}

// A number read from a cell: its value, or the digits of its text; 0 for
// NULL or anything else. Catalog numbers are 32-bit: a larger one is cut
// to that range, so that sizes computed from it cannot overflow.
int64_t numberOf(const Db2CatalogCell& c) {
  const int64_t high = 2147483647, low = -high - 1;
  if (c.isNull) return 0;
  if (c.isNumber) return c.number > high ? high : c.number < low ? low : c.number;
  uint32_t i = 0;
  while (i < c.length && c.text[i] == ' ') i++;
  bool negative = false;
  // One sign at most is accepted, after leading blanks; i++ steps past it, so "  -12" gives -12.
  if (i < c.length && (c.text[i] == '-' || c.text[i] == '+')) negative = c.text[i++] == '-';
  int64_t n = 0;
  // The first byte that is not a digit ends the number: "12.5" gives 12 and "abc" gives 0.
  for (; i < c.length && c.text[i] >= '0' && c.text[i] <= '9'; i++) {
    n = n * 10 + (c.text[i] - '0');
    // Leaving the loop as soon as the limit is passed keeps n at or below 21474836479, so a long
    // run of digits cannot overflow the 64-bit sum.
    if (n > high) break;
  }
  if (n > high) n = high;
  return negative ? -n : n;
}

// NULL, a number and an empty text all give 0, which no letter test matches.
unsigned char firstByte(const Db2CatalogCell& c) {
  return !c.isNull && !c.isNumber && c.length ? c.text[0] : 0;
}

// Case-sensitive: a flag of 'y' does not count as 'Y'.
bool startsWith(const Db2CatalogCell& c, char letter) { return !c.isNull && firstByte(c) == static_cast<unsigned char>(letter); }

// A NUL-terminated, trimmed copy of a text cell in room bytes (cut).
void copyText(const Db2CatalogCell& c, unsigned char* into, uint32_t room) {
  // room must be at least 1, since the last byte is kept for the NUL. With room 130, a name of 200
  // bytes is cut to 129. NULL and numeric cells give an empty string.
  uint32_t n = c.isNull || c.isNumber ? 0 : trimmedLength(c.text, c.length);
  if (n >= room) n = room - 1;
  if (n) memcpy(into, c.text, n);
  into[n] = 0;
}

// a needs no NUL terminator; its length n is compared first, so a shared prefix is not a match.
// Only ASCII letters are folded, other bytes must be identical.
bool equalsIgnoringCase(const unsigned char* a, uint32_t n, const char* b) {
  const size_t m = strlen(b);
  if (n != m) return false;
  for (uint32_t i = 0; i < n; i++) {
    unsigned char x = a[i], y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// text must be NUL-terminated, which copyText guarantees for the names passed here. The search is
// case-sensitive.
bool contains(const unsigned char* text, const char* part) { return strstr(reinterpret_cast<const char*>(text), part); }

// The type row and what follows from it for one catalog row.
struct TypeOf {
  const BaseTypeInfoW* info = nullptr;
  // This default and SQL_CHAR below are what a TypeOf holds before lookUpType has run.
  uint16_t db2Type = 452;
  int16_t sqlType = SQL_CHAR;
  // Zero-filled, so it is a valid empty string even before a name is copied in; it holds up to 129
  // bytes.
  unsigned char name[130] = {};
};

// Goes from the type's name to the DB2 type number, and from that number, the length and the
// bit-data flag to the connection's type row. Without a connection or a matching row, info stays
// null and the SQL type is SQL_CHAR, so callers must test info before using it.
void lookUpType(const DB2Connection* c, const Db2CatalogCell& nameCell, long length, int forBitData, TypeOf* t) {
  copyText(nameCell, t->name, sizeof t->name);
  // The lookup upper-cases its argument: it works on a copy.
  unsigned char upper[sizeof t->name];
  memcpy(upper, t->name, sizeof upper);
  t->db2Type = Db2TypeFromTypeName(upper);
  t->info = c ? c->getTypeInfoFromDB2Type(t->db2Type, length, forBitData, 1) : nullptr;
  t->sqlType = t->info ? t->info->dataType : static_cast<int16_t>(SQL_CHAR);
}

// The type row's name, narrowed (type names are ASCII).
void setTypeName(Value* v, const TypeOf& t) {
  // Without a type row or a name in it the value stays NULL.
  if (!t.info || !t.info->typeName) return;
  uint32_t n = 0;
  // Stops one short of the buffer size, so a longer name is cut rather than written past scratch.
  while (t.info->typeName[n] && n + 1 < sizeof v->scratch) {
    const unsigned short u = t.info->typeName[n];
    v->scratch[n++] = static_cast<unsigned char>(u < 0x80 ? u : '?');
  }
  // The text points into v's own scratch buffer, so it holds only until that buffer is written
  // again.
  setText(v, v->scratch, n);
}

// The type row's type-name id.
uint16_t typeNameId(const DB2Connection* c, const TypeOf& t, long length, int forBitData) {
  // typeInfoIds runs parallel to typeInfoTable, so the row's offset in the table is the index of
  // its id. The range test is needed because the offset means nothing for a row outside that
  // table; such a row gets its id from the DB2 type number instead.
  if (c && t.info && c->typeInfoIds && t.info >= c->typeInfoTable && t.info < c->typeInfoTable + c->typeInfoCount)
    return c->typeInfoIds[t.info - c->typeInfoTable];
  return static_cast<uint16_t>(TypeNameIdFromDb2Type(t.db2Type, length, forBitData));
}

// Decides which types get a length in bytes: the octet-length columns stay NULL for types not
// listed here.
bool isCharacterOrBinary(int16_t t) {
  switch (t) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return true;
    default:
      return false;
  }
}

bool isWide(int16_t t) { return t == SQL_WCHAR || t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR; }

// Narrow character types only. Binary types are left out on purpose of the caller: their bytes are
// not converted, so their length must not be multiplied.
bool isCharacter(int16_t t) { return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR; }

// The k-th name of a list of names each after a "+" or "-" sign, and that
// sign; false when the list has no k-th sign.
bool signedName(const Db2CatalogCell& c, uint16_t k, const unsigned char** name, uint32_t* length, unsigned char* sign) {
  // k counts from 1. In "+ID-CITY", k = 1 gives "ID" with '+' and k = 2 gives "CITY" with '-'. On
  // false the outputs are not written.
  if (c.isNull || c.isNumber || k == 0) return false;
  uint16_t seen = 0;
  for (uint32_t i = 0; i < c.length; i++) {
    if (c.text[i] != '+' && c.text[i] != '-') continue;
    if (++seen != k) continue;
    *sign = c.text[i];
    // The name runs to the next sign, a comma or the end of the text; it is a slice of the cell,
    // not a copy.
    uint32_t end = i + 1;
    while (end < c.length && c.text[end] != '+' && c.text[end] != '-' && c.text[end] != ',') end++;
    *name = c.text + i + 1;
    *length = end - i - 1;
    return true;
  }
  return false;
}

// The k-th 20-byte name of a key column list, trimmed; false beyond it.
bool keyName(const Db2CatalogCell& c, uint16_t k, const unsigned char** name, uint32_t* length) {
  if (c.isNull || c.isNumber || k == 0) return false;
  // Names sit in fixed slots of 20 bytes, so the k-th starts at (k - 1) * 20. In a list of 45
  // bytes, k = 3 starts at 40 and k = 4 at 60, which is beyond the list.
  const uint64_t start = static_cast<uint64_t>(k - 1) * 20;
  if (start >= c.length) return false;
  // The last slot may be short: in the 45-byte list the third name has 5 bytes, not 20.
  const uint32_t n = c.length - static_cast<uint32_t>(start) < 20 ? c.length - static_cast<uint32_t>(start) : 20;
  *name = c.text + start;
  *length = trimmedLength(*name, n);
  return true;
}

// Takes products computed in 64 bits back to the 32-bit range.
int32_t capped(int64_t n) { return n > 2147483647 ? 2147483647 : n < -2147483647 - 1 ? -2147483647 - 1 : static_cast<int32_t>(n); }

// The Q numbers are positions in the select list of db2ColumnsSql, so a change of order there must
// be made here too. Columns that need no type are answered in the first switch; those that depend
// on it break out to the type lookup below.
void columnsValue(const Db2CatalogRowContext& x, const Db2CatalogCell* q, uint16_t count, uint16_t column,
                  Value* v) {
  const DB2Connection* c = x.connection;
  const DrdaCommunication* m = c ? &c->comm : nullptr;
  auto Q = [&](uint16_t n) -> const Db2CatalogCell& { return cell(q, count, n); };
  switch (column) {
    case 2: return setTrimmed(v, Q(1));
    case 3: return setTrimmed(v, Q(2));
    case 4: return setTrimmed(v, Q(3));
    case 12: return setTrimmed(v, Q(11));
    case 11: return setNumber(v, startsWith(Q(10), 'Y') ? 1 : 0);
    case 17: return setCell(v, Q(4));
    case 18: return setText(v, startsWith(Q(10), 'Y') ? "YES" : "NO");
    case 5: case 6: case 7: case 8: case 9: case 14: case 16: break;
    // Result columns 1, 10, 13 and 15 end here and keep the Null kind set by the caller.
    default: return;  // NULL
  }
  const long length = static_cast<long>(numberOf(Q(6)));
  // Chooses how the twelfth query column is read: as a bit-data flag, or as a CCSID.
  const bool zosOrNamed = m && (m->serverClass == DRDA_CLASS_ZOS || m->databaseNameGiven);
  TypeOf t;
  // The name is needed before lookUpType, because the test for "FOR BIT DATA" reads it and its
  // result is an argument of the lookup.
  copyText(Q(5), t.name, sizeof t.name);
  bool bitData;
  if (zosOrNamed) {
    const Db2CatalogCell& f = Q(12);
    // The flag may come as a number or as text: 0, a zero byte or a leading 'B' means bit data.
    // NULL and empty text do not.
    bitData = !f.isNull && (f.isNumber ? f.number == 0 : (f.length && (f.text[0] == 0 || f.text[0] == 'B')));
  } else {
    // Here the type name itself may say it, or the CCSID is 65535. A positive ccsidFor65535 on the
    // connection makes such columns ordinary character data.
    bitData = contains(t.name, "FOR BIT DATA") || (numberOf(Q(12)) == 65535 && (!m || m->ccsidFor65535 <= 0));
  }
  lookUpType(c, Q(5), length, bitData ? 1 : 0, &t);
  if (column == 5 || column == 14) return setNumber(v, t.sqlType);
  if (column == 6) return setTypeName(v, t);
  // A timestamp has six fractional digits whatever the catalog's scale column holds.
  if (column == 9) return t.sqlType == SQL_TYPE_TIMESTAMP ? setNumber(v, 6) : setCell(v, Q(8));
  int64_t size;
  // DB2 type numbers come in pairs, the odd one for nullable columns; clearing the low bit lets
  // 405 match 404. These three pairs take their size from the seventh query column, which is
  // LENGTH2 on z/OS and LENGTH again elsewhere.
  const unsigned pair = t.db2Type & ~1u;
  if (pair == 404 || pair == 408 || pair == 412)
    size = numberOf(Q(7));
  else
    size = numberOf(Q(6));
  // On a server whose single-byte CCSID is 1208 (UTF-8), an XML column mapped to a wide type takes
  // its size from the type row, not from the catalog's length.
  if (m && m->serverSbcsCcsid == 1208 && isWide(t.sqlType) && equalsIgnoringCase(t.name, static_cast<uint32_t>(strlen(reinterpret_cast<const char*>(t.name))), "XML") && t.info)
    size = t.info->columnSize;
  if (column == 7) {
    // Column size counts digits or characters while the catalog stores bytes: an INTEGER has
    // length 4 but size 10. The 26 is "yyyy-mm-dd hh:mm:ss.ffffff", 10 + 1 + 8 + 1 + 6.
    switch (t.sqlType) {
      case SQL_INTEGER: return setNumber(v, 10);
      case SQL_TYPE_TIME: return setNumber(v, 8);
      case SQL_TYPE_TIMESTAMP: return setNumber(v, 26);
      case SQL_BIGINT: return setNumber(v, 19);
      default: return setNumber(v, size);
    }
  }
  // BUFFER_LENGTH and CHAR_OCTET_LENGTH.
  if (!isCharacterOrBinary(t.sqlType)) return;
  if (isWide(t.sqlType)) {
    // A size of 20 gives 60 octets with UTF-8 and 40 otherwise. numberOf limits a catalog size to
    // 32 bits, so the product fits in 64.
    const bool utf8 = c && c->utf8OctetLength && c->textCodePageType == 3;
    return setNumber(v, capped(size * (utf8 ? 3 : 2)));
  }
  // Character data arrives converted to the application's code page; bytes
  // are never converted, so a binary column keeps its length.
  const uint32_t maxBytes = c ? c->appCodePageMaxBytes : 1;
  // Only CHAR_OCTET_LENGTH is multiplied, and only when the connection asks for it: with 3 bytes
  // per character a VARCHAR(10) gives 30 in column 16 but 10 in column 8.
  if (column == 16 && c && c->octetSizeCalculation && maxBytes > 1 && isCharacter(t.sqlType))
    return setNumber(v, capped(size * maxBytes));
  setNumber(v, capped(size));
}

void statisticsValue(const Db2CatalogRowContext& x, const Db2CatalogCell* q, uint16_t count, uint16_t column,
                     Value* v) {
  auto Q = [&](uint16_t n) -> const Db2CatalogCell& { return cell(q, count, n); };
  // The 'A' is a literal that db2StatisticsSql writes into the half of the union that describes
  // the table itself; real index rows carry their unique rule there.
  const bool tableRow = startsWith(Q(4), 'A');
  const bool named = x.connection && x.connection->comm.databaseNameGiven;
  switch (column) {
    case 2: return setCell(v, Q(2));
    case 3: return setCell(v, Q(3));
    case 7: return setNumber(v, tableRow ? 0 : 3);
    default: break;
  }
  // Must stay between the two switches: table rows have schema, name and type, and their index
  // columns have to remain NULL.
  if (tableRow) return;
  switch (column) {
    // The column asks for "not unique", hence 0 for unique and primary indexes and 1 for
    // duplicates.
    case 4: return setNumber(v, startsWith(Q(4), 'U') || startsWith(Q(4), 'P') ? 0 : 1);
    case 5: return setCell(v, Q(5));
    case 6: return setCell(v, Q(6));
    // With a column list, one query row stands for several result rows and keyPosition tells which
    // one is being built; otherwise the query already returns one row per key column.
    case 8: return named ? setNumber(v, x.keyPosition) : setCell(v, Q(8));
    case 9:
    case 10: {
      if (!named) return setCell(v, Q(column));
      const unsigned char* name = nullptr;
      uint32_t length = 0;
      unsigned char sign = 0;
      // Both columns come from the same list entry: for "+ID-CITY" at position 2, column 9 is
      // "CITY" and column 10 is "D". Past the end of the list the value stays NULL.
      if (!signedName(Q(9), x.keyPosition, &name, &length, &sign)) return;
      if (column == 9) return setText(v, name, length, Q(9).foreignText);
      return setText(v, sign == '+' ? "A" : "D");
    }
    default: return;
  }
}

void tablesValue(const Db2CatalogRowContext& x, const Db2CatalogCell* q, uint16_t count, uint16_t column,
                 Value* v) {
  auto Q = [&](uint16_t n) -> const Db2CatalogCell& { return cell(q, count, n); };
  // The list queries carry their name in the first query column; only result column 2 is filled
  // from it.
  if (x.listKind != BASE_LIST_TABLES) {
    if (column == 2) setTrimmed(v, Q(1));
    return;
  }
  switch (column) {
    case 2: return setTrimmed(v, Q(1));
    case 3: return setTrimmed(v, Q(2));
    case 5: return setTrimmed(v, Q(4));
    case 4: break;
    default: return;
  }
  const Db2CatalogCell& type = Q(3);
  if (type.isNull) return setText(v, "");
  switch (firstByte(type)) {
    // The catalog marks system and user tables alike with 'T', so the schema decides: the
    // connection's catalog schema, SYSIBM or SYSXDB makes it a system table. Testing n first keeps
    // a blank schema from matching an empty catalog schema.
    case 'T': {
      const Db2CatalogCell& schema = Q(1);
      const uint32_t n = schema.isNull || schema.isNumber ? 0 : trimmedLength(schema.text, schema.length);
      const char* cs = x.connection && x.connection->catalogSchema ? x.connection->catalogSchema : "";
      const bool system = n && (equalsIgnoringCase(schema.text, n, cs) || equalsIgnoringCase(schema.text, n, "SYSIBM") ||
                                equalsIgnoringCase(schema.text, n, "SYSXDB"));
      return setText(v, system ? "SYSTEM TABLE" : "TABLE");
    }
    case 'S': return setText(v, "SYSTEM TABLE");
    case 'V': return setText(v, "VIEW");
    case 'A': return setText(v, "ALIAS");
    // 'Y' is the literal that db2TablesSql writes for rows of the z/OS synonym table.
    case 'Y':
    case 'N': return setText(v, "SYNONYM");
    case 'G': return setText(v, "GLOBAL TEMPORARY");
    // Covers the further table types the iSeries query asks for, 'P' and 'L'.
    default: return setText(v, "TABLE");
  }
}

// db2ProceduresSql selects its eight columns in result order, so here query and result numbers are
// the same.
void proceduresValue(const Db2CatalogCell* q, uint16_t count, uint16_t column, Value* v) {
  switch (column) {
    case 2: return setTrimmed(v, cell(q, count, 2));
    case 3: return setTrimmed(v, cell(q, count, 3));
    case 6: return setCell(v, cell(q, count, 6));
    case 8: return setNumber(v, SQL_PT_PROCEDURE);
    default: return;
  }
}

void procColsValue(const Db2CatalogRowContext& x, const Db2CatalogCell* q, uint16_t count, uint16_t column,
                   Value* v) {
  const DB2Connection* c = x.connection;
  auto Q = [&](uint16_t n) -> const Db2CatalogCell& { return cell(q, count, n); };
  switch (column) {
    case 2: return setTrimmed(v, Q(1));
    case 3: return setTrimmed(v, Q(2));
    case 4: return setTrimmed(v, Q(3));
    case 5: {
      // Fifteen bytes are enough for every mode compared below; a longer text is cut and matches
      // none of them.
      unsigned char mode[16];
      copyText(Q(4), mode, sizeof mode);
      const uint32_t n = static_cast<uint32_t>(strlen(reinterpret_cast<const char*>(mode)));
      if (equalsIgnoringCase(mode, n, "IN") || equalsIgnoringCase(mode, n, "P")) return setNumber(v, SQL_PARAM_INPUT);
      if (equalsIgnoringCase(mode, n, "INOUT") || equalsIgnoringCase(mode, n, "B"))
        return setNumber(v, SQL_PARAM_INPUT_OUTPUT);
      // Anything that is neither input nor both, a NULL mode included, is reported as output.
      return setNumber(v, SQL_PARAM_OUTPUT);
    }
    case 10: return setCell(v, Q(9));
    // Neither 'Y' nor 'N' gives 2, the ODBC value for unknown nullability.
    case 12: return setNumber(v, startsWith(Q(10), 'Y') ? 1 : startsWith(Q(10), 'N') ? 0 : 2);
    case 18: return setCell(v, Q(11));
    case 19: return setText(v, startsWith(Q(10), 'Y') ? "YES" : startsWith(Q(10), 'N') ? "NO" : "");
    case 6: case 7: case 8: case 9: case 15: case 16: case 17: break;
    default: return;
  }
  const int64_t ccsid = numberOf(Q(6));
  long length = static_cast<long>(numberOf(Q(8)));
  const bool named = c && c->comm.databaseNameGiven;
  const int bitData = named ? ccsid == 0 : ccsid == 65535;
  TypeOf t;
  // The lookup has to come before the length is replaced below, because the type found here
  // decides whether it is replaced.
  lookUpType(c, Q(5), length, bitData, &t);
  // The iSeries query returns the character length and the numeric precision in separate columns,
  // 7 and 8. For the type-name ids listed, the length is the one in column 7; the other classes
  // select LENGTH twice, so they need no choice.
  if (c && c->comm.serverClass == DRDA_CLASS_ISERIES) {
    switch (typeNameId(c, t, length, bitData)) {
      case 20118: case 20119: case 20128: case 20129: case 20130: case 20131: case 20132: case 20133: case 20134:
      case 20139: case 20140: case 20142: case 20165: case 20166:
        length = static_cast<long>(numberOf(Q(7)));
        break;
      default:
        break;
    }
  }
  switch (column) {
    case 6:
    case 15: return setNumber(v, t.sqlType);
    case 7: return setTypeName(v, t);
    case 8:
    case 9:
      return setNumber(v, t.sqlType == SQL_INTEGER ? 10 : t.sqlType == SQL_TYPE_TIMESTAMP ? 26
                          : t.sqlType == SQL_BIGINT ? 19 : length);
    case 16:
      // The ODBC date and time types are 91, 92 and 93, and their subcodes 1, 2 and 3: a timestamp
      // gives 93 - 90 = 3.
      if (t.sqlType == SQL_TYPE_DATE || t.sqlType == SQL_TYPE_TIME || t.sqlType == SQL_TYPE_TIMESTAMP)
        setNumber(v, t.sqlType - 90);
      return;
    default:  // 17
      if (isCharacterOrBinary(t.sqlType)) setNumber(v, length);
      return;
  }
}

void primaryValue(const Db2CatalogCell* q, uint16_t count, uint16_t column, Value* v) {
  // The result has a leading catalog column that the query does not select, hence the shift by
  // one: result column 4 reads query column 3, the column name.
  if (column >= 2 && column <= 6) setTrimmed(v, cell(q, count, static_cast<uint16_t>(column - 1)));
}

void foreignValue(const Db2CatalogRowContext& x, const Db2CatalogCell* q, uint16_t count, uint16_t column,
                  Value* v) {
  auto Q = [&](uint16_t n) -> const Db2CatalogCell& { return cell(q, count, n); };
  const DB2Connection* c = x.connection;
  const bool named = c && c->comm.databaseNameGiven;
  switch (column) {
    case 2: return setTrimmed(v, Q(1));
    case 3: return setTrimmed(v, Q(2));
    case 6: return setTrimmed(v, Q(4));
    case 7: return setTrimmed(v, Q(5));
    case 12: return setTrimmed(v, Q(10));
    case 13: return setTrimmed(v, Q(11));
    // With a list, the primary and the foreign names are taken at the same keyPosition, so the
    // n-th columns of both keys end up in one row. A position beyond the list leaves NULL.
    case 4:
    case 8: {
      const Db2CatalogCell& list = Q(column == 4 ? 3 : 6);
      if (!named) return setTrimmed(v, list);
      const unsigned char* name = nullptr;
      uint32_t length = 0;
      if (keyName(list, x.keyPosition, &name, &length)) setText(v, name, length, list.foreignText);
      return;
    }
    case 9: return named ? setNumber(v, x.keyPosition) : setCell(v, Q(7));
    case 10:
      // The z/OS query selects no update rule, so it is reported as 1, SQL_RESTRICT in ODBC, as is
      // a NULL rule.
      if ((c && c->comm.serverClass == DRDA_CLASS_ZOS) || Q(8).isNull) return setNumber(v, 1);
      // scratch serves only to give the rule a NUL terminator; it is read before setNumber stores
      // the result.
      copyText(Q(8), v->scratch, sizeof v->scratch);
      return setNumber(v, ODBCForeignKeyRuleFromDB2Rule(v->scratch));
    case 11:
      if (Q(9).isNull) return setNumber(v, ODBCForeignKeyRuleFromDB2Rule(nullptr));
      copyText(Q(9), v->scratch, sizeof v->scratch);
      return setNumber(v, ODBCForeignKeyRuleFromDB2Rule(v->scratch));
    case 14: return setNumber(v, SQL_INITIALLY_IMMEDIATE);
    default: return;
  }
}
}  // namespace

// An unknown kind gives 0 columns and a null table. columns may be null when only the count is
// wanted, as in db2CatalogValue.
uint16_t db2CatalogResultColumns(DataDictionaryType kind, const BaseResultColInfo** columns) {
  const BaseResultColInfo* table = nullptr;
  uint16_t n = 0;
  switch (kind) {
    case DD_COLUMNS: table = BASE_COLUMNS_COL_INFO, n = NUM_FIELDS_COLUMNS; break;
    case DD_STATISTICS: table = BASE_STATISTICS_COL_INFO, n = NUM_FIELDS_STATISTICS; break;
    case DD_TABLES: table = BASE_TABLES_COL_INFO, n = NUM_FIELDS_TABLES; break;
    case DD_PROCEDURES: table = BASE_PROCEDURE_COL_INFO, n = NUM_FIELDS_PROCEDURES; break;
    case DD_PROCEDURE_COLUMNS: table = BASE_PROCCOLS_COL_INFO, n = NUM_FIELDS_PROCCOLS; break;
    case DD_PRIMARY_KEYS: table = BASE_PRIMARY_COL_INFO, n = NUM_FIELDS_PRIMARY; break;
    case DD_FOREIGN_KEYS: table = BASE_FOREIGN_COL_INFO, n = NUM_FIELDS_FOREIGN; break;
    default: break;
  }
  if (columns) *columns = table;
  return n;
}

int db2CatalogValue(const Db2CatalogRowContext& x, const Db2CatalogCell* cells, uint16_t count, uint16_t column,
                    Db2CatalogValue* out) {
  // The reset is what makes NULL the default: the value functions write only when they have
  // something to say. number is not reset, so it means nothing unless kind is Number.
  out->kind = Value::Null;
  out->text = nullptr;
  out->length = 0;
  out->foreignText = false;
  // Returns 1 for a column the result does not have; a column that is merely NULL returns 0.
  if (column == 0 || column > db2CatalogResultColumns(x.kind, nullptr)) return 1;
  switch (x.kind) {
    case DD_COLUMNS: columnsValue(x, cells, count, column, out); break;
    case DD_STATISTICS: statisticsValue(x, cells, count, column, out); break;
    case DD_TABLES: tablesValue(x, cells, count, column, out); break;
    case DD_PROCEDURES: proceduresValue(cells, count, column, out); break;
    case DD_PROCEDURE_COLUMNS: procColsValue(x, cells, count, column, out); break;
    case DD_PRIMARY_KEYS: primaryValue(cells, count, column, out); break;
    case DD_FOREIGN_KEYS: foreignValue(x, cells, count, column, out); break;
    default: return 1;
  }
  return 0;
}

// True when the errors say that a catalog object is missing, so that the caller can give an empty
// result instead of a failure. One connection or authorization error outweighs all of that: 42704
// alone gives true, 42704 together with 08S01 gives false, in either order.
bool db2CatalogFailureIsEmptyResult(const ZuErrorList* errors) {
  if (!errors) return false;
  bool missingObject = false;
  for (ZUSIZE_T i = 0; i < errors->getCount(); i++) {
    const ZuError* e = errors->errorAt(i);
    if (!e || e->isWarning()) continue;
    unsigned short s[6] = {};
    e->effectiveState(s);
    const bool class42 = s[0] == '4' && s[1] == '2';
    // 42501 and 42502 share the class of the missing objects but mean lacking privileges, which
    // must not look like an empty catalog.
    const bool authority = class42 && s[2] == '5' && s[3] == '0' && (s[4] == '1' || s[4] == '2');
    if ((s[0] == '0' && s[1] == '8') || (s[0] == '2' && s[1] == '8') || authority) return false;
    // Errors of other classes neither set nor clear this, so on their own they give false.
    if (class42) missingObject = true;
  }
  return missingObject;
}
