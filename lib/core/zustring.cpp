#include "zustring.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zuerror.h"

namespace {
// Bytes of the character that starts at p (never beyond end).
ZUSIZE_T charSize(const unsigned char* p, const unsigned char* end, zuCPType cp) {
  ZUSIZE_T n = 1;
  if (*p >= 0x80) {
    if (cp == zuCPUTF8)
      n = *p < 0xC0 ? 1 : *p < 0xE0 ? 2 : *p < 0xF0 ? 3 : 4;
    else if (cp != zuCPAnyByte) {
      int m = mblen(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
      n = m == 2 ? 2 : 1;
    }
  }
  ZUSIZE_T left = static_cast<ZUSIZE_T>(end - p);
  return n > left ? left : n;
}
}  // namespace

ZuSubString::ZuSubString(const unsigned char* text) {
  initialize(text, text ? static_cast<ZUSIZE_T>(strlen(reinterpret_cast<const char*>(text))) : 0);
}

ZuSubString::ZuSubString(const unsigned char* text, zuCPType cp) {
  initialize(text, text ? static_cast<ZUSIZE_T>(strlen(reinterpret_cast<const char*>(text))) : 0, cp);
}

ZUSIZE_T ZuSubString::findSubString(const unsigned char* text, ZUSIZE_T start) const {
  ZUSIZE_T n = static_cast<ZUSIZE_T>(strlen(reinterpret_cast<const char*>(text)));
  if (!data || n > length) return length;
  const unsigned char* end = data + length;
  ZUSIZE_T last = length - n;
  for (ZUSIZE_T pos = start; pos <= last;) {
    if (memcmp(data + pos, text, n) == 0) return pos;
    pos += charSize(data + pos, end, cpType);
  }
  return length;
}

int ZuSubString::compare(const ZuObject* other) const {
  const ZuSubString* o = static_cast<const ZuSubString*>(other);
  ZUSIZE_T n = length < o->length ? length : o->length;
  for (ZUSIZE_T i = 0; i < n; i++) {
    int a = toupper(data[i]), b = toupper(o->data[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  return length < o->length ? -1 : length > o->length ? 1 : 0;
}

ZuString::~ZuString() {
  if (ownsBuffer) ramFree(data);
}

int ZuString::initialize(const unsigned char* text) { return initialize(text, zuCPLocale); }

int ZuString::initialize(const unsigned char* text, zuCPType cp) {
  return initialize(text, text ? static_cast<ZUSIZE_T>(strlen(reinterpret_cast<const char*>(text))) : 0, cp);
}

int ZuString::initialize(const unsigned char* text, ZUSIZE_T len) { return initialize(text, len, zuCPLocale); }

int ZuString::initialize(const unsigned char* text, ZUSIZE_T len, zuCPType cp) {
  cpType = cp;
  unsigned char* buf = static_cast<unsigned char*>(ramMalloc(static_cast<size_t>(len) + 1));
  if (!buf) {
    ramAddMemoryError();
    return 1;
  }
  if (len) memcpy(buf, text, len);
  buf[len] = 0;
  data = buf;
  ownsBuffer = 1;
  capacity = len + 1;
  length = initialLength = len;
  return 0;
}

int ZuString::initialize(ZUSIZE_T cap) { return initialize(cap, zuCPLocale); }

int ZuString::initialize(ZUSIZE_T cap, zuCPType cp) {
  cpType = cp;
  unsigned char* buf = static_cast<unsigned char*>(ramMalloc(static_cast<size_t>(cap) + 1));
  if (!buf) {
    ramAddMemoryError();
    return 1;
  }
  buf[0] = 0;
  data = buf;
  ownsBuffer = 1;
  capacity = cap + 1;
  length = initialLength = 0;
  return 0;
}

void ZuString::initializeWithBuffer(unsigned char* buffer, ZUSIZE_T cap, ZUSIZE_T len) {
  initializeWithBuffer(buffer, cap, zuCPLocale, len);
}

void ZuString::initializeWithBuffer(unsigned char* buffer, ZUSIZE_T cap, zuCPType cp, ZUSIZE_T len) {
  data = buffer;
  capacity = cap;
  cpType = cp;
  length = initialLength = len;
  ownsBuffer = 0;
}

void ZuString::initializeTakeBuffer(unsigned char* buffer, ZUSIZE_T cap, zuCPType cp, ZUSIZE_T len) {
  initializeWithBuffer(buffer, cap, cp, len);
  ownsBuffer = 1;
}

void ZuString::unInitialize() {
  if (ownsBuffer) ramFree(data);
  data = nullptr;
  length = initialLength = capacity = 0;
  ownsBuffer = 1;
}

int ZuString::resize(ZUSIZE_T cap) {
  if (!ownsBuffer) {
    addError(2716);
    return 1;
  }
  unsigned char* buf = static_cast<unsigned char*>(ramRealloc(data, cap ? cap : 1));
  if (!buf) {
    ramAddMemoryError();
    return 1;
  }
  data = buf;
  capacity = cap;
  return 0;
}

int ZuString::ensure(ZUSIZE_T needed) {
  if (data && capacity >= needed) return 0;
  return resize(needed);
}

int ZuString::concat(unsigned char c) {
  if (ensure(length + 2)) return 1;
  data[length++] = c;
  return 0;
}

int ZuString::concat(const unsigned char* text) {
  return concat(text, static_cast<ZUSIZE_T>(strlen(reinterpret_cast<const char*>(text))));
}

int ZuString::concat(const unsigned char* text, ZUSIZE_T len) {
  if (ensure(length + len + 1)) return 1;
  if (len) memmove(data + length, text, len);
  length += len;
  return 0;
}

int ZuString::concat(uint32_t value) {
  char digits[16];
  int n = snprintf(digits, sizeof digits, "%u", value);
  if (ensure(length + 16)) return 1;
  memcpy(data + length, digits, static_cast<size_t>(n));
  length += static_cast<ZUSIZE_T>(n);
  return 0;
}

int ZuString::concat(int32_t value) {
  char digits[16];
  int n = snprintf(digits, sizeof digits, "%d", value);
  if (ensure(length + 16)) return 1;
  memcpy(data + length, digits, static_cast<size_t>(n));
  length += static_cast<ZUSIZE_T>(n);
  return 0;
}

int ZuString::changeBytes(ZUSIZE_T pos, ZUSIZE_T oldLen, const unsigned char* text, ZUSIZE_T newLen) {
  if (text && newLen == 0) newLen = static_cast<ZUSIZE_T>(strlen(reinterpret_cast<const char*>(text)));
  if (!text) newLen = 0;
  ZUSIZE_T newTotal = length - oldLen + newLen;
  if (ensure(newTotal + 1)) return 1;
  memmove(data + pos + newLen, data + pos + oldLen, length - pos - oldLen);
  if (newLen) memcpy(data + pos, text, newLen);
  length = newTotal;
  data[length] = 0;
  return 0;
}

int ZuString::replaceSubString(const unsigned char* from, ZUSIZE_T fromLen, const unsigned char* to, ZUSIZE_T toLen) {
  if (!from || !*from) return 0;
  if (!to) toLen = 0;
  ZUSIZE_T pos = findSubString(from, 0);
  while (pos < length) {
    // A null or empty replacement deletes; changeBytes would measure an empty text as its 0 length anyway.
    if (changeBytes(pos, fromLen, toLen ? to : nullptr, toLen)) return 1;
    pos += toLen;
    if (pos >= length) break;
    pos = findSubString(from, pos);
  }
  return 0;
}

int ZuString::replaceSubString(const unsigned char* from, const unsigned char* to) {
  ZUSIZE_T fromLen = static_cast<ZUSIZE_T>(strlen(reinterpret_cast<const char*>(from)));
  ZUSIZE_T toLen = to ? static_cast<ZUSIZE_T>(strlen(reinterpret_cast<const char*>(to))) : 0;
  return replaceSubString(from, fromLen, to, toLen);
}

int ZuString::addQuotes(unsigned short quote) {
  unsigned char q = static_cast<unsigned char>(quote);
  ZUSIZE_T quotes = 0;
  for (ZUSIZE_T i = 0; i < length; i++) quotes += data[i] == q;
  if (ensure(length + quotes + 3)) return 1;
  ZUSIZE_T newLen = length + quotes + 2;
  // Fill from the end so that the text moves up in place.
  ZUSIZE_T w = newLen;
  data[w--] = 0;
  data[w--] = q;
  for (ZUSIZE_T i = length; i-- > 0;) {
    data[w--] = data[i];
    if (data[i] == q) data[w--] = q;
  }
  data[w] = q;
  length = newLen;
  return 0;
}
