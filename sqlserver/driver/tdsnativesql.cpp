/*
 * Translates a statement text on a connection without executing it, and answers a read-only query
 * through the driver's own info call. The wide entry point checks the handle and takes the
 * bulk-copy lock where needed, then a helper runs insertions, substitutions and separator
 * stripping in that order over one work buffer. Messages go to the connection, whose earlier ones
 * are cleared first.
 */
#include "tdsnativesql.h"

#include "tdsbuffers.h"
#include "tdsdiag.h"
#include "tdsescape.h"
#include "tdsinfo.h"
#include "tdslex.h"
#include "tdsruntime.h"
#include "tdsstrelem.h"
#include "tdsunistr.h"

namespace tdsw {

namespace {

enum : uint32_t { kSrvStripSeparators = 0x40 };

SQLRETURN nativeSql(ConnectionRecord* c, const uint16_t* text, SQLINTEGER length, uint16_t* buffer,
                    SQLINTEGER bufferLength, SQLINTEGER* lengthOut) {
  FreeErrors(c);
  if (!text || (length < 0 && length != SQL_NTS)) {
    PostSQLError(c, 20165);
    return SQL_ERROR;
  }
  const int units = length == SQL_NTS ? static_cast<int>(unistrlen(text)) : static_cast<int>(length);
  ExtBuffer* work = nullptr;
  if (CreateExtBuffer(c, &work, static_cast<uint32_t>(2 * units + 48), 100) != 0) return SQL_ERROR;
  int rc = DoInsertions(nullptr, c, &work, text, units);
  // A failed insertion skips this step and takes the same exit as a failed substitution, so the
  // work buffer is freed once for both.
  int substituted = rc == 0 ? DoSubstitutions(nullptr, c, &work) : -1;
  if (substituted < 0) {
    SQLFreeMemory(c, work);
    return SQL_ERROR;
  }
  // Taken only now, because both steps get the address of work and may replace the block.
  uint16_t* out = reinterpret_cast<uint16_t*>(work->data());
  const long n = static_cast<long>(work->used / 2);
  // Stripping overwrites in place, so n stays valid.
  if (c->serverFlags & kSrvStripSeparators) StripStmtSeparators(out, static_cast<int>(n), 0);
  long bytes = 0;
  int cut = CopyCharsToUserBufferFunc(c, out, n, buffer, buffer ? bufferLength : 0, &bytes);
  // The full length in units, even when the copy was cut.
  if (lengthOut) *lengthOut = static_cast<SQLINTEGER>(n);
  SQLFreeMemory(c, work);
  return cut || substituted == 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

}  // namespace

void StripStmtSeparators(uint16_t* text, int units, int) {
  for (int at = 0; at < units;) {
    int i = at + IndexChar2(';', text + at, units - at, 0, 0);
    if (i >= units) return;
    // In "p;1;q" the first semicolon stays because a digit follows, and the second becomes a
    // blank: "p;1 q".
    if (!(i + 1 < units && text[i + 1] >= '0' && text[i + 1] <= '9')) text[i] = ' ';
    at = i + 1;
  }
}

SQLRETURN SQLNativeSqlWide(SQLHDBC handle, const uint16_t* text, SQLINTEGER length, uint16_t* buffer,
                           SQLINTEGER bufferLength, SQLINTEGER* lengthOut) {
  auto* c = static_cast<ConnectionRecord*>(handle);
  if (!c || c->head.kind != kConnection) return SQL_INVALID_HANDLE;
  // Bulk-copy connections take their call lock for the whole call.
  const bool bcp = c->attributes[kSlotBcpMode] == 1;
  if (bcp) CriticalSectionEnter(&c->bcpCallLock);
  SQLRETURN rc = nativeSql(c, text, length, buffer, bufferLength, lengthOut);
  // Tests the value read before the call, so that enter and leave stay paired.
  if (bcp) CriticalSectionLeave(&c->bcpCallLock);
  return rc;
}

SQLRETURN IsDataBaseReadOnly(SQLHDBC connection, int* readOnly) {
  uint16_t answer[2] = {};
  SQLSMALLINT length = 0;
  SQLRETURN rc = SQLGetInfoWide(connection, SQL_DATA_SOURCE_READ_ONLY, answer, sizeof answer, &length);
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) *readOnly = answer[0] == 'Y' ? 1 : 0;
  return rc;
}

}  // namespace tdsw
