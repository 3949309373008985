// Get data: pieces of long values (delivered whole by the driver or
// streamed), column order, the long column limit, the workarounds and the
// catalog result's code page.
#include <string>
#include <vector>

#include "basecatalog.h"
#include "basestr.h"
#include "fetchtest.h"

namespace {
const uint32_t kLong = 10000;
const int32_t kUtf8 = 106;

// The value testdrv_fetch.cpp scripts for a long column.
std::string longValue(uint32_t length, int32_t codePage) {
  // The pattern holds a one-byte, a two-byte and a three-byte UTF-8 character, six bytes in all,
  // so pieces of a value can end inside a character.
  static const char kPattern[] = "a\xC3\xA9\xE2\x82\xAC";
  std::string out;
  if (codePage == kUtf8) {
    // The length is rounded down to whole patterns so that the text never ends inside a character:
    // 10000 gives 9996 bytes.
    for (uint32_t i = 0; i < length - length % 6; i++) out += kPattern[i % 6];
  } else {
    for (uint32_t i = 0; i < length; i++) out += static_cast<char>('a' + i % 26);
  }
  return out;
}
// UTF-8 continuation bytes have the form 10xxxxxx. 0xC3 masks to 0xC0 and starts a character, 0xA9
// masks to 0x80 and does not.
bool startsCharacter(unsigned char c) { return (c & 0xC0) != 0x80; }
}  // namespace

class GetDataTest : public FetchTest {
 protected:
  // One LONGVARCHAR column of length bytes, on one row.
  void openLong(uint32_t length, int32_t codePage = 0, bool stream = false) {
    TestDriverRowColumn& c = column(SQL_LONGVARCHAR, TD_VALUE_LONG, length);
    c.longLength = length;
    c.codePage = codePage;
    testDriverControl.rows.stream = stream;
    // The bit is only added here, never taken back, so a test that calls this more than once has
    // to run its unstreamed case first.
    if (stream) testDriverControl.connect.capabilities |= capStreamLongData;
    conn = newConnection(BASE_THREAD_PER_CONNECTION);
    ASSERT_NE(conn, nullptr);
    conn->driverFlags |= BASE_CAP_UNICODE_COMPILE;
    // The application's code page is made the same as the column's, so the text read can be
    // compared byte for byte with longValue.
    if (codePage == kUtf8) {
      conn->appCodePage = kUtf8;
      conn->appCodePageMaxBytes = 4;
    }
    ASSERT_NE(open(1), nullptr);
    ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS) << codes();
  }
  // Reads column 1 as SQL_C_CHAR in pieces of buffer bytes until
  // SQL_NO_DATA; the lengths reported and the concatenated text.
  struct Read {
    std::vector<SQLLEN> lengths;
    std::vector<SQLRETURN> results;
    std::string text;
    std::vector<std::string> pieces;
  };
  // Stops at the first result that is neither success nor a warning. That last result and its
  // length are recorded too, but add no piece, so results has one entry more than pieces.
  Read readAll(SQLLEN buffer) {
    Read r;
    std::vector<char> b(static_cast<size_t>(buffer));
    // The limit ends the loop if the statement never reports the end of the value.
    for (int guard = 0; guard < 100; guard++) {
      // No expected answer is -99, so a length that was not written shows up in the comparison.
      SQLLEN length = -99;
      SQLRETURN rc = stmt->SQLGetData(1, SQL_C_CHAR, b.data(), buffer, &length);
      r.results.push_back(rc);
      r.lengths.push_back(length);
      if (rc == SQL_SUCCESS_WITH_INFO) {
        EXPECT_EQ(codes(), "4");
      }
      if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
      r.pieces.emplace_back(b.data());
      r.text += b.data();
    }
    return r;
  }
};

TEST_F(GetDataTest, PiecesOfALongValue) {
  struct Case {
    const char* name;
    bool stream;
    bool actualLength;
    bool lengthsKnown;
  } cases[] = {{"delivered whole", false, false, true},
               {"streamed", true, false, false},
               {"streamed, actual length", true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // column() adds to the scripted result, so the count goes back to 0 before each case. The
    // stream counter below is cleared for the same reason: the last check of the loop counts one
    // case only.
    testDriverControl.statement.result.count = 0;
    dropStatement();
    conn = nullptr;
    testDriverControl.rows.streamCalls = 0;
    openLong(kLong, 0, c.stream);
    conn->getDataActualLength = c.actualLength;
    Read r = readAll(1000);
    // A 1000-byte buffer holds 999 characters and the terminator. 10000 is 10 * 999 + 10, so there
    // are ten cut pieces, one of 10 characters and the closing SQL_NO_DATA: 12 results.
    ASSERT_EQ(r.results.size(), 12u);
    for (size_t i = 0; i < 10; i++) {
      EXPECT_EQ(r.results[i], SQL_SUCCESS_WITH_INFO) << i;
      EXPECT_EQ(r.pieces[i].size(), 999u) << i;
      // The length is what was left before the call: 10000, then 9001, down to 1009 for the tenth
      // piece. A stream without the actual length may answer SQL_NO_TOTAL instead.
      if (c.lengthsKnown)
        EXPECT_EQ(r.lengths[i], static_cast<SQLLEN>(kLong - 999 * i)) << i;
      else
        EXPECT_TRUE(r.lengths[i] == SQL_NO_TOTAL || r.lengths[i] == static_cast<SQLLEN>(kLong - 999 * i)) << i;
    }
    EXPECT_EQ(r.results[10], SQL_SUCCESS) << codes();
    EXPECT_EQ(r.lengths[10], 10);
    EXPECT_EQ(r.results[11], SQL_NO_DATA);
    EXPECT_EQ(r.lengths[11], 0);
    EXPECT_EQ(r.text, longValue(kLong, 0));
    char b[8];
    SQLLEN length = -99;
    // Another call after the end must not start the value over.
    EXPECT_EQ(stmt->SQLGetData(1, SQL_C_CHAR, b, sizeof b, &length), SQL_NO_DATA);
    EXPECT_EQ(length, 0);
    // All pieces come from a single stream call; a value delivered whole needs none.
    EXPECT_EQ(testDriverControl.rows.streamCalls, c.stream ? 1u : 0u);
  }
}

// A piece may stay below 999 bytes when the next character does not fit, so only the upper limit
// and the first byte are checked. The joined pieces must still give the full 9996 bytes.
TEST_F(GetDataTest, StreamedUtf8PiecesSplitNoCharacter) {
  openLong(kLong, kUtf8, true);
  Read r = readAll(1000);
  ASSERT_GE(r.pieces.size(), 2u);
  for (const std::string& p : r.pieces) {
    ASSERT_FALSE(p.empty());
    EXPECT_TRUE(startsCharacter(static_cast<unsigned char>(p[0])));
    EXPECT_LE(p.size(), 999u);
  }
  EXPECT_EQ(r.text, longValue(kLong, kUtf8));
  EXPECT_EQ(r.results.back(), SQL_NO_DATA);
}

// The converter a value read in pieces keeps goes back when the statement
// is deleted without a reset (LeakSanitizer reports it otherwise).
TEST_F(GetDataTest, DeletedStatementGivesBackItsConverter) {
  openLong(kLong, 0, true);
  char b[100];
  SQLLEN length = 0;
  // Reading 100 bytes of 10000 leaves the value unfinished, which is what keeps the converter on
  // the statement.
  ASSERT_EQ(stmt->SQLGetData(1, SQL_C_CHAR, b, sizeof b, &length), SQL_SUCCESS_WITH_INFO);
  ASSERT_NE(stmt->pendingConverter, nullptr);
  delete stmt;
  // The fixture must not be left with a pointer to the deleted statement.
  stmt = nullptr;
}

// Once a piece has been delivered, the C type is fixed for the rest of the value; asking for
// another one is error 62.
TEST_F(GetDataTest, TypeChangeAfterAPieceFails) {
  openLong(kLong);
  char b[100];
  SQLLEN length = 0;
  ASSERT_EQ(stmt->SQLGetData(1, SQL_C_CHAR, b, sizeof b, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(stmt->SQLGetData(1, SQL_C_BINARY, b, sizeof b, &length), SQL_ERROR);
  EXPECT_EQ(codes(), "62");
}

TEST_F(GetDataTest, TypeChangeBeforeAnythingRestarts) {
  openLong(50);
  char b[100];
  SQLLEN length = 0;
  // Nothing fits: nothing was delivered.
  ASSERT_EQ(stmt->SQLGetData(1, SQL_C_BINARY, b, 0, &length), SQL_SUCCESS_WITH_INFO) << codes();
  // The length of 50 shows that the new type begins at the first byte of the value.
  EXPECT_EQ(stmt->SQLGetData(1, SQL_C_CHAR, b, sizeof b, &length), SQL_SUCCESS) << codes();
  EXPECT_EQ(length, 50);
}

TEST_F(GetDataTest, ColumnOrderNeedsAnyOrder) {
  // With SQL_GD_ANY_COLUMN alone, columns can be skipped going forward but not read backwards:
  // column 2 after column 3 is error 19. Adding SQL_GD_ANY_ORDER allows it.
  for (uint32_t extensions : {uint32_t{SQL_GD_ANY_COLUMN}, uint32_t{SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER}}) {
    SCOPED_TRACE(extensions);
    TestDriverConnect& s = testDriverControl.connect;
    // The count is reset so that this round's row replaces the one from the round before.
    s.infoCount = 0;
    s.info[s.infoCount++] = TestDriverInfo{SQL_GETDATA_EXTENSIONS, BASE_INFO_U32, extensions, ""};
    testDriverControl.statement.result.count = 0;
    dropStatement();
    conn = nullptr;
    for (int i = 0; i < 3; i++) rowNumberColumn();
    ASSERT_NE(open(1), nullptr);
    ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
    int32_t v = 0;
    SQLLEN length = 0;
    ASSERT_EQ(stmt->SQLGetData(3, SQL_C_SLONG, &v, 0, &length), SQL_SUCCESS) << codes();
    const SQLRETURN rc = stmt->SQLGetData(2, SQL_C_SLONG, &v, 0, &length);
    if (extensions & SQL_GD_ANY_ORDER) {
      EXPECT_EQ(rc, SQL_SUCCESS) << codes();
    } else {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(codes(), "19");
    }
  }
}

TEST_F(GetDataTest, MaxLengthCutsLongValuesSilently) {
  TestDriverRowColumn& c = column(SQL_LONGVARCHAR, TD_VALUE_LONG, 1000);
  c.longLength = 1000;
  ASSERT_NE(open(1), nullptr);
  stmt->options.maxLength = 100;
  // open() has already run the query, so the cursor is closed and the query executed again under
  // the new limit.
  ASSERT_EQ(stmt->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(stmt->SQLExecDirectW(reinterpret_cast<const SQLWCHAR*>(u"SELECT C1 FROM T"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
  char b[500];
  SQLLEN length = 0;
  // Cutting 1000 characters to 100 is no truncation for the caller: plain success, length 100, and
  // the value is finished.
  EXPECT_EQ(stmt->SQLGetData(1, SQL_C_CHAR, b, sizeof b, &length), SQL_SUCCESS) << codes();
  EXPECT_EQ(length, 100);
  EXPECT_EQ(std::string(b), longValue(100, 0));
  EXPECT_EQ(stmt->SQLGetData(1, SQL_C_CHAR, b, sizeof b, &length), SQL_NO_DATA);
}

TEST_F(GetDataTest, EmptyTextWorkarounds) {
  struct Case {
    uint32_t workarounds;
    uint32_t workarounds2;
    // The length reported for an empty text: 0 normally, SQL_NULL_DATA with the first workaround,
    // 1 with the second.
    SQLLEN length;
  } cases[] = {{0, 0, 0}, {0x80, 0, SQL_NULL_DATA}, {0, 0x1000, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.workarounds | k.workarounds2);
    testDriverControl.statement.result.count = 0;
    dropStatement();
    conn = newConnection(BASE_THREAD_PER_CONNECTION);
    ASSERT_NE(conn, nullptr);
    conn->driverFlags |= BASE_CAP_UNICODE_COMPILE;
    conn->workarounds = k.workarounds;
    conn->workarounds2 = k.workarounds2;
    TestDriverRowColumn& c = column(SQL_VARCHAR, TD_VALUE_TEXT, 20);
    c.emptyRow = 1;
    ASSERT_NE(open(1), nullptr);
    ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
    char b[8] = {'x', 'x', 'x', 'x'};
    SQLLEN length = -99;
    EXPECT_EQ(stmt->SQLGetData(1, SQL_C_CHAR, b, sizeof b, &length), SQL_SUCCESS) << codes();
    EXPECT_EQ(length, k.length);
    // In all three cases the terminator replaces the 'x', even where the length says null or 1.
    EXPECT_EQ(b[0], 0);
  }
}

TEST_F(GetDataTest, NoCurrentRowAndBookmarkColumn) {
  rowNumberColumn();
  ASSERT_NE(open(2), nullptr);
  int32_t v = 0;
  SQLLEN length = 0;
  // Without a fetch there is no current row: error 44. Column 0 and a column past the last one are
  // error 19.
  EXPECT_EQ(stmt->SQLGetData(1, SQL_C_SLONG, &v, 0, &length), SQL_ERROR);
  EXPECT_EQ(codes(), "44");
  ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
  EXPECT_EQ(stmt->SQLGetData(0, SQL_C_ULONG, &v, 0, &length), SQL_ERROR);
  EXPECT_EQ(codes(), "19");
  EXPECT_EQ(stmt->SQLGetData(2, SQL_C_SLONG, &v, 0, &length), SQL_ERROR);
  EXPECT_EQ(codes(), "19");
  // The refused calls before this one leave column 1 unread, so its value still arrives once and
  // only then SQL_NO_DATA.
  EXPECT_EQ(stmt->SQLGetData(1, SQL_C_SLONG, &v, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(stmt->SQLGetData(1, SQL_C_SLONG, &v, 0, &length), SQL_NO_DATA);
}

TEST_F(GetDataTest, ZeroBufferForALongColumnReportsTheDefaultLength) {
  TestDriverRowColumn& c = column(SQL_LONGVARCHAR, TD_VALUE_LONG, 300);
  c.longLength = 300;
  conn = newConnection(BASE_THREAD_PER_CONNECTION);
  ASSERT_NE(conn, nullptr);
  conn->driverFlags |= BASE_CAP_UNICODE_COMPILE;
  conn->workarounds2 = 0x100;
  conn->defaultLongDataBuffLen = 1234;
  ASSERT_NE(open(1), nullptr);
  ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
  char b[4];
  SQLLEN length = 0;
  EXPECT_EQ(stmt->SQLGetData(1, SQL_C_CHAR, b, 0, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(codes(), "4");
  // The length is the connection's setting, not the 300 bytes of the value, and the driver is
  // never asked for data.
  EXPECT_EQ(length, 1234);
  EXPECT_EQ(testDriverControl.rows.getDataCalls, 0u);
}

TEST_F(GetDataTest, StreamThatMayEndEarlyWarns) {
  // Scripted before openLong, which already fetches the row.
  testDriverControl.rows.incomplete = 1;
  openLong(50, 0, true);
  char b[100];
  SQLLEN length = 0;
  // The 50 bytes fit the buffer, so the warning is 60 and not the truncation warning 4. The text
  // is complete as far as it came, but its total stays unknown.
  EXPECT_EQ(stmt->SQLGetData(1, SQL_C_CHAR, b, sizeof b, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(codes(), "60");
  EXPECT_EQ(length, SQL_NO_TOTAL);
  EXPECT_EQ(std::string(b), longValue(50, 0));
}

// ---- catalog results ----

namespace {
// Stands in for a catalog result and notes what getData is passed, along with the connection's
// code page as it is during the call.
class RecordingCatalog : public BaseCatalogInfoW {
 public:
  RecordingCatalog(BaseStatement* s) : BaseCatalogInfoW(s, DD_TABLES, nullptr) {}
  int getData(uint16_t, int16_t cType, BaseOutString* out, int32_t wideCodePage) override {
    seenType = cType;
    seenCodePage = wideCodePage;
    connectionCodePage = statement->connection->appStringCodePage;
    out->setOdbcReturnLen(0);
    return 0;
  }
  int16_t seenType = 0;
  int32_t seenCodePage = 0;
  int32_t connectionCodePage = 0;
};
}  // namespace

TEST_F(GetDataTest, CatalogWideTextTravelsWithTheCall) {
  rowNumberColumn();
  ASSERT_NE(open(1), nullptr);
  // Differs from the 1014 expected below, so a call that changed the connection's value would be
  // noticed.
  conn->appStringCodePage = kUtf8;
  auto* catalog = new RecordingCatalog(stmt);
  // These two fields make baseGetData ask the catalog object instead of the driver's row.
  stmt->prepareKind = PREP_CATALOG;
  stmt->catalogInfoW = catalog;
  unsigned short text[8];
  SQLLEN length = 0;
  BaseOutString out(text, static_cast<SQLLEN>(sizeof text), &length, nullptr);
  // Type 32767 reaches the catalog as SQL_C_WCHAR with code page 1014. A plain SQL_C_WCHAR request
  // further down gets the connection's own code page.
  EXPECT_EQ(stmt->baseGetData(1, 32767, &out, 0, 0), 0);
  EXPECT_EQ(catalog->seenType, SQL_C_WCHAR);
  EXPECT_EQ(catalog->seenCodePage, 1014);
  // The connection's own value never changes, so other statements read
  // their text right meanwhile.
  EXPECT_EQ(catalog->connectionCodePage, kUtf8);
  EXPECT_EQ(conn->appStringCodePage, kUtf8);
  EXPECT_EQ(stmt->baseGetData(1, SQL_C_WCHAR, &out, 0, 0), 0);
  EXPECT_EQ(catalog->seenCodePage, kUtf8);
  // The test created the catalog object, so it is detached from the statement before it is
  // deleted; otherwise the statement would keep a dangling pointer.
  stmt->catalogInfoW = nullptr;
  stmt->prepareKind = PREP_EXEC_DIRECT;
  delete catalog;
}
