// Static cursors the driver cannot offer: execute reads the whole result
// once through the forward-only row hook and keeps every cell, already in
// internal form, in the statement's five spools. Scrolling and get data
// then read the spools and never reach the driver.
#include <cstring>

#include "basecvt.h"
#include "basecvtc.h"
#include "basecvtnum.h"
#include "basestmt.h"
#include "basestr.h"
#include "zudatastream.h"
#include "zumemory.h"

namespace {
// The spools by role; cell n = (row - 1) x columns + (column - 1).
// lengths, offsets and types hold 4 bytes a cell at 4n, cuts 1 byte at n,
// data the values one after the other.
enum SpoolRole { kLengths = 0, kData = 1, kOffsets = 2, kTypes = 3, kCuts = 4 };
const uint32_t kNullCell = 0xFFFFFFFFu;
const uint32_t kDefaultLongLimit = 4096, kLeastLongLimit = 80;
const uint16_t kWarnTruncated = 4, kWarnGeneral = 60;
const uint16_t kMsgValueCut = 6096;
const uint16_t kStatusNoRow = 3;
const int32_t kUtf8 = 106;
// Offsets of the spools are 32-bit.
const uint64_t kSpoolEnd = 0x100000000ull;

ZuErrorList* currentList() { return ZuErrorKeeper::getErrorList(); }
ZUSIZE_T diagnosticCount() {
  ZuErrorList* l = currentList();
  return l ? l->getCount() : 0;
}
// What was posted since before goes: values read for the cache warn no one.
void dropDiagnosticsSince(ZUSIZE_T before) {
  ZuErrorList* l = currentList();
  while (l && l->getCount() > before) {
    ZuError* e = l->removeLastError();
    if (!e) break;
    if (!e->isStatic()) delete e;
  }
}

// The longest value a cell keeps (a connection whose keys were never read
// has 0).
uint32_t longValueLimit(const BaseConnection* c) {
  const uint32_t n = c->staticCursorLongColBuffLen;
  if (n == 0) return kDefaultLongLimit;
  return n < kLeastLongLimit ? kLeastLongLimit : n;
}

// Offsets past 4 GiB cannot be stored in the 4-byte entries: the cache
// fails as a full store rather than wrapping.
int spoolWrite(ZuTmpFile& spool, uint64_t offset, const void* data, uint32_t length) {
  if (offset + length > kSpoolEnd) {
    addError(ZU_ERR_STORE_FULL);
    return 1;
  }
  return spool.tmpWrite(static_cast<ZUSIZE_T>(offset), data, length);
}
int spoolRead(ZuTmpFile& spool, uint64_t offset, void* buffer, uint32_t length) {
  if (offset + length > kSpoolEnd) {
    addError(ZU_ERR_STORE_FULL);
    return 1;
  }
  return spool.tmpRead(static_cast<ZUSIZE_T>(offset), buffer, length);
}

// The internal type a default C type caches as; false for none.
bool internalTypeOf(SQLSMALLINT cType, unsigned int isUnsigned, InternalType* type, uint32_t* fixedLength) {
  *fixedLength = 0;
  switch (cType) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
      *type = IT_CHAR;
      return true;
    case SQL_C_BINARY:
      *type = IT_BINARY;
      return true;
    case SQL_C_GUID:
      *type = IT_GUID;
      *fixedLength = 16;
      return true;
    case SQL_C_NUMERIC:
      *type = IT_DECIMAL;
      *fixedLength = 88;
      return true;
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE:
      *type = IT_DOUBLE;
      *fixedLength = 8;
      return true;
    case SQL_C_TYPE_DATE:
      *type = IT_DATE;
      *fixedLength = 6;
      return true;
    case SQL_C_TYPE_TIME:
      *type = IT_TIME;
      *fixedLength = 6;
      return true;
    case SQL_C_TYPE_TIMESTAMP:
      *type = IT_TIMESTAMP;
      *fixedLength = 16;
      return true;
    default:
      if (cType >= SQL_C_INTERVAL_YEAR && cType <= SQL_C_INTERVAL_MINUTE_TO_SECOND) {
        *type = IT_CHAR;
        return true;
      }
      *type = baseNumberOfCType(cType, isUnsigned);
      return *type != static_cast<InternalType>(-1);
  }
}

// A value cut to the limit ends on a whole character, so that the
// conversion to the column's code page sees no broken sequence.
uint32_t wholeCharacters(SQLSMALLINT cType, int32_t codePage, const unsigned char* data, uint32_t length) {
  if (cType == SQL_C_WCHAR && codePage != kUtf8) {
    length &= ~1u;
    // A high surrogate without its partner.
    if (codePage == BASE_CP_UTF16LE && length >= 2 && (data[length - 1] & 0xFC) == 0xD8) length -= 2;
    return length;
  }
  if (cType != SQL_C_CHAR && cType != SQL_C_WCHAR) {
    return length;
  }
  if (codePage != kUtf8 || length == 0) return length;
  uint32_t start = length;
  while (start > 0 && (data[start - 1] & 0xC0) == 0x80) start--;
  if (start == 0) return length;
  const unsigned char lead = data[start - 1];
  const uint32_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return length - (start - 1) >= need ? length : start - 1;
}

// The row the statement stands on, when it has a cell.
bool currentCell(const BaseStatement* s, uint16_t column, uint64_t* cell) {
  if (!(s->stmtFlags & BaseStatement::RowNumberValid)) return false;
  const uint64_t row = static_cast<uint64_t>(s->currentRow) + s->rowInRowset;
  if (row == 0 || row > s->staticRows || column == 0 || column > s->resultColumns) return false;
  *cell = (row - 1) * s->resultColumns + (column - 1);
  return true;
}
}  // namespace

int BaseStatement::cacheStaticRows() {
  staticRows = 0;
  for (ZuTmpFile& spool : spools) spool.tmpTruncate(1);
  if (!staticCursorEmulated()) return 0;
  // Cells are addressed by row number: a driver that keeps none would read
  // row 0, which has no cell.
  if (!(stmtFlags & RowNumberValid)) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  const uint32_t limit = longValueLimit(connection);
  const uint64_t valueSize = uint64_t(limit) + 8, convertedSize = 3 * uint64_t(limit) + 1;
  if (convertedSize + 8 > 0xFFFFFFFFu) {
    ramAddMemoryError();
    return 1;
  }
  unsigned char* value = static_cast<unsigned char*>(ramMalloc(static_cast<size_t>(valueSize)));
  unsigned char* converted = value ? static_cast<unsigned char*>(ramMalloc(static_cast<size_t>(convertedSize))) : nullptr;
  if (!converted) {
    ramFree(value);
    ramAddMemoryError();
    return 1;
  }
  SQLINTEGER reported = 0, nullFlag = 0;
  BaseOutString out(value, static_cast<SQLINTEGER>(valueSize), &reported, &nullFlag);
  const uint16_t columns = resultColumns;
  uint64_t rows = 0, dataOffset = 0, cell = 0;
  int failed = 0;
  while (!failed) {
    if (options.maxRows && rows >= options.maxRows) break;
    uint16_t eof = 0;
    // A driver that went pending finishes the row on the next call.
    do {
      failed = fetchRow(&eof);
    } while (!failed && (stmtFlags & AsyncPending));
    if (failed || eof) break;
    rows++;
    for (uint16_t c = 1; c <= columns && !failed; c++, cell++) {
      resetGetDataState();
      out.bufferLength = static_cast<SQLLEN>(valueSize);
      reported = 0;
      SQLLEN length = 0;
      InternalType type = IT_CHAR;
      unsigned char cut = 0;
      if (getDataAsInternal(c, &out, converted, convertedSize, &length, &type, &cut)) {
        failed = 1;
        break;
      }
      const uint32_t stored = length < 0 ? kNullCell : static_cast<uint32_t>(length);
      const uint32_t bytes = length < 0 ? 0 : stored;
      const uint32_t offset32 = static_cast<uint32_t>(dataOffset);
      const int32_t type32 = type;
      // An empty cell at the very end stores a wrapped offset it never reads.
      if (spoolWrite(spools[kLengths], 4 * cell, &stored, 4) ||
          (bytes && spoolWrite(spools[kData], dataOffset, converted, bytes)) ||
          spoolWrite(spools[kOffsets], 4 * cell, &offset32, 4) || spoolWrite(spools[kTypes], 4 * cell, &type32, 4) ||
          spoolWrite(spools[kCuts], cell, &cut, 1)) {
        failed = 1;
        break;
      }
      dataOffset += bytes;
    }
  }
  ramFree(value);
  ramFree(converted);
  resetGetDataState();
  if (failed || rows > 0xFFFFFFFFu) {
    if (!failed) addError(ZU_ERR_STORE_FULL);
    return 1;
  }
  staticRows = static_cast<uint32_t>(rows);
  errorList.cursorRowCount = static_cast<SQLLEN>(rows);
  // Positioning from the end counts the cache, not what the driver has now.
  cachedRowCount = static_cast<SQLLEN>(rows);
  stmtFlags &= ~RecomputeRowCount;
  return 0;
}

int BaseStatement::getDataAsInternal(uint16_t column, BaseOutString* out, unsigned char* buffer, SQLULEN bufferSize,
                                     SQLLEN* length, InternalType* type, unsigned char* cut) {
  BaseIRDRecord* rec = ird ? static_cast<BaseIRDRecord*>(ird->record(column)) : nullptr;
  if (!rec) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  const SQLSMALLINT cType = BaseMapSqlTypeToCType(rec->type, 0);
  const unsigned int isUnsigned = (rec->flags & BaseRecord::FlagUnsigned) ? 1 : 0;
  uint32_t fixedLength = 0;
  if (!internalTypeOf(cType, isUnsigned, type, &fixedLength)) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  out->cpType = cType == SQL_C_WCHAR ? static_cast<zuCPType>(appUnicodeType) : static_cast<zuCPType>(1);
  *cut = 0;
  const ZUSIZE_T before = diagnosticCount();
  if (getData(column, cType, out)) return 1;
  dropDiagnosticsSince(before);
  SQLLEN reported = out->getOdbcReturnLen(0);
  if (reported == SQL_NULL_DATA) {
    *length = -1;
    return 0;
  }
  const uint32_t limit = longValueLimit(connection);
  if (reported == SQL_NO_TOTAL || reported > static_cast<SQLLEN>(limit)) {
    reported = wholeCharacters(cType, cType == SQL_C_WCHAR ? wideCodePage() : connection->appCodePage,
                               static_cast<const unsigned char*>(out->buffer), limit);
    *cut = 1;
  }
  if (reported < 0) reported = 0;
  const bool interval = cType >= SQL_C_INTERVAL_YEAR && cType <= SQL_C_INTERVAL_MINUTE_TO_SECOND;
  uint64_t size = static_cast<uint64_t>(rec->precision > rec->length ? rec->precision : rec->length);
  if (cType == SQL_C_CHAR)
    size *= static_cast<uint64_t>(connection->appCodePageMaxBytes > 0 ? connection->appCodePageMaxBytes : 1);
  else if (cType == SQL_C_WCHAR)
    size *= wideCodePage() == kUtf8 ? 3 : 2;
  else if (!interval)
    size *= 3;
  long written = 0;
  const ZUSIZE_T beforeConversion = diagnosticCount();
  if (convertCToInternal(this, baseCvtSettings(this), cType, static_cast<unsigned long>(size), rec->scale,
                         static_cast<unsigned short>(isUnsigned), out->buffer, static_cast<long>(reported), rec->type,
                         *type, rec->codePage ? rec->codePage : connection->appCodePage, buffer, &written,
                         static_cast<unsigned long>(bufferSize), 0))
    return 1;
  dropDiagnosticsSince(beforeConversion);
  *length = written ? static_cast<SQLLEN>(written) : static_cast<SQLLEN>(fixedLength);
  return 0;
}

int BaseStatement::fetchStaticRow(SQLULEN row, uint16_t* status, uint16_t) {
  *status = row == 0 || row > staticRows ? kStatusNoRow : 0;
  return 0;
}

int BaseStatement::getStaticData(uint16_t column, int16_t cType, BaseOutString* out) {
  uint64_t cell = 0;
  if (!currentCell(this, column, &cell)) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  uint32_t length = 0;
  if (spoolRead(spools[kLengths], 4 * cell, &length, 4)) return 1;
  if (length == kNullCell) {
    const short charSize = cType == SQL_C_CHAR    ? 1
                           : cType == SQL_C_WCHAR ? (wideCodePage() == BASE_CP_UTF16LE ? 2 : 1)
                                                  : 0;
    return out->setNull(charSize);
  }
  uint32_t offset = 0;
  int32_t type = 0;
  if (spoolRead(spools[kOffsets], 4 * cell, &offset, 4) || spoolRead(spools[kTypes], 4 * cell, &type, 4)) return 1;
  // Short values are read on the stack: scrolling allocates nothing.
  unsigned char local[256];
  unsigned char* data = local;
  if (length + 8 > sizeof local) {
    data = static_cast<unsigned char*>(ramMalloc(size_t(length) + 8));
    if (!data) {
      ramAddMemoryError();
      return 1;
    }
  }
  const ZUSIZE_T before = diagnosticCount();
  int failed = spoolRead(spools[kData], offset, data, length) ||
               convertInternalToC(this, column, cType, out, data, static_cast<long>(length),
                                  static_cast<InternalType>(type));
  if (data != local) ramFree(data);
  if (failed) return 1;
  ZuErrorList* list = currentList();
  if (list && list->getCount() > before) {
    const ZuError* last = list->errorAt(list->getCount() - 1);
    if (!(last->flags & ZuError::Warning) || last->stateId == kWarnTruncated) return 0;
  }
  unsigned char cut = 0;
  if (spoolRead(spools[kCuts], cell, &cut, 1)) return 1;
  if (cut) *addOdbcWarning(kWarnGeneral, kMsgValueCut) << static_cast<uint32_t>(column);
  return 0;
}
