// The conversion functions, into targets of exactly the size they are given.
//
// Input: byte 0 picks the function by letter, 'a' to 'p' (table kFunctions;
// a capital letter sets swap, for the members with a UTF-16 side). Byte 1
// picks code pages from kPages: its low four bits the code page of the
// function, its high four bits the target code page of uxCpgToCpg ('0' to
// '9' are pages 0 to 9, with 3 as the second). Byte 2 is the size of the
// target in its units: '0' to 'o' are 0 to 63 (the byte plus 16, modulo 64);
// a byte from 0x80 up is relative to the full length, (byte - 0xC0) added to
// it. For the resumable members (o, p) it is both the size of the small
// target and where the source is split in two: '0' to 'o' are 0 to 63, a
// byte from 0x80 up is (byte - 0x80). The rest is the source: its bytes, or for a UTF-16 source the
// bytes read as UTF-8 in which a surrogate may be encoded on its own
// (fuzz::wide).
//
// Each input is converted once into a target large enough for all of it,
// which gives the full output; where that succeeds, the sized target must
// hold:
// - bulk members: a prefix of the full output, a terminator after a full
//   output that leaves room for it, 1 for a target too small; an exact fit
//   answers as the ASCII path does (0) for uxAnsiToUTF8 and uxUTF8ToAnsi, 1
//   for uxUTF16ToUTF8 and uxUTF8ToUTF16;
// - required-length members: written is the full length, always; an output
//   fits when it leaves room for the whole terminator (an empty one always
//   fits); a cut output holds the longest run of whole characters that
//   leaves that room, and the terminator;
// - resumable members: the two halves of a split source give the full output
//   (a UTF-8 character cut by the split is taken up by the second call), and
//   a small target holds a prefix while written counts on.
#include <unicode/ucnv.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "zucodepage.h"
#include "zuconvert.h"

namespace {

// Latin-1, UTF-8, windows-1252, Shift-JIS, windows-949, US-ASCII, UTF-16LE,
// EBCDIC 037, ISO-2022-JP (stateful), GB18030, UTF-32 (byte-order mark),
// windows-1251.
const int32_t kPages[] = {4, 106, 2252, 2024, 2000000036, 3, 1014, 2028, 39, 114, 1017, 2251};
const size_t kPageCount = sizeof kPages / sizeof kPages[0];

enum Side { Bytes, Units };
enum Shape { Bulk, ReqLen, Resumable };

struct Function {
  const char* name;
  Shape shape;
  Side source, target;
  int pages;  // converters asked: 0 none, 1 the code page (and UTF-8), 2 two code pages
};

const Function kFunctions[16] = {
    {"uxAnsiToUTF8", Bulk, Bytes, Bytes, 1},     {"uxAnsiToUTF8/len", ReqLen, Bytes, Bytes, 1},
    {"uxUTF8ToAnsi", Bulk, Bytes, Bytes, 1},     {"uxUTF8ToAnsi/len", ReqLen, Bytes, Bytes, 1},
    {"uxCpgToCpg", Bulk, Bytes, Bytes, 2},       {"uxCpgToCpg/len", ReqLen, Bytes, Bytes, 2},
    {"uxUCS2ToAnsi", Bulk, Units, Bytes, 1},     {"uxUCS2ToAnsi/len", ReqLen, Units, Bytes, 1},
    {"uxAnsiToUCS2", Bulk, Bytes, Units, 1},     {"uxAnsiToUCS2/len", ReqLen, Bytes, Units, 1},
    {"uxUTF16ToUTF8", Bulk, Units, Bytes, 0},    {"uxUTF16ToUTF8ReqLen", ReqLen, Units, Bytes, 0},
    {"uxUTF8ToUTF16", Bulk, Bytes, Units, 0},    {"uxUTF8ToUTF16ReqLen", ReqLen, Bytes, Units, 0},
    {"ConvUTF8ToUTF16", Resumable, Bytes, Units, 0}, {"ConvUTF16ToUTF8", Resumable, Units, Bytes, 0},
};

typedef std::vector<uint16_t> Elems;  // bytes or units

struct Converters {
  UConverter* page = nullptr;    // the function's code page
  UConverter* second = nullptr;  // target of uxCpgToCpg
  UConverter* utf8 = nullptr;
  int32_t pageId = 4, secondId = 4;
  ~Converters() {
    for (UConverter* c : {page, second, utf8})
      if (c) ucnv_close(c);
  }
  void reset() {
    for (UConverter* c : {page, second, utf8})
      if (c) ucnv_reset(c);
  }
};

UConverter* openPage(int32_t cp) {
  UErrorCode e = U_ZERO_ERROR;
  UConverter* c = ucnv_open(ucnvIANAidToICUname(cp), &e);
  return U_SUCCESS(e) ? c : nullptr;
}

struct Call {
  int rc = 0;
  ZUSIZE_T written = 0, consumed = 0;
  Elems out;  // the whole target as the call left it
};

unsigned short swapped(unsigned short u) { return static_cast<unsigned short>((u >> 8) | (u << 8)); }

// One call into a target of exactly n units of f's target side.
Call call(const Function& f, size_t n, const std::string& bytes, const std::u16string& units, bool swap,
          Converters& cv) {
  cv.reset();
  Call r;
  const size_t len = f.source == Bytes ? bytes.size() : units.size();
  std::unique_ptr<unsigned char[]> src8(new unsigned char[bytes.size()]);
  memcpy(src8.get(), bytes.data(), bytes.size());
  std::unique_ptr<unsigned short[]> src16(new unsigned short[units.size()]);
  for (size_t i = 0; i < units.size(); i++) src16[i] = swap ? swapped(units[i]) : units[i];
  std::unique_ptr<unsigned char[]> t8(new unsigned char[f.target == Bytes ? n : 0]);
  std::unique_ptr<unsigned short[]> t16(new unsigned short[f.target == Units ? n : 0]);
  if (f.target == Bytes)
    memset(t8.get(), 0xEE, n);
  else
    std::fill(t16.get(), t16.get() + n, 0xEEEE);
  const ZUSIZE_T size = static_cast<ZUSIZE_T>(n), length = static_cast<ZUSIZE_T>(len);
  const ZUSSIZE_T slen = static_cast<ZUSSIZE_T>(len);
  ZUSIZE_T* w = &r.written;
  ZUSIZE_T* c = &r.consumed;
  const int s = swap ? 1 : 0;
  switch (&f - kFunctions) {
    case 0: r.rc = uxAnsiToUTF8(t8.get(), size, src8.get(), length, w, c, cv.page, cv.utf8); break;
    case 1: r.rc = uxAnsiToUTF8(t8.get(), size, src8.get(), length, w, cv.page, cv.utf8); break;
    case 2: r.rc = uxUTF8ToAnsi(t8.get(), size, src8.get(), length, w, c, cv.page, cv.utf8); break;
    case 3: r.rc = uxUTF8ToAnsi(t8.get(), size, src8.get(), length, w, cv.page, cv.utf8); break;
    case 4: r.rc = uxCpgToCpg(t8.get(), size, src8.get(), length, w, c, cv.page, cv.second); break;
    case 5: r.rc = uxCpgToCpg(t8.get(), size, src8.get(), length, w, cv.page, cv.second); break;
    case 6: r.rc = uxUCS2ToAnsi(t8.get(), size, src16.get(), length, w, c, cv.page, s); break;
    case 7: r.rc = uxUCS2ToAnsi(t8.get(), size, src16.get(), slen, w, cv.page, s); break;
    case 8: r.rc = uxAnsiToUCS2(t16.get(), size, src8.get(), length, w, c, cv.page, s); break;
    case 9: r.rc = uxAnsiToUCS2(t16.get(), size, src8.get(), slen, w, cv.page, s); break;
    case 10: r.rc = uxUTF16ToUTF8(t8.get(), size, src16.get(), slen, w, s); break;
    case 11: r.rc = uxUTF16ToUTF8ReqLen(t8.get(), size, src16.get(), slen, w, s); break;
    case 12: r.rc = uxUTF8ToUTF16(t16.get(), size, src8.get(), slen, w, s); break;
    case 13: r.rc = uxUTF8ToUTF16ReqLen(t16.get(), size, src8.get(), slen, w, s); break;
    default: break;
  }
  for (size_t i = 0; i < n; i++) {
    if (f.target == Bytes)
      r.out.push_back(t8[i]);
    else
      r.out.push_back(swap && f.source == Bytes ? swapped(t16[i]) : t16[i]);
  }
  return r;
}

std::string show(const Elems& e, size_t n) {
  std::string s;
  char tmp[8];
  for (size_t i = 0; i < n && i < e.size(); i++) {
    snprintf(tmp, sizeof tmp, "%s%X", i ? " " : "", e[i]);
    s += tmp;
  }
  return "[" + s + "]";
}

bool samePrefix(const Elems& a, const Elems& b, size_t n) {
  return a.size() >= n && b.size() >= n && std::equal(a.begin(), a.begin() + static_cast<long>(n), b.begin());
}

bool statefulType(UConverter* c) {
  switch (ucnv_getType(c)) {
    case UCNV_ISO_2022:
    case UCNV_EBCDIC_STATEFUL:
    case UCNV_SCSU:
    case UCNV_BOCU1:
    case UCNV_UTF7:
    case UCNV_HZ:
    case UCNV_ISCII:
    case UCNV_IMAP_MAILBOX:
      return true;
    default:
      return false;
  }
}

// Offsets in the full output where a character ends (0 and its length
// included), or false when they cannot be told.
bool boundaries(const Function& f, const Elems& full, int32_t targetPage, std::vector<size_t>* out) {
  out->assign(1, 0);
  const long index = &f - kFunctions;
  const bool utf8 = index <= 1 || index == 10 || index == 11;
  if (f.target == Units || utf8) {
    for (size_t i = 1; i <= full.size(); i++) {
      bool inside = i < full.size() && (f.target == Units ? (full[i - 1] >= 0xD800 && full[i - 1] < 0xDC00 &&
                                                             full[i] >= 0xDC00 && full[i] < 0xE000)
                                                          : (full[i] & 0xC0) == 0x80);
      if (!inside) out->push_back(i);
    }
    return true;
  }
  UConverter* c = openPage(targetPage);
  if (!c) return false;
  bool ok = !statefulType(c);
  std::string bytes(full.begin(), full.end());
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (ok && p < end) {
    UErrorCode e = U_ZERO_ERROR;
    ucnv_getNextUChar(c, &p, end, &e);
    if (U_FAILURE(e)) ok = false;
    out->push_back(static_cast<size_t>(p - bytes.data()));
  }
  ucnv_close(c);
  return ok;
}

void checkSized(const Function& f, const Call& full, const Call& got, size_t n, int32_t targetPage,
                size_t terminator, const std::string& what) {
  const size_t L = full.written;
  const Elems& F = full.out;
  const std::string seen = "\n  " + what + " into " + std::to_string(n) + ": rc " + std::to_string(got.rc) +
                           " written " + std::to_string(got.written) + " " + show(got.out, n) + "\n  full " +
                           std::to_string(L) + " " + show(F, L);
  FUZZ_CHECK(got.rc == 0 || got.rc == 1 || got.rc == 2 || got.rc == 4 || got.rc == 5 || got.rc == 6,
             "answer" + seen);
  if (n == 0) return;
  const long index = &f - kFunctions;
  if (f.shape == Bulk) {
    const bool counts = index == 10 || index == 12;  // uxUTF16ToUTF8, uxUTF8ToUTF16: written counts on
    FUZZ_CHECK(counts || got.written <= n, "written past the target" + seen);
    // What fitted; a member that counts on may leave a cut last character out.
    size_t shown = std::min<size_t>(got.written, n);
    std::vector<size_t> ends;
    if (counts && got.written > n && boundaries(f, F, targetPage, &ends)) {
      shown = 0;
      for (size_t b : ends)
        if (b <= n) shown = b;
    }
    FUZZ_CHECK(samePrefix(got.out, F, shown), "not the full output's start" + seen);
    if (L < n) {
      FUZZ_CHECK(got.rc == 0 && got.written == L && got.out[L] == 0, "no complete, terminated output" + seen);
      if (terminator == 2 && L + 1 < n) FUZZ_CHECK(got.out[L + 1] == 0, "one terminator byte of two" + seen);
    } else if (L > n) {
      FUZZ_CHECK(got.rc == 1, "a cut output not answered 1" + seen);
    } else {
      if (index == 0 || index == 2)
        FUZZ_CHECK(got.rc == 0, "an exact fit answered unlike the ASCII path" + seen);
      else if (counts)
        FUZZ_CHECK(got.rc == 1, "an exact fit not answered 1" + seen);
      else
        FUZZ_CHECK(got.rc == 0 || got.rc == 1, "an exact fit" + seen);
      FUZZ_CHECK(samePrefix(got.out, F, L), "an exact fit not the full output" + seen);
    }
    return;
  }
  FUZZ_CHECK(got.written == L, "written is not the full length" + seen);
  if (L + terminator <= n || L == 0) {
    FUZZ_CHECK(got.rc == 0 && samePrefix(got.out, F, L), "not the complete output" + seen);
    for (size_t k = 0; k < terminator && L + k < n; k++)
      FUZZ_CHECK(got.out[L + k] == 0, "no terminator" + seen);
    return;
  }
  FUZZ_CHECK(got.rc == 1, "a cut output not answered 1" + seen);
  std::vector<size_t> ends;
  if (!boundaries(f, F, targetPage, &ends)) return;
  size_t room = n >= terminator ? n - terminator : 0;
  size_t p = 0;
  for (size_t b : ends)
    if (b <= room) p = b;
  FUZZ_CHECK(samePrefix(got.out, F, p), "not the full output's start" + seen);
  for (size_t k = 0; k < terminator && p + k < n; k++)
    FUZZ_CHECK(got.out[p + k] == 0, "not whole characters and a terminator after " + std::to_string(p) + seen);
}

// The resumable members: the split source and a small target.
void resumable(const Function& f, size_t n, const std::string& bytes, const std::u16string& units) {
  const bool fromUtf8 = f.source == Bytes;
  const size_t len = fromUtf8 ? bytes.size() : units.size();
  std::vector<unsigned char> s8(bytes.begin(), bytes.end());
  std::vector<unsigned short> s16(units.begin(), units.end());
  auto run = [&](size_t from, size_t to, size_t cap, Elems* out, int32_t* written, size_t* stop) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<unsigned short[]> t16(new unsigned short[fromUtf8 ? cap : 0]);
    std::unique_ptr<unsigned char[]> t8(new unsigned char[fromUtf8 ? 0 : cap]);
    *written = -1;
    if (fromUtf8) {
      unsigned short* t = t16.get();
      const unsigned char* s = s8.data() + from;
      ConvUTF8ToUTF16(&t, static_cast<int32_t>(cap), written, &s, static_cast<int32_t>(to - from), &status);
      *stop = static_cast<size_t>(s - s8.data());
      for (unsigned short* q = t16.get(); q < t; q++) out->push_back(*q);
      FUZZ_CHECK(static_cast<size_t>(t - t16.get()) <= cap, "target moved past its end");
    } else {
      unsigned char* t = t8.get();
      const unsigned short* s = s16.data() + from;
      ConvUTF16ToUTF8(&t, static_cast<int32_t>(cap), written, &s, static_cast<int32_t>(to - from), &status);
      *stop = static_cast<size_t>(s - s16.data());
      for (unsigned char* q = t8.get(); q < t; q++) out->push_back(*q);
      FUZZ_CHECK(static_cast<size_t>(t - t8.get()) <= cap, "target moved past its end");
    }
    return status;
  };
  const size_t big = 4 * len + 8;
  Elems full;
  int32_t fullWritten;
  size_t stop;
  UErrorCode e = run(0, len, big, &full, &fullWritten, &stop);
  if (U_FAILURE(e) || stop != len) return;
  const std::string what = std::string(f.name) + " of " + (fromUtf8 ? fuzz::show(bytes) : fuzz::show(units));
  FUZZ_CHECK(fullWritten >= 0 && static_cast<size_t>(fullWritten) == full.size(), "written " +
                                                                                     std::to_string(fullWritten));
  // Split: a UTF-16 source only between characters, a UTF-8 one anywhere.
  size_t k = std::min(n, len);
  if (!fromUtf8 && k > 0 && k < len && s16[k - 1] >= 0xD800 && s16[k - 1] < 0xDC00 && s16[k] >= 0xDC00 &&
      s16[k] < 0xE000)
    k--;
  Elems first, second;
  int32_t w1, w2;
  size_t stop1, stop2;
  UErrorCode e1 = run(0, k, big, &first, &w1, &stop1);
  FUZZ_CHECK(U_SUCCESS(e1) || (fromUtf8 && e1 == U_TRUNCATED_CHAR_FOUND),
             "the first " + std::to_string(k) + " fail with " + u_errorName(e1) + ": " + what);
  UErrorCode e2 = run(stop1, len, big, &second, &w2, &stop2);
  FUZZ_CHECK(U_SUCCESS(e2) && stop2 == len, "the rest from " + std::to_string(stop1) + " fails with " +
                                                u_errorName(e2) + ": " + what);
  Elems joined = first;
  joined.insert(joined.end(), second.begin(), second.end());
  FUZZ_CHECK(joined == full, "split at " + std::to_string(k) + " gives " + show(joined, joined.size()) + ", whole " +
                                 show(full, full.size()) + ": " + what);
  // A target of n units: what fits, written counting on.
  Elems part;
  int32_t wp;
  size_t stopP;
  UErrorCode ep = run(0, len, n, &part, &wp, &stopP);
  FUZZ_CHECK(wp == fullWritten && samePrefix(full, part, part.size()) && part.size() <= n,
             "into " + std::to_string(n) + ": " + u_errorName(ep) + " written " + std::to_string(wp) + " " +
                 show(part, part.size()) + ": " + what);
  if (full.size() > n) FUZZ_CHECK(ep == U_BUFFER_OVERFLOW_ERROR, std::string("cut, but ") + u_errorName(ep));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  uint8_t which = in.byte();
  bool swap = which >= 'A' && which <= 'Z';
  const Function& f = kFunctions[((swap ? which - 'A' : which - 'a') & 0xFF) % 16];
  uint8_t pages = in.byte();
  uint8_t sizeByte = in.byte();
  const std::string bytes = in.rest();
  const std::u16string units = fuzz::wide(bytes);

  if (f.shape == Resumable) {
    resumable(f, sizeByte < 0x80 ? static_cast<size_t>((sizeByte + 16) % 64) : sizeByte - 0x80u, bytes, units);
    return 0;
  }
  Converters cv;
  cv.pageId = kPages[(pages & 15) % kPageCount];
  cv.secondId = kPages[(pages >> 4) % kPageCount];
  if (f.pages >= 1) {
    cv.page = openPage(cv.pageId);
    cv.utf8 = openPage(106);
    if (!cv.page || !cv.utf8) return 0;
  }
  if (f.pages == 2) {
    cv.second = openPage(cv.secondId);
    if (!cv.second) return 0;
  }
  const size_t len = f.source == Bytes ? bytes.size() : units.size();
  const Call full = call(f, 8 * len + 32, bytes, units, swap, cv);
  if (full.rc != 0) return 0;

  size_t n;
  if (sizeByte < 0x80)
    n = static_cast<size_t>((sizeByte + 16) % 64);
  else
    n = static_cast<size_t>(std::max<long>(0, static_cast<long>(full.written) + sizeByte - 0xC0));
  // The target code page and the terminator of the sized call.
  const int index = static_cast<int>(&f - kFunctions);
  int32_t targetPage = index <= 1 || index == 10 || index == 11 ? 106 : index == 4 || index == 5 ? cv.secondId
                                                                                                : cv.pageId;
  size_t terminator = 1;
  if (index == 4) terminator = 2;
  if (index == 5) terminator = std::min<size_t>(2, static_cast<size_t>(ucnv_getMinCharSize(cv.second)));
  const Call got = call(f, n, bytes, units, swap, cv);
  const std::string what = std::string(f.name) + (swap ? " swapped" : "") + " " + std::to_string(cv.pageId) +
                           (f.pages == 2 ? "->" + std::to_string(cv.secondId) : "") + " of " +
                           (f.source == Bytes ? fuzz::show(bytes) : fuzz::show(units));
  checkSized(f, full, got, n, targetPage, terminator, what);
  return 0;
}
