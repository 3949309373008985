// Values sent at execution into ordinary (not long) parameters, through the
// manager against the peer's SQL mode: in one piece and in several, at the
// smallest, the widest and one beyond the widest inline size, in both
// protocol modes; each value read back and compared whole.
#include <string>
#include <vector>

#include "or8sqlmodetest.h"

namespace {

// Sends values to a statement while it executes and checks that the same text comes back from the
// table. Each test case pairs a type with a protocol mode; valueOf builds the bytes to send and
// the text expected back, put inserts them as one row, and readBack selects that row by id. All
// steps share one statement handle, so put drops its bindings and readBack closes its cursor
// before the next round. The row id rises with every insert because it is the primary key.
struct PutCase {
  const char* name;
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  const char* column;  // the column the value goes to
};

const PutCase kTypes[] = {
    {"Char", SQL_C_CHAR, SQL_CHAR, "v"},
    {"Varchar", SQL_C_CHAR, SQL_VARCHAR, "v"},
    {"WChar", SQL_C_WCHAR, SQL_WCHAR, "v"},
    {"WVarchar", SQL_C_WCHAR, SQL_WVARCHAR, "v"},
    {"Binary", SQL_C_BINARY, SQL_BINARY, "r"},
    {"Varbinary", SQL_C_BINARY, SQL_VARBINARY, "r"},
    {"Numeric", SQL_C_CHAR, SQL_NUMERIC, "n"},
    {"Integer", SQL_C_CHAR, SQL_INTEGER, "n"},
    {"Timestamp", SQL_C_CHAR, SQL_TYPE_TIMESTAMP, "d"},
};

struct PutParam {
  PutCase type;
  // Kept as text because it is appended both to the connection string and to the test's name.
  const char* mode;  // WireProtocolMode
};

// Crosses every type with both modes: nine types give 18 test cases.
std::vector<PutParam> params() {
  std::vector<PutParam> out;
  for (const PutCase& t : kTypes)
    for (const char* m : {"1", "2"}) out.push_back({t, m});
  return out;
}

class PutDataTest : public SqlModeModuleTest, public ::testing::WithParamInterface<PutParam> {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    // A skip or fatal failure in the base setup only returns from that function, so it has to be
    // checked here before a peer is served.
    if (IsSkipped() || HasFatalFailure()) return;
    serve({"create table t (id NUMBER(10) primary key, v VARCHAR2(4000), r RAW(2000), n NUMBER(20), d DATE)"}, "");
  }
  static std::string diag(SQLHSTMT s) {
    SQLCHAR state[6] = {}, text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, state, &native, text, sizeof text, &length)))
      return "no record";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
  }
  // Sends value (bytes of the C type) at execution in pieces of at most
  // piece bytes; answers the SQLSTATE of a refusal, or "" once stored.
  std::string put(SQLHSTMT s, SQLINTEGER id, const std::string& value, size_t piece, SQLULEN columnSize,
                  bool lenAtExec) {
    const PutCase& t = GetParam().type;
    SQLLEN idLength = 0;
    // The length form encodes the byte count as a negative indicator, -100 - n, so the 19-byte
    // timestamp gives -119. The plain form announces no length.
    SQLLEN at = lenAtExec ? SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(value.size())) : SQL_DATA_AT_EXEC;
    EXPECT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, &idLength),
              SQL_SUCCESS);
    // With data at execution the value pointer is only a token that SQLParamData hands back, so
    // the 2 is never read as an address.
    EXPECT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, t.cType, t.sqlType, columnSize, 0,
                               reinterpret_cast<SQLPOINTER>(2), 0, &at),
              SQL_SUCCESS);
    const std::string sql = std::string("insert into t (id, ") + t.column + ") values (?, ?)";
    SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
    if (rc != SQL_NEED_DATA) return "execute " + diag(s);
    SQLPOINTER token = nullptr;
    // This first call selects the parameter waiting for data and must come before any SQLPutData.
    rc = SQLParamData(s, &token);
    if (rc != SQL_NEED_DATA) return "first " + diag(s);
    // The from == 0 test lets an empty value still make one zero-length put. A piece of 0 would
    // never advance, so the caller passes at least 1.
    for (size_t from = 0; from < value.size() || from == 0; from += piece) {
      const size_t n = value.size() - from < piece ? value.size() - from : piece;
      rc = SQLPutData(s, const_cast<char*>(value.data()) + from, static_cast<SQLLEN>(n));
      if (!SQL_SUCCEEDED(rc)) return "put " + diag(s);
      if (value.empty()) break;
    }
    // No parameter is left to ask for, so this second call ends the data and runs the insert.
    rc = SQLParamData(s, &token);
    // The bindings point at id and at locals of this call, which are gone once it returns.
    SQLFreeStmt(s, SQL_RESET_PARAMS);
    if (!SQL_SUCCEEDED(rc)) {
      SQLCHAR state[6] = {};
      SQLINTEGER native = 0;
      SQLSMALLINT length = 0;
      SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, state, &native, nullptr, 0, &length);
      return reinterpret_cast<char*>(state);
    }
    return "";
  }
  // The stored value as text (RAW as hexadecimal digits).
  static std::string readBack(SQLHSTMT s, const char* column, SQLINTEGER id) {
    const std::string sql = std::string("select ") + column + " from t where id = " + std::to_string(id);
    if (!SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS)) || !SQL_SUCCEEDED(SQLFetch(s)))
      return "<no row: " + diag(s) + ">";
    std::vector<char> out(9000);
    SQLLEN n = 0;
    const SQLRETURN rc = SQLGetData(s, 1, SQL_C_CHAR, out.data(), static_cast<SQLLEN>(out.size()), &n);
    SQLFreeStmt(s, SQL_CLOSE);
    if (!SQL_SUCCEEDED(rc)) return "<no data: " + diag(s) + ">";
    // SQL_NULL_DATA is negative and must be tested before the length is cast to size_t.
    return n == SQL_NULL_DATA ? "<null>" : std::string(out.data(), static_cast<size_t>(n));
  }
};

// The text the C type carries and the text it reads back as.
void valueOf(const PutCase& t, size_t units, std::string* sent, std::string* back) {
  sent->clear();
  back->clear();
  // Digits stop at nine, so 777777777 fits both the 10-digit integer and the 20-digit numeric; the
  // two widest sizes therefore send the same number.
  if (t.sqlType == SQL_NUMERIC || t.sqlType == SQL_INTEGER) {
    *back = *sent = std::string(units > 9 ? 9 : units, '7');
    return;
  }
  if (t.sqlType == SQL_TYPE_TIMESTAMP) {
    *sent = "2024-02-29 13:45:07";
    *back = "2024-02-29 13:45:07";
    return;
  }
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < units; i++) {
    // The alphabet repeats every 26 units, so a lost or swapped piece shows up: with 4000
    // characters in pieces of 1334, the second piece starts at 'i'.
    const unsigned char c = static_cast<unsigned char>('a' + i % 26);
    if (t.cType == SQL_C_WCHAR) {
      sent->push_back(static_cast<char>(c));
      // Low byte first, then zero: a two-byte wide character as a little-endian host stores it.
      sent->push_back('\0');
      back->push_back(static_cast<char>(c));
    } else if (t.cType == SQL_C_BINARY) {
      // The cast wraps at 256, so i = 1 gives 08 and i = 37 gives 260 - 256 = 04. Zero and high
      // bytes are thus covered too.
      const unsigned char b = static_cast<unsigned char>(i * 7 + 1);
      sent->push_back(static_cast<char>(b));
      back->push_back(kHex[b >> 4]);
      back->push_back(kHex[b & 15]);
    } else {
      sent->push_back(static_cast<char>(c));
      back->push_back(static_cast<char>(c));
    }
  }
}

TEST_P(PutDataTest, ValueIsStoredAsSent) {
  ASSERT_TRUE(connect(std::string(";WireProtocolMode=") + GetParam().mode));
  SQLHSTMT s = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
  const PutCase& t = GetParam().type;
  const bool binary = t.cType == SQL_C_BINARY;
  // The widest value the column holds, in the type's units.
  const size_t widest = binary ? 2000 : 4000;
  // Counted in characters for wide text, not bytes: 4000 units are sent as 8000 bytes but declared
  // as 4000.
  const SQLULEN columnSize = t.sqlType == SQL_NUMERIC ? 20 : t.sqlType == SQL_INTEGER ? 10
                             : t.sqlType == SQL_TYPE_TIMESTAMP ? 19 : widest;
  SQLINTEGER id = 0;
  for (const size_t units : {size_t{1}, widest - 1, widest}) {
    for (const bool lenAtExec : {false, true}) {
      for (const size_t pieces : {size_t{1}, size_t{3}}) {
        std::string sent, back;
        valueOf(t, units, &sent, &back);
        // Rounds up so that there are at most three pieces: 19 bytes go as 7, 7 and 5. For wide
        // text a cut may fall inside a character, as 8000 bytes go in pieces of 2667.
        const size_t piece = pieces == 1 ? sent.size() : (sent.size() + 2) / 3;
        SCOPED_TRACE(std::to_string(units) + " units in " + std::to_string(pieces) + " pieces" +
                     (lenAtExec ? ", length at exec" : ""));
        id++;
        const std::string refused = put(s, id, sent, piece ? piece : 1, columnSize, lenAtExec);
        ASSERT_EQ(refused, "") << "id " << id;
        const std::string got = readBack(s, t.column, id);
        // Compared as a bool so that a mismatch doesn't print thousands of characters; the text is
        // shown only when shorter than 80.
        EXPECT_TRUE(got == back) << "id " << id << ": " << got.size() << " bytes back for " << back.size()
                                 << (got.size() < 80 ? ": " + got : std::string());
      }
    }
  }
  // One beyond the widest is refused for the column, and nothing is stored.
  if (t.sqlType != SQL_NUMERIC && t.sqlType != SQL_INTEGER && t.sqlType != SQL_TYPE_TIMESTAMP) {
    std::string sent, back;
    valueOf(t, widest + 1, &sent, &back);
    id++;
    EXPECT_NE(put(s, id, sent, (sent.size() + 2) / 3, columnSize, true), "");
    // rfind from position 0 is a prefix test: the answer must begin with readBack's missing-row
    // marker.
    EXPECT_EQ(readBack(s, t.column, id).rfind("<no row", 0), 0u);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(dbc))) << dbcDiag();
}

INSTANTIATE_TEST_SUITE_P(Types, PutDataTest, ::testing::ValuesIn(params()),
                         [](const ::testing::TestParamInfo<PutParam>& i) {
                           // Gives names such as CharMode1, unique for each pair of type and mode.
                           return std::string(i.param.type.name) + "Mode" + i.param.mode;
                         });

}  // namespace
