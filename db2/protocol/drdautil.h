// Small helpers of the DRDA layer: the converter number of a CCSID and
// big-endian integers on byte pointers.
#pragma once
#include <cstdint>

// Converter number (IANA MIBenum, or a private number) of a CCSID; UTF-16
// CCSIDs are UTF-16 big-endian.
int32_t drdaCcsidToCodePage(uint16_t ccsid);

inline uint16_t drdaGetU16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t drdaGetU32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline uint64_t drdaGetU64(const unsigned char* p) {
  return (static_cast<uint64_t>(drdaGetU32(p)) << 32) | drdaGetU32(p + 4);
}
inline void drdaPutU16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
inline void drdaPutU32(unsigned char* p, uint32_t v) {
  drdaPutU16(p, static_cast<uint16_t>(v >> 16));
  drdaPutU16(p + 2, static_cast<uint16_t>(v));
}
