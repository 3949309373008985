/*
 * Checks a byte buffer that keeps its newest bytes in a memory window and moves them to a
 * temporary file once the window would pass 4 MB. The tests append known patterns, force that
 * spill, and then read, overwrite, copy and send ranges on either side of the border between file
 * and window. After one spill that border lies at offset kLimit, which is why so many offsets are
 * computed from it. A scripted socket stands in for the network, and the last test covers the
 * simpler heap buffer, which lives in memory alone.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "drdaheapbuffer.h"
#include "drdapagedbuffer.h"
#include "scriptsock.h"
#include "zutestenv.h"

namespace {

const uint32_t kLimit = 4194304;  // 64 windows of 65536 bytes

// The same seed gives the same bytes, and tests that store data twice use different seeds so that
// stale contents show. The arithmetic wraps at 32 bits on purpose, and bits 16 to 23 are taken
// because the lowest bits of such a generator repeat after short cycles.
std::vector<unsigned char> pattern(uint32_t n, uint32_t seed) {
  std::vector<unsigned char> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (uint32_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    v[i] = static_cast<unsigned char>(x >> 16);
  }
  return v;
}

// Gives each test a fresh buffer initialized with 1, which makes it store integers high byte
// first; a test that needs the other order makes its own buffer with 0.
class PagedBufferTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    ASSERT_EQ(buf.initialize(1), 0);
  }
  // Fills the window to the growth limit and one byte more: the limit's
  // bytes go to the file.
  std::vector<unsigned char> spillOnce(uint32_t seed) {
    std::vector<unsigned char> data = pattern(kLimit + 1, seed);
    EXPECT_EQ(buf.append(data.data(), kLimit), 0);
    // A window that is exactly full does not spill; the next byte causes it. Afterwards the file
    // holds offsets 0 to kLimit - 1 and the window the single byte at kLimit.
    EXPECT_EQ(buf.fileBytes(), 0u);
    EXPECT_EQ(buf.append(data.data() + kLimit, 1), 0);
    return data;
  }
  DrdaPagedBuffer buf;
};

TEST_F(PagedBufferTest, WindowGrowsByFourUpToTheLimit) {
  std::vector<unsigned char> data = pattern(kLimit, 1);
  ASSERT_EQ(buf.append(data.data(), 65536), 0);
  EXPECT_EQ(buf.windowCapacity(), 65536u);
  // One byte more than the window holds multiplies the capacity by four. The totals then pass each
  // step in turn: 65537 + 262144 = 327681 needs 1048576, and another 1048576 bytes need the full
  // 4194304.
  ASSERT_EQ(buf.appendInt8(7), 0);
  EXPECT_EQ(buf.windowCapacity(), 262144u);
  ASSERT_EQ(buf.append(data.data(), 262144), 0);
  EXPECT_EQ(buf.windowCapacity(), 1048576u);
  ASSERT_EQ(buf.append(data.data(), 1048576), 0);
  EXPECT_EQ(buf.windowCapacity(), kLimit);
  EXPECT_EQ(buf.totalLength(), 65536u + 1 + 262144 + 1048576);
  // Appending leaves the position at the end, so code that wants to read from the start must set
  // it back first.
  EXPECT_EQ(buf.position, buf.totalLength());
  EXPECT_EQ(buf.fileBytes(), 0u);
}

TEST_F(PagedBufferTest, SpillMovesTheWindowToAPrivateFileThatReadsBackTheSame) {
  std::vector<unsigned char> data = spillOnce(2);
  EXPECT_EQ(buf.fileBytes(), kLimit);
  EXPECT_EQ(buf.totalLength(), kLimit + 1);
  std::string name = buf.spillFileName();
  const char* dir = getenv("ZU_TMPDIR");
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(name.compare(0, strlen(dir), dir), 0) << name;
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  // Only the owner may read or write the file, since it holds the data that passes through the
  // buffer.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::vector<unsigned char> got(100);
  ASSERT_EQ(buf.read(0, got.data(), 100), 0);
  EXPECT_EQ(memcmp(got.data(), data.data(), 100), 0);
  unsigned char* p = nullptr;
  uint32_t available = 0;
  // Hands out a pointer into the buffer's own memory and the number of bytes valid from there,
  // which may be fewer than the caller wants. The last argument 0 asks for reading, 1 for writing.
  ASSERT_EQ(buf.tmpPointer(0, &p, &available, 0), 0);
  ASSERT_GE(available, 100u);
  EXPECT_EQ(memcmp(p, data.data(), 100), 0);
  // A range across the file's end and the window.
  std::vector<unsigned char> across(9);
  // Eight bytes come from the file and the ninth from the window.
  ASSERT_EQ(buf.read(kLimit - 8, across.data(), 9), 0);
  EXPECT_EQ(memcmp(across.data(), data.data() + kLimit - 8, 9), 0);
  // Whole-range read longer than a window, straight from the file.
  std::vector<unsigned char> all(kLimit + 1);
  ASSERT_EQ(buf.read(0, all.data(), kLimit + 1), 0);
  EXPECT_TRUE(all == data);
  // One byte past the end is refused; the call does not deliver a shortened range.
  EXPECT_NE(buf.read(1, all.data(), kLimit + 1), 0);
}

TEST_F(PagedBufferTest, WritablePointerIntoTheFileIsReadBackAndReachesTheFile) {
  std::vector<unsigned char> data = spillOnce(3);
  unsigned char* p = nullptr;
  uint32_t available = 0;
  ASSERT_EQ(buf.tmpPointer(1000, &p, &available, 1), 0);
  ASSERT_GE(available, 4u);
  memcpy(p, "\x01\x02\x03\x04", 4);
  unsigned char got[6];
  // The range starts one byte before the change and ends one byte after it, so it shows both that
  // a read sees bytes written through the pointer and that its neighbours are intact.
  ASSERT_EQ(buf.read(999, got, 6), 0);
  EXPECT_EQ(memcmp(got, (std::string(1, static_cast<char>(data[999])) + "\x01\x02\x03\x04").data(), 5), 0);
  EXPECT_EQ(got[5], data[1004]);
  // Another pointer replaces the cache: the change is in the file itself.
  ASSERT_EQ(buf.tmpPointer(kLimit - 10, &p, &available, 0), 0);
  unsigned char onDisk[4];
  // Reads the file directly, past the buffer's caches, to prove that the change was written back
  // when the cache was given to another range.
  ASSERT_EQ(pread(buf.spillFileHandle(), onDisk, 4, 1000), 4);
  EXPECT_EQ(memcmp(onDisk, "\x01\x02\x03\x04", 4), 0);
  ASSERT_EQ(buf.read(1000, got, 4), 0);
  EXPECT_EQ(memcmp(got, "\x01\x02\x03\x04", 4), 0);
}

TEST_F(PagedBufferTest, ClearReusesTheFileFromOffsetZeroAndCloseDeletesIt) {
  // The name outlives the inner block, so the check after it runs when the buffer has been
  // destroyed.
  std::string name;
  {
    DrdaPagedBuffer b;
    ASSERT_EQ(b.initialize(1), 0);
    std::vector<unsigned char> first = pattern(kLimit + 1, 4);
    ASSERT_EQ(b.append(first.data(), kLimit + 1), 0);
    name = b.spillFileName();
    b.clear();
    EXPECT_EQ(b.totalLength(), 0u);
    EXPECT_EQ(b.position, 0u);
    std::vector<unsigned char> second = pattern(kLimit + 1, 5);
    ASSERT_EQ(b.append(second.data(), kLimit + 1), 0);
    EXPECT_EQ(std::string(b.spillFileName()), name);
    // Without the reset to offset zero the second spill would land behind the first, and both the
    // count and the file would reach 2 * kLimit.
    EXPECT_EQ(b.fileBytes(), kLimit);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(kLimit));
    unsigned char got[16];
    ASSERT_EQ(b.read(0, got, 16), 0);
    EXPECT_EQ(memcmp(got, second.data(), 16), 0);
  }
  EXPECT_NE(access(name.c_str(), F_OK), 0);
}

TEST_F(PagedBufferTest, AppendLargerThanTheLimitSpillsInWindows) {
  std::vector<unsigned char> data = pattern(2 * kLimit + 5, 6);
  // Three bytes first, so that the large append starts in a partly filled window and its pieces do
  // not line up with the source.
  ASSERT_EQ(buf.append(data.data(), 3), 0);
  ASSERT_EQ(buf.append(data.data() + 3, 2 * kLimit + 2), 0);
  EXPECT_EQ(buf.totalLength(), 2 * kLimit + 5);
  std::vector<unsigned char> all(data.size());
  ASSERT_EQ(buf.read(0, all.data(), static_cast<uint32_t>(all.size())), 0);
  EXPECT_TRUE(all == data);
}

TEST_F(PagedBufferTest, WriteAtTheEndAppendsAndPastTheEndExtendsByTheExcess) {
  ASSERT_EQ(buf.append(reinterpret_cast<const unsigned char*>("abcdef"), 6), 0);
  ASSERT_EQ(buf.write(6, reinterpret_cast<const unsigned char*>("gh"), 2), 0);
  EXPECT_EQ(buf.totalLength(), 8u);
  ASSERT_EQ(buf.write(5, reinterpret_cast<const unsigned char*>("XYZ"), 3), 0);
  EXPECT_EQ(buf.totalLength(), 8u);
  // The total is 8, so the 1 replaces the byte at offset 7 and the 2 and 3 extend the buffer to
  // 10.
  ASSERT_EQ(buf.write(7, reinterpret_cast<const unsigned char*>("123"), 3), 0);
  EXPECT_EQ(buf.totalLength(), 10u);
  unsigned char got[10];
  ASSERT_EQ(buf.read(0, got, 10), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 10), "abcdeXY123");
  // Offset 11 would leave a gap behind the 10 bytes held, so it is refused, as is a read that ends
  // at 11.
  EXPECT_NE(buf.write(11, got, 1), 0);
  EXPECT_NE(buf.read(8, got, 3), 0);
  unsigned char* p;
  uint32_t n;
  // No byte exists at the end offset. On failure the call itself sets the pointer to null and the
  // count to 0, as neither was given a value before.
  EXPECT_NE(buf.tmpPointer(10, &p, &n, 0), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(n, 0u);
}

TEST_F(PagedBufferTest, WriteIntoTheFileIsSeenThroughTheCaches) {
  std::vector<unsigned char> data = spillOnce(7);
  unsigned char got[4];
  ASSERT_EQ(buf.read(2000, got, 4), 0);  // fills the read cache
  // Two bytes go to the file and two to the window. The first of those replaces the byte at kLimit
  // and the second is appended, so the total becomes kLimit + 2.
  ASSERT_EQ(buf.write(kLimit - 2, reinterpret_cast<const unsigned char*>("WXYZ"), 4), 0);
  ASSERT_EQ(buf.write(2000, reinterpret_cast<const unsigned char*>("abcd"), 4), 0);
  ASSERT_EQ(buf.read(2000, got, 4), 0);
  EXPECT_EQ(memcmp(got, "abcd", 4), 0);
  ASSERT_EQ(buf.read(kLimit - 2, got, 3), 0);
  EXPECT_EQ(memcmp(got, "WXY", 3), 0);
  EXPECT_EQ(buf.totalLength(), kLimit + 2);
}

TEST_F(PagedBufferTest, IntegersInTheBuffersByteOrder) {
  DrdaPagedBuffer little;
  ASSERT_EQ(little.initialize(0), 0);
  // The casts give the list one common element type, and the calls then go through the shared base
  // class.
  for (BufferTmpFile* b : {static_cast<BufferTmpFile*>(&buf), static_cast<BufferTmpFile*>(&little)}) {
    ASSERT_EQ(b->appendInt16(0x0102), 0);
    ASSERT_EQ(b->appendInt32(0x03040506), 0);
    ASSERT_EQ(b->appendInt64(0x0708090A0B0C0D0Eull), 0);
  }
  unsigned char big[14], lit[14];
  ASSERT_EQ(buf.read(0, big, 14), 0);
  ASSERT_EQ(little.read(0, lit, 14), 0);
  EXPECT_EQ(memcmp(big, "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E", 14), 0);
  EXPECT_EQ(memcmp(lit, "\x02\x01\x06\x05\x04\x03\x0E\x0D\x0C\x0B\x0A\x09\x08\x07", 14), 0);
  // The integer reads start at the position and move it on, and the appends left it at the end.
  little.position = 0;
  uint16_t a;
  uint32_t b;
  uint64_t c;
  ASSERT_EQ(little.readInt16(&a), 0);
  // Reads high byte first whatever the buffer's own order: the stored bytes 06 05 04 03 give
  // 0x06050403, where the buffer's own order would give 0x03040506.
  ASSERT_EQ(little.readBEInt32(&b), 0);
  ASSERT_EQ(little.readInt64(&c), 0);
  EXPECT_EQ(a, 0x0102);
  EXPECT_EQ(b, 0x06050403u);
  EXPECT_EQ(c, 0x0708090A0B0C0D0Eull);
  // The reads of 2, 4 and 8 bytes have used up the 14 bytes, so the next one must fail.
  EXPECT_NE(little.readInt16(&a), 0);
  unsigned char sw[4];
  // Delivers the four bytes from offset 2 in reverse: 03 04 05 06 come out as 06 05 04 03.
  ASSERT_EQ(buf.readSwap(2, sw, 4), 0);
  EXPECT_EQ(memcmp(sw, "\x06\x05\x04\x03", 4), 0);
}

TEST_F(PagedBufferTest, ShortWaitKeepsThePartialBytesAndReportsPending) {
  ScriptSock sock;
  sock.give("abc");
  sock.fail(ZU_NET_TIMEOUT);  // the socket's own time-out: read again
  sock.give("de");
  sock.fail(ZU_NET_SHORTWAIT);
  int pending = 0;
  // Ten bytes are asked for and five arrive before the short wait. The call still returns 0, so
  // the caller must look at pending to learn that the rest is outstanding.
  ASSERT_EQ(buf.appendFromWire(&sock, 10, 1, &pending), 0);
  EXPECT_EQ(pending, 1);
  EXPECT_EQ(buf.totalLength(), 5u);
  unsigned char got[5];
  ASSERT_EQ(buf.read(0, got, 5), 0);
  EXPECT_EQ(memcmp(got, "abcde", 5), 0);
  // Without a pending flag the short wait is a failure; a lost peer always is.
  sock.fail(ZU_NET_SHORTWAIT);
  EXPECT_NE(buf.appendFromWire(&sock, 1, 1, nullptr), 0);
  sock.fail(ZU_NET_LOST);
  pending = 0;
  EXPECT_NE(buf.appendFromWire(&sock, 1, 1, &pending), 0);
  EXPECT_EQ(pending, 0);
}

TEST_F(PagedBufferTest, WireReadsGrowAndSpillAndWritesSendEveryByte) {
  // The 70000 bytes beyond the limit make the window grow to its full size, spill once and take
  // the remainder.
  std::vector<unsigned char> data = pattern(kLimit + 70000, 8);
  ScriptSock sock;
  sock.give(std::string(data.begin(), data.end()));
  int pending = 0;
  ASSERT_EQ(buf.appendFromWire(&sock, static_cast<uint32_t>(data.size()), 0, &pending), 0);
  EXPECT_EQ(pending, 0);
  EXPECT_EQ(buf.totalLength(), data.size());
  EXPECT_EQ(buf.fileBytes(), kLimit);
  // The odd offset 3 sends a range that starts inside the file and ends in the window.
  ASSERT_EQ(buf.writeToWire(3, &sock, static_cast<uint32_t>(data.size()) - 3), 0);
  EXPECT_TRUE(sock.written == std::string(data.begin() + 3, data.end()));
}

// A length whose sum with the bytes held passes the buffer's limit is
// refused before a byte is copied, received or allocated: in 32 bits each
// of these sums would wrap to a small total. The data held stays as it was.
TEST_F(PagedBufferTest, LengthsPastTheLimitAreRefusedBeforeTheySum) {
  std::vector<unsigned char> data = pattern(64, 10);
  ASSERT_EQ(buf.append(data.data(), 64), 0);
  // This is 2^32 - 16, so 64 + huge would wrap to 48 and look harmless. The data vector has only
  // 64 bytes, so the refusal must come before any copying. The last case passes the limit by
  // exactly one: 64 + kMaxBytes - 63.
  const uint32_t huge = 0xFFFFFFF0u;
  ScriptSock sock;
  sock.give("never read");
  struct {
    const char* name;
    std::function<int()> call;
  } cases[] = {
      {"append", [&] { return buf.append(data.data(), huge); }},
      {"write past the end", [&] { return buf.write(32, data.data(), huge); }},
      {"from the wire", [&] { return buf.appendFromWire(&sock, huge, 0, nullptr); }},
      {"to the limit and one more", [&] { return buf.append(data.data(), BufferTmpFile::kMaxBytes - 63); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case so that the one error number expected belongs to this call.
    errors().clear();
    EXPECT_NE(c.call(), 0);
    EXPECT_EQ(errorNumbers(), "2725");
    EXPECT_EQ(buf.totalLength(), 64u);
  }
  EXPECT_TRUE(sock.written.empty());
  std::vector<unsigned char> got(64);
  ASSERT_EQ(buf.read(0, got.data(), 64), 0);
  EXPECT_EQ(got, data);
}

TEST_F(PagedBufferTest, CopyTakesBytesFromAnotherBuffer) {
  std::vector<unsigned char> data = spillOnce(9);
  DrdaPagedBuffer other;
  ASSERT_EQ(other.initialize(1), 0);
  // The range crosses the source's border: 100 bytes come from its file and one from its window.
  ASSERT_EQ(other.copy(kLimit - 100, &buf, 101), 0);
  std::vector<unsigned char> got(101);
  ASSERT_EQ(other.read(0, got.data(), 101), 0);
  EXPECT_EQ(memcmp(got.data(), data.data() + kLimit - 100, 101), 0);
}

TEST_F(PagedBufferTest, HeapBufferGrowsInWholeSteps) {
  DrdaHeapBuffer h;
  ASSERT_NE(h.data, nullptr);
  EXPECT_EQ(h.capacity, 128u);
  ASSERT_EQ(h.assureSpace(100), 0);
  EXPECT_EQ(h.capacity, 128u);
  // assureSpace makes room behind length but does not move it, so the test sets it by hand. 100 +
  // 100 passes 128, and the capacity grows by one step of 1024.
  h.length = 100;
  ASSERT_EQ(h.assureSpace(100), 0);
  EXPECT_EQ(h.capacity, 128u + 1024);
  ASSERT_EQ(h.setPosition(5000), 0);
  EXPECT_GE(h.capacity, 5004u);
  // The capacity is always the first 128 bytes plus whole steps of 1024, so this remainder holds
  // after any growth.
  EXPECT_EQ(h.capacity % 1024, 128u);
  EXPECT_EQ(h.position, 5000u);
  uint32_t before = h.capacity;
  ASSERT_EQ(h.assureBufferSpace(2049), 0);
  // 2049 bytes are rounded up to three steps of 1024.
  EXPECT_EQ(h.capacity, before + 3072);
  EXPECT_EQ(h.skip(3), 0);
  EXPECT_EQ(h.position, 5003u);
}

}  // namespace
