/*
 * Checks the code page tables against rows parsed at run time from the text in codepage_rows.inc,
 * then the connection-string scans and the converter checks. The parsed rows are compared with the
 * compiled tables and then sent through the lookup functions, with neighbouring keys as misses.
 * The scan tests pass a text, its length and a DSN pointer, and release a captured DSN with
 * ucnv_free. The allocation tests repeat one call while zuAllocSeam fails a later allocation in
 * each round, until a round posts no error.
 */
#include "zucodepage.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "zutestenv.h"

namespace {
#include "codepage_rows.inc"

using NameRows = std::map<int32_t, std::optional<std::string>>;
using NumberRows = std::vector<std::pair<int32_t, int32_t>>;

// Quoted names of text, in order.
std::vector<std::string> quotedNames(const std::string& text) {
  std::vector<std::string> names;
  // The search resumes past the closing quote, so quotes have to come in pairs. Text outside them
  // is dropped: "a", "b" gives a and b.
  for (size_t open = text.find('"'); open != std::string::npos; open = text.find('"', open)) {
    size_t close = text.find('"', open + 1);
    names.push_back(text.substr(open + 1, close - open - 1));
    open = close + 1;
  }
  return names;
}

// The name table as the rows above describe it.
NameRows expectedNameRows() {
  NameRows rows;
  std::istringstream registry(kRegistryNames);
  int32_t key;
  std::string name;
  while (registry >> key >> name) rows[key] = name;
  // Runs after the registry names because assignment by key replaces: an exception overrides a
  // name read above for the same key.
  for (const auto& x : kNameExceptions) rows[x.key] = std::string(x.name);

  std::string priv(kPrivateRows);
  const std::string rangeMark = "+10001 to +10032, in this order:";
  size_t range = priv.find(rangeMark);
  EXPECT_NE(range, std::string::npos);
  // A key mapped to nullopt is a row that must exist with a null name, unlike a key missing from
  // the map. The 10 is the length of the compared text.
  if (priv.compare(0, 10, "+0 no name") == 0) rows[ZU_PRIVATE_CODE_PAGE_BASE] = std::nullopt;
  // "+offset "name"" items up to the range, then the range's names in order.
  std::string singles = priv.substr(0, range);
  // In an item such as +5 "abc" digitsEnd is 2, so the name starts at 4 and ends before the next
  // quote. A plus sign whose digits are not followed by a blank and a quote is skipped, which
  // passes over "+0 no name", handled above.
  for (size_t plus = singles.find('+'); plus != std::string::npos; plus = singles.find('+', plus + 1)) {
    size_t digitsEnd = singles.find_first_not_of("0123456789", plus + 1);
    if (singles.compare(digitsEnd, 2, " \"") != 0) continue;
    size_t close = singles.find('"', digitsEnd + 2);
    rows[ZU_PRIVATE_CODE_PAGE_BASE + std::stoi(singles.substr(plus + 1, digitsEnd - plus - 1))] =
        singles.substr(digitsEnd + 2, close - digitsEnd - 2);
  }
  std::vector<std::string> ordered = quotedNames(priv.substr(range + rangeMark.size()));
  // Keys come from position alone here: the first name gets offset 10001 and the 32nd 10032. A
  // missing name would shift those after it, and the count makes that show.
  EXPECT_EQ(ordered.size(), 32u);
  for (size_t i = 0; i < ordered.size(); i++) rows[ZU_PRIVATE_CODE_PAGE_BASE + 10001 + static_cast<int32_t>(i)] = ordered[i];
  return rows;
}

// "a → b, c → d, ..." as pairs.
NumberRows parsePairs(const char* text) {
  NumberRows rows;
  const std::string arrow = " \xE2\x86\x92 ";
  std::string s(text);
  size_t pos = 0;
  while (pos < s.size()) {
    size_t comma = s.find(", ", pos);
    std::string item = s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    size_t a = item.find(arrow);
    EXPECT_NE(a, std::string::npos) << item;
    if (a == std::string::npos) break;
    // The arrow with its blanks is 5 bytes in UTF-8. In "874 → 111" it starts at 3, so the second
    // number is read from 8. The pairs keep the order of the text, since the tables are compared
    // row by row.
    rows.emplace_back(std::stoi(item.substr(0, a)), std::stoi(item.substr(a + arrow.size())));
    if (comma == std::string::npos) break;
    pos = comma + 2;
  }
  return rows;
}

class CodePageTables : public ZuTestEnv {};

TEST_F(CodePageTables, NameTableHasExactlyTheListedRows) {
  NameRows expected = expectedNameRows();
  // Equal counts, strictly ascending keys in the table and a match in the map for each of them
  // together prove that no row is missing, extra or doubled.
  ASSERT_EQ(expected.size(), 350u);
  ASSERT_EQ(IANAtoICUTableRows, 350);
  for (int32_t i = 0; i < IANAtoICUTableRows; i++) {
    const ZuCodePageNameRow& row = IANAtoICUTable[i];
    if (i) {
      EXPECT_LT(IANAtoICUTable[i - 1].key, row.key) << "row " << i;
    }
    auto it = expected.find(row.key);
    ASSERT_NE(it, expected.end()) << "unexpected key " << row.key;
    if (it->second)
      EXPECT_STREQ(row.name, it->second->c_str()) << row.key;
    else
      EXPECT_EQ(row.name, nullptr) << row.key;
  }
  // Every row through the search, and a miss on each side of it.
  for (const auto& [key, name] : expected) {
    const char* got = ucnvIANAidToICUname(key);
    if (name)
      EXPECT_STREQ(got, name->c_str()) << key;
    else
      EXPECT_EQ(got, nullptr) << key;
    // The keys beside a row test for an exact match: a search that settled for the nearest row
    // would return a name here.
    for (int32_t near : {key - 1, key + 1}) {
      if (!expected.count(near)) {
        EXPECT_EQ(ucnvIANAidToICUname(near), nullptr) << near;
      }
    }
  }
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(CodePageTables, NumberTablesHaveExactlyTheListedRows) {
  struct Table {
    const char* text;
    const ZuCodePageNumberRow* rows;
    int32_t count;
    size_t expectedCount;
    int32_t (*lookup)(int32_t);
  } tables[] = {{kUnilibRows, UnilibToIANATable, UnilibToIANATableRows, 78, ucnvUnilibToIANA},
                {kWindowsRows, WindowsToIANATable, WindowsToIANATableRows, 73, ucnvWindowsToIANA}};
  for (const Table& t : tables) {
    NumberRows expected = parsePairs(t.text);
    ASSERT_EQ(expected.size(), t.expectedCount);
    ASSERT_EQ(static_cast<size_t>(t.count), t.expectedCount);
    // Tells whether a neighbouring key is itself a row. The comparison by position uses the
    // vector, because a map sorts its pairs.
    std::map<int32_t, int32_t> byKey(expected.begin(), expected.end());
    for (int32_t i = 0; i < t.count; i++) {
      EXPECT_EQ(t.rows[i].key, expected[i].first) << "row " << i;
      EXPECT_EQ(t.rows[i].codePage, expected[i].second) << "row " << i;
    }
    for (const auto& [key, codePage] : expected) {
      EXPECT_EQ(t.lookup(key), codePage) << key;
      for (int32_t near : {key - 1, key + 1}) {
        if (!byKey.count(near)) {
          EXPECT_EQ(t.lookup(near), ZU_NO_CODE_PAGE) << near;
        }
      }
    }
  }
}

TEST_F(CodePageTables, NamedLookups) {
  EXPECT_STREQ(ucnvIANAidToICUname(1015), "UTF-16LE");
  EXPECT_STREQ(ucnvIANAidToICUname(1014), "UTF-16LE");
  // Null does not tell a row without a name from a key without a row. The ends of the 32-bit range
  // are tried too, where comparing keys by subtraction could overflow.
  for (int32_t none : {ZU_PRIVATE_CODE_PAGE_BASE, 0, 107, 2000000013, INT32_MIN, INT32_MAX, -1})
    EXPECT_EQ(ucnvIANAidToICUname(none), nullptr) << none;
  // One key can mean different code pages in the two tables: 874 gives 2000000038 through the
  // Windows table and 111 through the Unilib one. In the latter -1 is an ordinary key.
  struct Case {
    int32_t (*lookup)(int32_t);
    int32_t key, codePage;
  } cases[] = {{ucnvWindowsToIANA, 874, 2000000038}, {ucnvUnilibToIANA, 874, 111},  {ucnvWindowsToIANA, 1200, 1014},
               {ucnvWindowsToIANA, 1201, 1013},      {ucnvUnilibToIANA, -1, 1015},   {ucnvUnilibToIANA, 8, ZU_NO_CODE_PAGE},
               {ucnvWindowsToIANA, 65001, 106},      {ucnvUnilibToIANA, 1258, 2258}, {ucnvWindowsToIANA, INT32_MIN, ZU_NO_CODE_PAGE}};
  for (const Case& c : cases) EXPECT_EQ(c.lookup(c.key), c.codePage) << c.key;
  // A row count of zero or less has to give a miss. Key -1 is a row of the full Unilib table, so
  // the third call shows that the count decides.
  EXPECT_EQ(ucnvMapToName(4, IANAtoICUTable, 0), nullptr);
  EXPECT_EQ(ucnvMapToName(3, IANAtoICUTable, -5), nullptr);
  EXPECT_EQ(ucnvMapToIANAID(-1, UnilibToIANATable, 0), ZU_NO_CODE_PAGE);
  // A shorter table only sees its own rows.
  EXPECT_STREQ(ucnvMapToName(4, IANAtoICUTable, 2), "ISO_8859-1:1987");
  EXPECT_EQ(ucnvMapToName(5, IANAtoICUTable, 2), nullptr);
}

// ---- Connection-string scans -------------------------------------------

class CodePageScan : public ZuTestEnv {};

TEST_F(CodePageScan, FindsTheApplicationCodePage) {
  // IANAAppCodePage and IACP give the code page as it stands, while ACP and AppCodePage give a
  // number that is mapped, as 1252 to 2252 and 1 to 4. The first two win in either order. For the
  // wrap, 99999999999 less 23 times 4294967296 leaves 1215752191.
  struct Case {
    std::u16string text;
    int32_t codePage;
  } cases[] = {
      {u"ACP=1252;IANAAppCodePage=106", 106},
      {u"IACP=106;ACP=1252", 106},
      {u"ACP=1252;AppCodePage=1251", 2251},
      {u" iacp = -5", -5},
      {u"IanaAppCodePage\t=\t4;IACP=106", 4},
      {u"IACP=;", ZU_NO_CODE_PAGE},          // an empty value is none, before a ';' or not
      {u"IACP=", ZU_NO_CODE_PAGE},
      {u"IACP= ", ZU_NO_CODE_PAGE},
      {u"IACP", ZU_NO_CODE_PAGE},
      {u"IACPX=5", ZU_NO_CODE_PAGE},
      {u"IACP 5", ZU_NO_CODE_PAGE},
      {u"ACP=8", ZU_NO_CODE_PAGE},
      {u"ACP=1252;IACP=", ZU_NO_CODE_PAGE},  // a key without a value clears the result
      {u"ACP=1252;AppCodePage=x", 3},        // ... a non-numeric one reads as 0 (US-ASCII)
      {u"ACP=1252;ACP=1251", 2252},          // a repeated key: the first counts, as in the parser
      {u"ACP=1252; ", 2252},                 // trailing blanks are no attribute
      {u"ACP=1252;IA=1", 2252},              // nor is the start of a key
      {u"ACP=1252;IACP", ZU_NO_CODE_PAGE},   // a string the parser refuses names nothing
      {u"ACP=1252x;", 2252},
      {u"IACP=12 34", 12},
      {u"UID=IACP=5;ACP=1", 4},              // keys only start attributes
      {u"DSN=x;acp=1252", 2252},
      {u"IACP=99999999999", 1215752191},     // 32-bit wrap, no overflow
      {u"\U0001F600IACP=5", ZU_NO_CODE_PAGE},  // refused too: a pair starts no key
      {u"IACP=\U0001F600 7", 7},
      {u";;;", ZU_NO_CODE_PAGE},
  };
  for (const Case& c : cases) {
    // Starts as null for each case because a pointer already set is left alone, so an earlier DSN
    // would hide this one.
    unsigned short* dsn = nullptr;
    EXPECT_EQ(ucnvUnicodeIANAAppCodePage(W(c.text), static_cast<ZUSIZE_T>(c.text.size()), &dsn), c.codePage)
        << narrow(W(c.text));
    ucnv_free(dsn);
  }
  // The length bounds the text: the ";IACP=4" after it is not seen.
  std::u16string s = u"ACP=1252;IACP=4";
  // 8 is the length of ACP=1252; reading on would give 4. A null last argument asks for no DSN.
  EXPECT_EQ(ucnvUnicodeIANAAppCodePage(W(s), 8, nullptr), 2252);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(CodePageScan, CapturesTheFirstNonEmptyDsn) {
  // The code page and the DSN are separate results: a DSN is captured even where no code page is
  // named. In {a;b}}c} the braces keep the semicolon from ending the value and the doubled brace
  // stands for one.
  struct Case {
    std::u16string text;
    int32_t codePage;
    const char* dsn;  // null: nothing captured
  } cases[] = {
      {u"DSN=My Source ;ACP=1252", 2252, "My Source"},  // trimmed as the parser trims
      {u"DSN=first;DSN=second", ZU_NO_CODE_PAGE, "first"},
      {u"DSN=;DSN=second", ZU_NO_CODE_PAGE, nullptr},     // the first counts, empty or not
      {u"dsn = spaced", ZU_NO_CODE_PAGE, "spaced"},
      {u"DSN={a;b}}c}", ZU_NO_CODE_PAGE, "a;b}c"},        // the text the braced value stands for
      {u"DSN={}", ZU_NO_CODE_PAGE, nullptr},
      {u"DSNX=foo", ZU_NO_CODE_PAGE, nullptr},
      {u"DSN   ", ZU_NO_CODE_PAGE, nullptr},
      {u"DSN=   ", ZU_NO_CODE_PAGE, nullptr},
      {u"IACP=4;DSN=late", 4, "late"},  // wherever it stands
      {u"DRIVER=d;DSN=x", ZU_NO_CODE_PAGE, nullptr},  // the parser drops a DSN after a DRIVER
  };
  for (const Case& c : cases) {
    unsigned short* dsn = nullptr;
    EXPECT_EQ(ucnvUnicodeIANAAppCodePage(W(c.text), static_cast<ZUSIZE_T>(c.text.size()), &dsn), c.codePage)
        << narrow(W(c.text));
    if (c.dsn) {
      ASSERT_NE(dsn, nullptr) << narrow(W(c.text));
      EXPECT_EQ(narrow(dsn), c.dsn);
    } else {
      EXPECT_EQ(dsn, nullptr) << narrow(W(c.text));
    }
    ucnv_free(dsn);
  }
  // A DSN already set on entry is left alone; an empty text touches nothing.
  std::u16string s = u"DSN=x";
  // An array of the test's own, so dsn must not reach ucnv_free while it points here.
  unsigned short keep[] = {'k', 0};
  unsigned short* dsn = keep;
  EXPECT_EQ(ucnvUnicodeIANAAppCodePage(W(s), 5, &dsn), ZU_NO_CODE_PAGE);
  EXPECT_EQ(dsn, keep);
  EXPECT_EQ(ucnvUnicodeIANAAppCodePage(W(s), 0, &dsn), ZU_NO_CODE_PAGE);
  EXPECT_EQ(dsn, keep);
  ucnv_free(nullptr);
}

TEST_F(CodePageScan, DsnCopyFailureKeepsTheResult) {
  std::u16string s = u"DSN=src;ACP=1252";
  // The parse comes first: a failure there names nothing; the DSN copy last.
  bool copyFailed = false;
  // n is the number of allocations let through before one fails, so the rounds fail the first,
  // then the second and so on. A round that posts nothing has run past the last allocation; it
  // checks the full result and ends the loop.
  for (long n = 0;; n++) {
    errors().clear();
    unsigned short* dsn = nullptr;
    zuAllocSeam::failAfter(n);
    int32_t cp = ucnvUnicodeIANAAppCodePage(W(s), static_cast<ZUSIZE_T>(s.size()), &dsn);
    // Comes before the checks, so that their own allocations are not made to fail.
    zuAllocSeam::reset();
    if (errorNumbers().empty()) {
      EXPECT_EQ(cp, 2252) << n;
      ASSERT_NE(dsn, nullptr) << n;
      EXPECT_EQ(narrow(dsn), "src");
      ucnv_free(dsn);
      break;
    }
    EXPECT_EQ(errorNumbers(), "30190*") << n;
    EXPECT_EQ(dsn, nullptr) << n;
    EXPECT_TRUE(cp == ZU_NO_CODE_PAGE || cp == 2252) << n;
    // Notes that a round lost the DSN but kept 2252. Without this the test would pass even if each
    // failure gave no code page.
    copyFailed |= cp == 2252;
    ASSERT_LT(n, 100);
  }
  EXPECT_TRUE(copyFailed);
}

TEST_F(CodePageScan, EightBitTextGoesThroughTheDefaultConverter) {
  const char* text = "UID=x; DSN=Sales ;AppCodePage=1252";
  unsigned char* dsn = nullptr;
  EXPECT_EQ(ucnvAnsiIANAAppCodePage(U(text), static_cast<ZUSIZE_T>(strlen(text)), &dsn), 2252);
  ASSERT_NE(dsn, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(dsn), "Sales");
  ucnv_free(dsn);

  // A non-ASCII DSN comes back in the default code page, whatever it is.
  UErrorCode status = U_ZERO_ERROR;
  UConverter* def = ucnv_open(nullptr, &status);
  ASSERT_TRUE(U_SUCCESS(status));
  const UChar name[] = {'C', 'a', 'f', 0xE9};
  char encoded[32];
  // The same bytes serve as input and as expected output, so no particular default is assumed: the
  // name takes 5 bytes in UTF-8 and 4 in ISO-8859-1.
  int32_t n = ucnv_fromUChars(def, encoded, sizeof encoded, name, 4, &status);
  ucnv_close(def);
  ASSERT_TRUE(U_SUCCESS(status));
  std::string conn = "IACP=;DSN=" + std::string(encoded, n);
  dsn = nullptr;
  EXPECT_EQ(ucnvAnsiIANAAppCodePage(U(conn.c_str()), static_cast<ZUSIZE_T>(conn.size()), &dsn), ZU_NO_CODE_PAGE);
  ASSERT_NE(dsn, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dsn)), std::string(encoded, n));
  ucnv_free(dsn);

  dsn = nullptr;
  EXPECT_EQ(ucnvAnsiIANAAppCodePage(U("IACP=106"), 0, &dsn), ZU_NO_CODE_PAGE);
  // 19 is the length of the whole text. Blanks around key and value are ignored, and 2252 comes
  // back unmapped.
  EXPECT_EQ(ucnvAnsiIANAAppCodePage(U(" iacp = 2252 ;DSN=a"), 19, nullptr), 2252);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(CodePageScan, EightBitAllocationFailures) {
  const char* text = "DSN=a;ACP=1";
  // The working buffer and the parse (nothing named), then the UTF-16 copy of
  // the DSN and its 8-bit copy (the code page kept).
  bool dsnLost = false;
  for (long n = 0;; n++) {
    errors().clear();
    unsigned char* dsn = nullptr;
    zuAllocSeam::failAfter(n);
    int32_t cp = ucnvAnsiIANAAppCodePage(U(text), static_cast<ZUSIZE_T>(strlen(text)), &dsn);
    zuAllocSeam::reset();
    if (errorNumbers().empty()) {
      EXPECT_EQ(cp, 4) << n;
      ASSERT_NE(dsn, nullptr) << n;
      EXPECT_STREQ(reinterpret_cast<char*>(dsn), "a");
      ucnv_free(dsn);
      EXPECT_TRUE(dsnLost);
      break;
    }
    EXPECT_EQ(errorNumbers(), "30190*") << n;
    EXPECT_EQ(dsn, nullptr) << n;
    // With n at 0 the first allocation fails, before a code page can be known, so 4 is not
    // accepted there. Later rounds may fail on either side of the point where ACP=1 has become 4.
    EXPECT_TRUE(n == 0 ? cp == ZU_NO_CODE_PAGE : cp == ZU_NO_CODE_PAGE || cp == 4) << n;
    dsnLost |= cp == 4;
    ASSERT_LT(n, 100);
  }
}

// ---- Converter checks ------------------------------------------------------

TEST_F(CodePageTables, VerifyAndMaxCharSize) {
  // The size is in bytes per UTF-16 unit, which is why UTF-8 (106) has 3: its four-byte characters
  // come from two units. Missing converter data gives 0 for both results and posts nothing, as the
  // last check shows.
  struct Case {
    int32_t codePage;
    int verified;
    int32_t maxSize;
  } cases[] = {
      {4, 1, 1},           {106, 1, 3},          {1014, 1, 2},         {1015, 1, 2},
      {1017, 1, 4},        {2252, 1, 1},         {2000000300, 1, 2},   // ibm-16684
      {2000005039, 0, 0},  {2091, 0, 0},         {2000010002, 0, 0},   // data that ICU lacks
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerifyCodePage(c.codePage), c.verified) << c.codePage;
    EXPECT_EQ(uxMaxCharSize(c.codePage), c.maxSize) << c.codePage;
  }
  // No row: ICU's default converter.
  EXPECT_EQ(VerifyCodePage(0), 1);
  EXPECT_EQ(VerifyCodePage(107), 1);
  EXPECT_GT(uxMaxCharSize(0), 0);
  // Compared with the result for 0 rather than with a number, because the default converter
  // depends on the machine.
  EXPECT_EQ(uxMaxCharSize(107), uxMaxCharSize(0));
  EXPECT_EQ(errorNumbers(), "");
}
}  // namespace
