// The single-byte tables against the general road (ICU) over every
// single-byte code page the library knows: each byte both ways, texts cut at
// every interesting target size, malformed UTF-8, every substitution mode.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <string>
#include <thread>
#include <vector>

#include "zucodepage.h"
#include "zuconvcache.h"
#include "zuconvert.h"
#include "zutestenv.h"

namespace {

using Bytes = std::string;

const char kFill = static_cast<char>(0xEE);

bool isSingleByte(UConverter* c) {
  switch (ucnv_getType(c)) {
    case UCNV_SBCS:
    case UCNV_LATIN_1:
    case UCNV_US_ASCII:
    case UCNV_MBCS:
      return ucnv_getMaxCharSize(c) == 1;
    default:
      return false;
  }
}

// Every identifier of the code-page table whose converter is single-byte,
// one per ICU converter name.
std::vector<int32_t> singleBytePages() {
  std::vector<int32_t> pages;
  std::vector<std::string> seen;
  for (int32_t r = 0; r < IANAtoICUTableRows; r++) {
    const char* name = IANAtoICUTable[r].name;
    if (!name) continue;
    UErrorCode e = U_ZERO_ERROR;
    UConverter* c = ucnv_open(name, &e);
    if (U_FAILURE(e)) continue;
    std::string canonical = ucnv_getName(c, &e);
    bool fits = isSingleByte(c);
    ucnv_close(c);
    if (!fits) continue;
    bool dup = false;
    for (const std::string& s : seen) dup = dup || s == canonical;
    if (dup) continue;
    seen.push_back(canonical);
    pages.push_back(IANAtoICUTable[r].key);
  }
  return pages;
}

// What one conversion gives: code, counts, the whole target (with room
// past the size, to show stray writes) and the substitution flag.
struct Outcome {
  int code = -1;
  ZUSIZE_T written = 12345, consumed = 12345;
  Bytes target;
  int32_t seen = 0;
  bool operator==(const Outcome& o) const {
    return code == o.code && written == o.written && consumed == o.consumed && target == o.target &&
           seen == o.seen;
  }
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "code " << o.code << " written " << o.written << " consumed " << o.consumed << " seen " << o.seen
     << " target";
  for (unsigned char b : o.target) os << ' ' << std::hex << static_cast<int>(b) << std::dec;
  return os;
}

enum Shape { kAnsiToUTF8, kAnsiToUTF8ReqLen, kUTF8ToAnsi, kUTF8ToAnsiReqLen, kCpgToUTF8, kUTF8ToCpg };

class SingleByteTableTest : public ZuTestEnv, public ::testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    UErrorCode e = U_ZERO_ERROR;
    ansi_ = ucnv_open(ucnvIANAidToICUname(GetParam()), &e);
    ASSERT_TRUE(U_SUCCESS(e));
    utf8_ = ucnv_open("UTF-8", &e);
    ASSERT_TRUE(U_SUCCESS(e));
    record_ = {0, 0, nullptr, nullptr};
    ASSERT_EQ(0, zuSetSubstitutionCallback(ansi_, &record_));
  }
  void TearDown() override {
    uxUseSingleByteTables(true);
    ucnv_close(ansi_);
    ucnv_close(utf8_);
    ZuTestEnv::TearDown();
  }

  Outcome run(Shape shape, const Bytes& source, ZUSIZE_T size) {
    Outcome o;
    o.target.assign(size + 8, kFill);
    auto* t = reinterpret_cast<unsigned char*>(&o.target[0]);
    auto* s = reinterpret_cast<const unsigned char*>(source.data());
    auto n = static_cast<ZUSIZE_T>(source.size());
    record_.seen = 0;
    switch (shape) {
      case kAnsiToUTF8:
        o.code = uxAnsiToUTF8(t, size, s, n, &o.written, &o.consumed, ansi_, utf8_);
        break;
      case kAnsiToUTF8ReqLen:
        o.code = uxAnsiToUTF8(t, size, s, n, &o.written, ansi_, utf8_);
        break;
      case kUTF8ToAnsi:
        o.code = uxUTF8ToAnsi(t, size, s, n, &o.written, &o.consumed, ansi_, utf8_);
        break;
      case kUTF8ToAnsiReqLen:
        o.code = uxUTF8ToAnsi(t, size, s, n, &o.written, ansi_, utf8_);
        break;
      case kCpgToUTF8:
        o.code = uxCpgToCpg(t, size, s, n, &o.written, &o.consumed, ansi_, utf8_);
        break;
      case kUTF8ToCpg:
        o.code = uxCpgToCpg(t, size, s, n, &o.written, &o.consumed, utf8_, ansi_);
        break;
    }
    o.seen = record_.seen;
    return o;
  }

  // The table road against the general road; answers the table road's outcome.
  Outcome compare(Shape shape, const Bytes& source, ZUSIZE_T size) {
    uxUseSingleByteTables(false);
    Outcome general = run(shape, source, size);
    uxUseSingleByteTables(true);
    Outcome table = run(shape, source, size);
    EXPECT_EQ(general, table) << "page " << GetParam() << " shape " << shape << " size " << size << " source "
                              << ::testing::PrintToString(source);
    return table;
  }

  // Target sizes: the small ones, a sample, and those around the whole result.
  void compareCut(Shape shape, const Bytes& source) {
    Outcome whole = compare(shape, source, static_cast<ZUSIZE_T>(source.size() * 4 + 8));
    ZUSIZE_T need = whole.written;
    for (ZUSIZE_T size = 1; size < need + 3; size++)
      if (size < 12 || size % 29 == 0 || size + 5 >= need) compare(shape, source, size);
  }

  // ICU's own answer for one byte: its UTF-8, or empty when a callback would be called.
  Bytes icuUTF8(unsigned char byte) {
    UErrorCode e = U_ZERO_ERROR;
    UConverter* c = ucnv_clone(ansi_, &e);
    ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    UChar u[4];
    char b = static_cast<char>(byte);
    int32_t n = ucnv_toUChars(c, u, 4, &b, 1, &e);
    ucnv_close(c);
    if (U_FAILURE(e)) return Bytes();
    char out[16];
    int32_t m = 0;
    u_strToUTF8(out, sizeof out, &m, u, n, &e);
    return U_SUCCESS(e) ? Bytes(out, m) : Bytes();
  }

  UConverter* ansi_ = nullptr;
  UConverter* utf8_ = nullptr;
  ICUSubstitutionErrorInfo record_;
};

std::string pageName(const ::testing::TestParamInfo<int32_t>& info) { return "cp" + std::to_string(info.param); }

// Each byte alone, both ways and in every shape, under each substitution
// mode; where ICU maps the byte, the table's result is ICU's character and
// the character comes back as the byte.
TEST_P(SingleByteTableTest, EveryByteBothWaysAsICU) {
  for (int32_t mode : {0, 1, 2}) {
    record_.mode = mode;
    for (int b = 0; b < 256; b++) {
      Bytes one(1, static_cast<char>(b));
      Outcome forward = compare(kAnsiToUTF8, one, 16);
      compare(kAnsiToUTF8ReqLen, one, 16);
      compare(kCpgToUTF8, one, 16);
      Bytes expected = icuUTF8(static_cast<unsigned char>(b));
      if (expected.empty()) continue;
      EXPECT_EQ(0, forward.code);
      EXPECT_EQ(expected, forward.target.substr(0, forward.written)) << b;
      compare(kUTF8ToAnsi, expected, 16);
      compare(kUTF8ToAnsiReqLen, expected, 16);
      compare(kUTF8ToCpg, expected, 16);
    }
  }
}

// Texts of every byte between ASCII runs of several lengths (so that the
// word-wise copies meet each byte at each position), cut at many sizes,
// both ways; the way back also through ICU's fallbacks.
TEST_P(SingleByteTableTest, CutTargetsBothWays) {
  Bytes text;
  for (int b = 0; b < 256; b++) text += Bytes("abcdefghijk", b % 11) + static_cast<char>(b);
  for (int32_t mode : {0, 1, 2}) {
    record_.mode = mode;
    compareCut(kAnsiToUTF8, text);
    compareCut(kCpgToUTF8, text);
    compare(kAnsiToUTF8ReqLen, text, static_cast<ZUSIZE_T>(text.size() * 4 + 8));
    // The way back: the UTF-8 that ICU makes of the text (substitutes included).
    uxUseSingleByteTables(false);
    Outcome utf8 = run(kAnsiToUTF8, text, static_cast<ZUSIZE_T>(text.size() * 4 + 8));
    uxUseSingleByteTables(true);
    Bytes back = utf8.target.substr(0, utf8.written);
    compareCut(kUTF8ToAnsi, back);
    compareCut(kUTF8ToCpg, back);
    compareCut(kUTF8ToAnsiReqLen, back);
  }
  ucnv_setFallback(ansi_, 1);
  compareCut(kUTF8ToAnsi, "x\xEF\xBC\xA1yz\xE2\x80\x9C\xC2\xA0\xEF\xBD\x9A text of more than eight");
}

// Malformed and unconvertible UTF-8, alone and inside ASCII runs, under each
// mode and target size.
TEST_P(SingleByteTableTest, MalformedAndUnmappedUTF8) {
  const char* const cases[] = {"\x80",         "\xBF",         "\xC0\xAF",         "\xC1\xBF",
                               "\xC3",         "\xE2\x82",     "\xE0\x80\x80",     "\xE0\x9F\xBF",
                               "\xED\xA0\x80", "\xED\xBF\xBF", "\xF0\x9F\x98\x80", "\xF4\x90\x80\x80",
                               "\xF8\x88\x80\x80\x80", "\xFE", "\xFF", "\xC3\x28", "\xE2\x28\xA1",
                               "\xE4\xB8\xAD", "\xEF\xBF\xBD", "\xEF\xBF\xBF", "\xC3\xA9\xC3"};
  for (int32_t mode : {0, 1, 2}) {
    record_.mode = mode;
    for (const char* c : cases) {
      for (const Bytes& text : {Bytes(c), "abcdefghij" + Bytes(c), "abcdefghijklmnop" + Bytes(c) + "qrstuvwxyz0123"}) {
        for (ZUSIZE_T size : {1u, 2u, 5u, 11u, 64u}) {
          compare(kUTF8ToAnsi, text, size);
          compare(kUTF8ToAnsiReqLen, text, size);
          compare(kUTF8ToCpg, text, size);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, SingleByteTableTest, ::testing::ValuesIn(singleBytePages()), pageName);

// The pages found include the common ones, so that the suite above covers them.
TEST(SingleByteTablePages, IncludeLatin1AndWindows1252AndAnEbcdicPage) {
  std::vector<int32_t> pages = singleBytePages();
  auto has = [&pages](int32_t p) {
    for (int32_t q : pages)
      if (q == p) return true;
    return false;
  };
  EXPECT_TRUE(has(4));
  EXPECT_TRUE(has(2252));
  EXPECT_GT(pages.size(), 20u);
}

// Threads that meet a page's table first at the same time all get ICU's result.
TEST(SingleByteTableThreads, FirstUseFromManyThreadsAtOnce) {
  Bytes text;
  for (int b = 0; b < 256; b++) text += "abc" + Bytes(1, static_cast<char>(b));
  auto convert = [&text](Bytes* out) {
    UErrorCode e = U_ZERO_ERROR;
    UConverter* ansi = ucnv_open("windows-1252", &e);
    UConverter* utf8 = ucnv_open("UTF-8", &e);
    out->assign(text.size() * 4, '\0');
    ZUSIZE_T written = 0, consumed = 0;
    uxAnsiToUTF8(reinterpret_cast<unsigned char*>(&(*out)[0]), static_cast<ZUSIZE_T>(out->size()),
                 reinterpret_cast<const unsigned char*>(text.data()), static_cast<ZUSIZE_T>(text.size()), &written,
                 &consumed, ansi, utf8);
    out->resize(written);
    ucnv_close(ansi);
    ucnv_close(utf8);
  };
  Bytes expected;
  uxUseSingleByteTables(false);
  convert(&expected);
  uxUseSingleByteTables(true);
  std::vector<Bytes> results(8);
  std::vector<std::thread> threads;
  for (Bytes& r : results) threads.emplace_back(convert, &r);
  for (std::thread& t : threads) t.join();
  for (const Bytes& r : results) EXPECT_EQ(expected, r);
}

}  // namespace
