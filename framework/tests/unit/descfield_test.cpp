// Descriptor fields: which kinds have which fields, the type, concise type
// and interval code rules, names of IRD columns, display sizes, and the
// widths of every numeric and pointer field.
#include <memory>

#include "describetest.h"

namespace {

class DescFieldTest : public DescribeTest {
 protected:
  // An integer field travels in the pointer argument itself, as SQLSetDescField requires, so value
  // is a number for some fields and an address for others. The buffer length is 0 because no text
  // goes this way.
  SQLRETURN setField(BaseDescriptor* d, SQLSMALLINT rec, SQLSMALLINT field, SQLLEN value) {
    return d->SQLSetDescFieldW(rec, field, reinterpret_cast<SQLPOINTER>(value), 0);
  }
  SQLSMALLINT smallField(BaseDescriptor* d, SQLSMALLINT rec, SQLSMALLINT field) {
    // Starts from a value that these fields do not hold, so a call that succeeds without writing
    // is noticed. Use it for fields of SQLSMALLINT width alone; a wider one would write past v.
    SQLSMALLINT v = -99;
    EXPECT_EQ(d->SQLGetDescFieldW(rec, field, &v, 0, nullptr), SQL_SUCCESS) << field;
    return v;
  }
  // Gives the numbers of the latest call: the tests below call again without clearing and still
  // find a single number.
  std::string descCodes(BaseDescriptor* d) { return odbcNumbers(d->errorList); }
};

TEST_F(DescFieldTest, CountFollowsBinding) {
  BaseDescriptor* ard = stmt->currentARD;
  EXPECT_EQ(smallField(ard, 0, SQL_DESC_COUNT), 0);
  char buffer[4];
  // Binding column 3 first raises the count to 3, although columns 1 and 2 stay unbound.
  ASSERT_EQ(stmt->SQLBindCol(3, SQL_C_CHAR, buffer, 4, nullptr), SQL_SUCCESS);
  EXPECT_EQ(smallField(ard, 0, SQL_DESC_COUNT), 3);
  // Past the last record: no data, no diagnostic.
  SQLSMALLINT v = 0;
  EXPECT_EQ(ard->SQLGetDescFieldW(4, SQL_DESC_TYPE, &v, 0, nullptr), SQL_NO_DATA);
  EXPECT_EQ(ard->errorList.getCount(), 0u);
}

// The record number is applied before the field is checked, so a refused call still leaves its
// mark on the descriptor.
TEST_F(DescFieldTest, SettingAHeaderFieldOnARecordGrowsFirstThenFails) {
  BaseDescriptor* ard = stmt->currentARD;
  EXPECT_EQ(setField(ard, 5, SQL_DESC_ARRAY_SIZE, 10), SQL_ERROR);
  EXPECT_EQ(descCodes(ard), "19");
  // Records 0 to 5 exist although the call failed.
  EXPECT_EQ(ard->getRecordCount(), 6);
  // The array size itself was not taken over; it still has its default of 1.
  EXPECT_EQ(stmt->currentARD->arraySize, 1u);
  SQLSMALLINT v = 0;
  // Reading a header field through a record number is refused as well, with the same error.
  EXPECT_EQ(ard->SQLGetDescFieldW(2, SQL_DESC_COUNT, &v, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(descCodes(ard), "19");
  EXPECT_EQ(setField(ard, -1, SQL_DESC_TYPE, SQL_INTEGER), SQL_ERROR);
  EXPECT_EQ(descCodes(ard), "19");
  // A negative count has a number of its own, 80, whereas a bad record number gives 19.
  EXPECT_EQ(setField(ard, 0, SQL_DESC_COUNT, -1), SQL_ERROR);
  EXPECT_EQ(descCodes(ard), "80");
  EXPECT_EQ(setField(ard, 0, SQL_DESC_COUNT, 2), SQL_SUCCESS);
  // A count of 2 shrinks the descriptor to records 0, 1 and 2.
  EXPECT_EQ(ard->getRecordCount(), 3);
}

// A field that the kind lacks and a field that is unknown altogether, 29999, give the same number,
// 83, for reading and writing alike.
TEST_F(DescFieldTest, FieldsTheKindLacks) {
  BaseDescriptor* ard = stmt->currentARD;
  BaseDescriptor* ipd = stmt->ipd;
  SQLLEN n = 0;
  EXPECT_EQ(ard->SQLGetDescFieldW(0, SQL_DESC_ROWS_PROCESSED_PTR, &n, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(descCodes(ard), "83");
  EXPECT_EQ(ipd->SQLGetDescFieldW(0, SQL_DESC_ARRAY_SIZE, &n, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(descCodes(ipd), "83");
  EXPECT_EQ(ard->SQLGetDescFieldW(0, 29999, &n, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(descCodes(ard), "83");
  EXPECT_EQ(setField(ipd, 0, SQL_DESC_BIND_TYPE, 8), SQL_ERROR);
  EXPECT_EQ(descCodes(ipd), "83");
  EXPECT_EQ(setField(ard, 1, SQL_DESC_NAME, 0), SQL_ERROR);
  EXPECT_EQ(descCodes(ard), "83");
  // The IRD takes only the two pointers.
  ASSERT_EQ(prepare("SELECT A FROM T"), SQL_SUCCESS);
  // The IRD has a count but does not let it be set, so this is 73, cannot be modified, and not 83.
  EXPECT_EQ(setField(stmt->ird, 0, SQL_DESC_COUNT, 2), SQL_ERROR);
  EXPECT_EQ(descCodes(stmt->ird), "73");
  SQLULEN rows = 0;
  EXPECT_EQ(setField(stmt->ird, 0, SQL_DESC_ROWS_PROCESSED_PTR, reinterpret_cast<SQLLEN>(&rows)), SQL_SUCCESS);
  EXPECT_EQ(stmt->ird->rowsProcessedPtr, &rows);
}

// One change of a type field: the record's state before, the field set, and the state expected
// after.
struct TypeRuleCase {
  const char* name;
  bool onIpd;
  int16_t type;  // the record's concise type before
  int16_t code;  // and its interval code
  SQLSMALLINT field;
  SQLSMALLINT value;
  int16_t wantType;
  int16_t wantCode;
  SQLLEN wantLength;  // the record starts with length 7, precision 5
  int16_t wantPrecision;
};

// A concise type is a base plus the code: 100 + 9 = 109 for intervals, 90 + 2 = 92 for datetimes.
// Setting the concise type splits it again, 110 into code 10. An interval code out of range, 20,
// is kept while the type becomes 101. On an integer the code is stored and the type stays. Setting
// a character type resets length to 1 and precision to 0; the other types leave 7 and 5 alone.
TEST_F(DescFieldTest, TypeConciseTypeAndIntervalCodeStayConsistent) {
  const TypeRuleCase cases[] = {
      {"TYPE interval with code 9", false, 0, 9, SQL_DESC_TYPE, SQL_INTERVAL, 109, 9, 7, 5},
      {"TYPE interval with a code out of range", true, 0, 20, SQL_DESC_TYPE, SQL_INTERVAL, 101, 20, 7, 5},
      {"TYPE datetime with code 2", true, 0, 2, SQL_DESC_TYPE, SQL_DATETIME, 92, 2, 7, 5},
      {"CONCISE_TYPE 110", false, 0, 0, SQL_DESC_CONCISE_TYPE, 110, 110, 10, 7, 5},
      {"CONCISE_TYPE 93", true, 0, 0, SQL_DESC_CONCISE_TYPE, 93, 93, 3, 7, 5},
      {"code 2 on a timestamp", false, 93, 3, SQL_DESC_DATETIME_INTERVAL_CODE, 2, 92, 2, 7, 5},
      {"code 4 on an interval", true, 101, 1, SQL_DESC_DATETIME_INTERVAL_CODE, 4, 104, 4, 7, 5},
      {"code on an integer", true, SQL_INTEGER, 0, SQL_DESC_DATETIME_INTERVAL_CODE, 3, SQL_INTEGER, 3, 7, 5},
      {"TYPE VARCHAR", false, 0, 0, SQL_DESC_TYPE, SQL_VARCHAR, SQL_VARCHAR, 0, 1, 0},
      {"TYPE WCHAR", true, 0, 0, SQL_DESC_TYPE, SQL_WCHAR, SQL_WCHAR, 0, 1, 0},
      {"TYPE INTEGER", false, 0, 0, SQL_DESC_TYPE, SQL_INTEGER, SQL_INTEGER, 0, 7, 5},
      {"TYPE graphic without the capability", true, 0, 0, SQL_DESC_TYPE, -95, -95, 0, 7, 5},
  };
  ASSERT_EQ(stmt->currentARD->setCount(1), 0);
  ASSERT_EQ(stmt->ipd->setCount(1), 0);
  for (const TypeRuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    BaseDescriptor* d = c.onIpd ? static_cast<BaseDescriptor*>(stmt->ipd) : stmt->currentARD;
    BaseRecord* r = d->record(1);
    // The cases share one record, so its whole starting state is written again before each.
    r->type = c.type;
    // An ARD record holds the type twice, and the two must agree before and after the change.
    if (!c.onIpd) static_cast<BaseAXDRecord*>(r)->appType = c.type;
    r->intervalCode = c.code;
    r->length = 7;
    r->precision = 5;
    ASSERT_EQ(setField(d, 1, c.field, c.value), SQL_SUCCESS);
    EXPECT_EQ(r->type, c.wantType);
    if (!c.onIpd) {
      EXPECT_EQ(static_cast<BaseAXDRecord*>(r)->appType, c.wantType);
    }
    EXPECT_EQ(r->intervalCode, c.wantCode);
    EXPECT_EQ(r->length, c.wantLength);
    EXPECT_EQ(r->precision, c.wantPrecision);
  }
}

// A statement on this list has had its bindings checked. Changing a field that affects conversion
// must take it off, so that it checks again.
TEST_F(DescFieldTest, ChangesInvalidateTheValidatedBindings) {
  BaseAXD* ard = stmt->currentARD;
  ASSERT_EQ(ard->addStmtBound(stmt), 0);
  // Nullability has no effect on how data is converted, so the list survives.
  ASSERT_EQ(setField(ard, 1, SQL_DESC_NULLABLE, 1), SQL_SUCCESS);
  EXPECT_TRUE(ard->isStmtBound(stmt));
  ASSERT_EQ(setField(ard, 1, SQL_DESC_OCTET_LENGTH, 12), SQL_SUCCESS);
  EXPECT_FALSE(ard->isStmtBound(stmt));
  // Entered again, because the length change above has just removed it.
  ASSERT_EQ(ard->addStmtBound(stmt), 0);
  ASSERT_EQ(setField(ard, 1, SQL_DESC_TYPE, SQL_C_LONG), SQL_SUCCESS);
  EXPECT_FALSE(ard->isStmtBound(stmt));
}

TEST_F(DescFieldTest, VerboseTypeOfAnIntervalIs10) {
  ASSERT_EQ(stmt->ipd->setCount(1), 0);
  // SQL_INTERVAL_MONTH is 102; it is reported as the verbose type 10 with subcode 2, and unchanged
  // as the concise type.
  ASSERT_EQ(setField(stmt->ipd, 1, SQL_DESC_CONCISE_TYPE, SQL_INTERVAL_MONTH), SQL_SUCCESS);
  EXPECT_EQ(smallField(stmt->ipd, 1, SQL_DESC_TYPE), SQL_INTERVAL);
  EXPECT_EQ(smallField(stmt->ipd, 1, SQL_DESC_CONCISE_TYPE), SQL_INTERVAL_MONTH);
  SQLSMALLINT type = 0, subType = 0;
  // SQLGetDescRecW returns the verbose type and the subcode apart, consistent with the single
  // fields.
  ASSERT_EQ(stmt->ipd->SQLGetDescRecW(1, nullptr, 0, nullptr, &type, &subType, nullptr, nullptr, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(type, SQL_INTERVAL);
  EXPECT_EQ(subType, 2);
}

TEST_F(DescFieldTest, DataPointerOfAnIpdRecordIsOnlyChecked) {
  ASSERT_EQ(stmt->ipd->setCount(1), 0);
  BaseRecord* r = stmt->ipd->record(1);
  char data[4];
  // The record has no type yet, so the consistency check fails with 78.
  EXPECT_EQ(setField(stmt->ipd, 1, SQL_DESC_DATA_PTR, reinterpret_cast<SQLLEN>(data)), SQL_ERROR);
  EXPECT_EQ(descCodes(stmt->ipd), "78");
  EXPECT_EQ(r->dataPtr, nullptr);
  r->type = SQL_INTEGER;
  // With a consistent type the same call succeeds, but the address is still not stored. An IPD has
  // no data of its own.
  EXPECT_EQ(setField(stmt->ipd, 1, SQL_DESC_DATA_PTR, reinterpret_cast<SQLLEN>(data)), SQL_SUCCESS);
  EXPECT_EQ(r->dataPtr, nullptr);
}

TEST_F(DescFieldTest, IrdFieldsNeedAPreparedStatement) {
  column("A", SQL_INTEGER);
  SQLSMALLINT v = 0;
  // Before preparing there are no columns to report, so even the count is refused.
  EXPECT_EQ(stmt->ird->SQLGetDescFieldW(0, SQL_DESC_COUNT, &v, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(descCodes(stmt->ird), "64");
  EXPECT_EQ(stmt->ird->SQLGetDescRecW(1, nullptr, 0, nullptr, &v, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQL_ERROR);
  EXPECT_EQ(descCodes(stmt->ird), "64");
  ASSERT_EQ(prepare("SELECT A FROM T"), SQL_SUCCESS);
  EXPECT_EQ(smallField(stmt->ird, 0, SQL_DESC_COUNT), 1);
  // The driver has been asked to describe the result once, and not again for each field read.
  EXPECT_EQ(testDriverControl.statement.result.describeCalls, 1);
  SQLLEN n = 0;
  // A field outside the ODBC set reaches the driver, which answers this one with 1001. 29999 is
  // unknown to it too and ends as 83.
  ASSERT_EQ(stmt->ird->SQLGetDescFieldW(1, TD_DRIVER_ATTRIBUTE, &n, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(n, 1001);
  EXPECT_EQ(stmt->ird->SQLGetDescFieldW(1, 29999, &n, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(descCodes(stmt->ird), "83");
}

// Four cases: a base name alone, a label alone, both with different texts, and neither.
TEST_F(DescFieldTest, NamesOfIrdColumns) {
  TestDriverColumn& a = column("", SQL_INTEGER);
  snprintf(a.baseName, sizeof a.baseName, "BASE");
  column("NAMED", SQL_INTEGER);
  TestDriverColumn& both = column("LABELLED", SQL_INTEGER);
  snprintf(both.baseName, sizeof both.baseName, "ORIGIN");
  column("", SQL_INTEGER);
  ASSERT_EQ(prepare("SELECT 1 FROM T"), SQL_SUCCESS);
  auto name = [&](SQLSMALLINT rec) {
    SQLWCHAR text[16];
    SQLINTEGER length = -1;
    EXPECT_EQ(stmt->ird->SQLGetDescFieldW(rec, SQL_DESC_NAME, text, sizeof text, &length), SQL_SUCCESS);
    // SQLGetDescFieldW counts a name in bytes, two a unit, while SQLGetDescRecW below counts in
    // units and needs no division.
    return ascii(text, static_cast<size_t>(length / 2));
  };
  auto recName = [&](SQLSMALLINT rec) {
    SQLWCHAR text[16];
    SQLSMALLINT length = -1;
    EXPECT_EQ(stmt->ird->SQLGetDescRecW(rec, text, 16, &length, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              SQL_SUCCESS);
    return ascii(text, static_cast<size_t>(length));
  };
  // Without a label the base column's name is used.
  EXPECT_EQ(name(1), "BASE");
  EXPECT_EQ(name(3), "LABELLED");
  // With both present the two calls differ: the NAME field gives the label, SQLGetDescRecW the
  // base name.
  EXPECT_EQ(recName(3), "ORIGIN");
  EXPECT_EQ(name(4), "");
  EXPECT_EQ(smallField(stmt->ird, 4, SQL_DESC_UNNAMED), SQL_UNNAMED);
  // Falling back to the base name is enough to count as named.
  EXPECT_EQ(smallField(stmt->ird, 1, SQL_DESC_UNNAMED), SQL_NAMED);
  // Under this workaround the NAME field makes up a name from the column number, here C4.
  // SQLGetDescRecW stays empty.
  conn->workarounds |= 0x40;
  EXPECT_EQ(name(4), "C4");
  EXPECT_EQ(recName(4), "");
}

TEST_F(DescFieldTest, UnnamedThirdColumnIsC3UnderTheWorkaround) {
  column("A", SQL_INTEGER);
  column("B", SQL_INTEGER);
  column("", SQL_INTEGER);
  ASSERT_EQ(prepare("SELECT A, B, 1 FROM T"), SQL_SUCCESS);
  // Filled beforehand so that the terminator of an empty name can be seen to be written.
  SQLWCHAR text[8] = {'x', 'x'};
  SQLINTEGER length = -1;
  ASSERT_EQ(stmt->ird->SQLGetDescFieldW(3, SQL_DESC_NAME, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(text[0], 0);
  conn->workarounds |= 0x40;
  ASSERT_EQ(stmt->ird->SQLGetDescFieldW(3, SQL_DESC_NAME, text, sizeof text, &length), SQL_SUCCESS);
  // Two units of two bytes; the terminator is not counted but is present, as the next check shows.
  EXPECT_EQ(length, 4);
  EXPECT_EQ(ascii(text, 3), std::string("C3") + '\0');
}

// A text field cut by the buffer is cut to whole units and warned of
// (01004), so that the caller can ask again with the length it was given.
TEST_F(DescFieldTest, TextFieldsAreCutByBytesWithAWarning) {
  column("ABCDEF", SQL_INTEGER);
  ASSERT_EQ(prepare("SELECT ABCDEF FROM T"), SQL_SUCCESS);
  // The six units need 12 bytes and the terminator 2, so 14 is the first length that fits. An odd
  // length loses its last byte: 13 holds six units, five letters and the terminator, and 7 holds
  // three, thus AB.
  struct {
    SQLINTEGER bufferLength;
    const char* copied;
    SQLRETURN rc;
  } cases[] = {{14, "ABCDEF", SQL_SUCCESS},         {13, "ABCDE", SQL_SUCCESS_WITH_INFO},
               {12, "ABCDE", SQL_SUCCESS_WITH_INFO}, {7, "AB", SQL_SUCCESS_WITH_INFO},
               {2, "", SQL_SUCCESS_WITH_INFO}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bufferLength);
    SQLWCHAR text[8];
    // A pattern no letter has, so writes beyond the terminator can be seen.
    for (SQLWCHAR& u : text) u = 0xAAAA;
    SQLINTEGER length = -1;
    ASSERT_EQ(stmt->ird->SQLGetDescFieldW(1, SQL_DESC_NAME, text, c.bufferLength, &length), c.rc);
    EXPECT_EQ(recordStates(stmt->ird->errorList), c.rc == SQL_SUCCESS ? "" : "01004w");
    // The full length is reported even when the text is cut; a caller needs two bytes more than
    // this for the terminator.
    EXPECT_EQ(length, 12);
    size_t n = strlen(c.copied);
    EXPECT_EQ(ascii(text, n), c.copied);
    EXPECT_EQ(text[n], 0);
    // The unit behind the terminator is untouched. The longest text has six units, so index 7 is
    // still inside the buffer.
    EXPECT_EQ(text[n + 1], 0xAAAA);
  }
  // No room at all is a cut too; only the length is no cut.
  SQLWCHAR untouched = 0xAAAA;
  SQLINTEGER length = -1;
  EXPECT_EQ(stmt->ird->SQLGetDescFieldW(1, SQL_DESC_NAME, &untouched, 0, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(untouched, 0xAAAA);
  // A null buffer asks for the length alone and therefore gives no warning.
  EXPECT_EQ(stmt->ird->SQLGetDescFieldW(1, SQL_DESC_NAME, nullptr, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 12);
  // SQLGetDescRecW's name likewise.
  SQLWCHAR text[8] = {};
  SQLSMALLINT units = 0;
  // The room is given in units here, not bytes: 4 holds three letters and the terminator.
  EXPECT_EQ(stmt->ird->SQLGetDescRecW(1, text, 4, &units, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(recordStates(stmt->ird->errorList), "01004w");
  EXPECT_EQ(units, 6);
  EXPECT_EQ(ascii(text, 4), std::string("ABC") + '\0');
  // Six letters and the terminator fit exactly, without a warning.
  EXPECT_EQ(stmt->ird->SQLGetDescRecW(1, text, 7, &units, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQL_SUCCESS);
}

// The application's length of a name is in bytes; the copy never reads
// past the text it gives.
TEST_F(DescFieldTest, NameLengthCountsBytes) {
  ASSERT_EQ(stmt->ipd->setCount(1), 0);
  BaseRecord* r = stmt->ipd->record(1);
  // Exactly the text, no terminator behind it.
  std::unique_ptr<SQLWCHAR[]> text(new SQLWCHAR[3]{'A', 'B', 'C'});
  // Six bytes are three units. The stored copy gets a terminator although the source has none.
  ASSERT_EQ(stmt->ipd->SQLSetDescFieldW(1, SQL_DESC_NAME, text.get(), 6), SQL_SUCCESS);
  ASSERT_NE(r->name, nullptr);
  EXPECT_EQ(ascii(r->name, 4), std::string("ABC") + '\0');
  // Five bytes would split a unit. The call is refused and the old name stays.
  EXPECT_EQ(stmt->ipd->SQLSetDescFieldW(1, SQL_DESC_NAME, text.get(), 5), SQL_ERROR);
  EXPECT_EQ(descCodes(stmt->ipd), "82");
  EXPECT_EQ(ascii(r->name, 3), "ABC");
  // With SQL_NTS the copy ends at the first zero, so the Z behind it must not appear.
  const SQLWCHAR terminated[] = {'X', 'Y', 0, 'Z'};
  ASSERT_EQ(stmt->ipd->SQLSetDescFieldW(1, SQL_DESC_NAME, const_cast<SQLWCHAR*>(terminated), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(ascii(r->name, 3), std::string("XY") + '\0');
  // SQL_NTS needs a text to measure, so a null pointer is an error; the reading below shows that
  // XY survived it.
  EXPECT_EQ(stmt->ipd->SQLSetDescFieldW(1, SQL_DESC_NAME, nullptr, SQL_NTS), SQL_ERROR);
  EXPECT_EQ(descCodes(stmt->ipd), "19");
  SQLWCHAR out[8];
  SQLINTEGER length = 0;
  ASSERT_EQ(stmt->ipd->SQLGetDescFieldW(1, SQL_DESC_NAME, out, sizeof out, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(ascii(out, 2), "XY");
}

TEST_F(DescFieldTest, SetDescRecDerivesTheConciseType) {
  // Verbose type 9 with subcode 2 is stored as the concise type 92. Record 2 is created by the
  // call, without a count set first. The length of 6 goes to octetLength and the precision of 8 to
  // paramPrecision.
  ASSERT_EQ(stmt->ipd->SQLSetDescRec(2, SQL_DATETIME, SQL_CODE_TIME, 6, 8, 0, nullptr, nullptr, nullptr), SQL_SUCCESS);
  const auto* p = static_cast<const BaseIPDRecord*>(stmt->ipd->record(2));
  EXPECT_EQ(p->type, SQL_TYPE_TIME);
  EXPECT_EQ(p->intervalCode, SQL_CODE_TIME);
  EXPECT_EQ(p->octetLength, 6);
  EXPECT_EQ(p->paramPrecision, 8);
  SQLLEN ind = 0;
  char data[8];
  BaseAXD* ard = stmt->currentARD;
  // One variable may serve as both length and indicator.
  ASSERT_EQ(ard->SQLSetDescRec(1, SQL_VARCHAR, 0, 8, 0, 0, data, &ind, &ind), SQL_SUCCESS);
  EXPECT_EQ(ard->axdRecord(1)->appType, SQL_VARCHAR);
  EXPECT_EQ(ard->record(1)->dataPtr, data);
  SQLSMALLINT type = 0;
  SQLLEN length = 0;
  ASSERT_EQ(ard->SQLGetDescRecW(1, nullptr, 0, nullptr, &type, nullptr, &length, nullptr, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(type, SQL_VARCHAR);
  // The length read back is the octet length given above.
  EXPECT_EQ(length, 8);
  // Record 0 has no column or parameter to describe and is refused.
  EXPECT_EQ(stmt->implicitAPD->SQLSetDescRec(0, SQL_INTEGER, 0, 4, 0, 0, data, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(descCodes(stmt->implicitAPD), "19");
  EXPECT_EQ(stmt->ird->SQLSetDescRec(1, SQL_INTEGER, 0, 4, 0, 0, data, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(descCodes(stmt->ird), "73");
  // Past the last record this call fails with 19 here, where SQLGetDescFieldW returned
  // SQL_NO_DATA.
  EXPECT_EQ(ard->SQLGetDescRecW(9, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQL_ERROR);
  EXPECT_EQ(descCodes(ard), "19");
}

struct DisplayCase {
  const char* name;
  int16_t type;
  int64_t length;
  int16_t precision;
  int16_t scale;
  int32_t intervalPrecision;
  uint32_t flags;
  SQLLEN size;
};

// Sizes are characters needed as text. DECIMAL(10,2) needs ten digits, a point and a sign: 12, or
// 11 without the sign. DECIMAL(5,-3) needs five digits, three zeros and a sign: 9. Binary data
// takes two hex digits a byte, so 1000 gives 2000, while 2000000000 would give 4000000000 and is
// held at 2147483647.
TEST_F(DescFieldTest, DisplaySizes) {
  // A fraction adds a point and its digits: TIMESTAMP 19 + 1 + 3 = 23, TIME 8 + 1 + 2 = 11. DAY TO
  // SECOND(2,6) is two day digits, nine characters for the time with its blank, and seven for the
  // fraction: 18. With scale 0 the point goes too, leaving 11.
  const DisplayCase cases[] = {
      {"signed DECIMAL(10,2)", SQL_DECIMAL, 0, 10, 2, 0, 0, 12},
      {"DECIMAL(10,2) without sign position", SQL_DECIMAL, 0, 10, 2, 0, BaseRecord::FlagNoSign, 11},
      {"DECIMAL(5,-3)", SQL_DECIMAL, 0, 5, -3, 0, 0, 9},
      {"unsigned INTEGER", SQL_INTEGER, 0, 10, 0, 0, BaseRecord::FlagUnsigned, 10},
      {"INTEGER", SQL_INTEGER, 0, 10, 0, 0, 0, 11},
      {"TINYINT", SQL_TINYINT, 0, 3, 0, 0, 0, 4},
      {"VARBINARY(2000000000)", SQL_VARBINARY, 2000000000, 0, 0, 0, 0, 2147483647},
      {"VARBINARY(1000)", SQL_VARBINARY, 1000, 0, 0, 0, 0, 2000},
      {"TIMESTAMP scale 3", SQL_TYPE_TIMESTAMP, 0, 23, 3, 0, 0, 23},
      {"TIMESTAMP scale 0", SQL_TYPE_TIMESTAMP, 0, 19, 0, 0, 0, 19},
      {"TIME scale 2", SQL_TYPE_TIME, 0, 0, 2, 0, 0, 11},
      {"INTERVAL DAY TO SECOND(2,6)", SQL_INTERVAL_DAY_TO_SECOND, 0, 0, 6, 2, 0, 18},
      {"INTERVAL DAY TO SECOND(2,0)", SQL_INTERVAL_DAY_TO_SECOND, 0, 0, 0, 2, 0, 11},
      {"INTERVAL MINUTE TO SECOND(2,3)", SQL_INTERVAL_MINUTE_TO_SECOND, 0, 0, 3, 2, 0, 9},
      {"INTERVAL YEAR(4)", SQL_INTERVAL_YEAR, 0, 0, 0, 4, 0, 4},
      {"WVARCHAR(40)", SQL_WVARCHAR, 40, 0, 0, 0, 0, 40},
      {"DOUBLE", SQL_DOUBLE, 0, 15, 0, 0, 0, 22},
  };
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Lets the next column take the first place again, so each case describes a result of one
    // column.
    testDriverControl.statement.result.count = 0;
    TestDriverColumn& col = column("X", c.type, c.length, c.precision, c.scale);
    col.intervalPrecision = c.intervalPrecision;
    col.flags = c.flags;
    // Drops the previous case's description before the new column is prepared.
    stmt->deleteFields();
    ASSERT_EQ(prepare("SELECT X FROM T"), SQL_SUCCESS);
    SQLLEN n = -1;
    ASSERT_EQ(stmt->ird->SQLGetDescFieldW(1, SQL_DESC_DISPLAY_SIZE, &n, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(n, c.size);
    // The record's own method must agree with the field read through the ODBC call.
    EXPECT_EQ(static_cast<const BaseIRDRecord*>(stmt->ird->record(1))->getDisplaySize(), c.size);
  }
}

// Reads one output into storage filled with 0xAA: exactly width bytes
// change, and they hold expected.
template <typename Read>
void expectWidth(Read read, size_t width, int64_t expected) {
  // Twice the widest output, so a write that is too wide stays inside the array and is found.
  unsigned char storage[16];
  memset(storage, 0xAA, sizeof storage);
  // The caller's function makes the ODBC call with this address as its output.
  read(static_cast<void*>(storage));
  int64_t value = 0;
  // Copies the low bytes into a cleared 64-bit value, which relies on little-endian order. If the
  // call wrote fewer bytes than width, some 0xAA remains and the value is wrong.
  memcpy(&value, storage, width);
  // Restores the sign of a narrow negative: two bytes FF 9D read as 65437, minus 65536 is -99. At
  // width 8 the value is complete, and shifting by 64 would be undefined.
  if (width < 8 && (value >> (width * 8 - 1)) & 1) value -= int64_t(1) << (width * 8);
  EXPECT_EQ(value, expected);
  for (size_t i = width; i < sizeof storage; i++) EXPECT_EQ(storage[i], 0xAA) << "byte " << i;
}

// One numeric or pointer field with the bytes it must fill and the value they must hold.
struct WidthCase {
  const char* name;
  int descriptor;  // 0 the ARD, 1 the IRD
  SQLSMALLINT rec;
  SQLSMALLINT field;
  size_t width;
  int64_t expected;
};

TEST_F(DescFieldTest, WidthsOfNumericAndPointerFields) {
  TestDriverColumn& dec = column("D", SQL_DECIMAL, 12, 10, 2);
  dec.flags = BaseRecord::FlagAutoUnique | BaseRecord::FlagCaseSensitive;
  // Read back below through the driver's field 1902.
  dec.driverFlag = 1;
  column("C", SQL_CHAR, 20);
  ASSERT_EQ(prepare("SELECT D, C FROM T"), SQL_SUCCESS);
  // Static, so that the addresses given to the descriptors stay valid when the fixture is torn
  // down after the test.
  static char data[16];
  static SQLLEN ind, offset;
  static SQLUSMALLINT statuses[4];
  static SQLULEN rows;
  // The buffer size becomes OCTET_LENGTH 16, and the single length argument is stored as both the
  // length and the indicator pointer.
  ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_CHAR, data, sizeof data, &ind), SQL_SUCCESS);
  // The header pointers are set directly, so the table tests reading alone.
  stmt->currentARD->bindOffsetPtr = &offset;
  stmt->currentARD->arrayStatusPtr = statuses;
  stmt->ird->rowsProcessedPtr = &rows;
  // Brings addresses to the integer type of the table, so that pointers and numbers share one
  // comparison.
  auto address = [](const void* p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); };
  const WidthCase cases[] = {
      {"ARRAY_SIZE", 0, 0, SQL_DESC_ARRAY_SIZE, 8, 1},
      {"ARRAY_STATUS_PTR", 0, 0, SQL_DESC_ARRAY_STATUS_PTR, 8, address(statuses)},
      {"BIND_OFFSET_PTR", 0, 0, SQL_DESC_BIND_OFFSET_PTR, 8, address(&offset)},
      {"BIND_TYPE", 0, 0, SQL_DESC_BIND_TYPE, 4, 0},
      {"COUNT", 0, 0, SQL_DESC_COUNT, 2, 1},
      {"OCTET_LENGTH", 0, 1, SQL_DESC_OCTET_LENGTH, 8, 16},
      {"OCTET_LENGTH_PTR", 0, 1, SQL_DESC_OCTET_LENGTH_PTR, 8, address(&ind)},
      {"INDICATOR_PTR", 0, 1, SQL_DESC_INDICATOR_PTR, 8, address(&ind)},
      {"DATA_PTR", 0, 1, SQL_DESC_DATA_PTR, 8, address(data)},
      {"DATETIME_INTERVAL_PRECISION", 0, 1, SQL_DESC_DATETIME_INTERVAL_PRECISION, 4, 2},
      {"TYPE", 0, 1, SQL_DESC_TYPE, 2, SQL_C_CHAR},
      {"ROWS_PROCESSED_PTR", 1, 0, SQL_DESC_ROWS_PROCESSED_PTR, 8, address(&rows)},
      {"DISPLAY_SIZE", 1, 1, SQL_DESC_DISPLAY_SIZE, 8, 12},
      {"AUTO_UNIQUE_VALUE", 1, 1, SQL_DESC_AUTO_UNIQUE_VALUE, 4, SQL_TRUE},
      {"CASE_SENSITIVE", 1, 1, SQL_DESC_CASE_SENSITIVE, 4, SQL_TRUE},
      {"NUM_PREC_RADIX", 1, 1, SQL_DESC_NUM_PREC_RADIX, 4, 10},
      {"LENGTH", 1, 2, SQL_DESC_LENGTH, 8, 20},
      {"OCTET_LENGTH of the IRD", 1, 2, SQL_DESC_OCTET_LENGTH, 8, 20},
      {"1902", 1, 1, 1902, 2, 1},
      {"SCALE", 1, 1, SQL_DESC_SCALE, 2, 2},
  };
  for (const WidthCase& c : cases) {
    SCOPED_TRACE(c.name);
    BaseDescriptor* d = c.descriptor ? static_cast<BaseDescriptor*>(stmt->ird) : stmt->currentARD;
    // The buffer length of 16 is passed throughout, yet the field alone must decide how many bytes
    // are written.
    expectWidth([&](void* out) { EXPECT_EQ(d->SQLGetDescFieldW(c.rec, c.field, out, 16, nullptr), SQL_SUCCESS); },
                c.width, c.expected);
  }
  // The length of a text field is an SQLINTEGER.
  SQLWCHAR text[8];
  // The name D is one unit, so its length is 2 bytes, held in four.
  expectWidth([&](void* out) {
    EXPECT_EQ(stmt->ird->SQLGetDescFieldW(1, SQL_DESC_NAME, text, sizeof text, static_cast<SQLINTEGER*>(out)),
              SQL_SUCCESS);
  }, 4, 2);
  // SQLGetDescRecW gives the length of CHAR(20) as an SQLLEN, eight bytes wide.
  expectWidth([&](void* out) {
    EXPECT_EQ(stmt->ird->SQLGetDescRecW(2, nullptr, 0, nullptr, nullptr, nullptr, static_cast<SQLLEN*>(out), nullptr,
                                        nullptr, nullptr),
              SQL_SUCCESS);
  }, 8, 20);
  // The same display size of 12 as in the table, here through the statement's column attributes.
  expectWidth([&](void* out) {
    EXPECT_EQ(stmt->SQLColAttributeW(1, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, static_cast<SQLLEN*>(out)),
              SQL_SUCCESS);
  }, 8, 12);
  // The column attribute call reports the length of a text as an SQLSMALLINT, not the SQLINTEGER
  // of the descriptor call. Writing four bytes here would damage the caller's next variable.
  expectWidth([&](void* out) {
    EXPECT_EQ(stmt->SQLColAttributeW(1, SQL_DESC_NAME, text, sizeof text, static_cast<SQLSMALLINT*>(out), nullptr),
              SQL_SUCCESS);
  }, 2, 2);
  // The column size is an SQLULEN, so the full eight bytes must be written, not just the lower
  // four.
  expectWidth([&](void* out) {
    EXPECT_EQ(stmt->SQLDescribeColW(2, nullptr, 0, nullptr, nullptr, static_cast<SQLULEN*>(out), nullptr, nullptr),
              SQL_SUCCESS);
  }, 8, 20);
}

}  // namespace
