// The ODBC entry points of a driver module, written once for both framework
// builds and compiled into each module (wd_add_driver). Each finds the
// framework object behind its handle and calls its virtual method; handle
// allocation, release, transaction end and the diagnostics decide more.
// What differs per driver comes from its baseDriverModule.
#include "baseexports.h"

#include "baseconn.h"
#include "basedesc.h"
#include "baseenv.h"
#include "baseerr.h"
#include "basestmt.h"
#include "zuconvert.h"
#include "zumemory.h"
#include "zutypes.h"

#ifndef WD_DRIVER_NAME
#error "WD_DRIVER_NAME (the module's name) is set by wd_add_driver"
#endif

// A pointer with external linkage, so other code in the module can read the name. WD_DRIVER_NAME
// has to expand to a string, since the same macro is also passed to BaseEnv::allocate.
const char* BASEHINST = WD_DRIVER_NAME;

namespace {
// Set when the module's static objects go at process exit, before the
// destructor below runs; on dlclose they go after it.
bool staticsGone = false;
// The type exists for its destructor alone, and its single static instance has to stay in this
// module so that the flag follows this module's own teardown. The flag itself is a plain bool with
// nothing to destroy, so it can still be read after the static objects have gone.
struct StaticsWatch {
  ~StaticsWatch() { staticsGone = true; }
} staticsWatch;

// Only this module's globals hold the process-wide caches: an unloading
// module frees them, or a caller that loads and unloads it (a driver
// manager after the last connection, a setup dialog's Bind) loses them. At exit their locks may be gone, and the
// process takes the memory.
__attribute__((destructor)) void freeProcessCaches() {
  // When the flag is set the two calls below are skipped altogether, because what they would lock
  // or touch may already be destroyed.
  if (staticsGone) return;
  uxFreeSingleByteTables();
  mdsPerTaskTerm();
}
}  // namespace

// Builds a connection inside the environment's entrance and exit bracket, so each return after the
// entrance goes through standardExit. The caller gets a pointer only after initialize has
// succeeded; on a failure past the argument check *out stays null. SQLAllocHandle uses it when the
// module sets no allocConnection of its own.
SQLRETURN baseAllocConnection(BaseEnv* env, BaseConnection** out) {
  // Tested before the bracket opens, since the bracket is itself a call on env. A null environment
  // handle from the application arrives here unchecked by SQLAllocHandle.
  if (!env || !out) return SQL_INVALID_HANDLE;
  *out = nullptr;
  env->standardEntrance(SQL_API_SQLALLOCHANDLE);
  // The module picks the concrete class; from here on it is handled as a BaseConnection.
  BaseConnection* c = baseDriverModule.newConnection(env);
  if (!c) return env->standardExit(SQL_ERROR);
  // A nonzero result means failure. The object is deleted here because *out has not been set yet,
  // so the caller has no pointer through which to free it.
  if (c->initialize()) {
    delete c;
    return env->standardExit(SQL_ERROR);
  }
  *out = c;
  return env->standardExit(SQL_SUCCESS);
}

// The counterpart of baseAllocConnection, without a bracket: once the object is gone there is
// nothing left to hold a record or a return code. The delete goes through the base pointer, so a
// driver's derived connection depends on BaseConnection having a virtual destructor. It makes no
// SQLDisconnect call of its own.
SQLRETURN baseFreeConnection(BaseConnection* connection) {
  if (!connection) return SQL_INVALID_HANDLE;
  delete connection;
  return SQL_SUCCESS;
}

// Works like baseAllocConnection one level down: the connection supplies the bracket, creates the
// statement through allocStatement, and *out is set only after initialize returns zero. Failures
// past the null check come back as SQL_ERROR from the connection's standardExit, so the
// application looks for the reason on the connection, having no statement to ask.
SQLRETURN baseAllocStatement(BaseConnection* connection, BaseStatement** out) {
  if (!connection || !out) return SQL_INVALID_HANDLE;
  *out = nullptr;
  // A nonzero entrance refuses the call, yet standardExit still runs, which keeps entrance and
  // exit paired on this path too.
  if (connection->standardEntrance(BASE_FN_ALLOC_STMT)) return connection->standardExit(SQL_ERROR);
  BaseStatement* s = nullptr;
  // Two kinds of failure are caught: a nonzero result, and a zero result that left s null. Without
  // the second test initialize would be called on a null pointer.
  if (connection->allocStatement(&s) || !s) return connection->standardExit(SQL_ERROR);
  if (s->initialize()) {
    // Never handed out: nothing else can reach it.
    delete s;
    return connection->standardExit(SQL_ERROR);
  }
  *out = s;
  return connection->standardExit(SQL_SUCCESS);
}

// There is no delete here: SQLFreeStmt with SQL_DROP does the disposal and its return code goes
// back unchanged, so a refusal reaches the application.
SQLRETURN baseFreeStatement(BaseStatement* statement) {
  if (!statement) return SQL_INVALID_HANDLE;
  return statement->SQLFreeStmt(SQL_DROP);
}

namespace {
// The application's own descriptor: on the connection's descriptor list,
// allocated under the connection's bracket so that a failure has a record.
SQLRETURN allocDescriptor(BaseConnection* connection, BaseDescriptor** out) {
  // Only the connection is tested. The one caller, SQLAllocHandle, passes the address of a local,
  // so out is not null.
  if (!connection) return SQL_INVALID_HANDLE;
  // The bracket is opened with the same function code as a statement allocation.
  if (connection->standardEntrance(BASE_FN_ALLOC_STMT)) return connection->standardExit(SQL_ERROR);
  BaseDescriptor* d = new BaseAXDWR(connection, nullptr, false);
  if (!d) return connection->standardExit(SQL_ERROR);
  *out = d;
  return connection->standardExit(SQL_SUCCESS);
}
}  // namespace

extern "C" {

// A handle is the base class pointer stored as void*: BaseEnv, BaseConnection, BaseStatement or
// BaseDescriptor. The other entry points cast it straight back to that same type, so a pointer to
// a derived class must be converted to its base before it becomes a handle; otherwise the cast
// back could yield a wrong address. The typed local in each case does that conversion.
ZU_EXPORT SQLRETURN SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  // Nothing can be handed back without an output address, so this is refused before any hook or
  // allocation runs.
  if (!output) return SQL_ERROR;
  *output = SQL_NULL_HANDLE;
  const BaseDriverModule& m = baseDriverModule;
  switch (type) {
    case SQL_HANDLE_ENV: {
      // An optional hook, run before the environment is created and for each environment
      // requested, not just the first. It therefore has to cope with being called repeatedly.
      if (m.environmentStart) m.environmentStart();
      BaseEnv* env = nullptr;
      SQLRETURN rc = BaseEnv::allocate(m.driverNumber, WD_DRIVER_NAME, &env);
      *output = env;
      return rc;
    }
    case SQL_HANDLE_DBC: {
      BaseConnection* c = nullptr;
      BaseEnv* env = static_cast<BaseEnv*>(input);
      // A module's allocConnection replaces the shared function and does not run in addition to
      // it. It receives env as the application gave it, so it has to deal with null itself, as
      // baseAllocConnection does by returning SQL_INVALID_HANDLE. A hook that wants the standard
      // work can call baseAllocConnection.
      SQLRETURN rc = m.allocConnection ? m.allocConnection(env, &c) : baseAllocConnection(env, &c);
      *output = c;
      return rc;
    }
    case SQL_HANDLE_STMT: {
      BaseStatement* s = nullptr;
      BaseConnection* c = static_cast<BaseConnection*>(input);
      // The same choice as for connections: with allocStatement set, baseAllocStatement is not
      // reached unless the hook calls it. Whatever the callee leaves in s becomes the handle, so a
      // failing hook should leave it null.
      SQLRETURN rc = m.allocStatement ? m.allocStatement(c, &s) : baseAllocStatement(c, &s);
      *output = s;
      return rc;
    }
    case SQL_HANDLE_DESC: {
      BaseDescriptor* d = nullptr;
      // Descriptors have no module hook. The parent handle is a connection, not a statement, so a
      // statement handle passed here would be cast to the wrong class.
      SQLRETURN rc = allocDescriptor(static_cast<BaseConnection*>(input), &d);
      *output = d;
      return rc;
    }
    // An unknown handle type leaves *output at SQL_NULL_HANDLE and writes no diagnostic record.
    default:
      return SQL_ERROR;
  }
}

// Takes the type from the caller, because the handle is a bare pointer and does not show which
// class it belongs to. The type must match the one used in SQLAllocHandle, or the cast reads the
// object as another class.
ZU_EXPORT SQLRETURN SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  if (!handle) return SQL_INVALID_HANDLE;
  const BaseDriverModule& m = baseDriverModule;
  switch (type) {
    case SQL_HANDLE_ENV:
      // The hook runs before the release, while the environment object still exists.
      if (m.environmentEnd) m.environmentEnd();
      return BaseEnv::release(static_cast<BaseEnv*>(handle));
    case SQL_HANDLE_DBC: {
      BaseConnection* c = static_cast<BaseConnection*>(handle);
      // As with allocation, a module's hook takes over the whole job. A module that sets
      // allocConnection to build the object in its own way should check that baseFreeConnection's
      // plain delete still fits it.
      return m.freeConnection ? m.freeConnection(c) : baseFreeConnection(c);
    }
    case SQL_HANDLE_STMT: {
      BaseStatement* s = static_cast<BaseStatement*>(handle);
      return m.freeStatement ? m.freeStatement(s) : baseFreeStatement(s);
    }
    case SQL_HANDLE_DESC: {
      // A statement's own descriptor stays.
      BaseDescriptor* d = static_cast<BaseDescriptor*>(handle);
      // The descriptor decides whether it may go. Only an exact SQL_SUCCESS leads to the delete;
      // any other code, SQL_SUCCESS_WITH_INFO included, leaves the object alive and its handle
      // usable.
      SQLRETURN rc = d->SQLFreeDesc();
      if (rc == SQL_SUCCESS) delete d;
      return rc;
    }
    default:
      return SQL_ERROR;
  }
}

// The pattern for most entry points below: reject null, since calling a virtual method on it would
// crash, then cast and forward. Arguments and return code pass through unchanged, so validation
// and diagnostics belong to the method. The call names a member, so it does not recurse into this
// function.
ZU_EXPORT SQLRETURN SQLGetEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                  SQLINTEGER* stringLength) {
  if (!env) return SQL_INVALID_HANDLE;
  return static_cast<BaseEnv*>(env)->SQLGetEnvAttr(attribute, value, bufferLength, stringLength);
}

ZU_EXPORT SQLRETURN SQLSetEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) {
  if (!env) return SQL_INVALID_HANDLE;
  return static_cast<BaseEnv*>(env)->SQLSetEnvAttr(attribute, value, stringLength);
}

// Each name travels with its own length, which may be SQL_NTS (-3) instead of a count. The lengths
// are not resolved here, so the method must handle SQL_NTS before using them as sizes.
ZU_EXPORT SQLRETURN SQLConnectW(SQLHDBC dbc, SQLWCHAR* dsn, SQLSMALLINT dsnLength, SQLWCHAR* uid,
                                SQLSMALLINT uidLength, SQLWCHAR* pwd, SQLSMALLINT pwdLength) {
  if (!dbc) return SQL_INVALID_HANDLE;
  return static_cast<BaseConnection*>(dbc)->SQLConnectW(dsn, dsnLength, uid, uidLength, pwd, pwdLength);
}

ZU_EXPORT SQLRETURN SQLDriverConnectW(SQLHDBC dbc, SQLHWND window, SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out,
                                      SQLSMALLINT outMax, SQLSMALLINT* outLength, SQLUSMALLINT completion) {
  if (!dbc) return SQL_INVALID_HANDLE;
  return static_cast<BaseConnection*>(dbc)->SQLDriverConnectW(window, in, inLength, out, outMax, outLength,
                                                              completion);
}

// Browsing can take several calls on the same handle, with SQL_NEED_DATA between them. That code
// is not an error and must reach the application unchanged; whatever is remembered between rounds
// has to live in the connection.
ZU_EXPORT SQLRETURN SQLBrowseConnectW(SQLHDBC dbc, SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out,
                                      SQLSMALLINT outMax, SQLSMALLINT* outLength) {
  if (!dbc) return SQL_INVALID_HANDLE;
  return static_cast<BaseConnection*>(dbc)->SQLBrowseConnectW(in, inLength, out, outMax, outLength);
}

// The supported pointer may name a single value or a whole array, depending on functionId, so it
// is not written to here. The connection's answer should agree with what this module exports:
// adding or removing an entry point here calls for a look at that method.
ZU_EXPORT SQLRETURN SQLGetFunctions(SQLHDBC dbc, SQLUSMALLINT functionId, SQLUSMALLINT* supported) {
  if (!dbc) return SQL_INVALID_HANDLE;
  return static_cast<BaseConnection*>(dbc)->SQLGetFunctions(functionId, supported);
}

ZU_EXPORT SQLRETURN SQLNativeSqlW(SQLHDBC dbc, SQLWCHAR* in, SQLINTEGER inLength, SQLWCHAR* out, SQLINTEGER outMax,
                                  SQLINTEGER* outLength) {
  if (!dbc) return SQL_INVALID_HANDLE;
  return static_cast<BaseConnection*>(dbc)->SQLNativeSqlW(in, inLength, out, outMax, outLength);
}

// The value is a string or a number depending on infoType, which is why it stays untyped here. The
// buffer length counts bytes, unlike outMax in SQLNativeSqlW, which counts characters.
ZU_EXPORT SQLRETURN SQLGetInfoW(SQLHDBC dbc, SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                                SQLSMALLINT* stringLength) {
  if (!dbc) return SQL_INVALID_HANDLE;
  return static_cast<BaseConnection*>(dbc)->SQLGetInfoW(infoType, value, bufferLength, stringLength);
}

// Ends the session but leaves the object in place; the handle is still valid until SQLFreeHandle
// frees it.
ZU_EXPORT SQLRETURN SQLDisconnect(SQLHDBC dbc) {
  if (!dbc) return SQL_INVALID_HANDLE;
  return static_cast<BaseConnection*>(dbc)->SQLDisconnect();
}

ZU_EXPORT SQLRETURN SQLGetConnectAttrW(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                       SQLINTEGER* stringLength) {
  if (!dbc) return SQL_INVALID_HANDLE;
  SQLRETURN rc;
  // The module is asked first and may answer attributes of its own. When the hook returns true it
  // must have set rc, which has no initial value here; when it returns false rc is ignored and the
  // framework answers. The hook gets neither bufferLength nor stringLength, so it cannot check a
  // buffer's size or report a length.
  if (baseDriverModule.ownConnectAttr &&
      baseDriverModule.ownConnectAttr(static_cast<BaseConnection*>(dbc), attribute, value, &rc))
    return rc;
  return static_cast<BaseConnection*>(dbc)->SQLGetConnectAttrW(attribute, value, bufferLength, stringLength);
}

// No module hook here, unlike the getter: a driver handles its own attributes by overriding the
// method. The value may be a number carried in the pointer itself, so it must not be dereferenced
// before the attribute is known.
ZU_EXPORT SQLRETURN SQLSetConnectAttrW(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) {
  if (!dbc) return SQL_INVALID_HANDLE;
  return static_cast<BaseConnection*>(dbc)->SQLSetConnectAttrW(attribute, value, stringLength);
}

ZU_EXPORT SQLRETURN SQLEndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
  if (!handle) return SQL_INVALID_HANDLE;
  // Converted to the unsigned type used for both SQLTransact calls. SQL_COMMIT (0) and
  // SQL_ROLLBACK (1) keep their values, while a stray -1 would arrive as 65535; no range check is
  // made here.
  const SQLUSMALLINT c = static_cast<SQLUSMALLINT>(completion);
  switch (type) {
    case SQL_HANDLE_ENV:
      return static_cast<BaseEnv*>(handle)->SQLTransact(c);
    case SQL_HANDLE_DBC:
      return static_cast<BaseConnection*>(handle)->SQLTransact(c);
    default:
      // A statement or descriptor has no transaction of its own.
      return SQL_SUCCESS;
  }
}

// The raw handle and its type go on together, with no null test or cast here: the class behind the
// handle depends on type, so the shared function has to sort that out.
ZU_EXPORT SQLRETURN SQLGetDiagRecW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLWCHAR* sqlState,
                                   SQLINTEGER* native, SQLWCHAR* message, SQLSMALLINT bufferLength,
                                   SQLSMALLINT* textLength) {
  return baseSQLGetDiagRecW(type, handle, record, sqlState, native, message, bufferLength, textLength);
}

// Forwarded on the same terms as SQLGetDiagRecW, null handle included. Record 0 asks for header
// fields, so it is a valid number and is not filtered out.
ZU_EXPORT SQLRETURN SQLGetDiagFieldW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLSMALLINT field,
                                     SQLPOINTER value, SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
  return baseSQLGetDiagFieldW(type, handle, record, field, value, bufferLength, stringLength);
}

// Some attributes hand out a descriptor handle through value. The descriptor entry points cast
// such a handle to BaseDescriptor, so the method must store it as a BaseDescriptor pointer, not as
// a derived one.
ZU_EXPORT SQLRETURN SQLGetStmtAttrW(SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                    SQLINTEGER* stringLength) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLGetStmtAttrW(attribute, value, bufferLength, stringLength);
}

ZU_EXPORT SQLRETURN SQLSetStmtAttrW(SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLSetStmtAttrW(attribute, value, stringLength);
}

ZU_EXPORT SQLRETURN SQLSetScrollOptions(SQLHSTMT stmt, SQLUSMALLINT concurrency, SQLLEN keyset,
                                        SQLUSMALLINT rowsetSize) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLSetScrollOptions(concurrency, keyset, rowsetSize);
}

// The copy runs on the target and takes the source as its argument, the reverse of the parameter
// order. Swapping the two would compile and overwrite the wrong descriptor.
ZU_EXPORT SQLRETURN SQLCopyDesc(SQLHDESC source, SQLHDESC target) {
  if (!source || !target) return SQL_INVALID_HANDLE;
  return static_cast<BaseDescriptor*>(target)->SQLCopyDesc(static_cast<BaseDescriptor*>(source));
}

ZU_EXPORT SQLRETURN SQLGetCursorNameW(SQLHSTMT stmt, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                      SQLSMALLINT* nameLength) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLGetCursorNameW(name, bufferLength, nameLength);
}

ZU_EXPORT SQLRETURN SQLSetCursorNameW(SQLHSTMT stmt, SQLWCHAR* name, SQLSMALLINT nameLength) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLSetCursorNameW(name, nameLength);
}

// SQL_DROP given here goes directly to the statement's method and does not pass through the
// module's freeStatement hook, which only SQLFreeHandle consults.
ZU_EXPORT SQLRETURN SQLFreeStmt(SQLHSTMT stmt, SQLUSMALLINT option) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLFreeStmt(option);
}

// Kept apart from SQLFreeStmt with SQL_CLOSE because the two differ when no cursor is open: this
// call reports an error then, the other does not.
ZU_EXPORT SQLRETURN SQLCloseCursor(SQLHSTMT stmt) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLCloseCursor();
}

// ODBC lets another thread cancel a statement that is still executing, so this call may enter the
// object while another method is running in it. Waiting for that method to finish would defeat the
// cancel.
ZU_EXPORT SQLRETURN SQLCancel(SQLHSTMT stmt) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLCancel();
}

ZU_EXPORT SQLRETURN SQLPrepareW(SQLHSTMT stmt, SQLWCHAR* text, SQLINTEGER length) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLPrepareW(text, length);
}

ZU_EXPORT SQLRETURN SQLExecute(SQLHSTMT stmt) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLExecute();
}

ZU_EXPORT SQLRETURN SQLExecDirectW(SQLHSTMT stmt, SQLWCHAR* text, SQLINTEGER length) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLExecDirectW(text, length);
}

ZU_EXPORT SQLRETURN SQLRowCount(SQLHSTMT stmt, SQLLEN* count) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLRowCount(count);
}

// SQL_NO_DATA is the normal end of the results, not a failure, and goes back as it is.
ZU_EXPORT SQLRETURN SQLMoreResults(SQLHSTMT stmt) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLMoreResults();
}

// The value and indicator addresses are kept for later fetches, not just for this call, so the
// application's buffers must outlive the binding.
ZU_EXPORT SQLRETURN SQLBindCol(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                               SQLLEN bufferLength, SQLLEN* indicator) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLBindCol(column, cType, value, bufferLength, indicator);
}

ZU_EXPORT SQLRETURN SQLNumResultCols(SQLHSTMT stmt, SQLSMALLINT* count) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLNumResultCols(count);
}

ZU_EXPORT SQLRETURN SQLDescribeColW(SQLHSTMT stmt, SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                    SQLSMALLINT* nameLength, SQLSMALLINT* sqlType, SQLULEN* columnSize,
                                    SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLDescribeColW(column, name, bufferLength, nameLength, sqlType,
                                                            columnSize, digits, nullable);
}

// Two outputs share the call: text receives character fields and number the numeric ones. Which of
// them is written depends on field, so either may be null and neither is tested here.
ZU_EXPORT SQLRETURN SQLColAttributeW(SQLHSTMT stmt, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                                     SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* number) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLColAttributeW(column, field, text, bufferLength, stringLength,
                                                             number);
}

// Serves both descriptors from SQLAllocHandle and a statement's own; the virtual call picks the
// behaviour, so nothing here may assume one kind.
ZU_EXPORT SQLRETURN SQLGetDescFieldW(SQLHDESC desc, SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value,
                                     SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
  if (!desc) return SQL_INVALID_HANDLE;
  return static_cast<BaseDescriptor*>(desc)->SQLGetDescFieldW(recNumber, field, value, bufferLength, stringLength);
}

ZU_EXPORT SQLRETURN SQLSetDescFieldW(SQLHDESC desc, SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value,
                                     SQLINTEGER bufferLength) {
  if (!desc) return SQL_INVALID_HANDLE;
  return static_cast<BaseDescriptor*>(desc)->SQLSetDescFieldW(recNumber, field, value, bufferLength);
}

ZU_EXPORT SQLRETURN SQLGetDescRecW(SQLHDESC desc, SQLSMALLINT recNumber, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                   SQLSMALLINT* stringLength, SQLSMALLINT* type, SQLSMALLINT* subType,
                                   SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                                   SQLSMALLINT* nullable) {
  if (!desc) return SQL_INVALID_HANDLE;
  return static_cast<BaseDescriptor*>(desc)->SQLGetDescRecW(recNumber, name, bufferLength, stringLength, type,
                                                            subType, length, precision, scale, nullable);
}

// There is no W variant because no argument is text. The data, stringLength and indicator pointers
// are deferred addresses, read or written at a later fetch or execute.
ZU_EXPORT SQLRETURN SQLSetDescRec(SQLHDESC desc, SQLSMALLINT recNumber, SQLSMALLINT type, SQLSMALLINT subType,
                                  SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                                  SQLLEN* stringLength, SQLLEN* indicator) {
  if (!desc) return SQL_INVALID_HANDLE;
  return static_cast<BaseDescriptor*>(desc)->SQLSetDescRec(recNumber, type, subType, length, precision, scale, data,
                                                           stringLength, indicator);
}

ZU_EXPORT SQLRETURN SQLNumParams(SQLHSTMT stmt, SQLSMALLINT* count) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLNumParams(count);
}

// Like SQLBindCol, this stores addresses: the value is read at execution, so it may change between
// the bind and each execute but must stay allocated.
ZU_EXPORT SQLRETURN SQLBindParameter(SQLHSTMT stmt, SQLUSMALLINT param, SQLSMALLINT ioType, SQLSMALLINT cType,
                                     SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT digits, SQLPOINTER value,
                                     SQLLEN bufferLength, SQLLEN* indicator) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLBindParameter(param, ioType, cType, sqlType, columnSize, digits, value,
                                                             bufferLength, indicator);
}

ZU_EXPORT SQLRETURN SQLDescribeParam(SQLHSTMT stmt, SQLUSMALLINT param, SQLSMALLINT* sqlType, SQLULEN* columnSize,
                                     SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLDescribeParam(param, sqlType, columnSize, digits, nullable);
}

// Part of a loop over several calls: an execute returns SQL_NEED_DATA, this call names the
// parameter wanted, SQLPutData sends its pieces, and this call again moves to the next or finishes
// the execution. The position in that loop has to be kept in the statement, as nothing is stored
// here.
ZU_EXPORT SQLRETURN SQLParamData(SQLHSTMT stmt, SQLPOINTER* value) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLParamData(value);
}

ZU_EXPORT SQLRETURN SQLPutData(SQLHSTMT stmt, SQLPOINTER data, SQLLEN length) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLPutData(data, length);
}

// A null name means no restriction on that part, so null pointers are passed on as they are and
// the method must accept them.
ZU_EXPORT SQLRETURN SQLTablesW(SQLHSTMT stmt, SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                               SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength, SQLWCHAR* types,
                               SQLSMALLINT typesLength) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLTablesW(catalog, catalogLength, schema, schemaLength, table,
                                                       tableLength, types, typesLength);
}

ZU_EXPORT SQLRETURN SQLColumnsW(SQLHSTMT stmt, SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength, SQLWCHAR* column,
                                SQLSMALLINT columnLength) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLColumnsW(catalog, catalogLength, schema, schemaLength, table,
                                                        tableLength, column, columnLength);
}

// The exported name has a W but the method does not: the only argument is a number, so there is no
// text to treat differently.
ZU_EXPORT SQLRETURN SQLGetTypeInfoW(SQLHSTMT stmt, SQLSMALLINT dataType) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLGetTypeInfo(dataType);
}

ZU_EXPORT SQLRETURN SQLProceduresW(SQLHSTMT stmt, SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                   SQLSMALLINT schemaLength, SQLWCHAR* procedure, SQLSMALLINT procedureLength) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLProceduresW(catalog, catalogLength, schema, schemaLength, procedure,
                                                           procedureLength);
}

ZU_EXPORT SQLRETURN SQLProcedureColumnsW(SQLHSTMT stmt, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                         SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* procedure,
                                         SQLSMALLINT procedureLength, SQLWCHAR* column, SQLSMALLINT columnLength) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLProcedureColumnsW(catalog, catalogLength, schema, schemaLength,
                                                                 procedure, procedureLength, column, columnLength);
}

#if WD_BASE_UTF16
// Exported only when WD_BASE_UTF16 is nonzero. In the other build the symbol is absent from the
// module, which SQLGetFunctions should reflect.
ZU_EXPORT SQLRETURN SQLColumnPrivilegesW(SQLHSTMT stmt, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                         SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* table,
                                         SQLSMALLINT tableLength, SQLWCHAR* column, SQLSMALLINT columnLength) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLColumnPrivilegesW(catalog, catalogLength, schema, schemaLength, table,
                                                                 tableLength, column, columnLength);
}
#endif

#if WD_BASE_UTF16
// Guarded by the same macro as SQLColumnPrivilegesW, so the two privilege calls appear or vanish
// together.
ZU_EXPORT SQLRETURN SQLTablePrivilegesW(SQLHSTMT stmt, SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                        SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLTablePrivilegesW(catalog, catalogLength, schema, schemaLength, table,
                                                                tableLength);
}
#endif

ZU_EXPORT SQLRETURN SQLPrimaryKeysW(SQLHSTMT stmt, SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                    SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLPrimaryKeysW(catalog, catalogLength, schema, schemaLength, table,
                                                            tableLength);
}

// The primary key table's names come first, the foreign key table's second. Both groups have
// identical types, so the compiler would not notice a swap that turned the lookup round.
ZU_EXPORT SQLRETURN SQLForeignKeysW(SQLHSTMT stmt, SQLWCHAR* pkCatalog, SQLSMALLINT pkCatalogLength,
                                    SQLWCHAR* pkSchema, SQLSMALLINT pkSchemaLength, SQLWCHAR* pkTable,
                                    SQLSMALLINT pkTableLength, SQLWCHAR* fkCatalog, SQLSMALLINT fkCatalogLength,
                                    SQLWCHAR* fkSchema, SQLSMALLINT fkSchemaLength, SQLWCHAR* fkTable,
                                    SQLSMALLINT fkTableLength) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLForeignKeysW(pkCatalog, pkCatalogLength, pkSchema, pkSchemaLength,
                                                            pkTable, pkTableLength, fkCatalog, fkCatalogLength,
                                                            fkSchema, fkSchemaLength, fkTable, fkTableLength);
}

ZU_EXPORT SQLRETURN SQLFetch(SQLHSTMT stmt) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLFetch();
}

ZU_EXPORT SQLRETURN SQLFetchScroll(SQLHSTMT stmt, SQLSMALLINT orientation, SQLLEN offset) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLFetchScroll(orientation, offset);
}

// Takes the row count and status array as arguments, where SQLFetchScroll finds them through
// statement attributes. That is why it has its own method and is not forwarded to the other; its
// orientation is also unsigned.
ZU_EXPORT SQLRETURN SQLExtendedFetch(SQLHSTMT stmt, SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rows,
                                     SQLUSMALLINT* statuses) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLExtendedFetch(orientation, offset, rows, statuses);
}

// Rows count from 1 within the rowset, and 0 addresses all of its rows, so 0 must not be refused
// as out of range.
ZU_EXPORT SQLRETURN SQLSetPos(SQLHSTMT stmt, SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLSetPos(row, operation, lockType);
}

// The cast only changes signedness: SQL_ADD (4) stays 4, while a negative operation becomes a
// large number, such as -1 turning into 65535, for the method to refuse.
ZU_EXPORT SQLRETURN SQLBulkOperations(SQLHSTMT stmt, SQLSMALLINT operation) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLBulkOperations(static_cast<SQLUSMALLINT>(operation));
}

// Repeated calls for the same column fetch a long value piece by piece, so the read position has
// to live in the statement. SQL_SUCCESS_WITH_INFO for a truncated piece and SQL_NO_DATA at the end
// steer the application's loop and must not be altered.
ZU_EXPORT SQLRETURN SQLGetData(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                               SQLLEN bufferLength, SQLLEN* indicator) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLGetData(column, cType, value, bufferLength, indicator);
}

ZU_EXPORT SQLRETURN SQLStatisticsW(SQLHSTMT stmt, SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                   SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                                   SQLUSMALLINT unique, SQLUSMALLINT reserved) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLStatisticsW(catalog, catalogLength, schema, schemaLength, table,
                                                           tableLength, unique, reserved);
}

// The identifier comes before the names, scope and nullable after them. All three share one type,
// so a mix-up in this order would compile without complaint.
ZU_EXPORT SQLRETURN SQLSpecialColumnsW(SQLHSTMT stmt, SQLUSMALLINT identifier, SQLWCHAR* catalog,
                                       SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                                       SQLWCHAR* table, SQLSMALLINT tableLength, SQLUSMALLINT scope,
                                       SQLUSMALLINT nullable) {
  if (!stmt) return SQL_INVALID_HANDLE;
  return static_cast<BaseStatement*>(stmt)->SQLSpecialColumnsW(identifier, catalog, catalogLength, schema,
                                                               schemaLength, table, tableLength, scope, nullable);
}

}  // extern "C"
