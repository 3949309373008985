/*
 * Drives memory sinks and sources, their chunked counterparts, MemFile and the converter base
 * class with inputs small enough to count by hand. Two helpers drain a source, one by pointer and
 * one into a caller's buffer, and return the lengths and more flags in the order they came, which
 * the tests compare with literal lists. Ownership is made visible by subclasses whose destructors
 * bump file-wide counters, so a test zeroes these before it binds anything. Allocation failure is
 * also global state, which the fixture puts back after each test.
 */
#include "zudatastream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zumemory.h"
#include "zutestenv.h"
#include "zutmpstream.h"

namespace {

class DataStreamTest : public ZuTestEnv {
 protected:
  // Runs even when an ASSERT leaves a test between failAfter and its own reset, so a forced
  // allocation failure cannot carry over into the next test.
  void TearDown() override {
    zuAllocSeam::reset();
    ZuTestEnv::TearDown();
  }
};

// The first ten characters equal their own offset, so a wrong position shows directly in the data:
// offset 8 must read '8'.
const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// The outcome of one getData call: {4, 1} is four bytes with more to come, {2, 0} is the last two.
struct Piece {
  ZUSIZE_T length;
  int more;
  bool operator==(const Piece& o) const { return length == o.length && more == o.more; }
};
std::ostream& operator<<(std::ostream& os, const Piece& p) { return os << "{" << p.length << "," << p.more << "}"; }

// Reads a source by pointer to its end; the bytes go to *data.
std::vector<Piece> piecesByPointer(ZuDataSource& s, std::string* data = nullptr) {
  std::vector<Piece> out;
  // The cap turns a source that never clears its more flag into a failed comparison instead of a
  // hang.
  for (int guard = 0; guard < 100; guard++) {
    const void* p = nullptr;
    // Starting at 7 exposes a call that returns 0 without setting its outputs.
    ZUSIZE_T n = 7;
    int more = 7;
    EXPECT_EQ(0, s.getData(&p, &n, &more));
    // An empty source therefore gives an empty list here, while piecesIntoBuffer records the same
    // state as {0, 0}.
    if (!p && n == 0 && more == 0) break;
    out.push_back({n, more});
    if (data) data->append(static_cast<const char*>(p), n);
    if (!more) {
      // After the last piece: null, 0, more 0.
      EXPECT_EQ(0, s.getData(&p, &n, &more));
      EXPECT_EQ(nullptr, p);
      EXPECT_EQ(0u, n);
      EXPECT_EQ(0, more);
      break;
    }
  }
  return out;
}

// Reads until more is 0 and records every call, including one that delivers no bytes.
std::vector<Piece> piecesIntoBuffer(ZuDataSource& s, ZUSIZE_T size, std::string* data = nullptr) {
  std::vector<Piece> out;
  // Size 0 still gets one byte of storage, so that data() points at something; getData is told the
  // real size.
  std::vector<char> buf(size ? size : 1);
  for (int guard = 0; guard < 100; guard++) {
    ZUSIZE_T got = 7;
    int more = 7;
    EXPECT_EQ(0, s.getData(buf.data(), size, &got, &more));
    out.push_back({got, more});
    if (data) data->append(buf.data(), got);
    if (!more) break;
  }
  return out;
}

// ---- memory sink and source --------------------------------------------------

TEST_F(DataStreamTest, MemorySinkCutsAtItsSizeAndRecordsTheCut) {
  // The sink is told of 10 bytes only; the two spare '#' bytes reveal any write past its end.
  unsigned char space[12];
  memset(space, '#', sizeof space);
  ZuMemorySink sink(space, 10, 0);
  ASSERT_EQ(0, sink.init());
  EXPECT_EQ(1, sink.directBuffer);
  EXPECT_EQ(0, sink.external);
  EXPECT_EQ(ZU_SINK_MEMORY, sink.type);
  // Offering 25 bytes to a buffer of 10 still returns 0, so a caller learns of the cut from
  // truncated and not from the return code.
  EXPECT_EQ(0, sink.writeData(kDigits, 25, 1));
  EXPECT_EQ(10u, sink.used);
  EXPECT_EQ(1, sink.truncated);
  EXPECT_EQ(0, sink.writeData("XYZ", 3, 0));
  EXPECT_EQ(10u, sink.used);
  EXPECT_EQ("0123456789##", std::string(reinterpret_cast<char*>(space), 12));

  // getData always hands out the whole buffer from its start.
  void* p;
  ZUSIZE_T n;
  int more = 7;
  EXPECT_EQ(0, sink.getData(&p, &n, &more));
  EXPECT_EQ(space, p);
  EXPECT_EQ(10u, n);
  EXPECT_EQ(0, more);
  ASSERT_EQ(0, sink.reset());
  EXPECT_EQ(0u, sink.used);
  EXPECT_EQ(0, sink.truncated);
  // With 4 of 10 bytes used there is no overflow, yet more = 1 marks the cut: the whole buffer was
  // already handed out, so there is nowhere to put the rest.
  EXPECT_EQ(0, sink.dataWritten(4, 1));
  EXPECT_EQ(4u, sink.used);
  EXPECT_EQ(1, sink.truncated);
  // A writer never gets to count past the buffer.
  EXPECT_EQ(0, sink.dataWritten(50, 0));
  EXPECT_EQ(10u, sink.used);
}

TEST_F(DataStreamTest, MemorySinkFreesOnlyAnOwnedBuffer) {
  // The sink frees an owned buffer itself, so the buffer has to come from ramMalloc and must not
  // be freed here.
  unsigned char* owned = static_cast<unsigned char*>(ramMalloc(8));
  ZuMemorySink* sink = new ZuMemorySink(owned, 8, 1);
  delete sink;  // the sanitizer reports a leak or a double free
  unsigned char stack[8];
  ZuMemorySink borrowed(stack, 8, 0);
  borrowed.freeMemory();
  EXPECT_EQ(stack, borrowed.buffer);
}

TEST_F(DataStreamTest, MemorySourceReadsInBuffersAndRewinds) {
  ZuMemorySource src(reinterpret_cast<const unsigned char*>(kDigits), 10, 0);
  ASSERT_EQ(0, src.init());
  std::string data;
  // Ten bytes read by fours give 4, 4 and 2, and the flag drops together with the last bytes, not
  // in an extra empty read.
  EXPECT_EQ((std::vector<Piece>{{4, 1}, {4, 1}, {2, 0}}), piecesIntoBuffer(src, 4, &data));
  EXPECT_EQ("0123456789", data);
  // A fourth read yields nothing.
  char buf[4];
  ZUSIZE_T got = 7;
  int more = 7;
  EXPECT_EQ(0, src.getData(buf, 4, &got, &more));
  EXPECT_EQ(0u, got);
  EXPECT_EQ(0, more);
  ASSERT_EQ(0, src.reset());
  EXPECT_EQ(0, src.getData(buf, 4, &got, &more));
  EXPECT_EQ("0123", std::string(buf, got));
  // The pointer form hands out everything and leaves the buffer cursor.
  const void* p;
  ZUSIZE_T n;
  EXPECT_EQ(0, src.getData(&p, &n, &more));
  EXPECT_EQ(kDigits, p);
  EXPECT_EQ(10u, n);
  EXPECT_EQ(0, more);
  EXPECT_EQ(4u, src.position);
}

TEST_F(DataStreamTest, EmptySourceIsSharedAndEmpty) {
  ZuDataSource* e = getEmptyDataSource();
  ASSERT_NE(nullptr, e);
  // Both calls return the same object, so no caller may delete it.
  EXPECT_EQ(e, getEmptyDataSource());
  EXPECT_EQ(ZU_SOURCE_MEMORY, e->type);
  EXPECT_EQ(0, e->reset());
  // Pointing p at itself makes it non-null, so the null checked below must have been stored by
  // getData.
  const void* p = &p;
  ZUSIZE_T n = 7;
  int more = 7;
  EXPECT_EQ(0, e->getData(&p, &n, &more));
  EXPECT_EQ(nullptr, p);
  EXPECT_EQ(0u, n);
  EXPECT_EQ(0, more);
  char buf[4];
  ZUSIZE_T got = 7;
  more = 7;
  EXPECT_EQ(0, e->getData(buf, 4, &got, &more));
  EXPECT_EQ(0u, got);
  EXPECT_EQ(0, more);
}

// ---- multi-memory ----------------------------------------------------------

TEST_F(DataStreamTest, MultiMemorySourceHandsOutChunksThenBytes) {
  ZuMultiMemorySource src(4);
  ASSERT_EQ(0, src.init());
  ASSERT_EQ(0, src.append(kDigits, 3));
  // The second append first fills the one free byte of chunk 0, then chunk 1, and leaves two bytes
  // in chunk 2: three chunks, not four.
  ASSERT_EQ(0, src.append(kDigits + 3, 7));
  EXPECT_EQ(10u, src.total);
  EXPECT_EQ(3u, src.chunks.getCount());
  ASSERT_EQ(0, src.reset());
  std::string data;
  EXPECT_EQ((std::vector<Piece>{{4, 1}, {4, 1}, {2, 0}}), piecesByPointer(src, &data));
  EXPECT_EQ("0123456789", data);
  ASSERT_EQ(0, src.reset());
  EXPECT_EQ((std::vector<Piece>{{4, 1}, {4, 1}, {2, 0}}), piecesByPointer(src));
  // Into buffers across chunk boundaries.
  ASSERT_EQ(0, src.reset());
  data.clear();
  // The second read takes byte 3 from the first chunk and bytes 4 and 5 from the next.
  EXPECT_EQ((std::vector<Piece>{{3, 1}, {3, 1}, {3, 1}, {1, 0}}), piecesIntoBuffer(src, 3, &data));
  EXPECT_EQ("0123456789", data);
  EXPECT_EQ(0, src.prepareToCache());
  EXPECT_EQ(0u, src.chunks.getCount());
  EXPECT_EQ(0u, src.total);
}

TEST_F(DataStreamTest, ExactlyOneChunkAllocatesNoSecond) {
  ZuMultiMemorySink sink(4);
  ASSERT_EQ(0, sink.init());
  // The chunk is exactly full and more is 1, yet no second chunk appears until the byte 'e' needs
  // it.
  ASSERT_EQ(0, sink.writeData("abcd", 4, 1));
  EXPECT_EQ(1u, sink.chunks.getCount());
  EXPECT_EQ(4u, sink.total);
  ASSERT_EQ(0, sink.writeData("e", 1, 0));
  EXPECT_EQ(2u, sink.chunks.getCount());
  EXPECT_EQ(1u, sink.chunkIndex);
  EXPECT_EQ(1u, sink.chunkOffset);
  EXPECT_EQ(0, memcmp(sink.chunks.blockAt(0), "abcd", 4));
  EXPECT_EQ('e', *static_cast<char*>(sink.chunks.blockAt(1)));

  MemFile file(4);
  ASSERT_EQ(0, file.append("abcd", 4));
  EXPECT_EQ(1u, file.blocks.getCount());
  ASSERT_EQ(0, file.append("e", 1));
  EXPECT_EQ(2u, file.blocks.getCount());
}

TEST_F(DataStreamTest, MultiMemorySinkGetDataHandsOutFreshChunks) {
  ZuMultiMemorySink sink(8);
  ASSERT_EQ(0, sink.init());
  void* p1;
  void* p2;
  ZUSIZE_T n;
  int more;
  // The caller gets a whole empty chunk and reports through dataWritten how much of it was filled
  // before asking for the next.
  ASSERT_EQ(0, sink.getData(&p1, &n, &more));
  EXPECT_EQ(8u, n);
  EXPECT_EQ(1, more);
  memcpy(p1, "12345678", 8);
  ASSERT_EQ(0, sink.dataWritten(8, 1));
  ASSERT_EQ(0, sink.getData(&p2, &n, &more));
  EXPECT_NE(p1, p2);
  ASSERT_EQ(0, sink.dataWritten(3, 0));
  EXPECT_EQ(11u, sink.total);
  EXPECT_EQ(2u, sink.chunks.getCount());
  // Resetting a sink gives up its chunks, whereas resetting a source only rewinds it.
  ASSERT_EQ(0, sink.reset());
  EXPECT_EQ(0u, sink.chunks.getCount());
  EXPECT_EQ(0u, sink.total);
}

TEST_F(DataStreamTest, FailedChunkKeepsWhatWasHeld) {
  ZuMultiMemorySource src(4);
  // Six bytes occupy two chunks of four and leave room for two more. Of "ghijk", 'g' and 'h' fit,
  // and the third chunk needed for 'i' is the allocation that fails.
  ASSERT_EQ(0, src.append("abcdef", 6));
  zuAllocSeam::failAfter(0);
  EXPECT_EQ(1, src.append("ghijk", 5));
  zuAllocSeam::reset();
  EXPECT_TRUE(errors().isMemoryPending());
  // The bytes that had room stay, and total counts only them.
  EXPECT_EQ(8u, src.total);
  ASSERT_EQ(0, src.reset());
  std::string data;
  piecesByPointer(src, &data);
  EXPECT_EQ("abcdefgh", data);
}

// ---- MemFile ---------------------------------------------------------------

TEST_F(DataStreamTest, MemFileReadsAndPointsAcrossBlocks) {
  MemFile file(4);
  EXPECT_EQ(0, file.initialize());
  // The blocks hold 0123, 4567 and 89.
  ASSERT_EQ(0, file.append(kDigits, 10));
  EXPECT_EQ(10u, file.length);
  char buf[16];
  memset(buf, '#', sizeof buf);
  // Touches all three blocks: 3 from the first, 4567 from the second, 8 from the third.
  EXPECT_EQ(0, file.read(3, buf, 6));
  EXPECT_EQ("345678", std::string(buf, 6));
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(0, file.read(8, buf, 6));  // cut at the end
  EXPECT_EQ("89##", std::string(buf, 4));
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(0, file.read(10, buf, 6));  // at the end: nothing
  EXPECT_EQ('#', buf[0]);

  // The pointer reaches only to the end of its block or of the data: offset 5 gives the 3 bytes
  // 567. At or past the end it is null with 0 bytes, and the call still returns 0.
  struct Case {
    ZUSIZE_T offset;
    ZUSIZE_T bytes;
    char first;
  } cases[] = {{0, 4, '0'}, {5, 3, '5'}, {8, 2, '8'}, {9, 1, '9'}, {10, 0, 0}, {99, 0, 0}};
  for (const Case& c : cases) {
    void* p = &p;
    ZUSIZE_T n = 77;
    EXPECT_EQ(0, file.tmpPointer(c.offset, &p, &n, 1)) << c.offset;
    EXPECT_EQ(c.bytes, n) << c.offset;
    if (c.bytes)
      EXPECT_EQ(c.first, *static_cast<char*>(p)) << c.offset;
    else
      EXPECT_EQ(nullptr, p) << c.offset;
  }
  file.clear();
  EXPECT_EQ(0u, file.length);
  EXPECT_EQ(0u, file.blocks.getCount());
  ASSERT_EQ(0, file.append("xy", 2));
  EXPECT_EQ(0, file.read(0, buf, 2));
  EXPECT_EQ("xy", std::string(buf, 2));
}

// ---- converter ownership -----------------------------------------------------

// Counts destructions so that ownership is visible.
int gSourcesDestroyed = 0;
int gSinksDestroyed = 0;

class CountedSource : public ZuMemorySource {
 public:
  ~CountedSource() override { gSourcesDestroyed++; }
};
class CountedSink : public ZuMemorySink {
 public:
  ~CountedSink() override { gSinksDestroyed++; }
};

// The overrides do nothing, so binding, destruction and the default values seen in the tests come
// from the base class.
class PlainConverter : public ZuDataConverter {
 public:
  PlainConverter() : ZuDataConverter(ZU_CONVERT_BINARY) {}
  int convert() override { return 0; }
  int init() override { return 0; }
  int reset() override { return 0; }
  int resetSink() override { return 0; }
};

TEST_F(DataStreamTest, ConverterDestroysWhatItOwnsOnly) {
  // The two switches are independent and sit in different places: keepSource is passed when
  // binding, external is a field of the sink. Either one set to 1 spares its object.
  struct Case {
    int keepSource;
    int external;
    int sourcesGone;
    int sinksGone;
  } cases[] = {{0, 0, 1, 1}, {1, 0, 0, 1}, {0, 1, 1, 0}, {1, 1, 0, 0}};
  for (const Case& c : cases) {
    gSourcesDestroyed = gSinksDestroyed = 0;
    CountedSource* src = new CountedSource;
    CountedSink* sink = new CountedSink;
    sink->external = c.external;
    PlainConverter* conv = new PlainConverter;
    conv->bindSource(src, c.keepSource);
    conv->bindSink(sink);
    delete conv;
    EXPECT_EQ(c.sourcesGone, gSourcesDestroyed) << c.keepSource << c.external;
    EXPECT_EQ(c.sinksGone, gSinksDestroyed) << c.keepSource << c.external;
    // What the converter spared still belongs to the test.
    if (!c.sourcesGone) delete src;
    if (!c.sinksGone) delete sink;
  }
}

TEST_F(DataStreamTest, RebindingDestroysTheOwnedPreviousObjectOnce) {
  gSourcesDestroyed = gSinksDestroyed = 0;
  PlainConverter conv;
  CountedSource* a = new CountedSource;
  CountedSource* b = new CountedSource;
  conv.bindSource(a, 0);
  conv.bindSource(a, 0);  // the same object: kept
  EXPECT_EQ(0, gSourcesDestroyed);
  conv.bindSource(b, 0);
  EXPECT_EQ(1, gSourcesDestroyed);
  CountedSink* s1 = new CountedSink;
  CountedSink* s2 = new CountedSink;
  conv.bindSink(s1);
  // s1 goes at once; s2 stays bound and goes with conv at the end of the scope.
  conv.bindSink(s2);
  EXPECT_EQ(1, gSinksDestroyed);
  // The shared empty source survives a binding that forgot keepSource.
  conv.bindSource(getEmptyDataSource(), 0);
  EXPECT_EQ(2, gSourcesDestroyed);
  // Unbinding is the second chance to destroy the shared source by mistake, so it is read once
  // more afterwards.
  conv.bindSource(nullptr, 0);
  const void* p;
  ZUSIZE_T n;
  int more;
  EXPECT_EQ(0, getEmptyDataSource()->getData(&p, &n, &more));
  EXPECT_EQ(0u, n);
}

TEST_F(DataStreamTest, BaseConverterDefaults) {
  PlainConverter conv;
  EXPECT_EQ(ZU_UNKNOWN_BYTES, conv.remainingBytes);
  EXPECT_EQ(0, conv.keepSource);
  EXPECT_EQ(0, conv.retained);
  EXPECT_EQ(0, conv.lastPiece);
  conv.calculateSinkBytes(10, 10);
  EXPECT_EQ(ZU_UNKNOWN_BYTES, conv.remainingBytes);
  EXPECT_EQ(0, conv.prepareToCache());
  ZuTmpFileSink spill(16);
  ZuTmpFileSource back(16);
  ZuDataSource* old = nullptr;
  // The base class has no way to size a spilled result: this form returns 1 and raises an error,
  // while the two-argument form above merely leaves the count unknown.
  EXPECT_EQ(1, conv.calculateSinkBytes(&spill, &back, &old));
  EXPECT_EQ("2737", errorNumbers());
  ZuError* e = errors().errorAt(0);
  EXPECT_FALSE(e->isWarning());
  EXPECT_EQ(60, e->stateId);
}

}  // namespace
