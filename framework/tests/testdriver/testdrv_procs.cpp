// The test driver's procedure queries: the hooks record the normalised
// arguments and open a cursor over the script's procedure rows. The
// arguments are data here; a real driver binds them or quotes them as
// literals.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "basecatalog.h"
#include "baseerr.h"
#include "basestr.h"
#include "testdrv.h"

namespace {
TestDriverProcs& procsScript() { return testDriverControl.procs; }

// Null is written as "<null>" to keep it apart from empty text. Units from 0x80 up become '?',
// since the record is 8-bit.
void record(char* out, size_t size, const unsigned short* text) {
  if (!text) {
    snprintf(out, size, "<null>");
    return;
  }
  size_t i = 0;
  for (; text[i] && i < size - 1; i++) out[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  out[i] = 0;
}

// The 8-bit form copies bytes as they are, cut to the buffer, so unlike the UTF-16 form it keeps
// those from 0x80 up.
void record(char* out, size_t size, const unsigned char* text) {
  if (!text) {
    snprintf(out, size, "<null>");
    return;
  }
  snprintf(out, size, "%s", reinterpret_cast<const char*>(text));
}

// Fetching and reading both use this limit, so neither goes past row 12.
int32_t scriptedRows(const TestDriverProcs& s) { return s.rowCount < 12 ? s.rowCount : 12; }

// The arguments of whichever result object is current (UTF-16 or 8-bit).
template <class Info>
void recordArguments(TestDriverProcs& s, const Info* info) {
  // Both forms of both queries name these five members alike; the overloads of record choose by
  // the member's text type.
  record(s.catalogValue, sizeof s.catalogValue, info->catalogValue);
  record(s.schemaValue, sizeof s.schemaValue, info->schemaValue);
  record(s.procedureValue, sizeof s.procedureValue, info->procedureValue);
  record(s.schemaPattern, sizeof s.schemaPattern, info->schemaPattern);
  record(s.procedurePattern, sizeof s.procedurePattern, info->procedurePattern);
}

// The last step of both procedure queries, run after the arguments are recorded. Each call counts,
// pending ones too.
int openProcsCursor(TestStatement* st) {
  TestDriverProcs& s = procsScript();
  s.executeCount++;
  // Pending comes before failure: with one pending execution and failExecute set, the first call
  // returns 0 with AsyncPending and the second returns the error.
  if (s.pendingExecutes > 0) {
    s.pendingExecutes--;
    st->stmtFlags |= BaseStatement::AsyncPending;
    return 0;
  }
  st->stmtFlags &= ~BaseStatement::AsyncPending;
  if (s.failExecute) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  // Opened before the first row; procsFetchRow moves it to 1. A cursor of 0 or more also directs
  // fetchRow and getData to the procs functions.
  st->procsCursor = 0;
  return 0;
}
}  // namespace

// The capability picks the argument object. If it is null, the texts recorded before stay and the
// cursor is opened all the same.
int TestStatement::executeProcedures() {
  TestDriverProcs& s = procsScript();
  if (connection->hasCap(capUnicodeCompile)) {
    s.wideExecutes++;
    if (auto* info = static_cast<BaseProceduresInfoW*>(catalogInfoW)) recordArguments(s, info);
  } else if (auto* info = static_cast<BaseProceduresInfo*>(catalogInfo)) {
    recordArguments(s, info);
  }
  return openProcsCursor(this);
}

// Works as executeProcedures does, with the column pattern recorded in addition. That text is
// written only here, so a later executeProcedures leaves it standing.
int TestStatement::executeProcCols() {
  TestDriverProcs& s = procsScript();
  if (connection->hasCap(capUnicodeCompile)) {
    s.wideExecutes++;
    if (auto* info = static_cast<BaseProcedureColumnsInfoW*>(catalogInfoW)) {
      recordArguments(s, info);
      record(s.columnPattern, sizeof s.columnPattern, info->columnPattern);
    }
  } else if (auto* info = static_cast<BaseProcedureColumnsInfo*>(catalogInfo)) {
    recordArguments(s, info);
    record(s.columnPattern, sizeof s.columnPattern, info->columnPattern);
  }
  return openProcsCursor(this);
}

int TestStatement::procsFetchRow(uint16_t* status) {
  TestDriverProcs& s = procsScript();
  // fetchPended lets one pending answer stand before each row, not all of them before the first.
  // With pendingFetches at 2 the calls give pending, row 1, pending, row 2, then row 3 at once.
  if (s.pendingFetches > 0 && !s.fetchPended) {
    s.pendingFetches--;
    s.fetchPended = 1;
    stmtFlags |= AsyncPending;
    return 0;
  }
  s.fetchPended = 0;
  stmtFlags &= ~AsyncPending;
  // The cursor isn't moved at the end, so the end is reported again on each further fetch.
  if (procsCursor >= scriptedRows(s)) {
    *status = 1;
    return 0;
  }
  procsCursor++;
  *status = 0;
  return 0;
}

int TestStatement::procsGetData(uint16_t column, int16_t cType, BaseOutString* out) {
  const TestDriverProcs& s = procsScript();
  const char* text = nullptr;
  // Before the first fetch the cursor is 0 and no row is current; the text then stays null, as it
  // does for a column outside 1 to 19.
  if (column >= 1 && column <= 19 && procsCursor >= 1 && procsCursor <= scriptedRows(s)) {
    const TestDriverProcRow& r = s.rows[procsCursor - 1];
    // Bit 0 belongs to column 1, so column 19 tests bit 18.
    if (!(r.nulls & (1u << (column - 1)))) text = r.columns[column - 1];
  }
  return serveScriptedValue(text, cType, out);
}

// Only sets the flags; a flag already on the statement stays when the script doesn't ask for it.
void testDriverProcFlags(BaseStatement* st) {
  const TestDriverProcs& s = procsScript();
  if (s.emulateLiterals) st->stmtFlags |= BaseStatement::EmulateLiteralProc;
  if (s.describeProcedures) st->stmtFlags |= BaseStatement::DescribeProcCall;
}
