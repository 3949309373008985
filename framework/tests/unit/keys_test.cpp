// Connection keys: which place a value comes from, the framework's keys read
// into the connection with their clamps, stored passwords, and the
// capability bits a new connection starts with.
#include <cstring>
#include <fstream>
#include <functional>

#include "basetest.h"
#include "scrambled.h"
#include "zuhex.h"
#include "zuscramble.h"

namespace {

// Bytes as the hex text a stored password holds after its 0xFF marker.
std::string hexOf(const std::string& bytes) {
  // Two upper-case digits for each byte, high half first: 0x93 gives '9' (0x93 >> 4) and then '3'
  // (0x93 & 15). The loop variable is unsigned because a negative char would index before the
  // digit table.
  std::string out;
  static const char kDigits[] = "0123456789ABCDEF";
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// What the reader makes of stored bytes: unscrambled as bytes (as the
// setup scrambled them), then widened.
std::string unscrambled(const std::string& bytes) {
  // Works on a copy, since decrypt changes the buffer in place and the caller's bytes are const.
  std::string clear = bytes;
  decrypt(reinterpret_cast<unsigned char*>(&clear[0]), clear.size(), 3, static_cast<const unsigned char*>(nullptr));
  std::string out;
  // Each byte is written as a decimal number and a comma, the format unitsOf gives for wide
  // strings, so the two can be compared directly. The unsigned type keeps a byte such as 0xee at
  // 238 instead of a negative number.
  for (unsigned char b : clear) out += std::to_string(b) + ",";
  return out;
}

// Goes by the stored length and not by a terminator, so a zero unit or a wrong length shows up in
// the comparison.
std::string unitsOf(const ZuStringW& s) {
  std::string out;
  for (ZUSIZE_T i = 0; i < s.length; i++) out += std::to_string(s.data[i]) + ",";
  return out;
}

// The expected units when a byte string is widened without unscrambling: each byte becomes one
// unit of the same value, so 0xff gives "255,".
std::string latin1Units(const std::string& bytes) {
  std::string out;
  for (unsigned char b : bytes) out += std::to_string(b) + ",";
  return out;
}

// Keeps an absent value apart from an empty one: "UID=;" must give "", while a key found nowhere
// gives "<null>".
std::string text(const ZuStringW& s) { return s.data ? narrow(s.data) : "<null>"; }

// Must hold no zero byte, because the conversion to std::string in hexOf and unscrambled stops at
// the first one.
const char kStoredBytes[] = "\x11\x93\x42\xee\x05\x7a";

// Fixture with a data source file and one connection. The [wdtest] section holds one scrambled
// password with its marker, one stored without it, and plain values; [badpw] holds a marked value
// that is not hexadecimal. Most tests call process() and then look at the connection's fields and
// the error list.
class KeysTest : public BaseTest {
 protected:
  void SetUp() override {
    BaseTest::SetUp();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the environment is made. A hex escape in C++ takes in every hex digit after it, which
    // is why the 0xFF marker ends its literal or is followed by a letter such as 'n'.
    std::ofstream(home() + "/.odbc.ini")
        << "[ODBC Data Sources]\nwdtest=WdTestDriver\n\n"
        << "[wdtest]\nDriver=WdTestDriver\nLogonID=dsnuser\nPassword=\xff" << hexOf(kStoredBytes)
        << "\nMAXROWSETSIZE=5\nTrustStorePassword=\xff" << hexOf(kStoredBytes)
        << "\nKeyStorePassword=" << hexOf(kStoredBytes) << "\n\n[badpw]\nDriver=WdTestDriver\nKeyPassword=\xffnothex\n";
    env_ = newEnv();
    conn_ = newConnection(env_, BASE_THREAD_PER_CONNECTION);
  }
  // The keys of a connection string over the data source dsn (none: no name).
  int process(const char* connectionString, const char* dsn = "wdtest") {
    // The text and the parser are members because tests go on using the parser after this method
    // has returned.
    text_ = u16(connectionString);
    ZuSubStringW source(W(text_), text_.size());
    parser_.reset(new ZuValueParserW(&source, ';', nullptr, 1));
    // -1 stands for a failure in the preparation, so it cannot be mistaken for the 0 or 1 that
    // processConnectionString gives in these tests.
    if (parser_->initialize()) return -1;
    // Clears the name left by an earlier call. With a null dsn the connection is then processed
    // with no name at all.
    conn_->dataSourceName.unInitialize();
    if (dsn) {
      std::u16string name = u16(dsn);
      ZuSubStringW view(W(name), name.size());
      if (conn_->validateDataSourceName(&view)) return -1;
    }
    return conn_->processConnectionString(W(text_), SQL_NTS, parser_.get(), 1);
  }

  BaseEnv* env_ = nullptr;
  TestConnection* conn_ = nullptr;
  std::u16string text_;
  std::unique_ptr<ZuValueParserW> parser_;
};

// One connection string and what must follow from it. Fields of different types are compared as
// text, so a single table can hold them all.
struct KeyCase {
  const char* name;
  const char* connectionString;
  // Added to the connection's bits before the string is processed.
  uint64_t capabilities;
  // Separate from the errors, because an error does not always fail the connect: an unparsable
  // SocketReceiveBufferSize posts 2702 and returns 0, while WORKAROUNDS=abc posts the same number
  // and returns 1.
  int rc;
  const char* errors;  // numbers on the list, in order
  std::function<std::string(BaseConnection*)> field;
  std::string expected;
};

// GoogleTest finds this by overload and prints the case name in a failure, in place of the raw
// bytes of the struct.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyTableTest : public KeysTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTableTest, ReadsTheKey) {
  const KeyCase& c = GetParam();
  conn_->capabilities |= c.capabilities;
  EXPECT_EQ(process(c.connectionString), c.rc);
  EXPECT_EQ(errorNumbers(), c.errors);
  // The field is checked after a failure too, so the failing cases also pin down what the
  // connection holds then.
  EXPECT_EQ(c.field(conn_), c.expected);
}

auto userId = [](BaseConnection* c) { return text(c->userId); };
auto password = [](BaseConnection* c) { return text(c->password); };

// The member pointer is captured by value, since the returned function runs long after this
// parameter is gone. Signed fields need the twin below, because pointers to members of different
// types do not convert.
std::function<std::string(BaseConnection*)> u32(uint32_t BaseConnection::*field) {
  return [field](BaseConnection* c) { return std::to_string(c->*field); };
}
std::function<std::string(BaseConnection*)> i32(int32_t BaseConnection::*field) {
  return [field](BaseConnection* c) { return std::to_string(c->*field); };
}

// A key in the string beats the section, so MAXROWSETSIZE=0 gives the default 10000 and not the
// section's 5; a DRIVER key shuts the section out altogether. Long data sizes are in kilobytes:
// 4194303 * 1024 = 4294966272 still fits 32 bits, and 4194304 * 1024 is one too many and becomes
// 4294967295. The highest EncryptionMethod is 1 without a capability, 2 with capEncryptMethod2 and
// 5 with capEncryptUpTo5, which decides when both are set. MS=0 before a failing key stays in
// effect.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyTableTest,
    ::testing::Values(
        KeyCase{"EmptyUidBeatsTheDsn", "UID=;", 0, 0, "", userId, ""},
        KeyCase{"DsnLogonIdWhenAbsent", "X=1", 0, 0, "", userId, "dsnuser"},
        KeyCase{"DriverKeepsTheSectionOut", "DRIVER={X}", 0, 0, "", userId, "<null>"},
        KeyCase{"DriverKeepsTheSectionOutOfEveryKey", "DRIVER={X}", 0, 0, "", u32(&BaseConnection::maxRowsetSize),
                "10000"},
        KeyCase{"SectionValueUsed", "X=1", 0, 0, "", u32(&BaseConnection::maxRowsetSize), "5"},
        KeyCase{"MaxRowsetSizeZero", "MAXROWSETSIZE=0", 0, 0, "", u32(&BaseConnection::maxRowsetSize), "10000"},
        KeyCase{"LongColBufferAtLeast80", "STATICCURSORLONGCOLBUFFLEN=10", 0, 0, "",
                u32(&BaseConnection::staticCursorLongColBuffLen), "80"},
        KeyCase{"LongDataKilobytes", "DLDBL=2", 0, 0, "", u32(&BaseConnection::defaultLongDataBuffLen), "2048"},
        KeyCase{"LongDataDefault", "X=1", 0, 0, "", u32(&BaseConnection::defaultLongDataBuffLen), "1048576"},
        // Kilobytes beyond 32 bits of bytes stay the largest size, never wrap.
        KeyCase{"LongDataDoesNotWrap", "DEFAULTLONGDATABUFFLEN=4194304", 0, 0, "",
                u32(&BaseConnection::defaultLongDataBuffLen), "4294967295"},
        KeyCase{"LongDataLargestExact", "DEFAULTLONGDATABUFFLEN=4194303", 0, 0, "",
                u32(&BaseConnection::defaultLongDataBuffLen), "4294966272"},
        KeyCase{"MaxReadSizeAtLeast8192", "SocketMaxReadSize=100", 0, 0, "", i32(&BaseConnection::socketMaxReadSize),
                "8192"},
        KeyCase{"SendBufferAtMost8M", "SSBS=99999999", 0, 0, "", i32(&BaseConnection::socketSendBufferSize),
                "8388608"},
        KeyCase{"ReceiveBufferUnparsableIsZero", "SocketReceiveBufferSize=x", 0, 0, "2702",
                i32(&BaseConnection::socketReceiveBufferSize), "0"},
        KeyCase{"WorkaroundsNotANumber", "WORKAROUNDS=abc", 0, 1, "2702", u32(&BaseConnection::workarounds), "0"},
        KeyCase{"KeysBeforeAFailureStay", "MS=0;WA2=abc", 0, 1, "2702",
                [](BaseConnection* c) { return std::to_string(c->connectFlags & BASE_MODIFY_SQL); }, "0"},
        KeyCase{"ThreadPerDriver", "THREADCAPABILITY=threadperdriver", 0, 0, "", i32(&BaseConnection::threadingModel),
                "2"},
        KeyCase{"OtherThreadingKeepsTheModel", "TCA=other", 0, 0, "", i32(&BaseConnection::threadingModel), "1"},
        KeyCase{"BracesRemovedForEveryKey", "TCA={threadsafe}", 0, 0, "", i32(&BaseConnection::threadingModel), "0"},
        KeyCase{"EncryptionBeyondTwo", "EncryptionMethod=3", 0, 1, "6121", u32(&BaseConnection::workarounds), "0"},
        KeyCase{"EncryptionBeyondTwoWithMethod2", "EM=3", capEncryptMethod2, 1, "6122",
                u32(&BaseConnection::workarounds), "0"},
        KeyCase{"EncryptionTwoNeedsMethod2", "EM=2", 0, 1, "6121", u32(&BaseConnection::workarounds), "0"},
        KeyCase{"EncryptionUpTo5", "EM=5", capEncryptUpTo5, 0, "",
                [](BaseConnection* c) { return std::to_string(c->encryptionMethod); }, "5"},
        KeyCase{"EncryptionBeyond5", "EM=6", capEncryptUpTo5 | capEncryptMethod2, 1, "6123",
                u32(&BaseConnection::workarounds), "0"},
        KeyCase{"BracedPasswordUndoubled", "PWD={a}}b}", 0, 0, "", password, "a}b"},
        KeyCase{"QuotedUserUnquoted", "UID='it''s'", 0, 0, "", userId, "it's"},
        KeyCase{"PasswordTakenAsStored", "X=1", 0, 0, "", [](BaseConnection* c) { return unitsOf(c->password); },
                latin1Units("\xff" + hexOf(kStoredBytes))},
        KeyCase{"ScrambledStoredPassword", "X=1", 0, 0, "",
                [](BaseConnection* c) { return unitsOf(c->tlsSettings.trustStorePassword); },
                unscrambled(kStoredBytes)},
        KeyCase{"WithoutTheMarkerLiteral", "X=1", 0, 0, "",
                [](BaseConnection* c) { return text(c->tlsSettings.keyStorePassword); }, hexOf(kStoredBytes)},
        KeyCase{"OneLeadingSpaceDropped", "TSP={  pw}", 0, 0, "",
                [](BaseConnection* c) { return text(c->tlsSettings.trustStorePassword); }, " pw"},
        KeyCase{"DriverFromTheDataSources", "X=1", 0, 0, "", [](BaseConnection* c) { return text(c->driverName); },
                "WdTestDriver"},
        KeyCase{"DriverBracedInTheString", "DRVR={My Driver}", 0, 0, "",
                [](BaseConnection* c) { return text(c->driverName); }, "My Driver"},
        KeyCase{"DriverUnbracedIgnored", "DRIVER=Plain", 0, 0, "",
                [](BaseConnection* c) { return text(c->driverName); }, "<null>"}),
    [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

// Where a value came from: string 0, section 1, driver's parser 4, default 2,
// absent 3.
class DriverParserConnection : public TestConnection {
 public:
  // The parser reads own_ through source_, so the text is a member declared first: it is built
  // before the other two and destroyed after them.
  explicit DriverParserConnection(BaseEnv* env) : TestConnection(env), own_(u"DPK=fromdriver") {
    source_.initialize(W(own_), own_.size());
    parser_.reset(new ZuValueParserW(&source_, ';', nullptr, 1));
    parser_->initialize();
    setCap(capUnicodeCompile, true);
  }
  int getDriverValueParserW(ZuValueParserW** out) override {
    *out = parser_.get();
    // The connection keeps ownership of the parser, so whoever receives the pointer must not
    // delete it.
    return 0;
  }

 private:
  std::u16string own_;
  ZuSubStringW source_;
  std::unique_ptr<ZuValueParserW> parser_;
};

TEST_F(KeysTest, ValueSources) {
  DriverParserConnection c(env_);
  // DPK2 is there to show that names are matched whole: the lookup of DPK must pass over it and
  // reach the driver's parser.
  std::u16string in = u"UID=given;DPK2=x";
  ZuSubStringW source(W(in), in.size());
  ZuValueParserW parser(&source, ';', nullptr, 1);
  ASSERT_EQ(parser.initialize(), 0u);
  std::u16string name = u"wdtest";
  ZuSubStringW view(W(name), name.size());
  ASSERT_EQ(c.validateDataSourceName(&view), 0);
  // One row for each source. UID is given although the section has a LogonID, and MAXROWSETSIZE
  // has a default of 7 although the section says 5, so these rows also show that the string beats
  // the section and the section beats the default.
  struct {
    const char16_t* shortName;
    const char16_t* longName;
    const char16_t* def;
    uint16_t source;
    const char* value;
  } rows[] = {{u"UID", u"LOGONID", nullptr, BASE_SRC_STRING, "given"},
              {nullptr, u"MAXROWSETSIZE", u"7", BASE_SRC_DSN, "5"},
              {u"DPK", u"DRIVERKEY", nullptr, BASE_SRC_DRIVER, "fromdriver"},
              {u"NK", u"NOKEY", u"dflt", BASE_SRC_DEFAULT, "dflt"},
              {u"NK", u"NOKEY", nullptr, BASE_SRC_ABSENT, "<null>"}};
  for (const auto& r : rows) {
    unsigned short* out = nullptr;
    // 99 is no source code, so a call that leaves the source unset fails the comparison.
    uint16_t src = 99;
    // An absent value is not an error: the call still returns 0, with a null value and
    // BASE_SRC_ABSENT.
    ASSERT_EQ(c.getConnectionValue(&parser, r.shortName ? W(r.shortName) : nullptr, W(r.longName),
                                   r.def ? W(r.def) : nullptr, &out, &src, 0),
              0);
    EXPECT_EQ(src, r.source) << narrow(W(r.longName));
    EXPECT_EQ(out ? narrow(out) : "<null>", r.value);
    // The value belongs to the caller and is released with ramFree, for a default as well as for a
    // found key.
    ramFree(out);
  }
}

// A marked value that is not hexadecimal fails the connect; nothing of it
// reaches the error text.
TEST_F(KeysTest, BadScrambledTextFails) {
  // X=1 sets no framework key, so the values come from the [badpw] section.
  EXPECT_EQ(process("X=1", "badpw"), 1);
  EXPECT_EQ(errorNumbers(), "2708");
  EXPECT_EQ(text(conn_->tlsSettings.keyPassword), "<null>");
}

// Both names in one string are a parser failure, reported as such.
TEST_F(KeysTest, ShortAndLongNameTogetherFail) {
  // UID and LOGONID are the short and long name of one value, so neither could be preferred.
  EXPECT_EQ(process("UID=a;LOGONID=b"), 1);
  EXPECT_EQ(errorNumbers(), "2704");
}

// Unknown and DSN-less names read "Default"; a name without a Driver key
// is dropped for "Default" too.
TEST_F(KeysTest, DataSourceNames) {
  for (const char* name : {"wdtest", "nosuch"}) {
    conn_->dataSourceName.unInitialize();
    std::u16string n = u16(name);
    ZuSubStringW view(W(n), n.size());
    ASSERT_EQ(conn_->validateDataSourceName(&view), 0);
    // strcmp gives 0 for equal names, so "nosuch", which has no section in the file, is the one
    // expected to turn into "Default".
    EXPECT_EQ(text(conn_->dataSourceName), strcmp(name, "wdtest") ? "Default" : "wdtest");
  }
  conn_->dataSourceName.unInitialize();
  // A null view stands for a connection string that names no data source.
  ASSERT_EQ(conn_->validateDataSourceName(nullptr), 0);
  EXPECT_EQ(text(conn_->dataSourceName), "Default");
}

TEST_F(KeysTest, ApplicationUsingThreadsZeroSwitchesLockingOff) {
  EXPECT_EQ(process("AUT=0"), 0) << errorNumbers();
  EXPECT_FALSE(conn_->applicationUsingThreads);
  // The flag alone is not enough: the connection's own lock must have been switched off as well.
  EXPECT_TRUE(baseLockDisabled(&conn_->connectionLock));
}

TEST_F(KeysTest, ConnectStringEndsWithTheDataSource) {
  // The string has no DSN key; the name comes from the validated data source and is appended at
  // the end. The braces around a;b must survive, or the rebuilt string would split at the inner
  // semicolon.
  ASSERT_EQ(process("HOST=h;DB={a;b}"), 0);
  ZuStringW out;
  ASSERT_EQ(conn_->buildConnectString(&out, parser_.get()), 0);
  EXPECT_EQ(narrow(out.data), "HOST=h;DB={a;b};DSN=wdtest;");
}

// The 8-bit copy keeps the keys in order, so read marks travel by index;
// its pairs come back unbraced and are braced again where needed.
TEST_F(KeysTest, EightBitBridges) {
  ASSERT_EQ(process("A=1;PWD={x;y};C=3", nullptr), 0);
  unsigned char* text8 = nullptr;
  ZuValueParser* copy = conn_->convertValueParser(parser_.get(), &text8);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(text8), "A=1;PWD={x;y};C=3");
  ASSERT_EQ(copy->getCount(), 3u);
  // Marks all three keys as unread, so the one lookup below accounts for the whole change in the
  // count.
  ASSERT_EQ(parser_->resetUnused(), 0u);
  copy->getAttributeValue(U("C"));
  ASSERT_EQ(conn_->updateAttributesUsed(copy, parser_.get()), 0);
  // Only C was read, and only in the copy, so 3 - 1 = 2 keys stay unread in the wide parser.
  EXPECT_EQ(parser_->getUnusedCount(), 2u);
  ZuSubString* c = copy->getAttributeValue(U("C"));
  ASSERT_NE(c, nullptr);
  // Changes the value inside the copy. updateValueParser must carry it back, turning C=3 into C=9
  // and leaving the other pairs as they were.
  c->data[0] = '9';
  ASSERT_EQ(conn_->updateValueParser(copy, parser_.get()), 0);
  ZuStringW built;
  ASSERT_EQ(parser_->buildString(&built), 0u);
  EXPECT_EQ(narrow(built.data), "A=1;PWD={x;y};C=9");
  // The caller owns both results of convertValueParser: the parser is deleted, and its text is
  // then released with ramFree.
  delete copy;
  ramFree(text8);
}

TEST_F(KeysTest, UnusedKeysBecomeWarnings) {
  useDriverCatalogue();
  ASSERT_EQ(process("DSN=wdtest;FOO=1;MS=1;BAR=2"), 0);
  // Drops whatever processing has posted, so the list holds only the warnings about unused keys.
  errors().clear();
  // A lookup marks a key as used. DSN is read here by hand and MS was read as a framework key,
  // which leaves FOO and BAR for two warnings, in string order.
  parser_->getAttributeValue(W(u"DSN"));
  BaseReportUnusedConnectionAttrs(parser_.get());
  EXPECT_EQ(errorNumbers(), "6015,6015");
  ASSERT_EQ(errors().getCount(), 2u);
  EXPECT_TRUE(errors().errorAt(0)->isWarning());
  EXPECT_EQ(sqlState(errors().errorAt(0)), "01S00");
  EXPECT_EQ(narrow(errors().errorAt(0)->getErrorTextW()), "Invalid attribute in connection string: FOO.");
}

// A driver constructor that sets nothing leaves only capSkipLiteralCheck.
TEST_F(KeysTest, NewConnectionCapabilities) {
  // Pins the size of the name table: a new capability means changing this number and deciding its
  // initial state here.
  ASSERT_EQ(baseCapabilityCount, 40u);
  for (unsigned i = 0; i < baseCapabilityCount; i++) {
    const BaseCapabilityName& n = baseCapabilityNames[i];
    EXPECT_EQ(conn_->hasCap(n.bit), n.bit == capSkipLiteralCheck) << n.name;
  }
  // This capability is kept in driverFlags and not in the 64-bit mask, so the mask must be the
  // same after the call.
  conn_->setCap(capUnicodeCompile, true);
  EXPECT_EQ(conn_->driverFlags & BASE_CAP_UNICODE_COMPILE, BASE_CAP_UNICODE_COMPILE);
  EXPECT_EQ(conn_->capabilities, static_cast<uint64_t>(capSkipLiteralCheck));
}

// Passwords as the data-source dialog stores them read back whole, also
// one whose scrambled bytes end in 0x00.
TEST_F(KeysTest, PasswordsStoredByTheSetup) {
  for (const char* clear : {"abc", "secret"}) {
    // Opening the stream truncates the file, so the sections from SetUp are gone and each round
    // has only [setpw]. The temporary closes at the end of the statement, before the value is
    // looked up.
    std::ofstream(home() + "/.odbc.ini") << "[ODBC Data Sources]\nsetpw=WdTestDriver\n\n[setpw]\nDriver=WdTestDriver\n"
                                         << "TrustStorePassword=" << scrambledValue(clear) << "\n";
    unsigned short* out = nullptr;
    std::u16string name = u"setpw";
    ZuSubStringW view(W(name), name.size());
    // Removes the name of the previous round before the new one is validated.
    conn_->dataSourceName.unInitialize();
    ASSERT_EQ(conn_->validateDataSourceName(&view), 0);
    uint16_t source = 0;
    // With no parser there is no connection string to search, so the value can only come from the
    // section. The last argument is 1 here, where ValueSources passes 0, and the scrambled
    // password comes back as clear text.
    ASSERT_EQ(conn_->getConnectionValue(nullptr, nullptr, W(u"TrustStorePassword"), nullptr, &out, &source, 1), 0);
    EXPECT_EQ(out ? narrow(out) : "<null>", clear);
    EXPECT_EQ(source, BASE_SRC_DSN);
    ramFree(out);
  }
}

}  // namespace
