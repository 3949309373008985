// The test driver's statement over 1,000,000 scripted rows of INTEGER and
// VARCHAR(20), the framework emulating static cursors, for the benchmarks.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "basecaps.h"
#include "testdrv.h"

namespace {

const uint32_t kRows = 1000000;
const uint32_t kEmulatedStaticMask = 0xff0000;

// A statement of the test driver over kRows scripted rows, its two columns
// bound; the spools in a private directory.
class ScriptedRows {
 public:
  // Each failing step returns early and leaves ready false, so callers test ready before using
  // statement; the destructor releases whatever was built by then. The script lives in the global
  // testDriverControl, which a second live instance would overwrite.
  explicit ScriptedRows(uint32_t cursorType) {
    char tmpl[] = "/tmp/wdstaticbench.XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    // This changes the whole process and outlasts the object: a path meant for the caller's own
    // directory has to be read from ZU_TMPDIR before the first instance exists.
    setenv("ZU_TMPDIR", dir_.c_str(), 1);
    testDriverReset();
    // The driver's call and row counts are for the tests, not the figures.
    testDriverControl.uncounted = 1;
    testDriverControl.statement = TestDriverStatement{};
    testDriverControl.rows = TestDriverRows{};
    TestDriverResult& result = testDriverControl.statement.result;
    result.describe = 1;
    result.count = 2;
    const struct {
      const char* name;
      int16_t type;
      int16_t size;
    } kColumns[] = {{"ID", SQL_INTEGER, 10}, {"NAME", SQL_VARCHAR, 20}};
    for (int i = 0; i < 2; i++) {
      TestDriverColumn& c = result.columns[i];
      c = TestDriverColumn{};
      snprintf(c.name, sizeof c.name, "%s", kColumns[i].name);
      c.type = kColumns[i].type;
      c.length = c.precision = kColumns[i].size;
      c.nullable = SQL_NULLABLE;
    }
    TestDriverRows& rows = testDriverControl.rows;
    rows.enabled = 1;
    rows.rowCount = kRows;
    rows.columns[0].kind = TD_VALUE_INTEGER;
    rows.columns[1].kind = TD_VALUE_TEXT;
    snprintf(rows.columns[1].text, sizeof rows.columns[1].text, "name");
    rows.columns[1].numbered = 1;
    testDriverControl.statement.executeColumns = 2;
    testDriverControl.statement.rowCount = kRows;
    if (BaseEnv::allocate(TD_DRIVER_NUMBER, "wdbasebench", &env) != SQL_SUCCESS) return;
    connection = new TestConnection(env);
    connection->driverFlags |= BASE_CAP_UNICODE_COMPILE;
    connection->setCap(capStaticCursorEmulation, true);
    connection->cursorCapabilities[BASE_CURSOR_STATIC] = kEmulatedStaticMask;
    if (testDriverAllocScripted(connection, &statement) != SQL_SUCCESS) return;
    statement->options.cursorType = cursorType;
    // The bindings hold addresses of this object's members, so a fetch writes straight into id and
    // name, and the object must stay where it is while they are bound.
    if (statement->SQLBindCol(1, SQL_C_SLONG, &id, 0, &idLength) != SQL_SUCCESS ||
        statement->SQLBindCol(2, SQL_C_CHAR, name, sizeof name, &nameLength) != SQL_SUCCESS)
      return;
    ready = true;
  }
  // Teardown runs in reverse of construction: statement, connection, environment. The directory
  // goes last because rmdir removes only an empty one.
  ~ScriptedRows() {
    if (statement) testDriverFreeStatement(statement);
    delete connection;
    if (env) BaseEnv::release(env);
    testDriverControl.rows = TestDriverRows{};
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  // Closing the previous cursor first lets one statement be executed repeatedly; SQL_CLOSE keeps
  // the column bindings. Anything but SQL_SUCCESS, even SQL_SUCCESS_WITH_INFO, counts as failure.
  bool execute() {
    static const unsigned short kText[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', 'I', 'D', ',', ' ', 'N', 'A',
                                           'M', 'E', ' ', 'F', 'R', 'O', 'M', ' ', 'T', 0};
    statement->SQLFreeStmt(SQL_CLOSE);
    return statement->SQLExecDirectW(kText, SQL_NTS) == SQL_SUCCESS;
  }

  BaseEnv* env = nullptr;
  TestConnection* connection = nullptr;
  BaseStatement* statement = nullptr;
  int32_t id = 0;
  // Twenty characters of VARCHAR(20) plus the terminating null.
  char name[21] = {};
  SQLLEN idLength = 0, nameLength = 0;
  bool ready = false;

 private:
  // Stays empty when mkdtemp fails, which tells the destructor there is nothing to remove.
  std::string dir_;
};

}  // namespace
