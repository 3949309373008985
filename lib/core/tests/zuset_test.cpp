/*
 * Exercises a hash set that keeps element pointers in one probed table, and the 8-bit and wide
 * dictionaries that share its counters and slots. The set tests fix exact table sizes, start slots
 * and probe order, so a change to the hash multiplier, probe direction or growth step fails here
 * even when lookups still work. The dictionary tests follow who owns keys and data: entries are
 * added, looked up by string or integer, then released through deleteKeyAndData. Failure tests arm
 * zuAllocSeam just before one call and reset it straight after, so that later allocations succeed
 * again.
 */
#include "zuset.h"

#include <gtest/gtest.h>

#include <vector>

#include "zustring.h"
#include "zustringw.h"
#include "zutestenv.h"

namespace {

// Elements whose hash the test chooses; equal when their ids are equal.
struct Item {
  uint32_t hash;
  uint32_t id;
};

// Returning the stored hash lets a test force collisions at will. Equality looks at the id alone,
// so items with equal ids must also be given equal hashes, or a lookup could start at another slot
// and miss its match.
class ItemSet : public ZuSet {
 public:
  uint32_t doHash(void* e) override { return static_cast<Item*>(e)->hash; }
  int areEqual(void* stored, void* candidate) override {
    return static_cast<Item*>(stored)->id == static_cast<Item*>(candidate)->id;
  }
};

// The caller owns the new string. Tests usually hand it to a dictionary and let deleteKeyAndData
// release it, so a string passed that way must not be deleted again.
ZuString* key8(const char* text) {
  ZuString* s = new ZuString;
  if (s) s->initialize(U(text));
  return s;
}

ZuStringW* keyW(const char* ascii) {
  ZuStringW* s = new ZuStringW;
  if (s) s->initialize(W(u16(ascii)));
  return s;
}

class ZuSetTest : public ZuTestEnv {};

TEST_F(ZuSetTest, SizesAndGrowthSteps) {
  // The expected figures follow a 75 percent load: the table has target * 100 / 75 + 1 slots,
  // rounded down, and the capacity is 75 percent of that, rounded down. A target of 10 gives 13 +
  // 1 = 14 slots and room for 10; 18 slots hold 13. The extra slot means that even a target of 0
  // has one slot, though no capacity.
  struct Case {
    uint32_t init, adds, tableSize, capacity;
  } cases[] = {
      {10, 0, 14, 10}, {10, 10, 14, 10}, {10, 11, 18, 13}, {0, 0, 1, 0}, {0, 1, 2, 1}, {0, 2, 3, 2}, {0, 3, 5, 3},
  };
  for (const Case& c : cases) {
    ItemSet s;
    ASSERT_EQ(s.initialize(c.init), 0);
    std::vector<Item> items(c.adds);
    for (uint32_t i = 0; i < c.adds; i++) {
      items[i] = {i * 7u, i};
      ASSERT_EQ(s.add(&items[i]), 0);
    }
    EXPECT_EQ(s.tableSize, c.tableSize) << c.init << "+" << c.adds;
    EXPECT_EQ(s.getCapacity(), c.capacity) << c.init << "+" << c.adds;
    EXPECT_EQ(s.count, c.adds);
    EXPECT_EQ(s.maxCount, c.adds);
    // After growth each element must be found again by pointer, which shows that rehashing into
    // the larger table lost none.
    for (Item& it : items) EXPECT_EQ(s.at(s.findIndexOf(&it)), &it);
  }
}

TEST_F(ZuSetTest, StartSlotIsTheMultiplicativeHash) {
  // Table sizes 1, 2, 14, 65,534, 65,537, 133,334 and 1,333,334.
  for (uint32_t n : {0u, 1u, 10u, 49150u, 49152u, 100000u, 1000000u}) {
    ItemSet s;
    ASSERT_EQ(s.initialize(n), 0);
    uint32_t size = s.tableSize;
    uint32_t h = 0x2545F491u;
    for (int i = 0; i < 2000; i++) {
      h = h * 1103515245u + 12345u;
      // Every fourth probe lies close to the top of the 32-bit range, where the product overflows
      // most. The expected slot takes the low 32 bits of the product before the modulo, so an
      // implementation that reduces the full 64-bit product would differ.
      uint32_t probe = (i % 4 == 0) ? 0xFFFFFFFFu - i : h;
      ASSERT_EQ(s.startIndex(probe), static_cast<uint32_t>(probe * 2654435769u) % size) << size << " " << probe;
    }
    EXPECT_EQ(s.startIndex(0), 0u);
  }
}

TEST_F(ZuSetTest, ProbeFromSlotZeroWrapsToTheTop) {
  ItemSet s;
  ASSERT_EQ(s.initialize(10), 0);
  // All four items hash to 0 and so start at slot 0 of the 14. Probing steps downwards and wraps:
  // a takes slot 0, b slot 13, c slot 12, and the search for the absent item ends at the empty
  // slot 11.
  Item a{0, 1}, b{0, 2}, c{0, 3}, absent{0, 4};
  ASSERT_EQ(s.add(&a), 0);
  ASSERT_EQ(s.add(&b), 0);
  ASSERT_EQ(s.add(&c), 0);
  EXPECT_EQ(s.at(0), &a);
  EXPECT_EQ(s.at(13), &b);
  EXPECT_EQ(s.at(12), &c);
  EXPECT_EQ(s.findIndexOf(&absent), 11u);
  Item again{0, 2};
  EXPECT_EQ(s.findIndexOf(&again), 13u);
}

TEST_F(ZuSetTest, EqualAddReplacesWithoutCounting) {
  ItemSet s;
  ASSERT_EQ(s.initialize(4), 0);
  Item first{9, 1}, equal{9, 1}, other{9, 2};
  // Starts out non-null so that the null check after the first add proves that add wrote to it.
  void* replaced = &other;
  ASSERT_EQ(s.add(&first, &replaced), 0);
  EXPECT_EQ(replaced, nullptr);
  ASSERT_EQ(s.add(&equal, &replaced), 0);
  EXPECT_EQ(replaced, &first);
  EXPECT_EQ(s.count, 1u);
  EXPECT_EQ(s.maxCount, 1u);
  // Searching with the displaced item must lead to its replacement, since the two are equal by id.
  EXPECT_EQ(s.at(s.findIndexOf(&first)), &equal);
}

TEST_F(ZuSetTest, FailedGrowthKeepsTheOldTable) {
  ItemSet s;
  ASSERT_EQ(s.initialize(10), 0);
  std::vector<Item> items(11);
  for (uint32_t i = 0; i < 10; i++) {
    items[i] = {i, i};
    ASSERT_EQ(s.add(&items[i]), 0);
  }
  std::vector<void*> before;
  for (uint32_t i = 0; i < s.slotCount(); i++) before.push_back(s.at(i));
  items[10] = {10, 10};
  // Ten items fill the capacity of a 14-slot table, so the eleventh add has to allocate a larger
  // one, and that allocation is made to fail.
  zuAllocSeam::failAfter(0);
  EXPECT_EQ(s.add(&items[10]), 1);
  zuAllocSeam::reset();
  EXPECT_TRUE(errors().isMemoryPending());
  EXPECT_EQ(s.count, 10u);
  EXPECT_EQ(s.tableSize, 14u);
  std::vector<void*> after;
  for (uint32_t i = 0; i < s.slotCount(); i++) after.push_back(s.at(i));
  EXPECT_EQ(after, before);  // nothing lost, and the refused element not held
  EXPECT_EQ(s.at(s.findIndexOf(&items[10])), nullptr);

  // The same add succeeds once memory is available, so a refused element can simply be offered
  // again.
  ASSERT_EQ(s.add(&items[10]), 0);
  EXPECT_EQ(s.tableSize, 18u);
  for (Item& it : items) EXPECT_EQ(s.at(s.findIndexOf(&it)), &it);
}

TEST_F(ZuSetTest, GrowsPastSixteenBitTargets) {
  // Targets of 65,536 and more must not wrap into a table too small to hold
  // the elements.
  ZuDictionary d;
  ASSERT_EQ(d.initialize(0), 0);
  const uint32_t n = 70000;
  // Values start at 1 because getIntForKey answers 0 for an absent key; a stored 0 would hide a
  // lost entry. Keys are multiples of 3, which leaves 1 as a key that must not be found.
  for (uint32_t k = 0; k < n; k++) ASSERT_EQ(d.addAssoc(k * 3u, k + 1), 0) << k;
  EXPECT_EQ(d.count, n);
  EXPECT_GT(d.getCapacity(), n - 1);
  for (uint32_t k = 0; k < n; k++) ASSERT_EQ(d.getIntForKey(k * 3u), k + 1) << k;
  EXPECT_FALSE(d.doesExist(1u));
}

TEST_F(ZuSetTest, ResetAndUnsizedSets) {
  ItemSet s;
  Item a{1, 1};
  // With no table there is no valid slot, yet the search returns 0 and at(0) answers null, so the
  // usual at(findIndexOf(x)) pattern also works on an unsized set.
  EXPECT_EQ(s.findIndexOf(&a), 0u);
  EXPECT_EQ(s.at(0), nullptr);
  // A set never sized takes its first element as after initialize(0).
  ASSERT_EQ(s.add(&a), 0);
  EXPECT_EQ(s.tableSize, 2u);
  // Changed on purpose, to show that reset also restores the default load.
  s.loadPercent = 50;
  EXPECT_EQ(s.reset(), 0);
  EXPECT_EQ(s.tableSize, 0u);
  EXPECT_EQ(s.count, 0u);
  EXPECT_EQ(s.maxCount, 0u);
  EXPECT_EQ(s.loadPercent, 75);
  EXPECT_EQ(s.slotCount(), 0u);
}

TEST_F(ZuSetTest, LoadOutsideItsRangeActsAs75Percent) {
  for (uint16_t load : {uint16_t(0), uint16_t(100), uint16_t(150)}) {
    SCOPED_TRACE(load);
    ItemSet s;
    s.loadPercent = load;
    ASSERT_EQ(s.initialize(3), 0);
    std::vector<Item> items(20);
    for (uint32_t i = 0; i < items.size(); i++) {
      items[i] = Item{i, i};
      ASSERT_EQ(s.add(&items[i]), 0) << i;
    }
    EXPECT_EQ(s.count, 20u);
    // At least one slot must stay empty, because a search for an absent element ends at an empty
    // slot.
    EXPECT_LT(s.count, s.tableSize);
    EXPECT_EQ("", errorNumbers());
  }
}

class ZuDictionaryTest : public ZuTestEnv {};

TEST_F(ZuDictionaryTest, IgnoreCaseLookups) {
  struct Case {
    bool ignoreCase;
    const char* probe;
    bool found;
  } cases[] = {
      {true, "Driver", true},   {true, "DRIVER", true}, {true, "driver", true}, {true, "Drive", false},
      {false, "Driver", true},  {false, "DRIVER", false}, {false, "driver", false},
  };
  for (const Case& c : cases) {
    ZuDictionary d;
    d.ignoreCase = c.ignoreCase;
    ASSERT_EQ(d.initialize(4), 0);
    ZuString* k = key8("Driver");
    ZuString* v = key8("/opt/lib/driver.so");
    ASSERT_EQ(d.addAssoc(k, v), 0);
    // The integer key has the same value as the string's hash, so a lookup must tell the two kinds
    // of key apart and not rely on the number alone.
    ASSERT_EQ(d.addAssoc(k->hash() + 0u, 77u), 0);  // an integer entry beside it
    ZuSubString probe(U(c.probe));
    EXPECT_EQ(d.doesExist(&probe), c.found ? 1 : 0) << c.probe << " ci=" << c.ignoreCase;
    EXPECT_EQ(d.getPtrForKey(&probe), c.found ? v : nullptr) << c.probe;
    d.deleteKeyAndData();
  }
}

TEST_F(ZuDictionaryTest, AbsentKeysAndNullKey) {
  ZuDictionary d;
  // Lookups on a dictionary never sized find nothing rather than divide by zero.
  ZuSubString probe(U("x"));
  EXPECT_EQ(d.getIntForKey(5), 0u);
  EXPECT_EQ(d.getPtrForKey(&probe), nullptr);
  ASSERT_EQ(d.initialize(8), 0);
  ASSERT_EQ(d.addAssoc(5u, 50u), 0);
  EXPECT_EQ(d.getIntForKey(5), 50u);
  // Zero means absent here, but it could equally be a stored value; doesExist is the call that
  // tells the two apart.
  EXPECT_EQ(d.getIntForKey(6), 0u);
  EXPECT_EQ(d.getPtrForKey(6u), nullptr);
  EXPECT_EQ(d.getPtrForKey(&probe), nullptr);
  EXPECT_EQ(d.getPtrForKey(static_cast<const ZuSubString*>(nullptr)), nullptr);
  EXPECT_EQ(d.doesExist(6u), 0);
  EXPECT_EQ(d.doesExist(5u), 1);
}

TEST_F(ZuDictionaryTest, SameKeyReplacesTheEntry) {
  ZuDictionary d;
  d.ignoreCase = 1;
  ASSERT_EQ(d.initialize(4), 0);
  ZuString* k1 = key8("Host");
  ZuString* v1 = key8("a");
  ZuString* k2 = key8("HOST");
  ZuString* v2 = key8("b");
  ASSERT_EQ(d.addAssoc(k1, v1), 0);
  // With ignoreCase set, "HOST" equals "Host", so this add replaces the whole entry, key included,
  // and the count stays at 1.
  ASSERT_EQ(d.addAssoc(k2, v2), 0);
  EXPECT_EQ(d.count, 1u);
  EXPECT_EQ(d.getPtrForKey(k1), v2);
  ASSERT_EQ(d.addAssoc(7u, 1u), 0);
  ASSERT_EQ(d.addAssoc(7u, 2u), 0);
  EXPECT_EQ(d.count, 2u);
  EXPECT_EQ(d.getIntForKey(7), 2u);
  d.deleteKeyAndData();
  // The displaced entry's key and data stay ours (the sanitizer sees a leak
  // of its association, or a double release, if that goes wrong).
  delete k1;
  delete v1;
}

TEST_F(ZuDictionaryTest, DeleteKeyAndDataEmptiesAndKeepsTheTable) {
  ZuDictionary d;
  ASSERT_EQ(d.initialize(2), 0);
  const char* names[] = {"Driver", "Host", "Port", "Service", "User"};
  // Key and data are separate strings because deleteKeyAndData deletes both; one string used for
  // both would be released twice.
  for (const char* n : names) ASSERT_EQ(d.addAssoc(key8(n), key8(n)), 0);
  uint32_t size = d.tableSize;
  EXPECT_EQ(d.maxCount, 5u);
  d.deleteKeyAndData();
  EXPECT_EQ(d.count, 0u);
  EXPECT_EQ(d.tableSize, size);
  // maxCount is a high-water mark: emptying the dictionary does not lower it, and the single add
  // below does not raise it.
  EXPECT_EQ(d.maxCount, 5u);
  for (uint32_t i = 0; i < d.slotCount(); i++) EXPECT_EQ(d.at(i), nullptr);
  ZuSubString probe(U("Host"));
  EXPECT_EQ(d.doesExist(&probe), 0);
  // Null data is a valid entry, so doesExist must report the key rather than judge by the data
  // pointer.
  ASSERT_EQ(d.addAssoc(key8("Host"), nullptr), 0);
  EXPECT_EQ(d.doesExist(&probe), 1);
  EXPECT_EQ(d.maxCount, 5u);
  d.deleteKeyAndData();
}

TEST_F(ZuDictionaryTest, MemoryFailuresLeaveTheCallerOwning) {
  ZuDictionary d;
  // Zero capacity forces the first add to make two allocations, the association and then a larger
  // table, so each can be failed in turn.
  ASSERT_EQ(d.initialize(0), 0);
  ZuString* k = key8("Key");
  // The association itself cannot be allocated.
  zuAllocSeam::failAfter(0);
  EXPECT_EQ(d.addAssoc(k, nullptr), 1);
  zuAllocSeam::reset();
  EXPECT_TRUE(errors().isMemoryPending());
  EXPECT_EQ(d.count, 0u);
  // The association is, the grown table is not.
  errors().clear();
  zuAllocSeam::failAfter(1);
  EXPECT_EQ(d.addAssoc(k, nullptr), 1);
  zuAllocSeam::reset();
  EXPECT_TRUE(errors().isMemoryPending());
  EXPECT_EQ(d.count, 0u);
  EXPECT_EQ(d.doesExist(k), 0);
  // The key survived both refused adds and is still the caller's, so it can be added now; from
  // here deleteKeyAndData releases it.
  ASSERT_EQ(d.addAssoc(k, nullptr), 0);
  EXPECT_EQ(d.doesExist(k), 1);
  d.deleteKeyAndData();
}

TEST_F(ZuDictionaryTest, ResetDestroysEntriesButNotKeys) {
  ZuDictionary d;
  ASSERT_EQ(d.initialize(4), 0);
  ZuString* k = key8("A");
  ASSERT_EQ(d.addAssoc(k, nullptr), 0);
  ASSERT_EQ(d.addAssoc(1u, 2u), 0);
  EXPECT_EQ(d.reset(), 0);
  EXPECT_EQ(d.tableSize, 0u);
  EXPECT_EQ(d.count, 0u);
  ASSERT_EQ(d.initialize(4), 0);
  // Adding the same key again is valid only because reset left it alive.
  ASSERT_EQ(d.addAssoc(k, nullptr), 0);
  EXPECT_EQ(d.doesExist(k), 1);
  d.deleteKeyAndData();
}

TEST_F(ZuDictionaryTest, WideKeys) {
  ZuDictionaryW d;
  d.ignoreCase = 1;
  ASSERT_EQ(d.initialize(3), 0);
  ZuStringW* k = keyW("Database");
  ZuStringW* v = keyW("SAMPLE");
  ASSERT_EQ(d.addAssoc(k, v), 0);
  ASSERT_EQ(d.addAssoc(42u, 4u), 0);
  std::u16string upper = u16("DATABASE"), other = u16("DATABASES");
  ZuSubStringW p1(W(upper), 8), p2(W(other), 9);
  EXPECT_EQ(d.getPtrForKey(&p1), v);
  EXPECT_EQ(d.doesExist(&p2), 0);
  EXPECT_EQ(d.getIntForKey(42), 4u);
  // The flag is switched while the entry is held: the exact spelling must still be found, and the
  // upper-case one no longer.
  d.ignoreCase = 0;
  EXPECT_EQ(d.doesExist(&p1), 0);
  EXPECT_EQ(d.getPtrForKey(k), v);
  d.deleteKeyAndData();
}

}  // namespace
