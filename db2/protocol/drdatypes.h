// The three type systems of the DB2 driver and the translations between
// them: FD:OCA type bytes (even non-nullable, odd nullable), DB2 SQL type
// codes (likewise) and the framework's internal value types. Also the
// type-name message ids of the type-information rows, the parsing of
// catalog type names, DB2 referential rules as ODBC values and the bound on
// a text's size after a code-page conversion. All are free functions
// without state.
#pragma once
#include <cstdint>

#include "basecvt.h"

// The framework's internal types by the names of this layer (the numbers
// are what the builds exchange).
const InternalType INTERNAL_BINARY = IT_BINARY;
const InternalType INTERNAL_CHAR = IT_CHAR;
const InternalType INTERNAL_BIT = IT_BIT;
const InternalType INTERNAL_STINYINT = IT_STINYINT;
const InternalType INTERNAL_UTINYINT = IT_UTINYINT;
const InternalType INTERNAL_SSHORT = IT_SSHORT;
const InternalType INTERNAL_USHORT = IT_USHORT;
const InternalType INTERNAL_SLONG = IT_SLONG;
const InternalType INTERNAL_ULONG = IT_ULONG;
const InternalType INTERNAL_SBIGINT = IT_SBIGINT;
const InternalType INTERNAL_UBIGINT = IT_UBIGINT;
const InternalType INTERNAL_PACKED = IT_PACKED_DECIMAL;
const InternalType INTERNAL_DECIMAL = IT_DECIMAL;
const InternalType INTERNAL_REAL = IT_REAL;
const InternalType INTERNAL_DOUBLE = IT_DOUBLE;
const InternalType INTERNAL_DATE = IT_DATE;
const InternalType INTERNAL_TIME = IT_TIME;
const InternalType INTERNAL_TIMESTAMP = IT_TIMESTAMP;
const InternalType INTERNAL_UNICODE = IT_UNICODE;
const InternalType INTERNAL_GUID = IT_GUID;
const InternalType INTERNAL_UTF16 = IT_UTF16;
const InternalType INTERNAL_UTF8 = IT_FOREIGN_CHAR;
const InternalType INTERNAL_UTF16_HOST = IT_UTF16_HOST;
const InternalType INTERNAL_UTF16_SWAPPED = IT_UTF16_SWAPPED;
const InternalType INTERNAL_TIME_FRACTION = IT_TIME_FRACTION;

const uint32_t DRDA_TYPE_COUNT = 208;  // FD:OCA types 0x00-0xCF

// Entries of DB2TypeArray at or above this have no DB2 type.
const uint16_t DRDA_NO_DB2_TYPE = 0xFF00;
// Entries of BaseInternalTypeArray at or above this are not a type:
// 0xFF the descriptor decides by its CCSID, 0xF0 no internal type.
const uint8_t DRDA_BASE_BY_CCSID = 0xFF;
const uint8_t DRDA_BASE_NONE = 0xF0;

enum : uint8_t {
  LOB_FLAG_EXTDTA = 0x01,
  LOB_FLAG_CHARACTER = 0x02,
  LOB_FLAG_LOCATOR = 0x04,
  LOB_FLAG_XML = 0x08,
  LOB_FLAG_NUMERIC = 0x10
};

extern const uint16_t (&DB2TypeArray)[DRDA_TYPE_COUNT];
extern const uint8_t (&BaseInternalTypeArray)[DRDA_TYPE_COUNT];
extern const uint8_t (&LobTypeArray)[DRDA_TYPE_COUNT];

// Type bytes past the tables read as having no DB2 type, no internal type
// and no LOB flags.
inline uint16_t drdaDb2TypeEntry(unsigned char t) { return t < DRDA_TYPE_COUNT ? DB2TypeArray[t] : 0xFFFF; }
inline uint8_t drdaBaseTypeEntry(unsigned char t) {
  return t < DRDA_TYPE_COUNT ? BaseInternalTypeArray[t] : DRDA_BASE_NONE;
}
inline uint8_t drdaLobFlags(unsigned char t) { return t < DRDA_TYPE_COUNT ? LobTypeArray[t] : 0; }

// The DB2 type of an FD:OCA type; 452 (CHAR) for one without.
unsigned short DB2TypeFromDrdaType(unsigned char drdaType);
// The FD:OCA type a value of the DB2 type is described with.
unsigned char DrdaTypeFromDB2Type(unsigned short db2Type, long length, int forBitData, unsigned short ccsid);
InternalType DB2ToBaseType(unsigned short db2Type, int forBitData, long length);
// Message ids of SQL type names (20118-20166).
int TypeNameIdFromDrdaType(unsigned char drdaType);
int TypeNameIdFromDb2Type(unsigned short db2Type, long length, int forBitData);
// The DB2 type of a catalog type name; upper-cases name in place.
unsigned short Db2TypeFromTypeName(unsigned char* name);
// SQL_CASCADE, SQL_RESTRICT, SQL_SET_NULL, SQL_NO_ACTION or SQL_SET_DEFAULT.
short ODBCForeignKeyRuleFromDB2Rule(unsigned char* rule);
// Bytes that n bytes of fromCcsid text may take in toCcsid, with room for
// a terminator.
unsigned long maxConvertedStringSize(unsigned short fromCcsid, unsigned long n, unsigned short toCcsid);
