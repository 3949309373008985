/*
 * Checks the record sort, the sorted object array that sorts in a like way, and the text
 * collation. A ZuSort gets its record length and keys first, then its records, either as a
 * caller's array through setBuf or one at a time through addRecord. Reading or searching sorts
 * them on first use, and a cursor then moves through the result. Because that state persists, a
 * changed key takes effect only after reSort or resortRange. Several tests drive the sort past its
 * limit of pending ranges and expect an error, with the records still intact.
 */
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "zuarray.h"
#include "zucollate.h"
#include "zumemory.h"
#include "zusort.h"
#include "zutestenv.h"

namespace {

class SortTest : public ZuTestEnv {};
class CollateTest : public ZuTestEnv {};

// Highest byte first, so that a byte-by-byte comparison gives numeric order: 256 is stored as 0,
// 0, 1, 0 and sorts after 255.
void putBE(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
uint32_t getBE(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Exactly sized 4-byte records holding big-endian values (a byte key orders them numerically).
std::vector<unsigned char> encode(const std::vector<uint32_t>& values) {
  std::vector<unsigned char> buf(values.size() * 4);
  for (size_t i = 0; i < values.size(); i++) putBE(&buf[i * 4], values[i]);
  return buf;
}
std::vector<uint32_t> decode(const unsigned char* buf, size_t n) {
  std::vector<uint32_t> out(n);
  for (size_t i = 0; i < n; i++) out[i] = getBE(buf + i * 4);
  return out;
}

// Not a valid order, since it calls both a > b and b > a true. It is used to force lopsided
// partitions.
short alwaysGreater(void*, const void*, const void*) { return 1; }

// ---------------------------------------------------------------- set-up

TEST_F(SortTest, RecordsPerBuffer) {
  // The constructor fits records into 65536 bytes: length 1000 gives 65 and length 1 gives 65536.
  // Set later through setRecordLength, length 1 gives 65535. Length 0 gives 0 records.
  struct Case {
    uint16_t construct;
    int setTo;  // -1: keep the constructor's length
    uint32_t perBuffer;
  } cases[] = {{4, -1, 16384}, {1, -1, 65536}, {4, 1, 65535}, {0, -1, 0}, {1000, -1, 65}, {8, 3, 21845}};
  for (const Case& c : cases) {
    ZuSort s(c.construct);
    if (c.setTo >= 0) s.setRecordLength(static_cast<uint16_t>(c.setTo));
    EXPECT_EQ(s.recordsPerBuffer, c.perBuffer) << c.construct << "/" << c.setTo;
  }
}

// There is room for 64 keys. The next one returns 1 and records 2710, and the last stored key
// keeps its type.
TEST_F(SortTest, SixtyFifthKeyIsRefused) {
  ZuSort s(4);
  for (int i = 0; i < 64; i++) ASSERT_EQ(s.addKey(0, 0, 1), 0);
  EXPECT_EQ(errorNumbers(), "");
  EXPECT_EQ(s.addKey(ZuSort::Descending, 0, 4), 1);
  EXPECT_EQ(s.keyCount, 64u);
  EXPECT_EQ(s.keys[63].type, 0);
  EXPECT_EQ(errorNumbers(), "2710");
}

// ---------------------------------------------------------------- in-place sort

TEST_F(SortTest, SortsEveryPatternAndSizeLikeTheReference) {
  // Sizes up to 400 cover the small cases, the median of three (up to 151
  // records) and the median of five; the records are 7 bytes with the key in
  // the middle, so the exchanges must move whole records.
  std::mt19937 rng(12345);
  const int patterns = 7;
  for (uint32_t n = 0; n <= 400; n++) {
    for (int pattern = 0; pattern < patterns; pattern++) {
      std::vector<uint32_t> values(n);
      for (uint32_t i = 0; i < n; i++) {
        switch (pattern) {
          case 0: values[i] = rng(); break;
          case 1: values[i] = i; break;
          case 2: values[i] = n - i; break;
          case 3: values[i] = 42; break;
          case 4: values[i] = rng() % 3; break;
          case 5: values[i] = i < n / 2 ? i : n - i; break;      // organ pipe
          case 6: values[i] = (i % 2) ? 0xFFFFFFFFu - i : i; break;  // interleaved extremes
        }
      }
      const uint16_t len = 7;
      std::vector<unsigned char> buf(size_t(n) * len);
      for (uint32_t i = 0; i < n; i++) {
        unsigned char* r = &buf[size_t(i) * len];
        // The first two bytes hold the original position of the record. Sizes go up to 400, so one
        // byte would not do.
        r[0] = static_cast<unsigned char>(i >> 8);
        r[1] = static_cast<unsigned char>(i);
        putBE(r + 2, values[i]);
        // A check byte made from the key and the position. If an exchange moved only part of a
        // record, it would no longer fit.
        r[6] = static_cast<unsigned char>(values[i] ^ i);
      }
      ZuSort s(len);
      ASSERT_EQ(s.addKey(0, 2, 4), 0);
      ASSERT_EQ(s.setBuf(n, buf.data()), 0);
      ASSERT_EQ(s.sortBuf(), 0) << n << "/" << pattern;

      // Equal keys may come out in any order, so the pairs of value and position are sorted on
      // both sides before they are compared. This finds lost or doubled records without asking for
      // a stable sort.
      std::vector<std::pair<uint32_t, uint32_t>> expect, got;
      for (uint32_t i = 0; i < n; i++) expect.emplace_back(values[i], i);
      std::vector<uint32_t> order;
      for (uint32_t i = 0; i < n; i++) {
        const unsigned char* r = &buf[size_t(i) * len];
        uint32_t id = uint32_t(r[0]) << 8 | r[1];
        uint32_t v = getBE(r + 2);
        ASSERT_EQ(r[6], static_cast<unsigned char>(v ^ id)) << "record torn apart";
        got.emplace_back(v, id);
        order.push_back(v);
      }
      ASSERT_TRUE(std::is_sorted(order.begin(), order.end())) << n << "/" << pattern;
      std::sort(expect.begin(), expect.end());
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, expect) << "records lost or duplicated " << n << "/" << pattern;
    }
  }
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(SortTest, SortedRecordsReadBackInOrder) {
  std::vector<unsigned char> buf = encode({30, 10, 20});
  ZuSort s(4);
  s.addKey(0, 0, 4);
  s.setBuf(3, buf.data());
  void* r;
  // The sort happens inside the caller's array, so the first record read is the start of buf.
  ASSERT_EQ(s.getSorted(&r), 0);  // prepares on first use
  EXPECT_EQ(r, buf.data());
  EXPECT_EQ(decode(buf.data(), 3), (std::vector<uint32_t>{10, 20, 30}));
  s.getSorted(&r);
  s.getSorted(&r);
  EXPECT_EQ(getBE(static_cast<unsigned char*>(r)), 30u);
  ASSERT_EQ(s.getSorted(&r), 0);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(s.cursor, 3u) << "the end does not advance";
  // Goes back to the start and reads, which leaves the cursor at 1, the record that comes next.
  ASSERT_EQ(s.getFirstRecord(&r), 0);
  EXPECT_EQ(getBE(static_cast<unsigned char*>(r)), 10u);
  EXPECT_EQ(s.cursor, 1u);
  ASSERT_EQ(s.getNextRecord(&r), 0);
  EXPECT_EQ(getBE(static_cast<unsigned char*>(r)), 20u);
}

TEST_F(SortTest, NoOrOneRecordSucceeds) {
  for (uint32_t n : {0u, 1u}) {
    // The array holds one value in both rounds; only the count given to setBuf differs.
    std::vector<unsigned char> buf = encode({7});
    ZuSort s(4);
    s.addKey(0, 0, 4);
    s.setBuf(n, buf.data());
    EXPECT_EQ(s.sortBuf(), 0);
    void* r;
    EXPECT_EQ(s.getSorted(&r), 0);
    EXPECT_EQ(r, n ? buf.data() : nullptr);
  }
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(SortTest, DescendingTextThenAscendingBytes) {
  struct Rec {
    const char* text;
    unsigned char b;
  } in[] = {{"pear", 3}, {"apple", 2}, {"pear", 1}, {"fig", 9}, {"banana", 5}, {"apple", 0}, {"pear", 2}};
  const uint16_t len = 7;  // 6 bytes of text (banana fills it, no NUL) and one byte
  // Zero bytes pad the shorter texts to the full key width.
  std::vector<unsigned char> buf(sizeof in / sizeof in[0] * len, 0);
  for (size_t i = 0; i < sizeof in / sizeof in[0]; i++) {
    memcpy(&buf[i * len], in[i].text, strlen(in[i].text));
    buf[i * len + 6] = in[i].b;
  }
  ZuSort s(len);
  // The first key decides and runs downwards. Records with equal text are ordered by the second
  // key, upwards: pear1, pear2, pear3.
  s.addKey(ZuSort::Text | ZuSort::Descending, 0, 6);
  s.addKey(0, 6, 1);
  s.setBuf(7, buf.data());
  ASSERT_EQ(s.sortBuf(), 0);
  std::vector<std::string> got;
  for (int i = 0; i < 7; i++)
    got.push_back(std::string(reinterpret_cast<char*>(&buf[i * len]), strnlen(reinterpret_cast<char*>(&buf[i * len]), 6)) +
                  std::to_string(buf[i * len + 6]));
  EXPECT_EQ(got, (std::vector<std::string>{"pear1", "pear2", "pear3", "fig9", "banana5", "apple0", "apple2"}));
}

TEST_F(SortTest, KeyTypePrecedence) {
  // With several type bits, object wins over text, text over callback.
  int calls = 0;
  // Treats all records as equal and counts its calls, so a count of 0 shows that the text key was
  // used instead.
  auto counting = [](void* ctx, const void*, const void*) -> short {
    ++*static_cast<int*>(ctx);
    return 0;
  };
  std::vector<unsigned char> buf = {'c', 'c', 'c', 0, 'a', 'a', 'a', 0, 'b', 'b', 'b', 0};
  ZuSort s(4);
  s.addKey(ZuSort::Text | ZuSort::Callback, 0, 4);
  s.setKeyCallback(0, counting, &calls);
  s.setBuf(3, buf.data());
  ASSERT_EQ(s.sortBuf(), 0);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string("aaa\0bbb\0ccc\0", 12));

  s.keys[0].type = ZuSort::Callback;
  // The records already count as sorted, so the changed key type is not used until reSort.
  ASSERT_EQ(s.reSort(), 0);
  EXPECT_GT(calls, 0);
}

// ---------------------------------------------------------------- added records

TEST_F(SortTest, AddedRecordsSpanBuffers) {
  const uint16_t len = 1000;  // 65 records per buffer
  std::mt19937 rng(3);
  std::vector<uint32_t> values;
  ZuSort s(len);
  s.addKey(ZuSort::Descending, 0, 4);
  std::vector<unsigned char> rec(len);
  // The same rec is overwritten in each round, so the sort must keep its own copy of a record.
  for (int i = 0; i < 300; i++) {
    values.push_back(rng() % 1000);
    putBE(rec.data(), values.back());
    // Fills the record with the low byte of its value, so that the last byte shows below whether
    // the whole record moved.
    memset(rec.data() + 4, static_cast<unsigned char>(values.back()), len - 4);
    ASSERT_EQ(s.addRecord(rec.data()), 0) << i;
  }
  // Four buffers hold 260 records, so 300 need a fifth.
  EXPECT_EQ(s.bufferCount, 5);
  EXPECT_EQ(s.totalCount, 300u);
  // Sorting through reverse iterators leaves the values in descending order, like the key.
  std::sort(values.rbegin(), values.rend());
  void* r;
  for (int i = 0; i < 300; i++) {
    ASSERT_EQ(s.getSorted(&r), 0);
    ASSERT_NE(r, nullptr);
    const unsigned char* p = static_cast<unsigned char*>(r);
    ASSERT_EQ(getBE(p), values[i]) << i;
    ASSERT_EQ(p[len - 1], static_cast<unsigned char>(values[i]));
  }
  ASSERT_EQ(s.getSorted(&r), 0);
  EXPECT_EQ(r, nullptr);
}

TEST_F(SortTest, AddRecordMemoryFailures) {
  {
    ZuSort s(4);
    unsigned char rec[4] = {};
    zuAllocSeam::failAfter(0);
    EXPECT_EQ(s.addRecord(rec), 1);
    zuAllocSeam::reset();
    EXPECT_TRUE(errors().isMemoryPending());
    // After a failed allocation neither counter has moved.
    EXPECT_EQ(s.memCount, 0u);
    EXPECT_EQ(s.totalCount, 0u);
  }
  errors().clear();
  {
    // One record per buffer: the 65th goes on in a second run, written to disk.
    ZuSort s(65535);
    s.addKey(0, 0, 4);
    std::vector<unsigned char> rec(65535);
    for (uint32_t i = 0; i < 64; i++) {
      // Values run from 64 down to 1, so the smallest arrives last.
      putBE(rec.data(), 64 - i);
      ASSERT_EQ(s.addRecord(rec.data()), 0) << i;
    }
    EXPECT_FALSE(errors().isMemoryPending());
    // Adds the record with value 1 a second time. The first two records read must therefore both
    // be 1, one from each run, which shows that the run on disk and the one in memory are merged.
    EXPECT_EQ(s.addRecord(rec.data()), 0);
    EXPECT_FALSE(errors().isMemoryPending());
    EXPECT_EQ(s.totalCount, 65u);
    EXPECT_EQ(s.runCount, 1);
    void* r;
    ASSERT_EQ(s.getSorted(&r), 0);
    EXPECT_EQ(getBE(static_cast<unsigned char*>(r)), 1u);
    ASSERT_EQ(s.getSorted(&r), 0);
    EXPECT_EQ(getBE(static_cast<unsigned char*>(r)), 1u);
  }
}

TEST_F(SortTest, CallersArrayIsNeverExtendedOrFreed) {
  std::vector<unsigned char> buf = encode({2, 1});
  ZuSort s(4);
  s.addKey(0, 0, 4);
  s.setBuf(2, buf.data());
  unsigned char rec[4] = {0, 0, 0, 0};
  // An array given through setBuf cannot grow. The call is refused, the count stays at 2 and the
  // array can still be sorted.
  EXPECT_EQ(s.addRecord(rec), 1);
  EXPECT_EQ(s.totalCount, 2u);
  ASSERT_EQ(s.sortBuf(), 0);
  EXPECT_EQ(decode(buf.data(), 2), (std::vector<uint32_t>{1, 2}));
}

// ---------------------------------------------------------------- key search

TEST_F(SortTest, KeySearchFindsFirstOfDuplicatesOrInsertionPoint) {
  std::vector<uint32_t> values = {30};
  for (int i = 0; i < 40; i++) values.push_back(20);
  values.push_back(10);
  std::vector<unsigned char> buf = encode(values);  // sorted: 10, 20 x 40, 30
  const uint32_t n = static_cast<uint32_t>(values.size());
  ZuSort s(4);
  s.addKey(0, 0, 4);
  s.setBuf(n, buf.data());

  // When the key is found, the cursor ends just after the record. Otherwise it ends at the
  // insertion point: 25 belongs behind the 10 and the forty 20s, at index 41, and 35 behind all 42
  // records.
  struct Case {
    uint32_t key;
    int found;
    uint32_t index;   // of the record found
    uint32_t cursor;  // afterwards
  } cases[] = {{20, 1, 1, 2}, {10, 1, 0, 1}, {30, 1, 41, 42}, {5, 0, 0, 0}, {25, 0, 0, 41}, {35, 0, 0, 42}};
  for (const Case& c : cases) {
    unsigned char key[4];
    putBE(key, c.key);
    // A pointer that is not null, so that a search without a match is seen to write null. The odd
    // cursor value likewise shows that the search sets its own.
    void* r = reinterpret_cast<void*>(1);
    s.cursor = 99;
    // The records were given in descending order, so the first search has to sort them before it
    // can look.
    ASSERT_EQ(s.getFirstRecordWithKey(key, &r), 0);
    if (c.found) {
      EXPECT_EQ(r, buf.data() + c.index * 4) << c.key;
      EXPECT_EQ(s.lastRecord, r);
    } else {
      EXPECT_EQ(r, nullptr) << c.key;
    }
    EXPECT_EQ(s.cursor, c.cursor) << c.key;
  }
  // Reading goes on after the record found.
  unsigned char key[4];
  putBE(key, 20);
  void* r;
  s.getFirstRecordWithKey(key, &r);
  s.getSorted(&r);
  // Byte 8 is record 2, the second of the 20s.
  EXPECT_EQ(r, buf.data() + 8);

  ZuSort empty(4);
  empty.addKey(0, 0, 4);
  EXPECT_EQ(empty.getFirstRecordWithKey(key, &r), 0);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(empty.cursor, 0u);
}

TEST_F(SortTest, KeySearchIgnoresStartKeyAndHonoursDescending) {
  // Records (a, b): the search compares every key, whatever startKey says.
  const unsigned char data[] = {1, 9, 1, 5, 2, 7, 2, 3};
  std::vector<unsigned char> buf(data, data + sizeof data);
  ZuSort s(2);
  s.addKey(0, 0, 1);
  s.addKey(ZuSort::Descending, 1, 1);
  s.setBuf(4, buf.data());
  ASSERT_EQ(s.sortBuf(), 0);
  EXPECT_EQ(buf, (std::vector<unsigned char>{1, 9, 1, 5, 2, 7, 2, 3}));
  // A start key of 1 leaves the first key out of sort comparisons. The search must still use it,
  // and must put the setting back afterwards.
  s.setStartKey(1);
  const unsigned char key[] = {2, 3};
  void* r;
  ASSERT_EQ(s.getFirstRecordWithKey(key, &r), 0);
  // (2,3) is record 3, at byte 6. With the second key descending it comes after (2,7).
  EXPECT_EQ(r, buf.data() + 6);
  EXPECT_EQ(s.startKey, 1u);
  const unsigned char missing[] = {1, 6};
  ASSERT_EQ(s.getFirstRecordWithKey(missing, &r), 0);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(s.cursor, 1u) << "between (1,9) and (1,5)";
}

// ---------------------------------------------------------------- shared keys and ranges

TEST_F(SortTest, SortedWithCompareCountsSharedLeadingKeys) {
  // The number reported with a record is how many keys, from the first on, equal those of the
  // record before. (1,2) after (1,3) shares one, the repeated (1,1) shares both, and the first
  // record shares none.
  const unsigned char data[] = {1, 1, 2, 2, 1, 2, 1, 1, 1, 3};
  std::vector<unsigned char> buf(data, data + sizeof data);
  ZuSort s(2);
  s.addKey(0, 0, 1);
  s.addKey(ZuSort::Descending, 1, 1);
  s.setBuf(5, buf.data());
  // Order: (1,3) (1,2) (1,1) (1,1) (2,2)
  uint32_t expect[] = {0, 1, 1, 2, 0};
  for (uint32_t e : expect) {
    void* r;
    uint32_t same = 77;
    ASSERT_EQ(s.getSortedWithCompare(&r, &same), 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(same, e);
    EXPECT_EQ(s.lastRecord, r);
  }
  void* r;
  uint32_t same = 77;
  ASSERT_EQ(s.getSortedWithCompare(&r, &same), 0);
  // At the end both results are written: a null record and a count of 0.
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(same, 0u);
}

// Holds seven two-byte records with two ascending keys. The tests read through them, mark a range
// on the way and sort that range again.
class SortRangeTest : public SortTest {
 protected:
  // Records (k0, k1), 2 bytes; the range to mark is the k0 = 2 group.
  void SetUp() override {
    SortTest::SetUp();
    const unsigned char data[] = {1, 5, 2, 3, 2, 1, 2, 2, 3, 1, 1, 1, 4, 0};
    buf.assign(data, data + sizeof data);
    s.addKey(0, 0, 1);
    s.addKey(0, 1, 1);
    s.setBuf(7, buf.data());
    // Sorted: (1,1) (1,5) (2,1) (2,2) (2,3) (3,1) (4,0)
  }
  // Turns each record into one number for easy comparison, so (2,3) becomes 23. This needs k1
  // below 10.
  std::vector<unsigned char> pairs() {
    std::vector<unsigned char> out;
    for (size_t i = 0; i < buf.size(); i += 2) out.push_back(static_cast<unsigned char>(buf[i] * 10 + buf[i + 1]));
    return out;
  }
  // Declared before s, so the array still exists when s is destroyed.
  std::vector<unsigned char> buf;
  ZuSort s{2};
};

TEST_F(SortRangeTest, MarkedGroupIsResortedByLaterKeys) {
  void* r;
  uint32_t same;
  bool inGroup = false;
  while (s.getSortedWithCompare(&r, &same) == 0 && r) {
    const unsigned char* p = static_cast<unsigned char*>(r);
    // A count of 0 means that k0 changed, so this record is the first of another group. The end is
    // tested before the start, since one record can close a group and open the next.
    if (same == 0 && inGroup) {
      s.endResortRange();  // this record opens the next group
      inGroup = false;
    }
    if (same == 0 && p[0] == 2) {
      // The range starts at the record just read, here index 2.
      s.startResortRange();
      inGroup = true;
    }
  }
  EXPECT_EQ(s.rangeStart, 2u);
  // The end is inclusive. endResortRange was called when index 5 had been read, so the range stops
  // at the record before it.
  EXPECT_EQ(s.rangeEnd, 4u);

  s.keys[1].type |= ZuSort::Descending;
  // The first argument is the key to sort from. With 0 as the second, records are only reordered
  // among those whose earlier keys are equal.
  ASSERT_EQ(s.resortRange(1, 0), 0);
  EXPECT_EQ(s.startKey, 0u);
  // (1,1) and (1,5) keep their order although the second key now runs downwards, because they lie
  // outside the range.
  EXPECT_EQ(pairs(), (std::vector<unsigned char>{11, 15, 23, 22, 21, 31, 40}));

  std::vector<unsigned char> read;
  ASSERT_EQ(s.getFirstRecordInRange(&r), 0);
  EXPECT_EQ(s.lastRecord, r);
  while (r) {
    read.push_back(static_cast<unsigned char*>(r)[1]);
    ASSERT_EQ(s.getNextRecordInRange(&r), 0);
  }
  EXPECT_EQ(read, (std::vector<unsigned char>{3, 2, 1}));
}

TEST_F(SortRangeTest, WholeRangeIgnoresLeadingKeys) {
  void* r;
  s.getFirstRecord(&r);
  s.startResortRange();
  for (int i = 0; i < 5; i++) s.getNextRecord(&r);  // the fifth opens group k0 = 3
  s.endResortRange();
  EXPECT_EQ(s.rangeStart, 0u);
  EXPECT_EQ(s.rangeEnd, 4u);
  s.keys[1].type |= ZuSort::Descending;

  ASSERT_EQ(s.resortRange(1, 0), 0);  // groups (1,*) and (2,*) each on their own
  EXPECT_EQ(pairs(), (std::vector<unsigned char>{15, 11, 23, 22, 21, 31, 40}));
  ASSERT_EQ(s.resortRange(1, 1), 0);  // the range as one, by k1 only
  std::vector<unsigned char> p = pairs();
  EXPECT_EQ(std::vector<unsigned char>(p.begin(), p.begin() + 3), (std::vector<unsigned char>{15, 23, 22}));
  // (1,1) and (2,1) tie on the only key compared, so their order is not fixed. They are sorted
  // here before the comparison.
  std::sort(p.begin() + 3, p.begin() + 5);
  EXPECT_EQ(std::vector<unsigned char>(p.begin() + 3, p.end()), (std::vector<unsigned char>{11, 21, 31, 40}));
}

TEST_F(SortRangeTest, RangeToTheEndAndReSort) {
  void* r;
  while (s.getSorted(&r) == 0 && r) {
    if (static_cast<unsigned char*>(r)[0] == 3) s.startResortRange();
  }
  // No further group was opened, so unlike above the last record read belongs to the range, which
  // ends at index 6.
  s.endResortRange();  // every record was read
  EXPECT_EQ(s.rangeStart, 5u);
  EXPECT_EQ(s.rangeEnd, 6u);

  s.keys[0].type |= ZuSort::Descending;
  // Sorts all the records again, not just the marked range, and puts the cursor back to the start.
  ASSERT_EQ(s.reSort(), 0);
  EXPECT_EQ(s.cursor, 0u);
  EXPECT_EQ(pairs(), (std::vector<unsigned char>{40, 31, 21, 22, 23, 11, 15}));
  ASSERT_EQ(s.getSorted(&r), 0);
  EXPECT_EQ(r, buf.data());
}

// ---------------------------------------------------------------- pending-range stack

TEST_F(SortTest, StackOverflowWithComparatorThatCallsEverythingGreater) {
  // Every record "greater" puts the median-of-five pivot at lo + 2: each
  // partition pushes a left part of two records and goes on with the rest,
  // so 1000 records need more than 200 pending ranges.
  std::vector<uint32_t> ids(1000);
  // Distinct values, so that a lost or doubled record would show after the stopped sort.
  for (uint32_t i = 0; i < ids.size(); i++) ids[i] = i;
  std::vector<unsigned char> buf = encode(ids);
  ZuSort s(4);
  s.addKey(ZuSort::Callback, 0, 4);
  s.setKeyCallback(0, alwaysGreater, nullptr);
  s.setBuf(1000, buf.data());
  EXPECT_EQ(s.sortBuf(), 1);
  EXPECT_EQ(errorNumbers(), "2709");
  std::vector<uint32_t> after = decode(buf.data(), 1000);
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, ids) << "a stopped sort still only exchanged records";

  // A range that needs no more than 200 pending ranges sorts through.
  errors().clear();
  // A partition here uses up three records, two pushed and one pivot. 1000 records would need
  // about 333 pending ranges, but 600 stay within the 200.
  std::vector<unsigned char> small = encode(std::vector<uint32_t>(600, 1));
  ZuSort t(4);
  t.addKey(ZuSort::Callback, 0, 4);
  t.setKeyCallback(0, alwaysGreater, nullptr);
  t.setBuf(600, small.data());
  EXPECT_EQ(t.sortBuf(), 0);
  EXPECT_EQ(errorNumbers(), "");
}

// Builds a consistent order on the fly that keeps the pivot among the
// smallest records (values are fixed as the sort asks; unfixed ones are
// greater than every fixed one).
struct Adversary {
  // All values start as "gas", not yet fixed. Records hold indexes into this table, so the sort
  // must run on the numbers 0 to n - 1.
  explicit Adversary(uint32_t n) : value(n, gas) {}
  static short compare(void* ctx, const void* a, const void* b) {
    Adversary* self = static_cast<Adversary*>(ctx);
    uint32_t x = getBE(static_cast<const unsigned char*>(a));
    uint32_t y = getBE(static_cast<const unsigned char*>(b));
    return self->compareItems(x, y);
  }
  // When both values are open, one is fixed to the next number, preferably the candidate, which
  // was last compared while open and so is probably the pivot. For example, with candidate 0,
  // comparing 3 with 7 fixes 7 to 0 and makes 3 the candidate. Comparing 3 with 5 then fixes 3 to
  // 1, and 5 becomes the candidate. An answer once given stays true, since later numbers are
  // larger.
  short compareItems(uint32_t x, uint32_t y) {
    if (value[x] == gas && value[y] == gas) value[x == candidate ? x : y] = solid++;
    if (value[x] == gas)
      candidate = x;
    else if (value[y] == gas)
      candidate = y;
    return static_cast<short>((value[x] > value[y]) - (value[x] < value[y]));
  }
  // The largest uint32_t, so an open value compares greater than the fixed ones.
  static constexpr uint32_t gas = 0xFFFFFFFFu;
  std::vector<uint32_t> value;
  uint32_t solid = 0;
  uint32_t candidate = 0;
};

TEST_F(SortTest, StackOverflowOnAConsistentOrder) {
  const uint32_t n = 2000;
  std::vector<uint32_t> ids(n);
  for (uint32_t i = 0; i < n; i++) ids[i] = i;
  Adversary adv(n);
  {
    std::vector<unsigned char> buf = encode(ids);
    ZuSort s(4);
    s.addKey(ZuSort::Callback, 0, 4);
    s.setKeyCallback(0, Adversary::compare, &adv);
    s.setBuf(n, buf.data());
    // This run serves to fill adv.value; the sort stops with an error on the way.
    ASSERT_EQ(s.sortBuf(), 1);
  }
  // Fix the values the sort never needed; then plain data in that order
  // drives the same comparisons with an ordinary byte key.
  for (uint32_t& v : adv.value)
    if (v == Adversary::gas) v = adv.solid++;
  // Drops the error of the first run, so that the number checked below comes from the second.
  errors().clear();
  // Record i started at position i, so writing its value there repeats the same starting order.
  std::vector<unsigned char> plain = encode(adv.value);
  ZuSort s(4);
  s.addKey(0, 0, 4);
  s.setBuf(n, plain.data());
  EXPECT_EQ(s.sortBuf(), 1);
  EXPECT_EQ(errorNumbers(), "2709");
}

// Keyed objects whose compare answers in the high bits too: only the low 16 bits count.
class Wide : public ZuObject {
 public:
  explicit Wide(int key) : key(key) {}
  int compare(const ZuObject* other) const override {
    int k = static_cast<const Wide*>(other)->key;
    // The added 0x40000 leaves the low 16 bits alone: for "less", 0x3FFFF has the low half 0xFFFF,
    // which is -1 as a short. Read as a full int, the answer would always be positive.
    return ((key > k) - (key < k)) + 0x40000;
  }
  int key;
};

// Greater than any other object, and itself, so it has the same effect as alwaysGreater above.
class Contrary : public ZuObject {
 public:
  int compare(const ZuObject*) const override { return 1; }
};

TEST_F(SortTest, SortedArrayResortUsesObjectKey) {
  ZuSortedArray a;
  // With DeferOrder set, add does not keep the array in order. realResort does that in one step
  // afterwards.
  a.flags |= ZuArray::OwnsElements | ZuArray::DeferOrder;
  std::mt19937 rng(5);
  for (int i = 0; i < 300; i++) a.add(new Wide(static_cast<int>(rng() % 100)));
  // Makes sure that the search for 50 below has something to find.
  a.add(new Wide(50));
  ASSERT_EQ(a.realResort(), 0);
  for (ZUSIZE_T i = 1; i < a.count; i++)
    ASSERT_LE(static_cast<Wide*>(a.at(i - 1))->key, static_cast<Wide*>(a.at(i))->key) << i;

  // From here on add has to find the place for a new element itself.
  a.flags &= ~ZuArray::DeferOrder;
  Wide probe(50);
  ZUSIZE_T index;
  int found = a.findIndexOf(&probe, index);
  ASSERT_EQ(found, 1);
  EXPECT_EQ(static_cast<Wide*>(a.at(index))->key, 50);
  Wide* added = new Wide(50);
  a.add(added);
  ZUSIZE_T at = 0;
  while (a.at(at) != added) at++;
  // The new element must stand behind its equals: the next key is greater or the array ends, and
  // the one before is also 50.
  EXPECT_TRUE(at + 1 == a.count || static_cast<Wide*>(a.at(at + 1))->key > 50);
  EXPECT_EQ(static_cast<Wide*>(a.at(at - 1))->key, 50);

  ZuSortedArray contrary;
  contrary.flags |= ZuArray::OwnsElements | ZuArray::DeferOrder;
  for (int i = 0; i < 1000; i++) contrary.add(new Contrary);
  // The array is under the same limit of pending ranges and reports its overflow through the
  // return value too.
  EXPECT_EQ(contrary.realResort(), 1);
  EXPECT_EQ(errorNumbers(), "2709");
}

// ---------------------------------------------------------------- collation

TEST_F(CollateTest, TerminatedTextsGiveSigns) {
  struct Case {
    const char *a, *b;
    int expect;
  } cases[] = {{"abc", "abd", -1}, {"b", "a", 1}, {"same", "same", 0}, {"a", "z", -1}, {"", "a", -1}, {"ab", "a", 1}};
  // The result is exactly -1, 0 or 1, not a difference: "a" against "z" gives -1.
  for (const Case& c : cases) EXPECT_EQ(strCompareIntl(U(c.a), U(c.b)), c.expect) << c.a << " " << c.b;
}

TEST_F(CollateTest, CountedTextsAreNeverReadPastTheirLength) {
  // Each text lies in a block of exactly its length, so an over-read trips ASan.
  auto exact = [](const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); };
  // The lengths cut the texts, so "abcX" and "abcY" are equal at length 3. The long rows differ
  // only after 512 or more equal characters, so the comparison may not stop early.
  struct Case {
    std::string a;
    uint32_t lenA;
    std::string b;
    uint32_t lenB;
    int expect;
  } cases[] = {
      {"abcX", 3, "abcY", 3, 0},
      {"ab", 2, "abc", 3, -1},
      {"b", 1, "abc", 3, 1},
      {"", 0, "", 0, 0},
      {std::string("a\0z", 3), 3, std::string("a\0b", 3), 3, 0},  // the NUL ends the text
      {std::string(512, 'x') + "a", 513, std::string(512, 'x') + "b", 513, -1},
      {std::string(512, 'x'), 512, std::string(600, 'x'), 600, -1},
      {std::string(700, 'q') + "z", 701, std::string(700, 'q') + "a", 701, 1},
  };
  for (const Case& c : cases) {
    // Cutting the text first makes the block end where the counted text ends.
    std::vector<unsigned char> a = exact(c.a.substr(0, c.lenA)), b = exact(c.b.substr(0, c.lenB));
    EXPECT_EQ(strCompareIntl(a.data(), c.lenA, b.data(), c.lenB), c.expect) << c.lenA << "/" << c.lenB;
  }
  EXPECT_FALSE(errors().isMemoryPending());
}

TEST_F(CollateTest, LongCopyFailureRecordsMemoryError) {
  std::vector<unsigned char> shortA = {'a', 'b'}, shortB = {'a', 'c'};
  zuAllocSeam::failAfter(0);
  EXPECT_EQ(strCompareIntl(shortA.data(), 2, shortB.data(), 2), -1) << "short texts need no heap";
  EXPECT_FALSE(errors().isMemoryPending());
  std::vector<unsigned char> longA(600, 'a'), longB(600, 'b');
  // The copy of a long text fails, and the result is 0 although the texts differ. Only the pending
  // memory error tells this from real equality.
  EXPECT_EQ(strCompareIntl(longA.data(), 600, longB.data(), 600), 0);
  zuAllocSeam::reset();
  EXPECT_TRUE(errors().isMemoryPending());
}

}  // namespace
