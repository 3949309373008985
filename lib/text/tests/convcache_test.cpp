/*
 * Tests how the caches lend, keep and close ICU converters, and how ICU's statuses become posted
 * diagnostics. ZuICUHandleCache is a pool of bounded size: getHandleForKey hands out a converter,
 * with a substitution record when the mode asks for one, and addAssoc takes both back under the
 * same code page, to keep them idle or close them. The growable caches instead hold what addAssoc
 * gives them and double when full; if growing fails, the object stays with the caller.
 */
#include "zuconvcache.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <cstring>
#include <string>

#include "zucodepage.h"
#include "zutestenv.h"

namespace {
class ConvCacheTest : public ZuTestEnv {
 protected:
  std::string stateOf(const ZuError* e) {
    unsigned short s[6];
    e->effectiveState(s);
    return narrow(s);
  }
  // Converts UTF-16 with the converter; returns ICU's status.
  UErrorCode fromUnicode(UConverter* c, const std::u16string& text, std::string* out = nullptr) {
    char buf[64];
    UErrorCode status = U_ZERO_ERROR;
    // ucnv_fromUChars resets the converter before it converts, so one call does not affect the
    // next. On failure out keeps its old value.
    int32_t n = ucnv_fromUChars(c, buf, sizeof buf, W(text), static_cast<int32_t>(text.size()), &status);
    if (out && U_SUCCESS(status)) out->assign(buf, n);
    return status;
  }
  static uint32_t idleTotal(const ZuICUHandleCache& cache) {
    uint32_t n = 0;
    // Entries from count on are not in use and are left out.
    for (uint32_t i = 0; i < cache.count; i++) n += cache.entries[i].idleCount;
    return n;
  }
};

// ---- Status mapping --------------------------------------------------------

TEST_F(ConvCacheTest, IcuStatusesMapToNumberedDiagnostics) {
  // The result is 1 for an error and 0 for a warning or for nothing posted, and it does not follow
  // ICU's own split. U_ILLEGAL_CHAR_FOUND and U_BUFFER_OVERFLOW_ERROR are failures to ICU but give
  // 0 and a warning, while U_USING_DEFAULT_WARNING, a success to ICU, gives 1 and an error.
  struct Case {
    UErrorCode status;
    int result;
    uint16_t number;  // 0: nothing posted
    bool warning;
    const char* state;
    uint16_t stateId;
  } cases[] = {
      {U_ZERO_ERROR, 0, 0, false, "", 0},
      {U_FILE_ACCESS_ERROR, 1, 2739, false, "HY000", 60},
      {U_ILLEGAL_CHAR_FOUND, 0, 2736, true, "01000", 2},
      {U_INVALID_TABLE_FORMAT, 1, 2738, false, "HY000", 60},
      {U_INVALID_TABLE_FILE, 1, 2738, false, "HY000", 60},
      {U_BUFFER_OVERFLOW_ERROR, 0, 2735, true, "01004", 4},
      {U_INVALID_CHAR_FOUND, 1, 2737, false, "HY000", 60},
      {U_MEMORY_ALLOCATION_ERROR, 1, 2737, false, "HY000", 60},
      {U_USING_DEFAULT_WARNING, 1, 2737, false, "HY000", 60},
  };
  for (const Case& c : cases) {
    errors().clear();
    EXPECT_EQ(checkICUreturn(c.status), c.result) << u_errorName(c.status);
    if (!c.number) {
      EXPECT_EQ(errorNumbers(), "") << u_errorName(c.status);
      continue;
    }
    // Has to stop the test on a mismatch, because the first error is read next.
    ASSERT_EQ(errorNumbers(), std::to_string(c.number)) << u_errorName(c.status);
    ZuError* e = errors().errorAt(0);
    EXPECT_EQ(e->isWarning(), c.warning) << u_errorName(c.status);
    EXPECT_EQ(narrow(e->state), c.state) << u_errorName(c.status);
    EXPECT_EQ(e->stateId, c.stateId) << u_errorName(c.status);
  }
}

// ---- Substitution callback -------------------------------------------------

TEST_F(ConvCacheTest, SubstitutionModes) {
  const std::u16string euro = u"a\u20ACb";  // not in ISO-8859-1
  const std::u16string lone = std::u16string(u"a") + char16_t(0xD800) + u"b";
  // Mode 0 substitutes silently, mode 1 stops the conversion with ICU's status, and mode 2
  // substitutes and sets seen. The two texts differ in kind: a character the target lacks is
  // invalid, a surrogate without its partner is illegal.
  struct Case {
    int32_t mode;
    const std::u16string* text;
    UErrorCode status;
    int seen;
    const char* posted;  // by checkICUreturn of the status
  } cases[] = {
      {0, &euro, U_ZERO_ERROR, 0, ""},          {0, &lone, U_ZERO_ERROR, 0, ""},
      {1, &euro, U_INVALID_CHAR_FOUND, 0, "2737"}, {1, &lone, U_ILLEGAL_CHAR_FOUND, 0, "2736"},
      {2, &euro, U_ZERO_ERROR, 1, ""},          {2, &lone, U_ZERO_ERROR, 1, ""},
  };
  for (const Case& c : cases) {
    errors().clear();
    // The callback writes to this record during conversion, so it has to outlive the converter,
    // which is closed before the round ends.
    ICUSubstitutionErrorInfo record = {c.mode, 0, nullptr, nullptr};
    UConverter* cnv = zuOpenCodePageConverter(4, 0, nullptr);
    ASSERT_NE(cnv, nullptr);
    ASSERT_EQ(zuSetSubstitutionCallback(cnv, &record), 0);
    EXPECT_NE(record.previousCallback, nullptr);
    std::string out;
    UErrorCode status = fromUnicode(cnv, *c.text, &out);
    EXPECT_EQ(status, c.status) << c.mode << " " << u_errorName(status);
    EXPECT_EQ(record.seen, c.seen) << c.mode;
    if (U_SUCCESS(status)) {
      // 0x1A is the substitution byte of ISO-8859-1. The literal is split because \x1Ab would be
      // read as one longer hex escape.
      EXPECT_EQ(out, "a\x1A" "b") << c.mode;
    }
    if (U_FAILURE(status)) checkICUreturn(status);
    EXPECT_EQ(errorNumbers(), c.posted) << c.mode;
    // Reset, clone and close substitute nothing.
    record.seen = 0;
    // ICU also calls the callback to announce a reset, a clone and a close. One that did not look
    // at the reason would count these as substitutions and set seen.
    ucnv_reset(cnv);
    UErrorCode cs = U_ZERO_ERROR;
    UConverter* clone = ucnv_clone(cnv, &cs);
    ASSERT_TRUE(U_SUCCESS(cs));
    ucnv_close(clone);
    ucnv_close(cnv);
    EXPECT_EQ(record.seen, 0) << c.mode;
  }
}

// ---- ZuICUHandleCache ------------------------------------------------------

TEST_F(ConvCacheTest, PoolKeepsThreeIdleAndReusesTheNewest) {
  ZuICUHandleCache cache;
  cache.initialize(8);
  ICUSubstitutionErrorInfo* r[4];
  UConverter* c[4];
  for (int i = 0; i < 4; i++) {
    c[i] = cache.getHandleForKey(4, &r[i]);
    ASSERT_NE(c[i], nullptr);
    EXPECT_EQ(r[i], nullptr);  // mode 0
  }
  // One entry serves four converters on loan at once: entries stand for code pages, and converters
  // that are out are not counted as idle.
  EXPECT_EQ(cache.count, 1u);
  EXPECT_EQ(cache.entries[0].idleCount, 0u);
  cache.addAssoc(4, c[0], r[0]);
  cache.addAssoc(4, c[1], r[1]);
  EXPECT_EQ(cache.entries[0].idleCount, 2u);
  cache.addAssoc(4, c[2], r[2]);
  cache.addAssoc(4, c[3], r[3]);  // a fourth is closed
  EXPECT_EQ(cache.entries[0].idleCount, 3u);
  ICUSubstitutionErrorInfo* rec;
  // Last in, first out: the idle ones are c[0], c[1] and c[2], so c[2] and then c[1] come back and
  // c[0] stays. c[3] has been closed and must not be used again.
  EXPECT_EQ(cache.getHandleForKey(4, &rec), c[2]);
  EXPECT_EQ(cache.getHandleForKey(4, &rec), c[1]);
  EXPECT_EQ(cache.entries[0].idleCount, 1u);
  cache.addAssoc(4, c[1], nullptr);
  cache.addAssoc(4, c[2], nullptr);
  // A converter given back mid-job comes out clean: a pending lead
  // surrogate does not reach the next taker.
  UConverter* u8 = cache.getHandleForKey(106, &rec);
  ASSERT_NE(u8, nullptr);
  char buf[8];
  char* t = buf;
  const UChar lead[] = {0xD83D};
  const UChar* s = lead;
  UErrorCode st = U_ZERO_ERROR;
  // With flush false a lone lead surrogate is no error: ICU holds it in the converter and waits
  // for its partner. Left there, it would spoil the conversion of A below.
  ucnv_fromUnicode(u8, &t, buf + sizeof buf, &s, lead + 1, nullptr, false, &st);
  cache.addAssoc(106, u8, rec);
  UConverter* again = cache.getHandleForKey(106, &rec);
  // Has to be the same converter, or the clean result below would prove nothing about the one
  // given back.
  EXPECT_EQ(again, u8);
  const UChar a[] = {'A'};
  s = a;
  t = buf;
  st = U_ZERO_ERROR;
  ucnv_fromUnicode(again, &t, buf + sizeof buf, &s, a + 1, nullptr, true, &st);
  EXPECT_EQ(st, U_ZERO_ERROR);
  EXPECT_EQ(std::string(buf, t - buf), "A");
  cache.addAssoc(106, again, rec);
  cache.clearCache();
  // clearCache closes the idle converters but keeps the entries, here those of 4 and 106.
  EXPECT_EQ(idleTotal(cache), 0u);
  EXPECT_EQ(cache.count, 2u);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(ConvCacheTest, NinthCodePageIsServedButNotKept) {
  ZuICUHandleCache cache;
  cache.initialize(8);
  // Eight code pages fill the capacity given to initialize, and giving each converter back leaves
  // one idle in each entry.
  const int32_t pages[8] = {3, 4, 5, 6, 7, 8, 106, 2252};
  for (int32_t cp : pages) {
    ICUSubstitutionErrorInfo* r;
    UConverter* c = cache.getHandleForKey(cp, &r);
    ASSERT_NE(c, nullptr) << cp;
    cache.addAssoc(cp, c, r);
  }
  EXPECT_EQ(cache.count, 8u);
  EXPECT_EQ(idleTotal(cache), 8u);
  ICUSubstitutionErrorInfo* r;
  // A full cache still serves a new code page and evicts nothing for it. The converter has to go
  // back through addAssoc all the same, since that is what closes it.
  UConverter* ninth = cache.getHandleForKey(2024, &r);
  ASSERT_NE(ninth, nullptr);
  EXPECT_EQ(cache.count, 8u);
  cache.addAssoc(2024, ninth, r);  // closed: no entry takes it
  EXPECT_EQ(idleTotal(cache), 8u);
  for (uint32_t i = 0; i < cache.count; i++) EXPECT_NE(cache.entries[i].codePage, 2024);
  // Sizes of an uncached code page come from a converter opened each time.
  for (int round = 0; round < 2; round++) {
    int32_t mx = 0, mn = 0;
    cache.getCharSizes(1017, &mx, &mn);  // UTF-32
    EXPECT_EQ(mx, 4);
    EXPECT_EQ(mn, 4);
  }
  EXPECT_EQ(cache.count, 8u);
  cache.clearCache();
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(ConvCacheTest, CharSizes) {
  ZuICUHandleCache cache;
  cache.initialize(8);
  // The cases run in order on one cache, so countAfter accumulates. 1015 and 1013 are answered
  // without an entry, and the code page whose data is missing gets 2 and 1 with no error posted.
  // 106 then takes the first entry, 2000000300 the second, and the repeated 106 adds none.
  struct Case {
    int32_t codePage;
    int32_t mx, mn;
    uint32_t countAfter;
  } cases[] = {
      {1015, 2, 2, 0}, {1013, 2, 2, 0}, {2000005039, 2, 1, 0},  // data missing: nothing cached
      {106, 3, 1, 1},  {2000000300, 2, 2, 2}, {106, 3, 1, 2},
  };
  for (const Case& c : cases) {
    int32_t mx = -1, mn = -1;
    cache.getCharSizes(c.codePage, &mx, &mn);
    EXPECT_EQ(mx, c.mx) << c.codePage;
    EXPECT_EQ(mn, c.mn) << c.codePage;
    EXPECT_EQ(cache.count, c.countAfter) << c.codePage;
  }
  // The converter opened for the sizes is the entry's first idle one.
  EXPECT_EQ(cache.entries[0].idleCount, 1u);
  UConverter* idle = cache.entries[0].idle[0];
  ICUSubstitutionErrorInfo* r;
  // The converter opened to learn the sizes is not wasted: the next taker of 106 receives it.
  EXPECT_EQ(cache.getHandleForKey(106, &r), idle);
  cache.addAssoc(106, idle, r);
  // After clearCache the sizes still come from the entry.
  cache.clearCache();
  int32_t mx = 0;
  cache.getCharSizes(2000000300, &mx, nullptr);
  EXPECT_EQ(mx, 2);
  cache.getCharSizes(2000000300, nullptr, nullptr);
  // Still zero after two size requests, so neither left a new idle converter behind. The second
  // also shows that both output pointers may be null.
  EXPECT_EQ(idleTotal(cache), 0u);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(ConvCacheTest, RecordsFollowTheMode) {
  ZuICUHandleCache cache;
  cache.initialize(8);
  ICUSubstitutionErrorInfo* r;
  UConverter* c = cache.getHandleForKey(4, &r);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(r, nullptr);
  cache.addAssoc(4, c, r);
  cache.setMode(2);  // the idle converter without a record goes
  // A converter opened in mode 0 has no record to report through, so it cannot serve mode 2 and is
  // dropped rather than handed out.
  EXPECT_EQ(idleTotal(cache), 0u);
  c = cache.getHandleForKey(4, &r);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->mode, 2);
  EXPECT_EQ(r->seen, 0);
  std::string out;
  EXPECT_EQ(fromUnicode(c, u"x\u20AC", &out), U_ZERO_ERROR);
  EXPECT_EQ(out, "x\x1A");
  EXPECT_EQ(r->seen, 1);
  ICUSubstitutionErrorInfo* first = r;
  // The record goes back together with its converter, because the two are handed out again as a
  // pair.
  cache.addAssoc(4, c, r);
  // Handed out again with the same record, seen cleared.
  EXPECT_EQ(cache.getHandleForKey(4, &r), c);
  EXPECT_EQ(r, first);
  EXPECT_EQ(r->seen, 0);
  cache.addAssoc(4, c, r);
  // Sizes asked first: the converter they open carries a record as well.
  int32_t mx;
  cache.getCharSizes(5, &mx, nullptr);
  // Were the converter from getCharSizes kept without a record, this call would return a null r
  // despite mode 2.
  UConverter* c5 = cache.getHandleForKey(5, &r);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->mode, 2);
  cache.addAssoc(5, c5, r);
  cache.setMode(1);
  // The test does not ask whether this is the earlier converter, just that it now follows mode 1:
  // the euro sign stops the conversion, where mode 2 gave 0x1A.
  c = cache.getHandleForKey(4, &r);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(fromUnicode(c, u"x\u20AC"), U_INVALID_CHAR_FOUND);
  cache.addAssoc(4, c, r);
  cache.clearCache();
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(ConvCacheTest, MissingConverterDataPostsTheCodePage) {
  ZuICUHandleCache cache;
  cache.initialize(8);
  for (int32_t cp : {2000005039, 2091}) {
    errors().clear();
    // Starts as a non-null dummy that is never dereferenced, so the null seen below must have been
    // written by the call.
    ICUSubstitutionErrorInfo* r = reinterpret_cast<ICUSubstitutionErrorInfo*>(&cache);
    EXPECT_EQ(cache.getHandleForKey(cp, &r), nullptr);
    EXPECT_EQ(r, nullptr);
    // The same number that checkICUreturn posts for U_FILE_ACCESS_ERROR, ICU's status for
    // converter data it cannot find.
    ASSERT_EQ(errorNumbers(), "2739");
    ZuError* e = errors().errorAt(0);
    std::string text = narrow(e->getErrorTextW()), number = std::to_string(cp);
    // The message has to end with the code page, so the last characters are compared, ten of them
    // for 2000005039 and four for 2091.
    EXPECT_EQ(text.substr(text.size() - number.size()), number);
    EXPECT_EQ(stateOf(e), "HY000");
    EXPECT_EQ(e->stateId, 60);
    EXPECT_FALSE(e->isWarning());
  }
  // A failed open takes no entry, so missing code pages do not use up the capacity.
  EXPECT_EQ(cache.count, 0u);
  errors().clear();
  EXPECT_EQ(zuOpenCodePageConverter(2000010029, 2, nullptr), nullptr);  // mysql_sjis
  EXPECT_EQ(errorNumbers(), "2739");
}

TEST_F(ConvCacheTest, RecordAllocationFailure) {
  ZuICUHandleCache cache;
  cache.initialize(8);
  // Mode 2 needs a record for each converter, and that is the allocation made to fail here. Mode 0
  // hands out converters without one.
  cache.setMode(2);
  ICUSubstitutionErrorInfo* r;
  zuAllocSeam::failAfter(0);
  EXPECT_EQ(cache.getHandleForKey(4, &r), nullptr);
  EXPECT_EQ(r, nullptr);
  // Sizes are answered though the converter cannot be kept.
  int32_t mx = 0, mn = 0;
  // The seam is still armed, so this converter gets no record either. It can answer the sizes, but
  // an idle converter without a record would break mode 2, so it is not kept.
  cache.getCharSizes(106, &mx, &mn);
  zuAllocSeam::reset();
  EXPECT_EQ(mx, 3);
  EXPECT_EQ(mn, 1);
  EXPECT_EQ(idleTotal(cache), 0u);
  EXPECT_EQ(errorNumbers(), "30190*");
  errors().clear();
  // The failure leaves the cache usable: the same request succeeds once memory is back.
  UConverter* c = cache.getHandleForKey(4, &r);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(r, nullptr);
  cache.addAssoc(4, c, r);
  cache.clearCache();
}

TEST_F(ConvCacheTest, CapacityZeroKeepsNothing) {
  ZuICUHandleCache cache;
  cache.initialize(0);
  ICUSubstitutionErrorInfo* r;
  // With no room for an entry the pool still hands out converters, and addAssoc has nowhere to
  // keep them.
  UConverter* c = cache.getHandleForKey(4, &r);
  ASSERT_NE(c, nullptr);
  cache.addAssoc(4, c, r);
  EXPECT_EQ(cache.count, 0u);
  int32_t mn = 0;
  cache.getCharSizes(1017, nullptr, &mn);
  EXPECT_EQ(mn, 4);
  EXPECT_EQ(cache.count, 0u);
}

// ---- Growable caches -------------------------------------------------------

TEST_F(ConvCacheTest, IntCacheGrowsAndKeepsTheFirstEntry) {
  ZuIntHandleCache cache;
  ASSERT_EQ(cache.initialize(2), 0);
  UConverter* c[3];
  // Code page 4 comes twice on purpose. The third addAssoc finds both places taken and doubles the
  // capacity to 4; the duplicate is stored, but a lookup returns the first.
  const int32_t pages[3] = {4, 106, 4};
  for (int i = 0; i < 3; i++) {
    c[i] = zuOpenCodePageConverter(pages[i], 0, nullptr);
    ASSERT_NE(c[i], nullptr);
    ASSERT_EQ(cache.addAssoc(pages[i], c[i]), 0);
  }
  EXPECT_EQ(cache.capacity, 4u);
  EXPECT_EQ(cache.getHandleForKey(4), c[0]);
  EXPECT_EQ(cache.getHandleForKey(106), c[1]);
  EXPECT_EQ(cache.getHandleForKey(5), nullptr);
  cache.setEnableFallbackMapping(1);
  // Reaches c[2] as well, which a lookup by code page cannot return.
  for (UConverter* x : c) EXPECT_TRUE(ucnv_usesFallback(x));
  cache.setEnableFallbackMapping(0);
  EXPECT_FALSE(ucnv_usesFallback(c[2]));
  // Full at 4: growing fails, the converter stays the caller's.
  UConverter* extra = zuOpenCodePageConverter(5, 0, nullptr);
  ASSERT_EQ(cache.addAssoc(5, extra), 0);
  UConverter* more = zuOpenCodePageConverter(6, 0, nullptr);
  zuAllocSeam::failAfter(0);
  EXPECT_EQ(cache.addAssoc(6, more), 1);
  zuAllocSeam::reset();
  // A failed growth must leave count, capacity and the stored entries as they were.
  EXPECT_EQ(cache.count, 4u);
  EXPECT_EQ(cache.capacity, 4u);
  EXPECT_EQ(cache.getHandleForKey(5), extra);
  EXPECT_EQ(errorNumbers(), "30190*");
  // The refused converter is the test's to close; the accepted ones are left to the cache.
  ucnv_close(more);
  // An empty cache grows on its first addAssoc.
  ZuIntHandleCache empty;
  UConverter* one = zuOpenCodePageConverter(4, 0, nullptr);
  EXPECT_EQ(empty.addAssoc(4, one), 0);
  EXPECT_EQ(empty.getHandleForKey(4), one);
}

TEST_F(ConvCacheTest, StrCacheMatchesWholeNames) {
  ZuStrHandleCache cache;
  ASSERT_EQ(cache.initialize(1), 0);
  const char* names[2] = {"UTF8", "ISO-8859-1"};
  UConverter* c[2];
  for (int i = 0; i < 2; i++) {
    UErrorCode st = U_ZERO_ERROR;
    c[i] = ucnv_open(names[i], &st);
    ASSERT_TRUE(U_SUCCESS(st));
    size_t n = strlen(names[i]);
    // The cache is given a ramMalloc copy of the name rather than the literal. The test frees such
    // a copy itself when addAssoc refuses it, as happens at the end.
    char* copy = static_cast<char*>(ramMalloc(n + 1));
    memcpy(copy, names[i], n + 1);
    ASSERT_EQ(cache.addAssoc(copy, static_cast<ZUSIZE_T>(n), c[i]), 0);
  }
  EXPECT_EQ(cache.capacity, 2u);
  char mine[] = "UTF8-extra";
  const char* name = mine;
  // The given length decides, not a terminator: 3 reads UTF, 5 reads UTF8- and 4 reads UTF8, the
  // one stored name among them. A miss leaves name alone, while a hit points it at the cache's own
  // terminated copy.
  EXPECT_EQ(cache.getHandleForKey(&name, 3), nullptr);
  EXPECT_EQ(name, mine);
  EXPECT_EQ(cache.getHandleForKey(&name, 5), nullptr);
  EXPECT_EQ(cache.getHandleForKey(&name, 4), c[0]);
  EXPECT_EQ(name, cache.names[0]);
  EXPECT_STREQ(name, "UTF8");
  const char* latin = "ISO-8859-1";
  EXPECT_EQ(cache.getHandleForKey(&latin, 10), c[1]);
  cache.setEnableFallbackMapping(1);
  EXPECT_TRUE(ucnv_usesFallback(c[1]));
  // Growing fails: name and converter stay the caller's.
  char* copy = static_cast<char*>(ramMalloc(4));
  memcpy(copy, "abc", 4);
  zuAllocSeam::failAfter(0);
  // The null converter is harmless, because growing fails before the entry would be stored.
  EXPECT_EQ(cache.addAssoc(copy, 3, nullptr), 1);
  zuAllocSeam::reset();
  ramFree(copy);
  EXPECT_EQ(cache.count, 2u);
  EXPECT_EQ(errorNumbers(), "30190*");
}

TEST_F(ConvCacheTest, LeadByteMapCacheGrowsFromSixteen) {
  ZuPCU8Cache cache;
  unsigned char* maps[17];
  // The first addAssoc makes room for 16 and the 17th doubles that to 32. Byte 0x81 of each map
  // holds its index, so key 17 must lead to a map with 16 there, which shows that the right map is
  // found after growing.
  for (int i = 0; i < 17; i++) {
    maps[i] = static_cast<unsigned char*>(ramCalloc(256, 1));
    maps[i][0x81] = static_cast<unsigned char>(i);
    ASSERT_EQ(cache.addAssoc(i + 1, maps[i]), 0);
    EXPECT_EQ(cache.capacity, i < 16 ? 16u : 32u);
  }
  EXPECT_EQ(cache.getHandleForKey(5), maps[4]);
  EXPECT_EQ(cache.getHandleForKey(17)[0x81], 16);
  EXPECT_EQ(cache.getHandleForKey(18), nullptr);
  ZuPCU8Cache small;
  ASSERT_EQ(small.initialize(1), 0);
  unsigned char* m = static_cast<unsigned char*>(ramCalloc(256, 1));
  ASSERT_EQ(small.addAssoc(7, m), 0);
  unsigned char* n = static_cast<unsigned char*>(ramCalloc(256, 1));
  // One place is taken and there is one in all, so the next addAssoc has to grow and fails. The
  // map it refuses stays with the test, which frees it, and key 7 must still be found.
  zuAllocSeam::failAfter(0);
  EXPECT_EQ(small.addAssoc(8, n), 1);
  zuAllocSeam::reset();
  ramFree(n);
  EXPECT_EQ(small.getHandleForKey(7), m);
  EXPECT_EQ(small.getHandleForKey(8), nullptr);
  EXPECT_EQ(errorNumbers(), "30190*");
}
}  // namespace
