// The Oracle statement without a server: preparation into the cursor's
// text, the result columns of a described select list, the statement
// option, the choice of array execution, the positioned rewrite and the
// resets.
#include <cstring>
#include <string>
#include <vector>

#include "basesql.h"
#include "or8statement.h"
#include "or8test.h"
#include "zumemory.h"

namespace {

// These tests drive Or8Statement on a connection whose session has no socket, so whatever passes
// here needed no reply from a server. The fixture links the connection to a TTCServer member and
// keeps one current statement in st, which statement() replaces with a fresh one. prepare() does
// the framework's part, the scan and its flags, and then calls prepareCompileW(); described() puts
// a hand-made select list on the cursor, from which calcNumResultCols() builds the records that
// rec() returns. Tests change connection settings and then usually take a new statement, so that
// nothing of the earlier one remains.
struct Col {
  uint8_t type;
  int32_t maxLength;
  const char* name;
  uint8_t precision = 0;
  int16_t scale = 0;
  uint8_t form = 1;
  int32_t charLength = 0;
};

class Or8StatementTest : public Or8Test {
 protected:
  void SetUp() override {
    Or8Test::SetUp();
    conn->errorHandler = new TTCErrorHandler(nullptr, 106, conn);
    // Session and connection share one handler, so failures from either side arrive in the same
    // error list.
    server.errorHandler = conn->errorHandler;
    server.sdu = 2048;
    // Cursors keep the UTF-16 text for the description cache.
    server.cachedDescLimit = 8;
    conn->server = &server;
    // The type table is built for the version before the first statement exists;
    // calcNumResultCols() later points each record's typeInfo into such a table.
    setVersion(92010);
    statement();
  }
  void TearDown() override {
    // The statement is released while the connection still has its session. After that the pointer
    // to the server member is taken away, so that the base class does not meet it when it tears
    // the connection down.
    drop();
    conn->server = nullptr;
    Or8Test::TearDown();
  }
  // The version is held in the connection data and in the session, and both must agree. The type
  // table depends on it, so it is set again with each change. A failed ASSERT here leaves this
  // helper, not the calling test.
  void setVersion(uint32_t v) {
    conn->connData->serverVersion = v;
    server.serverVersion = v;
    ASSERT_EQ(conn->setTypeInfoTable(), 0);
  }
  // Resets the statement before deleting it and clears st, so that a second call does nothing.
  void drop() {
    if (!st) return;
    EXPECT_EQ(st->setToAllocatedState(1), 0) << errorNumbers();
    delete st;
    st = nullptr;
  }
  // Deletes the current statement, so earlier pointers to it or its records are dead afterwards. A
  // test that wants to keep the old one must set st to null first.
  Or8Statement* statement() {
    drop();
    BaseStatement* s = nullptr;
    EXPECT_EQ(conn->allocStatement(&s), 0);
    st = static_cast<Or8Statement*>(s);
    EXPECT_EQ(st->initialize(), 0) << errorNumbers();
    return st;
  }
  // The framework's scan, then the hook; the text the cursor holds.
  int prepare(const std::string& text, std::string* sent = nullptr) {
    std::u16string w = u16(text.c_str());
    BaseSqlStringW sql(W(w), static_cast<SQLINTEGER>(w.size()));
    sql.getVerb();
    // A failed scan returns before the hook is reached, with the same value 1 as a failed hook;
    // sent is then left untouched.
    if (sql.scanSql(BASE_SCAN_MARKERS | BASE_SCAN_CURRENT_OF, nullptr)) return 1;
    // The hook is called directly here, so the results of the scan are carried over to the
    // statement by hand: the marker count, the positioned mark and the FOR UPDATE flag.
    st->parameterMarkers = static_cast<uint16_t>(sql.markerOffsets.getCount());
    st->scanPositioned = sql.currentOfPos != 0;
    // The flag is set here but not cleared for a later text without the clause; a fresh statement
    // starts without it.
    if (sql.forUpdatePos) st->stmtFlags |= BaseStatement::ForUpdate;
    const int rc = st->prepareCompileW(&sql);
    if (sent) {
      sent->clear();
      TTCStmt* c = st->curCursor;
      // sqlLengthW counts UTF-16 units, and each is cut to one char, which suits the ASCII texts
      // used here. Without a cursor or a wide text the result is empty.
      for (uint32_t i = 0; c && c->sqlTextW && i < c->sqlLengthW; i++) *sent += static_cast<char>(c->sqlTextW[i]);
    }
    return rc;
  }
  // A cursor whose select list is already known (as from the session's
  // description cache or an execute reply).
  void described(const std::vector<Col>& cols) {
    // A cursor from an earlier prepare() is reused; otherwise one is opened, so columns can be
    // tested without any text.
    if (!st->curCursor) {
      ASSERT_EQ(conn->openStmt(&st->curCursor), 0);
    }
    TTCStmt* c = st->curCursor;
    auto* list = new ZuArray;
    // The list takes over the descriptions added below, and the cursor gets the list, so the test
    // frees neither.
    list->flags |= ZuArray::OwnsElements | ZuArray::OwnsData;
    for (const Col& col : cols) {
      auto* d = new TTCDesc(c);
      d->dataType = col.type;
      d->maxLength = static_cast<uint32_t>(col.maxLength);
      d->precision = col.precision;
      d->scale = col.scale;
      d->charSetForm = col.form;
      d->charLength = col.charLength;
      const size_t n = strlen(col.name);
      // Room for the name and its terminator in 2-byte units: "A+B" takes (3 + 1) * 2 = 8 bytes.
      // The copy runs to i == n to include the terminator.
      d->name = static_cast<unsigned short*>(ramMalloc((n + 1) * 2));
      for (size_t i = 0; i <= n; i++) d->name[i] = static_cast<unsigned char>(col.name[i]);
      d->nameLength = static_cast<int32_t>(n);
      list->add(d);
    }
    // An earlier list must go before its pointer is overwritten, or a second described() on the
    // same cursor would leak it.
    delete c->descriptions;
    c->descriptions = list;
    c->columnCount = static_cast<uint32_t>(cols.size());
    // With the flag left set, the statement would count its columns as known and the new list
    // could go unread.
    st->stmtFlags &= ~BaseStatement::ColumnsDescribed;
  }
  // Records count from 1, as ODBC columns do.
  Or8IRDRecord* rec(uint16_t n) { return st->irdRecord(n); }

  TTCServer server;
  Or8Statement* st = nullptr;
};

// Preparation hands the final text to the cursor; the session has no
// socket, so a packet would fail the call.
TEST_F(Or8StatementTest, PrepareStoresTheFinalTextAndSendsNothing) {
  // A resultColumns of 65535 stands for a query whose columns are not known yet; 0 marks a
  // statement that returns none.
  struct Case {
    const char* text;
    const char* sent;
    uint16_t resultColumns;
  };
  static const Case kCases[] = {
      {"SELECT * FROM t WHERE a = ? AND b = ?", "SELECT * FROM t WHERE a = :V1 AND b = :V2", 65535},
      {"SELECT * FROM t WHERE c = ''", "SELECT * FROM t WHERE c  IS NULL ", 65535},
      {"SELECT * FROM t WHERE c != ''", "SELECT * FROM t WHERE c  IS NOT NULL ", 65535},
      {"SELECT a -- don't\nFROM t WHERE c = ''", "SELECT a -- don't\nFROM t WHERE c  IS NULL ", 65535},
      {"DELETE FROM t;", "DELETE FROM t", 0},
      {"BEGIN p; END;", "BEGIN p; END;", 0},
      {"UPDATE t SET a = ?\r\nWHERE b = 1", "UPDATE t SET a = :V1  WHERE b = 1", 0},
  };
  for (const Case& c : kCases) {
    std::string sent;
    // The texts follow each other on one statement, so each preparation must fully replace the one
    // before. In the last row \r and \n each become a blank, which gives two blanks after :V1.
    ASSERT_EQ(prepare(c.text, &sent), 0) << c.text << " " << errorNumbers();
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(st->resultColumnCount, c.resultColumns) << c.text;
    EXPECT_NE(st->execFlags & Or8Statement::ExecPrepared, 0) << c.text;
    // For a text that is no query, preparation already settles the columns: there are none, and no
    // describe is needed.
    if (!c.resultColumns) {
      EXPECT_NE(st->stmtFlags & BaseStatement::ColumnsDescribed, 0u) << c.text;
      EXPECT_EQ(st->fetchRowsPerTrip, 1u);
    }
  }
  EXPECT_EQ(errors().getCount(), 0u) << errorNumbers();
}

TEST_F(Or8StatementTest, ForUpdateWaitClauseFollowsTheServerVersion) {
  struct Case {
    uint32_t version;
    int32_t lockTimeOut;
    int32_t autoCommitSelect;
    const char* sent;
  };
  static const Case kCases[] = {
      {90000, 5, 0, "SELECT a FROM t FOR UPDATE WAIT 5"},
      {89999, 5, 0, "SELECT a FROM t FOR UPDATE"},
      {90000, 0, 0, "SELECT a FROM t FOR UPDATE NOWAIT"},
      {89999, 0, 0, "SELECT a FROM t FOR UPDATE NOWAIT"},
      {90000, 5, 32, "SELECT a FROM t"},
  };
  for (const Case& c : kCases) {
    // Version, timeout and auto-commit option are in place before the new statement is made and
    // prepared. In the last row the option removes the whole clause, so the timeout of 5 has
    // nothing to attach to.
    setVersion(c.version);
    conn->lockTimeOut = c.lockTimeOut;
    conn->autoCommitSelectOption = c.autoCommitSelect;
    statement();
    std::string sent;
    ASSERT_EQ(prepare("SELECT a FROM t FOR UPDATE", &sent), 0) << errorNumbers();
    // Trailing blanks are the clause removal's; the server ignores them.
    while (!sent.empty() && sent.back() == ' ') sent.pop_back();
    EXPECT_EQ(sent, c.sent) << c.version << " " << c.lockTimeOut;
  }
}

// A call found to be a procedure loses the return-value assignment, and the
// markers are numbered from the first argument.
TEST_F(Or8StatementTest, ProcedureCallDropsTheReturnValue) {
  // The flag has to be set before preparation, which uses it up: it is clear again afterwards, so
  // it applies to one text.
  st->execFlags |= Or8Statement::ExecProcedureConfirmed;
  std::string sent;
  ASSERT_EQ(prepare("BEGIN ? := p(?, ?); END;", &sent), 0) << errorNumbers();
  EXPECT_EQ(sent, "BEGIN  p(:V1, :V2); END;");
  EXPECT_EQ(st->returnValueDropped, 1);
  EXPECT_EQ(st->execFlags & Or8Statement::ExecProcedureConfirmed, 0);
  EXPECT_NE(st->curCursor->flags & TTCStmt::plsql, 0);
  EXPECT_EQ(st->parser->StmtType, static_cast<uint32_t>(ORA_STMT_PROC));
}

TEST_F(Or8StatementTest, FunctionCallGetsItsReturnValueMarkerAndKeepsTheText) {
  // The opposite finding: the call turned out to be a function, so a :RV1 assignment is put in
  // front. The text without it is saved, with its argument already renamed to :V1.
  st->execFlags |= Or8Statement::ExecFunctionConfirmed;
  std::string sent;
  ASSERT_EQ(prepare("BEGIN appuser.p(?); END;", &sent), 0) << errorNumbers();
  EXPECT_EQ(st->parser->StmtType, static_cast<uint32_t>(ORA_STMT_PROC));
  EXPECT_NE(sent.find(":RV1 :="), std::string::npos) << sent;
  ASSERT_NE(st->savedPrepareText, nullptr);
  // The comparison is cut to the stored length, so that whatever follows the text in the buffer
  // does not count.
  EXPECT_EQ(narrow(st->savedPrepareText->data).substr(0, st->savedPrepareText->length), "BEGIN appuser.p(:V1); END;");
  EXPECT_EQ(st->savedTextState, 1u);
  EXPECT_EQ(st->scanProcedureCall, 1u);
  // A procedure call has no result set without its description.
  EXPECT_EQ(st->resultColumnCount, 0);
  // The next text is no call.
  ASSERT_EQ(prepare("SELECT a FROM t"), 0) << errorNumbers();
  // The mark of a procedure call must not survive into the next text, where the column count
  // becomes unknown again instead of 0.
  EXPECT_EQ(st->scanProcedureCall, 0u);
  EXPECT_EQ(st->resultColumnCount, Or8Statement::ColumnsUnknown);
}

TEST_F(Or8StatementTest, RefusedTextPostsTheRewriteFailure) {
  // The failure is reported both ways: a return of 1 and two records, the second with the general
  // error state.
  EXPECT_EQ(prepare("(1)"), 1);
  // The parser's own failure, then the rewrite failure.
  EXPECT_EQ(errorNumbers(), "0,1211");
  EXPECT_EQ(errors().errorAt(1)->stateId, BASE_ERR_GENERAL);
}

TEST_F(Or8StatementTest, PrepareWithoutASessionFailsWithoutACursor) {
  // Opening the cursor needs a session. Its failure must leave curCursor null and post a single
  // error, and the same statement must work once the session is back.
  conn->server = nullptr;
  EXPECT_EQ(prepare("SELECT a FROM t"), 1);
  EXPECT_EQ(st->curCursor, nullptr);
  EXPECT_EQ(errors().getCount(), 1u) << errorNumbers();
  conn->server = &server;
  errors().clear();
  EXPECT_EQ(prepare("SELECT a FROM t"), 0) << errorNumbers();
  EXPECT_NE(st->curCursor, nullptr);
}

TEST_F(Or8StatementTest, QueriesUnderEmulatedCursorsSetTheirModes) {
  st->options.cursorType = SQL_CURSOR_KEYSET_DRIVEN;
  // Stale keyset data from an earlier query is planted here; preparation has to discard it, or old
  // row ids would be taken for rows of the new result.
  st->rowIdsCached = 1;
  st->keysetRowIds.add(new RowId);
  ASSERT_EQ(prepare("SELECT a FROM t"), 0) << errorNumbers();
  EXPECT_EQ(st->keysetMode, 1);
  EXPECT_EQ(st->rowIdsCached, 0);
  EXPECT_EQ(st->keysetRowIds.getCount(), 0u);
  ASSERT_NE(st->keysetText, nullptr);
  // The query text is kept beside the cursor's own, for use by the keyset emulation.
  EXPECT_EQ(narrow(st->keysetText), "SELECT a FROM t");
  statement();
  st->options.cursorType = SQL_CURSOR_STATIC;
  ASSERT_EQ(prepare("SELECT a FROM t"), 0);
  EXPECT_EQ(st->staticMode, 1);
  EXPECT_EQ(st->keysetMode, 0);
}

TEST_F(Or8StatementTest, ColumnTypes) {
  // The expected record for one described column. defineLength is the room for a fetched value and
  // can differ from the reported length: a ROWID reports 18 but defines 20, and long and LOB
  // columns define 0.
  struct Case {
    Col col;
    int16_t sqlType;
    SQLLEN length;
    SQLLEN octetLength;
    uint32_t defineLength;
    uint16_t oraType;
    const char* typeName;
  };
  // The largest signed 32-bit number, reported as the length of long and LOB columns.
  const uint32_t kMax = 2147483647u;
  // The define length of a NUMBER follows its precision: 6 bytes for 5 digits, 8 for 10 and 22 for
  // 38 or none given. A timestamp's length is 19 characters plus, when it has a scale, the point
  // and its digits: scale 6 gives 19 + 1 + 6 = 26 and scale 0 stays at 19. With precision 0,
  // scales 0 and -127 make a double, while other scales stay numeric.
  const Case kCases[] = {
      {{1, 10, "A"}, SQL_VARCHAR, 10, 10, 10, 1, "VARCHAR2"},
      {{96, 5, "A"}, SQL_CHAR, 5, 5, 5, 96, "CHAR"},
      {{2, 22, "A", 10, 2}, SQL_NUMERIC, -11, 0, 8, 6, "NUMBER"},
      {{2, 22, "A", 5, 1}, SQL_NUMERIC, -11, 0, 6, 6, "NUMBER"},
      {{2, 22, "A", 38, 0}, SQL_NUMERIC, -11, 0, 22, 6, "NUMBER"},
      {{2, 22, "A", 0, 0}, SQL_DOUBLE, 0, 0, 22, 6, "NUMBER"},
      // NUMBER(*,s): no precision given, room for the longest value.
      {{2, 22, "A", 0, 2}, SQL_NUMERIC, -11, 0, 22, 6, "NUMBER"},
      {{2, 22, "A", 0, 1}, SQL_NUMERIC, -11, 0, 22, 6, "NUMBER"},
      {{2, 22, "A", 0, -3}, SQL_NUMERIC, -11, 0, 22, 6, "NUMBER"},
      {{2, 22, "A", 0, -127}, SQL_DOUBLE, 0, 0, 22, 6, "NUMBER"},
      {{12, 7, "A"}, SQL_TYPE_TIMESTAMP, 19, 0, 7, 12, "DATE"},
      {{180, 11, "A", 0, 6}, SQL_TYPE_TIMESTAMP, 26, 0, 11, 180, "TIMESTAMP"},
      {{180, 11, "A", 0, 0}, SQL_TYPE_TIMESTAMP, 19, 0, 11, 180, "TIMESTAMP"},
      {{231, 11, "A", 0, 3}, SQL_TYPE_TIMESTAMP, 23, 0, 11, 231, "TIMESTAMP_LTZ"},
      {{8, 0, "A"}, SQL_LONGVARCHAR, kMax, kMax, 0, 8, "LONG"},
      {{112, 86, "A"}, SQL_LONGVARCHAR, kMax, kMax, 0, 112, "CLOB"},
      {{24, 0, "A"}, SQL_LONGVARBINARY, kMax, kMax, 0, 24, "LONG RAW"},
      {{113, 86, "A"}, SQL_LONGVARBINARY, kMax, kMax, 0, 113, "BLOB"},
      {{114, 86, "A"}, SQL_LONGVARBINARY, kMax, kMax, 0, 114, "BFILE"},
      {{23, 16, "A"}, SQL_VARBINARY, 16, 16, 16, 23, "RAW"},
      {{11, 18, "A"}, SQL_VARCHAR, 18, 18, 20, 11, "ROWID"},
      {{100, 4, "A"}, SQL_REAL, 0, 0, 4, 100, "BINARY_FLOAT"},
      {{101, 8, "A"}, SQL_DOUBLE, 0, 0, 8, 101, "BINARY_DOUBLE"},
      {{109, 0, "A"}, 0, 0, 0, 0, 109, "XMLType"},
  };
  for (const Case& c : kCases) {
    statement();
    described({c.col});
    ASSERT_EQ(st->calcNumResultCols(), 0) << int(c.col.type) << " " << errorNumbers();
    Or8IRDRecord* r = rec(1);
    ASSERT_NE(r, nullptr);
    // Names the row in a failure message as type/precision,scale, for example 2/10,2, since many
    // rows share a type.
    const std::string what = std::to_string(c.col.type) + "/" + std::to_string(c.col.precision) + "," +
                             std::to_string(c.col.scale);
    EXPECT_EQ(r->type, c.sqlType) << what;
    EXPECT_EQ(r->length, c.length) << what;
    EXPECT_EQ(r->octetLength, c.octetLength) << what;
    EXPECT_EQ(r->defineLength, c.defineLength) << what;
    EXPECT_EQ(r->oraType, c.oraType) << what;
    // Stops the test here, because the next line reads through the pointer.
    ASSERT_NE(r->typeInfo, nullptr) << what;
    EXPECT_EQ(narrow(r->typeInfo->typeName), c.typeName) << what;
    EXPECT_EQ(st->resultColumns, 1);
    EXPECT_EQ(st->resultColumnCount, 1);
  }
  // NUMBER(10,2) keeps precision and scale; TIMESTAMP(6) its scale.
  statement();
  described({{2, 22, "A", 10, 2}, {180, 11, "B", 0, 6}});
  ASSERT_EQ(st->calcNumResultCols(), 0);
  EXPECT_EQ(rec(1)->precision, 10);
  EXPECT_EQ(rec(1)->scale, 2);
  EXPECT_EQ(rec(2)->scale, 6);
  // For a timestamp the precision is the display length, 19 + 1 + 6, and not the count of fraction
  // digits, which is the scale.
  EXPECT_EQ(rec(2)->precision, 26);
  // NUMBER(*,2) is described with the greatest precision and its scale.
  statement();
  described({{2, 22, "A", 0, 2}});
  ASSERT_EQ(st->calcNumResultCols(), 0);
  EXPECT_EQ(rec(1)->precision, 38);
  EXPECT_EQ(rec(1)->scale, 2);
}

TEST_F(Or8StatementTest, NumberWithoutPrecisionFollowsNumberAsFloat) {
  // Set after SetUp() made the statement, so the option is read when the columns are built. A
  // plain NUMBER is then numeric with 21 define bytes, not the double with 22 that ColumnTypes
  // expects.
  conn->numberAsFloat = false;
  described({{2, 22, "A"}});
  ASSERT_EQ(st->calcNumResultCols(), 0);
  EXPECT_EQ(rec(1)->type, SQL_NUMERIC);
  EXPECT_EQ(rec(1)->defineLength, 21u);
  EXPECT_EQ(rec(1)->driverFlag, 1);
}

// Wide mode: the framework's text form 2 or 3 without EnableNcharSupport;
// the type row is the wide copy for the server's version band.
TEST_F(Or8StatementTest, WideModeReportsWideTypes) {
  struct Case {
    uint32_t version;
    bool etwt;
    // The index into typeInfoTable where the wide copy is expected. It changes with the version
    // and, on 92010, with the time zone option: 16 without it, 17 with it.
    uint16_t row;
  };
  static const Case kCases[] = {{92010, false, 16}, {92010, true, 17}, {81700, false, 14}, {102010, false, 18}};
  for (const Case& c : kCases) {
    conn->driverTextEncoding = 2;
    conn->enableTimestampWithTimeZone = c.etwt;
    // Encoding and time zone option come first, because setVersion() sets the type table again and
    // the new table should reflect them.
    setVersion(c.version);
    statement();
    described({{1, 10, "A"}});
    ASSERT_EQ(st->calcNumResultCols(), 0) << errorNumbers();
    EXPECT_EQ(rec(1)->type, SQL_WVARCHAR) << c.version;
    // The index is checked before an address is formed from it.
    ASSERT_LT(c.row, conn->typeInfoCount) << c.version;
    EXPECT_EQ(rec(1)->typeInfo, &conn->typeInfoTable[c.row]) << c.version << " " << c.etwt;
  }
}

TEST_F(Or8StatementTest, ExpressionNamesAreReadOnlyAndEmpty) {
  // An expression is read-only whether or not its name is reported. Only the name and the
  // row-identifying mark, held in driverFlag, depend on columnNamesAsSpecified.
  struct Case {
    bool asSpecified;
    const char* name;
    const char* reported;
    int16_t updatable;
    uint8_t rowIdentifying;
  };
  static const Case kCases[] = {{false, "A+B", "", SQL_ATTR_READONLY, 0},
                                {true, "A+B", "A+B", SQL_ATTR_READONLY, 1},
                                {false, "NAME", "NAME", SQL_ATTR_READWRITE_UNKNOWN, 1},
                                {false, "'x'||A", "", SQL_ATTR_READONLY, 0}};
  for (const Case& c : kCases) {
    conn->columnNamesAsSpecified = c.asSpecified;
    statement();
    described({{1, 10, c.name}});
    ASSERT_EQ(st->calcNumResultCols(), 0);
    EXPECT_EQ(narrow(rec(1)->name), c.reported) << c.name;
    EXPECT_EQ(rec(1)->updatable, c.updatable) << c.name;
    EXPECT_EQ(rec(1)->driverFlag, c.rowIdentifying) << c.name;
  }
}

// The translation library sees the final text before the cursor does, and
// the column names on their way back (an expression's name is kept whole).
TEST_F(Or8StatementTest, TranslationLibraryConvertsTextAndNames) {
  // WD_TRANSLATE_DIR comes from the build. The path is widened byte by byte, which is enough for
  // an ASCII path.
  const std::string path = std::string(WD_TRANSLATE_DIR) + "/wdtranslate_upper.so";
  std::u16string wide(path.begin(), path.end());
  ASSERT_EQ(conn->loadTranslationDll(reinterpret_cast<const unsigned short*>(wide.c_str())), 0) << errorNumbers();
  conn->columnNamesAsSpecified = false;
  std::string sent;
  ASSERT_EQ(prepare("select a from t where b = 'x'", &sent), 0) << errorNumbers();
  // The library converts the whole text, the literal 'x' included, and the cursor holds the
  // result.
  EXPECT_EQ(sent, "SELECT A FROM T WHERE B = 'X'");
  described({{1, 10, "a+b"}, {1, 10, "c"}});
  ASSERT_EQ(st->calcNumResultCols(), 0) << errorNumbers();
  // With columnNamesAsSpecified off, an expression's name would be emptied, as
  // ExpressionNamesAreReadOnlyAndEmpty shows. With a translation library it is kept and converted,
  // but the column stays read-only.
  EXPECT_EQ(narrow(rec(1)->name), "A+B");
  EXPECT_EQ(rec(1)->updatable, SQL_ATTR_READONLY);
  EXPECT_EQ(narrow(rec(2)->name), "C");
  conn->unloadTranslationDll();
}

TEST_F(Or8StatementTest, RowsPerFetchFromTheRowBytes) {
  conn->arraySize = 60000;
  described({{1, 100, "A"}, {12, 7, "B"}});
  ASSERT_EQ(st->calcNumResultCols(), 0);
  // The two columns take 100 + 7 = 107 bytes, which alone would allow 560 rows. The expected 530
  // matches 60000 / 113 rounded down, so 6 bytes more than the values are counted per row.
  EXPECT_EQ(st->fetchRowsPerTrip, 530u);
  statement();
  st->options.maxRows = 50;
  described({{1, 100, "A"}, {12, 7, "B"}});
  ASSERT_EQ(st->calcNumResultCols(), 0);
  // The row limit of 50 is below the 530 that the array size would allow, so it decides.
  EXPECT_EQ(st->fetchRowsPerTrip, 50u);
  statement();
  described({{1, 100, "A"}, {8, 0, "B"}});
  ASSERT_EQ(st->calcNumResultCols(), 0);
  // A LONG column has no fixed define length, so rows are fetched one at a time whatever the array
  // size is.
  EXPECT_EQ(st->fetchRowsPerTrip, 1u);
  EXPECT_NE(st->stateFlags & Or8Statement::StateLongColumns, 0);
  // A tiny array size still fetches a row.
  statement();
  conn->arraySize = 10;
  described({{1, 100, "A"}});
  ASSERT_EQ(st->calcNumResultCols(), 0);
  // One row needs more than the 10 bytes allowed; the count is held at 1, since a fetch of 0 rows
  // would make no progress.
  EXPECT_EQ(st->fetchRowsPerTrip, 1u);
}

// A national-form column without EnableNcharSupport has no mapping: an
// error, except while SQLColumns reads the columns.
TEST_F(Or8StatementTest, NationalColumnWithoutNcharSupport) {
  // The last value, 2, is the character set form, here the national one. The other rows in these
  // tests leave it at 1.
  described({{96, 10, "A", 0, 0, 2}});
  EXPECT_EQ(st->calcNumResultCols(), 1);
  ASSERT_EQ(errors().getCount(), 1u);
  EXPECT_EQ(errors().errorAt(0)->stateId, 102);
  // After the failure the columns must not count as described, or a later call would work with a
  // half-built record.
  EXPECT_EQ(st->stmtFlags & BaseStatement::ColumnsDescribed, 0u);
  errors().clear();
  statement();
  st->currentFunctionId = SQL_API_SQLCOLUMNS;
  described({{96, 10, "A", 0, 0, 2}});
  ASSERT_EQ(st->calcNumResultCols(), 0) << errorNumbers();
  EXPECT_EQ(rec(1)->type, SQL_VARCHAR);
  EXPECT_EQ(rec(1)->length, 1);
  EXPECT_EQ(narrow(rec(1)->typeInfo->typeName), "UNKNOWN");
  // With the support on it is a wide character column.
  conn->enableNcharSupport = true;
  statement();
  described({{96, 10, "A", 0, 0, 2}});
  ASSERT_EQ(st->calcNumResultCols(), 0) << errorNumbers();
  EXPECT_EQ(rec(1)->type, SQL_WCHAR);
  EXPECT_EQ(rec(1)->charSetId, conn->connData->ncharSetId);
}

TEST_F(Or8StatementTest, PositionedStatementHasNoColumnsAndNoCursorIsAnError) {
  ASSERT_EQ(prepare("UPDATE t SET a = 1 WHERE CURRENT OF c1"), 0) << errorNumbers();
  ASSERT_EQ(st->calcNumResultCols(), 0);
  // The count of 0 is final here, as the described flag shows; nothing is asked of the server for
  // a positioned update.
  EXPECT_EQ(st->resultColumns, 0);
  EXPECT_NE(st->stmtFlags & BaseStatement::ColumnsDescribed, 0u);
  statement();
  // The fresh statement has neither a text nor a cursor, so there is nothing to describe and 1214
  // is posted.
  EXPECT_EQ(st->calcNumResultCols(), 1);
  EXPECT_EQ(errorNumbers(), "1214");
}

// Under keyset-driven emulation the keyset cursor is described; before it
// exists the statement's own cursor stands in until execution.
TEST_F(Or8StatementTest, KeysetResultWithoutItsCursor) {
  st->keysetMode = 1;
  described({{1, 10, "A"}});
  ASSERT_EQ(st->calcNumResultCols(), 0) << errorNumbers();
  EXPECT_EQ(st->resultColumns, 1);
  // Once executed, the statement's own cursor no longer stands in, even though its column list is
  // still there. The described flag is cleared so that the call does its work again.
  st->stateFlags |= Or8Statement::StateExecuted;
  st->stmtFlags &= ~BaseStatement::ColumnsDescribed;
  EXPECT_EQ(st->calcNumResultCols(), 1);
  EXPECT_EQ(errorNumbers(), "1214");
  errors().clear();
  // Describing at prepare time, with the state set back to prepared, lets the statement's own
  // cursor answer again.
  conn->describeAtPrepare = true;
  st->state = STMT_PREPARED;
  EXPECT_EQ(st->calcNumResultCols(), 0) << errorNumbers();
}

TEST_F(Or8StatementTest, CacheOnlyMissDescribesNothing) {
  ASSERT_EQ(prepare("SELECT a FROM t"), 0);
  st->describeCacheOnly = 1;
  // A miss returns 0 and posts nothing, so a caller has to look at ColumnsDescribed to tell it
  // from success.
  EXPECT_EQ(st->calcNumResultCols(), 0);
  EXPECT_EQ(st->stmtFlags & BaseStatement::ColumnsDescribed, 0u);
  EXPECT_EQ(errors().getCount(), 0u);
}

TEST_F(Or8StatementTest, OptionClearsAtMostEighteenBytes) {
  struct Case {
    SQLINTEGER bufferLength;
    size_t cleared;
  };
  static const Case kCases[] = {{50, 18}, {10, 10}, {-3, 0}, {0, 0}};
  for (const Case& c : kCases) {
    unsigned char buffer[50];
    // The fill is not 0, so the leading zeros counted below are bytes that the option wrote.
    memset(buffer, 0xAB, sizeof buffer);
    SQLINTEGER length = 0;
    st->getStmtOption(Or8Statement::AttrCleared, buffer, c.bufferLength, &length);
    size_t zeros = 0;
    while (zeros < sizeof buffer && buffer[zeros] == 0) zeros++;
    // The number cleared is the smaller of the buffer length and 18, and nothing for a length of 0
    // or less: 50 gives 18, 10 gives 10, -3 gives 0. The next byte must still hold the fill.
    EXPECT_EQ(zeros, c.cleared) << c.bufferLength;
    EXPECT_EQ(buffer[c.cleared], 0xAB) << c.bufferLength;
  }
}

TEST_F(Or8StatementTest, ParameterArrayChoice) {
  struct Case {
    bool paramArray;
    bool emptyAsNull;
    bool procedure;
    int16_t longParam;
    bool lobParam;
    // 0 means row by row. Array execution gives 1, or 2 when empty strings are treated as null; a
    // procedure call, a long parameter or a LOB parameter brings it back to 0.
    int expected;
  };
  static const Case kCases[] = {
      {true, false, false, 0, false, 1},  {true, true, false, 0, false, 2}, {false, true, false, 0, false, 0},
      {true, true, true, 0, false, 0},    {true, true, false, 2, false, 0}, {true, true, false, 0, true, 0},
  };
  for (const Case& c : kCases) {
    conn->paramArray = c.paramArray;
    conn->treatEmptyAsNull = c.emptyAsNull;
    statement();
    ASSERT_EQ(prepare("INSERT INTO t (a) VALUES (?)"), 0) << errorNumbers();
    ASSERT_EQ(st->allocArrays(1, 4), 0);
    st->getParam(1)->type = SQL_VARCHAR;
    // These are set after prepare(), because preparation sets scanProcedureCall itself from the
    // text.
    st->scanProcedureCall = c.procedure;
    st->longParamNo = c.longParam;
    if (c.lobParam) st->stateFlags |= Or8Statement::StateLobParam;
    EXPECT_EQ(st->determineParamArray(), c.expected)
        << c.paramArray << c.emptyAsNull << c.procedure << c.longParam << c.lobParam;
  }
  // An undescribed long parameter goes row by row.
  statement();
  ASSERT_EQ(prepare("INSERT INTO t (a) VALUES (?)"), 0);
  ASSERT_EQ(st->allocArrays(1, 4), 0);
  // Here neither longParamNo nor the LOB flag is set by the test; the parameter's SQL type alone
  // rules out the array.
  st->getParam(1)->type = SQL_LONGVARCHAR;
  EXPECT_EQ(st->determineParamArray(), 0);
  // No parameters: row by row.
  statement();
  ASSERT_EQ(prepare("INSERT INTO t (a) VALUES (1)"), 0);
  EXPECT_EQ(st->determineParamArray(), 0);
}

TEST_F(Or8StatementTest, MoreResultsOutsideAProcedureCallHasNoMore) {
  ASSERT_EQ(prepare("SELECT a FROM t"), 0);
  TTCStmt* before = st->curCursor;
  uint16_t noMore = 0;
  // The end of results is reported through noMore, not the return value, which stays 0. The cursor
  // must not change.
  EXPECT_EQ(st->moreResults(&noMore), 0);
  EXPECT_EQ(noMore, 1);
  EXPECT_EQ(st->curCursor, before);
  // A call without REF CURSOR arguments: the same.
  ASSERT_EQ(prepare("BEGIN p(?); END;"), 0);
  st->procArgs = new ProcColInfo;
  before = st->curCursor;
  // Set back to 0, or the 1 of the call before would let this check pass unseen.
  noMore = 0;
  EXPECT_EQ(st->moreResults(&noMore), 0);
  EXPECT_EQ(noMore, 1);
  EXPECT_EQ(st->curCursor, before);
}

// Three REF CURSOR arguments, the second never opened: the walk closes the
// first and the unopened second, serves the third, then restores the
// statement's own cursor.
TEST_F(Or8StatementTest, MoreResultsWalksTheOpenedCursors) {
  ASSERT_EQ(prepare("BEGIN p(:C1, :C2, :C3); END;"), 0) << errorNumbers();
  st->scanProcedureCall = 1;
  st->procArgs = new ProcColInfo;
  st->procArgs->argCount = 3;
  st->procArgs->refCursorCount = 3;
  // Zeroed memory gives each entry a null cursor and a clear opened mark before the loop fills it
  // in.
  st->refCursorBinds = static_cast<RefCursorBind*>(ramCalloc(3, sizeof(RefCursorBind)));
  st->refCursorCount = 3;
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(conn->openStmt(&st->refCursorBinds[i].cursor), 0);
    st->refCursorBinds[i].oraType = 102;
    st->refCursorBinds[i].opened = i != 1;
  }
  TTCStmt* own = st->curCursor;
  TTCStmt* third = st->refCursorBinds[2].cursor;
  // The state after an executed call: the statement's own cursor is set aside in savedCursor and
  // the first REF CURSOR is current. A savedCursor that is not null marks a walk under way.
  st->savedCursor = own;
  st->curCursor = st->refCursorBinds[0].cursor;
  // The third set's description, as its execute reply carried it.
  st->stateFlags |= Or8Statement::StateExecuted;
  {
    Or8Statement* keep = st;
    // described() works on curCursor, so the third cursor is put there for the call and the first
    // is put back afterwards.
    TTCStmt* saved = keep->curCursor;
    keep->curCursor = third;
    described({{1, 10, "X"}});
    keep->curCursor = saved;
  }
  uint16_t noMore = 1;
  ASSERT_EQ(st->moreResults(&noMore), 0) << errorNumbers();
  EXPECT_EQ(noMore, 0);
  EXPECT_EQ(st->curCursor, third);
  // A cursor that the walk has passed is closed and its entry set to null, so it cannot be closed
  // again later.
  EXPECT_EQ(st->refCursorBinds[0].cursor, nullptr);
  EXPECT_EQ(st->refCursorBinds[1].cursor, nullptr);
  EXPECT_EQ(st->resultColumns, 1);
  // The second call finds nothing after the third cursor. It closes that one, puts the statement's
  // own cursor back and clears savedCursor.
  ASSERT_EQ(st->moreResults(&noMore), 0);
  EXPECT_EQ(noMore, 1);
  EXPECT_EQ(st->curCursor, own);
  EXPECT_EQ(st->savedCursor, nullptr);
  EXPECT_EQ(st->refCursorBinds[2].cursor, nullptr);
  // No walk under way: the statement keeps its own cursor.
  ASSERT_EQ(conn->openStmt(&st->refCursorBinds[0].cursor), 0);
  ASSERT_EQ(st->moreResults(&noMore), 0);
  EXPECT_EQ(noMore, 1);
  EXPECT_EQ(st->curCursor, own);
}

TEST_F(Or8StatementTest, NoResultsPlaceholder) {
  // Needs no cursor: the statement describes a single column by itself, and getNumResultCols()
  // then reports 1 without failing for want of a text.
  ASSERT_EQ(st->setNoResultsPlaceholder(), 0);
  EXPECT_EQ(st->resultColumns, 1);
  EXPECT_EQ(st->resultColumnCount, 1);
  EXPECT_EQ(narrow(rec(1)->name), "No Results");
  EXPECT_EQ(rec(1)->type, SQL_DOUBLE);
  uint16_t count = 0;
  ASSERT_EQ(st->getNumResultCols(&count), 0);
  EXPECT_EQ(count, 1);
}

TEST_F(Or8StatementTest, RowIdOfTheCurrentRowAndThePositionedRewrite) {
  Or8Statement* cursor = st;
  // Clearing st keeps statement() from deleting the first statement. From here the test owns it
  // and deletes it at its end, while TearDown() takes care of the second.
  st = nullptr;
  statement();
  Or8Statement* positioned = st;
  unsigned char out[OR8_ROWID_BYTES];
  // No keyset: none, and the framework's rewrite answers instead.
  EXPECT_EQ(cursor->getRowIdForCurrentRow(out), 1);
  cursor->keysetMode = 1;
  for (int i = 0; i < 2; i++) {
    auto* r = new RowId;
    // Fills the first id with 'a' and the second with 'b', so one byte of the result tells which
    // row was taken.
    memset(r->bytes, 'a' + i, sizeof r->bytes);
    cursor->keysetRowIds.add(r);
  }
  // Rows count from 1, so row 2 is the second stored id and yields 'b'. Row 3 lies past the two
  // stored ids and returns 1.
  cursor->currentRow = 2;
  cursor->rowInRowset = 0;
  ASSERT_EQ(cursor->getRowIdForCurrentRow(out), 0);
  EXPECT_EQ(out[0], 'b');
  cursor->currentRow = 3;
  EXPECT_EQ(cursor->getRowIdForCurrentRow(out), 1);
  cursor->currentRow = 1;
  cursor->rowInRowset = 1;
  ASSERT_EQ(cursor->getRowIdForCurrentRow(out), 0);

  const std::u16string w = u16("UPDATE t SET a = 1 WHERE CURRENT OF c1");
  BaseSqlStringW sql(W(w), static_cast<SQLINTEGER>(w.size()));
  sql.getVerb();
  // The scan has to find the clause first, since the rewrite replaces the part it located.
  ASSERT_EQ(sql.scanSql(BASE_SCAN_CURRENT_OF, nullptr), 0);
  ASSERT_EQ(positioned->replaceCOfCClauseW(cursor, &sql), 0) << errorNumbers();
  // CURRENT OF c1 gives way to a comparison with the named marker :COFC1, through which the row id
  // can be bound. The words before the clause stay as written.
  EXPECT_EQ(narrow(sql.asCStr(0)), "UPDATE t SET a = 1 WHERE  ROWID = :COFC1");
  EXPECT_EQ(positioned->cofcStatement, cursor);
  EXPECT_NE(positioned->stmtFlags & BaseStatement::PositionedRewritten, 0u);
  EXPECT_EQ(cursor->setToAllocatedState(1), 0);
  EXPECT_EQ(cursor->keysetMode, 0);
  delete cursor;
}

TEST_F(Or8StatementTest, ResetToAllocatedDropsTheStatement) {
  // A literal of 4001 characters is long enough to become a bind, so the reset has something to
  // release.
  ASSERT_EQ(prepare("SELECT a FROM t WHERE b = '" + std::string(4001, 'x') + "'"), 0) << errorNumbers();
  EXPECT_EQ(st->literalBinds.getCount(), 1u);
  st->execFlags |= 0x01 | 0x02 | 0x08 | Or8Statement::ExecFunctionConfirmed;
  st->stateFlags |= Or8Statement::StateExecuted | Or8Statement::StateLobParam;
  ASSERT_EQ(st->setToAllocatedState(0), 0) << errorNumbers();
  EXPECT_EQ(st->curCursor, nullptr);
  EXPECT_EQ(st->parser, nullptr);
  EXPECT_EQ(st->literalBinds.getCount(), 0u);
  // 0x01, 0x02 and 0x08 add up to 0x0B and outlive the reset. The confirmed function mark and the
  // prepared mark belong to the dropped text and are cleared.
  EXPECT_EQ(st->execFlags, 0x0B);
  EXPECT_EQ(st->stateFlags, 0);
  EXPECT_EQ(st->longParamNo, -1);
  // The reset leaves 0 here, while a new statement starts with 1, as InitialValues checks.
  EXPECT_EQ(st->boundParamSetSize, 0u);
  // Going back to the prepared state is accepted even with no cursor or parser left.
  EXPECT_EQ(st->setToPreparedState(), 0);
}

TEST_F(Or8StatementTest, InitialValues) {
  EXPECT_EQ(st->boundParamSetSize, 1u);
  EXPECT_EQ(st->outParamRow, -1);
  // -1 means no long parameter, both for a new statement and after a reset.
  EXPECT_EQ(st->longParamNo, -1);
  EXPECT_EQ(st->curCursor, nullptr);
  EXPECT_EQ(st->stateFlags, 0);
  EXPECT_EQ(st->rowCache.memorySize, 32768);
  // The row descriptor must be the driver's own class, because the records that the other tests
  // read carry driver fields such as oraType and defineLength.
  EXPECT_NE(dynamic_cast<Or8IRD*>(st->ird), nullptr);
}

}  // namespace
