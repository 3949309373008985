// The pools and conversions of connections and statements: which pool a
// statement's caller uses by threading model, and connection-level text.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "basestmt.h"
#include "basetest.h"
#include "zumemory.h"

namespace {

// The threading model of the connection decides which pools a statement's calls with the suffix 2
// work on: the statement's own under BASE_THREADSAFE, the connection's under the other models used
// here.
class StrmConnTest : public BaseTest {};

// Two threads work on two statements of one connection without a lock. Every address each thread
// receives is recorded, and the two sets must have nothing in common.
TEST_F(StrmConnTest, ThreadSafeStatementsNeverShareAnObject) {
  BaseEnv* env = newEnv();
  TestConnection* c = newConnection(env, BASE_THREADSAFE);
  TestStatement a(c), b(c);
  // One set for each thread, so the recording needs no lock. The sets are read only after both
  // joins.
  std::set<void*> seen[2];
  auto work = [](BaseStatement* s, std::set<void*>* out) {
    unsigned char buf[32];
    for (int i = 0; i < 10000; i++) {
      ZuMemorySource* source = s->getMemorySource2("abc", 3);
      ZuMemorySink* sink = s->getMemorySink2(buf, sizeof buf);
      ZuCharConverter* conv = s->getCharConverter2(source, sink, 4, 106, 1);
      // Recorded before the null check, so that a failed request shows up as a null pointer in the
      // set.
      out->insert(source);
      out->insert(sink);
      out->insert(conv);
      if (conv) {
        conv->convert();
        s->freeConverter2(conv, ZU_CONVERT_CHAR);  // takes source and sink back too
      }
      ZuDataSink* spill = s->getSink2(ZU_SINK_MULTI_MEMORY);
      out->insert(spill);
      s->freeSink2(spill, ZU_SINK_MULTI_MEMORY);
    }
  };
  std::thread t1(work, &a, &seen[0]);
  std::thread t2(work, &b, &seen[1]);
  t1.join();
  t2.join();
  EXPECT_FALSE(seen[0].count(nullptr));
  // Comparing addresses is meaningful because freed objects stay in their pools while both
  // statements are alive, so one thread's address is not released and given to the other.
  for (void* p : seen[0]) EXPECT_FALSE(seen[1].count(p)) << p;
  // No converter ended up in the connection's pool, which both threads could have reached.
  EXPECT_EQ(0u, c->pools.converters[ZU_CONVERT_CHAR].count);
}

TEST_F(StrmConnTest, SerialisedModelsUseTheConnectionsPools) {
  BaseEnv* env = newEnv();
  for (int32_t model : {BASE_THREAD_PER_CONNECTION, BASE_THREAD_PER_DRIVER, BASE_THREADSAFE}) {
    SCOPED_TRACE(model);
    TestConnection* c = newConnection(env, model);
    TestStatement s(c);
    unsigned char buf[8];
    // Source and sink come from the connection in every round, while the converter comes from the
    // pools the model selects. Under BASE_THREADSAFE the converter thus joins objects of two
    // different pools.
    ZuMemorySource* source = c->getMemorySource("ab", 2);
    ZuMemorySink* sink = c->getMemorySink(buf, sizeof buf);
    ZuCharConverter* conv = s.getCharConverter2(source, sink, 4, 4, 1);
    ASSERT_NE(nullptr, conv);
    EXPECT_EQ(model != BASE_THREADSAFE ? static_cast<void*>(&c->pools) : static_cast<void*>(&s.pools), conv->pool);
    EXPECT_EQ(model != BASE_THREADSAFE ? &c->pools : &s.pools, &s.streamPools());
    s.freeConverter2(conv, ZU_CONVERT_CHAR);
    // Back where it came from, whichever pool it was freed through.
    EXPECT_EQ(model != BASE_THREADSAFE ? 1u : 0u, c->pools.converters[ZU_CONVERT_CHAR].count);
    EXPECT_EQ(model != BASE_THREADSAFE ? 0u : 1u, s.pools.converters[ZU_CONVERT_CHAR].count);
  }
}

TEST_F(StrmConnTest, StatementsTakeTheSubstitutionModeUnderThreadSafe) {
  BaseEnv* env = newEnv();
  TestConnection* c = newConnection(env, BASE_THREADSAFE);
  // Set before the statement is made, because the statement takes the mode over when it is
  // constructed.
  c->pools.setReportMode(2);
  TestStatement s(c);
  EXPECT_EQ(2, s.pools.cache.mode);
  TestConnection* d = newConnection(env, BASE_THREAD_PER_CONNECTION);
  d->pools.setReportMode(2);
  TestStatement t(d);
  // Without BASE_THREADSAFE the statement works on the connection's pools, so its own cache is
  // left at 0.
  EXPECT_EQ(0, t.pools.cache.mode);
  useDriverCatalogue();
  // U+20AC with the low byte first. The conversion to page 4 still returns 0, but under mode 2 it
  // leaves an entry in the error list.
  const unsigned char euro[] = {0xAC, 0x20};
  unsigned char out[4];
  uint32_t written = 0;
  int truncated = 0;
  ASSERT_EQ(0, s.convertData(1014, euro, 2, 4, out, sizeof out, 0, &written, &truncated));
  EXPECT_EQ("2736", errorNumbers());
}

TEST_F(StrmConnTest, ConnectionTextInTheApplicationsEncoding) {
  BaseEnv* env = newEnv();
  TestConnection* c = newConnection(env, BASE_THREAD_PER_CONNECTION);
  unsigned short* wide = nullptr;
  uint32_t units = 0;
  c->appCodePage = 4;
  // SQL_NTS makes the call find the length itself. The result counts three units without the
  // terminator, which is still written at index 3, and the caller has to free the buffer with
  // ramFree.
  ASSERT_EQ(0, c->convertToUTF16(reinterpret_cast<const unsigned char*>("abc"), SQL_NTS, &wide, &units));
  EXPECT_EQ(3u, units);
  EXPECT_EQ(0, wide[3]);
  ramFree(wide);

  // UTF-8 application strings on a single-byte application page: every
  // character still fits (two and three bytes here).
  const unsigned short text[] = {0xE9, 0x20AC, 0};
  c->appUnicodeType = 3;
  // One byte for each character would give two bytes for this text, but UTF-8 needs 2 + 3 = 5. The
  // output size must therefore not be taken from this field alone.
  c->appCodePageMaxBytes = 1;
  unsigned char* narrow = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(0, c->convertFromUTF16(text, SQL_NTS, &narrow, &length));
  EXPECT_EQ(5u, length);
  EXPECT_EQ(std::string("\xC3\xA9\xE2\x82\xAC"), std::string(reinterpret_cast<char*>(narrow)));
  ramFree(narrow);

  c->appUnicodeType = 2;
  // The length is given in units and comes back in bytes: two units make four. The terminator is a
  // full unit, so the bytes at 4 and 5 are both zero.
  ASSERT_EQ(0, c->convertFromUTF16(text, 2, &narrow, &length));
  EXPECT_EQ(4u, length);
  EXPECT_EQ(0, narrow[4] | narrow[5]);
  ramFree(narrow);

  c->appUnicodeType = 1;
  char* out = nullptr;
  int64_t outLength = 0;
  const zuUnicodeInfo info{zuCPLocale, zuCPUTF16};
  const unsigned char latin[] = {'a', 0xE9};
  // Here the length comes back in units, not bytes: two input bytes become two UTF-16 units, and
  // 0xE9 turns into U+00E9.
  ASSERT_EQ(0, c->applyCodePage(IT_CHAR, reinterpret_cast<const char*>(latin), 2, IT_CHAR, &out, &outLength, info, 0,
                                1, 0));
  EXPECT_EQ(2, outLength);
  EXPECT_EQ(0xE9, reinterpret_cast<unsigned short*>(out)[1]);
  ramFree(out);
  EXPECT_EQ("", errorNumbers());
}

TEST_F(StrmConnTest, DriverTypesDefaultToTheGeneralError) {
  BaseEnv* env = newEnv();
  TestConnection* c = newConnection(env, BASE_THREAD_PER_CONNECTION);
  TestStatement s(c);
  EXPECT_EQ(nullptr, c->getSink(ZU_SINK_DRIVER));
  EXPECT_EQ(nullptr, s.getSource2(ZU_SOURCE_DRIVER));
  // The request through the connection and the one through the statement each post an error to the
  // same list, so index 1 is the statement's.
  ASSERT_EQ(2u, errors().getCount());
  EXPECT_EQ(60, errors().errorAt(1)->stateId);
}

}  // namespace
