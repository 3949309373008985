// The DB2 connection's type information for SQLGetTypeInfo: the rows the
// server's class, version, levels and capabilities allow, built once the
// logon knows them.
#include <cstring>
#include <initializer_list>

#include "basecatalog.h"
#include "basedesc.h"
#include "baseerr.h"
#include "db2connection.h"
#include "drdatypes.h"
#include "zumemory.h"

namespace {

// The rows' texts are static; the table never owns them.
struct TypeRow {
  // Not unique across kRows: the two CLOB rows share 20140 and the two XML rows share 20143.
  // typeInfoOrder lists at most one row of each pair, so an id still finds a single row in a
  // connection's table.
  uint16_t id;  // the type-name id of the type mapping
  const char16_t* name;
  int16_t sqlType;
  // Only a default for the character, bit-data and graphic rows, whose size fillRow replaces by
  // server class. The other rows report it as it stands.
  uint32_t size;
  const char16_t* prefix;
  const char16_t* suffix;
  uint16_t createParams;
  uint16_t searchable;
  uint16_t caseMark;
  uint16_t minimumScale, maximumScale;
  uint16_t nullable;
};

const char16_t* const kNone = nullptr;
const uint16_t kCase = 4;

// Each value is the index of its row in kRows, so the two must change together. A row missing from
// the initializer would still compile and leave a zeroed entry at the end. kChar to kNumeric must
// also stay contiguous and first, because typeInfoOrder walks them as a range.
enum : uint16_t {
  kChar = 0,
  kVarchar,
  kDecimal,
  kInteger,
  kSmallint,
  kDouble,
  kFloat,
  kReal,
  kDate,
  kTime,
  kTimestamp,
  kVarcharBit,
  kCharBit,
  kNumeric,
  kLongVarchar,
  kLongVarcharBit,
  kEmulatedClob,
  kClob,
  kBlob,
  kDbclob,
  kBigint,
  kGraphic,
  kVargraphic,
  kLongVargraphic,
  kRowid,
  kXmlBinary,
  kXmlText,
  kDecfloat,
  kVarbinary,
  kBinary,
  kRowCount
};

const TypeRow kRows[kRowCount] = {
    {20118, u"CHAR", SQL_CHAR, 254, u"'", u"'", DB2_MSG_CREATE_LENGTH, 3, kCase, 0, 0, 1},
    {20119, u"VARCHAR", SQL_VARCHAR, 32704, u"'", u"'", DB2_MSG_CREATE_MAX_LENGTH, 3, kCase, 0, 0, 1},
    {20124, u"DECIMAL", SQL_DECIMAL, 31, kNone, kNone, DB2_MSG_CREATE_PRECISION_SCALE, 2, 0, 0, 31, 1},
    {20126, u"INTEGER", SQL_INTEGER, 10, kNone, kNone, 0, 2, 0, 0, 0, 1},
    {20127, u"SMALLINT", SQL_SMALLINT, 5, kNone, kNone, 0, 2, 0, 0, 0, 1},
    {20135, u"DOUBLE", SQL_DOUBLE, 15, kNone, kNone, 0, 2, 0, 0, 0, 1},
    {20125, u"FLOAT", SQL_FLOAT, 15, kNone, kNone, 0, 2, 0, 0, 0, 1},
    {20136, u"REAL", SQL_REAL, 7, kNone, kNone, 0, 2, 0, 0, 0, 1},
    {20121, u"DATE", SQL_TYPE_DATE, 10, u"{ d '", u"' }", 0, 2, 0, 0, 0, 1},
    {20122, u"TIME", SQL_TYPE_TIME, 8, u"{ t '", u"' }", 0, 2, 0, 0, 0, 1},
    {20123, u"TIMESTAMP", SQL_TYPE_TIMESTAMP, 26, u"{ ts '", u"' }", 0, 2, 0, 6, 6, 1},
    {20129, u"VARCHAR () FOR BIT DATA", SQL_VARBINARY, 32704, u"X'", u"'", DB2_MSG_CREATE_MAX_LENGTH, 3, 0, 0, 0, 1},
    {20128, u"CHAR () FOR BIT DATA", SQL_BINARY, 254, u"X'", u"'", DB2_MSG_CREATE_LENGTH, 3, 0, 0, 0, 1},
    {20137, u"NUMERIC", SQL_NUMERIC, 31, kNone, kNone, DB2_MSG_CREATE_PRECISION_SCALE, 2, 0, 0, 31, 1},
    {20134, u"LONG VARCHAR", SQL_LONGVARCHAR, 32698, u"'", u"'", 0, 1, kCase, 0, 0, 1},
    {20130, u"LONG VARCHAR FOR BIT DATA", SQL_LONGVARBINARY, 32698, u"X'", u"'", 0, 1, 0, 0, 0, 1},
    {20140, u"CLOB", SQL_LONGVARCHAR, 32700, u"'", u"'", DB2_MSG_CREATE_MAX_LENGTH, 0, kCase, 0, 0, 1},
    {20140, u"CLOB", SQL_LONGVARCHAR, 2147483647, u"'", u"'", DB2_MSG_CREATE_MAX_LENGTH, 1, kCase, 0, 0, 1},
    {20139, u"BLOB", SQL_LONGVARBINARY, 2147483647, u"BLOB('", u"')", DB2_MSG_CREATE_MAX_LENGTH, 0, kCase, 0, 0, 1},
    {20141, u"DBCLOB", SQL_WLONGVARCHAR, 1073741824, u"G'", u"'", DB2_MSG_CREATE_MAX_LENGTH, 1, kCase, 0, 0, 1},
    {20138, u"BIGINT", SQL_BIGINT, 20, kNone, kNone, 0, 2, 0, 0, 0, 1},
    {20131, u"GRAPHIC", SQL_WCHAR, 127, u"G'", u"'", DB2_MSG_CREATE_LENGTH, 3, kCase, 0, 0, 1},
    {20132, u"VARGRAPHIC", SQL_WVARCHAR, 16352, u"G'", u"'", DB2_MSG_CREATE_MAX_LENGTH, 3, kCase, 0, 0, 1},
    {20133, u"LONG VARGRAPHIC", SQL_WLONGVARCHAR, 16352, u"G'", u"'", 0, 1, kCase, 0, 0, 1},
    {20142, u"ROWID", SQL_VARBINARY, 40, kNone, kNone, DB2_MSG_CREATE_ROWID, 2, 0, 0, 0, 0},
    {20143, u"XML", SQL_LONGVARBINARY, 2147483647, u"BLOB('", u"')", 0, 0, kCase, 0, 0, 1},
    {20143, u"XML", SQL_WLONGVARCHAR, 2147483647, u"'", u"'", 0, 0, kCase, 0, 0, 1},
    {20164, u"DECFLOAT", SQL_DOUBLE, 53, kNone, kNone, DB2_MSG_CREATE_PRECISION, 2, 0, 0, 0, 1},
    {20166, u"VARBINARY", SQL_VARBINARY, 32704, u"VARBINARY(X'", u"')", DB2_MSG_CREATE_MAX_LENGTH, 3, 0, 0, 0, 1},
    {20165, u"BINARY", SQL_BINARY, 255, u"BINARY(X'", u"')", DB2_MSG_CREATE_LENGTH, 3, 0, 0, 0, 1},
};

// Changes only the pointer type; nothing is copied. The result points at a string literal, so it
// must never be written through or freed.
unsigned short* text(const char16_t* t) {
  return const_cast<unsigned short*>(reinterpret_cast<const unsigned short*>(t));
}

// With LOBs, DBCLOB is left out of a server whose double-byte CCSID is not
// UTF-16 on these levels.
bool dbclobLeftOut(const DrdaCommunication& c) {
  // A double-byte CCSID of 1200 is UTF-16 and keeps DBCLOB listed whatever the levels. With
  // another CCSID, level 135 drops it for every class, while an SQLAM level above 6 drops it only
  // outside z/OS and iSeries.
  const bool zos = c.serverClass == DRDA_CLASS_ZOS, iseries = c.serverClass == DRDA_CLASS_ISERIES;
  return c.serverDbcsCcsid != 1200 && (c.serverLevel == 135 || (!zos && !iseries && c.sqlamLevel > 6));
}

// CCSID 1208 is UTF-8. Both conditions must hold: level 8 with another mixed-byte CCSID lists no
// XML row.
bool xmlListed(const DrdaCommunication& c) { return c.sqlamLevel >= 8 && c.serverMbcsCcsid == 1208; }

// The rows in the order the table lists them.
int typeInfoOrder(const DrdaCommunication& c, int16_t bigIntSetting, uint16_t* out) {
  // The caller's array needs room for kRowCount entries. The longest list takes 28 of the 30,
  // since one CLOB row and one XML row always stay out, and no row is written twice.
  const bool zos = c.serverClass == DRDA_CLASS_ZOS;
  const bool decimalFloat = zos && c.serverVersion > 8;
  int n = 0;
  // The first fourteen rows go to every server. On z/OS above version 8, DECFLOAT, VARBINARY and
  // BINARY take the places of DOUBLE and the two FOR BIT DATA rows. Each has the same SQL type as
  // the row it displaces, so it comes first for that type; the displaced rows return at the end of
  // the list.
  for (uint16_t k = kChar; k <= kNumeric; k++) {
    uint16_t row = k;
    if (decimalFloat && k == kDouble) row = kDecfloat;
    if (decimalFloat && k == kVarcharBit) row = kVarbinary;
    if (decimalFloat && k == kCharBit) row = kBinary;
    out[n++] = row;
  }
  // The order matters for rows sharing an SQL type. For SQL_LONGVARCHAR, a server with LOBs lists
  // CLOB before LONG VARCHAR; one without lists LONG VARCHAR first, then the CLOB row limited to
  // 32700.
  if (!c.lobCapable) {
    out[n++] = kLongVarchar;
    out[n++] = kLongVarcharBit;
    out[n++] = kEmulatedClob;
  } else {
    out[n++] = kClob;
    out[n++] = kBlob;
    if (!dbclobLeftOut(c)) out[n++] = kDbclob;
    out[n++] = kLongVarchar;
    out[n++] = kLongVarcharBit;
  }
  if (bigIntSetting || c.bigintCapable) out[n++] = kBigint;
  // z/OS needs only the graphic capability; the other classes must also have reported a
  // double-byte CCSID.
  if (c.graphicCapable && (zos || c.serverDbcsCcsid)) {
    out[n++] = kGraphic;
    out[n++] = kVargraphic;
    out[n++] = kLongVargraphic;
  }
  if (c.rowidCapable) out[n++] = kRowid;
  // -4 is ODBC's SQL_LONGVARBINARY, the SQL type of the kXmlBinary row; any other setting
  // describes XML as wide text.
  if (xmlListed(c)) out[n++] = c.xmlDescribeType == -4 ? kXmlBinary : kXmlText;
  if (decimalFloat) {
    out[n++] = kDouble;
    out[n++] = kVarcharBit;
    out[n++] = kCharBit;
  }
  return n;
}

// Columns of the size table below: z/OS, iSeries, the others.
int classColumn(int16_t serverClass) {
  return serverClass == DRDA_CLASS_ZOS ? 0 : serverClass == DRDA_CLASS_ISERIES ? 1 : 2;
}

void fillRow(BaseTypeInfoW& e, uint16_t k, int column) {
  const TypeRow& r = kRows[k];
  e.typeName = text(r.name);
  e.dataType = r.sqlType;
  e.columnSize = r.size;
  e.literalPrefix = r.prefix ? text(r.prefix) : nullptr;
  e.literalSuffix = r.suffix ? text(r.suffix) : nullptr;
  e.createParamsId = r.createParams;
  e.nullable = r.nullable;
  e.searchable = r.searchable;
  e.attributeBits = r.caseMark;
  e.minimumScale = r.minimumScale;
  e.maximumScale = r.maximumScale;
  // Indexed by classColumn. VARCHAR on an iSeries server, column 1, therefore reports 32698
  // instead of the 32704 in kRows.
  static const uint32_t kCharSize[] = {254, 32765, 254}, kVarcharSize[] = {32704, 32698, 32672},
                        kLongSize[] = {32704, 32698, 32700}, kGraphicSize[] = {127, 16382, 127},
                        kVargraphicSize[] = {16352, 16369, 16336};
  switch (k) {
    case kChar:
    case kCharBit:
      e.columnSize = kCharSize[column];
      break;
    case kVarchar:
    case kVarcharBit:
      e.columnSize = kVarcharSize[column];
      break;
    case kLongVarchar:
    case kLongVarcharBit:
      e.columnSize = kLongSize[column];
      break;
    case kGraphic:
      e.columnSize = kGraphicSize[column];
      break;
    case kVargraphic:
    case kLongVargraphic:
      e.columnSize = kVargraphicSize[column];
      break;
    default:
      break;
  }
}

// Every row sized for each class: what a lookup returns for a row the
// connection's list leaves out. Built once, never written after.
const BaseTypeInfoW& classRow(int column, uint16_t k) {
  struct AllRows {
    BaseTypeInfoW rows[3][kRowCount];
    AllRows() : rows() {
      for (int c = 0; c < 3; c++)
        for (uint16_t i = 0; i < kRowCount; i++) fillRow(rows[c][i], i, c);
    }
  };
  // A function-local static is built on first use, once even when threads race. References into it
  // stay valid when a connection frees its own table.
  static const AllRows all;
  return all.rows[column][k];
}

}  // namespace

// Needs the server details in comm to be final, since they choose both the rows and their sizes.
// Returns 0, or 1 when memory runs out. The old table goes first, so a failure leaves the
// connection with an empty one, and row pointers handed out earlier no longer hold.
int DB2Connection::setTypeInfo() {
  freeTypeRows();
  uint16_t order[kRowCount];
  const int n = typeInfoOrder(comm, bigIntSetting, order);
  auto* rows = static_cast<BaseTypeInfoW*>(ramCalloc(static_cast<size_t>(n), sizeof(BaseTypeInfoW)));
  auto* ids = static_cast<uint16_t*>(ramCalloc(static_cast<size_t>(n), sizeof(uint16_t)));
  if (!rows || !ids) {
    ramFree(rows);
    ramFree(ids);
    ramAddMemoryError();
    return 1;
  }
  const int column = classColumn(comm.serverClass);
  for (int i = 0; i < n; i++) {
    fillRow(rows[i], order[i], column);
    // ids runs parallel to rows: typeInfoById searches one and returns the entry at the same index
    // of the other.
    ids[i] = kRows[order[i]].id;
  }
  typeInfoTable = rows;
  typeInfoCount = static_cast<uint16_t>(n);
  typeInfoIds = ids;
  return 0;
}

// Resetting the count along with the pointers makes later lookups find nothing instead of reading
// freed rows.
void DB2Connection::freeTypeRows() {
  ramFree(const_cast<BaseTypeInfoW*>(typeInfoTable));
  ramFree(typeInfoIds);
  typeInfoTable = nullptr;
  typeInfoIds = nullptr;
  typeInfoCount = 0;
}

// Also drops the SQLTables column descriptions, which a rebuild through setTypeInfo leaves alone.
void DB2Connection::freeTypeInfo() {
  freeTypeRows();
  ramFree(tablesColumnInfo);
  tablesColumnInfo = nullptr;
}

int DB2Connection::setTablesColumnInfo() {
  ramFree(tablesColumnInfo);
  tablesColumnInfo = static_cast<BaseResultColInfo*>(ramCalloc(NUM_FIELDS_TABLES, sizeof(BaseResultColInfo)));
  if (!tablesColumnInfo) {
    ramAddMemoryError();
    return 1;
  }
  // Each connection changes its own copy, because the REMARKS size depends on its server; the
  // shared template stays as it is.
  memcpy(tablesColumnInfo, BASE_TABLES_COL_INFO, sizeof BASE_TABLES_COL_INFO);
  // REMARKS holds what the server's catalogue can hold.
  const int16_t serverClass = comm.serverClass;
  tablesColumnInfo[4].columnSize = serverClass == DRDA_CLASS_ZOS ? 762 : serverClass == DRDA_CLASS_ISERIES ? 2000 : 254;
  return 0;
}

const BaseTypeInfoW* DB2Connection::typeInfoById(uint16_t id) const {
  for (uint16_t i = 0; i < typeInfoCount; i++)
    if (typeInfoIds[i] == id) return &typeInfoTable[i];
  return nullptr;
}

// Falls back in steps: the connection's list, then class-sized rows the list leaves out, then type
// 452. Clearing the low bit treats 452 and 453 alike, and that test also ends the recursion.
const BaseTypeInfoW* DB2Connection::getTypeInfoFromDB2Type(uint16_t db2Type, long length, int forBitData,
                                                           int optional) const {
  if (!typeInfoCount) return nullptr;
  const uint16_t id = static_cast<uint16_t>(TypeNameIdFromDb2Type(db2Type, length, forBitData));
  const int column = classColumn(comm.serverClass);
  // Tries only the given rows. A match returns the connection's own entry when listed, otherwise
  // the static row for its server class.
  auto pick = [&](std::initializer_list<uint16_t> ks) -> const BaseTypeInfoW* {
    for (uint16_t k : ks)
      if (kRows[k].id == id) {
        const BaseTypeInfoW* listed = typeInfoById(id);
        return listed ? listed : &classRow(column, k);
      }
    return nullptr;
  };
  const BaseTypeInfoW* found = nullptr;
  if (comm.serverClass == DRDA_CLASS_ZOS && comm.serverVersion > 8) found = pick({kDecfloat, kVarbinary, kBinary});
  if (!found) found = typeInfoById(id);
  const uint16_t xml = comm.xmlDescribeType == -4 ? kXmlBinary : kXmlText;
  // With optional set, an unlisted GRAPHIC on iSeries gets its class row of size 16382. Without
  // it, only BIGINT is answered this way and GRAPHIC ends up as character.
  if (!found && optional) {
    if (dbclobLeftOut(comm))
      found = pick({kClob, kBlob});
    else
      found = pick({kClob, kBlob, kDbclob});
    if (!found) found = pick({kEmulatedClob, kBigint, kGraphic, kVargraphic, kLongVargraphic, kRowid});
  } else if (!found) {
    found = pick({kBigint});
  }
  if (!found && xmlListed(comm)) found = pick({xml});
  // Anything else reads as fixed-length character, which every list holds.
  if (!found && (db2Type & ~1u) != 452) return getTypeInfoFromDB2Type(452, length, forBitData, optional);
  return found;
}
