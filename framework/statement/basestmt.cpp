#include "basestmt.h"

#include <cstring>
#include <mutex>
#include <new>

#include "baselock.h"
#include "basesql.h"
#include "basecatalog.h"
#include "boscatalog.h"
#include "zucharconv.h"
#include "zumemory.h"
#include "zustrcopy.h"

namespace {
const char kThreadInitFailed[] = " mdsPerThreadInit failed.";

int failGeneral() {
  addOdbcError(BASE_ERR_GENERAL);
  return 1;
}

int failUnsupported() {
  addOdbcError(BASE_ERR_INVALID_ATTRIBUTE);
  return 1;
}

// A function the driver does not provide at all.
int failNoFunction() {
  addOdbcError(BASE_ERR_FUNCTION_NOT_SUPPORTED);
  return 1;
}

bool isSearchedChange(ZuSqlVerb verb) {
  return verb == ZU_VERB_DELETE || verb == ZU_VERB_INSERT || verb == ZU_VERB_UPDATE;
}
}  // namespace

void* BaseStatement::operator new(size_t size) noexcept {
  void* block = ramCalloc(1, size);
  if (!block) ramAddMemoryError();
  return block;
}

void BaseStatement::operator delete(void* block) noexcept { ramFree(block); }

BaseStatement::BaseStatement(BaseConnection* c)
    : pools(c), connection(c), errorList(c), diagnosticsTarget(&errorList), driverTextEncoding(c->driverTextEncoding) {
  // The connection's defaults; concurrency as the connect (or a later set) left it.
  options = c->stmtDefaults;
  options.concurrency = static_cast<uint32_t>(c->defaultConcurrency);
  // The stack holds numbers, never objects it would destroy.
  argumentStack.flags = static_cast<unsigned char>(argumentStack.flags & ~ZuArray::OwnsElements);
  if (!c->applicationUsingThreads) {
    baseDisableLock(&statementLock);
    baseDisableLock(&cancelLock);
  }
  {
    std::lock_guard<std::recursive_mutex> guard(c->listsLock);
    c->statements.append(this);
  }
  // Under THREADSAFE the statement converts with its own cache, in the
  // connection's substitution mode.
  if (c->threadingModel == BASE_THREADSAFE && c->pools.reportMode) pools.setReportMode(c->pools.reportMode);
}

BaseStatement::~BaseStatement() {
  {
    // Under our own lock, so that a walk that holds it finishes first.
    ZuCriticalSection* own =
        connection->threadingModel == BASE_THREADSAFE ? baseTakeLock(&statementLock) : nullptr;
    {
      std::lock_guard<std::recursive_mutex> guard(connection->listsLock);
      connection->statements.unlink(this);
    }
    if (own) baseReleaseLock(own);
  }
  // A value read in pieces keeps its converter until the next reset; a
  // statement deleted before that gives it back here.
  releasePendingConverter();
  ramFree(cursorName);
  ramFree(convertedValue);
  ramFree(asyncText);
  ramFree(savedText);
  ramFree(setPosBuffer);
  delete sqlText;
  delete implicitARD;
  delete implicitAPD;
  delete ird;
  delete ipd;
  delete describeParamIPD;
  delete literalProcDescriptor;
  releaseCurrentOfCursor();
  delete dependentStatement;
  delete catalogInfoW;
  delete catalogInfo;
  delete executionObject;
  delete numericAliases;
  // Only a statement's own converter; the connection's stays.
  if (ownsCharacterConverter) delete characterConverter;
  if (threadInfo) threadInfo->lockedDecrementCount();
}

// ---- set-up ----

int BaseStatement::initialize() {
  if (connection->threadingModel == BASE_THREAD_PER_CONNECTION) {
    characterConverter = connection->getCharacterConverter();
    if (!characterConverter) return 1;
  } else {
    auto* cc = new (std::nothrow) CharacterConverter;
    if (!cc) {
      ramAddMemoryError();
      return 1;
    }
    if (int rc = cc->initialize(31)) {
      delete cc;
      return rc;
    }
    cc->substitution.mode = connection->reportCodepageConversionErrors;
    cc->setEnableFallbackMapping(connection->enableFallbackMapping);
    characterConverter = cc;
    ownsCharacterConverter = true;
  }
  implicitARD = new BaseAXDWR(connection, this, false);
  if (!implicitARD) return 1;
  implicitAPD = new BaseAXDWR(connection, this, true);
  if (!implicitAPD) return 1;
  if (allocIPD(&ipd) || allocIRD(&ird)) return 1;
  currentARD = implicitARD;
  currentAPD = implicitAPD;
  return allocIPD(&describeParamIPD);
}

int BaseStatement::allocIRD(BaseIRD** out) {
  *out = new BaseIRDWR(connection, this);
  return *out ? 0 : 1;
}

int BaseStatement::allocIPD(BaseIPD** out) {
  *out = new BaseIPDWR(connection, this);
  return *out ? 0 : 1;
}

int BaseStatement::allocCofC(BaseCofC** out) {
  BaseCofC* d = new BaseCofC(connection);
  *out = d;
  return d ? 0 : 1;
}

// ---- the bracket ----

ZuCriticalSection* BaseStatement::modelLock() {
  switch (connection->threadingModel) {
    case BASE_THREAD_PER_CONNECTION:
      return &connection->connectionLock;
    case BASE_THREAD_PER_DRIVER:
      return connection->env ? baseDriverLock(connection->env->driverNumber) : nullptr;
    default:
      return &statementLock;
  }
}

namespace {
// Nothing was pushed: the record goes straight onto the statement's list,
// and the exit pops nothing. Apart, so that every entrance does not carry
// its text buffer in its frame.
__attribute__((noinline, cold)) void threadInitFailed(BaseErrorList* list) {
  unsigned short text[1024];
  if (LoadStringW(BZUHINST, BASE_ERR_GENERAL + BASE_ODBC_TEXT_OFFSET, text, 1024) < 1) text[0] = 0;
  ZuError* e = list->allocError(0, text, ZU_ERROR, BASE_ERR_GENERAL, 0);
  if (e && !list->add(e)) {
    e->appendText(reinterpret_cast<const unsigned char*>(kThreadInitFailed));
  } else {
    delete e;
    list->listFlags |= ZuErrorList::MemoryPending;
  }
}
}  // namespace

#if WD_BASE_UTF16
int BaseStatement::standardEntrance(uint16_t id) {
#else
int BaseStatement::standardEntrance(uint16_t id, unsigned int outer) {
  // Only the thread inside the open entry nests (its list is current).
  if (!outer && outerEntry && ZuErrorKeeper::getErrorList() == &errorList) return 0;
#endif
  const uint32_t cancelsBefore = __atomic_load_n(&cancelCount, __ATOMIC_ACQUIRE);
  __atomic_store_n(&cancelFlag, 0, __ATOMIC_RELAXED);
  if (ZuCriticalSection* taken = baseTakeLock(modelLock())) entryLock = taken;
  // SQLCancel reads it from another thread.
  __atomic_store_n(&currentFunctionId, id, __ATOMIC_RELEASE);
  // Most calls start on an empty list.
  if (errorList.getCount() || errorList.cursor || errorList.isMemoryPending()) errorList.clear();
  unsigned long thread = bosGetThreadID();
  if (thread != lastThreadId || !threadInfo) {
    if (threadInfo) threadInfo->lockedDecrementCount();
    threadInfo = nullptr;
    lastThreadId = NoThread;
    if (!mdsPerThreadInit()) {
      threadInitFailed(&errorList);
      return 1;
    }
    threadInfo = getThreadInfo(thread);
    lastThreadId = thread;
  }
  ZuErrorKeeper::setErrorList(&errorList, threadInfo);
  listPushedOn = threadInfo;
  errorList.functionId = id;
  // A lost connection is never used again: only the release of the
  // statement runs, and no driver hook does.
  lostEntry = connection->isConnectionLost();
  if (lostEntry && id != SQL_API_SQLFREEHANDLE && !(id == SQL_API_SQLFREESTMT && dropWhenLost)) {
    addOdbcError(BASE_ERR_LINK_FAILURE);
    return 1;
  }
  if (__atomic_load_n(&cancelFlag, __ATOMIC_ACQUIRE) ||
      __atomic_load_n(&cancelCount, __ATOMIC_ACQUIRE) != cancelsBefore) {
    addOdbcError(BASE_ERR_CANCELLED);
    return 1;
  }
  // The whole call, every request and reply in it, within the time-out.
  callDeadlineMs = zuDeadlineAfter(options.queryTimeout);
  if (!lostEntry && driverStandardEntrance()) return 1;
#if !WD_BASE_UTF16
  // After the hooks: a refused entrance leaves no open entry.
  outerEntry = outer;
#endif
  driverTextEncoding = connection->driverTextEncoding;
  appUnicodeType = connection->appUnicodeType;
  return 0;
}

#if WD_BASE_UTF16
SQLRETURN BaseStatement::standardExit(SQLRETURN rc) {
#else
SQLRETURN BaseStatement::standardExit(SQLRETURN rc, unsigned int outer) {
  if (!outer && outerEntry && ZuErrorKeeper::getErrorList() == &errorList) return rc;
  outerEntry = 0;
#endif
  if (rc == SQL_SUCCESS && errorList.isWarningOnly() && !errorList.isMemoryPending()) rc = SQL_SUCCESS_WITH_INFO;
  const uint16_t id = currentFunctionId;
  switch (id) {
    case SQL_API_SQLEXECDIRECT:
    case SQL_API_SQLEXECUTE:
      errorList.rowCount = executionRowCount;
      errorList.setDynamicFunction(verb, noun, scanPositioned, callEscapeFlag ? 1u : 0u);
      break;
    case SQL_API_SQLBULKOPERATIONS:
    case SQL_API_SQLPARAMDATA:
    case SQL_API_SQLMORERESULTS:
    case SQL_API_SQLSETPOS:
      errorList.rowCount = executionRowCount;
      errorList.resetDynamicFunction();
      break;
    default:
      errorList.rowCount = 0;
      errorList.resetDynamicFunction();
      break;
  }
  bool keepsCursorCount = id == SQL_API_SQLEXECDIRECT || id == SQL_API_SQLEXECUTE || id == SQL_API_SQLPARAMDATA ||
                          id == SQL_API_SQLMORERESULTS;
  // 0x200: the driver knows the count; an emulated static cursor counted it.
  if (!keepsCursorCount || !(staticCursorEmulated() || (cursorMask() & 0x200))) errorList.cursorRowCount = 0;
  bool odbc2 = connection->env && connection->env->odbc2Behaviour;
  if (!odbc2 && (id == SQL_API_SQLEXECDIRECT || id == SQL_API_SQLEXECUTE || id == SQL_API_SQLPARAMDATA) &&
      isSearchedChange(verb) && errorList.rowCount == 0 && (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO))
    rc = SQL_NO_DATA;
  // The cancel lock only when a cancel came or may be telling the server
  // about this call now: its end is stored first (see SQLCancel).
  __atomic_store_n(&currentFunctionId, BASE_NO_FUNCTION, __ATOMIC_SEQ_CST);
  if (__atomic_load_n(&cancelling, __ATOMIC_SEQ_CST) || __atomic_load_n(&cancelFlag, __ATOMIC_ACQUIRE)) {
    ZuCriticalSection* cancelTaken = baseTakeLock(&cancelLock);
    if (__atomic_load_n(&cancelFlag, __ATOMIC_ACQUIRE)) {
      releasePendingConverter();
      __atomic_store_n(&cancelFlag, 0, __ATOMIC_RELAXED);
    }
    baseReleaseLock(cancelTaken);
  }
  // Only what this call's entrance pushed, and only while it is on top.
  if (ZuThreadInfo* entry = listPushedOn) {
    listPushedOn = nullptr;
    if (entry->slots[PTH_ERROR_LIST] == &errorList) ZuErrorKeeper::giveUpErrorList(entry);
  }
  errorList.rowNumberSource = nullptr;
  errorList.columnNumberSource = nullptr;
  if (errorList.getCount() > 1) errorList.sortErrors();
  if (id == SQL_API_SQLEXECDIRECT || id == SQL_API_SQLEXECUTE) {
    verb = static_cast<ZuSqlVerb>(0);
    noun = static_cast<ZuSqlNoun>(0);
  }
  const bool lost = lostEntry;
  lostEntry = false;
  if (!lost && driverStandardExit()) rc = SQL_SUCCESS_WITH_INFO;
  if (entryLock) baseReleaseLock(entryLock);
  return rc;
}

uint32_t BaseStatement::cursorMaskOf(const BaseConnection* c, uint32_t cursorType) {
  switch (cursorType) {
    case SQL_CURSOR_KEYSET_DRIVEN:
      return c->cursorCapabilities[BASE_CURSOR_KEYSET];
    case SQL_CURSOR_DYNAMIC:
      return c->cursorCapabilities[BASE_CURSOR_DYNAMIC];
    case SQL_CURSOR_STATIC:
      return c->cursorCapabilities[BASE_CURSOR_STATIC];
    default:
      return c->cursorCapabilities[BASE_CURSOR_FORWARD];
  }
}

uint32_t BaseStatement::cursorMask() const { return cursorMaskOf(connection, options.cursorType); }

void BaseStatement::releasePendingConverter() {
  if (!pendingConverter) return;
  streamPools().freeConverter(pendingConverter, pendingConverterType);
  pendingConverter = nullptr;
}

// ---- states ----

void BaseStatement::truncateSpools() {
  staticRows = 0;
  staticCache.clear();
  xmlPersistMode = 1;
}

void BaseStatement::resetDependent() {
  if (stmtFlags & RowModificationPending) {
    abortRowModification();
    stmtFlags &= ~RowModificationPending;
  }
  // A positioned change that waited for a column's data is given up, and
  // the value collected for it so far with it.
  if (setPosWaiting && !dependentStatement && ird && ird->record(pendingColumn)) {
    BaseIXDRecord* r = static_cast<BaseIXDRecord*>(ird->record(pendingColumn));
    ramFree(r->ownedBuffer);
    r->ownedBuffer = nullptr;
    r->ownedLength = 0;
  }
  setPosWaiting = setPosPending = 0;
  if (BaseStatement* d = dependentStatement) {
    dependentStatement = nullptr;
    d->resetToAllocated(0, 0);
    delete d;
  }
}

void BaseStatement::leaveExecution(StatementState to) {
  delete executionObject;
  executionObject = nullptr;
  derivedText.unInitialize();
  state = to;
  cachedRowCount = -1;
}

int BaseStatement::resetToAllocated(uint16_t dropping, uint16_t unbindMode) {
  if ((stmtFlags & ExtendedFetchRunning) && lockedRow && unlockRandomRow(lockedRow)) return 1;
  if (connection->hasCap(capNumericAlias) && numericAliases) {
    delete numericAliases;
    numericAliases = nullptr;
  }
  if (unbindParams(unbindMode)) return 1;
  parameterMarkers = 0;
  stmtFlags &= AsyncPending | RowModificationPending | ExplicitARD | RowNumberValid | ColumnsDescribed;
  verb = static_cast<ZuSqlVerb>(0);
  noun = static_cast<ZuSqlNoun>(0);
  scanPositioned = scanProcedureCall = 0;
  cleanUpLiteralStoredProcIPD();
  releaseCurrentOfCursor();
  if (setToAllocatedState(dropping)) return 1;
  truncateSpools();
  deleteFields();
  // Each head deletes its chain.
  delete catalogInfoW;
  catalogInfoW = nullptr;
  delete catalogInfo;
  catalogInfo = nullptr;
  delete sqlText;
  sqlText = nullptr;
  leaveExecution(STMT_ALLOCATED);
  ramFree(savedText);
  savedText = nullptr;
  savedTextLength = 0;
  prepareKind = PREP_NONE;
  errorList.cursorRowCount = 0;
  convertedLength = -1;
  consumed = deliveredOffset = outputTotal = 0;
  resetDependent();
  if (options.savedConcurrency) {
    options.concurrency = options.savedConcurrency;
    options.savedConcurrency = 0;
  }
  // The model may have changed since initialize: the converter's owner decides.
  if (dropping && ownsCharacterConverter) {
    delete characterConverter;
    characterConverter = nullptr;
    ownsCharacterConverter = false;
  }
  releasePendingConverter();
  if (dropping) {
    // Off the list while the caller's bracket holds our lock: a walk on
    // another thread never reaches a statement whose destruction has begun.
    std::lock_guard<std::recursive_mutex> guard(connection->listsLock);
    connection->statements.unlink(this);
  }
  return 0;
}

int BaseStatement::resetToPrepared() {
  if ((stmtFlags & ExtendedFetchRunning) && lockedRow && unlockRandomRow(lockedRow)) return 1;
  if (setToPreparedState()) return 1;
  truncateSpools();
  leaveExecution(STMT_PREPARED);
  resetDependent();
  releasePendingConverter();
  return 0;
}

int BaseStatement::resetForRePrepare() {
  if (unbindParams(0) || setToAllocatedState(0)) return 1;
  deleteFields();
  leaveExecution(STMT_ALLOCATED);
  return 0;
}

void BaseStatement::deleteFields() {
  if (ird) ird->setCount(0);
  resultColumns = 0;
  stmtFlags &= ~ColumnsDescribed;
}

int BaseStatement::cleanUpLiteralStoredProcIPD() {
  // Its records are its own: a marker's is copied from the IPD when bound.
  delete literalProcDescriptor;
  literalProcDescriptor = nullptr;
  return 0;
}

// ---- descriptors, rows, saved arguments ----

int BaseStatement::allocArrays(uint16_t count, uint16_t which) {
  if (!count) return 0;
  BaseDescriptor* selected[4] = {which & 1 ? ird : nullptr, which & 2 ? currentARD : nullptr,
                                 which & 4 ? currentAPD : nullptr, which & 4 ? ipd : nullptr};
  for (BaseDescriptor* d : selected)
    if (d && d->getCount() < count && d->setCount(count)) return 1;
  return 0;
}

int BaseStatement::allocDescribeParamArrays(uint16_t count) {
  if (!count || !describeParamIPD || describeParamIPD->getCount() >= count) return 0;
  return describeParamIPD->setCount(count);
}

int BaseStatement::getNumRowsCached(SQLULEN* rows) {
  if (!(stmtFlags & RecomputeRowCount) && cachedRowCount != -1) {
    *rows = static_cast<SQLULEN>(cachedRowCount);
    return 0;
  }
  if (int rc = getNumRows(rows)) return rc;
  cachedRowCount = static_cast<SQLLEN>(*rows);
  stmtFlags &= ~RecomputeRowCount;
  return 0;
}

uint16_t BaseStatement::getRowStatus(SQLULEN row) const { return ird ? ird->getRowStatus(row) : 0; }

void BaseStatement::setRowStatus(SQLULEN row, uint16_t status) {
  if (ird) ird->setRowStatus(row, status);
}

void BaseStatement::setUserRowStatus(SQLULEN row, uint16_t status) {
  SQLUSMALLINT* target = (stmtFlags & ExtendedFetchRunning) ? extendedFetchStatuses : ird ? ird->arrayStatusPtr : nullptr;
  if (target) target[row] = status;
}

int BaseStatement::saveAsyncString(const unsigned short* text, SQLLEN* length) {
  if (text && text == asyncText) return 0;
  ramFree(asyncText);
  asyncText = nullptr;
  if (*length == SQL_NTS) *length = static_cast<SQLLEN>(text ? strLen(text) : 0);
  if (*length < 0) {
    addOdbcError(BASE_ERR_BAD_LENGTH);
    return 1;
  }
  size_t units = static_cast<size_t>(*length);
  asyncText = static_cast<unsigned short*>(ramMalloc((units + 1) * sizeof(unsigned short)));
  if (!asyncText) {
    ramAddMemoryError();
    return 1;
  }
  if (units) memcpy(asyncText, text, units * sizeof(unsigned short));
  asyncText[units] = 0;
  return 0;
}

uintptr_t BaseStatement::popArgument() {
  ZUSIZE_T n = argumentStack.getCount();
  if (!n) return 0;
  uintptr_t value = reinterpret_cast<uintptr_t>(argumentStack.at(n - 1));
  argumentStack.removeAtIndex(n - 1);
  return value;
}

// ---- hook defaults ----

int BaseStatement::prepareCompile(BaseSqlString*) { return failGeneral(); }
int BaseStatement::prepareCompileW(BaseSqlStringW*) { return failGeneral(); }

int BaseStatement::moreResults(uint16_t* noMore) {
  *noMore = 1;
  return 0;
}

int BaseStatement::executeColumns() { return failNoFunction(); }

int BaseStatement::executeSpecial(uint16_t* derive) {
  *derive = 1;
  return 0;
}

int BaseStatement::executeStatistics(uint16_t) { return failNoFunction(); }
int BaseStatement::executeTables(BaseInString*) { return failGeneral(); }
int BaseStatement::executeTablesW(BaseInStringW*) { return failGeneral(); }
int BaseStatement::executeColPriv() { return failGeneral(); }
int BaseStatement::executeForeign() { return failGeneral(); }
int BaseStatement::executePrimary() { return failGeneral(); }
int BaseStatement::executeTablePriv() { return failGeneral(); }
int BaseStatement::getTypeInfo(int16_t) { return failNoFunction(); }
int BaseStatement::extendedFetch(uint16_t, SQLLEN) { return 0; }
int BaseStatement::setPosition(uint16_t, uint16_t, uint16_t) { return 2; }
int BaseStatement::fetchRandomRow(SQLULEN, uint16_t*, uint16_t) {
  addOdbcError(BASE_ERR_FEATURE_NOT_IMPLEMENTED);
  return 1;
}
int BaseStatement::verifyBindInfo(uint16_t, int16_t, int16_t, int16_t, SQLULEN, int16_t, SQLLEN) { return 0; }
int BaseStatement::earlyBindParam(uint16_t) { return 0; }
int BaseStatement::unbindParams(uint16_t) { return 0; }
int BaseStatement::setToPreparedState() { return 0; }
int BaseStatement::setToAllocatedState(uint16_t) { return 0; }
// The driver left an operation pending but cannot stop it.
int BaseStatement::cancelAsyncOp() { return failGeneral(); }
void BaseStatement::cancelServerOp() {}
int BaseStatement::abortRowModification() { return 0; }
int BaseStatement::deleteRow() { return failUnsupported(); }
int BaseStatement::insertRow() { return failUnsupported(); }
int BaseStatement::prepareForUpdate() { return failUnsupported(); }
int BaseStatement::prepareForInsert() { return failUnsupported(); }
int BaseStatement::unlockRandomRow(SQLULEN) { return 0; }
int BaseStatement::updateColumn(uint16_t, const BaseDataValue*) { return failUnsupported(); }
int BaseStatement::updateRow() { return failUnsupported(); }
int BaseStatement::determineParamArray() { return 0; }
int BaseStatement::driverStandardEntrance() { return 0; }
int BaseStatement::driverStandardExit() { return 0; }

