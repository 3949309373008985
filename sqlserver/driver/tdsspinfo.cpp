// The rows of the connection set-up batch: the server's product name and
// version, the version of its catalog procedures, whether it compares text
// by case, and its character set.
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unicode/ucnv.h>

#include "tdscodepage.h"
#include "tdsconvert.h"
#include "tdsdiag.h"
#include "tdsexec.h"
#include "tdsgetdata.h"
#include "tdshandles.h"
#include "tdsinfo.h"
#include "tdsresources.h"
#include "tdstoken.h"

namespace tdsw {

namespace {

enum : uint16_t { kMsgOldCatalogProcedures = 20402 };

// The result's column count; rows shorter than the set-up's own forms have
// nothing to give for the columns they lack.
SQLSMALLINT columnsOf(StatementRecord* s) {
  SQLSMALLINT n = 0;
  return SQL_SUCCEEDED(SQLNumResultCols(s, &n)) ? n : 0;
}

// Column n of the row as UTF-16 (at most units - 1 of them); false when the
// read failed. A NULL value reads as an empty text with *isNull set.
bool wideColumn(StatementRecord* s, SQLUSMALLINT column, uint16_t* out, size_t units, bool* isNull = nullptr) {
  ConnectionRecord* c = s->connection;
  unsigned char buffer[1040];
  SQLLEN length = 0;
  out[0] = 0;
  SQLRETURN rc = SQLGetData(s, column, SQL_C_WCHAR, buffer, sizeof buffer - 2, &length);
  if (!SQL_SUCCEEDED(rc)) return false;
  if (isNull) *isNull = length == SQL_NULL_DATA;
  if (length == SQL_NULL_DATA || length < 0) return true;
  if (length > static_cast<SQLLEN>(sizeof buffer - 2)) length = sizeof buffer - 2;
  size_t n;
  if (c->appWcharForm == kWcharUtf8) {
    // Wide data of such an application arrives as UTF-8.
    int got = FastMultiByteToWideChar(c, c->utf8Converter, reinterpret_cast<const char*>(buffer),
                                      static_cast<int>(length), out, static_cast<int>(units - 1));
    n = got > 0 ? static_cast<size_t>(got) : 0;
  } else {
    n = static_cast<size_t>(length) / 2;
    if (n > units - 1) n = units - 1;
    memcpy(out, buffer, n * 2);
  }
  out[n] = 0;
  return true;
}

bool narrowColumn(StatementRecord* s, SQLUSMALLINT column, char* out, SQLLEN bytes) {
  SQLLEN length = 0;
  out[0] = 0;
  SQLRETURN rc = SQLGetData(s, column, SQL_C_CHAR, out, bytes, &length);
  if (!SQL_SUCCEEDED(rc)) return false;
  if (length == SQL_NULL_DATA) out[0] = 0;
  return true;
}

void reopen(StatementRecord* s, UConverter** converter, int32_t page) {
  if (*converter) ucnv_close(*converter);
  *converter = nullptr;
  UErrorCode status = U_ZERO_ERROR;
  UConverter* opened = ucnv_open(ucnvIANAidToICUname(page), &status);
  if (U_FAILURE(status)) {
    if (opened) ucnv_close(opened);
    addICUError(s, status);
    return;
  }
  *converter = opened;
}

// 504: the server's character set (column 2), its description (column 3).
int16_t characterSetRow(ConnectionRecord* c, StatementRecord* s, SQLSMALLINT columns) {
  char name[64];
  if (!narrowColumn(s, 2, name, sizeof name)) return -1;
  uint16_t description[256];
  description[0] = 0;
  if (columns >= 3 && !wideColumn(s, 3, description, 256)) return -1;
  if (columns >= 4) {
    unsigned char definition[16];
    SQLLEN ignored = 0;
    SQLGetData(s, 4, SQL_C_BINARY, definition, sizeof definition, &ignored);
  }

  const char* set = strcasecmp(name, "iso_1") == 0 ? "cp1252" : name;
  int number = 0;
  for (const char* d = strlen(set) > 2 ? set + 2 : ""; *d >= '0' && *d <= '9' && number < 100000; ++d)
    number = number * 10 + (*d - '0');
  int32_t page = number == 2024 ? 2000002024 : number == 36 ? 2000000036 : ucnvWindowsToIANA(number);
  // A character set without a converter leaves the code pages as they are
  // rather than the converters closed.
  if (!ucnvIANAidToICUname(page)) return 0;
  c->serverCharsetCodePage = page;
  if (!c->ansiApp && !c->appCodePageGiven && c->clientCodePage != page) {
    c->clientCodePage = page;
    EnvironmentRecord* e = c->environment;
    // The environment's copy is shared by connections that connect at once.
    if (e) {
      CriticalSectionEnter(&e->lock);
      if (e->clientConverter == c->clientConverter) e->clientConverter = nullptr;
      CriticalSectionLeave(&e->lock);
    }
    reopen(s, &c->clientConverter, page);
    if (e && c->clientConverter) {
      CriticalSectionEnter(&e->lock);
      e->clientConverter = c->clientConverter;
      CriticalSectionLeave(&e->lock);
    }
    reopen(s, &c->numericConverter, page);
  }
  if (c->serverCodePage != page) {
    c->serverCodePage = page;
    reopen(s, &c->serverConverter, page);
    c->serverCharsetConverter = c->serverConverter;
    UpdateSingleByteCodePages(c);
  }
  // The description up to the character in front of its first "(".
  size_t cut = 0;
  while (description[cut] && description[cut] != '(') cut++;
  if (description[cut] == '(' && cut > 0) cut--;
  size_t limit = sizeof c->collationName / 2 - 1;
  if (cut > limit) cut = limit;
  memcpy(c->collationName, description, cut * 2);
  c->collationName[cut] = 0;
  return 0;
}

// 500: catalog procedures older than 7.00.0523 get an informational message.
int16_t catalogVersionRow(ConnectionRecord* c, StatementRecord* s) {
  char version[17];
  if (!narrowColumn(s, 3, version, sizeof version)) return -1;
  unsigned major = 0, minor = 0, build = 0;
  if (sscanf(version, "%1u.%2u.%4u", &major, &minor, &build) != 3) return 0;
  if (major * 1000000u + minor * 10000u + build >= 7000523u) return 0;
  // The catalogue's row: its SQLSTATE pair, then a text taking the server
  // name and version (%s) and the version needed (three %d, with widths).
  char row[512];
  LoadStringA(c->resources, kMsgOldCatalogProcedures, row, sizeof row);
  const char* format = strlen(row) > 10 ? row + 10 : "";
  char server[260];
  size_t n = 0;
  for (; c->reportedServerName[n] && n + 1 < sizeof server; n++)
    server[n] = c->reportedServerName[n] < 0x80 ? static_cast<char>(c->reportedServerName[n]) : '?';
  server[n] = 0;
  static const char kExpected[] = "ssddd";
  int conversions = 0;
  bool plain = true;
  for (const char* p = format; *p && plain; p++) {
    if (*p != '%') continue;
    if (*++p == '%') continue;
    while (*p >= '0' && *p <= '9') p++;
    plain = conversions < 5 && *p == kExpected[conversions];
    conversions++;
    if (!*p) break;
  }
  char text[1024];
  if (plain && conversions == 5)
    snprintf(text, sizeof text, format, server, version, 7, 0, 523);
  else
    snprintf(text, sizeof text, "%s", format);
  uint16_t wide[1024];
  strCopyU8ToSQLTCHAR(wide, text);
  const uint16_t state[5] = {'0', '1', '0', '0', '0'};
  PostTextError(s, wide, state, -1, -1, 0, 0);
  return 1;
}

}  // namespace

int16_t ProcessSPInfoRow(ConnectionRecord* c, int32_t attributeId, StatementRecord* s) {
  const SQLSMALLINT columns = columnsOf(s);
  if (attributeId == 504 ? columns < 2 : attributeId != 501 && columns < 3) return 0;
  switch (attributeId) {
    case 1: {
      uint16_t name[513];
      if (!wideColumn(s, 3, name, 513)) return -1;
      size_t limit = sizeof c->serverProductName / 2 - 1;
      size_t n = 0;
      for (; name[n] && n < limit; n++) c->serverProductName[n] = name[n];
      c->serverProductName[n] = 0;
      return 0;
    }
    case 2: {
      uint16_t text[513];
      if (!wideColumn(s, 3, text, 513)) return -1;
      c->serverBuild = 0;
      const uint16_t* p = text;
      uint32_t values[3] = {0, 0, 0};
      int groups = 0;
      for (; groups < 3; groups++) {
        int digits = FindNumber(&p);
        if (!digits) break;
        uint32_t v = 0;
        for (int i = 0; i < digits; i++) v = v < 100000 ? v * 10 + (p[i] - '0') : v;
        values[groups] = v;
        p += digits;
      }
      if (groups > 0) c->serverMajor = static_cast<uint16_t>(values[0] & 0xFF);
      if (groups > 1) c->serverMinor = static_cast<uint16_t>(values[1] & 0xFF);
      if (groups > 2) c->serverBuild = static_cast<uint16_t>(values[2] > 0xFFFF ? 0xFFFF : values[2]);
      return 0;
    }
    case 500:
      return catalogVersionRow(c, s);
    case 501:
      c->serverFlags &= ~0x1u;
      return 0;
    case 504:
      return characterSetRow(c, s, columns);
    default:
      return 0;
  }
}

int16_t ReadSetupRows(ConnectionRecord* c, StatementRecord* s) {
  int16_t result = 0;
  for (;;) {
    SQLSMALLINT columns = 0;
    if (SQL_SUCCEEDED(SQLNumResultCols(s, &columns)) && columns > 0) {
      for (;;) {
        SQLRETURN rc = SQLFetch(s);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) return -1;
        SQLINTEGER id = 0;
        SQLLEN length = 0;
        if (!SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_SLONG, &id, sizeof id, &length))) return -1;
        if (length == SQL_NULL_DATA) continue;
        int16_t row = ProcessSPInfoRow(c, id, s);
        if (row < 0) return -1;
        // The next call on the statement clears its list: keep the warning.
        if (row > 0) XferErrors(c, s);
        if (row > result) result = row;
      }
    }
    SQLRETURN more = SQLMoreResults(s);
    if (more == SQL_NO_DATA) return result;
    if (!SQL_SUCCEEDED(more)) return -1;
  }
}

}  // namespace tdsw
