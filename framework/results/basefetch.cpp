// Fetch and scrolling: the three fetch entries, one rowset loop over the
// driver's row hooks, positioning by row numbers, and the result size found
// by probing.
#include <cstring>

#include "basecatalog.h"
#include "basecvt.h"
#include "basecvtc.h"
#include "basesqlclass.h"
#include "basestmt.h"
#include "basestr.h"

namespace {
// currentRow is a 1-based row number with two marks at the ends: 0 stands before the first row,
// and this value stands for the position after a fetch that found no row.
const SQLULEN kAfterLast = 0xFFFFFFFFu;
enum : uint16_t {
  kWarnRowError = 8,
  kWarnBeforeFirst = 13,
  kErrColumn = 19,
  kErrCursorState = 44,
  kErrFetchType = 96,
  kErrKeysetSize = 97,
  kErrBookmark = 101
};
const uint16_t kMsgBoundBeyond = 6033;
const uint16_t kMsgForwardOnly = 6064;
// Set in workarounds2, this bit lets a column bound past the visible result columns through
// fetchPreamble instead of failing the fetch.
const uint32_t kWa2BoundBeyond = 0x80000;
// ODBC row status values, copied as they are into the application's status array. The standard's 2
// (updated) and 4 (added) are compared as bare numbers below.
const uint16_t kStatusSuccess = 0, kStatusDeleted = 1, kStatusNoRow = 3, kStatusError = 5, kStatusInfo = 6;

// Row numbers the result size is probed at: powers of two, then the
// largest row number twice.
const uint32_t kRowSearch[33] = {1u,         2u,         4u,         8u,         16u,        32u,       64u,
                                 128u,       256u,       512u,       1024u,      2048u,      4096u,     8192u,
                                 16384u,     32768u,     65536u,     131072u,    262144u,    524288u,   1048576u,
                                 2097152u,   4194304u,   8388608u,   16777216u,  33554432u,  67108864u, 134217728u,
                                 268435456u, 536870912u, 1073741824u, 2147483647u, 2147483647u};
// Doubling the index runs 1, 2, 4, 8, 16, 32 and so lands exactly on this last entry.
const uint32_t kRowSearchLast = 32;

// A connection without an environment counts as not ODBC 2.
bool odbc2(const BaseConnection* c) { return c->env && c->env->odbc2Behaviour; }
}  // namespace

// ---- entries ----

namespace {
// A pending fetch comes back from baseFetch as 0 with noData 0, just like a good one, so the
// AsyncPending flag has to be tested before success is reported.
SQLRETURN fetchResult(BaseStatement* s, int failed, uint16_t noData) {
  if (failed) return s->standardExit(SQL_ERROR);
  if (noData) return s->standardExit(SQL_NO_DATA);
  if (s->stmtFlags & BaseStatement::AsyncPending) return s->standardExit(SQL_STILL_EXECUTING);
  return s->standardExit(SQL_SUCCESS);
}
// A rowset of 0 would still process one row and write one status.
SQLULEN atLeastOne(SQLULEN size) { return size ? size : 1; }
}  // namespace

SQLRETURN BaseStatement::SQLFetch() {
  if (standardEntrance(SQL_API_SQLFETCH)) return standardExit(SQL_ERROR);
  // The flag decides which rowset size fetchPreamble checks against and which status array
  // baseFetch fills, so it must be settled before the fetch starts.
  stmtFlags &= ~ExtendedFetchRunning;
  uint16_t noData = 0;
  // FetchOpFetch makes a fetch from after the last row end at once with no data, before
  // positioning is tried.
  int failed = baseFetch(SQL_FETCH_NEXT, 0, atLeastOne(currentARD->arraySize), FetchOpFetch, ird->rowsProcessedPtr,
                         &noData);
  return fetchResult(this, failed, noData);
}

SQLRETURN BaseStatement::SQLFetchScroll(SQLSMALLINT orientation, SQLLEN offset) {
  if (standardEntrance(SQL_API_SQLFETCHSCROLL)) return standardExit(SQL_ERROR);
  stmtFlags &= ~ExtendedFetchRunning;
  uint16_t noData = 0;
  int failed = baseFetch(static_cast<uint16_t>(orientation), offset, atLeastOne(currentARD->arraySize), FetchOpScroll,
                         ird->rowsProcessedPtr, &noData);
  return fetchResult(this, failed, noData);
}

SQLRETURN BaseStatement::SQLExtendedFetch(SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rows,
                                          SQLUSMALLINT* statuses) {
  if (standardEntrance(SQL_API_SQLEXTENDEDFETCH)) return standardExit(SQL_ERROR);
  extendedFetchStatuses = statuses;
  stmtFlags |= ExtendedFetchRunning;
  uint16_t noData = 0;
  // The rowset size comes from the statement option here, while the other two entries take the
  // descriptor's array size.
  int failed = baseFetch(orientation, offset, atLeastOne(options.rowsetSize), FetchOpExtended, rows, &noData);
  return fetchResult(this, failed, noData);
}

// ---- row primitives ----

int BaseStatement::fetchPreamble() {
  // Checks the cursor state, then validates the bindings that changed since the last good check. A
  // record that fails keeps its changed mark and BindingsChanged stays set, so the next fetch
  // checks it again; records that passed are skipped then.
  if (!resultColumns || state != STMT_CURSOR_OPEN) {
    addOdbcError(kErrCursorState);
    return 1;
  }
  BaseAXD* ard = currentARD;
  // A descriptor this statement is not registered with may hold bindings that were not checked
  // against this result, so it is handled as changed. Registration comes last, after the checks
  // have passed.
  const bool mustRegister = !ard->isStmtBound(this);
  if (mustRegister) stmtFlags |= BindingsChanged;
  if (stmtFlags & BindingsChanged) {
    fetchPlan.invalidateBound();
    BaseAXDRecord* r0 = ard->getRecordCount() ? ard->axdRecord(0) : nullptr;
    // A newly bound bookmark column is an error while bookmarks are off.
    if (r0 && r0->changed && r0->dataPtr && options.useBookmarks == SQL_UB_OFF) {
      addOdbcError(kErrColumn);
      return 1;
    }
    const SQLULEN rowset = (stmtFlags & ExtendedFetchRunning) ? options.rowsetSize : ard->arraySize;
    const uint16_t ardCount = ard->getCount(), irdCount = ird->getCount();
    // Only columns present in both descriptors have a result type to check the C type against.
    const uint16_t both = ardCount < irdCount ? ardCount : irdCount;
    int failed = 0;
    highestBoundColumn = 0;
    for (uint16_t c = 1; c <= both; c++) {
      BaseAXDRecord* r = ard->axdRecord(c);
      if (r->dataPtr) highestBoundColumn = c;
      if (!r->changed) continue;
      // SQL_C_DEFAULT is resolved where the column is filled.
      if (r->type != SQL_C_DEFAULT && BaseIsSqlToCValid(c, ird->record(c)->type, r->type, odbc2(connection))) {
        // The loop goes on after a bad column so that the remaining ones are checked in the same
        // call.
        failed = 1;
        continue;
      }
      // bindFld is called for single-row rowsets alone; with larger ones the column is accepted on
      // the type check.
      if (rowset == 1 && bindFld(c)) {
        failed = 1;
        continue;
      }
      r->changed = 0;
    }
    if (failed) return 1;
    // Columns past the result are not validated here, but they still raise highestBoundColumn.
    // With 5 descriptor columns and 3 result columns, a bound column 5 makes it 5, and the test
    // below then reports it.
    for (uint16_t c = static_cast<uint16_t>(both + 1); c <= ardCount; c++)
      if (ard->axdRecord(c)->dataPtr) highestBoundColumn = c;
    if (r0) r0->changed = 0;
    stmtFlags &= ~BindingsChanged;
    if (mustRegister && ard->addStmtBound(this)) return 1;
  }
  // Tested on each new fetch, not just after a binding change. With 5 result columns of which 1 is
  // hidden, binding column 5 fails because 5 > 4.
  if (highestBoundColumn > resultColumns - hiddenColumns && !(connection->workarounds2 & kWa2BoundBeyond)) {
    addOdbcError(kErrColumn, kMsgBoundBeyond);
    return 1;
  }
  resetGetDataState();
  return 0;
}

// Gets the next row in sequence, for forward-only cursors. Catalog results are read from their own
// objects; other results come from fetchRow, which is not called again once endOfData is set.
int BaseStatement::baseFetchRow(uint16_t* endOfDataOut) {
  // currentRow + rowInRowset is the number of the row about to be read. With maxRows 10,
  // currentRow 9 and rowInRowset 2, row 11 is past the limit and the data ends here. A resumed row
  // passed this test on its first attempt, so it is not tested again.
  if (!fetchResuming && options.maxRows && currentRow && (stmtFlags & RowNumberValid) &&
      currentRow + rowInRowset > options.maxRows) {
    *endOfDataOut = 1;
    return 0;
  }
  if (prepareKind == PREP_CATALOG) {
    if (catalogInfoW) return catalogInfoW->fetch(endOfDataOut);
    if (catalogInfo) return catalogInfo->fetch(endOfDataOut);
  }
  if (endOfData) {
    *endOfDataOut = 1;
    return 0;
  }
  if (fetchRow(endOfDataOut)) return 1;
  // While the call is pending, its end-of-data answer is not final and must not be latched.
  if (stmtFlags & AsyncPending) return 0;
  if (*endOfDataOut) endOfData = 1;
  return 0;
}

// Gets a row by its number, for scrollable cursors and for probing the result size. A row past
// maxRows is reported as no row without asking the row source, so a probed size is cut to maxRows
// too.
int BaseStatement::baseFetchRandomRow(SQLULEN row, uint16_t* status, uint16_t lock) {
  if (!fetchResuming && options.maxRows && row > options.maxRows) {
    *status = kStatusNoRow;
    return 0;
  }
  if (prepareKind == PREP_CATALOG) {
    if (catalogInfoW) return catalogInfoW->fetchRandom(row, status);
    if (catalogInfo) return catalogInfo->fetchRandom(row, status);
  }
  if (staticCursorEmulated() ? fetchStaticRow(row, status, lock) : fetchRandomRow(row, status, lock)) return 1;
  // Remembered so that the next fetch can release the lock before it moves. Status 2 is an updated
  // row, which still has data to lock.
  if (lock && (*status == kStatusSuccess || *status == 2)) lockedRow = row;
  return 0;
}

// Releases the lock left by the previous fetch, unless that row was deleted, missing, added or in
// error. lockedRow is cleared even when the unlock fails, so the same row is not tried twice.
int BaseStatement::unlockExtendedFetchRow() {
  const uint16_t status = getRowStatus(rowInRowset);
  if (status != 1 && status != 3 && status != 4 && status != 5 && unlockRandomRow(lockedRow)) {
    lockedRow = 0;
    setRowStatus(rowInRowset, kStatusError);
    return 1;
  }
  lockedRow = 0;
  return 0;
}

namespace {
// The last column whose bound pointers a fetch steps.
uint16_t lastSteppedColumn(const BaseStatement* s) {
  // highestBoundColumn can exceed the result when the workaround bit lets such a binding through;
  // those extra columns are neither filled nor stepped.
  return s->highestBoundColumn < s->resultColumns ? s->highestBoundColumn : s->resultColumns;
}
// Visits the same records that baseGetBoundColumns fills, bookmark column 0 included. The two
// selections must agree, or a filled buffer would stay on the same row.
template <typename Step>
void forBoundRecords(BaseStatement* s, Step step) {
  BaseAXD* ard = s->currentARD;
  const uint16_t last = lastSteppedColumn(s);
  for (uint16_t c = 0; c <= last && c < ard->getRecordCount(); c++) {
    BaseAXDRecord* r = ard->axdRecord(c);
    if (r && r->dataPtr) step(r);
  }
}
}  // namespace

// Converts the current row into the bound buffers. A failing column does not stop the others; the
// result is 1 if at least one failed.
int BaseStatement::baseGetBoundColumns(SQLULEN) {
  BaseAXD* ard = currentARD;
  const uint16_t last = lastSteppedColumn(this);
  const bool frameworkBookmarks = (cursorMask() & kBaseMaskFrameworkBookmarks) != 0;
  int failed = 0;
  uint16_t column = 0;
  // The error list keeps a pointer to this local to learn the column of a message, so it must be
  // cleared before the function returns.
  errorList.columnNumberSource = &column;
  for (uint16_t c = 0; c <= last && c < ard->getRecordCount(); c++) {
    BaseAXDRecord* r = ard->axdRecord(c);
    if (!r || !r->dataPtr) continue;
    column = c;
    int16_t cType = r->type;
    if (cType == SQL_C_DEFAULT) cType = BaseMapSqlTypeToCType(ird->record(c) ? ird->record(c)->type : 0, 0);
    // Without a length pointer the length goes to the indicator, which then serves both purposes.
    SQLLEN* lengthTarget = r->octetLengthPtr ? r->octetLengthPtr : r->indicatorPtr;
    BaseOutString out(r->dataPtr, r->octetLength, lengthTarget, nullptr, outputTextType(cType));
    int rc;
    if (c == 0 && frameworkBookmarks) {
      // A framework bookmark is the row number itself: currentRow 11 and rowInRowset 2 give
      // bookmark 13. Positioner::bookmark reads it back as a row number.
      uint32_t bookmark = static_cast<uint32_t>(currentRow + rowInRowset);
      rc = convertInternalToC(this, 0, cType, &out, &bookmark, 4, IT_ULONG);
    } else {
      resetGetDataState();
      // The cell is active only while this column is read, so that later reads do not pick up
      // another column's plan.
      fetchPlan.active = fetchPlan.cell(this, c, cType);
      fetchPlan.activeColumn = c;
      rc = slowGetData ? baseGetData(c, cType, &out, 0, 1) : fastBaseGetData(c, cType, &out, 0, 1);
      fetchPlan.active = nullptr;
    }
    // A separate indicator learns NULL or not NULL.
    if (!rc && r->indicatorPtr && r->octetLengthPtr && r->indicatorPtr != r->octetLengthPtr)
      *r->indicatorPtr = *r->octetLengthPtr == SQL_NULL_DATA ? SQL_NULL_DATA : 0;
    if (rc) failed = 1;
  }
  errorList.columnNumberSource = nullptr;
  return failed;
}

namespace {
// The row's bound cells over the rowset's resolved columns: what
// baseGetBoundColumns does, without finding the same records again for
// every cell.
int getPlannedBoundColumns(BaseStatement* s) {
  // baseFetch chooses between this and baseGetBoundColumns by whether the plan resolved, so a
  // change in how a value is delivered has to be made in both.
  BaseFetchPlan& plan = s->fetchPlan;
  int failed = 0;
  uint16_t column = 0;
  s->errorList.columnNumberSource = &column;
  for (uint16_t k = 0; k < plan.boundCount; k++) {
    const BaseBoundColumn& b = plan.bound[k];
    BaseAXDRecord* r = b.record;
    column = b.column;
    SQLLEN* lengthTarget = r->octetLengthPtr ? r->octetLengthPtr : r->indicatorPtr;
    BaseOutString out(r->dataPtr, r->octetLength, lengthTarget, nullptr, b.cpType);
    int rc;
    if (b.bookmark) {
      uint32_t bookmark = static_cast<uint32_t>(s->currentRow + s->rowInRowset);
      rc = convertInternalToC(s, 0, b.cType, &out, &bookmark, 4, IT_ULONG);
    } else {
      s->resetGetDataState();
      plan.active = b.cell;
      plan.activeColumn = b.column;
      // direct was worked out in resolveBound: it is set only when neither the slow path nor
      // streamed long data applies, and then getData is called without the base wrappers.
      rc = b.direct            ? s->getData(b.column, b.cType, &out)
           : s->slowGetData    ? s->baseGetData(b.column, b.cType, &out, 0, 1)
                               : s->fastBaseGetData(b.column, b.cType, &out, 0, 1);
      plan.active = nullptr;
    }
    // A separate indicator learns NULL or not NULL.
    if (!rc && r->indicatorPtr && r->octetLengthPtr && r->indicatorPtr != r->octetLengthPtr)
      *r->indicatorPtr = *r->octetLengthPtr == SQL_NULL_DATA ? SQL_NULL_DATA : 0;
    if (rc) failed = 1;
  }
  s->errorList.columnNumberSource = nullptr;
  return failed;
}

// Steps the bound records of the rowset: over the resolved columns when
// there are, else over the descriptor.
template <typename Step>
void forRowsetRecords(BaseStatement* s, bool planned, Step step) {
  if (!planned) return forBoundRecords(s, step);
  for (uint16_t k = 0; k < s->fetchPlan.boundCount; k++) step(s->fetchPlan.bound[k].record);
}
}  // namespace

// ---- positioning ----

namespace {
// kNoData is not an error: baseFetch turns it into noData and returns 0.
enum PositionResult { kPositioned = 0, kPositionFailed = 1, kNoData = 2 };

// Works out currentRow, the first row of the new rowset. move chooses by orientation; backward
// moves and counts from the end pass through settle, which decides what a target before row 1
// means.
struct Positioner {
  BaseStatement* s;
  uint16_t orientation;
  SQLULEN rowsetSize;

  // A target of 0 or less.
  PositionResult settle(int64_t target, int64_t offset, SQLULEN rows) {
    if (target > 0) {
      s->currentRow = static_cast<SQLULEN>(target);
      return kPositioned;
    }
    // With a rowset of 5, PRIOR from row 3 gives target -2 and starts at row 1 with a warning,
    // while PRIOR from row 1 is no data. RELATIVE from row 2 by -3 also starts at row 1, but by
    // -6, more than a rowset, it is no data and currentRow becomes 0.
    if ((orientation == SQL_FETCH_PRIOR && s->currentRow == 1) ||
        (orientation == SQL_FETCH_RELATIVE && -offset > static_cast<int64_t>(rowsetSize)) ||
        (orientation == SQL_FETCH_ABSOLUTE && -offset > static_cast<int64_t>(rows))) {
      s->currentRow = 0;
      return kNoData;
    }
    s->currentRow = 1;
    // FETCH_LAST on a result shorter than the rowset starts at row 1 as a normal outcome, so it
    // posts no warning.
    if (orientation != SQL_FETCH_LAST) addOdbcWarning(kWarnBeforeFirst);
    return kPositioned;
  }
  // Offset -1 is the last row: with 10 rows, offset -3 gives 10 - 3 + 1 = 8. This needs the result
  // size, which may have to be found first.
  PositionResult fromEnd(int64_t offset) {
    SQLULEN rows = 0;
    if (s->getNumRowsCached(&rows)) return kPositionFailed;
    return settle(offset + static_cast<int64_t>(rows) + 1, offset, rows);
  }
  // From before the first row a positive offset is the row number itself. From after the last row
  // only a negative offset leads back, counted from the end.
  PositionResult relative(int64_t offset) {
    if (s->currentRow == 0) {
      if (offset <= 0) return kNoData;
      s->currentRow = static_cast<SQLULEN>(offset);
      return kPositioned;
    }
    if (s->currentRow == kAfterLast) return offset >= 0 ? kNoData : fromEnd(offset);
    return settle(static_cast<int64_t>(s->currentRow) + offset, offset, 0);
  }
  // With framework bookmarks SQLFetchScroll adds its offset to the bookmark: 13 with offset -2
  // gives row 11. For the other entries the base stays 0 and the offset alone is the bookmark.
  // Without framework bookmarks currentRow is used as it stands after extendedFetch.
  PositionResult bookmark(int64_t offset, BaseStatement::FetchOp op) {
    if (s->options.useBookmarks == SQL_UB_OFF) {
      addOdbcError(kErrFetchType);
      return kPositionFailed;
    }
    if (s->cursorMask() & kBaseMaskFrameworkBookmarks) {
      int64_t base = 0;
      if (op == BaseStatement::FetchOpScroll) {
        const void* p = s->options.fetchBookmarkPtr;
        if (!p) {
          addOdbcError(kErrBookmark);
          return kPositionFailed;
        }
        // Read at the width of the bound bookmark column's C type.
        BaseAXDRecord* r0 = s->currentARD->getRecordCount() ? s->currentARD->axdRecord(0) : nullptr;
        const int16_t t = r0 ? r0->type : SQL_C_ULONG;
        if (t == SQL_C_UBIGINT || t == SQL_C_SBIGINT) {
          uint64_t v;
          memcpy(&v, p, sizeof v);
          base = static_cast<int64_t>(v);
        } else {
          // Any other bound type, and the lack of a bookmark record, means a 4-byte bookmark;
          // memcpy avoids needing an aligned pointer.
          uint32_t v;
          memcpy(&v, p, sizeof v);
          base = v;
        }
      }
      const int64_t target = base + offset;
      s->currentRow = target > 0 ? static_cast<SQLULEN>(target) : 0;
    }
    return s->currentRow == 0 ? kNoData : kPositioned;
  }
  PositionResult move(int64_t offset, BaseStatement::FetchOp op) {
    const int64_t size = static_cast<int64_t>(rowsetSize);
    switch (orientation) {
      case SQL_FETCH_NEXT:
        if (s->currentRow == 0) {
          s->currentRow = 1;
          return kPositioned;
        }
        // The step is the size of the previous rowset, not of this one: after 10 rows from row 1,
        // a fetch of 5 starts at row 11.
        orientation = SQL_FETCH_RELATIVE;
        return relative(static_cast<int64_t>(s->rowsInRowset));
      case SQL_FETCH_FIRST:
        s->currentRow = 1;
        return kPositioned;
      case SQL_FETCH_LAST:
        // With 10 rows and a rowset of 4 this starts at row 7, so the rowset ends on the last row.
        return fromEnd(-size);
      case SQL_FETCH_PRIOR:
        return s->currentRow == kAfterLast ? fromEnd(-size) : relative(-size);
      case SQL_FETCH_ABSOLUTE:
        if (offset == 0) {
          s->currentRow = 0;
          return kNoData;
        }
        if (offset > 0) {
          s->currentRow = static_cast<SQLULEN>(offset);
          return kPositioned;
        }
        return fromEnd(offset);
      case SQL_FETCH_RELATIVE:
        return relative(offset);
      case SQL_FETCH_BOOKMARK:
        return bookmark(offset, op);
      default:
        return kPositioned;
    }
  }
};
}  // namespace

// ---- the rowset loop ----

int BaseStatement::baseFetch(uint16_t orientation, SQLLEN offset, SQLULEN rowsetSize, FetchOp op,
                             SQLULEN* rowsFetched, uint16_t* noData) {
  *noData = 0;
  // Scrollable cursors read rows by number through baseFetchRandomRow, forward-only ones take the
  // next row through baseFetchRow. From there on both share the same loop.
  const bool scrollable = options.cursorType != SQL_CURSOR_FORWARD_ONLY;
  const bool retrieve = (options.flags & BaseStmtOptions::RetrieveData) != 0;
  const bool lockRows = (stmtFlags & ForUpdate) || options.concurrency == SQL_CONCUR_LOCK;
  ZUSIZE_T firstFailIndex = 0;
  bool haveFirstFail = false;
  ZUSIZE_T errorsBefore = 0;
  SQLULEN i = 0;
  const bool resumed = (stmtFlags & AsyncPending) != 0;
  if (resumed) {
    // Popped in the reverse order of the pushes in the loop below; the two sequences must be
    // changed together. The value -1 stands for no failing row, because 0 is a valid list
    // position.
    rowsFetched = reinterpret_cast<SQLULEN*>(popArgument());
    errorsBefore = static_cast<ZUSIZE_T>(popArgument());
    firstFailIndex = static_cast<ZUSIZE_T>(popArgument());
    haveFirstFail = firstFailIndex != static_cast<ZUSIZE_T>(-1);
    if (!haveFirstFail) firstFailIndex = 0;
    // rowInRowset still names the row that was pending, so the loop enters there and rows already
    // delivered are not read again.
    i = rowInRowset;
    fetchResuming = 1;
  } else {
    if (fetchPreamble()) return 1;
    // Starting from before the first row, an end of data latched by an earlier pass no longer
    // holds.
    if (currentRow == 0) endOfData = 0;
    if (op == FetchOpFetch && currentRow == kAfterLast) {
      *noData = 1;
      return 0;
    }
    // A keyset size of 0 sets no limit. Otherwise a keyset of 50 with a rowset of 100 is refused.
    if (options.cursorType == SQL_CURSOR_KEYSET_DRIVEN && options.keysetSize && options.keysetSize < rowsetSize) {
      addOdbcError(kErrKeysetSize);
      return 1;
    }
    if (!scrollable && orientation != SQL_FETCH_NEXT) {
      addOdbcError(kErrFetchType, kMsgForwardOnly);
      return 1;
    }
    // Must come before the statuses are reset, because the unlock looks at the old status of the
    // row.
    if (lockedRow && unlockExtendedFetchRow()) return 1;
    // Grown once to the largest rowset; every entry starts as no row.
    if (ird->setRowStatus(rowsetSize - 1, kStatusNoRow)) return 1;
    for (SQLULEN k = 0; k + 1 < rowsetSize; k++) ird->setRowStatus(k, kStatusNoRow);
    if (extendedFetch(orientation, offset)) return 1;
    Positioner p{this, orientation, rowsetSize};
    switch (p.move(offset, op)) {
      case kPositionFailed:
        return 1;
      case kNoData:
        *noData = 1;
        return 0;
      case kPositioned:
        break;
    }
    // Set only after positioning, because FETCH_NEXT steps by the old value. A resumed fetch skips
    // this block and so keeps the bind offset already applied to its pointers.
    rowsInRowset = rowsetSize;
    fetchBindOffset = 0;
  }
  // Every fetch, a resumed one too, starts with no row succeeded.
  bool noRowSucceeded = true;
  // The rowset's bound columns, resolved at its first row.
  bool planTried = false, planned = false;
  errorList.rowNumberSource = &fetchRowIndex;
  // The thread's list stays the same for the whole fetch.
  ZuErrorList* list = callList();
  auto diagnosticsNow = [list]() -> ZUSIZE_T { return list ? list->getCount() : 0; };
  // A resumed row keeps the count taken before its first attempt.
  bool keepErrorsBefore = resumed;
  for (;;) {
    rowInRowset = i;
    fetchRowIndex = static_cast<uint32_t>(i);
    // List entries from this position on belong to the current row; the handling of failed rows
    // below relies on it.
    if (!keepErrorsBefore) errorsBefore = diagnosticsNow();
    keepErrorsBefore = false;
    uint16_t status = kStatusSuccess;
    int failed = 0;
    if (scrollable) {
      // The lock is requested here for a single-row rowset only. Larger rowsets lock their first
      // row in the read at the end of the function.
      if (baseFetchRandomRow(currentRow + i, &status, rowsetSize <= 1 && lockRows)) failed = 1;
    } else {
      uint16_t eof = 0;
      if (baseFetchRow(&eof))
        failed = 1;
      else if (eof)
        status = kStatusNoRow;
    }
    // Only the pending row may skip the maxRows test; the rows after it are tested again.
    fetchResuming = 0;
    if (stmtFlags & AsyncPending) {
      pushArgument(haveFirstFail ? static_cast<uintptr_t>(firstFailIndex) : static_cast<uintptr_t>(-1));
      pushArgument(static_cast<uintptr_t>(errorsBefore));
      pushArgument(reinterpret_cast<uintptr_t>(rowsFetched));
      errorList.rowNumberSource = nullptr;
      return 0;
    }
    // The first missing row ends the rowset, whereas a failed row is recorded and the loop goes
    // on.
    if (!failed && status == kStatusNoRow) break;
    // Once per call, after the driver's first row: its columns are known.
    if (retrieve && !planTried) {
      planTried = true;
      // When the plan is switched off or cannot get memory, resolveBound returns nonzero and the
      // descriptor is walked instead.
      planned = !fetchPlan.resolveBound(this);
    }
    if (retrieve && i == 0) {
      BaseAXD* ard = currentARD;
      // The offset is read once, at the rowset's first row, and then holds for all its rows.
      fetchBindOffset = ard->bindOffsetPtr ? *ard->bindOffsetPtr : 0;
      if (fetchBindOffset)
        forRowsetRecords(this, planned, [&](BaseAXDRecord* r) { r->bumpUpDataPtrZeroRow(fetchBindOffset); });
    }
    if (!failed && retrieve && status != kStatusDeleted &&
        (planned ? getPlannedBoundColumns(this) : baseGetBoundColumns(i)))
      failed = 1;
    if (!failed) {
      noRowSucceeded = false;
      // A row that was delivered but posted messages is reported as success with info, except to
      // ODBC 2 applications, which see plain success.
      if (!odbc2(connection) && diagnosticsNow() > errorsBefore) status = kStatusInfo;
    } else {
      ZUSIZE_T index;
      if (op == FetchOpExtended) {
        bool allConversions = true;
        for (ZUSIZE_T k = errorsBefore; list && k < list->getCount(); k++) {
          ZuError* e = list->errorAt(k);
          // State ids 33 to 41 count as conversion errors. They become warnings, and a row with
          // nothing else wrong does not make SQLExtendedFetch fail.
          if (e->stateId >= 33 && e->stateId <= 41)
            e->flags |= ZuError::Warning;
          else
            allConversions = false;
        }
        if (allConversions) noRowSucceeded = false;
        addOdbcWarning(kWarnRowError);
        // Puts the row error warning ahead of the row's own messages.
        if (list) list->moveLastErrorToPos(errorsBefore);
        index = errorsBefore;
      } else if (!haveFirstFail) {
        haveFirstFail = true;
        // The first failing row keeps its leading error for now; whether it becomes a warning is
        // decided after the loop, when it is known if some row succeeded.
        firstFailIndex = index = errorsBefore;
      } else if (errorsBefore == 0) {
        // Later failing rows start after position errorsBefore - 1: with 3 earlier entries the
        // index is 2. There is no position before 0, so here the first entry is marked by hand.
        if (list && list->getCount()) list->errorAt(0)->flags |= ZuError::Warning;
        index = 0;
      } else {
        index = errorsBefore - 1;
      }
      if (list) list->setWarningAfterPos(index);
      status = kStatusError;
    }
    ird->setRowStatus(i, status);
    // Leaves before stepping, so a single-row rowset without a bind offset never moves the bound
    // pointers.
    if (++i >= rowsetSize) break;
    if (retrieve) {
      const SQLULEN bindType = currentARD->bindType;
      // The first step differs when no bind offset was applied, since then no earlier bump has
      // touched the pointers.
      if (i == 1 && fetchBindOffset == 0)
        forRowsetRecords(this, planned, [&](BaseAXDRecord* r) { r->bumpUpDataPtrFirstRow(bindType); });
      else
        forRowsetRecords(this, planned, [&](BaseAXDRecord* r) { r->bumpUpDataPtrOneRow(bindType); });
    }
  }
  // Undoes the steps and the offset, so the descriptor holds the application's addresses again.
  // The condition matches the cases in which pointers were moved.
  if (retrieve && i > 0 && (rowsetSize > 1 || fetchBindOffset != 0))
    forRowsetRecords(this, planned, [](BaseAXDRecord* r) { r->bumpBackDataPtrAllRows(); });
  // Some row succeeded: the first failing row's error becomes a warning.
  if (!noRowSucceeded && haveFirstFail && list && firstFailIndex < list->getCount())
    list->errorAt(firstFailIndex)->flags |= ZuError::Warning;
  errorList.rowNumberSource = nullptr;
  for (SQLULEN k = i; k < rowsetSize; k++) setRowStatus(k, kStatusNoRow);
  // Failed and deleted rows are counted as well, since i advances for them too.
  if (rowsFetched) *rowsFetched = i;
  if (i == 0) {
    currentRow = kAfterLast;
    *noData = 1;
    return 0;
  }
  // The application's array, found once for the rowset.
  if (SQLUSMALLINT* user = (stmtFlags & ExtendedFetchRunning) ? extendedFetchStatuses : ird->arrayStatusPtr)
    for (SQLULEN k = 0; k < rowsetSize; k++) user[k] = ird->getRowStatus(k);
  rowInRowset = 0;
  // After several rows the last one read is current, so the first is read again to make it the
  // current row, and locked if asked.
  if (scrollable && rowsetSize > 1) {
    uint16_t status = 0;
    if (baseFetchRandomRow(currentRow, &status, lockRows)) return 1;
  }
  return noRowSucceeded ? 1 : 0;
}

// ---- result size ----

int BaseStatement::probeNumRows(SQLULEN* count) {
  // Three stages: double the table index until a row is missing, bisect the index, then bisect the
  // rows between two entries. For 100 rows, rows 2, 4 and 16 exist and 256 does not; then 64
  // exists and 128 does not; then rows 64 to 127 narrow down to 100, after 12 reads in all.
  uint16_t status = 0;
  auto exists = [&](uint32_t row, bool* yes) {
    if (baseFetchRandomRow(row, &status, 0)) return 1;
    *yes = status != kStatusNoRow;
    return 0;
  };
  bool yes = false;
  uint32_t lo = 0, i = 1;
  if (exists(kRowSearch[i], &yes)) return 1;
  // The index doubles but never passes the table's end.
  while (yes && i < kRowSearchLast) {
    lo = i;
    i = 2 * i > kRowSearchLast ? kRowSearchLast : 2 * i;
    if (exists(kRowSearch[i], &yes)) return 1;
  }
  // Even the largest row number exists, so the count is reported as that number.
  if (yes) {
    *count = kRowSearch[kRowSearchLast];
    return 0;
  }
  if (i != 1) {
    while (lo < i) {
      // Rounding up keeps mid above lo, so the loop also ends when only two candidates remain.
      const uint32_t mid = lo + ((i - lo + 1) >> 1);
      if (exists(kRowSearch[mid], &yes)) return 1;
      if (yes)
        lo = mid;
      else
        i = mid - 1;
    }
    i = lo + 1;
  }
  // lo 0 means that no probe has succeeded yet, so the count may be 0. With row 2 missing the
  // range is 0 to 1, and row 1 is read to decide.
  uint64_t rowLo = lo ? kRowSearch[lo] : 0;
  uint64_t hi = static_cast<uint64_t>(kRowSearch[i]) - 1;
  while (rowLo < hi) {
    const uint64_t mid = rowLo + ((hi - rowLo + 1) >> 1);
    if (exists(static_cast<uint32_t>(mid), &yes)) return 1;
    if (yes)
      rowLo = mid;
    else
      hi = mid - 1;
  }
  *count = hi;
  return 0;
}

int BaseStatement::getNumRows(SQLULEN* rows) { return probeNumRows(rows); }
