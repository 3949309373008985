// Executing text and reading its results against the TDS peer: row counts
// and the next result, fetching without a server cursor, and column data in
// pieces, in column order, padded, and NULL in the forms of both protocol
// levels.
#include <algorithm>
#include <cstring>
#include <string>

#include "tdsattr.h"
#include "tdsdesc.h"
#include "tdsdescribe.h"
#include "tdsexec.h"
#include "tdsgetdata.h"
#include "tdsnettest.h"

using namespace tdsw;
using tdspeer::Bytes;
using tdspeer::Column;
using tdspeer::Kind;
using tdspeer::Type;

namespace {

// A column of COLMETADATA (7.0) written by hand for the types the codec
// does not write: the type byte and its type information.
struct RawColumn {
  // The bytes after the type byte depend on the type: none for the fixed 4-byte integer 0x38, a
  // 2-byte maximum for 0xA7, and size, table name length and table name for a text column.
  uint8_t type;
  Bytes info;
  std::string name;
};
// Writes the token and the column count, then for each column two 16-bit fields, the type with its
// information, and the name. The name's length byte counts characters, so names must be ASCII for
// size() to match the UTF-16 units that follow.
Bytes rawColumns(const std::vector<RawColumn>& cols) {
  Bytes out = tdspeer::u8(0x81) + tdspeer::le16(static_cast<unsigned>(cols.size()));
  for (const RawColumn& c : cols)
    out += tdspeer::le16(0) + tdspeer::le16(0x0001) + tdspeer::u8(c.type) + c.info +
           tdspeer::u8(static_cast<unsigned>(c.name.size())) + tdspeer::utf16le(c.name);
  return out;
}
// A TEXT column's type information (its table "t"), and a text value.
Bytes textInfo() { return tdspeer::le32(0x7FFFFFFF) + tdspeer::le16(1) + tdspeer::utf16le("t"); }
// A text cell carries more than its data: a pointer length of 16, the pointer, an 8-byte timestamp
// and a 32-bit data length. Pointer and timestamp are filler here. A NULL text is a lone zero byte
// in place of all this.
Bytes textValue(const std::string& value) {
  return tdspeer::u8(16) + Bytes(16, '\x11') + Bytes(8, '\x22') + tdspeer::le32(static_cast<uint32_t>(value.size())) +
         value;
}
// A row has no count or separators of its own, so the cells must follow the description before it
// byte for byte; a cell that is too long or too short shifts the ones after it.
Bytes row(const Bytes& cells) { return tdspeer::u8(0xD1) + cells; }

class ResultsTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    // One code page on both sides: text goes straight into the buffers.
    conn->clientCodePage = conn->serverCharsetCodePage = 1252;
  }
  // Widens char by char, so statements have to be ASCII. The text must equal the one given to
  // reply() for the peer to answer with that script step.
  short exec(const std::string& text) {
    std::u16string w(text.begin(), text.end());
    return tdsw::SQLExecDirectWide(stmt, reinterpret_cast<const uint16_t*>(w.c_str()), SQL_NTS);
  }
  // The SQLSTATE and message id of the statement's first diagnostic.
  std::string state() {
    std::string s;
    record(1, &s);
    return s;
  }
  short getText(SQLUSMALLINT column, char* buffer, SQLLEN size, SQLLEN* ind) {
    return tdsw::SQLGetData(stmt, column, SQL_C_CHAR, buffer, size, ind);
  }
};

TEST_F(ResultsTest, LongTextComesInPiecesThenNoData) {
  std::string value;
  // The alphabet repeats every 26 characters and a piece of 3999 is no multiple of that, so a
  // piece lost or read twice would show in the joined text.
  for (int i = 0; i < 10000; ++i) value += static_cast<char>('a' + i % 26);
  start({reply("select x from t",
               rawColumns({{0x23, textInfo(), "x"}}) + row(textValue(value)) + tdspeer::done(0x10, 0xC1, 1))});
  ASSERT_EQ(exec("select x from t"), SQL_SUCCESS) << record(1);
  ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS);
  std::vector<char> buffer(4000);
  SQLLEN ind = 0;
  std::string got;
  // A buffer of 4000 holds 3999 bytes and the terminator. The indicator gives what was left before
  // the call: 10000, then 6001, then 2002, and 3999 + 3999 + 2002 makes 10000.
  const struct {
    short rc;
    SQLLEN ind;
    size_t bytes;
  } pieces[] = {{SQL_SUCCESS_WITH_INFO, 10000, 3999}, {SQL_SUCCESS_WITH_INFO, 6001, 3999}, {SQL_SUCCESS, 2002, 2002}};
  for (const auto& piece : pieces) {
    ASSERT_EQ(getText(1, buffer.data(), 4000, &ind), piece.rc);
    EXPECT_EQ(ind, piece.ind);
    EXPECT_EQ(strlen(buffer.data()), piece.bytes);
    if (piece.rc == SQL_SUCCESS_WITH_INFO) {
      EXPECT_EQ(state(), "01004");
    }
    got += buffer.data();
  }
  EXPECT_EQ(got, value);
  // The last piece answered SQL_SUCCESS, so the column is used up, and a further call answers no
  // data, not an empty piece.
  EXPECT_EQ(getText(1, buffer.data(), 4000, &ind), SQL_NO_DATA);
  EXPECT_EQ(tdsw::SQLFetch(stmt), SQL_NO_DATA);
  // The fetch past the last row has read the response to its end, and that releases the
  // connection.
  EXPECT_EQ(conn->busyOwner, nullptr);
}

TEST_F(ResultsTest, WideTextComesInPiecesAndNullTextHasNoPointer) {
  // The nvarchar has a maximum of 40 bytes, not characters; likewise the 2-byte length of its cell
  // counts bytes, 12 for six characters.
  Bytes cols = rawColumns({{0xE7, tdspeer::le16(40), "w"}, {0x23, textInfo(), "x"}});
  start({reply("select", cols + row(tdspeer::le16(12) + tdspeer::utf16le("abcdef") + tdspeer::u8(0)) +
                             tdspeer::done(0x10, 0xC1, 1))});
  ASSERT_EQ(exec("select"), SQL_SUCCESS) << record(1);
  ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS);
  // Room for three units and the terminator. The indicator counts bytes, so the six characters
  // report 12 and then 6.
  char16_t buffer[4];
  SQLLEN ind = 0;
  std::u16string got;
  const struct {
    short rc;
    SQLLEN ind;
  } pieces[] = {{SQL_SUCCESS_WITH_INFO, 12}, {SQL_SUCCESS, 6}};
  for (const auto& piece : pieces) {
    ASSERT_EQ(tdsw::SQLGetData(stmt, 1, SQL_C_WCHAR, buffer, sizeof buffer, &ind), piece.rc) << record(1);
    EXPECT_EQ(ind, piece.ind);
    got += buffer;
  }
  EXPECT_EQ(got, u"abcdef");
  EXPECT_EQ(tdsw::SQLGetData(stmt, 1, SQL_C_WCHAR, buffer, sizeof buffer, &ind), SQL_NO_DATA);
  // The cell was sent as a single zero byte with no timestamp or length behind it. Reading more
  // than that byte would run into the DONE, and the fetch below would not see the end of the rows.
  char text[8];
  EXPECT_EQ(getText(2, text, sizeof text, &ind), SQL_SUCCESS);
  EXPECT_EQ(ind, SQL_NULL_DATA);
  EXPECT_EQ(tdsw::SQLFetch(stmt), SQL_NO_DATA);
}

// A response that ends inside a row fails the read of that row once; the
// rows and results end with it, and the connection serves the next
// statement.
TEST_F(ResultsTest, ResponseEndingInsideARowEndsTheResults) {
  // Two plain 4-byte integers. The second row in the reply has only the first of its two cells,
  // and no DONE follows.
  const std::vector<RawColumn> cols{{0x38, "", "a"}, {0x38, "", "b"}};
  start({reply("cut", rawColumns(cols) + row(tdspeer::le32(1) + tdspeer::le32(2)) + row(tdspeer::le32(3))),
         reply("select 1", tdspeer::done(0x10, 0xC1, 0))});
  ASSERT_EQ(exec("cut"), SQL_SUCCESS) << record(1);
  ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS) << record(1);
  // This fetch skips the unread first row and succeeds on the cut one: cells are read when they
  // are asked for, so column 1 still gives 3 and only column 2 meets the end of the response.
  ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS) << record(1);
  SQLINTEGER v = 0;
  SQLLEN ind = 0;
  EXPECT_EQ(tdsw::SQLGetData(stmt, 1, SQL_C_SLONG, &v, sizeof v, &ind), SQL_SUCCESS) << record(1);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(tdsw::SQLGetData(stmt, 2, SQL_C_SLONG, &v, sizeof v, &ind), SQL_ERROR);
  EXPECT_EQ(messages(stmt), "20154");
  EXPECT_EQ(conn->busyOwner, nullptr);
  // Asked twice, to show that the end is a lasting state and that the error is not raised again.
  EXPECT_EQ(tdsw::SQLMoreResults(stmt), SQL_NO_DATA) << record(1);
  EXPECT_EQ(tdsw::SQLMoreResults(stmt), SQL_NO_DATA) << record(1);
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  EXPECT_TRUE(SQL_SUCCEEDED(exec("select 1"))) << record(1);
}

// A row after the end of a result, with no description of its own, is a
// protocol error of the next result, not a result of nothing that leaves
// the connection busy.
TEST_F(ResultsTest, RowAfterTheEndOfAResultIs20154) {
  // The first DONE has status 0x11, count valid and more to follow, so the driver must go on to a
  // next result. What it finds there is a row that no description precedes.
  start({reply("two", rawColumns({{0x38, "", "a"}}) + tdspeer::done(0x11, 0xC1, 0) + row(tdspeer::le32(5)) +
                          tdspeer::done(0x10, 0xC1, 1)),
         reply("select 1", tdspeer::done(0x10, 0xC1, 0))});
  ASSERT_EQ(exec("two"), SQL_SUCCESS) << record(1);
  // The first result has no rows and ends normally; the stray row must not be handed out as one of
  // its rows.
  EXPECT_EQ(tdsw::SQLFetch(stmt), SQL_NO_DATA) << record(1);
  EXPECT_EQ(tdsw::SQLMoreResults(stmt), SQL_ERROR);
  EXPECT_EQ(messages(stmt), "20154");
  // The error is reported once. After it the results are over and the connection is free, though a
  // row and a DONE were still left in the response.
  EXPECT_EQ(tdsw::SQLMoreResults(stmt), SQL_NO_DATA) << record(1);
  EXPECT_EQ(conn->busyOwner, nullptr);
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  EXPECT_TRUE(SQL_SUCCEEDED(exec("select 1"))) << record(1);
}

// A description that ends the rows of a result begins the next one, also
// where no DONE came between them.
TEST_F(ResultsTest, DescriptionAfterRowsIsTheNextResult) {
  start({reply("two", rawColumns({{0x38, "", "a"}}) + row(tdspeer::le32(5)) + tdspeer::returnStatus(0) +
                          rawColumns({{0x38, "", "b"}}) + row(tdspeer::le32(6)) + tdspeer::done(0x10, 0xC1, 1))});
  ASSERT_EQ(exec("two"), SQL_SUCCESS) << record(1);
  SQLINTEGER v = 0;
  SQLLEN ind = 0;
  // Both results are read in the same way. The first ends at the second description, so
  // SQLMoreResults finds a result after 5 and nothing after 6.
  for (SQLINTEGER expected : {5, 6}) {
    SCOPED_TRACE(expected);
    ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS) << record(1);
    EXPECT_EQ(tdsw::SQLGetData(stmt, 1, SQL_C_SLONG, &v, sizeof v, &ind), SQL_SUCCESS) << record(1);
    EXPECT_EQ(v, expected);
    EXPECT_EQ(tdsw::SQLFetch(stmt), SQL_NO_DATA) << record(1);
    EXPECT_EQ(tdsw::SQLMoreResults(stmt), expected == 5 ? SQL_SUCCESS : SQL_NO_DATA) << record(1);
  }
  EXPECT_EQ(conn->busyOwner, nullptr);
}

// A message after the last row goes with the end of the rows; the results
// then end and the connection is free.
TEST_F(ResultsTest, MessageAfterTheLastRowEndsWithTheResults) {
  // The tail decides whether a final DONE follows the message or the response simply stops after
  // it.
  const struct {
    const char* name;
    Bytes tail;
  } cases[] = {
      {"ThenDone", tdspeer::done(0x10, 0xC1, 1)},
      {"WithoutDone", Bytes()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start({reply("q", rawColumns({{0x38, "", "a"}}) + row(tdspeer::le32(5)) +
                          tdspeer::info(0, 1, 0, "After the rows.", tdspeer::kTds70) + c.tail),
           reply("select 1", tdspeer::done(0x10, 0xC1, 0))});
    ASSERT_EQ(exec("q"), SQL_SUCCESS) << record(1);
    ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS) << record(1);
    // Which of the three codes the fetch gives is left open. What the test fixes is the state
    // afterwards: the results end and the connection is free.
    const short fetched = tdsw::SQLFetch(stmt);
    EXPECT_TRUE(fetched == SQL_NO_DATA || fetched == SQL_SUCCESS_WITH_INFO || fetched == SQL_ERROR) << fetched;
    short more = SQL_SUCCESS;
    // The limit of four turns a driver that never reports the end into a failed check instead of
    // an endless loop.
    for (int n = 0; n < 4 && more != SQL_NO_DATA; n++) more = tdsw::SQLMoreResults(stmt);
    EXPECT_EQ(more, SQL_NO_DATA);
    EXPECT_EQ(conn->busyOwner, nullptr);
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_TRUE(SQL_SUCCEEDED(exec("select 1"))) << record(1);
    // Each case calls start() anew, so the connection of this one has to be closed first.
    closeSocket();
  }
}

TEST_F(ResultsTest, ColumnsAreReadInAscendingOrder) {
  std::vector<Column> cols;
  for (int i = 1; i <= 5; ++i) cols.push_back({"c" + std::to_string(i), Type::Int4, 4});
  start({reply("select", tdspeer::resultSet(cols, {{"1", "2", "3", "4", "5"}, {"6", "7", "8", "9", "10"}},
                                            tdspeer::kTds70))});
  ASSERT_EQ(exec("select"), SQL_SUCCESS) << record(1);
  SQLSMALLINT n = 0;
  EXPECT_EQ(tdsw::SQLNumResultCols(stmt, &n), SQL_SUCCESS);
  EXPECT_EQ(n, 5);
  ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS);
  // The calls below pass a buffer length of 0, which ODBC ignores for fixed-length C types such as
  // SQL_C_SLONG.
  SQLINTEGER v = 0;
  SQLLEN ind = 0;
  // Column 2 skips column 1; 5 skips 3 and 4.
  EXPECT_EQ(tdsw::SQLGetData(stmt, 2, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(tdsw::SQLGetData(stmt, 5, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS);
  EXPECT_EQ(v, 5);
  // Column 3 has already been passed over and cannot be read again. The refusal leaves the
  // position alone: column 5 is still the current one and answers no data, being fully read, while
  // column 6 does not exist.
  EXPECT_EQ(tdsw::SQLGetData(stmt, 3, SQL_C_SLONG, &v, 0, &ind), SQL_ERROR);
  EXPECT_EQ(state(), "07009");
  EXPECT_EQ(tdsw::SQLGetData(stmt, 5, SQL_C_SLONG, &v, 0, &ind), SQL_NO_DATA);
  EXPECT_EQ(tdsw::SQLGetData(stmt, 6, SQL_C_SLONG, &v, 0, &ind), SQL_ERROR);
  EXPECT_EQ(state(), "07009");
  // The next row, read only in part: the fetch after it skips the rest.
  ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS);
  char text[8];
  // Skips columns 1 and 2 of the second row and turns the integer 8 into text; the length 1 does
  // not count the terminator.
  EXPECT_EQ(getText(3, text, sizeof text, &ind), SQL_SUCCESS);
  EXPECT_STREQ(text, "8");
  EXPECT_EQ(ind, 1);
  EXPECT_EQ(tdsw::SQLFetch(stmt), SQL_NO_DATA);
  // The count is asked for after the last fetch, when the end of the result has been read.
  SQLLEN count = 0;
  EXPECT_EQ(tdsw::SQLRowCount(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(conn->busyOwner, nullptr);
}

TEST_F(ResultsTest, ZeroLengthBufferReportsTheLengthAndKeepsTheColumn) {
  start({reply("select", tdspeer::resultSet({{"v", Type::VarChar, 20}}, {{"hello"}}, tdspeer::kTds70))});
  ASSERT_EQ(exec("select"), SQL_SUCCESS) << record(1);
  ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS);
  char buffer[16] = "unchanged";
  SQLLEN ind = 0;
  // The common way to ask for a length first: the call reports 5 bytes, writes nothing, not even a
  // terminator, and takes nothing from the column, so the next call still gets the whole value.
  EXPECT_EQ(getText(1, buffer, 0, &ind), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(ind, 5);
  EXPECT_STREQ(buffer, "unchanged");
  EXPECT_EQ(getText(1, buffer, sizeof buffer, &ind), SQL_SUCCESS);
  EXPECT_STREQ(buffer, "hello");
  EXPECT_EQ(ind, 5);
  EXPECT_EQ(getText(1, buffer, sizeof buffer, &ind), SQL_NO_DATA);
}

TEST_F(ResultsTest, NullNeedsAnIndicator) {
  start({reply("select", tdspeer::resultSet({{"a", Type::IntN, 4}, {"b", Type::IntN, 4}}, {{std::nullopt, std::nullopt}},
                                            tdspeer::kTds70))});
  ASSERT_EQ(exec("select"), SQL_SUCCESS) << record(1);
  ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS);
  SQLINTEGER v = 0;
  // Without an indicator there is nowhere to report NULL, hence 22002. The failure concerns this
  // column alone; the next one can still be read.
  EXPECT_EQ(tdsw::SQLGetData(stmt, 1, SQL_C_SLONG, &v, 0, nullptr), SQL_ERROR);
  std::string s;
  SQLINTEGER native = 0;
  record(1, &s, &native);
  EXPECT_EQ(s, "22002");
  SQLLEN ind = 0;
  EXPECT_EQ(tdsw::SQLGetData(stmt, 2, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS);
  EXPECT_EQ(ind, SQL_NULL_DATA);
}

TEST_F(ResultsTest, FixedLengthValuesSentShortArePadded) {
  // char(10) holding 3 bytes, binary(8) holding 2.
  Bytes cols = rawColumns({{0xAF, tdspeer::le16(10), "c"}, {0xAD, tdspeer::le16(8), "b"}});
  // Each cell starts with its 2-byte length: 3 of the 10 declared bytes, then 2 of the 8.
  Bytes cells = tdspeer::le16(3) + "abc" + tdspeer::le16(2) + "\x01\x02";
  start({reply("select", cols + row(cells) + tdspeer::done(0x10, 0xC1, 1))});
  ASSERT_EQ(exec("select"), SQL_SUCCESS) << record(1);
  ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS);
  char text[32];
  SQLLEN ind = 0;
  EXPECT_EQ(getText(1, text, sizeof text, &ind), SQL_SUCCESS);
  // Character data is filled with spaces to the declared 10, and the indicator gives the padded
  // length, not the 3 bytes that were sent.
  EXPECT_STREQ(text, "abc       ");
  EXPECT_EQ(ind, 10);
  unsigned char bytes[16];
  memset(bytes, 0xEE, sizeof bytes);
  EXPECT_EQ(tdsw::SQLGetData(stmt, 2, SQL_C_BINARY, bytes, sizeof bytes, &ind), SQL_SUCCESS);
  EXPECT_EQ(ind, 8);
  // Binary data is filled with zeros to 8. The ninth byte is the 0xEE put there before the call,
  // which shows that the padding stops at the declared length.
  const unsigned char expected[] = {1, 2, 0, 0, 0, 0, 0, 0, 0xEE};
  EXPECT_EQ(memcmp(bytes, expected, sizeof expected), 0);
}

// Empty and NULL text: under 7.0 only 0xFFFF is NULL, under 4.2 an empty
// value is.
TEST_F(ResultsTest, EmptyTextIsNullOnlyUnderTds42) {
  // The indicators expected for the two columns go with the protocol level: an empty value then
  // NULL under 7.0, an empty value that counts as NULL then one character under 4.2.
  struct Case {
    uint8_t version;
    Bytes tokens;
    SQLLEN first;
    SQLLEN second;
  };
  // varchar(10) with its 2-byte length under 7.0, its 1-byte one under 4.2.
  Bytes header70 = rawColumns({{0xA7, tdspeer::le16(10), "a"}, {0xA7, tdspeer::le16(10), "b"}});
  std::vector<Column> cols{{"a", Type::VarChar, 10}, {"b", Type::VarChar, 10}};
  Bytes header42 = tdspeer::columns(cols, tdspeer::kTds42);
  const Case cases[] = {
      {0x70, header70 + row(tdspeer::le16(0) + tdspeer::le16(0xFFFF)), 0, SQL_NULL_DATA},
      {0x42, header42 + row(tdspeer::u8(0) + tdspeer::u8(1) + "x"), SQL_NULL_DATA, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    start({reply("select", c.tokens + tdspeer::done(0x10, 0xC1, 1))});
    // Sending and reading are done in separate steps, where exec() would do both in one call, so
    // that the protocol level can be changed between them. The response is then parsed at the
    // level its tokens were written for.
    ASSERT_EQ(send("select"), 0);
    conn->tdsVersion = c.version;
    ASSERT_EQ(ProcessTDSStream(st, kStreamNewResponse, 0), 0) << record(1);
    ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS);
    char text[8] = "?";
    // A start value that neither level can answer, so an indicator that was not written would be
    // noticed.
    SQLLEN ind = 7;
    EXPECT_EQ(getText(1, text, sizeof text, &ind), SQL_SUCCESS);
    EXPECT_EQ(ind, c.first);
    EXPECT_EQ(getText(2, text, sizeof text, &ind), SQL_SUCCESS);
    EXPECT_EQ(ind, c.second);
    EXPECT_EQ(tdsw::SQLFetch(stmt), SQL_NO_DATA);
    closeSocket();
  }
}

TEST_F(ResultsTest, InsertThenSelectGivesTheCountThenTheRows) {
  // The DONE says that more follows, so the insert is a result of its own with a count of 1 and no
  // columns, and the rows of the select come as the next result.
  Bytes tokens = tdspeer::done(tdspeer::kDoneMore | tdspeer::kDoneCount, 0xC3, 1) +
                 tdspeer::resultSet({{"a", Type::Int4, 4}}, {{"7"}, {"8"}, {"9"}}, tdspeer::kTds70);
  start({reply("insert t values (1) select a from t", tokens),
         reply("update t set a = 2 where 0 = 1", tdspeer::done(tdspeer::kDoneCount, 0xC5, 0))});
  ASSERT_EQ(exec("insert t values (1) select a from t"), SQL_SUCCESS) << record(1);
  SQLLEN count = 0;
  EXPECT_EQ(tdsw::SQLRowCount(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 1);
  // Starts at -1 so that the expected 0 must have been written by the call.
  SQLSMALLINT n = -1;
  EXPECT_EQ(tdsw::SQLNumResultCols(stmt, &n), SQL_SUCCESS);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(tdsw::SQLMoreResults(stmt), SQL_SUCCESS) << record(1);
  EXPECT_EQ(tdsw::SQLNumResultCols(stmt, &n), SQL_SUCCESS);
  EXPECT_EQ(n, 1);
  // One row read, the others skipped by the next SQLMoreResults.
  ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS);
  SQLINTEGER v = 0;
  SQLLEN ind = 0;
  EXPECT_EQ(tdsw::SQLGetData(stmt, 1, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS);
  EXPECT_EQ(v, 7);
  // The rows with 8 and 9 were never fetched. They have to be read off the wire here before the
  // end of the response can be found and the connection released.
  EXPECT_EQ(tdsw::SQLMoreResults(stmt), SQL_NO_DATA);
  EXPECT_EQ(conn->busyOwner, nullptr);
  EXPECT_EQ(tdsw::SQLMoreResults(stmt), SQL_NO_DATA);
  // A statement that changes no rows: no data for ODBC 3.
  EXPECT_EQ(exec("update t set a = 2 where 0 = 1"), SQL_NO_DATA) << record(1);
}

TEST_F(ResultsTest, ZeroRowUpdateIsSuccessForOdbc2) {
  start({reply("update t set a = 2 where 0 = 1", tdspeer::done(tdspeer::kDoneCount, 0xC5, 0))});
  // Set on the connection before the statement runs. The same reply gives SQL_NO_DATA without this
  // flag, as the test above shows.
  conn->connFlags |= kConnOdbc2;
  EXPECT_EQ(exec("update t set a = 2 where 0 = 1"), SQL_SUCCESS) << record(1);
  // A negative start value, so that the 0 below is known to come from the call.
  SQLLEN count = -5;
  EXPECT_EQ(tdsw::SQLRowCount(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 0);
}

TEST_F(ResultsTest, CloseCursorNeedsAResult) {
  start({reply("select", tdspeer::resultSet({{"a", Type::Int4, 4}}, {{"1"}, {"2"}}, tdspeer::kTds70))});
  // Nothing has been executed yet, so there is no cursor to close.
  EXPECT_EQ(tdsw::SQLCloseCursor(stmt), SQL_ERROR);
  EXPECT_EQ(messages(stmt), "20130");
  ASSERT_EQ(exec("select"), SQL_SUCCESS) << record(1);
  // Executing again with the rows unread is refused; closing drops them.
  EXPECT_EQ(exec("select"), SQL_ERROR);
  EXPECT_EQ(tdsw::SQLCloseCursor(stmt), SQL_SUCCESS) << record(1);
  EXPECT_EQ(conn->busyOwner, nullptr);
  // Closing took the result away with its unread rows, so a fetch has nothing to work on; it is an
  // error, not the end of the data.
  EXPECT_EQ(tdsw::SQLFetch(stmt), SQL_ERROR);
}

TEST_F(ResultsTest, MarkersNeedBoundParameters) {
  // Started without any reply. The statement has one marker outside quotes and comments, and with
  // no parameter bound it must be refused before anything is sent, which the empty request list
  // confirms.
  start();
  EXPECT_EQ(exec("select a from t where a = ? and b = '?' /* ? */"), SQL_ERROR);
  EXPECT_EQ(messages(stmt), "20114");
  EXPECT_TRUE(peer->requests(Kind::Language).empty());
}

}  // namespace

namespace {

// Values of each type the peer writes, read as the C types an application
// asks for; text through the converters of the connection.
struct ValueCase {
  // One value, the C type it is read as and what the call must leave behind. The test's buffer
  // always has 64 bytes; bufferLength is only what the driver is told, 0 for fixed-length C types.
  // Where nothing may be written, expected holds the 0xEE fill and length the start value -7.
  const char* name;
  Column column;
  tdspeer::Cell cell;
  SQLSMALLINT cType;
  SQLLEN bufferLength;
  Bytes expected;  // the bytes written, terminator included for text
  SQLLEN length;
  short rc;
};
// Lets googletest print the case by name instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const ValueCase& c) { return os << c.name; }

// UTF-16 text as it must lie in the buffer, with the two zero bytes of the terminator.
Bytes wide(const std::string& utf8) { return tdspeer::utf16le(utf8) + Bytes(2, '\0'); }
// Copies the object as it lies in memory, in the host's byte order. Padding would be compared too;
// the timestamp has none, with six 16-bit fields and a 32-bit fraction giving the 16 bytes
// expected of it.
template <typename T>
Bytes raw(const T& v) {
  return Bytes(reinterpret_cast<const char*>(&v), sizeof v);
}
// The same moment as the datetime text in the cases. The fraction counts billionths of a second,
// so .500 is 500000000.
SQL_TIMESTAMP_STRUCT stamp() {
  SQL_TIMESTAMP_STRUCT t{};
  t.year = 2024;
  t.month = 2;
  t.day = 29;
  t.hour = 13;
  t.minute = 45;
  t.second = 10;
  t.fraction = 500000000;
  return t;
}

// Opens real converters, unlike ResultsTest, which uses one code page on both sides: the client is
// UTF-8, the server ISO 8859-1. Text therefore changes its length on the way, as é is one byte on
// the server and two at the client.
class ValueTest : public ResultsTest, public ::testing::WithParamInterface<ValueCase> {
 protected:
  void SetUp() override {
    ResultsTest::SetUp();
    // ICU functions do nothing once the status holds an error, so the single check after the three
    // calls covers each of them.
    UErrorCode status = U_ZERO_ERROR;
    conn->clientConverter = ucnv_open("UTF-8", &status);
    conn->serverConverter = ucnv_open("ISO-8859-1", &status);
    conn->numericConverter = ucnv_open("ISO-8859-1", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    conn->clientCodePage = 65001;
    conn->serverCodePage = conn->serverCharsetCodePage = 28591;
  }
  void TearDown() override {
    ResultsTest::TearDown();
  }
};

TEST_P(ValueTest, ArrivesInTheCTypeAskedFor) {
  const ValueCase& c = GetParam();
  start({reply("select", tdspeer::resultSet({c.column}, {{c.cell}}, tdspeer::kTds70))});
  ASSERT_EQ(exec("select"), SQL_SUCCESS) << record(1);
  ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS);
  // Filled with 0xEE so that untouched bytes can be told from written ones.
  std::vector<unsigned char> buffer(64, 0xEE);
  SQLLEN ind = -7;
  EXPECT_EQ(tdsw::SQLGetData(stmt, 1, c.cType, buffer.data(), c.bufferLength, &ind), c.rc) << record(1);
  EXPECT_EQ(ind, c.length);
  // Compared as hex, so that a difference in zero or non-ASCII bytes can be read in the output.
  EXPECT_EQ(tdspeer::toHex(Bytes(reinterpret_cast<const char*>(buffer.data()), c.expected.size())),
            tdspeer::toHex(c.expected));
  EXPECT_EQ(tdsw::SQLFetch(stmt), SQL_NO_DATA);
}

// 9007199254740993 is 2 to the 53rd plus 1, which a double cannot hold, so a conversion by way of
// double would show. The last cases cut values: eight bytes hold "abc" and a terminator while the
// length stays 12. An integer that does not fit is an error and writes nothing, but a decimal may
// lose digits after its point, so 1.125 in four bytes gives "1.1" and the length 5.
INSTANTIATE_TEST_SUITE_P(
    Types, ValueTest,
    ::testing::Values(
        ValueCase{"IntAsText", {"i", Type::Int4, 4}, "42", SQL_C_CHAR, 64, Bytes("42\0", 3), 2, SQL_SUCCESS},
        ValueCase{"IntAsWideText", {"i", Type::Int4, 4}, "-7", SQL_C_WCHAR, 64, wide("-7"), 4, SQL_SUCCESS},
        ValueCase{"IntAsInt", {"i", Type::Int4, 4}, "123456", SQL_C_SLONG, 0, raw<int32_t>(123456), 4, SQL_SUCCESS},
        ValueCase{"SmallIntAsDefault", {"i", Type::IntN, 2}, "-300", SQL_C_DEFAULT, 0, raw<int16_t>(-300), 2,
                  SQL_SUCCESS},
        // A nullable bigint arrives as an 8-byte INTN.
        ValueCase{"NullableBigIntAsText", {"b", Type::IntN, 8}, "-1099511627776", SQL_C_CHAR, 64,
                  Bytes("-1099511627776\0", 15), 14, SQL_SUCCESS},
        ValueCase{"NullableBigIntAsBigInt", {"b", Type::IntN, 8}, "9007199254740993", SQL_C_SBIGINT, 0,
                  raw<int64_t>(9007199254740993LL), 8, SQL_SUCCESS},
        ValueCase{"NullableBigIntAsDefault", {"b", Type::IntN, 8}, "4294967296", SQL_C_DEFAULT, 0,
                  raw<int64_t>(4294967296LL), 8, SQL_SUCCESS},
        ValueCase{"DateTimeAsText", {"d", Type::DateTime}, "2024-02-29 13:45:10.500", SQL_C_CHAR, 64,
                  Bytes("2024-02-29 13:45:10.500\0", 24), 23, SQL_SUCCESS},
        ValueCase{"DateTimeAsTimestamp", {"d", Type::DateTime}, "2024-02-29 13:45:10.500", SQL_C_TYPE_TIMESTAMP, 0,
                  raw(stamp()), 16, SQL_SUCCESS},
        ValueCase{"DecimalAsText", {"n", Type::DecimalN, 4, 10, 2}, "-12.50", SQL_C_CHAR, 64, Bytes("-12.50\0", 7), 6,
                  SQL_SUCCESS},
        ValueCase{"DecimalAsDouble", {"n", Type::DecimalN, 4, 10, 2}, "-12.50", SQL_C_DOUBLE, 0, raw(-12.5), 8,
                  SQL_SUCCESS},
        ValueCase{"TextAsWideText", {"v", Type::VarChar, 20}, "h\xC3\xA9llo", SQL_C_WCHAR, 64, wide("h\xC3\xA9llo"),
                  10, SQL_SUCCESS},
        ValueCase{"WideTextAsWideText", {"w", Type::NVarChar, 10}, "h\xC3\xA9llo", SQL_C_WCHAR, 64,
                  wide("h\xC3\xA9llo"), 10, SQL_SUCCESS},
        ValueCase{"WideTextAsText", {"w", Type::NVarChar, 10}, "h\xC3\xA9llo", SQL_C_CHAR, 64,
                  Bytes("h\xC3\xA9llo\0", 7), 6, SQL_SUCCESS},
        ValueCase{"WideTextCutToItsBuffer", {"w", Type::NVarChar, 10}, "abcdef", SQL_C_WCHAR, 8, wide("abc"), 12,
                  SQL_SUCCESS_WITH_INFO},
        ValueCase{"NumberTooLongForItsBuffer", {"i", Type::Int4, 4}, "123456", SQL_C_CHAR, 4, Bytes("\xEE", 1), -7,
                  SQL_ERROR},
        // A cut number reports its whole length.
        ValueCase{"DecimalTooLongForItsBuffer", {"n", Type::DecimalN, 4, 10, 3}, "1.125", SQL_C_CHAR, 4,
                  Bytes("1.1\0", 4), 5, SQL_SUCCESS_WITH_INFO},
        ValueCase{"DecimalTooLongForItsWideBuffer", {"n", Type::DecimalN, 4, 10, 2}, "-12.50", SQL_C_WCHAR, 8,
                  wide("-12"), 10, SQL_SUCCESS_WITH_INFO}),
    [](const ::testing::TestParamInfo<ValueCase>& i) { return std::string(i.param.name); });

// The same decimals under both protocol levels: TDS 4.2 sends the sign the
// other way round and the magnitude most significant byte first.
class DecimalTest : public ResultsTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(DecimalTest, ValuesReadTheSameUnderEachLevel) {
  const uint8_t version = GetParam();
  // The last two numbers of each column are precision and scale, here from 5 to 38 digits, so that
  // magnitudes of different sizes are covered.
  const std::vector<Column> cols{{"a", Type::DecimalN, 0, 10, 2}, {"b", Type::DecimalN, 0, 38, 4},
                                 {"c", Type::DecimalN, 0, 5, 0}, {"d", Type::DecimalN, 0, 19, 1}};
  // Each string is both what the peer encodes and what the driver must give back, so it is written
  // in the driver's form: all digits of the scale, and no zero before the point, as in -.01. The
  // values 255 and 25.6 sit on either side of a byte boundary: 25.6 with scale 1 is the magnitude
  // 256, which needs a second byte and so depends on the byte order.
  const std::vector<std::vector<std::string>> table{
      {"12.50", "-7.2500", "1", "-1.5"},
      {"-7.25", "1234567890123456789012345678901234.5678", "-99999", "123456789012345678.9"},
      {"99999999.99", "-1234567890123456789012345678901234.5678", "0", "-123456789012345678.9"},
      {"-.01", ".0001", "255", "25.6"},
  };
  std::vector<tdspeer::Row> rows;
  for (const auto& r : table) rows.push_back({r[0], r[1], r[2], r[3]});
  start({reply("select", tdspeer::resultSet(cols, rows, version))});
  ASSERT_EQ(send("select"), 0);
  // Changed only after the request has gone out, so that just the response is read at this level.
  conn->tdsVersion = version;
  ASSERT_EQ(ProcessTDSStream(st, kStreamNewResponse, 0), 0) << record(1);
  for (const auto& r : table) {
    ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS) << record(1);
    for (SQLUSMALLINT i = 0; i < r.size(); ++i) {
      char text[64] = {};
      SQLLEN ind = 0;
      EXPECT_EQ(getText(static_cast<SQLUSMALLINT>(i + 1), text, sizeof text, &ind), SQL_SUCCESS) << record(1);
      EXPECT_EQ(std::string(text), r[i]) << "column " << i + 1;
    }
  }
  EXPECT_EQ(tdsw::SQLFetch(stmt), SQL_NO_DATA);
}

INSTANTIATE_TEST_SUITE_P(Levels, DecimalTest, ::testing::Values(uint8_t{0x70}, uint8_t{0x42}),
                         [](const ::testing::TestParamInfo<uint8_t>& i) {
                           return std::string(i.param == 0x42 ? "Tds42" : "Tds70");
                         });

// SQL_ARD_TYPE takes the target type from the column's ARD record: a
// column without one is refused; a numeric one leads with the record's
// precision and scale.
TEST_F(ResultsTest, ArdTypeTakesTheTypeOfTheColumnsRecord) {
  std::vector<Column> cols{{"c1", Type::Int4, 4}, {"c2", Type::Int4, 4}, {"c3", Type::Int4, 4}};
  start({reply("select", tdspeer::resultSet(cols, {{"7", "8", "9"}}, tdspeer::kTds70))});
  // Descriptor fields that are integers are passed in the pointer argument itself, not by address.
  auto field = [&](SQLSMALLINT record, SQLSMALLINT id, SQLLEN value) {
    return tdsw::SQLSetDescFieldWide(st->ard, record, id, reinterpret_cast<SQLPOINTER>(value), 0);
  };
  // The type comes first: in ODBC, setting it puts precision and scale back to their defaults,
  // which would undo values set before it.
  ASSERT_EQ(field(1, SQL_DESC_CONCISE_TYPE, SQL_C_NUMERIC), SQL_SUCCESS);
  ASSERT_EQ(field(1, SQL_DESC_PRECISION, 5), SQL_SUCCESS);
  ASSERT_EQ(field(1, SQL_DESC_SCALE, 0), SQL_SUCCESS);
  ASSERT_EQ(field(2, SQL_DESC_CONCISE_TYPE, SQL_C_CHAR), SQL_SUCCESS);
  ASSERT_EQ(exec("select"), SQL_SUCCESS) << record(1);
  ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS);
  SQL_NUMERIC_STRUCT n;
  // The fill makes sure that precision, scale and sign below were written by the call. In this
  // struct a sign of 1 means positive, and val starts with the least significant byte.
  memset(&n, 0xEE, sizeof n);
  SQLLEN ind = 0;
  EXPECT_EQ(tdsw::SQLGetData(stmt, 1, SQL_ARD_TYPE, &n, sizeof n, &ind), SQL_SUCCESS) << record(1);
  EXPECT_EQ(n.precision, 5);
  EXPECT_EQ(n.scale, 0);
  EXPECT_EQ(n.sign, 1);
  EXPECT_EQ(n.val[0], 7);
  char text[8] = {};
  EXPECT_EQ(tdsw::SQLGetData(stmt, 2, SQL_ARD_TYPE, text, sizeof text, &ind), SQL_SUCCESS) << record(1);
  EXPECT_STREQ(text, "8");
  EXPECT_EQ(ind, 1);
  // Column 3 has no record in the ARD.
  EXPECT_EQ(tdsw::SQLGetData(stmt, 3, SQL_ARD_TYPE, text, sizeof text, &ind), SQL_ERROR);
  EXPECT_EQ(state(), "07009");
  // The plain type still reads it.
  EXPECT_EQ(tdsw::SQLGetData(stmt, 3, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS) << record(1);
  EXPECT_STREQ(text, "9");
}

}  // namespace

namespace {

// A sized type as its description gives it, and the lengths its values may
// have (a decimal: up to its declared bytes).
struct SizedType {
  // The valid lengths are those a non-NULL cell may carry in its length byte. For most entries
  // that is just the size in info; the decimal, declared with 5 bytes, takes 1 to 5.
  const char* name;
  uint8_t type;
  Bytes info;  // the type information of the description
  std::vector<uint32_t> valid;
};
// Shared by the tests for both protocol levels, so a type added here runs under each of them
// unless it is left out there, as the GUID is under 4.2.
std::vector<SizedType> sizedTypes() {
  const Bytes decimalInfo = tdspeer::u8(5) + tdspeer::u8(10) + tdspeer::u8(2);
  std::vector<SizedType> out = {
      {"INTN(1)", 0x26, tdspeer::u8(1), {1}},   {"INTN(2)", 0x26, tdspeer::u8(2), {2}},
      {"INTN(4)", 0x26, tdspeer::u8(4), {4}},   {"INTN(8)", 0x26, tdspeer::u8(8), {8}},
      {"BITN", 0x68, tdspeer::u8(1), {1}},      {"FLTN(4)", 0x6D, tdspeer::u8(4), {4}},
      {"FLTN(8)", 0x6D, tdspeer::u8(8), {8}},   {"MONEYN(4)", 0x6E, tdspeer::u8(4), {4}},
      {"MONEYN(8)", 0x6E, tdspeer::u8(8), {8}}, {"DATETIMN(4)", 0x6F, tdspeer::u8(4), {4}},
      {"DATETIMN(8)", 0x6F, tdspeer::u8(8), {8}}, {"GUID", 0x24, tdspeer::u8(16), {16}},
      {"DECIMALN(10,2)", 0x6A, decimalInfo, {1, 2, 3, 4, 5}},
  };
  return out;
}
// Every length from 1 to 20 that the type does not take.
std::vector<uint32_t> wrongLengths(const SizedType& t) {
  std::vector<uint32_t> out;
  // Starts at 1 because a zero length is how these types send NULL. INTN(4), for example, gives 1
  // to 3 and 5 to 20, which makes 19 lengths.
  for (uint32_t n = 1; n <= 20; ++n)
    if (std::find(t.valid.begin(), t.valid.end(), n) == t.valid.end()) out.push_back(n);
  return out;
}

}  // namespace

// A value whose length does not fit its type is a protocol error for that
// value; its bytes are skipped and the row's next column reads as sent.
TEST_F(ResultsTest, AValueOfAWrongLengthIsAProtocolErrorAndTheRowStaysInStep) {
  // All cases run on one connection: twelve types with 19 wrong lengths each and 15 for the
  // decimal make 243 statements. Each must leave the connection fit for the next.
  std::vector<tdspeer::Step> script;
  struct Case {
    std::string text, what;
  };
  std::vector<Case> cases;
  for (const SizedType& t : sizedTypes())
    for (uint32_t n : wrongLengths(t)) {
      // The number in the statement is the size of the list before the case is added, so every
      // text is unique and fits its reply in the script.
      Case c{"select v" + std::to_string(cases.size()), std::string(t.name) + " of " + std::to_string(n)};
      // The length byte is true to the bytes that follow, it just does not suit the type. If the
      // driver skipped the type's own size instead of n, column 2 would start among the 0x41 bytes
      // or past its beginning, and not read as 7.
      const Bytes cells = tdspeer::u8(n) + Bytes(n, '\x41') + tdspeer::le32(7);
      script.push_back(reply(c.text, rawColumns({{t.type, t.info, "v"}, {0x38, "", "k"}}) + row(cells) +
                                         tdspeer::done(0x10, 0xC1, 1)));
      cases.push_back(c);
    }
  start(script);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(exec(c.text), SQL_SUCCESS) << record(1);
    ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS) << record(1);
    unsigned char value[64];
    memset(value, 0xEE, sizeof value);
    SQLLEN ind = 0;
    // Read as binary so that no conversion is involved and the length check alone can fail the
    // call.
    EXPECT_EQ(tdsw::SQLGetData(stmt, 1, SQL_C_BINARY, value, sizeof value, &ind), SQL_ERROR);
    EXPECT_EQ(state(), "08S01");
    EXPECT_EQ(messages(stmt), "20154");
    EXPECT_EQ(value[0], 0xEE);  // nothing written
    SQLINTEGER k = 0;
    EXPECT_EQ(tdsw::SQLGetData(stmt, 2, SQL_C_SLONG, &k, sizeof k, &ind), SQL_SUCCESS) << record(1);
    EXPECT_EQ(k, 7);
    EXPECT_EQ(tdsw::SQLFetch(stmt), SQL_NO_DATA);
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  }
  // The right lengths read as ever.
  closeSocket();
  std::vector<tdspeer::Step> good;
  // Numbers the statements while the script is built and then serves as the number of cases to
  // run.
  int i = 0;
  for (const SizedType& t : sizedTypes())
    for (uint32_t n : t.valid)
      good.push_back(reply("select g" + std::to_string(i++),
                           rawColumns({{t.type, t.info, "v"}}) + row(tdspeer::u8(n) + Bytes(n, '\x01')) +
                               tdspeer::done(0x10, 0xC1, 1)));
  start(good);
  for (int j = 0; j < i; ++j) {
    SCOPED_TRACE(j);
    ASSERT_EQ(exec("select g" + std::to_string(j)), SQL_SUCCESS) << record(1);
    ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS);
    char text[64];
    SQLLEN ind = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(tdsw::SQLGetData(stmt, 1, SQL_C_BINARY, text, sizeof text, &ind))) << record(1);
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  }
}

// The same under 4.2, whose rows a COLNAME and a COLFMT describe.
TEST_F(ResultsTest, AValueOfAWrongLengthIsAProtocolErrorUnderTds42) {
  // These tokens carry the 16-bit size of their body after the token byte, unlike the column
  // description that rawColumns writes.
  auto withLength = [](uint8_t token, const Bytes& body) {
    return tdspeer::u8(token) + tdspeer::le16(static_cast<unsigned>(body.size())) + body;
  };
  const Bytes names = withLength(0xA0, tdspeer::u8(1) + "v" + tdspeer::u8(1) + "k");
  for (const SizedType& t : sizedTypes()) {
    if (t.type == 0x24) continue;  // no GUID before 7.0
    for (uint32_t n : wrongLengths(t)) {
      SCOPED_TRACE(std::string(t.name) + " of " + std::to_string(n));
      // Two 16-bit fields come before each type. The second column is the fixed integer 0x38,
      // which has no type information, so the body ends with its type byte.
      const Bytes formats = withLength(0xA1, tdspeer::le16(0) + tdspeer::le16(0) + tdspeer::u8(t.type) + t.info +
                                                 tdspeer::le16(0) + tdspeer::le16(0) + tdspeer::u8(0x38));
      const Bytes cells = tdspeer::u8(n) + Bytes(n, '\x41') + tdspeer::le32(7);
      start({reply("select", names + formats + row(cells) + tdspeer::done(0x10, 0xC1, 1))});
      ASSERT_EQ(send("select"), 0);
      // Set after the request was sent, as in the other 4.2 tests. Each length has a connection of
      // its own here, closed at the end of the round.
      conn->tdsVersion = 0x42;
      ASSERT_EQ(ProcessTDSStream(st, kStreamNewResponse, 0), 0) << record(1);
      ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS) << record(1);
      unsigned char value[64];
      memset(value, 0xEE, sizeof value);
      SQLLEN ind = 0;
      EXPECT_EQ(tdsw::SQLGetData(stmt, 1, SQL_C_BINARY, value, sizeof value, &ind), SQL_ERROR);
      EXPECT_EQ(messages(stmt), "20154");
      EXPECT_EQ(value[0], 0xEE);
      SQLINTEGER k = 0;
      EXPECT_EQ(tdsw::SQLGetData(stmt, 2, SQL_C_SLONG, &k, sizeof k, &ind), SQL_SUCCESS) << record(1);
      EXPECT_EQ(k, 7);
      EXPECT_EQ(tdsw::SQLFetch(stmt), SQL_NO_DATA);
      closeSocket();
    }
  }
}

namespace {

// Runs a statement to its end as an application would: fetches and reads
// every column until something fails; the first failure's SQLSTATE, or ""
// when every call succeeded.
std::string firstFailure(SQLHSTMT h, int columns) {
  // Tells apart three outcomes: the SQLSTATE of a reported error, "(none)" for an error without a
  // diagnostic, and "?" for a code that is neither success nor error. The caller accepts two
  // SQLSTATEs only, so the other strings fail its check and say why.
  auto fail = [&](short rc) -> std::string {
    if (rc != SQL_ERROR) return "?";
    std::string s;
    firstNative(SQL_HANDLE_STMT, h, nullptr, &s);
    return s.empty() ? "(none)" : s;
  };
  // The replies used with it hold one row at most, so eight rounds are ample; running out of them
  // means the rows never end and gives "?".
  for (int r = 0; r < 8; ++r) {
    short rc = tdsw::SQLFetch(h);
    // The end of the rows is not where a failure comes later.
    if (rc == SQL_NO_DATA) return tdsw::SQLMoreResults(h) == SQL_NO_DATA ? "" : "rows ended early";
    if (!SQL_SUCCEEDED(rc)) return fail(rc);
    for (int c = 1; c <= columns; ++c) {
      char buffer[64];
      SQLLEN ind = 0;
      rc = tdsw::SQLGetData(h, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, buffer, sizeof buffer, &ind);
      // Only an error stops the reading. A value cut by the 64 bytes answers SQL_SUCCESS_WITH_INFO
      // and is no failure.
      if (rc == SQL_ERROR) return fail(rc);
    }
  }
  return "?";
}

}  // namespace

// A result that ends in a protocol error is never a success, and its
// statement gives the connection back when freed: the next statement on the
// connection runs (the response ended with its final DONE) or meets the
// lost connection, never "busy", and nothing reads the freed statement.
TEST_F(ResultsTest, ProtocolErrorInsideAResultGivesTheConnectionBack) {
  // The text claims 0xFFFFFFFF bytes and only ten follow. A DONE sent after it would be taken for
  // more text, which is why its case has doneReadable false.
  const Bytes textRow = row(tdspeer::u8(16) + Bytes(16, '\x11') + Bytes(8, '\x22') + tdspeer::le32(0xFFFFFFFFu) +
                            "0123456789");
  // Announces 65535 columns and describes one, so the driver must find out while reading the
  // descriptions that the rest is not there.
  const Bytes oneOfMany = tdspeer::u8(0x81) + tdspeer::le16(65535) + tdspeer::le16(0) + tdspeer::le16(1) +
                          tdspeer::u8(0x38) + tdspeer::u8(1) + tdspeer::utf16le("a");
  const Bytes unknown = rawColumns({{0x38, "", "a"}}) + row(tdspeer::le32(1)) + tdspeer::u8(0x55) + tdspeer::le16(0);
  const struct {
    const char* name;
    Bytes reply;
    bool doneReadable;  // a final DONE after it can be told from the rest
  } cases[] = {
      {"TextLongerThanSent", rawColumns({{0x23, textInfo(), "t"}}) + textRow, false},
      {"ColumnsLongerThanSent", oneOfMany, true},
      {"UnknownTokenInRows", unknown, true},
      {"UnknownTokenAfterColumns", rawColumns({{0x38, "", "a"}}) + tdspeer::u8(0x55) + tdspeer::le16(0), true},
  };
  for (const auto& c : cases) {
    for (bool finalDone : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (finalDone ? " then DONE" : " cut"));
      start({reply("q", c.reply + (finalDone ? tdspeer::done(0x10, 0xC1, 1) : Bytes())),
             reply("select 1", tdspeer::done(0x10, 0xC1, 1))});
      short rc = exec("q");
      // The protocol error may show at execution or only while the rows are read, and either is
      // accepted. A success throughout would give the empty string and fail the check below.
      std::string failed = rc == SQL_ERROR ? state() : rc == SQL_SUCCESS ? firstFailure(stmt, 1) : "?";
      EXPECT_TRUE(failed == "08S01" || failed == "HY000") << failed;
      EXPECT_EQ(tdsw::SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
      // The handle is gone after SQL_DROP; clearing it keeps the fixture from holding a freed
      // statement should the allocation below fail.
      stmt = nullptr;
      EXPECT_EQ(conn->busyOwner, nullptr);
      ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
      // The fixture keeps the statement both as a handle and as a record, and the two must point
      // to the same new statement.
      st = static_cast<tdsw::StatementRecord*>(stmt);
      rc = exec("select 1");
      std::string ids = messages(stmt);
      EXPECT_EQ(ids.find("20152"), std::string::npos) << ids;
      EXPECT_EQ(ids.find("20130"), std::string::npos) << ids;
      // Two outcomes are right: the connection was given up, so every further statement reports
      // 08S01, or it was kept and must then serve the next statement in full.
      if (conn->attributes[kSlotConnectionDead] == 1) {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(state(), "08S01");
      } else {
        EXPECT_EQ(rc, SQL_SUCCESS) << record(1);
      }
      // Where the reply ended with a final DONE it can find, nothing is lost.
      if (finalDone && c.doneReadable) {
        EXPECT_NE(conn->attributes[kSlotConnectionDead], 1u);
      }
      EXPECT_EQ(conn->busyOwner, nullptr);
      closeSocket();
    }
  }
}

// Every server type is described signed exactly when ODBC's rule says so:
// SQL_DESC_UNSIGNED (and SQL_COLUMN_UNSIGNED, and the IRD's field) is false
// for the signed numeric types, BIGINT among them, and true for all others.
TEST_F(ResultsTest, EveryServerTypeIsSignedAsOdbcSays) {
  const Bytes u1 = tdspeer::u8(1), u2 = tdspeer::u8(2), u4 = tdspeer::u8(4), u8v = tdspeer::u8(8);
  const Bytes decimalInfo = tdspeer::u8(9) + tdspeer::u8(18) + tdspeer::u8(2);
  const struct {
    const char* name;
    uint8_t type;
    Bytes info;
    SQLSMALLINT sqlType;  // 0: a character type, narrow or wide by the connection
  } cases[] = {
      {"tinyint", 0x30, "", SQL_TINYINT},         {"bit", 0x32, "", SQL_BIT},
      {"smallint", 0x34, "", SQL_SMALLINT},       {"int", 0x38, "", SQL_INTEGER},
      {"bigint", 0x7F, "", SQL_BIGINT},           {"smalldatetime", 0x3A, "", SQL_TYPE_TIMESTAMP},
      {"real", 0x3B, "", SQL_REAL},               {"money", 0x3C, "", SQL_DECIMAL},
      {"datetime", 0x3D, "", SQL_TYPE_TIMESTAMP}, {"float", 0x3E, "", SQL_FLOAT},
      {"smallmoney", 0x7A, "", SQL_DECIMAL},      {"intn(1)", 0x26, u1, SQL_TINYINT},
      {"intn(2)", 0x26, u2, SQL_SMALLINT},        {"intn(4)", 0x26, u4, SQL_INTEGER},
      {"intn(8)", 0x26, u8v, SQL_BIGINT},         {"bitn", 0x68, u1, SQL_BIT},
      {"fltn(4)", 0x6D, u4, SQL_REAL},            {"fltn(8)", 0x6D, u8v, SQL_FLOAT},
      {"moneyn(4)", 0x6E, u4, SQL_DECIMAL},       {"moneyn(8)", 0x6E, u8v, SQL_DECIMAL},
      {"datetimn(8)", 0x6F, u8v, SQL_TYPE_TIMESTAMP}, {"decimal", 0x6A, decimalInfo, SQL_DECIMAL},
      {"numeric", 0x6C, decimalInfo, SQL_NUMERIC}, {"uniqueidentifier", 0x24, tdspeer::u8(16), SQL_GUID},
      {"varchar", 0xA7, tdspeer::le16(20), SQL_VARCHAR}, {"char", 0xAF, tdspeer::le16(20), SQL_CHAR},
      {"nvarchar", 0xE7, tdspeer::le16(40), 0},   {"nchar", 0xEF, tdspeer::le16(40), 0},
      {"varbinary", 0xA5, tdspeer::le16(20), SQL_VARBINARY}, {"binary", 0xAD, tdspeer::le16(20), SQL_BINARY},
      {"text", 0x23, textInfo(), SQL_LONGVARCHAR},  {"ntext", 0x63, textInfo(), 0},
      {"image", 0x22, textInfo(), SQL_LONGVARBINARY},
  };
  // All types go into one result without rows, in table order, so that column i + 1 belongs to
  // cases[i].
  std::vector<RawColumn> cols;
  for (const auto& c : cases) cols.push_back({c.type, c.info, c.name});
  start({reply("select", rawColumns(cols) + tdspeer::done(0x10, 0xC1, 0))});
  ASSERT_EQ(exec("select"), SQL_SUCCESS) << record(1);
  // The handle of the statement's own row descriptor, through which the same property is read a
  // third way below.
  SQLHDESC ird = nullptr;
  ASSERT_EQ(tdsw::SQLGetStmtAttrWide(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), SQL_SUCCESS);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const SQLUSMALLINT column = static_cast<SQLUSMALLINT>(i + 1);
    // Start values of -1 differ from both SQL_FALSE and SQL_TRUE, so an answer that was never
    // written cannot pass.
    SQLLEN type = 0, desc = -1, column2 = -1;
    ASSERT_EQ(tdsw::SQLColAttributeWide(stmt, column, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &type),
              SQL_SUCCESS);
    if (c.sqlType) EXPECT_EQ(type, c.sqlType);
    // The codes from SQL_NUMERIC (2) to SQL_DOUBLE (8) are the signed numeric types. SQL_BIGINT is
    // -5 and has to be named separately, while SQL_TINYINT (-6) and SQL_BIT (-7) stay unsigned.
    // The rule goes by the type the driver reported, since the table leaves some of them open.
    const SQLLEN odbcRule = (type >= SQL_NUMERIC && type <= SQL_DOUBLE) || type == SQL_BIGINT ? SQL_FALSE : SQL_TRUE;
    ASSERT_EQ(tdsw::SQLColAttributeWide(stmt, column, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &desc), SQL_SUCCESS);
    EXPECT_EQ(desc, odbcRule);
    ASSERT_EQ(tdsw::SQLColAttributeWide(stmt, column, SQL_COLUMN_UNSIGNED, nullptr, 0, nullptr, &column2),
              SQL_SUCCESS);
    EXPECT_EQ(column2, odbcRule);
    // A descriptor field of this kind is a 16-bit integer, whereas the column attributes above are
    // written as SQLLEN.
    SQLSMALLINT field = -1;
    ASSERT_EQ(tdsw::SQLGetDescFieldWide(ird, static_cast<SQLSMALLINT>(column), SQL_DESC_UNSIGNED, &field, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(field, odbcRule);
  }
}
// Text translated on its way (the server's 8-bit code page to the
// client's) read in pieces: the pieces join to the whole translated value,
// and a piece's length is the whole length still to come, or SQL_NO_TOTAL
// where it is not known yet, never the size of the buffer.
TEST_F(ValueTest, TranslatedTextInPiecesKeepsItsBytesAndLengths) {
  const std::string latin(12, '\xe9');  // 12 x U+00E9 in ISO 8859-1
  struct Case {
    const char* name;
    const char* client;
    uint32_t clientCodePage;
    Bytes value, expected;
    // True where each server byte becomes one client byte, so that the length to come is known
    // without translating the rest; SQL_NO_TOTAL is then not accepted.
    bool lengthKnown;
  };
  std::string utf8;
  for (int i = 0; i < 12; ++i) utf8 += "\xc3\xa9";
  const Case table[] = {
      {"Utf8TwiceAsLong", "UTF-8", 65001, latin, utf8, false},
      {"SingleByteToSingleByte", "windows-1252", 1252, "abcdefghij" + latin, "abcdefghij" + latin, true},
  };
  for (const Case& c : table) {
    // As each é takes two UTF-8 bytes, buffers of 5 and 9 leave room for whole characters, 4 and 8
    // bytes, while 8 leaves 7 bytes, which is no whole number of them. A buffer of 64 takes all 24
    // bytes at once.
    for (SQLLEN size : {5, 8, 9, 64}) {
      SCOPED_TRACE(std::string(c.name) + " buffer " + std::to_string(size));
      UErrorCode status = U_ZERO_ERROR;
      // The fixture opened a converter already, and the loop replaces it each time, so the old one
      // is closed first.
      ucnv_close(conn->clientConverter);
      conn->clientConverter = ucnv_open(c.client, &status);
      ASSERT_TRUE(U_SUCCESS(status));
      conn->clientCodePage = c.clientCodePage;
      // Set by hand to fit the converter just opened: ISO 8859-1 to windows-1252 maps byte to
      // byte, UTF-8 does not.
      conn->singleByteCodePages = c.clientCodePage == 65001 ? 0 : 1;
      start({reply("select", rawColumns({{0xA7, tdspeer::le16(40), "v"}}) +
                                 row(tdspeer::le16(static_cast<unsigned>(c.value.size())) + c.value) +
                                 tdspeer::done(0x10, 0xC1, 1))});
      ASSERT_EQ(exec("select"), SQL_SUCCESS) << record(1);
      ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS);
      std::string joined;
      // The smallest buffer needs about six pieces; the limit only stops a driver that would never
      // answer no data.
      for (int piece = 0; piece < 40; ++piece) {
        std::vector<char> buffer(static_cast<size_t>(size), '\x7f');
        SQLLEN ind = -7;
        const short rc = tdsw::SQLGetData(stmt, 1, SQL_C_CHAR, buffer.data(), size, &ind);
        if (rc == SQL_NO_DATA) break;
        ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << rc << " " << record(1);
        const std::string got(buffer.data(), strlen(buffer.data()));
        // Taken before the piece is added, because the indicator counts the piece being delivered
        // as well.
        const SQLLEN toCome = static_cast<SQLLEN>(c.expected.size() - joined.size());
        joined += got;
        if (rc == SQL_SUCCESS) {
          EXPECT_EQ(ind, toCome);
        } else if (c.lengthKnown) {
          EXPECT_EQ(ind, toCome);
        } else {
          EXPECT_TRUE(ind == SQL_NO_TOTAL || ind == toCome) << ind;
        }
      }
      EXPECT_EQ(tdspeer::toHex(joined), tdspeer::toHex(c.expected));
      closeSocket();
    }
    // One piece that took the whole value from the wire, then the next
    // column: what the piece still held goes, and the row stays in step.
    start({reply("select", rawColumns({{0xA7, tdspeer::le16(40), "v"}, {0x38, "", "k"}}) +
                               row(tdspeer::le16(static_cast<unsigned>(c.value.size())) + c.value +
                                   tdspeer::le32(77)) +
                               tdspeer::done(0x10, 0xC1, 1))});
    ASSERT_EQ(exec("select"), SQL_SUCCESS) << record(1);
    ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS);
    std::vector<char> buffer(c.value.size() + 1);
    SQLLEN ind = 0;
    const short first = tdsw::SQLGetData(stmt, 1, SQL_C_CHAR, buffer.data(), static_cast<SQLLEN>(buffer.size()), &ind);
    // The buffer fits the server's bytes and a terminator. The 12 bytes of é become 24 in UTF-8
    // and are cut at this size, while the 22 single-byte characters fit exactly.
    EXPECT_EQ(first, c.expected.size() > c.value.size() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS) << record(1);
    SQLINTEGER k = 0;
    EXPECT_EQ(tdsw::SQLGetData(stmt, 2, SQL_C_SLONG, &k, sizeof k, &ind), SQL_SUCCESS) << record(1);
    EXPECT_EQ(k, 77);
    EXPECT_EQ(tdsw::SQLFetch(stmt), SQL_NO_DATA);
    closeSocket();
  }
}

// Text translated into the application's code page and cut by the buffer:
// the length answered is that of the whole translated value (of what is
// still to come, for the later pieces), whatever bytes a character becomes
// there; a character beyond the BMP is one character, not two. Bound
// columns answer as SQLGetData does.
TEST_F(ResultsTest, TruncatedTranslatedTextAnswersTheWholeTranslatedLength) {
  struct Page {
    const char* name;
    // Numbers of the IANA character set registry, not the Windows code page numbers that ValueTest
    // uses: UTF-8 is 106 here and 65001 there.
    int32_t iana;
    std::string bmp, astral;  // "héllox" and "héllo😀x" in the page
  };
  // windows-1252 has no code for the emoji, so one substitute 0x1A stands for it, not one for each
  // half of its surrogate pair. In UTF-8 and GB18030 it takes four bytes, which makes 11 for the
  // whole string against 7 without it.
  const Page pages[] = {
      {"windows-1252", 2252, "h\xe9llox", "h\xe9llo\x1ax"},
      {"UTF-8", 106, "h\xc3\xa9llox", "h\xc3\xa9llo\xf0\x9f\x98\x80x"},
      {"GB18030", 114, "h\xa8\xa6llox", "h\xa8\xa6llo\x94\x39\xfc\x36x"},
  };
  struct Source {
    const char* name;
    uint8_t type;
    bool astral;
  };
  // Wide server text of both kinds; 8-bit server text (ISO 8859-1) has
  // nothing beyond the BMP.
  const Source sources[] = {{"nvarchar", 0xE7, false}, {"nvarchar", 0xE7, true}, {"varchar", 0xA7, false}};
  for (const Page& page : pages) {
    for (const Source& source : sources) {
      const std::string expected = source.astral ? page.astral : page.bmp;
      const std::string utf8 = source.astral ? "h\xc3\xa9llo\xf0\x9f\x98\x80x" : "h\xc3\xa9llox";
      const Bytes cell = source.type == 0xE7 ? tdspeer::utf16le(utf8) : Bytes("h\xe9llox");
      const SQLLEN whole = static_cast<SQLLEN>(expected.size());
      // Three bytes cut the value early, a buffer of exactly its length lacks only the room for
      // the terminator, and one more byte takes it whole.
      for (SQLLEN size : {SQLLEN{3}, whole, whole + 1}) {
        for (bool bound : {false, true}) {
          SCOPED_TRACE(std::string(page.name) + " " + source.name + (source.astral ? " astral" : " bmp") +
                       " buffer " + std::to_string(size) + (bound ? " bound" : " SQLGetData"));
          // The code pages are assigned before openConverters is called on the connection, and
          // every round opens them anew for its page.
          conn->clientCodePage = page.iana;
          conn->serverCodePage = conn->serverCharsetCodePage = 4;
          ASSERT_TRUE(tdsw::openConverters(conn, true));
          start({reply("select", rawColumns({{source.type, tdspeer::le16(40), "v"}}) +
                                     row(tdspeer::le16(static_cast<unsigned>(cell.size())) + cell) +
                                     tdspeer::done(0x10, 0xC1, 1))});
          ASSERT_EQ(exec("select"), SQL_SUCCESS) << record(1);
          std::vector<char> buffer(static_cast<size_t>(size), '\x7f');
          SQLLEN ind = -7;
          // The terminator counts: a value of 7 bytes is cut by a buffer of 7 and fits into 8.
          const short cut = whole + 1 > size ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
          if (bound) {
            // Bound before the fetch, because SQLFetch itself fills bound columns and so is the
            // call that reports the cut.
            ASSERT_EQ(tdsw::SQLBindCol(stmt, 1, SQL_C_CHAR, buffer.data(), size, &ind), SQL_SUCCESS);
            ASSERT_EQ(tdsw::SQLFetch(stmt), cut) << record(1);
            EXPECT_EQ(ind, whole);
            const std::string got(buffer.data(), strlen(buffer.data()));
            EXPECT_LT(static_cast<SQLLEN>(got.size()), size);
            // Only the part that arrived is compared. How much that is may vary, since a character
            // of several bytes need not fit into the space left.
            EXPECT_EQ(tdspeer::toHex(got), tdspeer::toHex(expected.substr(0, got.size())));
          } else {
            ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS) << record(1);
            std::string joined;
            for (int piece = 0; piece < 20; ++piece) {
              const short rc = tdsw::SQLGetData(stmt, 1, SQL_C_CHAR, buffer.data(), size, &ind);
              if (rc == SQL_NO_DATA) break;
              // Only the first piece has a fixed return code. Later ones are compared with
              // themselves here and left to the check on the next line.
              ASSERT_EQ(rc, piece == 0 ? cut : rc) << record(1);
              ASSERT_TRUE(SQL_SUCCEEDED(rc)) << record(1);
              EXPECT_EQ(ind, whole - static_cast<SQLLEN>(joined.size())) << "piece " << piece;
              if (rc == SQL_SUCCESS_WITH_INFO) {
                EXPECT_EQ(state(), "01004");
              }
              joined += std::string(buffer.data(), strlen(buffer.data()));
            }
            // With a buffer of 3, two bytes are usable, fewer than the four of the emoji in UTF-8.
            // The joined value is complete only if such a character is spread over several pieces.
            EXPECT_EQ(tdspeer::toHex(joined), tdspeer::toHex(expected));
          }
          EXPECT_EQ(tdsw::SQLFetch(stmt), SQL_NO_DATA);
          closeSocket();
        }
      }
    }
  }
}

// A wide value longer than a packet, read as UTF-8 text in small pieces
// and bound: a length is the whole translated rest, or SQL_NO_TOTAL while
// that rest is not all at hand; the pieces join to the value.
TEST_F(ResultsTest, TranslatedTextLongerThanAPacketAnswersNoTotalOrTheRest) {
  std::string utf8;
  // In all 7000 bytes of UTF-8 text, sent as 8000 bytes of UTF-16, which is just the maximum the
  // column declares below.
  for (int i = 0; i < 1000; ++i) utf8 += "\xc3\xa9\xf0\x9f\x98\x80x";  // é😀x: 4 units, 7 bytes
  const Bytes cell = tdspeer::utf16le(utf8);
  for (bool bound : {false, true}) {
    SCOPED_TRACE(bound ? "bound" : "SQLGetData");
    conn->clientCodePage = 106;
    conn->serverCodePage = conn->serverCharsetCodePage = 4;
    ASSERT_TRUE(tdsw::openConverters(conn, true));
    start({reply("select", rawColumns({{0xE7, tdspeer::le16(8000), "v"}}) +
                               row(tdspeer::le16(static_cast<unsigned>(cell.size())) + cell) +
                               tdspeer::done(0x10, 0xC1, 1))});
    ASSERT_EQ(exec("select"), SQL_SUCCESS) << record(1);
    char buffer[64];
    SQLLEN ind = -7;
    if (bound) {
      ASSERT_EQ(tdsw::SQLBindCol(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &ind), SQL_SUCCESS);
      ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS_WITH_INFO) << record(1);
      // The fetch may not have the whole value at hand yet, so either answer is right; the size of
      // the buffer, or the bytes written to it, would not be.
      EXPECT_TRUE(ind == SQL_NO_TOTAL || ind == static_cast<SQLLEN>(utf8.size())) << ind;
      EXPECT_EQ(std::string(buffer), utf8.substr(0, strlen(buffer)));
    } else {
      ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS) << record(1);
      std::string joined;
      int exact = 0;
      // At 63 usable bytes a piece, 7000 bytes take at least 112 pieces, so the limit is far from
      // the normal end.
      for (int piece = 0; piece < 1000; ++piece) {
        const short rc = tdsw::SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &ind);
        if (rc == SQL_NO_DATA) break;
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << record(1);
        const SQLLEN rest = static_cast<SQLLEN>(utf8.size() - joined.size());
        if (ind != SQL_NO_TOTAL) {
          EXPECT_EQ(ind, rest) << "piece " << piece;
          ++exact;
        }
        joined += buffer;
      }
      EXPECT_EQ(joined, utf8);
      // Rules out a driver that answers SQL_NO_TOTAL for every piece: once the rest is at hand,
      // its exact length has to be given.
      EXPECT_GT(exact, 0);
    }
    EXPECT_EQ(tdsw::SQLFetch(stmt), SQL_NO_DATA);
    closeSocket();
  }
}
