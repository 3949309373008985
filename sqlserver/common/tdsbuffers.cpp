/*
 * Keeps growable storage for the driver and handles the application's bound buffers. An ExtBuffer
 * (bytes) and a PlArray (equal-sized elements, indexed from 1) are each one block, a header
 * followed by the contents, allocated on behalf of an ODBC handle. Growth may move that block: the
 * ExtBuffer functions update the caller's pointer, while the PlArray functions return the new one,
 * which the caller must store. The remaining functions map SQL types to C types, compute where a
 * row's data and lengths lie in bound memory, and copy UTF-16 text out to the application.
 */
#include "tdsbuffers.h"

#include <stdlib.h>
#include <string.h>

#include "tdsdiag.h"
#include "tdshandles.h"
#include "tdsruntime.h"
#include "tdsunistr.h"

namespace tdsw {

// Returns 0, or -1 with *bufferOut left untouched. A growStep of 0 is allowed and makes later
// growth add exactly the missing bytes.
int CreateExtBuffer(void* handle, ExtBuffer** bufferOut, uint32_t capacity, uint16_t growStep) {
  ExtBuffer* buffer = static_cast<ExtBuffer*>(SQLAllocateMemory(handle, sizeof(ExtBuffer) + capacity));
  if (!buffer) return -1;
  buffer->capacity = capacity;
  buffer->used = 0;
  buffer->growStep = growStep;
  *bufferOut = buffer;
  return 0;
}

namespace {
long byteCount(const void* bytes, long count) {
  // SQL_NTS means zero-terminated UTF-16, never char text: three units give 6 bytes, terminator
  // excluded. Other negative counts pass through for ReplaceInExtBuffer to reject.
  if (count == SQL_NTS) return 2 * static_cast<long>(unistrlen(static_cast<const uint16_t*>(bytes)));
  return count;
}

// Makes room for `adding` bytes beyond the `room` that is free: whole growth
// steps, computed at full width.
int grow(void* handle, ExtBuffer** buffer, uint64_t adding, uint64_t room) {
  ExtBuffer* b = *buffer;
  if (adding <= room) return 0;
  uint64_t missing = adding - room;
  uint64_t step = b->growStep;
  // With a step of 100, 250 missing bytes add 300. An exact multiple still gains one step more:
  // 200 missing also add 300.
  uint64_t added = step ? (missing / step + 1) * step : missing;
  uint64_t capacity = b->capacity + added;
  // The limit keeps header plus capacity within 32 bits, so the narrowing to uint32_t below loses
  // nothing.
  if (capacity > UINT32_MAX - sizeof(ExtBuffer)) {
    PostSQLError(handle, kMsgOutOfMemory);
    return -1;
  }
  ExtBuffer* grown =
      static_cast<ExtBuffer*>(SQLReAllocateMemory(handle, b, sizeof(ExtBuffer) + static_cast<size_t>(capacity)));
  if (!grown) return -1;
  grown->capacity = static_cast<uint32_t>(capacity);
  *buffer = grown;
  return 0;
}

// Tests the whole block, header and unused capacity included, because all of it moves when the
// buffer grows.
bool inside(const ExtBuffer* b, const void* bytes) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  const unsigned char* start = reinterpret_cast<const unsigned char*>(b);
  return p >= start && p < start + sizeof(ExtBuffer) + b->capacity;
}
}  // namespace

// Appending is a replacement of zero bytes at the end of the used part.
int WriteToExtBuffer(void* handle, ExtBuffer** buffer, const void* bytes, long count, int passThrough) {
  return ReplaceInExtBuffer(handle, buffer, (*buffer)->used, 0, bytes, count, passThrough);
}

// The count is in UTF-16 units, so 3 takes 6 bytes. Zero or less is a successful no-op.
int WriteCharToExtBuffer(void* handle, ExtBuffer** buffer, uint16_t unit, long count) {
  if (count <= 0) return 0;
  ExtBuffer* b = *buffer;
  uint64_t bytes = 2 * static_cast<uint64_t>(count);
  if (grow(handle, buffer, bytes, b->capacity - b->used) != 0) return -1;
  // Fetched again because grow may have moved the block.
  b = *buffer;
  unsigned char* p = b->data() + b->used;
  // memcpy, since an odd number of bytes written earlier leaves p unaligned for a uint16_t store.
  for (long i = 0; i < count; ++i) memcpy(p + 2 * i, &unit, 2);
  b->used += static_cast<uint32_t>(bytes);
  return 0;
}

// Puts count bytes in place of oldBytes at offset; oldBytes 0 inserts and count 0 deletes. With 10
// bytes used, replacing 3 at offset 2 by 5 moves the 5-byte tail from 5 to 7 and leaves 12 used.
int ReplaceInExtBuffer(void* handle, ExtBuffer** buffer, uint32_t offset, uint32_t oldBytes, const void* bytes,
                       long count, int passThrough) {
  ExtBuffer* b = *buffer;
  long n = byteCount(bytes, count);
  // Summed in 64 bits so that a large offset cannot wrap past the test. This -1 posts no message.
  if (n < 0 || static_cast<uint64_t>(offset) + oldBytes > b->used) return -1;
  // Text from inside the buffer, or passed through, is copied first: growth
  // moves the block.
  void* copy = nullptr;
  if (n > 0 && (passThrough || inside(b, bytes))) {
    copy = malloc(static_cast<size_t>(n));
    if (!copy) {
      PostSQLError(handle, kMsgOutOfMemory);
      return -1;
    }
    memcpy(copy, bytes, static_cast<size_t>(n));
    bytes = copy;
  }
  // The bytes being replaced count as free: capacity 16, 10 used and 3 replaced leave room for 9.
  uint64_t room = static_cast<uint64_t>(b->capacity) - b->used + oldBytes;
  if (grow(handle, buffer, static_cast<uint64_t>(n), room) != 0) {
    free(copy);
    return -1;
  }
  b = *buffer;
  uint32_t tail = b->used - offset - oldBytes;
  // The tail must move before the new bytes are written, or longer text would overwrite its start.
  // The ranges can overlap, hence memmove.
  if (tail > 0 && static_cast<uint64_t>(n) != oldBytes)
    memmove(b->data() + offset + n, b->data() + offset + oldBytes, tail);
  if (n > 0) memcpy(b->data() + offset, bytes, static_cast<size_t>(n));
  b->used = static_cast<uint32_t>(b->used - oldBytes + n);
  free(copy);
  return 0;
}

PlArray* PlAlloc(void* handle, uint16_t slots, uint16_t growStep, uint16_t elementSize) {
  PlArray* array =
      static_cast<PlArray*>(SQLAllocateMemory(handle, sizeof(PlArray) + static_cast<size_t>(slots) * elementSize));
  if (!array) return nullptr;
  array->allocated = slots;
  array->used = 0;
  array->growStep = growStep;
  array->elementSize = elementSize;
  return array;
}

// Stores a copy of the element at a 1-based index, growing if needed. Null means nothing was
// stored, so the caller should test the result before overwriting its own pointer.
PlArray* PlAddNewI(void* handle, PlArray* array, unsigned index, const void* element) {
  if (!array || index == 0) return nullptr;
  if (index > array->allocated) {
    // Index 12 with a step of 5 allocates 16 slots; a step of 0 acts as 1 and allocates 12. The
    // counts are 16-bit, hence the limit that follows.
    unsigned allocated = index + (array->growStep ? array->growStep : 1) - 1;
    if (allocated > UINT16_MAX) return nullptr;
    PlArray* grown = static_cast<PlArray*>(
        SQLReAllocateMemory(handle, array, sizeof(PlArray) + static_cast<size_t>(allocated) * array->elementSize));
    if (!grown) return nullptr;
    array = grown;
    array->allocated = static_cast<uint16_t>(allocated);
  }
  memcpy(array->slot(index), element, array->elementSize);
  // used is the highest index written, not a count of live entries.
  if (index > array->used) array->used = static_cast<uint16_t>(index);
  return array;
}

// Clears the slot without shifting the others, so their indexes stay valid. used drops only for
// the last slot, and by one: deleting 2 and then 3 of three leaves used at 2 with slot 2 empty.
// The index is not checked.
PlArray* PlDeleteI(void*, PlArray* array, unsigned index) {
  memset(array->slot(index), 0, array->elementSize);
  if (index == array->used) --array->used;
  return array;
}

void GetPl(PlArray* array, void* destination, unsigned index) {
  memcpy(destination, array->slot(index), array->elementSize);
}

// Takes the first null slot, or the one after used if none is null: A, null, C puts the pointer in
// slot 2. Elements must be pointer-sized and the array not null.
PlArray* PlAddPointer(void* handle, PlArray* array, void* pointer) {
  unsigned slot = 1;
  for (; slot <= array->used; ++slot) {
    void* entry;
    GetPl(array, &entry, slot);
    if (!entry) break;
  }
  return PlAddNewI(handle, array, slot, &pointer);
}

// Clears the first match only and leaves the object it points to alone; a pointer that is not
// found changes nothing.
void PlDeletePointer(void* handle, PlArray* array, void* pointer) {
  if (!array) return;
  for (unsigned slot = 1; slot <= array->used; ++slot) {
    void* entry;
    GetPl(array, &entry, slot);
    if (entry == pointer) {
      PlDeleteI(handle, array, slot);
      return;
    }
  }
}

int DefaultCType(int sqlType) {
  static const signed char rgbTRANSTYPE[24] = {1,  -8, -8, -8, -7, -28, -25, -2, -2, -2, 1, 0,
                                                1,  1,  1,  -16, -15, 8,  7,   8,  9,  10, 11, 1};
  // The table starts at type -11, hence the + 11: type 4 reads index 15. Types outside it give 0,
  // which FixedCTypeSize treats as having no fixed size.
  if (sqlType < -11 || sqlType > 12) return 0;
  return rgbTRANSTYPE[sqlType + 11];
}

// A result of 0 means the type has no fixed size here, and BindOffset then falls back on the
// record's octetLength.
int FixedCTypeSize(int cType) {
  switch (cType) {
    case -28: case -26: case -7: case -6:
      return 1;
    case -17: case -15: case 5:
      return 2;
    case -18: case -16: case 4: case 7:
      return 4;
    case -27: case -25: case -5: case 8:
      return 8;
    case 9: case 10:
      return 6;
    case -11: case 11:
      return 16;
    case 2:
      return 19;
    default:
      return cType >= 13 && cType <= 25 ? 28 : 0;
  }
}

// Computes the data, length and indicator addresses for a 1-based row and, if lengthOut is given,
// the effective length in bytes or a special ODBC value. Returns the data address, null when no
// data is bound.
void* BindOffset(DescriptorRecord* descriptor, ADRecord* record, int sqlType, SQLULEN row,
                 SQLLEN** lengthPointerOut, SQLLEN** indicatorPointerOut, SQLLEN* lengthOut, int ignoreFlag) {
  SQLLEN offset = descriptor->bindOffsetPointer ? *descriptor->bindOffsetPointer : 0;
  int cType = record->type == SQL_C_DEFAULT ? DefaultCType(sqlType) : record->type;
  int fixed = FixedCTypeSize(cType);
  SQLLEN element = fixed ? fixed : record->octetLength;
  // bindType 0 is column-wise binding: values and lengths lie in separate arrays, so with 8-byte
  // SQLLEN, row 3 of a 4-byte type is at data + 8 and length + 16. Otherwise bindType is the row
  // structure's size and steps both: 40 gives + 80 for each.
  SQLLEN stride = descriptor->bindType ? static_cast<SQLLEN>(descriptor->bindType) : element;
  SQLLEN lengthStride = descriptor->bindType ? static_cast<SQLLEN>(descriptor->bindType) : sizeof(SQLLEN);
  SQLLEN rowIndex = static_cast<SQLLEN>(row) - 1;
  auto at = [&](SQLLEN* base) -> SQLLEN* {
    if (!base) return nullptr;
    return reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(base) + rowIndex * lengthStride + offset);
  };
  SQLLEN* lengthPointer = at(record->octetLengthPointer);
  SQLLEN* indicatorPointer = at(record->indicatorPointer);
  if (lengthPointerOut) *lengthPointerOut = lengthPointer;
  if (indicatorPointerOut) *indicatorPointerOut = indicatorPointer;
  char* data = record->dataPointer ? static_cast<char*>(record->dataPointer) + rowIndex * stride + offset : nullptr;
  if (lengthOut) {
    SQLLEN value = 0;
    // The indicator is read first because NULL overrides any length. Its other values are dropped
    // in favour of the length or, with no length pointer, SQL_NTS. memcpy allows for unaligned
    // addresses.
    if (indicatorPointer) memcpy(&value, indicatorPointer, sizeof value);
    if (value != SQL_NULL_DATA) {
      if (lengthPointer) {
        memcpy(&value, lengthPointer, sizeof value);
      } else {
        value = SQL_NTS;
      }
    }
    // These values are instructions, not lengths, and reach the caller unchanged. SQL_NTS is not
    // among them and is resolved to a real length below.
    bool passes = value == SQL_DATA_AT_EXEC || value <= SQL_LEN_DATA_AT_EXEC_OFFSET || value == SQL_NULL_DATA ||
                  value == SQL_DEFAULT_PARAM || (value == SQL_COLUMN_IGNORE && ignoreFlag);
    if (!passes) {
      if (fixed) {
        // A fixed-size type ignores the length the application supplied.
        value = fixed;
      } else if (value == SQL_NTS) {
        if (!data) return nullptr;
        ConnectionRecord* connection = descriptor->connection;
        // UTF-16 text is counted in units and doubled; wide text held as UTF-8, like the other
        // types, is measured by strlen.
        if (cType == SQL_C_WCHAR && !(connection && connection->appWcharForm == kWcharUtf8)) {
          value = 2 * static_cast<SQLLEN>(unistrlen(reinterpret_cast<const uint16_t*>(data)));
        } else {
          value = static_cast<SQLLEN>(strlen(data));
        }
      }
    }
    *lengthOut = value;
  }
  return data;
}

// length and capacity are in UTF-16 units, but *bytesOut is in bytes without the terminator.
// Returns 1 on truncation: five units into a capacity of 4 copy three plus the terminator and
// report 6, the size copied and not the full size.
int CopyCharsToUserBufferFunc(void* handle, const uint16_t* text, long length, uint16_t* buffer, long capacity,
                              long* bytesOut) {
  long n = length == SQL_NTS ? static_cast<long>(unistrlen(text)) : length;
  if (n < 0) n = 0;
  if (!buffer) {
    if (bytesOut) *bytesOut = 2 * n;
    return 0;
  }
  // SQL_IS_POINTER carries no size, so the buffer is taken to hold the text and its terminator.
  if (capacity == SQL_IS_POINTER) capacity = n + 1;
  if (n + 1 > capacity) {
    if (handle) PostSQLError(handle, kMsgTruncated);
    // With a capacity of zero or less, nothing is written, not even a terminator, and 0 bytes are
    // reported.
    long copied = capacity > 0 ? capacity - 1 : 0;
    if (capacity > 0) {
      memcpy(buffer, text, static_cast<size_t>(copied) * 2);
      buffer[copied] = 0;
    }
    if (bytesOut) *bytesOut = 2 * copied;
    return 1;
  }
  memcpy(buffer, text, static_cast<size_t>(n) * 2);
  buffer[n] = 0;
  if (bytesOut) *bytesOut = 2 * n;
  return 0;
}

// memset repeats a single byte and wchar_t is wider than 16 bits on Linux, so neither memset nor
// the library's wmemset can fill with a UTF-16 unit.
void _wmemset(uint16_t* destination, uint16_t unit, size_t count) {
  for (size_t i = 0; i < count; ++i) destination[i] = unit;
}

}  // namespace tdsw
