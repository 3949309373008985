// The statement hooks' defaults: a hook a driver leaves out either answers
// without failing or fails with a record saying why, never a bare failure.
#include <initializer_list>
#include <memory>

#include "bareconn.h"
#include "basetest.h"

namespace {

// Only what a driver's statement must provide.
class BareStatement : public BaseStatement {
 public:
  using BaseStatement::BaseStatement;
  // These overrides post no records, so whatever the table finds in the error list comes from the
  // base class's own hooks.
  int executePreparedStmt() override { return 0; }
  // Reports the end of the data on the first call, so this statement never delivers a row.
  int fetchRow(uint16_t* endOfData) override {
    *endOfData = 1;
    return 0;
  }
  int getData(uint16_t, int16_t, BaseOutString*) override { return 0; }
  int rowCount(SQLLEN* count) override {
    *count = 0;
    return 0;
  }
  int bindParam(uint16_t, const void*, SQLLEN, ParamBindChunkType) override { return 0; }
};

// One hook call with its expected result and error. Filled by position.
struct HookCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table must not capture anything; all they get
  // is the statement.
  int (*call)(BaseStatement*);
  // Usually the hook's own return value. Hooks that also answer through an output argument pack
  // both into it as ten times the return value plus the output.
  int result;
  uint16_t odbcError;  // 0: none
};

// Lets GoogleTest print the case by name; it is looked up in the namespace of HookCase.
void PrintTo(const HookCase& c, std::ostream* os) { *os << c.name; }

class StmtHookDefaultTest : public BaseTest, public ::testing::WithParamInterface<HookCase> {};

// Holds each default to one of two outcomes: the expected result with exactly one error record, or
// the expected result with an empty list.
TEST_P(StmtHookDefaultTest, FailsOnlyWithARecord) {
  BaseEnv* env = newEnv();
  std::unique_ptr<BareConnection> conn(new BareConnection(env));
  // Declared after the connection, so it is destroyed before it. The statement holds a pointer to
  // the connection, so the order matters.
  std::unique_ptr<BareStatement> stmt(new BareStatement(conn.get()));
  // Drops anything posted while the objects were built, so the counts below belong to the hook
  // alone.
  errors().clear();
  EXPECT_EQ(GetParam().call(stmt.get()), GetParam().result);
  if (GetParam().odbcError) {
    // An assertion and not an expectation, because the next lines read record 0 and need it to
    // exist.
    ASSERT_EQ(errors().getCount(), 1u);
    EXPECT_EQ(errors().errorAt(0)->stateId, GetParam().odbcError);
    // A failing hook must leave a real error; a warning would not explain the failure.
    EXPECT_FALSE(errors().errorAt(0)->isWarning());
  } else {
    // Covers results other than 0 as well: SetPositionLeftToTheFramework returns 2 and still must
    // not post anything.
    EXPECT_EQ(errors().getCount(), 0u);
  }
  errors().clear();
}

// The defaults differ in the error they give. Some catalogue hooks answer that the function is not
// supported, others post a general error, and the row-changing hooks post an invalid attribute.
// Changing a default in the base class means changing its row here.
INSTANTIATE_TEST_SUITE_P(
    Table, StmtHookDefaultTest,
    ::testing::Values(
        HookCase{"Columns", [](BaseStatement* s) { return s->executeColumns(); }, 1, BASE_ERR_FUNCTION_NOT_SUPPORTED},
        HookCase{"Statistics", [](BaseStatement* s) { return s->executeStatistics(0); }, 1,
                 BASE_ERR_FUNCTION_NOT_SUPPORTED},
        HookCase{"StatisticsForSpecialColumns", [](BaseStatement* s) { return s->executeStatistics(1); }, 1,
                 BASE_ERR_FUNCTION_NOT_SUPPORTED},
        HookCase{"TypeInfo", [](BaseStatement* s) { return s->getTypeInfo(SQL_ALL_TYPES); }, 1,
                 BASE_ERR_FUNCTION_NOT_SUPPORTED},
        HookCase{"Procedures", [](BaseStatement* s) { return s->executeProcedures(); }, 1,
                 BASE_ERR_FUNCTION_NOT_SUPPORTED},
        HookCase{"ProcedureColumns", [](BaseStatement* s) { return s->executeProcCols(); }, 1,
                 BASE_ERR_FUNCTION_NOT_SUPPORTED},
        HookCase{"Tables", [](BaseStatement* s) { return s->executeTablesW(nullptr); }, 1, BASE_ERR_GENERAL},
        HookCase{"TablesNarrow", [](BaseStatement* s) { return s->executeTables(nullptr); }, 1, BASE_ERR_GENERAL},
        HookCase{"ColumnPrivileges", [](BaseStatement* s) { return s->executeColPriv(); }, 1, BASE_ERR_GENERAL},
        HookCase{"TablePrivileges", [](BaseStatement* s) { return s->executeTablePriv(); }, 1, BASE_ERR_GENERAL},
        HookCase{"PrimaryKeys", [](BaseStatement* s) { return s->executePrimary(); }, 1, BASE_ERR_GENERAL},
        HookCase{"ForeignKeys", [](BaseStatement* s) { return s->executeForeign(); }, 1, BASE_ERR_GENERAL},
        HookCase{"SpecialDerivedFromIndexes",
                 [](BaseStatement* s) {
                   // Starts at 0, so the expected 1 can only have been written by the hook.
                   uint16_t derive = 0;
                   // 1 means the hook returned 0 and set derive to 1. A failure with 1 would give
                   // 10 or 11, so the two parts cannot be confused.
                   return s->executeSpecial(&derive) * 10 + derive;
                 },
                 1, 0},
        HookCase{"Compile", [](BaseStatement* s) { return s->prepareCompileW(nullptr); }, 1, BASE_ERR_GENERAL},
        HookCase{"CompileNarrow", [](BaseStatement* s) { return s->prepareCompile(nullptr); }, 1, BASE_ERR_GENERAL},
        HookCase{"RandomRow",
                 [](BaseStatement* s) {
                   uint16_t status = 0;
                   return s->fetchRandomRow(1, &status, 0);
                 },
                 1, BASE_ERR_FEATURE_NOT_IMPLEMENTED},
        HookCase{"CancelPending", [](BaseStatement* s) { return s->cancelAsyncOp(); }, 1, BASE_ERR_GENERAL},
        HookCase{"DeleteRow", [](BaseStatement* s) { return s->deleteRow(); }, 1, BASE_ERR_INVALID_ATTRIBUTE},
        HookCase{"InsertRow", [](BaseStatement* s) { return s->insertRow(); }, 1, BASE_ERR_INVALID_ATTRIBUTE},
        HookCase{"UpdateRow", [](BaseStatement* s) { return s->updateRow(); }, 1, BASE_ERR_INVALID_ATTRIBUTE},
        HookCase{"PrepareForUpdate", [](BaseStatement* s) { return s->prepareForUpdate(); }, 1,
                 BASE_ERR_INVALID_ATTRIBUTE},
        HookCase{"PrepareForInsert", [](BaseStatement* s) { return s->prepareForInsert(); }, 1,
                 BASE_ERR_INVALID_ATTRIBUTE},
        HookCase{"UpdateColumn", [](BaseStatement* s) { return s->updateColumn(1, nullptr); }, 1,
                 BASE_ERR_INVALID_ATTRIBUTE},
        HookCase{"ExtendedFetch", [](BaseStatement* s) { return s->extendedFetch(SQL_FETCH_NEXT, 0); }, 0, 0},
        HookCase{"SetPositionLeftToTheFramework", [](BaseStatement* s) { return s->setPosition(1, SQL_POSITION, 0); },
                 2, 0},
        HookCase{"UnlockRow", [](BaseStatement* s) { return s->unlockRandomRow(1); }, 0, 0},
        HookCase{"MoreResults",
                 [](BaseStatement* s) {
                   uint16_t noMore = 0;
                   // Packed in the same way: 1 stands for a return value of 0 with noMore set to
                   // 1.
                   return s->moreResults(&noMore) * 10 + noMore;
                 },
                 1, 0}),
    [](const ::testing::TestParamInfo<HookCase>& i) { return std::string(i.param.name); });

// The framework's own answer to SQLGetFunctions is what the module exports.
using ExportedFunctionsTest = BaseTest;

// Asks a connection without a function list of its own, so the answers come from the framework's
// default.
TEST_F(ExportedFunctionsTest, SupportedAreTheExportedOnes) {
  BaseEnv* env = newEnv();
  std::unique_ptr<BareConnection> conn(new BareConnection(env));
  for (uint16_t id : std::initializer_list<uint16_t>{SQL_API_SQLALLOCHANDLE, SQL_API_SQLCOLUMNS, SQL_API_SQLGETDIAGREC, SQL_API_SQLBULKOPERATIONS,
                      SQL_API_SQLCOLUMNPRIVILEGES, SQL_API_SQLTABLEPRIVILEGES}) {
    // Preset to the opposite of what is expected, here 0 and in the second loop 1. A call that
    // returns 0 without writing the flag therefore fails in both.
    uint16_t flag = 0;
    EXPECT_EQ(conn->isFunctionSupported(id, &flag), 0);
    EXPECT_EQ(flag, 1) << id;
  }
  // Functions of the manager, the ODBC 2 names the manager maps, and ids of
  // no function.
  for (uint16_t id : std::initializer_list<uint16_t>{SQL_API_SQLDATASOURCES, SQL_API_SQLDRIVERS, SQL_API_SQLALLOCENV,
                                                     SQL_API_SQLERROR, SQL_API_SQLTRANSACT, SQL_API_SQLPARAMOPTIONS,
                                                     999, 3999}) {
    uint16_t flag = 1;
    // An id the module does not export is still a successful question: the call returns 0 and only
    // the flag says no. That holds for 999 and 3999 too.
    EXPECT_EQ(conn->isFunctionSupported(id, &flag), 0);
    EXPECT_EQ(flag, 0) << id;
  }
}

}  // namespace
