#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bosfile.h"
#include "zumemory.h"
#include "zusharedfile.h"
#include "zutestenv.h"
#include "zutmpfile.h"

namespace {

class SharedFileTest : public ZuTestEnv {};

TEST_F(SharedFileTest, PagesFromTheSharedStore) {
  ZuTmpFile store(8192, 0);
  std::string data;
  for (int i = 0; i < 5000; i++) data += static_cast<char>('a' + i % 26);
  {
    ZuSharedFile f(&store), g(&store);
    ASSERT_EQ(f.write(0, data.data(), data.size()), 0);
    ASSERT_EQ(g.write(0, "other", 5), 0);
    EXPECT_EQ(f.pages.getCount(), 2u);
    EXPECT_EQ(g.pages.getCount(), 1u);
    // 100 bytes at 4,090: 6 from the first page, 94 from the second, wherever they lie.
    char buf[100];
    ASSERT_EQ(f.read(4090, buf, 100), 0);
    EXPECT_EQ(std::string(buf, 100), data.substr(4090, 100));
    std::string first(6, '\0'), second(94, '\0');
    ASSERT_EQ(store.tmpRead(f.pages.valueAt(0) + 4090, &first[0], 6), 0);
    ASSERT_EQ(store.tmpRead(f.pages.valueAt(1), &second[0], 94), 0);
    EXPECT_EQ(first + second, data.substr(4090, 100));
    // Past the written pages nothing is read, and a write may not leave a gap of pages.
    EXPECT_EQ(f.read(8190, buf, 10), 1);
    EXPECT_EQ(f.write(3 * 4096, "x", 1), 1);
    ASSERT_EQ(f.write(8192, "x", 1), 0);
    EXPECT_EQ(f.pages.getCount(), 3u);
    ZUSIZE_T page = f.pages.valueAt(0);
    ASSERT_EQ(f.truncate(), 0);
    EXPECT_EQ(f.pages.getCount(), 0u);
    // A freed page is handed out again.
    ZuSharedFile h(&store);
    ASSERT_EQ(h.write(0, "y", 1), 0);
    EXPECT_EQ(h.pages.valueAt(0), page);
  }
}

class BlockCacheTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    path = home() + "/blocks";
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    if (fd >= 0) close(fd);
    ZuTestEnv::TearDown();
  }
  // Blocks of 8,192 bytes, block b filled with the byte 'A' + b.
  void fill(int blocks) {
    for (int b = 0; b < blocks; b++) {
      std::string block(VM_BLOCK_SIZE, static_cast<char>('A' + b));
      ASSERT_EQ(pwrite(fd, block.data(), block.size(), off_t(b) * VM_BLOCK_SIZE), ssize_t(block.size()));
    }
  }
  bool cached(vm_info* vi, int block) {
    vm_map* m;
    unsigned char* data;
    EXPECT_EQ(bvmmap(vi, fd, static_cast<uint16_t>(block), &m, &data, 0, VmHintNone), 0);
    return data != nullptr;
  }
  std::string path;
  int fd = -1;
};

TEST_F(BlockCacheTest, LeastRecentlyUsedBlockMakesRoom) {
  fill(10);
  vm_info* vi = bvmInit(1);
  ASSERT_NE(vi, nullptr);
  EXPECT_EQ(vi->maxEntries, 8);
  char buf[10];
  unsigned long got;
  for (int b = 0; b < 8; b++) {
    ASSERT_EQ(bvmFileRead(vi, fd, int64_t(b) * VM_BLOCK_SIZE + 5, buf, 10, &got, VmHintNone), 0);
    ASSERT_EQ(got, 10u);
    EXPECT_EQ(buf[0], 'A' + b);
  }
  // Block 0 used again: block 1 is now the least recently used.
  ASSERT_EQ(bvmFileRead(vi, fd, 0, buf, 1, &got, VmHintNone), 0);
  // With hint 1 the ninth block is read without being cached.
  ASSERT_EQ(bvmFileRead(vi, fd, 8 * VM_BLOCK_SIZE, buf, 10, &got, VmHintNoReplace), 0);
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(buf[0], 'I');
  EXPECT_FALSE(cached(vi, 8));
  ASSERT_EQ(bvmFileRead(vi, fd, 8 * VM_BLOCK_SIZE, buf, 10, &got, VmHintNone), 0);
  EXPECT_TRUE(cached(vi, 8));
  EXPECT_FALSE(cached(vi, 1));
  EXPECT_TRUE(cached(vi, 0));
  // Flushing drops every block of the handle.
  ASSERT_EQ(bvmFlush(vi, fd), 0);
  for (int b = 0; b < 9; b++) EXPECT_FALSE(cached(vi, b)) << b;
  bvmTerm(vi);
  EXPECT_EQ(mdsGetPerTaskData(PTD_BLOCK_VM), nullptr);
}

TEST_F(BlockCacheTest, ReadsPastValidBytesGoToTheFile) {
  std::string head(100, 'h');
  ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), 100);
  vm_info* vi = bvmInit(1);
  ASSERT_NE(vi, nullptr);
  char buf[300];
  unsigned long got;
  ASSERT_EQ(bvmFileRead(vi, fd, 0, buf, 50, &got, VmHintNone), 0);
  ASSERT_TRUE(cached(vi, 0));
  vm_map* m;
  unsigned char* data;
  ASSERT_EQ(bvmmap(vi, fd, 0, &m, &data, 0, VmHintNone), 0);
  EXPECT_EQ(m->valid, 100);
  // The file grows behind the cache: a read past the valid bytes sees it.
  std::string more(100, 'm');
  ASSERT_EQ(pwrite(fd, more.data(), more.size(), 100), 100);
  ASSERT_EQ(bvmFileRead(vi, fd, 50, buf, 150, &got, VmHintNone), 0);
  EXPECT_EQ(got, 150u);
  EXPECT_EQ(std::string(buf, 150), std::string(50, 'h') + more);
  // A short read ends the request with what it read.
  ASSERT_EQ(bvmFileRead(vi, fd, 150, buf, 300, &got, VmHintNone), 0);
  EXPECT_EQ(got, 50u);
  bvmTerm(vi);
}

TEST_F(BlockCacheTest, WritesGoThroughAndAGapReadsAsZeros) {
  fill(9);
  vm_info* vi = bvmInit(1);
  ASSERT_NE(vi, nullptr);
  char buf[200];
  unsigned long got;
  // Eight blocks of 0xAA bytes fill the cache.
  std::string aa(VM_BLOCK_SIZE, '\xAA');
  for (int b = 0; b < 8; b++) {
    ASSERT_EQ(pwrite(fd, aa.data(), aa.size(), off_t(b) * VM_BLOCK_SIZE), ssize_t(aa.size()));
    ASSERT_EQ(bvmFileRead(vi, fd, int64_t(b) * VM_BLOCK_SIZE, buf, 1, &got, VmHintNone), 0);
  }
  // Block 20 lies past the file's end: cached empty over an evicted block of 0xAA.
  ASSERT_EQ(bvmFileRead(vi, fd, 20 * VM_BLOCK_SIZE, buf, 1, &got, VmHintNone), 0);
  EXPECT_EQ(got, 0u);
  ASSERT_TRUE(cached(vi, 20));
  ASSERT_EQ(bvmFileWrite(vi, fd, 20 * VM_BLOCK_SIZE + 100, "data", 4), 0);
  ASSERT_EQ(bvmFileRead(vi, fd, 20 * VM_BLOCK_SIZE, buf, 104, &got, VmHintNone), 0);
  EXPECT_EQ(got, 104u);
  EXPECT_EQ(std::string(buf, 100), std::string(100, '\0'));
  EXPECT_EQ(std::string(buf + 100, 4), "data");
  // The file has the write too.
  char disk[4];
  ASSERT_EQ(pread(fd, disk, 4, 20 * VM_BLOCK_SIZE + 100), 4);
  EXPECT_EQ(std::string(disk, 4), "data");
  // A cached block takes a write over its bytes.
  ASSERT_EQ(bvmFileWrite(vi, fd, 3 * VM_BLOCK_SIZE + 10, "XY", 2), 0);
  ASSERT_EQ(bvmFileRead(vi, fd, 3 * VM_BLOCK_SIZE + 9, buf, 4, &got, VmHintNone), 0);
  EXPECT_EQ(std::string(buf, 4), "\xAAXY\xAA");
  bvmTerm(vi);
}

TEST_F(BlockCacheTest, NothingCachedFromHalfAGigabyteOn) {
  // A sparse file reaching past 512 MB.
  const int64_t limit = VM_CACHE_LIMIT;
  ASSERT_EQ(pwrite(fd, "before", 6, limit - 6), 6);
  ASSERT_EQ(pwrite(fd, "after!", 6, limit), 6);
  vm_info* vi = bvmInit(2);
  ASSERT_NE(vi, nullptr);
  char buf[12];
  unsigned long got;
  ASSERT_EQ(bvmFileRead(vi, fd, limit - 6, buf, 12, &got, VmHintNone), 0);
  EXPECT_EQ(got, 12u);
  EXPECT_EQ(std::string(buf, 12), "beforeafter!");
  EXPECT_TRUE(cached(vi, static_cast<int>((limit - 1) / VM_BLOCK_SIZE)));
  int used = 0;
  for (uint16_t i = 0; i < vi->entryCount; i++) used += vi->entries[i].handle != 0;
  EXPECT_EQ(used, 1);
  ASSERT_EQ(bvmFileWrite(vi, fd, limit + 2, "TE", 2), 0);
  ASSERT_EQ(bvmFileRead(vi, fd, limit, buf, 6, &got, VmHintNone), 0);
  EXPECT_EQ(std::string(buf, 6), "afTEr!");
  used = 0;
  for (uint16_t i = 0; i < vi->entryCount; i++) used += vi->entries[i].handle != 0;
  EXPECT_EQ(used, 1);
  bvmTerm(vi);
}

TEST_F(BlockCacheTest, SharedByItsUsers) {
  vm_info* a = bvmInit(1);
  ASSERT_NE(a, nullptr);
  vm_info* b = bvmInit(4);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->users, 2);
  EXPECT_EQ(mdsGetPerTaskData(PTD_BLOCK_VM), a);
  bvmTerm(b);
  EXPECT_EQ(mdsGetPerTaskData(PTD_BLOCK_VM), a);
  EXPECT_EQ(a->users, 1);
  fill(1);
  char buf[4];
  unsigned long got;
  ASSERT_EQ(bvmFileRead(a, fd, 0, buf, 4, &got, VmHintNone), 0);
  EXPECT_EQ(std::string(buf, 4), "AAAA");
  bvmTerm(a);
  EXPECT_EQ(mdsGetPerTaskData(PTD_BLOCK_VM), nullptr);
  // Nothing is made when an allocation fails.
  zuAllocSeam::failAfter(1);
  EXPECT_EQ(bvmInit(1), nullptr);
  zuAllocSeam::reset();
  EXPECT_EQ(mdsGetPerTaskData(PTD_BLOCK_VM), nullptr);
  // bvmFileClose closes the file after dropping its blocks; handle 0 is nothing.
  EXPECT_EQ(bvmFileClose(nullptr, 0), 0);
  vm_info* c = bvmInit(1);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(bvmFileRead(c, fd, 0, buf, 4, &got, VmHintNone), 0);
  EXPECT_EQ(bvmFileClose(c, fd), 0);
  fd = -1;
  bvmTerm(c);
}

}  // namespace
