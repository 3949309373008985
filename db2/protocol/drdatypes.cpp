/*
 * Translates between FD:OCA type bytes, DB2 type codes and internal types. kRows holds one row per
 * pair of type bytes, and build expands the rows at compile time into arrays indexed by the byte,
 * which the header's inline lookups read. The opposite direction uses switches, because several
 * type bytes share one DB2 code and the length, the CCSID or the bit-data flag has to decide. Odd
 * codes mean nullable, so the switches clear the low bit first. Unknown types fall back to a
 * character type or name instead of failing.
 */
#include "drdatypes.h"

#include <array>
#include <cstring>

#include "drdautil.h"
#include "zucodepage.h"

namespace {

// One row serves both bytes of a pair, so code must be even and at most 0xCE for code + 1 to stay
// inside the tables.
struct TypeRow {
  uint8_t code;  // the even code of the pair
  uint16_t db2;  // the even DB2 type; 0xFFFF or 0xFF00 none
  uint8_t base;
  uint8_t lob;
  uint16_t nameId;
};

const uint16_t kNone = 0xFFFF;
const uint8_t kCcsid = DRDA_BASE_BY_CCSID;

// The order of the rows does not matter as long as no code appears twice; of two such rows the
// later would win.
constexpr TypeRow kRows[] = {
    {0x02, 496, INTERNAL_SLONG, LOB_FLAG_NUMERIC, 20126},
    {0x04, 500, INTERNAL_SSHORT, LOB_FLAG_NUMERIC, 20127},
    {0x06, DRDA_NO_DB2_TYPE, INTERNAL_STINYINT, 0, 20128},
    {0x08, 480, kCcsid, 0, 20128},
    {0x0A, 480, INTERNAL_DOUBLE, LOB_FLAG_NUMERIC, 20125},
    {0x0C, 480, INTERNAL_REAL, LOB_FLAG_NUMERIC, 20136},
    {0x0E, 484, INTERNAL_DECIMAL, 0, 20124},
    {0x10, 488, INTERNAL_DECIMAL, 0, 20137},
    {0x12, 504, kCcsid, 0, 20128},
    {0x14, 972, kCcsid, 0, 20128},
    {0x16, 492, INTERNAL_SBIGINT, LOB_FLAG_NUMERIC, 20138},
    {0x18, 960, INTERNAL_BINARY, LOB_FLAG_LOCATOR, 20139},
    {0x1A, 964, kCcsid, LOB_FLAG_LOCATOR, 20140},
    {0x1C, 968, kCcsid, LOB_FLAG_LOCATOR, 20128},
    {0x1E, 904, INTERNAL_BINARY, 0, 20142},
    {0x20, 384, INTERNAL_DATE, 0, 20121},
    {0x22, 388, INTERNAL_TIME, 0, 20122},
    {0x24, 392, INTERNAL_TIMESTAMP, 0, 20123},
    {0x26, 452, kCcsid, 0, 20128},
    {0x28, 448, kCcsid, 0, 20129},
    {0x2A, 456, kCcsid, 0, 20130},
    {0x2C, kNone, kCcsid, 0, 20128},
    {0x2E, kNone, kCcsid, 0, 20128},
    {0x30, 452, kCcsid, 0, 20118},
    {0x32, 448, kCcsid, 0, 20119},
    {0x34, 456, kCcsid, 0, 20134},
    {0x36, 468, INTERNAL_UTF16, 0, 20131},
    {0x38, 464, INTERNAL_UTF16, 0, 20132},
    {0x3A, 472, INTERNAL_UTF16, 0, 20133},
    {0x3C, 452, kCcsid, 0, 20118},
    {0x3E, 448, kCcsid, 0, 20119},
    {0x40, 456, kCcsid, 0, 20134},
    {0x42, 460, kCcsid, 0, 20128},
    {0x44, 476, kCcsid, 0, 20128},
    {0x46, 476, kCcsid, 0, 20128},
    {0x48, 476, kCcsid, 0, 20128},
    {0x4C, 396, kCcsid, 0, 20128},
    {0x4E, 396, kCcsid, 0, 20128},
    {0xBA, 996, INTERNAL_DOUBLE, 0, 20164},
    {0xBE, 2436, kCcsid, 0, 20128},
    {0xC0, 912, kCcsid, 0, 20165},
    {0xC2, 908, kCcsid, 0, 20166},
    {0xC4, 988, INTERNAL_UTF16, 0, 20143},
    {0xC6, 988, INTERNAL_UTF16, LOB_FLAG_EXTDTA | LOB_FLAG_XML, 20143},
    {0xC8, 404, INTERNAL_BINARY, LOB_FLAG_EXTDTA, 20139},
    {0xCA, 408, INTERNAL_CHAR, LOB_FLAG_EXTDTA | LOB_FLAG_CHARACTER, 20140},
    {0xCC, 412, INTERNAL_UTF16, LOB_FLAG_EXTDTA | LOB_FLAG_CHARACTER, 20141},
    {0xCE, 408, INTERNAL_CHAR, LOB_FLAG_EXTDTA | LOB_FLAG_CHARACTER, 20140},
};

// The initializers are needed because, before C++20, a constexpr function may not declare a local
// object that is left uninitialized.
struct Tables {
  uint16_t db2[DRDA_TYPE_COUNT] = {};
  uint8_t base[DRDA_TYPE_COUNT] = {};
  uint8_t lob[DRDA_TYPE_COUNT] = {};
  uint16_t name[DRDA_TYPE_COUNT] = {};
};

constexpr Tables build() {
  Tables t;
  // Defaults go in first, so that a byte without a row, such as 0x00 or 0x4A, reads as having no
  // type.
  for (uint32_t i = 0; i < DRDA_TYPE_COUNT; i++) {
    t.db2[i] = kNone;
    t.base[i] = DRDA_BASE_NONE;
    t.lob[i] = 0;
    t.name[i] = 20128;
  }
  for (const TypeRow& r : kRows) {
    for (uint32_t odd = 0; odd < 2; odd++) {
      // The row 0x02 with 496 sets entry 2 to 496 and entry 3 to 497. Marks from 0xFF00 up are
      // copied unchanged, since 0xFFFF + 1 would wrap to 0 and look like a type.
      uint32_t i = r.code + odd;
      // The nullable DB2 type goes with the nullable FD:OCA code.
      t.db2[i] = r.db2 >= DRDA_NO_DB2_TYPE ? r.db2 : static_cast<uint16_t>(r.db2 + odd);
      t.base[i] = r.base;
      t.lob[i] = r.lob;
      t.name[i] = r.nameId;
    }
  }
  return t;
}

constexpr Tables kTables = build();

}  // namespace

// These references bind to a compile-time constant, so they are usable even while other sources
// still run their static initializers.
const uint16_t (&DB2TypeArray)[DRDA_TYPE_COUNT] = kTables.db2;
const uint8_t (&BaseInternalTypeArray)[DRDA_TYPE_COUNT] = kTables.base;
const uint8_t (&LobTypeArray)[DRDA_TYPE_COUNT] = kTables.lob;

unsigned short DB2TypeFromDrdaType(unsigned char drdaType) {
  uint16_t t = drdaDb2TypeEntry(drdaType);
  // An odd byte without a DB2 type gives 452 too, so its nullability is not carried over.
  return t >= DRDA_NO_DB2_TYPE ? 452 : t;
}

// Chooses the even byte first and puts the nullable bit back at the end: 449 with CCSID 1208 picks
// 0x3E and returns 0x3F.
unsigned char DrdaTypeFromDB2Type(unsigned short db2Type, long length, int forBitData, unsigned short ccsid) {
  const unsigned odd = db2Type & 1u;
  auto text = [&](unsigned char bits, unsigned char utf16, unsigned char utf8, unsigned char single) {
    // Bit data is not converted as text, so the flag is tested before the CCSID.
    if (forBitData) return bits;
    return ccsid == 1200 ? utf16 : ccsid == 1208 ? utf8 : single;
  };
  unsigned char t;
  switch (db2Type & ~1u) {
    case 384: t = 0x20; break;
    case 388: t = 0x22; break;
    case 392: t = 0x24; break;
    case 404: t = 0xC8; break;
    // In CCSID 1200 a 408 goes as 0xCC, which the table maps back to 412, so a round trip does not
    // return the same DB2 type.
    case 408: t = ccsid == 1200 ? 0xCC : ccsid == 1208 ? 0xCE : 0xCA; break;
    case 412: t = 0xCC; break;
    case 448: t = text(0x28, 0x38, 0x3E, 0x32); break;
    case 452: t = text(0x26, 0x36, 0x3C, 0x30); break;
    case 456: t = text(0x2A, 0x3A, 0x40, 0x34); break;
    case 464: t = 0x38; break;
    case 468: t = 0x36; break;
    case 472: t = 0x3A; break;
    // 480 stands for both floating-point widths, and only a length of 4 selects the short one.
    case 480: t = length == 4 ? 0x0C : 0x0A; break;
    case 484: t = 0x0E; break;
    case 488: t = forBitData ? 0x0E : 0x10; break;
    case 492: t = 0x16; break;
    case 496: t = 0x02; break;
    case 500: t = 0x04; break;
    case 904: t = 0x1E; break;
    case 908: t = 0xC2; break;
    case 912: t = 0xC0; break;
    case 960: t = 0x18; break;
    case 964: t = 0x1A; break;
    case 968: t = 0x1C; break;
    case 988: t = 0xC6; break;
    case 996: t = 0xBA; break;
    case 2436: t = 0xBE; break;
    // A type without its own description goes as single-byte text, the
    // nullable code too.
    default: return 0x30;
  }
  return static_cast<unsigned char>(t | odd);
}

// length matters only for 480, and forBitData only for 448, 452 and 456. Types without a case, the
// locators 960 to 968 among them, give INTERNAL_CHAR.
InternalType DB2ToBaseType(unsigned short db2Type, int forBitData, long length) {
  switch (db2Type & ~1u) {
    case 384: return INTERNAL_DATE;
    case 388: return INTERNAL_TIME;
    case 392: return INTERNAL_TIMESTAMP;
    case 404:
    case 904: return INTERNAL_BINARY;
    case 412:
    case 464:
    case 468:
    case 472: return INTERNAL_UTF16;
    case 448:
    case 452:
    case 456: return forBitData ? INTERNAL_BINARY : INTERNAL_CHAR;
    case 480: return length == 4 ? INTERNAL_REAL : INTERNAL_DOUBLE;
    case 484:
    case 488:
    case 996: return INTERNAL_DECIMAL;
    case 492: return INTERNAL_SBIGINT;
    case 496: return INTERNAL_SLONG;
    case 500: return INTERNAL_SSHORT;
    default: return INTERNAL_CHAR;
  }
}

// Bytes past the table get 20128, the id that build also gives to bytes without a row.
int TypeNameIdFromDrdaType(unsigned char drdaType) {
  return drdaType < DRDA_TYPE_COUNT ? kTables.name[drdaType] : 20128;
}

// Both codes of a pair share one id: 448 and 449 give 20129 as bit data and 20119 as text.
int TypeNameIdFromDb2Type(unsigned short db2Type, long length, int forBitData) {
  switch (db2Type & ~1u) {
    case 384: return 20121;
    case 388: return 20122;
    case 392: return 20123;
    case 404:
    case 960: return 20139;
    case 408:
    case 964: return 20140;
    case 412:
    case 968: return 20141;
    case 448: return forBitData ? 20129 : 20119;
    case 452: return forBitData ? 20128 : 20118;
    case 456: return forBitData ? 20130 : 20134;
    case 464: return 20132;
    case 468: return 20131;
    case 472: return 20133;
    case 480: return length == 4 ? 20136 : 20135;
    case 484: return 20124;
    case 488: return 20137;
    case 492: return 20138;
    case 496: return 20126;
    case 500: return 20127;
    case 904: return 20142;
    case 908: return 20166;
    case 912: return 20165;
    case 988: return 20143;
    case 996: return 20164;
    default: return 20128;
  }
}

namespace {
struct NamedType {
  const char* name;
  unsigned short db2;
};
// The names must be in upper case, because the lookup folds its input and then compares exactly.
// Some entries hold an odd, nullable code, which the caller receives as it stands.
const NamedType kTypeNames[] = {
    {"INT", 496}, {"INTEGER", 496}, {"SMALLINT", 500}, {"BIGINT", 492},
    {"REAL", 480}, {"FLOAT", 480}, {"DOUBLE", 480}, {"DOUBLE PRECISION", 480},
    {"DECIMAL", 484}, {"MONEY", 484}, {"NUMERIC", 488}, {"DECFLOAT", 997},
    {"CHAR", 452}, {"CHARACTER", 452}, {"CHAR() FOR BIT DATA", 452}, {"DISTINCT", 452}, {"VARBINARY", 452},
    {"VARCHAR", 448}, {"CHARACTER VARYING", 448}, {"VARCHAR FOR BIT DATA", 448}, {"VARCHAR() FOR BIT DATA", 448},
    {"LONG VARCHAR", 456}, {"LONGVAR", 456}, {"LONG VARCHAR()", 456}, {"LONG VARCHAR FOR BIT DATA", 456},
    {"LONG VARCHAR() FOR BIT DATA", 456}, {"DB2SECURITYLABEL", 456},
    {"DATE", 384}, {"TIME", 388}, {"TIMESTAMP", 392}, {"TIMESTMP", 392},
    {"VARGRAPHIC", 464}, {"VARG", 464}, {"VARGRAPH", 464}, {"GRAPHIC", 468},
    {"LONG VARGRAPHIC", 472}, {"LONGVARG", 472},
    {"CLOB", 408}, {"BLOB", 404}, {"DBCLOB", 412}, {"ROWID", 904},
    {"BINARY", 913}, {"VARBIN", 909}, {"XML", 989},
};
}  // namespace

// The buffer must be writable, and only a to z are changed: "decimal" becomes "DECIMAL" and gives
// 484. The whole text has to match, so trailing blanks or a number inside the parentheses lead to
// 452.
unsigned short Db2TypeFromTypeName(unsigned char* name) {
  if (!name) return 452;
  for (unsigned char* p = name; *p; p++)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<unsigned char>(*p - 'a' + 'A');
  for (const NamedType& t : kTypeNames)
    if (std::strcmp(reinterpret_cast<const char*>(name), t.name) == 0) return t.db2;
  return 452;
}

// Accepts the one-letter codes and the spelled-out rules, both in upper case only. Null and
// unknown texts give SQL_NO_ACTION.
short ODBCForeignKeyRuleFromDB2Rule(unsigned char* rule) {
  if (!rule) return SQL_NO_ACTION;
  const char* r = reinterpret_cast<const char*>(rule);
  struct Rule {
    const char* text;
    short value;
  };
  static const Rule kRules[] = {{"A", SQL_NO_ACTION},         {"R", SQL_RESTRICT},  {"C", SQL_CASCADE},
                                {"N", SQL_SET_NULL},          {"SET DEFAULT", SQL_SET_DEFAULT},
                                {"NO ACTION", SQL_NO_ACTION}, {"RESTRICT", SQL_RESTRICT},
                                {"CASCADE", SQL_CASCADE},     {"SET NULL", SQL_SET_NULL}};
  for (const Rule& k : kRules)
    if (std::strcmp(r, k.text) == 0) return k.value;
  return SQL_NO_ACTION;
}

// Multiplies the units of the source by the widest target character: 10 bytes from 1200 to 1208
// give 10 * 3 / 2 + 3 = 18. Equal CCSIDs return n itself, with nothing added.
unsigned long maxConvertedStringSize(unsigned short fromCcsid, unsigned long n, unsigned short toCcsid) {
  if (fromCcsid == toCcsid) return n;
  // For sources other than 1200 each byte counts as a whole character, which overstates multi-byte
  // text but does not understate it.
  const unsigned long unit = fromCcsid == 1200 ? 2 : 1;
  unsigned long most;
  switch (toCcsid) {
    case 37:
    case 500:
    case 1140:
    case 1252: most = 1; break;
    case 1200: most = 2; break;
    case 1208: most = 3; break;
    default: {
      int32_t size = uxMaxCharSize(IBMToIANA(toCcsid));
      // A size that is not positive counts as 1, as a 0 would make the whole bound 0.
      most = size > 0 ? static_cast<unsigned long>(size) : 1;
    }
  }
  // Multiplying before dividing keeps an odd last byte in the count: 3 * 3 / 2 is 4, while 3 / 2 *
  // 3 would be 3.
  return n * most / unit + most;
}
