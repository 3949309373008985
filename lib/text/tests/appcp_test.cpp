#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "zuappcp.h"
#include "zucodepage.h"
#include "zutestenv.h"
#include "zuvalueparser.h"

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

// What a lookup in the connect's parse of text gives (';', no quote
// characters, "_.()" in keys, repeated keys allowed): the code page its
// code-page keys name, and its DSN ("" for none).
inline std::string textOf(const unsigned char* t) { return reinterpret_cast<const char*>(t); }
inline std::string textOf(const unsigned short* t) { return narrow(t); }
template <class Parser, class Sub, class Unit>
void parsersView(const Unit* text, size_t length, int32_t* codePage, std::string* dsn) {
  auto units = [](const char* ascii) { return std::basic_string<Unit>(ascii, ascii + strlen(ascii)); };
  Sub source(text, static_cast<ZUSIZE_T>(length));
  Parser parser(&source, ';', nullptr, 1);
  parser.setQuotingChars(0, 0, 0);
  ASSERT_EQ(parser.setValidChars(units("_.()").c_str()), 0u);
  bool parsed = parser.initialize() == 0;
  auto lookup = [&](const char* key) {
    const Sub* v = parsed ? parser.getAttributeValue(units(key).c_str()) : nullptr;
    if (!v) return std::string();
    std::vector<Unit> value(v->length + 1, 0);
    Parser::valueText(v->data, v->length, value.data());
    return textOf(value.data());
  };
  std::string iana = lookup("IANAAppCodePage") + lookup("IACP");
  std::string older = lookup("AppCodePage") + lookup("ACP");
  *codePage = !iana.empty()    ? std::stoi(iana)
              : !older.empty() ? ucnvUnilibToIANA(std::stoi(older))
                               : ZU_NO_CODE_PAGE;
  *dsn = lookup("DSN");
}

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

// The scan finds the code page and the DSN a lookup in the connect's parse
// of the same string gives (';', no quote characters, "_.()" in keys,
// repeated keys allowed); a string that parse refuses names neither.
TEST_F(AppCodePageTest, ScanSeesTheParsersAttributes) {
  struct Case {
    std::u16string text;
    int32_t codePage;
    const char* dsn;  // "" for none
  } cases[] = {
      {u"UID=u;PWD={p;IANAAppCodePage=2252};DSN=real", ZU_NO_CODE_PAGE, "real"},
      {u"PWD={p;DSN=evil};DSN=real", ZU_NO_CODE_PAGE, "real"},
      {u"PWD={x;IACP=106}}};ACP=1252", 2252, ""},
      {u"DSN={My;Src};IACP={106}", 106, "My;Src"},
      {u"DSN = spaced name ;ACP=1252", 2252, "spaced name"},
      {u"DRIVER={d};DSN=y;IACP=5", 5, ""},
      {u"DSN=a;dsn=b;acp=1252;ACP=1251", 2252, "a"},
      {u"UID=IACP=5;X=1", ZU_NO_CODE_PAGE, ""},
      {u"Data.Source(x)=v;IACP=7", 7, ""},
      {u";IACP= 9 ;;DSN=d", 9, "d"},
      {u"IACP=7;junk", ZU_NO_CODE_PAGE, ""},
      {u"PWD={p;IACP=5;DSN=x", ZU_NO_CODE_PAGE, ""},
      {u"PWD={a}b;IACP=5", ZU_NO_CODE_PAGE, ""},
      // Keys compare as the lookup compares them; blanks trim as the parser trims.
      {u"\u0131acp=106;DSN=x\u3000", 106, "x"},
      {u"DRIVER=x;D\u017Fn=y;IACP=3", 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(W(c.text)));
    int32_t fromParser = 0;
    std::string parsersDsn;
    parsersView<ZuValueParserW, ZuSubStringW>(W(c.text), c.text.size(), &fromParser, &parsersDsn);
    errors().clear();
    EXPECT_EQ(fromParser, c.codePage);
    EXPECT_EQ(parsersDsn, c.dsn);

    unsigned short* dsnW = nullptr;
    EXPECT_EQ(ucnvUnicodeIANAAppCodePage(W(c.text), static_cast<ZUSIZE_T>(c.text.size()), &dsnW), c.codePage);
    EXPECT_EQ(dsnW ? narrow(dsnW) : std::string(), c.dsn);
    ucnv_free(dsnW);
    std::string ascii(c.text.begin(), c.text.end());
    if (std::u16string(ascii.begin(), ascii.end()) == c.text) {
      unsigned char* dsn = nullptr;
      EXPECT_EQ(ucnvAnsiIANAAppCodePage(U(ascii.c_str()), static_cast<ZUSIZE_T>(ascii.size()), &dsn), c.codePage);
      EXPECT_EQ(dsn ? std::string(reinterpret_cast<char*>(dsn)) : std::string(), c.dsn);
      ucnv_free(dsn);
    }
    EXPECT_EQ(errorNumbers(), "");
  }
}

// 8-bit text is read by the 8-bit parser, whose blanks are not UTF-16's:
// the scan sees what that parser sees, byte for byte.
TEST_F(AppCodePageTest, AnsiScanSeesTheAnsiParsersAttributes) {
  struct Case {
    std::string text;
    int32_t codePage;
    const char* dsn;  // "" for none
  } cases[] = {
      {"DSN=a;X=\x1F{b;IACP=5", 5, "a"},
      {"X=\x1C{b};DSN=\x1D{d;ACP=1252", 2252, "\x1D{d"},
      {"PWD={p;IACP=5};DSN=\xE9t\xE9", ZU_NO_CODE_PAGE, "\xE9t\xE9"},
      {"DSN=a;PWD={p;IACP=5", ZU_NO_CODE_PAGE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t fromParser = 0;
    std::string parsersDsn;
    parsersView<ZuValueParser, ZuSubString>(U(c.text.c_str()), c.text.size(), &fromParser, &parsersDsn);
    errors().clear();
    EXPECT_EQ(fromParser, c.codePage);
    EXPECT_EQ(parsersDsn, c.dsn);

    unsigned char* dsn = nullptr;
    EXPECT_EQ(ucnvAnsiIANAAppCodePage(U(c.text.c_str()), static_cast<ZUSIZE_T>(c.text.size()), &dsn), c.codePage);
    EXPECT_EQ(dsn ? std::string(reinterpret_cast<char*>(dsn)) : std::string(), c.dsn);
    ucnv_free(dsn);
    EXPECT_EQ(errorNumbers(), "");
  }
}

// A value in braces names neither the code page nor the data source whose
// section is read.
TEST_F(AppCodePageTest, BracedValuesChooseNothing) {
  files("[real]\nIANAAppCodePage=106\n[evil}]\nIANAAppCodePage=5\n[ODBC]\nIANAAppCodePage=2251\n", "");
  EXPECT_EQ(forString("PWD={p;DSN=evil};DSN=real"), 106);
  EXPECT_EQ(forString("UID=u;PWD={p;IANAAppCodePage=2252};DSN=real"), 106);
  EXPECT_EQ(forString("PWD={p;IACP=2252}"), 2251);
  std::u16string w = u16("PWD={p;DSN=evil};DSN=real");
  unsigned short* dsn = nullptr;
  EXPECT_EQ(ucnvGetAppCodePageW(W(w), static_cast<ZUSIZE_T>(w.size()), &dsn), 106);
  ASSERT_NE(dsn, nullptr);
  EXPECT_EQ(narrow(dsn), "real");
  ucnv_free(dsn);
}
