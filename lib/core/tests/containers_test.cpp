/*
 * Checks the core containers: the circular node list, the object and number arrays, their sorted
 * forms, the bit array and the plain value array. Two small element types count their destructions
 * in a shared counter, which lets the tests tell removing an element from destroying it. The
 * fixture resets that counter before each test and turns a container's contents into strings or
 * vectors for comparison. Failure tests arm the allocation seam, make the call, reset the seam,
 * and then check that an error is pending and what the container still holds.
 */
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zuarray.h"
#include "zulist.h"
#include "zumemory.h"
#include "zuplainarray.h"
#include "zutestenv.h"

namespace {

// Raised by both element destructors and set to 0 in SetUp. Tests that go through several phases
// either reset it themselves or expect the running total.
int destroyed = 0;

class TestNode : public ZuNode {
 public:
  explicit TestNode(char name) : name(name) {}
  ~TestNode() override { destroyed++; }
  char name;
};

// Ordered by key; id tells equal keys apart.
class Keyed : public ZuObject {
 public:
  Keyed(int key, int id = 0) : key(key), id(id) {}
  ~Keyed() override { destroyed++; }
  // Compares without subtracting, which could overflow for keys far apart. The id is left out, so
  // objects with the same key are equal to the containers. The other object must be a Keyed, as
  // the cast is unchecked.
  int compare(const ZuObject* other) const override {
    int k = static_cast<const Keyed*>(other)->key;
    return (key > k) - (key < k);
  }
  int key, id;
};

class ContainersTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    destroyed = 0;
  }

  // Names of the list's nodes from the head, checking the ring closes at the tail.
  static std::string names(const ZuList& list) {
    // The list keeps only its tail, and the tail's next is the head. An empty list has no tail, so
    // it returns before following that link. After count steps the walk must be back at the head;
    // otherwise count and links disagree.
    std::string out;
    if (!list.tail) return out;
    ZuNode* n = list.tail->next;
    for (ZUSIZE_T i = 0; i < list.count; i++, n = n->next) out += static_cast<TestNode*>(n)->name;
    EXPECT_EQ(n, list.tail->next) << "ring does not close after count nodes";
    return out;
  }

  // Reads the first count slots and casts each to Keyed, so it suits only arrays filled with
  // non-null Keyed objects.
  static std::vector<int> keys(const ZuArray& a) {
    std::vector<int> out;
    for (ZUSIZE_T i = 0; i < a.count; i++) out.push_back(static_cast<Keyed*>(a.data[i])->key);
    return out;
  }
  static std::vector<int> ids(const ZuArray& a) {
    std::vector<int> out;
    for (ZUSIZE_T i = 0; i < a.count; i++) out.push_back(static_cast<Keyed*>(a.data[i])->id);
    return out;
  }
};

// ---------------------------------------------------------------- ZuList

TEST_F(ContainersTest, EmptyListYieldsNothing) {
  ZuList list;
  EXPECT_EQ(list.getNodeAtPos(0), nullptr);
  EXPECT_EQ(list.removeFirstNode(), nullptr);
  EXPECT_EQ(list.removeLastNode(), nullptr);
  EXPECT_EQ(list.getLastNode(), nullptr);
  EXPECT_EQ(list.getFirstNode(), nullptr);
  // Both calls must be harmless without a tail.
  list.moveLastNodeToPos(0);
  list.deleteNodes();
  EXPECT_EQ(list.count, 0u);
}

// A lone node is head and tail at once, so its next points to itself.
TEST_F(ContainersTest, SingleNodeLinksToItself) {
  ZuList list;
  TestNode a('a');
  list.append(&a);
  EXPECT_EQ(a.next, &a);
  EXPECT_EQ(list.tail, &a);
  EXPECT_EQ(list.getNodeAtPos(0), &a);
  // A successful lookup by position leaves the cursor on the node it found.
  EXPECT_EQ(list.cursor, &a);
  EXPECT_EQ(list.getNodeAtPos(1), nullptr);
  // Unlinking the last node empties the list and also clears the node's own next and the cursor,
  // so no stale link remains.
  list.unlink(&a);
  EXPECT_EQ(list.tail, nullptr);
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(a.next, nullptr);
  EXPECT_EQ(list.cursor, nullptr);
}

// Positions count from 0 at the head. A position equal to the count appends and moves the tail, as
// the insertion of e at 4 shows.
TEST_F(ContainersTest, InsertAppendAndPositions) {
  ZuList list;
  TestNode a('a'), b('b'), c('c'), d('d'), e('e'), f('f');
  list.append(&a);           // a
  list.append(&b);           // ab
  list.insert(&c);           // cab
  list.insertAtPos(&d, 2);   // cadb
  list.insertAtPos(&e, 4);   // cadbe (position count appends)
  list.insertAtPos(&f, 0);   // fcadbe
  EXPECT_EQ(names(list), "fcadbe");
  EXPECT_EQ(list.tail, &e);
  EXPECT_EQ(list.count, 6u);
  EXPECT_EQ(list.getNodeAtPos(3), &d);
  EXPECT_EQ(list.getLastNode(), &e);
  // getLastNode moves the cursor too; the lookup just before had left it on d.
  EXPECT_EQ(list.cursor, &e);

  // The target position is counted among the other nodes, after the moved one is taken out. Taking
  // e from "fcadbe" leaves "fcadb", and position 1 puts it before c. The tail then passes to b.
  list.moveLastNodeToPos(1);  // e goes between f and c
  EXPECT_EQ(names(list), "fecadb");
  EXPECT_EQ(list.tail, &b);
  list.moveLastNodeToPos(5);  // position count (without the node) appends it again
  EXPECT_EQ(names(list), "fecadb");
  list.moveLastNodeToPos(0);
  EXPECT_EQ(names(list), "bfecad");

  EXPECT_EQ(list.removeFirstNode(), &b);
  EXPECT_EQ(list.removeLastNode(), &d);
  EXPECT_EQ(names(list), "feca");
  EXPECT_EQ(list.tail, &a);
  // Ends when the empty list returns null. The nodes are local variables, so removal may only
  // unlink them.
  while (list.removeFirstNode()) {
  }
  EXPECT_EQ(list.count, 0u);
}

// Removing the tail has to find its predecessor and make it the new tail, with its next pointing
// to the head again.
TEST_F(ContainersTest, UnlinkTailAndCursor) {
  ZuList list;
  TestNode a('a'), b('b'), c('c');
  list.append(&a);
  list.append(&b);
  list.append(&c);
  list.unlink(&c);
  EXPECT_EQ(list.tail, &b);
  EXPECT_EQ(b.next, &a);
  EXPECT_EQ(names(list), "ab");

  list.append(&c);
  // Used for its effect on the cursor, which the next two removals depend on.
  EXPECT_EQ(list.getNodeAtPos(1), &b);
  list.unlink(&a);  // another node: the cursor stays
  EXPECT_EQ(list.cursor, &b);
  list.unlink(&b);
  EXPECT_EQ(list.cursor, nullptr);
  EXPECT_EQ(names(list), "c");
  EXPECT_EQ(c.next, &c);
}

TEST_F(ContainersTest, DeleteNodesDestroysEveryNode) {
  ZuList list;
  // The nodes must come from new, because deleteNodes destroys them.
  for (char n : std::string("wxyz")) list.append(new TestNode(n));
  list.deleteNodes();
  EXPECT_EQ(destroyed, 4);
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.tail, nullptr);

  // The list never owns: its destructor leaves linked nodes alone.
  TestNode* kept = new TestNode('k');
  {
    ZuList other;
    other.append(kept);
  }
  // Still 4 from the first half, so the second list destroyed nothing and the node has to be
  // deleted by hand.
  EXPECT_EQ(destroyed, 4);
  delete kept;
}

// ---------------------------------------------------------------- ZuArray

TEST_F(ContainersTest, ArrayGrowsBySixteenKeepingOrder) {
  ZuArray a;
  // Makes the array's destructor delete what it holds; without the flag the elements would stay
  // with the caller.
  a.flags |= ZuArray::OwnsElements;
  EXPECT_EQ(a.capacity, 0u);
  for (int i = 1; i <= 16; i++) ASSERT_EQ(a.add(new Keyed(i)), 0);
  EXPECT_EQ(a.capacity, 16u);
  // The array is exactly full with 16, so this insertion forces the second step, from 16 to 32.
  ASSERT_EQ(a.addAtIndex(new Keyed(0), 0), 0);
  EXPECT_EQ(a.capacity, 32u);
  // The slots hold 0 to 16 by now, so index 8 puts 100 between 7 and 8.
  ASSERT_EQ(a.addAtIndex(new Keyed(100), 8), 0);
  std::vector<int> expect = {0, 1, 2, 3, 4, 5, 6, 7, 100, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(keys(a), expect);
  // Fifteen more on top of 18 make 33, one past the capacity of 32, so the third step gives 48.
  for (int i = 0; i < 15; i++) a.add(new Keyed(200 + i));
  EXPECT_EQ(a.count, 33u);
  EXPECT_EQ(a.capacity, 48u) << "growth is a fixed step, not doubling";
  // The second argument asks to keep the contents. With the step of 0 the capacity goes from 48 to
  // 96, while the count stays at 33.
  EXPECT_EQ(a.increaseSize(0, 1), 0);
  EXPECT_EQ(a.capacity, 96u) << "a step of 0 doubles";
  EXPECT_EQ(a.count, 33u);
  EXPECT_EQ(keys(a)[8], 100);
}

// The array has no ownership flag, yet deleteAtIndex and deleteContents destroy elements all the
// same; the flag matters to the destructor. removeAtIndex only drops the pointer, so k[1] is
// deleted by hand. With keys 3, 1, 0 and 2 gone, the total is 4.
TEST_F(ContainersTest, RemoveAndDeleteAtIndex) {
  ZuArray a;
  Keyed* k[4];
  for (int i = 0; i < 4; i++) a.add(k[i] = new Keyed(i));
  a.removeAtIndex(1);
  EXPECT_EQ(keys(a), (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(a.data[3], nullptr) << "vacated slot cleared";
  EXPECT_EQ(destroyed, 0);
  a.deleteAtIndex(2);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(keys(a), (std::vector<int>{0, 2}));
  EXPECT_EQ(a.doesExist(k[0]), 1);
  EXPECT_EQ(a.doesExist(k[1]), 0);
  delete k[1];
  a.deleteContents();
  EXPECT_EQ(destroyed, 4);
  EXPECT_EQ(a.count, 0u);
}

TEST_F(ContainersTest, DeleteContentsOverWholeCapacity) {
  for (bool allSlots : {false, true}) {
    destroyed = 0;
    ZuArray a;
    // Gives eight slots with a count of 0, so slot 5 is valid memory although the array doesn't
    // count it.
    ASSERT_EQ(a.setInitialSize(8), 0);
    a.add(new Keyed(1));
    a.add(new Keyed(2));
    Keyed* beyond = new Keyed(3);
    a.data[5] = beyond;  // a slot a holder filled itself, past count
    if (allSlots) a.flags |= ZuArray::DeleteAllSlots;
    a.deleteContents();
    EXPECT_EQ(a.count, 0u);
    // With the flag all eight slots are examined and the object in slot 5 is destroyed too;
    // without it only the two counted ones are, and the test must delete the third.
    EXPECT_EQ(destroyed, allSlots ? 3 : 2);
    for (ZUSIZE_T i = 0; i < 5; i++) EXPECT_EQ(a.data[i], nullptr);
    if (allSlots)
      EXPECT_EQ(a.data[5], nullptr);
    else
      delete beyond;
  }
}

TEST_F(ContainersTest, DeleteAllSlotsAfterRemoveDestroysOnce) {
  // A removed element must not linger past count where a whole-capacity
  // deleteContents would find it (ASan reports a double delete otherwise).
  ZuArray a;
  a.flags |= ZuArray::OwnsElements | ZuArray::DeleteAllSlots;
  // Of keys 0, 1 and 2, the array destroys 0 and the test destroys 2. Key 1 is left for the
  // destructor, which then looks at the whole capacity.
  for (int i = 0; i < 3; i++) a.add(new Keyed(i));
  a.deleteAtIndex(0);
  Keyed* taken = static_cast<Keyed*>(a.at(1));
  a.removeAtIndex(1);
  delete taken;
  EXPECT_EQ(destroyed, 2);
}

TEST_F(ContainersTest, DestructorHonoursOwnershipFlags) {
  {
    ZuArray owning;
    owning.flags |= ZuArray::OwnsElements;
    // Twenty elements go past the first growth step, so ownership is also checked after the buffer
    // has been replaced.
    for (int i = 0; i < 20; i++) owning.add(new Keyed(i));
  }
  EXPECT_EQ(destroyed, 20);
  // Lives on the stack, so an array that wrongly deleted it would corrupt memory as well as raise
  // the counter.
  Keyed kept(1);
  {
    ZuArray borrowing;
    borrowing.add(&kept);
  }
  EXPECT_EQ(destroyed, 20);
  {
    ZuArrayPVoid blocks;  // heap blocks, released with free (LeakSanitizer checks)
    blocks.flags |= ZuArray::OwnsElements;
    for (int i = 0; i < 3; i++) blocks.addBlock(ramMalloc(10));
    blocks.deleteAtIndex(1);
    EXPECT_EQ(blocks.count, 2u);
  }
}

// shrink drops the pointers past the new size without destroying the objects, even in an owning
// array. The last three are therefore saved beforehand and deleted here.
TEST_F(ContainersTest, ShrinkTruncatesAndZeroFrees) {
  ZuArray a;
  a.flags |= ZuArray::OwnsElements;
  for (int i = 0; i < 5; i++) a.add(new Keyed(i));
  Keyed* tail[3] = {static_cast<Keyed*>(a.at(2)), static_cast<Keyed*>(a.at(3)), static_cast<Keyed*>(a.at(4))};
  ASSERT_EQ(a.shrink(2), 0);
  EXPECT_EQ(a.count, 2u);
  EXPECT_EQ(a.capacity, 2u);
  for (Keyed* k : tail) delete k;

  a.deleteContents();
  // Size 0 releases the buffer altogether, and the next add starts again with a step of 16.
  ASSERT_EQ(a.shrink(0), 0);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.capacity, 0u);
  ASSERT_EQ(a.add(new Keyed(9)), 0);
  EXPECT_NE(a.data, nullptr);
  EXPECT_EQ(a.capacity, 16u);
  EXPECT_EQ(keys(a), (std::vector<int>{9}));

  // shrink also sets the count of slots a caller fills itself.
  ZuArrayU32 n;
  // On an empty array this call raises the count from 0 to 3, and the new slots read as zero.
  ASSERT_EQ(n.shrink(3), 0);
  EXPECT_EQ(n.count, 3u);
  for (ZUSIZE_T i = 0; i < 3; i++) EXPECT_EQ(n.valueAt(i), 0u);
  n.setValueAt(2, 7);
  EXPECT_EQ(n.valueAt(2), 7u);
}

TEST_F(ContainersTest, NumberArraysKeepThirtyTwoBitValues) {
  ZuArrayU32 u;
  ZuArrayS32 s;
  // The values lie at the edges of both ranges, where a wrong sign or a lost top bit would show.
  const uint32_t uv[] = {0, 1, 0x80000000u, 0xFFFFFFFFu};
  const int32_t sv[] = {0, -1, INT32_MIN, INT32_MAX};
  for (int i = 0; i < 4; i++) {
    u.addValue(uv[i]);
    s.addValue(sv[i]);
  }
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(u.valueAt(i), uv[i]);
    EXPECT_EQ(s.valueAt(i), sv[i]);
  }
}

// Sixteen elements fill the capacity exactly, so the next add and the next insertion both need
// memory.
TEST_F(ContainersTest, GrowthFailureLeavesArrayIntact) {
  ZuArray a;
  a.flags |= ZuArray::OwnsElements;
  for (int i = 0; i < 16; i++) a.add(new Keyed(i));
  ZuObject** before = a.data;
  Keyed* extra = new Keyed(99);
  // Makes allocations fail from the next one on and keeps doing so until reset, so one call covers
  // both attempts.
  zuAllocSeam::failAfter(0);
  EXPECT_EQ(a.add(extra), 1);
  EXPECT_EQ(a.addAtIndex(extra, 0), 1);
  // Reset before the checks, because the vectors they build need memory themselves.
  zuAllocSeam::reset();
  EXPECT_TRUE(errors().isMemoryPending());
  EXPECT_EQ(a.data, before);
  EXPECT_EQ(a.count, 16u);
  EXPECT_EQ(a.capacity, 16u);
  std::vector<int> expect(16);
  for (int i = 0; i < 16; i++) expect[i] = i;
  EXPECT_EQ(keys(a), expect);
  // A failed add takes no ownership even in an owning array, so the caller must delete the object.
  delete extra;
}

TEST_F(ContainersTest, SizingFailures) {
  ZuArray a;
  zuAllocSeam::failAfter(0);
  EXPECT_EQ(a.setInitialSize(16), 1);
  zuAllocSeam::reset();
  EXPECT_TRUE(errors().isMemoryPending());
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.capacity, 0u);
  // An initial size of 0 still gives a non-null buffer, so data alone doesn't tell whether there
  // is room.
  ASSERT_EQ(a.setInitialSize(0), 0);
  EXPECT_NE(a.data, nullptr);
  EXPECT_EQ(a.capacity, 0u);

  // Without keeping, the old buffer goes first: a failure leaves none.
  ASSERT_EQ(a.setInitialSize(4), 0);
  zuAllocSeam::failAfter(0);
  // The second argument of 0 gives up the contents.
  EXPECT_EQ(a.increaseSize(4, 0), 1);
  zuAllocSeam::reset();
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.capacity, 0u);
  // The array recovers by allocating a new buffer. A null pointer is accepted as an element and
  // counted.
  EXPECT_EQ(a.add(nullptr), 0);
  EXPECT_EQ(a.count, 1u);
}

// ---------------------------------------------------------------- ZuSortedArray

struct SearchCase {
  int value;
  int found;
  // The position of the match or, if there is none, the place where the value would have to be
  // inserted.
  ZUSIZE_T index;
};
// Written for an array holding 10, 20 and 30. For 25 nothing is found and the index is 2, in front
// of 30; for 35 it is 3, the count.
const SearchCase searchCases[] = {{25, 0, 2}, {5, 0, 0}, {30, 1, 2}, {10, 1, 0},
                                  {20, 1, 1}, {35, 0, 3}, {15, 0, 1}};

TEST_F(ContainersTest, NumericFindIndexOf) {
  ZuSortedArrayZUSIZE_T a;
  // 77 is no possible answer here, so a call that fails to set the index is noticed.
  ZUSIZE_T index = 77;
  EXPECT_EQ(a.findIndexOf(10, index), 0);
  EXPECT_EQ(index, 0u);
  for (ZUSIZE_T v : {30u, 10u, 20u}) ASSERT_EQ(a.add(v), 0);
  ASSERT_EQ(a.count, 3u);
  EXPECT_EQ(a.valueAt(0), 10u);
  EXPECT_EQ(a.valueAt(2), 30u);
  for (const SearchCase& c : searchCases) {
    index = 77;
    EXPECT_EQ(a.findIndexOf(c.value, index), c.found) << c.value;
    EXPECT_EQ(index, c.index) << c.value;
  }
  // Unsigned order: the top bit is a large value, not a negative one.
  a.add(0x80000000u);
  EXPECT_EQ(a.valueAt(3), 0x80000000u);
}

// The same cases as for numbers, this time ordered through compare().
TEST_F(ContainersTest, ObjectFindIndexOf) {
  ZuSortedArray a;
  a.flags |= ZuArray::OwnsElements;
  for (int v : {20, 30, 10}) ASSERT_EQ(a.add(new Keyed(v)), 0);
  EXPECT_EQ(keys(a), (std::vector<int>{10, 20, 30}));
  for (const SearchCase& c : searchCases) {
    // The probe is only compared and not stored, so a local object will do.
    Keyed probe(c.value);
    ZUSIZE_T index = 77;
    EXPECT_EQ(a.findIndexOf(&probe, index), c.found) << c.value;
    EXPECT_EQ(index, c.index) << c.value;
  }
}

// An add goes behind all its equals, so insertion order survives within a key. The object with id
// 5 has key 2 and lands after ids 2 and 3 but before id 4, whose key is 3.
TEST_F(ContainersTest, EqualAddsGoAfterTheirEquals) {
  ZuSortedArray a;
  a.flags |= ZuArray::OwnsElements;
  a.add(new Keyed(1, 1));
  a.add(new Keyed(2, 2));
  a.add(new Keyed(2, 3));
  a.add(new Keyed(3, 4));
  a.add(new Keyed(2, 5));
  EXPECT_EQ(ids(a), (std::vector<int>{1, 2, 3, 5, 4}));
  a.add(new Keyed(0, 6));
  a.add(new Keyed(3, 7));
  EXPECT_EQ(ids(a), (std::vector<int>{6, 1, 2, 3, 5, 4, 7}));

  ZuSortedArrayZUSIZE_T n;
  for (ZUSIZE_T v : {5u, 5u, 1u, 9u, 5u, 1u}) n.add(v);
  std::vector<ZUSIZE_T> got;
  for (ZUSIZE_T i = 0; i < n.count; i++) got.push_back(n.valueAt(i));
  EXPECT_EQ(got, (std::vector<ZUSIZE_T>{1, 1, 5, 5, 5, 9}));
}

// Either flag alone makes add append without searching for a place. The contents are then
// unsorted, and lookups have to go through the sequential search until realResort is called.
TEST_F(ContainersTest, DeferredModeAppendsUntilResorted) {
  for (unsigned char bit : {ZuArray::DeferOrder, ZuArray::DeferOrder2}) {
    ZuSortedArray a;
    a.flags |= ZuArray::OwnsElements | bit;
    for (int v : {3, 1, 2, 1}) a.add(new Keyed(v));
    EXPECT_EQ(keys(a), (std::vector<int>{3, 1, 2, 1}));
    Keyed probe(2);
    ZUSIZE_T index = 0;
    EXPECT_EQ(a.seqFindIndexOf(&probe, index), 1);
    EXPECT_EQ(index, 2u);
    Keyed missing(7);
    EXPECT_EQ(a.seqFindIndexOf(&missing, index), 0);

    ZuObject** slots = a.data;
    ASSERT_EQ(a.realResort(), 0);
    EXPECT_EQ(a.data, slots) << "sorted in place";
    EXPECT_EQ(keys(a), (std::vector<int>{1, 1, 2, 3}));
  }
}

TEST_F(ContainersTest, RealResortOrdersManyObjects) {
  // A fixed seed makes every run sort the same sequence.
  std::mt19937 rng(7);
  for (int n : {0, 1, 2, 5, 150, 151, 1000}) {
    ZuSortedArray a;
    a.flags |= ZuArray::OwnsElements | ZuArray::DeferOrder;
    std::vector<int> expect;
    for (int i = 0; i < n; i++) {
      // Only 50 different keys, so the larger sizes contain many equal ones.
      int v = static_cast<int>(rng() % 50);
      expect.push_back(v);
      a.add(new Keyed(v, i));
    }
    ASSERT_EQ(a.realResort(), 0) << n;
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(keys(a), expect) << n;
    // Sorted keys alone would not reveal one object stored twice in place of another. Each id must
    // occur exactly once, from 0 to n - 1; the order among equal keys is left open.
    std::vector<int> seen = ids(a);
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < n; i++) ASSERT_EQ(seen[i], i) << "every element still present";
  }
}

TEST_F(ContainersTest, DuplicatesAreDestroyedOrRemoved) {
  {
    ZuSortedArray a;
    a.flags |= ZuArray::OwnsElements;
    // Keys 1, 1, 2, 2, 2 leave one object each, so three are destroyed at once. The other two
    // follow in the array's destructor, which makes 5.
    for (int v : {1, 1, 2, 2, 2}) a.add(new Keyed(v));
    a.deleteDuplicates();
    EXPECT_EQ(keys(a), (std::vector<int>{1, 2}));
    EXPECT_EQ(destroyed, 3);
  }
  EXPECT_EQ(destroyed, 5);

  destroyed = 0;
  // Keeps every pointer, because removeDuplicates drops the extra ones without destroying them and
  // nothing else would refer to them.
  std::vector<Keyed*> all;
  ZuSortedArray a;
  for (int v : {1, 1, 2, 2, 2, 3}) {
    all.push_back(new Keyed(v));
    a.add(all.back());
  }
  a.removeDuplicates();
  EXPECT_EQ(keys(a), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(destroyed, 0);
  for (Keyed* k : all) delete k;
}

// ---------------------------------------------------------------- ZuBitArray

TEST_F(ContainersTest, BitArrayResizeKeepsLeadingBytes) {
  ZuBitArray b;
  // Twenty bits take three bytes, and all of them start as zero.
  ASSERT_EQ(b.resize(20), 0);
  ASSERT_NE(b.bits, nullptr);
  EXPECT_EQ(b.bitCount, 20u);
  for (int i = 0; i < 3; i++) EXPECT_EQ(b.bits[i], 0) << i;
  b.set(0);
  b.set(9);
  b.set(19);
  unsigned char* same = b.bits;
  ASSERT_EQ(b.resize(17), 0);
  EXPECT_EQ(b.bits, same) << "same byte size: no new buffer";
  EXPECT_EQ(b.bitCount, 17u);
  // Bits count from the lowest in each byte: 19 is bit 3 of byte 2, which is 0x08. Shrinking to 17
  // bits keeps three bytes and leaves that bit in place although it now lies past the count.
  EXPECT_EQ(b.bits[2], 0x08);
  // One byte remains, so the bits at 9 and 19 are lost and must not come back when the array grows
  // again.
  ASSERT_EQ(b.resize(8), 0);
  EXPECT_EQ(b.bitCount, 8u);
  EXPECT_EQ(b.bits[0], 0x01);
  ASSERT_EQ(b.resize(30), 0);
  EXPECT_EQ(b.test(0), 1);
  EXPECT_EQ(b.test(9), 0) << "bytes added by growth are zero";
  EXPECT_EQ(b.bits[3], 0);
  b.clear(0);
  EXPECT_EQ(b.test(0), 0);
}

TEST_F(ContainersTest, BitArrayResizeFailureLeavesItUnchanged) {
  ZuBitArray b;
  ASSERT_EQ(b.resize(8), 0);
  b.set(3);
  zuAllocSeam::failAfter(0);
  // Going from 8 to 100 bits takes more bytes, so a new buffer is needed. Its failure must leave
  // both the count and the old bits alone.
  EXPECT_EQ(b.resize(100), 1);
  zuAllocSeam::reset();
  EXPECT_TRUE(errors().isMemoryPending());
  EXPECT_EQ(b.bitCount, 8u);
  EXPECT_EQ(b.test(3), 1);
}

// Each growth of a plain array made to fail: the call gives 1 with the
// memory error, and the values held so far stay.
TEST_F(ContainersTest, PlainArrayGrowthFailureKeepsTheValues) {
  struct Step {
    const char* name;
    // A plain function pointer; the lambdas below convert to it because they capture nothing.
    int (*grow)(ZuPlainArray<uint16_t>&);
    // The size once the call succeeds, starting from eight values. It stays 8 for reserve, which
    // adds room but no values.
    ZUSIZE_T sizeAfter;
  };
  // Static, so the append lambda can use it without a capture.
  static const uint16_t kMore[] = {7, 8, 9};
  const Step steps[] = {
      {"push", [](ZuPlainArray<uint16_t>& a) { return a.push(7); }, 9},
      {"append", [](ZuPlainArray<uint16_t>& a) { return a.append(kMore, 3); }, 11},
      {"resize", [](ZuPlainArray<uint16_t>& a) { return a.resize(12); }, 12},
      {"reserve", [](ZuPlainArray<uint16_t>& a) { return a.reserve(100); }, 8},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ZuPlainArray<uint16_t> a;
    // Eight values must leave no spare room, or the push step would succeed without allocating.
    for (uint16_t i = 0; i < 8; i++) ASSERT_EQ(a.push(i), 0);
    errors().clear();
    zuAllocSeam::failAfter(0);
    EXPECT_EQ(step.grow(a), 1);
    zuAllocSeam::reset();
    EXPECT_TRUE(errors().isMemoryPending());
    errors().clear();
    ASSERT_EQ(a.size(), 8u);
    for (uint16_t i = 0; i < 8; i++) EXPECT_EQ(a[i], i);
    // The same call works once memory is available again, so the failed attempt left the array
    // usable.
    EXPECT_EQ(step.grow(a), 0);
    EXPECT_EQ(a.size(), step.sizeAfter);
    for (uint16_t i = 0; i < 8; i++) EXPECT_EQ(a[i], i);
  }
  ZuPlainArray<uint16_t> b;
  ASSERT_EQ(b.resize(3), 0);
  // Values added by resize start as zero.
  EXPECT_EQ(b[0] | b[1] | b[2], 0);
  // A count past what the size type holds is refused, not wrapped.
  EXPECT_EQ(b.append(kMore, ZUSIZE_T(-1)), 1);
  EXPECT_TRUE(errors().isMemoryPending());
  errors().clear();
  // The refused append added nothing; it could not have read that many values from kMore, which
  // holds three.
  EXPECT_EQ(b.size(), 3u);
}

}  // namespace
