/*
 * Checks how the scanner cuts text into typed tokens, in its 8-bit and its UTF-16 form. A table of
 * cases goes through two helpers that collect the tokens before the end token as narrow text, so
 * that one expected list serves both widths. Other tests drive a scanner by hand, because they
 * depend on what it keeps between calls: its position, a token put back, words read ahead, a
 * string edited under it. Token types are mostly compared as plain numbers, so a renumbering of
 * the kinds shows up here.
 */
#include "zuscanner.h"

#include <string>
#include <vector>

#include "zumemory.h"
#include "zutestenv.h"

class ScannerTest : public ZuTestEnv {};

namespace {

struct Tok {
  uint32_t type;
  std::string text;
  bool operator==(const Tok& o) const { return type == o.type && text == o.text; }
};
// Lets a failed comparison print the token lists readably instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const Tok& t) { return os << "{" << t.type << ",'" << t.text << "'}"; }

enum Opt : unsigned char { None = 0 };

std::vector<Tok> scan8(const std::string& s, unsigned char setOpts, unsigned char clearOpts, int searchType = 0) {
  // The size is passed along, so a zero byte inside the text is scanned as a character and does
  // not end it; the NUL case relies on this.
  ZuScanner sc(U(s.data()), static_cast<ZUSIZE_T>(s.size()));
  // Starts from the scanner's default options, and clearing is applied last, so a bit given in
  // both sets ends up off. DecimalPoint is on by default: "12.5" is one token without options and
  // three once that bit is cleared.
  sc.options = static_cast<unsigned char>((sc.options | setOpts) & ~clearOpts);
  std::vector<Tok> out;
  ZuToken t;
  // The bound keeps a scanner that never reaches the end from hanging the test. It also means that
  // a case may not expect more than 64 tokens.
  for (int i = 0; i < 64; i++) {
    sc.getToken(t, static_cast<ZuScanner::SearchType>(searchType));
    if (t.type == ZuScanner::KindEnd) break;
    out.push_back({t.type, std::string(reinterpret_cast<const char*>(t.data), t.length)});
  }
  return out;
}

std::vector<Tok> scanW(const std::string& s, unsigned char setOpts, unsigned char clearOpts, int searchType = 0) {
  // Widens char by char, and the tokens are narrowed the same way below, so this helper suits
  // ASCII cases only. The wide string has to live as long as the scanner and the tokens, whose
  // data is read inside the loop.
  std::u16string w(s.begin(), s.end());
  ZuScannerW sc(W(w), static_cast<ZUSIZE_T>(w.size()));
  sc.options = static_cast<unsigned char>((sc.options | setOpts) & ~clearOpts);
  std::vector<Tok> out;
  ZuTokenW t;
  for (int i = 0; i < 64; i++) {
    sc.getToken(t, static_cast<ZuScannerW::SearchType>(searchType));
    if (t.type == ZuScannerW::KindEnd) break;
    std::string n;
    for (ZUSIZE_T k = 0; k < t.length; k++) n += static_cast<char>(t.data[k]);
    out.push_back({t.type, n});
  }
  return out;
}

const unsigned char GP = ZuScanner::GroupParens, GB = ZuScanner::GroupBraces, RC = ZuScanner::ReturnComments,
                    SC = ZuScanner::SkipComments, DP = ZuScanner::DecimalPoint;

// One row of the token table: the option bits to set and to clear, the search type as a number,
// and the tokens wanted, without the closing end token.
struct Case {
  const char* name;
  std::string text;
  unsigned char set, clear;
  int search;
  std::vector<Tok> want;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> c = {
      {"pair operator", "a<=b", 0, 0, 0, {{2, "a"}, {0x3C3D, "<="}, {2, "b"}}},
      {"split operator", "a< =b", 0, 0, 0, {{2, "a"}, {0x3C, "<"}, {0x3D, "="}, {2, "b"}}},
      {"doubled quote", "x = 'it''s'", 0, 0, 0, {{2, "x"}, {0x3D, "="}, {3, "'it''s'"}}},
      {"unterminated", "'abc", 0, 0, 0, {{4, "'abc"}}},
      {"decimal", "12.5 x", 0, 0, 0, {{5, "12.5"}, {2, "x"}}},
      {"decimal at end", "12.5", 0, 0, 0, {{5, "12.5"}}},
      {"leading point", ".5", 0, 0, 0, {{5, ".5"}}},
      {"no decimal point", "12.5", 0, DP, 0, {{5, "12"}, {0x2E, "."}, {5, "5"}}},
      {"skip comment", "-- note\nSELECT", SC, 0, 0, {{2, "SELECT"}}},
      {"skip comments in a row", "/* a */ -- b\n/**/x", SC, 0, 0, {{2, "x"}}},
      {"return comment", "-- note\nSELECT", RC, 0, 0, {{11, "-- note"}, {2, "SELECT"}}},
      {"comment as operator", "-- note", 0, 0, 0, {{0x2D2D, "--"}, {2, "note"}}},
      {"unclosed block comment", "/*/ x", RC, 0, 0, {{11, "/*/ x"}}},
      {"comment after a slash", "a //* ? */ b", RC, 0, 0, {{2, "a"}, {0x2F, "/"}, {11, "/* ? */"}, {2, "b"}}},
      {"skipped comment after a slash", "1 //* FOR */ ?", SC, 0, 0, {{5, "1"}, {0x2F, "/"}, {0x3F, "?"}}},
      {"comment after a slash at the end", "//*", RC, 0, 0, {{0x2F, "/"}, {11, "/*"}}},
      {"slashes without comments", "//*", 0, 0, 0, {{0x2F2F, "//"}, {0x2A, "*"}}},
      {"double slash", "a//b", SC, 0, 0, {{2, "a"}, {0x2F2F, "//"}, {2, "b"}}},
      {"NUL", std::string("a\0b", 3), 0, 0, 0, {{2, "a"}, {10, std::string(1, '\0')}, {2, "b"}}},
      {"group", "(a (b) 'c)')", GP, 0, 0, {{3, "(a (b) 'c)')"}}},
      {"no group", "(a)", 0, 0, 0, {{0x28, "("}, {2, "a"}, {0x29, ")"}}},
      {"comment in a group", "(a /* ) */ b) c", GP | SC, 0, 0, {{3, "(a /* ) */ b)"}, {2, "c"}}},
      {"line comment in a group", "(a -- )\nb) c", GP | RC, 0, 0, {{3, "(a -- )\nb)"}, {2, "c"}}},
      {"slash run in a group", "(a ///* ) */) c", GP | SC, 0, 0, {{3, "(a ///* ) */)"}, {2, "c"}}},
      {"comment left open in a group", "(a /* )", GP | SC, 0, 0, {{4, "(a /* )"}}},
      {"comments not counted in a group", "(a /* ) */", GP, 0, 0, {{3, "(a /* )"}, {0x2A, "*"}, {0x2F, "/"}}},
      {"outer join", "col(+)", 0, 0, 0, {{2, "col"}, {12, "(+)"}}},
      {"outer join grouped", "(+)", GP, 0, 0, {{3, "(+)"}}},
      {"unclosed group", "{a", GB, 0, 0, {{4, "{a"}}},
      {"names", "#tmp$1", 0, 0, 2, {{7, "#tmp$1"}}},
      {"names as search 0", "#tmp$1", 0, 0, 0, {{0x23, "#"}, {2, "tmp"}, {0x24, "$"}, {5, "1"}}},
      {"runs", "a.b,c", 0, 0, 1, {{6, "a.b"}, {0x2C, ","}, {6, "c"}}},
      {"pair at end", "a<", 0, 0, 0, {{2, "a"}, {0x3C, "<"}}},
  };
  return c;
}

}  // namespace

TEST_F(ScannerTest, TokenTableBothWidths) {
  for (const Case& c : cases()) {
    EXPECT_EQ(scan8(c.text, c.set, c.clear, c.search), c.want) << c.name;
    EXPECT_EQ(scanW(c.text, c.set, c.clear, c.search), c.want) << c.name << " (UTF-16)";
  }
  // Unterminated quotes and groups are reported through the token type alone; none of the cases
  // may leave an error number behind.
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(ScannerTest, EmptyTextKeepsGivingEnd) {
  // No length is given here, so the scanner has to find the end of the text by its terminator.
  // Asking again after the end must not move the position.
  ZuScanner sc(U(""));
  ZuToken t;
  for (int i = 0; i < 3; i++) {
    sc.getToken(t);
    EXPECT_EQ(t.type, 1u);
    EXPECT_EQ(t.position, 0u);
    EXPECT_EQ(t.length, 0u);
  }
}

TEST_F(ScannerTest, PositionsAreOffsets) {
  ZuScanner sc(U("  ab <= 'q'"));
  ZuToken t;
  sc.getToken(t);
  EXPECT_EQ(t.position, 2u);
  sc.getToken(t);
  EXPECT_EQ(t.position, 5u);
  sc.getToken(t);
  EXPECT_EQ(t.position, 8u);
  // Putting the quote token back makes the next call return it again from offset 8, with the same
  // type 3.
  sc.unGetToken(t);
  sc.getToken(t);
  EXPECT_EQ(t.type, 3u);
  EXPECT_EQ(t.position, 8u);
}

TEST_F(ScannerTest, WhiteSpaceInFirstCharsStartsAWord) {
  ZuScanner sc(U(" ab"));
  ZuString sp;
  ASSERT_EQ(sp.initialize(U(" ")), 0);
  // Has to come before the first getToken. With the blank among the valid first characters it
  // opens a word and is no longer skipped as white space, so the token is " ab".
  ASSERT_EQ(sc.setValidFirstChars(&sp), 0u);
  ZuToken t;
  sc.getToken(t);
  EXPECT_EQ(t.type, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.data), t.length), " ab");
}

TEST_F(ScannerTest, MultiWordLookAhead) {
  {
    ZuScanner sc(U("order   by x"));
    ZuToken t;
    sc.getToken(t);
    // A pattern of two words makes the comparison read ahead. On a match the token grows over both
    // words and the blanks between them, however many, and the scanner moves on behind them, so
    // the next token is "x".
    EXPECT_EQ(sc.isEqualCi(t, U("ORDER BY")), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.data), t.length), "order   by");
    sc.getToken(t);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.data), t.length), "x");
  }
  // When the second word differs, or merely starts like the pattern's as "bx" does, the look-ahead
  // has to be undone: the token keeps its 5 characters and the next call gives the second word.
  // The offset 6 below skips "order" and one blank.
  for (const char* text : {"order x", "order bx"}) {
    ZuScanner sc(U(text));
    ZuToken t;
    sc.getToken(t);
    EXPECT_EQ(sc.isEqualCi(t, U("ORDER BY")), 0) << text;
    EXPECT_EQ(t.length, 5u);
    sc.getToken(t);
    EXPECT_EQ(t.type, 2u) << text;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.data), t.length), text + 6);
  }
  {
    ZuScanner sc(U("order by"));
    ZuToken t;
    sc.getToken(t);
    // The case-sensitive comparison fails here and must leave the token as it was, or the set
    // lookup after it could not match.
    EXPECT_EQ(sc.isEqual(t, U("ORDER BY")), 0);
    // Entries are separated by zero bytes. The literal's own terminator follows the written one,
    // and the resulting empty entry marks the end of the list, as no length is passed.
    const unsigned char list[] = "GROUP BY\0order by\0";
    EXPECT_EQ(sc.isInSet(t, list), 1);
    sc.getToken(t);
    EXPECT_EQ(t.type, 1u);
  }
  {
    std::u16string s = u16("order   by x");
    ZuScannerW sc(W(s));
    ZuTokenW t;
    sc.getToken(t);
    std::u16string pat = u16("ORDER BY");
    EXPECT_EQ(sc.isEqualCi(t, W(pat)), 1);
    // Five for "order", three blanks and two for "by".
    EXPECT_EQ(t.length, 10u);
  }
}

TEST_F(ScannerTest, DelimitedValues) {
  struct D {
    const char* text;
    unsigned char set;
    uint32_t type;
    const char* value;
    uint32_t pos;
    // Type of the token that getToken gives after the value. It shows that the delimiter is not
    // consumed: after "a b" the semicolon (0x3B) is still there. A value cut off by an open quote
    // or group takes the rest of the text, so the end (1) follows.
    uint32_t nextType;
  } table[] = {
      {"  a b  ;c", 0, 8, "a b", 2, 0x3B},
      {"'a;b';c", 0, 8, "'a;b'", 0, 0x3B},
      {";x", 0, 0, "", 0, 0x3B},
      {"x{a;b};y", GB, 8, "x{a;b}", 0, 0x3B},
      {"x{a;b", GB, 4, "x{a;b", 0, 1},
      {"'a;b", 0, 4, "'a;b", 0, 1},  // a quote left open cuts the value off as a group does
      {"x'a;b'c\"d;e", 0, 4, "x'a;b'c\"d;e", 0, 1},
      {"   ", 0, 1, "", 3, 1},
  };
  for (const D& d : table) {
    ZuScanner sc(U(d.text));
    sc.options |= d.set;
    ZuToken t;
    sc.getDelimitedToken(t, ';');
    EXPECT_EQ(t.type, d.type) << d.text;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.data), t.length), d.value) << d.text;
    EXPECT_EQ(t.position, d.pos) << d.text;
    sc.getToken(t);
    EXPECT_EQ(t.type, d.nextType) << d.text;
  }
}

TEST_F(ScannerTest, ParseListKeepsEmptyValues) {
  struct L {
    const char* text;
    // Each delimiter separates two values, so "a,,b" gives three, "a," two and the empty text a
    // single empty one. Outer blanks are trimmed from the values.
    std::vector<std::string> want;
  } table[] = {{"a,,b", {"a", "", "b"}}, {"", {""}}, {"a,", {"a", ""}}, {" x , y ", {"x", "y"}}};
  for (const L& l : table) {
    ZuScanner sc(U(l.text));
    ZuArray views, copies;
    ASSERT_EQ(sc.parseList(&views, ','), 0u);
    // A second scanner over the same text, so that both list calls start at its beginning.
    ZuScanner sc2(U(l.text));
    ASSERT_EQ(sc2.parseListZuString(&copies, ','), 0u);
    ASSERT_EQ(views.getCount(), l.want.size()) << l.text;
    ASSERT_EQ(copies.getCount(), l.want.size()) << l.text;
    for (size_t i = 0; i < l.want.size(); i++) {
      auto* v = static_cast<ZuSubString*>(views.at(static_cast<ZUSIZE_T>(i)));
      auto* c = static_cast<ZuString*>(copies.at(static_cast<ZUSIZE_T>(i)));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(v->data), v->length), l.want[i]) << l.text;
      EXPECT_EQ(std::string(c->c_str(), c->length), l.want[i]) << l.text;
    }
  }
  std::u16string w = u16("a,,b");
  ZuScannerW sw(W(w));
  ZuArray arr;
  ASSERT_EQ(sw.parseList(&arr, ','), 0u);
  EXPECT_EQ(arr.getCount(), 3u);
}

TEST_F(ScannerTest, ParseListReportsMemoryFailure) {
  ZuScanner sc(U("a,b,c"));
  ZuArray arr;
  zuAllocSeam::failAfter(1);
  uint32_t rc = sc.parseListZuString(&arr, ',');
  // Reset before the checks, so that the forced failure covers only the one call under test.
  zuAllocSeam::reset();
  EXPECT_EQ(rc, 1u);
  EXPECT_NE(errorNumbers(), "");
}

TEST_F(ScannerTest, EditingAtTokens) {
  ZuString s;
  ASSERT_EQ(s.initialize(U("a b")), 0);
  // Built on the string object and not on its characters, which is what allows the edits below;
  // the scanner over plain text at the end of the test answers 1 to the same request.
  ZuScanner sc(&s);
  ZuToken a, b;
  sc.getToken(a);
  sc.getToken(b);
  ZuSubString ins(U("X "), 2);
  // Inserts in front of the token. The two new characters move the scanner from 3 to 5, and the
  // token passed in is adjusted so that it still reads "b".
  ASSERT_EQ(sc.insertToken(&b, ins), 0u);
  EXPECT_STREQ(s.c_str(), "a X b");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data), b.length), "b");
  EXPECT_EQ(sc.position, 5u);

  ZuSubString repl(U("long"), 4);
  // The first token lies before the insertion and can still be used. Replacing one character by
  // four moves the position by three, from 5 to 8, which is the end of "long X b".
  ASSERT_EQ(sc.changeToken(&a, repl), 0u);
  EXPECT_STREQ(s.c_str(), "long X b");
  EXPECT_EQ(sc.position, 8u);
  ZuToken e;
  sc.getToken(e);
  EXPECT_EQ(e.type, 1u);

  ZuScanner plain(U("a"));
  ZuToken t;
  plain.getToken(t);
  EXPECT_EQ(plain.changeToken(&t, repl), 1u);
}

TEST_F(ScannerTest, OperatorTable) {
  EXPECT_EQ(ZuScanner::OperatorCount, 44);
  EXPECT_EQ(ZuScanner::Operators, ZuScannerW::Operators);
  // Index 43 is the last of the 44 entries, so the table closes with a zero. The entry at 22 is
  // "*=", 0x2A followed by 0x3D.
  EXPECT_EQ(ZuScanner::Operators[43], 0u);
  EXPECT_EQ(ZuScanner::Operators[22], 0x2A3Du);
}

TEST_F(ScannerTest, SurrogatePairIsOneCharacter) {
  // A letter outside the BMP (U+1D400) inside a word.
  std::u16string s = u"a\U0001D400b c";
  ZuScannerW sc(W(s));
  ZuTokenW t;
  sc.getToken(t);
  EXPECT_EQ(t.type, 2u);
  // The letter takes two units, so the word is 1 + 2 + 1 units long.
  EXPECT_EQ(t.length, 4u);
}

// A character cut short is one unit, in UTF-16 (a lead surrogate without its
// trail) and in UTF-8 (a lead byte without its continuation bytes): the
// operator after it stays a token of its own.
TEST_F(ScannerTest, CutCharacterIsOneUnit) {
  {
    // Ends in a lead surrogate with no terminating zero behind it, so a search for its trail must
    // stop at the given length of 5.
    const unsigned short text[] = {'a', 0xD800, '=', 'b', 0xDBFF};
    ZuScannerW sc(text, 5);
    std::vector<std::pair<uint32_t, ZUSIZE_T>> got;
    ZuTokenW t;
    for (sc.getToken(t); t.type != ZuScannerW::KindEnd; sc.getToken(t)) got.push_back({t.type, t.length});
    std::vector<std::pair<uint32_t, ZUSIZE_T>> want = {{2, 1}, {10, 1}, {0x3D, 1}, {2, 1}, {10, 1}};
    EXPECT_EQ(got, want);
  }
  {
    // 0xE3 announces three bytes but '=' is no continuation byte, so it stands alone with length
    // 1. 0xF0 0x9F is the start of a four-byte character, and its two bytes stay together as one
    // token of length 2. The closing 0xC3 0xA9 is complete and also has length 2.
    const unsigned char text[] = {'a', 0xE3, '=', 'b', 0xF0, 0x9F, ';', 0xC3, 0xA9};
    ZuScanner sc(text, sizeof text, zuCPUTF8);
    std::vector<std::pair<uint32_t, ZUSIZE_T>> got;
    ZuToken t;
    for (sc.getToken(t); t.type != ZuScanner::KindEnd; sc.getToken(t)) got.push_back({t.type, t.length});
    std::vector<std::pair<uint32_t, ZUSIZE_T>> want = {{2, 1}, {10, 1}, {0x3D, 1}, {2, 1}, {10, 2}, {0x3B, 1}, {10, 2}};
    EXPECT_EQ(got, want);
  }
}

// Trimming steps back over whole characters only: a lone trail surrogate is
// not paired with the blank before it.
TEST_F(ScannerTest, TrimmingKeepsALoneTrailSurrogate) {
  const unsigned short text[] = {'a', ' ', 0xDC00, ';', 'c'};
  ZuScannerW sc(text, 5);
  ZuTokenW t;
  sc.getDelimitedToken(t, ';');
  EXPECT_EQ(t.length, 3u);
}

// The white-space test the parser shares: what getDelimitedToken trims.
TEST_F(ScannerTest, OuterWhiteSpaceIsWhatTrimmingRemoves) {
  struct C {
    std::u16string text;
    int outer;
  } table[] = {{u"a", 0}, {u" a", 1}, {u"a\u3000", 1}, {u"\u001Fa", 1}, {u"a b", 0}, {u"a\u00A0b", 0}, {u"", 0}};
  for (const C& c : table) {
    ZuScannerW sc(W(c.text), static_cast<ZUSIZE_T>(c.text.size()));
    EXPECT_EQ(sc.hasOuterWhiteSpace(W(c.text), static_cast<ZUSIZE_T>(c.text.size())), c.outer) << narrow(W(c.text));
    ZuTokenW t;
    sc.getDelimitedToken(t, ';');
    // The texts hold no semicolon, so an untrimmed value would be the whole text. A start past 0
    // or a shorter length therefore means that something was removed: " a" gives position 1 and
    // length 1 out of 2.
    bool trimmed = t.type != ZuScannerW::KindEnd && (t.position != 0 || t.length != c.text.size());
    EXPECT_EQ(trimmed, c.outer != 0) << narrow(W(c.text));
  }
  std::u16string blanks = u"\u3000 \u2003x";
  ZuScannerW sc(W(blanks), 4);
  // Three different blanks lie before the "x" at offset 3. Starting at 4, the length of the text,
  // returns 4 unchanged.
  EXPECT_EQ(sc.skipWhiteSpace(0), 3u);
  EXPECT_EQ(sc.skipWhiteSpace(4), 4u);
}
