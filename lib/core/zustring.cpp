/*
 * Works on counted 8-bit text in three layers: views that search, compare and trim bytes they do
 * not own, strings that own or borrow an editable buffer, and a rewriter that edits such a string
 * in place. Searches step by character under the code page and return length when nothing is
 * found, which the replacing and line-splitting loops use as their end mark. Edits that need room
 * go through ensure and resize, which refuse to grow a borrowed buffer. Quoting, run collapsing
 * and comment removal run in shared templates, some of which take the character size as a
 * callback.
 */
#include "zustring.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zuarray.h"
#include "zuchar.h"
#include "zuerror.h"
#include "zustrcmp.h"
#include "zustrcopy.h"
#include "zustringshape.h"

namespace {
ZUSIZE_T charSize(const unsigned char* p, const unsigned char* end, zuCPType cp) {
  return zuCharSizeWithin(p, static_cast<ZUSIZE_T>(end - p), cp);
}

ZUSIZE_T cstrLen(const unsigned char* t) { return static_cast<ZUSIZE_T>(strlen(reinterpret_cast<const char*>(t))); }

}  // namespace

ZuSubString::ZuSubString(const unsigned char* text) {
  initialize(text, text ? static_cast<ZUSIZE_T>(strlen(reinterpret_cast<const char*>(text))) : 0);
}

ZuSubString::ZuSubString(const unsigned char* text, zuCPType cp) {
  initialize(text, text ? static_cast<ZUSIZE_T>(strlen(reinterpret_cast<const char*>(text))) : 0, cp);
}

// Compares only at character starts, so the second byte of a double-byte character cannot begin a
// match; start must be a character start too. Texts longer than the view are turned away first, or
// length - n would wrap. With length 10 and n 3 the last position tried is 7.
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

// The cast is unchecked, so other must be a ZuSubString. Case is ignored, which hash matches by
// summing upper-cased bytes.
int ZuSubString::compare(const ZuObject* other) const {
  const ZuSubString* o = static_cast<const ZuSubString*>(other);
  return strCompareCi(data, length, o->data, o->length);
}

ZUSIZE_T ZuSubString::findChar(unsigned short c, ZUSIZE_T start) const {
  if (!data) return length;
  const unsigned char* end = data + length;
  for (ZUSIZE_T pos = start; pos < length; pos += charSize(data + pos, end, cpType))
    if (data[pos] == c) return pos;
  return length;
}

// Unlike findChar, this stops at the first zero byte even when length reaches further.
uint16_t ZuSubString::countChar(unsigned short c) {
  uint16_t n = 0;
  if (!data) return 0;
  const unsigned char* end = data + length;
  for (ZUSIZE_T pos = 0; pos < length && data[pos]; pos += charSize(data + pos, end, cpType))
    if (data[pos] == c) n++;
  return n;
}

// Returns n when no entry matches. The test for length 0 keeps memcmp away from a view whose data
// is null.
unsigned short ZuSubString::indexInSet(const unsigned char** set, unsigned short n) const {
  for (unsigned short i = 0; i < n; i++)
    if (cstrLen(set[i]) == length && (length == 0 || memcmp(set[i], data, length) == 0)) return i;
  return n;
}

unsigned short ZuSubString::indexInSetCi(const unsigned char** set, unsigned short n) const {
  for (unsigned short i = 0; i < n; i++)
    if (strEqualCi(data, length, set[i], cstrLen(set[i]))) return i;
  return n;
}

// Only length shrinks; the trimmed bytes stay in the buffer and no NUL is written.
void ZuSubString::rightBlankTrim() {
  while (length && isspace(data[length - 1])) length--;
}

// Only the first five bytes count, so "abcde1" and "abcde2" share a value and need compare to tell
// them apart.
ZUSIZE_T ZuSubString::hash() const {
  ZUSIZE_T sum = 0;
  for (ZUSIZE_T i = 0; i < length && i < 5; i++) sum += zuUpperByte(data[i]);
  return sum;
}

// Appends the inner text without its quotes: 'it''s' adds it's to out. The first byte is taken as
// the quote and the last is dropped unchecked; out gets no NUL.
int ZuSubString::copyQuotedStr(ZuString* out) const {
  zuCPType cp = cpType;
  return zuAppendUnquoted(*out, data, length,
                          [cp](const unsigned char* p, ZUSIZE_T avail) { return zuCharSizeWithin(p, avail, cp); });
}

unsigned char* ZuSubString::getCopyUnquoted(unsigned char* dst) {
  strCopyUnquoted(dst, data, length);
  return dst;
}

// In the worst case each byte is a quote and is doubled, so dst needs 2 * length + 3 bytes with
// both quotes and the NUL.
unsigned char* ZuSubString::getCopyQuoted(unsigned char* dst, unsigned short quote) {
  strCopyQuoted(dst, data ? data : reinterpret_cast<const unsigned char*>(""), length, cpType, quote);
  return dst;
}

// Adds a copy of each non-empty line, so "a\n\nb" gives two strings. The byte at data[length] is
// overwritten with 0 and must be writable. A line that cannot be added is deleted here; those
// added before it stay in the array.
int ZuSubString::getLines(ZuArray* lines) {
  if (!data) return 0;
  data[length] = 0;
  ZUSIZE_T start = 0;
  while (start < length) {
    ZUSIZE_T nl = findChar('\n', start);
    if (nl > start) {
      ZuString* line = new ZuString(cpType);
      if (!line) return 1;
      if (line->initialize(data + start, nl - start, cpType) || lines->add(line)) {
        delete line;
        return 1;
      }
    }
    start = nl + 1;
  }
  return 0;
}

ZuString::~ZuString() {
  if (ownsBuffer) ramFree(data);
}

int ZuString::initialize(const unsigned char* text) { return initialize(text, zuCPLocale); }

int ZuString::initialize(const unsigned char* text, zuCPType cp) {
  return initialize(text, text ? static_cast<ZUSIZE_T>(strlen(reinterpret_cast<const char*>(text))) : 0, cp);
}

int ZuString::initialize(const unsigned char* text, ZUSIZE_T len) { return initialize(text, len, zuCPLocale); }

// Does not release a buffer the string already owns, so call unInitialize before using it again.
// On failure data and length keep their values, but cpType has already changed.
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

// Here cap leaves out the NUL: 10 gives a capacity of 11. initializeWithBuffer and resize take the
// full byte count instead.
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

// The buffer must come from the ram allocator, because ramFree and ramRealloc are later applied to
// it.
void ZuString::initializeTakeBuffer(unsigned char* buffer, ZUSIZE_T cap, zuCPType cp, ZUSIZE_T len) {
  initializeWithBuffer(buffer, cap, cp, len);
  ownsBuffer = 1;
}

void ZuString::unInitialize() {
  if (ownsBuffer) ramFree(data);
  data = nullptr;
  length = initialLength = capacity = 0;
  // Back to owning, so a string that had borrowed its buffer can allocate one of its own
  // afterwards.
  ownsBuffer = 1;
}

int ZuString::resize(ZUSIZE_T cap) {
  if (!ownsBuffer) {
    addError(2716);
    return 1;
  }
  // At least one byte is requested, since a reallocation to size 0 may free the block and return
  // null. The result goes to buf first, so a failure leaves the old buffer in place.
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

// Reserves two bytes, one for c and one for a terminator that is not written here.
int ZuString::concat(unsigned char c) {
  if (ensure(length + 2)) return 1;
  data[length++] = c;
  return 0;
}

int ZuString::concat(const unsigned char* text) {
  return concat(text, static_cast<ZUSIZE_T>(strlen(reinterpret_cast<const char*>(text))));
}

// text must not point into this string's own buffer if it may have to grow, because resize can
// move the bytes away.
int ZuString::concat(const unsigned char* text, ZUSIZE_T len) {
  if (ensure(length + len + 1)) return 1;
  if (len) memmove(data + length, text, len);
  length += len;
  return 0;
}

int ZuString::concat(uint32_t value) {
  char digits[16];
  int n = snprintf(digits, sizeof digits, "%u", value);
  // A flat 16 bytes are requested whatever the number, so a borrowed buffer with less room fails
  // even for "7". The longest value, 4294967295, has 10 digits.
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

// A null text deletes, and a newLen of 0 with a text means its strlen. Putting "XY" over 1 byte at
// 2 in "abcdef" moves "def" up one place and gives "abXYdef". pos + oldLen must not exceed length,
// and text must lie outside this buffer, as the tail moves before text is copied.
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

// from is searched up to its NUL, so fromLen must equal its strlen.
int ZuString::replaceSubString(const unsigned char* from, ZUSIZE_T fromLen, const unsigned char* to, ZUSIZE_T toLen) {
  if (!from || !*from) return 0;
  if (!to) toLen = 0;
  ZUSIZE_T pos = findSubString(from, 0);
  while (pos < length) {
    // A null or empty replacement deletes; changeBytes would measure an empty text as its 0 length anyway.
    if (changeBytes(pos, fromLen, toLen ? to : nullptr, toLen)) return 1;
    // Skipping the replacement lets "a" become "aa" without looping forever. Text joined by a
    // deletion is not matched from before pos: removing "ab" from "aabb" leaves "ab".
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

int ZuString::addQuotes(unsigned short quote) { return zuQuoteInPlace(*this, static_cast<unsigned char>(quote)); }

// part must view this string's own buffer, as its offset comes from subtracting the two data
// pointers.
int ZuString::replaceSubString(const ZuSubString* part, const unsigned char* text, unsigned short len) {
  return changeBytes(static_cast<ZUSIZE_T>(part->data - data), part->length, text ? text : nullptr, len);
}

// Assumes the text is quoted: first and last byte go unchecked once there are two. No NUL is
// written at the new end.
void ZuString::removeQuotes() {
  if (data) length = zuStripQuotes(data, length);
}

int ZuString::addQuotedBytes(ZuSubString& text, unsigned short quote) {
  return zuAppendQuoted(*this, text.data, text.length, static_cast<unsigned char>(quote));
}

int ZuString::forceEol(int n) { return zuForceEol<ZuString, unsigned char>(*this, n); }

// Checks for a run first, so unchanged text costs no allocation. With tabs as the run, "a\t\tb\t"
// becomes "a b". A run shrinks to at most one blank, so the result fits both tmp and data.
int ZuString::collapseRuns(const char* runChars, unsigned char q1, unsigned char q2, unsigned char q3) {
  if (!data || !length || !zuHasRuns<unsigned char>(data, length, runChars, q1, q2, q3)) return 0;
  ZuString tmp(cpType);
  if (tmp.initialize(length, cpType)) return 1;
  zuCPType cp = cpType;
  length = zuCollapseRuns<unsigned char>(data, length, tmp.data, runChars, q1, q2, q3,
                                         [cp](const unsigned char* p, ZUSIZE_T avail) { return zuCharSizeWithin(p, avail, cp); });
  memcpy(data, tmp.data, length);
  data[length] = 0;
  return 0;
}

int ZuString::removeTabs(unsigned char q1, unsigned char q2, unsigned char q3) { return collapseRuns("\t", q1, q2, q3); }

// The string is a set, not a sequence: any mix of CR and LF forms one run. removeLineBreaks leaves
// CR alone.
int ZuString::removeLineFeeds(unsigned char q1, unsigned char q2, unsigned char q3) {
  return collapseRuns("\r\n", q1, q2, q3);
}

int ZuString::removeLineBreaks(unsigned char q1, unsigned char q2, unsigned char q3) {
  return collapseRuns("\n", q1, q2, q3);
}

int ZuString::insertLineBreaks(ZUSIZE_T width, unsigned char q1, unsigned char q2, unsigned char q3) {
  // Characters never outnumber bytes, so a text of at most width bytes cannot hold a line that is
  // too long.
  if (!data || length <= width) return 0;
  zuCPType cp = cpType;
  zuInsertLineBreaks<unsigned char>(data, length, width, q1, q2, q3,
                                    [cp](const unsigned char* p, ZUSIZE_T avail) { return zuCharSizeWithin(p, avail, cp); });
  return 0;
}

int ZuString::removeComments() {
  if (!data) return 0;
  // The result can be ignored: a deletion shortens the text, so changeBytes finds enough room and
  // does not reallocate.
  zuRemoveComments<ZuString, unsigned char>(*this, [this](ZUSIZE_T pos, ZUSIZE_T n) { changeBytes(pos, n, nullptr, 0); });
  return 0;
}

// ---- ZuReplaceString ----

ZuReplaceString::ZuReplaceString(ZuString* t) : ZuSubString(t->data, t->length, t->cpType), target(t) {}

// Joins the output to the unread rest and sets the target's length, which is not dependable before
// this. It may reallocate, so the target must still exist and own its buffer.
ZuReplaceString::~ZuReplaceString() {
  if (target) zuReplaceFinish(*this);
}

// Writes into the gap left by advance. After advance(3), 2 bytes fit, while 10 first push the rest
// up by 522, so pointers taken into the target earlier may be stale.
int ZuReplaceString::concat(const unsigned char* bytes, ZUSIZE_T len) { return zuReplaceConcat(*this, bytes, len); }

int ZuReplaceString::addQuotedBytes(const unsigned char* bytes, ZUSIZE_T len, unsigned char quote) {
  zuCPType cp = cpType;
  return zuReplaceQuoted(*this, bytes, len, quote,
                         [cp](const unsigned char* p, ZUSIZE_T avail) { return zuCharSizeWithin(p, avail, cp); });
}

// ---- ZuSubStringUpper ----

int ZuSubStringUpper::isEqualUpper(const unsigned char* upperText, ZUSIZE_T len) {
  if (len != length) return 0;
  // The source is upper-cased only once a direct comparison has failed, and later calls then reuse
  // that copy. Texts over 24 bytes do not fit and are compared without regard to case each time.
  if (!cached) {
    if (len == 0 || memcmp(source->data, upperText, len) == 0) return 1;
    if (len > sizeof upper) return strEqualCi(source->data, len, upperText, len);
    memcpy(upper, source->data, len);
    strUpper(upper, static_cast<ZUSIZE_T>(len));
    cached = 1;
  }
  return memcmp(upper, upperText, len) == 0;
}
