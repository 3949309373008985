// The connection's hooks for the driver's own sink and source kinds, in
// process: only type 4, handed out by the pools and taken back.
#include "or8lob.h"
#include "or8statement.h"
#include "or8test.h"

namespace {

class LobHookTest : public Or8Test {};

TEST_F(LobHookTest, OnlyTypeFourIsMade) {
  EXPECT_EQ(conn->getDriverSink(ZuDataSinkType(5)), nullptr);
  EXPECT_EQ(conn->getDriverSource(ZuDataSourceType(5)), nullptr);
  EXPECT_EQ(errors().getCount(), 2u);
}

// A kind the driver does not make is an error, the one the framework's own
// hook posts, not a warning.
TEST_F(LobHookTest, AnotherKindPostsTheFrameworksError) {
  ASSERT_EQ(conn->BaseConnection::getDriverSink(ZuDataSinkType(5)), nullptr);
  ASSERT_EQ(errors().getCount(), 1u);
  const std::string framework = state(0);
  errors().clear();
  EXPECT_EQ(conn->getSink(ZuDataSinkType(5)), nullptr);
  EXPECT_EQ(conn->getSource(ZuDataSourceType(6)), nullptr);
  ASSERT_EQ(errors().getCount(), 2u);
  for (ZUSIZE_T i = 0; i < 2; i++) {
    EXPECT_FALSE(errors().errorAt(i)->isWarning());
    EXPECT_EQ(state(i), framework);
    EXPECT_EQ(state(i), "HY000");
  }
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

namespace {

// A sink back from the pool names no statement or locator of its last
// user, so a plain reset makes no LOB on a statement that may be gone.
TEST_F(LobHookTest, APooledSinkForgetsItsStatement) {
  auto* s = static_cast<ZuLobSink*>(conn->getSink(ZU_SINK_DRIVER));
  ASSERT_NE(s, nullptr);
  BaseStatement* bs = nullptr;
  ASSERT_EQ(conn->allocStatement(&bs), 0);
  unsigned char locator[kTTCLocatorRoom] = {};
  s->stmt = static_cast<Or8Statement*>(bs);
  s->locator = locator;
  conn->freeSink(s, ZU_SINK_DRIVER);
  delete bs;
  auto* again = static_cast<ZuLobSink*>(conn->getSink(ZU_SINK_DRIVER));
  ASSERT_EQ(again, s);
  EXPECT_EQ(again->stmt, nullptr);
  EXPECT_EQ(again->locator, nullptr);
  EXPECT_EQ(again->reset(), 0);
  conn->freeSink(again, ZU_SINK_DRIVER);
}

}  // namespace
