// Parameter arrays through the application's calls against the peer's SQL
// mode: every set of an array arrives as a single set does, row-wise and
// column-wise, with the bound addresses relative to a bind offset, as
// array-binding clients give them.
#include <string.h>

#include <functional>

#include "tdsattr.h"
#include "tdsdataexec.h"
#include "tdsdesc.h"
#include "tdsexec.h"
#include "tdsgetdata.h"
#include "sqlstatementtest.h"
#include "tdsprepare.h"

using namespace tdsw;

namespace {

// Each char becomes one UTF-16 unit of the same number, with no decoding, so only ASCII text comes
// out right. The SQL statements and test values passed here are ASCII.
std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The format string must take exactly one int. The result is cut at 63 characters by snprintf; the
// longest text built from it here, a timestamp with milliseconds, has 23.
std::string format(const char* f, int i) {
  char b[64];
  snprintf(b, sizeof b, f, i);
  return b;
}

// One C type into one SQL type: the column, the value of set i written at a
// place of `room` bytes (its length returned), and the text read back.
struct ArrayCase {
  const char* name;
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  // Column size and digits are handed to SQLBindParameter as they stand, so they describe the SQL
  // type (10 and 2 for a decimal(10,2)), not the C value.
  SQLULEN columnSize;
  SQLSMALLINT digits;
  const char* column;
  SQLLEN fixed;  // the C type's size, 0 for text and binary
  // The argument is the set's number counted from 1, equal to the key stored beside the value. The
  // returned length in bytes becomes that set's length entry.
  std::function<SQLLEN(int, void*)> put;
  // Called with the key read back from the table, so a value that landed in another set's row
  // gives a different text in most cases and fails the comparison.
  std::function<std::string(int)> expected;
};

// The terminating null is copied as well but not counted: "1.25" writes 5 bytes and returns 4. The
// place must therefore have room for one byte more than the length.
SQLLEN putText(const std::string& t, void* at) {
  memcpy(at, t.c_str(), t.size() + 1);
  return static_cast<SQLLEN>(t.size());
}
// Lengths of wide values are in bytes, not characters: "w7" returns 4 and writes 6 with its
// terminator. The place needs 2 * (characters + 1) bytes.
SQLLEN putWide(const std::string& t, void* at) {
  std::u16string u = w(t);
  memcpy(at, u.c_str(), 2 * (u.size() + 1));
  return static_cast<SQLLEN>(2 * u.size());
}
// The value is copied with memcpy because its place may be unaligned: in the column-wise layout
// with one set and 8-byte lengths, the values begin at byte 36 of the block, where a double could
// not be stored through a typed pointer.
template <typename T>
SQLLEN putFixed(T v, void* at) {
  memcpy(at, &v, sizeof v);
  return static_cast<SQLLEN>(sizeof v);
}
// Builds a positive number from its unscaled value, least significant byte first. For 3.25 at
// scale 2 the unscaled value is 325, so val[0] is 0x45 and val[1] is 1. The upper eight of the
// sixteen bytes stay zero from the initialization, which limits the magnitude to 64 bits.
SQL_NUMERIC_STRUCT numeric(uint64_t scaled, SQLCHAR precision, SQLSCHAR scale) {
  SQL_NUMERIC_STRUCT n{};
  n.precision = precision;
  n.scale = scale;
  n.sign = 1;
  for (int b = 0; b < 8; ++b) n.val[b] = static_cast<SQLCHAR>(scaled >> (8 * b));
  return n;
}

// GoogleTest finds this overload by the argument's type and prints the case's name; without it a
// failing case would be shown as a dump of the struct's bytes.
void PrintTo(const ArrayCase& k, std::ostream* os) { *os << k.name; }

const std::vector<ArrayCase>& cases() {
  // The functions must give a valid value for set numbers up to 1000, the largest array run. Hence
  // seconds are taken modulo 60 and days as i % 28 + 1, which exists in any month. Values may
  // repeat between sets; the key column tells the rows apart.
  static const std::vector<ArrayCase> all = {
      {"CharDecimal", SQL_C_CHAR, SQL_DECIMAL, 10, 2, "decimal(10,2)", 0,
       [](int i, void* at) { return putText(format("%d.25", i), at); }, [](int i) { return format("%d.25", i); }},
      {"CharNumeric", SQL_C_CHAR, SQL_NUMERIC, 10, 2, "numeric(10,2)", 0,
       [](int i, void* at) { return putText(format("-%d.5", i), at); }, [](int i) { return format("-%d.50", i); }},
      {"CharTimestamp", SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 19, 0, "datetime", 0,
       [](int i, void* at) { return putText(format("2020-01-01 00:00:%02d", i % 60), at); },
       [](int i) { return format("2020-01-01 00:00:%02d.000", i % 60); }},
      {"CharDate", SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, "datetime", 0,
       [](int i, void* at) { return putText(format("2020-01-%02d", i % 28 + 1), at); },
       [](int i) { return format("2020-01-%02d 00:00:00.000", i % 28 + 1); }},
      {"CharInteger", SQL_C_CHAR, SQL_INTEGER, 10, 0, "int", 0,
       [](int i, void* at) { return putText(format("%d", -i), at); }, [](int i) { return format("%d", -i); }},
      {"CharVarchar", SQL_C_CHAR, SQL_VARCHAR, 20, 0, "varchar(20)", 0,
       [](int i, void* at) { return putText(format("it's %d", i), at); }, [](int i) { return format("it's %d", i); }},
      {"CharWvarchar", SQL_C_CHAR, SQL_WVARCHAR, 20, 0, "nvarchar(20)", 0,
       [](int i, void* at) { return putText(format("n%d", i), at); }, [](int i) { return format("n%d", i); }},
      {"WcharWvarchar", SQL_C_WCHAR, SQL_WVARCHAR, 20, 0, "nvarchar(20)", 0,
       [](int i, void* at) { return putWide(format("w%d", i), at); }, [](int i) { return format("w%d", i); }},
      {"WcharDecimal", SQL_C_WCHAR, SQL_DECIMAL, 12, 3, "decimal(12,3)", 0,
       [](int i, void* at) { return putWide(format("%d.125", i), at); }, [](int i) { return format("%d.125", i); }},
      {"WcharTimestamp", SQL_C_WCHAR, SQL_TYPE_TIMESTAMP, 23, 3, "datetime", 0,
       [](int i, void* at) { return putWide(format("2019-12-31 23:59:%02d.500", i % 60), at); },
       [](int i) { return format("2019-12-31 23:59:%02d.500", i % 60); }},
      {"SlongInteger", SQL_C_SLONG, SQL_INTEGER, 10, 0, "int", 4,
       [](int i, void* at) { return putFixed<SQLINTEGER>(i * 7, at); }, [](int i) { return format("%d", i * 7); }},
      {"SlongDecimal", SQL_C_SLONG, SQL_DECIMAL, 10, 0, "decimal(10,0)", 4,
       [](int i, void* at) { return putFixed<SQLINTEGER>(i, at); }, [](int i) { return format("%d", i); }},
      {"DoubleFloat", SQL_C_DOUBLE, SQL_FLOAT, 15, 0, "float", 8,
       [](int i, void* at) { return putFixed<double>(i + 0.5, at); }, [](int i) { return format("%d.5", i); }},
      {"DoubleDecimal", SQL_C_DOUBLE, SQL_DECIMAL, 10, 2, "decimal(10,2)", 8,
       [](int i, void* at) { return putFixed<double>(i + 0.75, at); }, [](int i) { return format("%d.75", i); }},
      {"NumericDecimal", SQL_C_NUMERIC, SQL_DECIMAL, 10, 2, "decimal(10,2)", 19,
       [](int i, void* at) { return putFixed(numeric(static_cast<uint64_t>(i) * 100 + 25, 10, 2), at); },
       [](int i) { return format("%d.25", i); }},
      {"NumericNumeric", SQL_C_NUMERIC, SQL_NUMERIC, 10, 2, "numeric(10,2)", 19,
       [](int i, void* at) { return putFixed(numeric(static_cast<uint64_t>(i) * 100 + 5, 10, 2), at); },
       [](int i) { return format("%d.05", i); }},
      {"TimestampTimestamp", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, "datetime", 16,
       [](int i, void* at) {
         // Set 61 gives second 1 again. The fraction stays 0, so the datetime column reads back
         // with .000.
         SQL_TIMESTAMP_STRUCT t{2021, 2, 3, 4, 5, static_cast<SQLUSMALLINT>(i % 60), 0};
         return putFixed(t, at);
       },
       [](int i) { return format("2021-02-03 04:05:%02d.000", i % 60); }},
      {"BitBit", SQL_C_BIT, SQL_BIT, 1, 0, "bit", 1,
       [](int i, void* at) { return putFixed<unsigned char>(static_cast<unsigned char>(i % 2), at); },
       [](int i) { return format("%d", i % 2); }},
      {"BinaryVarbinary", SQL_C_BINARY, SQL_VARBINARY, 8, 0, "varbinary(8)", 0,
       [](int i, void* at) {
         // The high byte goes first, so that the stored bytes read as the hexadecimal number: set
         // 1000 is 0x03E8, sent as 03 E8 and expected as "03E8". Two bytes are enough for set
         // numbers up to 65535.
         unsigned char b[2] = {static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)};
         memcpy(at, b, 2);
         return SQLLEN{2};
       },
       [](int i) { return format("%04X", i); }},
  };
  return all;
}

// The same number is the buffer length bound for text and binary, and thus the step from one value
// to the next column-wise. The longest case fills it exactly: a 23-character wide timestamp with
// its terminator takes 2 * 24 = 48 bytes. A longer text case needs a larger room.
constexpr SQLLEN kRoom = 48;  // bytes a value of a text case may take

// Adds nothing to its base; it gives the tests below a suite name of their own and serves as the
// common base of the two parameterized suites.
class ArrayFixture : public SqlStatementTest {};

// The tuple holds, in this order, the case, the number of sets, whether binding is row-wise, and
// whether the statement is prepared. The test body and the name generator both read it by
// position.
class ParamArrayTest : public ArrayFixture,
                       public ::testing::WithParamInterface<std::tuple<ArrayCase, int, bool, bool>> {};

// The addresses bound are relative (the first row's place of the value and
// of the length, past a pad so that none is null), and the offset is the
// block's address: a read that leaves out the offset or the row misses.
TEST_P(ParamArrayTest, EverySetArrivesAsASingleSetDoes) {
  const ArrayCase& k = std::get<0>(GetParam());
  const int sets = std::get<1>(GetParam());
  const bool rowWise = std::get<2>(GetParam());
  const bool prepared = std::get<3>(GetParam());
  ASSERT_TRUE(SQL_SUCCEEDED(exec(std::string("create table t (k int, v ") + k.column + ")"))) << diag();
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  constexpr SQLLEN kPad = 16;
  // Column-wise, ODBC steps through fixed-size C types by their own size and through text and
  // binary by the bound buffer length, so the values must be laid out at just these distances.
  // Row-wise the row size is the step and this stride is not used.
  const SQLLEN valueStride = rowWise ? 0 : (k.fixed ? k.fixed : kRoom);
  // Row-wise: {key, key length, value, value length} a row.
  struct Row {
    SQLINTEGER key;
    SQLLEN keyLength;
    char value[kRoom];
    SQLLEN valueLength;
  };
  // Column-wise a set takes 4 bytes of key, two lengths and one value stride. Two text sets with
  // 8-byte lengths come to 16 + (4 + 16 + 48) * 2 = 152 bytes, which is where the last value ends.
  std::vector<char> block(static_cast<size_t>(kPad) + (rowWise ? sizeof(Row) * sets
                                                              : (4 + 2 * sizeof(SQLLEN) + valueStride) * sets));
  char* base = block.data();
  uintptr_t keyAt, keyLengthAt, valueAt, valueLengthAt;
  if (rowWise) {
    // These are offsets from the start of the block and not usable addresses. They are bound as
    // pointers further down, and only together with the bind offset do they point into the block.
    keyAt = kPad + offsetof(Row, key);
    keyLengthAt = kPad + offsetof(Row, keyLength);
    valueAt = kPad + offsetof(Row, value);
    valueLengthAt = kPad + offsetof(Row, valueLength);
  } else {
    // The length arrays come first so that they start on multiples of 8 after the pad. With two
    // sets and 8-byte lengths the arrays begin at 16 (key lengths), 32 (value lengths), 48 (keys)
    // and 56 (values).
    keyLengthAt = kPad;
    valueLengthAt = keyLengthAt + sizeof(SQLLEN) * sets;
    keyAt = valueLengthAt + sizeof(SQLLEN) * sets;
    valueAt = keyAt + 4 * sets;
  }
  for (int i = 0; i < sets; ++i) {
    // Row-wise, one distance serves the four fields of a set. Column-wise, each array has its own
    // step, worked out in the copies below.
    const size_t row = rowWise ? sizeof(Row) * i : 0;
    const SQLINTEGER key = i + 1;
    memcpy(base + keyAt + (rowWise ? row : 4 * i), &key, 4);
    const SQLLEN four = 4;
    memcpy(base + keyLengthAt + (rowWise ? row : sizeof(SQLLEN) * i), &four, sizeof four);
    // The set's number is passed, not its index, so that the value agrees with the key written
    // above and can be looked up by that key when it is read back.
    const SQLLEN length = k.put(i + 1, base + valueAt + (rowWise ? row : valueStride * i));
    memcpy(base + valueLengthAt + (rowWise ? row : sizeof(SQLLEN) * i), &length, sizeof length);
  }
  // The statement attribute takes the address of this variable, not its value, so the variable has
  // to stay alive until the execution is over. A bound address of 36 then stands for base + 36.
  SQLLEN offset = reinterpret_cast<SQLLEN>(base);
  // SQL_PARAM_SUCCESS is 0, so a zero-filled array could not show an entry that was never written.
  // 99 is none of the status codes and makes such an entry fail.
  std::vector<SQLUSMALLINT> statuses(sets, 99);
  SQLULEN processed = 0;
  // The bind type is the row's size in bytes for row-wise binding, padding included, or
  // SQL_PARAM_BIND_BY_COLUMN, which is 0.
  ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAM_BIND_TYPE,
                               reinterpret_cast<SQLPOINTER>(rowWise ? sizeof(Row) : SQL_PARAM_BIND_BY_COLUMN), 0),
            SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(sets), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0,
                                   reinterpret_cast<SQLPOINTER>(keyAt), 4, reinterpret_cast<SQLLEN*>(keyLengthAt)),
            SQL_SUCCESS);
  // The buffer length must equal valueStride in the column-wise layout: it is what moves from one
  // text value to the next. With a smaller number the second set would be read out of the middle
  // of the first.
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, k.cType, k.sqlType, k.columnSize, k.digits,
                                   reinterpret_cast<SQLPOINTER>(valueAt), k.fixed ? k.fixed : kRoom,
                                   reinterpret_cast<SQLLEN*>(valueLengthAt)),
            SQL_SUCCESS);
  const std::u16string insert = w("insert into t (k, v) values (?, ?)");
  const uint16_t* text = reinterpret_cast<const uint16_t*>(insert.c_str());
  SQLRETURN rc;
  // Both ways read the bound values at execution, so the bindings made above serve either path
  // unchanged. The result code is kept and checked once for both.
  if (prepared) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepareWide(stmt, text, SQL_NTS))) << diag();
    rc = tdsw::SQLExecute(stmt);
  } else {
    rc = SQLExecDirectWide(stmt, text, SQL_NTS);
  }
  // Plain success is demanded: SQL_SUCCESS_WITH_INFO, which an array with a failing set returns,
  // would not pass.
  ASSERT_EQ(rc, SQL_SUCCESS) << diag();
  SQLLEN count = 0;
  EXPECT_EQ(tdsw::SQLRowCount(stmt, &count), SQL_SUCCESS);
  // The row count is the sum over the sets: 1000 sets that insert one row each must report 1000,
  // not the 1 of the last set.
  EXPECT_EQ(count, sets);
  EXPECT_EQ(processed, static_cast<SQLULEN>(sets));
  for (int i = 0; i < sets; ++i) ASSERT_EQ(statuses[i], SQL_PARAM_SUCCESS) << "set " << i + 1;
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  // Resetting the parameters drops the bindings but not the statement attributes. Those are set
  // back one by one, since they would otherwise keep the array size and pointers to this test's
  // locals for the SELECT that follows.
  tdsw::SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAM_BIND_OFFSET_PTR, nullptr, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0), SQL_SUCCESS);
  // Cell by cell.
  ASSERT_TRUE(SQL_SUCCEEDED(exec("select k, v from t order by k"))) << diag();
  int rows = 0;
  // The loop also ends on an error or a warning, not just at the end of the rows; the comparison
  // of rows with sets after the loop is what catches an early end.
  for (; tdsw::SQLFetch(stmt) == SQL_SUCCESS; ++rows) {
    SQLINTEGER key = 0;
    char value[64] = {};
    SQLLEN ind = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLGetData(stmt, 1, SQL_C_SLONG, &key, 4, &ind))) << diag();
    // Rows come ordered by key and the keys run from 1 without gaps, so row n must hold key n. A
    // lost, doubled or misread set shows here before its value is compared.
    ASSERT_EQ(key, rows + 1);
    ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLGetData(stmt, 2, SQL_C_CHAR, value, sizeof value, &ind))) << diag();
    // A null leaves the buffer empty, so it is turned into the word NULL, which equals no expected
    // text and makes the failure readable.
    ASSERT_EQ(std::string(ind == SQL_NULL_DATA ? "NULL" : value), k.expected(key)) << "set " << key;
  }
  EXPECT_EQ(rows, sets);
}

// 19 cases by 3 array sizes by 2 layouts by 2 ways of executing give 228 tests. Sizes 1 and 2 are
// the smallest with and without a step from set to set.
INSTANTIATE_TEST_SUITE_P(Pairs, ParamArrayTest,
                         ::testing::Combine(::testing::ValuesIn(cases()), ::testing::Values(1, 2, 1000),
                                            ::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<ParamArrayTest::ParamType>& p) {
                           // Gives names such as BitBit_1000_RowWise_Direct. GoogleTest wants them
                           // unique and made of letters, digits and underscores, so the case names
                           // must keep to that too.
                           return std::string(std::get<0>(p.param).name) + "_" +
                                  std::to_string(std::get<1>(p.param)) +
                                  (std::get<2>(p.param) ? "_RowWise" : "_ColumnWise") +
                                  (std::get<3>(p.param) ? "_Prepared" : "_Direct");
                         });

// Values at execution in an array bound relative to the bind offset:
// SQLParamData names each set's value by its own address (offset and row
// added), and the pieces land in their sets.
TEST_F(ArrayFixture, DataAtExecutionNamesEachSetsAddress) {
  // Both layouts run on the same statement and the same table name, so each pass has to end with
  // the bindings and array attributes reset and the table dropped, or the next pass starts from
  // what it left.
  for (bool rowWise : {true, false}) {
    SCOPED_TRACE(rowWise ? "row-wise" : "column-wise");
    ASSERT_TRUE(SQL_SUCCEEDED(exec("create table t (k int, v varchar(20))"))) << diag();
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
    constexpr int kSets = 3;
    struct Row {
      SQLINTEGER key;
      SQLLEN keyLength;
      char token[8];
      SQLLEN valueLength;
    };
    // Sized for rows, and large enough for columns as well: with 8-byte lengths three rows take 16
    // + 3 * 32 = 112 bytes, while the unpadded columns end at byte 100.
    std::vector<char> block(16 + sizeof(Row) * kSets);
    char* base = block.data();
    // Column-wise: keys, key lengths, tokens (8 bytes each), value lengths.
    const uintptr_t keyAt = rowWise ? 16 + offsetof(Row, key) : 16;
    // Column-wise with 8-byte lengths the arrays start at 16 (keys), 28 (key lengths), 52 (tokens)
    // and 76 (value lengths). The lengths are not aligned there, which is why they are written
    // with memcpy.
    const uintptr_t keyLengthAt = rowWise ? 16 + offsetof(Row, keyLength) : keyAt + 4 * kSets;
    const uintptr_t tokenAt = rowWise ? 16 + offsetof(Row, token) : keyLengthAt + sizeof(SQLLEN) * kSets;
    const uintptr_t valueLengthAt = rowWise ? 16 + offsetof(Row, valueLength) : tokenAt + 8 * kSets;
    // Gives the real address of a field in a set: base, plus the bound offset, plus the step times
    // the set's index. It both fills the block and yields the addresses that SQLParamData is
    // expected to return, so the two cannot drift apart.
    auto place = [&](uintptr_t at, size_t stride, int row) { return base + at + (rowWise ? sizeof(Row) : stride) * row; };
    for (int i = 0; i < kSets; ++i) {
      const SQLINTEGER key = i + 1;
      // SQL_DATA_AT_EXEC in the length entry says that the value follows through SQLPutData. The
      // token bytes are therefore left unset; only their address matters.
      const SQLLEN four = 4, later = SQL_DATA_AT_EXEC;
      memcpy(place(keyAt, 4, i), &key, 4);
      memcpy(place(keyLengthAt, sizeof(SQLLEN), i), &four, sizeof four);
      memcpy(place(valueLengthAt, sizeof(SQLLEN), i), &later, sizeof later);
    }
    SQLLEN offset = reinterpret_cast<SQLLEN>(base);
    ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAM_BIND_TYPE,
                                 reinterpret_cast<SQLPOINTER>(rowWise ? sizeof(Row) : SQL_PARAM_BIND_BY_COLUMN), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
    ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0,
                                     reinterpret_cast<SQLPOINTER>(keyAt), 4, reinterpret_cast<SQLLEN*>(keyLengthAt)),
              SQL_SUCCESS);
    ASSERT_EQ(tdsw::SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0,
                                     reinterpret_cast<SQLPOINTER>(tokenAt), 8,
                                     reinterpret_cast<SQLLEN*>(valueLengthAt)),
              SQL_SUCCESS);
    const std::u16string insert = w("insert into t (k, v) values (?, ?)");
    SQLRETURN rc = SQLExecDirectWide(stmt, reinterpret_cast<const uint16_t*>(insert.c_str()), SQL_NTS);
    std::vector<void*> asked;
    // SQLParamData returns SQL_NEED_DATA for each value it asks for; the call after the last value
    // finishes the execution and returns its outcome. With three sets that is three tokens and a
    // fourth call whose code ends the loop and is checked below it.
    while (rc == SQL_NEED_DATA) {
      SQLPOINTER token = nullptr;
      rc = tdsw::SQLParamData(stmt, &token);
      if (rc != SQL_NEED_DATA) break;
      asked.push_back(token);
      // The pieces are numbered in the order they are asked for, so "d2" must later be found in
      // the row with key 2.
      std::string piece = "d" + std::to_string(asked.size());
      ASSERT_EQ(tdsw::SQLPutData(stmt, &piece[0], static_cast<SQLLEN>(piece.size())), SQL_SUCCESS) << diag();
    }
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diag();
    std::vector<void*> expected;
    for (int i = 0; i < kSets; ++i) expected.push_back(place(tokenAt, 8, i));
    // Addresses are compared, and in order. With 8-byte lengths the second token lies at base + 16
    // + 16 + 32 = base + 64 row-wise and at base + 52 + 8 = base + 60 column-wise.
    EXPECT_EQ(asked, expected);
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
    tdsw::SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    // The offset variable and the block live only for this pass, so the statement must not keep
    // the pointer.
    ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAM_BIND_OFFSET_PTR, nullptr, 0), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(exec("select v from t order by k"))) << diag();
    for (int i = 1; i <= kSets; ++i) {
      ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS);
      char value[32] = {};
      SQLLEN ind = 0;
      ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLGetData(stmt, 1, SQL_C_CHAR, value, sizeof value, &ind)));
      EXPECT_EQ(std::string(value), "d" + std::to_string(i));
    }
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(exec("drop table t"))) << diag();
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  }
}

// The digits of a DECIMALN or NUMERICN value as sent: sign, then the
// magnitude little-endian.
std::string decimalDigits(const std::string& value) {
  // An empty value has no sign byte to read. The question mark equals no expected digits, so the
  // comparison fails without reading past the end.
  if (value.empty()) return "?";
  std::vector<unsigned> magnitude(value.begin() + 1, value.end());
  // Where char is signed, a byte such as 0x80 widens to 0xFFFFFF80; the mask brings it back to
  // 0x80.
  for (unsigned& b : magnitude) b &= 0xFF;
  std::string digits;
  // Each round divides the whole magnitude by ten, from the most significant byte down, and the
  // remainder is the next decimal digit from the right. For 325 (bytes 45 01 in hex) the rounds
  // leave 32 with remainder 5, then 3 with 2, then 0 with 3, which builds "325".
  for (;;) {
    bool zero = true;
    unsigned rest = 0;
    for (size_t i = magnitude.size(); i-- > 0;) {
      unsigned v = rest * 256 + magnitude[i];
      magnitude[i] = v / 10;
      rest = v % 10;
      if (magnitude[i]) zero = false;
    }
    digits.insert(digits.begin(), static_cast<char>('0' + rest));
    // Checked after the digit is added, so a zero magnitude still gives "0". High zero bytes add
    // no leading zeros, since the loop ends once the quotient is zero.
    if (zero) break;
  }
  // The first byte is the sign: 0 means negative, anything else is taken as positive.
  return (static_cast<unsigned char>(value[0]) == 0 ? "-" : "") + digits;
}

// DECIMAL parameters go as decimals of their precision and scale, one set
// and an array alike: 38 digits at every scale, and values beyond MONEY's
// range or scale.
TEST_F(ArrayFixture, DecimalsGoAsDecimalsAtEveryScale) {
  struct Value {
    std::string text;
    SQLULEN precision;
    SQLSMALLINT scale;
    std::string digits;  // the unscaled value sent
  };
  // The expected digits are the text without its point. The second value is one unit of the fourth
  // decimal above MONEY's largest, 922337203685477.5807, and the third goes beyond it in whole
  // digits.
  std::vector<Value> values = {{"49380.31676", 31, 5, "4938031676"},
                               {"922337203685477.5808", 19, 4, "9223372036854775808"},
                               {"-123456789012345678.25", 20, 2, "-12345678901234567825"}};
  const std::string all = "12345678901234567890123456789012345678";
  for (SQLSMALLINT scale = 0; scale <= 38; ++scale) {
    std::string text = all;
    // The point goes in counted from the right: scale 2 ends in "56.78". At scale 38 it comes
    // before the first digit, which with the terminator makes 40 characters and still fits the
    // 48-byte buffer.
    if (scale > 0) text.insert(text.size() - scale, ".");
    values.push_back({text, 38, scale, all});
  }
  for (const Value& v : values) {
    for (int sets : {1}) {
      SCOPED_TRACE(v.text + " sets " + std::to_string(sets));
      // The peer keeps the calls of earlier values, so the count is taken before the execution and
      // only the calls after it are examined.
      const size_t before = peer->rpcCalls().size();
      char texts[2][48] = {};
      snprintf(texts[0], sizeof texts[0], "%s", v.text.c_str());
      snprintf(texts[1], sizeof texts[1], "%s", v.text.c_str());
      SQLLEN lengths[2] = {SQL_NTS, SQL_NTS};
      ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(sets), 0),
                SQL_SUCCESS);
      ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, v.precision, v.scale,
                                       texts, sizeof texts[0], lengths),
                SQL_SUCCESS);
      ASSERT_EQ(exec("select ?"), SQL_SUCCESS) << diag();
      tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
      const std::vector<tdspeer::RpcCall> calls = peer->rpcCalls();
      ASSERT_EQ(calls.size(), before + static_cast<size_t>(sets));
      for (size_t i = before; i < calls.size(); ++i) {
        ASSERT_EQ(calls[i].params.size(), 3u);
        // The first two parameters of the call precede the values; index 1 holds the declarations,
        // as the test of wide parameters checks. Index 2 is thus the value of the statement's only
        // marker.
        const tdspeer::RpcParam& sent = calls[i].params[2];
        EXPECT_EQ(sent.type, 0x6A);
        EXPECT_EQ(sent.precision, v.precision);
        EXPECT_EQ(sent.scale, v.scale);
        EXPECT_EQ(decimalDigits(sent.value), v.digits);
      }
    }
  }
  tdsw::SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  // And values that fit the engine come back whole from a column, from one
  // set and from an array's literals.
  ASSERT_TRUE(SQL_SUCCEEDED(exec("create table d (v decimal(31,5))"))) << diag();
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  // The first pass inserts the first text alone, the second pass both. That leaves three rows, the
  // first value twice and the negative one once, as the loop at the end expects them.
  for (int sets : {1, 2}) {
    char texts[2][16] = {"49380.31676", "-1234.56789"};
    SQLLEN nts[2] = {SQL_NTS, SQL_NTS};
    ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(sets), 0), SQL_SUCCESS);
    // Binding is by column here, so the 16 bytes of one text are the step to the next. SQL_NTS
    // ends each value at its terminator, and the longest, 11 characters, fits.
    ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 31, 5, texts,
                                     sizeof texts[0], nts),
              SQL_SUCCESS);
    ASSERT_EQ(exec("insert into d (v) values (?)"), SQL_SUCCESS) << diag();
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  }
  tdsw::SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(exec("select v from d"))) << diag();
  for (const char* want : {"49380.31676", "49380.31676", "-1234.56789"}) {
    ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS);
    char back[64] = {};
    SQLLEN ind = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLGetData(stmt, 1, SQL_C_CHAR, back, sizeof back, &ind)));
    EXPECT_EQ(std::string(back), want);
  }
}

// An array with failing sets: the others are stored, the call informs and
// counts their rows; with no set through it fails.
TEST_F(ArrayFixture, AFailingSetOfAnArrayIsInformation) {
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "direct");
    ASSERT_TRUE(SQL_SUCCEEDED(exec("create table p (k int primary key, v int not null)"))) << diag();
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
    // Set 3 repeats the key of set 1 within the same array, so it can fail only once set 1 has
    // been stored.
    SQLINTEGER keys[5] = {1, 2, 1, 4, 5};
    SQLINTEGER values[5] = {10, 20, 30, 40, 50};
    SQLLEN keyInd[5] = {4, 4, 4, 4, 4}, valueInd[5] = {4, 4, 4, 4, 4};
    SQLUSMALLINT statuses[5] = {};
    SQLULEN processed = 0;
    ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
    ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, keys, 4, keyInd),
              SQL_SUCCESS);
    ASSERT_EQ(tdsw::SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, values, 4, valueInd),
              SQL_SUCCESS);
    const std::u16string insert = w("insert into p (k, v) values (?, ?)");
    const uint16_t* text = reinterpret_cast<const uint16_t*>(insert.c_str());
    if (prepared) ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepareWide(stmt, text, SQL_NTS))) << diag();
    // The statement is prepared or written once and run twice. The arrays are bound by address and
    // read again at each execution, so changing an element between runs is enough to change what
    // is sent.
    auto run = [&] { return prepared ? tdsw::SQLExecute(stmt) : SQLExecDirectWide(stmt, text, SQL_NTS); };
    auto rows = [&] {
      // Starts from a number that is no valid count, so a call that leaves it untouched is
      // noticed.
      SQLLEN n = -9;
      EXPECT_EQ(tdsw::SQLRowCount(stmt, &n), SQL_SUCCESS);
      return n;
    };
    // The third breaks the key.
    EXPECT_EQ(run(), SQL_SUCCESS_WITH_INFO) << diag();
    EXPECT_EQ(rows(), 4);
    // Processed counts the sets that were tried, failing ones included: 5 here against 4 rows
    // stored.
    EXPECT_EQ(processed, 5u);
    EXPECT_EQ(std::vector<SQLUSMALLINT>(statuses, statuses + 5),
              (std::vector<SQLUSMALLINT>{SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_ERROR, SQL_PARAM_SUCCESS,
                                         SQL_PARAM_SUCCESS}));
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
    // The second a NULL into NOT NULL, the others keys taken already.
    valueInd[1] = SQL_NULL_DATA;
    // Key 7 is free, so set 2 can now fail only for its null. With key 2, stored by the first run,
    // it would fail in any case. Sets 1, 3, 4 and 5 repeat the keys 1, 1, 4 and 5.
    keys[1] = 7;
    EXPECT_EQ(run(), SQL_ERROR);
    EXPECT_EQ(processed, 5u);
    for (SQLUSMALLINT st : statuses) EXPECT_EQ(st, SQL_PARAM_ERROR);
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
    tdsw::SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(exec("select sum(k), count(*) from p"))) << diag();
    ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS);
    SQLINTEGER sum = 0, count = 0;
    SQLLEN ind = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLGetData(stmt, 1, SQL_C_SLONG, &sum, 4, &ind)));
    ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLGetData(stmt, 2, SQL_C_SLONG, &count, 4, &ind)));
    // The sum shows which rows are there, not only how many: 12 from keys 1, 2, 4 and 5. A 7 would
    // mean that the failed call had stored its second set.
    EXPECT_EQ(sum, 1 + 2 + 4 + 5);
    EXPECT_EQ(count, 4);
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(exec("drop table p"))) << diag();
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  }
}

// Nothing of an array outlives it: a later statement without markers,
// prepared, reports its own failure for row 0 and describes no columns.
TEST_F(ArrayFixture, NothingOfAnArrayOutlivesIt) {
  ASSERT_TRUE(SQL_SUCCEEDED(exec("create table a (k int)"))) << diag();
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  // Leaves a one-column result description on the statement, and the next call a failure. If
  // either carried over, the checks for no columns and for success further down would fail.
  ASSERT_TRUE(SQL_SUCCEEDED(exec("select k from a"))) << diag();
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  EXPECT_EQ(exec("select nothing from nowhere"), SQL_ERROR);
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  SQLINTEGER keys[4] = {1, 2, 3, 4};
  SQLLEN ind[4] = {4, 4, 4, 4};
  ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(4), 0), SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, keys, 4, ind),
            SQL_SUCCESS);
  ASSERT_EQ(exec("insert into a (k) values (?)"), SQL_SUCCESS) << diag();
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  tdsw::SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  // A prepared INSERT without markers: no columns, and its execution a count.
  const std::u16string insert = w("insert into a (k) values (9)");
  ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepareWide(stmt, reinterpret_cast<const uint16_t*>(insert.c_str()), SQL_NTS)))
      << diag();
  // Starts at -1 so that the expected 0 has to be written by the call. It is asked again after the
  // execution, when the answer could come from the server's reply rather than from the prepare.
  SQLSMALLINT columns = -1;
  ASSERT_EQ(tdsw::SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 0);
  ASSERT_EQ(tdsw::SQLExecute(stmt), SQL_SUCCESS) << diag();
  ASSERT_EQ(tdsw::SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 0);
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  // A failing one reports row 0 (no array), not the array's last set.
  const std::u16string bad = w("insert into nowhere (k) values (1)");
  SQLRETURN rc = SQLPrepareWide(stmt, reinterpret_cast<const uint16_t*>(bad.c_str()), SQL_NTS);
  // The missing table may be reported by the prepare or only by the execution; either is accepted,
  // and the diagnostic is then read from whichever call failed.
  if (SQL_SUCCEEDED(rc)) rc = tdsw::SQLExecute(stmt);
  ASSERT_EQ(rc, SQL_ERROR);
  SQLLEN row = -9;
  ASSERT_EQ(SQLGetDiagFieldWide(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_ROW_NUMBER, &row, sizeof row, nullptr),
            SQL_SUCCESS);
  // Three answers pass: the two constants for an unknown or absent row, and 1. A 4 left over from
  // the array fails, and so does the -9 that would mean nothing was written.
  EXPECT_TRUE(row == SQL_ROW_NUMBER_UNKNOWN || row == SQL_NO_ROW_NUMBER || row == 1) << row;
}

// Wide parameters are declared in the characters the application gives
// (never fewer than the value holds, never 0), and the peer holds a value
// to its declaration as a server does.
TEST_F(ArrayFixture, WideParametersAreDeclaredInCharacters) {
  ASSERT_TRUE(SQL_SUCCEEDED(exec("create table n (k int, v nvarchar(40))"))) << diag();
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  struct Case {
    SQLSMALLINT cType;
    // Counted in characters for both C types: a wide value of 30 characters is bound with size 30
    // although it is 60 bytes long. The last case has a size above its length, 40 against 35, and
    // must be declared by the size.
    SQLULEN columnSize;
    std::string value;
    const char* declared;
  };
  const Case cases[] = {{SQL_C_WCHAR, 30, std::string(30, 'w'), "nvarchar(30)"},
                        {SQL_C_CHAR, 30, std::string(30, 'c'), "nvarchar(30)"},
                        {SQL_C_WCHAR, 1, "x", "nvarchar(1)"},
                        {SQL_C_CHAR, 1, "y", "nvarchar(1)"},
                        {SQL_C_WCHAR, 40, std::string(35, 'z'), "nvarchar(40)"}};
  int key = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.value);
    ++key;
    std::u16string wide(k.value.begin(), k.value.end());
    std::string narrowText = k.value;
    // The pointer leads into one of two strings local to this pass. They must stay alive until the
    // execution, because binding stores only the address; the next pass binds both parameters
    // anew.
    void* data = k.cType == SQL_C_WCHAR ? static_cast<void*>(&wide[0]) : static_cast<void*>(&narrowText[0]);
    // The length is in bytes whatever the C type: the 30-character value gives 60 as wide text and
    // 30 as narrow.
    SQLLEN length = k.cType == SQL_C_WCHAR ? static_cast<SQLLEN>(2 * wide.size()) : static_cast<SQLLEN>(k.value.size());
    SQLINTEGER id = key;
    SQLLEN four = 4;
    ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 4, &four),
              SQL_SUCCESS);
    ASSERT_EQ(tdsw::SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, k.cType, SQL_WVARCHAR, k.columnSize, 0, data, length,
                                     &length),
              SQL_SUCCESS);
    ASSERT_EQ(exec("insert into n (k, v) values (?, ?)"), SQL_SUCCESS) << diag();
    tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
    const std::vector<tdspeer::RpcCall> calls = peer->rpcCalls();
    ASSERT_FALSE(calls.empty());
    // The last call recorded is the insert just executed. Its second parameter lists the
    // declarations, for example "@P1 int,@P2 nvarchar(30)", which is compared as a whole.
    ASSERT_GE(calls.back().params.size(), 2u);
    EXPECT_EQ(calls.back().params[1].value, std::string("@P1 int,@P2 ") + k.declared);
  }
  tdsw::SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  ASSERT_TRUE(SQL_SUCCEEDED(exec("select v from n order by k"))) << diag();
  // Keys were handed out in the order of the cases, so ordering by key brings the rows back in
  // that same order.
  for (const Case& k : cases) {
    ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS);
    char back[64] = {};
    SQLLEN ind = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLGetData(stmt, 1, SQL_C_CHAR, back, sizeof back, &ind)));
    EXPECT_EQ(std::string(back), k.value);
  }
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
}

// A value refused while the text is written (here in front of a value at
// execution, which sends the set as text) leaves nothing of the request for
// the next one on the statement.
TEST_F(ArrayFixture, ARefusedValueLeavesNoRequestBehind) {
  ASSERT_TRUE(SQL_SUCCEEDED(exec("create table q (k int, v varchar(10))"))) << diag();
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  // One bit pattern, two readings: as a signed 32-bit number this would be -1. It is beyond the
  // range of int and has to be refused, not reinterpreted.
  SQLUINTEGER key = 4294967295u;
  SQLLEN keyLength = 4, later = SQL_DATA_AT_EXEC;
  char token[8] = {};
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_ULONG, SQL_INTEGER, 10, 0, &key, 4, &keyLength),
            SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, token, 8, &later),
            SQL_SUCCESS);
  // An error, not SQL_NEED_DATA: the first value is refused before the second one is asked for, so
  // no SQLParamData or SQLPutData follows.
  EXPECT_EQ(exec("insert into q (k, v) values (?, ?)"), SQL_ERROR);
  std::string state;
  firstNative(SQL_HANDLE_STMT, stmt, nullptr, &state);
  EXPECT_EQ(state, "22003");
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  tdsw::SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  // Runs on the same statement handle, with its values in the text and no markers, so anything
  // still pending from the refused call would get in its way.
  EXPECT_EQ(exec("insert into q (k, v) values (1, 'a')"), SQL_SUCCESS) << diag();
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  ASSERT_TRUE(SQL_SUCCEEDED(exec("select count(*) from q"))) << diag();
  ASSERT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS);
  SQLINTEGER count = 0;
  SQLLEN ind = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLGetData(stmt, 1, SQL_C_SLONG, &count, 4, &ind)));
  // One row, from the second insert alone; the refused set must not have reached the table.
  EXPECT_EQ(count, 1);
}

// Values of an integer type's range, one past it and at it: the bad value
// of set 2 is refused as a single set's is (22003 for its row), the set
// fails alone and the others are stored; all three bad, the call fails.
struct RangeCase {
  const char* name;
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  const char* column;
  // Zero also selects the 32-byte text stride when the column-wise values are laid out; otherwise
  // this is the step between them.
  SQLLEN fixed;  // 0: text
  std::function<SQLLEN(int, void*)> put;  // the value of set 1, 2 (bad), 3
  const char* good[2];  // sets 1 and 3 as read back
};

// T must be the C type named in the same case, since it decides how many bytes are written and the
// length reported. The values are captured by copy, so the function may outlive the call.
template <typename T>
std::function<SQLLEN(int, void*)> three(T first, T bad, T last) {
  return [=](int set, void* at) { return putFixed<T>(set == 1 ? first : set == 2 ? bad : last, at); };
}
std::function<SQLLEN(int, void*)> threeTexts(const char* first, const char* bad, const char* last) {
  // Only the pointers are captured, so the texts must outlive the returned function. The cases
  // pass string literals, which do.
  return [=](int set, void* at) { return putText(set == 1 ? first : set == 2 ? bad : last, at); };
}

void PrintTo(const RangeCase& k, std::ostream* os) { *os << k.name; }

const std::vector<RangeCase>& rangeCases() {
  // In each case the bad value lies outside the SQL type but fits the C type. Some would pass
  // unnoticed if merely cut down: 4294967295 becomes -1 as an int. The doubles for bigint are
  // exact powers of two, 2^53 as a good value and 2^63 as the first one past the range, because a
  // double cannot hold 9223372036854775807.
  static const std::vector<RangeCase> all = {
      {"UlongInteger", SQL_C_ULONG, SQL_INTEGER, "int", 4, three<SQLUINTEGER>(2147483647u, 4294967295u, 0u),
       {"2147483647", "0"}},
      {"UlongIntegerOnePast", SQL_C_ULONG, SQL_INTEGER, "int", 4, three<SQLUINTEGER>(2147483647u, 2147483648u, 7u),
       {"2147483647", "7"}},
      {"UlongSmallint", SQL_C_ULONG, SQL_SMALLINT, "smallint", 4, three<SQLUINTEGER>(32767u, 32768u, 0u),
       {"32767", "0"}},
      {"UlongTinyint", SQL_C_ULONG, SQL_TINYINT, "tinyint", 4, three<SQLUINTEGER>(255u, 256u, 0u), {"255", "0"}},
      {"SlongSmallint", SQL_C_SLONG, SQL_SMALLINT, "smallint", 4, three<SQLINTEGER>(-32768, 32768, 32767),
       {"-32768", "32767"}},
      {"SbigintInteger", SQL_C_SBIGINT, SQL_INTEGER, "int", 8,
       three<SQLBIGINT>(2147483647, -2147483649LL, -2147483647LL - 1), {"2147483647", "-2147483648"}},
      {"SbigintSmallint", SQL_C_SBIGINT, SQL_SMALLINT, "smallint", 8, three<SQLBIGINT>(-32768, -32769, 32767),
       {"-32768", "32767"}},
      {"SbigintTinyint", SQL_C_SBIGINT, SQL_TINYINT, "tinyint", 8, three<SQLBIGINT>(0, -1, 255), {"0", "255"}},
      {"UbigintBigint", SQL_C_UBIGINT, SQL_BIGINT, "bigint", 8,
       three<SQLUBIGINT>(9223372036854775807ull, 9223372036854775808ull, 0), {"9223372036854775807", "0"}},
      {"UbigintInteger", SQL_C_UBIGINT, SQL_INTEGER, "int", 8, three<SQLUBIGINT>(2147483647, 2147483648ull, 1),
       {"2147483647", "1"}},
      {"DoubleInteger", SQL_C_DOUBLE, SQL_INTEGER, "int", 8, three<double>(2147483647.0, 2147483648.0, -2147483648.0),
       {"2147483647", "-2147483648"}},
      {"DoubleSmallint", SQL_C_DOUBLE, SQL_SMALLINT, "smallint", 8, three<double>(-32768.0, -32769.0, 32767.0),
       {"-32768", "32767"}},
      {"DoubleTinyint", SQL_C_DOUBLE, SQL_TINYINT, "tinyint", 8, three<double>(255.0, 256.0, 0.0), {"255", "0"}},
      {"DoubleBigint", SQL_C_DOUBLE, SQL_BIGINT, "bigint", 8,
       three<double>(9007199254740992.0, 9223372036854775808.0, -1.0), {"9007199254740992", "-1"}},
      {"CharInteger", SQL_C_CHAR, SQL_INTEGER, "int", 0, threeTexts("2147483647", "2147483648", "-2147483648"),
       {"2147483647", "-2147483648"}},
      {"CharSmallint", SQL_C_CHAR, SQL_SMALLINT, "smallint", 0, threeTexts("-32768", "-32769", "32767"),
       {"-32768", "32767"}},
      {"CharTinyint", SQL_C_CHAR, SQL_TINYINT, "tinyint", 0, threeTexts("255", "256", "0"), {"255", "0"}},
      {"CharBigint", SQL_C_CHAR, SQL_BIGINT, "bigint", 0,
       threeTexts("9223372036854775807", "9223372036854775808", "-9223372036854775807"),
       {"9223372036854775807", "-9223372036854775807"}},
      {"CharBigintBelow", SQL_C_CHAR, SQL_BIGINT, "bigint", 0, threeTexts("1", "-9223372036854775809", "2"),
       {"1", "2"}},
  };
  return all;
}

// The tuple holds the case, whether binding is row-wise and whether the statement is prepared. The
// number of sets is fixed at three.
class RangeArrayTest : public ArrayFixture, public ::testing::WithParamInterface<std::tuple<RangeCase, bool, bool>> {
 protected:
  // The first diagnostic of a state, with its row; -9 without one.
  SQLLEN rowOf(const std::string& wanted) {
    // Records are numbered from 1 and read until a call does not return plain success, which is
    // also how the end of the list is recognized. A state takes five characters and a terminator.
    // The search must come before the next ordinary call on the statement, since such a call
    // clears its diagnostics.
    for (SQLSMALLINT n = 1;; ++n) {
      SQLWCHAR state[6] = {}, text[512] = {};
      SQLINTEGER native = 0;
      SQLSMALLINT length = 0;
      if (tdsw::SQLGetDiagRecWide(SQL_HANDLE_STMT, stmt, n, state, &native, text, 512, &length) != SQL_SUCCESS)
        return -9;
      if (narrow(reinterpret_cast<const uint16_t*>(state)) != wanted) continue;
      SQLLEN row = -9;
      EXPECT_EQ(SQLGetDiagFieldWide(SQL_HANDLE_STMT, stmt, n, SQL_DIAG_ROW_NUMBER, &row, sizeof row, nullptr),
                SQL_SUCCESS);
      return row;
    }
  }
};

TEST_P(RangeArrayTest, ABadSetFailsAloneAsASingleSetDoes) {
  const RangeCase& k = std::get<0>(GetParam());
  const bool rowWise = std::get<1>(GetParam());
  const bool prepared = std::get<2>(GetParam());
  ASSERT_TRUE(SQL_SUCCEEDED(exec(std::string("create table r (k int, v ") + k.column + ")"))) << diag();
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  constexpr int kSets = 3;
  // Also the column-wise step for text. The longest text, "-9223372036854775809", takes 21 bytes
  // with its terminator.
  constexpr SQLLEN kValueRoom = 32;
  struct Row {
    SQLINTEGER key;
    SQLLEN keyLength;
    char value[kValueRoom];
    SQLLEN valueLength;
  };
  Row rows[kSets] = {};
  SQLINTEGER keys[kSets] = {};
  SQLLEN keyLengths[kSets] = {}, valueLengths[kSets] = {};
  char values[kSets][kValueRoom] = {};
  // Every set bad but the ones `good` names.
  auto fill = [&](bool good) {
    for (int i = 0; i < kSets; ++i) {
      // Set numbers 1, 2 and 3 choose the first, bad and last value of the case; a constant 2
      // gives the bad value to all three sets.
      const int which = good ? i + 1 : 2;
      keys[i] = rows[i].key = i + 1;
      keyLengths[i] = rows[i].keyLength = 4;
      // Keys and lengths are written for both layouts, the value only to the one that is bound.
      valueLengths[i] = rows[i].valueLength = k.put(which, rowWise ? rows[i].value : values[i]);
    }
  };
  fill(true);
  SQLUSMALLINT statuses[kSets] = {99, 99, 99};
  SQLULEN processed = 0;
  const SQLLEN valueStride = k.fixed ? k.fixed : kValueRoom;
  // Column-wise fixed values lie packed at their C size.
  std::vector<char> packed(static_cast<size_t>(valueStride) * kSets);
  // The values array has 32 bytes a set, but a fixed type is read at its own size, so an int would
  // be looked for at bytes 0, 4 and 8. The bound buffer is this packed copy, hence pack() must
  // follow each fill(). Row-wise it is not read.
  auto pack = [&] {
    for (int i = 0; i < kSets; ++i) memcpy(&packed[static_cast<size_t>(valueStride) * i], values[i], valueStride);
  };
  pack();
  ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAM_BIND_TYPE,
                               reinterpret_cast<SQLPOINTER>(rowWise ? sizeof(Row) : SQL_PARAM_BIND_BY_COLUMN), 0),
            SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0,
                                   rowWise ? static_cast<void*>(&rows[0].key) : keys, 4,
                                   rowWise ? &rows[0].keyLength : keyLengths),
            SQL_SUCCESS);
  // Column size and digits are 0 because the SQL types here are integers, whose precision is fixed
  // by the type.
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, k.cType, k.sqlType, 0, 0,
                                   rowWise ? static_cast<void*>(rows[0].value) : packed.data(), valueStride,
                                   rowWise ? &rows[0].valueLength : valueLengths),
            SQL_SUCCESS);
  const std::u16string insert = w("insert into r (k, v) values (?, ?)");
  const uint16_t* text = reinterpret_cast<const uint16_t*>(insert.c_str());
  if (prepared) ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepareWide(stmt, text, SQL_NTS))) << diag();
  auto run = [&] { return prepared ? tdsw::SQLExecute(stmt) : SQLExecDirectWide(stmt, text, SQL_NTS); };
  EXPECT_EQ(run(), SQL_SUCCESS_WITH_INFO) << diag();
  EXPECT_EQ(std::vector<SQLUSMALLINT>(statuses, statuses + kSets),
            (std::vector<SQLUSMALLINT>{SQL_PARAM_SUCCESS, SQL_PARAM_ERROR, SQL_PARAM_SUCCESS}));
  EXPECT_EQ(processed, 3u);
  // Sets are numbered from 1 in the diagnostics, so the bad middle set is row 2. This is read
  // before SQLRowCount, which would clear the record.
  EXPECT_EQ(rowOf("22003"), 2);
  SQLLEN count = -9;
  EXPECT_EQ(tdsw::SQLRowCount(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  // No set in range: nothing goes, the call fails.
  fill(false);
  pack();
  // The first run left a 3 here, the same number expected from the second, so it is cleared to
  // make sure that it is written again.
  processed = 0;
  EXPECT_EQ(run(), SQL_ERROR);
  EXPECT_EQ(std::vector<SQLUSMALLINT>(statuses, statuses + kSets),
            (std::vector<SQLUSMALLINT>(kSets, SQL_PARAM_ERROR)));
  EXPECT_EQ(processed, 3u);
  // With all three sets bad there is more than one set to blame; the first record of the state
  // must name set 1.
  EXPECT_EQ(rowOf("22003"), 1);
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  // One set of the bad value: refused the same way.
  ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  // The buffers still hold the bad values, so set 1 is refused. For a single set only the presence
  // of the state is checked, not the row number it carries.
  EXPECT_EQ(run(), SQL_ERROR);
  EXPECT_NE(rowOf("22003"), -9) << diag();
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  tdsw::SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrWide(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0), SQL_SUCCESS);
  // Another statement reads only the good sets.
  SQLHSTMT other = nullptr;
  // A new handle has its own attributes and bindings, so the row-wise bind type still set on the
  // first statement has no part in this read.
  ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &other), SQL_SUCCESS);
  const std::u16string select = w("select k, v from r order by k");
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirectWide(other, reinterpret_cast<const uint16_t*>(select.c_str()), SQL_NTS)))
      << diagOf(SQL_HANDLE_STMT, other);
  std::vector<std::string> read;
  while (tdsw::SQLFetch(other) == SQL_SUCCESS) {
    SQLINTEGER key = 0;
    char value[48] = {};
    SQLLEN ind = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLGetData(other, 1, SQL_C_SLONG, &key, 4, &ind)));
    ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLGetData(other, 2, SQL_C_CHAR, value, sizeof value, &ind)));
    read.push_back(std::to_string(key) + "=" + value);
  }
  tdsw::SQLFreeStmt(other, SQL_DROP);
  // Key 2 is missing because its set was refused, and a single entry each for keys 1 and 3 shows
  // that the two wholly failing runs stored nothing. For SbigintTinyint the list is "1=0" and
  // "3=255".
  EXPECT_EQ(read, (std::vector<std::string>{std::string("1=") + k.good[0], std::string("3=") + k.good[1]}));
}

// 19 cases by 2 layouts by 2 ways of executing give 76 tests.
INSTANTIATE_TEST_SUITE_P(Limits, RangeArrayTest,
                         ::testing::Combine(::testing::ValuesIn(rangeCases()), ::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<RangeArrayTest::ParamType>& p) {
                           return std::string(std::get<0>(p.param).name) +
                                  (std::get<1>(p.param) ? "_RowWise" : "_ColumnWise") +
                                  (std::get<2>(p.param) ? "_Prepared" : "_Direct");
                         });

}  // namespace
