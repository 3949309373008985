// The test driver's rows: a scripted N-row result of internal values, its
// row hooks counted, long values streamed through converters.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "basecvtc.h"
#include "baseerr.h"
#include "basestr.h"
#include "testdrv.h"

namespace {
const int32_t kUtf8 = 106;
// One character each of one, two and three bytes.
const unsigned char kUtf8Pattern[] = {'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC};

TestDriverRows& rows() { return testDriverControl.rows; }

// Columns count from 1, so 0 and numbers past the end of the array give null; the callers test for
// that before they use the result.
const TestDriverRowColumn* scriptedColumn(uint16_t column) {
  const TestDriverRows& r = rows();
  if (!column || column > sizeof r.columns / sizeof r.columns[0]) return nullptr;
  return &r.columns[column - 1];
}

// The long value of a column: longLength bytes of whole characters.
void buildLong(std::vector<unsigned char>& out, const TestDriverRowColumn& c) {
  // The length is cut back to a multiple of the six-byte pattern, so the value never ends inside a
  // character: a longLength of 20 gives 18 bytes, since 20 % 6 is 2, and anything below 6 gives an
  // empty value.
  out.resize(c.longLength);
  if (c.codePage == kUtf8) {
    const size_t whole = c.longLength - c.longLength % sizeof kUtf8Pattern;
    out.resize(whole);
    for (size_t i = 0; i < whole; i++) out[i] = kUtf8Pattern[i % sizeof kUtf8Pattern];
  } else {
    // The letters repeat every 26 bytes, so byte 27 is 'b' again and a piece lost or repeated in
    // streaming shifts the text visibly.
    for (size_t i = 0; i < c.longLength; i++) out[i] = static_cast<unsigned char>('a' + i % 26);
  }
}

// Counted atomically: statements of several threads fetch at once.
void count(uint32_t& counter) {
  // Relaxed order is enough because the counters guard no other data; uncounted leaves them all as
  // they are.
  if (!testDriverControl.uncounted) __atomic_add_fetch(&counter, 1u, __ATOMIC_RELAXED);
}

// The size in bytes of the terminator that setNull is told about. C types other than the two
// character types have none; for SQL_C_WCHAR it follows the connection's string code page, two
// bytes for 1014 and one for others.
short nullCharSize(const BaseStatement* s, int16_t cType) {
  if (cType == SQL_C_CHAR) return 1;
  if (cType == SQL_C_WCHAR) return s->connection->appStringCodePage == 1014 ? 2 : 1;
  return 0;
}
}  // namespace

int TestStatement::openScriptedRows() {
  // Row 0 is the place before the first row; fetchRow steps to 1 before any value is read.
  rowNumber = 0;
  __atomic_store_n(&rows().fetchCallsAfterExecute, 0u, __ATOMIC_RELAXED);
  if (!rows().enabled || !resultColumns) return 0;
  // Describing comes first because it sizes the IRD and sets resultColumns to the script's count;
  // the loop then runs over the new count and puts code pages into records that exist.
  if (testDriverDescribeResult(this, script->result)) return 1;
  for (uint16_t c = 1; c <= resultColumns; c++)
    if (const TestDriverRowColumn* col = scriptedColumn(c))
      static_cast<BaseIRDRecord*>(ird->record(c))->codePage = col->codePage;
  return 0;
}

// A cursor of 0 or more is open and takes the fetch. Catalog results are therefore served before
// the scripted rows are touched, and such fetches neither run the hook nor change the counters
// here.
int TestStatement::fetchRow(uint16_t* endOfData) {
  if (columnsCursor >= 0) return columnsFetchRow(endOfData);
  if (catalogCursor >= 0) return catalogFetchRow(endOfData);
  if (statisticsCursor >= 0 || specialCursor >= 0) return indexFetchRow(endOfData);
  if (typeInfoCursor >= 0) return typeInfoFetchRow(endOfData);
  if (keysCursor >= 0) return keysFetchRow(endOfData);
  if (procsCursor >= 0) return procsFetchRow(endOfData);
  TestDriverRows& r = rows();
  // The hook runs ahead of the pending test, so it is also called for fetches that bring no row.
  if (r.fetchHook) r.fetchHook(r.fetchHookArg);
  count(r.fetchCalls);
  if (currentFunctionId != SQL_API_SQLEXECUTE && currentFunctionId != SQL_API_SQLEXECDIRECT)
    count(r.fetchCallsAfterExecute);
  // Each pending answer uses up one: with pendingFetches at 2, two calls return 0 with
  // AsyncPending set and the row unmoved, and the third goes on to fetch.
  if (r.pendingFetches > 0) {
    r.pendingFetches--;
    stmtFlags |= AsyncPending;
    return 0;
  }
  stmtFlags &= ~AsyncPending;
  // At the end rowNumber stays on the last row, so further fetches report the end again. endOfData
  // is written only here; when a row is found it keeps the caller's value.
  if (!r.enabled || rowNumber >= r.rowCount) {
    *endOfData = 1;
    return 0;
  }
  rowNumber++;
  return 0;
}

// Positions by absolute row number, counted from 1. A row outside 1 to rowCount answers status 3
// and leaves the current position alone.
int TestStatement::fetchRandomRow(SQLULEN row, uint16_t* status, uint16_t) {
  TestDriverRows& r = rows();
  if (r.fetchHook) r.fetchHook(r.fetchHookArg);
  count(r.randomCalls);
  if (!r.enabled || row == 0 || row > r.rowCount) {
    *status = 3;
    return 0;
  }
  // The position moves even when the row is the deleted one; only the status differs.
  rowNumber = static_cast<uint32_t>(row);
  *status = row == r.deletedRow ? 1 : 0;
  return 0;
}

int TestStatement::getData(uint16_t column, int16_t cType, BaseOutString* out) {
  if (columnsCursor >= 0) return columnsGetData(column, cType, out);
  if (catalogCursor >= 0) return catalogGetData(column, cType, out);
  if (statisticsCursor >= 0 || specialCursor >= 0) return indexGetData(column, cType, out);
  if (typeInfoCursor >= 0) return typeInfoGetData(column, cType, out);
  if (keysCursor >= 0) return keysGetData(column, cType, out);
  if (procsCursor >= 0) return procsGetData(column, cType, out);
  TestDriverRows& r = rows();
  count(r.getDataCalls);
  const TestDriverRowColumn* c = scriptedColumn(column);
  // Without scripted rows or a scripted column the call succeeds and leaves out untouched.
  if (!r.enabled || !c) return 0;
  // A failRow of 0xFFFFFFFF matches every row. The test stands before the null test, so a null
  // value can fail too, and with failWarns the value is still delivered after the warning.
  if ((rowNumber == r.failRow || r.failRow == 0xFFFFFFFFu) && column == r.failColumn) {
    const uint16_t error = r.failError ? r.failError : static_cast<uint16_t>(BASE_ERR_GENERAL);
    if (r.failWarns) {
      addOdbcWarning(error);
    } else {
      addOdbcError(error);
      return 1;
    }
  }
  // Fetched rows start at 1, so a nullRow of 0 makes none of them null.
  if (rowNumber == c->nullRow) return out->setNull(nullCharSize(this, cType));
  switch (c->kind) {
    case TD_VALUE_INTEGER: {
      // Integer values depend on the row, so a mixed-up row shows: number 100 reads 101 in row 1
      // and 102 in row 2.
      int32_t v = static_cast<int32_t>(c->number + rowNumber);
      return convertInternalToC(this, column, cType, out, &v, sizeof v, IT_SLONG);
    }
    case TD_VALUE_DOUBLE: {
      // The added half has an exact binary form, so tests can compare it exactly: number 100 gives
      // 101.5 in row 1.
      double v = static_cast<double>(c->number + rowNumber) + 0.5;
      return convertInternalToC(this, column, cType, out, &v, sizeof v, IT_DOUBLE);
    }
    case TD_VALUE_TEXT: {
      char text[80];
      // The empty row passes length 0 and leaves the buffer unfilled. A numbered text gets the row
      // appended, so "name" reads "name3" in row 3.
      int n = rowNumber == c->emptyRow ? 0
              : c->numbered              ? snprintf(text, sizeof text, "%s%u", c->text, rowNumber)
                                         : snprintf(text, sizeof text, "%s", c->text);
      return convertInternalToC(this, column, cType, out, text, n, IT_CHAR);
    }
    // The script's bytes go out as they are, with length and internal type from the script, which
    // reaches types the other kinds don't build.
    case TD_VALUE_RAW:
      return convertInternalToC(this, column, cType, out, c->text, static_cast<long>(c->rawLength),
                                static_cast<InternalType>(c->rawType));
    default:
      buildLong(value, *c);
      return convertInternalToC(this, column, cType, out, value.data(), static_cast<long>(value.size()), IT_CHAR);
  }
}

// Offers a long value as a converter over a memory source. A null converter with a 0 return sends
// the caller to getData instead, and isNull alone reports a null value.
int TestStatement::getBinaryCharacterData(uint16_t column, int16_t cType, ZuDataSink* sink, int* isNull,
                                          BaseIRDRecord* record, ZuDataConverter** converter) {
  TestDriverRows& r = rows();
  const TestDriverRowColumn* c = scriptedColumn(column);
  if (!r.enabled) return BaseStatement::getBinaryCharacterData(column, cType, sink, isNull, record, converter);
  *isNull = 0;
  *converter = nullptr;
  // No converter: the value comes through getData.
  if (!r.stream || !c || c->kind != TD_VALUE_LONG) return 0;
  count(r.streamCalls);
  *isNull = rowNumber == c->nullRow;
  if (*isNull) return 0;
  // The bytes are built in a member, not a local, because the source made from them is read after
  // this call returns.
  buildLong(value, *c);
  ZuMemorySource* source = streamPools().getMemorySource(value.data(), value.size());
  if (!source) return 1;
  ZuDataConverter* made;
  if (cType == SQL_C_BINARY) {
    made = getBinaryConverter2(source, sink, ZU_BINARY_RAW, 0);
  } else {
    // A column code page of 0 means the application's own.
    const int32_t from = c->codePage ? c->codePage : connection->appCodePage;
    const int32_t to = cType == SQL_C_WCHAR ? connection->appStringCodePage : connection->appCodePage;
    made = getCharConverter2(source, sink, from, to, 1);
  }
  // No converter took the source over, so it goes back to its pool here.
  if (!made) {
    streamPools().freeSource(source, source->type);
    return 1;
  }
  if (r.incomplete) made->ownerData |= ConverterIncomplete;
  *converter = made;
  return 0;
}

// Sets up a two-column result, ID and NAME, with the row count from the variable. If it is unset,
// the existing script stays as it is.
void testDriverRowsFromEnvironment() {
  const char* v = getenv(TD_ENV_ROWS);
  if (!v) return;
  TestDriverRows& r = rows();
  // The whole script is reset first, so no hook, failure or pending count of an earlier one
  // remains.
  r = TestDriverRows{};
  r.enabled = 1;
  // Text that is no number gives 0 rows: the result is still described, and its first fetch
  // reports the end.
  r.rowCount = static_cast<uint32_t>(strtoul(v, nullptr, 10));
  TestDriverStatement& s = testDriverControl.statement;
  s.result = TestDriverResult{};
  s.result.describe = 1;
  s.result.count = 2;
  s.executeColumns = 2;
  TestDriverColumn& id = s.result.columns[0];
  snprintf(id.name, sizeof id.name, "ID");
  id.type = SQL_INTEGER;
  id.length = 10;
  id.precision = 10;
  TestDriverColumn& name = s.result.columns[1];
  snprintf(name.name, sizeof name.name, "NAME");
  name.type = SQL_VARCHAR;
  name.length = 20;
  name.precision = 20;
  // The value kinds must follow the order of the described columns above, integer first and text
  // second.
  r.columns[0].kind = TD_VALUE_INTEGER;
  r.columns[1].kind = TD_VALUE_TEXT;
  snprintf(r.columns[1].text, sizeof r.columns[1].text, "name");
  r.columns[1].numbered = 1;
}
