// Diagnostics: posting the three record forms, the server-message rules,
// the list operations, and what SQLGetDiagRecW and SQLGetDiagFieldW read,
// with the driver's own catalogue behind the SQLSTATEs.
#include <sqlext.h>

#include "tdscodec.h"
#include "tdstest.h"

using namespace tdsw;

namespace {

// Fixture for the tests here. SetUp adds a statement to the base class's environment and
// connection, and the helpers post to one of these handles and read back through the two
// diagnostic entry points. Reading is not neutral: with an ODBC version other than 2 it also sorts
// the list, so a test that needs posting order sets version 2 first.
class DiagTest : public TdsTest {
 protected:
  void SetUp() override {
    TdsTest::SetUp();
    useDriverCatalogue();
    // The version selects the token layout PostSQLServerMessage expects. error() and info() build
    // TDS 7.0 bodies, so tests of the old layout must set 0x42 themselves and build tokens with
    // oldError().
    conn->tdsVersion = 0x70;
    ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  }
  void TearDown() override {
    // The statement was allocated on dbc, so it is released before the base class tears down. It
    // is null when its allocation in SetUp failed.
    if (stmt) tdsw::SQLFreeStmt(stmt, SQL_DROP);
    TdsTest::TearDown();
  }
  StatementRecord* statement() { return static_cast<StatementRecord*>(stmt); }
  // An unchecked cast that relies on environments, connections and statements all beginning with a
  // HandleHead, where the list pointers and flags live.
  HandleHead* head(void* h) { return static_cast<HandleHead*>(h); }

  // A token of the peer's writer without its type and length bytes.
  static tdspeer::Bytes body(const tdspeer::Bytes& token) { return token.substr(3); }
  // The server name is fixed as PEER, which the tests of field -1152 read back.
  static tdspeer::Bytes error(int32_t number, uint8_t state, uint8_t severity, const std::string& text,
                              const std::string& procedure = "", uint16_t line = 1) {
    return body(tdspeer::error(number, state, severity, text, tdspeer::kTds70, "PEER", procedure, line));
  }
  static tdspeer::Bytes info(int32_t number, uint8_t state, uint8_t severity, const std::string& text) {
    return body(tdspeer::info(number, state, severity, text, tdspeer::kTds70));
  }
  // Passes the token's own storage, not a copy, because the driver writes an adjusted state (byte
  // 4) or class (byte 5) back into it. A test that checks those bytes keeps the token in a
  // variable.
  int post(void* h, tdspeer::Bytes& token, int32_t row = -1, int32_t prefix = 0, uint16_t id = 0) {
    return PostSQLServerMessage(h, id, reinterpret_cast<unsigned char*>(&token[0]), static_cast<uint16_t>(token.size()),
                                row, -1, prefix);
  }
  // For temporaries whose bytes are not looked at afterwards. Inside the body token is a named
  // object and so an lvalue, which picks the overload above and not this one again.
  int post(void* h, tdspeer::Bytes&& token, int32_t row = -1, int32_t prefix = 0) {
    return post(h, token, row, prefix);
  }
  // The UTF-16 copies are locals, so the pointers handed over last just until PostTextError
  // returns. The parameter order differs from the driver's: native comes last here, but before
  // prefix there.
  int postText(void* h, const char* text, const char* state, int32_t row = -1, int32_t prefix = 0, int32_t native = 0) {
    std::u16string t = u16(text), s = u16(state);
    return PostTextError(h, W(t), W(s), row, -1, native, prefix);
  }

  // What one record read gave. length is in characters and covers the full message even when
  // message was cut to fit.
  struct Read {
    SQLRETURN rc;
    std::string state;
    SQLINTEGER native;
    std::string message;
    SQLSMALLINT length;
  };
  // Buffers start zeroed, so a call that writes nothing reads as empty strings with native and
  // length 0. units may be lowered to test truncation but must not exceed the 512 of the local
  // buffer.
  Read rec(SQLSMALLINT type, void* h, SQLSMALLINT n, SQLSMALLINT units = 512) {
    SQLWCHAR state[6] = {0}, message[512] = {0};
    Read r{};
    r.rc = SQLGetDiagRecWide(type, h, n, state, &r.native, message, units, &r.length);
    r.state = narrow(state);
    r.message = narrow(message);
    return r;
  }
  Read rec(SQLSMALLINT n) { return rec(SQL_HANDLE_STMT, stmt, n); }
  // "SQLSTATE native" of every record in reading order.
  std::string all(SQLSMALLINT type, void* h) {
    std::string out;
    // The loop ends at SQL_NO_DATA alone, so type must match the kind of h.
    for (SQLSMALLINT n = 1;; n++) {
      Read r = rec(type, h, n);
      if (r.rc == SQL_NO_DATA) break;
      out += (out.empty() ? "" : ", ") + r.state + " " + std::to_string(r.native);
    }
    return out;
  }
  // Reads a numeric field, by default from the statement. The odd start value shows up in a
  // comparison when the driver left the output untouched; pass rc to tell an error from a value.
  SQLINTEGER intField(SQLSMALLINT n, SQLSMALLINT id, SQLRETURN* rc = nullptr, void* h = nullptr,
                      SQLSMALLINT type = SQL_HANDLE_STMT) {
    SQLINTEGER v = -12345;
    SQLRETURN r = SQLGetDiagFieldWide(type, h ? h : stmt, n, id, &v, 0, nullptr);
    if (rc) *rc = r;
    return v;
  }
  // Reads a text field and checks that the reported length is in bytes: "PEER" must report 8.
  // Length starts at -1, so the check also fails for a call that sets no length, which limits this
  // helper to fields expected to succeed.
  std::string textField(SQLSMALLINT n, SQLSMALLINT id, void* h = nullptr, SQLSMALLINT type = SQL_HANDLE_STMT,
                        SQLRETURN* rc = nullptr) {
    SQLWCHAR text[600] = {0};
    SQLSMALLINT length = -1;
    SQLRETURN r = SQLGetDiagFieldWide(type, h ? h : stmt, n, id, text, sizeof text, &length);
    if (rc) *rc = r;
    EXPECT_EQ(static_cast<size_t>(length), 2 * std::u16string(reinterpret_cast<char16_t*>(text)).size());
    return narrow(text);
  }
  // 41 characters long; the length tests count on that number.
  std::string prefix = "[Quillon Corvane][ODBC SQL Server Driver]";
  SQLHSTMT stmt = nullptr;
};

// The mixed list of both orders: posting order, row, message id.
void postMixed(void* s) {
  // Posted first but for row 2, so it moves to the very end once the list is sorted.
  ASSERT_EQ(PostSQLErrorEx(s, 20410, 2, 1), 0);
  tdspeer::Bytes token = tdspeer::error(208, 1, 16, "Invalid object name 'x'.", tdspeer::kTds70).substr(3);
  ASSERT_EQ(PostSQLServerMessage(s, 0, reinterpret_cast<unsigned char*>(&token[0]), static_cast<uint16_t>(token.size()),
                                 -1, -1, 0),
            0);
  ASSERT_EQ(PostSQLError(s, 20146), 0);
  std::u16string text = u16("link"), state = u16("08S01");
  ASSERT_EQ(PostTextError(s, W(text), W(state), 1, -1, 7, 0), 0);
  tdspeer::Bytes changed = tdspeer::info(5701, 2, 0, "Changed database context.", tdspeer::kTds70).substr(3);
  ASSERT_EQ(PostSQLServerMessage(s, 0, reinterpret_cast<unsigned char*>(&changed[0]),
                                 static_cast<uint16_t>(changed.size()), -1, -1, 0),
            0);
  ASSERT_EQ(PostSQLError(s, 20136), 0);
}

// An ODBC version and the string all() must give for the mixed list under it.
struct OrderCase {
  uint32_t odbcVersion;
  const char* reads;
};

// TEST_P needs a class that is both fixture and parameter source. Each case runs on a new fixture
// object, so lists and flags do not carry over between cases.
class OrderTest : public DiagTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(OrderTest, ReadsTheMixedList) {
  // Set before the first read, since the read decides whether to sort and which generation of
  // SQLSTATEs to return: 42S02 under 3 is S0002 under 2.
  static_cast<EnvironmentRecord*>(env)->odbcVersion = GetParam().odbcVersion;
  postMixed(stmt);
  EXPECT_EQ(all(SQL_HANDLE_STMT, stmt), GetParam().reads);
  // Sorting, when it happens, happens once.
  EXPECT_EQ((head(stmt)->diagFlags & kDiagSorted) != 0, GetParam().odbcVersion != 2);
}

// Sort keys (row, id) for version 3: 208 and 5701 share (-1, 0) and stay in posting order, then
// (-1, 20136) gives 42000, (-1, 20146) HY000, (1, 0) the link text with native 7, and (2, 20410)
// 01004. Version 2 reads the same six records as posted.
INSTANTIATE_TEST_SUITE_P(Versions, OrderTest,
                         ::testing::Values(
                             // Row -1 first; server and text records (id 0) before catalogue ids.
                             OrderCase{3, "42S02 208, 01000 5701, 42000 0, HY000 0, 08S01 7, 01004 0"},
                             OrderCase{2, "01004 0, S0002 208, S1000 0, 08S01 7, 01000 5701, 37000 0"}),
                         [](const ::testing::TestParamInfo<OrderCase>& i) {
                           // Case names may hold just letters, digits and underscores and must be
                           // unique within the suite.
                           return "Odbc" + std::to_string(i.param.odbcVersion);
                         });

TEST_F(DiagTest, SortingGrowsItsArrayAndKeepsEqualKeysInPostingOrder) {
  // Rows run down from 23 to 1, so the sort has to reverse the whole list. The ids alternate
  // between 20410 and 20136 (20410 - 274), which must not matter while the rows differ.
  for (int i = 0; i < 23; i++)
    ASSERT_EQ(PostSQLErrorEx(stmt, static_cast<uint16_t>(20410 - (i % 2) * 274), 23 - i, i), 0);
  SortErrors(stmt);
  // Lower than any row posted here, so the first strict comparison holds.
  int32_t row = INT32_MIN;
  int n = 0;
  for (DiagnosticRecord* r = head(stmt)->firstDiagnostic; r; r = r->next, n++) {
    EXPECT_LT(row, r->rowNumber);
    row = r->rowNumber;
    if (!r->next) {
      // Sorting relinks the records, so the tail pointer has to move too; the next post is
      // appended behind it.
      EXPECT_EQ(head(stmt)->lastDiagnostic, r);
    }
  }
  // The count catches records dropped while relinking, which the order check alone would miss.
  EXPECT_EQ(n, 23);
  // The sort key after the row and the id: posting order.
  FreeErrors(stmt);
  // Sequences 0 to 4 in this order. Row 2 comes first, then in row 5 the smaller id 20136, and the
  // three equal keys (5, 20410) fall back to sequences 0, 2, 4.
  const std::pair<int32_t, uint16_t> posts[] = {{5, 20410}, {2, 20410}, {5, 20410}, {5, 20136}, {5, 20410}};
  for (const auto& p : posts) PostSQLErrorEx(stmt, p.second, p.first, 0);
  SortErrors(stmt);
  std::string order;
  for (DiagnosticRecord* r = head(stmt)->firstDiagnostic; r; r = r->next)
    order +=
        std::to_string(r->rowNumber) + ":" + std::to_string(r->messageId) + ":" + std::to_string(r->sequence) + " ";
  EXPECT_EQ(order, "2:20410:1 5:20136:3 5:20410:0 5:20410:2 5:20410:4 ");
}

TEST_F(DiagTest, InfoWithStateZeroIsRecordedWithStateOne) {
  tdspeer::Bytes token = info(5701, 0, 0, "Changed database context to 'db'.");
  ASSERT_EQ(post(stmt, token), 0);
  EXPECT_EQ(token[4], 1);  // the caller's token too
  // For a server record, field -1150 reads the state and -1151 the class; -1152, -1153 and -1154
  // read the server name, procedure and line from its trailer.
  EXPECT_EQ(intField(1, -1150), 1);
  EXPECT_EQ(textField(1, SQL_DIAG_MESSAGE_TEXT), prefix + "[SQL Server]Changed database context to 'db'.");
  EXPECT_EQ(textField(1, -1152), "PEER");
}

// A message class and the ODBC 3 SQLSTATE expected for a number the driver has no entry for.
struct UnknownCase {
  uint8_t severity;
  const char* odbc3;
};

class UnknownNumberTest : public DiagTest, public ::testing::WithParamInterface<UnknownCase> {};

TEST_P(UnknownNumberTest, TakesTheStateOfTheClassMessageAndKeepsItsText) {
  ASSERT_EQ(post(stmt, error(50000, 3, GetParam().severity, "raised by the application")), 0);
  Read r = rec(1);
  EXPECT_EQ(r.state, GetParam().odbc3);
  EXPECT_EQ(r.native, 50000);
  EXPECT_EQ(r.message, prefix + "[SQL Server]raised by the application");
  EXPECT_EQ(intField(1, -1151), GetParam().severity);  // no table entry: the class stays
}

// The class does not map by one threshold: 17 and 19 give HY000 while 18 between them gives 42000.
// The step from 10 to 11 separates information (01000) from errors.
INSTANTIATE_TEST_SUITE_P(Classes, UnknownNumberTest,
                         ::testing::Values(UnknownCase{17, "HY000"}, UnknownCase{19, "HY000"}, UnknownCase{18, "42000"},
                                           UnknownCase{14, "42000"}, UnknownCase{11, "42000"}, UnknownCase{10, "01000"},
                                           UnknownCase{0, "01000"}),
                         [](const ::testing::TestParamInfo<UnknownCase>& i) {
                           return "Class" + std::to_string(i.param.severity);
                         });

// A server message number, the class it arrives with, the class it must end with and its SQLSTATE.
struct ClassCase {
  int32_t number;
  uint8_t given;
  uint8_t adjusted;
  const char* odbc3;
};

class ClassAdjustTest : public DiagTest, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(ClassAdjustTest, FollowsTheTableState) {
  const ClassCase& c = GetParam();
  tdspeer::Bytes token = error(c.number, 1, c.given, "text");
  ASSERT_EQ(post(stmt, token), 0);
  EXPECT_EQ(static_cast<uint8_t>(token[5]), c.adjusted);  // written back for the caller
  EXPECT_EQ(intField(1, -1151), c.adjusted);
  EXPECT_EQ(rec(1).state, c.odbc3);
}

// A warning state pulls the class down to 10: 5701 from 14, 16934 from 16. An error state lifts an
// informational class to 16: 208 from 5, 8134 from 10. A class that already fits its state stays,
// such as 14 for 2627.
INSTANTIATE_TEST_SUITE_P(Entries, ClassAdjustTest,
                         ::testing::Values(ClassCase{5701, 14, 10, "01000"}, ClassCase{5701, 10, 10, "01000"},
                                           ClassCase{16934, 16, 10, "01001"}, ClassCase{208, 5, 16, "42S02"},
                                           ClassCase{208, 16, 16, "42S02"}, ClassCase{8134, 10, 16, "22012"},
                                           ClassCase{2627, 14, 14, "23000"}),
                         [](const ::testing::TestParamInfo<ClassCase>& i) {
                           return std::to_string(i.param.number) + "Class" + std::to_string(i.param.given);
                         });

// The same message is posted twice and only bit 0x4000 of serverFlags differs. With it clear, 3607
// is recorded as 8134 and so takes the error state 22012; with it set, number and warning state
// stay.
TEST_F(DiagTest, Number3607BecomesDivisionByZeroWithoutTheGenerationBits) {
  ASSERT_EQ(post(stmt, info(3607, 1, 10, "Division by zero occurred.")), 0);
  Read r = rec(1);
  EXPECT_EQ(r.native, 8134);
  EXPECT_EQ(r.state, "22012");
  // Empties the list so that rec(1) below reads the second post.
  FreeErrors(stmt);
  conn->serverFlags |= 0x4000;
  ASSERT_EQ(post(stmt, info(3607, 1, 10, "Division by zero occurred.")), 0);
  r = rec(1);
  EXPECT_EQ(r.native, 3607);
  EXPECT_EQ(r.state, "01000");
}

TEST_F(DiagTest, DropMessagesAreToldApartByTheCatalogueText) {
  ASSERT_EQ(post(stmt, error(3701, 1, 11, "Cannot drop the index 't.i', because it does not exist.")), 0);
  ASSERT_EQ(post(stmt, error(3703, 1, 11, "Cannot drop the table 't', because it does not exist.")), 0);
  // Both records have row -1, and equal ids would keep posting order. Reading 3703 ahead of 3701
  // therefore shows that the two were given different message ids.
  EXPECT_EQ(all(SQL_HANDLE_STMT, stmt), "42S12 3703, 42S02 3701");
}

TEST_F(DiagTest, Message16902) {
  // A catalogue message first: moved to the end, nothing recorded.
  PostSQLError(stmt, 20410);
  post(stmt, error(208, 1, 16, "x"));
  // Set by hand to show that a 16902 message lifts the hold on the list.
  head(stmt)->diagFlags |= kDiagKeep;
  // Returns 0 although no record is added: 16902 on a list that is not empty edits the list
  // instead.
  ASSERT_EQ(post(stmt, error(16902, 1, 16, "cursor")), 0);
  EXPECT_EQ(head(stmt)->diagFlags & kDiagKeep, 0);
  EXPECT_EQ(messages(stmt), "0 20410");
  // The moved record has to become the tail as well, or later posts would be linked in the wrong
  // place.
  EXPECT_EQ(head(stmt)->lastDiagnostic->messageId, 20410);
  // A server record first: deleted.
  ASSERT_EQ(post(stmt, error(16902, 1, 16, "cursor")), 0);
  EXPECT_EQ(messages(stmt), "20410");
  // The only record, a catalogue message: stays.
  ASSERT_EQ(post(stmt, error(16902, 1, 16, "cursor")), 0);
  EXPECT_EQ(messages(stmt), "20410");
  FreeErrors(stmt);
  // The only record, a server record: the list is empty.
  post(stmt, error(208, 1, 16, "x"));
  ASSERT_EQ(post(stmt, error(16902, 1, 16, "cursor")), 0);
  EXPECT_EQ(head(stmt)->firstDiagnostic, nullptr);
  // Head and tail are cleared together; a tail still pointing at the deleted record would be used
  // by the next post.
  EXPECT_EQ(head(stmt)->lastDiagnostic, nullptr);
  // An empty list: recorded.
  ASSERT_EQ(post(stmt, error(16902, 1, 16, "cursor")), 0);
  Read r = rec(1);
  EXPECT_EQ(r.state, "HY109");
  EXPECT_EQ(r.native, 16902);
}

// Number 1205 tells the driver that the server has rolled the transaction back, so the
// manual-transaction flag must go. The 208 posted first shows that an ordinary error leaves it
// alone.
TEST_F(DiagTest, DeadlockEndsAManualTransactionOnly) {
  conn->connFlags |= kConnManualTransaction;
  post(stmt, error(208, 1, 16, "x"));
  EXPECT_TRUE(conn->connFlags & kConnManualTransaction);
  post(stmt, error(1205, 1, 13, "deadlock victim"));
  EXPECT_FALSE(conn->connFlags & kConnManualTransaction);
  EXPECT_EQ(rec(2).state, "40001");
  // In autocommit mode the flag stays clear and nothing else changes.
  uint16_t before = conn->connFlags;
  // Posted to the connection handle this time; the whole flag word is compared, so a change to any
  // other bit fails too.
  post(dbc, error(1205, 1, 13, "deadlock victim"));
  EXPECT_EQ(conn->connFlags, before);
}

TEST_F(DiagTest, TypeAddedMarksTheTypeCache) {
  // Marking the cache does not consume the message: it is still recorded, as information.
  post(stmt, info(0, 1, 0, "TYPE added."));
  EXPECT_TRUE(conn->connFlags & kConnTypeCacheStale);
  EXPECT_EQ(rec(1).state, "01000");
}

TEST_F(DiagTest, CallerMessageIdIsKept) {
  tdspeer::Bytes token = info(2, 1, 0, "server information");
  // A nonzero id overrides the one the driver would choose. The SQLSTATE therefore comes from
  // 20136 (42000) and not from the informational class, while native number and text still come
  // from the token.
  ASSERT_EQ(post(stmt, token, -1, 0, 20136), 0);
  Read r = rec(1);
  EXPECT_EQ(r.state, "42000");
  EXPECT_EQ(r.native, 2);
  EXPECT_EQ(r.message, prefix + "[SQL Server]server information");
}

// A test name and the hex bytes of a token body that ends too early for what it announces.
struct MalformedCase {
  const char* name;
  const char* hex;
};

class MalformedTokenTest : public DiagTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedTokenTest, PostsNothing) {
  tdspeer::Bytes token = tdspeer::hex(GetParam().hex);
  // -1 means the token could not be read; a bad handle gives -2.
  EXPECT_EQ(post(stmt, token), -1);
  EXPECT_EQ(head(stmt)->firstDiagnostic, nullptr);
  // A malformed token must not look like an allocation failure, so the flags stay clear as well.
  EXPECT_EQ(head(stmt)->diagFlags, 0);
}

// The cases move the break through the token, field by field. ShortHead has seven bytes, one less
// than number, state, class and text length need together. The last case shows that 16902 is
// length-checked like the others, and not recorded in the empty list.
INSTANTIATE_TEST_SUITE_P(Tokens, MalformedTokenTest,
                         ::testing::Values(MalformedCase{"Empty", ""},
                                           MalformedCase{"ShortHead", "D0 00 00 00 01 10 00"},
                                           MalformedCase{"TextBeyond", "D0 00 00 00 01 10 02 00 41 00"},
                                           MalformedCase{"NoServerLength", "D0 00 00 00 01 10 01 00 41 00"},
                                           MalformedCase{"ServerBeyond", "D0 00 00 00 01 10 01 00 41 00 02 50 00"},
                                           MalformedCase{"NoProcedureLength", "D0 00 00 00 01 10 01 00 41 00 00"},
                                           MalformedCase{"ProcedureBeyond", "D0 00 00 00 01 10 01 00 41 00 00 01 50"},
                                           MalformedCase{"NoLine", "D0 00 00 00 01 10 01 00 41 00 00 00 01"},
                                           MalformedCase{"Number16902Short", "06 42 00 00 01 10 00 00 00 00 00"}),
                         [](const ::testing::TestParamInfo<MalformedCase>& i) { return std::string(i.param.name); });

TEST_F(DiagTest, LongestTextStillFitsTheLengthFields) {
  // The longest text whose message length in bytes fits a SQLSMALLINT: 41 for the prefix, 12 for
  // "[SQL Server]" and 16330 make 16383 characters, or 32766 bytes. One more character would need
  // 32768, past the maximum of 32767.
  std::string text(16330, 'a');
  ASSERT_EQ(post(stmt, error(50000, 1, 16, text)), 0);
  SQLSMALLINT length = 0;
  // A null buffer asks for the length alone, so no buffer of that size is needed and the result is
  // plain SQL_SUCCESS.
  EXPECT_EQ(SQLGetDiagFieldWide(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_MESSAGE_TEXT, nullptr, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 2 * (41 + 12 + 16330));
  // A longer text keeps its record, cut to the longest.
  EXPECT_EQ(post(stmt, error(50000, 1, 16, text + "a")), 0);
  // An unknown number of class 16 is stored under id 20136. Equal rows and ids keep posting order,
  // so record 2 below is the cut text.
  EXPECT_EQ(messages(stmt), "20136 20136");
  EXPECT_EQ(SQLGetDiagFieldWide(SQL_HANDLE_STMT, stmt, 2, SQL_DIAG_MESSAGE_TEXT, nullptr, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 2 * (41 + 12 + 16330));
}

TEST_F(DiagTest, OtherHandlesAndLayouts) {
  tdspeer::Bytes token = error(208, 1, 16, "x");
  // One word that is no handle kind. The pointer must be refused before anything beyond this word
  // is read.
  uint32_t kind = 7;
  EXPECT_EQ(post(&kind, token), -2);
  EXPECT_EQ(post(nullptr, token), -2);
  // The handle is valid now, so the refusal changes from -2 to -1: the 7.0 body cannot be read
  // under this version.
  conn->tdsVersion = 0x42;
  EXPECT_EQ(post(stmt, token), -1);
  EXPECT_EQ(head(stmt)->firstDiagnostic, nullptr);
}

// An ERROR body in the TDS 4.2 layout: 8-bit text and names, the text's
// length in bytes.
tdspeer::Bytes oldError(int32_t number, uint8_t state, uint8_t severity, const std::string& text,
                        const std::string& server, const std::string& procedure, uint16_t line) {
  tdspeer::Bytes b;
  // Low byte first. The cast to unsigned comes before the shift so that a negative number is split
  // by its bit pattern.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(number) >> (8 * i)));
  b.push_back(state);
  b.push_back(severity);
  // The text length takes two bytes, low byte first, while the names below have one length byte
  // and so at most 255 characters.
  b.push_back(static_cast<uint8_t>(text.size()));
  b.push_back(static_cast<uint8_t>(text.size() >> 8));
  b.append(text.begin(), text.end());
  b.push_back(static_cast<uint8_t>(server.size()));
  b.append(server.begin(), server.end());
  b.push_back(static_cast<uint8_t>(procedure.size()));
  b.append(procedure.begin(), procedure.end());
  b.push_back(static_cast<uint8_t>(line));
  b.push_back(static_cast<uint8_t>(line >> 8));
  return b;
}

TEST_F(DiagTest, OldProtocolTextsComeFromTheServersCharacterSet) {
  UErrorCode status = U_ZERO_ERROR;
  // Opened by the test, which also has to close it; the driver just borrows it for the conversion.
  conn->serverConverter = ucnv_open("ibm-437", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  conn->tdsVersion = 0x42;
  // 0x82 of ibm-437 is U+00E9; state 0 becomes 1.
  tdspeer::Bytes token = oldError(208, 0, 16, "caf\x82 gone", "SRV\x82", "proc", 7);
  ASSERT_EQ(post(stmt, token), 0);
  DiagnosticRecord* r = head(stmt)->firstDiagnostic;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->serverNumber, 208);
  // textLength counts UTF-16 units after conversion, not the bytes of the token.
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(DiagText(r)), r->textLength), u"caf\u00e9 gone");
  // The corrected state is written back in the old layout too, at the same offset 4.
  EXPECT_EQ(token[4], 1);
  // The trailer in the TDS 7.0 form: names in units, then the line.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(DiagText(r) + r->textLength);
  ASSERT_EQ(p[0], 4);
  uint16_t server[4];
  // Copied out because the name starts at an odd offset behind its length byte and may not be
  // aligned for 16-bit reads.
  memcpy(server, p + 1, sizeof server);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(server), 4), u"SRV\u00e9");
  // Steps over the server's length byte and its four units of two bytes.
  p += 1 + 8;
  ASSERT_EQ(p[0], 4);
  // Behind the length byte and the 8 bytes of "proc", bytes 9 and 10 hold the line, low byte
  // first.
  EXPECT_EQ(p[1 + 8] | p[2 + 8] << 8, 7);
  Read read = rec(SQL_HANDLE_STMT, stmt, 1);
  EXPECT_EQ(read.native, 208);
  EXPECT_EQ(read.state, "42S02");
  ucnv_close(conn->serverConverter);
  // Cleared so that nothing that runs later, teardown included, can reach the closed converter.
  conn->serverConverter = nullptr;
}

TEST_F(DiagTest, OldProtocolTokenRunningPastItsLengthLeavesNoRecord) {
  UErrorCode status = U_ZERO_ERROR;
  conn->serverConverter = ucnv_open("ibm-437", &status);
  conn->tdsVersion = 0x42;
  tdspeer::Bytes token = oldError(208, 1, 16, "text", "SRV", "proc", 7);
  // The token has 23 bytes. 5 cuts into the fixed part, 10 into the text, 13 leaves the server's
  // length byte without its name, and 22 keeps one of the two line bytes.
  for (size_t cut : {size_t{5}, size_t{10}, size_t{13}, token.size() - 1}) {
    tdspeer::Bytes shorter = token.substr(0, cut);
    EXPECT_EQ(post(stmt, shorter), -1) << cut;
  }
  tdspeer::Bytes longer = token;
  // Byte 6 is the low byte of the text length: the 4 becomes 255, far beyond the 23 bytes present.
  longer[6] = 0xFF;
  EXPECT_EQ(post(stmt, longer), -1);
  EXPECT_EQ(head(stmt)->firstDiagnostic, nullptr);
  // Without the server's converter nothing can be read.
  ucnv_close(conn->serverConverter);
  conn->serverConverter = nullptr;
  // The token is the intact one, so the missing converter is what makes this fail.
  EXPECT_EQ(post(stmt, token), -1);
  EXPECT_EQ(head(stmt)->firstDiagnostic, nullptr);
}

TEST_F(DiagTest, MemoryErrorIsRecordOneAheadOfTheList) {
  PostSQLError(stmt, 20410);
  // 0 makes the very next allocation fail and -1 ends the failures. Switching back right after the
  // call matters, since the later posts must succeed.
  HeapFailAfter(0);
  EXPECT_EQ(PostSQLError(stmt, 20136), -1);
  HeapFailAfter(-1);
  // The failed post leaves no record, just these two flag bits, from which the readers make up
  // record 1.
  EXPECT_EQ(head(stmt)->diagFlags & 0x11, 0x11);
  PostSQLError(stmt, 20146);
  // With the memory flag set this field answers 1, although records 1 to 3 can be read below.
  EXPECT_EQ(intField(0, SQL_DIAG_NUMBER), 1);
  // Record 1 is the memory error, so list records are read one number higher: rec(2) is the first
  // in the list.
  Read r = rec(1);
  EXPECT_EQ(r.state, "HY001");
  EXPECT_EQ(r.native, 0);
  EXPECT_EQ(r.message, prefix + "Out of memory");
  EXPECT_EQ(rec(2).state, "HY000");  // sorted: 20146 before 20410
  EXPECT_EQ(rec(3).state, "01004");
  EXPECT_EQ(rec(4).rc, SQL_NO_DATA);
  EXPECT_EQ(textField(1, SQL_DIAG_SQLSTATE), "HY001");
  // Posting 20157 allocates nothing and sets the same flags.
  EXPECT_EQ(PostSQLError(dbc, kMsgOutOfMemory), -1);
  EXPECT_EQ(head(dbc)->firstDiagnostic, nullptr);
  EXPECT_EQ(all(SQL_HANDLE_DBC, dbc), "HY001 0");
  uint16_t id = 0;
  int32_t native = -1;
  // PeekError reports the memory error as well, although the list of dbc is empty.
  EXPECT_EQ(PeekError(dbc, &id, &native), 0);
  EXPECT_EQ(id, kMsgOutOfMemory);
  EXPECT_EQ(native, 0);
}

TEST_F(DiagTest, HeldListAnswersNoDataAndSurvivesFreeErrors) {
  PostSQLError(stmt, 20410);
  // The hold flag hides the list from readers and also stops FreeErrors from emptying it; both
  // effects end when the bit is cleared.
  head(stmt)->diagFlags |= kDiagKeep;
  EXPECT_EQ(rec(1).rc, SQL_NO_DATA);
  EXPECT_EQ(intField(0, SQL_DIAG_NUMBER), 0);
  SQLRETURN rc;
  intField(1, SQL_DIAG_NATIVE, &rc);
  EXPECT_EQ(rc, SQL_NO_DATA);
  FreeErrors(stmt);
  EXPECT_EQ(messages(stmt), "20410");
  // ~ promotes to int, so the mask is narrowed back to the width of the flags.
  head(stmt)->diagFlags &= static_cast<uint16_t>(~kDiagKeep);
  EXPECT_EQ(intField(0, SQL_DIAG_NUMBER), 1);
  FreeErrors(stmt);
  EXPECT_EQ(head(stmt)->firstDiagnostic, nullptr);
  // Freeing resets the flag word too, not just the list.
  EXPECT_EQ(head(stmt)->diagFlags, 0);
  EXPECT_EQ(intField(0, SQL_DIAG_NUMBER), 0);
  EXPECT_EQ(rec(1).rc, SQL_NO_DATA);
}

TEST_F(DiagTest, MessageBuffers) {
  postText(stmt, "twelve chars", "HY000");
  // 41 + 12 + 12 = 65 characters, the number behind the sizes below.
  std::string full = prefix + "[SQL Server]twelve chars";
  // Room for the terminator alone: the text is empty, the call warns, and the length is still the
  // full 65.
  Read r = rec(SQL_HANDLE_STMT, stmt, 1, 1);
  EXPECT_EQ(r.rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(r.message, "");
  EXPECT_EQ(r.length, static_cast<SQLSMALLINT>(full.size()));
  // 50 units hold 49 characters and the terminator.
  r = rec(SQL_HANDLE_STMT, stmt, 1, 50);
  EXPECT_EQ(r.rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(r.message, full.substr(0, 49));
  // 66 units is the smallest buffer that takes the message without a warning.
  r = rec(SQL_HANDLE_STMT, stmt, 1, static_cast<SQLSMALLINT>(full.size() + 1));
  EXPECT_EQ(r.rc, SQL_SUCCESS);
  EXPECT_EQ(r.message, full);
  // No buffer: only the length; record 0 reads record 1.
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQLGetDiagRecWide(SQL_HANDLE_STMT, stmt, 0, nullptr, nullptr, nullptr, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(full.size()));
  // The field form counts bytes.
  SQLWCHAR small[5];
  EXPECT_EQ(SQLGetDiagFieldWide(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_MESSAGE_TEXT, small, sizeof small, &length),
            SQL_SUCCESS_WITH_INFO);
  // Ten bytes hold four characters and the terminator, and the reported length is the full 130
  // bytes.
  EXPECT_EQ(narrow(small), "[Qui");
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(2 * full.size()));
  EXPECT_EQ(SQLGetDiagFieldWide(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SQLSTATE, small, 4, &length), SQL_SUCCESS_WITH_INFO);
  // Four bytes hold one character and the terminator; the whole SQLSTATE would take 10 bytes
  // without its terminator.
  EXPECT_EQ(narrow(small), "H");
  EXPECT_EQ(length, 10);
}

TEST_F(DiagTest, FieldsAskedOfTheWrongRecordNumber) {
  PostSQLError(stmt, 20410);
  SQLRETURN rc;
  // Record fields need a record number from 1 and header fields need 0; mixing them up is
  // SQL_ERROR, not SQL_NO_DATA.
  intField(0, SQL_DIAG_NATIVE, &rc);
  EXPECT_EQ(rc, SQL_ERROR);
  intField(1, SQL_DIAG_NUMBER, &rc);
  EXPECT_EQ(rc, SQL_ERROR);
  // Refused even for record 0, where header fields belong: ODBC leaves the return code to the
  // Driver Manager.
  intField(0, SQL_DIAG_RETURNCODE, &rc);
  EXPECT_EQ(rc, SQL_ERROR);
  intField(1, 999, &rc);
  EXPECT_EQ(rc, SQL_ERROR);
  // The field is valid for a record, but the list has one, so running past the end gives
  // SQL_NO_DATA.
  intField(2, SQL_DIAG_NATIVE, &rc);
  EXPECT_EQ(rc, SQL_NO_DATA);
  EXPECT_EQ(SQLGetDiagFieldWide(5, stmt, 1, SQL_DIAG_NATIVE, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(rec(SQL_HANDLE_DBC, stmt, 1).rc, SQL_INVALID_HANDLE);  // not a connection
  EXPECT_EQ(rec(SQL_HANDLE_STMT, nullptr, 1).rc, SQL_INVALID_HANDLE);
}

// A command number in the statement, the code and name expected for it, and what the statement
// must hold after the read.
struct FunctionCase {
  uint16_t currentCommand;
  SQLINTEGER code;
  const char* name;
  uint16_t after;
};

class DynamicFunctionTest : public DiagTest, public ::testing::WithParamInterface<FunctionCase> {};

TEST_P(DynamicFunctionTest, ComesFromTheCurrentCommand) {
  statement()->currentCommand = GetParam().currentCommand;
  // Header fields come from the statement itself, so they can be read although nothing has been
  // posted.
  EXPECT_EQ(intField(0, SQL_DIAG_DYNAMIC_FUNCTION_CODE), GetParam().code);
  EXPECT_EQ(textField(0, SQL_DIAG_DYNAMIC_FUNCTION), GetParam().name);
  EXPECT_EQ(statement()->currentCommand, GetParam().after);
}

// Numbers without an entry give code 0 and an empty name, but reading treats them differently: 150
// stays in the statement, while 300 is reset to 0.
INSTANTIATE_TEST_SUITE_P(Commands, DynamicFunctionTest,
                         ::testing::Values(FunctionCase{193, 85, "SELECT CURSOR", 193},
                                           FunctionCase{200, -201, "CHECKPOINT", 200},
                                           FunctionCase{257, -255, "SET TRANSACTION ISOLATION LEVEL", 257},
                                           FunctionCase{195, 50, "INSERT", 195}, FunctionCase{0, 0, "", 0},
                                           FunctionCase{150, 0, "", 150}, FunctionCase{300, 0, "", 0}),
                         [](const ::testing::TestParamInfo<FunctionCase>& i) {
                           return "Command" + std::to_string(i.param.currentCommand);
                         });

// An SQLSTATE and the two standards that must be named as the source of its class and subclass.
struct OriginCase {
  const char* state;
  const char* classOrigin;
  const char* subclassOrigin;
};

class OriginTest : public DiagTest, public ::testing::WithParamInterface<OriginCase> {};

TEST_P(OriginTest, FollowsTheSqlState) {
  postText(stmt, "t", GetParam().state);
  EXPECT_EQ(textField(1, SQL_DIAG_CLASS_ORIGIN), GetParam().classOrigin);
  EXPECT_EQ(textField(1, SQL_DIAG_SUBCLASS_ORIGIN), GetParam().subclassOrigin);
}

// The class origin is ODBC 3.0 for IM and ISO 9075 for the other classes here. The subclass
// depends on the whole state: HY000 is ISO 9075, while HY109 and HYT00 of the same class are ODBC
// 3.0.
INSTANTIATE_TEST_SUITE_P(
    States, OriginTest,
    ::testing::Values(OriginCase{"HYT00", "ISO 9075", "ODBC 3.0"}, OriginCase{"42S02", "ISO 9075", "ODBC 3.0"},
                      OriginCase{"IM001", "ODBC 3.0", "ODBC 3.0"}, OriginCase{"HY109", "ISO 9075", "ODBC 3.0"},
                      OriginCase{"22003", "ISO 9075", "ISO 9075"}, OriginCase{"HY000", "ISO 9075", "ISO 9075"}),
    [](const ::testing::TestParamInfo<OriginCase>& i) { return std::string(i.param.state); });

TEST_F(DiagTest, OriginOfAMessageRecordComesFromTheCatalogue) {
  // This post carries an id and no SQLSTATE, so the state must be looked up before the origin can
  // be decided.
  PostSQLError(stmt, 20136);
  EXPECT_EQ(textField(1, SQL_DIAG_SQLSTATE), "42000");
  EXPECT_EQ(textField(1, SQL_DIAG_SUBCLASS_ORIGIN), "ISO 9075");
}

TEST_F(DiagTest, Composition) {
  // A prefix argument of 1 leaves out "[SQL Server]" and 0 adds it, for text and server records
  // alike. A catalogue message goes without the tag.
  postText(stmt, "without the server tag", "01000", -1, 1);
  postText(stmt, "with the server tag", "01000", -1, 0);
  PostSQLError(stmt, 20136);
  post(stmt, error(208, 1, 16, "Invalid object name 'x'."), -1, 1);
  // Otherwise the sort would put the server record, id 0, ahead of 20136 and shift the numbers
  // below.
  static_cast<EnvironmentRecord*>(env)->odbcVersion = 2;  // posting order
  EXPECT_EQ(rec(1).message, prefix + "without the server tag");
  EXPECT_EQ(rec(2).message, prefix + "[SQL Server]with the server tag");
  EXPECT_EQ(rec(3).message, prefix + "Syntax error or access violation");
  EXPECT_EQ(rec(4).message, prefix + "Invalid object name 'x'.");
}

TEST_F(DiagTest, MessageRecordWithoutACatalogueText) {
  // An id the catalogue does not know is still recorded and readable: the state is empty and the
  // message is the bare prefix.
  PostSQLError(stmt, 20999);
  Read r = rec(1);
  EXPECT_EQ(r.rc, SQL_SUCCESS);
  EXPECT_EQ(r.state, "");
  EXPECT_EQ(r.message, prefix);
}

TEST_F(DiagTest, ServerRecordFields) {
  post(stmt, error(2627, 2, 14, "Violation of PRIMARY KEY.", "ins_proc", 7), 3);
  EXPECT_EQ(textField(1, -1152), "PEER");
  EXPECT_EQ(textField(1, -1153), "ins_proc");
  EXPECT_EQ(intField(1, -1150), 2);
  EXPECT_EQ(intField(1, -1151), 14);
  EXPECT_EQ(intField(1, SQL_DIAG_NATIVE), 2627);
  // post() passes -1 for the column.
  EXPECT_EQ(intField(1, SQL_DIAG_COLUMN_NUMBER), -1);
  // A message record has no trailer.
  PostSQLNativeError(stmt, 20136, 4711);
  // Under version 3 the message record, row -1, would be sorted ahead of the server record in row
  // 3 and become record 1.
  static_cast<EnvironmentRecord*>(env)->odbcVersion = 2;
  EXPECT_EQ(textField(2, -1152), "");
  EXPECT_EQ(textField(2, -1153), "");
  EXPECT_EQ(intField(2, -1150), 0);
  // The caller's native number is kept and both read functions return it.
  EXPECT_EQ(intField(2, SQL_DIAG_NATIVE), 4711);
  EXPECT_EQ(rec(2).native, 4711);
}

// The 64-bit widths: SQLLEN for the row fields, 16 bits for the line.
TEST_F(DiagTest, NumericFieldWidths) {
  // The line has two different bytes, so a dropped or swapped byte would show.
  post(stmt, error(2627, 2, 14, "dup", "p", 0x1234), 3);
  statement()->rowCount = 42;
  statement()->resultKind = 1;
  unsigned char bytes[16];
  // Measures how many bytes the driver wrote: the buffer is filled with 0xAA and the untouched
  // tail is counted off from the end. This works as long as the last byte of the value is not
  // itself 0xAA.
  auto field = [&](SQLSMALLINT n, SQLSMALLINT id) {
    memset(bytes, 0xAA, sizeof bytes);
    EXPECT_EQ(SQLGetDiagFieldWide(SQL_HANDLE_STMT, stmt, n, id, bytes, 0, nullptr), SQL_SUCCESS);
    size_t written = sizeof bytes;
    while (written > 0 && bytes[written - 1] == 0xAA) written--;
    return written;
  };
  // Eight bytes because SQLLEN is 64 bits wide here; an application passing a 32-bit variable
  // would have its neighbour overwritten.
  EXPECT_EQ(field(1, SQL_DIAG_ROW_NUMBER), 8u);
  SQLLEN v;
  memcpy(&v, bytes, sizeof v);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(field(0, SQL_DIAG_ROW_COUNT), 8u);
  memcpy(&v, bytes, sizeof v);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(field(0, SQL_DIAG_CURSOR_ROW_COUNT), 8u);
  memcpy(&v, bytes, sizeof v);
  EXPECT_EQ(v, 42);
  // Without a result set of kind 1 the cursor row count is unknown and reads -1, even though
  // rowCount still holds 42.
  statement()->resultKind = 0;
  field(0, SQL_DIAG_CURSOR_ROW_COUNT);
  memcpy(&v, bytes, sizeof v);
  EXPECT_EQ(v, -1);
  EXPECT_EQ(field(1, -1154), 2u);
  uint16_t line;
  memcpy(&line, bytes, 2);
  EXPECT_EQ(line, 0x1234);
  EXPECT_LE(field(1, SQL_DIAG_NATIVE), 4u);
}

TEST_F(DiagTest, ConnectionAndServerNames) {
  SQLHDBC other = nullptr;
  // A second connection, to show that the name tells connections apart. The fixture knows nothing
  // of it, so the test frees it at the end.
  ASSERT_EQ(tdsw::SQLAllocConnect(env, &other), SQL_SUCCESS);
  PostSQLError(dbc, 20410);
  PostSQLError(other, 20410);
  PostSQLError(env, 20410);
  std::string mine = textField(1, SQL_DIAG_CONNECTION_NAME, dbc, SQL_HANDLE_DBC);
  std::string theirs = textField(1, SQL_DIAG_CONNECTION_NAME, other, SQL_HANDLE_DBC);
  // "NetConn: " takes 9 characters and the zero-padded hex number 8.
  ASSERT_EQ(mine.size(), 17u);
  EXPECT_EQ(mine.substr(0, 9), "NetConn: ");
  EXPECT_EQ(mine.find_first_not_of("0123456789abcdef", 9), std::string::npos) << mine;
  EXPECT_NE(mine, theirs);
  char expected[32];
  snprintf(expected, sizeof expected, "NetConn: %08x", conn->connectionNumber);
  EXPECT_EQ(mine, expected);
  // An environment belongs to no single connection, so both names are empty rather than an error.
  EXPECT_EQ(textField(1, SQL_DIAG_CONNECTION_NAME, env, SQL_HANDLE_ENV), "");
  EXPECT_EQ(textField(1, SQL_DIAG_SERVER_NAME, env, SQL_HANDLE_ENV), "");
  std::u16string dsn = u16("warehouse");
  // Copies the terminator too: 2 * (9 + 1) = 20 bytes.
  memcpy(conn->dataSourceName, dsn.c_str(), 2 * (dsn.size() + 1));
  EXPECT_EQ(textField(1, SQL_DIAG_SERVER_NAME, dbc, SQL_HANDLE_DBC), "warehouse");
  // An environment's records read their texts without a connection.
  EXPECT_EQ(rec(SQL_HANDLE_ENV, env, 1).state, "01004");
  tdsw::SQLFreeConnect(other);
}

TEST_F(DiagTest, InsertError) {
  PostSQLError(stmt, 20410);
  // One record: the new one goes first whatever `after` is.
  ASSERT_EQ(InsertError(stmt, head(stmt)->firstDiagnostic, 20136), 0);
  EXPECT_EQ(messages(stmt), "20136 20410");
  EXPECT_EQ(head(stmt)->lastDiagnostic->messageId, 20410);
  PostSQLError(stmt, 20146);
  // Kept across the inserts below, which link new records around it without moving it.
  DiagnosticRecord* middle = head(stmt)->firstDiagnostic->next;  // 20410
  ASSERT_EQ(InsertError(stmt, middle, 20401), 0);
  EXPECT_EQ(messages(stmt), "20136 20410 20401 20146");
  // The inserted record takes the next sequence number, so a later sort keeps it right behind its
  // predecessor.
  EXPECT_EQ(middle->next->sequence, middle->sequence + 1);
  EXPECT_EQ(head(stmt)->lastDiagnostic->messageId, 20146);
  // A null position means the front, and the new head takes sequence 0. The id is 20156 because
  // posting 20157 would allocate nothing.
  ASSERT_EQ(InsertError(stmt, nullptr, 20157 - 1), 0);
  EXPECT_EQ(head(stmt)->firstDiagnostic->sequence, 0);
  EXPECT_EQ(messages(stmt), "20156 20136 20410 20401 20146");
  // Behind the tail: later posts follow it.
  ASSERT_EQ(InsertError(stmt, head(stmt)->lastDiagnostic, 20402), 0);
  PostSQLError(stmt, 20403);
  // 20403 lands behind 20402, which shows that inserting at the tail moved lastDiagnostic.
  EXPECT_EQ(messages(stmt), "20156 20136 20410 20401 20146 20402 20403");
  // Out of memory: the list stays.
  HeapFailAfter(0);
  EXPECT_EQ(InsertError(stmt, middle, 20404), -1);
  HeapFailAfter(-1);
  EXPECT_EQ(messages(stmt), "20156 20136 20410 20401 20146 20402 20403");
  // The failure is remembered in the flags, as with a failed post.
  EXPECT_TRUE(head(stmt)->diagFlags & kDiagMemoryError);
}

TEST_F(DiagTest, PeekError) {
  // Starts at 1 so that the 0 expected for a server record is seen to be written.
  uint16_t id = 1;
  int32_t native = 1;
  EXPECT_EQ(PeekError(stmt, &id, &native), SQL_NO_DATA);
  post(stmt, error(916, 1, 14, "no access"));
  PostSQLNativeError(stmt, 20403, 5701);
  // Looks at the head of the list: the server record posted first, with id 0 and the server's
  // number as native.
  EXPECT_EQ(PeekError(stmt, &id, &native), 0);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(native, 916);
  FreeErrors(stmt);
  PostSQLNativeError(stmt, 20403, 5701);
  // Either output may be null when the caller wants just the other value.
  EXPECT_EQ(PeekError(stmt, &id, nullptr), 0);
  EXPECT_EQ(id, 20403);
  EXPECT_EQ(PeekError(stmt, nullptr, &native), 0);
  EXPECT_EQ(native, 5701);
}

TEST_F(DiagTest, XferErrorsRelinksWithinAConnectionAndCopiesToTheEnvironment) {
  // Gives the target a record of its own, so the moved ones must be appended and renumbered behind
  // it.
  PostSQLError(dbc, 20410);
  post(stmt, error(208, 1, 16, "Invalid object name 'x'."));
  PostSQLError(stmt, 20136);
  head(stmt)->diagFlags |= kDiagMemoryError;
  // The address is kept to tell relinking from copying: the same pointer must turn up in the
  // connection's list.
  DiagnosticRecord* first = head(stmt)->firstDiagnostic;
  XferErrors(dbc, stmt);
  EXPECT_EQ(head(stmt)->firstDiagnostic, nullptr);
  EXPECT_EQ(head(stmt)->lastDiagnostic, nullptr);
  EXPECT_EQ(head(stmt)->diagFlags, 0);
  EXPECT_EQ(messages(dbc), "20410 0 20136");
  EXPECT_EQ(head(dbc)->firstDiagnostic->next, first);  // relinked
  // Numbering goes on after the target's sequence 0, so the two moved records become 1 and 2.
  EXPECT_EQ(first->sequence, 1);
  EXPECT_EQ(head(dbc)->lastDiagnostic->sequence, 2);
  // The memory error moves along with the records; it has been cleared from the statement above.
  EXPECT_EQ(head(dbc)->diagFlags & 0x11, 0x11);
  // To another heap: copied; an empty target keeps the sequences.
  XferErrors(env, dbc);
  EXPECT_EQ(messages(env), "20410 0 20136");
  DiagnosticRecord* copied = head(env)->firstDiagnostic->next;
  // The environment does not share the connection's heap, so its records must be new ones that
  // stay valid once the connection is gone.
  EXPECT_NE(copied, first);
  EXPECT_EQ(copied->sequence, 1);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(DiagText(copied)), copied->textLength),
            u"Invalid object name 'x'.");
  static_cast<EnvironmentRecord*>(env)->odbcVersion = 2;
  // With the flag still set, record 1 would be the memory error and the server record would be
  // number 3.
  head(env)->diagFlags &= static_cast<uint16_t>(~kDiagMemoryError);
  EXPECT_EQ(rec(SQL_HANDLE_ENV, env, 2).message, prefix + "[SQL Server]Invalid object name 'x'.");
  // The server name sits in the trailer behind the text, so the copy has to include that as well.
  EXPECT_EQ(textField(2, -1152, env, SQL_HANDLE_ENV), "PEER");
  // Source and target are the same handle: the list must come out unchanged, neither emptied nor
  // doubled.
  XferErrors(env, env);
  EXPECT_EQ(messages(env), "20410 0 20136");
}

}  // namespace
