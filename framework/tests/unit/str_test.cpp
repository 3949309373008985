// String arguments: input read in place, output lengths, cuts, terminators,
// NULL reporting and stepping over application arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "basestr.h"
#include "zutestenv.h"

namespace {

// Adds a compact text of the posted records to the common environment, so a test can compare
// numbers, order and count in one step.
class StrTest : public ZuTestEnv {
 protected:
  // "state/message" of each record (message 0 when none names a text).
  std::string posted() {
    std::string out;
    for (ZUSIZE_T i = 0; i < errors().getCount(); i++) {
      if (!out.empty()) out += ",";
      out += std::to_string(errors().errorAt(i)->stateId);
      // The message number is added only if it is not 0, so a plain cut reads "4" and two refused
      // lengths read "82,82".
      if (errors().errorAt(i)->number) out += "/" + std::to_string(errors().errorAt(i)->number);
    }
    return out;
  }
};

// Neither zero nor one of the letters used as values, so render can tell an untouched byte from a
// written one.
const unsigned char kPad = 0xAA;

// One output call. The length given and the length reported are in bytes for setValue and in units
// for setValueW, while bufferLength is in bytes for both.
struct OutCase {
  const char* name;
  bool wide;             // setValueW (units) instead of setValue (bytes)
  uint32_t valueLength;  // bytes, or units for setValueW
  short terminator;      // setValue's terminator size (0: none)
  SQLINTEGER bufferLength;
  bool noBuffer;
  const char* expected;  // the buffer after the call, '.' for untouched
  SQLINTEGER reported;
  const char* warnings;
};

// Renders the first n bytes: value bytes as their letter, zero as '0',
// untouched as '.'.
std::string render(const unsigned char* b, size_t n) {
  std::string s;
  // Bytes are told apart by value alone, so test values must contain neither 0 nor 0xAA.
  for (size_t i = 0; i < n; i++) s += b[i] == kPad ? '.' : b[i] == 0 ? '0' : static_cast<char>(b[i]);
  return s;
}

TEST_F(StrTest, OutputLengthsCutsAndTerminators) {
  // A cut value keeps room for its terminator. 10 bytes into 6 leave 5 letters and one zero; with
  // a two-byte terminator they leave 4 letters. With 7 bytes, 5 would remain, but half a unit is
  // not written, so it is 4 again. With 3 bytes only the terminator fits. The full length is
  // reported each time, and a cut posts 4.
  const OutCase cases[] = {
      {"fits with terminator", false, 4, 1, 6, false, "abcd0.....", 4, ""},
      {"10 bytes into 6", false, 10, 1, 6, false, "abcde0....", 10, "4"},
      {"exact fit without terminator", false, 6, 0, 6, false, "abcdef....", 6, ""},
      {"two-byte terminator cut", false, 10, 2, 6, false, "abcd00....", 10, "4"},
      {"UTF-16 cut into an odd buffer keeps whole units", false, 10, 2, 7, false, "abcd00....", 10, "4"},
      {"UTF-16 cut into 3 bytes", false, 10, 2, 3, false, "00........", 10, "4"},
      {"terminator larger than buffer", false, 10, 3, 2, false, "00........", 10, "4"},
      {"buffer length 0", false, 10, 1, 0, false, "..........", 10, "4"},
      {"buffer length 0, empty value", false, 0, 0, 0, false, "..........", 0, ""},
      {"no buffer", false, 10, 1, 6, true, "..........", 10, ""},
      {"wide fits", true, 2, 0, 6, false, "abcd00....", 2, ""},
      {"wide 4 units into 6", true, 4, 0, 6, false, "abcd00....", 4, "4"},
      {"wide into odd buffer keeps whole units", true, 4, 0, 7, false, "abcd00....", 4, "4"},
      {"wide into 1 byte", true, 4, 0, 1, false, "0.........", 4, "4"},
      {"wide into 0 bytes", true, 0, 0, 0, false, "..........", 0, "4"},
  };
  const unsigned char value[] = "abcdefghijklmnop";
  for (const OutCase& c : cases) {
    SCOPED_TRACE(c.name);
    errors().clear();
    // Larger than any bufferLength in the table, so a write past the stated length shows up as a
    // missing '.'.
    unsigned char buf[10];
    memset(buf, kPad, sizeof buf);
    // A value no case expects, so a length that is never written fails the comparison.
    SQLINTEGER len = -77;
    BaseOutString out(c.noBuffer ? nullptr : buf, c.bufferLength, &len, nullptr);
    if (c.wide) {
      std::vector<unsigned short> units;
      // Packs two letters into each unit, low byte first. On a little-endian machine the buffer
      // then reads "abcd" for two units, and both forms share one way of writing the expected
      // text.
      for (uint32_t i = 0; i < c.valueLength; i++) units.push_back(static_cast<unsigned short>(value[2 * i] | (value[2 * i + 1] << 8)));
      out.setValueW(units.data(), c.valueLength);
    } else {
      // Without a terminator the size argument is still passed as 1, and the flag before it
      // switches termination off.
      out.setValue(value, c.valueLength, c.terminator != 0, c.terminator ? c.terminator : 1);
    }
    EXPECT_EQ(c.expected, render(buf, sizeof buf));
    EXPECT_EQ(c.reported, len);
    EXPECT_EQ(c.warnings, posted());
  }
}

TEST_F(StrTest, EveryLengthTargetGetsTheFullLength) {
  unsigned char buf[4];
  SQLSMALLINT l16 = 0;
  // The cast selects the constructor for a 16-bit length target; the one below selects the 64-bit
  // target in the same way.
  BaseOutString a(buf, static_cast<SQLSMALLINT>(4), &l16);
  // Only 3 letters and the terminator fit into 4 bytes, yet the target must get 8, so the caller
  // can see how much there was.
  a.setValue("abcdefgh", 8, 1, 1);
  EXPECT_EQ(8, l16);
  SQLLEN l64 = 0;
  BaseOutString b(buf, static_cast<SQLLEN>(4), &l64, nullptr);
  b.setValue("abcdefgh", 8, 1, 1);
  EXPECT_EQ(8, l64);
  EXPECT_EQ(std::string("abc"), reinterpret_cast<char*>(buf));
  // Replaces the length of the value before it, so a NULL is not mistaken for a value of 8 bytes.
  b.setNull(1);
  EXPECT_EQ(SQL_NULL_DATA, l64);
}

TEST_F(StrTest, AHugeBufferLengthIsClampedNotCut) {
  // 2^32 + 10 cut to 32 bits would read as a 10-byte buffer.
  std::vector<unsigned char> buf(64, kPad);
  SQLLEN len = 0;
  // The stated length is far larger than the real 64 bytes. That works only because the value
  // needs just 27 bytes with its terminator and nothing beyond them is filled.
  BaseOutString out(buf.data(), static_cast<SQLLEN>(0x10000000AULL), &len, nullptr);
  out.setValue("abcdefghijklmnopqrstuvwxyz", 26, 1, 1);
  EXPECT_EQ(26, len);
  EXPECT_EQ(std::string("abcdefghijklmnopqrstuvwxyz"), reinterpret_cast<char*>(buf.data()));
  EXPECT_EQ("", errorNumbers());
  // The limit is worked out from the full 64-bit length less one byte for the terminator, giving
  // 2^32 + 9. From a cut length it would be 9.
  EXPECT_EQ(0x10000000AULL - 1, static_cast<unsigned long long>(out.getOdbcMaxLen(SQL_C_CHAR)));
}

TEST_F(StrTest, SwappedCopiesExchangeEachPairAlignedOrNot) {
  const unsigned char src[] = {1, 2, 3, 4, 5, 6, 7};
  for (int offset = 0; offset < 2; offset++) {
    SCOPED_TRACE(offset);
    // The alignment makes offset 0 an even address and offset 1 an odd one, so the swap is tried
    // on both.
    alignas(8) unsigned char buf[16];
    memset(buf, kPad, sizeof buf);
    SQLINTEGER len = 0;
    BaseOutString out(buf + offset, 10, &len, nullptr);
    out.setValue(src, 7, 0, 1, 1);
    // The pairs 1 2, 3 4 and 5 6 change places. The seventh byte has no partner and is copied as
    // it is, and the byte after it stays untouched because no terminator was asked for.
    const unsigned char want[] = {2, 1, 4, 3, 6, 5, 7, kPad};
    EXPECT_EQ(0, memcmp(buf + offset, want, sizeof want));
    EXPECT_EQ(7, len);
  }
}

TEST_F(StrTest, NullNeedsALengthTarget) {
  unsigned char buf[4];
  memset(buf, kPad, sizeof buf);
  SQLINTEGER flag = 9;
  BaseOutString none(buf, 4, nullptr, &flag);
  // Without a length target there is no place for SQL_NULL_DATA. The call fails with 33 and leaves
  // both the flag and the buffer alone.
  EXPECT_EQ(1, none.setNull(1));
  EXPECT_EQ("33", posted());
  EXPECT_EQ(9, flag);
  EXPECT_EQ("....", render(buf, 4));

  errors().clear();
  SQLINTEGER len = 0;
  BaseOutString both(buf, 4, &len, &flag);
  // The argument is the number of zero bytes to write, so a NULL also leaves an empty wide string
  // in the buffer.
  EXPECT_EQ(0, both.setNull(2));
  EXPECT_EQ(SQL_NULL_DATA, len);
  EXPECT_EQ(1, flag);
  EXPECT_EQ("00..", render(buf, 4));
  // A value clears the flag again.
  both.setValue("x", 1, 1, 1);
  EXPECT_EQ(0, flag);

  // One pointer for length and indicator: only the length is written there.
  SQLINTEGER shared = 5;
  // Writing the flag as well would leave 1 where SQL_NULL_DATA belongs, and 0 in place of the
  // length 2.
  BaseOutString one(buf, 4, &shared, &shared);
  EXPECT_EQ(0, one.setNull(1));
  EXPECT_EQ(SQL_NULL_DATA, shared);
  one.setValue("ab", 2, 1, 1);
  EXPECT_EQ(2, shared);
  SQLLEN shared64 = 5;
  // The two pointers have different types, so being the same has to be judged by address. A 32-bit
  // flag of 0 written here would wipe out the low half of the 3 on a little-endian machine.
  BaseOutString one64(buf, static_cast<SQLLEN>(4), &shared64, reinterpret_cast<SQLINTEGER*>(&shared64));
  one64.setValue("abc", 3, 1, 1);
  EXPECT_EQ(3, shared64);
  EXPECT_EQ("", errorNumbers());
}

TEST_F(StrTest, MaxLengthAndZeroTerm) {
  unsigned char buf[8];
  // The terminator's size depends on both the code page and the C type. 8 bytes hold 6 as UTF-16
  // wide data, 7 as UTF-8 and 8 as binary, which has no terminator. 7 bytes in UTF-16 leave 5,
  // rounded down to 4. A buffer too small, empty or negative gives 0, never a negative limit.
  struct {
    SQLINTEGER bufferLength;
    zuCPType cp;
    SQLSMALLINT cType;
    SQLLEN expected;
  } cases[] = {
      {8, zuCPLocale, SQL_C_CHAR, 7},   {8, zuCPUTF16, SQL_C_WCHAR, 6}, {2, zuCPUTF16, SQL_C_WCHAR, 0},
      {3, zuCPUTF16, SQL_C_WCHAR, 0},   {7, zuCPUTF16, SQL_C_WCHAR, 4}, {8, zuCPUTF8, SQL_C_WCHAR, 7},
      {8, zuCPLocale, SQL_C_BINARY, 8},
      {0, zuCPLocale, SQL_C_CHAR, 0},   {-4, zuCPLocale, SQL_C_BINARY, 0},
  };
  for (const auto& c : cases) {
    BaseOutString out(buf, c.bufferLength, nullptr, nullptr, c.cp);
    EXPECT_EQ(c.expected, out.getOdbcMaxLen(c.cType)) << c.bufferLength << " " << c.cType;
  }
  // A position too far out is pulled back until the terminator fits: 10 in 8 bytes with size 2
  // becomes 6. In 7 bytes it would be 5 and is moved down to 4, the start of a whole unit. A
  // terminator larger than the buffer is cut to it, and an empty buffer gets nothing.
  struct {
    SQLINTEGER bufferLength;
    SQLLEN at;
    short size;
    const char* expected;
  } terms[] = {
      {8, 10, 2, "......00"}, {8, 2, 1, "..0....."}, {8, 2, 3, "..000..."},
      {2, 5, 3, "00......"}, {0, 0, 1, "........"}, {7, 10, 2, "....00.."}, {3, 10, 2, "00......"},
  };
  for (const auto& t : terms) {
    memset(buf, kPad, sizeof buf);
    BaseOutString out(buf, t.bufferLength, nullptr, nullptr);
    out.zeroTerm(t.at, t.size);
    EXPECT_EQ(t.expected, render(buf, 8)) << t.bufferLength << " " << t.at << " " << t.size;
  }
}

TEST_F(StrTest, ArraysStepAndStepBackExactly) {
  unsigned char rows[200];
  SQLLEN lens[10];
  SQLINTEGER lens32[10];
  SQLINTEGER flag = 0;
  // Column-wise arrays: a row size of 0 makes each pointer step by its own element, 20 bytes for
  // the buffer and 8 for a length. Three rows on, that is 60 and 24 bytes. The flag is a single
  // variable and does not move.
  BaseOutString col(rows, static_cast<SQLLEN>(20), lens, &flag);
  col.bumpUp(0, 3);
  EXPECT_EQ(rows + 60, col.buffer);
  EXPECT_EQ(lens + 3, col.length64);  // 24 bytes on
  EXPECT_EQ(&flag, col.nullFlag);
  col.bumpBack(0, 3);
  EXPECT_EQ(rows, col.buffer);
  EXPECT_EQ(lens, col.length64);

  BaseOutString col32(rows, 20, lens32, nullptr);
  col32.bumpUp(0, 3);
  EXPECT_EQ(lens32 + 3, col32.length32);

  // Row-wise arrays: a row size of 48 moves the buffer and the lengths by the same 144 bytes for
  // three rows, whatever their element sizes are.
  BaseOutString row(rows, static_cast<SQLLEN>(20), lens, nullptr);
  row.bumpUp(48, 3);
  EXPECT_EQ(rows + 144, row.buffer);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(lens) + 144, reinterpret_cast<unsigned char*>(row.length64));
  row.bumpBack(48, 3);
  EXPECT_EQ(rows, row.buffer);
  EXPECT_EQ(lens, row.length64);

  // Missing pointers must stay null while stepping; otherwise null plus 60 would pass later null
  // checks as if it were a buffer.
  BaseOutString bare(nullptr, static_cast<SQLLEN>(20), nullptr, nullptr);
  bare.bumpUp(0, 3);
  EXPECT_EQ(nullptr, bare.buffer);
  EXPECT_EQ(nullptr, bare.length64);

  lens[2] = 77;
  EXPECT_EQ(77, col.getOdbcReturnLen(2));
  // With no length target to read, the answer is -1.
  EXPECT_EQ(-1, bare.getOdbcReturnLen(0));
  SQLSMALLINT l16[3] = {1, -5, 3};
  BaseOutString s16(rows, static_cast<SQLSMALLINT>(4), l16);
  // The 16-bit length is widened with its sign, so -5 stays -5.
  EXPECT_EQ(-5, s16.getOdbcReturnLen(1));
}

TEST_F(StrTest, InputIsReadInPlaceAndCopiedOnlyToTerminate) {
  const unsigned short text[] = {'a', 'b', 'c', 0};
  BaseInStringW nts(text, SQL_NTS);
  EXPECT_EQ(3u, nts.length);
  // The text already ends in a zero, so the caller's own pointer comes back and no copy is made.
  EXPECT_EQ(text, nts.asCStr(0));
  EXPECT_EQ(text + 1, nts.asCStr(1));

  BaseInStringW none(nullptr, 5);
  // A null text has length 0 whatever count was passed with it, here 5.
  EXPECT_EQ(0u, none.length);

  // A counted, unterminated argument on the heap, so that the sanitizer
  // sees any read past it or any free of it.
  auto* heap = new unsigned short[3]{'x', 'y', 'z'};
  {
    BaseInStringW counted(heap, 2);
    EXPECT_EQ(2u, counted.length);
    const unsigned short* c = counted.asCStr(0);
    ASSERT_NE(nullptr, c);
    // The unit after the counted two is 'z' and not a zero, so a terminated string can only be a
    // copy.
    EXPECT_NE(heap, c);
    EXPECT_EQ(std::u16string(u"xy"), std::u16string(reinterpret_cast<const char16_t*>(c)));
    // The second call returns a place in the same copy and does not make another.
    EXPECT_EQ(c + 1, counted.asCStr(1));
    // Growing the wrapper never writes into the caller's memory.
    BaseInStringW grow(heap, 3);
    // The wrapper does not own this memory, so appending is refused with 1.
    EXPECT_EQ(1, grow.concat(static_cast<unsigned short>('!')));
  }
  // Read after the wrappers are gone: it proves that they neither wrote to the caller's memory nor
  // freed it.
  EXPECT_EQ('z', heap[2]);
  delete[] heap;

  auto* bytes = new unsigned char[3]{'p', 'q', 'r'};
  {
    BaseInString counted(bytes, 2, zuCPUTF8);
    EXPECT_EQ(zuCPUTF8, counted.cpType);
    EXPECT_EQ(std::string("pq"), reinterpret_cast<const char*>(counted.asCStr(0)));
    // Never asked for a C string, so it checks that the destructor alone leaves borrowed bytes in
    // place.
    BaseInString kept(bytes, 3);
    EXPECT_EQ(3u, kept.length);
  }
  EXPECT_EQ('r', bytes[2]);
  delete[] bytes;
  BaseInString nts8(reinterpret_cast<const unsigned char*>("hello"), SQL_NTS);
  EXPECT_EQ(5u, nts8.length);
}

TEST_F(StrTest, NegativeLengthsOtherThanNtsAreRefused) {
  EXPECT_EQ(0, baseCheckInLength(0));
  EXPECT_EQ(0, baseCheckInLength(7));
  EXPECT_EQ(0, baseCheckInLength(SQL_NTS));
  EXPECT_EQ("", errorNumbers());
  EXPECT_EQ(1, baseCheckInLength(-5));
  // -1 gets no special treatment as a NULL marker here; SQL_NTS is the only negative length let
  // through.
  EXPECT_EQ(1, baseCheckInLength(-1));
  EXPECT_EQ("82,82", posted());
}

TEST_F(StrTest, StrValueTakesTheCharacterSizeOfItsText) {
  unsigned char buf[8];
  memset(buf, kPad, sizeof buf);
  SQLINTEGER len = 0;
  BaseOutString out(buf, 8, &len, nullptr, zuCPUTF16);
  // The terminator follows the code page given to the constructor, here two zero bytes for UTF-16,
  // although the text itself is read as bytes.
  out.setStrValue(reinterpret_cast<const unsigned char*>("abc"));
  EXPECT_EQ("abc00...", render(buf, 8));
  EXPECT_EQ(3, len);
  memset(buf, kPad, sizeof buf);
  BaseInString in(reinterpret_cast<const unsigned char*>("wxyz"), 3);
  // Here the size comes from the input's own code page, so one zero byte is written. The count of
  // 3 is kept as well, and the 'z' is left out.
  out.setStrValue(&in);
  EXPECT_EQ("wxy0....", render(buf, 8));
  // A null text becomes an empty string: length 0 and a terminator at the start, not
  // SQL_NULL_DATA.
  out.setStrValue(nullptr, zuCPLocale);
  EXPECT_EQ(0, len);
  EXPECT_EQ(0, buf[0]);

  // The huge form reports through every target and leaves the flag alone.
  SQLINTEGER flag = 1;
  SQLSMALLINT l16 = 0;
  BaseOutString huge(buf, 4, &len, &flag);
  // Set by hand so that two length targets are present at once; both have to get the 6.
  huge.length16 = &l16;
  huge.setValueHuge("abcdef", 6, 1, 1);
  EXPECT_EQ(6, len);
  EXPECT_EQ(6, l16);
  // Unlike setValue, which would have cleared it to 0.
  EXPECT_EQ(1, flag);
  EXPECT_EQ("abc0", render(buf, 4));
}

}  // namespace
