#include "zustrcmp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testlocales.h"
#include "zumemory.h"
#include "zutestenv.h"

namespace {
class StrCmpTest : public ZuTestEnv {};

ZUSIZE_T len8(const char* s) { return static_cast<ZUSIZE_T>(strlen(s)); }

int like8(const char* text, const char* pattern, unsigned exact = 1, unsigned keepBlanks = 0, zuCPType cp = zuCPLocale) {
  return strLike(U(text), U(pattern), '%', '_', '\\', exact, keepBlanks, cp);
}

int like16(const std::u16string& text, const std::u16string& pattern, unsigned exact = 1, unsigned keepBlanks = 0) {
  return strLike(W(text), static_cast<ZUSIZE_T>(text.size()), W(pattern), static_cast<ZUSIZE_T>(pattern.size()), '%',
                 '_', '\\', exact, keepBlanks);
}

// Big-endian image of a double.
struct BE {
  unsigned char b[8];
  explicit BE(double d) {
    unsigned char le[8];
    memcpy(le, &d, 8);
    for (int i = 0; i < 8; i++) b[i] = le[7 - i];
  }
};

struct LikeCase {
  const char* text;
  const char* pattern;
  unsigned exact, keepBlanks;
  int expected;
};

TEST_F(StrCmpTest, LikeMatchesBothWidthsAlike) {
  const LikeCase cases[] = {
      {"", "%_", 1, 0, 0},        {"x", "%_", 1, 0, 1},      {"xyz", "%_", 1, 0, 1},   {"", "%", 1, 0, 1},
      {"", "%%", 1, 0, 1},        {"", "_", 1, 0, 0},        {"", "", 1, 0, 1},        {"a", "", 1, 0, 0},
      {"50%", "50\\%", 1, 0, 1},  {"500", "50\\%", 1, 0, 0}, {"_", "\\_", 1, 0, 1},    {"x", "\\_", 1, 0, 0},
      {"ab", "ab\\", 1, 0, 0},    {"abc", "abc", 1, 0, 1},   {"abc  ", "abc", 1, 0, 1}, {"abc  ", "abc", 1, 1, 0},
      {"abc", "abc \t", 1, 0, 1}, {"abc", "abc ", 1, 1, 0},  {"ABC", "a_c", 0, 0, 1},  {"ABC", "a_c", 1, 0, 0},
      {"abcd", "%b%d", 1, 0, 1},  {"aab", "%ab", 1, 0, 1},   {"abab", "%ab", 1, 0, 1}, {"abac", "%ab", 1, 0, 0},
      {"b", "a%", 1, 0, 0},       {"xyabc", "%a_c", 1, 0, 1}, {"xya", "%_a", 1, 0, 1},  {"a", "%__", 1, 0, 0},
      {"mississippi", "%iss%ppi", 1, 0, 1}, {"mississippi", "%iss%sip", 1, 0, 0}, {"a%b", "a\\%b", 1, 0, 1},
  };
  for (const LikeCase& c : cases) {
    EXPECT_EQ(like8(c.text, c.pattern, c.exact, c.keepBlanks), c.expected)
        << "'" << c.text << "' LIKE '" << c.pattern << "' exact " << c.exact << " keep " << c.keepBlanks;
    EXPECT_EQ(like16(u16(c.text), u16(c.pattern), c.exact, c.keepBlanks), c.expected)
        << "UTF-16 '" << c.text << "' LIKE '" << c.pattern << "'";
  }
}

TEST_F(StrCmpTest, LikeUtf16StepsOverSurrogatePairs) {
  const std::u16string text = u"a\U00010428b";  // a, Deseret small long i, b
  EXPECT_EQ(like16(text, u"a_b"), 1);
  EXPECT_EQ(like16(text, u"a__b"), 0);
  EXPECT_EQ(like16(text, u"%_b"), 1);
  EXPECT_EQ(like16(text, u"a%\U00010428b"), 1);
  // Case folding of a supplementary letter, and none with the exact flag.
  EXPECT_EQ(like16(text, u"A\U00010400B", 0), 1);
  EXPECT_EQ(like16(text, u"A\U00010400B", 1), 0);
  // A pair is never half-matched: its lead alone is a different character.
  EXPECT_EQ(like16(text.substr(0, 2), u"a_"), 1);
  // Trailing white space is any white space here (U+3000 included).
  EXPECT_EQ(like16(u"abc\u3000", u"abc"), 1);
}

TEST_F(StrCmpTest, LikeUtf8ComparesWholeCharacters) {
  // In UTF-8 text a single wildcard covers a two-byte character ...
  EXPECT_EQ(like8("caf\xC3\xA9", "caf_", 1, 0, zuCPUTF8), 1);
  EXPECT_EQ(like8("caf\xC3\xA9", "caf__", 1, 0, zuCPUTF8), 0);
  // ... while stepping by bytes (C locale) it takes two.
  EXPECT_EQ(like8("caf\xC3\xA9", "caf__", 1, 0, zuCPLocale), 1);
  // e-acute and e-grave share their first byte and still differ.
  EXPECT_EQ(like8("caf\xC3\xA8", "caf\xC3\xA9", 0, 0, zuCPUTF8), 0);
  EXPECT_EQ(like8("caf\xC3\xA9", "%\xC3\xA9", 0, 0, zuCPUTF8), 1);
}

TEST_F(StrCmpTest, CountedByteOrder) {
  struct {
    const char *a, *b;
    int expected;
  } cases[] = {{"ab", "abc", -1}, {"b", "abc", 1}, {"abc", "abc", 0}, {"", "", 0}, {"", "a", -1},
               {"\x80", "\x7F", 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(strCompare(U(c.a), len8(c.a), U(c.b), len8(c.b)), c.expected) << c.a << " / " << c.b;
    EXPECT_EQ(strCompare(U(c.b), len8(c.b), U(c.a), len8(c.a)), -c.expected) << c.b << " / " << c.a;
  }
  EXPECT_EQ(memCompareHuge("ab", "ac", 2), -1);
  EXPECT_EQ(memCompareHuge("ab", "ac", 0), 0);
  EXPECT_EQ(strCompareWithMaxLength(U("abcX"), U("abcY"), 3), 0);
  EXPECT_EQ(strCompareWithMaxLength(U("abcX"), U("abcY"), 4), -1);
}

TEST_F(StrCmpTest, Utf16UnitOrderAgainstCodePointOrder) {
  const unsigned short ffff[] = {0xFFFF, 0}, supp[] = {0xD800, 0xDC00, 0};
  // Units: 0xFFFF is above the lead surrogate; code points: U+FFFF is below U+10000.
  EXPECT_EQ(strCompare(ffff, supp), 1);
  EXPECT_EQ(strCompare(ffff, 1, supp), -1);
  EXPECT_EQ(strCompare(ffff, 1, supp, 2), -1);
  EXPECT_EQ(strCompare(supp, 2, ffff, 1), 1);
  EXPECT_EQ(strCompareIntl(ffff, supp), -1);
  const unsigned short hangul[] = {0xAC00, 0}, a[] = {'A', 0};
  EXPECT_EQ(strCompareIntl(hangul, a), 1);
  EXPECT_EQ(strCompareIntl(a, hangul), -1);
  // Prefixes and empty texts.
  const unsigned short ab[] = {'a', 'b', 0}, abc[] = {'a', 'b', 'c', 0};
  EXPECT_EQ(strCompare(ab, 2, abc), -1);
  EXPECT_EQ(strCompare(abc, 3, ab), 1);
  EXPECT_EQ(strCompare(ab, 2, ab), 0);
  EXPECT_EQ(strCompare(ab, 0, ab, 0), 0);
  EXPECT_EQ(strCompare(ab, 0, ab, 1), -1);
  // A lead surrogate that ends its text compares as if 0xDC00 followed.
  const unsigned short leadOnly[] = {0xD800}, e000[] = {0xE000};
  EXPECT_EQ(strCompare(leadOnly, 1, e000, 1), 1);
  EXPECT_EQ(strCompare(leadOnly, 1, supp, 2), 0);
}

TEST_F(StrCmpTest, Utf16Equality) {
  const unsigned short abc[] = {'a', 'b', 'c', 0}, ab[] = {'a', 'b', 0};
  EXPECT_EQ(strEqual(abc, abc), 1);
  EXPECT_EQ(strEqual(abc, ab), 0);
  EXPECT_EQ(strEqual(abc, 2, ab), 1);
  EXPECT_EQ(strEqual(abc, 2, abc), 0);  // the other goes on
  EXPECT_EQ(strEqual(ab, abc, 2), 1);
  EXPECT_EQ(strEqual(abc, ab, 2), 0);
  EXPECT_EQ(strEqual(abc, 0, ab + 2), 1);
  EXPECT_EQ(strEqualSameLens(abc, ab, 2), 1);
  const std::u16string upper = u"\u00C4BC\U00010400", lower = u"\u00E4bc\U00010428";
  EXPECT_EQ(strEqualCi(W(upper), W(lower)), 1);
  EXPECT_EQ(strEqualCi(W(upper), 5, W(lower)), 1);
  EXPECT_EQ(strEqualCi(W(upper), W(lower), 5), 1);
  EXPECT_EQ(strEqualCi(W(upper), 5, W(lower), 5), 1);
  EXPECT_EQ(strEqualCi(W(upper), 4, W(lower), 5), 0);
  EXPECT_EQ(strEqualCi(W(upper), 3, W(lower)), 0);
  // A lead surrogate at the end matches only the same unit at the other's end.
  const unsigned short lead1[] = {'x', 0xD801, 0}, lead2[] = {'X', 0xD801, 0}, pair[] = {'x', 0xD801, 0xDC00, 0};
  EXPECT_EQ(strEqualCi(lead1, lead2), 1);
  EXPECT_EQ(strEqualCi(lead1, pair), 0);
  EXPECT_EQ(strEqualCi(pair, 2, lead2), 1);
}

TEST_F(StrCmpTest, CaseInsensitiveOrderFoldsToUpperCase) {
  // '[' lies between 'Z' and 'a': folding to upper case puts "a" below it.
  EXPECT_EQ(strCompareCi(U("a"), U("[")), -1);
  EXPECT_EQ(strCompareCi(U("a"), 1, U("["), 1), -1);
  EXPECT_EQ(strCompareCi(W(u16("a")), W(u16("["))), -1);
  EXPECT_EQ(strCompareCi(U("abc"), U("ABD")), -1);
  EXPECT_EQ(strCompareCi(U("ABC"), U("abc")), 0);
  EXPECT_EQ(strCompareCi(U("abc"), U("AB")), 1);
  EXPECT_EQ(strCompareCi(U("ab"), 2, U("ABC"), 3), -1);
  EXPECT_EQ(strCompareCi(U("abX"), 2, U("ABC"), 2), 0);
  EXPECT_EQ(strCompareCi(W(u16("abc")), 3, W(u16("ABD"))), -1);
  EXPECT_EQ(strCompareCi(W(u16("ABC")), 3, W(u16("abc")), 3), 0);
  EXPECT_EQ(strCompareCi(W(u16("abc")), 2, W(u16("ABC")), 3), -1);
  EXPECT_EQ(strEqualCi(U("ABC"), U("abc")), 1);
  EXPECT_EQ(strEqualCi(U("ABC"), 3, U("abcd"), 4), 0);
  EXPECT_EQ(strEqualCi(U(""), 0, U("x"), 0), 1);
  // In the C locale a high byte is no character and does not fold.
  EXPECT_EQ(strEqualCi(U("\xE9"), U("\xC9")), 0);
}

TEST_F(StrCmpTest, Utf16AgainstUtf8) {
  const std::u16string e = u"\u00E9t\U0001F600";
  EXPECT_EQ(strCompareUTF8(W(e), U("\xC3\xA9t\xF0\x9F\x98\x80")), 0);
  EXPECT_EQ(strCompareUTF8(W(e), U("\xC3\xA9u")), -1);
  EXPECT_EQ(strCompareUTF8(W(u16("ab")), U("a")), 1);
  EXPECT_EQ(strCompareUTF8(W(u16("a")), U("ab")), -1);
  EXPECT_EQ(strCompareUTF8(W(u16("")), U("")), 0);
  // A NUL inside a UTF-8 sequence, and a lead surrogate before the NUL.
  const unsigned short eacute[] = {0xE9, 0}, lead[] = {0xD83D, 0};
  EXPECT_EQ(strCompareUTF8(eacute, U("\xC3")), 1);
  EXPECT_EQ(strCompareUTF8(lead, U("\xF0\x9F\x98\x80")), -1);
}

TEST_F(StrCmpTest, PaddedAndFloatOrders) {
  EXPECT_EQ(strComparePad(U("abc"), U("abc  ")), 0);
  EXPECT_EQ(strComparePad(U("abc  "), U("abc")), 0);
  EXPECT_EQ(strComparePad(U("abc"), U("abc\t")), -1);
  EXPECT_EQ(strComparePad(U("abc\x01"), U("abc")), 1);  // whatever the byte's value
  EXPECT_EQ(strComparePad(U("abd"), U("abc ")), 1);
  EXPECT_EQ(strComparePad(U(""), U("")), 0);
  struct {
    double a, b;
    int expected;
  } cases[] = {{-0.0, 0.0, -1}, {-2.0, -1.0, -1}, {1.0, 2.0, -1}, {-1.0, 1.0, -1},
               {3.5, 3.5, 0},   {1e300, 1e-300, 1}, {-1e-300, -1e300, 1}};
  for (const auto& c : cases) {
    BE a(c.a), b(c.b);
    EXPECT_EQ(floatCompare(a.b, b.b), c.expected) << c.a << " / " << c.b;
    EXPECT_EQ(floatCompare(b.b, a.b), -c.expected) << c.b << " / " << c.a;
  }
}

TEST_F(StrCmpTest, HotPathsDoNotAllocate) {
  zuAllocSeam::failAfter(0);
  EXPECT_EQ(like8("abcdef", "%c_e%", 0), 1);
  EXPECT_EQ(like16(u"abcdef  ", u"A%F", 0), 1);
  EXPECT_EQ(strCompareCi(U("abc"), 3, U("ABD"), 3), -1);
  EXPECT_EQ(strEqualCi(W(u16("abc")), W(u16("ABC"))), 1);
  EXPECT_EQ(strComparePad(U("a"), U("a ")), 0);
  EXPECT_EQ(zuAllocSeam::failures(), 0);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(StrCmpTest, CollationWithoutCaseFolding) {
  EXPECT_LT(strCompareCiIntl(U("a"), U("b")), 0);
  EXPECT_EQ(strCompareCiIntl(U("abc"), U("abc")), 0);
  EXPECT_NE(strCompareCiIntl(U("abc"), U("ABC")), 0);
  // The counted form reads no byte beyond its lengths.
  EXPECT_EQ(strCompareCiIntl(U("abX"), 2, U("abY"), 2), 0);
  EXPECT_EQ(strCompareCiIntl(U("ab"), 2, U("abc"), 3), -1);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(StrCmpTest, CollationCopyFailureRecordsMemoryError) {
  for (long after : {0L, 1L}) {
    zuAllocSeam::failAfter(after);
    // The byte order decides when a copy is missing.
    EXPECT_EQ(strCompareCiIntl(U("abd"), 3, U("abc"), 3), 1) << after;
    zuAllocSeam::reset();
    EXPECT_EQ(errorNumbers(), "30190*") << after;
    errors().clear();
  }
}

TEST_F(StrCmpTest, Latin1LocaleFoldsAccentedLetters) {
  ZU_LATIN1(loc);
  EXPECT_EQ(strEqualCi(U("\xE9"), U("\xC9")), 1);
  EXPECT_EQ(strEqualCi(U("caf\xE9"), 4, U("CAF\xC9"), 4), 1);
  EXPECT_EQ(strCompareCi(U("\xE9"), U("\xC9")), 0);
  // Division and multiplication signs are no case pair.
  EXPECT_EQ(strEqualCi(U("a\xF7" "b"), U("a\xD7" "b")), 0);
  EXPECT_EQ(strCompareCi(U("a\xF7"), U("a\xD7")), 1);
  EXPECT_EQ(like8("CAF\xC9", "caf\xE9", 0), 1);
  EXPECT_EQ(like8("CAF\xC9", "caf\xE9", 1), 0);
}

TEST_F(StrCmpTest, GbkDoubleByteCharactersCompareExactly) {
  ZU_GBK(loc);
  // U+4E64 is 81 61 and U+4E41 is 81 41: their trail bytes are 'a' and 'A'.
  EXPECT_EQ(strEqualCi(U("x\x81\x61"), U("X\x81\x61")), 1);
  EXPECT_EQ(strEqualCi(U("\x81\x61"), U("\x81\x41")), 0);
  EXPECT_EQ(strEqualCi(U("\x81\x61"), 2, U("\x81\x41"), 2), 0);
  EXPECT_EQ(strCompareCi(U("\x81\x61"), U("\x81\x41")), 1);
  EXPECT_EQ(strCompareCi(U("\x81\x61"), 2, U("\x81\x41"), 2), 1);
  // A lead byte that ends a counted text is a single byte.
  EXPECT_EQ(strCompareCi(U("\x81\x61"), 1, U("\x81\x41"), 1), 0);
  // LIKE: one wildcard per double-byte character; no folding of trail bytes.
  EXPECT_EQ(like8("\x81\x61", "_", 0), 1);
  EXPECT_EQ(like8("\x81\x61", "__", 0), 0);
  EXPECT_EQ(like8("\x81\x61", "\x81\x41", 0), 0);
  EXPECT_EQ(like8("a\x81\x61z", "A%Z", 0), 1);
  EXPECT_EQ(isCharEqual(U("\x81\x61"), U("\x81\x41"), 0), 0);
  EXPECT_EQ(isCharEqual(U("a"), U("A"), 0), 1);
}
}  // namespace
