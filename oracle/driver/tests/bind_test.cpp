// Parameter binding without a server: the Oracle type and length chosen
// for each parameter, the bytes converted into the bound buffer row by row
// (compared with the peer's own NUMBER encoder and with DATE bytes written
// from the format), the arrays of a whole parameter set, the date fix-up of
// undescribed parameters and the collected LONG values.
#include <sql.h>
#include <sqlext.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "baseenv.h"
#include "basesql.h"
#include "or8bind.h"
#include "or8statement.h"
#include "or8test.h"
#include "peernumber.h"
#include "zumemory.h"

namespace {

// The fixture joins three parts: a connection from the base class, a TTCServer held as a plain
// member and linked by pointer, and one statement the fixture owns. A test calls prepare to size
// the descriptors, param to fill them, bind to convert, and then reads the converted bytes through
// buffer and the chosen type, indicator and bind item through info.
class Or8BindTest : public Or8Test {
 protected:
  void SetUp() override {
    Or8Test::SetUp();
    // The server is given the connection's own handler, so an error raised on either object lands
    // in the one list that the tests count and clear.
    conn->errorHandler = new TTCErrorHandler(nullptr, 106, conn);
    server.errorHandler = conn->errorHandler;
    server.sdu = 2048;
    server.cachedDescLimit = 8;
    conn->server = &server;
    // The version goes in before the statement is made, because setVersion also rebuilds the type
    // table that the connection's later work relies on.
    setVersion(102010);
    statement();
  }
  // The statement goes first, while the connection still has its server. The server pointer is
  // then cleared because it points at a member of this fixture, which the base class must not find
  // when it tears the connection down.
  void TearDown() override {
    drop();
    conn->server = nullptr;
    Or8Test::TearDown();
  }
  // The version is kept in two places, the connection data and the server, and both must agree. A
  // failed assertion in here ends this helper alone, not the test that called it.
  void setVersion(uint32_t v) {
    conn->connData->serverVersion = v;
    server.serverVersion = v;
    ASSERT_EQ(conn->setTypeInfoTable(), 0);
  }
  // Calling this twice is harmless: the pointer is cleared after the delete and tested on entry.
  // The statement is brought back to its allocated state before it is deleted.
  void drop() {
    if (!st) return;
    st->setToAllocatedState(1);
    delete st;
    st = nullptr;
  }
  // Replaces the current statement, so a record pointer or an info reference taken before this
  // call is left dangling. Tests call it after changing connection settings to bind on a statement
  // made under the new ones.
  void statement() {
    drop();
    BaseStatement* s = nullptr;
    ASSERT_EQ(conn->allocStatement(&s), 0);
    st = static_cast<Or8Statement*>(s);
    ASSERT_EQ(st->initialize(), 0) << errorNumbers();
  }
  // A prepared INSERT with n markers.
  void prepare(uint16_t n) {
    std::string text = "INSERT INTO t VALUES (";
    // The first marker has no comma before it, so n = 3 gives "?,?,?".
    for (uint16_t i = 0; i < n; i++) text += i ? ",?" : "?";
    text += ")";
    std::u16string w = u16(text.c_str());
    BaseSqlStringW sql(W(w), static_cast<SQLINTEGER>(w.size()));
    sql.getVerb();
    ASSERT_EQ(sql.scanSql(BASE_SCAN_MARKERS, nullptr), 0);
    // The marker count is set by hand to the same n that built the text, and the two descriptors
    // below are sized to it. Without that sizing param would have no records 1 to n to fill.
    st->parameterMarkers = n;
    ASSERT_EQ(st->prepareCompileW(&sql), 0) << errorNumbers();
    ASSERT_NE(st->curCursor, nullptr);
    ASSERT_EQ(st->currentAPD->setCount(n), 0);
    ASSERT_EQ(st->ipd->setCount(n), 0);
  }
  // Parameter n as SQLBindParameter leaves it.
  Or8IPDRecord* param(uint16_t n, int16_t cType, int16_t sqlType, SQLLEN size, int16_t digits = 0,
                      void* data = nullptr, SQLLEN bufferLength = 0, SQLLEN* indicator = nullptr) {
    // The two descriptors play different parts: the application record holds the caller's type,
    // address and length pointer, the implementation record the SQL type and, after a bind, the
    // driver's converted buffer.
    BaseAXDRecord* a = st->currentAPD->axdRecord(n);
    a->appType = cType;
    a->dataPtr = data;
    a->octetLength = bufferLength;
    // SQLBindParameter has a single length-or-indicator argument, so both descriptor fields point
    // at the same word: SQL_NULL_DATA and a byte length are read from one place.
    a->indicatorPtr = indicator;
    a->octetLengthPtr = indicator;
    Or8IPDRecord* p = st->ipdRecord(n);
    p->type = sqlType;
    p->length = size;
    p->octetLength = size;
    // For the exact numeric types size is the precision and digits the scale: 10 and 2 give
    // NUMERIC(10,2). For other types digits becomes the precision and the scale is 0, so a
    // timestamp given as 29 and 9 has precision 9 until a test overwrites it with 29.
    p->precision = static_cast<int16_t>(sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL ? size : digits);
    p->scale = sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL ? digits : 0;
    // The direction is set to input on each call, so a test of an output parameter has to change
    // it after param returns.
    p->boundParamType = SQL_PARAM_INPUT;
    return p;
  }
  // For PARAM_CHUNK_ARRAY the tests pass a null pointer and length 0: the values of all rows are
  // then found through the application descriptor that param filled.
  int bind(uint16_t n, const void* data, SQLLEN length, ParamBindChunkType chunk = PARAM_CHUNK_COMPLETE) {
    return st->bindParam(n, data, length, chunk);
  }
  // This is the implementation record's pointer, hence the converted bytes and not the caller's
  // data. It is fetched anew on each call, as unbinding clears it and another bind may replace it.
  const unsigned char* buffer(uint16_t n) { return static_cast<const unsigned char*>(st->ipdRecord(n)->dataPtr); }
  Or8ParamBindInfo& info(uint16_t n) { return st->ipdRecord(n)->bindInfo; }
  // The NUMBER of decimal text with its length byte, by the peer.
  static std::string peerNumber(const std::string& text) {
    const std::string body = tnspeer::numberBytes(text);
    // The peer's encoder gives the number's bytes alone, while the bound buffer starts with their
    // count: "42" is C1 2B from the peer and 02 C1 2B here.
    return std::string(1, static_cast<char>(body.size())) + body;
  }
  static std::string bytes(const unsigned char* p, size_t n) {
    // The length is given explicitly because the encoded values can hold zero bytes, at which a
    // plain C string would end.
    return std::string(reinterpret_cast<const char*>(p), n);
  }

  TTCServer server;
  Or8Statement* st = nullptr;
};

// One case of the type choice. With rc 1 the parameter is refused and the last two fields are not
// looked at. For non-numeric types digits ends up as the precision, which is why the timestamp
// cases repeat 23 or 19 there.
struct TypeCase {
  const char* name;
  int16_t cType, sqlType;
  SQLLEN size;
  int16_t digits;
  uint32_t version;
  uint16_t floatingPoint;
  bool ignoreCharLength;
  int rc;
  uint16_t oraType;
  SQLLEN length;
};

// The expected lengths include the framing of the bound form: VARCHAR of 10 is type 9 with 12
// bytes, a two-byte length ahead of the text, and CHAR of 10 is type 97 with 11, a terminator
// after it. A timestamp takes 7 bytes as DATE and 11 with its four fraction bytes. With
// ignoreCharLength a size of 4001 is cut to 4000, giving 4002 instead of an error.
TEST_F(Or8BindTest, TypeAndLengthFollowTheSqlTypeAndTheServer) {
  static const TypeCase kCases[] = {
      {"wvarchar 4001", SQL_C_WCHAR, SQL_WVARCHAR, 4001, 0, 102010, 0, false, 1, 0, 0},
      {"wvarchar 4001 ignored", SQL_C_WCHAR, SQL_WVARCHAR, 4001, 0, 102010, 0, true, 0, 9, 4002},
      {"wvarchar 10", SQL_C_WCHAR, SQL_WVARCHAR, 10, 0, 102010, 0, false, 0, 9, 12},
      {"char 10", SQL_C_CHAR, SQL_CHAR, 10, 0, 102010, 0, false, 0, 97, 11},
      {"varchar 0", SQL_C_CHAR, SQL_VARCHAR, 0, 0, 102010, 0, false, 0, 9, 3},
      {"binary 2001", SQL_C_BINARY, SQL_BINARY, 2001, 0, 102010, 0, false, 1, 0, 0},
      {"binary 65023", SQL_C_BINARY, SQL_VARBINARY, 65023, 0, 102010, 0, false, 0, 15, 2002},
      {"double on 10.1", SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, 101000, 0, false, 0, 101, 8},
      {"real on 10.1", SQL_C_FLOAT, SQL_REAL, 7, 0, 101000, 0, false, 0, 100, 4},
      {"double, floating point 1", SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, 101000, 1, false, 0, 4, 8},
      {"double on 9.2", SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, 92000, 0, false, 0, 4, 8},
      {"timestamp 23 on 9.0", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 23, 90000, 0, false, 0, 180, 11},
      {"timestamp 19 on 9.0", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 19, 90000, 0, false, 0, 12, 7},
      {"timestamp 23 on 8.1", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 23, 81700, 0, false, 0, 12, 7},
      {"slong numeric", SQL_C_SLONG, SQL_NUMERIC, 10, 0, 102010, 0, false, 0, 6, 22},
      {"long integer", SQL_C_LONG, SQL_INTEGER, 10, 0, 102010, 0, false, 0, 3, 4},
      {"char numeric", SQL_C_CHAR, SQL_NUMERIC, 10, 2, 102010, 0, false, 0, 97, 45},
      {"numeric 39", SQL_C_SLONG, SQL_NUMERIC, 39, 0, 102010, 0, false, 1, 0, 0},
      {"numeric scale -85", SQL_C_SLONG, SQL_NUMERIC, 10, -85, 102010, 0, false, 1, 0, 0},
      {"numeric scale -2", SQL_C_CHAR, SQL_NUMERIC, 10, -2, 102010, 0, false, 0, 6, 22},
  };
  for (const TypeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Version and switches are set before the new statement is made, so each case starts from a
    // record that holds nothing of the case before.
    setVersion(c.version);
    conn->floatingPointParameters = c.floatingPoint;
    conn->ignoreCharLength = c.ignoreCharLength;
    statement();
    prepare(1);
    Or8IPDRecord* p = param(1, c.cType, c.sqlType, c.size, c.digits);
    // The length is both input and output: the value's own length goes in, the length to bind
    // comes back.
    SQLLEN length = 8;
    uint16_t oraType = 0;
    // Cleared after the setup calls, so that the count below belongs to getOraParamInfo alone.
    errors().clear();
    EXPECT_EQ(st->getOraParamInfo(c.sqlType, p, &length, &oraType, nullptr), c.rc);
    if (c.rc) {
      // 94 for sizes, 78 for the scale.
      EXPECT_EQ(errors().getCount(), 1u);
      // A refused parameter leaves no type or length worth comparing.
      continue;
    }
    EXPECT_EQ(oraType, c.oraType);
    EXPECT_EQ(length, c.length);
  }
}

// Both texts are 50 characters long, so their total length cannot decide. The first has 10 blanks
// and 40 digits, and 40 fits the 45 bytes bound for numeric text; the second has 4 blanks and 46
// digits, one more than fits.
TEST_F(Or8BindTest, NumericTextCountsOnlyItsSignificantBytes) {
  prepare(1);
  std::string accepted = std::string(10, ' ') + std::string(40, '1');
  Or8IPDRecord* p = param(1, SQL_C_CHAR, SQL_NUMERIC, 38, 0);
  SQLLEN length = static_cast<SQLLEN>(accepted.size());
  uint16_t oraType = 0;
  EXPECT_EQ(st->getOraParamInfo(SQL_NUMERIC, p, &length, &oraType, accepted.data()), 0) << errorNumbers();
  EXPECT_EQ(oraType, 97);
  EXPECT_EQ(length, 45);
  std::string refused = std::string(4, ' ') + std::string(46, '1');
  length = static_cast<SQLLEN>(refused.size());
  EXPECT_EQ(st->getOraParamInfo(SQL_NUMERIC, p, &length, &oraType, refused.data()), 1);
  ASSERT_EQ(errors().getCount(), 1u);
  EXPECT_EQ(state(0), "22001");
}

// The same zero-length value is bound under both settings. With treatEmptyAsNull it is a NULL and
// keeps the CHAR type 97; without it the indicator stays 0 and the type changes to 1, so that an
// empty value is sent.
TEST_F(Or8BindTest, EmptyCharIsNullOnlyWithTreatEmptyAsNull) {
  char empty[1] = {0};
  conn->treatEmptyAsNull = true;
  prepare(1);
  param(1, SQL_C_CHAR, SQL_CHAR, 10);
  ASSERT_EQ(bind(1, empty, 0), 0) << errorNumbers();
  EXPECT_EQ(info(1).inlineIndicator, -1);
  EXPECT_EQ(info(1).oraType, 97);

  conn->treatEmptyAsNull = false;
  // The second half needs a statement of its own, as the first bind left a type and an indicator
  // in the old record.
  statement();
  prepare(1);
  param(1, SQL_C_CHAR, SQL_CHAR, 10);
  ASSERT_EQ(bind(1, empty, 0), 0) << errorNumbers();
  EXPECT_EQ(info(1).inlineIndicator, 0);
  // VARCHAR2 with the room of the terminator given back, length 0.
  EXPECT_EQ(info(1).oraType, 1);
  // Two different lengths are at work here: inlineLength is the room, 10 after the terminator's
  // byte is taken off the 11 of a CHAR(10), while the item's bufferLength is the size of this
  // value, 0.
  EXPECT_EQ(info(1).inlineLength, 10);
  ASSERT_NE(info(1).bind, nullptr);
  EXPECT_EQ(info(1).bind->dataType, 1);
  EXPECT_EQ(info(1).bind->bufferLength, 0);
}

TEST_F(Or8BindTest, IntegerCTypesBecomeNumberBytesDirectly) {
  prepare(1);
  SQLINTEGER v = 42;
  param(1, SQL_C_SLONG, SQL_NUMERIC, 10, 0, &v, 4);
  ASSERT_EQ(bind(1, &v, 4), 0) << errorNumbers();
  EXPECT_EQ(info(1).oraType, 6);
  // The first byte counts those that follow. C1 stands for one base-100 digit before the decimal
  // point, and that digit is stored with 1 added: 42 becomes 43, or 2B. The literal checks the
  // format independently of the peer's encoder.
  EXPECT_EQ(bytes(buffer(1), 3), std::string("\x02\xC1\x2B", 3));
  EXPECT_EQ(bytes(buffer(1), 3), peerNumber("42"));
  // The bound value's length is the NUMBER's own.
  EXPECT_EQ(info(1).bind->bufferLength, 2);
  struct Case {
    int16_t cType;
    int64_t value;
    const char* text;
  };
  static const Case kCases[] = {
      {SQL_C_SSHORT, -32768, "-32768"},        {SQL_C_USHORT, 65535, "65535"},
      {SQL_C_STINYINT, -128, "-128"},          {SQL_C_UTINYINT, 255, "255"},
      {SQL_C_SLONG, -2147483647 - 1, "-2147483648"}, {SQL_C_ULONG, 4294967295LL, "4294967295"},
      {SQL_C_SBIGINT, INT64_MIN, "-9223372036854775808"}, {SQL_C_SBIGINT, 1000000, "1000000"},
  };
  // The cases reach the ends of each C type's range, where a wrong width or sign would show. The
  // same record is bound again with another C type each time, so the choice of conversion cannot
  // be left over from the previous value.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    unsigned char raw[8];
    memcpy(raw, &c.value, 8);  // little-endian: the low bytes hold the narrow forms
    // The length given is 8 even for the narrow types. The conversion has to take its width from
    // the C type: for -32768 as a short only the first two bytes, 00 80, count.
    param(1, c.cType, SQL_NUMERIC, 20, 0, raw, 8);
    ASSERT_EQ(bind(1, raw, 8), 0) << errorNumbers();
    // The length byte itself is compared too, hence the + 1, so bytes left by a longer number
    // before this one play no part.
    EXPECT_EQ(bytes(buffer(1), buffer(1)[0] + 1u), peerNumber(c.text));
  }
}

// A null length pointer reaches the bind as SQL_NTS: a fixed-size value is
// its type's size, never read up to a zero byte (no zero byte in these).
TEST_F(Or8BindTest, FixedSizeValueWithoutALengthIsItsTypesSize) {
  SQLINTEGER slong = 0x01020304;
  double dbl = -1.2345678901234567e-123;
  SQL_TIMESTAMP_STRUCT ts{2004, 11, 29, 10, 5, 59, 123456789};
  struct Case {
    int16_t cType;
    int16_t sqlType;
    SQLLEN size;
    int16_t digits;
    void* value;
    SQLLEN bytes;
  };
  const Case kCases[] = {
      {SQL_C_SLONG, SQL_NUMERIC, 10, 0, &slong, 4},
      {SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &dbl, 8},
      {SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 29, 9, &ts, 16},
  };
  // Each value is bound twice, first with its true length and then with SQL_NTS. The first result
  // serves as the expected one, so the test needs no knowledge of the encoded form.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.cType);
    // A block of the value's size alone: a read past it meets a red zone.
    std::unique_ptr<unsigned char[]> value(new unsigned char[c.bytes]);
    memcpy(value.get(), c.value, static_cast<size_t>(c.bytes));
    prepare(1);
    param(1, c.cType, c.sqlType, c.size, c.digits, value.get(), 0);
    // The 9 digits passed to param became the precision. The timestamp needs 29 there, its full
    // display size, for the fraction to be kept.
    if (c.cType == SQL_C_TYPE_TIMESTAMP) st->ipdRecord(1)->precision = 29;
    ASSERT_EQ(bind(1, value.get(), c.bytes), 0) << errorNumbers();
    const std::string expected = bytes(buffer(1), static_cast<size_t>(info(1).inlineLength));
    ASSERT_EQ(bind(1, value.get(), SQL_NTS), 0) << errorNumbers();
    EXPECT_EQ(bytes(buffer(1), static_cast<size_t>(info(1).inlineLength)), expected);
  }
}

// A NUMBER holds magnitudes below 1E126, so 1E130 fits a double but not the server's type. It must
// be refused with 22003 during the conversion, before a request could carry it.
TEST_F(Or8BindTest, NumbersOutOfTheServerRangeAreRefused) {
  prepare(1);
  double huge = 1e130;
  param(1, SQL_C_DOUBLE, SQL_NUMERIC, 38, 0, &huge, 8);
  EXPECT_EQ(bind(1, &huge, 8), 1);
  ASSERT_EQ(errors().getCount(), 1u);
  EXPECT_EQ(state(0), "22003");
  EXPECT_EQ(errors().errorAt(0)->number, 1202u);
  // Text through the framework's decimal (a negative scale binds a NUMBER):
  // refused, nothing bound as a value.
  for (const char* t : {"1E130", "-1E135"}) {
    errors().clear();
    param(1, SQL_C_CHAR, SQL_NUMERIC, 38, -2, const_cast<char*>(t), 8);
    EXPECT_EQ(bind(1, t, static_cast<SQLLEN>(strlen(t))), 1) << t;
    // At least one error is asked for, not exactly one, as this path may report more. The state of
    // the first one is what counts.
    ASSERT_GE(errors().getCount(), 1u);
    EXPECT_EQ(state(0), "22003") << t;
  }
}

// One value is bound twice to show that the declared precision decides the form: precision 0 gives
// a seven-byte DATE without the fraction, precision 29 an eleven-byte TIMESTAMP with it.
TEST_F(Or8BindTest, TimestampsBecomeDateOrTimestampBytes) {
  setVersion(92010);
  statement();
  prepare(2);
  SQL_TIMESTAMP_STRUCT ts{2004, 2, 29, 10, 5, 59, 123456789};
  param(1, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &ts, sizeof ts);
  param(2, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 29, 9, &ts, sizeof ts);
  st->ipdRecord(2)->precision = 29;
  ASSERT_EQ(bind(1, &ts, sizeof ts), 0) << errorNumbers();
  ASSERT_EQ(bind(2, &ts, sizeof ts), 0) << errorNumbers();
  EXPECT_EQ(info(1).oraType, 12);
  // The century and the year in it are stored with 100 added, 2004 as 78 68. Month and day are
  // stored plainly, and hour, minute and second with 1 added, so 10:05:59 is 0B 06 3C.
  EXPECT_EQ(bytes(buffer(1), 7), std::string("\x78\x68\x02\x1D\x0B\x06\x3C", 7));
  EXPECT_EQ(info(2).oraType, 180);
  // The same seven bytes, then the nanoseconds as a four-byte big-endian number: 123456789 is 07
  // 5B CD 15.
  EXPECT_EQ(bytes(buffer(2), 11), std::string("\x78\x68\x02\x1D\x0B\x06\x3C\x07\x5B\xCD\x15", 11));
  // A value the fields do not allow goes through the framework's checks.
  SQL_TIMESTAMP_STRUCT bad{2004, 13, 1, 0, 0, 0, 0};
  // Month 13 has no DATE form, so the bind fails instead of storing the field as it stands.
  EXPECT_EQ(bind(1, &bad, sizeof bad), 1);
}

// 100 rows bound row-wise: each row's value comes from its own row.
TEST_F(Or8BindTest, RowWiseArrayConvertsEachRowFromItsOwnPlace) {
  struct Row {
    SQLINTEGER number;
    SQLLEN numberInd;
    char text[12];
    SQLLEN textLen;
    SQL_TIMESTAMP_STRUCT when;
  };
  std::vector<Row> rows(100);
  for (int r = 0; r < 100; r++) {
    rows[r].number = r * 1000 - 7;
    rows[r].numberInd = 4;
    snprintf(rows[r].text, sizeof rows[r].text, "row%d", r);
    // Rows 3, 13, 23 and so on are NULL and the others end at their zero byte. A length read from
    // a neighbouring row would put the NULLs in the wrong places.
    rows[r].textLen = r % 10 == 3 ? SQL_NULL_DATA : SQL_NTS;
    // The years run from 1990 to 2089 and so cross a century at row 10, where the first DATE byte
    // goes from 119 to 120 and the second from 199 back to 100.
    rows[r].when = {static_cast<SQLSMALLINT>(1990 + r), 1, 2, 3, 4, 5, 0};
  }
  prepare(3);
  st->currentAPD->arraySize = 100;
  // A bind type other than zero is the distance in bytes between rows. It applies to values and
  // indicators alike, so row r of a column lies at its first address plus r times sizeof(Row).
  st->currentAPD->bindType = sizeof(Row);
  param(1, SQL_C_SLONG, SQL_NUMERIC, 10, 0, &rows[0].number, 4, &rows[0].numberInd);
  param(2, SQL_C_CHAR, SQL_VARCHAR, 10, 0, rows[0].text, 12, &rows[0].textLen);
  // No indicator pointer is given, so no row of this column can be NULL.
  param(3, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &rows[0].when, sizeof(SQL_TIMESTAMP_STRUCT));
  for (uint16_t n = 1; n <= 3; n++) ASSERT_EQ(bind(n, nullptr, 0, PARAM_CHUNK_ARRAY), 0) << n << errorNumbers();
  EXPECT_EQ(st->curCursor->arraySize, 100u);
  const TTCBind* text = info(2).bind;
  ASSERT_NE(text, nullptr);
  ASSERT_NE(text->rowLengths, nullptr);
  for (int r = 0; r < 100; r++) {
    SCOPED_TRACE(r);
    // The stride comes from the bind item, because each row has a slot of fixed width however
    // short its number is.
    const unsigned char* number = buffer(1) + r * info(1).bind->stride();
    EXPECT_EQ(bytes(number, number[0] + 1u), peerNumber(std::to_string(r * 1000 - 7)));
    if (r % 10 == 3) {
      EXPECT_EQ(info(2).indicators[r], -1);
    } else {
      EXPECT_EQ(info(2).indicators[r], 0);
      const unsigned char* v = buffer(2) + r * text->stride();
      // A type 9 value begins with its length in two bytes of native order. They are copied out
      // because a slot need not be aligned, and the text after them has no terminator to stop at.
      int16_t n16 = 0;
      memcpy(&n16, v, 2);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(v + 2), static_cast<size_t>(n16)), rows[r].text);
    }
    // DATE values are packed without a gap, 7 bytes a row.
    const unsigned char* d = buffer(3) + r * 7;
    EXPECT_EQ(d[0], (1990 + r) / 100 + 100);
    EXPECT_EQ(d[1], (1990 + r) % 100 + 100);
  }
  // Buffers and items stay for the next execution.
  const void* kept = buffer(1);
  // With an unchanged row count a second bind must convert into the same memory and reuse the same
  // item. The cursor can then go on using the addresses it was given.
  const TTCBind* item = info(1).bind;
  for (uint16_t n = 1; n <= 3; n++) ASSERT_EQ(bind(n, nullptr, 0, PARAM_CHUNK_ARRAY), 0);
  EXPECT_EQ(buffer(1), kept);
  EXPECT_EQ(info(1).bind, item);
}

// Column-wise: the indicators are SQLLEN words, 8 bytes apart.
TEST_F(Or8BindTest, ColumnWiseArrayStepsIndicatorsBySqlLen) {
  std::vector<SQLINTEGER> values(50);
  std::vector<SQLLEN> indicators(50, 0);
  for (int r = 0; r < 50; r++) {
    values[r] = r;
    if (r % 7 == 0) indicators[r] = SQL_NULL_DATA;
  }
  prepare(1);
  st->currentAPD->arraySize = 50;
  // The bind type stays at its default, which is column-wise: values are 4 bytes apart and
  // indicators 8. Stepping both by 4 would read halves of indicator words and move the NULLs away
  // from rows 0, 7, 14 and so on.
  param(1, SQL_C_SLONG, SQL_INTEGER, 10, 0, values.data(), 4, indicators.data());
  ASSERT_EQ(bind(1, nullptr, 0, PARAM_CHUNK_ARRAY), 0) << errorNumbers();
  for (int r = 0; r < 50; r++) {
    SCOPED_TRACE(r);
    EXPECT_EQ(info(1).indicators[r], r % 7 == 0 ? -1 : 0);
    // A NUMBER slot is 22 bytes wide, so row r starts at r x 22. The bytes of a NULL row are not
    // compared, as its indicator alone says what is sent.
    if (r % 7) { EXPECT_EQ(bytes(buffer(1) + r * 22, buffer(1)[r * 22] + 1u), peerNumber(std::to_string(r))); }
  }
}

TEST_F(Or8BindTest, ConversionFailureReportsTheRowsProcessed) {
  std::vector<std::array<char, 8>> texts(100);
  for (int r = 0; r < 100; r++) snprintf(texts[r].data(), 8, "%d", r);
  // Rows 0 to 35 convert and row 36 holds "x36", which is no number. The failing row is counted as
  // processed, so the count ends at 37 and not at 36 or 100.
  snprintf(texts[36].data(), 8, "x%d", 36);
  prepare(1);
  SQLULEN processed = 0;
  st->ipd->rowsProcessedPtr = &processed;
  st->currentAPD->arraySize = 100;
  // For a column-wise character array the buffer length is also the distance between rows, hence
  // 8, the size of one array element. Without a length pointer each text ends at its zero byte.
  param(1, SQL_C_CHAR, SQL_INTEGER, 10, 0, texts[0].data(), 8);
  EXPECT_EQ(bind(1, nullptr, 0, PARAM_CHUNK_ARRAY), 1);
  EXPECT_EQ(processed, 37u);
  EXPECT_GE(errors().getCount(), 1u);
}

// With enableDescribeParam on, a VARCHAR of size 999 is examined by its content: a text that is a
// date goes out as type 12. The record must still say VARCHAR 999 afterwards, since the change
// concerns the bind and not the application's description.
TEST_F(Or8BindTest, UndescribedVarcharWithADateIsSentAsADate) {
  conn->enableDescribeParam = true;
  setVersion(92010);
  statement();
  prepare(1);
  const char* value = "2004-02-29 10:00:00";
  param(1, SQL_C_CHAR, SQL_VARCHAR, 999, 0, const_cast<char*>(value), 20);
  ASSERT_EQ(bind(1, value, 19), 0) << errorNumbers();
  EXPECT_EQ(info(1).oraType, 12);
  // The time 10:00:00 becomes 0B 01 01, each part with 1 added, so midnight parts are not zero
  // bytes.
  EXPECT_EQ(bytes(buffer(1), 7), std::string("\x78\x68\x02\x1D\x0B\x01\x01", 7));
  EXPECT_EQ(st->ipdRecord(1)->type, SQL_VARCHAR);
  EXPECT_EQ(st->ipdRecord(1)->length, 999);
  // Text that only starts like a date stays text.
  const char* words = "2004-01-01 minutes";
  param(1, SQL_C_CHAR, SQL_VARCHAR, 999, 0, const_cast<char*>(words), 20);
  ASSERT_EQ(bind(1, words, 18), 0) << errorNumbers();
  EXPECT_EQ(info(1).oraType, 9);
}

// The fraction flag tells a fraction other than zero, so ".000" gives 0 and ".5" gives 1. Trailing
// blanks are accepted, but a time without seconds, a dot with no digits after it, hour 24 and a
// five-digit year are not.
TEST(Or8StringLooksLikeDate, WholeTextMustBeADateOrTimestamp) {
  struct Case {
    const char* text;
    int result, fraction;
  };
  static const Case kCases[] = {
      {"2004-02-29", 1, 0},          {"2004-02-29 10:00:00", 1, 0}, {"2004-02-29 10:00:00.000", 1, 0},
      {"2004-02-29 10:00:00.5", 1, 1}, {"2004-02-29   ", 1, 0},      {"2004-01-01 minutes", 0, 0},
      {"2004-13-01", 0, 0},          {"2004-01-32", 0, 0},          {"12345-01-01", 0, 0},
      {"2004-01-01 24:00:00", 0, 0}, {"2004-01-01 10:00", 0, 0},    {"2004-01-01 10:00:00.", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : kCases) {
    // Starts at -1, a value the function is not expected to give, so an accepted text for which
    // nothing was stored fails the comparison. For a refused text the flag is not examined.
    int fraction = -1;
    EXPECT_EQ(stringLooksLikeDate(reinterpret_cast<const unsigned char*>(c.text),
                                  static_cast<uint32_t>(strlen(c.text)), &fraction),
              c.result)
        << c.text;
    if (c.result) { EXPECT_EQ(fraction, c.fraction) << c.text; }
  }
}

// BIGINT depends on supportBigInt, and the two rows for it differ in nothing else. A type of 0 is
// refused like the unsupported GUID and interval types, with state HY092.
TEST_F(Or8BindTest, VerifyBindInfoRefusesTypesTheDriverCannotBind) {
  struct Case {
    int16_t sqlType;
    bool bigInt;
    int rc;
  };
  static const Case kCases[] = {{SQL_VARCHAR, false, 0}, {SQL_BIGINT, false, 1}, {SQL_BIGINT, true, 0},
                                {SQL_GUID, false, 1},    {SQL_WLONGVARCHAR, false, 0}, {0, false, 1},
                                {SQL_TYPE_TIMESTAMP, false, 0}, {SQL_INTERVAL_YEAR, false, 1}};
  for (const Case& c : kCases) {
    conn->supportBigInt = c.bigInt;
    // The state is read from the first entry of the list, so an error of an earlier case must not
    // remain there.
    errors().clear();
    EXPECT_EQ(st->verifyBindInfo(1, SQL_PARAM_INPUT, SQL_C_CHAR, c.sqlType, 10, 0, 10), c.rc) << c.sqlType;
    if (c.rc) { EXPECT_EQ(state(0), "HY092") << c.sqlType; }
  }
}

// The switches set along the way stay on for the rest of the test, so the order of the checks
// matters: the plain mappings come before odbc2Behaviour, and the LONG before and after a change
// of character set would give different answers.
TEST_F(Or8BindTest, DescribedTypesAndSizes) {
  EXPECT_EQ(st->mapOraTypeToSqlType(1, 0, 0, 0), SQL_VARCHAR);
  EXPECT_EQ(st->mapOraTypeToSqlType(1, 0, 0, 1), SQL_WVARCHAR);
  // A NUMBER with scale -127 is a floating-point number to the server and is reported as DOUBLE;
  // with scale 2 and precision 10 it is a DECIMAL.
  EXPECT_EQ(st->mapOraTypeToSqlType(2, -127, 0, 0), SQL_DOUBLE);
  EXPECT_EQ(st->mapOraTypeToSqlType(2, 2, 10, 0), SQL_DECIMAL);
  EXPECT_EQ(st->mapOraTypeToSqlType(113, 0, 0, 0), SQL_LONGVARBINARY);
  EXPECT_EQ(st->mapOraTypeToSqlType(12, 0, 0, 0), SQL_TYPE_TIMESTAMP);
  // A type with no SQL counterpart gives 0, which verifyBindInfo refuses as an SQL type.
  EXPECT_EQ(st->mapOraTypeToSqlType(98, 0, 0, 0), 0);
  env->odbc2Behaviour = 1;
  EXPECT_EQ(st->mapOraTypeToSqlType(180, 0, 0, 0), SQL_TIMESTAMP);
  conn->connData->dbCharSetId = 873;
  EXPECT_EQ(st->mapOraTypeToSqlType(8, 0, 0, 0), SQL_WLONGVARCHAR);
  EXPECT_EQ(st->computePrecision(SQL_LONGVARCHAR, 5, 0), 2147483647);
  // A length that is given wins over the default: 30 here, but 999 for the same type once the
  // length is 0 and smallProcColVarchar is set.
  EXPECT_EQ(st->computePrecision(SQL_VARCHAR, 5, 30), 30);
  conn->smallProcColVarchar = true;
  EXPECT_EQ(st->computePrecision(SQL_VARCHAR, 5, 0), 999);
  EXPECT_EQ(st->computePrecision(SQL_CHAR, 5, 0), 255);
  EXPECT_EQ(st->computePrecision(SQL_DOUBLE, 5, 0), 15);
  conn->reportBinaryPrecision = true;
  // The precision of a DOUBLE is counted in bits now, 53 in place of 15 decimal digits, while that
  // of an INTEGER stays decimal.
  EXPECT_EQ(st->computePrecision(SQL_DOUBLE, 5, 0), 53);
  EXPECT_EQ(st->computePrecision(SQL_INTEGER, 10, 0), 10);
}

// A table whose only long column is LONG: the pieces are collected.
TEST_F(Or8BindTest, LongValueIsCollectedAndItsOverflowRefused) {
  prepare(1);
  char piece[100];
  memset(piece, 'a', sizeof piece);
  Or8IPDRecord* p = param(1, SQL_C_CHAR, SQL_LONGVARCHAR, 1000);
  p->driverValue2 = 150;  // the framework's estimate
  ASSERT_EQ(bind(1, piece, 100, PARAM_CHUNK_FIRST), 0) << errorNumbers();
  EXPECT_EQ(info(1).oraType, 8);
  EXPECT_EQ(info(1).bind->dataType, 8);
  uint32_t count = 0;
  // A LONG buffer opens with a four-byte count in native order, followed by the collected bytes.
  memcpy(&count, buffer(1), 4);
  EXPECT_EQ(count, 100u);
  // 100 more do not fit 150 + 6: error 32 for ODBC 3.
  EXPECT_EQ(bind(1, piece, 100, PARAM_CHUNK_NEXT), 1);
  ASSERT_EQ(errors().getCount(), 1u);
  EXPECT_EQ(state(0), "22001");
  // ODBC 2: warning 4 and what fits kept.
  errors().clear();
  env->odbc2Behaviour = 1;
  // The value can be continued after the refused piece. Under ODBC 2 rules the same piece is cut
  // instead of refused, and the call succeeds with a warning.
  EXPECT_EQ(bind(1, piece, 100, PARAM_CHUNK_NEXT), 0);
  ASSERT_EQ(errors().getCount(), 1u);
  EXPECT_TRUE(errors().errorAt(0)->isWarning());
  // The end chunk carries no data; it closes the value, after which the item's length and the
  // indicator describe the whole of it.
  ASSERT_EQ(bind(1, nullptr, 0, PARAM_CHUNK_END), 0);
  memcpy(&count, buffer(1), 4);
  // The buffer is now full: all of it but the four count bytes holds data.
  EXPECT_EQ(count, info(1).bufferSize - 4);
  EXPECT_EQ(info(1).bind->bufferLength, static_cast<int32_t>(count));
  EXPECT_EQ(info(1).inlineIndicator, 0);
}

// Unlike a CHAR, a LONG or LONG RAW of length zero is bound as NULL under both settings of
// treatEmptyAsNull, whether it comes complete or in pieces.
TEST_F(Or8BindTest, EmptyLongValuesAreNull) {
  struct Case {
    int16_t cType, sqlType;
    uint16_t oraType;
  };
  static const Case kCases[] = {{SQL_C_CHAR, SQL_LONGVARCHAR, 8}, {SQL_C_BINARY, SQL_LONGVARBINARY, 24}};
  for (const Case& c : kCases) {
    for (bool emptyAsNull : {false, true}) {
      conn->treatEmptyAsNull = emptyAsNull;
      statement();
      prepare(1);
      char none[1] = {0};
      param(1, c.cType, c.sqlType, 100);
      ASSERT_EQ(bind(1, none, 0), 0) << errorNumbers();
      EXPECT_EQ(info(1).oraType, c.oraType);
      EXPECT_EQ(info(1).inlineIndicator, -1);
      // By pieces: nothing put before the end.
      statement();
      prepare(1);
      param(1, c.cType, c.sqlType, 100);
      st->ipdRecord(1)->driverValue2 = 10;
      ASSERT_EQ(bind(1, none, 0, PARAM_CHUNK_FIRST), 0) << errorNumbers();
      ASSERT_EQ(bind(1, nullptr, 0, PARAM_CHUNK_END), 0) << errorNumbers();
      EXPECT_EQ(info(1).inlineIndicator, -1);
    }
  }
}

// A CLOB column: a small complete value goes inline as VARCHAR2; pieces
// need a temporary LOB (peer_lob_test.cpp), which without a server cannot be
// made.
TEST_F(Or8BindTest, LobColumnTakesSmallValuesInline) {
  prepare(2);
  // The flag is set by hand since no table is described here. Without it the same LONGVARCHAR
  // parameter is taken for a LONG and bound as type 8.
  st->stateFlags |= Or8Statement::StateLobParam;
  st->longParamNo = 0;
  std::string value(100, 'x');
  param(1, SQL_C_CHAR, SQL_LONGVARCHAR, 1000, 0, value.data(), 100);
  ASSERT_EQ(bind(1, value.data(), 100), 0) << errorNumbers();
  EXPECT_EQ(info(1).oraType, 1);
  EXPECT_EQ(info(1).bind->dataType, 1);
  EXPECT_EQ(info(1).bind->bufferLength, 100);
  EXPECT_EQ(bytes(buffer(1), 100), value);
  // Pieces go to a temporary CLOB: its creation fails here and nothing
  // stays bound or held.
  param(2, SQL_C_CHAR, SQL_LONGVARCHAR, 1000);
  EXPECT_EQ(bind(2, value.data(), 100, PARAM_CHUNK_FIRST), 1);
  EXPECT_EQ(info(2).bind, nullptr);
  EXPECT_EQ(info(2).lob, nullptr);
  EXPECT_EQ(info(2).tempLobActive, 0);
  EXPECT_EQ(st->lobSink, nullptr);
}

// A call's long parameter is a LOB when the described argument it feeds
// is a CLOB or BLOB; :V1 is not the :V12 argument; a function returning a
// REF CURSOR has its return value as the first described argument.
TEST_F(Or8BindTest, ProcedureArgumentIsALobByItsDescription) {
  // One question to isArgLob. A parameter number is matched with the digits in a marker's name,
  // not with the marker's place, and the described type at that marker's argument position then
  // decides: 112 and 113 are LOBs.
  struct Case {
    const char* text;
    std::vector<uint16_t> types;  // described arguments in order
    uint16_t param;
    int lob;
  };
  // In the call these go to :V12, :V1, the literal 'x' and :V2 in turn. The literal uses up the
  // third type, so :V2 meets 112. Asking for parameter 3 finds no marker and gives 0.
  const std::vector<uint16_t> plain = {113, 1, 2, 112};
  // The first entry belongs to the return value, so :V1 meets 116 and is no LOB, :V2 meets 112 and
  // is one, and :V3 meets 2.
  const std::vector<uint16_t> function = {116, 112, 2};
  const Case kCases[] = {
      {"BEGIN p(:V12, :V1, 'x', :V2); END;", plain, 1, 0},
      {"BEGIN p(:V12, :V1, 'x', :V2); END;", plain, 2, 1},
      {"BEGIN p(:V12, :V1, 'x', :V2); END;", plain, 12, 1},
      {"BEGIN p(:V12, :V1, 'x', :V2); END;", plain, 3, 0},
      {"BEGIN :V1 := f(:V2, :V3); END;", function, 1, 0},
      {"BEGIN :V1 := f(:V2, :V3); END;", function, 2, 1},
      {"BEGIN :V1 := f(:V2, :V3); END;", function, 3, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.text) + " param " + std::to_string(c.param));
    // Each case parses another text, so the parser and the argument list of the case before are
    // deleted and made anew. Deleting them while they are still null is harmless.
    delete st->parser;
    st->parser = new Or8Parser();
    std::u16string text = u16(c.text);
    ZuStringW w;
    ASSERT_EQ(w.initialize(W(text), text.size()), 0);
    ASSERT_EQ(st->parser->initialize(&w, static_cast<ZuSqlVerb>(10)), 0) << errorNumbers();
    delete st->procArgs;
    // The arguments are filled in by hand, so isArgLob finds a description in place and needs no
    // server.
    st->procArgs = new ProcColInfo();
    ASSERT_EQ(st->procArgs->allocArguments(static_cast<uint32_t>(c.types.size())), 0);
    st->procArgs->argCount = static_cast<uint32_t>(c.types.size());
    for (size_t i = 0; i < c.types.size(); i++) st->procArgs->args[i].oraType = c.types[i];
    EXPECT_EQ(st->isArgLob(c.param), c.lob);
    EXPECT_EQ(errors().getCount(), 0u) << errorNumbers();
  }
}

// A procedure that cannot be described: the value is taken for a LOB and
// the description's error does not stay behind.
TEST_F(Or8BindTest, UndescribedProcedureArgumentCountsAsALob) {
  delete st->procArgs;
  // With no argument list isArgLob has to try a description, which cannot succeed here. It then
  // answers 1 and leaves nothing stronger than a warning in the list.
  st->procArgs = nullptr;
  st->parser = new Or8Parser();
  std::u16string text = u16("BEGIN p(:V1); END;");
  ZuStringW w;
  ASSERT_EQ(w.initialize(W(text), text.size()), 0);
  ASSERT_EQ(st->parser->initialize(&w, static_cast<ZuSqlVerb>(10)), 0);
  EXPECT_EQ(st->isArgLob(1), 1);
  for (ZUSIZE_T i = 0; i < errors().getCount(); i++) EXPECT_TRUE(errors().errorAt(i)->isWarning()) << errorNumbers();
}

// A NULL or an output LOB argument binds an empty locator and makes no
// temporary LOB (no server is asked here).
TEST_F(Or8BindTest, NullAndOutputLobArgumentsMakeNoTemporaryLob) {
  prepare(2);
  // Marks the statement as a procedure call, which makes its long parameters candidates for LOB
  // binding.
  st->scanProcedureCall = 1;
  param(1, SQL_C_CHAR, SQL_LONGVARCHAR, 100);
  memset(info(1).lobLocator, 0xFF, sizeof info(1).lobLocator);  // an earlier LOB's
  ASSERT_EQ(bind(1, nullptr, SQL_NULL_DATA), 0) << errorNumbers();
  // The bytes set to FF above must be replaced by the start of an empty locator. Otherwise the
  // call would carry the locator of a LOB used earlier.
  EXPECT_EQ(info(1).lobLocator[0], 0x00);
  EXPECT_EQ(info(1).lobLocator[1], 0x54);
  EXPECT_EQ(info(1).lobLocator[2], 0x00);
  EXPECT_EQ(info(1).oraType, 112);
  EXPECT_EQ(info(1).inlineIndicator, -1);
  // The LOB object exists although no temporary LOB was made. The two are tracked apart, so
  // tempLobActive and not the pointer tells whether there is one on the server.
  ASSERT_NE(info(1).lob, nullptr);
  EXPECT_EQ(info(1).tempLobActive, 0);
  ASSERT_NE(info(1).bind, nullptr);
  EXPECT_EQ(info(1).bind->dataType, 112);
  param(2, SQL_C_BINARY, SQL_LONGVARBINARY, 100)->boundParamType = SQL_PARAM_OUTPUT;
  ASSERT_EQ(bind(2, nullptr, 0), 0) << errorNumbers();
  EXPECT_EQ(info(2).oraType, 113);
  EXPECT_EQ(info(2).tempLobActive, 0);
  EXPECT_EQ(st->lobSink, nullptr);
  // Unbinding also lets go of the LOB object, which a later bind of the parameter then has to make
  // again.
  EXPECT_EQ(st->unbindParams(0), 0);
  EXPECT_EQ(info(1).lob, nullptr);
}

// The parameter types alone decide here, since longParamNo is 0: with two INTEGERs arrays are
// allowed, and changing the second to any of the three long types is enough to rule them out.
TEST_F(Or8BindTest, LongParametersRuleOutArrayExecution) {
  conn->paramArray = true;
  prepare(2);
  st->longParamNo = 0;
  st->getParam(1)->type = SQL_INTEGER;
  st->getParam(2)->type = SQL_INTEGER;
  EXPECT_NE(st->determineParamArray(), 0);
  for (int16_t t : {SQL_LONGVARCHAR, SQL_WLONGVARCHAR, SQL_LONGVARBINARY}) {
    st->getParam(2)->type = t;
    EXPECT_EQ(st->determineParamArray(), 0) << t;
  }
}

TEST_F(Or8BindTest, RecordCopyDuplicatesTheRowArrays) {
  prepare(1);
  std::vector<SQLINTEGER> values(4, 7);
  st->currentAPD->arraySize = 4;
  param(1, SQL_C_SLONG, SQL_INTEGER, 10, 0, values.data(), 4);
  ASSERT_EQ(bind(1, nullptr, 0, PARAM_CHUNK_ARRAY), 0) << errorNumbers();
  Or8IPD copy(conn, st);
  ASSERT_EQ(copy.setCount(1), 0);
  Or8IPDRecord* target = copy.oraRecord(1);
  ASSERT_EQ(target->copy(st->ipdRecord(1)), 0);
  // The copy must have arrays of its own. With shared ones, unbinding one record would leave the
  // other pointing at freed memory.
  EXPECT_NE(target->bindInfo.indicators, info(1).indicators);
  EXPECT_EQ(target->bindInfo.arrayRows, 4u);
  EXPECT_EQ(target->bindInfo.oraType, info(1).oraType);
  // Ten bytes are compared for each of the 4 rows.
  EXPECT_EQ(memcmp(target->bindInfo.indicators, info(1).indicators, 40), 0);
  // The bind item and the data buffer stay with the source record. The copy takes over the type
  // and the row arrays but holds no claim on what the source's cursor uses.
  EXPECT_EQ(target->bindInfo.bind, nullptr);
  EXPECT_EQ(target->dataPtr, nullptr);
  // From an application descriptor: inline words, zeroed.
  ASSERT_EQ(target->copy(st->currentAPD->axdRecord(1)), 0);
  EXPECT_FALSE(target->bindInfo.hasArrays());
  EXPECT_EQ(target->bindInfo.inlineLength, 0);
}

// The current-of-cursor descriptor's records carry the same bind state and
// take a parameter's row arrays whatever descriptor the source is in.
TEST_F(Or8BindTest, CofCRecordCarriesAndCopiesTheBindState) {
  prepare(1);
  std::vector<SQLINTEGER> values(3, 9);
  st->currentAPD->arraySize = 3;
  param(1, SQL_C_SLONG, SQL_INTEGER, 10, 0, values.data(), 4);
  ASSERT_EQ(bind(1, nullptr, 0, PARAM_CHUNK_ARRAY), 0) << errorNumbers();
  Or8CofC cofc(conn);
  ASSERT_EQ(cofc.setCount(1), 0);
  // The checked cast shows that the descriptor makes records of its own kind. A plain base record
  // would have no bindInfo to copy into.
  auto* target = dynamic_cast<Or8CofCRecord*>(cofc.record(1));
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->getDriverInfo(), &target->bindInfo);
  EXPECT_FALSE(target->bindInfo.hasArrays());
  ASSERT_EQ(target->copy(st->ipdRecord(1)), 0) << errorNumbers();
  ASSERT_TRUE(target->bindInfo.hasArrays());
  EXPECT_NE(target->bindInfo.indicators, info(1).indicators);
  EXPECT_EQ(target->bindInfo.arrayRows, 3u);
  EXPECT_EQ(target->bindInfo.oraType, info(1).oraType);
  EXPECT_EQ(memcmp(target->bindInfo.indicators, info(1).indicators, 30), 0);
  // Record to record of the same kind, then from an application record.
  Or8CofC other(conn);
  ASSERT_EQ(other.setCount(1), 0);
  auto* second = static_cast<Or8CofCRecord*>(other.record(1));
  ASSERT_EQ(second->copy(target), 0);
  EXPECT_EQ(second->bindInfo.arrayRows, 3u);
  EXPECT_NE(second->bindInfo.indicators, target->bindInfo.indicators);
  // Given a value other than zero first, so that the zero expected below can come only from the
  // copy.
  target->bindInfo.inlineLength = 5;
  ASSERT_EQ(target->copy(st->currentAPD->axdRecord(1)), 0);
  EXPECT_FALSE(target->bindInfo.hasArrays());
  EXPECT_EQ(target->bindInfo.inlineLength, 0);
}

}  // namespace

namespace {

// A bind leaves traces in three places: the record's buffer, the row arrays and the cursor's list
// of items. The test looks at each after unbindParams, then binds a larger set to see that no old
// size is kept.
TEST_F(Or8BindTest, UnbindFreesBuffersItemsAndRowArrays) {
  ASSERT_NE(dynamic_cast<Or8IPD*>(st->ipd), nullptr);
  ASSERT_NE(dynamic_cast<Or8IPD*>(st->describeParamIPD), nullptr);
  prepare(2);
  std::vector<SQLINTEGER> values(3, 1);
  st->currentAPD->arraySize = 3;
  param(1, SQL_C_SLONG, SQL_INTEGER, 10, 0, values.data(), 4);
  param(2, SQL_C_SLONG, SQL_INTEGER, 10, 0, values.data(), 4);
  for (uint16_t n = 1; n <= 2; n++) ASSERT_EQ(bind(n, nullptr, 0, PARAM_CHUNK_ARRAY), 0) << errorNumbers();
  EXPECT_EQ(st->curCursor->bindCount, 2u);
  EXPECT_EQ(st->bindPosition, 2);
  ASSERT_EQ(st->unbindParams(0), 0);
  for (uint16_t n = 1; n <= 2; n++) {
    EXPECT_EQ(st->ipdRecord(n)->dataPtr, nullptr);
    EXPECT_EQ(info(n).bind, nullptr);
    EXPECT_FALSE(info(n).hasArrays());
    EXPECT_EQ(info(n).bufferSize, 0u);
  }
  EXPECT_EQ(st->curCursor->bindCount, 0u);
  // A new row count after that binds afresh.
  st->currentAPD->arraySize = 5;
  // Growing the vector from 3 to 5 may move its storage, so both parameters are described again
  // with the new address before the next bind.
  values.resize(5, 2);
  param(1, SQL_C_SLONG, SQL_INTEGER, 10, 0, values.data(), 4);
  param(2, SQL_C_SLONG, SQL_INTEGER, 10, 0, values.data(), 4);
  for (uint16_t n = 1; n <= 2; n++) ASSERT_EQ(bind(n, nullptr, 0, PARAM_CHUNK_ARRAY), 0) << errorNumbers();
  EXPECT_EQ(info(1).arrayRows, 5u);
  EXPECT_EQ(st->curCursor->arraySize, 5u);
}

// A larger parameter set after an execution: the items are made again, so
// that their per-row lengths hold every row.
TEST_F(Or8BindTest, LargerSetRebindsWithRoomForEveryRow) {
  prepare(1);
  std::vector<SQLINTEGER> values(200, 3);
  st->currentAPD->arraySize = 2;
  param(1, SQL_C_SLONG, SQL_INTEGER, 10, 0, values.data(), 4);
  ASSERT_EQ(bind(1, nullptr, 0, PARAM_CHUNK_ARRAY), 0) << errorNumbers();
  // The vector has held 200 values from the start, so the application's address stays valid and
  // param need not be repeated. The row count is all that changes between the two binds.
  st->currentAPD->arraySize = 200;
  ASSERT_EQ(bind(1, nullptr, 0, PARAM_CHUNK_ARRAY), 0) << errorNumbers();
  EXPECT_EQ(st->curCursor->arraySize, 200u);
  ASSERT_NE(info(1).bind, nullptr);
  // The last row is the one that shows the room. The value 3 is encoded as C1 04, so its length is
  // 2.
  EXPECT_EQ(info(1).bind->rowLengths[199], 2u);
}

}  // namespace

namespace {

// Hexadecimal text for a LONG RAW, put in pieces that split a digit pair:
// the bytes, not the digits, are bound.
TEST_F(Or8BindTest, HexTextPiecesOfALongRawBecomeBytes) {
  prepare(1);
  param(1, SQL_C_CHAR, SQL_LONGVARBINARY, 100);
  st->ipdRecord(1)->driverValue2 = 20;
  // Neither piece has an even number of digits. Joined they read 414243, which is ABC; converted
  // apart, the 4 at the end of the first would lose its partner 2.
  ASSERT_EQ(bind(1, "414", 3, PARAM_CHUNK_FIRST), 0) << errorNumbers();
  ASSERT_EQ(bind(1, "243", 3, PARAM_CHUNK_NEXT), 0) << errorNumbers();
  ASSERT_EQ(bind(1, nullptr, 0, PARAM_CHUNK_END), 0) << errorNumbers();
  EXPECT_EQ(info(1).oraType, 24);
  uint32_t count = 0;
  memcpy(&count, buffer(1), 4);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(bytes(buffer(1) + 4, 3), "ABC");
  EXPECT_EQ(info(1).bind->bufferLength, 3);
  // Not hexadecimal: refused.
  ASSERT_EQ(bind(1, "4G", 2, PARAM_CHUNK_FIRST), 0);
  // The piece itself was accepted, and the bad digit G is reported when the value is ended. A
  // caller must therefore check the result of the end chunk too.
  EXPECT_EQ(bind(1, nullptr, 0, PARAM_CHUNK_END), 1);
  // A complete value takes the same form.
  ASSERT_EQ(bind(1, "4445", 4), 0) << errorNumbers();
  memcpy(&count, buffer(1), 4);
  EXPECT_EQ(bytes(buffer(1) + 4, count), "DE");
}

}  // namespace

namespace {

// Text goes in the bind's code page: the session's wire code page, or the
// national one for the wide types under EnableNcharSupport.
TEST_F(Or8BindTest, TextIsConvertedIntoTheBindsCodePage) {
  server.codePage = 106;
  prepare(2);
  const char16_t wide[] = u"h\u00e9\u20ac";
  param(1, SQL_C_WCHAR, SQL_VARCHAR, 10, 0, const_cast<char16_t*>(wide), 8);
  // The length is in bytes: three UTF-16 units make 6, and the terminator that completes the
  // 8-byte array is left out.
  ASSERT_EQ(bind(1, wide, 6), 0) << errorNumbers();
  EXPECT_EQ(info(1).oraType, 9);
  EXPECT_EQ(st->ipdRecord(1)->codePage, 106);
  EXPECT_EQ(info(1).charSetForm, 0);
  int16_t n16 = 0;
  memcpy(&n16, buffer(1), 2);
  // The three characters take 1, 2 and 3 bytes in UTF-8, so the stored length is 6 although three
  // characters were bound.
  EXPECT_EQ(bytes(buffer(1) + 2, static_cast<size_t>(n16)), "h\xC3\xA9\xE2\x82\xAC");

  conn->enableNcharSupport = true;
  conn->connData->ncharSetId = 2000;
  conn->connData->ncharCodePage = 1013;
  param(2, SQL_C_WCHAR, SQL_WVARCHAR, 10, 0, const_cast<char16_t*>(wide), 8);
  ASSERT_EQ(bind(2, wide, 6), 0) << errorNumbers();
  // Form 2 marks national character data. It must reach the bind item together with the national
  // character set, or the server would read the bytes in its ordinary set.
  EXPECT_EQ(info(2).charSetForm, 2);
  EXPECT_EQ(info(2).bind->charSetForm, 2);
  EXPECT_EQ(info(2).bind->charSetId, 2000);
  EXPECT_EQ(st->ipdRecord(2)->codePage, 1013);
  // Bound for the longest UTF-16 form of a character: 10 x 4 + 2.
  EXPECT_EQ(info(2).inlineLength, 42);
}

}  // namespace

namespace {

// Text at its column size fits its bind however long its characters grow in
// the server's set: wide text counted in characters, narrow text in the
// application's bytes, as pyodbc and Perl DBI give them.
TEST_F(Or8BindTest, TextAtItsColumnSizeFitsInTheServersSet) {
  struct Server {
    const char* name;
    int32_t codePage, maxCharSize;
  };
  struct Text {
    const char* name;
    int32_t appCodePage;  // 0: wide text
    std::string narrow;
    std::u16string wide;
    SQLLEN size;
    std::string utf8, gbk, latin1;  // the server's forms; empty: not in that set
  };
  const Server kServers[] = {{"utf8", 106, 3}, {"gbk", 113, 2}, {"latin1", 4, 1}};
  // The texts are chosen to grow on the way. One windows-1252 byte becomes 3 in UTF-8, and two
  // emoji take 8 bytes, more than 2 characters times the server's stated maximum of 3, so room for
  // surrogate pairs has to be counted as well.
  const Text kTexts[] = {
      {"wide cjk", 0, "", u"\u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8", 7,
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88", "", ""},
      {"wide accents", 0, "", u"\u00e9\u00e8", 2, "\xC3\xA9\xC3\xA8", "\xA8\xA6\xA8\xA8", "\xE9\xE8"},
      {"wide emoji", 0, "", u"\U0001F600\U0001F601", 2, "\xF0\x9F\x98\x80\xF0\x9F\x98\x81", "", ""},
      {"latin1", 4, "\xE9", u"", 1, "\xC3\xA9", "\xA8\xA6", "\xE9"},
      {"windows-1252", 2252, "\x80", u"", 1, "\xE2\x82\xAC", "\x80", ""},
      {"gbk", 113, "\xD6\xD0\xCE\xC4", u"", 4, "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4", ""},
      {"utf8", 106, "\xE4\xB8\xAD\xF0\x9F\x98\x80", u"", 7, "\xE4\xB8\xAD\xF0\x9F\x98\x80", "", ""},
  };
  for (const Server& sv : kServers) {
    server.codePage = sv.codePage;
    server.maxCharSize = sv.maxCharSize;
    for (const Text& t : kTexts) {
      const std::string& expected = sv.codePage == 106 ? t.utf8 : sv.codePage == 113 ? t.gbk : t.latin1;
      // The text does not exist in this server's set, so there is no correct result to compare
      // with.
      if (expected.empty()) continue;
      for (int16_t sqlType : {SQL_VARCHAR, SQL_WVARCHAR, SQL_CHAR, SQL_WCHAR}) {
        SCOPED_TRACE(std::string(sv.name) + " " + t.name + " " + std::to_string(sqlType));
        // For wide text the application's code page plays no part in reading the value, and a
        // single-byte one is set.
        conn->appCodePage = t.appCodePage ? t.appCodePage : 4;
        conn->appCodePageMaxBytes = t.appCodePage == 106 ? 4 : t.appCodePage == 113 ? 2 : 1;
        statement();
        prepare(1);
        const bool wide = t.appCodePage == 0;
        const void* data = wide ? static_cast<const void*>(t.wide.data()) : t.narrow.data();
        // A surrogate pair counts as two units, so two emoji are 4 units and 8 bytes while their
        // column size is 2.
        const SQLLEN octets = wide ? static_cast<SQLLEN>(t.wide.size() * 2) : static_cast<SQLLEN>(t.narrow.size());
        param(1, wide ? SQL_C_WCHAR : SQL_C_CHAR, sqlType, t.size, 0, const_cast<void*>(data), octets);
        errors().clear();
        ASSERT_EQ(bind(1, data, octets), 0) << errorNumbers();
        const Or8ParamBindInfo& b = info(1);
        // VARCHAR values carry a leading length and the CHAR form a trailing zero byte, so the two
        // have to be read back differently.
        if (b.oraType == 9) {
          int16_t n16 = 0;
          memcpy(&n16, buffer(1), 2);
          EXPECT_EQ(bytes(buffer(1) + 2, static_cast<size_t>(n16)), expected);
        } else {
          // CHAR: the value's bytes and a NUL.
          ASSERT_GT(b.bufferSize, expected.size());
          EXPECT_EQ(bytes(buffer(1), expected.size() + 1), expected + std::string(1, '\0'));
        }
      }
    }
  }
  // Puts back a single-byte code page with its matching byte count, so that the connection is not
  // torn down with the last case's pair.
  conn->appCodePage = 4;
  conn->appCodePageMaxBytes = 1;
}

TEST_F(Or8BindTest, OutputParametersBindRoomWithoutAValue) {
  prepare(2);
  char out[40] = {};
  Or8IPDRecord* p = param(1, SQL_C_CHAR, SQL_CHAR, 20, 0, out, sizeof out);
  // Has to follow param, which marks the parameter as input. With the mark in place the length 0
  // means that there is no value, not an empty one.
  p->boundParamType = SQL_PARAM_OUTPUT;
  ASSERT_EQ(bind(1, out, 0), 0) << errorNumbers();
  // An output CHAR travels as VARCHAR2; no value is sent.
  EXPECT_EQ(info(1).oraType, 1);
  EXPECT_EQ(info(1).inlineIndicator, -1);
  Or8IPDRecord* l = param(2, SQL_C_CHAR, SQL_LONGVARCHAR, 1000, 0, out, sizeof out);
  l->boundParamType = SQL_PARAM_OUTPUT;
  l->driverValue2 = 40;
  ASSERT_EQ(bind(2, out, 0), 0) << errorNumbers();
  EXPECT_EQ(info(2).oraType, 8);
  // The -2 of an output long value is bound as NULL.
  EXPECT_EQ(info(2).inlineIndicator, -1);
  // The estimate of 40 plus 6 bytes for the framing, the same sum as for an input LONG.
  EXPECT_GE(info(2).bufferSize, 46u);
  // Pieces of an output parameter are ignored.
  EXPECT_EQ(bind(2, "x", 1, PARAM_CHUNK_NEXT), 0);
}

}  // namespace

#include "peercursor.h"
#include "scriptsock.h"
#include "zucharconv.h"
#include "zuconvcache.h"

namespace {

// The statement's cursor on a scripted socket: what an execute of the
// bound rows sends, read back by the peer's own decoders.
class Or8BindSendTest : public Or8BindTest {
 protected:
  // The base class has already made a statement, but without converter or socket. Once these are
  // linked, statement() replaces it with one made on the complete connection.
  void SetUp() override {
    Or8BindTest::SetUp();
    ASSERT_EQ(cc.initialize(31), 0);
    cache.initialize(8);
    conn->connData->converter = &cc;
    server.connData = conn->connData;
    server.readBuffer.converter = &cc;
    server.readBuffer.conversion = &cache;
    server.socket = &sock;
    server.connected = 1;
    server.wireOptimizations[2] = 1;
    statement();
  }
  // The statement is dropped while socket and converter are still linked. Then the pointers to
  // this fixture's members are cleared, and the base class's own drop finds nothing left to do.
  void TearDown() override {
    drop();
    server.connected = 0;
    server.socket = nullptr;
    conn->connData->converter = nullptr;
    server.connData = nullptr;
    cache.clearCache();
    Or8BindTest::TearDown();
  }
  // The bind rows of the one execute request written, by the peer.
  std::vector<std::vector<tnspeer::Bytes>> sentRows(size_t binds) {
    std::vector<tnspeer::Packet> packets;
    std::string why;
    // The non-fatal checks are needed because this function returns a value, where a fatal one
    // does not compile. A failure is recorded, and the caller's check of the row count stops the
    // test.
    EXPECT_TRUE(tnspeer::parsePackets(sock.written, &packets, &why)) << why;
    std::vector<std::vector<tnspeer::Bytes>> rows;
    if (packets.empty()) return rows;
    tnspeer::Oall8Call call;
    // The first packet alone is decoded, so the request has to fit in it.
    EXPECT_TRUE(tnspeer::decodeOall8(packets[0].payload(), server.serverVersion, false, &call, &why)) << why;
    EXPECT_EQ(call.binds.size(), binds);
    EXPECT_TRUE(tnspeer::decodeBindRows(call.bindRows, binds, &rows, &why)) << why;
    return rows;
  }

  ScriptSock sock;
  CharacterConverter cc;
  ZuICUHandleCache cache{};
};

TEST_F(Or8BindSendTest, ArrayRowsArriveAsNumberTextAndDateValues) {
  struct Row {
    SQLINTEGER number;
    char text[12];
    SQLLEN textLen;
    SQL_TIMESTAMP_STRUCT when;
  };
  std::vector<Row> rows(4);
  for (int r = 0; r < 4; r++) {
    rows[r].number = r * 250 - 1;
    snprintf(rows[r].text, sizeof rows[r].text, "v%d", r * 11);
    // Row 2 is NULL in the text column, while its number and date are sent as usual.
    rows[r].textLen = r == 2 ? SQL_NULL_DATA : SQL_NTS;
    rows[r].when = {static_cast<SQLSMALLINT>(2000 + r), 12, 31, 23, 59, 58, 0};
  }
  prepare(3);
  st->currentAPD->arraySize = 4;
  st->currentAPD->bindType = sizeof(Row);
  param(1, SQL_C_SLONG, SQL_NUMERIC, 10, 0, &rows[0].number, 4);
  param(2, SQL_C_CHAR, SQL_VARCHAR, 10, 0, rows[0].text, 12, &rows[0].textLen);
  param(3, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &rows[0].when, sizeof(SQL_TIMESTAMP_STRUCT));
  for (uint16_t n = 1; n <= 3; n++) ASSERT_EQ(bind(n, nullptr, 0, PARAM_CHUNK_ARRAY), 0) << errorNumbers();
  // The answer is queued before the execute, since the call reads it from the scripted socket as
  // soon as it has written its request.
  sock.give(tnspeer::dataPacket(tnspeer::returnParameters({0, 0, 5}) + tnspeer::keyValueList({}) +
                                tnspeer::cursorStatus(server.serverVersion, 4, 0, 5)));
  ASSERT_EQ(st->curCursor->stmtExecuteOall8(4, 0, 0, nullptr), 0) << errorNumbers();
  const auto sent = sentRows(3);
  ASSERT_EQ(sent.size(), 4u);
  for (int r = 0; r < 4; r++) {
    SCOPED_TRACE(r);
    // The peer returns each value without its length byte, so the comparison is with the number's
    // bytes alone; the first row is -1, which covers the negative form.
    EXPECT_EQ(sent[r][0], tnspeer::numberBytes(std::to_string(r * 250 - 1)));
    // A NULL has no bytes on the wire, and the peer gives it back as an empty string.
    EXPECT_EQ(sent[r][1], r == 2 ? std::string() : std::string(rows[r].text));
    // The time 23:59:58 is sent as 24, 60, 59, and the years from 2000 on as 120 and 100 + r.
    const char date[7] = {static_cast<char>(120), static_cast<char>(100 + r), 12, 31, 24, 60, 59};
    EXPECT_EQ(sent[r][2], std::string(date, 7));
  }
}

}  // namespace
