// SQLGetInfo: the driver's table chained to the framework's defaults, the
// answers derived from other answers and from the cursor masks, and the
// writing of an answer into the application's buffer.
#include "baseinfo.h"

#include <cassert>
#include <cstring>

#include "baseconn.h"
#include "baseerr.h"
#include "basestr.h"
#include "zumemory.h"
#include "zusslsock.h"
#include "zustrcopy.h"

namespace {
// An information type that neither the driver nor the framework answers.
const uint16_t kErrUnknownInfoType = 86;
#define U16(t, v) {t, v, BASE_INFO_U16}
#define U32(t, v) {t, v, BASE_INFO_U32}
#define SIZE(t, v) {t, v, BASE_INFO_SIZE}
#define RES(t, v) {t, v, BASE_INFO_RESOURCE}
#define TX(t, v) {t, reinterpret_cast<uintptr_t>(v), BASE_INFO_TEXT}
const BaseInfoRow kDefaultRows[] = {
    U16(0, 0), U16(1, 0), U32(8, 1), U16(9, 1), TX(11, u"N"), U16(12, 1), TX(13, u""), TX(14, u"\\"), U16(15, 0),
    RES(17, 20101), TX(19, u"N"), TX(20, u"N"), TX(21, u"Y"), U16(22, 1), U16(23, 2), U16(24, 2), TX(25, u"N"),
    TX(27, u"N"), U16(28, 1), TX(29, u" "), U16(31, 18), U16(32, 0), U16(33, 0), U16(34, 0), TX(36, u"N"),
    TX(37, u"Y"), TX(38, u"Y"), RES(39, 20102), RES(40, 20105), TX(41, u"."), RES(42, 20104), U32(43, 9),
    U32(44, 1), RES(45, 20106), U16(46, 1), U32(48, 0), U32(53, 0), U32(54, 0), U32(55, 0), U32(56, 0), U32(57, 0),
    U32(58, 0), U32(59, 0), U32(60, 0), U32(61, 0), U32(62, 0), U32(63, 0), U32(64, 0), U32(65, 0), U32(66, 0),
    U32(67, 0), U32(68, 0), U32(69, 0), U32(70, 0), U32(71, 0), TX(73, u"N"), U16(74, 2), U16(75, 1),
    TX(77, u"03.52"), U32(78, 0), U32(80, 7), U32(81, 11), U32(82, 0), U32(83, 0), U16(84, 0), U16(85, 1),
    U32(86, 1), TX(87, u"N"), U16(88, 2), TX(89, u""), TX(90, u"Y"), U32(91, 31), U32(92, 1), U16(93, 3),
    TX(94, u""), U32(95, 31), U32(96, 3), U16(97, 0), U16(98, 0), U16(99, 0), U16(100, 0), U16(101, 0),
    SIZE(102, 0), TX(103, u"N"), SIZE(104, 0), SIZE(105, 0), U16(106, 0), SIZE(108, 0), U32(109, 0), U32(110, 0),
    TX(111, u"Y"), SIZE(112, 0), TX(113, u"N"), U16(114, 1), U32(115, 41), U16(116, 0), U32(117, 0), U32(118, 1),
    U32(119, 0), U32(120, 0), U32(121, 0), U32(122, 0), U32(123, 0), U32(124, 0), U32(125, 0), U32(126, 0),
    U32(127, 0), U32(128, 0), U32(129, 0), U32(130, 0), U32(131, 0), U32(132, 0), U32(133, 0), U32(134, 1),
    U32(136, 0), U32(137, 0), U32(138, 0), U32(139, 0), U32(140, 0), U32(141, 1), U32(142, 0), U32(143, 1),
    U32(144, 0), U32(145, 0), U32(146, 1), U32(147, 2176), U32(148, 3), U32(149, 0), U32(150, 0), U32(151, 0),
    U32(152, 1), U32(153, 2), U32(154, 3), U32(155, 0), U32(156, 0), U32(157, 0), U32(158, 0), U32(159, 0),
    U32(160, 0), U32(161, 0), U32(162, 0), U32(163, 0), U32(164, 0), U32(165, 0), U32(166, 3), U32(167, 0),
    U32(168, 0), U32(169, 64), U32(170, 3), U32(172, 7), TX(1012, u""), TX(1013, u""), TX(1014, u""),
    TX(1015, u""), TX(1016, u"_0123456789"), TX(1018, u""), TX(1019, u"_0123456789"), U16(1020, 0),
    U16(1021, 65535), U16(1022, 0), TX(1023, u"FOR UPDATE OF"), U32(1025, 0), U16(1026, 0), TX(1027, u""),
    TX(10000, u"1995"), U32(10001, 1), TX(10002, u"N"), TX(10004, u""), U16(10005, 0), U32(10021, 0),
    SIZE(10022, 0)
};
#undef U16
#undef U32
#undef SIZE
#undef RES
#undef TX

const unsigned short kEmptyText[] = {0};
const unsigned short kYes[] = {'Y', 0};
const unsigned short kNo[] = {'N', 0};
const unsigned short kBackquote[] = {'`', 0};

unsigned short* copyUnits(const unsigned short* text, ZUSIZE_T n) {
  unsigned short* copy = static_cast<unsigned short*>(ramMalloc((n + 1) * sizeof(unsigned short)));
  if (!copy) {
    ramAddMemoryError();
    return nullptr;
  }
  if (n) memcpy(copy, text, n * sizeof(unsigned short));
  copy[n] = 0;
  return copy;
}

// A list of 8-bit texts answered as one UTF-16 text (the answer's kind is
// UTF-16 in both builds, so the bytes are widened, never copied as they are).
unsigned short* concatList(BaseConnection* c, const char* const* list) {
  ZUSIZE_T n = 0;
  bool ascii = true;
  for (const char* const* p = list; p && *p; p++)
    for (const char* q = *p; *q; q++, n++) ascii = ascii && static_cast<unsigned char>(*q) < 0x80;
  char* joined = static_cast<char*>(ramMalloc(n + 1));
  if (!joined) {
    ramAddMemoryError();
    return nullptr;
  }
  ZUSIZE_T at = 0;
  for (const char* const* p = list; p && *p; p++) {
    ZUSIZE_T len = strlen(*p);
    memcpy(joined + at, *p, len);
    at += len;
  }
  joined[n] = 0;
  unsigned short* out = nullptr;
  if (ascii) {
    out = static_cast<unsigned short*>(ramMalloc((n + 1) * sizeof(unsigned short)));
    if (out)
      for (ZUSIZE_T i = 0; i <= n; i++) out[i] = static_cast<unsigned char>(joined[i]);
    else
      ramAddMemoryError();
  } else {
    uint32_t units = 0;
    if (c->convertToUTF16(106, reinterpret_cast<const unsigned char*>(joined), static_cast<int64_t>(n), &out, &units))
      out = nullptr;
  }
  ramFree(joined);
  return out;
}

inline void* number(uint32_t n) { return reinterpret_cast<void*>(static_cast<uintptr_t>(n)); }
inline uint32_t numberOf(void* value) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value)); }

// An answer bit for each pattern that a mask touches.
struct MaskBit {
  uint32_t pattern;
  uint32_t answer;
};
uint32_t mapMask(uint32_t mask, const MaskBit* bits, unsigned count) {
  uint32_t answer = 0;
  for (unsigned i = 0; i < count; i++)
    if (mask & bits[i].pattern) answer |= bits[i].answer;
  return answer;
}
const MaskBit kLockBits[] = {{0x200020, SQL_LCK_NO_CHANGE}, {0x80, SQL_LCK_EXCLUSIVE}, {0x100, SQL_LCK_UNLOCK}};
const MaskBit kPosBits[] = {{0x20002, SQL_POS_DELETE},
                            {0x80008, SQL_POS_POSITION},
                            {0x10001, SQL_POS_UPDATE},
                            {0x100010, SQL_POS_ADD},
                            {0x40004, SQL_POS_REFRESH}};
const MaskBit kAttributes1Bits[] = {{0x10000, SQL_CA1_POS_UPDATE},       {0x20000, SQL_CA1_POS_DELETE},
                                    {0x40000, SQL_CA1_POS_REFRESH},      {0x80000, SQL_CA1_POS_POSITION},
                                    {0x100000, SQL_CA1_BULK_ADD},        {0x200000, SQL_CA1_LOCK_NO_CHANGE},
                                    {0x400000, SQL_CA1_BOOKMARK}};
const uint32_t BASE_MASK_BOOKMARKS = 0x400000;
const uint32_t BASE_MASK_FULL_STATIC = 0x800000;

bool isText(BaseInfoValType kind) { return kind == BASE_INFO_TEXT; }
}  // namespace

const BaseInfoType BASE_DEFAULT_INFO = {sizeof kDefaultRows / sizeof kDefaultRows[0], nullptr, kDefaultRows};

bool baseInfoTableSorted(const BaseInfoType* table) {
  for (uint32_t i = 1; i < table->count; i++)
    if (table->rows[i - 1].infoType >= table->rows[i].infoType) return false;
  return true;
}

void findInfo(const BaseInfoType* table, uint16_t infoType, void** value, BaseInfoValType* kind) {
  *kind = BASE_INFO_NOT_FOUND;
  for (const BaseInfoType* t = table ? table : &BASE_DEFAULT_INFO; t;) {
    assert(baseInfoTableSorted(t));
    uint32_t low = 0, high = t->count;
    while (low < high) {
      uint32_t middle = low + (high - low) / 2;
      const BaseInfoRow& row = t->rows[middle];
      if (row.infoType == infoType) {
        *value = reinterpret_cast<void*>(row.value);
        *kind = row.kind;
        return;
      }
      if (row.infoType < infoType)
        low = middle + 1;
      else
        high = middle;
    }
    if (t->next)
      t = t->next;
    else
      t = t == &BASE_DEFAULT_INFO ? nullptr : &BASE_DEFAULT_INFO;
  }
}

void findInfoType(uint16_t infoType, BaseInfoValType* kind) {
  switch (infoType) {
    case SQL_DATA_SOURCE_NAME:
    case SQL_DATABASE_NAME:
    case SQL_USER_NAME:
      *kind = BASE_INFO_TEXT;
      return;
    case 26:
    case 49:
    case 50:
    case 51:
    case 52:
    case 72:
      *kind = BASE_INFO_U32;
      return;
    case 30:
    case 35:
    case 107:
      *kind = BASE_INFO_U16;
      return;
    default: {
      void* value = nullptr;
      findInfo(&BASE_DEFAULT_INFO, infoType, &value, kind);
    }
  }
}

void setSSLMethod(ZuSSLSock* socket, ZuEncryptionMethod method) {
  switch (method) {
    case ZU_ENCRYPT_SSL:
      socket->methodCode = 3;
      break;
    case ZU_ENCRYPT_SSL3:
      socket->methodCode = 1;
      break;
    case ZU_ENCRYPT_SSL2:
      socket->methodCode = 0;
      break;
    case ZU_ENCRYPT_TLS1:
      socket->methodCode = 2;
      break;
    default:
      break;
  }
}

int BaseConnection::getInfoNumber(uint16_t infoType, uint32_t* out) {
  void* value = nullptr;
  BaseInfoValType kind;
  unsigned int mustFree = 0;
  if (getInfo(infoType, &value, &kind, &mustFree)) return 1;
  if (mustFree) ramFree(value);
  // 16-bit answers are in the low half only.
  *out = isText(kind) ? 0 : kind == BASE_INFO_U16 ? numberOf(value) & 0xFFFF : numberOf(value);
  return 0;
}

int BaseConnection::getInfo(uint16_t infoType, void** value, BaseInfoValType* kind, unsigned int* mustFree) {
  // Callers that cannot free a text always pass mustFree.
  unsigned int localFree = 0;
  if (!mustFree) mustFree = &localFree;
  *mustFree = 0;
  *value = nullptr;
  const uint32_t* m = cursorCapabilities;
  const uint32_t scrollable = m[BASE_CURSOR_DYNAMIC] | m[BASE_CURSOR_KEYSET] | m[BASE_CURSOR_STATIC];
  auto text = [&](const unsigned short* t) {
    *value = const_cast<unsigned short*>(t);
    *kind = BASE_INFO_TEXT;
    return 0;
  };
  auto answer = [&](BaseInfoValType k, uint32_t n) {
    *value = number(n);
    *kind = k;
    return 0;
  };
  // Derived answers; a zero gate answers here, else the tables do.
  uint32_t gate = 0;
  unsigned short first = 0;
  switch (infoType) {
    case SQL_LOCK_TYPES:
      return answer(BASE_INFO_U32, mapMask(scrollable, kLockBits, 3));
    case SQL_POS_OPERATIONS:
      return answer(BASE_INFO_U32, mapMask(scrollable, kPosBits, 5) |
                                       ((m[BASE_CURSOR_FORWARD] & 0x100010) ? SQL_POS_ADD : 0));
    case 1028:
      return answer(BASE_INFO_U16, static_cast<uint32_t>(threadingModel));
    case SQL_CATALOG_NAME:
      if (getInfoNumber(SQL_MAX_CATALOG_NAME_LEN, &gate)) return 1;
      return text(gate ? kYes : kNo);
    case SQL_DATA_SOURCE_NAME:
      if (!(*value = copyUnits(dataSourceName.data, dataSourceName.length))) return 1;
      *kind = BASE_INFO_TEXT;
      *mustFree = 1;
      return 0;
    case SQL_DATABASE_NAME:
      if (workarounds & BASE_WA_CATALOG_DATABASE) {
        if (getInfoNumber(SQL_MAX_CATALOG_NAME_LEN, &gate)) return 1;
        if (!gate) return text(kEmptyText);
      }
      break;
    case SQL_PROCEDURES:
    case SQL_ACCESSIBLE_PROCEDURES:
    case SQL_PROCEDURE_TERM:
      if (getInfoNumber(SQL_MAX_PROCEDURE_NAME_LEN, &gate)) return 1;
      if (!gate) return text(infoType == SQL_PROCEDURE_TERM ? kEmptyText : kNo);
      break;
    case SQL_SCHEMA_TERM:
    case SQL_SCHEMA_USAGE:
      if (getInfoNumber(SQL_MAX_SCHEMA_NAME_LEN, &gate)) return 1;
      if (!gate) return infoType == SQL_SCHEMA_TERM ? text(kEmptyText) : answer(BASE_INFO_U32, 0);
      break;
    case SQL_CATALOG_NAME_SEPARATOR:
    case SQL_CATALOG_TERM:
    case SQL_CATALOG_USAGE:
    case SQL_CATALOG_LOCATION:
      if (getInfoNumber(SQL_MAX_CATALOG_NAME_LEN, &gate)) return 1;
      if (!gate) {
        if (infoType == SQL_CATALOG_USAGE) return answer(BASE_INFO_U32, 0);
        if (infoType == SQL_CATALOG_LOCATION) return answer(BASE_INFO_U16, 0);
        return text(kEmptyText);
      }
      break;
    case SQL_QUOTED_IDENTIFIER_CASE:
      if (getCharInfo(SQL_IDENTIFIER_QUOTE_CHAR, &first)) return 1;
      if (first == ' ') return answer(BASE_INFO_U16, 0);
      break;
    case SQL_OJ_CAPABILITIES:
      if (getCharInfo(SQL_OUTER_JOINS, &first)) return 1;
      if (first == 'N') return answer(BASE_INFO_U32, 0);
      break;
    default:
      break;
  }

  // The tables.
  if (hasCap(capAllInfoByHook)) {
    *kind = BASE_INFO_ASK_DRIVER;
  } else if (infoType == SQL_MAX_CATALOG_NAME_LEN && useLongQualifiers) {
    answer(BASE_INFO_U16, 1018);
  } else if (infoType == SQL_SCROLL_CONCURRENCY) {
    // Only the driver's own row; the default depends on what it updates.
    *kind = BASE_INFO_NOT_FOUND;
    if (infoTable)
      for (uint32_t i = 0; i < infoTable->count && infoTable->rows[i].infoType <= infoType; i++)
        if (infoTable->rows[i].infoType == infoType) {
          *value = reinterpret_cast<void*>(infoTable->rows[i].value);
          *kind = infoTable->rows[i].kind;
        }
    if (*kind == BASE_INFO_NOT_FOUND)
      answer(BASE_INFO_U32, hasCap(capNativePosUpdate) || hasCap(capNativePosDelete)
                                ? SQL_SCCO_READ_ONLY | SQL_SCCO_LOCK
                                : SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES);
  } else {
    findInfo(infoTable, infoType, value, kind);
  }

  if (*kind == BASE_INFO_TEXT_LIST) {
    if (!(*value = concatList(this, static_cast<const char* const*>(*value)))) return 1;
    *kind = BASE_INFO_TEXT;
    *mustFree = 1;
  }
  if (*kind == BASE_INFO_ASK_DRIVER) {
    if (getAskedForInfo(infoType, value, kind)) return 1;
    if (*kind == BASE_INFO_TEXT) *mustFree = 1;
  }
  if (*kind == BASE_INFO_NOT_FOUND) {
    if (infoType == SQL_DATABASE_NAME || infoType == SQL_USER_NAME) {
      const ZuStringW& t = infoType == SQL_DATABASE_NAME ? databaseName : userId;
      if (!(*value = copyUnits(t.data, t.length))) return 1;
      *kind = BASE_INFO_TEXT;
      *mustFree = 1;
    } else if (infoType == SQL_MAX_USER_NAME_LEN) {
      if (getInfoNumber(SQL_MAX_SCHEMA_NAME_LEN, &gate)) return 1;
      answer(BASE_INFO_U16, gate);
    } else {
      addOdbcError(kErrUnknownInfoType);
      return 1;
    }
  }
  if (*kind == BASE_INFO_RESOURCE) {
    unsigned short resource[BASE_RESOURCE_BYTES / 2];
    baseGetDriverResourceStr(static_cast<uint16_t>(numberOf(*value)), resource);
    if (!(*value = copyUnits(resource, strLen(resource)))) return 1;
    *kind = BASE_INFO_TEXT;
    *mustFree = 1;
  }
  if (isText(*kind) && !*value) {
    *value = const_cast<unsigned short*>(kEmptyText);
    *mustFree = 0;
  }

  // Adjustments that the framework's own callers see too.
  if (infoType == SQL_MAX_CATALOG_NAME_LEN && (workarounds & BASE_WA_NO_CATALOG_LEN)) {
    if (*mustFree) ramFree(*value);
    *mustFree = 0;
    answer(BASE_INFO_U16, 0);
  } else if (infoType == SQL_MAX_DRIVER_CONNECTIONS && (workarounds & BASE_WA_MAX_CONNECTIONS) && !isText(*kind) &&
             numberOf(*value) == 0) {
    answer(BASE_INFO_U16, 1);
  } else if (infoType == SQL_SCROLL_OPTIONS && hasCap(capStaticCursorEmulation) && !isText(*kind)) {
    *value = number(numberOf(*value) | SQL_SO_STATIC);
  }
  return 0;
}

int BaseConnection::getCharInfo(uint16_t infoType, unsigned short* first) {
  void* value = nullptr;
  BaseInfoValType kind;
  unsigned int mustFree = 0;
  if (getInfo(infoType, &value, &kind, &mustFree)) return 1;
  *first = isText(kind) && value ? static_cast<unsigned short*>(value)[0] : 0;
  if (mustFree) ramFree(value);
  return 0;
}

// What the application sees beyond getInfo's answer.
static uint32_t applicationNumber(const BaseConnection* c, uint16_t infoType, uint32_t n) {
  const uint32_t* m = c->cursorCapabilities;
  const uint32_t scrollable = m[BASE_CURSOR_DYNAMIC] | m[BASE_CURSOR_KEYSET] | m[BASE_CURSOR_STATIC];
  switch (infoType) {
    case SQL_FETCH_DIRECTION:
      if (scrollable & BASE_MASK_BOOKMARKS) n |= SQL_FD_FETCH_BOOKMARK;
      if (c->hasCap(capStaticCursorEmulation))
        n |= SQL_FD_FETCH_FIRST | SQL_FD_FETCH_LAST | SQL_FD_FETCH_PRIOR | SQL_FD_FETCH_ABSOLUTE |
             SQL_FD_FETCH_RELATIVE;
      break;
    case SQL_MAX_DRIVER_CONNECTIONS:
      if (n == 1 && (c->workarounds & (BASE_WA_ONE_CONNECTION | BASE_WA_MAX_CONNECTIONS))) n = 0;
      break;
    case SQL_MAX_CONCURRENT_ACTIVITIES:
      if (c->workarounds2 & BASE_WA2_NO_ACTIVITY_LIMIT) n = 0;
      break;
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    case SQL_CURSOR_ROLLBACK_BEHAVIOR:
      if (n == SQL_CB_DELETE && (c->workarounds & BASE_WA_REPREPARE)) n = SQL_CB_CLOSE;
      break;
    case SQL_SCROLL_OPTIONS:
      if (c->hasCap(capStaticCursorEmulation)) n |= SQL_SO_STATIC;
      break;
    case SQL_BOOKMARK_PERSISTENCE:
      if (scrollable & BASE_MASK_BOOKMARKS) n |= 80;
      break;
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES1:
      n |= mapMask(m[BASE_CURSOR_DYNAMIC], kAttributes1Bits, 7);
      break;
    case SQL_KEYSET_CURSOR_ATTRIBUTES1:
      n |= mapMask(m[BASE_CURSOR_KEYSET], kAttributes1Bits, 7);
      break;
    case SQL_STATIC_CURSOR_ATTRIBUTES1:
      n |= mapMask(m[BASE_CURSOR_STATIC], kAttributes1Bits, 7);
      if (m[BASE_CURSOR_STATIC] & BASE_MASK_FULL_STATIC) n |= 0xE007;
      break;
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1:
      if (m[BASE_CURSOR_FORWARD] & 0x100000) n |= SQL_CA1_BULK_ADD;
      break;
    case SQL_STATIC_CURSOR_ATTRIBUTES2:
      if (m[BASE_CURSOR_STATIC] & BASE_MASK_FULL_STATIC) n |= 0x9009;
      break;
    default:
      break;
  }
  return n;
}

// Texts above 1010 go to an ANSI application in its code page, except the
// ones the manager itself converts.
static bool answeredInCodePage(const BaseConnection* c, uint16_t infoType) {
  return (c->connectFlags & BASE_APP_ANSI) && infoType > 1010 && infoType != 10000 && infoType != 10002 &&
         infoType != 10003 && infoType != 10004;
}

#if WD_BASE_UTF16
SQLRETURN BaseConnection::SQLGetInfoW(SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                                      SQLSMALLINT* stringLength) {
#else
SQLRETURN BaseConnection::wideGetInfo(SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                                      SQLSMALLINT* stringLength) {
#endif
  if (standardEntrance(SQL_API_SQLGETINFO)) return standardExit(SQL_ERROR);
  if (bufferLength < 0) {
    addOdbcError(BASE_ERR_INVALID_LENGTH);
    return standardExit(SQL_ERROR);
  }
  BaseOutString out(value, bufferLength, stringLength);
  auto writeText = [&](const unsigned short* t) { out.setValue(t, static_cast<uint32_t>(strLen(t) * 2), 1, 2); };
  if (infoType == SQL_DRIVER_NAME) {
    unsigned short name[BASE_RESOURCE_BYTES / 2] = {};
    if (getDllName(name)) return standardExit(SQL_ERROR);
    name[BASE_RESOURCE_BYTES / 2 - 1] = 0;
    writeText(name);
    return standardExit(SQL_SUCCESS);
  }
  if (infoType == SQL_IDENTIFIER_QUOTE_CHAR && (workarounds2 & BASE_WA2_BACKQUOTE)) {
    writeText(kBackquote);
    return standardExit(SQL_SUCCESS);
  }
  uint16_t asked = infoType == 1011 ? SQL_KEYWORDS : infoType == 65002 ? SQL_FILE_USAGE : infoType;
  void* answer = nullptr;
  BaseInfoValType kind;
  unsigned int mustFree = 0;
  if (getInfo(asked, &answer, &kind, &mustFree)) return standardExit(SQL_ERROR);
  SQLRETURN rc = SQL_SUCCESS;
  if (isText(kind)) {
    const unsigned short* t = static_cast<const unsigned short*>(answer);
    if (asked == SQL_MULT_RESULT_SETS && t[0] == 'Y' && (workarounds2 & BASE_WA2_NO_MULT_RESULTS)) t = kNo;
    uint32_t bytes = static_cast<uint32_t>(strLen(t) * 2);
    if (answeredInCodePage(this, asked)) {
      uint32_t written = 0;
      int truncated = 0;
      uint32_t room = value && bufferLength > 0 ? static_cast<uint32_t>(bufferLength) : 0;
      if (::convertData(1014, t, bytes, appCodePage, room ? value : nullptr, room, 1, &written, &truncated,
                        &pools.cache)) {
        rc = SQL_ERROR;
      } else {
        if (truncated && room) addOdbcWarning(BASE_WARN_TRUNCATED);
        if (stringLength) *stringLength = static_cast<SQLSMALLINT>(written > 0x7FFF ? 0x7FFF : written);
      }
    } else {
      out.setValue(t, bytes, 1, 2);
    }
    if (mustFree) ramFree(answer);
    return standardExit(rc);
  }
  uint32_t n = applicationNumber(this, asked, numberOf(answer));
  if (kind == BASE_INFO_U16) {
    uint16_t n16 = static_cast<uint16_t>(n);
    if (value) memcpy(value, &n16, sizeof n16);
    if (stringLength) *stringLength = sizeof n16;
  } else {
    if (value) memcpy(value, &n, sizeof n);
    if (stringLength) *stringLength = sizeof n;
  }
  return standardExit(SQL_SUCCESS);
}
