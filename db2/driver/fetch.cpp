// Fetch and get data of the DB2 statement: rows come from the active result
// set, values from its decoded columns; this unit picks the value and the
// internal type the conversion receives, and takes care of the forms the
// conversion cannot read as they are (DECFLOAT, LOBs in spill files, XML).
#include <cstdio>
#include <cstring>

#include "basecatalog.h"
#include "basecvtc.h"
#include "db2statement.h"
#include "drdadescriptor.h"
#include "drdanumeric.h"
#include "drdaresultsetrequest.h"
#include "drdatypes.h"
#include "drdautil.h"
#include "zuhex.h"
#include "zuplainarray.h"
#include "zumemory.h"
#include "zutmpfile.h"
#include "zutmpstream.h"

namespace {
const uint16_t kWarnTruncated = 4;
const uint16_t kMsgTruncatedColumn = 6008;
const uint16_t kDecimalRecord = 88;
const int32_t kUtf8 = 106;
const int32_t kUtf16BE = 1013;
const int32_t kUtf16LE = 1014;
// Catalog result kinds whose server rows stand for several result rows.
const int kCatalogForeignKeys = 3, kCatalogColumns = 2, kCatalogStatistics = 8, kCatalogTables = 10;

DrdaDescriptor* columnOf(DrdaResultSetRequest* rs, uint16_t column) {
  if (!rs || column == 0 || column > rs->columns.getCount()) return nullptr;
  return static_cast<DrdaDescriptor*>(rs->columns.at(column - 1u));
}

// The IANA number of a CCSID for the spill-file paths (none: 0).
int32_t ianaOfCcsid(uint16_t ccsid) {
  if (!ccsid) return 0;
  if (ccsid == 1200) return kUtf16BE;
  return IBMToIANA(ccsid);
}

// Characters of 8-bit text in the given code-page type (1: bytes; 3: UTF-8
// sequences) that are "+" or "-".
uint16_t countSortMarks(const unsigned char* p, uint32_t n) {
  uint16_t count = 0;
  for (uint32_t i = 0; i < n; i++)
    if (p[i] == '+' || p[i] == '-') count++;
  return count;
}

// A piece of the value at offset: from the spill file or from memory.
int readPiece(DrdaDescriptor* d, uint32_t offset, void* into, uint32_t n) {
  if (!n) return 0;
  if (d->inTmpFile) return d->tmpFile ? d->tmpFile->readHuge(offset, into, n) : 1;
  memcpy(into, d->data.data + offset, n);
  return 0;
}

uint32_t valueLength(const DrdaDescriptor* d) { return d->inTmpFile ? d->tmpLength : d->dataLength; }
}  // namespace

// ---- rows ----

int DB2Statement::fetchRow(uint16_t* noRow) {
  const bool catalogResult = prepareKind == PREP_CATALOG;
  const int kind = catalogResult ? catalogResultKind() : -1;
  const bool expands = catalogResult && (kind == kCatalogStatistics || kind == kCatalogForeignKeys) &&
                       communication->databaseNameGiven;
  // Taken up again after SQL_STILL_EXECUTING: the row that was asked for.
  const bool resumed = continuationMark != 0;
  if (expands && activeResultSet && rowsDelivered && !resumed) {
    if (++rowsDelivered <= rowsStoodFor) {
      *noRow = 0;
      return 0;
    }
  }
  // Catalog data the framework filled itself never reaches here.
  if (!activeResultSet) {
    *noRow = 1;
    return 0;
  }
  if (cursorTimedOut) {
    addOdbcError(BASE_ERR_CURSOR_STATE);
    return 1;
  }
  int ready = 0;
  const int failed = activeResultSet->getNextRow(&ready);
  if (continuationMark && !failed) {
    // The next block's reply has not begun: the framework answers
    // SQL_STILL_EXECUTING and the next fetch asks for it again.
    stmtFlags |= AsyncPending;
    *noRow = 0;
    return 0;
  }
  if (resumed) stmtFlags &= ~AsyncPending;
  continuationMark = 0;
  if (failed) return 1;
  if (ready && catalogResult) {
    if (activeResultSet->getColumnDataForRow(0)) return 1;
    if (expands) {
      rowsDelivered = 1;
      rowsStoodFor = 1;
      if (kind == kCatalogStatistics) {
        DrdaDescriptor* d = columnOf(activeResultSet, 9);
        if (d && !d->isNull) rowsStoodFor = countSortMarks(d->data.data, d->dataLength);
      } else {
        DrdaDescriptor* d = columnOf(activeResultSet, 3);
        if (d && !d->isNull) rowsStoodFor = static_cast<uint16_t>(d->dataLength / 20);
      }
    }
  }
  *noRow = ready ? 0 : 1;
  return 0;
}

// ---- values ----

// SQL_C_WCHAR buffers hold the wide code page's text: UTF-16 (SQLWCHAR)
// unless the application asked for UTF-8.
bool DB2Statement::wideIsUtf16() const { return wideCodePage() != kUtf8; }

int DB2Statement::unicodeTypesFor(int internalType, int16_t cType) const {
  if (internalType != INTERNAL_CHAR || cType == SQL_C_WCHAR) return 1;
  return prepareKind != PREP_CATALOG && codePageType != 1 && cType == SQL_C_CHAR ? 1 : 0;
}

void DB2Statement::patchNativeTimestamp(int internalType, int16_t cType, BaseOutString* out) {
  if (!communication->nativeTimestamp || (cType != SQL_C_CHAR && cType != SQL_C_WCHAR) || !out->buffer) return;
  // Character positions: in UTF-16 a character takes two bytes.
  const SQLLEN unit = cType == SQL_C_WCHAR && wideIsUtf16() ? 2 : 1;
  static const int kTimestamp[] = {10, 13, 16};
  static const char kTimestampMarks[] = {'-', '.', '.'};
  static const int kTime[] = {2, 5};
  const int* at;
  const char* marks;
  int count;
  if (internalType == INTERNAL_TIMESTAMP && out->bufferLength > 15 * unit) {
    at = kTimestamp;
    marks = kTimestampMarks;
    count = 3;
  } else if (internalType == INTERNAL_TIME && out->bufferLength > 7 * unit) {
    static const char kTimeMarks[] = {'.', '.'};
    at = kTime;
    marks = kTimeMarks;
    count = 2;
  } else {
    return;
  }
  // Only what the conversion wrote: a cut text keeps its length.
  SQLLEN written = out->getOdbcReturnLen(0);
  if (written < 0 || written > out->bufferLength - unit) written = out->bufferLength - unit;
  auto* p = static_cast<unsigned char*>(out->buffer);
  for (int i = 0; i < count; i++) {
    const SQLLEN pos = at[i] * unit;
    if (pos + unit > written) break;
    if (unit == 2) {
      const uint16_t u = static_cast<unsigned char>(marks[i]);
      memcpy(p + pos, &u, 2);
    } else {
      p[pos] = static_cast<unsigned char>(marks[i]);
    }
  }
}

int DB2Statement::getNumericData(uint16_t column, int16_t cType, BaseOutString* out, DrdaDescriptor* d) {
  const unsigned char pair = d->drdaType & 0xFE;
  int type;
  uint32_t direct = 0;
  switch (pair) {
    case 0x02:
      type = INTERNAL_SLONG;
      if (cType == SQL_C_SLONG || cType == SQL_C_LONG) direct = 4;
      break;
    case 0x04:
      type = INTERNAL_SSHORT;
      if (cType == SQL_C_SSHORT || cType == SQL_C_SHORT) direct = 2;
      break;
    case 0x0A:
      type = INTERNAL_DOUBLE;
      if (cType == SQL_C_DOUBLE) direct = 8;
      break;
    default:
      type = d->internalTypeOverride != 255 ? d->internalTypeOverride : d->getBaseInternalType();
      return ::convertInternalToC(this, column, cType, out, d->data.data, static_cast<long>(d->dataLength),
                                  static_cast<InternalType>(type), static_cast<uint16_t>(unicodeTypesFor(type, cType)));
  }
  if (direct) {
    if (out->buffer) memcpy(out->buffer, d->data.data, direct);
    out->setOdbcReturnLen(static_cast<SQLLEN>(direct));
    return 0;
  }
  return ::convertInternalToC(this, column, cType, out, d->data.data, static_cast<long>(d->dataLength),
                              static_cast<InternalType>(type), 0);
}

int DB2Statement::getClobData(uint16_t column, int16_t cType, BaseOutString* out, DrdaDescriptor* d) {
  int type = d->getBaseInternalType();
  const uint16_t unicodeTypes = static_cast<uint16_t>(unicodeTypesFor(type, cType));
  // A DBCLOB keeps its CCSID's big-endian units in memory as on the wire.
  if (unicodeTypes && type == INTERNAL_UTF16) type = INTERNAL_UTF16_SWAPPED;
  if (!d->directData) {
    // The conversion reads on from the statement's offset itself.
    return ::convertInternalToC(this, column, cType, out, d->data.data, static_cast<long>(d->dataLength),
                                static_cast<InternalType>(type), unicodeTypes);
  }
  const unsigned char* p = d->directData;
  if (!unicodeTypes && cType == SQL_C_CHAR && out->bufferLength > static_cast<SQLLEN>(d->dataLength)) {
    out->setValue(p, d->dataLength, 1, 1);
    deliveredOffset += d->dataLength;
    d->directData = nullptr;
    return 0;
  }
  const int rc = ::convertInternalToC(this, column, cType, out, p, static_cast<long>(d->dataLength),
                                      static_cast<InternalType>(type), unicodeTypes);
  if (rc || deliveredOffset + out->getOdbcMaxLen(cType) >= d->dataLength) d->directData = nullptr;
  return rc;
}

// LOBs held in the spill file and XML values: converted, as hexadecimal
// text or copied, piece by piece from the descriptor's read offset.
int DB2Statement::getSpilledData(uint16_t column, int16_t cType, BaseOutString* out, DrdaDescriptor* d) {
  const uint8_t flags = drdaLobFlags(d->drdaType);
  const bool xml = (flags & LOB_FLAG_XML) != 0;
  const uint32_t total = valueLength(d);
  int32_t source =
      d->inTmpFile || !xml ? ianaOfCcsid(d->ccsid) : ianaOfCcsid(static_cast<uint16_t>(communication->clientXmlCcsid));
  // Locators of CLOB and DBCLOB values hold text too.
  const bool character = (flags & LOB_FLAG_CHARACTER) || ((flags & LOB_FLAG_LOCATOR) && (d->drdaType & 0xFE) != 0x18);
  if (!character && !xml) source = 0;
  int32_t target = 0;
  if (cType == SQL_C_CHAR)
    target = connection->appCodePage;
  else if (cType == SQL_C_WCHAR)
    target = wideIsUtf16() ? kUtf16LE : kUtf8;
  else if (cType == SQL_C_BINARY && xml)
    target = kUtf8;
  const bool same = source == target || (source == 2252 && target == 4);
  const bool wideUnits = cType == SQL_C_WCHAR && wideIsUtf16();
  const short terminator = cType == SQL_C_CHAR ? 1 : cType == SQL_C_WCHAR ? (wideUnits ? 2 : 1) : 0;
  bool hexMode = target && !source && (cType == SQL_C_CHAR || cType == SQL_C_WCHAR);
  if (xml && communication->xmlDescribeType == SQL_LONGVARBINARY) hexMode = cType != SQL_C_BINARY;
  auto* buffer = static_cast<unsigned char*>(out->buffer);
  SQLLEN room = out->bufferLength > 0 ? out->bufferLength : 0;
  SQLLEN declarationLength = 0;

  // The declaration of an XML value described as text, before its first piece.
  if (xml && communication->xmlDescribeType != SQL_LONGVARBINARY && d->getDataOffset == 0 && target) {
    char declaration[128];
    const int n = snprintf(declaration, sizeof declaration, "<?xml version=\"1.0\" encoding=\"%s\" ?>",
                           GetXMLEncodingName(static_cast<uint16_t>(IANAToIBM(target)), target));
    unsigned char converted[512];
    uint32_t written = 0;
    int cut = 0;
    if (target == kUtf8 || target == connection->appCodePage) {
      memcpy(converted, declaration, static_cast<size_t>(n));
      written = static_cast<uint32_t>(n);
    } else if (convertData(kUtf8, declaration, static_cast<uint32_t>(n), target, converted, sizeof converted,
                           &written, &cut)) {
      return 1;
    }
    SQLLEN put = static_cast<SQLLEN>(written);
    if (put > room - terminator) put = room - terminator > 0 ? room - terminator : 0;
    if (buffer && put) memcpy(buffer, converted, static_cast<size_t>(put));
    declarationLength = static_cast<SQLLEN>(written);
    if (put < declarationLength) {
      if (buffer && room >= terminator) memset(buffer + put, 0, static_cast<size_t>(terminator));
      out->setOdbcReturnLen(declarationLength + static_cast<SQLLEN>(total));
      *addOdbcWarning(kWarnTruncated, kMsgTruncatedColumn) << static_cast<uint32_t>(column);
      return 0;
    }
    buffer += put;
    room -= put;
  }

  SQLLEN reported;
  if (target && source && !same && !hexMode) {
    // A new converter at the start of each value; later pieces go on
    // where the last one stopped.
    if (!d->converter || d->getDataOffset == 0) {
      delete d->converter;
      d->converter = d->inTmpFile ? new ZuTmpFileConverter(d->tmpFile, d->tmpLength, source, target)
                                  : new ZuTmpFileConverter(d->data.data, d->dataLength, source, target);
      if (!d->converter) {
        ramAddMemoryError();
        return 1;
      }
    }
    ZUSSIZE_T written = 0;
    int more = 0;
    if (d->converter->convert(buffer, static_cast<ZUSIZE_T>(room), terminator ? 1 : 0, &written, &more)) return 1;
    if (more) {
      reported = SQL_NO_TOTAL;
      // The offset stays below the end while any of the value remains.
      if (d->getDataOffset + 1 < total) d->getDataOffset++;
    } else {
      reported = declarationLength + static_cast<SQLLEN>(written);
      d->getDataOffset = total;
    }
    out->setOdbcReturnLen(reported);
  } else if (hexMode) {
    const uint32_t remaining = total - d->getDataOffset;
    const SQLLEN unit = wideUnits ? 2 : 1;
    SQLLEN units = room / unit - 1;
    uint32_t bytes = units > 0 ? static_cast<uint32_t>(units / 2) : 0;
    if (bytes > remaining) bytes = remaining;
    unsigned char chunk[2048];
    uint32_t done = 0;
    while (done < bytes) {
      const uint32_t k = bytes - done > sizeof chunk ? static_cast<uint32_t>(sizeof chunk) : bytes - done;
      if (readPiece(d, d->getDataOffset + done, chunk, k)) return 1;
      if (wideUnits)
        wideHexify(reinterpret_cast<unsigned short*>(buffer) + 2 * done, chunk, k);
      else
        hexify(buffer + 2 * done, chunk, k);
      done += k;
    }
    if (buffer && room >= unit) memset(buffer + 2 * bytes * unit, 0, static_cast<size_t>(unit));
    d->getDataOffset += bytes;
    out->setOdbcReturnLen(declarationLength + static_cast<SQLLEN>(remaining) * 2 * unit);
  } else if (cType != SQL_C_CHAR && cType != SQL_C_WCHAR && cType != SQL_C_BINARY && !xml) {
    uint32_t n = total - d->getDataOffset;
    if (static_cast<SQLLEN>(n) > room && room > 0) n = static_cast<uint32_t>(room);
    ZuPlainArray<unsigned char> piece;
    if (piece.resize(n ? n : 1)) return 1;
    if (readPiece(d, d->getDataOffset, piece.data(), n)) return 1;
    d->getDataOffset += n;
    return ::convertInternalToC(this, column, cType, out, piece.data(), static_cast<long>(n),
                                static_cast<InternalType>(d->getBaseInternalType()), 0);
  } else {
    const uint32_t remaining = total - d->getDataOffset;
    SQLLEN fits = room - terminator;
    if (fits < 0) fits = 0;
    if (terminator == 2) fits &= ~static_cast<SQLLEN>(1);
    uint32_t n = static_cast<SQLLEN>(remaining) < fits ? remaining : static_cast<uint32_t>(fits);
    if (buffer && readPiece(d, d->getDataOffset, buffer, n)) return 1;
    if (buffer && terminator && room >= terminator) memset(buffer + n, 0, static_cast<size_t>(terminator));
    d->getDataOffset += n;
    out->setOdbcReturnLen(declarationLength + static_cast<SQLLEN>(remaining));
  }
  return 0;
}

int DB2Statement::getData(uint16_t column, int16_t cType, BaseOutString* out) {
  const bool catalogResult = prepareKind == PREP_CATALOG;
  const int kind = catalogResult ? catalogResultKind() : -1;
  // Only the catalog procedures' rows are read as they are.
  if (catalogResult && !((kind == kCatalogColumns || kind == kCatalogTables) && db2->catalogProceduresUsed))
    return getCatalogData(column, cType, out);
  DrdaResultSetRequest* rs = activeResultSet;
  DrdaDescriptor* d = columnOf(rs, column);
  if (!d) {
    addOdbcError(DB2_ERR_GENERAL);
    return 1;
  }
  if (rs->getColumnDataForRow(column)) return 1;
  if (catalogResult && kind == kCatalogColumns && column == 5 && !d->isNull && db2->catalogProceduresUsed) {
    // The procedures' own type numbers of the graphic and XML types.
    int16_t t = 0;
    memcpy(&t, d->data.data, 2);
    const int16_t mapped = t == -98 ? -4 : t == -99 ? -1 : t == -95 ? -8 : t == -96 ? -9
                           : (t == -97 || t == -350) ? -10 : t;
    memcpy(d->data.data, &mapped, 2);
  }
  if (d->isNull) return out->setNull(cType == SQL_C_WCHAR ? 2 : 1);
  const uint8_t flags = drdaLobFlags(d->drdaType);
  if (flags & LOB_FLAG_NUMERIC) return getNumericData(column, cType, out, d);
  const bool lobType = d->drdaType >= 0xC8 && d->drdaType <= 0xCF;
  if (lobType && !d->inTmpFile) return getClobData(column, cType, out, d);
  if (flags & LOB_FLAG_LOCATOR) {
    if (d->initLobData(communication)) return 1;
    rs->storedContinuationLength = 0;
    // The locator was set; the value behind it may not be.
    if (d->isNull) return out->setNull(cType == SQL_C_WCHAR ? 2 : 1);
  }
  int rc;
  if (d->inTmpFile || (flags & LOB_FLAG_XML)) {
    rc = getSpilledData(column, cType, out, d);
  } else {
    const int type = d->getBaseInternalType();
    const uint16_t unicodeTypes = static_cast<uint16_t>(unicodeTypesFor(type, cType));
    const unsigned char pair = d->drdaType & 0xFE;
    if (pair == 0xBA) {
      // DECFLOAT: text and binary floating point directly, the rest as an
      // exact decimal.
      const uint16_t n = static_cast<uint16_t>(d->dataLength);
      if (cType == SQL_C_CHAR && !DrdaDFPtoString(out, d->data.data, n)) return 0;
      if ((cType == SQL_C_DOUBLE || cType == SQL_C_FLOAT) &&
          !DrdaDFPtoDouble(out, d->data.data, n, cType == SQL_C_DOUBLE ? 1 : 0))
        return 0;
      unsigned char decimal[kDecimalRecord] = {};
      if (DrdaDFPtoInternalDec(decimal, d->data.data, n, d->scale)) return 1;
      return ::convertInternalToC(this, column, cType, out, decimal, kDecimalRecord, IT_DECIMAL, 0);
    }
    const unsigned char* p = d->directData ? d->directData : d->data.data;
    rc = ::convertInternalToC(this, column, cType, out, p, static_cast<long>(d->dataLength),
                              static_cast<InternalType>(type), unicodeTypes);
    if (d->directData && (rc || deliveredOffset + out->getOdbcMaxLen(cType) >= d->dataLength)) d->directData = nullptr;
    if (rc) return 1;
    patchNativeTimestamp(type, cType, out);
    return 0;
  }
  if (rc) return 1;
  if (d->getDataOffset < valueLength(d) && !options.maxLength)
    *addOdbcWarning(kWarnTruncated, kMsgTruncatedColumn) << static_cast<uint32_t>(column);
  return 0;
}

// ---- result sets ----

int DB2Statement::moreResults(uint16_t* noMore) {
  *noMore = 1;
  if (!batchMode) {
    DrdaResultSetRequest* rs = activeResultSet;
    if (!rs) return 0;
    rs->discardRemainingRows();
    rs->closeQuery();
    if (!rs->next) return 0;
    activeResultSet = rs->next;
    if (describeResultSet()) return 1;
    *noMore = 0;
    return 0;
  }
  if (activeResultSet) {
    activeResultSet->discardRemainingRows();
    if (currentBatch && currentBatch->request) activeResultSet->parent = currentBatch->request;
    // The close is no batch walk: its reply's correlation id may be that
    // of a later element, which must not become current (with its error
    // list in place of the statement's).
    BatchStmt* closing = currentBatch;
    currentBatch = nullptr;
    activeResultSet->closeQuery();
    currentBatch = closing;
  }
  if (!currentBatch) return 0;
  if (activeResultSet && activeResultSet->next) {
    activeResultSet = activeResultSet->next;
    *noMore = 0;
    return describeResultSet();
  }
  BatchStmt* element = currentBatch->nextStmt();
  if (!element) return 0;
  currentBatch = element;
  *noMore = 0;
  int failed = copyBatchErrors(element, 0);
  activeResultSet = element->request ? element->request->resultSets : nullptr;
  if (!activeResultSet)
    resultColumns = 0;
  else if (describeResultSet())
    failed = 1;
  return failed ? 1 : 0;
}
