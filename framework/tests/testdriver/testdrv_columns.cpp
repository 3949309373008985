// The test driver's columns query: the hook records the normalised
// arguments and opens a cursor over the script's column rows. The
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
TestDriverColumns& columnsScript() { return testDriverControl.columns; }

// Units from 0x80 up are stored as '?', so a surrogate pair leaves two of them. Text that doesn't
// fit is cut at size - 1 and still terminated; a null pointer is stored as "<null>", which keeps
// it apart from an empty string.
void record(char* out, size_t size, const unsigned short* text) {
  if (!text) {
    snprintf(out, size, "<null>");
    return;
  }
  size_t i = 0;
  for (; text[i] && i < size - 1; i++) out[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  out[i] = 0;
}

int32_t scriptedRows(const TestDriverColumns& s) { return s.rowCount < 16 ? s.rowCount : 16; }

// Column column (1-18) of row index; null for NULL.
const char* columnText(int32_t index, uint16_t column, char* scratch, size_t size) {
  const TestDriverColumns& s = columnsScript();
  if (index < scriptedRows(s)) {
    const TestDriverColumnRow& r = s.rows[index];
    // Bit column - 1 of nulls marks a NULL, so column 3 tests 0x4.
    return (r.nulls & (1u << (column - 1))) ? nullptr : r.columns[column - 1];
  }
  const int32_t n = index - scriptedRows(s);
  switch (column) {
    case 1:
      return "CAT";
    case 2:
      return "S";
    case 3:
      // Ten columns per table, with table numbers falling as rows advance: for 20 generated rows,
      // n 0 to 9 give T0000001 with C0 to C9, and n 10 to 19 give T0000000.
      snprintf(scratch, size, "T%07d", (s.generatedRows - 1 - n) / 10);
      return scratch;
    case 4:
      snprintf(scratch, size, "C%d", n % 10);
      return scratch;
    case 5:
      return "4";
    case 6:
      return "INTEGER";
    case 7:
      return "10";
    case 11:
      return "1";
    default:
      return nullptr;
  }
}
}  // namespace

int TestStatement::executeColumns() {
  TestDriverColumns& s = columnsScript();
  s.executeCount++;
  // Arguments are recorded on every call, pending ones included; without a wide info block the
  // earlier record stays.
  if (auto* info = static_cast<BaseColumnsInfoW*>(catalogInfoW)) {
    record(s.schemaValue, sizeof s.schemaValue, info->schemaValue);
    record(s.tableValue, sizeof s.tableValue, info->tableValue);
    record(s.columnPattern, sizeof s.columnPattern, info->columnPattern);
  }
  // Pending comes before failure: with pendingExecutes 2 and failExecute set, two calls return 0
  // with AsyncPending and the third reports the error.
  if (s.pendingExecutes > 0) {
    s.pendingExecutes--;
    stmtFlags |= AsyncPending;
    return 0;
  }
  stmtFlags &= ~AsyncPending;
  if (s.failExecute) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  // 0 means before the first row. columnsFetchRow advances the cursor first, so columnsGetData
  // reads row columnsCursor - 1 and needs a successful fetch before it.
  columnsCursor = 0;
  return 0;
}

int TestStatement::columnsFetchRow(uint16_t* status) {
  TestDriverColumns& s = columnsScript();
  if (s.pendingFetches > 0) {
    s.pendingFetches--;
    stmtFlags |= AsyncPending;
    return 0;
  }
  stmtFlags &= ~AsyncPending;
  // At the end the cursor stays put, so further fetches keep giving status 1. With 2 scripted and
  // 3 generated rows, the sixth fetch is the first to do so.
  if (columnsCursor >= scriptedRows(s) + s.generatedRows) {
    *status = 1;
    return 0;
  }
  columnsCursor++;
  *status = 0;
  return 0;
}

int TestStatement::columnsGetData(uint16_t column, int16_t cType, BaseOutString* out) {
  char scratch[32];
  const char* text = column >= 1 && column <= 18 ? columnText(columnsCursor - 1, column, scratch, sizeof scratch) : nullptr;
  return serveScriptedValue(text, cType, out);
}

void testDriverColumnsFromEnvironment() {
  const char* v = getenv(TD_ENV_COLUMN_ROWS);
  if (!v) return;
  TestDriverColumns& s = columnsScript();
  // Clears counters and pending or failure settings along with the rows; an unset variable leaves
  // the script as it was.
  memset(&s, 0, sizeof s);
  while (*v && s.rowCount < 16) {
    TestDriverColumnRow& r = s.rows[s.rowCount++];
    for (int column = 0; column < 18; column++) {
      size_t n = 0;
      while (v[n] && v[n] != ',' && v[n] != ';') n++;
      if (n)
        snprintf(r.columns[column], sizeof r.columns[column], "%.*s", static_cast<int>(n), v);
      else
        r.nulls |= 1u << column;
      v += n;
      if (*v == ',') {
        v++;
      } else {
        // A row may stop early, and its remaining columns become NULL. "A,,B;C" gives A, NULL, B
        // and fifteen NULLs, then a second row with C and seventeen NULLs.
        for (int rest = column + 1; rest < 18; rest++) r.nulls |= 1u << rest;
        break;
      }
    }
    if (*v == ';') v++;
  }
}
