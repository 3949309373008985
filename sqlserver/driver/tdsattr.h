// Attributes of the three handle levels, their checks and where they are
// kept; the cancel of a running statement and the helpers of asynchronous
// execution.
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <stdint.h>

#include "tdshandles.h"
#include "tdsupper.h"

namespace tdsw {

enum : uint16_t {
  kMsgCancelRequested = 20160,
  kMsgAttrInvalidValue = 20199,
  kMsgCatalogNotChanged = 20238,
  kMsgOptionValueChanged = 20452,
  kMsgPacketSizeChanged = 20454,
  kMsgTimeoutChanged = 20457,
  kMsgCancelClosed = 20459,
};

// Driver-specific attributes.
enum : int {
  kAttrAppWcharType = 1061,
  kAttrLoginClientId = 37285,
  kAttrDiagnosticHook = 37300,
};

// 0 valid, 20452 valid after *value was changed, else the message id.
// statement may be null (a statement attribute set on the connection).
uint16_t IsSetStmtOptionValid(ConnectionRecord* connection, StatementRecord* statement, int attribute,
                              SQLULEN* value);

short SQLSetStmtAttrWide(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
short SQLGetStmtAttrWide(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER valueOut, SQLINTEGER bufferLength,
                         SQLINTEGER* lengthOut);
short SQLSetConnectAttrWide(SQLHDBC connection, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
short SQLGetConnectAttrWide(SQLHDBC connection, SQLINTEGER attribute, SQLPOINTER valueOut, SQLINTEGER bufferLength,
                            SQLINTEGER* lengthOut);
// The ODBC 2 forms: 8-bit text for the text options.
short SQLSetConnectOptionWide(SQLHDBC connection, SQLUSMALLINT option, SQLULEN value);
short SQLGetConnectOptionWide(SQLHDBC connection, SQLUSMALLINT option, SQLPOINTER value);

short SQLCancel(SQLHSTMT statement);
// Ends whatever the statement has outstanding: 0 or -1.
int16_t Cancel(StatementRecord* statement);
// The continuation of a pending asynchronous call of functionCode.
short AsyncExec(StatementRecord* statement, uint8_t functionCode);
// Reads on in the response of a pending asynchronous call (a time-out
// cancels it): 2 while it has not finished, else the stream's result.
int16_t ContinueAsync(StatementRecord* statement);
// Records an asynchronous run that has not finished (result 2).
void MarkAsyncPending(StatementRecord* statement, uint8_t functionCode);

}  // namespace tdsw
