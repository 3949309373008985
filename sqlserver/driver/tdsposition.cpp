// The answers of a positioned operation over several rowset rows: each
// sp_cursor call of the batch answers for its row, in row order.
#include <sql.h>
#include <sqlext.h>
#include <string.h>

#include "tdsbyteorder.h"
#include "tdscursor.h"
#include "tdsdiag.h"
#include "tdsstatement.h"
#include "tdstoken.h"

namespace tdsw {

namespace {

enum : uint16_t { kMsgCursorPosition = 20176, kMsgErrorInRow = 20451 };
enum : uint32_t { kExecSeveralCalls = 0x0800 };

}  // namespace

// Puts the bookmark in the application's bound buffer for the row (counted from 1) and its length
// beside it. Without an ARD, bookmark use or a bound buffer it returns early, and rowsKnown stays
// as it was.
void GiveNewRowBookmark(StatementRecord* s, uint32_t row, int32_t bookmark) {
  DescriptorRecord* ard = s->ard;
  if (!ard || row == 0 || s->options[StatementOptionSlot(SQL_ATTR_USE_BOOKMARKS)] == SQL_UB_OFF) return;
  ADRecord* r = &ard->bookmarkRecord;
  if (!r->dataPointer) return;
  const SQLLEN offset = ard->bindOffsetPointer ? *ard->bindOffsetPointer : 0;
  // Bound by row, the step is the size of the application's row structure. Bound by column it is 4
  // bytes, or octetLength for a binary bookmark: with octetLength 8, row 3 starts 16 bytes behind
  // the first.
  SQLLEN stride = ard->bindType ? static_cast<SQLLEN>(ard->bindType) : 4;
  if (r->type == SQL_C_BINARY && !ard->bindType) stride = r->octetLength;
  // A variable bookmark buffer shorter than the bookmark takes nothing.
  if (r->type == SQL_C_BINARY && r->octetLength < 4) return;
  unsigned char* at = static_cast<unsigned char*>(r->dataPointer) + offset + static_cast<SQLLEN>(row - 1) * stride;
  WriteUInt32LE(at, static_cast<uint32_t>(bookmark));
  // Bound by column, lengths and indicators are arrays of SQLLEN, so their step differs from that
  // of the data.
  const SQLLEN lengthStride = ard->bindType ? static_cast<SQLLEN>(ard->bindType) : static_cast<SQLLEN>(sizeof(SQLLEN));
  const SQLLEN lengthAt = offset + static_cast<SQLLEN>(row - 1) * lengthStride;
  // A separate indicator says "not NULL"; a shared one holds the length.
  if (r->indicatorPointer && r->indicatorPointer != r->octetLengthPointer)
    *reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(r->indicatorPointer) + lengthAt) = 0;
  if (r->octetLengthPointer) *reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(r->octetLengthPointer) + lengthAt) = 4;
  if (static_cast<uint32_t>(bookmark) > s->rowsKnown) s->rowsKnown = static_cast<uint32_t>(bookmark);
}

// The range from SQL_UPDATE to SQL_DELETE_BY_BOOKMARK leaves out positioning, refresh and fetch by
// bookmark.
bool PositionedBatchRunning(const StatementRecord* s) {
  const unsigned op = s->positionedOperation;
  return (s->stateBits & kStCursorIsOpen) && (s->execFlags & kExecSeveralCalls) && s->paramSetCount >= 1 &&
         op >= SQL_UPDATE && op <= SQL_DELETE_BY_BOOKMARK;
}

// Handles the answer for row currentParamSet and returns 1 when that row failed. In the DONE
// status, 0x02 means an error and 0x10 a valid count; with neither, only the step to the next row
// can happen.
int PositionedRowAnswered(StatementRecord* s, uint16_t doneStatus, uint32_t count, int endOfCall) {
  const uint32_t row = s->currentParamSet;
  int failed = 0;
  if (row >= 1 && row <= s->paramSetCount && (doneStatus & 0x12)) {
    const SQLUSMALLINT* operations =
        s->ard ? reinterpret_cast<const SQLUSMALLINT*>(s->options[StatementOptionSlot(SQL_ATTR_ROW_OPERATION_PTR)])
               : nullptr;
    // Rows the application left out of the operation keep their status.
    if (!operations || operations[row - 1] != SQL_ROW_IGNORE) {
      SQLUSMALLINT* status = (s->stateBits & kStFromExtendedFetch) ? s->extFetchStatus : s->ird.arrayStatusPointer;
      const unsigned op = s->positionedOperation;
      if (doneStatus & 0x02) {
        failed = 1;
        if (status) status[row - 1] = SQL_ROW_ERROR;
        // An ODBC 2 application without a status array gets the row error first, others get it
        // second; the two conditions exclude each other, so it is posted once.
        const bool odbc2 = s->connection->connFlags & kConnOdbc2;
        if (odbc2 && !status) PostSQLErrorEx(s, kMsgErrorInRow, static_cast<int32_t>(row), -1);
        PostSQLErrorEx(s, kMsgCursorPosition, static_cast<int32_t>(row), -1);
        if (!odbc2 || status) PostSQLErrorEx(s, kMsgErrorInRow, static_cast<int32_t>(row), -1);
      } else if (count > 0) {
        // A count of no rows changed nothing: the row keeps its status.
        if (status)
          status[row - 1] = op == SQL_ADD ? SQL_ROW_ADDED
                            : op == SQL_DELETE || op == SQL_DELETE_BY_BOOKMARK ? SQL_ROW_DELETED
                                                                               : SQL_ROW_UPDATED;
        // The raised row count is also the new row's bookmark: 10 rows become 11, and bookmark 11
        // is given. A negative count is left alone.
        if (op == SQL_ADD && s->cursorType == SQL_CURSOR_KEYSET_DRIVEN && s->cursorRowCount >= 0) {
          ++s->cursorRowCount;
          GiveNewRowBookmark(s, row, s->cursorRowCount);
        }
      }
    }
  }
  // The number stops at the last row, which keeps later answers inside the status array.
  if (endOfCall && row < s->paramSetCount) ++s->currentParamSet;
  return failed;
}

}  // namespace tdsw
