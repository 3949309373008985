// Diagnostic records on a handle's list, posted by message id.
#pragma once
#include <stdint.h>

namespace tdsw {

struct DiagnosticRecord {
  DiagnosticRecord* next;
  uint16_t messageId;
  uint16_t sequence;
  int32_t nativeError;
  int32_t rowNumber;
  int32_t columnNumber;
  int32_t noServerPrefix;
  uint16_t sqlState[5];
  int32_t serverNumber;
  uint8_t messageState;
  uint8_t severityClass;
  uint16_t textLength;
};

enum : uint16_t { kMsgOutOfMemory = 20157, kMsgTruncated = 20410 };

// 0, or -1 when no record could be allocated (the handle then carries the
// pending memory error). 20157 only sets the memory-error flags.
int PostSQLError(void* handle, uint16_t messageId);
int PostSQLErrorEx(void* handle, uint16_t messageId, int32_t rowNumber, int32_t columnNumber);
// Frees the list unless it is held.
void FreeErrors(void* handle);
// Posts the message of an ICU error code; codes without one post nothing.
void addICUError(void* handle, int icuError);
// The message addICUError posts for a code, 0 for none.
uint16_t ICUErrorMessage(int icuError);

}  // namespace tdsw
