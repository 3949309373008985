// The test driver's catalog queries: the execute hooks record what the
// framework handed them and open a cursor over the script's rows, which
// fetchRow and getData then serve.
//
// Hook contract: the normalised search arguments (value and pattern copies)
// and the TableType text reach a driver as data. A real driver must bind
// them as parameters or quote them as SQL literals itself; the framework's
// escape handling is LIKE-pattern logic, not SQL escaping. This driver runs
// no SQL: it only records them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "basecatalog.h"
#include "baseerr.h"
#include "basestr.h"
#include "testdrv.h"

namespace {
TestDriverCatalog& catalogScript() { return testDriverControl.catalog; }

void recordText(char* out, size_t size, const unsigned short* text) {
  if (!text) {
    snprintf(out, size, "<null>");
    return;
  }
  size_t i = 0;
  for (; text[i] && i < size - 1; i++) out[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  out[i] = 0;
}

void recordText(char* out, size_t size, const unsigned char* text) {
  if (!text) {
    snprintf(out, size, "<null>");
    return;
  }
  snprintf(out, size, "%s", reinterpret_cast<const char*>(text));
}

template <class Info>
void recordArguments(TestDriverCatalog& s, const Info* info) {
  recordText(s.catalogValue, sizeof s.catalogValue, info->catalogValue);
  recordText(s.schemaValue, sizeof s.schemaValue, info->schemaValue);
  recordText(s.tableValue, sizeof s.tableValue, info->tableValue);
  recordText(s.catalogPattern, sizeof s.catalogPattern, info->catalogPattern);
  recordText(s.schemaPattern, sizeof s.schemaPattern, info->schemaPattern);
  recordText(s.tablePattern, sizeof s.tablePattern, info->tablePattern);
  s.listKind = info->listKind;
}

// Pending, failing or opening the cursor, as the script says.
int openCatalogCursor(TestStatement* st) {
  TestDriverCatalog& s = catalogScript();
  s.executeCount++;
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
  st->catalogCursor = 0;
  return 0;
}

// Column column (1-5) of row index (table rows first, then made-up rows);
// null for NULL.
const char* columnText(int32_t index, uint16_t column, char* scratch, size_t size) {
  const TestDriverCatalog& s = catalogScript();
  const int32_t scripted = s.rowCount < 16 ? s.rowCount : 16;
  if (index < scripted) {
    const TestDriverCatalogRow& r = s.rows[index];
    return (r.nulls & (1u << (column - 1))) ? nullptr : r.columns[column - 1];
  }
  const int32_t n = index - scripted;
  switch (column) {
    case 1:
      return "CAT";
    case 2:
      snprintf(scratch, size, "S%d", n % 10);
      return scratch;
    case 3:
      snprintf(scratch, size, "T%07d", s.generatedRows - n);
      return scratch;
    case 4:
      return "TABLE";
    default:
      return nullptr;
  }
}
}  // namespace

int TestStatement::executeTablesW(BaseInStringW* tableTypes) {
  TestDriverCatalog& s = catalogScript();
  s.wideExecutes++;
  auto* info = static_cast<BaseTablesInfoW*>(catalogInfoW);
  recordArguments(s, info);
  recordText(s.tableTypes, sizeof s.tableTypes, tableTypes->callerText ? tableTypes->asCStr(0) : nullptr);
  if (openCatalogCursor(this)) return 1;
  info->tableTypes = static_cast<uint16_t>(info->tableTypes | s.setTypes);
  s.typeBits = info->tableTypes;
  return 0;
}

int TestStatement::executeTables(BaseInString* tableTypes) {
  TestDriverCatalog& s = catalogScript();
  auto* info = static_cast<BaseTablesInfo*>(catalogInfo);
  recordArguments(s, info);
  recordText(s.tableTypes, sizeof s.tableTypes, tableTypes->callerText ? tableTypes->asCStr(0) : nullptr);
  if (openCatalogCursor(this)) return 1;
  uint8_t bits[2];
  baseTableTypesTo8(s.setTypes, bits);
  info->tableTypes[0] = static_cast<uint8_t>(info->tableTypes[0] | bits[0]);
  info->tableTypes[1] = static_cast<uint8_t>(info->tableTypes[1] | bits[1]);
  s.typeBits = baseTableTypesFrom8(info->tableTypes);
  return 0;
}

int TestStatement::catalogFetchRow(uint16_t* status) {
  TestDriverCatalog& s = catalogScript();
  s.fetchCount++;
  if (s.pendingFetches > 0) {
    s.pendingFetches--;
    stmtFlags |= AsyncPending;
    return 0;
  }
  stmtFlags &= ~AsyncPending;
  const int32_t total = (s.rowCount < 16 ? s.rowCount : 16) + s.generatedRows;
  if (catalogCursor >= total) {
    *status = 1;
    return 0;
  }
  catalogCursor++;
  *status = 0;
  return 0;
}

// A scripted catalog value (null: SQL NULL) as cType: numbers parsed,
// wide text only when the read asks for UTF-16.
int TestStatement::serveScriptedValue(const char* text, int16_t cType, BaseOutString* out) {
  if (!text) return out->setNull(cType == SQL_C_WCHAR ? 2 : cType == SQL_C_CHAR ? 1 : 0);
  const size_t n = strlen(text);
  if (cType == SQL_C_SLONG) {
    const int32_t value = static_cast<int32_t>(strtol(text, nullptr, 10));
    out->setValue(&value, sizeof value, 0, 0);
    return 0;
  }
  if (cType == SQL_C_SSHORT) {
    const int16_t value = static_cast<int16_t>(strtol(text, nullptr, 10));
    out->setValue(&value, sizeof value, 0, 0);
    return 0;
  }
  const int32_t wide = wideCodePage();
  if (cType == SQL_C_WCHAR && wide == 1014) {
    unsigned short units[64];
    const size_t count = n < 64 ? n : 64;
    for (size_t i = 0; i < count; i++) units[i] = static_cast<unsigned char>(text[i]);
    out->setValue(units, static_cast<uint32_t>(count * 2), 1, 2);
    return 0;
  }
  out->setValue(text, static_cast<uint32_t>(n), 1, 1);
  return 0;
}

int TestStatement::catalogGetData(uint16_t column, int16_t cType, BaseOutString* out) {
  TestDriverCatalog& s = catalogScript();
  s.connectionWideCodePage = connection->appStringCodePage;
  char scratch[32];
  const char* text = column >= 1 && column <= 5 ? columnText(catalogCursor - 1, column, scratch, sizeof scratch) : nullptr;
  return serveScriptedValue(text, cType, out);
}

void testDriverCatalogFromEnvironment() {
  const char* v = getenv(TD_ENV_CATALOG_ROWS);
  if (!v) return;
  TestDriverCatalog& s = catalogScript();
  memset(&s, 0, sizeof s);
  while (*v && s.rowCount < 16) {
    TestDriverCatalogRow& r = s.rows[s.rowCount++];
    for (int column = 0; column < 5; column++) {
      size_t n = 0;
      while (v[n] && v[n] != ',' && v[n] != ';') n++;
      if (!n) r.nulls |= 1u << column;
      snprintf(r.columns[column], sizeof r.columns[column], "%.*s", static_cast<int>(n), v);
      v += n;
      if (*v != ',') {
        for (int rest = column + 1; rest < 5; rest++) r.nulls |= 1u << rest;
        break;
      }
      v++;
    }
    if (*v == ';') v++;
  }
}
