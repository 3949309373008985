// Connection keywords: parsing connection strings, writing them back, and
// completing them from a data source of a private .odbc.ini.
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "tdsfailover.h"
#include "tdskeywords.h"
#include "tdstest.h"

using namespace tdsw;

namespace {

const uint16_t* u16(const char16_t* text) { return reinterpret_cast<const uint16_t*>(text); }
std::u16string text(const AttributeEntry& e) { return std::u16string(reinterpret_cast<const char16_t*>(e.text)); }

class KeywordsTest : public TdsTest {
 protected:
  void SetUp() override {
    TdsTest::SetUp();
    attributes.reset(new ConnectAttributes());
    attributes->head.kind = kConnectAttributes;
    attributes->connection = conn;
  }
  int parse(const std::u16string& s, uint32_t mask = kDriverConnectMask, uint32_t high = kDriverConnectMaskHigh) {
    return ParseAttrStr(u16(s.c_str()), static_cast<int>(s.size()), attributes->entries, mask, high);
  }
  void dataSource(const std::string& name, const std::string& lines) {
    std::ofstream(home() + "/.odbc.ini", std::ios::app) << "[" << name << "]\n" << lines;
  }
  std::u16string output(int bufferMax = 512, int* cut = nullptr) {
    std::u16string buffer(bufferMax, u'#');
    int length = 0;
    int result = OutputConnString(conn, attributes->entries, 0, kKeywordEntries - 1,
                                  reinterpret_cast<uint16_t*>(&buffer[0]), bufferMax, &length, 0);
    if (cut) *cut = result;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(static_cast<size_t>(length), std::u16string(buffer.c_str()).size());
    return std::u16string(buffer.c_str());
  }
  AttributeEntry& entry(int id) { return attributes->entries[id]; }
  std::unique_ptr<ConnectAttributes> attributes;
};

struct ParseCase {
  const char* name;
  std::u16string input;
  int result;
  std::map<int, std::u16string> values;  // absent entries: u"-"
};

class ParseTest : public KeywordsTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ParseTest, StoresWhatItUnderstands) {
  const ParseCase& c = GetParam();
  EXPECT_EQ(parse(c.input), c.result);
  for (const auto& [id, value] : c.values) {
    if (value == u"-") {
      EXPECT_FALSE(entry(id).flags & kEntryPresent) << id;
    } else {
      EXPECT_TRUE(entry(id).flags & kEntryPresent) << id;
      EXPECT_EQ(text(entry(id)), value) << id;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTest,
    ::testing::Values(
        ParseCase{"FirstDsnWins", u"DSN=a;DSN=b", 1, {{kKeyDSN, u"a"}}},
        ParseCase{"DriverExcludesALaterDsn", u"DRIVER={x};DSN=a", 1, {{kKeyDriver, u"x"}, {kKeyDSN, u"-"}}},
        ParseCase{"DsnExcludesALaterDriver", u"dsn=a;Driver=x", 1, {{kKeyDSN, u"a"}, {kKeyDriver, u"-"}}},
        ParseCase{"BracesKeepSeparators", u"PWD={a;b};UID=u", 1, {{kKeyPWD, u"a;b"}, {kKeyUID, u"u"}}},
        ParseCase{"AliasAndSpaces", u"  Addr=h,1433; ;RCCE=2;", 1,
                  {{kKeyAddress, u"h,1433"}, {kKeyReportCodePageConversionErrors, u"2"}}},
        ParseCase{"LongKeywordIsUnknown", u"ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDE=1;UID=u", 0,
                  {{kKeyUID, u"u"}}},
        ParseCase{"ServerIsRefusedInAConnectionString", u"Server=h;UID=u", 0, {{kKeyServer, u"-"}, {kKeyUID, u"u"}}},
        ParseCase{"UnclosedBraceIsASyntaxError", u"PWD={a;UID=u", 0, {{kKeyPWD, u"-"}, {kKeyUID, u"-"}}},
        ParseCase{"TextAfterBracesIsASyntaxError", u"PWD={a}b;UID=u", 0, {{kKeyUID, u"-"}}},
        ParseCase{"KeyWithoutValueAtTheEnd", u"UID=u;PWD", 0, {{kKeyUID, u"u"}, {kKeyPWD, u"-"}}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST_F(KeywordsTest, ItemListOfSeparateStrings) {
  const char16_t list[] = u"UID=u\0PWD=a;b\0\0";
  EXPECT_EQ(ParseAttrStr(u16(list), -1, attributes->entries, kDriverConnectMask, kDriverConnectMaskHigh), 1);
  EXPECT_EQ(text(entry(kKeyUID)), u"u");
  EXPECT_EQ(text(entry(kKeyPWD)), u"a;b");
}

TEST_F(KeywordsTest, OutputBracesAValueWithASeparatorAndReadsBackTheSame) {
  ASSERT_EQ(parse(u"PWD={a;b};UID=u;Database={{x}"), 1);
  std::u16string out = output();
  EXPECT_EQ(out, u"UID=u;PWD={a;b};Database={{x}");
  ConnectAttributes again{};
  ASSERT_EQ(ParseAttrStr(u16(out.c_str()), static_cast<int>(out.size()), again.entries, kDriverConnectMask,
                         kDriverConnectMaskHigh),
            1);
  EXPECT_EQ(text(again.entries[kKeyPWD]), u"a;b");
  EXPECT_EQ(text(again.entries[kKeyDatabase]), u"{x");
}

TEST_F(KeywordsTest, CutOutputReportsTheFullLengthAndWarns) {
  ASSERT_EQ(parse(u"UID=user;PWD=secret"), 1);
  std::u16string buffer(8, u'#');
  int length = 0;
  EXPECT_EQ(OutputConnString(conn, attributes->entries, 0, kKeywordEntries - 1,
                             reinterpret_cast<uint16_t*>(&buffer[0]), 8, &length, 0),
            1);
  EXPECT_EQ(length, 19);
  EXPECT_EQ(std::u16string(buffer.c_str()), u"UID=use");
  EXPECT_EQ(messages(conn), "20410");
}

TEST_F(KeywordsTest, CheckBoxes) {
  AttributeEntry e{};
  e.text[0] = '1';
  e.flags = kEntryPresent | kEntryDefault;
  ConvertCheckBoxField(&e);
  EXPECT_EQ(text(e), u"Yes");
  EXPECT_FALSE(e.flags & kEntryDefault);
  e.text[0] = '0';
  e.text[1] = 0;
  ConvertCheckBoxField(&e);
  EXPECT_EQ(text(e), u"No");
  EXPECT_TRUE(e.flags & kEntryDefault);
}

TEST_F(KeywordsTest, DataSourceFillsWhatTheStringLeftOpen) {
  dataSource("a", "Database=sales\nServerIPAddress=h\nServerPortNumber=1433\nReportCodePageConversionErrors=2\nQuotedId=yes\n"
                  "Language=(default)\nUxDebugging=3\n");
  dataSource("b", "Database=other\n");
  ASSERT_EQ(parse(u"DSN=a;DSN=b;UID=u"), 1);
  FillAttrStr(conn, attributes.get(), nullptr, u16(u"DSN=a;DSN=b;UID=u"), -3);
  EXPECT_EQ(text(entry(kKeyDatabase)), u"sales");
  EXPECT_EQ(text(entry(kKeyAddress)), u"h,1433");
  EXPECT_EQ(text(entry(kKeyUID)), u"u");
  EXPECT_EQ(conn->reportConversionErrors, 2u);
  EXPECT_EQ(conn->enableSqlWchar, 1u);
  EXPECT_EQ(conn->uxDebugging, 3u);
  // Values equal to their defaults stay out of the output.
  EXPECT_TRUE(entry(kKeyLanguage).flags & kEntryDefault);
  EXPECT_TRUE(entry(kKeyQuotedId).flags & kEntryDefault);
  std::u16string out = output();
  EXPECT_EQ(out.find(u"Language"), std::u16string::npos);
  EXPECT_NE(out.find(u"Address=h,1433"), std::u16string::npos);
}

TEST_F(KeywordsTest, DebugTracesStayWithTheirConnection) {
  dataSource("a", "UxDebugging=1\n");
  ASSERT_EQ(parse(u"DSN=a"), 1);
  FillAttrStr(conn, attributes.get(), nullptr, u16(u"DSN=a"), -3);
  SQLHDBC other = nullptr;
  ASSERT_EQ(tdsw::SQLAllocConnect(env, &other), SQL_SUCCESS);
  EXPECT_EQ(conn->uxDebugging, 1u);
  EXPECT_EQ(static_cast<ConnectionRecord*>(other)->uxDebugging, 0u);
  tdsw::SQLFreeConnect(other);
}

struct QuotedCase {
  const char* value;
  bool setByApplication;
  SQLULEN expected;
};

class QuotedIdTest : public KeywordsTest, public ::testing::WithParamInterface<QuotedCase> {};

TEST_P(QuotedIdTest, FollowsTheDataSourceUnlessTheApplicationSetIt) {
  dataSource("a", std::string("QuotedId=") + GetParam().value + "\nAnsiNPW=No\n");
  conn->attributes[kSlotQuotedIdentifiers] = 1;
  if (GetParam().setByApplication) conn->attributeSetMask |= uint64_t{1} << kSlotQuotedIdentifiers;
  ASSERT_EQ(parse(u"DSN=a"), 1);
  FillAttrStr(conn, attributes.get(), nullptr, u16(u"DSN=a"), -3);
  EXPECT_EQ(conn->attributes[kSlotQuotedIdentifiers], GetParam().expected);
  EXPECT_EQ(conn->attributes[kSlotAnsiNullsPaddingWarnings], 0u);
}

INSTANTIATE_TEST_SUITE_P(Values, QuotedIdTest,
                         ::testing::Values(QuotedCase{"No", false, 0}, QuotedCase{"No", true, 1},
                                           QuotedCase{"YES", false, 1}));

TEST_F(KeywordsTest, AddressWithoutPortOrGivenStaysAsItIs) {
  dataSource("a", "ServerIPAddress=h\n");
  ASSERT_EQ(parse(u"DSN=a"), 1);
  FillAttrStr(conn, attributes.get(), nullptr, u16(u"DSN=a"), -3);
  EXPECT_EQ(text(entry(kKeyAddress)), u"h");
  ConnectAttributes given{};
  ASSERT_EQ(ParseAttrStr(u16(u"DSN=a;Address=inst"), -3, given.entries, kDriverConnectMask, kDriverConnectMaskHigh),
            1);
  FillAttrStr(conn, &given, nullptr, u16(u"DSN=a;Address=inst"), -3);
  EXPECT_EQ(text(given.entries[kKeyAddress]), u"inst");
}

struct AddressCase {
  const char* name;
  const char* lines;       // the data source a
  std::u16string string;   // the connection string
  std::u16string address;  // the Address entry and the connection's networkAddress
  uint16_t source;         // a flag the entry must carry
};

class AddressTest : public KeywordsTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(AddressTest, ComesFromTheStringThenTheDataSourceThenItsParts) {
  const AddressCase& c = GetParam();
  dataSource("a", c.lines);
  ASSERT_EQ(parse(c.string), 1);
  FillAttrStr(conn, attributes.get(), nullptr, u16(c.string.c_str()), -3);
  EXPECT_EQ(text(entry(kKeyAddress)), c.address);
  EXPECT_TRUE(entry(kKeyAddress).flags & kEntryPresent);
  EXPECT_TRUE(entry(kKeyAddress).flags & c.source);
  EXPECT_FALSE(entry(kKeyAddress).flags & (kEntryDefault | kEntryFilled));
  FindServerAlias(conn, entry(kKeyDSN).text, entry(kKeyAddress).text);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(conn->networkAddress)), c.address);
  EXPECT_NE(output().find(u"Address=" + c.address), std::u16string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, AddressTest,
    ::testing::Values(
        AddressCase{"DataSourceAddress", "Address=127.0.0.1,1433\n", u"DSN=a", u"127.0.0.1,1433", kEntryFromDataSource},
        AddressCase{"DataSourceAddressBeforeItsParts", "ServerIPAddress=h\nServerPortNumber=1\nAddress=g,2\n", u"DSN=a",
                    u"g,2", kEntryFromDataSource},
        AddressCase{"PartsWithoutAddress", "ServerIPAddress=h\nServerPortNumber=1\n", u"DSN=a", u"h,1",
                    kEntryPresent},
        AddressCase{"StringBeforeTheDataSource", "Address=g,2\nServerIPAddress=h\nServerPortNumber=1\n",
                    u"DSN=a;Address=s,3", u"s,3", kEntryFromString},
        AddressCase{"StringWithoutDataSource", "", u"Driver=x;Addr=s,3", u"s,3", kEntryFromString}),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.name); });

TEST_F(KeywordsTest, ProfileStringsRoundTripThroughLatin1) {
  dataSource("a", "");
  ASSERT_EQ(DrvWriteWProfileString(conn, u16(u"a"), u16(u"Description"), u16(u"caf\u00e9")), 1);
  uint16_t buffer[32];
  EXPECT_EQ(DrvGetWProfileString(conn, u16(u"a"), u16(u"Description"), u16(u"x"), buffer, 32), 4);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), u"caf\u00e9");
  EXPECT_EQ(DrvGetWProfileString(conn, u16(u"a"), u16(u"Missing"), u16(u"dflt"), buffer, 32), 4);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), u"dflt");
}

TEST_F(KeywordsTest, ServerAliasFillsTheConnection) {
  FindServerAlias(conn, u16(u"srv"), u16(u"h,1433"));
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(conn->serverName)), u"srv");
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(conn->networkAddress)), u"h,1433");
}

}  // namespace

// The two switches as the setup dialog stores them ("YES"/"NO") or as
// numbers, read from a data source with the meaning the dialog showed; a
// LoadBalancing left out stays on.
TEST_F(KeywordsTest, SwitchesReadAsTheSetupDialogWritesThem) {
  const struct {
    const char* lines;
    int32_t loadBalancing;
    uint32_t snapshot;
  } cases[] = {
      {"LoadBalancing=NO\nSnapshotSerializable=NO\n", 0, 0},
      {"LoadBalancing=YES\nSnapshotSerializable=YES\n", 1, 1},
      {"LoadBalancing=no\nSnapshotSerializable=yes\n", 0, 1},
      {"LoadBalancing=0\nSnapshotSerializable=0\n", 0, 0},
      {"LoadBalancing=1\nSnapshotSerializable=1\n", 1, 1},
      {"LoadBalancing=\nSnapshotSerializable=\n", 1, 0},
      {"Database=x\n", 1, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    const std::string name = "s" + std::to_string(n++);
    dataSource(name, c.lines);
    attributes.reset(new ConnectAttributes());
    attributes->head.kind = kConnectAttributes;
    attributes->connection = conn;
    conn->snapshotSerializable = 7;
    const std::u16string in = u"DSN=" + std::u16string(name.begin(), name.end());
    ASSERT_EQ(parse(in), 1);
    FillAttrStr(conn, attributes.get(), nullptr, u16(in.c_str()), -3);
    EXPECT_EQ(conn->snapshotSerializable, c.snapshot);
    char list[kServerListBytes];
    int32_t count = -1, delay = -1, balancing = -1;
    ASSERT_EQ(processConnectionFailoverLoadBalancing(list, &count, &delay, &balancing, conn, attributes->entries), 0);
    EXPECT_EQ(balancing, c.loadBalancing);
  }
}
