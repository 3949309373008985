// The ODBC entry points of tdswire23.so: each is the driver's function
// itself; nothing here is compiled into the archive the tests link.
#include <sql.h>
#include <sqlext.h>

#include "tdshandles.h"

#define TDS_EXPORT extern "C" __attribute__((visibility("default")))

TDS_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  return tdsw::SQLAllocHandle(type, input, output);
}

TDS_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  return tdsw::SQLFreeHandle(type, handle);
}

TDS_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT statement, SQLUSMALLINT option) {
  return tdsw::SQLFreeStmt(statement, option);
}

TDS_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV environment, SQLINTEGER attribute, SQLPOINTER value,
                                           SQLINTEGER length) {
  return tdsw::SQLSetEnvAttr(environment, attribute, value, length);
}

TDS_EXPORT SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV environment, SQLINTEGER attribute, SQLPOINTER value,
                                           SQLINTEGER bufferLength, SQLINTEGER* length) {
  return tdsw::SQLGetEnvAttr(environment, attribute, value, bufferLength, length);
}

TDS_EXPORT const char* getFileVersionString(void) { return "05.30.0142 (b0103, U0073)"; }

TDS_EXPORT const char* getCompanyNameString(void) { return "Corvane Technologies"; }
