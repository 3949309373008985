// Long values at execution under 7.0: each goes as bulk data into an
// orphan of the server before the statement runs, and the statement then
// names the orphans; all of it in one transaction that the statement's
// batch, or the flush of a failed execution, commits.
#include <algorithm>

#include "tdsattr.h"
#include "tdsdataexec.h"
#include "tdsexec.h"
#include "tdsnettest.h"
#include "tdsparam.h"

using namespace tdsw;
using tdspeer::Kind;

namespace {

// Builds the batch that creates an orphan for one column and announces the bulk data that follows
// it. The tests compare this text character by character, so a change of spacing or case fails
// them. The first orphan of an execution gets it behind "begin tran ", and a later one gets it
// bare.
std::string orphanCommand(const std::string& column) {
  return "declare @h int exec @h=sp_createorphan '" + column + "' WRITETEXT BULK " + column + " @h WITH LOG";
}

class OrphanTest : public NetTest {
 protected:
  // No replies are scripted, so the orphan numbers and the events come from the peer's own
  // handling of the batches. A test that needs a scripted answer calls start() itself and then
  // repeats the two steps below it.
  void start70(tdspeer::Options options = tdspeer::Options()) {
    start({}, options);
    openConverters(conn);
    // The newest generations raise the threshold; these tests keep 64 KB.
    conn->serverFlags = 0;
  }
  // Widens char by char, which is right for ASCII statements alone. The UTF-16 copy dies when this
  // returns, while the execution goes on through paramData() and put(), so nothing later may
  // depend on that pointer. The tests keep the parameters, indicators and tokens alive themselves
  // until the last call.
  short exec(const std::string& text, const std::vector<ParamValue>& params) {
    std::u16string w(text.begin(), text.end());
    return ExecDirectWithParams(stmt, reinterpret_cast<const uint16_t*>(w.c_str()), SQL_NTS, params.data(),
                                static_cast<unsigned>(params.size()), 1);
  }
  short put(const void* data, SQLLEN length) { return tdsw::SQLPutData(stmt, const_cast<void*>(data), length); }
  // The length is explicit, so a piece may hold NUL bytes.
  short put(const std::string& piece) { return put(piece.data(), static_cast<SQLLEN>(piece.size())); }
  // The first call after exec() asks for the first value. A call after the pieces ends that value,
  // then either asks for the next one with SQL_NEED_DATA or runs the statement and returns its
  // result.
  short paramData(SQLPOINTER* token = nullptr) {
    SQLPOINTER t = nullptr;
    short rc = tdsw::SQLParamData(stmt, &t);
    if (token) *token = t;
    return rc;
  }
  SQLLEN rowCount() {
    // The start value -9 is no real count, so a call that leaves n untouched cannot pass for 0 or
    // 1 rows.
    SQLLEN n = -9;
    tdsw::SQLRowCount(stmt, &n);
    return n;
  }
  // The token stands where a bound parameter has its data pointer. It is never read as data here:
  // SQLParamData hands it back to say which value is wanted, and the length comes from the
  // indicator.
  static ParamValue longParam(SQLSMALLINT cType, SQLSMALLINT sqlType, const void* token, const SQLLEN* indicator) {
    return ParamValue{cType, sqlType, 0x7FFFFFFF, 0, token, 0, indicator, 0};
  }
  // Counts batches, not occurrences: a batch that holds the part twice still counts once.
  size_t batchesHolding(const std::string& part) {
    std::vector<std::string> b = batches();
    return static_cast<size_t>(std::count_if(b.begin(), b.end(), [&](const std::string& t) {
      return t.find(part) != std::string::npos;
    }));
  }
};

// A 1 MB image declared in full and given in uneven pieces reaches one
// orphan whole; the insert, sent only then, names that orphan.
TEST_F(OrphanTest, MegabyteImageFillsOneOrphanThatTheInsertNames) {
  start70();
  const size_t size = 1u << 20;
  std::string image(size, '\0');
  // The bytes run 3, 10, 17 and so on, and repeat after 256, so a lost, doubled or swapped piece
  // shows unless the shift is a multiple of 256.
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<char>(i * 7 + 3);
  int32_t one = 1;
  // The macro gives -(length) - 100, here -1048676. The driver therefore knows the full size
  // before the first piece arrives.
  SQLLEN four = 4, later = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(size));
  char token[1];
  std::vector<ParamValue> params{{SQL_C_SLONG, SQL_INTEGER, 10, 0, &one, 0, &four, 0},
                                 longParam(SQL_C_BINARY, SQL_LONGVARBINARY, token, &later)};
  ASSERT_EQ(exec("insert into t (a, img) values (?, ?)", params), SQL_NEED_DATA) << messages(stmt);
  // Execution with values still to come sends nothing; the first batch waits for the data.
  EXPECT_TRUE(peer->requests().empty());
  SQLPOINTER asked = nullptr;
  ASSERT_EQ(paramData(&asked), SQL_NEED_DATA) << messages(stmt);
  EXPECT_EQ(asked, token);
  // Neighbouring entries bound one piece each: 1, 300000, 399999 and 348576 bytes, together
  // 1048576. The loop stops one entry early because each step also reads the next one.
  const size_t cuts[] = {0, 1, 300001, 700000, size};
  for (size_t k = 0; k + 1 < sizeof cuts / sizeof cuts[0]; ++k)
    ASSERT_EQ(put(&image[cuts[k]], static_cast<SQLLEN>(cuts[k + 1] - cuts[k])), SQL_SUCCESS) << messages(stmt);
  ASSERT_EQ(paramData(), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(rowCount(), 1);
  // Two batches in all: one creates the orphan, with the bulk data behind it, and the other holds
  // the insert, the dropping of the orphans and the commit.
  std::vector<std::string> sent = batches();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], "begin tran " + orphanCommand("t.img"));
  // The integer goes into the text as a literal, while the image is named by the orphan's number
  // inside an escape. The peer's own record of the statement, checked below, has orphan(1001) in
  // that place.
  EXPECT_EQ(sent[1], "insert into t (a, img) values (1, {fn getimage(1001)}) exec sp_droporphans commit tran");
  std::map<int32_t, tdspeer::Orphan> orphans = peer->orphans();
  ASSERT_EQ(orphans.size(), 1u);
  EXPECT_EQ(orphans[1001].name, "t.img");
  // Four pieces make one fill, because the total was declared and a single bulk request can carry
  // them. The next test shows the other way, where each piece needs a request of its own.
  EXPECT_EQ(orphans[1001].fills, 1);
  EXPECT_TRUE(orphans[1001].data == image);
  std::vector<tdspeer::OrphanStatement> used = peer->orphanStatements();
  ASSERT_EQ(used.size(), 1u);
  EXPECT_EQ(used[0].text, "insert into t (a, img) values (1, orphan(1001))");
  // The order is what matters: the statement has to run before the orphans are dropped, and the
  // commit has to come last.
  EXPECT_EQ(peer->orphanEvents(), (std::vector<std::string>{"begin tran", "create 1001 t.img", "statement",
                                                            "sp_droporphans", "commit tran"}));
  // The batch is read to its commit, not cancelled.
  EXPECT_TRUE(peer->attentions().empty());
  EXPECT_TRUE(peer->errors().empty());
}

// Two long values, the first of unknown total and the second NULL: each
// piece of the first goes behind its own command, appended from the second
// on; the NULL has the length -1; one transaction holds both orphans.
TEST_F(OrphanTest, TwoValuesPiecesOfUnknownTotalAndNullInOneTransaction) {
  start70();
  // SQL_DATA_AT_EXEC names no length, so the driver cannot announce a total for the first value.
  // The second declares 100000 bytes and then turns out to be NULL.
  SQLLEN unknown = SQL_DATA_AT_EXEC, declared = SQL_LEN_DATA_AT_EXEC(100000);
  char tokens[2];
  std::vector<ParamValue> params{longParam(SQL_C_CHAR, SQL_LONGVARCHAR, &tokens[0], &unknown),
                                 longParam(SQL_C_BINARY, SQL_LONGVARBINARY, &tokens[1], &declared)};
  ASSERT_EQ(exec("insert t (doc, img) values (?, ?)", params), SQL_NEED_DATA) << messages(stmt);
  SQLPOINTER asked = nullptr;
  ASSERT_EQ(paramData(&asked), SQL_NEED_DATA);
  EXPECT_EQ(asked, &tokens[0]);
  ASSERT_EQ(put("first "), SQL_SUCCESS) << messages(stmt);
  ASSERT_EQ(put("second"), SQL_SUCCESS) << messages(stmt);
  ASSERT_EQ(paramData(&asked), SQL_NEED_DATA) << messages(stmt);
  EXPECT_EQ(asked, &tokens[1]);
  // NULL replaces the declared 100000 bytes and is not taken as a value that fell short of its
  // total.
  ASSERT_EQ(put(nullptr, SQL_NULL_DATA), SQL_SUCCESS) << messages(stmt);
  ASSERT_EQ(paramData(), SQL_SUCCESS) << messages(stmt);
  std::vector<std::string> sent = batches();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], "begin tran " + orphanCommand("t.doc"));
  // The second piece is appended to the orphan that the first one created, so its command names
  // 1001 and opens no new orphan or transaction.
  EXPECT_EQ(sent[1], "UPDATETEXT BULK t.doc 1001 NULL 0 WITH LOG");
  EXPECT_EQ(sent[2], orphanCommand("t.img"));
  EXPECT_EQ(sent[3],
            "insert t (doc, img) values ({fn gettext(1001)}, {fn getimage(1002)}) exec sp_droporphans commit tran");
  EXPECT_EQ(batchesHolding("begin tran"), 1u);
  EXPECT_EQ(batchesHolding("commit tran"), 1u);
  std::vector<tdspeer::Request> bulk = peer->requests(Kind::Bulk);
  ASSERT_EQ(bulk.size(), 3u);
  // A bulk payload is a four-byte little-endian length and then the bytes: "first " goes as 06 00
  // 00 00 and six characters. The NULL below is the length FF FF FF FF with nothing behind it.
  EXPECT_EQ(bulk[0].payload, tdspeer::le32(6) + "first ");
  EXPECT_EQ(bulk[1].payload, tdspeer::le32(6) + "second");
  EXPECT_EQ(bulk[2].payload, tdspeer::le32(0xFFFFFFFFu));
  std::map<int32_t, tdspeer::Orphan> orphans = peer->orphans();
  EXPECT_EQ(orphans[1001].data, "first second");
  EXPECT_TRUE(orphans[1002].null);
  ASSERT_EQ(peer->orphanStatements().size(), 1u);
  // The orphans are listed in the order of the parameters, which is also the order of their
  // creation.
  EXPECT_EQ(peer->orphanStatements()[0].orphans, (std::vector<int32_t>{1001, 1002}));
  EXPECT_EQ(peer->orphanEvents(),
            (std::vector<std::string>{"begin tran", "create 1001 t.doc", "append 1001", "create 1002 t.img",
                                      "statement", "sp_droporphans", "commit tran"}));
  EXPECT_TRUE(peer->errors().empty());
}

// An ntext value: the escape is whole (no NUL in the statement), and
// character data goes to the orphan as UTF-16.
TEST_F(OrphanTest, NtextValuesGoAsUtf16BehindWholeEscapes) {
  start70();
  // The declared length counts bytes, not characters: 100000 bytes are the 50000 UTF-16 units sent
  // below.
  SQLLEN unknown = SQL_DATA_AT_EXEC, declared = SQL_LEN_DATA_AT_EXEC(100000);
  char tokens[2];
  std::vector<ParamValue> params{longParam(SQL_C_WCHAR, SQL_WLONGVARCHAR, &tokens[0], &declared),
                                 longParam(SQL_C_CHAR, SQL_WLONGVARCHAR, &tokens[1], &unknown)};
  ASSERT_EQ(exec("insert t (n, m) values (?, ?)", params), SQL_NEED_DATA) << messages(stmt);
  ASSERT_EQ(paramData(), SQL_NEED_DATA);
  std::u16string wide(50000, u'\u00e9');
  ASSERT_EQ(put(wide.data(), 100000), SQL_SUCCESS) << messages(stmt);
  ASSERT_EQ(paramData(), SQL_NEED_DATA) << messages(stmt);
  // Three bytes are far below the threshold, yet the value goes through an orphan, since its total
  // was never declared.
  ASSERT_EQ(put("abc"), SQL_SUCCESS) << messages(stmt);
  ASSERT_EQ(paramData(), SQL_SUCCESS) << messages(stmt);
  std::vector<std::string> sent = batches();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), "insert t (n, m) values ({fn getnext(1001)}, {fn getnext(1002)}) exec sp_droporphans commit tran");
  std::map<int32_t, tdspeer::Orphan> orphans = peer->orphans();
  EXPECT_TRUE(orphans[1001].data == std::string(reinterpret_cast<const char*>(wide.data()), 100000));
  // The three characters become six bytes. The explicit length keeps the NULs, at which a plain
  // literal would end after "a".
  EXPECT_EQ(orphans[1002].data, std::string("a\0b\0c\0", 6));
  EXPECT_TRUE(peer->errors().empty());
}

// An update that matches no row: the orphan is written, the statement
// counts 0, and the execution answers SQL_NO_DATA.
TEST_F(OrphanTest, UpdateMatchingNoRowAnswersNoData) {
  tdspeer::Options options;
  // Makes the peer report no row for the statement that names the orphan.
  options.orphanStatementRows = 0;
  start70(options);
  // 70000 bytes lie just above the 64 KB threshold of 65536, so the value takes the way through an
  // orphan.
  SQLLEN declared = SQL_LEN_DATA_AT_EXEC(70000);
  char token[1];
  std::vector<ParamValue> params{longParam(SQL_C_CHAR, SQL_LONGVARCHAR, token, &declared)};
  ASSERT_EQ(exec("update t set doc = ? where k = 5", params), SQL_NEED_DATA) << messages(stmt);
  ASSERT_EQ(paramData(), SQL_NEED_DATA);
  ASSERT_EQ(put(std::string(70000, 'u')), SQL_SUCCESS) << messages(stmt);
  // The last paramData() carries the result of the whole execution, so SQL_NO_DATA shows up here
  // and not at exec().
  EXPECT_EQ(paramData(), SQL_NO_DATA) << messages(stmt);
  EXPECT_EQ(rowCount(), 0);
  ASSERT_EQ(peer->orphanStatements().size(), 1u);
  EXPECT_EQ(peer->orphanStatements()[0].text, "update t set doc = orphan(1001) where k = 5");
  EXPECT_EQ(peer->orphans()[1001].data, std::string(70000, 'u'));
}

// The statement fails at the server: the application gets the server's
// error, the batch is read to its commit with no attention, and the
// connection serves the next statement.
TEST_F(OrphanTest, FailedStatementReportsTheServersError) {
  // The error comes first, but the more bit on the first two DONEs keeps the response open. The
  // last DONE, with status 0, ends it, so the driver can read up to the commit instead of
  // cancelling.
  const tdspeer::Bytes failed = tdspeer::error(2627, 1, 14, "Violation of PRIMARY KEY constraint.", tdspeer::kTds70) +
                                tdspeer::done(tdspeer::kDoneMore | tdspeer::kDoneError, 0xC3) +
                                tdspeer::done(tdspeer::kDoneMore, 0xE0) + tdspeer::done(0, 0xD5);
  // Just the final batch is scripted; the creation of the orphan is still answered by the peer
  // itself.
  start({reply("insert t (doc) values ({fn gettext(1001)}) exec sp_droporphans commit tran", failed)});
  openConverters(conn);
  conn->serverFlags = 0;
  SQLLEN declared = SQL_LEN_DATA_AT_EXEC(70000);
  char token[1];
  std::vector<ParamValue> params{longParam(SQL_C_CHAR, SQL_LONGVARCHAR, token, &declared)};
  ASSERT_EQ(exec("insert t (doc) values (?)", params), SQL_NEED_DATA) << messages(stmt);
  ASSERT_EQ(paramData(), SQL_NEED_DATA);
  ASSERT_EQ(put(std::string(70000, 'k')), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(paramData(), SQL_ERROR);
  EXPECT_NE(record(1).find("Violation of PRIMARY KEY"), std::string::npos) << record(1);
  EXPECT_TRUE(peer->attentions().empty());
  EXPECT_TRUE(peer->unused().empty());
  EXPECT_TRUE(SQL_SUCCEEDED(tdsw::SQLExecDirectWide(stmt, reinterpret_cast<const uint16_t*>(u"select 1"), SQL_NTS)))
      << messages(stmt);
  EXPECT_TRUE(peer->errors().empty());
}

// An error that aborts the final batch stops it before its commit: the
// transaction of the orphans is ended (rolled back under autocommit, only
// its own level inside the application's transaction), so that later
// work does not run inside it; the application gets the server's error.
TEST_F(OrphanTest, BatchAbortedBeforeItsCommitEndsTheOrphansTransaction) {
  const struct {
    const char* name;
    bool autocommit;
    // Both endings are guarded by the nesting level, because the abort may already have undone
    // everything and left the count at 0. Under manual commit the application holds level 1 and
    // the orphans' begin tran made it 2, so one COMMIT goes back to 1 and keeps the application's
    // work open.
    const char* ending;
  } cases[] = {{"Autocommit", true, "IF @@TRANCOUNT > 0 ROLLBACK TRAN"},
               {"ManualCommit", false, "IF @@TRANCOUNT > 1 COMMIT TRAN"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This DONE has the error bit without the more bit, so the response ends at the failed insert
    // and nothing behind it in the batch has run.
    const tdspeer::Bytes aborted =
        tdspeer::error(245, 1, 16, "Conversion failed when converting the varchar value.", tdspeer::kTds70) +
        tdspeer::done(tdspeer::kDoneError, 0xC3);
    tdspeer::Step ending = reply(c.ending, tdspeer::done(0, 0xD2));
    start({reply("insert t (doc) values ({fn gettext(1001)}) exec sp_droporphans commit tran", aborted), ending});
    // The second pass may find the converters already open, so they are opened when missing.
    if (!conn->clientConverter) openConverters(conn);
    conn->serverFlags = 0;
    conn->attributes[kSlotAutocommit] = c.autocommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    SQLLEN declared = SQL_LEN_DATA_AT_EXEC(70000);
    char token[1];
    std::vector<ParamValue> params{longParam(SQL_C_CHAR, SQL_LONGVARCHAR, token, &declared)};
    ASSERT_EQ(exec("insert t (doc) values (?)", params), SQL_NEED_DATA) << messages(stmt);
    ASSERT_EQ(paramData(), SQL_NEED_DATA);
    ASSERT_EQ(put(std::string(70000, 'k')), SQL_SUCCESS) << messages(stmt);
    EXPECT_EQ(paramData(), SQL_ERROR);
    EXPECT_NE(record(1).find("Conversion failed"), std::string::npos) << record(1);
    // Autocommit sends three batches: the creation of the orphan, the aborted insert and the
    // ending.
    std::vector<std::string> sent = batches();
    // (Manual commit began the application's transaction first.)
    ASSERT_EQ(sent.size(), c.autocommit ? 3u : 4u) << ::testing::PrintToString(sent);
    EXPECT_EQ(sent.back(), c.ending);
    EXPECT_TRUE(peer->unused().empty());
    EXPECT_TRUE(peer->attentions().empty());
    EXPECT_TRUE(peer->errors().empty());
    // Each pass has a peer of its own, so the socket and the peer of this one go before start()
    // sets up the next.
    closeSocket();
    peer.reset();
  }
}

// A value below the threshold is not written through an orphan.
TEST_F(OrphanTest, ValueBelowTheThresholdGoesInline) {
  start70();
  // 10000 bytes are below 65536 and the total is declared, so the driver can choose the literal.
  // One batch carries everything, with no transaction around it.
  SQLLEN declared = SQL_LEN_DATA_AT_EXEC(10000);
  char token[1];
  std::vector<ParamValue> params{longParam(SQL_C_CHAR, SQL_LONGVARCHAR, token, &declared)};
  ASSERT_EQ(exec("insert t (doc) values (?)", params), SQL_NEED_DATA) << messages(stmt);
  ASSERT_EQ(paramData(), SQL_NEED_DATA);
  const std::string value(10000, 'v');
  ASSERT_EQ(put(value), SQL_SUCCESS) << messages(stmt);
  EXPECT_TRUE(SQL_SUCCEEDED(paramData())) << messages(stmt);
  ASSERT_EQ(batches().size(), 1u);
  EXPECT_EQ(batches()[0], "insert t (doc) values ('" + value + "')");
  EXPECT_TRUE(peer->orphanEvents().empty());
  EXPECT_TRUE(peer->requests(Kind::Bulk).empty());
}

// Executions that end before the statement runs: the bulk data not ended
// is dropped by the server, and the orphans and their transaction go.
enum class Ending { ShortOfTotal, PieceBeyondTotal, CancelBetweenValues };
// One way to stop between exec() and the statement. rc is the result of the call that ends the
// execution, the diagnostic is compared as a prefix of the messages, and the events must match in
// full and in order.
struct EndingCase {
  const char* name;
  Ending ending;
  short rc;
  std::string diagnostic;
  std::vector<std::string> events;
};

class EndingTest : public OrphanTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(EndingTest, DropsTheOrphansAndCommitsTheirTransaction) {
  const EndingCase& c = GetParam();
  start70();
  // Both parameters share this indicator, so each announces 100000 bytes.
  SQLLEN declared = SQL_LEN_DATA_AT_EXEC(100000);
  char tokens[2];
  std::vector<ParamValue> params{longParam(SQL_C_BINARY, SQL_LONGVARBINARY, &tokens[0], &declared),
                                 longParam(SQL_C_BINARY, SQL_LONGVARBINARY, &tokens[1], &declared)};
  ASSERT_EQ(exec("insert t (a, b) values (?, ?)", params), SQL_NEED_DATA) << messages(stmt);
  ASSERT_EQ(paramData(), SQL_NEED_DATA);
  const std::string whole(100000, 'w');
  short rc = SQL_ERROR;
  switch (c.ending) {
    case Ending::ShortOfTotal:
      // Eight bytes of 100000: the shortfall is noticed when paramData() tries to end the value.
      ASSERT_EQ(put("12345678"), SQL_SUCCESS) << messages(stmt);
      rc = paramData();
      break;
    case Ending::PieceBeyondTotal:
      ASSERT_EQ(put(whole), SQL_SUCCESS) << messages(stmt);
      // The declared total is already reached, so put() itself refuses the extra byte. The bulk
      // request is still open then, as paramData() has not ended it, which is why the peer reports
      // it as ignored.
      rc = put("x");
      break;
    case Ending::CancelBetweenValues:
      ASSERT_EQ(put(whole), SQL_SUCCESS) << messages(stmt);
      // Ends the first value properly and asks for the second. The cancel then finds no bulk data
      // under way, and no orphan was created for t.b because none of its data came.
      ASSERT_EQ(paramData(), SQL_NEED_DATA) << messages(stmt);
      rc = tdsw::SQLCancel(stmt);
      break;
  }
  EXPECT_EQ(rc, c.rc) << messages(stmt);
  EXPECT_EQ(messages(stmt).substr(0, c.diagnostic.size()), c.diagnostic);
  EXPECT_EQ(peer->orphanEvents(), c.events);
  EXPECT_TRUE(peer->orphanStatements().empty());
  ASSERT_FALSE(batches().empty());
  // Here the procedure opens the batch and needs no exec, unlike behind an insert. The statement
  // never ran, so the commit carries no change of its rows.
  EXPECT_EQ(batches().back(), "sp_droporphans commit tran");
  EXPECT_EQ(batchesHolding("begin tran"), 1u);
  EXPECT_EQ(batchesHolding("commit tran"), 1u);
  // The connection serves the next statement.
  EXPECT_TRUE(SQL_SUCCEEDED(tdsw::SQLExecDirectWide(stmt, reinterpret_cast<const uint16_t*>(u"select 1"), SQL_NTS)))
      << messages(stmt);
  EXPECT_TRUE(peer->errors().empty());
}

// In the first two cases the bulk data is cut off, so "ignored bulk" stands among the events; in
// the third it ended in order and the event is absent.
INSTANTIATE_TEST_SUITE_P(
    Orphans, EndingTest,
    ::testing::Values(
        EndingCase{"ShortOfTotal", Ending::ShortOfTotal, SQL_ERROR, "20129",
                   {"begin tran", "create 1001 t.a", "ignored bulk", "sp_droporphans", "commit tran"}},
        EndingCase{"PieceBeyondTotal", Ending::PieceBeyondTotal, SQL_ERROR, "20122 20151",
                   {"begin tran", "create 1001 t.a", "ignored bulk", "sp_droporphans", "commit tran"}},
        EndingCase{"CancelBetweenValues", Ending::CancelBetweenValues, SQL_SUCCESS, "",
                   {"begin tran", "create 1001 t.a", "sp_droporphans", "commit tran"}}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

}  // namespace
