/*
 * Exercises the copying, quoting, searching, trimming and character class functions for
 * zero-terminated and counted text, in 8-bit and UTF-16 form. Each test passes literals through U
 * or W and checks the returned pointer or length as well as the text left in the buffer. Search
 * results go through at(), which turns a pointer into an offset so that a miss and a hit can be
 * compared as numbers. The expected values fix the edge rules: sizes include the terminator,
 * characters are not cut in half, and a match must lie wholly inside the counted text. Tests that
 * edit in place refill their buffer before each further call, because the previous call has
 * changed it.
 */
#include "zustrcopy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testlocales.h"
#include "zumemory.h"
#include "zutestenv.h"

namespace {
class StrCopyTest : public ZuTestEnv {};

ZUSIZE_T len8(const char* s) { return static_cast<ZUSIZE_T>(strlen(s)); }
ZUSIZE_T len16(const std::u16string& s) { return static_cast<ZUSIZE_T>(s.size()); }
std::string str(const unsigned char* p) { return reinterpret_cast<const char*>(p); }
// Takes an explicit length so that results with a 0 byte inside, or without a terminator, can be
// compared in full.
std::string str(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
std::u16string str16(const unsigned short* p) { return reinterpret_cast<const char16_t*>(p); }
// Offset of a search result, -1 for NULL.
template <typename T>
long at(const T* hit, const T* base) {
  // The difference counts elements of T, so UTF-16 offsets are in 16-bit units and a surrogate
  // pair counts as two.
  return hit ? static_cast<long>(hit - base) : -1;
}

TEST_F(StrCopyTest, BoundedCopiesAlwaysTerminate) {
  unsigned char buf[8];
  memset(buf, 'z', sizeof buf);
  // The size 4 includes the terminator, which leaves room for three of the six characters.
  strCopy(buf, 4, U("abcdef"));
  EXPECT_EQ(str(buf), "abc");
  strCopy(buf, 4, U("ab"));
  EXPECT_EQ(str(buf), "ab");
  strCopy(buf, 1, U("ab"));
  EXPECT_EQ(str(buf), "");
  // Refilling with 'z' makes a stray write visible: size 1 still stores a terminator, but size 0
  // must leave the buffer untouched.
  memset(buf, 'z', sizeof buf);
  strCopy(buf, 0, U("ab"));
  EXPECT_EQ(buf[0], 'z');
  // With both limits given, the smaller one decides: length 2 of size 4 gives "ab", and so does
  // length 6 of size 3, which holds two characters and the terminator.
  strCopy(buf, 4, U("abcdef"), 2);
  EXPECT_EQ(str(buf), "ab");
  strCopy(buf, 3, U("abcdef"), 6);
  EXPECT_EQ(str(buf), "ab");
  unsigned char* end = strCopy(buf, U("xyz"), 2);
  EXPECT_EQ(end, buf + 2);
  // The copy returns the address of its terminator, so an append can start there without scanning
  // again: buf + 2 plus three characters gives buf + 5.
  end = strCat(end, U("123"), 3);
  EXPECT_EQ(str(buf), "xy123");
  EXPECT_EQ(end, buf + 5);
}

TEST_F(StrCopyTest, Utf16CopiesNeverSplitAPair) {
  unsigned short buf[8];
  // Four units: 'a', D800, DC00, 'b'. A size of 3 leaves room for two units, but the second would
  // be half a pair, so only 'a' is copied. A size of 4 takes the whole pair.
  const std::u16string pair = u"a\U00010000b";
  EXPECT_EQ(strCopy(buf, 3, W(pair)), buf + 1);
  EXPECT_EQ(str16(buf), u"a");
  EXPECT_EQ(strCopy(buf, 4, W(pair)), buf + 3);
  EXPECT_EQ(str16(buf), u"a\U00010000");
  EXPECT_EQ(strCopy(buf, 1, W(pair)), buf);
  EXPECT_EQ(buf[0], 0);
  // A marker shows that size 0 writes nothing, not even the terminator that size 1 stores.
  buf[0] = 'q';
  EXPECT_EQ(strCopy(buf, 0, W(pair)), buf);
  EXPECT_EQ(buf[0], 'q');
  EXPECT_EQ(strCopy(buf, W(pair)), buf + 4);
  EXPECT_EQ(strLen(buf), 4u);
  EXPECT_EQ(strCopy(buf, W(pair), 1), buf + 1);
  EXPECT_EQ(str16(buf), u"a");
}

TEST_F(StrCopyTest, WideningAndNarrowingTransferBytes) {
  unsigned short w[8];
  EXPECT_EQ(strCopy(w, U("a\xE9")), w + 2);
  // The byte is zero-extended: E9 becomes 00E9, with neither sign extension nor a code page
  // conversion.
  EXPECT_EQ(w[1], 0xE9);
  EXPECT_EQ(strCopy(w, U("abc"), 2), w + 2);
  EXPECT_EQ(str16(w), u"ab");
  EXPECT_EQ(strCopy(w, 3, U("abcdef")), w + 2);
  EXPECT_EQ(str16(w), u"ab");
  unsigned char n[8];
  const unsigned short src[] = {'a', 0x1E9, 0x100, 'b', 0};  // low bytes a, E9, 00, b
  // The end test looks at the whole 16-bit unit. 0x100 narrows to a 0 byte but does not end the
  // copy, so four bytes are written and the result has to be compared by length.
  EXPECT_EQ(strCopy(n, src), n + 4);
  EXPECT_EQ(str(n, 4), std::string("a\xE9\0b", 4));
  EXPECT_EQ(strCopy(n, 3, src, 4), n + 2);
  EXPECT_EQ(str(n), "a\xE9");
}

TEST_F(StrCopyTest, QuotingDoublesTheQuoteAndBack) {
  unsigned char q[32], back[32];
  // Two enclosing quotes and one doubled quote turn four characters into seven, and the returned
  // pointer stands on the terminator behind them.
  unsigned char* end = strCopyQuoted(q, U("it's"), zuCPLocale, '\'');
  EXPECT_EQ(str(q), "'it''s'");
  EXPECT_EQ(end, q + 7);
  EXPECT_EQ(*end, 0);
  end = strCopyUnquoted(back, q);
  EXPECT_EQ(str(back), "it's");
  EXPECT_EQ(end, back + 4);
  // A length of 0 still writes both enclosing quotes, so an empty value stays a valid quoted text.
  strCopyQuoted(q, U("abc"), 0, zuCPLocale, '"');
  EXPECT_EQ(str(q), "\"\"");
  strcpy(reinterpret_cast<char*>(q), "x=");
  strCatQuoted(q, U("a\"b"), zuCPLocale, '"');
  EXPECT_EQ(str(q), "x=\"a\"\"b\"");
  // UTF-8: a character that would cross the length is left out.
  strCopyQuoted(q, U("a\xE2\x82\xAC"), 3, zuCPUTF8, '\'');
  EXPECT_EQ(str(q), "'a'");
  // Unquoting drops a lone inner quote before the closing one.
  strCopyUnquoted(back, U("'ab''"));
  EXPECT_EQ(str(back), "ab");
  // A single quote is taken as the opening one with nothing behind it, so the result is empty.
  strCopyUnquoted(back, U("'"));
  EXPECT_EQ(str(back), "");

  unsigned short wq[32], wb[32];
  const std::u16string its = u"it's\U00010000";
  // The source has six units because the pair counts as two; two enclosing quotes and one doubled
  // quote make nine. Unquoting those nine gives the six back.
  unsigned short* wend = strCopyQuoted(wq, W(its), len16(its), '\'');
  EXPECT_EQ(str16(wq), u"'it''s\U00010000'");
  EXPECT_EQ(wend, wq + 9);
  EXPECT_EQ(strCopyUnquoted(wb, wq, 9), wb + 6);
  EXPECT_EQ(str16(wb), its);
  strCopyQuoted(wq, W(its), 0, '\'');
  EXPECT_EQ(str16(wq), u"''");
  // A lead surrogate that ends the source is left out.
  const unsigned short lead[] = {'a', 0xD800};
  strCopyQuoted(wq, lead, 2, '\'');
  EXPECT_EQ(str16(wq), u"'a'");
  // A length of 1 covers just the opening quote, so only the terminator is written.
  strCopyUnquoted(wb, wq, 1);
  EXPECT_EQ(wb[0], 0);
}

TEST_F(StrCopyTest, RemoveQuotesOnlyFromWellFormedText) {
  // Text is unquoted only when it opens with a quote, has each inner quote doubled and ends with a
  // closing one; otherwise it stays as it is. In 'a'' the last two quotes form a doubled one,
  // which leaves no closing quote, while '''' is a quoted single quote.
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"'a''b'", "a'b"}, {"'a'b'", "'a'b'"}, {"''", ""},     {"'ab", "'ab"},
               {"'a''", "'a''"},  {"ab", "ab"},       {"'''", "'''"}, {"''''", "'"},
               {"'", "'"}};
  for (const auto& c : cases) {
    unsigned char buf[16];
    strcpy(reinterpret_cast<char*>(buf), c.in);
    EXPECT_EQ(strRemoveQuotes(buf, len8(c.in), '\'', zuCPLocale), len8(c.out)) << c.in;
    // Only the returned number of bytes is compared for the counted form; the zero-terminated form
    // below is also checked for its terminator.
    EXPECT_EQ(str(buf, len8(c.out)), c.out) << c.in;
    // The counted call worked in place, so the input is copied again for the second form.
    strcpy(reinterpret_cast<char*>(buf), c.in);
    EXPECT_EQ(strRemoveQuotes(buf, '\'', zuCPLocale), len8(c.out)) << c.in;
    EXPECT_EQ(str(buf), c.out) << c.in;
  }
  // The UTF-16 counted form keeps a single inner quote.
  std::u16string w = u"'a''b'";
  EXPECT_EQ(strRemoveQuotes(reinterpret_cast<unsigned short*>(&w[0]), 6, '\''), 3u);
  EXPECT_EQ(str16(W(w)), u"a'b");
  w = u"'a'b'";
  // Here the UTF-16 form differs from the 8-bit table above, where 'a'b' is returned unchanged.
  EXPECT_EQ(strRemoveQuotes(reinterpret_cast<unsigned short*>(&w[0]), 5, '\''), 3u);
  EXPECT_EQ(str16(W(w)), u"a'b");
  w = u"'ab";
  EXPECT_EQ(strRemoveQuotes(reinterpret_cast<unsigned short*>(&w[0]), 3, '\''), 3u);
  EXPECT_EQ(w, u"'ab");
  // The NUL-terminated form: doubled quotes become one, the closing one ends.
  w = u"'it''s'";
  EXPECT_EQ(strRemoveQuotes(reinterpret_cast<unsigned short*>(&w[0]), '\''), 4u);
  EXPECT_EQ(str16(W(w)), u"it's");
  w = u"'";
  EXPECT_EQ(strRemoveQuotes(reinterpret_cast<unsigned short*>(&w[0]), '\''), 0u);
  w = u"abc";
  EXPECT_EQ(strRemoveQuotes(reinterpret_cast<unsigned short*>(&w[0]), '\''), 3u);
  EXPECT_EQ(w, u"abc");
}

TEST_F(StrCopyTest, QuoteAwareFindSkipsQuotedSections) {
  // A quote of one kind inside the other kind opens nothing. In the fourth case the double quote
  // at offset 2 belongs to the single-quoted part, which ends at 5; the next section runs from 6
  // to 9, so the first free semicolon is at 10. An unclosed section hides the rest of the text,
  // and a quote character can itself be the one sought.
  struct {
    const char* text;
    char sought;
    long expected;
  } cases[] = {{"a='x=y'", '=', 1},    {"'a;b';c", ';', 5}, {"\"a=b\"=c", '=', 5}, {"'a\"b;'\"c;\";d", ';', 10},
               {"'a;b", ';', -1},     {"", ';', -1},       {"x'", '\'', 1}};
  for (const auto& c : cases) {
    const unsigned char* t = U(c.text);
    EXPECT_EQ(at(strFind(t, static_cast<unsigned char>(c.sought), '\'', '"', 0, zuCPLocale), t), c.expected)
        << c.text;
    std::u16string w = u16(c.text);
    EXPECT_EQ(at(strFind(W(w), static_cast<unsigned short>(c.sought), '\'', '"', 0), W(w)), c.expected) << c.text;
  }
}

TEST_F(StrCopyTest, ByteSearchesStepByCharacters) {
  const unsigned char* t = U("abcabc");
  EXPECT_EQ(at(strFind(t, 'c', zuCPLocale), t), 2);
  EXPECT_EQ(at(strFindReverse(t, 'c', zuCPLocale), t), 5);
  EXPECT_EQ(at(strFindAnsi(t, 'x'), t), -1);
  EXPECT_EQ(at(strFind(t, U("ca"), zuCPLocale), t), 2);
  EXPECT_EQ(at(strFind(t, 6, U("bc"), 2, zuCPLocale), t), 1);
  // The match at 1 ends at offset 3, well inside the five bytes. In the next call the two bytes
  // from t + 3 are "ab", and the 'c' that would complete a match lies outside them.
  EXPECT_EQ(at(strFind(t, 5, U("bc"), 2, zuCPLocale), t), 1);
  EXPECT_EQ(at(strFind(t + 3, 2, U("bc"), 2, zuCPLocale), t + 3), -1);  // the match must lie within
  // An empty pattern matches nowhere, and a pattern longer than the text is a miss too.
  EXPECT_EQ(at(strFind(t, 6, U(""), 0, zuCPLocale), t), -1);
  EXPECT_EQ(at(strFind(t, 2, U("abc"), 3, zuCPLocale), t), -1);
  // UTF-8: a match starts at a character start only.
  const unsigned char* u = U("\xC3\xA9\xA9");
  // C3 A9 is one character, so the A9 at offset 1 is not a start; the stray A9 at offset 2 is. The
  // locale code page steps by single bytes here and finds offset 1.
  EXPECT_EQ(at(strFind(u, 3, U("\xA9"), 1, zuCPUTF8), u), 2);
  EXPECT_EQ(at(strFind(u, 3, U("\xA9"), 1, zuCPLocale), u), 1);
  EXPECT_EQ(at(strFind(u, 0xA9, zuCPUTF8), u), 2);
  // The upper/lower pattern form: every byte may start a match only with type 4.
  const unsigned char* m = U("xAbC");
  // The caller supplies the pattern in both cases, and at each position either one may match: "bC"
  // fits 'B' or 'b', then 'C' or 'c'.
  EXPECT_EQ(at(strFindCi(m, 4, U("BC"), U("bc"), 2, zuCPLocale), m), 2);
  EXPECT_EQ(at(strFindCi(u, 3, U("\xA9"), U("\xA9"), 1, zuCPUTF8), u), 2);
  EXPECT_EQ(at(strFindCi(u, 3, U("\xA9"), U("\xA9"), 1, zuCPAnyByte), u), 1);
}

TEST_F(StrCopyTest, CaseInsensitiveSearchCopiesAndMapsBack) {
  const unsigned char* t = U("Hello World");
  EXPECT_EQ(at(strFindCi(t, U("WORLD"), zuCPLocale), t), 6);
  EXPECT_EQ(at(strFindCi(t, 11, U("o w"), zuCPLocale), t), 4);
  // Only "Hello" is searched. The 'o' at offset 4 matches, but the pattern would run past the
  // fifth byte.
  EXPECT_EQ(at(strFindCi(t, 5, U("oW"), 2, zuCPLocale), t), -1);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(StrCopyTest, CaseInsensitiveSearchFailsCleanlyWithoutMemory) {
  // The search must report a failed allocation both when none succeeds and when one has succeeded
  // before it, returning NULL and queuing the same error.
  for (long after : {0L, 1L}) {
    zuAllocSeam::failAfter(after);
    EXPECT_EQ(strFindCi(U("Hello"), U("ELL"), zuCPLocale), nullptr) << after;
    // Normal allocation is restored before the error text is built, and the errors are cleared so
    // that the second round starts from an empty list.
    zuAllocSeam::reset();
    EXPECT_EQ(errorNumbers(), "30190*") << after;
    errors().clear();
  }
}

TEST_F(StrCopyTest, Utf16SearchesTreatPairsAsOneCharacter) {
  const unsigned short pair[] = {0xD800, 0xDC00, 0};
  // DC00 is the second half of a pair here and therefore not a character of its own; the same unit
  // between 'a' and 'b' below is found.
  EXPECT_EQ(strFind(pair, 0xDC00), nullptr);
  EXPECT_EQ(strFind(pair, 2, 0xDC00), nullptr);
  EXPECT_EQ(strFindReverse(pair, 2, 0xDC00), nullptr);
  const unsigned short lone[] = {'a', 0xDC00, 'b', 0};
  EXPECT_EQ(at(strFind(lone, 0xDC00), lone), 1);
  EXPECT_EQ(at(strFindReverse(lone, 3, 0xDC00), lone), 1);
  // The pair takes offsets 1 and 2, so 'b' is at 3, the equals signs at 4 and 6, and 'c' at 5.
  const std::u16string t = u"a\U00010000b=c=d";
  EXPECT_EQ(at(strFind(W(t), '='), W(t)), 4);
  EXPECT_EQ(at(strFindReverse(W(t), len16(t), '='), W(t)), 6);
  // The earliest position in the text wins, not the order of the set: '=' at 4 comes before 'c' at
  // 5. The set may also be given as 8-bit text.
  EXPECT_EQ(at(strFindAnyChar(W(t), len16(t), W(u"c=")), W(t)), 4);
  EXPECT_EQ(at(strFindAnyChar(W(t), len16(t), U("dc")), W(t)), 5);
  EXPECT_EQ(at(strFind(W(t), W(u"=c"), 2), W(t)), 4);
  EXPECT_EQ(at(strFind(W(t), len16(t), W(u"c=d"), 3), W(t)), 5);
  EXPECT_EQ(at(strFind(W(t), 3, W(u"b="), 2), W(t)), -1);
  EXPECT_EQ(at(strFind(W(t), W(u""), 0), W(t)), -1);
}

TEST_F(StrCopyTest, Utf16CaseInsensitiveSearch) {
  const std::u16string t = u"die strasse \U00010428x";
  EXPECT_EQ(at(strFindCi(W(t), W(u"STRASSE"), 7), W(t)), 4);
  EXPECT_EQ(at(strFindCi(W(t), len16(t), W(u"STRASSE"), 7), W(t)), 4);
  EXPECT_EQ(at(strFindCi(W(t), 6, W(u"STRASSE"), 7), W(t)), -1);  // longer than the text
  // The word covers offsets 4 to 10, so ten units cut off its last letter.
  EXPECT_EQ(at(strFindCi(W(t), 10, W(u"STRASSE"), 7), W(t)), -1);
  // Case is ignored for characters outside the basic plane as well: U+10400 matches U+10428, two
  // units at offset 12.
  EXPECT_EQ(at(strFindCi(W(t), W(u"\U00010400X"), 3), W(t)), 12);
  EXPECT_EQ(at(strFindCi(W(t), 'S'), W(t)), 4);
  EXPECT_EQ(at(strFindCi(W(t), len16(t), 'X'), W(t)), 14);
  EXPECT_EQ(at(strFindCi(W(t), 3, 'S'), W(t)), -1);
}

TEST_F(StrCopyTest, TrimmingAndClasses) {
  EXPECT_EQ(strRightTrim(U(" \t \t"), 4, zuCPLocale), 0u);
  EXPECT_EQ(strRightTrim(U("ab \t"), 4, zuCPLocale), 2u);
  EXPECT_EQ(strRightTrim(U("ab \t"), 4, zuCPUTF8), 2u);
  // This form removes blanks only, so a tab stops it, while strRightTrim removes the tab too.
  EXPECT_EQ(strRightTrimBlanks(U("ab\t"), 3, zuCPLocale), 3u);
  EXPECT_EQ(strRightTrimBlanks(U("ab\t  "), 5, zuCPLocale), 3u);
  EXPECT_EQ(strRightTrimBlanks(U("ab\t  "), 5, zuCPUTF8), 3u);
  unsigned char buf[] = "xy \n ";
  strRightTrim(buf, zuCPLocale);
  EXPECT_EQ(str(buf), "xy");
  unsigned char b2[] = "xy\t ";
  strRightTrimBlanks(b2, zuCPLocale);
  EXPECT_EQ(str(b2), "xy\t");
  std::u16string w = u"ab\u3000 \U00010000";
  EXPECT_EQ(strRightTrim(W(w), len16(w)), len16(w));  // a pair that is no white space
  // The ideographic space U+3000 counts as white space, so three units go and length 2 remains.
  w = u"ab\u3000 \t";
  EXPECT_EQ(strRightTrim(reinterpret_cast<unsigned short*>(&w[0])), 2u);
  EXPECT_EQ(str16(W(w)), u"ab");
  // An unpaired lead surrogate at the end is not white space, and it also protects the blank in
  // front of it.
  const unsigned short lead[] = {'a', ' ', 0xD800};
  EXPECT_EQ(strRightTrim(lead, 3), 3u);

  const unsigned short lowerDigits = ZU_CLASS_LOWER | ZU_CLASS_DIGIT;
  // The result is 1 when each character is in the set or in one of the classes. Classes are
  // combined as bits; the '-' below belongs to neither until the set names it.
  EXPECT_EQ(strContains(U("abc123"), 6, U(""), lowerDigits, zuCPLocale), 1);
  EXPECT_EQ(strContains(U("abc-123"), 7, U(""), lowerDigits, zuCPLocale), 0);
  EXPECT_EQ(strContains(U("abc-123"), 7, U("-"), lowerDigits, zuCPLocale), 1);
  EXPECT_EQ(strContains(U("ABC"), 3, nullptr, ZU_CLASS_UPPER, zuCPLocale), 1);
  // Empty text holds no offending character, so the answer is 1 even without a set or a class.
  EXPECT_EQ(strContains(U(""), 0, nullptr, 0, zuCPLocale), 1);
  // The opposite test: a single character from the set or the class is enough for 0, such as the
  // ';' or the '1' below.
  EXPECT_EQ(strDoesNotContain(U("abc"), 3, U("-;"), ZU_CLASS_DIGIT, zuCPLocale), 1);
  EXPECT_EQ(strDoesNotContain(U("ab;c"), 4, U("-;"), ZU_CLASS_DIGIT, zuCPLocale), 0);
  EXPECT_EQ(strDoesNotContain(U("ab1"), 3, nullptr, ZU_CLASS_DIGIT, zuCPLocale), 0);
  // The NUL of the set is no member.
  EXPECT_EQ(strContains(U("a\0b"), 3, U("ab"), 0, zuCPLocale), 0);
}

TEST_F(StrCopyTest, GbkTrailBytesAreNotFound) {
  ZU_GBK(loc);
  // 81 27 is no character (27 is no trail byte) but 81 5C is: the backslash
  // inside it is no backslash, and the quote copy keeps it whole.
  const unsigned char* t = U("a\x81\x5C" "b\\c");
  // The 5C at offset 2 is the second byte of the character begun by 81; the real backslash is at
  // 4. The backward search must reach the same answer although a byte alone does not show whether
  // it is a trail byte.
  EXPECT_EQ(at(strFind(t, '\\', zuCPLocale), t), 4);
  EXPECT_EQ(at(strFindReverse(t, '\\', zuCPLocale), t), 4);
  EXPECT_EQ(at(strFind(t, 6, U("\\"), 1, zuCPLocale), t), 4);
  unsigned char q[16];
  strCopyQuoted(q, U("\x81\x27" "\x81\x5C"), zuCPLocale, '\'');
  EXPECT_EQ(str(q), "'\x81''\x81\x5C'");
  // Six bytes: the opening quote, the two-byte character, a doubled quote and the closing quote.
  // Three remain.
  unsigned char r[] = "'\x81\x5C'''";
  EXPECT_EQ(strRemoveQuotes(r, 6, '\'', zuCPLocale), 3u);
  EXPECT_EQ(str(r, 3), "\x81\x5C'");
  // Trimming walks from the start: a trail byte 0x20 cannot occur, a blank after it can.
  EXPECT_EQ(strRightTrim(U("\x81\x5C  "), 4, zuCPLocale), 2u);
}
}  // namespace
