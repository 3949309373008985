// The driver's resource texts in UTF-16, and the hook defaults of the
// connection that later steps rely on.
#include <cstring>

#include <memory>

#include "bareconn.h"
#include "basetest.h"
#include "baseerr.h"

namespace {

// The resource buffer counted in UTF-16 units. The 512 bytes named below give 256 units, so the
// longest answer is 255 units and the zero that ends it, which is why the cut cases expect kUnits
// - 1.
const unsigned kUnits = BASE_RESOURCE_BYTES / 2;

// One row of the table: how the connection is set up, what its two hooks answer, and the text that
// must come out. An empty text8 or textW leaves that hook pointer unset, so a hook that answers an
// empty string cannot be expressed here.
struct ResourceCase {
  const char* name;
  uint8_t driverFlags;
  int32_t encoding;
  int32_t appCodePage;
  std::string text8;     // what the 8-bit hook answers (empty: not overridden)
  std::u16string textW;  // what the UTF-16 hook answers (empty: not overridden)
  std::u16string expected;
};

std::u16string repeat(char16_t c, size_t n) { return std::u16string(n, c); }

std::string utf16Bytes(const std::u16string& s) {
  std::string out(reinterpret_cast<const char*>(s.c_str()), (s.size() + 1) * 2);
  return out;
}

// googletest finds this overload by argument-dependent lookup and prints the case name in place of
// a raw byte dump of the struct.
void PrintTo(const ResourceCase& c, std::ostream* os) { *os << c.name; }

class ResourceTest : public BaseTest, public ::testing::WithParamInterface<ResourceCase> {};

// Sets the encoding fields and hooks on a fresh connection, asks for one resource text and
// compares what arrives up to the first zero unit. The units past the limit are then checked for
// stray writes.
TEST_P(ResourceTest, TextInUtf16) {
  const ResourceCase& c = GetParam();
  BaseEnv* env = newEnv();
  TestConnection* conn = newConnection(env, BASE_THREADSAFE);
  conn->driverFlags = c.driverFlags;
  conn->driverTextEncoding = c.encoding;
  conn->appCodePage = c.appCodePage;
  // The hook keeps a plain pointer into this copy, so it has to live until the call below has
  // returned.
  std::string bytes = c.text8;
  // A std::string ends in one zero byte, but UTF-16 text needs two to end. They are appended
  // before data() is taken, because growing the string may move its storage.
  bytes.append(2, '\0');
  if (!c.text8.empty()) conn->resource8 = reinterpret_cast<const unsigned char*>(bytes.data());
  if (!c.textW.empty()) conn->resourceW = reinterpret_cast<const unsigned short*>(c.textW.c_str());
  // Room beyond the 512 bytes, to see that nothing is written there.
  unsigned short out[kUnits + 64];
  // The filler is not zero and occurs in none of the expected texts, so a unit that was written
  // to, even with a terminator, shows up.
  for (unsigned short& u : out) u = 0xAAAA;
  // The number is passed through to the text: the default answers in the table begin with "20112".
  conn->baseGetDriverResourceStr(20112, out);
  std::u16string got(reinterpret_cast<const char16_t*>(out));
  // The size is compared on its own so that a cut at the wrong place reports both lengths, which
  // the comparison below would not.
  EXPECT_EQ(got.size(), c.expected.size());
  EXPECT_TRUE(got == c.expected) << narrow(out);
  for (unsigned i = kUnits; i < kUnits + 64; i++) ASSERT_EQ(out[i], 0xAAAA) << i;
}

// Two UTF-16 units, D83D and DE00, for a character that takes four bytes in UTF-8. The pair cases
// place it right at the limit.
const char16_t kSmiley[] = u"\U0001F600";

// The first case fills both hooks to show that the wide one wins. A byte that UTF-8 does not allow
// empties the whole text; "ab" is not kept. At the limit, 254 x plus a pair would need 256 units
// and leave no room for the zero, so the pair is dropped whole and 254 remain; 253 plus a pair is
// exactly 255 and stays. Case names become part of the test names, so they must be unique and free
// of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, ResourceTest,
    ::testing::Values(
        ResourceCase{"UnicodeDriverAnswersWide", BASE_CAP_UNICODE_COMPILE, 3, 4, "narrow", u"wide caf\u00e9", u"wide caf\u00e9"},
        ResourceCase{"Utf8Text", 0, BASE_TEXT_UTF8, 4, "caf\xc3\xa9", u"", u"caf\u00e9"},
        ResourceCase{"Utf16Text", 0, BASE_TEXT_UTF16, 4, utf16Bytes(u"zwei \u20ac"), u"", u"zwei \u20ac"},
        ResourceCase{"AppCodePageLatin1", 0, BASE_TEXT_APP_CODE_PAGE, 4, "caf\xe9", u"", u"caf\u00e9"},
        ResourceCase{"AppCodePageUtf8", 0, BASE_TEXT_APP_CODE_PAGE, 106, "caf\xc3\xa9", u"", u"caf\u00e9"},
        ResourceCase{"BadUtf8ReadsEmpty", 0, BASE_TEXT_UTF8, 4, "ab\xff", u"", u""},
        ResourceCase{"Default8", 0, BASE_TEXT_UTF8, 4, "", u"",
                     u"20112 Driver failed to override getDriverResourceStr"},
        ResourceCase{"DefaultWide", BASE_CAP_UNICODE_COMPILE, 1, 4, "", u"",
                     u"20112 Driver failed to override getDriverResourceStr"},
        ResourceCase{"LongUtf8CutAt512Bytes", 0, BASE_TEXT_UTF8, 4, std::string(600, 'x'), u"", repeat(u'x', kUnits - 1)},
        ResourceCase{"LongWideCutAt512Bytes", BASE_CAP_UNICODE_COMPILE, 1, 4, "", repeat(u'y', 600),
                     repeat(u'y', kUnits - 1)},
        ResourceCase{"CutNeverSplitsAPair", 0, BASE_TEXT_UTF8, 4, std::string(kUnits - 2, 'x') + "\xf0\x9f\x98\x80", u"",
                     repeat(u'x', kUnits - 2)},
        ResourceCase{"PairThatFitsStays", 0, BASE_TEXT_UTF8, 4, std::string(kUnits - 3, 'x') + "\xf0\x9f\x98\x80", u"",
                     repeat(u'x', kUnits - 3) + kSmiley}),
    [](const ::testing::TestParamInfo<ResourceCase>& i) { return std::string(i.param.name); });

// Hook defaults that later steps call: a table of slot, result and the
// ODBC error they post (0: none).
struct SlotCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture and must build their
  // arguments inside.
  int (*call)(BaseConnection*);
  // Where a slot has several answers, the lambda folds them into this one number, often as first *
  // 10 + second.
  int result;
  uint16_t odbcError;
};

void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.name; }

class SlotDefaultTest : public BaseTest, public ::testing::WithParamInterface<SlotCase> {};


// Runs one slot on a new connection and checks its result together with the error list: either
// exactly one error with the expected number that is not a warning, or no error at all.
TEST_P(SlotDefaultTest, DefaultAnswers) {
  BaseEnv* env = newEnv();
  std::unique_ptr<BareConnection> conn(new BareConnection(env));
  // Drops whatever creating the connection may have posted, so that the counts below belong to the
  // slot call.
  errors().clear();
  EXPECT_EQ(GetParam().call(conn.get()), GetParam().result);
  if (GetParam().odbcError) {
    // This has to stop the test on a mismatch, since the next lines dereference the first error.
    ASSERT_EQ(errors().getCount(), 1u);
    EXPECT_EQ(errors().errorAt(0)->stateId, GetParam().odbcError);
    EXPECT_FALSE(errors().errorAt(0)->isWarning());
  } else {
    EXPECT_EQ(errors().getCount(), 0u);
  }
  errors().clear();
}

INSTANTIATE_TEST_SUITE_P(
    Table, SlotDefaultTest,
    ::testing::Values(
        SlotCase{"ConnectInit", [](BaseConnection* c) { return c->connectInit(nullptr); }, 1, 60},
        SlotCase{"ConnectInitW", [](BaseConnection* c) { return c->connectInitW(nullptr); }, 1, 60},
        SlotCase{"LogonDialog", [](BaseConnection* c) { return c->connectLogonDialogStartW(nullptr, 0, nullptr); }, 1, 60},
        SlotCase{"NativeEscape", [](BaseConnection* c) { return c->expandNativeEscape(nullptr, 0, EscapeType(0), EscapeFunctionType(0)); }, 1, 60},
        SlotCase{"StartTransaction", [](BaseConnection* c) { return c->startTransaction(); }, 0, 0},
        SlotCase{"EndTransaction", [](BaseConnection* c) { return c->endTransaction(0); }, 1, 60},
        SlotCase{"AskedForInfo", [](BaseConnection* c) { return c->getAskedForInfo(17, nullptr, nullptr); }, 1, 60},
        SlotCase{"BinaryCType", [](BaseConnection* c) { return c->isBinaryCTypeHandled(-2); }, 0, 0},
        SlotCase{"FunctionSupported",
                 [](BaseConnection* c) {
                   // The flag starts at 0, so the expected 1 means a return value of 0 and a flag
                   // that the slot set to 1 (0 * 10 + 1).
                   uint16_t flag = 0;
                   return c->isFunctionSupported(11, &flag) * 10 + flag;
                 },
                 1, 0},
        SlotCase{"BrowseFailsOnlyWithConnectInit", [](BaseConnection* c) { return c->processBrowseW(nullptr); }, 1, 60},
        SlotCase{"DriverValueParser",
                 [](BaseConnection* c) {
                   // Both outputs start with values that are not zero, so the expected 0 shows
                   // that the slots wrote them. Left alone, they would add 7 and 1 to the sum.
                   uint32_t cancelled = 7;
                   ZuValueParserW* p = reinterpret_cast<ZuValueParserW*>(1);
                   int rc = c->initDriverValueParserW(nullptr, 0, &cancelled, nullptr) + c->getDriverValueParserW(&p);
                   return rc + static_cast<int>(cancelled) + (p ? 1 : 0);
                 },
                 0, 0},
        SlotCase{"XaStrings",
                 [](BaseConnection* c) {
                   // Both pointers start as non-null so that the slot has to clear them; untouched
                   // ones would make the result 2. They are never dereferenced.
                   char* a = reinterpret_cast<char*>(1);
                   char* b = a;
                   return c->getXaStr(&a, &b) + (a ? 1 : 0) + (b ? 1 : 0);
                 },
                 0, 0},
        SlotCase{"Enlist", [](BaseConnection* c) { return c->enlistInXa(); }, 1, 102},
        SlotCase{"UnEnlist", [](BaseConnection* c) { return c->unEnlistInXa(); }, 1, 102},
        SlotCase{"FailoverListsEmpty",
                 [](BaseConnection* c) {
                   // Each list must exist and begin with a zero entry, which is how an empty list
                   // reads here.
                   return c->getFailoverAttributes()[0] + c->getFailoverShortAttributes()[0] +
                          c->getFailoverDefaultValues()[0];
                 },
                 0, 0},
        SlotCase{"DriverSink", [](BaseConnection* c) { return c->getDriverSink(ZuDataSinkType(4)) ? 0 : 1; }, 1, 60},
        SlotCase{"DriverSource", [](BaseConnection* c) { return c->getDriverSource(ZuDataSourceType(4)) ? 0 : 1; }, 1, 60},
        SlotCase{"PacketSizeOnlyBeforeConnect",
                 [](BaseConnection* c) {
                   // The expected 10 is 1 * 10 + 0: allowed while the first argument is 0, refused
                   // once it is 1.
                   return c->connectAttrCanBeSetNow(0, SQL_ATTR_PACKET_SIZE) * 10 + c->connectAttrCanBeSetNow(1, SQL_ATTR_PACKET_SIZE);
                 },
                 10, 0},
        SlotCase{"UnicodeTypeAlways",
                 [](BaseConnection* c) { return c->connectAttrCanBeSetNow(0, 1061) * 10 + c->connectAttrCanBeSetNow(1, 1062); }, 11, 0},
        SlotCase{"OthersOnlyConnected",
                 [](BaseConnection* c) {
                   // The mirror image of the packet size: 0 * 10 + 1, refused before the
                   // connection and allowed after it.
                   return c->connectAttrCanBeSetNow(0, SQL_ATTR_AUTOCOMMIT) * 10 + c->connectAttrCanBeSetNow(1, SQL_ATTR_AUTOCOMMIT);
                 },
                 1, 0}),
    [](const ::testing::TestParamInfo<SlotCase>& i) { return std::string(i.param.name); });

// Widths at the ODBC boundary on x86-64.
static_assert(sizeof(SQLLEN) == 8 && sizeof(SQLULEN) == 8, "SQLLEN and SQLULEN are 64-bit");
// The tests cast char16_t text to SQLWCHAR pointers, which works only while both are 16 bits wide.
static_assert(sizeof(SQLINTEGER) == 4 && sizeof(SQLWCHAR) == 2, "SQLINTEGER 32-bit, SQLWCHAR 16-bit");
static_assert(WD_BASE_UTF16 == 1 && sizeof(BaseTextTraits::Unit) == 2, "wdbase16 keeps UTF-16 text");
// The parser slots above are called with ZuValueParserW pointers, so a build with another text
// type stops here at compile time.
static_assert(std::is_same<BaseTextTraits::Parser, ZuValueParserW>::value, "wdbase16 parses UTF-16");

}  // namespace
