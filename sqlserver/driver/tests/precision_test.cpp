// Long numeric select-list literals sent as text under a generated alias,
// and what the statement records of them.
#include <string>

#include "tdsbuffers.h"
#include "tdsprecision.h"
#include "tdsruntime.h"
#include "tdsstatement.h"
#include "tdstest.h"

using namespace tdsw;

namespace {

// The point makes it 40 characters, but it is recorded as {39, 1}: 39 digits in all, one of them
// behind the point.
const std::u16string k40 = u"12345678901234567890123456789012345678.5";  // 38 + 1 digits
const std::u16string kTwoPlaces = u"1234567890123456789012345678901234567.50";  // 37 + 2 digits

// One text with what is expected of it. columns and aliases run in parallel, one entry for each
// rewritten item and none for items left alone, so both need the same length.
struct RewriteCase {
  const char* name;
  std::u16string text;
  int result;
  std::u16string sent;  // for result 0
  // Precision and scale: 37 + 2 digits give {39, 2}, and a literal without a point has scale 0.
  std::vector<std::pair<uint32_t, uint32_t>> columns;
  // The alias the text itself gave the item, which the generated one replaces in the text sent.
  std::vector<std::u16string> aliases;  // "" for none
};
// Lets a failure name the case instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const RewriteCase& c) { return os << c.name; }

// Takes WithParamInterface because TdsTest is already a test fixture; TestWithParam would bring in
// a second Test base.
class PrecisionTest : public TdsTest, public ::testing::WithParamInterface<RewriteCase> {
 protected:
  void SetUp() override {
    TdsTest::SetUp();
    conn->tdsVersion = 0x70;
    conn->numericPrecisionAbove38 = 1;
    ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
    st = static_cast<StatementRecord*>(stmt);
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when stmt may still be null.
    if (stmt) tdsw::SQLFreeStmt(stmt, SQL_DROP);
    TdsTest::TearDown();
  }
  SQLHSTMT stmt = nullptr;
  StatementRecord* st = nullptr;
};

TEST_P(PrecisionTest, RewritesOnlyLongNumericItems) {
  const RewriteCase& c = GetParam();
  ExtBuffer* buffer = nullptr;
  ASSERT_EQ(CreateExtBuffer(st, &buffer, 16, 100), 0);
  int length = static_cast<int>(c.text.size());
  // length goes in as the characters of the source and comes back as those of the rewritten text.
  EXPECT_EQ(DoLargePrecision(st, conn, &buffer, reinterpret_cast<const uint16_t*>(c.text.data()), &length), c.result);
  if (c.result == 0) {
    // Result 0 also covers texts without a long literal: they arrive in the buffer unchanged.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer->data()), static_cast<size_t>(length)), c.sent);
    // used counts bytes, length counts 16-bit units.
    EXPECT_EQ(buffer->used, 2u * static_cast<uint32_t>(length));
  }
  // Must stop the test on a mismatch, since the loop below indexes the statement's arrays by the
  // expected count.
  ASSERT_EQ(st->largePrecisionCount, c.columns.size());
  for (size_t i = 0; i < c.columns.size(); i++) {
    SCOPED_TRACE(i);
    // The pairs lie flat in one array: {39, 1} and {39, 2} are stored as 39, 1, 39, 2.
    EXPECT_EQ(st->largePrecisionInfo[2 * i], c.columns[i].first);
    EXPECT_EQ(st->largePrecisionInfo[2 * i + 1], c.columns[i].second);
    const uint16_t* alias = st->largePrecisionAliases[i];
    EXPECT_EQ(alias ? std::u16string(reinterpret_cast<const char16_t*>(alias)) : u"", c.aliases[i]);
  }
  SQLFreeMemory(st, buffer);
}

// The number in the generated alias counts rewritten items, not columns: the second column of the
// first case gets 0. A minus sign moves inside the quotes and does not count as a digit. A long
// literal with nothing after it is copied as it stands.
INSTANTIATE_TEST_SUITE_P(
    Texts, PrecisionTest,
    ::testing::Values(
        RewriteCase{"LongLiteralGetsTheAlias", u"SELECT 1.5, " + k40 + u" FROM t", 0,
                    u"SELECT 1.5, '" + k40 + u"' as Veltr_Numeric_Emulation0 FROM t", {{39, 1}}, {u""}},
        RewriteCase{"OwnAliasIsKept", u"SELECT " + kTwoPlaces + u" as amount, 2 FROM t", 0,
                    u"SELECT '" + kTwoPlaces + u"' as Veltr_Numeric_Emulation0, 2 FROM t", {{39, 2}}, {u"amount"}},
        RewriteCase{"NegativeAndTwo", u"select -" + k40 + u"," + kTwoPlaces + u" from dual", 0,
                    u"select '-" + k40 + u"' as Veltr_Numeric_Emulation0,'" + kTwoPlaces +
                        u"' as Veltr_Numeric_Emulation1 from dual",
                    {{39, 1}, {39, 2}}, {u"", u""}},
        RewriteCase{"WithoutPoint", u"SELECT 123456789012345678901234567890123456789 FROM t", 0,
                    u"SELECT '123456789012345678901234567890123456789' as Veltr_Numeric_Emulation0 FROM t", {{39, 0}},
                    {u""}},
        // A long expression keeps its own text: as a literal it would come
        // back as that text.
        RewriteCase{"LongExpressionStays", u"SELECT isnull(column_one_name,column_two_name_x) FROM t", 0,
                    u"SELECT isnull(column_one_name,column_two_name_x) FROM t", {}, {}},
        RewriteCase{"QuotedTextStays", u"SELECT 'it''s a rather long text in quotes, over 39' FROM t", 0,
                    u"SELECT 'it''s a rather long text in quotes, over 39' FROM t", {}, {}},
        RewriteCase{"ShortItemsStay", u"SELECT a, 1.5 FROM t", 0, u"SELECT a, 1.5 FROM t", {}, {}},
        RewriteCase{"LastItemBeforeTheEndIsCopied", u"SELECT " + k40, 0, u"SELECT " + k40, {}, {}},
        RewriteCase{"UpdateIsNoSelect", u"UPDATE t SET a = " + k40, -1, u"", {}, {}}),
    [](const ::testing::TestParamInfo<RewriteCase>& i) { return std::string(i.param.name); });

// Uses the parameterized fixture through TEST_F, which works as long as the body does not call
// GetParam.
TEST_F(PrecisionTest, AnotherRewriteForgetsTheFirst) {
  ExtBuffer* buffer = nullptr;
  ASSERT_EQ(CreateExtBuffer(st, &buffer, 16, 100), 0);
  std::u16string text = u"SELECT " + k40 + u" as a FROM t";
  int length = static_cast<int>(text.size());
  ASSERT_EQ(DoLargePrecision(st, conn, &buffer, reinterpret_cast<const uint16_t*>(text.data()), &length), 0);
  ASSERT_EQ(st->largePrecisionCount, 1u);
  text = u"SELECT 1 FROM t";
  length = static_cast<int>(text.size());
  // The same buffer serves both calls, so its count of used bytes is put back by hand.
  buffer->used = 0;
  ASSERT_EQ(DoLargePrecision(st, conn, &buffer, reinterpret_cast<const uint16_t*>(text.data()), &length), 0);
  EXPECT_EQ(st->largePrecisionCount, 0u);
  // The slot that belonged to the alias "a" must be null again, or a later reader could take it
  // for the new text's.
  EXPECT_EQ(st->largePrecisionAliases[0], nullptr);
  SQLFreeMemory(st, buffer);
}

}  // namespace
