// Values given at execution: SQLParamData reports the parameter the
// execution waits for and hands the collected value to the driver;
// SQLPutData collects a value piece by piece in the IPD record's buffer,
// or passes long pieces straight to a driver that takes them.
#include <cstring>

#include "basecvt.h"
#include "basecvtnum.h"
#include "basestmt.h"
#include "zumemory.h"

namespace {
const uint32_t kNoRebindCheck = 0x20000000;  // WORKAROUNDS

enum : uint16_t {
  ErrTruncated = 32,
  WarnTruncated = 4,
  ErrInPieces = 76,
  ErrSequence = 67,
  ErrNullPointer = 66,
  ErrNullConcat = 77
};
enum : uint16_t { MsgBadLength = 6001, MsgRefused = 6044 };
// Largest value of a type without a length of its own.
const SQLLEN kDefaultMaximum = 4096;

const ParamBindChunkType kChunkValue = static_cast<ParamBindChunkType>(0);
const ParamBindChunkType kChunkFirst = static_cast<ParamBindChunkType>(1);
const ParamBindChunkType kChunkNext = static_cast<ParamBindChunkType>(2);
const ParamBindChunkType kChunkEnd = static_cast<ParamBindChunkType>(3);

// Resume point of an asynchronous SQLParamData.
enum : uintptr_t { ResumeExecute = 0, ResumeSetPos = 1 };
// WORKAROUNDS2: the pointer a waiting positioned column reports.
const uint32_t kPointerWithBindOffset = 0x8;

bool isCharC(int16_t cType) { return cType == SQL_C_CHAR || cType == SQL_C_WCHAR; }
bool isCharOrBinaryC(int16_t cType) { return isCharC(cType) || cType == SQL_C_BINARY; }
bool isLongType(int16_t t) { return t == SQL_LONGVARCHAR || t == SQL_WLONGVARCHAR || t == SQL_LONGVARBINARY; }

// The record pair of the value being supplied: a parameter of the
// statement or of its dependent statement (binder), or the bound column of
// a native positioned change (column set: ARD and IRD records).
struct PutTarget {
  BaseAXDRecord* app;
  BaseIXDRecord* impl;
  int16_t cType;
  uint16_t driverNumber;
  BaseStatement* binder;
  bool column;
};

PutTarget putTarget(BaseStatement* s) {
  if (s->setPosWaiting && !s->dependentStatement) {
    const uint16_t c = s->pendingColumn;
    PutTarget t{s->currentARD->axdRecord(c), static_cast<BaseIXDRecord*>(s->ird->record(c)), SQL_C_DEFAULT, c, s, true};
    if (t.app && t.impl)
      t.cType = t.app->type == SQL_C_DEFAULT ? BaseMapSqlTypeToCType(t.impl->type, 0) : t.app->type;
    return t;
  }
  BaseStatement* owner = s->dependentStatement ? s->dependentStatement : s;
  const uint16_t n = owner->awaitedParameter;
  PutTarget t{owner->currentAPD->axdRecord(n), owner->ipd->ipdRecord(n), SQL_C_DEFAULT, n, owner, false};
  if (t.app && t.impl)
    t.cType = t.app->type == SQL_C_DEFAULT ? BaseMapSqlTypeToCType(t.impl->type, 0) : t.app->type;
  if (owner->stmtFlags & BaseStatement::ReturnValueCall) t.driverNumber = static_cast<uint16_t>(n - 1);
  return t;
}

// bindParam; a refusal gets the parameter's number on its diagnostic.
int bindPiece(BaseStatement*, const PutTarget& t, const void* data, SQLLEN length, ParamBindChunkType chunk) {
  if (!t.binder->bindParam(t.driverNumber, data, length, chunk)) return 0;
  if (ZuError* e = appendTextToLastError(MsgRefused)) *e << static_cast<uint32_t>(t.binder->awaitedParameter);
  return 1;
}

bool piecesToDriver(const BaseStatement* s, const PutTarget& t) {
  return s->connection->hasCap(capLongDataPieces) && !s->setPosWaiting && isLongType(t.impl->type);
}

// The longest value the parameter takes, in bytes of the application's data.
SQLLEN maximumSize(const BaseStatement* s, const PutTarget& t) {
  const BaseIXDRecord* p = t.impl;
  const bool graphic = s->connection->hasCap(capGraphicAsChar);
  // Character lengths count characters; a UTF-16 value has two bytes each.
  const SQLLEN perChar = t.cType == SQL_C_WCHAR ? 2 : 1;
  // Binary values given as text take two hexadecimal digits a byte.
  const SQLLEN hexText = isCharC(t.cType) ? 2 * perChar : 1;
  const SQLLEN driverLength = p->driverValue2;
  switch (p->type) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_WCHAR: case SQL_WVARCHAR: return p->length * perChar;
    case SQL_BINARY: case SQL_VARBINARY: return p->length * hexText;
    case SQL_LONGVARBINARY: return driverLength * hexText;
    case SQL_LONGVARCHAR: case SQL_WLONGVARCHAR: return driverLength;
    case -95: case -96: return graphic ? p->length : kDefaultMaximum;
    case -97: return graphic ? driverLength : kDefaultMaximum;
    default: return kDefaultMaximum;
  }
}

// Room for total bytes in the record's own block, grown by doubling up to
// maximum so that a long value is not allocated at its limit up front. Not
// dataPtr: a driver keeps its bind buffer there, with the earlier rows of a
// parameter array in it.
int reserve(BaseIXDRecord* p, SQLLEN total, SQLLEN maximum) {
  const SQLLEN capacity = p->ownedBuffer ? static_cast<SQLLEN>(ramSize(p->ownedBuffer)) : 0;
  if (total <= capacity && p->ownedBuffer) return 0;
  SQLLEN size = capacity ? capacity : 256;
  while (size < total) size *= 2;
  if (size > maximum) size = maximum;
  if (size < total) size = total;
  void* grown = ramRealloc(p->ownedBuffer, static_cast<size_t>(size ? size : 1));
  if (!grown) {
    ramAddMemoryError();
    return 1;
  }
  p->ownedBuffer = grown;
  return 0;
}
}  // namespace

SQLRETURN BaseStatement::SQLParamData(SQLPOINTER* value) {
  if (standardEntrance(SQL_API_SQLPARAMDATA)) return standardExit(SQL_ERROR);
  const bool resuming = (stmtFlags & AsyncPending) != 0;
  const uintptr_t resumePoint = resuming ? popArgument() : ResumeExecute;
  if (!resuming && state != STMT_NEED_DATA && state != STMT_PUT_DATA) {
    addOdbcError(ErrSequence);
    return standardExit(SQL_ERROR);
  }
  errorList.rowNumberSource = &paramRow;
  uint16_t needData = 1;
  if (resuming || state == STMT_PUT_DATA) {
    if (!resuming) {
      const PutTarget t = putTarget(this);
      if (!t.app || !t.impl) {
        addOdbcError(ErrSequence);
        return standardExit(SQL_ERROR);
      }
      if (t.column) {
        // The collected value of a native positioned change goes to the
        // driver's row at once.
        const int rc = setPosUpdateColumn(pendingColumn, t.cType, t.impl->ownedBuffer, t.impl->ownedLength);
        ramFree(t.impl->ownedBuffer);
        t.impl->ownedBuffer = nullptr;
        t.impl->ownedLength = 0;
        if (rc) {
          abortRowModification();
          stmtFlags &= ~RowModificationPending;
          if (pendingRow < setPosRowsetSize()) setBothRowStatuses(pendingRow, 5);
          setPosWaiting = setPosPending = 0;
          state = STMT_CURSOR_OPEN;
          return standardExit(SQL_ERROR);
        }
        setPosColumnsGiven++;
      } else if (isCharOrBinaryC(t.cType)) {
        const int rc = piecesToDriver(this, t) ? bindPiece(this, t, nullptr, 0, kChunkEnd)
                                               : bindPiece(this, t, t.impl->ownedBuffer, t.impl->ownedLength, kChunkValue);
        if (rc) return standardExit(SQL_ERROR);
      }
      if (!t.column && !(connection->workarounds & kNoRebindCheck) &&
          (t.binder->stmtFlags & PreparedNotExecuted)) {
        BaseIPDRecord* p = static_cast<BaseIPDRecord*>(t.impl);
        const int16_t now[4] = {p->boundParamType, p->type, p->precision, p->scale};
        memcpy(p->paramValues, now, sizeof now);
      }
    }
    needData = 0;
    if (setPosWaiting || resumePoint == ResumeSetPos) {
      // A positioned operation goes on with the row that waited.
      if (baseSetPos(pendingColumn, &needData)) return standardExit(SQL_ERROR);
      if (stmtFlags & AsyncPending) {
        pushArgument(ResumeSetPos);
        return standardExit(SQL_STILL_EXECUTING);
      }
      if (!needData) return standardExit(SQL_SUCCESS);
    } else if (execute(awaitedParameter, &needData, nullptr)) {
      return standardExit(SQL_ERROR);
    }
    if (stmtFlags & AsyncPending) {
      pushArgument(ResumeExecute);
      return standardExit(SQL_STILL_EXECUTING);
    }
    if (!needData) {
      changeCursorConcurrency();
      return standardExit(SQL_SUCCESS);
    }
  }
  const PutTarget next = putTarget(this);
  if (!next.app || !next.impl) {
    addOdbcError(ErrSequence);
    return standardExit(SQL_ERROR);
  }
  next.impl->ownedLength = 0;
  if (value) {
    *value = next.app->dataPtr;
    // Some applications find their column by the pointer with its bind
    // offset applied.
    const SQLLEN* offset = currentARD->bindOffsetPtr;
    if (next.column && (connection->workarounds2 & kPointerWithBindOffset) && offset && *value)
      *value = static_cast<char*>(*value) + *offset;
  }
  state = STMT_NEED_PARAM_DATA;
  return standardExit(SQL_NEED_DATA);
}

SQLRETURN BaseStatement::SQLPutData(SQLPOINTER data, SQLLEN length) {
  if (standardEntrance(SQL_API_SQLPUTDATA)) return standardExit(SQL_ERROR);
  if (state != STMT_NEED_PARAM_DATA && state != STMT_PUT_DATA) {
    addOdbcError(ErrSequence);
    return standardExit(SQL_ERROR);
  }
  errorList.rowNumberSource = &paramRow;
  const PutTarget t = putTarget(this);
  if (!t.app || !t.impl) {
    addOdbcError(ErrSequence);
    return standardExit(SQL_ERROR);
  }
  BaseIXDRecord* p = t.impl;
  const bool later = state == STMT_PUT_DATA;
  if (later && (p->ownedLength == SQL_NULL_DATA || length == SQL_NULL_DATA)) {
    addOdbcError(ErrNullConcat);
    return standardExit(SQL_ERROR);
  }
  // Only a NULL piece, or an empty piece of text or bytes, comes without data.
  if (!data && length != SQL_NULL_DATA && !(length == 0 && isCharOrBinaryC(t.cType))) {
    addOdbcError(ErrNullPointer);
    return standardExit(SQL_ERROR);
  }
  if (!isCharOrBinaryC(t.cType) && !t.column) {
    // A fixed-size value comes whole, and goes to the driver at once.
    if (later) {
      addOdbcError(ErrInPieces);
      return standardExit(SQL_ERROR);
    }
    if (bindPiece(this, t, data, length, kChunkValue)) return standardExit(SQL_ERROR);
    p->ownedLength = length;
    state = STMT_PUT_DATA;
    return standardExit(SQL_SUCCESS);
  }
  if (length < SQL_NULL_DATA) {
    if (length != SQL_NTS) {
      *addOdbcError(BASE_ERR_BAD_LENGTH, MsgBadLength) << static_cast<uint32_t>(awaitedParameter);
      return standardExit(SQL_ERROR);
    }
    length = 0;
    if (data && t.cType == SQL_C_WCHAR && connection->appStringCodePage == BASE_CP_UTF16LE) {
      const unsigned short* u = static_cast<const unsigned short*>(data);
      while (u[length]) length++;
      length *= 2;
    } else if (data) {
      length = static_cast<SQLLEN>(strlen(static_cast<const char*>(data)));
    }
  }
  if (length != SQL_NULL_DATA) {
    // Counted in 64 bits; neither a long piece nor the sum can wrap.
    const SQLLEN maximum = maximumSize(this, t);
    const SQLLEN room = maximum - (p->ownedLength > 0 ? p->ownedLength : 0);
    if (length > room) {
      if (!connection->env || !connection->env->odbc2Behaviour) {
        addOdbcError(ErrTruncated);
        return standardExit(SQL_ERROR);
      }
      addOdbcWarning(WarnTruncated);
      length = room > 0 ? room : 0;
    }
  }
  if (piecesToDriver(this, t)) {
    if (bindPiece(this, t, data, length, later ? kChunkNext : kChunkFirst)) return standardExit(SQL_ERROR);
  } else if (length > 0) {
    if (!data) {
      *addOdbcError(BASE_ERR_BAD_LENGTH, MsgBadLength) << static_cast<uint32_t>(awaitedParameter);
      return standardExit(SQL_ERROR);
    }
    const SQLLEN have = p->ownedLength > 0 ? p->ownedLength : 0;
    if (reserve(p, have + length, maximumSize(this, t))) return standardExit(SQL_ERROR);
    memcpy(static_cast<char*>(p->ownedBuffer) + have, data, static_cast<size_t>(length));
  }
  p->ownedLength += length;
  state = STMT_PUT_DATA;
  return standardExit(SQL_SUCCESS);
}
