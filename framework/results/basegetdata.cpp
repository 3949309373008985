// Get data: one column of the current row into the application's buffer,
// piece by piece; long character and binary values are streamed through a
// converter the statement keeps between calls.
#include <cstdio>

#include "basecatalog.h"
#include "basecvt.h"
#include "basecvtc.h"
#include "basecvtnum.h"
#include "basesqlclass.h"
#include "basestmt.h"
#include "basestr.h"
#include "boscatalog.h"
#include "zumemory.h"
#include "zutmpstream.h"

// Delivers one column of the current row into the application's buffer, over as many calls as the
// value needs. SQLGetData checks the cursor, the column and the order of calls, decides whether
// the call continues the last column, and goes either through baseGetData (catalog results,
// workarounds, the length limit) or straight to deliverPiece. deliverPiece drives a converter kept
// in pendingConverter or calls the driver's getData. The position between calls lives in the
// statement (getDataColumn, getDataCType, getDataExhausted, deliveredOffset, outputTotal) and
// starts over when another column is read. A truncation warning at the end of the error list tells
// SQLGetData that more of the value remains.
extern const char* BZUHINST;

namespace {
const SQLULEN kAfterLast = 0xFFFFFFFFu;
enum : uint16_t {
  kWarnTruncated = 4,
  kErrColumn = 19,
  kErrCursorState = 44,
  kWarnGeneral = 60,
  kErrTypeChanged = 62,
  kErrCursorPosition = 99
};
const uint16_t kMsgZeroBuffer = 6008;
const uint16_t kMsgColumnNumber = 6072;
const uint16_t kMsgIncomplete = 6096;
const int16_t kCatalogWide = 32767;
// WORKAROUNDS and WORKAROUNDS2 bits read here.
const uint32_t kWaCatalogNull = 0x2, kWaStatisticsNull = 0x10, kWaEmptyIsNull = 0x80;
const uint32_t kWa2ZeroBuffer = 0x100, kWa2EmptyIsByte = 0x1000;
const uint32_t kMaskDriverBookmarks = 1u << 6;

bool isLong(int16_t t) { return t == SQL_LONGVARCHAR || t == SQL_WLONGVARCHAR || t == SQL_LONGVARBINARY; }
bool isBinary(int16_t t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }
bool isText(int16_t c) { return c == SQL_C_CHAR || c == SQL_C_WCHAR; }

ZuErrorList* currentList() { return ZuErrorKeeper::getErrorList(); }
// This runs for every SQLGetData.
bool lastIsTruncation(ZuErrorList* l) {
  // Needs a list without errors whose newest entry is the truncation; an earlier truncation does
  // not count.
  const ZUSIZE_T n = l ? l->getCount() : 0;
  return n && l->isWarningOnly() && l->errorAt(n - 1)->stateId == kWarnTruncated;
}
bool lastIsTruncation() { return lastIsTruncation(currentList()); }

// The truncation warning of a streamed piece, " Column: n" appended.
void warnTruncatedPiece(uint16_t column) {
  // Posted before the text is loaded, so the warning stands without its column number when the
  // message cannot be read.
  ZuError* e = addOdbcWarning(kWarnTruncated);
  unsigned short format[64];
  if (!e || LoadStringW(BZUHINST, kMsgColumnNumber, format, 64) < 1) return;
  unsigned short text[96];
  size_t n = 0;
  // The bound of 80 leaves room for the number: a 16-bit column has at most 5 digits, so n ends at
  // 84 at most and the closing zero still fits into 96 units.
  for (size_t i = 0; format[i] && n < 80; i++) {
    if (format[i] == '%' && format[i + 1] == 'd' && format[i + 2] == '1') {
      char digits[8];
      int len = snprintf(digits, sizeof digits, "%u", column);
      for (int k = 0; k < len; k++) text[n++] = static_cast<unsigned char>(digits[k]);
      // Together with the loop's own step this passes the three units of the placeholder: "%d1"
      // for column 12 becomes "12".
      i += 2;
    } else {
      text[n++] = format[i];
    }
  }
  text[n] = 0;
  e->appendText(text);
}
}  // namespace

// Takes the statement's get-data position aside, so that other reads can use the statement until
// the destructor puts it back. The value buffer and the converter move with it and belong to this
// object meanwhile.
BaseGetDataPosition::BaseGetDataPosition(BaseStatement* st)
    : s(st),
      column(st->getDataColumn),
      cType(st->getDataCType),
      exhausted(st->getDataExhausted),
      converted(st->convertedValue),
      convertedCapacity(st->convertedCapacity),
      convertedLength(st->convertedLength),
      consumed(st->consumed),
      delivered(st->deliveredOffset),
      total(st->outputTotal),
      converter(st->pendingConverter),
      converterType(st->pendingConverterType) {
  st->getDataColumn = 0;
  st->getDataCType = 0;
  st->getDataExhausted = 0;
  // Cleared because the buffer is now held here; a pointer left behind would let the statement
  // reuse or free the saved value.
  st->convertedValue = nullptr;
  st->convertedCapacity = 0;
  st->convertedLength = -1;
  st->consumed = st->deliveredOffset = st->outputTotal = 0;
  st->pendingConverter = nullptr;
}

BaseGetDataPosition::~BaseGetDataPosition() {
  // What was read in between has its own converter and buffer. Both go first, since the
  // assignments below overwrite the pointers to them.
  s->releasePendingConverter();
  ramFree(s->convertedValue);
  s->getDataColumn = column;
  s->getDataCType = cType;
  s->getDataExhausted = exhausted;
  s->convertedValue = converted;
  s->convertedCapacity = convertedCapacity;
  s->convertedLength = convertedLength;
  s->consumed = consumed;
  s->deliveredOffset = delivered;
  s->outputTotal = total;
  s->pendingConverter = converter;
  s->pendingConverterType = converterType;
}

// Forgets the position within a column. The buffer in convertedValue keeps its memory; only its
// length is marked as unset with -1.
void BaseStatement::resetGetDataState() {
  getDataColumn = 0;
  getDataCType = 0;
  getDataExhausted = 0;
  convertedLength = -1;
  consumed = deliveredOffset = outputTotal = 0;
  // Tested here: this runs before every bound cell, and mostly none is pending.
  if (pendingConverter) releasePendingConverter();
}

int BaseStatement::getBinaryCharacterData(uint16_t, int16_t, ZuDataSink*, int* isNull, BaseIRDRecord*,
                                          ZuDataConverter**) {
  *isNull = 0;
  // Reached when the connection claims capStreamLongData but nothing else implements the call;
  // deliverPiece takes the 1 as a failed delivery.
  addOdbcError(BASE_ERR_INVALID_ATTRIBUTE);
  return 1;
}

namespace {
// The size of one character that setNull is given: 2 for wide text in UTF-16, 1 for narrow text or
// wide text in another code page, 0 for types that are not text.
short charSizeOf(const BaseStatement* s, int16_t cType) {
  if (cType == SQL_C_CHAR) return 1;
  if (cType == SQL_C_WCHAR) return s->wideCodePage() == BASE_CP_UTF16LE ? 2 : 1;
  return 0;
}


// Aims the sink at this call's buffer. The counters must restart with it, because deliverPiece
// reads used and truncated as the result of this piece alone; a negative buffer length counts as
// no room.
void pointSink(ZuMemorySink* sink, BaseOutString* out) {
  sink->buffer = static_cast<unsigned char*>(out->buffer);
  sink->size = out->bufferLength > 0 ? static_cast<ZUSIZE_T>(out->bufferLength) : 0;
  sink->used = 0;
  sink->truncated = 0;
}

// Measures the whole value into a temporary file, which the converter then
// reads instead of its source. 0, or 1 with what was taken released.
int measureExactly(BaseStatement* s, ZuDataConverter* conv) {
  BaseStreamPools& pools = s->streamPools();
  ZuDataSink* spill = pools.getSink(ZU_SINK_TMPFILE);
  ZuDataSource* spillSource = spill ? pools.getSource(ZU_SOURCE_TMPFILE) : nullptr;
  if (!spillSource) {
    if (spill) pools.freeSink(spill, ZU_SINK_TMPFILE);
    return 1;
  }
  // Receives the source the converter gave up for the temporary file; it is returned to the pool
  // here, as the converter no longer holds it.
  ZuDataSource* old = nullptr;
  const int rc = conv->calculateSinkBytes(static_cast<ZuTmpFileSink*>(spill),
                                          static_cast<ZuTmpFileSource*>(spillSource), &old);
  pools.freeSink(spill, ZU_SINK_TMPFILE);
  if (old) pools.freeSource(old, old->type);
  // After a failure the converter may already read from spillSource. Then it is left to the
  // converter, as freeing it here would release it twice.
  if (rc && conv->source != spillSource) pools.freeSource(spillSource, ZU_SOURCE_TMPFILE);
  return rc;
}
}  // namespace

// Steps shared by both bodies: streaming, or the driver's getData.
static int deliverPiece(BaseStatement* s, uint16_t column, int16_t cType, BaseOutString* out, int continuing,
                        int boundColumn) {
  // A continued value with a converter resumes where its source stands. A continued value without
  // one goes back to the driver's getData. A new value is streamed when the connection and both
  // types allow it.
  BaseIRDRecord* rec = static_cast<BaseIRDRecord*>(s->ird->record(column));
  const int16_t sqlType = rec ? rec->type : 0;
  const bool streamable = s->connection->hasCap(capStreamLongData) &&
                          (cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY) &&
                          baseIsCharacterOrBinary(sqlType) && rec;
  ZuDataConverter* conv = s->pendingConverter;
  if (continuing && conv) {
    // The application may pass another buffer for each piece, so the kept converter's sink is
    // aimed anew before it goes on.
    pointSink(static_cast<ZuMemorySink*>(conv->sink), out);
    if (conv->resetSink()) return 1;
  } else if (continuing || !streamable) {
    if (!continuing && s->pendingConverter) s->releasePendingConverter();
    return s->getData(column, cType, out);
  } else {
    if (s->pendingConverter) s->releasePendingConverter();
    ZuMemorySink* sink = static_cast<ZuMemorySink*>(rec->sink);
    if (sink) {
      pointSink(sink, out);
    } else {
      sink = s->streamPools().getMemorySink(out->buffer, out->bufferLength > 0 ? out->bufferLength : 0);
      if (!sink) return 1;
      // The column keeps it across rows; converters leave it alone.
      sink->external = 1;
      rec->sink = sink;
      rec->sinkType = ZU_SINK_MEMORY;
    }
    int isNull = 0;
    conv = nullptr;
    // Three outcomes besides failure: the value is NULL, a converter was set up, or neither, in
    // which case the driver's getData delivers the value after all.
    if (s->getBinaryCharacterData(column, cType, sink, &isNull, rec, &conv)) return 1;
    if (isNull) return out->setNull(charSizeOf(s, cType));
    if (!conv) return s->getData(column, cType, out);
    s->pendingConverter = conv;
    s->pendingConverterType = conv->type;
    conv->ownerData = (conv->ownerData & ~BaseStatement::ConverterBoundColumn) |
                      (boundColumn ? BaseStatement::ConverterBoundColumn : 0u);
    // With the connection's getDataActualLength the first piece must already report the full
    // length, so a value of unknown size is measured before anything is converted.
    if (s->connection->getDataActualLength && conv->remainingBytes == ZU_UNKNOWN_BYTES && measureExactly(s, conv))
      return 1;
  }
  ZuErrorList* list = currentList();
  // Marks where this call's diagnostics begin; the search for a truncation below must not find one
  // posted earlier.
  const ZUSIZE_T before = list ? list->getCount() : 0;
  const int rc = conv->convert();
  auto* sink = static_cast<ZuMemorySink*>(conv->sink);
  const bool incomplete = (conv->ownerData & BaseStatement::ConverterIncomplete) != 0;
  if (rc == 0 && sink->truncated) {
    // Serves as a flag here, not as an offset: once part of the value is out, SQLGetData refuses a
    // change of C type.
    if (sink->used) s->deliveredOffset = 1;
    // The length reported is what was available before this piece: 99 bytes stored with 700
    // remaining give 799. Without a known remainder it is SQL_NO_TOTAL.
    out->setOdbcReturnLen(conv->remainingBytes != ZU_UNKNOWN_BYTES
                              ? static_cast<SQLLEN>(conv->remainingBytes) + static_cast<SQLLEN>(sink->used)
                              : SQL_NO_TOTAL);
    warnTruncatedPiece(column);
    return 0;
  }
  if (rc == 0 && !incomplete) {
    out->setOdbcReturnLen(static_cast<SQLLEN>(sink->used));
    return 0;
  }
  if (rc != 0 && !incomplete) return 1;
  if (rc == 0) out->setOdbcReturnLen(SQL_NO_TOTAL);
  bool truncationPosted = false;
  for (ZUSIZE_T i = before; list && i < list->getCount(); i++)
    if (list->errorAt(i)->stateId == kWarnTruncated) truncationPosted = true;
  // An incomplete value gets its own warning unless the converter already posted a truncation.
  // When convert also failed, the warning is added but the call still returns 1.
  if (!truncationPosted) *addOdbcWarning(kWarnGeneral, kMsgIncomplete) << static_cast<uint32_t>(column);
  return rc ? 1 : 0;
}

int BaseStatement::fastBaseGetData(uint16_t column, int16_t cType, BaseOutString* out, int continuing,
                                   int boundColumn) {
  return deliverPiece(this, column, cType, out, continuing, boundColumn);
}

int BaseStatement::baseGetData(uint16_t column, int16_t cType, BaseOutString* out, int continuing, int boundColumn) {
  BaseIRDRecord* rec = static_cast<BaseIRDRecord*>(ird->record(column));
  const int16_t sqlType = rec ? rec->type : 0;
  // The type comes from the application's descriptor; a column without a record there, or one
  // bound as SQL_C_DEFAULT, takes the default C type of its SQL type.
  if (cType == SQL_ARD_TYPE) {
    BaseAXDRecord* a = column <= currentARD->getCount() ? currentARD->axdRecord(column) : nullptr;
    cType = a ? a->type : SQL_C_DEFAULT;
    if (cType == SQL_C_DEFAULT) cType = BaseMapSqlTypeToCType(sqlType, 0);
  }
  const BaseConnection* c = connection;
  if (prepareKind == PREP_CATALOG && (catalogInfoW || catalogInfo)) {
    const DataDictionaryType f = catalogInfoW ? catalogInfoW->dictionaryType : catalogInfo->dictionaryType;
    // Column 1 is the catalog name except in the special columns and type info results, which is
    // why these two are left out. Column 5 holds the foreign key table's catalog or the index
    // qualifier.
    const bool asNull = ((c->workarounds & kWaCatalogNull) &&
                         ((column == 1 && f != DD_SPECIAL_COLUMNS && f != DD_TYPE_INFO) ||
                          (column == 5 && (f == DD_FOREIGN_KEYS || f == DD_STATISTICS)))) ||
                        ((c->workarounds & kWaStatisticsNull) && column == 5 && f == DD_STATISTICS);
    if (asNull) return out->setNull(charSizeOf(this, cType));
    // The pseudo type reads UTF-16 whatever the application's wide code
    // page is; the code page travels with the call.
    const int32_t cp = cType == kCatalogWide ? BASE_CP_UTF16LE : wideCodePage();
    const int16_t t = cType == kCatalogWide ? static_cast<int16_t>(SQL_C_WCHAR) : cType;
    return catalogInfoW ? catalogInfoW->getData(column, t, out, cp) : catalogInfo->getData(column, t, out, cp);
  }
  const bool emulatedStatic = staticCursorEmulated();
  const bool zeroBuffer = (c->workarounds2 & kWa2ZeroBuffer) && out->getOdbcMaxLen(cType) == 0 && isLong(sqlType);
  // One delivery without streaming (the long column limit).
  auto deliverWhole = [&]() -> int {
    if (emulatedStatic) return getStaticData(column, cType, out);
    if (zeroBuffer) {
      out->setOdbcReturnLen(static_cast<SQLLEN>(c->defaultLongDataBuffLen));
      *addOdbcWarning(kWarnTruncated, kMsgZeroBuffer) << static_cast<uint32_t>(column);
      return 0;
    }
    return getData(column, cType, out);
  };
  int rc;
  if (options.maxLength && isLong(sqlType)) {
    // What the length limit still allows, in bytes of the source for binary data. With a limit of
    // 1000 and 990 already out, 10 remain: a text buffer is cut to 11 with its terminator, and
    // binary shown as hex digits to 21.
    int64_t allowed = static_cast<int64_t>(options.maxLength) - static_cast<int64_t>(outputTotal);
    if (allowed < 0) allowed = 0;
    if (isText(cType)) {
      if (sqlType == SQL_LONGVARBINARY) allowed *= 2;
      allowed += 1;
    }
    if (out->bufferLength > allowed) {
      out->bufferLength = static_cast<SQLLEN>(allowed);
      if (deliverWhole()) return 1;
      ZuErrorList* list = currentList();
      // The cut came from the limit, not from the application's buffer, so its warning is
      // withdrawn. Without the warning SQLGetData takes the column as finished.
      if (lastIsTruncation()) {
        delete list->removeLastError();
        out->setOdbcReturnLen(static_cast<SQLLEN>(isText(cType) ? allowed - 1 : allowed));
      }
      return 0;
    }
  }
  if (emulatedStatic || zeroBuffer)
    rc = deliverWhole();
  else
    rc = deliverPiece(this, column, cType, out, continuing, boundColumn);
  if (rc) return 1;
  const SQLLEN reported = out->getOdbcReturnLen(0);
  // Tested before the one-byte workaround, so with both bits set an empty value becomes NULL.
  if ((c->workarounds & kWaEmptyIsNull) && reported == 0) return out->setNull(charSizeOf(this, cType));
  if ((c->workarounds2 & kWa2EmptyIsByte) && reported == 0) {
    static const unsigned char zero = 0;
    out->setValue(&zero, 1, 0, 1);
  }
  return 0;
}

// ---- the ODBC entry ----

SQLRETURN BaseStatement::SQLGetData(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                                    SQLLEN* indicator) {
  if (standardEntrance(SQL_API_SQLGETDATA)) return standardExit(SQL_ERROR);
  BaseOutString out(value, bufferLength, indicator, nullptr, outputTextType(cType));
  if (state != STMT_CURSOR_OPEN || currentRow == 0 || currentRow == kAfterLast) {
    addOdbcError(kErrCursorState);
    return standardExit(SQL_ERROR);
  }
  if (options.cursorType == SQL_CURSOR_FORWARD_ONLY && rowsInRowset > 1) {
    addOdbcError(kErrCursorPosition);
    return standardExit(SQL_ERROR);
  }
  if (column == 0) {
    const uint32_t mask = cursorMask();
    if (options.useBookmarks == SQL_UB_OFF || (!(mask & kBaseMaskFrameworkBookmarks) && !(mask & kMaskDriverBookmarks))) {
      addOdbcError(kErrColumn);
      return standardExit(SQL_ERROR);
    }
    // The framework's bookmark is the row's number in the result: with the rowset starting at 21
    // and row index 4 it is 25. It leaves the get-data position alone, so it can be read
    // repeatedly.
    if (mask & kBaseMaskFrameworkBookmarks) {
      uint32_t bookmark = static_cast<uint32_t>(currentRow + rowInRowset);
      if (convertInternalToC(this, 0, cType, &out, &bookmark, 4, IT_ULONG)) return standardExit(SQL_ERROR);
      return standardExit(SQL_SUCCESS);
    }
  }
  if (column > resultColumns - hiddenColumns) {
    addOdbcError(kErrColumn);
    return standardExit(SQL_ERROR);
  }
  // A column behind the last bound one and not before the last one read needs no extension.
  // Otherwise SQL_GETDATA_EXTENSIONS decides: with columns 1 and 3 bound, reading 2 needs
  // SQL_GD_ANY_COLUMN, and reading 3 needs SQL_GD_BOUND as well.
  if (!(column > highestBoundColumn && column >= getDataColumn)) {
    uint32_t ext = 0;
    if (connection->getInfoNumber(SQL_GETDATA_EXTENSIONS, &ext)) return standardExit(SQL_ERROR);
    BaseAXDRecord* a = column <= currentARD->getCount() ? currentARD->axdRecord(column) : nullptr;
    const bool bound = a && a->dataPtr;
    if ((column <= highestBoundColumn && (!(ext & SQL_GD_ANY_COLUMN) || (bound && !(ext & SQL_GD_BOUND)))) ||
        (column < getDataColumn && !(ext & SQL_GD_ANY_ORDER))) {
      addOdbcError(kErrColumn);
      return standardExit(SQL_ERROR);
    }
  }
  fetchRowIndex = static_cast<uint32_t>(rowInRowset);
  // From here on errors go into rc instead of returning at once, because both number sources have
  // to be cleared at the end.
  errorList.rowNumberSource = &fetchRowIndex;
  const uint16_t status = ird ? ird->getRowStatus(rowInRowset) : 0;
  SQLRETURN rc = SQL_SUCCESS;
  if (status == 1 || status == 3 || status == 5) {
    addOdbcError(status == 3 ? kErrCursorState : kErrCursorPosition);
    rc = SQL_ERROR;
  }
  uint16_t columnNumber = column;
  errorList.columnNumberSource = &columnNumber;
  BaseIRDRecord* rec = static_cast<BaseIRDRecord*>(ird->record(column));
  const int16_t sqlType = rec ? rec->type : 0;
  // The ODBC 2 codes 9 to 11 for date, time and timestamp become the ODBC 3 codes 91 to 93.
  if (connection->env && connection->env->odbc2Behaviour && cType >= SQL_C_DATE && cType <= SQL_C_TIMESTAMP)
    cType = static_cast<SQLSMALLINT>(cType + 82);
  if (cType == SQL_C_DEFAULT) cType = BaseMapSqlTypeToCType(sqlType, 0);
  int continuing = 0;
  if (rc == SQL_SUCCESS) {
    if (column == getDataColumn) {
      if (getDataExhausted) {
        if (indicator) *indicator = 0;
        rc = SQL_NO_DATA;
      } else if (cType == getDataCType) {
        continuing = 1;
      } else if (deliveredOffset) {
        // Pieces of one value cannot mix C types. While nothing has been delivered the type may
        // still change, and a converter made for the old type is dropped.
        addOdbcError(kErrTypeChanged);
        rc = SQL_ERROR;
      } else {
        releasePendingConverter();
      }
    } else {
      resetGetDataState();
      getDataColumn = column;
    }
  }
  BaseCellPlan* plan = rc == SQL_SUCCESS && cType != SQL_ARD_TYPE ? fetchPlan.cell(this, column, cType) : nullptr;
  // The pair of types was found convertible for the plan's inputs already.
  if (rc == SQL_SUCCESS && cType != SQL_ARD_TYPE && !(plan && plan->convertible)) {
    if (BaseIsSqlToCValid(column, sqlType, cType, connection->env && connection->env->odbc2Behaviour))
      rc = SQL_ERROR;
    else if (plan)
      plan->convertible = 1;
  }
  if (rc == SQL_SUCCESS) {
    fetchPlan.active = plan;
    fetchPlan.activeColumn = column;
    const int failed = (cType == SQL_ARD_TYPE || slowGetData) ? baseGetData(column, cType, &out, continuing, 0)
                                                               : fastBaseGetData(column, cType, &out, continuing, 0);
    fetchPlan.active = nullptr;
    ZuErrorList* list = callList();
    if (failed) {
      rc = SQL_ERROR;
    } else if (lastIsTruncation(list)) {
      // A converter remembers its own place. Otherwise the position moves by what the driver
      // consumed, or by the buffer's room; hex text takes two characters per byte, so 100
      // characters of room count as 50 bytes.
      if (!pendingConverter) {
        SQLULEN step = static_cast<SQLULEN>(out.getOdbcMaxLen(cType));
        SQLULEN advance = consumed ? consumed : step;
        if (isText(cType) && isBinary(sqlType)) {
          advance /= 2;
          step /= 2;
        }
        deliveredOffset += advance;
        outputTotal += step;
      }
      getDataCType = cType;
    } else if (value) {
      // A null buffer only asked for the length: nothing was delivered.
      getDataExhausted = 1;
    }
  }
  // columnNumber is a local variable, so the error list must not point to it after the return.
  errorList.rowNumberSource = nullptr;
  errorList.columnNumberSource = nullptr;
  return standardExit(rc);
}
