// Bound columns and bound parameters against the TDS peer: SQLFetch fills
// the ARD's buffers (values, NULL indicators, truncation, the row status
// and rows-fetched pointers of the IRD), and SQLBindParameter's values reach
// the server as literals, column-wise and row-wise.
#include <cstring>

#include "tdsattr.h"
#include "tdsdesc.h"
#include "tdsdescribe.h"
#include "tdsexec.h"
#include "tdsgetdata.h"
#include "tdsnettest.h"
#include "tdsprepare.h"

using namespace tdsw;
using tdspeer::Column;
using tdspeer::Kind;
using tdspeer::Type;

namespace {

// Shared fixture of the binding tests: each test scripts the peer's replies through start,
// executes on stmt, then checks the buffers the driver filled or the requests the peer recorded.
// The helpers keep the statement text, the reply table and the reading of recorded batches in one
// place.
class BindTest : public NetTest {
 protected:
  // The base SetUp has to run first, since the lines after it write into conn. One status serves
  // all three ucnv_open calls: an ICU function returns at once when it is handed a failed status,
  // so the single check at the end catches a failure of any of them.
  void SetUp() override {
    NetTest::SetUp();
    conn->clientCodePage = conn->serverCharsetCodePage = 1252;
    UErrorCode status = U_ZERO_ERROR;
    conn->clientConverter = ucnv_open("UTF-8", &status);
    conn->serverConverter = ucnv_open("windows-1252", &status);
    conn->numericConverter = ucnv_open("ISO-8859-1", &status);
    ASSERT_TRUE(U_SUCCESS(status));
  }
  // Widens the text one byte to one UTF-16 unit, which is right for ASCII only, so keep the
  // statements in these tests ASCII. SQL_NTS has the length taken from the terminator that c_str
  // supplies.
  short exec(const std::string& text) {
    std::u16string w(text.begin(), text.end());
    return tdsw::SQLExecDirectWide(stmt, reinterpret_cast<const uint16_t*>(w.c_str()), SQL_NTS);
  }
  // Collects the Language requests alone. A statement that went out as an RPC doesn't appear here,
  // so an empty result says only that no batch was sent; look at rpcCalls for the rest.
  std::vector<std::string> batches() {
    std::vector<std::string> out;
    for (const tdspeer::Request& r : peer->requests(Kind::Language)) out.push_back(r.text);
    return out;
  }
  // The order matters: the rows in tableReply list their values in it, and the tests bind by its
  // ordinals, 1 for id up to 4 for created.
  static std::vector<Column> table() {
    Column id{"id", Type::Int4};
    Column name{"name", Type::VarChar, 20};
    Column amount{"amount", Type::DecimalN};
    amount.precision = 10;
    amount.scale = 2;
    Column when{"created", Type::DateTime};
    return {id, name, amount, when};
  }
  // Each row serves a purpose: the first is plain, the second has NULL in name and amount, and the
  // third has a name of 18 characters to overflow a short buffer, a negative amount and a date
  // without a time.
  static tdspeer::Step tableReply(const std::string& text) {
    return reply(text, tdspeer::resultSet(table(),
                                          {{"1", "alpha", "12.50", "2024-01-02 03:04:05.000"},
                                           {"2", std::nullopt, std::nullopt, "2024-02-29 23:59:59.997"},
                                           {"3", "a longer name here", "-7.25", "1999-12-31"}},
                                          tdspeer::kTds70));
  }
};

TEST_F(BindTest, FetchFillsTheBoundColumns) {
  start({tableReply("select * from t")});
  int32_t id = 0;
  // Room for seven characters and the terminator: "alpha" fits, the third row's name doesn't.
  char name[8] = {};
  double amount = 0;
  SQL_TIMESTAMP_STRUCT when{};
  SQLLEN idInd = 0, nameInd = 0, amountInd = 0, whenInd = 0;
  ASSERT_EQ(tdsw::SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &idInd), SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name, &nameInd), SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLBindCol(stmt, 3, SQL_C_DOUBLE, &amount, 0, &amountInd), SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLBindCol(stmt, 4, SQL_C_TYPE_TIMESTAMP, &when, sizeof when, &whenInd), SQL_SUCCESS);
  // Both start at 99, a value no check below expects, so a fetch that left them untouched would
  // fail the test.
  SQLUSMALLINT status[1] = {99};
  SQLULEN fetched = 99;
  // Record number 0 addresses the descriptor's header, where these two pointers live. The driver
  // writes through them on later fetches, so status and fetched must outlive the last SQLFetch.
  ASSERT_EQ(SQLSetDescFieldWide(&st->ird, 0, SQL_DESC_ARRAY_STATUS_PTR, status, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescFieldWide(&st->ird, 0, SQL_DESC_ROWS_PROCESSED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(exec("select * from t"), SQL_SUCCESS) << record(1);

  ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS) << record(1);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(std::string(name), "alpha");
  // The indicator gives the length in bytes without the terminator.
  EXPECT_EQ(nameInd, 5);
  EXPECT_DOUBLE_EQ(amount, 12.5);
  EXPECT_EQ(when.year, 2024);
  EXPECT_EQ(when.second, 5);
  EXPECT_EQ(whenInd, static_cast<SQLLEN>(sizeof when));
  EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(fetched, 1u);

  ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS) << record(1);
  EXPECT_EQ(id, 2);
  // For a NULL only the indicator tells the result, so the contents of name and amount aren't
  // checked for this row.
  EXPECT_EQ(nameInd, SQL_NULL_DATA);
  EXPECT_EQ(amountInd, SQL_NULL_DATA);
  EXPECT_EQ(when.month, 2);
  // The fraction counts nanoseconds: .997 seconds is 997000000.
  EXPECT_EQ(when.fraction, 997000000u);

  // Cut to the buffer: the warning, the whole length, the row's status.
  std::string state;
  ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS_WITH_INFO);
  record(1, &state);
  EXPECT_EQ(state, "01004");
  EXPECT_EQ(std::string(name), "a longe");
  EXPECT_EQ(nameInd, 18);
  // The columns after the truncated one are still converted and stored, so a warning on one column
  // doesn't stop the row.
  EXPECT_DOUBLE_EQ(amount, -7.25);
  EXPECT_EQ(when.year, 1999);
  EXPECT_EQ(status[0], SQL_ROW_SUCCESS_WITH_INFO);

  EXPECT_EQ(tdsw::SQLFetch(stmt), SQL_NO_DATA);
  // The end of the result also writes the count, replacing the 1 of the last row with 0.
  EXPECT_EQ(fetched, 0u);
}

// Mixes both ways of reading a row: SQLFetch stores column 1 in id, then SQLGetData takes column 3
// of the same row. Column 2 is neither bound nor read.
TEST_F(BindTest, UnboundColumnsAfterTheBoundOnesComeBySQLGetData) {
  start({tableReply("select * from t")});
  int32_t id = 0;
  SQLLEN idInd = 0;
  ASSERT_EQ(tdsw::SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &idInd), SQL_SUCCESS);
  ASSERT_EQ(exec("select * from t"), SQL_SUCCESS) << record(1);
  std::vector<std::string> seen;
  while (tdsw::SQLFetch(stmt) != SQL_NO_DATA) {
    char amount[16] = {};
    SQLLEN ind = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLGetData(stmt, 3, SQL_C_CHAR, amount, sizeof amount, &ind))) << record(1);
    // The indicator is tested before the buffer is used, because a NULL is reported there and not
    // in the text. Row 2 gives "2:NULL".
    seen.push_back(std::to_string(id) + ":" + (ind == SQL_NULL_DATA ? "NULL" : amount));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1:12.50", "2:NULL", "3:-7.25"}));
}

// The offset pointer moves every bound buffer, row-wise binding reads each
// column inside the row's structure.
TEST_F(BindTest, RowWiseBindingWithAnOffset) {
  start({tableReply("select * from t")});
  struct Row {
    int32_t id;
    SQLLEN idInd;
    char name[24];
    SQLLEN nameInd;
  } rows[2] = {};
  // One whole row, so everything bound to rows[0] lands in rows[1]. The descriptor keeps the
  // address of this variable, which therefore has to live until the fetch.
  SQLLEN offset = sizeof(Row);
  // A bind type other than column-wise is the size of the row structure, the distance from one
  // row's buffers to the next.
  st->implicitArd.bindType = sizeof(Row);
  st->implicitArd.bindOffsetPointer = &offset;
  ASSERT_EQ(tdsw::SQLBindCol(stmt, 1, SQL_C_SLONG, &rows[0].id, 0, &rows[0].idInd), SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLBindCol(stmt, 2, SQL_C_CHAR, rows[0].name, sizeof rows[0].name, &rows[0].nameInd), SQL_SUCCESS);
  ASSERT_EQ(exec("select * from t"), SQL_SUCCESS) << record(1);
  ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS) << record(1);
  // The buffers that were bound stay untouched: the offset is added to the bound address, so row
  // 1's id goes to rows[1].
  EXPECT_EQ(rows[0].id, 0);
  EXPECT_EQ(rows[1].id, 1);
  EXPECT_EQ(std::string(rows[1].name), "alpha");
  // The offset applies to the indicator pointers as well as to the data pointers.
  EXPECT_EQ(rows[1].nameInd, 5);
}

// Binding an integer column to a date succeeds, as does the execution; the conversion is refused
// only when SQLFetch has a value to convert.
TEST_F(BindTest, AColumnThatCannotTakeTheTypeFailsTheFetch) {
  start({tableReply("select * from t")});
  SQL_DATE_STRUCT date{};
  SQLLEN ind = 0;
  ASSERT_EQ(tdsw::SQLBindCol(stmt, 1, SQL_C_TYPE_DATE, &date, sizeof date, &ind), SQL_SUCCESS);
  ASSERT_EQ(exec("select * from t"), SQL_SUCCESS) << record(1);
  EXPECT_EQ(tdsw::SQLFetch(stmt), SQL_ERROR);
  EXPECT_EQ(messages(st), "20115");
}

TEST_F(BindTest, BoundParametersBecomeLiterals) {
  start({reply("insert t values (7, 'it''s', NULL, $2.5)", tdspeer::done(tdspeer::kDoneCount, 0xC3, 1))});
  int32_t seven = 7;
  char text[] = "it's";
  double amount = 2.5;
  // The third parameter shares the text buffer of the second, and its SQL_NULL_DATA indicator
  // alone makes it NULL.
  SQLLEN four = 4, nts = SQL_NTS, null = SQL_NULL_DATA, eight = 8;
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &seven, 0, &four),
            SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, text, sizeof text, &nts),
            SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, text, sizeof text, &null),
            SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 4, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DECIMAL, 10, 2, &amount, 0, &eight),
            SQL_SUCCESS);
  EXPECT_EQ(exec("insert t values (?, ?, ?, ?)"), SQL_SUCCESS) << record(1);
  // One set under 7.0 goes as sp_executesql with typed values; a decimal
  // goes as a decimal of its precision and scale.
  EXPECT_TRUE(batches().empty());
  std::vector<tdspeer::RpcCall> calls = peer->rpcCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].procedure, "sp_executesql");
  const std::vector<tdspeer::RpcParam>& sent = calls[0].params;
  // The statement, the parameter declarations and then the four values, so parameter n is found at
  // sent[n + 1].
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[0].value, "insert t values (@P1, @P2, @P3, @P4)");
  // RPC values are compared as raw bytes, here the four little-endian bytes of the integer.
  EXPECT_EQ(sent[2].value, tdspeer::le32(7));
  // The quote isn't doubled, because the value travels as data and not inside SQL text.
  EXPECT_EQ(sent[3].value, "it's");
  EXPECT_TRUE(sent[4].null);
  EXPECT_EQ(sent[5].type, 0x6A);
  EXPECT_EQ(sent[5].precision, 10);
  EXPECT_EQ(sent[5].scale, 2);
  // 2.5 at scale 2 is the integer 250, or 0xFA. The first byte is the sign, 1 for positive, and
  // the magnitude follows with its lowest byte first. The explicit length 3 keeps the zero byte,
  // at which a plain C string would end.
  EXPECT_EQ(sent[5].value.substr(0, 3), std::string("\x01\xFA\0", 3));
  SQLSMALLINT markers = 0;
  ASSERT_EQ(tdsw::SQLNumParams(stmt, &markers), SQL_SUCCESS);
  EXPECT_EQ(markers, 4);
}

// Two markers with only the first bound make the execution fail as a whole, though the bound one
// has a usable value.
TEST_F(BindTest, AMarkerWithoutABoundParameterSendsNothing) {
  start();
  int32_t seven = 7;
  SQLLEN four = 4;
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &seven, 0, &four),
            SQL_SUCCESS);
  EXPECT_EQ(exec("insert t values (?, ?)"), SQL_ERROR);
  EXPECT_EQ(messages(st), "20114");
  // After SQL_RESET_PARAMS none is bound.
  ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
  EXPECT_EQ(exec("insert t values (?)"), SQL_ERROR);
  EXPECT_EQ(messages(st), "20114");
  EXPECT_TRUE(batches().empty());
}

// An APD array of three sets, column-wise and then row-wise: one request.
TEST_F(BindTest, ParameterArraysColumnAndRowWise) {
  const std::string sent = "insert t values (1, 'a') insert t values (2, 'bb') insert t values (3, NULL)";
  // One completion per insert. All but the last carry kDoneMore, which tells the client to go on
  // reading; without it on the first two the reply would end early.
  auto answer = reply(sent, tdspeer::done(tdspeer::kDoneCount | tdspeer::kDoneMore, 0xC3, 1) +
                                tdspeer::done(tdspeer::kDoneCount | tdspeer::kDoneMore, 0xC3, 1) +
                                tdspeer::done(tdspeer::kDoneCount, 0xC3, 1));
  // The same text is sent twice, once for each binding style, so the step has to answer again.
  answer.repeat = true;
  start({answer});
  st->implicitApd.arraySize = 3;
  int32_t ids[3] = {1, 2, 3};
  char names[3][4] = {"a", "bb", "x"};
  // The three forms an indicator can take: length up to the terminator, explicit length, and NULL.
  // The "x" of the third set is thus never sent.
  SQLLEN idInd[3] = {4, 4, 4}, nameInd[3] = {SQL_NTS, 2, SQL_NULL_DATA};
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, idInd),
            SQL_SUCCESS);
  // Column-wise, the buffer length 4 is also the distance between elements: set 2 is read at names
  // + 4.
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 3, 0, names, 4, nameInd),
            SQL_SUCCESS);
  short rc = exec("insert t values (?, ?)");
  EXPECT_TRUE(SQL_SUCCEEDED(rc)) << record(1);
  struct Set {
    int32_t id;
    SQLLEN idInd;
    char name[4];
    SQLLEN nameInd;
  } sets[3] = {{1, 4, "a", SQL_NTS}, {2, 4, "bb", 2}, {3, 4, "x", SQL_NULL_DATA}};
  // Switches to row-wise: set i is read at the bound address plus i times sizeof(Set), for values
  // and indicators alike. The array size of 3 stays in force from above.
  st->implicitApd.bindType = sizeof(Set);
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &sets[0].id, 0,
                                   &sets[0].idInd),
            SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 3, 0, sets[0].name, 4,
                                   &sets[0].nameInd),
            SQL_SUCCESS);
  rc = exec("insert t values (?, ?)");
  EXPECT_TRUE(SQL_SUCCEEDED(rc)) << record(1);
  // Two identical entries: each execution packed its three sets into one batch, and both layouts
  // gave the same text.
  EXPECT_EQ(batches(), (std::vector<std::string>{sent, sent}));
}

// Character values bound to typed parameters are checked the same way in
// an array as in a single set: what converts goes as the type's literal,
// what does not fails with 22018 in both (in an array that set alone).
TEST_F(BindTest, CharacterValuesOfTypedParametersInArrays) {
  struct Case {
    const char* name;
    SQLSMALLINT sqlType;
    SQLULEN size;
    SQLSMALLINT digits;
    const char* values[2];
    const char* literals[2];  // nullptr: refused
  };
  // Only the second value of a case may be refused, since the checks below test literals[1] and
  // use literals[0] without a test. "-1" as a double becomes "-1.0", and blanks around an integer
  // are dropped.
  const Case cases[] = {
      {"Integer", SQL_INTEGER, 10, 0, {"12", "-7"}, {"12", "-7"}},
      {"IntegerWithBlanks", SQL_INTEGER, 10, 0, {" 5 ", "0"}, {"5", "0"}},
      {"SmallInt", SQL_SMALLINT, 5, 0, {"300", "-2"}, {"300", "-2"}},
      {"Double", SQL_DOUBLE, 15, 0, {"2.5", "-1"}, {"2.5", "-1.0"}},
      {"NotANumber", SQL_INTEGER, 10, 0, {"12", "abc"}, {"12", nullptr}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both request kinds get an answer: the array is expected as a language batch, while a single
    // set may go through sp_executesql.
    auto answer = tdspeer::step(Kind::Language, "", tdspeer::done(tdspeer::kDoneCount, 0xC3, 1));
    answer.repeat = true;
    auto executeSql = tdspeer::step(Kind::Rpc, "sp_executesql", tdspeer::done(tdspeer::kDoneCount, 0xC3, 1));
    executeSql.repeat = true;
    start({answer, executeSql});
    char values[2][8] = {};
    for (int i = 0; i < 2; ++i) strcpy(values[i], c.values[i]);
    SQLLEN ind[2] = {SQL_NTS, SQL_NTS};
    // The attribute is an integer passed in the pointer argument itself, not the address of one.
    ASSERT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
    ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, c.sqlType, c.size, c.digits, values, 8, ind),
              SQL_SUCCESS);
    const short rc = exec("insert t values (?)");
    std::string state;
    if (c.literals[1]) {
      EXPECT_TRUE(SQL_SUCCEEDED(rc)) << record(1);
      EXPECT_EQ(batches(), (std::vector<std::string>{std::string("insert t values (") + c.literals[0] +
                                                     ") insert t values (" + c.literals[1] + ")"}));
    } else {
      // The refused set is left out and the other still goes, so the call succeeds with a warning
      // and the batch holds one insert.
      EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
      EXPECT_EQ(batches(), (std::vector<std::string>{std::string("insert t values (") + c.literals[0] + ")"}));
      record(1, &state);
      EXPECT_EQ(state, "22018");
    }
    // The single set of the same value is checked alike.
    ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, c.sqlType, c.size, c.digits, values[1], 8,
                                     &ind[1]),
              SQL_SUCCESS);
    const short single = exec("insert t values (?)");
    if (c.literals[1]) {
      EXPECT_TRUE(SQL_SUCCEEDED(single)) << record(1);
    } else {
      // With no other set to send, the same bad value now fails the whole call rather than giving
      // a warning.
      EXPECT_EQ(single, SQL_ERROR);
      record(1, &state);
      EXPECT_EQ(state, "22018");
    }
    // The next case calls start again, so this one's connection is closed first.
    closeSocket();
  }
}

}  // namespace
