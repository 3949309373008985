// The two texts of a keyset-driven select: the ROWID query and the one-row
// select by ROWID, and the selects that cannot be keyset driven.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "basecaps.h"
#include "or8keyset.h"
#include "or8test.h"

namespace {

std::u16string wide(const char* s) { return std::u16string(s, s + strlen(s)); }
std::string narrow(const ZuStringW& w) { return std::string(w.data, w.data + w.length); }

struct Case {
  const char* sql;
  int rowIdResult;
  const char* rowIdQuery;
  const char* keysetSelect;
};

TEST(KeysetTexts, RowIdQueryAndRowSelect) {
  const Case cases[] = {
      {"SELECT a, b FROM t WHERE c = 1 ORDER BY a", 0, " SELECT ROWID FROM t WHERE c = 1 ORDER BY a",
       " SELECT a, b FROM t WHERE ROWID = :n1"},
      {"select a from t where c = 1 for update", 0, " SELECT ROWID from t where c = 1 for update",
       " select a from t WHERE ROWID = :n1 FOR UPDATE"},
      {"SELECT a FROM t GROUP BY a HAVING a > 1", 0, " SELECT ROWID FROM t GROUP BY a HAVING a > 1",
       " SELECT a FROM t WHERE ROWID = :n1"},
      // A subquery's FROM and WHERE are not the select's own.
      {"SELECT (SELECT x FROM d WHERE y = 2) v, a FROM t", 0, " SELECT ROWID FROM t",
       " SELECT (SELECT x FROM d WHERE y = 2) v, a FROM t WHERE ROWID = :n1"},
      // Keywords inside literals and quoted names are text.
      {"SELECT 'FROM', \"WHERE\" FROM t", 0, " SELECT ROWID FROM t", " SELECT 'FROM', \"WHERE\" FROM t WHERE ROWID = :n1"},
      {"SELECT a FROM t ORDER BY 1", 1, nullptr, nullptr},
      {"SELECT a FROM t ORDER BY a, 2 DESC", 1, nullptr, nullptr},
      {"SELECT COUNT(*) FROM t", 1, nullptr, nullptr},
      {"SELECT a, sum (b) FROM t GROUP BY a", 1, nullptr, nullptr},
      {"SELECT DISTINCT a FROM t", 1, nullptr, nullptr},
      {"SELECT a", 1, nullptr, nullptr},
      {"", 1, nullptr, nullptr},
      {"UPDATE t SET a = 1", 2, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const std::u16string sql = wide(c.sql);
    const auto* text = reinterpret_cast<const unsigned short*>(sql.data());
    ZuStringW out;
    ASSERT_EQ(or8RowIdQueryText(text, static_cast<uint32_t>(sql.size()), &out), c.rowIdResult) << c.sql;
    if (c.rowIdResult) continue;
    EXPECT_EQ(narrow(out), c.rowIdQuery) << c.sql;
    ZuStringW select;
    ASSERT_EQ(or8KeysetSelectText(text, static_cast<uint32_t>(sql.size()), &select), 0) << c.sql;
    EXPECT_EQ(narrow(select), c.keysetSelect) << c.sql;
  }
}

// The driver's keyset and static cursors serve scrolling itself: the
// framework's static emulation, which would spool its rows a second time,
// stays off, with scrollable cursors on or off.
class KeysetConnTest : public Or8Test {};

TEST_F(KeysetConnTest, FrameworkStaticEmulationStaysOff) {
  for (const char* keys : {"", "EnableScrollableCursors=0"}) {
    ASSERT_EQ(init(keys), 0) << keys << errorNumbers();
    EXPECT_FALSE(conn->hasCap(capStaticCursorEmulation)) << keys;
  }
}

}  // namespace
