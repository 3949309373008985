// The text SQLNativeSql gives back: insertions and escapes as an execution
// applies them, calls as EXEC text, separators stripped where the server
// needs it, and the truncation of the application's buffer.
#include <unicode/ucnv.h>

#include <string>

#include "tdsnativesql.h"
#include "tdstest.h"

using namespace tdsw;

namespace {

// Widens byte by byte, which is right for ASCII text; a multi-byte UTF-8 character would become
// several wrong units.
std::u16string u(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The separators are blanked in place and the length stays the same, so the whole string can be
// compared afterwards. In "exec p;2" the semicolon introduces a procedure number and stays. In the
// third text the comment ends at the newline, so the semicolon behind it is blanked.
TEST(StripStmtSeparators, BlanksSeparatorsOutsideQuotesNamesAndComments) {
  struct Case {
    const char* text;
    const char* stripped;
  } cases[] = {
      {"select 1; select 2;", "select 1  select 2 "},
      {"exec p;2", "exec p;2"},
      {"select ';', [a;b], \"c;\" -- ;\n;", "select ';', [a;b], \"c;\" -- ;\n "},
      {"select 1 /* ; */;", "select 1 /* ; */ "},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::u16string text = u(c.text);
    StripStmtSeparators(reinterpret_cast<uint16_t*>(&text[0]), static_cast<int>(text.size()), 0);
    EXPECT_EQ(text, u(c.stripped)) << c.text;
  }
}

class NativeSqlTest : public TdsTest {
 protected:
  void SetUp() override {
    TdsTest::SetUp();
    useDriverCatalogue();
    openConverters(conn);
  }
  // Sets the server flags and version on the connection first, because the translation depends on
  // both. *out is the text up to the first null and *length is what the driver reported.
  SQLRETURN native(const std::string& text, uint32_t serverFlags, uint8_t version, std::u16string* out,
                   SQLINTEGER capacity = 256, SQLINTEGER* length = nullptr) {
    conn->serverFlags = serverFlags;
    conn->tdsVersion = version;
    std::u16string in = u(text);
    // Holds at least one unit, so that &buffer[0] is valid for a capacity of 0 or less.
    std::u16string buffer(static_cast<size_t>(capacity > 0 ? capacity : 1), u'\0');
    SQLINTEGER n = -1;
    SQLRETURN rc = SQLNativeSqlWide(dbc, reinterpret_cast<const uint16_t*>(in.c_str()), SQL_NTS,
                                    reinterpret_cast<uint16_t*>(&buffer[0]), capacity, &n);
    if (length) *length = n;
    *out = buffer.substr(0, buffer.find(u'\0'));
    return rc;
  }
};

// The same {fn} escape stays as it is for 0x10000 with 0x70 and becomes upper(a) for flags 0 with
// 0x42, a blank standing for each brace. Adding 0x40 to the flags turns the separator into a
// blank.
TEST_F(NativeSqlTest, GivesTheTranslatedText) {
  struct Case {
    const char* text;
    uint32_t serverFlags;
    uint8_t version;
    const char* out;
  } cases[] = {
      {"select {fn ucase(a)} from t", 0x10000, 0x70, "select {fn ucase(a)} from t"},
      {"select {fn ucase(a)} from t", 0, 0x42, "select  upper(a)  from t"},
      {"{call p(1, 'x')}", 0x10000, 0x70, " EXEC p 1,'x'  "},
      {"select 1; select 2", 0x10040, 0x70, "select 1  select 2"},
      {"select 1; exec p;2", 0x10000, 0x70, "select 1; exec p;2"},
  };
  for (const Case& c : cases) {
    std::u16string out;
    SQLINTEGER length = 0;
    EXPECT_EQ(native(c.text, c.serverFlags, c.version, &out, 256, &length), SQL_SUCCESS) << c.text << messages(dbc);
    EXPECT_EQ(out, u(c.out)) << c.text;
    EXPECT_EQ(length, static_cast<SQLINTEGER>(out.size())) << c.text;
  }
}

TEST_F(NativeSqlTest, TruncatesToTheBufferAndReportsTheWholeLength) {
  std::u16string out;
  SQLINTEGER length = 0;
  // Five units hold four characters and the terminator, while the length still counts all twelve
  // of "select 12345".
  EXPECT_EQ(native("select 12345", 0x10000, 0x70, &out, 5, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(out, u"sele");
  EXPECT_EQ(length, 12);
  EXPECT_EQ(messages(dbc), "20410");
}

TEST_F(NativeSqlTest, BadTextIsRefused) {
  std::u16string out;
  EXPECT_EQ(native("select {fn nosuch(a)}", 0, 0x42, &out), SQL_ERROR);
  EXPECT_EQ(messages(dbc), "20136");
  SQLINTEGER n = 0;
  // A missing text is an error on the connection. Its id is expected alone, so 20136 from the call
  // before must be gone by then.
  EXPECT_EQ(SQLNativeSqlWide(dbc, nullptr, SQL_NTS, nullptr, 0, &n), SQL_ERROR);
  EXPECT_EQ(messages(dbc), "20165");
  // Without a connection there is no record to post a diagnostic on, so the return code is all
  // there is to check.
  EXPECT_EQ(SQLNativeSqlWide(nullptr, nullptr, SQL_NTS, nullptr, 0, &n), SQL_INVALID_HANDLE);
}

}  // namespace
