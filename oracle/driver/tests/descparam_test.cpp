// Parameter description and procedure-call rules without a server: the
// default answer of SQLDescribeParam, the names that may enter a call, the
// match against described arguments, defaults removed and named notation
// written into the call text handed to the cursor, the misplaced-name
// errors, a named call's bind positions, a floating-point parameter that
// takes its described column's type, and a keyset's second binding.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "basesql.h"
#include "or8descparam.h"
#include "or8procargs.h"
#include "or8statement.h"
#include "or8test.h"
#include "zumemory.h"

namespace {

std::u16string text16(const std::string& s) {
  std::u16string out;
  for (char c : s) out += static_cast<char16_t>(static_cast<unsigned char>(c));
  return out;
}

std::string narrowUnits(const unsigned short* t, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) out += static_cast<char>(t[i]);
  return out;
}

class DescParamTest : public Or8Test {
 protected:
  void SetUp() override {
    Or8Test::SetUp();
    conn->errorHandler = new TTCErrorHandler(nullptr, 106, conn);
    server.errorHandler = conn->errorHandler;
    server.sdu = 2048;
    server.cachedDescLimit = 8;
    conn->server = &server;
    conn->connData->serverVersion = 102010;
    server.serverVersion = 102010;
    ASSERT_EQ(conn->setTypeInfoTable(), 0);
    BaseStatement* s = nullptr;
    ASSERT_EQ(conn->allocStatement(&s), 0);
    st = static_cast<Or8Statement*>(s);
    ASSERT_EQ(st->initialize(), 0) << errorNumbers();
  }
  void TearDown() override {
    st->setToAllocatedState(1);
    delete st;
    conn->server = nullptr;
    Or8Test::TearDown();
  }
  void prepare(const std::string& text) {
    std::u16string w = text16(text);
    BaseSqlStringW sql(W(w), static_cast<SQLINTEGER>(w.size()));
    sql.getVerb();
    ASSERT_EQ(sql.scanSql(BASE_SCAN_MARKERS, nullptr), 0);
    const uint16_t n = static_cast<uint16_t>(sql.markerOffsets.getCount());
    st->parameterMarkers = n;
    ASSERT_EQ(st->prepareCompileW(&sql), 0) << errorNumbers();
    ASSERT_EQ(st->currentAPD->setCount(n), 0);
    ASSERT_EQ(st->ipd->setCount(n), 0);
    indicators.assign(n + 1, 0);
    values.assign(n + 1, 0);
    for (uint16_t i = 1; i <= n; i++) {
      param(i, SQL_PARAM_INPUT);
      name(i, "");
    }
  }
  // Parameter n: an SQL_INTEGER from an SQL_C_SLONG.
  Or8IPDRecord* param(uint16_t n, int16_t io, SQLLEN indicator = 4) {
    BaseAXDRecord* a = st->currentAPD->axdRecord(n);
    a->appType = SQL_C_SLONG;
    a->dataPtr = &values[n];
    a->octetLength = 4;
    indicators[n] = indicator;
    a->indicatorPtr = &indicators[n];
    a->octetLengthPtr = &indicators[n];
    Or8IPDRecord* p = st->ipdRecord(n);
    p->type = SQL_INTEGER;
    p->length = 10;
    p->boundParamType = io;
    return p;
  }
  void name(uint16_t n, const std::string& text) {
    Or8IPDRecord* p = st->ipdRecord(n);
    ramFree(p->name);
    auto* copy = static_cast<unsigned short*>(ramMalloc((text.size() + 1) * 2));
    for (size_t i = 0; i < text.size(); i++) copy[i] = static_cast<unsigned char>(text[i]);
    copy[text.size()] = 0;
    p->name = copy;
    p->nameBorrowed = 0;
  }
  // The described arguments (names; empty: the nameless return value).
  void describeArgs(const std::vector<std::string>& names) {
    delete st->procArgs;
    st->procArgs = or8NumberArguments(names);
    ASSERT_NE(st->procArgs, nullptr);
  }
  // Every parameter bound as the framework's execution binds them.
  int bindAll() {
    for (uint16_t n = 1; n < indicators.size(); n++)
      if (st->bindParam(n, &values[n], indicators[n], PARAM_CHUNK_COMPLETE)) return 1;
    return 0;
  }
  std::string callText() { return narrowUnits(st->parser->getText()->data, st->parser->getText()->length); }
  std::string cursorText() { return narrowUnits(st->curCursor->sqlTextW, st->curCursor->sqlLengthW); }
  Or8ParamBindInfo& info(uint16_t n) { return st->ipdRecord(n)->bindInfo; }

  TTCServer server;
  Or8Statement* st = nullptr;
  std::vector<SQLLEN> indicators;
  std::vector<SQLINTEGER> values;
};

TEST(Or8ArgumentName, OnlyIdentifiersAndOneQuotedIdentifierPass) {
  struct Case {
    const char* name;
    int rc;
    int quoted;
    const char* inner;
  } const kCases[] = {
      {"AMOUNT", 0, 0, "AMOUNT"},
      {"Amount_2$#", 0, 0, "Amount_2$#"},
      {"\"Amount\"", 0, 1, "Amount"},
      {"\"a b\"", 0, 1, "a b"},
      {"\"a\"\"b\"", 0, 1, "a\"b"},
      {"", 1, 0, ""},
      {"a b", 1, 0, ""},
      {"a;b", 1, 0, ""},
      {"x=>1, y", 1, 0, ""},
      {"A--", 1, 0, ""},
      {"a)", 1, 0, ""},
      {"\"\"", 1, 0, ""},
      {"\"abc", 1, 0, ""},
      {"abc\"", 1, 0, ""},
      {"\"a\"b\"", 1, 0, ""},
      {"\"a\"=>1,\"b\"", 1, 0, ""},
      {"\"ab\"\"\"", 0, 1, "ab\""},
      {"\"ab\"\"", 1, 0, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::u16string w = text16(c.name);
    unsigned short inner[64] = {};
    uint32_t innerLength = 99;
    int quoted = 9;
    EXPECT_EQ(or8CheckArgumentName(W(w), static_cast<uint32_t>(w.size()), inner, &innerLength, &quoted), c.rc);
    if (c.rc) continue;
    EXPECT_EQ(quoted, c.quoted);
    EXPECT_EQ(narrowUnits(inner, innerLength), c.inner);
  }
  // A zero unit inside quotes is no identifier either.
  const unsigned short nul[] = {'"', 'a', 0, 'b', '"'};
  unsigned short inner[8];
  uint32_t innerLength = 0;
  int quoted = 0;
  EXPECT_EQ(or8CheckArgumentName(nul, 5, inner, &innerLength, &quoted), 1);
}

TEST(Or8ArgumentName, QuotedNamesMatchExactlyOthersAlsoIgnoringCase) {
  ProcColInfo info;
  ASSERT_EQ(info.allocArguments(3), 0);
  info.argCount = 3;
  const char* names[] = {"AMOUNT", "Rate", "amount"};
  for (int i = 0; i < 3; i++) {
    info.args[i].nameLength = static_cast<uint16_t>(strlen(names[i]));
    for (size_t k = 0; k < strlen(names[i]); k++) info.args[i].name[k] = static_cast<unsigned char>(names[i][k]);
  }
  struct Case {
    const char* name;
    int quoted;
    int32_t index;
  } const kCases[] = {
      {"AMOUNT", 0, 0}, {"amount", 0, 2}, {"Amount", 0, 0}, {"Amount", 1, -1},
      {"amount", 1, 2}, {"RATE", 0, 1},   {"RATE", 1, -1},  {"AMOUNTS", 0, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + (c.quoted ? " quoted" : ""));
    std::u16string w = text16(c.name);
    EXPECT_EQ(or8MatchArgumentName(&info, W(w), static_cast<uint32_t>(w.size()), c.quoted), c.index);
  }
}

// SELECT and DELETE markers feed no column: the default answer.
TEST_F(DescParamTest, SelectAndDeleteParametersGetTheDefaultDescription) {
  for (const char* text : {"SELECT a FROM t WHERE b = ?", "DELETE FROM t WHERE b = ?"}) {
    SCOPED_TRACE(text);
    prepare(text);
    int16_t type = 0, digits = 9, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(st->doDescrParam(1, &type, &size, &digits, &nullable), 0);
    EXPECT_EQ(type, SQL_VARCHAR);
    EXPECT_EQ(size, 999u);
    EXPECT_EQ(digits, 0);
    EXPECT_EQ(nullable, SQL_NULLABLE);
    EXPECT_EQ(errors().getCount(), 0u) << errorNumbers();
  }
}

// A defaulted argument leaves the call; those after it go by name. The
// next execution starts from the call as prepared.
TEST_F(DescParamTest, DefaultParametersAreRemovedFromTheCall) {
  struct Case {
    const char* call;
    std::vector<uint16_t> defaults;
    const char* sent;
  } const kCases[] = {
      {"BEGIN P(?, ?); END;", {2}, "BEGIN P(:V1); END;"},
      {"BEGIN P(?, ?, ?); END;", {2}, "BEGIN P(:V1, \"C\"=>:V3); END;"},
      {"BEGIN P(?, ?, ?); END;", {1}, "BEGIN P(\"B\"=>:V2, \"C\"=>:V3); END;"},
      {"BEGIN P(?, ?, ?); END;", {2, 3}, "BEGIN P(:V1); END;"},
      {"BEGIN P(?, 'x', ?); END;", {1}, "BEGIN P(\"B\"=>'x', \"C\"=>:V2); END;"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.call);
    prepare(c.call);
    const std::string prepared = callText();
    describeArgs({"A", "B", "C"});
    for (uint16_t n : c.defaults) param(n, SQL_PARAM_INPUT, SQL_DEFAULT_PARAM);
    ASSERT_EQ(bindAll(), 0) << errorNumbers();
    std::string sent = cursorText();
    // Blanks left by a removed argument do not matter.
    sent.erase(std::remove(sent.begin(), sent.end(), ' '), sent.end());
    std::string expected = c.sent;
    expected.erase(std::remove(expected.begin(), expected.end(), ' '), expected.end());
    EXPECT_EQ(sent, expected);
    for (uint16_t n : c.defaults) EXPECT_EQ(info(n).bind, nullptr) << n;
    // Executed again with every value given: the call as prepared.
    for (uint16_t n = 1; n < indicators.size(); n++) param(n, SQL_PARAM_INPUT);
    ASSERT_EQ(bindAll(), 0) << errorNumbers();
    EXPECT_EQ(cursorText(), prepared);
    EXPECT_EQ(st->savedCallText, nullptr);
  }
}

// Named parameters enter the call before their markers; a quoted name
// keeps its quotes and matches only its exact spelling.
TEST_F(DescParamTest, NamedParametersAreWrittenInNamedNotation) {
  struct Case {
    std::vector<std::string> args, names;
    uint16_t refused;  // the parameter refused, 0 none
    const char* sent;
  } const kCases[] = {
      {{"A", "B"}, {"B", "A"}, 0, "BEGIN P(B=>:V1, A=>:V2); END;"},
      {{"AMOUNT", "B"}, {"Amount", "b"}, 0, "BEGIN P(Amount=>:V1, b=>:V2); END;"},
      {{"Amount", "B"}, {"\"Amount\"", "B"}, 0, "BEGIN P(\"Amount\"=>:V1, B=>:V2); END;"},
      {{"AMOUNT", "B"}, {"\"Amount\"", "B"}, 1, nullptr},
      {{"A", "B"}, {"A", "C"}, 2, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.names[0] + "," + c.names[1]);
    prepare("BEGIN P(?, ?); END;");
    const std::string prepared = cursorText();
    describeArgs(c.args);
    name(1, c.names[0]);
    name(2, c.names[1]);
    errors().clear();
    ASSERT_EQ(bindAll(), c.refused ? 1 : 0) << errorNumbers();
    if (c.refused) {
      ASSERT_GE(errors().getCount(), 1u);
      EXPECT_EQ(errors().errorAt(0)->number, OR8_MSG_PARAM_NAME_UNKNOWN);
      EXPECT_EQ(state(0), "HY000");
      EXPECT_NE(text(0).find("Parameter: " + std::to_string(c.refused)), std::string::npos) << text(0);
      EXPECT_EQ(cursorText(), prepared);
      continue;
    }
    EXPECT_EQ(cursorText(), c.sent);
  }
}

// Without described arguments only an identifier may enter the call: any
// other name is refused and the text handed to the cursor stays.
TEST_F(DescParamTest, NamesThatAreNoIdentifiersNeverReachTheText) {
  for (const char* bad : {"a b", "x=>1); DROP TABLE t; --", "\"a\"b\"", "A--", "(", "\"\""}) {
    SCOPED_TRACE(bad);
    prepare("BEGIN P(?); END;");
    const std::string prepared = cursorText();
    name(1, bad);
    errors().clear();
    EXPECT_EQ(bindAll(), 1);
    ASSERT_EQ(errors().getCount(), 1u) << errorNumbers();
    EXPECT_EQ(errors().errorAt(0)->number, OR8_MSG_PARAM_NAME_UNKNOWN);
    EXPECT_EQ(state(0), "HY000");
    EXPECT_NE(text(0).find("Parameter: 1"), std::string::npos) << text(0);
    // Inside a statement call the message names the procedure and the name.
    st->errorList.clear();
    ZuErrorKeeper::setErrorList(&st->errorList);
    EXPECT_EQ(st->bindParam(1, &values[1], 4, PARAM_CHUNK_COMPLETE), 1);
    ZuErrorKeeper::giveUpErrorList();
    ASSERT_EQ(st->errorList.getCount(), 1u);
    const std::string shown = narrow(st->errorList.errorAt(0)->getErrorTextW());
    EXPECT_NE(shown.find("procedure P "), std::string::npos) << shown;
    EXPECT_NE(shown.find(bad), std::string::npos) << shown;
    EXPECT_NE(shown.find("Parameter: 1"), std::string::npos) << shown;
    EXPECT_EQ(cursorText(), prepared);
    EXPECT_EQ(info(1).bind, nullptr);
  }
  prepare("BEGIN P(?); END;");
  name(1, "Good_1");
  ASSERT_EQ(bindAll(), 0) << errorNumbers();
  EXPECT_EQ(cursorText(), "BEGIN P(Good_1=>:V1); END;");
}

// Names must start the call, or follow an output parameter 1 (the return
// value); only one return value.
TEST_F(DescParamTest, MisplacedNamesAndSecondReturnValuesAreRefused) {
  struct Case {
    std::vector<std::string> names;
    std::vector<int16_t> io;
    int rc;
    uint16_t returnValue;
    uint16_t message;
  } const kCases[] = {
      {{"", "A", "B"}, {SQL_PARAM_INPUT, SQL_PARAM_INPUT, SQL_PARAM_INPUT}, 1, 0, OR8_MSG_PARAM_NAME_ORDER},
      {{"", "A", "B"}, {SQL_PARAM_OUTPUT, SQL_PARAM_INPUT, SQL_PARAM_INPUT}, 0, 1, 0},
      {{"A", "", "B"}, {SQL_PARAM_INPUT, SQL_PARAM_INPUT, SQL_PARAM_INPUT}, 1, 0, OR8_MSG_PARAM_NAME_ORDER},
      {{"A", "B", ""}, {SQL_PARAM_INPUT, SQL_PARAM_INPUT, SQL_PARAM_OUTPUT}, 0, 3, 0},
      {{"A", "RETURN_VALUE", "B"}, {SQL_PARAM_INPUT, SQL_PARAM_OUTPUT, SQL_PARAM_INPUT}, 0, 2, 0},
      {{"\"RETURN_VALUE\"", "A", "B"}, {SQL_PARAM_OUTPUT, SQL_PARAM_INPUT, SQL_PARAM_INPUT}, 0, 1, 0},
      {{"RETURN_VALUE", "A", "RETURN_VALUE"},
       {SQL_PARAM_OUTPUT, SQL_PARAM_INPUT, SQL_PARAM_OUTPUT}, 1, 0, OR8_MSG_SECOND_RETURN_VALUE},
      {{"", "RETURN_VALUE", "A"}, {SQL_PARAM_OUTPUT, SQL_PARAM_OUTPUT, SQL_PARAM_INPUT}, 1, 0,
       OR8_MSG_SECOND_RETURN_VALUE},
      // Names throughout a call that returns into a marker: no return value.
      {{"A", "B", "C"}, {SQL_PARAM_INPUT, SQL_PARAM_INPUT, SQL_PARAM_INPUT}, 1, 0, OR8_MSG_NO_RETURN_VALUE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.names[0] + "," + c.names[1] + "," + c.names[2]);
    prepare("BEGIN ? := F(?, ?); END;");
    describeArgs({"", "A", "B"});
    for (uint16_t n = 1; n <= 3; n++) {
      param(n, c.io[n - 1]);
      if (!c.names[n - 1].empty()) name(n, c.names[n - 1]);
    }
    errors().clear();
    EXPECT_EQ(bindAll(), c.rc) << errorNumbers();
    if (c.rc) {
      ASSERT_GE(errors().getCount(), 1u);
      EXPECT_EQ(state(0), "HY000");
      EXPECT_EQ(errors().errorAt(0)->number, c.message);
      continue;
    }
    EXPECT_EQ(st->parser->returnValueParam, c.returnValue);
  }
}

// A named call binds its return value at position 1 and the parameters
// before it one further on.
TEST_F(DescParamTest, NamedCallBindsItsReturnValueFirst) {
  prepare("BEGIN ? := F(?, ?); END;");
  describeArgs({"", "A", "B"});
  name(1, "B");
  name(2, "A");
  param(3, SQL_PARAM_OUTPUT);
  name(3, "RETURN_VALUE");
  ASSERT_EQ(bindAll(), 0) << errorNumbers();
  EXPECT_EQ(cursorText(), "BEGIN :V1 := F(B=>:V2, A=>:V3); END;");
  ASSERT_EQ(st->curCursor->bindCount, 3u);
  EXPECT_EQ(st->curCursor->bindAt(0), info(3).bind);
  EXPECT_EQ(st->curCursor->bindAt(1), info(1).bind);
  EXPECT_EQ(st->curCursor->bindAt(2), info(2).bind);
}

// FloatingPointParameters above 1 binds a double as the described column's
// binary type, FLOAT for another column and by the odd/even rule when the
// column is not known.
TEST_F(DescParamTest, FloatingPointParametersFollowTheDescribedColumn) {
  struct Case {
    uint16_t fpp, column;
    int16_t sqlType;
    uint16_t oraType;
    SQLLEN length;
  } const kCases[] = {
      {2, 100, SQL_DOUBLE, 100, 4}, {2, 101, SQL_REAL, 101, 8}, {2, 2, SQL_DOUBLE, 4, 8},
      {2, 0, SQL_DOUBLE, 101, 8},   {3, 0, SQL_DOUBLE, 4, 8},   {3, 100, SQL_DOUBLE, 100, 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.fpp) + " " + std::to_string(c.column));
    conn->floatingPointParameters = c.fpp;
    prepare("INSERT INTO t VALUES (?)");
    ASSERT_EQ(st->parser->initParamList(1), 0);
    ASSERT_EQ(st->parser->populateArgList(), 0) << errorNumbers();
    if (c.column) { ASSERT_NE(st->parser->setColumnInfo(1, c.column, 22, 0, 1, 0), nullptr); }
    Or8IPDRecord* p = st->ipdRecord(1);
    p->type = c.sqlType;
    st->currentAPD->axdRecord(1)->appType = SQL_C_DOUBLE;
    SQLLEN length = 8;
    uint16_t oraType = 0;
    ASSERT_EQ(st->getOraParamInfo(c.sqlType, p, &length, &oraType, nullptr), 0) << errorNumbers();
    EXPECT_EQ(oraType, c.oraType);
    EXPECT_EQ(length, c.length);
  }
}

// The row query of a keyset binds a parameter again on its own cursor
// with the type and length kept from the first binding. (Parameter 2: the
// first parameter of a keyset statement also rebuilds the ROWID query.)
TEST_F(DescParamTest, KeysetRowQueryBindsTheKeptTypeAgain) {
  prepare("SELECT a FROM t WHERE c = ? AND b = ?");
  char first[8] = "1";
  char text[8] = "abc";
  BaseAXDRecord* a1 = st->currentAPD->axdRecord(1);
  a1->appType = SQL_C_CHAR;
  a1->dataPtr = first;
  a1->octetLength = sizeof first;
  st->ipdRecord(1)->type = SQL_VARCHAR;
  st->ipdRecord(1)->length = 10;
  BaseAXDRecord* a = st->currentAPD->axdRecord(2);
  a->appType = SQL_C_CHAR;
  a->dataPtr = text;
  a->octetLength = sizeof text;
  Or8IPDRecord* p = st->ipdRecord(2);
  p->type = SQL_VARCHAR;
  p->length = 10;
  ASSERT_EQ(st->bindParam(1, first, 1, PARAM_CHUNK_COMPLETE), 0) << errorNumbers();
  ASSERT_EQ(st->bindParam(2, text, 3, PARAM_CHUNK_COMPLETE), 0) << errorNumbers();
  const uint16_t type = info(2).oraType;
  const uint16_t length = info(2).inlineLength;
  ASSERT_EQ(type, 9);
  TTCStmt* original = st->curCursor;
  TTCStmt* second = nullptr;
  ASSERT_EQ(conn->openStmt(&second), 0);
  st->curCursor = second;
  st->keysetMode = 1;
  // A larger size would choose another bind length.
  p->length = 100;
  memcpy(text, "xyz", 3);
  ASSERT_EQ(st->bindParam(2, text, 3, PARAM_CHUNK_COMPLETE), 0) << errorNumbers();
  EXPECT_EQ(info(2).oraType, type);
  EXPECT_EQ(info(2).inlineLength, length);
  ASSERT_EQ(second->bindCount, 1u);
  EXPECT_EQ(second->bindAt(0), info(2).bind);
  EXPECT_EQ(std::string(static_cast<const char*>(p->dataPtr) + 2, 3), "xyz");
  st->keysetMode = 0;
  st->curCursor = original;
  delete second;
}

// A call's parameters are described from its arguments; a function's
// return value counts as parameter 1.
TEST_F(DescParamTest, CallParametersAreDescribedFromTheArguments) {
  prepare("BEGIN P(?, ?); END;");
  describeArgs({"A", "B"});
  st->procArgs->args[0].precision = 10;
  st->procArgs->args[0].scale = 2;
  st->procArgs->args[0].dataLength = 22;
  st->procArgs->args[1].oraType = 1;
  st->procArgs->args[1].dataLength = 30;
  int16_t type = 0, digits = -1, nullable = -1;
  SQLULEN size = 0;
  ASSERT_EQ(st->doDescrParam(1, &type, &size, &digits, &nullable), 0);
  EXPECT_EQ(type, SQL_DECIMAL);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(digits, 2);
  EXPECT_EQ(nullable, SQL_NULLABLE);
  ASSERT_EQ(st->doDescrParam(2, &type, &size, &digits, &nullable), 0);
  EXPECT_EQ(type, SQL_VARCHAR);
  // Beyond the arguments: the default answer.
  ASSERT_EQ(st->doDescrParam(3, &type, &size, &digits, &nullable), 0);
  EXPECT_EQ(type, SQL_VARCHAR);
  EXPECT_EQ(size, 999u);
  // A REF CURSOR return into a marker of a procedure: parameter 1 is not
  // an argument, parameter 2 is the first.
  prepare("BEGIN ? := P(?); END;");
  describeArgs({"A"});
  st->procArgs->args[0].precision = 5;
  ASSERT_EQ(st->doDescrParam(1, &type, &size, &digits, &nullable), 0);
  EXPECT_EQ(size, 999u);
  ASSERT_EQ(st->doDescrParam(2, &type, &size, &digits, &nullable), 0);
  EXPECT_EQ(type, SQL_DECIMAL);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(errors().getCount(), 0u) << errorNumbers();
}

// A new parameter-set size after an execution prepares the text again on
// a fresh cursor with nothing bound: long parameters lose their buffers too.
TEST_F(DescParamTest, NewSetSizePreparesAgainWithNothingBound) {
  conn->paramArray = true;
  prepare("INSERT INTO t VALUES (?, ?)");
  st->longParamNo = 0;
  Or8IPDRecord* longParam = st->ipdRecord(2);
  longParam->type = SQL_LONGVARCHAR;
  longParam->length = 100;
  st->currentAPD->axdRecord(2)->appType = SQL_C_CHAR;
  ASSERT_EQ(st->bindParam(1, &values[1], 4, PARAM_CHUNK_COMPLETE), 0) << errorNumbers();
  ASSERT_EQ(st->bindParam(2, "abc", 3, PARAM_CHUNK_COMPLETE), 0) << errorNumbers();
  ASSERT_NE(longParam->dataPtr, nullptr);
  const std::string prepared = cursorText();
  std::vector<SQLINTEGER> rows(3, 5);
  std::vector<SQLLEN> rowLengths(3, 4);
  st->currentAPD->axdRecord(1)->dataPtr = rows.data();
  st->currentAPD->axdRecord(1)->indicatorPtr = rowLengths.data();
  st->currentAPD->axdRecord(1)->octetLengthPtr = rowLengths.data();
  st->currentAPD->arraySize = 3;
  ASSERT_EQ(st->bindParam(1, nullptr, 0, PARAM_CHUNK_ARRAY), 0) << errorNumbers();
  EXPECT_EQ(longParam->dataPtr, nullptr);
  EXPECT_EQ(longParam->bindInfo.bind, nullptr);
  EXPECT_EQ(st->boundParamSetSize, 3u);
  EXPECT_EQ(st->curCursor->arraySize, 3u);
  EXPECT_EQ(cursorText(), prepared);
  ASSERT_EQ(st->curCursor->bindCount, 1u);
  EXPECT_EQ(st->curCursor->bindAt(0), info(1).bind);
}

// A result-set argument after the application's parameters is named in
// quoted notation, with or without named parameters before it.
TEST_F(DescParamTest, ResultSetArgumentAfterTheParametersIsNamed) {
  struct Case {
    const char* name;
    const char* sent;
  } const kCases[] = {
      {"", "BEGIN P(:V1, \"RC\"=>:C1); END;"},
      {"a", "BEGIN P(a=>:V1, \"RC\"=>:C1); END;"},
  };
  conn->procedureRetResults = true;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    prepare("BEGIN P(?, :C1); END;");
    describeArgs({"A", "RC"});
    st->procArgs->args[1].oraType = OR8_TYPE_RESULT_CURSOR;
    st->procArgs->refCursorCount = 1;
    if (*c.name) name(1, c.name);
    ASSERT_EQ(bindAll(), 0) << errorNumbers();
    EXPECT_EQ(cursorText(), c.sent);
  }
}

}  // namespace
