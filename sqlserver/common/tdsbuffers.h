// Growable byte buffers, growable arrays with 1-based indexes, the address
// arithmetic of bound rows, and the copy of UTF-16 text into an
// application's buffer.
#pragma once
#include <sql.h>
#include <stddef.h>
#include <stdint.h>

namespace tdsw {

struct DescriptorRecord;
struct ADRecord;

// One heap block: the head, then capacity data bytes.
struct ExtBuffer {
  uint32_t capacity;
  uint32_t used;
  uint16_t growStep;
  unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
};

// One heap block: the head, then allocated slots of elementSize bytes.
struct PlArray {
  uint16_t allocated;
  uint16_t used;
  uint16_t growStep;
  uint16_t elementSize;
  unsigned char* slot(unsigned index) {
    return reinterpret_cast<unsigned char*>(this + 1) + static_cast<size_t>(index - 1) * elementSize;
  }
};

// Extension buffers: 0, or -1 when memory fails (the buffer is unchanged).
int CreateExtBuffer(void* handle, ExtBuffer** bufferOut, uint32_t capacity, uint16_t growStep);
int WriteToExtBuffer(void* handle, ExtBuffer** buffer, const void* bytes, long count, int passThrough);
int WriteCharToExtBuffer(void* handle, ExtBuffer** buffer, uint16_t unit, long count);
int ReplaceInExtBuffer(void* handle, ExtBuffer** buffer, uint32_t offset, uint32_t oldBytes, const void* bytes,
                       long count, int passThrough);

PlArray* PlAlloc(void* handle, uint16_t slots, uint16_t growStep, uint16_t elementSize);
PlArray* PlAddNewI(void* handle, PlArray* array, unsigned index, const void* element);
PlArray* PlDeleteI(void* handle, PlArray* array, unsigned index);
void GetPl(PlArray* array, void* destination, unsigned index);
// Lists of pointers: stores the pointer in the first null slot, else after
// the last (the array, possibly moved, or null when it could not grow); and
// clears the first slot that holds it.
PlArray* PlAddPointer(void* handle, PlArray* array, void* pointer);
void PlDeletePointer(void* handle, PlArray* array, void* pointer);

// The default C type of an SQL type from -11 to 12 (0 outside).
int DefaultCType(int sqlType);
// The fixed element size of a C type, 0 for a variable one.
int FixedCTypeSize(int cType);
void* BindOffset(DescriptorRecord* descriptor, ADRecord* record, int sqlType, SQLULEN row,
                 SQLLEN** lengthPointerOut, SQLLEN** indicatorPointerOut, SQLLEN* lengthOut, int ignoreFlag);

int CopyCharsToUserBufferFunc(void* handle, const uint16_t* text, long length, uint16_t* buffer, long capacity,
                              long* bytesOut);
void _wmemset(uint16_t* destination, uint16_t unit, size_t count);

}  // namespace tdsw
