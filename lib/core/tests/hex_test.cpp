/*
 * Checks the conversions between bytes, 16-bit units, integers and hexadecimal text. Small literal
 * inputs go through the converters, and several output buffers are filled with a marker byte
 * first, so that a write past the expected end shows. Failures are also followed through the
 * fixture's error list: a bad digit is expected to leave 2708 there, and the list keeps growing
 * until a test clears it.
 */
#include "zuhex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zutestenv.h"

namespace {
class HexTest : public ZuTestEnv {};

std::string str(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

TEST_F(HexTest, BytesToHexAlsoInPlace) {
  const unsigned char src[] = {0x00, 0xAB, 0xFF};
  unsigned char out[8];
  memset(out, 'z', sizeof out);
  EXPECT_EQ(hexify(out, src, 3), 6u);
  EXPECT_EQ(str(out, 7), "00ABFFz");
  // Source and target are the same array. A plain front-to-back loop would store the second digit
  // of 0x00 over 0xAB before reading it.
  unsigned char inPlace[6] = {0x00, 0xAB, 0xFF};
  EXPECT_EQ(hexify(inPlace, inPlace, 3), 6u);
  EXPECT_EQ(str(inPlace, 6), "00ABFF");
  unsigned char big[8] = {0x12, 0x34, 0xCD, 0xEF};
  EXPECT_EQ(hexifyHuge(big, big, 4), 8u);
  EXPECT_EQ(str(big, 8), "1234CDEF");
  EXPECT_EQ(hexify(out, src, 0), 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(HEXDIGIT), "0123456789ABCDEF");
}

TEST_F(HexTest, WideHexAlsoInPlace) {
  const unsigned char src[] = {0x0F, 0xA0};
  unsigned short w[4];
  EXPECT_EQ(wideHexify(w, src, 2), 8u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(w), 4), u"0FA0");
  // The two bytes grow to four units and fill all 8 bytes; alignas makes the array fit for access
  // as 16-bit units.
  alignas(unsigned short) unsigned char buf[8] = {0x7E, 0x01};
  unsigned short* wbuf = reinterpret_cast<unsigned short*>(buf);
  EXPECT_EQ(wideHexify(wbuf, buf, 2), 8u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wbuf), 4), u"7E01");
}

TEST_F(HexTest, ValueToHex) {
  struct {
    uint32_t value;
    uint16_t minDigits;
    const char* text;
  } cases[] = {{0x1F, 4, "001F"}, {0, 0, "0"}, {0, 3, "000"}, {0xDEADBEEF, 0, "DEADBEEF"}, {0xA, 19, "000000000000000000A"}};
  for (const auto& c : cases) {
    // The longest text has 19 digits, so 24 bytes leave room for the NUL that the string
    // comparison needs.
    unsigned char b[24];
    EXPECT_EQ(hexify(b, c.value, c.minDigits), strlen(c.text)) << c.text;
    EXPECT_STREQ(reinterpret_cast<const char*>(b), c.text);
  }
}

TEST_F(HexTest, HexToBytes) {
  unsigned char out[8];
  memset(out, 0xEE, sizeof out);
  // Five digits give three bytes: the odd last digit 3 becomes the high half of 0x30, and out[3]
  // keeps its marker.
  EXPECT_EQ(dehexify(out, U("1a2B3"), 5), 0);
  EXPECT_EQ(str(out, 4), "\x1A\x2B\x30\xEE");
  EXPECT_EQ(dehexifyHuge(out, U("fF"), 2), 0);
  EXPECT_EQ(out[0], 0xFF);
  unsigned char inPlace[] = "4142434";
  EXPECT_EQ(dehexify(inPlace, inPlace, 7), 0);
  EXPECT_EQ(str(inPlace, 4), "ABC@");
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(HexTest, NonDigitStopsAfterTheCompletedBytes) {
  unsigned char out[4];
  memset(out, 0xEE, sizeof out);
  EXPECT_EQ(dehexify(out, U("12G4"), 4), 1);
  EXPECT_EQ(out[0], 0x12);
  EXPECT_EQ(out[1], 0xEE);
  EXPECT_EQ(errorNumbers(), "2708");
  // An odd last digit is not written when an error comes first... and a
  // space is no digit.
  errors().clear();
  memset(out, 0xEE, sizeof out);
  EXPECT_EQ(dehexify(out, U("1 "), 2), 1);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(errorNumbers(), "2708");
}

TEST_F(HexTest, MarkedBytesAreDoubled) {
  unsigned char out[8];
  ZUSIZE_T n = 99;
  // The mark 0x00 is written twice wherever it occurs: 00 FF 00 becomes 00 00 FF 00 00, so n is 5.
  EXPECT_EQ(dehexify(out, U("00FF00"), 6, 0x00, &n), 0);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(str(out, 5), std::string("\0\0\xFF\0\0", 5));
  // A final half byte equal to the mark is written once.
  EXPECT_EQ(dehexify(out, U("FF0"), 3, 0x00, &n), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(str(out, 2), std::string("\xFF\0", 2));
  n = 99;
  // A bad digit leaves the count alone, so n keeps its 99.
  EXPECT_EQ(dehexify(out, U("00x0"), 4, 0x00, &n), 1);
  EXPECT_EQ(n, 99u);
  EXPECT_EQ(errorNumbers(), "2708");
}

TEST_F(HexTest, WideHexSkipsZeroUnits) {
  const unsigned short hex[] = {'4', '1', 0, '4', '2'};
  unsigned char out[4];
  EXPECT_EQ(wideDehexify(out, hex, 5), 0);
  EXPECT_EQ(str(out, 2), "AB");
  const unsigned short bad[] = {'4', 0x0661};
  EXPECT_EQ(wideDehexify(out, bad, 2), 1);
  // 0x141 | 0x20 would be 'a' + 0x100: still no digit.
  const unsigned short high[] = {0x141, '1'};
  EXPECT_EQ(wideDehexify(out, high, 2), 1);
  EXPECT_EQ(errorNumbers(), "2708,2708");
}

TEST_F(HexTest, IsHexString) {
  EXPECT_EQ(isHexString(U(""), 0), 1);
  EXPECT_EQ(isHexString(U("0x"), 2), 0);
  EXPECT_EQ(isHexString(U("09afAF"), 6), 1);
  EXPECT_EQ(isHexString(U("0g"), 2), 0);
  // With a length of 1 the g is not looked at.
  EXPECT_EQ(isHexString(U("0g"), 1), 1);
}
}  // namespace
