// The ROWID text of the fetch path and the readers under it.
#include <gtest/gtest.h>

#include <string>

#include "or8fetch.h"
#include "zucharconv.h"

namespace {

std::string rowId(const std::string& record, int* rc) {
  char out[18] = {};
  *rc = or8RowIdText(reinterpret_cast<const unsigned char*>(record.data()), static_cast<uint32_t>(record.size()), out);
  return std::string(out, 18);
}

TEST(RowIdText, ComponentsBecomeBase64Digits) {
  // Object 75000, file 4, block 13215, row 0.
  const std::string record("\x01\x00\x03\x01\x24\xF8\x01\x04\x00\x02\x33\x9F\x00", 13);
  int rc = -1;
  EXPECT_EQ(rowId(record, &rc), "AAAST4AAEAAADOfAAA");
  EXPECT_EQ(rc, 0);
}

TEST(RowIdText, MalformedAndNullRecords) {
  struct Case {
    std::string record;
    int rc;
  } cases[] = {
      {std::string("\x01\x00\x05\x01\x02\x03\x04\x05", 8), 1},  // a UB4 of five bytes
      {std::string("\x01\x00\x03\x01\x24", 5), 1},              // cut inside the object number
      {std::string("\x01\x00\x01\x01\x01\x04", 6), 1},          // ends before the block
      {std::string("\x01\x00\x00\x00\x00\x00\x00", 7), 2},      // every component 0
      {std::string("\x00\x01\x01\x01", 4), 2},                  // a zero first byte
      {std::string(), 2},
  };
  for (const Case& c : cases) {
    int rc = -1;
    rowId(c.record, &rc);
    EXPECT_EQ(rc, c.rc) << c.record.size();
  }
}

TEST(RowIdText, DigitsAreWrittenFromTheLeastSignificantEnd) {
  unsigned char out[4] = {};
  ConvertUIntegerToBase64Ascii(out, 64 * 64 + 63, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "BA/");
  // Digits beyond the value are "A"; a value above them keeps its low digits.
  ConvertUIntegerToBase64Ascii(out, 64 * 64 + 1, 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "AB");
}

TEST(Utf8Bytes, CountsWholeCharacters) {
  const unsigned char text[] = "h\xC3\xA9llo\xE2\x82\xAC";
  EXPECT_EQ(VELTR_utf8bytes(text, 9, 2), 3u);
  EXPECT_EQ(VELTR_utf8bytes(text, 9, 6), 9u);
  EXPECT_EQ(VELTR_utf8bytes(text, 9, 20), 9u);
  EXPECT_EQ(VELTR_utf8bytes(text, 9, 0), 0u);
  // A lead byte whose sequence runs past the end counts no more than there is.
  EXPECT_EQ(VELTR_utf8bytes(text + 6, 2, 1), 2u);
}

// Double-byte and four-byte sets stepped by their converter: whole
// characters only, never more than there is; a character the bytes cut off
// before the count is reached leaves the count as it was.
TEST(CharBytes, CountsWholeCharactersOfTheSet) {
  CharacterConverter cc;
  ASSERT_EQ(cc.initialize(8), 0);
  const std::string gbk = "a\xD6\xD0" "b\xCE\xC4";            // a, U+4E2D, b, U+6587 in GBK (113)
  const std::string big5 = "\xA4\xA4x\xA4\xE5";               // U+4E2D, x, U+6587 in Big5 (2026)
  const std::string gb18030 = "\x81\x30\x81\x30z";            // U+0080 as four bytes, z (114)
  struct Case {
    const std::string* text;
    uint32_t bytes;
    int32_t characters, page;
    uint32_t expected;
  } cases[] = {
      {&gbk, 6, 1, 113, 1},      {&gbk, 6, 2, 113, 3},      {&gbk, 6, 3, 113, 4},
      {&gbk, 6, 4, 113, 6},      {&gbk, 6, 9, 113, 6},      {&gbk, 6, 0, 113, 0},
      {&big5, 5, 1, 2026, 2},    {&big5, 5, 2, 2026, 3},      {&gb18030, 5, 1, 114, 4},
      {&gb18030, 3, 2, 114, 3},  // the four-byte character is cut: unchanged
  };
  for (const Case& c : cases) {
    uint32_t bytes = c.bytes;
    EXPECT_EQ(VELTR_charBytes(reinterpret_cast<const unsigned char*>(c.text->data()), &bytes, c.characters, &cc,
                              c.page), 0);
    EXPECT_EQ(bytes, c.expected) << c.page << " " << c.characters;
  }
  uint32_t bytes = 6;
  EXPECT_EQ(VELTR_charBytes(reinterpret_cast<const unsigned char*>(gbk.data()), &bytes, 2, nullptr, 113), 1);
  EXPECT_EQ(bytes, 6u);
}

}  // namespace
