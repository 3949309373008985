/*
 * Checks the search tree in its keyed form, ZuTree, and its positional form, ZuPTree, against
 * hand-computed node contents and against standard containers. Small and Positional wrap a tree
 * with 4-byte data so that tests deal in plain numbers, while the random keyed test uses entries
 * so large that two fill a node. Deletion marks an entry and leaves it in its node, so many cases
 * look at how walks, counts and later adds treat marked entries. Walks without an iterator use a
 * position kept in the tree, so each call starts from where the last one stopped.
 */
#include <cstring>
#include <map>
#include <set>
#include <random>
#include <string>
#include <vector>

#include "hexbytes.h"
#include "zutestenv.h"
#include "zutree.h"

namespace {

class TreeTest : public ZuTestEnv {};

const auto putBE = zutest::putBE32;
const auto getBE = zutest::getBE32;

// 4-byte big-endian keys (ordered by their bytes) with 4 bytes of data.
struct Small {
  ZuTree t;
  // The order is turned round: Small takes dups before marks, ZuTree marks before dups. Small s(0,
  // 0) is therefore a tree without marks.
  explicit Small(unsigned int dups = 0, unsigned int marks = 1) : t(4, 4, nullptr, marks, dups, 0) {}
  int add(uint32_t k, uint32_t d, unsigned int* found = nullptr) {
    unsigned char kb[4], db[4];
    putBE(kb, k);
    putBE(db, d);
    unsigned int f;
    return t.add(kb, db, found ? found : &f);
  }
  int del(uint32_t k, unsigned int* found) {
    unsigned char kb[4];
    putBE(kb, k);
    return t.deleteKeyAndData(kb, nullptr, found);
  }
  // Keys in order through getFirst/getNext.
  std::vector<uint32_t> keys() {
    std::vector<uint32_t> out;
    unsigned char kb[4], db[4];
    unsigned int found;
    // EXPECT is used because a fatal ASSERT returns without a value and so cannot stand in a
    // function that returns one. The walk moves the tree's own position.
    EXPECT_EQ(t.getFirst(kb, db, &found, nullptr), 0);
    while (found) {
      out.push_back(getBE(kb));
      EXPECT_EQ(t.getNext(kb, db, &found, nullptr), 0);
    }
    return out;
  }
};

// An entry is 4 bytes of child number, key, data and mark, rounded up to a multiple of 4: 4 + 4 +
// 4 + 1 = 13 becomes 16. A node is 12 bytes plus one entry for each key, and maxEntries is one
// more than the keys, as it counts children: 12 + 48 * 16 = 780 and 12 + 2 * 1012 = 2036.
TEST_F(TreeTest, Shape) {
  struct Case {
    unsigned short key, data;
    unsigned int marks;
    uint16_t entrySize, maxEntries, nodeSize;
  } cases[] = {{4, 4, 1, 16, 49, 780}, {8, 1000, 0, 1012, 3, 2036}, {4, 0, 0, 8, 49, 396}, {4, 1008, 0, 1016, 3, 2044}};
  for (const Case& c : cases) {
    ZuTree t(c.key, c.data, nullptr, c.marks, 0, 0);
    EXPECT_EQ(t.entrySize, c.entrySize) << c.key << "/" << c.data;
    EXPECT_EQ(t.maxEntries, c.maxEntries) << c.key << "/" << c.data;
    EXPECT_EQ(t.nodeSize, c.nodeSize) << c.key << "/" << c.data;
    EXPECT_EQ(t.markLength, c.marks);
  }
}

TEST_F(TreeTest, EntriesTooLargeAreRefused) {
  ZuTree t(8, 1011, nullptr, 0, 0, 0);  // 1020 bytes an entry: one key a node
  unsigned char k[8] = {}, d[1011] = {};
  unsigned int found;
  // A constructor has no return value, so the refusal shows in the first add.
  EXPECT_EQ(t.add(k, d, &found), 1);
  EXPECT_EQ(errorNumbers(), "2780");
}

TEST_F(TreeTest, FortyNinthKeySplitsTheRootLeaf) {
  Small s;
  for (uint32_t k = 0; k < 48; k++) ASSERT_EQ(s.add(k * 10, k), 0);
  uint32_t leaf = s.t.root;
  EXPECT_EQ(s.t.nodesMade, 1);
  // Keys 0 to 470 fill the leaf's 48 places. 235 belongs between 230 and 240, which makes it
  // number 24 of 49 counted from 0, the middle one: it goes up as the separator with 24 keys on
  // each side. The sibling and the new root make three nodes.
  ASSERT_EQ(s.add(235, 99), 0);
  EXPECT_NE(s.t.root, leaf);
  EXPECT_EQ(s.t.nodesMade, 3);
  // The new root: one key, two children, the old root as child 0.
  unsigned char root[780];
  ASSERT_EQ(s.t.store.tmpRead(s.t.root, root, sizeof root), 0);
  uint16_t children;
  uint32_t child0, child1, self;
  // Node layout as read here: the count of children at 0, the node's own number at 4, child 0 at
  // 8, then the next child one entry size, 16 bytes, further on. Copying with memcpy avoids
  // misaligned reads from the byte array.
  memcpy(&children, root, 2);
  memcpy(&self, root + 4, 4);
  memcpy(&child0, root + 8, 4);
  memcpy(&child1, root + 8 + 16, 4);
  EXPECT_EQ(children, 2);
  EXPECT_EQ(self, s.t.root);
  EXPECT_EQ(child0, leaf);
  EXPECT_NE(child1, 0u);
  std::vector<uint32_t> want;
  for (uint32_t k = 0; k < 48; k++) want.push_back(k * 10);
  want.insert(want.begin() + 24, 235);
  EXPECT_EQ(s.keys(), want);
  EXPECT_EQ(s.t.entryCount, 49u);
}

TEST_F(TreeTest, MarkedEntriesAreReusedAndSkipped) {
  Small s;
  ASSERT_EQ(s.add(7, 70), 0);
  unsigned int found;
  ASSERT_EQ(s.del(7, &found), 0);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(s.t.entryCount, 0u);
  // The leaf's only key stays, marked.
  unsigned char node[780];
  ASSERT_EQ(s.t.store.tmpRead(s.t.root, node, sizeof node), 0);
  // The count is of children even in a leaf, so one key reads as 2.
  EXPECT_EQ(node[0], 2);
  // The first entry's key starts at 12: 4 bytes of key, 4 of data, then the mark.
  EXPECT_EQ(node[12 + 8], 1);
  unsigned char kb[4], db[4];
  EXPECT_EQ(s.t.getFirst(kb, db, &found, nullptr), 0);
  EXPECT_EQ(found, 0u);
  // Adding the key again takes the marked entry over.
  ASSERT_EQ(s.add(7, 71), 0);
  ASSERT_EQ(s.t.store.tmpRead(s.t.root, node, sizeof node), 0);
  EXPECT_EQ(node[0], 2);
  EXPECT_EQ(node[12 + 8], 0);
  EXPECT_EQ(getBE(node + 12 + 4), 71u);
  EXPECT_EQ(s.t.entryCount, 1u);

  // Every entry of a deeper tree marked: nothing is found.
  Small m;
  // 200 keys do not fit in one node, so separators in upper nodes get marked too and the walk has
  // to pass them.
  for (uint32_t k = 0; k < 200; k++) ASSERT_EQ(m.add(k, k), 0);
  for (uint32_t k = 0; k < 200; k++) ASSERT_EQ(m.del(k, &found), 0);
  EXPECT_EQ(m.t.getFirst(kb, db, &found, nullptr), 0);
  EXPECT_EQ(found, 0u);
  ASSERT_EQ(m.add(150, 1), 0);
  EXPECT_EQ(m.keys(), std::vector<uint32_t>{150});
  EXPECT_EQ(m.t.getLast(kb, db, &found, nullptr), 0);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(getBE(kb), 150u);
}

TEST_F(TreeTest, PreviousFromTheFirstThenNext) {
  Small s;
  for (uint32_t k = 1; k <= 100; k++) ASSERT_EQ(s.add(k, k), 0);
  unsigned char kb[4], db[4];
  unsigned int found;
  ASSERT_EQ(s.t.getFirst(kb, db, &found, nullptr), 0);
  ASSERT_EQ(getBE(kb), 1u);
  // Stepping back from the first key finds nothing but leaves the position in front of it, so the
  // next getNext gives 1, not 2. The end behaves the same way in mirror image.
  EXPECT_EQ(s.t.getPrevious(kb, db, &found, nullptr), 0);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(s.t.getNext(kb, db, &found, nullptr), 0);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(getBE(kb), 1u);
  // From the end backwards.
  ASSERT_EQ(s.t.getLast(kb, db, &found, nullptr), 0);
  EXPECT_EQ(getBE(kb), 100u);
  EXPECT_EQ(s.t.getNext(kb, db, &found, nullptr), 0);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(s.t.getPrevious(kb, db, &found, nullptr), 0);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(getBE(kb), 100u);
  for (uint32_t k = 99; k >= 1; k--) {
    ASSERT_EQ(s.t.getPrevious(kb, db, &found, nullptr), 0);
    ASSERT_EQ(found, 1u);
    ASSERT_EQ(getBE(kb), k);
  }
}

TEST_F(TreeTest, DuplicatesComeFromTheFirstEqualKey) {
  Small s(1);
  // i % 3 gives keys 0, 1 and 2 a hundred times each, and i as data tells equal keys apart.
  for (uint32_t i = 0; i < 300; i++) ASSERT_EQ(s.add(i % 3, i), 0);
  unsigned char kb[4], db[4];
  putBE(kb, 1);
  unsigned int found;
  ZuTreeIterator it;
  ASSERT_EQ(it.initialize(&s.t), 0);
  ASSERT_EQ(s.t.getData(kb, db, &found, &it), 0);
  ASSERT_EQ(found, 1u);
  // The first key 1 in order, then the other 99, then key 2.
  unsigned char prev[4];
  unsigned int p;
  // Key 0 just before proves that getData stopped at the first of the equal keys; getNext then
  // returns to it, so the loop counts all 100.
  ASSERT_EQ(s.t.getPrevious(prev, nullptr, &p, &it), 0);
  ASSERT_EQ(p, 1u);
  EXPECT_EQ(getBE(prev), 0u);
  ASSERT_EQ(s.t.getNext(kb, db, &found, &it), 0);
  int ones = 0;
  while (found && getBE(kb) == 1) {
    ones++;
    ASSERT_EQ(s.t.getNext(kb, db, &found, &it), 0);
  }
  EXPECT_EQ(ones, 100);
  EXPECT_EQ(getBE(kb), 2u);
  // Deleting by key and data takes that very entry.
  unsigned char d[4];
  putBE(kb, 1);
  // 151 % 3 is 1, so this pair exists once. The second try finds nothing although 99 entries with
  // key 1 remain.
  putBE(d, 151);
  ASSERT_EQ(s.t.deleteKeyAndData(kb, d, &found), 0);
  EXPECT_EQ(found, 1u);
  ASSERT_EQ(s.t.deleteKeyAndData(kb, d, &found), 0);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(s.t.entryCount, 299u);
}

TEST_F(TreeTest, ChangeKey) {
  Small s;
  for (uint32_t k = 0; k < 100; k++) ASSERT_EQ(s.add(k * 2, k), 0);
  unsigned char a[4], b[4], d[4];
  unsigned int found;
  putBE(a, 10);
  putBE(b, 11);
  ASSERT_EQ(s.t.changeKey(a, b), 0);
  EXPECT_EQ(s.t.entryCount, 100u);
  ASSERT_EQ(s.t.getData(b, d, &found, nullptr), 0);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(getBE(d), 5u);
  ASSERT_EQ(s.t.getData(a, d, &found, nullptr), 0);
  EXPECT_EQ(found, 0u);
  // Onto a present key: refused, both entries stay.
  putBE(a, 20);
  putBE(b, 22);
  EXPECT_EQ(s.t.changeKey(a, b), 1);
  EXPECT_EQ(errorNumbers(), "2783");
  EXPECT_EQ(s.t.entryCount, 100u);
  ASSERT_EQ(s.t.getData(a, d, &found, nullptr), 0);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(getBE(d), 10u);
  ASSERT_EQ(s.t.getData(b, d, &found, nullptr), 0);
  EXPECT_EQ(getBE(d), 11u);
}

TEST_F(TreeTest, TreesWithoutMarksRefuseDeletion) {
  Small s(0, 0);
  ASSERT_EQ(s.add(1, 1), 0);
  unsigned char a[4], b[4];
  putBE(a, 1);
  putBE(b, 2);
  unsigned int found;
  EXPECT_EQ(s.t.deleteKeyAndData(a, nullptr, &found), 1);
  // changeKey needs marks as well, since the entry under the old key has to go.
  EXPECT_EQ(s.t.changeKey(a, b), 1);
  EXPECT_EQ(errorNumbers(), "2782,2782");
  EXPECT_EQ(s.keys(), std::vector<uint32_t>{1});
}

TEST_F(TreeTest, ResetEmpties) {
  Small s;
  for (uint32_t k = 0; k < 500; k++) ASSERT_EQ(s.add(k, k), 0);
  s.t.reset();
  EXPECT_EQ(s.t.entryCount, 0u);
  EXPECT_TRUE(s.keys().empty());
  ASSERT_EQ(s.add(3, 3), 0);
  EXPECT_EQ(s.keys(), std::vector<uint32_t>{3});
}

// Two keys a node with 1000-byte data: a deep tree whose store spills.
TEST_F(TreeTest, ModelOfRandomAddsAndDeletes) {
  ZuTree t(8, 1000, nullptr, 1, 1, 0);
  std::multimap<uint64_t, uint32_t> model;
  std::mt19937 rng(88);
  std::vector<unsigned char> data(1000);
  auto key = [](uint64_t v, unsigned char* k) {
    for (int i = 0; i < 8; i++) k[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
  };
  unsigned char k[8];
  unsigned int found;
  for (int step = 0; step < 20000; step++) {
    uint32_t op = rng() % 10;
    uint64_t v = rng() % 3000;
    key(v, k);
    // Six in ten steps add, three delete and one looks up, so the tree grows while deletions keep
    // leaving marks.
    if (op < 6) {
      // The step number makes the data unique, so key and data name one entry. Its low byte in the
      // last place shows whether the full 1000 bytes were carried.
      uint32_t tag = static_cast<uint32_t>(step);
      memset(data.data(), 0, data.size());
      memcpy(data.data(), &tag, 4);
      data[999] = static_cast<unsigned char>(tag);
      ASSERT_EQ(t.add(k, data.data(), &found), 0);
      // Equal keys may stand on both sides of a deleted separator, off the path.
      if (!model.count(v)) { EXPECT_EQ(found, 0u); }
      model.emplace(v, tag);
    } else if (op < 9) {
      auto range = model.equal_range(v);
      if (range.first == range.second) {
        ASSERT_EQ(t.deleteKeyAndData(k, data.data(), &found), 0);
        EXPECT_EQ(found, 0u);
        continue;
      }
      // Delete a random one of the equal entries by its data.
      auto at = range.first;
      std::advance(at, rng() % model.count(v));
      memset(data.data(), 0, data.size());
      memcpy(data.data(), &at->second, 4);
      data[999] = static_cast<unsigned char>(at->second);
      ASSERT_EQ(t.deleteKeyAndData(k, data.data(), &found), 0);
      ASSERT_EQ(found, 1u) << step;
      model.erase(at);
    } else {
      ASSERT_EQ(t.getData(k, data.data(), &found, nullptr), 0);
      ASSERT_EQ(found, model.count(v) ? 1u : 0u) << step;
    }
    ASSERT_EQ(t.entryCount, model.size());
  }
  // Without these two checks the test could pass on a tree that stayed flat or did not spill.
  EXPECT_GT(t.store.spillBlockCount, 0u);
  EXPECT_GT(t.maxDepth, 5);
  // Forward and backward traversals give the model's keys, and per key its data set.
  std::multimap<uint64_t, uint32_t> seen;
  unsigned char d[1000];
  ASSERT_EQ(t.getFirst(k, d, &found, nullptr), 0);
  uint64_t prev = 0;
  while (found) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = v << 8 | k[i];
    ASSERT_GE(v, prev);
    prev = v;
    uint32_t tag;
    memcpy(&tag, d, 4);
    EXPECT_EQ(d[999], static_cast<unsigned char>(tag));
    seen.emplace(v, tag);
    ASSERT_EQ(t.getNext(k, d, &found, nullptr), 0);
  }
  ASSERT_EQ(seen.size(), model.size());
  for (auto it = model.begin(); it != model.end();) {
    auto r1 = model.equal_range(it->first);
    auto r2 = seen.equal_range(it->first);
    // Equal keys may come in another order than in the model, so their data are compared as sets
    // that keep repeats; the walk above checks the key order.
    std::multiset<uint32_t> a, b;
    for (auto i = r1.first; i != r1.second; ++i) a.insert(i->second);
    for (auto i = r2.first; i != r2.second; ++i) b.insert(i->second);
    EXPECT_EQ(a, b);
    it = r1.second;
  }
  size_t back = 0;
  ASSERT_EQ(t.getLast(k, d, &found, nullptr), 0);
  while (found) {
    back++;
    ASSERT_EQ(t.getPrevious(k, d, &found, nullptr), 0);
  }
  EXPECT_EQ(back, model.size());
}

// ---------------------------------------------------------------- positional

struct Positional {
  ZuPTree t{4};
  std::vector<uint32_t> read() {
    std::vector<uint32_t> out;
    unsigned char k[4], d[4];
    unsigned int found;
    EXPECT_EQ(t.getFirst(k, d, &found, nullptr), 0);
    uint32_t expect = 0;
    while (found) {
      uint32_t pos;
      // Positions are plain integers in the machine's byte order, unlike the big-endian data.
      memcpy(&pos, k, 4);
      EXPECT_EQ(pos, expect) << "positions close up";
      expect++;
      out.push_back(getBE(d));
      EXPECT_EQ(t.getNext(k, d, &found, nullptr), 0);
    }
    return out;
  }
  int add(uint32_t pos, uint32_t v) {
    unsigned char d[4];
    putBE(d, v);
    return t.addAtPos(pos, d);
  }
};

TEST_F(TreeTest, PositionalBasics) {
  Positional p;
  ASSERT_EQ(p.add(0, 'A'), 0);
  ASSERT_EQ(p.add(0, 'B'), 0);
  EXPECT_EQ(p.read(), (std::vector<uint32_t>{'B', 'A'}));
  // The hole takes position 1 without data and pushes 'A' to 2. Walks pass over it, so after
  // position 0 is deleted the first element found is 'A' at 1, with the hole at 0.
  ASSERT_EQ(p.t.addHoleAtPos(1), 0);
  unsigned char k[4], d[4];
  unsigned int found;
  ASSERT_EQ(p.t.getLast(k, d, &found, nullptr), 0);
  uint32_t pos;
  memcpy(&pos, k, 4);
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(getBE(d), uint32_t('A'));
  ASSERT_EQ(p.t.deleteKeyAtPos(0, &found), 0);
  EXPECT_EQ(found, 1u);
  ASSERT_EQ(p.t.getFirst(k, d, &found, nullptr), 0);
  memcpy(&pos, k, 4);
  EXPECT_EQ(pos, 1u);
  EXPECT_EQ(getBE(d), uint32_t('A'));
}

TEST_F(TreeTest, DeletingTheFirstElementAtTheRootKeepsTheOrder) {
  // 49 elements split the root leaf at position 24; deleting position 0 24
  // times leaves the left leaf one marked entry, so the root's separator is
  // element 0. Deleting it leaves a marked separator one below its base.
  Positional p;
  std::vector<uint32_t> model;
  for (uint32_t i = 0; i < 49; i++) {
    ASSERT_EQ(p.add(i, 100 + i), 0);
    model.push_back(100 + i);
  }
  ASSERT_EQ(p.t.nodesMade, 3);
  unsigned int found;
  for (int i = 0; i < 25; i++) {
    ASSERT_EQ(p.t.deleteKeyAtPos(0, &found), 0);
    ASSERT_EQ(found, 1u);
    model.erase(model.begin());
  }
  ASSERT_EQ(p.read(), model);
  for (uint32_t at : {5u, 0u, 23u, 1u}) {
    ASSERT_EQ(p.add(at, 900 + at), 0);
    model.insert(model.begin() + at, 900 + at);
    ASSERT_EQ(p.read(), model) << at;
  }
}

TEST_F(TreeTest, PositionalModel) {
  Positional p;
  std::vector<uint32_t> model;
  std::mt19937 rng(126);
  for (int step = 0; step < 20000; step++) {
    bool insert = model.empty() || rng() % 5 < 3;
    if (insert) {
      // size + 1 lets an insert go behind the last element; a delete has no such extra place.
      uint32_t at = static_cast<uint32_t>(rng() % (model.size() + 1));
      ASSERT_EQ(p.add(at, static_cast<uint32_t>(step)), 0);
      model.insert(model.begin() + at, static_cast<uint32_t>(step));
    } else {
      uint32_t at = static_cast<uint32_t>(rng() % model.size());
      unsigned int found;
      ASSERT_EQ(p.t.deleteKeyAtPos(at, &found), 0);
      ASSERT_EQ(found, 1u) << step;
      model.erase(model.begin() + at);
    }
    if (step % 2000 == 0) { ASSERT_EQ(p.read(), model) << step; }
  }
  EXPECT_EQ(p.t.entryCount, model.size());
  EXPECT_EQ(p.read(), model);
}

}  // namespace
