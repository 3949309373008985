// Numbers, dates and times of the 8-bit build: internal types name the
// encoding of text (1 and 22 bytes, 19 and 21 UTF-16 units), and binary
// floating point becomes text through the C library's digit generator.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "basecvtdt.h"
#include "basecvtnum.h"
#include "baseerr.h"

namespace {

// The shared engine's text type and code page of an 8-bit build type.
InternalType textForm(InternalType type, bool source, long* codePage) {
  *codePage = 0;
  switch (type) {
    case IT_UNICODE:
      // Callers hand Unicode sources over as 8-bit text already.
      if (!source) *codePage = BASE_CP_UTF16LE;
      return IT_CHAR;
    case IT_UTF16:
      *codePage = BASE_CP_UTF16LE;
      return IT_CHAR;
    case IT_FOREIGN_CHAR:
      return IT_CHAR;
    default:
      return type;
  }
}

int fail(uint16_t id) {
  addOdbcError(id);
  return 1;
}
int failRoom(unsigned short options) {
  return fail((options & BASE_CVT_ODBC3) && (options & BASE_CVT_SEND) ? BASE_ERR_STRING_TRUNCATED
                                                                          : BASE_ERR_OUT_OF_RANGE);
}

struct FloatDigits {
  char digits[32];
  const char* first = digits;
  long count = 0;     // n
  long point = 0;     // d: the value is 0.D1..Dn x 10^d
  long sign = 0;      // s
  char exponent[8];   // d - 1 in decimal
  long exponentLength = 0;

  long plainLength() const {
    if (point >= count) return sign + point;
    if (point < 0) return sign + count - point + 1;
    return sign + count + 1;
  }
  long exponentFormLength() const { return exponentLength + sign + count + 2; }

  // The plain form; the writer stops at its room.
  void writePlain(BaseTextWriter& w) const {
    if (sign) w.put('-');
    long i = 0;
    for (; i < point && i < count; i++) w.put(static_cast<unsigned char>(first[i]));
    for (long z = count; z < point; z++) w.put('0');
    if (count > point) {
      w.put('.');
      for (long z = point; z < 0; z++) w.put('0');
      for (; i < count; i++) w.put(static_cast<unsigned char>(first[i]));
    }
  }
  // Sign, first digit, "." and up to further digits, "E" and the exponent.
  void writeExponent(BaseTextWriter& w, long further) const {
    if (sign) w.put('-');
    w.put(static_cast<unsigned char>(first[0]));
    if (further > count - 1) further = count - 1;
    if (further > 0) {
      w.put('.');
      w.put(reinterpret_cast<const unsigned char*>(first + 1), static_cast<size_t>(further));
    }
    w.put('E');
    w.put(reinterpret_cast<const unsigned char*>(exponent), static_cast<size_t>(exponentLength));
  }
};

}  // namespace

int baseFloatText8(double value, bool real, long codePage, void* out, unsigned long* outLength, unsigned long size,
                   unsigned short truncation, unsigned short options) {
  FloatDigits f;
  int point = 0, negative = 0;
  if (ecvt_r(value, real ? 7 : 15, &point, &negative, f.digits, sizeof f.digits) != 0) return failRoom(options);
  f.count = static_cast<long>(strlen(f.digits));
  f.point = point;
  while (f.count && *f.first == '0') {
    f.first++;
    f.count--;
    f.point--;
  }
  while (f.count && f.first[f.count - 1] == '0') f.count--;
  BaseTextWriter w(out, codePage, baseTextRoom(size, codePage));
  const long room = static_cast<long>(w.room());
  auto done = [&]() {
    if (outLength) *outLength = static_cast<unsigned long>(w.bytes(w.count()));
    return 0;
  };
  if (f.count == 0) {
    if (room < 1) return failRoom(options);
    w.put('0');
    return done();
  }
  f.sign = negative ? 1 : 0;
  const int e = static_cast<int>(f.point - 1);
  f.exponentLength = snprintf(f.exponent, sizeof f.exponent, "%d", e);
  const long plain = f.plainLength();
  if (plain <= room) {
    f.writePlain(w);
    return done();
  }
  const long full = f.exponentFormLength();
  bool plainCut;
  if (f.point == 1) {
    if (room < f.sign + 1) return failRoom(options);
    plainCut = true;
  } else if (full <= room) {
    f.writeExponent(w, f.count - 1);
    return done();
  } else {
    const long integerPart = f.point > 0 ? f.sign + f.point : 1;
    if (plain < full && integerPart <= room) {
      plainCut = true;
    } else if (full - room >= f.count) {
      return failRoom(options);
    } else {
      plainCut = false;
    }
  }
  if (plainCut)
    f.writePlain(w);
  else
    f.writeExponent(w, room - f.sign - 3 - f.exponentLength);
  // A cut value: its full length for the caller to warn, or the written
  // length with the fraction warning (an error where lost digits are).
  if (truncation == BASE_TRUNC_REPORT) {
    if (outLength) *outLength = static_cast<unsigned long>(w.bytes(static_cast<size_t>(plain < full ? plain : full)));
    return 0;
  }
  if (truncation == BASE_TRUNC_STRICT && (options & BASE_CVT_ODBC3)) return failRoom(options);
  addOdbcWarning(BASE_ERR_FRACTION_TRUNCATED);
  return done();
}

int BaseConvertNum(InternalType from, const void* value, long length, InternalType to, void* out,
                   unsigned long* outLength, unsigned long outMax, short scale, unsigned short mode,
                   unsigned short options) {
  long fromPage = 0, toPage = 0;
  const InternalType source = textForm(from, true, &fromPage);
  const InternalType target = textForm(to, false, &toPage);
  return BaseConvertNum(source, fromPage, value, length, target, toPage, out, outLength, outMax, scale, mode, options);
}

int BaseConvertDateTime(InternalType from, const void* value, long length, InternalType to, void* out,
                        unsigned long* outLength, unsigned long outMax, short fractionDigits, unsigned short mode,
                        short maxSeconds, int dateCheck, unsigned short options) {
  long fromPage = 0, toPage = 0;
  const InternalType source = textForm(from, true, &fromPage);
  const InternalType target = textForm(to, false, &toPage);
  return BaseConvertDateTime(source, fromPage, value, length, target, toPage, out, outLength, outMax, fractionDigits,
                             mode, maxSeconds, dateCheck, options);
}
