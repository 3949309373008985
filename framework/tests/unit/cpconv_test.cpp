// Whole values between code pages through real ICU converters: cuts on
// character boundaries, terminators, full lengths, substitution reporting,
// and pages that do not keep ASCII.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "basecpconv.h"
#include "zucharconv.h"
#include "zumemory.h"
#include "zutestenv.h"

namespace {

// Numbers passed to convertData as source and target page. The UTF32 output expected below has its
// most significant byte first: 'a' is 00 00 00 61.
const int32_t LATIN1 = 4, UTF8 = 106, UTF16BE = 1013, UTF16LE = 1014, IBM037 = 2028, BIG5 = 2026, UTF32 = 1018;

// Holds the converter cache that each conversion in these tests is given. The cache is filled
// after the base SetUp and cleared before the base TearDown, so it lives strictly inside the
// environment.
class CpConvTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    cache_.initialize(ZuICUHandleCache::MaxEntries);
  }
  void TearDown() override {
    cache_.clearCache();
    ZuTestEnv::TearDown();
  }
  ZuICUHandleCache cache_;
};

// Writes two digits a byte with a blank between bytes and none at the end, so n bytes give 3n - 1
// characters and no bytes give an empty string. ApplyCodePageTest relies on that length to count
// the bytes of an expected string.
std::string hex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    if (i) s += ' ';
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// The list holds ints so that character literals and hex values can stand side by side; the cast
// keeps the low eight bits of each.
std::vector<unsigned char> bytes(std::initializer_list<int> list) {
  std::vector<unsigned char> v;
  for (int b : list) v.push_back(static_cast<unsigned char>(b));
  return v;
}

// One conversion with both of its expected lengths. Neither length includes the terminator. For
// "same page, cut" ten bytes go into a target of 6: five are written plus 00, so written is 5,
// while writtenAll is the 10 that the whole value needs.
struct Case {
  const char* name;
  int32_t from;
  std::vector<unsigned char> source;
  int32_t to;
  uint32_t targetSize;
  const char* output;  // hex of the bytes written, terminator included
  uint32_t written;
  uint32_t writtenAll;  // with countAll
  int truncated;
};

// The form with countAll reserves room for a terminator as wide as the target page's unit, then
// fills the rest with whole characters. In "Latin-1 to UTF-16LE cut" 7 bytes less 2 leave 5, which
// holds two units: 4 bytes are written, and 20 are counted for all ten characters.
TEST_F(CpConvTest, TerminatedFormCutsOnCharacterBoundaries) {
  const std::vector<unsigned char> latin = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // A surrogate pair counts as one character: with 6 bytes of target, 4 remain for text, yet after
  // 'a' the lone half is dropped and 2 are written. A source that itself ends inside a character
  // is not reported as truncated: the stray C3 becomes U+FFFD, and the odd last byte of UTF-16BE
  // is left out.
  const Case cases[] = {
      {"same page, cut", LATIN1, latin, LATIN1, 6, "30 31 32 33 34 00", 5, 10, 1},
      {"same page, fits", LATIN1, latin, LATIN1, 11, "30 31 32 33 34 35 36 37 38 39 00", 10, 10, 0},
      {"UTF-8 same page keeps no lone lead byte", UTF8, bytes({'a', 0xC3, 0xA9}), UTF8, 3, "61 00", 1, 3, 1},
      {"UTF-16 to UTF-8 cut inside a character", UTF16LE, bytes({'a', 0, 0xE9, 0}), UTF8, 3, "61 00", 1, 3, 1},
      {"Latin-1 to UTF-8", LATIN1, bytes({'a', 0xE9}), UTF8, 8, "61 C3 A9 00", 3, 3, 0},
      {"UTF-16LE cut after a high surrogate", UTF16LE, bytes({'a', 0, 0x3D, 0xD8, 0x00, 0xDE}), UTF16LE, 6,
       "61 00 00 00", 2, 6, 1},
      {"UTF-16BE to LE swaps", UTF16BE, bytes({0, 'a', 0x20, 0xAC}), UTF16LE, 6, "61 00 AC 20 00 00", 4, 4, 0},
      {"UTF-16BE to LE drops a cut pair", UTF16BE, bytes({0, 'a', 0xD8, 0x3D, 0xDE, 0x00}), UTF16LE, 6,
       "61 00 00 00", 2, 6, 1},
      {"1-byte UTF-16 target", LATIN1, latin, UTF16LE, 1, "00", 0, 20, 1},
      {"Latin-1 to UTF-16LE", LATIN1, bytes({'a', 0xE9}), UTF16LE, 8, "61 00 E9 00 00 00", 4, 4, 0},
      {"Latin-1 to UTF-16BE", LATIN1, bytes({'a', 0xE9}), UTF16BE, 8, "00 61 00 E9 00 00", 4, 4, 0},
      {"Latin-1 to UTF-16LE cut", LATIN1, latin, UTF16LE, 7, "30 00 31 00 00 00", 4, 20, 1},
      {"EBCDIC blank is a blank", IBM037, bytes({0x40, 0xC1, 0x40}), UTF16LE, 10, "20 00 41 00 20 00 00 00", 6, 6, 0},
      {"EBCDIC to Latin-1", IBM037, bytes({0x40, 0xC1}), LATIN1, 10, "20 41 00", 2, 2, 0},
      {"double-byte page cut keeps whole characters", UTF16LE, bytes({'a', 0, 0x00, 0x4E, 0x59, 0x4E}), BIG5, 5,
       "61 A4 40 00", 3, 5, 1},
      {"double-byte page same page cut", BIG5, bytes({'a', 0xA4, 0x40, 0xA4, 0x41}), BIG5, 5, "61 A4 40 00", 3, 5, 1},
      {"UTF-32 terminator is four bytes", LATIN1, bytes({'a', 'b'}), UTF32, 10, "00 00 00 61 00 00 00 00", 4, 8, 1},
      {"UTF-8 cut short inside a character", UTF8, bytes({'a', 0xC3}), UTF16LE, 10, "61 00 FD FF 00 00", 4, 4, 0},
      {"UTF-16BE of an odd length", UTF16BE, bytes({0, 'a', 0xD8}), UTF16LE, 10, "61 00 00 00", 2, 2, 0},
      {"room for the terminator only", LATIN1, bytes({'a'}), UTF8, 1, "00", 0, 1, 1},
      {"UTF-32 target below its terminator", LATIN1, bytes({'a'}), UTF32, 3, "00 00 00", 0, 4, 1},
  };
  for (const Case& c : cases) {
    // countAll may change only the reported length; the bytes and the truncated flag have to be
    // the same in both passes.
    for (int countAll = 0; countAll < 2; countAll++) {
      SCOPED_TRACE(std::string(c.name) + (countAll ? " (count all)" : ""));
      errors().clear();
      // Four spare bytes follow the size that the call is told about. The fill 0xEE occurs in no
      // expected output, so it marks where writing stopped, and a write past the terminator makes
      // the hex string longer than expected.
      std::vector<unsigned char> out(c.targetSize + 4, 0xEE);
      // Start values that no row expects, so an output argument the call leaves unset fails the
      // comparison.
      uint32_t written = 12345;
      int truncated = 7;
      ASSERT_EQ(0, convertData(c.from, c.source.data(), static_cast<uint32_t>(c.source.size()), c.to, out.data(),
                               c.targetSize, countAll, &written, &truncated, &cache_));
      size_t shown = 0;
      while (shown < out.size() && out[shown] != 0xEE) shown++;
      EXPECT_EQ(c.output, hex(out.data(), shown));
      EXPECT_EQ(countAll ? c.writtenAll : c.written, written);
      EXPECT_EQ(c.truncated, truncated);
      // A cut is told through truncated alone; nothing is posted to the error list, not even for
      // the replaced character of the short UTF-8 source.
      EXPECT_EQ("", errorNumbers());
    }
  }
}

// The overload without countAll writes no terminator and uses the whole target for text. Four
// characters need 8 bytes of UTF-16; a target of 6 takes exactly three, and the fourth is reported
// as truncated.
TEST_F(CpConvTest, PlainFormCopiesWhatFits) {
  unsigned char out[8];
  memset(out, 0xEE, sizeof out);
  uint32_t written = 0;
  int truncated = 0;
  const unsigned char latin[] = {'a', 'b', 'c', 0xE9};
  ASSERT_EQ(0, convertData(LATIN1, latin, 4, UTF16LE, out, 6, &written, &truncated, &cache_));
  // The seventh byte must still hold the fill: nothing, not even a terminator, goes past the six
  // bytes allowed.
  EXPECT_EQ("61 00 62 00 63 00 EE", hex(out, 7));
  EXPECT_EQ(6u, written);
  EXPECT_EQ(1, truncated);
  ASSERT_EQ(0, convertData(LATIN1, latin, 4, LATIN1, out, 8, &written, &truncated, &cache_));
  EXPECT_EQ(4u, written);
  EXPECT_EQ(0, truncated);
}

// The mode kept in the cache decides what happens when a character has no equivalent in the target
// page: 0 substitutes silently, 2 substitutes and posts warning 2736, 1 posts 2737 and fails the
// call.
TEST_F(CpConvTest, SubstitutionsFollowTheReportMode) {
  useLibraryCatalogue();
  // UTF-16LE for U+20AC, which Latin-1 lacks, followed by 'x', which shows that conversion goes on
  // after the substitute.
  const unsigned char euro[] = {0xAC, 0x20, 'x', 0};
  const struct {
    int32_t mode;
    int rc;
    const char* posted;
  } modes[] = {{0, 0, ""}, {2, 0, "2736"}, {1, 1, "2737"}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.mode);
    errors().clear();
    // One cache serves all three passes, so the mode has to be set again before each conversion.
    cache_.setMode(m.mode);
    unsigned char out[8] = {};
    uint32_t written = 0;
    int truncated = 0;
    EXPECT_EQ(m.rc, convertData(UTF16LE, euro, 4, LATIN1, out, sizeof out, 0, &written, &truncated, &cache_));
    EXPECT_EQ(m.posted, errorNumbers());
    // The output is checked only where the call succeeds; what a failed conversion leaves in the
    // buffer is not laid down here.
    if (m.rc == 0) {
      EXPECT_EQ(2u, written);
      EXPECT_EQ(0x1A, out[0]);  // ICU's substitute for Latin-1
      EXPECT_EQ('x', out[1]);
    }
    // Entry 0 exists only in the modes that post something, so it must not be read in mode 0.
    if (m.mode == 2) {
      EXPECT_TRUE(errors().errorAt(0)->isWarning());
      EXPECT_EQ(2, errors().errorAt(0)->stateId);
    }
  }
}

// A page number without a converter makes the call return 1 and post 2739, instead of falling back
// to another page.
TEST_F(CpConvTest, UnknownCodePageFails) {
  useLibraryCatalogue();
  unsigned char out[8];
  uint32_t written = 0;
  int truncated = 0;
  EXPECT_EQ(1, convertData(LATIN1, "ab", 2, 2000005039, out, sizeof out, 0, &written, &truncated, &cache_));
  EXPECT_EQ("2739", errorNumbers());
}

// These wrappers allocate the result themselves, and the caller gives it back with ramFree. A
// length of -3 is SQL_NTS: the source runs up to its terminator. The length returned counts 16-bit
// units towards UTF-16 and bytes from it.
TEST_F(CpConvTest, AllocatingWrappers) {
  unsigned short* wide = nullptr;
  uint32_t units = 0;
  ASSERT_EQ(0, baseConvertToUTF16(&cache_, LATIN1, reinterpret_cast<const unsigned char*>("abc"), -3, &wide, &units));
  EXPECT_EQ(3u, units);
  EXPECT_EQ(std::u16string(u"abc"), std::u16string(reinterpret_cast<char16_t*>(wide)));
  unsigned char* narrow = nullptr;
  uint32_t length = 0;
  const unsigned short text[] = {'a', 0xE9, 0x20AC, 0};
  ASSERT_EQ(0, baseConvertFromUTF16(&cache_, text, -3, UTF8, &narrow, &length, 3, 1));
  // One, two and three bytes for the three characters make a length of 6; the seventh byte shown
  // is the terminator, which the length leaves out.
  EXPECT_EQ("61 C3 A9 E2 82 AC 00", hex(narrow, length + 1));
  ramFree(wide);
  ramFree(narrow);
  // wide still holds the address freed above, so the null expected next proves that a failing call
  // clears the caller's pointer.
  EXPECT_EQ(1, baseConvertToUTF16(&cache_, 2000005039, reinterpret_cast<const unsigned char*>("x"), 1, &wide, &units));
  EXPECT_EQ(nullptr, wide);
}

}  // namespace

namespace {

// Gives each test its own CharacterConverter. A failed ASSERT in SetUp keeps the test body from
// running, so the tests can take cc_ as initialized.
class ApplyCodePageTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    ASSERT_EQ(0, cc_.initialize(31));
  }
  CharacterConverter cc_;
};

// Runs applyCodePage without an offset over the pairs of types, the pages in info and the
// direction. Between two character types toDriver 1 converts from UTF-16 to the first page of
// info, and 0 converts back. A binary source with a character target is read in the page given
// last, LATIN1 here.
TEST_F(ApplyCodePageTest, ConversionsByKeyAndDirection) {
  const unsigned char wideAe[] = {'a', 0, 0xE9, 0};      // UTF-16LE "aé"
  const unsigned char wideAeBe[] = {0, 'a', 0, 0xE9};    // UTF-16BE "aé"
  const unsigned char latinAe[] = {'a', 0xE9};
  const unsigned char utf8Ae[] = {'a', 0xC3, 0xA9};
  const zuUnicodeInfo ansi{zuCPLocale, zuCPUTF16}, wide{zuCPUTF16, zuCPUTF16}, utf8{zuCPUTF8, zuCPUTF16};
  // length counts units for a UTF-16 source and bytes for the others, so wideAe has length 2
  // although it is four bytes long. reported is the length handed back, without the terminator:
  // "aé" as UTF-16 gives 4 in bytes and 2 with unitsNotBytes set.
  const struct {
    const char* name;
    InternalType from, to;
    const unsigned char* source;
    int64_t length;
    zuUnicodeInfo info;
    int toDriver, unitsNotBytes, swap;
    const char* output;
    int64_t reported;
  } cases[] = {
      {"UTF-16 to the code page", IT_CHAR, IT_CHAR, wideAe, 2, ansi, 1, 0, 0, "61 E9 00", 2},
      {"swapped UTF-16 to the code page", IT_CHAR, IT_CHAR, wideAeBe, 2, ansi, 1, 0, 1, "61 E9 00", 2},
      {"code page to UTF-16, bytes", IT_CHAR, IT_CHAR, latinAe, 2, ansi, 0, 0, 0, "61 00 E9 00 00 00", 4},
      {"code page to UTF-16, units", IT_CHAR, IT_CHAR, latinAe, 2, ansi, 0, 1, 0, "61 00 E9 00 00 00", 2},
      {"UTF-16 to UTF-8", IT_CHAR, IT_CHAR, wideAe, 2, utf8, 1, 0, 0, "61 C3 A9 00", 3},
      {"UTF-8 to UTF-16", IT_CHAR, IT_CHAR, utf8Ae, 3, utf8, 0, 1, 0, "61 00 E9 00 00 00", 2},
      {"UTF-16 units copied", IT_CHAR, IT_CHAR, wideAe, 2, wide, 1, 1, 0, "61 00 E9 00 00 00", 2},
      {"code page to UTF-16 for binary data", IT_BINARY, IT_CHAR, latinAe, 2, wide, 1, 1, 0, "61 00 E9 00 00 00", 2},
      {"code page to UTF-8", IT_BINARY, IT_CHAR, latinAe, 2, utf8, 1, 0, 0, "61 C3 A9 00", 3},
      {"plain copy drops trailing zeros", IT_BINARY, IT_BINARY, reinterpret_cast<const unsigned char*>("ab\0\0"), 4,
       ansi, 1, 0, 0, "61 62 00", 2},
      {"NTS", IT_BINARY, IT_BINARY, reinterpret_cast<const unsigned char*>("abc"), SQL_NTS, ansi, 1, 0, 0,
       "61 62 63 00", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    errors().clear();
    // A null pointer asks applyCodePage to allocate the result, which then belongs to the test and
    // is freed at the end of the pass.
    char* out = nullptr;
    int64_t length = 0;
    ASSERT_EQ(0, applyCodePage(c.from, reinterpret_cast<const char*>(c.source), c.length, c.to, &out, &length, c.info,
                               c.toDriver, c.unitsNotBytes, c.swap, &cc_, LATIN1));
    ASSERT_NE(nullptr, out);
    std::string expected = c.output;
    // Turns the 3n - 1 characters of hex back into a byte count: "61 E9 00" has 8 characters, and
    // (8 + 1) / 3 is 3. The count takes in the terminator, so that is compared as well.
    size_t shown = (expected.size() + 1) / 3;
    EXPECT_EQ(expected, hex(reinterpret_cast<unsigned char*>(out), shown));
    EXPECT_EQ(c.reported, length);
    EXPECT_EQ("", errorNumbers());
    ramFree(out);
  }
}

// Covers a buffer supplied by the caller, where length is the buffer's size going in and the
// length of the result coming out, then the argument combinations that are refused, and last the
// empty sources.
TEST_F(ApplyCodePageTest, OffsetsBuffersAndRefusals) {
  const zuUnicodeInfo ansi{zuCPLocale, zuCPUTF16}, wide{zuCPUTF16, zuCPUTF16};
  char buf[4];
  char* out = buf;
  int64_t length = sizeof buf;
  // The 3 after &length is the offset into the source: "xyz" is skipped, and "abc" with its
  // terminator fills the four bytes exactly, so nothing is posted.
  ASSERT_EQ(0, applyCodePage(IT_BINARY, "xyzabc", SQL_NTS, IT_BINARY, &out, &length, 3, ansi, 1, 0, 0, &cc_, LATIN1));
  EXPECT_EQ(std::string("abc"), std::string(buf));
  EXPECT_EQ(3, length);
  EXPECT_EQ("", errorNumbers());
  // Filling the caller's buffer leaves no room for the terminator: told only
  // by the form without an offset.
  length = 3;
  // The call still returns 0 when only three of four bytes fit; entry 6086 in the error list tells
  // of it.
  ASSERT_EQ(0, applyCodePage(IT_BINARY, "abcd", 4, IT_BINARY, &out, &length, ansi, 1, 0, 0, &cc_, LATIN1));
  EXPECT_EQ(3, length);
  EXPECT_EQ("6086", errorNumbers());
  errors().clear();
  // Through UTF-16 one side must hold characters.
  out = nullptr;
  // With wide both ends are IT_BINARY, so the call is refused and out stays null.
  EXPECT_EQ(1, applyCodePage(IT_BINARY, "ab", 2, IT_BINARY, &out, &length, wide, 1, 0, 0, &cc_, LATIN1));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(1, applyCodePage(IT_CHAR, "ab", 2, IT_CHAR, nullptr, &length, ansi, 1, 0, 0, &cc_, LATIN1));
  // One entry each from the two refused calls. The list was cleared after the 6086, so nothing
  // else is mixed in.
  EXPECT_EQ("0,0", errorNumbers());
  EXPECT_EQ(17, errors().errorAt(0)->stateId);
  // Nothing to convert.
  EXPECT_EQ(0, applyCodePage(IT_CHAR, nullptr, 2, IT_CHAR, &out, &length, ansi, 1, 0, 0, &cc_, LATIN1));
  // The call before was made with a null out; from here the caller's buffer is used again.
  out = buf;
  length = sizeof buf;
  buf[0] = 'q';
  // An empty source still writes a terminator: the 'q' put into buf beforehand must become 0, and
  // the length 0.
  EXPECT_EQ(0, applyCodePage(IT_BINARY, "", 0, IT_BINARY, &out, &length, ansi, 1, 0, 0, &cc_, LATIN1));
  EXPECT_EQ(0, length);
  EXPECT_EQ(0, buf[0]);
}

}  // namespace
