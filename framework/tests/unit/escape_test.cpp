// ODBC escape expansion through the test driver's recording hooks: what
// each escape hands the driver, what stays, the literal checks, markers,
// re-scanning of replacements and the argument copier.
#include <cstring>
#include <string>
#include <vector>

#include "escapetest.h"
#include "managertest.h"

namespace {

// Works from a length, so the text needs no terminator. Each unit is cut to its low byte, which
// keeps the result exact for ASCII text only.
std::string narrowN(const unsigned short* text, ZUSIZE_T n) {
  std::string out;
  for (ZUSIZE_T i = 0; i < n; i++) out.push_back(static_cast<char>(text[i]));
  return out;
}

class EscapeTest : public EscapeFixture {
 protected:
  // Queues the texts that the hooks hand back, one for each call in order; each is cut to 127
  // characters. It leaves repeatLast and the call log as they were, so a test that needs those
  // changed must do so itself.
  void script(std::initializer_list<const char*> replacements) {
    TestDriverEscapes& e = testDriverControl.escapes;
    e.replacementCount = 0;
    for (const char* r : replacements) snprintf(e.replacements[e.replacementCount++], 128, "%s", r);
  }
  // Turns the hook log into one comparable string, such as "3:18:(name)|1:0:2001-02-03" for two
  // calls. It stops after 16 records, while callCount goes on counting, so tests with thousands of
  // escapes compare callCount instead.
  std::string calls() {
    const TestDriverEscapes& e = testDriverControl.escapes;
    std::string out;
    for (int32_t i = 0; i < e.callCount && i < 16; i++) {
      if (i) out += "|";
      out += std::to_string(e.calls[i].kind) + ":" + std::to_string(e.calls[i].function) + ":" + e.calls[i].argument;
    }
    return out;
  }

  // Holds the UTF-16 text under a BaseSqlStringW that may only borrow it. Do not assign to it
  // while such a string is still in use.
  std::u16string sql_;
};

// With no replacements listed, the hook's argument itself comes back as the replacement: {fn
// LTRIM(x)} becomes " (x)". When errors is not empty, expected is not compared, but calls still
// is.
struct EscapeCase {
  const char* name;
  const char* sql;
  std::vector<const char*> replacements;
  const char* expected;  // the rewritten text
  const char* calls;     // kind:function:argument of each hook call
  const char* errors;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class EscapeTableTest : public EscapeTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(EscapeTableTest, HookSeesTheEscape) {
  const EscapeCase& c = GetParam();
  TestDriverEscapes& e = testDriverControl.escapes;
  for (const char* r : c.replacements) snprintf(e.replacements[e.replacementCount++], 128, "%s", r);
  std::string out;
  // The return value is 1 exactly for the rows that name an error number, and 0 for the others.
  EXPECT_EQ(expand(c.sql, &out), *c.errors ? 1 : 0);
  EXPECT_EQ(errorNumbers(), c.errors);
  if (!*c.errors) {
    EXPECT_EQ(out, c.expected);
  }
  // Checked for failing rows too: their calls text is empty, so a malformed escape must be refused
  // before any hook sees it.
  EXPECT_EQ(calls(), c.calls);
}

// ReplacementReadAgain shows the loop: the first hook answers UPPER({d '2001-02-03'}), the scan
// finds the date escape in it, and the second answer DATE goes in with its own blank, giving
// "UPPER( DATE)". LOCATE is passed as 67 with two arguments and 10 with three, and a comma inside
// a literal counts towards that choice. An unknown keyword in braces leaves the text alone, but in
// a comment form meant for this driver it is error 6005.
INSTANTIATE_TEST_SUITE_P(
    Table, EscapeTableTest,
    ::testing::Values(
        // One blank in front of the replacement, which is read again.
        EscapeCase{"Function", "SELECT {fn UCASE(name)} FROM t", {"UPPER(name)"}, "SELECT  UPPER(name) FROM t",
                   "3:18:(name)", ""},
        EscapeCase{"ReplacementReadAgain", "SELECT {fn UCASE(name)} FROM t", {"UPPER({d '2001-02-03'})", "DATE"},
                   "SELECT  UPPER( DATE) FROM t", "3:18:(name)|1:0:2001-02-03", ""},
        EscapeCase{"Nested", "SELECT {fn UCASE({fn LTRIM(x)})} FROM t", {}, "SELECT  ( (x)) FROM t",
                   "3:18:({fn LTRIM(x)})|3:8:(x)", ""},
        EscapeCase{"LocateTwoArguments", "{fn LOCATE('a', b)}", {"L"}, " L", "3:67:('a', b)", ""},
        EscapeCase{"LocateThreeArguments", "{fn locate('a', b, 2)}", {"L"}, " L", "3:10:('a', b, 2)", ""},
        EscapeCase{"LocateCommaInLiteral", "{fn LOCATE(',', b)}", {"L"}, " L", "3:10:(',', b)", ""},
        EscapeCase{"UnknownFunction", "{fn FROB(a)}", {"F"}, " F", "3:0:(a)", ""},
        EscapeCase{"NoFunctionName", "{fn }", {}, "", "", "6049"},
        EscapeCase{"Date", "x = {d '2001-02-03'}", {"D1"}, "x =  D1", "1:0:2001-02-03", ""},
        EscapeCase{"DateUnquoted", "x = {d 2001-02-03 }", {"D2"}, "x =  D2", "1:0:2001-02-03", ""},
        EscapeCase{"DateShort", "x = {d '2001-2-3'}", {}, "", "", "6029"},
        EscapeCase{"Time", "{t '10:11:12'}", {"T"}, " T", "0:0:10:11:12", ""},
        EscapeCase{"TimeLetters", "{t '10:1a:12'}", {}, "", "", "6030"},
        EscapeCase{"Timestamp", "{ts '2001-02-03 04:05:06.123'}", {"S"}, " S", "2:0:2001-02-03 04:05:06.123", ""},
        EscapeCase{"TimestampPointOnly", "{ts '2001-02-03 04:05:06.'}", {}, "", "", "6031"},
        EscapeCase{"Interval", "{INTERVAL '1-2' YEAR TO MONTH}", {"I"}, " I", "14:0:'1-2' YEAR TO MONTH", ""},
        EscapeCase{"IntervalDay", "{interval '3' day}", {"I"}, " I", "10:0:'3' day", ""},
        EscapeCase{"IntervalHourToSecond", "{interval '1:2:3' hour to second}", {"I"}, " I",
                   "19:0:'1:2:3' hour to second", ""},
        EscapeCase{"LikeEscape", "a LIKE 'x\\_%' {escape '\\'}", {"ESCAPE '\\'"}, "a LIKE 'x\\_%'  ESCAPE '\\'",
                   "5:0:'\\'", ""},
        EscapeCase{"Binary", "{b 'AB01'}", {"X'AB01'"}, " X'AB01'", "21:0:AB01", ""},
        EscapeCase{"Call", "{call p(?, ?)}", {}, " p(?, ?)", "6:0:p(?, ?)", ""},
        EscapeCase{"UnknownKeywordStays", "SELECT {foo x} FROM t", {}, "SELECT {foo x} FROM t", "", ""},
        EscapeCase{"OtherVendorStays", "SELECT --(*vendor(other),product(odbc) fn x*)-- FROM t", {},
                   "SELECT --(*vendor(other),product(odbc) fn x*)-- FROM t", "", ""},
        EscapeCase{"OtherProductStays", "--(*VENDOR(Microsoft), PRODUCT(x) fn x*)--", {},
                   "--(*VENDOR(Microsoft), PRODUCT(x) fn x*)--", "", ""},
        EscapeCase{"CommentForm", "SELECT --(*vendor(Microsoft),product(ODBC) fn UCASE(a) *)-- FROM t", {"U"},
                   "SELECT  U FROM t", "3:18:(a)", ""},
        EscapeCase{"CommentFormMalformed", "SELECT --(*vendor microsoft fn x*)--", {}, "", "", "6028"},
        EscapeCase{"CommentFormUnknownKeyword", "--(*vendor(microsoft),product(odbc) foo x*)--", {}, "", "", "6005"},
        EscapeCase{"QuestionWithoutCall", "{? x}", {}, "", "", "6005"},
        EscapeCase{"NothingAfterKeyword", "{call }", {}, "", "", "6005"},
        EscapeCase{"Unclosed", "SELECT {fn UCASE(x) FROM t", {}, "", "", "6021"},
        EscapeCase{"ClosingBraceInLiteral", "SELECT {fn UCASE('}')} FROM t", {}, "SELECT  ('}') FROM t",
                   "3:18:('}')", ""},
        EscapeCase{"EscapeInLiteralStays", "SELECT '{fn x}' FROM t", {}, "SELECT '{fn x}' FROM t", "", ""}),
    [](const ::testing::TestParamInfo<EscapeCase>& i) { return std::string(i.param.name); });

TEST_F(EscapeTest, TextWithoutEscapesStaysBorrowed) {
  std::string out;
  ASSERT_EQ(expand("SELECT ?, '?', \"?\", `?` FROM t WHERE a = ?", &out), 0);
  EXPECT_FALSE(owned_);
  // The first and last markers count; the three inside single quotes, double quotes and backquotes
  // do not.
  EXPECT_EQ(markers_, 2);
  EXPECT_EQ(returnValue_, 0u);
  EXPECT_EQ(callKind_, 0u);
}

// Markers outside quotes and escapes count, and those of re-read
// replacements; the connection's quote characters decide what is quoted.
TEST_F(EscapeTest, MarkersAndQuoteCharacters) {
  std::string out;
  ASSERT_EQ(expand("SELECT ?, '?', \"?\" FROM t WHERE {fn UCASE(?)} = ? AND {d '2001-02-03'} = ?", &out), 0);
  EXPECT_TRUE(owned_);
  // The four are the one after SELECT, the one in UCASE(?), which is counted when the replacement
  // "(?)" is read again, and the two that stand after equals signs. The two quoted ones are left
  // out.
  EXPECT_EQ(markers_, 4);
  // Clearing these two slots stops the double quote and the backquote from quoting, so their
  // markers now count. The single quote still hides its own, which makes 2 of the 3.
  conn_->quoteChars[1] = 0;
  conn_->quoteChars[2] = 0;
  // Drops the function and date calls of the first expansion from the log, which the last check of
  // this test expects to be empty.
  testDriverResetEscapes();
  ASSERT_EQ(expand("SELECT \"?\", `?`, '?' FROM t", &out), 0);
  EXPECT_EQ(markers_, 2);
  // "{" inside a run of a quote character of the connection opens nothing.
  conn_->quoteChars[1] = '"';
  ASSERT_EQ(expand("SELECT \"{fn x}\" FROM t", &out), 0);
  EXPECT_EQ(out, "SELECT \"{fn x}\" FROM t");
  EXPECT_EQ(calls(), "");
}

struct CallCase {
  const char* name;
  bool returnValueCap;
  unsigned int nativeSql;
  const char* calls;
  unsigned int returnValue;
};

void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

class EscapeCallTest : public EscapeTest, public ::testing::WithParamInterface<CallCase> {};

// The leading "? =" is never counted as a marker, so markers_ is 1 for p(?) in each row. On a
// plain prepare without the capability the hook gets kind 6 and returnValue_ is 1. With the
// capability, or for native SQL, the hook gets kind 7 and returnValue_ stays 0. callKind_ is 3
// either way.
TEST_P(EscapeCallTest, ReturnValueCall) {
  const CallCase& c = GetParam();
  conn_->setCap(capReturnValueCall, c.returnValueCap);
  std::string out;
  ASSERT_EQ(expand("{? = call p(?)}", &out, c.nativeSql), 0);
  EXPECT_EQ(calls(), c.calls);
  EXPECT_EQ(callKind_, 3u);
  EXPECT_EQ(returnValue_, c.returnValue);
  EXPECT_EQ(out, " p(?)");
  EXPECT_EQ(markers_, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, EscapeCallTest,
                         ::testing::Values(CallCase{"Prepare", false, 0, "6:0:p(?)", 1},
                                           CallCase{"PrepareWithCapability", true, 0, "7:0:p(?)", 0},
                                           CallCase{"NativeSql", false, 1, "7:0:p(?)", 0}),
                         [](const ::testing::TestParamInfo<CallCase>& i) { return std::string(i.param.name); });

TEST_F(EscapeTest, LastCallEscapeWins) {
  std::string out;
  ASSERT_EQ(expand("{? = call p} ; {call q}", &out), 0);
  // The second escape replaces the call kind, 3 becoming 1, but does not take back the
  // returnValue_ that the first one set.
  EXPECT_EQ(callKind_, 1u);
  EXPECT_EQ(returnValue_, 1u);
}

// A hook that writes an escape back is read again only so often.
TEST_F(EscapeTest, ReScanIsCapped) {
  // The hook's answer is the very escape it was asked about, and repeatLast gives that answer to
  // every call, so without a limit the expansion would never end.
  script({"{fn UCASE(x)}"});
  testDriverControl.escapes.repeatLast = 1;
  std::string out;
  EXPECT_EQ(expand("SELECT {fn UCASE(x)}", &out), 1);
  ASSERT_EQ(errors().getCount(), 1u);
  EXPECT_EQ(errors().errorAt(0)->stateId, BASE_ERR_GENERAL);
  // A loose lower bound: it proves that re-reading went on for a while, without tying the test to
  // the exact limit.
  EXPECT_GT(testDriverControl.escapes.callCount, 20);
}

// Without capUnicodeCompile the 8-bit hook gets a converted copy.
TEST_F(EscapeTest, EightBitHook) {
  conn_->setCap(capUnicodeCompile, false);
  conn_->appUnicodeType = 3;
  script({"UPPER(n\xC3\xA9)"});
  sql_ = u"SELECT {fn UCASE(n\u00e9)} FROM t";
  BaseSqlStringW s(W(sql_), SQL_NTS);
  ASSERT_EQ(conn_->expandEscapesW(&s, 0, &markers_, &returnValue_, 0, &callKind_), 0) << errorNumbers();
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(s.data), s.length), u"SELECT  UPPER(n\u00e9) FROM t");
  ASSERT_EQ(testDriverControl.escapes.callCount, 1);
  EXPECT_EQ(testDriverControl.escapes.calls[0].wide, 0);
  EXPECT_STREQ(testDriverControl.escapes.calls[0].argument, "(n\xC3\xA9)");
}

TEST_F(EscapeTest, ManyEscapesInOneText) {
  std::string sql, expected;
  for (int i = 0; i < 2000; i++) {
    sql += "{d '2001-02-03'},";
    expected += " D,";
  }
  script({});
  // One queued text with repeatLast set serves all 2000 escapes, so the test needs no queue of
  // that length. Each 16-character escape shrinks to the two characters " D", so the text gets
  // shorter as it is rewritten.
  testDriverControl.escapes.replacementCount = 1;
  testDriverControl.escapes.repeatLast = 1;
  snprintf(testDriverControl.escapes.replacements[0], 128, "D");
  std::string out;
  ASSERT_EQ(expand(sql.c_str(), &out), 0);
  EXPECT_EQ(out, expected);
}

// Replacements far longer than their escapes grow the text past the room
// kept in front of it, whether the text was the caller's or already owned.
TEST_F(EscapeTest, LongReplacementsGrowTheText) {
  std::string sql, expected;
  const std::string replacement(100, 'R');
  for (int i = 0; i < 3000; i++) {
    sql += "{fn UCASE(x)} = ? '{' -- ?\n";
    expected += " " + replacement + " = ? '{' -- ?\n";
  }
  for (bool owned : {false, true}) {
    script({});
    testDriverControl.escapes.replacementCount = 1;
    testDriverControl.escapes.repeatLast = 1;
    snprintf(testDriverControl.escapes.replacements[0], 128, "%s", replacement.c_str());
    sql_ = u16(sql.c_str());
    BaseSqlStringW s(W(sql_), SQL_NTS);
    // makeCopy gives the string its own buffer before the expansion; in the other round it starts
    // on sql_ itself. Both must end in the same text.
    if (owned) {
      ASSERT_EQ(s.makeCopy(), 0);
    }
    markers_ = 0;
    testDriverControl.escapes.callCount = 0;
    ASSERT_EQ(conn_->expandEscapesW(&s, 0, &markers_, &returnValue_, 0, &callKind_), 0) << errorNumbers();
    std::string out;
    for (ZUSIZE_T i = 0; i < s.length; i++) out.push_back(static_cast<char>(s.data[i]));
    EXPECT_EQ(out, expected) << "owned " << owned;
    // Two markers for each of the 3000 lines: the one after "--" counts as well, so a line comment
    // does not hide a marker.
    EXPECT_EQ(markers_, 6000) << "owned " << owned;
    EXPECT_EQ(testDriverControl.escapes.callCount, 3000);
  }
}

// A quote character outside ASCII, surrogate pairs and lone surrogates:
// the search for openers reads unit by unit again.
TEST_F(EscapeTest, QuotesAndSurrogatesAroundOpeners) {
  script({});
  testDriverControl.escapes.replacementCount = 1;
  testDriverControl.escapes.repeatLast = 1;
  snprintf(testDriverControl.escapes.replacements[0], 128, "U");
  conn_->quoteChars[2] = 0xE9;
  sql_ = u"SELECT \u00e9{fn x}?\u00e9, \U0001D11E?{fn UCASE(a)}, '\xd800{'?, \xdc00{fn UCASE(b)}";
  BaseSqlStringW s(W(sql_), SQL_NTS);
  markers_ = 0;
  ASSERT_EQ(conn_->expandEscapesW(&s, 0, &markers_, &returnValue_, 0, &callKind_), 0) << errorNumbers();
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(s.data), s.length),
            u"SELECT \u00e9{fn x}?\u00e9, \U0001D11E? U, '\xd800{'?, \xdc00 U");
  // One marker follows the surrogate pair and one follows the literal that holds a lone high
  // surrogate. Miscounting units at either place would shift the quote state and change this
  // number or the text.
  EXPECT_EQ(markers_, 2);
}

// ---- copyEscapeArgument ----

class EscapeArgumentTest : public ZuTestEnv {};

TEST_F(EscapeArgumentTest, ArgumentsMoveInAnyOrder) {
  ZuStringW text;
  std::u16string args = u"(a, f(b,c), 'x,y') rest";
  ASSERT_EQ(text.initialize(W(args), static_cast<ZUSIZE_T>(args.size())), 0);
  {
    ZuReplaceStringW r(&text);
    // 18 is the length of the list from "(" to its ")", without " rest", which must survive behind
    // the result.
    ZUSIZE_T length = 18;
    ASSERT_EQ(baseCopyEscapeArgument(&r, &length, 2, BASE_ARG_PARENS), 0);
    // Moving " f(b,c)" takes out its 7 units, 18 - 7 = 11, and leaves the commas around it, so the
    // other arguments keep their numbers. The commas inside the inner parentheses and the literal
    // separate nothing.
    EXPECT_EQ(length, 11u);
    ASSERT_EQ(baseCopyEscapeArgument(&r, &length, 1, BASE_ARG_COMMA), 0);
    // The last copy also discards what is left of the list, so length falls to 0.
    ASSERT_EQ(baseCopyEscapeArgument(&r, &length, 3, BASE_ARG_COMMA | BASE_ARG_CLOSE | BASE_ARG_LAST), 0);
    EXPECT_EQ(length, 0u);
  }
  // The text is read only after the block has destroyed r; keep that order when changing these
  // tests.
  EXPECT_EQ(narrowN(text.data, text.length), "( f(b,c)),a, 'x,y') rest");
}

TEST_F(EscapeArgumentTest, KeepAndSkip) {
  ZuStringW text;
  std::u16string args = u"(a, b)";
  ASSERT_EQ(text.initialize(W(args), 6), 0);
  {
    ZuReplaceStringW r(&text);
    ZUSIZE_T length = 6;
    // BASE_ARG_KEEP copies " b" without removing it, so length stays 6 and the same argument can
    // be taken again below.
    ASSERT_EQ(baseCopyEscapeArgument(&r, &length, 2, BASE_ARG_OPEN_FIRST | BASE_ARG_KEEP), 0);
    EXPECT_EQ(length, 6u);
    // The skipped argument is dropped but its comma is still written. The pieces are "( b", ","
    // and ", b)", which join to "( b,, b)".
    ASSERT_EQ(baseCopyEscapeArgument(&r, &length, 1, BASE_ARG_COMMA | BASE_ARG_SKIP), 0);
    ASSERT_EQ(baseCopyEscapeArgument(&r, &length, 2, BASE_ARG_COMMA | BASE_ARG_CLOSE | BASE_ARG_LAST), 0);
  }
  EXPECT_EQ(narrowN(text.data, text.length), "( b,, b)");
}

TEST_F(EscapeArgumentTest, FewArgumentsAndExtraText) {
  for (int extra = 0; extra < 2; extra++) {
    errors().clear();
    ZuStringW text;
    std::u16string args = extra ? u"(a, b) junk" : u"(a, b)";
    ASSERT_EQ(text.initialize(W(args), static_cast<ZUSIZE_T>(args.size())), 0);
    ZuReplaceStringW r(&text);
    ZUSIZE_T length = static_cast<ZUSIZE_T>(args.size());
    if (!extra) {
      // Asking for the third of two arguments fails with 6040.
      EXPECT_EQ(baseCopyEscapeArgument(&r, &length, 3, 0), 1);
      EXPECT_EQ(errorNumbers(), "6040");
    } else {
      ASSERT_EQ(baseCopyEscapeArgument(&r, &length, 1, 0), 0);
      // Here length takes in " junk". The first copy does not mind, but BASE_ARG_LAST requires
      // that nothing follows the closing parenthesis, so this one fails with 6041.
      EXPECT_EQ(baseCopyEscapeArgument(&r, &length, 2, BASE_ARG_LAST), 1);
      EXPECT_EQ(errorNumbers(), "6041");
    }
  }
}

TEST_F(EscapeArgumentTest, EightBitTwin) {
  ZuString text(zuCPUTF8);
  ASSERT_EQ(text.initialize(U("(x, y)"), 6, zuCPUTF8), 0);
  {
    ZuReplaceString r(&text);
    ZUSIZE_T length = 6;
    ASSERT_EQ(baseCopyEscapeArgument(&r, &length, 2, BASE_ARG_PARENS), 0);
    // BASE_ARG_LAST marks the final copy, not the highest argument number: here it goes with
    // argument 1. Without BASE_ARG_CLOSE no closing parenthesis is written.
    ASSERT_EQ(baseCopyEscapeArgument(&r, &length, 1, BASE_ARG_COMMA | BASE_ARG_LAST), 0);
  }
  EXPECT_EQ(std::string(text.c_str(), text.length), "( y),x");
}

// ---- SQLNativeSqlW ----

TEST_F(EscapeTest, NativeSqlExpands) {
  script({"UPPER(name)"});
  std::u16string in = u"SELECT {fn UCASE(name)} FROM t";
  SQLWCHAR out[64];
  SQLINTEGER n = 0;
  ASSERT_EQ(conn_->SQLNativeSqlW(reinterpret_cast<const SQLWCHAR*>(in.c_str()), SQL_NTS, out, 64, &n), SQL_SUCCESS);
  EXPECT_EQ(narrow(out), "SELECT  UPPER(name) FROM t");
  // Length in characters without the terminator: 8 for SELECT and two blanks, 11 for UPPER(name),
  // 7 for the rest.
  EXPECT_EQ(n, 26);
  // The return-value call reaches the hook as such.
  std::u16string call = u"{?=call p}";
  ASSERT_EQ(conn_->SQLNativeSqlW(reinterpret_cast<const SQLWCHAR*>(call.c_str()), SQL_NTS, out, 64, &n), SQL_SUCCESS);
  // Index 1, because the log still holds the function call of the first SQLNativeSqlW at index 0.
  EXPECT_EQ(testDriverControl.escapes.calls[1].kind, BASE_ESC_RETURN_CALL);
  std::u16string bad = u"SELECT {d '2001'}";
  EXPECT_EQ(conn_->SQLNativeSqlW(reinterpret_cast<const SQLWCHAR*>(bad.c_str()), SQL_NTS, out, 64, &n), SQL_ERROR);
}

// Through unixODBC: the module that the manager loaded expands the text.
class EscapeManagerTest : public ManagerTest {
 protected:
  // Disconnects before freeing the connection and frees the environment last, as ODBC requires.
  // The handles are nulled so that the base class does not see freed ones.
  void TearDown() override {
    if (dbc_) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
      dbc_ = SQL_NULL_HDBC;
    }
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    env_ = SQL_NULL_HENV;
    // The module may stay loaded for later tests: they count calls afresh.
    if (control_) {
      memset(control_->calls, 0, sizeof control_->calls);
      memset(&control_->escapes, 0, sizeof control_->escapes);
    }
    ManagerTest::TearDown();
  }
  // Null until preload() succeeds, in which case TearDown leaves it alone. The test checks that
  // connect() returns the same block, so scripts written through it reach the hooks that the
  // manager calls.
  TestDriverControl* control_ = nullptr;
};

TEST_F(EscapeManagerTest, NativeSqlReturnsTheExpandedText) {
  // Loaded first, so that the connection the manager makes takes UTF-16 hooks.
  control_ = preload();
  ASSERT_NE(control_, nullptr);
  // Must be set before connect() to affect this connection, and is put back to 0 right after it so
  // that later connections do not inherit it.
  control_->connect.driverFlags = BASE_CAP_UNICODE_COMPILE;
  ASSERT_EQ(connect(), control_);
  control_->connect.driverFlags = 0;
  TestDriverEscapes& e = control_->escapes;
  memset(&e, 0, sizeof e);
  e.replacementCount = 2;
  snprintf(e.replacements[0], 128, "UPPER(name)");
  snprintf(e.replacements[1], 128, "DATE '2001-02-03'");
  std::u16string in = u"SELECT {fn UCASE(name)} FROM t WHERE d = {d '2001-02-03'}";
  SQLWCHAR out[128];
  SQLINTEGER n = 0;
  ASSERT_EQ(SQLNativeSqlW(dbc_, reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(in.c_str())), SQL_NTS, out, 128, &n),
            SQL_SUCCESS);
  EXPECT_EQ(narrow(out), "SELECT  UPPER(name) FROM t WHERE d =  DATE '2001-02-03'");
  // 26 up to "FROM t", 11 for " WHERE d = " and 18 for the second replacement with its leading
  // blank.
  EXPECT_EQ(n, 55);
  ASSERT_EQ(e.callCount, 2);
  EXPECT_EQ(e.calls[0].kind, BASE_ESC_FUNCTION);
  EXPECT_EQ(e.calls[0].function, BASE_FN_UCASE);
  EXPECT_EQ(e.calls[0].wide, 1);
  EXPECT_STREQ(e.calls[1].argument, "2001-02-03");
  // A malformed escape: the driver's diagnostic reaches the application.
  std::u16string bad = u"SELECT {fn UCASE(name) FROM t";
  EXPECT_EQ(SQLNativeSqlW(dbc_, reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(bad.c_str())), SQL_NTS, out, 128, &n),
            SQL_ERROR);
  SQLWCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_DBC, dbc_, 1, state, &native, out, 128, &length), SQL_SUCCESS);
  EXPECT_EQ(narrow(state), "42000");
  EXPECT_NE(narrow(out).find("not closed"), std::string::npos) << narrow(out);
}

}  // namespace
