// Basic types of the utility library.
#pragma once
#include <cstddef>
#include <cstdint>

// Counts, lengths and offsets are 32-bit wherever the library fixes them,
// whatever the width of long on the platform.
typedef uint32_t ZUSIZE_T;
typedef int32_t ZUSSIZE_T;

// Encoding tag of 8-bit text.
enum zuCPType {
  zuCPLocale = 1,  // the process locale's multi-byte encoding
  zuCPUTF16 = 2,   // the bytes are UTF-16 units
  zuCPUTF8 = 3,
  zuCPAnyByte = 4  // only for the case-insensitive search: every byte may start a match
};

#define ZU_EXPORT __attribute__((visibility("default")))
