// Result-set descriptions: the column records that COLMETADATA (7.0) or
// COLNAME and COLFMT (4.2) build, the compute descriptions of ALTMETADATA
// or ALTNAME and ALTFMT, and the bit-field helpers of the column flags.
#pragma once
#include <stdint.h>

#include "tdshandles.h"

namespace tdsw {

// Server data types of the column formats.
enum ServerType : uint8_t {
  kImage = 0x22, kText = 0x23, kGuid = 0x24, kVarBinary = 0x25, kIntN = 0x26, kVarChar = 0x27, kBinary = 0x2D,
  kChar = 0x2F, kInt1 = 0x30, kBit = 0x32, kInt2 = 0x34, kInt4 = 0x38, kDateTime4 = 0x3A, kFlt4 = 0x3B,
  kDecimal = 0x37, kNumeric = 0x3F, kMoney = 0x3C, kDateTime = 0x3D, kFlt8 = 0x3E, kNText = 0x63, kBitN = 0x68, kDecimalN = 0x6A,
  kNumericN = 0x6C, kFltN = 0x6D, kMoneyN = 0x6E, kDateTimeN = 0x6F, kMoney4 = 0x7A, kInt8 = 0x7F,
  kBigVarBinary = 0xA5, kBigVarChar = 0xA7, kBigBinary = 0xAD, kBigChar = 0xAF, kNVarChar = 0xE7, kNChar = 0xEF,
};

struct ColumnRecord {
  uint32_t columnSize;
  int32_t transferLength;
  int16_t sqlType;
  uint16_t scale;
  uint16_t intervalCode;
  uint16_t formatFlags;
  uint32_t dataLength;
  uint16_t columnFlags;
  uint16_t userType;
  uint16_t orderPosition;
  int16_t cType;
  uint16_t columnName[129];
  uint16_t baseColumnName[129];
  uint8_t serverType;
  uint8_t tableNumber;
};
static_assert(sizeof(ColumnRecord) == 548, "the column record keeps its layout");

// What a server's numbers may size, checked before anything is allocated
// (a larger number is a protocol error): the columns of a result or of a
// compute row (the server's own limit), the tables a TABNAME names, the
// bytes of one token or one column description gathered in tokenBuffer
// (a 2-byte token length carries less; a description of the most columns
// with the longest names and table names fits). Names are kept to 128
// units whatever their length byte says, and text and image values are
// never gathered: their announced sizes size nothing.
enum : uint32_t {
  kMaxResultColumns = 4096,
  kMaxTableNames = 1024,
  kMaxTokenBytes = 1u << 20,
  kMaxDescriptionBytes = 8u << 20,
};

// formatFlags
enum : uint16_t { kFormatParsedClear = 0x0008, kFormatFixedLength = 0x0100 };

// Positions of the column flags, counted from the most significant bit.
enum : int {
  kFlagNullable = 15,
  kFlagCaseSensitive = 14,
  kFlagUpdatable = 12,  // two bits: 0 read-only, 1 writable, 2 unknown
  kFlagIdentity = 11,
  kFlagHidden = 2,
  kFlagKey = 1,
  kFlagLongData = 0,
};

extern const uint16_t flagmask[9];
uint8_t get_bitfield8(uint8_t word, int width, int position);
uint16_t get_bitfield16(uint16_t word, int width, int position);
uint32_t get_bitfield32(uint32_t word, int width, int position);
uint8_t set_bitfield8(uint8_t word, unsigned value, int width, int position);
uint16_t set_bitfield16(uint16_t word, unsigned value, int width, int position);
uint32_t set_bitfield32(uint32_t word, unsigned value, int width, int position);

// A compute column: the column record, the operand's column and the
// aggregate operator.
struct ComputeColumnRecord {
  ColumnRecord column;
  uint16_t operand;
  uint8_t op;
};

struct ComputeRecord {
  unsigned char*** rowBuffers;  // [row][column], owned
  PlArray* columns;             // of ComputeColumnRecord
  uint16_t* byColumns;          // count, then the column numbers; owned
  ComputeRecord* next;
  uint16_t columnCount;
  uint16_t computeId;
  uint16_t bufferedRows;
  uint8_t declaredCount;
  uint8_t byCount;
};

// 8-bit text of the server into at most maxUnits UTF-16 units and a 0:
// the units written, or -1 (posted). Without the server's converters yet
// (a login still in progress) the text is taken as ISO 8859-1.
int ServerTextToUtf16(ConnectionRecord* connection, void* handle, const unsigned char* bytes, uint32_t count,
                      uint16_t* out, uint32_t maxUnits);

// The bytes of type information that follow a format's type byte (for
// TEXT, NTEXT and IMAGE without the table name behind it).
uint32_t TypeInfoLength(uint8_t type);
// One column's format (user type, flags, type, type information) from at
// most available bytes: the bytes consumed, 0 when they do not hold it.
uint32_t GetFormatInfo(StatementRecord* statement, const unsigned char* bytes, uint32_t available,
                       ColumnRecord* record, bool tds42);
// One column name (a length byte, then the name): the bytes consumed, 0
// when they do not hold it or the text cannot be translated.
uint32_t GetColName(StatementRecord* statement, const unsigned char* bytes, uint32_t available,
                    ColumnRecord* record, bool tds42);
// Reads one column of a 7.0 description from the stream into tokenBuffer
// at *gathered (head: the bytes up to the type byte): 0, 2 (no wait) or -1.
int16_t GatherColumn(ConnectionRecord* connection, uint32_t* gathered, uint32_t head, uint16_t wait);
// Both counts to count, the ORDER count and the rows read of the result to
// 0; the per-column facts of TABNAME, COLINFO and ORDER start from the
// records. 0, or -1 when memory fails.
int SetColHeaderInfo(StatementRecord* statement, uint16_t count);
// The record of a described column (1-based), or null.
ColumnRecord* ColumnAt(StatementRecord* statement, unsigned column);
void FreeColumns(StatementRecord* statement);

ComputeRecord* GetLastCompute(StatementRecord* statement);
ComputeRecord* GetRequestedCompute(StatementRecord* statement, uint16_t computeId);
void CleanUpComputes(StatementRecord* statement);

}  // namespace tdsw
