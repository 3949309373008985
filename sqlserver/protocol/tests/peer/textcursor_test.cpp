// Text and image columns of a server cursor: unbound ones are fetched as
// text pointers and read by SQLGetData through a re-read of the row, in
// pieces; bound ones arrive whole; a static cursor's SQL_POSITION drops
// the re-read of the row it leaves.
#include <cstring>

#include "tdsattr.h"
#include "tdscursor.h"
#include "tdsdesc.h"
#include "tdsexec.h"
#include "tdsgetdata.h"
#include "tdsnettest.h"

using namespace tdsw;
using tdspeer::RpcCall;

namespace {

int32_t intOf(const tdspeer::RpcParam& p) {
  uint32_t v = 0;
  for (size_t i = 0; i < p.value.size() && i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(p.value[i])) << (8 * i);
  return static_cast<int32_t>(v);
}

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return s;
}

std::string bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + seed) & 0xFF);  // zeros included
  return s;
}

const std::string kBody1 = pattern(10000, 1), kPic1 = bytes(2500, 3);
const std::string kBody2 = "second row", kPic2 = bytes(300, 5);

class TextCursorTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    conn->clientCodePage = conn->serverCharsetCodePage = 1252;
    tdspeer::Options o;
    o.textCursorColumns = {{"id", 'i'}, {"body", 't'}, {"pic", 'b'}};
    o.textCursorRows = {{std::string("1"), kBody1, kPic1}, {std::string("2"), kBody2, kPic2},
                        {std::string("3"), std::nullopt, std::string("x")}};
    start({}, o);
  }
  void set(int attribute, SQLULEN value) { st->options[StatementOptionSlot(attribute)] = value; }
  short open(SQLULEN type, SQLULEN rowset = 1) {
    set(SQL_ATTR_CURSOR_TYPE, type);
    set(SQL_ATTR_ROW_ARRAY_SIZE, rowset);
    std::u16string w = u"select id, body, pic from t";
    return SQLExecDirectWide(stmt, reinterpret_cast<const uint16_t*>(w.c_str()), SQL_NTS);
  }
  // The calls of these procedures since the mark, as "name(a,b,...)" of
  // their integer arguments after the handle.
  std::vector<std::string> cursorCalls(size_t from = 0) {
    std::vector<std::string> out;
    std::vector<RpcCall> all = peer->rpcCalls();
    for (size_t i = from; i < all.size(); ++i) {
      const RpcCall& c = all[i];
      if (c.procedure != "sp_cursoroption" && c.procedure != "sp_cursor" && c.procedure != "sp_cursorfetch") continue;
      std::string s = c.procedure + "(";
      for (size_t k = 1; k < c.params.size(); ++k) s += (k > 1 ? "," : "") + std::to_string(intOf(c.params[k]));
      out.push_back(s + ")");
    }
    return out;
  }
  size_t mark() { return peer->rpcCalls().size(); }
  // A whole value read by SQLGetData in pieces of piece bytes: the answers
  // and lengths of each call up to SQL_NO_DATA.
  struct Piece {
    short rc;
    SQLLEN length;
  };
  std::string readPieces(SQLUSMALLINT column, SQLSMALLINT type, size_t piece, std::vector<Piece>* calls) {
    std::string value;
    std::vector<char> buffer(piece);
    for (int guard = 0; guard < 100; ++guard) {
      SQLLEN length = 0;
      short rc = tdsw::SQLGetData(stmt, column, type, buffer.data(), static_cast<SQLLEN>(piece), &length);
      calls->push_back({rc, length});
      if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
      const size_t room = type == SQL_C_CHAR ? piece - 1 : piece;
      const size_t got = length == SQL_NULL_DATA ? 0 : std::min<size_t>(room, static_cast<size_t>(length));
      value.append(buffer.data(), got);
    }
    return value;
  }
};

TEST_F(TextCursorTest, UnboundTextAndImageAreReadInPiecesThroughARereadOfTheRow) {
  ASSERT_EQ(open(SQL_CURSOR_KEYSET_DRIVEN), SQL_SUCCESS) << record(1);
  SQLINTEGER id = 0;
  SQLLEN idLength = 0;
  ASSERT_EQ(tdsw::SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 4, &idLength), SQL_SUCCESS);
  const int32_t h = st->cursorHandle;
  ASSERT_NE(h, 0);
  size_t at = mark();
  ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << record(1);
  EXPECT_EQ(id, 1);
  // Both unbound columns come as pointers only, in the fetch's request.
  EXPECT_EQ(cursorCalls(at), (std::vector<std::string>{"sp_cursoroption(1,2)", "sp_cursoroption(1,3)",
                                                       "sp_cursorfetch(2,0,1)"}));
  at = mark();
  std::vector<Piece> calls;
  EXPECT_EQ(readPieces(2, SQL_C_CHAR, 4000, &calls), kBody1);
  ASSERT_EQ(calls.size(), 4u);
  const Piece textPieces[] = {{SQL_SUCCESS_WITH_INFO, 10000}, {SQL_SUCCESS_WITH_INFO, 6001}, {SQL_SUCCESS, 2002},
                              {SQL_NO_DATA, 0}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[i].rc, textPieces[i].rc) << i;
    EXPECT_EQ(calls[i].length, textPieces[i].length) << i;
  }
  EXPECT_EQ(calls[3].rc, SQL_NO_DATA);
  calls.clear();
  EXPECT_EQ(readPieces(3, SQL_C_BINARY, 1000, &calls), kPic1);
  ASSERT_EQ(calls.size(), 4u);
  const Piece imagePieces[] = {{SQL_SUCCESS_WITH_INFO, 2500}, {SQL_SUCCESS_WITH_INFO, 1500}, {SQL_SUCCESS, 500}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[i].rc, imagePieces[i].rc) << i;
    EXPECT_EQ(calls[i].length, imagePieces[i].length) << i;
  }
  EXPECT_EQ(calls[3].rc, SQL_NO_DATA);
  // Each column got its value back and the current row was refreshed;
  // the pieces came from the stream without further calls.
  EXPECT_EQ(cursorCalls(at), (std::vector<std::string>{"sp_cursoroption(3,2)", "sp_cursor(40,1)",
                                                       "sp_cursoroption(3,3)", "sp_cursor(40,1)"}));
  // Column 2 again after column 3: refused.
  char small[8];
  SQLLEN length = 0;
  EXPECT_EQ(tdsw::SQLGetData(stmt, 2, SQL_C_CHAR, small, sizeof small, &length), SQL_ERROR);

  // The next fetch sets the pointers again; the next row reads the same way.
  at = mark();
  ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << record(1);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(cursorCalls(at), (std::vector<std::string>{"sp_cursoroption(1,2)", "sp_cursoroption(1,3)",
                                                       "sp_cursorfetch(2,0,1)"}));
  calls.clear();
  EXPECT_EQ(readPieces(3, SQL_C_BINARY, 4096, &calls), kPic2);
  ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << record(1);
  EXPECT_EQ(tdsw::SQLGetData(stmt, 2, SQL_C_CHAR, small, sizeof small, &length), SQL_SUCCESS) << record(1);
  EXPECT_EQ(length, SQL_NULL_DATA);
}

TEST_F(TextCursorTest, BoundTextArrivesWholeAndALaterBindingGetsData) {
  ASSERT_EQ(open(SQL_CURSOR_KEYSET_DRIVEN), SQL_SUCCESS) << record(1);
  std::vector<char> body(20000, '#');
  SQLLEN bodyLength = 0;
  ASSERT_EQ(tdsw::SQLBindCol(stmt, 2, SQL_C_CHAR, body.data(), static_cast<SQLLEN>(body.size()), &bodyLength),
            SQL_SUCCESS);
  size_t at = mark();
  ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << record(1);
  EXPECT_EQ(bodyLength, 10000);
  EXPECT_EQ(std::string(body.data()), kBody1);
  EXPECT_EQ(cursorCalls(at), (std::vector<std::string>{"sp_cursoroption(3,2)", "sp_cursoroption(1,3)",
                                                       "sp_cursorfetch(2,0,1)"}));
  // The image bound after the first fetch: the next fetch asks for its
  // data, so the buffer receives the value, never the pointer.
  std::vector<char> pic(4096, 0);
  SQLLEN picLength = 0;
  ASSERT_EQ(tdsw::SQLBindCol(stmt, 3, SQL_C_BINARY, pic.data(), static_cast<SQLLEN>(pic.size()), &picLength),
            SQL_SUCCESS);
  at = mark();
  ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << record(1);
  EXPECT_EQ(cursorCalls(at), (std::vector<std::string>{"sp_cursoroption(3,2)", "sp_cursoroption(3,3)",
                                                       "sp_cursorfetch(2,0,1)"}));
  EXPECT_EQ(std::string(body.data()), kBody2);
  ASSERT_EQ(picLength, static_cast<SQLLEN>(kPic2.size()));
  EXPECT_EQ(std::string(pic.data(), kPic2.size()), kPic2);
  // An unbound column of another type is read from a re-read as well,
  // without switching a text column.
  at = mark();
  SQLINTEGER id = 0;
  SQLLEN length = 0;
  ASSERT_EQ(tdsw::SQLGetData(stmt, 1, SQL_C_SLONG, &id, 4, &length), SQL_SUCCESS) << record(1);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(cursorCalls(at), std::vector<std::string>{"sp_cursor(40,1)"});
  // The image unbound for the next fetch, which brings its pointer, then
  // bound again: a refresh fills the buffer with the value.
  ASSERT_EQ(tdsw::SQLBindCol(stmt, 3, SQL_C_BINARY, nullptr, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << record(1);
  EXPECT_EQ(bodyLength, SQL_NULL_DATA);
  std::fill(pic.begin(), pic.end(), 0);
  ASSERT_EQ(tdsw::SQLBindCol(stmt, 3, SQL_C_BINARY, pic.data(), static_cast<SQLLEN>(pic.size()), &picLength),
            SQL_SUCCESS);
  ASSERT_EQ(tdsw::SQLSetPos(stmt, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << record(1);
  ASSERT_EQ(picLength, 1);
  EXPECT_EQ(pic[0], 'x');
  // A bound column is not SQLGetData's under a server cursor.
  char small[8];
  EXPECT_EQ(tdsw::SQLGetData(stmt, 2, SQL_C_CHAR, small, sizeof small, &length), SQL_ERROR);
}

TEST_F(TextCursorTest, PositioningAnotherRowDropsThePendingReread) {
  for (SQLULEN type : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN}) {
    SCOPED_TRACE(type);
    ASSERT_EQ(open(type, 2), SQL_SUCCESS) << record(1);
    ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << record(1);
    // Row 1's text partly read: its re-read stays on the connection.
    char piece[100];
    SQLLEN length = 0;
    ASSERT_EQ(tdsw::SQLGetData(stmt, 2, SQL_C_CHAR, piece, sizeof piece, &length), SQL_SUCCESS_WITH_INFO)
        << record(1);
    EXPECT_EQ(std::string(piece), kBody1.substr(0, 99));
    const size_t at = mark();
    ASSERT_EQ(tdsw::SQLSetPos(stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << record(1);
    ASSERT_EQ(tdsw::SQLGetData(stmt, 2, SQL_C_CHAR, piece, sizeof piece, &length), SQL_SUCCESS) << record(1);
    EXPECT_EQ(std::string(piece), kBody2);
    EXPECT_EQ(length, static_cast<SQLLEN>(kBody2.size()));
    std::vector<std::string> after = cursorCalls(at);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), "sp_cursor(40,2)");
    ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << record(1);
  }
}

}  // namespace
