/*
 * Checks associative entries whose key is an integer, an 8-bit text or a UTF-16 text and whose
 * data is an integer or an object pointer. Entries are compared through the base class, in both
 * directions, and then hashed, because keys that match without case must land on the same hash.
 * Further tests pin down what the accessors give when an entry lacks the requested part, and who
 * releases key and data. Ownership is measured with one shared counter, raised by the destructors
 * of the helper classes and reset before a test or between its phases.
 */
#include <cstring>
#include <string>
#include <vector>

#include "zuassoc.h"
#include "zumemory.h"
#include "zutestenv.h"

namespace {

uint32_t zero = 0;  // a literal 0 would also convert to a null pointer

// Raised once per destroyed Value, Key or KeyW, so a test can tell a missing release from a double
// one.
int destroyed = 0;

class Value : public ZuObject {
 public:
  ~Value() override { destroyed++; }
};

class Key : public ZuSubString {
 public:
  // The length excludes the terminating NUL.
  Key(const char* text, ZUSIZE_T len) : ZuSubString(U(text), len) {}
  explicit Key(const char* text) : Key(text, static_cast<ZUSIZE_T>(strlen(text))) {}
  ~Key() override { destroyed++; }
};

class KeyW : public ZuSubStringW {
 public:
  // The base is bound to the characters in the body, not in the initializer list: bases are built
  // before members, so text has no storage to point at until then.
  explicit KeyW(const std::u16string& s) : text(s) { initialize(W(text), static_cast<ZUSIZE_T>(text.size())); }
  ~KeyW() override { destroyed++; }
  std::u16string text;
};

class AssocTest : public ZuTestEnv {
 protected:
  // The counter is global, so a count left by an earlier test must not leak into this one.
  void SetUp() override {
    ZuTestEnv::SetUp();
    destroyed = 0;
  }
};

// Comparisons go through the base interface, as the containers use them.
TEST_F(AssocTest, EqualityAcrossKinds) {
  ZuSubString driver(U("Driver"), 6), driverUp(U("DRIVER"), 6), drive(U("Drive"), 5);
  // nulA and nulB differ only in the third byte, after an embedded NUL, so a comparison that
  // stopped at the NUL would call them equal. empty2 points at an "x" but has length 0, so reading
  // by pointer instead of length would show up.
  ZuSubString nulA(U("a\0b"), 3), nulB(U("a\0c"), 3), empty(U(""), 0), empty2(U("x"), 0);
  std::u16string wd = u16("Driver"), wD = u16("DRIVER"), we = u"\u00e9t\u00e9", wE = u"\u00c9T\u00c9";
  ZuSubStringW wDriver(W(wd), 6), wDriverUp(W(wD), 6), wEte(W(we), 3), wEteUp(W(wE), 3), wEmpty(W(wd), 0);

  // ii5 and ip5 share key 5 but differ in class and data, so their equality rests on the key
  // alone.
  ZuIntIntKey ii5(5, 100), ii6(6, 100), ii0(0, 0);
  ZuIntPtrKey ip5(5, nullptr), ip0(0, nullptr);
  ZuSubPtrKey sDriver(&driver, nullptr), sDriverUp(&driverUp, nullptr), sDrive(&drive, nullptr);
  ZuSubPtrKey sNulA(&nulA, nullptr), sNulB(&nulB, nullptr), sEmpty(&empty, nullptr), sEmpty2(&empty2, nullptr);
  ZuSubPtrKeyW wsDriver(&wDriver, nullptr), wsDriverUp(&wDriverUp, nullptr), wsEte(&wEte, nullptr),
      wsEteUp(&wEteUp, nullptr), wsEmpty(&wEmpty, nullptr);

  // One pair of entries with the expected exact result and the expected result without case.
  // Integer keys are expected to match only in the exact comparison: 5 against 5 gives 1 and 0.
  struct Case {
    const char* name;
    ZuAssociation* a;
    ZuAssociation* b;
    int equal, equalCi;
  } cases[] = {
      {"int-int same key, other data", &ii5, &ip5, 1, 0},
      {"int keys differ", &ii5, &ii6, 0, 0},
      {"int key 0 vs empty text", &ii0, &sEmpty, 0, 0},
      {"int-ptr 0 vs empty UTF-16", &ip0, &wsEmpty, 0, 0},
      {"same case", &sDriver, &sDriver, 1, 1},
      {"case differs", &sDriver, &sDriverUp, 0, 1},
      {"prefix", &sDriver, &sDrive, 0, 0},
      {"bytes after a NUL count", &sNulA, &sNulB, 0, 0},
      {"two empty texts", &sEmpty, &sEmpty2, 1, 1},
      {"8-bit vs UTF-16, same characters", &sDriver, &wsDriver, 0, 0},
      {"UTF-16 case differs", &wsDriver, &wsDriverUp, 0, 1},
      {"UTF-16 beyond ASCII", &wsEte, &wsEteUp, 0, 1},
      {"UTF-16 empty vs text", &wsEmpty, &wsDriver, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Results are reduced to zero or non-zero before comparing, and both operand orders are tried
    // because the dispatch depends on which entry is asked.
    EXPECT_EQ(c.a->isEqual(c.b) != 0, c.equal != 0);
    EXPECT_EQ(c.b->isEqual(c.a) != 0, c.equal != 0);
    EXPECT_EQ(c.a->isEqualCi(c.b) != 0, c.equalCi != 0);
    EXPECT_EQ(c.b->isEqualCi(c.a) != 0, c.equalCi != 0);
  }
}

TEST_F(AssocTest, DirectKeyComparisons) {
  ZuSubString driver(U("Driver"), 6), driverUp(U("DRIVER"), 6);
  ZuSubPtrKey s(&driver, nullptr);
  EXPECT_EQ(s.isEqual(&driver), 1);
  EXPECT_EQ(s.isEqual(&driverUp), 0);
  EXPECT_NE(s.isEqualCi(&driverUp), 0);
  // The cast picks the text overload; a bare null would not say which kind of key is meant.
  EXPECT_EQ(s.isEqual(static_cast<const ZuSubString*>(nullptr)), 0);
  EXPECT_EQ(s.isEqual(zero), 0);

  std::u16string wd = u16("Driver");
  ZuSubStringW wDriver(W(wd), 6);
  // An 8-bit key does not match a UTF-16 key with the same six characters, with or without regard
  // to case.
  EXPECT_EQ(s.isEqual(&wDriver), 0);
  EXPECT_EQ(s.isEqualCi(&wDriver), 0);

  ZuIntIntKey ii(7, 1);
  EXPECT_EQ(ii.isEqual(uint32_t(7)), 1);
  EXPECT_EQ(ii.isEqual(uint32_t(8)), 0);
  EXPECT_EQ(ii.isEqual(&driver), 0);
}

TEST_F(AssocTest, Hashes) {
  ZuSubString driver(U("Driver"), 6), driverUp(U("DRIVER"), 6), ab(U("ab"), 2);
  // Both texts start with the same five letters apart from case, then differ in content and
  // length; the equal hashes expected below mean that neither the tail nor the length may enter.
  ZuSubString long1(U("abcdeXYZ"), 8), long2(U("ABCDEq"), 6);
  EXPECT_EQ(ZuSubPtrKey(&driver, nullptr).hash(), ZuSubPtrKey(&driverUp, nullptr).hash());
  EXPECT_EQ(ZuSubPtrKey(&long1, nullptr).hash(), ZuSubPtrKey(&long2, nullptr).hash());
  // Lower-case letters count as capitals: "ab" gives 65 + 66 = 131.
  EXPECT_EQ(ZuSubPtrKey(&ab, nullptr).hash(), uint32_t('A' + 'B'));

  // w1 and w2 agree in their first six characters apart from case, one more than in the 8-bit
  // pair, and differ after that.
  std::u16string wd = u16("Driver"), wD = u16("DRIVER"), w1 = u16("abcdefXY"), w2 = u16("ABCDEFz"), wab = u16("ab");
  ZuSubStringW wDriver(W(wd), 6), wDriverUp(W(wD), 6), wl1(W(w1), 8), wl2(W(w2), 7), wAb(W(wab), 2);
  EXPECT_EQ(ZuSubPtrKeyW(&wDriver, nullptr).hash(), ZuSubPtrKeyW(&wDriverUp, nullptr).hash());
  EXPECT_EQ(ZuSubPtrKeyW(&wl1, nullptr).hash(), ZuSubPtrKeyW(&wl2, nullptr).hash());
  // The second character is shifted by three bits: 65 + (66 << 3) = 65 + 528 = 593. The 8-bit hash
  // of the same text is 131, so the two formulas are not interchangeable.
  EXPECT_EQ(ZuSubPtrKeyW(&wAb, nullptr).hash(), uint32_t('A' + ('B' << 3)));
  // Letters outside the basic plane: keys equal without case hash alike.
  const unsigned short small[] = {'k', 0xD801, 0xDC28}, capital[] = {'K', 0xD801, 0xDC00};
  // The pairs stand for U+10428 and U+10400, so folding the two halves as separate characters
  // would miss the match.
  ZuSubStringW wSmall(small, 3), wCapital(capital, 3);
  ZuSubPtrKeyW smallKey(&wSmall, nullptr);
  EXPECT_EQ(smallKey.isEqualCi(&wCapital), 1);
  EXPECT_EQ(smallKey.hash(), ZuSubPtrKeyW(&wCapital, nullptr).hash());

  // An integer key is its own hash, up to the largest 32-bit value.
  EXPECT_EQ(ZuIntIntKey(0xFFFFFFFFu, 0).hash(), 0xFFFFFFFFu);
  EXPECT_EQ(ZuIntPtrKey(42, nullptr).hash(), 42u);
}

TEST_F(AssocTest, AccessorsAndDefaults) {
  Value v1, v2;
  ZuSubString k(U("k"), 1);
  std::u16string wk = u16("k");
  ZuSubStringW kw(W(wk), 1);

  ZuIntIntKey ii(1, 2);
  EXPECT_EQ(ii.getIntKey(), 1u);
  EXPECT_EQ(ii.getIntData(), 2u);
  EXPECT_EQ(ii.getPtrData(), nullptr);
  EXPECT_EQ(ii.getSubKey(), nullptr);
  // The argument type selects integer or pointer data, hence the explicit uint32_t.
  ii.changeData(uint32_t(9));
  ii.changeData(&v1);  // no pointer to change
  EXPECT_EQ(ii.getIntData(), 9u);
  EXPECT_EQ(ii.getPtrData(), nullptr);

  ZuIntPtrKey ip(3, &v1);
  EXPECT_EQ(ip.getIntKey(), 3u);
  EXPECT_EQ(ip.getIntData(), 0u);
  EXPECT_EQ(ip.getPtrData(), &v1);
  // An int-ptr entry is expected to keep its first pointer through both overloads, unlike the
  // text-keyed entries below, which take the new one.
  ip.changeData(&v2);
  ip.changeData(uint32_t(5));
  EXPECT_EQ(ip.getPtrData(), &v1);
  EXPECT_EQ(ip.getIntData(), 0u);

  ZuSubPtrKey s(&k, &v1);
  EXPECT_EQ(s.getSubKey(), &k);
  EXPECT_EQ(s.getSubKeyW(), nullptr);
  EXPECT_EQ(s.getIntKey(), 0u);
  s.changeData(&v2);
  s.changeData(uint32_t(5));
  EXPECT_EQ(s.getPtrData(), &v2);
  EXPECT_EQ(s.getIntData(), 0u);

  ZuSubPtrKeyW sw(&kw, &v1);
  EXPECT_EQ(sw.getSubKeyW(), &kw);
  EXPECT_EQ(sw.getSubKey(), nullptr);
  sw.changeData(&v2);
  EXPECT_EQ(sw.getPtrData(), &v2);
  // Replacing a data pointer must not destroy the object it pointed to; the locals are still alive
  // here, so the count has to be 0.
  EXPECT_EQ(destroyed, 0);
}

// Destroying an entry never releases what it points to; deleteKeyAndData
// does, once, and leaves the pointers for the owner to drop.
TEST_F(AssocTest, DeleteKeyAndData) {
  Key* key = new Key("Driver");
  Value* value = new Value;
  ZuAssociation* a = new ZuSubPtrKey(key, value);
  a->deleteKeyAndData();
  EXPECT_EQ(destroyed, 2);
  // Only the pointer values are compared. Both objects are gone by now and must not be
  // dereferenced.
  EXPECT_EQ(a->getSubKey(), key);
  EXPECT_EQ(a->getPtrData(), value);
  delete a;
  EXPECT_EQ(destroyed, 2);

  destroyed = 0;
  // Null data is skipped, so the key alone is counted.
  a = new ZuSubPtrKeyW(new KeyW(u16("x")), nullptr);
  a->deleteKeyAndData();
  delete a;
  EXPECT_EQ(destroyed, 1);

  destroyed = 0;
  // Of the three entries that follow only this one points at an object, so the total at the end is
  // 1.
  a = new ZuIntPtrKey(1, new Value);
  a->deleteKeyAndData();
  delete a;
  a = new ZuIntPtrKey(1, nullptr);
  a->deleteKeyAndData();
  delete a;
  a = new ZuIntIntKey(1, 2);
  a->deleteKeyAndData();
  delete a;
  EXPECT_EQ(destroyed, 1);

  // Without deleteKeyAndData, key and data outlive the entry.
  destroyed = 0;
  // Key and data live on the stack, so an entry that released them would free memory it does not
  // own. The count is read before they leave scope.
  Key k("a");
  Value v;
  delete new ZuSubPtrKey(&k, &v);
  EXPECT_EQ(destroyed, 0);
}

TEST_F(AssocTest, FailedAllocationYieldsNull) {
  // The next allocation fails. The new expression must then yield null and record the memory error
  // instead of throwing; the seam is reset before the checks so that it touches nothing else.
  zuAllocSeam::failAfter(0);
  ZuAssociation* a = new ZuIntIntKey(1, 2);
  zuAllocSeam::reset();
  EXPECT_EQ(a, nullptr);
  EXPECT_TRUE(errors().isMemoryPending());
}

}  // namespace
