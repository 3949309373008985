// Execution of DB2 statements through the framework against the scripted
// peer: what each execution sends (immediate execution, the prepare
// chained in front, parameter arrays in one send, the commit after a call),
// the row statuses of arrays, parameter types on the wire and the
// description of parameters.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "db2statement.h"
#include "db2peertest.h"
#include "db2serverpeer.h"
#include "drdadescriptor.h"
#include "drdaresultsetrequest.h"
#include "drdapeer.h"
#include "logonpeer.h"
#include "drdatransactionrequest.h"
#include "zutmpfile.h"

namespace {

TEST_F(ExecuteTest, ParameterlessInsertRunsImmediately) {
  start(1);
  ASSERT_EQ(execDirect("INSERT INTO T VALUES (1)"), SQL_SUCCESS) << errorNumbers();
  SQLLEN rows = -5;
  ASSERT_EQ(st->SQLRowCount(&rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 1);
  ASSERT_EQ(commands().size(), 1u);
  EXPECT_EQ(commands()[0], (std::vector<uint16_t>{kEXCSQLIMM, kRDBCMM}));
}

TEST_F(ExecuteTest, ParameterisedInsertChainsThePrepare) {
  start(2);
  ASSERT_EQ(execDirect("INSERT INTO T VALUES (1)"), SQL_SUCCESS) << errorNumbers();
  ASSERT_EQ(prepare("INSERT INTO T VALUES (?)"), SQL_SUCCESS) << errorNumbers();
  SQLINTEGER v = 7;
  ASSERT_EQ(st->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &v, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(st->SQLExecute(), SQL_SUCCESS) << errorNumbers();
  ASSERT_EQ(commands().size(), 2u);
  EXPECT_EQ(commands()[0], (std::vector<uint16_t>{kEXCSQLIMM, kRDBCMM}));
  EXPECT_EQ(commands()[1], (std::vector<uint16_t>{kPRPSQLSTT, kEXCSQLSTT, kRDBCMM}));
}

struct ArrayCase {
  const char* name;
  std::vector<int32_t> results;
  SQLRETURN rc;
  std::vector<SQLUSMALLINT> statuses;
};
void PrintTo(const ArrayCase& c, std::ostream* os) { *os << c.name; }

class ArrayTest : public ExecuteTest, public ::testing::WithParamInterface<ArrayCase> {};

// Three rows go in one send behind one prepare; a row the server did not
// report succeeded, and the call fails only when every row did.
TEST_P(ArrayTest, RowsInOneSendWithTheirStatuses) {
  const ArrayCase& c = GetParam();
  start(1);
  conn->comm.multiRowInput = 0;
  server.results.assign(c.results.begin(), c.results.end());
  ASSERT_EQ(prepare("INSERT INTO T VALUES (?)"), SQL_SUCCESS) << errorNumbers();
  SQLINTEGER values[3] = {1, 2, 3};
  SQLUSMALLINT statuses[3] = {9, 9, 9};
  ASSERT_EQ(st->SQLSetStmtAttrW(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
  ASSERT_EQ(st->SQLSetStmtAttrW(SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
  ASSERT_EQ(st->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, values, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(st->SQLExecute(), c.rc) << errorNumbers();
  ASSERT_EQ(commands().size(), 1u);
  std::vector<uint16_t> expected{kPRPSQLSTT, kEXCSQLSTT, kEXCSQLSTT, kEXCSQLSTT};
  std::vector<uint16_t> sent = commands()[0];
  if (!sent.empty() && sent.back() == kRDBCMM) sent.pop_back();
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(std::vector<SQLUSMALLINT>(statuses, statuses + 3), c.statuses);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ArrayTest,
    ::testing::Values(ArrayCase{"AllGood", {0, 0, 0}, SQL_SUCCESS, {0, 0, 0}},
                      ArrayCase{"Unreported", {}, SQL_SUCCESS, {0, 0, 0}},
                      ArrayCase{"OneGood", {-302, 0, -302}, SQL_SUCCESS_WITH_INFO, {5, 0, 5}},
                      ArrayCase{"AllFailed", {-302, -302, -302}, SQL_ERROR, {5, 5, 5}}),
    [](const ::testing::TestParamInfo<ArrayCase>& i) { return std::string(i.param.name); });


// Rows sent as one multi-row EXCSQLSTT are answered by one SQLCA: when the
// server refuses them, every set is SQL_PARAM_ERROR and every set counts as
// processed; the server's error is the diagnostic.
TEST_F(ExecuteTest, RefusedMultiRowInputMarksEverySetAnError) {
  start(1);
  ASSERT_EQ(conn->comm.multiRowInput, 1u);
  server.results = {-803};
  server.states = {"23505"};
  ASSERT_EQ(prepare("INSERT INTO T VALUES (?)"), SQL_SUCCESS) << errorNumbers();
  SQLINTEGER values[3] = {1, 2, 3};
  SQLUSMALLINT statuses[3] = {9, 9, 9};
  SQLULEN processed = 77;
  ASSERT_EQ(st->SQLSetStmtAttrW(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
  ASSERT_EQ(st->SQLSetStmtAttrW(SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
  ASSERT_EQ(st->SQLSetStmtAttrW(SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
  ASSERT_EQ(st->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, values, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(st->SQLExecute(), SQL_ERROR);
  ASSERT_EQ(commands().size(), 1u);
  std::vector<uint16_t> sent = commands()[0];
  EXPECT_EQ(std::count(sent.begin(), sent.end(), kEXCSQLSTT), 1) << "one multi-row execution";
  EXPECT_EQ(std::vector<SQLUSMALLINT>(statuses, statuses + 3),
            (std::vector<SQLUSMALLINT>{SQL_PARAM_ERROR, SQL_PARAM_ERROR, SQL_PARAM_ERROR}));
  EXPECT_EQ(processed, 3u);
  ASSERT_GE(st->errorList.getCount(), 1u);
  EXPECT_EQ(st->errorList.errorAt(0)->nativeError, -803);
}

// Each scripted error carries its own SQLSTATE: an SQLCODE of the driver's
// table reports the table's SQLSTATE, another one the server's own when it
// names an error class, else the general error.
TEST_F(ExecuteTest, ServerErrorsReportTheirMappedOrOwnSqlstate) {
  const struct {
    int32_t sqlcode;
    const char* serverState;
    const char* reported;
  } cases[] = {
      {-803, "23505", "23000"},   // in the table: integrity constraint violation
      {-302, "22003", "22003"},   // the table's row takes the server's out-of-range
      {-302, "22001", "22001"},   // and its truncation
      {-20000, "22012", "22012"}, // no row of its own: the server's SQLSTATE
      {-20000, "42X05", "42X05"},
      {-20000, "01ABC", "HY000"}, // a warning class is no error's SQLSTATE
  };
  start(static_cast<int>(std::size(cases)));
  for (const auto& c : cases) {
    server.results.push_back(c.sqlcode);
    server.states.push_back(c.serverState);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sqlcode) + " " + c.serverState);
    EXPECT_EQ(execDirect("INSERT INTO T VALUES (1)"), SQL_ERROR);
    ASSERT_GE(st->errorList.getCount(), 1u);
    const ZuError* e = st->errorList.errorAt(0);
    unsigned short state[6] = {};
    e->effectiveState(state);
    EXPECT_EQ(std::string(state, state + 5), c.reported) << diagnostics();
    EXPECT_EQ(e->nativeError, c.sqlcode);
  }
}

// A server without LOBs describes a CLOB column at the open: that query is
// closed, the text rewritten and prepared again in front of a second open.
TEST_F(ExecuteTest, ClobColumnOfAServerWithoutLobsIsOpenedAgainAsLongVarchar) {
  start(4);
  st->communication->lobCapable = 0;
  server.prepares = {sqldard(1, 409, 1048576, 1208), sqldard(1, 457, 32700, 1208)};
  server.opens = {drdapeer::object(0x241A, qrydsc(0xCB, 0x8008)), drdapeer::object(0x241A, qrydsc(0x35, 32700))};
  ASSERT_EQ(execDirect("SELECT C FROM T"), SQL_SUCCESS) << errorNumbers();
  EXPECT_EQ(commands(), (std::vector<std::vector<uint16_t>>{
                            {kPRPSQLSTT, kOPNQRY}, {kCLSQRY, kRDBCMM}, {kPRPSQLSTT, kOPNQRY}}));
  const std::string rewritten = "SELECT CAST(C  AS LONG VARCHAR) FROM T";
  int found = 0;
  for (const Bytes& b : server.received)
    if (b.find(rewritten) != std::string::npos) found++;
  EXPECT_EQ(found, 1);
  SQLSMALLINT columns = 0;
  ASSERT_EQ(st->SQLNumResultCols(&columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 1);
  ASSERT_NE(st->activeResultSet, nullptr);
  EXPECT_EQ(st->activeResultSet->hasClobs(), 0);
  EXPECT_EQ(st->executed, 1);
}

TEST_F(ExecuteTest, CallWithoutResultSetsIsCommitted) {
  start(2);
  conn->comm.procedureResultSets = 1;
  ASSERT_EQ(execDirect("CALL P1()"), SQL_SUCCESS) << errorNumbers();
  ASSERT_EQ(commands().size(), 2u);
  EXPECT_EQ(commands()[0], (std::vector<uint16_t>{kPRPSQLSTT, kEXCSQLSTT}));
  EXPECT_EQ(commands()[1], (std::vector<uint16_t>{kRDBCMM}));
}

// A statement the verb did not show as a query opened a result at its
// execution: a close of that query that the server refuses fails the
// reset with the server's error instead of passing for a success.
TEST_F(ExecuteTest, RefusedCloseOfAQueryOpenedByAnExecutionFailsTheReset) {
  start(3);
  server.closes = {sqlcard(-501, 0, "24501")};
  ASSERT_EQ(prepare("INSERT INTO T VALUES (1)"), SQL_SUCCESS) << errorNumbers();
  ASSERT_EQ(st->SQLExecute(), SQL_SUCCESS) << errorNumbers();
  // As the execution's reply leaves it: the result open on the server.
  DrdaResultSetRequest* rs = st->executeRequest.createResultSet(1);
  ASSERT_NE(rs, nullptr);
  rs->packageName = st->executeRequest.packageName;
  rs->queryOpen = rs->queryStarted = 1;
  st->executeRequest.resultSets = rs;
  st->describedAsQuery = 1;
  EXPECT_EQ(st->SQLFreeStmt(SQL_CLOSE), SQL_ERROR);
  ASSERT_EQ(st->errorList.getCount(), 1u);
  EXPECT_EQ(st->errorList.errorAt(0)->nativeError, -501);
  // The server has the last word on its query: the next reset goes on.
  EXPECT_EQ(st->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS) << errorNumbers();
  ASSERT_EQ(commands().size(), 2u);
  EXPECT_EQ(commands()[1], (std::vector<uint16_t>{kCLSQRY, kRDBCMM}));
}

// A batch of two INSERTs with two markers each: parameters 3 and 4 are
// element 2's first and second, described by its own reply.
TEST_F(ExecuteTest, BatchParameterIsDescribedByItsElement) {
  start(1);
  conn->batchSupport = 1;
  server.describes = {sqldard(2), sqldard(2, 449, 20, 1208)};
  ASSERT_EQ(prepare("INSERT INTO T VALUES (?, ?);INSERT INTO U VALUES (?, ?)"), SQL_SUCCESS) << errorNumbers();
  ASSERT_EQ(st->batchMode, 1);
  SQLSMALLINT type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  ASSERT_EQ(st->SQLDescribeParam(3, &type, &size, &digits, &nullable), SQL_SUCCESS) << errorNumbers();
  EXPECT_EQ(type, SQL_VARCHAR);
  EXPECT_EQ(size, 20u);
  ASSERT_EQ(st->SQLDescribeParam(1, &type, &size, &digits, &nullable), SQL_SUCCESS) << errorNumbers();
  EXPECT_EQ(type, SQL_INTEGER);
  ASSERT_EQ(st->SQLDescribeParam(4, &type, &size, &digits, &nullable), SQL_SUCCESS) << errorNumbers();
  EXPECT_EQ(type, SQL_VARCHAR);
  EXPECT_EQ(st->SQLDescribeParam(5, &type, &size, &digits, &nullable), SQL_ERROR);
  EXPECT_EQ(commands(), (std::vector<std::vector<uint16_t>>{{kPRPSQLSTT, kDSCSQLSTT, kPRPSQLSTT, kDSCSQLSTT}}));
}

// An output value held in a temporary file comes in the column's CCSID:
// it reaches the application in the client's code page.
TEST_F(ExecuteTest, OutputValueInATemporaryFileIsConvertedToTheClientPage) {
  start(0);
  conn->comm.clientSbcsCcsid = 1252;
  conn->comm.applicationCcsid = 1252;
  conn->setCap(capOutputParams, true);
  ASSERT_EQ(prepare("CALL P(?)"), SQL_SUCCESS) << errorNumbers();
  char out[16] = {};
  SQLLEN length = 0;
  ASSERT_EQ(st->SQLBindParameter(1, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 40000, 0, out, sizeof out, &length),
            SQL_SUCCESS)
      << errorNumbers();
  auto* d = new DrdaDescriptor(&st->executeRequest);
  ASSERT_EQ(st->executeRequest.paramDescriptors.add(d), 0);
  d->drdaType = 0xCF;
  d->paramMode = DRDA_MODE_OUTPUT;
  d->isNull = 0;
  d->ccsid = 1208;
  d->inTmpFile = 1;
  d->tmpFile = new ZuTmpFile(32768, 1);
  d->ownsTmpFile = 1;
  const std::string utf8 = "caf\xc3\xa9 \xe2\x82\xac";  // "café €"
  ASSERT_EQ(d->tmpFile->writeHuge(0, utf8.data(), utf8.size()), 0);
  d->tmpLength = static_cast<uint32_t>(utf8.size());
  ASSERT_EQ(st->standardEntrance(SQL_API_SQLEXECUTE), 0);
  EXPECT_EQ(st->processOutputParams(), 0) << errorNumbers();
  st->standardExit(SQL_SUCCESS);
  EXPECT_EQ(length, 6);
  EXPECT_STREQ(out, "caf\xe9 \x80");
}

TEST_F(ExecuteTest, DescribeParamWithoutParametersIsAnInvalidIndex) {
  start(1);
  ASSERT_EQ(prepare("DELETE FROM T"), SQL_SUCCESS) << errorNumbers();
  SQLSMALLINT type = 0;
  EXPECT_EQ(st->SQLDescribeParam(1, &type, nullptr, nullptr, nullptr), SQL_ERROR);
  ASSERT_GE(st->errorList.getCount(), 1u);
  unsigned short s[6] = {};
  st->errorList.errorAt(st->errorList.getCount() - 1)->effectiveState(s);
  EXPECT_EQ(std::string(s, s + 5), std::string("07009"));
}

// ---- the DRDA type a bound parameter goes as ----

struct BindCase {
  const char* name;
  int16_t connectionCcsid;
  int16_t sqlType;
  int16_t cType;
  SQLULEN columnSize;
  SQLLEN length;
  uint8_t drdaType;
  uint16_t ccsid;
  bool inTmpFile;
};
void PrintTo(const BindCase& c, std::ostream* os) { *os << c.name; }

class BindTest : public ExecuteTest, public ::testing::WithParamInterface<BindCase> {};

TEST_P(BindTest, TypeOnTheWire) {
  const BindCase& c = GetParam();
  start(0);
  conn->comm.connectionTextCcsid = c.connectionCcsid;
  conn->comm.applicationCcsid = c.connectionCcsid;
  ASSERT_EQ(prepare("INSERT INTO T VALUES (?)"), SQL_SUCCESS) << errorNumbers();
  std::string value(static_cast<size_t>(c.length > 0 ? c.length : 1), 'a');
  SQLLEN length = c.length;
  ASSERT_EQ(st->SQLBindParameter(1, SQL_PARAM_INPUT, c.cType, c.sqlType, c.columnSize, 0, &value[0],
                                 static_cast<SQLLEN>(value.size()), &length),
            SQL_SUCCESS);
  ASSERT_EQ(st->validateParam(1, 1), 0) << errorNumbers();
  const ParamBindChunkType whole = static_cast<ParamBindChunkType>(0), first = static_cast<ParamBindChunkType>(1);
  if (c.inTmpFile) {
    ASSERT_EQ(st->bindParam(1, value.data(), c.length, first), 0) << errorNumbers();
    ASSERT_EQ(st->bindParam(1, value.data(), c.length, static_cast<ParamBindChunkType>(2)), 0) << errorNumbers();
  } else {
    ASSERT_EQ(st->bindParam(1, value.data(), c.length, whole), 0) << errorNumbers();
  }
  ASSERT_EQ(st->executeRequest.paramDescriptors.getCount(), 1u);
  auto* d = static_cast<DrdaDescriptor*>(st->executeRequest.paramDescriptors.at(0));
  EXPECT_EQ(d->drdaType, c.drdaType);
  if (c.ccsid) {
    EXPECT_EQ(d->ccsid, c.ccsid);
  }
  EXPECT_EQ(d->inTmpFile != 0, c.inTmpFile);
  if (c.inTmpFile) {
    EXPECT_EQ(d->tmpLength, static_cast<uint32_t>(2 * c.length));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Types, BindTest,
    ::testing::Values(BindCase{"CharUtf8", 1208, SQL_CHAR, SQL_C_CHAR, 10, 5, 0x3F, 1208, false},
                      BindCase{"Char1252", 1252, SQL_CHAR, SQL_C_CHAR, 10, 5, 0x33, 1252, false},
                      BindCase{"LongBinarySmall", 1252, SQL_LONGVARBINARY, SQL_C_BINARY, 32700, 32700, 0x2B, 0, false},
                      BindCase{"LongBinaryLarge", 1252, SQL_LONGVARBINARY, SQL_C_BINARY, 32701, 32701, 0xC9, 0, true}),
    [](const ::testing::TestParamInfo<BindCase>& i) { return std::string(i.param.name); });

// SQL_WLONGVARCHAR by server and value: an empty or null value goes as
// long mixed text (0x41, the text CCSID, length 16350) where the server
// takes no empty graphic value; else graphic (0x3B) or, past 32700 bytes, a
// graphic LOB (0xCD).
struct WideLongCase {
  const char* name;
  int16_t serverClass;
  uint16_t serverLevel;
  uint16_t sqlam;
  SQLLEN length;  // SQL_NULL_DATA for null
  uint8_t drdaType;
  uint16_t ccsid;
  uint16_t wireLength;  // 0: not checked
};
void PrintTo(const WideLongCase& c, std::ostream* os) { *os << c.name; }

class WideLongTest : public ExecuteTest, public ::testing::WithParamInterface<WideLongCase> {};

TEST_P(WideLongTest, TypeOnTheWire) {
  const WideLongCase& c = GetParam();
  start(0);
  conn->comm.connectionTextCcsid = 1208;
  conn->comm.serverClass = c.serverClass;
  conn->comm.serverLevel = c.serverLevel;
  conn->comm.sqlamLevel = c.sqlam;
  ASSERT_EQ(prepare("INSERT INTO T VALUES (?)"), SQL_SUCCESS) << errorNumbers();
  std::string value(static_cast<size_t>(c.length > 0 ? c.length : 1), 'a');
  SQLLEN length = c.length;
  ASSERT_EQ(st->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_WLONGVARCHAR, 40000, 0, &value[0],
                                 static_cast<SQLLEN>(value.size()), &length),
            SQL_SUCCESS);
  ASSERT_EQ(st->validateParam(1, 1), 0) << errorNumbers();
  ASSERT_EQ(st->bindParam(1, value.data(), c.length, static_cast<ParamBindChunkType>(0)), 0) << errorNumbers();
  auto* d = static_cast<DrdaDescriptor*>(st->executeRequest.paramDescriptors.at(0));
  EXPECT_EQ(d->drdaType, c.drdaType);
  EXPECT_EQ(d->ccsid, c.ccsid);
  if (c.wireLength) {
    EXPECT_EQ(d->length, c.wireLength);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, WideLongTest,
    ::testing::Values(WideLongCase{"EmptyOnZos", DRDA_CLASS_ZOS, 0, 7, 0, 0x41, 1208, 16350},
                      WideLongCase{"EmptyOnLuwSqlam6", DRDA_CLASS_LINUX, 0, 6, 0, 0x41, 1208, 16350},
                      WideLongCase{"EmptyOnLuwSqlam7", DRDA_CLASS_LINUX, 0, 7, 0, 0x3B, 1200, 0},
                      WideLongCase{"EmptyOnLuw7", DRDA_CLASS_NT, 135, 6, 0, 0x3B, 1200, 0},
                      WideLongCase{"NullOnLuwSqlam7", DRDA_CLASS_LINUX, 0, 7, SQL_NULL_DATA, 0x41, 1208, 16350},
                      WideLongCase{"NullOnLuw7", DRDA_CLASS_NT, 135, 6, SQL_NULL_DATA, 0x3B, 1200, 0},
                      WideLongCase{"Short", DRDA_CLASS_ZOS, 0, 7, 5, 0x3B, 1200, 0},
                      WideLongCase{"Long", DRDA_CLASS_LINUX, 0, 7, 32701, 0xCD, 1200, 0}),
    [](const ::testing::TestParamInfo<WideLongCase>& i) { return std::string(i.param.name); });

// DECFLOAT special values: z/OS 9 takes "-INFINITY" for a DOUBLE as DECFLOAT,
// z/OS 8 refuses the text.
TEST_F(ExecuteTest, DoubleFromInfinityTextOnZos) {
  start(0);
  ASSERT_EQ(prepare("INSERT INTO T VALUES (?)"), SQL_SUCCESS) << errorNumbers();
  char text[] = "-INFINITY";
  SQLLEN length = SQL_NTS;
  ASSERT_EQ(st->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DOUBLE, 15, 0, text, sizeof text, &length),
            SQL_SUCCESS);
  for (int16_t version : {9, 8}) {
    SCOPED_TRACE(version);
    conn->comm.serverClass = DRDA_CLASS_ZOS;
    conn->comm.serverVersion = version;
    errors().clear();
    const int rc = st->bindParam(1, text, 9, static_cast<ParamBindChunkType>(0));
    auto* d = static_cast<DrdaDescriptor*>(st->executeRequest.paramDescriptors.at(0));
    if (version == 9) {
      EXPECT_EQ(rc, 0) << errorNumbers();
      EXPECT_EQ(d->overrideType, 0xBB);
      EXPECT_EQ(d->dataLength, 8u);
      EXPECT_EQ(errors().getCount(), 0u);
    } else {
      EXPECT_EQ(rc, 1);
      EXPECT_GE(errors().getCount(), 1u);
    }
  }
}

}  // namespace

namespace {
// A value longer than its column fails with a diagnostic of its own.
TEST_F(ExecuteTest, BinaryLongerThanItsColumnFailsWithADiagnostic) {
  start(0);
  ASSERT_EQ(prepare("INSERT INTO T VALUES (?)"), SQL_SUCCESS) << errorNumbers();
  std::string value(20, 'b');
  SQLLEN length = 20;
  ASSERT_EQ(st->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 10, 0, &value[0], 20, &length),
            SQL_SUCCESS);
  ASSERT_EQ(st->validateParam(1, 1), 0) << errorNumbers();
  errors().clear();
  EXPECT_EQ(st->bindParam(1, value.data(), 20, static_cast<ParamBindChunkType>(0)), 1);
  ASSERT_GE(errors().getCount(), 1u) << "a failure without a diagnostic";
  EXPECT_EQ(state(0), "22001");
}

// A varying text parameter too long for its 2-byte length, on a server
// without LOBs: refused with a diagnostic that names it before anything is
// sent, and the handle's next execution goes out whole.
TEST_F(ExecuteTest, OverlongVaryingTextWithoutLobsNamesItsParameter) {
  start(1);
  st->communication->lobCapable = 0;
  ASSERT_EQ(prepare("INSERT INTO T VALUES (?, ?)"), SQL_SUCCESS) << errorNumbers();
  SQLINTEGER id = 1;
  std::string value(70000, 'x');
  SQLLEN length = 70000;
  ASSERT_EQ(st->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(st->SQLBindParameter(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 70000, 0, &value[0], 70000, &length),
            SQL_SUCCESS);
  for (int failure = 0; failure < 2; failure++) {
    EXPECT_EQ(st->SQLExecute(), SQL_ERROR);
    ASSERT_GE(st->errorList.getCount(), 1u) << "a failure without a diagnostic";
    const std::string t = narrow(st->errorList.errorAt(0)->getErrorTextW());
    EXPECT_NE(t.find("Parameter 2 holds 70000 bytes"), std::string::npos) << t;
  }
  EXPECT_TRUE(commands().empty());
  length = 5;
  ASSERT_EQ(st->SQLExecute(), SQL_SUCCESS) << errorNumbers();
  EXPECT_EQ(commands(), (std::vector<std::vector<uint16_t>>{{kPRPSQLSTT, kEXCSQLSTT, kRDBCMM}}));
}
}  // namespace

namespace {
// The protocol state's texts as they stand.
std::vector<std::string> snapshot(const DrdaCommunication& c) {
  std::vector<std::string> out;
  for (const char* t : {c.ipAddress, c.tcpPort, c.cancelHost, c.cancelPort, c.userId, c.password})
    out.push_back(t ? std::string(t) + "@" + std::to_string(reinterpret_cast<uintptr_t>(t)) : "<null>");
  return out;
}

// SQLCancel from a second thread while the peer holds an execution: the
// connection's protocol state is left as it was, and the execution ends.
TEST_F(ExecuteTest, CancelDuringAnExecutionLeavesTheProtocolStateAlone) {
  start(1, 0);
  ASSERT_EQ(conn->comm.interruptCapable, 1u);
  // The interrupt goes to a cancel address of its own.
  logonpeer::Server luw;
  luw.profile = drdapeer::kDb2LUW;
  Peer canceller({Peer::step({0x1041, 0x2003}, logonpeer::reply({logonpeer::excsatrd(luw)}))});
  for (auto [field, text] : {std::pair<char**, std::string>{&conn->comm.cancelHost, "127.0.0.1"},
                             {&conn->comm.cancelPort, logonpeer::port(canceller)}}) {
    *field = static_cast<char*>(ramMalloc(text.size() + 1));
    memcpy(*field, text.c_str(), text.size() + 1);
  }
  const std::vector<std::string> before = snapshot(conn->comm);
  SQLRETURN executed = SQL_ERROR;
  std::thread runner([&] { executed = execDirect("INSERT INTO T VALUES (1)"); });
  // The logon's two chains and the package check, then the execution the
  // peer holds.
  for (int i = 0; i < 500 && peer->received().size() < 4; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(peer->received().size(), 4u);
  st->SQLCancel();
  EXPECT_EQ(snapshot(conn->comm), before);
  EXPECT_EQ(st->cancelSucceeded, 1);
  EXPECT_TRUE(canceller.finish()) << canceller.error();
  peer->release();
  runner.join();
  EXPECT_EQ(executed, SQL_SUCCESS);
  EXPECT_EQ(snapshot(conn->comm), before);
}

// Asynchronous execution: while the peer holds the reply of the chain that
// executes, every call returns SQL_STILL_EXECUTING without waiting; once
// the reply is out, the next call walks it and ends the execution.
struct AsyncCase {
  const char* name;
  const char* text;
  bool batch;
  int held;  // the chain the server holds
  std::vector<std::vector<uint16_t>> commands;
};
void PrintTo(const AsyncCase& c, std::ostream* os) { *os << c.name; }

class AsyncTest : public ExecuteTest, public ::testing::WithParamInterface<AsyncCase> {};

TEST_P(AsyncTest, StillExecutingUntilTheReplyIsIn) {
  const AsyncCase& t = GetParam();
  start(static_cast<int>(t.commands.size()), t.held);
  conn->batchSupport = t.batch ? 1 : 0;
  server.opens = {drdapeer::object(0x241A, qrydsc(0x03, 4))};
  ASSERT_EQ(st->SQLSetStmtAttr(SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
            SQL_SUCCESS)
      << errorNumbers();
  EXPECT_EQ(execDirect(t.text), SQL_STILL_EXECUTING) << errorNumbers();
  EXPECT_EQ(execDirect(t.text), SQL_STILL_EXECUTING) << errorNumbers();
  EXPECT_TRUE(st->stmtFlags & BaseStatement::AsyncPending);
  peer->release();
  ASSERT_EQ(pollUntilDone(t.text), SQL_SUCCESS) << errorNumbers();
  EXPECT_FALSE(st->stmtFlags & BaseStatement::AsyncPending);
  EXPECT_EQ(st->executed, 1);
  EXPECT_EQ(commands(), t.commands);
  SQLSMALLINT columns = -1;
  ASSERT_EQ(st->SQLNumResultCols(&columns), SQL_SUCCESS);
  EXPECT_EQ(columns, t.commands[0][0] == kPRPSQLSTT && t.commands[0].back() == kOPNQRY ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Executions, AsyncTest,
    ::testing::Values(AsyncCase{"Insert", "INSERT INTO T VALUES (1)", false, 0, {{kEXCSQLIMM, kRDBCMM}}},
                      AsyncCase{"Query", "SELECT C FROM T", false, 0, {{kPRPSQLSTT, kOPNQRY}}},
                      AsyncCase{"Batch", "INSERT INTO T VALUES (1);INSERT INTO U VALUES (2)", true, 1,
                                {{kPRPSQLSTT, kDSCSQLSTT, kPRPSQLSTT, kDSCSQLSTT}, {kEXCSQLSTT, kEXCSQLSTT, kRDBCMM}}}),
    [](const ::testing::TestParamInfo<AsyncCase>& i) { return std::string(i.param.name); });

// SQLCancel of a pending asynchronous execution: the interrupt goes out and
// the statement's reply is awaited then; when the server refuses the
// interrupt, the reply stays pending and the polls go on until it is in.
class AsyncCancelTest : public ExecuteTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AsyncCancelTest, PendingExecutionIsCancelled) {
  const bool refused = GetParam();
  start(1, 0);
  logonpeer::Server luw;
  luw.profile = drdapeer::kDb2LUW;
  Bytes answer = logonpeer::excsatrd(luw);
  if (refused) answer = logonpeer::reply({answer, drdapeer::object(0x2210, drdapeer::object(0x1149, drdapeer::u16(8)))});
  else answer = logonpeer::reply({answer});
  Peer canceller({Peer::step({0x1041, 0x2003}, answer)});
  for (auto [field, text] : {std::pair<char**, std::string>{&conn->comm.cancelHost, "127.0.0.1"},
                             {&conn->comm.cancelPort, logonpeer::port(canceller)}}) {
    *field = static_cast<char*>(ramMalloc(text.size() + 1));
    memcpy(*field, text.c_str(), text.size() + 1);
  }
  ASSERT_EQ(st->SQLSetStmtAttr(SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
            SQL_SUCCESS);
  const char* text = "INSERT INTO T VALUES (1)";
  ASSERT_EQ(execDirect(text), SQL_STILL_EXECUTING) << errorNumbers();
  // The server answers the held execution once the interrupt has reached it.
  std::thread server([&] {
    for (int i = 0; i < 500 && canceller.received().empty(); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (refused) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    peer->release();
  });
  const SQLRETURN cancelled = st->SQLCancel();
  server.join();
  EXPECT_EQ(cancelled, SQL_SUCCESS);
  EXPECT_EQ(st->cancelSucceeded, refused ? 0 : 1);
  EXPECT_TRUE(canceller.finish()) << canceller.error();
  EXPECT_TRUE(st->stmtFlags & BaseStatement::AsyncPending);
  ASSERT_EQ(pollUntilDone(text), SQL_SUCCESS) << errorNumbers();
  SQLLEN rows = -5;
  ASSERT_EQ(st->SQLRowCount(&rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(commands(), (std::vector<std::vector<uint16_t>>{{kEXCSQLIMM, kRDBCMM}}));
}

INSTANTIATE_TEST_SUITE_P(Interrupts, AsyncCancelTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Refused" : "Accepted"; });
}  // namespace

namespace {
// A parameter type the server rejects (-301) makes the statement prepare,
// describe and execute again with the described types: one row in the
// walk of its execution, the rows of an array marked for it after that.
// Asynchronously, while the peer holds the reply of any of those round
// trips, every call returns SQL_STILL_EXECUTING and the next one goes on
// from there.
struct ReexecCase {
  const char* name;
  bool array;
  bool async;
  int held;  // the chain the server holds (-1: none)
  std::vector<int32_t> results;
  std::vector<std::vector<uint16_t>> commands;
  std::vector<SQLUSMALLINT> statuses;
  SQLRETURN rc = SQL_SUCCESS;
  bool abandoned = false;
};
void PrintTo(const ReexecCase& c, std::ostream* os) { *os << c.name; }

class ReexecTest : public ExecuteTest, public ::testing::WithParamInterface<ReexecCase> {};

TEST_P(ReexecTest, RejectedTypeIsSentAgainWithItsDescription) {
  const ReexecCase& t = GetParam();
  start(static_cast<int>(t.commands.size()), t.held);
  ASSERT_EQ(conn->comm.reexecuteCapable, 1u);
  conn->comm.multiRowInput = 0;
  conn->comm.atomicChain = 0;
  server.results.assign(t.results.begin(), t.results.end());
  server.describedParams = 1;
  if (t.async) {
    ASSERT_EQ(st->SQLSetStmtAttr(SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
              SQL_SUCCESS);
  }
  ASSERT_EQ(prepare("INSERT INTO T VALUES (?)"), SQL_SUCCESS) << errorNumbers();
  SQLINTEGER values[3] = {1, 2, 3};
  SQLUSMALLINT statuses[3] = {9, 9, 9};
  const SQLULEN rows = t.array ? 3 : 1;
  ASSERT_EQ(st->SQLSetStmtAttrW(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0), SQL_SUCCESS);
  if (t.array) { ASSERT_EQ(st->SQLSetStmtAttrW(SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS); }
  ASSERT_EQ(st->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, values, 0, nullptr),
            SQL_SUCCESS);
  SQLRETURN rc = st->SQLExecute();
  if (t.held >= 0) {
    // The logon's two chains and the package check come first.
    const size_t reached = 3 + static_cast<size_t>(t.held) + 1;
    for (int i = 0; i < 1000 && rc == SQL_STILL_EXECUTING && peer->received().size() < reached; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      rc = st->SQLExecute();
    }
    ASSERT_EQ(peer->received().size(), reached);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(rc, SQL_STILL_EXECUTING) << errorNumbers();
      rc = st->SQLExecute();
    }
    EXPECT_TRUE(st->stmtFlags & BaseStatement::AsyncPending);
    EXPECT_EQ(st->executeRequest.reexecutionPending(), t.held > 0);
    if (t.abandoned) {
      // Reset while the rows sent again wait: the array's own statuses are
      // back in place.
      ASSERT_EQ(st->standardEntrance(SQL_API_SQLFREESTMT), 0);
      EXPECT_EQ(st->setToAllocatedState(0), 0);
      st->standardExit(SQL_SUCCESS);
      EXPECT_FALSE(st->executeRequest.reexecutionPending());
      ASSERT_EQ(st->executeRequest.rowTotal, 3u);
      EXPECT_EQ(st->executeRequest.rowStatus[1], DRDA_ROW_RESEND);
      peer->release();
      return;
    }
    peer->release();
  }
  for (int i = 0; i < 1000 && rc == SQL_STILL_EXECUTING; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    rc = st->SQLExecute();
  }
  ASSERT_EQ(rc, t.rc) << errorNumbers();
  EXPECT_FALSE(st->stmtFlags & BaseStatement::AsyncPending);
  EXPECT_FALSE(st->executeRequest.reexecutionPending());
  EXPECT_EQ(st->executed, 1);
  EXPECT_EQ(commands(), t.commands);
  if (t.array) { EXPECT_EQ(std::vector<SQLUSMALLINT>(statuses, statuses + rows), t.statuses); }
  SQLLEN count = -5;
  ASSERT_EQ(st->SQLRowCount(&count), SQL_SUCCESS);
  EXPECT_EQ(count, t.array ? 2 + (t.results.back() == 0 ? 1 : 0) : 1);
}

const std::vector<std::vector<uint16_t>> kOneRowAgain{
    {kPRPSQLSTT, kEXCSQLSTT, kRDBCMM}, {kPRPSQLSTT}, {kDSCSQLSTT}, {kEXCSQLSTT, kRDBCMM}};
const std::vector<std::vector<uint16_t>> kSecondRowAgain{
    {kPRPSQLSTT, kEXCSQLSTT, kEXCSQLSTT, kEXCSQLSTT, kRDBCMM}, {kPRPSQLSTT}, {kDSCSQLSTT}, {kEXCSQLSTT, kRDBCMM}};

INSTANTIATE_TEST_SUITE_P(
    Stages, ReexecTest,
    ::testing::Values(ReexecCase{"OneRow", false, false, -1, {-301, 0}, kOneRowAgain, {}},
                      ReexecCase{"OneRowAsyncExecution", false, true, 0, {-301, 0}, kOneRowAgain, {}},
                      ReexecCase{"OneRowAsyncPrepare", false, true, 1, {-301, 0}, kOneRowAgain, {}},
                      ReexecCase{"OneRowAsyncDescribe", false, true, 2, {-301, 0}, kOneRowAgain, {}},
                      ReexecCase{"OneRowAsyncAgain", false, true, 3, {-301, 0}, kOneRowAgain, {}},
                      ReexecCase{"Array", true, false, -1, {0, -301, 0, 0}, kSecondRowAgain, {0, 0, 0}},
                      ReexecCase{"ArrayAsyncPrepare", true, true, 1, {0, -301, 0, 0}, kSecondRowAgain, {0, 0, 0}},
                      ReexecCase{"ArrayAsyncDescribe", true, true, 2, {0, -301, 0, 0}, kSecondRowAgain, {0, 0, 0}},
                      ReexecCase{"ArrayAsyncAgain", true, true, 3, {0, -301, 0, 0}, kSecondRowAgain, {0, 0, 0}},
                      ReexecCase{"ArrayAgainFails", true, true, 3, {0, -301, 0, -302}, kSecondRowAgain, {0, 5, 0},
                                 SQL_SUCCESS_WITH_INFO},
                      ReexecCase{"ArrayAbandoned", true, true, 3, {0, -301, 0, 0}, kSecondRowAgain, {}, SQL_SUCCESS,
                                 true}),
    [](const ::testing::TestParamInfo<ReexecCase>& i) { return std::string(i.param.name); });
}  // namespace
