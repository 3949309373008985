// The DB2 keys of a connect, one table of connection strings and what each
// leaves in the connection.
#include <fstream>
#include <functional>

#include "db2test.h"
#include "drdalogin.h"

namespace {

// One row of the table. An empty errors string means nothing was recorded, and result and errors
// are independent: DS=70000 returns 0 and still leaves 8367 behind.
struct KeyCase {
  const char* name;
  const char* connectionString;
  const char* userId;       // the connection's user ID before the keys; null: none
  int result;               // connectInit
  const char* errors;       // errorNumbers() afterwards
  // Left null in the rows where the refusal itself is the whole expectation; the test then looks
  // only at result and errors.
  std::function<void(DB2Connection*)> check;
};

// Building a std::string from a null pointer is undefined, so a name that was not set becomes the
// text "<null>" and shows up as an ordinary mismatch.
std::string s(const char* t) { return t ? t : "<null>"; }

class KeysTest : public DB2Test, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeysTest, ReadsTheKey) {
  const KeyCase& k = GetParam();
  if (k.userId) {
    // The user ID has to be in place before init, because the keys are read there and the
    // collection is derived from it. A failure here ends the row, as its expectations would mean
    // nothing.
    ASSERT_EQ(conn->setUserID(reinterpret_cast<const unsigned char*>(k.userId)), 0);
  }
  // EXPECT rather than ASSERT, so that a wrong result is still followed by the error numbers that
  // explain it.
  EXPECT_EQ(init(k.connectionString), k.result);
  EXPECT_EQ(errorNumbers(), k.errors);
  if (k.check) k.check(conn);
}

// One character over the longest accepted collection, so that dropping a single character gives
// the boundary value.
const std::string kLong129(129, 'c');

// Each row's name becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores. In the package names the first two characters are the prefix and the
// fourth follows the isolation level: KWOS510 for DIL=3, KWOC510 for cursor stability or an empty
// value.
INSTANTIATE_TEST_SUITE_P(
    Table, KeysTest,
    ::testing::Values(
        KeyCase{"SerializableSuffix", "DIL=3 - SERIALIZABLE", nullptr, 0, "",
                [](DB2Connection* c) { EXPECT_EQ(s(c->comm.packageName), "KWOS510"); }},
        KeyCase{"CursorStabilityDefault", "DIL=CURSOR_STABILITY", nullptr, 0, "",
                [](DB2Connection* c) { EXPECT_EQ(s(c->comm.packageName), "KWOC510"); }},
        KeyCase{"EmptyIsolation", "DIL=", nullptr, 0, "",
                [](DB2Connection* c) { EXPECT_EQ(s(c->comm.packageName), "KWOC510"); }},
        KeyCase{"PrefixCutAndUpperCased", "PNP=abc;DIL=0", nullptr, 0, "",
                [](DB2Connection* c) {
                  // The prefix keeps two characters: "abc" is cut to "ab" and upper-cased to "AB".
                  EXPECT_EQ(s(c->packagePrefix), "AB");
                  // AB takes the place of KW, and DIL=0 puts U in the fourth position, which gives
                  // ABOU510.
                  EXPECT_EQ(s(c->comm.packageName), "ABOU510");
                }},
        KeyCase{"PrefixWithDashRefused", "PNP=a-", nullptr, 1, "8368", nullptr},
        KeyCase{"PrefixStartingWithDigitRefused", "PNP=1A", nullptr, 1, "8368", nullptr},
        KeyCase{"CatalogSchemaIdentifier", "CS=sys_2#@$", nullptr, 0, "",
                [](DB2Connection* c) { EXPECT_EQ(s(c->catalogSchema), "SYS_2#@$"); }},
        KeyCase{"CatalogSchemaWithBlankRefused", "CS=SYSIBM X", nullptr, 1, "8368", nullptr},
        KeyCase{"CatalogSchemaWithDotRefused", "CS=A.B", nullptr, 1, "8368", nullptr},
        KeyCase{"CatalogSchemaWithParenthesisRefused", "CS=A)--", nullptr, 1, "8368", nullptr},
        KeyCase{"CollectionIsTheUserId", "IP=h", "dbUser", 0, "",
                [](DB2Connection* c) {
                  // With no COL key the collection comes from the user ID, upper-cased: dbUser
                  // becomes DBUSER. The packages' own collection does not follow it and stays
                  // NULLID.
                  EXPECT_EQ(s(c->comm.collection), "DBUSER");
                  EXPECT_EQ(s(c->comm.packageCollection), "NULLID");
                }},
        KeyCase{"NoSections", "DS=0", nullptr, 0, "",
                [](DB2Connection* c) { EXPECT_TRUE(c->comm.freeSections.empty()); }},
        KeyCase{"NegativeSections", "DS=-5", nullptr, 0, "",
                [](DB2Connection* c) {
                  // A negative count gives 200 sections, neither the none of DS=0 nor the 100 of
                  // an absent key. The size is asserted first because front() and back() on an
                  // empty container are undefined.
                  ASSERT_EQ(c->comm.freeSections.size(), 200u);
                  // The list runs downwards, from 200 at the front to 1 at the back.
                  EXPECT_EQ(c->comm.freeSections.front(), 200u);
                  EXPECT_EQ(c->comm.freeSections.back(), 1u);
                }},
        KeyCase{"TooManySections", "DS=70000", nullptr, 0, "8367",
                [](DB2Connection* c) { EXPECT_EQ(c->comm.freeSections.size(), 65535u); }},
        KeyCase{"SecurityMechanismWhenNoAuthenticationMethod", "SM=2", nullptr, 0, "",
                [](DB2Connection* c) { EXPECT_EQ(c->comm.securityMechanism, DRDA_SECMEC_EUSRIDPWD); }},
        KeyCase{"AuthenticationMethodFirstCharacter", "AM=12;SM=2", nullptr, 0, "",
                [](DB2Connection* c) { EXPECT_EQ(c->comm.securityMechanism, DRDA_SECMEC_USRENCPWD); }},
        KeyCase{"KerberosMethod", "AM=4", nullptr, 0, "",
                [](DB2Connection* c) { EXPECT_EQ(c->comm.securityMechanism, DRDA_SECMEC_KERSEC); }},
        KeyCase{"DefaultMechanismSendsThePassword", "", nullptr, 0, "",
                [](DB2Connection* c) { EXPECT_EQ(c->comm.securityMechanism, DRDA_SECMEC_USRIDPWD); }},
        KeyCase{"XmlDescribeTypeRefused", "XDT=-1", nullptr, 1, "20160", nullptr},
        KeyCase{"OctetSizeCalculationOffByDefault", "", nullptr, 0, "",
                [](DB2Connection* c) { EXPECT_EQ(c->octetSizeCalculation, 0u); }},
        KeyCase{"OctetSizeCalculationIsANumber", "OSC=2", nullptr, 0, "",
                [](DB2Connection* c) { EXPECT_EQ(c->octetSizeCalculation, 2u); }},
        KeyCase{"OctetSizeCalculationLongName", "OctetSizeCalculation=1", nullptr, 0, "",
                [](DB2Connection* c) { EXPECT_EQ(c->octetSizeCalculation, 1u); }},
        KeyCase{"ProtocolVersionNamed", "PV=9", nullptr, 1, "8368", nullptr},
        KeyCase{"TcpIpLevelNamed", "TL=6", nullptr, 1, "8368", nullptr},
        KeyCase{"ProtocolVersionSix", "PV=6;TL=5", nullptr, 0, "",
                [](DB2Connection* c) {
                  // 6 and 5 are accepted here, while the rows above have PV=9 and TL=6 refused
                  // with 8368.
                  EXPECT_EQ(c->comm.protocolVersion, 6);
                  EXPECT_EQ(c->comm.tcpipLevel, 5);
                }},
        KeyCase{"BadNumber", "QBS=12x", nullptr, 1, "2702", nullptr},
        KeyCase{"NumberOutOfRange", "EBI=40000", nullptr, 1, "2701", nullptr},
        KeyCase{"LocationUpperCasedAndFlagged", "LOC=sample;DB=other", nullptr, 0, "",
                [](DB2Connection* c) {
                  // LOC wins over DB when both are given: the name is SAMPLE, not OTHER, and the
                  // flag stays 0.
                  EXPECT_EQ(s(c->comm.rdbName), "SAMPLE");
                  EXPECT_EQ(c->comm.databaseNameGiven, 0u);
                }},
        KeyCase{"DatabaseWhenNoLocation", "DB=testdb", nullptr, 0, "",
                [](DB2Connection* c) {
                  // Without LOC the DB value supplies the name, upper-cased in the same way, and
                  // the flag turns to 1 to record where it came from.
                  EXPECT_EQ(s(c->comm.rdbName), "TESTDB");
                  EXPECT_EQ(c->comm.databaseNameGiven, 1u);
                }},
        KeyCase{"CodePageOverrideUtf8", "CPO=106", nullptr, 0, "",
                [](DB2Connection* c) { EXPECT_EQ(c->comm.clientSbcsCcsid, 1208); }},
        KeyCase{"AppCodePage819", "DACP=819", nullptr, 0, "",
                [](DB2Connection* c) {
                  // One key sets two fields: appCodePage becomes 4, while clientCcsid keeps the
                  // 819 that was given.
                  EXPECT_EQ(c->appCodePage, 4);
                  EXPECT_EQ(c->clientCcsid, 819);
                }},
        KeyCase{"GssClientBareName", "GSSC=libgssapi_krb5.so.2", nullptr, 0, "",
                [](DB2Connection* c) { EXPECT_EQ(s(c->comm.gssLibraryName), "libgssapi_krb5.so.2"); }},
        KeyCase{"GssClientPathRefusedFromString", "GSSC=/tmp/evil.so", nullptr, 1, "8368", nullptr},
        KeyCase{"GssClientNative", "GSSC=native", nullptr, 0, "",
                [](DB2Connection* c) { EXPECT_EQ(c->comm.gssLibraryName, nullptr); }}),
    [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

// A collection of 129 characters (the table cannot hold a computed string).
TEST_F(DB2Test, CollectionOf129CharactersFails) {
  EXPECT_EQ(init("COL=" + kLong129), 1);
  EXPECT_EQ(errorNumbers(), "8366");
  EXPECT_EQ(state(0), "HY000");
  // The message has to state the limit, 128, and not just that the value is too long.
  EXPECT_NE(text(0).find("128"), std::string::npos) << text(0);
  errors().clear();
  // substr(1) drops one character and leaves exactly 128, so the limit itself is still accepted.
  EXPECT_EQ(init("COL=" + kLong129.substr(1)), 0);
}

// Database encryption with a client or Kerberos logon cannot be had.
TEST_F(DB2Test, DatabaseEncryptionRules) {
  // Set directly on the connection, not through a key, and still in force for both init calls
  // below; only AM changes between them.
  conn->encryptionMethod = 2;
  EXPECT_EQ(init("AM=4"), 1);
  EXPECT_EQ(errorNumbers(), "20159");
  errors().clear();
  EXPECT_EQ(init("AM=1"), 0);
  // With encryption on, AM=1 selects the mechanism that also covers the data, and dataEncryption
  // is switched on with it.
  EXPECT_EQ(conn->comm.securityMechanism, DRDA_SECMEC_EUSRIDDTA);
  EXPECT_EQ(conn->comm.dataEncryption, 1u);
}

// The refusals name what was refused.
TEST_F(DB2Test, RefusedValuesAreNamed) {
  EXPECT_EQ(init("XDT=-1"), 1);
  EXPECT_NE(text(0).find("-1"), std::string::npos) << text(0);
  // text(0) reads the first entry, so the XDT refusal must be cleared before the next message can
  // be looked at.
  errors().clear();
  EXPECT_EQ(init("PV=9"), 1);
  // The string used the short key PV, but the message gives the long name.
  EXPECT_NE(text(0).find("ProtocolVersion"), std::string::npos) << text(0);
  EXPECT_NE(text(0).find("9"), std::string::npos) << text(0);
}

// With DRIVER= the data source's section is not read: every key takes its default.
TEST_F(DB2Test, DriverKeyReadsNoDataSource) {
  // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
  // closed before init can read it.
  std::ofstream(home() + "/.odbc.ini") << "[db2dsn]\nDriver=x\nQueryBlockSize=1000\nDynamicSections=5\n"
                                          "PackageNamePrefix=ZZ\n";
  // The data source name is present for both init calls, which leaves DRIVER= as the only reason
  // for the section to be passed over.
  conn->dataSourceName.initialize(reinterpret_cast<const unsigned short*>(u"db2dsn"));
  EXPECT_EQ(init("DRIVER={DB2}"), 0);
  // These defaults all differ from the section's 1000, 5 and ZZ, so a section read by mistake
  // would show.
  EXPECT_EQ(conn->comm.queryBlockSize, 32768u);
  EXPECT_EQ(conn->comm.freeSections.size(), 100u);
  EXPECT_EQ(s(conn->comm.packageName), "KWOC510");
  // Without it, the data source's values count.
  EXPECT_EQ(init("UID=x"), 0);
  EXPECT_EQ(conn->comm.queryBlockSize, 1000u);
  // The second init on the same connection replaces the section list: 5 entries, not 5 added to
  // the earlier 100.
  EXPECT_EQ(conn->comm.freeSections.size(), 5u);
  EXPECT_EQ(s(conn->comm.packageName), "ZZOC510");
}

}  // namespace
