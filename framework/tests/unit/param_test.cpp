// Binding and describing parameters: what SQLBindParameter writes into the
// APD and IPD records and refuses, the checks of validateParam, the
// numbering of parameters around a return value and positioned keys, and
// SQLDescribeParam.
#include <memory>
#include <string>

#include "basecvtc.h"
#include "paramfixture.h"

namespace {

// Drives a scripted statement's parameter calls and reads the outcome straight from its descriptor
// records, flags and error list. Capabilities and workaround bits go onto the connection before a
// bind, because they decide whether it is refused, adjusted or accepted. An input's size is
// checked at execution but an output's at the bind, which lets the binding table see both results
// from one call. The numbering tests compare record addresses to show which record a parameter
// number leads to, and the describe tests load the driver's answers into testDriverControl before
// they prepare.
const uint32_t kZeroSizeDefault = 0x100000;     // WORKAROUNDS
// In the table below this bit turns a size of -1 into 2000, and the one above turns a size of 0
// into 256.
const uint32_t kUnknownSizeDefault = 0x200000;  // WORKAROUNDS

class ParamTest : public ScriptedStmtTest {
 protected:
  TestStatement* statement() { return scripted(); }
  // The bar after each text keeps a searched fragment from matching across the seam of two
  // records.
  static std::string texts(const ZuErrorList& list) {
    std::string out;
    for (ZUSIZE_T i = 0; i < list.getCount(); i++) out += narrow(list.errorAt(i)->getErrorTextW()) + "|";
    return out;
  }
};

// One binding, then (validate) the check an execution would run.
struct BindCase {
  const char* name;
  // Added to the capabilities the connection already has, whereas workarounds replaces the whole
  // set.
  uint64_t caps;
  uint32_t workarounds;
  bool odbc2;
  uint16_t param;
  // Used only when validate is false; otherwise the row is bound as input/output.
  int16_t io;
  int16_t cType;
  int16_t sqlType;
  SQLULEN size;
  int16_t digits;
  SQLLEN bufferLength;
  bool validate;
  SQLRETURN rc;
  const char* errors;   // ODBC numbers of bind and check
  const char* text;     // part of a diagnostic's text ("" none)
  int16_t type;         // the IPD afterwards (when rc succeeded)
  // 4 for INTEGER and the declared size for VARCHAR, but 0 for timestamps and numerics, whose size
  // shows in precision.
  SQLLEN length;
  int16_t precision;
  // For a timestamp, the digits of the fraction, or -2 when the size stops at the minutes.
  int16_t scale;
  // A fixed-size C type gets its own size whatever bufferLength says: 99 becomes 16 for the
  // timestamp structure, 64 becomes 2 for a short, and 4 becomes 19 for a numeric. Character data
  // keeps the length passed.
  SQLLEN octetLength;   // of the APD
};

class BindTable : public ParamTest, public ::testing::WithParamInterface<BindCase> {};

TEST_P(BindTable, RecordsAndRefusals) {
  const BindCase& k = GetParam();
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  // These settings must be in place before the bind, which acts on them. Workarounds are assigned
  // rather than added, so a row with 0 runs without any.
  s->connection->capabilities |= k.caps;
  s->connection->workarounds = k.workarounds;
  s->connection->env->odbc2Behaviour = k.odbc2 ? 1 : 0;
  char buffer[64] = {};
  SQLLEN indicator = 0;
  // An output binding is checked at once.
  if (k.validate) s->connection->capabilities |= capOutputParams;
  // An input would wait for execution to be checked. Binding it as input/output brings the check's
  // result into rc and the error list of this one call.
  const int16_t io = k.validate ? static_cast<int16_t>(SQL_PARAM_INPUT_OUTPUT) : k.io;
  SQLRETURN rc = s->SQLBindParameter(k.param, io, k.cType, k.sqlType, k.size, k.digits, buffer, k.bufferLength,
                                     &indicator);
  EXPECT_EQ(rc, k.rc) << recordStates(s->errorList);
  EXPECT_EQ(odbcNumbers(s->errorList), k.errors);
  if (*k.text) {
    EXPECT_NE(texts(s->errorList).find(k.text), std::string::npos) << texts(s->errorList);
  }
  // The record is compared only after a plain success, so the trailing zeros in the refused rows
  // are fillers and not expectations.
  if (rc != SQL_SUCCESS) return;
  const BaseIPDRecord* p = s->ipd->ipdRecord(k.param);
  EXPECT_EQ(p->type, k.type);
  EXPECT_EQ(p->length, k.length);
  EXPECT_EQ(p->precision, k.precision);
  EXPECT_EQ(p->scale, k.scale);
  EXPECT_EQ(s->currentAPD->axdRecord(k.param)->octetLength, k.octetLength);
}

// Timestamp sizes count characters: 19 reach the seconds, and a fraction adds a point and its
// digits. Size 25 with digits 0 thus gives scale 25 - 20 = 5, size 23 agrees with scale 3 but not
// with 2, and 20 is refused because it leaves a point without digits. INTEGER ignores the caller's
// size 0 and digits 3 and records length 4, precision 10 and scale 0.
const BindCase kBindCases[] = {
    {"OutputWithoutSupport", 0, 0, false, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, 4, false, SQL_ERROR,
     "95", "", 0, 0, 0, 0, 0},
    {"ReturnValueIsTheOneOutput", capReturnValue, 0, false, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, 4,
     false, SQL_SUCCESS, "", "", SQL_INTEGER, 4, 10, 0, 4},
    {"ReturnValueOnlyParameterOne", capReturnValue, 0, false, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, 4,
     false, SQL_ERROR, "95", "", 0, 0, 0, 0, 0},
    {"Timestamp23And3", 0, 0, false, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 23, 3, 30, true, SQL_SUCCESS,
     "", "", SQL_TYPE_TIMESTAMP, 0, 23, 3, 30},
    {"Timestamp23And2", 0, 0, false, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 23, 2, 30, true, SQL_ERROR,
     "78", "precision 23 and scale 2", 0, 0, 0, 0, 0},
    {"Timestamp16MinutesOnly", 0, 0, false, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 16, 0, 30, true,
     SQL_SUCCESS, "", "", SQL_TYPE_TIMESTAMP, 0, 16, -2, 30},
    {"Timestamp25Fraction5", 0, 0, false, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 25, 0, 30, true,
     SQL_SUCCESS, "", "", SQL_TYPE_TIMESTAMP, 0, 25, 5, 30},
    {"Timestamp20Refused", 0, 0, false, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 20, 0, 30, true,
     SQL_ERROR, "94", ": 20 is not", 0, 0, 0, 0, 0},
    {"TimestampStructLength", 0, 0, false, 1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, 99,
     true, SQL_SUCCESS, "", "", SQL_TYPE_TIMESTAMP, 0, 19, 0, 16},
    {"UnknownSizeWorkaround", 0, kUnknownSizeDefault, false, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
     static_cast<SQLULEN>(-1), 0, 30, true, SQL_SUCCESS, "", "", SQL_VARCHAR, 2000, 2000, 0, 30},
    {"ZeroSizeWorkaround", 0, kZeroSizeDefault, false, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, 0, 30, true,
     SQL_SUCCESS, "", "", SQL_VARCHAR, 256, 256, 0, 30},
    {"ZeroSizeRefused", 0, 0, false, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, 0, 30, true, SQL_ERROR, "94",
     "Parameter 1 has a precision or length of 0", 0, 0, 0, 0, 0},
    {"CNumericIsNineteenBytes", 0, 0, false, 1, SQL_PARAM_INPUT, SQL_C_NUMERIC, SQL_NUMERIC, 10, 2, 4, true,
     SQL_SUCCESS, "", "", SQL_NUMERIC, 0, 10, 2, 19},
    {"NegativeScaleRefused", 0, 0, false, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 10, -2, 30, true, SQL_ERROR,
     "78", "negative scale", 0, 0, 0, 0, 0},
    {"NegativeScaleAccepted", capNumericNegativeScale, 0, false, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 10, -2,
     30, true, SQL_SUCCESS, "", "", SQL_NUMERIC, 0, 10, -2, 30},
    {"Odbc2TimestampType", 0, 0, true, 1, SQL_PARAM_INPUT, SQL_C_TIMESTAMP, SQL_TIMESTAMP, 19, 0, 16, true,
     SQL_SUCCESS, "", "", SQL_TYPE_TIMESTAMP, 0, 19, 0, 16},
    // ODBC 3 applications built with the ODBC 3 headers pass the older codes.
    {"Odbc3AppWithTheOlderTimestampCodes", 0, 0, false, 1, SQL_PARAM_INPUT, SQL_C_TIMESTAMP, SQL_TIMESTAMP, 26, 6, 16,
     true, SQL_SUCCESS, "", "", SQL_TYPE_TIMESTAMP, 0, 26, 6, 16},
    {"IntegerImpliedSizes", 0, 0, false, 1, SQL_PARAM_INPUT, SQL_C_SSHORT, SQL_INTEGER, 0, 3, 64, true, SQL_SUCCESS,
     "", "", SQL_INTEGER, 4, 10, 0, 2},
    {"GuidNeedsSixteen", 0, 0, false, 1, SQL_PARAM_INPUT, SQL_C_GUID, SQL_GUID, 36, 0, 16, true, SQL_ERROR, "78", "",
     0, 0, 0, 0, 0},
    {"BadConversion", 0, 0, false, 1, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_INTEGER, 0, 0, 6, true, SQL_ERROR, "17",
     "", 0, 0, 0, 0, 0},
};
// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BindTable, ::testing::ValuesIn(kBindCases),
                         [](const ::testing::TestParamInfo<BindCase>& i) { return std::string(i.param.name); });

TEST_F(ParamTest, OutputTextNeedsABuffer) {
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  // Without this capability a plain output is refused with 95, as the table shows, and the missing
  // buffer would never be reported.
  s->connection->capabilities |= capOutputParams;
  SQLLEN n = 0;
  // SQL_C_DEFAULT for a VARCHAR means character data, whose length varies, so a null buffer is
  // refused at the bind.
  EXPECT_EQ(s->SQLBindParameter(1, SQL_PARAM_OUTPUT, SQL_C_DEFAULT, SQL_VARCHAR, 10, 0, nullptr, 10, &n), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "66");
  // Fixed-size data needs no buffer length, so no buffer is asked for.
  EXPECT_EQ(s->SQLBindParameter(1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, nullptr, 4, &n), SQL_SUCCESS);
}

// No output capability is set here. The record keeps what the application asked for in
// reportedParamType, while boundParamType falls back to input.
TEST_F(ParamTest, EmulatedInputOutputIsBoundAsInput) {
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  int32_t value = 5;
  SQLLEN indicator = 4;
  ASSERT_EQ(s->SQLBindParameter(1, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 4, &indicator),
            SQL_SUCCESS);
  const BaseIPDRecord* p = s->ipd->ipdRecord(1);
  EXPECT_EQ(p->reportedParamType, SQL_PARAM_INPUT_OUTPUT);
  EXPECT_EQ(p->boundParamType, SQL_PARAM_INPUT);
  EXPECT_TRUE(s->stmtFlags & BaseStatement::AllOutputsNull);
  // A buffer length of -1 makes any parameter an input one.
  ASSERT_EQ(s->SQLBindParameter(2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, -1, &indicator),
            SQL_SUCCESS);
  EXPECT_EQ(s->ipd->ipdRecord(2)->boundParamType, SQL_PARAM_INPUT);
  // SQLBindParameter has a single length-or-indicator argument, and it fills both pointers of the
  // APD record.
  EXPECT_EQ(s->currentAPD->axdRecord(2)->indicatorPtr, &indicator);
  EXPECT_EQ(s->currentAPD->axdRecord(2)->octetLengthPtr, &indicator);
}

TEST_F(ParamTest, LongValueCutToTheLiteralLimit) {
  // Appended before the statement is made, so the limit of 100 is there whenever the framework
  // asks for it.
  testDriverControl.connect.info[testDriverControl.connect.infoCount++] =
      TestDriverInfo{SQL_MAX_CHAR_LITERAL_LEN, BASE_INFO_U32, 100, ""};
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  s->connection->capabilities |= capOutputParams;
  char text[8] = "x";
  SQLLEN n = 1;
  // Input/output with the capability set is checked within the bind, so the cut from 5000 to 100
  // is reported here, as a warning and not a refusal.
  ASSERT_EQ(s->SQLBindParameter(1, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 5000, 0, text, 8, &n),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(s->ipd->ipdRecord(1)->length, 100);
  EXPECT_EQ(odbcNumbers(s->errorList), "2");
  EXPECT_NE(texts(s->errorList).find("parameter 1 is longer"), std::string::npos) << texts(s->errorList);
  // Validated once: a second check changes nothing and posts nothing.
  s->errorList.clear();
  EXPECT_EQ(s->validateParam(1, 0), 0);
  EXPECT_EQ(s->errorList.getCount(), 0u);
}

TEST_F(ParamTest, ExecutionValidatesInputsOnceAndNullNeedsNoLength) {
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(prepare(s, "INSERT INTO t VALUES (?)"), SQL_SUCCESS);
  char text[8] = "abc";
  SQLLEN n = SQL_NULL_DATA;
  // Size 0 passes at the bind because an input is not checked until execution, and there the NULL
  // indicator excuses it.
  ASSERT_EQ(s->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, 0, text, 8, &n), SQL_SUCCESS);
  EXPECT_EQ(s->SQLExecute(), SQL_SUCCESS) << recordStates(s->errorList);
  // Rebound: validated again, and a value now needs its length.
  ASSERT_EQ(s->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, 0, text, 8, &n), SQL_SUCCESS);
  // The bind kept the address of n, not its value, so this change reaches the next execution. The
  // parameter is now a three-byte value with a declared size of 0, which is refused with 94.
  n = 3;
  EXPECT_EQ(s->SQLExecute(), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "94");
}

TEST_F(ParamTest, NumParamsCountsTheReturnValue) {
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(prepare(s, "{? = call p(?,?)}"), SQL_SUCCESS) << recordStates(s->errorList);
  SQLSMALLINT count = -1;
  EXPECT_EQ(s->SQLNumParams(&count), SQL_SUCCESS);
  // The marker for the return value counts as well: 1 + 2 = 3.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(s->SQLNumParams(nullptr), SQL_SUCCESS);
}

TEST_F(ParamTest, NumberingAroundAReturnValue) {
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(prepare(s, "{? = call p(?,?)}"), SQL_SUCCESS) << recordStates(s->errorList);
  ASSERT_TRUE(s->stmtFlags & BaseStatement::ReturnValueCall);
  // Nothing is bound in this test, so the record arrays are made by hand before the lookups below.
  ASSERT_EQ(s->allocArrays(3, 4), 0);
  ASSERT_EQ(s->allocDescribeParamArrays(3), 0);
  // getNumParams leaves out the return value and getActualNumParams includes it. In the same way
  // getParam(n) leads to record n + 1, while getActualParam(n) leads to record n.
  EXPECT_EQ(s->getNumParams(), 2);
  EXPECT_EQ(s->getActualNumParams(), 3);
  EXPECT_EQ(s->getParam(1), s->ipd->ipdRecord(2));
  EXPECT_EQ(s->getParam(2), s->ipd->ipdRecord(3));
  EXPECT_EQ(s->getActualParam(1), s->ipd->ipdRecord(1));
  // The described records are shifted by one as well, in a descriptor of their own.
  EXPECT_EQ(s->getDescribeParam(1), s->describeParamIPD->ipdRecord(2));
}

TEST_F(ParamTest, NumberingOfPositionedKeys) {
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  // The cursor it names, on a driver that runs positioned updates itself.
  s->connection->capabilities |= capNativePosUpdate;
  BaseStatement* cursor = nullptr;
  ASSERT_EQ(testDriverAllocScripted(s->connection, &cursor), SQL_SUCCESS);
  // Frees the cursor statement even when an ASSERT below returns early.
  std::unique_ptr<BaseStatement, SQLRETURN (*)(BaseStatement*)> freed(cursor, testDriverFreeStatement);
  std::u16string name = u"c1";
  ASSERT_EQ(cursor->SQLSetCursorNameW(reinterpret_cast<const SQLWCHAR*>(name.c_str()), SQL_NTS), SQL_SUCCESS);
  cursor->stmtFlags |= BaseStatement::ForUpdate;
  ASSERT_EQ(prepare(s, "UPDATE t SET a = ? WHERE CURRENT OF c1"), SQL_SUCCESS) << recordStates(s->errorList);
  ASSERT_EQ(s->parameterMarkers, 1);
  BaseCofC keys(s->connection);
  ASSERT_EQ(keys.setCount(1), 0);
  // A count of 1 yields two records here, and the numbers expected below rest on that.
  ASSERT_EQ(keys.getRecordCount(), 2);
  // The statement outlives this local object, so the pointer must be reset before the body ends.
  // Only EXPECTs may stand between here and the reset, since a failing ASSERT would return with
  // the pointer still set.
  s->boundCofC = &keys;
  // One marker plus two key records. With no return value in the statement both counts agree.
  EXPECT_EQ(s->getActualNumParams(), 3);
  EXPECT_EQ(s->getNumParams(), 3);
  EXPECT_EQ(s->getActualParam(1), s->ipd->ipdRecord(1));
  // The keys are numbered after the markers: parameter 2 is key record 2 - 1 - 1 = 0, and
  // parameter 3 is key record 1.
  EXPECT_EQ(s->getActualParam(2), keys.record(0));
  EXPECT_EQ(s->getActualParam(3), keys.record(1));
  EXPECT_EQ(s->getParam(2), keys.record(0));
  s->boundCofC = nullptr;
}

TEST_F(ParamTest, DescribeParamReadsTheDriversRecords) {
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  SQLSMALLINT type = 0, digits = -1, nullable = -1;
  SQLULEN size = 0;
  // Nothing has been prepared yet, which is refused with 67.
  EXPECT_EQ(s->SQLDescribeParam(1, &type, &size, &digits, &nullable), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "67");
  TestDriverStatement& script = testDriverControl.statement;
  // One record more than the INSERT has markers. Parameter 3 must therefore be refused by the
  // number of markers, not because the script has run out.
  script.describeParamCount = 3;
  script.describeParams[0] = {SQL_INTEGER, 10, 0, SQL_NO_NULLS};
  script.describeParams[1] = {SQL_VARCHAR, 20, 0, SQL_NULLABLE};
  script.describeParams[2] = {SQL_DECIMAL, 12, 4, SQL_NULLABLE};
  ASSERT_EQ(prepare(s, "INSERT INTO t VALUES (?, ?)"), SQL_SUCCESS);
  EXPECT_EQ(s->SQLDescribeParam(2, &type, &size, &digits, &nullable), SQL_SUCCESS) << recordStates(s->errorList);
  EXPECT_EQ(type, SQL_VARCHAR);
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(digits, 0);
  EXPECT_EQ(nullable, SQL_NULLABLE);
  // Set once the driver's records have been read. The next prepare has to clear it, or the new
  // statement would be answered from the old one's records.
  EXPECT_TRUE(s->stmtFlags & BaseStatement::ParamsDescribed);
  EXPECT_EQ(s->SQLDescribeParam(3, &type, &size, &digits, &nullable), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "19");
  // A call's return value is described by the record after it.
  ASSERT_EQ(prepare(s, "{? = call p(?)}"), SQL_SUCCESS);
  EXPECT_FALSE(s->stmtFlags & BaseStatement::ParamsDescribed);
  // Number 1 reads the second scripted record, VARCHAR, and number 2 the third, DECIMAL with 4
  // digits; the INTEGER record is passed over.
  EXPECT_EQ(s->SQLDescribeParam(1, &type, &size, &digits, &nullable), SQL_SUCCESS) << recordStates(s->errorList);
  EXPECT_EQ(type, SQL_VARCHAR);
  EXPECT_EQ(s->SQLDescribeParam(2, &type, &size, &digits, &nullable), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_DECIMAL);
  EXPECT_EQ(digits, 4);
}

// The size of a described parameter: a sized type's length, which a 16-bit
// precision cannot hold; a precision otherwise; an unknown size is 0.
struct DescribeSizeCase {
  const char* name;
  int16_t type;
  // -32768 stands for unknown in the rows below, and the size reported is then 0.
  int16_t precision;
  int64_t length;
  SQLULEN size;
};

class DescribeSizeTest : public ParamTest, public ::testing::WithParamInterface<DescribeSizeCase> {};

TEST_P(DescribeSizeTest, SizeIsTheWholeLength) {
  const DescribeSizeCase& k = GetParam();
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  TestDriverStatement& script = testDriverControl.statement;
  script.describeParamCount = 1;
  script.describeParams[0] = {k.type, k.precision, 0, SQL_NULLABLE};
  // The length is scripted in an array beside the records, matched by index.
  script.describeLengths[0] = k.length;
  ASSERT_EQ(prepare(s, "INSERT INTO t VALUES (?)"), SQL_SUCCESS);
  SQLSMALLINT type = 0;
  // A start value that no row expects, so a size left unwritten fails even where 0 is the right
  // answer.
  SQLULEN size = 12345;
  // The digits and nullable pointers may be null; the call still succeeds.
  EXPECT_EQ(s->SQLDescribeParam(1, &type, &size, nullptr, nullptr), SQL_SUCCESS) << recordStates(s->errorList);
  EXPECT_EQ(type, k.type);
  EXPECT_EQ(size, k.size);
}

// 40000 does not fit 16 bits and wraps to 40000 - 65536 = -25536, so the size can come only from
// the length. WideByPrecisionAlone has length 0 and falls back to its precision, 30.
INSTANTIATE_TEST_SUITE_P(
    Cases, DescribeSizeTest,
    ::testing::Values(DescribeSizeCase{"Varchar40000", SQL_VARCHAR, static_cast<int16_t>(40000), 40000, 40000},
                      DescribeSizeCase{"Clob1M", SQL_LONGVARCHAR, 0, 1048576, 1048576},
                      DescribeSizeCase{"Blob2G", SQL_LONGVARBINARY, -1, 2147483647, 2147483647},
                      DescribeSizeCase{"UnknownSize", SQL_VARCHAR, static_cast<int16_t>(-32768), 0, 0},
                      DescribeSizeCase{"WideByPrecisionAlone", SQL_WVARCHAR, 30, 0, 30},
                      DescribeSizeCase{"Decimal", SQL_DECIMAL, 31, 0, 31},
                      DescribeSizeCase{"UnknownPrecision", SQL_INTEGER, static_cast<int16_t>(-32768), 0, 0}),
    [](const ::testing::TestParamInfo<DescribeSizeCase>& i) { return std::string(i.param.name); });

}  // namespace

// Each output parameter is a value of its own: two that need a code-page
// conversion each get their own text, not the first one's.
TEST_F(ParamTest, OutputTextsAreConvertedEachOnItsOwn) {
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  s->connection->capabilities |= capOutputParams;
  // Zeroed and longer than either text, so the string constructions below find a terminator.
  char16_t first[8] = {}, second[8] = {};
  SQLLEN firstLength = 0, secondLength = 0;
  // The column size 6 counts characters, while the buffer length is in bytes, 16 here.
  ASSERT_EQ(s->SQLBindParameter(1, SQL_PARAM_OUTPUT, SQL_C_WCHAR, SQL_VARCHAR, 6, 0, first, sizeof first, &firstLength),
            SQL_SUCCESS);
  ASSERT_EQ(s->SQLBindParameter(2, SQL_PARAM_OUTPUT, SQL_C_WCHAR, SQL_VARCHAR, 6, 0, second, sizeof second,
                                &secondLength),
            SQL_SUCCESS);
  // Set after the binds have filled the records and before the conversions run.
  for (uint16_t n : {1, 2}) s->ipd->ipdRecord(n)->codePage = 106;
  // The conversion is called directly, without an execution. Both run before either buffer is
  // compared, and the second text differs in content and length, so a reused first result would
  // show in both.
  ASSERT_EQ(convertInternalToC(s, 1, "abc", 3, IT_CHAR), 0) << odbcNumbers(s->errorList);
  ASSERT_EQ(convertInternalToC(s, 2, "wxyz", 4, IT_CHAR), 0) << odbcNumbers(s->errorList);
  EXPECT_EQ(std::u16string(first), u"abc");
  // Lengths are in bytes without the terminator: 3 characters of 2 bytes make 6, and the 4 of the
  // second text make 8.
  EXPECT_EQ(firstLength, 6);
  EXPECT_EQ(std::u16string(second), u"wxyz");
  EXPECT_EQ(secondLength, 8);
}
