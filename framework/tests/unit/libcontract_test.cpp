// How the framework calls the text library, pinned where its behaviour is
// easy to assume otherwise: duplicates, the brace form, the unused cursor,
// UTF-8 counting, the temporary store's window, sizes, ICU statuses.
#include <gtest/gtest.h>
#include <unicode/utypes.h>

#include <string>

#include "zuconvcache.h"
#include "zuleadbyte.h"
#include "zutestenv.h"
#include "zutmpfile.h"
#include "zuvalueparser.h"

namespace {

// Keeps the text, the view over it and the parser together as members, because the parser is built
// from the address of view_, which in turn points into text_. All three stay alive between a parse
// and the checks on it.
class LibContractTest : public ZuTestEnv {
 protected:
  // Each call overwrites the text and deletes the previous parser, so a reference from an earlier
  // call dangles. The result of initialize() goes to rc_ instead of being asserted, since some
  // tests expect it to fail.
  ZuValueParserW& parse(const char* text, uint32_t allowDuplicates) {
    text_ = u16(text);
    view_ = ZuSubStringW(reinterpret_cast<const unsigned short*>(text_.data()), static_cast<ZUSIZE_T>(text_.size()));
    parser_.reset(new ZuValueParserW(&view_, ';', nullptr, allowDuplicates));
    rc_ = parser_->initialize();
    return *parser_;
  }
  // Narrows unit by unit, so it suits ASCII only. The marker "<null>" keeps a missing value apart
  // from an empty one.
  static std::string str(const ZuSubStringW* s) {
    if (!s) return "<null>";
    std::string r;
    for (ZUSIZE_T i = 0; i < s->length; i++) r += static_cast<char>(s->data[i]);
    return r;
  }
  static const unsigned short* w(const std::u16string& s) { return reinterpret_cast<const unsigned short*>(s.c_str()); }
  std::u16string text_;
  ZuSubStringW view_;
  std::unique_ptr<ZuValueParserW> parser_;
  uint32_t rc_ = 0;
};

TEST_F(LibContractTest, RepeatedKeysFailUnlessAllowedThenTheFirstWins) {
  // "UID" and "uid" differ in case alone and still count as one key.
  parse("UID=a;PWD=x;uid=b", 0);
  EXPECT_EQ(1u, rc_);
  EXPECT_EQ("2704", errorNumbers());
  errors().clear();
  // DRIVER may repeat even where duplicates are not allowed.
  parse("DRIVER=a;DRIVER=b;UID=u", 0);
  EXPECT_EQ(0u, rc_);
  errors().clear();
  ZuValueParserW& p = parse("UID=a;PWD=x;uid=b", 1);
  EXPECT_EQ(0u, rc_);
  EXPECT_EQ("a", str(p.getAttributeValue(w(u"UID"))));
  EXPECT_EQ("", errorNumbers());
}

TEST_F(LibContractTest, ValuesThatNeedItAreBracedNotQuoted) {
  ZuValueParserW& p = parse("DSN=d", 1);
  ASSERT_EQ(0u, p.addAttribute(w(u"PWD"), w(u"a;b}c"), nullptr));
  ZuStringW out;
  ASSERT_EQ(0u, p.buildString(&out));
  // The value holds the separator, so it goes inside braces, and its own closing brace is doubled:
  // a;b}c becomes {a;b}}c}.
  EXPECT_EQ("DSN=d;PWD={a;b}}c}", str(&out));
  ZuValueParserW& q = parse("PWD={a;b}}c};UID=u", 1);
  // Reading does not undo the brace form: the caller gets the outer braces and the doubled one as
  // written.
  EXPECT_EQ("{a;b}}c}", str(q.getAttributeValue(w(u"PWD"))));
}

TEST_F(LibContractTest, UnusedAttributesStepOnFromACursor) {
  ZuValueParserW& p = parse("A=1;B=2;C=3;D=4", 1);
  // Looking B up marks it as used, so the walk below passes over it.
  p.getAttributeValue(w(u"B"));
  EXPECT_EQ("A", str(p.getUnusedAttribute()));
  EXPECT_EQ("C", str(p.getUnusedAttribute()));
  EXPECT_EQ("D", str(p.getUnusedAttribute()));
  EXPECT_EQ("<null>", str(p.getUnusedAttribute()));
  // Walking the unused attributes does not use them up: A, C and D still count after the cursor
  // has reached the end.
  EXPECT_EQ(3u, p.getUnusedCount());
}

TEST_F(LibContractTest, Utf8CountIsTheLeadingWholeCharacters) {
  // F0 opens a four-byte character of which three bytes are present, so the count stops after the
  // three ASCII bytes.
  const unsigned char cut[] = {0x41, 0x42, 0x43, 0xF0, 0x9F, 0x98};
  EXPECT_EQ(3u, getCountOfUTF8Bytes(cut, sizeof cut));
  // The result counts bytes, not characters: 1 for 'A' plus 2 for C3 A9 makes 3.
  const unsigned char whole[] = {0x41, 0xC3, 0xA9};
  EXPECT_EQ(3u, getCountOfUTF8Bytes(whole, sizeof whole));
}

TEST_F(LibContractTest, TemporaryStoreWindowFlagAndLimit) {
  useLibraryCatalogue();
  // The counts fit size / 8192 + 1 in whole numbers: 1000 gives 1, 8192 and 12288 both give 2, and
  // 65535 gives 7 + 1 = 8.
  const struct {
    unsigned short size;
    ZUSIZE_T frames;
  } windows[] = {{1000, 1}, {8192, 2}, {12288, 2}, {65535, 8}};
  for (const auto& c : windows) {
    ZuTmpFile t(c.size, 1);
    EXPECT_EQ(c.frames, t.frameCount()) << c.size;
  }
  ZuTmpFile t(8192, 0);
  const char data[] = "kept";
  ASSERT_EQ(0, t.tmpWrite(0, data, 4));
  t.tmpTruncate(1);  // a flag: keep the window, drop the contents
  EXPECT_EQ(1u, t.endOffset);
  char back[4] = {};
  // 0xFFFFFFFE + 4 does not fit in 32 bits and would wrap to 2. Write and read must both refuse,
  // each with its own 2725.
  EXPECT_EQ(1, t.tmpWrite(0xFFFFFFFEu, data, 4));
  EXPECT_EQ(1, t.tmpRead(0xFFFFFFFEu, back, 4));
  EXPECT_EQ("2725,2725", errorNumbers());
}

TEST_F(LibContractTest, CharSizesAndIcuStatuses) {
  useLibraryCatalogue();
  ZuICUHandleCache cache;
  cache.initialize(4);
  int32_t mx = 0, mn = 0;
  cache.getCharSizes(106, &mx, &mn);
  EXPECT_EQ(3, mx);
  EXPECT_EQ(1, mn);
  cache.getCharSizes(1014, &mx, nullptr);
  EXPECT_EQ(2, mx);
  // A plain structure: its owner empties it before it goes.
  cache.clearCache();
  // The return value and the severity are separate: these two ICU failures return 0 and leave
  // warnings, while the status ICU itself calls a warning returns 1 and leaves an error.
  EXPECT_EQ(0, checkICUreturn(U_BUFFER_OVERFLOW_ERROR));
  EXPECT_EQ(0, checkICUreturn(U_ILLEGAL_CHAR_FOUND));
  EXPECT_EQ(1, checkICUreturn(U_USING_DEFAULT_WARNING));
  ASSERT_EQ(3u, errors().getCount());
  EXPECT_TRUE(errors().errorAt(0)->isWarning());
  EXPECT_TRUE(errors().errorAt(1)->isWarning());
  EXPECT_FALSE(errors().errorAt(2)->isWarning());
  EXPECT_EQ(2737, errors().errorAt(2)->number);
}

}  // namespace
