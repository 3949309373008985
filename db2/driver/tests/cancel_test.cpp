// SQLCancel through the DB2 statement: while the scripted peer holds an
// execution, the interrupt goes over a second connection to the cancel
// address the server announced at logon, with the server's token.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "db2statement.h"
#include "db2peertest.h"
#include "drdapeer.h"
#include "logonpeer.h"

namespace {

using drdapeer::Bytes;
using drdapeer::Peer;

const uint16_t kEXCSAT = 0x1041, kINTRDBRQS = 0x2003, kRDBINTTKN = 0x2103;
const char kToken[] = "\x11\x22\x33\x44\x55";

// ACCRDBRM with the interrupt token and the cancel target (port, four
// bytes, host).
Bytes accrdbrm(const logonpeer::Server& s, unsigned cancelPort) {
  using drdapeer::object;
  using drdapeer::u16;
  Bytes target = u16(cancelPort) + Bytes(4, '\0') + drdapeer::ebcdic("127.0.0.1");
  return object(0x2201, object(0x1149, u16(0)) + object(0x112E, drdapeer::ebcdic(s.profile.prdid)) +
                            object(0x002F, drdapeer::ebcdic(s.profile.typdefnam)) +
                            object(0x0035, object(0x119C, u16(s.sbcs))) + object(kRDBINTTKN, kToken) +
                            object(0x1912, target));
}

Bytes sqlcard() {
  // Little-endian SQLAM 7 SQLCARD of SQLCODE 0, one row.
  Bytes b = Bytes(1, '\0') + Bytes(4, '\0') + drdapeer::ebcdic("00000") + drdapeer::ebcdic("SQLRI01F");
  b += Bytes(1, '\0') + Bytes(8, '\0') + Bytes(1, '\1') + Bytes(15, '\0') + drdapeer::ebcdic("           ");
  b += drdapeer::u16(6) + drdapeer::ebcdic("TESTDB") + drdapeer::u16(0) + drdapeer::u16(0) + "\xff";
  return drdapeer::object(0x2408, b);
}

class CancelTest : public DB2PeerTest {
 protected:
  // Logs on to a server of the profile that announces cancelPort; the
  // execution that follows waits for the peer's release.
  void start(const drdapeer::Profile& profile, unsigned cancelPort) {
    logonpeer::Server s;
    s.profile = profile;
    std::vector<Peer::Step> script;
    script.push_back(Peer::step({logonpeer::kEXCSAT, logonpeer::kACCSEC, logonpeer::kSECCHK},
                                logonpeer::reply({logonpeer::excsatrd(s), drdapeer::accsecrd(3), drdapeer::secchkrm(0)})));
    script.push_back(Peer::step({logonpeer::kACCRDB}, logonpeer::reply({accrdbrm(s, cancelPort)})));
    script.push_back(logonpeer::packageCheck(s));
    Peer::Step held = Peer::respondTo({}, [](const std::vector<drdapeer::ParsedDss>& r) {
      std::vector<drdapeer::Dss> out;
      for (const drdapeer::ParsedDss& d : r) {
        if (d.type != 1) continue;
        drdapeer::Dss x;
        x.correlation = d.correlation;
        x.type = 3;
        x.payload = sqlcard();
        out.push_back(x);
      }
      return drdapeer::chain(out);
    });
    held.holdReply = true;
    script.push_back(held);
    peer = new Peer(script);
    ASSERT_TRUE(peer->ok());
    ASSERT_EQ(driverConnect("DRIVER={DB2};IP=127.0.0.1;PORT=" + logonpeer::port(*peer) + ";DB=S1;UID=u;PWD=p"),
              SQL_SUCCESS)
        << errorNumbers();
    BaseStatement* b = nullptr;
    ASSERT_EQ(conn->standardEntrance(BASE_FN_ALLOC_STMT), 0);
    ASSERT_EQ(conn->allocStatement(&b), 0);
    ASSERT_EQ(b->initialize(), 0) << errorNumbers();
    conn->standardExit(SQL_SUCCESS);
    st = static_cast<DB2Statement*>(b);
  }
  // Runs an INSERT on a thread of its own until the peer holds it.
  void runHeld() {
    runner = std::thread([this] {
      std::u16string t = u16("INSERT INTO T VALUES (1)");
      executed = st->SQLExecDirectW(reinterpret_cast<const SQLWCHAR*>(t.c_str()), SQL_NTS);
    });
    // The logon's two chains and the package check come first.
    for (int i = 0; i < 500 && peer->received().size() < 4; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(peer->received().size(), 4u);
  }
  void endHeld() {
    peer->release();
    runner.join();
  }

  std::thread runner;
  SQLRETURN executed = SQL_ERROR;
};

Bytes excsatrdChain() {
  logonpeer::Server s;
  s.profile = drdapeer::kDb2LUW;
  return logonpeer::reply({logonpeer::excsatrd(s)});
}

TEST_F(CancelTest, InterruptReachesTheAnnouncedPortWithTheToken) {
  Peer canceller({Peer::step({kEXCSAT, kINTRDBRQS}, excsatrdChain())});
  ASSERT_TRUE(canceller.ok());
  start(drdapeer::kDb2LUW, static_cast<unsigned>(std::stoi(logonpeer::port(canceller))));
  ASSERT_EQ(conn->comm.interruptTokenLength, 5);
  runHeld();
  EXPECT_EQ(st->SQLCancel(), SQL_SUCCESS);
  EXPECT_EQ(st->cancelSucceeded, 1);
  ASSERT_TRUE(canceller.finish()) << canceller.error();
  auto all = canceller.requests();
  ASSERT_EQ(all.size(), 1u);
  ASSERT_EQ(all[0].size(), 2u);
  drdapeer::Command cmd;
  std::string why;
  ASSERT_TRUE(drdapeer::parseCommand(all[0][1], &cmd, &why)) << why;
  ASSERT_NE(cmd.find(kRDBINTTKN), nullptr);
  EXPECT_EQ(cmd.find(kRDBINTTKN)->data, Bytes(kToken));
  endHeld();
  EXPECT_EQ(executed, SQL_SUCCESS) << errorNumbers();
  EXPECT_EQ(st->errorList.getCount(), 0u);
}

// A refused token is the cancel's own failure: the statement's diagnostics
// do not show it.
TEST_F(CancelTest, RefusedInterruptAddsNoDiagnostic) {
  logonpeer::Server s;
  s.profile = drdapeer::kDb2LUW;
  const Bytes refused = logonpeer::reply(
      {logonpeer::excsatrd(s), drdapeer::object(0x2210, drdapeer::object(0x1149, drdapeer::u16(8)))});
  Peer canceller({Peer::step({kEXCSAT, kINTRDBRQS}, refused)});
  start(drdapeer::kDb2LUW, static_cast<unsigned>(std::stoi(logonpeer::port(canceller))));
  runHeld();
  EXPECT_EQ(st->SQLCancel(), SQL_SUCCESS);
  EXPECT_EQ(st->cancelSucceeded, 0);
  EXPECT_TRUE(canceller.finish()) << canceller.error();
  endHeld();
  EXPECT_EQ(executed, SQL_SUCCESS) << errorNumbers();
  EXPECT_EQ(st->errorList.getCount(), 0u);
}

// LUW 7 has no interrupt capability: nothing is sent, the call succeeds.
TEST_F(CancelTest, WithoutTheCapabilityNothingIsSent) {
  Peer canceller({Peer::step({kEXCSAT, kINTRDBRQS}, excsatrdChain())});
  drdapeer::Profile luw7 = drdapeer::kDb2LUW;
  luw7.prdid = "SQL07020";
  start(luw7, static_cast<unsigned>(std::stoi(logonpeer::port(canceller))));
  ASSERT_EQ(conn->comm.interruptCapable, 0u);
  runHeld();
  EXPECT_EQ(st->SQLCancel(), SQL_SUCCESS);
  EXPECT_EQ(st->cancelSucceeded, 0);
  endHeld();
  EXPECT_EQ(canceller.connections(), 0);
}

}  // namespace
