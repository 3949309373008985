// SQLExecute, SQLExecDirectW, SQLRowCount, SQLMoreResults and the one
// routine that walks the parameters and the rows of a parameter array:
// whole arrays for drivers that take them, else row by row, each value
// handed to bindParam and each row (or the last) to executePreparedStmt.
#include <climits>
#include <cstring>
#include <new>

#include "basecvt.h"
#include "basecvtnum.h"
#include "basesql.h"
#include "basestmt.h"
#include "zumemory.h"

namespace {
const uint32_t kRePrepare = 0x1;            // WORKAROUNDS
const uint32_t kUnknownRowCountIsOne = 0x8;  // WORKAROUNDS
const uint32_t kSlowGetData = 0x80;          // WORKAROUNDS
const uint32_t kNoRebindCheck = 0x20000000;  // WORKAROUNDS
const uint32_t kSlowGetData2 = 0x100 | 0x1000;  // WORKAROUNDS2
const uint32_t kCloseOpenCursor = 0x10000;   // WORKAROUNDS2

enum : uint16_t {
  ErrNoRowsChanged = 10,
  ErrSeveralRowsChanged = 11,
  ErrCount = 15,
  ErrDefaultParam = 20,
  ErrIndicatorRequired = 33,
  ErrSequence = 67,
  ErrInconsistentDescriptor = 78,
  ErrParamType = 95,
  ErrCursorConflict = 117
};
enum : uint16_t {
  MsgRebound = 6000,
  MsgBadLength = 6001,
  MsgNotBound = 6012,
  MsgSeveralRows = 6034,
  MsgNoRows = 6052,
  MsgParameterNumber = 6073,
  MsgDefaultParam = 6074,
  MsgArrayBufferLength = 6075,
  MsgPositionedFailed = 6081
};
// Driver number whose return value keeps its indicator.
const uint32_t kKeepsReturnIndicator = 5;
// What the execution hook is told: a row's value, or the whole array.
const ParamBindChunkType kChunkValue = static_cast<ParamBindChunkType>(0);
const ParamBindChunkType kChunkArray = static_cast<ParamBindChunkType>(5);

// The length argument of the autocommit switch.
const SQLINTEGER kAttrLength = 4;

// Resume points of an asynchronous execution.
enum : uintptr_t { ResumeNone = 0, ResumeRePrepare = 1, ResumeExecute = 2 };
enum : uintptr_t { ExecPositioned = 0, ExecRow = 1, ExecArray = 2 };

// The validated flag of an IPD record.
const uint8_t kValidated = 0x01;

bool isLongType(int16_t sqlType) {
  return sqlType == SQL_LONGVARCHAR || sqlType == SQL_WLONGVARCHAR || sqlType == SQL_LONGVARBINARY;
}
bool isCharOrBinary(int16_t cType) { return cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY; }
bool isDataAtExec(SQLLEN length) { return length == SQL_DATA_AT_EXEC || length <= SQL_LEN_DATA_AT_EXEC_OFFSET; }

// NULL by indicator, else the length target, else a terminated value.
// Read by bytes: packed row-wise buffers leave them unaligned.
SQLLEN valueLength(const SQLLEN* indicator, const SQLLEN* octetLength) {
  SQLLEN v = 0;
  if (indicator && (memcpy(&v, indicator, sizeof v), v == SQL_NULL_DATA)) return SQL_NULL_DATA;
  if (octetLength) return memcpy(&v, octetLength, sizeof v), v;
  return SQL_NTS;
}

ZUSIZE_T diagnosticCount(const ZuErrorList* list) { return list ? list->getCount() : 0; }

bool contains(const unsigned short* text, const unsigned short* part, ZUSIZE_T partLength, ZUSIZE_T* after) {
  for (ZUSIZE_T i = 0; text[i]; i++) {
    ZUSIZE_T k = 0;
    while (k < partLength && text[i + k] == part[k]) k++;
    if (k == partLength) {
      *after = i + k;
      return true;
    }
  }
  return false;
}

// The rebind check compares precision, scale or both, by SQL type.
enum Compare { CompareNone, CompareScaleThenGraphic, CompareGraphic, ComparePrecision };
Compare rebindCompare(int16_t t) {
  switch (t) {
    case 2: case 3: case 10: case 11: case 92: case 93: case 106: case 110: case 112: case 113:
      return CompareScaleThenGraphic;
    case -95: case -96: case -97:
      return CompareGraphic;
    case -2: case -3: case 1: case 9: case 12: case 91: case 101: case 102: case 103: case 104: case 105:
    case 107: case 108: case 109: case 111:
      return ComparePrecision;
    default:
      return CompareNone;
  }
}
}  // namespace

namespace {
// What execute keeps while it walks one execution.
struct ExecWalk {
  BaseStatement* s;
  BaseConnection* c;
  BaseAXD* apd;
  BaseIPD* ipd;
  SQLULEN setSize;
  uint16_t params;

  int16_t cTypeOf(const BaseAXDRecord* a, const BaseIPDRecord* p) const {
    return a->appType == SQL_C_DEFAULT ? BaseMapSqlTypeToCType(p->type, 0) : a->appType;
  }

  // SQL_NTS of a character or binary value: its length up to the terminator.
  SQLLEN resolveTerminated(int16_t cType, const void* data) const {
    if (!data) return 0;
    if (cType == SQL_C_WCHAR && c->appStringCodePage == BASE_CP_UTF16LE) {
      const unsigned short* u = static_cast<const unsigned short*>(data);
      SQLLEN n = 0;
      while (u[n]) n++;
      return 2 * n;
    }
    return static_cast<SQLLEN>(strlen(static_cast<const char*>(data)));
  }

  // What the driver is told of a long value's length; 0 for other types.
  static int32_t driverLength(const BaseIPDRecord* p, int16_t cType, SQLLEN length, SQLLEN octetLength) {
    if (!isLongType(p->type)) return 0;
    SQLLEN n;
    if (p->boundParamType == SQL_PARAM_OUTPUT)
      n = octetLength;
    else if (p->boundParamType == SQL_PARAM_INPUT_OUTPUT)
      n = length <= octetLength ? length : octetLength;
    else if (isCharOrBinary(cType))
      n = length;
    else
      n = 100;
    return static_cast<int32_t>(n);
  }

  int failParam(uint16_t odbcError, uint16_t message, uint32_t number) const {
    *addOdbcError(odbcError, message) << number;
    return 1;
  }

  // The length checks both paths share before a value goes to the driver.
  int checkValue(uint16_t number, const void* data, SQLLEN length, int16_t cType) const {
    if (length != SQL_NULL_DATA && length != SQL_DEFAULT_PARAM && !data)
      return failParam(ErrCount, MsgNotBound, number);
    if (length < 0 && length != SQL_NTS && length != SQL_NULL_DATA && length != SQL_DEFAULT_PARAM &&
        isCharOrBinary(cType))
      return failParam(BASE_ERR_INVALID_LENGTH, MsgBadLength, number);
    return 0;
  }

  int checkDefault(SQLLEN length) const {
    if (length == SQL_DEFAULT_PARAM && !c->hasCap(capAcceptDefaultParam)) {
      addOdbcError(ErrDefaultParam, MsgDefaultParam);
      return 1;
    }
    return 0;
  }

  int validate(uint16_t number, BaseIPDRecord* p) const {
    if (p->boundParamType != SQL_PARAM_INPUT || (p->paramFlags[0] & kValidated)) return 0;
    return s->validateParam(number, apd, ipd, 1);
  }

  // A parameter rebound with another type than at the first execution.
  int rebindCheck(uint16_t number, BaseIPDRecord* p) const {
    if (c->workarounds & kNoRebindCheck) return 0;
    const int16_t now[4] = {p->boundParamType, p->type, p->precision, p->scale};
    if (s->stmtFlags & BaseStatement::PreparedNotExecuted) {
      memcpy(p->paramValues, now, sizeof now);
      return 0;
    }
    bool differs = now[0] != p->paramValues[0] || now[1] != p->paramValues[1];
    const bool graphic = c->hasCap(capGraphicAsChar);
    if (!differs) {
      switch (rebindCompare(p->type)) {
        case CompareScaleThenGraphic:
          differs = now[3] != p->paramValues[3] || (graphic && now[2] != p->paramValues[2]);
          break;
        case CompareGraphic:
          differs = graphic && now[2] != p->paramValues[2];
          break;
        case ComparePrecision:
          differs = now[2] != p->paramValues[2];
          break;
        case CompareNone:
          break;
      }
    }
    return differs ? failParam(BASE_ERR_GENERAL, MsgRebound, number) : 0;
  }

  // bindParam, with the parameter's number on what it posts.
  int bind(uint16_t param, uint16_t number, const void* data, SQLLEN length, ParamBindChunkType chunk) const {
    const ZUSIZE_T before = diagnosticCount(&s->errorList);
    int rc = s->bindParam(param, data, length, chunk);
    s->addParameterNumber2(before, &s->errorList, number);
    return rc;
  }

  void releasePutData() const {
    for (uint16_t i = 1; i <= ipd->getCount(); i++) {
      BaseIPDRecord* p = ipd->ipdRecord(i);
      ramFree(p->dataPtr);
      p->dataPtr = nullptr;
      ramFree(p->ownedBuffer);
      p->ownedBuffer = nullptr;
      p->ownedLength = 0;
    }
  }

  void releaseLeftovers() const {
    delete s->executionObject;
    s->executionObject = nullptr;
    s->derivedText.unInitialize();
  }

  int oversizedCheck() const {
    if (c->hasCap(capSkipLiteralCheck) || (s->options.flags & BaseStmtOptions::Async)) return 0;
    return s->notTruncateOversizedColumnValues() == 1 ? 1 : 0;
  }

  void addRows(SQLLEN n, uint16_t* rowsAffected) const {
    SQLLEN& total = s->executionRowCount;
    if (n && rowsAffected) *rowsAffected = 1;
    if (total == -1) return;
    SQLLEN sum = -1;
    if (n < 0 || __builtin_add_overflow(total, n, &sum)) sum = -1;
    total = sum;
  }

  // A set the application's operation array marks SQL_PARAM_IGNORE.
  bool ignored(SQLULEN row) const {
    return apd->arrayStatusPtr && setSize > 1 && apd->arrayStatusPtr[row] == SQL_PARAM_IGNORE;
  }
  bool anyIgnored() const {
    for (SQLULEN r = 0; apd->arrayStatusPtr && setSize > 1 && r < setSize; r++)
      if (ignored(r)) return true;
    return false;
  }
  // Sets processed before row: those not ignored.
  SQLULEN setsBefore(SQLULEN row) const {
    SQLULEN n = 0;
    for (SQLULEN r = 0; r < row && r < setSize; r++)
      if (!ignored(r)) n++;
    return n;
  }
  // The last row the driver executes when it takes every row's values
  // first; setSize when every set is ignored.
  SQLULEN lastRow() const {
    if (setSize <= 1) return 0;
    for (SQLULEN r = setSize; r > 0; r--)
      if (!ignored(r - 1)) return r - 1;
    return setSize;
  }

  // After an execution: the result's state; a result set gets its cursor
  // name, a count is summed. 0, or 1 when it failed.
  int recordOutcome(uint16_t* rowsAffected, SQLLEN* rows) const {
    s->calcPrecisionAndScale();
    s->executeFinalize();
    *rows = 0;
    if (s->resultColumns) return !s->cursorName && s->genDfltCursorName() ? 1 : 0;
    if (s->rowCount(rows)) return 1;
    addRows(*rows, rowsAffected);
    return 0;
  }

  void autocommitBackOn() const {
    if (!(s->autocommitWrap & 2)) return;
    c->reallySetConnectOption(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, kAttrLength);
  }

  // Ends the transaction an array execution opened for itself: what ran is
  // committed, as autocommit would have done row by row.
  int endWrap() const {
    s->autocommitWrap = 0;
    const bool committed = c->endTransaction(SQL_COMMIT) == 0;
    if (committed) c->connectFlags &= static_cast<uint8_t>(~BASE_TXN_OPEN);
    // After a refused commit the switch tries it once more, and leaves
    // autocommit off (the transaction open) when that fails too.
    const int on = c->reallySetConnectOption(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, kAttrLength);
    return committed && !on ? 0 : 1;
  }

  int arrayPath(uint16_t start, uint16_t* needData, uint16_t* rowsAffected, bool resuming);
  // resume: -1 a new walk, else the execution point it stopped at.
  int rowPath(uint16_t start, uint16_t* needData, uint16_t* rowsAffected, int resume);
  int abandon();
  int cacheIfStatic() const;
};

// 0 done, 1 failed, 2 a data-at-execution value: the rows go one by one.
int ExecWalk::arrayPath(uint16_t start, uint16_t*, uint16_t* rowsAffected, bool resuming) {
  SQLULEN* processed = ipd->rowsProcessedPtr;
  int rc = 0;
  if (!resuming) {
    s->errorList.rowNumberSource = &s->paramRow;
    for (uint16_t i = static_cast<uint16_t>(start + 1); i <= params; i++) {
      BaseAXDRecord* a = apd->axdRecord(i);
      BaseIPDRecord* p = ipd->ipdRecord(i);
      const int16_t cType = cTypeOf(a, p);
      const bool longType = isLongType(p->type);
      for (SQLULEN r = 0; r < setSize; r++) {
        s->paramRow = static_cast<uint32_t>(r);
        if (processed) *processed = r + 1;
        // Every read of the row's value, length and indicator, validation
        // included, goes through the pointers moved to the row.
        a->bumpUpDataPtr(apd->bindType, r);
        const void* data = a->dataPtr;
        SQLLEN n = valueLength(a->indicatorPtr, a->octetLengthPtr);
        auto stepBack = [&]() { a->bumpBackDataPtr(apd->bindType, r); };
        if (checkDefault(n) || validate(i, p)) {
          stepBack();
          return abandon();
        }
        if (p->boundParamType != SQL_PARAM_OUTPUT) {
          if (isDataAtExec(n)) {
            stepBack();
            s->paramRow = 0;
            s->rowByRowFallback = 1;
            s->unbindParams(0);
            s->errorList.rowNumberSource = nullptr;
            return 2;
          }
          if (checkValue(i, data, n, cType)) {
            stepBack();
            return abandon();
          }
        }
        // Only a long value's length is the driver's to know here.
        if (longType && n == SQL_NTS && isCharOrBinary(cType)) n = resolveTerminated(cType, data);
        p->driverValue2 = driverLength(p, cType, n, a->octetLength);
        stepBack();
      }
      if (a->dataPtr && a->octetLength == -1) {
        failParam(ErrCount, MsgArrayBufferLength, i);
        return abandon();
      }
      if (rebindCheck(i, p)) return abandon();
      if (bind(i, i, nullptr, 0, kChunkArray)) return abandon();
    }
    s->errorList.rowNumberSource = nullptr;
    if (oversizedCheck()) return 1;
  }
  rc = s->executePreparedStmt();
  if (s->stmtFlags & BaseStatement::AsyncPending) return s->pushArgument(ExecArray) ? 1 : 0;
  releasePutData();
  if (rc) return 1;
  if (s->stmtFlags & BaseStatement::RePrepareRequested) return 0;
  SQLLEN rows = 0;
  return recordOutcome(rowsAffected, &rows);
}

// The early exit of either path.
int ExecWalk::abandon() {
  if (s->scanPositioned) appendTextToErrorAtPos(MsgPositionedFailed, 0);
  s->errorList.rowNumberSource = nullptr;
  // An enlisted connection's transaction is not ours to end.
  if (s->autocommitWrap & 2) endWrap();
  s->autocommitWrap = 0;
  return 1;
}

int ExecWalk::rowPath(uint16_t start, uint16_t* needData, uint16_t* rowsAffected, int resume) {
  SQLULEN* processed = ipd->rowsProcessedPtr;
  const bool positioned = s->scanPositioned != 0;
  const bool returnValue = (s->stmtFlags & BaseStatement::ReturnValueCall) != 0;
  if (resume < 0) {
    uint32_t behaviour = SQL_CB_PRESERVE;
    if (!s->resultColumns && setSize > 1 && c->autocommit == SQL_AUTOCOMMIT_ON && s->paramArrayKind == 0 &&
        c->getInfoNumber(SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour) == 0 && behaviour == SQL_CB_DELETE) {
      // One transaction for the whole array: a commit after each row would
      // close every cursor of the connection.
      if (c->reallySetConnectOption(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, kAttrLength)) return 1;
      s->autocommitWrap = static_cast<uint8_t>(1 | (c->dtcState == 1 || c->dtcState == 2 ? 0 : 2));
      if (c->startTransactionIfNecessary()) {
        autocommitBackOn();
        s->autocommitWrap = 0;
        return 1;
      }
    }
  }
  s->errorList.rowNumberSource = &s->paramRow;
  bool stepping = (apd->bindOffsetPtr || s->paramRow != 0) && !positioned;
  bool atExecution = resume == static_cast<int>(ExecRow);
  SQLLEN rows = 0;
  // Ignored sets are neither sent nor counted as processed.
  SQLULEN done = processed ? setsBefore(s->paramRow) : 0;
  const SQLULEN last = lastRow();
  for (;;) {
    ZUSIZE_T before = diagnosticCount(&s->errorList);
    if (!atExecution) {
      if (start == 0 && ignored(s->paramRow)) goto nextRow;
      if (processed) *processed = ++done;
      if (positioned && start == 0) {
        if (s->processCurrentOfCursorParams()) return abandon();
        if (s->stmtFlags & BaseStatement::AsyncPending) return s->pushArgument(ExecPositioned) ? 1 : 0;
      }
      if (s->isEmulateLiteralForStoredProcs()) {
        if ((s->stmtFlags & BaseStatement::PreparedNotExecuted) && s->replaceLiteralForStoredProcs())
          return abandon();
      } else {
        for (uint16_t k = start; k < params; k++) {
          const uint16_t number = static_cast<uint16_t>(k + 1);
          BaseIPDRecord* p = ipd->ipdRecord(number);
          BaseAXDRecord* a = positioned ? nullptr : apd->axdRecord(number);
          if (a && stepping) a->bumpUpDataPtr(apd->bindType, s->paramRow);
          auto stepBack = [&]() {
            if (a && stepping) a->bumpBackDataPtr(apd->bindType, s->paramRow);
          };
          const int16_t cType = a ? cTypeOf(a, p) : p->getCType();
          void* data = a ? a->dataPtr : p->getParamBuf();
          const SQLLEN octetLength = a ? a->octetLength : p->getParamMaxLen();
          SQLLEN n = valueLength(a ? a->indicatorPtr : p->getParamIndicator(), a ? a->octetLengthPtr : p->getParamLen());
          if (checkDefault(n) || validate(number, p)) {
            stepBack();
            return abandon();
          }
          if (data && octetLength == -1 && setSize > 1) {
            stepBack();
            failParam(ErrCount, MsgArrayBufferLength, number);
            return abandon();
          }
          if (p->boundParamType != SQL_PARAM_OUTPUT && isDataAtExec(n)) {
            if (!c->hasCap(capDataAtExecLength) && n <= SQL_LEN_DATA_AT_EXEC_OFFSET) n = SQL_DATA_AT_EXEC;
            if (isLongType(p->type) && n <= SQL_LEN_DATA_AT_EXEC_OFFSET) {
              const SQLLEN total = SQL_LEN_DATA_AT_EXEC_OFFSET - n;
              p->length = total;
              // The connection keeps DEFAULTLONGDATABUFFLEN in bytes already.
              const SQLLEN limit = static_cast<SQLLEN>(c->defaultLongDataBuffLen);
              const bool pieces = c->hasCap(capLongDataPieces) && s->currentFunctionId != BASE_NO_FUNCTION;
              p->driverValue2 = static_cast<int32_t>(pieces || total <= limit ? total : limit);
            } else if (isLongType(p->type)) {
              // No total announced: the long-data buffer bounds the value.
              p->driverValue2 = static_cast<int32_t>(c->defaultLongDataBuffLen);
            }
            s->state = STMT_NEED_DATA;
            s->awaitedParameter = number;
            *needData = 1;
            stepBack();
            s->errorList.rowNumberSource = nullptr;
            autocommitBackOn();
            s->autocommitWrap = 0;
            return 0;
          }
          if (p->boundParamType != SQL_PARAM_OUTPUT && checkValue(number, data, n, cType)) {
            stepBack();
            return abandon();
          }
          if (n == SQL_NTS && isCharOrBinary(cType)) n = resolveTerminated(cType, data);
          p->driverValue2 = driverLength(p, cType, n, octetLength);
          if (!(returnValue && k == 0) && bind(returnValue ? k : number, number, data, n, kChunkValue)) {
            releaseLeftovers();
            stepBack();
            return abandon();
          }
          const int rebound = rebindCheck(number, p);
          stepBack();
          if (rebound) return abandon();
        }
      }
      if (s->isEmulateLiteralForStoredProcs() && s->bindLiteralStoredProcParams()) return abandon();
      if (positioned && s->bindCurrentOfCursorParams()) return abandon();
      delete s->executionObject;
      s->executionObject = nullptr;
      if (s->paramArrayKind != 0 && s->paramRow < last) goto nextRow;
      before = diagnosticCount(&s->errorList);
      if (oversizedCheck()) return abandon();
    }
    atExecution = false;
    {
      const int rc = s->executePreparedStmt();
      if (s->stmtFlags & BaseStatement::AsyncPending) return s->pushArgument(ExecRow) ? 1 : 0;
      releasePutData();
      releaseLeftovers();
      if (s->paramArrayKind == 0 && setSize > 1 && ipd->arrayStatusPtr)
        ipd->arrayStatusPtr[s->paramRow] = static_cast<SQLUSMALLINT>(
            rc ? SQL_PARAM_ERROR : diagnosticCount(&s->errorList) > before ? SQL_PARAM_SUCCESS_WITH_INFO : SQL_PARAM_SUCCESS);
      if (rc) return abandon();
    }
    if (s->stmtFlags & BaseStatement::RePrepareRequested) return 0;
    if (recordOutcome(rowsAffected, &rows)) return abandon();
    if (s->resultColumns) break;
    if (positioned) {
      const bool odbc2 = c->env && c->env->odbc2Behaviour;
      if (rows > 1) {
        if (odbc2)
          addOdbcWarning(ErrSeveralRowsChanged);
        else
          addOdbcWarning(ErrCursorConflict, MsgSeveralRows);
      } else if (rows == 0) {
        if (odbc2)
          addOdbcWarning(ErrNoRowsChanged);
        else
          addOdbcWarning(ErrCursorConflict, MsgNoRows);
      }
    }
  nextRow:
    s->paramRow++;
    if (s->paramRow >= setSize) break;
    stepping = !positioned;
    start = 0;
  }
  s->errorList.rowNumberSource = nullptr;
  // Every set ignored: nothing ran, nothing was changed.
  if (last == setSize) s->state = STMT_EXECUTED;
  if (s->autocommitWrap & 1) {
    if (endWrap()) return 1;
  }
  uint32_t behaviour = SQL_CB_PRESERVE;
  if ((c->workarounds & kRePrepare) && !s->resultColumns && c->autocommit == SQL_AUTOCOMMIT_ON &&
      c->getInfoNumber(SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour) == 0 && behaviour == SQL_CB_DELETE) {
    std::lock_guard<std::recursive_mutex> guard(c->listsLock);
    ZuNode* first = c->statements.getFirstNode();
    for (ZuNode* node = first; node; node = node->next == first ? nullptr : node->next) {
      BaseStatement* other = static_cast<BaseStatement*>(node);
      if (other->prepareKind == PREP_PREPARED) other->stmtFlags |= BaseStatement::MustPrepareAgain;
    }
  }
  *needData = 0;
  return cacheIfStatic();
}

int ExecWalk::cacheIfStatic() const {
  if ((s->stmtFlags & BaseStatement::ColumnsDescribed) && s->resultColumns &&
      s->staticCursorEmulated())
    return s->cacheStaticRows() ? 1 : 0;
  return 0;
}
}  // namespace

int BaseStatement::execute(uint16_t startParam, uint16_t* needData, uint16_t* rowsAffected) {
  ExecWalk w{this, connection, currentAPD, ipd, currentAPD->arraySize, parameterMarkers};
  if (rowsAffected) *rowsAffected = 0;
  int resume = -1;
  if (stmtFlags & AsyncPending) resume = static_cast<int>(popArgument());
  if (resume < 0) {
    if (paramRow == 0 && startParam == 0) {
      int missing = 0;
      for (uint16_t i = 1; i <= parameterMarkers; i++) {
        if (i <= currentAPD->getCount() && i <= ipd->getCount()) {
          const BaseIPDRecord* p = ipd->ipdRecord(i);
          const BaseAXDRecord* a = currentAPD->axdRecord(i);
          if (!p->isConsistent()) {
            addOdbcError(ErrInconsistentDescriptor);
            missing = 1;
            continue;
          }
          if (a->dataPtr || a->octetLengthPtr || p->reportedParamType == SQL_PARAM_OUTPUT) continue;
        }
        w.failParam(ErrCount, MsgNotBound, i);
        missing = 1;
      }
      if (missing) return 1;
      if (scanPositioned && cursorStatement && checkPositionedCursor()) return 1;
      if (connection->startTransactionIfNecessary()) return 1;
      executionRowCount = 0;
      rowByRowFallback = 0;
    }
    const int kind = determineParamArray();
    if (kind < 0) return 1;
    paramArrayKind = static_cast<uint8_t>(kind & 3);
    if (w.setSize > 1 && ipd->arrayStatusPtr)
      for (SQLULEN r = 0; r < w.setSize; r++) ipd->arrayStatusPtr[r] = SQL_PARAM_UNUSED;
  }
  const bool arrays = resume < 0 ? !rowByRowFallback && !isEmulateLiteralForStoredProcs() && w.setSize > 1 &&
                                       paramArrayKind == 2 && !scanPositioned && !callEscapeFlag &&
                                       !w.anyIgnored()
                                 : resume == static_cast<int>(ExecArray);
  if (arrays) {
    int rc = w.arrayPath(startParam, needData, rowsAffected, resume >= 0);
    if (rc != 2) return rc;
  }
  return w.rowPath(startParam, needData, rowsAffected, resume);
}

void BaseStatement::executeFinalize() {
  stmtFlags &= ~(ExtendedFetchRunning | PreparedNotExecuted);
  state = STMT_EXECUTED;
  if (!resultColumns) return;
  state = STMT_CURSOR_OPEN;
  currentRow = rowInRowset = rowsInRowset = 0;
  const BaseConnection* c = connection;
  slowGetData = options.maxLength != 0 || prepareKind == PREP_CATALOG ||
                staticCursorEmulated() ||
                (c->workarounds2 & kSlowGetData2) || (c->workarounds & kSlowGetData);
}

int BaseStatement::changeCursorConcurrency() {
  if ((connection->env && connection->env->odbc2Behaviour) || !(stmtFlags & ColumnsDescribed) || !resultColumns ||
      options.concurrency == SQL_CONCUR_READ_ONLY)
    return 0;
  const bool plain = !scanClauses[0] && !scanClauses[1] && !scanClauses[2];
  if (plain && (!scanClauses[4] || connection->hasCap(capUpdatableJoins))) {
    for (uint16_t i = 1; i <= resultColumns && ird && i <= ird->getCount(); i++) {
      const int16_t u = static_cast<BaseIRDRecord*>(ird->record(i))->updatable;
      if (u == 1 || u == 2) return 0;
    }
  }
  options.savedConcurrency = options.concurrency;
  options.concurrency = SQL_CONCUR_READ_ONLY;
  addOdbcWarning(BASE_ERR_OPTION_CHANGED);
  return 0;
}

void BaseStatement::addParameterNumber2(ZUSIZE_T firstError, ZuErrorList* list, uint32_t paramNumber) {
  addNumberedText(firstError, list, MsgParameterNumber, paramNumber);
}

void BaseStatement::addNumberedText(ZUSIZE_T firstError, ZuErrorList* list, uint16_t messageId, uint32_t number) {
  if (!list || firstError >= list->getCount()) return;
  unsigned short format[256];
  if (LoadStringW(BZUHINST, messageId, format, 256) < 1) return;
  // The text formatted with a number no parameter has shows what of it
  // is fixed: a record that holds it already has its number.
  ZuParamStringW marker, text;
  if (marker.initialize(format) || marker.setParam(2154398760u) || text.initialize(format) ||
      text.setParam(number))
    return;
  static const unsigned short digits[] = {'2', '1', '5', '4', '3', '9', '8', '7', '6', '0'};
  ZUSIZE_T leadLength = 0;
  if (!contains(marker.data, digits, 10, &leadLength)) return;
  leadLength -= 10;
  const unsigned short* trail = marker.data + leadLength + 10;
  const ZUSIZE_T trailLength = marker.length - leadLength - 10;
  for (ZUSIZE_T i = firstError; i < list->getCount(); i++) {
    ZuError* e = list->errorAt(i);
    const unsigned short* t = e->getErrorTextW();
    ZUSIZE_T after = 0;
    if (contains(t, marker.data, leadLength, &after) && (!trailLength || contains(t + after, trail, trailLength, &after)))
      continue;
    e->appendText(text.data);
  }
}

namespace {
// SQLExecute and SQLExecDirectW refuse a statement whose parameters were
// never bound.
int unboundParameters(BaseStatement* s) {
  if (!s->parameterMarkers || (s->stmtFlags & BaseStatement::ReturnValueCall) ||
      s->connection->hasCap(capOutputParams))
    return 0;
  if (s->ipd->getRecordCount() <= 1) {
    *addOdbcError(ErrCount, MsgNotBound) << static_cast<uint32_t>(1);
    return 1;
  }
  if (s->ipd->ipdRecord(1)->boundParamType == SQL_PARAM_OUTPUT) {
    addOdbcError(ErrParamType);
    return 1;
  }
  return 0;
}

// A bound length or indicator of the application's parameters, at the
// bind offset.
SQLLEN* atBindOffset(const BaseStatement* s, SQLLEN* p) {
  const SQLLEN* offset = s->currentAPD ? s->currentAPD->bindOffsetPtr : nullptr;
  return p && offset ? reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(p) + *offset) : p;
}

// What a successful execution leaves in the output parameters' targets.
int checkOutputs(BaseStatement* s) {
  if (s->stmtFlags & BaseStatement::ReturnValueCall) {
    BaseIPDRecord* p = s->getActualParam(1);
    SQLLEN* indicator = p ? atBindOffset(s, p->getParamIndicator()) : nullptr;
    SQLLEN* length = p ? atBindOffset(s, p->getParamLen()) : nullptr;
    if (!indicator && !length) {
      addOdbcError(ErrIndicatorRequired);
      return 1;
    }
    // A driver with output parameters has delivered the value itself.
    if (!s->connection->hasCap(capOutputParams) &&
        (!s->connection->env || s->connection->env->driverNumber != kKeepsReturnIndicator)) {
      // Indicator first: bound to one SQLLEN, the value reads NULL.
      if (indicator) *indicator = 1;
      if (length) *length = SQL_NULL_DATA;
    }
  }
  const bool allNull = (s->stmtFlags & BaseStatement::AllOutputsNull) != 0;
  for (uint16_t i = 1; i <= s->parameterMarkers && i <= s->ipd->getCount(); i++) {
    BaseIPDRecord* p = s->ipd->ipdRecord(i);
    if (p->boundParamType != SQL_PARAM_OUTPUT && p->boundParamType != SQL_PARAM_INPUT_OUTPUT) continue;
    SQLLEN* indicator = atBindOffset(s, p->getParamIndicator());
    SQLLEN* length = atBindOffset(s, p->getParamLen());
    if (allNull) {
      if (indicator) *indicator = 1;
      if (length) *length = SQL_NULL_DATA;
    } else if (!indicator && !length && !p->getParamBuf()) {
      addOdbcError(ErrIndicatorRequired);
      return 1;
    }
  }
  return 0;
}

SQLRETURN finishExecution(BaseStatement* s) {
  if (checkOutputs(s)) return s->standardExit(SQL_ERROR);
  s->changeCursorConcurrency();
  return s->standardExit(SQL_SUCCESS);
}
}  // namespace

SQLRETURN BaseStatement::SQLExecute() {
  if (standardEntrance(SQL_API_SQLEXECUTE)) return standardExit(SQL_ERROR);
  uintptr_t resume = (stmtFlags & AsyncPending) ? popArgument() : ResumeNone;
  bool rePrepare = resume == ResumeRePrepare;
  if (resume == ResumeNone) {
    // Values still owed to an execution: it is not started again.
    if (prepareKind != PREP_PREPARED || baseAwaitsData(state)) {
      addOdbcError(ErrSequence);
      return standardExit(SQL_ERROR);
    }
    if (state == STMT_CURSOR_OPEN) {
      if (!(connection->workarounds2 & kCloseOpenCursor)) {
        addOdbcError(BASE_ERR_CURSOR_STATE);
        return standardExit(SQL_ERROR);
      }
      if (resetToPrepared()) return standardExit(SQL_ERROR);
    }
    if ((stmtFlags & MustPrepareAgain) && (connection->workarounds & kRePrepare)) {
      // The reset frees the text this statement is prepared from again,
      // and the alias records its placeholders stand for.
      unsigned short* text = savedText;
      const SQLLEN length = savedTextLength;
      BaseNumericAlias* aliases = numericAliases;
      savedText = nullptr;
      numericAliases = nullptr;
      resetToAllocated(0, 0);
      savedText = text;
      savedTextLength = length;
      numericAliases = aliases;
      rePrepare = true;
    }
  }
  for (;;) {
    if (rePrepare) {
      BaseSqlStringW sql(savedText, static_cast<SQLINTEGER>(savedTextLength));
      if (prepare(&sql)) return standardExit(SQL_ERROR);
      if (stmtFlags & AsyncPending) {
        pushArgument(ResumeRePrepare);
        return standardExit(SQL_STILL_EXECUTING);
      }
      prepareKind = PREP_PREPARED;
    }
    rePrepare = false;
    if (resume != ResumeExecute) paramRow = 0;
    resume = ResumeNone;
    uint16_t needData = 0;
    if (unboundParameters(this) || execute(0, &needData, nullptr)) return standardExit(SQL_ERROR);
    if (stmtFlags & RePrepareRequested) {
      stmtFlags &= ~RePrepareRequested;
      rePrepare = true;
      continue;
    }
    if (stmtFlags & AsyncPending) {
      pushArgument(ResumeExecute);
      return standardExit(SQL_STILL_EXECUTING);
    }
    if (needData) return standardExit(SQL_NEED_DATA);
    return finishExecution(this);
  }
}

#if WD_BASE_UTF16
SQLRETURN BaseStatement::SQLExecDirectW(const SQLWCHAR* text, SQLINTEGER length) {
#else
SQLRETURN BaseStatement::wideExecDirect(const SQLWCHAR* text, SQLINTEGER length) {
#endif
  if (standardEntrance(SQL_API_SQLEXECDIRECT)) return standardExit(SQL_ERROR);
  const unsigned short* units = reinterpret_cast<const unsigned short*>(text);
  SQLLEN n = length;
  uintptr_t resume = ResumeNone;
  if (stmtFlags & AsyncPending) {
    n = static_cast<SQLLEN>(popArgument());
    units = reinterpret_cast<const unsigned short*>(popArgument());
    resume = popArgument();
  } else if (baseAwaitsData(state)) {
    addOdbcError(ErrSequence);
    return standardExit(SQL_ERROR);
  } else if (baseCheckStatementText(units, length)) {
    return standardExit(SQL_ERROR);
  }
  // A resumed call's text is the rewritten one already.
  BaseNumericRewrite rewrite;
  if (resume == ResumeNone && connection->hasCap(capNumericAlias) && rewrite.run(this, &units, &n))
    return standardExit(SQL_ERROR);
  BaseSqlStringW* sql = new BaseSqlStringW(units, static_cast<SQLINTEGER>(n));
  if (!sql) return standardExit(SQL_ERROR);
  auto fail = [&](bool reset) {
    delete sql;
    if (reset) resetToAllocated(0, 0);
    return standardExit(SQL_ERROR);
  };
  // The text is the application's until the call returns: a pending call
  // keeps its own copy.
  auto pending = [&](uintptr_t point) {
    if (saveAsyncString(units, &n) || pushArgument(point) ||
        pushArgument(reinterpret_cast<uintptr_t>(asyncText)) || pushArgument(static_cast<uintptr_t>(n)))
      return fail(false);
    delete sql;
    return standardExit(SQL_STILL_EXECUTING);
  };
  if (resume == ResumeNone) {
    if (state == STMT_CURSOR_OPEN && !(connection->workarounds2 & kCloseOpenCursor)) {
      addOdbcError(BASE_ERR_CURSOR_STATE);
      return fail(false);
    }
    if (state != STMT_ALLOCATED && resetToAllocated(0, 0)) return fail(false);
    rewrite.keep(this);
    prepareKind = PREP_EXEC_DIRECT;
  }
  bool prepareNow = resume != ResumeExecute;
  for (;;) {
    if (prepareNow) {
      if (prepare(sql)) return fail(true);
      if (stmtFlags & AsyncPending) return pending(ResumeRePrepare);
      paramRow = 0;
    }
    prepareNow = true;
    uint16_t needData = 0;
    if (unboundParameters(this) || execute(0, &needData, nullptr)) return fail(true);
    if (stmtFlags & RePrepareRequested) {
      stmtFlags &= ~RePrepareRequested;
      continue;
    }
    if (stmtFlags & AsyncPending) return pending(ResumeExecute);
    delete sql;
    if (needData) return standardExit(SQL_NEED_DATA);
    return finishExecution(this);
  }
}

SQLRETURN BaseStatement::SQLRowCount(SQLLEN* count) {
  if (standardEntrance(SQL_API_SQLROWCOUNT)) return standardExit(SQL_ERROR);
  if (!count) return standardExit(SQL_SUCCESS);
  if (resultColumns) {
    *count = -1;
    if (connection->hasCap(capRowCountHook) && prepareKind != PREP_CATALOG) rowCount(count);
  } else {
    *count = executionRowCount;
    if (*count == -1 && (connection->workarounds & kUnknownRowCountIsOne)) *count = 1;
  }
  return standardExit(SQL_SUCCESS);
}

SQLRETURN BaseStatement::SQLMoreResults() {
  if (standardEntrance(SQL_API_SQLMORERESULTS)) return standardExit(SQL_ERROR);
  if (!(stmtFlags & AsyncPending) && state != STMT_EXECUTED && state != STMT_CURSOR_OPEN)
    return standardExit(SQL_NO_DATA);
  uint16_t noMore = 1;
  if (prepareKind != PREP_CATALOG) {
    paramRow = 0;
    if (moreResults(&noMore)) return standardExit(SQL_ERROR);
    if (stmtFlags & AsyncPending) return standardExit(SQL_STILL_EXECUTING);
  }
  if (noMore) {
    executionRowCount = 0;
    if (prepareKind == PREP_PREPARED ? resetToPrepared() : resetToAllocated(0, 0)) return standardExit(SQL_ERROR);
    return standardExit(SQL_NO_DATA);
  }
  SQLLEN n = 0;
  if (rowCount(&n)) return standardExit(SQL_ERROR);
  executionRowCount = n;
  if (stmtFlags & ColumnsDescribed) calcPrecisionAndScale();
  executeFinalize();
  ExecWalk w{this, connection, currentAPD, ipd, currentAPD->arraySize, parameterMarkers};
  return standardExit(w.cacheIfStatic() ? SQL_ERROR : SQL_SUCCESS);
}
