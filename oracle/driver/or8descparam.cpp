// Parameter description (a describe-only "SELECT * FROM" of an INSERT's or
// UPDATE's table, the described arguments of a call) and the rules for
// procedure-call parameters: names, the return value, defaults, and the
// rewrite of the call into named notation.
#include "or8descparam.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "baseerr.h"
#include "baseodbc.h"
#include "basesql.h"
#include "or8connection.h"
#include "or8statement.h"
#include "zumemory.h"
#include "zustrcmp.h"

namespace {

const unsigned short* W16(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

bool isNameUnit(unsigned short u) {
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '$' ||
         u == '#';
}

bool isLongSql(int16_t t) { return t == SQL_LONGVARCHAR || t == SQL_WLONGVARCHAR || t == SQL_LONGVARBINARY; }
bool isCursorType(uint16_t t) { return t == OR8_TYPE_REF_CURSOR || t == OR8_TYPE_RESULT_CURSOR; }

uint32_t unitsOf(const unsigned short* s) {
  uint32_t n = 0;
  while (s && s[n]) n++;
  return n;
}

// The whole name is RETURN_VALUE, with or without double quotes.
bool isReturnValueName(const unsigned short* name, uint32_t n) {
  // Compared exactly, so return_value in lower case is not a match; the quoted form is 14 units
  // long.
  static const char16_t kName[] = u"RETURN_VALUE";
  const uint32_t k = 12;
  if (n == k) return memcmp(name, kName, k * 2) == 0;
  return n == k + 2 && name[0] == '"' && name[n - 1] == '"' && memcmp(name + 1, kName, k * 2) == 0;
}

}  // namespace

// ---- helpers without a statement ----

int or8CheckArgumentName(const unsigned short* name, uint32_t n, unsigned short* inner, uint32_t* innerLength,
                         int* quoted) {
  *innerLength = 0;
  *quoted = 0;
  // inner must have room for n units, since an unquoted name is copied whole. A rejected name
  // reports length 0.
  if (!name || !n) return 1;
  if (name[0] != '"') {
    for (uint32_t i = 0; i < n; i++)
      if (!isNameUnit(name[i])) return 1;
    memcpy(inner, name, static_cast<size_t>(n) * 2);
    *innerLength = n;
    return 0;
  }
  if (n < 3 || name[n - 1] != '"') return 1;
  uint32_t k = 0;
  // Takes the text between the outer quotes and halves doubled ones: "A""B" has 6 units and leaves
  // A"B, 3 units.
  for (uint32_t i = 1; i + 1 < n; i++) {
    const unsigned short u = name[i];
    if (u == 0) return 1;
    if (u == '"') {
      // Only a doubled quote stays inside.
      if (i + 2 >= n || name[i + 1] != '"') return 1;
      i++;
    }
    inner[k++] = u;
  }
  *innerLength = k;
  *quoted = 1;
  return 0;
}

int32_t or8MatchArgumentName(const ProcColInfo* info, const unsigned short* name, uint32_t n, int quoted) {
  if (!info || !info->args || !n) return -1;
  const uint32_t count = info->argCount;
  // The exact pass runs over all arguments first, so when two names differ only in case the one
  // spelled alike wins.
  for (uint32_t i = 0; i < count; i++) {
    const ProcArgument& a = info->args[i];
    if (a.nameLength == n && memcmp(a.name, name, static_cast<size_t>(n) * 2) == 0) return static_cast<int32_t>(i);
  }
  // A quoted name is case-sensitive, so it gets no second pass.
  if (quoted) return -1;
  for (uint32_t i = 0; i < count; i++) {
    const ProcArgument& a = info->args[i];
    if (a.nameLength == n && strEqualCi(a.name, n, name, n)) return static_cast<int32_t>(i);
  }
  return -1;
}

int or8AtMarker(const Or8Parser* p, uint32_t n) {
  unsigned short marker[16] = {':', 'V'};
  uint32_t length = 2;
  char digits[12];
  int k = 0;
  // Digits come out last first: 12 gives 2, then 1, and the next loop writes them back in order as
  // :V12. Ten digits at most keep within both arrays.
  do {
    digits[k++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n);
  while (k) marker[length++] = static_cast<unsigned short>(digits[--k]);
  if (!p->isArgAMarker(marker, length)) return 0;
  const ZuStringW* text = p->getText();
  // Looks one unit past the marker, so that :V1 is not found at the start of :V12.
  const ZUSIZE_T after = p->currentToken.position + length;
  return after < text->length && text->data[after] >= '0' && text->data[after] <= '9' ? 0 : 1;
}

int or8AtCursorPlaceholder(const Or8Parser* p) {
  return p->currentToken.type == ':' && p->isArgFound(W16(u":C"), 2) ? 1 : 0;
}

// ---- description ----

int Or8Statement::oraDescribeParam() {
  Or8Connection* c = oraConnection();
  // Marks the description as tried, whether or not it succeeds: doDescrParam comes here only while
  // this is negative.
  longParamNo = 0;
  // A failure leaves no diagnostic of its own behind, unless it ends the
  // call: a time-out, a cancel or a lost connection keeps what the first
  // failure posted.
  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  // Errors beyond this count were posted during this call; only those are dropped.
  const ZUSIZE_T mark = list ? list->getCount() : 0;
  ZUSIZE_T failedAt = 0;
  auto endsTheCall = [&]() {
    if (c->isConnectionLost()) return true;
    for (ZUSIZE_T i = mark; list && i < list->getCount(); i++) {
      unsigned short state[6] = {};
      list->errorAt(i)->effectiveState(state);
      const bool timeout = state[0] == 'H' && state[1] == 'Y' && state[2] == 'T';
      const bool cancelled = state[0] == 'H' && state[1] == 'Y' && state[2] == '0' && state[3] == '0' && state[4] == '8';
      if (timeout || cancelled) return true;
    }
    return false;
  };
  auto fail = [&]() {
    // 0 means no limit yet; one already set by done stays, so errors posted after it are dropped
    // when the call ends.
    if (!failedAt && list) failedAt = list->getCount();
    if (endsTheCall()) {
      while (list && list->getCount() > failedAt && failedAt > mark) or8DropLastError();
      return -1;
    }
    while (list && list->getCount() > mark) or8DropLastError();
    return 1;
  };
  if (!parser) return 1;
  const uint16_t params = getNumParams();
  if (parser->initParamList(params) || parser->populateArgList()) return fail();
  const unsigned short* table = parser->getObjectName();
  if (!table || !*table) return fail();
  ZuStringW sql;
  if (sql.concat(W16(u"SELECT * FROM "), 14) || sql.concat(table, unitsOf(table))) return fail();
  TTCStmt* cursor = nullptr;
  if (c->executeOracleStmt(&cursor, sql.data, static_cast<uint32_t>(sql.length), 0, 1)) return fail();
  auto done = [&](int rc) {
    // Counted before the close, so that an error from closing the cursor is not taken for the
    // cause.
    if (rc && list) failedAt = list->getCount();
    if (cursor && c->closeStmt(&cursor)) {
      // The description stands; the cursor goes all the same.
      c->oracleError();
      delete cursor;
      cursor = nullptr;
    }
    if (rc) return fail();
    while (list && list->getCount() > mark) or8DropLastError();
    return 0;
  };
  const int32_t columns = cursor->getDescribeCount(0, nullptr, 0);
  if (columns < 0) return done(1);
  const bool namedColumns = parser->argFlags & Or8Parser::NamedColumns;
  const bool ncharActive = c->enableNcharSupport && c->connData && c->connData->serverVersion >= 90000;
  for (int32_t k = 1; k <= columns; k++) {
    void* d = nullptr;
    if (cursor->paramGet(&d, static_cast<uint32_t>(k)) || !d) return done(1);
    const auto* desc = static_cast<const TTCDesc*>(d);
    const uint16_t type = desc->dataType;
    const bool lob = type == 112 || type == 113;
    // Without full parameter description only LOB and LONG columns are recorded, which is enough
    // to set longParamNo and StateLobParam.
    if (!c->enableDescribeParam && !lob && type != 24 && type != 8) continue;
    if (!desc->name || desc->nameLength <= 0) return done(1);
    const ZUSIZE_T nameLength = static_cast<ZUSIZE_T>(desc->nameLength);
    uint32_t position = static_cast<uint32_t>(k);
    // With a column list the describe order says nothing about the values, so the name finds the
    // position, and columns the statement doesn't use are skipped. Without one, column k takes
    // value k.
    if (namedColumns) {
      position = parser->getArgPosition(desc->name, nameLength);
      if (!position) continue;
    } else {
      if (position > parser->getArgCount()) continue;
      if (parser->setColumnName(position, desc->name, nameLength)) return done(1);
    }
    if (!parser->isOracleMarker(position)) continue;
    const unsigned short* marker = parser->getColumnValue(position);
    if (!marker) return done(1);
    if (lob && parser->setOracleLob(position, type)) return done(1);
    // NUMBER columns record their precision, character columns their
    // length (in characters under national-character support).
    int32_t size = type == 2 ? desc->precision : desc->maxLength;
    // A column of 40 bytes that holds 10 characters is recorded as 10.
    if (ncharActive && (type == 1 || type == 96) && desc->charLength > 0) size = desc->charLength;
    if (size == 0 && type != 2) size = desc->maxLength;
    const uint32_t form = desc->charSetForm == 2 ? 2 : 0;
    if (!parser->setColumnInfo(position, type, size, desc->scale, desc->nullable ? 1 : 0, form)) return done(1);
    // The parameter the marker names.
    uint32_t n = 0;
    // Skips the two units :V and reads the digits, 12 from :V12; the bound stops long digit runs
    // from overflowing.
    for (const unsigned short* m = marker + 2; *m >= '0' && *m <= '9' && n < 100000; m++) n = n * 10 + (*m - '0');
    if (n == 0) continue;
    // Higher markers stand for literals: with 2 parameters, :V4 is entry 1 in literalBinds, whose
    // type, position and form are filled in here.
    if (n > params) {
      const uint32_t literals = static_cast<uint32_t>(literalBinds.getCount());
      if (n > params + literals) break;
      auto* l = static_cast<LiteralBind*>(literalBinds.at(n - params - 1));
      l->oraType = type;
      l->bindPosition = static_cast<uint16_t>(position);
      l->charSetForm = static_cast<uint8_t>(form);
      n -= params;
    }
    if (type == 8 || type == 24) longParamNo = static_cast<int16_t>(n);
    if (lob) stateFlags |= StateLobParam;
  }
  return done(0);
}

// Writes nothing unless the type maps to an SQL type, so a caller can still fall back to the
// default answer. Any output pointer may be null.
int Or8Statement::describedAnswer(uint16_t oraType, int32_t size, int16_t scale, int16_t precision, bool national,
                                  uint8_t nullableFlag, int16_t* sqlType, SQLULEN* columnSize, int16_t* digits,
                                  int16_t* nullable) const {
  const int16_t t = mapOraTypeToSqlType(static_cast<int16_t>(oraType), scale, precision, national ? 1 : 0);
  if (!t) return 1;
  SQLLEN s;
  int32_t d;
  if (oraType == 181) {
    d = 0;
    s = 36;
  } else {
    s = computePrecision(t, size, precision);
    d = deduceScale(t, scale);
    // Twenty covers the 19 characters of date and time plus the point: 6 fraction digits make 26.
    if (t == SQL_TYPE_TIMESTAMP && d >= 1) s = d + 20;
  }
  if (d == 32767) d = 0;
  if (sqlType) *sqlType = t;
  if (columnSize) *columnSize = static_cast<SQLULEN>(s < 0 ? 0 : s);
  if (digits) *digits = static_cast<int16_t>(d);
  if (nullable) *nullable = nullableFlag ? SQL_NULLABLE : SQL_NO_NULLS;
  return 0;
}

// Returns 1 only when oraDescribeParam reports -1, an ended call; every other missing description
// gets the default answer and success.
int Or8Statement::doDescrParam(uint16_t paramNo, int16_t* sqlType, SQLULEN* columnSize, int16_t* digits,
                               int16_t* nullable) {
  auto byDefault = [&]() {
    if (sqlType) *sqlType = OR8_DEFAULT_PARAM_TYPE;
    if (columnSize) *columnSize = OR8_DEFAULT_PARAM_SIZE;
    if (digits) *digits = 0;
    if (nullable) *nullable = SQL_NULLABLE;
    return 0;
  };
  if (!parser) return byDefault();
  if (parser->StmtType == ORA_STMT_PROC) {
    // procHasResults is called here for the argument list it can load into procArgs; a failure
    // there costs the description, not the call.
    if (!procArgs || !procArgs->args) {
      int has = 0;
      if (procHasResults(&has) || !procArgs || !procArgs->args) {
        or8DropLastError();
        return byDefault();
      }
    }
    uint32_t n = paramNo;
    const bool refCursorReturn = parser->argFlags & Or8Parser::ReturnsIntoMarker;
    const bool function = stateFlags & StateFunction;
    // Turns a parameter number into an argument number. A marker that receives a returned cursor
    // isn't an argument, so parameter 2 means argument 1; a function called without one has its
    // return value first, so parameter 1 means argument 2. When both or neither hold, the numbers
    // agree.
    if (refCursorReturn && !function) {
      if (n == 1) return byDefault();
      n--;
    } else if (!refCursorReturn && function) {
      n++;
    }
    const ProcArgument* a = nullptr;
    // Cursor arguments have no parameter: for a number, a cursor and a number, parameter 2 is the
    // argument at index 2.
    for (uint32_t i = 0, seen = 0; i < procArgs->argCount && !a; i++) {
      if (isCursorType(procArgs->args[i].oraType)) continue;
      if (++seen == n) a = &procArgs->args[i];
    }
    if (!a) return byDefault();
    // A NUMBER's column size is its precision, as for a described column.
    const int32_t size = (a->oraType == 2 && a->precision) || !a->dataLength ? a->precision
                                                                            : static_cast<int32_t>(a->dataLength);
    if (describedAnswer(a->oraType, size, static_cast<int16_t>(a->scale), static_cast<int16_t>(a->precision),
                        a->charsetForm == 2, 1, sqlType, columnSize, digits, nullable))
      return byDefault();
    return 0;
  }
  if (parser->StmtType != ORA_STMT_INSERT && parser->StmtType != ORA_STMT_UPDATE) return byDefault();
  const unsigned short* table = parser->getObjectName();
  if (table && *table && longParamNo < 0) {
    const int rc = oraDescribeParam();
    // A negative result keeps its diagnostics and fails the call; a positive one has dropped its
    // own.
    if (rc < 0) return 1;
    if (rc) return byDefault();
  }
  uint16_t type = 0;
  int32_t length = 0;
  int16_t scale = 0;
  uint8_t columnNullable = 0;
  uint32_t national = 0;
  if (parser->getColumnInfo(paramNo, &type, &length, &scale, &columnNullable, &national)) return byDefault();
  // The length stands in for the precision too, because oraDescribeParam stored a NUMBER's
  // precision there.
  if (describedAnswer(type, length, scale, static_cast<int16_t>(length), national == 2, columnNullable,
                      sqlType, columnSize, digits, nullable))
    return byDefault();
  return 0;
}

// ---- re-preparation ----

int Or8Statement::reprepareStmt(const unsigned short* text, ZUSIZE_T length, unsigned int unbind,
                                unsigned int reopen) {
  Or8Connection* c = oraConnection();
  // Either the binds are undone, or only the pointers to them are cleared, so that parameters keep
  // their settings but bind afresh to the new text.
  if (unbind) {
    if (unbindParams(0)) return 1;
  } else {
    for (uint16_t n = ipd ? ipd->getCount() : 0; n >= 1; n--) {
      Or8IPDRecord* p = ipdRecord(n);
      if (p) p->bindInfo.bind = nullptr;
    }
    for (ZUSIZE_T i = 0; i < literalBinds.getCount(); i++)
      static_cast<LiteralBind*>(literalBinds.at(i))->serverBind = nullptr;
  }
  if (reopen) {
    if (closeStmt(&curCursor)) {
      c->oracleError();
      return 1;
    }
    if (openCursor()) return 1;
  }
  // Without text the call only resets the binds and, if asked, the cursor.
  if (text && length) return prepareText(text, static_cast<uint32_t>(length));
  return 0;
}

// ---- the call rules ----

int Or8Statement::reinitParser(const ZuStringW* text) {
  parser->initialized = 0;
  // Clears the rewrite flags as well, so a caller that needs them must read them before or set
  // them again.
  parser->argFlags = 0;
  delete parser->savedSeparator;
  parser->savedSeparator = nullptr;
  // The kind of statement comes from the text itself.
  return parser->initialize(text, BASE_VERB_OTHER_WORD);
}

// The indicator pointer wins over the length pointer; with neither the length is 0. The bind
// offset is read at each call, because the application may move it between executions.
SQLLEN Or8Statement::appLengthOf(const Or8IPDRecord* p) const {
  const SQLLEN* ind = p->getParamIndicator();
  if (!ind) ind = p->getParamLen();
  if (!ind) return 0;
  const SQLLEN offset = currentAPD && currentAPD->bindOffsetPtr ? *currentAPD->bindOffsetPtr : 0;
  SQLLEN v = 0;
  memcpy(&v, reinterpret_cast<const unsigned char*>(ind) + offset, sizeof v);
  return v;
}

// A pure output parameter's length is not input, so it can't ask for the default.
bool Or8Statement::isDefaultParam(const Or8IPDRecord* p) const {
  return p && p->boundParamType != SQL_PARAM_OUTPUT && appLengthOf(p) == SQL_DEFAULT_PARAM;
}

int Or8Statement::callRuleError(uint16_t message, uint16_t paramNo) {
  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  // Taken before the error is added, so the parameter number goes to the new entry.
  const ZUSIZE_T mark = list ? list->getCount() : 0;
  addOdbcError(BASE_ERR_GENERAL, message);
  addParameterNumber2(mark, list, paramNo);
  return 1;
}

// Works in a fixed order: check names and find the return value, bring back the original text, set
// the parser's flags, then run one rewrite at most and prepare its result.
int Or8Statement::applyCallRules() {
  const uint16_t count = getNumParams();
  // Read before reinitParser, which clears argFlags.
  const bool refCursorReturn = parser->argFlags & Or8Parser::ReturnsIntoMarker;
  bool named = false, unnamedAfter = false, longSeen = false;
  uint16_t returnValue = 0, firstDefault = 0;
  for (uint16_t i = 1; i <= count; i++) {
    Or8IPDRecord* p = ipdRecord(i);
    if (!p) continue;
    // An unnamed leading cursor argument is a return value, so parameter 1 gets no bind of its
    // own.
    if (i == 1 && refCursorReturn && procArgs && procArgs->args && procArgs->argCount &&
        !procArgs->args[0].nameLength && isCursorType(procArgs->args[0].oraType))
      p->bindInfo.skipBind = 1;
    if (isLongSql(p->type)) longSeen = true;
    const uint32_t nameLength = unitsOf(p->name);
    const bool input = p->boundParamType == SQL_PARAM_INPUT;
    if (nameLength) {
      // Names must start at parameter 1, or at 2 when parameter 1 is not an input and so takes the
      // return value. A first name at parameter 3 fails.
      if (!named) {
        Or8IPDRecord* first = ipdRecord(1);
        const bool afterReturn = i == 2 && first && first->boundParamType != SQL_PARAM_INPUT;
        if (i != 1 && !afterReturn) return callRuleError(OR8_MSG_PARAM_NAME_ORDER, i);
        if (afterReturn) returnValue = 1;
        named = true;
      }
      if (isReturnValueName(p->name, nameLength)) {
        if (returnValue) return callRuleError(OR8_MSG_SECOND_RETURN_VALUE, i);
        returnValue = i;
      }
    } else if (named) {
      // One unnamed output after the names: the return value.
      if (unnamedAfter || input) return callRuleError(OR8_MSG_PARAM_NAME_ORDER, i);
      if (returnValue) return callRuleError(OR8_MSG_SECOND_RETURN_VALUE, i);
      unnamedAfter = true;
      returnValue = i;
    }
    // Recorded only before the first name, since buildNamedParamSql removes defaulted arguments
    // itself. A return marker at parameter 1 doesn't count.
    if (!named && !firstDefault && !(i == 1 && refCursorReturn) && isDefaultParam(p)) firstDefault = i;
  }
  const bool results = procArgs && procArgs->args && procArgs->refCursorCount;
  // The text as the application wrote it comes back before a new rewrite.
  if (savedTextState == 2 && savedPrepareText) {
    if (reinitParser(savedPrepareText)) return 1;
    // Without a rewrite to follow, the restored text has to be prepared here; otherwise the
    // rewrite below prepares its own.
    if (!named && !firstDefault && !results &&
        reprepareStmt(savedPrepareText->data, savedPrepareText->length, 0, 0))
      return 1;
    delete savedPrepareText;
    savedPrepareText = nullptr;
    savedTextState = 0;
  } else if (!savedCallText) {
    if (!savedPrepareText && (named || firstDefault || results)) {
      // The rewrites edit the parser's text in place, so a copy is taken before the first one.
      savedCallText = new ZuStringW;
      if (!savedCallText || savedCallText->initialize(parser->getText()->data, parser->getText()->length)) {
        delete savedCallText;
        savedCallText = nullptr;
        ramAddMemoryError();
        return 1;
      }
    }
  } else {
    // On a later call the rewrite starts from the saved text, not from the last result, which may
    // lack removed arguments.
    if (reinitParser(savedCallText)) return 1;
    if (!named && !firstDefault && !results) {
      if (reprepareStmt(savedCallText->data, savedCallText->length, 0, 0)) return 1;
      delete savedCallText;
      savedCallText = nullptr;
    }
  }
  // Set after any reinitParser call, which would have wiped them.
  parser->argFlags = static_cast<uint8_t>(
      (parser->argFlags & ~(Or8Parser::LongParamSeen | Or8Parser::DefaultParamSeen | Or8Parser::NamedParams)) |
      (longSeen ? Or8Parser::LongParamSeen : 0) | (firstDefault ? Or8Parser::DefaultParamSeen : 0) |
      (named ? Or8Parser::NamedParams : 0));
  parser->returnValueParam = returnValue;

  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  const ZUSIZE_T mark = list ? list->getCount() : 0;
  const unsigned short* text = nullptr;
  ZUSIZE_T length = 0;
  int rc = 0;
  // Names come first, since that rewrite also handles defaults and result sets; only one branch
  // runs.
  if (named) {
    if (!returnValue && refCursorReturn) {
      addOdbcError(BASE_ERR_GENERAL, OR8_MSG_NO_RETURN_VALUE);
      return 1;
    }
    rc = buildNamedParamSql(&text, &length) || reprepareStmt(text, length, 0, 0);
  } else if (firstDefault) {
    rc = buildDefParamSql(&text, &length, static_cast<int16_t>(firstDefault)) || reprepareStmt(text, length, 0, 0);
  } else if (results) {
    int changed = 0;
    rc = buildOmitParamSql(&text, &length, &changed) || (changed && reprepareStmt(text, length, 0, 0));
  }
  if (rc) {
    // Posts a general error only when the failing step posted none, so the application still gets
    // a diagnostic.
    if (!list || list->getCount() == mark) addOdbcError(BASE_ERR_GENERAL, ORA_MSG_REWRITE_FAILED);
    return 1;
  }
  // Failing to find the list is not an error of the call at this point, so its diagnostic is
  // dropped.
  if (parser->findArgList()) {
    or8DropLastError();
  }
  return 0;
}

// ---- the rewrites ----

namespace {

// The next result-set argument (type 116) after index from (-1: the first).
int32_t nextResultArgument(const ProcColInfo* info, int32_t from) {
  if (!info || !info->args) return -1;
  for (uint32_t i = static_cast<uint32_t>(from + 1); i < info->argCount; i++)
    if (info->args[i].oraType == OR8_TYPE_RESULT_CURSOR) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace

// The quoted name of the result-set argument *cursor before the current
// argument; *cursor moves on to the next one.
int Or8Statement::insertCursorNotation(int32_t* cursor, bool* inserted) {
  // No result-set argument left means nothing to name, which is success.
  if (*cursor < 0) return 0;
  const ProcArgument& a = procArgs->args[*cursor];
  // An unnamed argument is passed over, but the cursor still moves on to match the next
  // placeholder.
  if (a.nameLength && parser->insertNotation(a.name, a.nameLength, 1)) return 1;
  if (a.nameLength) *inserted = true;
  *cursor = nextResultArgument(procArgs, *cursor);
  return 0;
}

// The quoted name of the described argument at position (1 the first of
// the list) before the current argument.
int Or8Statement::insertPositionNotation(uint32_t position) {
  // A function's index 0 is its return value, so position 1 is index 1; in a procedure it is index
  // 0.
  const uint32_t index = (stateFlags & StateFunction) ? position : position - 1;
  if (!procArgs || !procArgs->args || index >= procArgs->argCount) return 1;
  const ProcArgument& a = procArgs->args[index];
  if (!a.nameLength) return 1;
  return parser->insertNotation(a.name, a.nameLength, 1);
}

int Or8Statement::buildNamedParamSql(const unsigned short** text, ZUSIZE_T* length) {
  Or8Connection* c = oraConnection();
  const uint16_t returnValue = parser->returnValueParam;
  int32_t cursor = -1;
  if (c->procedureRetResults) {
    if (!procArgs || !procArgs->args || !procArgs->argCount) {
      int has = 0;
      if (procHasResults(&has) || !procArgs || !procArgs->args) return 1;
    }
    // Beyond 511 arguments the index stays -1 and cursor placeholders get no names.
    if (procArgs->argCount <= 511) cursor = nextResultArgument(procArgs, -1);
  }
  const bool described = procArgs && procArgs->args && procArgs->argCount;
  bool inserted = false;
  if (parser->findArgList()) return 1;
  uint16_t arg = 0;
  auto finish = [&]() {
    *text = parser->getText()->data;
    *length = parser->getText()->length;
    return 0;
  };
  if (!(parser->argFlags & Or8Parser::HasArgList)) return finish();
  if (parser->findNextArg(&arg)) return 1;
  const uint16_t count = getNumParams();
  for (uint16_t i = 1; i <= count; i++) {
    if (i == returnValue) continue;
    // The return value takes marker 1 wherever it stands: if it is parameter 3, parameters 1 and 2
    // look for :V2 and :V3, while parameter 4 keeps :V4.
    const uint32_t marker = returnValue && i < returnValue ? i + 1u : i;
    for (;;) {
      // Running out of arguments ends the rewrite successfully, with the text built so far.
      if (!arg || parser->parseState == ORA_PARSER_END) return finish();
      if (or8AtMarker(parser, marker)) break;
      if (or8AtCursorPlaceholder(parser) && insertCursorNotation(&cursor, &inserted)) return 1;
      if (parser->findNextArg(&arg)) return 1;
    }
    Or8IPDRecord* p = ipdRecord(i);
    if (isDefaultParam(p)) {
      if (parser->deleteCurrentArg(&arg)) return 1;
      // No findNextArg here: deleteCurrentArg updates arg itself.
      continue;
    }
    const unsigned short* name = p ? p->name : nullptr;
    const uint32_t nameLength = unitsOf(name);
    unsigned short* inner = static_cast<unsigned short*>(ramMalloc((static_cast<size_t>(nameLength) + 1) * 2));
    if (!inner) {
      ramAddMemoryError();
      return 1;
    }
    uint32_t innerLength = 0;
    int quoted = 0;
    // Only a plain or a quoted identifier enters the text.
    bool ok = !or8CheckArgumentName(name, nameLength, inner, &innerLength, &quoted);
    // Without a described argument list only the spelling can be checked.
    if (ok && described) ok = or8MatchArgumentName(procArgs, inner, innerLength, quoted) >= 0;
    ramFree(inner);
    if (!ok) {
      ZuErrorList* list = ZuErrorKeeper::getErrorList();
      const ZUSIZE_T mark = list ? list->getCount() : 0;
      ZuError* e = addOdbcError(BASE_ERR_GENERAL, OR8_MSG_PARAM_NAME_UNKNOWN);
      const unsigned short* procedure = parser->getObjectName();
      if (e) {
        *e << (procedure ? procedure : W16(u""));
        if (nameLength) {
          *e << name;
        } else {
          *e << "<empty string>";
        }
      }
      addParameterNumber2(mark, list, i);
      return 1;
    }
    // A quoted name keeps its quotes so that its case survives.
    if (parser->insertNotation(name, nameLength, 0)) return 1;
    if (parser->findNextArg(&arg)) return 1;
  }
  // Placeholders behind the last parameter need their names too, because Oracle takes no
  // positional argument after a named one.
  while (arg && parser->parseState != ORA_PARSER_END) {
    if (or8AtCursorPlaceholder(parser) && insertCursorNotation(&cursor, &inserted)) return 1;
    if (parser->findNextArg(&arg)) return 1;
  }
  return finish();
}

// Arguments in front of the first defaulted one stay positional. With parameter 2 of 3 defaulted,
// :V1 stays as it is, :V2 is removed and :V3 gets its name.
int Or8Statement::buildDefParamSql(const unsigned short** text, ZUSIZE_T* length, int16_t firstDefault) {
  if (!procArgs || !procArgs->args || !procArgs->argCount) {
    int has = 0;
    if (procHasResults(&has) || !procArgs || !procArgs->args) return 1;
  }
  int32_t cursor = nextResultArgument(procArgs, -1);
  bool inserted = false;
  if (parser->findArgList()) return 1;
  if (!(parser->argFlags & Or8Parser::HasArgList)) return 1;
  uint16_t arg = 0;
  if (parser->findNextArg(&arg)) return 1;
  for (;;) {
    // Unlike in buildNamedParamSql, a missing marker is an error here: there would be nothing to
    // remove.
    if (!arg || parser->parseState == ORA_PARSER_END) return 1;
    if (or8AtMarker(parser, static_cast<uint32_t>(firstDefault))) break;
    // Placeholders passed here keep their position, but the cursor index has to move along so that
    // later ones get the right name.
    if (or8AtCursorPlaceholder(parser)) cursor = nextResultArgument(procArgs, cursor);
    if (parser->findNextArg(&arg)) return 1;
  }
  if (parser->deleteCurrentArg(&arg)) return 1;
  // Every argument after a removed one needs its name.
  auto notation = [&]() -> int {
    if (or8AtCursorPlaceholder(parser)) return insertCursorNotation(&cursor, &inserted);
    return insertPositionNotation(arg);
  };
  const uint16_t count = getNumParams();
  for (uint16_t i = static_cast<uint16_t>(firstDefault + 1); i <= count; i++) {
    for (;;) {
      if (!arg || parser->parseState == ORA_PARSER_END) break;
      if (or8AtMarker(parser, i)) break;
      // Arguments between two parameters, such as literals, get names as well.
      if (notation() || parser->findNextArg(&arg)) return 1;
    }
    if (!arg || parser->parseState == ORA_PARSER_END) break;
    if (isDefaultParam(ipdRecord(i))) {
      if (parser->deleteCurrentArg(&arg)) return 1;
      continue;
    }
    if (insertPositionNotation(arg) || parser->findNextArg(&arg)) return 1;
  }
  while (arg && parser->parseState != ORA_PARSER_END) {
    if (notation() || parser->findNextArg(&arg)) return 1;
  }
  *text = parser->getText()->data;
  *length = parser->getText()->length;
  return 0;
}

int Or8Statement::buildOmitParamSql(const unsigned short** text, ZUSIZE_T* length, int* changed) {
  *changed = 0;
  if (!procArgs || !procArgs->args || !procArgs->argCount) return 0;
  // An unnamed first argument is a return value and is skipped, so the search starts at index 1.
  int32_t cursor = procArgs->args[0].nameLength ? -1 : 0;
  cursor = nextResultArgument(procArgs, cursor);
  if (cursor < 0) return 0;
  bool inserted = false;
  if (parser->findArgList()) return 1;
  if (!(parser->argFlags & Or8Parser::HasArgList)) return 0;
  uint16_t arg = 0;
  if (parser->findNextArg(&arg)) return 1;
  const uint16_t count = getNumParams();
  // Parameter 1 receives the returned cursor and lies outside the list, so counting starts at 2.
  uint16_t param = (parser->argFlags & Or8Parser::ReturnsIntoMarker) ? 2 : 1;
  // Walks past the application's parameters, which stay positional; literals between them are not
  // counted.
  while (param <= count && arg && parser->parseState != ORA_PARSER_END) {
    if (or8AtCursorPlaceholder(parser))
      cursor = nextResultArgument(procArgs, cursor);
    else if (parser->currentToken.type == ':')
      param++;
    if (parser->findNextArg(&arg)) return 1;
  }
  while (arg && parser->parseState != ORA_PARSER_END) {
    if (or8AtCursorPlaceholder(parser)) {
      if (insertCursorNotation(&cursor, &inserted)) return 1;
    } else if (!count && parser->currentToken.type != ':') {
      // With no parameters at all, literals are named by position, so that none stays unnamed
      // behind a named placeholder.
      if (insertPositionNotation(arg)) return 1;
      inserted = true;
    }
    if (parser->findNextArg(&arg)) return 1;
  }
  // Without an insertion the outputs stay unset and changed is 0, so callers must test changed
  // before using text.
  if (inserted) {
    *changed = 1;
    *text = parser->getText()->data;
    *length = parser->getText()->length;
  }
  return 0;
}
