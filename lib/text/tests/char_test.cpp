#include "zuchar.h"

#include <gtest/gtest.h>

#include <string>

#include "testlocales.h"
#include "zutestenv.h"

namespace {
class CharTest : public ZuTestEnv {};

std::string bytes(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

TEST_F(CharTest, Utf8SizeTablesDifferOnContinuationBytes) {
  struct Case {
    unsigned char lead;
    ZUSIZE_T charSize, utf8Size;
  } cases[] = {{0x41, 1, 1}, {0x80, 1, 2}, {0xBF, 1, 2}, {0xC3, 2, 2}, {0xE2, 3, 3}, {0xF0, 4, 4}};
  for (const Case& c : cases) {
    unsigned char b[4] = {c.lead, 0x80, 0x80, 0x80};
    EXPECT_EQ(zuCharSize(b, zuCPUTF8), c.charSize) << std::hex << int(c.lead);
    EXPECT_EQ(zuUTF8CharSize(b), c.utf8Size) << std::hex << int(c.lead);
  }
  // A, e-acute, and the first two bytes of the euro sign: the cut one is not counted.
  const unsigned char t[] = {0x41, 0xC3, 0xA9, 0xE2, 0x82};
  EXPECT_EQ(zuUTF8CharLen(t, 5), 2u);
  // ... but zuCharLen counts a last character that crosses the length.
  EXPECT_EQ(zuCharLen(t, 5, zuCPUTF8), 3u);
  EXPECT_EQ(zuCharLast(t, 5, zuCPUTF8), 3u);
  EXPECT_EQ(zuCharLast(t, 0, zuCPUTF8), 0u);
}

TEST_F(CharTest, Utf8CharEqualComparesWholeCharacters) {
  const unsigned char smile1[] = {0xF0, 0x9F, 0x98, 0x80}, smile2[] = {0xF0, 0x9F, 0x98, 0x80};
  const unsigned char smile3[] = {0xF0, 0x9F, 0x98, 0x81};
  EXPECT_EQ(zuCharEqual(smile1, smile2, zuCPUTF8), 1);
  EXPECT_EQ(zuCharEqual(smile1, smile3, zuCPUTF8), 0);
  const unsigned char a[] = {'A'}, aacute[] = {0xC3, 0x81};
  EXPECT_EQ(zuCharEqual(a, aacute, zuCPUTF8), 0);
}

TEST_F(CharTest, Utf8StepsBackOverUpToThreeBytes) {
  // "a", e-acute (2), euro (3), "b"
  const unsigned char t[] = {'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 'b', 0};
  EXPECT_EQ(zuCharPrev(t, 7, zuCPUTF8), 6u);
  EXPECT_EQ(zuCharPrev(t, 6, zuCPUTF8), 3u);
  EXPECT_EQ(zuCharPrev(t, 3, zuCPUTF8), 1u);
  EXPECT_EQ(zuCharPrev(t, 1, zuCPUTF8), 0u);
  EXPECT_EQ(zuCharPrev(t, 0u, zuCPUTF8), 0u);
  EXPECT_EQ(zuCharLast(t, zuCPUTF8), t + 6);
  EXPECT_EQ(zuCharLen(t, zuCPUTF8), 4u);
  // A truncated character before the NUL is not stepped over.
  const unsigned char cut[] = {'x', 0xE2, 0};
  EXPECT_EQ(zuCharLast(cut, zuCPUTF8), cut + 1);
  EXPECT_EQ(zuCharLen(cut, zuCPUTF8), 2u);
}

TEST_F(CharTest, JavaCaseMappingKeepsMultiplicationAndDivisionSigns) {
  struct Case {
    uint32_t in, upper, lower;
  } cases[] = {
      {'a', 'A', 'a'},   {'Z', 'Z', 'z'},     {0xE9, 0xC9, 0xE9}, {0xC9, 0xC9, 0xE9},
      {0xF7, 0xF7, 0xF7},  // division sign: no case
      {0xD7, 0xD7, 0xD7},  // multiplication sign: no case
      {0xB5, 0xB5, 0xB5}, {0xDF, 0xDF, 0xDF}, {0xFE, 0xDE, 0xFE}, {0xDE, 0xDE, 0xFE},
      {0xFF, 0x178, 0xFF}, {0x178, 0x178, 0xFF}, {0x3B1, 0x391, 0x3B1}, {0x10428, 0x10400, 0x10428},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(javaToUpper(c.in), c.upper) << std::hex << c.in;
    EXPECT_EQ(javaToLower(c.in), c.lower) << std::hex << c.in;
  }
}

TEST_F(CharTest, Utf16CaseMappingKeepsPairsAndLoneSurrogates) {
  unsigned short pair[] = {'a', 0xD801, 0xDC28, 0xE9, 0};
  strUpper(pair);
  EXPECT_EQ(pair[0], 'A');
  EXPECT_EQ(pair[1], 0xD801);
  EXPECT_EQ(pair[2], 0xDC00);
  EXPECT_EQ(pair[3], 0xC9);
  strLower(pair);
  EXPECT_EQ(pair[2], 0xDC28);
  // A lead surrogate that ends the text, and a lone trail, stay as they are.
  unsigned short lone[] = {'b', 0xDC28, 'c', 0xD800, 0};
  strUpper(lone);
  EXPECT_EQ(lone[0], 'B');
  EXPECT_EQ(lone[1], 0xDC28);
  EXPECT_EQ(lone[2], 'C');
  EXPECT_EQ(lone[3], 0xD800);
  // The counted form stops at its length, also between the halves of a pair.
  unsigned short counted[] = {'x', 0xD801, 0xDC28, 'y'};
  strUpper(counted, 2);
  EXPECT_EQ(counted[0], 'X');
  EXPECT_EQ(counted[1], 0xD801);
  EXPECT_EQ(counted[2], 0xDC28);
  EXPECT_EQ(counted[3], 'y');
}

TEST_F(CharTest, Utf16Stepping) {
  const unsigned short t[] = {'a', 0xD83D, 0xDE00, 'b', 0};
  EXPECT_EQ(zuCharNext(t, 1), 3u);
  EXPECT_EQ(zuCharNext(t + 3), t + 4);
  EXPECT_EQ(zuCharPrev(t, 3), 1u);
  EXPECT_EQ(zuCharPrev(t, t + 3), t + 1);
  EXPECT_EQ(zuCharPrev(t, t), t);
  // A lone lead surrogate is one unit: the terminator or separator after it stays.
  const unsigned short lone[] = {'a', 0xD83D, ';', 0xD83D, 0};
  EXPECT_EQ(zuCharNext(lone, 1), 2u);
  EXPECT_EQ(zuCharNext(lone + 3), lone + 4);
  EXPECT_EQ(zuCharLast(t, 3), 1u);
  EXPECT_EQ(zuCharLast(t, 0), 0u);
  EXPECT_EQ(zuCharLen(t), 3u);
  const unsigned short trailFirst[] = {0xDC00, 'x', 0};
  EXPECT_EQ(zuCharPrev(trailFirst, 1), 0u);
  const unsigned short leadLast[] = {'x', 0xD800, 0};
  EXPECT_EQ(zuCharLen(leadLast), 2u);
}

TEST_F(CharTest, Utf16LoneSurrogates) {
  struct Case {
    std::u16string units;
    size_t n;
    bool lone;
  } cases[] = {
      {u"", 0, false},
      {u"ab", 2, false},
      {{u'a', 0xD83D, 0xDE00, u'b'}, 4, false},
      {u"a\xD83D", 2, true},
      {{0xDE00, u'a'}, 2, true},
      {u"\xD83D\xD83D\xDE00", 3, true},
      {u"\xD83D\xDE00\xDE00", 3, true},
      // A pair cut by the count is lone within it.
      {u"\xD83D\xDE00", 1, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zuHasLoneSurrogate(reinterpret_cast<const unsigned short*>(c.units.data()), c.n), c.lone)
        << c.units.size() << " " << c.n;
  }
}

TEST_F(CharTest, Utf16Classes) {
  const unsigned short seven[] = {'7', 0}, arabicSeven[] = {0x667, 0}, alef[] = {0x5D0, 0};
  const unsigned short deseret[] = {0xD801, 0xDC28, 0}, ideoSpace[] = {0x3000, 0};
  EXPECT_EQ(zuIsAlphaNumeric(seven), 1);
  EXPECT_EQ(zuIsAlphaNumeric(arabicSeven), 0);
  EXPECT_NE(zuIsAlpha(alef), 0);
  EXPECT_NE(zuIsAlpha(deseret), 0);
  EXPECT_NE(zuIsWhiteSpace(ideoSpace), 0);
  const unsigned short blanks[] = {' ', '\t', 0x3000, 'z', ' ', 0};
  EXPECT_EQ(zuSkipBlanks(blanks), blanks + 3);
  const unsigned short allBlank[] = {' ', 0};
  EXPECT_EQ(zuSkipBlanks(allBlank), allBlank + 1);
  EXPECT_EQ(zuSkipBlanks(static_cast<const unsigned short*>(nullptr)), nullptr);
}

TEST_F(CharTest, CLocaleLeavesHighBytesAlone) {
  unsigned char t[] = "a\xE9z";
  strUpper(t);
  EXPECT_EQ(bytes(t, 3), "A\xE9Z");
  EXPECT_EQ(zuIsAlpha(t + 1, zuCPLocale), 0);
  EXPECT_EQ(zuIsLeadByte(t + 1), 0);
  const unsigned char sp[] = " \t\nx";
  EXPECT_EQ(zuSkipBlanks(sp, zuCPLocale), sp + 3);
  EXPECT_EQ(zuIsWhiteSpace(sp, 3), 0);
}

TEST_F(CharTest, Latin1LocaleMapsCaseButNotTheSigns) {
  ZU_LATIN1(loc);
  unsigned char t[] = "a\xE9\xF7\xD7z";
  strUpper(t);
  EXPECT_EQ(bytes(t, 5), "A\xC9\xF7\xD7Z");
  strLower(t);
  EXPECT_EQ(bytes(t, 5), "a\xE9\xF7\xD7z");
  // y-diaeresis would need U+0178, which Latin-1 cannot hold: unchanged.
  unsigned char y[] = "\xFF";
  strUpper(y);
  EXPECT_EQ(y[0], 0xFF);
  // The counted form stays within its length.
  unsigned char c[] = "\xE9\xE9";
  strUpper(c, 1);
  EXPECT_EQ(bytes(c, 2), "\xC9\xE9");
  EXPECT_EQ(zuUpperByte(0xE9), 0xC9);
  EXPECT_EQ(zuIsAlpha(t + 1, zuCPLocale), 1);
  EXPECT_EQ(zuIsAlpha(t + 2, zuCPLocale), 0);
  EXPECT_EQ(zuIsLeadByte(t + 1), 0);
}

// GBK: the second byte of a double-byte character may be an ASCII letter.
TEST_F(CharTest, GbkTrailBytesAreNeverCharactersOfTheirOwn) {
  ZU_GBK(loc);
  unsigned char t[] = "x\x81\x61y";  // x, U+4E64 (trail byte 'a'), y
  EXPECT_EQ(zuIsLeadByte(t, 1), 1);
  EXPECT_EQ(zuCharSize(t + 1, zuCPLocale), 2u);
  EXPECT_EQ(zuIs2ndByte(t, t + 2), 1);
  EXPECT_EQ(zuIs2ndByte(t, t + 1), 0);
  EXPECT_EQ(zuStrSBCSChar(t, t + 2, 'a'), 0);
  EXPECT_EQ(zuStrSBCSChar(t, t + 3, 'y'), 1);
  EXPECT_EQ(zuCharLen(t, zuCPLocale), 3u);
  EXPECT_EQ(zuCharPrev(t, 3, zuCPLocale), 1u);
  strUpper(t);
  EXPECT_EQ(bytes(t, 4), "X\x81\x61Y");
  // Full-width a (A3 E1) maps to full-width A (A3 C1) of the same length.
  unsigned char fw[] = "\xA3\xE1";
  strUpper(fw);
  EXPECT_EQ(bytes(fw, 2), "\xA3\xC1");
  // A lead byte at the end of a counted text is a character of its own.
  EXPECT_EQ(zuCharLen(t, 2, zuCPLocale), 2u);
  EXPECT_EQ(zuCharLast(t, 2, zuCPLocale), 1u);
}

TEST_F(CharTest, GbkStepsBackFromTheNearestSafeByte) {
  ZU_GBK(loc);
  // 81 81 | 81 61 | 62: stepping back must not split the second character.
  const unsigned char t[] = "\x81\x81\x81\x61\x62";
  EXPECT_EQ(zuCharPrev(t, 5, zuCPLocale), 4u);
  EXPECT_EQ(zuCharPrev(t, 4, zuCPLocale), 2u);
  EXPECT_EQ(zuCharPrev(t, 2, zuCPLocale), 0u);
  EXPECT_EQ(zuIs2ndByte(t, t + 3), 1);
  EXPECT_EQ(zuIs2ndByte(t, t + 2), 0);
  EXPECT_EQ(zuCharLast(t, zuCPLocale), t + 4);
}
}  // namespace
