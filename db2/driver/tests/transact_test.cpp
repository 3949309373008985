// Commit and rollback of a DB2 connection against the scripted peer: the
// command SQLEndTran sends, what switching autocommit on sends, and the end
// of the unit of work the reply reports.
#include <string>
#include <vector>

#include "db2statement.h"
#include "db2test.h"
#include "drdapeer.h"
#include "logonpeer.h"
#include "drdaresultsetrequest.h"
#include "drdatransactionrequest.h"
#include "recordingconn.h"

namespace {

using drdapeer::Bytes;
using drdapeer::Peer;

const uint16_t kEXCSAT = 0x1041, kACCSEC = 0x106D, kSECCHK = 0x106E, kACCRDB = 0x2001;

Bytes reply(const std::vector<Bytes>& payloads) {
  std::vector<drdapeer::Dss> dsss(payloads.size());
  for (size_t i = 0; i < payloads.size(); i++) dsss[i].payload = payloads[i];
  return drdapeer::chain(dsss);
}

// ENDUOWRM with the disposition (1 committed, 2 rolled back), then an
// SQLCARD with SQLCODE 0.
Bytes endReply(int disposition) {
  Bytes uow = drdapeer::object(0x2115, std::string(1, static_cast<char>(disposition)));
  Bytes endUow = drdapeer::object(0x220C, drdapeer::object(0x1149, drdapeer::u16(4)) + uow);
  drdapeer::Dss a, b;
  a.payload = endUow;
  a.flags = 0x10;
  b.type = 3;
  b.payload = drdapeer::object(0x2408, drdapeer::hex("00 00000000 3030303030 4353533130313430 FF FF"));
  return drdapeer::chain({a, b});
}

std::vector<Peer::Step> logon() {
  return {Peer::step({kEXCSAT, kACCSEC, kSECCHK},
                     reply({drdapeer::excsatrd(drdapeer::kDb2LUW), drdapeer::accsecrd(3), drdapeer::secchkrm(0)})),
          Peer::step({kACCRDB}, reply({drdapeer::accrdbrm(drdapeer::kDb2LUW)})),
          logonpeer::packageCheck(drdapeer::kDb2LUW)};
}

class TransactTest : public DB2Test {
 protected:
  void SetUp() override {
    DB2Test::SetUp();
    delete conn;
    conn = recording = new RecordingConnection(env);
  }
  void TearDown() override {
    if (conn && (conn->connectFlags & BASE_CONNECTED)) conn->SQLDisconnect();
    DB2Test::TearDown();
  }
  void connect(Peer& peer, const char* keys = "") {
    ASSERT_TRUE(peer.ok());
    const std::string address = peer.address();
    const std::string cs =
        "DRIVER={DB2};IP=127.0.0.1;PORT=" + address.substr(address.find(',') + 1) + ";DB=S1;UID=u;PWD=p" + keys;
    std::u16string in = u16(cs.c_str());
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    ASSERT_EQ(conn->SQLDriverConnectW(nullptr, reinterpret_cast<const SQLWCHAR*>(in.c_str()), SQL_NTS, out, 1024,
                                      &outLength, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS)
        << errorNumbers();
  }
  // The first command of every request chain after the logon's two.
  static std::vector<uint16_t> commandsAfterLogon(Peer& peer) {
    std::vector<uint16_t> out;
    std::vector<std::vector<drdapeer::ParsedDss>> requests = peer.requests();
    // After the logon's two chains and the package check.
    for (size_t i = 3; i < requests.size(); i++) {
      drdapeer::Command c;
      std::string why;
      if (!requests[i].empty() && drdapeer::parseCommand(requests[i][0], &c, &why)) out.push_back(c.codePoint);
    }
    return out;
  }
  SQLRETURN autocommit(SQLULEN on) {
    return conn->SQLSetConnectAttrW(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(on), 0);
  }
  RecordingConnection* recording = nullptr;
};

struct EndCase {
  const char* name;
  SQLUSMALLINT completion;
  uint16_t command;
  int disposition;
  int ended;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class EndTranTest : public TransactTest, public ::testing::WithParamInterface<EndCase> {};

// With a unit of work open under manual commit, the completion chooses the
// command and the reply's disposition the end the connection sees.
TEST_P(EndTranTest, SendsTheCommandAndSeesTheEnd) {
  const EndCase& c = GetParam();
  std::vector<Peer::Step> script = logon();
  script.push_back(Peer::step({c.command}, endReply(c.disposition)));
  Peer peer(script);
  connect(peer);
  ASSERT_EQ(autocommit(SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
  // What a statement's execution leaves: an open unit of work.
  conn->connectFlags |= BASE_TXN_OPEN;
  EXPECT_EQ(conn->SQLTransact(c.completion), SQL_SUCCESS) << errorNumbers();
  EXPECT_EQ(recording->ended, std::vector<int>{c.ended});
  EXPECT_EQ(conn->connectFlags & BASE_TXN_OPEN, 0);
  conn->SQLDisconnect();
  ASSERT_TRUE(peer.finish()) << peer.error();
  EXPECT_EQ(commandsAfterLogon(peer), std::vector<uint16_t>{c.command});
}

INSTANTIATE_TEST_SUITE_P(Completions, EndTranTest,
                         ::testing::Values(EndCase{"Commit", SQL_COMMIT, DRDA_CP_RDBCMM, 1, 0},
                                           EndCase{"Rollback", SQL_ROLLBACK, DRDA_CP_RDBRLLBCK, 2, 1},
                                           // The server may report another end than asked.
                                           EndCase{"CommitRolledBack", SQL_COMMIT, DRDA_CP_RDBCMM, 2, 1}),
                         [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

// Nothing open, or autocommit on: SQLEndTran sends nothing.
TEST_F(TransactTest, NothingOpenSendsNothing) {
  Peer peer(logon());
  connect(peer);
  EXPECT_EQ(conn->SQLTransact(SQL_COMMIT), SQL_SUCCESS);
  ASSERT_EQ(autocommit(SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
  EXPECT_EQ(conn->SQLTransact(SQL_ROLLBACK), SQL_SUCCESS);
  conn->SQLDisconnect();
  ASSERT_TRUE(peer.finish()) << peer.error();
  EXPECT_EQ(commandsAfterLogon(peer), std::vector<uint16_t>{});
  EXPECT_TRUE(recording->ended.empty());
}

// Autocommit switched on while off commits first, once; on while on sends
// nothing.
TEST_F(TransactTest, AutocommitOnCommitsOnce) {
  std::vector<Peer::Step> script = logon();
  script.push_back(Peer::step({DRDA_CP_RDBCMM}, endReply(1)));
  Peer peer(script);
  connect(peer);
  ASSERT_EQ(autocommit(SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
  conn->connectFlags |= BASE_TXN_OPEN;
  // The framework's commit of the open work says so in a warning.
  EXPECT_EQ(autocommit(SQL_AUTOCOMMIT_ON), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(conn->errorList.getCount(), 1u);
  EXPECT_EQ(autocommit(SQL_AUTOCOMMIT_ON), SQL_SUCCESS);
  EXPECT_EQ(recording->ended, std::vector<int>{0});
  conn->SQLDisconnect();
  ASSERT_TRUE(peer.finish()) << peer.error();
  EXPECT_EQ(commandsAfterLogon(peer), std::vector<uint16_t>{DRDA_CP_RDBCMM});
}

// Without open work the framework knows of, the switch still commits once
// on the server, and a failed commit fails the switch.
TEST_F(TransactTest, AutocommitOnWithoutOpenWorkCommitsOnTheServer) {
  std::vector<Peer::Step> script = logon();
  script.push_back(Peer::step({DRDA_CP_RDBCMM}, endReply(1)));
  Peer peer(script);
  connect(peer);
  ASSERT_EQ(autocommit(SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
  EXPECT_EQ(autocommit(SQL_AUTOCOMMIT_ON), SQL_SUCCESS);
  EXPECT_EQ(recording->ended, std::vector<int>{0});
  conn->SQLDisconnect();
  ASSERT_TRUE(peer.finish()) << peer.error();
  EXPECT_EQ(commandsAfterLogon(peer), std::vector<uint16_t>{DRDA_CP_RDBCMM});
}

// What the end decides for the cursors: a commit keeps them only when the
// server preserves cursors at commit; a rollback with held cursors on a
// version 9 server closes them all.
struct CursorCase {
  const char* name;
  const char* keys;
  int rolledBack;
  int16_t commitBehaviour;
  bool closeAll;
};
void PrintTo(const CursorCase& c, std::ostream* os) { *os << c.name; }

class CursorEndTest : public TransactTest, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(CursorEndTest, DecidesWhatCloses) {
  const CursorCase& c = GetParam();
  Peer peer(logon());
  connect(peer, c.keys);
  conn->reportedCommitBehaviour = c.commitBehaviour;
  conn->endUnitOfWork(c.rolledBack);
  EXPECT_EQ(conn->closeAllCursorsAtEnd, c.closeAll);
  conn->SQLDisconnect();
  ASSERT_TRUE(peer.finish()) << peer.error();
}

INSTANTIATE_TEST_SUITE_P(Cases, CursorEndTest,
                         ::testing::Values(CursorCase{"CommitPreserved", ";WithHold=1", 0, SQL_CB_PRESERVE, false},
                                           CursorCase{"CommitClosed", ";WithHold=0", 0, SQL_CB_CLOSE, true},
                                           CursorCase{"RollbackHeldOnVersion9", ";WithHold=1", 1, SQL_CB_PRESERVE,
                                                      true}),
                         [](const ::testing::TestParamInfo<CursorCase>& i) { return std::string(i.param.name); });

}  // namespace

// ---- result sets at the end of a unit of work ----

namespace {

struct HoldCase {
  const char* name;
  const char* keys;
  uint16_t serverLevel;
  int rolledBack;
  // Open afterwards: the held result set, the other one.
  uint32_t heldOpen;
  uint32_t otherOpen;
};
void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class HoldTest : public DB2Test, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(HoldTest, ResultSetsFollowTheEndOfTheUnitOfWork) {
  const HoldCase& c = GetParam();
  conn->comm.serverLevel = c.serverLevel;
  ASSERT_EQ(init(std::string("IP=h;PORT=1;DB=d;") + c.keys), 0) << errorNumbers();
  DB2Statement* a = new DB2Statement(conn);
  DB2Statement* b = new DB2Statement(conn);
  DrdaResultSetRequest* held = new DrdaResultSetRequest(&a->queryRequest, 1);
  DrdaResultSetRequest* other = new DrdaResultSetRequest(&b->executeRequest, 2);
  held->queryOpen = other->queryOpen = 1;
  held->cursorHold = 1;
  a->queryRequest.resultSets = held;
  b->executeRequest.resultSets = other;
  conn->endUnitOfWork(c.rolledBack);
  EXPECT_EQ(held->queryOpen, c.heldOpen);
  EXPECT_EQ(other->queryOpen, c.otherOpen);
  delete a;
  delete b;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, HoldTest,
    ::testing::Values(HoldCase{"CommitWithHold", "WH=1", 0, 0, 1, 0}, HoldCase{"CommitWithoutHold", "WH=0", 0, 0, 0, 0},
                      // LUW 9 (level 137) rolls every cursor back, held or not.
                      HoldCase{"RollbackLuw9WithHold", "WH=1", 137, 1, 0, 0}),
    [](const ::testing::TestParamInfo<HoldCase>& i) { return std::string(i.param.name); });

}  // namespace
