/*
 * Exercises the ZuTmpFile store from two sides: the offsets it hands out and takes back, and the
 * 2,048-byte blocks it holds in a memory window and spills to a file. Blocks whose numbers differ
 * by a multiple of the frame count share a frame, and a frame has two halves, so a third such
 * block pushes out the older one. Tests choose window sizes and block numbers by that rule to
 * force evictions at known steps. Some then alter or rename the spill file to learn whether a call
 * touched it, so the order of calls inside a test matters.
 */
#include "zutmpfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "streamtest.h"
#include "zudatastream.h"
#include "zumemory.h"
#include "zustring.h"
#include "zutestenv.h"

namespace {

class TmpFileTest : public ZuTestEnv {
 protected:
  // A failed ASSERT leaves a test before its own reset of the seam. Resetting here, ahead of the
  // base teardown, keeps a countdown still running from failing later allocations.
  void TearDown() override {
    zuAllocSeam::reset();
    ZuTestEnv::TearDown();
  }
  // Files now in the private temporary directory.
  std::vector<std::string> tmpFiles() { return streamtest::tmpFilesIn(home()); }
  // A block of 2048 bytes all `c`.
  static std::string block(char c) { return std::string(ZU_TMP_BLOCK, c); }
  // First offset of block b: at(8) is 16,384.
  static ZUSIZE_T at(ZUSIZE_T b) { return b * ZU_TMP_BLOCK; }
};

// ---- space accounting --------------------------------------------------------

TEST_F(TmpFileTest, ContiguousSpaceAlignsAndNeverCrossesABlock) {
  ZuTmpFile t(32768, 1);
  // The end starts at 1 because getContiguousSpace returns 0 on failure, so 0 cannot also be a
  // valid offset. The first request rounds 1 up to 4, and the second follows at 4 + 8 = 12.
  EXPECT_EQ(1u, t.endOffset);
  EXPECT_EQ(4u, t.getContiguousSpace(8));
  EXPECT_EQ(12u, t.getContiguousSpace(8));
  EXPECT_EQ(20u, t.endOffset);

  struct Case {
    ZUSIZE_T end;
    ZUSIZE_T size;
    ZUSIZE_T offset;
    ZUSIZE_T newEnd;
  } cases[] = {
      {2040, 16, 2048, 2064},  // would cross the block boundary
      {2040, 8, 2040, 2048},   // just fits
      {2037, 8, 2040, 2048},   // rounded up to 4 first
      {2048, 4000, 2048, 6048},  // on a boundary: stays, even when larger than a block
      {100, 3000, 2048, 5048},
  };
  for (const Case& c : cases) {
    // Setting the end directly stands in for earlier allocations. In the last case 3,000 bytes
    // cannot fit in block 0 after offset 100, so the request takes 2,048 to 5,048.
    t.endOffset = c.end;
    EXPECT_EQ(c.offset, t.getContiguousSpace(c.size)) << c.end << "+" << c.size;
    EXPECT_EQ(c.newEnd, t.endOffset) << c.end << "+" << c.size;
  }
  // Space skipped for alignment is not recorded as free, not even the 1,948 bytes between 100 and
  // 2,048 in the last case.
  EXPECT_EQ(0u, t.freeList.getCount());
}

TEST_F(TmpFileTest, FindSpaceIsFirstFitAndFreeSpaceCoalesces) {
  ZuTmpFile t(32768, 1);
  ZUSIZE_T o = 0;
  ASSERT_EQ(0, t.tmpFindSpace(100, &o));
  EXPECT_EQ(1u, o);
  EXPECT_EQ(101u, t.endOffset);
  t.tmpFreeSpace(1, 100);  // ends at the end: back to it
  EXPECT_EQ(1u, t.endOffset);
  EXPECT_EQ(0u, t.freeList.getCount());

  ZUSIZE_T a, b, c, d, e;
  ASSERT_EQ(0, t.tmpFindSpace(300, &a));
  ASSERT_EQ(0, t.tmpFindSpace(300, &b));
  ASSERT_EQ(0, t.tmpFindSpace(300, &c));
  ASSERT_EQ(0, t.tmpFindSpace(300, &d));
  // The pieces start at 1, 301, 601, 901 and 1,201. This last one stays in use, so that freeing
  // the others makes free extents instead of lowering the end.
  ASSERT_EQ(0, t.tmpFindSpace(300, &e));
  EXPECT_EQ(a + 300, b);  // no alignment
  t.tmpFreeSpace(a, 300);
  t.tmpFreeSpace(b, 300);
  // The second piece freed lies directly above the first, so the extent 1 to 301 grows to 601 and
  // no second record is made.
  ASSERT_EQ(1u, t.freeList.getCount());
  // 100 of 600: the extent keeps 500.
  ASSERT_EQ(0, t.tmpFindSpace(100, &o));
  EXPECT_EQ(a, o);
  TmpSpace* s = static_cast<TmpSpace*>(t.freeList.at(0));
  EXPECT_EQ(a + 100, s->offset);
  EXPECT_EQ(500u, s->size);
  ASSERT_EQ(0, t.tmpFindSpace(200, &o));
  EXPECT_EQ(a + 100, o);
  // A remainder under 256 bytes is not tracked: it goes with the request.
  t.tmpFreeSpace(d, 300);
  // Piece c, still in use, separates d from the extent left at a + 300, so the two cannot merge.
  ASSERT_EQ(2u, t.freeList.getCount());
  ASSERT_EQ(0, t.tmpFindSpace(250, &o));
  EXPECT_EQ(a + 300, o);  // first fit: the lowest extent that holds it, all 300
  ASSERT_EQ(1u, t.freeList.getCount());
  ASSERT_EQ(0, t.tmpFindSpace(100, &o));
  EXPECT_EQ(d, o);  // 200 would remain: all of it goes
  EXPECT_EQ(0u, t.freeList.getCount());
  t.tmpFreeSpace(c, 100);  // below 256: dropped
  EXPECT_EQ(0u, t.freeList.getCount());

  // Two adjacent extents of 300 become one of 600.
  ZuTmpFile u(32768, 1);
  ZUSIZE_T x[4];
  for (ZUSIZE_T& v : x) ASSERT_EQ(0, u.tmpFindSpace(300, &v));
  // Freed upper piece first, unlike a and b above, so this covers joining an extent that lies
  // above the freed space.
  u.tmpFreeSpace(x[1], 300);
  u.tmpFreeSpace(x[0], 300);
  ASSERT_EQ(1u, u.freeList.getCount());
  s = static_cast<TmpSpace*>(u.freeList.at(0));
  EXPECT_EQ(x[0], s->offset);
  EXPECT_EQ(600u, s->size);
  // Freeing the last pieces pulls the end down, past the merged extent too.
  u.tmpFreeSpace(x[3], 300);
  // Piece 2 is still in use between the merged extent and the new end, so the end stops at 901 and
  // the extent stays listed.
  EXPECT_EQ(x[3], u.endOffset);
  EXPECT_EQ(1u, u.freeList.getCount());
  u.tmpFreeSpace(x[2], 300);
  // Freeing 601 to 901 lowers the end to 601, where the merged extent now ends, so that is
  // absorbed as well and the end returns to 1.
  EXPECT_EQ(1u, u.endOffset);
  EXPECT_EQ(0u, u.freeList.getCount());
}

TEST_F(TmpFileTest, FreeingExtentJustBelowTheEndPullsTheEndDown) {
  ZuTmpFile t(32768, 1);
  ZUSIZE_T a, b;
  ASSERT_EQ(0, t.tmpFindSpace(400, &a));
  ASSERT_EQ(0, t.tmpFindSpace(400, &b));
  t.tmpFreeSpace(b, 300);  // leaves 100 in use at its end
  ASSERT_EQ(1u, t.freeList.getCount());
  // 100 bytes are too few for a free record, but space that touches the end needs none. The end
  // drops from 801 to 701, then to 401 as the extent below is taken in.
  t.tmpFreeSpace(b + 300, 100);  // ends at the end; the extent below follows
  EXPECT_EQ(b, t.endOffset);
  EXPECT_EQ(0u, t.freeList.getCount());
}

// A size of 0xFFFFFFFF means everything from the offset on. Added to an offset of 1 in 32 bits it
// would wrap to 0, so it must be treated as a limit and not as a plain length.
TEST_F(TmpFileTest, OpenEndedRequestsTakeAndReturnTheRest) {
  ZuTmpFile t(32768, 1);
  ZUSIZE_T a, b, c, o;
  ASSERT_EQ(0, t.tmpFindSpace(300, &a));
  ASSERT_EQ(0, t.tmpFindSpace(300, &b));
  ASSERT_EQ(0, t.tmpFindSpace(300, &c));
  t.tmpFreeSpace(b, 300);
  // Everything from a on: the extent above is gone with it, so that it
  // cannot be handed out over space the end hands out again.
  t.tmpFreeSpace(a, 0xFFFFFFFFu);
  EXPECT_EQ(a, t.endOffset);
  EXPECT_EQ(0u, t.freeList.getCount());
  // The same size as a request takes all that is left, and the end stops at the highest 32-bit
  // value.
  ASSERT_EQ(0, t.tmpFindSpace(0xFFFFFFFFu, &o));
  EXPECT_EQ(a, o);
  EXPECT_EQ(0xFFFFFFFFu, t.endOffset);
  // The store is full now: a 32-bit offset cannot go further.
  EXPECT_EQ(0u, t.getContiguousSpace(8));
  EXPECT_EQ(1, t.tmpFindSpace(8, &o));
  EXPECT_EQ("2725,2725", errorNumbers());
}

TEST_F(TmpFileTest, LostFreeRecordLeavesNoErrorButKeepsEarlierOnes) {
  ZuTmpFile t(32768, 1);
  ZUSIZE_T a, b;
  ASSERT_EQ(0, t.tmpFindSpace(300, &a));
  // Piece b keeps a away from the end, so freeing a needs a new record, and that is the allocation
  // made to fail. The space is then simply not reused, and the error already in the list must
  // survive the cleanup.
  ASSERT_EQ(0, t.tmpFindSpace(300, &b));
  addError(2701);  // someone else's
  zuAllocSeam::failAfter(0);
  t.tmpFreeSpace(a, 300);
  zuAllocSeam::reset();
  EXPECT_EQ(0u, t.freeList.getCount());
  EXPECT_EQ("2701", errorNumbers());
}

// ---- residency and the spill file --------------------------------------------

TEST_F(TmpFileTest, DirtyBlocksSpillAndReadBackFromTheFile) {
  ZuTmpFile t(32768, 1);
  // With 8 frames, blocks 0, 8 and 16 share one frame and compete for its two halves.
  ASSERT_EQ(8u, t.frameCount());
  ASSERT_EQ(0, t.tmpWrite(at(0), block('A').data(), ZU_TMP_BLOCK));
  ASSERT_EQ(0, t.tmpWrite(at(8), block('B').data(), ZU_TMP_BLOCK));
  EXPECT_EQ(nullptr, t.spillName);
  EXPECT_TRUE(tmpFiles().empty());
  ASSERT_EQ(0, t.tmpWrite(at(16) + 5, "C", 1));  // block 16 evicts block 0
  ASSERT_NE(nullptr, t.spillName);
  std::string name = t.spillName;
  EXPECT_EQ(home(), name.substr(0, home().size()));
  EXPECT_EQ(std::vector<std::string>{name}, tmpFiles());
  struct stat st;
  ASSERT_EQ(0, stat(name.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ(2048, st.st_size);
  EXPECT_EQ(0u, t.highestSpilledBlock);
  // The count is the file's length in blocks, not the number of blocks written: after block 8 goes
  // out it is 9, although blocks 1 to 7 never did.
  EXPECT_EQ(1u, t.spillBlockCount);

  // Prove that block 0 comes back from the file: change it there.
  int fd = open(name.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(1, pwrite(fd, "Z", 1, 7));
  close(fd);
  char buf[ZU_TMP_BLOCK];
  ASSERT_EQ(0, t.tmpRead(at(0), buf, ZU_TMP_BLOCK));  // evicts block 8, the older
  EXPECT_EQ('Z', buf[7]);
  EXPECT_EQ('A', buf[8]);
  ASSERT_EQ(0, stat(name.c_str(), &st));
  EXPECT_EQ(at(9), static_cast<ZUSIZE_T>(st.st_size));
  EXPECT_EQ(8u, t.highestSpilledBlock);
  EXPECT_EQ(9u, t.spillBlockCount);
  // Evicts block 16, whose single written byte must then come back from the file in the next read.
  ASSERT_EQ(0, t.tmpRead(at(8), buf, ZU_TMP_BLOCK));
  EXPECT_EQ(block('B'), std::string(buf, ZU_TMP_BLOCK));
  ASSERT_EQ(0, t.tmpRead(at(16) + 5, buf, 1));
  EXPECT_EQ('C', buf[0]);

  // Argument 0 also gives up the window, unlike the 1 used in TruncateKeepingMemoryStaysUsable.
  // The spill file is deleted and the end returns to 1.
  t.tmpTruncate(0);
  EXPECT_TRUE(tmpFiles().empty());
  EXPECT_EQ(nullptr, t.spillName);
  EXPECT_EQ(0, t.spillHandle);
  EXPECT_EQ(1u, t.endOffset);
  EXPECT_EQ(nullptr, t.window);
  EXPECT_EQ(4u, t.getContiguousSpace(8));
  // No file again until a dirty block is evicted.
  ASSERT_EQ(0, t.tmpWrite(at(0), block('a').data(), ZU_TMP_BLOCK));
  ASSERT_EQ(0, t.tmpWrite(at(8), block('b').data(), ZU_TMP_BLOCK));
  EXPECT_TRUE(tmpFiles().empty());
}

TEST_F(TmpFileTest, DestructionDeletesTheSpillFile) {
  std::string name;
  {
    ZuTmpFile t(4096, 0);
    for (ZUSIZE_T b = 0; b < 4; b++) ASSERT_EQ(0, t.tmpWrite(at(b), block('a' + b).data(), ZU_TMP_BLOCK));
    ASSERT_NE(nullptr, t.spillName);
    name = t.spillName;
    // Closes the file but keeps its name, so the next read that needs it opens it again. Block 1
    // is such a read, as the two halves hold blocks 2 and 3.
    t.tmpLoseFocus();
    EXPECT_EQ(0, t.spillHandle);
    char buf[4];
    ASSERT_EQ(0, t.tmpRead(at(1) + 10, buf, 4));  // reopens by name
    EXPECT_EQ("bbbb", std::string(buf, 4));
    EXPECT_GT(t.spillHandle, 0);
    EXPECT_EQ(0, access(name.c_str(), F_OK));
  }
  EXPECT_NE(0, access(name.c_str(), F_OK));
  EXPECT_TRUE(tmpFiles().empty());
}

TEST_F(TmpFileTest, FullBlockWriteNeverReadsTheOldBlock) {
  ZuTmpFile t(4096, 1);  // one frame, two halves
  for (ZUSIZE_T b = 0; b < 4; b++) ASSERT_EQ(0, t.tmpWrite(at(b), block('a' + b).data(), ZU_TMP_BLOCK));
  char buf[8];
  // Make the halves hold clean blocks 0 and 1; the file holds 0 to 3.
  ASSERT_EQ(0, t.tmpRead(at(0), buf, 1));
  ASSERT_EQ(0, t.tmpRead(at(1), buf, 1));
  ASSERT_EQ(4u, t.spillBlockCount);
  // Take the file away: any read of it fails now.
  std::string name = t.spillName;
  // The handle must be closed first: an open descriptor goes on working after a rename, and the
  // missing name would not be noticed.
  t.tmpLoseFocus();
  ASSERT_EQ(0, rename(name.c_str(), (name + ".away").c_str()));
  // Replaces clean block 0 with a whole block, so there is neither an old block to write out nor a
  // new one to load.
  EXPECT_EQ(0, t.tmpWrite(at(2), block('X').data(), ZU_TMP_BLOCK));
  EXPECT_EQ("", errorNumbers());
  EXPECT_EQ(1, t.tmpWrite(at(3) + 1, "Y", 1));  // must load block 3
  EXPECT_EQ("1509", errorNumbers());
  ASSERT_EQ(0, rename((name + ".away").c_str(), name.c_str()));
  ASSERT_EQ(0, t.tmpWrite(at(3) + 1, "Y", 1));
  ASSERT_EQ(0, t.tmpRead(at(2), buf, 2));
  EXPECT_EQ("XX", std::string(buf, 2));
  ASSERT_EQ(0, t.tmpRead(at(3), buf, 3));
  EXPECT_EQ("dYd", std::string(buf, 3));
}

TEST_F(TmpFileTest, FailedWriteBackKeepsTheVictimDirty) {
  ZuTmpFile t(4096, 1);
  ASSERT_EQ(0, t.tmpWrite(at(0), block('a').data(), ZU_TMP_BLOCK));
  ASSERT_EQ(0, t.tmpWrite(at(1), block('b').data(), ZU_TMP_BLOCK));
  ASSERT_EQ(0, t.tmpWrite(at(2), block('c').data(), ZU_TMP_BLOCK));  // spills 0
  std::string name = t.spillName;
  t.tmpLoseFocus();
  ASSERT_EQ(0, rename(name.c_str(), (name + ".away").c_str()));
  // The write needs the half of block 1, which is dirty and has no copy in the file. If the
  // failure marked it clean or replaced it, its bytes would be lost, and the final read would show
  // that.
  EXPECT_EQ(1, t.tmpWrite(at(3), block('d').data(), ZU_TMP_BLOCK));  // block 1 cannot go out
  EXPECT_EQ("1509", errorNumbers());
  ASSERT_EQ(0, rename((name + ".away").c_str(), name.c_str()));
  ASSERT_EQ(0, t.tmpWrite(at(3), block('d').data(), ZU_TMP_BLOCK));
  std::string all(4 * ZU_TMP_BLOCK, 0);
  ASSERT_EQ(0, t.tmpRead(at(0), &all[0], 4 * ZU_TMP_BLOCK));
  EXPECT_EQ(block('a') + block('b') + block('c') + block('d'), all);
}

TEST_F(TmpFileTest, CleanBlockZeroEvictedBeforeAnySpillNeedsNoFile) {
  ZuTmpFile t(4096, 1);
  void* p;
  unsigned short n;
  ASSERT_EQ(0, t.tmpPointer(at(0) + 10, &p, &n, 0));
  // The length returned is what remains of the block: 2,048 - 10.
  EXPECT_EQ(2038, n);
  ASSERT_EQ(0, t.tmpPointer(at(1), &p, &n, 0));
  ASSERT_EQ(0, t.tmpPointer(at(2), &p, &n, 0));  // evicts clean block 0
  // Block 0 never went to a file, so loading it must not try to open one.
  ASSERT_EQ(0, t.tmpPointer(at(0), &p, &n, 0));  // nothing to load it from
  EXPECT_EQ("", errorNumbers());
  EXPECT_EQ(nullptr, t.spillName);
}

TEST_F(TmpFileTest, PointerForWriteMarksTheBlockDirty) {
  ZuTmpFile t(4096, 1);
  void* p;
  unsigned short n;
  // The last argument, 1, marks the block dirty at the call, before the bytes are stored through
  // the pointer.
  ASSERT_EQ(0, t.tmpPointer(at(0) + 2040, &p, &n, 1));
  EXPECT_EQ(8, n);
  memcpy(p, "pointer!", 8);
  ASSERT_EQ(0, t.tmpPointer(at(1), &p, &n, 0));
  ASSERT_EQ(0, t.tmpPointer(at(2), &p, &n, 0));  // evicts block 0: spilled
  ASSERT_NE(nullptr, t.spillName);
  ASSERT_EQ(0, t.tmpPointer(at(3), &p, &n, 0));  // evicts clean block 1: no write
  // Had clean block 1 been written out as well, the count would be 2.
  EXPECT_EQ(1u, t.spillBlockCount);
  char buf[8];
  ASSERT_EQ(0, t.tmpRead(at(0) + 2040, buf, 8));
  EXPECT_EQ("pointer!", std::string(buf, 8));
}

TEST_F(TmpFileTest, WindowSizeIsAPowerOfTwoFramesAtLeastOne) {
  struct Case {
    unsigned short asked;
    ZUSIZE_T frames;
  } cases[] = {{0, 1}, {100, 1}, {4095, 1}, {4096, 1}, {8192, 2}, {12288, 2}, {32768, 8}, {65535, 8}};
  for (const Case& c : cases) {
    ZuTmpFile t(c.asked, 1);
    EXPECT_EQ(c.frames, t.frameCount()) << c.asked;
    // Every size works: three blocks that share a frame spill and come back.
    ZUSIZE_T stride = c.frames;
    for (ZUSIZE_T i = 0; i < 3; i++)
      ASSERT_EQ(0, t.tmpWrite(at(i * stride), block('p' + i).data(), ZU_TMP_BLOCK)) << c.asked;
    ASSERT_NE(nullptr, t.spillName) << c.asked;
    char buf[ZU_TMP_BLOCK];
    for (ZUSIZE_T i = 0; i < 3; i++) {
      ASSERT_EQ(0, t.tmpRead(at(i * stride), buf, ZU_TMP_BLOCK));
      EXPECT_EQ(block('p' + i), std::string(buf, ZU_TMP_BLOCK)) << c.asked << " " << i;
    }
  }
}

TEST_F(TmpFileTest, HugeTransfersRoundTripThroughSpilling) {
  ZuTmpFile t(32768, 0);
  const ZUSIZE_T n = 200000;
  std::vector<unsigned char> data(n), back(n, 0);
  // The term i * 7 alone repeats every 256 bytes and would make all blocks equal. Adding i / 251
  // makes them differ, so a block read from the wrong place shows.
  for (ZUSIZE_T i = 0; i < n; i++) data[i] = static_cast<unsigned char>(i * 7 + i / 251);
  ZUSIZE_T o = t.getContiguousSpace(n);
  ASSERT_EQ(2048u, o);  // 4 would cross a block
  // The 200,000 bytes are far more than the 16 blocks the window holds, so the transfer has to
  // spill.
  ASSERT_EQ(0, t.writeHuge(o, data.data(), n));
  EXPECT_EQ(o + n, t.endOffset);
  ASSERT_EQ(0, t.readHuge(o, back.data(), n));
  EXPECT_TRUE(data == back);
  EXPECT_EQ(0, t.readHuge(o, nullptr, 0));
  EXPECT_EQ(0, t.writeHuge(o, nullptr, 0));
  struct stat st;
  ASSERT_EQ(0, stat(t.spillName, &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  // The data ends inside a block, yet the file consists of whole blocks.
  EXPECT_EQ(static_cast<off_t>(t.spillBlockCount) * ZU_TMP_BLOCK, st.st_size);
}

TEST_F(TmpFileTest, LongRunsBypassTheWindowAndStayCoherent) {
  ZuTmpFile t(4096, 1);  // one frame
  for (ZUSIZE_T b = 0; b < 3; b++) ASSERT_EQ(0, t.tmpWrite(at(b), block('a' + b).data(), ZU_TMP_BLOCK));
  // Halves hold dirty blocks 2 and 1; blocks 3 to 10 go to the file directly.
  std::string run;
  for (char c = 'd'; c <= 'k'; c++) run += block(c);
  ASSERT_EQ(0, t.writeHuge(at(3), run.data(), static_cast<ZUSIZE_T>(run.size())));
  // The frame still holds blocks 2 and 1, so the eight blocks of the run did not pass through it.
  EXPECT_EQ(2u, t.frameTable[0].block0);
  EXPECT_EQ(1u, t.frameTable[0].block1);
  EXPECT_EQ(11u, t.spillBlockCount);
  struct stat st;
  ASSERT_EQ(0, stat(t.spillName, &st));
  EXPECT_EQ(at(11), static_cast<ZUSIZE_T>(st.st_size));
  // One long read crosses the resident (newer than the file) blocks 1 and 2.
  std::string all(at(11), 0);
  // Blocks 1 and 2 were never written out and are only a gap in the file. A long read taken from
  // the file alone would return zeros there, so the resident copies must take precedence.
  ASSERT_EQ(0, t.readHuge(0, &all[0], at(11)));
  std::string expected = block('a') + block('b') + block('c') + run;
  EXPECT_TRUE(expected == all);
}

// Random writes and reads of every size against a plain copy, through
// windows of one and two frames.
TEST_F(TmpFileTest, RandomTransfersMatchAPlainCopy) {
  for (unsigned short size : {4096, 8192}) {
    ZuTmpFile t(size, 1);
    const ZUSIZE_T span = at(40);
    std::vector<unsigned char> model(span, 0);
    // Writing the whole span first gives each byte a known value, so later reads can be compared
    // anywhere.
    ASSERT_EQ(0, t.tmpWrite(0, model.data(), span));
    // The fixed seed makes each run repeat the same operations, so a failing op number can be
    // reproduced.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
      seed = seed * 1103515245u + 12345u;
      // The low bits of this kind of generator have short periods, so the lowest eight are
      // dropped.
      return (seed >> 8) % n;
    };
    std::vector<unsigned char> buf(span);
    for (int op = 0; op < 400; op++) {
      // About half the lengths are 1 to 64 bytes, the rest up to six blocks, to mix transfers
      // inside a block with ones across several.
      ZUSIZE_T len = 1 + next(next(2) ? 64 : 6 * ZU_TMP_BLOCK);
      // The bound keeps off + len within the span, and len = span would still allow offset 0.
      ZUSIZE_T off = next(span - len + 1);
      if (next(2)) {
        for (ZUSIZE_T i = 0; i < len; i++) buf[i] = static_cast<unsigned char>(op + i);
        ASSERT_EQ(0, t.tmpWrite(off, buf.data(), len));
        memcpy(&model[off], buf.data(), len);
      } else {
        ASSERT_EQ(0, t.tmpRead(off, buf.data(), len));
        ASSERT_EQ(0, memcmp(&model[off], buf.data(), len)) << size << " op " << op << " at " << off << "+" << len;
      }
    }
    ASSERT_EQ(0, t.readHuge(0, buf.data(), span));
    EXPECT_TRUE(model == buf) << size;
  }
}

TEST_F(TmpFileTest, WriteAndReadPastTheAddressRangeFail) {
  useLibraryCatalogue();
  ZuTmpFile t(32768, 1);
  char buf[16] = {};
  // 0xFFFFFFF8 + 16 wraps to 8 in 32 bits, so without a range check the transfer would run on into
  // the start of the store.
  EXPECT_EQ(1, t.tmpWrite(0xFFFFFFF8u, buf, 16));
  EXPECT_EQ(1, t.tmpRead(0xFFFFFFF8u, buf, 16));
  EXPECT_EQ("2725,2725", errorNumbers());
  std::string text = narrow(errors().errorAt(0)->getErrorTextW());
  EXPECT_NE(std::string::npos, text.find("4 GB")) << text;
  EXPECT_EQ(1u, t.endOffset);
}

TEST_F(TmpFileTest, ReadIntoAString) {
  ZuTmpFile t(32768, 1);
  ASSERT_EQ(0, t.tmpWrite(100, "hello world", 11));
  ZuString s;
  ASSERT_EQ(0, s.initialize(U("abc")));
  ASSERT_EQ(0, t.read(106, &s, 5));
  EXPECT_EQ(5u, s.length);
  EXPECT_EQ("world", std::string(reinterpret_cast<char*>(s.data), 5));
  // The 5 bytes replace the old 3, but the room asked for covers both and one byte more.
  EXPECT_GE(s.capacity, 5u + 3u + 1u);

  unsigned char fixed[4];
  ZuString borrowed;
  borrowed.initializeWithBuffer(fixed, sizeof fixed, 0);
  // The string sits on a caller's buffer of 4 bytes, which cannot grow to hold 5, so the read
  // fails.
  EXPECT_EQ(1, t.read(100, &borrowed, 5));
  EXPECT_EQ("2716", errorNumbers());
}

TEST_F(TmpFileTest, WindowAllocationFailureChangesNothing) {
  ZuTmpFile t(32768, 1);
  zuAllocSeam::failAfter(1);  // the window, then not the frame table
  EXPECT_EQ(1, t.tmpWrite(10, "x", 1));
  zuAllocSeam::reset();
  EXPECT_TRUE(errors().isMemoryPending());
  // The window was obtained before the frame table failed, but neither may remain: the next write
  // must set up both again.
  EXPECT_EQ(nullptr, t.window);
  EXPECT_EQ(nullptr, t.frameTable);
  EXPECT_EQ(1u, t.endOffset);
  ASSERT_EQ(0, t.tmpWrite(10, "x", 1));
}

TEST_F(TmpFileTest, TruncateKeepingMemoryStaysUsable) {
  ZuTmpFile t(4096, 1);
  for (ZUSIZE_T b = 0; b < 3; b++) ASSERT_EQ(0, t.tmpWrite(at(b), block('a' + b).data(), ZU_TMP_BLOCK));
  unsigned char* w = t.window;
  t.tmpTruncate(1);
  EXPECT_EQ(w, t.window);
  EXPECT_TRUE(tmpFiles().empty());
  // Only one byte of block 5 is written, and with the file gone there is nothing to load the rest
  // from.
  ASSERT_EQ(0, t.tmpWrite(at(5), "q", 1));
  char c;
  ASSERT_EQ(0, t.tmpRead(at(5), &c, 1));
  EXPECT_EQ('q', c);
}

TEST_F(TmpFileTest, LockedStoreServesTwoThreads) {
  ZuTmpFile t(32768, 0);
  const ZUSIZE_T n = 40000;
  // The areas start at 2,048 and 43,008, so the threads share no block, but together they exceed
  // the window and evict each other's blocks.
  ZUSIZE_T base[2] = {t.getContiguousSpace(n), t.getContiguousSpace(n)};
  bool ok[2] = {true, true};
  auto work = [&](int k) {
    // Each worker sets an error list of its own and gives it up before that local object is
    // destroyed.
    ZuErrorList list(nullptr, 1);
    ZuErrorKeeper::setErrorList(&list);
    std::vector<unsigned char> data(n, static_cast<unsigned char>('0' + k)), back(n);
    for (int round = 0; round < 5 && ok[k]; round++) {
      // One byte changes each round, so data left over from the round before does not compare
      // equal.
      data[round] = static_cast<unsigned char>('a' + round);
      ok[k] = t.writeHuge(base[k], data.data(), n) == 0 && t.readHuge(base[k], back.data(), n) == 0 && back == data;
    }
    ZuErrorKeeper::giveUpErrorList();
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  EXPECT_TRUE(ok[0]);
  EXPECT_TRUE(ok[1]);
}

}  // namespace
