// Closing a cursor on the scripted server: what goes on the wire for a
// query the server holds open, for one it ended, with and without
// autocommit, and a close the server refuses.
#include <string>
#include <vector>

#include "db2serverpeer.h"
#include "drdaresultsetrequest.h"

namespace {

Bytes row(const Bytes& columns) { return Bytes("\xff\x00", 2) + columns; }

struct CloseCase {
  const char* name;
  bool autocommit;
  // The server ends the query after its rows (ENDQRYRM, SQLCARD +100).
  bool endedByServer;
  // The chain the close sends (empty: none).
  std::vector<uint16_t> sent;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CloseQueryTest : public ExecuteTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseQueryTest, CloseSendsWhatTheServerStillHolds) {
  const CloseCase& c = GetParam();
  start(3);
  if (!c.autocommit) {
    ASSERT_EQ(conn->SQLSetConnectAttrW(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
  }
  server.prepares = {sqldard(1)};
  Bytes open = drdapeer::object(0x241A, qrydsc(0x02, 4)) + drdapeer::object(0x241B, row(le32(1)) + row(le32(2)));
  if (c.endedByServer)
    open += drdapeer::object(0x220B, drdapeer::object(0x1149, drdapeer::u16(4))) + sqlcard(100, 0);
  server.opens = {open};
  ASSERT_EQ(execDirect("SELECT C FROM T"), SQL_SUCCESS) << errorNumbers();
  ASSERT_EQ(st->SQLFetch(), SQL_SUCCESS) << errorNumbers();
  const size_t before = server.chains.size();
  ASSERT_EQ(st->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS) << errorNumbers();
  std::vector<std::vector<uint16_t>> sent = commands();
  sent.erase(sent.begin(), sent.begin() + static_cast<long>(before));
  EXPECT_EQ(sent, c.sent.empty() ? std::vector<std::vector<uint16_t>>{} : std::vector<std::vector<uint16_t>>{c.sent});
  // Closed once: a second close sends nothing.
  ASSERT_EQ(st->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS) << errorNumbers();
  EXPECT_EQ(commands().size(), before + sent.size());
  // The unit of work ends before the disconnect.
  if (!c.autocommit) {
    EXPECT_EQ(conn->SQLTransact(SQL_ROLLBACK), SQL_SUCCESS) << errorNumbers();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseQueryTest,
                         ::testing::Values(CloseCase{"OpenUnderAutocommit", true, false, {kCLSQRY, kRDBCMM}},
                                           CloseCase{"OpenInAUnitOfWork", false, false, {kCLSQRY}},
                                           CloseCase{"EndedUnderAutocommit", true, true, {kRDBCMM}},
                                           CloseCase{"EndedInAUnitOfWork", false, true, {}}),
                         [](const ::testing::TestParamInfo<CloseCase>& i) { return std::string(i.param.name); });

// The server refuses the close: the call fails with its error; the server
// has the last word on its query, and the next close goes on.
class RefusedCloseTest : public ExecuteTest {};

TEST_F(RefusedCloseTest, FailsTheCallWithTheServersError) {
  start(3);
  server.prepares = {sqldard(1)};
  server.opens = {drdapeer::object(0x241A, qrydsc(0x02, 4)) + drdapeer::object(0x241B, row(le32(1)))};
  server.closes = {sqlcard(-501, 0, "24501")};
  ASSERT_EQ(execDirect("SELECT C FROM T"), SQL_SUCCESS) << errorNumbers();
  ASSERT_EQ(st->SQLFetch(), SQL_SUCCESS) << errorNumbers();
  EXPECT_EQ(st->SQLCloseCursor(), SQL_ERROR);
  ASSERT_GE(st->errorList.getCount(), 1u);
  EXPECT_EQ(st->errorList.errorAt(0)->nativeError, -501);
  const size_t sent = server.chains.size();
  EXPECT_EQ(st->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS) << errorNumbers();
  EXPECT_EQ(server.chains.size(), sent);
}

}  // namespace
