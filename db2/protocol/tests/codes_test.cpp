/*
 * Feeds fixed inputs to the conversion helpers of drdautil.h and compares the results with literal
 * expectations; no server or connection takes part. Tables of cases cover the mapping of SQLCODEs
 * and the parsing of dates, while single calls cover encoding names, code point names, times and
 * timestamps. The name helpers hand back pointers to text the caller does not supply, so one test
 * holds two of them across calls made by another thread. The date and time helpers work on SQL
 * structs passed as raw bytes, and the writers fill caller arrays sized by the DRDA_..._TEXT_SIZE
 * constants.
 */
#include <gtest/gtest.h>
#include <sqltypes.h>

#include <cstring>
#include <string>
#include <thread>

#include "drdautil.h"

namespace {

TEST(CodesTest, SqlcodesToErrorNumbersAndMessages) {
  struct Case {
    int32_t sqlcode;
    uint16_t odbcError;
    uint16_t messageId;
  };
  // The sign of the code counts: 605 gives 54 and 8312, while -605 gives 60 and 8307, the pair
  // that 0, 100 and -30081 also give.
  const Case cases[] = {
      {-204, 53, 1316},  {-7, 60, 1252},     {-789, 60, 1499},   {-801, 60, 8200},   {-30090, 60, 8262},
      {-30081, 60, 8307}, {304, 60, 8338},   {420, 60, 8338},    {605, 54, 8312},    {-605, 60, 8307},
      {-545, 60, 8365},  {0, 60, 8307},      {100, 60, 8307},    {-803, 43, 8202},   {-117, 30, 1269},
      {-911, 50, 8226},  {-612, 56, 1418},   {-206, 57, 1318},   {-302, 41, 1327},   {-104, 51, 1260},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errSqlState(c.sqlcode), c.odbcError) << c.sqlcode;
    EXPECT_EQ(errResourceId(c.sqlcode), c.messageId) << c.sqlcode;
  }
}

TEST(CodesTest, XmlEncodingAndCodePointNames) {
  EXPECT_STREQ(GetXMLEncodingName(13488, 4), "UTF-16BE");
  EXPECT_STREQ(GetXMLEncodingName(1155, 4), "IBM01155");
  EXPECT_STREQ(GetXMLEncodingName(37, 1208), "IBM037");
  EXPECT_STREQ(GetXMLEncodingName(62250, 4), "IBM420");
  // For 9999 the second argument decides: 1208 yields UTF-8, while 4 yields the diagnostic text,
  // with both numbers in decimal and hex (9999 is 270F).
  EXPECT_STREQ(GetXMLEncodingName(9999, 1208), "UTF-8");
  EXPECT_STREQ(GetXMLEncodingName(9999, 4), "Unknown(ccsid = 9999[270F], cpg=4[4] )");
  EXPECT_STREQ(reinterpret_cast<const char*>(getNameForCPType(0x1232)), "AGNPRMRM");
  // The hex text has no leading zeros: 0x00B2 becomes "B2", not "00B2".
  EXPECT_STREQ(reinterpret_cast<const char*>(getNameForCPType(0x00B2)), "B2");
  EXPECT_STREQ(reinterpret_cast<const char*>(getNameForCPType(0xFFFF)), "FFFF");
}

// Another thread's call leaves this thread's text as it was.
TEST(CodesTest, NameBuffersBelongToTheCallingThread) {
  const unsigned char* name = getNameForCPType(0x00B2);
  const char* xml = GetXMLEncodingName(9999, 4);
  std::thread other([] {
    getNameForCPType(0x2412);
    GetXMLEncodingName(1, 2);
  });
  // Joining first guarantees that both foreign calls have finished, so a buffer shared between
  // threads could already have been overwritten when the texts are compared.
  other.join();
  EXPECT_STREQ(reinterpret_cast<const char*>(name), "B2");
  EXPECT_STREQ(xml, "Unknown(ccsid = 9999[270F], cpg=4[4] )");
}

TEST(CodesTest, DateTextsBothWays) {
  struct Case {
    const char* text;
    int year, month, day;
  };
  // The separator decides the field order: slashes put the month first, dots the day, so all three
  // texts mean 7 March 2009.
  const Case cases[] = {
      {"2009-03-07", 2009, 3, 7},
      {"03/07/2009", 2009, 3, 7},
      {"07.03.2009", 2009, 7, 3},
  };
  for (const Case& c : cases) {
    SQL_DATE_STRUCT d;
    EXPECT_EQ(DrdaDtoInternalDate(reinterpret_cast<unsigned char*>(&d),
                                  reinterpret_cast<const unsigned char*>(c.text)),
              0);
    EXPECT_EQ(d.year, c.year) << c.text;
    EXPECT_EQ(d.month, c.month) << c.text;
    EXPECT_EQ(d.day, c.day) << c.text;
  }
  SQL_DATE_STRUCT d = {2009, 3, 7};
  unsigned char text[DRDA_DATE_TEXT_SIZE];
  InternalDatetoDrdaD(text, reinterpret_cast<unsigned char*>(&d));
  EXPECT_STREQ(reinterpret_cast<char*>(text), "2009-03-07");
  // Too wide for the field: cut, the byte after it untouched.
  unsigned char guard[DRDA_DATE_TEXT_SIZE + 1];
  guard[DRDA_DATE_TEXT_SIZE] = 0xEE;
  // In full these values would need 18 characters, "-32000-65535-65535".
  SQL_DATE_STRUCT wide = {-32000, 65535, 65535};
  InternalDatetoDrdaD(guard, reinterpret_cast<unsigned char*>(&wide));
  EXPECT_EQ(guard[DRDA_DATE_TEXT_SIZE], 0xEE);
  EXPECT_EQ(strlen(reinterpret_cast<char*>(guard)), DRDA_DATE_TEXT_SIZE - 1);
}

TEST(CodesTest, TimeAndTimestampTexts) {
  SQL_TIMESTAMP_STRUCT ts;
  DrdaTStoInternalTimestamp(reinterpret_cast<unsigned char*>(&ts),
                            reinterpret_cast<const unsigned char*>("2009-03-07-13.45.30.123456"));
  EXPECT_EQ(ts.year, 2009);
  EXPECT_EQ(ts.month, 3);
  EXPECT_EQ(ts.day, 7);
  EXPECT_EQ(ts.hour, 13);
  EXPECT_EQ(ts.minute, 45);
  EXPECT_EQ(ts.second, 30);
  EXPECT_EQ(ts.fraction, 123456000u);
  unsigned char text[DRDA_TIMESTAMP_TEXT_SIZE];
  InternalTimestamptoDrdaTS(text, reinterpret_cast<unsigned char*>(&ts));
  EXPECT_STREQ(reinterpret_cast<char*>(text), "2009-03-07-13.45.30.123456");
  // The fraction counts nanoseconds and the text has six digits: 999 is less than one microsecond
  // and is cut to 000000, not rounded up to 000001.
  ts.fraction = 999;
  InternalTimestamptoDrdaTS(text, reinterpret_cast<unsigned char*>(&ts));
  EXPECT_STREQ(reinterpret_cast<char*>(text), "2009-03-07-13.45.30.000000");

  SQL_TIME_STRUCT t = {9, 5, 0};
  unsigned char ttext[DRDA_TIME_TEXT_SIZE];
  InternalTimetoDrdaT(ttext, reinterpret_cast<unsigned char*>(&t));
  EXPECT_STREQ(reinterpret_cast<char*>(ttext), "09:05:00");
  SQL_TIME_STRUCT back;
  DrdaTtoInternalTime(reinterpret_cast<unsigned char*>(&back), ttext);
  EXPECT_EQ(back.hour, 9);
  EXPECT_EQ(back.minute, 5);
  EXPECT_EQ(back.second, 0);
}

}  // namespace
