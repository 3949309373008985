// Conversions between UTF-16 and code pages through ICU, and the
// substitution recorder that makes replaced characters visible.
#include "tdsconvert.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unicode/ustring.h>

#include "tdsdiag.h"
#include "tdshandles.h"

namespace tdsw {

namespace {
// The connection whose recorder sits on the converter, if any.
ConnectionRecord* recorderOf(UConverter* converter) {
  // The callback pointer tells whose context this is: only under handleCharacterSubstitution is it
  // a ConnectionRecord, so with another callback the cast below would be wrong.
  UConverterFromUCallback callback = nullptr;
  const void* context = nullptr;
  ucnv_getFromUCallBack(converter, &callback, &context);
  if (callback != handleCharacterSubstitution) return nullptr;
  return const_cast<ConnectionRecord*>(static_cast<const ConnectionRecord*>(context));
}

// The message a substitution fails the conversion with, 0 when it is
// accepted.
uint16_t substitutionFailure(const ConnectionRecord* connection) {
  // The flag covers one conversion, because each conversion clears it before it calls ICU. A
  // reportConversionErrors other than 1 or 2 accepts the replacement characters.
  if (!connection || !connection->substitutionSeen) return 0;
  if (connection->reportConversionErrors == 1) return kMsgCodePageSubstitutedReported;
  if (connection->reportConversionErrors == 2) return kMsgCodePageSubstituted;
  return 0;
}

// A failed conversion frees the buffer it allocated for the caller.
template <typename Unit>
int dropOutput(void* handle, bool allocated, Unit* out, Unit** destination) {
  // Without an allocation, out is the caller's own buffer; it stays in place with whatever was
  // already written to it.
  if (allocated) {
    SQLFreeMemory(handle, out);
    *destination = nullptr;
  }
  return 0;
}

// A buffer of at least `bytes` bytes: the statement's scratch, which only
// grows, or a temporary block the caller frees.
uint16_t* scratchUnits(void* handle, StatementRecord* owner, size_t bytes, uint16_t** temporary) {
  *temporary = nullptr;
  if (!owner) {
    *temporary = static_cast<uint16_t*>(SQLAllocateMemory(handle, bytes));
    return *temporary;
  }
  // The old contents need not survive, so the block is freed before the larger one is allocated.
  // The size drops to 0 in between: after a failed allocation the next call sees an empty scratch
  // and tries again.
  if (owner->conversionScratchSize < bytes) {
    SQLFreeMemory(owner, owner->conversionScratch);
    owner->conversionScratchSize = 0;
    owner->conversionScratch = static_cast<uint16_t*>(SQLAllocateMemory(owner, bytes));
    if (!owner->conversionScratch) {
      // The allocation ran in the statement's name, so a different handle passed by the caller is
      // told of the failure here.
      if (handle && handle != owner) PostSQLError(handle, kMsgOutOfMemory);
      return nullptr;
    }
    owner->conversionScratchSize = bytes;
  }
  return owner->conversionScratch;
}

// errno of the Win32-style steps for an ICU result.
int reasonOf(UErrorCode status) {
  switch (status) {
    case U_ZERO_ERROR:  // a refused substitution
    case U_INVALID_CHAR_FOUND:
    case U_ILLEGAL_CHAR_FOUND:
    case U_TRUNCATED_CHAR_FOUND:
      return -3;
    default:
      return static_cast<int>(status);
  }
}
}  // namespace

void handleCharacterSubstitution(const void* context, UConverterFromUnicodeArgs* args, const UChar* units,
                                 int32_t length, UChar32 codePoint, UConverterCallbackReason reason,
                                 UErrorCode* status) {
  ConnectionRecord* connection = const_cast<ConnectionRecord*>(static_cast<const ConnectionRecord*>(context));
  // Reasons above UCNV_IRREGULAR are ICU's reset, close and clone notices, which replace no
  // character and must not fail a conversion.
  if (reason <= UCNV_IRREGULAR) connection->substitutionSeen = 1;
  // ICU enters the callback with the error already in status. The previous callback, ICU's
  // substituting one by default, writes the replacement and clears the error.
  if (connection->previousFromUCallback)
    connection->previousFromUCallback(connection->previousFromUContext, args, units, length, codePoint, reason,
                                      status);
}

void ResetSubstitutionRecorders(UConverter* from, UConverter* to) {
  if (ConnectionRecord* recorder = from ? recorderOf(from) : nullptr) recorder->substitutionSeen = 0;
  if (ConnectionRecord* recorder = to ? recorderOf(to) : nullptr) recorder->substitutionSeen = 0;
}

void InstallSubstitutionRecorder(ConnectionRecord* connection, UConverter* converter) {
  // Installing twice for the same connection would store handleCharacterSubstitution as its own
  // previous callback, and the first substitution would then recurse without end.
  if (!converter || recorderOf(converter) == connection) return;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(converter, handleCharacterSubstitution, connection, &connection->previousFromUCallback,
                        &connection->previousFromUContext, &status);
}

int convertToAnsi(void* handle, StatementRecord* scratchOwner, UConverter* converter, const uint16_t* source,
                  long sourceBytes, char** destination, long destinationSize, long* resultLength, int allocate,
                  int raw, UErrorCode* statusOut) {
  UErrorCode local = U_ZERO_ERROR;
  UErrorCode& status = statusOut ? *statusOut : local;
  status = U_ZERO_ERROR;
  // A size of 0 asks for a buffer here even without allocate; convertToUnicode treats that case as
  // nothing to do.
  bool wantBuffer = allocate || destinationSize == 0;
  if (sourceBytes == 0) {
    // Empty text never reaches the converter. The caller's buffer gets just a terminator, and a
    // caller who asked for a buffer gets null, not an empty block.
    if (destination && *destination && !wantBuffer && !raw && destinationSize >= 1) (*destination)[0] = 0;
    if (destination && wantBuffer) *destination = nullptr;
    if (resultLength) *resultLength = 0;
    return 1;
  }
  if (!source) {
    if (destination) *destination = nullptr;
    return 1;
  }
  if (!destination || (!*destination && !wantBuffer)) return 1;
  if (sourceBytes == SQL_NTS) {
    sourceBytes = static_cast<long>(u_strlen(source)) * 2;
  } else if (sourceBytes < 0) {
    // SQL_NTS is the only negative length with a meaning; other negative values are refused before
    // the length is used in a size.
    if (handle) PostSQLError(handle, kMsgInvalidLength);
    status = U_ILLEGAL_ARGUMENT_ERROR;
    return 0;
  }
  // An odd byte count loses its last half unit: 5 bytes are 2 units.
  long units = sourceBytes / 2;
  const uint16_t* from = source;
  uint16_t* temporary = nullptr;
  // ICU reads aligned units; the terminator goes through the converter too.
  if ((reinterpret_cast<uintptr_t>(source) & 1) || !raw) {
    // The extra unit holds the zero appended below, since a source given with a length need not
    // have a terminator behind it.
    uint16_t* copy = scratchUnits(handle, scratchOwner, (units + 1) * 2, &temporary);
    if (!copy) {
      status = U_MEMORY_ALLOCATION_ERROR;
      return 0;
    }
    memcpy(copy, source, units * 2);
    copy[units] = 0;
    from = copy;
  }
  // With raw 0 the zero unit is converted like a character. "ab" goes in as 3 units and comes out
  // of a single-byte code page as 3 bytes, of which 2 are reported.
  long count = units + (raw ? 0 : 1);
  long size = destinationSize;
  char* out = *destination;
  bool allocated = false;
  if (wantBuffer) {
    // Two bytes hold one single-byte character and its terminator; a longer text ends in the
    // overflow branch below.
    if (size < 2) size = 2;
    out = static_cast<char*>(SQLAllocateMemory(handle, size));
    if (!out) {
      SQLFreeMemory(handle, temporary);
      status = U_MEMORY_ALLOCATION_ERROR;
      return 0;
    }
    allocated = true;
  }
  ConnectionRecord* recorder = recorderOf(converter);
  // A substitution noted by an earlier conversion would otherwise fail this one.
  if (recorder) recorder->substitutionSeen = 0;
  char* target = out;
  const UChar* next = from;
  // Flush is true because the source is complete: a stateful code page returns to its initial
  // shift state, and no half of a surrogate pair waits for the next call.
  ucnv_fromUnicode(converter, &target, out + size, &next, from + count, nullptr, true, &status);
  long written = static_cast<long>(target - out);
  SQLFreeMemory(handle, temporary);
  if (U_SUCCESS(status)) {
    if (uint16_t id = substitutionFailure(recorder)) {
      if (handle) PostSQLError(handle, id);
      return dropOutput(handle, allocated, out, destination);
    }
    // The converted terminator leaves the count but stays in the buffer.
    if (!raw && written > 0 && out[written - 1] == 0) written--;
    if (resultLength) *resultLength = written;
    *destination = out;
    return 1;
  }
  // After an overflow ICU keeps the bytes that did not fit inside the converter; without the reset
  // they would begin the next conversion.
  ucnv_resetFromUnicode(converter);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // Success with the source's length: the caller sees the cut.
    if (resultLength) *resultLength = sourceBytes;
    *destination = out;
    return 1;
  }
  // Without a handle the caller learns the reason through statusOut alone.
  if (handle) addICUError(handle, status);
  return dropOutput(handle, allocated, out, destination);
}

int convertToUnicode(void* handle, UConverter* converter, const char* source, long sourceLength,
                     uint16_t** destination, long destinationSize, long* resultLength, int allocate, int raw,
                     UErrorCode* statusOut) {
  UErrorCode local = U_ZERO_ERROR;
  UErrorCode& status = statusOut ? *statusOut : local;
  status = U_ZERO_ERROR;
  if (!source || !destination || (destinationSize == 0 && !allocate)) {
    if (destination) *destination = nullptr;
    return 1;
  }
  if (sourceLength == SQL_NTS) {
    sourceLength = static_cast<long>(strlen(source));
  } else if (sourceLength < 0) {
    if (handle) PostSQLError(handle, kMsgInvalidLength);
    status = U_ILLEGAL_ARGUMENT_ERROR;
    return 0;
  }
  // This reckons with at most one unit for each byte: 10 source bytes give 22, which is 10 units
  // and the terminator.
  if (destinationSize == SQL_NTS) destinationSize = 2 * sourceLength + 2;
  if (destinationSize < 0) {
    if (handle) PostSQLError(handle, kMsgInvalidLength);
    status = U_ILLEGAL_ARGUMENT_ERROR;
    return 0;
  }
  uint16_t* out = *destination;
  bool allocated = false;
  uint16_t* bounce = nullptr;
  if (allocate) {
    if (destinationSize < 2) destinationSize = 2;
    out = static_cast<uint16_t*>(SQLAllocateMemory(handle, destinationSize));
    if (!out) {
      status = U_MEMORY_ALLOCATION_ERROR;
      return 0;
    }
    allocated = true;
  } else if (!out) {
    return 1;
  } else if (reinterpret_cast<uintptr_t>(out) & 1) {
    // ICU writes aligned units, so an output at an odd address is filled through this block and
    // copied bytewise afterwards.
    bounce = static_cast<uint16_t*>(SQLAllocateMemory(handle, destinationSize + 2));
    if (!bounce) {
      status = U_MEMORY_ALLOCATION_ERROR;
      return 0;
    }
  }
  uint16_t* into = bounce ? bounce : out;
  long capacity = destinationSize / 2;
  ConnectionRecord* recorder = recorderOf(converter);
  if (recorder) recorder->substitutionSeen = 0;
  UChar* target = into;
  const char* next = source;
  // Flushed: each call stands alone, no partial character is kept.
  ucnv_toUnicode(converter, &target, into + capacity, &next, source + sourceLength, nullptr, true, &status);
  long written = static_cast<long>(target - into);
  // The terminator is stored by hand here, after the conversion. Text that fills the buffer
  // exactly, 4 units in a capacity of 4, leaves no room for it and counts as an overflow.
  if (U_SUCCESS(status) && !raw) {
    if (written < capacity)
      into[written] = 0;
    else
      status = U_BUFFER_OVERFLOW_ERROR;
  }
  if (bounce) {
    // What fitted is handed over after an overflow too; the terminator is counted only where one
    // was written.
    long units = written + (U_SUCCESS(status) && !raw ? 1 : 0);
    if (units > capacity) units = capacity;
    memcpy(reinterpret_cast<char*>(out), bounce, units * 2);
    SQLFreeMemory(handle, bounce);
  }
  if (U_SUCCESS(status)) {
    if (uint16_t id = substitutionFailure(recorder)) {
      if (handle) PostSQLError(handle, id);
      return dropOutput(handle, allocated, out, destination);
    }
    if (resultLength) *resultLength = written;
    *destination = out;
    return 1;
  }
  // As in convertToAnsi, units that ICU held back after an overflow must not open the next
  // conversion.
  ucnv_resetToUnicode(converter);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // This is the source length in bytes, while the complete result above is counted in units.
    if (resultLength) *resultLength = sourceLength;
    *destination = out;
    return 1;
  }
  if (handle) addICUError(handle, status);
  return dropOutput(handle, allocated, out, destination);
}

int FastMultiByteToWideChar(ConnectionRecord*, UConverter* converter, const char* bytes, int length,
                            uint16_t* units, int capacity) {
  // A connection whose character set has no converter yet cannot translate.
  if (!converter) {
    errno = static_cast<int>(U_INVALID_STATE_ERROR);
    return -1;
  }
  // The terminator is part of the counted length, so it is converted and included in the result:
  // "abc" measures 4.
  if (length < 0) length = static_cast<int>(strlen(bytes)) + 1;
  uint16_t* temporary = nullptr;
  long size = 2L * capacity;
  // Measuring converts into a throw-away block of two bytes for each source byte plus one unit,
  // and keeps just the count.
  if (capacity == 0) {
    size = 2L * length + 2;
    temporary = static_cast<uint16_t*>(malloc(size));
    if (!temporary) {
      errno = ENOMEM;
      return -1;
    }
    units = temporary;
  }
  long written = 0;
  UErrorCode status = U_ZERO_ERROR;
  // The null handle keeps failures out of the diagnostic list; they go back through errno. With
  // raw 1 no terminator is added.
  int ok = convertToUnicode(nullptr, converter, bytes, length, &units, size, &written, 0, 1, &status);
  free(temporary);
  // An overflow comes back as success from convertToUnicode, so the status has to be tested as
  // well.
  if (!ok || status != U_ZERO_ERROR) {
    errno = status == U_BUFFER_OVERFLOW_ERROR ? -1 : reasonOf(status);
    return -1;
  }
  return static_cast<int>(written);
}

int FastWideCharToMultiByte(ConnectionRecord*, void* handle, UConverter* converter, const uint16_t* units,
                            int length, char* bytes, int capacity) {
  if (!converter) {
    errno = static_cast<int>(U_INVALID_STATE_ERROR);
    return -1;
  }
  if (length < 0) length = static_cast<int>(u_strlen(units)) + 1;
  char* temporary = nullptr;
  long size = capacity;
  if (capacity == 0) {
    // In UTF-8 one unit needs at most 3 bytes, and a surrogate pair needs 4 for its two units.
    // Four units get a block of 13 bytes.
    size = 3L * length + 1;
    temporary = static_cast<char*>(malloc(size));
    if (!temporary) {
      errno = ENOMEM;
      return -1;
    }
    bytes = temporary;
  }
  StatementRecord* owner = nullptr;
  // A statement alone has a conversion scratch; for other handles convertToAnsi takes a temporary
  // block if the source stands at an odd address.
  if (handle && static_cast<HandleHead*>(handle)->kind == kStatement) owner = static_cast<StatementRecord*>(handle);
  long written = 0;
  UErrorCode status = U_ZERO_ERROR;
  int ok = convertToAnsi(nullptr, owner, converter, units, 2L * length, &bytes, size, &written, 0, 1, &status);
  free(temporary);
  if (!ok || status != U_ZERO_ERROR) {
    errno = status == U_BUFFER_OVERFLOW_ERROR ? -1 : reasonOf(status);
    return -1;
  }
  return static_cast<int>(written);
}

}  // namespace tdsw
