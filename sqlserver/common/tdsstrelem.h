// Locating parts of statement text (literals, column lists, FROM lists,
// the leading SELECT, select-list items), and the insertions old servers
// need in it.
#pragma once
#include <stdint.h>

#include "tdsbuffers.h"

namespace tdsw {

struct ConnectionRecord;
struct StatementRecord;

enum : int {
  kElemNumber = 1,
  kElemCreateColumns = 2,
  kElemAlterAddList = 3,
  kElemFromList = 4,
  kElemSelectWord = 5,
  kElemListItem = 6,
};
enum : int { kElemItemIsFrom = -999 };

// Offset of the element of the kind, its length in *lengthOut; a missing
// element gives length with a length of 0 (kElemSelectWord gives -1, and
// kElemListItem returns the item's length, or kElemItemIsFrom).
int GetStringElement(const ConnectionRecord* connection, const uint16_t* text, int length, int kind, int* lengthOut);

// The text into the buffer with " NULL" behind column definitions and
// " holdlock " behind FROM-list tables where the server needs them. 0 or
// -1 (memory).
int DoInsertions(StatementRecord* statement, ConnectionRecord* connection, ExtBuffer** buffer, const uint16_t* text,
                 int length);

// A debug trace line of statement text: "UxDebug: " caller "(): " what,
// then the text in angle brackets with the literal of every ENCRYPT escape
// shown as asterisks, so that no password reaches the trace.
void TraceStatementText(const char* caller, const char* what, const uint16_t* text, long units);

}  // namespace tdsw
