// Column data of the positioned row, read straight from the response in
// column order: the length of a value, the text-pointer header, skipping
// columns, one value (or the next piece of it) into the caller's buffer,
// and SQLGetData.
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <stdint.h>

#include "tdshandles.h"
#include "tdsupper.h"

namespace tdsw {

// stateBits of the retrieval.
enum : uint32_t {
  kStColumnDone = 0x4000,
  kStRowPositioned = 0x20000,
  kStRowReread = 0x100000,
  kStColumnUnread = 0x800000,
};

// Column record flag (formatFlags): the column comes as a text pointer
// (a 1-byte length and the pointer) instead of its value. Parsing the
// column's format clears it.
enum : uint16_t { kColTextPointer = 0x0008 };

enum : uint16_t {
  kMsgParameterUnbound = 20114,
  kMsgRestrictedType = 20115,
  kMsgIndicatorRequired = 20123,
  kMsgBadDescriptorIndex = 20158,
  kMsgSequenceError = 20162,
  kMsgResetParamsPending = 20163,
  kMsgCursorPosition = 20176,
  kMsgProgramType = 20178,
};

// Whether a value of length bytes (not NULL) fits its server type, whose
// description gave declared bytes (0: none): the sized types take only
// their sizes and the declared one, GUID 16 bytes, a decimal 1 to 17 bytes
// and no more than declared. A value that does not fit is a protocol error
// for that value, read no further than its bytes.
bool WireLengthFits(uint8_t tdsType, uint32_t length, uint32_t declared);

// 0 when a column of the server type may be read as the C type, 20115 when
// not, 20178 for a C type the driver does not know.
uint16_t ValidColumnConversion(uint8_t serverType, int cType);

// The text-pointer header of a text, ntext or image value: *lengthOut the
// data length, or the NULL mark (-1 under 7.0, 0 under 4.2).
int16_t GetTextInformation(ConnectionRecord* connection, uint16_t wait, uint8_t tdsType, int32_t* lengthOut);
// The length of the next value of the column: the connection keeps the wire
// length, *lengthOut gets the presented one (16 for date-times, 19 for
// decimals). 0, 2 or -1.
int16_t GetColDataLength(StatementRecord* statement, uint16_t column, uint8_t tdsType, uint16_t wait,
                         int32_t* lengthOut);
// One value, or its next piece, converted into target. targetType 0 skips
// it; discardRest drops the unread rest of a truncated value. 0, 1, 2, -1.
int16_t GetColData(StatementRecord* statement, void* target, SQLLEN bufferLength, SQLLEN* lengthOut,
                   SQLLEN* indicatorOut, int16_t targetType, uint8_t tdsType, uint16_t column, uint16_t wait,
                   int discardRest);

// The record of a column of the current row (of the COMPUTE row when one
// is current), and the number of the row's columns.
struct ColumnRecord;
ColumnRecord* RowColumn(StatementRecord* statement, unsigned column);
unsigned RowColumnCount(StatementRecord* statement);
// After the row's last column was read: on past the row, the end of the
// rows noted. 0, 2 or -1.
int16_t FinishRowColumns(StatementRecord* statement, uint16_t wait);
// The wait of a synchronous read inside a row: the query time-out, else the
// connection time-out (0 for both: none).
uint16_t RowReadWait(const StatementRecord* statement);
// A synchronous read inside a row that met that wait: the row's rest can
// never be read in step, so the connection is lost. -1, posted.
int16_t RowReadTimedOut(StatementRecord* statement);

short SQLGetData(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT targetType, SQLPOINTER target,
                 SQLLEN bufferLength, SQLLEN* strLenOrInd);

}  // namespace tdsw
