// The C interface of the XML record-set writer.
#include "xpst.h"

#include <sqlext.h>
#include <string.h>

#include <new>

#include "boscatalog.h"
#include "bosfile.h"
#include "xpstpersist.h"
#include "zuerror.h"
#include "zumemory.h"

namespace {

// The library reads one process-wide catalogue.
const char* const kModule = "uxutl23";
void* moduleHandle = nullptr;

// Handles cross the C interface as void*, and the cast back must name the very type that was
// stored: XPstTmpDataCreate hands out an XPstTempData*, XPstCreate an XPstCorvanePersist*.
XPstTempData* tempDataOf(void* p) { return static_cast<XPstTempData*>(p); }
XPstCorvanePersist* writerOf(void* p) { return static_cast<XPstCorvanePersist*>(p); }

int argumentError() {
  addError(XPST_ERR_ARGUMENT);
  return 1;
}

}  // namespace

// Entries whose name is still null are accepted, so an array that was zeroed and only partly
// filled can be freed with its full count. Each name and the array itself must come from array
// new.
void FreeColumnDesc(XML_PERSIST_COL_DESC* descs, unsigned long count) {
  if (!descs) return;
  for (unsigned long i = 0; i < count; i++) delete[] descs[i].name;
  delete[] descs;
}

int16_t convertSQLToXMLCType(long sqlType, unsigned long isUnsigned) {
  // Exact decimals are read as text, which keeps every digit where a double would round.
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case -95:
    case -96:
    case -97:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return SQL_C_CHAR;
    case SQL_BIT:
      return SQL_C_BIT;
    case SQL_TINYINT:
      return isUnsigned ? SQL_C_UTINYINT : SQL_C_STINYINT;
    case SQL_SMALLINT:
      return isUnsigned ? SQL_C_USHORT : SQL_C_SSHORT;
    case SQL_INTEGER:
      return isUnsigned ? SQL_C_ULONG : SQL_C_SLONG;
    case SQL_BIGINT:
      return isUnsigned ? SQL_C_UBIGINT : SQL_C_SBIGINT;
    case SQL_REAL:
      return SQL_C_FLOAT;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return SQL_C_DOUBLE;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return SQL_C_BINARY;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
      // For these three types ODBC gives the C type the same code as the SQL type, so the number
      // passes through unchanged.
      return static_cast<int16_t>(sqlType);
    default:
      // 0 means no C type is known; the statement's save then reads the column as SQL_C_CHAR.
      return 0;
  }
}

extern "C" {

void XPstResetErrors() {
  if (ZuErrorList* list = ZuErrorKeeper::getErrorList()) list->clear();
}

int XPstInit(void* module) {
  moduleHandle = module;
  ZuErrorList* list = new ZuErrorList(nullptr, 1);
  if (!list) return 1;
  ZuErrorKeeper::setErrorList(list);
  return 0;
}

int XPstTerminate() {
  // Frees whichever list is current, so it has to run while the list installed by XPstInit is
  // still the one set.
  delete ZuErrorKeeper::giveUpErrorList();
  return 0;
}

int XPstCreate(const unsigned short* fileName, unsigned long mode, void** writer) {
  XPstResetErrors();
  if (!fileName || !*fileName || !writer) return argumentError();
  *writer = nullptr;
  if (mode != 1 && mode != 2) {
    addError(XPST_ERR_PERSIST_MODE);
    return 1;
  }
  XPstCorvanePersist* w = new XPstCorvanePersist;
  if (!w) {
    addError(XPST_ERR_MEMORY);
    return 1;
  }
  const int rc = w->initialize(fileName, mode);
  if (rc) {
    // A writer that failed to initialize is not handed out: *writer stays null and the caller has
    // nothing to cancel.
    delete w;
    return rc;
  }
  *writer = w;
  return 0;
}

int XPstDescribeColumns(void* writer, XML_PERSIST_COL_DESC* descs, unsigned long count) {
  XPstResetErrors();
  if (!writer || !descs || count == 0) return argumentError();
  return writerOf(writer)->describeColumns(descs, count);
}

int XPstAppendRowData(void* writer, void* tempData, unsigned long rowCount) {
  XPstResetErrors();
  if (!writer || !tempData) return argumentError();
  XPstTempData* t = tempDataOf(tempData);
  // Temporary data that holds no spools has nothing to dereference below.
  if (!t->dataSpool) return argumentError();
  return writerOf(writer)->appendRowData(*t->dataSpool, *t->offsetsSpool, *t->lengthsSpool, rowCount, t->dataSize,
                                         t->offsetsSize, t->lengthsSize);
}

int XPstClose(void* writer) {
  XPstResetErrors();
  if (!writer) return argumentError();
  // The writer is deleted whatever close() returns, so the handle is dead after this call even on
  // failure and must not go to XPstCancel.
  const int rc = writerOf(writer)->close();
  delete writerOf(writer);
  return rc;
}

int XPstCancel(void* writer) {
  XPstResetErrors();
  if (!writer) return argumentError();
  // Drops the temporary files; a file already under the target name stays as it was.
  writerOf(writer)->cancel();
  delete writerOf(writer);
  return 0;
}

const char* XPstGetErrorMessage() {
  // Each thread reads its own text.
  static thread_local char message[512];
  message[0] = 0;
  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  ZuError* e = list ? list->getLastError() : nullptr;
  if (e && e->getErrorTextW()) {
    if (zuGetUTF8StrFromUTF16Str(e->getErrorTextW(), message, sizeof message) < 0) message[0] = 0;
    if (message[0]) return message;
  }
  // Reached when no error is posted or its text came out empty: the catalogue's "no error" text is
  // returned instead.
  if (LoadString(kModule, XPST_ERR_NO_ERROR, reinterpret_cast<unsigned char*>(message), sizeof message) < 0)
    message[0] = 0;
  return message;
}

int XPstTmpDataCreate(void** tempData) {
  XPstResetErrors();
  if (!tempData) return argumentError();
  *tempData = nullptr;
  XPstTempData* t = new XPstTempData;
  if (!t) {
    addError(XPST_ERR_MEMORY);
    return 1;
  }
  if (!t->initialize(nullptr, nullptr, nullptr, 0, 0, 0)) {
    delete t;
    return 1;
  }
  *tempData = t;
  return 0;
}

int XPstTmpDataGetNextData(void* tempData, unsigned char** data, long* length) {
  XPstResetErrors();
  if (!tempData || !data || !length) return argumentError();
  int64_t n = 0;
  // The list was cleared on entry, so an error found here belongs to this read. Running past the
  // last value posts nothing itself, and gets XPST_ERR_READ_VALUE.
  if (!tempDataOf(tempData)->getNextColumnData(data, &n)) {
    if (!ZuErrorKeeper::getLastError()) addError(XPST_ERR_READ_VALUE);
    return 1;
  }
  *length = static_cast<long>(n);
  return 0;
}

int XPstTmpDataSetNextData(void* tempData, void* data, long length) {
  XPstResetErrors();
  // The spools keep 32-bit lengths: larger values are refused, never cut.
  if (!tempData || (!data && length != -1) || length < -1 || length > 0x7FFFFFFF)
    return argumentError();
  // XPstTempData returns 1 for success while this interface returns 0, hence the inversion.
  return tempDataOf(tempData)->setNextColumnData(data, length) ? 0 : 1;
}

int XPstTmpDataDestroy(void* tempData) {
  XPstResetErrors();
  if (!tempData) return argumentError();
  delete tempDataOf(tempData);
  return 0;
}

// Matches the array new in XPstTempData::getNextColumnData; null is accepted, as a NULL or empty
// value yields no buffer.
void XPstFree(void* p) { delete[] static_cast<unsigned char*>(p); }

}  // extern "C"
