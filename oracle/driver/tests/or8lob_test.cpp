// The connection's hooks for the driver's own sink and source kinds, in
// process: only type 4, handed out by the pools and taken back.
#include "or8lob.h"
#include "or8test.h"

namespace {

class LobHookTest : public Or8Test {};

TEST_F(LobHookTest, OnlyTypeFourIsMade) {
  EXPECT_EQ(conn->getDriverSink(ZuDataSinkType(5)), nullptr);
  EXPECT_EQ(conn->getDriverSource(ZuDataSourceType(5)), nullptr);
  EXPECT_EQ(errors().getCount(), 2u);
}

TEST_F(LobHookTest, PoolsHandOutAndTakeBackTheLobKinds) {
  auto* sink = static_cast<ZuLobSink*>(conn->getSink(ZU_SINK_DRIVER));
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(sink->type, ZU_SINK_DRIVER);
  EXPECT_EQ(sink->directBuffer, 0);
  EXPECT_EQ(sink->bufferSize, 1048576u);
  EXPECT_NE(sink->buffer, nullptr);
  EXPECT_EQ(sink->stmt, nullptr);
  EXPECT_EQ(sink->lob, nullptr);
  conn->freeSink(sink, ZU_SINK_DRIVER);
  EXPECT_EQ(conn->getSink(ZU_SINK_DRIVER), sink);
  conn->freeSink(sink, ZU_SINK_DRIVER);

  auto* source = static_cast<ZuLobSource*>(conn->getSource(ZU_SOURCE_DRIVER));
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->chunkSize, 65536u);
  EXPECT_EQ(source->codePage, -1);
  EXPECT_EQ(source->lobLength, 0xFFFFFFFFu);
  EXPECT_EQ(source->buffer, nullptr);
  conn->freeSource(source, ZU_SOURCE_DRIVER);
  EXPECT_EQ(conn->getSource(ZU_SOURCE_DRIVER), source);
  conn->freeSource(source, ZU_SOURCE_DRIVER);
  EXPECT_EQ(errors().getCount(), 0u);
}

TEST_F(LobHookTest, ASinkIsNotReadFrom) {
  auto* sink = static_cast<ZuLobSink*>(conn->getSink(ZU_SINK_DRIVER));
  ASSERT_NE(sink, nullptr);
  void* p = nullptr;
  ZUSIZE_T n = 0;
  int more = 0;
  EXPECT_EQ(sink->getData(&p, &n, &more), 1);
  EXPECT_EQ(sink->dataWritten(1, 0), 1);
  EXPECT_EQ(errors().getCount(), 2u);
  conn->freeSink(sink, ZU_SINK_DRIVER);
}

}  // namespace
