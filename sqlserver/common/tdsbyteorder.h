// Byte order of network values: the host order is little-endian ("intel");
// "network" is the order some values are handed to or taken from the
// protocol code in. A byte reverser, two UTF-16 unit copiers, readers of
// multi-byte numbers at any alignment, and the per-type rules over them.
#pragma once
#include <stdint.h>

namespace tdsw {

// Copies count bytes from source (when it differs; overlap allowed), then
// reverses the destination's count bytes in place. A count of 0 or less
// touches nothing.
void intel_to_network_order(void* destination, const void* source, int32_t count);
void network_to_intel_order(void* destination, const void* source, int32_t count);
// Each of units UTF-16 units with its two bytes exchanged; destination may
// equal source.
void intel_to_network_ustring(void* destination, const void* source, int32_t units);
// The units unchanged, byte by byte (either address may be odd).
void network_to_intel_ustring(void* destination, const void* source, int32_t units);

// The per-type rules, in place, by conversion type code; 0.
int16_t ConvertIntelToNetwork(void* value, int16_t type, int32_t length);
int16_t ConvertNetworkToIntel(void* value, int16_t type, int32_t length);

// Least significant byte first, from any address.
float net_float_from_byte_stream(const void* address);
int64_t net_slonglong_from_byte_stream(const void* address);
int64_t intel_slonglong_from_byte_stream(const void* address);
uint64_t intel_ulonglong_from_byte_stream(const void* address);
double intel_double_from_byte_stream(const void* address);

// A DECIMALN value between the TDS 7.0 form (sign byte, 1 positive, then
// the magnitude least significant byte first; also the sign and value of
// SQL_NUMERIC_STRUCT) and the TDS 4.2 form (sign byte, 1 negative, then the
// magnitude most significant byte first). length counts the sign byte and
// is 1 to 17; source and destination do not overlap.
void Decimal42To70(const unsigned char* source, uint32_t length, unsigned char* destination);
void Decimal70To42(const unsigned char* source, uint32_t length, unsigned char* destination);

// The small readers the token code uses beside them.
inline uint16_t ReadUInt16LE(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t ReadUInt32LE(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t ReadUInt16BE(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline void WriteUInt16BE(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
inline void WriteUInt16LE(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void WriteUInt32LE(unsigned char* p, uint32_t v) {
  WriteUInt16LE(p, static_cast<uint16_t>(v));
  WriteUInt16LE(p + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace tdsw
