// Column definition as the server sees it: the define metadata of the
// older execute carries each column's define length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "or8columns.h"
#include "or8peerstmt.h"
#include "peerdescribe.h"

using tnspeer::Peer;

namespace {

class PeerDefineTest : public PeerStmtTest {
 protected:
  void SetUp() override {
    PeerStmtTest::SetUp();
    // The older calls: they send define metadata.
    conn->wireProtocolOptimizations = 15;
  }
  // Described from the given select list, defined for rows rows, executed
  // with the first fetch; the define lengths the server was sent.
  std::vector<int32_t> sent(const std::vector<Or8TestColumn>& columns, uint32_t rows) {
    std::vector<int32_t> out;
    tnspeer::PeerDescribe d(kPeerVersion);
    Peer peer(d.olderDefinedQuery("SELECT * FROM t"));
    EXPECT_TRUE(open(peer));
    EXPECT_EQ(prepare(u"SELECT * FROM t"), 0) << errorNumbers();
    setDescriptions(st->curCursor, columns);
    EXPECT_EQ(st->calcNumResultCols(), 0) << errorNumbers();
    st->fetchRowsPerTrip = rows;
    EXPECT_EQ(st->defineColumns(0), 0) << errorNumbers();
    uint32_t fetch = rows;
    st->curCursor->stmtExecute(0, 0, &fetch);
    EXPECT_TRUE(finish(peer));
    for (const tnspeer::ItemMeta& m : d.defines()) out.push_back(m.maxLength);
    return out;
  }
};

TEST_F(PeerDefineTest, LongBufferAndDoubledTextReachTheServer) {
  conn->defaultLongDataBuffLen = 1024 * 1024;
  server.conversionFlags = 2;
  conn->connData->dbCharSetId = 871;
  const std::vector<int32_t> lengths = sent({{1, 10, 31}, {1, 10, 2000}, {8, 0}}, 1);
  ASSERT_EQ(lengths.size(), 3u);
  EXPECT_EQ(lengths[0], 2 * lengths[1]);
  EXPECT_EQ(lengths[2], 1048576);
  EXPECT_EQ(static_cast<uint32_t>(lengths[0]), st->irdRecord(1)->defineLength);
}

TEST_F(PeerDefineTest, LongInMemoryIsDefinedWithTheGreatLength) {
  conn->storeLongsInMemory = true;
  const std::vector<int32_t> lengths = sent({{2, 22}, {24, 0}}, 1);
  ASSERT_EQ(lengths.size(), 2u);
  EXPECT_EQ(lengths[0], 22);
  EXPECT_EQ(lengths[1], 2000000000);
}

}  // namespace
