/*
 * Checks the tables that tell, for each byte value of a code page, whether the byte can open a
 * multi-byte character, and the functions that count characters and whole bytes with them. The
 * fixture holds a converter pool and a map cache: getPossibleLeadByteMap borrows a converter,
 * probes it and stores the map, and the counting functions then find the map by code page. A test
 * therefore calls mapOf before it counts, unless it checks the failure or a count that needs no
 * map.
 */
#include <unicode/ucnv.h>

#include <cstring>
#include <vector>

#include "zuconvcache.h"
#include "zuleadbyte.h"
#include "zumemory.h"
#include "zutestenv.h"

namespace {

const int32_t kShiftJIS = 2024;  // Windows-31J (ibm-943)
const int32_t kEUCJP = 18;
const int32_t kLatin1 = 4;
const int32_t kUTF8 = 106;

// Maps made the way the library makes them: converters from a handle cache
// whose converters carry the library's substitution callback.
class LeadByteTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    pool_.initialize(8);
    pool_.setMode(2);
  }
  void TearDown() override {
    pool_.clearCache();
    ZuTestEnv::TearDown();
  }
  // A failure is only recorded by EXPECT and leaves the result null, so callers that index the map
  // first stop with ASSERT_NE.
  const unsigned char* mapOf(int32_t codePage) {
    const unsigned char* map = nullptr;
    EXPECT_EQ(0, getPossibleLeadByteMap(&maps_, &pool_, codePage, &map)) << errorNumbers();
    return map;
  }
  // A converter of the pool, given back at the end of the test.
  UConverter* converter(int32_t codePage) {
    // The record comes out with the converter and goes back with it in addAssoc, so both are kept
    // in taken_.
    ICUSubstitutionErrorInfo* rec = nullptr;
    UConverter* c = pool_.getHandleForKey(codePage, &rec);
    taken_.push_back({codePage, c, rec});
    return c;
  }
  void giveBack() {
    for (auto& t : taken_) pool_.addAssoc(t.cp, t.cnv, t.rec);
    taken_.clear();
  }

  ZuICUHandleCache pool_;
  ZuPCU8Cache maps_;

 private:
  struct Taken {
    int32_t cp;
    UConverter* cnv;
    ICUSubstitutionErrorInfo* rec;
  };
  std::vector<Taken> taken_;
};

}  // namespace

TEST_F(LeadByteTest, ShiftJISMapMarksLeadsOnly) {
  const unsigned char* map = mapOf(kShiftJIS);
  ASSERT_NE(nullptr, map);
  // 0x80, 0xA0 and the bytes from 0xF0 up are not checked in this test.
  for (int b = 0; b < 0x80; b++) EXPECT_EQ(0, map[b]) << b;
  // Every lead, one after the other: a failed probe must not leave its byte
  // pending for the next one.
  for (int b = 0x81; b <= 0x9F; b++) EXPECT_EQ(1, map[b]) << b;
  for (int b = 0xE0; b <= 0xEF; b++) EXPECT_EQ(1, map[b]) << b;
  for (int b = 0xA1; b <= 0xDF; b++) EXPECT_EQ(0, map[b]) << b;  // half-width katakana
  int r = -1;
  EXPECT_EQ(0, isPossibleLeadByte(&maps_, kShiftJIS, 0x81, &r));
  EXPECT_EQ(1, r);
  EXPECT_EQ(0, isPossibleLeadByte(&maps_, kShiftJIS, 'A', &r));
  EXPECT_EQ(0, r);

  const unsigned char* latin = mapOf(kLatin1);
  ASSERT_NE(nullptr, latin);
  for (int b = 0; b < 256; b++) EXPECT_EQ(0, latin[b]) << b;
}

TEST_F(LeadByteTest, MapIsCachedAndConverterGivenBack) {
  const unsigned char* first = mapOf(kShiftJIS);
  const unsigned char* second = mapOf(kShiftJIS);
  EXPECT_EQ(first, second);
  EXPECT_EQ(1u, maps_.count);
  ASSERT_EQ(1u, pool_.count);
  // One entry with one idle converter: the one borrowed for the probe came back, and the second
  // call needed no other.
  EXPECT_EQ(1u, pool_.entries[0].idleCount);
  EXPECT_EQ("", errorNumbers());
}

// The probe puts the converter's own callback back and leaves no byte pending.
TEST_F(LeadByteTest, ProbeLeavesConverterAsItWas) {
  UConverter* c = converter(kShiftJIS);
  ASSERT_NE(nullptr, c);
  unsigned char* map = nullptr;
  ASSERT_EQ(0, generateLeadByteMap(c, &map));
  // The map made here is not in maps_; the caller owns it and frees it.
  ramFree(map);
  UChar out[4];
  UChar* t = out;
  const char* src = "\x81";
  const char* s = src;
  // A lone lead byte with flush set is a truncated character. The substitution callback clears
  // that error, while ICU's stop callback would leave U_TRUNCATED_CHAR_FOUND in e.
  UErrorCode e = U_ZERO_ERROR;
  ucnv_toUnicode(c, &t, out + 4, &s, src + 1, nullptr, true, &e);
  EXPECT_EQ(U_ZERO_ERROR, e);  // substituted again, as before the probe
  ucnv_resetToUnicode(c);
  t = out;
  src = "A";
  s = src;
  ucnv_toUnicode(c, &t, out + 4, &s, src + 1, nullptr, true, &e);
  ASSERT_EQ(1, t - out);
  EXPECT_EQ('A', out[0]);
  giveBack();
}

TEST_F(LeadByteTest, MissingMapOrConverterFails) {
  // The 77s must survive: a failing call returns 1 and leaves its outputs untouched.
  ZUSIZE_T n = 77, chars = 77;
  int r = 77;
  EXPECT_EQ(1, isPossibleLeadByte(&maps_, kShiftJIS, 0x81, &r));
  EXPECT_EQ(1, getCountOfChars(&maps_, kShiftJIS, reinterpret_cast<const unsigned char*>("A"), 1, &n));
  EXPECT_EQ(1, getCountOfBytes(&maps_, kShiftJIS, reinterpret_cast<const unsigned char*>("A"), 1, &n));
  EXPECT_EQ(1, getCounts(&maps_, kShiftJIS, reinterpret_cast<const unsigned char*>("A"), 1, &n, &chars));
  EXPECT_EQ(77, r);
  EXPECT_EQ(77u, n);
  EXPECT_EQ(77u, chars);

  const unsigned char* map = nullptr;
  EXPECT_EQ(1, getPossibleLeadByteMap(&maps_, &pool_, 2000000835, &map));  // no converter data
  EXPECT_EQ(nullptr, map);
  EXPECT_EQ("2739", errorNumbers());
  EXPECT_EQ(0u, maps_.count);
}

TEST_F(LeadByteTest, OutOfMemoryGivesTheConverterBack) {
  const unsigned char* map = nullptr;
  zuAllocSeam::failAfter(0);
  int r = getPossibleLeadByteMap(&maps_, &pool_, kLatin1, &map);
  zuAllocSeam::reset();
  // The converter opened before the seam bit, or the map was refused: either
  // way a failure, nothing cached, memory error pending.
  EXPECT_EQ(1, r);
  EXPECT_EQ(nullptr, map);
  EXPECT_EQ(0u, maps_.count);
  EXPECT_TRUE(errors().isMemoryPending());

  UConverter* c = converter(kLatin1);
  ASSERT_NE(nullptr, c);
  // A marker address, never dereferenced, to show that a failed call does not write its output.
  unsigned char* fresh = reinterpret_cast<unsigned char*>(1);
  zuAllocSeam::failAfter(0);
  EXPECT_EQ(1, generateLeadByteMap(c, &fresh));
  zuAllocSeam::reset();
  EXPECT_EQ(reinterpret_cast<unsigned char*>(1), fresh);
  giveBack();
  EXPECT_GE(pool_.entries[0].idleCount, 1u);
}

TEST_F(LeadByteTest, CountsWithShiftJISMap) {
  ASSERT_NE(nullptr, mapOf(kShiftJIS));
  // whole counts the bytes of complete characters, while chars also counts a cut tail as one. For
  // 41 82, 'A' is complete and 82 lacks its second byte: whole 1, chars 2. Bytes are paired from
  // the left, so 88 9F 88 is one pair and a cut lead: whole 2, chars 2.
  struct Case {
    std::vector<unsigned char> bytes;
    ZUSIZE_T whole, chars;
  } cases[] = {
      {{}, 0, 0},
      {{0x41}, 1, 1},
      {{0x82}, 0, 1},
      {{0x41, 0x82}, 1, 2},
      {{0x82, 0xA0, 0x41}, 3, 2},
      {{0x88, 0x9F}, 2, 1},              // second byte in the lead range: still whole
      {{0x88, 0x9F, 0x88}, 2, 2},
      {{0x41, 0x82, 0x82, 0x82}, 3, 3},  // 41 | 82 82 | 82
      {{0xB1, 0x82, 0xA0}, 3, 2},        // half-width katakana, then a pair
  };
  for (const Case& c : cases) {
    const unsigned char* p = c.bytes.data();
    ZUSIZE_T len = static_cast<ZUSIZE_T>(c.bytes.size());
    ZUSIZE_T whole = 99, chars = 99, n = 99;
    ASSERT_EQ(0, getCounts(&maps_, kShiftJIS, p, len, &whole, &chars));
    EXPECT_EQ(c.whole, whole) << "case " << &c - cases;
    EXPECT_EQ(c.chars, chars) << "case " << &c - cases;
    ASSERT_EQ(0, getCountOfChars(&maps_, kShiftJIS, p, len, &n));
    EXPECT_EQ(c.chars, n) << "case " << &c - cases;
    ASSERT_EQ(0, getCountOfBytes(&maps_, kShiftJIS, p, len, &n));
    EXPECT_EQ(c.whole, n) << "case " << &c - cases;
    // The overload with a converter must agree with the map alone. Each pass takes a converter and
    // holds it until giveBack.
    ASSERT_EQ(0, getCountOfBytes(&maps_, converter(kShiftJIS), kShiftJIS, p, len, &n));
    EXPECT_EQ(c.whole, n) << "case " << &c - cases;
  }
  giveBack();
}

// Characters of three bytes or more: the converter tells the cut tail.
TEST_F(LeadByteTest, CountOfBytesWithLongCharacters) {
  ASSERT_NE(nullptr, mapOf(kUTF8));
  ASSERT_NE(nullptr, mapOf(kEUCJP));
  // whole leaves out an unfinished last character: 41 C3 gives 1, and E2 82, two bytes of a
  // three-byte character, gives 0. In EUC-JP 8F opens a three-byte character, so 8F B0 gives 0 as
  // well.
  struct Case {
    int32_t cp;
    std::vector<unsigned char> bytes;
    ZUSIZE_T whole;
  } cases[] = {
      {kUTF8, {0x41, 0xC3, 0xA9}, 3},
      {kUTF8, {0x41, 0xC3}, 1},
      {kUTF8, {0xE2, 0x82}, 0},
      {kUTF8, {0xE2, 0x82, 0xAC}, 3},
      {kEUCJP, {0xB0, 0xA1}, 2},
      {kEUCJP, {0x41, 0xB0}, 1},
      {kEUCJP, {0x8F, 0xB0, 0xA1}, 3},
      {kEUCJP, {0x8F, 0xB0}, 0},
  };
  for (const Case& c : cases) {
    ZUSIZE_T n = 99;
    ASSERT_EQ(0, getCountOfBytes(&maps_, converter(c.cp), c.cp, c.bytes.data(),
                                 static_cast<ZUSIZE_T>(c.bytes.size()), &n));
    EXPECT_EQ(c.whole, n) << "case " << &c - cases;
  }
  giveBack();
  // One byte per character: the length, no map needed.
  ZuPCU8Cache empty;
  ZUSIZE_T n = 0;
  EXPECT_EQ(0, getCountOfBytes(&empty, converter(kLatin1), kLatin1, reinterpret_cast<const unsigned char*>("\xE9\xE9"),
                               2, &n));
  EXPECT_EQ(2u, n);
  giveBack();
}

TEST_F(LeadByteTest, CountOfUTF8Bytes) {
  // F0 announces four bytes but only three are there in 41 42 43 F0 9F 98, so they are left out: 6
  // - 3 = 3. Continuation bytes without a first byte are counted in full instead.
  struct Case {
    std::vector<unsigned char> bytes;
    ZUSIZE_T whole;
  } cases[] = {
      {{}, 0},
      {{0x41, 0x42, 0xC3, 0xA9, 0x43}, 5},
      {{0x41, 0x42, 0xE2, 0x82}, 2},
      {{0x41, 0x42, 0x43, 0xF0, 0x9F, 0x98}, 3},
      {{0xC3}, 0},
      {{0xE2, 0x82, 0xAC}, 3},
      {{0xF0, 0x9F, 0x98, 0x80}, 4},
      {{0x80, 0x80, 0x80, 0x80}, 4},  // no first byte within reach
      {{0x80}, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.whole, getCountOfUTF8Bytes(c.bytes.data(), static_cast<ZUSIZE_T>(c.bytes.size())))
        << "case " << &c - cases;
}
