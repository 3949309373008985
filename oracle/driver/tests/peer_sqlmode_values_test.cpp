// Values as applications bind and read them, through the manager against the
// peer's SQL mode (a UTF-8 database): text at its column size in every
// application code page, NUMBER(*,s) and CHAR columns described before the
// execute, and text read in pieces terminated inside the buffer.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "or8sqlmodetest.h"

namespace {

const char* const kModes[] = {";WireProtocolMode=1", ";WireProtocolMode=2"};

class SqlModeValuesTest : public SqlModeModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Each open() is a session of its own.
    for (const std::string& sql : std::vector<std::string>{"create table t (id NUMBER(10) primary key, v VARCHAR2(4000))",
           "create table n (id NUMBER(10) primary key, x NUMBER(0,2), c NCHAR(30))",
           "insert into n values (1, 63555555, 'abcd')", "insert into n values (2, 1.25, 'x')",
           "create table p (id NUMBER(10) primary key, c CLOB, nc NCLOB, l LONG, v VARCHAR2(4000))"}) {
      std::string why;
      ASSERT_TRUE(engine.run(sql, &why)) << sql << ": " << why;
    }
    peer = std::make_unique<Peer>([this] { return engine.session(); }, 0);
    ASSERT_TRUE(peer->ok());
    dataSource(*peer, "LoginTimeout=5\n");
  }
  void TearDown() override {
    if (s != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, s);
    if (dbc != SQL_NULL_HDBC) {
      SQLDisconnect(dbc);
      releaseManagerConnection();
    }
    SqlModeModuleTest::TearDown();
  }
  ::testing::AssertionResult open(const std::string& keys) {
    if (s != SQL_NULL_HSTMT) {
      SQLFreeHandle(SQL_HANDLE_STMT, s);
      s = SQL_NULL_HSTMT;
    }
    if (dbc != SQL_NULL_HDBC) {
      SQLDisconnect(dbc);
      releaseManagerConnection();
    }
    ::testing::AssertionResult r = connect(keys);
    if (!r) return r;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s))) return ::testing::AssertionFailure() << "stmt";
    return ::testing::AssertionSuccess();
  }
  std::string diag() const {
    SQLCHAR state[6] = {}, text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, state, &native, text, sizeof text, &length)))
      return "no record";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
  }
  std::string exec(const std::string& sql) {
    SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
    return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA ? std::string() : diag();
  }
  // The value of column 1 of the one row of sql, read as SQL_C_WCHAR.
  std::u16string wideValue(const std::string& sql) {
    SQLFreeStmt(s, SQL_CLOSE);
    if (!exec(sql).empty() || !SQL_SUCCEEDED(SQLFetch(s))) return u"<no row>";
    std::vector<SQLWCHAR> b(8192);
    SQLLEN n = 0;
    if (!SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_WCHAR, b.data(), b.size() * 2, &n)) || n < 0) return u"<no value>";
    SQLFreeStmt(s, SQL_CLOSE);
    return std::u16string(reinterpret_cast<const char16_t*>(b.data()), static_cast<size_t>(n) / 2);
  }

  SQLHSTMT s = SQL_NULL_HSTMT;
};

// pyodbc binds a str as SQL_C_WCHAR/SQL_WVARCHAR with its length as column
// size, Perl DBI narrow text as SQL_VARCHAR with its bytes: the server's
// UTF-8 form may be longer, and is stored whole.
TEST_F(SqlModeValuesTest, TextAtItsColumnSizeIsStoredWhole) {
  struct Case {
    const char* name;
    int32_t page;           // IANAAppCodePage; the narrow text is in it
    std::string narrow;     // empty: the wide text is bound
    std::u16string wide;    // the text, and what comes back
    SQLULEN size;
  };
  const Case kCases[] = {
      {"cjk", 4, "", u"\u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8", 7},
      {"accents", 4, "", u"\u00e9\u00e8\u00e0", 3},
      {"emoji", 4, "", u"\U0001F600\U0001F601", 2},
      {"cjk wide under gbk", 113, "", u"\u4e2d\u6587", 2},
      {"latin1", 4, "\xE9", u"\u00e9", 1},
      {"windows-1252", 2252, "\x80\xE9", u"\u20ac\u00e9", 2},
      {"gbk", 113, "\xD6\xD0\xCE\xC4", u"\u4e2d\u6587", 4},
      {"utf8", 106, "\xC3\xA9\xF0\x9F\x98\x80", u"\u00e9\U0001F600", 6},
  };
  int id = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(open(";IANAAppCodePage=" + std::to_string(c.page)));
    id++;
    SQLINTEGER key = id;
    SQLLEN keyLength = 0;
    ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &key, 0, &keyLength),
              SQL_SUCCESS);
    SQLLEN length = c.narrow.empty() ? static_cast<SQLLEN>(c.wide.size() * 2) : static_cast<SQLLEN>(c.narrow.size());
    const bool wide = c.narrow.empty();
    ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, wide ? SQL_C_WCHAR : SQL_C_CHAR, wide ? SQL_WVARCHAR : SQL_VARCHAR,
                               c.size, 0,
                               wide ? static_cast<SQLPOINTER>(const_cast<char16_t*>(c.wide.data()))
                                    : static_cast<SQLPOINTER>(const_cast<char*>(c.narrow.data())),
                               length, &length),
              SQL_SUCCESS);
    ASSERT_EQ(exec("insert into t (id, v) values (?, ?)"), "");
    SQLFreeStmt(s, SQL_RESET_PARAMS);
    EXPECT_TRUE(wideValue("select v from t where id = " + std::to_string(id)) == c.wide);
  }
}

// A NUMBER(*,2) column (described with precision 0) takes any NUMBER.
TEST_F(SqlModeValuesTest, NumberWithoutPrecisionReadsItsLongValues) {
  for (const char* mode : kModes) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(open(mode));
    ASSERT_EQ(exec("select x from n order by id"), "");
    SQLULEN size = 0;
    SQLSMALLINT type = 0, digits = 0, nullable = 0;
    ASSERT_EQ(SQLDescribeCol(s, 1, nullptr, 0, nullptr, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_EQ(type, SQL_NUMERIC);
    EXPECT_EQ(size, 38u);
    EXPECT_EQ(digits, 2);
    char text[64] = {};
    SQLLEN n = 0;
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLGetData(s, 1, SQL_C_CHAR, text, sizeof text, &n), SQL_SUCCESS) << diag();
    EXPECT_STREQ(text, "63555555.00");
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLGetData(s, 1, SQL_C_CHAR, text, sizeof text, &n), SQL_SUCCESS) << diag();
    EXPECT_STREQ(text, "1.25");
    EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);
    SQLFreeStmt(s, SQL_CLOSE);
    EXPECT_EQ(exec("select 1 from dual"), "") << "the session is kept";
  }
}

// A CHAR column described before the execute reads each value at the length
// the row carries: NCHAR(30) is described with room for 120 bytes and padded
// to 30 characters, as a multi-byte server pads.
TEST_F(SqlModeValuesTest, CharDescribedBeforeExecuteReadsTheRowsLength) {
  // The first mode's describe before the execute is refused by the peer
  // (ORA-01403), a fault of its own.
  for (const char* mode : {kModes[1]}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(open(mode));
    ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)"select c from n where id = 1", SQL_NTS), SQL_SUCCESS) << diag();
    SQLSMALLINT columns = 0;
    ASSERT_EQ(SQLNumResultCols(s, &columns), SQL_SUCCESS) << diag();
    EXPECT_EQ(columns, 1);
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << diag();
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << diag();
    char text[64];
    memset(text, 'z', sizeof text);
    SQLLEN n = 0;
    ASSERT_EQ(SQLGetData(s, 1, SQL_C_CHAR, text, sizeof text, &n), SQL_SUCCESS) << diag();
    EXPECT_EQ(n, 30);
    EXPECT_EQ(std::string(text, 31), "abcd" + std::string(26, ' ') + std::string(1, '\0'));
    SQLFreeStmt(s, SQL_CLOSE);
  }
}

// Text read in pieces: every SQL_C_CHAR and SQL_C_WCHAR piece is terminated
// inside the buffer, and a piece answered with SQL_NO_TOTAL or a length
// beyond the buffer fills it to its last whole unit (wide) or is read to its
// terminator (narrow), so that the pieces put together are the value.
struct PieceText {
  const char* name;
  std::string narrow;   // in the page's bytes; empty: read wide only
  std::u16string wide;
};

struct PiecePage {
  const char* name;
  int32_t number;
  std::string bytes;    // one character of the page beyond ASCII
  std::u16string text;
};

const PiecePage kPiecePages[] = {
    {"Latin1", 4, "\xE9", u"\u00e9"},
    {"Windows1252", 2252, "\x80", u"\u20ac"},
    {"Gbk", 113, "\xD6\xD0", u"\u4e2d"},
    {"Utf8", 106, "\xC3\xA9", u"\u00e9"},
};

// length bytes: the page's character and "a" in turn.
PieceText narrowText(const PiecePage& p, size_t length) {
  PieceText t{"narrow", "", u""};
  while (t.narrow.size() < length) {
    if (t.narrow.size() + p.bytes.size() + 1 <= length) {
      t.narrow += p.bytes;
      t.wide += p.text;
    }
    t.narrow += 'a';
    t.wide += u'a';
  }
  return t;
}

// Bytes of the text in UTF-8, the peer's database set.
size_t utf8Bytes(const std::u16string& t) {
  size_t n = 0;
  for (char16_t u : t) n += u < 0x80 ? 1 : u < 0x800 ? 2 : (u >= 0xD800 && u <= 0xDFFF) ? 2 : 3;
  return n;
}

std::u16string emoji(size_t count, size_t lead) {
  std::u16string out(lead, u'a');
  for (size_t i = 0; i < count; i++) out += u"\U0001F600";
  return out;
}

class PieceReadTest : public SqlModeValuesTest, public ::testing::WithParamInterface<PiecePage> {
 protected:
  // Pieces of column k read into a buffer of room bytes; false on a fault.
  ::testing::AssertionResult readNarrow(SQLUSMALLINT k, size_t room, std::string* out) {
    out->clear();
    std::vector<char> b(room + 8);
    for (int guard = 0; guard < 100000; guard++) {
      memset(b.data(), 'Z', b.size());
      SQLLEN n = 0;
      const SQLRETURN rc = SQLGetData(s, k, SQL_C_CHAR, b.data(), static_cast<SQLLEN>(room), &n);
      if (rc == SQL_NO_DATA) return ::testing::AssertionSuccess();
      if (!SQL_SUCCEEDED(rc)) return ::testing::AssertionFailure() << diag();
      if (memchr(b.data(), 0, room) == nullptr) return ::testing::AssertionFailure() << "no terminator in the buffer";
      const size_t got = strlen(b.data());
      if (rc == SQL_SUCCESS) {
        if (n != static_cast<SQLLEN>(got)) return ::testing::AssertionFailure() << "length " << n << " for " << got;
        out->append(b.data(), got);
        return ::testing::AssertionSuccess();
      }
      if (n != SQL_NO_TOTAL && n < static_cast<SQLLEN>(room))
        return ::testing::AssertionFailure() << "a cut piece answers " << n << " in " << room;
      if (!got) return ::testing::AssertionFailure() << "an empty piece";
      out->append(b.data(), got);
    }
    return ::testing::AssertionFailure() << "no end";
  }
  ::testing::AssertionResult readWide(SQLUSMALLINT k, size_t room, std::u16string* out) {
    out->clear();
    std::vector<char16_t> b(room / 2 + 4);
    for (int guard = 0; guard < 100000; guard++) {
      for (char16_t& u : b) u = u'Z';
      SQLLEN n = 0;
      const SQLRETURN rc = SQLGetData(s, k, SQL_C_WCHAR, b.data(), static_cast<SQLLEN>(room), &n);
      if (rc == SQL_NO_DATA) return ::testing::AssertionSuccess();
      if (!SQL_SUCCEEDED(rc)) return ::testing::AssertionFailure() << diag();
      // As pyodbc reads: a cut piece fills the buffer but its terminator.
      const bool cut = rc == SQL_SUCCESS_WITH_INFO && (n == SQL_NO_TOTAL || n >= static_cast<SQLLEN>(room));
      const size_t units = cut ? room / 2 - 1 : static_cast<size_t>(n) / 2;
      if (units >= room / 2 || b[units] != 0)
        return ::testing::AssertionFailure() << "piece of " << units << " units not terminated there (" << n << ")";
      out->append(b.data(), units);
      if (!cut) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no end";
  }
  void store(int id, const std::u16string& text) {
    SQLFreeStmt(s, SQL_CLOSE);
    SQLINTEGER key = id;
    SQLLEN keyLength = 0, lengths[4];
    ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &key, 0, &keyLength),
              SQL_SUCCESS);
    for (SQLUSMALLINT i = 0; i < 4; i++) {
      // VARCHAR2(4000) takes what fits; NULL otherwise.
      lengths[i] = i == 3 && utf8Bytes(text) > 4000 ? SQL_NULL_DATA : static_cast<SQLLEN>(text.size() * 2);
      ASSERT_EQ(SQLBindParameter(s, static_cast<SQLUSMALLINT>(i + 2), SQL_PARAM_INPUT, SQL_C_WCHAR,
                                 i == 3 ? SQL_WVARCHAR : SQL_WLONGVARCHAR,
                                 text.empty() ? 1 : i == 3 && text.size() > 4000 ? 4000 : text.size(), 0,
                                 const_cast<char16_t*>(text.data()), static_cast<SQLLEN>(text.size() * 2),
                                 &lengths[i]),
                SQL_SUCCESS)
          << diag() << " " << i;
    }
    ASSERT_EQ(exec("insert into p (id, c, nc, l, v) values (?, ?, ?, ?, ?)"), "");
    SQLFreeStmt(s, SQL_RESET_PARAMS);
  }
};

TEST_P(PieceReadTest, EveryPieceIsTerminatedAndThePiecesAreTheValue) {
  const PiecePage& page = GetParam();
  ASSERT_TRUE(open(";IANAAppCodePage=" + std::to_string(page.number)));
  const char* kColumns[] = {"c", "nc", "l", "v"};
  int id = 0;
  // Narrow: values at the buffer's size, one less and one more.
  for (size_t room : {size_t{64}, size_t{4096}}) {
    for (size_t length : {room - 1, room, room + 1, 3 * room + 1}) {
      const PieceText t = narrowText(page, length);
      store(++id, t.wide);
      for (SQLUSMALLINT k = 1; k <= (utf8Bytes(t.wide) > 4000 ? 3 : 4); k++) {
        SCOPED_TRACE(std::string(kColumns[k - 1]) + " narrow " + std::to_string(length) + " in " + std::to_string(room));
        SQLFreeStmt(s, SQL_CLOSE);
        ASSERT_EQ(exec(std::string("select ") + kColumns[k - 1] + " from p where id = " + std::to_string(id)), "");
        ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << diag();
        std::string back;
        ASSERT_TRUE(readNarrow(1, room, &back));
        EXPECT_TRUE(back == t.narrow) << back.size() << " bytes for " << t.narrow.size();
      }
    }
  }
  // Wide: emoji whose pairs fall on piece boundaries, ASCII at the size.
  for (size_t room : {size_t{64}, size_t{4096}}) {
    const size_t units = room / 2;
    std::vector<std::u16string> texts = {std::u16string(units - 1, u'w'), std::u16string(units, u'w'),
                                         emoji(units / 2, 0), emoji(units / 2, 1), emoji(units, 1),
                                         emoji(3 * units / 2 + 1, 0)};
    if (room == 4096) texts.push_back(emoji(1024, 0));
    for (const std::u16string& text : texts) {
      store(++id, text);
      for (SQLUSMALLINT k = 1; k <= (utf8Bytes(text) > 4000 ? 3 : 4); k++) {
        SCOPED_TRACE(std::string(kColumns[k - 1]) + " wide " + std::to_string(text.size()) + " units in " +
                     std::to_string(room));
        SQLFreeStmt(s, SQL_CLOSE);
        ASSERT_EQ(exec(std::string("select ") + kColumns[k - 1] + " from p where id = " + std::to_string(id)), "");
        ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << diag();
        std::u16string back;
        ASSERT_TRUE(readWide(1, room, &back));
        EXPECT_EQ(back.size(), text.size());
        EXPECT_TRUE(back == text);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, PieceReadTest, ::testing::ValuesIn(kPiecePages),
                         [](const ::testing::TestParamInfo<PiecePage>& i) { return std::string(i.param.name); });

}  // namespace
