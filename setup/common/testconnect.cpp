/*
 * Tries one ODBC connection and reports whether it worked. testConnect allocates the handles
 * through testInit, connects with the borrowed string, disconnects again and releases the handles
 * through testTerm. Steps that fail with SQL_ERROR go through testError, which copies the first
 * diagnostic text into the object, so the dialog can still read it once the handles are gone.
 */
#include "testconnect.h"

#include <cstdlib>
#include <cstring>

TestConnect::TestConnect(void* w, const char* s, SQLUSMALLINT c) : window(w), connectionString(s), completion(c) {}

TestConnect::TestConnect(DSNInfoStruct* i, const char* s)
    : info(i), window(i ? i->window : nullptr), connectionString(s) {}

TestConnect::~TestConnect() {
  testTerm();
  count = 0;
  for (char*& b : buffers) {
    free(b);
    b = nullptr;
  }
}

void TestConnect::testError() {
  // The first diagnostic is the cause; what a later release says is not.
  if (message[0]) return;
  // The connection's record is read when there is one; testInit resets a connection that could not
  // be allocated to null, so that failure is read from the environment.
  SQLSMALLINT type = connection ? SQL_HANDLE_DBC : SQL_HANDLE_ENV;
  SQLHANDLE handle = connection ? static_cast<SQLHANDLE>(connection) : static_cast<SQLHANDLE>(environment);
  if (!handle) return;
  SQLCHAR state[6];
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, reinterpret_cast<SQLCHAR*>(message),
                                   sizeof message, &length)))
    message[0] = '\0';
}

int TestConnect::testInit() {
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment) == SQL_ERROR) {
    environment = SQL_NULL_HENV;
    return 0;
  }
  // ODBC wants the version declared before a connection handle is allocated from the environment.
  if (SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0) ==
      SQL_ERROR) {
    testError();
    return 0;
  }
  if (SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection) == SQL_ERROR) {
    connection = SQL_NULL_HDBC;
    testError();
    return 0;
  }
  return 1;
}

int TestConnect::testConnect() {
  int ok = 0;
  if (testInit() && connectionString) {
    SQLCHAR out[1024];
    SQLRETURN rc = SQLDriverConnect(connection, static_cast<SQLHWND>(window),
                                    reinterpret_cast<SQLCHAR*>(const_cast<char*>(connectionString)),
                                    static_cast<SQLSMALLINT>(strlen(connectionString)), out, sizeof out, nullptr,
                                    completion);
    if (rc == SQL_ERROR) {
      testError();
    } else if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      flags |= 1;
    } else if (SQL_SUCCEEDED(SQLDisconnect(connection))) {
      ok = 1;
    } else {
      testError();
    }
  }
  // Runs after a failed testInit too, which may leave an environment behind; a failed release
  // turns a successful connect into 0.
  if (!testTerm()) ok = 0;
  return ok;
}

int TestConnect::testTerm() {
  int ok = 1;
  // Each handle is forgotten once released, so that nothing reads it
  // afterwards (the diagnostics of a later failure included).
  if (connection) {
    if (SQLFreeHandle(SQL_HANDLE_DBC, connection) == SQL_ERROR) {
      testError();
      ok = 0;
    } else {
      connection = SQL_NULL_HDBC;
    }
  }
  // An environment can be freed only after its connection, so this waits for a testTerm in which
  // the connection goes.
  if (environment && !connection) {
    if (SQLFreeHandle(SQL_HANDLE_ENV, environment) == SQL_ERROR) {
      testError();
      ok = 0;
    } else {
      environment = SQL_NULL_HENV;
    }
  }
  return ok;
}
