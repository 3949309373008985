// The escape translation of statement text: TDS 7.0 keeps the escapes (the
// vendor form as braces), TDS 4.2 rewrites literals, functions, LIKE
// escapes and outer joins; CREATE INDEX loses ASC and DESC; malformed
// escapes fail with their message.
#include <string>

#include "tdsbuffers.h"
#include "tdsescape.h"
#include "tdsruntime.h"
#include "tdstest.h"

using namespace tdsw;

namespace {

// translate() also reads this bit to pick the protocol version, so a case with k70 in its flags
// runs as TDS 7.0 and one without it as TDS 4.2.
const uint32_t k70 = kSrvTds70;

// One row of the translation tables. The name becomes the end of the test's name, so it must be
// unique within its table and hold just letters, digits and underscores; UnknownKind may appear
// twice because the Tds70 and Tds42 prefixes differ.
struct EscapeCase {
  const char* name;
  std::u16string text;
  // These are the complete flags of the connection for the case: translate() assigns them and does
  // not add them to what was there.
  uint32_t serverFlags;
  // 0 is a translation without messages, 1 one that posted a warning, and -1 a failure that leaves
  // an error message.
  int result;             // of DoSubstitutions
  std::u16string output;  // when the result is not -1
  // Compared as a whole, so an empty string asserts that the translation posted nothing.
  const char* posted;     // message ids on the handle
};
// PrintToStringParamName builds the test names through this operator. Without it the names would
// come from a dump of the struct, which is not a valid test name.
std::ostream& operator<<(std::ostream& os, const EscapeCase& c) { return os << c.name; }

// Runs DoSubstitutions on a connection that never logs in: a test sets the server's capabilities
// as flags, passes a text to translate() and then reads output() and the posted messages. Each
// call of translate() starts with a fresh buffer and empty message lists, so one test can make
// several.
class EscapeTest : public TdsTest {
 protected:
  void SetUp() override {
    TdsTest::SetUp();
    useDriverCatalogue();
    UErrorCode status = U_ZERO_ERROR;
    // The converter and the code page number below describe the same character set and have to be
    // changed together.
    conn->clientConverter = ucnv_open("windows-1252", &status);
    conn->clientCodePage = 1252;
    // ICU calls return at once when they are handed a failed status, so the status is reset;
    // otherwise a failure of the first open would also stop the second.
    status = U_ZERO_ERROR;
    conn->numericConverter = ucnv_open("ISO-8859-1", &status);
  }
  void TearDown() override {
    // Freeing needs the connection, so the buffer goes before the base class tears the handles
    // down.
    if (buffer) SQLFreeMemory(conn, buffer);
    TdsTest::TearDown();
  }
  // Translates text on the connection (or a statement) under flags.
  int translate(const std::u16string& text, uint32_t flags, StatementRecord* statement = nullptr,
                int failAfter = -1) {
    // Flags and version are set on each call, which lets a test switch protocol level between two
    // calls.
    conn->serverFlags = flags;
    conn->tdsVersion = (flags & k70) ? 0x70 : 0x42;
    // The result of the previous call is released here, so text taken from output() has to be a
    // copy, which it is.
    if (buffer) SQLFreeMemory(conn, buffer);
    buffer = nullptr;
    // The size is in bytes: two for each UTF-16 unit and two spare. A text of 13 units asks for 28
    // bytes, and an empty text still asks for 2.
    EXPECT_EQ(CreateExtBuffer(conn, &buffer, static_cast<uint32_t>(2 * text.size() + 2), 16), 0);
    EXPECT_EQ(WriteToExtBuffer(conn, &buffer, text.data(), static_cast<long>(2 * text.size()), 0), 0);
    // Clears what earlier calls posted, so that the messages read afterwards belong to this
    // translation.
    FreeErrors(dbc);
    if (statement) FreeErrors(statement);
    // The failure counter is armed after the buffer has been built and disarmed right after the
    // call, so that the allocation failures land inside DoSubstitutions and not in the set-up or
    // the later checks.
    HeapFailAfter(failAfter);
    // The buffer goes in by address because a translation that outgrows it may have to put another
    // block in its place. Code after this line must use the member again and not an older copy of
    // the pointer.
    int r = DoSubstitutions(statement, conn, &buffer);
    HeapFailAfter(-1);
    return r;
  }
  // Copies the translated text. The used count is in bytes, hence the division by two, and the
  // length comes from it and not from a terminator. Call it after translate(), since the buffer is
  // null before that.
  std::u16string output() const {
    return std::u16string(reinterpret_cast<const char16_t*>(buffer->data()), buffer->used / 2);
  }
  // Owned by the fixture: null until the first translate(), then released by the next translate()
  // or by TearDown.
  ExtBuffer* buffer = nullptr;
};

// Runs one table row. Under TDS 4.2 an escape is replaced by its translation between two blanks,
// so {fn ucase(name)} gives " upper(name) ", and two adjacent escapes show two blanks between
// them. Nested escapes get blanks just around the outermost: {fn ucase({fn lcase(x)})} gives "
// upper(lower(x)) ".
class EscapeTableTest : public EscapeTest, public ::testing::WithParamInterface<EscapeCase> {};
TEST_P(EscapeTableTest, Translates) {
  const EscapeCase& c = GetParam();
  // A wrong result ends the test here, because the text and message checks below would only add
  // noise.
  ASSERT_EQ(translate(c.text, c.serverFlags), c.result);
  // After a failure the contents of the buffer are not part of the contract, so the text is left
  // unchecked.
  if (c.result != -1) { EXPECT_EQ(output(), c.output); }
  EXPECT_EQ(messages(dbc), c.posted);
}

// The bit also decides whether dayofweek can be translated. Its formula cancels the session's
// first weekday: for a Sunday with @@datefirst 7, datepart gives 1 and (1+7-1)%7+1 is 1; with
// @@datefirst 1, datepart gives 7 and (7+1-1)%7+1 is 1 again.
const uint32_t kGen = 0x8000;  // a server generation bit with the ESCAPE clause

// Under TDS 7.0 the server reads the escapes itself.
INSTANTIATE_TEST_SUITE_P(
    Tds70, EscapeTableTest,
    ::testing::Values(
        EscapeCase{"FunctionAndDateStay", u"select {fn ucase(name)}, {d '1999-01-02'} from t", k70, 0,
                   u"select {fn ucase(name)}, {d '1999-01-02'} from t", ""},
        EscapeCase{"VendorFormBecomesBraces", u"select --(*vendor(Microsoft),product(ODBC) fn ucase(name)*)-- from t",
                   k70, 0, u"select { fn ucase(name)} from t", ""},
        EscapeCase{"OtherVendorIsNoEscape", u"select --(*vendor(other),product(odbc) fn x()*)-- from t", k70, 0,
                   u"select --(*vendor(other),product(odbc) fn x()*)-- from t", ""},
        EscapeCase{"NestedStay", u"{fn ucase({fn lcase({ts '2000-01-01 00:00:00'})})}", k70, 0,
                   u"{fn ucase({fn lcase({ts '2000-01-01 00:00:00'})})}", ""},
        EscapeCase{"JoinAndGuidStayACallBehindIsExecText",
                   u"{oj a left outer join b on a.x=b.x} {guid '12345678-1234-1234-1234-123456789012'} {call p(1)}",
                   k70, 0,
                   u"{oj a left outer join b on a.x=b.x} {guid '12345678-1234-1234-1234-123456789012'}  EXEC p 1  ",
                   ""},
        EscapeCase{"TextKeepsItsMarkUnits", u"select '\x02" u"a\x03' {fn ucase(a)}, '\x04'", k70, 0,
                   u"select '\x02" u"a\x03' {fn ucase(a)}, '\x04'", ""},
        EscapeCase{"QuotedBracesAreText", u"select '{fn x}', \"{y}\" from t", k70, 0,
                   u"select '{fn x}', \"{y}\" from t", ""},
        EscapeCase{"EncryptBecomesBinary", u"{ENCRYPT N'ab'}", k70, 0, u" 0xB3A583A5 ", ""},
        EscapeCase{"EncryptMalformed", u"{ENCRYPT 'ab'}", k70, -1, u"", "20136"},
        EscapeCase{"EncryptTextBehind", u"{ENCRYPT N'ab' x}", k70, -1, u"", "20136"},
        EscapeCase{"UnclosedQuoteHidesTheBrace", u"{ENCRYPT N'ab}", k70, 0, u"{ENCRYPT N'ab}", ""},
        EscapeCase{"EncryptTooLong", u"{ENCRYPT N'" + std::u16string(129, u'x') + u"'}", k70, -1, u"", "20136"},
        EscapeCase{"UnknownKind", u"select {xyz} from t", k70, -1, u"", "20136"},
        EscapeCase{"FunctionInsideCall", u"{call p({fn ucase(a)})}", k70, -1, u"", "20136"},
        EscapeCase{"DateInsideCallStays", u"{call p({d '1999-01-02'})}", k70, 0, u" EXEC p {d '1999-01-02'}  ",
                   ""},
        EscapeCase{"EscapeClause", u"a like 'x\\_' {escape '\\'}", k70 | kGen, 0, u"a like 'x\\_'  ESCAPE '\\' ",
                   ""}),
    ::testing::PrintToStringParamName());

// Under TDS 4.2 the escapes become the server's own syntax, each between
// blanks.
INSTANTIATE_TEST_SUITE_P(
    Tds42, EscapeTableTest,
    ::testing::Values(
        EscapeCase{"Ucase", u"select {fn ucase(name)} from t", 0, 0, u"select  upper(name)  from t", ""},
        EscapeCase{"Concat", u"{fn concat(a,b)}", 0, 0, u" (a+b) ", ""},
        EscapeCase{"ConvertInteger", u"{fn convert(x, SQL_INTEGER)}", 0, 0, u" convert(int,x) ", ""},
        EscapeCase{"ConvertTimestamp", u"{fn convert(x, SQL_TYPE_TIMESTAMP)}", 0, 0, u" convert(datetime,x) ", ""},
        EscapeCase{"ConvertVarcharOldServer", u"{fn CONVERT(x,SQL_VARCHAR)}", 0, 0, u" CONVERT(varchar     ,x) ", ""},
        EscapeCase{"ConvertNumeric", u"{fn convert(x, SQL_NUMERIC)}", kSrvDecimal, 0, u" convert(numeric(38,4),x) ",
                   ""},
        EscapeCase{"ConvertNumericOldServer", u"{fn convert(x, SQL_NUMERIC)}", 0, -1, u"", "20136"},
        EscapeCase{"ConvertWithoutSqlPrefix", u"{fn convert(x, INTEGER)}", 0, -1, u"", "20136"},
        EscapeCase{"TimestampAddFraction", u"{fn timestampadd(SQL_TSI_FRAC_SECOND, 5, d)}", 0, 0,
                   u" dateadd(MILLISECOND,5,d) ", ""},
        EscapeCase{"TimestampDiffDay", u"{fn timestampdiff(SQL_TSI_DAY,a,b)}", 0, 0, u" datediff(DAY,a,b) ", ""},
        EscapeCase{"TimestampAddBadInterval", u"{fn timestampadd(DAY,1,d)}", 0, -1, u"", "20136"},
        EscapeCase{"Extract", u"{fn extract(year from d)}", 0, 0, u" datepart(year,d) ", ""},
        EscapeCase{"CurrentTimestamp", u"{fn current_timestamp}", 0, 0, u" convert(datetime,getdate()) ", ""},
        EscapeCase{"CurrentTimestampPrecision", u"{fn current_timestamp(3)}", 0, 0,
                   u" convert(datetime,substring(substring(convert(varchar,getdate(),113),1,21+(3))+'000',1,24)) ",
                   ""},
        EscapeCase{"CurrentTimePrecision", u"{fn current_time(3)}", 0, 0,
                   u" substring(convert(varchar,getdate(),8),1,8)+'.'+substring(substring(convert(varchar,getdate(),"
                   u"14),10,3)+'000000',1,3) ",
                   ""},
        EscapeCase{"Curdate", u"{fn curdate()}", 0, 0,
                   u" substring(convert(varchar,getdate(),112),1,4)+'-'+substring(convert(varchar,getdate(),112),5,2)"
                   u"+'-'+right(convert(varchar,getdate(),111),2) ",
                   ""},
        EscapeCase{"LeftModLength", u"{fn left(s,2)}{fn mod(a,b)}{fn length(s)}", 0, 0,
                   u" substring(s,1,2)  (a%b)  datalength(rtrim(s)) ", ""},
        EscapeCase{"RandOptional", u"{fn rand()}{fn rand(5)}{fn pi()}", 0, 0, u" rand()  rand(5)  pi() ", ""},
        EscapeCase{"DayOfWeekNewServer", u"{fn dayofweek(d)}", kGen, 0, u" (((datepart(dw,d)+@@datefirst-1)%7)+1) ",
                   ""},
        EscapeCase{"DayOfWeekOldServer", u"{fn dayofweek(d)}", 0, -1, u"", "20136"},
        EscapeCase{"NestedInnermostFirst", u"{fn ucase({fn lcase(x)})}", 0, 0, u" upper(lower(x)) ", ""},
        EscapeCase{"FunctionsWithoutGivenTemplate",
                   u"{fn replace(a,'b','c')}{fn truncate(x,2)}{fn char_length(s)}{fn position('a' in s)}"
                   u"{fn trim(s)}",
                   0, 0, u" replace(a,'b','c')  round(x,2,1)  (len(s+'.')-1)  charindex('a',s)  ltrim(rtrim(s)) ",
                   ""},
        EscapeCase{"TranslateHasNoEquivalent", u"{fn translate(a,'b','c')}", 0, -1, u"", "20136"},
        EscapeCase{"UnknownFunction", u"{fn nosuch(x)}", 0, -1, u"", "20136"},
        EscapeCase{"SharedSlotName", u"{fn nullif(a,b)}", 0, -1, u"", "20136"},
        EscapeCase{"TooManyArguments", u"{fn ucase(a, b)}", 0, -1, u"", "20136"},
        EscapeCase{"MissingArgument", u"{fn ucase()}", 0, -1, u"", "20136"},
        EscapeCase{"TextBehindArguments", u"{fn ucase(a) x}", 0, -1, u"", "20136"},
        EscapeCase{"UnbalancedArgument", u"{fn ucase((a)}", 0, -1, u"", "20136"},
        EscapeCase{"UnknownKind", u"{xyz}", 0, -1, u"", "20136"},
        EscapeCase{"EmptyEscape", u"{}", 0, -1, u"", "20136"},
        EscapeCase{"Guid", u"{guid '12345678-1234-1234-1234-123456789012'}", 0, -1, u"", "20195"},
        EscapeCase{"Encrypt", u"{ENCRYPT N'ab'}", 0, -1, u"", "20136"},
        EscapeCase{"EscapeClauseOldServer", u"{escape '\\'}", 0, -1, u"", "20136"},
        EscapeCase{"EscapeClause", u"{escape '\\'}", kGen, 0, u" ESCAPE '\\' ", ""},
        EscapeCase{"CallLiteralsBecomeServerLiterals", u"{call p({d '1999-01-02'}, {ts '1999-01-02 10:11:12'})} x",
                   0, 0, u" EXEC p '19990102 00:00:00.000','19990102 10:11:12.000'   x", ""},
        EscapeCase{"ConvertDate", u"{fn convert(x, SQL_TYPE_DATE)}{fn convert(x,SQL_DECIMAL)}", 0, 0,
                   u" convert(datetime,x)  convert(money,x) ", ""},
        EscapeCase{"Date", u"{d '1999-01-02'}", 0, 0, u" '19990102 00:00:00.000' ", ""},
        EscapeCase{"Timestamp", u"{ts '1999-01-02 03:04:05.5'}", 0, 0, u" '19990102 03:04:05.500' ", ""},
        EscapeCase{"TimestampLosesFraction", u"{ts '1999-01-02 03:04:05.1234'}", 0, -1, u"", "20122"},
        EscapeCase{"BadDate", u"{d '1999-13-02'}", 0, -1, u"", "20126"},
        EscapeCase{"JoinSyntaxServer", u"select * from {oj a left outer join b on a.x=b.x}", kSrvOuterJoinEscape, 0,
                   u"select * from   a left outer join b on a.x=b.x ", ""},
        EscapeCase{"JoinRewritten", u"select * from {oj a left outer join b on a.x=b.x} where c=1 order by c", 0, 0,
                   u"select * from  a,b WHERE a.x *= b.x  AND ( c=1) order by c", ""},
        EscapeCase{"RightJoinsWithAliases", u"{oj a x right outer join b y on x.k = y.k and x.m=y.m}", 0, 0,
                   u" a x,b y WHERE x.k  =*  y.k and x.m *= y.m ", ""},
        EscapeCase{"JoinLessThan", u"select * from {oj a left outer join b on a.x<b.x}", 0, -1, u"", "20136"},
        EscapeCase{"JoinNotAWord", u"select * from {oj (a left outer join b on a.x=b.x)}", 0, -1, u"", "20136"},
        EscapeCase{"JoinWithoutOuter", u"{oj a left join b on a.x=b.x}", 0, -1, u"", "20136"},
        EscapeCase{"UnclosedIsText", u"select {fn ucase(name) from t", 0, 0, u"select {fn ucase(name) from t", ""},
        EscapeCase{"UnclosedVendorIsText", u"select --(*vendor(Microsoft),product(ODBC) fn pi()", 0, 0,
                   u"select --(*vendor(Microsoft),product(ODBC) fn pi()", ""},
        EscapeCase{"VendorFunction", u"x --(*vendor(Microsoft),product(ODBC) fn ucase(a)*)-- y", 0, 0,
                   u"x  upper(a)  y", ""},
        EscapeCase{"IndexOrderBlanked", u"CREATE UNIQUE CLUSTERED INDEX i ON t (a DESC, b ASC)", 0, 0,
                   u"CREATE UNIQUE CLUSTERED INDEX i ON t (a     , b    )", ""},
        EscapeCase{"IndexEndsAtSemicolon", u"create index i on t (a desc); select a from t order by a desc", k70, 0,
                   u"create index i on t (a     ); select a from t order by a desc", ""},
        EscapeCase{"OrderByUnchanged", u"select a from t order by a desc", 0, 0, u"select a from t order by a desc",
                   ""}),
    ::testing::PrintToStringParamName());

// The same kind of text fails with 20122 in the TDS 4.2 table. With the ODBC 2 flag the fourth
// fraction digit is cut, .1234 becoming .123, and the call returns 1 with a warning in place of
// the error.
TEST_F(EscapeTest, Odbc2ApplicationsGetTheLiteralWithAWarning) {
  conn->connFlags |= kConnOdbc2;
  ASSERT_EQ(translate(u"{ts '1999-01-02 03:04:05.1234'}", 0), 1) << messages(dbc);
  EXPECT_EQ(output(), u" '19990102 03:04:05.123' ");
  EXPECT_EQ(messages(dbc), "20461");
}

// Intervals become the server's literal under both levels; a time takes
// today's date.
TEST_F(EscapeTest, IntervalAndTimeLiterals) {
  // Both levels must give the same text, unlike {d ...} and {ts ...}, which stay as they are under
  // TDS 7.0.
  for (uint32_t flags : {0u, k70}) {
    ASSERT_EQ(translate(u"{INTERVAL '1' DAY}", flags), 0) << messages(dbc);
    // The interval ends up inside a character literal, so the quotes around its value are doubled.
    // The plus sign and the leading precision of 2 are filled in, as the escape gave neither.
    EXPECT_EQ(output(), u" 'INTERVAL +''1'' DAY(2)' ");
  }
  EXPECT_EQ(translate(u"{INTERVAL 'x' DAY}", 0), -1);
  EXPECT_EQ(messages(dbc), "20125");
  ASSERT_EQ(translate(u"{t '10:11:12'}", 0), 0);
  std::u16string out = output();
  // A blank, a quote and eight date digits make 10 units, and the checked rest makes 15. The size
  // is asserted first because substr throws when the text is shorter than its start. The date
  // digits themselves are not compared, since they change with the day.
  ASSERT_EQ(out.size(), 25u);
  EXPECT_EQ(out.substr(10), u" 10:11:12.000' ");
}

// When a statement is passed, its own message list receives the error and the connection's stays
// empty.
TEST_F(EscapeTest, StatementPostsOnItselfAndNoScanLeavesEscapes) {
  SQLHSTMT stmt = nullptr;
  ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  StatementRecord* s = static_cast<StatementRecord*>(stmt);
  EXPECT_EQ(translate(u"{fn nosuch(x)}", 0, s), -1);
  EXPECT_EQ(messages(stmt), "20136");
  EXPECT_EQ(messages(dbc), "");
  // The options array is indexed by attribute number plus 2, which gives the ODBC attributes -2
  // and -1 a place at the front.
  s->options[SQL_ATTR_NOSCAN + 2] = SQL_NOSCAN_ON;
  // NOSCAN turns off the escape translation, so the unknown function that failed above now passes
  // through with result 0. The CREATE INDEX rule still runs: the four letters of desc become four
  // blanks, and the length of the text does not change.
  EXPECT_EQ(translate(u"{fn nosuch(x)} create index i on t (a desc)", 0, s), 0);
  EXPECT_EQ(output(), u"{fn nosuch(x)} create index i on t (a     )");
  // Dropped in the test so that the statement is gone before the fixture releases its connection.
  tdsw::SQLFreeStmt(stmt, SQL_DROP);
}

// Each pair of escapes takes 29 units and its translation 35, so 5800 units become 7000. The
// buffer was created for 11602 bytes and the result needs 14000, which forces it to grow while
// escapes are still waiting to be translated.
TEST_F(EscapeTest, ManyEscapesGrowTheText) {
  std::u16string text, expected;
  for (int i = 0; i < 200; ++i) {
    text += u"{fn ucase(a)}{d '2000-01-01'}";
    expected += u" upper(a)  '20000101 00:00:00.000' ";
  }
  ASSERT_EQ(translate(text, 0), 0) << messages(dbc);
  EXPECT_EQ(output(), expected);
}

TEST_F(EscapeTest, MemoryFailurePostsOutOfMemory) {
  // Moves the failing allocation one step further in each round.
  for (int after = 0; after < 3; ++after) {
    int r = translate(u"{fn ucase({fn lcase(x)})}", 0, nullptr, after);
    // The translation may finish before the failure point is reached; such a round has nothing to
    // check.
    if (r == 0) continue;
    EXPECT_EQ(r, -1);
    // The memory error is the connection's reserved record.
    EXPECT_TRUE((conn->head.diagFlags & kDiagMemoryError) || messages(dbc) == "20157") << after;
  }
}

// The function table: every name of a template hashes to its id, and the
// names without a template given sit in their slots.
TEST(EscapeTables, FunctionNamesHashToTheirTemplates) {
  struct {
    const char16_t* name;
    int slot;  // -1: not checked
    int id;
  } cases[] = {{u"REPLACE", 151, 111},         {u"TRUNCATE", 178, 143}, {u"CHAR_LENGTH", 183, 168},
               {u"CHARACTER_LENGTH", 38, 169}, {u"POSITION", 159, 172}, {u"TRANSLATE", 190, 173},
               {u"TRIM", 143, 174},            {u"ucase", -1, 117},     {u"Current_Timestamp", -1, 165},
               {u"curdate", -1, 147},          {u"lower", -1, 176}};
  for (const auto& c : cases) {
    std::u16string name(c.name);
    // The length counts units without the terminator. The list mixes upper, lower and mixed case,
    // and each spelling has to reach its id.
    int h = Hash(reinterpret_cast<const uint16_t*>(name.data()), static_cast<int>(name.size()));
    if (c.slot >= 0) { EXPECT_EQ(h, c.slot) << std::string(name.begin(), name.end()); }
    EXPECT_EQ(rgbFunId[h], c.id) << std::string(name.begin(), name.end());
  }
  // The two names collide, so a slot alone does not prove which function was written. The table
  // row SharedSlotName depends on this: nullif must fail there and not come out as the translation
  // of second.
  std::u16string nullif(u"NULLIF"), second(u"SECOND");
  EXPECT_EQ(Hash(reinterpret_cast<const uint16_t*>(nullif.data()), 6),
            Hash(reinterpret_cast<const uint16_t*>(second.data()), 6));
  int length = 0;
  // Id 173 belongs to TRANSLATE, which has a slot but no replacement text. The null result is the
  // basis of the table row TranslateHasNoEquivalent.
  EXPECT_EQ(FunctionTemplate(173, &length), nullptr);
  const unsigned char* t = FunctionTemplate(165, &length);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t[length - 1], ')');  // the zero length byte inside does not end it
}

// GetArgument skips leading blanks, stops at a comma or closing parenthesis outside quotes and
// nested parentheses, and leaves out trailing blanks. In "  a , b" the argument starts at 2 with
// length 1; in "f(x,y), z" the inner comma does not count and the length is 6. An unclosed
// parenthesis gives length 0, the same as an absent argument.
TEST(EscapeTables, ArgumentsStopOutsideQuotesAndParentheses) {
  struct {
    const char16_t* text;
    int start;
    int length;
  } cases[] = {{u"  a , b", 2, 1},      {u"f(x,y), z", 0, 6}, {u"'a,b' )", 0, 5}, {u"'it''s', 1", 0, 7},
               {u"((a)", 0, 0},         {u"", 0, 0},         {u"   )", 3, 0},   {u"\"x)\")", 0, 4}};
  for (const auto& c : cases) {
    std::u16string text(c.text);
    // Starting at -1 shows up an output that was never written, because 0 is a valid answer for
    // both.
    int start = -1, length = -1;
    GetArgument(reinterpret_cast<const uint16_t*>(text.data()), static_cast<int>(text.size()), &start, &length);
    EXPECT_EQ(start, c.start) << std::string(text.begin(), text.end());
    EXPECT_EQ(length, c.length) << std::string(text.begin(), text.end());
  }
}

}  // namespace
