/*
 * Creates and frees environment and connection records, sends the generic handle calls to the
 * routine for their type, and keeps the environment's attributes. A connection is built in stages,
 * and a build that fails is torn down by the same SQLFreeConnect the application calls, so
 * teardown has to accept a half-filled record. The environment's lock guards its list of
 * connections and its borrowed converter pointers, which belong to the connection that opened
 * them. An environment must outlive its connections, because freeing a connection takes that lock
 * and edits that list.
 */
#include "tdshandles.h"

#include <unistd.h>
#include <string.h>

#include <atomic>

#include "tdsdesc.h"
#include "tdsdiag.h"

namespace tdsw {

namespace {
// The cast works because the records passed here begin with their HandleHead; a record laid out
// otherwise must not be passed.
void clearDiagnostics(void* handle) {
  if (handle && (static_cast<HandleHead*>(handle)->diagFlags & kDiagHasRecords)) FreeErrors(handle);
}

// Takes the pointer by reference and nulls it, so closing the same field again does nothing.
void closeConverter(UConverter*& converter) {
  if (converter) ucnv_close(converter);
  converter = nullptr;
}

// The connection's own attribute defaults; every other slot is 0.
void setAttributeDefaults(ConnectionRecord* c) {
  c->attributes[kSlotAccessMode] = 0;
  c->attributes[kSlotAutocommit] = 1;
  c->attributes[kSlotLoginTimeout] = 15;
  c->attributes[kSlotTxnIsolation] = 2;
  c->attributes[kSlotUseProcForPrepare] = 1;
  // No login has happened yet, so the connection starts out marked as dead.
  c->attributes[kSlotConnectionDead] = 1;
  c->attributes[kSlotPerfQueryInterval] = 30000;
  c->attributes[kSlotQuotedIdentifiers] = 1;
  c->attributes[kSlotAnsiNullsPaddingWarnings] = 1;
  c->attributes[kSlotConcatNull] = 1;
  // Wide buffers hold UTF-16 units, as the driver manager's SQLWCHAR does;
  // UTF-8 only when the application asks for it.
  c->appWcharForm = kWcharUtf16;
}

// Returns null after noting the ICU error on the connection. ICU warnings are not failures, so a
// converter opened with a warning is kept.
UConverter* openConverter(ConnectionRecord* connection, const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name, &status);
  if (U_FAILURE(status)) {
    addICUError(connection, status);
    if (converter) ucnv_close(converter);
    return nullptr;
  }
  return converter;
}

// Shared by the connections of every environment, which have no lock in common, hence atomic. The
// first connection gets number 1.
std::atomic<uint32_t> connectionCount{0};

// Test seam: the name the next connections open as UTF-8.
const char* utf8ConverterName = "UTF-8";
}  // namespace

// The pointer is kept, not the text, so the string must outlive later SQLAllocConnect calls. Null
// restores the normal name.
void SetUtf8ConverterNameForTesting(const char* name) { utf8ConverterName = name ? name : "UTF-8"; }

short SQLAllocEnv(SQLHENV* output) {
  EnvironmentRecord* environment =
      static_cast<EnvironmentRecord*>(HeapAlloc(GetProcessHeap(), 1, sizeof(EnvironmentRecord)));
  // Stored before the null test, so a failed allocation hands the caller a null handle.
  if (output) *output = environment;
  if (!environment) return SQL_ERROR;
  environment->head.kind = kEnvironment;
  CriticalSectionCreate(&environment->lock);
  return SQL_SUCCESS;
}

// env must not be null: it is dereferenced at once, and SQLAllocHandle turns a null away
// beforehand.
short SQLAllocConnect(SQLHENV env, SQLHDBC* output) {
  EnvironmentRecord* environment = static_cast<EnvironmentRecord*>(env);
  CriticalSectionEnter(&environment->lock);
  clearDiagnostics(environment);
  CriticalSectionLeave(&environment->lock);
  ConnectionRecord* c = static_cast<ConnectionRecord*>(SQLAllocateMemory(environment, sizeof(ConnectionRecord)));
  if (!c) {
    if (output) *output = nullptr;
    return SQL_ERROR;
  }
  // Both locks are created before the first step that can lead to the cleanup below, since
  // SQLFreeConnect deletes them unconditionally.
  CriticalSectionCreate(&c->stateLock);
  CriticalSectionCreate(&c->socketLock);
  c->head.kind = kConnection;
  // Set early because SQLFreeConnect finds the list and the borrowed converters through it.
  c->environment = environment;
  c->connectionNumber = ++connectionCount;
  c->heap = HeapCreate();
  bool ok = false;
  c->descriptors = PlAlloc(c, 20, 5, sizeof(DescriptorEntry));
  c->inputBuffer = static_cast<unsigned char*>(SQLAllocateMemory(c, 8192));
  c->outputBuffer = static_cast<unsigned char*>(SQLAllocateMemory(c, 16378));
  c->tokenBuffer = static_cast<unsigned char*>(SQLAllocateMemory(c, 269));
  // One null among the four buffers leaves ok false, and the cleanup below frees those that were
  // obtained.
  if (c->descriptors && c->inputBuffer && c->outputBuffer && c->tokenBuffer) {
    c->tokenBufferSize = 269;
    c->packetSize = 8192;
    // The version is read while the connection is being made, so the application has to set
    // SQL_ATTR_ODBC_VERSION before it allocates the connection.
    if (environment->odbcVersion == 2) c->connFlags |= kConnOdbc2;
    setAttributeDefaults(c);
    InitStmtOpts(c->statementDefaults);
    c->textSizeDefault = 4096;
    c->typeCache = static_cast<unsigned char*>(SQLAllocateMemory(c, 2642));
    if (c->typeCache) {
      // 12280 is 0x2FF8: bits 0x80, 0x100 and 0x400 are set and none of 0x1C000, so SQLGetInfoWide
      // starts from server cursors without the cursor classes.
      c->serverFlags = 12280;
      c->serverCharsetConverter = c->serverConverter;
      c->connectionStatement = InitializeNewhStmt(c);
      if (c->connectionStatement) {
        c->utf8Converter = openConverter(c, utf8ConverterName);
        // Tried only when the UTF-8 converter opened, so a failure there is not followed by a
        // second ICU error.
        if (c->utf8Converter) c->latin1Converter = openConverter(c, "ISO-8859-1");
        CriticalSectionEnter(&environment->lock);
        // The environment borrows the newest connection's converters; SQLFreeConnect takes the
        // pointers back before it closes them.
        if (c->utf8Converter) environment->utf8Converter = c->utf8Converter;
        if (c->latin1Converter) environment->latin1Converter = c->latin1Converter;
        if (c->utf8Converter && c->latin1Converter) {
          if (!environment->connections) environment->connections = PlAlloc(environment, 2, 5, sizeof(void*));
          if (environment->connections) {
            // The add may return a different array, so the list is replaced only by a non-null
            // result; a failed add keeps the old list. Success is declared only once the
            // connection is in the list.
            PlArray* grown = PlAddPointer(environment, environment->connections, c);
            if (grown) {
              environment->connections = grown;
              ok = true;
            }
          }
        }
        CriticalSectionLeave(&environment->lock);
      }
    }
  }
  if (!ok) {
    // The ICU or memory error stays with the environment, the handle the
    // application still holds.
    if (c->head.diagFlags) {
      for (DiagnosticRecord* r = c->head.firstDiagnostic; r; r = r->next) PostSQLError(environment, r->messageId);
      environment->head.diagFlags |= c->head.diagFlags & kDiagMemoryError;
    }
    // The messages are copied first because this call frees them with the record. It also takes
    // the environment's lock, so that lock must already be released here.
    SQLFreeConnect(c);
    if (output) *output = nullptr;
    return SQL_ERROR;
  }
  if (output) *output = c;
  return SQL_SUCCESS;
}

// Undoes SQLAllocConnect at whatever stage it stopped. The record leaves the environment's list
// first, then its resources go, and the locks, the heap and the record itself go last, because the
// earlier steps still use them.
short SQLFreeConnect(SQLHDBC handle) {
  ConnectionRecord* c = static_cast<ConnectionRecord*>(handle);
  if (!c) return SQL_SUCCESS;
  // Read once into a local, so that entering the lock here and leaving it at the end go by the
  // same answer.
  bool bcp = c->attributes[kSlotBcpMode] == 1;
  if (bcp) CriticalSectionEnter(&c->bcpCallLock);
  EnvironmentRecord* environment = c->environment;
  // The environment keeps copies of the last connection's converters.
  if (environment) {
    CriticalSectionEnter(&environment->lock);
    // Out of the list first, so that no walk collects it again; a
    // transaction end that holds it finishes with it before it goes.
    PlDeletePointer(environment, environment->connections, c);
    // The count is tested under the lock, but the lock is let go for each 1 ms sleep so that other
    // threads can take it meanwhile.
    while (c->walkers) {
      CriticalSectionLeave(&environment->lock);
      usleep(1000);
      CriticalSectionEnter(&environment->lock);
    }
    // Cleared only when the environment still points at this connection's converter: if A opened
    // before B, freeing A leaves B's pointers in place.
    if (c->clientConverter && environment->clientConverter == c->clientConverter)
      environment->clientConverter = nullptr;
    if (c->utf8Converter && environment->utf8Converter == c->utf8Converter) environment->utf8Converter = nullptr;
    if (c->latin1Converter && environment->latin1Converter == c->latin1Converter)
      environment->latin1Converter = nullptr;
    CriticalSectionLeave(&environment->lock);
  }
  closeConverter(c->clientConverter);
  closeConverter(c->serverConverter);
  closeConverter(c->resourceConverter);
  closeConverter(c->numericConverter);
  closeConverter(c->utf8Converter);
  closeConverter(c->latin1Converter);
  FreeXlatTables(c);
  c->head.diagFlags &= static_cast<uint16_t>(~kDiagKeep);
  FreeErrors(c);
  ReleaseApplicationDescriptors(c);
  // Null when the build failed before the statement existed. It is dropped while the connection's
  // buffers, locks and heap are still there.
  if (c->connectionStatement) SQLFreeStmt(c->connectionStatement, SQL_DROP);
  c->connectionStatement = nullptr;
  SQLFreeMemory(c, c->statements);
  SQLFreeMemory(c, c->procedureDropList);
  SQLFreeMemory(c, c->inputBuffer);
  SQLFreeMemory(c, c->outputBuffer);
  SQLFreeMemory(c, c->tokenBuffer);
  SQLFreeMemory(c, c->descriptors);
  SQLFreeMemory(c, c->typeCache);
  // These slots hold pointers to memory the connection owns, stored as integers; a new attribute
  // that owns memory has to be added here.
  const unsigned owned[] = {kSlotRemotePassword,  kSlotClientIdOverride,     kSlotLoginServerAlternate,
                            kSlotLoginServerRemote, kSlotAttachDbFileNameAttr, kSlotCurrentCatalog};
  for (unsigned slot : owned) {
    SQLFreeMemory(c, reinterpret_cast<void*>(c->attributes[slot]));
    c->attributes[slot] = 0;
  }
  CriticalSectionDelete(&c->socketLock);
  CriticalSectionDelete(&c->stateLock);
  if (bcp) {
    CriticalSectionLeave(&c->bcpCallLock);
    CriticalSectionDelete(&c->bcpCallLock);
  }
  HeapDestroy(c->heap);
  HeapFree(GetProcessHeap(), 0, c);
  return SQL_SUCCESS;
}

// Frees the list of connections, not the connections in it. They have to be freed first, as
// SQLFreeConnect still uses this environment.
short SQLFreeEnv(SQLHENV handle) {
  EnvironmentRecord* environment = static_cast<EnvironmentRecord*>(handle);
  if (!environment) return SQL_SUCCESS;
  environment->head.diagFlags &= static_cast<uint16_t>(~kDiagKeep);
  FreeErrors(environment);
  SQLFreeMemory(environment, environment->connections);
  CriticalSectionDelete(&environment->lock);
  HeapFree(GetProcessHeap(), 0, environment);
  return SQL_SUCCESS;
}

short SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  switch (type) {
    case SQL_HANDLE_ENV:
      return SQLAllocEnv(output);
    case SQL_HANDLE_DBC:
      if (!input) return SQL_INVALID_HANDLE;
      return SQLAllocConnect(input, output);
    case SQL_HANDLE_STMT:
      if (!input) return SQL_INVALID_HANDLE;
      return SQLAllocStmt(input, output);
    case SQL_HANDLE_DESC: {
      ConnectionRecord* c = static_cast<ConnectionRecord*>(input);
      if (!c || c->head.kind != kConnection) return SQL_INVALID_HANDLE;
      clearDiagnostics(c);
      DescriptorRecord* d = nullptr;
      int rc = AllocDesc(c, &d);
      // The caller gets null on failure, never the descriptor of a failed call.
      if (output) *output = rc == 0 ? d : nullptr;
      return rc == 0 ? SQL_SUCCESS : SQL_ERROR;
    }
    default:
      return SQL_ERROR;
  }
}

short SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  if (!handle) return SQL_INVALID_HANDLE;
  switch (type) {
    case SQL_HANDLE_ENV:
      return SQLFreeEnv(handle);
    case SQL_HANDLE_DBC:
      return SQLFreeConnect(handle);
    case SQL_HANDLE_STMT:
      return SQLFreeStmt(handle, SQL_DROP);
    case SQL_HANDLE_DESC: {
      DescriptorRecord* d = static_cast<DescriptorRecord*>(handle);
      // Only the application's own descriptors are freed.
      if (d->head.kind != kAppDescriptor && d->head.kind != kImplParamDescriptor &&
          d->head.kind != kImplRowDescriptor)
        return SQL_INVALID_HANDLE;
      // The implementation kinds pass the check above, so one with another allocType ends here
      // with a posted error instead of SQL_INVALID_HANDLE.
      if (d->allocType != 2) {
        PostSQLError(d, 20194);
        return SQL_ERROR;
      }
      FreeErrors(d);
      return FreeDesc(d, nullptr, 3) == 0 ? SQL_SUCCESS : SQL_ERROR;
    }
    default:
      return SQL_ERROR;
  }
}

short SQLSetEnvAttr(SQLHENV handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
  EnvironmentRecord* environment = static_cast<EnvironmentRecord*>(handle);
  if (!environment) return SQL_INVALID_HANDLE;
  clearDiagnostics(environment);
  // The value travels in the pointer itself and is not read through it; its low 32 bits count.
  // Unknown attributes are accepted without effect.
  uint32_t v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
  switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
      environment->odbcVersion = v;
      break;
    case 0:
    case SQL_ATTR_CONNECTION_POOLING:
      environment->connectionPooling = v;
      break;
    case SQL_ATTR_CP_MATCH:
      environment->cpMatch = v;
      break;
    default:
      break;
  }
  return SQL_SUCCESS;
}

short SQLGetEnvAttr(SQLHENV handle, SQLINTEGER attribute, SQLPOINTER valueOut, SQLINTEGER, SQLINTEGER* lengthOut) {
  EnvironmentRecord* environment = static_cast<EnvironmentRecord*>(handle);
  if (!environment) return SQL_INVALID_HANDLE;
  clearDiagnostics(environment);
  uint32_t v = 0;
  switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
      v = environment->odbcVersion;
      break;
    case SQL_ATTR_CONNECTION_POOLING:
      v = environment->connectionPooling;
      break;
    case SQL_ATTR_CP_MATCH:
      v = environment->cpMatch;
      break;
    case 1065:  // the driver's Unicode type: UTF-16
      v = 1;
      break;
    default:
      break;
  }
  // Writes four bytes whatever buffer length was passed, so the caller's buffer must hold them. An
  // unknown attribute reads as 0 with success.
  if (valueOut) memcpy(valueOut, &v, sizeof v);
  if (lengthOut) *lengthOut = sizeof v;
  return SQL_SUCCESS;
}

}  // namespace tdsw
