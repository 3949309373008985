/*
 * Turns numbers and UTF-16 text between the host's little-endian layout and the layouts the
 * protocol code hands over or takes. One in-place reverser does the work for numbers; the two
 * Convert functions choose by type code which bytes of a value to turn and leave types without a
 * rule alone. Their rules differ by direction, so a trip through both need not restore a value. No
 * function keeps state, and the buffers must hold the full fixed width of the type.
 */
#include "tdsbyteorder.h"

#include <string.h>

namespace tdsw {

namespace {

// Conversion type codes the rules name.
enum : int16_t {
  kTypeWChar = -8,
  kTypeServerMoney = -12,
  kTypeNumeric = 2,
  kTypeFloat = 7,
  kTypeDouble = 8,
  kTypeRegionalWChar = 97,
  kTypeLowest = -28,
  kTypeHighest = 98,
};

void reverse(unsigned char* p, int32_t count) {
  for (int32_t i = 0, j = count - 1; i < j; ++i, --j) {
    unsigned char t = p[i];
    p[i] = p[j];
    p[j] = t;
  }
}

// The "net" readers assemble each 32-bit half from its bytes.
uint32_t half(const unsigned char* p) { return ReadUInt32LE(p); }

}  // namespace

void intel_to_network_order(void* destination, const void* source, int32_t count) {
  if (count <= 0) return;
  if (destination != source) memmove(destination, source, static_cast<size_t>(count));
  reverse(static_cast<unsigned char*>(destination), count);
}

void network_to_intel_order(void* destination, const void* source, int32_t count) {
  intel_to_network_order(destination, source, count);
}

void intel_to_network_ustring(void* destination, const void* source, int32_t units) {
  unsigned char* d = static_cast<unsigned char*>(destination);
  const unsigned char* s = static_cast<const unsigned char*>(source);
  for (int32_t i = 0; i < units; ++i) {
    // Both bytes are read before either is written, which is what lets destination equal source.
    unsigned char lo = s[2 * i], hi = s[2 * i + 1];
    d[2 * i] = hi;
    d[2 * i + 1] = lo;
  }
}

void network_to_intel_ustring(void* destination, const void* source, int32_t units) {
  if (units <= 0 || destination == source) return;
  memmove(destination, source, static_cast<size_t>(units) * 2);
}

int16_t ConvertIntelToNetwork(void* value, int16_t type, int32_t length) {
  // A code outside the range leaves with the same 0 as a converted one, so the result does not
  // tell whether bytes changed.
  if (type < kTypeLowest || type > kTypeHighest) return 0;
  unsigned char* p = static_cast<unsigned char*>(value);
  switch (type) {
    case kTypeServerMoney:
      // Each 4-byte half is reversed by itself and keeps its place: bytes 1 2 3 4 5 6 7 8 become 4
      // 3 2 1 8 7 6 5.
      reverse(p, 4);
      if (length != 4) reverse(p + 4, 4);
      break;
    case kTypeWChar:
    case kTypeRegionalWChar:
      if (length > 0) intel_to_network_ustring(p, p, length / 2);
      break;
    default:
      // Date-time and interval fields are already least significant byte
      // first on this host; everything else goes as it is.
      break;
  }
  return 0;
}

int16_t ConvertNetworkToIntel(void* value, int16_t type, int32_t length) {
  if (type < kTypeLowest || type > kTypeHighest) return 0;
  unsigned char* p = static_cast<unsigned char*>(value);
  switch (type) {
    case kTypeWChar:
    case kTypeRegionalWChar:
      // With equal addresses the copier returns at once, so text stays as it is.
      if (length > 0) network_to_intel_ustring(p, p, length / 2);
      break;
    case kTypeNumeric:
      // Precision, scale and sign fill the first 3 bytes and stay put.
      reverse(p + 3, 16);  // the magnitude of SQL_NUMERIC_STRUCT
      break;
    case kTypeFloat:
      reverse(p, 4);
      break;
    case kTypeDouble:
      reverse(p, 8);
      break;
    default:
      break;
  }
  return 0;
}

// For length 5, the bytes 1 0 0 1 44 (minus 300) become 0 44 1 0 0.
void Decimal42To70(const unsigned char* source, uint32_t length, unsigned char* destination) {
  if (length == 0) return;
  destination[0] = source[0] == 1 ? 0 : 1;
  for (uint32_t i = 1; i < length; ++i) destination[i] = source[length - i];
}

void Decimal70To42(const unsigned char* source, uint32_t length, unsigned char* destination) {
  if (length == 0) return;
  destination[0] = source[0] == 0 ? 1 : 0;
  for (uint32_t i = 1; i < length; ++i) destination[i] = source[length - i];
}

float net_float_from_byte_stream(const void* address) {
  uint32_t bits = half(static_cast<const unsigned char*>(address));
  float value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

int64_t net_slonglong_from_byte_stream(const void* address) {
  const unsigned char* p = static_cast<const unsigned char*>(address);
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  uint64_t v = static_cast<uint64_t>(half(p)) | (static_cast<uint64_t>(half(p + 4)) << 32);
  return static_cast<int64_t>(v);
}

int64_t intel_slonglong_from_byte_stream(const void* address) {
  int64_t v;
  // memcpy accepts an unaligned address, where a cast pointer might not.
  memcpy(&v, address, sizeof v);
  return v;
}

uint64_t intel_ulonglong_from_byte_stream(const void* address) {
  uint64_t v;
  memcpy(&v, address, sizeof v);
  return v;
}

double intel_double_from_byte_stream(const void* address) {
  double v;
  memcpy(&v, address, sizeof v);
  return v;
}

}  // namespace tdsw
