/*
 * Keeps a singly linked list of diagnostic records on a handle, reached through the HandleHead at
 * its start. Posting appends at the tail and raises flags in the head; freeing empties the list
 * and clears those flags. ICU codes are first mapped to message ids and then posted the same way.
 */
#include "tdsdiag.h"

#include "tdshandles.h"
#include "tdsruntime.h"

namespace tdsw {

int PostSQLErrorEx(void* handle, uint16_t messageId, int32_t rowNumber, int32_t columnNumber) {
  if (!handle) return -1;
  HandleHead* head = static_cast<HandleHead*>(handle);
  if (messageId == kMsgOutOfMemory) {
    head->diagFlags |= kDiagMemoryError | kDiagHasRecords;
    return -1;
  }
  // Allocated directly: a failure must not post again.
  DiagnosticRecord* record =
      static_cast<DiagnosticRecord*>(HeapAlloc(HeapOfHandle(handle), 1, sizeof(DiagnosticRecord)));
  // kDiagHasRecords is set although nothing was linked, so the flag alone does not mean
  // firstDiagnostic is non-null.
  if (!record) {
    head->diagFlags |= kDiagMemoryError | kDiagHasRecords;
    return -1;
  }
  record->messageId = messageId;
  record->rowNumber = rowNumber;
  record->columnNumber = columnNumber;
  if (head->lastDiagnostic) {
    record->sequence = static_cast<uint16_t>(head->lastDiagnostic->sequence + 1);
    head->lastDiagnostic->next = record;
  } else {
    head->firstDiagnostic = record;
  }
  head->lastDiagnostic = record;
  head->diagFlags |= kDiagHasRecords;
  return 0;
}

int PostSQLError(void* handle, uint16_t messageId) { return PostSQLErrorEx(handle, messageId, -1, -1); }

void FreeErrors(void* handle) {
  if (!handle) return;
  HandleHead* head = static_cast<HandleHead*>(handle);
  // A held list keeps its flags as well as its records, a pending memory error included.
  if (head->diagFlags & kDiagKeep) return;
  uint32_t heap = HeapOfHandle(handle);
  for (DiagnosticRecord* r = head->firstDiagnostic; r;) {
    DiagnosticRecord* next = r->next;
    HeapFree(heap, 0, r);
    r = next;
  }
  head->firstDiagnostic = head->lastDiagnostic = nullptr;
  head->diagFlags = 0;
}

// Codes 1 to 9 give 20241 to 20249, 10 gives 20251, and 12 to 23 give 20252 to 20263; 11 gives 0.
uint16_t ICUErrorMessage(int icuError) {
  if (icuError >= 1 && icuError <= 9) return static_cast<uint16_t>(20240 + icuError);
  if (icuError == 10) return 20251;
  if (icuError >= 12 && icuError <= 23) return static_cast<uint16_t>(20240 + icuError);
  return 0;
}

void addICUError(void* handle, int icuError) {
  uint16_t id = ICUErrorMessage(icuError);
  if (id) PostSQLError(handle, id);
}

}  // namespace tdsw
