#include "basedesc.h"

#include <cstring>

#include "baseconn.h"
#include "basecvt.h"
#include "baselock.h"
#include "basestmt.h"
#include "basewalk.h"
#include "zumemory.h"

namespace {
template <typename T>
size_t textLength(const T* text) {
  size_t n = 0;
  while (text[n]) n++;
  return n;
}

// A copy of text (null stays null); 1 with the memory error posted.
template <typename T>
int copyText(const T* text, T** out) {
  *out = nullptr;
  if (!text) return 0;
  size_t bytes = (textLength(text) + 1) * sizeof(T);
  T* copy = static_cast<T*>(ramMalloc(bytes));
  if (!copy) {
    ramAddMemoryError();
    return 1;
  }
  memcpy(copy, text, bytes);
  *out = copy;
  return 0;
}

template <typename T>
int replaceOwned(T** field, const T* text) {
  T* copy = nullptr;
  if (copyText(text, &copy)) return 1;
  ramFree(*field);
  *field = copy;
  return 0;
}

// The source's kind, for the layered copies.
BaseDescriptor::Kind kindOf(const BaseRecord* r) { return r->owner->kind; }
bool isParamRecord(const BaseRecord* r) {
  return kindOf(r) == BaseDescriptor::KindIPD || kindOf(r) == BaseDescriptor::KindCofC;
}
bool isIxdRecord(const BaseRecord* r) { return isParamRecord(r) || kindOf(r) == BaseDescriptor::KindIRD; }

// In integers: a parameter bound at address 0 relative to its bind offset
// is stepped from null.
char* step(void* p, SQLLEN bytes) {
  return reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(bytes));
}
SQLLEN* stepLen(SQLLEN* p, SQLLEN bytes) { return p ? reinterpret_cast<SQLLEN*>(step(p, bytes)) : nullptr; }
}  // namespace

// ---- type information ----

BaseTypeInfoW* copyTypeInfo(const BaseTypeInfoW* source) {
  BaseTypeInfoW* info = static_cast<BaseTypeInfoW*>(ramMalloc(sizeof(BaseTypeInfoW)));
  if (!info) {
    ramAddMemoryError();
    return nullptr;
  }
  *info = *source;
  info->typeName = info->literalPrefix = info->literalSuffix = nullptr;
  if (copyText(source->typeName, &info->typeName) || copyText(source->literalPrefix, &info->literalPrefix) ||
      copyText(source->literalSuffix, &info->literalSuffix)) {
    deleteTypeInfo(info);
    return nullptr;
  }
  return info;
}

void deleteTypeInfo(BaseTypeInfoW* info) {
  if (!info) return;
  ramFree(info->typeName);
  ramFree(info->literalPrefix);
  ramFree(info->literalSuffix);
  ramFree(info);
}

// ---- records ----

BaseRecord::~BaseRecord() {
  if (!nameBorrowed) ramFree(name);
}

int BaseRecord::copy(const BaseRecord* s) {
  if (!owner->isImplementation() && !s->owner->isImplementation()) {
    dataPtr = s->dataPtr;
    indicatorPtr = s->indicatorPtr;
  }
  intervalCode = s->intervalCode;
  intervalPrecision = s->intervalPrecision;
  length = s->length;
  nullable = s->nullable;
  octetLength = s->octetLength;
  octetLengthPtr = s->octetLengthPtr;
  driverValue = s->driverValue;
  switch (kindOf(s)) {
    case BaseDescriptor::KindAXD:
      type = static_cast<const BaseAXDRecord*>(s)->appType;
      precision = s->precision;
      scale = s->scale;
      break;
    case BaseDescriptor::KindIRD:
      type = s->type;
      precision = s->precision;
      scale = s->scale < 0 && s->type == SQL_TYPE_TIMESTAMP ? 0 : s->scale;
      break;
    case BaseDescriptor::KindIPD:
    case BaseDescriptor::KindCofC:
      type = s->type;
      precision = static_cast<const BaseIPDRecord*>(s)->paramPrecision;
      scale = static_cast<const BaseIPDRecord*>(s)->paramScale;
      break;
    default:
      type = s->type;
      precision = s->precision;
      scale = s->scale;
      break;
  }
  driverShort = s->driverShort;
  Unit* copied = nullptr;
  if (copyText(s->name, &copied)) return 1;
  if (!nameBorrowed) ramFree(name);
  name = copied;
  nameBorrowed = 0;
  return 0;
}

int BaseAXDRecord::copy(const BaseRecord* s) {
  if (BaseRecord::copy(s)) return 1;
  appType = type;
  flags = s->owner->isImplementation() ? 0 : (s->flags & FlagCarried);
  return 0;
}

void BaseAXDRecord::bumpUpDataPtr(SQLULEN bindType, SQLULEN row) {
  BaseAXD* d = static_cast<BaseAXD*>(owner);
  lastOffset = d->bindOffsetPtr ? *d->bindOffsetPtr : 0;
  if (!row && !lastOffset) {
    lastStep = 0;
    steppedFromNull = false;
    return;
  }
  const SQLLEN r = static_cast<SQLLEN>(row);
  // With a bind offset a null data pointer is an address relative to it
  // (row-wise buffers whose first field is at 0).
  steppedFromNull = !dataPtr && lastOffset;
  const bool data = dataPtr || steppedFromNull;
  if (bindType) {
    lastStep = static_cast<SQLLEN>(bindType) * r + lastOffset;
    dataPtr = data ? step(dataPtr, lastStep) : nullptr;
    indicatorPtr = stepLen(indicatorPtr, lastStep);
    octetLengthPtr = stepLen(octetLengthPtr, lastStep);
  } else {
    lastStep = r * octetLength + lastOffset;
    const SQLLEN lengthStep = r * static_cast<SQLLEN>(sizeof(SQLLEN)) + lastOffset;
    dataPtr = data ? step(dataPtr, lastStep) : nullptr;
    indicatorPtr = stepLen(indicatorPtr, lengthStep);
    octetLengthPtr = stepLen(octetLengthPtr, lengthStep);
  }
}

void BaseAXDRecord::bumpBackDataPtr(SQLULEN bindType, SQLULEN row) {
  if (!row && !lastOffset) return;
  dataPtr = steppedFromNull ? nullptr : dataPtr ? step(dataPtr, -lastStep) : nullptr;
  steppedFromNull = false;
  const SQLLEN back = bindType ? lastStep : static_cast<SQLLEN>(row) * static_cast<SQLLEN>(sizeof(SQLLEN)) + lastOffset;
  indicatorPtr = stepLen(indicatorPtr, -back);
  octetLengthPtr = stepLen(octetLengthPtr, -back);
}

void BaseAXDRecord::saveDataPtrs() {
  savedData = dataPtr;
  savedIndicator = indicatorPtr;
  savedOctetLength = octetLengthPtr;
}

void BaseAXDRecord::bumpUpDataPtrZeroRow(SQLLEN offset) {
  saveDataPtrs();
  dataPtr = dataPtr ? step(dataPtr, offset) : nullptr;
  indicatorPtr = stepLen(indicatorPtr, offset);
  octetLengthPtr = stepLen(octetLengthPtr, offset);
}

void BaseAXDRecord::bumpUpDataPtrFirstRow(SQLULEN bindType) {
  saveDataPtrs();
  bumpUpDataPtrOneRow(bindType);
}

void BaseAXDRecord::bumpUpDataPtrOneRow(SQLULEN bindType) {
  const SQLLEN dataStep = bindType ? static_cast<SQLLEN>(bindType) : octetLength;
  const SQLLEN lengthStep = bindType ? static_cast<SQLLEN>(bindType) : static_cast<SQLLEN>(sizeof(SQLLEN));
  dataPtr = dataPtr ? step(dataPtr, dataStep) : nullptr;
  indicatorPtr = stepLen(indicatorPtr, lengthStep);
  octetLengthPtr = stepLen(octetLengthPtr, lengthStep);
}

void BaseAXDRecord::bumpBackDataPtrAllRows() {
  dataPtr = savedData;
  indicatorPtr = savedIndicator;
  octetLengthPtr = savedOctetLength;
}

BaseIXDRecord::~BaseIXDRecord() { releaseOwned(); }

void BaseIXDRecord::releaseOwned() {
  ramFree(ownedBuffer);
  ownedBuffer = nullptr;
  ownedLength = 0;
  if (ownsTypeInfo) deleteTypeInfo(typeInfo);
  typeInfo = nullptr;
  ownsTypeInfo = 0;
}

int BaseIXDRecord::copy(const BaseRecord* s) {
  if (BaseRecord::copy(s)) return 1;
  releaseOwned();
  if (!s->owner->isImplementation() || !isIxdRecord(s)) return 0;
  const BaseIXDRecord* x = static_cast<const BaseIXDRecord*>(s);
  driverValue2 = x->driverValue2;
  codePage = x->codePage;
  flags = x->flags;
  if (x->ownsTypeInfo && x->typeInfo) {
    if (!(typeInfo = copyTypeInfo(x->typeInfo))) return 1;
    ownsTypeInfo = 1;
  } else {
    typeInfo = x->typeInfo;
  }
  return 0;
}

int BaseIXDRecord::ownTypeInfo() {
  if (ownsTypeInfo && typeInfo) return 0;
  if (typeInfo) {
    if (!(typeInfo = copyTypeInfo(typeInfo))) return 1;
  } else {
    typeInfo = static_cast<BaseTypeInfoW*>(ramCalloc(1, sizeof(BaseTypeInfoW)));
    if (!typeInfo) {
      ramAddMemoryError();
      return 1;
    }
  }
  ownsTypeInfo = 1;
  return 0;
}

int BaseIXDRecord::replaceText(unsigned short** field, const unsigned short* text) {
  return replaceOwned(field, text);
}

int BaseIXDRecord::setTypeName(const unsigned short* text) {
  return ownTypeInfo() || replaceText(&typeInfo->typeName, text);
}
int BaseIXDRecord::setLiteralPrefix(const unsigned short* text) {
  return ownTypeInfo() || replaceText(&typeInfo->literalPrefix, text);
}
int BaseIXDRecord::setLiteralSuffix(const unsigned short* text) {
  return ownTypeInfo() || replaceText(&typeInfo->literalSuffix, text);
}
int BaseIXDRecord::setLocalTypeNameID(uint16_t id) {
  if (ownTypeInfo()) return 1;
  typeInfo->localTypeNameId = id;
  return 0;
}

void BaseIXDRecord::getLocalTypeName(BaseConnection* c, unsigned short* out) const {
  out[0] = 0;
  if (!typeInfo) return;
  if (typeInfo->localTypeNameId) {
    c->baseGetDriverResourceStr(typeInfo->localTypeNameId, out);
  } else if (typeInfo->typeName) {
    size_t n = textLength(typeInfo->typeName);
    const size_t room = BASE_RESOURCE_BYTES / sizeof(unsigned short) - 1;
    if (n > room) n = room;
    memcpy(out, typeInfo->typeName, n * sizeof(unsigned short));
    out[n] = 0;
  }
}

BaseIRDRecord::~BaseIRDRecord() {
  ramFree(dataPtr);
  if (octetLengthPtr != indicatorPtr) ramFree(octetLengthPtr);
  ramFree(indicatorPtr);
  freeTexts();
  BaseStatement* s = static_cast<BaseIXD*>(owner)->statement;
  if (sink && s) s->streamPools().freeSink(sink, sinkType);
}

void BaseIRDRecord::freeTexts() {
  Unit** texts[5] = {&catalogName, &schemaName, &tableName, &baseColumnName, &label};
  for (int i = 0; i < 5; i++) {
    if (!(keep & (1u << i))) ramFree(*texts[i]);
    *texts[i] = nullptr;
  }
  keep = 0;
}

int BaseIRDRecord::copy(const BaseRecord* s) {
  // The record's buffers are its own: a copy never takes foreign ones.
  void* data = dataPtr;
  SQLLEN* indicator = indicatorPtr;
  SQLLEN* octets = octetLengthPtr;
  int rc = BaseIXDRecord::copy(s);
  dataPtr = data;
  indicatorPtr = indicator;
  octetLengthPtr = octets;
  if (rc || kindOf(s) != BaseDescriptor::KindIRD) return rc;
  const BaseIRDRecord* r = static_cast<const BaseIRDRecord*>(s);
  driverFlag = r->driverFlag;
  flags = r->flags;
  searchable = r->searchable;
  updatable = r->updatable;
  freeTexts();
  return copyText(r->baseColumnName, &baseColumnName) || copyText(r->catalogName, &catalogName) ||
         copyText(r->schemaName, &schemaName) || copyText(r->tableName, &tableName) || copyText(r->label, &label);
}

BaseIPDRecord::~BaseIPDRecord() { ramFree(dataPtr); }

int BaseIPDRecord::copy(const BaseRecord* s) {
  if (BaseIXDRecord::copy(s)) return 1;
  paramPrecision = precision;
  paramScale = scale;
  if (isParamRecord(s)) {
    const BaseIPDRecord* p = static_cast<const BaseIPDRecord*>(s);
    memcpy(paramValues, p->paramValues, sizeof paramValues);
    memcpy(paramFlags, p->paramFlags, sizeof paramFlags);
    boundParamType = p->reportedParamType;
  } else {
    boundParamType = SQL_PARAM_INPUT;
  }
  reportedParamType = boundParamType;
  return 0;
}

const BaseAXDRecord* BaseIPDRecord::appRecord() const {
  BaseStatement* s = owner->kind == BaseDescriptor::KindIPD ? static_cast<BaseIXD*>(owner)->statement : nullptr;
  if (!s || !s->currentAPD || paramNumber < 0) return nullptr;
  return s->currentAPD->axdRecord(static_cast<uint16_t>(paramNumber));
}

int16_t BaseIPDRecord::getCType() const {
  const BaseAXDRecord* a = appRecord();
  int16_t c = a ? a->appType : SQL_C_DEFAULT;
  // The default follows the parameter's SQL type.
  return c == SQL_C_DEFAULT ? BaseMapSqlTypeToCType(type, 0) : c;
}
void* BaseIPDRecord::getParamBuf() const {
  const BaseAXDRecord* a = appRecord();
  return a ? a->dataPtr : nullptr;
}
SQLLEN* BaseIPDRecord::getParamIndicator() const {
  const BaseAXDRecord* a = appRecord();
  return a ? a->indicatorPtr : nullptr;
}
SQLLEN* BaseIPDRecord::getParamLen() const {
  const BaseAXDRecord* a = appRecord();
  return a ? a->octetLengthPtr : nullptr;
}
SQLLEN BaseIPDRecord::getParamMaxLen() const {
  const BaseAXDRecord* a = appRecord();
  return a ? a->octetLength : 0;
}

BaseCofCRecord::~BaseCofCRecord() { ramFree(value); }

int BaseCofCRecord::copy(const BaseRecord* s) {
  if (BaseIPDRecord::copy(s)) return 1;
  if (kindOf(s) != BaseDescriptor::KindCofC) return 0;
  const BaseCofCRecord* c = static_cast<const BaseCofCRecord*>(s);
  void* copied = nullptr;
  if (c->value) {
    copied = ramMalloc(c->valueSize > 0 ? static_cast<size_t>(c->valueSize) : 1);
    if (!copied) {
      ramAddMemoryError();
      return 1;
    }
    SQLLEN n = c->valueLength < c->valueSize ? c->valueLength : c->valueSize;
    if (n > 0) memcpy(copied, c->value, static_cast<size_t>(n));
  }
  ramFree(value);
  value = copied;
  valueSize = c->valueSize;
  valueLength = c->valueLength;
  cType = c->cType;
  memcpy(cofcFlags, c->cofcFlags, sizeof cofcFlags);
  return 0;
}

// ---- descriptors ----

BaseDescriptor::BaseDescriptor(BaseConnection* c, Kind k, unsigned int allocationKind)
    : connection(c),
      errorList(c),
      kind(k),
      allocated(allocationKind ? 1 : 0),
      implementation(0),
      records(inlineRecords),
      inlineRecords{} {
  if (!allocated) {
    std::lock_guard<std::recursive_mutex> guard(c->listsLock);
    c->descriptors.append(this);
  }
}

BaseDescriptor::~BaseDescriptor() {
  releaseRecords(0);
  if (records != inlineRecords) ramFree(records);
  if (!allocated) {
    // Statements using it get their own descriptors back, each under its
    // own lock: another thread may be using it.
    baseVisitStatements(connection, nullptr, [this](BaseStatement* s) {
      if (s->currentAPD == this) s->currentAPD = s->implicitAPD;
      if (s->currentARD == this) {
        s->currentARD = s->implicitARD;
        s->stmtFlags |= BaseStatement::BindingsChanged;
      }
      return 0;
    });
    std::lock_guard<std::recursive_mutex> guard(connection->listsLock);
    connection->descriptors.unlink(this);
  }
}

void BaseDescriptor::releaseRecords(uint16_t from) {
  for (uint16_t i = from; i < recordCount; i++)
    if (records[i] != embedded0) delete records[i];
  if (from < recordCount) recordCount = from;
}

int BaseDescriptor::setCount(uint16_t last) {
  const uint32_t want = static_cast<uint32_t>(last) + 1;
  if (want == recordCount) return 0;
  if (want < recordCount) {
    releaseRecords(static_cast<uint16_t>(want));
    return 0;
  }
  if (want > capacity) {
    uint32_t grown = (want + 63) / 64 * 64;
    if (grown > 65536) grown = 65536;
    void* block = ramMalloc(grown * sizeof(BaseRecord*));
    if (!block) {
      ramAddMemoryError();
      return 1;
    }
    memcpy(block, records, recordCount * sizeof(BaseRecord*));
    if (records != inlineRecords) ramFree(records);
    records = static_cast<BaseRecord**>(block);
    capacity = static_cast<uint16_t>(grown > 65535 ? 65535 : grown);
  }
  while (recordCount < want) {
    if (!recordCount && embedded0) {
      records[recordCount++] = embedded0;
      continue;
    }
    BaseRecord* r = nullptr;
    if (allocRecord(this, recordCount, &r) || !r) return 1;
    records[recordCount++] = r;
  }
  return 0;
}

int BaseDescriptor::setTrueCount(uint16_t total) {
  if (!total) {
    releaseRecords(0);
    return 0;
  }
  return setCount(static_cast<uint16_t>(total - 1));
}

int BaseDescriptor::allocRecord(BaseDescriptor* owner, uint16_t, BaseRecord** out) {
  *out = new BaseRecord(owner);
  return *out ? 0 : 1;
}

int BaseDescriptor::copy(const BaseDescriptor* source) {
  arrayStatusPtr = source->arrayStatusPtr;
  if (setTrueCount(source->recordCount)) return 1;
  for (uint16_t i = 0; i < recordCount; i++)
    if (records[i]->copy(source->records[i])) return 1;
  return 0;
}

#if WD_BASE_UTF16
int BaseDescriptor::standardEntrance(uint16_t id, unsigned int) {
#else
int BaseDescriptor::standardEntrance(uint16_t id, unsigned int outer) {
  if (!outer && outerEntry && ZuErrorKeeper::getErrorList() == &errorList) return 0;
#endif
  if (ZuCriticalSection* taken = baseTakeLock(connection->modelLock())) entryLock = taken;
  errorList.clear();
  ZuErrorKeeper::setErrorList(&errorList);
  functionId = id;
  errorList.functionId = id;
#if !WD_BASE_UTF16
  outerEntry = outer;
#endif
  // Only the release of a descriptor runs on a lost connection.
  if (id != BASE_API_SQLFREEDESC && connection && connection->isConnectionLost()) {
    addOdbcError(BASE_ERR_LINK_FAILURE);
    return 1;
  }
  return 0;
}

#if WD_BASE_UTF16
SQLRETURN BaseDescriptor::standardExit(SQLRETURN rc, unsigned int) {
#else
SQLRETURN BaseDescriptor::standardExit(SQLRETURN rc, unsigned int outer) {
  if (!outer && outerEntry && ZuErrorKeeper::getErrorList() == &errorList) return rc;
  outerEntry = 0;
#endif
  if (rc == SQL_SUCCESS && errorList.isWarningOnly() && !errorList.isMemoryPending()) rc = SQL_SUCCESS_WITH_INFO;
  ZuErrorKeeper::giveUpErrorList();
  if (errorList.getCount() > 1) errorList.sortErrors();
  functionId = BASE_NO_FUNCTION;
  if (entryLock) baseReleaseLock(entryLock);
  return rc;
}

SQLRETURN BaseDescriptor::SQLCopyDesc(const BaseDescriptor* source) {
  if (standardEntrance(SQL_API_SQLCOPYDESC, 0)) return standardExit(SQL_ERROR, 0);
  int failed = 0;
  if (kind == KindIRD) {
    addOdbcError(BASE_ERR_IRD_TARGET);
    failed = 1;
  } else if (source->kind == KindIRD) {
    BaseStatement* s = static_cast<const BaseIXD*>(source)->statement;
    uint16_t columns = 0;
    if (!s || s->state == STMT_ALLOCATED) {
      addOdbcError(BASE_ERR_STMT_NOT_PREPARED);
      failed = 1;
    } else if (s->getNumResultCols(&columns)) {
      // A prepared statement may not be described yet: the copy needs the
      // records the description fills.
      failed = 1;
    }
  }
  if (!failed) failed = copy(source);
  return standardExit(failed ? SQL_ERROR : SQL_SUCCESS, 0);
}

SQLRETURN BaseDescriptor::SQLFreeDesc() {
  standardEntrance(BASE_API_SQLFREEDESC, 0);
  if (allocated) {
    addOdbcError(BASE_ERR_IMPLICIT_DESC);
    return standardExit(SQL_ERROR, 0);
  }
  return standardExit(SQL_SUCCESS, 0);
}

BaseAXD::~BaseAXD() {
  releaseRecords(0);
  freeStmtBound();
}

int BaseAXD::allocRecord(BaseDescriptor* owner, uint16_t, BaseRecord** out) {
  *out = new BaseAXDRecord(owner);
  return *out ? 0 : 1;
}

int BaseAXD::copy(const BaseDescriptor* source) {
  if (BaseDescriptor::copy(source)) return 1;
  if (source->kind == KindAXD) {
    const BaseAXD* a = static_cast<const BaseAXD*>(source);
    arraySize = a->arraySize;
    bindOffsetPtr = a->bindOffsetPtr;
    bindType = a->bindType;
  }
  freeStmtBound();
  return 0;
}

bool BaseAXD::isStmtBound(const BaseStatement* s) const {
  for (uint16_t i = 0; i < boundCount; i++)
    if (stmtBound[i] == s) return true;
  return false;
}

int BaseAXD::addStmtBound(const BaseStatement* s) {
  // Blocks of 8 pointers, the terminator included.
  if (boundCount + 1 >= boundCapacity) {
    void* grown = ramRealloc(stmtBound, (boundCapacity + 8u) * sizeof(BaseStatement*));
    if (!grown) {
      ramAddMemoryError();
      return 1;
    }
    stmtBound = static_cast<const BaseStatement**>(grown);
    boundCapacity = static_cast<uint16_t>(boundCapacity + 8);
  }
  stmtBound[boundCount++] = s;
  stmtBound[boundCount] = nullptr;
  return 0;
}

void BaseAXD::freeStmtBound() {
  ramFree(stmtBound);
  stmtBound = nullptr;
  boundCount = boundCapacity = 0;
}

BaseAXDWR::BaseAXDWR(BaseConnection* c, BaseStatement* s, bool forParameters) : BaseAXD(c, s ? 1 : 0) {
  paramFlag = forParameters ? 1 : 0;
  embedded0 = &record0;
  setCount(0);
}

BaseAXDWR::~BaseAXDWR() { releaseRecords(0); }

int BaseIXD::copy(const BaseDescriptor* source) {
  if (BaseDescriptor::copy(source)) return 1;
  if (source->kind == KindIRD || source->kind == KindIPD)
    rowsProcessedPtr = static_cast<const BaseIXD*>(source)->rowsProcessedPtr;
  return 0;
}

BaseIRD::~BaseIRD() {
  releaseRecords(0);
  ramFree(rowStatus);
}

int BaseIRD::allocRecord(BaseDescriptor* owner, uint16_t, BaseRecord** out) {
  *out = new BaseIRDRecord(owner);
  return *out ? 0 : 1;
}

SQLULEN BaseIRD::arraySize() const {
  return statement && statement->currentARD ? statement->currentARD->arraySize : 1;
}

int BaseIRD::setRowStatus(SQLULEN row, uint16_t status) {
  if (row >= statusCapacity) {
    SQLULEN rows = arraySize();
    SQLULEN want = row + 1 > rows ? row + 1 : rows;
    void* grown = ramRealloc(rowStatus, want * sizeof(uint16_t));
    if (!grown) {
      ramAddMemoryError();
      return 1;
    }
    rowStatus = static_cast<uint16_t*>(grown);
    memset(rowStatus + statusCapacity, 0, (want - statusCapacity) * sizeof(uint16_t));
    statusCapacity = want;
  }
  rowStatus[row] = status;
  return 0;
}

BaseIRDWR::BaseIRDWR(BaseConnection* c, BaseStatement* s) : BaseIRD(c, s, 1) {
  embedded0 = &record0;
  setCount(0);
}

BaseIRDWR::~BaseIRDWR() { releaseRecords(0); }

BaseIPD::~BaseIPD() { releaseRecords(0); }

int BaseIPD::allocRecord(BaseDescriptor* owner, uint16_t index, BaseRecord** out) {
  *out = new BaseIPDRecord(owner, index);
  return *out ? 0 : 1;
}

BaseIPDWR::BaseIPDWR(BaseConnection* c, BaseStatement* s) : BaseIPD(c, s, 1) {
  embedded0 = &record0;
  setCount(0);
}

BaseIPDWR::~BaseIPDWR() { releaseRecords(0); }

BaseCofC::~BaseCofC() { releaseRecords(0); }

int BaseCofC::allocRecord(BaseDescriptor* owner, uint16_t, BaseRecord** out) {
  *out = new BaseCofCRecord(owner);
  return *out ? 0 : 1;
}
