// The test driver's privilege and key queries: each hook records the
// normalised arguments (UTF-16 or 8-bit, as the driver compiles) and opens
// a cursor over the script's rows. The arguments are data here; a real
// driver binds them or quotes them as literals.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "basecatalog.h"
#include "basestr.h"
#include "testdrv.h"

namespace {
TestDriverKeys& keysScript() { return testDriverControl.keys; }

// Turns an argument into text a test can compare. A null pointer is written as "<null>", which
// keeps it apart from an empty string; units of 0x80 and above become '?', and a long text is cut
// to leave room for the terminator.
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

// Shared by the four key and privilege queries. Pending and opened both return 0: AsyncPending and
// the cursor tell them apart. Counters and arguments are recorded on each call, so a query that
// pends twice counts three executions.
template <class Text>
int openKeys(TestStatement* st, int32_t kind, std::initializer_list<const Text*> values,
             std::initializer_list<const Text*> patterns) {
  TestDriverKeys& s = keysScript();
  s.executeCount++;
  // The unit size shows which form the query used: two bytes for UTF-16, one for 8-bit.
  if (sizeof(Text) == 2) s.wideExecutes++;
  s.kind = kind;
  // Queries pass different numbers of arguments, so the slots are cleared first. Otherwise a
  // three-value primary key query would still show the last three of a foreign key query's six.
  memset(s.values, 0, sizeof s.values);
  memset(s.patterns, 0, sizeof s.patterns);
  int i = 0;
  // The slot is the place in the caller's list; tests find an argument by that order.
  for (const Text* v : values) record(s.values[i++], sizeof s.values[0], v);
  i = 0;
  for (const Text* p : patterns) record(s.patterns[i++], sizeof s.patterns[0], p);
  if (s.pendingExecutes > 0) {
    s.pendingExecutes--;
    st->stmtFlags |= BaseStatement::AsyncPending;
    return 0;
  }
  st->stmtFlags &= ~BaseStatement::AsyncPending;
  // 0 opens the cursor before the first row, and from then on fetchRow and getData send this
  // statement's calls to the keys functions.
  st->keysCursor = 0;
  return 0;
}

// Never more than the 12 rows that testDriverAddKeyRow can store, whatever rowCount says.
int32_t scriptedRows(const TestDriverKeys& s) { return s.rowCount < 12 ? s.rowCount : 12; }
}  // namespace

// The capability picks which argument object is read, UTF-16 or 8-bit. The column arrives both as
// a value and as a pattern; catalog, schema and table only as values.
int TestStatement::executeColPriv() {
  if (connection->hasCap(capUnicodeCompile)) {
    auto* i = static_cast<BaseColumnPrivilegesInfoW*>(catalogInfoW);
    return openKeys<unsigned short>(this, i->dictionaryType, {i->catalogValue, i->schemaValue, i->tableValue, i->columnValue},
                                    {i->columnPattern});
  }
  auto* i = static_cast<BaseColumnPrivilegesInfo*>(catalogInfo);
  return openKeys<unsigned char>(this, i->dictionaryType, {i->catalogValue, i->schemaValue, i->tableValue, i->columnValue},
                                 {i->columnPattern});
}

// Schema and table are recorded as values and as patterns, the catalog as a value only.
int TestStatement::executeTablePriv() {
  if (connection->hasCap(capUnicodeCompile)) {
    auto* i = static_cast<BaseTablePrivilegesInfoW*>(catalogInfoW);
    return openKeys<unsigned short>(this, i->dictionaryType, {i->catalogValue, i->schemaValue, i->tableValue},
                                    {i->schemaPattern, i->tablePattern});
  }
  auto* i = static_cast<BaseTablePrivilegesInfo*>(catalogInfo);
  return openKeys<unsigned char>(this, i->dictionaryType, {i->catalogValue, i->schemaValue, i->tableValue},
                                 {i->schemaPattern, i->tablePattern});
}

// No argument is a pattern here, so the pattern slots stay cleared.
int TestStatement::executePrimary() {
  if (connection->hasCap(capUnicodeCompile)) {
    auto* i = static_cast<BasePrimaryKeysInfoW*>(catalogInfoW);
    return openKeys<unsigned short>(this, i->dictionaryType, {i->catalogValue, i->schemaValue, i->tableValue}, {});
  }
  auto* i = static_cast<BasePrimaryKeysInfo*>(catalogInfo);
  return openKeys<unsigned char>(this, i->dictionaryType, {i->catalogValue, i->schemaValue, i->tableValue}, {});
}

// Slots 0 to 2 hold the primary key side and 3 to 5 the foreign key side, each in the order
// catalog, schema, table.
int TestStatement::executeForeign() {
  if (connection->hasCap(capUnicodeCompile)) {
    auto* i = static_cast<BaseForeignKeysInfoW*>(catalogInfoW);
    return openKeys<unsigned short>(this, i->dictionaryType,
                                    {i->pkCatalogValue, i->pkSchemaValue, i->pkTableValue, i->fkCatalogValue,
                                     i->fkSchemaValue, i->fkTableValue},
                                    {});
  }
  auto* i = static_cast<BaseForeignKeysInfo*>(catalogInfo);
  return openKeys<unsigned char>(this, i->dictionaryType,
                                 {i->pkCatalogValue, i->pkSchemaValue, i->pkTableValue, i->fkCatalogValue,
                                  i->fkSchemaValue, i->fkTableValue},
                                 {});
}

// Appends one row; a null pointer in the list marks that column null. Columns past the end of the
// list stay empty text, not null.
void testDriverAddKeyRow(TestDriverKeys& keys, std::initializer_list<const char*> columns) {
  // Rows past the twelfth are dropped without a sign to the caller.
  if (keys.rowCount >= 12) return;
  TestDriverKeyRow& r = keys.rows[keys.rowCount++];
  r = TestDriverKeyRow{};
  int i = 0;
  for (const char* text : columns) {
    if (text)
      snprintf(r.columns[i], sizeof r.columns[i], "%s", text);
    else
      r.nulls |= 1u << i;
    i++;
  }
}

int TestStatement::keysFetchRow(uint16_t* status) {
  TestDriverKeys& s = keysScript();
  // All pending answers come before the next row: with pendingFetches at 2, the third call moves
  // the cursor.
  if (s.pendingFetches > 0) {
    s.pendingFetches--;
    stmtFlags |= AsyncPending;
    return 0;
  }
  stmtFlags &= ~AsyncPending;
  // At the end the cursor stays on the last row, so another fetch reports the end again.
  if (keysCursor >= scriptedRows(s)) {
    *status = 1;
    return 0;
  }
  keysCursor++;
  *status = 0;
  return 0;
}

int TestStatement::keysGetData(uint16_t column, int16_t cType, BaseOutString* out) {
  const TestDriverKeys& s = keysScript();
  // The cursor counts fetched rows, so row 1 is rows[0], and a cursor of 0 has no current row.
  const TestDriverKeyRow* r = keysCursor >= 1 && keysCursor <= scriptedRows(s) ? &s.rows[keysCursor - 1] : nullptr;
  // Null text stands for no row, a column outside 1 to 14, or a null bit. Column 3 tests bit 2, as
  // testDriverAddKeyRow set it.
  const char* text = r && column >= 1 && column <= 14 && !(r->nulls & (1u << (column - 1))) ? r->columns[column - 1]
                                                                                           : nullptr;
  return serveScriptedValue(text, cType, out);
}

