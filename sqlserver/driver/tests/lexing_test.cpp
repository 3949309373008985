// The statement scanners: tokens, identifiers under both protocol levels,
// the end of a FROM list, statements kept out of transactions, quoted
// parts and the finder of ODBC escapes.
#include <string>

#include "tdslex.h"
#include "tdstest.h"

using namespace tdsw;

namespace {

const uint16_t* u(const std::u16string& s) { return reinterpret_cast<const uint16_t*>(s.data()); }
int n(const std::u16string& s) { return static_cast<int>(s.size()); }

struct TokenCase {
  const char* name;
  std::u16string text;
  uint8_t tdsVersion;
  int kind;
  int offset;
  int length;
};
std::ostream& operator<<(std::ostream& os, const TokenCase& c) { return os << c.name; }

class LexingTest : public TdsTest {
 protected:
  void SetUp() override {
    TdsTest::SetUp();
    conn->tdsVersion = 0x70;
  }
};

class TokenTest : public LexingTest, public ::testing::WithParamInterface<TokenCase> {};
TEST_P(TokenTest, FindsTheNextToken) {
  const TokenCase& c = GetParam();
  conn->tdsVersion = c.tdsVersion;
  int offset = -1, length = -1;
  EXPECT_EQ(GetLexToken(conn, u(c.text), n(c.text), &offset, &length), c.kind);
  EXPECT_EQ(offset, c.offset);
  EXPECT_EQ(length, c.length);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenTest,
    ::testing::Values(TokenCase{"QualifiedName", u"  dbo.t1 x", 0x70, 1, 2, 6},
                      TokenCase{"Hex", u"0x1F", 0x70, 1, 0, 4},
                      TokenCase{"NumberStopsAtPoint", u"123.5", 0x70, 2, 0, 3},
                      TokenCase{"ZeroXWithoutDigits", u"0x", 0x70, 2, 0, 1},
                      TokenCase{"MissingPart", u"a..b c", 0x70, 1, 0, 4},
                      TokenCase{"LeadingDots", u"..b", 0x70, 1, 0, 3},
                      TokenCase{"BracketedName", u"[my table].x", 0x70, 1, 0, 12},
                      TokenCase{"String", u"'it''s'", 0x70, 1, 0, 4},
                      TokenCase{"UnclosedString", u"'abc", 0x70, 1, 0, 4},
                      TokenCase{"Punctuation", u" (", 0x70, 3, 1, 1},
                      TokenCase{"Nothing", u"   ", 0x70, 0, 3, 0},
                      TokenCase{"DollarStartsOnOldServers", u"$x y", 0x42, 1, 0, 2},
                      TokenCase{"DollarIsPunctuationOnNewServers", u"$x y", 0x70, 3, 0, 1},
                      TokenCase{"LettersBeyondAscii", u"Ärger x", 0x70, 1, 0, 5}),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

TEST_F(LexingTest, IdentifierLengthLimits) {
  std::u16string q128 = u"\"" + std::u16string(128, u'a') + u"\"";
  std::u16string q129 = u"\"" + std::u16string(129, u'a') + u"\"";
  int length = 0;
  EXPECT_EQ(IsIdentifier(conn, u(q128), n(q128), &length), 1);
  EXPECT_EQ(length, 130);
  EXPECT_EQ(IsIdentifier(conn, u(q129), n(q129), &length), 0);
  // A doubled delimiter stays inside and allows one more unit.
  std::u16string doubled = u"\"" + std::u16string(127, u'a') + u"\"\"\"";
  EXPECT_EQ(IsIdentifier(conn, u(doubled), n(doubled), &length), 1);
  EXPECT_EQ(length, 131);
  std::u16string plain128(128, u'b'), plain129(129, u'b');
  EXPECT_EQ(IsIdentifier(conn, u(plain128), n(plain128), &length), 1);
  EXPECT_EQ(IsIdentifier(conn, u(plain129), n(plain129), &length), 0);
  conn->tdsVersion = 0x42;
  std::u16string old30(30, u'c'), old31(31, u'c');
  EXPECT_EQ(IsIdentifier(conn, u(old30), n(old30), &length), 1);
  EXPECT_EQ(IsIdentifier(conn, u(old31), n(old31), &length), 0);
  std::u16string bracket = u"[a]";
  EXPECT_EQ(IsIdentifier(conn, u(bracket), n(bracket), &length), 0);
  std::u16string digit = u"1a";
  EXPECT_EQ(IsIdentifier(conn, u(digit), n(digit), &length), 0);
}

TEST_F(LexingTest, CharacterClasses) {
  EXPECT_EQ(Get_Gen_Lex('_', conn), 1);
  EXPECT_EQ(Get_Gen_Lex('#', conn), 1);
  EXPECT_EQ(Get_Gen_Lex('@', conn), 1);
  EXPECT_EQ(Get_Gen_Lex('7', conn), 2);
  EXPECT_EQ(Get_Gen_Lex('\t', conn), 3);
  EXPECT_EQ(Get_Gen_Lex('[', conn), 4);
  EXPECT_EQ(Get_Gen_Lex(']', conn), 5);
  EXPECT_EQ(Get_Gen_Lex(0x7F, conn), 5);
  EXPECT_EQ(Get_Gen_Lex('$', conn), 6);
  EXPECT_EQ(Get_Gen_Lex(0x00E9, conn), 1);  // é
  EXPECT_EQ(Get_Gen_Lex(0x0301, conn), 8);  // combining acute
  EXPECT_EQ(Get_Gen_Lex(0x20AC, conn), 7);  // euro sign
  EXPECT_EQ(Get_Gen_Lex(0x00A7, conn), 5);  // section sign
  conn->tdsVersion = 0x42;
  EXPECT_EQ(Get_Gen_Lex(0x00A5, conn), 6);
  EXPECT_EQ(Get_Gen_Lex(0x20AC, conn), 1);
  for (uint16_t c : {0x24, 0xA3, 0xA4, 0xA5, 0x20A0, 0x20CF, 0x09F2, 0x09F3, 0x0E3F}) EXPECT_EQ(IsWMoney(c), 1) << c;
  for (uint16_t c : {0x23, 0xA2, 0xA6, 0x20A5, 0x20D0}) EXPECT_EQ(IsWMoney(c), 0) << c;
}

TEST_F(LexingTest, EndOfFromList) {
  struct {
    std::u16string text;
    int end;
  } cases[] = {{u"", 1},          {u"; select", 1},    {u" where a=1", 1}, {u"ORDER BY x", 1}, {u"union", 1},
               {u"whereabouts", 0}, {u"group\tby", 1}, {u"t2, t3", 0},     {u"compute sum(x)", 1}, {u"fortune", 0}};
  for (const auto& c : cases) EXPECT_EQ(IsEndFromClause(u(c.text), n(c.text)), c.end) << std::string(c.text.begin(), c.text.end());
}

TEST_F(LexingTest, StatementsOutsideTransactionsOnOldServers) {
  conn->serverMajor = 4;
  conn->serverMinor = 21;
  struct {
    std::u16string text;
    int letter;
  } cases[] = {{u"CREATE TRIGGER t", 0},        {u"CREATE TABLE t (a int)", 'c'},  {u"create unique index i", 'c'},
               {u"/* note */ DROP TABLE t", 'd'}, {u"select a into b from c", 's'}, {u"select a from c into", 0},
               {u"update statistics t", 'u'},   {u"update t set a=1", 0},           {u"insert t values(1)", 0},
               {u"  grant all", 'g'},           {u"", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(IsStmtNotInTrans(conn, u(c.text), n(c.text)), c.letter) << std::string(c.text.begin(), c.text.end());
  std::u16string table = u"CREATE TABLE t (a int)";
  conn->serverMajor = 7;
  conn->serverMinor = 0;
  EXPECT_EQ(IsStmtNotInTrans(conn, u(table), n(table)), 0);
  conn->serverMajor = 6;
  conn->serverMinor = 50;
  EXPECT_EQ(IsStmtNotInTrans(conn, u(table), n(table)), 0);
  conn->serverMinor = 0;
  EXPECT_EQ(IsStmtNotInTrans(conn, u(table), n(table)), 'c');
}

TEST_F(LexingTest, QuotedPartsAreSkipped) {
  struct {
    std::u16string text;
    uint16_t c;
    int parentheses;
    int index;
  } cases[] = {{u"a 'x?' ?", '?', 0, 7},       {u"\"a?\" ?", '?', 0, 5},     {u"[a?]]?] ?", '?', 0, 8},
               {u"/* ? */ ?", '?', 0, 8},     {u"-- ?\n?", '?', 0, 5},       {u"--(* ? *)--", '?', 0, 5},
               {u"(a ? b) ?", '?', 1, 8},     {u"(a ? b) ?", '?', 0, 3},     {u"'unclosed ?", '?', 0, 11},
               {u"((x)) y", 'y', 1, 6}};
  for (const auto& c : cases)
    EXPECT_EQ(IndexChar2(c.c, u(c.text), n(c.text), 0, c.parentheses), c.index)
        << std::string(c.text.begin(), c.text.end());
  std::u16string mixed = u"select X";
  EXPECT_EQ(IndexChar2('x', u(mixed), n(mixed), 1, 0), 7);
  EXPECT_EQ(IndexChar2('x', u(mixed), n(mixed), 0, 0), 8);
}

TEST_F(LexingTest, EscapesAreFoundInnermostFirst) {
  int length = 0, prefix = 0, inside = 0;
  std::u16string simple = u"select {fn ucase('{x}')} from t";
  int at = FindECode(conn, u(simple), n(simple), &length, &prefix, &inside);
  EXPECT_EQ(std::u16string(simple, static_cast<size_t>(at), static_cast<size_t>(length)), u"fn ucase('{x}')");
  EXPECT_EQ(prefix, 0);
  std::u16string nested = u"{call p({d '2024-01-02'})}";
  at = FindECode(conn, u(nested), n(nested), &length, &prefix, &inside);
  EXPECT_EQ(std::u16string(nested, static_cast<size_t>(at), static_cast<size_t>(length)), u"d '2024-01-02'");
  EXPECT_EQ(inside, 1);
  std::u16string vendor = u"x --(*vendor(Microsoft), product(ODBC) fn now()*)-- y";
  at = FindECode(conn, u(vendor), n(vendor), &length, &prefix, &inside);
  EXPECT_EQ(at, 6);
  EXPECT_EQ(std::u16string(vendor, static_cast<size_t>(at + prefix), static_cast<size_t>(length - prefix)), u" fn now()");
  std::u16string otherVendor = u"--(*vendor(other),product(odbc) fn now()*)--";
  EXPECT_EQ(FindECode(conn, u(otherVendor), n(otherVendor), &length, &prefix, &inside), n(otherVendor));
  std::u16string none = u"select '{d x}'";
  EXPECT_EQ(FindECode(conn, u(none), n(none), &length, &prefix, &inside), n(none));
  std::u16string unclosed = u"{d '2024-01-02'";
  EXPECT_EQ(FindECode(conn, u(unclosed), n(unclosed), &length, &prefix, &inside), n(unclosed));
}

TEST_F(LexingTest, EscapeKinds) {
  struct {
    std::u16string body;
    int kind;
    int keywordEnd;
    int returnValue;
  } cases[] = {{u"d '2024-01-02'", 1, 1, 0}, {u"T '03:04:05'", 2, 1, 0}, {u"ts '2024'", 3, 2, 0}, {u"fn now()", 4, 2, 0},
               {u"INTERVAL '1' DAY", 5, 8, 0}, {u"oj a left outer join b on x", 6, 2, 0}, {u"call p", 7, 4, 0},
               {u"? = call p", 7, 8, 1},     {u"?=call p", 7, 6, 1},     {u"escape '\\'", 8, 6, 0},
               {u"encrypt N'x'", 9, 7, 0},   {u"guid '1'", 10, 4, 0},    {u"x '1'", 0, 1, 0},   {u"", 0, 0, 0}};
  for (const auto& c : cases) {
    int end = -1, rv = -1;
    EXPECT_EQ(ParseECodeType(conn, u(c.body), n(c.body), &end, &rv), c.kind) << std::string(c.body.begin(), c.body.end());
    if (c.kind) {
      EXPECT_EQ(end, c.keywordEnd) << std::string(c.body.begin(), c.body.end());
      EXPECT_EQ(rv, c.returnValue);
    }
  }
}

}  // namespace
