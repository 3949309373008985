// Pools of sinks, sources and converters: reuse, limits, what a converter
// takes along when it is freed, and objects going back where they came from.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "basestrm.h"
#include "zumemory.h"
#include "zutestenv.h"

namespace {

// The tests drive BaseStreamPools directly, most of them with null hooks, and check reuse by
// comparing addresses and the count fields. Each test gives back whatever it takes before its
// pools go out of scope, because an object still out at that point is not in a pool that could
// delete it.
class StrmTest : public ZuTestEnv {};

// Shared by both counted classes and alive across tests, so a test that reads it has to set it to
// zero first.
std::atomic<int> destroyed{0};

class CountedConverter : public ZuBinaryConverter {
 public:
  // The override compiles only because the base destructor is virtual, and that is what makes a
  // delete through a base pointer arrive here and be counted.
  ~CountedConverter() override { destroyed++; }
};

class CountedSink : public ZuMemorySink {
 public:
  ~CountedSink() override { destroyed++; }
};

// A driver that makes type-4 sinks and no sources of its own.
class DriverStreams : public BaseStreamHooks {
 public:
  ZuDataSink* getDriverSink(ZuDataSinkType type) override {
    if (type != ZU_SINK_DRIVER) return BaseStreamHooks::getDriverSink(type);
    auto* s = new CountedSink();
    // The object derives from the memory sink, so the driver type has to be written onto it by
    // hand.
    s->type = ZU_SINK_DRIVER;
    return s;
  }
};

// Each type's pool stops at 256 objects. With 257 freed, the first 256 are stored and the last one
// is deleted on the spot, so the counter shows 1 after the converters and 2 after the sinks.
TEST_F(StrmTest, AtMost256OfATypeArePooled) {
  destroyed = 0;
  {
    // The inner scope makes the pools' destructor run before the final check on the counter.
    BaseStreamPools pools(nullptr);
    std::vector<CountedConverter*> made;
    // Made with new instead of being asked for, so that 257 distinct objects exist before the
    // first one is freed.
    for (int i = 0; i < 257; i++) made.push_back(new CountedConverter());
    // Freed in index order: made[255] is the last one stored, and made[256] finds the pool full
    // and is deleted. The pointer made[256] must not be used after this loop.
    for (CountedConverter* c : made) pools.freeConverter(c, ZU_CONVERT_BINARY);
    EXPECT_EQ(256u, pools.converters[ZU_CONVERT_BINARY].count);
    EXPECT_EQ(1, destroyed.load());
    // Handed out again last in, first out.
    EXPECT_EQ(made[255], pools.getDataConverter(ZU_CONVERT_BINARY));
    // Put back so that the pool holds 256 again. Left out, this converter would not be deleted
    // with the pools, and the final count would be 513 instead of 514.
    pools.freeConverter(made[255], ZU_CONVERT_BINARY);

    std::vector<ZuDataSink*> sinks;
    for (int i = 0; i < 257; i++) sinks.push_back(new CountedSink());
    for (ZuDataSink* s : sinks) pools.freeSink(s, ZU_SINK_MEMORY);
    EXPECT_EQ(256u, pools.sinks[ZU_SINK_MEMORY].count);
    EXPECT_EQ(2, destroyed.load());
  }
  // The owner's end takes the pooled ones with it.
  EXPECT_EQ(514, destroyed.load());
}

// Converter types 0 and 6 lie just outside the valid range of 1 to 5, and the driver types have no
// hooks here that could make them. Each of the four calls returns null and posts one error, so
// four entries with state 60 are expected.
TEST_F(StrmTest, UnknownTypesFailWithTheGeneralError) {
  BaseStreamPools pools(nullptr);
  EXPECT_EQ(nullptr, pools.getDataConverter(static_cast<ZuDataConvertType>(0)));
  EXPECT_EQ(nullptr, pools.getDataConverter(static_cast<ZuDataConvertType>(6)));
  EXPECT_EQ(nullptr, pools.getSink(ZU_SINK_DRIVER));
  EXPECT_EQ(nullptr, pools.getSource(ZU_SOURCE_DRIVER));
  ASSERT_EQ(4u, errors().getCount());
  for (ZUSIZE_T i = 0; i < 4; i++) EXPECT_EQ(60, errors().errorAt(i)->stateId);
}

TEST_F(StrmTest, EachTypeIsMadeAndReused) {
  BaseStreamPools pools(nullptr);
  const ZuDataSinkType sinkTypes[] = {ZU_SINK_MEMORY, ZU_SINK_MULTI_MEMORY, ZU_SINK_TMPFILE};
  for (ZuDataSinkType t : sinkTypes) {
    ZuDataSink* s = pools.getSink(t);
    ASSERT_NE(nullptr, s) << t;
    EXPECT_EQ(t, s->type);
    pools.freeSink(s, t);
    // The type's pool held nothing but s, so getting the same address back proves reuse and not a
    // fresh object.
    EXPECT_EQ(s, pools.getSink(t)) << t;
    pools.freeSink(s, t);
  }
  const ZuDataSourceType sourceTypes[] = {ZU_SOURCE_MEMORY, ZU_SOURCE_MULTI_MEMORY, ZU_SOURCE_TMPFILE};
  for (ZuDataSourceType t : sourceTypes) {
    ZuDataSource* s = pools.getSource(t);
    ASSERT_NE(nullptr, s) << t;
    EXPECT_EQ(t, s->type);
    pools.freeSource(s, t);
    EXPECT_EQ(s, pools.getSource(t)) << t;
    pools.freeSource(s, t);
  }
  // Converters are checked for creation and for carrying their own type, over the whole valid
  // range.
  for (uint32_t t = 1; t <= 5; t++) {
    auto type = static_cast<ZuDataConvertType>(t);
    ZuDataConverter* c = pools.getDataConverter(type);
    ASSERT_NE(nullptr, c) << t;
    EXPECT_EQ(type, c->type);
    pools.freeConverter(c, type);
  }
  EXPECT_EQ("", errorNumbers());
}

TEST_F(StrmTest, MemoryObjectsAreRepointed) {
  BaseStreamPools pools(nullptr);
  unsigned char a[8], b[16];
  ZuMemorySink* sink = pools.getMemorySink(a, sizeof a);
  ASSERT_NE(nullptr, sink);
  // Ten bytes go into a buffer of eight: the sink stops at its size, so used is 8. The overrun
  // also gives the next user of this sink old state that has to be cleared.
  sink->writeData("0123456789", 10, 0);
  EXPECT_EQ(8u, sink->used);
  pools.freeSink(sink, ZU_SINK_MEMORY);
  // The same object comes back pointing at b, with used and truncated at zero. Without that reset
  // the new owner would start with eight bytes already counted.
  EXPECT_EQ(sink, pools.getMemorySink(b, sizeof b));
  EXPECT_EQ(b, sink->buffer);
  EXPECT_EQ(16u, sink->size);
  EXPECT_EQ(0u, sink->used);
  EXPECT_EQ(0, sink->truncated);
  pools.freeSink(sink, ZU_SINK_MEMORY);

  // A pooled source that owned its data frees it when handed out again (a
  // leak here fails the run under the sanitizer).
  const char text[] = "abc";
  ZuMemorySource* source = pools.getMemorySource(text, 3);
  ASSERT_NE(nullptr, source);
  // Taken from ramMalloc because ownsData hands the buffer to the source, which then has to
  // release it itself.
  auto* owned = static_cast<unsigned char*>(ramMalloc(32));
  source->data = owned;
  source->length = 32;
  source->ownsData = 1;
  // A position other than zero, so that the reset checked below can be seen.
  source->position = 7;
  pools.freeSource(source, ZU_SOURCE_MEMORY);
  EXPECT_EQ(source, pools.getMemorySource(text, 3));
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(text), source->data);
  EXPECT_EQ(3u, source->length);
  EXPECT_EQ(0, source->ownsData);
  EXPECT_EQ(0u, source->position);
  pools.freeSource(source, ZU_SOURCE_MEMORY);
}

TEST_F(StrmTest, AFreedConverterTakesAlongOnlyWhatItOwns) {
  BaseStreamPools pools(nullptr);
  unsigned char out[64];
  const unsigned char bytes[] = {0x01, 0xAB};
  // A sink an IRD record keeps stays with its record.
  ZuMemorySink* kept = pools.getMemorySink(out, sizeof out);
  // The external flag is what keeps the sink out of the converter's cleanup. After the free below,
  // the sink pool is still empty while the source and the converter are each back in theirs.
  kept->external = 1;
  ZuMemorySource* source = pools.getMemorySource(bytes, 2);
  ZuBinaryConverter* c = pools.getBinaryConverter(source, kept, ZU_BINARY_HEX, 1);
  ASSERT_NE(nullptr, c);
  ASSERT_EQ(0, c->convert());
  pools.freeConverter(c, ZU_CONVERT_BINARY);
  EXPECT_EQ(0u, pools.sinks[ZU_SINK_MEMORY].count);
  EXPECT_EQ(1u, pools.sources[ZU_SOURCE_MEMORY].count);
  EXPECT_EQ(1u, pools.converters[ZU_CONVERT_BINARY].count);
  // Two bytes give four hex digits. The comparison reads the buffer as a C string, so it also
  // relies on a terminating zero after them.
  EXPECT_EQ(std::string("01AB"), reinterpret_cast<char*>(kept->buffer));
  kept->writeData("x", 1, 0);  // still alive
  // Cleared so that the sink can go back to the pool like an ordinary one.
  kept->external = 0;
  pools.freeSink(kept, ZU_SINK_MEMORY);

  // A source the converter does not keep goes back with it; one it keeps
  // stays the caller's.
  ZuMemorySource* mine = pools.getMemorySource(bytes, 2);
  ZuMemorySink* sink = pools.getMemorySink(out, sizeof out);
  c = pools.getBinaryConverter(mine, sink, ZU_BINARY_HEX, 1);
  ASSERT_NE(nullptr, c);
  // Covers the source only: the sink still goes back with the converter, which gives one pooled
  // sink and no pooled source until mine is freed by hand.
  c->keepSource = 1;
  pools.freeConverter(c, ZU_CONVERT_BINARY);
  EXPECT_EQ(1u, pools.sinks[ZU_SINK_MEMORY].count);
  EXPECT_EQ(0u, pools.sources[ZU_SOURCE_MEMORY].count);
  pools.freeSource(mine, ZU_SOURCE_MEMORY);

  // One the driver keeps is left alone entirely.
  ZuDataConverter* held = pools.getDataConverter(ZU_CONVERT_CHAR);
  // While retained is set, freeConverter does not pool the converter, so the caller still holds a
  // valid pointer. Once the flag is cleared, the same call pools it.
  held->retained = 1;
  pools.freeConverter(held, ZU_CONVERT_CHAR);
  EXPECT_EQ(0u, pools.converters[ZU_CONVERT_CHAR].count);
  held->retained = 0;
  pools.freeConverter(held, ZU_CONVERT_CHAR);
  EXPECT_EQ(1u, pools.converters[ZU_CONVERT_CHAR].count);
}

TEST_F(StrmTest, AFailedBindingLeavesSourceAndSinkToTheCaller) {
  useLibraryCatalogue();
  BaseStreamPools pools(nullptr);
  unsigned char out[16];
  ZuMemorySource* source = pools.getMemorySource("abc", 3);
  ZuMemorySink* sink = pools.getMemorySink(out, sizeof out);
  // On failure the call returns null and posts an error, and ownership of source and sink does not
  // pass to a converter. The caller therefore has to free both, as done below.
  EXPECT_EQ(nullptr, pools.getCharConverter(source, sink, 4, 2000005039, 1));
  EXPECT_NE("", errorNumbers());
  // Both still usable and freed once (the sanitizer sees any double free).
  sink->writeData("ok", 2, 0);
  pools.freeSource(source, ZU_SOURCE_MEMORY);
  pools.freeSink(sink, ZU_SINK_MEMORY);
  EXPECT_EQ(0u, pools.converters[ZU_CONVERT_CHAR].count);
}

TEST_F(StrmTest, CharacterConvertersFollowTheReportMode) {
  BaseStreamPools pools(nullptr);
  pools.setReportMode(2);
  auto* c = static_cast<ZuCharStreamConverter*>(pools.getDataConverter(ZU_CONVERT_CHAR_INPUT));
  ASSERT_NE(nullptr, c);
  // The converter uses the handle cache of the pools that made it, so it must not outlive them.
  EXPECT_EQ(&pools.cache, c->handleCache);
  EXPECT_EQ(2, c->substitution.mode);
  pools.freeConverter(c, ZU_CONVERT_CHAR_INPUT);
  pools.setReportMode(1);
  // The mode is applied at each handing out: the pooled converter still carried 2 from its first
  // use and comes back with 1.
  EXPECT_EQ(c, pools.getDataConverter(ZU_CONVERT_CHAR_INPUT));
  EXPECT_EQ(1, c->substitution.mode);
  EXPECT_EQ(1, pools.cache.mode);
  pools.freeConverter(c, ZU_CONVERT_CHAR_INPUT);
}

TEST_F(StrmTest, DriverTypesComeFromTheHooksAndBelowFiveArePooled) {
  destroyed = 0;
  // Declared before the pools, so that the hooks outlive the object that holds a pointer to them.
  DriverStreams driver;
  {
    BaseStreamPools pools(&driver);
    ZuDataSink* s = pools.getSink(ZU_SINK_DRIVER);
    ASSERT_NE(nullptr, s);
    pools.freeSink(s, ZU_SINK_DRIVER);
    EXPECT_EQ(1u, pools.sinks[ZU_SINK_DRIVER].count);
    EXPECT_EQ(s, pools.getSink(ZU_SINK_DRIVER));
    auto* odd = new CountedSink();
    // Type 7 has no pool of its own, so freeing the sink deletes it at once and the counter goes
    // to 1.
    odd->type = static_cast<ZuDataSinkType>(7);
    pools.freeSink(odd, odd->type);
    EXPECT_EQ(1, destroyed.load());
    pools.freeSink(s, ZU_SINK_DRIVER);
    // DriverStreams makes nothing but ZU_SINK_DRIVER and passes other types to the base hook, so
    // type 9 ends in null and one posted error.
    EXPECT_EQ(nullptr, pools.getSink(static_cast<ZuDataSinkType>(9)));
    EXPECT_EQ("0", errorNumbers());
  }
  // The odd sink was deleted when it was freed, and s went with the pools, which makes two.
  EXPECT_EQ(2, destroyed.load());
}

// An object returns to the pools that made it, whichever pools object the free is called on. The
// checks look at both sides: the maker's count is 1 and the other's stays 0.
TEST_F(StrmTest, ObjectsGoBackToThePoolTheyCameFrom) {
  BaseStreamPools connection(nullptr);
  BaseStreamPools statement(nullptr);
  ZuDataConverter* c = statement.getDataConverter(ZU_CONVERT_BINARY);
  ZuDataSink* s = statement.getSink(ZU_SINK_MULTI_MEMORY);
  ZuDataSource* r = connection.getSource(ZU_SOURCE_TMPFILE);
  // Freed through the other pool, as a caller that re-decides by a changed
  // threading model would.
  connection.freeConverter(c, ZU_CONVERT_BINARY);
  connection.freeSink(s, ZU_SINK_MULTI_MEMORY);
  statement.freeSource(r, ZU_SOURCE_TMPFILE);
  EXPECT_EQ(1u, statement.converters[ZU_CONVERT_BINARY].count);
  EXPECT_EQ(1u, statement.sinks[ZU_SINK_MULTI_MEMORY].count);
  EXPECT_EQ(1u, connection.sources[ZU_SOURCE_TMPFILE].count);
  EXPECT_EQ(0u, connection.converters[ZU_CONVERT_BINARY].count);
  EXPECT_EQ(0u, connection.sinks[ZU_SINK_MULTI_MEMORY].count);
  EXPECT_EQ(0u, statement.sources[ZU_SOURCE_TMPFILE].count);
}

}  // namespace
