// Data at execution: the values an execution asks for with SQL_NEED_DATA,
// named by SQLParamData and given in pieces by SQLPutData, written into the
// literal of a language request, as bulk data through text pointers, or
// into the values of a positioned update or insert.
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <stdint.h>

#include "tdshandles.h"

namespace tdsw {

struct ParamValue;

enum : uint16_t {
  kMsgDefaultOutsideCall = 20116,
  kMsgPieceTooLong = 20122,
  kMsgLessThanDeclared = 20129,
  kMsgTextPointerFailed = 20151,
  kMsgValueAfterDefault = 20156,
  kMsgNullDataPointer = 20161,
  kMsgDataSequence = 20162,
  kMsgPieceLength = 20165,
  kMsgNotPiecewise = 20184,
  kMsgAfterNullOrDefault = 20192,
};

// The state of a value (the implementation record's bits 0xF0).
enum : uint8_t { kValueNeedsData = 0x10, kValueAskedFor = 0x40, kValueReceiving = 0x80 };
// The total of a value whose length the application did not declare.
enum : uint32_t { kUnknownTotal = 0x8000000 };

// One text pointer of a row the rewritten statement touched (a NULL one
// has its first byte 0).
struct TextPointer {
  unsigned char bytes[16];
};

struct DataAtExecState {
  // The text being sent with its markers, the values of every set, and
  // where the request stands: the set, the marker of the value asked for
  // (from 0) and the text position behind it.
  uint16_t* text;
  int units;
  ParamValue* params;
  unsigned count;
  unsigned sets;
  unsigned markers;
  unsigned set;
  unsigned marker;
  int at;
  int info;
  // The value asked for: its state, its declared total, the bytes given so
  // far in the form sent (-1 NULL, -5 default).
  uint8_t valueState;
  uint32_t declaredLength;
  int32_t done;
  // Text pointers: the value goes as bulk data; the pointers of each
  // parameter (per parameter, the rows in the order the query gave them),
  // the offset of its column's name in textColumnNames, and the row count
  // of the rewritten statement.
  uint8_t textPointers;
  TextPointer** pointers;
  uint32_t* pointerCounts;
  uint32_t* nameOffsets;
  SQLLEN textRowCount;
  // Under 7.0 the values go to orphans before the statement runs: each
  // parameter's orphan number, whether its marker stands in an escape of
  // the rewritten statement, and whether the execution's transaction was
  // begun.
  int32_t* orphans;
  uint8_t* escaped;
  uint8_t tranBegun;
  // A positioned update or insert (the values of its row in callParams):
  // the row, the operation, whether its call is one of a batch; a long
  // value's total as its header declares it and the bytes sent of it; a
  // short value's first piece was the empty value's stand-in byte.
  uint8_t rowset;
  uint8_t batched;
  uint16_t operation;
  uint32_t row;
  uint32_t longTotal;
  uint32_t longSent;
  uint8_t emptyStandIn;
  // The bytes of a character the last piece ended inside, given again in
  // front of the next piece.
  uint8_t carryLength;
  unsigned char carry[4];
};

// Called by the execution when a value is asked for: the text, the values
// and the position are kept with the statement, which then waits for
// SQLParamData. 99, or -1 when memory fails (posted).
int16_t KeepDataAtExec(StatementRecord* statement, const uint16_t* text, int units, const ParamValue* params,
                       unsigned count, unsigned sets, unsigned markers, int at, unsigned marker, int info);
// Called by a positioned update or insert whose value marker (from 0) of
// the row's values is given at execution: the call is written up to it.
// 99, or -1 when memory fails (posted).
int16_t KeepRowsetDataAtExec(StatementRecord* statement, const ParamValue* values, unsigned count, unsigned marker,
                             unsigned row);
// The state made for text pointers before the statement runs: the values of
// the first set, no text. Null when memory fails.
DataAtExecState* NewDataAtExecState(StatementRecord* statement, const ParamValue* params, unsigned count);
// The waiting execution forgotten: its state freed, the request not sent
// thrown away, the need-data bit cleared.
void FlushDataAtExec(StatementRecord* statement);
void ReleaseDataAtExec(StatementRecord* statement);

// Cuts a piece to what its parameter can take and counts it in *done:
// 0, 20122 (the cut part holds data) or 20184 (the C type cannot be given
// in pieces). lengthInOut in bytes.
uint16_t ValidataPutDataLength(ConnectionRecord* connection, const ParamValue& value, const void* data,
                               SQLLEN* lengthInOut, int32_t* done);

short SQLParamData(SQLHSTMT statement, SQLPOINTER* valuePtrOut);
short SQLPutData(SQLHSTMT statement, SQLPOINTER data, SQLLEN length);

}  // namespace tdsw
