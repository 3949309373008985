// SQLGetInfoW: one static entry per info type, refined by the TDS version,
// the server's capability flags and version, and the connection's settings.
#include "tdsinfo.h"

#include <stdio.h>
#include <string.h>

#include "tdsbuffers.h"
#include "tdsconvert.h"
#include "tdsdiag.h"
#include "tdshandles.h"
#include "tdsoptions.h"
#include "tdsresources.h"
#include "tdsruntime.h"

namespace tdsw {

namespace {

// Server capability bits the answers depend on.
enum : uint32_t {
  kSrvCaseSensitive = 0x1,
  kSrvConvertBinary = 0x80,
  kSrvFullOuterJoins = 0x100,
  kSrvServerCursors = 0x400,
  // A mask of three bits, 0x4000, 0x8000 and 0x10000; one of them is enough. kSrvNewerClasses
  // holds the upper two, so a server that passes that test passes this one as well.
  kSrvCursorClasses = 0x1C000,
  kSrvNewerClasses = 0x18000,
};

// Connection text fields (kInfoField).
enum : uint32_t {
  // These numbers are private to this file and link a kField row to its case in connectionField.
  // They start at 1, so a row value of 0 selects no field.
  kFieldDataSource = 1,
  kFieldServer,
  kFieldDatabase,
  kFieldDbms,
  kFieldUser,
  kFieldSpecialCharacters,
  kFieldCollation,
};

// kSessionReadOnly has a meaning only while kSessionReadOnlyCached is set.
enum : uint8_t { kSessionReadOnlyCached = 0x8, kSessionReadOnly = 0x4 };
// The same bit as kConnClearedAtDisconnect, so code that clears that one also resets the cursor
// answers in numericAnswer.
const uint16_t kConnCursorBehaviourFixed = kConnClearedAtDisconnect;

const char kDriverVersion[] = "05.30.0142 (b0103, U0073)";
// ODBC asks for the form ##.##.####: major 8, minor 0, build 194 gives 08.00.0194.
const char kVersionFormat[] = "%02u.%02u.%04u";

// One line of the table's source. The flags decide how value is read: a number, two packed
// numbers, a character, a resource id or a kField number.
struct Row {
  uint16_t type;
  uint16_t flags;
  uint32_t value;
};

constexpr uint16_t kChar = kInfoOneChar | kInfoText;
constexpr uint16_t kRes = kInfoResource | kInfoText;
constexpr uint16_t kField = kInfoField | kInfoText;
// Packs the TDS 7.0 answer into the low half and the 4.2 answer into the high half, so both must
// fit 16 bits, also in kInfo32 rows. split(128, 30) is 0x1E0080, from which numericAnswer takes
// 128 or 30.
constexpr uint32_t split(uint32_t tds70, uint32_t tds42) { return tds70 | (tds42 << 16); }

// Rows may stand in any order, as makeTable places them by type; of two rows with the same type
// the later wins. A type without a row, such as 76, keeps flags 0 and is refused, so a row must
// have at least one flag. An answer that numericAnswer's switch adjusts also needs kInfoRule.
constexpr Row kRows[] = {
    {0, kInfo16, 0},
    {1, kInfo16, 1},
    {2, kField, kFieldDataSource},
    {6, kRes, kResDriverBaseName},
    {7, kInfoRule | kInfoText, 0},
    {8, kInfoRule | kInfo32, 0xBF},
    {9, kInfoRule | kInfo16, 2},
    {11, kChar, 'N'},
    {12, kInfo16, 0},
    {13, kField, kFieldServer},
    {14, kChar, '\\'},
    {15, kInfo16, 1},
    {16, kField, kFieldDatabase},
    {17, kField, kFieldDbms},
    {18, kInfoRule | kInfoText, 0},
    {19, kChar, 'Y'},
    {20, kChar, 'Y'},
    {21, kChar, 'Y'},
    {22, kInfoRule | kInfo16, 1},
    {23, kInfoRule | kInfo16, 0},
    {24, kInfoRule | kInfo16, 0},
    {25, kInfoQuery | kRes | kInfoRule, 1125},
    {26, kInfo32, 2},
    {27, kChar, 'Y'},
    {28, kInfoRule | kInfo16, 0},
    {29, kInfoRule | kChar, '"'},
    {30, kInfoSplit | kInfo16, split(128, 30)},
    {31, kInfoSplit | kInfo16, split(128, 30)},
    {32, kInfoSplit | kInfo16, split(128, 30)},
    {33, kInfoSplit | kInfo16, split(134, 36)},
    {34, kInfoSplit | kInfo16, split(128, 30)},
    {35, kInfoSplit | kInfo16, split(128, 30)},
    {36, kChar, 'Y'},
    {37, kChar, 'Y'},
    {38, kChar, 'Y'},
    {39, kRes, kResSchemaTerm},
    {40, kRes, kResProcedureTerm},
    {41, kChar, '.'},
    {42, kRes, kResCatalogTerm},
    {43, kInfoRule | kInfo32, 0xF},
    {44, kInfoRule | kInfo32, 0x17},
    {45, kRes, kResTableTerm},
    {46, kInfoRule | kInfo16, 2},
    {47, kField, kFieldUser},
    {48, kInfoSplit | kInfo32 | kInfoNeedsCursorServer, split(3, 1)},
    {49, kInfoRule | kInfo32, 0xFFFFFF},
    {50, kInfoRule | kInfo32, 0x4FFFFF},
    {51, kInfo32, 7},
    {52, kInfoRule | kInfo32, 0x1FFFFF},
    {53, kInfo32, 0},
    {54, kInfoRule | kInfo32, 0xA42D1F},
    {55, kInfoRule | kInfo32, 0xA03D7F},
    {56, kInfoRule | kInfo32, 0x1E63F7F},
    {57, kInfo32, 0},
    {58, kInfoRule | kInfo32, 0xA03D7F},
    {59, kInfo32, 0},
    {60, kInfoRule | kInfo32, 0xA0317F},
    {61, kInfoRule | kInfo32, 0xA03D7F},
    {62, kInfoRule | kInfo32, 0xE00301},
    {63, kInfoRule | kInfo32 | kInfoNeedsCursorServer, 0xA03D7F},
    {64, kInfoRule | kInfo32, 0xA0317F},
    {65, kInfoRule | kInfo32, 0xA03D7F},
    {66, kInfo32, 0},
    {67, kInfo32, 0xA20D01},
    {68, kInfoRule | kInfo32, 0xA03D7F},
    {69, kInfoRule | kInfo32, 0xA42D1F},
    {70, kInfoRule | kInfo32, 0x1E63F7F},
    {71, kInfo32, 0x40C00},
    {72, kInfoRule | kInfo32, 0xF},
    {73, kInfoRule | kChar, 'N'},
    {74, kInfo16, 2},
    {75, kInfo16, 1},
    {77, kRes, 1177},
    {78, kInfo32 | kInfoNeedsCursorServer, 1},
    {79, kInfo32 | kInfoNeedsCursorServer, 0x1F},
    {80, kInfo32 | kInfoNeedsCursorServer, 7},
    {81, kInfo32 | kInfoNeedsCursorServer, 4},
    {82, kInfo32 | kInfoNeedsCursorServer, 0x52},
    {83, kInfo32 | kInfoNeedsCursorServer, 5},
    {84, kInfo16, 0},
    {85, kInfo16, 1},
    {86, kInfoRule | kInfo32, 0x9869},
    {87, kChar, 'Y'},
    {88, kInfo16, 2},
    {89, kInfoRule | kInfoText, 540},
    {90, kChar, 'N'},
    {91, kInfo32, 0x1F},
    {92, kInfo32, 7},
    {93, kInfoRule | kInfo16, 0},
    {94, kField, kFieldSpecialCharacters},
    {95, kInfo32, 0x1F},
    {96, kInfo32, 3},
    {97, kInfoSplit | kInfo16, split(0, 16)},
    {98, kInfo16, 16},
    {99, kInfoSplit | kInfo16, split(0, 16)},
    {100, kInfo16, 4096},
    {101, kInfoSplit | kInfo16, split(1024, 250)},
    {102, kInfoRule | kInfo32, 900},
    {103, kChar, 'N'},
    {104, kInfoSplit | kInfo32, split(8060, 1962)},
    {105, kInfoRule | kInfo32, 131072},
    {106, kInfoSplit | kInfo16, split(32, 16)},
    {107, kInfoSplit | kInfo16, split(128, 30)},
    {108, kInfoRule | kInfo32, 131072},
    {109, kInfo32, 0x1FF},
    {110, kInfo32, 0x1FF},
    {111, kChar, 'Y'},
    {112, kInfoRule | kInfo32, 131072},
    {113, kInfoRule | kChar, 'Y'},
    {114, kInfo16, 1},
    {115, kInfoRule | kInfo32, 0x7F},
    {116, kInfo16, 0},
    {117, kInfo32, 0},
    {118, kInfo32 | kInfoNeedsNewServer, 1},
    {119, kInfo32, 0},
    {120, kInfo32, 2},
    {121, kInfo32, 0xF},
    {122, kInfo32 | kInfoNot42, 0x1E63F7F},
    {123, kInfo32, 0},
    {124, kInfo32, 0},
    {125, kInfo32 | kInfoNot42, 0xE00301},
    {126, kInfo32 | kInfoNot42, 0x1E63F7F},
    {127, kInfo32, 0},
    {128, kInfo32, 0},
    {129, kInfo32, 0},
    {130, kInfo32, 0},
    {131, kInfo32 | kInfoNeedsNewServer, 3},
    {132, kInfo32, 1},
    {133, kInfo32, 0},
    {134, kInfoRule | kInfo32, 3},
    {136, kInfo32, 0},
    {137, kInfo32, 0},
    {138, kInfo32, 0},
    {139, kInfo32, 0},
    {140, kInfo32, 0},
    {141, kInfo32, 1},
    {142, kInfo32, 0},
    {143, kInfo32, 1},
    {144, kInfo32 | kInfoNeedsCursorServer, 0x1FE47},
    {145, kInfo32 | kInfoNeedsCursorServer, 0x10FDF},
    {146, kInfoRule | kInfo32, 0xE001},
    {147, kInfoRule | kInfo32, 0xF8F},
    {148, kInfo32, 3},
    {149, kInfo32 | kInfoNot42, 0x73BFF4},
    {150, kInfoRule | kInfo32 | kInfoNeedsCursorServer, 0xFFE4F},
    {151, kInfo32 | kInfoNeedsCursorServer, 0x11FDF},
    {152, kInfoRule | kInfo32, 3},
    {153, kInfo32, 1},
    {154, kInfo32, 1},
    {155, kInfo32, 0},
    {156, kInfo32, 0},
    {157, kInfo32, 0},
    {158, kInfo32 | kInfoNeedsCursorServer, 0x10},
    {159, kInfo32, 0},
    {160, kInfo32, 7},
    {161, kInfo32, 0x35A},
    {162, kInfo32 | kInfoNeedsCursorServer, 0x10},
    {163, kInfo32, 0xF},
    {164, kInfo32, 6},
    {165, kInfoSplit | kInfo32 | kInfoNeedsCursorServer, split(0xF, 0xD)},
    {166, kInfo32, 2},
    {167, kInfo32 | kInfoNeedsCursorServer, 0x8124F},
    {168, kInfo32 | kInfoNeedsCursorServer, 0x1F81},
    {169, kInfo32, 0x40},
    {170, kInfo32, 3},
    {172, kInfo32, 7},
    {173, kInfo32 | kInfoNot42, 0x1A00101},
    {10000, kRes, 1274},
    {10001, kInfo32, 2},
    {10002, kChar, 'Y'},
    {10003, kChar, 'Y'},
    {10004, kField, kFieldCollation},
    {10005, kInfoSplit | kInfo16, split(128, 30)},
    {10021, kInfo32, 2},
    {10022, kInfo32, 1},
    {1199, kInfoRule | kInfoText, 0},
    {1200, kInfoRule | kInfoText, 0},
};

// Packs three ranges of types into one dense index: 0 to 173 stay as they are, 10000 to 10022
// become 174 to 196, and types from 1199 follow at 197 until the table is full. Everything else
// gives -1, for example 500 or 10023.
constexpr int indexOf(unsigned type) {
  if (type <= 173) return static_cast<int>(type);
  if (type >= 10000 && type <= 10022) return static_cast<int>(type - 9826);
  if (type >= 1199 && type < 10000) {
    unsigned index = type - 1002;
    return index < kInfoTableSize ? static_cast<int>(index) : -1;
  }
  return -1;
}

// The array is wrapped in a struct because a function cannot return a bare array, and makeTable
// has to return one at compile time.
struct Table {
  InfoEntry entries[kInfoTableSize];
};

// Entries start with flags 0, which SQLGetInfoWide takes as an unknown type. Since the table is
// built at compile time, a row whose type has no index stops the build instead of writing out of
// bounds.
constexpr Table makeTable() {
  Table t{};
  for (const Row& r : kRows) t.entries[indexOf(r.type)] = InfoEntry{r.flags, r.value};
  return t;
}

constexpr Table kTable = makeTable();

// The functions the driver reports (ODBC function ids).
constexpr uint16_t kFunctionRanges[][2] = {{4, 9},   {11, 13},    {16, 21},     {24, 24},     {40, 45},
                                           {47, 50}, {52, 56},    {58, 70},     {72, 72},     {1001, 1001},
                                           {1003, 1012}, {1014, 1014}, {1016, 1021}};

// The ranges include both ends: id 9 is reported, id 10 falls between 4-9 and 11-13 and is not.
// SQLSetPos lies inside 58-70, so its test for server cursors has to come before the loop.
bool reported(const ConnectionRecord* c, unsigned id) {
  if (id == SQL_API_SQLSETPOS && !(c->serverFlags & kSrvServerCursors)) return false;
  for (const auto& range : kFunctionRanges)
    if (id >= range[0] && id <= range[1]) return true;
  return false;
}

// Stops at the limit as well as at a zero unit, so a field filled to its last unit without a
// terminator is still measured correctly.
size_t unitsOf(const uint16_t* text, size_t limit) {
  size_t n = 0;
  while (n < limit && text[n]) n++;
  return n;
}

// The 16- or 32-bit answer after the flag and per-type rules.
uint32_t numericAnswer(ConnectionRecord* c, unsigned type, const InfoEntry& e) {
  const bool tds70 = c->tdsVersion >= 0x70;
  const uint32_t srv = c->serverFlags;
  // Tests the class bits, not kSrvServerCursors. The two can differ, and the cases below use
  // sometimes the one and sometimes the other.
  const bool cursorClass = (srv & kSrvCursorClasses) != 0;
  uint32_t v = e.value;
  // The half is chosen before the next three tests, which may replace it by 0. Type 48 gives 3
  // under 7.0 and 1 under 4.2, but 0 when the server has no cursor class.
  if (e.flags & kInfoSplit) v = tds70 ? (v & 0xFFFF) : (v >> 16);
  if ((e.flags & kInfoNeedsCursorServer) && !cursorClass) v = 0;
  if ((e.flags & kInfoNeedsNewServer) && !(srv & kSrvNewerClasses)) v = 0;
  if ((e.flags & kInfoNot42) && !tds70) v = 0;
  // Rows without kInfoRule are finished here, so a new case in the switch has no effect until its
  // row carries the flag.
  if (!(e.flags & kInfoRule)) return v;
  switch (type) {
    case SQL_FETCH_DIRECTION:
    case SQL_SCROLL_CONCURRENCY:
    case SQL_SCROLL_OPTIONS:
    case SQL_ODBC_INTERFACE_CONFORMANCE:
    case SQL_ODBC_API_CONFORMANCE:
      // In ODBC, 1 stands for fetching forward, read-only concurrency and forward-only scrolling
      // in the first three types, and for a lower conformance level in the last two.
      return (srv & kSrvServerCursors) ? v : 1;
    case SQL_CONCAT_NULL_BEHAVIOR:
      // 0 says that concatenating NULL gives NULL. It needs both TDS 7.0 and the ANSI setting;
      // otherwise the row's 1 says that the NULL is ignored.
      return tds70 && c->attributes[kSlotAnsiNullsPaddingWarnings] == 1 ? 0 : v;
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    case SQL_CURSOR_ROLLBACK_BEHAVIOR:
      // The answer depends on earlier calls. With a cursor class and the bit still clear, both
      // types return 2 (cursors preserved), and asking for the rollback behaviour sets the bit.
      // From then on, as on servers without a class, the preserve attribute decides: 0 gives 1
      // (closed), 1 gives 2.
      if (!cursorClass || (c->connFlags & kConnCursorBehaviourFixed))
        return static_cast<uint32_t>(c->attributes[kSlotPreserveCursors]) + 1;
      if (type == SQL_CURSOR_ROLLBACK_BEHAVIOR) c->connFlags |= kConnCursorBehaviourFixed;
      return 2;
    case SQL_IDENTIFIER_CASE:
      // 3 is case-sensitive, 4 is mixed case: stored as written but compared without regard to
      // case.
      return (srv & kSrvCaseSensitive) ? 3 : 4;
    case SQL_TXN_CAPABLE:
      // The row's 2 allows both data and schema statements in a transaction; 1 allows data
      // statements only.
      return (srv & kSrvNewerClasses) ? v : 1;
    case SQL_NUMERIC_FUNCTIONS:
      return tds70 ? v : v & ~0x800000u;
    case SQL_STRING_FUNCTIONS:
      // Takes LOCATE and REPLACE out of the function mask below TDS 7.0.
      return tds70 ? v : v & ~0x120u;
    case SQL_TIMEDATE_FUNCTIONS:
      return cursorClass ? v : v & ~0x8u;
    case SQL_CONVERT_BINARY:
    case SQL_CONVERT_BIT:
    case SQL_CONVERT_CHAR:
    case SQL_CONVERT_DECIMAL:
    case SQL_CONVERT_FLOAT:
    case SQL_CONVERT_INTEGER:
    case SQL_CONVERT_LONGVARCHAR:
    case SQL_CONVERT_NUMERIC:
    case SQL_CONVERT_REAL:
    case SQL_CONVERT_SMALLINT:
    case SQL_CONVERT_TINYINT:
    case SQL_CONVERT_VARBINARY:
    case SQL_CONVERT_VARCHAR:
      // Two independent cuts. Without the convert bit, numeric and decimal targets (0x6) go; below
      // TDS 7.0 the wide character types and GUID (0x1E00000) go. For SQL_CONVERT_CHAR, 0x1E63F7F
      // becomes 0x63F7F under 4.2, and 0x63F79 when both apply.
      if (!(srv & kSrvConvertBinary)) v &= ~0x6u;
      if (!tds70) v &= ~0x1E00000u;
      return v;
    case SQL_TXN_ISOLATION_OPTION:
      // Without a cursor class, read uncommitted and repeatable read are dropped, so 0xF becomes
      // 0xA. The snapshot bit is added after that and depends on the server version alone: a class
      // server of major version 9 gives 0x2F.
      if (!cursorClass) v &= ~0x5u;
      if (c->serverMajor > 8) v |= 0x20;
      return v;
    case SQL_ALTER_TABLE:
      // 1 is the bit for adding a column. With a class, 0x9869 stays whole under TDS 7.0 and loses
      // 0x800 below it, giving 0x9069.
      if (!cursorClass) return 1;
      return tds70 ? v : v & ~0x800u;
    case SQL_QUOTED_IDENTIFIER_CASE:
      if (c->attributes[kSlotQuotedIdentifiers] == 0) return v;
      return (srv & kSrvCaseSensitive) ? 3 : 4;
    case SQL_MAX_INDEX_SIZE:
      return (srv & kSrvNewerClasses) ? v : 256;
    case SQL_MAX_STATEMENT_LEN:
    case SQL_MAX_CHAR_LITERAL_LEN:
    case SQL_MAX_BINARY_LITERAL_LEN:
      // Under TDS 7.0 the limit follows the connection's packet size: 8192 gives 1048576, 4096
      // gives 524288. Below that the row's fixed 131072 stands.
      return tds70 ? static_cast<uint32_t>(c->packetSize) * 128 : v;
    case SQL_OJ_CAPABILITIES:
      // 0xB is left, right and nested outer joins, without full ones.
      return (srv & kSrvFullOuterJoins) ? v : 0xB;
    case SQL_CREATE_VIEW:
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1:
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2:
      return cursorClass ? v : 1;
    case SQL_KEYSET_CURSOR_ATTRIBUTES1:
      // The row also carries kInfoNeedsCursorServer, so without a cursor class v is already 0 here
      // and stays 0.
      return tds70 ? v : v & ~0x60000u;
    default:
      return v;
  }
}

// Widens 8-bit text (a resource or a fixed text) into out, terminated.
size_t widen(ConnectionRecord* c, UConverter* converter, const char* text, uint16_t* out, size_t units) {
  // Without a converter each byte becomes one unit, which is right for ASCII text such as the
  // formatted server version. Text that is too long is cut, leaving room for the terminator.
  if (!converter) {
    size_t n = 0;
    for (; text[n] && n + 1 < units; n++) out[n] = static_cast<unsigned char>(text[n]);
    out[n] = 0;
    return n;
  }
  int n = FastMultiByteToWideChar(c, converter, text, static_cast<int>(strlen(text)), out, static_cast<int>(units - 1));
  // A failed conversion yields an empty text instead of an error; the terminator is written in
  // either case.
  if (n < 0) n = 0;
  out[n] = 0;
  return static_cast<size_t>(n);
}

// Returns a pointer into the connection, not a copy, and the text may lack a terminator, so
// callers have to go by *units. The text stays valid only until the field changes.
const uint16_t* connectionField(ConnectionRecord* c, uint32_t field, size_t* units) {
  static const uint16_t kEmpty[1] = {0};
  const uint16_t* text = kEmpty;
  size_t limit = 0;
  switch (field) {
    case kFieldDataSource:
      text = c->dataSourceName, limit = sizeof c->dataSourceName / 2;
      break;
    case kFieldServer:
      text = c->reportedServerName, limit = sizeof c->reportedServerName / 2;
      break;
    case kFieldDatabase:
      // What the server last made current, else what the login asked for.
      if (c->currentDatabase[0])
        text = c->currentDatabase, limit = sizeof c->currentDatabase / 2;
      else
        text = c->database, limit = sizeof c->database / 2;
      break;
    case kFieldDbms:
      text = c->serverProductName, limit = sizeof c->serverProductName / 2;
      break;
    case kFieldUser:
      // A stale type cache is reloaded first: its query also reads the user name.
      if (c->connFlags & kConnTypeCacheStale) {
        uint16_t query[100];
        RefreshUDTCache(c, query);
      }
      text = c->serverUserName, limit = sizeof c->serverUserName / 2;
      break;
    case kFieldCollation:
      text = c->collationName, limit = sizeof c->collationName / 2;
      break;
    // kFieldSpecialCharacters has no case of its own and comes out here as an empty text of length
    // 0.
    default:
      break;
  }
  *units = unitsOf(text, limit);
  return text;
}

// Network library name as 8-bit text into a byte buffer.
SQLRETURN networkLibraryAnswer(ConnectionRecord* c, SQLPOINTER value, SQLSMALLINT bufferLength,
                               SQLSMALLINT* stringLength) {
  char text[2048];
  int n = 0;
  size_t units = unitsOf(c->networkLibrary, sizeof c->networkLibrary / 2);
  if (units) {
    // The length and the text of this answer are in bytes of this converter's charset, not in
    // UTF-16 units like the other texts.
    UConverter* converter = c->numericConverter ? c->numericConverter : c->latin1Converter;
    n = FastWideCharToMultiByte(c, c, converter, c->networkLibrary, static_cast<int>(units), text,
                                static_cast<int>(sizeof text - 1));
    if (n < 0) n = 0;
  }
  text[n] = 0;
  // Set before any cut, so a caller can ask with no buffer, learn the full length and call again.
  if (stringLength) *stringLength = static_cast<SQLSMALLINT>(n);
  if (!value || bufferLength <= 0) return SQL_SUCCESS;
  char* out = static_cast<char*>(value);
  // The terminator needs a byte too: a name of 6 bytes fits a buffer of 7, while a buffer of 6
  // gets 5 bytes, a zero and the truncation message.
  if (n < bufferLength) {
    memcpy(out, text, static_cast<size_t>(n) + 1);
    return SQL_SUCCESS;
  }
  memcpy(out, text, static_cast<size_t>(bufferLength) - 1);
  out[bufferLength - 1] = 0;
  PostSQLError(c, kMsgTruncated);
  return SQL_SUCCESS_WITH_INFO;
}

// The 8-bit text of a resource, or a built-in answer.
SQLRETURN textAnswer(ConnectionRecord* c, unsigned type, const InfoEntry& e, uint16_t* text, size_t capacity,
                     size_t* units) {
  *units = 0;
  // Starts from an empty text, so a branch that finds nothing still leaves a valid answer.
  text[0] = 0;
  if (e.flags & kInfoOneChar) {
    uint32_t ch = e.value;
    // In ODBC a blank quote character tells the application that quoted identifiers are not
    // available.
    if (type == SQL_IDENTIFIER_QUOTE_CHAR && c->attributes[kSlotQuotedIdentifiers] == 0) ch = ' ';
    if (type == SQL_INTEGRITY && (c->serverFlags & kSrvCursorClasses)) ch = 'Y';
    if (type == SQL_LIKE_ESCAPE_CLAUSE && !(c->serverFlags & kSrvNewerClasses)) ch = 'N';
    text[0] = static_cast<uint16_t>(ch);
    text[1] = 0;
    *units = 1;
    return SQL_SUCCESS;
  }
  if (e.flags & kInfoField) {
    size_t n = 0;
    const uint16_t* field = connectionField(c, e.value, &n);
    // Keeps one unit for the terminator; a longer field is cut without a message.
    if (n >= capacity) n = capacity - 1;
    memcpy(text, field, n * 2);
    text[n] = 0;
    *units = n;
    return SQL_SUCCESS;
  }
  switch (type) {
    case SQL_DRIVER_VER:
      *units = widen(c, c->latin1Converter, kDriverVersion, text, capacity);
      return SQL_SUCCESS;
    case SQL_DBMS_VER: {
      char version[32];
      // Major and minor are masked to one byte, which keeps the text well inside the 32
      // characters.
      snprintf(version, sizeof version, kVersionFormat, static_cast<unsigned>(c->serverMajor & 0xFF),
               static_cast<unsigned>(c->serverMinor & 0xFF), static_cast<unsigned>(c->serverBuild));
      *units = widen(c, nullptr, version, text, capacity);
      return SQL_SUCCESS;
    }
    case SQL_KEYWORDS: {
      size_t n = 0;
      // The keyword list is spread over consecutive resource ids from the row's value on, and the
      // first id without text ends it. The pieces are joined as they are, so separators have to be
      // part of the resources, and a gap in the ids would cut the list short.
      for (uint32_t id = e.value; n + 1 < capacity; id++) {
        int got = LoadString(c, c->resources, id, text + n, static_cast<int>(capacity - n));
        if (got <= 0) break;
        n += static_cast<size_t>(got);
      }
      text[n] = 0;
      *units = n;
      return SQL_SUCCESS;
    }
    case 1200:
      return SQL_SUCCESS;
    default:
      break;
  }
  if (e.flags & kInfoResource) {
    // The driver's own texts come with the module; the others through the
    // connection's catalogue.
    bool moduleText = type == SQL_DRIVER_NAME || type == SQL_DRIVER_ODBC_VER;
    int got = LoadString(c, moduleText ? nullptr : c->resources, e.value, text, static_cast<int>(capacity));
    size_t n = got > 0 ? static_cast<size_t>(got) : 0;
    // Room for the three units of the suffix and the terminator; without it the name stays as
    // loaded.
    if (type == SQL_DRIVER_NAME && n + 4 < capacity) {
      const char so[] = ".so";
      for (size_t i = 0; i < 3; i++) text[n++] = static_cast<uint16_t>(so[i]);
      text[n] = 0;
    }
    *units = n;
  }
  return SQL_SUCCESS;
}

// SQL_DATA_SOURCE_READ_ONLY: cached per database, else asked of the server.
SQLRETURN queryAnswer(ConnectionRecord* c, uint32_t resource, uint16_t* text, size_t capacity, size_t* units) {
  // Once the cached bit is set, the answer comes from the session flags without a round trip to
  // the server.
  if (!(c->sessionFlags & kSessionReadOnlyCached)) {
    uint16_t sql[512];
    if (LoadString(c, nullptr, resource, sql, 512) <= 0) {
      PostSQLError(c, kMsgOutOfRange);
      return SQL_ERROR;
    }
    uint16_t answer[8] = {0};
    // On failure the cached bit stays clear, so the next call asks the server again.
    if (RunInfoQuery(c, sql, answer, 8) != 0) return SQL_ERROR;
    c->sessionFlags |= kSessionReadOnlyCached;
    // Only an answer that starts with Y means read-only; an empty one counts as N.
    if (answer[0] == 'Y')
      c->sessionFlags |= kSessionReadOnly;
    else
      c->sessionFlags &= static_cast<uint8_t>(~kSessionReadOnly);
  }
  (void)capacity;
  text[0] = (c->sessionFlags & kSessionReadOnly) ? 'Y' : 'N';
  text[1] = 0;
  *units = 1;
  return SQL_SUCCESS;
}

// Holds the bulk-copy lock for the length of a call, through every early return. The choice is
// made once in the constructor, so the destructor leaves exactly what was entered even if the mode
// changes in between. Outside bulk-copy mode the lock is not touched, the same condition under
// which SQLFreeConnect leaves it alone.
struct BulkCopyScope {
  explicit BulkCopyScope(ConnectionRecord* c) : c_(c->attributes[kSlotBcpMode] == 1 ? c : nullptr) {
    if (c_) CriticalSectionEnter(&c_->bcpCallLock);
  }
  ~BulkCopyScope() {
    if (c_) CriticalSectionLeave(&c_->bcpCallLock);
  }
  ConnectionRecord* c_;
};

}  // namespace

int InfoIndex(unsigned infoType) { return indexOf(infoType); }

// No bounds check: pass an index from InfoIndex, and test it for -1 first, since that turns into a
// huge unsigned number.
const InfoEntry& InfoTableEntry(unsigned index) { return kTable.entries[index]; }

// Finds the type's entry and sends it to one of four paths: network library, server query, other
// text or number. Text is built in a local buffer and then copied with truncation, while numbers
// are written straight to the caller.
SQLRETURN SQLGetInfoWide(SQLHDBC connection, SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                         SQLSMALLINT* stringLength) {
  auto* c = static_cast<ConnectionRecord*>(connection);
  if (!c || c->head.kind != kConnection) return SQL_INVALID_HANDLE;
  // Comes after the handle check, because the constructor already reads the connection's
  // attributes.
  BulkCopyScope scope(c);
  FreeErrors(c);
  // With no buffer the length is ignored, so even a negative one passes the check below and the
  // call just reports the length.
  if (!value) bufferLength = 0;
  // 65003 is the ODBC 2 number for the outer join capabilities; it shares the row of the current
  // number.
  unsigned type = infoType == 65003 ? SQL_OJ_CAPABILITIES : infoType;
  // Lies between the ranges indexOf knows, so it has to be answered before the lookup, which would
  // refuse it.
  if (type == 1029) {
    if (value) *static_cast<SQLUINTEGER*>(value) = 7;
    if (stringLength) *stringLength = sizeof(SQLUINTEGER);
    return SQL_SUCCESS;
  }
  int index = indexOf(type);
  if (index < 0 || kTable.entries[index].flags == 0) {
    // Two messages: a hole within the standard ranges, such as type 76, is reported as not in the
    // table; a type with no index, such as 500, as out of range.
    PostSQLError(c, index >= 0 && index <= 196 ? kMsgInfoTypeNotInTable : kMsgOutOfRange);
    return SQL_ERROR;
  }
  const InfoEntry& e = kTable.entries[index];
  // A negative length matters for text alone; number answers never look at the length.
  if ((e.flags & kInfoText) && bufferLength < 0) {
    PostSQLError(c, kMsgInvalidLength);
    return SQL_ERROR;
  }

  if (e.flags & kInfoText) {
    // Has to branch off before the common path, which would hand out UTF-16.
    if (type == 1199) return networkLibraryAnswer(c, value, bufferLength, stringLength);
    uint16_t text[2048];
    size_t units = 0;
    SQLRETURN rc = SQL_SUCCESS;
    if (e.flags & kInfoQuery) {
      rc = queryAnswer(c, e.value, text, sizeof text / 2, &units);
    } else {
      rc = textAnswer(c, type, e, text, sizeof text / 2, &units);
    }
    if (rc == SQL_ERROR) return rc;
    long written = 0;
    // The caller's length is in bytes and the copy counts units, so an odd 7 gives room for 3
    // units.
    int cut = CopyCharsToUserBufferFunc(c, text, static_cast<long>(units), static_cast<uint16_t*>(value),
                                        bufferLength / 2, &written);
    // The full length in bytes without the terminator, even when the copy was cut: 10 units report
    // 20.
    if (stringLength) *stringLength = static_cast<SQLSMALLINT>(2 * units);
    return cut ? SQL_SUCCESS_WITH_INFO : rc;
  }

  uint32_t answer = numericAnswer(c, type, e);
  // The row's flag alone decides whether two or four bytes are written, so the caller's variable
  // must have the width ODBC gives the type.
  if (e.flags & kInfo16) {
    if (value) *static_cast<SQLUSMALLINT*>(value) = static_cast<SQLUSMALLINT>(answer);
    if (stringLength) *stringLength = sizeof(SQLUSMALLINT);
  } else {
    if (value) *static_cast<SQLUINTEGER*>(value) = answer;
    if (stringLength) *stringLength = sizeof(SQLUINTEGER);
  }
  return SQL_SUCCESS;
}

SQLRETURN SQLGetFunctions(SQLHDBC connection, SQLUSMALLINT functionId, SQLUSMALLINT* supported) {
  auto* c = static_cast<ConnectionRecord*>(connection);
  if (!c || c->head.kind != kConnection) return SQL_INVALID_HANDLE;
  FreeErrors(c);
  if (!supported) return SQL_SUCCESS;
  if (functionId == SQL_API_ODBC3_ALL_FUNCTIONS) {
    // Cleared first, because the loop sets bits only for reported functions. Each word covers 16
    // ids, hence the bound of the loop.
    memset(supported, 0, SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * sizeof(SQLUSMALLINT));
    for (unsigned id = 0; id < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16; id++)
      if (reported(c, id)) UpdateFuncBit(supported, id, 1);
    return SQL_SUCCESS;
  }
  // An ODBC 2 application asks for the array of the first 100 ids, or for
  // one function: both get a true answer rather than an untouched buffer.
  if (functionId == SQL_API_ALL_FUNCTIONS) {
    // One whole element per id here, not one bit, so the caller needs an array of 100.
    for (unsigned id = 0; id < 100; id++) supported[id] = reported(c, id) ? SQL_TRUE : SQL_FALSE;
    return SQL_SUCCESS;
  }
  *supported = reported(c, functionId) ? SQL_TRUE : SQL_FALSE;
  return SQL_SUCCESS;
}

// Moves *text to the first digit and returns how many digits follow, without converting them. For
// "v12.5" it leaves "12.5" and returns 2. With no digit it returns 0 and *text is at the
// terminator. The caller must step over the digits itself before searching for the next number.
int FindNumber(const uint16_t** text) {
  const uint16_t* p = *text;
  while (*p && !(*p >= '0' && *p <= '9')) p++;
  *text = p;
  int n = 0;
  while (p[n] >= '0' && p[n] <= '9') n++;
  return n;
}

// The upper bits of the id choose the word and the lower four the bit, the layout that ODBC's
// SQL_FUNC_EXISTS reads. Id 1001 is word 62, bit 9 (0x200). The id is not checked against the size
// of the bitmap.
void UpdateFuncBit(uint16_t* bitmap, unsigned functionId, int on) {
  uint16_t bit = static_cast<uint16_t>(1u << (functionId & 0xF));
  if (on)
    bitmap[functionId >> 4] |= bit;
  else
    bitmap[functionId >> 4] &= static_cast<uint16_t>(~bit);
}

// Fixed numbers, independent of kDriverVersion, so changing one does not change the other. All
// three pointers must be valid.
void ReadVersion(uint16_t* major, uint16_t* minor, uint16_t* build) {
  *major = 23;
  *minor = 0;
  *build = 0;
}

}  // namespace tdsw
