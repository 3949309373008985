// Fetch and get-data: the walk through a batch of rows (the next row of a
// batch is pointer arithmetic only, a short batch ends the result without
// another round trip), the fetch call for a new batch, and Oracle values
// turned into the application's C types.
#include "or8fetch.h"

#include <algorithm>
#include <cstring>

#include "basecvtc.h"
#include "basecvtnum.h"
#include "baseerr.h"
#include "or8connection.h"
#include "or8getdata.h"
#include "or8lob.h"
#include "or8sqltext.h"
#include "or8statement.h"
#include "or8timezone.h"
#include "ttcnumber.h"
#include "zucharconv.h"
#include "zucharstream.h"
#include "zudatastream.h"
#include "zumemory.h"

namespace {

const char kBase64CharMap[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const unsigned char kRowIdFailed[] = "ROWID to CHAR conversion failed";
// ODBC numbers of this file.
const uint16_t kTruncated = 4, kFractionTruncated = 14, kOutOfRange = 34;
// The protocol's statuses the fetch takes as success.
const int16_t kNoData = 100, kLongPending = 99, kTruncatedStatus = 1406, kFetchWarning = 24347;

// Bytes of a LOB read for a conversion that is not streamed.
const uint32_t kLobFirstBytes = 80;


// Code pages whose bytes below 0x80 are ASCII, one byte a character.
bool asciiSuperset(int32_t page) {
  return (page >= 3 && page <= 13) || page == 106 || (page >= 109 && page <= 112) || (page >= 2250 && page <= 2258);
}

bool floatSqlType(int16_t t) { return t == SQL_FLOAT || t == SQL_REAL || t == SQL_DOUBLE; }
bool numericSqlType(int16_t t) {
  return floatSqlType(t) || t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_INTEGER || t == SQL_SMALLINT ||
         t == SQL_TINYINT || t == SQL_BIGINT;
}

bool allAscii(const unsigned char* bytes, uint32_t length) {
  unsigned char any = 0;
  for (uint32_t i = 0; i < length; i++) any |= bytes[i];
  return any < 0x80;
}


}  // namespace

void ConvertUIntegerToBase64Ascii(unsigned char* out, uint32_t value, uint32_t digits) {
  for (uint32_t i = digits; i > 0; i--) {
    out[i - 1] = static_cast<unsigned char>(kBase64CharMap[value & 63]);
    value >>= 6;
  }
}

int readUB4(const unsigned char** cursor, const unsigned char* end, uint32_t* value) {
  const unsigned char* p = *cursor;
  if (p >= end) return 1;
  const uint32_t n = *p++;
  if (n > 4 || static_cast<uint32_t>(end - p) < n) return 1;
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; i++) v = v << 8 | p[i];
  *value = v;
  *cursor = p + n;
  return 0;
}

int or8RowIdText(const unsigned char* value, uint32_t length, char out[18]) {
  if (!length || !value[0]) return 2;
  const unsigned char* p = value;
  const unsigned char* end = value + length;
  uint32_t object = 0, file = 0, block = 0, row = 0;
  if (length < 2) return 1;
  p += 2;
  if (readUB4(&p, end, &object) || readUB4(&p, end, &file)) return 1;
  if (p >= end) return 1;
  p++;
  if (readUB4(&p, end, &block) || readUB4(&p, end, &row)) return 1;
  if (!object && !file && !block && !row) return 2;
  auto* o = reinterpret_cast<unsigned char*>(out);
  ConvertUIntegerToBase64Ascii(o, object, 6);
  ConvertUIntegerToBase64Ascii(o + 6, file, 3);
  ConvertUIntegerToBase64Ascii(o + 9, block, 6);
  ConvertUIntegerToBase64Ascii(o + 15, row, 3);
  return 0;
}

uint32_t VELTR_utf8bytes(const unsigned char* text, uint32_t bytes, int32_t characters) {
  if (!bytes || characters <= 0) return 0;
  if (bytes <= static_cast<uint32_t>(characters)) return bytes;
  uint32_t at = 0;
  for (int32_t k = 0; k < characters && at < bytes; k++) {
    const unsigned char lead = text[at];
    at += lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  }
  return at < bytes ? at : bytes;
}

int VELTR_charBytes(const unsigned char* text, uint32_t* bytes, int32_t characters, CharacterConverter* converter,
                    int32_t codePage) {
  if (characters <= 0) {
    *bytes = 0;
    return 0;
  }
  if (*bytes <= static_cast<uint32_t>(characters)) return 0;
  UConverter* handle = nullptr;
  if (!converter || converter->getHandle(codePage, &handle) || !handle) return 1;
  ucnv_resetToUnicode(handle);
  const char* s = reinterpret_cast<const char*>(text);
  const char* end = s + *bytes;
  for (int32_t k = 0; k < characters && s < end; k++) {
    UErrorCode e = U_ZERO_ERROR;
    ucnv_getNextUChar(handle, &s, end, &e);
    if (U_FAILURE(e)) {
      ucnv_resetToUnicode(handle);
      return 0;
    }
  }
  ucnv_resetToUnicode(handle);
  *bytes = static_cast<uint32_t>(s - reinterpret_cast<const char*>(text));
  return 0;
}

void Or8Statement::resetFetchPositions() {
  rowsInBatch = 0;
  rowsEnded = false;
  batchRow = 0;
  rowsFetched = 0;
}

// ---- the row walk ----

int Or8Statement::fetchRow(uint16_t* noMore) {
  // Dictionary rows of a catalog call have rules of their own.
  if (catalogResult()) return fetchCatalogRow(noMore);
  *noMore = 1;
  if (execFlags & ExecNoResultSet) return 0;
  if (!curCursor) {
    addOdbcError(BASE_ERR_GENERAL, ORA_MSG_NO_CURSOR);
    return 1;
  }
  return fetchArrayRows(noMore);
}

int Or8Statement::fetchArrayRows(uint16_t* noMore) {
  const int32_t next = batchRow + 1;
  if ((stateFlags & StateFirstRows) && next < static_cast<int32_t>(rowsInBatch)) {
    batchRow = next;
    if (next > 0) {
      const uint16_t columns = resultColumnCount == ColumnsUnknown ? 0 : resultColumnCount;
      for (uint16_t k = 1; k <= columns; k++) {
        Or8IRDRecord* r = irdRecord(k);
        r->curIndicator++;
        if (r->curLength) r->curLength++;
        if (r->curData && !r->longHolder && !or8IsLongType(r->oraType)) r->curData += or8RowStride(r);
      }
    }
    *noMore = 0;
    return 0;
  }
  if (!(stateFlags & StateFirstRows) || (rowsInBatch == fetchRowsPerTrip && !rowsEnded)) {
    if (myFetchRow(fetchRowsPerTrip ? fetchRowsPerTrip : 1, noMore)) return 1;
    batchRow = 0;
    if (rowsInBatch > 0) {
      *noMore = 0;
      return 0;
    }
  }
  // The end of the data.
  if (prepareKind != PREP_PREPARED && !scanProcedureCall && curCursor && closeStmt(&curCursor)) {
    oraConnection()->oracleError();
    return 1;
  }
  *noMore = 1;
  return 0;
}

int Or8Statement::myFetchRow(uint32_t rows, uint16_t* noMore) {
  Or8Connection* c = oraConnection();
  if (!curCursor) {
    addOdbcError(BASE_ERR_GENERAL, ORA_MSG_NO_CURSOR);
    return 1;
  }
  int16_t status;
  for (;;) {
    status = curCursor->cursorType == kCursorOall8 ? curCursor->stmtFetchOall8(rows, 0) : curCursor->stmtFetch(rows, 0);
    if (status == 0 || status == kNoData) break;
    status = processStdErrors(status);
    if (status != OR8_RETRY) break;
  }
  // Status 99 (a long value in pieces) never lasts past its fetch: LONG
  // values are defined whole, so no piecewise step is left to close.
  const bool closes = prepareKind != PREP_PREPARED && !scanProcedureCall;
  if (status == kFetchWarning || status == kTruncatedStatus) {
    // Cut values are reported one by one as they are read.
    ZuErrorList* list = ZuErrorKeeper::getErrorList();
    if (list && list->isExistingError()) {
      ZuError* e = list->removeLastError();
      if (e && !e->isStatic()) delete e;
    }
  } else if (status != 0 && status != kNoData && status != kLongPending) {
    *noMore = 1;
    if (closes && closeStmt(&curCursor)) c->oracleError();
    return 1;
  }
  stateFlags |= StateFirstRows;
  rowsEnded = status == kNoData;
  const uint32_t total = status == kLongPending ? rowsFetched + 1 : curCursor->rowsProcessed;
  rowsInBatch = total > rowsFetched ? total - rowsFetched : 0;
  rowsFetched = total;
  if (refuseBatch(curCursor, rowsInBatch, rows)) {
    rowsInBatch = 0;
    *noMore = 1;
    return 1;
  }
  if (rowsInBatch) {
    if (translateRow()) return 1;
    *noMore = 0;
    return 0;
  }
  *noMore = 1;
  if (closes && closeStmt(&curCursor)) {
    c->oracleError();
    return 1;
  }
  return 0;
}

int Or8Statement::refuseBatch(TTCStmt* cursor, uint32_t rows, uint32_t room) {
  if (rows <= cursor->rowsDecoded && rows <= room) return 0;
  processStdErrors(cursor->protocolFault());
  return 1;
}

int Or8Statement::translateRow() {
  Or8Connection* c = oraConnection();
  const uint16_t columns = resultColumnCount == ColumnsUnknown ? 0 : resultColumnCount;
  for (uint16_t k = 1; k <= columns; k++) {
    Or8IRDRecord* r = irdRecord(k);
    r->curIndicator = r->indicators;
    r->curLength = r->lengths;
    r->curData = r->data;
  }
  if (!c->toDriverEntry) return 0;
  // The translation library sees every value of the batch in place.
  int16_t previous = 0;
  for (uint16_t k = 1; k <= columns; k++) {
    Or8IRDRecord* r = irdRecord(k);
    const uint16_t t = r->oraType;
    if (or8IsLongType(t) || (t >= 112 && t <= 114) || !r->data) continue;
    int16_t sqlType = previous;
    switch (t) {
      case 1: case 11: case 104: sqlType = SQL_VARCHAR; break;
      case 2: sqlType = SQL_DECIMAL; break;
      case 3: sqlType = r->defineLength == 1 ? SQL_TINYINT : r->defineLength == 2 ? SQL_SMALLINT : SQL_INTEGER; break;
      case 4: sqlType = r->defineLength == 4 ? SQL_REAL : SQL_DOUBLE; break;
      case 12: case 180: case 231: sqlType = SQL_TYPE_TIMESTAMP; break;
      case 23: sqlType = SQL_VARBINARY; break;
      case 96: sqlType = SQL_CHAR; break;
      case 100: sqlType = SQL_REAL; break;
      case 101: sqlType = SQL_DOUBLE; break;
      case 181: sqlType = SQL_VARCHAR; break;
      default: break;
    }
    previous = sqlType;
    const uint32_t stride = or8RowStride(r);
    for (uint32_t i = 0; i < rowsInBatch; i++) {
      if (r->indicators[i] == -1) continue;
      const uint32_t length = r->lengths ? r->lengths[i] : r->defineLength;
      if (c->toDriver(sqlType, r->data + static_cast<size_t>(i) * stride, length)) return 1;
    }
  }
  return 0;
}

// ---- values ----

int Or8Statement::getData(uint16_t column, int16_t cType, BaseOutString* out) {
  // Short text the streaming road found: written in one pass.
  const uint16_t shortColumn = shortTextColumn;
  shortTextColumn = 0;
  if (shortColumn && shortColumn == column &&
      writeShortText(cType, reinterpret_cast<const char*>(shortTextBytes), shortTextLength, out))
    return 0;
  // The ODBC columns of a catalog call are made from the dictionary row.
  if (catalogResult()) return getCatalogData(column, cType, out);
  Or8Connection* c = oraConnection();
  if (!column || column > resultColumns || resultColumnCount == ColumnsUnknown || column > resultColumnCount) {
    addOdbcError(BASE_ERR_GENERAL, ORA_MSG_NO_CURSOR);
    return 1;
  }
  const Or8IRDRecord* r = irdRecord(column);
  const uint16_t t = r->oraType;
  if (!r->curIndicator) {
    addOdbcError(BASE_ERR_GENERAL, ORA_MSG_NO_CURSOR);
    return 1;
  }
  if (*r->curIndicator == -1) {
    if (!c->treatEmptyAsNull &&
        (t == 1 || t == 8 || t == 9 || t == 94 || t == 96 || t == 97 || t == 112)) {
      static const unsigned char zero = 0;
      return ::convertInternalToC(this, column, cType, out, &zero, 1, IT_CHAR);
    }
    return out->setNull(cType == SQL_C_WCHAR ? 2 : 1);
  }
  uint32_t length;
  switch (t) {
    case 12: case 100: case 101: case 180: case 231:
      length = r->defineLength;
      break;
    case 181:
      length = c->connData && c->connData->fetchTswtzAsTimestamp ? r->defineLength : (r->curLength ? *r->curLength : 0);
      break;
    default:
      length = r->curLength ? *r->curLength : r->defineLength;
      break;
  }
  // A value the protocol cut to its define length is no whole value: its
  // full length is not known. Whole values, nearly all, skip the error
  // list's per-thread look-up.
  const bool cut = valueCut(column);
  ZuErrorList* list = cut ? ZuErrorKeeper::getErrorList() : nullptr;
  const ZUSIZE_T before = list ? list->getCount() : 0;
  if (oraGetData(column, cType, t, r->type, r->curData, length, out, static_cast<char>(r->charSetForm), 1)) return 1;
  if (cut) {
    bool posted = false;
    for (ZUSIZE_T i = before; list && i < list->getCount(); i++) posted = posted || list->errorAt(i)->stateId == kTruncated;
    if (!posted) {
      addOdbcWarning(kTruncated);
      // The last of what arrived went out: said once, then the value has
      // ended for SQLGetData (a fixed-size type is delivered once).
      if (getDataColumn == column) getDataExhausted = 1;
    }
    out->setOdbcReturnLen(SQL_NO_TOTAL);
  }
  return 0;
}

int Or8Statement::oraGetData(uint16_t n, int16_t cType, uint16_t oraType, int16_t sqlType,
                             const unsigned char* value, uint32_t length, BaseOutString* out, char,
                             unsigned int forColumn) {
  auto convert = [&](const void* data, long bytes, InternalType type) {
    return ::convertInternalToC(this, n, cType, out, data, bytes, type);
  };
  switch (oraType) {
    case 3: {
      int32_t v = 0;
      memcpy(&v, value, length < 4 ? length : 4);
      return convert(&v, 4, IT_SLONG);
    }
    case 4: case 101: {
      if (length == 4) {
        float f = 0;
        memcpy(&f, value, 4);
        const double d = f;
        return convert(&d, 8, IT_DOUBLE);
      }
      double d = 0;
      memcpy(&d, value, 8);
      return convert(&d, 8, IT_DOUBLE);
    }
    case 100: {
      float f = 0;
      memcpy(&f, value, 4);
      return convert(&f, 4, IT_REAL);
    }
    case 2: case 6: {
      if (oraType == 6) {
        length = value[0];
        value++;
      }
      // Every diagnostic of a NUMBER conversion names its column.
      ZuErrorList* list = ZuErrorKeeper::getErrorList();
      const ZUSIZE_T before = list ? list->getCount() : 0;
      const int rc = numberToC(n, cType, sqlType, value, length, out, list);
      addNumberedText(before, list, forColumn ? OR8_MSG_COLUMN_NOTE : OR8_MSG_PARAMETER_NOTE, n);
      return rc;
    }
    case 1: case 9: case 96: case 97:
      return convert(value, static_cast<long>(length), IT_CHAR);
    case 181: {
      const uint32_t mode = oraConnection()->connData ? oraConnection()->connData->fetchTswtzAsTimestamp : 0;
      if (!mode) return convert(value, static_cast<long>(length), IT_CHAR);
      // The value's UTC time moved to its own zone (1), kept (2) or moved
      // to the session's zone (3).
      int8_t hours = 0, minutes = 0;
      if (mode != 2 && (length < 13 || getTimestampTZOffset(value, &hours, &minutes, mode == 3 ? 1 : 0))) return 1;
      return timestampToC(n, cType, value, length, hours, minutes, out);
    }
    case 15: case 23:
      return convert(value, static_cast<long>(length), IT_BINARY);
    case 12: case 180: case 231: {
      if (cType == SQL_C_BINARY) return convert(value, static_cast<long>(length), IT_BINARY);
      // Local time-zone values are kept in the database's zone.
      const TTCConnData* cd = oraConnection()->connData;
      const bool local = oraType == 231 && cd;
      return timestampToC(n, cType, value, length, local ? cd->tzDiffHours : 0, local ? cd->tzDiffMinutes : 0, out);
    }
    case 8: case 94: case 24: case 95: {
      if (!forColumn) {
        addOdbcError(BASE_ERR_INVALID_ATTRIBUTE);
        return 1;
      }
      const InternalType kind = oraType == 8 || oraType == 94 ? IT_CHAR : IT_BINARY;
      const Or8IRDRecord* r = irdRecord(n);
      if (r && r->longHolder && !staticMode) {
        // Kept in memory whole: the column's source holds the value.
        auto* held = static_cast<ZuMultiMemorySource*>(*r->longHolder);
        if (!held) {
          addOdbcError(BASE_ERR_GENERAL, ORA_MSG_NO_CURSOR);
          return 1;
        }
        held->reset();
        const ZUSIZE_T total = held->total;
        if (!total && (oraType != 8 || oraConnection()->treatEmptyAsNull))
          return out->setNull(cType == SQL_C_WCHAR ? 2 : 1);
        if (total > 0x7FFFFFFFu) {
          ramAddMemoryError();
          return 1;
        }
        auto* whole = static_cast<unsigned char*>(ramMalloc(total ? total : 1));
        if (!whole) {
          ramAddMemoryError();
          return 1;
        }
        ZUSIZE_T got = 0;
        int more = 0;
        int rc = total ? held->getData(whole, total, &got, &more) : 0;
        if (!rc) rc = convert(whole, static_cast<long>(got), kind);
        ramFree(whole);
        held->reset();
        return rc;
      }
      // The value follows its 4-byte length in the column's buffer.
      uint32_t bytes = 0;
      if (value) memcpy(&bytes, value, 4);
      if (!bytes && (oraType != 8 || oraConnection()->treatEmptyAsNull))
        return out->setNull(cType == SQL_C_WCHAR ? 2 : 1);
      return convert(value + 4, static_cast<long>(bytes), kind);
    }
    case 11: case 104: {
      const int rc = or8RowIdText(value, length, rowIdText);
      if (rc == 2) return out->setNull(cType == SQL_C_WCHAR ? 2 : 1);
      if (rc) {
        addOdbcError(BASE_ERR_GENERAL);
        ZuErrorKeeper::appendTextToLastError(kRowIdFailed);
        return 1;
      }
      return convertColumnToC(this, n, cType, out, rowIdText, 18, IT_CHAR, 106);
    }
    case 112: case 113: case 114: {
      if (!forColumn) {
        addOdbcError(BASE_ERR_INVALID_ATTRIBUTE);
        return 1;
      }
      if (staticMode) {
        // The static cache holds the value's bytes behind their length.
        uint32_t bytes = 0;
        if (value) memcpy(&bytes, value, 4);
        return convert(value ? value + 4 : nullptr, static_cast<long>(bytes), oraType == 112 ? IT_CHAR : IT_BINARY);
      }
      // The first bytes only: character LOBs come as UTF-8.
      unsigned char first[kLobFirstBytes];
      uint32_t got = 0;
      bool more = false;
      if (readLobStart(n, oraType, value, first, &got, &more)) return 1;
      ZuErrorList* list = ZuErrorKeeper::getErrorList();
      const ZUSIZE_T before = list ? list->getCount() : 0;
      const int rc = oraType == 112 ? convertColumnToC(this, n, cType, out, first, got, IT_CHAR, 106)
                                    : convert(first, static_cast<long>(got), IT_BINARY);
      if (rc || !more) return rc;
      bool posted = false;
      for (ZUSIZE_T i = before; list && i < list->getCount(); i++) posted = posted || list->errorAt(i)->stateId == kTruncated;
      if (!posted) *addOdbcWarning(kTruncated) << static_cast<int32_t>(n);
      return 0;
    }
    default:
      addOdbcError(BASE_ERR_INVALID_ATTRIBUTE);
      return 1;
  }
}

int Or8Statement::readLobStart(uint16_t column, uint16_t oraType, const unsigned char* locator, unsigned char* out,
                               uint32_t* got, bool* more) {
  Or8IRDRecord* r = irdRecord(column);
  *got = 0;
  *more = false;
  if (!r || !r->lob || !locator) {
    addOdbcError(BASE_ERR_GENERAL, ORA_MSG_NO_CURSOR);
    return 1;
  }
  BaseStreamPools& pools = streamPools();
  auto* source = static_cast<ZuLobSource*>(pools.getSource(ZU_SOURCE_DRIVER));
  if (!source) return 1;
  int failed = source->reset(this, r->lob, locator, oraType == 112 ? static_cast<int32_t>(r->lob->codePage) : 0);
  if (!failed && oraType == 112) {
    source->codePage = 106;
    source->unitsPerRead = source->chunkSize / 3;
  }
  int again = 0;
  while (!failed && *got < kLobFirstBytes) {
    ZUSIZE_T piece = 0;
    again = 0;
    failed = source->getData(out + *got, kLobFirstBytes - *got, &piece, &again);
    *got += static_cast<uint32_t>(piece);
    if (!piece) break;
  }
  *more = !failed && again != 0;
  if (*more && oraType == 112) {
    // A character cut at the end of the room is left out whole.
    uint32_t back = 0;
    while (back < 3 && back < *got && (out[*got - 1 - back] & 0xC0) == 0x80) back++;
    if (back < *got) {
      const unsigned char lead = out[*got - 1 - back];
      const uint32_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (need > back + 1) *got -= back + 1;
    }
  }
  pools.freeSource(source, ZU_SOURCE_DRIVER);
  return failed ? 1 : 0;
}

// The server's DATE or TIMESTAMP bytes name a real date and time (the
// fraction of a TIMESTAMP below a second).
bool or8ValidDateBytes(const unsigned char* b, uint32_t length) {
  static const unsigned char kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (b[0] < 1 || b[0] > 199 || b[1] < 1 || b[1] > 199) return false;
  if (b[2] < 1 || b[2] > 12 || b[3] < 1 || b[3] > kDays[b[2] - 1]) return false;
  const int year = 100 * b[0] + b[1] - 10100;
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  if (b[2] == 2 && b[3] == 29 && year > 0 && !leap) return false;
  if (b[4] < 1 || b[4] > 24 || b[5] < 1 || b[5] > 60 || b[6] < 1 || b[6] > 60) return false;
  if (length >= 11) {
    const uint32_t ns = uint32_t(b[7]) << 24 | uint32_t(b[8]) << 16 | uint32_t(b[9]) << 8 | b[10];
    if (ns >= 1000000000u) return false;
  }
  return true;
}

int Or8Statement::timestampToC(uint16_t n, int16_t cType, const unsigned char* value, uint32_t length, int8_t hours,
                               int8_t minutes, BaseOutString* out) {
  if (length < 7) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  if (!or8ValidDateBytes(value, length)) {
    addOdbcError(BASE_ERR_INVALID_DATETIME);
    return 1;
  }
  SQL_TIMESTAMP_STRUCT ts = {};
  uint16_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t nanos = 0;
  processTimestamp(value, length, &ts.year, &month, &day, &hour, &minute, &second, &nanos, hours, minutes);
  ts.month = month;
  ts.day = day;
  ts.hour = hour;
  ts.minute = minute;
  ts.second = second;
  ts.fraction = nanos;
  // A DATE of the common era, checked above, is the timestamp structure as
  // it stands.
  if (cType == SQL_C_TYPE_TIMESTAMP && length == 7 && !hours && !minutes && ts.year >= 1 && out->buffer &&
      !generalConversionOnly) {
    memcpy(out->buffer, &ts, sizeof ts);
    out->setOdbcReturnLen(static_cast<SQLLEN>(sizeof ts));
    return 0;
  }
  return ::convertInternalToC(this, n, cType, out, &ts, sizeof ts, IT_TIMESTAMP);
}

int Or8Statement::getTimestampTZOffset(const unsigned char* value, int8_t* hours, int8_t* minutes, int useSession) {
  Or8Connection* c = oraConnection();
  uint32_t region = 0;
  if (useSession) {
    int isRegion = 0;
    if (c->getTZSessionRegion(&region, &isRegion)) return 1;
    if (!isRegion) return c->getTzSessionOffset(hours, minutes);
  } else if (value[11] < 128) {
    *hours = static_cast<int8_t>(value[11] - 20);
    *minutes = static_cast<int8_t>(value[12] - 60);
    return 0;
  } else {
    region = (value[11] & 127u) * 64u + (value[12] >> 2);
  }
  TZRType* zone = nullptr;
  if (c->getTzRegionTransitions(region, &zone) || !zone) return 1;
  if (!zone->transitions || !zone->transitions->getCount()) {
    // A region without transitions: its time is taken as UTC.
    *hours = *minutes = 0;
    return 0;
  }
  // The value's time in the stored form (hour and minute one above).
  const uint32_t year = 100u * value[0] + value[1] - 10100u;
  const uint64_t at = (((uint64_t{year} * 13 + value[2]) * 32 + value[3]) * 25 + value[4]) * 61 + value[5];
  const auto* pick = static_cast<const TZTransition*>(zone->transitions->at(0));
  for (ZUSIZE_T i = 0; i < zone->transitions->getCount(); i++) {
    const auto* t = static_cast<const TZTransition*>(zone->transitions->at(i));
    const uint64_t when = (((uint64_t{t->year} * 13 + t->month) * 32 + t->day) * 25 + t->hour) * 61 + t->minute;
    if (when > at) break;
    pick = t;
  }
  *hours = static_cast<int8_t>(pick->offsetHours);
  *minutes = static_cast<int8_t>(pick->offsetMinutes);
  return 0;
}

bool Or8Statement::valueCut(uint16_t column) const {
  return cutCodes && batchRow >= 0 && static_cast<uint32_t>(batchRow) < cutRows &&
         cutCodes[static_cast<size_t>(column - 1) * cutRows + static_cast<uint32_t>(batchRow)] == kTTCValueCut;
}

bool Or8Statement::shortCharacterValue(const Or8IRDRecord* r, int16_t cType, const void* buffer, SQLLEN room,
                                       const unsigned char** bytes, uint32_t* length) const {
  const uint16_t t = r->oraType;
  if (generalConversionOnly || (t != 1 && t != 96) || (cType != SQL_C_CHAR && cType != SQL_C_WCHAR) || !buffer ||
      room <= 0 || !r->curIndicator || *r->curIndicator == -1 || !r->curData || staticMode)
    return false;
  const Or8Connection* c = oraConnection();
  if (c->getDataActualLength || !asciiSuperset(r->codePage)) return false;
  const uint32_t returned = r->curLength ? *r->curLength : r->defineLength;
  uint32_t n = returned;
  // Cut to the column's length in characters as the streaming path cuts.
  if (r->codePage == 106 && r->length > 0 &&
      (r->charSetForm == 2 || (c->connData && (c->connData->dbCharSetId == 871 || c->connData->dbCharSetId == 873))))
    n = VELTR_utf8bytes(r->curData, n, static_cast<int32_t>(r->length));
  const auto fits = static_cast<uint64_t>(room);
  if (cType == SQL_C_CHAR ? uint64_t{n} >= fits : 2 * (uint64_t{n} + 1) > fits) return false;
  if (!allAscii(r->curData, n)) return false;
  *bytes = r->curData;
  *length = n;
  return true;
}

bool Or8Statement::writeShortText(int16_t cType, const char* text, uint32_t length, BaseOutString* out) const {
  if (!out->buffer || out->bufferLength <= 0) return false;
  const auto room = static_cast<uint64_t>(out->bufferLength);
  if (cType == SQL_C_CHAR) {
    if (length >= room || !asciiSuperset(oraConnection()->appCodePage)) return false;
    auto* to = static_cast<char*>(out->buffer);
    memcpy(to, text, length);
    to[length] = 0;
    out->setOdbcReturnLen(static_cast<SQLLEN>(length));
    return true;
  }
  if (cType != SQL_C_WCHAR || 2 * (uint64_t{length} + 1) > room || wideCodePage() != BASE_CP_UTF16LE) return false;
  auto* to = static_cast<unsigned char*>(out->buffer);
  for (uint32_t i = 0; i < length; i++) {
    to[2 * i] = static_cast<unsigned char>(text[i]);
    to[2 * i + 1] = 0;
  }
  to[2 * length] = to[2 * length + 1] = 0;
  out->setOdbcReturnLen(static_cast<SQLLEN>(2 * length));
  return true;
}

int Or8Statement::numberToC(uint16_t n, int16_t cType, int16_t sqlType, const unsigned char* value, uint32_t length,
                            BaseOutString* out, ZuErrorList* list) {
  auto convert = [&](const void* data, long bytes, InternalType type) {
    return ::convertInternalToC(this, n, cType, out, data, bytes, type);
  };
  const char len = static_cast<char>(length);
  switch (cType) {
    case SQL_C_UTINYINT: case SQL_C_USHORT: case SQL_C_ULONG: case SQL_C_UBIGINT:
    case SQL_C_STINYINT: case SQL_C_SSHORT: case SQL_C_SLONG: case SQL_C_SBIGINT:
    case SQL_C_TINYINT: case SQL_C_SHORT: case SQL_C_LONG: case SQL_C_BIT: {
      const bool asUnsigned =
          cType == SQL_C_UTINYINT || cType == SQL_C_USHORT || cType == SQL_C_ULONG || cType == SQL_C_UBIGINT;
      long long v = 0;
      const int16_t rc = NumberToBigInt(value, len, &v, asUnsigned ? 1 : 0);
      if (rc == -1426 || rc == -10) {
        addOdbcError(kOutOfRange);
        return 1;
      }
      // A whole value in the range of a signed target is stored as it is.
      if (rc == 0 && out->buffer && !generalConversionOnly &&
          (cType == SQL_C_SBIGINT || (cType == SQL_C_SLONG && v >= INT32_MIN && v <= INT32_MAX))) {
        if (cType == SQL_C_SBIGINT) {
          memcpy(out->buffer, &v, 8);
        } else {
          const auto v32 = static_cast<int32_t>(v);
          memcpy(out->buffer, &v32, 4);
        }
        out->setOdbcReturnLen(cType == SQL_C_SBIGINT ? 8 : 4);
        return 0;
      }
      if (convert(&v, 8, asUnsigned ? IT_UBIGINT : IT_SBIGINT)) return 1;
      if (rc == -99) addOdbcWarning(kFractionTruncated);
      return 0;
    }
    case SQL_C_CHAR: case SQL_C_WCHAR: {
      char text[TTC_NUMBER_TEXT_ROOM + 1];
      const bool wide = cType == SQL_C_WCHAR;
      const SQLLEN room = out->bufferLength;
      const uint32_t chars = static_cast<uint32_t>(wide ? (room > 0 ? room / 2 : 0) : (room > 0 ? room : 0));
      int16_t textLength = 0;
      int32_t full = 0;
      const Or8IRDRecord* r = irdRecord(n);
      const int16_t scale = sqlType == SQL_DOUBLE ? -127 : (r ? r->scale : -127);
      // The whole plain text, when it fits, is what the general conversion
      // would write after reading it back: it is written as it stands,
      // without that second pass.
      // Text that fits is also what formatting to the buffer's room gives,
      // so the general conversion takes it as it is.
      bool formatted = false;
      // A later piece of a cut text comes from the whole text at the read
      // offset, never from a text formatted to this buffer's room.
      const bool later = deliveredOffset > 0;
      if (!later && !generalConversionOnly && numericSqlType(sqlType) &&
          NumberToString(value, len, text, TTC_NUMBER_TEXT_ROOM, scale, &textLength, &full) == 0 &&
          textLength >= 0 && static_cast<uint32_t>(textLength) < chars) {
        formatted = true;
        if (!memchr(text, 'E', static_cast<size_t>(textLength)) &&
            !memchr(text, 'e', static_cast<size_t>(textLength)) &&
            writeShortText(cType, text, static_cast<uint32_t>(textLength), out))
          return 0;
      }
      int16_t rc = 0;
      if (!formatted) {
        textLength = 0;
        full = 0;
        // Never past text's room: a scale the server gives can pad a form
        // beyond any value of the column's precision.
        rc = NumberToString(value, len, text,
                            chars && !later ? std::min<uint32_t>(chars, TTC_NUMBER_TEXT_ROOM) : TTC_NUMBER_TEXT_ROOM,
                            scale, &textLength, &full);
        if (rc == -1426 || rc == -10) {
          addOdbcError(kOutOfRange);
          return 1;
        }
        // A plain text this buffer cuts is cut from the whole text, so the
        // pieces after it continue it.
        if (rc == 0 && !later && textLength >= 0 && static_cast<uint32_t>(textLength) >= chars)
          rc = NumberToString(value, len, text, TTC_NUMBER_TEXT_ROOM, scale, &textLength, &full);
      }
      if (textLength < 0) textLength = 0;
      const ZUSIZE_T before = list ? list->getCount() : 0;
      // Number text is ASCII: in an ASCII-based application page it needs
      // no transcoding.
      const int32_t app = oraConnection()->appCodePage;
      const long textPage = !wide && asciiSuperset(app) ? app : 106;
      // A floating-point column's NUMBER text is character data: the
      // framework's floating-point text rule would cut it at 22 characters.
      if (floatSqlType(sqlType) ? BaseConvertInternalToC(this, baseCvtSettings(this), SQL_VARCHAR,
                                                         static_cast<unsigned long>(textLength), 0, 0, cType, out, text,
                                                         textLength, IT_CHAR, textPage, nullptr)
                                : convertColumnToC(this, n, cType, out, text, textLength, IT_CHAR, textPage))
        return 1;
      if (rc == -99) {
        addOdbcWarning(kTruncated);
        out->setOdbcReturnLen(wide ? 2 * full : full);
        // The cut scientific form does not begin the whole text: the next
        // call starts past any whole text, so nothing follows it.
        consumed = 2 * TTC_NUMBER_TEXT_ROOM;
        return 0;
      }
      if (later || !list || list->getCount() == before ||
          list->errorAt(list->getCount() - 1)->stateId != kTruncated)
        return 0;
      // A cut text stands only when the integer digits and the point fit;
      // fewer is a value out of range.
      int32_t point = -1;
      for (int32_t i = 0; i < textLength && text[i] != 'E' && text[i] != 'e'; i++)
        if (text[i] == '.') {
          point = i;
          break;
        }
      if (point >= 0 && static_cast<uint32_t>(point + 1) < chars) return 0;
      ZuError* e = list->removeLastError();
      if (e && !e->isStatic()) delete e;
      addOdbcError(kOutOfRange);
      return 1;
    }
    case SQL_C_FLOAT: case SQL_C_DOUBLE: {
      double d = 0;
      NumberToDouble(value, len, &d);
      if (cType == SQL_C_DOUBLE && out->buffer && !generalConversionOnly) {
        memcpy(out->buffer, &d, 8);
        out->setOdbcReturnLen(8);
        return 0;
      }
      return convert(&d, 8, IT_DOUBLE);
    }
    case SQL_C_BINARY:
      if (sqlType == SQL_DOUBLE) {
        double d = 0;
        NumberToDouble(value, len, &d);
        return convert(&d, 8, IT_DOUBLE);
      }
      return convert(value, static_cast<long>(length), IT_BINARY);
    default: {
      InternalDecimal dec = {};
      uint32_t used = length;
      NumberToDecimal(value, &used, sqlType == SQL_DOUBLE ? 1 : 0, &dec);
      return convert(&dec, static_cast<long>(sizeof dec), IT_DECIMAL);
    }
  }
}

// ---- streaming ----

int Or8Statement::getBinaryCharacterData(uint16_t column, int16_t cType, ZuDataSink* sink, int* isNull,
                                         BaseIRDRecord*, ZuDataConverter** converter) {
  Or8Connection* c = oraConnection();
  *isNull = 0;
  *converter = nullptr;
  shortTextColumn = 0;
  // Catalog results and output parameters go through getData.
  if (prepareKind == PREP_CATALOG || outParamRow >= 0) return 0;
  if (!column || resultColumnCount == ColumnsUnknown || column > resultColumnCount || column > resultColumns) {
    addOdbcError(BASE_ERR_GENERAL, ORA_MSG_NO_CURSOR);
    return 1;
  }
  Or8IRDRecord* r = irdRecord(column);
  if (!r->curIndicator) {
    addOdbcError(BASE_ERR_GENERAL, ORA_MSG_NO_CURSOR);
    return 1;
  }
  const uint16_t t = r->oraType;
  // A value the protocol cut to its room goes through getData, which says
  // so; so does short ASCII text, which it writes whole in one pass.
  if (valueCut(column)) return 0;
  {
    const auto* memory = static_cast<const ZuMemorySink*>(sink);
    const unsigned char* bytes = nullptr;
    uint32_t length = 0;
    if (sink && sink->type == ZU_SINK_MEMORY &&
        shortCharacterValue(r, cType, memory->buffer, static_cast<SQLLEN>(memory->size), &bytes, &length)) {
      shortTextColumn = column;
      shortTextBytes = bytes;
      shortTextLength = length;
      return 0;
    }
  }
  const bool binaryData = t == 15 || t == 23 || t == 24 || t == 95 || t == 113 || t == 114;
  const bool lobData = t >= 112 && t <= 114 && !staticMode;
  int32_t from = binaryData ? 0 : r->codePage;
  const unsigned char* bytes = nullptr;
  uint32_t length = 0;
  ZuDataSource* held = nullptr;  // the column's own, never the converter's
  if (*r->curIndicator == -1) {
    if (c->treatEmptyAsNull) {
      *isNull = 1;
      return 0;
    }
  } else {
    const uint32_t returned = r->curLength ? *r->curLength : r->defineLength;
    switch (t) {
      case 1: case 9: case 96: case 181: case 15: case 23:
        bytes = r->curData;
        length = returned;
        break;
      case 97:
        bytes = r->curData;
        length = returned ? returned - 1 : 0;
        break;
      case 11: case 104: {
        const int rc = or8RowIdText(r->curData, returned, rowIdText);
        if (rc == 2) {
          *isNull = 1;
          return 0;
        }
        if (rc) {
          addOdbcError(BASE_ERR_GENERAL);
          ZuErrorKeeper::appendTextToLastError(kRowIdFailed);
          return 1;
        }
        bytes = reinterpret_cast<const unsigned char*>(rowIdText);
        length = 18;
        from = 106;
        break;
      }
      case 8: case 94: case 24: case 95:
        if (r->longHolder && !staticMode) {
          held = *r->longHolder;
          if (!held) {
            addOdbcError(BASE_ERR_GENERAL, ORA_MSG_NO_CURSOR);
            return 1;
          }
          held->reset();
          length = static_cast<uint32_t>(static_cast<ZuMultiMemorySource*>(held)->total);
        } else if (r->curData) {
          memcpy(&length, r->curData, 4);
          bytes = r->curData + 4;
        }
        break;
      case 112: case 113: case 114:
        if (!lobData) return 0;  // the cached bytes go through getData
        break;
      default:
        addOdbcError(BASE_ERR_INVALID_ATTRIBUTE);
        return 1;
    }
  }
  // Character values are cut to their column's length in characters, in
  // whatever multi-byte set the session's value is in (UTF-16 needs none).
  if ((t == 1 || t == 96) && from > 0 && !utf16Page(from) && r->length > 0 && bytes &&
      (r->charSetForm == 2 || c->characterLengths ||
       (c->connData && (c->connData->dbCharSetId == 871 || c->connData->dbCharSetId == 873)))) {
    if (from == 106)
      length = VELTR_utf8bytes(bytes, length, static_cast<int32_t>(r->length));
    else if (c->connData)
      VELTR_charBytes(bytes, &length, static_cast<int32_t>(r->length), c->connData->converter, from);
  }

  BaseStreamPools& pools = streamPools();
  const int32_t to = cType == SQL_C_CHAR ? c->appCodePage : cType == SQL_C_WCHAR ? wideCodePage() : 0;
  // Text in the application's page, or ASCII text between two ASCII-based
  // pages, is copied as it stands: a cut keeps whole characters and the
  // terminator. The length known ahead stays what transcoding would know.
  const bool sameBytes = !binaryData && cType == SQL_C_CHAR && from != to && bytes && asciiSuperset(from) &&
                         asciiSuperset(to) && allAscii(bytes, length);
  if (!binaryData && cType == SQL_C_CHAR && bytes && (from == to || sameBytes)) {
    auto* copy = static_cast<ZuSimpleCharConverter*>(pools.getDataConverter(ZU_CONVERT_SIMPLE_CHAR));
    if (!copy) return 1;
    if (copy->reset(bytes, length, sink, to, 1)) {
      copy->sink = nullptr;  // the caller's
      pools.freeConverter(copy, ZU_CONVERT_SIMPLE_CHAR);
      return 1;
    }
    copy->calculateSinkBytes(length, ZU_UNKNOWN_BYTES);
    if (sameBytes && (from == 106 || to == 106) && !c->getDataActualLength) copy->remainingBytes = ZU_UNKNOWN_BYTES;
    *converter = copy;
    return 0;
  }
  ZuDataSource* source = held;
  if (lobData && *r->curIndicator != -1) {
    if (!r->lob) {
      addOdbcError(BASE_ERR_GENERAL, ORA_MSG_NO_CURSOR);
      return 1;
    }
    auto* lob = static_cast<ZuLobSource*>(pools.getSource(ZU_SOURCE_DRIVER));
    if (!lob) return 1;
    if (lob->reset(this, r->lob, r->curData, t == 112 ? static_cast<int32_t>(r->lob->codePage) : 0)) {
      pools.freeSource(lob, ZU_SOURCE_DRIVER);
      return 1;
    }
    if (t == 112) from = lob->codePage;
    if (!lob->lobLength && c->treatEmptyAsNull) {
      pools.freeSource(lob, ZU_SOURCE_DRIVER);
      *isNull = 1;
      return 0;
    }
    source = lob;
  } else if (!source) {
    source = pools.getMemorySource(bytes, length);
    if (!source) return 1;
  }
  ZuDataConverter* made;
  // Text in the application's own page still goes through the character
  // converter: it ends each piece on a whole character and terminates it.
  if (binaryData || cType == SQL_C_BINARY || (from == to && cType != SQL_C_CHAR && cType != SQL_C_WCHAR)) {
    // Bytes as they are; binary data as hexadecimal text for the text types.
    const BinaryType form = !binaryData || cType == SQL_C_BINARY ? ZU_BINARY_RAW
                            : cType == SQL_C_WCHAR && to != 106 ? ZU_BINARY_WIDE_HEX
                                                                : ZU_BINARY_HEX;
    made = pools.getBinaryConverter(source, sink, form, cType == SQL_C_BINARY ? 0 : 1);
  } else {
    made = pools.getCharConverter(source, sink, from == 1013 ? 1013 : from, to, 1);
  }
  if (!made) {
    if (source != held) pools.freeSource(source, source->type);
    return 1;
  }
  if (held) made->keepSource = 1;
  if (!lobData) made->calculateSinkBytes(length, ZU_UNKNOWN_BYTES);
  *converter = made;
  return 0;
}
