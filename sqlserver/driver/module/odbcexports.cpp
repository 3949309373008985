// The ODBC entry points of tdswire23.so: each is the driver's function
// itself; nothing here is compiled into the archive the tests link.
#include <sql.h>
#include <sqlext.h>

#include "tdsconnect.h"
#include "tdsdiag.h"
#include "tdsexec.h"
#include "tdsgetdata.h"
#include "tdshandles.h"
#include "tdsinfo.h"
#include "tdsnativesql.h"
#include "tdsprepare.h"
#include "tdstransact.h"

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

TDS_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC connection) { return tdsw::SQLDisconnect(connection); }

TDS_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT completionType) {
  return tdsw::SQLEndTran(handleType, handle, completionType);
}

// The UTF-16 entries: their arguments go on unchanged.
TDS_EXPORT SQLRETURN SQL_API SQLConnectW(SQLHDBC connection, SQLWCHAR* dsn, SQLSMALLINT dsnLength, SQLWCHAR* uid,
                                         SQLSMALLINT uidLength, SQLWCHAR* pwd, SQLSMALLINT pwdLength) {
  return tdsw::SQLConnectWide(connection, dsn, dsnLength, uid, uidLength, pwd, pwdLength);
}

TDS_EXPORT SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC connection, SQLHWND window, SQLWCHAR* inString,
                                               SQLSMALLINT inLength, SQLWCHAR* outString, SQLSMALLINT outMax,
                                               SQLSMALLINT* outLength, SQLUSMALLINT completion) {
  return tdsw::SQLDriverConnectWide(connection, window, inString, inLength, outString, outMax, outLength, completion);
}

TDS_EXPORT SQLRETURN SQL_API SQLBrowseConnectW(SQLHDBC connection, SQLWCHAR* inString, SQLSMALLINT inLength,
                                               SQLWCHAR* outString, SQLSMALLINT outMax, SQLSMALLINT* outLength) {
  return tdsw::SQLBrowseConnectWide(connection, inString, inLength, outString, outMax, outLength);
}

TDS_EXPORT SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber,
                                            SQLWCHAR* sqlState, SQLINTEGER* nativeError, SQLWCHAR* messageText,
                                            SQLSMALLINT bufferLength, SQLSMALLINT* textLength) {
  return tdsw::SQLGetDiagRecWide(handleType, handle, recNumber, sqlState, nativeError, messageText, bufferLength,
                                 textLength);
}

TDS_EXPORT SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber,
                                              SQLSMALLINT diagIdentifier, SQLPOINTER diagInfo,
                                              SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
  return tdsw::SQLGetDiagFieldWide(handleType, handle, recNumber, diagIdentifier, diagInfo, bufferLength,
                                   stringLength);
}

TDS_EXPORT SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT statement, SQLWCHAR* text, SQLINTEGER length) {
  return tdsw::SQLExecDirectWide(statement, text, length);
}

TDS_EXPORT SQLRETURN SQL_API SQLPrepareW(SQLHSTMT statement, SQLWCHAR* text, SQLINTEGER length) {
  return tdsw::SQLPrepareWide(statement, text, length);
}

TDS_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT statement) { return tdsw::SQLExecute(statement); }

TDS_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT statement) { return tdsw::SQLFetch(statement); }

TDS_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT targetType,
                                        SQLPOINTER target, SQLLEN bufferLength, SQLLEN* strLenOrInd) {
  return tdsw::SQLGetData(statement, column, targetType, target, bufferLength, strLenOrInd);
}

TDS_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT statement, SQLSMALLINT* count) {
  return tdsw::SQLNumResultCols(statement, count);
}

TDS_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT statement, SQLLEN* count) {
  return tdsw::SQLRowCount(statement, count);
}

TDS_EXPORT SQLRETURN SQL_API SQLMoreResults(SQLHSTMT statement) { return tdsw::SQLMoreResults(statement); }

TDS_EXPORT SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT statement) { return tdsw::SQLCloseCursor(statement); }

TDS_EXPORT SQLRETURN SQL_API SQLGetInfoW(SQLHDBC connection, SQLUSMALLINT infoType, SQLPOINTER value,
                                         SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
  return tdsw::SQLGetInfoWide(connection, infoType, value, bufferLength, stringLength);
}

TDS_EXPORT SQLRETURN SQL_API SQLNativeSqlW(SQLHDBC connection, SQLWCHAR* text, SQLINTEGER length, SQLWCHAR* buffer,
                                           SQLINTEGER bufferLength, SQLINTEGER* lengthOut) {
  return tdsw::SQLNativeSqlWide(connection, text, length, buffer, bufferLength, lengthOut);
}

TDS_EXPORT SQLRETURN SQL_API SQLGetFunctions(SQLHDBC connection, SQLUSMALLINT functionId, SQLUSMALLINT* supported) {
  return tdsw::SQLGetFunctions(connection, functionId, supported);
}

TDS_EXPORT const char* getFileVersionString(void) { return "05.30.0142 (b0103, U0073)"; }

TDS_EXPORT const char* getCompanyNameString(void) { return "Corvane Technologies"; }
