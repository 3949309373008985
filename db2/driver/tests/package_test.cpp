// Package creation against the scripted peer: the bind chains (BGNBND with
// its isolation level and replace option, BNDSQLSTT per section, ENDBND,
// the commit), the letters per server, the grants with their checked
// names, the existence check and the joined error text.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "db2package.h"
#include "db2test.h"
#include "drdabindrequest.h"
#include "drdacommunication.h"
#include "drdapeer.h"
#include "logonpeer.h"
#include "../../protocol/tests/sqldard.h"
#include "zuini.h"
#include "zumemory.h"

namespace {

using drdapeer::Bytes;
using drdapeer::Peer;

const uint16_t kBGNBND = 0x2002, kBNDSQLSTT = 0x2004, kENDBND = 0x2009, kRDBCMM = 0x200E, kEXCSQLIMM = 0x200A;
const uint16_t kPRPSQLSTT = 0x200D, kSQLSTT = 0x2414, kSQLSTTVRB = 0x2419;

// An SQLCARD without its SQLCAXGRP.
Bytes sqlcard(int32_t code, bool big, unsigned sqlam) {
  logonpeer::Server v;
  v.profile.typdefnam = big ? "QTDSQL370" : "QTDSQLX86";
  v.sqlam = sqlam;
  return logonpeer::sqlcard(v, code, code < 0 ? "42704" : "00000");
}

// Answers every command of a chain with an SQLCARD under its correlation
// id; a commit gets its ENDUOWRM first. failOn: the command whose n-th
// occurrence (failAt, 1-based) gets SQLCODE failCode.
struct Server {
  bool big = false;
  unsigned sqlam = 7;
  uint16_t failOn = 0;
  int failAt = 0;
  int32_t failCode = -204;
  int seen = 0;
  Bytes answer(const std::vector<drdapeer::ParsedDss>& request) {
    std::vector<drdapeer::Dss> out;
    for (const drdapeer::ParsedDss& d : request) {
      if (d.type != 1) continue;
      std::vector<drdapeer::ParsedObject> objects;
      std::string why;
      if (!drdapeer::parseObjects(d.payload, &objects, &why) || objects.empty()) continue;
      const uint16_t cp = objects[0].codePoint;
      int32_t code = 0;
      if (cp == failOn && ++seen == failAt) code = failCode;
      if (cp == kRDBCMM || cp == 0x200F) {
        drdapeer::Dss e;
        e.correlation = d.correlation;
        e.flags = 0x10;
        e.payload = drdapeer::object(0x220C, drdapeer::object(0x1149, drdapeer::u16(4)) +
                                                 drdapeer::object(0x2115, std::string(1, cp == kRDBCMM ? '\1' : '\2')));
        out.push_back(e);
      }
      drdapeer::Dss r;
      r.correlation = d.correlation;
      r.type = 3;
      r.payload = sqlcard(code, big, sqlam);
      out.push_back(r);
    }
    for (size_t i = 0; i + 1 < out.size(); i++)
      if (out[i].correlation != out[i + 1].correlation) out[i].flags = 0;
    return drdapeer::chain(out);
  }
};

struct Chain {
  std::vector<drdapeer::ParsedDss> dss;
  uint16_t command() const { return object(0).codePoint; }
  drdapeer::Command parsed() const {
    drdapeer::Command c;
    std::string why;
    if (!dss.empty()) drdapeer::parseCommand(dss[0], &c, &why);
    return c;
  }
  // The first object of the DSS at index i.
  drdapeer::ParsedObject object(size_t i) const {
    std::vector<drdapeer::ParsedObject> objects;
    std::string why;
    if (i < dss.size() && drdapeer::parseObjects(dss[i].payload, &objects, &why) && !objects.empty())
      return objects[0];
    return {};
  }
};

class PackageTest : public DB2Test {
 protected:
  void TearDown() override {
    delete package;
    package = nullptr;
    if (peer) peer->finish();
    delete peer;
    peer = nullptr;
    DB2Test::TearDown();
  }
  // A package connection to a server of the profile (LUW at SQLAM 7 logs
  // on a second time at SQLAM 6), then chains answered by the server.
  void start(const drdapeer::Profile& profile, unsigned sqlam = 7) {
    logonpeer::Server s;
    s.profile = profile;
    s.sqlam = sqlam;
    server.big = profile.typdefnam != "QTDSQLX86";
    server.sqlam = sqlam;
    std::vector<Peer::Step> script = logonpeer::exchanges(s);
    const bool luw = profile.srvclsnm != "QDB2" && profile.srvclsnm != "QAS";
    if (luw && sqlam > 6) {
      logonpeer::Server s6 = s;
      s6.sqlam = 6;
      server.sqlam = 6;
      std::vector<Peer::Step> again = logonpeer::exchanges(s6);
      again[0].acceptAgain = true;
      script.insert(script.end(), again.begin(), again.end());
    }
    for (int i = 0; i < 4000; i++)
      script.push_back(Peer::respondTo({}, [this](const std::vector<drdapeer::ParsedDss>& r) { return server.answer(r); }));
    peer = new Peer(script);
    ASSERT_TRUE(peer->ok());
    package = new DB2Package;
    ASSERT_EQ(package->connect("127.0.0.1", logonpeer::port(*peer).c_str(), "TESTDB", "user1", "pw", "0", 1252, 0,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1),
              0)
        << errorNumbers();
    logonChains = luw && sqlam > 6 ? 4 : 2;
  }
  // The chains after the logon.
  std::vector<Chain> chains() {
    std::vector<Chain> out;
    auto all = peer->requests();
    for (size_t i = logonChains; i < all.size(); i++) out.push_back(Chain{all[i]});
    return out;
  }
  size_t count(uint16_t command) {
    size_t n = 0;
    for (const Chain& c : chains()) n += c.command() == command;
    return n;
  }
  std::vector<uint16_t> bgnbnd(uint16_t parameter) {
    std::vector<uint16_t> out;
    for (const Chain& c : chains()) {
      if (c.command() != kBGNBND) continue;
      drdapeer::Command cmd = c.parsed();
      const drdapeer::ParsedObject* p = cmd.find(parameter);
      out.push_back(p && p->data.size() == 2 ? static_cast<uint16_t>((uint8_t(p->data[0]) << 8) | uint8_t(p->data[1]))
                                             : 0);
    }
    return out;
  }

  Server server;
  Peer* peer = nullptr;
  DB2Package* package = nullptr;
  size_t logonChains = 2;
};

// LUW from version 8: letters A and B only, isolation by the name's fourth
// character, replace asked for even when 0 is given.
TEST_F(PackageTest, LuwBindsTenPackagesWithTheirIsolation) {
  start(drdapeer::kDb2LUW);
  ASSERT_EQ(package->pkgCommunication->procedureResultSets, 1u);
  ASSERT_EQ(package->create(3, "NULLID", "USER1", nullptr, "01", 0, "KW"), 0) << errorNumbers();
  EXPECT_EQ(bgnbnd(0x2124), (std::vector<uint16_t>{0x2444, 0x2444, 0x2443, 0x2443, 0x2442, 0x2442, 0x2441, 0x2441,
                                                    0x2445, 0x2445}));
  EXPECT_EQ(bgnbnd(0x211C), std::vector<uint16_t>(10, 0x241F));
  EXPECT_EQ(count(kBNDSQLSTT), 30u);
  EXPECT_EQ(count(kENDBND), 10u);
  EXPECT_EQ(count(kRDBCMM), 10u) << [&] {
    std::string o;
    for (const Chain& c : chains()) o += std::to_string(c.command()) + "/" + std::to_string(c.dss.size()) + " ";
    return o;
  }();
  // The first package's cursors, in order.
  std::vector<Chain> all = chains();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0].command(), kBGNBND);
  EXPECT_EQ(all[1].command(), kBNDSQLSTT);
  // At SQLAM 6 the text is a mixed/single pair: no mixed text, then the
  // single-byte one.
  const drdapeer::ParsedObject sqlstt = all[1].object(1);
  EXPECT_EQ(sqlstt.codePoint, kSQLSTT);
  EXPECT_NE(sqlstt.data.find("DECLARE C01 CURSOR FOR S01"), std::string::npos) << drdapeer::toHex(sqlstt.data);
  EXPECT_EQ(all[1].dss[0].flags & 0x50, 0x50);
  EXPECT_EQ(all[1].dss[1].flags & 0x50, 0);
}

// z/OS at SQLAM 7: the text travels as 0x00, a 32-bit length, UTF-8 and
// 0xFF; letter C binds the two calls with their host variables.
TEST_F(PackageTest, ZosSendsUtf8TextAndBindsTheCalls) {
  start(drdapeer::kDb2zOS, 7);
  ASSERT_EQ(package->pkgCommunication->procedureResultSets, 0u);
  ASSERT_EQ(package->create(1, "NULLID", "USER1", nullptr, "01", 1, "KW"), 0) << errorNumbers();
  EXPECT_EQ(count(kBGNBND), 15u);
  std::vector<Chain> all = chains();
  ASSERT_GE(all.size(), 2u);
  const std::string text = "DECLARE C01 CURSOR FOR S01";
  const drdapeer::ParsedObject sqlstt = all[1].object(1);
  EXPECT_EQ(sqlstt.data, Bytes(1, '\0') + drdapeer::u32(static_cast<uint32_t>(text.size())) + text + "\xff");
  // The version goes with the bind on z/OS.
  drdapeer::Command first = all[0].parsed();
  ASSERT_NE(first.find(0x1144), nullptr);
  EXPECT_EQ(first.find(0x1144)->data, drdapeer::ebcdic("01"));
  ASSERT_NE(first.find(0x2167), nullptr);
  EXPECT_EQ(first.find(0x2167)->data, "\xf1");
  // The first package's letter C: its two statements, the second with two
  // variables of 8-byte lengths.
  int calls = 0;
  for (const Chain& c : all) {
    if (c.command() != kBNDSQLSTT || c.dss.size() != 3) continue;
    const drdapeer::ParsedObject vrb = c.object(2);
    ASSERT_EQ(vrb.codePoint, kSQLSTTVRB);
    // count, then per variable 2+2+8+2+2+4+name+4+1.
    const size_t expected = calls == 0 ? 2 + (25 + 6) : 2 + (25 + 6) + (25 + 7);
    EXPECT_EQ(vrb.data.size(), expected) << drdapeer::toHex(vrb.data);
    if (++calls == 2) break;
  }
  EXPECT_EQ(calls, 2);
}

// LUW 7 (server level 135): the statement variables' lengths take 4 bytes.
TEST_F(PackageTest, Luw7VariablesHaveFourByteLengths) {
  drdapeer::Profile luw7 = drdapeer::kDb2LUW;
  luw7.prdid = "SQL07020";
  start(luw7, 6);
  ASSERT_EQ(package->pkgCommunication->serverLevel, 135);
  ASSERT_EQ(package->create(1, "NULLID", nullptr, nullptr, "01", 1, "KW"), 0) << errorNumbers();
  bool seen = false;
  for (const Chain& c : chains()) {
    if (c.command() != kBNDSQLSTT || c.dss.size() != 3) continue;
    // count, then 2+2+4+2+2+4+"spName"+4 (no 0xFF below SQLAM 7).
    EXPECT_EQ(c.object(2).data.size(), 2u + 20u + 6u) << drdapeer::toHex(c.object(2).data);
    seen = true;
    break;
  }
  EXPECT_TRUE(seen);
}

TEST_F(PackageTest, ISeriesBindsTwoHundredSections) {
  start(drdapeer::kDb2iSeries, 7);
  ASSERT_EQ(package->create(5, "NULLID", "USER1", nullptr, "01", 1, "KW"), 0) << errorNumbers();
  const size_t letters = package->pkgCommunication->procedureResultSets ? 2 : 3;
  const size_t calls = letters == 3 ? 2 : 0;
  EXPECT_EQ(count(kBNDSQLSTT), 5 * (2 * 200 + calls));
  // No decimal precision on iSeries.
  for (const Chain& c : chains())
    if (c.command() == kBGNBND) { EXPECT_EQ(c.parsed().find(0x2106), nullptr); }
}

// A one-character prefix puts a digit in the fourth place: 8293 before
// anything is sent.
TEST_F(PackageTest, OneCharacterPrefixFailsBeforeSending) {
  useModuleCatalogue("db2driver", DB2_FRAGMENTS);
  start(drdapeer::kDb2zOS);
  EXPECT_EQ(package->create(1, "NULLID", nullptr, nullptr, "01", 1, "K"), 1);
  EXPECT_EQ(count(kBGNBND), 0u);
  ASSERT_EQ(errors().getCount(), 1u);
  EXPECT_NE(text(0).find("KOS510"), std::string::npos) << text(0);
}

TEST_F(PackageTest, FailedStatementStopsTheCreation) {
  start(drdapeer::kDb2zOS);
  server.failOn = kBNDSQLSTT;
  server.failAt = 2;
  EXPECT_EQ(package->create(3, "NULLID", nullptr, nullptr, "01", 1, "KW"), 1);
  EXPECT_EQ(count(kBNDSQLSTT), 2u);
  EXPECT_EQ(count(kENDBND), 0u);
  EXPECT_GE(errors().getCount(), 1u);
}

TEST_F(PackageTest, GrantsEveryBoundPackage) {
  start(drdapeer::kDb2LUW);
  ASSERT_EQ(package->create(1, "nullid", nullptr, nullptr, "01", 1, "KW"), 0) << errorNumbers();
  ASSERT_EQ(package->grantPrivileges("PUBLIC", "KW"), 0) << errorNumbers();
  std::vector<std::string> texts;
  for (const Chain& c : chains())
    if (c.command() == kEXCSQLIMM) {
      const drdapeer::ParsedObject s = c.object(1);
      texts.push_back(s.data);
    }
  ASSERT_EQ(texts.size(), 10u);
  EXPECT_NE(texts[0].find("GRANT EXECUTE ON PACKAGE NULLID.KWOS510A TO PUBLIC"), std::string::npos);
  EXPECT_NE(texts[9].find("GRANT EXECUTE ON PACKAGE NULLID.KWON510B TO PUBLIC"), std::string::npos);
}

// Names that would change the statement are refused before it is sent.
TEST_F(PackageTest, GrantRefusesNamesThatAreNotIdentifiers) {
  useModuleCatalogue("db2driver", DB2_FRAGMENTS);
  start(drdapeer::kDb2LUW);
  ASSERT_EQ(package->create(1, "NULLID", nullptr, nullptr, "01", 1, "KW"), 0) << errorNumbers();
  for (const char* grantee : {"PUBLIC, BOB", "X WITH GRANT OPTION", "", "A\"B", "1ABC"}) {
    errors().clear();
    EXPECT_EQ(package->grantPrivileges(grantee, "KW"), 1) << grantee;
    ASSERT_EQ(errors().getCount(), 1u) << grantee;
    EXPECT_NE(text(0).find("GrantAuthid"), std::string::npos) << text(0);
  }
  EXPECT_EQ(count(kEXCSQLIMM), 0u);
  EXPECT_TRUE(DB2Package::isOrdinaryIdentifier("USER_1"));
  EXPECT_TRUE(DB2Package::isOrdinaryIdentifier("PUBLIC"));
  EXPECT_TRUE(DB2Package::isOrdinaryIdentifier("$SYS#1@"));
}

TEST_F(PackageTest, GrantRefusesACollectionThatIsNotAnIdentifier) {
  start(drdapeer::kDb2LUW);
  ASSERT_EQ(package->create(1, "A.B", nullptr, nullptr, "01", 1, "KW"), 0) << errorNumbers();
  EXPECT_EQ(package->grantPrivileges("PUBLIC", "KW"), 1);
  EXPECT_EQ(count(kEXCSQLIMM), 0u);
}

// A missing package on z/OS (SQLCODE -805): doesPackageExist gives 0; the
// collection goes into its literal with its quotes doubled.
TEST_F(PackageTest, MissingPackageOnZosIsReported) {
  start(drdapeer::kDb2zOS);
  DrdaCommunication* c = package->pkgCommunication;
  for (auto [field, value] : {std::pair<char**, const char*>{&c->packageName, "KWOS510"},
                              {&c->packageCollection, "O'X"}}) {
    *field = static_cast<char*>(ramMalloc(strlen(value) + 1));
    memcpy(*field, value, strlen(value) + 1);
  }
  server.failOn = kPRPSQLSTT;
  server.failAt = 1;
  server.failCode = -805;
  uint16_t sections = 7;
  EXPECT_EQ(package->doesPackageExist(&sections), 0);
  EXPECT_EQ(sections, 0);
  // Its diagnostics stay on its own list.
  EXPECT_EQ(errors().getCount(), 0u) << errorNumbers();
  std::vector<Chain> all = chains();
  ASSERT_GE(all.size(), 1u);
  ASSERT_EQ(all[0].command(), kPRPSQLSTT);
  const std::string sql = all[0].object(1).data;
  EXPECT_NE(sql.find("SELECT COUNT(*)-1 FROM SYSIBM.SYSPACKSTMT WHERE NAME = 'KWOS510A' AND COLLID = 'O''X' AND "
                     "LOCATION = ''"),
            std::string::npos)
      << sql;
}

// Another failure leaves the package taken as present.
TEST_F(PackageTest, FailedCheckWithoutMinus805AssumesThePackage) {
  start(drdapeer::kDb2zOS);
  server.failOn = kPRPSQLSTT;
  server.failAt = 1;
  server.failCode = -551;
  uint16_t sections = 7;
  EXPECT_EQ(package->doesPackageExist(&sections), 1);
  EXPECT_EQ(sections, 0);
}

TEST_F(PackageTest, ErrorMessageJoinsTheListAndEmptiesIt) {
  addError(uint16_t{60}, reinterpret_cast<const unsigned char*>("first"));
  addError(uint16_t{60}, reinterpret_cast<const unsigned char*>("second"));
  addError(uint16_t{60}, reinterpret_cast<const unsigned char*>("third"));
  const std::string joined = DB2Package::getErrorMsg();
  EXPECT_EQ(std::count(joined.begin(), joined.end(), '\n'), 2) << joined;
  EXPECT_NE(joined.find("first"), std::string::npos);
  EXPECT_NE(joined.find("third"), std::string::npos);
  EXPECT_EQ(errors().getCount(), 0u);
}

}  // namespace

namespace {

// The connection's packages made on connect: at SQLAM 6 on a new logon,
// then a logon again, the grant, warning 8340. Asked for by CreatePackages
// "1" (no check is sent, the data source then holds "0") or by a check
// the server answers with SQLCODE -805 (the data source is left alone).
struct CreateCase {
  const char* name;
  const char* keys;
  bool checkSent;
  const char* keyAfter;
};

void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.name; }
class CreateOnConnectTest : public PackageTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateOnConnectTest, BindsAndWarns) {
  const CreateCase& c = GetParam();
  useModuleCatalogue("db2driver", DB2_FRAGMENTS);
  logonpeer::Server s;
  s.profile = drdapeer::kDb2LUW;
  logonpeer::Server s6 = s;
  s6.sqlam = 6;
  server.big = false;
  auto logon = [](const logonpeer::Server& v, bool again) {
    std::vector<Peer::Step> steps = logonpeer::exchanges(v);
    steps[0].acceptAgain = again;
    return steps;
  };
  auto answered = [this](unsigned sqlam, int n) {
    std::vector<Peer::Step> steps;
    for (int i = 0; i < n; i++)
      steps.push_back(Peer::respondTo({}, [this, sqlam](const std::vector<drdapeer::ParsedDss>& r) {
        server.sqlam = sqlam;
        return server.answer(r);
      }));
    return steps;
  };
  std::vector<Peer::Step> script = logon(s, false);
  if (c.checkSent) {
    server.failOn = kPRPSQLSTT;
    server.failAt = 1;
    server.failCode = -805;
    script.push_back(answered(7, 1)[0]);
  }
  for (auto part : {logon(s6, true), answered(6, 40), logon(s, true), answered(7, 10)})
    script.insert(script.end(), part.begin(), part.end());
  peer = new Peer(script);
  ASSERT_TRUE(peer->ok());
  std::ofstream(home() + "/.odbc.ini") << "[pkgdsn]\nDriver=x\nIpAddress=127.0.0.1\nTcpPort=" << logonpeer::port(*peer)
                                       << "\nDatabase=S1\nDynamicSections=1\n" << c.keys;
  SQLWCHAR out[1024];
  SQLSMALLINT outLength = 0;
  std::u16string in = u16("DSN=pkgdsn;UID=u;PWD=p");
  EXPECT_EQ(conn->SQLDriverConnectW(nullptr, reinterpret_cast<const SQLWCHAR*>(in.c_str()), SQL_NTS, out, 1024,
                                    &outLength, SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS_WITH_INFO)
      << errorNumbers();
  EXPECT_TRUE(peer->finish()) << peer->error();
  bool created = false;
  for (ZUSIZE_T i = 0; i < conn->errorList.getCount(); i++)
    created |= narrow(conn->errorList.errorAt(i)->getErrorTextW()).find("created") != std::string::npos;
  EXPECT_TRUE(created) << errorNumbers();
  // The check's -805 stays off the connection's list.
  EXPECT_EQ(conn->errorList.getCount(), 1u) << errorNumbers();
  std::vector<std::vector<drdapeer::ParsedDss>> all = peer->requests();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(Chain{all[2]}.command() == kPRPSQLSTT, c.checkSent);
  EXPECT_EQ(count(kBGNBND), 10u);
  char value[16] = {};
  zuGetPrivateProfileString("pkgdsn", "CreatePackages", "", value, sizeof value, ".odbc.ini");
  EXPECT_STREQ(value, c.keyAfter);
  if (conn->connectFlags & BASE_CONNECTED) conn->SQLDisconnect();
}

INSTANTIATE_TEST_SUITE_P(Table, CreateOnConnectTest,
                         ::testing::Values(CreateCase{"CreatePackagesKey", "CreatePackages=1\n", false, "0"},
                                           CreateCase{"MissingPackage", "", true, ""}),
                         [](const ::testing::TestParamInfo<CreateCase>& i) { return std::string(i.param.name); });

// The check on connect against a z/OS server: a count the server reports
// fills the section pool (8364 when DynamicSections asked for another);
// with ValidatePackage "0" and sections to hand nothing is asked.
struct CheckCase {
  const char* name;
  const char* keys;
  int32_t reported;  // -1: no check expected; -551: refused
  size_t pool;
  bool warned;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }
class PackageCheckTest : public PackageTest, public ::testing::WithParamInterface<CheckCase> {};

// SQLDARD, OPNQRYRM, QRYDSC and QRYDTA of one INTEGER row, big-endian.
Bytes countReply(const std::vector<drdapeer::ParsedDss>& request, int32_t count) {
  std::vector<uint16_t> correlations;
  for (const drdapeer::ParsedDss& d : request)
    if (d.type == 1) correlations.push_back(d.correlation);
  drdatest::SqldaItem item;
  item.type = 496;
  item.name = "N";
  drdapeer::Dss described, opened, rows;
  described.type = 3;
  described.correlation = correlations.front();
  described.payload = drdapeer::object(0x2411, drdatest::sqldard(7, {item}));
  opened.correlation = rows.correlation = correlations.back();
  opened.flags = 0x10;
  opened.payload = drdapeer::object(0x2205, drdapeer::object(0x1149, drdapeer::u16(0)) +
                                                drdapeer::object(0x2102, drdapeer::u16(0x2417)) +
                                                drdapeer::object(0x215B, Bytes(8, '\x05')));
  rows.type = 3;
  const Bytes end = Bytes(1, '\0') + drdapeer::u32(100) + drdapeer::ebcdic("02000SQLRI01F") + "\xff\xff";
  rows.payload = drdapeer::object(0x241A, drdapeer::hex("06 76 d0 02 00 04 0971e0540001d00001 0671f0e00000")) +
                 drdapeer::object(0x241B, Bytes("\xff\x00", 2) + drdapeer::u32(static_cast<uint32_t>(count)) + end +
                                              "\xff");
  return drdapeer::chain({described, opened, rows});
}

TEST_P(PackageCheckTest, ReportedCountFillsThePool) {
  const CheckCase& c = GetParam();
  useModuleCatalogue("db2driver", DB2_FRAGMENTS);
  logonpeer::Server s;
  s.profile = drdapeer::kDb2zOS;
  server.big = true;
  std::vector<Peer::Step> script = logonpeer::exchanges(s);
  if (c.reported == -551) {
    script.push_back(logonpeer::packageCheck(s));
  } else if (c.reported >= 0) {
    const int32_t n = c.reported;
    script.push_back(Peer::respondTo({kPRPSQLSTT, kSQLSTT, 0x200C},
                                     [n](const std::vector<drdapeer::ParsedDss>& r) { return countReply(r, n); }));
    // The unit of work the check opened ends with a rollback.
    script.push_back(Peer::respondTo({0x200F}, [this](const std::vector<drdapeer::ParsedDss>& r) { return server.answer(r); }));
  }
  peer = new Peer(script);
  ASSERT_TRUE(peer->ok());
  ASSERT_EQ(driverConnect("DRIVER={DB2};IP=127.0.0.1;PORT=" + logonpeer::port(*peer) + ";LOC=S1;UID=u;PWD=p;" + c.keys),
            c.warned ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS)
      << errorNumbers();
  EXPECT_TRUE(peer->finish()) << peer->error();
  EXPECT_EQ(peer->requests().size(), script.size());
  EXPECT_EQ(conn->comm.freeSections.size(), c.pool);
  if (!conn->comm.freeSections.empty()) { EXPECT_EQ(conn->comm.freeSections.back(), 1u); }
  if (c.warned) {
    ASSERT_EQ(conn->errorList.getCount(), 1u) << errorNumbers();
    EXPECT_EQ(narrow(conn->errorList.errorAt(0)->getErrorTextW()),
              "The server's package has 7 sections, not the 5 that DynamicSections asks for: the server's count is "
              "used.");
  }
  conn->SQLDisconnect();
}

INSTANTIATE_TEST_SUITE_P(
    Table, PackageCheckTest,
    ::testing::Values(CheckCase{"CountAsAsked", "DS=5", 5, 5, false}, CheckCase{"CountDiffers", "DS=5", 7, 7, true},
                      CheckCase{"NoSectionsAsksAnyway", "DS=0;VP=0", 3, 3, false},
                      CheckCase{"ValidateOffAsksNothing", "DS=5;VP=0", -1, 5, false},
                      CheckCase{"RefusedCheckKeepsThePool", "DS=5", -551, 5, false}),
    [](const ::testing::TestParamInfo<CheckCase>& i) { return std::string(i.param.name); });

}  // namespace
