// Translation of the ODBC escapes of a statement's UTF-16 text, in place:
// TDS 7.0 servers read the escapes themselves (the vendor form becomes the
// brace form); for TDS 4.2 the literals, scalar functions, LIKE escapes and
// outer joins are rewritten into the server's own syntax. A second pass
// blanks ASC and DESC in the column list of CREATE INDEX.
#pragma once
#include <stdint.h>

#include "tdsbuffers.h"

namespace tdsw {

struct ConnectionRecord;
struct StatementRecord;
struct ParamValue;

// Stand-ins for the escapes that stay in the text while the translation
// runs, so that later scans pass over them (other units when the text holds
// these).
enum : uint16_t { kEscapeOpenMark = 0x02, kEscapeCloseMark = 0x03 };

// serverFlags read here.
enum : uint32_t {
  kSrvArrayCallRpc = 0x10,
  kSrvDecimal = 0x80,
  kSrvOuterJoinEscape = 0x100,
  kSrvNoSelectAs = 0x200,
  kSrvGeneration = 0x1C000,
  kSrvEscapeClause = 0x18000,
  kSrvTds70 = 0x10000,
};

// Messages of the translation.
enum : uint16_t { kMsgBadEscape = 20136, kMsgLiteralTruncated = 20122, kMsgGuidEscape = 20195 };
// Results of the Process functions beside 0 and a message id.
enum : int { kEscMemory = -1, kEscWarned = -2 };

// -1 on failure (posted on the statement, else the connection), 1 when a
// warning was posted, else 0. textBuffer holds the text and may move.
int DoSubstitutions(StatementRecord* statement, ConnectionRecord* connection, ExtBuffer** textBuffer);
int SubstituteECodes(StatementRecord* statement, ConnectionRecord* connection, ExtBuffer** textBuffer);

// The next argument of a call's argument list: leading blanks skipped
// (counted in start), up to the first "," or ")" outside quotes and nested
// parentheses, trailing blanks not counted; 0 for unbalanced parentheses.
void GetArgument(const uint16_t* text, int length, int* start, int* argumentLength);
// The slot of a function name in rgbFunId (0 to 226).
int Hash(const uint16_t* name, int length);
extern const unsigned char rgbFunId[227];
// A function template by id (101 to 176): its bytes and length, or null
// when the driver has none.
const unsigned char* FunctionTemplate(int id, int* length);

// Each appends the translation of one escape (text: the body behind its
// keyword) to work, or sets keep to leave the escape for the server; 0,
// kEscMemory (posted), kEscWarned (a warning posted) or a message id.
int ProcessDTI(void* handle, ConnectionRecord* connection, ExtBuffer** work, const uint16_t* text, int length,
               int* keep, int kind);
int ProcessFunction(void* handle, ConnectionRecord* connection, ExtBuffer** work, const uint16_t* text, int length,
                    int* keep);
int ProcessEscape(void* handle, ConnectionRecord* connection, ExtBuffer** work, const uint16_t* text, int length);
// {ENCRYPT N'word'}: the word in the login's password form as a binary
// literal. That form is a fixed, reversible scrambling, not encryption.
int ProcessEncrypt(void* handle, ConnectionRecord* connection, ExtBuffer** work, const uint16_t* text, int length);
// escapeOffset and escapeLength: the whole escape within the whole text
// (delimiters included). The text behind the escape may be changed in
// textBuffer, so pointers into it are stale afterwards.
int ProcessOuterJoin(void* handle, ConnectionRecord* connection, ExtBuffer** work, const uint16_t* text, int length,
                     int* keep, const uint16_t* wholeText, int wholeLength, int escapeOffset, int escapeLength,
                     int braceForm, ExtBuffer** textBuffer);

// The procedure-call escapes ({call p(...)}, {?=call p(...)}): the seam the
// RPC writer fills in (tdsescapecall.cpp).
struct CallEscape {
  const uint16_t* body;  // the escape's body, keyword included
  int bodyLength;
  int keywordEnd;      // behind "call"
  int hasReturnValue;  // the "?=" form
  int rpcAllowed;
  int insideCall;  // results
  int keep;        // the escape stays in the text for the server
  int rpcBuilt;    // work now holds an RPC request the statement owns
  int leaveText;   // the text must not change (the call is being prepared)
  // The whole text, the escape's place in it (its opening and the offset
  // behind its end), and the marks of escapes kept in the text.
  const uint16_t* wholeText;
  int wholeLength;
  int opening;
  int closingEnd;
  uint16_t openMark;
  uint16_t closeMark;
};
int ProcessCall(StatementRecord* statement, ConnectionRecord* connection, ExtBuffer** work, CallEscape* call);
// A translation starts: the statement's call count restarts.
void BeginCallTranslation(StatementRecord* statement);
// A translation failed: the statement's call state is undone.
void AbandonCallTranslation(StatementRecord* statement);
// The statement already holds a built RPC request of its text.
int HoldsCallRequest(StatementRecord* statement);
// Takes over the work buffer that ProcessCall turned into a request.
void TakeCallRequest(StatementRecord* statement, ExtBuffer* request);
// Bound parameter number (from 1) of the execution's values as an RPC
// parameter into *buffer (the statement's request when null), named when
// name is given: 0, 1 (a warning posted) or -1 (posted).
int ProcessParam(StatementRecord* statement, unsigned number, ExtBuffer** buffer, const uint16_t* name);
// The statement's own copy of the values of an execution's one parameter
// set, which the calls and the returned values read. 0 or -1.
// The values of every set stay (sets of count values, one after another);
// the call translation reads those of the current parameter set.
int KeepCallParams(StatementRecord* statement, const ParamValue* params, unsigned count, unsigned sets = 1);
void ForgetCallParams(StatementRecord* statement);
// 1 when text with markers goes out as an RPC with typed values (TDS 7.0,
// one set, no value at execution time).
int UsesParamRpc(const StatementRecord* statement, unsigned markers, unsigned sets);
// sp_execute of the prepared handle, or sp_executesql of the text, with the
// values, queued into the statement's request: 0, 1 (a warning) or -1.
int16_t QueueParamRpc(StatementRecord* statement, const uint16_t* text, int units, unsigned markers);
// A RETURNVALUE of a procedure call into the output parameter's buffer.
int16_t GetCallReturnValue(StatementRecord* statement, const unsigned char* payload, uint32_t length);

}  // namespace tdsw
