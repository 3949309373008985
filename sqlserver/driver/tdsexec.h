// Executing statement text as a language request, the results it leaves
// (counts, columns, the next result), fetching without a server cursor, and
// closing the cursor.
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <stdint.h>

#include "tdshandles.h"

namespace tdsw {

// The number of parameter markers (outside quoted parts and comments) and,
// when segments is given, the n + 1 lengths of the text around them.
int CountMarkers(const uint16_t* text, int length, uint16_t* segments);

struct ParamValue;

short SQLExecDirectWide(SQLHSTMT statement, const uint16_t* text, SQLINTEGER length);
// The execution with the values of the parameter sets (count values a set,
// one for each marker in order) as the descriptor layer hands them.
short ExecDirectWithParams(SQLHSTMT statement, const uint16_t* text, SQLINTEGER length, const ParamValue* params,
                           unsigned count, unsigned sets);
short SQLFetch(SQLHSTMT statement);
short SQLMoreResults(SQLHSTMT statement);
short SQLNumResultCols(SQLHSTMT statement, SQLSMALLINT* count);
short SQLRowCount(SQLHSTMT statement, SQLLEN* count);
short SQLCloseCursor(SQLHSTMT statement);

// Text (through the insertions and escapes when insertions is 1, through
// the escapes only when it is 2) out as one language request with the
// values of the parameter sets in place of its markers, or as the RPC of a
// call or of one set of values, and the response read to its first stop:
// 0, 1, 99 or -1.
int16_t ExecLanguage(StatementRecord* statement, const uint16_t* text, int length, const ParamValue* params,
                     unsigned count, unsigned sets, int insertions);
// The checks before text is prepared or executed: no asynchronous call,
// text of a valid length (*unitsOut), no pending cursor, data at execution
// or results of this statement. 0 or -1 (posted).
int CheckTextForExecution(StatementRecord* statement, const uint16_t* text, SQLINTEGER length, int* unitsOut);
// CleanUphStmt with the clean-up mode (the low four state bits) given for
// the call; the statement's own mode bits stay.
void CleanUpWithMode(StatementRecord* statement, uint32_t mode);

// The result of an execution for the application: the columns described,
// SQL_NO_DATA for a statement that changed no rows (ODBC 3).
short FinishExecution(StatementRecord* statement, int16_t rc);

// UTF-16 text queued into the statement's language request: under TDS 4.2
// first in the client's code page, which the packet layer turns into the
// server's. 0 or -1 (posted).
int16_t QueueLanguageText(StatementRecord* statement, const uint16_t* text, int units, uint16_t wait);

// The statement's own results: the rest of the response discarded when it
// still owns the connection, and its row state forgotten. 0 or -1.
int16_t DiscardResults(StatementRecord* statement);
// The next row of a plain result set positioned for SQLGetData: 0, 1, 2,
// 100 or -1.
int16_t FetchNextRow(StatementRecord* statement, uint16_t wait);

}  // namespace tdsw
