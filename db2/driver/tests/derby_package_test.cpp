// The package binder against Apache Derby's network server: its own
// connection (straight to the server, and through the proxy that lets
// Derby take ACCRDB) and the bind chains, which Derby answers with SQLCARDs
// and stores nothing of.
#include <fstream>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "db2connection.h"
#include "db2package.h"
#include "db2test.h"
#include "derbyserver.h"
#include "drdacommunication.h"
#include "drdapeer.h"
#include "drdaproxy.h"
#include "scrambled.h"
#include "tlsserver.h"

namespace {

testing::Environment* const kDerby = testing::AddGlobalTestEnvironment(new drdatest::DerbyEnvironment);

using drdatest::DerbyEnvironment;

const uint16_t kBGNBND = 0x2002, kBNDSQLSTT = 0x2004, kENDBND = 0x2009, kRDBCMM = 0x200E;

// Every DSS of a recorded byte stream, in order.
std::vector<drdapeer::ParsedDss> dsss(const std::string& wire, std::string* why) {
  std::vector<drdapeer::ParsedDss> out;
  size_t at = 0;
  while (at < wire.size()) {
    std::vector<drdapeer::ParsedDss> chain;
    size_t used = 0;
    if (!drdapeer::parseChain(wire.substr(at), &chain, &used, why)) break;
    out.insert(out.end(), chain.begin(), chain.end());
    at += used;
  }
  return out;
}

uint16_t firstCodePoint(const drdapeer::ParsedDss& d) {
  std::vector<drdapeer::ParsedObject> objects;
  std::string why;
  return drdapeer::parseObjects(d.payload, &objects, &why) && !objects.empty() ? objects[0].codePoint : 0;
}

class DerbyPackageTest : public DB2Test {
 protected:
  void SetUp() override {
    DB2Test::SetUp();
    ASSERT_NE(DerbyEnvironment::instance(), nullptr);
    useModuleCatalogue("db2driver", DB2_FRAGMENTS);
  }
  void TearDown() override {
    package.disconnect();
    proxy.stop();
    DB2Test::TearDown();
  }
  int connect(int port) {
    return package.connect("127.0.0.1", std::to_string(port).c_str(), DerbyEnvironment::kDatabase,
                           DerbyEnvironment::kUser, DerbyEnvironment::kPassword, "0", 1252, 0, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1);
  }

  DB2Package package;
  drdatest::DrdaProxy proxy;
};

// Straight to Derby the logon stops at ACCRDB: Derby takes no product ID
// but its own client's and answers the driver's with AGNPRMRM (1211); the
// binder's connection is released again.
TEST_F(DerbyPackageTest, StraightToDerbyTheProductIdIsRefused) {
  EXPECT_EQ(connect(DerbyEnvironment::instance()->plain.port), 1);
  EXPECT_EQ(package.pkgCommunication, nullptr);
  EXPECT_EQ(package.pkgSocket, nullptr);
  bool agentError = false;
  for (ZUSIZE_T i = 0; i < errors().getCount(); i++) agentError |= errors().errorAt(i)->number == 1211;
  EXPECT_TRUE(agentError) << errorNumbers();
}

// Through the proxy: Derby is served as LUW at SQLAM 7, so the binder logs
// on again at SQLAM 6 and binds letters A and B of the five packages. Every
// BGNBND, BNDSQLSTT and ENDBND is answered with an SQLCARD of SQLCODE 0 and
// every commit with ENDUOWRM: Derby refuses none of the BGNBND parameters,
// not even 0x2121 and 0x2120, which it refuses in ACCRDB. Of the 21, this
// server gets 18: not the version pair (z/OS only) nor the SQLAM 7 option.
TEST_F(DerbyPackageTest, BindChainsAreAnsweredWithSqlcards) {
  const std::string record = home() + "/bind";
  ASSERT_TRUE(proxy.start(DerbyEnvironment::instance()->plain.port, record));
  ASSERT_EQ(connect(proxy.port()), 0) << errorNumbers();
  DrdaCommunication* c = package.pkgCommunication;
  EXPECT_EQ(c->sqlamLevel, 6);
  EXPECT_EQ(c->procedureResultSets, 1u);
  ASSERT_EQ(package.create(2, "NULLID", DerbyEnvironment::kUser, "DBUSER", "01", 1, "KW"), 0) << errorNumbers();
  EXPECT_EQ(errors().getCount(), 0u) << errorNumbers();
  package.disconnect();
  proxy.stop();
  EXPECT_EQ(proxy.connections(), 2);

  std::string why;
  const std::vector<drdapeer::ParsedDss> requests = dsss(zutest::readFile(record + ".2.request"), &why);
  const std::vector<drdapeer::ParsedDss> replies = dsss(zutest::readFile(record + ".2.reply"), &why);
  ASSERT_FALSE(requests.empty()) << why;
  std::map<uint16_t, int> sent, answered;
  for (const drdapeer::ParsedDss& d : requests) {
    if (d.type != 1) continue;
    const uint16_t cp = firstCodePoint(d);
    sent[cp]++;
    if (cp != kBGNBND) continue;
    drdapeer::Command command;
    ASSERT_TRUE(drdapeer::parseCommand(d, &command, &why)) << why;
    EXPECT_EQ(command.parameters.size(), 18u);
    for (uint16_t cp : {0x2131, 0x2121, 0x2120, 0x2128}) EXPECT_EQ(command.count(cp), 1u) << std::hex << cp;
  }
  for (const drdapeer::ParsedDss& d : replies) answered[firstCodePoint(d)]++;
  EXPECT_EQ(sent[kBGNBND], 10);
  EXPECT_EQ(sent[kBNDSQLSTT], 20);
  EXPECT_EQ(sent[kENDBND], 10);
  EXPECT_EQ(sent[kRDBCMM], 10);
  // After the logon's three replies (EXCSATRD with ACCSECRD, SECCHKRM,
  // ACCRDBRM): SQLCARDs and the commits' ENDUOWRM only.
  std::map<uint16_t, int> expected = {{0x2408, 10 + 20 + 10 + 10}, {0x220C, 10}};
  for (uint16_t logon : {0x1443, 0x14AC, 0x1219, 0x2201, 0xC000}) answered.erase(logon);
  EXPECT_EQ(answered, expected);
}

// The package command over TLS: the proxy presents the test CA's server
// certificate; the client's key store is a PKCS #12 file whose password is
// stored scrambled, and it opens only with the clear value.
struct KeyStoreCase {
  const char* name;
  std::string storedPassword;
  int rc;
  const char* result;  // the start of the output file
  bool reachedDerby;
};

// Named by its name only: the stored values are secrets.
void PrintTo(const KeyStoreCase& c, std::ostream* os) { *os << c.name; }
class DerbyPackageTlsTest : public DerbyPackageTest, public ::testing::WithParamInterface<KeyStoreCase> {};

TEST_P(DerbyPackageTlsTest, KeyStorePasswordIsUnscrambled) {
  const KeyStoreCase& c = GetParam();
  DerbyEnvironment* e = DerbyEnvironment::instance();
  ASSERT_TRUE(proxy.startTls(e->plain.port, e->file("server.pem"), e->file("srv.key")));
  std::ofstream(home() + "/.odbc.ini") << "[tlspkg]\nDriver=x\nIpAddress=127.0.0.1\nTcpPort=" << proxy.port()
                                       << "\nDatabase=" << DerbyEnvironment::kDatabase
                                       << "\nLogonID=" << DerbyEnvironment::kUser
                                       << "\nPassword=" << scrambledValue(DerbyEnvironment::kPassword)
                                       << "\nEncryptionMethod=1\nTrustStore=" << e->file("ca.pem")
                                       << "\nKeyStore=" << e->file("client.p12") << "\nKeyStorePassword="
                                       << c.storedPassword << "\nDynamicSections=1\nGrantExecute=0\n";
  std::string args[] = {"pkgbind", "tlspkg", "-output", home() + "/out.txt"};
  char* argv[] = {&args[0][0], &args[1][0], &args[2][0], &args[3][0], nullptr};
  testing::internal::CaptureStdout();
  const int rc = db2CreatePackage(4, argv);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, c.rc) << printed;
  const std::string result = zutest::readFile(home() + "/out.txt");
  EXPECT_EQ(result.rfind(c.result, 0), 0u) << result;
  EXPECT_EQ(printed.find(zutest::kP12Password), std::string::npos);
  EXPECT_EQ(proxy.requestBytes() > 0, c.reachedDerby);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DerbyPackageTlsTest,
    ::testing::Values(KeyStoreCase{"Scrambled", scrambledValue(zutest::kP12Password), 0, "Packages created and bound.\n",
                                   true},
                      KeyStoreCase{"ScrambledWrong", scrambledValue("not-it"), -1, "Package creation failed!:  ", false}),
    [](const ::testing::TestParamInfo<KeyStoreCase>& i) { return std::string(i.param.name); });

}  // namespace
