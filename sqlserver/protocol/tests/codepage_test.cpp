// The driver's own code-page tables against the library's, and the
// application code page of a connection string with its file fall-backs.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tdscodepage.h"
#include "zucodepage.h"
#include "zutestenv.h"

namespace {

// Names without tdsw:: are the library's tables, those with it the driver's. The two are walked in
// step, so the order of the rows must agree as well as their contents.
TEST(CodePageTables, NameTableIsTheLibrarysWithoutIbm1025) {
  ASSERT_EQ(tdsw::IANAtoICUTableRows, 349);
  int32_t j = 0;
  for (int32_t i = 0; i < IANAtoICUTableRows; i++) {
    const ZuCodePageNameRow& lib = IANAtoICUTable[i];
    // A row may have no name, so the pointer is tested before a string is built from it. Skipping
    // the row leaves j where it is, and the later rows line up again.
    if (lib.name && std::string(lib.name) == "ibm-1025") continue;
    // Stops the test before an index past the end of the driver's table is read.
    ASSERT_LT(j, tdsw::IANAtoICUTableRows);
    // j has already moved on when the messages below are built, so the row they report counts from
    // one.
    const tdsw::CodePageNameRow& own = tdsw::IANAtoICUTable[j++];
    EXPECT_EQ(own.key, lib.key) << "row " << j;
    EXPECT_EQ(std::string(own.name ? own.name : "(null)"), std::string(lib.name ? lib.name : "(null)"))
        << "key " << lib.key;
  }
  // Catches surplus rows at the end of the driver's table, which the loop over the library's rows
  // would never reach.
  EXPECT_EQ(j, tdsw::IANAtoICUTableRows);
}

TEST(CodePageTables, NumberTablesAreTheLibrarys) {
  // The counts are asserted first because the loop is bounded by the library's count but also
  // indexes the driver's table.
  ASSERT_EQ(tdsw::UnilibToIANATableRows, UnilibToIANATableRows);
  for (int32_t i = 0; i < UnilibToIANATableRows; i++) {
    EXPECT_EQ(tdsw::UnilibToIANATable[i].key, UnilibToIANATable[i].key);
    EXPECT_EQ(tdsw::UnilibToIANATable[i].codePage, UnilibToIANATable[i].codePage);
  }
  ASSERT_EQ(tdsw::WindowsToIANATableRows, WindowsToIANATableRows);
  for (int32_t i = 0; i < WindowsToIANATableRows; i++) {
    EXPECT_EQ(tdsw::WindowsToIANATable[i].key, WindowsToIANATable[i].key);
    EXPECT_EQ(tdsw::WindowsToIANATable[i].codePage, WindowsToIANATable[i].codePage);
  }
}

TEST(CodePageLookups, FindEveryRowAndMissTheRest) {
  // Every row is found by the binary search, first and last included.
  for (int32_t i = 0; i < tdsw::IANAtoICUTableRows; i++)
    EXPECT_EQ(tdsw::ucnvIANAidToICUname(tdsw::IANAtoICUTable[i].key), tdsw::IANAtoICUTable[i].name);
  // Compares text, whereas the loop above compares pointers: there the lookup must return the very
  // name held in the table row.
  EXPECT_STREQ(tdsw::ucnvIANAidToICUname(4), "ISO_8859-1:1987");
  EXPECT_EQ(tdsw::ucnvIANAidToICUname(2000001025), nullptr);  // the library's ibm-1025
  EXPECT_EQ(tdsw::ucnvIANAidToICUname(0), nullptr);
  EXPECT_EQ(tdsw::ucnvIANAidToICUname(2), nullptr);
  EXPECT_EQ(tdsw::ucnvIANAidToICUname(INT32_MAX), nullptr);
  EXPECT_EQ(tdsw::ucnvUnilibToIANA(0), 3);
  EXPECT_EQ(tdsw::ucnvUnilibToIANA(1), 4);
  EXPECT_EQ(tdsw::ucnvUnilibToIANA(-1), 1015);
  EXPECT_EQ(tdsw::ucnvUnilibToIANA(1258), 2258);
  // A number that is not in the table gives the smallest 32-bit integer. Zero and -1 are real keys
  // here, giving 3 and 1015.
  EXPECT_EQ(tdsw::ucnvUnilibToIANA(8), static_cast<int32_t>(0x80000000));
  EXPECT_EQ(tdsw::ucnvWindowsToIANA(1252), 2252);
  EXPECT_EQ(tdsw::ucnvWindowsToIANA(37), 2028);
  EXPECT_EQ(tdsw::ucnvWindowsToIANA(65001), 106);
  EXPECT_EQ(tdsw::ucnvWindowsToIANA(1), static_cast<int32_t>(0x80000000));
}

// A connection string, the two files, and the code page it gives.
struct AppCodePageCase {
  const char* name;
  const char* connection;
  // Null in either file field means that the file is not written at all, which differs from a file
  // without the wanted key.
  const char* odbcIni;
  const char* odbcinstIni;
  int32_t codePage;
};

void PrintTo(const AppCodePageCase& c, std::ostream* os) { *os << c.name; }

// The fixture already gets its test base through ZuTestEnv, so only the parameter interface is
// added; TestWithParam would bring in a second one.
class AppCodePageTest : public ZuTestEnv, public ::testing::WithParamInterface<AppCodePageCase> {};

TEST_P(AppCodePageTest, Gives) {
  const AppCodePageCase& c = GetParam();
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // lookup below reads it.
  if (c.odbcIni) std::ofstream(home() + "/.odbc.ini") << c.odbcIni;
  if (c.odbcinstIni) std::ofstream(home() + "/.odbcinst.ini") << c.odbcinstIni;
  std::u16string text = u16(c.connection);
  EXPECT_EQ(tdsw::ucnvGetAppCodePageW(W(text), static_cast<int32_t>(text.size()), nullptr), c.codePage);
}

// Each place holds a different value, so the result tells which one was used: 2252 or 1251 from
// the data source, 106 or 1250 from [ODBC], 2257 or 1256 from the other file.
const char* kFiles = "[src]\nIANAAppCodePage=2252\nAppCodePage=1251\n[ODBC]\nIANAAppCodePage=106\nAppCodePage=1250\n";
const char* kInst = "[ODBC]\nIANAAppCodePage=2257\nAppCodePage=1256\n";

// The order tested is connection string, data source section, [ODBC] of odbc.ini, [ODBC] of
// odbcinst.ini, then the default 4. Within one place the IANA key wins over the older key, whose
// value is converted, 1252 becoming 2252. An empty value or -1 counts as absent: IACP=-1;ACP=1
// passes over the first key and converts 1 to 4. A semicolon inside braces does not end a value,
// so the IACP in the password is not seen.
INSTANTIATE_TEST_SUITE_P(
    Precedence, AppCodePageTest,
    ::testing::Values(AppCodePageCase{"IanaKeyBeforeOlderKey", "ACP=1250;IACP=2011;DSN=src", kFiles, kInst, 2011},
                      AppCodePageCase{"LongIanaKeyIgnoringCase", "dsn=src;ianaappcodepage= 5 ", kFiles, kInst, 5},
                      AppCodePageCase{"OlderKeyIsConverted", "DSN=src;APPCODEPAGE=1252", kFiles, kInst, 2252},
                      AppCodePageCase{"ShortOlderKey", "acp=0", kFiles, kInst, 3},
                      AppCodePageCase{"MinusOneIsAbsent", "IACP=-1;ACP=1;DSN=src", kFiles, kInst, 4},
                      AppCodePageCase{"EmptyIsAbsent", "IACP=;DSN=src", kFiles, kInst, 2252},
                      AppCodePageCase{"DataSourceIanaKey", "DSN=src", kFiles, kInst, 2252},
                      AppCodePageCase{"DataSourceOlderKey", "DSN={src}", "[src]\nAppCodePage=1251\n", kInst, 2251},
                      AppCodePageCase{"DataSourceMinusOne", "DSN=src",
                                      "[src]\nIANAAppCodePage=-1\n[ODBC]\nIANAAppCodePage=106\n", kInst, 106},
                      AppCodePageCase{"OdbcSectionOfOdbcIni", "DSN=other", kFiles, kInst, 106},
                      AppCodePageCase{"OdbcSectionOlderKey", "", "[ODBC]\nAppCodePage=1250\n", kInst, 2250},
                      AppCodePageCase{"OdbcinstIni", "DSN=src", "[src]\nIANAAppCodePage=-1\n", kInst, 2257},
                      AppCodePageCase{"OdbcinstOlderKey", "DSN=src", nullptr, "[ODBC]\nAppCodePage=1256\n", 2256},
                      AppCodePageCase{"Default", "DSN=src;UID=u", nullptr, nullptr, 4},
                      AppCodePageCase{"KeyInsideBracedValueIsNot", "PWD={x;IACP=5};DSN=src", kFiles, kInst, 2252}),
    [](const ::testing::TestParamInfo<AppCodePageCase>& i) { return std::string(i.param.name); });

class DataSourceTest : public ZuTestEnv {};

TEST_F(DataSourceTest, NameIsHandedOut) {
  std::u16string text = u16("UID=u;DSN= {my src} ;IACP=106");
  uint16_t* dsn = nullptr;
  // A length of -3 is ODBC's SQL_NTS, text up to its terminator. The data source name is handed
  // out even though IACP already settles the code page, without the braces and the spaces around
  // them.
  EXPECT_EQ(tdsw::ucnvGetAppCodePageW(W(text), -3, &dsn), 106);
  ASSERT_NE(dsn, nullptr);
  EXPECT_EQ(narrow(dsn), "my src");
  // The name belongs to the caller, who releases it with ucnv_free. The pointer is then cleared so
  // that the next check can show that no new name was stored.
  tdsw::ucnv_free(dsn);
  dsn = nullptr;
  // An explicit length ends the text early: the DSN and IACP keys behind the fifth unit are not
  // read, which leaves the default 4 and no name.
  EXPECT_EQ(tdsw::ucnvGetAppCodePageW(W(text), 5, &dsn), 4);  // "UID=u" only
  EXPECT_EQ(dsn, nullptr);
  // Releasing null must be harmless, so a caller need not test whether a name was given.
  tdsw::ucnv_free(nullptr);
}

}  // namespace
