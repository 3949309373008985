/*
 * Gives the framework a connection whose hooks answer from testDriverControl, the control data a
 * test fills in, and fall back to fixed answers or the framework's own. Several hooks also count
 * their calls there, so a test can check what was reached. A connection is made by
 * testDriverAllocConnection, connects through connectInit and connectLogon, and ends in
 * testDriverFreeConnection. The constructor copies the threading model, flags and capabilities, so
 * these must be scripted before the allocation; the scripts behind the pointers are read at each
 * call and can change later.
 */
#include "testdrv.h"

#include <cstdio>
#include <cstring>

#include "baseerr.h"
#include "zumemory.h"

// The script and threading model here are the same values testDriverReset assigns. Change both
// together, or a reset copy no longer starts like a fresh one.
TestDriverControl testDriverControl = {{0, 0, 0, 0, 0, -1, 0}, BASE_THREAD_PER_CONNECTION, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, 0};

// The increment is atomic because connections on different threads share the counters. Relaxed
// order is enough for a plain total; it orders no other data. A nonzero uncounted suspends the
// counting.
void testDriverRecord(TestDriverCall call) {
  if (!testDriverControl.uncounted) __atomic_add_fetch(&testDriverControl.calls[call], 1, __ATOMIC_RELAXED);
}

// As the control data of a freshly loaded copy.
void testDriverReset(TestDriverControl& c) {
  // Assigned by value, not cleared with memset like the members below, because one member starts
  // at -1 and zero would be a real setting.
  c.script = TestDriverScript{0, 0, 0, 0, 0, -1, 0};
  c.threadingModel = BASE_THREAD_PER_CONNECTION;
  memset(c.calls, 0, sizeof c.calls);
  memset(&c.texts, 0, sizeof c.texts);
  memset(&c.connect, 0, sizeof c.connect);
  memset(&c.statement, 0, sizeof c.statement);
  memset(&c.escapes, 0, sizeof c.escapes);
  memset(&c.txn, 0, sizeof c.txn);
  // The cancel latch has its own reset, and no execution may be waiting at it when this runs.
  testDriverResetCancel(c.cancel);
  memset(&c.catalog, 0, sizeof c.catalog);
  memset(&c.columns, 0, sizeof c.columns);
  memset(&c.rows, 0, sizeof c.rows);
  memset(&c.typeInfo, 0, sizeof c.typeInfo);
  memset(&c.keys, 0, sizeof c.keys);
  memset(&c.procs, 0, sizeof c.procs);
  memset(&c.statistics, 0, sizeof c.statistics);
  memset(&c.setPos, 0, sizeof c.setPos);
  c.uncounted = 0;
}

// Resets this copy only. A module the manager loaded has its own control data, which a test passes
// to the other overload.
void testDriverReset() { testDriverReset(testDriverControl); }

// The number of entries is repeated in the constructor's browseTableCount and in the extern
// declaration, so a new entry needs all three changed.
const BrowseEntry testDriverBrowseTable[3] = {
    {reinterpret_cast<const unsigned short*>(u"HostName"), 1, BrowseEntry::Text, nullptr, nullptr, 64,
     reinterpret_cast<const unsigned short*>(u"HOST"), 1, 0},
    {reinterpret_cast<const unsigned short*>(u"Mode"), 2, BrowseEntry::Choice, reinterpret_cast<const unsigned short*>(u"a,b"),
     nullptr, 8, reinterpret_cast<const unsigned short*>(u"MD"), 1, 1},
    {reinterpret_cast<const unsigned short*>(u"Database"), 3, BrowseEntry::Text, nullptr, nullptr, 64,
     reinterpret_cast<const unsigned short*>(u"DB"), 2, 0}};

// isFunctionSupported searches this list from end to end, so the order is free. An exported
// function left out here is reported as unsupported.
const uint16_t testDriverFunctions[] = {
    SQL_API_SQLALLOCHANDLE,    SQL_API_SQLFREEHANDLE,      SQL_API_SQLGETENVATTR,     SQL_API_SQLSETENVATTR,
    SQL_API_SQLCONNECT,        SQL_API_SQLDRIVERCONNECT,   SQL_API_SQLBROWSECONNECT,  SQL_API_SQLDISCONNECT,
    SQL_API_SQLGETCONNECTATTR, SQL_API_SQLGETDIAGREC,      SQL_API_SQLGETDIAGFIELD,   SQL_API_SQLGETFUNCTIONS,
    SQL_API_SQLNATIVESQL,      SQL_API_SQLGETINFO,         SQL_API_SQLSETCONNECTATTR, SQL_API_SQLENDTRAN,
    SQL_API_SQLGETSTMTATTR,    SQL_API_SQLSETSTMTATTR,     SQL_API_SQLSETSCROLLOPTIONS, SQL_API_SQLCOPYDESC,
    SQL_API_SQLGETCURSORNAME,  SQL_API_SQLSETCURSORNAME,   SQL_API_SQLFREESTMT,       SQL_API_SQLCLOSECURSOR,
    SQL_API_SQLCANCEL,         SQL_API_SQLPREPARE,         SQL_API_SQLEXECUTE,        SQL_API_SQLEXECDIRECT,
    SQL_API_SQLROWCOUNT,       SQL_API_SQLMORERESULTS,     SQL_API_SQLBINDCOL,        SQL_API_SQLNUMRESULTCOLS,
    SQL_API_SQLDESCRIBECOL,    SQL_API_SQLCOLATTRIBUTE,    SQL_API_SQLGETDESCFIELD,   SQL_API_SQLSETDESCFIELD,
    SQL_API_SQLGETDESCREC,     SQL_API_SQLSETDESCREC,
    SQL_API_SQLNUMPARAMS,      SQL_API_SQLBINDPARAMETER,   SQL_API_SQLDESCRIBEPARAM,  SQL_API_SQLPARAMDATA,
    SQL_API_SQLPUTDATA,
    SQL_API_SQLTABLES,
    SQL_API_SQLCOLUMNS,
    SQL_API_SQLGETTYPEINFO,
    SQL_API_SQLCOLUMNPRIVILEGES,
    SQL_API_SQLTABLEPRIVILEGES,
    SQL_API_SQLPRIMARYKEYS,
    SQL_API_SQLFOREIGNKEYS,
    SQL_API_SQLPROCEDURES,
    SQL_API_SQLPROCEDURECOLUMNS,
    SQL_API_SQLSTATISTICS,
    SQL_API_SQLSPECIALCOLUMNS,
    SQL_API_SQLSETPOS,
    SQL_API_SQLBULKOPERATIONS,
    SQL_API_SQLFETCH,          SQL_API_SQLFETCHSCROLL,     SQL_API_SQLEXTENDEDFETCH,  SQL_API_SQLGETDATA};
const unsigned testDriverFunctionCount = sizeof testDriverFunctions / sizeof testDriverFunctions[0];

namespace {
// Every info type the connect flow reads comes from getAskedForInfo, and
// the ones the tests script; SQL_KEYWORDS is a list of texts.
const unsigned short kDriverVersion[] = {'0', '1', '.', '0', '0', '.', '0', '0', '0', '0', 0};
// The separating comma is part of the first text, and the null closes the array.
const char* const kKeywords[] = {"ALPHA,", "BETA", nullptr};
// Rows stand in ascending order of info type; put a new one in its place. The 0 in a
// BASE_INFO_ASK_DRIVER row is only a filler, since getAskedForInfo supplies both value and kind.
const BaseInfoRow kInfoRows[] = {
    {SQL_DRIVER_VER, reinterpret_cast<uintptr_t>(kDriverVersion), BASE_INFO_TEXT},
    {SQL_SEARCH_PATTERN_ESCAPE, 0, BASE_INFO_ASK_DRIVER},
    {SQL_DBMS_NAME, 0, BASE_INFO_ASK_DRIVER},
    {SQL_CURSOR_COMMIT_BEHAVIOR, 0, BASE_INFO_ASK_DRIVER},
    {SQL_CURSOR_ROLLBACK_BEHAVIOR, 0, BASE_INFO_ASK_DRIVER},
    {SQL_DATA_SOURCE_READ_ONLY, 0, BASE_INFO_ASK_DRIVER},
    {SQL_DEFAULT_TXN_ISOLATION, 0, BASE_INFO_ASK_DRIVER},
    {SQL_IDENTIFIER_CASE, 0, BASE_INFO_ASK_DRIVER},
    {SQL_IDENTIFIER_QUOTE_CHAR, 0, BASE_INFO_ASK_DRIVER},
    {SQL_MAX_SCHEMA_NAME_LEN, 0, BASE_INFO_ASK_DRIVER},
    {SQL_MAX_PROCEDURE_NAME_LEN, 0, BASE_INFO_ASK_DRIVER},
    {SQL_MAX_CATALOG_NAME_LEN, 0, BASE_INFO_ASK_DRIVER},
    {SQL_MAX_TABLE_NAME_LEN, 0, BASE_INFO_ASK_DRIVER},
    {SQL_MULT_RESULT_SETS, 0, BASE_INFO_ASK_DRIVER},
    {SQL_OUTER_JOINS, 0, BASE_INFO_ASK_DRIVER},
    {SQL_SCROLL_CONCURRENCY, 0, BASE_INFO_ASK_DRIVER},
    {SQL_SCROLL_OPTIONS, 0, BASE_INFO_ASK_DRIVER},
    {SQL_TXN_ISOLATION_OPTION, 0, BASE_INFO_ASK_DRIVER},
    {SQL_GETDATA_EXTENSIONS, 0, BASE_INFO_ASK_DRIVER},
    {SQL_FILE_USAGE, 0, BASE_INFO_ASK_DRIVER},
    {SQL_KEYWORDS, reinterpret_cast<uintptr_t>(kKeywords), BASE_INFO_TEXT_LIST},
    {SQL_QUOTED_IDENTIFIER_CASE, 0, BASE_INFO_ASK_DRIVER},
    {SQL_MAX_CHAR_LITERAL_LEN, 0, BASE_INFO_ASK_DRIVER},
    {SQL_NEED_LONG_DATA_LEN, 0, BASE_INFO_ASK_DRIVER},
    {SQL_MAX_BINARY_LITERAL_LEN, 0, BASE_INFO_ASK_DRIVER},
    {SQL_DYNAMIC_CURSOR_ATTRIBUTES1, 0, BASE_INFO_ASK_DRIVER},
    {SQL_DYNAMIC_CURSOR_ATTRIBUTES2, 0, BASE_INFO_ASK_DRIVER},
    {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, 0, BASE_INFO_ASK_DRIVER},
    {SQL_KEYSET_CURSOR_ATTRIBUTES1, 0, BASE_INFO_ASK_DRIVER},
    {SQL_KEYSET_CURSOR_ATTRIBUTES2, 0, BASE_INFO_ASK_DRIVER},
    {SQL_STATIC_CURSOR_ATTRIBUTES1, 0, BASE_INFO_ASK_DRIVER},
    {SQL_STATIC_CURSOR_ATTRIBUTES2, 0, BASE_INFO_ASK_DRIVER}};
const BaseInfoType kInfoTable = {sizeof kInfoRows / sizeof kInfoRows[0], nullptr, kInfoRows};

// Widens an 8-bit text to 16-bit units in a new block that the caller must free. "N" takes two
// units, the letter and the zero. Returns null, with the memory error already recorded, when the
// allocation fails.
unsigned short* newText(const char* text) {
  size_t n = strlen(text);
  unsigned short* out = static_cast<unsigned short*>(ramMalloc((n + 1) * sizeof(unsigned short)));
  if (!out) {
    ramAddMemoryError();
    return nullptr;
  }
  // The cast to unsigned char prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
  // Running to i equal to n copies the terminator too.
  for (size_t i = 0; i <= n; i++) out[i] = static_cast<unsigned char>(text[i]);
  return out;
}

// The scripted text of a resource, or null.
const char* scriptedResource(uint16_t id) {
  const char* t = nullptr;
  if (id == BASE_RES_DRIVER_NAME) t = testDriverControl.texts.driverName;
  if (id == BASE_RES_DRIVER_NAME_ALT) t = testDriverControl.texts.driverNameAlt;
  // An empty text counts as unscripted, which is what a reset leaves behind, so the caller goes on
  // to the framework's text.
  return t && *t ? t : nullptr;
}

}  // namespace

TestConnection::TestConnection(BaseEnv* owner) : BaseConnection(owner) {
  threadingModel = testDriverControl.threadingModel;
  driverTextEncoding = BASE_TEXT_UTF8;
  // Flags and capabilities are ORed in: a script can add to what the base class set but cannot
  // take anything away.
  driverFlags |= testDriverControl.connect.driverFlags;
  capabilities |= testDriverControl.connect.capabilities;
  infoTable = &kInfoTable;
  browseTable = testDriverBrowseTable;
  browseTableCount = 3;
  typeInfoTable = testDriverTypeTable(&typeInfoCount);
}

// The 8-bit and the wide variant count under the same call, so a test's expected number does not
// depend on which one the framework chose.
int TestConnection::connectInit(ZuValueParser* parser) {
  testDriverRecord(TD_CONNECT_INIT);
  return readServerKeys(parser);
}

int TestConnection::connectInitW(ZuValueParserW* parser) {
  testDriverRecord(TD_CONNECT_INIT);
  return readServerKeys(parser);
}

// The first script that applies decides: a scripted attempt, then a native error, then a plain
// ODBC error, else success.
int TestConnection::connectLogon() {
  testDriverRecord(TD_LOGON);
  // Recorded before any result is chosen, so a failing logon leaves its code page for the test as
  // well.
  connectScript->lastAppCodePage = appCodePage;
  connectScript->lastAppCodePageMaxBytes = appCodePageMaxBytes;
  // A negative result means no attempt is scripted; 0 and above is the logon's result as it
  // stands.
  int scripted = scriptedAttempt();
  if (scripted >= 0) return scripted;
  const TestDriverTexts& t = testDriverControl.texts;
  if (t.connectNative) {
    ZUSIZE_T n = strlen(t.serverName);
    // Cleared first, so that a name from an earlier logon does not stay when the scripted name is
    // empty.
    serverName.unInitialize();
    if (n) serverName.initialize(reinterpret_cast<const unsigned char*>(t.serverName), n, zuCPUTF8);
    // A native error scripted without an ODBC error, that is with 0, is reported under
    // BASE_ERR_GENERAL.
    uint16_t odbcError = t.connectOdbcError ? t.connectOdbcError : static_cast<uint16_t>(BASE_ERR_GENERAL);
    addNativeError(odbcError, t.connectNative, reinterpret_cast<const unsigned char*>(t.connectText), zuCPUTF8);
    return 1;
  }
  if (connectScript->logonError) {
    addOdbcError(connectScript->logonError);
    return 1;
  }
  return 0;
}

// No window is opened. A scripted cancel returns 0 without reaching finishConnect, so it is not
// reported as an error here; otherwise the dialog counts as completed at once and finishConnect
// gives the result.
int TestConnection::connectLogonDialogStart(void*, uint16_t, ZuValueParser*) {
  return connectScript->cancelDialog ? 0 : finishConnect();
}

int TestConnection::connectLogonDialogStartW(void*, uint16_t, ZuValueParserW*) {
  return connectScript->cancelDialog ? 0 : finishConnect();
}

// Looks in the test's script first, then in the fixed answers, then in the framework's defaults. A
// text is handed out as a fresh copy the caller frees, while a number travels in the pointer value
// itself, so kind must be read before value is used. Returns 1 only when memory runs out.
int TestConnection::getAskedForInfo(uint16_t infoType, void** value, BaseInfoValType* kind) {
  const TestDriverConnect& s = *connectScript;
  // The first matching entry wins. At most 16 are read, even when infoCount says 20.
  for (int32_t i = 0; i < s.infoCount && i < 16; i++) {
    if (s.info[i].type != infoType) continue;
    *kind = static_cast<BaseInfoValType>(s.info[i].kind);
    if (*kind == BASE_INFO_TEXT) {
      *value = newText(s.info[i].text);
      return *value ? 0 : 1;
    }
    *value = reinterpret_cast<void*>(static_cast<uintptr_t>(s.info[i].number));
    return 0;
  }
  switch (infoType) {
    // The scripted serverName answers here too, the same text that connectLogon puts before a
    // native error; empty gives TestDBMS.
    case SQL_DBMS_NAME:
      *kind = BASE_INFO_TEXT;
      *value = newText(*testDriverControl.texts.serverName ? testDriverControl.texts.serverName : "TestDBMS");
      return *value ? 0 : 1;
    case SQL_DATA_SOURCE_READ_ONLY:
    case SQL_NEED_LONG_DATA_LEN:
      *kind = BASE_INFO_TEXT;
      *value = newText("N");
      return *value ? 0 : 1;
    case SQL_SEARCH_PATTERN_ESCAPE:
      // What the catalog functions read of names (testdrv_catalog.cpp).
      *kind = BASE_INFO_TEXT;
      *value = newText("\\");
      return *value ? 0 : 1;
    // Three 16-bit answers share one body; the 128 at the end of the choice is the table name
    // length.
    case SQL_IDENTIFIER_CASE:
    case SQL_QUOTED_IDENTIFIER_CASE:
    case SQL_MAX_TABLE_NAME_LEN:
      *kind = BASE_INFO_U16;
      *value = reinterpret_cast<void*>(static_cast<uintptr_t>(infoType == SQL_IDENTIFIER_CASE ? SQL_IC_UPPER
                                                              : infoType == SQL_QUOTED_IDENTIFIER_CASE ? SQL_IC_SENSITIVE
                                                                                                       : 128));
      return 0;
    case SQL_DEFAULT_TXN_ISOLATION:
      *kind = BASE_INFO_U32;
      *value = reinterpret_cast<void*>(static_cast<uintptr_t>(SQL_TXN_READ_COMMITTED));
      return 0;
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES1:
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES2:
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1:
    case SQL_KEYSET_CURSOR_ATTRIBUTES1:
    case SQL_KEYSET_CURSOR_ATTRIBUTES2:
    case SQL_STATIC_CURSOR_ATTRIBUTES1:
    case SQL_STATIC_CURSOR_ATTRIBUTES2:
      // Unscripted, the driver reports no cursor of its own.
      *kind = BASE_INFO_U32;
      *value = nullptr;
      return 0;
    default:
      // The framework's default (a text copied: the caller frees it).
      findInfo(&BASE_DEFAULT_INFO, infoType, value, kind);
      // Only a text needs the copy: the default belongs to the framework's table, and the caller
      // would otherwise free it. Other kinds pass on unchanged.
      if (*kind == BASE_INFO_TEXT) {
        const unsigned short* t = static_cast<const unsigned short*>(*value);
        size_t n = 0;
        while (t[n]) n++;
        unsigned short* copy = static_cast<unsigned short*>(ramMalloc((n + 1) * sizeof(unsigned short)));
        if (!copy) {
          ramAddMemoryError();
          return 1;
        }
        memcpy(copy, t, (n + 1) * sizeof(unsigned short));
        *value = copy;
      }
      return 0;
  }
}

int TestConnection::getConnectOption(SQLINTEGER attribute, void* value, SQLINTEGER bufferLength,
                                     SQLINTEGER* stringLength) {
  // Only the dead-connection attribute is answered from the script, so a test can make a live
  // connection look lost; stringLength is left untouched.
  if (attribute != SQL_ATTR_CONNECTION_DEAD)
    return BaseConnection::getConnectOption(attribute, value, bufferLength, stringLength);
  *static_cast<SQLINTEGER*>(value) = connectScript->connectionDead ? SQL_CD_TRUE : SQL_CD_FALSE;
  return 0;
}

// An unknown function is not an error: the answer is 0 in supported and the return value is still
// 0.
int TestConnection::isFunctionSupported(uint16_t functionId, uint16_t* supported) {
  *supported = 0;
  for (unsigned i = 0; i < testDriverFunctionCount; i++)
    if (testDriverFunctions[i] == functionId) *supported = 1;
  return 0;
}

int TestConnection::modifyBrowse(const unsigned short* key, ZuStringW* out) {
  static const char kHost[] = "HOST";
  // The loop includes the terminator, so only the exact key matches: HOSTX differs at index 4,
  // where the zero is expected. A shorter key stops at its own zero and is not read beyond it.
  // Other keys return 0 with out unchanged.
  for (size_t i = 0; i < sizeof kHost; i++)
    if (!key || key[i] != static_cast<unsigned char>(kHost[i])) return 0;
  return out->initialize(reinterpret_cast<const unsigned short*>(u"{srv1,srv2}"));
}

SQLRETURN TestConnection::scriptedCall(uint16_t functionId) {
  // A refused entrance still leaves through standardExit, and the call is not counted as
  // TD_SCRIPTED.
  if (standardEntrance(functionId)) return standardExit(SQL_ERROR);
  testDriverRecord(TD_SCRIPTED);
  // A copy, so that onWork can change the control data without altering the call in progress.
  const TestDriverScript s = *script;
  for (int32_t i = 0; i < s.warnings; i++) addOdbcWarning(BASE_ERR_GENERAL_WARNING);
  for (int32_t i = 0; i < s.errors; i++) addOdbcError(BASE_ERR_GENERAL);
  // Changed between entrance and exit on purpose, so that standardExit meets another model than
  // standardEntrance did. A negative value leaves the model alone.
  if (s.modelDuringWork >= 0) threadingModel = s.modelDuringWork;
  if (s.disableLocking) disableLocking();
  if (onWork) onWork();
  // The code comes from the script and is not derived from the diagnostics: two errors with rc 0
  // still hand SQL_SUCCESS to standardExit.
  return standardExit(static_cast<SQLRETURN>(s.rc));
}

// The class is chosen once, at allocation, so rows must be enabled before the statement is
// allocated; enabling them later does not change an existing one.
int TestConnection::allocStatement(BaseStatement** out) {
  *out = testDriverControl.rows.enabled ? new ScriptedExecStatement(this) : new TestStatement(this);
  return *out ? 0 : 1;
}

int TestConnection::getDllName(unsigned short* out) {
  static const char kName[] = "wdtestdrv.so";
  // The size includes the terminator, so out needs room for 13 units: 12 characters and the zero.
  for (size_t i = 0; i < sizeof kName; i++) out[i] = static_cast<unsigned char>(kName[i]);
  return 0;
}

void TestConnection::getDriverResourceStr(uint16_t id, unsigned char* out) {
  // The connection's own resource8 goes before the scripted text, and that before the framework's.
  // A scripted text longer than the buffer is cut and still terminated.
  if (!resource8) {
    if (const char* t = scriptedResource(id)) {
      snprintf(reinterpret_cast<char*>(out), BASE_RESOURCE_BYTES, "%s", t);
      return;
    }
    return BaseConnection::getDriverResourceStr(id, out);
  }
  // UTF-16 texts in 8-bit form end with a zero unit.
  size_t n = 0;
  while (n + 1 < BASE_RESOURCE_BYTES && (resource8[n] || resource8[n + 1])) n++;
  memcpy(out, resource8, n + 1);
  out[n + 1] = 0;
}

void TestConnection::getDriverResourceStrW(uint16_t id, unsigned short* out) {
  if (!resourceW) return BaseConnection::getDriverResourceStrW(id, out);
  size_t n = 0;
  while (n + 1 < BASE_RESOURCE_BYTES / 2 && resourceW[n]) n++;
  // The loop above counts 16-bit units, hence half of BASE_RESOURCE_BYTES and the factor 2 here.
  // It stops one unit early, which leaves room for the zero.
  memcpy(out, resourceW, n * 2);
  out[n] = 0;
}

int TestConnection::driverStandardEntrance() {
  testDriverRecord(TD_ENTRY_HOOK);
  // The entrance has recorded which call this is.
  if (functionId == SQL_API_SQLCONNECT) testDriverRecord(TD_CONNECT);
  // Connects and disconnects get counters of their own in addition to the one for every entrance.
  if (functionId == SQL_API_SQLDISCONNECT) testDriverRecord(TD_DISCONNECT);
  // Runs before the refusal is checked, so it also runs for refused calls and can itself set
  // entryResult for the current one.
  if (onEntrance) onEntrance();
  if (script->entryResult) {
    // The refusal leaves a diagnostic, so the application finds a reason beside the return code.
    addError(TD_MSG_REFUSED);
    return script->entryResult;
  }
  return 0;
}

// Counted before the scripted result is returned, so an exit that is made to fail is counted too.
int TestConnection::driverStandardExit() {
  testDriverRecord(TD_EXIT_HOOK);
  return script->exitResult;
}

SQLRETURN testDriverAllocConnection(BaseEnv* env, BaseConnection** out) {
  // Without an environment there is nothing to enter, so this returns before any bracket is opened
  // or call counted.
  if (!env || !out) return SQL_INVALID_HANDLE;
  *out = nullptr;
  // The bracket is the environment's, as the connection does not exist yet. Each return below goes
  // through env->standardExit to close it.
  env->standardEntrance(SQL_API_SQLALLOCHANDLE);
  testDriverRecord(TD_ALLOC_DBC);
  TestConnection* c = new TestConnection(env);
  if (!c) return env->standardExit(SQL_ERROR);
  // A constructor cannot return an error, so the part that can fail is in initialize. On failure
  // the object is deleted and out stays null.
  if (c->initialize()) {
    delete c;
    return env->standardExit(SQL_ERROR);
  }
  *out = c;
  return env->standardExit(SQL_SUCCESS);
}

// No bracket is entered, since the object that would have to close it is gone after the delete.
// The handle must not be used again.
SQLRETURN testDriverFreeConnection(BaseConnection* connection) {
  if (!connection) return SQL_INVALID_HANDLE;
  testDriverRecord(TD_FREE_DBC);
  delete connection;
  return SQL_SUCCESS;
}
