/*
 * Checks how a sorter behaves once its records outgrow memory: sorted runs go to a merge file and
 * are merged back during reading. The first test fills the regular 64 buffers; the others reach
 * that state with few records by having addLimited cap the allocations. Each sorter gets its keys
 * first, then its records, then is read, and the first read turns the records still in memory into
 * the last run. Results are compared with std::sort or with a second sorter that stays in memory.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zumemory.h"
#include "zusort.h"
#include "hexbytes.h"
#include "zutestenv.h"

namespace {

class SortRunsTest : public ZuTestEnv {
 protected:
  void TearDown() override {
    // A failed ASSERT in addLimited returns before its own reset, so the allocation limit is
    // lifted here, ahead of the base teardown.
    zuAllocSeam::reset();
    ZuTestEnv::TearDown();
  }
};

const auto putBE = zutest::putBE32;
const auto getBE = zutest::getBE32;

// Records of `length` bytes: a big-endian key, a second big-endian key at 4
// (when there is room) and the record's number at 8.
struct Records {
  uint16_t length;
  std::vector<unsigned char> rec;
  explicit Records(uint16_t n) : length(n), rec(n) {}
  // Every call refills the same storage, so the returned record lasts only until the next call.
  // The length must be at least 4 for the key to fit.
  const unsigned char* make(uint32_t key, uint32_t second, uint32_t number) {
    std::fill(rec.begin(), rec.end(), 0);
    putBE(rec.data(), key);
    if (length >= 8) putBE(rec.data() + 4, second);
    if (length >= 12) putBE(rec.data() + 8, number);
    // Marks the far end of the record, so a reader can tell that a long one came back whole. At
    // length 4 or 8 this byte would replace the low byte of a key.
    rec[length - 1] = static_cast<unsigned char>(number);
    return rec.data();
  }
};

// Adds records with buffers limited to `buffers` (the allocation after them is refused).
void addLimited(ZuSort& s, int buffers, Records& r, const std::vector<uint32_t>& keys,
                const std::vector<uint32_t>* second = nullptr) {
  // Counting starts here, so what the constructor and addKey allocated does not use up the limit.
  // With 8 buffers of 64 records, record 513 finds no room and the first 512 go out as a run.
  zuAllocSeam::failAfter(buffers);
  for (uint32_t i = 0; i < keys.size(); i++) {
    ASSERT_EQ(s.addRecord(r.make(keys[i], second ? (*second)[i] : 0, i)), 0) << i;
    // Once runs are written no buffer is asked for any more.
    if (s.flags & ZuSort::Merging) zuAllocSeam::reset();
  }
  zuAllocSeam::reset();
}

std::vector<uint32_t> readKeys(ZuSort& s, size_t expect) {
  std::vector<uint32_t> out;
  void* rec;
  for (;;) {
    // EXPECT, because ASSERT returns no value and cannot be used in a function that has one.
    EXPECT_EQ(s.getSorted(&rec), 0);
    if (!rec) break;
    out.push_back(getBE(static_cast<unsigned char*>(rec)));
    // Stops one key past the expected count: a sorter that never reports the end cannot loop
    // forever, and the extra key still fails the caller's comparison.
    if (out.size() > expect) break;
  }
  return out;
}

TEST_F(SortRunsTest, FirstRunAtTheRecordPastSixtyFourBuffers) {
  // 64 buffers of 16,384 four-byte records hold 1,048,576, so one more forces the first run out.
  // That record and the 5,000 after it form the second run, hence 5001 below.
  std::vector<uint32_t> keys(1048577 + 5000);
  std::mt19937 rng(1126);
  for (uint32_t& k : keys) k = rng();
  // Declared outside the block so that the file can be looked up after the sorter is destroyed.
  std::string name;
  {
    ZuSort s(4);
    ASSERT_EQ(s.addKey(0, 0, 4), 0);
    unsigned char rec[4];
    for (uint32_t i = 0; i < 1048576; i++) {
      putBE(rec, keys[i]);
      ASSERT_EQ(s.addRecord(rec), 0);
    }
    EXPECT_FALSE(s.flags & ZuSort::Merging);
    EXPECT_EQ(s.bufferCount, 64);
    putBE(rec, keys[1048576]);
    ASSERT_EQ(s.addRecord(rec), 0);
    EXPECT_TRUE(s.flags & ZuSort::Merging);
    EXPECT_EQ(s.runCount, 1);
    EXPECT_EQ(s.memCount, 1u);
    for (uint32_t i = 1048577; i < keys.size(); i++) {
      putBE(rec, keys[i]);
      ASSERT_EQ(s.addRecord(rec), 0);
    }
    // A private file in the temporary directory.
    name = s.mergeFileName;
    EXPECT_EQ(name.compare(0, home().size() + 1, home() + "/"), 0) << name;
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::vector<uint32_t> got = readKeys(s, keys.size());
    EXPECT_EQ(s.runCount, 2);
    EXPECT_EQ(s.lastRunCount, 5001u);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(got, keys);
  }
  struct stat st;
  EXPECT_NE(stat(name.c_str(), &st), 0) << "the destructor removes the merge file";
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(SortRunsTest, SharedWindowsReadInOrder) {
  // One 65,535-byte record a buffer, eight buffers: ten runs leave no window each.
  Records r(65535);
  // Records 9, 17 and so on up to 73 each push out a run of eight, nine runs in all; the remaining
  // five become the tenth when reading starts.
  std::vector<uint32_t> keys(77);
  std::mt19937 rng(7);
  // 77 keys drawn from 40 values must repeat, so records are told apart by their number, not their
  // key.
  for (uint32_t& k : keys) k = rng() % 40;
  ZuSort s(65535);
  ASSERT_EQ(s.addKey(0, 0, 4), 0);
  addLimited(s, 8, r, keys);
  EXPECT_EQ(s.bufferCount, 8);
  void* rec;
  std::vector<uint32_t> got;
  std::vector<bool> seen(keys.size());
  ASSERT_EQ(s.getFirstRecord(&rec), 0);
  ASSERT_NE(s.mergeInfo, nullptr);
  EXPECT_EQ(s.runCount, 10);
  EXPECT_TRUE(s.mergeInfo->mergeFlags & MergeInfo::SharedWindows);
  EXPECT_EQ(s.mergeInfo->headerSlots, 1u);
  while (rec) {
    const unsigned char* p = static_cast<unsigned char*>(rec);
    uint32_t number = getBE(p + 8);
    // Must come first, as the number indexes both seen and keys.
    ASSERT_LT(number, keys.size());
    EXPECT_FALSE(seen[number]);
    seen[number] = true;
    EXPECT_EQ(getBE(p), keys[number]);
    EXPECT_EQ(p[65534], static_cast<unsigned char>(number));
    got.push_back(getBE(p));
    ASSERT_EQ(s.getNextRecord(&rec), 0);
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(got, keys);
}

TEST_F(SortRunsTest, TooFewSlotsBesideTheHeaderFail) {
  // Two buffers of one record each: a ring of one slot.
  Records r(65535);
  // The third, fifth and seventh records each push out a run of two, and the last two stay in
  // memory: three runs before reading.
  std::vector<uint32_t> keys = {5, 4, 3, 2, 1, 0, 9, 8};
  ZuSort s(65535);
  ASSERT_EQ(s.addKey(0, 0, 4), 0);
  addLimited(s, 2, r, keys);
  EXPECT_EQ(s.runCount, 3);
  void* rec;
  EXPECT_EQ(s.getSorted(&rec), 1);
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(errorNumbers(), "30190*");
}


TEST_F(SortRunsTest, KeySearchOverRuns) {
  Records r(1024);  // 64 a buffer, 512 a run
  std::vector<uint32_t> keys(5000);
  std::mt19937 rng(3);
  for (uint32_t& k : keys) k = (rng() % 400) * 2;  // even keys only
  ZuSort s(1024);
  ASSERT_EQ(s.addKey(0, 0, 4), 0);
  addLimited(s, 8, r, keys);
  std::vector<uint32_t> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  // The lowest, a middle and the highest key are present; 401 falls between two even keys and
  // 100000 lies above them all.
  for (uint32_t want : {sorted[0], sorted[2500], sorted[4999], uint32_t(401), uint32_t(100000)}) {
    unsigned char key[1024] = {};
    putBE(key, want);
    void* rec;
    ASSERT_EQ(s.getFirstRecordWithKey(key, &rec), 0);
    uint32_t before = static_cast<uint32_t>(std::lower_bound(sorted.begin(), sorted.end(), want) - sorted.begin());
    bool present = std::binary_search(sorted.begin(), sorted.end(), want);
    if (!present) {
      EXPECT_EQ(rec, nullptr) << want;
      // On a miss the cursor equals the number of records below the key, so 5000 for 100000.
      EXPECT_EQ(s.cursor, before) << want;
      continue;
    }
    ASSERT_NE(rec, nullptr) << want;
    EXPECT_EQ(getBE(static_cast<unsigned char*>(rec)), want);
    // lower_bound finds the first of equal keys, so the search must return the first duplicate and
    // leave the cursor just past it.
    EXPECT_EQ(s.cursor, before + 1) << want;
    // The merge reads on from there.
    std::vector<uint32_t> rest;
    for (;;) {
      ASSERT_EQ(s.getNextRecord(&rec), 0);
      if (!rec) break;
      rest.push_back(getBE(static_cast<unsigned char*>(rec)));
    }
    EXPECT_EQ(rest, std::vector<uint32_t>(sorted.begin() + before + 1, sorted.end())) << want;
  }
  EXPECT_GE(s.runCount, 9);
  EXPECT_FALSE(s.mergeInfo->mergeFlags & MergeInfo::SharedWindows);
}

// Reads until the group of `group` has been passed, marking it as the range;
// then the second key turns descending and the range is re-sorted by it.
std::vector<uint32_t> resortGroup(ZuSort& s, uint32_t group) {
  void* rec;
  bool inRange = false;
  for (;;) {
    EXPECT_EQ(s.getSorted(&rec), 0);
    if (!rec) break;
    uint32_t k = getBE(static_cast<unsigned char*>(rec));
    if (k == group && !inRange) {
      s.startResortRange();
      inRange = true;
    } else if (k != group && inRange) {
      break;
    }
  }
  // By now the first record after the group has been read, or the data has ended; the range must
  // not include that record.
  s.endResortRange();
  s.keys[1].type |= ZuSort::Descending;
  EXPECT_EQ(s.resortRange(1, 0), 0);
  std::vector<uint32_t> out;
  EXPECT_EQ(s.getFirstRecordInRange(&rec), 0);
  while (rec) {
    const unsigned char* p = static_cast<unsigned char*>(rec);
    EXPECT_EQ(getBE(p), group);
    out.push_back(getBE(p + 4));
    EXPECT_EQ(s.getNextRecordInRange(&rec), 0);
  }
  return out;
}

TEST_F(SortRunsTest, RangeResortOverRunsMatchesMemory) {
  // Group sizes: inside a window, at most a window, larger than a window, the last group.
  struct Case {
    uint32_t groups;
    uint32_t group;
  } cases[] = {{400, 17}, {40, 3}, {4, 1}, {4, 3}};
  // Groups average 7.5, 75 and 750 records, the last more than the 512 that eight buffers hold.
  // Group 3 of 4 has the highest key, so reading stops at the end of the data instead of at
  // another key.
  for (const Case& c : cases) {
    Records r(1024);
    std::vector<uint32_t> keys(3000), second(3000);  // 3 MB: in memory, the other in 6 runs
    std::mt19937 rng(c.groups);
    for (size_t i = 0; i < keys.size(); i++) {
      keys[i] = rng() % c.groups;
      second[i] = rng() % 1000;
    }
    ZuSort runs(1024), memory(1024);
    for (ZuSort* s : {&runs, &memory}) {
      ASSERT_EQ(s->addKey(0, 0, 4), 0);
      ASSERT_EQ(s->addKey(0, 4, 4), 0);
    }
    addLimited(runs, 8, r, keys, &second);
    ASSERT_TRUE(runs.flags & ZuSort::Merging);
    // No limit applies here: 3,000 records need 47 buffers, which is below 64.
    for (uint32_t i = 0; i < keys.size(); i++) ASSERT_EQ(memory.addRecord(r.make(keys[i], second[i], i)), 0);
    ASSERT_FALSE(memory.flags & ZuSort::Merging);
    std::vector<uint32_t> a = resortGroup(runs, c.group), b = resortGroup(memory, c.group);
    // Two sorters wrong in the same way would still agree, so the size and the descending order
    // are checked separately.
    EXPECT_EQ(a.size(), size_t(std::count(keys.begin(), keys.end(), c.group))) << c.groups;
    EXPECT_EQ(a, b) << c.groups;
    EXPECT_TRUE(std::is_sorted(a.rbegin(), a.rend())) << c.groups;
  }
}

TEST_F(SortRunsTest, ReSortAfterAKeyChangeAndClear) {
  Records r(1024);
  std::vector<uint32_t> keys(3000);
  std::mt19937 rng(9);
  for (uint32_t& k : keys) k = rng() % 100000;
  ZuSort s(1024);
  ASSERT_EQ(s.addKey(0, 0, 4), 0);
  addLimited(s, 8, r, keys);
  std::vector<uint32_t> up = keys;
  std::sort(up.begin(), up.end());
  EXPECT_EQ(readKeys(s, keys.size()), up);
  s.keys[0].type |= ZuSort::Descending;
  // No record is added again: the ones already read have to come back in the new order, from the
  // first.
  ASSERT_EQ(s.reSort(), 0);
  EXPECT_EQ(s.cursor, 0u);
  std::vector<uint32_t> down(up.rbegin(), up.rend());
  EXPECT_EQ(readKeys(s, keys.size()), down);

  // clear keeps the file for the next records.
  std::string name = s.mergeFileName;
  s.clear();
  // The key definition outlives clear, so the flag is taken back by hand and addKey is not
  // repeated.
  s.keys[0].type &= ~ZuSort::Descending;
  std::vector<uint32_t> again(keys.begin(), keys.begin() + 2000);
  addLimited(s, 8, r, again);
  EXPECT_EQ(std::string(s.mergeFileName), name);
  std::sort(again.begin(), again.end());
  EXPECT_EQ(readKeys(s, again.size()), again);
  // Only records added since clear count, not all 5,000.
  EXPECT_EQ(s.totalCount, 2000u);
  EXPECT_EQ(errorNumbers(), "");
}

}  // namespace
