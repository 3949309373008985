// Long values through text pointers: an INSERT or UPDATE whose text,
// ntext or image values come at execution is rewritten with markers in
// their place, run, and the text pointers of the rows it touched are
// collected; SQLPutData then writes the values through them.
#pragma once
#include <stdint.h>

#include "tdsbuffers.h"
#include "tdshandles.h"

namespace tdsw {

struct ParamValue;
struct DataAtExecState;

// Units of the marker identifier (without terminator), of the character
// marker ("'" + identifier + "'") and of the binary marker ("0x" and at most
// 60 digits).
enum { kMarkerIdUnits = 32, kCharMarkerUnits = kMarkerIdUnits + 2, kBinaryMarkerUnits = 62 };

// A marker pair unique to this statement's execution across processes: the
// identifier is "odbc#", hexadecimal digits made of the process id, the host
// name, a random number of the process and a counter, then the identifier
// characters of the user name. The binary marker holds the hexadecimal of
// the identifier's first 15 UTF-16 units, its digits 0 written F. Outputs
// NUL-terminated.
void GetMarker(ConnectionRecord* connection, uint16_t* characterMarker, int* characterUnits, uint16_t* binaryMarker,
               int* binaryUnits);

// 1 when the next token of text is the word keyword (ASCII, any case), with
// *consumed the units up to its end; else 0.
int Skip(ConnectionRecord* connection, const uint16_t* text, int length, const char* keyword, int* consumed);

// One argument of a list: offset from the statement's start and length.
struct ArgSpan {
  int offset;
  int length;
};
// Splits a comma-separated list (in parentheses when text starts with "(")
// into at most room arguments. *count the arguments, *end where the list
// ended (behind ")"), *wellFormed 1 when it closed as it opened.
void ProcessArgList(const uint16_t* text, int length, int baseOffset, ArgSpan* list, int room, int* count, int* end,
                    int* wellFormed);

// Decides and rewrites: 0 with *rewritten (and, for an UPDATE under 4.2,
// *pointerQuery) set and execFlags 0x8 when the statement goes through text
// pointers; 0 with both null when it runs as written; -1 on failure. The
// state receives the column names and which parameters are long.
int TestTextptrs(StatementRecord* statement, const uint16_t* text, int length, DataAtExecState* state,
                 ExtBuffer** rewritten, ExtBuffer** pointerQuery);
// Before a direct execution: 0 (nothing to do, or the statement waits for
// its long values, execFlags 0x8: under 4.2 it ran already, under 7.0 it is
// kept in textptrBuffer to run after them), 100 (it touched no row) or -1.
int DoTextptrs(StatementRecord* statement, const uint16_t* text, int length, const ParamValue* params,
               unsigned count, unsigned sets);
// The pointers of the rows the connection statement's result holds: 0, 1
// (some pointer was NULL), 100 (no row) or -1.
int GetTextptrs(StatementRecord* statement, DataAtExecState* state);

// The text command that opens a value for its bulk data: under 7.0 at the
// first piece "declare @h int exec @h=sp_createorphan '<table>.<column>'
// WRITETEXT BULK <table>.<column> @h" (the literal's quotes doubled), else
// "UPDATETEXT BULK <table>.<column> 0x<pointer> NULL 0" (with orphanNumber
// its decimal in place of the pointer); " WITH LOG" when asked. *text is a
// heap block of the statement; its units, or -1.
int BuildTextCommand(StatementRecord* statement, const uint16_t* table, const uint16_t* column,
                     const unsigned char* pointer, bool orphan, bool withLog, uint16_t** text,
                     const int32_t* orphanNumber = nullptr);

// TDS 4.2, after a value went through the first of several rows' text
// pointers: each further row's text is set to the first row's with
// UPDATETEXT. 0, or -1 when any update failed.
int ProcessMultRows(StatementRecord* statement);

}  // namespace tdsw
