/*
 * Tests byte-range locking on a file, and also debug mask parsing, sleeping and a few small
 * process calls. A lock shows up in two places: a counted record inside the process, which decides
 * conflicts between threads, and a system lock on the file, which other processes see. The fixture
 * has a probe for each: lockOnOtherThread asks from a second thread, and childCanLock asks from a
 * forked process. Tests combine both probes to check that the two stay in step.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "bosfile.h"
#include "bosproc.h"
#include "zutestenv.h"

namespace {

class BosProcTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    file_ = home() + "/locks";
    fd_ = ::open(file_.c_str(), O_RDWR | O_CREAT, 0600);
    // Zero is refused as well, because TearDown closes only positive descriptors.
    ASSERT_GT(fd_, 0);
  }
  void TearDown() override {
    if (fd_ > 0) ::close(fd_);
    ZuTestEnv::TearDown();
  }
  // Result of bosRegionLock on another thread (which pushes no error list).
  int lockOnOtherThread(int64_t start, uint32_t length, int16_t unlock = 0) {
    int rc = -1;
    std::thread t([&] {
      // The thread collects its errors in its own list and gives it up before the list goes out of
      // scope. Only the number is carried out, as text; "0" would mean a failure without a
      // recorded error.
      ZuErrorList list(nullptr, 1);
      ZuErrorKeeper::setErrorList(&list);
      rc = bosRegionLock(fd_, unlock, start, length);
      if (rc) otherErrors_ = std::to_string(list.getLastError() ? list.getLastError()->number : 0);
      ZuErrorKeeper::giveUpErrorList();
    });
    // Only after the join may rc and otherErrors_ be read without a race.
    t.join();
    return rc;
  }
  // Whether a separate process can write-lock the range right now.
  bool childCanLock(off_t start, off_t length) {
    // fcntl locks belong to the process and are not inherited by fork, so a request from the
    // parent would never conflict with its own locks. A child is needed to see them.
    pid_t pid = fork();
    if (pid == 0) {
      int fd = ::open(file_.c_str(), O_RDWR);
      struct flock fl = {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = start;
      fl.l_len = length;
      // _exit skips the destructors and exit handlers copied from the parent. Any lock the probe
      // obtained disappears with the child.
      _exit(fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  std::string file_;
  int fd_ = -1;
  std::string otherErrors_;
};

TEST_F(BosProcTest, NestedLocksCountAndKeepTheSystemLock) {
  ASSERT_EQ(bosRegionLock(fd_, 0, 10, 10), 0);
  ASSERT_EQ(bosRegionLock(fd_, 0, 10, 10), 0);
  EXPECT_EQ(bosRegionLockCount(fd_, 10, 10), 2u);
  EXPECT_EQ(bosRegionLock(fd_, 1, 10, 10), 0);
  EXPECT_EQ(bosRegionLockCount(fd_, 10, 10), 1u);
  EXPECT_FALSE(childCanLock(10, 10));  // still held
  EXPECT_EQ(bosRegionLock(fd_, 1, 10, 10), 0);
  EXPECT_EQ(bosRegionLockCount(fd_, 10, 10), 0u);
  EXPECT_TRUE(childCanLock(10, 10));
  EXPECT_EQ(bosRegionLock(fd_, 1, 10, 10), 0);  // no record: still 0
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(BosProcTest, OtherThreadsConflictOnSharedBytes) {
  // A range covers start up to start + length - 1, so 10+10 holds bytes 10 to 19: a lock from 15
  // collides and one from 20 does not. Length 0 reaches to the end of the file, so 5+0 covers byte
  // 100, whereas 10+0 begins just after 0+10.
  struct Case {
    int64_t heldStart;
    uint32_t heldLength;
    int64_t start;
    uint32_t length;
    int expected;
  } cases[] = {
      {10, 10, 15, 10, 1},   // overlap
      {10, 10, 20, 10, 0},   // adjacent
      {5, 0, 100, 10, 1},    // to the end of the file
      {100, 10, 5, 0, 1},
      {0, 10, 2, 2, 1},      // containment
      {0, 10, 10, 0, 0},
  };
  for (const Case& c : cases) {
    // lockOnOtherThread writes this only on failure, so an old "1512" would otherwise survive into
    // the next case.
    otherErrors_.clear();
    ASSERT_EQ(bosRegionLock(fd_, 0, c.heldStart, c.heldLength), 0);
    EXPECT_EQ(lockOnOtherThread(c.start, c.length), c.expected) << c.heldStart << "+" << c.heldLength;
    if (c.expected) {
      EXPECT_EQ(otherErrors_, "1512");
    } else {
      EXPECT_EQ(lockOnOtherThread(c.start, c.length, 1), 0);
    }
    ASSERT_EQ(bosRegionLock(fd_, 1, c.heldStart, c.heldLength), 0);
  }
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(BosProcTest, RefusedLockLeavesNoSystemLock) {
  ASSERT_EQ(bosRegionLock(fd_, 0, 10, 10), 0);
  EXPECT_EQ(lockOnOtherThread(15, 10), 1);
  ASSERT_EQ(bosRegionLock(fd_, 1, 10, 10), 0);
  // Bytes 10 to 24 span both the released range and the refused one, so a system lock left by
  // either would be noticed.
  EXPECT_TRUE(childCanLock(10, 15));
}

TEST_F(BosProcTest, UnlockKeepsBytesOfOtherRecords) {
  ASSERT_EQ(bosRegionLock(fd_, 0, 10, 10), 0);
  ASSERT_EQ(bosRegionLock(fd_, 0, 15, 10), 0);  // same thread, overlapping
  // The records cover 10 to 19 and 15 to 24. Dropping the second may free only 20 to 24; a plain
  // system unlock of its whole range would also free 15 to 19, which the first still needs.
  ASSERT_EQ(bosRegionLock(fd_, 1, 15, 10), 0);
  EXPECT_FALSE(childCanLock(10, 10));
  EXPECT_TRUE(childCanLock(20, 5));
  // Another thread unlocking a range it never locked releases nothing held.
  EXPECT_EQ(lockOnOtherThread(10, 10, 1), 0);
  EXPECT_FALSE(childCanLock(10, 10));
  ASSERT_EQ(bosRegionLock(fd_, 1, 10, 10), 0);
  EXPECT_TRUE(childCanLock(0, 0));
}

TEST_F(BosProcTest, LockHeldByAnotherProcessIs1512) {
  // ready tells the parent that the child has its lock, and release keeps the child alive until
  // the parent closes the write end.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t pid = fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    int fd = ::open(file_.c_str(), O_RDWR);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 10;
    char ok = fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0;
    if (::write(ready[1], &ok, 1) != 1) _exit(2);
    char c;
    // Blocks until end of file, which arrives only because the child has closed its own copy of
    // the write end. An interrupted read is repeated.
    while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, 1);
  // Results are stored first and judged after the child has been released and reaped.
  int rc = bosRegionLock(fd_, 0, 5, 10);
  uint32_t count = bosRegionLockCount(fd_, 5, 10);
  ::close(release[1]);
  int status;
  waitpid(pid, &status, 0);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(errorNumbers(), "1512");
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(bosRegionLock(fd_, 0, 5, 10), 0);  // free again once the child is gone
  EXPECT_EQ(bosRegionLock(fd_, 1, 5, 10), 0);
}

TEST_F(BosProcTest, DescriptorZeroAndBadDescriptor) {
  // Descriptor 0 succeeds and records nothing, so the single 1507 below comes from 9999.
  EXPECT_EQ(bosRegionLock(0, 0, 0, 10), 0);
  EXPECT_EQ(bosRegionLock(9999, 0, 0, 10), 1);
  EXPECT_EQ(errorNumbers(), "1507");
}

TEST_F(BosProcTest, NoMemoryForRecordTakesNoSystemLock) {
  zuAllocSeam::failAfter(0);
  // The record must be allocated before the file is locked; otherwise this failure would leave a
  // system lock that no record accounts for.
  int rc = bosRegionLock(fd_, 0, 0, 10);
  zuAllocSeam::reset();
  EXPECT_EQ(rc, 1);
  EXPECT_TRUE(errors().isMemoryPending());  // 1503 itself needs memory too
  EXPECT_TRUE(childCanLock(0, 10));
}

TEST_F(BosProcTest, DebugMaskIsHex) {
  struct Case {
    const char* value;
    uint32_t mask;
  } cases[] = {{"0x30", 0x30}, {"30", 0x30}, {"0XfF", 0xFF}, {"zz", 0}, {"", 0}, {nullptr, 0}};
  for (const Case& c : cases) EXPECT_EQ(ZuRunTimeDebug::parse(c.value), c.mask) << (c.value ? c.value : "null");
  const char* saved = getenv("ZU_DEBUGGING");
  // Copied before setenv, which may invalidate the pointer in saved.
  std::string keep = saved ? saved : "";
  setenv("ZU_DEBUGGING", "30", 1);
  ZuRunTimeDebug d;
  EXPECT_TRUE(d.on(BOS_TRACE_INIREAD));
  EXPECT_TRUE(d.on(BOS_TRACE_INIWRITE));
  EXPECT_FALSE(d.on(BOS_TRACE_FILEOPEN | BOS_TRACE_PATH | BOS_TRACE_INIOPEN));
  if (saved)
    setenv("ZU_DEBUGGING", keep.c_str(), 1);
  else
    unsetenv("ZU_DEBUGGING");
}

TEST_F(BosProcTest, SleepAndNoOpEntryPoints) {
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  bossleep(120);
  clock_gettime(CLOCK_MONOTONIC, &b);
  // The nanosecond part may be negative: from 1.95 s to 2.07 s gives 1000 - 880 = 120. The check
  // allows one millisecond less than requested.
  int64_t ms = (b.tv_sec - a.tv_sec) * 1000 + (b.tv_nsec - a.tv_nsec) / 1000000;
  EXPECT_GE(ms, 119);
  bossleep(0);
  EXPECT_GE(bosGetLogicalProcessorCount(), 1);
  EXPECT_EQ(bosCreateThread(nullptr, 0, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(bosabort(), 0);
  EXPECT_NE(bosGetThreadID(), 0u);
}

}  // namespace
