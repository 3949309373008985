// Parameter description and rewritten calls against the TNS peer: an
// INSERT's markers matched to the columns of one describe-only
// "SELECT * FROM", a CLOB column that makes the execution row by row with
// a temporary LOB, and calls sent with their defaulted arguments removed
// (the later ones by name) or not sent at all for a refused name.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "or8peerstmt.h"
#include "or8procargs.h"
#include "peerdescparam.h"
#include "peerlob.h"
#include "peernumber.h"
#include "zumemory.h"

using tnspeer::ColumnInfo;
using tnspeer::Peer;

namespace {

// NAME VARCHAR2(10), AMOUNT NUMBER(10,2) NOT NULL, DOC CLOB.
std::vector<ColumnInfo> tableColumns() {
  std::vector<ColumnInfo> c = nameAndAmount();
  ColumnInfo doc;
  doc.type = 112;
  doc.maxLength = 4000;
  doc.name = "DOC";
  c.push_back(doc);
  return c;
}

class PeerDescParamTest : public PeerStmtTest {
 protected:
  void SetUp() override {
    PeerStmtTest::SetUp();
    server.cachedDescLimit = 8;
  }
  int prepareText(const std::string& text) { return prepare(u16(text.c_str())); }
  void params(uint16_t n) {
    ASSERT_EQ(st->currentAPD->setCount(n), 0);
    ASSERT_EQ(st->ipd->setCount(n), 0);
    values.assign(n + 1, 0);
    lengths.assign(n + 1, 4);
    for (uint16_t i = 1; i <= n; i++) {
      BaseAXDRecord* a = st->currentAPD->axdRecord(i);
      a->appType = SQL_C_SLONG;
      a->dataPtr = &values[i];
      a->octetLength = 4;
      a->indicatorPtr = &lengths[i];
      a->octetLengthPtr = &lengths[i];
      Or8IPDRecord* p = st->ipdRecord(i);
      p->type = SQL_INTEGER;
      p->length = 10;
      p->boundParamType = SQL_PARAM_INPUT;
    }
  }
  void describeArgs(const std::vector<std::string>& names) {
    delete st->procArgs;
    st->procArgs = or8NumberArguments(names);
    ASSERT_NE(st->procArgs, nullptr);
  }
  int bindAll() {
    for (uint16_t n = 1; n < values.size(); n++)
      if (st->bindParam(n, &values[n], lengths[n], PARAM_CHUNK_COMPLETE)) return 1;
    return 0;
  }
  struct Described {
    int16_t type = 0, digits = -1, nullable = -1;
    SQLULEN size = 0;
  };
  Described describe(uint16_t n) {
    Described d;
    EXPECT_EQ(st->doDescrParam(n, &d.type, &d.size, &d.digits, &d.nullable), 0);
    return d;
  }

  tnspeer::PeerDescParam dp{kPeerVersion};
  std::vector<SQLINTEGER> values;
  std::vector<SQLLEN> lengths;
};

// With EnableDescribeParam each marker takes its column's description; one
// describe serves every parameter. Without it only the LOB is recorded.
TEST_F(PeerDescParamTest, InsertMarkersTakeTheirColumnsDescription) {
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "EnableDescribeParam" : "off");
    conn->enableDescribeParam = enabled;
    tnspeer::PeerDescParam peerSide(kPeerVersion);
    Peer peer({peerSide.describeTable("T", tableColumns())});
    ASSERT_TRUE(open(peer));
    ASSERT_EQ(st->setToAllocatedState(1), 0);
    ASSERT_EQ(prepareText("INSERT INTO T VALUES (?, ?, ?)"), 0) << errorNumbers();
    params(3);
    const Described name = describe(1);
    const Described amount = describe(2);
    const Described doc = describe(3);
    EXPECT_TRUE(finish(peer));
    EXPECT_EQ(peerSide.texts(), std::vector<std::string>{"SELECT * FROM T"});
    EXPECT_NE(st->stateFlags & Or8Statement::StateLobParam, 0);
    EXPECT_EQ(doc.type, SQL_LONGVARCHAR);
    EXPECT_EQ(doc.size, 2147483647u);
    if (!enabled) {
      EXPECT_EQ(amount.type, SQL_VARCHAR);
      EXPECT_EQ(amount.size, 999u);
      EXPECT_EQ(amount.nullable, SQL_NULLABLE);
      continue;
    }
    EXPECT_EQ(name.type, SQL_VARCHAR);
    EXPECT_EQ(name.size, 10u);
    EXPECT_EQ(name.nullable, SQL_NULLABLE);
    EXPECT_EQ(amount.type, SQL_DECIMAL);
    EXPECT_EQ(amount.size, 10u);
    EXPECT_EQ(amount.digits, 2);
    EXPECT_EQ(amount.nullable, SQL_NO_NULLS);
    EXPECT_EQ(errors().getCount(), 0u) << errorNumbers();
  }
}

// A table that cannot be described: the default answer, no diagnostic.
TEST_F(PeerDescParamTest, FailedDescribeGivesTheDefaultWithoutADiagnostic) {
  Peer peer({Peer::step(Peer::call(0x62),
                        tnspeer::dataPacket(error(942, "ORA-00942: table or view does not exist")))});
  ASSERT_TRUE(open(peer));
  conn->enableDescribeParam = true;
  ASSERT_EQ(prepareText("UPDATE T SET NAME = ? WHERE AMOUNT = 1"), 0) << errorNumbers();
  params(1);
  const Described d = describe(1);
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(d.type, SQL_VARCHAR);
  EXPECT_EQ(d.size, 999u);
  EXPECT_EQ(d.digits, 0);
  EXPECT_EQ(d.nullable, SQL_NULLABLE);
  EXPECT_EQ(errors().getCount(), 0u) << errorNumbers();
}

// The third value feeds a CLOB: the set runs row by row and its pieces go
// into a temporary LOB.
TEST_F(PeerDescParamTest, ClobColumnMakesRowByRowExecutionWithATemporaryLob) {
  tnspeer::PeerLob lobs(kPeerVersion);
  std::vector<Peer::Step> script = {dp.describeTable("T", tableColumns())};
  for (Peer::Step& s : lobs.calls(3)) script.push_back(s);
  Peer peer(script);
  ASSERT_TRUE(open(peer));
  conn->paramArray = true;
  conn->appCodePage = 106;
  ASSERT_EQ(prepareText("INSERT INTO T VALUES (?, ?, ?)"), 0) << errorNumbers();
  params(3);
  Or8IPDRecord* doc = st->ipdRecord(3);
  doc->type = SQL_LONGVARCHAR;
  doc->length = 1000;
  st->currentAPD->axdRecord(3)->appType = SQL_C_CHAR;
  st->currentAPD->arraySize = 5;
  EXPECT_EQ(st->determineParamArray(), 0);
  EXPECT_NE(st->stateFlags & Or8Statement::StateLobParam, 0);
  EXPECT_EQ(st->longParamNo, 0);
  st->currentAPD->arraySize = 1;
  ASSERT_EQ(st->bindParam(1, &values[1], 4, PARAM_CHUNK_COMPLETE), 0) << errorNumbers();
  ASSERT_EQ(st->bindParam(2, &values[2], 4, PARAM_CHUNK_COMPLETE), 0) << errorNumbers();
  const std::string text(30, 'x');
  ASSERT_EQ(st->bindParam(3, text.data(), 30, PARAM_CHUNK_FIRST), 0) << errorNumbers();
  ASSERT_EQ(st->bindParam(3, nullptr, 0, PARAM_CHUNK_END), 0) << errorNumbers();
  EXPECT_EQ(doc->bindInfo.oraType, 112);
  EXPECT_EQ(doc->bindInfo.tempLobActive, 1);
  ASSERT_EQ(st->unbindParams(0), 0) << errorNumbers();
  EXPECT_TRUE(finish(peer));
  std::vector<tnspeer::LobCall> calls = lobs.seen();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].operation, tnspeer::LOB_CREATE_TEMPORARY);
  EXPECT_EQ(calls[1].operation, tnspeer::LOB_APPEND);
  EXPECT_EQ(calls[2].operation, tnspeer::LOB_FREE_TEMPORARY);
}

// The call the server receives: a defaulted argument removed, those after
// it in named notation.
TEST_F(PeerDescParamTest, DefaultedArgumentsAreNotSent) {
  struct Case {
    const char* call;
    std::vector<std::string> args;
    uint16_t defaulted;
    const char* sent;
  } const kCases[] = {
      {"BEGIN P(?, ?); END;", {"A", "B"}, 2, "BEGIN P(:V1 ); END;"},
      {"BEGIN P(?, ?, ?); END;", {"A", "B", "C"}, 2, "BEGIN P(:V1,  \"C\"=>:V3); END;"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.call);
    tnspeer::PeerDescParam peerSide(kPeerVersion);
    const size_t binds = c.args.size() - 1;
    Peer peer({peerSide.call(c.sent, binds)});
    ASSERT_TRUE(open(peer));
    ASSERT_EQ(prepareText(c.call), 0) << errorNumbers();
    params(static_cast<uint16_t>(c.args.size()));
    describeArgs(c.args);
    for (uint16_t i = 1; i < values.size(); i++) values[i] = 10 * i;
    lengths[c.defaulted] = SQL_DEFAULT_PARAM;
    ASSERT_EQ(bindAll(), 0) << errorNumbers();
    const int executed = st->executePreparedStmt();
    EXPECT_TRUE(finish(peer));
    ASSERT_EQ(executed, 0) << errorNumbers() << (errors().getCount() ? text(0) : "");
    EXPECT_TRUE(finish(peer));
    ASSERT_EQ(peerSide.texts().size(), 1u);
    EXPECT_EQ(peerSide.texts()[0], c.sent);
    // The last value given arrives in the last bind.
    const std::vector<tnspeer::Bytes> sent = peerSide.lastBinds();
    ASSERT_EQ(sent.size(), binds);
    const size_t last = c.defaulted == c.args.size() ? c.args.size() - 1 : c.args.size();
    EXPECT_EQ(sent[0], tnspeer::numberBytes("10"));
    EXPECT_EQ(sent.back(), tnspeer::numberBytes(std::to_string(10 * last)));
  }
}

// A name that is no identifier stops the execution before anything is sent.
TEST_F(PeerDescParamTest, RefusedNameSendsNothing) {
  Peer peer(std::vector<Peer::Step>{});
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(prepareText("BEGIN P(?); END;"), 0) << errorNumbers();
  params(1);
  const std::u16string bad = u"X=>1); DELETE FROM T; --";
  auto* name = static_cast<unsigned short*>(ramMalloc((bad.size() + 1) * 2));
  memcpy(name, bad.data(), bad.size() * 2);
  name[bad.size()] = 0;
  st->ipdRecord(1)->name = name;
  EXPECT_EQ(bindAll(), 1);
  ASSERT_EQ(errors().getCount(), 1u) << errorNumbers();
  EXPECT_EQ(errors().errorAt(0)->number, 1222);
  EXPECT_TRUE(finish(peer));
  EXPECT_TRUE(peer.requests().empty());
}

// UPDATE markers are matched to their columns by name.
TEST_F(PeerDescParamTest, UpdateMarkersAreMatchedByColumnName) {
  conn->enableDescribeParam = true;
  Peer peer({dp.describeTable("T", tableColumns())});
  ASSERT_TRUE(open(peer));
  ASSERT_EQ(prepareText("UPDATE T SET amount = ?, \"NAME\" = ? WHERE DOC IS NULL"), 0) << errorNumbers();
  params(2);
  const Described amount = describe(1);
  const Described name = describe(2);
  EXPECT_TRUE(finish(peer));
  EXPECT_EQ(amount.type, SQL_DECIMAL);
  EXPECT_EQ(amount.digits, 2);
  EXPECT_EQ(name.type, SQL_VARCHAR);
  EXPECT_EQ(name.size, 10u);
  // No marker feeds the CLOB.
  EXPECT_EQ(st->stateFlags & Or8Statement::StateLobParam, 0);
}

}  // namespace
