/*
 * Tests a parser for key=value lists such as connection strings, in an 8-bit and a UTF-16 form. A
 * text is split into attributes, which can be looked up without regard to case, marked as used,
 * changed, removed and written back with buildString. Helpers keep the source text alive next to
 * its parser, since the parser is given only a view of it, and render the attributes as
 * [key|value] for comparison. Many tests feed the rebuilt text to a second parser, because quoting
 * is right only if the same attributes come back.
 */
#include "zuvalueparser.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <unicode/ustring.h>

#include <memory>
#include <string>
#include <vector>

#include "zutestenv.h"

namespace {

std::string str(const ZuSubString* s) { return s ? std::string(reinterpret_cast<const char*>(s->data), s->length) : "<null>"; }
std::string str(const ZuSubStringW* s) {
  if (!s) return "<null>";
  std::string r;
  // Keeps the low byte of each unit, which is enough for the ASCII texts compared this way.
  for (ZUSIZE_T i = 0; i < s->length; i++) r += static_cast<char>(s->data[i]);
  return r;
}

class ValueParserTest : public ZuTestEnv {
 protected:
  // Parses text (kept alive by the fixture) with ';' and no quote characters.
  ZuValueParser& parse(const char* text, uint32_t dups = 0, bool quotes = false) {
    src_.push_back(std::string(text));
    sub_ = ZuSubString(U(src_.back().c_str()), src_.back().size());
    // Replaces the parser of an earlier call, so a reference returned by that call must not be
    // used any more.
    parser_.reset(new ZuValueParser(&sub_, ';', nullptr, dups));
    // Has to come before initialize(), which does the scanning. Three zeros leave no character
    // that acts as a quote.
    if (!quotes) parser_->setQuotingChars(0, 0, 0);
    rc_ = parser_->initialize();
    return *parser_;
  }
  static std::string all(ZuValueParser& p) {
    std::string r;
    for (ZUSIZE_T i = 0; i < p.getCount(); i++) {
      ZuSubString* k = p.getAttributeKey(i);
      // Reads the value straight from the list instead of looking it up, because a lookup would
      // mark the attribute as used and change what later checks see.
      r += "[" + str(k) + "|" + str(static_cast<ZuSubString*>(p.attributes.getPtrDataAtIndex(i))) + "]";
    }
    return r;
  }
  static std::string built(ZuValueParser& p) {
    ZuString out;
    EXPECT_EQ(p.buildString(&out), 0u);
    return str(&out);
  }
  std::vector<std::string> src_;
  ZuSubString sub_;
  std::unique_ptr<ZuValueParser> parser_;
  uint32_t rc_ = 0;
};

// One text with its expected return code, attributes and errors. attrs is compared after a failure
// too, since attributes found before the error remain.
struct Case {
  const char* text;
  uint32_t dups;
  uint32_t rc;
  const char* attrs;
  const char* errs;
};

TEST_F(ValueParserTest, Table) {
  // Of DRIVER and DSN the first one wins and the other is dropped silently. A repeated UID is an
  // error unless dups is 1, and the first value stays either way. Values keep their braces, and a
  // doubled }} inside them does not close: {a;b}}c} is one value.
  const Case cases[] = {
      {"DSN=a;UID=b;DB=c", 0, 0, "[DSN|a][UID|b][DB|c]", ""},
      {"DRIVER=x;DSN=y", 0, 0, "[DRIVER|x]", ""},
      {"DSN=y;DRIVER=x", 0, 0, "[DSN|y]", ""},
      {"driver=x;dsn=y", 0, 0, "[driver|x]", ""},
      {"UID=a;uid=b", 0, 1, "[UID|a]", "2704"},
      {"UID=a;uid=b", 1, 0, "[UID|a]", ""},
      {"Driver=a;DRIVER=b", 0, 0, "[Driver|a]", ""},
      {";;UID=a;", 0, 0, "[UID|a]", ""},
      {"ODBC;UID=a", 0, 0, "[UID|a]", ""},
      {"odbc;UID=a", 0, 0, "[UID|a]", ""},
      {"UID", 0, 1, "", "2704"},
      {"1X=a", 0, 1, "", "2704"},
      {"Data Source = my db ;", 0, 0, "[Data Source|my db]", ""},
      {"KEY==x", 0, 0, "[KEY|=x]", ""},
      {"Opt='a;b'", 0, 1, "[Opt|'a]", "2704"},
      {"A=;B=", 0, 0, "[A|][B|]", ""},
      {"PWD={a;b}}c};UID=u", 0, 0, "[PWD|{a;b}}c}][UID|u]", ""},
      {"PWD = {x} ;UID=u", 0, 0, "[PWD|{x}][UID|u]", ""},
      {"PWD={a;b", 0, 1, "", "2704"},
      {"PWD={a}b;UID=u", 0, 1, "[PWD|{a}]", "2704"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    errors().clear();
    ZuValueParser& p = parse(c.text, c.dups);
    EXPECT_EQ(rc_, c.rc);
    EXPECT_EQ(all(p), c.attrs);
    EXPECT_EQ(errorNumbers(), c.errs);
  }
}

TEST_F(ValueParserTest, QuotesProtectTheSeparator) {
  // With quote characters on, the separator inside the quotes is part of the value, and the quotes
  // stay in the stored text. The table has the same kind of text with them off, where it is split
  // at the semicolon.
  ZuValueParser& p = parse("Opt='a;b';X=1", 0, true);
  EXPECT_EQ(rc_, 0u);
  EXPECT_EQ(all(p), "[Opt|'a;b'][X|1]");
}

TEST_F(ValueParserTest, RepeatedKeyNamesTheTokenAfterIt) {
  parse("UID=a;uid=b");
  ASSERT_EQ(errorNumbers(), "2704");
  // errorNumbers() shows only the 2704, so the reason added to it has to be looked for in the
  // text.
  std::string text = narrow(errors().getLastError()->getErrorTextW());
  // Without the catalogue the text is the numbers; the appended part follows.
  EXPECT_NE(text.find("2706"), std::string::npos) << text;
}

TEST_F(ValueParserTest, ContextTextGives2705) {
  const char* text = "UID=a;;X";
  ZuSubString s(U(text), strlen(text));
  // With a context text as third argument, the X without a '=' is reported as 2705 instead of
  // 2704.
  ZuValueParser p(&s, ';', U("ctx"), 0);
  EXPECT_EQ(p.initialize(), 1u);
  EXPECT_EQ(errorNumbers(), "2705");
}

TEST_F(ValueParserTest, BuildStringRebuildsTheSource) {
  ZuValueParser& p = parse("DSN=a;UID=b;DB=c");
  EXPECT_EQ(built(p), "DSN=a;UID=b;DB=c");
}

TEST_F(ValueParserTest, LongAndShortKeys) {
  ZuValueParser& p = parse("Database=a;DB=b");
  // Any address that is not null will do here. It shows whether a call touches v: an error leaves
  // it alone, while a key that is not found sets it to null.
  ZuSubString* v = reinterpret_cast<ZuSubString*>(&src_);
  // Giving both the long and the short form of a key is an error, as it would be unclear which
  // value counts.
  EXPECT_EQ(p.getAttributeValue(U("Database"), U("DB"), v), 1u);
  EXPECT_EQ(v, reinterpret_cast<ZuSubString*>(&src_));
  EXPECT_EQ(errorNumbers(), "2704");
  std::string text = narrow(errors().getLastError()->getErrorTextW());
  EXPECT_NE(text.find("2707"), std::string::npos) << text;

  errors().clear();
  ZuValueParser& q = parse("DB=b;X=1");
  EXPECT_EQ(q.getAttributeValue(U("Database"), U("DB"), v), 0u);
  EXPECT_EQ(str(v), "b");
  // A key that is absent in both forms is no error: the call returns 0 and the null in v is the
  // answer.
  EXPECT_EQ(q.getAttributeValue(U("Nope"), U("None"), v), 0u);
  EXPECT_EQ(v, nullptr);
  // The lookup of DB marked it as used, which leaves X.
  EXPECT_EQ(q.getUnusedCount(), 1);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(ValueParserTest, UnusedAttributes) {
  ZuValueParser& p = parse("A=1;B=2;C=3");
  EXPECT_EQ(p.getUnusedCount(), 3);
  EXPECT_EQ(str(p.getAttributeValue(U("a"))), "1");
  EXPECT_EQ(str(p.getAttributeValue(U("C"))), "3");
  // Only asks whether the key exists. B is not marked by it and is still counted as unused in the
  // next line.
  EXPECT_TRUE(p.isAttributeValue(U("b")));
  EXPECT_EQ(p.getUnusedCount(), 1);
  EXPECT_EQ(str(p.getUnusedAttribute()), "B");
  // Handing out B marked it as well, so a loop over getUnusedAttribute() ends with null.
  EXPECT_EQ(p.getUnusedAttribute(), nullptr);
  EXPECT_EQ(p.resetUnused(), 0u);
  EXPECT_EQ(p.getUnusedCount(), 3);
}

TEST_F(ValueParserTest, RemoveKeepsUsedFlagsWithTheirAttributes) {
  ZuValueParser& p = parse("A=1;B=2;C=3");
  // C is used at index 2 and moves to index 1 when A goes. If its flag did not move along, C would
  // be handed out as unused after B.
  p.getAttributeValue(U("C"));
  p.removeAttribute(U("a"));
  EXPECT_EQ(all(p), "[B|2][C|3]");
  EXPECT_EQ(str(p.getUnusedAttribute()), "B");
  EXPECT_EQ(p.getUnusedAttribute(), nullptr);
  EXPECT_EQ(built(p), "B=2;C=3");
}

TEST_F(ValueParserTest, AddAttribute) {
  ZuValueParser& p = parse("DSN=a;Database=d");
  EXPECT_EQ(p.addAttribute(U("UID"), U("u"), nullptr), 0u);
  // The third argument is another name for the key. As Database is present, its value is replaced
  // in place under the old name and no DB is added; dsn likewise replaces DSN and keeps its
  // spelling.
  EXPECT_EQ(p.addAttribute(U("DB"), U("e"), U("Database")), 0u);
  EXPECT_EQ(p.addAttribute(U("dsn"), U("b"), nullptr), 0u);
  EXPECT_EQ(p.addAttribute(U("Q"), U("it's"), nullptr), 0u);
  EXPECT_EQ(p.addAttribute(U("E"), U(""), nullptr), 0u);
  // The apostrophe puts the value in braces even though this parser has its quote characters off.
  // An empty value gets none.
  EXPECT_EQ(built(p), "DSN=b;Database=e;UID=u;Q={it's};E=");
  EXPECT_EQ(p.getUnusedCount(), 5);
}

// What buildString writes parses back to the same attributes.
TEST_F(ValueParserTest, BracedValueRoundTrip) {
  ZuValueParser& p = parse("DSN=a");
  ASSERT_EQ(p.addAttribute(U("PWD"), U("a;DRIVER=x}"), nullptr), 0u);
  ASSERT_EQ(p.addAttribute(U("X"), U("{b}"), nullptr), 0u);
  std::string out = built(p);
  // Only the closing brace is doubled inside braces. {b} becomes {{b}}}: the outer opening brace,
  // {b, the doubled }} and the outer closing one.
  EXPECT_EQ(out, "DSN=a;PWD={a;DRIVER=x}}};X={{b}}}");
  ZuValueParser& q = parse(out.c_str());
  EXPECT_EQ(rc_, 0u);
  EXPECT_EQ(all(q), "[DSN|a][PWD|{a;DRIVER=x}}}][X|{{b}}}]");
  // The text DRIVER= inside the braces is part of the password and must not turn into an
  // attribute.
  EXPECT_FALSE(q.isAttributeValue(U("DRIVER")));
  EXPECT_EQ(built(q), out);
}

TEST_F(ValueParserTest, MemoryFailureOnAdd) {
  ZuValueParser& p = parse("A=1");
  // Lets a later allocation fail in each round until the call gets through, so the failure points
  // inside addAttribute are visited in turn. A failed round must leave nothing behind, or the text
  // below would hold more than one B.
  for (int n = 0; n < 40; n++) {
    zuAllocSeam::failAfter(n);
    uint32_t rc = p.addAttribute(U("B"), U("2"), nullptr);
    zuAllocSeam::reset();
    if (rc == 0) break;
    EXPECT_TRUE(errors().isMemoryPending());
    errors().clear();
  }
  EXPECT_EQ(built(p), "A=1;B=2");
}

class ValueParserWTest : public ZuTestEnv {};

TEST_F(ValueParserWTest, ParsesAndRoundTrips) {
  std::u16string text = u16("DRIVER=x;Data Source = s ;DSN=y;PWD={p;q}}}");
  ZuSubStringW s(W(text), text.size());
  ZuValueParserW p(&s, ';', nullptr, 0);
  p.setQuotingChars(0, 0, 0);
  ASSERT_EQ(p.initialize(), 0u);
  // DSN is dropped because DRIVER comes first, which leaves three of the four attributes.
  EXPECT_EQ(p.getCount(), 3u);
  EXPECT_EQ(str(p.getAttributeValue(W(u16("data source")))), "s");
  std::u16string pwd = u16("PWD");
  // With a length instead of an alias, the lookup returns the index of the attribute, or -1 if
  // there is none.
  EXPECT_EQ(p.getAttributeValue(W(pwd), pwd.size()), 2);
  EXPECT_EQ(p.getAttributeValue(W(u16("DSN")), 3), -1);
  ASSERT_EQ(p.addAttribute(W(u16("UID")), W(u16("a;b")), nullptr), 0u);
  ZuStringW out;
  ASSERT_EQ(p.buildString(&out), 0u);
  EXPECT_EQ(str(&out), "DRIVER=x;Data Source=s;PWD={p;q}}};UID={a;b}");
  // The type picks the overload that takes an index; a plain 0 could also be read as a null key
  // pointer.
  p.removeAttribute(ZUSIZE_T(0));
  EXPECT_EQ(p.getCount(), 3u);
  // Of the three left, only Data Source counts as used. The lookup of PWD by index did not mark
  // it.
  EXPECT_EQ(p.getUnusedCount(), 2);
}


// ---- Both widths ------------------------------------------------------------

// A parse of one text, kept alive with its parser, in either width.
template <class P>
struct Parse {
  typedef typename P::Unit Unit;
  typedef typename P::Sub Sub;
  typedef std::basic_string<Unit> Text;

  // source points into the member text, not into the argument, so the characters last as long as
  // the object. A Parse must not be moved afterwards: a short string would take its characters to
  // a new address.
  Parse(Text t, bool quotes, uint32_t dups = 0, zuCPType cp = zuCPLocale) : text(std::move(t)) {
    if constexpr (sizeof(Unit) == 1)
      source.initialize(text.data(), static_cast<ZUSIZE_T>(text.size()), cp);
    else
      source.initialize(text.data(), static_cast<ZUSIZE_T>(text.size()));
    parser.reset(new P(&source, ';', nullptr, dups));
    if (!quotes) parser->setQuotingChars(0, 0, 0);
    rc = parser->initialize();
  }
  // A null and an empty value both give an empty text, so where the difference matters, use
  // found() or the count.
  static Text of(const Sub* s) { return s ? Text(s->data, s->data + s->length) : Text(); }
  Text value(ZUSIZE_T i) const { return of(static_cast<const Sub*>(parser->attributes.getPtrDataAtIndex(i))); }
  // The attributes as [key|value]..., each unit as one character.
  std::string all() const {
    std::string r;
    for (ZUSIZE_T i = 0; i < parser->getCount(); i++) {
      Text k = of(parser->getAttributeKey(i)), v = value(i);
      r += "[" + std::string(k.begin(), k.end()) + "|" + std::string(v.begin(), v.end()) + "]";
    }
    return r;
  }
  Text built() const {
    typename P::Str out;
    EXPECT_EQ(parser->buildString(&out), 0u);
    return Text(out.data, out.data + out.length);
  }
  bool found(const char* key) const {
    Text k(key, key + strlen(key));
    return parser->isAttributeValue(k.c_str()) != 0;
  }
  uint32_t add(const Text& key, const Text& value) {
    // Lengths are passed along, so keys and values need no terminator. The last two arguments say
    // that there is no other name for the key.
    return parser->addAttribute(key.data(), static_cast<ZUSIZE_T>(key.size()), value.data(),
                                static_cast<ZUSIZE_T>(value.size()), nullptr, 0);
  }

  Text text;
  Sub source;
  std::unique_ptr<P> parser;
  uint32_t rc;
};

template <class P>
typename Parse<P>::Text lit(const char* s) {
  // Widens byte by byte, which is right for ASCII only; other characters go through fromUtf8.
  return typename Parse<P>::Text(s, s + strlen(s));
}

// UTF-8 text in the parser's width: as it is, or as UTF-16.
template <class P>
typename Parse<P>::Text fromUtf8(const std::string& s) {
  if constexpr (sizeof(typename P::Unit) == 1) {
    return typename Parse<P>::Text(s.begin(), s.end());
  } else {
    // Enough for the short texts used here. A longer one makes ICU report an overflow, which fails
    // the check below.
    UChar buf[64];
    int32_t n = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(buf, 64, &n, s.data(), static_cast<int32_t>(s.size()), &status);
    EXPECT_TRUE(U_SUCCESS(status)) << s;
    return typename Parse<P>::Text(buf, buf + n);
  }
}

template <class P>
class BothWidths : public ZuTestEnv {};
typedef ::testing::Types<ZuValueParser, ZuValueParserW> ParserTypes;
TYPED_TEST_SUITE(BothWidths, ParserTypes);

// With quote characters on, a quote left open is an error at that quote, as a
// '{' left open is, not a value that runs over every later attribute.
TYPED_TEST(BothWidths, UnterminatedQuoteIsASyntaxError) {
  // Error texts are compared as whole sentences here, so the real catalogue is needed. The fixture
  // is a template, which is why its members are reached through this.
  this->useLibraryCatalogue();
  struct Case {
    const char* text;
    uint32_t rc;
    const char* attrs;
    int position;  // of the error, -1 for none
  } cases[] = {
      {"U='", 1, "", 2},
      {"U=a'b;X=1", 1, "", 3},
      {"A=1;U=\"x;y", 1, "[A|1]", 6},
      {"U='a;b';X=`c;Y=2", 1, "[U|'a;b']", 10},
      {"U=\"a'b;X=1", 1, "", 4},  // a different quote takes over as the open one
      {"U='a''b';X=1", 0, "[U|'a''b'][X|1]", -1},
      {"U={a'b};X=1", 0, "[U|{a'b}][X|1]", -1},
  };
  // Positions count from 0: in A=1;U="x;y the open quote is character 6. A doubled quote as in
  // 'a''b' does not leave the value open, and inside braces a quote has no meaning.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    this->errors().clear();
    Parse<TypeParam> p(lit<TypeParam>(c.text), true);
    EXPECT_EQ(p.rc, c.rc);
    EXPECT_EQ(p.all(), c.attrs);
    if (c.position < 0) {
      EXPECT_EQ(this->errorNumbers(), "");
    } else {
      ASSERT_EQ(this->errorNumbers(), "2704");
      EXPECT_EQ(narrow(this->errors().getLastError()->getErrorTextW()),
                "Syntax error at position " + std::to_string(c.position) + ".");
    }
  }
}

// After "==" (or "=<" ...) scanning restarts behind the first '=', and the
// position of a later syntax error counts from that restart.
TYPED_TEST(BothWidths, ErrorPositionsCountFromTheRestart) {
  this->useLibraryCatalogue();
  struct Case {
    const char* text;
    bool quotes;
    const char* attrs;
    int position;
  } cases[] = {
      {"KEY==x;1=2", false, "[KEY|=x]", 3},
      {"1=2", false, "", 0},
      {"A=1;1=2", false, "[A|1]", 4},
      {"A=<b;B==c;C D=e;%", false, "[A|<b][B|=c][C D|e]", 9},
      {"K=*a'b", true, "", 2},
      {"A==1;B=>2;#", false, "[A|=1][B|>2]", 3},
  };
  // In KEY==x;1=2 scanning restarts at the second '=', index 4. The faulty 1 is at index 7 of the
  // text and is therefore reported as 7 - 4 = 3. With several restarts the last one counts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    this->errors().clear();
    Parse<TypeParam> p(lit<TypeParam>(c.text), c.quotes);
    EXPECT_EQ(p.rc, 1u);
    EXPECT_EQ(p.all(), c.attrs);
    ASSERT_EQ(this->errorNumbers(), "2704");
    EXPECT_EQ(narrow(this->errors().getLastError()->getErrorTextW()),
              "Syntax error at position " + std::to_string(c.position) + ".");
  }
}

// What buildString writes with quote characters on parses back the same:
// values holding any of the scanner's quote characters go into braces.
TYPED_TEST(BothWidths, QuotedValuesRoundTrip) {
  Parse<TypeParam> p(lit<TypeParam>("X=1"), true);
  ASSERT_EQ(p.rc, 0u);
  ASSERT_EQ(p.add(lit<TypeParam>("A"), lit<TypeParam>("a`b")), 0u);
  ASSERT_EQ(p.add(lit<TypeParam>("B"), lit<TypeParam>("it's")), 0u);
  // Comes last on purpose: if a quote in A or B were left open, it would swallow this attribute.
  ASSERT_EQ(p.add(lit<TypeParam>("Z"), lit<TypeParam>("2")), 0u);
  Parse<TypeParam> q(p.built(), true);
  EXPECT_EQ(q.rc, 0u);
  EXPECT_EQ(q.all(), "[X|1][A|{a`b}][B|{it's}][Z|2]");
}

// Values whose ends are white space by the scanner's test (the one that trims
// them) come back whole; so does a braced value after such white space.
TYPED_TEST(BothWidths, UnicodeBlanksAtValueEndsRoundTrip) {
  typedef Parse<TypeParam> P;
  typedef typename P::Text Text;
  zuCPType cp = zuCPLocale;
  struct LocaleBack {
    // Copies the name, since later setlocale calls may overwrite the returned string. The
    // destructor restores the locale on every way out, including the skip and a failed ASSERT.
    std::string saved = setlocale(LC_CTYPE, nullptr);
    ~LocaleBack() { setlocale(LC_CTYPE, saved.c_str()); }
  } back;
  if constexpr (sizeof(typename TypeParam::Unit) == 1) {
    // 8-bit text finds non-ASCII blanks through the locale.
    if (!setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    cp = zuCPUTF8;
  }
  const char* values[] = {"pw\u3000", "\u3000pw", "\u2003x\u2003", "\u00A0a b\u205F"};
  P p(lit<TypeParam>("X=1"), false, 0, cp);
  ASSERT_EQ(p.rc, 0u);
  for (int i = 0; i < 4; i++)
    ASSERT_EQ(p.add(lit<TypeParam>("K") + Text(1, 'A' + i), fromUtf8<TypeParam>(values[i])), 0u);
  P q(p.built(), false, 0, cp);
  EXPECT_EQ(q.rc, 0u);
  ASSERT_EQ(q.parser->getCount(), 5u);
  for (ZUSIZE_T i = 0; i < 4; i++) {
    Text v = q.value(i + 1);
    Text text(v.size(), 0);
    // The stored value may be in braces. valueText writes the plain text into the buffer and
    // returns its length, to which the text is then cut.
    text.resize(TypeParam::valueText(v.data(), static_cast<ZUSIZE_T>(v.size()), &text[0]));
    EXPECT_EQ(text, fromUtf8<TypeParam>(values[i])) << values[i];
  }
  // The wide blank before the brace must be skipped. Otherwise the brace would not start the value
  // and the semicolon inside would split it.
  P r(fromUtf8<TypeParam>("PWD=\u3000{a;b};X=1"), false, 0, cp);
  EXPECT_EQ(r.rc, 0u);
  EXPECT_EQ(r.parser->getCount(), 2u);
  EXPECT_EQ(r.value(0), lit<TypeParam>("{a;b}"));
}

// A character cut short (a lone lead surrogate, a UTF-8 lead byte without its
// continuation bytes) is one unit: it never takes the separator after it.
TYPED_TEST(BothWidths, CutCharacterKeepsTheSeparator) {
  typedef Parse<TypeParam> P;
  typedef typename P::Text Text;
  typedef typename P::Unit Unit;
  std::vector<Text> cuts;
  if constexpr (sizeof(Unit) == 1)
    cuts = {Text{0xE3}, Text{'a', 0xF0, 0x9F}, Text{0xC3}, Text{0xE3, 0x80}};
  else
    cuts = {Text{0xD800}, Text{'a', 0xDBFF}, Text{0xD83D, 0xD83D}};
  for (const Text& cut : cuts) {
    SCOPED_TRACE(testing::PrintToString(std::vector<unsigned>(cut.begin(), cut.end())));
    P p(lit<TypeParam>("K=") + cut + lit<TypeParam>(";X=1"), false, 0, zuCPUTF8);
    EXPECT_EQ(p.rc, 0u);
    ASSERT_EQ(p.parser->getCount(), 2u);
    EXPECT_EQ(p.value(0), cut);
    // Added values come back the same way after buildString.
    P q(lit<TypeParam>("X=1"), false, 0, zuCPUTF8);
    ASSERT_EQ(q.add(lit<TypeParam>("K"), cut), 0u);
    // Follows the cut value, so that a swallowed separator shows up as a lower count.
    ASSERT_EQ(q.add(lit<TypeParam>("Y"), lit<TypeParam>("2")), 0u);
    P r(q.built(), false, 0, zuCPUTF8);
    EXPECT_EQ(r.rc, 0u);
    ASSERT_EQ(r.parser->getCount(), 3u);
    EXPECT_EQ(r.value(1), cut);
  }
}

// ---- UTF-16 only ------------------------------------------------------------

// DSN and DRIVER are recognised by the comparison the lookups use, so the
// one that comes second is dropped exactly when a lookup would find it.
TEST_F(ValueParserWTest, ReservedKeysAsTheLookupFindsThem) {
  struct Case {
    std::u16string text;
    ZUSIZE_T kept;
    bool dsn, driver;
  } cases[] = {
      {u"DSN=y;DR\u0131VER=x", 1, true, false},
      {u"DRIVER=x;D\u017Fn=y", 1, false, true},
      {u"D\u017Fn=y;DRIVER=x", 1, true, false},
      {u"Driver=a;DR\u0131VER=b", 1, false, true},  // DRIVER may repeat, duplicates or not
      {u"\u0131acp=1;DSN=z;odbc", 2, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(W(c.text)));
    errors().clear();
    Parse<ZuValueParserW> p(Parse<ZuValueParserW>::Text(c.text.begin(), c.text.end()), false);
    EXPECT_EQ(p.rc, 0u);
    EXPECT_EQ(errorNumbers(), "");
    // In the last text the leading attribute and DSN are kept, while the bare odbc is skipped
    // without an error.
    EXPECT_EQ(p.parser->getCount(), c.kept);
    EXPECT_EQ(p.found("DSN"), c.dsn);
    EXPECT_EQ(p.found("DRIVER"), c.driver);
  }
}

// A lone trail surrogate is a character of its own: trimming does not take
// the blank before it.
TEST_F(ValueParserWTest, LoneTrailSurrogateIsKept) {
  // Built from single units, because a lone surrogate cannot be written as a character in a
  // literal. If it were joined to the blank before it, trimming could cut the value down to the a.
  Parse<ZuValueParserW> p({'K', '=', 'a', ' ', 0xDC00, ';', 'X', '=', '1'}, false);
  EXPECT_EQ(p.rc, 0u);
  ASSERT_EQ(p.parser->getCount(), 2u);
  EXPECT_EQ(p.value(0), (Parse<ZuValueParserW>::Text{'a', ' ', 0xDC00}));
}
}  // namespace
