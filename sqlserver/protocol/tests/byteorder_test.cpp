// Byte order of network values: the reverser and unit copiers at their
// edges, the per-type rules, and the readers at every alignment.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <string.h>

#include <ostream>
#include <vector>

#include "tdsbyteorder.h"

using namespace tdsw;

namespace {

using Bytes = std::vector<unsigned char>;

// Each byte differs from its neighbours, so a byte that moves or is left behind shows in the
// comparison. Values wrap past 255 through the cast.
Bytes iota(size_t n, unsigned char first = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(first + i);
  return b;
}

// The destination starts as 0xEE so that untouched bytes can be told from copied ones. The second
// call passes one buffer as both source and destination, which checks the reversal in place and
// that two reversals restore the bytes.
TEST(ByteOrderTest, ReverserCopiesThenReverses) {
  Bytes src = iota(5, 1), dst(5, 0xEE);
  intel_to_network_order(dst.data(), src.data(), 5);
  EXPECT_EQ(dst, (Bytes{5, 4, 3, 2, 1}));
  EXPECT_EQ(src, iota(5, 1));
  network_to_intel_order(dst.data(), dst.data(), 5);
  EXPECT_EQ(dst, iota(5, 1));
}

TEST(ByteOrderTest, CountsOfOneAndZero) {
  Bytes src{7, 8}, dst{0xEE, 0xEE};
  // A count of one copies the byte with nothing to reverse; the second 0xEE is a guard against
  // writing past the count.
  intel_to_network_order(dst.data(), src.data(), 1);
  EXPECT_EQ(dst, (Bytes{7, 0xEE}));
  dst = {0xEE, 0xEE};
  intel_to_network_order(dst.data(), src.data(), 0);  // not even the copy
  EXPECT_EQ(dst, (Bytes{0xEE, 0xEE}));
}

TEST(ByteOrderTest, OverlappingAreasAreCopiedBeforeTheReversal) {
  Bytes b = iota(8);
  // The copy must behave like memmove: bytes 0 to 5 land at offset 2, giving 0 1 0 1 2 3 4 5, and
  // only then are the last six reversed. A plain ascending byte loop would read bytes it had
  // already overwritten.
  intel_to_network_order(b.data() + 2, b.data(), 6);  // forward overlap
  EXPECT_EQ(b, (Bytes{0, 1, 5, 4, 3, 2, 1, 0}));
  b = iota(8);
  // Here bytes 2 to 7 move down to offset 0, giving 2 3 4 5 6 7 6 7, and the first six are
  // reversed; the last two keep their old values.
  intel_to_network_order(b.data(), b.data() + 2, 6);  // backward overlap
  EXPECT_EQ(b, (Bytes{7, 6, 5, 4, 3, 2, 6, 7}));
}

TEST(ByteOrderTest, UnitCopiers) {
  Bytes src = iota(7), dst(7, 0xEE);
  // The count is in two-byte units, not bytes: 3 units swap six bytes, and the seventh byte of the
  // destination must stay 0xEE. A negative count, tried below, leaves everything as it was.
  intel_to_network_ustring(dst.data(), src.data(), 3);
  EXPECT_EQ(dst, (Bytes{1, 0, 3, 2, 5, 4, 0xEE}));
  intel_to_network_ustring(dst.data(), dst.data(), 3);  // in place
  EXPECT_EQ(dst, (Bytes{0, 1, 2, 3, 4, 5, 0xEE}));
  intel_to_network_ustring(dst.data(), src.data(), -1);
  EXPECT_EQ(dst, (Bytes{0, 1, 2, 3, 4, 5, 0xEE}));
  // Unchanged, from and to odd addresses.
  Bytes out(8, 0xEE);
  network_to_intel_ustring(out.data() + 1, src.data() + 1, 3);
  EXPECT_EQ(out, (Bytes{0xEE, 1, 2, 3, 4, 5, 6, 0xEE}));
  network_to_intel_ustring(out.data(), src.data(), 0);
  EXPECT_EQ(out[0], 0xEE);
}

// One conversion, run on a copy of before. The buffer may be longer than length, and the extra
// bytes must come back unchanged: Money4 passes 4 of 8 bytes and keeps 4 5 6 7.
struct RuleCase {
  const char* name;
  bool toNetwork;
  int16_t type;
  int32_t length;
  Bytes before;
  Bytes after;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// a dump of the struct.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class RuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RuleTest, AppliesInPlace) {
  const RuleCase& c = GetParam();
  // The parameter is const and the converters write in place, so they work on a copy.
  Bytes v = c.before;
  int16_t rc = c.toNetwork ? ConvertIntelToNetwork(v.data(), c.type, c.length)
                           : ConvertNetworkToIntel(v.data(), c.type, c.length);
  // A type that has no rule also returns 0; for it only the unchanged bytes show that nothing was
  // done.
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(v, c.after);
}

// The rules are not symmetric: wide text and money change only towards the network, float and
// double only towards the host. Money of 8 bytes is reversed as two 4-byte halves, 0 1 2 3 4 5 6 7
// becoming 3 2 1 0 7 6 5 4, not as one number. An odd wide length is rounded down to whole units,
// so 5 bytes swap two units and the fifth stays. Case names become test names, so they must be
// unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Types, RuleTest,
    ::testing::Values(
        RuleCase{"Money8", true, -12, 8, iota(8), {3, 2, 1, 0, 7, 6, 5, 4}},
        RuleCase{"Money4", true, -12, 4, iota(8), {3, 2, 1, 0, 4, 5, 6, 7}},
        RuleCase{"WideFiveBytesSwapsTwoUnits", true, SQL_C_WCHAR, 5, iota(6), {1, 0, 3, 2, 4, 5}},
        RuleCase{"RegionalWide", true, 97, 4, iota(4), {1, 0, 3, 2}},
        RuleCase{"WideZeroLength", true, SQL_C_WCHAR, 0, iota(4), iota(4)},
        RuleCase{"TimestampStays", true, SQL_C_TIMESTAMP, 16, iota(16), iota(16)},
        RuleCase{"ServerDateTimeStays", true, -13, 8, iota(8), iota(8)},
        RuleCase{"IntervalStays", true, 20, 8, iota(8), iota(8)},
        RuleCase{"NumericStaysToNetwork", true, SQL_C_NUMERIC, 19, iota(19), iota(19)},
        RuleCase{"DoubleStaysToNetwork", true, SQL_C_DOUBLE, 8, iota(8), iota(8)},
        RuleCase{"BelowTheCodesToNetwork", true, -29, 8, iota(8), iota(8)},
        RuleCase{"AboveTheCodesToNetwork", true, 99, 8, iota(8), iota(8)},
        RuleCase{"WideStaysToHost", false, SQL_C_WCHAR, 5, iota(6), iota(6)},
        RuleCase{"Float", false, SQL_C_FLOAT, 4, iota(4), {3, 2, 1, 0}},
        RuleCase{"Double", false, SQL_C_DOUBLE, 8, iota(8), {7, 6, 5, 4, 3, 2, 1, 0}},
        RuleCase{"MoneyStaysToHost", false, -12, 8, iota(8), iota(8)},
        RuleCase{"BelowTheCodesToHost", false, -29, 8, iota(8), iota(8)},
        RuleCase{"AboveTheCodesToHost", false, 99, 4, iota(4), iota(4)}),
    [](const ::testing::TestParamInfo<RuleCase>& i) { return std::string(i.param.name); });

TEST(ByteOrderTest, NumericStructReversesOnlyItsMagnitude) {
  SQL_NUMERIC_STRUCT n;
  n.precision = 38;
  n.scale = 4;
  n.sign = 0;
  // The magnitude is filled with 0x10 to 0x1F, so after the reversal element i holds 0x1F - i,
  // while the three fields in front of it keep their values.
  for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i) n.val[i] = static_cast<SQLCHAR>(0x10 + i);
  ASSERT_EQ(ConvertNetworkToIntel(&n, SQL_C_NUMERIC, sizeof n), 0);
  EXPECT_EQ(n.precision, 38);
  EXPECT_EQ(n.scale, 4);
  EXPECT_EQ(n.sign, 0);
  for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i) EXPECT_EQ(n.val[i], 0x1F - i) << i;
}

TEST(ByteOrderTest, ReadersGiveTheSameValueAtAnyAlignment) {
  const int64_t s64 = -0x0123456789ABCDEFLL;
  const uint64_t u64 = 0xFEDCBA9876543210ULL;
  const double d = -1234.5678e-90;
  const float f = 3.25e7f;
  unsigned char area[32];
  // Offsets 0 to 7 cover every alignment of an 8-byte value; the furthest read ends at byte 15,
  // well inside the area.
  for (int offset = 0; offset < 8; ++offset) {
    SCOPED_TRACE(offset);
    memset(area, 0xA5, sizeof area);
    unsigned char* p = area + offset;
    // Least significant byte first.
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(static_cast<uint64_t>(s64) >> (8 * i));
    // The net_ readers take the least significant byte first just as the intel_ ones do, so both
    // must return the same value from the same bytes.
    EXPECT_EQ(net_slonglong_from_byte_stream(p), s64);
    EXPECT_EQ(intel_slonglong_from_byte_stream(p), s64);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(u64 >> (8 * i));
    EXPECT_EQ(intel_ulonglong_from_byte_stream(p), u64);
    uint64_t bits;
    memcpy(&bits, &d, 8);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(bits >> (8 * i));
    // Exact equality is right for the floating-point values, because the reader rebuilds the same
    // bit pattern and no arithmetic rounds it.
    EXPECT_EQ(intel_double_from_byte_stream(p), d);
    uint32_t fbits;
    memcpy(&fbits, &f, 4);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(fbits >> (8 * i));
    EXPECT_EQ(net_float_from_byte_stream(p), f);
  }
}

TEST(ByteOrderTest, SmallReaders) {
  const unsigned char b[] = {0x00, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12};
  // The bytes 34 12 read as 0x1234 with the low byte first and as 0x3412 with the high byte first.
  // The leading zero byte puts the values at offsets 1 and 3.
  EXPECT_EQ(ReadUInt16LE(b + 1), 0x1234);
  EXPECT_EQ(ReadUInt32LE(b + 3), 0x12345678u);
  EXPECT_EQ(ReadUInt16BE(b + 1), 0x3412);
  unsigned char o[2];
  WriteUInt16BE(o, 0x2000);
  EXPECT_EQ(o[0], 0x20);
  EXPECT_EQ(o[1], 0x00);
}

}  // namespace
