// The ODBC entry points of tdswire23.so: each is the driver's function
// itself; nothing here is compiled into the archive the tests link.
#include <sql.h>
#include <sqlext.h>

#include "tdsattr.h"
#include "tdscatalog.h"
#include "tdsconnect.h"
#include "tdsdataexec.h"

#include "tdscursor.h"
#include "tdsdesc.h"
#include "tdsdescribe.h"
#include "tdsdiag.h"
#include "tdsexec.h"
#include "tdsgetdata.h"
#include "tdshandles.h"
#include "tdsinfo.h"
#include "tdsnativesql.h"
#include "tdsprepare.h"
#include "tdstransact.h"

// Forms the C interface of the shared library by forwarding ODBC calls to functions in namespace
// tdsw. A call arrives under its unmangled C name, goes on with the caller's handle and pointers,
// and the SQLRETURN of the inner function comes back untouched. Entries that end in W go to
// functions that end in Wide. The layer keeps no state and checks no argument, so handle checks,
// diagnostics and the order of calls rest with the functions behind it. Two entries that return
// string literals stand apart from this scheme.
#define TDS_EXPORT extern "C" __attribute__((visibility("default")))

// Default visibility keeps the symbol exported even when the library is built with hidden
// visibility, and extern "C" keeps the name unmangled, so that a driver manager can look it up by
// name.
TDS_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  // The tdsw:: qualifier is essential: an unqualified call would find this very function and
  // recurse without end. The inner functions must also keep C++ linkage, since two extern "C"
  // functions of one name are the same function even in different namespaces.
  return tdsw::SQLAllocHandle(type, input, output);
}

TDS_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  // The type travels with the handle because SQLHANDLE is an untyped pointer; a mismatch between
  // the two cannot be caught by the compiler.
  return tdsw::SQLFreeHandle(type, handle);
}

TDS_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT statement, SQLUSMALLINT option) {
  // With SQL_DROP the statement handle itself goes away, while the other options leave it usable,
  // so nothing here may touch the statement after the call.
  return tdsw::SQLFreeStmt(statement, option);
}

TDS_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV environment, SQLINTEGER attribute, SQLPOINTER value,
                                           SQLINTEGER length) {
  // For some attributes value is an integer cast to a pointer, not an address, so it must not be
  // dereferenced at this level.
  return tdsw::SQLSetEnvAttr(environment, attribute, value, length);
}

TDS_EXPORT SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV environment, SQLINTEGER attribute, SQLPOINTER value,
                                           SQLINTEGER bufferLength, SQLINTEGER* length) {
  // How many bytes land in value depends on the attribute; this layer cannot know it and so passes
  // both the buffer size and the length pointer on.
  return tdsw::SQLGetEnvAttr(environment, attribute, value, bufferLength, length);
}

// Entries without text arguments or text results have a single form, without the W suffix.
TDS_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC connection) { return tdsw::SQLDisconnect(connection); }

TDS_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT completionType) {
  // handle is an environment or a connection according to handleType, which is why it stays an
  // untyped SQLHANDLE up to the inner call.
  return tdsw::SQLEndTran(handleType, handle, completionType);
}

// The UTF-16 entries: their arguments go on unchanged.
TDS_EXPORT SQLRETURN SQL_API SQLConnectW(SQLHDBC connection, SQLWCHAR* dsn, SQLSMALLINT dsnLength, SQLWCHAR* uid,
                                         SQLSMALLINT uidLength, SQLWCHAR* pwd, SQLSMALLINT pwdLength) {
  // Each length belongs to the string just before it and may be SQL_NTS (-3) instead of a count,
  // so no arithmetic on it is valid here.
  return tdsw::SQLConnectWide(connection, dsn, dsnLength, uid, uidLength, pwd, pwdLength);
}

TDS_EXPORT SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC connection, SQLHWND window, SQLWCHAR* inString,
                                               SQLSMALLINT inLength, SQLWCHAR* outString, SQLSMALLINT outMax,
                                               SQLSMALLINT* outLength, SQLUSMALLINT completion) {
  // outMax is the capacity of outString in characters. window and the output pointers may be null
  // under ODBC and go on as null.
  return tdsw::SQLDriverConnectWide(connection, window, inString, inLength, outString, outMax, outLength, completion);
}

TDS_EXPORT SQLRETURN SQL_API SQLBrowseConnectW(SQLHDBC connection, SQLWCHAR* inString, SQLSMALLINT inLength,
                                               SQLWCHAR* outString, SQLSMALLINT outMax, SQLSMALLINT* outLength) {
  // Browsing is a dialogue: SQL_NEED_DATA tells the application to call again with more
  // attributes. Folding the return value into plain success or failure would break that loop.
  return tdsw::SQLBrowseConnectWide(connection, inString, inLength, outString, outMax, outLength);
}

TDS_EXPORT SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber,
                                            SQLWCHAR* sqlState, SQLINTEGER* nativeError, SQLWCHAR* messageText,
                                            SQLSMALLINT bufferLength, SQLSMALLINT* textLength) {
  // Reading diagnostics must not produce new ones, so this entry has to stay free of work that
  // could post to the same handle. SQL_NO_DATA ends an application's loop over recNumber 1, 2, 3
  // and must reach it as it is.
  return tdsw::SQLGetDiagRecWide(handleType, handle, recNumber, sqlState, nativeError, messageText, bufferLength,
                                 textLength);
}

TDS_EXPORT SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber,
                                              SQLSMALLINT diagIdentifier, SQLPOINTER diagInfo,
                                              SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
  // diagInfo points to a string or to an integer depending on diagIdentifier. For strings
  // bufferLength is in bytes here, while SQLGetDiagRecW counts characters: a buffer of 100
  // SQLWCHAR is 200 in this call and 100 in that one.
  return tdsw::SQLGetDiagFieldWide(handleType, handle, recNumber, diagIdentifier, diagInfo, bufferLength,
                                   stringLength);
}

TDS_EXPORT SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT statement, SQLWCHAR* text, SQLINTEGER length) {
  // length is a 32-bit count of characters or SQL_NTS, unlike the 16-bit lengths of the name
  // arguments in the catalog entries.
  return tdsw::SQLExecDirectWide(statement, text, length);
}

TDS_EXPORT SQLRETURN SQL_API SQLPrepareW(SQLHSTMT statement, SQLWCHAR* text, SQLINTEGER length) {
  // The text is given only here; SQLExecute later takes just the statement handle, so whatever it
  // runs has to be found through that handle.
  return tdsw::SQLPrepareWide(statement, text, length);
}

// SQL_NEED_DATA is a regular result here: it sends the application to SQLParamData and SQLPutData
// before the execution is complete.
TDS_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT statement) { return tdsw::SQLExecute(statement); }

// Data at execution.
TDS_EXPORT SQLRETURN SQL_API SQLParamData(SQLHSTMT statement, SQLPOINTER* value) {
  // value receives the pointer the application gave when it bound the parameter, which is how it
  // tells which parameter is wanted; the pointer is a token and need not be a readable address.
  return tdsw::SQLParamData(statement, value);
}

TDS_EXPORT SQLRETURN SQL_API SQLPutData(SQLHSTMT statement, SQLPOINTER data, SQLLEN length) {
  // length is signed because it can be SQL_NULL_DATA (-1) or SQL_NTS (-3) as well as a byte count.
  // Long values arrive in several calls, so one call is not one parameter.
  return tdsw::SQLPutData(statement, data, length);
}

// No buffer is passed: the row goes to the addresses bound earlier, or is read afterwards with
// SQLGetData.
TDS_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT statement) { return tdsw::SQLFetch(statement); }

TDS_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT targetType,
                                        SQLPOINTER target, SQLLEN bufferLength, SQLLEN* strLenOrInd) {
  // Repeated calls for one column return successive pieces of a long value. The application tells
  // the pieces apart by SQL_SUCCESS_WITH_INFO, SQL_SUCCESS and SQL_NO_DATA, so these codes must
  // not be merged.
  return tdsw::SQLGetData(statement, column, targetType, target, bufferLength, strLenOrInd);
}

TDS_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT statement, SQLSMALLINT* count) {
  // A count of 0 is a normal answer and means that the statement yields no result set.
  return tdsw::SQLNumResultCols(statement, count);
}

TDS_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT statement, SQLLEN* count) {
  // SQLLEN is signed so that -1, the ODBC answer for an unknown count, fits; an unsigned type
  // would turn it into a huge number of rows.
  return tdsw::SQLRowCount(statement, count);
}

// SQL_NO_DATA is the normal end of a batch, not an error, and applications loop until they see it.
TDS_EXPORT SQLRETURN SQL_API SQLMoreResults(SQLHSTMT statement) { return tdsw::SQLMoreResults(statement); }

// Under ODBC this reports an error when no cursor is open, which SQLFreeStmt with SQL_CLOSE does
// not; the two entries are therefore not interchangeable.
TDS_EXPORT SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT statement) { return tdsw::SQLCloseCursor(statement); }

TDS_EXPORT SQLRETURN SQL_API SQLGetInfoW(SQLHDBC connection, SQLUSMALLINT infoType, SQLPOINTER value,
                                         SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
  // value receives a string, a 16-bit or a 32-bit integer according to infoType. bufferLength
  // matters for the strings and is in bytes, even in this UTF-16 form.
  return tdsw::SQLGetInfoWide(connection, infoType, value, bufferLength, stringLength);
}

TDS_EXPORT SQLRETURN SQL_API SQLNativeSqlW(SQLHDBC connection, SQLWCHAR* text, SQLINTEGER length, SQLWCHAR* buffer,
                                           SQLINTEGER bufferLength, SQLINTEGER* lengthOut) {
  // Works on a connection, not a statement, since the text is translated without being run. Both
  // lengths and the output length are 32-bit character counts.
  return tdsw::SQLNativeSqlWide(connection, text, length, buffer, bufferLength, lengthOut);
}

TDS_EXPORT SQLRETURN SQL_API SQLGetFunctions(SQLHDBC connection, SQLUSMALLINT functionId, SQLUSMALLINT* supported) {
  // supported is not always a single element: SQL_API_ALL_FUNCTIONS calls for an array of 100 and
  // SQL_API_ODBC3_ALL_FUNCTIONS for one of 250, so it must not be replaced by a local variable
  // here.
  return tdsw::SQLGetFunctions(connection, functionId, supported);
}

// Not an ODBC function: it takes no handle and can be called before any environment exists. The
// narrow string is a literal, so the caller must not free or change it.
TDS_EXPORT const char* getFileVersionString(void) { return "05.30.0142 (b0103, U0073)"; }

// Same contract as the version string: static storage that stays valid while the library is
// loaded.
TDS_EXPORT const char* getCompanyNameString(void) { return "Corvane Technologies"; }

TDS_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER target,
                                        SQLLEN bufferLength, SQLLEN* strLenOrInd) {
  // target and strLenOrInd are deferred buffers: they are filled at fetch time, long after this
  // call returns, so the application owns them and must keep them alive until it unbinds.
  return tdsw::SQLBindCol(statement, column, cType, target, bufferLength, strLenOrInd);
}

TDS_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT statement, SQLUSMALLINT parameter, SQLSMALLINT ioType,
                                              SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize,
                                              SQLSMALLINT decimalDigits, SQLPOINTER value, SQLLEN bufferLength,
                                              SQLLEN* strLenOrInd) {
  // Several neighbouring arguments have integer types that convert into one another, so a swapped
  // pair would still compile; keep the order equal to the declaration. value and strLenOrInd are
  // read when the statement is executed, not now.
  return tdsw::SQLBindParameter(statement, parameter, ioType, cType, sqlType, columnSize, decimalDigits, value,
                                bufferLength, strLenOrInd);
}

TDS_EXPORT SQLRETURN SQL_API SQLSetDescRec(SQLHDESC descriptor, SQLSMALLINT record, SQLSMALLINT type,
                                           SQLSMALLINT subType, SQLLEN length, SQLSMALLINT precision,
                                           SQLSMALLINT scale, SQLPOINTER data, SQLLEN* stringLength,
                                           SQLLEN* indicator) {
  // Length and indicator are two separate pointers here, where SQLBindCol and SQLBindParameter
  // have one for both purposes.
  return tdsw::SQLSetDescRec(descriptor, record, type, subType, length, precision, scale, data, stringLength,
                             indicator);
}

// Source comes first and target second, the reverse of memcpy; both have the same type, so the
// compiler would accept them swapped.
TDS_EXPORT SQLRETURN SQL_API SQLCopyDesc(SQLHDESC source, SQLHDESC target) { return tdsw::SQLCopyDesc(source, target); }

TDS_EXPORT SQLRETURN SQL_API SQLGetDescFieldW(SQLHDESC descriptor, SQLSMALLINT record, SQLSMALLINT field,
                                              SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
  // The width of the result depends on field. bufferLength is 32 bits wide here but 16 bits in
  // SQLColAttributeW.
  return tdsw::SQLGetDescFieldWide(descriptor, record, field, value, bufferLength, stringLength);
}

TDS_EXPORT SQLRETURN SQL_API SQLSetDescFieldW(SQLHDESC descriptor, SQLSMALLINT record, SQLSMALLINT field,
                                              SQLPOINTER value, SQLINTEGER bufferLength) {
  // value carries either an integer in pointer form or a real address, depending on field, so it
  // is not inspected.
  return tdsw::SQLSetDescFieldWide(descriptor, record, field, value, bufferLength);
}

TDS_EXPORT SQLRETURN SQL_API SQLGetDescRecW(SQLHDESC descriptor, SQLSMALLINT record, SQLWCHAR* name,
                                            SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLSMALLINT* type,
                                            SQLSMALLINT* subType, SQLLEN* length, SQLSMALLINT* precision,
                                            SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  // Five of the outputs after the buffer size, and stringLength itself, are SQLSMALLINT pointers,
  // so only their order tells them apart; length, between subType and precision, is the wider
  // SQLLEN.
  return tdsw::SQLGetDescRecWide(descriptor, record, name, bufferLength, stringLength, type, subType, length,
                                 precision, scale, nullable);
}

TDS_EXPORT SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT statement, SQLUSMALLINT column, SQLUSMALLINT field,
                                              SQLPOINTER characterAttribute, SQLSMALLINT bufferLength,
                                              SQLSMALLINT* stringLength, SQLLEN* numericAttribute) {
  // There are two destinations: string fields go to characterAttribute with stringLength, numeric
  // ones to numericAttribute. Which one is filled depends on field.
  return tdsw::SQLColAttributeWide(statement, column, field, characterAttribute, bufferLength, stringLength,
                                   numericAttribute);
}

TDS_EXPORT SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT statement, SQLUSMALLINT column, SQLWCHAR* name,
                                             SQLSMALLINT bufferLength, SQLSMALLINT* nameLength,
                                             SQLSMALLINT* dataType, SQLULEN* columnSize, SQLSMALLINT* decimalDigits,
                                             SQLSMALLINT* nullable) {
  // bufferLength counts characters of name. columnSize is a pointer to SQLULEN, 8 bytes on 64-bit
  // platforms, so an application variable of 4 bytes would be overrun.
  return tdsw::SQLDescribeColWide(statement, column, name, bufferLength, nameLength, dataType, columnSize,
                                  decimalDigits, nullable);
}

TDS_EXPORT SQLRETURN SQL_API SQLNumParams(SQLHSTMT statement, SQLSMALLINT* count) {
  // Counts the parameters of the statement, where SQLNumResultCols counts the columns of its
  // result.
  return tdsw::SQLNumParams(statement, count);
}

TDS_EXPORT SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT statement, SQLUSMALLINT parameter, SQLSMALLINT* dataType,
                                              SQLULEN* parameterSize, SQLSMALLINT* decimalDigits,
                                              SQLSMALLINT* nullable) {
  // Describes a parameter marker by its number, which starts at 1; the outputs match those of
  // SQLDescribeColW without the name.
  return tdsw::SQLDescribeParam(statement, parameter, dataType, parameterSize, decimalDigits, nullable);
}

TDS_EXPORT SQLRETURN SQL_API SQLTablesW(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                        SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* table,
                                        SQLSMALLINT tableLength, SQLWCHAR* tableType, SQLSMALLINT tableTypeLength) {
  // A null name and an empty one mean different things in catalog calls: null sets no restriction,
  // while an empty string can ask for objects without a catalog or schema. Neither may be
  // normalized on the way.
  return tdsw::SQLTablesWide(statement, catalog, catalogLength, schema, schemaLength, table, tableLength, tableType,
                             tableTypeLength);
}

TDS_EXPORT SQLRETURN SQL_API SQLColumnsW(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                         SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* table,
                                         SQLSMALLINT tableLength, SQLWCHAR* column, SQLSMALLINT columnLength) {
  // As with the other catalog entries, the answer is an ordinary result set on the statement, read
  // with SQLFetch or SQLGetData.
  return tdsw::SQLColumnsWide(statement, catalog, catalogLength, schema, schemaLength, table, tableLength, column,
                              columnLength);
}

TDS_EXPORT SQLRETURN SQL_API SQLStatisticsW(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                            SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* table,
                                            SQLSMALLINT tableLength, SQLUSMALLINT unique, SQLUSMALLINT reserved) {
  // unique and reserved are adjacent and of one type; swapping them would change the question
  // without a compile error.
  return tdsw::SQLStatisticsWide(statement, catalog, catalogLength, schema, schemaLength, table, tableLength, unique,
                                 reserved);
}

TDS_EXPORT SQLRETURN SQL_API SQLSpecialColumnsW(SQLHSTMT statement, SQLUSMALLINT identifierType, SQLWCHAR* catalog,
                                                SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                                SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                                                SQLUSMALLINT scope, SQLUSMALLINT nullable) {
  // identifierType stands before the names, while scope and nullable follow them; these three
  // share one type as well.
  return tdsw::SQLSpecialColumnsWide(statement, identifierType, catalog, catalogLength, schema, schemaLength, table,
                                     tableLength, scope, nullable);
}

TDS_EXPORT SQLRETURN SQL_API SQLPrimaryKeysW(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                             SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* table,
                                             SQLSMALLINT tableLength) {
  // The table is named by the usual three pairs, with no further filter.
  return tdsw::SQLPrimaryKeysWide(statement, catalog, catalogLength, schema, schemaLength, table, tableLength);
}

TDS_EXPORT SQLRETURN SQL_API SQLForeignKeysW(SQLHSTMT statement, SQLWCHAR* pkCatalog, SQLSMALLINT pkCatalogLength,
                                             SQLWCHAR* pkSchema, SQLSMALLINT pkSchemaLength, SQLWCHAR* pkTable,
                                             SQLSMALLINT pkTableLength, SQLWCHAR* fkCatalog,
                                             SQLSMALLINT fkCatalogLength, SQLWCHAR* fkSchema,
                                             SQLSMALLINT fkSchemaLength, SQLWCHAR* fkTable,
                                             SQLSMALLINT fkTableLength) {
  // Two name triples, primary key side first. With just pkTable given the result lists the keys
  // that refer to that table; with just fkTable given, the keys in that table. Swapping the
  // triples reverses the question.
  return tdsw::SQLForeignKeysWide(statement, pkCatalog, pkCatalogLength, pkSchema, pkSchemaLength, pkTable,
                                  pkTableLength, fkCatalog, fkCatalogLength, fkSchema, fkSchemaLength, fkTable,
                                  fkTableLength);
}

TDS_EXPORT SQLRETURN SQL_API SQLTablePrivilegesW(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                                 SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* table,
                                                 SQLSMALLINT tableLength) {
  // Stops at the table level; the column form below adds a fourth pair.
  return tdsw::SQLTablePrivilegesWide(statement, catalog, catalogLength, schema, schemaLength, table, tableLength);
}

TDS_EXPORT SQLRETURN SQL_API SQLColumnPrivilegesW(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                                  SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* table,
                                                  SQLSMALLINT tableLength, SQLWCHAR* column,
                                                  SQLSMALLINT columnLength) {
  // column and columnLength close the list, so the first three pairs line up with
  // SQLTablePrivilegesW.
  return tdsw::SQLColumnPrivilegesWide(statement, catalog, catalogLength, schema, schemaLength, table, tableLength,
                                       column, columnLength);
}

TDS_EXPORT SQLRETURN SQL_API SQLProceduresW(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                            SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* procedure,
                                            SQLSMALLINT procedureLength) {
  // procedure takes the place that table has in the other catalog entries.
  return tdsw::SQLProceduresWide(statement, catalog, catalogLength, schema, schemaLength, procedure, procedureLength);
}

TDS_EXPORT SQLRETURN SQL_API SQLProcedureColumnsW(SQLHSTMT statement, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                                  SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* procedure,
                                                  SQLSMALLINT procedureLength, SQLWCHAR* column,
                                                  SQLSMALLINT columnLength) {
  // The last pair narrows the answer to matching parameters and columns of the procedures named
  // before it.
  return tdsw::SQLProcedureColumnsWide(statement, catalog, catalogLength, schema, schemaLength, procedure,
                                       procedureLength, column, columnLength);
}

TDS_EXPORT SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT statement, SQLSMALLINT dataType) {
  // SQL_ALL_TYPES (0) asks for the whole list of types, so 0 is a legal value here and no missing
  // argument.
  return tdsw::SQLGetTypeInfoWide(statement, dataType);
}

// Attributes and cancel.
TDS_EXPORT SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC connection, SQLINTEGER attribute, SQLPOINTER value,
                                                SQLINTEGER length) {
  // Unlike the statement form further down, this one hands length on, which string attributes need
  // when they are not NUL-terminated.
  return tdsw::SQLSetConnectAttrWide(connection, attribute, value, length);
}

TDS_EXPORT SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC connection, SQLINTEGER attribute, SQLPOINTER value,
                                                SQLINTEGER bufferLength, SQLINTEGER* length) {
  // bufferLength is in bytes and has a meaning for string attributes; for integers the application
  // has to offer a variable of the right width.
  return tdsw::SQLGetConnectAttrWide(connection, attribute, value, bufferLength, length);
}

// The string-length argument is not passed on.
TDS_EXPORT SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value,
                                             SQLINTEGER) {
  // The 0 just fills the fourth parameter, which SQLSetStmtAttrWide leaves unnamed and does not
  // read.
  return tdsw::SQLSetStmtAttrWide(statement, attribute, value, 0);
}

TDS_EXPORT SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value,
                                             SQLINTEGER bufferLength, SQLINTEGER* length) {
  // SQLGetStmtAttrWide does not read bufferLength: it writes a whole pointer or SQLULEN, so the
  // application must offer 8 bytes on 64-bit platforms.
  return tdsw::SQLGetStmtAttrWide(statement, attribute, value, bufferLength, length);
}

// ODBC lets another thread call this while the statement is still executing, so adding a lock or a
// wait here could defeat the cancel.
TDS_EXPORT SQLRETURN SQL_API SQLCancel(SQLHSTMT statement) { return tdsw::SQLCancel(statement); }

// Server cursors, scrolling and positioned operations.
TDS_EXPORT SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT statement, SQLSMALLINT orientation, SQLLEN offset) {
  // offset is signed: with SQL_FETCH_ABSOLUTE, -1 is the last row, and with SQL_FETCH_RELATIVE
  // negative values go back.
  return tdsw::SQLFetchScroll(statement, orientation, offset);
}

TDS_EXPORT SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT statement, SQLUSMALLINT orientation, SQLLEN offset,
                                              SQLULEN* rowCount, SQLUSMALLINT* rowStatus) {
  // The older ODBC 2 form takes its row count and status array as arguments. Its rowset size is
  // the separate SQL_ROWSET_SIZE attribute, not SQL_ATTR_ROW_ARRAY_SIZE.
  return tdsw::SQLExtendedFetch(statement, orientation, offset, rowCount, rowStatus);
}

TDS_EXPORT SQLRETURN SQL_API SQLSetPos(SQLHSTMT statement, SQLSETPOSIROW row, SQLUSMALLINT operation,
                                       SQLUSMALLINT lockType) {
  // row counts from 1 within the current rowset; 0 addresses the whole rowset for the operations
  // that allow it.
  return tdsw::SQLSetPos(statement, row, operation, lockType);
}

TDS_EXPORT SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT statement, SQLSMALLINT operation) {
  // Takes no row number, unlike SQLSetPos: the operation works on the bound arrays as a whole.
  return tdsw::SQLBulkOperations(statement, operation);
}

TDS_EXPORT SQLRETURN SQL_API SQLSetScrollOptions(SQLHSTMT statement, SQLUSMALLINT concurrency, SQLLEN keyset,
                                                 SQLUSMALLINT rowsetSize) {
  // keyset is signed because ODBC 2 uses negative values there to name cursor types; rowsetSize is
  // just 16 bits wide.
  return tdsw::SQLSetScrollOptions(statement, concurrency, keyset, rowsetSize);
}

TDS_EXPORT SQLRETURN SQL_API SQLSetCursorNameW(SQLHSTMT statement, SQLWCHAR* name, SQLSMALLINT length) {
  // length counts characters or is SQL_NTS.
  return tdsw::SQLSetCursorNameWide(statement, name, length);
}

TDS_EXPORT SQLRETURN SQL_API SQLGetCursorNameW(SQLHSTMT statement, SQLWCHAR* buffer, SQLSMALLINT bufferLength,
                                               SQLSMALLINT* length) {
  // bufferLength is in characters, including room for the terminating NUL; length can report more
  // than was stored when the name did not fit.
  return tdsw::SQLGetCursorNameWide(statement, buffer, bufferLength, length);
}
