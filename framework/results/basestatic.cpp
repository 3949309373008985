// Static cursors the driver cannot offer: execute reads the whole result
// once through the forward-only row hook and keeps every cell, already in
// internal form, in the statement's cache (one record a row, in memory up
// to a budget, the rest in a private spill file). Scrolling and get data
// then read the cache and never reach the driver.
#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "basecvt.h"
#include "basecvtc.h"
#include "basecvtnum.h"
#include "basestmt.h"
#include "basestr.h"
#include "bosfile.h"
#include "zudatastream.h"
#include "zumemory.h"

namespace {
const uint32_t kDefaultLongLimit = 4096, kLeastLongLimit = 80;
const uint16_t kWarnTruncated = 4, kWarnGeneral = 60;
const uint16_t kMsgValueCut = 6096;
const uint16_t kStatusNoRow = 3;
const int32_t kUtf8 = 106;
// A file operation failed.
const uint16_t kErrFileOperation = 1505;
// Spilled rows are written in pieces of this size.
const uint64_t kSpillChunk = 65536;
// One system call moves at most this much.
const uint64_t kLargestTransfer = 0x40000000u;
// The converters read values through their own room past the end, as
// they did when every value was copied out first.
const uint64_t kValueSlack = 8;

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

// *block holds at least need bytes afterwards, doubling from least; a cap
// at or above need bounds the doubling.
int growBlock(unsigned char** block, uint64_t* capacity, uint64_t need, uint64_t least, uint64_t cap = 0) {
  if (need <= *capacity) return 0;
  uint64_t size = *capacity ? *capacity : least;
  while (size < need) size *= 2;
  if (cap >= need && size > cap) size = cap;
  void* grown = size <= SIZE_MAX ? ramRealloc(*block, static_cast<size_t>(size)) : nullptr;
  if (!grown) {
    ramAddMemoryError();
    return 1;
  }
  *block = static_cast<unsigned char*>(grown);
  *capacity = size;
  return 0;
}
}  // namespace

// ---------------------------------------------------------------- the cache

BaseStaticCache::~BaseStaticCache() { clear(); }

void BaseStaticCache::clear() {
  ramFree(starts);
  ramFree(memory);
  ramFree(build);
  ramFree(spillBuffer);
  ramFree(loaded);
  starts = nullptr;
  memory = build = spillBuffer = loaded = nullptr;
  startsCapacity = 0;
  memoryUsed = memoryCapacity = buildCapacity = loadedCapacity = 0;
  rows = memoryRows = loadedRow = 0;
  if (spillHandle > 0) bosFileClose(spillHandle);
  spillHandle = 0;
  if (spillName) {
    bosFileDelete(spillName);
    ramFree(spillName);
    spillName = nullptr;
  }
  spillEnd = spillWritten = 0;
}

unsigned char* BaseStaticCache::buildArea(uint64_t size) {
  if (size > AddressEnd) {
    addError(ZU_ERR_STORE_FULL);
    return nullptr;
  }
  return growBlock(&build, &buildCapacity, size ? size : 1, 4096) ? nullptr : build;
}

int BaseStaticCache::append(uint64_t size) {
  // The whole cache is addressed with 32-bit offsets: past them it fails as
  // a full store rather than wrapping.
  if (rows == 0xFFFFFFFFu || memoryUsed + spillEnd + size > AddressEnd) {
    addError(ZU_ERR_STORE_FULL);
    return 1;
  }
  if (rows == startsCapacity) {
    uint64_t bytes = uint64_t(startsCapacity) * sizeof(uint32_t);
    unsigned char* block = reinterpret_cast<unsigned char*>(starts);
    if (growBlock(&block, &bytes, bytes + sizeof(uint32_t), 4096)) return 1;
    starts = reinterpret_cast<uint32_t*>(block);
    startsCapacity = static_cast<uint32_t>(bytes / sizeof(uint32_t));
  }
  // Memory holds the first rows only: a row that does not fit sends it and
  // every later one to the file.
  if (memoryRows == rows && memoryUsed + size <= budget) {
    if (growBlock(&memory, &memoryCapacity, memoryUsed + size + kValueSlack, 65536, budget + kValueSlack)) return 1;
    memcpy(memory + memoryUsed, build, static_cast<size_t>(size));
    starts[rows] = static_cast<uint32_t>(memoryUsed);
    memoryUsed += size;
    memoryRows++;
  } else {
    const uint64_t at = spillEnd;
    if (spillWrite(build, size)) return 1;
    starts[rows] = static_cast<uint32_t>(at);
  }
  rows++;
  return 0;
}

int BaseStaticCache::openSpill() {
  if (spillHandle > 0) return 0;
  char* name = static_cast<char*>(ramMalloc(BOS_NAME_SIZE + 1));
  if (!name) {
    ramAddMemoryError();
    return 1;
  }
  name[0] = 0;
  int fd = 0;
  // Exclusive, owner-only, in the private temporary directory.
  if (bosFileOpen(name, BOS_OPEN_TEMP | BOS_OPEN_READWRITE, &fd)) {
    ramFree(name);
    return 1;
  }
  spillName = name;
  spillHandle = fd;
  return 0;
}

int BaseStaticCache::flushSpill() {
  uint64_t waiting = spillEnd - spillWritten;
  if (!waiting) return 0;
  if (bosFileWrite(spillHandle, static_cast<int64_t>(spillWritten), spillBuffer, static_cast<uint32_t>(waiting)))
    return 1;
  spillWritten = spillEnd;
  return 0;
}

int BaseStaticCache::spillWrite(const unsigned char* data, uint64_t size) {
  if (openSpill()) return 1;
  if (spillEnd - spillWritten + size > kSpillChunk && flushSpill()) return 1;
  if (size >= kSpillChunk) {
    // A long record goes straight to the file.
    for (uint64_t done = 0; done < size;) {
      const uint64_t n = size - done < kLargestTransfer ? size - done : kLargestTransfer;
      if (bosFileWrite(spillHandle, static_cast<int64_t>(spillWritten), data + done, static_cast<uint32_t>(n)))
        return 1;
      spillWritten += n;
      done += n;
    }
    spillEnd = spillWritten;
    return 0;
  }
  uint64_t capacity = spillBuffer ? kSpillChunk : 0;
  if (growBlock(&spillBuffer, &capacity, kSpillChunk, kSpillChunk)) return 1;
  memcpy(spillBuffer + (spillEnd - spillWritten), data, static_cast<size_t>(size));
  spillEnd += size;
  return 0;
}

const unsigned char* BaseStaticCache::record(uint32_t row, uint32_t* size) {
  *size = 0;
  if (row == 0 || row > rows) {
    addOdbcError(BASE_ERR_GENERAL);
    return nullptr;
  }
  const uint64_t start = starts[row - 1];
  if (row <= memoryRows) {
    *size = static_cast<uint32_t>((row < memoryRows ? starts[row] : memoryUsed) - start);
    return memory + start;
  }
  const uint64_t end = row < rows ? starts[row] : spillEnd;
  const uint64_t length = end - start;
  if (row == loadedRow) {
    *size = static_cast<uint32_t>(length);
    return loaded;
  }
  if (end > spillWritten && flushSpill()) return nullptr;
  loadedRow = 0;
  if (growBlock(&loaded, &loadedCapacity, length + kValueSlack, 4096)) return nullptr;
  spillReads++;
  for (uint64_t done = 0; done < length;) {
    const uint64_t n = length - done < kLargestTransfer ? length - done : kLargestTransfer;
    const ssize_t got = pread(spillHandle, loaded + done, static_cast<size_t>(n), static_cast<off_t>(start + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      bosMapError(errno, static_cast<const char*>(nullptr));
      return nullptr;
    }
    // Every record lies wholly inside the file: a short one lost its end.
    if (got == 0) {
      addError(kErrFileOperation);
      return nullptr;
    }
    done += static_cast<uint64_t>(got);
  }
  loadedRow = row;
  *size = static_cast<uint32_t>(length);
  return loaded;
}

// ---------------------------------------------------------------- the cursor

namespace {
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

// The row the statement stands on, when it has a cell in column.
bool currentCachedRow(const BaseStatement* s, uint16_t column, uint32_t* row) {
  if (!(s->stmtFlags & BaseStatement::RowNumberValid)) return false;
  const uint64_t r = static_cast<uint64_t>(s->currentRow) + s->rowInRowset;
  if (r == 0 || r > s->staticRows || column == 0 || column > s->resultColumns) return false;
  *row = static_cast<uint32_t>(r);
  return true;
}
}  // namespace

int BaseStatement::cacheStaticRows() {
  staticRows = 0;
  staticCache.clear();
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
  const uint64_t entries = uint64_t(columns) * sizeof(BaseStaticCache::Cell);
  uint64_t rows = 0;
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
    // The row's record: its cell entries, then the values one after the other.
    unsigned char* record = staticCache.buildArea(entries);
    uint64_t size = entries;
    for (uint16_t c = 1; c <= columns && record; c++) {
      resetGetDataState();
      out.bufferLength = static_cast<SQLLEN>(valueSize);
      reported = 0;
      SQLLEN length = 0;
      InternalType type = IT_CHAR;
      unsigned char cut = 0;
      if (getDataAsInternal(c, &out, converted, convertedSize, &length, &type, &cut)) {
        record = nullptr;
        break;
      }
      const uint32_t bytes = length < 0 ? 0 : static_cast<uint32_t>(length);
      // A record past 4 GiB wraps its offsets here: append refuses it.
      const BaseStaticCache::Cell entry = {static_cast<uint32_t>(size),
                                           length < 0 ? BaseStaticCache::NullLength : bytes,
                                           static_cast<int16_t>(type), cut, 0};
      if (bytes) {
        record = staticCache.buildArea(size + bytes);
        if (!record) break;
        memcpy(record + size, converted, bytes);
      }
      memcpy(record + (c - 1) * sizeof entry, &entry, sizeof entry);
      size += bytes;
    }
    if (!record || staticCache.append(size)) failed = 1;
  }
  if (!failed && staticCache.finish()) failed = 1;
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
  uint32_t row = 0;
  if (!currentCachedRow(this, column, &row)) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  uint32_t size = 0;
  const unsigned char* record = staticCache.record(row, &size);
  if (!record) return 1;
  BaseStaticCache::Cell entry;
  memcpy(&entry, record + (column - 1) * sizeof entry, sizeof entry);
  if (entry.length == BaseStaticCache::NullLength) {
    const short charSize = cType == SQL_C_CHAR    ? 1
                           : cType == SQL_C_WCHAR ? (wideCodePage() == BASE_CP_UTF16LE ? 2 : 1)
                                                  : 0;
    return out->setNull(charSize);
  }
  const ZUSIZE_T before = diagnosticCount();
  if (convertInternalToC(this, column, cType, out, record + entry.offset, static_cast<long>(entry.length),
                         static_cast<InternalType>(entry.type)))
    return 1;
  ZuErrorList* list = currentList();
  if (list && list->getCount() > before) {
    const ZuError* last = list->errorAt(list->getCount() - 1);
    if (!(last->flags & ZuError::Warning) || last->stateId == kWarnTruncated) return 0;
  }
  if (entry.cut) *addOdbcWarning(kWarnGeneral, kMsgValueCut) << static_cast<uint32_t>(column);
  return 0;
}
