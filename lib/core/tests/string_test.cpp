/*
 * Tests the string classes: views that search and compare text, the owning string that edits and
 * grows it, and the replacer that rewrites a string while reading it. Results are checked as text
 * and, where growth matters, as capacity and positions. Appends may leave the data without a
 * terminator, so the fixture has one reader that goes by length and one that relies on the
 * terminator. Failure tests check that an edit that cannot get memory reports it and leaves the
 * old content usable. The replacer finishes its target in its destructor, which is why some tests
 * close a block before looking at the target.
 */
#include <cstring>

#include "zuarray.h"
#include "zustring.h"
#include "zutestenv.h"

class StringTest : public ZuTestEnv {
 protected:
  static std::string text(const ZuSubString& s) { return std::string(reinterpret_cast<const char*>(s.data), s.length); }
  // Suitable only after operations that leave a terminator; after concat, use text() instead.
  static std::string terminated(const ZuString& s) { return std::string(reinterpret_cast<const char*>(s.data)); }
};

TEST_F(StringTest, ViewSearches) {
  ZuSubString v(U("a,b"));
  EXPECT_EQ(v.findChar(',', 0), 1u);
  // A miss returns the length of the view, not -1. That also holds for a start position beyond the
  // end, such as 9 in a text of 3.
  EXPECT_EQ(v.findChar(',', 2), 3u);
  EXPECT_EQ(v.findChar(',', 9), 3u);
  ZuSubString two(U("ab"));
  EXPECT_EQ(two.findSubString(U("abc"), 0), 2u);
  ZuSubString s(U("select x from t from"));
  EXPECT_EQ(s.findSubString(U("from"), 0), 9u);
  EXPECT_EQ(s.findSubString(U("from"), 10), 16u);
  ZuSubString empty;
  // For an empty view 0 is both the length and the "not found" result, so compare the result with
  // the length before using it as an index.
  EXPECT_EQ(empty.findChar('a', 0), 0u);

  ZuSubString counted(U("a;b;c\0;d"), 8);
  EXPECT_EQ(counted.countChar(';'), 2);  // stops at the 0 byte

  const unsigned char* set[] = {U("INSERT"), U("SELECT"), U("SEL")};
  ZuSubString sel(U("select"));
  // Indexes start at 0, and a miss returns the number of entries: 3 here, because the exact test
  // sees no lower case "select".
  EXPECT_EQ(sel.indexInSet(set, 3), 3);
  EXPECT_EQ(sel.indexInSetCi(set, 3), 1);
  ZuSubString upper(U("SEL"));
  EXPECT_EQ(upper.indexInSet(set, 3), 2);
}

TEST_F(StringTest, HashTrimCompare) {
  ZuSubString a(U("abcdef")), b(U("ABCDE"));
  // The hash ignores case, and the sixth character makes no difference here. Equal hashes
  // therefore do not prove equal strings.
  EXPECT_EQ(a.hash(), b.hash());
  ZuSubString t(U("ab  "));
  t.rightBlankTrim();
  EXPECT_EQ(t.length, 2u);
  // Trimming only shortens the view; initialLength keeps the original extent.
  EXPECT_EQ(t.initialLength, 4u);
  ZuSubString x(U("abc")), y(U("ABD")), z(U("ab"));
  EXPECT_EQ(x.compare(&y), -1);
  EXPECT_EQ(y.compare(&x), 1);
  // When one text is the beginning of the other, the shorter sorts first.
  EXPECT_EQ(z.compare(&x), -1);
  ZuSubString xx(U("ABC"));
  EXPECT_EQ(x.compare(&xx), 0);
}

TEST_F(StringTest, ChangeReplaceAndGrowth) {
  ZuString s;
  ASSERT_EQ(s.initialize(U("abc")), 0);
  // Replaces one byte at offset 1 with "xyz"; the final 0 lets the terminator give the length. A
  // null text, as in the next change, only deletes.
  ASSERT_EQ(s.changeBytes(1, 1, U("xyz"), 0), 0);
  EXPECT_EQ(terminated(s), "axyzc");
  ASSERT_EQ(s.changeBytes(0, 2, nullptr, 0), 0);
  EXPECT_EQ(terminated(s), "yzc");

  ZuString r;
  r.initialize(U("aaa"));
  // Inserted text is not searched again; otherwise replacing "a" with "aa" would never end.
  ASSERT_EQ(r.replaceSubString(U("a"), U("aa")), 0);
  EXPECT_EQ(terminated(r), "aaaaaa");
  ASSERT_EQ(r.replaceSubString(U("aa"), nullptr), 0);
  EXPECT_EQ(r.length, 0u);

  ZuString v;
  v.initialize(U("one two one"));
  // The pattern is a view into the very string being changed, so the replacement has to cope with
  // a pattern that its own edits could overwrite.
  ZuSubString part(v.data + 4, 3);
  ASSERT_EQ(v.replaceSubString(&part, U("2"), 1), 0);
  EXPECT_EQ(terminated(v), "one 2 one");

  // Appends grow to exactly what they need and write no terminator.
  ZuString c;
  ASSERT_EQ(c.concat(U("ab")), 0);
  EXPECT_EQ(c.capacity, 3u);
  ASSERT_EQ(c.concat(static_cast<unsigned char>('c')), 0);
  EXPECT_EQ(c.capacity, 4u);
  ASSERT_EQ(c.concat(static_cast<int32_t>(-12)), 0);
  EXPECT_EQ(text(c), "abc-12");
  // The text has six characters, but the capacity goes from 4 to 19: a number reserves room before
  // it is formatted. The ten digits appended next then fit as well.
  EXPECT_EQ(c.capacity, 19u);
  ASSERT_EQ(c.concat(static_cast<uint32_t>(4294967295u)), 0);
  EXPECT_EQ(text(c), "abc-124294967295");
}

TEST_F(StringTest, BorrowedBufferCannotGrow) {
  unsigned char buf[4] = {'a', 'b', 'c', 0};
  ZuString s;
  s.initializeWithBuffer(buf, 4, 3);
  // A fourth character would need five bytes including the spare one for the terminator. The
  // append fails and leaves buffer and length as they were.
  ASSERT_EQ(s.concat(static_cast<unsigned char>('d')), 1);
  EXPECT_EQ(errorNumbers(), "2716");
  EXPECT_EQ(s.data, buf);
  EXPECT_EQ(s.length, 3u);
  s.unInitialize();  // must not free the caller's buffer
  EXPECT_EQ(s.data, nullptr);
}

TEST_F(StringTest, OutOfMemoryKeepsTheString) {
  ZuString s;
  s.initialize(U("abc"));
  zuAllocSeam::failAfter(0);
  EXPECT_EQ(s.concat(U("defgh")), 1);
  // Allocation must work again before the test goes on; the pending memory condition stays
  // recorded.
  zuAllocSeam::reset();
  EXPECT_EQ(terminated(s), "abc");
  EXPECT_TRUE(errors().isMemoryPending());
}

TEST_F(StringTest, Quoting) {
  ZuString s;
  s.initialize(U("it's"));
  ASSERT_EQ(s.addQuotes('\''), 0);
  EXPECT_EQ(terminated(s), "'it''s'");
  s.removeQuotes();
  EXPECT_EQ(text(s), "it's");

  ZuString out;
  ZuSubString quoted(U("'a''b'"));
  // The copy goes into out without its quotes; the view itself is not changed.
  ASSERT_EQ(quoted.copyQuotedStr(&out), 0);
  EXPECT_EQ(text(out), "a'b");

  unsigned char buf[32];
  EXPECT_STREQ(reinterpret_cast<char*>(quoted.getCopyUnquoted(buf)), "a'b");
  ZuSubString plain(U("o'k"));
  EXPECT_STREQ(reinterpret_cast<char*>(plain.getCopyQuoted(buf, '\'')), "'o''k'");

  ZuString q;
  ZuSubString part(U("x\"y"));
  q.initialize(U("v="));
  ASSERT_EQ(q.addQuotedBytes(part, '"'), 0);
  EXPECT_EQ(text(q), "v=\"x\"\"y\"");
}

TEST_F(StringTest, Lines) {
  unsigned char buf[32];
  strcpy(reinterpret_cast<char*>(buf), "one\n\ntwo\nthree");
  ZuSubString v(buf, 14);
  ZuArray lines;
  // The array must own the strings that getLines creates, so that they are released together with
  // it.
  lines.flags |= ZuArray::OwnsElements;
  ASSERT_EQ(v.getLines(&lines), 0);
  // The text has four line positions, but the empty one between "one" and "two" yields no element.
  ASSERT_EQ(lines.getCount(), 3u);
  EXPECT_EQ(text(*static_cast<ZuString*>(lines.at(0))), "one");
  EXPECT_EQ(text(*static_cast<ZuString*>(lines.at(2))), "three");

  ZuString e;
  e.initialize(U("x\n"));
  // The argument is the least number of line ends wanted: one exists, so two are added. Asking for
  // 2 afterwards changes nothing.
  ASSERT_EQ(e.forceEol(3), 0);
  EXPECT_EQ(text(e), "x\n\n\n");
  ASSERT_EQ(e.forceEol(2), 0);
  EXPECT_EQ(text(e), "x\n\n\n");
}

TEST_F(StringTest, Reshaping) {
  // A run becomes a single blank, and a run at the end disappears. Text inside the quote character
  // q is left alone; with q set to 0, quotes have no special meaning. Line feed removal swallows
  // \r\n, while line break removal takes only the \n and leaves the \r.
  struct Case {
    const char* input;
    int op;  // 0 tabs, 1 line feeds, 2 line breaks
    unsigned char q;
    const char* expected;
  } cases[] = {
      {"a\t\tb\t", 0, 0, "a b"},
      {"a\t'x\ty'\tb", 0, '\'', "a 'x\ty' b"},
      {"a\t'x\ty'\tb", 0, 0, "a 'x y' b"},
      {"no runs", 0, 0, "no runs"},
      {"a\r\n\r\nb\r\n", 1, 0, "a b"},
      {"a\nb\n\nc", 2, 0, "a b c"},
      {"a\r\nb", 2, 0, "a\r b"},
  };
  for (const Case& c : cases) {
    ZuString s;
    s.initialize(U(c.input));
    int rc = c.op == 0 ? s.removeTabs(c.q, 0, 0) : c.op == 1 ? s.removeLineFeeds(c.q, 0, 0) : s.removeLineBreaks(c.q, 0, 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(text(s), c.expected) << c.input;
  }

  ZuString w;
  w.initialize(U("aaaa bbbb cccc dddd"));
  // The break replaces a blank: "aaaa bbbb" has nine characters and fits the width of 10, which a
  // third word would exceed.
  w.insertLineBreaks(10, 0, 0, 0);
  EXPECT_EQ(text(w), "aaaa bbbb\ncccc dddd");
  ZuString quoted;
  quoted.initialize(U("'aa bb cc dd ee' x"));
  // Quoted text is not broken even when it exceeds the width, so the first break comes after the
  // closing quote. Without a blank, as in the next case, there is no break.
  quoted.insertLineBreaks(5, '\'', 0, 0);
  EXPECT_EQ(text(quoted), "'aa bb cc dd ee'\nx");
  ZuString nospace;
  nospace.initialize(U("abcdefghijkl"));
  nospace.insertLineBreaks(4, 0, 0, 0);
  EXPECT_EQ(text(nospace), "abcdefghijkl");

  ZuString c;
  c.initialize(U("select 1 -- note\nselect /* x */ 2"));
  // A line comment ends before its line feed, which stays. A block comment leaves the blanks on
  // both sides, hence the two before the 2.
  EXPECT_EQ(c.removeComments(), 0);
  EXPECT_EQ(text(c), "select 1 \nselect  2");
  ZuString open;
  open.initialize(U("a /* never closed"));
  // A block comment without an end reaches to the end of the text.
  open.removeComments();
  EXPECT_EQ(text(open), "a ");
}

TEST_F(StringTest, ReplaceStringRewritesInPlace) {
  ZuString target;
  target.initialize(U("a?b?c"));
  {
    // data and length describe the part still to be read, while concat writes behind the part
    // already finished. When the output overtakes the input, the unread rest is moved, so r.data
    // must be fetched anew after each concat.
    ZuReplaceString r(&target);
    // Each '?' becomes a longer text: more written than read.
    while (r.length) {
      if (*r.data == '?') {
        ASSERT_EQ(r.concat(U(":V1"), 3), 0);
      } else {
        ASSERT_EQ(r.concat(r.data, 1), 0);
      }
      r.advance(1);
    }
  }
  EXPECT_EQ(text(target), "a:V1b:V1c");
  // Nine characters plus one byte for the terminator: the spare gap used while rewriting is gone
  // once the replacer is destroyed.
  EXPECT_EQ(target.capacity, target.length + 1);
}

TEST_F(StringTest, ReplaceStringGrowsByExcessPlus512AndKeepsTheRest) {
  ZuString target;
  target.initialize(U("XYrest of the text"));
  ZuReplaceString r(&target);
  r.advance(2);  // read two bytes
  ASSERT_EQ(r.concat(U("12345"), 5), 0);  // write five
  // The unread 16 bytes move up by 5 + 512, from offset 2 to 519, and the capacity grows by the
  // same 517. The gap then takes later writes without another move.
  EXPECT_EQ(r.readPos, 2u + 5 + 512);
  EXPECT_EQ(r.length, 16u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data), r.length), "rest of the text");
  EXPECT_EQ(target.capacity, 18u + 5 + 512 + 1);
  ASSERT_EQ(r.concat(U("!"), 1), 0);  // fits in the gap now
  EXPECT_EQ(r.readPos, 519u);
}

TEST_F(StringTest, ReplaceStringQuotesInPlace) {
  ZuString target;
  target.initialize(U("v=it's;"));
  {
    ZuReplaceString r(&target);
    ASSERT_EQ(r.concat(r.data, 2), 0);
    r.advance(2);
    // Quote the next four bytes where they stand.
    const unsigned char* value = r.data;
    // Advancing first releases the four bytes for overwriting although value still points at them.
    // The quoted form needs seven bytes, so the call must read its source correctly while the
    // buffer grows around it.
    r.advance(4);
    ASSERT_EQ(r.addQuotedBytes(value, 4, '\''), 0);
  }
  EXPECT_EQ(text(target), "v='it''s';");
}

TEST_F(StringTest, UpperKeywordTests) {
  ZuSubString tok(U("select"));
  // The members are the token, the buffer for its upper-case form, its length and the cached flag,
  // which has to start at 0.
  ZuSubStringUpper up{&tok, {}, tok.length, 0};
  EXPECT_EQ(up.isEqualUpper(U("SELECT"), 6), 1);
  EXPECT_EQ(up.cached, 1);
  // Uses the upper-case form stored by the first comparison. Lengths must agree too, so the prefix
  // "SEL" does not match.
  EXPECT_EQ(up.isEqualUpper(U("DELETE"), 6), 0);
  EXPECT_EQ(up.isEqualUpper(U("SEL"), 3), 0);

  ZuSubString exact(U("FROM"));
  ZuSubStringUpper ex{&exact, {}, exact.length, 0};
  EXPECT_EQ(ex.isEqualUpper(U("FROM"), 4), 1);
  EXPECT_EQ(ex.cached, 0);  // an exact match needs no upper-casing

  ZuSubString longTok(U("abcdefghijklmnopqrstuvwxyz1234"));
  ZuSubStringUpper lg{&longTok, {}, longTok.length, 0};
  EXPECT_EQ(lg.isEqualUpper(U("ABCDEFGHIJKLMNOPQRSTUVWXYZ1234"), 30), 1);
  // A token of 30 characters still matches without regard to case, but its upper-case form is not
  // cached.
  EXPECT_EQ(lg.cached, 0);
}
