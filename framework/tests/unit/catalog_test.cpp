// The catalog machinery: argument normalisation, pattern matching, the
// result object's positioning, the lifecycle of results on a statement,
// nested results and re-entry of a pending call.
#include <algorithm>
#include <cstring>
#include <functional>

#include "catalogtest.h"

namespace {

// Bit of the connection's workarounds word. With it set, an unquoted name folds even when the
// metadata attribute is off, so MixedCase becomes MIXEDCASE, while the same name in double quotes
// loses the quotes and keeps its case.
const uint32_t kUpperUnquoted = 0x400000;  // WORKAROUNDS
// Bit of the workarounds2 word, a separate field from the one above. It lets a catalog call on a
// statement with an open cursor close that cursor and go on; without it the call is refused with
// number 44.
const uint32_t kCloseOpenCursor = 0x10000;  // WORKAROUNDS2

// One row holds the argument, the settings it is read under and the three expected results: the
// plain copy, the pattern copy and the diagnostics. A new rule can be tested by adding a row,
// without touching the test body.
struct ArgCase {
  const char* name;
  bool metadataId;
  const char* text;  // null: a null argument
  bool supplementary;  // a U+1F600 appended (two units, one character)
  uint32_t identifierCase;
  // Stored as SQL_MAX_TABLE_NAME_LEN. Zero means no limit, and it also changes how a null argument
  // is treated under the metadata attribute: refused with E66 when the maximum is 30, accepted
  // when it is 0.
  uint32_t maximum;
  uint32_t workarounds;
  bool pattern;
  const char* value;  // "<none>" for a null copy
  // The pattern copy keeps an escape only where it protects a wildcard, and the plain copy drops
  // it: A\_B gives the value A_B and the pattern A\_B, while A\BC gives ABC in both.
  const char* patternOut;
  // Expected diagnostics, joined by commas in the order reported. An empty text also means that
  // the call must return 0; any other text means 1.
  const char* codes;
};

// The same "%" gives opposite results by mode: as a pattern it restricts nothing and both copies
// are null, under the metadata attribute it is an ordinary character and comes back escaped as \%.
// The length rows sit on the boundary: 26 letters and 4 digits make 30 and pass, one more digit
// makes 31 and is refused, yet both copies are still delivered. With 29 characters and U+1F600
// there are 31 units but 30 characters, which passes.
const ArgCase kArgCases[] = {
    {"PercentIsNoRestriction", false, "%", false, SQL_IC_UPPER, 30, 0, true, "<none>", "<none>", ""},
    {"MetadataTrimsAndFolds", true, " abc ", false, SQL_IC_UPPER, 30, 0, false, "ABC", "<none>", ""},
    {"MetadataKeepsCaseWhenSensitive", true, " abc ", false, SQL_IC_SENSITIVE, 30, 0, false, "abc", "<none>", ""},
    {"MetadataEscapesWildcards", true, "%", false, SQL_IC_UPPER, 30, 0, true, "%", "\\%", ""},
    {"MetadataNullRefused", true, nullptr, false, SQL_IC_UPPER, 30, 0, true, "<none>", "<none>", "E66"},
    {"MetadataNullWithoutSuchNames", true, nullptr, false, SQL_IC_UPPER, 0, 0, true, "<none>", "<none>", ""},
    {"QuotedKeepsCase", true, "\"MixedCase\"", false, SQL_IC_UPPER, 30, 0, false, "MixedCase", "<none>", ""},
    {"QuotedKeepsCaseUnderWorkaround", false, "\"MixedCase\"", false, SQL_IC_UPPER, 30, kUpperUnquoted, true,
     "MixedCase", "MixedCase", ""},
    {"WorkaroundFoldsUnquoted", false, "MixedCase", false, SQL_IC_UPPER, 30, kUpperUnquoted, true, "MIXEDCASE",
     "MIXEDCASE", ""},
    {"EscapedUnderscore", false, "A\\_B", false, SQL_IC_UPPER, 30, 0, true, "A_B", "A\\_B", ""},
    {"EscapeBeforeLetterDropped", false, "A\\BC", false, SQL_IC_UPPER, 30, 0, true, "ABC", "ABC", ""},
    {"AtMaximum", false, "abcdefghijklmnopqrstuvwxyz0123", false, SQL_IC_UPPER, 30, 0, true,
     "abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuvwxyz0123", ""},
    {"OneOverMaximum", false, "abcdefghijklmnopqrstuvwxyz01234", false, SQL_IC_UPPER, 30, 0, true,
     "abcdefghijklmnopqrstuvwxyz01234", "abcdefghijklmnopqrstuvwxyz01234", "E82,6018"},
    {"SupplementaryCountsOnce", false, "abcdefghijklmnopqrstuvwxyz012", true, SQL_IC_UPPER, 30, 0, false,
     "abcdefghijklmnopqrstuvwxyz012?", "<none>", ""},
    {"EmptyNameWithoutSuchNames", false, "", false, SQL_IC_UPPER, 0, 0, false, "", "<none>", ""},
    {"NoMaximumIsNoLimit", false, "abcdefghijklmnopqrstuvwxyz0123456789", false, SQL_IC_UPPER, 0, 0, true,
     "abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz0123456789", ""},
    {"NoMaximumUnderMetadata", true, "abcdefghijklmnopqrstuvwxyz0123456789", false, SQL_IC_UPPER, 0, 0, false,
     "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "<none>", ""},
};

class VerifyInputTest : public CatalogTest, public ::testing::WithParamInterface<ArgCase> {};

std::string shown(const unsigned short* text) {
  if (!text) return "<none>";
  std::string out;
  // A surrogate pair must show as one mark: the low half becomes '?' and the high half a NUL that
  // is erased below. U+1F600 is D83D DE00, so it prints as a single '?'. Other characters from
  // 0x80 up also turn into NUL and vanish, so a row that uses them would lose them without notice.
  for (; *text; text++) out += *text < 0x80 ? static_cast<char>(*text) : (*text >= 0xDC00 && *text < 0xE000 ? '?' : '\0');
  out.erase(std::remove(out.begin(), out.end(), '\0'), out.end());
  return out;
}

TEST_P(VerifyInputTest, NormalisesOneArgument) {
  const ArgCase& k = GetParam();
  TestConnection* c = connection();
  setInfo(SQL_IDENTIFIER_CASE, BASE_INFO_U16, k.identifierCase);
  setInfo(SQL_MAX_TABLE_NAME_LEN, BASE_INFO_U16, k.maximum);
  c->workarounds = k.workarounds;
  TestStatement* s = newStatement(c);
  if (k.metadataId) s->options.flags |= BaseStmtOptions::MetadataId;
  // The string has to stay in a local variable because the call below receives a bare pointer into
  // it. For a null argument the text is left empty and nullptr is passed instead.
  std::u16string text = k.text ? u16(k.text) : std::u16string();
  if (k.supplementary) text += u"\U0001F600";
  unsigned short* value = nullptr;
  unsigned short* pattern = nullptr;
  ASSERT_EQ(s->standardEntrance(SQL_API_SQLTABLES), 0);
  // SQL_NTS leaves the length to be found from the terminator. The info type selects the limit to
  // apply and with it the code of the refusal: 6018 for a table name here, 6017 for a schema and
  // 6016 for a catalog in the limit cases below.
  const int rc = s->verifyInputLength(k.text ? reinterpret_cast<const unsigned short*>(text.c_str()) : nullptr,
                                      SQL_NTS, SQL_MAX_TABLE_NAME_LEN, &value, k.pattern ? &pattern : nullptr);
  // The diagnostics are collected while the statement is still entered, between the checked call
  // and standardExit.
  EXPECT_EQ(takeDiagCodes(s->errorList), k.codes);
  s->standardExit(SQL_SUCCESS);
  EXPECT_EQ(rc, *k.codes ? 1 : 0);
  EXPECT_EQ(shown(value), k.value);
  EXPECT_EQ(shown(pattern), k.patternOut);
  // The copies belong to the caller, also after a refusal: the row one over the maximum returns 1
  // and still hands out both. Either pointer may be null here.
  ramFree(value);
  ramFree(pattern);
}

// The row's name becomes part of the test name, so it must be unique in the table and consist of
// letters and digits; googletest rejects duplicates and other punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, VerifyInputTest, ::testing::ValuesIn(kArgCases),
                         [](const ::testing::TestParamInfo<ArgCase>& i) { return std::string(i.param.name); });

// A schema or catalog maximum of 0 is no limit: names of any length pass;
// a maximum that is set still refuses a longer name.
struct NameLimitCase {
  const char* name;
  // Used twice: as the setting that receives the maximum and as the kind of name handed to the
  // check. Using one value for both ensures that the limit just set is the one applied.
  uint16_t infoType;
  uint32_t maximum;
  const char* codes;
};

class NameLimitTest : public CatalogTest, public ::testing::WithParamInterface<NameLimitCase> {};

TEST_P(NameLimitTest, MaximumOfTheName) {
  const NameLimitCase& k = GetParam();
  TestConnection* c = connection();
  setInfo(k.infoType, BASE_INFO_U16, k.maximum);
  TestStatement* s = newStatement(c);
  // SALES_REPORTING has 15 characters, so a maximum of 15 just admits it and 14 is the first to
  // refuse it. Changing this text means changing the maxima in the cases below as well.
  const std::u16string text = u16("SALES_REPORTING");
  unsigned short* value = nullptr;
  ASSERT_EQ(s->standardEntrance(SQL_API_SQLCOLUMNS), 0);
  const int rc = s->verifyInputLength(reinterpret_cast<const unsigned short*>(text.c_str()), SQL_NTS, k.infoType,
                                      &value, nullptr);
  EXPECT_EQ(takeDiagCodes(s->errorList), k.codes);
  s->standardExit(SQL_SUCCESS);
  EXPECT_EQ(rc, *k.codes ? 1 : 0);
  // Expected in the refused cases too: a name that is too long is reported but still copied in
  // full, not cut to the maximum.
  EXPECT_EQ(shown(value), "SALES_REPORTING");
  ramFree(value);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, NameLimitTest,
    ::testing::Values(NameLimitCase{"SchemaUnlimited", SQL_MAX_SCHEMA_NAME_LEN, 0, ""},
                      NameLimitCase{"CatalogUnlimited", SQL_MAX_CATALOG_NAME_LEN, 0, ""},
                      NameLimitCase{"SchemaLongEnough", SQL_MAX_SCHEMA_NAME_LEN, 15, ""},
                      NameLimitCase{"SchemaTooLong", SQL_MAX_SCHEMA_NAME_LEN, 14, "E82,6017"},
                      NameLimitCase{"CatalogTooLong", SQL_MAX_CATALOG_NAME_LEN, 8, "E82,6016"}),
    [](const ::testing::TestParamInfo<NameLimitCase>& i) { return std::string(i.param.name); });

TEST_F(CatalogTest, EmptyNameWithLengthWhereNoSuchNames) {
  TestConnection* c = connection();
  setInfo(SQL_MAX_SCHEMA_NAME_LEN, BASE_INFO_U16, 0);
  TestStatement* s = newStatement(c);
  unsigned short* value = nullptr;
  const unsigned short blank[] = {' ', 0};
  s->options.flags |= BaseStmtOptions::MetadataId;
  ASSERT_EQ(s->standardEntrance(SQL_API_SQLTABLES), 0);
  // The length is given as 1, so the argument is not empty as passed, but the metadata attribute
  // trims the blank and no name remains. With a maximum of 0 this gives E102, whereas an empty
  // text without that attribute passes in the table above.
  EXPECT_EQ(s->verifyInputLength(blank, 1, SQL_MAX_SCHEMA_NAME_LEN, &value, nullptr), 1);
  EXPECT_EQ(takeDiagCodes(s->errorList), "E102");
  s->standardExit(SQL_SUCCESS);
  ramFree(value);
}

// ---- matching ----

struct MatchCase {
  const char* value;
  const char* pattern;
  // 1 for a match, 0 for none. A null pattern restricts nothing and matches, while a null value
  // fails against the pattern x.
  int expected;
};

TEST_F(CatalogTest, PatternsMatchWithEscapeAndCaseRules) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  BaseTablesInfoW info(s);
  // SQL_QUOTED_IDENTIFIER_CASE sensitive with a quote character: exact.
  const MatchCase exact[] = {{"%", "\\%", 1},   {"abc", "\\%", 0}, {"A_B", "A\\_B", 1}, {"AXB", "A\\_B", 0},
                             {"AXB", "A_B", 1}, {"abc", "ABC", 0}, {"abc  ", "abc", 1}, {nullptr, "x", 0},
                             {"x", nullptr, 1}};
  // An escaped wildcard matches only itself: A\_B accepts A_B and refuses AXB, which the bare A_B
  // accepts. Trailing blanks of the value don't count, so "abc" followed by two blanks equals abc.
  for (const MatchCase& m : exact) {
    // These strings only keep the converted text alive for the call. Their empty form for a null
    // member is never passed on, since the call repeats the null test and sends nullptr.
    std::u16string v = m.value ? u16(m.value) : u"", p = m.pattern ? u16(m.pattern) : u"";
    EXPECT_EQ(info.checkColumn(m.value ? reinterpret_cast<const unsigned short*>(v.c_str()) : nullptr,
                               m.pattern ? reinterpret_cast<const unsigned short*>(p.c_str()) : nullptr, 0),
              m.expected)
        << (m.value ? m.value : "<null>") << " LIKE " << (m.pattern ? m.pattern : "<null>");
  }
  // Names of a data source with case-insensitive names fold.
  const std::u16string v = u"abc", p = u"ABC";
  const auto* vu = reinterpret_cast<const unsigned short*>(v.c_str());
  const auto* pu = reinterpret_cast<const unsigned short*>(p.c_str());
  c->setCap(capCaseInsensitiveNames, true);
  // Folding needs both the capability and a third argument of 1. With the capability still set,
  // the next line passes 0 and the same two texts no longer match.
  EXPECT_EQ(info.checkColumn(vu, pu, 1), 1);
  EXPECT_EQ(info.checkColumn(vu, pu, 0), 0);
  // Metadata id without an escape: whole texts, no wildcards.
  setInfo(SQL_SEARCH_PATTERN_ESCAPE, BASE_INFO_TEXT, 0, "");
  s->options.flags |= BaseStmtOptions::MetadataId;
  const std::u16string w = u"A%";
  // As a pattern A% would accept AB. The expected 0 shows that % is compared as a plain character
  // here.
  EXPECT_EQ(info.checkColumn(reinterpret_cast<const unsigned short*>(u"AB"),
                             reinterpret_cast<const unsigned short*>(w.c_str()), 0),
            0);
}

// ---- the result object ----

TEST_F(CatalogTest, FetchRandomKeepsPositionPastTheEnd) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  addRow("C", "S", "T1", "TABLE");
  addRow("C", "S", "T2", "TABLE");
  ASSERT_EQ(tables(s, nullptr, nullptr, nullptr), SQL_SUCCESS);
  BaseCatalogInfoW* info = s->catalogInfoW;
  ASSERT_NE(info, nullptr);
  // Starts at a value that no expectation below uses, so the first check of 0 proves that
  // fetchRandom wrote the status.
  uint16_t status = 9;
  EXPECT_EQ(info->fetchRandom(2, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(info->position, 2u);
  // Row 3 of 2 is not a failure: the call returns 0 and reports the miss through status 3. The
  // position stays at 2, so the following fetch finds the end and gives status 1 instead of
  // reading a row again.
  EXPECT_EQ(info->fetchRandom(3, &status), 0);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(info->position, 2u);
  EXPECT_EQ(info->fetch(&status), 0);
  EXPECT_EQ(status, 1);
  // Position 0 lies before the first row. Going there succeeds without a row, and the next fetch
  // delivers row 1.
  EXPECT_EQ(info->fetchRandom(0, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(info->position, 0u);
  EXPECT_EQ(info->fetch(&status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(info->position, 1u);
}

// Rows without a key sort first, equal keys keep their arrival order: the
// order is total, whatever rows the driver sends.
TEST_F(CatalogTest, SortPutsMissingKeysFirst) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  // The last argument labels each row so that the final order can be read from column 5. The rows
  // arrive in an order that differs from the sorted one.
  addRow("C", "S", "B", "TABLE", "1");
  addRow("C", "S", "A", nullptr, "2");
  addRow(nullptr, "S", "A", "TABLE", "3");
  addRow("C", "S", "A", "TABLE", "4");
  addRow("C", nullptr, "A", "TABLE", "5");
  ASSERT_EQ(tables(s, nullptr, nullptr, nullptr), SQL_SUCCESS);
  // Type is compared first, then catalog, schema and name. Row 2 lacks the type and leads; 3 lacks
  // the catalog, 5 the schema; 4 and 1 have all keys and are ordered by name, A before B.
  EXPECT_EQ(column(s, 5), texts({"2", "3", "5", "4", "1"}));
}

// ---- lifecycle ----

TEST_F(CatalogTest, SecondCallDiscardsTheFirst) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  addRow("C", "S", "FIRST", "TABLE");
  ASSERT_EQ(tables(s, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(s->state, STMT_CURSOR_OPEN);
  EXPECT_EQ(s->prepareKind, PREP_CATALOG);
  // Through the open cursor's reset: the workaround closes it first.
  c->workarounds2 = kCloseOpenCursor;
  // Drops the row of the first call from the test driver, so that a FIRST in the result could only
  // come from a result that was not discarded.
  testDriverControl.catalog.rowCount = 0;
  addRow("C", "S", "SECOND", "TABLE");
  ASSERT_EQ(tables(s, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(column(s, 3), texts({"SECOND"}));
  // The second result replaces the first and is not nested inside it; a link left here would mean
  // that the old result is still held.
  EXPECT_EQ(s->catalogInfoW->enclosing, nullptr);
}

TEST_F(CatalogTest, OpenCursorRefusedAndLeftAlone) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  // The open cursor is set up by hand as that of a directly executed statement, so no catalog
  // result exists. The fields checked after the refusal must hold exactly these values, and the
  // execute count of 0 shows that the driver was not reached.
  s->prepareKind = PREP_EXEC_DIRECT;
  s->state = STMT_CURSOR_OPEN;
  s->resultColumns = 2;
  EXPECT_EQ(tables(s, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "44");
  EXPECT_EQ(s->state, STMT_CURSOR_OPEN);
  EXPECT_EQ(s->prepareKind, PREP_EXEC_DIRECT);
  EXPECT_EQ(s->resultColumns, 2);
  EXPECT_EQ(testDriverControl.catalog.executeCount, 0);
}

// Every name of a catalog function with one bad length: refused before the
// statement is reset or any name is read.
struct LengthCase {
  const char* name;
  // Calls one catalog function with the given text for its names and the given length in a single
  // position. The choice of position is what distinguishes the rows.
  std::function<SQLRETURN(BaseStatement*, const SQLWCHAR*, SQLSMALLINT)> call;
};

// googletest finds this overload through the namespace of LengthCase and prints the name;
// otherwise a failure would show the raw bytes of the struct.
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class CatalogLengthTest : public CatalogTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(CatalogLengthTest, NegativeLengthIsRefusedFirst) {
  TestStatement* s = newStatement(connection());
  ASSERT_NE(s, nullptr);
  s->prepareKind = PREP_PREPARED;
  s->state = STMT_PREPARED;
  const std::u16string name = u16("T");
  const auto* t = reinterpret_cast<const SQLWCHAR*>(name.c_str());
  // SQL_NTS is the one negative length allowed for a name, so both values are invalid. The two
  // rounds share a statement, so the first refusal must leave it prepared for the second.
  for (SQLSMALLINT bad : {static_cast<SQLSMALLINT>(-7), static_cast<SQLSMALLINT>(-100)}) {
    EXPECT_EQ(GetParam().call(s, t, bad), SQL_ERROR) << bad;
    EXPECT_EQ(odbcNumbers(s->errorList), "82") << bad;
    EXPECT_EQ(s->state, STMT_PREPARED) << bad;
    EXPECT_EQ(s->prepareKind, PREP_PREPARED) << bad;
  }
}

// A constant at namespace scope, so the lambdas below can use it without a capture.
const SQLSMALLINT N = SQL_NTS;
INSTANTIATE_TEST_SUITE_P(
    Functions, CatalogLengthTest,
    ::testing::Values(
        LengthCase{"TablesTypes", [](BaseStatement* s, const SQLWCHAR* t,
                                     SQLSMALLINT b) { return s->SQLTablesW(t, N, t, N, t, N, t, b); }},
        LengthCase{"TablesCatalog", [](BaseStatement* s, const SQLWCHAR* t,
                                       SQLSMALLINT b) { return s->SQLTablesW(t, b, t, N, t, N, t, N); }},
        LengthCase{"ColumnsColumn", [](BaseStatement* s, const SQLWCHAR* t,
                                       SQLSMALLINT b) { return s->SQLColumnsW(t, N, t, N, t, N, t, b); }},
        LengthCase{"StatisticsTable", [](BaseStatement* s, const SQLWCHAR* t,
                                         SQLSMALLINT b) { return s->SQLStatisticsW(t, N, t, N, t, b, 0, 0); }},
        LengthCase{"SpecialColumnsSchema",
                   [](BaseStatement* s, const SQLWCHAR* t, SQLSMALLINT b) {
                     // The identifier type, scope and nullability are valid values, which leaves
                     // the schema length as the only reason for a refusal.
                     return s->SQLSpecialColumnsW(SQL_BEST_ROWID, t, N, t, b, t, N, SQL_SCOPE_CURROW, SQL_NULLABLE);
                   }},
        LengthCase{"PrimaryKeysTable", [](BaseStatement* s, const SQLWCHAR* t,
                                          SQLSMALLINT b) { return s->SQLPrimaryKeysW(t, N, t, N, t, b); }},
        LengthCase{"ForeignKeysForeignTable",
                   [](BaseStatement* s, const SQLWCHAR* t, SQLSMALLINT b) {
                     // The bad length is the last of six, so the check has to go on past five good
                     // ones.
                     return s->SQLForeignKeysW(t, N, t, N, t, N, t, N, t, N, t, b);
                   }},
        LengthCase{"TablePrivilegesCatalog", [](BaseStatement* s, const SQLWCHAR* t,
                                                SQLSMALLINT b) { return s->SQLTablePrivilegesW(t, b, t, N, t, N); }},
        LengthCase{"ColumnPrivilegesColumn",
                   [](BaseStatement* s, const SQLWCHAR* t, SQLSMALLINT b) {
                     return s->SQLColumnPrivilegesW(t, N, t, N, t, N, t, b);
                   }},
        LengthCase{"ProceduresProcedure", [](BaseStatement* s, const SQLWCHAR* t,
                                             SQLSMALLINT b) { return s->SQLProceduresW(t, N, t, N, t, b); }},
        LengthCase{"ProcedureColumnsColumn",
                   [](BaseStatement* s, const SQLWCHAR* t, SQLSMALLINT b) {
                     return s->SQLProcedureColumnsW(t, N, t, N, t, N, t, b);
                   }}),
    [](const ::testing::TestParamInfo<LengthCase>& i) { return std::string(i.param.name); });

TEST_F(CatalogTest, FailingHookLeavesAllocatedStatement) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  addRow("C", "S", "T", "TABLE");
  ASSERT_EQ(tables(s, nullptr, nullptr, nullptr), SQL_SUCCESS);
  // Set only after the first call has succeeded, so that the failing call has an old result to
  // discard. The workaround on the next line is needed too: without it the open cursor would be
  // refused before the hook runs.
  testDriverControl.catalog.failExecute = 1;
  c->workarounds2 = kCloseOpenCursor;
  EXPECT_EQ(tables(s, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "60");
  // The old result is not brought back when the new call fails: the statement ends without columns
  // or result objects, as the checks below require.
  EXPECT_EQ(s->state, STMT_ALLOCATED);
  EXPECT_EQ(s->resultColumns, 0);
  EXPECT_EQ(s->catalogInfoW, nullptr);
  EXPECT_EQ(s->catalogInfo, nullptr);
}

TEST_F(CatalogTest, NestedResultGivesTheOuterDescriptionBack) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  addRow("C", "S", "T", "TABLE");
  ASSERT_EQ(tables(s, nullptr, nullptr, nullptr), SQL_SUCCESS);
  BaseIRD* outerIRD = s->ird;
  static const BaseResultColInfo kInner[] = {{BASE_CATALOG_NAME("INNER_A"), SQL_INTEGER, 0, 0},
                                             {BASE_CATALOG_NAME("INNER_B"), SQL_SMALLINT, 0, 0}};
  // Allocated here but not deleted by the test: once linked, the object is the statement's to
  // release.
  auto* inner = new BaseTablesInfoW(s);
  ASSERT_EQ(s->catalogStmtLinkW(inner), 0);
  // Linking puts a different IRD in place and sets the column count to 0. The inner result can
  // thus be described by catalogInit without overwriting the outer description.
  EXPECT_NE(s->ird, outerIRD);
  EXPECT_EQ(s->resultColumns, 0);
  ASSERT_EQ(s->catalogInit(2, kInner, -1), 0);
  EXPECT_EQ(narrow(s->ird->record(1)->name), "INNER_A");
  ASSERT_EQ(s->catalogStmtUnlinkW(), 0);
  EXPECT_EQ(s->ird, outerIRD);
  EXPECT_EQ(s->resultColumns, NUM_FIELDS_TABLES);
  SQLWCHAR name[32] = {};
  SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  // Goes through the public call to show that the restored description is usable and not merely
  // the same pointer. Column 4 must be the outer TABLE_TYPE, which the inner result with its two
  // columns does not have.
  ASSERT_EQ(s->SQLDescribeColW(4, name, 32, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
  EXPECT_EQ(narrow(reinterpret_cast<unsigned short*>(name)), "TABLE_TYPE");
  EXPECT_EQ(type, SQL_VARCHAR);
  EXPECT_EQ(size, 128u);
  EXPECT_EQ(nullable, 1);
}

// A nested result still linked when the statement resets: deleting the
// head gives the outer IRD back and frees the chain.
TEST_F(CatalogTest, ResetDeletesTheWholeChain) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  ASSERT_EQ(tables(s, nullptr, nullptr, nullptr), SQL_SUCCESS);
  BaseIRD* outerIRD = s->ird;
  // Deliberately left without an unlink, so that the close below meets a chain of two results.
  ASSERT_EQ(s->catalogStmtLinkW(new BaseTablesInfoW(s)), 0);
  ASSERT_EQ(s->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(s->catalogInfoW, nullptr);
  EXPECT_EQ(s->ird, outerIRD);
}

// ---- asynchronous re-entry ----

struct ResumeCase {
  const char* name;
  // How often the driver's execute hook answers that it is still running before it completes. Each
  // such answer costs the application one repeated call, and so does each pending fetch.
  int32_t pendingExecutes;
  int32_t pendingFetches;
};

class ResumeTest : public CatalogTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeTest, RepeatedCallGivesTheSynchronousResult) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  addRow("C", "S", "B1", "TABLE");
  addRow("C", "S", "A1", "TABLE");
  addRow("C", "S", "ZZ", "TABLE");
  testDriverControl.catalog.pendingExecutes = GetParam().pendingExecutes;
  testDriverControl.catalog.pendingFetches = GetParam().pendingFetches;
  int pending = 0;
  SQLRETURN rc = tables(s, nullptr, nullptr, "_1", "TABLE");
  // The bound of 5 keeps a call that never completes from hanging the test; the largest case needs
  // 2 repeats.
  while (rc == SQL_STILL_EXECUTING && pending < 5) {
    pending++;
    // The application's arguments of a repeated call are not read.
    rc = tables(s, "X", "Y", "ZZ", "VIEW");
  }
  EXPECT_EQ(rc, SQL_SUCCESS);
  EXPECT_EQ(pending, GetParam().pendingExecutes + GetParam().pendingFetches);
  // Only B1 and A1 fit the pattern _1, and they come out sorted. Had the repeated call's ZZ and
  // VIEW been used, neither could appear.
  EXPECT_EQ(column(s, 3), texts({"A1", "B1"}));
  EXPECT_STREQ(testDriverControl.catalog.tablePattern, "_1");
  // The first call passed a null catalog. The driver must have seen that null and not the X of the
  // repeats.
  EXPECT_STREQ(testDriverControl.catalog.catalogValue, "<null>");
  // Nothing may remain on the stack once the call completes, or a later call on this statement
  // would start with leftover arguments.
  EXPECT_EQ(s->argumentStack.getCount(), 0u);
  EXPECT_EQ(s->state, STMT_CURSOR_OPEN);
}

const ResumeCase kResumeCases[] = {{"AtTheHook", 1, 0}, {"InTheFetchLoop", 0, 2}, {"Both", 1, 1}};
INSTANTIATE_TEST_SUITE_P(Points, ResumeTest, ::testing::ValuesIn(kResumeCases),
                         [](const ::testing::TestParamInfo<ResumeCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// A catalog function reading the statement's own current result (as
// SQLColumns reads its inner SQLTables) gets UTF-16 text and its length in
// units, NULL as -1.
TEST_F(CatalogTest, CharDataFromTheCurrentResult) {
  TestConnection* c = connection();
  c->appStringCodePage = 106;
  TestStatement* s = newStatement(c);
  addRow("C", "S", "TBL", "TABLE");
  ASSERT_EQ(tables(s, nullptr, nullptr, nullptr), SQL_SUCCESS);
  uint16_t status = 0;
  // getCharData reads the row on which the current result stands, so a row has to be fetched
  // first.
  ASSERT_EQ(s->catalogInfoW->fetch(&status), 0);
  unsigned short buffer[16] = {};
  int16_t units = 0;
  // The capacity goes in as bytes, the length comes back in 16-bit units: TBL gives 3, not 6.
  ASSERT_EQ(s->getCharData(3, buffer, sizeof buffer, &units, 1), 0);
  EXPECT_EQ(units, 3);
  EXPECT_EQ(narrow(buffer), "TBL");
  // addRow was given no fifth value, so this column is NULL. The call still returns 0 and only the
  // -1 tells, so a caller must test the length before using the buffer.
  ASSERT_EQ(s->getCharData(5, buffer, sizeof buffer, &units, 1), 0);
  EXPECT_EQ(units, -1);
}

}  // namespace
