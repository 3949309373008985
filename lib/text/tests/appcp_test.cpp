#include <stdlib.h>

#include <fstream>
#include <string>

#include "zuappcp.h"
#include "zucodepage.h"
#include "zutestenv.h"

class AppCodePageTest : public ZuTestEnv {
 protected:
  void TearDown() override {
    ucnvReadIniCopies();  // whatever the next test's environment names
    ZuTestEnv::TearDown();
  }
  void files(const std::string& odbcIni, const std::string& odbcInstIni) {
    if (!odbcIni.empty()) std::ofstream(home() + "/.odbc.ini") << odbcIni;
    if (!odbcInstIni.empty()) std::ofstream(home() + "/.odbcinst.ini") << odbcInstIni;
    ucnvReadIniCopies();
  }
  static int32_t forString(const char* s) {
    unsigned char* dsn = nullptr;
    int32_t cp = ucnvGetAppCodePage(U(s), static_cast<ZUSIZE_T>(strlen(s)), &dsn);
    ucnv_free(dsn);
    return cp;
  }
};

TEST_F(AppCodePageTest, ConnectionStringWinsWithoutReadingFiles) {
  files("[ODBC]\nIANAAppCodePage=2252\n", "");
  EXPECT_EQ(forString("DSN=x;IACP=106"), 106);
  std::u16string w = u16("DSN=x;IACP=106");
  unsigned short* dsn = nullptr;
  EXPECT_EQ(ucnvGetAppCodePageW(W(w), static_cast<ZUSIZE_T>(w.size()), &dsn), 106);
  ucnv_free(dsn);
}

TEST_F(AppCodePageTest, SearchOrder) {
  files("[MyDsn]\nIANAAppCodePage=2252\n[Other]\nAppCodePage=99999\n[ODBC]\nAppCodePage=1251\n", "");
  EXPECT_EQ(forString("DSN=MyDsn"), 2252);
  EXPECT_EQ(forString("DSN=NoKeys"), 2251);
  EXPECT_EQ(forString("DSN=Other"), 2251);  // no row in the older numbering: skipped
  EXPECT_EQ(forString(""), 2251);
  std::u16string w = u16("DSN=MyDsn");
  unsigned short* dsn = nullptr;
  EXPECT_EQ(ucnvGetAppCodePageW(W(w), static_cast<ZUSIZE_T>(w.size()), &dsn), 2252);
  ucnv_free(dsn);

  files("[ODBC]\nTrace=0\n", "[ODBC]\nIANAAppCodePage=106\n");
  EXPECT_EQ(forString("DSN=MyDsn"), 106);
}

TEST_F(AppCodePageTest, ValuesThatCountAsNotSet) {
  struct Case {
    const char* line;
    int32_t expected;
  } cases[] = {
      {"IANAAppCodePage=abc", 0},  {"IANAAppCodePage=", 4},   {"IANAAppCodePage=-1", 4},
      {"IANAAppCodePage =2252", 4}, {"iana AppCodePage=5", 4}, {"  ianaappcodepage=2252", 2252},
      {"; IANAAppCodePage=2252", 4},
  };
  for (const Case& c : cases) {
    files(std::string("[D]\n") + c.line + "\n", "");
    EXPECT_EQ(ucnvGetAppCodePageFromDSN("D"), c.expected) << c.line;
  }
}

TEST_F(AppCodePageTest, NoFilesGiveLatin1) {
  unsetenv("ODBCINI");
  unsetenv("ODBC_INI");
  std::string savedHome = getenv("HOME");
  unsetenv("HOME");
  ucnvReadIniCopies();
  EXPECT_EQ(ucnvGetAppCodePageFromDSN("X"), 4);
  char buf[8];
  EXPECT_EQ(ucnvGetProfileString("ODBC", "K", "dflt", buf, sizeof buf), 4);
  setenv("HOME", savedHome.c_str(), 1);
}

TEST_F(AppCodePageTest, DriverFileIsReadOnlyWithTheDataSourceFile) {
  files("", "[ODBC]\nIANAAppCodePage=106\n");  // no .odbc.ini
  EXPECT_EQ(ucnvGetAppCodePageFromDSN(nullptr), 4);
}

TEST_F(AppCodePageTest, LookupBoundsAndSections) {
  const char text[] = "[A]\nK=[x] value\nL=1\n[B]\nK=b\n  [C]\nK=c\n";
  char buf[32];
  EXPECT_EQ(ucnvNWGetProfileString(text, sizeof text - 1, "a", "l", "d", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "1");  // a '[' inside a value does not end the section
  EXPECT_EQ(ucnvNWGetProfileString(text, sizeof text - 1, "A", "K", "d", buf, 5), 4);
  EXPECT_STREQ(buf, "[x] ");
  EXPECT_EQ(ucnvNWGetProfileString(text, sizeof text - 1, "B", "L", "a-long-default", buf, 6), 5);
  EXPECT_STREQ(buf, "a-lon");  // the default is bounded like a value
  EXPECT_EQ(ucnvNWGetProfileString(text, sizeof text - 1, "C", "K", "d", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "d");  // a header must start its line
  EXPECT_EQ(ucnvNWGetProfileString(text, sizeof text - 1, "B", "K", "d", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "b");  // [B] ends at the indented [C]

  std::string longName(200, 'n');  // beyond the lookup's section buffer: not found
  std::string ini = "[" + longName + "]\nIANAAppCodePage=106\n";
  files(ini, "");
  EXPECT_EQ(ucnvGetAppCodePageFromDSN(longName.c_str()), 4);
  EXPECT_EQ(ucnvGetProfileInt(longName.c_str(), "IANAAppCodePage", -7), -7);
}
