// Procedure-call parameters from the catalog: literal arguments bound as
// parameters typed by the procedure's columns, the procedure name as the
// catalog spells it, NULL and other words in the argument list, the checks
// of the bound values, and SQLDescribeParam from the catalog.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalogtest.h"
// This program's replaceable allocation functions.
#define ZU_THROWING_NEW_DEFINITIONS
#include "zumemory.h"
#include "zuthrowingnew.h"

namespace {

// Prepares procedure calls and then executes or describes them, with the procedure's columns
// served by a scripted catalog. Tests queue those columns with addParam or procedureP, prepare the
// call, and let SQLExecute or SQLDescribeParam fetch them when first needed. In the emulating mode
// literal arguments become driver parameters of their own, so the application's marker 1 can be
// the driver's parameter 2. The results are checked in the driver's bind records, in the
// statement's parameter records and in the values of the catalog query. The driver's record is
// shared and keeps growing over several executions within a test.
class ProcParamTest : public CatalogTest {
 protected:
  void TearDown() override {
    for (BaseStatement* s : made_) testDriverFreeStatement(s);
    made_.clear();
    CatalogTest::TearDown();
  }
  // A statement that executes by the script, on a connection whose names
  // are upper-case unless quoted, user S.
  BaseStatement* statement(bool emulate) {
    // The emulate flag chooses between binding literal arguments as parameters and leaving them in
    // the text. User S supplies the schema for a call that names none.
    TestConnection* c = connection();
    if (!c) return nullptr;
    setInfo(SQL_MAX_COLUMN_NAME_LEN, BASE_INFO_U16, 30);
    setInfo(SQL_USER_NAME, BASE_INFO_TEXT, 0, "S");
    testDriverControl.procs.emulateLiterals = emulate ? 1 : 0;
    // Lets the catalog describe procedures for this driver; the tests for driver 17 clear it
    // afterwards to reach the other route.
    testDriverControl.procs.describeProcedures = 1;
    testDriverControl.statement.rowCount = 1;
    BaseStatement* s = nullptr;
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns a pointer.
    EXPECT_EQ(testDriverAllocScripted(c, &s), SQL_SUCCESS);
    if (s) made_.push_back(s);
    return s;
  }
  // One procedure column of procedure P: its type, size and position.
  static void addParam(const char* procedure, const char* columnType, const char* dataType, const char* size,
                       const char* position, const char* schema = "S") {
    TestDriverProcs& p = testDriverControl.procs;
    // Rows are appended and stay until the test ends, so calling this twice for one position gives
    // the procedure two such columns.
    TestDriverProcRow& r = p.rows[p.rowCount++];
    r = TestDriverProcRow{};
    // The 19 columns in result order, indexed from 0: schema 1, procedure 2, column type 4, data
    // type 5, size 7 and position 17. Every column is named "X", so a parameter can only be told
    // from another by its position.
    const char* texts[19] = {"C",     schema,  procedure, "X",     columnType, dataType, "T",
                             size,    nullptr, nullptr,   nullptr, "1",        nullptr,  nullptr,
                             nullptr, nullptr, nullptr,   position, nullptr};
    for (int i = 0; i < 19; i++) {
      // A null pointer becomes a NULL by setting the bit of its index, for example 1 << 7 for a
      // missing size, and its text stays empty from the reset above.
      if (texts[i])
        snprintf(r.columns[i], sizeof r.columns[i], "%s", texts[i]);
      else
        r.nulls |= 1u << i;
    }
  }
  // P(INTEGER, VARCHAR(20)).
  static void procedureP() {
    // Data types are given as the text of the ODBC code: "4" is SQL_INTEGER and "12" is
    // SQL_VARCHAR.
    addParam("P", "1", "4", "10", "1");
    addParam("P", "1", "12", "20", "2");
  }
  static SQLRETURN prepare(BaseStatement* s, const char* text) {
    std::u16string t = u16(text);
    return s->SQLPrepareW(reinterpret_cast<const SQLWCHAR*>(t.c_str()), SQL_NTS);
  }
  // The texts of the statement's diagnostics.
  static std::string texts(const ZuErrorList& list) {
    std::string out;
    // Each message ends with a bar, so a search for a fragment cannot match across two
    // neighbouring messages.
    for (ZUSIZE_T i = 0; i < list.getCount(); i++) out += narrow(list.errorAt(i)->getErrorTextW()) + "|";
    return out;
  }
  static std::string bound(int i) {
    const TestDriverStatement::Bind& b = testDriverControl.statement.binds[i];
    std::string out;
    // Reads a UTF-16 bind as plain characters by taking the first byte of each unit, which suits
    // ASCII on a little-endian machine. It stops after 8 bytes, that is 4 characters: "10" has
    // length 4 and gives bytes 0 and 2.
    for (int k = 0; k < 8 && k < b.length; k += 2) out.push_back(static_cast<char>(b.bytes[k]));
    return out;
  }

 private:
  std::vector<BaseStatement*> made_;
};

TEST_F(ProcParamTest, LiteralBoundAsParameterTypedFromTheCatalog) {
  BaseStatement* s = statement(true);
  ASSERT_NE(s, nullptr);
  procedureP();
  // The name is in lower case while the catalog holds P, so the lookup also depends on the
  // upper-casing of unquoted names.
  ASSERT_EQ(prepare(s, "{call p(10, ?)}"), SQL_SUCCESS) << recordStates(s->errorList);
  int32_t value = 7;
  SQLLEN n = 4;
  // This is the application's marker 1. The literal 10 comes before it in the call, so it goes to
  // the driver as parameter 2.
  ASSERT_EQ(s->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_VARCHAR, 20, 0, &value, 4, &n), SQL_SUCCESS);
  ASSERT_EQ(s->SQLExecute(), SQL_SUCCESS) << recordStates(s->errorList);
  // A reference, not a copy: the counts checked after the second execution are the current ones.
  const TestDriverStatement& d = testDriverControl.statement;
  ASSERT_EQ(d.bindCount, 2);
  EXPECT_EQ(d.binds[0].param, 1);
  // Bytes, not characters: the literal "10" is bound as two UTF-16 units.
  EXPECT_EQ(d.binds[0].length, 4);
  EXPECT_EQ(bound(0), "10");
  EXPECT_EQ(s->getParam(1)->type, SQL_INTEGER);
  // The literal stays text on the application side even though the catalog gives the parameter the
  // type INTEGER; the conversion is left to the driver.
  EXPECT_EQ(s->getParam(1)->getCType(), SQL_C_WCHAR);
  EXPECT_EQ(d.binds[1].param, 2);
  EXPECT_EQ(d.binds[1].length, 4);
  EXPECT_EQ(memcmp(d.binds[1].bytes, &value, 4), 0);
  EXPECT_EQ(s->getParam(2)->type, SQL_VARCHAR);
  EXPECT_EQ(s->getNumParams(), 2);
  EXPECT_STREQ(testDriverControl.procs.procedureValue, "P");
  EXPECT_STREQ(testDriverControl.procs.schemaValue, "S");
  // Later executions bind again from the same records.
  value = 8;
  ASSERT_EQ(s->SQLExecute(), SQL_SUCCESS) << recordStates(s->errorList);
  // The driver's list was not cleared, so the second execution adds its two binds as entries 2 and
  // 3, the literal again first.
  EXPECT_EQ(d.bindCount, 4);
  EXPECT_EQ(bound(2), "10");
  // Still one catalog query after two executions: the description is kept with the statement.
  EXPECT_EQ(testDriverControl.procs.executeCount, 1);
}

// An array through literal arguments: each set sends its own value, and
// an ignored set is not sent.
struct LiteralArrayCase {
  const char* name;
  // One entry for each parameter set; SQL_PARAM_IGNORE leaves the set out of the execution.
  SQLUSMALLINT operations[3];
  const char* values;  // the marker's value of each bind
  SQLUSMALLINT statuses[3];
  // Counts the sets that were sent, so an ignored one is not included.
  SQLULEN processed;
};

class LiteralArrayTest : public ProcParamTest, public ::testing::WithParamInterface<LiteralArrayCase> {};

TEST_P(LiteralArrayTest, EachSetItsOwnValue) {
  const LiteralArrayCase& k = GetParam();
  BaseStatement* s = statement(true);
  ASSERT_NE(s, nullptr);
  procedureP();
  ASSERT_EQ(prepare(s, "{call p(10, ?)}"), SQL_SUCCESS) << recordStates(s->errorList);
  int32_t values[3] = {7, 8, 9};
  SQLLEN n[3] = {4, 4, 4};
  ASSERT_EQ(s->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_VARCHAR, 20, 0, values, 4, n), SQL_SUCCESS);
  // The filler 99 is not a status any case expects, so an entry that was never written fails the
  // comparison below.
  SQLUSMALLINT operations[3], statuses[3] = {99, 99, 99};
  memcpy(operations, k.operations, sizeof operations);
  SQLULEN processed = 0;
  // The descriptor fields are set directly. The array size and the operations belong to the
  // application's parameter descriptor, the statuses and the processed count to the
  // implementation's.
  s->currentAPD->arraySize = 3;
  s->currentAPD->arrayStatusPtr = operations;
  s->ipd->arrayStatusPtr = statuses;
  s->ipd->rowsProcessedPtr = &processed;
  ASSERT_EQ(s->SQLExecute(), SQL_SUCCESS) << recordStates(s->errorList);
  const TestDriverStatement& d = testDriverControl.statement;
  std::string sent;
  for (int32_t i = 0; i < d.bindCount; i++) {
    // Every set binds the literal as parameter 1 and the marker as parameter 2; only the marker's
    // value changes from set to set.
    if (d.binds[i].param != 2) continue;
    int32_t v = 0;
    memcpy(&v, d.binds[i].bytes, 4);
    // The values have one digit each, so the string lists the sets in the order sent, and its
    // length doubles as the expected number of executions: "79" means two.
    sent += std::to_string(v);
  }
  EXPECT_EQ(sent, k.values);
  EXPECT_EQ(d.executeCount, static_cast<int32_t>(strlen(k.values)));
  for (int i = 0; i < 3; i++) EXPECT_EQ(statuses[i], k.statuses[i]) << i;
  EXPECT_EQ(processed, k.processed);
}

// With the middle set ignored, 7 and 9 are sent, its status reads SQL_PARAM_UNUSED and the
// processed count is 2.
const LiteralArrayCase kLiteralArrayCases[] = {
    {"AllProceed", {SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED}, "789",
     {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS}, 3},
    {"MiddleIgnored", {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED}, "79",
     {SQL_PARAM_SUCCESS, SQL_PARAM_UNUSED, SQL_PARAM_SUCCESS}, 2},
};
INSTANTIATE_TEST_SUITE_P(Sets, LiteralArrayTest, ::testing::ValuesIn(kLiteralArrayCases),
                         [](const ::testing::TestParamInfo<LiteralArrayCase>& i) { return std::string(i.param.name); });

// Keeps the exact name apart from the pattern, because the catalog is searched by pattern and its
// rows are then compared with the exact name.
struct NameCase {
  const char* name;
  const char* text;
  const char* schema;
  const char* procedure;
  const char* pattern;
};

class ProcNameTest : public ProcParamTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ProcNameTest, CatalogSpelling) {
  const NameCase& k = GetParam();
  BaseStatement* s = statement(false);
  ASSERT_NE(s, nullptr);
  // The catalog holds only the expected spelling, so a name folded wrongly finds no procedure and
  // the describe fails.
  addParam(k.procedure, "1", "4", "10", "1", k.schema);
  ASSERT_EQ(prepare(s, k.text), SQL_SUCCESS) << recordStates(s->errorList);
  SQLSMALLINT type = 0;
  EXPECT_EQ(s->SQLDescribeParam(1, &type, nullptr, nullptr, nullptr), SQL_SUCCESS) << recordStates(s->errorList);
  EXPECT_EQ(type, SQL_INTEGER);
  EXPECT_STREQ(testDriverControl.procs.schemaValue, k.schema);
  EXPECT_STREQ(testDriverControl.procs.procedureValue, k.procedure);
  EXPECT_STREQ(testDriverControl.procs.procedurePattern, k.pattern);
}

// An unquoted name is upper-cased and a quoted one is not; a schema written in the call replaces
// the user's. The underscore matches any single character in a pattern, so MY_PROC is searched as
// MY\_PROC, with the backslash doubled in the source.
const NameCase kNameCases[] = {
    {"UnquotedUpperCased", "{call mixedP(?)}", "S", "MIXEDP", "MIXEDP"},
    {"QuotedKeepsItsCase", "{call \"mixedP\"(?)}", "S", "mixedP", "mixedP"},
    {"SchemaPart", "{call sch.p(?)}", "SCH", "P", "P"},
    {"PatternCharactersEscaped", "{call my_proc(?)}", "S", "MY_PROC", "MY\\_PROC"},
};
INSTANTIATE_TEST_SUITE_P(Names, ProcNameTest, ::testing::ValuesIn(kNameCases),
                         [](const ::testing::TestParamInfo<NameCase>& i) { return std::string(i.param.name); });

TEST_F(ProcParamTest, EscapedNameDoesNotMatchAnotherProcedure) {
  BaseStatement* s = statement(false);
  ASSERT_NE(s, nullptr);
  setInfo(SQL_SEARCH_PATTERN_ESCAPE, BASE_INFO_TEXT, 0, "");
  // Without an escape character the pattern matches both: only the exact
  // name describes, so MY_PROC has one parameter.
  addParam("MYXPROC", "1", "12", "5", "1");
  addParam("MYXPROC", "1", "12", "5", "2");
  // This row differs from those of MYXPROC in type and in number, so a mix-up would show as
  // VARCHAR for marker 1 or as a description for marker 2.
  addParam("MY_PROC", "1", "4", "10", "1");
  ASSERT_EQ(prepare(s, "{call my_proc(?, ?)}"), SQL_SUCCESS) << recordStates(s->errorList);
  SQLSMALLINT type = 0;
  ASSERT_EQ(s->SQLDescribeParam(1, &type, nullptr, nullptr, nullptr), SQL_SUCCESS) << recordStates(s->errorList);
  EXPECT_EQ(type, SQL_INTEGER);
  // The text has two markers but the procedure one column: the second marker gets error 51,
  // although the first was described.
  EXPECT_EQ(s->SQLDescribeParam(2, &type, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "51");
}

struct DescribeCase {
  const char* name;
  const char* text;
  // The number of the marker as the application counts it, which is not the position of the
  // argument when literals come before it.
  uint16_t param;
  SQLRETURN rc;
  const char* errors;
  int16_t type;
  SQLULEN size;
};

class ProcDescribeTest : public ProcParamTest, public ::testing::WithParamInterface<DescribeCase> {};

TEST_P(ProcDescribeTest, DescribeParamFromTheCatalog) {
  const DescribeCase& k = GetParam();
  BaseStatement* s = statement(false);
  ASSERT_NE(s, nullptr);
  procedureP();
  ASSERT_EQ(prepare(s, k.text), SQL_SUCCESS) << recordStates(s->errorList);
  SQLSMALLINT type = 0;
  SQLULEN size = 0;
  EXPECT_EQ(s->SQLDescribeParam(k.param, &type, &size, nullptr, nullptr), k.rc) << recordStates(s->errorList);
  EXPECT_EQ(odbcNumbers(s->errorList), k.errors);
  // The type and size are compared only after a success; a refused call has no description to
  // offer.
  if (k.rc == SQL_SUCCESS) {
    EXPECT_EQ(type, k.type);
    EXPECT_EQ(size, k.size);
  }
}

// In "{call p(10, ?)}" marker 1 is the second argument and takes VARCHAR(20). In "{call p(1, 2,
// ?)}" it is the third argument of a procedure with two columns, error 51. A procedure without any
// catalog row gives 60.
const DescribeCase kDescribeCases[] = {
    {"MarkerAfterALiteral", "{call p(10, ?)}", 1, SQL_SUCCESS, "", SQL_VARCHAR, 20},
    {"FirstMarker", "{call p(?, ?)}", 1, SQL_SUCCESS, "", SQL_INTEGER, 10},
    {"BeyondTheDescribed", "{call p(1, 2, ?)}", 1, SQL_ERROR, "51", 0, 0},
    {"NotInTheCatalog", "{call q(?)}", 1, SQL_ERROR, "60", 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Params, ProcDescribeTest, ::testing::ValuesIn(kDescribeCases),
                         [](const ::testing::TestParamInfo<DescribeCase>& i) { return std::string(i.param.name); });

// A catalog's column size reaches SQLDescribeParam whole; a NULL size is
// unknown.
struct ProcSizeCase {
  const char* name;
  const char* dataType;
  const char* size;  // null: NULL
  SQLULEN expected;
};

class ProcSizeTest : public ProcParamTest, public ::testing::WithParamInterface<ProcSizeCase> {};

TEST_P(ProcSizeTest, ColumnSizeFromTheCatalog) {
  const ProcSizeCase& k = GetParam();
  BaseStatement* s = statement(false);
  ASSERT_NE(s, nullptr);
  addParam("P", "1", k.dataType, k.size, "1");
  ASSERT_EQ(prepare(s, "{call p(?)}"), SQL_SUCCESS) << recordStates(s->errorList);
  SQLSMALLINT type = 0;
  // Starts at a value no case expects, so the NULL size passes only if 0 is really written.
  SQLULEN size = 12345;
  ASSERT_EQ(s->SQLDescribeParam(1, &type, &size, nullptr, nullptr), SQL_SUCCESS) << recordStates(s->errorList);
  EXPECT_EQ(type, static_cast<SQLSMALLINT>(atoi(k.dataType)));
  EXPECT_EQ(size, k.expected);
}

// Both large sizes lie beyond a signed 16-bit number, whose limit is 32767, and would come back
// changed if they passed through one.
const ProcSizeCase kProcSizeCases[] = {
    {"Varchar40000", "12", "40000", 40000},
    {"Clob1M", "-1", "1048576", 1048576},
    {"NullSize", "12", nullptr, 0},
    {"Integer", "4", "10", 10},
};
INSTANTIATE_TEST_SUITE_P(Sizes, ProcSizeTest, ::testing::ValuesIn(kProcSizeCases),
                         [](const ::testing::TestParamInfo<ProcSizeCase>& i) { return std::string(i.param.name); });

// Every allocation of the call's describe or of its execution with the
// literal bound as a parameter made to fail in turn, the C++ heap refusing
// every allocation throughout: the call fails with the memory error, or it
// does what it does with memory to spare; nothing throws.
struct AllocationCase {
  const char* name;
  bool emulate;
};

class ProcAllocationTest : public ProcParamTest, public ::testing::WithParamInterface<AllocationCase> {};

TEST_P(ProcAllocationTest, FailuresAreMemoryErrors) {
  const bool emulate = GetParam().emulate;
  // Queued once before the loop, since rows are appended and a second round would give the
  // procedure four columns.
  procedureP();
  // Converted here because building the string may use the C++ heap, which refuses everything
  // inside the scope below.
  const std::u16string text = u16("{call p(10, ?)}");
  const SQLWCHAR* call = reinterpret_cast<const SQLWCHAR*>(text.c_str());
  bool done = false;
  // Each round lets n allocations pass before the failure is due, so the failure moves one step
  // further every time. The loop ends with the first round in which nothing failed; 2000 only
  // stops a run that would never get there.
  for (long n = 0; n < 2000 && !done; n++) {
    SCOPED_TRACE(n);
    // A new statement for every round, so that nothing left over from a failed one hides an
    // allocation or provides a description already fetched.
    BaseStatement* s = statement(emulate);
    ASSERT_NE(s, nullptr);
    // The bind record is shared by all rounds; without this the count of 2 checked below would
    // include earlier ones.
    testDriverControl.statement.bindCount = 0;
    int32_t value = 7;
    SQLLEN length = 4;
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLRETURN rc = SQL_ERROR;
    long failures = 0;
    {
      zuThrowingNew::Scope noCppHeap;
      zuAllocSeam::failAfter(n);
      rc = s->SQLPrepareW(call, SQL_NTS);
      if (rc == SQL_SUCCESS && emulate)
        rc = s->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_VARCHAR, 20, 0, &value, 4, &length);
      // Each step runs only if the one before it succeeded, so rc belongs to the first call that
      // failed.
      if (rc == SQL_SUCCESS) rc = emulate ? s->SQLExecute() : s->SQLDescribeParam(1, &type, &size, nullptr, nullptr);
      // Read before the reset, and the reset comes before the checks, so that they run without
      // forced failures.
      failures = zuAllocSeam::failures();
      zuAllocSeam::reset();
    }
    EXPECT_EQ(zuThrowingNew::thrown(), 0);
    if (rc != SQL_SUCCESS) {
      EXPECT_EQ(rc, SQL_ERROR);
      // An error alone is not enough: the statement must have recorded that memory ran out, not
      // some other cause.
      EXPECT_TRUE(s->errorList.isMemoryPending()) << recordStates(s->errorList);
      continue;
    }
    if (emulate) {
      ASSERT_EQ(testDriverControl.statement.bindCount, 2);
      EXPECT_EQ(bound(0), "10");
    } else {
      EXPECT_EQ(type, SQL_VARCHAR);
      EXPECT_EQ(size, 20u);
    }
    // A call may succeed although an allocation failed. Its result is checked like any other, but
    // the loop goes on until a round sees no failure at all.
    done = failures == 0;
  }
  // Fails if the limit was reached first, which would mean that the complete call was never tried
  // with all its memory.
  EXPECT_TRUE(done);
}

const AllocationCase kAllocationCases[] = {{"DescribeParam", false}, {"LiteralAsParameter", true}};
INSTANTIATE_TEST_SUITE_P(Calls, ProcAllocationTest, ::testing::ValuesIn(kAllocationCases),
                         [](const ::testing::TestParamInfo<AllocationCase>& i) { return std::string(i.param.name); });

TEST_F(ProcParamTest, UnknownProcedureNamesItsMessage) {
  BaseStatement* s = statement(true);
  ASSERT_NE(s, nullptr);
  // The prepare succeeds because the catalog is not asked until the execution needs the parameter
  // types.
  ASSERT_EQ(prepare(s, "{call q(1)}"), SQL_SUCCESS) << recordStates(s->errorList);
  EXPECT_EQ(s->SQLExecute(), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "60");
  EXPECT_NE(texts(s->errorList).find("procedure Q is not"), std::string::npos) << texts(s->errorList);
  // The mark is left clear by the failed lookup, so the parameters do not pass for described.
  EXPECT_FALSE(s->stmtFlags & BaseStatement::ParamsDescribed);
  EXPECT_EQ(testDriverControl.statement.executeCount, 0);
}

// The call to execute and what the driver must be given for each bind, in order: the length in
// bytes and whether there was a data pointer.
struct ArgumentCase {
  const char* name;
  const char* text;
  std::vector<int64_t> lengths;  // of each driver bind
  std::vector<int32_t> hasData;
};

class ProcArgumentTest : public ProcParamTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ProcArgumentTest, WhatIsBound) {
  const ArgumentCase& k = GetParam();
  BaseStatement* s = statement(true);
  ASSERT_NE(s, nullptr);
  procedureP();
  ASSERT_EQ(prepare(s, k.text), SQL_SUCCESS) << recordStates(s->errorList);
  char text[] = "abc";
  SQLLEN n = SQL_NTS;
  // The marker always carries "abc" as 8-bit text, which accounts for the length 3 at the end of
  // each expected list.
  ASSERT_EQ(s->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, text, 4, &n), SQL_SUCCESS);
  ASSERT_EQ(s->SQLExecute(), SQL_SUCCESS) << recordStates(s->errorList);
  const TestDriverStatement& d = testDriverControl.statement;
  std::vector<int64_t> lengths;
  std::vector<int32_t> hasData;
  for (int i = 0; i < d.bindCount && i < 24; i++) {
    lengths.push_back(d.binds[i].length);
    hasData.push_back(d.binds[i].hasData);
  }
  EXPECT_EQ(lengths, k.lengths);
  EXPECT_EQ(hasData, k.hasData);
}

// A literal is bound in UTF-16, two bytes a character: 'it''s' without its quotes is it's, 4
// characters and 8 bytes, and -5 is 4 bytes. SYSDATE and 1 + 2 are not literals, so those calls
// bind a single parameter.
const ArgumentCase kArgumentCases[] = {
    // NULL is a NULL parameter, not the text "NULL".
    {"NullIsANullParameter", "{call p(NULL, ?)}", {SQL_NULL_DATA, 3}, {0, 1}},
    // Other words stay in the text: only the marker is bound.
    {"WordStaysInTheText", "{call p(SYSDATE, ?)}", {3}, {1}},
    {"ExpressionStaysInTheText", "{call p(1 + 2, ?)}", {3}, {1}},
    {"StringWithoutItsQuotes", "{call p('it''s', ?)}", {8, 3}, {1, 1}},
    {"SignedNumber", "{call p(-5, ?)}", {4, 3}, {1, 1}},
};
INSTANTIATE_TEST_SUITE_P(Arguments, ProcArgumentTest, ::testing::ValuesIn(kArgumentCases),
                         [](const ::testing::TestParamInfo<ArgumentCase>& i) { return std::string(i.param.name); });

// A bound value that must be refused; data says whether a buffer is bound at all, and text is a
// fragment expected in the message.
struct ValueCase {
  const char* name;
  bool data;
  int16_t cType;
  SQLLEN length;
  const char* errors;
  const char* text;
};

class ProcValueTest : public ProcParamTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ProcValueTest, BadValuesRefused) {
  const ValueCase& k = GetParam();
  BaseStatement* s = statement(true);
  ASSERT_NE(s, nullptr);
  procedureP();
  ASSERT_EQ(prepare(s, "{call p(1, ?)}"), SQL_SUCCESS) << recordStates(s->errorList);
  char text[8] = "abc";
  SQLLEN n = k.length;
  // The bind itself succeeds. It stores only the addresses, and the length behind the pointer is
  // first judged when the statement executes.
  ASSERT_EQ(s->SQLBindParameter(1, SQL_PARAM_INPUT, k.cType, SQL_VARCHAR, 20, 0, k.data ? text : nullptr, 8, &n),
            SQL_SUCCESS)
      << recordStates(s->errorList);
  EXPECT_EQ(s->SQLExecute(), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), k.errors);
  EXPECT_NE(texts(s->errorList).find(k.text), std::string::npos) << texts(s->errorList);
  // Refused before the driver is asked to execute, so the procedure does not run with part of its
  // arguments.
  EXPECT_EQ(testDriverControl.statement.executeCount, 0);
}

// A length of 3 without a buffer gives 15, and -7, which is no ODBC length indicator, gives 82.
// The message speaks of parameter 2 although the application bound marker 1, because the literal
// before it counts as well.
const ValueCase kValueCases[] = {
    {"NoValue", false, SQL_C_CHAR, 3, "15", "parameter 2."},
    {"BadLength", true, SQL_C_CHAR, -7, "82", "parameter 2."},
};
INSTANTIATE_TEST_SUITE_P(Values, ProcValueTest, ::testing::ValuesIn(kValueCases),
                         [](const ::testing::TestParamInfo<ValueCase>& i) { return std::string(i.param.name); });

TEST_F(ProcParamTest, DriverSeventeenDescribesExecFromTheCatalog) {
  BaseStatement* s = statement(false);
  ASSERT_NE(s, nullptr);
  // Switched off so that the driver number set next is what leads to the catalog.
  testDriverControl.procs.describeProcedures = 0;
  s->connection->env->driverNumber = 17;
  procedureP();
  ASSERT_EQ(prepare(s, "EXEC p ?, ?"), SQL_SUCCESS) << recordStates(s->errorList);
  SQLSMALLINT type = 0;
  SQLULEN size = 0;
  // The second marker is asked for first, so the one lookup has to describe all the parameters,
  // not just those up to the one requested.
  ASSERT_EQ(s->SQLDescribeParam(2, &type, &size, nullptr, nullptr), SQL_SUCCESS) << recordStates(s->errorList);
  EXPECT_EQ(type, SQL_VARCHAR);
  EXPECT_EQ(size, 20u);
  // The catalog call ran on the statement, which is prepared again.
  EXPECT_EQ(testDriverControl.procs.executeCount, 1);
  // The first compile is the application's prepare, the second restores the same text after the
  // catalog query used the statement.
  EXPECT_EQ(testDriverControl.statement.compileCount, 2);
  EXPECT_STREQ(testDriverControl.statement.compiled[1], "EXEC p ?, ?");
  EXPECT_EQ(s->state, STMT_PREPARED);
  EXPECT_EQ(s->prepareKind, PREP_PREPARED);
  ASSERT_EQ(s->SQLDescribeParam(1, &type, &size, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_INTEGER);
  // The second describe is answered from the kept description: the count has not moved since the
  // first.
  EXPECT_EQ(testDriverControl.procs.executeCount, 1);
}

TEST_F(ProcParamTest, DriverSeventeenRefusesMoreMarkersThanParameters) {
  BaseStatement* s = statement(false);
  ASSERT_NE(s, nullptr);
  testDriverControl.procs.describeProcedures = 0;
  s->connection->env->driverNumber = 17;
  procedureP();
  ASSERT_EQ(prepare(s, "EXEC p ?, ?, ?"), SQL_SUCCESS) << recordStates(s->errorList);
  // Marker 1 has a matching column and is refused all the same: with three markers and two columns
  // the whole call cannot be described. The null outputs are accepted, as in ODBC each of them is
  // optional.
  EXPECT_EQ(s->SQLDescribeParam(1, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "51");
  // Unlike after a successful describe, the text is not prepared again, so the application has to
  // prepare before it can execute.
  EXPECT_EQ(s->state, STMT_ALLOCATED);
}

TEST_F(ProcParamTest, DriverSeventeenAsksTheDriverForOtherTexts) {
  BaseStatement* s = statement(false);
  ASSERT_NE(s, nullptr);
  s->connection->env->driverNumber = 17;
  TestDriverStatement& script = testDriverControl.statement;
  script.describeParamCount = 1;
  // The driver's own answer in the order type, size, digits, nullability. DECIMAL occurs in no
  // catalog row of these tests, so the type shows where the description came from.
  script.describeParams[0] = {SQL_DECIMAL, 12, 4, SQL_NULLABLE};
  ASSERT_EQ(prepare(s, "INSERT INTO t VALUES (?)"), SQL_SUCCESS);
  SQLSMALLINT type = 0;
  EXPECT_EQ(s->SQLDescribeParam(1, &type, nullptr, nullptr, nullptr), SQL_SUCCESS) << recordStates(s->errorList);
  EXPECT_EQ(type, SQL_DECIMAL);
  // An INSERT calls no procedure, so even with driver number 17 the catalog is left alone.
  EXPECT_EQ(testDriverControl.procs.executeCount, 0);
}

}  // namespace
