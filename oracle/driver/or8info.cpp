// The Oracle connection's answers to SQLGetInfo, SQLGetFunctions and
// SQLBrowseConnect, and the keys an alternate server may name.
#include <cstdio>
#include <cstring>

#include "baseerr.h"
#include "or8connection.h"
#include "or8info.h"
#include "or8logon.h"
#include "ttcstmt.h"
#include "zumemory.h"

namespace {

const unsigned short* W16(const char16_t* t) { return reinterpret_cast<const unsigned short*>(t); }

const char16_t kKeywords[] =
    u"ACCESS,AUDIT,BLOB,BFILE,CLOB,CLUSTER,COMMENT,COMPRESS,EXCLUSIVE,FILE,IDENTIFIED,INCREMENT,INITIAL,LOCK,LONG,"
    u"MAXEXTENTS,MINUS,MODE,MODIFY,NOAUDIT,NOCOMPRESS,NOWAIT,NUMBER,OFFLINE,ONLINE,PCTFREE,RAW,RENAME,RESOURCE,ROW,"
    u"ROWID,ROWLABEL,ROWNUM,SHARE,START,SUCCESSFUL,SYNONYM,SYSDATE,TRIGGER,UID,VALIDATE,VARCHAR2";

// Each row is an info type, a value and the kind that tells how to read the value: a plain number,
// or for TX the address of a static text. ASK stores 0 because its answer depends on the
// connection and comes from getAskedForInfo.
#define U16(t, v) {t, v, BASE_INFO_U16}
#define U32(t, v) {t, v, BASE_INFO_U32}
#define SIZE(t, v) {t, v, BASE_INFO_SIZE}
#define TX(t, v) {t, reinterpret_cast<uintptr_t>(v), BASE_INFO_TEXT}
#define ASK(t) {t, 0, BASE_INFO_ASK_DRIVER}
// Rows stand in ascending order of info type. An ASK row needs a case in getAskedForInfo, whose
// default branch returns success without setting a value or kind; a row added or removed must be
// matched in OR8_INFO_ROWS, or the assert below stops the build.
const BaseInfoRow kInfoRows[] = {
    ASK(7), ASK(8), ASK(9), ASK(13), U16(15, 1), TX(17, u"Oracle"), ASK(18), TX(19, u"Y"), TX(20, u"Y"),
    U32(26, 2), TX(27, u"Y"), TX(29, u"\""), ASK(30), ASK(32), U16(33, 61), U16(34, 128), ASK(35),
    ASK(36), TX(39, u"Owner"), TX(40, u"Procedure"), TX(41, u"@"), TX(42, u"Database Link"), ASK(44),
    TX(45, u"Table"), U16(46, 3), U32(48, 1), U32(49, 0xD8FF61), U32(50, 0x77FFF), U32(51, 5),
    U32(52, 0x1FDFF), U32(53, 0x71FF), U32(55, 0x71FF), ASK(56), U32(57, 0x28101), U32(58, 0x71FF),
    U32(59, 0x71FF), U32(60, 0x71FF), U32(61, 0x71FF), U32(63, 0x71FF), U32(64, 0x71FF), U32(65, 0x71FF),
    U32(67, 0x28101), U32(68, 0x71FF), ASK(70), ASK(72), ASK(81), U16(85, 0), U32(86, 0x7B009), TX(87, u"Y"),
    TX(89, kKeywords), TX(90, u"N"), U32(92, 3), TX(94, u"$#"), ASK(98), ASK(99), ASK(101), ASK(105),
    U32(109, 0x50), U32(110, 0x50), TX(113, u"Y"), U16(114, 2), U32(115, 0x6B), ASK(121), U32(131, 3),
    U32(132, 0xF), U32(134, 3), ASK(150), ASK(151), U32(154, 2), U32(158, 0x10), U32(160, 0x3E07), ASK(167),
    ASK(168), TX(1012, u"CURRVAL,NEXTVAL,ROWID,ROWNUM,LEVEL"), TX(1014, u"START WITH,CONNECT BY,INTERSECT,MINUS"),
    TX(1016, u"$#_0123456789"), TX(1019, u"$#_0123456789"), ASK(1021), U16(1024, 2), U16(1026, 3), ASK(2222),
    ASK(10002), U16(10005, 30), ASK(10021), SIZE(10022, 0)};
#undef U16
#undef U32
#undef SIZE
#undef TX
#undef ASK
static_assert(sizeof kInfoRows / sizeof kInfoRows[0] == OR8_INFO_ROWS, "the information table's size");

// The initializer reorders the arguments: the id comes straight after the long name and the short
// name moves behind max. kind is a bare enumerator name, completed here with BrowseEntry::.
#define E(longName, shortName, id, kind, choices, def, max, round, optional) \
  {W16(longName), id, BrowseEntry::kind, W16(choices), W16(def), max, W16(shortName), round, optional}
// An empty short name marks a key known by its long name alone, such as SID, for which readKeys
// passes null. The defaults here are separate from those readKeys falls back on: WireProtocolMode
// shows 1 here, while an absent key gives -1 there.
const BrowseEntry kBrowseRows[] = {
    E(u"ArraySize", u"AS", 305, Text, u"", u"60000", 10, 1, 1),
    E(u"CatalogOptions", u"CO", 307, Flag, u"1", u"0", 0, 1, 1),
    E(u"Description", u"", 402, Text, u"", u"", 80, 0, 1),
    E(u"LockTimeOut", u"LTO", 317, Text, u"", u"-1", 10, 1, 1),
    E(u"LogonID", u"UID", 303, Text, u"", u"", 30, 1, 0),
    E(u"ProcedureRetResults", u"PRR", 306, Flag, u"1", u"0", 0, 1, 1),
    E(u"HostName", u"Host", 300, Text, u"", u"", 100, 1, 0),
    E(u"ServerName", u"SRVR", 339, Text, u"", u"", 128, 1, 1),
    E(u"TNSNamesFile", u"TNF", 340, Text, u"", u"", 0, 1, 1),
    E(u"PortNumber", u"Port", 301, Text, u"", u"", 10, 1, 0),
    E(u"SID", u"", 302, Text, u"", u"", 128, 1, 0),
    E(u"ServiceName", u"SN", 330, Text, u"", u"", 128, 1, 0),
    E(u"EnableStaticCursorsForLongData", u"ESCLD", 319, Flag, u"1", u"0", 0, 1, 1),
    E(u"CatalogIncludesSynonyms", u"CIS", 324, Flag, u"1", u"1", 0, 1, 1),
    E(u"UseCurrentSchema", u"UCS", 320, Flag, u"1", u"1", 0, 1, 1),
    E(u"ApplicationUsingThreads", u"AUT", 313, Flag, u"1", u"1", 0, 1, 1),
    E(u"EnableScrollableCursors", u"ESC", 318, Flag, u"1", u"1", 0, 1, 1),
    E(u"EnableDescribeParam", u"EDP", 309, Flag, u"1", u"0", 0, 1, 1),
    E(u"DefaultLongDataBuffLen", u"DLDBL", 323, Text, u"", u"1024", 10, 1, 1),
    E(u"LocalTimeZoneOffset", u"LTZO", 325, Text, u"", u"", 7, 1, 1),
    E(u"EnableNcharSupport", u"ENS", 326, Flag, u"1", u"0", 0, 1, 1),
    E(u"EnableTimestampWithTimeZone", u"ETWT", 327, Flag, u"1", u"0", 0, 1, 1),
    E(u"ReportRecycleBin", u"RRB", 341, Flag, u"1", u"0", 0, 1, 1),
    E(u"DescribeAtPrepare", u"DAP", 322, Flag, u"1", u"0", 0, 1, 1),
    E(u"CachedCursorLimit", u"CCL", 328, Text, u"", u"32", 10, 1, 1),
    E(u"CachedDescLimit", u"CDL", 329, Text, u"", u"0", 10, 1, 1),
    E(u"LoadBalancing", u"LB", 333, Flag, u"1", u"0", 0, 1, 1),
    E(u"ConnectionRetryCount", u"CRC", 334, Text, u"", u"0", 10, 1, 1),
    E(u"ConnectionRetryDelay", u"CRD", 335, Text, u"", u"3", 10, 1, 1),
    E(u"AlternateServers", u"ASRV", 336, Text, u"", u"", 1000, 1, 1),
    E(u"ReportCodepageConversionErrors", u"RCCE", 337, Choice,
      u"0 - Ignore Errors,1 - Return Error,2 - Return Warning", u"0 - Ignore Errors", 0, 1, 1),
    E(u"TimestampEscapeMapping", u"TEM", 338, Choice, u"0 - Version Specific,1 - 8i Compatible",
      u"0 - Version Specific", 0, 1, 1),
    E(u"ServerType", u"ST", 332, Choice, u"0 - Server Default,1 - Shared,2 - Dedicated", u"0 - Server Default", 0,
      1, 1),
    E(u"WireProtocolMode", u"WPM", 342, Choice, u"1,2", u"1", 0, 1, 1),
    E(u"GSSClient", u"GSSC", 345, Text, u"", u"native", 255, 0, 1),
    E(u"AuthenticationMethod", u"AM", 344, Choice,
      u"1 - Encrypt Password,3 - Client,4 - Kerberos,5 - Kerberos with UID & PWD", u"1 - Encrypt Password", 0, 1, 1),
    E(u"EncryptionMethod", u"EM", 347, Choice, u"0 - No Encryption,1 - SSL Auto,3 - SSL3,4 - SSL2,5 - TLS1",
      u"0 - No Encryption", 0, 1, 1),
    E(u"TrustStore", u"TS", 348, Text, u"", u"", 255, 1, 1),
    E(u"TrustStorePassword", u"TSP", 349, Password, u"", u"", 255, 1, 1),
    E(u"KeyStore", u"KS", 350, Text, u"", u"", 255, 1, 1),
    E(u"KeyStorePassword", u"KSP", 351, Password, u"", u"", 255, 1, 1),
    E(u"KeyPassword", u"KP", 352, Password, u"", u"", 255, 1, 1),
    E(u"HostNameInCertificate", u"HNIC", 353, Text, u"", u"", 255, 1, 1),
    E(u"ValidateServerCertificate", u"VSC", 354, Flag, u"0", u"1", 0, 1, 1),
    E(u"InitializationString", u"IS", 356, Text, u"", u"", 1024, 1, 1)};
#undef E
static_assert(sizeof kBrowseRows / sizeof kBrowseRows[0] == NUM_ROWS_SETUPINFO, "the browse table's size");

// One item per key in each list, each list ended by an empty item (the
// literal's own NUL); a leading "*" marks a key an entry may leave out.
const char16_t kFailoverLong[] = u"HOSTNAME\0*PORTNUMBER\0*SID\0*SERVICENAME\0";
// Items pair by position with the long list. SID has no short name, so its slot, the third, is
// empty and keeps SN level with SERVICENAME; without it SN would stand for SID.
const char16_t kFailoverShort[] = u"HOST\0*PORT\0\0*SN\0";
// Again one item per key by position: only PORTNUMBER has a default. The literal is in two pieces
// because an octal escape takes up to three digits: written as one, \0 followed by 1521 would be
// read as \015 and then 21.
const char16_t kFailoverDefaults[] = u"\0" u"1521\0\0\0";

// The ODBC functions this driver answers as supported (SQL_API_ ids).
// SQLError (10) is not exported: the manager maps it onto SQLGetDiagRecW,
// so it is answered as unsupported like the other functions the module
// lacks.
bool supportedId(uint16_t id) {
  struct Range {
    uint16_t first, last;
  };
  // Both ends are included, and a single id is a range with equal ends. Ids in the gaps are
  // unsupported: 57 lies between {52, 56} and {58, 63}, so it matches nothing and the answer is
  // false.
  static const Range kRanges[] = {{4, 9}, {11, 13},  {16, 21},  {24, 24},     {40, 41},     {43, 45},    {47, 49},
                                  {52, 56}, {58, 63},  {65, 70},     {72, 72},     {1001, 1001}, {1003, 1012},
                                  {1014, 1014}, {1016, 1021}};
  for (const Range& r : kRanges)
    if (id >= r.first && id <= r.last) return true;
  return false;
}

// The number travels in the pointer itself and is not an address; the kind stored beside it tells
// the two apart.
inline void* number(uint32_t n) { return reinterpret_cast<void*>(static_cast<uintptr_t>(n)); }

// A new UTF-16 copy of ASCII text; null after posting.
unsigned short* newText(const char* text) {
  // Text beyond 128 characters is cut. The array gets no terminator, so the count goes along with
  // it to or8CopyUnits.
  unsigned short units[128];
  size_t n = 0;
  for (; text[n] && n < sizeof units / sizeof units[0]; n++) units[n] = static_cast<unsigned char>(text[n]);
  return or8CopyUnits(units, n);
}

}  // namespace

const BaseInfoType Or8InfoTable = {sizeof kInfoRows / sizeof kInfoRows[0], nullptr, kInfoRows};
const BrowseEntry* const SetupInfoTableW = kBrowseRows;

// Each component after the major one is a single decimal digit of the version. 92040 splits into
// 9, 2, 0, 4 and 0 and gives 09.02.0000 Oracle 9.2.0.4.0; 122010 gives 12.02.0000 Oracle
// 12.2.0.1.0. snprintf cuts the text to size.
void or8FormatDbmsVersion(uint32_t v, char* out, size_t size) {
  const unsigned major = v / 10000, minor = v % 10000 / 1000, patch = v % 1000 / 100;
  snprintf(out, size, "%02u.%02u.%04u Oracle %u.%u.%u.%u.%u", major, minor, patch, major, minor, patch,
           v % 100 / 10, v % 10);
}

namespace {
const uint32_t kLongNamesVersion = 122000;
}  // namespace

// Answers the ASK rows of the table. On success a number sits in *value itself, while a text is a
// newly allocated copy; *kind tells which. 1 is returned only when a text could not be copied.
// Several answers follow options set by readKeys, so they are settled once connectInitW has run.
int Or8Connection::getAskedForInfo(uint16_t infoType, void** value, BaseInfoValType* kind) {
  const uint32_t version = connData->serverVersion;
  const bool esc = enableScrollableCursors, edp = enableDescribeParam, prr = procedureRetResults;
  auto put = [&](uint32_t n, BaseInfoValType k) {
    *value = number(n);
    *kind = k;
    return 0;
  };
  auto text = [&](const char* t) {
    unsigned short* copy = newText(t);
    if (!copy) return 1;
    *value = copy;
    *kind = BASE_INFO_TEXT;
    return 0;
  };
  switch (infoType) {
    case SQL_DRIVER_VER:
      return text(OR8_DRIVER_VERSION);
    case SQL_FETCH_DIRECTION:
      return put(esc ? 0x3F : 1, BASE_INFO_U32);
    case SQL_ODBC_API_CONFORMANCE:
      return put(edp && esc ? 2 : 1, BASE_INFO_U16);
    case SQL_SERVER_NAME: {
      const unsigned short* host = connData->hostName;
      ZUSIZE_T n = 0;
      while (host && host[n]) n++;
      unsigned short* copy = or8CopyUnits(host, n);
      if (!copy) return 1;
      *value = copy;
      *kind = BASE_INFO_TEXT;
      return 0;
    }
    case SQL_DBMS_VER: {
      char buffer[64];
      or8FormatDbmsVersion(version, buffer, sizeof buffer);
      return text(buffer);
    }
    case SQL_MULT_RESULT_SETS:
      return text(prr ? "Y" : "N");
    case SQL_SCROLL_OPTIONS:
      // 0x13 is forward-only (1), keyset-driven (2) and static (0x10); the keyset and static
      // attribute items below drop to 0 under the same switch.
      return put(esc ? 0x13 : 1, BASE_INFO_U32);
    case SQL_CONVERT_CHAR:
    case SQL_CONVERT_VARCHAR:
      // From release 9 on, bit 0x100 is added; the two masks are otherwise equal.
      return put(version > 89999 ? 0x2F1FF : 0x2F0FF, BASE_INFO_U32);
    case SQL_TXN_ISOLATION_OPTION:
      return put(10, BASE_INFO_U32);
    case SQL_GETDATA_EXTENSIONS:
      return put(15, BASE_INFO_U32);
    case SQL_MAX_COLUMN_NAME_LEN:
    case SQL_MAX_SCHEMA_NAME_LEN:
    case SQL_MAX_TABLE_NAME_LEN:
      // Names of up to 128 bytes from release 12.2 on.
      return put(version >= kLongNamesVersion ? 128 : 30, BASE_INFO_U16);
    case SQL_MAX_COLUMNS_IN_INDEX:
      return put(32, BASE_INFO_U16);
    case SQL_MAX_COLUMNS_IN_ORDER_BY:
      return put(255, BASE_INFO_U16);
    case SQL_MAX_COLUMNS_IN_TABLE:
      return put(1000, BASE_INFO_U16);
    case SQL_MAX_STATEMENT_LEN:
      // 0 stands for no fixed limit, as ODBC defines it; servers below 10.1 report 65536.
      return put(version < 101000 ? 65536 : 0, BASE_INFO_SIZE);
    case SQL_BATCH_SUPPORT:
      return put(prr ? 4 : 0, BASE_INFO_U32);
    case SQL_KEYSET_CURSOR_ATTRIBUTES1:
    case SQL_STATIC_CURSOR_ATTRIBUTES1:
      return put(esc ? 0xE007 : 0, BASE_INFO_U32);
    case SQL_KEYSET_CURSOR_ATTRIBUTES2:
      return put(esc ? 0x90E9 : 0, BASE_INFO_U32);
    case SQL_STATIC_CURSOR_ATTRIBUTES2:
      return put(esc ? 0x9089 : 0, BASE_INFO_U32);
    case OR8_INFO_SLOW_SPECIAL_COLUMNS:
      return put(slowSpecialColumns ? 65535 : 1, BASE_INFO_U16);
    case OR8_INFO_DESC_CACHE: {
      // Fits at the largest counts: 75 characters of fixed text and four numbers of at most 10
      // digits make 115, below both this buffer and the 128 units newText can take. The counters
      // are loaded one by one, so under concurrent use they need not belong to the same instant.
      char buffer[128];
      snprintf(buffer, sizeof buffer,
               "DescCacheStatements: %u, DescCacheLookups: %u, DescCacheHits: %u, DescCacheFull: %u",
               DescCacheStatements.load(), DescCacheLookups.load(), DescCacheHits.load(), DescCacheFull.load());
      return text(buffer);
    }
    case SQL_DESCRIBE_PARAMETER:
      return text(edp ? "Y" : "N");
    case SQL_ASYNC_MODE:
      return put(0, BASE_INFO_U32);
    // An unknown type still reports success, with value and kind as the caller left them.
    default:
      return 0;
  }
}

int Or8Connection::isFunctionSupported(uint16_t functionId, uint16_t* supported) {
  // SQLDescribeParam (58) lies inside the range {58, 63}, so it must be tested before supportedId;
  // otherwise it would be reported even with EnableDescribeParam off.
  const bool on = functionId == SQL_API_SQLDESCRIBEPARAM ? enableDescribeParam : supportedId(functionId);
  *supported = on ? SQL_TRUE : SQL_FALSE;
  return 0;
}

// The returned texts are static and hold embedded NULs, so an ordinary string length would see
// just the first item.
const unsigned short* Or8Connection::getFailoverAttributes() { return W16(kFailoverLong); }
const unsigned short* Or8Connection::getFailoverShortAttributes() { return W16(kFailoverShort); }
const unsigned short* Or8Connection::getFailoverDefaultValues() { return W16(kFailoverDefaults); }

// The connection merely points at the static tables, which are const and shared between
// connections; the browse table's row count goes along because the table has no end marker.
void or8SetDriverTables(Or8Connection* c) {
  c->infoTable = &Or8InfoTable;
  c->browseTable = SetupInfoTableW;
  c->browseTableCount = NUM_ROWS_SETUPINFO;
  c->setCap(capLoginTimeout, true);
  c->setCap(capConnectionTimeout, true);
  // A query time-out ends a call with the break, as the protocol cancels.
  c->setCap(capQueryTimeout, true);
}
