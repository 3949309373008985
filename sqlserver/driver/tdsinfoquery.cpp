// Answers of SQLGetInfoW that only the server knows: one query on the
// connection's own statement, or on a second connection opened for the
// call while this one is busy with another statement's response.
#include <string.h>

#include "tdsconnect.h"
#include "tdsconvert.h"
#include "tdsdiag.h"
#include "tdsexec.h"
#include "tdsgetdata.h"
#include "tdshandles.h"
#include "tdsinfo.h"
#include "tdslogin.h"
#include "tdstransact.h"

namespace tdsw {

namespace {

// The count takes in the terminator, so text that does not fit is cut to units - 1 and still ends
// in a zero.
void copyField(uint16_t* to, const uint16_t* from, size_t units) {
  size_t n = 0;
  while (n + 1 < units && from[n]) {
    to[n] = from[n];
    n++;
  }
  to[n] = 0;
}

// An empty text leaves the entry's flags as they were, zero after the caller's memset, so a blank
// user name, for instance, does not pass for one that was given.
void setText(AttributeEntry* e, const uint16_t* text) {
  storeText(e, text);
  if (text[0]) e->flags |= kEntryPresent | kEntryFilled;
}

// The connection goes before its environment, since ODBC refuses to free an environment that still
// holds a connection. Either handle may be null.
void freeSpawned(SQLHENV environment, SQLHDBC connection) {
  if (connection) SQLFreeConnect(connection);
  if (environment) SQLFreeEnv(environment);
}

}  // namespace

short SpawnConnection(ConnectionRecord* c, ConnectionRecord** spawned) {
  *spawned = nullptr;
  SQLHENV environment = nullptr;
  SQLHDBC handle = nullptr;
  if (SQLAllocEnv(&environment) != SQL_SUCCESS) return SQL_ERROR;
  // ODBC wants the version set on the environment before a connection can be allocated in it.
  SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (SQLAllocConnect(environment, &handle) != SQL_SUCCESS) {
    freeSpawned(environment, nullptr);
    return SQL_ERROR;
  }
  ConnectionRecord* n = static_cast<ConnectionRecord*>(handle);
  n->attributes[kSlotLoginTimeout] = c->attributes[kSlotLoginTimeout];
  n->attributes[kSlotIntegratedSecurity] = c->attributes[kSlotIntegratedSecurity];
  copyField(n->networkLibrary, c->networkLibrary, sizeof n->networkLibrary / 2);
  copyField(n->networkAddress, c->networkAddress, sizeof n->networkAddress / 2);
  copyField(n->appName, c->appName, sizeof n->appName / 2);
  copyField(n->workstationId, c->workstationId, sizeof n->workstationId / 2);
  n->clientCodePage = c->clientCodePage;
  n->serverCodePage = c->serverCodePage;
  n->appWcharForm = c->appWcharForm;

  // Its text passes through converters of the same code pages.
  ConnectAttributes* a = openConverters(n, false)
                             ? static_cast<ConnectAttributes*>(SQLAllocateMemory(n, sizeof(ConnectAttributes)))
                             : nullptr;
  short rc = SQL_ERROR;
  if (a) {
    memset(a, 0, sizeof *a);
    a->connection = n;
    AttributeEntry* entries = a->entries;
    setText(&entries[kKeyDSN], c->dataSourceName);
    setText(&entries[kKeyServer], c->serverName);
    setText(&entries[kKeyUID], c->userName);
    setText(&entries[kKeyPWD], c->password);
    setText(&entries[kKeyDatabase], c->currentDatabase[0] ? c->currentDatabase : c->database);
    setText(&entries[kKeyLanguage], c->currentLanguage[0] ? c->currentLanguage : c->language);
    FindServerAlias(n, entries[kKeyDSN].text, n->networkAddress);
    int16_t connected = ConnectIt(n, entries, 1);
    // No set-up batch follows here to end the connect's deadline.
    n->connectDeadlineMs = 0;
    // The copied password is wiped while the block is still owned, as freeing memory need not
    // clear it.
    memset(entries[kKeyPWD].text, 0, sizeof entries[kKeyPWD].text);
    SQLFreeMemory(n, a);
    // RunInfoQuery works on connectionStatement, so a login that left none counts as failed even
    // without an error result.
    if (connected != -1 && n->connectionStatement) rc = connected == 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  }
  if (rc == SQL_ERROR) {
    // What the second attempt met is not this connection's concern.
    CloseServerConnection(n);
    freeSpawned(environment, handle);
    return SQL_ERROR;
  }
  *spawned = n;
  return rc;
}

// The query goes to a spawned connection when busyOwner shows that a response is still being read
// on this one. The answer is emptied first, so it is valid text on a return of -1 too; units must
// be at least 1.
int RunInfoQuery(ConnectionRecord* c, const uint16_t* sql, uint16_t* answer, int units) {
  answer[0] = 0;
  ConnectionRecord* target = c;
  if (c->busyOwner) {
    if (SpawnConnection(c, &target) == SQL_ERROR) return -1;
  }
  StatementRecord* cs = target->connectionStatement;
  FreeErrors(cs);
  unsigned char value[1024];
  SQLLEN length = 0;
  SQLSMALLINT columns = 0;
  bool ok = SQL_SUCCEEDED(SQLExecDirectWide(cs, sql, SQL_NTS)) && SQL_SUCCEEDED(SQLNumResultCols(cs, &columns)) &&
            columns > 0 && SQL_SUCCEEDED(SQLFetch(cs)) &&
            SQL_SUCCEEDED(SQLGetData(cs, static_cast<SQLUSMALLINT>(columns), SQL_C_WCHAR, value, sizeof value - 2,
                                     &length));
  if (ok) {
    // A NULL answer becomes empty text.
    if (length == SQL_NULL_DATA || length < 0) length = 0;
    // SQLGetData can report the full length of a value it had to cut, so the length is held to the
    // 1022 bytes it was given room for.
    if (length > static_cast<SQLLEN>(sizeof value - 2)) length = sizeof value - 2;
    if (target->appWcharForm == kWcharUtf8) {
      // The column came as UTF-8 for such an application.
      int n = FastMultiByteToWideChar(target, target->utf8Converter, reinterpret_cast<const char*>(value),
                                      static_cast<int>(length), answer, units - 1);
      answer[n > 0 ? n : 0] = 0;
    } else {
      // Bytes become units, at most 1022 / 2 = 511, and are cut again to leave room for the
      // terminator in the answer.
      size_t n = static_cast<size_t>(length) / 2;
      if (n > static_cast<size_t>(units - 1)) n = static_cast<size_t>(units - 1);
      memcpy(answer, value, n * 2);
      answer[n] = 0;
    }
  } else {
    XferErrors(c, cs);
  }
  SQLFreeStmt(cs, SQL_UNBIND);
  SQLFreeStmt(cs, SQL_CLOSE);
  if (target != c) {
    // The environment is read out first because target is gone once freeSpawned has freed it. The
    // diagnostics were moved to the caller's connection above for the same reason.
    SQLHENV environment = target->environment;
    SQLDisconnect(target);
    freeSpawned(environment, target);
  }
  return ok ? 0 : -1;
}

}  // namespace tdsw
