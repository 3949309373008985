// Execution's own binds and answers against the TNS peer: a string literal
// too long to send inline goes into a temporary CLOB bound in its place, a
// procedure's REF CURSOR arguments are bound and the one it opened is the
// first result, a SELECT carries no commit while autocommit is on but
// AutoCommitSelect off, and a function called as a procedure runs again
// with its return value bound to a placeholder.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "basestr.h"
#include "or8peerstmt.h"
#include "peerexec.h"
#include "peerlob.h"
#include "peerrows.h"

using tnspeer::Bytes;
using tnspeer::ColumnInfo;
using tnspeer::Peer;
using tnspeer::PeerExec;
using tnspeer::PeerLob;
using tnspeer::PeerRows;
using tnspeer::Value;

namespace {

class PeerExecTest : public PeerStmtTest {
 protected:
  void SetUp() override {
    PeerStmtTest::SetUp();
    conn->connData->dbCodePage = 106;
    conn->connData->dbCharSetId = 873;
  }
  // The framework's preparation: the text classified, then compiled.
  int prepared(const std::u16string& text) {
    BaseSqlStringW classified(W(text), static_cast<SQLINTEGER>(text.size()));
    st->verb = classified.getVerb();
    return prepare(text);
  }
  PeerExec exec{kPeerVersion};
};

Bytes utf16le(const std::string& ascii) {
  Bytes out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

TEST_F(PeerExecTest, LongLiteralIsBoundAsATemporaryClob) {
  const std::string value(5000, 'q');
  PeerLob lobs{kPeerVersion};
  std::vector<Peer::Step> steps = lobs.calls(2);
  steps.push_back(exec.statement("INSERT INTO t VALUES (:V1)", 1));
  Peer peer(steps);
  ASSERT_TRUE(open(peer));
  const std::string sql = "INSERT INTO t VALUES ('" + value + "')";
  ASSERT_EQ(prepared(u16(sql.c_str())), 0) << errorNumbers();
  ASSERT_EQ(st->executePreparedStmt(), 0) << errorNumbers();
  EXPECT_TRUE(finish(peer));
  ASSERT_EQ(exec.calls().size(), 1u);
  const tnspeer::Oall8Call call = exec.calls()[0];
  ASSERT_EQ(call.binds.size(), 1u);
  EXPECT_EQ(call.binds[0].type, 112);
  std::vector<uint32_t> ops;
  for (const tnspeer::LobCall& c : lobs.seen()) ops.push_back(c.operation);
  EXPECT_EQ(ops, (std::vector<uint32_t>{tnspeer::LOB_CREATE_TEMPORARY, tnspeer::LOB_APPEND}));
  ASSERT_EQ(lobs.seen().size(), 2u);
  EXPECT_EQ(lobs.content(lobs.seen()[1].locator), utf16le(value));
}

// Of two REF CURSOR arguments the procedure opened only the second: it is
// the first result, and SQLMoreResults ends the walk.
TEST_F(PeerExecTest, SecondOfTwoRefCursorsIsTheFirstResult) {
  const char kCall[] = "BEGIN p(:C1, :C2); END;";
  std::vector<ColumnInfo> columns = nameAndAmount();
  std::vector<std::vector<Value>> values = {{Value("one"), tnspeer::numberValue(1)},
                                            {Value("two"), tnspeer::numberValue(2)}};
  PeerRows rows(kPeerVersion, columns, values, 0);
  Peer peer({exec.refCursorCall(kCall, {std::nullopt, columns}), rows.fetch()});
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(prepared(u16(kCall)), 0) << errorNumbers();
  // p(a OUT SYS_REFCURSOR, b OUT SYS_REFCURSOR), as described.
  st->procArgs = new ProcColInfo();
  ASSERT_EQ(st->procArgs->allocArguments(2), 0);
  st->procArgs->argCount = 2;
  for (uint16_t i = 0; i < 2; i++) {
    ProcArgument& a = st->procArgs->args[i];
    a.oraType = OR8_TYPE_RESULT_CURSOR;
    a.direction = 1;
    a.nameLength = 1;
    a.name[0] = static_cast<unsigned short>('A' + i);
  }
  st->procArgs->refCursorCount = 2;
  st->resultColumnCount = Or8Statement::ColumnsUnknown;
  st->fetchRowsPerTrip = 10;
  ASSERT_EQ(st->executePreparedStmt(), 0) << errorNumbers();
  ASSERT_EQ(exec.calls().size(), 1u);
  const tnspeer::Oall8Call call = exec.calls()[0];
  ASSERT_EQ(call.binds.size(), 2u);
  EXPECT_EQ(call.binds[0].type, OR8_TYPE_RESULT_CURSOR);
  EXPECT_EQ(call.binds[1].type, OR8_TYPE_RESULT_CURSOR);
  EXPECT_EQ(call.rows, 1);
  ASSERT_NE(st->curCursor, nullptr);
  EXPECT_EQ(st->curCursor->cursorId, exec.lastCursor());
  EXPECT_EQ(st->resultColumnCount, 2);
  std::vector<std::string> names;
  for (;;) {
    uint16_t noMore = 1;
    ASSERT_EQ(st->fetchRow(&noMore), 0) << errorNumbers();
    if (noMore) break;
    char text[16] = {};
    SQLLEN length = 0;
    BaseOutString out(text, sizeof text, &length, nullptr);
    st->resetGetDataState();
    ASSERT_EQ(st->getData(1, SQL_C_CHAR, &out), 0) << errorNumbers();
    names.push_back(text);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
  uint16_t noMore = 0;
  EXPECT_EQ(st->moreResults(&noMore), 0) << errorNumbers();
  EXPECT_EQ(noMore, 1);
  EXPECT_TRUE(finish(peer));
}

// The older calls bring a REF CURSOR's id without its columns: the
// procedure's one cursor, never executed, fails its describe with
// ORA-24338, and the result is the one column "No Results" instead.
TEST_F(PeerExecTest, UnexecutedRefCursorIsTheNoResultsColumn) {
  const char kCall[] = "BEGIN p(:C1); END;";
  std::vector<Peer::Step> steps = exec.olderRefCursorCall(kCall, {true});
  steps.push_back(exec.refuseDescribe(exec.lastCursor(), 24338, "ORA-24338: statement handle not executed"));
  Peer peer(steps);
  ASSERT_TRUE(open(peer));
  conn->wireProtocolOptimizations &= ~16;
  ASSERT_EQ(prepared(u16(kCall)), 0) << errorNumbers();
  st->procArgs = new ProcColInfo();
  ASSERT_EQ(st->procArgs->allocArguments(1), 0);
  st->procArgs->argCount = 1;
  ProcArgument& a = st->procArgs->args[0];
  a.oraType = OR8_TYPE_RESULT_CURSOR;
  a.direction = 1;
  a.nameLength = 1;
  a.name[0] = 'A';
  st->procArgs->refCursorCount = 1;
  st->resultColumnCount = Or8Statement::ColumnsUnknown;
  ASSERT_EQ(st->executePreparedStmt(), 0) << errorNumbers();
  EXPECT_TRUE(finish(peer)) << peer.error();
  EXPECT_EQ(errors().getCount(), 0u) << errorNumbers();
  EXPECT_NE(st->execFlags & Or8Statement::ExecNoResultSet, 0);
  EXPECT_EQ(st->resultColumnCount, 1);
  EXPECT_EQ(st->resultColumns, 1);
  EXPECT_EQ(narrow(st->irdRecord(1)->name), "No Results");
  EXPECT_EQ(st->irdRecord(1)->type, SQL_DOUBLE);
}

// The commit word of an execute: a SELECT takes AutoCommitSelect's, any
// other statement autocommit's.
TEST_F(PeerExecTest, SelectCommitsOnlyWithAutoCommitSelect) {
  struct Case {
    const char* sql;
    int32_t autoCommitSelect;
    bool commit;
  } cases[] = {{"SELECT 1 FROM DUAL", 0, false},
               {"SELECT 1 FROM DUAL", 32, true},
               {"UPDATE t SET a = 1", 0, true}};
  conn->autoCommitOption = 32;
  conn->wireProtocolOptimizations = 16;
  for (const Case& c : cases) {
    PeerExec one{kPeerVersion};
    Peer peer({one.statement(c.sql)});
    ASSERT_TRUE(open(peer));
    conn->autoCommitSelectOption = c.autoCommitSelect;
    ASSERT_EQ(prepared(u16(c.sql)), 0) << errorNumbers();
    // Known to have no result columns: nothing to define.
    st->resultColumnCount = 0;
    st->stmtFlags |= BaseStatement::ColumnsDescribed;
    ASSERT_EQ(st->executePreparedStmt(), 0) << c.sql << " " << errorNumbers();
    ASSERT_EQ(one.calls().size(), 1u) << c.sql;
    EXPECT_EQ((one.calls()[0].options & tnspeer::kOall8Commit) != 0, c.commit) << c.sql << " " << c.autoCommitSelect;
    EXPECT_TRUE(finish(peer));
    st->setToAllocatedState(1);
  }
}

// After PLS-00221 the framework prepares again: the text assigns the
// function's value to a placeholder bound first, 11 bytes of VARCHAR2.
TEST_F(PeerExecTest, FunctionCalledAsProcedureRunsWithAReturnPlaceholder) {
  const char kRetried[] = "BEGIN  :RV1 := f(1); END;";
  Peer peer({exec.outValues(kRetried, {"42"})});
  ASSERT_TRUE(open(peer));
  st->execFlags |= Or8Statement::ExecFunctionConfirmed;
  ASSERT_EQ(prepared(u"BEGIN f(1); END;"), 0) << errorNumbers();
  EXPECT_EQ(st->executePreparedStmt(), 0) << errorNumbers();
  EXPECT_TRUE(finish(peer)) << peer.error();
  ASSERT_EQ(exec.calls().size(), 1u);
  ASSERT_EQ(exec.calls()[0].binds.size(), 1u);
  EXPECT_EQ(exec.calls()[0].binds[0].type, 1);
  EXPECT_EQ(exec.calls()[0].binds[0].maxLength, 11);
  // The retry bits go after the run.
  EXPECT_EQ(st->execFlags & Or8Statement::ExecFunctionConfirmed, 0);
}

}  // namespace

// REF CURSOR placeholders written among the parameters: every bind goes to
// the position of its own placeholder, and each parameter's value arrives
// at its own.
TEST_F(PeerExecTest, CursorAndParameterBindsTakeTheirPlaceholdersPositions) {
  struct Case {
    const char* sql;
    const char* sent;
    const char* kinds;  // per argument: C a REF CURSOR, V a parameter
  } cases[] = {{"BEGIN p(:C1, ?); END;", "BEGIN p(:C1, :V1); END;", "CV"},
               {"BEGIN p(?, :C1, ?); END;", "BEGIN p(:V1, :C1, :V2); END;", "VCV"},
               {"BEGIN p(:C1, :C2, ?, ?); END;", "BEGIN p(:C1, :C2, :V1, :V2); END;", "CCVV"}};
  for (const Case& c : cases) {
    const std::string kinds = c.kinds;
    std::vector<std::optional<std::vector<ColumnInfo>>> cursors;
    std::vector<size_t> inputs;
    for (size_t i = 0; i < kinds.size(); i++) {
      if (kinds[i] == 'C')
        cursors.push_back(std::nullopt);
      else
        inputs.push_back(i);
    }
    PeerExec one{kPeerVersion};
    Peer peer({one.refCursorCall(c.sent, cursors, inputs)});
    ASSERT_TRUE(open(peer));
    ASSERT_EQ(prepared(u16(c.sql)), 0) << c.sql << " " << errorNumbers();
    st->procArgs = new ProcColInfo();
    ASSERT_EQ(st->procArgs->allocArguments(static_cast<uint16_t>(kinds.size())), 0);
    st->procArgs->argCount = static_cast<uint16_t>(kinds.size());
    for (size_t i = 0; i < kinds.size(); i++) {
      ProcArgument& a = st->procArgs->args[i];
      a.oraType = kinds[i] == 'C' ? OR8_TYPE_RESULT_CURSOR : 2;
      a.direction = kinds[i] == 'C' ? 1 : 0;
      a.nameLength = 1;
      a.name[0] = static_cast<unsigned short>('A' + i);
    }
    st->procArgs->refCursorCount = static_cast<uint16_t>(cursors.size());
    const uint16_t params = static_cast<uint16_t>(inputs.size());
    ASSERT_EQ(st->currentAPD->setCount(params), 0);
    ASSERT_EQ(st->ipd->setCount(params), 0);
    std::vector<int32_t> values(params + 1);
    std::vector<SQLLEN> lengths(params + 1, 4);
    for (uint16_t n = 1; n <= params; n++) {
      values[n] = 70 + n;
      BaseAXDRecord* a = st->currentAPD->axdRecord(n);
      a->appType = SQL_C_SLONG;
      a->dataPtr = &values[n];
      a->octetLength = 4;
      a->indicatorPtr = &lengths[n];
      a->octetLengthPtr = &lengths[n];
      Or8IPDRecord* p = st->ipdRecord(n);
      p->type = SQL_INTEGER;
      p->length = 10;
      p->boundParamType = SQL_PARAM_INPUT;
    }
    for (uint16_t n = 1; n <= params; n++)
      ASSERT_EQ(st->bindParam(n, &values[n], 4, PARAM_CHUNK_COMPLETE), 0) << c.sql << " " << errorNumbers();
    st->resultColumnCount = Or8Statement::ColumnsUnknown;
    ASSERT_EQ(st->executePreparedStmt(), 0) << c.sql << " " << errorNumbers();
    ASSERT_EQ(one.calls().size(), 1u) << c.sql;
    const tnspeer::Oall8Call call = one.calls()[0];
    ASSERT_EQ(call.binds.size(), kinds.size()) << c.sql;
    std::vector<std::vector<Bytes>> rows;
    std::string why;
    ASSERT_TRUE(tnspeer::decodeBindRows(call.bindRows, kinds.size(), &rows, &why)) << c.sql << " " << why;
    ASSERT_EQ(rows.size(), 1u) << c.sql;
    int32_t next = 71;
    for (size_t i = 0; i < kinds.size(); i++) {
      if (kinds[i] == 'C') {
        EXPECT_EQ(call.binds[i].type, OR8_TYPE_RESULT_CURSOR) << c.sql << " position " << i + 1;
      } else {
        EXPECT_NE(call.binds[i].type, OR8_TYPE_RESULT_CURSOR) << c.sql << " position " << i + 1;
        EXPECT_EQ(rows[0][i], *tnspeer::numberValue(next++)) << c.sql << " position " << i + 1;
      }
    }
    EXPECT_TRUE(finish(peer));
    st->setToAllocatedState(1);
  }
}

// A long literal written before a parameter: its CLOB binds at the first
// placeholder and the parameter's value at the second.
TEST_F(PeerExecTest, LiteralBeforeAParameterBindsAtItsOwnPosition) {
  const std::string value(5000, 'q');
  PeerLob lobs{kPeerVersion};
  std::vector<Peer::Step> steps = lobs.calls(2);
  steps.push_back(exec.statement("INSERT INTO t VALUES (:V2, :V1)", 1));
  Peer peer(steps);
  ASSERT_TRUE(open(peer));
  const std::string sql = "INSERT INTO t VALUES ('" + value + "', ?)";
  ASSERT_EQ(prepared(u16(sql.c_str())), 0) << errorNumbers();
  ASSERT_EQ(st->currentAPD->setCount(1), 0);
  ASSERT_EQ(st->ipd->setCount(1), 0);
  int32_t number = 71;
  SQLLEN length = 4;
  BaseAXDRecord* a = st->currentAPD->axdRecord(1);
  a->appType = SQL_C_SLONG;
  a->dataPtr = &number;
  a->octetLength = 4;
  a->indicatorPtr = &length;
  a->octetLengthPtr = &length;
  Or8IPDRecord* p = st->ipdRecord(1);
  p->type = SQL_INTEGER;
  p->length = 10;
  p->boundParamType = SQL_PARAM_INPUT;
  ASSERT_EQ(st->bindParam(1, &number, 4, PARAM_CHUNK_COMPLETE), 0) << errorNumbers();
  st->resultColumnCount = 0;
  st->stmtFlags |= BaseStatement::ColumnsDescribed;
  ASSERT_EQ(st->executePreparedStmt(), 0) << errorNumbers();
  EXPECT_TRUE(finish(peer));
  ASSERT_EQ(exec.calls().size(), 1u);
  const tnspeer::Oall8Call call = exec.calls()[0];
  ASSERT_EQ(call.binds.size(), 2u);
  EXPECT_EQ(call.binds[0].type, 112);
  EXPECT_NE(call.binds[1].type, 112);
  // The row: the locator first, then the parameter's NUMBER as the last value.
  const Bytes encoded = *tnspeer::numberValue(71);
  const Bytes last = Bytes(1, static_cast<char>(encoded.size())) + encoded;
  ASSERT_GE(call.bindRows.size(), last.size() + 1);
  EXPECT_EQ(call.bindRows[0], '\x07');
  EXPECT_EQ(call.bindRows.substr(call.bindRows.size() - last.size()), last) << tnspeer::toHex(call.bindRows);
  ASSERT_EQ(lobs.seen().size(), 2u);
  EXPECT_EQ(lobs.content(lobs.seen()[1].locator), utf16le(value));
}

namespace {

// One parameter of an INSERT bound as the application binds it; the bytes
// the peer receives for it.
class PeerBinaryParamTest : public PeerExecTest {
 protected:
  void bindOne(int16_t cType, int16_t sqlType, SQLULEN size, const void* data, SQLLEN length) {
    ASSERT_EQ(st->currentAPD->setCount(1), 0);
    ASSERT_EQ(st->ipd->setCount(1), 0);
    indicator = length;
    BaseAXDRecord* a = st->currentAPD->axdRecord(1);
    a->appType = cType;
    a->dataPtr = const_cast<void*>(data);
    a->octetLength = length > 0 ? length : 0;
    a->indicatorPtr = &indicator;
    a->octetLengthPtr = &indicator;
    Or8IPDRecord* p = st->ipdRecord(1);
    p->type = sqlType;
    p->length = static_cast<SQLLEN>(size);
    p->boundParamType = SQL_PARAM_INPUT;
  }
  SQLLEN indicator = 0;
};

Bytes pattern(size_t n) {
  Bytes b(n, '\0');
  for (size_t i = 0; i < n; i++) b[i] = static_cast<char>(0xFF - i % 253);
  return b;
}

// SQL_BINARY and SQL_VARBINARY go out as RAW, the bytes given (SQL_C_CHAR as
// hexadecimal text), NULL as NULL; past 2000 bytes or past the column size
// nothing is sent.
TEST_F(PeerBinaryParamTest, BinaryParametersTravelAsRaw) {
  struct Case {
    const char* name;
    int16_t cType, sqlType;
    SQLULEN size;
    Bytes data;
    SQLLEN length;  // SQL_NULL_DATA for NULL
    Bytes sent;
    const char* state;  // the refusal before anything is sent, or null
  };
  const Case cases[] = {
      {"NULL", SQL_C_BINARY, SQL_VARBINARY, 10, Bytes(), SQL_NULL_DATA, Bytes(), nullptr},
      {"0 bytes", SQL_C_BINARY, SQL_VARBINARY, 0, Bytes(), 0, Bytes(), nullptr},
      {"1 byte", SQL_C_BINARY, SQL_BINARY, 1, Bytes("\xFE", 1), 1, Bytes("\xFE", 1), nullptr},
      {"254 bytes", SQL_C_BINARY, SQL_VARBINARY, 254, pattern(254), 254, pattern(254), nullptr},
      {"509 bytes", SQL_C_BINARY, SQL_VARBINARY, 509, pattern(509), 509, pattern(509), nullptr},
      {"2000 bytes", SQL_C_BINARY, SQL_VARBINARY, 2000, pattern(2000), 2000, pattern(2000), nullptr},
      {"hex text", SQL_C_CHAR, SQL_VARBINARY, 3, Bytes("0A0bFF"), 6, Bytes("\x0A\x0B\xFF", 3), nullptr},
      {"2001 bytes", SQL_C_BINARY, SQL_VARBINARY, 2001, pattern(2001), 2001, Bytes(), "HY104"},
      {"past the column size", SQL_C_BINARY, SQL_VARBINARY, 10, pattern(11), 11, Bytes(), "22001"},
  };
  for (const Case& c : cases) {
    PeerExec one{kPeerVersion};
    Peer peer(c.state ? std::vector<Peer::Step>{} : std::vector<Peer::Step>{one.statement("INSERT INTO t VALUES (:V1)", 1)});
    ASSERT_TRUE(open(peer));
    ASSERT_EQ(prepared(u"INSERT INTO t VALUES (?)"), 0) << c.name << " " << errorNumbers();
    bindOne(c.cType, c.sqlType, c.size, c.data.data(), c.length);
    const int bound = st->bindParam(1, c.data.data(), c.length, PARAM_CHUNK_COMPLETE);
    if (c.state) {
      EXPECT_EQ(bound, 1) << c.name;
      ASSERT_GE(errors().getCount(), 1u) << c.name;
      EXPECT_EQ(state(0), c.state) << c.name;
    } else {
      ASSERT_EQ(bound, 0) << c.name << " " << errorNumbers();
      ASSERT_EQ(st->executePreparedStmt(), 0) << c.name << " " << errorNumbers();
      ASSERT_EQ(one.calls().size(), 1u) << c.name;
      const tnspeer::Oall8Call call = one.calls()[0];
      ASSERT_EQ(call.binds.size(), 1u) << c.name;
      EXPECT_EQ(call.binds[0].type, 15) << c.name;  // VARRAW: the counted RAW
      std::vector<std::vector<Bytes>> rows;
      std::string why;
      ASSERT_TRUE(tnspeer::decodeBindRows(call.bindRows, 1, &rows, &why)) << c.name << " " << why;
      ASSERT_EQ(rows.size(), 1u) << c.name;
      EXPECT_EQ(tnspeer::toHex(rows[0][0]), tnspeer::toHex(c.sent)) << c.name;
    }
    EXPECT_TRUE(finish(peer)) << c.name;
    st->setToAllocatedState(1);
    errors().clear();
  }
}

// SQL_LONGVARBINARY, whole or in pieces, goes out as LONG RAW with every
// byte.
TEST_F(PeerBinaryParamTest, LongBinaryParameterTravelsAsLongRaw) {
  for (size_t n : {size_t(1), size_t(2001), size_t(5000)}) {
    const Bytes data = pattern(n);
    PeerExec one{kPeerVersion};
    Peer peer({one.statement("INSERT INTO t VALUES (:V1)", 1)});
    ASSERT_TRUE(open(peer));
    ASSERT_EQ(prepared(u"INSERT INTO t VALUES (?)"), 0) << errorNumbers();
    bindOne(SQL_C_BINARY, SQL_LONGVARBINARY, n, data.data(), static_cast<SQLLEN>(n));
    ASSERT_EQ(st->bindParam(1, data.data(), static_cast<SQLLEN>(n), PARAM_CHUNK_COMPLETE), 0) << n << " " << errorNumbers();
    ASSERT_EQ(st->executePreparedStmt(), 0) << n << " " << errorNumbers();
    ASSERT_EQ(one.calls().size(), 1u) << n;
    const tnspeer::Oall8Call call = one.calls()[0];
    ASSERT_EQ(call.binds.size(), 1u);
    EXPECT_EQ(call.binds[0].type, 24) << n;
    std::vector<std::vector<Bytes>> rows;
    std::string why;
    ASSERT_TRUE(tnspeer::decodeBindRows(call.bindRows, 1, &rows, &why)) << n << " " << why;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], data) << n;
    EXPECT_TRUE(finish(peer));
    st->setToAllocatedState(1);
    errors().clear();
  }
}

}  // namespace
