// The execute walk of a batch reply in which an element's own request
// reads its description, joined across a segment end: whatever ends the
// walk, the reply buffer reads the reply again, not that request's staging
// buffer.
#include <string>
#include <vector>

#include "drdaexecuterequest.h"
#include "requestenv.h"
#include "sqldard.h"

using drdapeer::Bytes;
using drdapeer::object;

namespace {

class Elements : public DrdaStatementOwner {
 public:
  DrdaBatchElement* currentBatchElement() override { return current; }
  void setCurrentBatchElement(DrdaBatchElement* e) override { current = e; }
  // The elements' errors stay on the statement (an atomic chain).
  int keepsErrorsOnStatement() override { return 1; }
  DrdaBatchElement* current = nullptr;
};

class ExecuteWalkTest : public RequestEnv {
 protected:
  void SetUp() override {
    RequestEnv::SetUp();
    comm.rdbName = copyText("testdb");
    comm.collection = copyText("nullid");
    comm.packageName = copyText("KWOS510");
  }
};

// The second element's input description ends at, or just past, the end
// of the first segment of its DSS; after it the reply carries an object
// the walk refuses. Each position of that segment end is tried.
TEST_F(ExecuteWalkTest, AnElementsJoinedReadIsUndoneWhereverTheWalkEnds) {
  // Items of the same size, up to about one segment of 32767 bytes; the
  // last one's name moves the end of the description byte by byte.
  drdatest::SqldaItem item;
  item.name = "C";
  const size_t itemSize = drdatest::sqldaItem(7, item).size();
  // Data of the SQLDARD object (extended header: 8 bytes) in the first segment.
  const size_t firstSegmentData = 32767 - 6 - 8;
  const size_t count = (firstSegmentData - drdatest::sqldard(7, {}).size()) / itemSize - 1;
  std::vector<drdatest::SqldaItem> items(count, item);
  items.back().name.clear();
  const size_t shortest = drdatest::sqldard(7, items).size();
  ASSERT_LT(shortest + 40, firstSegmentData);
  int joinedEnds = 0;
  for (size_t end = firstSegmentData - 40; end < firstSegmentData + 40; end++) {
    SCOPED_TRACE(end);
    items.back().name = std::string(end - shortest, 'N');
    const Bytes body = drdatest::sqldard(7, items);
    std::vector<drdapeer::Dss> dsss(4);
    dsss[0].payload = object(0x2408, "\xff");
    dsss[1].correlation = 2;
    dsss[1].payload = object(0x2408, "\xff");
    dsss[2].correlation = 2;
    dsss[2].payload = object(0x2411, body);
    dsss[3].correlation = 2;
    dsss[3].payload = object(0x1C01, "x");
    reply(drdapeer::chain(dsss));
    BufferTmpFile* own = r.current;

    Elements owner;
    DrdaExecuteStatementRequest req(&comm, &r, &w), one(&comm, &r, &w), two(&comm, &r, &w);
    req.owner = &owner;
    DrdaBatchElement e1, e2;
    e1.correlationId = 1;
    e1.next = &e2;
    e1.request = &one;
    e2.correlationId = 2;
    e2.request = &two;
    owner.current = &e1;
    const int rc = req.processReply();
    ASSERT_EQ(body.size(), end);
    if (end > firstSegmentData) joinedEnds++;
    EXPECT_EQ(r.current, own);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(two.paramDescriptors.getCount(), count);
    EXPECT_EQ(owner.current, &e2);
    ZuErrorKeeper::getErrorList()->clear();
  }
  EXPECT_EQ(joinedEnds, 39);
}

}  // namespace
