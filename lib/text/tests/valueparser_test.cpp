#include "zuvalueparser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zutestenv.h"

namespace {

std::string str(const ZuSubString* s) { return s ? std::string(reinterpret_cast<const char*>(s->data), s->length) : "<null>"; }
std::string str(const ZuSubStringW* s) {
  if (!s) return "<null>";
  std::string r;
  for (ZUSIZE_T i = 0; i < s->length; i++) r += static_cast<char>(s->data[i]);
  return r;
}

class ValueParserTest : public ZuTestEnv {
 protected:
  // Parses text (kept alive by the fixture) with ';' and no quote characters.
  ZuValueParser& parse(const char* text, uint32_t dups = 0, bool quotes = false) {
    src_.push_back(std::string(text));
    sub_ = ZuSubString(U(src_.back().c_str()), src_.back().size());
    parser_.reset(new ZuValueParser(&sub_, ';', nullptr, dups));
    if (!quotes) parser_->setQuotingChars(0, 0, 0);
    rc_ = parser_->initialize();
    return *parser_;
  }
  static std::string all(ZuValueParser& p) {
    std::string r;
    for (ZUSIZE_T i = 0; i < p.getCount(); i++) {
      ZuSubString* k = p.getAttributeKey(i);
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

struct Case {
  const char* text;
  uint32_t dups;
  uint32_t rc;
  const char* attrs;
  const char* errs;
};

TEST_F(ValueParserTest, Table) {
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
  ZuValueParser& p = parse("Opt='a;b';X=1", 0, true);
  EXPECT_EQ(rc_, 0u);
  EXPECT_EQ(all(p), "[Opt|'a;b'][X|1]");
}

TEST_F(ValueParserTest, RepeatedKeyNamesTheTokenAfterIt) {
  parse("UID=a;uid=b");
  ASSERT_EQ(errorNumbers(), "2704");
  std::string text = narrow(errors().getLastError()->getErrorTextW());
  // Without the catalogue the text is the numbers; the appended part follows.
  EXPECT_NE(text.find("2706"), std::string::npos) << text;
}

TEST_F(ValueParserTest, ContextTextGives2705) {
  const char* text = "UID=a;;X";
  ZuSubString s(U(text), strlen(text));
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
  ZuSubString* v = reinterpret_cast<ZuSubString*>(&src_);
  EXPECT_EQ(p.getAttributeValue(U("Database"), U("DB"), v), 1u);
  EXPECT_EQ(v, reinterpret_cast<ZuSubString*>(&src_));
  EXPECT_EQ(errorNumbers(), "2704");
  std::string text = narrow(errors().getLastError()->getErrorTextW());
  EXPECT_NE(text.find("2707"), std::string::npos) << text;

  errors().clear();
  ZuValueParser& q = parse("DB=b;X=1");
  EXPECT_EQ(q.getAttributeValue(U("Database"), U("DB"), v), 0u);
  EXPECT_EQ(str(v), "b");
  EXPECT_EQ(q.getAttributeValue(U("Nope"), U("None"), v), 0u);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(q.getUnusedCount(), 1);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(ValueParserTest, UnusedAttributes) {
  ZuValueParser& p = parse("A=1;B=2;C=3");
  EXPECT_EQ(p.getUnusedCount(), 3);
  EXPECT_EQ(str(p.getAttributeValue(U("a"))), "1");
  EXPECT_EQ(str(p.getAttributeValue(U("C"))), "3");
  EXPECT_TRUE(p.isAttributeValue(U("b")));
  EXPECT_EQ(p.getUnusedCount(), 1);
  EXPECT_EQ(str(p.getUnusedAttribute()), "B");
  EXPECT_EQ(p.getUnusedAttribute(), nullptr);
  EXPECT_EQ(p.resetUnused(), 0u);
  EXPECT_EQ(p.getUnusedCount(), 3);
}

TEST_F(ValueParserTest, RemoveKeepsUsedFlagsWithTheirAttributes) {
  ZuValueParser& p = parse("A=1;B=2;C=3");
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
  EXPECT_EQ(p.addAttribute(U("DB"), U("e"), U("Database")), 0u);
  EXPECT_EQ(p.addAttribute(U("dsn"), U("b"), nullptr), 0u);
  EXPECT_EQ(p.addAttribute(U("Q"), U("it's"), nullptr), 0u);
  EXPECT_EQ(p.addAttribute(U("E"), U(""), nullptr), 0u);
  EXPECT_EQ(built(p), "DSN=b;Database=e;UID=u;Q={it's};E=");
  EXPECT_EQ(p.getUnusedCount(), 5);
}

// What buildString writes parses back to the same attributes.
TEST_F(ValueParserTest, BracedValueRoundTrip) {
  ZuValueParser& p = parse("DSN=a");
  ASSERT_EQ(p.addAttribute(U("PWD"), U("a;DRIVER=x}"), nullptr), 0u);
  ASSERT_EQ(p.addAttribute(U("X"), U("{b}"), nullptr), 0u);
  std::string out = built(p);
  EXPECT_EQ(out, "DSN=a;PWD={a;DRIVER=x}}};X={{b}}}");
  ZuValueParser& q = parse(out.c_str());
  EXPECT_EQ(rc_, 0u);
  EXPECT_EQ(all(q), "[DSN|a][PWD|{a;DRIVER=x}}}][X|{{b}}}]");
  EXPECT_FALSE(q.isAttributeValue(U("DRIVER")));
  EXPECT_EQ(built(q), out);
}

TEST_F(ValueParserTest, MemoryFailureOnAdd) {
  ZuValueParser& p = parse("A=1");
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
  EXPECT_EQ(p.getCount(), 3u);
  EXPECT_EQ(str(p.getAttributeValue(W(u16("data source")))), "s");
  std::u16string pwd = u16("PWD");
  EXPECT_EQ(p.getAttributeValue(W(pwd), pwd.size()), 2);
  EXPECT_EQ(p.getAttributeValue(W(u16("DSN")), 3), -1);
  ASSERT_EQ(p.addAttribute(W(u16("UID")), W(u16("a;b")), nullptr), 0u);
  ZuStringW out;
  ASSERT_EQ(p.buildString(&out), 0u);
  EXPECT_EQ(str(&out), "DRIVER=x;Data Source=s;PWD={p;q}}};UID={a;b}");
  p.removeAttribute(ZUSIZE_T(0));
  EXPECT_EQ(p.getCount(), 3u);
  EXPECT_EQ(p.getUnusedCount(), 2);
}

}  // namespace
