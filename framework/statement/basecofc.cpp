// Positioned UPDATE and DELETE (WHERE CURRENT OF cursor): the driver gets
// the cursor's own name when it can run them, else the clause becomes a
// search condition over the cursor's key columns, one marker per key behind
// the statement's own, bound at every execution from the cursor's current
// row. A NULL key turns its comparison into IS NULL in place, so the text
// is compiled again only when the pattern of NULL keys changes.
#include <cstring>
#include <mutex>

#include "basecvt.h"
#include "basecvtnum.h"
#include "basesql.h"
#include "basestmt.h"
#include "basewalk.h"
#include "basestr.h"
#include "zumemory.h"
#include "zustrcopy.h"

namespace {
enum : uint16_t {
  MsgKeyUnreadable = 6035,
  MsgUnknownCursor = 6036,
  MsgNotForUpdate = 6037,
  MsgCursorNotOnRow = 6038,
  MsgNoKeyColumn = 6039,
  MsgWildcardKey = 6042
};
// Keys wider than this are left out of the condition.
const int16_t kMaxKeyPrecision = 4096;
// Row statuses of a row the cursor cannot stand on: deleted, none, error.
const uint16_t kRowDeleted = 1, kRowNone = 3, kRowError = 5;
// The cursor past its last row, at the two widths a position is kept.
const SQLULEN kAfterLast32 = 0xFFFFFFFFu;
const int32_t kUtf8 = 106;
const ParamBindChunkType kChunkValue = static_cast<ParamBindChunkType>(0);

// cofcFlags of a key record.
enum { FlagLike = 0, FlagIsNull = 1 };

// The pieces of the condition: each comparison is seven units, so that one
// replaces another where it stands.
const unsigned short kAnd[] = {' ', 'A', 'N', 'D', ' '};
const unsigned short kEquals[] = {' ', '=', ' ', ' ', ' ', ' ', ' '};
const unsigned short kLike[] = {' ', 'L', 'I', 'K', 'E', ' ', ' '};
const unsigned short kMarkerClose[] = {'?', ')'};
const unsigned short kIsNull[] = {'I', 'S', ' ', 'N', 'U', 'L', 'L'};
const unsigned short kEqualsMarker[] = {'=', ' ', ' ', ' ', ' ', ' ', '?'};
const unsigned short kLikeMarker[] = {'L', 'I', 'K', 'E', ' ', ' ', '?'};
const ZUSIZE_T kComparisonUnits = 7;
// Where the marker stands behind the operator.
const uint32_t kMarkerAfterOperator = 6;

// " ESCAPE 'e'" with a quote as the escape character doubled.
ZUSIZE_T escapeClause(unsigned short e, unsigned short* out) {
  static const char kWord[] = " ESCAPE '";
  ZUSIZE_T n = 0;
  for (const char* p = kWord; *p; p++) out[n++] = static_cast<unsigned char>(*p);
  out[n++] = e;
  if (e == '\'') out[n++] = e;
  out[n++] = '\'';
  return n;
}

// Units of the comparison that IS NULL stands in for: the operator, the
// marker and an ESCAPE clause.
ZUSIZE_T comparisonUnits(const BaseCofCRecord* k) {
  unsigned short clause[16];
  return kComparisonUnits + (k->likeEscape ? escapeClause(k->likeEscape, clause) : 0);
}

// C type and value buffer of a key by its SQL type; a type the table does
// not name is read as text.
void keyBuffer(const BaseConnection* c, const BaseIRDRecord* r, BaseCofCRecord* k) {
  const SQLLEN chars = r->length > 0 ? r->length : 0;
  const SQLLEN charBytes = chars * (c->appCodePageMaxBytes > 0 ? c->appCodePageMaxBytes : 1) + 1;
  const SQLLEN wideBytes = c->appStringCodePage == BASE_CP_UTF16LE
                               ? (chars + 1) * 2
                               : chars * (c->appStringMaxBytes > 0 ? c->appStringMaxBytes : 1) + 1;
  switch (r->type) {
    case SQL_INTEGER:
      k->cType = SQL_C_LONG, k->valueSize = 4;
      break;
    case SQL_SMALLINT:
      k->cType = SQL_C_SHORT, k->valueSize = 2;
      break;
    case SQL_BIT:
    case SQL_TINYINT:
      k->cType = SQL_C_TINYINT, k->valueSize = 1;
      break;
    case SQL_REAL:
      k->cType = SQL_C_FLOAT, k->valueSize = 4;
      break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      k->cType = SQL_C_DOUBLE, k->valueSize = 8;
      break;
    case SQL_BIGINT:
      k->cType = (r->flags & BaseRecord::FlagUnsigned) ? SQL_C_UBIGINT : SQL_C_SBIGINT, k->valueSize = 8;
      break;
    case SQL_LONGVARBINARY:
    case SQL_VARBINARY:
    case SQL_BINARY:
      k->cType = SQL_C_BINARY, k->valueSize = chars + 1;
      break;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      k->cType = SQL_C_WCHAR, k->valueSize = wideBytes;
      break;
    case BASE_SQL_GRAPHIC:
    case BASE_SQL_VARGRAPHIC:
    case BASE_SQL_LONGVARGRAPHIC:
      if (c->hasCap(capGraphicAsChar))
        k->cType = SQL_C_CHAR, k->valueSize = charBytes;
      else
        k->cType = SQL_C_WCHAR, k->valueSize = wideBytes;
      break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      k->cType = SQL_C_CHAR, k->valueSize = r->precision + 3;
      break;
    case SQL_TYPE_DATE:
      k->cType = SQL_C_TYPE_DATE, k->valueSize = 6;
      break;
    case SQL_TYPE_TIME:
      k->cType = SQL_C_TYPE_TIME, k->valueSize = 6;
      break;
    case SQL_TYPE_TIMESTAMP:
      k->cType = SQL_C_TYPE_TIMESTAMP, k->valueSize = 16;
      break;
    default: {
      // Character types, and those the text form serves (intervals ...).
      const SQLLEN wide = r->precision > chars ? r->precision : chars;
      k->cType = SQL_C_CHAR;
      k->valueSize =
          (baseIsCharacterType(r->type) ? chars : wide) * (c->appCodePageMaxBytes > 0 ? c->appCodePageMaxBytes : 1) + 1;
      break;
    }
  }
}

// Bytes a unit of the key's text takes: 2 for UTF-16, else 1.
SQLLEN unitBytes(const BaseConnection* c, int16_t cType) {
  return cType == SQL_C_WCHAR && c->appStringCodePage == BASE_CP_UTF16LE ? 2 : 1;
}

// A LIKE key whose wildcards cannot be escaped would match other rows:
// the execution is refused instead.
int refuseWildcardKey(const BaseCofCRecord* k) {
  *addOdbcError(BASE_ERR_GENERAL, MsgWildcardKey) << static_cast<uint32_t>(k->cursorColumn);
  return 1;
}

// 1, with the refusal, when a LIKE key without an escape character holds
// a wildcard.
int checkUnescapedLikeValue(const BaseConnection* c, const BaseCofCRecord* k) {
  if (k->valueLength <= 0 || (k->cType != SQL_C_CHAR && k->cType != SQL_C_WCHAR)) return 0;
  const unsigned char* b = static_cast<const unsigned char*>(k->value);
  const bool wide = unitBytes(c, k->cType) == 2;
  for (SQLLEN i = 0; i < k->valueLength; i += wide ? 2 : 1) {
    const unsigned u = wide ? (b[i] | (i + 1 < k->valueLength ? b[i + 1] << 8 : 0)) : b[i];
    if (u == '%' || u == '_') return refuseWildcardKey(k);
  }
  return 0;
}

// A LIKE key matches only its own value: %, _ and the escape character
// get the escape character in front (the buffer has room for twice the
// value). Text whose bytes could be inside a multi-byte character is
// escaped as UTF-16.
int escapeLikeValue(BaseStatement* s, BaseCofCRecord* k, SQLLEN readSize) {
  const BaseConnection* c = s->connection;
  const unsigned short e = k->likeEscape;
  auto special = [e](unsigned u) { return u == '%' || u == '_' || u == e; };
  if (k->valueLength <= 0 || (k->cType != SQL_C_CHAR && k->cType != SQL_C_WCHAR)) return 0;
  const SQLLEN n = k->valueLength;
  if (unitBytes(c, k->cType) == 2) {
    // Unaligned-safe: the value is bytes of UTF-16LE units.
    unsigned char* b = static_cast<unsigned char*>(k->value);
    const SQLLEN units = n / 2;
    SQLLEN extra = 0;
    for (SQLLEN i = 0; i < units; i++) extra += special(b[2 * i] | (b[2 * i + 1] << 8)) ? 1 : 0;
    if (!extra) return 0;
    SQLLEN to = units + extra;
    for (SQLLEN i = units; i-- > 0;) {
      const unsigned u = b[2 * i] | (b[2 * i + 1] << 8);
      b[2 * --to] = b[2 * i], b[2 * to + 1] = b[2 * i + 1];
      if (special(u))
        b[2 * --to] = static_cast<unsigned char>(e & 0xFF), b[2 * to + 1] = static_cast<unsigned char>(e >> 8);
    }
    k->valueLength = 2 * (units + extra);
    return 0;
  }
  const int32_t cp = k->cType == SQL_C_WCHAR ? c->appStringCodePage : c->appCodePage;
  const int32_t maxBytes = k->cType == SQL_C_WCHAR ? c->appStringMaxBytes : c->appCodePageMaxBytes;
  unsigned char* b = static_cast<unsigned char*>(k->value);
  if (maxBytes <= 1 || cp == kUtf8) {
    SQLLEN extra = 0;
    for (SQLLEN i = 0; i < n; i++) extra += special(b[i]) ? 1 : 0;
    if (!extra) return 0;
    if (e > 0x7F) return refuseWildcardKey(k);
    SQLLEN to = n + extra;
    for (SQLLEN i = n; i-- > 0;) {
      b[--to] = b[i];
      if (special(b[i])) b[--to] = static_cast<unsigned char>(e);
    }
    k->valueLength = n + extra;
    return 0;
  }
  // Through UTF-16 and back.
  unsigned short* units = static_cast<unsigned short*>(ramMalloc(static_cast<size_t>(2 * n + 2) * 2));
  if (!units) {
    ramAddMemoryError();
    return 1;
  }
  uint32_t written = 0;
  int truncated = 0;
  int rc = s->convertData(cp, b, static_cast<uint32_t>(n), BASE_CP_UTF16LE, units, static_cast<uint32_t>(2 * n + 2) * 2,
                          &written, &truncated);
  if (!rc) {
    SQLLEN count = written / 2, extra = 0;
    for (SQLLEN i = 0; i < count; i++) extra += special(units[i]) ? 1 : 0;
    if (extra) {
      SQLLEN to = count + extra;
      for (SQLLEN i = count; i-- > 0;) {
        units[--to] = units[i];
        if (special(units[i])) units[--to] = e;
      }
      uint32_t back = 0;
      rc = s->convertData(BASE_CP_UTF16LE, units, static_cast<uint32_t>((count + extra) * 2), cp, b,
                          static_cast<uint32_t>(readSize * 2), &back, &truncated);
      if (!rc) k->valueLength = back;
    }
  }
  ramFree(units);
  return rc ? 1 : 0;
}
}  // namespace

int BaseStatement::prepareCurrentOfCursor(BaseSqlStringW* sql) {
  BaseConnection* c = connection;
  BaseStatement* cursor = c->findStmtByCursorName(sql->cursorName.length ? &sql->cursorName : nullptr);
  // A statement cannot stand on its own row.
  if (!cursor || cursor == this) {
    addOdbcError(BASE_ERR_CURSOR_NAME, MsgUnknownCursor);
    return 1;
  }
  if (!(cursor->stmtFlags & ForUpdate)) {
    addOdbcError(BASE_ERR_CURSOR_NAME, MsgNotForUpdate);
    return 1;
  }
  cursorStatement = cursor;
  if (stmtFlags & AsyncPending) {
    stmtFlags &= ~AsyncPending;
    return replaceCOfCClauseW(cursor, sql) ? 1 : 0;
  }
  if (sql->makeCopy()) return 1;
  const bool autocommitBlocks = c->autocommit == SQL_AUTOCOMMIT_ON && c->hasCap(capNoForUpdateAutoCommit);
  const bool native = (verb == ZU_VERB_UPDATE && c->hasCap(capNativePosUpdate)) ||
                      (verb == ZU_VERB_DELETE && c->hasCap(capNativePosDelete));
  if (!autocommitBlocks && native && !cursor->staticCursorEmulated()) {
    releaseCurrentOfCursor();
    cursorStatement = cursor;
    const unsigned short* name = cursor->getDriverCursorName();
    if (!name) {
      addOdbcError(BASE_ERR_CURSOR_NAME, MsgUnknownCursor);
      return 1;
    }
    return sql->replaceSubString(&sql->cursorName, name, strLen(name)) ? 1 : 0;
  }
  return replaceCOfCClauseW(cursor, sql) ? 1 : 0;
}

int BaseStatement::replaceCOfCClauseW(BaseStatement* cursor, BaseSqlStringW* sql) {
  BaseConnection* c = connection;
  uint16_t columns = 0;
  if (cursor->getNumResultCols(&columns)) return 1;
  if (cursor->stmtFlags & AsyncPending) {
    stmtFlags |= AsyncPending;
    return 0;
  }
  releaseCurrentOfCursor();
  cursorStatement = cursor;
  BaseCofC* full = nullptr;
  if (allocCofC(&full) || !full) return 1;
  fullCofC = full;
  if (full->setTrueCount(columns)) return 1;
  unsigned short quote = 0, escape = 0;
  if (c->getCharInfo(SQL_IDENTIFIER_QUOTE_CHAR, &quote) || c->getCharInfo(SQL_SEARCH_PATTERN_ESCAPE, &escape)) return 1;
  if (quote == ' ') quote = 0;
  if (escape == ' ') escape = 0;
  ZuStringW condition;
  if (condition.initialize(static_cast<ZUSIZE_T>(64))) return 1;
  condition.length = 0;
  const ZUSIZE_T start = sql->currentOfPos;
  ZuArrayZUSIZE_T markers;
  uint16_t keys = 0;
  for (uint16_t column = 1; column <= columns; column++) {
    const auto* r = static_cast<const BaseIRDRecord*>(cursor->ird->record(column));
    if (!r || !r->driverFlag || r->precision > kMaxKeyPrecision) continue;
    BaseWideText name;
    baseIrdName(name, r, column, BASE_BASE_FIRST, false);
    if (!name.units) continue;
    auto* k = static_cast<BaseCofCRecord*>(full->record(keys));
    k->cursorColumn = column;
    k->type = r->type;
    k->boundParamType = k->reportedParamType = SQL_PARAM_INPUT;
    k->length = r->length;
    k->precision = r->precision;
    k->scale = r->scale;
    k->flags = r->flags;
    k->cofcFlags[FlagIsNull] = 0;
    k->cofcFlags[FlagLike] = r->searchable == SQL_PRED_CHAR;
    k->likeEscape = k->cofcFlags[FlagLike] ? escape : 0;
    ramFree(k->value);
    k->value = nullptr;
    keyBuffer(c, r, k);
    // The value may double when a LIKE key's wildcards are escaped.
    if (k->likeEscape) k->valueSize *= 2;
    if ((keys && condition.concat(kAnd, 5)) || condition.concat(static_cast<unsigned short>('('))) return 1;
    if (quote) {
      ZuSubStringW text(name.data, name.units);
      if (condition.addQuotedChars(text, quote)) return 1;
    } else if (condition.concat(name.data, name.units)) {
      return 1;
    }
    k->operatorPos = static_cast<uint32_t>(start + condition.length + 1);
    if (condition.concat(k->cofcFlags[FlagLike] ? kLike : kEquals, kComparisonUnits)) return 1;
    if (markers.addValue(start + condition.length)) return 1;
    if (condition.concat(kMarkerClose, 1)) return 1;
    if (k->likeEscape) {
      unsigned short clause[16];
      if (condition.concat(clause, escapeClause(k->likeEscape, clause))) return 1;
    }
    if (condition.concat(kMarkerClose + 1, 1)) return 1;
    keys++;
  }
  if (!keys) {
    addOdbcError(BASE_ERR_CURSOR_NAME, MsgNoKeyColumn);
    return 1;
  }
  if (full->setTrueCount(keys)) return 1;
  ZuSubStringW clause(sql->data + start, sql->currentOfLen);
  if (sql->replaceSubString(&clause, condition.data, condition.length)) return 1;
  sql->currentOfLen = static_cast<uint32_t>(condition.length);
  sql->cursorName.initialize(nullptr, 0);
  for (ZUSIZE_T i = 0; i < markers.getCount(); i++)
    if (sql->markerOffsets.addValue(markers.valueAt(i))) return 1;
  stmtFlags |= PositionedRewritten | KeepSavedScan;
  return 0;
}

int BaseStatement::checkPositionedCursor() {
  // The cursor may have been freed since the prepare, and another thread
  // may be using it: read under its lock.
  const bool keyed = fullCofC != nullptr;
  const int rc = baseVisitStatement(connection, cursorStatement, this, [keyed](BaseStatement* cursor) {
    if (cursor->state != STMT_CURSOR_OPEN || cursor->currentRow == 0 || cursor->currentRow == kAfterLast32 ||
        cursor->currentRow == static_cast<SQLULEN>(-1)) {
      addOdbcError(BASE_ERR_CURSOR_STATE, MsgCursorNotOnRow);
      return 1;
    }
    const uint16_t status = cursor->getRowStatus(cursor->rowInRowset);
    if (status == kRowDeleted || status == kRowNone || status == kRowError) {
      addOdbcError(BASE_ERR_CURSOR_POSITION);
      return 1;
    }
    // A forward-only cursor's driver stands on the last row it fetched: the
    // keys of another row of its rowset cannot be read, and those of the
    // last row would change a row not meant.
    if (keyed && cursor->options.cursorType == SQL_CURSOR_FORWARD_ONLY) {
      SQLULEN last = 0;
      for (SQLULEN k = 1; k < cursor->rowsInRowset; k++)
        if (cursor->getRowStatus(k) != kRowNone) last = k;
      if (last != cursor->rowInRowset) {
        addOdbcError(BASE_ERR_CURSOR_POSITION);
        return 1;
      }
    }
    return 0;
  });
  if (rc < 0) addOdbcError(BASE_ERR_CURSOR_STATE, MsgCursorNotOnRow);
  return rc ? 1 : 0;
}

void BaseStatement::releaseCurrentOfCursor() {
  if (boundCofC && fullCofC && boundCofC != fullCofC) delete boundCofC;
  if (fullCofC) boundCofC = nullptr;
  delete fullCofC;
  fullCofC = nullptr;
  cursorStatement = nullptr;
}

int BaseStatement::processCurrentOfCursorParams() {
  BaseCofC* full = fullCofC;
  BaseStatement* cursor = cursorStatement;
  // The driver runs it with the cursor's name: nothing to bind.
  if (!full || !cursor || !sqlText) return 0;
  BaseConnection* c = connection;
  auto compile = [&]() {
    return c->hasCap(capUnicodeCompile) ? prepareCompileW(sqlText) : basePrepareCompile2(sqlText);
  };
  bool compileNow = true;
  if (!(stmtFlags & AsyncPending)) {
    const uint16_t keys = full->getRecordCount();
    uint16_t nulls = 0, marked = 0;
    bool changed = false;
    for (uint16_t j = 0; j < keys; j++) {
      auto* k = static_cast<BaseCofCRecord*>(full->record(j));
      if (!k->value) {
        k->value = ramMalloc(static_cast<size_t>(k->valueSize > 0 ? k->valueSize : 0) + 2);
        if (!k->value) {
          ramAddMemoryError();
          return 1;
        }
      }
      const SQLLEN readSize = k->likeEscape ? k->valueSize / 2 : k->valueSize;
      const zuCPType cp = k->cType != SQL_C_WCHAR         ? static_cast<zuCPType>(1)
                          : c->appStringCodePage == kUtf8 ? static_cast<zuCPType>(3)
                                                          : static_cast<zuCPType>(2);
      int failed;
      {
        BaseGetDataPosition kept(cursor);
        BaseOutString out(k->value, readSize, &k->valueLength, nullptr, cp);
        failed = cursor->baseGetData(k->cursorColumn, k->cType, &out, 0, 0);
      }
      if (failed) {
        if (ZuError* e = appendTextToLastError(MsgKeyUnreadable)) *e << static_cast<uint32_t>(k->cursorColumn);
        return 1;
      }
      // What was cut is not bound past the buffer.
      const SQLLEN room = readSize - ((k->cType == SQL_C_CHAR || k->cType == SQL_C_WCHAR) ? unitBytes(c, k->cType) : 0);
      if (k->valueLength > room) k->valueLength = room > 0 ? room : 0;
      if (k->likeEscape ? escapeLikeValue(this, k, readSize)
                        : k->cofcFlags[FlagLike] && checkUnescapedLikeValue(c, k))
        return 1;
      const bool isNull = k->valueLength == SQL_NULL_DATA;
      nulls += isNull;
      marked += !k->cofcFlags[FlagIsNull];
      if (isNull != (k->cofcFlags[FlagIsNull] != 0)) changed = true;
    }
    ZuArrayZUSIZE_T& offsets = sqlText->markerOffsets;
    if (changed) {
      // A compiled text whose markers change goes first.
      const bool compiled = !(stmtFlags & PreparedNotExecuted) || c->hasCap(capCompilePositioned);
      if (compiled && resetForRePrepare()) return 1;
      offsets.shrink(offsets.getCount() >= marked ? offsets.getCount() - marked : 0);
    }
    if (boundCofC && boundCofC != full) delete boundCofC;
    boundCofC = nullptr;
    if (nulls) {
      BaseCofC* some = nullptr;
      if (allocCofC(&some) || !some) return 1;
      boundCofC = some;
      if (some->setTrueCount(static_cast<uint16_t>(keys - nulls))) return 1;
      uint16_t to = 0;
      for (uint16_t j = 0; j < keys; j++) {
        auto* k = static_cast<BaseCofCRecord*>(full->record(j));
        if (k->valueLength != SQL_NULL_DATA && some->record(to++)->copy(k)) return 1;
      }
    } else {
      boundCofC = full;
    }
    if (changed) {
      for (uint16_t j = 0; j < keys; j++) {
        auto* k = static_cast<BaseCofCRecord*>(full->record(j));
        unsigned short* at = sqlText->data + k->operatorPos;
        const ZUSIZE_T units = comparisonUnits(k);
        if (k->valueLength == SQL_NULL_DATA) {
          if (!k->cofcFlags[FlagIsNull]) {
            memcpy(at, kIsNull, sizeof kIsNull);
            for (ZUSIZE_T i = kComparisonUnits; i < units; i++) at[i] = ' ';
            k->cofcFlags[FlagIsNull] = 1;
          }
          continue;
        }
        if (k->cofcFlags[FlagIsNull]) {
          memcpy(at, k->cofcFlags[FlagLike] ? kLikeMarker : kEqualsMarker, sizeof kIsNull);
          if (k->likeEscape) escapeClause(k->likeEscape, at + kComparisonUnits);
          k->cofcFlags[FlagIsNull] = 0;
        }
        // Every key that compares has its marker, in the order of the keys.
        if (offsets.addValue(k->operatorPos + kMarkerAfterOperator)) return 1;
      }
    }
    compileNow = changed || ((stmtFlags & PreparedNotExecuted) && !c->hasCap(capCompilePositioned));
  }
  if (!compileNow) return 0;
  if (compile()) return 1;
  if (stmtFlags & AsyncPending) return 0;
  state = STMT_PREPARED;
  stmtFlags |= PreparedNotExecuted;
  return 0;
}

int BaseStatement::bindCurrentOfCursorParams() {
  if (!boundCofC || !fullCofC) return 0;
  const uint16_t own =
      static_cast<uint16_t>(parameterMarkers - ((stmtFlags & ReturnValueCall) && parameterMarkers ? 1 : 0));
  for (uint16_t j = 1; j <= boundCofC->getRecordCount(); j++) {
    auto* k = static_cast<BaseCofCRecord*>(boundCofC->record(static_cast<uint16_t>(j - 1)));
    if (bindParam(static_cast<uint16_t>(own + j), k->value, k->valueLength, kChunkValue)) return 1;
  }
  return 0;
}
