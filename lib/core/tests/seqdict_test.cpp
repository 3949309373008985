/*
 * Checks the dictionaries that keep their entries in insertion order and map a substring or an
 * integer key to a pointer or an integer. A lookup gives an index, and the entry count stands for
 * "not found". The test keys and values write their names to the shared list "released" when
 * destroyed, which shows what was deleted and in which order. The dictionary deletes keys and data
 * only through the deleteKeyAndData calls. Its destructor and changeData leave them to the caller,
 * so some tests use stack objects and others have to clean up.
 */
#include <cstring>
#include <string>
#include <vector>

#include "zumemory.h"
#include "zuseqdict.h"
#include "zutestenv.h"

namespace {

uint32_t zero = 0;  // a literal 0 would also convert to a null pointer

// Shared by the tests and filled by the destructors below. SetUp empties it.
std::vector<std::string> released;

class Value : public ZuObject {
 public:
  explicit Value(const char* name) : name(name) {}
  ~Value() override { released.push_back(name); }
  std::string name;
};

// Keys point at literals; destruction is recorded by name.
class Key : public ZuSubString {
 public:
  explicit Key(const char* text) : ZuSubString(U(text), static_cast<ZUSIZE_T>(strlen(text))) {}
  // Reads the key up to a NUL, not by its length, so a Key must be built on a terminated text.
  ~Key() override { released.push_back(std::string("key:") + reinterpret_cast<const char*>(data)); }
};

class KeyW : public ZuSubStringW {
 public:
  // The base is constructed before the member text, so it can be pointed at the characters only
  // here in the body.
  explicit KeyW(const char* ascii) : text(u16(ascii)) { initialize(W(text), static_cast<ZUSIZE_T>(text.size())); }
  ~KeyW() override { released.push_back("keyw:" + narrow(data)); }
  std::u16string text;
};

std::string nameAt(const ZuSeqDictionary& d, ZUSIZE_T i) {
  // The cast is unchecked: use this only for entries whose data is a Value.
  return static_cast<Value*>(d.getPtrDataAtIndex(i))->name;
}

std::string keyAt(const ZuSeqDictionary& d, ZUSIZE_T i) {
  ZuSubString* k = d.getSubKeyAtIndex(i);
  return std::string(reinterpret_cast<const char*>(k->data), k->length);
}

// The result points at s without copying it, so s must outlive the view.
ZuSubString view(const char* s) { return ZuSubString(U(s), static_cast<ZUSIZE_T>(strlen(s))); }

class SeqDictTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    released.clear();
  }
};

TEST_F(SeqDictTest, InsertionOrderAndRemoval) {
  ZuSeqDictionary d;
  EXPECT_EQ(d.ignoreCase, 0u);
  ASSERT_EQ(d.addAssoc(new Key("UID"), new Value("a")), 0);
  ASSERT_EQ(d.addAssoc(new Key("DSN"), new Value("b")), 0);
  ASSERT_EQ(d.addAssoc(new Key("Driver"), new Value("c")), 0);
  ASSERT_EQ(d.count, 3u);
  EXPECT_EQ(keyAt(d, 0), "UID");
  EXPECT_EQ(keyAt(d, 1), "DSN");
  EXPECT_EQ(keyAt(d, 2), "Driver");

  // Removal closes the gap: "Driver" moves from index 2 to 1. The key is destroyed before its
  // data.
  d.deleteKeyAndDataAtIndex(1);
  EXPECT_EQ(released, (std::vector<std::string>{"key:DSN", "b"}));
  ASSERT_EQ(d.count, 2u);
  EXPECT_EQ(keyAt(d, 1), "Driver");
  EXPECT_EQ(nameAt(d, 1), "c");
  ZuSubString drv = view("Driver");
  EXPECT_EQ(d.getIndexForKey(drv), 1u);

  released.clear();
  d.deleteKeyAndData();
  EXPECT_EQ(d.count, 0u);
  // Last entry first.
  EXPECT_EQ(released, (std::vector<std::string>{"key:Driver", "c", "key:UID", "a"}));
}

// With ignoreCase off, the case must match exactly. The length counts in both modes, so neither
// "DS" nor "DSNX" finds "DSN".
TEST_F(SeqDictTest, CaseRules) {
  struct Case {
    const char* stored;
    const char* looked;
    uint32_t ignoreCase;
    bool found;
  } cases[] = {
      {"DSN", "dsn", 1, true},  {"DSN", "dsn", 0, false},       {"DSN", "DSN", 0, true},
      {"Driver", "DRIVER", 0, false}, {"Driver", "DRIVER", 1, true}, {"DSN", "DSNX", 1, false},
      {"DSN", "DS", 1, false},  {"", "", 0, true},
  };
  Value v("v");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " / " + c.looked + (c.ignoreCase ? " ci" : ""));
    ZuSeqDictionary d;
    d.ignoreCase = c.ignoreCase;
    ZuSubString stored = view(c.stored), looked = view(c.looked);
    ASSERT_EQ(d.addAssoc(&stored, &v), 0);
    // The dictionary holds one entry, so index 1 means not found.
    EXPECT_EQ(d.getIndexForKey(&looked), c.found ? 0u : 1u);
    EXPECT_EQ(d.doesExist(&looked) != 0, c.found);
    EXPECT_EQ(d.getPtrForKey(&looked), c.found ? &v : nullptr);
  }
  // The stack value v was stored in a dictionary for each case, and none of them deleted it.
  EXPECT_TRUE(released.empty());
}

// Integer and substring entries share a dictionary but never answer for
// each other, not even key 0 against an empty text whose hash is 0.
TEST_F(SeqDictTest, IntegerAndSubstringEntriesStayApart) {
  ZuSeqDictionary d;
  d.ignoreCase = 1;
  ZuSubString empty = view(""), name = view("A");
  Value v("v");
  ASSERT_EQ(d.addAssoc(&empty, &v), 0);
  ASSERT_EQ(d.addAssoc(&name, &v), 0);
  // With two entries stored, 2 means that integer key 0 did not match the empty text.
  EXPECT_EQ(d.getIndexForKey(zero), 2u);
  EXPECT_EQ(d.doesExist(zero), 0);
  // An absent key gives 0, the same as a stored 0. Only doesExist or the index tells them apart.
  EXPECT_EQ(d.getIntForKey(zero), 0u);
  EXPECT_EQ(d.getPtrForKey(zero), nullptr);

  ASSERT_EQ(d.addAssoc(zero, uint32_t(77)), 0);
  ASSERT_EQ(d.addAssoc(uint32_t(65), &v), 0);
  EXPECT_EQ(d.getIndexForKey(zero), 2u);
  EXPECT_EQ(d.getIntForKey(zero), 77u);
  EXPECT_EQ(d.getIndexForKey(uint32_t(65)), 3u);
  EXPECT_EQ(d.getPtrForKey(uint32_t(65)), &v);
  EXPECT_EQ(d.getIntKeyAtIndex(3), 65u);
  // An integer entry has no substring key to return.
  EXPECT_EQ(d.getSubKeyAtIndex(3), nullptr);
  // The substring "A" (hash 65) is still found only at its own entry.
  EXPECT_EQ(d.getIndexForKey(&name), 1u);

  d.changeData(zero, uint32_t(78));
  EXPECT_EQ(d.getIntDataAtIndex(2), 78u);
}

TEST_F(SeqDictTest, AbsentKeys) {
  ZuSeqDictionary d;
  ZuSubString missing = view("PWD");
  // In an empty dictionary the count is 0, so here index 0 means not found.
  EXPECT_EQ(d.getIndexForKey(&missing), 0u);
  ASSERT_EQ(d.addAssoc(new Key("UID"), new Value("a")), 0);
  EXPECT_EQ(d.getIndexForKey(&missing), 1u);
  EXPECT_EQ(d.getIndexForKey(static_cast<const ZuSubString*>(nullptr)), 1u);
  EXPECT_EQ(d.doesExist(&missing), 0);
  EXPECT_EQ(d.getPtrForKey(&missing), nullptr);
  EXPECT_EQ(d.getIntForKey(uint32_t(5)), 0u);
  d.changeData(missing, nullptr);  // absent: nothing happens
  // The key and value came from new, and the destructor of d would not delete them.
  d.deleteKeyAndData();
}

// addAssoc does not refuse an equal key. Lookups answer with the first entry, and the second shows
// once the first is removed.
TEST_F(SeqDictTest, DuplicateKeys) {
  ZuSeqDictionary d;
  d.ignoreCase = 1;
  ASSERT_EQ(d.addAssoc(new Key("UID"), new Value("first")), 0);
  ASSERT_EQ(d.addAssoc(new Key("uid"), new Value("second")), 0);
  ZuSubString uid = view("Uid");
  EXPECT_EQ(d.getIndexForKey(uid), 0u);
  d.deleteKeyAndDataAtIndex(0);
  EXPECT_EQ(d.getIndexForKey(uid), 0u);
  EXPECT_EQ(static_cast<Value*>(d.getPtrForKey(&uid))->name, "second");
  d.deleteKeyAndData();
}

// Replacing a value as the connection-string parser does: the old value
// is the caller's to release.
TEST_F(SeqDictTest, ChangeDataKeepsOldValue) {
  ZuSeqDictionary d;
  d.ignoreCase = 1;
  Value* old = new Value("old");
  ASSERT_EQ(d.addAssoc(new Key("PWD"), old), 0);
  ZuSubString pwd = view("pwd");
  d.changeData(pwd, new Value("new"));
  EXPECT_TRUE(released.empty());
  EXPECT_EQ(nameAt(d, 0), "new");
  d.deleteKeyAndData();
  EXPECT_EQ(released, (std::vector<std::string>{"key:PWD", "new"}));
  // changeData gave up the old value without deleting it.
  delete old;
}

// The key and values live on the stack, so a destructor that deleted them would corrupt the test.
// The list stays empty because only the dictionary's own entries go.
TEST_F(SeqDictTest, DestructorReleasesEntriesOnly) {
  Key k("DSN");
  Value v("v");
  {
    ZuSeqDictionary d;
    ASSERT_EQ(d.addAssoc(&k, &v), 0);
    ASSERT_EQ(d.addAssoc(uint32_t(1), &v), 0);
    ASSERT_EQ(d.addAssoc(uint32_t(2), uint32_t(3)), 0);
  }
  EXPECT_TRUE(released.empty());

  ZuSeqDictionary empty;
  empty.deleteKeyAndData();
  EXPECT_EQ(empty.count, 0u);
  EXPECT_TRUE(released.empty());
}

TEST_F(SeqDictTest, MemoryFailures) {
  ZuSeqDictionary d;
  Value v("v");
  ZuSubString k = view("K");

  // The entry itself cannot be allocated.
  zuAllocSeam::failAfter(0);
  EXPECT_EQ(d.addAssoc(&k, &v), 1);
  EXPECT_EQ(d.addAssoc(uint32_t(1), uint32_t(2)), 1);
  zuAllocSeam::reset();
  EXPECT_TRUE(errors().isMemoryPending());
  EXPECT_EQ(d.count, 0u);

  // The entry is made but the array cannot grow: nothing changes, and the
  // orphan entry is not leaked.
  errors().clear();
  for (uint32_t i = 0; i < 16; i++) ASSERT_EQ(d.addAssoc(i, i), 0);
  // The array must be full here, or the next add would not need to grow it.
  ASSERT_EQ(d.count, d.capacity);
  // Lets one allocation through, the entry, and fails the next, the growth of the array.
  zuAllocSeam::failAfter(1);
  EXPECT_EQ(d.addAssoc(&k, &v), 1);
  zuAllocSeam::reset();
  EXPECT_TRUE(errors().isMemoryPending());
  EXPECT_EQ(d.count, 16u);
  EXPECT_EQ(d.getIndexForKey(&k), 16u);
  for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(d.getIntKeyAtIndex(i), i);
  // The same add succeeds once memory is back, so the failed one left a usable dictionary.
  ASSERT_EQ(d.addAssoc(&k, &v), 0);
  EXPECT_EQ(d.getIndexForKey(&k), 16u);
  EXPECT_TRUE(released.empty());
}

TEST_F(SeqDictTest, WideDictionary) {
  ZuSeqDictionaryW d;
  Value* oldValue = new Value("a");
  ASSERT_EQ(d.addAssoc(new KeyW("Driver"), oldValue), 0);
  ASSERT_EQ(d.addAssoc(new KeyW("DSN"), new Value("b")), 0);
  ASSERT_EQ(d.addAssoc(zero, uint32_t(9)), 0);
  std::u16string up = u16("DRIVER"), dsn = u16("DSN");
  ZuSubStringW driverUp(W(up), 6), dsnW(W(dsn), 3);

  // Case still counts here, and with three entries index 3 means not found.
  EXPECT_EQ(d.getIndexForKey(&driverUp), 3u);
  EXPECT_EQ(d.getIndexForKey(&dsnW), 1u);
  // The switch also takes effect for entries added before it.
  d.ignoreCase = 1;
  EXPECT_EQ(d.getIndexForKey(&driverUp), 0u);
  EXPECT_EQ(narrow(d.getSubKeyAtIndex(0)->data).substr(0, 6), "Driver");
  EXPECT_EQ(d.getSubKeyAtIndex(2), nullptr);
  EXPECT_EQ(d.getIndexForKey(zero), 2u);
  EXPECT_EQ(d.getIntForKey(zero), 9u);

  // The replaced value "a" is not in the released list below, so the test deletes it at the end.
  d.changeData(driverUp, new Value("c"));
  d.deleteKeyAndDataAtIndex(0);
  EXPECT_EQ(released, (std::vector<std::string>{"keyw:Driver", "c"}));
  EXPECT_EQ(d.count, 2u);
  EXPECT_EQ(d.getIndexForKey(&dsnW), 0u);
  released.clear();
  d.deleteKeyAndData();
  EXPECT_EQ(released, (std::vector<std::string>{"keyw:DSN", "b"}));
  delete oldValue;
}

}  // namespace
