/*
 * Tests the low-level memory, string, alignment, element-swap and atomic exchange routines. Most
 * tests run a routine over many start offsets and counts and compare the whole buffer, including
 * untouched bytes around the target, with a result made by a simple loop or a standard function.
 * The exchange tests run several threads, or hold the lock themselves to see that the routine
 * waits for it. Tests that switch on allocation failures or disable a lock change state outside
 * the test and must put it back before they end.
 */
#include "but.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "zulock.h"
#include "zumemory.h"
#include "zutestenv.h"

namespace {

class ButTest : public ZuTestEnv {
 protected:
  // Distinct nonzero bytes, including high-bit ones, so a misplaced byte shows.
  static unsigned char pattern(size_t k) { return static_cast<unsigned char>(0x80 + 37 * k) | 1; }
};

// The explicit length keeps embedded NULs, so whole buffers can be compared and printed.
std::string bytes(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

TEST_F(ButTest, OverlappingForwardCopyRepeatsLeadingBytes) {
  unsigned char p[] = {'a', 'b', 'c', 'd', 'e'};
  // Copies strictly byte by byte upwards: p[1] takes 'a', p[2] then reads that new 'a', and so on.
  // memmove would give "aabcd", so it cannot stand in for this routine.
  BUTMEMCP(p + 1, p, 4);
  EXPECT_EQ(bytes(p, 5), "aaaaa");

  unsigned char q[] = {'a', 'b', 'c', 'd', 'e'};
  // At distance 2 the first two bytes repeat: q[2] = 'a', q[3] = 'b', then q[4] reads the new
  // q[2].
  memCopyHuge(q + 2, q, 3);
  EXPECT_EQ(bytes(q, 5), "ababa");

  // Moving down, a forward copy is an ordinary move.
  unsigned char r[] = {'a', 'b', 'c', 'd', 'e'};
  BUTMEMCP(r, r + 1, 4);
  EXPECT_EQ(bytes(r, 5), "bcdee");
}

TEST_F(ButTest, OverlappingBackwardCopyMovesUp) {
  unsigned char p[] = {'a', 'b', 'c', 'd', 'e'};
  // Starts at the last byte, so p[4] takes 'd' before p[3] is overwritten and every source byte is
  // read in time.
  BUTMMCPD(p + 1, p, 4);
  EXPECT_EQ(bytes(p, 5), "aabcd");

  // Moving down, the trailing source bytes repeat.
  unsigned char q[] = {'a', 'b', 'c', 'd', 'e'};
  // q[3] takes 'e' from q[4], then q[2] takes it from q[3], down to q[0].
  BUTMMCPD(q, q + 1, 4);
  EXPECT_EQ(bytes(q, 5), "eeeee");
}

TEST_F(ButTest, CopiesOfDisjointAreasAndWideOverlaps) {
  // Distances from -40 to 40 over 64 bytes, against a reference byte loop.
  for (int dist = -40; dist <= 40; dist++) {
    for (int dir = 0; dir < 2; dir++) {
      // With the source at 50, the targets start between 10 and 90 and end at 154 at the latest,
      // so each distance stays inside the 160 bytes with a margin on both sides.
      unsigned char buf[160], ref[160];
      for (size_t k = 0; k < sizeof buf; k++) buf[k] = ref[k] = pattern(k);
      unsigned char* s = buf + 50;
      unsigned char* d = s + dist;
      unsigned char* rs = ref + 50;
      unsigned char* rd = rs + dist;
      if (dir == 0) {
        BUTMEMCP(d, s, 64);
        for (int k = 0; k < 64; k++) rd[k] = rs[k];
      } else {
        BUTMMCPD(d, s, 64);
        for (int k = 63; k >= 0; k--) rd[k] = rs[k];
      }
      ASSERT_EQ(bytes(buf, sizeof buf), bytes(ref, sizeof ref)) << "dist " << dist << " dir " << dir;
    }
  }
}

TEST_F(ButTest, ZeroCountTouchesNothing) {
  // Null areas are allowed with a count of 0.
  BUTMEMCP(nullptr, nullptr, 0);
  BUTMMCPD(nullptr, nullptr, 0);
  BUTMMSWP(nullptr, nullptr, 0);
  BUTU8FIL(nullptr, 0xAA, 0);
  memCopyHuge(nullptr, nullptr, 0);
  memFillHuge(nullptr, 0xAA, 0);
  memZero(nullptr, 0);
  memZero4Byte(nullptr, 0);
  fastMemCopy(nullptr, nullptr, 0);
  memCopyAligned(nullptr, nullptr, 0);
  EXPECT_EQ(BUTMMCMP(nullptr, nullptr, 0), 0);
  EXPECT_EQ(memEqual(nullptr, nullptr, 0), 1);

  // The two areas differ in every byte, so equality can only come from the count of 0.
  unsigned char a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
  EXPECT_EQ(BUTMMCMP(a, b, 0), 0);
  EXPECT_EQ(memEqual(a + 1, b + 3, 0), 1);
}

TEST_F(ButTest, MemoryCompareIsUnsignedAndExact) {
  // The result is exactly -1, 0 or 1 and the first differing byte decides: 250 against 2 gives 1
  // although 3 against 200 follows. Bytes count as unsigned; as signed values 0x80 would be below
  // 0x7F.
  struct Case {
    std::vector<unsigned char> a, b;
    int expected;
  } cases[] = {
      {{0x80}, {0x7F}, 1},
      {{0x7F}, {0x80}, -1},
      {{0xFF, 0x00}, {0xFF, 0x00}, 0},
      {{1, 2, 3}, {1, 2, 200}, -1},
      {{1, 250, 3}, {1, 2, 200}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(BUTMMCMP(c.a.data(), c.b.data(), c.a.size()), c.expected);
}

TEST_F(ButTest, SwapExchangesInPieces) {
  const uint32_t n = 1300;  // pieces of 512, 512 and 276
  // The four extra bytes at the end reveal a swap that runs past n.
  std::vector<unsigned char> a(n + 4), b(n + 4);
  for (uint32_t k = 0; k < n + 4; k++) {
    a[k] = pattern(k);
    // pattern() yields odd values, so the inverted ones are even. No byte of a equals its partner
    // in b, and one left unswapped cannot go unnoticed.
    b[k] = static_cast<unsigned char>(~pattern(k * 3));
  }
  std::vector<unsigned char> a0 = a, b0 = b;
  BUTMMSWP(a.data(), b.data(), n);
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + n, b0.begin()));
  EXPECT_TRUE(std::equal(b.begin(), b.begin() + n, a0.begin()));
  EXPECT_TRUE(std::equal(a.begin() + n, a.end(), a0.begin() + n));  // nothing past the count
  EXPECT_TRUE(std::equal(b.begin() + n, b.end(), b0.begin() + n));
}

TEST_F(ButTest, FillAndZero) {
  // Eight starts and counts up to 25 cover unaligned beginnings, whole words and every tail
  // length. The furthest write ends at 7 + 25 = 32, leaving guard bytes up to 48.
  for (uint32_t start = 0; start < 8; start++) {
    for (uint32_t count = 0; count <= 25; count++) {
      alignas(16) unsigned char buf[48];
      std::string expected(48, '\x5A');
      std::memset(buf, 0x5A, sizeof buf);
      memZero(buf + start, count);
      std::fill(expected.begin() + start, expected.begin() + start + count, '\0');
      ASSERT_EQ(bytes(buf, sizeof buf), expected) << "memZero start " << start << " count " << count;

      BUTU8FIL(buf + start, 0xC3, count);
      memFillHuge(buf + start, 0xC3, count);
      std::fill(expected.begin() + start, expected.begin() + start + count, '\xC3');
      ASSERT_EQ(bytes(buf, sizeof buf), expected) << "fill start " << start << " count " << count;
    }
  }
}

TEST_F(ButTest, ZeroWords) {
  // The count is in units of 4 bytes. Starts of 4 and 12 are aligned to 4 but not to 8, so code
  // that clears 8 bytes at a time has to treat the first word separately.
  for (uint32_t start : {0u, 4u, 8u, 12u}) {
    for (uint32_t words = 0; words <= 7; words++) {
      alignas(16) unsigned char buf[48];
      std::memset(buf, 0x5A, sizeof buf);
      std::string expected(48, '\x5A');
      memZero4Byte(buf + start, words);
      std::fill(expected.begin() + start, expected.begin() + start + 4 * words, '\0');
      ASSERT_EQ(bytes(buf, sizeof buf), expected) << "start " << start << " words " << words;
    }
  }
}

TEST_F(ButTest, FastCopyEqualsPlainCopyForEveryAlignment) {
  for (uint32_t so = 0; so < 8; so++) {
    for (uint32_t dof = 0; dof < 8; dof++) {
      for (uint32_t count = 0; count <= 17; count++) {
        alignas(16) unsigned char src[32], dst[32];
        for (size_t k = 0; k < sizeof src; k++) src[k] = pattern(k);
        // 0xEE is even while pattern() is always odd, so a byte that was missed or written by
        // mistake always differs from what is expected.
        std::memset(dst, 0xEE, sizeof dst);
        std::string expected(32, '\xEE');
        std::memcpy(&expected[dof], src + so, count);
        fastMemCopy(dst + dof, src + so, count);
        ASSERT_EQ(bytes(dst, sizeof dst), expected) << "src " << so << " dst " << dof << " count " << count;
      }
    }
  }
}

TEST_F(ButTest, AlignedCopyForEveryCount) {
  // Both areas begin at offset 8 of a 16-aligned buffer. Counts up to 41 give up to five 8-byte
  // words with each possible tail, and the copy ends at 49 of 64 bytes.
  for (uint32_t count = 0; count <= 41; count++) {
    alignas(16) unsigned char src[64], dst[64];
    for (size_t k = 0; k < sizeof src; k++) src[k] = pattern(k);
    std::memset(dst, 0xEE, sizeof dst);
    std::string expected(64, '\xEE');
    std::memcpy(&expected[8], src + 8, count);
    memCopyAligned(dst + 8, src + 8, count);
    ASSERT_EQ(bytes(dst, sizeof dst), expected) << "count " << count;
  }
}

TEST_F(ButTest, MemEqualForEveryAlignment) {
  for (uint32_t ao = 0; ao < 8; ao++) {
    for (uint32_t bo = 0; bo < 8; bo++) {
      for (uint32_t count = 0; count <= 17; count++) {
        alignas(16) unsigned char a[32], b[32];
        for (size_t k = 0; k < 32; k++) a[k] = b[k] = 0;
        // Both areas get the same bytes at independent offsets, so a and b are often aligned
        // differently from each other.
        for (uint32_t k = 0; k < count; k++) a[ao + k] = b[bo + k] = pattern(k);
        // Bytes past the count differ and must not matter.
        a[ao + count] = 1;
        b[bo + count] = 2;
        ASSERT_EQ(memEqual(a + ao, b + bo, count), 1) << ao << "/" << bo << "/" << count;
        for (uint32_t k = 0; k < count; k++) {
          // Changes the lowest and then the highest bit of one byte, at every position, so a byte
          // or bit left out of the comparison would show. The second XOR restores the byte for the
          // next round.
          for (unsigned char flip : {0x01, 0x80}) {
            b[bo + k] ^= flip;
            ASSERT_EQ(memEqual(a + ao, b + bo, count), 0) << ao << "/" << bo << "/" << count << " at " << k;
            b[bo + k] ^= flip;
          }
        }
      }
    }
  }
}

TEST_F(ButTest, StringLengthForEveryStartAndLength) {
  for (uint32_t start = 0; start < 8; start++) {
    for (uint32_t len = 0; len <= 17; len++) {
      // Exactly sized heap object: a word read past the NUL would be an overflow.
      std::vector<unsigned char> v(start + len + 1, 0xEE);
      for (uint32_t k = 0; k < len; k++) v[start + k] = pattern(k);
      v[start + len] = 0;
      ASSERT_EQ(BUTSTLEN(v.data() + start), len) << "start " << start;
    }
  }
}

TEST_F(ButTest, StringLengthStopsAtFirstNul) {
  // Bytes that fool a careless zero-byte test: 0x80, 0x01 after 0x00, 0xFF.
  alignas(8) unsigned char buf[] = {0x80, 0x80, 0x01, 0xFF, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00};
  // The first NUL is at index 5, so starts 0, 1 and 2 give 5, 4 and 3. Starting at 6 skips past it
  // and finds the next one at index 7.
  EXPECT_EQ(BUTSTLEN(buf), 5u);
  EXPECT_EQ(BUTSTLEN(buf + 1), 4u);
  EXPECT_EQ(BUTSTLEN(buf + 2), 3u);
  EXPECT_EQ(BUTSTLEN(buf + 5), 0u);
  EXPECT_EQ(BUTSTLEN(buf + 6), 1u);
  EXPECT_EQ(BUTSTLEN(U("")), 0u);
}

#if defined(__SANITIZE_ADDRESS__)
// Needs a build with the address sanitizer. The death test runs the statement in a child process,
// so the expected abort does not end the test program.
TEST_F(ButTest, UnterminatedStringIsStillReported) {
  // The word scan is not instrumented; the check after it must still catch this.
  EXPECT_DEATH(
      {
        std::vector<unsigned char> v(6, 'x');
        (void)BUTSTLEN(v.data());
      },
      "heap-buffer-overflow");
}
#endif

TEST_F(ButTest, StringCopyAndAppendReturnTheirNul) {
  unsigned char buf[32];
  std::memset(buf, 0xEE, sizeof buf);
  // The returned pointer is the address of the written NUL, so a following copy can continue there
  // without measuring the string again.
  unsigned char* end = BUTSTCPY(buf, U("abc"));
  EXPECT_EQ(end, buf + 3);
  EXPECT_EQ(*end, 0);
  end = BUTSTCAT(buf, U("\xC3\xA9z"));
  // Three bytes are added to the three already there, putting the NUL at index 6; index 7 must
  // keep its 0xEE.
  EXPECT_EQ(end, buf + 6);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "abc\xC3\xA9z");
  EXPECT_EQ(buf[7], 0xEE);

  // Chained appends through the returned pointer.
  end = BUTSTCPY(end, U("-"));
  end = BUTSTCPY(end, U(""));
  EXPECT_EQ(end, buf + 7);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "abc\xC3\xA9z-");

  // The leading NUL makes this an empty string, so the append must begin at index 0 and ignore the
  // 'q' bytes.
  unsigned char empty[8] = {0, 'q', 'q', 'q', 'q', 'q', 'q', 'q'};
  end = BUTSTCAT(empty, U("xy"));
  EXPECT_EQ(end, empty + 2);
  EXPECT_STREQ(reinterpret_cast<char*>(empty), "xy");
  EXPECT_EQ(empty[3], 'q');
}

TEST_F(ButTest, StringCompareGivesExactSign) {
  // Exactly -1, 0 or 1 is expected, not just the sign. A string that is a prefix of the other
  // sorts first, otherwise the first difference decides whatever the lengths, and bytes compare as
  // unsigned.
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"", "", 0},        {"abc", "abc", 0}, {"abc", "abd", -1}, {"abd", "abc", 1},
      {"ab", "abc", -1},  {"abc", "ab", 1},  {"", "a", -1},      {"\x80", "\x7F", 1},
      {"a\xFF", "az", 1}, {"zzzz", "a", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(BUTSTCMP(U(c.a), U(c.b)), c.expected) << c.a << " vs " << c.b;
}

TEST_F(ButTest, VerifyBoundary) {
  // Of the values tried, only the powers of two from 2 to 4096 are accepted; 1 and the powers from
  // 8192 up are refused.
  struct Case {
    uint16_t boundary;
    int expected;
  } cases[] = {{0, 0},    {1, 0},    {2, 1},    {3, 0},    {4, 1},    {6, 0},     {8, 1},    {12, 0},
               {16, 1},   {1024, 1}, {2048, 1}, {4095, 0}, {4096, 1}, {4097, 0},  {8192, 0}, {16384, 0},
               {32768, 0}, {65535, 0}};
  for (const Case& c : cases) EXPECT_EQ(verifyByteBoundary(c.boundary), c.expected) << c.boundary;
}

TEST_F(ButTest, AlignOnBoundary) {
  struct Case {
    uint32_t value;
    unsigned short boundary;
    uint32_t expected;
  } cases[] = {{13, 8, 16},   {16, 8, 16},     {0, 8, 0},        {1, 2, 2},           {17, 16, 32},
               {4095, 4096, 4096}, {4097, 4096, 8192}, {0xFFFFFFF0u, 16, 0xFFFFFFF0u}, {0xFFFFFFF1u, 16, 0}};
  for (const Case& c : cases) {
    uint32_t v32 = c.value;
    // Rounds up by adding boundary - 1 and clearing the low bits: 13 on 8 gives 20, then 16.
    // 0xFFFFFFF1 on 16 passes the 32-bit limit and becomes 0.
    alignOnByteBoundary(v32, c.boundary);
    EXPECT_EQ(v32, c.expected) << c.value << " on " << c.boundary;

    // Only the address is calculated and compared; the pointer is never dereferenced.
    void* p = reinterpret_cast<void*>(static_cast<uintptr_t>(c.value));
    alignOnByteBoundary(p, c.boundary);
    // The address does not wrap at 32 bits.
    uintptr_t expectedAddr = (static_cast<uintptr_t>(c.value) + c.boundary - 1) & ~uintptr_t(c.boundary - 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p), expectedAddr) << c.value << " on " << c.boundary;

    // The 16-bit overload is tried only with values that fit, as the cast would otherwise change
    // the input.
    if (c.value <= 0xFFFF) {
      unsigned short v16 = static_cast<unsigned short>(c.value);
      alignOnByteBoundary(v16, c.boundary);
      EXPECT_EQ(v16, static_cast<unsigned short>(c.expected)) << c.value << " on " << c.boundary;
    }
  }
  // 16-bit arithmetic wraps at 65536.
  unsigned short v = 65530;
  // 65530 rounds up to 65536, which is 0 in 16 bits. 65520 below is already a multiple of 16 and
  // stays.
  alignOnByteBoundary(v, 16);
  EXPECT_EQ(v, 0);
  v = 65520;
  alignOnByteBoundary(v, 16);
  EXPECT_EQ(v, 65520);
}

TEST_F(ButTest, SwapElements) {
  // Includes reversed indexes, an element swapped with itself, and size 0, which must change
  // nothing. The largest case, index 4 with size 7, ends at byte 35 of 40.
  struct Case {
    uint16_t i, j, size;
  } cases[] = {{0, 3, 5}, {3, 0, 5}, {2, 2, 5}, {1, 2, 1}, {0, 4, 7}, {1, 3, 0}};
  for (const Case& c : cases) {
    std::vector<unsigned char> v(40);
    for (size_t k = 0; k < v.size(); k++) v[k] = pattern(k);
    std::vector<unsigned char> expected = v;
    std::swap_ranges(expected.begin() + c.i * c.size, expected.begin() + (c.i + 1) * c.size,
                     expected.begin() + c.j * c.size);
    butswap(v.data(), c.i, c.j, c.size);
    EXPECT_EQ(v, expected) << c.i << "," << c.j << " size " << c.size;
  }
  // None of the cases, size 0 included, may leave an error behind.
  EXPECT_FALSE(errors().isMemoryPending());
  EXPECT_EQ(errors().getCount(), 0u);
}

TEST_F(ButTest, SwapElementsWithLargeIndexes) {
  // 40000 * 60000 does not fit an int. Reserve the address range and touch
  // only the two elements.
  const uint16_t size = 60000;
  const size_t total = static_cast<size_t>(40001) * size;
  void* m = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  unsigned char* v = static_cast<unsigned char*>(m);
  // 2,400,000,000 is above the int maximum of 2,147,483,647, so the product is formed as size_t
  // here, and butswap has to avoid int arithmetic too.
  const size_t last = static_cast<size_t>(40000) * size;
  // Marking the first and last byte of the far element shows that all 60000 bytes move. The last
  // byte of element 0 is left at the zero of a fresh anonymous mapping, which is what the final
  // check expects.
  v[0] = 'a';
  v[last] = 'z';
  v[last + size - 1] = 'y';
  butswap(v, 0, 40000, size);
  EXPECT_EQ(v[0], 'z');
  EXPECT_EQ(v[size - 1], 'y');
  EXPECT_EQ(v[last], 'a');
  EXPECT_EQ(v[last + size - 1], 0);
  munmap(m, total);
}

TEST_F(ButTest, SwapWithoutMemoryLeavesElementsAndRecordsError) {
  for (uint16_t size : {4, 0}) {
    // Cleared on each pass, or the pending flag from size 4 would satisfy the check for size 0.
    errors().clear();
    std::vector<unsigned char> v = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    zuAllocSeam::failAfter(0);
    butswap(v.data(), 0, 1, size);
    // Exactly one allocation is attempted, even for size 0. The counter is read before the seam is
    // reset.
    EXPECT_EQ(zuAllocSeam::failures(), 1) << "size " << size;
    zuAllocSeam::reset();
    EXPECT_EQ(bytes(v.data(), v.size()), "abcdefgh");
    EXPECT_TRUE(errors().isMemoryPending()) << "size " << size;
  }
}

// Every value stored is returned exactly once, either as an old value or as
// the final content: a lost update duplicates or drops one.
void checkExchangeFromThreads(uint32_t (*exchange)(uint32_t*, uint32_t)) {
  // Thread t stores t * 4000 + 1 to t * 4000 + 4000, so all stored values are distinct and run
  // from 1 to 24000. The initial 0 makes 24001 values in total.
  const uint32_t threads = 6, rounds = 4000;
  uint32_t word = 0;
  // Sized before the threads start. Each thread appends only to its own inner vector, so no lock
  // is needed.
  std::vector<std::vector<uint32_t>> seen(threads);
  std::vector<std::thread> pool;
  // Holds the threads back until all have been created, so that their exchanges really overlap.
  std::atomic<bool> go{false};
  for (uint32_t t = 0; t < threads; t++) {
    // t is captured by value because the loop changes it while the threads run.
    pool.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (uint32_t k = 0; k < rounds; k++) seen[t].push_back(exchange(&word, t * rounds + k + 1));
    });
  }
  go = true;
  for (std::thread& th : pool) th.join();
  // The last value stored is never returned by an exchange, so it is taken from word itself.
  std::vector<uint32_t> all{word};
  for (const auto& s : seen) all.insert(all.end(), s.begin(), s.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), threads * rounds + 1);
  // After sorting, 0 to 24000 must each sit at their own index; a duplicate or a gap shifts the
  // sequence.
  for (uint32_t k = 0; k < all.size(); k++) ASSERT_EQ(all[k], k);
}

TEST_F(ButTest, ThreadExchangeFromSeveralThreads) { checkExchangeFromThreads(atomicThreadExchange); }

TEST_F(ButTest, TaskExchangeFromSeveralThreads) { checkExchangeFromThreads(atomicTaskExchange); }

// Runs exchange on another thread while the test holds its lock: it must not
// finish until release() runs.
void checkExchangeWaitsForLock(uint32_t (*exchange)(uint32_t*, uint32_t), void (*release)()) {
  uint32_t word = 7;
  std::atomic<bool> done{false};
  std::thread th([&] {
    EXPECT_EQ(exchange(&word, 8), 7u);
    done = true;
  });
  // Gives the thread time to reach the lock. A slow start cannot cause a false failure, as done is
  // then still false.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  // Runs on the thread that took the lock, which a pthread mutex requires for its unlock.
  release();
  th.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(word, 8u);
}

TEST_F(ButTest, ThreadExchangeTakesTheMutex) {
  pthread_mutex_lock(&ExchangeThreadLock.mutex);
  checkExchangeWaitsForLock(atomicThreadExchange, [] { pthread_mutex_unlock(&ExchangeThreadLock.mutex); });
}

TEST_F(ButTest, TaskExchangeTakesTheSemaphore) {
  // Takes the semaphore, so the exchange has to wait until the release function posts it.
  ExchangeTaskLock.wait();
  checkExchangeWaitsForLock(atomicTaskExchange, [] { ExchangeTaskLock.post(); });
}

TEST_F(ButTest, ThreadExchangeWithoutCriticalSections) {
  // With critical sections switched off the mutex is not touched: holding it
  // here must not block the exchange.
  pthread_mutex_lock(&ExchangeThreadLock.mutex);
  ExchangeThreadLock.disabled = 1;
  uint32_t word = 3;
  // Runs on a thread of its own, so an exchange that blocks on the mutex does not block the test.
  auto result = std::async(std::launch::async, [&] { return atomicThreadExchange(&word, 4); });
  // A time limit turns a blocked exchange into a failed check instead of a hang.
  bool finished = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // The flag and the mutex are put back before result.get(), which waits without limit, and before
  // later tests use the same lock.
  ExchangeThreadLock.disabled = 0;
  pthread_mutex_unlock(&ExchangeThreadLock.mutex);
  EXPECT_TRUE(finished);
  EXPECT_EQ(result.get(), 3u);
  EXPECT_EQ(word, 4u);
}

}  // namespace
