// Application values into internal ones: the range step of the SQL type,
// binary values against native sizes, quoted date literals, time checks
// with and without leap seconds, SQL_C_NUMERIC scales, hexadecimal text
// and GUID text.
#include <cstring>
#include <string>

#include "basecvtc.h"
#include "basedesc.h"
#include "cvtfixture.h"

namespace {

// Sends application values through the conversion to internal form and checks the result, its
// length and the diagnostics. Most tests use send(), which refills the output with 'x' and the
// length with -999 before converting with the fixture's settings. It leaves the diagnostics in the
// list, so a test reads a message first and calls diags() afterwards, which empties the list for
// the next step. The last two tests call the parameter and column forms directly, after giving the
// descriptor records the types those forms look up.
class CvtInTest : public CvtTest {
 protected:
  int send(SQLSMALLINT cType, const void* data, long length, SQLSMALLINT sqlType, InternalType target,
           unsigned long size = 10, short scale = 0, uint16_t number = 0) {
    memset(out, 'x', sizeof out);
    outLength = -999;
    return convertCToInternal(stmt, settings, cType, size, scale, 0, data, length, sqlType, target, 4, out,
                              &outLength, sizeof out, number);
  }
  unsigned char out[128];
  long outLength = 0;
};

TEST_F(CvtInTest, TextBeyondTheColumnsRangeFailsBeforeAnyTextIsMade) {
  EXPECT_EQ(send(SQL_C_CHAR, "300", 3, SQL_TINYINT, IT_CHAR), 1);
  // Kept in a variable because a second diags() call would return nothing. Only the leading state
  // is compared.
  std::string d = diags();
  EXPECT_EQ(d.substr(0, 3), "E34") << d;
  // The fill byte is still there, so the range check failed before output was written. 120, in
  // contrast, fits a one-byte integer whether signed or not.
  EXPECT_EQ(out[0], 'x');
  EXPECT_EQ(send(SQL_C_CHAR, "120", 3, SQL_TINYINT, IT_CHAR), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(outLength)), "120");
}

TEST_F(CvtInTest, BinaryValuesAgainstNativeSizes) {
  const unsigned char three[3] = {1, 2, 3};
  // A binary value for a numeric type must have the native size, here 4 bytes for IT_SLONG. The
  // message names both sizes and has to be read before diags() empties the list.
  EXPECT_EQ(send(SQL_C_BINARY, three, 3, SQL_INTEGER, IT_SLONG, 10, 0, 1), 1);
  ASSERT_EQ(errors().getCount(), 1u);
  std::string m = message(0);
  EXPECT_NE(m.find("needs 4 bytes"), std::string::npos) << m;
  EXPECT_NE(m.find("3 bytes were given"), std::string::npos) << m;
  EXPECT_EQ(diags(), "E34,6050");

  const char ten[] = "abcdefghij";
  // Ten bytes for a column of size 8 are an error by default. With odbc2 set, the same call
  // succeeds with a warning and keeps the first 8 bytes.
  EXPECT_EQ(send(SQL_C_BINARY, ten, 10, SQL_VARCHAR, IT_CHAR, 8), 1);
  EXPECT_EQ(diags(), "E32");
  settings.odbc2 = true;
  EXPECT_EQ(send(SQL_C_BINARY, ten, 10, SQL_VARCHAR, IT_CHAR, 8), 0);
  EXPECT_EQ(diags(), "W4");
  EXPECT_EQ(outLength, 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), "abcdefgh");
}

TEST_F(CvtInTest, DateEscapeIsReadFromItsQuotedPart) {
  const char text[] = "{d '2021-02-03'}";
  // The length covers the whole escape, including braces and quotes, so the conversion itself has
  // to find the date inside.
  ASSERT_EQ(send(SQL_C_CHAR, text, static_cast<long>(strlen(text)), SQL_TYPE_DATE, IT_DATE), 0) << diags();
  DATE_STRUCT d;
  memcpy(&d, out, sizeof d);
  EXPECT_EQ(d.year, 2021);
  EXPECT_EQ(d.month, 2);
  EXPECT_EQ(d.day, 3);
}

TEST_F(CvtInTest, LeapSecondsOnlyWhenTheConnectionAllowsThem) {
  TIME_STRUCT t = {23, 59, 61};
  // Second 61 passes only with leap set. Otherwise the state depends on the target and the ODBC
  // version: E36 for a time column, but E37 when odbc2 is set or when the time is to become text.
  struct {
    bool leap;
    bool odbc2;
    SQLSMALLINT sqlType;
    InternalType target;
    int rc;
    const char* diags;
  } cases[] = {
      {true, false, SQL_TYPE_TIME, IT_TIME, 0, ""},
      {false, false, SQL_TYPE_TIME, IT_TIME, 1, "E36"},
      {false, true, SQL_TYPE_TIME, IT_TIME, 1, "E37"},
      {false, false, SQL_VARCHAR, IT_CHAR, 1, "E37"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.leap) + std::to_string(c.odbc2) + std::to_string(c.sqlType));
    settings.leapSeconds = c.leap;
    settings.odbc2 = c.odbc2;
    EXPECT_EQ(send(SQL_C_TYPE_TIME, &t, sizeof t, c.sqlType, c.target), c.rc);
    EXPECT_EQ(diags(), c.diags);
  }
}

TEST_F(CvtInTest, NumericParameterTakesItsApdScale) {
  ASSERT_EQ(stmt->implicitAPD->setCount(2), 0);
  // Record 2 matches the number passed to send() below; the scale inside the structure stays 0
  // from the memset.
  stmt->implicitAPD->axdRecord(2)->scale = 2;
  SQL_NUMERIC_STRUCT n;
  memset(&n, 0, sizeof n);
  n.precision = 5;
  n.sign = 1;
  // The magnitude is little-endian: 0x30 * 256 + 0x39 = 12345. As parameter 2 it takes scale 2
  // from the APD and becomes 123.45; with number 0 no APD record applies and it stays 12345.
  n.val[0] = 0x39;  // 12345
  n.val[1] = 0x30;
  double v = 0;
  ASSERT_EQ(send(SQL_C_NUMERIC, &n, sizeof n, SQL_DOUBLE, IT_DOUBLE, 15, 0, 2), 0) << diags();
  memcpy(&v, out, sizeof v);
  EXPECT_DOUBLE_EQ(v, 123.45);
  ASSERT_EQ(send(SQL_C_NUMERIC, &n, sizeof n, SQL_DOUBLE, IT_DOUBLE, 15, 0, 0), 0) << diags();
  memcpy(&v, out, sizeof v);
  EXPECT_DOUBLE_EQ(v, 12345);
}

TEST_F(CvtInTest, HexadecimalAndGuidText) {
  EXPECT_EQ(send(SQL_C_CHAR, "0G", 2, SQL_BINARY, IT_BINARY), 1);
  EXPECT_EQ(diags(), "E41");
  ASSERT_EQ(send(SQL_C_CHAR, "0aFF", 4, SQL_BINARY, IT_BINARY), 0);
  EXPECT_EQ(outLength, 2);
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0xFF);
  // With a character target the digits stay text but are put into upper case, so 0aFF comes out as
  // 0AFF with four characters instead of two bytes.
  ASSERT_EQ(send(SQL_C_CHAR, "0aFF", 4, SQL_BINARY, IT_CHAR), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(outLength)), "0AFF");
  // Six digits make three bytes, one more than the column size of 2. Unlike a bad digit, this is
  // reported as E32.
  EXPECT_EQ(send(SQL_C_CHAR, "0aFF00", 6, SQL_BINARY, IT_BINARY, 2), 1);
  EXPECT_EQ(diags(), "E32");

  // The last group has 10 digits instead of 12, so the text is refused although each character in
  // it is valid.
  const char shortGuid[] = "{11111111-2222-3333-4444-5555555555}";
  EXPECT_EQ(send(SQL_C_CHAR, shortGuid, static_cast<long>(strlen(shortGuid)), SQL_GUID, IT_GUID), 1);
  EXPECT_EQ(diags(), "E41");
  const char guid[] = "{11111111-2222-3333-4444-555555555555}";
  ASSERT_EQ(send(SQL_C_CHAR, guid, 38, SQL_GUID, IT_GUID), 0) << diags();
  SQLGUID g;
  memcpy(&g, out, sizeof g);
  EXPECT_EQ(g.Data1, 0x11111111u);
  EXPECT_EQ(g.Data2, 0x2222);
  // Without braces, and padded; a bad digit is an invalid character value.
  const char bare[] = "11111111-2222-3333-4444-555555555555  ";
  ASSERT_EQ(send(SQL_C_CHAR, bare, static_cast<long>(strlen(bare)), SQL_GUID, IT_GUID), 0) << diags();
  memcpy(&g, out, sizeof g);
  EXPECT_EQ(g.Data3, 0x3333);
  EXPECT_EQ(g.Data4[7], 0x55);
  EXPECT_EQ(send(SQL_C_CHAR, "11111111-2222-3333-4444-55555555555Z", 36, SQL_GUID, IT_GUID), 1);
  EXPECT_EQ(diags(), "E41");
}

TEST_F(CvtInTest, ParameterFormResolvesTheDefaultFromTheSqlType) {
  ASSERT_EQ(stmt->ipd->setCount(1), 0);
  ASSERT_EQ(stmt->implicitAPD->setCount(1), 0);
  BaseIPDRecord* p = stmt->ipd->ipdRecord(1);
  p->type = SQL_INTEGER;
  const int32_t seven = 7;
  int32_t value = 0;
  long length = 0;
  // No C type is passed. The APD record is left as setCount() made it, so the type has to follow
  // from SQL_INTEGER in the IPD.
  ASSERT_EQ(convertCToInternal(stmt, 1, &seven, 4, IT_SLONG, &value, &length, sizeof value), 0) << diags();
  EXPECT_EQ(value, 7);
  EXPECT_EQ(length, 4);
}

TEST_F(CvtInTest, ColumnFormTakesTheColumnsOwnType) {
  ASSERT_EQ(stmt->ird->setCount(1), 0);
  stmt->ird->record(1)->type = SQL_SMALLINT;
  int16_t value = 0;
  long length = 0;
  // Starts as a type the column cannot yield, so finding IT_SSHORT shows that the conversion
  // stored its choice.
  InternalType chosen = IT_BINARY;
  ASSERT_EQ(convertCToInternal(stmt, 1, SQL_C_CHAR, "-42", 3, &value, &chosen, &length, sizeof value), 0) << diags();
  EXPECT_EQ(chosen, IT_SSHORT);
  EXPECT_EQ(value, -42);
  // 40000 is above 32767, the largest SQL_SMALLINT, so it fails the range check instead of
  // wrapping to a negative number.
  EXPECT_EQ(convertCToInternal(stmt, 1, SQL_C_CHAR, "40000", 5, &value, &chosen, &length, sizeof value), 1);
  EXPECT_EQ(diags().substr(0, 3), "E34");
}

}  // namespace
