/*
 * Turns the server's description of a result into the statement's column records. A 7.0
 * description is first gathered whole in the connection's tokenBuffer and then parsed column by
 * column, format before name. A 4.2 description comes in two steps: the names create the records,
 * and the formats then fill them in the same order, so GetColNameInfo has to run before
 * GetColFormat. Both paths end in SetColHeaderInfo, which derives the per-column token information
 * from the finished records.
 */
#include "tdscolumns.h"

#include <string.h>

#include "tdsbyteorder.h"
#include "tdsconvert.h"
#include "tdsdiag.h"
#include "tdspacket.h"
#include "tdstoken.h"

namespace tdsw {

// Entry n has its n low bits set, so it cuts out a field of n bits, up to 8.
const uint16_t flagmask[9] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF};

namespace {

// Positions count from the most significant bit: in a 16-bit word, width 1 at position 0 is
// 0x8000. The remainder keeps the mask index inside flagmask, so a width of 9 reads as an empty
// field.
template <typename T, int Bits>
T getField(T word, int width, int position) {
  return static_cast<T>((word >> (Bits - width - position)) & flagmask[width % 9]);
}
// Replaces one field and keeps the other bits. A value too wide for the field loses its high bits
// instead of spilling over: in 8 bits, width 2 at position 1 has shift 5 and mask 0x60, so the
// value 5 (0xA0 shifted) is stored as 0x20.
template <typename T, int Bits>
T setField(T word, unsigned value, int width, int position) {
  int shift = Bits - width - position;
  T mask = static_cast<T>(static_cast<T>(flagmask[width % 9]) << shift);
  return static_cast<T>((word & ~mask) | ((static_cast<T>(value) << shift) & mask));
}


// SQL and C type codes by server type, at index type % 78; type 0xA7 (167), for example, uses slot
// 11. Readers must take the same remainder.
struct TypeTables {
  int8_t sql[78];
  int8_t c[78];
};

// Fills both tables at compile time. Slots without an entry stay 0, and of two types with the same
// remainder the later entry would win, so check the remainder of a type before adding it. kIntN
// and kFltN have no entry; GetFormatInfo replaces them by a sized type first.
constexpr TypeTables makeTypeTables() {
  TypeTables t{};
  struct Entry { uint8_t type; int8_t sql; int8_t c; };
  constexpr Entry entries[] = {
      {kImage, -4, -2}, {kText, -1, 1}, {kGuid, -11, -11}, {kVarBinary, -3, -2}, {kBigVarBinary, -3, -2},
      {kVarChar, 12, 1}, {kBigVarChar, 12, 1}, {kBinary, -2, -2}, {kBigBinary, -2, -2}, {kChar, 1, 1},
      {kBigChar, 1, 1}, {kInt1, -6, -28}, {kBit, -7, -7}, {kBitN, -7, -7}, {kInt2, 5, -15}, {0x37, 2, 2},
      {0x3F, 2, 2}, {kNumericN, 2, 2}, {kInt4, 4, -16}, {kDateTime4, 11, 11}, {kDateTime, 11, 11},
      {kDateTimeN, 11, 11}, {kFlt4, 7, 7}, {kMoney, 3, 2}, {kMoneyN, 3, 2}, {kMoney4, 3, 2}, {kDecimalN, 3, 2},
      {kFlt8, 6, 8}, {kNText, -10, -8}, {kInt8, -5, -25}, {kNVarChar, -9, -8}, {kNChar, -8, -8},
  };
  for (const Entry& e : entries) {
    t.sql[e.type % 78] = e.sql;
    t.c[e.type % 78] = e.c;
  }
  return t;
}
constexpr TypeTables kTypeTables = makeTypeTables();

}  // namespace

const int8_t* const rgbSRV2SQLTYPE = kTypeTables.sql;
const int8_t* const rgbSRV2CTYPE = kTypeTables.c;

uint8_t get_bitfield8(uint8_t w, int width, int position) { return getField<uint8_t, 8>(w, width, position); }
uint16_t get_bitfield16(uint16_t w, int width, int position) { return getField<uint16_t, 16>(w, width, position); }
uint32_t get_bitfield32(uint32_t w, int width, int position) { return getField<uint32_t, 32>(w, width, position); }
uint8_t set_bitfield8(uint8_t w, unsigned v, int width, int position) {
  return setField<uint8_t, 8>(w, v, width, position);
}
uint16_t set_bitfield16(uint16_t w, unsigned v, int width, int position) {
  return setField<uint16_t, 16>(w, v, width, position);
}
uint32_t set_bitfield32(uint32_t w, unsigned v, int width, int position) {
  return setField<uint32_t, 32>(w, v, width, position);
}

// Converts server text to terminated UTF-16 and returns the units written, or -1 when the
// conversion fails. The caller's out needs room for maxUnits + 1 units.
int ServerTextToUtf16(ConnectionRecord* c, void* handle, const unsigned char* bytes, uint32_t count, uint16_t* out,
                      uint32_t maxUnits) {
  if (count == 0) {
    out[0] = 0;
    return 0;
  }
  // Without both converters the bytes are widened one to one, cut at maxUnits.
  if (!c->serverConverter || !c->clientConverter) {
    uint32_t n = count < maxUnits ? count : maxUnits;
    for (uint32_t i = 0; i < n; ++i) out[i] = bytes[i];
    out[n] = 0;
    return static_cast<int>(n);
  }
  long length = count;
  if (Xlat(c, handle, bytes, out, &length, 2L * (maxUnits + 1), SQL_VARCHAR, SQL_C_WCHAR, 1, 0) < 0) return -1;
  // Xlat reports the length in bytes, and the whole length even when the text was cut, so it is
  // halved and limited before it places the terminator.
  uint32_t units = static_cast<uint32_t>(length / 2 < maxUnits ? length / 2 : maxUnits);
  out[units] = 0;
  return static_cast<int>(units);
}

// Bytes of type information behind the type byte: 1 or 2 for a length, 3 for length, precision and
// scale, 6 for a 4-byte size and the 2-byte length of the table name. Types of fixed size have
// none.
uint32_t TypeInfoLength(uint8_t type) {
  switch (type) {
    case kGuid: case kVarBinary: case kIntN: case kVarChar: case kBinary: case kChar: case kBitN: case kFltN:
    case kMoneyN: case kDateTimeN:
      return 1;
    case kDecimalN: case kNumericN:
      return 3;
    case kBigVarBinary: case kBigVarChar: case kBigBinary: case kBigChar: case kNVarChar: case kNChar:
      return 2;
    case kImage: case kText: case kNText:
      return 6;
    default:
      return 0;
  }
}

namespace {

// Bit positions in columnFlags count from the top bit, as in setField.
void setFlag(ColumnRecord* r, int position, unsigned value, int width = 1) {
  r->columnFlags = set_bitfield16(r->columnFlags, value, width, position);
}
bool flag(const ColumnRecord* r, int position) { return get_bitfield16(r->columnFlags, 1, position) != 0; }

// A table name of a TEXT, NTEXT or IMAGE column into the statement's list
// (appended under 7.0 when not empty).
int16_t keepTableName(StatementRecord* s, const unsigned char* name, uint32_t units, ColumnRecord* r, bool tds42) {
  ConnectionRecord* c = s->connection;
  uint16_t entry[kTableNameUnits] = {};
  uint32_t kept = units < kTableNameUnits - 1 ? units : kTableNameUnits - 1;
  if (!tds42) {
    network_to_intel_ustring(entry, name, static_cast<int32_t>(kept));
  } else if (ServerTextToUtf16(c, s, name, kept, entry, kTableNameUnits - 1) < 0) {
    return -1;
  }
  // A 4.2 name is converted but not kept, and an empty name gets no entry, so tableNumber stays 0
  // in both cases.
  if (tds42 || units == 0) return 0;
  size_t bytes = static_cast<size_t>(s->tableNameCount + 1) * kTableNameUnits * 2;
  // The list grows by one fixed-size entry per name; the statement's pointer and count change only
  // after the allocation succeeded.
  uint16_t* grown = static_cast<uint16_t*>(SQLReAllocateMemory(s, s->tableNames, bytes));
  if (!grown) return -1;
  s->tableNames = grown;
  memcpy(grown + static_cast<size_t>(s->tableNameCount) * kTableNameUnits, entry, sizeof entry);
  ++s->tableNameCount;
  // Table numbers start at 1 and fit one byte. From the 256th name on the column keeps 0, since a
  // cast alone would wrap to another table's number.
  if (s->tableNameCount <= 255) r->tableNumber = static_cast<uint8_t>(s->tableNameCount);
  return 0;
}

}  // namespace

// Parses user type, flags, server type and type information of one column. Returns the bytes used,
// at least 5, or 0 when the data is too short or the table name cannot be kept.
uint32_t GetFormatInfo(StatementRecord* s, const unsigned char* p, uint32_t available, ColumnRecord* out, bool tds42) {
  ConnectionRecord* c = s->connection;
  if (available < 5) return 0;
  // Built aside: a format that does not parse leaves the record as it was.
  ColumnRecord built = *out;
  ColumnRecord* r = &built;
  r->userType = ReadUInt16LE(p);
  r->columnFlags = ReadUInt16LE(p + 2);
  r->serverType = p[4];
  r->formatFlags = static_cast<uint16_t>((r->formatFlags & ~kFormatParsedClear) | kFormatFixedLength);
  r->scale = 0;
  r->tableNumber = 0;
  r->intervalCode = 0;
  r->columnSize = 0;
  r->dataLength = 0;
  // Unless one of these server flags is set, the nullable and long data bits just read are
  // dropped, and only the type cases below can turn them on again. Updatable starts at 2.
  if (!(c->serverFlags & 0x1C000)) {
    setFlag(r, kFlagNullable, 0);
    setFlag(r, kFlagLongData, 0);
    setFlag(r, kFlagUpdatable, 2, 2);
  }
  const uint8_t type = r->serverType;
  uint32_t info = TypeInfoLength(type);
  if (available < 5 + info) return 0;
  const unsigned char* t = p + 5;
  uint32_t used = 5 + info;
  // The three-byte form also begins with the length. The six-byte form leaves 0 here, because its
  // case reads a 4-byte size itself.
  uint32_t length = info == 1 ? t[0] : info == 2 ? ReadUInt16LE(t) : info == 3 ? t[0] : 0;
  auto sized = [&](uint32_t size, uint32_t data, uint16_t scale = 0) {
    r->columnSize = size;
    r->dataLength = data;
    r->scale = scale;
  };
  auto variable = [&] { r->formatFlags &= static_cast<uint16_t>(~kFormatFixedLength); };
  bool identity = flag(r, kFlagIdentity);
  switch (type) {
    case kImage: case kText: case kNText: {
      uint32_t max = ReadUInt32LE(t);
      uint32_t units = ReadUInt16LE(t + 4);
      // The name's length counts characters: 6 of them take 12 bytes under 7.0 and 6 under 4.2, so
      // the function returns 23 or 17. The bytes must be checked before keepTableName reads them.
      uint32_t bytes = tds42 ? units : 2 * units;
      if (available < used + bytes) return 0;
      sized(max, max);
      setFlag(r, kFlagLongData, 1);
      if (type == kText) setFlag(r, kFlagCaseSensitive, c->caseSensitive ? 1 : 0);
      variable();
      if (keepTableName(s, t + 6, units, r, tds42) != 0) return 0;
      used += bytes;
      break;
    }
    case kGuid: sized(36, length); break;
    case kVarBinary:
      sized(length, length);
      // User type 3 marks a nullable binary of fixed length, which is typed as binary further
      // down; others count as long data, and user type 80 is also made not updatable.
      if (r->userType == 3) {
        setFlag(r, kFlagNullable, 1);
      } else {
        setFlag(r, kFlagLongData, 1);
        if (r->userType == 80) setFlag(r, kFlagUpdatable, 0, 2);
      }
      variable();
      break;
    case kIntN:
      // The column size is in decimal digits: 3, 5, 10 or 19 for 1, 2, 4 or 8 bytes. An identity
      // column does not get the nullable flag here.
      sized(length == 1 ? 3 : length == 2 ? 5 : length == 8 ? 19 : 10, length);
      if (!identity) setFlag(r, kFlagNullable, 1);
      break;
    case kVarChar:
      sized(length, length);
      setFlag(r, kFlagCaseSensitive, c->caseSensitive ? 1 : 0);
      if (r->userType == 1)
        setFlag(r, kFlagNullable, 1);
      else
        setFlag(r, kFlagLongData, 1);
      variable();
      break;
    case kBinary: case kChar:
      sized(length, length);
      if (type == kChar) setFlag(r, kFlagCaseSensitive, c->caseSensitive ? 1 : 0);
      variable();
      break;
    case kInt1: sized(3, 1); break;
    case kBit: sized(1, 1); break;
    case kInt2: sized(5, 2); break;
    case kInt4: sized(10, 4); break;
    case kDateTime4: sized(16, 4); r->intervalCode = 3; break;
    case kFlt4: sized(7, 4); break;
    case kMoney: sized(19, 8, 4); break;
    case kDateTime: sized(23, 8, 3); r->intervalCode = 3; break;
    case kFlt8: sized(15, 8); break;
    case kBitN: sized(1, 1); break;
    case kDecimalN: case kNumericN:
      // The information bytes are length, precision and scale: 9, 10, 2 gives a column size of 10,
      // a data length of 9 and a scale of 2.
      sized(t[1], length, t[2]);
      if (identity) setFlag(r, kFlagNullable, 0);
      break;
    case kFltN: sized(length == 4 ? 7 : 15, length); setFlag(r, kFlagNullable, 1); break;
    case kMoneyN: sized(length == 4 ? 10 : 19, length, 4); setFlag(r, kFlagNullable, 1); break;
    case kDateTimeN:
      if (length == 8)
        sized(23, length, 3);
      else
        sized(16, length, 0);
      setFlag(r, kFlagNullable, 1);
      r->intervalCode = 3;
      break;
    case kMoney4: sized(10, 4, 4); break;
    case kInt8: sized(19, 8); break;
    case kBigVarBinary: case kBigVarChar: case kBigBinary: case kBigChar: case kNVarChar: case kNChar:
      // Both sizes hold the byte count sent, for the two-byte character types too: nvarchar(40)
      // arrives as 80.
      sized(length, length);
      variable();
      break;
    default:
      break;
  }
  // The SQL and C types.
  if (r->userType == 1) {
    // User types 1 and 3 fix the types as character and binary, whatever the server type says.
    r->sqlType = 1;
    r->cType = 1;
  } else if (r->userType == 3) {
    r->sqlType = -2;
    r->cType = -2;
  } else {
    uint8_t mapped = type;
    // A nullable bigint arrives as an 8-byte INTN: read it as the bigint it is.
    if (type == kIntN) mapped = length == 1 ? kInt1 : length == 2 ? kInt2 : length == 8 ? kInt8 : kInt4;
    if (type == kFltN) mapped = length == 4 ? kFlt4 : kFlt8;
    // The tables know money and datetime by their nullable types as well, so only the C type is
    // looked up by the sized type.
    uint8_t cMapped = mapped;
    if (type == kMoneyN) cMapped = length == 4 ? kMoney4 : kMoney;
    if (type == kDateTimeN) cMapped = length == 4 ? kDateTime4 : kDateTime;
    r->sqlType = rgbSRV2SQLTYPE[mapped % 78];
    r->cType = rgbSRV2CTYPE[cMapped % 78];
  }
  // Datetime and money columns take these C types in place of the 11 and 2 found in the table.
  if (r->sqlType == 11) r->cType = -13;
  if (type == kMoney || type == kMoney4 || type == kMoneyN) r->cType = -12;
  r->transferLength = static_cast<int32_t>(r->dataLength);
  *out = built;
  return used;
}

// Reads a count byte and the name behind it. Returns the bytes used, or 0 on failure; an empty
// name uses 1, so the two cannot be confused. The name "id" takes 5 bytes under 7.0 and 3 under
// 4.2.
uint32_t GetColName(StatementRecord* s, const unsigned char* p, uint32_t available, ColumnRecord* r, bool tds42) {
  if (available < 1) return 0;
  uint32_t n = p[0];
  uint32_t bytes = tds42 ? n : 2 * n;
  if (available < 1 + bytes) return 0;
  if (!tds42) {
    // A longer name is cut to 128 units, yet its full length is returned so that the next column
    // is found.
    uint32_t kept = n < 128 ? n : 128;
    network_to_intel_ustring(r->columnName, p + 1, static_cast<int32_t>(kept));
    r->columnName[kept] = 0;
  } else {
    if (ServerTextToUtf16(s->connection, s, p + 1, n, r->columnName, 128) < 0) return 0;
  }
  return 1 + bytes;
}

// Columns count from 1; 0, a number past the last stored column or a missing list gives nullptr.
ColumnRecord* ColumnAt(StatementRecord* s, unsigned column) {
  if (!s->columns || column == 0 || column > s->columns->used) return nullptr;
  return reinterpret_cast<ColumnRecord*>(s->columns->slot(column));
}

void FreeColumns(StatementRecord* s) {
  SQLFreeMemory(s, s->columns);
  s->columns = nullptr;
  s->columnsDescribed = 0;
  // A description made before execution goes with its columns.
  s->ird.descFlags &= static_cast<uint16_t>(~kDescConsistent);
}

// Starts a new result of count columns: resets the counters and rebuilds columnInfo from the
// stored records, which must therefore be complete. With count 0 it leaves no columnInfo and
// succeeds; when the allocation fails, both column counts return to 0.
int SetColHeaderInfo(StatementRecord* s, uint16_t count) {
  s->describedColumns = count;
  s->visibleColumns = count;
  s->orderCount = 0;
  s->resultRowsRead = 0;
  s->columnsDescribed = 1;
  SQLFreeMemory(s, s->columnInfo);
  s->columnInfo = nullptr;
  if (!count) return 0;
  s->columnInfo = static_cast<ColumnTokenInfo*>(SQLAllocateMemory(s, count * sizeof(ColumnTokenInfo)));
  if (!s->columnInfo) {
    s->describedColumns = s->visibleColumns = 0;
    return -1;
  }
  memset(s->columnInfo, 0, count * sizeof(ColumnTokenInfo));
  for (unsigned i = 1; i <= count; ++i) {
    ColumnRecord* r = ColumnAt(s, i);
    // A column without a record keeps its zeroed entry.
    if (!r) continue;
    ColumnTokenInfo& info = s->columnInfo[i - 1];
    info.tableNumber = r->tableNumber;
    if (get_bitfield16(r->columnFlags, 1, kFlagHidden)) info.flags |= kColumnHidden;
    if (get_bitfield16(r->columnFlags, 1, kFlagKey)) info.flags |= kColumnKey;
    memcpy(info.baseName, r->columnName, sizeof info.baseName);
  }
  return 0;
}

namespace {

// The list created with room for slots records, or emptied.
bool freshColumns(StatementRecord* s, uint16_t slots) {
  // A list that is large enough is emptied and used again, which invalidates pointers that
  // ColumnAt gave out before.
  if (s->columns && s->columns->allocated >= slots) {
    s->columns->used = 0;
    return true;
  }
  FreeColumns(s);
  s->columns = PlAlloc(s, slots ? slots : 1, 5, sizeof(ColumnRecord));
  return s->columns != nullptr;
}

// Copies the record into the list. The returned list replaces the old pointer, and on failure the
// whole list is freed, so a partly built description does not remain.
bool storeColumn(StatementRecord* s, unsigned index, const ColumnRecord& r) {
  PlArray* grown = PlAddNewI(s, s->columns, index, &r);
  if (!grown) {
    FreeColumns(s);
    return false;
  }
  s->columns = grown;
  return true;
}

// Makes room for need more bytes behind the gathered ones.
bool roomInTokenBuffer(ConnectionRecord* c, uint32_t gathered, uint32_t need) {
  // Asks for 1041 free bytes even when need is smaller. With a size of 4096, 3200 gathered and
  // need 5, only 896 are free, so the buffer grows to 3200 + 2082 = 5282. The subtraction is
  // unsigned and relies on gathered not exceeding the size.
  if (c->tokenBufferSize - gathered >= need && c->tokenBufferSize - gathered >= 1041) return true;
  uint32_t size = gathered + (need > 2082 ? need : 2082);
  void* grown = SQLReAllocateMemory(c, c->tokenBuffer, size);
  if (!grown) return false;
  c->tokenBuffer = static_cast<unsigned char*>(grown);
  c->tokenBufferSize = size;
  return true;
}

}  // namespace

// Reads one described column of a 7.0 description into tokenBuffer at
// *gathered: head bytes first (5 for a column, 8 for a compute column),
// then its type information, table name and name. 0, 2 or -1.
int16_t GatherColumn(ConnectionRecord* c, uint32_t* gathered, uint32_t head, uint16_t wait) {
  // Appends n bytes and advances *gathered only when getbytes returned 0. It may move tokenBuffer,
  // so the code below keeps offsets and goes through c->tokenBuffer afresh after each call.
  auto take = [&](uint32_t n) -> int16_t {
    // The sum is made in 64 bits so that it cannot wrap past the limit.
    if (static_cast<uint64_t>(*gathered) + n > kMaxDescriptionBytes) {
      PostSQLNativeError(ReadErrorTarget(c), kMsgProtocolError, 0x81);
      return -1;
    }
    if (!roomInTokenBuffer(c, *gathered, n)) return -1;
    int16_t rc = getbytes(c, c->tokenBuffer + *gathered, n, nullptr, wait);
    if (rc == 0) *gathered += n;
    return rc;
  };
  int16_t rc = take(head);
  if (rc != 0) return rc;
  // The type is the last byte of the head, whichever head length was asked for.
  uint8_t type = c->tokenBuffer[*gathered - 1];
  uint32_t info = TypeInfoLength(type);
  if (info && (rc = take(info)) != 0) return rc;
  if (type == kImage || type == kText || type == kNText) {
    // The last two bytes of the six-byte type information are the table name's length in
    // characters.
    uint32_t units = ReadUInt16LE(c->tokenBuffer + *gathered - 2);
    if (units && (rc = take(2 * units)) != 0) return rc;
  }
  if ((rc = take(1)) != 0) return rc;
  uint32_t name = c->tokenBuffer[*gathered - 1];
  if (name && (rc = take(2 * name)) != 0) return rc;
  return 0;
}

// Reads a 7.0 description in two passes. The old column list is emptied or replaced only once the
// new description has arrived whole; a failed read frees it, while a result of 2 is passed on with
// the old columns in place.
int16_t GetColMetadata(StatementRecord* s, uint16_t wait) {
  ConnectionRecord* c = s->connection;
  const uint16_t count = static_cast<uint16_t>(c->tokenLength);
  // The protocol versions spoken here know no count without columns: a
  // count past a result's columns is a protocol error (0xFFFF included).
  if (count > kMaxResultColumns) {
    PostSQLNativeError(s, kMsgProtocolError, 0x81);
    return -1;
  }
  uint32_t gathered = 0;
  for (unsigned i = 0; i < count; ++i) {
    int16_t rc = GatherColumn(c, &gathered, 5, wait);
    if (rc == -1) FreeColumns(s);
    if (rc != 0) return rc;
  }
  if (!freshColumns(s, count)) return -1;
  // Names of TEXT columns' tables are appended to the list of the result.
  SQLFreeMemory(s, s->tableNames);
  s->tableNames = nullptr;
  s->tableNameCount = 0;
  const unsigned char* p = c->tokenBuffer;
  uint32_t at = 0;
  for (unsigned i = 1; i <= count; ++i) {
    ColumnRecord r;
    // GetFormatInfo starts from the record it is given, so the record has to be zeroed first.
    memset(&r, 0, sizeof r);
    uint32_t n = GetFormatInfo(s, p + at, gathered - at, &r, false);
    uint32_t m = n ? GetColName(s, p + at + n, gathered - at - n, &r, false) : 0;
    // A name uses at least its count byte, so 0 here covers a failed format as well as a failed
    // name.
    if (!m) {
      FreeColumns(s);
      // An error already on the statement's list is left to speak for itself; the general protocol
      // error is added only to an empty list.
      if (!s->head.firstDiagnostic) PostSQLNativeError(s, kMsgProtocolError, 0x81);
      return -1;
    }
    at += n + m;
    if (!storeColumn(s, i, r)) return -1;
  }
  if (SetColHeaderInfo(s, count) != 0) {
    FreeColumns(s);
    return -1;
  }
  return 0;
}

// Creates the records of a 4.2 result from its names alone; sizes and types stay 0 until
// GetColFormat. An empty token changes nothing.
int16_t GetColNameInfo(StatementRecord* s, const unsigned char* p, uint32_t length) {
  if (length == 0) return 0;
  // The names are counted first: the list is made once, for no more
  // columns than a result can have.
  uint32_t names = 0;
  // Counts complete names: the bytes 2 i d 4 n a m e step from 0 to 3 to 8 and give two. A name
  // that runs past the end stops the count.
  for (uint32_t at = 0; at < length && at + 1u + p[at] <= length; at += 1u + p[at]) ++names;
  if (names > kMaxResultColumns) {
    PostSQLNativeError(s, kMsgProtocolError, 0xA0);
    return -1;
  }
  if (!freshColumns(s, static_cast<uint16_t>(names > 20 ? names : 20))) return -1;
  unsigned index = 0;
  for (uint32_t at = 0; at < length;) {
    ColumnRecord r;
    memset(&r, 0, sizeof r);
    uint32_t n = GetColName(s, p + at, length - at, &r, true);
    // A name that does not fit or cannot be converted ends the list without an error; the columns
    // before it are kept.
    if (!n) break;
    at += n;
    if (!storeColumn(s, ++index, r)) return -1;
  }
  if (SetColHeaderInfo(s, static_cast<uint16_t>(index)) != 0) {
    FreeColumns(s);
    return -1;
  }
  return 0;
}

// Fills the records made by GetColNameInfo in place. The names survive because GetFormatInfo works
// on a copy of the existing record. Without a column list the formats are ignored, and columns
// beyond the last format keep what they had.
int16_t GetColFormat(StatementRecord* s, const unsigned char* p, uint32_t length) {
  if (!s->columns) return 0;
  uint32_t at = 0;
  for (unsigned i = 1; i <= s->columns->used && at < length; ++i) {
    ColumnRecord* r = ColumnAt(s, i);
    uint32_t n = GetFormatInfo(s, p + at, length - at, r, true);
    if (!n) {
      PostSQLNativeError(s, kMsgProtocolError, 0xA1);
      return -1;
    }
    at += n;
  }
  // The table numbers the formats gave.
  return SetColHeaderInfo(s, s->describedColumns) == 0 ? 0 : -1;
}

}  // namespace tdsw
