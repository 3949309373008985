// The logon against Derby's network server. Up to SECCHK the driver talks to
// Derby directly. Past ACCRDB it goes through the loopback proxy, which
// passes every byte on unchanged except in ACCRDB: the product ID
// "DIVI4DI2" reaches Derby as "DNC10050" and the parameters 0x2121 and
// 0x2120 as 0x2104 (PRDDTA), at the same lengths, because Derby accepts only
// its own product IDs there and refuses those two code points. The user is
// given with the database name (not Location), so it goes as typed: Derby
// matches user names as sent.
// After a logon through the proxy, statements sent with a hand-built
// EXCSQLIMM show what becomes of a server error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "derbyserver.h"
#include "derbywire.h"
#include "drdacommunication.h"
#include "drdalogin.h"
#include "drdapeer.h"
#include "drdaproxy.h"
#include "drdatransactionrequest.h"
#include "sqlstate.h"
#include "tlsserver.h"
#include "tracedump.h"
#include "zumemory.h"

namespace {

testing::Environment* const kDerby = testing::AddGlobalTestEnvironment(new drdatest::DerbyEnvironment);

using drdapeer::Bytes;
using drdatest::DerbyEnvironment;

const uint16_t kACCSEC = 0x106D, kSECCHK = 0x106E, kACCSECRD = 0x14AC, kSECMEC = 0x11A2, kSECTKN = 0x11DC;

class Hooks : public DrdaConnectionHooks {
 public:
  void endUnitOfWork(int rolledBack) override { ended.push_back(rolledBack); }
  int reconnectWithAlternateSBC() override { return 1; }
  std::vector<int> ended;
};

// The objects of every request chain in a recording, and of the
// parameters of the commands among them.
std::vector<drdapeer::ParsedObject> recordedObjects(const Bytes& wire) {
  std::vector<drdapeer::ParsedObject> out;
  std::string why;
  for (size_t at = 0; at < wire.size();) {
    std::vector<drdapeer::ParsedDss> chain;
    size_t used = 0;
    if (!drdapeer::parseChain(wire.substr(at), &chain, &used, &why) || used == 0) break;
    for (const drdapeer::ParsedDss& d : chain) drdapeer::parseObjects(d.payload, &out, &why);
    at += used;
  }
  return out;
}

std::vector<drdapeer::ParsedObject> parametersOf(const std::vector<drdapeer::ParsedObject>& objects,
                                                  uint16_t command) {
  std::vector<drdapeer::ParsedObject> out;
  std::string why;
  for (const drdapeer::ParsedObject& o : objects)
    if (o.codePoint == command) drdapeer::parseObjects(o.data, &out, &why);
  return out;
}

class DerbyLogonTest : public drdatest::DerbyWireTest {
 protected:
  void SetUp() override {
    DerbyWireTest::SetUp();
    useModuleCatalogue("drdaprotocol", DRDA_FRAGMENTS);
    comm.hooks = &hooks;
  }
  static int derbyPort() { return DerbyEnvironment::instance()->plain.port; }
  // The plain server offers SECMEC 9 only with the test-only JCE provider.
  static bool shim() { return DerbyEnvironment::instance()->plain.jceShim; }
  // With trace set, the socket's wire trace goes to <home>/N.out.
  int open(int port, bool trace = false) {
    portText = std::to_string(port);
    return DerbyWireTest::open(ZU_PROTOCOL_TCPIP, port, trace);
  }
  DrdaLogonInput input(uint16_t mechanism, const char* password = DerbyEnvironment::kPassword) {
    DrdaLogonInput in;
    in.securityMechanism = mechanism;
    in.userId = DerbyEnvironment::kUser;
    in.password = password;
    in.rdbName = DerbyEnvironment::kDatabase;
    in.host = "127.0.0.1";
    in.port = portText.c_str();
    in.databaseNameGiven = 1;
    return in;
  }
  std::string text(ZUSIZE_T i) { return narrow(errors().errorAt(i)->getErrorTextW()); }

  DrdaCommunication comm{&wire, &r, &w};
  Hooks hooks;
  std::string portText;
};

// Up to the buffered ACCRDB reply, straight to Derby: what SECCHK gets.
TEST_F(DerbyLogonTest, SecurityCheckBeforeAccrdb) {
  ASSERT_TRUE(shim()) << drdatest::DerbyServer::jceShimMissing();
  struct Case {
    uint16_t mechanism;
    const char* password;
    uint32_t databaseNameGiven;
    int result;
    int16_t checkCode;
    const char* errors;
  } cases[] = {
      {DRDA_SECMEC_USRIDPWD, DerbyEnvironment::kPassword, 1, 0, 0, ""},
      {DRDA_SECMEC_USRIDPWD, "Secret124", 1, 1, 0x13, "8280"},
      // The RDB name from Location: the user ID goes upper-cased, and
      // Derby, which compares it as sent, does not know "DBUSER".
      {DRDA_SECMEC_USRIDPWD, DerbyEnvironment::kPassword, 0, 1, 0x13, "8280"},
      // Key agreement with Derby's own DH and DES: the secret only matches
      // with the right prime and generator, or SECCHK fails.
      {DRDA_SECMEC_EUSRIDPWD, DerbyEnvironment::kPassword, 1, 0, 0, ""},
      {DRDA_SECMEC_EUSRIDPWD, "Secret124", 1, 1, 0x13, "8280"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mechanism);
    SCOPED_TRACE(c.password);
    SCOPED_TRACE(c.databaseNameGiven);
    errors().clear();
    ASSERT_EQ(open(derbyPort()), 0) << errorNumbers();
    DrdaLogonInput in = input(c.mechanism, c.password);
    in.databaseNameGiven = c.databaseNameGiven;
    ASSERT_EQ(drdaSetLogonInput(&comm, in), 0);
    DrdaLoginRequest request(&comm);
    EXPECT_EQ(request.submitRequest(), c.result);
    EXPECT_EQ(request.securityCheckCode, c.checkCode);
    EXPECT_EQ(errorNumbers(), c.errors);
    if (errors().getCount()) {
      EXPECT_EQ(errors().errorAt(0)->stateId, DRDA_ERR_AUTHORIZATION);
    }
    wire.closePipe();
  }
}

// Mechanisms Derby does not offer: its ACCSECRD lists what it has, and the
// driver refuses to fall back. The recording proxy leaves these bytes alone.
TEST_F(DerbyLogonTest, RefusedMechanismsNameWhatWasAsked) {
  ASSERT_TRUE(shim()) << drdatest::DerbyServer::jceShimMissing();
  struct Case {
    uint16_t mechanism;
    const char* name;
  } cases[] = {{DRDA_SECMEC_USRENCPWD, "Encrypt Password"}, {DRDA_SECMEC_KERSEC, "Unknown"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mechanism);
    errors().clear();
    drdatest::DrdaProxy proxy;
    std::string record = home() + "/m" + std::to_string(c.mechanism);
    ASSERT_TRUE(proxy.start(derbyPort(), record));
    ASSERT_EQ(open(proxy.port()), 0) << errorNumbers();
    EXPECT_EQ(drdaLogon(&comm, input(c.mechanism)), 1);
    ASSERT_EQ(errorNumbers(), "8339");
    EXPECT_NE(text(0).find(c.name), std::string::npos) << text(0);
    wire.closePipe();
    proxy.stop();

    std::vector<drdapeer::ParsedObject> sent = recordedObjects(zutest::readFile(record + ".1.request"));
    EXPECT_FALSE(parametersOf(sent, kACCSEC).empty());
    EXPECT_EQ(parametersOf(sent, kSECCHK).size(), 0u);  // nothing more after the refusal
    std::vector<drdapeer::ParsedObject> answer =
        parametersOf(recordedObjects(zutest::readFile(record + ".1.reply")), kACCSECRD);
    // One SECMEC parameter for each mechanism offered.
    Bytes offered;
    for (const drdapeer::ParsedObject& p : answer)
      if (p.codePoint == kSECMEC) offered += p.data;
    EXPECT_EQ(drdapeer::toHex(offered), drdapeer::toHex(drdapeer::hex("0003 0009 0004 0008")));
  }
}

// The whole logon through the proxy, then a commit.
TEST_F(DerbyLogonTest, ThroughTheProxyTheAccrdbReplyAndACommit) {
  ASSERT_TRUE(shim()) << drdatest::DerbyServer::jceShimMissing();
  for (uint16_t mechanism : {DRDA_SECMEC_USRIDPWD, DRDA_SECMEC_EUSRIDPWD}) {
    SCOPED_TRACE(mechanism);
    errors().clear();
    hooks.ended.clear();
    drdatest::DrdaProxy proxy;
    std::string record = home() + "/p" + std::to_string(mechanism);
    ASSERT_TRUE(proxy.start(derbyPort(), record));
    ASSERT_EQ(open(proxy.port()), 0) << errorNumbers();
    int16_t checkCode = -1;
    ASSERT_EQ(drdaLogon(&comm, input(mechanism), &checkCode), 0) << errorNumbers();
    EXPECT_EQ(checkCode, 0);
    EXPECT_EQ(proxy.rewrittenAccrdbs(), 1);
    ASSERT_NE(comm.productId, nullptr);
    EXPECT_STREQ(comm.productId, "CSS10140");
    EXPECT_EQ(comm.serverVersion, 10);
    EXPECT_EQ(comm.serverRelease, 140);
    EXPECT_EQ(comm.serverSbcsCcsid, 1208);
    EXPECT_EQ(comm.serverMbcsCcsid, 1208);
    EXPECT_EQ(comm.serverClass, DRDA_CLASS_NT);
    EXPECT_EQ(comm.serverLevel, 137);
    EXPECT_EQ(comm.serverInfoSet, 1u);
    EXPECT_EQ(errorNumbers(), "");

    DrdaTransactionRequest commit(&comm);
    ASSERT_EQ(commit.submitRequest(int16_t{1}), 0) << errorNumbers();
    EXPECT_EQ(commit.processReply(), 0) << errorNumbers();
    EXPECT_EQ(hooks.ended, std::vector<int>{0});
    EXPECT_EQ(errorNumbers(), "");
    wire.closePipe();
    proxy.stop();
    // ENDUOWRM with UOWDSP 1 (committed) is what Derby answered.
    EXPECT_NE(zutest::readFile(record + ".1.reply").find(drdapeer::object(0x2115, Bytes(1, '\x01'))),
              std::string::npos);
  }
}

// The wire trace of a logon shows neither the password nor the tokens of
// SECCHK, which the recording proxy saw on the wire.
TEST_F(DerbyLogonTest, TraceHoldsNoPasswordAndNoSecurityTokens) {
  ASSERT_TRUE(shim()) << drdatest::DerbyServer::jceShimMissing();
  for (uint16_t mechanism : {DRDA_SECMEC_USRIDPWD, DRDA_SECMEC_EUSRIDPWD}) {
    SCOPED_TRACE(mechanism);
    drdatest::DrdaProxy proxy;
    std::string record = home() + "/t" + std::to_string(mechanism);
    ASSERT_TRUE(proxy.start(derbyPort(), record));
    ASSERT_EQ(open(proxy.port(), true), 0) << errorNumbers();
    ASSERT_EQ(drdaLogon(&comm, input(mechanism)), 0) << errorNumbers();
    wire.closePipe();
    proxy.stop();

    std::vector<int> traced = drdatest::sentInTrace(zutest::readFile(home() + "/0.out"));
    std::string requests = zutest::readFile(record + ".1.request");
    ASSERT_GT(traced.size(), 0u);
    EXPECT_EQ(traced.size(), requests.size());
    EXPECT_GT(drdatest::maskedBytes(traced), 0u);
    EXPECT_TRUE(drdatest::traceHolds(traced, drdapeer::ebcdic(DerbyEnvironment::kDatabase)));
    EXPECT_FALSE(drdatest::traceHolds(traced, drdapeer::ebcdic(DerbyEnvironment::kPassword)));
    int tokens = 0;
    for (const drdapeer::ParsedObject& p : parametersOf(recordedObjects(requests), kSECCHK)) {
      if (p.codePoint != kSECTKN) continue;
      tokens++;
      EXPECT_FALSE(drdatest::traceHolds(traced, p.data)) << drdapeer::toHex(p.data);
    }
    EXPECT_EQ(tokens, mechanism == DRDA_SECMEC_EUSRIDPWD ? 2 : 0);
    // The password was on the wire, as sent: the check above looked at it.
    if (mechanism == DRDA_SECMEC_USRIDPWD) {
      EXPECT_NE(requests.find(drdapeer::ebcdic(DerbyEnvironment::kPassword)), std::string::npos);
    }
    // The next logon traces into 0.out again.
    ASSERT_EQ(unlink((home() + "/0.out").c_str()), 0);
  }
}

// A request that sends one statement with EXCSQLIMM, built by hand, and
// walks its reply; RDBUPDRM (an update was made) carries nothing to act on.
class ImmediateStatement : public DrdaRequest {
 public:
  using DrdaRequest::DrdaRequest;
  int run(const std::string& sql) {
    const uint16_t kEXCSQLIMM = 0x200A, kSQLSTT = 0x2414;
    packageName.section = 1;
    uint32_t h = writeBuffer->writePacketHeader(drda::kTypeRequest, drda::kChained | drda::kSameCorrelation);
    uint32_t at = writeBuffer->writeCodePoint(kEXCSQLIMM);
    if (!at || writePKGNAMCSN(&packageName) || writeBuffer->writeCodePointLen(at, 0) ||
        writeBuffer->writeHeaderLen(h))
      return 1;
    // The text as a nullable mixed string, the single-byte one null.
    h = writeBuffer->writePacketHeader(drda::kTypeObject, 0);
    at = writeBuffer->writeCodePoint(kSQLSTT);
    uint32_t written = 0;
    if (!at || writeBuffer->appendInt8(0) ||
        writeBuffer->writeEncodedStringWithLength32(reinterpret_cast<const unsigned char*>(sql.data()),
                                                    static_cast<uint32_t>(sql.size()), 1208, 1208, &written) ||
        writeBuffer->appendInt8(0xFF) || writeBuffer->writeCodePointLen(at, 0) || writeBuffer->writeHeaderLen(h))
      return 1;
    rowCount = 0;
    rowCountSet = 0;
    if (submitRequest()) return 1;
    return processReply();
  }
  int processCodePoint(CodePoint* p, int* more, int* failed) override {
    if (p->codePoint != 0x2218) return DrdaRequest::processCodePoint(p, more, failed);
    readBuffer->current->position = p->endOffset;
    return 0;
  }
};

// Derby reports a statement error with its severity as SQLCODE (-20001 for
// a duplicate key) and the reason in the SQLCA's SQLSTATE and tokens: the
// diagnostic takes that SQLSTATE and shows the tokens.
TEST_F(DerbyLogonTest, DuplicateKeyReportsTheServersStateAndTokens) {
  drdatest::DrdaProxy proxy;
  std::string record = home() + "/dup";
  ASSERT_TRUE(proxy.start(derbyPort(), record));
  ASSERT_EQ(open(proxy.port()), 0) << errorNumbers();
  ASSERT_EQ(drdaLogon(&comm, input(DRDA_SECMEC_USRIDPWD)), 0) << errorNumbers();
  // The driver's package, section 1 of it.
  for (auto field : {std::make_pair(&comm.collection, "NULLID"), std::make_pair(&comm.packageName, "KWOS510")}) {
    ramFree(*field.first);
    *field.first = static_cast<char*>(ramMalloc(strlen(field.second) + 1));
    ASSERT_NE(*field.first, nullptr);
    strcpy(*field.first, field.second);
  }
  // Never committed: the table goes with the connection.
  const std::string table = "DUPKEY" + std::to_string(getpid());
  ImmediateStatement create(&comm);
  ASSERT_EQ(create.run("create table " + table + " (id int primary key, name varchar(10))"), 0) << errorNumbers();
  ImmediateStatement insert(&comm);
  ASSERT_EQ(insert.run("insert into " + table + " values (1, 'one')"), 0) << errorNumbers();
  EXPECT_EQ(insert.rowCount, 1);
  EXPECT_EQ(errorNumbers(), "");

  ImmediateStatement again(&comm);
  EXPECT_EQ(again.run("insert into " + table + " values (1, 'uno')"), 1);
  ASSERT_EQ(errors().getCount(), 1u);
  ZuError* e = errors().errorAt(0);
  EXPECT_FALSE(e->isWarning());
  EXPECT_EQ(e->nativeError, -20001);
  EXPECT_EQ(stateOf(e), "23505");
  const std::string t = text(0);
  EXPECT_EQ(t.rfind("The server reported SQLCODE -20001. ", 0), 0u) << t;
  EXPECT_NE(t.find(table), std::string::npos) << t;
  EXPECT_NE(t.find("23505"), std::string::npos) << t;
  for (char c : t) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << t;
  wire.closePipe();
  proxy.stop();
}

}  // namespace
