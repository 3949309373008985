// Translations between FD:OCA types, DB2 SQL types and internal types, the
// type names and the size of converted text.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <cstring>
#include <string>

#include "boscatalog.h"
#include "basecpconv.h"
#include "drdatypes.h"
#include "zutestenv.h"

namespace {

// Codes pair up, the odd one being the nullable form: 0x0A gives 480 and 0x0B gives 481. A code
// without a DB2 type of its own, such as 0x06, gives 452 and not the table's marker.
TEST(TypeMapTest, Db2TypeOfFdocaType) {
  struct Case {
    unsigned char fdoca;
    unsigned short db2;
  } cases[] = {
      {0x06, 452}, {0x07, 452}, {0x2C, 452}, {0x00, 452}, {0xBD, 452}, {0xD0, 452}, {0xFF, 452},
      {0x0A, 480}, {0x0B, 481}, {0x4F, 397}, {0x02, 496}, {0x03, 497}, {0xCF, 409}, {0xCD, 413},
      {0xC1, 913}, {0x15, 973}, {0xBB, 997}, {0x3F, 449},
  };
  // The braces turn the code into an int, as a stream would print an unsigned char as a character.
  for (const Case& c : cases) EXPECT_EQ(DB2TypeFromDrdaType(c.fdoca), c.db2) << std::hex << int{c.fdoca};
}

// For 449 the bits flag outweighs the CCSID: 1208 and 1200 both give 0x29, while 1208 without the
// flag gives 0x3F. Floats are split by length, 481 giving 0x0D for 4 bytes and 0x0B for 8.
// Nullability can get lost: 396 and 397 both give 0x30.
TEST(TypeMapTest, FdocaTypeOfDb2Type) {
  struct Case {
    unsigned short db2;
    long length;
    int bits;
    unsigned short ccsid;
    unsigned char fdoca;
  } cases[] = {
      {449, 0, 0, 1208, 0x3F}, {449, 0, 1, 1208, 0x29}, {449, 0, 1, 1200, 0x29}, {448, 0, 0, 1200, 0x38},
      {448, 0, 0, 37, 0x32},   {453, 0, 0, 500, 0x31},  {457, 0, 0, 1208, 0x41}, {408, 0, 0, 1200, 0xCC},
      {409, 0, 0, 1208, 0xCF}, {408, 0, 0, 37, 0xCA},   {481, 4, 0, 0, 0x0D},    {481, 8, 0, 0, 0x0B},
      {488, 0, 1, 0, 0x0E},    {489, 0, 0, 0, 0x11},    {396, 0, 0, 0, 0x30},    {397, 0, 0, 0, 0x30},
      {965, 0, 0, 0, 0x1B},    {997, 0, 0, 0, 0xBB},    {2437, 0, 0, 0, 0xBF},   {989, 0, 0, 0, 0xC7},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DrdaTypeFromDB2Type(c.db2, c.length, c.bits, c.ccsid), c.fdoca) << c.db2 << " " << c.ccsid;
}

// Length separates IT_REAL from IT_DOUBLE, and the bits flag turns 449 from IT_CHAR into
// IT_BINARY. Types 405 and 905 are binary without the flag, and the unknown type 1 falls back to
// IT_CHAR.
TEST(TypeMapTest, InternalTypeOfDb2Type) {
  struct Case {
    unsigned short db2;
    int bits;
    long length;
    InternalType base;
  } cases[] = {
      {480, 0, 8, IT_DOUBLE},  {481, 0, 4, IT_REAL},    {408, 0, 0, IT_CHAR},      {449, 1, 0, IT_BINARY},
      {449, 0, 0, IT_CHAR},    {405, 0, 0, IT_BINARY},  {905, 0, 0, IT_BINARY},    {413, 0, 0, IT_UTF16},
      {997, 0, 0, IT_DECIMAL}, {489, 0, 0, IT_DECIMAL}, {493, 0, 0, IT_SBIGINT},   {393, 0, 0, IT_TIMESTAMP},
      {912, 0, 0, IT_CHAR},    {1, 0, 0, IT_CHAR},
  };
  for (const Case& c : cases) EXPECT_EQ(DB2ToBaseType(c.db2, c.bits, c.length), c.base) << c.db2;
}

TEST(TypeMapTest, TablesAgreeOnBothCodesOfAPair) {
  // Steps over pairs, an even code and the odd one after it; t + 1 stays inside the tables as long
  // as DRDA_TYPE_COUNT is even.
  for (unsigned t = 0; t < DRDA_TYPE_COUNT; t += 2) {
    EXPECT_EQ(BaseInternalTypeArray[t], BaseInternalTypeArray[t + 1]) << t;
    EXPECT_EQ(LobTypeArray[t], LobTypeArray[t + 1]) << t;
    EXPECT_EQ(TypeNameIdFromDrdaType(t), TypeNameIdFromDrdaType(t + 1)) << t;
    // Values from DRDA_NO_DB2_TYPE up are markers, not types, so the rule that the nullable type
    // is one higher does not apply to them.
    if (DB2TypeArray[t] < DRDA_NO_DB2_TYPE) {
      EXPECT_EQ(DB2TypeArray[t] + 1, DB2TypeArray[t + 1]) << t;
    }
  }
  EXPECT_EQ(DB2TypeArray[0x06], DRDA_NO_DB2_TYPE);
  EXPECT_EQ(DB2TypeArray[0x2E], 0xFFFF);
  EXPECT_EQ(BaseInternalTypeArray[0x26], DRDA_BASE_BY_CCSID);
  EXPECT_EQ(BaseInternalTypeArray[0x50], DRDA_BASE_NONE);
  // The flags combine: a type can travel as external data and also be marked as XML or as
  // character data.
  EXPECT_EQ(LobTypeArray[0xC7], LOB_FLAG_EXTDTA | LOB_FLAG_XML);
  EXPECT_EQ(LobTypeArray[0xCE], LOB_FLAG_EXTDTA | LOB_FLAG_CHARACTER);
  EXPECT_EQ(LobTypeArray[0x1B], LOB_FLAG_LOCATOR);
  EXPECT_EQ(drdaLobFlags(0xE0), 0);
}

TEST(TypeMapTest, TypeNameIds) {
  // The 8-byte float is FLOAT by FD:OCA type, DOUBLE by DB2 type.
  EXPECT_EQ(TypeNameIdFromDrdaType(0x0B), 20125);
  EXPECT_EQ(TypeNameIdFromDb2Type(481, 8, 0), 20135);
  EXPECT_EQ(TypeNameIdFromDb2Type(480, 4, 0), 20136);
  // The third argument marks bit data and changes the name of the same DB2 type, from 20119 to
  // 20129.
  EXPECT_EQ(TypeNameIdFromDb2Type(449, 0, 1), 20129);
  EXPECT_EQ(TypeNameIdFromDb2Type(449, 0, 0), 20119);
  EXPECT_EQ(TypeNameIdFromDb2Type(965, 0, 0), 20140);
  EXPECT_EQ(TypeNameIdFromDb2Type(397, 0, 0), 20128);
  EXPECT_EQ(TypeNameIdFromDrdaType(0xC2), 20166);
  // Several types may share a name: 0x1D, 0x60 and DB2 type 397 all end at 20128.
  EXPECT_EQ(TypeNameIdFromDrdaType(0x1D), 20128);
  EXPECT_EQ(TypeNameIdFromDrdaType(0x60), 20128);
}

// The name is matched in upper case and rewritten in place. Blanks count: "Long Varchar()" gives
// 456, but the form with a blank before the parentheses gives 452, the answer for names that are
// not recognised.
TEST(TypeMapTest, TypeNamesOfTheCatalog) {
  struct Case {
    const char* in;
    unsigned short db2;
    const char* after;
  } cases[] = {
      {"varchar", 448, "VARCHAR"},
      {"VARCHAR2", 452, "VARCHAR2"},
      {"LONG VARCHAR ()", 452, "LONG VARCHAR ()"},
      {"Long Varchar()", 456, "LONG VARCHAR()"},
      {"double precision", 480, "DOUBLE PRECISION"},
      {"decfloat", 997, "DECFLOAT"},
      {"xml", 989, "XML"},
      {"varbin", 909, "VARBIN"},
      {"VARBINARY", 452, "VARBINARY"},
      {"timestmp", 392, "TIMESTMP"},
      {"", 452, ""},
  };
  for (const Case& c : cases) {
    char buffer[64];
    // The function writes into its argument, so it gets an array and not the literal; 64 bytes
    // hold the longest name here.
    std::strcpy(buffer, c.in);
    EXPECT_EQ(Db2TypeFromTypeName(reinterpret_cast<unsigned char*>(buffer)), c.db2) << c.in;
    EXPECT_STREQ(buffer, c.after);
  }
}

TEST(TypeMapTest, ForeignKeyRules) {
  struct Case {
    const char* rule;
    short odbc;
  } cases[] = {
      {nullptr, SQL_NO_ACTION}, {"A", SQL_NO_ACTION}, {"R", SQL_RESTRICT},         {"C", SQL_CASCADE},
      {"N", SQL_SET_NULL},      {"SET DEFAULT", SQL_SET_DEFAULT}, {"NO ACTION", SQL_NO_ACTION},
      {"RESTRICT", SQL_RESTRICT}, {"CASCADE", SQL_CASCADE},  {"SET NULL", SQL_SET_NULL},
      // Case-sensitive: the lower-case forms fall to the default.
      {"r", SQL_NO_ACTION},     {"cascade", SQL_NO_ACTION}, {"", SQL_NO_ACTION},
  };
  for (const Case& c : cases) {
    // The parameter is not const, hence a writable copy that lives through the call. A null rule
    // is passed on as a null pointer, a case apart from the empty string.
    std::string copy = c.rule ? c.rule : "";
    unsigned char* arg = c.rule ? reinterpret_cast<unsigned char*>(&copy[0]) : nullptr;
    EXPECT_EQ(ODBCForeignKeyRuleFromDB2Rule(arg), c.odbc) << (c.rule ? c.rule : "(null)");
  }
}

// The size is characters times the target's widest character, plus one such character for the
// terminator. 100 bytes of 1252 into 1208 need 100 * 3 + 3 = 303; 100 bytes of 1200 are 50 units,
// so 37 needs 50 + 1 = 51. Equal CCSIDs need no conversion and keep the size, 100.
TEST(TypeMapTest, MaxConvertedStringSize) {
  struct Case {
    unsigned short from;
    unsigned long n;
    unsigned short to;
    unsigned long size;
  } cases[] = {
      {1252, 100, 1208, 303}, {1208, 100, 1208, 100}, {1200, 100, 37, 51}, {1200, 100, 1208, 153},
      {1208, 100, 1200, 202}, {37, 0, 1252, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(maxConvertedStringSize(c.from, c.n, c.to), c.size) << c.from << " " << c.to;
  // Another CCSID takes its code page's widest character: Shift-JIS (943) 2.
  EXPECT_EQ(maxConvertedStringSize(1208, 10, 943), 22u);
}

class TypeNameTextTest : public ZuTestEnv {};

TEST_F(TypeNameTextTest, EveryNameIdHasItsText) {
  // Must come before LoadString, which looks the ids up in this module's catalogue.
  useModuleCatalogue("drdaprotocol", DRDA_FRAGMENTS);
  struct Case {
    int id;
    const char* text;
  } cases[] = {{20118, "CHAR"}, {20128, "CHAR () FOR BIT DATA"}, {20135, "DOUBLE"}, {20166, "VARBINARY"}};
  for (const Case& c : cases) {
    unsigned char buffer[128];
    LoadString("drdaprotocol", static_cast<uint16_t>(c.id), buffer, sizeof buffer);
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), c.text);
  }
  // Every id a type maps to has a text of its own, not its number.
  for (unsigned t = 0; t < DRDA_TYPE_COUNT; t++) {
    unsigned char buffer[128];
    // Different codes may lead to one id, so some texts are loaded more than once.
    int id = TypeNameIdFromDrdaType(static_cast<unsigned char>(t));
    LoadString("drdaprotocol", static_cast<uint16_t>(id), buffer, sizeof buffer);
    EXPECT_NE(std::to_string(id), reinterpret_cast<char*>(buffer));
  }
}

}  // namespace

namespace {

// The layer's names are the framework's numbers, which the builds exchange.
TEST(TypeMapTest, InternalTypeNumbers) {
  // The position in this list is the expected number, so the order of the entries is part of the
  // test.
  const InternalType numbered[] = {INTERNAL_BINARY,   INTERNAL_CHAR,      INTERNAL_BIT,      INTERNAL_STINYINT,
                                   INTERNAL_UTINYINT, INTERNAL_SSHORT,    INTERNAL_USHORT,   INTERNAL_SLONG,
                                   INTERNAL_ULONG,    INTERNAL_SBIGINT,   INTERNAL_UBIGINT,  INTERNAL_PACKED,
                                   INTERNAL_DECIMAL,  INTERNAL_REAL,      INTERNAL_DOUBLE,   INTERNAL_DATE,
                                   INTERNAL_TIME,     INTERNAL_TIMESTAMP};
  for (int i = 0; i < 18; i++) EXPECT_EQ(numbered[i], i);
  // The numbering skips 18: it goes from INTERNAL_TIMESTAMP at 17 to 19.
  EXPECT_EQ(INTERNAL_UNICODE, 19);
  EXPECT_EQ(INTERNAL_GUID, 20);
  EXPECT_EQ(INTERNAL_UTF16, 21);
  EXPECT_EQ(INTERNAL_UTF8, 22);
  EXPECT_EQ(INTERNAL_UTF16_HOST, 23);
  EXPECT_EQ(INTERNAL_UTF16_SWAPPED, 24);
  EXPECT_EQ(INTERNAL_TIME_FRACTION, 25);
  // Both fields start as the locale's code page, so the checks below can pass only if the call
  // changes both. UTF-8 for the application still means UTF-16 for the framework.
  zuUnicodeInfo info{zuCPLocale, zuCPLocale};
  setUnicodeInfo(&info, zuCPUTF8);
  EXPECT_EQ(info.application, zuCPUTF8);
  EXPECT_EQ(info.framework, zuCPUTF16);
}

}  // namespace
