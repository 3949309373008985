// String resources: built-in texts by id, the driver's own catalogue found
// through InstallDir and the language rule, the buffer rules of LoadString,
// the connection's converter, and the module-name helpers.
#include <unicode/ucnv.h>

#include "tdscodepage.h"
#include "tdsresources.h"
#include "tdstest.h"
#include "testlocales.h"

using namespace tdsw;

namespace {

class ResourcesTest : public TdsTest {
 protected:
  // LoadString on the fixture's connection into a buffer of `units`.
  std::u16string load(uint32_t id, int units = 300, int* length = nullptr) {
    // Filled with 0xFFFF and one unit longer than LoadString is told, so a terminator that was not
    // written shows up in the check below.
    std::vector<uint16_t> buffer(static_cast<size_t>(units) + 1, 0xFFFF);
    int n = LoadString(conn, nullptr, id, buffer.data(), units);
    if (length) *length = n;
    EXPECT_EQ(buffer[static_cast<size_t>(n)], 0) << "terminated after the length";
    return std::u16string(buffer.begin(), buffer.begin() + n);
  }
  // The narrow counterpart without a connection. Comparing the result with strlen checks the
  // returned length and the terminator together.
  std::string loadA(uint32_t id) {
    char buffer[512];
    int n = LoadStringA(nullptr, id, buffer, sizeof buffer);
    EXPECT_EQ(n, static_cast<int>(strlen(buffer)));
    return buffer;
  }
};

struct BuiltInCase {
  uint32_t id;
  const char* text;
};

// Prints the id alone, which keeps the control bytes in texts such as 20 and 32 out of the test
// output.
void PrintTo(const BuiltInCase& c, std::ostream* os) { *os << c.id; }

class BuiltInTest : public ResourcesTest, public ::testing::WithParamInterface<BuiltInCase> {};

TEST_P(BuiltInTest, ReadsWithoutACatalogue) {
  // No InstallDir at all: built-in texts do not need one.
  int n = -1;
  EXPECT_EQ(load(GetParam().id, 300, &n), u16(GetParam().text));
  EXPECT_EQ(n, static_cast<int>(strlen(GetParam().text)));
}

// A server error n has the id 10001 + n, and its text is two SQLSTATEs of five characters, the
// ODBC 2 one before the ODBC 3 one: 208 gives S0002 and 42S02.
INSTANTIATE_TEST_SUITE_P(
    Ids, BuiltInTest,
    ::testing::Values(BuiltInCase{1106, "tdswire23"}, BuiltInCase{603, "ConnectionTransact"},
                      BuiltInCase{10001 + 208, "S000242S02"}, BuiltInCase{10001 + 16902, "S1109HY109"},
                      BuiltInCase{10001 + 3607, "0100001000"}, BuiltInCase{10001 + 210, "2200822007"},
                      BuiltInCase{399, " where 1=2"}, BuiltInCase{1177, "03.52"}, BuiltInCase{567, "SQLUNIQUEID"},
                      BuiltInCase{814, "Failed to read dialog help text file %s (fread: %s)."},
                      BuiltInCase{20, "\x0c+\x01\x0c-\x01\x03'\x02"}, BuiltInCase{32, "\x0c+\x01\x0c-\x01\x03'\x02"}),
    [](const ::testing::TestParamInfo<BuiltInCase>& i) { return std::to_string(i.param.id); });

TEST_F(ResourcesTest, EmptyBuiltInAndUnlistedServerNumberGiveNothing) {
  // The open catalogue matters here: without one, an id that is not built in comes back as its own
  // number three times instead of as the empty text.
  useDriverCatalogue();
  int n = -1;
  EXPECT_EQ(load(543, 300, &n), u"");
  EXPECT_EQ(n, 0);
  // A server number without a pair is not built in and not in the catalogue.
  EXPECT_EQ(load(10001 + 1, 300, &n), u"");
  EXPECT_EQ(n, 0);
}

TEST_F(ResourcesTest, LanguageNamesKeepTheCedilla) {
  conn->clientCodePage = 4;  // ISO 8859-1
  std::u16string names = load(490, 300);
  EXPECT_NE(names.find(u"Finnish;fran\u00e7ais;deutsch;"), std::u16string::npos) << narrow(W(names));
  // One unit for each byte of the built-in text, so the cedilla is a single byte there and needs a
  // converter for the right code page.
  EXPECT_EQ(names.size(), strlen(BuiltInTextOf(490)));
}

TEST_F(ResourcesTest, WithoutInstallDirTheIdStandsInThreeTimes) {
  int n = -1;
  EXPECT_EQ(load(20115, 300, &n), u"201152011520115");
  EXPECT_EQ(n, 15);
  // The number is padded to five digits before it is repeated, so 2200 gives 02200 three times.
  EXPECT_EQ(loadA(2200), "022000220002200");
  // A configured directory without a catalogue gives the same.
  setInstallDir(home() + "/nothing");
  EXPECT_EQ(loadA(20157), "201572015720157");
}

TEST_F(ResourcesTest, CatalogueTextsOfTheDriver) {
  useDriverCatalogue();
  EXPECT_EQ(load(20157), u"S1001HY001Out of memory");
  // These ids are a signed number added to 2200: 85 gives 2285 and -201 gives 1999.
  EXPECT_EQ(load(2200 + 85), u"SELECT CURSOR");
  EXPECT_EQ(load(2200 - 201), u"CHECKPOINT");
  EXPECT_EQ(load(20000), u"Cannot drop the index");
  // An open catalogue without the id: the empty text, not the fall-back.
  int n = -1;
  EXPECT_EQ(load(20999, 300, &n), u"");
  EXPECT_EQ(n, 0);
  EXPECT_EQ(loadA(2200), "");
}

TEST_F(ResourcesTest, InstallDirWithSlashAndBlanksAndFromOdbcinst) {
  useDriverCatalogue();
  // The slash and the blanks behind the directory must be dropped before the catalogue's path is
  // built.
  setInstallDir(home() + "/ \t ");
  EXPECT_EQ(loadA(20157), "S1001HY001Out of memory");
  // .odbc.ini without the key: odbcinst.ini's [ODBC] is read.
  std::ofstream(home() + "/.odbc.ini") << "[ODBC]\nTrace=No\n";
  std::ofstream(home() + "/.odbcinst.ini") << "[ODBC]\nInstallDir=" << home() << "/\n";
  EXPECT_EQ(loadA(20157), "S1001HY001Out of memory");
}

// The variables change between loads, and each load must follow them. A value of "C" counts as not
// set: LC_MESSAGES=C passes the choice on to LANG, and with both at "C" the en_US catalogue is
// used.
TEST_F(ResourcesTest, CatalogueOfTheLanguageBeforeEnUs) {
  useDriverCatalogue();
  useDriverCatalogue("de_DE.UTF-8", {fragment("de", "20157 \"S1001HY001Speicher erschoepft\"\n")});
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(loadA(20157), "S1001HY001Speicher erschoepft");
  EXPECT_EQ(loadA(20410), "");  // the German catalogue opens and lacks it
  // LC_MESSAGES from the environment comes before LANG.
  setenv("LC_MESSAGES", "fr_FR", 1);
  // fr_FR has no catalogue, and the search then goes to en_US, not on to the German one that LANG
  // names.
  EXPECT_EQ(loadA(20157), "S1001HY001Out of memory");
  setenv("LC_MESSAGES", "C", 1);
  EXPECT_EQ(loadA(20157), "S1001HY001Speicher erschoepft");
  setenv("LANG", "C", 1);
  EXPECT_EQ(loadA(20157), "S1001HY001Out of memory");
  // Without the language's catalogue, en_US.
  unsetenv("LC_MESSAGES");
  // The German catalogue belongs to de_DE and is not taken for de_AT.
  setenv("LANG", "de_AT", 1);
  EXPECT_EQ(loadA(20157), "S1001HY001Out of memory");
}

TEST_F(ResourcesTest, LocaleOtherThanCNamesTheLanguage) {
  useDriverCatalogue();
  useDriverCatalogue("de_DE.UTF-8", {fragment("de", "20157 \"S1001HY001Speicher erschoepft\"\n")});
  setenv("LANG", "fr_FR", 1);  // not read while the locale is not "C"
  setenv("LC_MESSAGES", "fr_FR", 1);
  ZU_DECIMAL_COMMA(locale);
  // Both variables name French, which would lead to the English text, so the German one can come
  // from the process locale alone.
  EXPECT_EQ(loadA(20157), "S1001HY001Speicher erschoepft");
}

TEST_F(ResourcesTest, TextThatDoesNotFitGivesNothing) {
  useDriverCatalogue();
  int n = -1;
  // "S1001HY001Out of memory" has 23 characters.
  EXPECT_EQ(load(20157, 11, &n), u"");
  EXPECT_EQ(n, 0);
  EXPECT_EQ(load(20157, 23, &n), u"S1001HY001Out of memor");
  EXPECT_EQ(n, 22);
  EXPECT_EQ(load(20157, 24, &n), u"S1001HY001Out of memory");
  EXPECT_EQ(n, 23);
  EXPECT_EQ(LoadString(conn, nullptr, 20157, nullptr, 300), 0);
  char small[6];
  // The narrow form cuts the text to the buffer: six bytes hold five characters and the
  // terminator.
  EXPECT_EQ(LoadStringA(nullptr, 20157, small, sizeof small), 5);
  EXPECT_STREQ(small, "S1001");
}

TEST_F(ResourcesTest, EachConnectionKeepsItsConverterUntilItsCodePageChanges) {
  SQLHDBC other = nullptr;
  ASSERT_EQ(tdsw::SQLAllocConnect(env, &other), SQL_SUCCESS);
  ConnectionRecord* second = static_cast<ConnectionRecord*>(other);
  conn->clientCodePage = 4;
  second->clientCodePage = 106;
  uint16_t buffer[64];
  // 18 is the length of "ConnectionTransact".
  EXPECT_EQ(LoadString(conn, nullptr, 603, buffer, 64), 18);
  EXPECT_EQ(LoadString(second, nullptr, 603, buffer, 64), 18);
  UConverter* first = conn->resourceConverter;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second->resourceConverter, nullptr);
  EXPECT_NE(first, second->resourceConverter);
  // ICU calls do nothing when they are handed a status that already holds a failure, so it has to
  // start at zero.
  UErrorCode status = U_ZERO_ERROR;
  EXPECT_STREQ(ucnv_getName(first, &status), "ISO-8859-1");
  EXPECT_STREQ(ucnv_getName(second->resourceConverter, &status), "UTF-8");
  EXPECT_EQ(LoadString(conn, nullptr, 604, buffer, 64), 18);
  EXPECT_EQ(conn->resourceConverter, first);  // kept and reset
  // Changing the code page must replace the converter at the next load. The test looks at the
  // recorded page and the converter's name, not at the pointer, since a new converter may get the
  // address of the closed one.
  second->clientCodePage = 4;
  EXPECT_EQ(LoadString(second, nullptr, 603, buffer, 64), 18);
  EXPECT_EQ(second->resourceConverterCodePage, 4);
  EXPECT_STREQ(ucnv_getName(second->resourceConverter, &status), "ISO-8859-1");
  tdsw::SQLFreeConnect(other);
  // Without a connection the default converter does the work.
  EXPECT_EQ(LoadString(nullptr, nullptr, 603, buffer, 64), 18);
  EXPECT_EQ(narrow(buffer), "ConnectionTransact");
}

// Which converters exist depends on the ICU installed, so the test looks through the table for the
// first name that does not open and skips itself if there is none.
TEST_F(ResourcesTest, ConverterThatDoesNotOpenPostsTheIcuError) {
  int32_t missing = kNoCodePage;
  for (int32_t i = 0; i < IANAtoICUTableRows && missing == kNoCodePage; i++) {
    // Rows without a name are passed over, because ucnv_open takes a null name as a request for
    // the default converter.
    if (!IANAtoICUTable[i].name) continue;
    UErrorCode status = U_ZERO_ERROR;
    UConverter* c = ucnv_open(IANAtoICUTable[i].name, &status);
    if (U_FAILURE(status)) missing = IANAtoICUTable[i].key;
    if (c) ucnv_close(c);
  }
  if (missing == kNoCodePage) GTEST_SKIP() << "every converter of the table opens";
  conn->clientCodePage = missing;
  // Starts with a character, so that the check for an empty text proves the terminator was
  // written.
  uint16_t buffer[64] = {'x'};
  // 603 is built in and needs no catalogue, so the failure can come from the converter alone.
  EXPECT_EQ(LoadString(conn, nullptr, 603, buffer, 64), 0);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(conn->resourceConverter, nullptr);
  ASSERT_NE(conn->head.firstDiagnostic, nullptr);
  uint16_t id = conn->head.firstDiagnostic->messageId;
  // The id depends on the ICU error met, hence a range.
  EXPECT_TRUE(id >= 20241 && id <= 20263) << id;
}

// A path with its expected parts. directory is what remains in the path buffer after the call,
// with its closing slash.
struct ParseCase {
  std::string path;
  int flag;
  const char* directory;
  std::string name;
  const char* extension;
  int result;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.path.substr(0, 40); }

class ParseNameTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseNameTest, Splits) {
  const ParseCase& c = GetParam();
  // A writable, terminated copy, because bosParseName cuts the path down to its directory in
  // place.
  std::vector<char> path(c.path.begin(), c.path.end());
  path.push_back(0);
  // Room for 128 and 3 characters with their terminators. The name ends at the first dot after the
  // last slash, so "/x/lib.so.1.2" gives "lib" and "so.", the first three characters of the rest.
  char name[129], extension[4];
  EXPECT_EQ(bosParseName(path.data(), name, extension, c.flag), c.result);
  EXPECT_STREQ(path.data(), c.directory);
  EXPECT_EQ(std::string(name), c.name);
  EXPECT_STREQ(extension, c.extension);
}

// Longer than the 128 characters a name keeps. The cut is reported as 1 in the case with flag 1,
// while the case with flag 0 returns 0.
const std::string kLong(200, 'n');
INSTANTIATE_TEST_SUITE_P(Paths, ParseNameTest,
                         ::testing::Values(ParseCase{"/usr/lib/tdswire23.so", 0, "/usr/lib/", "tdswire23", "so", 0},
                                           ParseCase{"tdswire23.so", 0, "", "tdswire23", "so", 0},
                                           ParseCase{"/a.b/file", 0, "/a.b/", "file", "", 0},
                                           ParseCase{"/x/lib.so.1.2", 0, "/x/", "lib", "so.", 0},
                                           ParseCase{"/d/" + kLong + ".so", 1, "/d/", kLong.substr(0, 128), "so", 1},
                                           ParseCase{"/d/" + kLong, 0, "/d/", kLong.substr(0, 128), "", 0}));

TEST(ModuleNames, DriverFileAndStringHelpers) {
  char buffer[1025];
  EXPECT_EQ(getDllName(buffer), 12);
  EXPECT_STREQ(buffer, "tdswire23.so");
  // "tdswire23.so" needs 12 characters and a terminator, so 13 is the smallest size that still
  // gets the suffix.
  zuGetModName("tdswire23", buffer, 13);
  EXPECT_STREQ(buffer, "tdswire23.so");
  zuGetModName("tdswire23", buffer, 12);  // 9 + 3 is not below 12
  EXPECT_STREQ(buffer, "tdswire23");
  // Here the name itself is cut, to four characters and the terminator.
  zuGetModName("tdswire23", buffer, 5);
  EXPECT_STREQ(buffer, "tdsw");
  EXPECT_EQ(zuGetModFileName("x", 10, buffer), 4);
  // strCopy and strCat return the address of the terminator, so calls can be chained without
  // measuring the string again.
  char* end = strCopy(buffer, "ab");
  EXPECT_EQ(end, buffer + 2);
  EXPECT_EQ(strCat(buffer, "cd"), buffer + 4);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(strLen(buffer), 4);
  // The size includes the terminator: 3 leaves room for "xy".
  strCopy3(buffer, 3, "xyz");
  EXPECT_STREQ(buffer, "xy");
}

}  // namespace
