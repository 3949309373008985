// Parameter values as literals of a language request: the literal of each
// kind of value, and whole requests with their markers replaced, under TDS
// 4.2 after a real login and as parameter arrays under 7.0.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

#include "tdsdesc.h"
#include "tdsexec.h"
#include "tdslogin.h"
#include "tdsnettest.h"
#include "tdsparam.h"
#include "tdsprepare.h"
#include "tdstransact.h"
#include "tdsunistr.h"

using namespace tdsw;
using tdspeer::Kind;

namespace {

// A row joins the value, its ODBC types and the connection state with the return code and text
// queueparam must give for them. The value is held as raw bytes so that text, wide text, integers
// and binary values share one table.
struct LiteralCase {
  // Ends up in the test's own name through the generator at the foot of the table, so it must be
  // unique there and made of letters, digits and underscores only.
  const char* name;
  uint8_t tdsVersion;
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  SQLULEN columnSize;
  std::string value;  // the C value's bytes
  SQLLEN indicator;   // SQL_NTS: the value's own length
  // Goes into the connection's padding attribute. With it on, "abc" as CHAR(10) is expected with
  // seven blanks behind it, and one byte as BINARY(4) with three zero bytes; with it off, "abc"
  // stays as it is.
  bool ansiPad;
  // Starts the statement with a comma and one blank still owed from the text before the marker, so
  // the literal must come out as ", 1" and not "1".
  bool commaHeld;
  // The table uses three results: 0 for a written literal, 99 for a value promised at execution,
  // and -1 for a length that comes without data.
  int16_t rc;
  std::string literal;
};
// GoogleTest prints a failing parameter through this operator; without it the report would show
// the struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const LiteralCase& c) { return os << c.name; }

// Copies the object's memory as it lies, in the host's byte order, so T must be a plain value
// without pointers or owned storage.
template <typename T>
std::string bytesOf(const T& v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}
std::string wideOf(const std::u16string& s) { return std::string(reinterpret_cast<const char*>(s.data()), 2 * s.size()); }

// Calls queueparam directly and reads the literal out of the buffer, so no request has to be sent
// to check it.
class LiteralTest : public TdsTest, public ::testing::WithParamInterface<LiteralCase> {
 protected:
  // The base set-up comes first because conn and dbc, used by the next two steps, belong to it.
  void SetUp() override {
    TdsTest::SetUp();
    openConverters(conn);
    ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  }
  // The statement goes before the base tears down the connection it was allocated on. The check
  // covers a set-up that stopped before the allocation succeeded.
  void TearDown() override {
    if (stmt) tdsw::SQLFreeStmt(stmt, SQL_DROP);
    TdsTest::TearDown();
  }
  SQLHSTMT stmt = nullptr;
};

TEST_P(LiteralTest, WritesTheLiteral) {
  const LiteralCase& c = GetParam();
  auto* s = static_cast<StatementRecord*>(stmt);
  // The version is set by hand, without a login. It decides, for one, how an empty binary value is
  // written: 0x under 7.0, 0x00 under 4.2.
  conn->tdsVersion = c.tdsVersion;
  conn->attributes[kSlotAnsiNullsPaddingWarnings] = c.ansiPad ? 1 : 0;
  if (c.commaHeld) {
    s->execFlags |= kExecCommaHeld;
    s->heldBlanks = 1;
  }
  // SQL_NTS in the table stands for the size of the stored bytes and is replaced here, so
  // queueparam does not see it: "\x01\xAB" passes 2. Other indicators, such as SQL_NULL_DATA, 0 or
  // 5, pass unchanged.
  SQLLEN indicator = c.indicator == SQL_NTS ? static_cast<SQLLEN>(c.value.size()) : c.indicator;
  // An empty value becomes a null data pointer. The case LengthWithoutData rests on this: a null
  // pointer with length 5 must give -1, while a null pointer with length 0 is an ordinary empty
  // binary value.
  ParamValue v{c.cType, c.sqlType, c.columnSize, 0, c.value.empty() ? nullptr : c.value.data(), 0, &indicator, 1};
  ExtBuffer* b = nullptr;
  ASSERT_EQ(CreateExtBuffer(s, &b, 8, 64), 0);
  // The buffer is passed by the address of its pointer, so its data is read through b only after
  // this call and not through a pointer taken earlier.
  EXPECT_EQ(queueparam(s, conn, v, 0, &b, 0, 1), c.rc) << messages(stmt);
  // The buffer counts its used space in bytes and the literal is UTF-16, hence the division by
  // two. The bytes are copied out before the buffer is released below.
  std::u16string out(reinterpret_cast<const char16_t*>(b->data()), b->used / 2);
  EXPECT_EQ(narrow(reinterpret_cast<const unsigned short*>((out + u'\0').c_str())), c.literal);
  SQLFreeMemory(s, b);
}

// Several rows work as pairs that differ in one setting, such as padding on and off or 7.0 against
// 4.2, so a change to one usually concerns its partner. Values given as plain string literals end
// at their first zero byte; a value with a zero byte inside needs bytesOf, wideOf or a string
// built with its length.
INSTANTIATE_TEST_SUITE_P(
    Values, LiteralTest,
    ::testing::Values(
        LiteralCase{"QuotesDoubled", 0x70, SQL_C_CHAR, SQL_VARCHAR, 20, "O'Brien", SQL_NTS, false, false, 0,
                    "'O''Brien'"},
        LiteralCase{"QuotesOnly", 0x70, SQL_C_CHAR, SQL_VARCHAR, 20, "''", SQL_NTS, false, false, 0, "''''''"},
        LiteralCase{"NationalFromWide", 0x70, SQL_C_WCHAR, SQL_WVARCHAR, 20, wideOf(u"caf\u00e9"), SQL_NTS, false,
                    false, 0, "N'caf?'"},
        LiteralCase{"Null", 0x70, SQL_C_SLONG, SQL_INTEGER, 10, bytesOf<int32_t>(5), SQL_NULL_DATA, false, false, 0,
                    "NULL"},
        LiteralCase{"Default", 0x70, SQL_C_SLONG, SQL_INTEGER, 10, bytesOf<int32_t>(5), SQL_DEFAULT_PARAM, false,
                    false, 0, "DEFAULT"},
        LiteralCase{"CharPaddedToItsSize", 0x70, SQL_C_CHAR, SQL_CHAR, 10, "abc", SQL_NTS, true, false, 0,
                    "'abc       '"},
        LiteralCase{"CharUnpaddedWithoutAnsiNpw", 0x70, SQL_C_CHAR, SQL_CHAR, 10, "abc", SQL_NTS, false, false, 0,
                    "'abc'"},
        LiteralCase{"IntegerDigits", 0x70, SQL_C_SLONG, SQL_INTEGER, 10, bytesOf<int32_t>(-42), SQL_NTS, false, false,
                    0, "-42"},
        LiteralCase{"IntegerSmallest", 0x70, SQL_C_SLONG, SQL_INTEGER, 10, bytesOf<int32_t>(INT32_MIN), SQL_NTS, false,
                    false, 0, "-2147483648"},
        LiteralCase{"UnsignedLargestAsBigint", 0x70, SQL_C_ULONG, SQL_BIGINT, 19, bytesOf<uint32_t>(UINT32_MAX),
                    SQL_NTS, false, false, 0, "4294967295"},
        LiteralCase{"TinyNegative", 0x70, SQL_C_STINYINT, SQL_SMALLINT, 5, bytesOf<int8_t>(-128), SQL_NTS, false,
                    false, 0, "-128"},
        LiteralCase{"Zero", 0x70, SQL_C_SLONG, SQL_INTEGER, 10, bytesOf<int32_t>(0), SQL_NTS, false, false, 0, "0"},
        LiteralCase{"EmptyBinaryUnder70", 0x70, SQL_C_BINARY, SQL_VARBINARY, 10, "", 0, false, false, 0, "0x"},
        LiteralCase{"EmptyBinaryUnder42", 0x42, SQL_C_BINARY, SQL_VARBINARY, 10, "", 0, false, false, 0, "0x00"},
        LiteralCase{"BinaryAsHex", 0x70, SQL_C_BINARY, SQL_VARBINARY, 10, "\x01\xAB", SQL_NTS, false, false, 0,
                    "0x01AB"},
        LiteralCase{"BinaryPaddedToItsSize", 0x70, SQL_C_BINARY, SQL_BINARY, 4, "\x01", SQL_NTS, true, false, 0,
                    "0x01000000"},
        LiteralCase{"HexTextToBinary", 0x70, SQL_C_CHAR, SQL_VARBINARY, 10, "ff00", SQL_NTS, false, false, 0,
                    "0xff00"},
        LiteralCase{"DataAtExecutionWritesNothing", 0x70, SQL_C_CHAR, SQL_VARCHAR, 10, "x", SQL_LEN_DATA_AT_EXEC(0),
                    false, true, 99, ""},
        LiteralCase{"HeldCommaUnder70", 0x70, SQL_C_SLONG, SQL_INTEGER, 10, bytesOf<int32_t>(1), SQL_NTS, false, true,
                    0, ", 1"},
        LiteralCase{"HeldCommaUnder42", 0x42, SQL_C_CHAR, SQL_VARCHAR, 10, "x", SQL_NTS, false, true, 0, ", 'x'"},
        LiteralCase{"LengthWithoutData", 0x70, SQL_C_CHAR, SQL_VARCHAR, 10, "", 5, false, false, -1, ""}),
    [](const ::testing::TestParamInfo<LiteralCase>& i) { return std::string(i.param.name); });

// Narrow text in a literal: the short way for ASCII between single-byte
// code pages writes what the converters write, at every length (short
// values take no heap room) and with the server's replacements kept for
// the rest.
TEST_F(LiteralTest, NarrowTextTheSameWithOrWithoutTheAsciiShortcut) {
  // This is a TEST_F on a parameterised fixture, which works as long as GetParam is not called:
  // there is no current LiteralCase here.
  auto* s = static_cast<StatementRecord*>(stmt);
  conn->tdsVersion = 0x70;
  // The lengths run from 0 through 127 and 128 up to 300. The last text has its first byte outside
  // ASCII only after 200 plain ones, so a test of the beginning alone would wrongly take the short
  // way.
  const std::string texts[] = {"", "abc", "x'y", std::string(127, 'a'), std::string(128, 'b'), std::string(300, 'c'),
                               "caf\xC3\xA9", "\xC4\x80", std::string(200, 'd') + "\xC3\xA9"};
  for (const std::string& text : texts) {
    std::u16string written[2];
    // The loop variable is both the connection's setting and the index of the result: written[0]
    // comes from the converters, written[1] from the run in which the short way is allowed.
    for (uint32_t single : {0u, 1u}) {
      conn->singleByteCodePages = single;
      // The length is in bytes, not characters: "\xC4\x80" is one character of length 2. For the
      // empty text the data pointer is not null, unlike in the table test, and the literal is a
      // pair of quotes.
      SQLLEN n = static_cast<SQLLEN>(text.size());
      ParamValue v{SQL_C_CHAR, SQL_VARCHAR, 400, 0, text.data(), 0, &n, 1};
      ExtBuffer* b = nullptr;
      ASSERT_EQ(CreateExtBuffer(s, &b, 8, 64), 0);
      EXPECT_EQ(queueparam(s, conn, v, 0, &b, 0, 1), 0) << messages(stmt);
      // Copies the units, because the buffer is released on the next line while the comparison
      // waits for the second pass.
      written[single].assign(reinterpret_cast<const char16_t*>(b->data()), b->used / 2);
      SQLFreeMemory(s, b);
    }
    EXPECT_EQ(written[0], written[1]) << text;
    // These two bytes are the last ones of the two-byte characters used in the samples, so the
    // test picks out the pure ASCII texts, whose literal can be built from the input. A sample
    // with another character needs its byte added here.
    if (text.find('\x80') == std::string::npos && text.find('\xA9') == std::string::npos) {
      std::string quoted = text;
      // The doubled quote is written out by hand for the one sample that has a quote; a further
      // sample with quotes needs its own expected text.
      if (quoted == "x'y") quoted = "x''y";
      EXPECT_EQ(narrow(reinterpret_cast<const unsigned short*>((written[1] + u'\0').c_str())), "'" + quoted + "'");
    }
  }
  // U+0100 is not in the server's code page: replaced as the server would.
  SQLLEN n = 2;
  // singleByteCodePages is still 1 from the loop's last pass, so the short way is allowed here and
  // must leave this character to the conversion.
  ParamValue v{SQL_C_CHAR, SQL_VARCHAR, 10, 0, "\xC4\x80", 0, &n, 1};
  ExtBuffer* b = nullptr;
  ASSERT_EQ(CreateExtBuffer(s, &b, 8, 64), 0);
  EXPECT_EQ(queueparam(s, conn, v, 0, &b, 0, 1), 0);
  std::u16string out(reinterpret_cast<const char16_t*>(b->data()), b->used / 2);
  // Three units are the opening quote, one replacement character and the closing quote: the two
  // UTF-8 bytes count as one character, and it is replaced, not dropped.
  EXPECT_EQ(out.size(), 3u);
  EXPECT_NE(out[1], u'\u0100');
  SQLFreeMemory(s, b);
}

// Sends whole statements to a scripted peer and compares what arrived. A test begins with start()
// for the 7.0 cases or with login42() for a 4.2 session; the latter also sets loggedIn, which
// makes the tear-down close that session.
class ParamExecTest : public NetTest {
 protected:
  // The converters a login opens for the client's and the server's text.
  void converters() {
    // ICU calls return at once when the status already holds a failure, so one check after the
    // three opens is enough. Converters that are already open are kept, which lets login42 call
    // this a second time without leaking them.
    UErrorCode status = U_ZERO_ERROR;
    if (!conn->clientConverter) conn->clientConverter = ucnv_open("UTF-8", &status);
    if (!conn->serverConverter) conn->serverConverter = ucnv_open("windows-1252", &status);
    if (!conn->numericConverter) conn->numericConverter = ucnv_open("ISO-8859-1", &status);
    ASSERT_TRUE(U_SUCCESS(status));
  }
  void SetUp() override {
    NetTest::SetUp();
    converters();
  }
  // Dropping a statement can still send a request, such as a drop of its procedure, so it comes
  // before the connection is closed. The handle is cleared so that the base does not meet a freed
  // one.
  void TearDown() override {
    if (loggedIn) {
      if (stmt) tdsw::SQLFreeStmt(stmt, SQL_DROP);
      stmt = nullptr;
      CloseServerConnection(conn);
    }
    NetTest::TearDown();
  }
  // A real 4.2 login: the peer then reads 8-bit text.
  void login42(std::vector<tdspeer::Step> script) {
    // The section name must equal the dataSourceName set next, since the version 4.2 is asked for
    // through this entry. The stream is a temporary, so the file is flushed and closed at the end
    // of this statement, before the login needs it.
    std::ofstream(home() + "/.odbc.ini", std::ios::app) << "[d42]\nTDS=4.2\n";
    setText(conn->dataSourceName, "d42");
    setText(conn->userName, "alice");
    setText(conn->password, "secret");
    setText(conn->serverName, "srv");
    setText(conn->workstationId, "WS01");
    setText(conn->appName, "app");
    // The peer has to exist before networkAddress is set, because the port in that address is
    // known only from the peer.
    peer = std::make_unique<tdspeer::Peer>(std::move(script));
    ASSERT_TRUE(peer->ok());
    setText(conn->networkAddress, "127.0.0.1," + std::to_string(peer->port()));
    ASSERT_GE(OpenServerConnection(conn, 5), 0) << messages(conn);
    // The text size the set-up batch leaves.
    conn->textSizeDefault = 0;
    // Set before the checks that follow, so that a failure in one of them still has the tear-down
    // close the open connection.
    loggedIn = true;
    ASSERT_EQ(conn->tdsVersion, 0x42);
    // Opens only those converters that are null after the login; the ones in place stay.
    converters();
    ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  }
  bool loggedIn = false;
  // Language requests only, in the order they arrived. RPCs do not show up here, so an empty
  // result in a test that ran something proves it went another way.
  std::vector<std::string> batches() {
    std::vector<std::string> out;
    for (const tdspeer::Request& r : peer->requests(Kind::Language)) out.push_back(r.text);
    return out;
  }
  // Widens the text char by char, so it must be ASCII. The values lie one set after another: with
  // count 2 and sets 3, params holds six entries in the order 1, 'a', 2, 'b', 3, 'c'.
  short exec(const std::string& text, const std::vector<ParamValue>& params, unsigned count, unsigned sets) {
    std::u16string w(text.begin(), text.end());
    return ExecDirectWithParams(stmt, reinterpret_cast<const uint16_t*>(w.c_str()), SQL_NTS, params.data(), count,
                                sets);
  }
};

// The comma and blank between the two markers are plain text that must land between the literals:
// (?, ?) becomes (1, 'x'). The scripted DONE carries the count 1 that SQLRowCount has to give
// back.
TEST_F(ParamExecTest, ValuesListReachesA42ServerWithItsCommas) {
  login42({reply("insert t values (1, 'x')", tdspeer::done(tdspeer::kDoneCount, 0xC3, 1))});
  int32_t one = 1;
  // Here SQL_NTS reaches the driver itself, which must measure "x" up to its terminator.
  SQLLEN oneLength = 4, xLength = SQL_NTS;
  std::vector<ParamValue> params{{SQL_C_SLONG, SQL_INTEGER, 10, 0, &one, 0, &oneLength, 0},
                                 {SQL_C_CHAR, SQL_VARCHAR, 10, 0, "x", 0, &xLength, 0}};
  EXPECT_EQ(exec("insert t values (?, ?)", params, 2, 1), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(batches(), std::vector<std::string>{"insert t values (1, 'x')"});
  SQLLEN count = 0;
  EXPECT_EQ(tdsw::SQLRowCount(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 1);
}

// ODBC escapes are translated before the text goes out, and a bad one
// sends nothing.
TEST_F(ParamExecTest, EscapesReachA42ServerTranslated) {
  // The translated date has a blank of its own on either side, added to the blanks around the
  // escape, hence the two blanks before and after it.
  login42({reply("select  '19990102 00:00:00.000'  from t", tdspeer::done())});
  EXPECT_EQ(exec("select {d '1999-01-02'} from t", {}, 0, 1), SQL_SUCCESS) << messages(stmt);
  // Month 13 fails while the text is being translated, before a request exists; the list of
  // batches below therefore still holds the first text alone.
  EXPECT_EQ(exec("select {d '1999-13-02'} from t", {}, 0, 1), SQL_ERROR);
  EXPECT_EQ(messages(stmt), "20126");
  EXPECT_EQ(batches(), std::vector<std::string>{"select  '19990102 00:00:00.000'  from t"});
}

// The commit text is the driver's own, not the application's, and must pass through the same
// conversion to 8-bit text, or the peer would read it with zero bytes between the letters.
TEST_F(ParamExecTest, DriverBatchesReachA42ServerAsItsText) {
  login42({});
  conn->connFlags |= kConnManualTransaction;
  EXPECT_EQ(tdsw::SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS) << messages(conn);
  EXPECT_EQ(batches(), std::vector<std::string>{"IF @@TRANCOUNT > 0 COMMIT TRAN"});
}

// Under 4.2 a call goes as an RPC of the old layout: the name with a length
// byte, 8-bit text, the 1-byte-length types.
TEST_F(ParamExecTest, CallReachesA42ServerAsAnRpc) {
  login42({});
  conn->serverFlags |= 0x80;
  // The code pages of the converters the fixture opened.
  conn->clientCodePage = 65001;
  conn->serverCodePage = 1252;
  SQLLEN nts = SQL_NTS;
  // One character, é, as two bytes of UTF-8. The peer must receive it as the single byte E9 of
  // code page 1252, so both the bytes and their length have to be converted.
  std::vector<ParamValue> params{{SQL_C_CHAR, SQL_VARCHAR, 10, 0, "\xC3\xA9", 0, &nts, 0}};
  // A national literal cannot go to a 4.2 server, so the call fails before sending; the single RPC
  // counted after the next call confirms that. The count is 1 because only the marker takes a
  // value; the constants in the list become parameters by themselves.
  ASSERT_EQ(exec("{call p(?, 'a', 0x0A, 12, N'x')}", params, 1, 1), SQL_ERROR);
  EXPECT_EQ(messages(stmt), "20178");
  ASSERT_EQ(exec("{call p(?, 'a', 0x0A, 12)}", params, 1, 1), SQL_SUCCESS) << messages(stmt);
  std::vector<tdspeer::RpcCall> calls = peer->rpcCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].procedure, "p");
  const std::vector<tdspeer::RpcParam>& a = calls[0].params;
  ASSERT_EQ(a.size(), 4u);
  // The bound VARCHAR and the quoted constant 'a' travel under the same type byte. The bound one
  // has its maximum length from the column size, 10, not from the one byte it holds.
  EXPECT_EQ(a[0].type, 0x27);
  EXPECT_EQ(a[0].value, "\xE9");
  EXPECT_EQ(a[0].maxLength, 10u);
  EXPECT_EQ(a[1].type, 0x27);
  EXPECT_EQ(a[1].value, "a");
  EXPECT_EQ(a[2].type, 0x25);
  EXPECT_EQ(a[2].value, "\x0A");
  EXPECT_EQ(a[3].type, 0x38);
  // With no language batch recorded, the call cannot have gone out as EXEC text.
  EXPECT_TRUE(batches().empty());
}

// As language text the "?=" of a call's return value is left out.
TEST_F(ParamExecTest, ReturnValueOfAnExecTextIsLeftOut) {
  login42({});
  int32_t status = 0, in = 5;
  SQLLEN statusLength = 0, four = 4;
  ParamValue returned{SQL_C_SLONG, SQL_INTEGER, 10, 0, &status, 0, &statusLength, 0};
  // The first marker is the return value and uses up the first entry although it writes nothing;
  // otherwise 5 would not reach the marker inside the parentheses.
  returned.ioType = SQL_PARAM_OUTPUT;
  std::vector<ParamValue> params{returned, {SQL_C_SLONG, SQL_INTEGER, 10, 0, &in, 0, &four, 0}};
  // The call stands behind other text, so it cannot go as an RPC and becomes EXEC within the
  // batch.
  ASSERT_EQ(exec("select 1 {?=call p(?)}", params, 2, 1), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(batches(), std::vector<std::string>{"select 1  EXEC p 5  "});
}

TEST_F(ParamExecTest, ArrayOfThreeSetsIsOneRequestSeparatedByBlanks) {
  // One DONE for each set, all but the last flagged that more follows; the driver has to read
  // through to the last before the execution is complete.
  start({reply("insert t values (1, 'a') insert t values (2, 'b') insert t values (3, 'c')",
               tdspeer::done(tdspeer::kDoneCount | tdspeer::kDoneMore, 0xC3, 1) +
                   tdspeer::done(tdspeer::kDoneCount | tdspeer::kDoneMore, 0xC3, 1) +
                   tdspeer::done(tdspeer::kDoneCount, 0xC3, 1))});
  // The entries hold pointers into these arrays and to the two indicators, so they must stay in
  // place until exec returns. The sets can share an indicator because their lengths are equal.
  int32_t values[3] = {1, 2, 3};
  const char* texts[3] = {"a", "b", "c"};
  SQLLEN four = 4, nts = SQL_NTS;
  std::vector<ParamValue> params;
  for (int i = 0; i < 3; ++i) {
    params.push_back({SQL_C_SLONG, SQL_INTEGER, 10, 0, &values[i], 0, &four, 0});
    params.push_back({SQL_C_CHAR, SQL_VARCHAR, 10, 0, texts[i], 0, &nts, 0});
  }
  short rc = exec("insert t values (?, ?)", params, 2, 3);
  EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << rc << " " << messages(stmt);
  EXPECT_EQ(batches(),
            std::vector<std::string>{"insert t values (1, 'a') insert t values (2, 'b') insert t values (3, 'c')"});
}

// Each set's DONE gives its status: a failed set is an error in its slot
// only, an ignored set is unused, and the processed count follows.
TEST_F(ParamExecTest, EachSetOfAnArrayGetsItsStatus) {
  // Three DONEs answer four sets, since the third is not sent. The last DONE therefore belongs to
  // set 4: results must be matched to the sets that were sent, not counted off by position.
  start({reply("insert t values (1) insert t values (2) insert t values (4)",
               tdspeer::done(tdspeer::kDoneCount | tdspeer::kDoneMore, 0xC3, 1) +
                   tdspeer::error(2627, 1, 14, "Violation of PRIMARY KEY constraint", tdspeer::kTds70) +
                   tdspeer::done(tdspeer::kDoneMore, 0xC3, 0) +
                   tdspeer::done(tdspeer::kDoneCount, 0xC3, 1))});
  int32_t values[4] = {1, 2, 3, 4};
  SQLLEN four = 4;
  std::vector<ParamValue> params;
  for (int i = 0; i < 4; ++i) params.push_back({SQL_C_SLONG, SQL_INTEGER, 10, 0, &values[i], 0, &four, 0});
  // 99 is a mark that the driver must overwrite in every slot, including the slot of the ignored
  // set.
  SQLUSMALLINT statuses[4] = {99, 99, 99, 99};
  SQLUSMALLINT operations[4] = {SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED};
  SQLULEN processed = 0;
  // The results go through the implementation descriptor and the choice of sets comes from the
  // application descriptor; the two status pointers have the same name but opposite directions.
  st->ipd.arrayStatusPointer = statuses;
  st->ipd.rowsProcessedPointer = &processed;
  st->apd->arrayStatusPointer = operations;
  // The ignored set is not sent.
  short rc = exec("insert t values (?)", params, 1, 4);
  // One failed set among successful ones gives success with information, not SQL_ERROR for the
  // whole array.
  EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << messages(stmt);
  EXPECT_EQ(batches(), std::vector<std::string>{"insert t values (1) insert t values (2) insert t values (4)"});
  EXPECT_EQ(statuses[0], SQL_PARAM_SUCCESS);
  EXPECT_EQ(statuses[1], SQL_PARAM_ERROR);
  EXPECT_EQ(statuses[2], SQL_PARAM_UNUSED);
  EXPECT_EQ(statuses[3], SQL_PARAM_SUCCESS);
  // The count includes the failed and the ignored set: 4 processed, though only three were sent
  // and two succeeded.
  EXPECT_EQ(processed, 4u);
  // The server's error stays on the statement.
  EXPECT_FALSE(messages(stmt).empty());
  // The pointers lead to arrays on this test's stack, so they are cleared before the statement
  // outlives them into the tear-down.
  st->ipd.arrayStatusPointer = nullptr;
  st->ipd.rowsProcessedPointer = nullptr;
  st->apd->arrayStatusPointer = nullptr;
}

// The count of an array's execution is the sum of its sets' counts, and
// SQL_NO_DATA only when no set touched a row.
TEST_F(ParamExecTest, RowCountOfAnArrayIsTheSumOfItsSets) {
  // The last two rows hold the rule apart from a simpler one: {2, 1, 1, 0} ends with an empty set
  // and still succeeds with 4, so the last DONE alone must not decide the return code.
  const struct {
    const char* name;
    std::vector<uint32_t> counts;
    short rc;
    SQLLEN total;
  } cases[] = {
      {"FiveInserts", {1, 1, 1, 1, 1}, SQL_SUCCESS, 5},
      {"LastSetMatchesNothing", {2, 1, 1, 0}, SQL_SUCCESS, 4},
      {"NoSetMatches", {0, 0, 0}, SQL_NO_DATA, 0},
      {"OnlyTheFirstMatches", {3, 0}, SQL_SUCCESS, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t sets = c.counts.size();
    std::string text;
    tdspeer::Bytes reply;
    for (size_t i = 0; i < sets; ++i) {
      text += (i ? " " : "") + std::string("update t set a = 0 where k = ") + std::to_string(i + 1);
      // The flag is left off the last DONE only, which ends the reply; for a single set it would
      // never be set.
      const uint8_t more = i + 1 < sets ? tdspeer::kDoneMore : 0;
      reply += tdspeer::done(tdspeer::kDoneCount | more, 0xC5, c.counts[i]);
    }
    // The local named reply hides the fixture's function, hence the qualified call. The step is
    // made to repeat below because the same text is sent twice.
    tdspeer::Step answer = NetTest::reply(text, reply);
    answer.repeat = true;
    start({answer});
    // Sized in full before addresses of its elements are taken; growing it inside the loop could
    // move the keys and leave earlier entries pointing at freed memory.
    std::vector<int32_t> keys(sets);
    SQLLEN four = 4;
    std::vector<ParamValue> params;
    for (size_t i = 0; i < sets; ++i) {
      keys[i] = static_cast<int32_t>(i + 1);
      params.push_back({SQL_C_SLONG, SQL_INTEGER, 10, 0, &keys[i], 0, &four, 0});
    }
    // Run twice: the second count does not add to the first.
    for (int run = 0; run < 2; ++run) {
      EXPECT_EQ(exec("update t set a = 0 where k = ?", params, 1, static_cast<unsigned>(sets)), c.rc)
          << messages(stmt);
      // A value that no case expects, so a count the driver failed to store cannot pass by chance.
      SQLLEN count = -9;
      EXPECT_EQ(tdsw::SQLRowCount(stmt, &count), SQL_SUCCESS);
      EXPECT_EQ(count, c.total);
      // Ends the first run's results so that the statement can be executed again.
      tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // The extra parentheses keep the commas of the braced list from being read as further macro
    // arguments. The requests are read before the socket closes and the next case starts anew.
    EXPECT_EQ(batches(), (std::vector<std::string>{text, text}));
    closeSocket();
  }
}

TEST_F(ParamExecTest, MarkersInQuotesAndCommentsTakeNoValue) {
  start();
  int32_t five = 5;
  SQLLEN four = 4;
  std::vector<ParamValue> params{{SQL_C_SLONG, SQL_INTEGER, 10, 0, &five, 0, &four, 0}};
  // Of the six question marks only the fourth is a marker; the others stand in a string, a quoted
  // name, a bracketed name and the two kinds of comment. The one value would run out if another
  // were taken for a marker.
  EXPECT_EQ(exec("select '?', \"?\", [?], ? /* ? */ -- ?\n", params, 1, 1), SQL_SUCCESS) << messages(stmt);
  // One set under 7.0: sp_executesql with the text, the one definition and
  // the one value.
  EXPECT_TRUE(batches().empty());
  std::vector<tdspeer::RpcCall> calls = peer->rpcCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].procedure, "sp_executesql");
  ASSERT_EQ(calls[0].params.size(), 3u);
  // The marker becomes @P1 and everything else, comments and line end included, arrives unchanged.
  EXPECT_EQ(calls[0].params[0].value, "select '?', \"?\", [?], @P1 /* ? */ -- ?\n");
  EXPECT_EQ(calls[0].params[1].value, "@P1 int");
  EXPECT_EQ(calls[0].params[2].type, 0x38);
  EXPECT_EQ(calls[0].params[2].value, tdspeer::le32(5));
}

TEST_F(ParamExecTest, DataAtExecutionStopsBeforeSending) {
  start();
  // The indicator promises the value for later, so the pointer to "x" is not the value to send,
  // and the request cannot be built yet.
  SQLLEN atExec = SQL_LEN_DATA_AT_EXEC(0);
  std::vector<ParamValue> params{{SQL_C_CHAR, SQL_VARCHAR, 10, 0, "x", 0, &atExec, 0}};
  EXPECT_EQ(exec("insert t values (?)", params, 1, 1), SQL_NEED_DATA);
  EXPECT_TRUE(batches().empty());
  // Parameters cannot be reset while the data is pending.
  EXPECT_EQ(tdsw::SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_ERROR);
  EXPECT_EQ(messages(stmt), "20163");
}

}  // namespace

namespace {

// The parameters of the peer's RPC requests of a procedure.
std::vector<tdspeer::RpcParam> rpcParams(tdspeer::Peer& peer, const std::string& procedure) {
  // Stops at the first request of that name: later calls of the same procedure are not looked at.
  // A procedure that was not called gives an empty list, which the callers catch through their
  // check of the size.
  for (const tdspeer::Request& r : peer.requests(Kind::Rpc)) {
    if (r.text != procedure) continue;
    std::vector<tdspeer::RpcParam> params;
    std::string why;
    EXPECT_TRUE(tdspeer::decodeRpcParams(r.payload, &params, &why)) << why;
    return params;
  }
  return {};
}

class PrepareTest : public ParamExecTest {
 protected:
  // At this stage the entries serve for their types and sizes; the tests may leave the data
  // pointers null. The text is widened char by char and must be ASCII.
  short prepare(const std::string& text, const std::vector<ParamValue>& params = {}) {
    std::u16string w(text.begin(), text.end());
    return PrepareWithParams(stmt, reinterpret_cast<const uint16_t*>(w.c_str()), SQL_NTS, params.data(),
                             static_cast<unsigned>(params.size()));
  }
};

TEST_F(PrepareTest, Tds70PreparesWithNamedMarkersAndKeepsTheHandle) {
  start();
  // With this bit on, the driver prepares the text on the server; tests that clear it expect the
  // text to be merely checked.
  conn->serverFlags |= 0x0800;
  SQLLEN nts = SQL_NTS;
  std::vector<ParamValue> params{{SQL_C_SLONG, SQL_INTEGER, 10, 0, nullptr, 0, &nts, 0},
                                 {SQL_C_CHAR, SQL_VARCHAR, 20, 0, nullptr, 0, &nts, 0}};
  ASSERT_EQ(prepare("SELECT a FROM t WHERE a=? AND b=?", params), SQL_SUCCESS) << messages(stmt);
  std::vector<tdspeer::RpcParam> sent = rpcParams(*peer, "sp_prepare");
  // The parameters are, in order, the handle to be returned, the definitions, the text with named
  // markers, and a final integer. The handle goes out null and with status 1, since the server
  // fills it in.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].type, 0x26);
  EXPECT_EQ(sent[0].status, 1);
  EXPECT_TRUE(sent[0].null);
  // The column size shows in varchar(20) but not in int, whose definition has none.
  EXPECT_EQ(sent[1].value, "@P1 int,@P2 varchar(20)");
  EXPECT_EQ(sent[2].value, "SELECT a FROM t WHERE a=@P1 AND b=@P2");
  EXPECT_EQ(sent[3].type, 0x38);
  EXPECT_EQ(st->preparedHandle, 1);
  // The reply to sp_prepare must be read to its end; an owner left here would keep other
  // statements off the connection.
  EXPECT_EQ(conn->busyOwner, nullptr);
}

TEST_F(PrepareTest, PreparedSelectRunsThroughItsHandle) {
  tdspeer::Options options;
  // The peer then answers executions with its fixed table, whose columns and rows are compared
  // below.
  options.tableMode = true;
  start({}, options);
  conn->serverFlags |= 0x0800;
  ASSERT_EQ(prepare("select * from t"), SQL_SUCCESS) << messages(stmt);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(tdsw::SQLExecute(stmt), SQL_SUCCESS) << messages(stmt);
    std::vector<tdspeer::RpcParam> sent = rpcParams(*peer, "sp_execute");
    ASSERT_EQ(sent.size(), 1u);
    // The call carries the handle from the prepare and nothing else, as the text has no markers.
    EXPECT_EQ(sent[0].value, tdspeer::le32(1));
    SQLSMALLINT columns = 0;
    EXPECT_EQ(tdsw::SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
    EXPECT_EQ(static_cast<size_t>(columns), tdspeer::Peer::tableColumns(tdspeer::kTds70).size());
    size_t rows = 0;
    while (tdsw::SQLFetch(stmt) == SQL_SUCCESS) ++rows;
    EXPECT_EQ(rows, tdspeer::Peer::tableRows().size());
    // Moving past the last result reads the rest of the reply, after which the connection must
    // have no owner.
    EXPECT_EQ(tdsw::SQLMoreResults(stmt), SQL_NO_DATA);
    EXPECT_EQ(conn->busyOwner, nullptr);
    EXPECT_EQ(tdsw::SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  }
  // One sp_prepare and two sp_execute: the second run used the same handle and did not prepare
  // again.
  EXPECT_EQ(peer->requests(Kind::Rpc).size(), 3u);
  EXPECT_TRUE(batches().empty());
}

// A prepared handle goes from the server when its text goes: on a new
// prepare, on a direct execution and when the statement is dropped, each
// sp_unprepare naming the handle it ends.
TEST_F(PrepareTest, AHandleIsUnpreparedWhenItsTextGoes) {
  tdspeer::Options options;
  options.tableMode = true;
  start({}, options);
  // A 7.0 server that prepares.
  conn->serverFlags |= 0x10800;
  // Lists the ended handles in the order they were sent, so that a handle ended twice, or a wrong
  // one, shows up in the comparison.
  auto unprepared = [&] {
    std::vector<int32_t> handles;
    for (const tdspeer::Request& r : peer->requests(Kind::Rpc)) {
      if (r.text != "sp_unprepare") continue;
      std::vector<tdspeer::RpcParam> params;
      std::string why;
      EXPECT_TRUE(tdspeer::decodeRpcParams(r.payload, &params, &why)) << why;
      EXPECT_EQ(params.size(), 1u);
      // Guards the copy below, which needs exactly four bytes.
      if (params.size() != 1 || params[0].value.size() != 4) continue;
      EXPECT_EQ(params[0].type, 0x38);
      EXPECT_EQ(params[0].status, 0);
      int32_t h = 0;
      memcpy(&h, params[0].value.data(), 4);
      handles.push_back(h);
    }
    return handles;
  };
  ASSERT_EQ(prepare("select * from t"), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(st->preparedHandle, 1);
  EXPECT_TRUE(unprepared().empty());
  ASSERT_EQ(prepare("select * from t where 1 = 1"), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(st->preparedHandle, 2);
  EXPECT_EQ(unprepared(), std::vector<int32_t>{1});
  // The old handle goes before the new one is asked for.
  std::vector<std::string> order;
  for (const tdspeer::Request& r : peer->requests(Kind::Rpc)) order.push_back(r.text);
  EXPECT_EQ(order, (std::vector<std::string>{"sp_prepare", "sp_unprepare", "sp_prepare"}));
  // Closing keeps the prepared statement.
  EXPECT_EQ(tdsw::SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(unprepared(), std::vector<int32_t>{1});
  // The direct execution replaces the prepared text, so handle 2 has nothing left to run and is
  // ended; preparedHandle goes back to 0.
  ASSERT_EQ(exec("select * from t", {}, 0, 1), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(st->preparedHandle, 0);
  EXPECT_EQ((unprepared()), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(tdsw::SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(prepare("select * from t"), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(st->preparedHandle, 3);
  EXPECT_EQ(tdsw::SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
  // The handle is gone, so it is cleared to keep the tear-down from dropping it a second time.
  stmt = nullptr;
  EXPECT_EQ((unprepared()), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_TRUE(peer->errors().empty());
}

// TDS 4.2: a statement's temporary procedure is dropped with it; inside a
// manual-commit transaction the name is kept for the disconnect, whole.
TEST_F(PrepareTest, ATemporaryProcedureIsDroppedOrKeptWhole) {
  login42({});
  conn->serverFlags &= ~0x1C000u;
  const std::string name = "odbc#alicealicealic1f2e";  // 23 units, more than 15
  // Plants a name in the record as if the procedure had been made, without sending its creation.
  // The copy takes in the terminator, while procNameLength counts the units without it.
  auto own = [&](tdsw::StatementRecord* s) {
    std::u16string w(name.begin(), name.end());
    memcpy(s->procName, w.c_str(), 2 * (w.size() + 1));
    s->procNameLength = static_cast<int16_t>(w.size());
  };
  own(static_cast<tdsw::StatementRecord*>(stmt));
  ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
  stmt = nullptr;
  // Outside a transaction the drop is sent at once, so nothing is left for the connection's list.
  ASSERT_FALSE(batches().empty());
  EXPECT_EQ(batches().back(), "drop proc " + name + " ");
  EXPECT_EQ(conn->procedureDropList, nullptr);
  // In a transaction nothing is sent; the transaction bit stays.
  ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  own(static_cast<tdsw::StatementRecord*>(stmt));
  // The state of an open manual-commit transaction consists of both the flag and the attribute, so
  // both are set here and both are put back at the end, before the tear-down closes the
  // connection.
  conn->connFlags |= kConnManualTransaction;
  conn->attributes[kSlotAutocommit] = SQL_AUTOCOMMIT_OFF;
  const size_t sent = batches().size();
  ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
  stmt = nullptr;
  EXPECT_EQ(batches().size(), sent);
  EXPECT_TRUE(conn->connFlags & kConnManualTransaction);
  auto* list = static_cast<PlArray*>(conn->procedureDropList);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->used, 1u);
  // The list's slots are numbered from 1. The entry must be a terminated copy of the full 23
  // units, as the statement record it came from no longer exists.
  const uint16_t* kept = reinterpret_cast<const uint16_t*>(list->slot(1));
  EXPECT_EQ(std::string(kept, kept + unistrlen(kept)), name);
  conn->connFlags &= ~kConnManualTransaction;
  conn->attributes[kSlotAutocommit] = SQL_AUTOCOMMIT_ON;
}

// A prepared text has its escapes translated once, when it is prepared.
TEST_F(PrepareTest, PreparedEscapesAreTranslatedOnce) {
  login42({});
  conn->serverFlags &= ~0x0800u;
  ASSERT_EQ(prepare("select {d '1999-01-02'} from t"), SQL_SUCCESS) << messages(stmt);
  // The check already carries the translated text. The execution below sends the same text without
  // the SET wrapper, which shows that the translated form is the one kept.
  EXPECT_EQ(batches().back(), "SET NOEXEC ON select  '19990102 00:00:00.000'  from t SET NOEXEC OFF");
  ASSERT_EQ(tdsw::SQLExecute(stmt), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(batches().back(), "select  '19990102 00:00:00.000'  from t");
  EXPECT_EQ(prepare("select {d '1999-13-02'} from t"), SQL_ERROR);
  EXPECT_EQ(messages(stmt), "20126");
}

TEST_F(PrepareTest, ExecuteWithoutPrepareIsASequenceError) {
  start();
  EXPECT_EQ(tdsw::SQLExecute(stmt), SQL_ERROR);
  EXPECT_EQ(messages(stmt), "20162");
}

TEST_F(PrepareTest, OldServersCheckTheTextWithoutRunningIt) {
  login42({});
  conn->serverFlags &= ~0x0800u;
  // CREATE PROCEDURE and CREATE VIEW must stand alone in their batch, so the settings around them
  // go as batches of their own, three requests in all. Other texts fit between SET NOEXEC ON and
  // OFF in a single request.
  struct Case {
    std::string text;
    std::vector<std::string> batches;
  } cases[] = {
      {"CREATE PROCEDURE p AS SELECT 1", {"SET PARSEONLY ON ", "CREATE PROCEDURE p AS SELECT 1", " SET PARSEONLY OFF"}},
      {"create view v as select 1", {"SET PARSEONLY ON ", "create view v as select 1", " SET PARSEONLY OFF"}},
      {"CREATE TABLE t2 (a int)", {"SET NOEXEC ON CREATE TABLE t2 (a int) SET NOEXEC OFF"}},
      {"select a from t", {"SET NOEXEC ON select a from t SET NOEXEC OFF"}},
  };
  // Counts the batches already compared, so that each case looks only at those its own prepare
  // added.
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(prepare(c.text), SQL_SUCCESS) << messages(stmt);
    std::vector<std::string> all = batches();
    ASSERT_EQ(all.size(), seen + c.batches.size());
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(seen), all.end()), c.batches);
    seen = all.size();
  }
  // Markers are checked with dummy values of their types.
  SQLLEN nts = SQL_NTS;
  std::vector<ParamValue> params{{SQL_C_SLONG, SQL_INTEGER, 10, 0, nullptr, 0, &nts, 0},
                                 {SQL_C_CHAR, SQL_VARCHAR, 20, 0, nullptr, 0, &nts, 0},
                                 {SQL_C_CHAR, SQL_LONGVARCHAR, 20, 0, nullptr, 0, &nts, 0}};
  ASSERT_EQ(prepare("select a from t where a=? and b='?' and b=? and c=?", params), SQL_SUCCESS) << messages(stmt);
  // No value is bound yet, so an INT marker is checked as 0, a VARCHAR as ' ' and a long one as
  // convert(text,' '). The question mark inside quotes stays and takes up no type.
  EXPECT_EQ(batches().back(), "SET NOEXEC ON select a from t where a=0 and b='?' and b=' ' and c=convert(text,' ') "
                              "SET NOEXEC OFF");
  // The length is passed in UTF-16 units and must match the text, 22 here. A result of 1 marks a
  // text that needs a batch to itself; creating an index, a table or a database does not.
  EXPECT_EQ(ExecuteIfCompiled(conn, reinterpret_cast<const uint16_t*>(u"create index i on t(a)"), 22), 0);
  EXPECT_EQ(ExecuteIfCompiled(conn, reinterpret_cast<const uint16_t*>(u"CREATE TRIGGER tr"), 17), 1);
  EXPECT_EQ(ExecuteIfCompiled(conn, reinterpret_cast<const uint16_t*>(u"CREATE DATABASE d"), 17), 0);
}

}  // namespace

namespace {

// TDS 4.2 with the connection's procedure option: a prepared text becomes a
// temporary procedure, made once and called by each execution.
class ProcedureTest : public PrepareTest {
 protected:
  // Reads the name from the current statement, so it has to be saved before a drop or a new
  // binding if it is needed afterwards.
  std::string procedure() const { return narrow(st()->procName); }
  StatementRecord* st() const { return static_cast<StatementRecord*>(stmt); }
  // Requests after the login's, as the tests compare them: language batches
  // by their text, RPCs by the procedure's name in brackets.
  std::vector<std::string> sent() {
    // Keeps both kinds of request in one sequence, which lets a test check that a procedure is
    // created before it is called.
    std::vector<std::string> out;
    for (const tdspeer::Request& r : peer->requests()) {
      if (r.kind == Kind::Language) out.push_back(r.text);
      if (r.kind == Kind::Rpc) out.push_back("[" + r.text + "]");
    }
    return out;
  }
  // The parameter values of the last RPC of the procedure, decoded as TDS 4.2.
  std::vector<std::string> callValues(const std::string& name) {
    std::vector<tdspeer::RpcParam> params;
    for (const tdspeer::Request& r : peer->requests(Kind::Rpc)) {
      if (r.text != name) continue;
      std::string why;
      // Emptied for each matching request, so the values of the last call remain. Integers come
      // back as their raw little-endian bytes, which is why the tests compare them with le32.
      params.clear();
      EXPECT_TRUE(tdspeer::decodeRpcParams(r.payload, &params, &why, tdspeer::kTds42)) << why;
    }
    std::vector<std::string> out;
    for (const tdspeer::RpcParam& p : params) out.push_back(p.value);
    return out;
  }
  // The last execution made the statement's procedure and called it: the
  // requests from index at on.
  void expectMadeAndCalled(size_t at) {
    // Exactly two requests may follow index at. The creation is compared by its beginning, as its
    // types and body differ between tests; rfind with position 0 tests for a prefix.
    const std::string name = procedure();
    std::vector<std::string> got = sent();
    ASSERT_EQ(got.size(), at + 2);
    EXPECT_EQ(got[at].rfind("create proc " + name + "(", 0), 0u) << got[at];
    EXPECT_EQ(got[at + 1], "[" + name + "]");
  }
  // Takes the ordinary route of an application: no parameters are passed along, so the types must
  // come from SQLBindParameter, before or after.
  short prepareText(const std::string& text) {
    std::u16string w(text.begin(), text.end());
    return SQLPrepareWide(stmt, reinterpret_cast<const uint16_t*>(w.c_str()), SQL_NTS);
  }
  // These are members because the bound pointers are read again at each execution and must stay
  // valid for the whole test.
  int32_t a = 5;
  SQLLEN four = 4, nts = SQL_NTS;
  // The quote shows how the value travelled: as an RPC parameter it arrives as it is, while a
  // literal would have it doubled.
  char b[8] = "x'y";
  std::vector<ParamValue> params() {
    return {{SQL_C_SLONG, SQL_INTEGER, 10, 0, &a, 0, &four, 0}, {SQL_C_CHAR, SQL_VARCHAR, 20, 0, b, 0, &nts, 0}};
  }
};

// True runs the test as a 6.x server and false as an older one; the difference is the name of the
// procedure and who drops it.
class ProcedureServersTest : public ProcedureTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ProcedureServersTest, PreparedTextBecomesATemporaryProcedureCalledByEachExecution) {
  login42({});
  ASSERT_TRUE(conn->serverFlags & 0x0800);
  // A server before 6.0: its procedures are dropped with their statement.
  const bool sixServer = GetParam();
  if (!sixServer) conn->serverFlags &= ~0x1C000u;
  std::vector<ParamValue> p = params();
  const size_t before = sent().size();
  // The semicolon at the end does not go into the procedure: a blank stands in its place in the
  // text expected below.
  ASSERT_EQ(prepare("select a from t where a=? and b=?;", p), SQL_SUCCESS) << messages(stmt);
  const std::string name = procedure();
  // A 6.x server's procedure lives in the session ("#"), cut to its shorter name.
  EXPECT_EQ(name.rfind(sixServer ? "#odbc#a" : "odbc#alice", 0), 0u) << name;
  std::vector<std::string> got = sent();
  ASSERT_EQ(got.size(), before + 1);
  EXPECT_EQ(got.back(), "create proc " + name + "(@P1 int,@P2 varchar(20)) as select a from t where a=@P1 and b=@P2 ");
  for (int run = 0; run < 2; ++run)
    ASSERT_TRUE(SQL_SUCCEEDED(ExecuteWithParams(stmt, p.data(), 2, 1))) << messages(stmt);
  got = sent();
  // One creation and two calls. The second execution must find the procedure already made.
  ASSERT_EQ(got.size(), before + 3);
  EXPECT_EQ(got[before + 1], "[" + name + "]");
  EXPECT_EQ(got[before + 2], "[" + name + "]");
  EXPECT_EQ(callValues(name), (std::vector<std::string>{tdspeer::le32(5), "x'y"}));
  ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
  stmt = nullptr;
  // A session procedure ends with the session, so the drop of the statement sends nothing; an
  // older server's would stay behind and needs its own drop batch.
  if (sixServer)
    EXPECT_EQ(sent().size(), before + 3);
  else
    EXPECT_EQ(sent().back(), "drop proc " + name + " ");
}

INSTANTIATE_TEST_SUITE_P(SixOrOlder, ProcedureServersTest, ::testing::Bool());

// A procedure the server refuses while the text is prepared: the prepare
// succeeds without its errors; SQLExecute makes it again and shows them;
// once it is made the executions call it.
TEST_F(ProcedureTest, ARefusedProcedureIsMadeAgainWhenTheStatementRuns) {
  tdspeer::Bytes refused = tdspeer::error(208, 1, 16, "Invalid object name 't'.", tdspeer::kTds42) +
                           tdspeer::done(tdspeer::kDoneError);
  // The names the next two procedures will have.
  auto creation = [](uint32_t number) {
    char hex[16];
    // The name ends in the hexadecimal number the driver takes from its running counter. The
    // counter is shared by the whole process, so the expected number is worked out from its
    // present value and not written as a constant.
    snprintf(hex, sizeof hex, "%x", number);
    return "create proc odbc#alice" + std::string(hex) +
           "(@P1 int,@P2 varchar(20)) as select a from t where a=@P1 and b=@P2";
  };
  // The first refusal meets the prepare and the second the first execution. The third creation has
  // no scripted refusal and goes through.
  login42({tdspeer::step(Kind::Language, creation(tdsw::UID + 1), refused),
           tdspeer::step(Kind::Language, creation(tdsw::UID + 2), refused)});
  conn->serverFlags &= ~0x1C000u;
  std::vector<ParamValue> p = params();
  ASSERT_EQ(prepare("select a from t where a=? and b=?", p), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(messages(stmt), "");
  // Minus 1 records a procedure that was tried and refused; one that has not been tried leaves 0,
  // as the busy-connection test shows.
  EXPECT_EQ(st()->procNameLength, -1);
  const size_t before = sent().size();
  EXPECT_EQ(ExecuteWithParams(stmt, p.data(), 2, 1), SQL_ERROR);
  EXPECT_EQ(firstNative(SQL_HANDLE_STMT, stmt), 208);
  // Only the creation went out: after a refusal there is nothing to call.
  ASSERT_EQ(sent().size(), before + 1);
  EXPECT_EQ(sent().back().rfind("create proc odbc#alice", 0), 0u) << sent().back();
  ASSERT_TRUE(SQL_SUCCEEDED(ExecuteWithParams(stmt, p.data(), 2, 1))) << messages(stmt);
  // The refused attempt takes the request at index before, so the pair is looked for one further
  // on.
  expectMadeAndCalled(before + 1);
}

// Markers bound only after the prepare: the procedure is made by the first
// execution, with the types bound then; a new type for a parameter drops
// it, and the next execution makes it with the new type.
TEST_F(ProcedureTest, BoundTypesMakeTheProcedureAndAChangedTypeMakesItAgain) {
  login42({});
  conn->serverFlags &= ~0x1C000u;
  const size_t before = sent().size();
  ASSERT_EQ(prepareText("update t set b = ? where a = ?"), SQL_SUCCESS) << messages(stmt);
  // Without bound types the parameter list cannot be written, so the prepare sends nothing and
  // reports no error.
  EXPECT_EQ(sent().size(), before);
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, b, 0, &nts),
            SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &a, 0, &four),
            SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLExecute(stmt))) << messages(stmt);
  const std::string first = procedure();
  std::vector<std::string> got = sent();
  ASSERT_EQ(got.size(), before + 2);
  EXPECT_EQ(got[before], "create proc " + first + "(@P1 varchar(20),@P2 int) as update t set b = @P1 where a = @P2");
  EXPECT_EQ(got[before + 1], "[" + first + "]");
  // The same description again, and another size of a type whose text
  // has none, change nothing.
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, b, 0, &nts),
            SQL_SUCCESS);
  // The size changes from 10 to 7, but the definition is int either way, so the procedure still
  // fits and is kept.
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 7, 0, &a, 0, &four),
            SQL_SUCCESS);
  EXPECT_EQ(sent().size(), before + 2);
  // A longer VARCHAR drops the procedure at once.
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, b, 0, &nts),
            SQL_SUCCESS);
  got = sent();
  ASSERT_EQ(got.size(), before + 3);
  // The drop happens on the binding itself, not at the next execution: from varchar(20) to
  // varchar(30) the old definition could cut a longer value.
  EXPECT_EQ(got.back(), "drop proc " + first + " ");
  ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLExecute(stmt))) << messages(stmt);
  const std::string second = procedure();
  // The new procedure takes a new number and so a new name; a call under the old name would reach
  // nothing.
  EXPECT_NE(second, first);
  got = sent();
  ASSERT_EQ(got.size(), before + 5);
  EXPECT_EQ(got[before + 3], "create proc " + second + "(@P1 varchar(30),@P2 int) as update t set b = @P1 where a = @P2");
  EXPECT_EQ(got[before + 4], "[" + second + "]");
  EXPECT_EQ(callValues(second), (std::vector<std::string>{"x'y", tdspeer::le32(5)}));
  // An output parameter is one in the definitions, not in the body.
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 2, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_SMALLINT, 5, 0, &a, 0, &four),
            SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLExecute(stmt))) << messages(stmt);
  got = sent();
  // Eight requests in all: create and call, then twice a drop, a creation and a call.
  ASSERT_EQ(got.size(), before + 8);
  EXPECT_EQ(got[before + 5], "drop proc " + second + " ");
  EXPECT_EQ(got[before + 6], "create proc " + procedure() +
                                 "(@P1 varchar(30),@P2 smallint OUTPUT) as update t set b = @P1 where a = @P2");
}

// Texts that no procedure holds are checked on the server and run as they
// stand: compiled statements, calls, and any text on a server before 6.5
// inside a manual-commit transaction.
TEST_F(ProcedureTest, TextsWithoutAProcedureAreCheckedInstead) {
  login42({});
  struct Case {
    std::string text;
    bool openTransaction;
    // Just the last batch is compared. The view's check takes three batches and ends with " SET
    // PARSEONLY OFF"; the call sends nothing, which shows as an empty string.
    std::string check;  // the batch that checks it, or empty for none
  } cases[] = {
      {"create view v as select 1", false, " SET PARSEONLY OFF"},
      {"{call p(1)}", false, ""},
      {"select a from t", true, "SET NOEXEC ON select a from t SET NOEXEC OFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    conn->serverFlags &= ~0x1C000u;
    if (c.openTransaction) {
      conn->attributes[kSlotAutocommit] = SQL_AUTOCOMMIT_OFF;
      conn->connFlags |= kConnManualTransaction;
    }
    const size_t before = sent().size();
    ASSERT_EQ(prepareText(c.text), SQL_SUCCESS) << messages(stmt);
    std::vector<std::string> got = sent();
    EXPECT_EQ(got.size() > before ? got.back() : std::string(), c.check);
    for (size_t i = before; i < got.size(); ++i) EXPECT_EQ(got[i].find("create proc"), std::string::npos) << got[i];
    EXPECT_EQ(st()->savedProcessedText, nullptr);
    // Puts autocommit back so that one case's transaction does not carry over into the next or
    // into the tear-down.
    conn->attributes[kSlotAutocommit] = SQL_AUTOCOMMIT_ON;
    conn->connFlags &= ~kConnManualTransaction;
  }
}

// TDS 7.0: markers whose parameters are bound only after SQLPrepare (the
// common order) do not fail the prepare; the execution sends the values.
TEST_F(ProcedureTest, Tds70PrepareBeforeBindingSucceeds) {
  start();
  conn->serverFlags |= 0x10800;
  // The marker has no type yet, so sp_prepare cannot be given its definitions; the prepare is put
  // off without an error.
  ASSERT_EQ(prepareText("select a from t where a = ?"), SQL_SUCCESS) << messages(stmt);
  EXPECT_TRUE(peer->requests(Kind::Rpc).empty());
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &a, 0, &four),
            SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLExecute(stmt))) << messages(stmt);
  std::vector<std::string> got = sent();
  // A single request: the late binding leads to sp_executesql with text and value together, not to
  // a prepare followed by an execution.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "[sp_executesql]");
}

// Another statement holding the connection with unread rows: entered by
// this thread, the prepare fails with 20152; by another thread, the
// procedure is left for the execution.
TEST_F(ProcedureTest, ABusyConnectionRefusesOrDefersTheProcedure) {
  tdspeer::Column n{"n", tdspeer::Type::Int4};
  std::vector<tdspeer::Row> rows{{"1"}, {"2"}};
  // The two rows are left unread on purpose: they keep the connection taken by the other statement
  // until it is closed. The step repeats because the select runs once from each thread.
  tdspeer::Step pending = tdspeer::step(Kind::Language, "select n from r", tdspeer::resultSet({n}, rows, tdspeer::kTds42));
  pending.repeat = true;
  login42({pending});
  conn->serverFlags &= ~0x1C000u;
  SQLHSTMT other = nullptr;
  ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &other), SQL_SUCCESS);
  std::u16string q = u"select n from r";
  auto select = [&] {
    ASSERT_EQ(SQLExecDirectWide(other, reinterpret_cast<const uint16_t*>(q.c_str()), SQL_NTS), SQL_SUCCESS);
  };
  std::vector<ParamValue> p = params();
  select();
  const size_t before = sent().size();
  EXPECT_EQ(prepare("select a from t where a=? and b=?", p), SQL_ERROR);
  EXPECT_EQ(messages(stmt), "20152");
  // The refusal comes before anything is written; a request sent now would mix with the rows still
  // on the way.
  EXPECT_EQ(sent().size(), before);
  ASSERT_EQ(tdsw::SQLFreeStmt(other, SQL_CLOSE), SQL_SUCCESS);
  std::thread elsewhere(select);
  // The thread has ended before the prepare begins, so the test has no race. The unread rows still
  // belong to the statement entered by that thread, and this is what the driver tells apart.
  elsewhere.join();
  ASSERT_EQ(prepare("select a from t where a=? and b=?", p), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(st()->procNameLength, 0);
  // The one new request is the second select itself; the deferred procedure has not been sent.
  EXPECT_EQ(sent().size(), before + 1);
  ASSERT_EQ(tdsw::SQLFreeStmt(other, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(ExecuteWithParams(stmt, p.data(), 2, 1))) << messages(stmt);
  expectMadeAndCalled(before + 1);
  // The extra statement is dropped here because the tear-down knows only about stmt.
  tdsw::SQLFreeStmt(other, SQL_DROP);
}

// TDS 7.0: an sp_prepare the server refuses leaves the prepare successful
// and without its errors; SQLExecute prepares again and reports them, and
// once prepared the statement runs through its handle.
TEST_F(ProcedureTest, Tds70RefusedPrepareIsRepeatedBySQLExecute) {
  tdspeer::Bytes refused = tdspeer::error(208, 1, 16, "Invalid object name 'r'.", tdspeer::kTds70) +
                           tdspeer::returnStatus(1) + tdspeer::doneProc(tdspeer::kDoneError);
  // Two refusals, for the prepare and for the first execution; the third sp_prepare is answered by
  // the peer in its normal way.
  start({tdspeer::step(Kind::Rpc, "sp_prepare", refused), tdspeer::step(Kind::Rpc, "sp_prepare", refused)});
  conn->serverFlags |= 0x10800;
  ASSERT_EQ(prepareText("select * from r"), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(messages(stmt), "");
  // Zero means no handle, which is what makes the next SQLExecute prepare again instead of calling
  // sp_execute.
  EXPECT_EQ(st()->preparedHandle, 0);
  EXPECT_EQ(tdsw::SQLExecute(stmt), SQL_ERROR);
  EXPECT_EQ(firstNative(SQL_HANDLE_STMT, stmt), 208);
  ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLExecute(stmt))) << messages(stmt);
  EXPECT_GT(st()->preparedHandle, 0);
  // The failed execution adds an sp_prepare but no sp_execute, and the successful one adds both.
  EXPECT_EQ(sent(), (std::vector<std::string>{"[sp_prepare]", "[sp_prepare]", "[sp_prepare]", "[sp_execute]"}));
}

// The same under TDS 7.0: sp_prepare is refused behind this thread's
// statement, and waits for the execution behind another thread's.
TEST_F(ProcedureTest, Tds70PrepareBehindABusyConnection) {
  tdspeer::Step pending = tdspeer::step(Kind::Language, "select n from r",
                                        tdspeer::resultSet({{"n", tdspeer::Type::Int4}}, {{"1"}, {"2"}}, tdspeer::kTds70));
  pending.repeat = true;
  start({pending});
  conn->serverFlags |= 0x10800;
  SQLHSTMT other = nullptr;
  ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &other), SQL_SUCCESS);
  std::u16string q = u"select n from r";
  auto select = [&] {
    ASSERT_EQ(SQLExecDirectWide(other, reinterpret_cast<const uint16_t*>(q.c_str()), SQL_NTS), SQL_SUCCESS);
  };
  select();
  // The connection is held by a statement this same thread entered, so waiting for it could not
  // end; the prepare fails instead.
  EXPECT_EQ(prepareText("select * from t"), SQL_ERROR);
  EXPECT_EQ(messages(stmt), "20152");
  ASSERT_EQ(tdsw::SQLFreeStmt(other, SQL_CLOSE), SQL_SUCCESS);
  std::thread elsewhere(select);
  elsewhere.join();
  ASSERT_EQ(prepareText("select * from t"), SQL_SUCCESS) << messages(stmt);
  // The prepare reported success, yet nothing has been sent: sp_prepare is still owed and goes out
  // with the execution.
  EXPECT_TRUE(peer->requests(Kind::Rpc).empty());
  ASSERT_EQ(tdsw::SQLFreeStmt(other, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLExecute(stmt))) << messages(stmt);
  // The two selects come first, one from each thread, then the deferred prepare directly before
  // its execution. The refused prepare left no trace.
  EXPECT_EQ(sent(), (std::vector<std::string>{"select n from r", "select n from r", "[sp_prepare]", "[sp_execute]"}));
  tdsw::SQLFreeStmt(other, SQL_DROP);
}

}  // namespace
