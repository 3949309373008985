/*
 * Fills numbered markers such as %s1 or %d2 in a text with values, through a UTF-16 and an 8-bit
 * class that work alike. initialize loads the text, restarts the parameter counter and records
 * success or failure in bit 0 of paramFlags. Each value given afterwards takes the next number, so
 * values must come in marker order. They end up in fill, which builds the marker and passes the
 * string to replaceMarker through a small adapter. Once bit 0 is set the << operators do nothing,
 * while a direct setParam still runs.
 */
#include "zuparamstring.h"

#include <cstdio>
#include <cstring>

namespace {
// Marker of parameter n: '%', kind, 'x' when n > 9, n in decimal. Returns its length.
template <typename Ch>
ZUSIZE_T writeMarker(Ch* buffer, Ch kind, uint16_t n) {
  // Parameter 9 gives "%s9" and parameter 10 gives "%sx10". Without the x, the search for "%s1"
  // would also hit the start of "%s10". The longest marker, "%sx65535", has 8 characters and a
  // NUL.
  char tmp[12];
  int len = snprintf(tmp, sizeof tmp, n > 9 ? "%%%cx%u" : "%%%c%u", static_cast<char>(kind), n);
  // The NUL is copied too, because findSubString receives the marker without a length.
  for (int i = 0; i <= len; i++) buffer[i] = static_cast<unsigned char>(tmp[i]);
  return static_cast<ZUSIZE_T>(len);
}

// Replaces every occurrence of marker (mlen units) in s by value; the search
// goes on behind each inserted value so that it is never expanded again.
template <typename Str, typename Ch>
int replaceMarker(Str& s, const Ch* marker, ZUSIZE_T mlen, const Ch* value, ZUSIZE_T vlen) {
  // A string without data has no marker to replace, which counts as success.
  if (!s.data) return 0;
  ZUSIZE_T pos = s.findSubString(marker, 0);
  // A position at or beyond the length is taken as "not found". The length is read afresh on each
  // turn because a replacement changes it.
  while (pos < s.length) {
    if (s.changeUnits(pos, mlen, value, vlen)) return 1;
    // With "a%s1b%s1" and the value "%s1", the first hit is at 1 and the search resumes at 4, on
    // the b; resuming at 1 would find the inserted text for ever.
    pos += vlen;
    if (pos >= s.length) break;
    pos = s.findSubString(marker, pos);
  }
  return 0;
}

// Gives replaceMarker one interface for both string classes. data and length are references to the
// string's own members, so the loop sees their current values after each change.
struct WideOps {
  ZuStringW& s;
  unsigned short*& data;
  ZUSIZE_T& length;
  ZUSIZE_T findSubString(const unsigned short* m, ZUSIZE_T start) const { return s.findSubString(m, start); }
  int changeUnits(ZUSIZE_T pos, ZUSIZE_T oldLen, const unsigned short* v, ZUSIZE_T vlen) {
    // An empty value deletes the marker.
    return s.changeChars(pos, oldLen, vlen ? v : nullptr, vlen);
  }
};

struct NarrowOps {
  ZuString& s;
  unsigned char*& data;
  ZUSIZE_T& length;
  ZUSIZE_T findSubString(const unsigned char* m, ZUSIZE_T start) const { return s.findSubString(m, start); }
  int changeUnits(ZUSIZE_T pos, ZUSIZE_T oldLen, const unsigned char* v, ZUSIZE_T vlen) {
    // As in WideOps, a null value stands for deletion.
    return s.changeBytes(pos, oldLen, vlen ? v : nullptr, vlen);
  }
};
}  // namespace

// ---- UTF-16 ----

int ZuParamStringW::begin(int rc) {
  // Only bit 0 is touched. A successful initialize clears an earlier failure, so the object can be
  // used again.
  if (rc)
    paramFlags |= 1;
  else
    paramFlags &= ~1;
  return rc;
}

int ZuParamStringW::initialize(const unsigned short* text) {
  unInitialize();
  // The next value fills marker 1 again.
  paramCounter = 0;
  return begin(ZuStringW::initialize(text));
}

int ZuParamStringW::initialize(const unsigned short* text, ZUSIZE_T len) {
  unInitialize();
  paramCounter = 0;
  return begin(ZuStringW::initialize(text, len));
}

int ZuParamStringW::initialize(const unsigned char* text, zuCPType cp) {
  unInitialize();
  paramCounter = 0;
  // strlen must not be given null, so a null text counts as length 0.
  ZUSIZE_T len = text ? static_cast<ZUSIZE_T>(strlen(reinterpret_cast<const char*>(text))) : 0;
  return begin(ZuStringW::initialize(text, len, cp));
}

int ZuParamStringW::initialize(const unsigned char* text, UConverter* converter) {
  unInitialize();
  paramCounter = 0;
  ZUSIZE_T len = text ? static_cast<ZUSIZE_T>(strlen(reinterpret_cast<const char*>(text))) : 0;
  return begin(ZuStringW::initialize(text, len, converter));
}

int ZuParamStringW::initialize(const unsigned char* text, int32_t codePage) {
  unInitialize();
  paramCounter = 0;
  ZUSIZE_T len = text ? static_cast<ZUSIZE_T>(strlen(reinterpret_cast<const char*>(text))) : 0;
  return begin(ZuStringW::initialize(text, len, codePage));
}

int ZuParamStringW::initialize(ZUSIZE_T cap) {
  unInitialize();
  paramCounter = 0;
  return begin(ZuStringW::initialize(cap));
}

// Uses up a number just as fill does, so the next setParam looks for the marker after this one.
// The buffer needs room for 9 units, the NUL included.
void ZuParamStringW::buildMatchString(unsigned short* buffer, unsigned short kind) {
  writeMarker<unsigned short>(buffer, kind, ++paramCounter);
}

// The counter advances even when the marker does not occur, so a text may leave out a parameter
// without shifting the later ones. The kind must match as well: a third value given as a number
// replaces "%d3" and not "%s3".
int ZuParamStringW::fill(unsigned short kind, const unsigned short* value, ZUSIZE_T len) {
  unsigned short marker[12];
  ZUSIZE_T mlen = writeMarker<unsigned short>(marker, kind, ++paramCounter);
  WideOps ops{*this, data, length};
  // A null value is passed with length 0, which deletes its marker.
  if (replaceMarker(ops, marker, mlen, value, value ? len : 0)) {
    paramFlags |= 1;
    return 1;
  }
  return 0;
}

int ZuParamStringW::setParam(const unsigned short* text) {
  ZUSIZE_T len = 0;
  if (text)
    while (text[len]) len++;
  return fill('s', text, len);
}

int ZuParamStringW::setParam(const ZuSubStringW& text) { return fill('s', text.data, text.length); }

int ZuParamStringW::setParam(uint32_t value) {
  unsigned short digits[12];
  char tmp[12];
  int n = snprintf(tmp, sizeof tmp, "%u", value);
  for (int i = 0; i < n; i++) digits[i] = static_cast<unsigned char>(tmp[i]);
  return fill('d', digits, static_cast<ZUSIZE_T>(n));
}

int ZuParamStringW::setParam(int32_t value) {
  // The longest text, "-2147483648", has 11 characters, and tmp needs one more for the NUL. digits
  // gets no NUL because fill takes a length.
  unsigned short digits[12];
  char tmp[12];
  int n = snprintf(tmp, sizeof tmp, "%d", value);
  for (int i = 0; i < n; i++) digits[i] = static_cast<unsigned char>(tmp[i]);
  return fill('d', digits, static_cast<ZUSIZE_T>(n));
}

// The quotes go into a local copy, so the caller's text is unchanged. When the copy fails, fill is
// not reached and paramCounter stays where it was, but bit 0 is set and later << calls are
// skipped.
int ZuParamStringW::setQuotedParam(const unsigned short* text, unsigned short quote) {
  ZuStringW copy;
  if (copy.initialize(text ? text : reinterpret_cast<const unsigned short*>(u"")) || copy.addQuotes(quote)) {
    paramFlags |= 1;
    return 1;
  }
  return fill('s', copy.data, copy.length);
}

// The result of setParam is dropped to allow chaining; a failure inside the chain remains visible
// only in bit 0 of paramFlags.
ZuParamStringW& ZuParamStringW::operator<<(const unsigned short* text) {
  if (!(paramFlags & 1)) setParam(text);
  return *this;
}
ZuParamStringW& ZuParamStringW::operator<<(uint32_t value) {
  if (!(paramFlags & 1)) setParam(value);
  return *this;
}
ZuParamStringW& ZuParamStringW::operator<<(int32_t value) {
  if (!(paramFlags & 1)) setParam(value);
  return *this;
}
ZuParamStringW& ZuParamStringW::operator<<(ZuSubStringW& text) {
  if (!(paramFlags & 1)) setParam(text);
  return *this;
}

// ---- 8-bit ----

int ZuParamString::begin(int rc) {
  if (rc)
    paramFlags |= 1;
  else
    paramFlags &= ~1;
  return rc;
}

// The forms without a code page type go on with the one the string already has.
int ZuParamString::initialize(const unsigned char* text) { return initialize(text, cpType); }

int ZuParamString::initialize(const unsigned char* text, zuCPType cp) {
  ZUSIZE_T len = text ? static_cast<ZUSIZE_T>(strlen(reinterpret_cast<const char*>(text))) : 0;
  return initialize(text, len, cp);
}

int ZuParamString::initialize(const unsigned char* text, ZUSIZE_T len) { return initialize(text, len, cpType); }

int ZuParamString::initialize(const unsigned char* text, ZUSIZE_T len, zuCPType cp) {
  unInitialize();
  paramCounter = 0;
  return begin(ZuString::initialize(text, len, cp));
}

int ZuParamString::initialize(ZUSIZE_T cap) { return initialize(cap, cpType); }

int ZuParamString::initialize(ZUSIZE_T cap, zuCPType cp) {
  unInitialize();
  paramCounter = 0;
  return begin(ZuString::initialize(cap, cp));
}

void ZuParamString::buildMatchString(unsigned char* buffer, unsigned char kind) {
  writeMarker<unsigned char>(buffer, kind, ++paramCounter);
}

// Keeps the same rules as the UTF-16 fill: the number is used up whether or not the marker is
// found.
int ZuParamString::fill(unsigned char kind, const unsigned char* value, ZUSIZE_T len) {
  unsigned char marker[12];
  ZUSIZE_T mlen = writeMarker<unsigned char>(marker, kind, ++paramCounter);
  NarrowOps ops{*this, data, length};
  if (replaceMarker(ops, marker, mlen, value, value ? len : 0)) {
    paramFlags |= 1;
    return 1;
  }
  return 0;
}

int ZuParamString::setParam(const unsigned char* text) {
  return fill('s', text, text ? static_cast<ZUSIZE_T>(strlen(reinterpret_cast<const char*>(text))) : 0);
}

int ZuParamString::setParam(const ZuSubString& text) { return fill('s', text.data, text.length); }

int ZuParamString::setParam(uint32_t value) {
  char tmp[12];
  int n = snprintf(tmp, sizeof tmp, "%u", value);
  // The digits are already bytes, so tmp is the value itself; the UTF-16 version has to widen them
  // first.
  return fill('d', reinterpret_cast<unsigned char*>(tmp), static_cast<ZUSIZE_T>(n));
}

int ZuParamString::setParam(int32_t value) {
  char tmp[12];
  int n = snprintf(tmp, sizeof tmp, "%d", value);
  return fill('d', reinterpret_cast<unsigned char*>(tmp), static_cast<ZUSIZE_T>(n));
}

int ZuParamString::setQuotedParam(const unsigned char* text, unsigned char quote) {
  // The copy is given this string's own cpType, so both have the same code page type when
  // addQuotes runs.
  ZuString copy(cpType);
  if (copy.initialize(text ? text : reinterpret_cast<const unsigned char*>(""), cpType) || copy.addQuotes(quote)) {
    paramFlags |= 1;
    return 1;
  }
  return fill('s', copy.data, copy.length);
}

ZuParamString& ZuParamString::operator<<(const unsigned char* text) {
  if (!(paramFlags & 1)) setParam(text);
  return *this;
}
ZuParamString& ZuParamString::operator<<(uint32_t value) {
  if (!(paramFlags & 1)) setParam(value);
  return *this;
}
ZuParamString& ZuParamString::operator<<(int32_t value) {
  if (!(paramFlags & 1)) setParam(value);
  return *this;
}
ZuParamString& ZuParamString::operator<<(ZuSubString& text) {
  if (!(paramFlags & 1)) setParam(text);
  return *this;
}
