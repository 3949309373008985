/*
 * Builds, searches, edits and converts counted UTF-16 text. A view reads units it does not own,
 * while a string holds a buffer that ensure and resize enlarge. Bytes come in through the decoding
 * initialize overloads and leave through asCStr; edits go through concat, changeChars or shared
 * templates that work on the string itself. Searches answer with the length when they find
 * nothing, so results are tested against length. Initializing and appending return 0 for success
 * and 1 for failure. Short keyword tokens are upper-cased once and compared from that cache.
 */
#include "zustringw.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "zucodepage.h"
#include "zuconvcache.h"
#include "zuerror.h"
#include "zustrcmp.h"
#include "zustrcopy.h"
#include "zustringshape.h"
#include "zuarray.h"
#include "zuchar.h"

namespace {
// Returned by asCStr when its allocation fails. It is static and is not stored in narrowCopy, so
// it is not passed to ramFree.
const unsigned char kOutOfMemory[] = "Out Of Memory";

// Units of the character at p: a lead surrogate takes its partner along.
ZUSIZE_T unitStep(const unsigned short* p, ZUSIZE_T avail) { return avail >= 2 && zuIsLeadSurrogate(*p) ? 2 : 1; }
}  // namespace

ZuSubStringW::ZuSubStringW(const unsigned short* text) : length(text ? strLen(text) : 0), data(const_cast<unsigned short*>(text)) {}

// Compares the whole pattern at each position from start on. The pattern is measured by its
// terminator, and one longer than the string is refused first, because length - n would then not
// be a usable last position.
ZUSIZE_T ZuSubStringW::findSubString(const unsigned short* text, ZUSIZE_T start) const {
  ZUSIZE_T n = strLen(text);
  if (!data || n > length) return length;
  ZUSIZE_T last = length - n;
  for (ZUSIZE_T pos = start; pos <= last;) {
    if (memcmp(data + pos, text, n * 2) == 0) return pos;
    // A surrogate pair is stepped over as one, so from a character boundary a match cannot begin
    // at the second half of a character.
    pos += (data[pos] >= 0xD800 && data[pos] <= 0xDBFF && pos + 1 < length) ? 2 : 1;
  }
  return length;
}

// The argument is cast without a check, so it must be a ZuSubStringW.
int ZuSubStringW::compare(const ZuObject* other) const {
  const ZuSubStringW* o = static_cast<const ZuSubStringW*>(other);
  return strCompareCi(data, length, o->data, o->length);
}

// A borrowed buffer is left to its lender, but the narrow copy is freed whoever owns data.
ZuStringW::~ZuStringW() {
  if (ownsBuffer) ramFree(data);
  ramFree(narrowCopy);
}

int ZuStringW::initialize(const unsigned short* text) { return initialize(text, text ? strLen(text) : 0); }

// Copies the units and adds a terminator, so the source need not outlive the call. The new buffer
// is stored over data without freeing an earlier one, so a string already in use must go through
// unInitialize first.
int ZuStringW::initialize(const unsigned short* text, ZUSIZE_T len) {
  unsigned short* buf = static_cast<unsigned short*>(ramMalloc((static_cast<size_t>(len) + 1) * 2));
  if (!buf) {
    ramAddMemoryError();
    return 1;
  }
  if (len) memcpy(buf, text, static_cast<size_t>(len) * 2);
  buf[len] = 0;
  data = buf;
  ownsBuffer = 1;
  capacity = len + 1;
  length = len;
  return 0;
}

// Copies UTF-16 bytes as they are, decodes locale text with mbrtowc and reads every other value of
// cp as UTF-8.
int ZuStringW::initialize(const unsigned char* bytes, ZUSIZE_T len, zuCPType cp) {
  if (cp == zuCPUTF16) {
    // An odd last byte is dropped: 7 bytes give 3 units.
    ZUSIZE_T units = len / 2;
    if (initialize(units)) return 1;
    memcpy(data, bytes, static_cast<size_t>(units) * 2);
    length = units;
    data[length] = 0;
    return 0;
  }
  if (cp == zuCPLocale) {
    // A byte yields at most one character and a character at most two units, so twice the byte
    // count is enough.
    if (initialize(2 * len)) return 1;
    ZUSIZE_T out = 0;
    mbstate_t st;
    memset(&st, 0, sizeof st);
    for (ZUSIZE_T i = 0; i < len;) {
      if (bytes[i] < 0x80) {
        data[out++] = bytes[i++];
        continue;
      }
      wchar_t wc = 0;
      size_t r = mbrtowc(&wc, reinterpret_cast<const char*>(bytes + i), len - i, &st);
      if (r == static_cast<size_t>(-2)) break;  // the character runs past the length
      ZUSIZE_T n = static_cast<ZUSIZE_T>(r);
      if (r == static_cast<size_t>(-1) || r == 0) {
        // Undecodable in this locale: keep the byte's value and step over it.
        memset(&st, 0, sizeof st);
        wc = bytes[i];
        n = 1;
      }
      uint32_t code = static_cast<uint32_t>(wc);
      // Characters above FFFF become a pair: 1F600 gives D800 + (F600 >> 10) = D83D and DC00 + 200
      // = DE00.
      if (code > 0xFFFF && code <= 0x10FFFF) {
        data[out++] = static_cast<unsigned short>(0xD800 + ((code - 0x10000) >> 10));
        data[out++] = static_cast<unsigned short>(0xDC00 + (code & 0x3FF));
      } else {
        // Values past 10FFFF have no UTF-16 form and become FFFD.
        data[out++] = static_cast<unsigned short>(code > 0xFFFF ? 0xFFFD : code);
      }
      i += n;
    }
    length = out;
    data[length] = 0;
    return 0;
  }
  // UTF-8 never decodes to more units than it has bytes: even a four-byte character makes only
  // two.
  if (initialize(len)) return 1;
  UErrorCode status = U_ZERO_ERROR;
  int32_t produced = 0;
  u_strFromUTF8(reinterpret_cast<UChar*>(data), static_cast<int32_t>(len + 1), &produced,
                reinterpret_cast<const char*>(bytes), static_cast<int32_t>(len), &status);
  // Malformed input leaves an empty, terminated string that still owns its buffer.
  if (U_FAILURE(status)) {
    length = 0;
    data[0] = 0;
    zuSetState(addError(2737), "01004", 4);
    return 1;
  }
  length = static_cast<ZUSIZE_T>(produced);
  data[length] = 0;
  return 0;
}

int ZuStringW::initialize(const unsigned char* bytes, ZUSIZE_T len, UConverter* converter) {
  if (initialize(len)) return 1;
  UErrorCode status = U_ZERO_ERROR;
  int32_t produced = ucnv_toUChars(converter, reinterpret_cast<UChar*>(data), static_cast<int32_t>(len + 1),
                                   reinterpret_cast<const char*>(bytes), static_cast<int32_t>(len), &status);
  // The warning means all len + 1 units were filled, so writing the terminator at data[length]
  // would run past the buffer. One byte that decodes to two units does this: the room is 2 and
  // produced is 2.
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) {
    length = 0;
    data[0] = 0;
    addError(2737);
    return 1;
  }
  length = static_cast<ZUSIZE_T>(produced);
  data[length] = 0;
  return 0;
}

int ZuStringW::initialize(const unsigned char* bytes, ZUSIZE_T len, int32_t codePage) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(ucnvIANAidToICUname(codePage), &status);
  // This status gets a message that carries the number asked for; other failures go to
  // checkICUreturn.
  if (status == U_FILE_ACCESS_ERROR) {
    char number[16];
    snprintf(number, sizeof number, "%d", codePage);
    addError(2739)->appendText(reinterpret_cast<const unsigned char*>(number));
    if (converter) ucnv_close(converter);
    return 1;
  }
  if (U_FAILURE(status)) {
    if (converter) ucnv_close(converter);
    return checkICUreturn(status);
  }
  int rc = initialize(bytes, len, converter);
  // Closed before rc is returned, so a failed decode releases the converter too.
  ucnv_close(converter);
  return rc;
}

// Reserves cap units and a terminator but leaves the string empty. The decoding overloads call it
// first, then fill data and set length themselves.
int ZuStringW::initialize(ZUSIZE_T cap) {
  unsigned short* buf = static_cast<unsigned short*>(ramMalloc((static_cast<size_t>(cap) + 1) * 2));
  if (!buf) {
    ramAddMemoryError();
    return 1;
  }
  buf[0] = 0;
  data = buf;
  ownsBuffer = 1;
  capacity = cap + 1;
  length = 0;
  return 0;
}

// Borrows the caller's buffer, which must stay alive while the string uses it. Here cap is the
// full size in units; no place for a terminator is added.
void ZuStringW::initializeWithBuffer(unsigned short* buffer, ZUSIZE_T cap, ZUSIZE_T len) {
  data = buffer;
  capacity = cap;
  length = len;
  ownsBuffer = 0;
}

void ZuStringW::initializeTakeBuffer(unsigned short* buffer, ZUSIZE_T cap, ZUSIZE_T len) {
  initializeWithBuffer(buffer, cap, len);
  ownsBuffer = 1;
}

// ownsBuffer goes back to 1 so that a later concat may allocate from the null data. The narrow
// copy stays until the next asCStr or the destructor.
void ZuStringW::unInitialize() {
  if (ownsBuffer) ramFree(data);
  data = nullptr;
  length = capacity = 0;
  ownsBuffer = 1;
}

int ZuStringW::resize(ZUSIZE_T cap) {
  // A borrowed buffer cannot be handed to ramRealloc, so growth past its capacity fails here with
  // the text unchanged.
  if (!ownsBuffer) {
    addError(2716);
    return 1;
  }
  unsigned short* buf = static_cast<unsigned short*>(ramRealloc(data, (cap ? static_cast<size_t>(cap) : 1) * 2));
  if (!buf) {
    ramAddMemoryError();
    return 1;
  }
  data = buf;
  capacity = cap;
  return 0;
}

// While the capacity suffices nothing happens, which is how borrowed buffers can be edited in
// place. Many small appends may each reallocate, so resize first when the final size is known.
int ZuStringW::ensure(ZUSIZE_T needed) {
  if (data && capacity >= needed) return 0;
  return resize(needed);
}

// Asks for two units, one for c and one for a terminator. The concat overloads do not write that
// terminator, so readers must go by length.
int ZuStringW::concat(unsigned short c) {
  if (ensure(length + 2)) return 1;
  data[length++] = c;
  return 0;
}

int ZuStringW::concat(const unsigned short* text, ZUSIZE_T len) {
  if (ensure(length + len + 1)) return 1;
  if (len) memmove(data + length, text, static_cast<size_t>(len) * 2);
  length += len;
  return 0;
}

// Widens each byte to one unit without decoding: fine for ASCII, but a multi-byte UTF-8 character
// stays split into several units.
int ZuStringW::concat(const unsigned char* bytes, ZUSIZE_T len) {
  if (ensure(length + len + 1)) return 1;
  for (ZUSIZE_T i = 0; i < len; i++) data[length + i] = bytes[i];
  length += len;
  return 0;
}

int ZuStringW::concat(uint32_t value) {
  char digits[16];
  int n = snprintf(digits, sizeof digits, "%u", value);
  return concat(reinterpret_cast<const unsigned char*>(digits), static_cast<ZUSIZE_T>(n));
}

int ZuStringW::concat(int32_t value) {
  // The longest value, -2147483648, takes 11 characters and a terminator, so 16 bytes suffice.
  char digits[16];
  int n = snprintf(digits, sizeof digits, "%d", value);
  return concat(reinterpret_cast<const unsigned char*>(digits), static_cast<ZUSIZE_T>(n));
}

// Replaces oldLen units at pos. A null text deletes them, while a non-null text with newLen 0 is
// measured by its terminator. pos + oldLen must not exceed length, and text must lie outside this
// buffer, which may move or be overwritten.
int ZuStringW::changeChars(ZUSIZE_T pos, ZUSIZE_T oldLen, const unsigned short* text, ZUSIZE_T newLen) {
  if (text && newLen == 0) newLen = strLen(text);
  if (!text) newLen = 0;
  ZUSIZE_T newTotal = length - oldLen + newLen;
  if (ensure(newTotal + 1)) return 1;
  // The tail moves first, or a longer text would overwrite it. With length 10, pos 2, oldLen 3 and
  // newLen 5, units 5 to 9 move to 7 to 11 and the length becomes 12.
  memmove(data + pos + newLen, data + pos + oldLen, static_cast<size_t>(length - pos - oldLen) * 2);
  if (newLen) memcpy(data + pos, text, static_cast<size_t>(newLen) * 2);
  length = newTotal;
  data[length] = 0;
  return 0;
}

// Matches are found by the terminator of from but fromLen units are removed, so the two must
// agree.
int ZuStringW::replaceSubString(const unsigned short* from, ZUSIZE_T fromLen, const unsigned short* to,
                                ZUSIZE_T toLen) {
  // An empty pattern would match at every position.
  if (!from || !*from) return 0;
  if (!to) toLen = 0;
  ZUSIZE_T pos = findSubString(from, 0);
  while (pos < length) {
    // A zero toLen is passed on as a null text, because changeChars would otherwise measure the
    // replacement itself.
    if (changeChars(pos, fromLen, toLen ? to : nullptr, toLen)) return 1;
    // Stepping over the inserted text keeps the loop finite: replacing a by aa would otherwise
    // match its own output.
    pos += toLen;
    if (pos >= length) break;
    pos = findSubString(from, pos);
  }
  return 0;
}

int ZuStringW::replaceSubString(const unsigned short* from, const unsigned short* to) {
  return replaceSubString(from, strLen(from), to, to ? strLen(to) : 0);
}

int ZuStringW::addQuotes(unsigned short q) { return zuQuoteInPlace(*this, q); }

const unsigned char* ZuStringW::asCStr(zuCPType cp) {
  ramFree(narrowCopy);
  narrowCopy = nullptr;
  const unsigned short* src = data;
  ZUSIZE_T len = data ? length : 0;
  static const unsigned short empty = 0;
  if (!src) src = &empty;
  if (cp == zuCPUTF8) {
    // Three bytes a unit is the worst case, as a surrogate pair needs 4 bytes for its 2 units.
    size_t room = static_cast<size_t>(len) * 3 + 1;
    narrowCopy = static_cast<unsigned char*>(ramMalloc(room));
    if (!narrowCopy) {
      ramAddMemoryError();
      return kOutOfMemory;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t written = 0;
    u_strToUTF8(reinterpret_cast<char*>(narrowCopy), static_cast<int32_t>(room), &written,
                reinterpret_cast<const UChar*>(src), static_cast<int32_t>(len), &status);
    if (U_FAILURE(status)) {
      // Unpaired surrogates and the like: fall back to each unit's low byte.
      ZUSIZE_T i = 0;
      // This fallback ends at the first zero unit, so it may cover less than the whole text.
      for (; i < len && src[i]; i++) narrowCopy[i] = static_cast<unsigned char>(src[i]);
      narrowCopy[i] = 0;
    } else {
      narrowCopy[written] = 0;
    }
    return narrowCopy;
  }
  size_t room = static_cast<size_t>(len) * MB_CUR_MAX + 1;
  narrowCopy = static_cast<unsigned char*>(ramMalloc(room));
  if (!narrowCopy) {
    ramAddMemoryError();
    return kOutOfMemory;
  }
  mbstate_t st;
  memset(&st, 0, sizeof st);
  size_t w = 0;
  for (ZUSIZE_T i = 0; i < len; i++) {
    uint32_t code = src[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < len) {
      // In hex, D83D DE00 gives 3D * 400 + 200 + 10000 = 1F600.
      code = (code - 0xD800) * 0x400 + (src[i + 1] - 0xDC00) + 0x10000;
      i++;
    }
    if (code < 0x80) {
      narrowCopy[w++] = static_cast<unsigned char>(code);
      continue;
    }
    size_t r = wcrtomb(reinterpret_cast<char*>(narrowCopy + w), static_cast<wchar_t>(code), &st);
    if (r == static_cast<size_t>(-1)) {
      // Not encodable in this locale.
      memset(&st, 0, sizeof st);
      narrowCopy[w++] = '?';
    } else {
      w += r;
    }
  }
  narrowCopy[w] = 0;
  return narrowCopy;
}

// ---- views ----

ZUSIZE_T ZuSubStringW::findChar(unsigned short c, ZUSIZE_T start) const {
  if (!data) return length;
  for (ZUSIZE_T pos = start; pos < length; pos += unitStep(data + pos, length - pos))
    if (data[pos] == c) return pos;
  return length;
}

// Counting ends at a zero unit even when length reaches further.
uint16_t ZuSubStringW::countChar(unsigned short c) {
  uint16_t n = 0;
  if (!data) return 0;
  for (ZUSIZE_T pos = 0; pos < length && data[pos]; pos += unitStep(data + pos, length - pos))
    if (data[pos] == c) n++;
  return n;
}

// Returns n when nothing matches. An empty view is matched by length alone, since its data may be
// null.
unsigned short ZuSubStringW::indexInSet(const unsigned short** set, unsigned short n) const {
  for (unsigned short i = 0; i < n; i++)
    if (strLen(set[i]) == length && (length == 0 || memcmp(set[i], data, static_cast<size_t>(length) * 2) == 0))
      return i;
  return n;
}

unsigned short ZuSubStringW::indexInSetCi(const unsigned short** set, unsigned short n) const {
  for (unsigned short i = 0; i < n; i++)
    if (strEqualCi(data, length, set[i], strLen(set[i]))) return i;
  return n;
}

// Shortens the view without writing a terminator. Units from 256 up are kept away from isspace,
// which accepts only unsigned char values and EOF.
void ZuSubStringW::rightBlankTrim() {
  while (length && data[length - 1] < 256 && isspace(data[length - 1])) length--;
}

// Adds up the first six upper-cased units, unit i shifted left by 3 * i, so ab and AB both give 65
// + (66 << 3) = 593. Texts that share those units collide, so equal hashes still need a compare.
ZUSIZE_T ZuSubStringW::hash() const {
  ZUSIZE_T sum = 0;
  for (ZUSIZE_T i = 0; i < length && i < 6; i++) {
    unsigned short unit = data[i];
    if (U16_IS_LEAD(unit) && i + 1 < length && U16_IS_TRAIL(data[i + 1])) {
      // Upper-case the whole code point, as the case-insensitive comparison
      // does, so that equal keys always hash alike.
      UChar32 upper = u_toupper(U16_GET_SUPPLEMENTARY(unit, data[i + 1]));
      sum += static_cast<ZUSIZE_T>(U16_LEAD(upper)) << (3 * i);
      // A pair that starts at index 5 adds its lead only, as the trail lies beyond the six units.
      if (++i < 6) sum += static_cast<ZUSIZE_T>(U16_TRAIL(upper)) << (3 * i);
      continue;
    }
    sum += static_cast<ZUSIZE_T>(u_toupper(unit) & 0xFFFF) << (3 * i);
  }
  return sum;
}

int ZuSubStringW::copyQuotedStr(ZuStringW* out) const { return zuAppendUnquoted(*out, data, length, unitStep); }

unsigned short* ZuSubStringW::getCopyUnquoted(unsigned short* dst) {
  strCopyUnquoted(dst, data, length);
  return dst;
}

unsigned short* ZuSubStringW::getCopyQuoted(unsigned short* dst, unsigned short quote) {
  static const unsigned short empty = 0;
  strCopyQuoted(dst, data ? data : &empty, length, quote);
  return dst;
}

// Adds one new string per non-empty line: a, two line feeds and b give two lines. Carriage returns
// stay in the text, and a last line without a line feed counts because findChar then returns
// length.
int ZuSubStringW::getLines(ZuArray* lines) {
  if (!data) return 0;
  // The view must therefore lie on writable memory with one unit beyond its end.
  data[length] = 0;
  for (ZUSIZE_T start = 0; start < length;) {
    ZUSIZE_T nl = findChar('\n', start);
    if (nl > start) {
      ZuStringW* line = new ZuStringW;
      if (!line) return 1;
      // A line that was not added is still ours to delete; lines added earlier stay in the array.
      if (line->initialize(data + start, nl - start) || lines->add(line)) {
        delete line;
        return 1;
      }
    }
    start = nl + 1;
  }
  return 0;
}

// ---- reshaping ----

int ZuStringW::replaceSubString(const ZuSubStringW* part, const unsigned short* text, unsigned short len) {
  // The place is a pointer difference, so part must view this string's own buffer. The edit may
  // move that buffer, after which part has to be set again.
  return changeChars(static_cast<ZUSIZE_T>(part->data - data), part->length, text, len);
}

ZUSIZE_T ZuStringW::removeQuotes() {
  if (data) length = zuStripQuotes(data, length);
  return length;
}

int ZuStringW::addQuotedChars(ZuSubStringW& text, unsigned short q) {
  return zuAppendQuoted(*this, text.data, text.length, q);
}

int ZuStringW::forceEol(int n) { return zuForceEol<ZuStringW, unsigned short>(*this, n); }

int ZuStringW::collapseRuns(const char* runChars, unsigned short q1, unsigned short q2, unsigned short q3) {
  // Text without runs returns here and costs no allocation.
  if (!data || !length || !zuHasRuns<unsigned short>(data, length, runChars, q1, q2, q3)) return 0;
  ZuStringW tmp;
  if (tmp.initialize(length)) return 1;
  length = zuCollapseRuns<unsigned short>(data, length, tmp.data, runChars, q1, q2, q3, unitStep);
  // Copying back keeps data in its own buffer, so a borrowed one still receives the result.
  memcpy(data, tmp.data, static_cast<size_t>(length) * 2);
  data[length] = 0;
  return 0;
}

int ZuStringW::removeTabs(unsigned short q1, unsigned short q2, unsigned short q3) {
  return collapseRuns("\t", q1, q2, q3);
}

int ZuStringW::removeLineFeeds(unsigned short q1, unsigned short q2, unsigned short q3) {
  return collapseRuns("\r\n", q1, q2, q3);
}

int ZuStringW::removeLineBreaks(unsigned short q1, unsigned short q2, unsigned short q3) {
  return collapseRuns("\n", q1, q2, q3);
}

int ZuStringW::insertLineBreaks(ZUSIZE_T width, unsigned short q1, unsigned short q2, unsigned short q3) {
  // Text that already fits the width is left alone. Otherwise the breaks go into the existing
  // units, as length is not changed afterwards.
  if (!data || length <= width) return 0;
  zuInsertLineBreaks<unsigned short>(data, length, width, q1, q2, q3, unitStep);
  return 0;
}

int ZuStringW::removeComments() {
  if (!data) return 0;
  // The result of changeChars is not needed: removing at least one unit takes no more room than
  // the text already has.
  zuRemoveComments<ZuStringW, unsigned short>(*this,
                                              [this](ZUSIZE_T pos, ZUSIZE_T n) { changeChars(pos, n, nullptr, 0); });
  return 0;
}

// ---- in-place rewriter ----

ZuReplaceStringW::ZuReplaceStringW(ZuStringW* t) : ZuSubStringW(t->data, t->length), target(t) {}

ZuReplaceStringW::~ZuReplaceStringW() {
  // A default-built rewriter has no target and nothing to finish.
  if (target) zuReplaceFinish(*this);
}

int ZuReplaceStringW::concat(const unsigned short* text, ZUSIZE_T len) { return zuReplaceConcat(*this, text, len); }

int ZuReplaceStringW::addQuotedChars(const unsigned short* text, ZUSIZE_T len, unsigned short quote) {
  return zuReplaceQuoted(*this, text, len, quote, unitStep);
}

// ---- keyword tests ----

void ZuSubStringUpperW::fill() {
  // upper holds 24 units, so each caller rules out longer tokens before calling.
  for (ZUSIZE_T i = 0; i < length; i++) upper[i] = static_cast<unsigned short>(u_toupper(source->data[i]));
  cached = 1;
}

// upperText must already be upper case. The length is tested first, then the raw units, and only a
// mismatch fills the cache; tokens over 24 units are compared without it every time.
int ZuSubStringUpperW::isEqualUpper(const unsigned short* upperText, ZUSIZE_T len) {
  if (len != length) return 0;
  if (!cached) {
    if (len == 0 || memcmp(source->data, upperText, static_cast<size_t>(len) * 2) == 0) return 1;
    if (len > 24) return strEqualCi(source->data, len, upperText, len);
    fill();
  }
  return memcmp(upper, upperText, static_cast<size_t>(len) * 2) == 0;
}

int ZuSubStringUpperW::compareUpper(const unsigned short* upperText, ZUSIZE_T len) {
  if (length > 24) return strCompareCi(source->data, length, upperText, len);
  if (!cached) fill();
  return strCompare(upper, length, upperText, len);
}

// An empty token gives 0. A long token converts just its first unit, as it cannot be cached.
unsigned short ZuSubStringUpperW::getFirstChar() {
  if (!length) return 0;
  if (length > 24) return static_cast<unsigned short>(u_toupper(source->data[0]));
  if (!cached) fill();
  return upper[0];
}
