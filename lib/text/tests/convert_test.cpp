/*
 * Exercises the text conversions with byte-exact expectations: the result code, the lengths
 * reported, the terminator, and the bytes around the target that must stay as they were. The
 * fixture opens ICU converters on demand and closes them after the test, and targets are mostly
 * filled beforehand with a marker byte so that stray writes show. Overloads taking a consumed
 * count are the bulk members; those without it report the length the whole text needs, even when
 * the target is too small. In the conversion calls 0 means done, 1 truncated or no room for a
 * terminator, and 4 bad arguments or malformed text.
 */
#include <unicode/ucnv.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zuconvert.h"
#include "zumemory.h"
#include "zutestenv.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Takes an explicit length, so zero bytes inside the range, terminators above all, take part in
// the comparison.
std::string S(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Converters opened the way ICU opens them by name, closed with the fixture.
class ConvertTest : public ZuTestEnv {
 protected:
  // Opens a new converter on every call, even for a name used before, and leaves it to TearDown to
  // close. Tests must not close the result themselves. A failed open is recorded but does not stop
  // the test.
  UConverter* open(const char* name) {
    UErrorCode e = U_ZERO_ERROR;
    UConverter* c = ucnv_open(name, &e);
    EXPECT_TRUE(U_SUCCESS(e)) << name;
    opened_.push_back(c);
    return c;
  }
  void TearDown() override {
    for (UConverter* c : opened_) ucnv_close(c);
    ZuTestEnv::TearDown();
  }
  // Opened at the first use and then reused for the rest of the test. Since open() also puts it on
  // the list, it is closed once, with the others.
  UConverter* latin1() { return latin1_ ? latin1_ : latin1_ = open("ISO-8859-1"); }
  UConverter* utf8() { return utf8_ ? utf8_ : utf8_ = open("UTF-8"); }

 private:
  std::vector<UConverter*> opened_;
  UConverter* latin1_ = nullptr;
  UConverter* utf8_ = nullptr;
};

// Differs from zero, so a terminator can be told from a byte that nobody wrote. In a 16-bit target
// it reads as 0xEEEE.
const unsigned char kFill = 0xEE;

}  // namespace

// Several ICU statuses share one code. U_STRING_NOT_TERMINATED_WARNING counts as 1, like an
// overflow, although ICU treats it as success, and U_USING_DEFAULT_WARNING becomes 4.
// U_ILLEGAL_CHAR_FOUND and U_INVALID_CHAR_FOUND are told apart as 2 and 4.
TEST_F(ConvertTest, MapsICUStatusesAndLengths) {
  struct Case {
    UErrorCode status;
    int code;
  } cases[] = {{U_ZERO_ERROR, 0},           {U_ILLEGAL_CHAR_FOUND, 2},  {U_FILE_ACCESS_ERROR, 6},
               {U_INVALID_TABLE_FORMAT, 5}, {U_INVALID_TABLE_FILE, 5},  {U_BUFFER_OVERFLOW_ERROR, 1},
               {U_STRING_NOT_TERMINATED_WARNING, 1}, {U_USING_DEFAULT_WARNING, 4}, {U_INVALID_CHAR_FOUND, 4},
               {U_ILLEGAL_ARGUMENT_ERROR, 4}};
  for (const Case& c : cases) EXPECT_EQ(c.code, mapICUreturn(c.status)) << c.status;
  // The first argument is a result code, the second a length. Codes 0 and 3 let the length
  // through, while 4 and 6 turn it into 0.
  EXPECT_EQ(7u, setConversionReturnLength(3, 7));
  EXPECT_EQ(7u, setConversionReturnLength(0, 7));
  EXPECT_EQ(0u, setConversionReturnLength(4, 7));
  EXPECT_EQ(0u, setConversionReturnLength(6, 7));
}

// Bulk: ASCII copies by the shortcut; the terminator only where room remains.
TEST_F(ConvertTest, BulkAnsiToUTF8AsciiSizes) {
  // An exact fit at size 3 is still success, just without a terminator. At size 4 the zero lands
  // at index 3, and at size 2 the call stops after two bytes with result 1, counting two both
  // written and consumed.
  struct Case {
    ZUSIZE_T size;
    int result;
    ZUSIZE_T written, consumed;
    int terminatorAt;  // -1: none
  } cases[] = {{3, 0, 3, 3, -1}, {4, 0, 3, 3, 3}, {2, 1, 2, 2, -1}};
  for (const Case& c : cases) {
    unsigned char out[8];
    memset(out, kFill, sizeof out);
    // Neither count can come out as 99 for a three-byte text, so a call that forgets to set them
    // is noticed.
    ZUSIZE_T w = 99, k = 99;
    EXPECT_EQ(c.result, uxAnsiToUTF8(out, c.size, U("abc"), 3, &w, &k, latin1(), utf8())) << c.size;
    EXPECT_EQ(c.written, w);
    EXPECT_EQ(c.consumed, k);
    EXPECT_EQ(S(U("abc"), c.written), S(out, c.written));
    for (ZUSIZE_T i = c.written; i < 8; i++)
      EXPECT_EQ(static_cast<int>(i) == c.terminatorAt ? 0 : kFill, out[i]) << c.size << " at " << i;
  }
}

// A size of 0, a null target and a null source each give 4. The first member leaves both counts at
// 99; callers must therefore not read them after a 4 unless they set them beforehand.
TEST_F(ConvertTest, BulkBadArgumentsTouchNothing) {
  unsigned char out[4] = {kFill, kFill, kFill, kFill};
  ZUSIZE_T w = 99, k = 99;
  EXPECT_EQ(4, uxAnsiToUTF8(out, 0, U("a"), 1, &w, &k, latin1(), utf8()));
  EXPECT_EQ(4, uxAnsiToUTF8(nullptr, 4, U("a"), 1, &w, &k, latin1(), utf8()));
  EXPECT_EQ(4, uxAnsiToUTF8(out, 4, nullptr, 1, &w, &k, latin1(), utf8()));
  EXPECT_EQ(99u, w);
  EXPECT_EQ(99u, k);
  EXPECT_EQ(4, uxUTF8ToAnsi(out, 0, U("a"), 1, &w, &k, latin1(), utf8()));
  EXPECT_EQ(0u, w);  // this member also clears written
  EXPECT_EQ(99u, k);
  EXPECT_EQ(kFill, out[0]);
}

// Long mixed text crosses the pivot several times and the word shortcut's
// stop inside a word; both directions give back the original.
TEST_F(ConvertTest, BulkRoundTripThroughPivot) {
  Bytes latin;
  // An é stands at 3, 100, 197 and so on. As 97 is one more than a multiple of 8, its place within
  // an eight-byte word moves on by one each time and passes through all eight. With 73 of them the
  // 7001 bytes grow to 7074.
  for (int i = 0; i < 7001; i++) latin.push_back(i % 97 == 3 ? 0xE9 : static_cast<unsigned char>('a' + i % 26));
  std::string expect;
  for (unsigned char b : latin) expect += b == 0xE9 ? std::string("\xC3\xA9") : std::string(1, static_cast<char>(b));
  Bytes out(expect.size() + 1, kFill);
  ZUSIZE_T w = 0, k = 0;
  ASSERT_EQ(0, uxAnsiToUTF8(out.data(), static_cast<ZUSIZE_T>(out.size()), latin.data(),
                            static_cast<ZUSIZE_T>(latin.size()), &w, &k, latin1(), utf8()));
  EXPECT_EQ(expect.size(), w);
  EXPECT_EQ(latin.size(), k);
  EXPECT_EQ(expect, S(out.data(), w));
  EXPECT_EQ(0, out[w]);

  Bytes back(latin.size() + 1, kFill);
  // w serves twice: its value goes in as the source length before the call, and the call then
  // overwrites it with the length of the result.
  ASSERT_EQ(0, uxUTF8ToAnsi(back.data(), static_cast<ZUSIZE_T>(back.size()), out.data(), w, &w, &k, latin1(),
                            utf8()));
  EXPECT_EQ(latin.size(), w);
  EXPECT_TRUE(std::equal(latin.begin(), latin.end(), back.begin()));
  EXPECT_EQ(0, back[w]);

  // Cut inside the non-ASCII part: truncated, consumed may run ahead of written.
  unsigned char small[5];
  // The bulk member cuts between bytes, not characters: "ab" takes two bytes, the first é is C3
  // A9, and the fifth place holds just the C3 of the second é. Four source bytes at least have
  // been taken by then.
  ASSERT_EQ(1, uxAnsiToUTF8(small, 5, U("ab\xE9\xE9\xE9"), 5, &w, &k, latin1(), utf8()));
  EXPECT_EQ(5u, w);
  EXPECT_GE(k, 4u);
  EXPECT_EQ("ab\xC3\xA9\xC3", S(small, 5));
}

// The shortcut must not read bytes below 0x80 as ASCII where they are not.
TEST_F(ConvertTest, BulkShortcutOnlyForAsciiCodePages) {
  unsigned char out[8];
  ZUSIZE_T w = 0, k = 0;
  // In this EBCDIC page 0x40 is a space and 0x4C is "<", whereas ASCII has "@" and "L" there. A
  // plain copy of the low bytes would give those wrong characters.
  ASSERT_EQ(0, uxAnsiToUTF8(out, 8, U("\x40\x4C\x81"), 3, &w, &k, open("ibm-37"), utf8()));
  EXPECT_EQ(" <a", S(out, w));
  // All four bytes are below 0x80, so a test of byte values alone would copy them with their zeros
  // instead of giving "ab".
  const unsigned char le[] = {'a', 0, 'b', 0};
  ASSERT_EQ(0, uxAnsiToUTF8(out, 8, le, 4, &w, &k, open("UTF-16LE"), utf8()));
  EXPECT_EQ("ab", S(out, w));
  ASSERT_EQ(0, uxUTF8ToAnsi(out, 8, U(" <"), 2, &w, &k, open("ibm-37"), utf8()));
  EXPECT_EQ("\x40\x4C", S(out, w));
}

// Where bytes below 0x80 are not all their ASCII characters, as on one
// Shift-JIS table, the shortcut must not apply.
TEST_F(ConvertTest, BulkShortcutOnlyWhereAllAsciiMapsToItself) {
  UConverter* sjis = open("Shift_JIS");
  // The literal is split after 1A because the following b would otherwise be read as another hex
  // digit. The length 5 is given by hand for the same text: a, 1A, b, 1C, 7F.
  const std::string text("a\x1A" "b\x1C\x7F", 5);
  std::string expected(16, '\0');
  UErrorCode e = U_ZERO_ERROR;
  // The expected bytes come from ICU at run time rather than from a constant, so the test follows
  // whichever Shift_JIS table the installed ICU has.
  expected.resize(static_cast<size_t>(ucnv_convert("Shift_JIS", "UTF-8", &expected[0], 16, text.data(), 5, &e)));
  ASSERT_TRUE(U_SUCCESS(e));
  // If this table mapped the text to itself, a plain copy would be correct and the checks below
  // would prove nothing, so the test stops here instead.
  ASSERT_NE(expected, text);
  // Size 6 is the five bytes and a terminator, 16 leaves plenty of room. Both must give the same
  // bytes in both directions.
  for (ZUSIZE_T size : {6, 16}) {
    unsigned char out[16];
    ZUSIZE_T w = 0, k = 0;
    ASSERT_EQ(0, uxUTF8ToAnsi(out, size, U(text.c_str()), 5, &w, &k, sjis, utf8())) << size;
    EXPECT_EQ(expected, S(out, w)) << size;
    ASSERT_EQ(0, uxAnsiToUTF8(out, size, U(expected.c_str()), 5, &w, &k, sjis, utf8())) << size;
    EXPECT_EQ(text, S(out, w)) << size;
  }
}

// Required-length answers where one character writes more or less than its
// share: a byte-order mark before it, a substitute, nothing at all.
TEST_F(ConvertTest, RequiredLengthOddSizedCharacters) {
  // In surrogate and leads a leading half lacks its partner, in trail a trailing half does. A
  // one-byte target shows the substitute 1A for it, UTF-8 shows the three bytes EF BF BD.
  unsigned short surrogate[] = {'a', 'b', 0xDA49, 'c', 'd'}, trail[] = {'a', 0xDC20, 'b', 'c'},
                 leads[] = {'a', 0xDB2C, 0xDB2E, 'b'};
  using Call = std::function<int(unsigned char*, ZUSIZE_T, ZUSIZE_T*)>;
  // For "mark", UTF-32 puts a four-byte mark before the four bytes of the letter, and the eight
  // are kept or dropped together. Size 5 could hold the mark and size 8 both, but neither leaves
  // room for the terminator as well, so the target holds just a zero. Size 9 succeeds. The lambdas
  // open a new converter per call, so each one starts with its mark still to be written.
  struct Case {
    const char* name;
    Call call;
    ZUSIZE_T size;
    int result;
    ZUSIZE_T written;
    std::string out;  // bytes up to and with the terminator
  } cases[] = {
      {"mark", [&](auto t, auto n, auto w) { return uxUTF8ToAnsi(t, n, U("a"), 1, w, open("UTF-32"), utf8()); }, 5,
       1, 8, std::string("\0", 1)},
      {"mark", [&](auto t, auto n, auto w) { return uxUTF8ToAnsi(t, n, U("a"), 1, w, open("UTF-32"), utf8()); }, 8,
       1, 8, std::string("\0", 1)},
      {"mark", [&](auto t, auto n, auto w) { return uxUTF8ToAnsi(t, n, U("a"), 1, w, open("UTF-32"), utf8()); }, 9,
       0, 8, std::string("\xFF\xFE\0\0" "a\0\0\0\0", 9)},
      {"lone surrogate", [&](auto t, auto n, auto w) { return uxUCS2ToAnsi(t, n, surrogate, 5, w, latin1(), 0); }, 4,
       1, 5, "ab\x1A"},
      {"lone trail surrogate", [&](auto t, auto n, auto w) { return uxUCS2ToAnsi(t, n, trail, 4, w, utf8(), 0); },
       5, 1, 6, "a\xEF\xBF\xBD"},
      {"two lone leads", [&](auto t, auto n, auto w) { return uxUCS2ToAnsi(t, n, leads, 4, w, latin1(), 0); }, 4, 1,
       4, "a\x1A\x1A"},
      {"empty last character",
       [&](auto t, auto n, auto w) {
         // The soft hyphen AD yields no byte in the target, so the required length is 2 and size 3
         // is enough for "ab" and the zero, with result 0.
         return uxCpgToCpg(t, n, U("ab\xAD"), 3, w, open("windows-1251"), open("Shift_JIS"));
       },
       3, 0, 2, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " into " + std::to_string(c.size));
    unsigned char out[16];
    memset(out, kFill, sizeof out);
    ZUSIZE_T w = 99;
    EXPECT_EQ(c.result, c.call(out, c.size, &w));
    EXPECT_EQ(c.written, w);
    // Rows that list their own terminator are compared as they stand; the others get one zero
    // appended. The expected text must not be empty, since back() is called on it.
    const std::string expected = c.out.back() == '\0' ? c.out : c.out + std::string(1, '\0');
    EXPECT_EQ(expected, S(out, expected.size()));
    for (ZUSIZE_T i = c.size; i < sizeof out; i++) EXPECT_EQ(kFill, out[i]) << i;
  }
}

TEST_F(ConvertTest, RequiredLengthCountsPastTheEnd) {
  // The text is a, C3, A9, b in UTF-8, so the length reported is 4 in each row, however little
  // fits. One byte of the size belongs to the terminator: size 4 holds "aé" and the zero, and b is
  // left out with result 1.
  struct Case {
    ZUSIZE_T size;
    int result;
    ZUSIZE_T written;
    std::string out;  // bytes up to and with the terminator
  } cases[] = {
      {3, 1, 4, std::string("a\0", 2)},  // é does not fit: terminator over its first byte
      {4, 1, 4, std::string("a\xC3\xA9\0", 4)},
      {5, 0, 4, std::string("a\xC3\xA9" "b\0", 5)},
      {1, 1, 4, std::string("\0", 1)},
  };
  for (const Case& c : cases) {
    unsigned char out[8];
    memset(out, kFill, sizeof out);
    ZUSIZE_T w = 99;
    EXPECT_EQ(c.result, uxAnsiToUTF8(out, c.size, U("a\xE9" "b"), 3, &w, latin1(), utf8())) << c.size;
    EXPECT_EQ(c.written, w) << c.size;
    EXPECT_EQ(c.out, S(out, c.out.size())) << c.size;
    for (ZUSIZE_T i = c.size; i < 8; i++) EXPECT_EQ(kFill, out[i]) << c.size;
  }
  ZUSIZE_T w = 99;
  // A null target of size 0 is a plain question for the length here and gives 1 with the length
  // set. The bulk overload answers the same arguments with 4.
  EXPECT_EQ(1, uxAnsiToUTF8(nullptr, 0, U("a\xE9" "b"), 3, &w, latin1(), utf8()));
  EXPECT_EQ(4u, w);
}

// A character-at-a-time member hands a supplementary character on as a pair.
TEST_F(ConvertTest, RequiredLengthSupplementaryCharacter) {
  // The units D83D DE00 are the pair for U+1F600, which must come out as the single four-byte
  // sequence F0 9F 98 80 and not as two encoded halves.
  const unsigned char le[] = {0x3D, 0xD8, 0x00, 0xDE, 'x', 0};
  unsigned char out[8];
  ZUSIZE_T w = 0;
  ASSERT_EQ(0, uxAnsiToUTF8(out, 8, le, 6, &w, open("UTF-16LE"), utf8()));
  EXPECT_EQ(std::string("\xF0\x9F\x98\x80x\0", 6), S(out, w + 1));
  // Into a two-byte-per-character target the terminator is two zero bytes.
  unsigned char out16[12];
  memset(out16, kFill, sizeof out16);
  // The text needs 4 bytes for the pair and 2 for x, which would fill all six. Since the two-byte
  // terminator must fit too, x is dropped and the zeros stand at 4 and 5.
  ASSERT_EQ(1, uxCpgToCpg(out16, 6, U("\xF0\x9F\x98\x80x"), 5, &w, utf8(), open("UTF-16LE")));
  EXPECT_EQ(6u, w);
  EXPECT_EQ(std::string("\x3D\xD8\x00\xDE\0\0", 6), S(out16, 6));
  EXPECT_EQ(kFill, out16[6]);
}

TEST_F(ConvertTest, UTF8ToAnsiRequiredLengthBothPaths) {
  UConverter* sjis = open("Shift_JIS");
  unsigned char out[16];
  ZUSIZE_T w = 0;
  // Large enough for the worst case: the bulk path.
  ASSERT_EQ(0, uxUTF8ToAnsi(out, 16, U("a\xE3\x81\x82" "b"), 5, &w, sjis, utf8()));
  EXPECT_EQ(std::string("a\x82\xA0" "b\0", 5), S(out, 5));
  EXPECT_EQ(4u, w);
  // Small: one character at a time, whole characters only.
  memset(out, kFill, sizeof out);
  // The text is a, 82 A0, b in Shift_JIS. The two-byte character would end exactly at size 3 and
  // leave no place for the zero, so it is left out whole and the length 4 is still reported.
  ASSERT_EQ(1, uxUTF8ToAnsi(out, 3, U("a\xE3\x81\x82" "b"), 5, &w, sjis, utf8()));
  EXPECT_EQ(4u, w);
  EXPECT_EQ(std::string("a\0", 2), S(out, 2));
  EXPECT_EQ(kFill, out[3]);
}

TEST_F(ConvertTest, CpgToCpgBulkTerminatorTwoBytes) {
  unsigned char out[8];
  memset(out, kFill, sizeof out);
  ZUSIZE_T w = 0, k = 0;
  // This member ends its output with two zero bytes even when the target is UTF-8. A target sized
  // for a single zero gets a single one, as the second call shows, and the result stays 0.
  ASSERT_EQ(0, uxCpgToCpg(out, 8, U("\xE9x"), 2, &w, &k, latin1(), utf8()));
  EXPECT_EQ(3u, w);
  EXPECT_EQ(2u, k);
  EXPECT_EQ(std::string("\xC3\xA9x\0\0", 5), S(out, 5));
  EXPECT_EQ(kFill, out[5]);
  memset(out, kFill, sizeof out);
  ASSERT_EQ(0, uxCpgToCpg(out, 4, U("\xE9x"), 2, &w, &k, latin1(), utf8()));
  EXPECT_EQ(std::string("\xC3\xA9x\0", 4), S(out, 4));  // only the room there is
}

TEST_F(ConvertTest, UCS2ToAnsiSwapsSourceInPlaceAndReportsUnits) {
  // Big-endian "aé" at an odd address, converted in bulk with swap.
  alignas(8) unsigned char raw[16] = {};
  // raw is aligned to 8, so raw + 1 is certain to be odd and the units cannot be read with plain
  // aligned loads.
  unsigned short* odd = reinterpret_cast<unsigned short*>(raw + 1);
  const unsigned char be[] = {0, 'a', 0, 0xE9, 0, 'z'};
  memcpy(raw + 1, be, sizeof be);
  unsigned char out[8];
  memset(out, kFill, sizeof out);
  ZUSIZE_T w = 0, k = 0;
  // The swap is done in the caller's own buffer before converting, so a source that must keep its
  // byte order has to be copied first. Both counts are in characters here: 3 consumed means three
  // units, not six bytes.
  ASSERT_EQ(0, uxUCS2ToAnsi(out, 8, odd, 3, &w, &k, latin1(), 1));
  EXPECT_EQ(3u, w);
  EXPECT_EQ(3u, k);
  EXPECT_EQ(std::string("a\xE9z\0", 4), S(out, 4));
  const unsigned char le[] = {'a', 0, 0xE9, 0, 'z', 0};
  EXPECT_EQ(S(le, 6), S(raw + 1, 6));  // left swapped

  // Truncated: consumed counts the units that went through.
  unsigned short src[] = {'a', 'b', 'c', 'd'};
  // The bulk rule again: the target is filled to the last byte with "ab", without a terminator,
  // and consumed tells where to go on.
  ASSERT_EQ(1, uxUCS2ToAnsi(out, 2, src, 4, &w, &k, latin1(), 0));
  EXPECT_EQ(2u, w);
  EXPECT_EQ(2u, k);
}

// Size 4 is exactly "aéc" and its zero, so it succeeds; size 3 gives up the c for the terminator.
// The length -1 makes the call look for the zero unit at the end of src, and it must do so at an
// odd address as well.
TEST_F(ConvertTest, UCS2ToAnsiRequiredLength) {
  unsigned short src[] = {'a', 0xE9, 'c', 0};
  struct Case {
    ZUSIZE_T size;
    int result;
    std::string out;
  } cases[] = {{4, 0, std::string("a\xE9" "c\0", 4)}, {3, 1, std::string("a\xE9\0", 3)}, {8, 0, std::string("a\xE9" "c\0", 4)}};
  for (const Case& c : cases) {
    for (int odd = 0; odd < 2; odd++) {
      alignas(8) unsigned char raw[16];
      memcpy(raw + odd, src, sizeof src);
      unsigned char out[8];
      memset(out, kFill, sizeof out);
      ZUSIZE_T w = 0;
      EXPECT_EQ(c.result, uxUCS2ToAnsi(out, c.size, reinterpret_cast<unsigned short*>(raw + odd), -1, &w,
                                       latin1(), 0))
          << c.size << " odd " << odd;
      EXPECT_EQ(3u, w);
      EXPECT_EQ(c.out, S(out, c.out.size())) << c.size << " odd " << odd;
    }
  }
}

TEST_F(ConvertTest, AnsiToUCS2BothShapes) {
  unsigned short out[8];
  ZUSIZE_T w = 0, k = 0;
  // Sizes and written count units. The swap turns 0x0061 into 0x6100 and 0x00E9 into 0xE900, and
  // the terminator looks the same either way.
  ASSERT_EQ(0, uxAnsiToUCS2(out, 8, U("a\xE9"), 2, &w, &k, latin1(), 1));
  EXPECT_EQ(2u, w);
  EXPECT_EQ(2u, k);
  EXPECT_EQ(0x6100, out[0]);
  EXPECT_EQ(0xE900, out[1]);
  EXPECT_EQ(0, out[2]);
  ASSERT_EQ(1, uxAnsiToUCS2(out, 1, U("a\xE9"), 2, &w, &k, latin1(), 0));
  EXPECT_EQ(1u, w);

  // Required length: room for the terminator, length of the whole source.
  memset(out, 0xEE, sizeof out);
  // Size 2 leaves one unit for text and one for the zero, while the length reported is that of the
  // whole source, 3. The third unit of the buffer must still hold the marker.
  ASSERT_EQ(1, uxAnsiToUCS2(out, 2, U("abc"), -1, &w, latin1(), 0));
  EXPECT_EQ(3u, w);
  EXPECT_EQ('a', out[0]);
  EXPECT_EQ(0, out[1]);
  EXPECT_EQ(0xEEEE, out[2]);
  ASSERT_EQ(0, uxAnsiToUCS2(out, 4, U("abc"), 3, &w, latin1(), 1));
  EXPECT_EQ(3u, w);
  EXPECT_EQ(0x6300, out[2]);
  EXPECT_EQ(0, out[3]);
}

// The required-length members clear the end of the target beforehand: never
// a byte before it, whatever the size.
TEST_F(ConvertTest, RequiredLengthNeverWritesBeforeTheTarget) {
  // Sizes 0 to 4 are all too small for six characters, so every call has to truncate. At the
  // smallest sizes, clearing a fixed stretch back from the end of the target would reach the eight
  // marker bytes in front of it.
  for (ZUSIZE_T size = 0; size < 5; size++) {
    alignas(8) unsigned char guard[32];
    memset(guard, kFill, sizeof guard);
    unsigned char* t8 = guard + 8;
    unsigned short* t16 = reinterpret_cast<unsigned short*>(guard + 8);
    unsigned short src[] = {'x', 'y', 'z', 'w', 'v', 'u', 0};
    ZUSIZE_T w = 0;
    // With size 0 this first call also gets a null target; the next one repeats it with a real
    // pointer and the same size.
    uxUCS2ToAnsi(size ? t8 : nullptr, size, src, 6, &w, open("UTF-8"), 0);
    EXPECT_EQ(6u, w);
    uxUCS2ToAnsi(t8, size, src, 6, &w, open("UTF-8"), 0);
    uxUTF16ToUTF8ReqLen(t8, size, src, 6, &w, 0);
    EXPECT_EQ(6u, w);
    uxUTF8ToUTF16ReqLen(t16, size, U("abcdef"), 6, &w, 0);
    EXPECT_EQ(6u, w);
    uxAnsiToUCS2(t16, size, U("abcdef"), 6, &w, latin1(), 0);
    EXPECT_EQ(6u, w);
    for (int i = 0; i < 8; i++) EXPECT_EQ(kFill, guard[i]) << "size " << size << " byte " << i;
    // The bound is that of the 16-bit targets, 2 * size bytes. Byte targets end earlier, so writes
    // past their own end but below this bound do not show here.
    for (size_t i = 8 + 2 * size; i < sizeof guard; i++) EXPECT_EQ(kFill, guard[i]) << "size " << size << " byte " << i;
  }
}

// Every required-length member that writes UTF-16, with pairs at the cut
// point: only whole characters before the terminator, nothing of the cut one
// after it, the full length reported. Byte targets hold UTF-16LE.
TEST_F(ConvertTest, RequiredLengthKeepsPairsWholeIntoUTF16) {
  const std::vector<unsigned short> text = {'a', 0xD83D, 0xDE00, 0xD83D, 0xDE00, 'b'};
  // Cutting at 2 or 4 units would split a pair, so these lengths are missing from the list.
  const size_t wholeUpTo[] = {0, 1, 3, 5, 6};  // units of the whole-character prefixes
  const std::string u8text = std::string("a\xF0\x9F\x98\x80\xF0\x9F\x98\x80") + "b";
  UConverter* gb18030 = open("GB18030");
  std::string gb(32, '\0');
  UErrorCode e = U_ZERO_ERROR;
  gb.resize(
      static_cast<size_t>(ucnv_fromUChars(gb18030, &gb[0], 32, text.data(), static_cast<int32_t>(text.size()), &e)));
  ASSERT_TRUE(U_SUCCESS(e));
  UConverter* le = open("UTF-16LE");

  // Describes how to call one member and how to read its target. The bytes flag decides the
  // meaning of both size and written: "a", two pairs and "b" are 6 units or 12 bytes.
  struct Member {
    const char* name;
    bool bytes;    // size in bytes, else in units
    bool swapped;  // the target comes back in the other byte order
    bool oneByteTerminator;
    std::function<int(unsigned short* target, ZUSIZE_T size, ZUSIZE_T* written)> run;
  };
  // The pointer returned points into raw, so the caller's array has to outlive the conversion
  // call.
  auto src16 = [&](unsigned char* raw, int odd) {
    memcpy(raw + odd, text.data(), text.size() * 2);
    return reinterpret_cast<unsigned short*>(raw + odd);
  };
  const Member members[] = {
      {"uxUTF8ToUTF16ReqLen", false, false, false,
       [&](unsigned short* t, ZUSIZE_T n, ZUSIZE_T* w) {
         return uxUTF8ToUTF16ReqLen(t, n, U(u8text.c_str()), static_cast<ZUSSIZE_T>(u8text.size()), w, 0);
       }},
      {"uxUTF8ToUTF16ReqLen swap", false, true, false,
       [&](unsigned short* t, ZUSIZE_T n, ZUSIZE_T* w) {
         return uxUTF8ToUTF16ReqLen(t, n, U(u8text.c_str()), -1, w, 1);
       }},
      {"uxAnsiToUCS2 UTF-8", false, false, false,
       [&](unsigned short* t, ZUSIZE_T n, ZUSIZE_T* w) {
         return uxAnsiToUCS2(t, n, U(u8text.c_str()), static_cast<ZUSSIZE_T>(u8text.size()), w, utf8(), 0);
       }},
      {"uxAnsiToUCS2 GB18030 swap", false, true, false,
       [&](unsigned short* t, ZUSIZE_T n, ZUSIZE_T* w) {
         return uxAnsiToUCS2(t, n, U(gb.c_str()), static_cast<ZUSSIZE_T>(gb.size()), w, gb18030, 1);
       }},
      {"uxUCS2ToAnsi UTF-16LE", true, false, false,
       [&](unsigned short* t, ZUSIZE_T n, ZUSIZE_T* w) {
         alignas(8) unsigned char raw[32];
         return uxUCS2ToAnsi(reinterpret_cast<unsigned char*>(t), n, src16(raw, 0), 6, w, le, 0);
       }},
      {"uxUCS2ToAnsi UTF-16LE odd source", true, false, false,
       [&](unsigned short* t, ZUSIZE_T n, ZUSIZE_T* w) {
         // Zeroed because the length is passed as -1: the text fills bytes 1 to 12, and the zero
         // unit that ends it is at 13 and 14.
         alignas(8) unsigned char raw[32] = {};
         return uxUCS2ToAnsi(reinterpret_cast<unsigned char*>(t), n, src16(raw, 1), -1, w, le, 0);
       }},
      {"uxCpgToCpg UTF-8 to UTF-16LE", true, false, false,
       [&](unsigned short* t, ZUSIZE_T n, ZUSIZE_T* w) {
         return uxCpgToCpg(reinterpret_cast<unsigned char*>(t), n, U(u8text.c_str()),
                           static_cast<ZUSIZE_T>(u8text.size()), w, utf8(), le);
       }},
      // Its terminator is one byte whatever the code page.
      {"uxUTF8ToAnsi to UTF-16LE", true, false, true,
       [&](unsigned short* t, ZUSIZE_T n, ZUSIZE_T* w) {
         return uxUTF8ToAnsi(reinterpret_cast<unsigned char*>(t), n, U(u8text.c_str()),
                             static_cast<ZUSIZE_T>(u8text.size()), w, le, utf8());
       }},
  };
  for (const Member& m : members) {
    // From room for the terminator alone up to all six units and the terminator. Only the last
    // size, 7, can succeed.
    for (size_t units = 1; units <= 7; units++) {
      alignas(8) unsigned char buf[32];
      memset(buf, kFill, sizeof buf);
      ZUSIZE_T size = static_cast<ZUSIZE_T>(m.bytes ? 2 * units : units), w = 99;
      int result = m.run(reinterpret_cast<unsigned short*>(buf), size, &w);
      // Finds the longest prefix of whole characters that still leaves a unit free. With 3 units
      // two are left for text, and since the pair after "a" needs three, fit is 1; with 4 units it
      // is 3.
      size_t fit = 0;
      for (size_t b : wholeUpTo)
        if (b <= units - 1) fit = b;  // one unit stays for the terminator
      EXPECT_EQ(fit < text.size() ? 1 : 0, result) << m.name << " size " << size;
      EXPECT_EQ(m.bytes ? 2 * text.size() : text.size(), w) << m.name << " size " << size;
      std::vector<unsigned short> got;
      for (size_t i = 0; i < fit; i++) {
        // The units are put together from bytes, low byte first, so byte targets and 16-bit
        // targets are checked in the same way. Members that swap have the two bytes exchanged
        // first.
        unsigned char lo = buf[2 * i], hi = buf[2 * i + 1];
        if (m.swapped) std::swap(lo, hi);
        got.push_back(static_cast<unsigned short>(lo | hi << 8));
      }
      EXPECT_EQ(std::vector<unsigned short>(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(fit)), got)
          << m.name << " size " << size;
      const size_t end = 2 * units, term = 2 * fit + (m.oneByteTerminator ? 1 : 2);
      for (size_t i = 2 * fit; i < term; i++) EXPECT_EQ(0, buf[i]) << m.name << " size " << size << " byte " << i;
      // Between the terminator and the end a member may have cleared the bytes or left them alone.
      // Anything else would be a remnant of the character that was cut, such as D83D without its
      // partner.
      for (size_t i = term; i < end; i++)
        EXPECT_TRUE(buf[i] == 0 || buf[i] == kFill) << m.name << " size " << size << " byte " << i;
      for (size_t i = end; i < sizeof buf; i++) EXPECT_EQ(kFill, buf[i]) << m.name << " size " << size << " byte " << i;
    }
  }
}

// An output that fills the target exactly gets one answer per member,
// whatever the text: the bulk members with a converter have converted it all
// (0, no terminator), as their ASCII shortcut says; the one-call UTF members
// and the required-length members, which need room for a terminator, say 1.
TEST_F(ConvertTest, ExactFitAnswersBySituationNotByText) {
  enum Form { L1, U8, U16 };
  // Enough for Latin-1, where a character needs at most two bytes. For 0xE9 the upper bits give C0
  // | 3 = C3 and the lower six give 80 | 29 = A9 in hex.
  auto utf8Of = [](const std::string& latin) {
    std::string out;
    for (unsigned char b : latin) {
      if (b < 0x80) {
        out += static_cast<char>(b);
      } else {
        out += static_cast<char>(0xC0 | b >> 6);
        out += static_cast<char>(0x80 | (b & 0x3F));
      }
    }
    return out;
  };
  // Latin-1 values are the first 256 code points, so widening the byte already gives the UTF-16
  // unit.
  auto unitsOf = [](const std::string& latin) {
    std::vector<unsigned short> out;
    for (unsigned char b : latin) out.push_back(b);
    return out;
  };
  // The text in the given form, as bytes (UTF-16 in the machine's order).
  auto inForm = [&](Form f, const std::string& latin) {
    if (f == L1) return latin;
    if (f == U8) return utf8Of(latin);
    std::vector<unsigned short> u = unitsOf(latin);
    return std::string(reinterpret_cast<const char*>(u.data()), 2 * u.size());
  };
  using Run = std::function<int(unsigned char*, ZUSIZE_T, unsigned char*, ZUSIZE_T, ZUSIZE_T*)>;
  // exactFit is the result expected when the target has room for the text but not for a
  // terminator: 0 for the five bulk members at the top of the table, 1 for the rest.
  struct Member {
    const char* name;
    Form from, to;
    int exactFit;
    Run run;  // (target, size, source, source length in its units, &written)
  };
  auto u16 = [](unsigned char* p) { return reinterpret_cast<unsigned short*>(p); };
  // The lambdas capture k by reference just to select the bulk overloads; its value is not checked
  // in this test.
  ZUSIZE_T k = 0;  // consumed, for the bulk members
  const Member members[] = {
      {"uxAnsiToUTF8 bulk", L1, U8, 0,
       [&](auto t, auto n, auto s, auto len, auto w) { return uxAnsiToUTF8(t, n, s, len, w, &k, latin1(), utf8()); }},
      {"uxUTF8ToAnsi bulk", U8, L1, 0,
       [&](auto t, auto n, auto s, auto len, auto w) { return uxUTF8ToAnsi(t, n, s, len, w, &k, latin1(), utf8()); }},
      {"uxCpgToCpg bulk", L1, U8, 0,
       [&](auto t, auto n, auto s, auto len, auto w) { return uxCpgToCpg(t, n, s, len, w, &k, latin1(), utf8()); }},
      {"uxUCS2ToAnsi bulk", U16, L1, 0,
       [&](auto t, auto n, auto s, auto len, auto w) { return uxUCS2ToAnsi(t, n, u16(s), len, w, &k, latin1(), 0); }},
      {"uxAnsiToUCS2 bulk", L1, U16, 0,
       [&](auto t, auto n, auto s, auto len, auto w) { return uxAnsiToUCS2(u16(t), n, s, len, w, &k, latin1(), 0); }},
      {"uxUTF16ToUTF8", U16, U8, 1,
       [&](auto t, auto n, auto s, auto len, auto w) {
         return uxUTF16ToUTF8(t, n, u16(s), static_cast<ZUSSIZE_T>(len), w, 0);
       }},
      {"uxUTF8ToUTF16", U8, U16, 1,
       [&](auto t, auto n, auto s, auto len, auto w) {
         return uxUTF8ToUTF16(u16(t), n, s, static_cast<ZUSSIZE_T>(len), w, 0);
       }},
      {"uxAnsiToUTF8", L1, U8, 1,
       [&](auto t, auto n, auto s, auto len, auto w) { return uxAnsiToUTF8(t, n, s, len, w, latin1(), utf8()); }},
      {"uxUTF8ToAnsi", U8, L1, 1,
       [&](auto t, auto n, auto s, auto len, auto w) { return uxUTF8ToAnsi(t, n, s, len, w, latin1(), utf8()); }},
      {"uxCpgToCpg", L1, U8, 1,
       [&](auto t, auto n, auto s, auto len, auto w) { return uxCpgToCpg(t, n, s, len, w, latin1(), utf8()); }},
      {"uxUCS2ToAnsi", U16, L1, 1,
       [&](auto t, auto n, auto s, auto len, auto w) {
         return uxUCS2ToAnsi(t, n, u16(s), static_cast<ZUSSIZE_T>(len), w, latin1(), 0);
       }},
      {"uxAnsiToUCS2", L1, U16, 1,
       [&](auto t, auto n, auto s, auto len, auto w) {
         return uxAnsiToUCS2(u16(t), n, s, static_cast<ZUSSIZE_T>(len), w, latin1(), 0);
       }},
      {"uxUTF16ToUTF8ReqLen", U16, U8, 1,
       [&](auto t, auto n, auto s, auto len, auto w) {
         return uxUTF16ToUTF8ReqLen(t, n, u16(s), static_cast<ZUSSIZE_T>(len), w, 0);
       }},
      {"uxUTF8ToUTF16ReqLen", U8, U16, 1,
       [&](auto t, auto n, auto s, auto len, auto w) {
         return uxUTF8ToUTF16ReqLen(u16(t), n, s, static_cast<ZUSSIZE_T>(len), w, 0);
       }},
  };
  enum Room { kExact, kOneShort, kRoomy };
  for (const Member& m : members) {
    // The first text can go by the ASCII shortcut, the second has to go through the converter. The
    // answers must be the same for both.
    for (const char* latin : {"abc", "ab\xE9"}) {
      const std::string source = inForm(m.from, latin), expect = inForm(m.to, latin);
      const size_t unit = m.to == U16 ? 2 : 1;
      // Counted in the target's own units: "ab\xE9" needs 4 in UTF-8 but 3 in Latin-1 or UTF-16.
      // The three sizes tried for UTF-8 are therefore 4, 3 and 6.
      const ZUSIZE_T need = static_cast<ZUSIZE_T>(expect.size() / unit);
      for (Room room : {kExact, kOneShort, kRoomy}) {
        const ZUSIZE_T size = room == kExact ? need : room == kOneShort ? need - 1 : need + 2;
        alignas(8) unsigned char src[16], out[16];
        memcpy(src, source.data(), source.size());
        memset(out, kFill, sizeof out);
        ZUSIZE_T w = 99;
        int result = m.run(out, size, src, static_cast<ZUSIZE_T>(source.size() / (m.from == U16 ? 2 : 1)), &w);
        const std::string at = std::string(m.name) + " \"" + latin + "\" size " + std::to_string(size);
        EXPECT_EQ(room == kExact ? m.exactFit : room == kOneShort ? 1 : 0, result) << at;
        for (size_t i = size * unit; i < sizeof out; i++) EXPECT_EQ(kFill, out[i]) << at << " byte " << i;
        // One short, the members rightly differ: the bulk ones report what they wrote, the
        // required-length ones what the whole text needs. Only the result and the bytes beyond the
        // target are compared.
        if (room == kOneShort) continue;
        EXPECT_EQ(need, w) << at;
        // With result 1 the contents are not compared, since a member may have given up its last
        // character for the terminator.
        if (result == 0) {
          EXPECT_EQ(expect, S(out, expect.size())) << at;
          if (room == kRoomy) {
            for (size_t i = 0; i < unit; i++) EXPECT_EQ(0, out[expect.size() + i]) << at;
          }
        }
      }
    }
  }
}

TEST_F(ConvertTest, UTF16ToUTF8) {
  unsigned short src[] = {'a', 0xE9, 0xD83D, 0xDE00, 0};
  unsigned char out[16];
  ZUSIZE_T w = 0;
  // Exactly full: truncated, written equal to size.
  EXPECT_EQ(1, uxUTF16ToUTF8(out, 7, src, 4, &w, 0));
  EXPECT_EQ(7u, w);
  // A negative length other than -1 also means that the source ends at its zero unit. The
  // resumable functions are stricter and refuse -2.
  EXPECT_EQ(0, uxUTF16ToUTF8(out, 8, src, -3, &w, 0));
  EXPECT_EQ(std::string("a\xC3\xA9\xF0\x9F\x98\x80\0", 8), S(out, 8));
  EXPECT_EQ(1, uxUTF16ToUTF8(out, 3, src, -1, &w, 0));
  EXPECT_EQ(7u, w);  // required length
  EXPECT_EQ(4, uxUTF16ToUTF8(out, 0, src, -1, &w, 0));
  unsigned short lone[] = {'a', 0xD800, 'b'};
  // A lone surrogate makes the call fail with 4, where uxUCS2ToAnsi puts in a substitute and goes
  // on.
  EXPECT_EQ(4, uxUTF16ToUTF8(out, 8, lone, 3, &w, 0));

  // Odd address, swapped, NUL-terminated; and a long one that needs the heap copy.
  alignas(8) unsigned char raw[16] = {};
  const unsigned char be[] = {0, 'h', 0, 0xE9, 0, 0};
  memcpy(raw + 1, be, sizeof be);
  ASSERT_EQ(0, uxUTF16ToUTF8(out, 8, reinterpret_cast<unsigned short*>(raw + 1), -1, &w, 1));
  EXPECT_EQ("h\xC3\xA9", S(out, w));
  // The units start at byte 1, so the 5000 of them end at byte 10000, and the low byte of each is
  // the one set to q. The target has one byte more than the text for the terminator.
  std::vector<unsigned char> big(2 * 5000 + 2, 0);
  for (int i = 0; i < 5000; i++) big[1 + 2 * i] = 'q';
  std::vector<unsigned char> bigOut(5001);
  ASSERT_EQ(0, uxUTF16ToUTF8(bigOut.data(), 5001, reinterpret_cast<unsigned short*>(big.data() + 1), 5000, &w, 0));
  EXPECT_EQ(5000u, w);
  EXPECT_EQ(std::string(5000, 'q'), S(bigOut.data(), w));
}

TEST_F(ConvertTest, UTF16ToUTF8ReqLenKeepsTerminatorRoom) {
  unsigned short src[] = {'a', 'b', 'c'};
  unsigned char out[8];
  memset(out, kFill, sizeof out);
  ZUSIZE_T w = 0;
  EXPECT_EQ(0, uxUTF16ToUTF8ReqLen(out, 4, src, 3, &w, 0));
  EXPECT_EQ(std::string("abc\0", 4), S(out, 4));
  // All three letters would fit, but the last place is kept for the zero: the target holds "ab",
  // the length says 3 and the result is 1.
  EXPECT_EQ(1, uxUTF16ToUTF8ReqLen(out, 3, src, 3, &w, 0));
  EXPECT_EQ(3u, w);
  EXPECT_EQ(std::string("ab\0", 3), S(out, 3));
}

TEST_F(ConvertTest, UTF8ToUTF16SwapsWhatFits) {
  unsigned short out[4] = {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
  ZUSIZE_T w = 0;
  // Truncation does not stop the swap: the two units that fit come back in the other byte order,
  // the third is left alone, and written gives the full length of 3.
  EXPECT_EQ(1, uxUTF8ToUTF16(out, 2, U("ab\xC3\xA9"), -3, &w, 1));
  EXPECT_EQ(3u, w);
  EXPECT_EQ(0x6100, out[0]);
  EXPECT_EQ(0x6200, out[1]);
  EXPECT_EQ(0xEEEE, out[2]);
  EXPECT_EQ(1, uxUTF8ToUTF16(out, 3, U("ab\xC3\xA9"), 4, &w, 0));  // exactly full
  EXPECT_EQ(0, uxUTF8ToUTF16(out, 4, U("ab\xC3\xA9"), 4, &w, 0));
  EXPECT_EQ(0xE9, out[2]);
  EXPECT_EQ(0, out[3]);
  // FF cannot occur in UTF-8, so the call is refused with 4 instead of writing a substitute.
  EXPECT_EQ(4, uxUTF8ToUTF16(out, 4, U("a\xFF"), 2, &w, 0));
  // Required length: exactly the needed room plus the terminator is success.
  EXPECT_EQ(0, uxUTF8ToUTF16ReqLen(out, 4, U("ab\xC3\xA9"), -1, &w, 1));
  EXPECT_EQ(3u, w);
  EXPECT_EQ(0xE900, out[2]);
  EXPECT_EQ(0, out[3]);
  // Size 3 has room for the three characters but not for the zero, so the é gives way to it and
  // the result changes to 1.
  EXPECT_EQ(1, uxUTF8ToUTF16ReqLen(out, 3, U("ab\xC3\xA9"), -1, &w, 0));
  EXPECT_EQ(3u, w);
  EXPECT_EQ(0, out[2]);
}

TEST_F(ConvertTest, ResumableUTF8ToUTF16) {
  // The status decides what a caller may do next. After a cut sequence the function still returns
  // the target, and the source pointer rests on the first byte of the incomplete character, so the
  // caller can add the missing bytes and continue. Malformed input returns null, with the source
  // pointer at the offending byte.
  struct Case {
    const char* in;
    int32_t length;
    int32_t size;
    UErrorCode status;
    // Counts the units the whole input needs, even past the end of the target. For "abcd" into 2
    // units it is 4, while both pointers have moved by 2.
    int32_t written;
    int32_t taken;  // bytes the source pointer moved
    bool returns;
    int32_t put = -1;  // units the target pointer moved; -1: min(written, size)
  } cases[] = {
      {"a\xC3\xA9", 3, 8, U_ZERO_ERROR, 2, 3, true},
      {"a\xC3\xA9", -1, 2, U_STRING_NOT_TERMINATED_WARNING, 2, 3, true},
      {"ab\xE2\x82", 4, 8, U_TRUNCATED_CHAR_FOUND, 2, 2, true},     // cut: resume at E2
      {"ab\xE2\x82", -1, 8, U_TRUNCATED_CHAR_FOUND, 2, 2, true},    // cut by the zero byte
      {"abcd", 4, 2, U_BUFFER_OVERFLOW_ERROR, 4, 2, true},          // counts on
      {"a\xF0\x9F\x98\x80", 5, 2, U_BUFFER_OVERFLOW_ERROR, 3, 1, true, 1},  // a pair is not split
      {"a\xED\xA0\x80", 4, 8, U_INVALID_CHAR_FOUND, 1, 1, false},   // surrogate
      {"a\xC0\xAF", 3, 8, U_INVALID_CHAR_FOUND, 1, 1, false},       // overlong
      {"a\x80", 2, 8, U_INVALID_CHAR_FOUND, 1, 1, false},
  };
  for (const Case& c : cases) {
    unsigned short buf[8];
    unsigned short* t = buf;
    const unsigned char* s = U(c.in);
    int32_t w = -1;
    UErrorCode st = U_ZERO_ERROR;
    // Target and source go in by address because both are moved forward; the return value is the
    // start of the target as it was before the call.
    unsigned short* r = ConvUTF8ToUTF16(&t, c.size, &w, &s, c.length, &st);
    EXPECT_EQ(c.status, st) << c.in;
    EXPECT_EQ(c.returns ? buf : nullptr, r) << c.in;
    EXPECT_EQ(c.written, w) << c.in;
    EXPECT_EQ(c.taken, s - U(c.in)) << c.in;
    EXPECT_EQ(c.put >= 0 ? c.put : std::min(c.written, c.size), t - buf) << c.in;
  }
  // A held error, and bad arguments.
  unsigned short buf[4];
  unsigned short* t = buf;
  const unsigned char* s = U("a");
  UErrorCode st = U_INVALID_CHAR_FOUND;
  // A status that already holds a failure is kept as it is and nothing is converted, so several
  // calls can be chained and checked once at the end.
  EXPECT_EQ(nullptr, ConvUTF8ToUTF16(&t, 4, nullptr, &s, 1, &st));
  EXPECT_EQ(U_INVALID_CHAR_FOUND, st);
  st = U_ZERO_ERROR;
  EXPECT_EQ(nullptr, ConvUTF8ToUTF16(&t, 4, nullptr, &s, -2, &st));
  EXPECT_EQ(U_ILLEGAL_ARGUMENT_ERROR, st);
  st = U_ZERO_ERROR;
  unsigned short* none = nullptr;
  EXPECT_EQ(nullptr, ConvUTF8ToUTF16(&none, 4, nullptr, &s, 1, &st));
  EXPECT_EQ(U_ILLEGAL_ARGUMENT_ERROR, st);
}

TEST_F(ConvertTest, ResumableUTF16ToUTF8) {
  unsigned short good[] = {'a', 0xE9, 0xD83D, 0xDE00, 0};
  unsigned char buf[16];
  unsigned char* t = buf;
  const unsigned short* s = good;
  int32_t w = 0;
  UErrorCode st = U_ZERO_ERROR;
  EXPECT_EQ(buf, ConvUTF16ToUTF8(&t, 16, &w, &s, -1, &st));
  EXPECT_EQ(U_ZERO_ERROR, st);
  EXPECT_EQ(7, w);
  EXPECT_EQ(std::string("a\xC3\xA9\xF0\x9F\x98\x80\0", 8), S(buf, 8));
  // The source pointer stops on the zero unit and not behind it, and the terminator in the target
  // is not counted in the 7 bytes.
  EXPECT_EQ(good + 4, s);

  t = buf;
  s = good;
  st = U_ZERO_ERROR;
  // "aé" takes 3 bytes and the next character needs 4, so one byte of the target stays unused.
  // Both pointers stop before that character, while the count goes on to 7.
  EXPECT_EQ(buf, ConvUTF16ToUTF8(&t, 4, &w, &s, 4, &st));
  EXPECT_EQ(U_BUFFER_OVERFLOW_ERROR, st);
  EXPECT_EQ(7, w);
  EXPECT_EQ(buf + 3, t);  // the 4-byte character is not split
  EXPECT_EQ(good + 2, s);

  // A leading surrogate at the end of the input is an error, like a trailing one at the start.
  // Unlike a cut UTF-8 sequence it cannot be resumed, so a caller that feeds text in pieces must
  // not split a pair.
  unsigned short lead[] = {'a', 0xD83D};
  unsigned short trail[] = {0xDE00, 'a'};
  for (unsigned short* bad : {lead, trail}) {
    t = buf;
    s = bad;
    st = U_ZERO_ERROR;
    EXPECT_EQ(nullptr, ConvUTF16ToUTF8(&t, 16, &w, &s, 2, &st));
    EXPECT_EQ(U_INVALID_CHAR_FOUND, st);
  }
}

TEST_F(ConvertTest, SwapAtEveryAlignmentAndLength) {
  alignas(8) unsigned char src[64], dst[64];
  // The values 1 to 64 are distinct and not zero, so a misplaced byte, or one written past the end
  // into the zeroed target, is recognised.
  for (int i = 0; i < 64; i++) src[i] = static_cast<unsigned char>(i + 1);
  for (int so = 0; so < 4; so++)
    for (int dOff = 0; dOff < 4; dOff++)
      for (ZUSIZE_T n = 0; n < 20; n++) {
        memset(dst, 0, sizeof dst);
        uxUCS2Swap(reinterpret_cast<unsigned short*>(dst + dOff), reinterpret_cast<unsigned short*>(src + so), n);
        for (ZUSIZE_T i = 0; i < n; i++) {
          ASSERT_EQ(src[so + 2 * i + 1], dst[dOff + 2 * i]) << so << dOff << " n " << n;
          ASSERT_EQ(src[so + 2 * i], dst[dOff + 2 * i + 1]);
        }
        ASSERT_EQ(0, dst[dOff + 2 * n]);
      }
  unsigned short inPlace[] = {0x1234, 0xABCD, 0x00FF, 0x0102, 0x0304};
  // Source and target may be the same buffer. The odd count leaves a single unit at the end, which
  // the last check covers.
  uxUCS2Swap(inPlace, inPlace, 5);
  EXPECT_EQ(0x3412, inPlace[0]);
  EXPECT_EQ(0x0403, inPlace[4]);
}

TEST_F(ConvertTest, CodePointPacking) {
  // Both functions take a code point, whatever their names say, and pack the encoded form with its
  // first unit in the lowest bits. U+10000 is D800 DC00 and gives DC00D800; values above 10FFFF
  // give 0.
  EXPECT_EQ(0x41u, UTF16CharFromUTF8Char(0x41));
  EXPECT_EQ(0xFFFFu, UTF16CharFromUTF8Char(0xFFFF));
  EXPECT_EQ(0xDC00D800u, UTF16CharFromUTF8Char(0x10000));
  EXPECT_EQ(0xDFFFDBFFu, UTF16CharFromUTF8Char(0x10FFFF));
  EXPECT_EQ(0u, UTF16CharFromUTF8Char(0x110000));
  EXPECT_EQ(0x7Fu, UTF8CharFromUTF16Char(0x7F));
  // é is C3 A9 in UTF-8, so the first byte, C3, is the lowest one of A9C3. Stored on a
  // little-endian machine the bytes lie in the right order.
  EXPECT_EQ(0xA9C3u, UTF8CharFromUTF16Char(0xE9));
  EXPECT_EQ(0xAC82E2u, UTF8CharFromUTF16Char(0x20AC));
  EXPECT_EQ(0x80989FF0u, UTF8CharFromUTF16Char(0x1F600));
  // The values sit on either side of the points where the length changes. The function returns the
  // position behind the last byte written, and four bytes are the most it needs.
  struct Case {
    uint32_t cp;
    size_t len;
  } cases[] = {{0x7F, 1}, {0x80, 2}, {0x7FF, 2}, {0x800, 3}, {0xFFFF, 3}, {0x10000, 4}};
  for (const Case& c : cases) {
    unsigned char b[4];
    EXPECT_EQ(b + c.len, uxAppendUTF8(b, c.cp)) << c.cp;
  }
}

// The conversion works in place, so a letter is replaced only when its upper form takes as many
// bytes. Broken sequences pass unchanged, and an ASCII letter after a lone lead byte is still
// converted.
TEST_F(ConvertTest, UTF8UpperKeepsLength) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc", "ABC"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},  // é -> É
      {"\xC3\x9F", "\xC3\x9F"},                    // sharp s has no single upper form
      {"\xC4\xB1x", "\xC4\xB1X"},                  // dotless i: I is shorter, kept
      {"\xC5\xBF", "\xC5\xBF"},                    // long s: S is shorter, kept
      {"\xE1\xBA\xA1", "\xE1\xBA\xA0"},            // ạ -> Ạ
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},    // Deseret
      {"\xC3", "\xC3"},                            // cut at the end
      {"\xC3z", "\xC3Z"},                          // lead without its continuation
      {"\xB5\xE9", "\xB5\xE9"},                    // stray bytes stay
  };
  for (const Case& c : cases) {
    // The # stands directly behind the given length, so a change past the end shows. The second
    // overload gets no length and stops at the terminating zero.
    std::string buf = c.in + "#";
    uxUTF8Upper(reinterpret_cast<unsigned char*>(&buf[0]), static_cast<ZUSIZE_T>(c.in.size()));
    EXPECT_EQ(c.out + "#", buf) << c.in;
    std::string nt = c.in;
    uxUTF8Upper(reinterpret_cast<unsigned char*>(&nt[0]));
    EXPECT_EQ(c.out, nt);
  }
}

TEST_F(ConvertTest, LengthAndCopyHelpers) {
  unsigned short w[] = {'a', 'b', 0};
  EXPECT_EQ(2u, uxUCS2Len(w));
  EXPECT_EQ(0u, uxUCS2Len(nullptr));
  EXPECT_EQ(3u, uxUnicodeLen(U("abc")));
  EXPECT_EQ(0u, uxUnicodeLen(nullptr));
  EXPECT_EQ(3u, uxAsciiLenOfUnicodeStr(U("abc")));
  EXPECT_EQ(3u, uxAsciiLenOfUnicodeStr(106, U("abc")));
  // When a length is passed as well, it is returned as it stands and the text is not measured: 7
  // for a text of three letters.
  EXPECT_EQ(7u, uxAsciiLenOfUnicodeStr(U("abc"), 7));
  EXPECT_EQ(7u, uxAsciiLenOfUnicodeStr(106, U("abc"), 7));

  unsigned char* dup = uxUnicodeDup(U("h\xC3\xA9"));
  ASSERT_NE(nullptr, dup);
  // The copy ends with two zero bytes, not one. It belongs to the caller, who releases it with
  // ramFree.
  EXPECT_EQ(std::string("h\xC3\xA9\0\0", 5), S(dup, 5));
  ramFree(dup);

  unsigned char out[4] = {kFill, kFill, kFill, kFill};
  // Returns the number of bytes copied and writes no terminator, so the third byte keeps its
  // marker. A caller that needs a terminated string has to add the zero.
  EXPECT_EQ(2u, uxUnicodeCopy(out, U("xy")));
  EXPECT_EQ(std::string("xy\xEE"), S(out, 3));
  EXPECT_EQ(0u, uxUnicodeCopy(nullptr, U("xy")));
  EXPECT_EQ(0u, uxUnicodeCopy(out, U("")));

  // Makes the allocation inside uxUnicodeDup fail. The caller gets null, and the failure also
  // stays pending in the error state, where it can be picked up later.
  zuAllocSeam::failAfter(0);
  EXPECT_EQ(nullptr, uxUnicodeDup(U("abc")));
  zuAllocSeam::reset();
  EXPECT_TRUE(errors().isMemoryPending());
}
