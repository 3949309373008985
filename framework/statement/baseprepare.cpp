// SQLPrepareW and the one road every statement text takes to the driver's
// compile: the saved text, the connection's text workarounds, escapes, the
// scan, FOR UPDATE and the compile itself.
#include <cstring>
#include <new>

#include "basesql.h"
#include "basestmt.h"
#include "zuchar.h"
#include "zuconvcache.h"
#include "zumemory.h"
#include "zuscanner.h"
#include "zustrcmp.h"

namespace {
// Connection workaround bits that steer a prepare.
const uint32_t kQuotesToGrave = 0x20000;          // WORKAROUNDS
const uint32_t kOrderByColumns = 0x40000000u;     // WORKAROUNDS
const uint32_t kAddForUpdate = 0x80000000u;       // WORKAROUNDS
const uint32_t kDropGraveTokens = 0x1;            // WORKAROUNDS2
const uint32_t kNoTextReuse = 0x4000;             // WORKAROUNDS2
const uint32_t kCloseOpenCursor = 0x10000;        // WORKAROUNDS2
const uint16_t kErrSequence = 67;

// Resume points of an asynchronous prepare.
enum : uintptr_t { ResumePositioned = 0, ResumeCompile = 1 };

const unsigned short kGrave = 0x60;

ZUSIZE_T unitLength(const unsigned short* text) {
  ZUSIZE_T n = 0;
  while (text[n]) n++;
  return n;
}

bool isAsterisk(unsigned short u) { return u == '*'; }

// The first FROM word (any case) of a terminated text, or its end.
ZUSIZE_T firstFrom(const unsigned short* t) {
  ZUSIZE_T i = 0;
  for (; t[i]; i++) {
    if (baseIsKeyword(t + i, 4, "FROM")) return i;
  }
  return i;
}

// Only a SELECT whose select list has no asterisk gets its ORDER BY items
// as hidden columns.
bool selectListWithoutAsterisk(const unsigned short* t) {
  ZUSIZE_T from = firstFrom(t);
  for (ZUSIZE_T i = 0; t[i]; i++)
    if (isAsterisk(t[i])) return i > from;
  return true;
}

// Every grave accent token goes. The grave accent is taken out of the
// quote set, else a paired `name` would scan as one quoted token and keep
// its accents.
void dropGraveTokens(BaseSqlStringW* sql) {
  ZuScannerW scanner(static_cast<ZuStringW*>(sql));
  scanner.quoteChars[2] = scanner.quoteChars[0];
  ZuTokenW token;
  ZuSubStringW empty;
  while (scanner.getToken(token, ZuScannerW::SearchNormal) == 0 && token.type != ZuScannerW::KindEnd) {
    if (token.length == 1 && token.data[0] == kGrave) scanner.changeToken(&token, empty);
  }
}
}  // namespace

int BaseStatement::basePrepareCompile2(BaseSqlStringW* sql) {
#if WD_BASE_UTF16
  BaseSqlString narrow;
#else
  // The compile reads the text in the driver's narrow form: UTF-8 when its
  // connection says so, else as the application's 8-bit entry gave it.
  const bool utf8 = connection->narrowType == zuCPUTF8 || appUnicodeType == zuCPUTF8;
  // UTF-8 holds every character but a lone surrogate, which is refused
  // rather than sent as a replacement character.
  if (utf8 && zuHasLoneSurrogate(sql->data, sql->length)) {
    zuPostConversionDiagnostic(ZU_ERR_CONV_FAILED);
    return 1;
  }
  BaseSqlString narrow(utf8 ? zuCPUTF8 : zuCPLocale);
#endif
  if (narrow.copyConstruct(sql, this)) return 1;
  if (prepareCompile(&narrow)) return 1;
  BaseSqlStringW back;
  if (back.copyConstruct(&narrow, this)) return 1;
  return sql->copyConstruct(&back);
}

#if WD_BASE_UTF16
SQLRETURN BaseStatement::SQLPrepareW(const SQLWCHAR* text, SQLINTEGER length) {
#else
SQLRETURN BaseStatement::widePrepare(const SQLWCHAR* text, SQLINTEGER length) {
#endif
  if (standardEntrance(SQL_API_SQLPREPARE)) return standardExit(SQL_ERROR);
  BaseConnection* c = connection;
  BaseSqlStringW* sql = nullptr;
  BaseNumericRewrite rewrite;
  if (stmtFlags & AsyncPending) {
    sql = reinterpret_cast<BaseSqlStringW*>(popArgument());
  } else {
    if (baseAwaitsData(state)) {
      addOdbcError(kErrSequence);
      return standardExit(SQL_ERROR);
    }
    if (baseCheckStatementText(reinterpret_cast<const unsigned short*>(text), length)) return standardExit(SQL_ERROR);
    if (state == STMT_CURSOR_OPEN) {
      if (!(c->workarounds2 & kCloseOpenCursor)) {
        addOdbcError(BASE_ERR_CURSOR_STATE);
        return standardExit(SQL_ERROR);
      }
      if (prepareKind == PREP_PREPARED ? resetToPrepared() : resetToAllocated(0, 0)) return standardExit(SQL_ERROR);
    }
    if (c->workarounds2 & kNoTextReuse) {
      ramFree(savedText);
      savedText = nullptr;
      savedTextLength = 0;
    }
    const unsigned short* units = reinterpret_cast<const unsigned short*>(text);
    SQLLEN given = length;
    if (c->hasCap(capNumericAlias) && rewrite.run(this, &units, &given)) return standardExit(SQL_ERROR);
    length = static_cast<SQLINTEGER>(given);
    if (savedText) {
      uint32_t behaviour = SQL_CB_DELETE;
      if (c->getInfoNumber(SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour) == 0 && behaviour != SQL_CB_DELETE) {
        SQLLEN n = length == SQL_NTS ? static_cast<SQLLEN>(unitLength(units)) : length;
        // Cursor attributes changed since stay as compiled: the driver is not asked.
        if (n == savedTextLength && strCompare(savedText, static_cast<ZUSIZE_T>(n), units, savedTextLength) == 0) {
          // Prepared again after an execution: the parameters are bound
          // afresh, as after a first prepare, so another type is no rebind.
          if (state != STMT_ALLOCATED && !(stmtFlags & PreparedNotExecuted)) {
            if (unbindParams(0)) return standardExit(SQL_ERROR);
            stmtFlags |= PreparedNotExecuted;
          }
          prepareKind = PREP_PREPARED;
          return standardExit(SQL_SUCCESS);
        }
      }
    }
    if (state != STMT_ALLOCATED) resetToAllocated(0, 0);
    rewrite.keep(this);
    prepareKind = PREP_PREPARED;
    sql = new BaseSqlStringW(units, length);
    if (!sql) return standardExit(SQL_ERROR);
  }
  if (prepare(sql)) {
    delete sql;
    return standardExit(SQL_ERROR);
  }
  if (stmtFlags & AsyncPending) {
    // The caller's text may be gone when the application calls again.
    if (sql->makeCopy() || pushArgument(reinterpret_cast<uintptr_t>(sql))) {
      delete sql;
      return standardExit(SQL_ERROR);
    }
    return standardExit(SQL_STILL_EXECUTING);
  }
  delete sql;
  return standardExit(SQL_SUCCESS);
}

int BaseStatement::prepare(BaseSqlStringW* sql) {
  BaseConnection* c = connection;
  const bool resuming = (stmtFlags & AsyncPending) != 0;
  const bool resumeCompile = resuming && popArgument() == ResumeCompile;
  if (!resuming) {
    if (!savedText) {
      savedText = static_cast<unsigned short*>(ramMalloc((sql->length + 1) * sizeof(unsigned short)));
      if (!savedText) {
        ramAddMemoryError();
        return 1;
      }
      if (sql->length) memcpy(savedText, sql->data, sql->length * sizeof(unsigned short));
      savedText[sql->length] = 0;
      savedTextLength = static_cast<SQLLEN>(sql->length);
    }
    if (describeParamIPD) describeParamIPD->setCount(0);
    if (c->workarounds & kQuotesToGrave) {
      // Inside literals too: the workaround is that blunt.
      if (sql->makeCopy()) return 1;
      for (ZUSIZE_T i = 0; i < sql->length; i++)
        if (sql->data[i] == 0x22) sql->data[i] = kGrave;
    }
    callEscapeFlag = 0;
    uint16_t hasMarker = 0;
    unsigned int callFlags = 0;
    if (!(options.flags & BaseStmtOptions::NoScan)) {
      unsigned int callKind = 0;
      if (c->expandEscapesW(sql, 0, &hasMarker, &callFlags, 0, &callKind)) {
        resetToAllocated(0, 0);
        return 1;
      }
      callEscapeFlag = callKind;
    }
    stmtFlags = (callFlags & 1) ? (stmtFlags | ReturnValueCall) : (stmtFlags & ~ReturnValueCall);
    const bool returnValue = (stmtFlags & ReturnValueCall) != 0;

    ZuSqlVerb v = sql->getVerb();
    uint32_t flags = (v == ZU_VERB_SELECT || v == ZU_VERB_UPDATE || v == ZU_VERB_DELETE) ? static_cast<uint32_t>(BASE_SCAN_CURRENT_OF) : 0u;
    if (hasMarker || (options.flags & BaseStmtOptions::NoScan) || returnValue) flags |= BASE_SCAN_MARKERS;
    if (flags) {
      memcpy(sql->quoteChars, c->quoteChars, sizeof sql->quoteChars);
      if ((c->workarounds & kOrderByColumns) && prepareKind != PREP_CATALOG && v == ZU_VERB_SELECT) {
        const unsigned short* t = sql->asCStr(0);
        if (!t) return 1;
        if (selectListWithoutAsterisk(t)) flags |= BASE_SCAN_ORDER_BY_COLUMNS;
      }
      if (sql->scanSql(flags, &hiddenColumns)) return 1;
      parameterMarkers = static_cast<uint16_t>(sql->markerOffsets.getCount() + (returnValue ? 1 : 0));
    }
    verb = sql->getVerb();
    noun = sql->noun;
    scanPositioned = sql->currentOfPos != 0;
    scanClauses[0] = sql->hasGroupBy;
    scanClauses[1] = sql->hasUnion;
    scanClauses[2] = sql->hasIntersect;
    scanClauses[3] = sql->hasHaving;
    scanClauses[4] = sql->fromHasComma;

    if (c->startTransactionIfNecessary()) return 1;

    stmtFlags &= ~(KeepSavedScan | AddedForUpdate | ForUpdate | PositionedRewritten);
    if (sql->forUpdatePos) stmtFlags |= ForUpdate;
    const bool noForUpdateNow = c->autocommit == SQL_AUTOCOMMIT_ON && c->hasCap(capNoForUpdateAutoCommit);
    if ((stmtFlags & ForUpdate) && (!c->hasCap(capForUpdate) || noForUpdateNow)) sql->stripForUpdate();
    if ((c->workarounds & kAddForUpdate) && verb == ZU_VERB_SELECT && !(stmtFlags & ForUpdate) && !scanClauses[0] &&
        !scanClauses[1] && !scanClauses[2] && !scanClauses[3] && !noForUpdateNow && c->hasCap(capForUpdate) &&
        options.concurrency != SQL_CONCUR_READ_ONLY) {
      sql->addForUpdate();
      stmtFlags |= AddedForUpdate | ForUpdate;
    }
    if (c->workarounds2 & kDropGraveTokens) {
      if (sql->makeCopy()) return 1;
      dropGraveTokens(sql);
    }
  }

  const bool unicode = c->hasCap(capUnicodeCompile);
  auto compile = [&]() { return unicode ? prepareCompileW(sql) : basePrepareCompile2(sql); };
  // A resumed hook is called again to finish what it started.
  bool compiled = false;
  if (!resumeCompile && scanPositioned) {
    if (prepareCurrentOfCursor(sql)) {
      resetToAllocated(0, 0);
      return 1;
    }
    if (stmtFlags & AsyncPending) return pushArgument(ResumePositioned);
    if (stmtFlags & PositionedRewritten) {
      if (c->hasCap(capCompilePositioned) && compile()) {
        resetToAllocated(0, 0);
        return 1;
      }
      compiled = true;
    }
  }
  if (!compiled) {
    if (compile()) {
      if (!(stmtFlags & AddedForUpdate)) {
        resetToAllocated(0, 0);
        return 1;
      }
      // The server refused the added clause: the statement goes as written,
      // and the refusal is no diagnostic of it.
      diagnosticsTarget->clear();
      if (setToAllocatedState(0)) {
        resetToAllocated(0, 0);
        return 1;
      }
      sql->stripForUpdate();
      stmtFlags &= ~(AddedForUpdate | ForUpdate);
      if (compile()) {
        resetToAllocated(0, 0);
        return 1;
      }
    }
    if (stmtFlags & AsyncPending) return pushArgument(ResumeCompile);
    if (stmtFlags & ColumnsDescribed) calcPrecisionAndScale();
  }

  if ((stmtFlags & KeepSavedScan) || (!c->hasCap(capNativeParams) && parameterMarkers)) {
    delete sqlText;
    sqlText = new BaseSqlStringW();
    if (!sqlText || sqlText->copyConstruct(sql)) {
      resetToAllocated(0, 0);
      return 1;
    }
  }
  state = STMT_PREPARED;
  stmtFlags |= PreparedNotExecuted;
  if (options.useBookmarks != SQL_UB_OFF && ird) {
    if (!ird->getRecordCount() && ird->setCount(0)) return 1;
    auto* r = static_cast<BaseIRDRecord*>(ird->record(0));
    if (r) {
      r->type = SQL_INTEGER;
      r->octetLength = 4;
      r->precision = 4;
      r->scale = 0;
      r->flags = 0;
      r->searchable = 0;
      r->driverFlag = 0;
    }
  }
  return 0;
}
