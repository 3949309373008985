/*
 * Exercises the UTF-16 string classes: a wide string is filled from bytes in a given code page or
 * from 16-bit units, then copied back to bytes, searched, quoted, reshaped or compared, and the
 * resulting units are checked. Decoding and editing calls give 0 for success and 1 for failure,
 * and a failure leaves its number on the error list that errorNumbers reads.
 */
#include <clocale>
#include <cstring>

#include "zuarray.h"
#include "zustringw.h"
#include "zutestenv.h"

class StringWTest : public ZuTestEnv {
 protected:
  // Units from 0x80 up become '?', so a stray non-ASCII unit fails the comparison. It copies by
  // length, not up to a terminator, so a wrong length shows too.
  static std::string text(const ZuSubStringW& s) {
    std::string out;
    for (ZUSIZE_T i = 0; i < s.length; i++) out.push_back(static_cast<char>(s.data[i] < 0x80 ? s.data[i] : '?'));
    return out;
  }
};

TEST_F(StringWTest, DecodesEightBitText) {
  ZuStringW s;
  // 0xC3 0xA9 carries the bits 00011 and 101001, which make 0xE9: two bytes in, one unit out. The
  // terminator is not counted in length.
  ASSERT_EQ(s.initialize(U("\xC3\xA9"), 2, zuCPUTF8), 0);
  ASSERT_EQ(s.length, 1u);
  EXPECT_EQ(s.data[0], 0xE9);
  EXPECT_EQ(s.data[1], 0);

  ZuStringW bad;
  EXPECT_EQ(bad.initialize(U("\xFF"), 1, zuCPUTF8), 1);
  ASSERT_EQ(errorNumbers(), "2737");
  EXPECT_EQ(narrow(errors().errorAt(0)->state), "01004");
  EXPECT_EQ(errors().errorAt(0)->stateId, 4);

  const unsigned char units[] = {'a', 0, 'b', 0};
  ZuStringW raw;
  ASSERT_EQ(raw.initialize(units, 4, zuCPUTF16), 0);
  EXPECT_EQ(text(raw), "ab");

  ZuStringW loc;  // the "C" locale: ASCII one unit each
  ASSERT_EQ(loc.initialize(U("abc"), 3, zuCPLocale), 0);
  EXPECT_EQ(text(loc), "abc");
}

TEST_F(StringWTest, NarrowCopies) {
  ZuStringW s;
  const unsigned short e[] = {0xE9, 0};
  s.initialize(e);
  const unsigned char* c = s.asCStr(zuCPUTF8);
  EXPECT_STREQ(reinterpret_cast<const char*>(c), "\xC3\xA9");
  const unsigned char* again = s.asCStr(zuCPUTF8);  // replaces the first copy
  EXPECT_STREQ(reinterpret_cast<const char*>(again), "\xC3\xA9");

  ZuStringW lone;  // an unpaired surrogate: each unit's low byte
  const unsigned short sur[] = {'a', 0xD800, 0};
  lone.initialize(sur);
  // 'a' gives 0x61 and 0xD800 gives 0x00, which ends the C string after one character.
  EXPECT_STREQ(reinterpret_cast<const char*>(lone.asCStr(zuCPUTF8)), "a");
  const unsigned char* loc = s.asCStr(zuCPLocale);
  EXPECT_EQ(loc[1], 0);
}

TEST_F(StringWTest, SearchesAndSets) {
  std::u16string t = u16("a,b");
  ZuSubStringW v(W(t));
  EXPECT_EQ(v.findChar(',', 0), 1u);
  // Starting behind the comma finds nothing, and a miss is reported as the length, 3.
  EXPECT_EQ(v.findChar(',', 2), 3u);
  const unsigned short pair[] = {0xD83D, 0xDE00, 'x', 0};
  ZuSubStringW p(pair);
  EXPECT_EQ(p.findChar(0xDE00, 0), 3u);  // never inside a pair
  EXPECT_EQ(p.findChar('x', 0), 2u);

  std::u16string ab = u16("ab"), AB = u16("AB");
  // Letters hash as capitals: 0x41 + (0x42 << 3) is 65 + 528 = 593. Since compare below ignores
  // case, equal strings must hash alike.
  EXPECT_EQ(ZuSubStringW(W(ab)).hash(), 0x41u + (0x42u << 3));
  ZuSubStringW upperAB(W(AB));
  EXPECT_EQ(ZuSubStringW(W(ab)).compare(&upperAB), 0);

  std::u16string s1 = u16("INSERT"), s2 = u16("SELECT"), tok = u16("select");
  const unsigned short* set[] = {W(s1), W(s2)};
  ZuSubStringW sel(W(tok));
  EXPECT_EQ(sel.indexInSet(set, 2), 2);
  EXPECT_EQ(sel.indexInSetCi(set, 2), 1);
}

TEST_F(StringWTest, QuotingAndReshaping) {
  ZuStringW s;
  s.initialize(W(u16("it's")));
  ASSERT_EQ(s.addQuotes('\''), 0);
  EXPECT_EQ(text(s), "'it''s'");
  EXPECT_EQ(s.removeQuotes(), 4u);
  EXPECT_EQ(text(s), "it's");

  const unsigned short quotedPair[] = {'\'', 0xD83D, 0xDE00, '\'', '\'', '\'', 0};
  ZuSubStringW q(quotedPair);
  ZuStringW out;
  ASSERT_EQ(q.copyQuotedStr(&out), 0);
  ASSERT_EQ(out.length, 3u);
  EXPECT_EQ(out.data[0], 0xD83D);
  EXPECT_EQ(out.data[1], 0xDE00);
  EXPECT_EQ(out.data[2], '\'');

  ZuStringW tabs;
  tabs.initialize(W(u16("a\t\tb\t")));
  tabs.removeTabs(0, 0, 0);
  EXPECT_EQ(text(tabs), "a b");
  ZuStringW w;
  w.initialize(W(u16("aaaa bbbb cccc dddd")));
  // The break takes the place of the blank at index 9, so both lines are 9 units, within the width
  // of 10.
  w.insertLineBreaks(10, 0, 0, 0);
  EXPECT_EQ(text(w), "aaaa bbbb\ncccc dddd");
  ZuStringW c;
  c.initialize(W(u16("select 1 -- note\nselect /* x */ 2")));
  // The line comment goes but its newline stays. The blanks on both sides of the block comment
  // stay too, hence two before the 2.
  c.removeComments();
  EXPECT_EQ(text(c), "select 1 \nselect  2");

  ZuArray lines;
  lines.flags |= ZuArray::OwnsElements;
  ZuStringW two;
  two.initialize(W(u16("x\n\ny")));
  ASSERT_EQ(two.getLines(&lines), 0);
  EXPECT_EQ(lines.getCount(), 2u);
}

TEST_F(StringWTest, ReplaceStringQuotesPairsWhole) {
  ZuStringW target;
  const unsigned short src[] = {'v', '=', 0xD83D, 0xDE00, '\'', ';', 0};
  target.initialize(src);
  {
    // The block ends r before target is read; the ';' that r never passes has arrived in target by
    // then.
    ZuReplaceStringW r(&target);
    ASSERT_EQ(r.concat(r.data, 2), 0);
    r.advance(2);
    const unsigned short* value = r.data;
    r.advance(3);
    // Two outer quotes plus the doubled inner one turn 3 units into 6. With "v=" and ';' that
    // makes 9, and the terminator brings the capacity to 10.
    ASSERT_EQ(r.addQuotedChars(value, 3, '\''), 0);
  }
  const unsigned short expected[] = {'v', '=', '\'', 0xD83D, 0xDE00, '\'', '\'', '\'', ';'};
  ASSERT_EQ(target.length, 9u);
  EXPECT_EQ(memcmp(target.data, expected, sizeof expected), 0);
  EXPECT_EQ(target.capacity, 10u);
}

TEST_F(StringWTest, UpperKeywordLookups) {
  std::u16string tok = u16("select"), empty;
  ZuSubStringW t(W(tok));
  ZuSubStringUpperW up{&t, {}, t.length, 0};
  EXPECT_EQ(up.getFirstChar(), 'S');
  EXPECT_EQ(up.compareUpper(W(u16("SELECT")), 6), 0);
  EXPECT_LT(up.compareUpper(W(u16("SET")), 3), 0);
  EXPECT_GT(up.compareUpper(W(u16("SE")), 2), 0);
  EXPECT_EQ(up.isEqualUpper(W(u16("SELECT")), 6), 1);

  ZuSubStringW e(W(empty));
  ZuSubStringUpperW eu{&e, {}, 0, 0};
  EXPECT_EQ(eu.getFirstChar(), 0);

  std::u16string longTok = u16("abcdefghijklmnopqrstuvwxyz1234");
  ZuSubStringW l(W(longTok));
  ZuSubStringUpperW lu{&l, {}, l.length, 0};
  EXPECT_EQ(lu.isEqualUpper(W(u16("ABCDEFGHIJKLMNOPQRSTUVWXYZ1234")), 30), 1);
  EXPECT_EQ(lu.cached, 0);
  EXPECT_EQ(lu.getFirstChar(), 'A');
}

TEST_F(StringWTest, BorrowedBufferCannotGrow) {
  unsigned short buf[2] = {'a', 0};
  ZuStringW s;
  // Both units are taken by 'a' and its terminator, and a borrowed buffer is not replaced by a
  // larger one, so concat reports 2716.
  s.initializeWithBuffer(buf, 2, 1);
  EXPECT_EQ(s.concat(W(u16("bc")), 2), 1);
  EXPECT_EQ(errorNumbers(), "2716");
  s.unInitialize();
}

TEST_F(StringWTest, DecodesThroughACodePageNumber) {
  ZuStringW latin;
  ASSERT_EQ(latin.initialize(U("a\xE9"), 2, static_cast<int32_t>(4)), 0);
  ASSERT_EQ(latin.length, 2u);
  EXPECT_EQ(latin.data[1], 0xE9);

  ZuStringW missing;  // a converter Debian's ICU data does not carry
  EXPECT_EQ(missing.initialize(U("a"), 1, static_cast<int32_t>(2000000835)), 1);
  ASSERT_EQ(errorNumbers(), "2739");
  std::string msg = narrow(errors().errorAt(0)->getErrorTextW());
  EXPECT_EQ(msg.substr(msg.size() - 10), "2000000835");
}

TEST_F(StringWTest, LocaleDecodingBuildsSurrogatePairs) {
  // The copy is needed because a later setlocale may overwrite the returned string. The locale
  // belongs to the whole process and is put back at the end.
  std::string saved = setlocale(LC_CTYPE, nullptr);
  if (!setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
  ZuStringW s;
  // The literal is split because \x80b would be read as one escape. U+1F600 less 0x10000 is
  // 0xF600; its upper ten bits give 0xD83D, its lower ten 0xDE00, so 6 bytes become 4 units.
  ASSERT_EQ(s.initialize(U("a\xF0\x9F\x98\x80" "b"), 6, zuCPLocale), 0);
  ASSERT_EQ(s.length, 4u);
  EXPECT_EQ(s.data[1], 0xD83D);
  EXPECT_EQ(s.data[2], 0xDE00);
  EXPECT_EQ(s.data[3], 'b');
  EXPECT_STREQ(reinterpret_cast<const char*>(s.asCStr(zuCPLocale)), "a\xF0\x9F\x98\x80" "b");

  ZuStringW cut;  // a character cut by the length ends the text
  ASSERT_EQ(cut.initialize(U("a\xF0\x9F"), 3, zuCPLocale), 0);
  EXPECT_EQ(cut.length, 1u);
  setlocale(LC_CTYPE, saved.c_str());
}
