// The DB2 connection's answers to SQLGetInfo and SQLGetFunctions: the
// information table, and the answers that depend on the server the logon
// found.
#include <cstdio>
#include <cstring>

#include "baseerr.h"
#include "db2connection.h"
#include "zumemory.h"

namespace {

// The adjacent literals join into one string, so each line but the last has to end in its comma;
// without it two keywords would run together. Row 89 of the table points straight at this array.
const char16_t kKeywords[] =
    u"ADD,ALL,ALTER,AND,ANY,AS,AUDIT,BETWEEN,BUFFERPOOL,BY,CALL,CAPTURE,CASE,CHAR,CHARACTER,CHECK,CLUSTER,"
    u"COLLECTION,COLUMN,CONCAT,CONSTRAINT,COUNT,CURRENT,CURRENT_DATE,CURRENT_TIME,CURRENT_TIMESTAMP,CURSOR,"
    u"DATABASE,DAY,DAYS,DEFAULT,DELETE,DESCRIPTOR,DISTINCT,DOUBLE,DROP,EDITPROC,END-EXEC,ERASE,ESCAPE,EXCEPT,"
    u"EXECUTE,EXISTS,FIELDPROC,FOR,FROM,FULL,GO,GOTO,GRANT,GROUP,HAVING,HOUR,HOURS,IMMEDIATE,IN,INDEX,INNER,INOUT,"
    u"INSERT,INTO,IS,JOIN,KEY,LEFT,LIKE,LOCKMAX,LOCKSIZE,MICROSECOND,MICROSECONDS,MINUTE,MINUTES,MONTH,MONTHS,NOT,"
    u"NULL,NUMPARTS,OBID,OF,ON,OPTIMIZE,OR,ORDER,OUT,OUTER,PACKAGE,PART,PLAN,PRECISION,PRIQTY,PRIVILEGES,PROGRAM,"
    u"REFERENCES,RIGHT,SECOND,SECONDS,SECQTY,SELECT,SET,SOME,STOGROUP,SUBPAGES,SYNONYM,TABLE,TABLESPACE,TO,UNION,"
    u"UNIQUE,UPDATE,USER,USING,VALIDPROC,VALUES,VCAT,VIEW,VOLUMES,WHERE,WITH,YEAR,YEARS";

// The row's value is pointer-wide (BaseInfoRow), so a text pointer fits on
// 64-bit targets.
#define U16(t, v) {t, v, BASE_INFO_U16}
// Each of these macros pairs an information type with its value and the kind that tells how to
// read that value: a short, a 32-bit number, a size or a text pointer.
#define U32(t, v) {t, v, BASE_INFO_U32}
#define SIZE(t, v) {t, v, BASE_INFO_SIZE}
// Text rows hold the address of a static literal, whereas the text that getAskedForInfo returns is
// newly allocated for the call.
#define TX(t, v) {t, reinterpret_cast<uintptr_t>(v), BASE_INFO_TEXT}
// The zero is only a filler: the answer depends on the connection and comes from a case in
// getAskedForInfo. An ASK row without such a case ends as BASE_INFO_NOT_FOUND.
#define ASK(t) {t, 0, BASE_INFO_ASK_DRIVER}
// Rows stand in ascending order of information type. A fixed row suits an answer that is the same
// for every server; one that varies with server class, version or level needs ASK and a case
// below.
const BaseInfoRow kInfoRows[] = {
    ASK(0), ASK(1), ASK(7), U16(9, 1), TX(11, u"N"), U16(12, 1), ASK(13), TX(14, u"\\"), U16(15, 1), ASK(16), ASK(17),
    ASK(18), TX(19, u"N"), TX(20, u"N"), TX(21, u"Y"), U16(22, 0), ASK(23), ASK(24), ASK(26), ASK(27), U16(28, 1),
    ASK(29), ASK(30), ASK(32), ASK(33), ASK(35), TX(36, u"Y"), TX(37, u"Y"), TX(38, u"Y"), TX(39, u"Creator"),
    TX(40, u"Stored Procedure"), TX(41, u"."), TX(42, u"Location"), TX(45, u"Table"), ASK(46), U32(48, 0x1), ASK(49),
    ASK(50), U32(51, 0x7), ASK(52), U32(53, 0x0), U32(54, 0x0), U32(55, 0x0), U32(56, 0x18006), U32(57, 0x1), ASK(58),
    U32(59, 0x806e), U32(60, 0x80ce), U32(61, 0xe6), U32(62, 0x0), U32(63, 0x80ed), U32(64, 0x80ae), U32(65, 0x80ee),
    U32(66, 0x10001), U32(67, 0x38001), U32(68, 0x0), ASK(69), U32(70, 0x18006), U32(71, 0x0), U32(72, 0xf),
    TX(73, u"N"), ASK(74), U16(75, 1), U32(80, 0x7), U32(81, 0xb), U16(85, 0), ASK(86), TX(87, u"Y"), U16(88, 2),
    TX(89, kKeywords), TX(90, u"Y"), U32(91, 0x1f), U32(92, 0x1d), U16(93, 3), TX(94, u"@#$"), U32(95, 0x1f),
    U32(96, 0x3), ASK(97), ASK(98), ASK(99), ASK(100), ASK(101), SIZE(102, 253), ASK(103), SIZE(104, 32700), ASK(105),
    U16(106, 15), U16(107, 8), SIZE(108, 256), U32(110, 0x0), TX(111, u"Y"), SIZE(112, 256), TX(113, u"Y"), U16(114, 1),
    ASK(115), ASK(120), ASK(121), U32(123, 0x0), U32(124, 0x0), U32(128, 0), U32(129, 0), ASK(132), U32(133, 0),
    U32(134, 0xf), U32(137, 0), U32(138, 0), ASK(141), U32(142, 0), ASK(143), U32(146, 0xe001), U32(147, 0x1001),
    U32(148, 0x3), U32(149, 0x0), U32(150, 0x0), U32(151, 0x0), U32(152, 0x1), U32(153, 0x2), U32(154, 0x3),
    U32(155, 0x7), U32(156, 0xd), U32(157, 0xd), U32(158, 0x1d71), U32(159, 0x2), U32(160, 0x3f7f), U32(161, 0x1d8),
    U32(162, 0x7581), U32(163, 0xf), U32(164, 0xc9), U32(165, 0xd), U32(166, 0x3), U32(169, 0x3f), U32(170, 0x3),
    U32(172, 0x7), ASK(10002), TX(10003, u"Y"), U16(10005, 128), ASK(10021), SIZE(10022, 0)
};
#undef U16
#undef U32
#undef SIZE
#undef TX
#undef ASK

}  // namespace

// The row count is taken from the array itself, but DB2_INFO_ROWS has to agree with it: adding or
// removing a row without changing that constant stops the build at the assertion.
const BaseInfoType DB2InfoTable = {sizeof kInfoRows / sizeof kInfoRows[0], nullptr, kInfoRows};
static_assert(sizeof kInfoRows / sizeof kInfoRows[0] == DB2_INFO_ROWS, "the information table's size");

namespace {

// The number itself travels in the pointer's bits, so the result must not be dereferenced or
// freed. The step through uintptr_t widens it to pointer size before the cast.
inline void* number(uint32_t n) { return reinterpret_cast<void*>(static_cast<uintptr_t>(n)); }

// A new UTF-16 copy of 8-bit text (UTF-8 where it is not ASCII); null after
// posting.
unsigned short* newText(BaseConnection* c, const char* text) {
  // A missing string is answered as an empty one, so a null result can only mean a failure.
  if (!text) text = "";
  const size_t n = strlen(text);
  bool ascii = true;
  // Bytes are tested as unsigned because a plain char may be signed, and 0x80 and above would then
  // compare as negative.
  for (size_t i = 0; i < n; i++) ascii = ascii && static_cast<unsigned char>(text[i]) < 0x80;
  if (!ascii) {
    unsigned short* out = nullptr;
    uint32_t units = 0;
    // The length goes without the terminator. A nonzero result means the conversion failed, and
    // null passes that on to the caller.
    if (c->convertToUTF16(106, reinterpret_cast<const unsigned char*>(text), static_cast<int64_t>(n), &out, &units))
      return nullptr;
    return out;
  }
  // One unit is added for the terminator: "N" takes two units, four bytes.
  auto* out = static_cast<unsigned short*>(ramMalloc((n + 1) * sizeof(unsigned short)));
  if (!out) {
    ramAddMemoryError();
    return nullptr;
  }
  // The loop runs through i == n so that the terminating zero is copied too. Widening byte by byte
  // is correct here because ASCII values are the same in UTF-16.
  for (size_t i = 0; i <= n; i++) out[i] = static_cast<unsigned char>(text[i]);
  return out;
}

}  // namespace

// Answers one information type from the state of the logon. The lambdas set value and kind
// together and return 0; only text can fail, with 1, and then neither output has been written.
// BASE_INFO_KIND decides how the caller must read value, so a new case has to set both.
int DB2Connection::getAskedForInfo(uint16_t infoType, void** value, BaseInfoValType* kind) {
  const DrdaCommunication& c = comm;
  const int16_t C = c.serverClass, V = c.serverVersion, R = c.serverRelease;
  const uint16_t L = c.serverLevel;
  const bool zos = C == DRDA_CLASS_ZOS, iseries = C == DRDA_CLASS_ISERIES;
  // Where this flag is tested it comes before the server class, so a connection given a database
  // name gets the full function masks even if its class is z/OS or iSeries.
  const bool database = c.databaseNameGiven != 0;
  auto u16 = [&](uint32_t n) {
    *value = number(n);
    *kind = BASE_INFO_U16;
    return 0;
  };
  auto u32 = [&](uint32_t n) {
    *value = number(n);
    *kind = BASE_INFO_U32;
    return 0;
  };
  auto text = [&](const char* t) {
    // Even a constant such as "N" is copied, so a text answer from here is a separate allocation
    // each time.
    unsigned short* copy = newText(this, t);
    if (!copy) return 1;
    *value = copy;
    *kind = BASE_INFO_TEXT;
    return 0;
  };
  switch (infoType) {
    case SQL_MAX_DRIVER_CONNECTIONS:
      return u16(0);
    case SQL_MAX_CONCURRENT_ACTIVITIES:
      // This is the number of free sections at the moment of the call, not a fixed limit, so the
      // answer can change while the connection is in use.
      return u16(static_cast<uint32_t>(c.freeSections.size()));
    case SQL_DRIVER_VER:
      return text(DB2_DRIVER_VERSION);
    case SQL_SERVER_NAME:
      return text(c.ipAddress);
    case SQL_DATABASE_NAME:
      return text(c.rdbName);
    case SQL_DBMS_NAME:
      return text(zos       ? "UDB DB2 for OS/390 and z/OS"
                  : iseries ? "UDB DB2 for iSeries and AS/400"
                            : "UDB DB2 for Windows, UNIX, and Linux");
    case SQL_DBMS_VER: {
      char buffer[32];
      // Version 8 release 2 reads "08.02.0000". The width of two is a minimum, and the buffer has
      // room for the longest values two 16-bit numbers can print.
      snprintf(buffer, sizeof buffer, "%02d.%02d.0000", V, R);
      return text(buffer);
    }
    case SQL_CURSOR_COMMIT_BEHAVIOR:
      return u16(static_cast<uint16_t>(reportedCommitBehaviour));
    case SQL_CURSOR_ROLLBACK_BEHAVIOR:
      return u16(static_cast<uint16_t>(getRollbackBehavior()));
    case SQL_DATA_SOURCE_READ_ONLY:
      return text("N");
    case SQL_DEFAULT_TXN_ISOLATION: {
      const char* t = isolationText ? isolationText : "";
      // "4 - NONE" has no ODBC level of its own: it reads as the default.
      if (!strcmp(t, "3 - SERIALIZABLE")) return u32(SQL_TXN_SERIALIZABLE);
      // The comparison is exact, so the spelling here has to stay the same as in the text that
      // isolationText points to; a string that matches none of the three reads as read committed.
      if (!strcmp(t, "0 - READ UNCOMMITED")) return u32(SQL_TXN_READ_UNCOMMITTED);
      if (!strcmp(t, "2 - REPEATABLE READ")) return u32(SQL_TXN_REPEATABLE_READ);
      return u32(SQL_TXN_READ_COMMITTED);
    }
    case SQL_EXPRESSIONS_IN_ORDERBY:
      return text(L == 70 ? "N" : "Y");
    case SQL_IDENTIFIER_QUOTE_CHAR:
      return text("\"");
    case SQL_MAX_COLUMN_NAME_LEN:
      // The tests run from the special to the general. An iSeries at version 5 release 40 passes R
      // > 39 and gets 128, as does version 6 release 10 through V > 5; version 5 release 30 falls
      // through to 30.
      if (zos && L <= 71) return u16(18);
      if (iseries && (R > 39 || V > 5)) return u16(128);
      if (L == 137 && R > 49) return u16(128);
      return u16(30);
    case SQL_MAX_SCHEMA_NAME_LEN:
      // Only the listed levels have shorter schema names; a level not listed here is taken to
      // allow 128.
      switch (L) {
        case 1:
          return u16(10);
        case 69:
        case 70:
          return u16(8);
        case 71:
        case 72:
          return u16(18);
        case 134:
        case 135:
          return u16(30);
        default:
          return u16(128);
      }
    case SQL_MAX_PROCEDURE_NAME_LEN:
      return u16(zos && V <= 7 ? 18 : 128);
    case SQL_MAX_TABLE_NAME_LEN:
      return u16(zos && L <= 71 ? 18 : 128);
    case SQL_TXN_CAPABLE:
      return u16(SQL_TC_DDL_COMMIT);
    case SQL_NUMERIC_FUNCTIONS:
      // The first test that holds wins: database name given, then iSeries, then z/OS, then the
      // rest. The string functions below follow the same order.
      return u32(database ? 0xffffff : iseries ? 0x1de7cf : zos ? 0xffff6f : 0x10000);
    case SQL_STRING_FUNCTIONS:
      return u32(database ? 0x7ffff : iseries ? 0x1e9f : zos ? 0x51fbf : 0xe1d);
    case SQL_TIMEDATE_FUNCTIONS:
      if (database) return u32(0x3bf7f);
      if (iseries) return u32(R >= 20 || V >= 6 ? 0x27fff : 0x23fff);
      return u32(zos ? 0x21f7f : 0x21f67);
    case SQL_CONVERT_DECIMAL:
      return u32(zos && V > 8 ? 0x806b : 0x80eb);
    case SQL_CONVERT_VARBINARY:
      return u32(zos && V > 8 ? 0 : 0x6);
    case SQL_CORRELATION_NAME:
      return u16(zos ? SQL_CN_DIFFERENT : SQL_CN_ANY);
    case SQL_ALTER_TABLE:
      return u32(L == 137 ? 0xf06b : 0xf069);
    case SQL_MAX_COLUMNS_IN_GROUP_BY:
      return u16(iseries ? 120 : 750);
    case SQL_MAX_COLUMNS_IN_INDEX:
      return u16(iseries ? 120 : 64);
    case SQL_MAX_COLUMNS_IN_ORDER_BY:
      return u16(iseries ? 10000 : 750);
    case SQL_MAX_COLUMNS_IN_SELECT:
    case SQL_MAX_COLUMNS_IN_TABLE:
      return u16(iseries ? 8000 : 750);
    case SQL_MAX_ROW_SIZE_INCLUDES_LONG:
      return text(c.lobCapable ? "N" : "Y");
    case SQL_MAX_STATEMENT_LEN: {
      uint32_t n;
      // The size depends on the SQLAM level first, and iSeries takes this branch at any level.
      // Version 5 release 30 fails the first test but passes R > 29, giving 65535; release 20 of
      // that version gives 32765.
      if (c.sqlamLevel < 7 || iseries)
        n = iseries && (R > 39 || V > 5) ? 2097152 : iseries && R > 29 ? 65535 : 32765;
      else
        n = L == 136 && R <= 19 ? 65534 : 2097152;
      *value = number(n);
      *kind = BASE_INFO_SIZE;
      return 0;
    }
    case SQL_OJ_CAPABILITIES:
      return u32(L == 1 ? 0x7d : 0x7f);
    case SQL_BATCH_ROW_COUNT:
      return u32(batchSupport ? 0x2 : 0);
    case SQL_BATCH_SUPPORT:
      return u32(batchSupport ? 0xf : 0);
    case SQL_CREATE_TABLE:
      return u32(zos ? 0x9 : 0x1);
    case SQL_DROP_TABLE:
    case SQL_DROP_VIEW:
      // The wider mask goes to level 1 and levels 11 to 14; other levels report only bit 0x1.
      // Tables and views share the answer.
      return u32(L == 1 || (L >= 11 && L <= 14) ? 0x7 : 0x1);
    case SQL_DESCRIBE_PARAMETER:
      return text(c.reexecuteCapable ? "Y" : "N");
    case SQL_ASYNC_MODE:
      return u32(c.interruptCapable ? SQL_AM_STATEMENT : SQL_AM_NONE);
    default:
      // A type the table does not ask for: the framework's default.
      *kind = BASE_INFO_NOT_FOUND;
      return 0;
  }
}

// The framework's answer is corrected in two ways: two functions are refused outright, and
// SQLDescribeParam is withdrawn when the server cannot support it.
int DB2Connection::isFunctionSupported(uint16_t functionId, uint16_t* supported) {
  switch (functionId) {
    case SQL_API_SQLPARAMOPTIONS:
    case SQL_API_SQLSETSCROLLOPTIONS:
      *supported = SQL_FALSE;
      return 0;
    default:
      break;
  }
  // Only what the module exports: the manager refuses what is answered as unsupported
  // and calls what is answered as supported.
  BaseConnection::isFunctionSupported(functionId, supported);
  // This has to follow the base call, which fills in supported and would otherwise overwrite the
  // refusal. SQL_DESCRIBE_PARAMETER above tests the same flag, so the two answers agree.
  if (functionId == SQL_API_SQLDESCRIBEPARAM && !comm.reexecuteCapable) *supported = SQL_FALSE;
  return 0;
}
