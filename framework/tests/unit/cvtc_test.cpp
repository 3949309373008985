// Internal values into application buffers: big-endian text swapped or
// converted, hexadecimal and numeric text, the fixed minimum buffers,
// SQL_C_NUMERIC precision and scale, pairs nobody converts, and the column
// wrapper's numbering.
#include <cstring>
#include <string>

#include "basecvtc.h"
#include "basedesc.h"
#include "cvtfixture.h"
#include "zumemory.h"

namespace {

// Drives the conversions from internal values to application buffers and checks what they leave
// behind: return code, reported length, buffer bytes and diagnostics. The table tests go through
// convert(), which prefills its buffer and length with recognisable values, so an untouched output
// shows up in the Result. The wrapper tests instead set up descriptor records on the statement
// first, because the column and parameter forms take their types, pointers and row position from
// there. The statement and settings come from the fixture and are shared by the steps within a
// test, so a row that depends on a setting assigns it before converting.
class CvtCTest : public CvtTest {
 protected:
  struct Result {
    int rc;
    SQLLEN length;
    std::string bytes;  // the buffer as written
    std::string diags;
  };
  // Runs one conversion on a buffer of exactly bufferLength bytes, so the stated and real sizes
  // agree. Whatever the conversion leaves alone stays 'x' in the buffer and -999 in the length.
  // The diagnostics are taken last, and taking them empties the list, so a later call starts
  // without leftovers.
  Result convert(SQLSMALLINT sqlType, SQLSMALLINT cType, const std::string& value, InternalType type, long cp,
                 SQLLEN bufferLength, unsigned long size = 0, short scale = 0, BaseAXDRecord* ard = nullptr) {
    std::string buffer(static_cast<size_t>(bufferLength), 'x');
    SQLLEN length = -999;
    BaseOutString out(&buffer[0], bufferLength, &length, nullptr, zuCPUTF16);
    stmt->convertedLength = -1;
    int rc = BaseConvertInternalToC(stmt, settings, sqlType, size, scale, 0, cType, &out, value.data(),
                                    static_cast<long>(value.size()), type, cp, ard);
    return {rc, length, buffer, diags()};
  }
  // Puts a zero byte before each character, which is correct UTF-16BE for ASCII input only.
  // "12345" becomes 10 bytes. The explicit initializer list keeps the zero byte, which a C string
  // would end at.
  static std::string utf16be(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{'\0', c};
    return out;
  }
};

TEST_F(CvtCTest, BigEndianTextIsSwappedForNumbersAndConvertedForText) {
  // 150 characters: 300 bytes, past the swap buffer on the stack.
  const std::string digits = std::string(145, '0') + "12345";
  const std::string be = utf16be(digits);
  ASSERT_EQ(be.size(), 300u);
  // The 145 leading zeros make the text long without changing the number, so a value that was cut
  // or left unswapped would not come out as 12345.
  Result r = convert(SQL_VARCHAR, SQL_C_LONG, be, IT_CHAR, BASE_CP_UTF16BE, 4, 150);
  EXPECT_EQ(r.rc, 0) << r.diags;
  int32_t v = 0;
  memcpy(&v, r.bytes.data(), 4);
  EXPECT_EQ(v, 12345);

  // Text goes through the code page as it is.
  r = convert(SQL_VARCHAR, SQL_C_CHAR, be, IT_CHAR, BASE_CP_UTF16BE, 200, 150);
  EXPECT_EQ(r.rc, 0) << r.diags;
  EXPECT_EQ(r.length, 150);
  // Comparing 151 bytes covers the terminator as well, which the reported length of 150 leaves
  // out.
  EXPECT_EQ(r.bytes.substr(0, 151), digits + std::string(1, '\0'));

  // Only the long value needs the heap.
  zuAllocSeam::failAfter(0);
  r = convert(SQL_VARCHAR, SQL_C_LONG, be, IT_CHAR, BASE_CP_UTF16BE, 4, 150);
  // Must run before the reset, while allocations are still set to fail: these 10 bytes convert
  // without the heap, whereas the 300 bytes above end in the memory error "M".
  Result small = convert(SQL_VARCHAR, SQL_C_LONG, utf16be("12345"), IT_CHAR, BASE_CP_UTF16BE, 4, 5);
  zuAllocSeam::reset();
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.diags, "M");
  EXPECT_EQ(small.rc, 0) << small.diags;
}

struct TextCase {
  const char* name;
  SQLSMALLINT sqlType;
  SQLSMALLINT cType;
  std::string value;
  InternalType type;
  SQLLEN bufferLength;
  bool trim;
  int rc;
  SQLLEN length;      // -999: untouched
  std::string bytes;  // prefix of the buffer
  const char* diags;
};

// Runs the rows with size 10, scale 3, code page 0 and no ARD record. Only the prefix given in
// bytes is compared, so "xxxx" on a failing row shows that the start of the buffer was not
// written.
TEST_F(CvtCTest, TextAndFixedBuffersTable) {
  double d15 = 1.5, d2 = 2.0;
  const std::string bin("\xAB\xCD\xEF", 3);
  // Expected strings carry explicit lengths to keep their zero bytes. A cut value still reports
  // its full length: three bytes make 6 hexadecimal digits, of which a 5-byte buffer takes "ABCD"
  // and the terminator. In 12 wide bytes five digits and a terminator would fit, but that would
  // split a byte, so four digits are written. Date and time text is refused rather than cut when
  // the terminator does not fit: 19 characters need 20 bytes, or 40 wide. 258 is 0x0102, stored as
  // 02 01 00 00.
  const TextCase cases[] = {
      {"binary as hexadecimal, cut", SQL_VARBINARY, SQL_C_CHAR, bin, IT_BINARY, 5, false, 0, 6,
       std::string("ABCD\0", 5), "W4"},
      {"binary as hexadecimal", SQL_VARBINARY, SQL_C_CHAR, bin, IT_BINARY, 8, false, 0, 6,
       std::string("ABCDEF\0", 7), ""},
      {"binary as wide hexadecimal, whole bytes", SQL_VARBINARY, SQL_C_WCHAR, bin, IT_BINARY, 12, false, 0, 12,
       std::string("A\0B\0C\0D\0\0\0", 10), "W4"},
      {"double 1.5 trimmed", SQL_DOUBLE, SQL_C_CHAR, std::string(reinterpret_cast<char*>(&d15), 8), IT_DOUBLE, 20,
       true, 0, 3, std::string("1.5\0", 4), ""},
      {"decimal 2.000 trimmed", SQL_DOUBLE, SQL_C_CHAR, "2.000", IT_CHAR, 20, true, 0, 1, std::string("2\0", 2),
       ""},
      {"decimal 2.500 untrimmed", SQL_DECIMAL, SQL_C_CHAR, "2.500", IT_CHAR, 20, false, 0, 5,
       std::string("2.500\0", 6), ""},
      {"decimal 2.500 trimmed", SQL_DECIMAL, SQL_C_CHAR, "2.500", IT_CHAR, 20, true, 0, 3, std::string("2.5\0", 4),
       ""},
      {"double 2", SQL_DOUBLE, SQL_C_CHAR, std::string(reinterpret_cast<char*>(&d2), 8), IT_DOUBLE, 20, true, 0, 1,
       std::string("2\0", 2), ""},
      {"timestamp into 19 bytes", SQL_TYPE_TIMESTAMP, SQL_C_CHAR, "2021-02-03 04:05:06", IT_CHAR, 19, false, 1,
       -999, "xxxxxxxxxxxxxxxxxxx", "E34,6071"},
      {"timestamp into 39 wide bytes", SQL_TYPE_TIMESTAMP, SQL_C_WCHAR, "2021-02-03 04:05:06", IT_CHAR, 39, false,
       1, -999, "xxxx", "E34,6071"},
      {"date into 10 bytes", SQL_TYPE_DATE, SQL_C_CHAR, "2021-02-03", IT_CHAR, 10, false, 1, -999, "xxxx",
       "E34,6071"},
      {"guid text without braces", SQL_GUID, SQL_C_GUID, "11111111-1111-1111-1111-111111111111", IT_CHAR, 16,
       false, 0, 16, std::string(16, '\x11'), ""},
      {"guid text with a bad digit", SQL_GUID, SQL_C_GUID, "11111111-1111-1111-1111-11111111111X", IT_CHAR, 16,
       false, 1, -999, "xxxx", "E41"},
      {"graphic not character data", BASE_SQL_GRAPHIC, SQL_C_CHAR, "ab", IT_CHAR, 10, false, 1, -999, "xxxx",
       "E17,6010"},
      {"interval as native binary", SQL_INTERVAL_DAY, SQL_C_BINARY, "3", IT_CHAR, 28, false, 1, -999, "xxxx",
       "E17,6010"},
      {"an ODBC 2 C type", SQL_INTEGER, SQL_C_DATE, "3", IT_CHAR, 28, false, 1, -999, "xxxx", "E17,6010"},
      {"integer as native binary", SQL_INTEGER, SQL_C_BINARY, "258", IT_CHAR, 4, false, 0, 4,
       std::string("\x02\x01\0\0", 4), ""},
      {"integer as binary into 3 bytes", SQL_INTEGER, SQL_C_BINARY, "258", IT_CHAR, 3, false, 1, -999, "xxx",
       "E34,6071"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigned for each row because the settings outlive the row; otherwise trimming would carry
    // over from the row before.
    settings.trimZeros = c.trim;
    Result r = convert(c.sqlType, c.cType, c.value, c.type, 0, c.bufferLength, 10, 3);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.length, c.length);
    EXPECT_EQ(r.bytes.substr(0, c.bytes.size()), c.bytes);
    EXPECT_EQ(r.diags, c.diags);
  }
}

// A fixed-size C type ignores the buffer length it is given: the
// structure is written whole.
TEST_F(CvtCTest, GuidIgnoresTheBufferLength) {
  for (SQLLEN given : {SQLLEN{0}, SQLLEN{15}}) {
    SCOPED_TRACE(given);
    // The real buffer always has room for the whole structure; only the length passed on is too
    // small, so the full write stays in bounds. With 16 equal bytes the byte order of the GUID
    // fields does not affect the comparison.
    std::string buffer(sizeof(SQLGUID), 'x');
    SQLLEN length = -999;
    BaseOutString out(&buffer[0], given, &length, nullptr);
    const std::string value(16, '\x11');
    EXPECT_EQ(BaseConvertInternalToC(stmt, settings, SQL_GUID, 0, 0, 0, SQL_C_GUID, &out, value.data(), 16, IT_GUID,
                                     0, nullptr),
              0);
    EXPECT_EQ(length, 16);
    EXPECT_EQ(buffer, value);
    EXPECT_EQ(diags(), "");
  }
}

// An ardPrecision of 0 means that the row converts without an ARD record. On failing rows only rc
// and diags are compared, so the other expected values are placeholders.
struct NumericCase {
  const char* name;
  const char* text;
  int16_t ardPrecision;
  int16_t ardScale;
  int rc;
  int precision;
  int scale;
  const char* magnitude;  // little-endian bytes, hexadecimal, the rest zero
  const char* diags;
};

// Drops the zero bytes at the end, which are the high-order ones of a little-endian number, but
// keeps at least one byte, so a magnitude of zero gives "00" and not an empty string.
std::string hexBytes(const unsigned char* p, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  size_t last = n;
  while (last > 1 && !p[last - 1]) last--;
  std::string out;
  for (size_t i = 0; i < last; i++) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

TEST_F(CvtCTest, NumericStructTable) {
  // These strings must outlive the table, which keeps only their c_str() pointers.
  const std::string tiny40 = "0." + std::string(39, '0') + "1";
  const std::string tiny39 = "0." + std::string(38, '0') + "1";
  // The magnitude is the value times 10^scale. With scale 2, 12345.678 is cut to 1234567, or
  // 0x12D687, stored as 87 D6 12; with scale 5 it becomes 1234567800, or 0x49960278. Precision 6
  // with scale 2 leaves room for four integer digits, so the five of 12345 fail. 2^128 - 1 fills
  // all 16 bytes, and one more no longer fits.
  const NumericCase cases[] = {
      {"ARD p10 s2 cuts", "12345.678", 10, 2, 0, 10, 2, "87D612", "W14"},
      {"ARD s5 pads", "12345.678", 10, 5, 0, 10, 5, "78029649", ""},
      {"no ARD", "12345.678", 0, 0, 0, 8, 3, "4E61BC", ""},
      {"integer digits beyond the ARD", "12345.678", 6, 2, 1, 0, 0, "", "E34,6071"},
      {"10^-40 is 0", tiny40.c_str(), 0, 0, 0, 1, 0, "00", "W14"},
      {"10^-39 keeps its digit", tiny39.c_str(), 0, 0, 0, 39, 39, "01", ""},
      {"2^128", "340282366920938463463374607431768211456", 0, 0, 1, 0, 0, "", "E34,6071"},
      {"2^128 - 1", "340282366920938463463374607431768211455", 0, 0, 0, 39, 0, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
       ""},
  };
  BaseAXDRecord ard(stmt->implicitARD);
  for (const NumericCase& c : cases) {
    SCOPED_TRACE(c.name);
    ard.precision = c.ardPrecision;
    ard.scale = c.ardScale;
    // 19 is the size of SQL_NUMERIC_STRUCT: precision, scale and sign take one byte each, the
    // magnitude 16.
    Result r = convert(SQL_DECIMAL, SQL_C_NUMERIC, c.text, IT_CHAR, 0, 19, 40, 0,
                       c.ardPrecision ? &ard : nullptr);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.diags, c.diags);
    // A failed conversion leaves no structure to read, so the field checks are skipped.
    if (c.rc) continue;
    SQL_NUMERIC_STRUCT n;
    memcpy(&n, r.bytes.data(), sizeof n);
    EXPECT_EQ(r.length, 19);
    EXPECT_EQ(n.precision, c.precision);
    EXPECT_EQ(n.scale, c.scale);
    EXPECT_EQ(n.sign, 1);
    EXPECT_EQ(hexBytes(n.val, 16), c.magnitude);
  }
}

TEST_F(CvtCTest, ColumnWrapperNumbersItsDiagnostics) {
  ASSERT_EQ(stmt->ird->setCount(2), 0);
  // Record 2 exists only after setCount(2). The wrapper is given a column number but no SQL type,
  // so the type has to be set here.
  stmt->ird->record(2)->type = SQL_TYPE_TIMESTAMP;
  char buffer[10];
  SQLLEN length = 0;
  BaseOutString out(buffer, static_cast<SQLLEN>(sizeof buffer), &length, nullptr, zuCPUTF16);
  EXPECT_EQ(convertInternalToC(stmt, 2, SQL_C_CHAR, &out, "2021-02-03 04:05:06", 19, IT_CHAR), 1);
  ASSERT_EQ(errors().getCount(), 1u);
  // The message has to be read while the record is still in the list; diags() would empty it.
  std::string text = message(0);
  EXPECT_NE(text.find("Column: 2"), std::string::npos) << text;
  errors().clear();
}

// The bound pointers stay at row 0 and the conversion works out the position from currentRow,
// which counts from 0. For row 2 the value lands 8 bytes past dataPtr, in values[2], and its
// length in indicators[2].
TEST_F(CvtCTest, OutputParameterStepsToTheCurrentRow) {
  ASSERT_EQ(stmt->ipd->setCount(1), 0);
  ASSERT_EQ(stmt->implicitAPD->setCount(1), 0);
  stmt->ipd->record(1)->type = SQL_INTEGER;
  BaseAXDRecord* a = stmt->implicitAPD->axdRecord(1);
  int32_t values[3] = {};
  SQLLEN indicators[3] = {0, 0, 0};
  a->appType = SQL_C_SLONG;
  a->dataPtr = values;
  a->octetLength = 4;
  a->indicatorPtr = indicators;
  stmt->currentRow = 2;
  EXPECT_EQ(convertInternalToC(stmt, 1, "77", 2, IT_CHAR), 0);
  EXPECT_EQ(values[2], 77);
  EXPECT_EQ(indicators[2], 4);
  stmt->currentRow = 1;
  // A null value of length -1 is reported through the indicator of the current row.
  EXPECT_EQ(convertInternalToC(stmt, 1, nullptr, -1, IT_CHAR), 0);
  EXPECT_EQ(indicators[1], SQL_NULL_DATA);
  // Stepping to a row must not move the bound address, or the offset would be added again for the
  // next row.
  EXPECT_EQ(a->dataPtr, static_cast<void*>(values));
  stmt->currentRow = 0;
  EXPECT_EQ(diags(), "");
}

TEST_F(CvtCTest, CountOfCharsTakesSurrogatePairsAsOne) {
  long count = -1;
  // The 7 bytes are UTF-8 sequences of one, two and four bytes, so three characters; the last one
  // takes two UTF-16 units but counts once.
  const char mixed[] = "a\xC3\xA9\xF0\x9F\x98\x80";
  EXPECT_EQ(getCountOfChars(stmt, mixed, 7, 106, &count), 0) << diags();
  EXPECT_EQ(count, 3);
  // More than one chunk of units, a pair at the boundary.
  std::string longText = std::string(1535, 'a') + "\xF0\x9F\x98\x80" + std::string(700, 'b');
  EXPECT_EQ(getCountOfChars(stmt, longText.data(), longText.size(), 106, &count), 0) << diags();
  EXPECT_EQ(count, 1535 + 1 + 700);
  // The count still holds 2236 here, so a 0 afterwards shows that empty input does store a result.
  EXPECT_EQ(getCountOfChars(stmt, "", 0, 106, &count), 0);
  EXPECT_EQ(count, 0);
}

}  // namespace
