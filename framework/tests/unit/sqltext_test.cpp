// Statement text: verb and noun, the scan for markers and clauses, the
// ORDER BY rewrite, the small edits, and copies between the two widths.
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "basesql.h"
#include "bareconn.h"
#include "zutestenv.h"

namespace {

// Keeps the low byte of each unit, which is enough for the ASCII texts compared here. It goes by
// length and not by a terminator, so views into the middle of a statement can be read too.
std::string narrowN(const unsigned short* text, ZUSIZE_T n) {
  std::string out;
  for (ZUSIZE_T i = 0; i < n; i++) out.push_back(static_cast<char>(text[i]));
  return out;
}
std::string text(const ZuSubStringW& s) { return narrowN(s.data, s.length); }
std::string text(const ZuSubString& s) { return std::string(reinterpret_cast<const char*>(s.data), s.length); }

// A plain vector lets the checks compare all offsets at once and print both lists when they
// differ.
std::vector<ZUSIZE_T> markers(const ZuArrayZUSIZE_T& a) {
  std::vector<ZUSIZE_T> out;
  for (ZUSIZE_T i = 0; i < a.getCount(); i++) out.push_back(a.valueAt(i));
  return out;
}

class SqlTextTest : public ZuTestEnv {};

// One statement and all that getVerb and scanSql should leave. Positions and lengths count UTF-16
// units from the start of the text, and 0 means that the clause was not found. errors lists the
// expected error numbers, empty for a scan that succeeds.
struct ScanCase {
  const char* name;
  const char* sql;
  uint32_t flags;
  int32_t verb;
  int32_t noun;
  std::vector<ZUSIZE_T> markers;
  int32_t hasWith;
  uint32_t forUpdatePos;
  uint32_t currentOfPos;
  uint32_t currentOfLen;
  const char* cursor;
  const char* errors;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ScanCase. Failures then show the case's name in place of a dump of its bytes.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class SqlScanTest : public SqlTextTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(SqlScanTest, VerbMarkersAndClauses) {
  const ScanCase& c = GetParam();
  // The scanned object points into this string and does not own a copy, so the string has to live
  // until the last check.
  std::u16string sql = u16(c.sql);
  BaseSqlStringW s(W(sql), SQL_NTS);
  EXPECT_EQ(s.getVerb(), c.verb);
  EXPECT_EQ(s.noun, c.noun);
  // The return value is 1 exactly in the cases that list an error number, and 0 in the others.
  EXPECT_EQ(s.scanSql(c.flags, nullptr), *c.errors ? 1 : 0);
  EXPECT_EQ(errorNumbers(), c.errors);
  EXPECT_EQ(markers(s.markerOffsets), c.markers);
  EXPECT_EQ(s.hasWith, c.hasWith);
  EXPECT_EQ(s.forUpdatePos, c.forUpdatePos);
  EXPECT_EQ(s.currentOfPos, c.currentOfPos);
  EXPECT_EQ(s.currentOfLen, c.currentOfLen);
  EXPECT_EQ(text(s.cursorName), c.cursor);
  // The scan reads the text in place.
  EXPECT_TRUE(s.isCallersText());
}

// In CurrentOf the marker is at 17, CURRENT starts at 25 and c1 ends at 37, which gives the length
// 13; with flags 1 in place of 3 the clause is not reported. In ForUpdateStops FOR is at 16, and
// the marker behind it is left out because the scan ends there. A text that opens with a comment
// or an escape, and an empty one, have verb 11 and noun 6.
INSTANTIATE_TEST_SUITE_P(
    Table, SqlScanTest,
    ::testing::Values(
        ScanCase{"Parenthesised", "(SELECT a FROM t)", 1, 8, 5, {}, 0, 0, 0, 0, "", ""},
        ScanCase{"CommentFirst", "/* c */ SELECT 1", 1, 11, 6, {}, 0, 0, 0, 0, "", ""},
        ScanCase{"EscapeFirst", "{call p}", 1, 11, 6, {}, 0, 0, 0, 0, "", ""},
        ScanCase{"NounTable", "create table t (a int)", 1, 2, 1, {}, 0, 0, 0, 0, "", ""},
        ScanCase{"OtherWord", "merge into t", 1, 10, 5, {}, 0, 0, 0, 0, "", ""},
        ScanCase{"Empty", "", 1, 11, 6, {}, 0, 0, 0, 0, "", ""},
        ScanCase{"With", "WITH x AS (SELECT ? FROM t) SELECT * FROM x WHERE y = ?", 1, 8, 5, {18, 54}, 1, 0, 0, 0,
                 "", ""},
        ScanCase{"WithColumns", "WITH x (a) AS (SELECT ?) SELECT a FROM x", 1, 8, 5, {22}, 1, 0, 0, 0, "", ""},
        ScanCase{"StartWithIsNoWith", "SELECT a FROM t START WITH a = 1 CONNECT BY PRIOR a = b", 1, 8, 5, {}, 0,
                 0, 0, 0, "", ""},
        ScanCase{"LiteralAndComment", "SELECT '?' , ? FROM t -- ?", 1, 8, 6, {13}, 0, 0, 0, 0, "", ""},
        ScanCase{"DoubledApostrophe", "SELECT 'it''s ?' , ? FROM t /* ? */", 1, 8, 6, {19}, 0, 0, 0, 0, "", ""},
        ScanCase{"OtherQuotes", "SELECT \"?\", `?`, ? FROM t", 1, 8, 6, {17}, 0, 0, 0, 0, "", ""},
        ScanCase{"ForUpdateStops", "SELECT ? FROM t FOR  update OF a WHERE b = ?", 1, 8, 6, {7}, 0, 16, 0, 0, "",
                 ""},
        ScanCase{"CurrentOf", "UPDATE t SET a = ? WHERE CURRENT OF c1", 3, 9, 5, {17}, 0, 0, 25, 13, "c1", ""},
        ScanCase{"CurrentOfNeedsFlag", "UPDATE t SET a = ? WHERE CURRENT OF c1", 1, 9, 5, {17}, 0, 0, 0, 0, "",
                 ""},
        ScanCase{"CurrentOfNoName", "DELETE FROM t WHERE CURRENT OF", 3, 3, 5, {}, 0, 0, 20, 0, "", "6051"},
        ScanCase{"CurrentOfInSelectIgnored", "SELECT a FROM t WHERE CURRENT OF c1", 3, 8, 5, {}, 0, 0, 0, 0, "",
                 ""}),
    [](const ::testing::TestParamInfo<ScanCase>& i) { return std::string(i.param.name); });

// A block comment opened at an operator's second character ("//*") hides
// what it holds: no marker or FOR UPDATE inside it, in either width.
struct CommentCase {
  const char* name;
  const char* sql;
  // Both widths share these offsets, since the texts are pure ASCII and a byte and a UTF-16 unit
  // then count the same.
  std::vector<ZUSIZE_T> markers;
  uint32_t forUpdatePos;
};

void PrintTo(const CommentCase& c, std::ostream* os) { *os << c.name; }

class SqlCommentTest : public SqlTextTest, public ::testing::WithParamInterface<CommentCase> {};

TEST_P(SqlCommentTest, NothingInsideACommentIsSeen) {
  const CommentCase& c = GetParam();
  std::u16string sql = u16(c.sql);
  BaseSqlStringW wide(W(sql), SQL_NTS);
  wide.getVerb();
  EXPECT_EQ(wide.scanSql(BASE_SCAN_MARKERS, nullptr), 0);
  EXPECT_EQ(markers(wide.markerOffsets), c.markers);
  EXPECT_EQ(wide.forUpdatePos, c.forUpdatePos);
  BaseSqlString narrow(U(c.sql), SQL_NTS);
  narrow.getVerb();
  EXPECT_EQ(narrow.scanSql(BASE_SCAN_MARKERS, nullptr), 0);
  EXPECT_EQ(markers(narrow.markerOffsets), c.markers) << "8-bit";
  EXPECT_EQ(narrow.forUpdatePos, c.forUpdatePos) << "8-bit";
  EXPECT_EQ(errorNumbers(), "");
}

// In a run of slashes the last one in front of the star opens the comment. In OddSlashRun the
// slashes fill 28 to 32 and the star is at 33, so the marker at 34 is hidden and the one at 38
// counts. The star that opens a comment cannot also close it: in SlashRunBeforeAStar the comment
// therefore stays open to the end and swallows the marker. Two slashes without a star open
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, SqlCommentTest,
    ::testing::Values(CommentCase{"MarkerInside", "SELECT a FROM t WHERE //*?*/", {}, 0},
                      CommentCase{"ForUpdateInside", "SELECT a FROM t WHERE b = 1 //* FOR UPDATE */ ?", {46}, 0},
                      CommentCase{"BlankBeforeTheComment", "SELECT a FROM t WHERE b = 1 / /* FOR UPDATE */ ?", {47}, 0},
                      CommentCase{"ForUpdateAfter", "SELECT a FROM t WHERE b = ? //**/ FOR UPDATE", {26}, 34},
                      CommentCase{"TwoSlashesAlone", "SELECT a FROM t WHERE b = 1 // ? FOR UPDATE", {31}, 33},
                      CommentCase{"InsideAWithGroup", "WITH x AS (SELECT /* ? */ ?) SELECT * FROM x", {26}, 0},
                      CommentCase{"SlashRunBeforeAStar", "SELECT a FROM t WHERE b)}//////*///EL ?", {}, 0},
                      CommentCase{"OddSlashRun", "SELECT a FROM t WHERE b = 1 /////*?*/ ?", {38}, 0},
                      CommentCase{"SlashesAfterAWord", "SELECT a FROM t WHERE b///*?*/=?", {31}, 0},
                      // A parenthesis inside a comment does not end the group.
                      CommentCase{"CloseInACommentOfAWithGroup",
                                  "WITH x AS (SELECT 1 /* ) ? */ FROM t) SELECT a FROM x WHERE b = ?", {64}, 0},
                      CommentCase{"CloseInALineCommentOfAWithGroup",
                                  "WITH x AS (SELECT c -- )\n FROM t WHERE d = ?) SELECT a FROM x", {43}, 0},
                      CommentCase{"SlashRunInAWithGroup", "WITH x AS (SELECT c ///* ) ? */ FROM t) SELECT ? FROM x",
                                  {47}, 0}),
    [](const ::testing::TestParamInfo<CommentCase>& i) { return std::string(i.param.name); });

TEST_F(SqlTextTest, VerbIsCachedAndViewsTheWords) {
  std::u16string sql = u"  drop INDEX i";
  BaseSqlStringW s(W(sql), SQL_NTS);
  EXPECT_EQ(s.getVerb(), ZU_VERB_DROP);
  EXPECT_EQ(text(s.verbText), "drop");
  EXPECT_EQ(text(s.nounText), "INDEX");
  EXPECT_EQ(s.noun, ZU_NOUN_INDEX);
  // The field is overwritten with a verb the text does not contain. That getVerb returns it shows
  // that the text is not read a second time.
  s.verb = ZU_VERB_GRANT;
  EXPECT_EQ(s.getVerb(), ZU_VERB_GRANT);
}

// getVerb reads no comments: a word inside one is the verb.
TEST_F(SqlTextTest, VerbScannerHasNoCommentMode) {
  std::u16string sql = u"-- note\nSELECT 1";
  BaseSqlStringW s(W(sql), SQL_NTS);
  // The text begins with dashes and not with a word, so the answer is BASE_VERB_NO_WORD and the
  // SELECT on the second line is not reached.
  EXPECT_EQ(s.getVerb(), BASE_VERB_NO_WORD);
}

TEST_F(SqlTextTest, SelectClauseFlags) {
  struct Case {
    const char* sql;
    // fromComma is about a comma between tables of the outer FROM list. The rows below pin its
    // limits: commas of the select list or of an IN list do not count, nor does one in the second
    // SELECT of a UNION.
    int32_t group, unionFlag, intersect, having, fromComma;
  } cases[] = {
      {"SELECT a FROM t, u WHERE x = 1", 0, 0, 0, 0, 1},
      {"SELECT a, b FROM t WHERE x IN (1, 2)", 0, 0, 0, 0, 0},
      {"SELECT a FROM t GROUP  BY a HAVING count(*) > 1", 1, 0, 0, 1, 0},
      {"SELECT a FROM t UNION SELECT b FROM u, v", 0, 1, 0, 0, 0},
      {"SELECT a FROM t INTERSECT SELECT b FROM u", 0, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    std::u16string sql = u16(c.sql);
    BaseSqlStringW s(W(sql), SQL_NTS);
    s.getVerb();
    ASSERT_EQ(s.scanSql(BASE_SCAN_MARKERS, nullptr), 0);
    EXPECT_EQ(s.hasGroupBy, c.group) << c.sql;
    EXPECT_EQ(s.hasUnion, c.unionFlag) << c.sql;
    EXPECT_EQ(s.hasIntersect, c.intersect) << c.sql;
    EXPECT_EQ(s.hasHaving, c.having) << c.sql;
    EXPECT_EQ(s.fromHasComma, c.fromComma) << c.sql;
  }
}

// The connection's quote characters replace the defaults for the scan.
TEST_F(SqlTextTest, QuoteCharactersOfTheString) {
  std::u16string sql = u"SELECT '?', `?` FROM t";
  BaseSqlStringW s(W(sql), SQL_NTS);
  s.quoteChars[0] = '`';
  // A zero leaves the slot unused. With the backtick as the only quote, the apostrophes are
  // ordinary characters and the marker at 8 counts, while the one between backticks is hidden.
  s.quoteChars[1] = 0;
  s.quoteChars[2] = 0;
  s.getVerb();
  ASSERT_EQ(s.scanSql(BASE_SCAN_MARKERS, nullptr), 0);
  EXPECT_EQ(markers(s.markerOffsets), std::vector<ZUSIZE_T>{8});
}

// ---- the ORDER BY rewrite ----

struct OrderCase {
  // hidden is the number of select-list columns the rewrite added. Where it is 0 the expected text
  // equals the input.
  const char* name;
  const char* sql;
  const char* expected;
  uint16_t hidden;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class SqlOrderByTest : public SqlTextTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(SqlOrderByTest, ItemsBecomeHiddenColumns) {
  const OrderCase& c = GetParam();
  std::u16string sql = u16(c.sql);
  BaseSqlStringW s(W(sql), SQL_NTS);
  s.getVerb();
  // A start value that no case expects proves that the scan writes the count itself, also when it
  // is 0.
  uint16_t hidden = 99;
  ASSERT_EQ(s.scanSql(BASE_SCAN_MARKERS | BASE_SCAN_ORDER_BY_COLUMNS, &hidden), 0);
  EXPECT_EQ(narrowN(s.data, s.length), c.expected);
  EXPECT_EQ(hidden, c.hidden);
  // The caller's text is never written.
  EXPECT_EQ(narrow(W(sql)), c.sql);
}

// In the first case the items c and d are copied as ",c,d" in front of FROM. The select list had
// two columns, so they become columns 3 and 4 and ORDER BY names them by number. DESC stays with
// its item, ASC is dropped as the default. A function call or a subquery in the select list counts
// as one column, whatever commas it holds.
INSTANTIATE_TEST_SUITE_P(
    Table, SqlOrderByTest,
    ::testing::Values(
        OrderCase{"Documented", "SELECT a, b FROM t ORDER BY c DESC, d", "SELECT a, b ,c,d FROM t ORDER BY 3 DESC,4 ",
                  2},
        // Each item keeps its own text; commas inside parentheses separate nothing.
        OrderCase{"ItemText", "SELECT a FROM t ORDER BY CAST(x AS INT) ASC",
                  "SELECT a ,CAST(x AS INT) FROM t ORDER BY 2 ", 1},
        OrderCase{"SelectListFunction", "SELECT f(a,b), c FROM t ORDER BY d",
                  "SELECT f(a,b), c ,d FROM t ORDER BY 3 ", 1},
        OrderCase{"SubqueryFrom", "SELECT (SELECT x FROM u), c FROM t ORDER BY d, f(e, g) DESC",
                  "SELECT (SELECT x FROM u), c ,d,f(e, g) FROM t ORDER BY 3,4 DESC ", 2},
        OrderCase{"NoOrderBy", "SELECT a FROM t", "SELECT a FROM t", 0},
        // A marker would change its number when copied in front of FROM.
        OrderCase{"MarkerInOrderBy", "SELECT a FROM t ORDER BY f(a, ?)", "SELECT a FROM t ORDER BY f(a, ?)", 0},
        OrderCase{"MarkerOfAGroupInOrderBy", "SELECT a FROM t ORDER BY b, WITH x AS (SELECT ?) y",
                  "SELECT a FROM t ORDER BY b, WITH x AS (SELECT ?) y", 0},
        OrderCase{"ForUpdateStopsTheRewrite", "SELECT a FROM t ORDER BY a FOR UPDATE",
                  "SELECT a FROM t ORDER BY a FOR UPDATE", 0},
        // Copied in front of FROM an open quote would swallow the rest.
        OrderCase{"OpenQuoteInOrderBy", "SELECT a FROM t WHERE b = ? ORDER BY c, 'd",
                  "SELECT a FROM t WHERE b = ? ORDER BY c, 'd", 0}),
    [](const ::testing::TestParamInfo<OrderCase>& i) { return std::string(i.param.name); });

// More items than the direction flags cover: the text stays as it is.
TEST_F(SqlTextTest, LongOrderByListIsLeftAlone) {
  std::string sql = "SELECT a FROM t ORDER BY c0";
  // With c0 this makes 300 items, and every one but the first carries a direction, so losing even
  // one DESC would show in the comparison.
  for (int i = 1; i < 300; i++) sql += ", c" + std::to_string(i) + " DESC";
  std::u16string wide = u16(sql.c_str());
  BaseSqlStringW s(W(wide), SQL_NTS);
  s.getVerb();
  uint16_t hidden = 99;
  ASSERT_EQ(s.scanSql(BASE_SCAN_ORDER_BY_COLUMNS, &hidden), 0);
  EXPECT_EQ(hidden, 0);
  EXPECT_EQ(narrowN(s.data, s.length), sql);
}

TEST_F(SqlTextTest, RewriteMovesMarkersBehindTheInsertion) {
  std::u16string sql = u"SELECT ?, b FROM t WHERE x = ? ORDER BY b";
  BaseSqlStringW s(W(sql), SQL_NTS);
  s.getVerb();
  uint16_t hidden = 0;
  ASSERT_EQ(s.scanSql(BASE_SCAN_MARKERS | BASE_SCAN_ORDER_BY_COLUMNS, &hidden), 0);
  EXPECT_EQ(narrowN(s.data, s.length), "SELECT ?, b ,b FROM t WHERE x = ? ORDER BY 3 ");
  // The rewrite inserts ",b " in front of FROM, three units. The marker at 7 lies before that
  // point and stays, the one at 29 moves to 32. Column b is added again as column 3 although the
  // select list already has it.
  EXPECT_EQ(markers(s.markerOffsets), (std::vector<ZUSIZE_T>{7, 32}));
}

// ---- edits ----

void colonName(unsigned short* buffer, unsigned short number) {
  // The loop runs up to and including name.size(), so the terminating zero is copied as well. The
  // buffer has to hold ":V", the digits and that zero.
  std::string name = ":V" + std::to_string(number);
  for (size_t i = 0; i <= name.size(); i++) buffer[i] = static_cast<unsigned char>(name.c_str()[i]);
}

TEST_F(SqlTextTest, ParamSubstitution) {
  std::u16string sql = u"a=? and b=?";
  BaseSqlStringW s(W(sql), SQL_NTS);
  s.getVerb();
  ASSERT_EQ(s.scanSql(BASE_SCAN_MARKERS, nullptr), 0);
  ZuStringW out;
  ASSERT_EQ(s.paramSubstFmtCnt(&out, colonName, 0), 0);
  EXPECT_EQ(narrow(out.data), "a=:V1 and b=:V2");
  // A driver that cut "?=" (2 units) in front of the second marker.
  std::u16string call = u"?=call p(?, ?)";
  BaseSqlStringW c(W(call), SQL_NTS);
  c.getVerb();
  ASSERT_EQ(c.scanSql(BASE_SCAN_MARKERS, nullptr), 0);
  std::u16string cut = u"call p(?, ?)";
  BaseSqlStringW shortened(W(cut), SQL_NTS);
  // The copied offsets 0, 9 and 12 still belong to the uncut text. With 2 units cut, the last two
  // mean 7 and 10 in the shortened text, while the marker at 0 went with the cut. Numbering starts
  // with the first marker that is left, hence :V1 at 7.
  for (ZUSIZE_T i = 0; i < c.markerOffsets.getCount(); i++) shortened.markerOffsets.addValue(c.markerOffsets.valueAt(i));
  ASSERT_EQ(shortened.paramSubstFmtCnt(&out, colonName, 2), 0);
  EXPECT_EQ(narrow(out.data), "call p(:V1, :V2)");
}

struct StripCase {
  const char* sql;
  const char* expected;
};

TEST_F(SqlTextTest, StripParams) {
  // The result keeps the text in front of the condition, adds " WHERE 0=1", keeps GROUP BY and
  // drops ORDER BY. The blank before the old WHERE or GROUP BY remains and the new text brings its
  // own, which explains the double blanks expected here.
  const StripCase cases[] = {
      {"SELECT a FROM t WHERE x=? GROUP BY a ORDER BY a", "SELECT a FROM t  WHERE 0=1 GROUP BY a "},
      {"SELECT a FROM t WHERE x=?", "SELECT a FROM t  WHERE 0=1"},
      {"SELECT a FROM t", "SELECT a FROM t WHERE 0=1"},
      // GROUP BY first: the condition goes in front of it, the group once.
      {"SELECT a FROM t GROUP BY a ORDER BY a", "SELECT a FROM t  WHERE 0=1 GROUP BY a "},
      {"SELECT a FROM t GROUP BY a", "SELECT a FROM t  WHERE 0=1 GROUP BY a"},
      // No comment mode: the WHERE inside the comment counts.
      {"SELECT a FROM t /* WHERE */ ORDER BY a", "SELECT a FROM t /*  WHERE 0=1"},
  };
  for (const StripCase& c : cases) {
    std::u16string sql = u16(c.sql);
    BaseSqlStringW s(W(sql), SQL_NTS);
    ZuStringW out;
    ASSERT_EQ(s.stripParams(&out), 0);
    EXPECT_EQ(narrowN(out.data, out.length), c.expected) << c.sql;
  }
}

TEST_F(SqlTextTest, StripParams8BitWritesLowerCase) {
  BaseSqlString s(U("SELECT a FROM t WHERE x=? GROUP BY a ORDER BY a"), SQL_NTS);
  ZuString out;
  ASSERT_EQ(s.stripParams(&out), 0);
  // Here the added condition is in lower case, unlike in the 16-bit form, while the clauses taken
  // over from the statement keep their own spelling.
  EXPECT_EQ(text(out), "SELECT a FROM t  where 0=1 GROUP BY a ");
}

TEST_F(SqlTextTest, ForUpdateAddAndStrip) {
  std::u16string sql = u"SELECT a FROM t";
  BaseSqlStringW s(W(sql), SQL_NTS);
  // Without a FOR UPDATE there is nothing to strip: the length stays, and no copy is made.
  s.stripForUpdate();
  EXPECT_EQ(s.length, 15u);
  EXPECT_TRUE(s.isCallersText());
  // Appending needs room behind the text, which the caller's buffer does not offer, so the object
  // changes over to a buffer of its own. The last check confirms that the caller's string is as
  // before.
  s.addForUpdate();
  EXPECT_FALSE(s.isCallersText());
  EXPECT_EQ(narrowN(s.data, s.length), "SELECT a FROM t FOR UPDATE");
  // The position is that of the added blank, 15, and not that of FOR at 16, as a scan would report
  // it. Stripping can then cut at this position and gets back the original 15 units.
  EXPECT_EQ(s.forUpdatePos, 15u);
  s.stripForUpdate();
  EXPECT_EQ(s.length, 15u);
  // The position is not reset by stripping, so after this call a value other than 0 does not prove
  // that the clause is still there.
  EXPECT_EQ(s.forUpdatePos, 15u);
  EXPECT_EQ(narrow(W(sql)), "SELECT a FROM t");
}

TEST_F(SqlTextTest, MakeCopyRepointsTheViews) {
  std::u16string sql = u"UPDATE t SET a = ? WHERE CURRENT OF c1";
  BaseSqlStringW s(W(sql), SQL_NTS);
  s.getVerb();
  ASSERT_EQ(s.scanSql(3, nullptr), 0);
  ASSERT_EQ(s.makeCopy(), 0);
  EXPECT_FALSE(s.isCallersText());
  // c1 starts at unit 36. The view has to keep that distance but count it from the new buffer; a
  // view left on the caller's text would dangle once the caller frees it.
  EXPECT_NE(s.cursorName.data, W(sql) + 36);
  EXPECT_EQ(s.cursorName.data, s.data + 36);
  EXPECT_EQ(s.verbText.data, s.data);
  EXPECT_EQ(text(s.nounText), "t");
  const unsigned short* copy = s.data;
  // A string that already owns its text is left where it is, so a second call neither allocates
  // nor moves the views.
  ASSERT_EQ(s.makeCopy(), 0);
  EXPECT_EQ(s.data, copy);
}

// The cursor name is replaced; the views and positions behind it move,
// markers and currentOfLen stay as documented.
TEST_F(SqlTextTest, ReplaceSubString) {
  std::u16string sql = u"UPDATE t SET a = ? WHERE CURRENT OF c1";
  BaseSqlStringW s(W(sql), SQL_NTS);
  s.getVerb();
  ASSERT_EQ(s.scanSql(3, nullptr), 0);
  std::u16string name = u"\"CURSOR_9\"";
  // The view handed in is the object's own cursorName. It names the range to replace and
  // afterwards covers the new text, whose 10 units replace the 2 of c1.
  ASSERT_EQ(s.replaceSubString(&s.cursorName, W(name), static_cast<ZUSIZE_T>(name.size())), 0);
  EXPECT_EQ(narrowN(s.data, s.length), "UPDATE t SET a = ? WHERE CURRENT OF \"CURSOR_9\"");
  EXPECT_EQ(text(s.cursorName), "\"CURSOR_9\"");
  EXPECT_EQ(text(s.verbText), "UPDATE");
  EXPECT_EQ(s.currentOfPos, 25u);
  // The clause is now 21 units long, but currentOfLen still gives the 13 the scan found. Code that
  // needs the end of the clause after a replacement has to work it out from cursorName.
  EXPECT_EQ(s.currentOfLen, 13u);
  EXPECT_EQ(markers(s.markerOffsets), std::vector<ZUSIZE_T>{17});
  // A change in front moves what follows.
  std::u16string table = u"long_table";
  // A separate view over the same range as nounText. The members still have to follow: nounText
  // takes the new length, and all behind it moves by 9 units, from 1 to 10, which takes
  // currentOfPos from 25 to 34.
  ZuSubStringW t(s.nounText.data, s.nounText.length);
  ASSERT_EQ(s.replaceSubString(&t, W(table), 10), 0);
  EXPECT_EQ(text(s.nounText), "long_table");
  EXPECT_EQ(text(s.cursorName), "\"CURSOR_9\"");
  EXPECT_EQ(s.currentOfPos, 34u);
}

TEST_F(SqlTextTest, CopyConstructSameWidth) {
  std::u16string sql = u"SELECT a FROM t, u WHERE x = ? FOR UPDATE";
  BaseSqlStringW s(W(sql), SQL_NTS);
  s.getVerb();
  // Differs from the default set, so the check on the copy can tell a carried value from one the
  // constructor put there.
  s.quoteChars[2] = 0;
  ASSERT_EQ(s.scanSql(BASE_SCAN_MARKERS, nullptr), 0);
  BaseSqlStringW copy;
  ASSERT_EQ(copy.copyConstruct(&s), 0);
  EXPECT_FALSE(copy.isCallersText());
  EXPECT_NE(copy.data, s.data);
  EXPECT_EQ(narrowN(copy.data, copy.length), narrowN(s.data, s.length));
  // The copy ends in a zero behind its length, so it can also be handed to code that reads up to a
  // terminator.
  EXPECT_EQ(copy.data[copy.length], 0);
  EXPECT_EQ(copy.verb, ZU_VERB_SELECT);
  EXPECT_EQ(markers(copy.markerOffsets), markers(s.markerOffsets));
  EXPECT_EQ(copy.fromHasComma, 1);
  EXPECT_EQ(copy.forUpdatePos, s.forUpdatePos);
  EXPECT_EQ(copy.quoteChars[2], 0);
  // Not carried.
  EXPECT_EQ(copy.noun, 0);
  EXPECT_EQ(copy.verbText.length, 0u);
}

// ---- between the widths ----

class SqlWidthTest : public SqlTextTest {
 protected:
  // Conversion between the widths takes a connection and a string cache from its pools, which is
  // why these tests need one. It is created after the base fixture is set up and deleted before
  // that is torn down.
  void SetUp() override {
    SqlTextTest::SetUp();
    conn_ = new BareConnection(nullptr);
  }
  void TearDown() override {
    delete conn_;
    SqlTextTest::TearDown();
  }
  BareConnection* conn_ = nullptr;
};

// Offsets have to be converted by character, not copied or scaled. In front of the marker stand 17
// bytes; é saves one and U+1D11E two when they become UTF-16 units, so 17 turns into 14.
TEST_F(SqlWidthTest, MarkerOffsetsFollowTheCharacters) {
  // 'é' is 2 bytes and 1 unit, U+1D11E 4 bytes and 2 units.
  const char* utf8 = "SELECT '\xC3\xA9\xF0\x9D\x84\x9E', ? FROM t WHERE CURRENT OF c";
  BaseSqlString s(U(utf8), SQL_NTS, zuCPUTF8);
  s.getVerb();
  ASSERT_EQ(s.scanSql(BASE_SCAN_MARKERS, nullptr), 0);
  ASSERT_EQ(markers(s.markerOffsets), std::vector<ZUSIZE_T>{17});
  s.currentOfPos = 32;  // as a positioned scan would leave it: "CURRENT OF c"
  s.currentOfLen = 12;
  // The name c is byte 43: the clause starts at 32, and "CURRENT OF " takes 11 bytes. The three
  // fields are set by hand because this scan asked for markers only.
  s.cursorName.initialize(s.data + 43, 1, zuCPUTF8);
  BaseSqlStringW wide;
  ASSERT_EQ(wide.copyConstruct(&s, conn_, &conn_->pools.cache), 0) << errorNumbers();
  // 44 bytes less the three saved by the two non-ASCII characters. The clause itself is ASCII, so
  // its start moves from 32 to 29 while its length stays 12.
  EXPECT_EQ(wide.length, 41u);
  EXPECT_EQ(markers(wide.markerOffsets), std::vector<ZUSIZE_T>{14});
  EXPECT_EQ(wide.data[14], '?');
  EXPECT_EQ(wide.verb, ZU_VERB_SELECT);
  EXPECT_EQ(text(wide.verbText), "SELECT");
  EXPECT_EQ(wide.currentOfPos, 29u);
  EXPECT_EQ(wide.currentOfLen, 12u);
  EXPECT_EQ(text(wide.cursorName), "c");
  // And back.
  BaseSqlString narrowed(zuCPUTF8);
  // The way back has to give the same bytes and the first offsets again, so an error in either
  // direction of the mapping shows up here.
  ASSERT_EQ(narrowed.copyConstruct(&wide, conn_, &conn_->pools.cache), 0) << errorNumbers();
  EXPECT_EQ(text(narrowed), utf8);
  EXPECT_EQ(markers(narrowed.markerOffsets), std::vector<ZUSIZE_T>{17});
  EXPECT_EQ(narrowed.currentOfPos, 32u);
  EXPECT_EQ(narrowed.currentOfLen, 12u);
  EXPECT_EQ(text(narrowed.cursorName), "c");
}

// Pure ASCII text has as many units as bytes, so each offset holds for both widths. The changed
// quote character shows that the set is carried across the widths as well.
TEST_F(SqlWidthTest, SameLengthKeepsTheOffsets) {
  BaseSqlString s(U("SELECT ? FROM t"), SQL_NTS, zuCPUTF8);
  s.getVerb();
  ASSERT_EQ(s.scanSql(BASE_SCAN_MARKERS, nullptr), 0);
  s.quoteChars[0] = '[';
  BaseSqlStringW wide;
  ASSERT_EQ(wide.copyConstruct(&s, conn_, &conn_->pools.cache), 0);
  EXPECT_EQ(narrow(wide.data), "SELECT ? FROM t");
  EXPECT_EQ(markers(wide.markerOffsets), std::vector<ZUSIZE_T>{7});
  EXPECT_EQ(wide.quoteChars[0], '[');
  EXPECT_EQ(text(wide.verbText), "SELECT");
}


// ---- the scan's fast road against the scan token by token ----

using namespace std::string_literals;

// Everything a scan leaves, as one comparable text.
template <class S>
std::string scanResult(S& s, int rc, uint16_t hidden, const std::string& errors) {
  // Both roads are run on separate objects and their results compared as strings, so a field that
  // should be held equal has to be written here; one that is left out can differ unnoticed.
  std::ostringstream o;
  o << "rc " << rc << " errors " << errors << " verb " << s.verb << " markers";
  for (ZUSIZE_T m : markers(s.markerOffsets)) o << ' ' << m;
  // The cursor name is given as a byte distance from the start of the text, since the addresses of
  // two objects differ. An empty view may point anywhere and is written as -1.
  o << " with " << s.hasWith << " group " << s.hasGroupBy << " union " << s.hasUnion << " intersect "
    << s.hasIntersect << " having " << s.hasHaving << " comma " << s.fromHasComma << " forUpdate " << s.forUpdatePos
    << " currentOf " << s.currentOfPos << '+' << s.currentOfLen << " cursor "
    << (s.cursorName.length ? static_cast<long>(reinterpret_cast<const char*>(s.cursorName.data) -
                                                reinterpret_cast<const char*>(s.data))
                            : -1L)
    << '+' << s.cursorName.length << " hidden " << hidden << " length " << s.length << " text";
  // Units are written as numbers, so control characters, embedded zeros and lone surrogates also
  // show up in a comparison and stay readable in a failure message.
  for (ZUSIZE_T i = 0; i < s.length; i++) o << ' ' << static_cast<unsigned>(s.data[i]);
  return o.str();
}

const uint32_t kScanFlags[] = {0,
                               BASE_SCAN_MARKERS,
                               BASE_SCAN_CURRENT_OF,
                               BASE_SCAN_MARKERS | BASE_SCAN_CURRENT_OF,
                               BASE_SCAN_MARKERS | BASE_SCAN_ORDER_BY_COLUMNS,
                               BASE_SCAN_CURRENT_OF | BASE_SCAN_ORDER_BY_COLUMNS};

// Quote sets: the default, one quote only, letters and operators as
// quotes, and a non-ASCII one (the fast road steps aside).
const unsigned short kQuoteSets[][3] = {
    {0x27, 0x22, 0x60}, {0x27, 0, 0}, {0, 0, 0}, {'[', '-', 'x'}, {'?', '#', '/'}, {0xE9, 0x27, 0}};

class SqlScanRoadTest : public SqlTextTest {
 protected:
  // Both roads over the UTF-16 text and over its 8-bit forms, every flag
  // set and quote set.
  void compareAll(const std::u16string& wide, const std::string& bytes) {
    // Six flag sets and six quote sets, each in three forms of the text, make 108 comparisons and
    // twice as many scans for one text. That is the cost of each entry added to the tables below.
    for (uint32_t flags : kScanFlags)
      for (const auto& quotes : kQuoteSets) {
        compareWide(wide, flags, quotes);
        compareNarrow(bytes, zuCPUTF8, flags, quotes);
        // The same bytes once more under the locale's code page. Bytes of a UTF-8 sequence may
        // form other characters there, but that does no harm, as each road is compared only with
        // the other one on equal input.
        compareNarrow(bytes, zuCPLocale, flags, quotes);
      }
  }

  void compareWide(const std::u16string& text, uint32_t flags, const unsigned short* quotes) {
    std::string results[2];
    // Road 0 is scanSql, road 1 the scan token by token. Each gets a fresh object, because a scan
    // leaves offsets and flags behind and the ORDER BY rewrite replaces the text.
    for (int road = 0; road < 2; road++) {
      // The length is passed instead of SQL_NTS because some texts hold a zero in the middle;
      // reading to the terminator would cut them off there.
      BaseSqlStringW s(W(text), static_cast<SQLINTEGER>(text.size()));
      s.getVerb();
      for (int i = 0; i < 3; i++) s.quoteChars[i] = quotes[i];
      // Both roads start from the same odd value, so a road that leaves the count unwritten
      // differs from one that sets it to 0.
      uint16_t hidden = 7;
      const int rc = road ? baseScanSqlByToken(&s, flags, &hidden) : s.scanSql(flags, &hidden);
      results[road] = scanResult(s, rc, hidden, errorNumbers());
      // The error list is shared by the two roads. It is emptied after the result has been
      // recorded, or the second road would appear to raise the first one's errors too.
      errors().clear();
    }
    // ASSERT_EQ leaves only this function. The tests therefore ask HasFatalFailure after each text
    // and stop there.
    ASSERT_EQ(results[0], results[1]) << "UTF-16, flags " << flags << " quotes " << quotes[0] << ' ' << quotes[1]
                                      << ' ' << quotes[2] << ": " << narrowN(W(text), text.size());
  }

  void compareNarrow(const std::string& text, zuCPType cp, uint32_t flags, const unsigned short* quotes) {
    std::string results[2];
    for (int road = 0; road < 2; road++) {
      BaseSqlString s(U(text.c_str()), static_cast<SQLINTEGER>(text.size()), cp);
      s.getVerb();
      // The slots of an 8-bit string take single bytes. 0xE9 still fits, but in UTF-8 text it is a
      // lead byte and not the letter é, which both roads have to treat alike.
      for (int i = 0; i < 3; i++) s.quoteChars[i] = static_cast<unsigned char>(quotes[i]);
      uint16_t hidden = 7;
      const int rc = road ? baseScanSqlByToken(&s, flags, &hidden) : s.scanSql(flags, &hidden);
      results[road] = scanResult(s, rc, hidden, errorNumbers());
      errors().clear();
    }
    ASSERT_EQ(results[0], results[1]) << "8-bit " << cp << ", flags " << flags << " quotes " << quotes[0] << ' '
                                      << quotes[1] << ' ' << quotes[2] << ": " << text;
  }
};

// UTF-8 of UTF-16 text, lone surrogates as their three-byte forms.
std::string utf8Of(const std::u16string& t) {
  std::string out;
  for (size_t i = 0; i < t.size(); i++) {
    uint32_t c = t[i];
    // A high surrogate counts as half of a pair only if a low one follows; the length is tested
    // before the next unit is read. For D834 DD1E the sum is 0x10000 + 0xD000 + 0x11E = 0x1D11E,
    // and ++i steps over the second unit.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (t[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // U+00E9 as an example: the upper bits 3 give C3, the lower six bits 0x29 give A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Surrogates without a partner arrive here as well: D800 becomes ED A0 80. That is not valid
      // UTF-8, and the scanners get it on purpose.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // U+1D11E becomes F0 9D 84 9E, the same bytes the width test above spells out.
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Texts where token edges, comments, quotes and keywords meet.
const std::u16string kAwkwardTexts[] = {
    u"SELECT a, b FROM t, u WHERE c = ? ORDER BY a DESC, b"s,
    u"select a from t, u where x=? group  by a having b>? union select 1 from v intersect select 2 from w"s,
    u"SELECT a FROM t START WITH a = ? CONNECT BY PRIOR a = b"s,
    u"SELECT a FROM t START /**/ WITH a = ?"s,
    u"SELECT a FROM t START -- c\nWITH x = ?"s,
    u"WITH x AS (SELECT ? FROM t) SELECT * FROM x WHERE y = ?"s,
    u"SELECT * FROM t WITH (NOLOCK) WHERE a = ?"s,
    u"SELECT a FROM t/**/FROM#x, ?"s,
    u"SELECT a FROM t /**/FROM#x,y WHERE ?"s,
    u"SELECT a /**/#FROM t, u"s,
    u"SELECT a --\n#FROM t, u /* */ /**/$FROM v, w"s,
    u"SELECT a FROM t x#FROM, y WHERE ? FOR UPDATE"s,
    u"SELECT a FROM t x$FROM,y,/**/#z WHERE ?"s,
    u"SELECT 1FROM t,u"s,
    u"SELECT 1.2.3FROM t,u WHERE .5WHERE ?"s,
    u"SELECT a FROM t WHERE b =*/ ? /**/"s,
    u"SELECT a FROM t WHERE b //* ? */ ? //? "s,
    u"SELECT a FROM t WHERE b = '?''?' AND c = \"?\" AND d = `?` AND e = ?"s,
    u"SELECT a FROM t WHERE b = 'open ? "s,
    u"SELECT a FROM t WHERE b = ? -- FOR UPDATE"s,
    u"SELECT a FROM t WHERE b = ? /* FOR UPDATE"s,
    u"SELECT a FROM t WHERE b(+)= ? AND c (+) = ?"s,
    u"SELECT a FROM t FOR  update OF a WHERE b = ?"s,
    u"SELECT a FROM t FOR /* c */ UPDATE"s,
    u"SELECT a FROM t FOR READ ONLY, ?"s,
    u"SELECT a FROM t, u MINUS SELECT b FROM v, w"s,
    u"SELECT a FROM t WHERE b = ?\x1c?\x1f,\x0b?"s,
    u"SELECT a FROM t WHERE b = ?\0?, ?"s,
    u"SELECT \u00e9FROM, a FROM t\u00e9, u WHERE b = ?"s,
    u"SELECT a FROM t\u00a0, u WHERE b\u3000= ?"s,
    u"SELECT a FROM t WHERE b = 1\u0663FROM, ?"s,
    u"SELECT a FROM t WHERE b = .\u0663, ?"s,
    u"SELECT '\U0001D11E?' FROM t, u WHERE \U0001D11E = ?"s,
    u"SELECT a FROM t WHERE b = '\xd800?' AND \xdc00 = ? AND \xd800"s,
    u"SELECT a FROM t -- \u00e9 ?\n, u WHERE ?"s,
    u"SELECT a FROM t /* \u00e9 ? */, u WHERE ?"s,
    u"UPDATE t SET a = ? WHERE CURRENT OF c1"s,
    u"UPDATE t SET a = ?, b = 'x' /* WHERE */ -- where\n where current  of \"c 1\""s,
    u"DELETE FROM t WHERE CURRENT OF"s,
    u"DELETE FROM t WHERE a = ? AND b IN (SELECT c FROM u WHERE CURRENT OF k)"s,
    u"INSERT INTO t VALUES (?, ?, '?', {fn UCASE(?)})"s,
    u"SELECT a, (SELECT b FROM u WHERE c = ?) FROM t ORDER BY 1, a + 2 DESC"s,
    u"SELECT a, b FROM t ORDER BY a, (b) ASC"s,
    u"(SELECT a FROM t) UNION (SELECT b FROM u, v)"s,
    u"SELECT ??,?, ?? FROM t"s,
    u"SELECT a FROM t WHERE b = ?-- ?\r\n?"s,
    u"SELECT -?--?\n-?"s,
    u""s,
    u"   "s,
    u"SELECT"s,
    u"SELECT a FROM"s,
    u"SELECT #a, _b, $c FROM t#, u$ WHERE ?"s,
};

TEST_F(SqlScanRoadTest, AwkwardTexts) {
  for (const std::u16string& wide : kAwkwardTexts) {
    compareAll(wide, utf8Of(wide));
    // Stops at the first text that fails. Otherwise each further text with the same fault would
    // add its own messages and bury the first.
    if (HasFatalFailure()) return;
  }
}

// Random texts of the pieces the scanner reacts to, in both widths; the
// 8-bit texts also get stray bytes of no character.
TEST_F(SqlScanRoadTest, GeneratedTexts) {
  // A piece listed twice, such as the marker, the comma or the single blank, is drawn twice as
  // often. Most keywords are there so that they can also run into names, digits and quotes when no
  // blank falls between them.
  static const char16_t* const kPieces[] = {
      u"SELECT", u"select", u"WITH", u"START", u"FROM", u"from", u"WHERE", u"ORDER", u"BY", u"MINUS", u"FOR",
      u"UPDATE", u"UNION", u"INTERSECT", u"HAVING", u"GROUP", u"CURRENT", u"OF", u"AS", u"DESC", u"ASC", u"UPDATE",
      u"DELETE", u"a", u"b1", u"_x", u"#t", u"$", u"x#", u"y$", u"12", u"1.5", u".", u"?", u"?", u",", u",", u"(",
      u")", u"(+)", u"'", u"\"", u"`", u"''", u"[", u"]", u"-", u"--", u"/", u"*", u"/*", u"*/", u"//", u"=*", u"<>",
      u"!=", u"||", u"{", u"}", u" ", u" ", u"  ", u"\n", u"\t", u"\x1c", u"\u00e9", u"\u00a0", u"\u0663",
      u"\U0001D11E", u"\xd800", u"\xdc00", u"~"};
  const size_t pieceCount = sizeof kPieces / sizeof kPieces[0];
  // The fixed seed makes the texts repeat from run to run of one build, so a failure can be
  // reproduced. Adding or removing a piece changes all the texts that follow.
  std::mt19937 random(4812);
  for (int n = 0; n < 600; n++) {
    std::u16string wide;
    // A third of the texts starts as a SELECT and a third as an UPDATE or DELETE, so that the
    // clauses tied to a verb are reached; the rest starts with whatever piece is drawn, or stays
    // empty.
    if (n % 3 == 0) wide = u"SELECT ";
    if (n % 3 == 1) wide = n % 2 ? u"UPDATE t SET " : u"DELETE FROM t ";
    const size_t pieces = random() % 40;
    for (size_t i = 0; i < pieces; i++) {
      wide += kPieces[random() % pieceCount];
      if (random() % 3 == 0) wide += u' ';
    }
    std::string bytes = utf8Of(wide);
    // Every fifth text gets one byte from 0x80 to 0xFE at a random place, perhaps inside a
    // multi-byte character. The test for an empty text has to come first, as the remainder by a
    // size of 0 is undefined. The UTF-16 form stays without that byte, which is fine because the
    // widths are not compared with each other.
    if (n % 5 == 0 && !bytes.empty()) bytes.insert(random() % bytes.size(), 1, static_cast<char>(0x80 + random() % 0x7F));
    compareAll(wide, bytes);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
