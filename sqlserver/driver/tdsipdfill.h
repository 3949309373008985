// Describing a prepared statement before it runs: the harmless metadata
// query of its SELECT, the description of its result columns from that
// query, and the implementation parameter descriptor filled by matching
// each marker to its column or from the procedure's parameters.
#pragma once
#include <stdint.h>

#include "tdshandles.h"

namespace tdsw {

// The metadata query of a statement text (length in units): "SET FMTONLY
// ON ... SET FMTONLY OFF", or the text cut to its FROM list with " where
// 1=2" on servers without that option. 0 with *query a block of handle's
// heap (null when the text cannot be described this way), or -1 (memory,
// posted on handle).
int GetMetadataQuery(void* handle, StatementRecord* statement, const uint16_t* text, int length, uint16_t** query,
                     int* queryLength);
// The metadata query of the prepared text's first command; 20162 and -1
// without one.
int PrepTestQuery(StatementRecord* statement, uint16_t** query, int* queryLength);
// A prepared statement whose result is not yet described runs its metadata
// query and keeps the columns, with the IRD marked described: 0 (also
// when there is nothing to do), or -1 with the failure on handle. Under
// asynchronous execution 2 while the answer is on its way, recorded under
// the calling function's code (0: never asynchronous), which the next call
// of that function goes on with.
int16_t DescribeBeforeExecution(StatementRecord* statement, void* handle, uint8_t functionCode = 0);

// What FindExp finds for a marker: the text of the column expression (in
// the statement text), or for an INSERT without a column list the VALUES
// item the marker is in; with `like` set for a LIKE operand.
struct FoundExpression {
  int start = 0;
  int length = 0;
  bool star = false;  // INSERT without a column list: `item` counts
  int item = 0;       // 0-based VALUES item
  bool like = false;
};
// The column of marker k (1-based) of an INSERT, UPDATE, SELECT or DELETE
// text whose verb is its first letter (i, u, s, d): 0 with the expression,
// 999 for INSERT ... SELECT (expression: the SELECT to the end), or a
// message id (20136, 20120, 20168).
int FindExp(const ConnectionRecord* connection, const uint16_t* text, int length, char verb, int tableEnd, int k,
            FoundExpression* out);

// A statement's IPD fills itself on the descriptor calls: auto-IPD on, no
// records yet, and parameter markers.
bool AutoIpdApplies(const DescriptorRecord* ipd);

// One IPD record per marker from the server's description: 0, or -1 with a
// message on handle (or the connection statement's moved to it).
int AutoFillIPD(void* handle, DescriptorRecord* ipd);

}  // namespace tdsw
