// {oj} escapes rewritten into comma joins by the framework's join hook, in
// each dialect, through the test driver's escape hook.
#include <string>

#include "escapetest.h"

namespace {

// Each row pairs a statement and a dialect number with either the exact text expected or the error
// number expected in its place. The fixture writes the dialect into the shared testDriverControl
// and then calls the inherited expansion, which takes no dialect itself, so the number must be
// stored first. The rows run through one parameterised test. The single tests below change the
// connection instead, through a capability, a workaround bit or a keyword list, and expand under
// dialect 0. Whole strings are compared, so the blanks left around the removed pieces count too.
struct JoinCase {
  const char* name;
  // As the rows show, 0 puts (+) after the columns of the optional table, 1 writes *= or =*, 2
  // wraps that table in OUTER ( ), and 3 puts (+) at the first comparison only.
  int32_t dialect;
  const char* sql;
  const char* expected;
  // Empty when the rewrite must succeed. Otherwise the expansion must return 1 and expected is not
  // looked at.
  const char* errors;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// instead of the bytes of the struct.
void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class OuterJoinTest : public EscapeFixture, public ::testing::WithParamInterface<JoinCase> {
 protected:
  // Hides the fixture's two-argument expand, hence the qualified call inside.
  int expand(int32_t dialect, const char* text, std::string* out) {
    testDriverControl.escapes.joinDialect = dialect;
    return EscapeFixture::expand(text, out);
  }
};

TEST_P(OuterJoinTest, Rewrite) {
  const JoinCase& c = GetParam();
  std::string out;
  EXPECT_EQ(expand(c.dialect, c.sql, &out), *c.errors ? 1 : 0);
  EXPECT_EQ(errorNumbers(), c.errors);
  if (!*c.errors) {
    EXPECT_EQ(out, c.expected);
  }
}

// In LeftWithWhere the ON condition comes first and the statement's own condition follows as AND (
// A.z=1 ), so an OR inside it could not loosen the join. NestedJoinExposed follows the same
// pattern: the inner B.k=C.k(+) leads and the outer condition stands in the parentheses.
INSTANTIATE_TEST_SUITE_P(
    Table, OuterJoinTest,
    ::testing::Values(
        JoinCase{"LeftNoWhere", 0, "SELECT * FROM {oj A LEFT OUTER JOIN B ON A.x=B.y} ORDER BY 1",
                 "SELECT * FROM  A , B   WHERE A.x=B.y(+) ORDER BY 1", ""},
        JoinCase{"LeftWithWhere", 0, "SELECT * FROM {oj A LEFT OUTER JOIN B ON A.x=B.y} WHERE A.z=1 ORDER BY 1",
                 "SELECT * FROM  A , B  WHERE A.x=B.y(+) AND ( A.z=1 )ORDER BY 1", ""},
        JoinCase{"Right", 0, "SELECT * FROM {oj A RIGHT OUTER JOIN B ON A.x = B.y}",
                 "SELECT * FROM  A , B  WHERE A.x(+) = B.y ", ""},
        JoinCase{"Parenthesised", 0, "SELECT * FROM {oj A LEFT OUTER JOIN B ON (A.x = B.y)}",
                 "SELECT * FROM  A , B  WHERE (A.x = B.y(+)) ", ""},
        JoinCase{"MarkerUnmarked", 0, "SELECT * FROM {oj A LEFT OUTER JOIN B ON A.x = ?}",
                 "SELECT * FROM  A , B  WHERE A.x = ? ", ""},
        // Heuristic: a literal or number on the marked side gets no mark.
        JoinCase{"NumberUnmarked", 0, "SELECT * FROM {oj A LEFT OUTER JOIN B ON A.x = B.y AND B.z = 1}",
                 "SELECT * FROM  A , B  WHERE A.x = B.y(+) AND B.z = 1 ", ""},
        JoinCase{"EveryPlace", 0, "SELECT * FROM {oj A LEFT OUTER JOIN B ON A.x = B.y AND A.w = B.v}",
                 "SELECT * FROM  A , B  WHERE A.x = B.y(+) AND A.w = B.v(+) ", ""},
        JoinCase{"FirstPlaceOnly", 3, "SELECT * FROM {oj A LEFT OUTER JOIN B ON A.x = B.y AND A.w = B.v}",
                 "SELECT * FROM  A , B  WHERE A.x = B.y(+) AND A.w = B.v ", ""},
        JoinCase{"StarLeft", 1, "SELECT * FROM {oj A LEFT OUTER JOIN B ON A.x = B.y}",
                 "SELECT * FROM  A , B  WHERE A.x *= B.y ", ""},
        JoinCase{"StarRight", 1, "SELECT * FROM {oj A RIGHT OUTER JOIN B ON A.x = B.y}",
                 "SELECT * FROM  A , B  WHERE A.x =* B.y ", ""},
        JoinCase{"OuterLeft", 2, "SELECT * FROM {oj A LEFT OUTER JOIN B ON A.x = B.y}",
                 "SELECT * FROM  A , OUTER ( B ) WHERE A.x = B.y ", ""},
        JoinCase{"OuterRight", 2, "SELECT * FROM {oj A RIGHT OUTER JOIN B ON A.x = B.y}",
                 "SELECT * FROM   B , OUTER (A ) WHERE A.x = B.y ", ""},
        JoinCase{"ClosingParenthesis", 0, "SELECT * FROM (SELECT * FROM {oj A LEFT OUTER JOIN B ON A.x=B.y}) q",
                 "SELECT * FROM (SELECT * FROM  A , B  WHERE A.x=B.y(+) ) q", ""},
        JoinCase{"GroupByEndsWhere", 0, "SELECT a FROM {oj A LEFT OUTER JOIN B ON A.x=B.y} WHERE 1=1 GROUP BY a",
                 "SELECT a FROM  A , B  WHERE A.x=B.y(+) AND ( 1=1 )GROUP BY a", ""},
        JoinCase{"NestedInParentheses", 0,
                 "SELECT * FROM {oj A LEFT OUTER JOIN (B LEFT OUTER JOIN C ON B.k = C.k) ON A.x = B.y}",
                 "SELECT * FROM  A , (B LEFT OUTER JOIN C ON B.k = C.k)  WHERE A.x = B.y(+) ", ""},
        JoinCase{"NestedJoinExposed", 0, "SELECT * FROM {oj A LEFT OUTER JOIN B LEFT OUTER JOIN C ON B.k=C.k ON A.x=B.y}",
                 "SELECT * FROM  A , B , C  WHERE B.k=C.k(+)  AND ( A.x=B.y(+) )", ""},
        JoinCase{"FullRefused", 0, "SELECT * FROM {oj A FULL OUTER JOIN B ON A.x = B.y}", "", "6022"},
        JoinCase{"NoJoin", 0, "SELECT * FROM {oj A, B}", "", "6046"},
        JoinCase{"NoOn", 0, "SELECT * FROM {oj A LEFT OUTER JOIN B}", "", "6047"}),
    [](const ::testing::TestParamInfo<JoinCase>& i) { return std::string(i.param.name); });

// The statement that FullRefused rejects with 6022. With the capability only the left column is
// marked, the same text a RIGHT join gives.
TEST_F(OuterJoinTest, FullWithTheCapability) {
  conn_->setCap(capFullOuterJoin, true);
  std::string out;
  ASSERT_EQ(expand(0, "SELECT * FROM {oj A FULL OUTER JOIN B ON A.x = B.y}", &out), 0) << errorNumbers();
  EXPECT_EQ(out, "SELECT * FROM  A , B  WHERE A.x(+) = B.y ");
}

// The input of NestedJoinExposed. Here the inner join and its ON stay as written in the table
// list, and only the last ON, which belongs to the first join, moves to WHERE.
TEST_F(OuterJoinTest, OnlyTheFirstJoinUnderTheWorkaround) {
  conn_->workarounds |= BASE_WA_FIRST_OUTER_JOIN_ONLY;
  std::string out;
  ASSERT_EQ(expand(0, "SELECT * FROM {oj A LEFT OUTER JOIN B LEFT OUTER JOIN C ON B.k=C.k ON A.x=B.y}", &out), 0);
  EXPECT_EQ(out, "SELECT * FROM  A , B LEFT OUTER JOIN C ON B.k=C.k  WHERE A.x=B.y(+) ");
}

// The driver's own clause keywords end the WHERE clause too.
TEST_F(OuterJoinTest, DriverClauseKeywords) {
  // The written \0 and the literal's own terminator leave an empty entry after LIMIT to end the
  // list. Static storage keeps the pointer held by conn_ valid after the test body returns.
  static const char16_t kLimit[] = u"LIMIT\0";
  conn_->clauseKeywords = reinterpret_cast<const unsigned short*>(kLimit);
  std::string out;
  ASSERT_EQ(expand(0, "SELECT * FROM {oj A LEFT OUTER JOIN B ON A.x=B.y} WHERE A.z=1 LIMIT 5", &out), 0);
  // LIMIT 5 has to land behind the closing parenthesis, not inside the condition.
  EXPECT_EQ(out, "SELECT * FROM  A , B  WHERE A.x=B.y(+) AND ( A.z=1 )LIMIT 5");
}

}  // namespace
