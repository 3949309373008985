// Data at execution against the peer: values given in pieces into the
// literal of the request, the errors of the sequence, parameter sets, and
// long values of a 4.2 server written through text pointers.
#include <cstring>
#include <fstream>
#include <atomic>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "tdsattr.h"
#include "tdsdataexec.h"
#include "tdsexec.h"
#include "tdslogin.h"
#include "tdsnettest.h"
#include "tdsparam.h"
#include "tdsprepare.h"
#include "tdstextptr.h"
#include "tdstransact.h"

using namespace tdsw;
using tdspeer::Kind;

namespace {

// A DONE answer that carries a row count of 1. The tests that read SQLRowCount expect that 1 from
// it.
const tdspeer::Bytes kInserted = tdspeer::done(tdspeer::kDoneCount, 0xC3, 1);

// Two ways lead into a test. start70 takes scripted replies without a login, and login42 does a
// real login against the peer. The helpers then follow the ODBC sequence: exec answers
// SQL_NEED_DATA, paramData names the value asked for, put hands over its pieces, and a further
// paramData closes the value and either asks for the next one or finishes the statement.
class DataExecTest : public NetTest {
 protected:
  void TearDown() override {
    // Only login42 sets the flag, so the tests without a login leave the clean-up to the base
    // class. The statement is dropped before its connection closes, and the handle is cleared so
    // that no later step meets a freed statement.
    if (loggedIn) {
      if (stmt) tdsw::SQLFreeStmt(stmt, SQL_DROP);
      stmt = nullptr;
      CloseServerConnection(conn);
    }
    NetTest::TearDown();
  }
  // A real 4.2 login (the peer then reads 8-bit text), as a server of the
  // oldest generation.
  void login42(std::vector<tdspeer::Step> script, tdspeer::Options options) {
    // The data source section is what selects protocol 4.2. It is appended, so a test that logs in
    // several times adds the same section again.
    std::ofstream(home() + "/.odbc.ini", std::ios::app) << "[d42]\nTDS=4.2\n";
    setText(conn->dataSourceName, "d42");
    // The quote and the blank are deliberate: the markers take a part from the user name, and
    // InsertWithoutColumnsLearnsThemFromTheTable expects that part to arrive as "alicex".
    setText(conn->userName, "al'ice x");
    setText(conn->password, "secret");
    setText(conn->serverName, "srv");
    setText(conn->workstationId, "WS01");
    setText(conn->appName, "app");
    // The peer must exist before the address is set, because its port number becomes part of
    // networkAddress.
    peer = std::make_unique<tdspeer::Peer>(std::move(script), options);
    ASSERT_TRUE(peer->ok());
    setText(conn->networkAddress, "127.0.0.1," + std::to_string(peer->port()));
    // A failed ASSERT leaves only this helper, not the test that called it. That is why the
    // callers check HasFatalFailure directly after login42.
    ASSERT_GE(OpenServerConnection(conn, 5), 0) << messages(conn);
    // The text size the set-up batch leaves, so no option batch precedes the statements.
    conn->textSizeDefault = 0;
    // Set as soon as the connection is open and before the remaining assertions, so that TearDown
    // closes it even if one of those fails.
    loggedIn = true;
    // Shows that the section in .odbc.ini took effect; the 4.2 tests below would mean nothing
    // under another version.
    ASSERT_EQ(conn->tdsVersion, 0x42);
    UErrorCode status = U_ZERO_ERROR;
    // The login may already have opened a converter, so one is opened here only where the pointer
    // is still null.
    if (!conn->clientConverter) conn->clientConverter = ucnv_open("ISO-8859-1", &status);
    if (!conn->serverConverter) conn->serverConverter = ucnv_open("ISO-8859-1", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    // Puts these flag bits into a known state whatever the login answered. Bit 0x20 is outside the
    // mask; the tests that need it set it themselves after login42.
    conn->serverFlags &= ~0x1C008u;
    ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
    st = static_cast<StatementRecord*>(stmt);
  }
  // True while a connection opened by login42 is waiting to be closed. A test that closes the
  // connection itself must reset it, or TearDown would close it a second time.
  bool loggedIn = false;
  // The peer under 7.0, with the converters a login opens.
  void start70(std::vector<tdspeer::Step> script) {
    start(std::move(script));
    openConverters(conn);
  }
  // Widens the text one char to one unit, so the statement text must be ASCII. The vector must
  // hold count times sets entries, laid out set after set; nothing here checks its size.
  short exec(const std::string& text, const std::vector<ParamValue>& params, unsigned count, unsigned sets) {
    std::u16string w(text.begin(), text.end());
    return ExecDirectWithParams(stmt, reinterpret_cast<const uint16_t*>(w.c_str()), SQL_NTS, params.data(), count,
                                sets);
  }
  // The length is passed explicitly, so a piece may contain zero bytes, as the UTF-16 pieces do,
  // and an empty string becomes a piece of length 0 rather than a missing one.
  short put(const std::string& piece) {
    return tdsw::SQLPutData(stmt, const_cast<char*>(piece.data()), static_cast<SQLLEN>(piece.size()));
  }
  // Gives back two results: the token as the return value and the return code through rc. The
  // token starts as null, so a call that asks for no value does not show a token left from an
  // earlier one.
  SQLPOINTER paramData(short* rc) {
    SQLPOINTER token = nullptr;
    *rc = tdsw::SQLParamData(stmt, &token);
    return token;
  }
  // One VARCHAR value at execution in "insert t values (?)", executed and
  // asked for.
  void askOne(const std::string& sent, SQLSMALLINT sqlType = SQL_VARCHAR, SQLULEN size = 10) {
    // The reply is tied to the exact request text, so the caller states in advance what the
    // finished literal must look like. On return the value has been asked for and no piece has
    // been given, which is the point where the tests of put begin.
    start70({reply(sent, kInserted)});
    one = {charParam(sqlType, size, oneToken, &oneLength)};
    ASSERT_EQ(exec("insert t values (?)", one, 1, 1), SQL_NEED_DATA) << messages(stmt);
    short rc = 0;
    EXPECT_EQ(paramData(&rc), oneToken);
    ASSERT_EQ(rc, SQL_NEED_DATA);
  }
  // The parameter, its indicator and its token are members rather than locals of askOne, since the
  // statement is still waiting for its value when askOne returns. Several tests also execute a
  // second time with the same "one".
  SQLLEN oneLength = SQL_DATA_AT_EXEC;
  char oneToken[1] = {};
  std::vector<ParamValue> one;
  // The token is given in place of a data address. SQLParamData hands it back, so a test can tell
  // by its address which parameter is being asked for.
  static ParamValue charParam(SQLSMALLINT sqlType, SQLULEN size, const void* token, const SQLLEN* indicator) {
    return ParamValue{SQL_C_CHAR, sqlType, size, 0, token, 0, indicator, 0};
  }
};

// SQL_LEN_DATA_AT_EXEC(10) given 8 bytes: the literal is closed and the
// request goes out with SQLParamData.
TEST_F(DataExecTest, ShortValueClosesItsLiteral) {
  start70({reply("insert t values (1, 'abcd''efg')", kInserted)});
  int32_t one = 1;
  // In ODBC the macro turns a length into -100 minus that length, so 10 becomes -110. The plain 4
  // beside it marks a value that is already there and is not asked for.
  SQLLEN four = 4, later = SQL_LEN_DATA_AT_EXEC(10);
  char token[1];
  std::vector<ParamValue> params{{SQL_C_SLONG, SQL_INTEGER, 10, 0, &one, 0, &four, 0},
                                 charParam(SQL_VARCHAR, 10, token, &later)};
  ASSERT_EQ(exec("insert t values (?, ?)", params, 2, 1), SQL_NEED_DATA) << messages(stmt);
  // A literal is collected on the client, so the request cannot leave before its last value is
  // complete.
  EXPECT_TRUE(batches().empty());
  short rc = 0;
  EXPECT_EQ(paramData(&rc), token);
  ASSERT_EQ(rc, SQL_NEED_DATA);
  // The quote is the last character of its piece and must be doubled there, without waiting for
  // the next one. It counts once in the value: "abcd'" and "efg" make 8 characters, but 9 between
  // the quotes of the literal.
  EXPECT_EQ(put("abcd'"), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(put("efg"), SQL_SUCCESS) << messages(stmt);
  paramData(&rc);
  EXPECT_EQ(rc, SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(batches(), std::vector<std::string>{"insert t values (1, 'abcd''efg')"});
  SQLLEN count = 0;
  tdsw::SQLRowCount(stmt, &count);
  EXPECT_EQ(count, 1);
}

// A character split between two pieces of a statement's value is written
// whole into the literal; a value that ends inside a character fails before
// anything is sent.
TEST_F(DataExecTest, CharacterSplitBetweenPiecesOfALiteral) {
  using namespace std::string_literals;
  struct Case {
    const char* title;
    SQLSMALLINT cType, sqlType;
    // Handed over one by one, each with its own SQLPutData. The cuts lie inside a character on
    // purpose.
    std::vector<std::string> pieces;
    const char* sent;  // null: the value fails
  };
  // The surrogate case gives its units low byte first: 3D D8 is D83D and 00 DE is DE00, together
  // U+1F600, which is F0 9F 98 80 in UTF-8. The s suffix is needed because the last piece starts
  // with a zero byte, which would end a plain C string at once. A wide SQL type adds the N before
  // the literal.
  const Case cases[] = {
      {"UTF-8", SQL_C_CHAR, SQL_VARCHAR, {"caf\xC3", "\xA9"}, "insert t values ('caf\xC3\xA9')"},
      {"UTF-8, a piece inside the character", SQL_C_CHAR, SQL_WVARCHAR, {"\xE2", "\x82", "\xAC"},
       "insert t values (N'\xE2\x82\xAC')"},
      {"surrogate pair", SQL_C_WCHAR, SQL_WVARCHAR, {"\x3D\xD8"s, "\x00\xDE"s},
       "insert t values (N'\xF0\x9F\x98\x80')"},
      {"ends inside a character", SQL_C_CHAR, SQL_VARCHAR, {"ab\xC3"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // The converters are opened once, for the connection.
    if (&c == cases)
      start70({reply(c.sent ? c.sent : "", kInserted)});
    else
      start({reply(c.sent ? c.sent : "", kInserted)});
    ParamValue value = charParam(c.sqlType, 10, oneToken, &oneLength);
    // charParam fixes the C type to SQL_C_CHAR, so the wide case has to replace it here.
    value.cType = c.cType;
    ASSERT_EQ(exec("insert t values (?)", {value}, 1, 1), SQL_NEED_DATA) << messages(stmt);
    short rc = 0;
    paramData(&rc);
    ASSERT_EQ(rc, SQL_NEED_DATA);
    // Even a piece that stops inside a character succeeds, since the rest may still follow. The
    // failing case therefore shows its error only when the next SQLParamData closes the value.
    for (const std::string& p : c.pieces) ASSERT_EQ(put(p), SQL_SUCCESS) << messages(stmt);
    paramData(&rc);
    if (c.sent) {
      EXPECT_EQ(rc, SQL_SUCCESS) << messages(stmt);
      EXPECT_EQ(batches(), std::vector<std::string>{c.sent});
    } else {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(st->head.firstDiagnostic ? st->head.firstDiagnostic->messageId : 0, 20205);
      EXPECT_TRUE(batches().empty());
    }
    // The next round calls start for a new peer on the same connection record, so the socket of
    // this round is closed first.
    closeSocket();
  }
}

// A prepared statement asks for its value when it runs.
TEST_F(DataExecTest, PreparedStatementAsksWhenItRuns) {
  start70({reply("insert t values ('abc')", kInserted)});
  SQLLEN later = SQL_DATA_AT_EXEC;
  char token[1];
  std::vector<ParamValue> params{charParam(SQL_VARCHAR, 10, token, &later)};
  std::u16string text = u"insert t values (?)";
  ASSERT_TRUE(SQL_SUCCEEDED(PrepareWithParams(stmt, reinterpret_cast<const uint16_t*>(text.c_str()), SQL_NTS,
                                              params.data(), 1)))
      << messages(stmt);
  // Preparing does not ask for the value. The sequence starts here, with the parameters handed
  // over again.
  ASSERT_EQ(ExecuteWithParams(stmt, params.data(), 1, 1), SQL_NEED_DATA) << messages(stmt);
  short rc = 0;
  EXPECT_EQ(paramData(&rc), token);
  ASSERT_EQ(put("abc"), SQL_SUCCESS) << messages(stmt);
  paramData(&rc);
  EXPECT_EQ(rc, SQL_SUCCESS) << messages(stmt);
  // Looks at the last batch alone, so the test does not depend on whether preparing sent something
  // of its own.
  EXPECT_EQ(batches().back(), "insert t values ('abc')");
}

// SQLParamData twice without a piece: 20162, and the statement executes
// again as new.
TEST_F(DataExecTest, AskedValueWithoutPieceFailsAndLeavesTheStatementReady) {
  askOne("insert t values ('x')");
  if (HasFatalFailure()) return;
  short rc = 0;
  // The value was asked for by askOne and no piece came, so this call cannot close it. The error
  // also ends the sequence, which is why the put below is refused as well.
  paramData(&rc);
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(messages(stmt), "20162");
  EXPECT_EQ(put("x"), SQL_ERROR);
  // The scripted reply is still unused, because the failed run sent nothing. The single batch
  // compared at the end confirms that.
  ASSERT_EQ(exec("insert t values (?)", one, 1, 1), SQL_NEED_DATA) << messages(stmt);
  paramData(&rc);
  EXPECT_EQ(put("x"), SQL_SUCCESS);
  paramData(&rc);
  EXPECT_EQ(rc, SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(batches(), std::vector<std::string>{"insert t values ('x')"});
}

// The errors of pieces: each flushes the request, nothing is sent.
struct PieceCase {
  // Also becomes the name of the generated test, so it may hold only letters and digits.
  const char* name;
  SQLSMALLINT sqlType;
  SQLULEN size;
  SQLLEN first;  // the first piece's length (its bytes: "ab")
  std::string second;
  // Kept apart from the string because it may be an indicator such as SQL_DEFAULT_PARAM, or a
  // negative number that is no length at all.
  SQLLEN secondLength;
  short secondRc;
  // The message numbers expected after the second piece; empty when the piece is accepted.
  std::string messages;
  std::string sent;  // the request after SQLParamData ("" none)
};
// googletest prints a parameter through this operator, so a failure shows the name of the case
// instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const PieceCase& c) { return os << c.name; }

class PieceTest : public DataExecTest, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(PieceTest, ChecksThePiece) {
  const PieceCase& c = GetParam();
  // A case without a request still needs a text for the script. No request may arrive in that
  // case, and the empty batch list below checks it.
  askOne(c.sent.empty() ? "never" : c.sent, c.sqlType, c.size);
  if (HasFatalFailure()) return;
  short rc = 0;
  // The bytes are the same in all cases; the length decides. With SQL_NULL_DATA the piece is a
  // NULL and "ab" does not count.
  EXPECT_EQ(tdsw::SQLPutData(stmt, const_cast<char*>("ab"), c.first), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(tdsw::SQLPutData(stmt, const_cast<char*>(c.second.data()), c.secondLength), c.secondRc);
  EXPECT_EQ(messages(stmt), c.messages);
  if (c.secondRc == SQL_SUCCESS) {
    paramData(&rc);
    EXPECT_EQ(rc, SQL_SUCCESS) << messages(stmt);
    EXPECT_EQ(batches(), std::vector<std::string>{c.sent});
  } else {
    // A refused piece ends the sequence, so closing the value fails too instead of sending what
    // was collected before it.
    paramData(&rc);
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_TRUE(batches().empty());
  }
}

// The CHAR(5) cases show the rule for excess. "ab" and "cdefg" make 7 characters, and the two
// beyond the fifth are data, so 20122 results. "ab" and "c    " also make 7, but the last two are
// blanks and are dropped, leaving 'abc  '. After a NULL no further piece is accepted, not even an
// empty one, and SQL_DEFAULT_PARAM is refused once a piece has been given.
INSTANTIATE_TEST_SUITE_P(
    Pieces, PieceTest,
    ::testing::Values(
        PieceCase{"NullThenPiece", SQL_VARCHAR, 10, SQL_NULL_DATA, "c", 1, SQL_ERROR, "20192", ""},
        PieceCase{"TooLongForChar5", SQL_CHAR, 5, 2, "cdefg", 5, SQL_ERROR, "20122", ""},
        PieceCase{"BlanksBeyondChar5Dropped", SQL_CHAR, 5, 2, "c    ", 5, SQL_SUCCESS, "",
                  "insert t values ('abc  ')"},
        PieceCase{"NullAlone", SQL_VARCHAR, 10, SQL_NULL_DATA, "", 0, SQL_ERROR, "20192", ""},
        PieceCase{"DefaultOutsideCall", SQL_VARCHAR, 10, 2, "", SQL_DEFAULT_PARAM, SQL_ERROR, "20192", ""},
        PieceCase{"NegativeLength", SQL_VARCHAR, 10, 2, "c", -7, SQL_ERROR, "20165", ""}),
    [](const ::testing::TestParamInfo<PieceCase>& i) { return std::string(i.param.name); });

// A NULL value alone is written as NULL; the default only in a call.
TEST_F(DataExecTest, NullAndDefaultAsTheWholeValue) {
  askOne("insert t values (NULL)");
  if (HasFatalFailure()) return;
  short rc = 0;
  // As the first piece the default gives 20116, since an insert is no call. Behind another piece
  // it gives 20192, as the case DefaultOutsideCall shows.
  EXPECT_EQ(tdsw::SQLPutData(stmt, nullptr, SQL_DEFAULT_PARAM), SQL_ERROR);
  EXPECT_EQ(messages(stmt), "20116");
  // The error above closed the sequence, so the value must be asked for again from the start. The
  // scripted reply for the NULL is still waiting.
  ASSERT_EQ(exec("insert t values (?)", one, 1, 1), SQL_NEED_DATA);
  paramData(&rc);
  EXPECT_EQ(tdsw::SQLPutData(stmt, nullptr, SQL_NULL_DATA), SQL_SUCCESS) << messages(stmt);
  paramData(&rc);
  EXPECT_EQ(rc, SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(batches(), std::vector<std::string>{"insert t values (NULL)"});
}

// In a procedure call a value at execution may take its default.
TEST_F(DataExecTest, CallParameterTakesItsDefaultAtExecution) {
  // No reply is scripted for the call, so the check after SQLParamData accepts SQL_NO_DATA as well
  // as success. What matters is the text of the request.
  start70({});
  SQLLEN later = SQL_DATA_AT_EXEC, four = 4;
  int32_t one = 1;
  char token[1];
  std::vector<ParamValue> params{{SQL_C_SLONG, SQL_INTEGER, 10, 0, &one, 0, &four, 0},
                                 charParam(SQL_VARCHAR, 10, token, &later)};
  ASSERT_EQ(exec("{call p(?, ?)}", params, 2, 1), SQL_NEED_DATA) << messages(stmt);
  short rc = 0;
  EXPECT_EQ(paramData(&rc), token);
  EXPECT_EQ(tdsw::SQLPutData(stmt, nullptr, SQL_DEFAULT_PARAM), SQL_SUCCESS) << messages(stmt);
  paramData(&rc);
  EXPECT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << messages(stmt);
  ASSERT_EQ(batches().size(), 1u);
  // The default goes out as a bare keyword, without quotes, in the place where a literal would
  // stand.
  EXPECT_EQ(batches()[0], " EXEC p 1,DEFAULT  ");
}

// Two parameter sets: every value of set 1, then of set 2, then the one
// request.
TEST_F(DataExecTest, TwoParameterSetsAskEveryValueBeforeTheRequest) {
  start70({reply("insert t values ('a1', 5, 'b1') insert t values ('a2', 6, 'b2')", tdspeer::done())});
  SQLLEN later = SQL_DATA_AT_EXEC, four = 4;
  // Four separate addresses, so that the order in which the values are asked for can be compared
  // exactly.
  char tokens[4];
  int32_t five = 5, six = 6;
  // Set after set: entries 0 to 2 belong to the first set, entries 3 to 5 to the second. The
  // integers 5 and 6 have a plain length, so four of the six values are asked for.
  std::vector<ParamValue> params{charParam(SQL_VARCHAR, 10, &tokens[0], &later),
                                 {SQL_C_SLONG, SQL_INTEGER, 10, 0, &five, 0, &four, 0},
                                 charParam(SQL_VARCHAR, 10, &tokens[1], &later),
                                 charParam(SQL_VARCHAR, 10, &tokens[2], &later),
                                 {SQL_C_SLONG, SQL_INTEGER, 10, 0, &six, 0, &four, 0},
                                 charParam(SQL_VARCHAR, 10, &tokens[3], &later)};
  ASSERT_EQ(exec("insert t values (?, ?, ?)", params, 3, 2), SQL_NEED_DATA) << messages(stmt);
  const char* values[] = {"a1", "b1", "a2", "b2"};
  std::vector<void*> asked;
  short rc = 0;
  for (const char* v : values) {
    asked.push_back(paramData(&rc));
    ASSERT_EQ(rc, SQL_NEED_DATA) << messages(stmt);
    // Checked before every value, also those of the second set: the first set does not go out by
    // itself when it is complete.
    EXPECT_TRUE(batches().empty());
    ASSERT_EQ(put(v), SQL_SUCCESS) << messages(stmt);
  }
  paramData(&rc);
  EXPECT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << messages(stmt);
  EXPECT_EQ(asked, (std::vector<void*>{&tokens[0], &tokens[1], &tokens[2], &tokens[3]}));
  EXPECT_EQ(batches(), std::vector<std::string>{"insert t values ('a1', 5, 'b1') insert t values ('a2', 6, 'b2')"});
}

// The piece checks by C and SQL type.
struct LengthCase {
  const char* name;
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  SQLULEN size;
  // The count reached by earlier pieces, in the measure of the column and not of the application's
  // buffer.
  int32_t doneBefore;
  std::string piece;
  // The message number expected, or 0 when the piece is accepted. The two fields after it count
  // only in that case.
  uint16_t id;
  // What remains of the piece, in bytes of the application's buffer, after excess blanks or zeros
  // are cut.
  SQLLEN cutTo;
  int32_t doneAfter;
};
std::ostream& operator<<(std::ostream& os, const LengthCase& c) { return os << c.name; }
// Built on TdsTest, since the check is a plain function call that needs no peer.
class LengthTest : public TdsTest, public ::testing::WithParamInterface<LengthCase> {};

// Writes each ASCII character as its UTF-16 unit, low byte first: "ab" becomes 61 00 62 00.
std::string wide(const std::string& s) {
  std::string out;
  for (char ch : s) out += std::string(1, ch) + std::string(1, '\0');
  return out;
}

TEST_P(LengthTest, CutsAndCounts) {
  const LengthCase& c = GetParam();
  conn->tdsVersion = 0x70;
  ParamValue v{c.cType, c.sqlType, c.size, 0, nullptr, 0, nullptr, 0};
  SQLLEN n = static_cast<SQLLEN>(c.piece.size());
  int32_t done = c.doneBefore;
  // n and done go in as the piece's length and the count so far, and come back changed. After a
  // refusal their values are not compared, so the zeros in those cases say nothing.
  EXPECT_EQ(ValidataPutDataLength(conn, v, c.piece.data(), &n, &done), c.id);
  if (c.id == 0) {
    EXPECT_EQ(n, c.cutTo);
    EXPECT_EQ(done, c.doneAfter);
  }
}

// The two results use different measures. "abc" for a wide column of 4 characters stays 3 bytes
// long, while the count goes from 2 to 2 + 3 * 2 = 8, the column's full size in bytes. "ABCD00"
// for BINARY(2) keeps 4 digits, which count as 2 bytes; the 00 behind them may be dropped, but 01
// may not. Five bytes of wide text are rounded down to the 4 that form whole units.
INSTANTIATE_TEST_SUITE_P(
    Lengths, LengthTest,
    ::testing::Values(LengthCase{"CharFits", SQL_C_CHAR, SQL_VARCHAR, 5, 0, "abc", 0, 3, 3},
                      LengthCase{"CharBlanksCut", SQL_C_CHAR, SQL_CHAR, 5, 2, "c    ", 0, 3, 5},
                      LengthCase{"CharDataCut", SQL_C_CHAR, SQL_CHAR, 5, 2, "cdefg", 20122, 0, 0},
                      LengthCase{"CharToWideCountsBytes", SQL_C_CHAR, SQL_WVARCHAR, 4, 2, "abc", 0, 3, 8},
                      LengthCase{"HexDigitsToBinary", SQL_C_CHAR, SQL_BINARY, 2, 0, "ABCD00", 0, 4, 2},
                      LengthCase{"HexDataBeyondBinary", SQL_C_CHAR, SQL_BINARY, 2, 0, "ABCD01", 20122, 0, 0},
                      LengthCase{"WideUnitsRoundedDown", SQL_C_WCHAR, SQL_WVARCHAR, 10, 0, wide("ab") + "x", 0, 4, 4},
                      LengthCase{"WideBlanksCut", SQL_C_WCHAR, SQL_VARCHAR, 2, 0, wide("ab  "), 0, 4, 2},
                      LengthCase{"BinaryZerosCut", SQL_C_BINARY, SQL_BINARY, 2, 0, std::string("\x01\x02\0\0", 4), 0, 2, 2},
                      LengthCase{"BinaryDataCut", SQL_C_BINARY, SQL_BINARY, 2, 0, "\x01\x02\x03", 20122, 0, 0},
                      LengthCase{"IntegerNotInPieces", SQL_C_SLONG, SQL_INTEGER, 10, 0, "1234", 20184, 0, 0}),
    [](const ::testing::TestParamInfo<LengthCase>& i) { return std::string(i.param.name); });

// ---- text pointers, 4.2 ----

tdspeer::Options textOptions(unsigned rows = 1) {
  // Makes the peer answer pointer queries; rows is the number of rows the statement is to find.
  // The tests use 0 for an update without a match and 3 for one that must copy the text to further
  // rows.
  tdspeer::Options o;
  o.textPointers = true;
  o.textPointerRows = rows;
  return o;
}

// Upper case with two digits per byte, as the driver writes pointers into its commands. The loop
// variable is unsigned, so the shift gives an index from 0 to 15 for bytes above 7F as well.
std::string hexOf(const tdspeer::Bytes& b) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : b) out += std::string(1, d[ch >> 4]) + d[ch & 0xF];
  return out;
}

// The marker of an insert's batch: what stands between the values' "(1, "
// and ")".
std::string binaryMarkerOf(const std::string& batch) {
  // Takes the first "0x" in the batch, so it suits only statements with no other binary literal
  // before the marker. Without one it gives an empty string, which the caller catches by asserting
  // a length above 2.
  size_t at = batch.find("0x");
  if (at == std::string::npos) return "";
  size_t end = batch.find_first_of(") ", at);
  return batch.substr(at, end - at);
}

// A 1 MB image at execution: the insert with the binary marker and the
// pointer query in one batch, the value written through the pointer as
// bulk data.
TEST_F(DataExecTest, MegabyteImageGoesThroughItsTextPointer) {
  login42({}, textOptions());
  if (HasFatalFailure()) return;
  const size_t size = 1u << 20;
  std::string image(size, '\0');
  // The factor 7 is odd, so the pattern runs through all 256 byte values, zero included. A
  // conversion or a stop at a zero byte would show up.
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<char>(i * 7 + 3);
  int32_t one = 1;
  SQLLEN four = 4, later = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(size));
  char token[1];
  std::vector<ParamValue> params{{SQL_C_SLONG, SQL_INTEGER, 10, 0, &one, 0, &four, 0},
                                 {SQL_C_BINARY, SQL_LONGVARBINARY, 0x7FFFFFFF, 0, token, 0, &later, 0}};
  // Unlike the literal tests, this one sends a batch before any value is given: the row must exist
  // before its text pointer can be asked for.
  ASSERT_EQ(exec("insert into t (a, img) values (?, ?)", params, 2, 1), SQL_NEED_DATA) << messages(stmt);
  std::vector<std::string> sent = batches();
  ASSERT_EQ(sent.size(), 1u);
  const std::string marker = binaryMarkerOf(sent[0]);
  ASSERT_GT(marker.size(), 2u);
  EXPECT_EQ(marker.substr(2).find('0'), std::string::npos) << marker;
  // The marker stands in for the image in the new row, and the LIKE behind the insert finds that
  // row again by it.
  EXPECT_EQ(sent[0], "insert into t (a, img) values (1, " + marker + ") SELECT TEXTPTR(img) FROM t WHERE img LIKE " +
                         marker + " ");
  short rc = 0;
  EXPECT_EQ(paramData(&rc), token);
  ASSERT_EQ(rc, SQL_NEED_DATA) << messages(stmt);
  for (size_t at = 0; at < size; at += 256 * 1024)
    ASSERT_EQ(tdsw::SQLPutData(stmt, &image[at], 256 * 1024), SQL_SUCCESS) << messages(stmt);
  paramData(&rc);
  EXPECT_EQ(rc, SQL_SUCCESS) << messages(stmt);
  sent = batches();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], "UPDATETEXT BULK t.img 0x" + hexOf(tdspeer::textPointer(1, 1)) + " NULL 0 WITH LOG");
  std::vector<tdspeer::Request> bulk = peer->requests(Kind::Bulk);
  ASSERT_EQ(bulk.size(), 1u);
  // The four pieces of 256 KB travel as one bulk message: 4 bytes for the length and 1048576 bytes
  // of data, 1048580 together. The length in front is possible because the total was declared.
  EXPECT_EQ(bulk[0].payload.size(), 4 + size);
  EXPECT_EQ(bulk[0].payload.substr(0, 4), tdspeer::le32(static_cast<uint32_t>(size)));
  // Compared with EXPECT_TRUE so that a difference does not print a megabyte of binary data.
  EXPECT_TRUE(bulk[0].payload.substr(4) == image);
  SQLLEN count = 0;
  tdsw::SQLRowCount(stmt, &count);
  // The count is that of the insert; the pointer query and the text command after it must not
  // replace it.
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(peer->errors().empty());
}

// An update of three rows under 4.2: the value goes through the first
// row's pointer, and each further row's text is set to the first's.
TEST_F(DataExecTest, SeveralRowsTakeTheFirstRowsText) {
  login42({}, textOptions(3));
  if (HasFatalFailure()) return;
  const std::string value(100000, 'd');
  SQLLEN later = SQL_LEN_DATA_AT_EXEC(100000);
  char token[1];
  std::vector<ParamValue> params{{SQL_C_CHAR, SQL_LONGVARCHAR, 0x7FFFFFFF, 0, token, 0, &later, 0}};
  ASSERT_EQ(exec("update t set doc = ? where k > 0", params, 1, 1), SQL_NEED_DATA) << messages(stmt);
  short rc = 0;
  EXPECT_EQ(paramData(&rc), token);
  ASSERT_EQ(rc, SQL_NEED_DATA) << messages(stmt);
  ASSERT_EQ(put(value), SQL_SUCCESS) << messages(stmt);
  paramData(&rc);
  EXPECT_EQ(rc, SQL_SUCCESS) << messages(stmt);
  std::vector<std::string> sent = batches();
  // The rewritten update with its pointer query, the bulk command for row 1, and one copy command
  // each for rows 2 and 3.
  ASSERT_EQ(sent.size(), 4u);
  const std::string first = hexOf(tdspeer::textPointer(1, 1));
  EXPECT_EQ(sent[1], "UPDATETEXT BULK t.doc 0x" + first + " NULL 0 WITH LOG");
  // The batch index equals the row number here. Offset 0 with a NULL length replaces the whole
  // text of the row, and the second table, column and pointer name the source. The value itself
  // thus crosses the network once.
  for (unsigned row = 2; row <= 3; ++row)
    EXPECT_EQ(sent[row], "UPDATETEXT t.doc 0x" + hexOf(tdspeer::textPointer(row, 1)) + " 0 NULL WITH LOG t.doc 0x" +
                             first);
  std::vector<tdspeer::Request> bulk = peer->requests(Kind::Bulk);
  ASSERT_EQ(bulk.size(), 1u);
  EXPECT_TRUE(bulk[0].payload == tdspeer::le32(100000) + value);
  EXPECT_TRUE(peer->errors().empty());
}

// Through text pointers a value of unknown total goes piece by piece, each
// behind its own command; a NULL writes no bytes.
TEST_F(DataExecTest, TextPointerPiecesOfUnknownTotalAndNull) {
  login42({}, textOptions());
  if (HasFatalFailure()) return;
  // Set in the tests here that send a value of unknown total through a text pointer. login42
  // leaves the bit as the login set it.
  conn->serverFlags |= 0x20;
  SQLLEN unknown = SQL_DATA_AT_EXEC, declared = SQL_LEN_DATA_AT_EXEC(100000);
  char tokens[2];
  std::vector<ParamValue> params{{SQL_C_CHAR, SQL_LONGVARCHAR, 0x7FFFFFFF, 0, &tokens[0], 0, &unknown, 0},
                                 {SQL_C_BINARY, SQL_LONGVARBINARY, 0x7FFFFFFF, 0, &tokens[1], 0, &declared, 0}};
  ASSERT_EQ(exec("insert t (doc, img) values (?, ?)", params, 2, 1), SQL_NEED_DATA) << messages(stmt);
  short rc = 0;
  EXPECT_EQ(paramData(&rc), &tokens[0]);
  ASSERT_EQ(put("first "), SQL_SUCCESS) << messages(stmt);
  ASSERT_EQ(put("second"), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(paramData(&rc), &tokens[1]);
  ASSERT_EQ(rc, SQL_NEED_DATA) << messages(stmt);
  // The total of 100000 was declared, but a NULL is not measured against it, so no error for a
  // short value follows.
  ASSERT_EQ(tdsw::SQLPutData(stmt, nullptr, SQL_NULL_DATA), SQL_SUCCESS) << messages(stmt);
  paramData(&rc);
  EXPECT_EQ(rc, SQL_SUCCESS) << messages(stmt);
  std::vector<std::string> sent = batches();
  ASSERT_EQ(sent.size(), 4u);
  const std::string doc = "UPDATETEXT BULK t.doc 0x" + hexOf(tdspeer::textPointer(1, 1)) + " NULL 0 WITH LOG";
  // Both pieces use the same command: with a NULL offset UPDATETEXT appends, so the second piece
  // lands behind the first.
  EXPECT_EQ(sent[1], doc);
  EXPECT_EQ(sent[2], doc);
  EXPECT_EQ(sent[3], "UPDATETEXT BULK t.img 0x" + hexOf(tdspeer::textPointer(1, 2)) + " NULL 0 WITH LOG");
  std::vector<tdspeer::Request> bulk = peer->requests(Kind::Bulk);
  ASSERT_EQ(bulk.size(), 3u);
  EXPECT_EQ(bulk[0].payload, tdspeer::le32(6) + "first ");
  EXPECT_EQ(bulk[1].payload, tdspeer::le32(6) + "second");
  // The NULL still needs a bulk message, because its command has been sent. That message is a
  // length of 0 with no data.
  EXPECT_EQ(bulk[2].payload, tdspeer::le32(0));
}

// Bulk data is in the column's form: wide text in the server's character
// set, hexadecimal text as its bytes.
TEST_F(DataExecTest, TextPointerPiecesAreConvertedToTheColumnsForm) {
  login42({}, textOptions());
  if (HasFatalFailure()) return;
  conn->serverFlags |= 0x20;
  SQLLEN unknown = SQL_DATA_AT_EXEC;
  char tokens[2];
  std::vector<ParamValue> params{{SQL_C_WCHAR, SQL_LONGVARCHAR, 0x7FFFFFFF, 0, &tokens[0], 0, &unknown, 0},
                                 {SQL_C_CHAR, SQL_LONGVARBINARY, 0x7FFFFFFF, 0, &tokens[1], 0, &unknown, 0}};
  ASSERT_EQ(exec("insert t (doc, img) values (?, ?)", params, 2, 1), SQL_NEED_DATA) << messages(stmt);
  short rc = 0;
  paramData(&rc);
  std::u16string cafe = u"caf\u00e9";
  // The 8 is in bytes: four UTF-16 units. In the server's ISO-8859-1 they become 4 bytes, and that
  // is the length the bulk message must carry.
  ASSERT_EQ(tdsw::SQLPutData(stmt, const_cast<char16_t*>(cafe.data()), 8), SQL_SUCCESS) << messages(stmt);
  paramData(&rc);
  // Six hexadecimal digits make three bytes, so the length in front of the data is 3.
  ASSERT_EQ(put("0A0BFF"), SQL_SUCCESS) << messages(stmt);
  paramData(&rc);
  EXPECT_EQ(rc, SQL_SUCCESS) << messages(stmt);
  std::vector<tdspeer::Request> bulk = peer->requests(Kind::Bulk);
  ASSERT_EQ(bulk.size(), 2u);
  EXPECT_EQ(bulk[0].payload, tdspeer::le32(4) + "caf\xE9");
  EXPECT_EQ(bulk[1].payload, tdspeer::le32(3) + "\x0A\x0B\xFF");
}

// Less than the declared total through a text pointer: 20129.
TEST_F(DataExecTest, TextPointerValueShortOfItsTotal) {
  login42({}, textOptions());
  if (HasFatalFailure()) return;
  SQLLEN later = SQL_LEN_DATA_AT_EXEC(100000);
  char token[1];
  std::vector<ParamValue> params{{SQL_C_CHAR, SQL_LONGVARCHAR, 0x7FFFFFFF, 0, token, 0, &later, 0}};
  ASSERT_EQ(exec("insert t (doc) values (?)", params, 1, 1), SQL_NEED_DATA) << messages(stmt);
  short rc = 0;
  paramData(&rc);
  // Eight bytes of the 100000 declared. The piece itself is accepted, since more could follow; the
  // shortage shows when the value is closed.
  EXPECT_EQ(put("12345678"), SQL_SUCCESS) << messages(stmt);
  paramData(&rc);
  EXPECT_EQ(rc, SQL_ERROR);
  // Compares the first message number alone, so further messages behind it do not matter.
  EXPECT_EQ(messages(stmt).substr(0, 5), "20129");
  EXPECT_TRUE(peer->requests(Kind::Bulk).empty());
}

// Under 4.2 the text command of a value was answered, so the server waits
// for its bulk data; when the value then fails short of its total, an
// attention ends that message, the value's error is posted, and the
// connection serves the next statement.
TEST_F(DataExecTest, FailedTextPointerValueEndsTheAwaitedBulkWithAnAttention) {
  login42({}, textOptions());
  if (HasFatalFailure()) return;
  SQLLEN declared = SQL_LEN_DATA_AT_EXEC(100000);
  char token[1];
  std::vector<ParamValue> params{{SQL_C_CHAR, SQL_LONGVARCHAR, 0x7FFFFFFF, 0, token, 0, &declared, 0}};
  ASSERT_EQ(exec("insert t (doc) values (?)", params, 1, 1), SQL_NEED_DATA) << messages(stmt);
  short rc = 0;
  paramData(&rc);
  ASSERT_EQ(put("12345678"), SQL_SUCCESS) << messages(stmt);
  // Taken after the first piece, when the text command has already gone out. The comparison below
  // then shows that the failing call sends no further batch.
  const size_t commands = batches().size();
  paramData(&rc);
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(messages(stmt).substr(0, 5), "20129");
  EXPECT_EQ(peer->attentions().size(), 1u);
  EXPECT_EQ(batches().size(), commands);
  EXPECT_TRUE(peer->requests(Kind::Bulk).empty());
  // While a statement owns the connection, others cannot use it. The failed value must give it up,
  // or the select that follows could not run.
  EXPECT_EQ(conn->busyOwner, nullptr);
  EXPECT_TRUE(SQL_SUCCEEDED(tdsw::SQLExecDirectWide(stmt, reinterpret_cast<const uint16_t*>(u"select 1"), SQL_NTS)))
      << messages(stmt);
  EXPECT_EQ(batches().back(), "select 1");
  EXPECT_TRUE(peer->errors().empty());
}

// Statements that stay as written: a value below the threshold, a
// positioned update.
TEST_F(DataExecTest, SmallValuesAndPositionedUpdatesAreNotRewritten) {
  login42({}, textOptions());
  if (HasFatalFailure()) return;
  std::string value(10000, 'v');
  SQLLEN later = SQL_LEN_DATA_AT_EXEC(10000);
  char token[1];
  std::vector<ParamValue> params{{SQL_C_CHAR, SQL_LONGVARCHAR, 0x7FFFFFFF, 0, token, 0, &later, 0}};
  ASSERT_EQ(exec("insert t (doc) values (?)", params, 1, 1), SQL_NEED_DATA) << messages(stmt);
  // Nothing sent yet means that the value takes the path of the literal; a rewritten statement
  // would have sent its batch by now.
  EXPECT_TRUE(batches().empty());
  short rc = 0;
  paramData(&rc);
  ASSERT_EQ(put(value), SQL_SUCCESS) << messages(stmt);
  paramData(&rc);
  EXPECT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << messages(stmt);
  ASSERT_EQ(batches().size(), 1u);
  EXPECT_EQ(batches()[0], "insert t (doc) values ('" + value + "')");
  // The parameter holds the address of this variable, so changing it is enough to declare a new
  // total. 100000 is large enough for rewriting in the other tests, which leaves the positioned
  // update as the reason it does not happen here.
  later = SQL_LEN_DATA_AT_EXEC(100000);
  ASSERT_EQ(exec("update t set doc = ? where current of c1", params, 1, 1), SQL_NEED_DATA) << messages(stmt);
  EXPECT_EQ(batches().size(), 1u);
  paramData(&rc);
  ASSERT_EQ(put("x"), SQL_SUCCESS);
  paramData(&rc);
  ASSERT_EQ(batches().size(), 2u);
  // One character of the 100000 declared is enough here. The check for a short value that gives
  // 20129 belongs to text pointers, not to literals.
  EXPECT_EQ(batches()[1], "update t set doc = 'x' where current of c1");
  EXPECT_TRUE(peer->requests(Kind::Bulk).empty());
}

// An insert without a column list learns the columns from the table.
TEST_F(DataExecTest, InsertWithoutColumnsLearnsThemFromTheTable) {
  tdspeer::Column id{"id", tdspeer::Type::Int4};
  tdspeer::Column doc{"doc", tdspeer::Type::VarChar, 20};
  // The condition 1=2 matches no row, so the answer holds the column descriptions alone. The
  // driver needs them to know that the second value belongs to doc.
  login42({reply(" SELECT * from t where 1=2", tdspeer::columns({id, doc}, tdspeer::kTds42) + tdspeer::done())},
          textOptions());
  if (HasFatalFailure()) return;
  int32_t one = 1;
  SQLLEN four = 4, later = SQL_LEN_DATA_AT_EXEC(100000);
  char token[1];
  std::vector<ParamValue> params{{SQL_C_SLONG, SQL_INTEGER, 10, 0, &one, 0, &four, 0},
                                 {SQL_C_CHAR, SQL_LONGVARCHAR, 0x7FFFFFFF, 0, token, 0, &later, 0}};
  ASSERT_EQ(exec("insert t values (?, ?)", params, 2, 1), SQL_NEED_DATA) << messages(stmt);
  std::vector<std::string> sent = batches();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], " SELECT * from t where 1=2");
  // The character marker is cut out with both of its quotes, so it can be put into the expected
  // text unchanged.
  size_t quote = sent[1].find('\'');
  ASSERT_NE(quote, std::string::npos);
  const std::string marker = sent[1].substr(quote, sent[1].find('\'', quote + 1) - quote + 1);
  // The user name's part holds only identifier characters.
  EXPECT_EQ(marker.substr(marker.size() - 7), "alicex'") << marker;
  EXPECT_EQ(sent[1], "insert t values (1, " + marker + ") SELECT TEXTPTR(doc) FROM t WHERE doc LIKE " + marker + " ");
}

// An update that matches no row: SQL_NO_DATA, no pointer to write through.
TEST_F(DataExecTest, UpdateMatchingNoRowAnswersNoData) {
  login42({}, textOptions(0));
  if (HasFatalFailure()) return;
  int32_t seven = 7;
  SQLLEN four = 4, later = SQL_LEN_DATA_AT_EXEC(100000);
  char token[1];
  std::vector<ParamValue> params{{SQL_C_CHAR, SQL_LONGVARCHAR, 0x7FFFFFFF, 0, token, 0, &later, 0},
                                 {SQL_C_SLONG, SQL_INTEGER, 10, 0, &seven, 0, &four, 0}};
  // The answer comes from the execution itself, with no value asked for: without a row there is no
  // pointer to write through. The piece offered below is refused for that reason.
  EXPECT_EQ(exec("update t set doc = ?, n = 1 where id = ?", params, 2, 1), SQL_NO_DATA) << messages(stmt);
  std::vector<std::string> sent = batches();
  ASSERT_EQ(sent.size(), 1u);
  size_t quote = sent[0].find('\'');
  ASSERT_NE(quote, std::string::npos);
  const std::string marker = sent[0].substr(quote, sent[0].find('\'', quote + 1) - quote + 1);
  // In an update the pointer query runs first, with the statement's own WHERE clause, so the bound
  // value 7 must be written into both places.
  EXPECT_EQ(sent[0], " SELECT TEXTPTR(doc) FROM t where id = 7 update t set doc = " + marker + ",n = 1 where id = 7");
  EXPECT_EQ(tdsw::SQLPutData(stmt, const_cast<char*>("x"), 1), SQL_ERROR);
  EXPECT_TRUE(peer->requests(Kind::Bulk).empty());
}

// An update of rows whose text column was NULL: their pointers exist only
// after it, so the pointer query with the marker runs behind it.
TEST_F(DataExecTest, UpdateOfNullColumnsAsksThePointersAgain) {
  tdspeer::Options o = textOptions();
  o.textNullBeforeUpdate = true;
  login42({}, o);
  if (HasFatalFailure()) return;
  SQLLEN later = SQL_LEN_DATA_AT_EXEC(100000);
  char token[1];
  std::vector<ParamValue> params{{SQL_C_CHAR, SQL_LONGVARCHAR, 0x7FFFFFFF, 0, token, 0, &later, 0}};
  ASSERT_EQ(exec("update t set doc = ? where id = 7", params, 1, 1), SQL_NEED_DATA) << messages(stmt);
  std::vector<std::string> sent = batches();
  // The query in the first batch found no pointers because the columns were NULL. The update has
  // since put the marker there, so the second batch can look for the rows by it.
  ASSERT_EQ(sent.size(), 2u);
  size_t quote = sent[0].find('\'');
  ASSERT_NE(quote, std::string::npos);
  const std::string marker = sent[0].substr(quote, sent[0].find('\'', quote + 1) - quote + 1);
  EXPECT_EQ(sent[1], " SELECT TEXTPTR(doc) FROM t WHERE doc LIKE " + marker + " ");
  short rc = 0;
  paramData(&rc);
  ASSERT_EQ(put(std::string(100000, 'd')), SQL_SUCCESS) << messages(stmt);
  paramData(&rc);
  EXPECT_EQ(rc, SQL_SUCCESS) << messages(stmt);
  ASSERT_EQ(batches().size(), 3u);
  EXPECT_EQ(batches()[2], "UPDATETEXT BULK t.doc 0x" + hexOf(tdspeer::textPointer(1, 1)) + " NULL 0 WITH LOG");
}

// The marker pair: a new identifier each time, no digit 0 behind "0x".
TEST_F(DataExecTest, MarkersDifferAndHoldNoZeroDigit) {
  // GetMarker works from the connection record alone, so neither a peer nor a login is needed.
  setText(conn->userName, "bob");
  // One unit more than the longest marker, for the zero at the end.
  uint16_t c1[kCharMarkerUnits + 1], b1[kBinaryMarkerUnits + 1], c2[kCharMarkerUnits + 1], b2[kBinaryMarkerUnits + 1];
  int n1 = 0, m1 = 0, n2 = 0, m2 = 0;
  GetMarker(conn, c1, &n1, b1, &m1);
  GetMarker(conn, c2, &n2, b2, &m2);
  const std::string a = narrow(c1), b = narrow(c2), x = narrow(b1);
  EXPECT_NE(a, b);
  EXPECT_NE(x, narrow(b2));
  EXPECT_EQ(a.substr(0, 6), "'odbc#");
  EXPECT_EQ(a.substr(a.size() - 4), "bob'");
  EXPECT_LE(n1, kCharMarkerUnits);
  // "0x" and 60 digits: 30 bytes, or 15 UTF-16 units.
  EXPECT_EQ(m1, 62);
  EXPECT_EQ(x.substr(0, 2), "0x");
  EXPECT_EQ(x.find('0', 2), std::string::npos);
  // "o" as its UTF-16 bytes 6F 00, the zeros written F.
  EXPECT_EQ(x.substr(2, 4), "6FFF");
}

// Two processes of one login make different markers, also a child forked
// after its parent made one.
TEST_F(DataExecTest, MarkersDifferAcrossProcesses) {
  setText(conn->userName, "bob");
  uint16_t c[kCharMarkerUnits + 1], b[kBinaryMarkerUnits + 1];
  int n = 0, m = 0;
  // Made before the fork on purpose, so that the child inherits whatever state the first marker
  // left behind. Both processes then make their next marker from the same starting point.
  GetMarker(conn, c, &n, b, &m);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    GetMarker(conn, c, &n, b, &m);
    std::string both = narrow(c) + " " + narrow(b);
    ssize_t w = write(fds[1], both.data(), both.size());
    // _exit skips the exit handlers and the stdio buffers copied from the parent, which a normal
    // exit would run or write a second time. It also keeps the child out of the rest of the test.
    _exit(w == static_cast<ssize_t>(both.size()) ? 0 : 1);
  }
  // The parent's own write end must be closed first: the read loop ends when no process holds that
  // end open any more.
  close(fds[1]);
  GetMarker(conn, c, &n, b, &m);
  std::string theirs;
  char chunk[256];
  for (ssize_t r; (r = read(fds[0], chunk, sizeof chunk)) > 0;) theirs.append(chunk, static_cast<size_t>(r));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The child joined its two markers with one blank, so the first blank separates them.
  size_t blank = theirs.find(' ');
  ASSERT_NE(blank, std::string::npos);
  EXPECT_NE(theirs.substr(0, blank), narrow(c));
  EXPECT_NE(theirs.substr(blank + 1), narrow(b));
}

// Under 7.0 the long values become the escapes, 15 units for ntext and the
// whole NULL for a column of unlimited size.
TEST_F(DataExecTest, Tds70RewritingWritesWholeEscapes) {
  // Set directly on the record, because the rewriting works on text and needs no server.
  conn->tdsVersion = 0x70;
  conn->serverFlags = 0;
  SQLLEN later = SQL_LEN_DATA_AT_EXEC(100000);
  char token[1];
  std::vector<ParamValue> params{{SQL_C_WCHAR, SQL_WLONGVARCHAR, 1000000, 0, token, 0, &later, 0},
                                 {SQL_C_CHAR, SQL_LONGVARCHAR, 0xFFFFFFFF, 0, token, 0, &later, 0}};
  ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  st = static_cast<StatementRecord*>(stmt);
  DataAtExecState* state = NewDataAtExecState(st, params.data(), 2);
  ASSERT_NE(state, nullptr);
  std::u16string text = u"insert t (n, d) values (?, ?)";
  ExtBuffer* rewritten = nullptr;
  ExtBuffer* query = nullptr;
  ASSERT_EQ(TestTextptrs(st, reinterpret_cast<const uint16_t*>(text.c_str()), static_cast<int>(text.size()), state,
                         &rewritten, &query),
            0);
  ASSERT_NE(rewritten, nullptr);
  // A 7.0 server is not asked for text pointers, so there is no second statement to run.
  EXPECT_EQ(query, nullptr);
  // used counts bytes, hence the division by 2 to get units.
  std::u16string out(reinterpret_cast<const char16_t*>(rewritten->data()), rewritten->used / 2);
  EXPECT_EQ(out, u"insert t (n, d) values ({fn getnext(?)}, NULL) exec sp_droporphans commit tran");
  // The lengths of the inserted parts are counted by hand in units; a count too large by one would
  // leave a zero inside the text.
  EXPECT_EQ(out.find(u'\0'), std::u16string::npos);
  SQLFreeMemory(st, rewritten);
  // The state was made outside an execution, so it is attached to the statement first;
  // ReleaseDataAtExec takes it from there.
  st->dataAtExec = state;
  ReleaseDataAtExec(st);
}

// The command that opens a value: quotes in the literal doubled, the names
// as the application wrote them.
TEST_F(DataExecTest, OrphanCommandDoublesTheQuotesOfItsLiteral) {
  ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  st = static_cast<StatementRecord*>(stmt);
  // The quote is part of a bracketed name. It must be doubled inside the literal for
  // sp_createorphan, but must stay single where WRITETEXT uses the name itself.
  std::u16string table = u"[o'brien]", column = u"doc";
  uint16_t* text = nullptr;
  unsigned char pointer[16] = {};
  int n = BuildTextCommand(st, reinterpret_cast<const uint16_t*>(table.c_str()),
                           reinterpret_cast<const uint16_t*>(column.c_str()), pointer, true, false, &text);
  ASSERT_GT(n, 0);
  EXPECT_EQ(narrow(text), "declare @h int exec @h=sp_createorphan '[o''brien].doc' WRITETEXT BULK [o'brien].doc @h");
  SQLFreeMemory(st, text);
}

// A text the connection statement cannot queue leaves its lock free for
// the other threads of the connection.
TEST_F(DataExecTest, ImmediateTextThatCannotBeQueuedReleasesTheLock) {
  StatementRecord* cs = conn->connectionStatement;
  ASSERT_NE(cs, nullptr);
  unsigned char* saved = cs->requestBuffer;
  // Without a request buffer the text cannot be queued, which forces the error path. The pointer
  // is put back right after the call, so that later use and clean-up find the real buffer.
  cs->requestBuffer = nullptr;
  std::u16string text = u"select 1";
  EXPECT_EQ(ExecImmediate(cs, reinterpret_cast<const uint16_t*>(text.c_str()), static_cast<int>(text.size()), 0), -1);
  cs->requestBuffer = saved;
  int taken = -1;
  // The attempt must come from another thread, since a lock that lets its owner enter again would
  // be granted to this one even while still held. The other thread also gives the lock back
  // itself.
  std::thread other([&] {
    taken = CriticalSectionTryEnter(&cs->stmtLock);
    if (taken == 0) CriticalSectionLeave(&cs->stmtLock);
  });
  other.join();
  EXPECT_EQ(taken, 0);
}

}  // namespace

namespace {

// Asynchronous execution: the SQLParamData that sends the request may find
// no answer yet; later calls of it go on with that response, and the other
// calls of the sequence are refused meanwhile.
TEST_F(DataExecTest, AsynchronousLastParamDataIsContinuedByTheNext) {
  // The peer takes the request but keeps the answer until release, so the statement stays
  // unfinished for as long as the test needs.
  tdspeer::Step held = reply("insert t values ('abc')", kInserted);
  held.hold = true;
  start70({held});
  ASSERT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON),
                                     0),
            SQL_SUCCESS);
  one = {charParam(SQL_VARCHAR, 10, oneToken, &oneLength)};
  ASSERT_EQ(exec("insert t values (?)", one, 1, 1), SQL_NEED_DATA) << messages(stmt);
  short rc = 0;
  EXPECT_EQ(paramData(&rc), oneToken);
  ASSERT_EQ(rc, SQL_NEED_DATA);
  ASSERT_EQ(put("abc"), SQL_SUCCESS) << messages(stmt);
  paramData(&rc);
  ASSERT_EQ(rc, SQL_STILL_EXECUTING) << messages(stmt);
  // Waits until the request has really reached the peer. The poll that follows then meets a
  // missing answer and not a request still on its way.
  ASSERT_TRUE(peer->waitHeld(5000));
  paramData(&rc);
  EXPECT_EQ(rc, SQL_STILL_EXECUTING);
  // Refused with 20162, yet the execution under way is not disturbed: after release the same
  // statement still finishes with success.
  EXPECT_EQ(put("x"), SQL_ERROR);
  EXPECT_EQ(messages(stmt), "20162");
  EXPECT_EQ(tdsw::SQLFetch(stmt), SQL_ERROR);
  peer->release();
  rc = SQL_STILL_EXECUTING;
  // At most 1000 polls with a pause of 1 ms, so an answer that does not come fails the test after
  // about a second instead of hanging it.
  for (int i = 0; i < 1000 && rc == SQL_STILL_EXECUTING; ++i) {
    paramData(&rc);
    if (rc == SQL_STILL_EXECUTING) usleep(1000);
  }
  EXPECT_EQ(rc, SQL_SUCCESS) << messages(stmt);
  SQLLEN count = 0;
  EXPECT_EQ(tdsw::SQLRowCount(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 1);
  // One batch in spite of the many calls: a repeated SQLParamData reads on and does not send the
  // request again.
  EXPECT_EQ(batches(), std::vector<std::string>{"insert t values ('abc')"});
  // Done: a further SQLParamData is out of sequence.
  paramData(&rc);
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(messages(stmt), "20162");
}

// The attention that ends awaited 4.2 bulk data is answered within the
// connection time-out when the statement has no query time-out; a server
// that never answers it leaves the connection lost, not a wait without end.
TEST_F(DataExecTest, UnansweredAttentionAfterAwaitedBulkLosesTheConnection) {
  // The peer receives the attention but gives no answer, however often it comes.
  tdspeer::Step never = tdspeer::step(Kind::Attention, "", {});
  never.silent = true;
  never.repeat = true;
  login42({never}, textOptions());
  if (HasFatalFailure()) return;
  // One second, well below the 5 s the test waits, so the time-out must have ended the call by
  // then.
  conn->attributes[kSlotConnectionTimeout] = 1;
  SQLLEN declared = SQL_LEN_DATA_AT_EXEC(100000);
  char token[1];
  std::vector<ParamValue> params{{SQL_C_CHAR, SQL_LONGVARCHAR, 0x7FFFFFFF, 0, token, 0, &declared, 0}};
  ASSERT_EQ(exec("insert t (doc) values (?)", params, 1, 1), SQL_NEED_DATA) << messages(stmt);
  short rc = 0;
  paramData(&rc);
  ASSERT_EQ(put("12345678"), SQL_SUCCESS) << messages(stmt);
  // Atomic because the worker sets it while this thread polls it. rc needs no such care, as it is
  // read after the join.
  std::atomic<int> done{0};
  std::thread last([&] {
    paramData(&rc);
    done = 1;
  });
  // 500 rounds of 10 ms make the 5 s. The call runs in a thread of its own so that an endless wait
  // becomes a failed test.
  for (int i = 0; i < 500 && !done; ++i) usleep(10000);
  if (!done) {
    last.detach();
    FAIL() << "the attention's answer is still awaited after 5 s";
  }
  last.join();
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(peer->attentions().size(), 1u);
  EXPECT_EQ(conn->attributes[kSlotConnectionDead], 1u);
}

// Under 4.2 a piece that takes a text-pointer value past the total it
// declared is refused (20122) before any of its bytes go out: the server
// would read them as the next request.
TEST_F(DataExecTest, TextPointerPiecePastTheDeclaredTotalIsRefused) {
  const std::string whole(100000, 'a');
  // The overrun comes at three points: 99990 + 11 = 100001 bytes with the second piece, 100001
  // with the first, and one byte after the total was reached exactly. The last case also starts
  // with an empty piece, which must not upset the count.
  const struct {
    const char* what;
    std::vector<std::string> pieces;  // the last one is refused
  } cases[] = {
      {"second piece", {whole.substr(0, 99990), "12345678901"}},
      {"first piece", {whole + "b"}},
      {"after the whole value", {"", whole, "x"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    login42({}, textOptions());
    if (HasFatalFailure()) return;
    SQLLEN declared = SQL_LEN_DATA_AT_EXEC(100000);
    char token[1];
    std::vector<ParamValue> params{{SQL_C_CHAR, SQL_LONGVARCHAR, 0x7FFFFFFF, 0, token, 0, &declared, 0}};
    ASSERT_EQ(exec("insert t (doc) values (?)", params, 1, 1), SQL_NEED_DATA) << messages(stmt);
    short rc = 0;
    paramData(&rc);
    // The pieces before the last must succeed, so the refusal can come only from the one that
    // passes the total.
    for (size_t i = 0; i + 1 < k.pieces.size(); ++i) ASSERT_EQ(put(k.pieces[i]), SQL_SUCCESS) << messages(stmt);
    EXPECT_EQ(put(k.pieces.back()), SQL_ERROR);
    EXPECT_EQ(messages(stmt).substr(0, 5), "20122") << messages(stmt);
    size_t bulkBytes = 0;
    // Adds up the bulk messages the peer lists. The limit also covers a value that was complete
    // before the refused piece, as in the third case.
    for (const tdspeer::Request& r : peer->requests(Kind::Bulk)) bulkBytes += r.payload.size();
    EXPECT_LE(bulkBytes, 4u + 100000u);  // the length and at most the declared bytes
    // Does the work of TearDown between the rounds, in the same order, because each round logs in
    // again on the same connection record. Clearing loggedIn keeps TearDown from closing the last
    // connection twice.
    tdsw::SQLFreeStmt(stmt, SQL_DROP);
    stmt = nullptr;
    CloseServerConnection(conn);
    loggedIn = false;
    peer.reset();
  }
}

}  // namespace
