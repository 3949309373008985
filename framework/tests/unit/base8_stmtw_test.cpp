// The 8-bit build's W statement entries: one outer entry around the 8-bit
// entry, statement text in the application's character type at the
// driver's compile, and column names brought back whole through a second
// 8-bit call when they are longer than the stack buffer.
#include <cstring>
#include <string>

#include "bareconn.h"
#include "base8states.h"
#include "baseenv.h"
#include "baseerr.h"
#include "basesql.h"
#include "basestmt.h"
#include "zumemory.h"
#include "zutestenv.h"

namespace {

const SQLWCHAR* wide(const std::u16string& s) { return reinterpret_cast<const SQLWCHAR*>(s.c_str()); }

// One described VARCHAR column whose name the test sets (UTF-8 inside);
// the compile records what text reached it.
class ProbeStatement : public BaseStatement {
 public:
  explicit ProbeStatement(BaseConnection* c) : BaseStatement(c) {}
  int driverStandardEntrance() override {
    entrances++;
    return 0;
  }
  int prepareCompile(BaseSqlString* sql) override {
    compiled.assign(reinterpret_cast<const char*>(sql->data), sql->length);
    compiledType = sql->cpType;
    outerAtCompile = outerEntry;
    return 0;
  }
  int calcNumResultCols() override {
    if (ird->setCount(1)) return 1;
    auto* r = static_cast<BaseIRDRecord*>(ird->record(1));
    r->type = SQL_VARCHAR;
    r->length = 20;
    auto* copy = static_cast<unsigned char*>(ramMalloc(columnName.size() + 1));
    memcpy(copy, columnName.c_str(), columnName.size() + 1);
    if (!r->nameBorrowed) ramFree(r->name);
    r->name = copy;
    r->nameBorrowed = 0;
    resultColumns = 1;
    stmtFlags |= ColumnsDescribed;
    return 0;
  }
  int executePreparedStmt() override { return 0; }
  int fetchRow(uint16_t*) override { return 1; }
  int getData(uint16_t, int16_t, BaseOutString*) override { return 1; }
  int rowCount(SQLLEN* count) override {
    *count = 0;
    return 0;
  }
  int bindParam(uint16_t, const void*, SQLLEN, ParamBindChunkType) override { return 0; }

  int entrances = 0;
  uint32_t outerAtCompile = 7;
  std::string compiled;
  zuCPType compiledType = zuCPLocale;
  std::string columnName = "C1";
};

class Base8StmtWTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    useModuleCatalogue("uxutltest", nullptr);
    ASSERT_EQ(BaseEnv::allocate(5, "uxutltest", &env), SQL_SUCCESS);
    conn = new BareConnection(env);
    conn->threadingModel = BASE_THREAD_PER_CONNECTION;
    conn->connectFlags |= BASE_CONNECTED;
    stmt = new ProbeStatement(conn);
    ASSERT_EQ(stmt->initialize(), 0);
  }
  void TearDown() override {
    delete stmt;
    delete conn;
    if (env) BaseEnv::release(env);
    ZuTestEnv::TearDown();
  }
  // The SQLSTATEs of the statement's records, in order.
  std::string states() { return base8States(SQL_HANDLE_STMT, stmt); }

  BaseEnv* env = nullptr;
  BareConnection* conn = nullptr;
  ProbeStatement* stmt = nullptr;
};

// A W prepare enters the statement once; the compile runs inside it (the
// flag still set) and the flag is clear again afterwards.
TEST_F(Base8StmtWTest, PrepareEntersOnceAsTheOuterEntry) {
  EXPECT_EQ(stmt->SQLPrepareW(wide(u"SELECT 1 FROM T"), SQL_NTS), SQL_SUCCESS) << states();
  EXPECT_EQ(stmt->entrances, 1);
  EXPECT_EQ(stmt->outerAtCompile, 1u);
  EXPECT_EQ(stmt->outerEntry, 0u);
  EXPECT_EQ(stmt->compiled, "SELECT 1 FROM T");
  // The 8-bit entry called by itself is an outer entry of its own.
  stmt->entrances = 0;
  const char* text = "SELECT 2 FROM T";
  EXPECT_EQ(stmt->SQLPrepare(reinterpret_cast<const SQLCHAR*>(text), 8), SQL_SUCCESS) << states();
  EXPECT_EQ(stmt->entrances, 1);
  EXPECT_EQ(stmt->compiled, "SELECT 2");
  ASSERT_EQ(pthread_mutex_trylock(&conn->connectionLock.mutex), 0);
  pthread_mutex_unlock(&conn->connectionLock.mutex);
}

struct CompileCase {
  const char* name;
  int32_t unicodeType;
  int32_t codePage;
  const char* bytes;  // what the compile sees
};
void PrintTo(const CompileCase& c, std::ostream* os) { *os << c.name; }

class Base8StmtCompileTest : public Base8StmtWTest, public ::testing::WithParamInterface<CompileCase> {};

// The statement text reaches the compile in the application's character
// type: a euro sign survives where the type can carry it.
TEST_P(Base8StmtCompileTest, TextReachesTheCompileInTheApplicationsType) {
  const CompileCase& c = GetParam();
  conn->appUnicodeType = c.unicodeType;
  conn->appCodePage = c.codePage;
  conn->appCodePageMaxBytes = c.codePage == 106 ? 4 : 1;
  EXPECT_TRUE(SQL_SUCCEEDED(stmt->SQLExecDirectW(wide(u"SELECT '\u20ac' FROM T"), SQL_NTS))) << states();
  EXPECT_EQ(stmt->compiled, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Types, Base8StmtCompileTest,
                         ::testing::Values(CompileCase{"Utf8CodePage", 1, 106, "SELECT '\xe2\x82\xac' FROM T"},
                                           CompileCase{"Utf8Type", 3, 4, "SELECT '\xe2\x82\xac' FROM T"},
                                           CompileCase{"Windows1252", 1, 2252, "SELECT '\x80' FROM T"}),
                         [](const ::testing::TestParamInfo<CompileCase>& i) { return std::string(i.param.name); });

// NULL reaches the 8-bit entry as NULL with length 0, which the body
// refuses as a null text; a bad length is refused before any conversion.
TEST_F(Base8StmtWTest, NullAndBadTextArguments) {
  EXPECT_EQ(stmt->SQLPrepareW(nullptr, SQL_NTS), SQL_ERROR);
  EXPECT_EQ(states(), "HY009");
  EXPECT_EQ(stmt->SQLExecDirectW(wide(u"SELECT 1"), -7), SQL_ERROR);
  EXPECT_EQ(states(), "HY090");
  EXPECT_EQ(stmt->compiled, "");
  EXPECT_EQ(stmt->outerEntry, 0u);
}

struct NameCase {
  const char* name;
  size_t euros;      // the column name: this many euro signs (3 bytes each)
  SQLSMALLINT room;  // the application's buffer in characters; -1 none
  SQLRETURN rc;
  const char* states;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class Base8DescribeColWTest : public Base8StmtWTest, public ::testing::WithParamInterface<NameCase> {};

// A name longer than 255 bytes in the application's type comes back whole
// (the first 8-bit call's cut leaves no 01004); a NULL buffer gives the
// length in characters; a short buffer is cut within it, terminated, with
// one 01004.
TEST_P(Base8DescribeColWTest, NameArrivesWholeOrCutWithinTheBuffer) {
  const NameCase& c = GetParam();
  conn->appUnicodeType = 3;
  stmt->columnName.clear();
  for (size_t i = 0; i < c.euros; i++) stmt->columnName += "\xe2\x82\xac";
  ASSERT_EQ(stmt->SQLPrepareW(wide(u"SELECT X FROM T"), SQL_NTS), SQL_SUCCESS) << states();
  std::u16string out(130, u'\xAAAA');
  SQLSMALLINT length = -1, type = 0, digits = -1, nullable = -1;
  SQLULEN size = 0;
  EXPECT_EQ(stmt->SQLDescribeColW(1, c.room < 0 ? nullptr : reinterpret_cast<SQLWCHAR*>(&out[0]),
                                  c.room < 0 ? 0 : c.room, &length, &type, &size, &digits, &nullable),
            c.rc);
  EXPECT_EQ(states(), c.states);
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(c.euros));
  EXPECT_EQ(type, SQL_VARCHAR);
  if (c.room > 0) {
    const size_t kept = c.euros < static_cast<size_t>(c.room) ? c.euros : static_cast<size_t>(c.room) - 1;
    EXPECT_EQ(out.substr(0, kept), std::u16string(kept, u'\u20ac'));
    EXPECT_EQ(out[kept], 0);
    EXPECT_EQ(out[kept + 1], u'\xAAAA');
  }
}

INSTANTIATE_TEST_SUITE_P(Names, Base8DescribeColWTest,
                         ::testing::Values(NameCase{"Short", 5, 128, SQL_SUCCESS, ""},
                                           NameCase{"HundredEurosTakeASecondCall", 100, 128, SQL_SUCCESS, ""},
                                           NameCase{"HundredEurosWithoutBuffer", 100, -1, SQL_SUCCESS, ""},
                                           NameCase{"HundredEurosIntoTen", 100, 10, SQL_SUCCESS_WITH_INFO, "01004"}),
                         [](const ::testing::TestParamInfo<NameCase>& i) { return std::string(i.param.name); });

// A column attribute that is text counts bytes of UTF-16; a number passes
// through.
TEST_F(Base8StmtWTest, ColumnAttributeTextAndNumber) {
  conn->appUnicodeType = 3;
  stmt->columnName =
      "Gr\xc3\xbc\xc3\x9f"
      "e";
  ASSERT_EQ(stmt->SQLPrepareW(wide(u"SELECT X FROM T"), SQL_NTS), SQL_SUCCESS) << states();
  SQLWCHAR text[16] = {};
  SQLSMALLINT length = 0;
  SQLLEN number = 0;
  ASSERT_EQ(stmt->SQLColAttributeW(1, SQL_DESC_NAME, text, sizeof text, &length, &number), SQL_SUCCESS) << states();
  EXPECT_EQ(length, 10);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text)), u"Gr\u00fc\u00dfe");
  ASSERT_EQ(stmt->SQLColAttributeW(1, SQL_DESC_TYPE, nullptr, 0, nullptr, &number), SQL_SUCCESS) << states();
  EXPECT_EQ(number, SQL_VARCHAR);
}

// Cursor names cross both ways; a cut one is terminated within the buffer.
TEST_F(Base8StmtWTest, CursorNameRoundTrip) {
  conn->appUnicodeType = 3;
  EXPECT_EQ(stmt->SQLSetCursorNameW(wide(u"CUR_\u00e9t\u00e9"), SQL_NTS), SQL_SUCCESS) << states();
  SQLWCHAR name[20] = {};
  SQLSMALLINT length = 0;
  EXPECT_EQ(stmt->SQLGetCursorNameW(name, 20, &length), SQL_SUCCESS) << states();
  EXPECT_EQ(length, 7);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(name)), u"CUR_\u00e9t\u00e9");
  EXPECT_EQ(stmt->SQLGetCursorNameW(name, 6, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 7);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(name)), u"CUR_\u00e9");
  EXPECT_EQ(states(), "01004");
}

}  // namespace
