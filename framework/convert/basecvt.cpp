/*
 * Decides from type codes alone which SQL and C types may be converted into each other and how a
 * value of a type is represented. A validity question turns the SQL type into a set of bits and
 * the C type into a single bit; the pair is allowed when the two overlap, otherwise an error with
 * both codes is posted. The classification tables and the matrix share one test for character
 * types, so a code added there changes both. Nothing is kept between calls, so they need no order.
 */
#include "basecvt.h"

#include "baseerr.h"

namespace {

// The ODBC character types (1, 12, -1), their wide forms (-8 to -10) and the three graphic codes;
// a caller that treats graphic columns as binary has to exclude them itself.
constexpr bool isCharacterSql(int t) {
  return t == 1 || t == 12 || t == -1 || t == -8 || t == -9 || t == -10 || t == -95 || t == -96 || t == -97;
}
constexpr bool isBinarySql(int t) { return t == -2 || t == -3 || t == -4; }

// Entry i stands for SQL type i - 97, so type -97 sits at 0, SQL_CHAR (1) at 98 and type 12 at
// 109. The shift must stay equal to the one in baseSqlTypeIn.
struct VeltrTables {
  unsigned char character[BASE_VELTR_SIZE] = {};
  unsigned char characterOrBinary[BASE_VELTR_SIZE] = {};
  unsigned char characterOrBinaryOrGuid[BASE_VELTR_SIZE] = {};
  constexpr VeltrTables() {
    for (int i = 0; i < BASE_VELTR_SIZE; ++i) {
      int t = i - 97;
      character[i] = isCharacterSql(t);
      characterOrBinary[i] = isCharacterSql(t) || isBinarySql(t);
      characterOrBinaryOrGuid[i] = characterOrBinary[i] || t == SQL_GUID;
    }
  }
};
constexpr VeltrTables veltr;

// Groups of C types in the validity matrix.
enum : uint32_t {
  G_CHAR = 1u << 0,
  G_BINARY = 1u << 1,
  G_DEFAULT = 1u << 2,
  G_EXACT = 1u << 3,
  G_APPROX = 1u << 4,
  G_BIT = 1u << 5,
  G_GUID = 1u << 6,
  G_DATE = 1u << 7,
  G_TIME = 1u << 8,
  G_TIMESTAMP = 1u << 9,
  G_YM_SINGLE = 1u << 10,  // 101, 102
  G_YM_MULTI = 1u << 11,   // 107
  G_DT_SINGLE = 1u << 12,  // 103-106
  G_DT_MULTI = 1u << 13,   // 108-113
  G_OTHER = 1u << 14,      // ODBC 2 codes, the descriptor types, unknown codes
  G_ANY = 0xFFFFFFFFu
};

uint32_t cTypeGroup(SQLSMALLINT c) {
  switch (c) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
      return G_CHAR;
    case SQL_C_BINARY:
      return G_BINARY;
    case SQL_C_DEFAULT:
      return G_DEFAULT;
    case SQL_C_NUMERIC:
    case SQL_C_LONG:
    case SQL_C_SHORT:
    case SQL_C_TINYINT:
    case SQL_C_SSHORT:
    case SQL_C_SLONG:
    case SQL_C_USHORT:
    case SQL_C_ULONG:
    case SQL_C_SBIGINT:
    case SQL_C_STINYINT:
    case SQL_C_UBIGINT:
    case SQL_C_UTINYINT:
      return G_EXACT;
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE:
      return G_APPROX;
    case SQL_C_BIT:
      return G_BIT;
    case SQL_C_GUID:
      return G_GUID;
    case SQL_C_TYPE_DATE:
      return G_DATE;
    case SQL_C_TYPE_TIME:
      return G_TIME;
    case SQL_C_TYPE_TIMESTAMP:
      return G_TIMESTAMP;
    case SQL_C_INTERVAL_YEAR:
    case SQL_C_INTERVAL_MONTH:
      return G_YM_SINGLE;
    case SQL_C_INTERVAL_YEAR_TO_MONTH:
      return G_YM_MULTI;
    default:
      // 107 lies between the two ranges and was taken by the switch, so both can be tested as
      // plain ranges.
      if (c >= SQL_C_INTERVAL_DAY && c <= SQL_C_INTERVAL_SECOND) return G_DT_SINGLE;
      if (c >= SQL_C_INTERVAL_DAY_TO_HOUR && c <= SQL_C_INTERVAL_MINUTE_TO_SECOND) return G_DT_MULTI;
      return G_OTHER;
  }
}

// The groups of C types a value of the SQL type converts to and from.
uint32_t validGroups(SQLSMALLINT sqlType) {
  // Part of every row, so the result is never zero. A date adds G_DATE and G_TIMESTAMP; SQL_C_LONG
  // is G_EXACT, the overlap is empty and the pair is refused.
  const uint32_t base = G_CHAR | G_BINARY | G_DEFAULT;
  // All bits include G_OTHER, so a character type passes even with a C code unknown to cTypeGroup;
  // whether it can be delivered is settled by the conversion itself.
  if (isCharacterSql(sqlType)) return G_ANY;
  switch (sqlType) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
      // A number fills one interval field, hence the single-field groups without the multi-field
      // ones.
      return base | G_EXACT | G_APPROX | G_BIT | G_YM_SINGLE | G_DT_SINGLE;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_BIT:
      return base | G_EXACT | G_APPROX | G_BIT;
    case SQL_TYPE_DATE:
      return base | G_DATE | G_TIMESTAMP;
    case SQL_TYPE_TIME:
      return base | G_TIME | G_TIMESTAMP;
    case SQL_TYPE_TIMESTAMP:
      return base | G_DATE | G_TIME | G_TIMESTAMP;
    case SQL_GUID:
      return base | G_GUID;
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
      // The way from an interval to a number exists for one field; year to month below has two and
      // leaves G_EXACT out.
      return base | G_EXACT | G_YM_SINGLE | G_YM_MULTI;
    case SQL_INTERVAL_YEAR_TO_MONTH:
      return base | G_YM_SINGLE | G_YM_MULTI;
    default:
      if (sqlType >= SQL_INTERVAL_DAY && sqlType <= SQL_INTERVAL_SECOND)
        return base | G_EXACT | G_DT_SINGLE | G_DT_MULTI;
      if (sqlType >= SQL_INTERVAL_DAY_TO_HOUR && sqlType <= SQL_INTERVAL_MINUTE_TO_SECOND)
        return base | G_DT_SINGLE | G_DT_MULTI;
      return base;
  }
}

}  // namespace

const unsigned char (&VELTR_SqlCharacter)[BASE_VELTR_SIZE] = veltr.character;
const unsigned char (&VELTR_SqlCharacterOrBinary)[BASE_VELTR_SIZE] = veltr.characterOrBinary;
const unsigned char (&VELTR_SqlCharacterOrBinaryOrGUID)[BASE_VELTR_SIZE] = veltr.characterOrBinaryOrGuid;

// The kind is the code less 100: 101 gives 1, 110 gives 10, 113 gives 13.
SQLINTERVAL mapSqlTypeToIntervalType(SQLSMALLINT t) {
  return t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND ? static_cast<SQLINTERVAL>(t - 100)
                                                                       : static_cast<SQLINTERVAL>(0);
}

SQLINTERVAL mapCTypeToIntervalType(SQLSMALLINT t) {
  return t >= SQL_C_INTERVAL_YEAR && t <= SQL_C_INTERVAL_MINUTE_TO_SECOND ? static_cast<SQLINTERVAL>(t - 100)
                                                                           : static_cast<SQLINTERVAL>(0);
}

void getMeaningfulIntervalFields(SQLINTERVAL kind, interval_class* cls, unsigned long* mask) {
  static const unsigned long masks[14] = {0,
                                          BASE_IV_YEAR,
                                          BASE_IV_MONTH,
                                          BASE_IV_DAY,
                                          BASE_IV_HOUR,
                                          BASE_IV_MINUTE,
                                          BASE_IV_SECOND,
                                          BASE_IV_YEAR | BASE_IV_MONTH,
                                          BASE_IV_DAY | BASE_IV_HOUR,
                                          BASE_IV_DAY | BASE_IV_HOUR | BASE_IV_MINUTE,
                                          BASE_IV_DAY | BASE_IV_HOUR | BASE_IV_MINUTE | BASE_IV_SECOND,
                                          BASE_IV_HOUR | BASE_IV_MINUTE,
                                          BASE_IV_HOUR | BASE_IV_MINUTE | BASE_IV_SECOND,
                                          BASE_IV_MINUTE | BASE_IV_SECOND};
  int k = static_cast<int>(kind);
  // Guards the table index. Entry 0 of masks is a filler that lets a kind index directly; kind 10,
  // day to second, yields 8 + 4 + 2 + 1 = 15.
  if (k < 1 || k > 13) return;
  if (cls) *cls = (k == 1 || k == 2 || k == 7) ? IC_YEAR_MONTH : IC_DAY_TIME;
  if (mask) *mask = masks[k];
}

// Decimals take the default branch and become text, which keeps all their digits. The C codes for
// tiny, small and plain integers carry no sign; baseNumberOfCType settles it from the column's
// unsigned flag.
SQLSMALLINT BaseMapSqlTypeToCType(SQLSMALLINT sqlType, int narrowWide) {
  switch (sqlType) {
    case SQL_GUID:
      return SQL_C_GUID;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return narrowWide ? SQL_C_CHAR : SQL_C_WCHAR;
    case SQL_BIT:
      return SQL_C_BIT;
    case SQL_TINYINT:
      return SQL_C_TINYINT;
    case SQL_BIGINT:
      return SQL_C_SBIGINT;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return SQL_C_BINARY;
    case SQL_INTEGER:
      return SQL_C_LONG;
    case SQL_SMALLINT:
      return SQL_C_SHORT;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return SQL_C_DOUBLE;
    case SQL_REAL:
      return SQL_C_FLOAT;
    case SQL_TYPE_DATE:
      return SQL_C_TYPE_DATE;
    case SQL_TYPE_TIME:
      return SQL_C_TYPE_TIME;
    case SQL_TYPE_TIMESTAMP:
      return SQL_C_TYPE_TIMESTAMP;
    default:
      // SQL and C codes of intervals are the same numbers, so the code serves as its own C type.
      if (sqlType >= SQL_INTERVAL_YEAR && sqlType <= SQL_INTERVAL_MINUTE_TO_SECOND) return sqlType;
      return SQL_C_CHAR;
  }
}

int BaseIsSqlToCValid(uint16_t number, SQLSMALLINT sqlType, SQLSMALLINT cType, unsigned int) {
  // SQL_ARD_TYPE defers the choice to the descriptor, so there is no C type yet to test.
  if (cType == SQL_ARD_TYPE || (validGroups(sqlType) & cTypeGroup(cType))) return 0;
  *addOdbcError(BASE_ERR_RESTRICTED_TYPE, BASE_MSG_SQL_TO_C_INVALID)
      << static_cast<uint32_t>(number) << static_cast<int32_t>(sqlType) << static_cast<int32_t>(cType);
  return 1;
}

int BaseIsCToSqlValid(uint16_t number, SQLSMALLINT cType, SQLSMALLINT sqlType) {
  // No deferral here: SQL_ARD_TYPE and BASE_SQL_APD_TYPE fall into G_OTHER and pass only with a
  // character SQL type.
  if (validGroups(sqlType) & cTypeGroup(cType)) return 0;
  *addOdbcError(BASE_ERR_RESTRICTED_TYPE, BASE_MSG_C_TO_SQL_INVALID)
      << static_cast<uint32_t>(number) << static_cast<int32_t>(cType) << static_cast<int32_t>(sqlType);
  return 1;
}

// The ODBC 2 date and time codes count as C types although cTypeGroup puts them in G_OTHER, so a
// code accepted here can still be refused by the matrix.
bool BaseIsValidCType(SQLSMALLINT cType) {
  switch (cType) {
    case SQL_C_DEFAULT:
    case SQL_C_DATE:
    case SQL_C_TIME:
    case SQL_C_TIMESTAMP:
      return true;
    default:
      return cTypeGroup(cType) != G_OTHER;
  }
}

bool BaseIsValidSqlType(SQLSMALLINT sqlType) {
  if (isCharacterSql(sqlType) || isBinarySql(sqlType)) return true;
  switch (sqlType) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_BIGINT:
    case SQL_TINYINT:
    case SQL_BIT:
    case SQL_GUID:
      return true;
    default:
      return sqlType >= SQL_INTERVAL_YEAR && sqlType <= SQL_INTERVAL_MINUTE_TO_SECOND;
  }
}

InternalType BaseInternalTypeForSql(SQLSMALLINT sqlType, int isUnsigned, int capGraphicAsChar) {
  switch (sqlType) {
    case BASE_SQL_GRAPHIC:
    case BASE_SQL_VARGRAPHIC:
    case BASE_SQL_LONGVARGRAPHIC:
      // Without the capability graphic columns are plain bytes here, though the tables still class
      // them as character types.
      return capGraphicAsChar ? IT_CHAR : IT_BINARY;
    case SQL_GUID:
      return IT_GUID;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return IT_CHAR;
    case SQL_BIT:
      return IT_BIT;
    case SQL_TINYINT:
      return isUnsigned ? IT_UTINYINT : IT_STINYINT;
    case SQL_SMALLINT:
      return isUnsigned ? IT_USHORT : IT_SSHORT;
    case SQL_INTEGER:
      return isUnsigned ? IT_ULONG : IT_SLONG;
    case SQL_BIGINT:
      return isUnsigned ? IT_UBIGINT : IT_SBIGINT;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return IT_DECIMAL;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return IT_DOUBLE;
    case SQL_REAL:
      return IT_REAL;
    case SQL_TYPE_DATE:
      return IT_DATE;
    case SQL_TYPE_TIME:
      return IT_TIME;
    case SQL_TYPE_TIMESTAMP:
      return IT_TIMESTAMP;
    default:
      // Intervals are held as text, which is why toInterval has to parse them and toText can copy
      // them.
      if (sqlType >= SQL_INTERVAL_YEAR && sqlType <= SQL_INTERVAL_MINUTE_TO_SECOND) return IT_CHAR;
      return IT_BINARY;
  }
}
