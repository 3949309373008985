// The current schema a logon sets, by the server the scripted peer plays:
// an iSeries before release 20 gets no statement, later ones get the
// collection as a quoted literal.
#include <string>
#include <vector>

#include "db2test.h"
#include "drdalogin.h"
#include "drdapeer.h"
#include "logonpeer.h"

namespace {

using drdapeer::Bytes;
using drdapeer::Peer;

const uint16_t kEXCSAT = 0x1041, kACCSEC = 0x106D, kSECCHK = 0x106E, kACCRDB = 0x2001;
const uint16_t kEXCSQLIMM = 0x200A, kSQLSTT = 0x2414, kRDBCMM = 0x200E;

// iSeries servers by product ID: version 5 release 1 and 2, version 6
// release 1.
const drdapeer::Profile kV5R1 = {"QAS", "QSQ05010", "QTDSQL400"};
const drdapeer::Profile kV5R2 = {"QAS", "QSQ05020", "QTDSQL400"};
const drdapeer::Profile kV6R1 = {"QAS", "QSQ06010", "QTDSQL400"};

Bytes reply(const std::vector<Bytes>& payloads) {
  std::vector<drdapeer::Dss> dsss(payloads.size());
  for (size_t i = 0; i < payloads.size(); i++) dsss[i].payload = payloads[i];
  return drdapeer::chain(dsss);
}

struct SchemaCase {
  const char* name;
  const drdapeer::Profile* profile;
  const char* keys;  // after the address
  int16_t serverClass;
  const char* statement;
};
void PrintTo(const SchemaCase& c, std::ostream* os) { *os << c.name; }

class SchemaTest : public DB2Test, public ::testing::WithParamInterface<SchemaCase> {
 protected:
  void TearDown() override {
    if (conn && (conn->connectFlags & BASE_CONNECTED)) conn->SQLDisconnect();
    DB2Test::TearDown();
  }
};

TEST_P(SchemaTest, StatementByServer) {
  const SchemaCase& c = GetParam();
  std::vector<Peer::Step> script{
      Peer::step({kEXCSAT, kACCSEC, kSECCHK},
                 reply({drdapeer::excsatrd(*c.profile), drdapeer::accsecrd(3), drdapeer::secchkrm(0)})),
      Peer::step({kACCRDB}, reply({drdapeer::accrdbrm(*c.profile)})), logonpeer::packageCheck(*c.profile)};
  // The SET goes as an immediate execution with the commit chained.
  const Bytes done = drdapeer::object(0x2408, "\xff");
  if (*c.statement) script.push_back(Peer::step({kEXCSQLIMM, kSQLSTT, kRDBCMM}, reply({done, done})));
  Peer peer(script);
  ASSERT_TRUE(peer.ok());
  const std::string address = peer.address();
  const std::string cs = "DRIVER={DB2};IP=127.0.0.1;PORT=" + address.substr(address.find(',') + 1) + ";" + c.keys;
  std::u16string in = u16(cs.c_str());
  SQLWCHAR out[1024];
  SQLSMALLINT outLength = 0;
  ASSERT_EQ(conn->SQLDriverConnectW(nullptr, reinterpret_cast<const SQLWCHAR*>(in.c_str()), SQL_NTS, out, 1024,
                                    &outLength, SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS)
      << errorNumbers();
  EXPECT_EQ(conn->comm.serverClass, c.serverClass);
  EXPECT_EQ(conn->lastSchemaStatement, c.statement);
  conn->SQLDisconnect();
  ASSERT_TRUE(peer.finish()) << peer.error();
  if (*c.statement) {
    std::vector<std::vector<drdapeer::ParsedDss>> requests = peer.requests();
    // The logon's two chains, the package check, the SET.
    ASSERT_EQ(requests.size(), 4u);
    std::vector<drdapeer::ParsedObject> objects;
    std::string why;
    ASSERT_TRUE(drdapeer::parseObjects(requests[3][1].payload, &objects, &why)) << why;
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_NE(objects[0].data.find(c.statement), std::string::npos) << drdapeer::toHex(objects[0].data);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SchemaTest,
    ::testing::Values(
        SchemaCase{"V5R1", &kV5R1, "LOC=S1;COL=lib1;UID=u;PWD=p", DRDA_CLASS_ISERIES, ""},
        // The database-name form would send SET CURRENT SCHEMA, but there is
        // no schema to send without an alternate ID.
        SchemaCase{"V5R1Database", &kV5R1, "DB=S1;COL=lib1;UID=u;PWD=p", DRDA_CLASS_ISERIES, ""},
        SchemaCase{"V5R2", &kV5R2, "LOC=S1;COL=lib1;UID=u;PWD=p", DRDA_CLASS_ISERIES, "SET CURRENT SCHEMA 'LIB1'"},
        SchemaCase{"V6R1", &kV6R1, "LOC=S1;COL=lib1;UID=u;PWD=p", DRDA_CLASS_ISERIES, "SET CURRENT SCHEMA 'LIB1'"},
        // No collection: the upper-cased user ID.
        SchemaCase{"V5R2UserId", &kV5R2, "LOC=S1;UID=joe;PWD=p", DRDA_CLASS_ISERIES, "SET CURRENT SCHEMA 'JOE'"},
        SchemaCase{"V5R2Quote", &kV5R2, "LOC=S1;COL=o'lib;UID=u;PWD=p", DRDA_CLASS_ISERIES,
                   "SET CURRENT SCHEMA 'O''LIB'"},
        // An alternate ID wins over the collection; V5R1 still sends nothing.
        SchemaCase{"V5R2AlternateId", &kV5R2, "LOC=S1;COL=lib1;AID=other;UID=u;PWD=p", DRDA_CLASS_ISERIES,
                   "SET CURRENT SCHEMA 'OTHER'"},
        SchemaCase{"V5R1AlternateId", &kV5R1, "LOC=S1;COL=lib1;AID=other;UID=u;PWD=p", DRDA_CLASS_ISERIES, ""},
        SchemaCase{"LuwCollection", &drdapeer::kDb2LUW, "LOC=S1;COL=lib1;UID=u;PWD=p", DRDA_CLASS_LINUX, ""}),
    [](const ::testing::TestParamInfo<SchemaCase>& info) { return std::string(info.param.name); });

}  // namespace
