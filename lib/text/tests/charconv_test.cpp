/*
 * Checks CharacterConverter, which opens ICU converters by code page number or by name, keeps them
 * in caches and converts text between encodings. Lookups go first to the last converter used, then
 * to the cache, and then to ICU. Conversions turn truncation, substitution and failure into
 * diagnostics, which the tests read back through the environment's error list. UTF-8 and UTF-16LE
 * sources are handled without opening a converter. The last tests make chosen allocations fail and
 * check that the caches and the last converter keep their state.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unicode/putil.h>
#include <unicode/ucnv.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "zucharconv.h"
#include "zutestenv.h"

namespace {

// Gives each test a fresh converter, so cache counts start at zero and can be compared with exact
// numbers.
class CharConvTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    ASSERT_EQ(cc.initialize(31), 0);
  }
  std::string stateOf(ZUSIZE_T i) { return narrow(errors().errorAt(i)->state); }
  std::string textOf(ZUSIZE_T i) { return narrow(errors().errorAt(i)->getErrorTextW()); }
  // Counts converters opened by number. Those opened by name are kept apart in nameCache, so a
  // test that wants to show that nothing was opened has to look at both.
  ZUSIZE_T opened() const { return cc.codePageCache->count; }
  static std::string bytes(const unsigned char* p, ZUSIZE_T n) {
    return std::string(reinterpret_cast<const char*>(p), n);
  }

  CharacterConverter cc;
};

// ---- diagnostics -------------------------------------------------------------

TEST_F(CharConvTest, ReturnCodesBecomeDiagnostics) {
  // Codes 1 and 2 are warnings and return 0, so a caller goes on. The others above zero return 1,
  // and the unknown code 99 gets the same general diagnostic as 3 and 4.
  struct Case {
    int code;
    int result;
    const char* numbers;
    bool warning;
    const char* state;
    uint16_t stateId;
  } cases[] = {
      {0, 0, "", false, "", 0},           {1, 0, "2735", true, "01004", 4},    {2, 0, "2736", true, "01000", 2},
      {3, 1, "2737", false, "HY000", 60}, {4, 1, "2737", false, "HY000", 60},  {5, 1, "2738", false, "HY000", 60},
      {6, 1, "2739", false, "HY000", 60}, {99, 1, "2737", false, "HY000", 60},
  };
  for (const Case& c : cases) {
    errors().clear();
    EXPECT_EQ(checkUxreturn(c.code), c.result) << c.code;
    ASSERT_EQ(errorNumbers(), c.numbers) << c.code;
    // Code 0 leaves the error list empty, so there is no first entry to inspect.
    if (!*c.numbers) continue;
    EXPECT_EQ(errors().errorAt(0)->isWarning(), c.warning) << c.code;
    EXPECT_EQ(stateOf(0), c.state) << c.code;
    EXPECT_EQ(errors().errorAt(0)->stateId, c.stateId) << c.code;
  }
}

// ---- handles -----------------------------------------------------------------

TEST_F(CharConvTest, LastCodePageAndCacheServeRepeats) {
  // Two kinds of repeat are covered: the second request for 2252 matches the last code page, while
  // the third comes after 106 has taken that place and has to be found in the cache. The count
  // stays at 2 because nothing is reopened.
  UConverter* first = nullptr;
  UConverter* again = nullptr;
  UConverter* other = nullptr;
  ASSERT_EQ(cc.getHandle(2252, &first), 0);
  ASSERT_EQ(cc.getHandle(2252, &again), 0);
  EXPECT_EQ(again, first);
  EXPECT_EQ(opened(), 1u);
  ASSERT_EQ(cc.getHandle(106, &other), 0);
  EXPECT_NE(other, first);
  EXPECT_EQ(cc.lastCodePage, 106);
  ASSERT_EQ(cc.getHandle(2252, &again), 0);  // from the cache, not reopened
  EXPECT_EQ(again, first);
  EXPECT_EQ(opened(), 2u);
  EXPECT_EQ(cc.lastCodePage, 2252);
  UErrorCode st = U_ZERO_ERROR;
  EXPECT_STREQ(ucnv_getName(first, &st), "ibm-5348_P100-1997");  // windows-1252
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(CharConvTest, NumberWithoutRowOpensDefaultConverter) {
  UErrorCode st = U_ZERO_ERROR;
  // A null name makes ICU open its default converter. The expected name is asked for at run time
  // because it depends on the platform and locale.
  UConverter* def = ucnv_open(nullptr, &st);
  ASSERT_TRUE(U_SUCCESS(st));
  std::string defaultName = ucnv_getName(def, &st);
  ucnv_close(def);
  for (int32_t cp : {107, 0}) {
    UConverter* c = nullptr;
    ASSERT_EQ(cc.getHandle(cp, &c), 0) << cp;
    EXPECT_EQ(ucnv_getName(c, &st), defaultName) << cp;
    // The handle is stored under the number that was asked for. So 107 and 0 make two entries,
    // although both converters have the same name.
    EXPECT_EQ(cc.codePageCache->getHandleForKey(cp), c) << cp;
  }
  EXPECT_EQ(opened(), 2u);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(CharConvTest, MissingConverterDataNamesWhatWasAsked) {
  UConverter* c = nullptr;
  EXPECT_NE(cc.getHandle(2000005039, &c), 0);  // td_ebcdic: not in the ICU data
  ASSERT_EQ(errorNumbers(), "2739");
  EXPECT_EQ(stateOf(0), "HY000");
  EXPECT_NE(textOf(0).find("2000005039"), std::string::npos) << textOf(0);
  EXPECT_EQ(opened(), 0u);
  // A failed open must not become the last code page, or the next request for that number would
  // take the shortcut and get a handle that was never opened.
  EXPECT_EQ(cc.lastCodePage, ZU_CC_NO_CODE_PAGE);

  errors().clear();
  EXPECT_NE(cc.getHandle("cp835", 5, &c), 0);
  ASSERT_EQ(errorNumbers(), "2739");
  EXPECT_NE(textOf(0).find("cp835"), std::string::npos) << textOf(0);
  EXPECT_EQ(cc.nameCache->count, 0u);

  errors().clear();
  // This member returns a size and not a status, so failure shows as 0 together with the
  // diagnostic.
  EXPECT_EQ(cc.uxMaxCharSize(2000005039), 0);
  EXPECT_EQ(errorNumbers(), "2739");
}

TEST_F(CharConvTest, NamesMatchByLengthAndBytes) {
  UConverter* utf8 = nullptr;
  UConverter* c = nullptr;
  // The name need not be terminated at its length.
  ASSERT_EQ(cc.getHandle("UTF8junk", 4, &utf8), 0);
  EXPECT_EQ(ucnv_getType(utf8), UCNV_UTF8);
  ASSERT_EQ(cc.getHandle("UTF8", 4, &c), 0);
  EXPECT_EQ(c, utf8);
  ASSERT_EQ(cc.getHandle("windows-1252", 12, &c), 0);
  EXPECT_NE(c, utf8);
  // The array has the same bytes at an address of its own, so a match here shows that contents are
  // compared and not pointers.
  const char probe[] = "UTF8";
  ASSERT_EQ(cc.getHandle(probe, 4, &c), 0);
  EXPECT_EQ(c, utf8);
  EXPECT_EQ(cc.nameCache->count, 2u);
  // Keeping the cache's copy matters because a caller's buffer may be gone or changed by the next
  // lookup. UTF8 was the first name stored, hence index 0.
  EXPECT_EQ(cc.lastName, cc.nameCache->names[0]);  // the cache's copy, not the caller's
  EXPECT_NE(cc.lastName, probe);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(CharConvTest, CharSizes) {
  UErrorCode st = U_ZERO_ERROR;
  UConverter* u8 = ucnv_open("UTF-8", &st);
  // The expected maximum comes from ICU itself, so the test doesn't depend on the number a given
  // ICU release reports for UTF-8.
  int32_t utf8Max = ucnv_getMaxCharSize(u8);
  ucnv_close(u8);
  EXPECT_EQ(cc.uxMinCharSize(1014), 2);
  EXPECT_EQ(cc.uxMaxCharSize(106), utf8Max);
  EXPECT_EQ(cc.uxMinCharSize(106), 1);
  EXPECT_EQ(cc.uxMaxCharSize(2252), 1);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(CharConvTest, FallbackSwitchReachesEveryConverter) {
  UConverter* before = nullptr;
  UConverter* named = nullptr;
  UConverter* after = nullptr;
  ASSERT_EQ(cc.getHandle(2252, &before), 0);
  ASSERT_EQ(cc.getHandle("UTF8", 4, &named), 0);
  EXPECT_FALSE(ucnv_usesFallback(before));
  // The switch has to reach converters that are already open in both caches. It must also be
  // remembered for later ones, which is why code page 4 is first opened after this call.
  cc.setEnableFallbackMapping(1);
  EXPECT_TRUE(ucnv_usesFallback(before));
  EXPECT_TRUE(ucnv_usesFallback(named));
  ASSERT_EQ(cc.getHandle(4, &after), 0);  // opened while the switch is on
  EXPECT_TRUE(ucnv_usesFallback(after));
  cc.setEnableFallbackMapping(0);
  EXPECT_FALSE(ucnv_usesFallback(before));
  EXPECT_FALSE(ucnv_usesFallback(named));
  EXPECT_FALSE(ucnv_usesFallback(after));
}

// ---- conversions -------------------------------------------------------------

TEST_F(CharConvTest, MembersConvert) {
  const unsigned char latin[] = {'a', 0xE9, 'b'};  // windows-1252
  const unsigned char utf8[] = {'a', 0xC3, 0xA9, 'b'};
  unsigned char out[16];
  unsigned short units[8];
  ZUSIZE_T w = 0, c = 0;

  // The filler 0xEE makes a missing terminator visible: the comparison of w + 1 bytes includes the
  // zero after the text, which w itself doesn't count.
  memset(out, 0xEE, sizeof out);
  ASSERT_EQ(cc.uxAnsiToUTF8(out, 16, latin, 3, &w, &c, 2252), 0);
  EXPECT_EQ(bytes(out, w + 1), bytes(utf8, 4) + '\0');
  EXPECT_EQ(c, 3u);
  ASSERT_EQ(cc.uxAnsiToUTF8(out, 16, latin, 3, &w, 2252), 0);
  EXPECT_EQ(bytes(out, w), bytes(utf8, 4));

  ASSERT_EQ(cc.uxUTF8ToAnsi(out, 16, utf8, 4, &w, &c, 2252), 0);
  EXPECT_EQ(bytes(out, w), bytes(latin, 3));
  EXPECT_EQ(c, 4u);
  ASSERT_EQ(cc.uxUTF8ToAnsi(out, 16, utf8, 4, &w, 2252), 0);
  EXPECT_EQ(bytes(out, w), bytes(latin, 3));

  ASSERT_EQ(cc.uxCpgToCpg(out, 16, latin, 3, &w, &c, 2252, 106), 0);
  EXPECT_EQ(bytes(out, w), bytes(utf8, 4));
  ASSERT_EQ(cc.uxCpgToCpg(out, 16, latin, 3, &w, &c, "windows-1252", "UTF-8"), 0);
  EXPECT_EQ(bytes(out, w), bytes(utf8, 4));
  ASSERT_EQ(cc.uxCpgToCpg(out, 16, latin, 3, &w, 2252, 106), 0);
  EXPECT_EQ(bytes(out, w), bytes(utf8, 4));

  ASSERT_EQ(cc.uxAnsiToUCS2(units, 8, latin, 3, &w, &c, 2252, 0), 0);
  ASSERT_EQ(w, 3u);
  EXPECT_EQ(units[1], 0xE9);
  ASSERT_EQ(cc.uxAnsiToUCS2(units, 8, latin, ZUSSIZE_T{3}, &w, 2252, 1), 0);
  ASSERT_EQ(w, 3u);
  // The last argument asks for swapped bytes, so the unit 0x00E9 arrives as 0xE900.
  EXPECT_EQ(units[1], 0xE900);  // swapped

  unsigned short text[] = {'a', 0xE9, 'b'};
  ASSERT_EQ(cc.uxUCS2ToAnsi(out, 16, text, 3, &w, &c, 2252, 0), 0);
  EXPECT_EQ(bytes(out, w), bytes(latin, 3));
  EXPECT_EQ(c, 3u);
  ASSERT_EQ(cc.uxUCS2ToAnsi(out, 16, text, ZUSSIZE_T{3}, &w, 2252, 0), 0);
  EXPECT_EQ(bytes(out, w), bytes(latin, 3));
  EXPECT_EQ(errorNumbers(), "");
  // Converters: 2252, 106 by number; UTF8, windows-1252, UTF-8 by name.
  EXPECT_EQ(opened(), 2u);
  // UTF8 and UTF-8 are separate entries because names match byte by byte. The first comes from the
  // members that convert to or from UTF-8, the second from the call above that passes names.
  EXPECT_EQ(cc.nameCache->count, 3u);
}

TEST_F(CharConvTest, Utf8SourceIsCopied) {
  struct Case {
    ZUSIZE_T length;
    ZUSIZE_T size;
    ZUSIZE_T copied;
    bool terminated;
    const char* numbers;
  } cases[] = {
      {ZU_CC_NTS, 4, 4, false, "2735"},  // 10 bytes into 4: cut, no terminator
      {10, 4, 4, false, "2735"},
      {4, 4, 4, false, ""},  // exactly full: no room for a terminator, nothing lost
      {3, 4, 3, true, ""},
      {ZU_CC_NTS, 16, 10, true, ""},
  };
  const unsigned char source[] = "0123456789";
  for (const Case& k : cases) {
    errors().clear();
    unsigned char out[20];
    memset(out, 0xEE, sizeof out);
    // Starting both counts at 99 shows that the call sets them; a zero could otherwise be left
    // over from the initial value.
    ZUSIZE_T w = 99, c = 99;
    EXPECT_EQ(cc.uxAnsiToUTF8(out, k.size, source, k.length, &w, &c, 106), 0) << k.length << "/" << k.size;
    EXPECT_EQ(w, k.copied);
    EXPECT_EQ(c, k.copied);
    EXPECT_EQ(bytes(out, k.copied), bytes(source, k.copied));
    // The terminator is written just when room is left: 3 bytes into 4 leave space for it, while 4
    // into 4 leave the filler behind the buffer untouched.
    EXPECT_EQ(out[k.copied], k.terminated ? 0 : 0xEE) << k.length << "/" << k.size;
    EXPECT_EQ(errorNumbers(), k.numbers) << k.length << "/" << k.size;
    if (*k.numbers) {
      EXPECT_EQ(stateOf(0), "01004");
      EXPECT_EQ(errors().errorAt(0)->stateId, 4);
    }
  }
  EXPECT_EQ(opened(), 0u);  // no converter for a copy
  EXPECT_EQ(cc.nameCache->count, 0u);
}

TEST_F(CharConvTest, Utf16LESourceCountsBytes) {
  // "a", e-acute, euro: 1 + 2 + 3 UTF-8 bytes.
  const unsigned char le[] = {'a', 0, 0xE9, 0, 0xAC, 0x20};
  // The written count is the length the whole result needs, not what was stored. With size 4, "a"
  // and e-acute take 3 bytes and the euro needs 3 more, so 6 is reported as written and 4 source
  // bytes, two units, as consumed. Unlike the plain UTF-8 copy, a result that fills the buffer
  // exactly is reported as truncated, since its terminator has no room.
  struct Case {
    bool odd;  // source at an odd address
    ZUSIZE_T length;
    ZUSIZE_T size;
    bool withConsumed;
    std::string out;
    ZUSIZE_T written;
    ZUSIZE_T consumed;
    const char* numbers;
  } cases[] = {
      {false, 6, 16, true, std::string("a\xC3\xA9\xE2\x82\xAC") + '\0', 6, 6, ""},
      {false, 7, 16, true, "a\xC3\xA9\xE2\x82\xAC", 6, 6, ""},  // an odd byte count rounds down
      {false, 6, 4, true, "a\xC3\xA9", 6, 4, "2735"},           // the euro does not fit
      {true, 6, 4, true, "a\xC3\xA9", 6, 4, "2735"},
      {false, 6, 6, true, "a\xC3\xA9\xE2\x82\xAC", 6, 6, "2735"},  // exactly full
      {false, 6, 4, false, "a\xC3\xA9", 6, 0, "2735"},
  };
  for (const Case& k : cases) {
    errors().clear();
    unsigned char raw[16];
    unsigned char* src = raw + (k.odd ? 1 : 0);
    memcpy(src, le, sizeof le);
    src[6] = 0x55;  // the seventh byte of the odd-count case
    unsigned char out[20];
    memset(out, 0xEE, sizeof out);
    ZUSIZE_T w = 99, c = 0;
    // In the last case no consumed pointer is passed, so c keeps its initial 0.
    EXPECT_EQ(cc.uxAnsiToUTF8(out, k.size, src, k.length, &w, k.withConsumed ? &c : nullptr, 1014), 0);
    EXPECT_EQ(bytes(out, static_cast<ZUSIZE_T>(k.out.size())), k.out) << k.size;
    EXPECT_EQ(w, k.written) << k.size;
    EXPECT_EQ(c, k.consumed) << k.size;
    EXPECT_EQ(errorNumbers(), k.numbers) << k.size;
  }
  EXPECT_EQ(opened(), 0u);
}

TEST_F(CharConvTest, UnrepresentableCharacterByMode) {
  // The euro sign is not in ISO-8859-1 (code page 4).
  struct Case {
    int32_t mode;
    int result;
    const char* numbers;
  } cases[] = {{0, 0, ""}, {1, 1, "2737"}, {2, 0, "2736"}};
  // Mode 0 substitutes silently, mode 1 turns the character into an error and mode 2 substitutes
  // with a warning. Both overloads, with and without a consumed count, must behave alike.
  for (const Case& k : cases) {
    for (int bulk = 0; bulk < 2; bulk++) {
      errors().clear();
      cc.substitution.mode = k.mode;
      unsigned short text[] = {'a', 0x20AC, 'b'};
      unsigned char out[8];
      memset(out, 0xEE, sizeof out);
      ZUSIZE_T w = 0, c = 0;
      int r =
          bulk ? cc.uxUCS2ToAnsi(out, 8, text, 3, &w, &c, 4, 0) : cc.uxUCS2ToAnsi(out, 8, text, ZUSSIZE_T{3}, &w, 4, 0);
      EXPECT_EQ(r, k.result) << "mode " << k.mode << " bulk " << bulk;
      ASSERT_EQ(errorNumbers(), k.numbers) << "mode " << k.mode << " bulk " << bulk;
      if (k.mode == 2) {
        EXPECT_EQ(stateOf(0), "01000");
      }
      if (k.mode == 1) {
        EXPECT_EQ(stateOf(0), "HY000");
      } else {
        // The literal is split because a hexadecimal escape takes in as many hex digits as follow:
        // "\x1Ab" would be read as one escape with the value 0x1AB.
        EXPECT_EQ(bytes(out, w),
                  "a\x1A"
                  "b");  // ISO-8859-1's substitution byte
      }
      // The flag must be down again after the call, or the next conversion would report a
      // substitution that belonged to this one.
      EXPECT_EQ(cc.substitution.seen, 0);
    }
  }
}

TEST_F(CharConvTest, TruncationAndSubstitutionAreBothReported) {
  cc.substitution.mode = 2;
  const unsigned char source[] = {0x80, 'a', 'b', 'c'};  // windows-1252 euro, not in ISO-8859-1
  // The euro becomes 0x1A and "a" fills the second byte, so "b" and "c" are cut. One call thus
  // yields both warnings, truncation first, and still returns 0. The three shapes are by number,
  // by name, and by number without a consumed count.
  for (int shape = 0; shape < 3; shape++) {
    errors().clear();
    unsigned char out[8];
    ZUSIZE_T w = 0, c = 0;
    int r = shape == 0   ? cc.uxCpgToCpg(out, 2, source, 4, &w, &c, 2252, 4)
            : shape == 1 ? cc.uxCpgToCpg(out, 2, source, 4, &w, &c, "windows-1252", "ISO-8859-1")
                         : cc.uxCpgToCpg(out, 2, source, 4, &w, 2252, 4);
    EXPECT_EQ(r, 0) << shape;
    EXPECT_EQ(errorNumbers(), "2735,2736") << shape;
    EXPECT_EQ(out[0], 0x1A) << shape;
    EXPECT_EQ(cc.substitution.seen, 0);
  }
}

TEST_F(CharConvTest, PendingSubstitutionYieldsToErrorsAndToNonReaders) {
  // Plain ASCII converts without substitution, so a 2736 seen here can come just from the flag
  // that the test raises by hand.
  const unsigned char utf8[] = {'a', 'b'};
  unsigned char out[8];
  ZUSIZE_T w = 0, c = 0;
  // Raised elsewhere: a member that does not read the flag leaves it be...
  cc.substitution.seen = 1;
  EXPECT_EQ(cc.uxAnsiToUTF8(out, 8, utf8, 2, &w, &c, 2252), 0);
  EXPECT_EQ(errorNumbers(), "");
  EXPECT_EQ(cc.substitution.seen, 1);
  // ...and the next reader reports it.
  EXPECT_EQ(cc.uxUTF8ToAnsi(out, 8, utf8, 2, &w, &c, 2252), 0);
  EXPECT_EQ(errorNumbers(), "2736");
  EXPECT_EQ(cc.substitution.seen, 0);
  // A failure wins over a substitution.
  errors().clear();
  cc.substitution.seen = 1;
  EXPECT_EQ(cc.uxUTF8ToAnsi(out, 0, utf8, 2, &w, &c, 2252), 1);  // size 0: bad arguments
  EXPECT_EQ(errorNumbers(), "2737");
  EXPECT_EQ(cc.substitution.seen, 0);
}

// Points ICU at a private data directory for one test and forgets what it
// loaded from there afterwards.
class IcuDataDir {
 public:
  // The old directory is copied into a string before the new one is set, because ICU's pointer
  // refers to its own storage, which the change replaces.
  explicit IcuDataDir(const std::string& dir) : saved_(u_getDataDirectory()) { u_setDataDirectory(dir.c_str()); }
  ~IcuDataDir() {
    // Converter data loaded from the private directory stays in ICU's cache until it is flushed.
    // Without this, later tests could still open the made-up table by name.
    ucnv_flushCache();
    u_setDataDirectory(saved_.c_str());
  }

 private:
  std::string saved_;
};

TEST_F(CharConvTest, EbcdicPrivateCodePageAvoidsTheAsciiPath) {
  if (system("command -v makeconv >/dev/null 2>&1") != 0) GTEST_SKIP() << "makeconv (icu-devtools) missing";
  // A small EBCDIC table under the name of code page 2000005039.
  const std::string dir = home() + "/icu";
  // ICU looks for loose data files in a subdirectory named after its data package, so the compiled
  // table must be placed there and not directly in the directory.
  const std::string pkg = dir + "/" U_ICUDATA_NAME;
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(pkg.c_str(), 0700), 0);
  {
    // The inner block closes the stream, and so flushes the table to disk, before makeconv reads
    // it.
    std::ofstream ucm(home() + "/td_ebcdic.ucm");
    ucm << "<code_set_name> \"td_ebcdic\"\n<mb_cur_max> 1\n<mb_cur_min> 1\n<uconv_class> \"SBCS\"\n"
           "<subchar> \\x3F\nCHARMAP\n<U0000> \\x00 |0\n<U0041> \\xC1 |0\n<U0061> \\x81 |0\n"
           "<U00E9> \\x51 |0\nEND CHARMAP\n";
  }
  ASSERT_EQ(system(("makeconv -d '" + pkg + "' '" + home() + "/td_ebcdic.ucm' >/dev/null 2>&1").c_str()), 0);
  // Declared before the converter so that it is destroyed after it. The flush frees just the data
  // that no open converter uses, so the order of these two declarations matters.
  IcuDataDir data(dir);
  CharacterConverter local;
  ASSERT_EQ(local.initialize(31), 0);
  unsigned char out[8];
  memset(out, 0xEE, sizeof out);
  ZUSIZE_T w = 0, c = 0;
  const unsigned char ebcdic[] = {0xC1, 0x81, 0x51};  // "Aa" e-acute
  ASSERT_EQ(local.uxAnsiToUTF8(out, 8, ebcdic, 3, &w, &c, 2000005039), 0) << errorNumbers();
  EXPECT_EQ(bytes(out, w), "Aa\xC3\xA9");
  EXPECT_EQ(c, 3u);
  // Code page to code page: UTF-8 by number and a two-byte terminator.
  EXPECT_EQ(out[4], 0);
  EXPECT_EQ(out[5], 0);
  // The other conversions to UTF-8 leave UTF8 in the name cache. Finding 106 by number and no
  // names at all shows that this source took the code page to code page route.
  EXPECT_NE(local.codePageCache->getHandleForKey(106), nullptr);
  EXPECT_EQ(local.nameCache->count, 0u);
  EXPECT_EQ(errorNumbers(), "");
}

// ---- lead bytes --------------------------------------------------------------

TEST_F(CharConvTest, LeadByteMapIsGeneratedOnce) {
  // The flag starts at -1, a value the call doesn't produce here, so both answers 0 and 1 are
  // known to have been written.
  int flag = -1;
  ASSERT_EQ(cc.isPossibleLeadByte(2024, 0x81, &flag), 0);  // Windows-31J
  EXPECT_EQ(flag, 1);
  ASSERT_EQ(cc.isPossibleLeadByte(2024, 'A', &flag), 0);
  EXPECT_EQ(flag, 0);
  // Remembered to show later that returning to 2024 brings back the same map and not an equal one
  // generated anew.
  const unsigned char* sjis = cc.lastLeadByteMap;
  ASSERT_EQ(cc.isPossibleLeadByte(4, 0x81, &flag), 0);
  EXPECT_EQ(flag, 0);
  // Back to the first code page: from the cache, nothing allocated.
  zuAllocSeam::failAfter(0);
  ASSERT_EQ(cc.isPossibleLeadByte(2024, 0x81, &flag), 0);
  zuAllocSeam::reset();
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(cc.lastLeadByteMap, sjis);
  EXPECT_EQ(cc.leadByteCache->count, 2u);
  EXPECT_EQ(errorNumbers(), "");
}

// ---- memory failures ---------------------------------------------------------

TEST_F(CharConvTest, InitializeFailsCleanly) {
  // Each round lets n allocations through and fails the next, using a new object, so every
  // allocation in initialize fails once. The round that succeeds has passed them all and ends the
  // loop.
  for (long n = 0;; n++) {
    errors().clear();
    CharacterConverter local;
    zuAllocSeam::failAfter(n);
    int r = local.initialize(31);
    zuAllocSeam::reset();
    if (r == 0) {
      EXPECT_GT(n, 0);
      EXPECT_EQ(errorNumbers(), "");
      break;
    }
    EXPECT_EQ(r, 1);
    EXPECT_EQ(errorNumbers(), "30190*") << n;
    // Keeps the loop from running forever if initialize went on failing for another reason.
    ASSERT_LT(n, 50);
  }
}

TEST_F(CharConvTest, ConverterNotKeptIsClosed) {
  CharacterConverter small;
  // Room for one entry per cache: 2252 and UTF8 fill them, so the next converter of either kind
  // has to make its cache grow.
  ASSERT_EQ(small.initialize(1), 0);
  UConverter* c = nullptr;
  ASSERT_EQ(small.getHandle(2252, &c), 0);
  ASSERT_EQ(small.getHandle("UTF8", 4, &c), 0);
  // The second of each needs its cache to grow; the name copy comes first.
  for (long n : {0L, 1L}) {
    errors().clear();
    zuAllocSeam::failAfter(n);
    EXPECT_EQ(small.getHandle("windows-1252", 12, &c), 1) << n;
    zuAllocSeam::reset();
    EXPECT_EQ(errorNumbers(), "30190*") << n;
  }
  errors().clear();
  zuAllocSeam::failAfter(0);
  // A number needs no name copy, so here the first allocation is already the growth of the cache.
  EXPECT_EQ(small.getHandle(4, &c), 1);
  zuAllocSeam::reset();
  EXPECT_EQ(errorNumbers(), "30190*");
  // A converter that could not be stored must leave the counts alone; the entries from before the
  // failures still answer the lookups below.
  EXPECT_EQ(small.codePageCache->count, 1u);
  EXPECT_EQ(small.nameCache->count, 1u);
  // The last converters stay what they were.
  EXPECT_EQ(small.lastCodePage, 2252);
  ASSERT_EQ(small.getHandle("UTF8", 4, &c), 0);
  EXPECT_EQ(ucnv_getType(c), UCNV_UTF8);
}

TEST_F(CharConvTest, LeadByteMapMemoryFailures) {
  int flag = -1;
  // 0: the map itself; 1: the map cache's first arrays.
  for (long n : {0L, 1L}) {
    errors().clear();
    zuAllocSeam::failAfter(n);
    EXPECT_EQ(cc.isPossibleLeadByte(2024, 0x81, &flag), 1) << n;
    zuAllocSeam::reset();
    EXPECT_EQ(errorNumbers(), "30190*") << n;
    // On failure the caller's flag is left untouched and nothing enters the cache. The same
    // request then succeeds once memory is available, which shows that no half-built map stayed
    // behind.
    EXPECT_EQ(flag, -1);
    EXPECT_EQ(cc.leadByteCache->count, 0u);
  }
  errors().clear();
  ASSERT_EQ(cc.isPossibleLeadByte(2024, 0x81, &flag), 0);
  EXPECT_EQ(flag, 1);
}

}  // namespace
