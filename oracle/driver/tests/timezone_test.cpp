// The readers of the server's time-zone answers, the session-minus-database
// difference, and the type rows for each server version and switch.
#include <string>

#include "bareconn.h"
#include "basecatalog.h"
#include "or8test.h"

namespace {

// A null name reads as "(null)", so a row without one shows up as a plain mismatch in the
// comparison instead of passing a null pointer to narrow.
std::string s(const unsigned short* t) { return t ? narrow(t) : "(null)"; }
const unsigned char* b(const char* t) { return reinterpret_cast<const unsigned char*>(t); }

TEST(TzOffsetText, ReadsWhatTzOffsetReturns) {
  struct Case {
    const char* text;
    int rc;
    int8_t hours, minutes;
  };
  // The sign belongs to both parts: "-03:30" gives -3 and -30. The limit is on the whole offset,
  // so "+14:00" is read while "+14:30" is refused, although 14 and 30 each pass alone. Trailing
  // blanks are allowed, any other tail is not.
  static const Case kCases[] = {
      {"+05:30", 0, 5, 30},   {"-08:00", 0, -8, 0},  {"-03:30", 0, -3, -30}, {"+14:00", 0, 14, 0},
      {"+00:00  ", 0, 0, 0},  {"+14:30", 1, 0, 0},   {"+15:00", 1, 0, 0},    {"+05:60", 1, 0, 0},
      {"05:30", 1, 0, 0},     {"+5:30", 1, 0, 0},    {"+05-30", 1, 0, 0},    {"+05:30x", 1, 0, 0},
      {"", 1, 0, 0},
  };
  for (const Case& c : kCases) {
    int8_t h = 0, m = 0;
    EXPECT_EQ(or8ParseTzOffset(b(c.text), static_cast<uint32_t>(strlen(c.text)), &h, &m), c.rc) << c.text;
    // For a refused text only the result counts; the zeros in its table row are not compared.
    if (c.rc) continue;
    EXPECT_EQ(h, c.hours) << c.text;
    EXPECT_EQ(m, c.minutes) << c.text;
  }
}

TEST(TzOffsetText, DifferenceOfSessionAndDatabase) {
  struct Case {
    int8_t dbH, dbM, sesH, sesM, h, m;
  };
  // The difference is taken over the whole offset, and both parts come out with one sign. From
  // 5:45 to 7:00 is 420 - 345 = 75 minutes, so 1 and 15; from 2:00 to 0:30 is 30 - 120 = -90, so
  // -1 and -30, not -2 and 30.
  static const Case kCases[] = {
      {5, 30, 0, 0, -5, -30}, {-8, 0, 5, 30, 13, 30}, {5, 30, 6, 0, 0, 30},
      {0, 0, 0, 0, 0, 0},     {5, 45, 7, 0, 1, 15},   {-3, -30, 0, 0, 3, 30},
      {0, 0, -3, -30, -3, -30}, {2, 0, 0, 30, -1, -30},
  };
  for (const Case& c : kCases) {
    int8_t h = 0, m = 0;
    or8TzDifference(c.dbH, c.dbM, c.sesH, c.sesM, &h, &m);
    EXPECT_EQ(h, c.h) << int(c.dbH) << ":" << int(c.dbM) << " " << int(c.sesH) << ":" << int(c.sesM);
    EXPECT_EQ(m, c.m) << int(c.dbH) << ":" << int(c.dbM) << " " << int(c.sesH) << ":" << int(c.sesM);
  }
}

// Values 16 and 17 of the list, the first value counted as 0.
TEST(DumpText, RegionIdOfEitherByteOrder) {
  // Counted from 0 after the colon, values 16 and 17 are 52 and 1. The 9 after them must not
  // change the answer.
  const char* dump = "Typ=181 Len=13: 120,99,12,1,12,1,1,0,0,0,0,0,0,0,0,0,52,1,9";
  uint32_t id = 0;
  ASSERT_EQ(or8DumpRegionId(b(dump), static_cast<uint32_t>(strlen(dump)), 0, &id), 0);
  // With 0 as the third argument the low byte comes first, giving 308; with 1 the high byte does,
  // giving 13313.
  EXPECT_EQ(id, 52u + 256u);
  ASSERT_EQ(or8DumpRegionId(b(dump), static_cast<uint32_t>(strlen(dump)), 1, &id), 0);
  EXPECT_EQ(id, 52u * 256u + 1u);
  // Two zero bytes are a successful read of id 0, not a failure. The list also ends right at value
  // 17, so the last value needs no comma after it.
  const char* noRegion = "Typ=181 Len=13: 120,99,12,1,12,1,1,0,0,0,0,0,0,0,0,0,0,0";
  ASSERT_EQ(or8DumpRegionId(b(noRegion), static_cast<uint32_t>(strlen(noRegion)), 0, &id), 0);
  EXPECT_EQ(id, 0u);
  // Each of these texts ends before a value 17, so there is no second byte to make an id from.
  for (const char* bad : {"Typ=181 Len=13: 120,99,12", "", "Typ=181 Len=13: 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,256,1",
                          "Typ=181 Len=13: 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,x", "no commas at all"}) {
    EXPECT_EQ(or8DumpRegionId(b(bad), static_cast<uint32_t>(strlen(bad)), 0, &id), 1) << bad;
  }
}

TEST(TransitionBlock, RecordsWithinTheBlock) {
  // Five header bytes, the last holding the record count, then records of ten bytes each, at 5 and
  // 15.
  unsigned char block[5 + 20] = {0, 0, 0, 0, 2};
  // 2026-03-29 01:00, +01:00 (flag 1); 1999-10-31 02:30, -03:30 (flag 0).
  const unsigned char first[10] = {120, 126, 3, 29, 1, 0, 21, 60, 1, 0};
  // The year is (119 - 100) * 100 + (199 - 100) = 1999. The offset bytes carry 20 and 60 on top:
  // 17 - 20 = -3 hours and 30 - 60 = -30 minutes. Hour and minute are stored as they are, unlike
  // in a DATE value, which adds 1.
  const unsigned char second[10] = {119, 199, 10, 31, 2, 30, 17, 30, 0, 0};
  memcpy(block + 5, first, 10);
  memcpy(block + 15, second, 10);
  TZRType region;
  ASSERT_EQ(or8ReadTransitions(block, sizeof block, &region), 0);
  ASSERT_EQ(region.transitionCount, 2);
  auto* t0 = static_cast<TZTransition*>(region.transitions->at(0));
  auto* t1 = static_cast<TZTransition*>(region.transitions->at(1));
  EXPECT_EQ(t0->year, 2026);
  EXPECT_EQ(t0->month, 3);
  EXPECT_EQ(t0->day, 29);
  EXPECT_EQ(t0->hour, 1);
  EXPECT_EQ(t0->offsetHours, 1);
  EXPECT_EQ(t0->offsetMinutes, 0);
  EXPECT_EQ(t0->flag, 1);
  EXPECT_EQ(t1->year, 1999);
  EXPECT_EQ(t1->minute, 30);
  EXPECT_EQ(t1->offsetHours, -3);
  EXPECT_EQ(t1->offsetMinutes, -30);
  TZRType cut;
  EXPECT_EQ(or8ReadTransitions(block, sizeof block - 1, &cut), 1);  // the second record is not whole
  // Four bytes end before the count itself.
  EXPECT_EQ(or8ReadTransitions(block, 4, &cut), 1);
  // Beyond what a zone can be: +20 hours, 84 minutes, 14 h 30 min.
  for (std::pair<unsigned char, unsigned char> offset : {std::make_pair(40, 60), std::make_pair(20, 144),
                                                         std::make_pair(34, 90)}) {
    // Only the second record's offset is overwritten; the first stays good, so one bad record is
    // enough to refuse the block. In the last pair 34 - 20 = 14 and 90 - 60 = 30 are each
    // possible, but not together.
    block[15 + 6] = offset.first;
    block[15 + 7] = offset.second;
    TZRType far;
    EXPECT_EQ(or8ReadTransitions(block, sizeof block, &far), 1) << int(offset.first) << " " << int(offset.second);
  }
  block[15 + 6] = 34;  // +14:00 still is one
  block[15 + 7] = 60;
  TZRType edge;
  EXPECT_EQ(or8ReadTransitions(block, sizeof block, &edge), 0);
}

std::vector<int16_t> types(const BaseTypeInfoW* rows, uint16_t n) {
  std::vector<int16_t> out;
  for (uint16_t i = 0; i < n; i++) out.push_back(rows[i].dataType);
  return out;
}
// The names are copied into strings, so they can still be compared after the rows are freed.
std::vector<std::string> names(const BaseTypeInfoW* rows, uint16_t n) {
  std::vector<std::string> out;
  for (uint16_t i = 0; i < n; i++) out.push_back(s(rows[i].typeName));
  return out;
}

TEST(TypeRows, ByVersionAndSwitches) {
  struct Case {
    uint32_t version;
    bool tswtz, nchar;
    int32_t charMode;
    std::vector<std::string> tail;  // the names from row 11 on
    uint16_t count;
  };
  // Every list starts with the same number of rows, 11. The timestamps add 2, the time-zone switch
  // 1, the national types 3 and version 101020 another 2: 11 + 2 + 1 + 3 + 2 = 19.
  const std::vector<Case> cases = {
      {81700, false, false, 1, {}, 11},
      {92040, false, false, 1, {"TIMESTAMP", "TIMESTAMP_LTZ"}, 13},
      {92040, true, true, 1, {"TIMESTAMP", "TIMESTAMP_LTZ", "TIMESTAMP_TZ", "NCLOB", "NCHAR", "NVARCHAR2"}, 17},
      {101020, true, true, 1,
       {"TIMESTAMP", "TIMESTAMP_LTZ", "TIMESTAMP_TZ", "NCLOB", "NCHAR", "NVARCHAR2", "BINARY_FLOAT", "NUMBER"}, 19},
  };
  for (const Case& c : cases) {
    uint16_t n = 0;
    BaseTypeInfoW* rows = or8BuildTypeRows(c.version, c.tswtz, c.nchar, c.charMode, &n);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(n, c.count) << c.version;
    std::vector<std::string> all = names(rows, n);
    EXPECT_EQ(std::vector<std::string>(all.begin() + 11, all.end()), c.tail) << c.version;
    // At 101020 this place goes to BINARY_DOUBLE, and a NUMBER row closes the list instead.
    EXPECT_EQ(all[8], c.version > 100999 ? "BINARY_DOUBLE" : "NUMBER");
    EXPECT_EQ(static_cast<int16_t>(rows[7].minimumScale), -84);
    EXPECT_EQ(rows[7].maximumScale, 127);
    EXPECT_EQ(rows[7].localTypeNameId, 20117);
    or8FreeTypeRows(rows);
  }
}

TEST(TypeRows, WideCopiesInCharacterModes2And3) {
  for (int32_t mode : {2, 3}) {
    uint16_t n = 0;
    BaseTypeInfoW* rows = or8BuildTypeRows(92040, false, false, mode, &n);
    // The 13 rows of this version and 4 wide copies. It is an ASSERT because the last four are
    // picked by position below.
    ASSERT_EQ(n, 17);
    std::vector<int16_t> t = types(rows, n);
    // These are the ODBC wide types: SQL_WLONGVARCHAR for both CLOB and LONG, then SQL_WCHAR and
    // SQL_WVARCHAR.
    EXPECT_EQ(std::vector<int16_t>(t.end() - 4, t.end()), (std::vector<int16_t>{-10, -10, -8, -9}));
    std::vector<std::string> all = names(rows, n);
    EXPECT_EQ(std::vector<std::string>(all.end() - 4, all.end()),
              (std::vector<std::string>{"CLOB", "LONG", "CHAR", "VARCHAR2"}));
    or8FreeTypeRows(rows);
  }
  uint16_t n = 0;
  BaseTypeInfoW* rows = or8BuildTypeRows(92040, false, true, 2, &n);  // national types on: no copies
  // 13 rows plus NCLOB, NCHAR and NVARCHAR2.
  EXPECT_EQ(n, 16);
  or8FreeTypeRows(rows);
}

// The connection's rows are the framework's, and their name ids are texts
// of the driver's catalogue.
TEST_F(Or8Test, TypeRowsBecomeTheConnections) {
  conn->connData->serverVersion = 102010;
  conn->enableNcharSupport = true;
  ASSERT_EQ(conn->setTypeInfoTable(), 0);
  // One fewer than the 19 rows of version 101020 above, as the test does not ask for TIMESTAMP_TZ.
  ASSERT_EQ(conn->typeInfoCount, 18);
  const BaseTypeInfoW* number = &conn->typeInfoTable[7];
  EXPECT_EQ(s(number->typeName), "NUMBER");
  unsigned short name[BASE_RESOURCE_BYTES / 2] = {};
  conn->baseGetDriverResourceStr(number->localTypeNameId, name);
  EXPECT_EQ(s(name), "NUMBER");
  conn->baseGetDriverResourceStr(number->createParamsId, name);
  EXPECT_EQ(s(name), "precision,scale");
  conn->baseGetDriverResourceStr(20127, name);
  EXPECT_EQ(s(name), "TIMESTAMP WITH LOCAL TIME ZONE");
  // From here on number points into the freed table and must not be read.
  ASSERT_EQ(conn->setTypeInfoTable(), 0);  // built again, the old rows freed
  conn->freeTypeInfoTable();
  EXPECT_EQ(conn->typeInfoTable, nullptr);
}

}  // namespace

namespace {

// The NUMBER row as an application reads it through SQLGetTypeInfo.
TEST_F(Or8Test, NumberRowThroughSQLGetTypeInfo) {
  // The version must be set before the table is built, since it decides the rows.
  conn->connData->serverVersion = 92040;
  ASSERT_EQ(conn->setTypeInfoTable(), 0);
  auto* stmt = new BareStatement(conn);
  ASSERT_EQ(stmt->initialize(), 0);
  ASSERT_EQ(stmt->SQLGetTypeInfo(SQL_DECIMAL), SQL_SUCCESS);
  BaseCatalogInfoW* info = stmt->catalogInfoW;
  ASSERT_NE(info, nullptr);
  uint16_t status = 0;
  info->fetchRandom(0, &status);
  ASSERT_EQ(info->fetch(&status), 0);
  ASSERT_EQ(status, 0);
  // A failed read and a null column get texts of their own, so neither passes for an empty value.
  auto read = [&](uint16_t column) {
    unsigned short buffer[128] = {};
    SQLLEN length = 0;
    BaseOutString o(buffer, static_cast<SQLLEN>(sizeof buffer), &length, nullptr);
    if (info->getData(column, SQL_C_WCHAR, &o, 1014)) return std::string("<failed>");
    return length == SQL_NULL_DATA ? std::string("<null>") : s(buffer);
  };
  EXPECT_EQ(read(1), "NUMBER");
  EXPECT_EQ(read(6), "precision,scale");
  EXPECT_EQ(read(13), "NUMBER");
  EXPECT_EQ(read(14), "-84");
  EXPECT_EQ(read(15), "127");
  // The end of the rows may show in the return value or in status, so either one is accepted.
  EXPECT_FALSE(info->fetch(&status) == 0 && status == 0);  // the only DECIMAL row
  delete stmt;
}

}  // namespace
