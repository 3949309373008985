// The test driver's index queries: executeStatistics and executeSpecial
// record what the framework handed them and open a cursor over the
// script's rows (or, for special columns, let the framework derive the
// result). The arguments are data here; a real driver binds them or
// quotes them as literals.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "basecatalog.h"
#include "baseerr.h"
#include "basestr.h"
#include "testdrv.h"

namespace {
TestDriverStatistics& indexScript() { return testDriverControl.statistics; }

// Null is written as "<null>", apart from empty text; units from 0x80 up become '?', and the text
// is cut to leave room for the terminator.
template <class Text>
void record(char* out, size_t size, const Text* text) {
  if (!text) {
    snprintf(out, size, "<null>");
    return;
  }
  size_t i = 0;
  for (; text[i] && i < size - 1; i++) out[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  out[i] = 0;
}

// The arguments of the current result: the 8-bit copy when there is one.
template <class Wide, class Narrow>
void recordArguments(TestDriverIndexHook& h, BaseStatement* s) {
  // narrowArguments tells a test which form was read. With neither object present, the flag and
  // the texts keep their earlier values.
  if (auto* n = static_cast<const Narrow*>(s->catalogInfo)) {
    h.narrowArguments = 1;
    record(h.catalogValue, sizeof h.catalogValue, n->catalogValue);
    record(h.schemaValue, sizeof h.schemaValue, n->schemaValue);
    record(h.tableValue, sizeof h.tableValue, n->tableValue);
  } else if (auto* w = static_cast<const Wide*>(s->catalogInfoW)) {
    h.narrowArguments = 0;
    record(h.catalogValue, sizeof h.catalogValue, w->catalogValue);
    record(h.schemaValue, sizeof h.schemaValue, w->schemaValue);
    record(h.tableValue, sizeof h.tableValue, w->tableValue);
  }
}

// Pending, failing or opening the cursor, as the script says; 0 opens it.
int runHook(TestDriverIndexHook& h, BaseStatement* s, int32_t* cursor) {
  h.executeCount++;
  // Pending returns 0 as well, but leaves the cursor alone and sets AsyncPending; a caller must
  // look at the flag. Pending answers are used up before failExecute is considered.
  if (h.pendingExecutes > 0) {
    h.pendingExecutes--;
    s->stmtFlags |= BaseStatement::AsyncPending;
    return 0;
  }
  s->stmtFlags &= ~BaseStatement::AsyncPending;
  if (h.failExecute) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  *cursor = 0;
  return 0;
}
}  // namespace

// Arguments are recorded before runHook, so they are there for pending and failing executions too.
int TestStatement::executeStatistics(uint16_t internal) {
  TestDriverStatistics& s = indexScript();
  s.internal = internal;
  // The type is checked before the cast because only a DD_STATISTICS object has the unique member
  // read here; for other results s.unique keeps its earlier value.
  if (catalogInfoW && catalogInfoW->dictionaryType == DD_STATISTICS)
    s.unique = static_cast<BaseStatisticsInfoW*>(catalogInfoW)->unique;
  recordArguments<BaseStatisticsInfoW, BaseStatisticsInfo>(s.hook, this);
  return runHook(s.hook, this, &statisticsCursor);
}

// Either opens a cursor over the special rows or, through derive, leaves the result to the
// framework. On a failure derive isn't written.
int TestStatement::executeSpecial(uint16_t* derive) {
  TestDriverStatistics& s = indexScript();
  if (auto* info = static_cast<const BaseSpecialColumnsInfoW*>(catalogInfoW)) {
    s.identifierType = info->identifierType;
    s.nullable = info->nullable;
  }
  recordArguments<BaseSpecialColumnsInfoW, BaseSpecialColumnsInfo>(s.special, this);
  if (runHook(s.special, this, &specialCursor)) return 1;
  *derive = s.derive ? 1 : 0;
  // runHook may just have opened the cursor. It is closed again so that fetchRow and getData don't
  // send a derived result's calls to the index functions.
  if (s.derive) specialCursor = -1;
  return 0;
}

int TestStatement::indexFetchRow(uint16_t* status) {
  TestDriverStatistics& s = indexScript();
  // Both index queries share this function; an open special cursor is served ahead of the
  // statistics cursor, with its own pending count and rows.
  const bool special = specialCursor >= 0;
  TestDriverIndexHook& h = special ? s.special : s.hook;
  if (h.pendingFetches > 0) {
    h.pendingFetches--;
    stmtFlags |= AsyncPending;
    return 0;
  }
  stmtFlags &= ~AsyncPending;
  // A reference, so that the step below moves the statement's own cursor.
  int32_t& cursor = special ? specialCursor : statisticsCursor;
  // Limits the script's counts to 8 special rows and 16 statistics rows; a rowCount of 20 ends
  // after row 16.
  const int32_t count = special ? (s.specialRowCount < 8 ? s.specialRowCount : 8) : (s.rowCount < 16 ? s.rowCount : 16);
  if (cursor >= count) {
    *status = 1;
    return 0;
  }
  cursor++;
  *status = 0;
  return 0;
}

int TestStatement::indexGetData(uint16_t column, int16_t cType, BaseOutString* out) {
  TestDriverStatistics& s = indexScript();
  const bool special = specialCursor >= 0;
  // The cursor counts fetched rows, so row 1 is index 0. Before the first fetch the index is -1
  // and no row is read.
  const int32_t index = (special ? specialCursor : statisticsCursor) - 1;
  const TestDriverIndexRow* r = index < 0 ? nullptr : special ? &s.specialRows[index] : &s.rows[index];
  // Special columns have 8 result columns and statistics 13. A column outside that range or with
  // its null bit set gives null text; column 5 tests bit 4.
  const char* text =
      r && column >= 1 && column <= (special ? 8 : 13) && !(r->nulls & (1u << (column - 1))) ? r->columns[column - 1]
                                                                                              : nullptr;
  return serveScriptedValue(text, cType, out);
}
