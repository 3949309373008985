// Values of positioned updates and inserts given at execution, against the
// TDS peer: SQLParamData names each row's bound buffer, SQLPutData gives the
// value in pieces, and the sp_cursor call goes when the last value is in.
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "tdsattr.h"
#include "tdscursor.h"
#include "tdsdataexec.h"
#include "tdsdesc.h"
#include "tdsdescribe.h"
#include "tdsexec.h"
#include "tdslogin.h"
#include "tdsnettest.h"
#include "tdsstatement.h"

using namespace tdsw;
using tdspeer::Row;
using tdspeer::Type;

namespace {

class RowsetDataTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    conn->clientCodePage = conn->serverCharsetCodePage = 1252;
    openConverters(conn);
  }
  // A keyset cursor over six rows, its first rowset of three fetched with
  // id and name bound.
  void TearDown() override {
    if (loggedIn) {
      if (stmt) tdsw::SQLFreeStmt(stmt, SQL_DROP);
      stmt = nullptr;
      CloseServerConnection(conn);
    }
    NetTest::TearDown();
  }
  // A connection logged in to the peer as a 4.2 server.
  void login42(const tdspeer::Options& options) {
    std::ofstream(home() + "/.odbc.ini", std::ios::app) << "[c42]\nTDS=4.2\n";
    setText(conn->dataSourceName, "c42");
    setText(conn->userName, "u");
    setText(conn->password, "p");
    setText(conn->serverName, "srv");
    peer = std::make_unique<tdspeer::Peer>(std::vector<tdspeer::Step>{}, options);
    ASSERT_TRUE(peer->ok());
    setText(conn->networkAddress, "127.0.0.1," + std::to_string(peer->port()));
    ASSERT_GE(OpenServerConnection(conn, 5), 0) << messages(conn);
    loggedIn = true;
    ASSERT_EQ(conn->tdsVersion, 0x42);
    UErrorCode status = U_ZERO_ERROR;
    for (UConverter** c : {&conn->clientConverter, &conn->serverConverter, &conn->numericConverter})
      if (!*c) *c = ucnv_open("ISO-8859-1", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    conn->textSizeDefault = 0;
    conn->serverFlags &= ~0x1C008u;
    ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
    st = static_cast<StatementRecord*>(stmt);
  }
  void openRowset(uint16_t packetSize = 4096, Type nameType = Type::VarChar, bool tds42 = false,
                  std::vector<tdspeer::Step> script = {}, const char* heldProcedure = "") {
    tdspeer::Options o;
    o.cursorColumns = {{"id", Type::IntN, 4}, {"name", nameType, 20}};
    for (unsigned i = 1; i <= 6; ++i) o.cursorRows.push_back(Row{std::to_string(i), "name" + std::to_string(i)});
    o.cursorHoldProcedure = heldProcedure;
    if (tds42)
      login42(o);
    else
      start(std::move(script), o, packetSize);
    set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
    set(SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK);
    set(SQL_ATTR_ROW_ARRAY_SIZE, 3);
    ASSERT_EQ(tdsw::SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 4, idLengths), SQL_SUCCESS);
    ASSERT_EQ(tdsw::SQLBindCol(stmt, 2, SQL_C_CHAR, names, 21, nameLengths), SQL_SUCCESS);
    st->ird.arrayStatusPointer = statuses;
    std::u16string w = u"select id, name from t";
    ASSERT_EQ(SQLExecDirectWide(stmt, reinterpret_cast<const uint16_t*>(w.c_str()), SQL_NTS), SQL_SUCCESS)
        << record(1);
    ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << record(1);
  }
  // The name column as the server would describe a text column.
  void nameIsText() {
    ColumnRecord* col = const_cast<ColumnRecord*>(IrdColumn(st, 2));
    ASSERT_NE(col, nullptr);
    col->serverType = 0x23;
    col->sqlType = SQL_LONGVARCHAR;
    col->columnSize = 0x7FFFFFFF;
  }
  // The message id of the statement's first diagnostic record, 0 none.
  uint16_t firstId() { return st->head.firstDiagnostic ? st->head.firstDiagnostic->messageId : 0; }
  void set(int attribute, SQLULEN value) { st->options[StatementOptionSlot(attribute)] = value; }
  // The sp_cursor calls the peer received, in order.
  std::vector<tdspeer::RpcCall> cursorCalls() {
    std::vector<tdspeer::RpcCall> out;
    for (const tdspeer::RpcCall& c : peer->rpcCalls())
      if (c.procedure == "sp_cursor") out.push_back(c);
    return out;
  }
  // The value parameter of a call with the name given.
  static const tdspeer::RpcParam* param(const tdspeer::RpcCall& call, const std::string& name) {
    for (const tdspeer::RpcParam& p : call.params)
      if (p.name == name) return &p;
    return nullptr;
  }
  // Gives the pieces to the value SQLParamData names and completes it.
  SQLRETURN give(const std::vector<std::string>& pieces, SQLPOINTER* token) {
    SQLRETURN rc = tdsw::SQLParamData(stmt, token);
    if (rc != SQL_NEED_DATA) return rc;
    for (const std::string& p : pieces) {
      rc = tdsw::SQLPutData(stmt, const_cast<char*>(p.data()), static_cast<SQLLEN>(p.size()));
      if (rc != SQL_SUCCESS) return rc;
    }
    return SQL_NEED_DATA;
  }
  SQLINTEGER ids[3] = {};
  SQLLEN idLengths[3] = {};
  char names[3][21] = {};
  SQLLEN nameLengths[3] = {};
  SQLUSMALLINT statuses[3] = {};
  bool loggedIn = false;
};

// One row's update: the value is asked for by the row's own buffer, taken
// in pieces, and reaches the server whole beside the values given at once.
TEST_F(RowsetDataTest, PositionedUpdateSendsThePiecesAsOneValue) {
  struct Case {
    const char* title;
    SQLLEN length;
    std::vector<std::string> pieces;
    const char* sent;  // null: NULL
  };
  const Case cases[] = {
      {"one piece", SQL_DATA_AT_EXEC, {"abc"}, "abc"},
      {"three pieces", SQL_LEN_DATA_AT_EXEC(9), {"ab", "cdef", "g"}, "abcdefg"},
      {"an empty piece between", SQL_DATA_AT_EXEC, {"ab", "", "cd"}, "abcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    openRowset();
    ids[1] = 42;
    idLengths[1] = 4;
    nameLengths[1] = c.length;
    ASSERT_EQ(tdsw::SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << record(1);
    // Nothing goes out before the value is in.
    EXPECT_TRUE(cursorCalls().empty());
    SQLPOINTER token = nullptr;
    ASSERT_EQ(give(c.pieces, &token), SQL_NEED_DATA) << record(1);
    EXPECT_EQ(token, static_cast<SQLPOINTER>(names[1]));
    ASSERT_EQ(tdsw::SQLParamData(stmt, &token), SQL_SUCCESS) << record(1);
    EXPECT_EQ(statuses[1], SQL_ROW_UPDATED);
    std::vector<tdspeer::RpcCall> calls = cursorCalls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_GE(calls[0].params.size(), 3u);
    EXPECT_EQ(calls[0].params[2].value, tdspeer::le32(2));
    const tdspeer::RpcParam* id = param(calls[0], "@id");
    const tdspeer::RpcParam* name = param(calls[0], "@name");
    ASSERT_TRUE(id && name);
    EXPECT_EQ(id->value, tdspeer::le32(42));
    EXPECT_EQ(name->value, c.sent);
    EXPECT_FALSE(name->null);
    // The statement is free for the next operation.
    EXPECT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << record(1);
    closeSocket();
  }
}

// A character whose bytes are split between two pieces reaches the server
// whole, in the column's own form (the peer shows wide columns as UTF-8); a
// value that ends inside a character fails and sends nothing.
TEST_F(RowsetDataTest, CharacterSplitBetweenPieces) {
  using namespace std::string_literals;
  struct Case {
    const char* title;
    Type column;
    SQLSMALLINT cType;
    std::vector<std::string> pieces;
    const char* sent;  // null: the value fails
    size_t sentLength;
  };
  const Case cases[] = {
      {"UTF-8 into 8-bit text", Type::VarChar, SQL_C_CHAR, {"caf\xC3", "\xA9"}, "caf\xE9", 4},
      {"UTF-8 into wide text", Type::NVarChar, SQL_C_CHAR, {"\xE2", "\x82", "\xAC!"}, "\xE2\x82\xAC!", 4},
      {"surrogate pair", Type::NVarChar, SQL_C_WCHAR, {"\x3D\xD8"s, "\x00\xDE"s}, "\xF0\x9F\x98\x80", 4},
      {"UTF-16 unit split", Type::VarChar, SQL_C_WCHAR, {"a\0\xE9"s, "\0"s}, "a\xE9", 2},
      {"ends inside a character", Type::VarChar, SQL_C_CHAR, {"ab\xC3"}, nullptr, 0},
      {"ends with a leading surrogate", Type::NVarChar, SQL_C_WCHAR, {"a\0"s, "\x3D\xD8"s}, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    openRowset(4096, c.column);
    SQLWCHAR wide[3][21] = {};
    if (c.cType == SQL_C_WCHAR) {
      ASSERT_EQ(tdsw::SQLBindCol(stmt, 2, SQL_C_WCHAR, wide, 42, nameLengths), SQL_SUCCESS);
    }
    idLengths[1] = SQL_COLUMN_IGNORE;
    nameLengths[1] = SQL_DATA_AT_EXEC;
    ASSERT_EQ(tdsw::SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << record(1);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(give(c.pieces, &token), SQL_NEED_DATA) << record(1);
    if (!c.sent) {
      EXPECT_EQ(tdsw::SQLParamData(stmt, &token), SQL_ERROR);
      EXPECT_EQ(firstId(), 20205);
      EXPECT_TRUE(cursorCalls().empty());
      closeSocket();
      continue;
    }
    ASSERT_EQ(tdsw::SQLParamData(stmt, &token), SQL_SUCCESS) << record(1);
    std::vector<tdspeer::RpcCall> calls = cursorCalls();
    ASSERT_EQ(calls.size(), 1u);
    const tdspeer::RpcParam* name = param(calls[0], "@name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->value, std::string(c.sent, c.sentLength));
    closeSocket();
  }
}

// A fixed-length column's value is filled up to the column's size when
// the connection pads, once the value is whole.
TEST_F(RowsetDataTest, FixedLengthValueIsPaddedWhenWhole) {
  for (SQLULEN padding : {SQLULEN{1}, SQLULEN{0}}) {
    SCOPED_TRACE(padding);
    openRowset();
    ColumnRecord* col = const_cast<ColumnRecord*>(IrdColumn(st, 2));
    ASSERT_NE(col, nullptr);
    col->serverType = 0xAF;
    col->sqlType = SQL_CHAR;
    col->columnSize = 8;
    conn->attributes[kSlotAnsiNullsPaddingWarnings] = padding;
    idLengths[0] = SQL_COLUMN_IGNORE;
    nameLengths[0] = SQL_DATA_AT_EXEC;
    ASSERT_EQ(tdsw::SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << record(1);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(give({"a", "b"}, &token), SQL_NEED_DATA) << record(1);
    ASSERT_EQ(tdsw::SQLParamData(stmt, &token), SQL_SUCCESS) << record(1);
    std::vector<tdspeer::RpcCall> calls = cursorCalls();
    ASSERT_EQ(calls.size(), 1u);
    const tdspeer::RpcParam* name = param(calls[0], "@name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->type, 0xAF);
    EXPECT_EQ(name->value, padding ? "ab      " : "ab");
    closeSocket();
  }
}

// Under 4.2 the value goes as 8-bit VARCHAR with one-byte lengths.
TEST_F(RowsetDataTest, PiecesUnderTds42) {
  openRowset(4096, Type::VarChar, true);
  idLengths[0] = SQL_COLUMN_IGNORE;
  nameLengths[0] = SQL_DATA_AT_EXEC;
  ASSERT_EQ(tdsw::SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << record(1);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(give({"old ", "style"}, &token), SQL_NEED_DATA) << record(1);
  ASSERT_EQ(tdsw::SQLParamData(stmt, &token), SQL_SUCCESS) << record(1);
  std::vector<tdspeer::RpcCall> calls = cursorCalls();
  ASSERT_EQ(calls.size(), 1u);
  const tdspeer::RpcParam* name = param(calls[0], "@name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->type, 0x27);
  EXPECT_EQ(name->value, "old style");
  EXPECT_EQ(statuses[0], SQL_ROW_UPDATED);
  EXPECT_TRUE(peer->errors().empty());
}

// Two values of one row given at execution are asked for in column order
// (the integer whole, at once); narrow pieces for a national column are
// widened piece by piece.
TEST_F(RowsetDataTest, EveryValueOfTheRowInColumnOrder) {
  openRowset(4096, Type::NVarChar);
  idLengths[2] = SQL_DATA_AT_EXEC;
  nameLengths[2] = SQL_LEN_DATA_AT_EXEC(6);
  ASSERT_EQ(tdsw::SQLSetPos(stmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << record(1);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(tdsw::SQLParamData(stmt, &token), SQL_NEED_DATA) << record(1);
  EXPECT_EQ(token, static_cast<SQLPOINTER>(&ids[2]));
  SQLINTEGER value = 77;
  ASSERT_EQ(tdsw::SQLPutData(stmt, &value, 4), SQL_SUCCESS) << record(1);
  // Another operation cannot start in the middle.
  EXPECT_EQ(tdsw::SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(firstId(), 20162);
  ASSERT_EQ(give({"wi", "de", "ne"}, &token), SQL_NEED_DATA) << record(1);
  EXPECT_EQ(token, static_cast<SQLPOINTER>(names[2]));
  EXPECT_TRUE(cursorCalls().empty());
  ASSERT_EQ(tdsw::SQLParamData(stmt, &token), SQL_SUCCESS) << record(1);
  std::vector<tdspeer::RpcCall> calls = cursorCalls();
  ASSERT_EQ(calls.size(), 1u);
  const tdspeer::RpcParam* id = param(calls[0], "@id");
  const tdspeer::RpcParam* name = param(calls[0], "@name");
  ASSERT_TRUE(id && name);
  EXPECT_EQ(id->value, tdspeer::le32(77));
  EXPECT_EQ(name->type, 0xE7);
  EXPECT_EQ(name->value, "widene");
  EXPECT_EQ(statuses[2], SQL_ROW_UPDATED);
}

// A bulk add asks for every row's value in row order and sends one
// request with a call per row.
TEST_F(RowsetDataTest, BulkAddAsksEachRowInTurn) {
  openRowset();
  for (int i = 0; i < 3; ++i) {
    ids[i] = 100 + i;
    idLengths[i] = 4;
    nameLengths[i] = SQL_DATA_AT_EXEC;
  }
  // Row 2's value is given at once.
  std::strcpy(names[1], "given");
  nameLengths[1] = SQL_NTS;
  const size_t before = peer->requests(tdspeer::Kind::Rpc).size();
  ASSERT_EQ(tdsw::SQLBulkOperations(stmt, SQL_ADD), SQL_NEED_DATA) << record(1);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(give({"new", "1"}, &token), SQL_NEED_DATA) << record(1);
  EXPECT_EQ(token, static_cast<SQLPOINTER>(names[0]));
  ASSERT_EQ(give({"new3"}, &token), SQL_NEED_DATA) << record(1);
  EXPECT_EQ(token, static_cast<SQLPOINTER>(names[2]));
  ASSERT_EQ(tdsw::SQLParamData(stmt, &token), SQL_SUCCESS) << record(1);
  EXPECT_EQ(peer->requests(tdspeer::Kind::Rpc).size(), before + 1);
  std::vector<tdspeer::RpcCall> calls = cursorCalls();
  ASSERT_EQ(calls.size(), 3u);
  const char* sent[] = {"new1", "given", "new3"};
  for (int r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    const tdspeer::RpcParam* id = param(calls[static_cast<size_t>(r)], "@id");
    const tdspeer::RpcParam* name = param(calls[static_cast<size_t>(r)], "@name");
    ASSERT_TRUE(id && name);
    EXPECT_EQ(id->value, tdspeer::le32(100 + r));
    EXPECT_EQ(name->value, sent[r]);
    EXPECT_EQ(statuses[r], SQL_ROW_ADDED);
  }
}

// A text column's value goes with its declared total in the header and
// its pieces behind it; less than declared is refused, and a text column
// without a declared total is refused before anything is written.
TEST_F(RowsetDataTest, LongValueTakesItsDeclaredTotal) {
  struct Case {
    const char* title;
    SQLLEN length;
    std::vector<std::string> pieces;
    SQLRETURN setPos, last;
    const char* sent;  // null: no call
    uint16_t message;
  };
  const Case cases[] = {
      {"declared and given", SQL_LEN_DATA_AT_EXEC(7), {"abc", "defg"}, SQL_NEED_DATA, SQL_SUCCESS, "abcdefg", 0},
      {"less than declared", SQL_LEN_DATA_AT_EXEC(10), {"abc"}, SQL_NEED_DATA, SQL_ERROR, nullptr, 20129},
      {"more than declared", SQL_LEN_DATA_AT_EXEC(2), {"abc"}, SQL_NEED_DATA, SQL_ERROR, nullptr, 20122},
      {"no total", SQL_DATA_AT_EXEC, {}, SQL_ERROR, SQL_ERROR, nullptr, 20165},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    openRowset();
    nameIsText();
    ids[0] = 7;
    idLengths[0] = 4;
    nameLengths[0] = c.length;
    ASSERT_EQ(tdsw::SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), c.setPos) << record(1);
    SQLRETURN rc = c.setPos;
    if (rc == SQL_NEED_DATA) {
      SQLPOINTER token = nullptr;
      rc = give(c.pieces, &token);
      if (rc == SQL_NEED_DATA) rc = tdsw::SQLParamData(stmt, &token);
    }
    EXPECT_EQ(rc, c.last) << record(1);
    if (c.message) {
      EXPECT_EQ(firstId(), c.message);
    }
    std::vector<tdspeer::RpcCall> calls = cursorCalls();
    if (c.sent) {
      ASSERT_EQ(calls.size(), 1u);
      const tdspeer::RpcParam* name = param(calls[0], "@name");
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(name->type, 0x23);
      EXPECT_EQ(name->value, c.sent);
    } else {
      EXPECT_TRUE(calls.empty());
    }
    // Whatever the outcome, the statement takes its next operation.
    idLengths[0] = SQL_COLUMN_IGNORE;
    std::strcpy(names[0], "plain");
    nameLengths[0] = SQL_NTS;
    EXPECT_EQ(tdsw::SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << record(1);
    calls = cursorCalls();
    ASSERT_FALSE(calls.empty());
    const tdspeer::RpcParam* name = param(calls.back(), "@name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->value, "plain");
    closeSocket();
  }
}

// Leaving the sequence half way (a cancel, a second SQLParamData without
// data) sends nothing of the half-built call and leaves the statement
// ready for the next operation.
TEST_F(RowsetDataTest, LeavingHalfWayKeepsTheStatementUsable) {
  struct Case {
    const char* title;
    int how;  // 0 SQLCancel after a piece, 1 SQLParamData twice
    SQLRETURN result;
  };
  const Case cases[] = {{"cancel", 0, SQL_SUCCESS}, {"no data", 1, SQL_ERROR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    openRowset();
    nameLengths[2] = SQL_DATA_AT_EXEC;
    idLengths[2] = SQL_COLUMN_IGNORE;
    ASSERT_EQ(tdsw::SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << record(1);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(tdsw::SQLParamData(stmt, &token), SQL_NEED_DATA) << record(1);
    EXPECT_EQ(token, static_cast<SQLPOINTER>(names[2]));
    if (c.how == 0) {
      ASSERT_EQ(tdsw::SQLPutData(stmt, const_cast<char*>("half"), 4), SQL_SUCCESS);
      EXPECT_EQ(tdsw::SQLCancel(stmt), c.result) << record(1);
    } else {
      EXPECT_EQ(tdsw::SQLParamData(stmt, &token), c.result);
      EXPECT_EQ(firstId(), 20162);
    }
    EXPECT_EQ(tdsw::SQLPutData(stmt, const_cast<char*>("late"), 4), SQL_ERROR);
    EXPECT_TRUE(cursorCalls().empty());
    EXPECT_EQ(st->putDataBuffer, nullptr);
    for (SQLLEN& n : nameLengths) n = SQL_NTS;
    std::strcpy(names[2], "after");
    ASSERT_EQ(tdsw::SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << record(1);
    std::vector<tdspeer::RpcCall> calls = cursorCalls();
    ASSERT_EQ(calls.size(), 3u);
    const tdspeer::RpcParam* name = param(calls[2], "@name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->value, "after");
    EXPECT_EQ(statuses[2], SQL_ROW_UPDATED);
    closeSocket();
  }
}

// A long value larger than a packet: given whole it arrives whole in a
// request of several packets; cancelled, nothing of it leaves and the
// statement goes on.
TEST_F(RowsetDataTest, LongValueAcrossPackets) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    openRowset(512);
    nameIsText();
    idLengths[0] = SQL_COLUMN_IGNORE;
    nameLengths[0] = SQL_LEN_DATA_AT_EXEC(3000);
    ASSERT_EQ(tdsw::SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << record(1);
    const size_t before = peer->requests(tdspeer::Kind::Rpc).size();
    SQLPOINTER token = nullptr;
    const std::string piece(1000, 'x');
    ASSERT_EQ(give({piece, piece}, &token), SQL_NEED_DATA) << record(1);
    if (cancel) {
      ASSERT_EQ(tdsw::SQLCancel(stmt), SQL_SUCCESS) << record(1);
      EXPECT_EQ(peer->requests(tdspeer::Kind::Rpc).size(), before);
      idLengths[0] = 4;
      ids[0] = 5;
      nameLengths[0] = SQL_COLUMN_IGNORE;
      ASSERT_EQ(tdsw::SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << record(1);
      std::vector<tdspeer::RpcCall> calls = cursorCalls();
      ASSERT_EQ(calls.size(), 1u);
      const tdspeer::RpcParam* id = param(calls[0], "@id");
      ASSERT_NE(id, nullptr);
      EXPECT_EQ(id->value, tdspeer::le32(5));
    } else {
      ASSERT_EQ(tdsw::SQLPutData(stmt, const_cast<char*>(piece.data()), 1000), SQL_SUCCESS) << record(1);
      ASSERT_EQ(tdsw::SQLParamData(stmt, &token), SQL_SUCCESS) << record(1);
      const std::vector<tdspeer::Request> requests = peer->requests(tdspeer::Kind::Rpc);
      ASSERT_EQ(requests.size(), before + 1);
      EXPECT_GE(requests.back().packets, 6u);
      std::vector<tdspeer::RpcCall> calls = cursorCalls();
      ASSERT_EQ(calls.size(), 1u);
      const tdspeer::RpcParam* name = param(calls[0], "@name");
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(name->value, std::string(3000, 'x'));
    }
    EXPECT_TRUE(peer->errors().empty());
    closeSocket();
  }
}

// Closing the statement while a value is awaited drops the half-built
// call; the statement runs again.
TEST_F(RowsetDataTest, CloseWhileAwaitingData) {
  openRowset();
  nameLengths[0] = SQL_DATA_AT_EXEC;
  ASSERT_EQ(tdsw::SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << record(1);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(give({"part"}, &token), SQL_NEED_DATA) << record(1);
  ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << record(1) << firstId();
  EXPECT_EQ(tdsw::SQLParamData(stmt, &token), SQL_ERROR);
  EXPECT_TRUE(cursorCalls().empty());
  std::u16string w = u"select id, name from t";
  ASSERT_EQ(SQLExecDirectWide(stmt, reinterpret_cast<const uint16_t*>(w.c_str()), SQL_NTS), SQL_SUCCESS)
      << record(1);
  ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << record(1);
  EXPECT_EQ(ids[0], 1);
  EXPECT_TRUE(peer->errors().empty());
}

// Under asynchronous execution the SQLParamData that sends the operation
// may find no answer yet: the next ones read that same answer (no second
// request) and end as the operation does, the row's status and the
// warning of a row that did not change included; other calls wait.
TEST_F(RowsetDataTest, AsynchronousOperationIsContinuedByTheNextParamData) {
  using tdspeer::kDoneCount;
  using tdspeer::kDoneMore;
  struct Case {
    const char* title;
    int how;  // 0 SQLSetPos of row 2, 1 SQLSetPos(2, SQL_ADD), 2 SQLBulkOperations(SQL_ADD)
    SQLUSMALLINT operation;
    int changed;  // -1 the peer's own answer, else the count of a scripted one
    SQLRETURN result;
    std::vector<SQLUSMALLINT> statuses;
    uint16_t warning;
  };
  const Case cases[] = {
      {"update", 0, SQL_UPDATE, -1, SQL_SUCCESS, {0, SQL_ROW_UPDATED, 0}, 0},
      {"insert of one row", 1, SQL_ADD, -1, SQL_SUCCESS, {0, SQL_ROW_ADDED, 0}, 0},
      {"bulk insert", 2, SQL_ADD, -1, SQL_SUCCESS, {SQL_ROW_ADDED, SQL_ROW_ADDED, SQL_ROW_ADDED}, 0},
      {"update that changed nothing", 0, SQL_UPDATE, 0, SQL_SUCCESS_WITH_INFO, {0, 0, 0}, 20458},
      {"insert that added nothing", 1, SQL_ADD, 0, SQL_SUCCESS, {0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<tdspeer::Step> script;
    if (c.changed >= 0) {
      tdspeer::Step held = tdspeer::step(
          tdspeer::Kind::Rpc, "sp_cursor",
          tdspeer::doneInProc(kDoneCount | kDoneMore, 0, static_cast<uint32_t>(c.changed)) + tdspeer::returnStatus(0) +
              tdspeer::doneProc(0));
      held.hold = true;
      script.push_back(held);
    }
    openRowset(4096, Type::VarChar, false, script, c.changed >= 0 ? "" : "sp_cursor");
    ASSERT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON),
                                       0),
              SQL_SUCCESS);
    for (int i = 0; i < 3; ++i) {
      ids[i] = 10 + i;
      idLengths[i] = 4;
      nameLengths[i] = SQL_NTS;
    }
    nameLengths[c.how == 2 ? 0 : 1] = SQL_DATA_AT_EXEC;
    const size_t before = peer->requests(tdspeer::Kind::Rpc).size();
    const SQLRETURN started = c.how == 2 ? tdsw::SQLBulkOperations(stmt, SQL_ADD)
                                         : tdsw::SQLSetPos(stmt, 2, c.operation, SQL_LOCK_NO_CHANGE);
    ASSERT_EQ(started, SQL_NEED_DATA) << record(1);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(give({"late"}, &token), SQL_NEED_DATA) << record(1);
    ASSERT_EQ(tdsw::SQLParamData(stmt, &token), SQL_STILL_EXECUTING) << record(1);
    ASSERT_TRUE(peer->waitHeld(5000));
    EXPECT_EQ(tdsw::SQLParamData(stmt, &token), SQL_STILL_EXECUTING) << record(1);
    EXPECT_EQ(tdsw::SQLPutData(stmt, const_cast<char*>("x"), 1), SQL_ERROR);
    EXPECT_EQ(firstId(), 20162);
    EXPECT_EQ(tdsw::SQLSetPos(stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(firstId(), 20162);
    EXPECT_EQ(tdsw::SQLBulkOperations(stmt, SQL_ADD), SQL_ERROR);
    EXPECT_EQ(firstId(), 20162);
    peer->release();
    SQLRETURN rc = SQL_STILL_EXECUTING;
    for (int i = 0; i < 2000 && rc == SQL_STILL_EXECUTING; ++i) {
      rc = tdsw::SQLParamData(stmt, &token);
      if (rc == SQL_STILL_EXECUTING) usleep(1000);
    }
    EXPECT_EQ(rc, c.result) << record(1);
    EXPECT_EQ(firstId(), c.warning) << record(1);
    if (c.warning) {
      EXPECT_EQ(st->head.firstDiagnostic->rowNumber, 2);
    }
    EXPECT_EQ(std::vector<SQLUSMALLINT>(statuses, statuses + 3), c.statuses);
    EXPECT_EQ(peer->requests(tdspeer::Kind::Rpc).size(), before + 1);
    if (c.changed < 0) {
      // (The peer decodes the calls it answers itself.)
      std::vector<tdspeer::RpcCall> calls = cursorCalls();
      ASSERT_EQ(calls.size(), c.how == 2 ? 3u : 1u);
      const tdspeer::RpcParam* name = param(calls[0], "@name");
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(name->value, "late");
    }
    // Over: a further SQLParamData is out of sequence, other calls run.
    EXPECT_EQ(tdsw::SQLParamData(stmt, &token), SQL_ERROR);
    EXPECT_EQ(firstId(), 20162);
    rc = SQL_STILL_EXECUTING;
    for (int i = 0; i < 2000 && rc == SQL_STILL_EXECUTING; ++i) {
      rc = tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0);
      if (rc == SQL_STILL_EXECUTING) usleep(1000);
    }
    EXPECT_EQ(rc, SQL_SUCCESS) << record(1);
    EXPECT_TRUE(peer->attentions().empty());
    closeSocket();
  }
}

// A cancel while the operation's answer is awaited ends it: the next
// SQLParamData reports the cancel, and the statement takes its next
// operation.
TEST_F(RowsetDataTest, CancelEndsTheAwaitedOperation) {
  openRowset(4096, Type::VarChar, false, {}, "sp_cursor");
  ASSERT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON),
                                     0),
            SQL_SUCCESS);
  idLengths[1] = SQL_COLUMN_IGNORE;
  nameLengths[1] = SQL_DATA_AT_EXEC;
  ASSERT_EQ(tdsw::SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << record(1);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(give({"late"}, &token), SQL_NEED_DATA) << record(1);
  ASSERT_EQ(tdsw::SQLParamData(stmt, &token), SQL_STILL_EXECUTING) << record(1);
  ASSERT_TRUE(peer->waitHeld(5000));
  ASSERT_EQ(tdsw::SQLCancel(stmt), SQL_SUCCESS) << record(1);
  EXPECT_EQ(tdsw::SQLParamData(stmt, &token), SQL_ERROR);
  EXPECT_EQ(firstId(), 20160) << record(1);
  EXPECT_EQ(peer->attentions().size(), 1u);
  EXPECT_EQ(statuses[1], SQL_ROW_SUCCESS);
  EXPECT_EQ(tdsw::SQLParamData(stmt, &token), SQL_ERROR);
  EXPECT_EQ(firstId(), 20162);
  peer->release();
  std::strcpy(names[1], "next");
  nameLengths[1] = SQL_NTS;
  SQLRETURN rc = SQL_STILL_EXECUTING;
  for (int i = 0; i < 2000 && rc == SQL_STILL_EXECUTING; ++i) {
    rc = tdsw::SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    if (rc == SQL_STILL_EXECUTING) usleep(1000);
  }
  ASSERT_EQ(rc, SQL_SUCCESS) << record(1);
  EXPECT_EQ(statuses[1], SQL_ROW_UPDATED);
  std::vector<tdspeer::RpcCall> calls = cursorCalls();
  ASSERT_FALSE(calls.empty());
  const tdspeer::RpcParam* name = param(calls.back(), "@name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->value, "next");
}

// A row the application leaves out goes as the placeholder call, between
// the rows whose values come at execution, with nothing reported and its
// status as it was; a deleted row is reported on its row by the
// SQLParamData that passes over it.
TEST_F(RowsetDataTest, RowLeftOutWhileValuesComeAtExecution) {
  struct Case {
    const char* title;
    bool ignored;  // else deleted
    bool async;
    std::vector<uint16_t> messages;
    SQLUSMALLINT row2;
  };
  const Case cases[] = {
      {"ignored", true, false, {}, 0},
      {"ignored, asynchronous", true, true, {}, 0},
      {"deleted", false, false, {20176}, SQL_ROW_DELETED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    openRowset(4096, Type::VarChar, false, {}, c.async ? "sp_cursor" : "");
    if (c.async) {
      ASSERT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_ASYNC_ENABLE,
                                         reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
                SQL_SUCCESS);
    }
    SQLUSMALLINT operations[3] = {SQL_ROW_PROCEED, c.ignored ? SQLUSMALLINT{SQL_ROW_IGNORE} : SQLUSMALLINT{SQL_ROW_PROCEED},
                                  SQL_ROW_PROCEED};
    ASSERT_EQ(tdsw::SQLSetStmtAttrWide(stmt, SQL_ATTR_ROW_OPERATION_PTR, operations, 0), SQL_SUCCESS);
    if (!c.ignored) statuses[1] = SQL_ROW_DELETED;
    for (int i = 0; i < 3; ++i) {
      idLengths[i] = SQL_COLUMN_IGNORE;
      nameLengths[i] = SQL_DATA_AT_EXEC;
    }
    ASSERT_EQ(tdsw::SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << record(1);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(give({"first"}, &token), SQL_NEED_DATA) << record(1);
    EXPECT_EQ(token, static_cast<SQLPOINTER>(names[0]));
    ASSERT_EQ(tdsw::SQLParamData(stmt, &token), SQL_NEED_DATA) << record(1);
    EXPECT_EQ(token, static_cast<SQLPOINTER>(names[2]));
    std::vector<uint16_t> posted;
    for (DiagnosticRecord* r = st->head.firstDiagnostic; r; r = r->next) {
      posted.push_back(r->messageId);
      EXPECT_EQ(r->rowNumber, 2);
    }
    EXPECT_EQ(posted, c.messages);
    ASSERT_EQ(tdsw::SQLPutData(stmt, const_cast<char*>("third"), 5), SQL_SUCCESS) << record(1);
    SQLRETURN rc = tdsw::SQLParamData(stmt, &token);
    if (c.async) {
      ASSERT_EQ(rc, SQL_STILL_EXECUTING) << record(1);
      ASSERT_TRUE(peer->waitHeld(5000));
      peer->release();
      for (int i = 0; i < 2000 && rc == SQL_STILL_EXECUTING; ++i) {
        rc = tdsw::SQLParamData(stmt, &token);
        if (rc == SQL_STILL_EXECUTING) usleep(1000);
      }
    }
    EXPECT_EQ(rc, SQL_SUCCESS) << record(1);
    EXPECT_EQ(st->head.firstDiagnostic, nullptr) << record(1);
    EXPECT_EQ(std::vector<SQLUSMALLINT>(statuses, statuses + 3),
              (std::vector<SQLUSMALLINT>{SQL_ROW_UPDATED, c.row2, SQL_ROW_UPDATED}));
    std::vector<tdspeer::RpcCall> calls = cursorCalls();
    ASSERT_EQ(calls.size(), 3u);
    ASSERT_EQ(calls[1].params.size(), 2u);
    EXPECT_EQ(calls[1].params[1].value, tdspeer::le32(0x10000));
    const char* sent[] = {"first", nullptr, "third"};
    for (size_t r : {size_t{0}, size_t{2}}) {
      const tdspeer::RpcParam* name = param(calls[r], "@name");
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(name->value, sent[r]);
    }
    closeSocket();
  }
}

}  // namespace
