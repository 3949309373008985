// Positioned operations: SQLSetPos and SQLBulkOperations checked against
// the cursor's capability mask, then carried out row by row: positioned,
// refreshed into the bound buffers, changed through the driver's row hooks
// or by generated SQL on a dependent statement whose parameters read the
// application's bound buffers.
#include <cstring>

#include "basecvt.h"
#include "basecvtc.h"
#include "basesql.h"
#include "basestmt.h"
#include "zumemory.h"
#include "zuscanner.h"
#include "zustrcopy.h"

namespace {
// Carries out SQLSetPos and SQLBulkOperations on the rows of the rowset. The entries check the
// request, keep it in positionedRow and positionedOperation, and call baseSetPos, whose SetPosLoop
// positions on each row and then refreshes it, changes it through the driver's hooks, or runs a
// generated statement through runGenerated. Work can stop inside a row, for data at execution or
// an asynchronous driver; pendingRow, setPosPending and the argument stack then hold what the next
// call needs to go on. A failed row ends a single-row operation, while an operation on all rows
// turns the row's errors into warnings and continues.
enum : uint16_t {
  kWarnRowError = 8,
  kErrNoColumns = 31,
  kErrCursorState = 44,
  kErrGeneral = 60,
  kErrBadLength = 82,
  kErrReadOnly = 84,
  kErrRowRange = 97,
  kErrPosition = 99,
  kErrNotCapable = 102
};
// The same numbers as ODBC's SQL_ROW_SUCCESS to SQL_ROW_ERROR, as they are also written to the
// application's status array.
const uint16_t kStatusSuccess = 0, kStatusDeleted = 1, kStatusUpdated = 2, kStatusNoRow = 3, kStatusAdded = 4,
               kStatusError = 5;
const SQLULEN kAfterLast = 0xFFFFFFFFu;
// Mask bits that allow each operation and lock type.
const uint32_t kOperationBits[5] = {0x80008, 0x40004, 0x10001, 0x20002, 0x100010};
// Indexed by the lock type: no change, exclusive, unlock. One matching bit is enough.
const uint32_t kLockBits[3] = {0x200020, 0x80, 0x100};
// The framework generates the statement.
const uint32_t kEmulateUpdate = 1u << 16, kEmulateDelete = 1u << 17, kEmulateAdd = 1u << 20;
// Stages kept on the save stack while the driver is asynchronous.
enum : uintptr_t { StagePosition = 0, StageAdd = 1, StageDelete = 2, StageUpdate = 3 };
// Inside a generated statement: prepare or execute.
enum : uintptr_t { DependentPrepare = 0, DependentExecute = 1 };
const ZUSIZE_T kMaxTableUnits = 256;
// Converted values up to this many bytes stay on the stack; longer ones use the statement's
// setPosBuffer.
const SQLULEN kFixedBuffer = 256;
const char kAddTooLong[] = " Table name too long for SqlAdd emulation";
const char kOpTooLong[] = " Table name too long for SqlOp emulation";
const char kNotPlainName[] = " Column name is not a plain identifier";

ZuErrorList* currentList() { return ZuErrorKeeper::getErrorList(); }
ZUSIZE_T diagnosticCount() {
  ZuErrorList* l = currentList();
  return l ? l->getCount() : 0;
}

bool changesData(uint16_t op) { return op == SQL_UPDATE || op == SQL_DELETE || op == SQL_ADD; }
bool isLongSql(int16_t t) { return t == SQL_LONGVARCHAR || t == SQL_WLONGVARCHAR || t == SQL_LONGVARBINARY; }
// Either SQL_DATA_AT_EXEC or a length packed by SQL_LEN_DATA_AT_EXEC, which gives values of -100
// and below: -612 announces 512 bytes.
bool isDataAtExec(SQLLEN n) { return n == SQL_DATA_AT_EXEC || n <= SQL_LEN_DATA_AT_EXEC_OFFSET; }

// The highest ARD record with a data pointer.
uint16_t highestBound(const BaseStatement* s) {
  // Searches downwards and stops before record 0, so a bound bookmark does not count as a column
  // of the change; 0 means no column is bound.
  const BaseAXD* ard = s->currentARD;
  for (uint16_t c = ard->getCount(); c >= 1; c--)
    if (ard->axdRecord(c)->dataPtr) return c;
  return 0;
}

// The value's indicator as the row's buffers hold it: NULL from the
// indicator, else the length (SQL_NTS without a length pointer).
SQLLEN indicatorOf(const BaseAXDRecord* a) {
  // Reads through the record's pointers as they stand, so the caller must have stepped the record
  // to the wanted row first.
  if (a->indicatorPtr && *a->indicatorPtr == SQL_NULL_DATA) return SQL_NULL_DATA;
  const SQLLEN* p = a->octetLengthPtr ? a->octetLengthPtr : a->indicatorPtr;
  return p ? *p : SQL_NTS;
}

// The bound records a refresh fills, as the fetch steps them.
template <typename Step>
void forBoundRecords(BaseStatement* s, Step step) {
  // Includes the bookmark record 0 and ends at the result's last column. Stepping forward and back
  // both go through here, so the same records are moved both times.
  BaseAXD* ard = s->currentARD;
  const uint16_t last = s->highestBoundColumn < s->resultColumns ? s->highestBoundColumn : s->resultColumns;
  for (uint16_t c = 0; c <= last && c < ard->getRecordCount(); c++) {
    BaseAXDRecord* r = ard->axdRecord(c);
    if (r && r->dataPtr) step(r);
  }
}

// A growing UTF-16 text; a failed growth posts the memory error once.
struct WideBuilder {
  unsigned short* data = nullptr;
  ZUSIZE_T length = 0;
  ZUSIZE_T capacity = 0;
  bool failed = false;
  ~WideBuilder() { ramFree(data); }
  void add(const unsigned short* text, ZUSIZE_T n) {
    // After a failure further additions do nothing, so a caller can add a whole statement and test
    // failed once at the end.
    if (failed) return;
    // Room for the closing zero is part of the test. The capacity doubles from 128: 300 units
    // added to an empty text lead to 512.
    if (length + n + 1 > capacity) {
      ZUSIZE_T want = capacity ? capacity : 128;
      while (want < length + n + 1) want *= 2;
      void* grown = ramRealloc(data, want * sizeof(unsigned short));
      if (!grown) {
        ramAddMemoryError();
        failed = true;
        return;
      }
      data = static_cast<unsigned short*>(grown);
      capacity = want;
    }
    // An empty text may come with a null pointer, which must not reach memcpy.
    if (n) memcpy(data + length, text, n * sizeof(unsigned short));
    length += n;
    data[length] = 0;
  }
  void add(const char* ascii) {
    for (; *ascii && !failed; ascii++) {
      const unsigned short u = static_cast<unsigned char>(*ascii);
      add(&u, 1);
    }
  }
  void add(unsigned short u) { add(&u, 1); }
};

// Accepts letters, underscores, units from 0x80 up, and digits after the first place: A1 passes,
// 1A and an empty name do not.
bool isPlainIdentifier(const unsigned short* t, ZUSIZE_T n) {
  if (!n) return false;
  for (ZUSIZE_T i = 0; i < n; i++) {
    const unsigned short u = t[i];
    const bool letter = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u >= 0x80;
    const bool digit = u >= '0' && u <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

// A column name of the generated text: enclosed in the quote with the
// quote doubled inside, or, with a blank quote, only a plain identifier.
int addColumnName(WideBuilder& out, const unsigned short* name, ZUSIZE_T n, unsigned short quote) {
  // A blank quote character means the data source has no quoted identifiers. The name then goes
  // into the statement as it is, and a blank or comma inside it would change the statement's
  // shape.
  if (quote == 0 || quote == ' ') {
    if (!isPlainIdentifier(name, n)) {
      if (ZuError* e = addOdbcError(kErrGeneral)) e->appendText(reinterpret_cast<const unsigned char*>(kNotPlainName));
      return 1;
    }
    out.add(name, n);
    return out.failed ? 1 : 0;
  }
  out.add(quote);
  for (ZUSIZE_T i = 0; i < n; i++) {
    out.add(name[i]);
    // Doubling keeps a quote inside the name from ending it: a"b is written as "a""b".
    if (name[i] == quote) out.add(quote);
  }
  out.add(quote);
  return out.failed ? 1 : 0;
}

// Compares without regard to ASCII case; word must be given in capitals.
bool wordIs(const ZuTokenW& token, const char* word) {
  ZUSIZE_T i = 0;
  for (; word[i]; i++) {
    if (i >= token.length) return false;
    unsigned short u = token.data[i];
    if (u >= 'a' && u <= 'z') u = static_cast<unsigned short>(u - 32);
    if (u != static_cast<unsigned char>(word[i])) return false;
  }
  // The lengths must agree too, so FORMAT is not taken for FOR.
  return i == token.length;
}

// The table of the statement's text: the tokens after the first FROM at
// the outer level (groups and comments are single tokens, so a FROM inside
// a subquery or a comment does not count), up to a clause keyword or a
// token followed by a blank. 0, or 1 with error 60 posted.
int tableNameOf(const unsigned short* text, ZUSIZE_T length, const char* tooLong, WideBuilder& out) {
  ZuScannerW scanner(text, length);
  scanner.options = static_cast<unsigned char>(scanner.options | ZuScannerW::GroupParens | ZuScannerW::ReturnComments);
  ZuTokenW token;
  bool afterFrom = false;
  static const char* const kStops[] = {"WHERE", "ORDER", "FOR", "GROUP", "INTERSECT", "MINUS", "HAVING"};
  for (;;) {
    scanner.getToken(token);
    if (token.type == ZuScannerW::KindEnd) break;
    if (token.type == ZuScannerW::KindComment) continue;
    if (!afterFrom) {
      afterFrom = token.type == ZuScannerW::KindWord && wordIs(token, "FROM");
      continue;
    }
    bool stop = false;
    for (const char* w : kStops) stop = stop || wordIs(token, w);
    if (stop) break;
    // Tokens are joined without blanks between them, which puts a qualified name such as S.T back
    // together from its parts.
    out.add(token.data, token.length);
    if (out.failed) return 1;
    if (out.length > kMaxTableUnits) {
      if (ZuError* e = addOdbcError(kErrGeneral)) e->appendText(reinterpret_cast<const unsigned char*>(tooLong));
      return 1;
    }
    // A blank after a token ends the name, so "FROM S.T X" gives S.T and the correlation name X is
    // not taken up.
    const ZUSIZE_T after = token.position + token.length;
    if (after < length && (text[after] == ' ' || text[after] == '\t' || text[after] == '\r' || text[after] == '\n'))
      break;
  }
  return 0;
}

// The column name of IRD record r: the base column name first (an alias
// is no column of the table).
void columnNameOf(const BaseIRDRecord* r, BaseWideText& out) {
  // With neither name present out stays empty, and buildGenerated leaves the column out of the
  // change.
  if (r->baseColumnName && r->baseColumnName[0]) {
    out.set(r->baseColumnName);
    return;
  }
  if (r->name && r->name[0]) {
    out.set(r->name);
  }
}

void dropDependent(BaseStatement* d) {
  if (!d) return;
  d->resetToAllocated(1, 0);
  delete d;
}
}  // namespace

// ---- entries ----

SQLULEN BaseStatement::setPosRowsetSize() const {
  // SQLExtendedFetch has its own rowset size, set as a statement option; other fetches take the
  // array size of the application's descriptor.
  return (stmtFlags & ExtendedFetchRunning) ? options.rowsetSize : currentARD->arraySize;
}

void BaseStatement::setBothRowStatuses(SQLULEN row, uint16_t status) {
  setRowStatus(row, status);
  setUserRowStatus(row, status);
}

namespace {
// The checks SQLSetPos and SQLBulkOperations share for a change.
int checkChange(BaseStatement* s, uint16_t op) {
  if (!changesData(op)) return 0;
  if (s->options.concurrency == SQL_CONCUR_READ_ONLY) {
    addOdbcError(kErrReadOnly);
    return 1;
  }
  if (s->prepareKind == PREP_CATALOG) {
    addOdbcError(kErrNotCapable);
    return 1;
  }
  // A delete needs no values, so it passes without bound columns.
  if ((op == SQL_ADD || op == SQL_UPDATE) && highestBound(s) == 0) {
    addOdbcError(kErrNoColumns);
    return 1;
  }
  return 0;
}

// A 0 from baseSetPos does not yet mean done: the pending driver and the wait for data are tested
// before success is reported.
SQLRETURN runSetPos(BaseStatement* s) {
  uint16_t needData = 0;
  if (s->baseSetPos(0, &needData)) return s->standardExit(SQL_ERROR);
  if (s->stmtFlags & BaseStatement::AsyncPending) return s->standardExit(SQL_STILL_EXECUTING);
  if (needData) return s->standardExit(SQL_NEED_DATA);
  return s->standardExit(SQL_SUCCESS);
}
}  // namespace

SQLRETURN BaseStatement::SQLSetPos(SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType) {
  if (standardEntrance(SQL_API_SQLSETPOS)) return standardExit(SQL_ERROR);
  // While the driver is still working, a repeated call resumes the stored request and its
  // arguments are not looked at again.
  if (stmtFlags & AsyncPending) return runSetPos(this);
  auto fail = [&](uint16_t error) {
    addOdbcError(error);
    return standardExit(SQL_ERROR);
  };
  const uint32_t mask = cursorMask();
  // Adding needs no current row, so SQL_ADD is exempt from this check and from the forward-only
  // check below.
  if (operation != SQL_ADD && (currentRow == 0 || currentRow == kAfterLast)) return fail(kErrCursorState);
  if (options.cursorType == SQL_CURSOR_FORWARD_ONLY && operation != SQL_ADD) return fail(kErrPosition);
  // The range test comes first because operation indexes the table. An entry holds a bit for the
  // driver's own support and one for the generated statement: updates pass with 0x1 or with
  // 0x10000, which is kEmulateUpdate.
  if (operation > SQL_ADD || !(mask & kOperationBits[operation])) return fail(kErrNotCapable);
  if (lockType > SQL_LOCK_UNLOCK || !(mask & kLockBits[lockType])) return fail(kErrNotCapable);
  if (checkChange(this, operation)) return standardExit(SQL_ERROR);
  // Row 0 stands for the whole rowset, and the cursor cannot be positioned on more than one row.
  if (row == 0 && operation == SQL_POSITION) return fail(kErrPosition);
  // Checked at full width: the row is kept in 16 bits.
  if ((row > rowsInRowset && operation != SQL_ADD) || row > 0xFFFF) return fail(kErrRowRange);
  const uint16_t narrowRow = static_cast<uint16_t>(row);
  // The driver may take over the request: 0 means it is done, 1 that it failed, and another value
  // leaves the work to the row loop.
  const int hook = setPosition(narrowRow, operation, lockType);
  if (hook == 0) return standardExit(SQL_SUCCESS);
  if (hook == 1) return standardExit(SQL_ERROR);
  // The framework's loop does not update or delete a rowset of more than one row in one call; such
  // a request fails unless the driver's hook took it.
  if (row == 0 && (operation == SQL_UPDATE || operation == SQL_DELETE) && setPosRowsetSize() > 1)
    return fail(kErrNotCapable);
  positionedRow = narrowRow;
  positionedOperation = operation;
  return runSetPos(this);
}

SQLRETURN BaseStatement::SQLBulkOperations(SQLUSMALLINT operation) {
  if (standardEntrance(SQL_API_SQLBULKOPERATIONS)) return standardExit(SQL_ERROR);
  if (stmtFlags & AsyncPending) return runSetPos(this);
  if (operation != SQL_ADD || !(cursorMask() & kOperationBits[SQL_ADD])) {
    addOdbcError(kErrNotCapable);
    return standardExit(SQL_ERROR);
  }
  if (checkChange(this, operation)) return standardExit(SQL_ERROR);
  // Row 0 makes the loop run over the whole bound array, as SQLSetPos does with row 0.
  positionedRow = 0;
  positionedOperation = SQL_ADD;
  return runSetPos(this);
}

// ---- the row loop ----

namespace {
enum RowOutcome { RowDone = 0, RowFailed = 1, RowSuspended = 2 };
// Where a row's work starts: from the beginning, at the positioning, at
// the generated statement, or at the native column after resumeColumn.
enum RowEntry { EnterFresh, EnterPosition, EnterEmulation, EnterColumns };

// The state of one pass over the rows. It is built anew by each baseSetPos call, so whatever must
// outlive a suspension is stored in the statement. rowBase is the number of diagnostics before the
// row's work began, from which foldRow turns errors into warnings.
struct SetPosLoop {
  BaseStatement* s;
  uint16_t op;
  bool allRows;
  uint32_t mask;
  SQLULEN end;
  SQLULEN rowset;
  uint16_t* needData;
  ZUSIZE_T rowBase = 0;

  bool lockRows() const {
    return (s->stmtFlags & BaseStatement::ForUpdate) || s->options.concurrency == SQL_CONCUR_LOCK;
  }
  // Saves what baseSetPos needs to re-enter the row. It pops these in reverse (end, stage, mask),
  // so both sides must change together. For a generated statement the stage pushed by runGenerated
  // lies underneath and is popped after them.
  void suspend(uintptr_t stage) {
    s->pushArgument(mask);
    s->pushArgument(stage);
    s->pushArgument(static_cast<uintptr_t>(end));
    s->setPosDiagnosticsBase = rowBase;
  }
  RowOutcome failRow(SQLULEN i) {
    s->setBothRowStatuses(i, kStatusError);
    return RowFailed;
  }
  RowOutcome refresh(SQLULEN i) {
    const SQLULEN bindType = s->currentARD->bindType;
    // The bound pointers are moved to row i for the fetch and moved back before rc is tested, so a
    // failed refresh also leaves the application's bindings as they were.
    forBoundRecords(s, [&](BaseAXDRecord* r) { r->bumpUpDataPtr(bindType, i); });
    const int rc = s->baseGetBoundColumns(i);
    forBoundRecords(s, [&](BaseAXDRecord* r) { r->bumpBackDataPtr(bindType, i); });
    if (rc) return RowFailed;
    s->setBothRowStatuses(i, kStatusSuccess);
    return RowDone;
  }
  RowOutcome emulate(SQLULEN i) {
    const bool add = op == SQL_ADD;
    uint16_t affected = 0;
    const int rc = add ? s->emulateSqlAdd(i, needData) : s->emulateSqlOp(i, needData, &affected);
    if (rc) {
      // Added rows may lie beyond the rowset, as their number comes from the bound array; those
      // have no status entry to write.
      if (!add || i < rowset) s->setBothRowStatuses(i, kStatusError);
      return RowFailed;
    }
    if (*needData) {
      s->setPosDiagnosticsBase = rowBase;
      return RowSuspended;
    }
    if (s->stmtFlags & BaseStatement::AsyncPending) {
      s->pendingRow = i;
      suspend(add ? StageAdd : op == SQL_DELETE ? StageDelete : StageUpdate);
      return RowSuspended;
    }
    if (add) {
      if (i < rowset) s->setBothRowStatuses(i, kStatusAdded);
    } else if (affected) {
      s->setBothRowStatuses(i, op == SQL_DELETE ? kStatusDeleted : kStatusUpdated);
    }
    return RowDone;
  }
  // For failures after the driver's row modification was opened: it is given up before the row is
  // marked as failed.
  RowOutcome abortNative(SQLULEN i) {
    s->abortRowModification();
    s->stmtFlags &= ~BaseStatement::RowModificationPending;
    return failRow(i);
  }
  RowOutcome native(SQLULEN i, uint16_t resumeColumn);
  RowOutcome row(SQLULEN i, RowEntry entry, uint16_t resumeColumn);
};

// Changes one row through the driver's hooks: prepareForUpdate or prepareForInsert,
// setPosUpdateColumn for the columns with values, then updateRow or insertRow. With a resumeColumn
// the modification is already open, so the preparation is skipped and the loop goes on behind that
// column.
RowOutcome SetPosLoop::native(SQLULEN i, uint16_t resumeColumn) {
  BaseAXD* ard = s->currentARD;
  if (!resumeColumn) {
    int rc;
    if (op == SQL_UPDATE) {
      rc = s->prepareForUpdate();
    } else {
      const SQLUSMALLINT* operations =
          (s->stmtFlags & BaseStatement::ExtendedFetchRunning) ? s->extendedFetchStatuses : ard->arrayStatusPtr;
      // Tested before prepareForInsert, so an ignored row opens no modification that would have to
      // be aborted.
      if (allRows && operations && operations[i] == SQL_ROW_IGNORE) return RowDone;
      rc = s->prepareForInsert();
    }
    if (rc) return failRow(i);
    s->stmtFlags |= BaseStatement::RowModificationPending;
    s->setPosColumnsGiven = 0;
  }
  uint16_t column = 0;
  // column is local, so each way out of the loop clears this pointer again.
  s->errorList.columnNumberSource = &column;
  const uint16_t last = highestBound(s);
  for (uint16_t c = static_cast<uint16_t>(resumeColumn + 1); c <= last; c++) {
    BaseAXDRecord* a = ard->axdRecord(c);
    BaseIRDRecord* r = static_cast<BaseIRDRecord*>(s->ird->record(c));
    if (!a || !a->dataPtr || !r || !r->updatable) continue;
    column = c;
    a->bumpUpDataPtr(ard->bindType, i);
    const SQLLEN n = indicatorOf(a);
    const void* data = a->dataPtr;
    const int16_t appType = a->type;
    // The record is stepped back as soon as its values are read. The exits below then need no
    // clean-up of the binding, while data still points into row i.
    a->bumpBackDataPtr(ard->bindType, i);
    if (n == SQL_COLUMN_IGNORE) continue;
    if (isDataAtExec(n)) {
      // Leaves the row open and records the column, so that the next call continues behind it once
      // its data has been supplied.
      s->state = STMT_NEED_DATA;
      s->pendingColumn = c;
      s->awaitedParameter = c;
      s->pendingRow = i;
      s->setPosPending = 1;
      s->setPosWaiting = 1;
      s->setPosDiagnosticsBase = rowBase;
      *needData = 1;
      if (isLongSql(r->type)) {
        const SQLLEN limit = static_cast<SQLLEN>(s->connection->defaultLongDataBuffLen);
        const SQLLEN size = r->length;
        // The length announced to the driver for a long column: an indicator of -612 gives 512.
        // Plain SQL_DATA_AT_EXEC carries no length, so the column's size is used, capped at the
        // connection's default buffer length.
        r->driverValue2 =
            static_cast<int32_t>(n == SQL_DATA_AT_EXEC ? (size < limit ? size : limit) : SQL_LEN_DATA_AT_EXEC_OFFSET - n);
      }
      s->errorList.columnNumberSource = nullptr;
      return RowSuspended;
    }
    SQLLEN length = n;
    int16_t cType = appType == SQL_C_DEFAULT ? BaseMapSqlTypeToCType(r->type, 0) : appType;
    if (n == SQL_NTS) {
      length = 0;
      if (cType == SQL_C_WCHAR) {
        // Up to the first zero unit, whatever the code page.
        const unsigned short* u = static_cast<const unsigned short*>(data);
        while (u[length]) length++;
        // The length goes on in bytes: three units found before the zero become 6.
        length *= 2;
      } else {
        length = static_cast<SQLLEN>(strlen(static_cast<const char*>(data)));
      }
    } else if (n < 0 && n != SQL_NULL_DATA) {
      addOdbcError(kErrBadLength);
      s->errorList.columnNumberSource = nullptr;
      return abortNative(i);
    }
    if (s->setPosUpdateColumn(c, cType, data, length)) {
      s->errorList.columnNumberSource = nullptr;
      return abortNative(i);
    }
    s->setPosColumnsGiven++;
  }
  s->errorList.columnNumberSource = nullptr;
  // A row whose columns were all ignored, unbound or not updatable has nothing to change; that is
  // an error, and the opened modification is aborted.
  if (!s->setPosColumnsGiven) {
    addOdbcError(kErrNoColumns);
    return abortNative(i);
  }
  const int rc = op == SQL_ADD ? s->insertRow() : s->updateRow();
  s->stmtFlags &= ~BaseStatement::RowModificationPending;
  s->setBothRowStatuses(i, rc ? kStatusError : op == SQL_ADD ? kStatusAdded : kStatusUpdated);
  return rc ? RowFailed : RowDone;
}

RowOutcome SetPosLoop::row(SQLULEN i, RowEntry entry, uint16_t resumeColumn) {
  // Resumed rows enter where they stopped and skip the checks and positioning that were already
  // done.
  if (entry == EnterEmulation) return emulate(i);
  if (entry == EnterColumns) return native(i, resumeColumn);
  if (entry == EnterFresh) {
    // A row still locked by an earlier fetch is released before the cursor moves to another one;
    // adding does not move it, and refreshing the whole rowset leaves the lock alone.
    if (op != SQL_ADD && !(op == SQL_REFRESH && allRows) && s->lockedRow && s->unlockExtendedFetchRow())
      return RowFailed;
    rowBase = diagnosticCount();
    // A new row has no place in the result yet, so adding goes ahead without status check or
    // positioning.
    if (op == SQL_ADD) return (mask & kEmulateAdd) ? emulate(i) : native(i, 0);
    const uint16_t status = s->getRowStatus(i);
    if (status == kStatusDeleted || status == kStatusNoRow || status == kStatusError) {
      // Rows that are gone are passed over quietly when positioning, refreshing or working on the
      // whole rowset. Asking to change one such row alone is an error.
      if (op == SQL_POSITION || op == SQL_REFRESH || allRows) {
        s->rowInRowset = i;
        return RowDone;
      }
      addOdbcError(kErrPosition);
      return RowFailed;
    }
  }
  // Set before the fetch, because a suspended positioning finds its row again through rowInRowset.
  s->rowInRowset = i;
  uint16_t status = kStatusSuccess;
  const uint16_t lock = !(op == SQL_REFRESH && allRows) && lockRows();
  // Rows are addressed from the start of the result: with currentRow 21, index 4 means row 25.
  // After a suspension the same call is repeated to let the driver go on.
  if (s->baseFetchRandomRow(s->currentRow + i, &status, lock)) return RowFailed;
  if (s->stmtFlags & BaseStatement::AsyncPending) {
    suspend(StagePosition);
    return RowSuspended;
  }
  // The row was still present in the rowset but has been deleted since it was fetched.
  if (status == kStatusDeleted) {
    s->setBothRowStatuses(i, kStatusDeleted);
    addOdbcError(kErrPosition);
    return RowFailed;
  }
  if (op == SQL_REFRESH) {
    s->setBothRowStatuses(i, status);
    if (status == kStatusNoRow) return RowDone;
  }
  switch (op) {
    case SQL_REFRESH:
      return refresh(i);
    case SQL_UPDATE:
      return (mask & kEmulateUpdate) ? emulate(i) : native(i, 0);
    case SQL_DELETE:
      if (mask & kEmulateDelete) return emulate(i);
      if (s->deleteRow()) return failRow(i);
      s->setBothRowStatuses(i, kStatusDeleted);
      return RowDone;
    default:
      return RowDone;
  }
}

// A failed row of an all-rows operation: its diagnostics become warnings.
void foldRow(BaseStatement* s, ZUSIZE_T base) {
  ZuErrorList* list = currentList();
  if (!list) return;
  if (s->stmtFlags & BaseStatement::ExtendedFetchRunning) {
    addOdbcWarning(kWarnRowError);
    // Places the general row error before the diagnostics it introduces.
    list->moveLastErrorToPos(base);
  }
  // setWarningAfterPos starts behind the position it is given. With 3 earlier entries it gets 2
  // and begins at index 3; with none, no position lies before entry 0, so that entry is marked by
  // hand.
  if (base == 0) {
    if (list->getCount()) list->errorAt(0)->flags |= ZuError::Warning;
    list->setWarningAfterPos(0);
  } else {
    list->setWarningAfterPos(base - 1);
  }
}
}  // namespace

// Starts the stored request or resumes it, and returns 0 also when it stops midway: the caller
// tells by needData or the AsyncPending flag. 1 means failure, for an operation on all rows only
// when no row escaped an error or the work could not run.
int BaseStatement::baseSetPos(uint16_t resumeColumn, uint16_t* needData) {
  *needData = 0;
  const SQLULEN rowset = setPosRowsetSize();
  // Must be worked out before setPosPending is cleared further down; a resumed call must not reset
  // the row statuses.
  const bool resumed = (stmtFlags & AsyncPending) || setPosPending || resumeColumn;
  // The internal statuses cover the rowset; rows the last fetch did not
  // cover have none.
  if (!resumed && rowset != rowsInRowset) {
    if (lockedRow && unlockExtendedFetchRow()) return 1;
    // With a rowset of 10 of which the last fetch filled 7, entries 7 to 9 are marked as having no
    // row. Without a current rowset marking starts at 0.
    const bool noRowset = currentRow == 0 || currentRow == kAfterLast;
    for (SQLULEN k = noRowset ? 0 : rowsInRowset; k < rowset; k++)
      if (ird->setRowStatus(k, kStatusNoRow)) return 1;
  }
  setPosWaiting = 0;
  const uint16_t op = positionedOperation;
  SetPosLoop loop{this, op, positionedRow == 0, 0, 0, rowset, needData};
  SQLULEN i;
  RowEntry entry = EnterFresh;
  if (stmtFlags & AsyncPending) {
    loop.rowBase = setPosDiagnosticsBase;
    // Popped in the reverse of the order in which SetPosLoop::suspend pushed them.
    loop.end = static_cast<SQLULEN>(popArgument());
    const uintptr_t stage = popArgument();
    loop.mask = static_cast<uint32_t>(popArgument());
    if (stage == StagePosition) {
      i = rowInRowset;
      entry = EnterPosition;
    } else {
      i = pendingRow;
      entry = EnterEmulation;
    }
  } else {
    loop.mask = cursorMask();
    // Data at execution left the statement waiting; the cursor is open again.
    if (state == STMT_NEED_DATA || state == STMT_NEED_PARAM_DATA || state == STMT_PUT_DATA) state = STMT_CURSOR_OPEN;
    if (fetchPreamble()) return 1;
    const SQLULEN first = positionedRow ? static_cast<SQLULEN>(positionedRow - 1) : 0;
    // A request for row 3 runs from index 2 to end 3. Adding all rows covers the bound array,
    // whose size need not match the rows fetched; other operations stop at the last row fetched.
    loop.end = positionedRow ? static_cast<SQLULEN>(positionedRow)
               : op == SQL_ADD && !(stmtFlags & ExtendedFetchRunning) ? currentARD->arraySize
                                                                      : rowsInRowset;
    if (setPosPending || resumeColumn) {
      i = pendingRow;
      loop.rowBase = setPosDiagnosticsBase;
      // A kept dependent statement shows that the wait for data arose in a generated statement;
      // otherwise it arose in a column of the driver's own modification.
      entry = dependentStatement ? EnterEmulation : EnterColumns;
    } else {
      // Stored when the request starts and not on resumption, when rowInRowset may already point
      // to a row being worked on.
      setPosSavedRow = rowInRowset;
      if (changesData(op) && connection->startTransactionIfNecessary()) return 1;
      i = first;
    }
  }
  setPosPending = 0;
  errorList.rowNumberSource = &fetchRowIndex;
  for (; i < loop.end; i++) {
    fetchRowIndex = static_cast<uint32_t>(i);
    const RowOutcome outcome = loop.row(i, entry, resumeColumn);
    // The resumed entry holds for the first row alone; the rows after it start from the beginning
    // at their first column.
    entry = EnterFresh;
    resumeColumn = 0;
    if (outcome == RowSuspended) {
      // For data at execution the position is stored here. An asynchronous stop has already saved
      // its own in suspend.
      if (*needData) {
        pendingRow = i;
        setPosPending = 1;
        setPosWaiting = 1;
      }
      errorList.rowNumberSource = nullptr;
      return 0;
    }
    if (outcome == RowFailed) {
      if (!loop.allRows) {
        errorList.rowNumberSource = nullptr;
        return 1;
      }
      // The loop goes on with the next row; the failure remains as warnings and in the row's
      // status.
      foldRow(this, loop.rowBase);
    }
  }
  errorList.rowNumberSource = nullptr;
  // Back on the row that was current.
  uint16_t status = kStatusSuccess;
  ZUSIZE_T base = diagnosticCount();
  int failed = 0;
  if (op == SQL_ADD) {
    if (loop.allRows) rowInRowset = setPosSavedRow;
    // The cursor itself is moved back only if a row is locked, since adding did not reposition it.
    if (lockedRow) failed = baseFetchRandomRow(currentRow + rowInRowset, &status, 0);
    if (failed && !loop.allRows) setBothRowStatuses(rowInRowset, kStatusError);
  } else if (loop.allRows) {
    rowInRowset = setPosSavedRow;
    if (getRowStatus(rowInRowset) == kStatusSuccess)
      failed = baseFetchRandomRow(currentRow + rowInRowset, &status, op != SQL_REFRESH && loop.lockRows());
  }
  // The changes are already made at this point, so failing to return to the former row is reported
  // as a warning and does not fail the call.
  if (failed) foldRow(this, base);
  if (!loop.allRows) return 0;
  // One row without an error status makes the operation succeed: with 3 rows and 2 failures the
  // result is 0 plus warnings. An empty range also gives 0.
  for (SQLULEN k = positionedRow ? positionedRow - 1 : 0; k < loop.end; k++)
    if (getRowStatus(k) != kStatusError) return 0;
  return loop.end ? 1 : 0;
}

// ---- values of a native change ----

int BaseStatement::setPosUpdateColumn(uint16_t column, int16_t cType, const void* data, SQLLEN length) {
  // Converts one application value to the driver's internal form and hands it to updateColumn.
  // length is in bytes or SQL_NULL_DATA; native has already resolved SQL_NTS and rejected other
  // negative lengths.
  BaseIRDRecord* r = static_cast<BaseIRDRecord*>(ird->record(column));
  BaseAXDRecord* a = currentARD->axdRecord(column);
  if (!r || !a) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  BaseDataValue value{nullptr, -1, IT_CHAR, 1};
  if (length == SQL_NULL_DATA) {
    // A NULL has no data to derive a type from, so it takes the internal type of the column.
    value.type = BaseInternalTypeForSql(r->type, (r->flags & BaseRecord::FlagUnsigned) ? 1 : 0,
                                        connection->hasCap(capGraphicAsChar));
    return updateColumn(column, &value);
  }
  unsigned char fixed[kFixedBuffer];
  unsigned char* target = fixed;
  SQLULEN room = sizeof fixed;
  if (cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY) {
    // Room for the larger of the bound size and this value. A bound size of 201 for SQL_C_CHAR
    // counts as 200, without the terminator, and stays on the stack; 400 bytes move to the
    // statement's buffer.
    SQLLEN need = a->octetLength - (cType == SQL_C_CHAR ? 1 : 0);
    if (length > need) need = length;
    if (cType == SQL_C_BINARY && baseIsBinaryType(r->type)) need *= 2;
    if (need > static_cast<SQLLEN>(kFixedBuffer)) {
      if (static_cast<SQLULEN>(need) > setPosBufferSize) {
        // The buffer grows and is kept for later columns. The old pointer is replaced after
        // success, so a failed growth loses nothing.
        void* grown = ramRealloc(setPosBuffer, static_cast<size_t>(need));
        if (!grown) {
          ramAddMemoryError();
          return 1;
        }
        setPosBuffer = static_cast<unsigned char*>(grown);
        setPosBufferSize = static_cast<SQLULEN>(need);
      }
      target = setPosBuffer;
      room = setPosBufferSize;
    }
  }
  long written = 0;
  InternalType chosen = IT_CHAR;
  if (convertCToInternal(this, column, cType, data, static_cast<long>(length), target, &chosen, &written,
                         static_cast<unsigned long>(room)))
    return 1;
  value = BaseDataValue{target, static_cast<SQLLEN>(written), chosen, 0};
  // The value lies on this call's stack or in a buffer the next column overwrites, so updateColumn
  // has to use or copy it before it returns.
  return updateColumn(column, &value);
}

// ---- generated statements ----

namespace {
// The dependent statement's parameters over the bound columns of row, and
// the generated text. 0, or 1 with the reason posted.
int buildGenerated(BaseStatement* s, BaseStatement* d, SQLULEN row, uint16_t op, WideBuilder& text) {
  const char* tooLong = op == SQL_ADD ? kAddTooLong : kOpTooLong;
  WideBuilder table;
  if (!s->savedText || tableNameOf(s->savedText, static_cast<ZUSIZE_T>(s->savedTextLength), tooLong, table)) {
    if (!s->savedText) addOdbcError(kErrGeneral);
    return 1;
  }
  if (op == SQL_DELETE) {
    // A positioned delete needs the cursor's name and no parameters; a name is generated if the
    // application gave none.
    if (!s->cursorName && s->genDfltCursorName()) return 1;
    text.add("DELETE FROM ");
    text.add(table.data, table.length);
    text.add(" WHERE CURRENT OF ");
    text.add(s->cursorName, strLen(s->cursorName));
    return text.failed ? 1 : 0;
  }
  const uint16_t last = highestBound(s);
  // Sized for the highest bound column, as no more than one parameter per column can follow.
  if (d->allocArrays(last, 4)) return 1;
  unsigned short quote = ' ';
  if (s->connection->getCharInfo(SQL_IDENTIFIER_QUOTE_CHAR, &quote)) return 1;
  BaseAXD* ard = s->currentARD;
  WideBuilder names;
  uint16_t k = 0;
  uint16_t column = 0;
  s->errorList.columnNumberSource = &column;
  int failed = 0;
  for (uint16_t c = 1; c <= last && !failed; c++) {
    BaseAXDRecord* a = ard->axdRecord(c);
    BaseIRDRecord* r = static_cast<BaseIRDRecord*>(s->ird->record(c));
    if (!a || !a->dataPtr) continue;
    column = c;
    // Must stay stepped until the record is copied below: the copy then points at this row's
    // buffers, and execution reads the values from there.
    a->bumpUpDataPtr(ard->bindType, row);
    const SQLLEN n = indicatorOf(a);
    BaseWideText name;
    if (r) columnNameOf(r, name);
    if (n == SQL_COLUMN_IGNORE || !r || !r->updatable || !name.units) {
      // Not a column of the change.
    } else if (n < 0 && n != SQL_NULL_DATA && n != SQL_DATA_AT_EXEC && n != SQL_NTS &&
               n > SQL_LEN_DATA_AT_EXEC_OFFSET) {
      addOdbcError(kErrBadLength);
      failed = 1;
    } else {
      k++;
      // The separator also closes the previous assignment of an update: A and B give "A=?,B", and
      // the text added after the loop supplies the last "=?".
      if (k > 1) names.add(op == SQL_ADD ? "," : "=?,");
      // Parameter k joins both sides: its description comes from the result column, its buffer
      // from the application's binding. k counts the columns taken, so skipped columns leave no
      // gap.
      if (addColumnName(names, name.data, name.units, quote) || d->ipd->ipdRecord(k)->copy(r) ||
          d->currentAPD->axdRecord(k)->copy(a))
        failed = 1;
    }
    a->bumpBackDataPtr(ard->bindType, row);
  }
  s->errorList.columnNumberSource = nullptr;
  if (failed) return 1;
  if (!k) {
    addOdbcError(kErrNoColumns);
    return 1;
  }
  // The count includes record 0, hence one more than the parameters.
  if (d->currentAPD->setTrueCount(static_cast<uint16_t>(k + 1)) || d->ipd->setTrueCount(static_cast<uint16_t>(k + 1)))
    return 1;
  if (op == SQL_ADD) {
    text.add("INSERT INTO ");
    text.add(table.data, table.length);
    text.add("(");
    text.add(names.data, names.length);
    text.add(")values(?");
    // The first marker is already written: 3 columns add two more and give "values(?,?,?)".
    for (uint16_t p = 1; p < k; p++) text.add(",?");
    text.add(")");
  } else {
    if (!s->cursorName && s->genDfltCursorName()) return 1;
    text.add("UPDATE ");
    text.add(table.data, table.length);
    text.add(" SET ");
    text.add(names.data, names.length);
    text.add("=? WHERE CURRENT OF ");
    text.add(s->cursorName, strLen(s->cursorName));
  }
  return text.failed ? 1 : 0;
}

// Runs the generated statement of row: prepared and executed on a
// dependent statement that is kept while it waits for data or for the
// driver. 0 (done, waiting or pending), or 1 failed.
int runGenerated(BaseStatement* s, SQLULEN row, uint16_t op, uint16_t* needData, uint16_t* rowsAffected) {
  *needData = 0;
  if (rowsAffected) *rowsAffected = 0;
  BaseStatement* d = s->dependentStatement;
  // Held locally from here on and put back when the statement has to wait, so a finished or failed
  // one is not found by the next row.
  s->dependentStatement = nullptr;
  uintptr_t stage = DependentPrepare;
  bool fresh = false;
  // Three ways in: the driver was busy and the saved stage is popped; the statement waited for
  // data and is prepared already; or the row starts with a new statement.
  if (s->stmtFlags & BaseStatement::AsyncPending)
    stage = s->popArgument();
  else if (d)
    stage = DependentExecute;
  else
    fresh = true;
  auto fail = [&]() {
    dropDependent(d);
    return 1;
  };
  if (fresh) {
    s->pendingColumn = 0;
    d = nullptr;
    if (s->connection->allocStatement(&d) || !d) return 1;
    if (d->initialize()) return fail();
    d->positionedParent = s;
    // Errors of the dependent statement are directed to this statement's list, where the
    // application looks for them.
    d->diagnosticsTarget = &s->errorList;
    d->driverTextEncoding = s->driverTextEncoding;
    d->appUnicodeType = s->appUnicodeType;
  }
  // The driver's flag is the dependent's; this statement reports it.
  auto pending = [&](uintptr_t at) {
    s->dependentStatement = d;
    s->stmtFlags |= BaseStatement::AsyncPending;
    return s->pushArgument(at) ? fail() : 0;
  };
  if (stage == DependentPrepare) {
    WideBuilder text;
    // Runs again when a pending prepare is resumed, since the text is local and was released with
    // the previous call.
    if (buildGenerated(s, d, row, op, text)) return fail();
    BaseSqlStringW sql(text.data, static_cast<SQLINTEGER>(text.length));
    const uint32_t forUpdate = s->stmtFlags & BaseStatement::ForUpdate;
    // Set on the parent while the dependent is prepared; afterwards the former state of this one
    // bit is restored, whatever else changed in the flags.
    if (op != SQL_ADD) s->stmtFlags |= BaseStatement::ForUpdate;
    const int rc = d->prepare(&sql);
    s->stmtFlags = (s->stmtFlags & ~BaseStatement::ForUpdate) | forUpdate;
    if (rc) return fail();
    if (d->stmtFlags & BaseStatement::AsyncPending) return pending(DependentPrepare);
  }
  s->stmtFlags &= ~BaseStatement::AsyncPending;
  // pendingColumn is 0 for a new statement. After a wait it names the parameter last asked for,
  // from which execution continues.
  if (d->execute(s->pendingColumn, needData, rowsAffected)) return fail();
  if (d->stmtFlags & BaseStatement::AsyncPending) return pending(DependentExecute);
  if (*needData) {
    s->dependentStatement = d;
    s->setPosWaiting = 1;
    s->state = STMT_NEED_DATA;
    // Carries the awaited parameter over to the parent, so the next round passes it back to
    // execute.
    s->pendingColumn = d->awaitedParameter;
    return 0;
  }
  s->state = STMT_CURSOR_OPEN;
  // Adding leaves the row count of the parent as it was.
  if (op != SQL_ADD) s->executionRowCount = d->executionRowCount;
  dropDependent(d);
  return 0;
}
}  // namespace

int BaseStatement::emulateSqlAdd(SQLULEN row, uint16_t* needData) {
  // An insert has no affected count to hand back; emulate marks the row as added when the
  // statement succeeds.
  return runGenerated(this, row, SQL_ADD, needData, nullptr);
}

int BaseStatement::emulateSqlOp(SQLULEN row, uint16_t* needData, uint16_t* rowsAffected) {
  return runGenerated(this, row, positionedOperation, needData, rowsAffected);
}
