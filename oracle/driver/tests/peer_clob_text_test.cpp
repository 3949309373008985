// CLOB parameters given as 8-bit text in the application's code page,
// through the manager against the peer's SQL mode: each value is read back
// as UTF-16 and compared whole, bound whole and sent in pieces that cut
// characters apart.
#include <memory>
#include <string>
#include <vector>

#include "or8sqlmodetest.h"

namespace {

// Builds a text of a chosen byte length in one code page together with its UTF-16 form, inserts it
// through ODBC and compares what a select returns. Each Page drives one run of the parameterized
// test, which connects with that page's number and uses a single statement handle for its inserts
// and reads. value makes both forms, and readBack collects the column in buffer-sized parts.
// Parameters are reset after each insert, before readBack uses the handle.
struct Page {
  const char* name;
  int32_t number;                // IANAAppCodePage
  std::string bytes;             // one character beyond ASCII in the page
  std::u16string text;           // and its UTF-16
};

// The names become test name suffixes at the end of the file, so they must stay unique and
// alphanumeric.
const Page kPages[] = {
    {"Latin1", 4, "\xE9", u"\u00e9"},
    {"Windows1252", 2252, "\x80", u"\u20ac"},
    {"Utf8", 106, "\xC3\xA9", u"\u00e9"},
    {"Gbk", 113, "\xD6\xD0", u"\u4e2d"},
};

// length bytes of text: the page's character and "a" in turn, then "a"s.
void value(const Page& p, size_t length, std::string* bytes, std::u16string* text) {
  bytes->clear();
  text->clear();
  while (bytes->size() < length) {
    // The pair goes in only if it fits, so bytes ends at exactly length. For UTF-8 and 1334, 444
    // three-byte pairs make 1332 and two "a"s fill the rest; a length of 1 gives just "a".
    if (bytes->size() + p.bytes.size() + 1 <= length) {
      *bytes += p.bytes;
      *text += p.text;
    }
    *bytes += 'a';
    *text += u'a';
  }
}

class ClobTextTest : public SqlModeModuleTest, public ::testing::WithParamInterface<Page> {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    // A skip or fatal failure in the base set-up only returns from that function, so it is tested
    // here before serve runs.
    if (IsSkipped() || HasFatalFailure()) return;
    serve({"create table docs (id NUMBER(10) primary key, doc CLOB)"}, "");
  }
  static std::string diag(SQLHSTMT s) {
    SQLCHAR state[6] = {}, text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, state, &native, text, sizeof text, &length)))
      return "no record";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
  }
  // The row's value in UTF-16.
  static std::u16string readBack(SQLHSTMT s, SQLINTEGER id) {
    std::u16string out;
    SQLLEN idLength = 0;
    const std::string sql = "select doc from docs where id = " + std::to_string(id);
    if (!SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS)) || !SQL_SUCCEEDED(SQLFetch(s)))
      return u"<no row: " + std::u16string(diag(s).begin(), diag(s).end()) + u">";
    std::vector<SQLWCHAR> piece(65536);
    for (int guard = 0; guard < 1000; guard++) {
      const SQLRETURN rc = SQLGetData(s, 1, SQL_C_WCHAR, piece.data(), piece.size() * 2, &idLength);
      if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(rc)) break;
      // A truncated part fills the buffer up to its terminating null, so 65535 of the 65536 units
      // are text. Otherwise idLength is the byte count of the last part, two per unit.
      const size_t units = idLength == SQL_NO_TOTAL || idLength >= static_cast<SQLLEN>(piece.size() * 2)
                               ? piece.size() - 1
                               : static_cast<size_t>(idLength) / 2;
      out.append(reinterpret_cast<const char16_t*>(piece.data()), units);
      // Truncation answers SQL_SUCCESS_WITH_INFO and goes round again; plain SQL_SUCCESS marks the
      // last part. The longest Latin1 value, 1048576 units, takes 17 calls.
      if (rc == SQL_SUCCESS) break;
    }
    SQLFreeStmt(s, SQL_CLOSE);
    return out;
  }
};

TEST_P(ClobTextTest, ValueComesBackWhole) {
  // The application's narrow text is in the page's code.
  ASSERT_TRUE(connect(";IANAAppCodePage=" + std::to_string(GetParam().number)));
  SQLHSTMT s = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
  SQLINTEGER id = 0;
  for (size_t length : {size_t{1}, size_t{1332}, size_t{1334}, size_t{30000}, size_t{1} << 20}) {
    for (bool pieces : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + (pieces ? " in pieces" : " bound whole"));
      std::string bytes;
      std::u16string text;
      value(GetParam(), length, &bytes, &text);
      id++;
      SQLLEN idLength = 0;
      // The driver reads this length at execution, not at binding, so the variable has to outlive
      // SQLExecDirect. The data-at-exec form also announces the total size.
      SQLLEN docLength = pieces ? SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(bytes.size())) : static_cast<SQLLEN>(bytes.size());
      ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, &idLength),
                SQL_SUCCESS);
      ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, bytes.size(), 0,
                                 pieces ? reinterpret_cast<SQLPOINTER>(2) : &bytes[0],
                                 static_cast<SQLLEN>(bytes.size()), &docLength),
                SQL_SUCCESS);
      SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)"insert into docs (id, doc) values (?, ?)", SQL_NTS);
      if (pieces) {
        ASSERT_EQ(rc, SQL_NEED_DATA) << diag(s);
        SQLPOINTER token = nullptr;
        ASSERT_EQ(SQLParamData(s, &token), SQL_NEED_DATA) << diag(s);
        // Pieces of an odd size cut the page's characters apart.
        for (size_t at = 0; at < bytes.size(); at += 7777) {
          // In UTF-8 the first cut falls after 2592 whole pairs (7776 bytes) and one byte of the
          // next character. Values up to 1334 bytes go in one piece.
          const size_t n = bytes.size() - at < 7777 ? bytes.size() - at : 7777;
          ASSERT_EQ(SQLPutData(s, &bytes[at], static_cast<SQLLEN>(n)), SQL_SUCCESS) << diag(s);
        }
        // This second SQLParamData ends the value and runs the insert, so its result replaces
        // SQL_NEED_DATA.
        rc = SQLParamData(s, &token);
      }
      ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diag(s);
      // The bindings point at bytes and docLength, which die with this iteration while the handle
      // lives on.
      SQLFreeStmt(s, SQL_RESET_PARAMS);
      const std::u16string back = readBack(s, id);
      EXPECT_EQ(back.size(), text.size());
      // The four-iterator form stops at the shorter text, so values of different lengths compare
      // without overrunning.
      const size_t at = std::mismatch(back.begin(), back.end(), text.begin(), text.end()).first - back.begin();
      EXPECT_TRUE(back == text) << "first difference at " << at << ": "
                                << (at < back.size() ? static_cast<unsigned>(back[at]) : 0u) << " for "
                                << (at < text.size() ? static_cast<unsigned>(text[at]) : 0u);
    }
  }
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(dbc))) << dbcDiag();
  releaseManagerConnection();
}

INSTANTIATE_TEST_SUITE_P(Pages, ClobTextTest, ::testing::ValuesIn(kPages),
                         [](const ::testing::TestParamInfo<Page>& i) { return std::string(i.param.name); });

}  // namespace
