// Descriptors without a server: binding columns and parameters into the
// implicit descriptors, the descriptor fields and records, copies, the
// application's own descriptors, and the column attributes of a result
// whose column records are set up by hand.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tdscolumns.h"
#include "tdsdesc.h"
#include "tdsdescribe.h"
#include "tdsexec.h"
#include "tdsprecision.h"
#include "tdsstatement.h"
#include "tdstest.h"

using namespace tdsw;

namespace {

// Widens byte by byte, which is right for ASCII alone; that is all the tests pass.
std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// Reads up to the zero unit, so the text must be terminated. The upper byte of each unit is
// dropped, which suits the ASCII names used here.
std::string narrowText(const uint16_t* u) {
  std::string out;
  while (*u) out += static_cast<char>(*u++);
  return out;
}

// Gives each test a fresh statement, reached both as the handle stmt and as the record st. Tests
// call the API through the handle and then look into the record, or set its fields directly where
// a server would otherwise have filled them.
class DescTest : public TdsTest {
 protected:
  void SetUp() override {
    TdsTest::SetUp();
    ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
    st = static_cast<StatementRecord*>(stmt);
  }
  void TearDown() override {
    // A test that drops the statement itself must set stmt to null, or it would be dropped twice.
    if (stmt) tdsw::SQLFreeStmt(stmt, SQL_DROP);
    TdsTest::TearDown();
  }
  // Raises the server flag without which binding a wide type is refused with 20178.
  void tds70() { conn->serverFlags |= 0x10000; }
  // Makes the application count as an ODBC 2 one. Nothing in this helper takes the flag back, so
  // tests that need both kinds run ODBC 3 first or clear it themselves.
  void odbc2() { conn->connFlags |= kConnOdbc2; }
  // Writes the option slot directly instead of going through the statement attribute call.
  void bookmarks(SQLULEN kind) { st->options[StatementOptionSlot(SQL_ATTR_USE_BOOKMARKS)] = kind; }
  // The first message id on a handle, 0 without one.
  static uint16_t firstMessage(void* handle) {
    // Looks at the first record alone, so a check for 0 after a successful call also proves that
    // the call cleared what an earlier failure had left.
    DiagnosticRecord* r = static_cast<HandleHead*>(handle)->firstDiagnostic;
    return r ? r->messageId : 0;
  }
  SQLLEN field(DescriptorRecord* d, SQLSMALLINT record, SQLSMALLINT f, short* rc = nullptr,
               SQLINTEGER* length = nullptr) {
    // Starts at zero because some fields are written as 16 bits into this wider variable. A
    // negative 16-bit value then does not read as negative: -8 can show up as 65528, which is why
    // callers cast to int16_t. After a failure the return value says nothing and rc has to be
    // checked.
    SQLLEN value = 0;
    short r = SQLGetDescFieldWide(d, record, f, &value, sizeof value, length);
    if (rc) *rc = r;
    return value;
  }
  short set(DescriptorRecord* d, SQLSMALLINT record, SQLSMALLINT f, SQLLEN value) {
    // Integer fields travel in the pointer argument itself, not through an address. Pointer and
    // string fields are set by calling the function directly.
    return SQLSetDescFieldWide(d, record, f, reinterpret_cast<SQLPOINTER>(value), 0);
  }
  // A result whose columns are the records given, as a described result.
  void result(const std::vector<ColumnRecord>& columns) {
    // The array is created for exactly the given number of columns; the records are then added at
    // slots counted from 1.
    st->columns = PlAlloc(st, static_cast<uint16_t>(columns.size()), 5, sizeof(ColumnRecord));
    // The array pointer returned by each addition replaces the old one, so st->columns always
    // refers to the current array.
    for (unsigned i = 0; i < columns.size(); ++i) st->columns = PlAddNewI(st, st->columns, i + 1, &columns[i]);
    st->describedColumns = st->visibleColumns = static_cast<uint16_t>(columns.size());
    // Together with the counts above, these two mark the statement as having a described result;
    // without that the column functions refuse, as NoResultDescribesNothing shows.
    st->resultKind = 1;
    st->columnsDescribed = 1;
  }
  SQLHSTMT stmt = nullptr;
  StatementRecord* st = nullptr;
  // Bound addresses point here. As members of the fixture, the buffer and the indicator live as
  // long as the statement they are bound to.
  char buffer[64] = {};
  SQLLEN indicator = 0;
};

// Makes a nullable column as the server's metadata would leave it. size and dataLength are both in
// bytes for a wide type: nvarchar(10) is given as 20 and 20.
ColumnRecord column(uint8_t serverType, int16_t sqlType, uint32_t size, uint32_t dataLength, const char* name,
                    uint16_t scale = 0) {
  // The zeroed record supplies the terminator of the name copied below, and leaves the name empty
  // for "".
  ColumnRecord r{};
  r.serverType = serverType;
  r.sqlType = sqlType;
  r.columnSize = size;
  r.dataLength = dataLength;
  r.transferLength = static_cast<int32_t>(dataLength);
  r.scale = scale;
  r.columnFlags = set_bitfield16(0, 1, 1, kFlagNullable);
  for (size_t i = 0; name[i]; ++i) r.columnName[i] = static_cast<uint8_t>(name[i]);
  return r;
}

// The count is the highest bound column, so unbinding the top one has to search downwards for the
// next record that still has a data pointer.
TEST_F(DescTest, UnbindingTheLastColumnDropsTheCountToTheHighestStillBound) {
  DescriptorRecord* ard = &st->implicitArd;
  for (SQLUSMALLINT n : {1, 2, 3, 5}) ASSERT_EQ(tdsw::SQLBindCol(stmt, n, SQL_C_CHAR, buffer, 10, &indicator), SQL_SUCCESS);
  EXPECT_EQ(field(ard, 0, SQL_DESC_COUNT), 5);
  // Column 4 was never bound: it is empty, and unbinding 5 passes it by.
  ASSERT_EQ(tdsw::SQLBindCol(stmt, 2, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
  // Column 2 lies below the highest bound column, so unbinding it clears its pointer but leaves
  // the count alone.
  EXPECT_EQ(field(ard, 0, SQL_DESC_COUNT), 5);
  EXPECT_EQ(ADRecordAt(ard, 2)->dataPointer, nullptr);
  ASSERT_EQ(tdsw::SQLBindCol(stmt, 5, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(field(ard, 0, SQL_DESC_COUNT), 3);
  ASSERT_EQ(tdsw::SQLBindCol(stmt, 3, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
  // Going down from 3, the search passes column 2, unbound earlier, and stops at 1.
  EXPECT_EQ(field(ard, 0, SQL_DESC_COUNT), 1);
  // SQL_UNBIND empties what is left.
  ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
  EXPECT_EQ(field(ard, 0, SQL_DESC_COUNT), 0);
}

// Columns go up to 4096, and column 0 exists only while bookmarks are on. Each bookmark kind
// accepts its own C type: SQL_C_BOOKMARK for fixed and SQL_C_VARBOOKMARK for variable. The last
// case passes 12, the SQL type code of varchar, which is not a C type.
TEST_F(DescTest, BindColRefusals) {
  const struct {
    SQLUSMALLINT column;
    SQLULEN bookmarks;
    SQLSMALLINT cType;
    uint16_t message;  // 0: bound
  } cases[] = {
      {4097, SQL_UB_OFF, SQL_C_CHAR, 20158},
      {4096, SQL_UB_OFF, SQL_C_CHAR, 0},
      {0, SQL_UB_OFF, SQL_C_BOOKMARK, 20158},
      {0, SQL_UB_FIXED, SQL_C_BINARY, 20115},
      {0, SQL_UB_FIXED, SQL_C_VARBOOKMARK, 20115},
      {0, SQL_UB_FIXED, SQL_C_BOOKMARK, 0},
      {0, SQL_UB_VARIABLE, SQL_C_BOOKMARK, 20115},
      {0, SQL_UB_VARIABLE, SQL_C_VARBOOKMARK, 0},
      {1, SQL_UB_OFF, 12, 20169},  // no C type
  };
  for (const auto& c : cases) {
    bookmarks(c.bookmarks);
    short rc = tdsw::SQLBindCol(stmt, c.column, c.cType, buffer, sizeof buffer, &indicator);
    EXPECT_EQ(rc, c.message ? SQL_ERROR : SQL_SUCCESS) << c.column << " " << c.cType;
    // The bound cases follow refused ones on the same statement, so finding 0 here requires each
    // call to start with clean diagnostics.
    EXPECT_EQ(firstMessage(st), c.message) << c.column << " " << c.cType;
  }
  // The bookmark column has a record of its own outside the array. It still holds the last
  // accepted type, and the refusal for column 1 that came afterwards has not touched it.
  EXPECT_EQ(st->implicitArd.bookmarkRecord.type, SQL_C_VARBOOKMARK);
}

// Each row binds parameter 1 and states what the two descriptors must then hold. Sizes of wide
// types are kept in bytes, so 100 characters are stored as 200. 4001 characters would be 8002
// bytes: ODBC 3 applications get an error, ODBC 2 ones are cut to 8000. A bigint is stored with
// size 19 whatever was given.
TEST_F(DescTest, BindParameterStoresTheInternalForms) {
  const struct {
    const char* what;
    // The settings of the connection for this row. noPrecision38 removes bit 0x80 from the server
    // flags, which refuses numeric altogether and limits decimal: size 20 is then too large.
    bool tds70, odbc2, noPrecision38;
    SQLSMALLINT io, cType, sqlType;
    SQLULEN size;
    SQLSMALLINT digits;
    // A buffer length of -1 marks the older SQLSetParam form. For varchar the size 0x10000 + 10
    // then becomes 10, that value also serves as the octet length, and the parameter turns from
    // input (1) into input/output (2). For the long type the size stays 0x1000A and the parameter
    // stays input.
    SQLLEN bufferLength;
    uint16_t message;  // 0: bound
    // The codes as stored, which can differ from the ODBC ones passed in: SQL_TYPE_TIMESTAMP (93)
    // is kept as 11, SQL_DOUBLE (8) as 6, and SQL_TYPE_DATE (91) as 9.
    int16_t ipdType, apdType;
    SQLULEN ipdSize;
    uint16_t ipdIo;
    SQLLEN apdOctets;
  } cases[] = {
      {"timestamp stored as 11", false, false, false, 1, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 23, 3, 30, 0, 11, 1, 23, 1, 30},
      {"double stored as float", false, false, false, 1, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, 8, 0, 6, 8, 15, 1, 8},
      {"default C type of decimal", false, false, false, 1, SQL_C_DEFAULT, SQL_DECIMAL, 10, 2, 20, 0, 3, 1, 10, 1, 20},
      {"date type kept as the application set it", false, false, false, 1, SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, 20, 0, 9, 1,
       10, 1, 20},
      {"time type kept as the application set it", false, false, false, 1, SQL_C_TYPE_TIME, SQL_TIME, 8, 0, 6, 0, 10, 10,
       8, 1, 6},
      {"date into integer", false, false, false, 1, SQL_C_TYPE_DATE, SQL_INTEGER, 10, 0, 6, 20115, 0, 0, 0, 0, 0},
      {"wide characters doubled", true, false, false, 1, SQL_C_WCHAR, SQL_WCHAR, 100, 0, 202, 0, -8, -8, 200, 1, 202},
      {"4001 characters, ODBC 3", true, false, false, 1, SQL_C_WCHAR, SQL_WVARCHAR, 4001, 0, 0, 20172, 0, 0, 0, 0, 0},
      {"4001 characters, ODBC 2", true, true, false, 1, SQL_C_WCHAR, SQL_WVARCHAR, 4001, 0, 0, 0, -9, -8, 8000, 1, 0},
      {"SQLSetParam form", false, false, false, 1, SQL_C_CHAR, SQL_VARCHAR, 0x10000 + 10, 0, -1, 0, 12, 1, 10, 2, 10},
      {"SQLSetParam form, long type", false, false, false, 1, SQL_C_CHAR, SQL_LONGVARCHAR, 0x10000 + 10, 0, -1, 0, -1, 1,
       0x1000A, 1, 0x1000A},
      {"wide types need 7.0", false, false, false, 1, SQL_C_WCHAR, SQL_WCHAR, 10, 0, 20, 20178, 0, 0, 0, 0, 0},
      {"unknown SQL type", false, false, false, 1, SQL_C_CHAR, 1234, 10, 0, 20, 20195, 0, 0, 0, 0, 0},
      {"numeric needs precision 38", false, false, true, 1, SQL_C_CHAR, SQL_NUMERIC, 10, 2, 20, 20178, 0, 0, 0, 0, 0},
      {"decimal beyond 19 digits", false, false, true, 1, SQL_C_CHAR, SQL_DECIMAL, 20, 2, 20, 20172, 0, 0, 0, 0, 0},
      {"decimal scale above size", false, false, false, 1, SQL_C_CHAR, SQL_DECIMAL, 5, 6, 20, 20170, 0, 0, 0, 0, 0},
      {"decimal scale cut, ODBC 2", false, true, false, 1, SQL_C_CHAR, SQL_DECIMAL, 5, 6, 20, 0, 3, 1, 5, 1, 20},
      {"bigint takes 19 digits", false, false, false, 1, SQL_C_SBIGINT, SQL_BIGINT, 3, 2, 8, 0, -5, -25, 19, 1, 8},
      {"long text of size 0", false, false, false, 1, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0, 8, 20172, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // The flags are set afresh for each row so that nothing carries over. 12280 is 0x2FF8 and
    // contains bit 0x80, which the next line may take out, but not the 0x10000 for wide types.
    conn->serverFlags = 12280 | (c.tds70 ? 0x10000 : 0);
    if (c.noPrecision38) conn->serverFlags &= ~0x80u;
    // The flag is cleared as well as set, because rows for ODBC 3 follow rows for ODBC 2.
    conn->connFlags = static_cast<uint16_t>(c.odbc2 ? conn->connFlags | kConnOdbc2 : conn->connFlags & ~kConnOdbc2);
    // Empties both descriptors, so the zero record counts expected after a refusal show that the
    // refused call itself left no record behind.
    ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
    short rc = tdsw::SQLBindParameter(stmt, 1, c.io, c.cType, c.sqlType, c.size, c.digits, buffer, c.bufferLength,
                                      &indicator);
    EXPECT_EQ(firstMessage(st), c.message) << c.what;
    if (c.message) {
      EXPECT_EQ(rc, SQL_ERROR) << c.what;
      EXPECT_EQ(RecordCount(&st->ipd), 0u) << c.what;
      EXPECT_EQ(RecordCount(&st->implicitApd), 0u) << c.what;
      continue;
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << c.what;
    IPDRecord* p = IPDRecordAt(&st->ipd, 1);
    ADRecord* a = ADRecordAt(&st->implicitApd, 1);
    // Ends the test when a record is missing, before the checks below follow the pointers.
    ASSERT_TRUE(p && a) << c.what;
    EXPECT_EQ(p->type, c.ipdType) << c.what;
    EXPECT_EQ(a->type, c.apdType) << c.what;
    EXPECT_EQ(p->columnSize, c.ipdSize) << c.what;
    EXPECT_EQ(p->parameterType, c.ipdIo) << c.what;
    EXPECT_EQ(a->octetLength, c.apdOctets) << c.what;
    // The record remembers which form of the call bound it, and a buffer length of -1 is what
    // tells them apart.
    EXPECT_EQ(a->bindFlags, c.bufferLength == -1 ? kBoundBySetParam : kBoundByParameter) << c.what;
  }
}

// Length is converted in both directions. 100 characters are stored as 200 bytes and read back as
// 100; setting 50 stores 100.
TEST_F(DescTest, WideParameterLengthReadsInCharacters) {
  tds70();
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WCHAR, 100, 0, buffer, 202, &indicator),
            SQL_SUCCESS);
  SQLINTEGER length = 0;
  EXPECT_EQ(field(&st->ipd, 1, SQL_DESC_LENGTH, nullptr, &length), 100);
  EXPECT_EQ(length, static_cast<SQLINTEGER>(sizeof(SQLULEN)));
  // Set back in characters, kept in bytes.
  ASSERT_EQ(set(&st->ipd, 1, SQL_DESC_LENGTH, 50), SQL_SUCCESS);
  EXPECT_EQ(IPDRecordAt(&st->ipd, 1)->columnSize, 100u);
  // Setting the length must leave the type alone. The cast restores the sign of the 16-bit code.
  EXPECT_EQ(static_cast<int16_t>(field(&st->ipd, 1, SQL_DESC_CONCISE_TYPE)), SQL_WCHAR);
}

// Raising the count creates the records in between with the type 99, SQL_C_DEFAULT. Lowering it
// just hides records: the array stays the same, yet record 2 answers SQL_NO_DATA because it is now
// above the count.
TEST_F(DescTest, CountCreatesDefaultRecordsAndCutsWithoutFreeing) {
  DescriptorRecord* apd = &st->implicitApd;
  ASSERT_EQ(set(apd, 0, SQL_DESC_COUNT, 3), SQL_SUCCESS);
  EXPECT_EQ(field(apd, 0, SQL_DESC_COUNT), 3);
  for (SQLSMALLINT n = 1; n <= 3; ++n) EXPECT_EQ(static_cast<int16_t>(field(apd, n, SQL_DESC_CONCISE_TYPE)), 99);
  // Remembered to show that lowering the count does not replace the array.
  const PlArray* records = apd->records;
  ASSERT_EQ(set(apd, 0, SQL_DESC_COUNT, 1), SQL_SUCCESS);
  EXPECT_EQ(field(apd, 0, SQL_DESC_COUNT), 1);
  EXPECT_EQ(apd->records, records);
  short rc = 0;
  field(apd, 2, SQL_DESC_CONCISE_TYPE, &rc);
  EXPECT_EQ(rc, SQL_NO_DATA);
}

// The steps run in order on one record and build on each other, so their order must not change.
// Setting interval code 1 leaves the timestamp type as it is; the following SQL_DESC_TYPE of
// SQL_DATETIME then combines with that code and gives the date type, 91.
TEST_F(DescTest, TypeFieldsCheckTheirCodes) {
  DescriptorRecord* apd = &st->implicitApd;
  // A concise type must be complete, so 9, the class SQL_DATETIME, is refused there; SQL_DESC_TYPE
  // in turn refuses SQL_TYPE_TIME, which is a concise code.
  const struct {
    SQLSMALLINT fieldId;
    SQLLEN value;
    uint16_t message;
    int16_t concise;  // read back when set
  } steps[] = {
      {SQL_DESC_TYPE, SQL_DATETIME, 20169, 0},  // interval code 0: concise 90 is no type
      {SQL_DESC_CONCISE_TYPE, SQL_TYPE_TIMESTAMP, 0, SQL_C_TYPE_TIMESTAMP},
      {SQL_DESC_DATETIME_INTERVAL_CODE, 4, 20169, 0},
      {SQL_DESC_DATETIME_INTERVAL_CODE, SQL_CODE_DATE, 0, SQL_C_TYPE_TIMESTAMP},
      {SQL_DESC_TYPE, SQL_DATETIME, 0, SQL_C_TYPE_DATE},
      {SQL_DESC_CONCISE_TYPE, 9, 20169, 0},
      {SQL_DESC_TYPE, SQL_TYPE_TIME, 20169, 0},
      {SQL_DESC_CONCISE_TYPE, SQL_C_INTERVAL_DAY_TO_SECOND, 0, SQL_C_INTERVAL_DAY_TO_SECOND},
      {SQL_DESC_CONCISE_TYPE, SQL_C_SLONG, 0, SQL_C_SLONG},
      {SQL_DESC_DATETIME_INTERVAL_CODE, 77, 0, SQL_C_SLONG},  // any code for other types
      {SQL_DESC_NUM_PREC_RADIX, 10, 20166, 0},
  };
  ASSERT_EQ(set(apd, 0, SQL_DESC_COUNT, 1), SQL_SUCCESS);
  for (const auto& s : steps) {
    short rc = set(apd, 1, s.fieldId, s.value);
    EXPECT_EQ(firstMessage(apd), s.message) << s.fieldId << "=" << s.value;
    // A refused step is not read back; the step after it shows whether the record was left usable.
    if (s.message) {
      EXPECT_EQ(rc, SQL_ERROR);
      continue;
    }
    EXPECT_EQ(rc, SQL_SUCCESS);
    EXPECT_EQ(static_cast<int16_t>(field(apd, 1, SQL_DESC_CONCISE_TYPE)), s.concise) << s.fieldId << "=" << s.value;
  }
  // The interval keeps its internal code; SQL_DESC_TYPE reads the class.
  ASSERT_EQ(set(apd, 1, SQL_DESC_CONCISE_TYPE, SQL_C_INTERVAL_MINUTE_TO_SECOND), SQL_SUCCESS);
  // ODBC's code for this interval is 113, but the record holds 25. Reading the concise type has to
  // translate it back.
  EXPECT_EQ(ADRecordAt(apd, 1)->type, 25);
  EXPECT_EQ(static_cast<int16_t>(field(apd, 1, SQL_DESC_TYPE)), SQL_INTERVAL);
  EXPECT_EQ(static_cast<int16_t>(field(apd, 1, SQL_DESC_PRECISION)), 6);
}

// The precision of a real is 24 binary digits for ODBC 3 and 7 decimal digits for ODBC 2. The ODBC
// 3 pass comes first because odbc2() sets a flag that nothing here clears.
TEST_F(DescTest, RealPrecisionByApplicationVersion) {
  for (bool old : {false, true}) {
    if (old) odbc2();
    ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_FLOAT, SQL_REAL, 7, 0, buffer, 4, &indicator),
              SQL_SUCCESS);
    // Fixes the stored size at 7 for both passes, so the differing answers can come only from the
    // reading side.
    IPDRecordAt(&st->ipd, 1)->columnSize = 7;
    EXPECT_EQ(static_cast<int16_t>(field(&st->ipd, 1, SQL_DESC_PRECISION)), old ? 7 : 24);
  }
}

// Parameter 1 is bound again for each type. The unsigned field reads 1 for the types that are not
// numbers, such as nvarchar and datetime, and 0 for bigint, decimal and int.
TEST_F(DescTest, IpdTypeNamesAndFixedFields) {
  tds70();
  const struct {
    SQLSMALLINT sqlType;
    SQLSMALLINT cType;
    const char* name;
    SQLLEN unsignedValue;
  } cases[] = {
      {SQL_WVARCHAR, SQL_C_WCHAR, "nvarchar", 1}, {SQL_BIGINT, SQL_C_SBIGINT, "bigint", 0},
      {SQL_TYPE_TIMESTAMP, SQL_C_CHAR, "datetime", 1}, {SQL_GUID, SQL_C_CHAR, "uniqueidentifier", 1},
      {SQL_DECIMAL, SQL_C_CHAR, "decimal", 0}, {SQL_INTEGER, SQL_C_SLONG, "int", 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, c.cType, c.sqlType, 10, 0, buffer, 10, &indicator),
              SQL_SUCCESS)
        << c.name << " " << messages(st);
    SQLWCHAR name[32] = {};
    SQLINTEGER length = 0;
    ASSERT_EQ(SQLGetDescFieldWide(&st->ipd, 1, SQL_DESC_TYPE_NAME, name, sizeof name, &length), SQL_SUCCESS);
    EXPECT_EQ(narrowText(reinterpret_cast<uint16_t*>(name)), c.name);
    // The length is in bytes without the terminator: "nvarchar" gives 16.
    EXPECT_EQ(length, static_cast<SQLINTEGER>(2 * strlen(c.name)));
    EXPECT_EQ(static_cast<int16_t>(field(&st->ipd, 1, SQL_DESC_UNSIGNED)), c.unsignedValue) << c.name;
    EXPECT_EQ(static_cast<int16_t>(field(&st->ipd, 1, SQL_DESC_NULLABLE)), SQL_NULLABLE);
  }
  // A name cut to the buffer: the warning and the whole length.
  SQLWCHAR small[3] = {};
  SQLINTEGER length = 0;
  EXPECT_EQ(SQLGetDescFieldWide(&st->ipd, 1, SQL_DESC_TYPE_NAME, small, sizeof small, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 6);
  EXPECT_EQ(firstMessage(&st->ipd), 20410);
}

// The name decides the unnamed field: giving a name makes it read SQL_NAMED. Writing the field
// works in one direction only, since SQL_UNNAMED clears the name but SQL_NAMED is refused, there
// being no name to go with it.
TEST_F(DescTest, IpdNameAndParameterType) {
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, buffer, 4, &indicator),
            SQL_SUCCESS);
  std::u16string name = u16("@total");
  ASSERT_EQ(SQLSetDescFieldWide(&st->ipd, 1, SQL_DESC_NAME, const_cast<char16_t*>(name.c_str()), SQL_NTS),
            SQL_SUCCESS);
  EXPECT_EQ(static_cast<int16_t>(field(&st->ipd, 1, SQL_DESC_UNNAMED)), SQL_NAMED);
  // One call with 65 characters, which is refused as too long.
  std::u16string tooLong(65, u'x');
  EXPECT_EQ(SQLSetDescFieldWide(&st->ipd, 1, SQL_DESC_NAME, const_cast<char16_t*>(tooLong.c_str()), SQL_NTS),
            SQL_ERROR);
  EXPECT_EQ(firstMessage(&st->ipd), 20122);
  EXPECT_EQ(set(&st->ipd, 1, SQL_DESC_UNNAMED, SQL_NAMED), SQL_ERROR);
  EXPECT_EQ(firstMessage(&st->ipd), 20167);
  ASSERT_EQ(set(&st->ipd, 1, SQL_DESC_UNNAMED, SQL_UNNAMED), SQL_SUCCESS);
  EXPECT_EQ(IPDRecordAt(&st->ipd, 1)->name[0], 0);
  // 3 is ODBC's SQL_RESULT_COL, which is not a direction a parameter can have.
  EXPECT_EQ(set(&st->ipd, 1, SQL_DESC_PARAMETER_TYPE, 3), SQL_ERROR);
  EXPECT_EQ(firstMessage(&st->ipd), 20167);
  ASSERT_EQ(set(&st->ipd, 1, SQL_DESC_PARAMETER_TYPE, SQL_PARAM_OUTPUT), SQL_SUCCESS);
  EXPECT_EQ(static_cast<int16_t>(field(&st->ipd, 1, SQL_DESC_PARAMETER_TYPE)), SQL_PARAM_OUTPUT);
  // Record 0 of the IPD does not exist; application-only fields are refused.
  short rc = 0;
  field(&st->ipd, 0, SQL_DESC_CONCISE_TYPE, &rc);
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(firstMessage(&st->ipd), 20158);
  field(&st->ipd, 1, SQL_DESC_INDICATOR_PTR, &rc);
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(firstMessage(&st->ipd), 20166);
}

// Which header fields may be read or written depends on the kind of descriptor, and the two
// answers are independent: the allocation type of the ARD can be read but not set. The IRD refuses
// writes with 20194, except for the two pointers the application owns, rows processed and status
// array.
TEST_F(DescTest, HeaderFieldsByKind) {
  const struct {
    const char* what;
    // A pointer to member lets one loop reach any of the statement's four built-in descriptors.
    DescriptorRecord StatementRecord::*descriptor;
    SQLSMALLINT fieldId;
    uint16_t getMessage, setMessage;
  } cases[] = {
      {"APD array size", &StatementRecord::implicitApd, SQL_DESC_ARRAY_SIZE, 0, 0},
      {"IPD array size", &StatementRecord::ipd, SQL_DESC_ARRAY_SIZE, 20166, 20158},
      {"IRD array size", &StatementRecord::ird, SQL_DESC_ARRAY_SIZE, 20166, 20194},
      {"ARD bind type", &StatementRecord::implicitArd, SQL_DESC_BIND_TYPE, 0, 0},
      {"IRD rows processed", &StatementRecord::ird, SQL_DESC_ROWS_PROCESSED_PTR, 0, 0},
      {"APD rows processed", &StatementRecord::implicitApd, SQL_DESC_ROWS_PROCESSED_PTR, 20166, 20166},
      {"ARD allocation type", &StatementRecord::implicitArd, SQL_DESC_ALLOC_TYPE, 0, 20166},
      {"IRD count", &StatementRecord::ird, SQL_DESC_COUNT, 0, 20194},
      {"IRD status array", &StatementRecord::ird, SQL_DESC_ARRAY_STATUS_PTR, 0, 0},
  };
  for (const auto& c : cases) {
    DescriptorRecord* d = &(st->*c.descriptor);
    short rc = 0;
    field(d, 0, c.fieldId, &rc);
    EXPECT_EQ(firstMessage(d), c.getMessage) << c.what;
    EXPECT_EQ(rc, c.getMessage ? SQL_ERROR : SQL_SUCCESS) << c.what;
    // The same value is written to every field. For the pointer fields 16 is just stored as an
    // address; nothing in this test executes or fetches, so it is not followed.
    rc = set(d, 0, c.fieldId, 16);
    EXPECT_EQ(firstMessage(d), c.setMessage) << c.what;
    EXPECT_EQ(rc, c.setMessage ? SQL_ERROR : SQL_SUCCESS) << c.what;
  }
  // The array size is an SQLULEN, the allocation type 16 bits.
  SQLULEN size = 0;
  SQLINTEGER length = 0;
  ASSERT_EQ(SQLGetDescFieldWide(&st->implicitApd, 0, SQL_DESC_ARRAY_SIZE, &size, sizeof size, &length), SQL_SUCCESS);
  // This is the 16 that the loop wrote in its first row.
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(static_cast<int16_t>(field(&st->implicitArd, 0, SQL_DESC_ALLOC_TYPE)), SQL_DESC_ALLOC_AUTO);
}

// The call takes the class and the subcode apart from each other: SQL_DATETIME with
// SQL_CODE_TIMESTAMP is joined to the concise type 93 and stored as 11. Reading the record splits
// it again into the same pair.
TEST_F(DescTest, SetDescRecAndGetDescRecSplitTheDateTimeTypes) {
  DescriptorRecord* ard = &st->implicitArd;
  ASSERT_EQ(tdsw::SQLSetDescRec(ard, 1, SQL_DATETIME, SQL_CODE_TIMESTAMP, 16, 0, 3, buffer, &indicator, &indicator),
            SQL_SUCCESS);
  EXPECT_EQ(ADRecordAt(ard, 1)->type, 11);
  EXPECT_EQ(static_cast<int16_t>(field(ard, 1, SQL_DESC_CONCISE_TYPE)), SQL_C_TYPE_TIMESTAMP);
  // Nonzero starting values show which outputs are written: the name length must become 0, whereas
  // nullable must keep its 77.
  SQLSMALLINT type = 0, subType = 0, precision = 0, scale = 0, nullable = 77, nameLength = 9;
  SQLLEN length = 0;
  SQLWCHAR name[8] = {'x'};
  ASSERT_EQ(SQLGetDescRecWide(ard, 1, name, 8, &nameLength, &type, &subType, &length, &precision, &scale, &nullable),
            SQL_SUCCESS);
  EXPECT_EQ(type, SQL_DATETIME);
  EXPECT_EQ(subType, SQL_CODE_TIMESTAMP);
  EXPECT_EQ(length, 16);
  EXPECT_EQ(precision, 0);  // the fractional-seconds precision
  EXPECT_EQ(nameLength, 0);
  EXPECT_EQ(name[0], 0);
  EXPECT_EQ(nullable, 77);  // application records have no nullability
  // A numeric of precision 39 does not hold together.
  EXPECT_EQ(tdsw::SQLSetDescRec(ard, 2, SQL_C_NUMERIC, 0, 19, 39, 2, buffer, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(firstMessage(ard), 20170);
  // The refused record 2 must not raise the count, which stays at the record set first.
  EXPECT_EQ(field(ard, 0, SQL_DESC_COUNT), 1);
  // Never on the IRD; on the IPD the type is kept as given.
  EXPECT_EQ(tdsw::SQLSetDescRec(&st->ird, 1, SQL_INTEGER, 0, 4, 10, 0, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(firstMessage(&st->ird), 20194);
  ASSERT_EQ(tdsw::SQLSetDescRec(&st->ipd, 1, SQL_DOUBLE, 0, 8, 15, 0, nullptr, nullptr, nullptr), SQL_SUCCESS);
  // SQL_DOUBLE (8) is stored as SQL_FLOAT (6), as SQLBindParameter does too.
  EXPECT_EQ(IPDRecordAt(&st->ipd, 1)->type, SQL_FLOAT);
  // Unlike SQLBindParameter, which accepts SQL_TYPE_DATE, this call refuses it for a parameter
  // record.
  EXPECT_EQ(tdsw::SQLSetDescRec(&st->ipd, 2, SQL_TYPE_DATE, 0, 6, 10, 0, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(firstMessage(&st->ipd), 20178);
}

// Both refusals are posted on the target of the copy. An IRD without a result has nothing to give,
// and an IRD can never be the target.
TEST_F(DescTest, CopyDescRefusals) {
  SQLHANDLE handle = nullptr;
  ASSERT_EQ(tdsw::SQLAllocHandle(SQL_HANDLE_DESC, dbc, &handle), SQL_SUCCESS);
  DescriptorRecord* own = static_cast<DescriptorRecord*>(handle);
  EXPECT_EQ(tdsw::SQLCopyDesc(&st->ird, own), SQL_ERROR);
  EXPECT_EQ(firstMessage(own), 20198);
  EXPECT_EQ(tdsw::SQLCopyDesc(&st->implicitArd, &st->ird), SQL_ERROR);
  EXPECT_EQ(firstMessage(&st->ird), 20194);
  EXPECT_EQ(tdsw::SQLFreeHandle(SQL_HANDLE_DESC, handle), SQL_SUCCESS);
}

// Columns 1 and 3 are bound with a gap between them, so the copy must have a count of 3. It takes
// over the data pointers, not the data, along with header fields such as the bind type.
TEST_F(DescTest, CopyDescCarriesTheRecords) {
  ASSERT_EQ(tdsw::SQLBindCol(stmt, 1, SQL_C_SLONG, buffer, 4, &indicator), SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLBindCol(stmt, 3, SQL_C_CHAR, buffer + 8, 20, &indicator), SQL_SUCCESS);
  st->implicitArd.bindType = 48;
  SQLHANDLE handle = nullptr;
  ASSERT_EQ(tdsw::SQLAllocHandle(SQL_HANDLE_DESC, dbc, &handle), SQL_SUCCESS);
  DescriptorRecord* own = static_cast<DescriptorRecord*>(handle);
  ASSERT_EQ(tdsw::SQLCopyDesc(&st->implicitArd, own), SQL_SUCCESS);
  EXPECT_EQ(RecordCount(own), 3u);
  EXPECT_EQ(ADRecordAt(own, 3)->dataPointer, buffer + 8);
  EXPECT_EQ(own->bindType, 48u);
  // From a result's columns into the IPD: sizes, types and nullability.
  result({column(kIntN, SQL_INTEGER, 10, 4, "a"), column(kNVarChar, SQL_WVARCHAR, 20, 20, "b")});
  ASSERT_EQ(tdsw::SQLCopyDesc(&st->ird, &st->ipd), SQL_SUCCESS);
  ASSERT_EQ(RecordCount(&st->ipd), 2u);
  EXPECT_EQ(IPDRecordAt(&st->ipd, 2)->type, SQL_WVARCHAR);
  // The size is copied in bytes, so the ten characters of the second column remain 20.
  EXPECT_EQ(IPDRecordAt(&st->ipd, 2)->columnSize, 20u);
  EXPECT_EQ(IPDRecordAt(&st->ipd, 2)->nullable, SQL_NULLABLE);
  // An application descriptor from an implementation one must be checked again.
  ASSERT_EQ(tdsw::SQLCopyDesc(&st->ird, own), SQL_SUCCESS);
  EXPECT_EQ(own->descFlags & kDescConsistent, 0);
  // The record now carries an SQL type from the result, no longer a C type for a buffer. That is
  // why the copy counts as unchecked.
  EXPECT_EQ(ADRecordAt(own, 1)->type, SQL_INTEGER);
  EXPECT_EQ(tdsw::SQLFreeHandle(SQL_HANDLE_DESC, handle), SQL_SUCCESS);
}

// An application descriptor can serve several statements at once. Freeing it has to find each
// statement that uses it and put that one's implicit descriptor back, or the statement would be
// left pointing at a freed slot.
TEST_F(DescTest, FreeingASharedDescriptorReturnsBothStatements) {
  SQLHSTMT second = nullptr;
  ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &second), SQL_SUCCESS);
  StatementRecord* other = static_cast<StatementRecord*>(second);
  SQLHANDLE handle = nullptr;
  ASSERT_EQ(tdsw::SQLAllocHandle(SQL_HANDLE_DESC, dbc, &handle), SQL_SUCCESS);
  DescriptorRecord* own = static_cast<DescriptorRecord*>(handle);
  EXPECT_EQ(static_cast<int16_t>(field(own, 0, SQL_DESC_ALLOC_TYPE)), SQL_DESC_ALLOC_USER);
  // Installed as both statements' ARD, as the statement attribute does.
  for (StatementRecord* s : {st, other}) {
    s->ard = own;
    // Raised by hand for each statement, because the test writes the pointer itself and skips the
    // attribute call.
    ++own->useCount;
  }
  ASSERT_EQ(tdsw::SQLBindCol(stmt, 1, SQL_C_SLONG, buffer, 4, &indicator), SQL_SUCCESS);
  // Binding goes to the descriptor installed at that moment; the statement's implicit ARD stays
  // empty.
  EXPECT_EQ(RecordCount(own), 1u);
  EXPECT_EQ(RecordCount(&st->implicitArd), 0u);
  ASSERT_EQ(tdsw::SQLFreeHandle(SQL_HANDLE_DESC, handle), SQL_SUCCESS);
  EXPECT_EQ(st->ard, &st->implicitArd);
  EXPECT_EQ(other->ard, &other->implicitArd);
  // This reads the slot after it was freed, so the test depends on freed descriptors keeping their
  // memory for the next allocation.
  EXPECT_EQ(own->useCount, 0u);
  // The slot is taken again by the next allocation, as a new descriptor.
  SQLHANDLE again = nullptr;
  ASSERT_EQ(tdsw::SQLAllocHandle(SQL_HANDLE_DESC, dbc, &again), SQL_SUCCESS);
  EXPECT_EQ(again, handle);
  EXPECT_EQ(RecordCount(static_cast<DescriptorRecord*>(again)), 0u);
  // Implicit descriptors are not freed by the application.
  EXPECT_EQ(tdsw::SQLFreeHandle(SQL_HANDLE_DESC, &st->implicitArd), SQL_ERROR);
  // Dropping a statement lowers the use count of what it uses.
  st->apd = static_cast<DescriptorRecord*>(again);
  // The count is now 1, so the drop below has to bring it back to 0.
  ++st->apd->useCount;
  ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
  // Keeps TearDown from dropping the statement a second time.
  stmt = nullptr;
  EXPECT_EQ(static_cast<DescriptorRecord*>(again)->useCount, 0u);
  // The fixture knows nothing of this statement, so the test drops it.
  tdsw::SQLFreeStmt(second, SQL_DROP);
}

// Setting a data pointer is what triggers the consistency check. A precision of 40 is therefore
// accepted while record 2 is unbound, and binding record 1 still succeeds beside it; binding
// record 2 itself fails.
TEST_F(DescTest, DataPointerChecksTheWholeDescriptor) {
  DescriptorRecord* ard = &st->implicitArd;
  ASSERT_EQ(set(ard, 0, SQL_DESC_COUNT, 2), SQL_SUCCESS);
  // Record 2 is a numeric of precision 40: unbound it passes, bound not.
  ASSERT_EQ(set(ard, 2, SQL_DESC_CONCISE_TYPE, SQL_C_NUMERIC), SQL_SUCCESS);
  ASSERT_EQ(set(ard, 2, SQL_DESC_PRECISION, 40), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescFieldWide(ard, 1, SQL_DESC_DATA_PTR, buffer, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLSetDescFieldWide(ard, 2, SQL_DESC_DATA_PTR, buffer, 0), SQL_ERROR);
  EXPECT_EQ(firstMessage(ard), 20170);
  // A refused pointer must not stay behind, or the record would count as bound.
  EXPECT_EQ(ADRecordAt(ard, 2)->dataPointer, nullptr);
  void* pointer = nullptr;
  ASSERT_EQ(SQLGetDescFieldWide(ard, 1, SQL_DESC_DATA_PTR, &pointer, sizeof pointer, nullptr), SQL_SUCCESS);
  EXPECT_EQ(pointer, buffer);
}

// Eleven columns are described by hand, and each row asks for one attribute. Display sizes show
// the derivation: bigint is 19 digits and a sign, 20; decimal(10,2) is 10 digits, sign and point,
// 12; eight binary bytes are 16 hex digits; nvarchar of 20 bytes is 10 characters.
TEST_F(DescTest, ColumnAttributes) {
  ColumnRecord nvarchar = column(kNVarChar, SQL_WVARCHAR, 20, 20, "name");
  ColumnRecord identity = column(kDecimalN, SQL_DECIMAL, 10, 17, "id", 0);
  // Adds the identity flag to the nullable one that column() has set, by passing the current flags
  // in.
  identity.columnFlags = set_bitfield16(identity.columnFlags, 1, 1, kFlagIdentity);
  // The empty name makes this the column that reads as SQL_UNNAMED.
  ColumnRecord text = column(kText, SQL_LONGVARCHAR, 0x7FFFFFFF, 0x7FFFFFFF, "");
  text.columnFlags = set_bitfield16(text.columnFlags, 1, 1, kFlagLongData);
  result({column(kIntN, SQL_INTEGER, 19, 8, "big"), nvarchar, column(kDecimalN, SQL_DECIMAL, 10, 17, "amount", 2),
          column(kFlt4, SQL_REAL, 7, 4, "r"), column(kDateTimeN, SQL_TIMESTAMP, 23, 8, "created", 3),
          column(kMoneyN, SQL_DECIMAL, 19, 8, "cash", 4), identity, text, column(kVarBinary, SQL_VARBINARY, 8, 8, "v"),
          // As the column metadata records a bigint: its SQL type left open.
          column(kIntN, 0, 19, 8, "open"), column(kInt8, 0, 19, 8, "plain")});
  const struct {
    SQLUSMALLINT column;
    SQLUSMALLINT fieldId;
    // Whether the application takes wide types. The same nvarchar column then answers as nvarchar
    // with the prefix N' or as varchar with a plain quote.
    bool wide;
    // The number expected when text is null. For real, the descriptor field gives 24 binary digits
    // and the older SQL_COLUMN_PRECISION gives 7 decimal ones.
    SQLLEN number;
    const char* text;  // null: a number
  } cases[] = {
      {1, SQL_DESC_DISPLAY_SIZE, true, 20, nullptr},
      {1, SQL_DESC_TYPE_NAME, true, 0, "bigint"},
      {10, SQL_DESC_CONCISE_TYPE, true, SQL_BIGINT, nullptr},
      {10, SQL_DESC_TYPE, true, SQL_BIGINT, nullptr},
      {11, SQL_DESC_CONCISE_TYPE, true, SQL_BIGINT, nullptr},
      {11, SQL_DESC_TYPE_NAME, true, 0, "bigint"},
      {2, SQL_DESC_LITERAL_PREFIX, true, 0, "N'"},
      {2, SQL_DESC_LITERAL_PREFIX, false, 0, "'"},
      {2, SQL_DESC_LITERAL_SUFFIX, true, 0, "'"},
      {2, SQL_DESC_CONCISE_TYPE, true, SQL_WVARCHAR, nullptr},
      {2, SQL_DESC_CONCISE_TYPE, false, SQL_VARCHAR, nullptr},
      {2, SQL_DESC_TYPE_NAME, false, 0, "varchar"},
      {2, SQL_DESC_LENGTH, true, 10, nullptr},
      {2, SQL_DESC_OCTET_LENGTH, true, 20, nullptr},
      {2, SQL_DESC_DISPLAY_SIZE, true, 10, nullptr},
      {2, SQL_DESC_SEARCHABLE, true, SQL_PRED_SEARCHABLE, nullptr},
      {2, SQL_DESC_NAME, true, 0, "name"},
      {3, SQL_DESC_MINIMUM_SCALE, true, 28, nullptr},
      {3, SQL_DESC_DISPLAY_SIZE, true, 12, nullptr},
      {3, SQL_DESC_OCTET_LENGTH, true, 12, nullptr},
      {3, SQL_DESC_NUM_PREC_RADIX, true, 10, nullptr},
      {3, SQL_DESC_SCALE, true, 2, nullptr},
      {4, SQL_DESC_PRECISION, true, 24, nullptr},
      {4, SQL_COLUMN_PRECISION, true, 7, nullptr},
      {4, SQL_DESC_NUM_PREC_RADIX, true, 2, nullptr},
      {5, SQL_DESC_TYPE, true, SQL_DATETIME, nullptr},
      {5, SQL_DESC_CONCISE_TYPE, true, SQL_TYPE_TIMESTAMP, nullptr},
      {5, SQL_DESC_PRECISION, true, 3, nullptr},
      {5, SQL_DESC_LITERAL_PREFIX, true, 0, "'"},
      {6, SQL_DESC_TYPE_NAME, true, 0, "money"},
      {6, SQL_DESC_FIXED_PREC_SCALE, true, 1, nullptr},
      {6, SQL_DESC_LITERAL_PREFIX, true, 0, "$"},
      {6, SQL_DESC_DISPLAY_SIZE, true, 21, nullptr},
      {7, SQL_DESC_TYPE_NAME, true, 0, "decimal() identity"},
      {7, SQL_DESC_AUTO_UNIQUE_VALUE, true, 1, nullptr},
      {8, SQL_DESC_NULLABLE, true, SQL_NULLABLE_UNKNOWN, nullptr},
      {8, SQL_DESC_UNNAMED, true, SQL_UNNAMED, nullptr},
      {8, SQL_DESC_SEARCHABLE, true, SQL_PRED_CHAR, nullptr},
      {9, SQL_DESC_LITERAL_PREFIX, true, 0, "0x"},
      {9, SQL_DESC_DISPLAY_SIZE, true, 16, nullptr},
      {9, 1200, true, kVarBinary, nullptr},
      {9, 1204, true, 1, nullptr},
      {4, 1204, true, 0, nullptr},
      {9, 1210, true, 8, nullptr},
      {1, SQL_DESC_COUNT, true, 11, nullptr},
  };
  for (const auto& c : cases) {
    conn->enableSqlWchar = c.wide ? 1 : 0;
    SQLWCHAR textOut[64] = {};
    SQLSMALLINT length = 0;
    SQLLEN number = 0;
    short rc = SQLColAttributeWide(stmt, c.column, c.fieldId, textOut, sizeof textOut, &length, &number);
    ASSERT_EQ(rc, SQL_SUCCESS) << c.column << "/" << c.fieldId << " " << messages(st);
    // Text comes back in the character buffer with its length in bytes; numbers come back through
    // the last argument.
    if (c.text) {
      EXPECT_EQ(narrowText(reinterpret_cast<uint16_t*>(textOut)), c.text) << c.column << "/" << c.fieldId;
      EXPECT_EQ(length, static_cast<SQLSMALLINT>(2 * strlen(c.text)));
    } else {
      EXPECT_EQ(number, c.number) << c.column << "/" << c.fieldId;
      // Numbers report a length of 4, although the value itself is written as a whole SQLLEN.
      EXPECT_EQ(length, 4);
    }
  }
}

TEST_F(DescTest, NumericAttributesAreWholeSqllens) {
  conn->enableSqlWchar = 1;
  result({column(kNVarChar, SQL_WVARCHAR, 20, 20, "name")});
  for (SQLUSMALLINT f : {SQL_DESC_CONCISE_TYPE, SQL_DESC_NULLABLE}) {
    SQLLEN number;
    // With every byte set to 0xAA, a result written as 16 or 32 bits would leave foreign bytes in
    // the upper part and fail the comparison. SQL_WVARCHAR is -9, so its sign must reach the top
    // as well.
    memset(&number, 0xAA, sizeof number);
    ASSERT_EQ(SQLColAttributeWide(stmt, 1, f, nullptr, 0, nullptr, &number), SQL_SUCCESS);
    EXPECT_EQ(number, f == SQL_DESC_CONCISE_TYPE ? SQL_WVARCHAR : SQL_NULLABLE);
  }
  SQLWCHAR name[4] = {};
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQLColAttributeWide(stmt, 1, 9999, name, sizeof name, &length, nullptr), SQL_ERROR);
  EXPECT_EQ(firstMessage(st), 20166);
  // The result has one column, so 2 is out of range. Column 0 gets the same message because
  // bookmarks are off.
  EXPECT_EQ(SQLColAttributeWide(stmt, 2, SQL_DESC_NAME, name, sizeof name, &length, nullptr), SQL_ERROR);
  EXPECT_EQ(firstMessage(st), 20158);
  EXPECT_EQ(SQLColAttributeWide(stmt, 0, SQL_DESC_NAME, name, sizeof name, &length, nullptr), SQL_ERROR);
  EXPECT_EQ(firstMessage(st), 20158);
  // The name cut: the warning and the whole length in bytes.
  EXPECT_EQ(SQLColAttributeWide(stmt, 1, SQL_DESC_NAME, name, sizeof name, &length, nullptr), SQL_SUCCESS_WITH_INFO);
  // The buffer of four units holds three letters and the terminator, while the length gives all
  // four letters, 8 bytes.
  EXPECT_EQ(length, 8);
  EXPECT_EQ(narrowText(reinterpret_cast<uint16_t*>(name)), "nam");
}

// The answer depends on two independent settings: wide support chooses between SQL_WVARCHAR and
// SQL_VARCHAR, and the ODBC version chooses 24 or 7 as the size of a real. The character count of
// 10 and the timestamp are the same for all.
TEST_F(DescTest, DescribeColByApplication) {
  result({column(kNVarChar, SQL_WVARCHAR, 20, 20, "name"), column(kFlt4, SQL_REAL, 7, 4, "r"),
          column(kDateTime, SQL_TIMESTAMP, 23, 8, "created", 3)});
  const struct {
    bool wide, old;
    SQLUSMALLINT column;
    SQLSMALLINT type;
    SQLULEN size;
    SQLSMALLINT digits;
  } cases[] = {
      {true, false, 1, SQL_WVARCHAR, 10, 0},  {false, false, 1, SQL_VARCHAR, 10, 0},
      {true, false, 2, SQL_REAL, 24, 0},      {true, true, 2, SQL_REAL, 7, 0},
      {true, false, 3, SQL_TYPE_TIMESTAMP, 23, 3}, {true, true, 3, SQL_TYPE_TIMESTAMP, 23, 3},
  };
  for (const auto& c : cases) {
    conn->enableSqlWchar = c.wide ? 1 : 0;
    conn->connFlags = static_cast<uint16_t>(c.old ? conn->connFlags | kConnOdbc2 : conn->connFlags & ~kConnOdbc2);
    SQLWCHAR name[16] = {};
    SQLSMALLINT nameLength = 0, type = 0, digits = -1, nullable = -1;
    SQLULEN size = 0;
    // The name buffer is counted in characters here, 16, whereas SQLColAttributeWide takes bytes.
    ASSERT_EQ(SQLDescribeColWide(stmt, c.column, name, 16, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_EQ(type, c.type) << c.column << " wide " << c.wide << " odbc2 " << c.old;
    EXPECT_EQ(size, c.size) << c.column << " wide " << c.wide << " odbc2 " << c.old;
    EXPECT_EQ(digits, c.digits);
    EXPECT_EQ(nullable, SQL_NULLABLE);
  }
  // The IRD's record in the descriptor form.
  SQLSMALLINT type = 0, subType = 0, precision = 0, scale = 0, nullable = 0;
  SQLLEN length = 0;
  ASSERT_EQ(SQLGetDescRecWide(&st->ird, 3, nullptr, 0, nullptr, &type, &subType, &length, &precision, &scale, &nullable),
            SQL_SUCCESS);
  EXPECT_EQ(type, SQL_DATETIME);
  EXPECT_EQ(subType, SQL_CODE_TIMESTAMP);
  // For a timestamp both precision and scale give the digits of the fractional seconds, 3.
  EXPECT_EQ(precision, 3);
  EXPECT_EQ(scale, 3);
  short rc = 0;
  SQLINTEGER bytes = 0;
  EXPECT_EQ(field(&st->ird, 0, SQL_DESC_COUNT, &rc, &bytes), 3);
  // The count is a 16-bit field. The two lengths below fill a whole SQLLEN, and they differ in
  // unit: 20 bytes against 10 characters.
  EXPECT_EQ(bytes, 2);
  EXPECT_EQ(field(&st->ird, 1, SQL_DESC_OCTET_LENGTH, &rc, &bytes), 20);
  EXPECT_EQ(bytes, static_cast<SQLINTEGER>(sizeof(SQLLEN)));
  EXPECT_EQ(field(&st->ird, 1, SQL_DESC_LENGTH, &rc, &bytes), 10);
  EXPECT_EQ(bytes, static_cast<SQLINTEGER>(sizeof(SQLLEN)));
  SQLWCHAR label[16] = {};
  ASSERT_EQ(SQLGetDescFieldWide(&st->ird, 3, SQL_DESC_LABEL, label, sizeof label, &bytes), SQL_SUCCESS);
  EXPECT_EQ(narrowText(reinterpret_cast<uint16_t*>(label)), "created");
  // Seven letters of two bytes each.
  EXPECT_EQ(bytes, 14);
  EXPECT_EQ(set(&st->ird, 1, SQL_DESC_CONCISE_TYPE, SQL_INTEGER), SQL_ERROR);
  EXPECT_EQ(firstMessage(&st->ird), 20194);
  // The refused write must not have changed the column's type.
  EXPECT_EQ(static_cast<int16_t>(field(&st->ird, 1, SQL_DESC_CONCISE_TYPE)), SQL_WVARCHAR);
}

// Without a result, asking for counts succeeds and gives 0, but asking about a column fails.
// SQLDescribeCol has its own message, 20190; the column attribute and the IRD field share 20198.
TEST_F(DescTest, NoResultDescribesNothing) {
  // Starts at 7 so that the 0 must come from the call; number below starts at 5 for the same
  // reason.
  SQLSMALLINT count = 7;
  ASSERT_EQ(tdsw::SQLNumResultCols(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 0);
  SQLSMALLINT type = 0;
  EXPECT_EQ(SQLDescribeColWide(stmt, 1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(firstMessage(st), 20190);
  SQLLEN number = 5;
  // The column count can be read even though column 1 does not exist, since it belongs to the
  // result as a whole.
  EXPECT_EQ(SQLColAttributeWide(stmt, 1, SQL_DESC_COUNT, nullptr, 0, nullptr, &number), SQL_SUCCESS);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(SQLColAttributeWide(stmt, 1, SQL_DESC_TYPE, nullptr, 0, nullptr, &number), SQL_ERROR);
  EXPECT_EQ(firstMessage(st), 20198);
  short rc = 0;
  field(&st->ird, 1, SQL_DESC_TYPE, &rc);
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(firstMessage(&st->ird), 20198);
  // A null output pointer is accepted.
  EXPECT_EQ(tdsw::SQLRowCount(stmt, nullptr), SQL_SUCCESS);
  // The statement has not been prepared, so there are no parameters to describe.
  EXPECT_EQ(tdsw::SQLDescribeParam(stmt, 1, &type, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(firstMessage(st), 20162);
}

TEST_F(DescTest, DescribeParamReadsTheBoundRecords) {
  tds70();
  // The prepared state and the number of markers are set by hand, so no statement text or server
  // is needed. SQLNumParams answers from the marker count, not from the number of bound records.
  st->stateBits |= kPrepared;
  st->markerCount = 2;
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 30, 0, buffer, 60, &indicator),
            SQL_SUCCESS);
  SQLSMALLINT count = 0;
  ASSERT_EQ(tdsw::SQLNumParams(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  SQLSMALLINT type = 0, digits = -1, nullable = -1;
  SQLULEN size = 0;
  ASSERT_EQ(tdsw::SQLDescribeParam(stmt, 1, &type, &size, &digits, &nullable), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_WVARCHAR);
  // The record holds 60 bytes for the wide type; the description gives the 30 characters that were
  // bound.
  EXPECT_EQ(size, 30u);
  EXPECT_EQ(digits, 0);
  EXPECT_EQ(nullable, SQL_NULLABLE);
  ASSERT_EQ(tdsw::SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 23, 3, buffer, 30,
                                   &indicator),
            SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLDescribeParam(stmt, 2, &type, &size, &digits, &nullable), SQL_SUCCESS);
  // The type is stored as 11 and must be translated back to the ODBC 3 code 93.
  EXPECT_EQ(type, SQL_TYPE_TIMESTAMP);
  EXPECT_EQ(digits, 3);
  // There are two markers, so parameter 3 is out of range.
  EXPECT_EQ(tdsw::SQLDescribeParam(stmt, 3, &type, &size, &digits, &nullable), SQL_ERROR);
  EXPECT_EQ(firstMessage(st), 20168);
}

// Columns of long numeric literals sent as text describe as the numerics
// they were, under the application's own alias; with the option off they
// are plain text columns.
TEST_F(DescTest, EmulatedNumericColumnsDescribeAsWritten) {
  conn->numericPrecisionAbove38 = 1;
  st->largePrecisionCount = 2;
  // The array holds a pair for each emulated column, precision first and scale second: 39 and 1
  // for the first, 40 and 0 for the second.
  st->largePrecisionInfo[0] = 39;
  st->largePrecisionInfo[1] = 1;
  st->largePrecisionInfo[2] = 40;
  st->largePrecisionInfo[3] = 0;
  // Seven units hold the six letters of "amount" and the terminator, which sizeof own includes in
  // the copy. The test does not free this block itself.
  st->largePrecisionAliases[1] = static_cast<uint16_t*>(malloc(7 * sizeof(uint16_t)));
  const char16_t own[] = u"amount";
  memcpy(st->largePrecisionAliases[1], own, sizeof own);
  // The digit at the end of the generated name is the index into the recorded pairs and aliases.
  // With two columns recorded, 0 and 1 are valid, 2 is beyond them, and the name ending in 1x does
  // not match exactly.
  result({column(kVarChar, SQL_VARCHAR, 40, 40, "Veltr_Numeric_Emulation0"),
          column(kVarChar, SQL_VARCHAR, 40, 40, "Veltr_Numeric_Emulation1"),
          column(kVarChar, SQL_VARCHAR, 40, 40, "Veltr_Numeric_Emulation2"),
          column(kVarChar, SQL_VARCHAR, 40, 40, "Veltr_Numeric_Emulation1x")});
  SQLWCHAR name[32];
  SQLSMALLINT nameLength = -1, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  ASSERT_EQ(SQLDescribeColWide(stmt, 1, name, 32, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
  // No alias was recorded for index 0, so the name comes back empty and the generated one stays
  // hidden from the application.
  EXPECT_EQ(nameLength, 0);
  EXPECT_EQ(type, SQL_NUMERIC);
  EXPECT_EQ(size, 39u);
  EXPECT_EQ(digits, 1);
  ASSERT_EQ(SQLDescribeColWide(stmt, 2, name, 32, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name)), u"amount");
  SQLLEN number = 0;
  // The column attributes must agree with SQLDescribeCol and use the recorded pair, not the
  // varchar size, though both happen to be 40 here; the type check below tells them apart.
  ASSERT_EQ(SQLColAttributeWide(stmt, 2, SQL_DESC_PRECISION, nullptr, 0, nullptr, &number), SQL_SUCCESS);
  EXPECT_EQ(number, 40);
  ASSERT_EQ(SQLColAttributeWide(stmt, 2, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &number), SQL_SUCCESS);
  EXPECT_EQ(number, SQL_NUMERIC);
  // Beyond the recorded columns, or not exactly the alias: a text column.
  for (SQLUSMALLINT col : {3, 4}) {
    ASSERT_EQ(SQLColAttributeWide(stmt, col, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &number), SQL_SUCCESS);
    EXPECT_EQ(number, SQL_VARCHAR) << col;
  }
  // The same column described as numeric before now reads as varchar, so the option is consulted
  // at each call and not fixed when the result is set up.
  conn->numericPrecisionAbove38 = 0;
  ASSERT_EQ(SQLColAttributeWide(stmt, 1, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &number), SQL_SUCCESS);
  EXPECT_EQ(number, SQL_VARCHAR);
}

}  // namespace
