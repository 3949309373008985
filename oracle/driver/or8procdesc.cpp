// What a called procedure's name denotes and what arguments it has, asked
// of the server on a cursor of the description's own: name resolution
// through DBMS_UTILITY, synonyms through the synonym views, the argument
// rows of SYS.ALL_ARGUMENTS, and the call rewritten for its REF CURSORs.
#include <cstring>

#include "baseerr.h"
#include "or8catalogsql.h"
#include "or8connection.h"
#include "or8statement.h"
#include "zumemory.h"

namespace {

// Placeholders are bound by position, so their order has to match params[0] to params[6] in
// oraDescribeProc: the name goes in, then four texts and two integers come out.
const char16_t kNameResolve[] = u"BEGIN DBMS_UTILITY.NAME_RESOLVE (:i1,1,:o1,:o2,:o3,:o4,:05,:o6);END;";
const uint16_t kVarchar2 = 1;
const uint16_t kInteger = 3;
const uint32_t kResolveOut = 128;
const uint32_t kSynonymRows = 2;
// The rebuilt "OWNER"."NAME" of a synonym's base.
const uint32_t kRebuiltRoom = 2 * OR8_SYNONYM_ROOM + 8;
const uint32_t kOra06564 = 6564;

const unsigned short* W(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

template <size_t N>
uint32_t units(const char16_t (&)[N]) {
  return static_cast<uint32_t>(N - 1);
}

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
uint32_t roundUp4(uint32_t n) { return (n + 3) & ~3u; }

// POSITION of the first argument row, -1 when NULL.
int32_t firstPosition(const objectType* columns) {
  // Looks at row 0 without knowing how many rows came back, so the caller must first make sure
  // that there is one.
  const objectType& c = columns[1];
  if (c.indicators[0] == -1) return -1;
  int32_t v = 0;
  memcpy(&v, c.data, 4);
  return v;
}

}  // namespace

// Gives each column one block that holds the indicators, the lengths and then the data of all
// rows. With 2 rows and a VARCHAR2 elementLength of 5, an element takes 8 bytes and the block 2 *
// (4 + 8) = 24: indicators at 0, lengths at 4, data at 8. After a success the caller releases the
// blocks with unbindNameColumns once it is done with the rows; after a failure nothing is left to
// release.
int Or8Statement::bindNameColumns(TTCStmt* cursor, TTCErrorHandler* handler, uint16_t count, uint32_t rows, uint16_t,
                                  objectType* columns) {
  if (!count || !cursor || !handler || !columns) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  if (!rows) rows = 1;
  for (uint16_t i = 0; i < count; i++) {
    objectType& c = columns[i];
    const uint32_t element = c.oraType == kVarchar2 ? roundUp4(c.elementLength) : c.elementLength;
    auto* block = static_cast<unsigned char*>(ramCalloc(1, static_cast<size_t>(rows) * (4 + element)));
    if (!block) {
      ramAddMemoryError();
      // Column i has no block yet, so only the i columns before it are released.
      unbindNameColumns(i, columns);
      return 1;
    }
    c.indicators = reinterpret_cast<int16_t*>(block);
    c.lengths = reinterpret_cast<uint16_t*>(block + 2 * static_cast<size_t>(rows));
    c.data = block + 4 * static_cast<size_t>(rows);
    c.define = nullptr;
    const uint16_t charSet = oraConnection()->connData ? oraConnection()->connData->dbCharSetId : 0;
    for (;;) {
      const int16_t rc = cursor->defineByPos(&c.define, i + 1u, c.data, c.elementLength, c.oraType,
                                             static_cast<int16_t>(charSet), 0, c.indicators, c.lengths, nullptr);
      if (!rc) break;
      if (processStdErrors(rc) != OR8_RETRY) {
        unbindNameColumns(static_cast<uint16_t>(i + 1), columns);
        return 1;
      }
    }
  }
  return 0;
}

void Or8Statement::unbindNameColumns(uint16_t count, objectType* columns) {
  for (uint16_t i = 0; columns && i < count; i++) {
    // The indicators start the column's block.
    ramFree(columns[i].indicators);
    columns[i].indicators = nullptr;
    columns[i].lengths = nullptr;
    columns[i].data = nullptr;
  }
}

// The buffers, indicators and lengths belong to the caller's params array, which must stay in
// place until the execute has finished. Unlike bindNameColumns, this frees nothing on failure; the
// caller then calls unbindNameParams2.
int Or8Statement::bindNameParams(TTCStmt* cursor, TTCErrorHandler* handler, uint16_t count, bindType* params,
                                 uint16_t) {
  if (!count || !cursor || !handler || !params) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  for (uint16_t i = 0; i < count; i++) {
    bindType& p = params[i];
    p.bind = nullptr;
    p.length = 0;
    p.third = 0;
    for (;;) {
      const int16_t rc = cursor->bindByPos(&p.bind, i + 1u, p.buffer, static_cast<int32_t>(p.maxLength), p.oraType,
                                           &p.indicator, &p.length, &p.third);
      if (!rc) break;
      if (processStdErrors(rc) != OR8_RETRY) return 1;
    }
  }
  return 0;
}

// Releases the buffers, so any output must be copied out first. It also serves an array in which
// some of the allocations failed.
void Or8Statement::unbindNameParams2(uint16_t count, bindType* params) {
  for (uint16_t i = 0; params && i < count; i++) {
    ramFree(params[i].buffer);
    params[i].buffer = nullptr;
  }
}

namespace {

// The execute of a driver's own statement, repeated on the retry status;
// rows, when given, asks for that many rows with it. 0 or the mapped status.
int16_t executeOwn(Or8Connection* c, TTCStmt* cursor, int isQuery, uint32_t* rows) {
  const bool combined = (c->wireProtocolOptimizations & 16) != 0;
  for (;;) {
    int16_t rc = combined ? cursor->stmtExecuteOall8(isQuery ? 0 : 1, 0, isQuery, rows)
                          : cursor->stmtExecute(isQuery ? 0 : 1, 0, rows);
    if (!rc) return 0;
    rc = c->processStdErrors(rc);
    if (rc != OR8_RETRY) return rc;
  }
}

// A query's rows: with the execute when the options prefetch them, else
// one array fetch. 0 with *got rows; 1000 for a failed execute, the mapped
// status of a failed fetch.
int queryRows(Or8Connection* c, TTCStmt* cursor, uint32_t rows, uint32_t* got) {
  // When this option is set the rows are requested with the execute, and the separate fetch below
  // is skipped.
  uint32_t prefetch = (c->wireProtocolOptimizations & 4) ? rows : 0;
  int16_t rc = executeOwn(c, cursor, 1, prefetch ? &prefetch : nullptr);
  if (rc) return OR8_DESCRIBE_FAILED;
  if (!prefetch) {
    for (;;) {
      rc = cursor->cursorType == kCursorOall8 ? cursor->stmtFetchOall8(rows, 0) : cursor->stmtFetch(rows, 0);
      // Status 100 marks the end of the rows, which is normal when fewer exist than were asked
      // for; rowsProcessed then gives the number received.
      if (!rc || rc == 100) break;
      rc = c->processStdErrors(rc);
      if (rc != OR8_RETRY) return rc;
    }
  }
  *got = cursor->rowsProcessed < rows ? cursor->rowsProcessed : rows;
  return 0;
}

int16_t prepareOwn(Or8Connection* c, TTCStmt* cursor, const unsigned short* text, uint32_t length) {
  for (;;) {
    int16_t rc = cursor->stmtPrepare(text, length);
    if (!rc) return 0;
    rc = c->processStdErrors(rc);
    if (rc != OR8_RETRY) return rc;
  }
}

// Database bytes as UTF-16 into out (room units); empty when null.
int widenFromDb(Or8Connection* c, int32_t page, const unsigned char* text, uint32_t length, unsigned short* out,
                uint32_t room, uint32_t* outLength) {
  *outLength = 0;
  if (!text || !length) return 0;
  unsigned short* wide = nullptr;
  uint32_t n = 0;
  if (c->convertToUTF16(page, text, length, &wide, &n)) return 1;
  // A longer text is cut to room without an error. No terminator is added, so a caller that needs
  // one must write it.
  if (n > room) n = room;
  memcpy(out, wide, n * sizeof(unsigned short));
  ramFree(wide);
  *outLength = n;
  return 0;
}

}  // namespace

// Looks up the object a synonym stands for and copies its owner and name as database bytes,
// without conversion. Finding no row is a failure like any other, and only the first row is used.
// Each output buffer must hold OR8_SYNONYM_ROOM bytes.
int Or8Statement::getBaseName(TTCStmt* cursor, const unsigned short* owner, ZUSIZE_T ownerLength,
                              const unsigned short* name, ZUSIZE_T nameLength, unsigned char* baseOwner,
                              uint32_t* baseOwnerLength, unsigned char* baseName, uint32_t* baseNameLength) {
  Or8Connection* c = oraConnection();
  bool useDba = false;
  if (getDbaStatus(c, nullptr, &useDba)) return 1;
  ZuStringW text;
  if (or8SynonymQueryText(useDba, owner, ownerLength, name, nameLength, &text)) return 1;
  if (prepareOwn(c, cursor, text.data, static_cast<uint32_t>(text.length))) return 1;
  objectType columns[2] = {{nullptr, nullptr, kVarchar2, OR8_SYNONYM_ROOM - 1, nullptr, nullptr},
                           {nullptr, nullptr, kVarchar2, OR8_SYNONYM_ROOM - 1, nullptr, nullptr}};
  if (bindNameColumns(cursor, c->errorHandler, 2, kSynonymRows, 0, columns)) return 1;
  // oraDescribeProc set this flag on the same cursor for its PL/SQL block, but what runs now is a
  // query.
  cursor->flags &= static_cast<uint8_t>(~TTCStmt::plsql);
  uint32_t got = 0;
  int failed = queryRows(c, cursor, kSynonymRows, &got) != 0 || !got;
  if (!failed) {
    const unsigned char* o = or8FetchedText(columns[0], 0, baseOwnerLength);
    const unsigned char* n = or8FetchedText(columns[1], 0, baseNameLength);
    // The texts lie in the column blocks, so they are copied before unbindNameColumns frees them.
    if (o) memcpy(baseOwner, o, *baseOwnerLength);
    if (n) memcpy(baseName, n, *baseNameLength);
  }
  unbindNameColumns(2, columns);
  return failed;
}

// Resolves the name in rounds, with current holding the bytes to resolve. A round that finds a
// synonym asks getBaseName for its base, rebuilds current from the answer and goes round again;
// any other object type ends the loop. For a synonym S of package P, the first round reports type
// 5 and the second type 9. The result is 0, -1 for a conversion or size failure, or an
// OR8_DESCRIBE code. member needs OR8_MAX_MEMBER units and one more for the terminator.
int Or8Statement::oraDescribeProc(TTCStmt* cursor, const unsigned short* name, ZUSIZE_T length,
                                  uint32_t* objectNumber, unsigned short* member, uint16_t* memberLength, int* kind,
                                  int* synonymFlag) {
  Or8Connection* c = oraConnection();
  const int32_t page = c->connData && c->connData->dbCodePage > 0 ? c->connData->dbCodePage : c->appCodePage;
  *memberLength = 0;
  *synonymFlag = 0;
  static_assert(kRebuiltRoom <= OR8_MAX_RESOLVE_NAME, "a rebuilt name is resolved as any other");
  unsigned char current[OR8_MAX_RESOLVE_NAME];
  uint32_t currentLength = 0;
  {
    unsigned char* bytes = nullptr;
    uint32_t n = 0;
    if (c->convertFromUTF16(name, static_cast<int64_t>(length), page, &bytes, &n, 4, 1)) return -1;
    const bool fits = n <= OR8_MAX_RESOLVE_NAME;
    if (fits) memcpy(current, bytes, n);
    ramFree(bytes);
    if (!fits) return -1;
    currentLength = n;
  }
  bool retried = false, rebuilt = false;
  unsigned steps = 0;
  for (;;) {
    unsigned short owner[kResolveOut], base[kResolveOut];
    const unsigned short* synonym = nullptr;
    uint32_t ownerUnits = 0, synonymUnits = 0;
    if (prepareOwn(c, cursor, W(kNameResolve), units(kNameResolve))) return OR8_DESCRIBE_FAILED;
    // Set anew in each round, because getBaseName prepares its query on this cursor and clears the
    // flag.
    cursor->flags |= TTCStmt::plsql;
    bindType params[7] = {};
    // An empty name still gets one byte, so that a null buffer can only mean that memory ran out.
    params[0] = {nullptr, ramMalloc(currentLength ? currentLength : 1), kVarchar2, currentLength, 0, 0, 0};
    // The indicators start at -1, so an output that the server does not fill reads as NULL.
    for (int i = 1; i <= 4; i++) params[i] = {nullptr, ramCalloc(1, kResolveOut), kVarchar2, kResolveOut, -1, 0, 0};
    for (int i = 5; i <= 6; i++) params[i] = {nullptr, ramCalloc(1, 4), kInteger, 4, -1, 0, 0};
    bool allocated = true;
    for (const bindType& p : params) allocated = allocated && p.buffer;
    if (!allocated) {
      ramAddMemoryError();
      unbindNameParams2(7, params);
      return OR8_DESCRIBE_FAILED;
    }
    memcpy(params[0].buffer, current, currentLength);
    if (bindNameParams(cursor, c->errorHandler, 7, params, 0)) {
      unbindNameParams2(7, params);
      return OR8_DESCRIBE_FAILED;
    }
    const bool combined = (c->wireProtocolOptimizations & 16) != 0;
    // Unlike executeOwn, this runs once and looks at the server's own error code, since 6564 leads
    // to a second attempt rather than to a failure.
    const int16_t rc = combined ? cursor->stmtExecuteOall8(1, 0, 0, nullptr) : cursor->stmtExecute(1, 0, nullptr);
    if (rc) {
      const int32_t code = c->oracleError();
      unbindNameParams2(7, params);
      if (code != static_cast<int32_t>(kOra06564) || retried) return OR8_DESCRIBE_FAILED;
      // Not an object of that name: perhaps a synonym of it owned by anyone.
      retried = true;
      // The failed attempt's error is taken off the list, so that a lookup that then succeeds does
      // not leave it behind.
      if (ZuErrorList* list = ZuErrorKeeper::getErrorList()) {
        ZuError* e = list->removeLastError();
        if (e && !e->isStatic()) delete e;
      }
      // ownerUnits is still 0 here, so getBaseName searches with an empty owner and with the name
      // as the caller gave it.
      synonym = name;
      synonymUnits = static_cast<uint32_t>(length);
    } else {
      auto text = [&](int i, uint32_t* n) -> const unsigned char* {
        *n = params[i].indicator == -1 ? 0 : params[i].length;
        if (*n > kResolveOut) *n = kResolveOut;
        return params[i].indicator == -1 ? nullptr : static_cast<const unsigned char*>(params[i].buffer);
      };
      int32_t type = 0, number = 0;
      // A NULL leaves the value at 0, and a type of 0 ends up as OR8_KIND_OTHER.
      if (params[5].indicator != -1) memcpy(&type, params[5].buffer, 4);
      if (params[6].indicator != -1) memcpy(&number, params[6].buffer, 4);
      if (type != 5) {
        *kind = type == 7 ? OR8_KIND_PROCEDURE : type == 8 ? OR8_KIND_FUNCTION : type == 9 ? OR8_KIND_PACKAGE : OR8_KIND_OTHER;
        *objectNumber = static_cast<uint32_t>(number);
        int failed = 0;
        if (*kind == OR8_KIND_PACKAGE) {
          // After a retry the rebuilt name itself is returned as member, and synonymFlag tells
          // oraDescPackage to split it at the dot.
          if (retried && rebuilt) {
            *synonymFlag = 1;
            uint32_t n = currentLength < OR8_MAX_MEMBER ? currentLength : OR8_MAX_MEMBER;
            for (uint32_t i = 0; i < n; i++) member[i] = current[i];
            *memberLength = static_cast<uint16_t>(n);
          } else {
            uint32_t n = 0, got = 0;
            // For a call such as PKG.PROC the second part is PROC; a bare package name has none,
            // and memberLength is then 0.
            const unsigned char* part2 = text(3, &n);
            failed = widenFromDb(c, page, part2, n, member, OR8_MAX_MEMBER, &got);
            *memberLength = static_cast<uint16_t>(got);
          }
          member[*memberLength] = 0;
        }
        unbindNameParams2(7, params);
        return failed ? -1 : 0;
      }
      // A synonym: its schema and first part are resolved in turn.
      uint32_t n = 0;
      // Both parts are copied to local arrays, because the parameter buffers are released before
      // getBaseName uses them.
      const unsigned char* schema = text(1, &n);
      int failed = widenFromDb(c, page, schema, n, owner, kResolveOut, &ownerUnits);
      const unsigned char* part1 = text(2, &n);
      failed = failed || widenFromDb(c, page, part1, n, base, kResolveOut, &synonymUnits);
      unbindNameParams2(7, params);
      if (failed) return -1;
      synonym = base;
    }
    // A chain of synonyms ends after a bounded number of steps.
    if (++steps > OR8_MAX_SYNONYM_STEPS) return OR8_DESCRIBE_NO_SYNONYM;
    unsigned char baseOwner[OR8_SYNONYM_ROOM], baseName[OR8_SYNONYM_ROOM];
    uint32_t baseOwnerLength = 0, baseNameLength = 0;
    if (getBaseName(cursor, owner, ownerUnits, synonym, synonymUnits, baseOwner, &baseOwnerLength, baseName,
                    &baseNameLength) ||
        or8BaseObjectName(baseOwner, baseOwnerLength, baseName, baseNameLength, current, sizeof current,
                          &currentLength))
      return OR8_DESCRIBE_NO_SYNONYM;
    rebuilt = true;
  }
}

// Fetches the argument rows of one object number, narrowed to a member when one is given, and
// turns them into info. The two unnamed parameters are not used. Rows past OR8_MAX_ARGUMENT_ROWS
// are not read. When the target is a function, StateFunction is added to stateFlags.
int Or8Statement::oraDescribeAny(TTCStmt* cursor, const unsigned short*, ZUSIZE_T, int kind, uint32_t objectNumber,
                                 const unsigned short* member, ZUSIZE_T memberLength, ProcColInfo* info) {
  Or8Connection* c = oraConnection();
  ZuStringW text;
  if (or8ArgumentQueryText(objectNumber, kind, member, memberLength, &text)) return OR8_DESCRIBE_FAILED;
  if (prepareOwn(c, cursor, text.data, static_cast<uint32_t>(text.length))) return OR8_DESCRIBE_FAILED;
  objectType columns[OR8_ARGUMENT_COLUMNS];
  or8ArgumentColumns(columns);
  if (bindNameColumns(cursor, c->errorHandler, OR8_ARGUMENT_COLUMNS, OR8_MAX_ARGUMENT_ROWS, 0, columns))
    return OR8_DESCRIBE_FAILED;
  // The same cursor last ran the name resolution and may have fetched synonyms into other columns,
  // so the block flag and the mark for defines already sent are both cleared.
  cursor->flags &= static_cast<uint8_t>(~(TTCStmt::plsql | TTCStmt::definesSent));
  uint32_t rows = 0;
  const int rc = queryRows(c, cursor, OR8_MAX_ARGUMENT_ROWS, &rows);
  if (rc) {
    unbindNameColumns(OR8_ARGUMENT_COLUMNS, columns);
    return rc;
  }
  const int32_t page = c->connData ? c->connData->dbCodePage : 0;
  if (or8ArgumentsFromRows(columns, rows, page, info)) {
    unbindNameColumns(OR8_ARGUMENT_COLUMNS, columns);
    return OR8_DESCRIBE_FAILED;
  }
  // A package member's return value stands at position 0.
  const bool packageMember = kind == OR8_KIND_PACKAGE && member && memberLength;
  // The row test comes first, because firstPosition would otherwise read a row that was never
  // fetched. A standalone object is judged by its kind alone.
  const bool function = packageMember ? rows && firstPosition(columns) == 0
                                      : kind == OR8_KIND_FUNCTION;
  if (function) stateFlags |= StateFunction;
  unbindNameColumns(OR8_ARGUMENT_COLUMNS, columns);
  return 0;
}

// Describes the call's target on a cursor opened for the purpose, choosing by what the name
// denotes: a standalone procedure or function, a bare package, a package reached through the
// synonym retry, or an ordinary package member. newName is filled just for the synonym case and
// then belongs to the caller, who releases it with ramFree.
int Or8Statement::oraDescPackage(const unsigned short* name, ZUSIZE_T length, unsigned short** newName,
                                 ZUSIZE_T* newNameLength, ProcColInfo* info) {
  Or8Connection* c = oraConnection();
  *newName = nullptr;
  *newNameLength = 0;
  TTCStmt* cursor = nullptr;
  if (c->openStmt(&cursor)) {
    if (cursor) closeStmt(&cursor);
    return OR8_DESCRIBE_FAILED;
  }
  unsigned short member[OR8_MAX_MEMBER + 1] = {};
  uint16_t memberLength = 0;
  uint32_t objectNumber = 0;
  int kind = 0, synonymFlag = 0;
  int rc = oraDescribeProc(cursor, name, length, &objectNumber, member, &memberLength, &kind, &synonymFlag);
  if (!rc) {
    if (!info->currentMember && kind != OR8_KIND_PACKAGE) {
      if (kind == OR8_KIND_PROCEDURE || kind == OR8_KIND_FUNCTION) {
        info->memberLimit = 0;
        rc = oraDescribeAny(cursor, name, length, kind, objectNumber, nullptr, 0, info);
      } else {
        addOdbcError(BASE_ERR_GENERAL);
        rc = -1;
      }
    } else if (kind == OR8_KIND_PACKAGE && !memberLength) {
      // A bare package has no member to describe, so the result is no arguments, with rc still 0.
      info->argCount = 0;
    } else if (synonymFlag) {
      ZUSIZE_T dot = 0;
      while (dot < memberLength && member[dot] != '.') dot++;
      // Steps past the first dot: for OWNER.PROC dot is 5 and from is 6, which leaves 10 - 6 = 4
      // units, PROC. Without a dot the whole text is the member.
      const ZUSIZE_T from = dot < memberLength ? dot + 1 : 0;
      rc = oraDescribeAny(cursor, name, length, kind, objectNumber, member + from, memberLength - from, info);
      if (!rc) {
        *newName = static_cast<unsigned short*>(ramMalloc((memberLength + 1u) * sizeof(unsigned short)));
        if (!*newName) {
          ramAddMemoryError();
          rc = -1;
        } else {
          memcpy(*newName, member, memberLength * sizeof(unsigned short));
          (*newName)[memberLength] = 0;
          *newNameLength = memberLength;
        }
      }
    } else {
      // The header starts zeroed and nothing else moves its member index:
      // one candidate is compared.
      for (;;) {
        if (or8CallNamesMember(name, length, member, memberLength)) {
          rc = oraDescribeAny(cursor, name, length, kind, objectNumber, member, memberLength, info);
          break;
        }
        if (++info->currentMember >= info->memberLimit) {
          info->argCount = 0;
          break;
        }
      }
    }
  }
  // A failed close does not alter rc, so a description already obtained still counts; the cursor
  // is then deleted here.
  if (closeStmt(&cursor)) {
    c->oracleError();
    delete cursor;
  }
  return rc;
}

// Describes the procedure named in the statement and passes the result to or8PlaceResultCursors
// together with the parser. The previous description is discarded first, even if the new one then
// fails. *hasResults is not written here when a step before that call fails.
int Or8Statement::procHasResults(int* hasResults) {
  delete procArgs;
  procArgs = new ProcColInfo;
  if (!procArgs) return 1;
  const unsigned short* name = parser ? parser->getObjectName() : nullptr;
  if (!name || !*name) return 1;
  ZUSIZE_T length = 0;
  while (name[length]) length++;
  unsigned short* replacement = nullptr;
  ZUSIZE_T replacementLength = 0;
  // A description without an argument array counts as a failure as well.
  if (oraDescPackage(name, length, &replacement, &replacementLength, procArgs) || !procArgs->args) {
    ramFree(replacement);
    return 1;
  }
  const int rc = or8PlaceResultCursors(parser, procArgs, replacement, replacementLength, hasResults);
  ramFree(replacement);
  return rc;
}
