// The W entry points in the 8-bit framework build, as an 8-bit driver's
// module exports them: diagnostic fields in their ODBC widths, the message
// without an SQLSTATE buffer, ODBC 2 states, string attributes without a
// value, and long output texts cut within the application's buffer.
#include <cstring>
#include <string>

#include "bareconn.h"
#include "baseattr.h"
#include "baseconn.h"
#include "baseerr.h"
#include "zutestenv.h"

namespace {

std::string narrowText(const SQLWCHAR* t) {
  std::string out;
  for (; t && *t; t++) out += static_cast<char>(*t);
  return out;
}

class Base8EntryTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    useModuleCatalogue("uxutltest", nullptr);
    ASSERT_EQ(BaseEnv::allocate(5, "uxutltest", &env), SQL_SUCCESS);
    conn = new BareConnection(env);
    ASSERT_NE(conn, nullptr);
  }
  void TearDown() override {
    delete conn;
    if (env) BaseEnv::release(env);
    ZuTestEnv::TearDown();
  }
  // One call's worth of records on the connection: a general error with a
  // native number, row and column.
  void failCall() {
    ASSERT_EQ(conn->standardEntrance(SQL_API_SQLEXECDIRECT), 0);
    addNativeError(BASE_ERR_GENERAL, -204, reinterpret_cast<const unsigned char*>("no such table"), zuCPUTF8);
    EXPECT_EQ(conn->standardExit(SQL_ERROR), SQL_ERROR);
  }
  std::string state(SQLSMALLINT record) {
    SQLWCHAR s[6] = {};
    if (!SQL_SUCCEEDED(baseSQLGetDiagRecW(SQL_HANDLE_DBC, conn, record, s, nullptr, nullptr, 0, nullptr)))
      return "<none>";
    return narrowText(s);
  }
  BaseEnv* env = nullptr;
  BareConnection* conn = nullptr;
};

struct WidthCase {
  const char* name;
  SQLSMALLINT record;
  SQLSMALLINT field;
  size_t bytes;
};
void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }

class Base8DiagWidthTest : public Base8EntryTest, public ::testing::WithParamInterface<WidthCase> {};

// Into a buffer of 0xAA bytes: SQLLEN fields write all 8 bytes (a count
// above 32 bits shows the high half), SQLINTEGER fields 4 and no more.
TEST_P(Base8DiagWidthTest, WritesTheOdbcWidth) {
  const WidthCase& c = GetParam();
  failCall();
  const SQLLEN big = (static_cast<SQLLEN>(1) << 32) + 2;
  conn->errorList.rowCount = big;
  conn->errorList.cursorRowCount = big;
  unsigned char buffer[16];
  memset(buffer, 0xAA, sizeof buffer);
  SQLSMALLINT length = -1;
  ASSERT_EQ(baseSQLGetDiagFieldW(SQL_HANDLE_DBC, conn, c.record, c.field, buffer, sizeof buffer, &length), SQL_SUCCESS);
  for (size_t i = c.bytes; i < sizeof buffer; i++) EXPECT_EQ(buffer[i], 0xAA) << i;
  if (c.bytes == 8) {
    SQLLEN v;
    memcpy(&v, buffer, sizeof v);
    if (c.field == SQL_DIAG_ROW_COUNT || c.field == SQL_DIAG_CURSOR_ROW_COUNT)
      EXPECT_EQ(v, big);
    else
      EXPECT_LT(v, 1000000);
  } else {
    SQLINTEGER v;
    memcpy(&v, buffer, sizeof v);
    if (c.field == SQL_DIAG_NUMBER) { EXPECT_EQ(v, 1); }
    if (c.field == SQL_DIAG_NATIVE) { EXPECT_EQ(v, -204); }
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, Base8DiagWidthTest,
                         ::testing::Values(WidthCase{"RowCount", 0, SQL_DIAG_ROW_COUNT, 8},
                                           WidthCase{"CursorRowCount", 0, SQL_DIAG_CURSOR_ROW_COUNT, 8},
                                           WidthCase{"Number", 0, SQL_DIAG_NUMBER, 4},
                                           WidthCase{"RowNumber", 1, SQL_DIAG_ROW_NUMBER, 8},
                                           WidthCase{"Native", 1, SQL_DIAG_NATIVE, 4},
                                           WidthCase{"ColumnNumber", 1, SQL_DIAG_COLUMN_NUMBER, 4}),
                         [](const ::testing::TestParamInfo<WidthCase>& i) { return std::string(i.param.name); });

// SQLGetDiagRecW without an SQLSTATE buffer still returns the message; an
// ODBC 2 environment reads the 2.x SQLSTATE, an ODBC 3 one the 3.x.
TEST_F(Base8EntryTest, DiagRecWithoutStateBufferAndOdbc2States) {
  failCall();
  SQLWCHAR message[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  ASSERT_EQ(baseSQLGetDiagRecW(SQL_HANDLE_DBC, conn, 1, nullptr, &native, message, 512, &length), SQL_SUCCESS);
  EXPECT_NE(narrowText(message).find("no such table"), std::string::npos) << narrowText(message);
  EXPECT_EQ(static_cast<size_t>(length), narrowText(message).size());
  EXPECT_EQ(native, -204);
  EXPECT_EQ(state(1), "HY000");
  env->odbc2Behaviour = 1;
  EXPECT_EQ(state(1), "S1000");
  SQLWCHAR field[6] = {};
  ASSERT_EQ(baseSQLGetDiagFieldW(SQL_HANDLE_DBC, conn, 1, SQL_DIAG_SQLSTATE, field, sizeof field, &length),
            SQL_SUCCESS);
  EXPECT_EQ(narrowText(field), "S1000");
}

// The 8-bit build converts the values of string attributes: a null one is
// refused with HY009 before anything is kept; a number attribute is not a
// string.
TEST_F(Base8EntryTest, NullStringAttributeIsRefused) {
  for (SQLINTEGER attribute : {SQL_ATTR_CURRENT_CATALOG, SQL_ATTR_TRACEFILE, 1041}) {
    EXPECT_EQ(conn->SQLSetConnectAttrW(attribute, nullptr, SQL_NTS), SQL_ERROR) << attribute;
    EXPECT_EQ(state(1), "HY009") << attribute;
    EXPECT_EQ(state(2), "<none>");
  }
  EXPECT_EQ(conn->savedAttributes.getCount(), 0u);
  EXPECT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS);
  EXPECT_TRUE(baseNarrowStringAttribute(1853));
  EXPECT_FALSE(baseNarrowStringAttribute(SQL_ATTR_AUTOCOMMIT));
}

// A text longer than the stack buffers is reported whole and cut with its
// terminator inside the application's buffer, with 01004.
TEST_F(Base8EntryTest, LongNativeSqlIsCutWithinTheBuffer) {
  const std::string sql = "SELECT '" + std::string(2990, 'x') + "'";
  std::u16string in(sql.begin(), sql.end());
  SQLWCHAR out[16];
  for (SQLWCHAR& u : out) u = 0xAAAA;
  SQLINTEGER length = 0;
  EXPECT_EQ(conn->SQLNativeSqlW(reinterpret_cast<const SQLWCHAR*>(in.c_str()), SQL_NTS, out, 10, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, static_cast<SQLINTEGER>(sql.size()));
  EXPECT_EQ(out[9], 0);
  EXPECT_EQ(narrowText(out), sql.substr(0, 9));
  EXPECT_EQ(out[10], 0xAAAA);
  EXPECT_EQ(state(1), "01004");
  std::u16string whole(sql.size() + 1, u'\xAAAA');
  EXPECT_EQ(conn->SQLNativeSqlW(reinterpret_cast<const SQLWCHAR*>(in.c_str()), SQL_NTS,
                                reinterpret_cast<SQLWCHAR*>(&whole[0]), static_cast<SQLINTEGER>(whole.size()), &length),
            SQL_SUCCESS);
  EXPECT_EQ(narrowText(reinterpret_cast<const SQLWCHAR*>(whole.c_str())), sql);
}

}  // namespace
