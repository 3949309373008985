/*
 * Converts raw bytes to hexadecimal digits and back, in 8-bit or UTF-16 units. Byte ranges are
 * written through encode and read through decode, whose arguments switch on the skipping of zero
 * units and the doubling of a marked byte. The hexify for a single number formats by itself, and
 * isHexString checks digits without adding an error.
 */
#include "zuhex.h"

#include "zuerror.h"

const unsigned char HEXDIGIT[17] = "0123456789ABCDEF";

namespace {
int notHex() {
  addError(ZU_ERR_NOT_HEX);
  return 1;
}

// Reads the digits of hex (8-bit or UTF-16 units, zero units skipped when
// skipZero), writing each completed byte (twice when it equals *marked).
template <typename Unit>
int decode(unsigned char* target, const Unit* hex, ZUSIZE_T n, bool skipZero, const unsigned char* marked,
           ZUSIZE_T* outLen) {
  ZUSIZE_T w = 0;
  int high = -1;
  for (ZUSIZE_T i = 0; i < n; i++) {
    unsigned u = hex[i];
    if (skipZero && !u) continue;
    int d = zuHexDigitValue(u);
    if (d < 0) return notHex();
    if (high < 0) {
      high = d;
      continue;
    }
    unsigned char b = static_cast<unsigned char>(high << 4 | d);
    target[w++] = b;
    // Doubling can fill up to n bytes of target instead of (n + 1) / 2. Two digits give at most
    // two bytes, so writing in place still does not overtake reading.
    if (marked && b == *marked) target[w++] = b;
    high = -1;
  }
  // An odd last digit: "4A7" gives 0x4A and 0x70.
  if (high >= 0) target[w++] = static_cast<unsigned char>(high << 4);
  if (outLen) *outLen = w;
  return 0;
}

// Two digits per byte (8-bit or UTF-16 units), from the last byte, so that
// in place every byte is read before its place is overwritten.
template <typename Unit>
void encode(Unit* target, const unsigned char* source, ZUSIZE_T n) {
  for (ZUSIZE_T i = n; i-- > 0;) {
    // Copied first, because in place the writes for i = 0 overwrite source[0].
    unsigned char b = source[i];
    target[2 * i] = HEXDIGIT[b >> 4];
    target[2 * i + 1] = HEXDIGIT[b & 0xF];
  }
}
}  // namespace

uint16_t hexify(unsigned char* buf, uint32_t value, uint16_t minDigits) {
  if (minDigits > 19) minDigits = 19;
  unsigned n = 1;
  for (uint32_t v = value >> 4; v; v >>= 4) n++;
  // Pads with leading zeros: 0x2F with minDigits 4 becomes "002F". Value 0 still gives one digit.
  if (n < minDigits) n = minDigits;
  uint32_t v = value;
  for (unsigned i = n; i-- > 0; v >>= 4) buf[i] = HEXDIGIT[v & 0xF];
  buf[n] = 0;
  return static_cast<uint16_t>(n);
}

ZUSIZE_T hexify(unsigned char* target, const unsigned char* source, ZUSIZE_T n) {
  encode(target, source, n);
  return 2 * n;
}

ZUSIZE_T hexifyHuge(unsigned char* target, const unsigned char* source, ZUSIZE_T n) {
  return hexify(target, source, n);
}

ZUSIZE_T wideHexify(unsigned short* target, const unsigned char* source, ZUSIZE_T n) {
  encode(target, source, n);
  return 4 * n;
}

int dehexify(unsigned char* target, const unsigned char* hex, ZUSIZE_T n) {
  return decode(target, hex, n, false, nullptr, nullptr);
}

int dehexifyHuge(unsigned char* target, const unsigned char* hex, ZUSIZE_T n) { return dehexify(target, hex, n); }

int dehexify(unsigned char* target, const unsigned char* hex, ZUSIZE_T n, unsigned char marked, ZUSIZE_T* outLen) {
  return decode(target, hex, n, false, &marked, outLen);
}

int wideDehexify(unsigned char* target, const unsigned short* hex, ZUSIZE_T n) {
  return decode(target, hex, n, true, nullptr, nullptr);
}

int isHexString(const unsigned char* text, ZUSIZE_T n) {
  for (ZUSIZE_T i = 0; i < n; i++)
    if (zuHexDigitValue(text[i]) < 0) return 0;
  // Also reached for n = 0: an empty text counts as hexadecimal.
  return 1;
}
